// Access point maintenance: handle allocation, the sync pulse counter and PWM pulses, the paired
// wireless test counters, the firmware candidate check, resets into other modes, the running mode,
// the sensor group and sync value subtractor read into the handle, and the block transfers over
// the first-generation command channel (calibration blocks per sensor slot, the configuration blob).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_calibration.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_internal.h"

namespace {

// Timeout in milliseconds for each text command exchange with the access point, passed to every
// wmtk_send_accesspoint_cmd call in this file.
constexpr uint32_t kTextTimeoutMs = 5000;
// Size of the stack buffers that receive text answers; the calibration setter also builds its
// whole command line in a buffer of this size.
constexpr uint32_t kTextAnswerLength = 8192;
// A smaller answer buffer, used only for the reply to the configuration blob upload.
constexpr uint32_t kBlobReplyLength = 4096;
// The configuration blob travels as one text line built in, and read into, a buffer of this size.
constexpr size_t kBlobTextLength = 1000000;
// Pause after the disconnect that follows a reset request, before the call returns; it matches the
// 6-second debug message.
constexpr uint64_t kResetWaitMs = 6000;
// Mode numbers are used three ways: as the index into the reset text table, as the wValue of the
// reset vendor request, and as the values compared against the get-mode answer. Only 1 and 2 are
// recognised there.
constexpr uint32_t kModeBootloader = 1;
constexpr uint32_t kModeFirmware = 2;
constexpr uint32_t kModeAcm = 3;
// Header line of the blob upload; its terminator is left out wherever its length is counted
// (sizeof minus 1).
constexpr char kBlobHeader[] = "set configuration blob\n";
// Bytes in one calibration block; each byte travels as two hexadecimal characters.
constexpr size_t kCalibrationBlockSize = sizeof(wmtk_calibration_data_t);

wmtk_access_point_handle* handle_of(wmtk_ap_handle_t ap) { return wmtk_get_ap_handle(ap); }
// Protocol version 0 marks an access point that only speaks the text command channel, so requests
// fall back from vendor control transfers to text lines.
bool text_only(wmtk_ap_handle_t ap) { return handle_of(ap)->ap_v1_handle.usb_protocol_version == 0; }

// Accepts upper and lower case; -1 for any other character lets hex_pair tell a bad pair apart
// from a zero digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A pair of characters as one byte; a pair that is not hexadecimal gives 0.
uint8_t hex_pair(char hi, char lo) {
    const int h = hex_digit(hi);
    const int l = hex_digit(lo);
    // For example '3','F' gives 3 << 4 | 15 = 0x3F, while '3','G' gives 0.
    return h < 0 || l < 0 ? 0 : static_cast<uint8_t>(h << 4 | l);
}

// Writes exactly two uppercase digits and no terminator, so callers must end the text themselves.
// For example 0xA7 becomes 'A','7'.
void put_hex(char* dest, uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    dest[0] = kDigits[byte >> 4];
    dest[1] = kDigits[byte & 0x0F];
}

// Lets HeapText release malloc'd text buffers with free on every return path of the blob
// functions.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Reset of a first-generation access point into a mode, then the disconnect and the wait.
[[nodiscard]] int v1_reset_into(wmtk_ap_handle_t ap, uint32_t mode) {
    // Indexed directly by mode 1 to 3; slot 0 holds no text.
    static const char* const kTexts[] = {nullptr, "resetintobootloader\n", "resetintofirmware\n", "resetintoacm\n"};
    // Text-only access points get the reset line with no answer buffer and zero expected answer
    // lines. Others get the reset vendor request with the mode as its value.
    const int r = text_only(ap)
                      ? wmtk_send_accesspoint_cmd(ap, kTexts[mode], nullptr, 0, 0, kTextTimeoutMs)
                      : wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_RESET_INTO, static_cast<uint16_t>(mode), 0);
    if (r != WMTK_OK) return r;
    // The handle is disconnected as soon as the reset request succeeds; a failed request returns
    // before any disconnect or wait.
    const int d = wmtk_ap_disconnect(ap);
    if (d != WMTK_OK) return d;
    wmtk_log_debug("Waiting 6 seconds for AP to reset...\n");
    wmtk_msleep(kResetWaitMs);
    return WMTK_OK;
}

// The sub-version gate of the firmware candidate requests, with its message naming the sub-version.
[[nodiscard]] int candidate_gate(wmtk_access_point_handle* h, const char* what) {
    // Only first-generation handles reach the sub-version test; sub-version 27 or later passes
    // with WMTK_OK.
    WMTK_AP_REQUIRE_V1(h);
    if (h->usb_protocol_subversion >= 27) return WMTK_OK;
    wmtk_log_error(
        "The '%s' command is not supported on AP firmware versions prior to subversion 27, current "
        "subversion is %u.\n",
        what, static_cast<unsigned>(h->usb_protocol_subversion));
    return WMTK_UNSUPPORTED_COMMAND;
}

}  // namespace

extern "C" {

// ---- handle ------------------------------------------------------------------------------------

wmtk_ap_handle_t wmtk_ap_allocate_handle(void) { return std::calloc(1, sizeof(wmtk_access_point_handle)); }

// A null handle is reported as an error rather than ignored.
int wmtk_ap_free_handle(wmtk_ap_handle_t ap) {
    if (ap == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    wmtk_access_point_handle* h = handle_of(ap);
    // An open device handle only produces a warning; the memory is freed anyway.
    if (h->ap_v1_handle.devh != nullptr) {
        wmtk_log_warning(
            "Warning: you are freeing memory for an AP handle that appears to have an open USB device handle in it, "
            "be sure you disconnect the AP handle prior to attempting to free it.\n");
    }
    if (h->monitor_v2_handle.devh != nullptr) {
        wmtk_log_warning(
            "Warning: you are freeing memory for an AP/Monitor handle that appears to have an open USB device handle "
            "in it, be sure you disconnect the AP handle prior to attempting to free it.\n");
    }
    // The handle is zeroed before release.
    std::memset(h, 0, sizeof *h);
    std::free(h);
    return WMTK_OK;
}

// ---- sync pulses, PWM, paired test, firmware candidate -----------------------------------------

int wmtk_ap_reset_sync_pulse_counter(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(handle_of(ap));
    // Handles with a binary protocol use the sync pulse counter vendor request with value 0; the
    // text path expects one answer line.
    if (!text_only(ap)) return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_SYNC_PULSE_COUNTER, 0, 0);
    char answer[kTextAnswerLength];
    return wmtk_send_accesspoint_cmd(ap, "reset sync pulse counter\n", answer, sizeof answer, 1, kTextTimeoutMs);
}

int wtmk_ap_get_sync_pulse_counter(wmtk_ap_handle_t ap, uint64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    WMTK_AP_REQUIRE_V1(handle_of(ap));
    // The binary path reads the full 64-bit counter straight into dest.
    if (!text_only(ap)) return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SYNC_PULSE_COUNTER, 0, dest, 0);
    char answer[kTextAnswerLength];
    // The text path expects two answer lines. The decimal answer is cut to 32 bits before it is
    // stored in the 64-bit dest.
    const int r = wmtk_send_accesspoint_cmd(ap, "get sync pulse counter\n", answer, sizeof answer, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("buff from get sync pulse counter is '%s'\n", answer);
    *dest = static_cast<uint32_t>(std::strtoul(answer, nullptr, 10));
    return WMTK_OK;
}

int wtmk_ap_start_n_pwm_outputs(wmtk_ap_handle_t ap, uint32_t num_outputs) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(handle_of(ap));
    if (!text_only(ap)) {
        // The count is split across the request: high 16 bits as value, low 16 as index. For
        // example 70000 = 0x00011170 gives value 1, index 0x1170. The text path sends the count on
        // a second line.
        return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_START_N_PWM_OUTPUTS,
                                        static_cast<uint16_t>(num_outputs >> 16),
                                        static_cast<uint16_t>(num_outputs & 0xFFFFu));
    }
    char command[64];
    std::snprintf(command, sizeof command, "start n pwm outputs\n%u\n", num_outputs);
    char answer[kTextAnswerLength];
    return wmtk_send_accesspoint_cmd(ap, command, answer, sizeof answer, 1, kTextTimeoutMs);
}

int wmtk_ap_get_paired_wireless_test_counters(wmtk_ap_handle_t ap, uint32_t* txed_counter, uint32_t* rxed_counter) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(txed_counter);
    WMTK_CHECK_NULL(rxed_counter);
    // Paired wireless test counters need USB sub-protocol 15 or later.
    WMTK_AP_REQUIRE_SUB(
        handle_of(ap), 15,
        "Paired wireless test mode is not supported in AP firmware versions prior to usb subprotocol 15");
    // MISC request, value 0, index 4: the answer carries the transmitted and received counters as
    // two 32-bit values.
    return wmtk_usb_control_transfer_i_u32_u32_5(handle_of(ap)->ap_v1_handle.devh, WMTK_AP_VENDOR_REQUEST_MISC, 0, 4,
                                                 txed_counter, rxed_counter);
}

int wmtk_ap_check_new_firmware_version(wmtk_ap_handle_t ap, int64_t new_firmware_version) {
    WMTK_CHECK_NULL(ap);
    const int g = candidate_gate(handle_of(ap), "check_new_firmware_version");
    if (g != WMTK_OK) return g;
    // The candidate version goes out as a 64-bit payload on the MISC request with index 8. The
    // ok-flag query below reads the same request and index.
    return wmtk_ap_control_out_transfer5(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0,
                                         static_cast<uint64_t>(new_firmware_version), 8);
}

int wmtk_ap_get_new_firmware_version_ok_flag(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    const int g = candidate_gate(handle_of(ap), "wmtk_ap_get_new_firmware_version_ok_flag");
    if (g != WMTK_OK) return g;
    return wmtk_usb_control_transfer_i_u32_u32_5(handle_of(ap)->ap_v1_handle.devh, WMTK_AP_VENDOR_REQUEST_MISC, 0, 8,
                                                 dest, nullptr);
}

// ---- resets and mode ---------------------------------------------------------------------------

int wmtk_ap_reset_into_bootloader(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    // The first-generation branch resets through the bootloader mode number; the second-generation
    // branch uses the v2 enter-bootloader command.
    return wmtk_ap_dispatch(
        ap, [&] { return v1_reset_into(ap, kModeBootloader); },
        [](auto* link) { return wmtk_v2_enter_bootloader(link); }, {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ap_reset_into_firmware(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    // Second-generation handles are reset with the plain v2 reset; first-generation ones are reset
    // into firmware mode.
    return wmtk_ap_dispatch(
        ap, [&] { return v1_reset_into(ap, kModeFirmware); }, [](auto* link) { return wmtk_v2_reset(link); },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ap_reset_into_acm(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    // Reset into ACM mode exists only for first-generation handles.
    WMTK_AP_REQUIRE_V1(handle_of(ap));
    return v1_reset_into(ap, kModeAcm);
}

int wmtk_ap_get_mode(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = handle_of(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Protocol versions above 1 ask with a vendor request. Any answer other than 1 or 2, mode 3
    // included, is logged and reported as an initialization error.
    if (h->ap_v1_handle.usb_protocol_version > 1) {
        uint32_t mode = 0;
        const int r = wmtk_usb_control_transfer_i_u32_u32_5(h->ap_v1_handle.devh, WMTK_AP_VENDOR_REQUEST_GET_MODE, 0, 0,
                                                            &mode, nullptr);
        if (r != WMTK_OK) return r;
        if (mode == kModeBootloader) return WMTK_BOOTLOADER;
        if (mode == kModeFirmware) return WMTK_FIRMWARE;
        wmtk_log_error("Unable to determine ap mode, %u\n", mode);
        return WMTK_INITIALIZATION_ERROR;
    }
    char answer[kTextAnswerLength];
    // The text path expects two lines. Comparing only a prefix lets a trailing line feed or more
    // text follow the mode word.
    const int r = wmtk_send_accesspoint_cmd(ap, "mode\n", answer, sizeof answer, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    if (std::strncmp(answer, "firmware", 8) == 0) return WMTK_FIRMWARE;
    if (std::strncmp(answer, "bootloader", 10) == 0) return WMTK_BOOTLOADER;
    wmtk_log_error("Unable to determine ap mode\n");
    return WMTK_INITIALIZATION_ERROR;
}

// ---- values read into the handle ---------------------------------------------------------------

int wmtk_ap_populate_sensor_group(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    uint32_t group = 0;
    const int r = wmtk_ap_get_sensor_group(ap, &group);
    // A failed read still overwrites the handle's group, with 0, and the error is returned. A
    // successful value is cut to 8 bits.
    handle_of(ap)->sensor_group = static_cast<uint8_t>(r == WMTK_OK ? group : 0);
    return r;
}

int wmtk_ap_get_access_point_sync_value_subtractor(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    char answer[kTextAnswerLength];
    // Three answer lines are expected: the low 32 bits in hex, then the high 32 bits in hex.
    const int r = wmtk_send_accesspoint_cmd(ap, "getsyncsubtractor\n", answer, sizeof answer, 3, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    char* next = nullptr;
    // strtoul skips the line feed before the second number. For example "1A\n2\n" gives low 0x1A
    // and high 2, so the subtractor becomes 0x20000001A.
    const uint64_t low = std::strtoul(answer, &next, 16) & 0xFFFFFFFFu;
    const uint64_t high = std::strtoul(next, nullptr, 16) & 0xFFFFFFFFu;
    handle_of(ap)->ap_configuration.sync_value_subtractor = high << 32 | low;
    return WMTK_OK;
}

// ---- calibration blocks ------------------------------------------------------------------------

int wmtk_ap_set_calibration_data(wmtk_ap_handle_t ap, const uint8_t* blob, int vesk_ap_idx_number) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(blob);
    // Valid slots run from 0 to WMTK_MAX_SENSORS_PER_AP minus 1.
    if (vesk_ap_idx_number < 0 || vesk_ap_idx_number >= WMTK_MAX_SENSORS_PER_AP) {
        wmtk_log_error("vesk_ap_index_number must be >=0 and <= WMTK_MAX_SENSORS_PER_AP");
        return WMTK_INVALID_PARAM;
    }
    char command[kTextAnswerLength];
    // snprintf's return is the header length, where the hex digits start. For slot 5 the header is
    // "set calibration data\n5\n", 23 characters.
    const int header = std::snprintf(command, sizeof command, "set calibration data\n%d\n", vesk_ap_idx_number);
    size_t used = static_cast<size_t>(header);
    // The size check uses a one-digit slot. sizeof the literal already counts one terminator, and
    // two characters per block byte plus the line feed are added.
    static_assert(sizeof("set calibration data\n5\n") + 2 * kCalibrationBlockSize + 1 <= kTextAnswerLength,
                  "the calibration command fits its buffer");
    for (size_t i = 0; i < kCalibrationBlockSize; ++i, used += 2) put_hex(command + used, blob[i]);
    command[used++] = '\n';
    command[used] = '\0';
    wmtk_log_debug("Sending AP Set Cal Data Command for idx %d: '%s'\n", vesk_ap_idx_number, command);
    char answer[kTextAnswerLength];
    // One answer line is expected; its content is not inspected.
    return wmtk_send_accesspoint_cmd(ap, command, answer, sizeof answer, 1, kTextTimeoutMs);
}

int wmtk_ap_get_calibration(wmtk_ap_handle_t ap, wmtk_sensor_compensation_t* sensor_comp, int32_t sensor_index) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(sensor_comp);
    // The record is initialised before any request, so an early error return still leaves it
    // initialised.
    wmtk_initialize_calibration_data(sensor_comp);
    char command[64];
    // sensor_index is sent as given; no range check happens here.
    std::snprintf(command, sizeof command, "get calibration data\n%d\n", sensor_index);
    char answer[kTextAnswerLength];
    int r = wmtk_send_accesspoint_cmd(ap, command, answer, sizeof answer, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Response from ap for '%s' is '%s'\n", command, answer);

    // Pairs of hexadecimal characters, one byte each, until the block is full, the answer ends or
    // a line feed comes.
    wmtk_calibration_data_t block;
    // Zeroing first means a short answer leaves the unfilled tail of the block at 0.
    std::memset(&block, 0, sizeof block);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&block);
    const size_t length = std::strlen(answer);
    size_t count = 0;
    // at + 1 < length drops a lone trailing character. For example a 7-character answer yields 3
    // bytes.
    for (size_t at = 0; count < kCalibrationBlockSize && at + 1 < length; at += 2) {
        if (answer[at] == '\n' || answer[at + 1] == '\n') break;
        bytes[count++] = hex_pair(answer[at], answer[at + 1]);
    }
    if (count < kCalibrationBlockSize) {
        wmtk_log_warning("Calibration reply from AP held only %u of %u bytes, the rest are left 0\n",
                         static_cast<unsigned>(count), static_cast<unsigned>(kCalibrationBlockSize));
    }
    // The version is logged as read, before the version detection below runs.
    wmtk_log_debug("Got calibration data from AP with version %u\n", block.cal_version);
    // Whatever the detection makes of the version word is converted: the conversion refuses an
    // unsupported or unknown version itself and sets the record's version fields on the way.
    (void)wmtk_sensor_set_calibration_version(&block);
    // Only the conversion's result decides success; a refused version surfaces here.
    r = wmtk_copy_calibration_response(sensor_comp, &block);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Calibration data after getting it from AP for sensor %d\n", sensor_index);
    wmtk_print_calibration_data(sensor_comp);
    return WMTK_OK;
}

// ---- configuration blob ------------------------------------------------------------------------

int wmtk_ap_set_configuration_blob(wmtk_ap_handle_t ap, const uint8_t* buff, uint32_t buff_length) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(buff);
    // The one-megabyte text is heap-allocated rather than put on the stack; HeapText frees it on
    // every return.
    HeapText text(static_cast<char*>(std::malloc(kBlobTextLength)));
    if (text == nullptr) {
        wmtk_log_error("Unable to allocate memory for AP configuration blob\n");
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    // The header, two digits a byte, the line feed and the terminator must all fit.
    const uint64_t needed = (sizeof kBlobHeader - 1) + 2 * static_cast<uint64_t>(buff_length) + 2;
    if (needed > kBlobTextLength) {
        wmtk_log_debug("ERROR: buff2 insufficient size on set_configuration blob\n");
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    char* out = text.get();
    std::memcpy(out, kBlobHeader, sizeof kBlobHeader - 1);
    size_t used = sizeof kBlobHeader - 1;
    // Digits start right after the header, with no line break between them.
    for (uint32_t i = 0; i < buff_length; ++i, used += 2) put_hex(out + used, buff[i]);
    out[used++] = '\n';
    out[used] = '\0';
    char answer[kBlobReplyLength];
    // The whole blob goes as one command; one answer line is expected.
    return wmtk_send_accesspoint_cmd(ap, out, answer, sizeof answer, 1, kTextTimeoutMs);
}

int wmtk_ap_get_configuration_blob(wmtk_ap_handle_t ap, uint8_t* buff, uint32_t buff_size,
                                   uint32_t* retrieved_blob_size) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(buff);
    HeapText reply(static_cast<char*>(std::malloc(kBlobTextLength)));
    if (reply == nullptr) return WMTK_INSUFFICIENT_RESOURCES;
    // The reply buffer is heap-allocated at one megabyte; two answer lines are expected.
    const int r =
        wmtk_send_accesspoint_cmd(ap, "get configuration blob\n", reply.get(), kBlobTextLength, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    const char* text = reply.get();
    const size_t length = std::strlen(text);
    wmtk_log_debug("Got AP configuration blob data, length = %d bytes...\n", static_cast<int>(length));
    // The whole answer decodes as data, its line feeds and closing line included.
    uint32_t stored = 0;
    // Decoding stops when buff is full, or when fewer than two characters remain.
    for (size_t at = 0; at + 1 < length && stored < buff_size; at += 2) {
        buff[stored++] = hex_pair(text[at], text[at + 1]);
        // The byte after the last one stored is zeroed while room remains. A completely full buff
        // gets no such terminator.
        if (stored < buff_size) buff[stored] = 0;
    }
    // The size out-parameter is optional and counts decoded bytes, not characters.
    if (retrieved_blob_size != nullptr) *retrieved_blob_size = stored;
    return WMTK_OK;
}

}  // extern "C"
