// First-generation radio set-up, access point identity, pins, memory and firmware version checks.
#include <string>
#include <vector>

#include "emulator/firmware/v2_firmware.h"
#include "support/log_capture.h"
#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using wmtk::emu::AccessPointV2Firmware;

class ApRadio : public ApTest {};

// Each row calls the internal initialiser with its own paired flag. A rejected row must send no
// control transfer and must log its message. An accepted row must reach the emulated firmware. For
// example, 96 is refused because it is above 95 even though it differs from 10. The pair 40,40 is
// refused when unpaired but accepted when paired.
TEST_F(ApRadio, ChannelsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        uint8_t ch1, ch2;
        bool paired;
        int expected;
        const char* message;
    };
    const Case cases[] = {
        {95, 94, false, 0, nullptr},
        {96, 10, false, WMTK_INVALID_PARAM, "Wireless channels cannot be > 95"},
        {40, 40, false, WMTK_INVALID_PARAM, "Wireless channel 1 cannot be the same as wireless channel 2"},
        {40, 40, true, 0, nullptr},
    };
    // The firmware reference is shared by all rows, so each accepted row overwrites the channels
    // that the previous one stored.
    auto& fw = open_ap(2, 23);
    for (const Case& c : cases) {
        // Clearing the transcript for each row keeps controls() limited to this row's transfers.
        // Without it, an earlier accepted row would make the empty check fail.
        bus().clear_transcript();
        EXPECT_EQ(wmtk_init_access_point_wireless_internal(ap(), c.ch1, c.ch2, 0xA1, 0xB2, 3, 2, c.paired), c.expected);
        if (c.expected != 0) {
            EXPECT_TRUE(controls().empty());
            EXPECT_NE(log_text().find(c.message), std::string::npos);
        } else {
            EXPECT_EQ(fw.state().channels, (std::array<uint32_t, 2>{c.ch1, c.ch2}));
            // Paired rows expect apply mode 2 and unpaired rows expect 0.
            EXPECT_EQ(fw.state().apply_mode, c.paired ? 2u : 0u);
        }
    }
    // The public wrapper takes no paired flag, and it rejects a null handle with its own code.
    EXPECT_EQ(wmtk_init_access_point_wireless(nullptr, 1, 2, 0, 0, 1, 1), WMTK_NULL_PARAMETER_ERROR);
}

// The whole set-up runs on a fresh bus for sub-versions 22 and 23. The sequence is compared by
// direction, request and index only, so values and payloads are checked through the firmware state
// further down.
TEST_F(ApRadio, SetUpSequenceAndTheStatusQuestion) {
    for (uint64_t sub : {22u, 23u}) {
        wmtk::emu::Bus local;
        auto& fw = local.add<AccessPointV1Firmware>();
        fw.state().sub_version = sub;
        fw.state().config_update_done = 0;  // never waited for
        // The handle is connected by hand here instead of through open_ap, so that each pass can
        // bind it to its local bus.
        ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 0, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false), 0);
        ap()->ap_handle_version = WMTK_V1_HANDLE;
        ap()->usb_protocol_subversion = sub;
        local.clear_transcript();
        const uint64_t start = now_ms();
        ASSERT_EQ(wmtk_init_access_point_wireless(ap(), 95, 94, 0xA1A2A3A4, 0xB1B2B3B4, 3, 2), 0) << sub;
        std::vector<std::string> sent;
        for (const auto& e : local.transcript()) {
            char head[48];
            std::snprintf(head, sizeof head, "%s %u i%u", e.setup.device_to_host() ? "IN" : "OUT", e.setup.request,
                          e.setup.index);
            sent.push_back(head);
        }
        // Both sub-versions send the same five transfers. Only 23 adds a trailing IN 28 status
        // read, and 22 must instead take at least 30 ms.
        std::vector<std::string> expected = {"OUT 18 i0", "OUT 16 i0", "OUT 20 i0", "IN 20 i0", "OUT 28 i0"};
        if (sub == 23) expected.push_back("IN 28 i0");
        EXPECT_EQ(sent, expected) << sub;
        if (sub == 22) {
            EXPECT_GE(now_ms() - start, 30u);
        }
        EXPECT_EQ(fw.state().blocks, (std::array<uint32_t, 2>{0xA1A2A3A4, 0xB1B2B3B4}));
        EXPECT_EQ(fw.state().pipe_counts, (std::array<uint32_t, 2>{3, 2}));
        EXPECT_EQ(fw.state().applies, 1);
        // The firmware must record no gate violation for either sub-version.
        EXPECT_TRUE(fw.gate_violations().empty());
        // Disconnecting on each pass frees the handle, so the next iteration can connect it to a
        // new local bus.
        wmtk_ap_disconnect(ap());
    }
}

// Below sub-version 16 the call is refused, sends nothing and logs a message. At 16 it writes the
// level to index 2 and then to index 3. If the index 2 transfer stalls, the pipe error is returned
// and index 3 is never reached.
TEST_F(ApRadio, RfPowerNeedsSubVersion16AndStopsAtTheFirstFailure) {
    auto& fw = open_ap(2, 15);
    EXPECT_EQ(wmtk_ap_set_radio_rf_power(ap(), 7), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_TRUE(controls().empty());
    EXPECT_NE(log_text().find("Setting the RF power level on AP firmware versions prior to sub-version 16 is not "
                              "supported."),
              std::string::npos);
    // The host's cached sub-version and the firmware's copy are raised together, so that the
    // library gate and the emulator agree.
    ap()->usb_protocol_subversion = fw.state().sub_version = 16;
    ASSERT_EQ(wmtk_ap_set_radio_rf_power(ap(), 7), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 16 v7 i2", "OUT 16 v7 i3"}));
    bus().clear_transcript();
    fw.stall(WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, 2);
    EXPECT_EQ(wmtk_ap_set_radio_rf_power(ap(), 9), WMTK_LIBUSB_ERROR_PIPE);
    // No transfer may carry i3, which shows that the write loop stops at the first failure.
    for (const std::string& c : controls()) EXPECT_EQ(c.find("i3"), std::string::npos) << c;
}

// The gate is at sub-version 13: at 12 the call is refused with a message and no traffic. At 13 it
// sends one OUT 28 with value 0 and index 1. An unknown handle version gets its own refusal code.
TEST_F(ApRadio, DisablingWireless) {
    auto& fw = open_ap(2, 12);
    EXPECT_EQ(wmtk_ap_disable_wireless_config(ap()), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_TRUE(controls().empty());
    EXPECT_NE(log_text().find("Disabling wireless is not supported on AP firmware version prior to usb subprotocol "
                              "version 13"),
              std::string::npos);
    ap()->usb_protocol_subversion = fw.state().sub_version = 13;
    ASSERT_EQ(wmtk_ap_disable_wireless_config(ap()), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 28 v0 i1"}));
    EXPECT_TRUE(fw.state().wireless_disabled);
    ap()->ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_ap_disable_wireless_config(ap()), WMTK_UNSUPPORTED_AP_HANDLE_VERSION);
    // The handle version is put back to what open_ap set.
    ap()->ap_handle_version = WMTK_V1_HANDLE;
}

// On the second generation the same call becomes one text command ending in CRLF. The firmware
// setting ends at 0.
TEST_F(ApRadio, DisablingWirelessOnASecondGenerationAccessPoint) {
    auto& ap2 = bus().add<AccessPointV2Firmware>();
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    // A nonzero starting value is set first so that the change to 0 can be seen.
    ap2.firmware().set("WIRELESS_PROTOCOL", "3");
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ap_disable_wireless_config(ap()), 0);
    EXPECT_EQ(sent_text(), "set WIRELESS_PROTOCOL 0\r\n");
    EXPECT_EQ(ap2.firmware().get("WIRELESS_PROTOCOL"), "0");
}

// ---- identity --------------------------------------------------------------------------------

class ApIdentity : public ApTest {};

// A write makes eight transfers in this order: the id, the case id in two 8-byte chunks (value 0
// and 1 at index 1), the three values at indexes 2 to 4, a commit, and a read of the result. The
// whole call takes at least one second.
TEST_F(ApIdentity, InformationBlockWriteIsEightTransfers) {
    auto& fw = open_ap(2, 6);
    const uint64_t start = now_ms();
    ASSERT_EQ(wmtk_ap_set_ap_info(ap(), 4711, "CASE5", 10, 20, 30), 0);
    EXPECT_EQ(controls(),
              (std::vector<std::string>{"OUT 6 v0 i0 d=" + le_hex(4711u, 0u), "OUT 6 v0 i1 d=4341534535000000",
                                        "OUT 6 v1 i1 d=0000000000000000", "OUT 6 v10 i2 d=" + le_hex(0u, 0u),
                                        "OUT 6 v20 i3 d=" + le_hex(0u, 0u), "OUT 6 v30 i4 d=" + le_hex(0u, 0u),
                                        "OUT 6 v0 i65535", "IN 6 v0 i65535"}));
    EXPECT_GE(now_ms() - start, 1000u);
    EXPECT_EQ(fw.state().id, 4711u);
    EXPECT_EQ(fw.state().commits, 1);
    // A nonzero commit result makes the call fail with a communications error and log the code.
    // The case id is still stored, cut to its first 16 characters.
    fw.state().commit_result = 3;
    EXPECT_EQ(wmtk_ap_set_ap_info(ap(), 1, "A long case id that goes on", 0, 0, 0), WMTK_COMMUNICATIONS_ERROR);
    EXPECT_EQ(std::string(fw.state().case_id.begin(), fw.state().case_id.end()), "A long case id t");
    EXPECT_NE(log_text().find("Failed to set AP device information, code = 3"), std::string::npos);
    // Sub-version 5 is refused where 6 worked, which places this gate at 6.
    ap()->usb_protocol_subversion = 5;
    EXPECT_EQ(wmtk_ap_set_ap_info(ap(), 1, "X", 0, 0, 0), WMTK_UNSUPPORTED_COMMAND);
}

// Reading needs a buffer of at least 17 bytes, so 16 is refused. At sub-version 5 the 16 stored
// characters come back. Below 5 the call still succeeds, but it returns an empty string and sends
// nothing.
TEST_F(ApIdentity, CaseIdNeeds17BytesAndSubVersion5) {
    auto& fw = open_ap(2, 5);
    const std::string id = "0123456789ABCDEF";
    std::copy(id.begin(), id.end(), fw.state().case_id.begin());
    char text[17];
    EXPECT_EQ(wmtk_ap_get_case_id(ap(), text, 16), WMTK_INVALID_PARAM);
    ASSERT_EQ(wmtk_ap_get_case_id(ap(), text, sizeof text), 0);
    EXPECT_EQ(std::string(text), id);
    ap()->usb_protocol_subversion = 4;
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ap_get_case_id(ap(), text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "");
    EXPECT_TRUE(controls().empty());
}

TEST_F(ApIdentity, IdByRequestOrByTextAndBoardVersionByText) {
    // Protocol 0 uses text commands: "id" and "boardversion", each ending in a newline. The board
    // reply keeps its own trailing newline.
    auto& fw = open_ap(0, 0);
    fw.state().id = 321;
    uint32_t id = 0;
    ASSERT_EQ(wmtk_ap_get_id(ap(), &id), 0);
    EXPECT_EQ(id, 321u);
    char board[32];
    ASSERT_EQ(wmtk_ap_get_board_version_string(ap(), board, sizeof board), 0);
    EXPECT_STREQ(board, "3\n");
    EXPECT_EQ(sent_text(), "id\nboardversion\n");
    // Once the protocol version is 2, the id is read with a single vendor request.
    ap()->ap_v1_handle.usb_protocol_version = 2;
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ap_get_id(ap(), &id), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"IN 6 v0 i0"}));
}

// Protocol 0 rows parse the version text, and protocol 2 rows read the numeric firmware and
// minimum-host fields. 20161004000000 passes and 20161003999999 fails, so the minimum lies between
// them. A minimum host of ...441 passes and ...442 fails, so the library's own version lies
// between those. A leading letter gives a communications error, while a dotted date gives the
// unsupported-version code.
TEST_F(ApIdentity, FirstGenerationVersionCheck) {
    struct Case {
        uint8_t protocol;
        const char* text;
        uint64_t firmware;
        uint64_t min_host;
        uint64_t override_version;
        int expected;
    };
    const Case cases[] = {
        {0, "20161004000000-abc", 0, 0, 0, 0},
        {0, "2016.10.04", 0, 0, 0, WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION},
        {0, "v20161004000000", 0, 0, 0, WMTK_COMMUNICATIONS_ERROR},
        {0, "20161004000000", 0, 0, 20170101000000, WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION},
        {2, "", 20161004000000, 20120510153441, 0, 0},
        {2, "", 20161003999999, 0, 0, WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION},
        {2, "", 20170101000000, 20120510153442, 0, WMTK_AP_UNSUPPORTED_HOST_LIBRARY_VERSION},
    };
    for (const Case& c : cases) {
        wmtk::emu::Bus local;
        auto config = AccessPointV1Firmware::defaults();
        config.device_protocol = c.protocol;
        auto& fw = local.add<AccessPointV1Firmware>(config);
        fw.state().version_text = c.text;
        fw.state().firmware_version = c.firmware;
        fw.state().min_host_version = c.min_host;
        ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 0, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false), 0);
        ap()->ap_handle_version = WMTK_V1_HANDLE;
        ap()->ap_v1_handle.usb_protocol_version = c.protocol;
        // The sub-version is read from the firmware only for protocol 2 and above. Older rows use
        // 0.
        ap()->usb_protocol_subversion = c.protocol >= 2 ? fw.state().sub_version : 0;
        wmtk_ap_override_minimum_supported_version(c.override_version);
        EXPECT_EQ(wmtk_ap_verify_supported_version(ap()), c.expected) << c.text << " " << c.firmware;
        // The override takes no handle, so it is cleared after each row. This keeps one row's
        // minimum from reaching the rows and tests that follow.
        wmtk_ap_override_minimum_supported_version(0);
        EXPECT_TRUE(fw.gate_violations().empty());
        wmtk_ap_disconnect(ap());
    }
}

// On the second generation the version comes from a firmware setting. 20160105000000 passes and
// one less fails, even with the override set. The case id is likewise read from a setting.
TEST_F(ApIdentity, SecondGenerationVersionCheck) {
    auto& ap2 = bus().add<AccessPointV2Firmware>();
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    ap2.firmware().set("DEVICE_DATA_FIRMWARE_VERSION", "20160105000000");
    EXPECT_EQ(wmtk_ap_verify_supported_version(ap()), 0);
    ap2.firmware().set("DEVICE_DATA_FIRMWARE_VERSION", "20160104999999");
    wmtk_ap_override_minimum_supported_version(1);  // applies to the first generation only
    EXPECT_EQ(wmtk_ap_verify_supported_version(ap()), WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION);
    wmtk_ap_override_minimum_supported_version(0);
    ap2.firmware().set("DEVICE_DATA_CASE_ID", "Case 12");
    char case_id[32];
    ASSERT_EQ(wmtk_ap_get_case_id(ap(), case_id, sizeof case_id), 0);
    EXPECT_STREQ(case_id, "Case 12");
}

// ---- pins and memory ---------------------------------------------------------------------------

TEST_F(ApIdentity, FirstGenerationPinsFollowTheirGates) {
    // At sub-version 24, digital pins 0 and 1 can be set and their level passes through unchanged,
    // such as 300. Pin 2 is refused with exactly one log line. Analog reads need 25.
    auto& fw = open_ap(2, 24);
    ASSERT_EQ(wmtk_ap_set_io_value(ap(), 0, 1), 0);
    ASSERT_EQ(wmtk_ap_set_io_value(ap(), 1, 300), 0);
    {
        wmtk_test::LogCapture log;
        EXPECT_EQ(wmtk_ap_set_io_value(ap(), 2, 1), WMTK_INVALID_PARAM);
        // The device family's text, whole, as the source writes it.
        EXPECT_EQ(log.count("Invalid gpio pin specification for AP gpio, pin = 2\n"), 1);
    }
    uint32_t value = 99;
    EXPECT_EQ(wmtk_ap_get_io_value(ap(), WMTK_AP_ANALOG_IN_0, &value), WMTK_UNSUPPORTED_COMMAND);
    // pins[2] holds analog input 0 on the firmware. The read below returns it through index 3000.
    fw.state().pins[2] = 812;
    ap()->usb_protocol_subversion = fw.state().sub_version = 25;
    ASSERT_EQ(wmtk_ap_get_io_value(ap(), WMTK_AP_ANALOG_IN_0, &value), 0);
    EXPECT_EQ(value, 812u);
    // Pin 0 maps to index 1000, pin 1 to 2000 and the analog read to 3000. The level travels in
    // the value field.
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 8 v1 i1000", "OUT 8 v300 i2000", "IN 8 v0 i3000"}));
    ap()->usb_protocol_subversion = fw.state().sub_version = 23;
    // At 23 the set is refused while at 24 it worked, so the pin-setting gate is 24.
    EXPECT_EQ(wmtk_ap_set_io_value(ap(), 1, 1), WMTK_UNSUPPORTED_COMMAND);
}

// Pin 0 writes DEVICE_DATA_DIGITAL_OUTPUT and analog input 0 reads DEVICE_DATA_DIGITAL_INPUT as
// text. While the streaming flag is set, the get returns the async-mode code, and both calls go
// out as control commands with no text at all.
TEST_F(ApIdentity, SecondGenerationPins) {
    auto& ap2 = bus().add<AccessPointV2Firmware>();
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ap_set_io_value(ap(), 0, 1), 0);
    EXPECT_EQ(sent_text(), "set DEVICE_DATA_DIGITAL_OUTPUT 1\r\n");
    ap2.firmware().set("DEVICE_DATA_DIGITAL_INPUT", "1");
    uint32_t value = 0;
    ASSERT_EQ(wmtk_ap_get_io_value(ap(), WMTK_AP_ANALOG_IN_0, &value), 0);
    EXPECT_EQ(value, 1u);
    bus().clear_transcript();
    ap()->monitor_v2_handle.is_streaming_flag = 1;
    EXPECT_EQ(wmtk_ap_get_io_value(ap(), WMTK_AP_ANALOG_IN_0, &value), WMTK_ASYNC_MODE_RESPONSE);
    ASSERT_EQ(wmtk_ap_set_io_value(ap(), 0, 1), 0);
    EXPECT_EQ(wmtk_ap_get_io_value(ap(), static_cast<wmtk_ap_gpio_pin_t>(3), &value), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ap_set_io_value(ap(), 2, 1), WMTK_INVALID_PARAM);
    std::vector<std::string> taken;
    for (const auto& c : ap2.firmware().control_commands())
        taken.push_back(std::to_string(c.request) + ":" + std::to_string(c.payload));
    // Only the streaming get (67, payload 0) and the set (64, payload 1) appear. The invalid pin 3
    // and pin 2 calls issue no command.
    EXPECT_EQ(taken, (std::vector<std::string>{"67:0", "64:1"}));
    EXPECT_EQ(sent_text(), "");
    // The streaming flag is cleared so the handle is not left in streaming mode.
    ap()->monitor_v2_handle.is_streaming_flag = 0;
}

TEST_F(ApIdentity, PeekPokeAndMemoryCheck) {
    // A poke sends two OUT 37 transfers, the address at index 2 and then the value at index 3.
    // Each of the three memory-check getters returns its own field. Sub-version 11 refuses the
    // poke.
    auto& fw = open_ap(2, 29);
    ASSERT_EQ(wmtk_ap_poke(ap(), 0x2000, 0xCAFE), 0);
    uint32_t value = 0;
    ASSERT_EQ(wmtk_ap_peek(ap(), 0x2000, &value), 0);
    EXPECT_EQ(value, 0xCAFEu);
    fw.state().mem_check = {4, 1, 0xDEAD};
    uint32_t index = 0, flag = 0, bad = 0;
    ASSERT_EQ(wmtk_ap_mem_check_index(ap(), &index), 0);
    ASSERT_EQ(wmtk_ap_mem_check_flag(ap(), &flag), 0);
    ASSERT_EQ(wmtk_ap_mem_check_bad_address(ap(), &bad), 0);
    EXPECT_EQ((std::vector<uint32_t>{index, flag, bad}), (std::vector<uint32_t>{4, 1, 0xDEAD}));
    EXPECT_EQ(controls()[0], "OUT 37 v0 i2 d=" + le_hex(0x2000u, 0u));
    EXPECT_EQ(controls()[1], "OUT 37 v0 i3 d=" + le_hex(0xCAFEu, 0u));
    ap()->usb_protocol_subversion = 11;
    EXPECT_EQ(wmtk_ap_poke(ap(), 1, 2), WMTK_UNSUPPORTED_COMMAND);
}

}  // namespace
}  // namespace wmtk::aptest
