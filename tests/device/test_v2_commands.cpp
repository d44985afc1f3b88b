// The second-generation command set, against the emulated sensor and access point firmware.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "test_v2_fixture.h"
#include "v2_common_misc.h"

namespace wmtk::v2test {
namespace {

// Fixture that starts each test with an emulated access point on the bus and the link opened to
// it. `firmware()` exposes what that access point received and stored.
class V2Commands : public V2Test {
protected:
    void SetUp() override {
        V2Test::SetUp();
        ap_ = &add_access_point();
        open_access_point();
    }
    wmtk::emu::V2TextFirmware& firmware() { return ap_->firmware(); }
    AccessPointV2Firmware* ap_ = nullptr;
};

using Call = std::function<int(wmtk_v2_sensor_device_handle_t*)>;

// Puts the host into a time zone far from UTC for one scope, so that a local-time conversion
// shows.
class HostTimeZone {
public:
    // Saves any existing TZ value before replacing it. `had_` separates an unset TZ from one that
    // was set, so the destructor can restore the exact prior state. tzset makes the C library pick
    // up the change at once.
    explicit HostTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores or unsets TZ and calls tzset again, so later tests see the host's own zone. Copying
    // is deleted so the restore runs exactly once.
    ~HostTimeZone() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    HostTimeZone(const HostTimeZone&) = delete;
    HostTimeZone& operator=(const HostTimeZone&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

// One command case: a label for the trace, the call to make on the link, and the exact bytes it
// must put on the wire.
struct Sent {
    const char* name;
    Call call;
    const char* bytes;
};

// Each case must send exactly its text and end by reading the device's OK. Line endings differ
// between commands: most end in CR LF, while bq27_*, halt, standby, reset config, error data,
// clear errors and format sd end in a lone CR. min sync set carries its value on a second line.
TEST_F(V2Commands, SettingsAndActionsSendTheirText) {
    const Sent cases[] = {
        {"set_uint32", [](auto* h) { return wmtk_v2_set_uint32(h, CONFIG_V2_OUTPUT_RATE, 200); },
         "set OUTPUT_RATE 200\r\n"},
        {"set_uint64", [](auto* h) { return wmtk_v2_set_uint64(h, CONFIG_V2_WIRELESS_TX_MASK, 4294967295ull); },
         "set WIRELESS_TX_MASK 4294967295\r\n"},
        {"set_uint64_str", [](auto* h) { return wmtk_v2_set_uint64_str(h, "DEVICE_DATA_CASE_ID", 42); },
         "set DEVICE_DATA_CASE_ID 42\r\n"},
        {"set_string", [](auto* h) { return wmtk_v2_set_string(h, CONFIG_V2_LED_MODE, "1"); }, "set LED_MODE 1\r\n"},
        {"set_label_string", [](auto* h) { return wmtk_v2_set_label_string(h, CONFIG_V2_STRING_LOCATION, "Lab 2"); },
         "set LOCATION Lab 2\r\n"},
        {"set_label_int32", [](auto* h) { return wmtk_v2_set_label_int32(h, CONFIG_V2_STRING_TIMEZONE_OFFSET, -8); },
         "set TIMEZONE_OFFSET -8\r\n"},
        {"send_string", [](auto* h) { return wmtk_v2_send_string(h, "apply config"); }, "apply config\r\n"},
        {"set_acm_mode", [](auto* h) { return wmtk_v2_set_acm_mode(h, 1); }, "set ENABLE_USB_CDC_ACM_VCOM 1\r\n"},
        {"set_msd_mode", [](auto* h) { return wmtk_v2_set_msd_mode(h, 0); }, "set MOUNT_MODE 0\r\n"},
        {"delete_old_data_files", [](auto* h) { return wmtk_v2_delete_old_data_files(h); },
         "set DEVICE_DATA_DELETE_OLD_FILES 1\r\n"},
        {"sync_box_set", [](auto* h) { return wmtk_v2_sync_box_set(h, CAN_SET_CMD_SET_LED_COLOR, 3); },
         "set SET_LED_COLOR 3\r\n"},
        {"min_sync_set", [](auto* h) { return wmtk_v2_min_sync_set(h, 123456789012ull); },
         "min sync set\r\n123456789012\r\n"},
        {"clear_mesh_data", [](auto* h) { return wmtk_v2_clear_mesh_data(h); }, "clear mesh data\r\n"},
        {"disable_charge", [](auto* h) { return wmtk_v2_disable_charge(h); }, "bq27_disable_charge\r"},
        {"enable_charge", [](auto* h) { return wmtk_v2_enable_charge(h); }, "bq27_enable_charge\r"},
        {"halt", [](auto* h) { return wmtk_v2_halt(h); }, "halt\r"},
        {"unhalt", [](auto* h) { return wmtk_v2_unhalt(h); }, "unhalt\r"},
        {"standby", [](auto* h) { return wmtk_v2_standby(h); }, "standby\r"},
        {"reset_config", [](auto* h) { return wmtk_v2_reset_config(h); }, "reset config\r"},
        {"error_data_mode on", [](auto* h) { return wmtk_v2_error_data_mode(h, true); }, "error data enable\r"},
        {"error_data_mode off", [](auto* h) { return wmtk_v2_error_data_mode(h, false); }, "error data disable\r"},
        {"clear_errors", [](auto* h) { return wmtk_v2_clear_errors(h); }, "clear errors\r"},
        {"format_sd", [](auto* h) { return wmtk_v2_format_sd(h); }, "format sd\r"},
        {"apply_config", [](auto* h) { return wmtk_v2_apply_config(h); }, "apply config\r\n"},
        {"wireless_power_off", [](auto* h) { return wmtk_v2_wireless_power_off(h); }, "wireless power off\r\n"},
        {"nrf_disable_fake_occlusion", [](auto* h) { return wmtk_v2_nrf_disable_fake_occlusion(h); },
         "nrf_disable_fake_occlusion\r\n"},
        {"nrf_enable_fake_occlusion", [](auto* h) { return wmtk_v2_nrf_enable_fake_occlusion(h); },
         "nrf_enable_fake_occlusion\r\n"},
    };
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.name);
        bus().clear_transcript();
        EXPECT_EQ(c.call(link()), 0);
        EXPECT_EQ(sent(), c.bytes);
        EXPECT_EQ(steps().back(), "IN:OK\r\n");
    }
    // These checks prove the firmware applied the values, not just received them. The signed
    // offset is stored as the text "-8".
    EXPECT_EQ(firmware().config(CONFIG_V2_OUTPUT_RATE), 200u);
    EXPECT_EQ(firmware().label(CONFIG_V2_STRING_LOCATION), "Lab 2");
    EXPECT_EQ(firmware().label(CONFIG_V2_STRING_TIMEZONE_OFFSET), "-8");
    EXPECT_EQ(firmware().min_sync_value, 123456789012ull);
}

// These two actions are sent and return at once. The transcript holds just the single OUT step,
// with no read for a reply.
TEST_F(V2Commands, ActionsWithoutReplyReturnOnceSent) {
    for (const Sent& c : {Sent{"enter_bootloader", [](auto* h) { return wmtk_v2_enter_bootloader(h); }, "bl\r"},
                          Sent{"reset", [](auto* h) { return wmtk_v2_reset(h); }, "reset\r"}}) {
        SCOPED_TRACE(c.name);
        bus().clear_transcript();
        EXPECT_EQ(c.call(link()), 0);
        EXPECT_EQ(steps(), std::vector<std::string>{std::string("OUT:") + c.bytes});
    }
}

TEST_F(V2Commands, QueriesSendTheirTextAndReadTheValue) {
    // Seeds the emulated firmware so each query below has a known value to read back.
    firmware().error_count = 3;
    firmware().error_stats_size = 96;
    firmware().state_stats()[5] = 11;
    firmware().event_stats()[7] = 12;
    firmware().error_names()[2] = "BATTERY LOW";
    firmware().sync_attached = 1;
    firmware().mesh_data_ready = 1;
    firmware().set("GET_FIRMWARE_VERSION", "20180101");
    firmware().set("WIRELESS_CHANNEL", "50");
    firmware().set("DEVICE_DATA_DISK_TOTAL_MEGS", "30000000000");
    firmware().set("TIMEZONE_OFFSET", "-7");
    firmware().set("LOCATION", "Bay 3");

    // Shared destinations, captured by reference so each case's check lambda can see what its call
    // wrote.
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    char text[32] = {};
    struct Query {
        const char* name;
        Call call;
        const char* bytes;
        std::function<bool()> check;
    };
    // Index-taking queries send the index on its own line; error name also sends an empty third
    // line. get_string2 with length 4 cuts "Bay 3" to "Bay" plus the terminator. sync_value is
    // compared only to the whole second, because the device clock moves during the exchange.
    const Query cases[] = {
        {"error_count", [&](auto* h) { return wmtk_v2_error_count(h, &u32); }, "error count\r\n",
         [&] { return u32 == 3; }},
        {"error_stats_size", [&](auto* h) { return wmtk_v2_error_stats_size(h, &u32); }, "error stats size\r\n",
         [&] { return u32 == 96; }},
        {"state_stats_get", [&](auto* h) { return wmtk_v2_state_stats_get(h, 5, &u32); }, "state stats get\r\n5\r\n",
         [&] { return u32 == 11; }},
        {"event_stats_get", [&](auto* h) { return wmtk_v2_event_stats_get(h, 7, &u32); }, "event stats get\r\n7\r\n",
         [&] { return u32 == 12; }},
        {"error_name", [&](auto* h) { return wmtk_v2_error_name(h, 2, text, sizeof text); }, "error name\r\n2\r\n\r\n",
         [&] { return std::string(text) == "BATTERY LOW"; }},
        {"sync_box_attached", [&](auto* h) { return wmtk_v2_sync_box_attached(h, &u32); }, "sync_attached\r\n",
         [&] { return u32 == 1; }},
        {"mesh_data_ready", [&](auto* h) { return wmtk_v2_mesh_data_ready(h, &u32); }, "mesh data ready\r\n",
         [&] { return u32 == 1; }},
        {"sync_box_query", [&](auto* h) { return wmtk_v2_sync_box_query(h, CAN_QUERY_CMD_GET_FIRMWARE_VERSION, &u32); },
         "get GET_FIRMWARE_VERSION\r\n", [&] { return u32 == 20180101; }},
        {"get_uint32", [&](auto* h) { return wmtk_v2_get_uint32(h, CONFIG_V2_WIRELESS_CHANNEL, &u32); },
         "get WIRELESS_CHANNEL\r\n", [&] { return u32 == 50; }},
        {"get_uint64_str", [&](auto* h) { return wmtk_v2_get_uint64_str(h, "DEVICE_DATA_DISK_TOTAL_MEGS", &u64); },
         "get DEVICE_DATA_DISK_TOTAL_MEGS\r\n", [&] { return u64 == 30000000000ull; }},
        {"get_int32_str", [&](auto* h) { return wmtk_v2_get_int32_str(h, "TIMEZONE_OFFSET", &i32); },
         "get TIMEZONE_OFFSET\r\n", [&] { return i32 == -7; }},
        {"get_int64_str", [&](auto* h) { return wmtk_v2_get_int64_str(h, "TIMEZONE_OFFSET", &i64); },
         "get TIMEZONE_OFFSET\r\n", [&] { return i64 == -7; }},
        {"get_string2", [&](auto* h) { return wmtk_v2_get_string2(h, "location", text, 4); }, "get location\r\n",
         [&] { return std::string(text) == "Bay"; }},
        {"sync_value", [&](auto* h) { return wmtk_v2_sync_value(h, &u64); }, "sync value\r\n",
         [&] { return u64 / 1'000'000u == firmware().clock_us() / 1'000'000u; }},
    };
    for (const Query& c : cases) {
        SCOPED_TRACE(c.name);
        bus().clear_transcript();
        EXPECT_EQ(c.call(link()), 0);
        EXPECT_EQ(sent(), c.bytes);
        EXPECT_TRUE(c.check());
    }
}

// Sets every config value v to 1000 + v and expects the firmware to store it under the same index.
// That holds only if each library name is the one the firmware uses. The string, device-data and
// sync-box query loops check that every name is accepted.
TEST_F(V2Commands, VocabularyNamesAreTheDevicesNames) {
    for (int v = 0; v < CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        ASSERT_EQ(wmtk_v2_set_uint32(link(), static_cast<config_value_t>(v), 1000u + static_cast<uint32_t>(v)), 0)
            << config_value_t_to_str(static_cast<config_value_t>(v));
        EXPECT_EQ(firmware().config(v), 1000u + static_cast<uint32_t>(v));
    }
    for (int s = 0; s < CONFIG_V2_STRING_LAST_VALUE; ++s) {
        ASSERT_EQ(wmtk_v2_set_label_int32(link(), static_cast<config_v2_string_t>(s), s), 0);
        EXPECT_EQ(firmware().label(s), std::to_string(s));
    }
    for (int d = 0; d < DEVICE_DATA_LAST_ELEMENT; ++d) {
        uint64_t value = 0;
        EXPECT_EQ(wmtk_v2_get_uint64_str(link(), wmtk_device_data_t_to_str(static_cast<wmtk_device_data_t>(d)), &value),
                  0);
    }
    for (int q = 0; q < CAN_QUERY_CMD_GET_LAST_ELEMENT; ++q) {
        uint32_t value = 1;
        EXPECT_EQ(wmtk_v2_sync_box_query(link(), static_cast<can_query_cmd_t>(q), &value), 0);
    }
}

TEST_F(V2Commands, ErrorStateScan) {
    // The firmware lists states 12 and 40. State 40 is listed, so it reports 1; state 3 is not, so
    // it reports 0. Each call sends its own "error_states\r".
    firmware().asserted_states() = {12, 40};
    uint32_t asserted = 7;
    EXPECT_EQ(wmtk_v2_state_status(link(), static_cast<monitor_state_t>(40), &asserted), 0);
    EXPECT_EQ(asserted, 1u);
    EXPECT_EQ(wmtk_v2_state_status(link(), static_cast<monitor_state_t>(3), &asserted), 0);
    EXPECT_EQ(asserted, 0u);
    EXPECT_EQ(sent(), "error_states\rerror_states\r");

    // The refusal is armed for one reply only. The call returns 10 but has already set `asserted`
    // from the list before the error line arrived.
    firmware().refuse("error_states", "ERROR, not now", 1);
    EXPECT_EQ(wmtk_v2_state_status(link(), static_cast<monitor_state_t>(12), &asserted), 10);
    EXPECT_EQ(asserted, 1u);  // the listed state was seen before the refusal

    // 1001 state lines with no closing OK make the scan give up with 10 rather than read on.
    std::string endless;
    for (int i = 0; i < 1001; ++i) endless += "5\r\n";
    firmware().override_reply("error_states", endless, 1);
    EXPECT_EQ(wmtk_v2_state_status(link(), static_cast<monitor_state_t>(5), &asserted), 10);
}

TEST_F(V2Commands, TimeIsSetAndReadInUtcFields) {
    bus().clear_transcript();
    // Month 2 day 29 is valid in 2024. All seven fields travel on one blank-separated line after
    // "time_set\r".
    EXPECT_EQ(wmtk_v2_set_time(link(), 2024, 2, 29, 23, 59, 58, 123), 0);
    EXPECT_EQ(sent(), "time_set\r2024 2 29 23 59 58 123\r");

    uint32_t f[7] = {};
    EXPECT_EQ(wmtk_v2_get_time(link(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]), 0);
    EXPECT_EQ(f[0], 2024u);
    EXPECT_EQ(f[1], 2u);
    EXPECT_EQ(f[2], 29u);
    EXPECT_EQ(f[3], 23u);
    EXPECT_EQ(f[4], 59u);
    EXPECT_EQ(f[5], 58u);
    // Only a lower bound on milliseconds, since the emulated clock has run on since the set.
    EXPECT_GE(f[6], 123u);

    // Without a millisecond destination a complete reply still succeeds.
    EXPECT_EQ(wmtk_v2_get_time(link(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], nullptr), 0);

    // The device's fields are UTC, whatever the host's zone.
    uint32_t epoch = 0;
    {
        // Under PST8PDT a local-time conversion would shift the result by 8 hours, to 1709279998.
        // Getting 1709251198 shows the fields are converted as UTC.
        HostTimeZone zone("PST8PDT");
        EXPECT_EQ(wmtk_v2_get_time_epoch_second(link(), &epoch), 0);
    }
    EXPECT_EQ(epoch, 1709251198u);  // 2024-02-29 23:59:58 UTC
}

TEST_F(V2Commands, IncompleteTimeReplyGives10WithTheFieldsReadSoFar) {
    // A reply with only six fields: year through seconds, but no milliseconds.
    firmware().override_reply("time_get2", "2024 1 2 3 4 5\r\nOK\r\n");
    uint32_t f[7] = {9, 9, 9, 9, 9, 9, 9};
    // Fields 0 to 5 are filled from the reply, while the missing milliseconds destination keeps
    // its 9. The call still returns 10.
    EXPECT_EQ(wmtk_v2_get_time(link(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]), 10);
    EXPECT_EQ(f[0], 2024u);
    EXPECT_EQ(f[5], 5u);
    EXPECT_EQ(f[6], 9u);
    EXPECT_EQ(wmtk_v2_get_time(link(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], nullptr), 10);
    uint32_t epoch = 7;
    EXPECT_EQ(wmtk_v2_get_time_epoch_second(link(), &epoch), 10);
    // On failure the epoch output is set to 0, not left at its earlier 7.
    EXPECT_EQ(epoch, 0u);
    // One attempt each, no retry.
    EXPECT_EQ(sent(), "time_get2\r\ntime_get2\r\ntime_get2\r\n");
}

TEST_F(V2Commands, DeviceTimeOutsideThe32BitEpochGives10) {
    // The first time is one second before the epoch (-1). The second is past 2106-02-07 06:28:16
    // UTC, the moment the count reaches 2^32. Both fail with 10 and leave 0.
    for (const char* reply : {"1969 12 31 23 59 59 0\r\nOK\r\n", "2106 2 8 0 0 0 0\r\nOK\r\n"}) {
        firmware().override_reply("time_get2", reply);
        uint32_t epoch = 7;
        EXPECT_EQ(wmtk_v2_get_time_epoch_second(link(), &epoch), 10) << reply;
        EXPECT_EQ(epoch, 0u);
    }
}

TEST_F(V2Commands, TimeSetRefusedGives18AndSetNowSendsTheHostsUtcTime) {
    firmware().refuse("time_set", "ERROR bad time", 1);
    // Month 13 is passed through unchecked and it is the device that refuses. The refusal is armed
    // once, yet one bulk out shows the refused set is not resent.
    EXPECT_EQ(wmtk_v2_set_time(link(), 2024, 13, 1, 0, 0, 0, 0), 18);
    EXPECT_EQ(bulk_outs(), 1);

    {
        HostTimeZone zone("PST8PDT");  // the device is given UTC, not the host's local time
        EXPECT_EQ(wmtk_v2_set_time_now(link()), 0);
    }
    // With the host in PST8PDT, a device clock within a second of the host's clock shows UTC was
    // sent.
    const uint64_t host_us = wmtk::platform::now_us();
    const uint64_t device_us = firmware().clock_us();
    EXPECT_LT(host_us > device_us ? host_us - device_us : device_us - host_us, 1'000'000u);
}

TEST_F(V2Commands, OutOfRangeSyncBoxCommandsSendNothing) {
    uint32_t value = 5;
    // Out-of-range sync-box commands return 1 before anything is sent, and the query logs its cmd
    // value.
    EXPECT_EQ(wmtk_v2_sync_box_query(link(), static_cast<can_query_cmd_t>(14), &value), 1);
    EXPECT_EQ(wmtk_v2_sync_box_set(link(), static_cast<can_set_cmd_t>(2), 1), 1);
    EXPECT_EQ(bulk_outs(), 0);
    EXPECT_NE(log_text().find("Invalid Paramater to wmtk_v2_sync_box_query(), cmd=14"), std::string::npos);
}

TEST_F(V2Commands, CallerTextWithControlCharactersIsRefusedBeforeSending) {
    uint32_t u32 = 0;
    const size_t commands_before = firmware().commands().size();
    // Each text hides a control character (CR, LF, tab or ESC), most followed by a second command
    // such as "format sd" or "bl". Every call must return 1, and neither the bus nor the
    // firmware's command list may change.
    const std::pair<const char*, Call> cases[] = {
        {"label with CR",
         [](auto* h) { return wmtk_v2_set_label_string(h, CONFIG_V2_STRING_LABEL_0, "a\rformat sd"); }},
        {"value with LF", [](auto* h) { return wmtk_v2_set_string2(h, "LOCATION", "x\nbl"); }},
        {"value with tab", [](auto* h) { return wmtk_v2_set_string2(h, "TIMEZONE", "UTC\t1"); }},
        {"name with CR", [](auto* h) { return wmtk_v2_set_string2(h, "LABEL_0\rbl", "x"); }},
        {"number name with LF", [](auto* h) { return wmtk_v2_set_uint64_str(h, "A\nbl", 1); }},
        {"get name with CR", [&](auto* h) { return wmtk_v2_get_uint32_str(h, "OUTPUT_RATE\r\nbl", &u32); }},
        {"send_string", [](auto* h) { return wmtk_v2_send_string(h, "halt\r\nbl"); }},
        {"mesh string", [](auto* h) { return wmtk_v2_set_mesh_str_str(h, "LABEL_0", 1, "x\r\nbl"); }},
        {"mesh name", [](auto* h) { return wmtk_v2_set_mesh_uint64_str(h, "OUTPUT_RATE\r", 1, 5); }},
        {"mesh signed name", [](auto* h) { return wmtk_v2_set_mesh_int64_str(h, "A\x1b", 1, -5); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(link()), 1);
    }
    EXPECT_EQ(bulk_outs(), 0);
    EXPECT_EQ(firmware().commands().size(), commands_before);
}

TEST_F(V2Commands, InvalidDestinationsAndNamesAreRefused) {
    // The 'x' fill shows that a zero-length destination is refused without being touched.
    char text[4] = {'x', 'x', 'x', 'x'};
    uint32_t u32 = 0;
    // Missing or zero-sized names and lengths give 1. Null value or destination pointers, and a
    // null handle, give 33. Either way nothing is sent.
    EXPECT_EQ(wmtk_v2_get_string2(link(), "LOCATION", text, 0), 1);
    EXPECT_EQ(wmtk_v2_error_name(link(), 1, text, 0), 1);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(wmtk_v2_get_string2(link(), nullptr, text, 4), 1);
    EXPECT_EQ(wmtk_v2_get_string2(link(), "LOCATION", nullptr, 4), 33);
    EXPECT_EQ(wmtk_v2_set_string2(link(), nullptr, "x"), 1);
    EXPECT_EQ(wmtk_v2_set_string2(link(), "LOCATION", nullptr), 33);
    EXPECT_EQ(wmtk_v2_set_uint64_str(link(), nullptr, 1), 1);
    EXPECT_EQ(wmtk_v2_set_mesh_uint64_str(link(), nullptr, 1, 1), 1);
    EXPECT_EQ(wmtk_v2_set_mesh_str_str(link(), "LABEL_0", 1, nullptr), 33);
    EXPECT_EQ(wmtk_v2_send_string(link(), nullptr), 33);
    EXPECT_EQ(wmtk_v2_get_uint32_str(link(), nullptr, &u32), 1);
    EXPECT_EQ(wmtk_v2_get_uint32_str(link(), "OUTPUT_RATE", nullptr), 33);
    EXPECT_EQ(wmtk_v2_state_status(link(), static_cast<monitor_state_t>(1), nullptr), 33);
    EXPECT_EQ(wmtk_v2_get_time_epoch_second(link(), nullptr), 33);
    EXPECT_EQ(wmtk_v2_halt(nullptr), 33);
    // A caller text too long for one command line.
    EXPECT_EQ(wmtk_v2_set_string2(link(), "LOCATION", std::string(600, 'a').c_str()), 1);
    EXPECT_EQ(bulk_outs(), 0);
}

TEST_F(V2Commands, MeshTableEntriesAreSentAsArgumentLines) {
    wmtk::emu::MeshMember member;
    member.device_id = 7;
    // A member with id 7 must exist before the table entries below are written.
    firmware().mesh().push_back(member);
    bus().clear_transcript();

    EXPECT_EQ(wmtk_v2_set_mesh_data_uint32(link(), CONFIG_V2_OUTPUT_RATE, 7, 200), 0);
    // The negative value is refused, retried once, and refused again, which is why its four lines
    // appear twice in the transcript.
    EXPECT_EQ(wmtk_v2_set_mesh_int64_str(link(), "ENABLE_GYRO", 7, -1), 18);  // the device takes no negative value
    EXPECT_EQ(wmtk_v2_set_mesh_str_str(link(), "LABEL_1", 7, "Left,Wrist"), 0);
    // setmeshdata carries name, id and value on separate lines. The comma in "Left,Wrist" goes
    // through as part of the value.
    EXPECT_EQ(sent(),
              "setmeshdata\r\nOUTPUT_RATE\r\n7\r\n200\r\n"
              "setmeshdata\r\nENABLE_GYRO\r\n7\r\n-1\r\n"
              "setmeshdata\r\nENABLE_GYRO\r\n7\r\n-1\r\n"
              "setmeshdata\r\nLABEL_1\r\n7\r\nLeft,Wrist\r\n");
    EXPECT_EQ(firmware().mesh()[0].config[CONFIG_V2_OUTPUT_RATE], 200u);
    EXPECT_EQ(firmware().mesh()[0].labels[1], "Left,Wrist");
}

// A cleared table is filled by the host's writes: the first write under an id adds the sensor;
// statistics come as signed numbers and the hardware id statistic names the member's hardware.
TEST_F(V2Commands, MeshTableWritesAddSensorsToAClearedTable) {
    EXPECT_EQ(wmtk_v2_clear_mesh_data(link()), 0);
    EXPECT_EQ(wmtk_v2_set_mesh_data_uint32(link(), CONFIG_V2_OUTPUT_RATE, 2101, 128), 0);
    EXPECT_EQ(wmtk_v2_set_mesh_int64_str(link(), "DEVICE_STATISTIC_HARDWARE_ID", 2101, 2049), 0);
    EXPECT_EQ(wmtk_v2_set_mesh_int64_str(link(), "DEVICE_STATISTIC_RSSI", 2102, -60), 0);
    // An unknown name is refused with 18 and adds no member, so the table holds only ids 2101 and
    // 2102.
    EXPECT_EQ(wmtk_v2_set_mesh_str_str(link(), "NO_SUCH_NAME", 2103, "x"), 18);
    ASSERT_EQ(firmware().mesh().size(), 2u);
    EXPECT_EQ(firmware().mesh()[0].device_id, 2101u);
    EXPECT_EQ(firmware().mesh()[0].config[CONFIG_V2_OUTPUT_RATE], 128u);
    EXPECT_EQ(firmware().mesh()[0].hardware_id, 2049u);
    // RSSI lands in statistics slot 1 as the unsigned pattern of -60.
    EXPECT_EQ(firmware().mesh()[1].statistics[1], static_cast<uint32_t>(-60));
}

// The emulated firmware takes CR, LF and CR LF as line ends and skips empty lines.
TEST_F(V2Commands, FirmwareSplitsLinesOnAnyLineEnd) {
    // Mixes LF, CR and CR LF and includes empty lines. This yields three commands, and "error
    // name" takes the following "4" line as its argument.
    const std::string input = "get OUTPUT_RATE\n\n\rset LED_MODE 1\r\nerror name\n4\r";
    firmware().error_names()[4] = "E4";
    const size_t before = firmware().commands().size();
    firmware().receive(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    ASSERT_EQ(firmware().commands().size(), before + 3);
    EXPECT_EQ(firmware().commands()[before + 2].args, std::vector<std::string>{"4"});
    // Idle means no command is left waiting for an argument line.
    EXPECT_TRUE(firmware().idle());
    // The queued reply length equals get's "100" plus OK, set's OK, and the error name "E4" plus
    // OK.
    EXPECT_EQ(ap_->queued_in(0x81), std::string("100\r\nOK\r\nOK\r\nE4\r\nOK\r\n").size());
    EXPECT_EQ(firmware().config(CONFIG_V2_LED_MODE), 1u);
}

}  // namespace
}  // namespace wmtk::v2test
