// Connecting first- and second-generation access points, the text forms of the first-generation
// queries, and the operations that serve both generations.
#include <string>
#include <vector>

#include "emulator/device_kinds.h"
#include "emulator/firmware/v2_firmware.h"
#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using wmtk::emu::AccessPointV2Firmware;

// Adds nothing to ApTest, whose tear-down disconnects the shared handle and checks the gates of
// firmware added through add_ap.
class ApConnect : public ApTest {};

// Connect first counts what is attached. With no access point it reports WMTK_DEVICE_NOT_FOUND.
// With a first-generation docking station beside a second-generation access point it refuses with
// WMTK_CANT_MIX_HARDWARE_VERSIONS.
TEST_F(ApConnect, NothingAttachedGives27AndMixedGenerationsGive70) {
    EXPECT_EQ(wmtk_ap_connect(ap(), 0), WMTK_DEVICE_NOT_FOUND);
    add(WMTK_DOCKING_STATION_PID);
    bus().add<AccessPointV2Firmware>();
    EXPECT_EQ(wmtk_ap_connect(ap(), 0), WMTK_CANT_MIX_HARDWARE_VERSIONS);
    // The refusal comes before any device is opened, so libusb_open is never called and the handle
    // keeps its unknown tag.
    EXPECT_EQ(bus().calls("libusb_open"), 0);
    EXPECT_EQ(ap()->ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(wmtk_ap_connect(nullptr, 0), WMTK_NULL_PARAMETER_ERROR);
}

// Each case connects to one first-generation access point with a given bDeviceProtocol and
// sub-version, on a fresh bus. It then compares the control requests and bulk-out text that were
// sent.
TEST_F(ApConnect, SetUpRequestsFollowTheSubVersion) {
    struct Case {
        const char* name;
        uint8_t protocol;
        uint64_t sub;
        std::vector<std::string> controls;
        std::string text;
    };
    const std::string ver = "version\n";
    // Ten bytes, five pairs of line feed and NUL. The explicit length is needed because a plain
    // literal would end the string at the first NUL.
    const std::string flush_text = std::string("\n\0\n\0\n\0\n\0\n\0", 10);
    // Protocols 0 and 1 send the flush text before the version query, and protocol 2 does not. At
    // protocol 2 the vendor requests grow with the sub-version, from four at 8 to seven at 26.
    const Case cases[] = {
        {"protocol 0: no vendor request", 0, 30, {}, flush_text + ver},
        {"protocol 1: firmware version by request", 1, 30, {"IN 5 v0 i0"}, flush_text + ver},
        {"sub-version 8: only the host library version",
         2,
         8,
         {"IN 36 v0 i0", "OUT 37 v0 i1", "IN 5 v0 i0", "OUT 34 v0 i0 d=" + le_hex(uint64_t{1})},
         ver},
        {"sub-version 26: all four in order",
         2,
         26,
         {"IN 36 v0 i0", "OUT 37 v0 i1", "IN 5 v0 i0", "OUT 34 v0 i0 d=" + le_hex(uint64_t{1}), "OUT 33 v1 i3",
          "OUT 6 v500 i5", "OUT 37 v1 i7"},
         ver},
    };
    for (const Case& c : cases) {
        wmtk::emu::Bus local;
        auto config = AccessPointV1Firmware::defaults();
        config.device_protocol = c.protocol;
        auto& fw = local.add<AccessPointV1Firmware>(config);
        fw.state().sub_version = c.sub;
        fw.state().firmware_version = 20170101000000;
        fw.state().version_text = "20170101000000-abc";
        // ApTest's one handle is reused by every iteration, so it is initialised again to drop
        // what the previous case's connect left in it.
        ASSERT_EQ(wmtk_ap_init_handle(ap()), 0);
        ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0) << c.name;
        EXPECT_EQ(ap()->ap_handle_version, WMTK_V1_HANDLE) << c.name;
        EXPECT_EQ(ap()->ap_v1_handle.usb_protocol_version, c.protocol) << c.name;
        // The sub-version is taken from the device only at protocol 2 and above, and the numeric
        // version only at protocol 1 and above. The version text arrives at every protocol.
        EXPECT_EQ(ap()->usb_protocol_subversion, c.protocol >= 2 ? c.sub : 0u) << c.name;
        EXPECT_EQ(ap()->ap_firmware_ver, c.protocol == 0 ? 0u : 20170101000000u) << c.name;
        EXPECT_STREQ(ap()->ap_firmware_version, "20170101000000-abc") << c.name;
        std::vector<std::string> sent;
        std::string text;
        for (const auto& e : local.transcript()) {
            if (e.kind == TransferKind::BulkOut) text.append(e.data.begin(), e.data.end());
            if (e.kind != TransferKind::Control) continue;
            sent.push_back(control_line(e));
        }
        EXPECT_EQ(sent, c.controls) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        // This firmware was added to the local bus rather than through add_ap, so ApTest's
        // tear-down never checks its gates; the check is made here instead.
        EXPECT_TRUE(fw.gate_violations().empty()) << c.name;
        EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        EXPECT_EQ(local.leaks(), "") << c.name;
    }
}

// A stall does not stop the connect: the handle is still opened and tagged first generation. The
// result is the status of the last set-up request alone, so a stall on the first one is lost. At
// sub-version 5, with no set-up request, a stalled flush still gives 0.
TEST_F(ApConnect, ResultIsTheLastSetUpRequestSent) {
    struct Case {
        const char* name;
        uint64_t sub;
        uint8_t stalled_request;
        uint16_t stalled_index;
        int expected;
    };
    const Case cases[] = {
        {"last request stalls", 26, WMTK_AP_VENDOR_REQUEST_MISC, 7, WMTK_LIBUSB_ERROR_PIPE},
        {"only the first request stalls", 26, WMTK_AP_VENDOR_REQUEST_HOST_LIBRARY_VERSION, 0, 0},
        {"no set-up request, flush stalls", 5, WMTK_AP_VENDOR_REQUEST_MISC, 1, 0},
    };
    for (const Case& c : cases) {
        wmtk::emu::Bus local;
        auto& fw = local.add<AccessPointV1Firmware>();
        fw.state().sub_version = c.sub;
        fw.stall(c.stalled_request, c.stalled_index);
        ASSERT_EQ(wmtk_ap_init_handle(ap()), 0);
        EXPECT_EQ(wmtk_ap_connect(ap(), 0), c.expected) << c.name;
        EXPECT_EQ(ap()->ap_handle_version, WMTK_V1_HANDLE) << c.name;
        // Even a failed connect leaves the device handle open, so the caller still has to
        // disconnect, as the next line does.
        EXPECT_NE(ap()->ap_v1_handle.devh, nullptr) << c.name;
        EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        EXPECT_EQ(ap()->ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
        EXPECT_EQ(local.leaks(), "") << c.name;
    }
}

// Disconnect fully closes the device. After the second connect one handle is open, the sub-version
// has been read once per connect, and the firmware again holds the values the set-up requests
// wrote.
TEST_F(ApConnect, ASecondConnectAfterADisconnectOpensTheDeviceAgain) {
    auto& fw = add_ap(2, 30);
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    ASSERT_EQ(wmtk_ap_disconnect(ap()), 0);
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    EXPECT_EQ(fw.open_handles(), 1);
    int sub_version_reads = 0;
    for (const std::string& c : controls()) sub_version_reads += c == "IN 36 v0 i0" ? 1 : 0;
    EXPECT_EQ(sub_version_reads, 2);
    EXPECT_EQ(fw.state().host_library_version, 1u);
    EXPECT_EQ(fw.state().samples_per_transfer, 500u);
}

// The access point is tagged WMTK_V2_HANDLE and its sub-version stays 0. Connect clears
// last_sync64_value_rxed, which is set to 99 first to prove it. The version number is parsed from
// the firmware's DEVICE_DATA_FIRMWARE_VERSION text.
TEST_F(ApConnect, SecondGenerationAccessPointOpensThroughItsLink) {
    auto& ap2 = bus().add<AccessPointV2Firmware>();
    ap2.firmware().set("DEVICE_DATA_FIRMWARE_VERSION", "20160105000000");
    ap()->last_sync64_value_rxed = 99;
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    EXPECT_EQ(ap()->ap_handle_version, WMTK_V2_HANDLE);
    EXPECT_EQ(ap()->last_sync64_value_rxed, 0u);
    EXPECT_EQ(ap()->usb_protocol_subversion, 0u);
    uint64_t version = 0;
    ASSERT_EQ(wmtk_ap_get_version(ap(), &version), 0);
    EXPECT_EQ(version, 20160105000000u);
    int64_t sub = 0;
    EXPECT_EQ(wmtk_ap_get_protocol_subversion(ap(), &sub), WMTK_NOT_V1_AP_HANDLE);
}

// An initialised but unconnected handle carries the unknown tag, and each call answers it with its
// own code. A zero-length text buffer is refused with WMTK_INVALID_PARAM before the tag is looked
// at.
TEST_F(ApConnect, ClosedHandleDispatchesToTheUnknownTag) {
    uint64_t version = 0;
    EXPECT_EQ(wmtk_ap_get_version(ap(), &version), WMTK_HANDLE_VERSION_UNKNOWN);
    char text[16];
    EXPECT_EQ(wmtk_ap_get_version_string(ap(), text, sizeof text), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_ap_get_version_string(ap(), text, 0), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ap_set_max_samples_per_transfer(ap(), 10), WMTK_UNSUPPORTED_AP_HANDLE_VERSION);
}

// ---- text forms of first-generation queries ----------------------------------------------------

class ApText : public ApTest {};

// At protocol 0 the group is read with the getsensorgroup text command. The value 9 is refused
// with WMTK_COMMUNICATIONS_ERROR: the output keeps its 42 and the log quotes the reply. The value
// 3 is accepted.
TEST_F(ApText, SensorGroupByTextAtSubVersion0) {
    auto& fw = open_ap(0, 0);
    uint32_t group = 42;
    fw.state().sensor_group = 9;
    EXPECT_EQ(wmtk_ap_get_sensor_group(ap(), &group), WMTK_COMMUNICATIONS_ERROR);
    EXPECT_EQ(group, 42u);
    EXPECT_NE(log_text().find("sensor group out of range, 9, from string '9\nOK\n'"), std::string::npos);
    fw.state().sensor_group = 3;
    ASSERT_EQ(wmtk_ap_get_sensor_group(ap(), &group), 0);
    EXPECT_EQ(group, 3u);
    EXPECT_EQ(sent_text(), "getsensorgroup\ngetsensorgroup\n");
    EXPECT_TRUE(controls().empty());
}

// At sub-version 3 pipe mappings go by text: the command line, then the six ids in decimal, one
// per line, with 4294967295 printed unsigned. An ERROR reply to the set gives
// WMTK_INITIALIZATION_ERROR.
TEST_F(ApText, PipeMappingsByTextBelowSubVersion4) {
    auto& fw = open_ap(2, 3);
    const uint32_t ids[6] = {7, 0, 4294967295u, 12, 13, 14};
    ASSERT_EQ(wmtk_ap_set_pipe_mappings(ap(), ids), 0);
    EXPECT_EQ(sent_text(), "setpipemappings\n7\n0\n4294967295\n12\n13\n14\n");
    uint32_t back[6] = {};
    ASSERT_EQ(wmtk_ap_get_pipe_mappings(ap(), back), 0);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 6), std::vector<uint32_t>(ids, ids + 6));
    EXPECT_TRUE(controls().empty());
    fw.override_reply("setpipemappings", "ERROR busy\r\n");
    EXPECT_EQ(wmtk_ap_set_pipe_mappings(ap(), ids), WMTK_INITIALIZATION_ERROR);
    // A short answer reads its missing numbers as 0.
    fw.override_reply("getpipemappings", "5\r\n6\r\nOK\r\n\r\n\r\n\r\n\r\n");
    // The third line is "OK", which has no leading number either, so it reads as 0 like the empty
    // lines after it.
    ASSERT_EQ(wmtk_ap_get_pipe_mappings(ap(), back), 0);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 6), (std::vector<uint32_t>{5, 6, 0, 0, 0, 0}));
}

// The version string comes back without its line end, while the debug info keeps the whole reply,
// OK line included.
TEST_F(ApText, VersionTextIsCutAtItsLineEnd) {
    auto& fw = open_ap(2, 30);
    fw.state().version_text = "20161004000000-rel";
    char text[64];
    ASSERT_EQ(wmtk_ap_get_version_string(ap(), text, sizeof text), 0);
    EXPECT_STREQ(text, "20161004000000-rel");
    char debug[64];
    ASSERT_EQ(wmtk_v1_ap_get_debug_info(ap(), debug, sizeof debug), 0);
    EXPECT_STREQ(debug, "ap debug\nOK\n");
}

// Replies holding printf conversions come through as plain characters. The group parse finds no
// leading number and reads 0, and the log holds the debug reply literally, so the reply is passed
// as an argument, not as a format.
TEST_F(ApText, DeviceTextIsNeverAFormat) {
    auto& fw = open_ap(0, 0);
    fw.override_reply("getsensorgroup", "%s%n%s\r\nOK\r\n");
    uint32_t group = 1;
    EXPECT_EQ(wmtk_ap_get_sensor_group(ap(), &group), 0);  // no leading number: group 0
    EXPECT_EQ(group, 0u);
    fw.override_reply("getapdebuginfo", "%n%n%n\r\nOK\r\n");
    char debug[64];
    ASSERT_EQ(wmtk_v1_ap_get_debug_info(ap(), debug, sizeof debug), 0);
    EXPECT_NE(log_text().find("AP Debug Info: '%n%n%n\nOK\n'"), std::string::npos);
}

// ---- transfer size ----------------------------------------------------------------------------

TEST_F(ApText, MaxSamplesPerTransferChecksItsBoundAndSubVersion) {
    // The bound is checked before the sub-version: 513 gives WMTK_INVALID_PARAM even at
    // sub-version 16, while 100 gives WMTK_UNSUPPORTED_COMMAND there. The get at 16 answers 200,
    // and none of these sends a request.
    auto& fw = open_ap(2, 16);
    uint32_t samples = 0;
    ASSERT_EQ(wmtk_ap_get_max_samples_per_transfer(ap(), &samples), 0);
    EXPECT_EQ(samples, 200u);
    EXPECT_EQ(wmtk_ap_set_max_samples_per_transfer(ap(), 513), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ap_set_max_samples_per_transfer(ap(), 100), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_TRUE(controls().empty());
    // Handle and firmware are raised together, so the host takes the request path and the
    // firmware's gate check accepts it.
    ap()->usb_protocol_subversion = fw.state().sub_version = 17;
    ASSERT_EQ(wmtk_ap_set_max_samples_per_transfer(ap(), 512), 0);
    ASSERT_EQ(wmtk_ap_get_max_samples_per_transfer(ap(), &samples), 0);
    EXPECT_EQ(samples, 512u);
    // The count travels in wValue of request 6 at wIndex 5 and is read back with the IN form of
    // the same request; 512 is accepted.
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 6 v512 i5", "IN 6 v0 i5"}));
}

// ---- second generation --------------------------------------------------------------------------

class ApSecondGeneration : public ApTest {
protected:
    // Clearing the transcript after the connect lets each test see only its own traffic.
    void SetUp() override {
        ApTest::SetUp();
        if (HasFatalFailure()) return;
        ap2_ = &bus().add<AccessPointV2Firmware>();
        ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
        bus().clear_transcript();
    }
    void TearDown() override {
        ap()->monitor_v2_handle.is_streaming_flag = 0;
        ApTest::TearDown();
    }
    wmtk::emu::V2TextFirmware& firmware() { return ap2_->firmware(); }
    // Sets only the host-side flag; the device is not told, but the calls below choose their
    // streaming branch by it.
    void set_streaming() { ap()->monitor_v2_handle.is_streaming_flag = 1; }
    std::vector<std::string> control_commands() {
        std::vector<std::string> out;
        for (const auto& c : firmware().control_commands()) {
            out.push_back(std::to_string(c.request) + ":" + std::to_string(c.payload));
        }
        return out;
    }
    AccessPointV2Firmware* ap2_ = nullptr;
};

// The expected values fit 2560 counts to a second. 2560 plus the modifier -256 is 2304 counts, or
// 900000 microseconds. It is sent by text when idle and as command 68 while streaming. With
// modifier 2560 the sum 5120 gives 2000000.
TEST_F(ApSecondGeneration, MinimumSyncValueMovesByTheClockModifier) {
    ap()->sync_value_clock_modifier = -256;
    ASSERT_EQ(wtmk_ap_set_minimum_sync_value(ap(), 2560), 0);
    EXPECT_EQ(sent_text(), "min sync set\r\n900000\r\n");
    EXPECT_EQ(firmware().min_sync_value, 900000u);
    bus().clear_transcript();
    set_streaming();
    ASSERT_EQ(wtmk_ap_set_minimum_sync_value(ap(), 2560), 0);
    EXPECT_EQ(sent_text(), "");
    EXPECT_EQ(control_commands(), (std::vector<std::string>{"68:900000"}));
    // A given microsecond value is used as it stands; a positive modifier is added.
    ASSERT_EQ(wtmk_ap_set_minimum_sync_value3(ap(), 2560, 1234), 0);
    ap()->sync_value_clock_modifier = 2560;
    ASSERT_EQ(wtmk_ap_set_minimum_sync_value(ap(), 2560), 0);
    EXPECT_EQ(control_commands(), (std::vector<std::string>{"68:900000", "68:1234", "68:2000000"}));
}

// When idle the latency is written as a configuration line in milliseconds. While streaming it
// goes as command 69, with the 'l2000' text logged. The first-generation form is refused on this
// handle.
TEST_F(ApSecondGeneration, MaxLatencyByConfigurationOrByRequestWhileStreaming) {
    ASSERT_EQ(wtmk_ap_set_max_latency_value_seconds(ap(), 2), 0);
    EXPECT_EQ(sent_text(), "set WIRELESS_LATENCY_MS 2000\r\n");
    set_streaming();
    ASSERT_EQ(wtmk_ap_set_max_latency_value_seconds(ap(), 2), 0);
    EXPECT_EQ(control_commands(), (std::vector<std::string>{"69:2000"}));
    EXPECT_NE(log_text().find("Sending set max latency command of 'l2000\r'"), std::string::npos);
    EXPECT_EQ(wtmk_ap_set_max_latency_value(ap(), 2000), WMTK_NOT_V1_AP_HANDLE);
}

// A non-zero output goes as command 64 with payload 1 and zero as command 65 with payload 0. After
// that the firmware's digital output reads "0".
TEST_F(ApSecondGeneration, SyncBoxOutputWhileStreaming) {
    set_streaming();
    ASSERT_EQ(wmtk_v2_ap_set_sync_box_output_while_streaming(ap(), 5), 0);
    ASSERT_EQ(wmtk_v2_ap_set_sync_box_output_while_streaming(ap(), 0), 0);
    EXPECT_EQ(control_commands(), (std::vector<std::string>{"64:1", "65:0"}));
    EXPECT_EQ(firmware().get("DEVICE_DATA_DIGITAL_OUTPUT"), "0");
}

// On a second-generation handle these return without any bus traffic. The LED outputs keep their
// values and 9999 samples is accepted. The sample count reads 0, and the minimum sync value is
// unsupported.
TEST_F(ApSecondGeneration, QueriesWithoutAFirstGenerationBranch) {
    uint64_t sync = 5;
    EXPECT_EQ(wmtk_ap_get_sync_value(ap(), &sync), WMTK_NULL_PARAMETER_ERROR);
    uint32_t status = 7, flags = 8;
    EXPECT_EQ(wmtk_ap_get_wireless_streaming_led_status3(ap(), &status, &flags), 0);
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(flags, 8u);
    EXPECT_EQ(wtmk_ap_flush_packet_fifo(ap()), 0);
    EXPECT_EQ(wmtk_ap_set_max_samples_per_transfer(ap(), 9999), 0);
    uint32_t samples = 5;
    EXPECT_EQ(wmtk_ap_get_max_samples_per_transfer(ap(), &samples), 0);
    EXPECT_EQ(samples, 0u);
    uint64_t minimum = 0;
    EXPECT_EQ(wtmk_ap_get_minimum_sync_value(ap(), &minimum), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_TRUE(bus().transcript().empty());
}

}  // namespace
}  // namespace wmtk::aptest
