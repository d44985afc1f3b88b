// Access point maintenance: pulses, resets, mode, calibration blocks and the configuration blob.
#include <memory>
#include <string>
#include <vector>

#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

// Adds nothing to ApTest. Most tests open the access point with open_ap, so no connect traffic
// shows in the transcript.
class ApMaintenance : public ApTest {};

// A detectable version 6 block whose bytes all carry something.
wmtk_calibration_data_t v6_block() {
    wmtk_calibration_data_t block;
    std::memset(&block, 0, sizeof block);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&block);
    // Fills each 8-byte word from offset 8 up to cal_version. i % 97 + 1 is never 0, so every word
    // is a non-zero multiple of 1e-3 of the scale; for i = 8 it is nine thousandths of it.
    for (size_t i = 8; i + 8 <= offsetof(wmtk_calibration_data_t, cal_version); i += 8) {
        const int64_t q50 = static_cast<int64_t>((static_cast<double>(i % 97) + 1.0) * 1e-3 * 1125899906842624.0);
        std::memcpy(bytes + i, &q50, sizeof q50);
    }
    // The version word goes into the first 8 bytes, which the loop skips. Everything from
    // cal_version on stays zero from the memset.
    const int64_t version = 0x4000000000000006LL;
    std::memcpy(bytes, &version, sizeof version);
    return block;
}

// The compensation record that the conversion makes of a block.
wmtk_sensor_compensation_t converted(wmtk_calibration_data_t block) {
    // The block is taken by value, so whatever the version step does to it stays in this copy. The
    // result is the record a read of that block is compared with.
    wmtk_sensor_compensation_t comp;
    wmtk_initialize_calibration_data(&comp);
    EXPECT_EQ(wmtk_sensor_set_calibration_version(&block), 0);
    EXPECT_EQ(wmtk_copy_calibration_response(&comp, &block), 0);
    return comp;
}

// Compares byte for byte, padding included.
bool same(const wmtk_sensor_compensation_t& a, const wmtk_sensor_compensation_t& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Two access points share one emulated sync cable. The first, at protocol 2, emits pulses by
// control request; the second, at protocol 0, counts them and is driven by text.
TEST_F(ApMaintenance, PulsesFromOneAccessPointReachTheOthersCounter) {
    auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
    auto& sender = add_ap(2, 30);
    auto& receiver = add_ap(0, 0);
    sender.connect_sync_cable(cable);
    receiver.connect_sync_cable(cable);
    open(2, 30);
    ASSERT_EQ(wtmk_ap_start_n_pwm_outputs(ap(), 74565), 0);
    // 74565 is 65536 + 9029, so the count travels split into 16-bit halves: 1 in wValue and 9029
    // in wIndex.
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 10 v1 i9029"}));
    ASSERT_EQ(wmtk_ap_disconnect(ap()), 0);

    // The receiver speaks text only (bDeviceProtocol 0).
    ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 1, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false), 0);
    ap()->ap_handle_version = WMTK_V1_HANDLE;
    ap()->ap_v1_handle.usb_protocol_version = 0;
    ap()->usb_protocol_subversion = 0;
    bus().clear_transcript();
    uint64_t count = 0;
    ASSERT_EQ(wtmk_ap_get_sync_pulse_counter(ap(), &count), 0);
    EXPECT_EQ(count, 74565u);
    ASSERT_EQ(wmtk_ap_reset_sync_pulse_counter(ap()), 0);
    // After the reset, three pulses sent by text leave the receiver at 3 and add 3 to the 74565
    // the sender had already counted.
    ASSERT_EQ(wtmk_ap_start_n_pwm_outputs(ap(), 3), 0);
    EXPECT_EQ(sent_text(), "get sync pulse counter\nreset sync pulse counter\nstart n pwm outputs\n3\n");
    // Every input on the cable counts, the emitter's own included.
    EXPECT_EQ(receiver.state().pulse_counter, 3u);
    EXPECT_EQ(sender.state().pulse_counter, 74568u);
}

// At protocol 2 the mode comes by request: 2 means firmware, 1 bootloader, and 7 gives a logged
// initialization error. At protocol 1 it is read with the mode text command, where an unknown word
// such as flashing is also an error.
TEST_F(ApMaintenance, ModeByRequestOrByText) {
    auto& fw = open_ap(2, 30);
    const std::pair<uint32_t, int> by_request[] = {
        {2, WMTK_FIRMWARE}, {1, WMTK_BOOTLOADER}, {7, WMTK_INITIALIZATION_ERROR}};
    for (const auto& [mode, expected] : by_request) {
        fw.state().mode = mode;
        EXPECT_EQ(wmtk_ap_get_mode(ap()), expected) << mode;
    }
    EXPECT_NE(log_text().find("Unable to determine ap mode, 7"), std::string::npos);
    ap()->ap_v1_handle.usb_protocol_version = 1;
    fw.mutable_config().device_protocol = 1;
    bus().clear_transcript();
    fw.state().mode = 1;
    EXPECT_EQ(wmtk_ap_get_mode(ap()), WMTK_BOOTLOADER);
    fw.override_reply("mode", "flashing\r\nOK\r\n");
    EXPECT_EQ(wmtk_ap_get_mode(ap()), WMTK_INITIALIZATION_ERROR);
    EXPECT_EQ(sent_text(), "mode\nmode\n");
    EXPECT_TRUE(controls().empty());
}

// The reset request is sent and the handle is closed and untagged. At least 6000 ms pass on the
// virtual clock before the call returns. The firmware records reset kind 1 and comes back in its
// bootloader.
TEST_F(ApMaintenance, ResetDisconnectsAndWaitsSixVirtualSeconds) {
    auto& fw = add_ap(2, 30);
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    bus().clear_transcript();
    const uint64_t start = now_ms();
    ASSERT_EQ(wmtk_ap_reset_into_bootloader(ap()), 0);
    EXPECT_GE(now_ms() - start, 6000u);
    EXPECT_EQ(controls(), (std::vector<std::string>{"OUT 35 v1 i0"}));
    EXPECT_EQ(ap()->ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(ap()->ap_v1_handle.devh, nullptr);
    EXPECT_EQ(fw.state().resets, (std::vector<uint32_t>{1}));
    // The device came back: it can be connected again.
    ASSERT_EQ(wmtk_ap_connect(ap(), 0), 0);
    EXPECT_EQ(wmtk_ap_get_mode(ap()), WMTK_BOOTLOADER);
    EXPECT_EQ(wmtk_ap_reset_into_firmware(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// At protocol 0 the reset goes as the resetintoacm line and the firmware records kind 3. The reset
// also untags the handle, after which each reset call answers with its own code.
TEST_F(ApMaintenance, ResetByTextAtProtocol0AndTagDispatch) {
    auto& fw = open_ap(0, 0);
    ASSERT_EQ(wmtk_ap_reset_into_acm(ap()), 0);
    EXPECT_EQ(sent_text(), "resetintoacm\n");
    EXPECT_EQ(fw.state().resets, (std::vector<uint32_t>{3}));
    EXPECT_EQ(wmtk_ap_reset_into_bootloader(ap()), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_ap_reset_into_acm(ap()), WMTK_NOT_V1_AP_HANDLE);
}

// The subtractor lands in ap_configuration and the group in sensor_group. A stalled group request
// gives WMTK_LIBUSB_ERROR_PIPE and sets sensor_group back to 0 from the 5 it held.
TEST_F(ApMaintenance, SubtractorAndSensorGroupIntoTheHandle) {
    auto& fw = open_ap(2, 30);
    fw.state().subtractor = 0x0000000123456789ull;
    fw.state().sensor_group = 5;
    ASSERT_EQ(wmtk_ap_get_access_point_sync_value_subtractor(ap()), 0);
    EXPECT_EQ(ap()->ap_configuration.sync_value_subtractor, 0x0000000123456789ull);
    ASSERT_EQ(wmtk_ap_populate_sensor_group(ap()), 0);
    EXPECT_EQ(ap()->sensor_group, 5);
    fw.stall(WMTK_AP_VENDOR_REQUEST_SENSOR_GROUP, 0);
    EXPECT_EQ(wmtk_ap_populate_sensor_group(ap()), WMTK_LIBUSB_ERROR_PIPE);
    EXPECT_EQ(ap()->sensor_group, 0);
}

// Below sub-version 27 both calls give WMTK_UNSUPPORTED_COMMAND without sending anything, and the
// required sub-version is logged. Handle and firmware are then raised to 27 together so the gate
// check passes.
TEST_F(ApMaintenance, PairedCountersAndFirmwareCandidateNeedTheirSubVersions) {
    auto& fw = open_ap(2, 14);
    uint32_t tx = 0, rx = 0, ok = 0;
    EXPECT_EQ(wmtk_ap_get_paired_wireless_test_counters(ap(), &tx, &rx), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_EQ(wmtk_ap_check_new_firmware_version(ap(), 20200101000000), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_NE(log_text().find("prior to subversion 27, current subversion is 14."), std::string::npos);
    EXPECT_TRUE(controls().empty());
    ap()->usb_protocol_subversion = fw.state().sub_version = 27;
    fw.state().paired_counters = {100, 98};
    fw.state().candidate_ok = 1;
    ASSERT_EQ(wmtk_ap_get_paired_wireless_test_counters(ap(), &tx, &rx), 0);
    ASSERT_EQ(wmtk_ap_check_new_firmware_version(ap(), 20200101000000), 0);
    ASSERT_EQ(wmtk_ap_get_new_firmware_version_ok_flag(ap(), &ok), 0);
    EXPECT_EQ((std::vector<uint32_t>{tx, rx, ok}), (std::vector<uint32_t>{100, 98, 1}));
    EXPECT_EQ(fw.state().candidate_firmware, 20200101000000u);
}

// ---- calibration blocks -------------------------------------------------------------------------

TEST_F(ApMaintenance, CalibrationBlockRoundTrip) {
    // Slot 4 gets the command, the slot number, 2904 hex digits (two per byte for 1452 bytes) and
    // a line feed. The first 16 digits are the version word's bytes in memory order, low byte
    // first.
    auto& fw = open_ap(2, 30);
    const wmtk_calibration_data_t block = v6_block();
    ASSERT_EQ(wmtk_ap_set_calibration_data(ap(), reinterpret_cast<const uint8_t*>(&block), 4), 0);
    const std::string text = sent_text();
    ASSERT_EQ(text.size(), std::string("set calibration data\n4\n").size() + 2904 + 1);
    EXPECT_EQ(text.substr(0, 23 + 16), "set calibration data\n4\n0600000000000040");
    EXPECT_EQ(std::memcmp(fw.state().calibration[4].data(), &block, sizeof block), 0);
    wmtk_sensor_compensation_t comp;
    ASSERT_EQ(wmtk_ap_get_calibration(ap(), &comp, 4), 0);
    EXPECT_TRUE(same(comp, converted(block)));
}

// Slots 6 and -1 are refused before anything is sent, while 0 is accepted. Each byte goes as two
// upper-case digits: 0x0A as 0A and 0 as 00.
TEST_F(ApMaintenance, CalibrationWriteChecksTheSlotAndSendsTwoDigitsPerByte) {
    open_ap(2, 30);
    wmtk_calibration_data_t block;
    std::memset(&block, 0, sizeof block);
    reinterpret_cast<uint8_t*>(&block)[0] = 0x0A;
    EXPECT_EQ(wmtk_ap_set_calibration_data(ap(), reinterpret_cast<const uint8_t*>(&block), 6), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ap_set_calibration_data(ap(), reinterpret_cast<const uint8_t*>(&block), -1), WMTK_INVALID_PARAM);
    EXPECT_TRUE(bus().transcript().empty());
    ASSERT_EQ(wmtk_ap_set_calibration_data(ap(), reinterpret_cast<const uint8_t*>(&block), 0), 0);
    EXPECT_EQ(sent_text().substr(0, 27), "set calibration data\n0\n0A00");
}

// Slot 2 holds the full block, but the firmware answers with only 1000 or 1001 digits. Both give
// 500 bytes, the odd last digit dropped, so the result matches a block zeroed from byte 500 on.
TEST_F(ApMaintenance, ShortCalibrationRepliesFillTheBlockPartly) {
    auto& fw = open_ap(2, 30);
    const wmtk_calibration_data_t block = v6_block();
    std::memcpy(fw.state().calibration[2].data(), &block, sizeof block);
    wmtk_calibration_data_t first500 = block;
    std::memset(reinterpret_cast<uint8_t*>(&first500) + 500, 0, sizeof block - 500);
    for (int digits : {1000, 1001}) {  // 1001: the line feed falls at an odd position
        fw.state().calibration_reply_digits = digits;
        wmtk_sensor_compensation_t comp;
        ASSERT_EQ(wmtk_ap_get_calibration(ap(), &comp, 2), 0) << digits;
        EXPECT_TRUE(same(comp, converted(first500))) << digits;
    }
    const std::string log = log_text();
    const size_t warning = log.find("Calibration reply from AP held only 500 of 1452 bytes");
    ASSERT_NE(warning, std::string::npos);
    // Searches back from the warning to the start of its line, or to the start of the log, so WRN
    // must be on the warning's own line.
    const size_t line_start = log.rfind('\n', warning);
    const size_t from = line_start == std::string::npos ? 0 : line_start;
    EXPECT_NE(log.substr(from, warning - from).find("WRN"), std::string::npos);
}

// A block the conversion cannot take gives the conversion's status, with the version fields it set.
TEST_F(ApMaintenance, UnconvertibleCalibrationBlocksGiveTheConversionStatus) {
    // Slot 1 is refilled in each case. Erased and empty blocks carry no version, so both fields
    // stay 0. Version 7 is recognised but unsupported and version 9 unknown, and each leaves its
    // number in both fields.
    auto& fw = open_ap(2, 30);
    struct Case {
        const char* what;
        uint8_t fill;     // every byte of the block
        int64_t version;  // the version word at the start, when not 0
        int status;
        uint32_t version_fields;
    };
    const Case cases[] = {
        {"erased", 0xFF, 0, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 0},
        {"empty", 0x00, 0, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 0},
        {"version 7", 0x00, 0x4000000000000007LL, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION, 7},
        {"version 9", 0x00, 0x4000000000000009LL, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 9},
    };
    for (const Case& c : cases) {
        auto& slot = fw.state().calibration[1];
        slot.fill(c.fill);
        if (c.version != 0) std::memcpy(slot.data(), &c.version, sizeof c.version);
        wmtk_sensor_compensation_t comp;
        EXPECT_EQ(wmtk_ap_get_calibration(ap(), &comp, 1), c.status) << c.what;
        EXPECT_EQ(comp.raw_calibration_version, c.version_fields) << c.what;
        EXPECT_EQ(comp.converted_calibration_version, c.version_fields) << c.what;
    }
}

// ---- configuration blob -----------------------------------------------------------------------

TEST_F(ApMaintenance, LargestBlobGoesOutAsOneLineAndComesBackWhole) {
    // 499987 bytes is the largest blob accepted. 23 bytes of command line, 999974 hex digits and
    // one line feed make 999998. blob[0] = 7 and blob[1] = 38 give 0726.
    auto& fw = open_ap(2, 30);
    std::vector<uint8_t> blob(499987);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31 + 7);
    ASSERT_EQ(wmtk_ap_set_configuration_blob(ap(), blob.data(), static_cast<uint32_t>(blob.size())), 0);
    const std::string text = sent_text();
    EXPECT_EQ(text.size(), 999998u);
    EXPECT_EQ(text.substr(0, 27), "set configuration blob\n0726");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(fw.state().configuration_blob, blob);

    std::vector<uint8_t> back(blob.size() + 10, 0xEE);
    uint32_t count = 0;
    ASSERT_EQ(wmtk_ap_get_configuration_blob(ap(), back.data(), static_cast<uint32_t>(back.size()), &count), 0);
    // The get reports two bytes more than were stored and writes them as zeros after the blob,
    // inside a buffer 10 bytes larger.
    EXPECT_EQ(count, blob.size() + 2);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), back.begin()));
    EXPECT_EQ(back[blob.size()], 0);
    EXPECT_EQ(back[blob.size() + 1], 0);
}

// One byte over the limit is refused with WMTK_INSUFFICIENT_RESOURCES before anything is sent. A
// get of a 40-byte blob into a 10-byte capacity writes exactly 10 bytes, counts 10 and accepts a
// null count.
TEST_F(ApMaintenance, BlobLimitsAreChecked) {
    auto& fw = open_ap(2, 30);
    std::vector<uint8_t> too_big(499988, 0x11);
    EXPECT_EQ(wmtk_ap_set_configuration_blob(ap(), too_big.data(), static_cast<uint32_t>(too_big.size())),
              WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(bus().transcript().empty());
    EXPECT_NE(log_text().find("ERROR: buff2 insufficient size on set_configuration blob"), std::string::npos);

    fw.state().configuration_blob = std::vector<uint8_t>(40, 0x5A);
    uint8_t small[12];
    std::memset(small, 0xEE, sizeof small);
    uint32_t count = 0;
    ASSERT_EQ(wmtk_ap_get_configuration_blob(ap(), small, 10, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(small[9], 0x5A);
    EXPECT_EQ(small[10], 0xEE);
    EXPECT_EQ(small[11], 0xEE);
    EXPECT_EQ(wmtk_ap_get_configuration_blob(ap(), small, 10, nullptr), 0);
}

// Freeing a connected handle returns 0 and logs a warning.
TEST_F(ApMaintenance, FreeingAConnectedHandleWarnsAndFreesIt) {
    add_ap(2, 30);
    wmtk_ap_handle_t own = wmtk_ap_allocate_handle();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(wmtk_ap_init_handle(own), 0);
    ASSERT_EQ(wmtk_ap_connect(own, 0), 0);
    // Taken before the free, since the handle's memory cannot be read after it.
    libusb_device_handle* devh = static_cast<wmtk_access_point_handle*>(own)->ap_v1_handle.devh;
    EXPECT_EQ(wmtk_ap_free_handle(own), 0);
    EXPECT_NE(log_text().find("Warning: you are freeing memory for an AP handle that appears to have an open USB"),
              std::string::npos);
    EXPECT_EQ(wmtk_ap_free_handle(nullptr), WMTK_NULL_PARAMETER_ERROR);
    // The device stays open: the test closes it so that nothing leaks.
    libusb_release_interface(devh, 0);
    libusb_close(devh);
}

}  // namespace
}  // namespace wmtk::aptest
