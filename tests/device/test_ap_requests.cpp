// First-generation access point vendor requests and settings, against the emulated firmware.
#include <functional>
#include <string>
#include <vector>

#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using Call = std::function<int(wmtk_access_point_handle*)>;

class ApRequests : public ApTest {};

// A row for one gated operation. It holds a name used in failure messages, the gate, the call, and
// the expected transfers in the format built in the loop below.
struct Gated {
    const char* name;
    uint64_t least;  // sub-version from which the request is sent
    Call call;
    std::vector<std::string> sent;
};

// Each gated operation: one below its sub-version nothing is sent and 28 comes back; at it the
// request goes out exactly as the device expects it.
TEST_F(ApRequests, GatedOperationsSendTheirRequestFromTheirSubVersionOn) {
    // These outputs are captured by reference and shared by all rows. Only the traffic is
    // compared, not the values read.
    uint32_t u32 = 0, u32b = 0;
    uint16_t u16 = 0;
    uint64_t u64v = 0;
    const Gated cases[] = {
        {"expected sync delta set",
         10,
         [](auto* h) { return wmtk_ap_set_expected_sync_delta(h, 50); },
         {"OUT 16 v50 i1"}},
        {"expected sync delta get",
         10,
         [&](auto* h) { return wmtk_ap_get_expected_sync_delta(h, &u16); },
         {"IN 16 v0 i1"}},
        {"verbose events", 2, [](auto* h) { return wmtk_ap_set_verbose_events(h, 1); }, {"OUT 33 v1 i0"}},
        {"verbose error events", 7, [](auto* h) { return wmtk_ap_set_verbose_error_events(h, 1); }, {"OUT 33 v1 i1"}},
        {"LED red and blue",
         14,
         [](auto* h) { return wtmk_ap_override_led_color(h, true, false, true); },
         {"OUT 7 v21 i2"}},
        {"LED status", 8, [&](auto* h) { return wmtk_ap_get_wireless_streaming_led_status(h, &u32); }, {"IN 7 v0 i1"}},
        {"LED status with flags",
         11,
         [&](auto* h) { return wmtk_ap_get_wireless_streaming_led_status3(h, &u32, &u32b); },
         {"IN 7 v0 i1"}},
        {"minimum sync value 12345",
         30,
         [](auto* h) { return wtmk_ap_set_minimum_sync_value(h, 12345); },
         {"OUT 23 v0 i32 d=" + le_hex(uint64_t{12345})}},
        {"minimum sync value get",
         30,
         [&](auto* h) { return wtmk_ap_get_minimum_sync_value(h, &u64v); },
         {"IN 23 v0 i32"}},
        {"single ap mode get", 22, [&](auto* h) { return wmtk_ap_get_single_ap_mode(h, &u32); }, {"IN 1 v0 i0"}},
        {"timing mode",
         18,
         [](auto* h) { return wmtk_ap_set_monitor_timing_mode(h, true); },
         {"OUT 20 v1 i2 d=" + le_hex(0u, 0u)}},
        {"radio 1 register",
         20,
         [&](auto* h) { return wmtk_ap_get_radio1_register_values(h, 7, &u32, &u32b); },
         {"IN 37 v7 i5"}},
        {"radio 2 register",
         20,
         [&](auto* h) { return wmtk_ap_get_radio2_register_values(h, 9, &u32, &u32b); },
         {"IN 37 v9 i6"}},
    };
    for (const Gated& c : cases) {
        // Each row runs twice. One below its gate the call must be refused with no traffic, and at
        // the gate it must send exactly the listed transfers. Every gate is at least 2, so least -
        // 1 never wraps.
        for (uint64_t sub : {c.least - 1, c.least}) {
            // A fresh bus for each pass gives a clean transcript, clean firmware state and a clean
            // leak count.
            wmtk::emu::Bus local;
            auto config = AccessPointV1Firmware::defaults();
            auto& fw = local.add<AccessPointV1Firmware>(config);
            fw.state().sub_version = sub;
            ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 0, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false),
                      0);
            ap()->ap_handle_version = WMTK_V1_HANDLE;
            ap()->ap_v1_handle.usb_protocol_version = 2;
            ap()->usb_protocol_subversion = sub;
            local.clear_transcript();
            const int r = c.call(ap());
            std::vector<std::string> sent;
            for (const auto& e : local.transcript()) {
                char head[64];
                std::snprintf(head, sizeof head, "%s %u v%u i%u", e.setup.device_to_host() ? "IN" : "OUT",
                              e.setup.request, e.setup.value, e.setup.index);
                std::string line = head;
                // The payload hex is appended only for host-to-device transfers that carry data.
                // Expected lines for reads therefore have no d= part.
                if (!e.setup.device_to_host() && !e.setup.data.empty()) {
                    line += " d=";
                    for (uint8_t b : e.setup.data) {
                        char hex[3];
                        // Each byte is written as two uppercase hex digits, in the order it is
                        // sent.
                        std::snprintf(hex, sizeof hex, "%02X", b);
                        line += hex;
                    }
                }
                sent.push_back(line);
            }
            if (sub < c.least) {
                EXPECT_EQ(r, WMTK_UNSUPPORTED_COMMAND) << c.name << " at " << sub;
                EXPECT_TRUE(sent.empty()) << c.name << " at " << sub;
            } else {
                EXPECT_EQ(r, 0) << c.name;
                EXPECT_EQ(sent, c.sent) << c.name;
                EXPECT_TRUE(fw.gate_violations().empty()) << c.name;
            }
            wmtk_ap_disconnect(ap());
            // After disconnect the bus must report nothing left open.
            EXPECT_EQ(local.leaks(), "") << c.name;
        }
    }
}

// At sub-version 30 none of these is gated. 32-bit thresholds are split into a high half in the
// value and a low half in the index: 0x12345 becomes v1 i9029 (0x2345), and 0xABCDEF01 becomes
// v43981 i61185. A latency of 2999 goes out as v2, and the firmware records 2 seconds.
TEST_F(ApRequests, UngatedSettingsSendTheirRequest) {
    auto& fw = open_ap(2, 30);
    ASSERT_EQ(wmtk_ap_set_warning_blink_threshold(ap(), 0x12345), 0);
    ASSERT_EQ(wmtk_ap_set_error_blink_threshold(ap(), 0xABCDEF01), 0);
    ASSERT_EQ(wmtk_ap_set_single_ap_mode(ap(), 0x10001), 0);
    ASSERT_EQ(wmtk_ap_set_sensor_group(ap(), 3), 0);
    ASSERT_EQ(wmtk_ap_set_ap_group(ap(), 4), 0);
    ASSERT_EQ(wtmk_ap_enable_blinking_led(ap()), 0);
    ASSERT_EQ(wtmk_ap_start_pwm_output(ap()), 0);
    ASSERT_EQ(wtmk_ap_stop_pwm_output(ap()), 0);
    ASSERT_EQ(wtmk_ap_set_max_latency_value(ap(), 2999), 0);
    EXPECT_EQ(controls(),
              (std::vector<std::string>{"OUT 2 v1 i9029", "OUT 3 v43981 i61185", "OUT 1 v1 i0", "OUT 13 v3 i0",
                                        "OUT 30 v4 i0", "OUT 7 v0 i0", "OUT 8 v1 i0", "OUT 8 v0 i0", "OUT 23 v2 i0"}));
    EXPECT_EQ(fw.state().warning_threshold, 0x12345u);
    EXPECT_EQ(fw.state().sensor_group, 3u);
    EXPECT_EQ(fw.state().max_latency_seconds, 2u);
}

// 12345 goes out as 12340, first as request 25 and then as request 21, and the firmware's
// subtractor records 12340. A later read must not fall below that.
TEST_F(ApRequests, SyncValueIsRoundedAndSentToClockAndSubtractor) {
    auto& fw = open_ap();
    ASSERT_EQ(wtmk_ap_set_sync_value(ap(), 12345), 0);
    const std::string d = " d=" + le_hex(uint64_t{12340});
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 25 v0 i0" + d, "OUT 21 v0 i0" + d}));
    EXPECT_EQ(fw.state().subtractor, 12340u);
    uint64_t now = 0;
    ASSERT_EQ(wmtk_ap_get_sync_value(ap(), &now), 0);
    EXPECT_GE(now, 12340u);
}

// The clock request is stalled and its pipe error is returned. The subtractor transfer still
// follows it as the last transfer, and the firmware stores 40.
TEST_F(ApRequests, FailureOfTheClockRequestIsReturnedEvenWhenTheSubtractorTakesIt) {
    auto& fw = open_ap();
    fw.stall(WMTK_AP_VENDOR_REQUEST_SYNC_VALUE, 0);
    EXPECT_EQ(wtmk_ap_set_sync_value(ap(), 40), WMTK_LIBUSB_ERROR_PIPE);
    EXPECT_EQ(fw.state().subtractor, 40u);
    EXPECT_EQ(controls().back(), "OUT 21 v0 i0 d=" + le_hex(uint64_t{40}));
}

// The monitor id is looked up in pipe_mappings, where 44 sits in slot 3. The read goes to index 4,
// slot plus one, and returns the firmware's signed monitor_latency[3]. An unmapped id such as 45
// is refused with a log line and no traffic.
TEST_F(ApRequests, MonitorLatencyIsReadByMappingSlot) {
    auto& fw = open_ap(2, 28);
    const uint32_t mappings[6] = {11, 22, 33, 44, 55, 66};
    std::memcpy(ap()->ap_configuration.pipe_mappings, mappings, sizeof mappings);
    fw.state().monitor_latency[3] = -1234;
    int64_t latency = 0;
    ASSERT_EQ(wmtk_ap_get_monitor_latency(ap(), 44, &latency), 0);
    EXPECT_EQ(latency, -1234);
    EXPECT_EQ(controls(), (std::vector<std::string>{"IN 23 v0 i4"}));
    bus().clear_transcript();
    EXPECT_EQ(wmtk_ap_get_monitor_latency(ap(), 45, &latency), WMTK_INVALID_PARAM);
    EXPECT_TRUE(controls().empty());
    EXPECT_NE(log_text().find("Unable to find pipe mapping for monitor id 45 on AP 0"), std::string::npos);
}

// At 29 the call is refused with no traffic, and the logged message names 30 as the required
// sub-version.
TEST_F(ApRequests, MinimumSyncValueBelowItsSubVersionIsRefusedWithItsMessage) {
    open_ap(2, 29);
    EXPECT_EQ(wtmk_ap_set_minimum_sync_value(ap(), 12345), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_TRUE(controls().empty());
    EXPECT_NE(log_text().find("The wtmk_ap_set_minimum_sync_value function is not supported on AP usb subprotocol "
                              "versions prior to 30."),
              std::string::npos);
}

// From sub-version 21 the flush waits for an acknowledgement. Without one it fails after 400 to
// 430 ms, and with one it returns in 20 to 30 ms. At 20 it does not wait but takes 50 to 55 ms.
// Every case clears has_skipped_first_sample and flushes exactly once.
TEST_F(ApRequests, PacketFifoFlushWaitsForTheAcknowledgementFromSubVersion21) {
    struct Case {
        uint64_t sub;
        bool completes;
        int expected;
        uint64_t min_ms, max_ms;
    };
    const Case cases[] = {
        {21, false, WMTK_COMMUNICATIONS_ERROR, 400, 430}, {21, true, 0, 20, 30}, {20, false, 0, 50, 55}};
    for (const Case& c : cases) {
        wmtk::emu::Bus local;
        auto& fw = local.add<AccessPointV1Firmware>(AccessPointV1Firmware::defaults());
        fw.state().sub_version = c.sub;
        fw.state().flush_completes = c.completes;
        ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 0, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false), 0);
        ap()->ap_handle_version = WMTK_V1_HANDLE;
        ap()->usb_protocol_subversion = c.sub;
        ap()->has_skipped_first_sample = true;
        const uint64_t start = now_ms();
        EXPECT_EQ(wtmk_ap_flush_packet_fifo(ap()), c.expected) << c.sub;
        const uint64_t took = now_ms() - start;
        EXPECT_GE(took, c.min_ms) << c.sub;
        EXPECT_LE(took, c.max_ms) << c.sub;
        EXPECT_FALSE(ap()->has_skipped_first_sample);
        EXPECT_EQ(fw.state().fifo_flushes, 1);
        EXPECT_TRUE(fw.gate_violations().empty());
        wmtk_ap_disconnect(ap());
    }
}

TEST_F(ApRequests, ShortAnswersLeaveTheOutputsAlone) {
    auto& fw = open_ap();
    fw.state().id = 77;
    fw.state().board_version = 5;
    uint64_t sync = 999;
    // With a short reply armed, the call still returns 0, but the output keeps its earlier 999.
    fw.faults().control_short_answers = 1;
    ASSERT_EQ(wmtk_ap_get_sync_value(ap(), &sync), 0);
    EXPECT_EQ(sync, 999u);
    uint32_t id = 1, board = 2;
    // The fault is armed again before the second call. The id is filled in, but the board keeps
    // its prior value 2.
    fw.faults().control_short_answers = 1;
    ASSERT_EQ(wmtk_ap_get_id_and_board_version(ap(), &id, &board), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(board, 2u);
}

// Set and get each send one transfer per slot, twelve in all. The slot number travels in the value
// field, with index 1. For example, slot 3 carries 104, and the last read is slot 5.
TEST_F(ApRequests, PipeMappingsByRequestFromSubVersion4) {
    auto& fw = open_ap(2, 4);
    const uint32_t ids[6] = {101, 102, 103, 104, 105, 106};
    ASSERT_EQ(wmtk_ap_set_pipe_mappings(ap(), ids), 0);
    uint32_t back[6] = {};
    ASSERT_EQ(wmtk_ap_get_pipe_mappings(ap(), back), 0);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 6), std::vector<uint32_t>(ids, ids + 6));
    const auto sent = controls();
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[3], "OUT 20 v3 i1 d=" + le_hex(104u, 0u));
    EXPECT_EQ(sent[11], "IN 20 v5 i1");
    EXPECT_EQ(fw.state().pipe_mappings[5], 106u);
}

// Every function is refused on this handle with the code it reports, and no transfer is sent. At
// least one refusal logs "Non V1 AP handle".
TEST_F(ApRequests, OtherGenerationsAreRefused) {
    add_ap();
    uint32_t u32 = 0;
    uint64_t u64v = 0;
    struct Case {
        const char* name;
        Call call;
        int expected;
    };
    const Case cases[] = {
        {"set sync value", [](auto* h) { return wtmk_ap_set_sync_value(h, 1); }, WMTK_NOT_V1_AP_HANDLE},
        {"get subtractor", [&](auto* h) { return wmtk_ap_get_sync_value_subtractor(h, &u64v); }, WMTK_NOT_V1_AP_HANDLE},
        {"get sync value", [&](auto* h) { return wmtk_ap_get_sync_value(h, &u64v); }, WMTK_NULL_PARAMETER_ERROR},
        {"LED status3", [&](auto* h) { return wmtk_ap_get_wireless_streaming_led_status3(h, &u32, nullptr); },
         WMTK_HANDLE_VERSION_UNKNOWN},
        {"max latency", [](auto* h) { return wtmk_ap_set_max_latency_value_seconds(h, 1); },
         WMTK_UNSUPPORTED_AP_HANDLE_VERSION},
        {"min sync", [](auto* h) { return wtmk_ap_set_minimum_sync_value(h, 1); }, WMTK_UNSUPPORTED_AP_HANDLE_VERSION},
        {"packet fifo", [](auto* h) { return wtmk_ap_flush_packet_fifo(h); }, WMTK_HANDLE_VERSION_UNKNOWN},
        {"v2 packet fifo", [](auto* h) { return wtmk_v2_ap_flush_packet_fifo(h); }, WMTK_NOT_V2_AP_HANDLE},
        {"null handle", [](auto*) { return wtmk_ap_set_sync_value(nullptr, 1); }, WMTK_NULL_PARAMETER_ERROR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(ap()), c.expected) << c.name;
    EXPECT_TRUE(controls().empty());
    EXPECT_NE(log_text().find("Non V1 AP handle"), std::string::npos);
}

}  // namespace
}  // namespace wmtk::aptest
