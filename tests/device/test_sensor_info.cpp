// Device information filled from sensors of both generations, the sensor id list, SD-card use and
// halting every sensor, against emulated docked first-generation and USB second-generation sensors.
#include <cstring>
#include <string>
#include <vector>

#include "device/wmtk_sensor_cmd.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;

// Writes word into the first eight bytes of a calibration area, low byte first; with
// 0x4000000000000006 byte 0 is 6 and byte 7 is 0x40, which the checks below read back as
// calibration version 6 and blob byte 7.
void put_word(std::array<uint8_t, SensorV1Firmware::kCalibrationSize>& area, uint64_t word) {
    for (int i = 0; i < 8; ++i) area[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
}

// Fixture with a docked first-generation sensor whose calibration record, three version strings
// and several configuration values get distinct values before each test, so each device
// information field can be traced to its source; info_ starts from wmtk_initialize_device_info.
class PopulateV1 : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        dock_ = &add_dock_with_sensor();
        h_ = open();
        auto& s = sensor().state();
        put_word(s.calibration, 0x4000000000000006ull);
        s.version_string_1 = "fw-one";
        s.version_string_2 = "2016-11-02-build";
        s.version_string_3 = "boot-3";
        s.config[CONFIG_ENABLE_ACCEL] = 1;
        s.config[CONFIG_ENABLE_MAG] = 7;
        // 0x1FF has a bit above the low byte, and only 0xFF is expected back in button_mode.
        s.config[CONFIG_BUTTON_MODE] = 0x1FF;
        s.config[CONFIG_SPIN_MODE] = SPIN_MODE_HOLD;
        s.config[CONFIG_DECIMATION_SELECT] = WMTK_DECIMATE_5x2;
        s.config[CONFIG_OUTPUT_SELECT] = WMTK_OUTPUT_SELECT_RATE_128;
        s.config[CONFIG_WIRELESS_ADDR_BLOCK_2] = 0xA1B2C3D4u;
        s.config[CONFIG_WIRELESS_CHANNEL_1] = 0x150;
        // Stored as an unsigned value; timezone reads it back as -5.
        s.config[CONFIG_LOCAL_TIMEZONE] = static_cast<uint32_t>(-5);
        s.config[CONFIG_WIRELESS_PROTOCOL] = WIRELESS_PROTO_STREAM;
        s.config[CONFIG_LABEL_0] = 0x64726F63;  // "cord"
        wmtk_initialize_device_info(&info_);
    }
    SensorV1Firmware& sensor() { return sensor_of(*dock_); }
    DockingStationV1Firmware* dock_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
    wmtk_device_info_t info_;
};

TEST_F(PopulateV1, CommandSequenceAndFields) {
    const size_t from = sensor().commands().size();
    ASSERT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0);

    // The commands sent by this call alone: three version strings with the second asked twice,
    // four configuration reads, the calibration records and ids, thirty more configuration reads,
    // and a closing calibration data request.
    std::vector<uint8_t> sent(sensor().commands().begin() + static_cast<long>(from), sensor().commands().end());
    std::vector<uint8_t> expected = {CMD_VERSION_STRING_1, CMD_VERSION_STRING_2, CMD_VERSION_STRING_2,
                                     CMD_VERSION_STRING_3};
    for (int i = 0; i < 4; ++i) expected.push_back(CMD_CONFIG_GET);
    for (uint8_t c : {CMD_CALIBRATION_DATA, CMD_USER_CALIBRATION_DATA, CMD_DEVICE_ID, CMD_CASE_ID, CMD_HW_ID,
                      CMD_PROTOCOL_VERSION}) {
        expected.push_back(c);
    }
    for (int i = 0; i < 30; ++i) expected.push_back(CMD_CONFIG_GET);
    expected.push_back(CMD_CALIBRATION_DATA);
    EXPECT_EQ(sent, expected);

    // Configuration ids in their order, and the record requests with their lengths.
    std::vector<uint8_t> ids;
    std::vector<Bytes> record_payloads;
    const auto& frames = sensor().frames();
    // The last sent.size() frames belong to this call, one frame per command; byte 0 is the
    // command and byte 3 the first payload byte, and record payloads are cut between the header
    // and the two CRC bytes.
    for (size_t i = frames.size() - sent.size(); i < frames.size(); ++i) {
        if (frames[i][0] == CMD_CONFIG_GET) ids.push_back(frames[i][3]);
        if (frames[i][0] == CMD_CALIBRATION_DATA || frames[i][0] == CMD_USER_CALIBRATION_DATA) {
            record_payloads.emplace_back(frames[i].begin() + 3, frames[i].end() - 2);
        }
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{31, 32, 33, 34, 0,  16, 1,  2,  29, 19, 25, 35, 37, 30, 18, 17, 4,
                                         24, 23, 22, 21, 10, 11, 12, 13, 5,  6,  7,  8,  3,  15, 14, 20, 27}));
    // Both records are asked for with length bytes 0xAC, 0x05, that is 0x05AC = 1452 bytes read
    // low byte first, and the closing calibration request asks for 8.
    EXPECT_EQ(record_payloads, (std::vector<Bytes>{{0, 0, 0xAC, 0x05}, {0, 0, 0xAC, 0x05}, {0, 0, 8, 0}}));

    EXPECT_STREQ(info_.firmware_version_string1, "fw-one");
    EXPECT_STREQ(info_.firmware_version_string2, "2016-11-02-build");
    // The second version string's leading digits, with the dashes dropped, become
    // firmware_version_string2_number.
    EXPECT_EQ(info_.firmware_version_string2_number, 20161102);
    EXPECT_STREQ(info_.firmware_version_string3, "boot-3");
    EXPECT_EQ(std::string(info_.device_label, 5), std::string("cord\0", 5));
    EXPECT_EQ(info_.calibration_binary_blob[7], 0x40);
    // Index 1451 is the last of the 1452 bytes requested.
    EXPECT_EQ(info_.calibration_binary_blob[1451], 0xFF);
    EXPECT_EQ(info_.calibration_binary_blob[1452], 0);  // beyond the 1452 bytes asked for
    EXPECT_EQ(info_.calibration_version_number, 6u);
    // SetUp writes nothing into the user record, and its version comes back as 0.
    EXPECT_EQ(info_.user_calibration_version_number, 0u);
    EXPECT_EQ(info_.device_id, 1234u);
    EXPECT_STREQ(info_.case_id, "SI-1234");
    EXPECT_EQ(info_.hardware_id, 7u);
    EXPECT_EQ(info_.protocol_version, 2u);

    EXPECT_TRUE(info_.accelerometer_enabled_flag);
    EXPECT_TRUE(info_.magnetometer_enabled_flag);
    EXPECT_FALSE(info_.gyroscope_enabled_flag);
    EXPECT_FALSE(info_.sd_card_enabled_flag);  // defaults are overwritten
    EXPECT_EQ(info_.button_mode, 0xFF);
    EXPECT_EQ(info_.spin_mode, SPIN_MODE_HOLD);
    EXPECT_EQ(info_.decimation_rate, WMTK_DECIMATE_5x2);
    EXPECT_EQ(info_.sample_rate, 128);
    EXPECT_EQ(info_.wireless_block2, 0xA1B2C3D4u);
    // 0x150 comes back as 0x50, as 0x1FF came back as 0xFF: only the low byte of these
    // configuration values is kept.
    EXPECT_EQ(info_.wireless_channel1, 0x50);
    EXPECT_EQ(info_.timezone, -5);
    EXPECT_EQ(info_.wireless_protocol, WIRELESS_PROTO_STREAM);
    EXPECT_EQ(info_.wireless_addr_id, 0);  // not read on the first generation
    EXPECT_NE(log_text().find("It took "), std::string::npos);
}

// A user record filled entirely with 0xFF or with 0x00 yields version 0 and overwrites the 5 put
// there first; a record whose first word ends in 5 yields 5.
TEST_F(PopulateV1, EmptyUserRecordGivesUserVersionZero) {
    for (uint8_t fill : {0xFF, 0x00}) {
        sensor().state().user_calibration.fill(fill);
        info_.user_calibration_version_number = 5;
        EXPECT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0) << int(fill);
        EXPECT_EQ(info_.user_calibration_version_number, 0u) << int(fill);
    }
    put_word(sensor().state().user_calibration, 0x4000000000000005ull);
    EXPECT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0);
    EXPECT_EQ(info_.user_calibration_version_number, 5u);
}

// Each case makes one command fail with reply code 5 and records which fields were already filled,
// following the order checked above: version strings, calibration, device id, case id, hardware
// id. hardware_id stays 0 in every case because its command is either never reached or is the one
// that fails.
TEST_F(PopulateV1, FailureStopsWithEarlierFieldsFilled) {
    struct Case {
        uint8_t failing;
        bool firmware_filled, id_filled, case_id_filled;
    };
    const Case cases[] = {
        {CMD_VERSION_STRING_1, false, false, false},
        {CMD_CALIBRATION_DATA, true, false, false},
        {CMD_CASE_ID, true, true, false},
        {CMD_HW_ID, true, true, true},
    };
    for (const Case& c : cases) {
        wmtk_initialize_device_info(&info_);
        sensor().clear_faults();
        sensor().fault(c.failing).response_code = 5;
        EXPECT_EQ(wmtk_sensor_populate_device_info(h_, &info_), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND)
            << int(c.failing);
        EXPECT_EQ(info_.firmware_version_string1[0] != 0, c.firmware_filled) << int(c.failing);
        EXPECT_EQ(info_.device_id != 0, c.id_filled) << int(c.failing);
        EXPECT_EQ(info_.case_id[0] != 0, c.case_id_filled) << int(c.failing);
        EXPECT_EQ(info_.hardware_id, 0u) << int(c.failing);
    }
    EXPECT_NE(log_text().find("Error while trying to get normal calibration data blob, r=51"), std::string::npos);

    // An erased factory record cannot be told apart from a missing one.
    sensor().clear_faults();
    // An erased factory record fails with WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, although the
    // same all-0xFF fill in the user record was accepted as version 0.
    sensor().state().calibration.fill(0xFF);
    EXPECT_EQ(wmtk_sensor_populate_device_info(h_, &info_), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_NE(log_text().find("Failed to convert normal calibration blob calibration version"), std::string::npos);
}

// Used megabytes are flash blocks divided by 2048 with the remainder dropped: 2047 gives 0, 2048
// gives 1, and 10,000,000 / 2048 = 4882.8 gives 4882. A failed CMD_FLASH_BLOCK_GET returns its
// status.
TEST_F(PopulateV1, SdCardMegabytes) {
    uint32_t mb = 0;
    EXPECT_EQ(wmtk_sensor_get_megabytes_total(h_, &mb), 0);
    EXPECT_EQ(mb, 7120u);
    const std::pair<uint32_t, uint32_t> cases[] = {{2047, 0}, {2048, 1}, {10'000'000, 4882}};
    for (const auto& [blocks, megabytes] : cases) {
        sensor().state().flash_block = blocks;
        EXPECT_EQ(wmtk_sensor_get_megabytes_used(h_, &mb), 0);
        EXPECT_EQ(mb, megabytes) << blocks;
    }
    sensor().fault(CMD_FLASH_BLOCK_GET).response_code = 5;
    EXPECT_EQ(wmtk_sensor_get_megabytes_used(h_, &mb), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
}

// Fixture with one second-generation sensor driven by text commands; from_ counts the bytes
// already written to endpoint 0x01, so text() returns only what later calls sent, and info_ is
// filled with 0xAA so fields left alone can be spotted.
class PopulateV2 : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        sensor_ = &add_v2_sensor();
        h_ = open();
        from_ = sensor_->out_bytes(0x01).size();
        std::memset(&info_, 0xAA, sizeof info_);
    }
    std::string text() const {
        const Bytes out = sensor_->out_bytes(0x01);
        return std::string(out.begin() + static_cast<long>(from_), out.end());
    }
    wmtk::emu::V2TextFirmware& fw() { return sensor_->firmware(); }
    SensorV2Firmware* sensor_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
    size_t from_ = 0;
    wmtk_device_info_t info_;
};

TEST_F(PopulateV2, QueriesAndDerivedFields) {
    struct Setting {
        const char* name;
        const char* value;
    };
    const Setting settings[] = {
        {"LABEL_0", "abc"},
        {"TIMEZONE_OFFSET", "-8.0"},
        {"LED_MODE", "0"},
        {"WIRELESS_GROUP_CODE", "4660"},
        {"WIRELESS_PROTOCOL", "9"},
        {"OUTPUT_RATE", "65636"},
        {"ENABLE_GYRO", "1"},
        {"ENABLE_MAG", "0"},
        {"WIRELESS_TX_MASK", "511"},
        {"WIRELESS_MESH_CHANNEL", "33"},
        {"DEVICE_DATA_SENSOR_ID", "5150"},
        {"DEVICE_DATA_CASE_ID", "BE-77"},
        {"DEVICE_DATA_CALIBRATION_VERSION", "7"},
        {"DEVICE_DATA_FIRMWARE_VERSION", "20200101120000"},
        {"DEVICE_DATA_HARDWARE_ID", "3"},
    };
    for (const Setting& s : settings) ASSERT_TRUE(fw().set(s.name, s.value)) << s.name;
    info_.v2_config.config_values[CONFIG_V2_UNUSED3] = 0xDEADBEEF;

    ASSERT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0);
    const std::string sent = text();
    // 61 "get " queries and none for an UNUSED entry, so the value preset in CONFIG_V2_UNUSED3
    // survives.
    EXPECT_EQ(count(sent, "get "), 61u);
    EXPECT_EQ(count(sent, "UNUSED"), 0u);
    EXPECT_EQ(info_.v2_config.config_values[CONFIG_V2_UNUSED3], 0xDEADBEEFu);
    EXPECT_EQ(info_.v2_config.config_values[CONFIG_V2_WIRELESS_GROUP_CODE], 4660u);
    EXPECT_STREQ(info_.v2_config.labels[CONFIG_V2_STRING_TIMEZONE_OFFSET], "-8.0");

    // The label is copied into the 16-byte device_label and the rest is padded with zeros.
    EXPECT_EQ(std::string(info_.device_label, 16), std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(info_.timezone, -8);
    EXPECT_TRUE(info_.battery_led);
    EXPECT_EQ(info_.decimation_rate, WMTK_DECIMATE_2x1);
    // WIRELESS_GROUP_CODE 4660 is 0x1234, so wireless_addr_id keeps the low byte 0x34, that is 52.
    EXPECT_EQ(info_.wireless_addr_id, 4660 & 0xFF);
    EXPECT_EQ(info_.wireless_timeslice, 0xFF);
    EXPECT_EQ(info_.wireless_channel1, 33);
    EXPECT_EQ(info_.wireless_block3, 0u);
    // OUTPUT_RATE 65636 does not fit in 16 bits; truncated it becomes 65636 - 65536 = 100.
    EXPECT_EQ(info_.sample_rate, static_cast<uint16_t>(65636));
    EXPECT_EQ(info_.wireless_protocol_v2, WIRELESS_V2_RADIO_MODE_STREAM_TX_RAPID);
    EXPECT_TRUE(info_.enable_wireless);
    EXPECT_TRUE(info_.gyroscope_enabled_flag);
    EXPECT_FALSE(info_.magnetometer_enabled_flag);
    EXPECT_TRUE(info_.accelerometer_full_scale_flag);
    EXPECT_TRUE(info_.enable_button);
    EXPECT_EQ(info_.device_id, 5150u);
    EXPECT_STREQ(info_.case_id, "BE-77");
    EXPECT_EQ(info_.hardware_id, 3u);
    EXPECT_EQ(info_.calibration_version_number, 7u);
    EXPECT_STREQ(info_.firmware_version_string1, "20200101120000");
    // Fields the second generation does not report keep their bytes.
    EXPECT_EQ(info_.user_calibration_version_number, 0xAAAAAAAAu);
    EXPECT_EQ(info_.protocol_version, 0xAAAAAAAAu);
}

// A 20-character label fills all 16 bytes with no terminator, and the first byte of
// orientation_model still holds 0xAA, so nothing is written past the field.
TEST_F(PopulateV2, LongLabelFillsTheFieldUnterminatedAndFailuresStop) {
    ASSERT_TRUE(fw().set("LABEL_0", "ABCDEFGHIJKLMNOPQRST"));
    ASSERT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0);
    EXPECT_EQ(std::string(info_.device_label, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info_.orientation_model)[0], 0xAA);

    std::memset(&info_, 0, sizeof info_);
    ASSERT_TRUE(fw().set("DEVICE_DATA_SENSOR_ID", "42"));
    ASSERT_TRUE(fw().set("DEVICE_DATA_HARDWARE_ID", "3"));
    // Refusing the case id query makes the call fail: the sensor id read earlier stays set,
    // hardware_id stays 0 and its query is never sent, so populating stops at the first failed
    // query. from_ is reset so text() covers only this second call.
    fw().refuse("get DEVICE_DATA_CASE_ID", "ERROR busy");
    from_ = sensor_->out_bytes(0x01).size();
    EXPECT_NE(wmtk_sensor_populate_device_info(h_, &info_), 0);
    EXPECT_EQ(info_.device_id, 42u);  // read before the failure
    EXPECT_EQ(info_.hardware_id, 0u);
    EXPECT_EQ(count(text(), "DEVICE_DATA_HARDWARE_ID"), 0u);
}

TEST_F(PopulateV2, SdCardMegabytes) {
    ASSERT_TRUE(fw().set("DEVICE_DATA_DISK_TOTAL_MEGS", "30436"));
    ASSERT_TRUE(fw().set("DEVICE_DATA_DISK_USED_MEGS", "12"));
    uint32_t mb = 0;
    EXPECT_EQ(wmtk_sensor_get_megabytes_total(h_, &mb), 0);
    EXPECT_EQ(mb, 30436u);
    EXPECT_EQ(wmtk_sensor_get_megabytes_used(h_, &mb), 0);
    EXPECT_EQ(mb, 12u);
    // Each query is one "get NAME" line ended by CRLF, one per call.
    EXPECT_EQ(text(), "get DEVICE_DATA_DISK_TOTAL_MEGS\r\nget DEVICE_DATA_DISK_USED_MEGS\r\n");
}

// A zero-initialized handle has no known version, so all three calls fail with
// WMTK_HANDLE_VERSION_UNKNOWN; with a null info pointer the same handle gives
// WMTK_NULL_PARAMETER_ERROR instead, so the null check comes first.
TEST_F(DockTest, ClosedHandleOrNullPointers) {
    wmtk_sensor_device_handle_t closed{};
    wmtk_device_info_t info{};
    uint32_t mb = 0;
    EXPECT_EQ(wmtk_sensor_populate_device_info(&closed, &info), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_get_megabytes_total(&closed, &mb), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_get_megabytes_used(&closed, &mb), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_populate_device_info(&closed, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_sensor_get_device_id_list(nullptr, 3), WMTK_NULL_PARAMETER_ERROR);
}

// Five sensors report ids 100 to 104, but only buffer_length ids are stored, in the order read;
// the log shows the search ending at index 5, past the fifth sensor.
TEST_F(DockTest, DeviceIdListKeepsTheFirstIdsRead) {
    std::vector<SensorV2Firmware*> sensors;
    for (int i = 0; i < 5; ++i) {
        sensors.push_back(&add_v2_sensor(std::to_string(2000 + i)));
        ASSERT_TRUE(sensors.back()->firmware().set("DEVICE_DATA_SENSOR_ID", std::to_string(100 + i)));
    }
    uint32_t ids[4] = {9, 9, 9, 9};
    ASSERT_EQ(wmtk_sensor_get_device_id_list(ids, 2), 0);
    EXPECT_EQ(ids[0], 100u);
    EXPECT_EQ(ids[1], 101u);
    EXPECT_EQ(ids[2], 9u);  // beyond buffer_length
    EXPECT_NE(log_text().find("Encountered last dock at index 5"), std::string::npos);

    // A sensor whose id cannot be read is skipped; unused positions are 0.
    sensors[0]->firmware().refuse("get DEVICE_DATA_SENSOR_ID", "ERROR busy");
    for (SensorV2Firmware* s : {sensors[2], sensors[3], sensors[4]}) s->unplug();
    ASSERT_EQ(wmtk_sensor_get_device_id_list(ids, 4), 0);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + 4), (std::vector<uint32_t>{101, 0, 0, 0}));
}

// A refused halt on sensor 1 makes the overall result WMTK_CANT_RESET_INTO_TARGET_MODE, yet every
// sensor's last command is still halt and the log shows sensor 2 halted after the failure, so the
// loop goes on past it.
TEST_F(DockTest, HaltAllReportsAnyFailedHalt) {
    std::vector<SensorV2Firmware*> sensors;
    for (int i = 0; i < 3; ++i) sensors.push_back(&add_v2_sensor(std::to_string(2000 + i)));
    EXPECT_EQ(wmtk_halt_all_attached_sensors(), 0);
    sensors[1]->firmware().refuse("halt", "ERROR busy");
    EXPECT_EQ(wmtk_halt_all_attached_sensors(), WMTK_CANT_RESET_INTO_TARGET_MODE);
    for (SensorV2Firmware* s : sensors) EXPECT_EQ(s->firmware().commands().back().line, "halt");
    EXPECT_NE(log_text().find("ERROR: Unable to halt device 1"), std::string::npos);
    EXPECT_NE(log_text().find("Sent halt command to device number 2"), std::string::npos);
}

}  // namespace
}  // namespace wmtk::dstest
