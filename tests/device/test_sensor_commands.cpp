// The sensor command set, configuration, clock and error commands on both generations, against the
// emulated first-generation sensor (behind its docking station) and second-generation sensor.
#include <cstring>
#include <functional>
#include <string>

#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_misc.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;
using Call = std::function<int(wmtk_device_handle_t)>;

// A first-generation sensor in its docking station, opened.
class SensorCmdV1 : public DockTest {
protected:
    // Each test gets a first-generation sensor behind its docking station, with the handle already
    // open.
    void SetUp() override {
        DockTest::SetUp();
        dock_ = &add_dock_with_sensor();
        h_ = open();
    }
    SensorV1Firmware& sensor() { return sensor_of(*dock_); }
    DockingStationV1Firmware* dock_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
};

// A second-generation sensor on USB, opened.
class SensorCmdV2 : public DockTest {
protected:
    // Each test gets a second-generation sensor on USB, with the handle already open.
    void SetUp() override {
        DockTest::SetUp();
        sensor_ = &add_v2_sensor();
        h_ = open();
    }
    // The text the host sent to the sensor since `from` bytes.
    std::string sent_since(size_t from) const {
        const Bytes out = sensor_->out_bytes(0x01);
        // std::min clamps the start, so an offset past the end gives an empty string instead of a
        // bad iterator.
        return std::string(out.begin() + static_cast<long>(std::min(from, out.size())), out.end());
    }
    size_t sent() const { return sensor_->out_bytes(0x01).size(); }
    SensorV2Firmware* sensor_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
};

// One command that both generations accept, paired with what each generation should send for it.
struct Dispatched {
    const char* name;
    Call call;
    int frame;            // command number sent on the first generation
    const char* v2_text;  // start of the text sent on the second generation; "" when nothing is sent
};

// Shared output buffers; as globals they let the table's lambdas capture nothing, and later checks
// read what the last call left in them.
uint8_t u8;
uint16_t u16;
uint32_t u32;
uint64_t u64;
char text[64];
// 2048 bytes, the smallest buffer sample_get accepts, since 2047 is refused below.
uint8_t block[2048];

// time_set is passed 60 seconds and both generations send 59; timezone_set gets -8 cast to
// uint32_t, and the second generation prints it back as signed -8.
const Dispatched kDispatched[] = {
    {"ping", [](auto h) { return wmtk_sensor_cmd_ping(h, &u8); }, CMD_PING, "echo\r"},
    {"bootloader_version", [](auto h) { return wmtk_sensor_cmd_bootloader_version(h, &u32); }, CMD_BOOTLOADER_VERSION,
     "get DEVICE_DATA_BOOTLOADER_VERSION\r\n"},
    {"device_id", [](auto h) { return wmtk_sensor_cmd_device_id(h, &u32); }, CMD_DEVICE_ID,
     "get DEVICE_DATA_SENSOR_ID\r\n"},
    {"hw_id", [](auto h) { return wmtk_sensor_cmd_hw_id(h, &u32); }, CMD_HW_ID, "get DEVICE_DATA_HARDWARE_ID\r\n"},
    {"version_string_1", [](auto h) { return wmtk_sensor_cmd_version_string_1(h, text, sizeof text); },
     CMD_VERSION_STRING_1, "get DEVICE_DATA_FIRMWARE_VERSION\r\n"},
    {"version_string_3", [](auto h) { return wmtk_sensor_cmd_version_string_3(h, text, sizeof text); },
     CMD_VERSION_STRING_3, "get DEVICE_DATA_FIRMWARE_VERSION\r\n"},
    {"case_id", [](auto h) { return wmtk_sensor_cmd_case_id(h, text, sizeof text); }, CMD_CASE_ID,
     "get DEVICE_DATA_CASE_ID\r\n"},
    {"battery_voltage", [](auto h) { return wmtk_sensor_cmd_battery_voltage(h, &u16); }, CMD_BATTERY_VOLTAGE,
     "get DEVICE_DATA_BATTERY_MILLIVOLTS\r\n"},
    {"charge_rate_on", [](auto h) { return wmtk_sensor_cmd_battery_charge_rate(h, 5); }, CMD_BATTERY_CHARGE_RATE,
     "bq27_enable_charge\r"},
    {"charge_rate_off", [](auto h) { return wmtk_sensor_cmd_battery_charge_rate(h, 0); }, CMD_BATTERY_CHARGE_RATE,
     "bq27_disable_charge\r"},
    {"halt", [](auto h) { return wmtk_sensor_cmd_halt(h); }, CMD_HALT, "halt\r"},
    {"sync_set", [](auto h) { return wmtk_sensor_cmd_sync_set(h, 77); }, CMD_SYNC_SET, ""},
    {"sync_commit", [](auto h) { return wmtk_sensor_cmd_sync_commit(h); }, CMD_SYNC_COMMIT, ""},
    {"dock", [](auto h) { return wmtk_sensor_cmd_dock(h); }, CMD_DOCK, ""},
    {"undock", [](auto h) { return wmtk_sensor_cmd_undock(h); }, CMD_UNDOCK, ""},
    {"flash_format", [](auto h) { return wmtk_sensor_cmd_flash_format(h); }, CMD_FLASH_FORMAT, "format sd\r"},
    {"standby", [](auto h) { return wmtk_sensor_cmd_standby(h); }, CMD_STANDBY, "standby\r"},
    {"clear_logged_data", [](auto h) { return wmtk_sensor_clear_logged_data(h); }, CMD_FLASH_FORMAT,
     "set DEVICE_DATA_DELETE_OLD_FILES 1\r\n"},
    {"config_commit", [](auto h) { return wmtk_sensor_cmd_config_commit(h); }, CMD_CONFIG_COMMIT, "apply config\r\n"},
    {"config_check", [](auto h) { return wmtk_sensor_cmd_config_check(h, &u8); }, CMD_CONFIG_CHECK,
     "get DEVICE_DATA_CONFIG_VALID\r\n"},
    {"error_count", [](auto h) { return wmtk_sensor_cmd_error_count(h, &u32); }, CMD_ERROR_COUNT, "error count"},
    {"time_set", [](auto h) { return wmtk_sensor_cmd_time_set(h, 2020, 2, 3, 4, 5, 60); }, CMD_TIME_SET,
     "time_set\r2020 2 3 4 5 59 0\r"},
    {"timezone_set", [](auto h) { return wmtk_sensor_cmd_timezone_set(h, static_cast<uint32_t>(-8)); }, CMD_CONFIG_SET,
     "set TIMEZONE_OFFSET -8\r\n"},
};

// A command with a first-generation frame only; the second generation refuses it.
struct V1Only {
    const char* name;
    Call call;
    int frame;
};

const V1Only kV1Only[] = {
    {"resume", [](auto h) { return wmtk_sensor_cmd_resume(h); }, CMD_RESUME},
    {"run", [](auto h) { return wmtk_sensor_cmd_run(h); }, CMD_RUN},
    {"sync_get", [](auto h) { return wmtk_sensor_cmd_sync_get(h, &u64); }, CMD_SYNC_GET},
    {"off_reason", [](auto h) { return wmtk_sensor_cmd_off_reason(h, &u8); }, CMD_OFF_REASON},
    {"uptime_get", [](auto h) { return wmtk_sensor_cmd_uptime_get(h, &u32); }, CMD_UPTIME_GET},
    {"peek", [](auto h) { return wmtk_sensor_cmd_peek(h, 16, &u8); }, CMD_PEEK},
    {"poke2", [](auto h) { return wmtk_sensor_cmd_poke2(h, 16, 0xBEEF); }, CMD_POKE2},
    {"memory_crc16", [](auto h) { return wmtk_sensor_cmd_memory_crc16(h, 0, 64, &u16); }, CMD_MEMORY_CRC16},
    {"debug_get", [](auto h) { return wmtk_sensor_cmd_debug_get(h, 3, &u32); }, CMD_DEBUG_GET},
    {"flash_block_set", [](auto h) { return wmtk_sensor_cmd_flash_block_set(h, 9); }, CMD_FLASH_BLOCK_SET},
    {"led_pattern", [](auto h) { return wmtk_sensor_cmd_led_pattern(h, 2, block, 40); }, CMD_LED_PATTERN},
    {"config_status", [](auto h) { return wmtk_sensor_cmd_config_status(h, &u8); }, CMD_CONFIG_STATUS},
    {"error_clear", [](auto h) { return wmtk_sensor_cmd_error_clear(h); }, CMD_ERROR_CLEAR},
    {"stats_sum_get", [](auto h) { return wmtk_sensor_cmd_stats_sum_get(h, 1, &u32); }, CMD_STATS_SUM_GET},
    {"sample_get", [](auto h) { return wmtk_sensor_cmd_sample_get(h, block, sizeof block); }, CMD_SAMPLE_GET},
};

TEST_F(SensorCmdV1, EachCommandSendsItsFrame) {
    // Seeds stats[1] so that stats_sum_get, the last V1-only call that writes u32, leaves 12 in
    // u32.
    sensor().state().stats[1] = {9, 1, 3, 12};
    for (const Dispatched& c : kDispatched) {
        EXPECT_EQ(c.call(h_), 0) << c.name;
        // commands() records the number of each frame, so its last entry names the command just
        // sent.
        EXPECT_EQ(sensor().commands().back(), c.frame) << c.name;
    }
    for (const V1Only& c : kV1Only) {
        EXPECT_EQ(c.call(h_), 0) << c.name;
        EXPECT_EQ(sensor().commands().back(), c.frame) << c.name;
    }
    // Payloads as the sensor took them.
    EXPECT_EQ(sensor().state().time, (std::array<uint32_t, 6>{2020, 2, 3, 4, 5, 59}));
    // The timezone reaches the sensor as a CONFIG_SET holding the bit pattern of -8.
    EXPECT_EQ(sensor().state().config[CONFIG_LOCAL_TIMEZONE], static_cast<uint32_t>(-8));
    EXPECT_EQ(sensor().state().sync_value, 77u);
    // The last frame, from sample_get, is 5 bytes: three before and two after an empty payload.
    EXPECT_EQ(sensor().frames().back().size(), 5u);
    EXPECT_EQ(u32, 12u);
}

TEST_F(SensorCmdV2, EachCommandSendsItsText) {
    // 70000 does not fit in 16 bits, which exercises the narrowing of the battery reading.
    ASSERT_TRUE(sensor_->firmware().set("DEVICE_DATA_BATTERY_MILLIVOLTS", "70000"));
    for (const Dispatched& c : kDispatched) {
        const size_t from = sent();
        EXPECT_EQ(c.call(h_), 0) << c.name;
        const std::string text = sent_since(from);
        // An empty v2_text marks a command that this generation accepts without sending anything.
        if (c.v2_text[0] == '\0') {
            EXPECT_EQ(text, "") << c.name;
        } else {
            // Only the start is compared, since some commands send more text after it.
            EXPECT_EQ(text.substr(0, std::strlen(c.v2_text)), c.v2_text) << c.name;
        }
    }
    // 70000 - 65536 = 4464, the value the uint16_t output keeps.
    EXPECT_EQ(u16, static_cast<uint16_t>(70000));  // low 16 bits of the millivolts
}

TEST_F(SensorCmdV2, FirstGenerationOnlyCommandsGive67) {
    const size_t from = sent();
    // Every V1-only command refuses a second-generation handle and sends nothing.
    for (const V1Only& c : kV1Only) EXPECT_EQ(c.call(h_), WMTK_NOT_V1_DOCK_HANDLE) << c.name;
    EXPECT_EQ(sent_since(from), "");
}

TEST_F(DockTest, ClosedHandleGets69FromDispatchingCommands) {
    wmtk_sensor_device_handle_t closed{};
    // On a closed handle, the commands that choose a path by generation report an unknown version,
    // while the V1-only ones report a wrong handle.
    for (const Dispatched& c : kDispatched) EXPECT_EQ(c.call(&closed), WMTK_HANDLE_VERSION_UNKNOWN) << c.name;
    for (const V1Only& c : kV1Only) EXPECT_EQ(c.call(&closed), WMTK_NOT_V1_DOCK_HANDLE) << c.name;
    uint32_t v = 5;
    EXPECT_EQ(wmtk_sensor_cmd_config_set(&closed, CONFIG_ENABLE_ACCEL, 1), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_EQ(wmtk_sensor_cmd_config_get2(&closed, CONFIG_ENABLE_ACCEL, &v, nullptr), WMTK_NOT_V1_DOCK_HANDLE);
    // The failed config_get2 zeroes its output, which was seeded with 5.
    EXPECT_EQ(v, 0u);
    // A null handle is caught before the handle is read.
    EXPECT_EQ(wmtk_sensor_cmd_ping(nullptr, &u8), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(SensorCmdV1, VersionsAndIdentity) {
    // With the bootloader version refused, the call still returns 0 and reports version 1.
    sensor().fault(CMD_BOOTLOADER_VERSION).response_code = 2;
    uint32_t version = 0;
    EXPECT_EQ(wmtk_sensor_cmd_bootloader_version(h_, &version), 0);
    EXPECT_EQ(version, 1u);
    sensor().clear_faults();
    // An all-ones bootloader version is also reported as 1.
    sensor().state().bootloader_version = 0xFFFFFFFFu;
    EXPECT_EQ(wmtk_sensor_cmd_bootloader_version(h_, &version), 0);
    EXPECT_EQ(version, 1u);
    // A refused protocol version gives 0 and status 0 rather than an error.
    sensor().fault(CMD_PROTOCOL_VERSION).response_code = 2;
    version = 9;
    EXPECT_EQ(wmtk_sensor_cmd_protocol_version(h_, &version), 0);
    EXPECT_EQ(version, 0u);

    char dest[8];
    sensor().state().version_string_1 = "0123456789";
    // An 8-byte destination holds 7 characters and a terminator.
    EXPECT_EQ(wmtk_sensor_cmd_version_string_1(h_, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "0123456");
    sensor().state().version_string_1 = "";
    std::memcpy(dest, "stale", 6);
    EXPECT_EQ(wmtk_sensor_cmd_version_string_1(h_, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "");
    std::memcpy(dest, "stale", 6);
    // A one-byte destination gets only the terminator, which clears the stale text.
    EXPECT_EQ(wmtk_sensor_cmd_version_string_1(h_, dest, 1), 0);
    EXPECT_STREQ(dest, "");

    sensor().state().version_string_2 = "2016-10-04-x";
    int64_t number = 0;
    // "2016-10-04-x" becomes the number 20161004, the date digits without the dashes.
    EXPECT_EQ(wmtk_sensor_cmd_version_string_2_as_number(h_, &number), 0);
    EXPECT_EQ(number, 20161004);

    char id[32];
    sensor().state().case_id = "ABCDEFGHIJKLMNOPQRST";
    // The case id is cut to 16 characters, even with 32 bytes of room.
    EXPECT_EQ(wmtk_sensor_cmd_case_id(h_, id, sizeof id), 0);
    EXPECT_STREQ(id, "ABCDEFGHIJKLMNOP");
    // An embedded NUL ends the id at "SI-12".
    sensor().state().case_id = std::string("SI-12\0XYZ", 9);
    EXPECT_EQ(wmtk_sensor_cmd_case_id(h_, id, sizeof id), 0);
    EXPECT_STREQ(id, "SI-12");
    std::memcpy(id, "stale", 6);
    EXPECT_EQ(wmtk_sensor_cmd_case_id(h_, id, 1), 0);
    EXPECT_STREQ(id, "");
}

// The module id is the number after the dash: an empty number gives 0, digits stop at the first
// non-digit, and a refused string leaves the output at 99.
TEST(SensorModuleId, FromCaseId) {
    struct Case {
        const char* text;
        int status;
        uint32_t id;
    };
    const Case cases[] = {{"SI-1234", 0, 1234},
                          {"ABCDEFG-12", WMTK_INVALID_PARAM, 99},
                          {"SI-", 0, 0},
                          {"", WMTK_INVALID_PARAM, 99},
                          {"X-12ab", 0, 12}};
    for (const Case& c : cases) {
        uint32_t id = 99;
        EXPECT_EQ(wmtk_device_extract_module_id_from_case_id_string(c.text, &id), c.status) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
    uint32_t id = 0;
    EXPECT_EQ(wmtk_device_extract_module_id_from_case_id_string(nullptr, &id), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(SensorCmdV1, RefusedBeforeAnythingIsSent) {
    // All of the refused calls below are checked against this frame count.
    const size_t before = sensor().frames().size();
    uint8_t small[2047];
    uint8_t big[4097];
    const uint8_t data[2049] = {};
    // sample_get needs a buffer of at least 2048 bytes.
    EXPECT_EQ(wmtk_sensor_cmd_sample_get(h_, small, sizeof small), WMTK_INVALID_PARAM);
    // memory_dump refuses a length of 0, a length over 4096 and a destination smaller than the
    // length.
    EXPECT_EQ(wmtk_sensor_cmd_memory_dump(h_, 0, 0, big, sizeof big), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_cmd_memory_dump(h_, 0, 32768, big, 40000), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_cmd_memory_dump(h_, 0, 100, big, 99), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_cmd_memory_dump(h_, 0, 4097, big, sizeof big), WMTK_INVALID_PARAM);
    // A flash block holds at most 2048 bytes.
    EXPECT_EQ(wmtk_sensor_cmd_write_flash_block(h_, 0, data, 2049), WMTK_INVALID_PARAM);
    // The bootloader key must be exactly 8 characters, with a matching count of 8.
    EXPECT_EQ(wmtk_sensor_cmd_enter_bootloader(h_, "1234567", 8), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_cmd_enter_bootloader(h_, "123456789", 8), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_cmd_enter_bootloader(h_, "12345678", 9), WMTK_INVALID_PARAM);
    EXPECT_EQ(sensor().frames().size(), before);

    // Within the limits they go out.
    sensor().state().memory[4] = 0xAB;
    // 4096 is the largest dump accepted; byte 4 arrives at big[4].
    EXPECT_EQ(wmtk_sensor_cmd_memory_dump(h_, 0, 4096, big, sizeof big), 0);
    EXPECT_EQ(big[4], 0xAB);
    EXPECT_EQ(wmtk_sensor_cmd_unlock_bootloader_flash(h_), 0);
    EXPECT_EQ(wmtk_sensor_cmd_write_flash_block(h_, 0x100, data, 2048), 0);
    // The frame carries 2052 payload bytes, the 2048 data bytes plus four more, between the same 3
    // and 2 bytes.
    EXPECT_EQ(sensor().frames().back().size(), 5u + 2052u);
    EXPECT_EQ(wmtk_sensor_cmd_enter_bootloader(h_, "12345678", 8), 0);
    EXPECT_TRUE(sensor().state().in_bootloader);
}

TEST_F(SensorCmdV1, ClockAndStatesOfTheFirstGeneration) {
    // 86399 seconds is the last second of the first day: 1970-01-01 23:59:59.
    EXPECT_EQ(wmtk_sensor_cmd_time_set2(h_, 86399), 0);
    EXPECT_EQ(sensor().state().time, (std::array<uint32_t, 6>{1970, 1, 1, 23, 59, 59}));
    EXPECT_EQ(wmtk_sensor_cmd_time_set2(h_, 0), 0);
    EXPECT_EQ(sensor().state().time, (std::array<uint32_t, 6>{1970, 1, 1, 0, 0, 0}));
    // A negative time is refused.
    EXPECT_EQ(wmtk_sensor_cmd_time_set2(h_, -1), WMTK_INVALID_PARAM);
    uint32_t y = 0, mo = 0, d = 0, hh = 0, mi = 0, s = 0;
    EXPECT_EQ(wmtk_sensor_cmd_time_get(h_, &y, &mo, &d, &hh, &mi, &s), 0);
    EXPECT_EQ(y, 1970u);
    sensor().fault(CMD_TIME_GET).no_reply = true;
    // With no reply the read times out, and the year output is zeroed.
    EXPECT_EQ(wmtk_sensor_cmd_time_get(h_, &y, &mo, &d, &hh, &mi, &s), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    EXPECT_EQ(y, 0u);

    EXPECT_EQ(wmtk_set_time_now(h_), WMTK_NOT_V2_MONITOR_HANDLE);
    uint16_t state = 9;
    // state_status is refused on this generation and zeroes its output.
    EXPECT_EQ(wmtk_sensor_cmd_state_status(h_, 3, &state), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_EQ(state, 0);

    uint32_t value = 7;
    uint32_t value2 = 7;
    sensor().state().config[CONFIG_WIRELESS_PROTOCOL] = 2;
    // The first generation has no second value and sets it to 0.
    EXPECT_EQ(wmtk_sensor_cmd_config_get2(h_, CONFIG_WIRELESS_PROTOCOL, &value, &value2), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(value2, 0u);
    EXPECT_EQ(wmtk_sensor_cmd_config_log(h_, CONFIG_WIRELESS_PROTOCOL), 0);
    // The log line gives the config name, its number and the value read.
    EXPECT_NE(log_text().find("Current setting on monitor for CONFIG_WIRELESS_PROTOCOL (15) is 2"), std::string::npos);
}

TEST_F(SensorCmdV2, ChargeStatusTexts) {
    const std::pair<const char*, uint8_t> cases[] = {
        {"charging slowly", 1}, {"CHARGED", 2}, {"Fault", 0}, {"Ready", 0}, {"Unknown", 0}};
    // Matching is on the status text: "charging slowly" gives 1, "CHARGED" gives 2, and every
    // other listed text gives 0.
    for (const auto& [status_text, expected] : cases) {
        // The reply is overridden for a single exchange, so each row gets its own text.
        sensor_->firmware().override_reply("get DEVICE_DATA_BATTERY_CHARGE_STATUS",
                                           std::string(status_text) + "\r\nOK\r\n", 1);
        uint8_t status = 9;
        EXPECT_EQ(wmtk_sensor_cmd_battery_charge_status(h_, &status), 0) << status_text;
        EXPECT_EQ(status, expected) << status_text;
    }
    ASSERT_TRUE(sensor_->firmware().set("DEVICE_DATA_BOOTLOADER_VERSION", "20160105123456"));
    uint32_t version = 0;
    EXPECT_EQ(wmtk_sensor_cmd_bootloader_version(h_, &version), 0);
    // The 14-digit bootloader version keeps only its first eight digits.
    EXPECT_EQ(version, 20160105u);
    uint8_t mode = 0;
    EXPECT_EQ(wmtk_sensor_cmd_ping(h_, &mode), 0);
    // A second-generation ping reports mode 7.
    EXPECT_EQ(mode, 7);
}

TEST_F(SensorCmdV2, ConfigurationMap) {
    size_t from = sent();
    // Disabling wireless becomes setting the protocol to 0; enabling it through this call is
    // refused.
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, CONFIG_ENABLE_WIRELESS, 0), 0);
    EXPECT_EQ(sent_since(from), "set WIRELESS_PROTOCOL 0\r\n");
    from = sent();
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, CONFIG_ENABLE_WIRELESS, 1), WMTK_NOT_V1_DOCK_HANDLE);
    // Id 38 is not mapped and is refused; SPIN_MODE and LABEL_1 are accepted with nothing sent.
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, static_cast<WMTKDeviceConfig>(38), 1), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, CONFIG_SPIN_MODE, 1), 0);
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, CONFIG_LABEL_1, 1), 0);
    EXPECT_EQ(sent_since(from), "");
    // ALWAYS_OFF set to 1 sends the halt command.
    EXPECT_EQ(wmtk_sensor_cmd_config_set(h_, CONFIG_ALWAYS_OFF, 1), 0);
    EXPECT_EQ(sent_since(from), "halt\r");

    // These config ids are answered from constants without asking the sensor.
    const std::pair<WMTKDeviceConfig, uint32_t> constants[] = {
        {CONFIG_ACCEL_FULL_SCALE, 1}, {CONFIG_ENABLE_BUTTON, 1}, {CONFIG_ENABLE_LED, 0}};
    from = sent();
    for (const auto& [id, expected] : constants) {
        uint32_t v = 9;
        EXPECT_EQ(wmtk_sensor_cmd_config_get(h_, id, &v), 0) << id;
        EXPECT_EQ(v, expected) << id;
    }
    EXPECT_EQ(sent_since(from), "");
    uint32_t v = 0;
    EXPECT_EQ(wmtk_sensor_cmd_config_get(h_, static_cast<WMTKDeviceConfig>(38), &v), WMTK_NOT_V1_DOCK_HANDLE);

    // Wireless protocol: the converted mode and the raw one.
    ASSERT_TRUE(sensor_->firmware().set("WIRELESS_PROTOCOL", "2"));
    uint32_t raw = 0;
    // config_get2 gives the raw protocol number in raw and its converted mode in v.
    EXPECT_EQ(wmtk_sensor_cmd_config_get2(h_, CONFIG_WIRELESS_PROTOCOL, &v, &raw), 0);
    EXPECT_EQ(raw, 2u);
    EXPECT_EQ(v, static_cast<uint32_t>(
                     wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(static_cast<wireless_v2_radio_mode_t>(2))));
    // Wireless counts as enabled here with the protocol at 2.
    EXPECT_EQ(wmtk_sensor_cmd_config_get(h_, CONFIG_ENABLE_WIRELESS, &v), 0);
    EXPECT_EQ(v, 1u);

    // Tried three times, the last status.
    const size_t log_before = log_text().size();
    // configure_wireless tries the set three times, logs each attempt and returns the status of
    // the last one.
    EXPECT_EQ(wmtk_sensor_configure_wireless(h_, CONFIG_ENABLE_WIRELESS, 1), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_EQ(count(log_text().substr(log_before), "wmtk_sensor_cmd_config_set("), 3u);
}

TEST_F(SensorCmdV2, ClockAndEvents) {
    size_t from = sent();
    EXPECT_EQ(wmtk_sensor_cmd_time_set2(h_, 86399), 0);
    // time_set2 sends the same time_set text as time_set, with the time split into fields.
    EXPECT_EQ(sent_since(from), "time_set\r1970 1 1 23 59 59 0\r");
    EXPECT_EQ(wmtk_set_time_now(h_), 0);
    uint16_t log_size = 0;
    uint16_t stats_size = 1;
    EXPECT_EQ(wmtk_sensor_cmd_error_log_size(h_, &log_size), 0);
    EXPECT_EQ(wmtk_sensor_cmd_error_stats_size(h_, &stats_size), 0);
    // Both sizes come back equal, since stats_size is seeded with 1 and log_size with 0.
    EXPECT_EQ(log_size, stats_size);
}

TEST_F(DockTest, ListingOfDockedSensorIds) {
    // Three docks, each holding a sensor with a distinct device id.
    for (uint32_t id : {501u, 502u, 503u}) {
        auto& dock = add_dock_with_sensor(2, 10, std::to_string(1000 + id));
        sensor_of(dock).state().device_id = id;
    }
    uint32_t ids[3] = {};
    uint32_t count = 9;
    // With room for two, the listing stops at two ids and leaves the third slot untouched.
    EXPECT_EQ(wmtk_sensor_list_attached_sensors3(ids, 2, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 501u);
    EXPECT_EQ(ids[1], 502u);
    EXPECT_EQ(ids[2], 0u);
    // The listing leaves no device open.
    for (auto* d : bus().devices()) EXPECT_EQ(d->open_handles(), 0);
    // The older call returns the number found, here all three.
    EXPECT_EQ(wmtk_sensor_list_attached_sensors(ids, 3), 3);

    // A failing id read ends the listing with its status.
    auto* second = static_cast<DockingStationV1Firmware*>(bus().devices()[1]);
    sensor_of(*second).fault(CMD_DEVICE_ID).response_code = 5;
    // The failing id read on the second dock ends the listing with that dock's status, after one
    // id has been stored.
    EXPECT_EQ(wmtk_sensor_list_attached_sensors3(ids, 3, &count), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(count, 1u);
    bus().faults().list_failures = 1;
    // A failed bus listing gives a negative result.
    EXPECT_LT(wmtk_sensor_list_attached_sensors(ids, 3), 0);
    // A null buffer gives the negated null-parameter status.
    EXPECT_EQ(wmtk_sensor_list_attached_sensors(nullptr, 3), -WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk::dstest
