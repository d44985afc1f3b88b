// Access point identity, input and output pins, transfer size, memory and firmware version checks.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_generation.h"
#include "device/wmtk_l1_v2_commands.h"
#include "v2_common_misc.h"
#include "foundation/wmtk_internal.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

// Reads and writes an access point's identity (id, case id, board and firmware version), its input
// and output pins, its samples-per-transfer limit and raw memory, and checks that its firmware is
// new enough. Most public calls go through wmtk_ap_dispatch with one lambda for the
// first-generation USB path and one taking the V2 link. The first-generation paths are gated by
// the protocol version and sub-version stored in the handle at connect. The helpers in the
// anonymous namespace send first-generation control requests on the handle's devh. While
// g_ap_override_version is non-zero, it replaces the built-in first-generation minimum firmware
// version.
constexpr uint32_t kTextTimeoutMs = 5000;
// Upper bound enforced by wmtk_ap_set_max_samples_per_transfer; the 500 requested by
// wmtk_ap_connect fits under it.
constexpr uint16_t kMaxSamplesPerTransfer = 512;
// Reported for first-generation firmware below kTransferSizeSubVersion, which has no request to
// read the limit.
constexpr uint32_t kDefaultSamplesPerTransfer = 200;
constexpr uint64_t kTransferSizeSubVersion = 17;
constexpr uint32_t kTextAnswerLength = 8192;
// The case id is 16 bytes of text, so a destination needs one more byte for the terminator.
constexpr int kCaseIdLength = 16;
// Request index that commits the staged AP info and, when read, returns the commit's result code.
constexpr uint16_t kCommitIndex = 0xFFFF;
constexpr uint64_t kCommitWaitMs = 1000;
constexpr size_t kVersionTextLength = 1024;
// The kit's own version, and the firmware versions it needs.
constexpr uint64_t kHostLibraryVersion = 20120510153441ull;
constexpr uint64_t kMinimumV1FirmwareVersion = 20161004000000ull;
// Second-generation firmware must be strictly newer than this value.
constexpr uint64_t kNewestRefusedV2FirmwareVersion = 20160104999999ull;
// Request index of each first-generation pin.
constexpr uint16_t kPinSelectors[] = {1000, 2000, 3000};

// Every first-generation helper reads devh afresh from the handle, so it is null before a connect
// or after a disconnect.
libusb_device_handle* devh_of(wmtk_ap_handle_t ap) { return wmtk_get_ap_handle(ap)->ap_v1_handle.devh; }

[[nodiscard]] int out_pair(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint16_t index, uint32_t first,
                           uint32_t second) {
    // Sends two 32-bit words in an outgoing request; every caller in this file passes 0 as the
    // second.
    return wmtk_usb_control_transfer_o_u32_u32_5(devh_of(ap), request, value, index, first, second);
}
[[nodiscard]] int in_first(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint16_t index, uint32_t* dest) {
    // Reads the first of two 32-bit words; the second is not kept.
    return wmtk_usb_control_transfer_i_u32_u32_5(devh_of(ap), request, value, index, dest, nullptr);
}

// Gates of the first-generation pins; 0 when the pin may be used with this request direction.
[[nodiscard]] int v1_pin_gates(wmtk_access_point_handle* h, int pin, bool reading) {
    // Sub-version 19 is needed for any pin. Writes accept pins 0 and 1, reads also accept pin 2,
    // and pin 1 then needs 24 and pin 2 needs 25. Example: reading pin 2 at sub-version 24 is
    // refused by the last gate.
    WMTK_AP_REQUIRE_SUB(h, 19, "GPIO direction setting is not supported on AP usb subprotocol versions prior to 19\n");
    // This bound also keeps pin a valid index into the three-entry kPinSelectors used by the
    // callers.
    if (pin < 0 || pin > (reading ? 2 : 1)) {
        // The device family's own text, written plainly: a line pasted from a log into a search of the
        // sources lands here.
        wmtk_log_error("Invalid gpio pin specification for AP gpio, pin = %d\n", pin);
        return WMTK_INVALID_PARAM;
    }
    if (pin == 1) {
        WMTK_AP_REQUIRE_SUB(h, 24,
                            "analog output setting is not supported on AP usb subprotocol versions prior to 24\n");
    }
    if (pin == 2) {
        WMTK_AP_REQUIRE_SUB(h, 25, "analog input is not supported on AP usb subprotocol versions prior to 25\n");
    }
    return WMTK_OK;
}

// The memory requests: sub-version 29 for the check results, 12 for peek and poke.
[[nodiscard]] int mem_check(wmtk_ap_handle_t ap, uint16_t index, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 29, nullptr);
    // The check results are read from index 9, 10 or 11 of the misc request, and only the first
    // word of the answer is kept.
    return in_first(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, index, dest);
}

[[nodiscard]] int v1_get_case_id(wmtk_ap_handle_t ap, char* dest, int dest_length) {
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // A buffer of 16 bytes or fewer is refused. Below sub-version 5, an empty string is returned
    // with WMTK_OK.
    if (dest_length <= kCaseIdLength) {
        wmtk_log_error("Dest buffer length is too small(%d), must be 17 bytes or longer\n", dest_length);
        return WMTK_INVALID_PARAM;
    }
    dest[0] = '\0';
    if (h->usb_protocol_subversion < 5) {
        wmtk_log_warning(
            "Case ID is not supported on AP firmware versions prior to USB sub protocol 5, returning blank string\n");
        return WMTK_OK;
    }
    // The case id arrives in two halves, requested with value 0 then 1, and each half is written 8
    // bytes further into dest.
    for (uint16_t half = 0; half < 2; ++half) {
        const int r = wmtk_usb_control_transfer_i_u8arr(devh_of(ap), WMTK_AP_VENDOR_REQUEST_AP_INFO, half, 1,
                                                        reinterpret_cast<uint8_t*>(dest) + 8 * half);
        if (r != WMTK_OK) return r;
    }
    // The transfers write raw bytes, so the terminator is placed after byte 16 explicitly.
    dest[kCaseIdLength] = '\0';
    return WMTK_OK;
}

// Firmware with a non-zero protocol version answers a binary request whose board version is
// discarded. Protocol 0 firmware answers the text id command, which is parsed as decimal: 1234
// followed by a newline gives 1234, and text that does not start with a number gives 0.
[[nodiscard]] int v1_get_id(wmtk_ap_handle_t ap, uint32_t* dest) {
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    if (h->ap_v1_handle.usb_protocol_version != 0) {
        uint32_t board_version = 0;
        return wmtk_ap_get_id_and_board_version(ap, dest, &board_version);
    }
    char answer[kTextAnswerLength];
    const int r = wmtk_send_accesspoint_cmd(ap, "id\n", answer, sizeof answer, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    *dest = static_cast<uint32_t>(std::strtoul(answer, nullptr, 10));
    wmtk_log_debug("Parsed access point ID as %u\n", *dest);
    return WMTK_OK;
}

[[nodiscard]] int v1_verify_supported_version(wmtk_ap_handle_t ap) {
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    uint64_t min_host = 0;
    uint64_t firmware = 0;
    // Binary firmware reports both the minimum host library version it accepts and its own
    // version. Text firmware reports only a version string, whose leading decimal digits are
    // taken, so 123abc yields 123; min_host then stays 0 and passes the host check.
    if (h->ap_v1_handle.usb_protocol_version != 0) {
        int r = wmtk_ap_get_minimum_host_library_version(ap, &min_host);
        if (r != WMTK_OK) return r;
        r = wmtk_ap_get_version(ap, &firmware);
        if (r != WMTK_OK) return r;
    } else {
        char text[kVersionTextLength];
        const int r = wmtk_ap_get_version_string(ap, text, sizeof text);
        if (r != WMTK_OK) return r;
        size_t digits = 0;
        while (text[digits] >= '0' && text[digits] <= '9') ++digits;
        text[digits] = '\0';
        wmtk_log_error("AP version string is '%s'\n", text);
        if (digits == 0) {
            wmtk_log_error("Could not parse AP version string");
            return WMTK_COMMUNICATIONS_ERROR;
        }
        firmware = std::strtoull(text, nullptr, 10);
    }
    // The access point names the oldest host library it accepts, and a value above
    // kHostLibraryVersion refuses this library.
    if (min_host > kHostLibraryVersion) return WMTK_AP_UNSUPPORTED_HOST_LIBRARY_VERSION;
    // A non-zero override replaces the built-in minimum; setting it back to 0 restores
    // kMinimumV1FirmwareVersion.
    const uint64_t minimum = g_ap_override_version != 0 ? g_ap_override_version : kMinimumV1FirmwareVersion;
    if (firmware >= minimum) return WMTK_OK;
    wmtk_log_error("Minimum AP firmware version is %" PRIu64 ", AP firmware version is %" PRIu64 "\n", minimum,
                   firmware);
    return WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION;
}

}  // namespace

// Lives outside the anonymous namespace and stays zero until
// wmtk_ap_override_minimum_supported_version sets it. It is read at each first-generation version
// check.
uint64_t g_ap_override_version = 0;

extern "C" {

int wmtk_ap_get_version_string(wmtk_ap_handle_t ap, char* dest, int dest_length) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("Version string buffer length must be at least 1, got %d\n", dest_length);
        return WMTK_INVALID_PARAM;
    }
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    // Both generations' answers are timed; a handle of no known generation is not.
    const auto timed = [start_ms](int r) {
        wmtk_log_debug("It took %" PRIu64 "ms to get version string from AP\n",
                       wmtk_get_time_ms_64(nullptr) - start_ms);
        return r;
    };
    return wmtk_ap_dispatch(
        ap,
        [&] {
            const int r =
                wmtk_send_accesspoint_cmd(ap, "version\n", dest, static_cast<uint32_t>(dest_length), 2, kTextTimeoutMs);
            // The text answer is cut at the first carriage return or line feed, so a reply of x
            // followed by CR LF becomes x.
            dest[strcspn(dest, "\r\n")] = '\0';
            return timed(r);
        },
        [&](Link* link) {
            return timed(wmtk_v2_get_string2(link, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), dest,
                                             static_cast<uint32_t>(dest_length)));
        },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ap_set_max_samples_per_transfer(wmtk_ap_handle_t ap, uint16_t new_max_samples) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // A V2 link accepts any value, sends nothing and returns WMTK_OK.
    return wmtk_ap_dispatch(
        ap,
        [&]() -> int {
            // The 512 bound is checked before the sub-version, so an oversized request reports
            // WMTK_INVALID_PARAM even on old firmware. The count travels as the request value with
            // index 5.
            if (new_max_samples > kMaxSamplesPerTransfer) {
                wmtk_log_error("New max samples is too large for buffers\n");
                return WMTK_INVALID_PARAM;
            }
            if (h->usb_protocol_subversion < kTransferSizeSubVersion) return WMTK_UNSUPPORTED_COMMAND;
            return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_AP_INFO, new_max_samples, 5);
        },
        [](Link*) { return static_cast<int>(WMTK_OK); }, {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wmtk_ap_get_max_samples_per_transfer(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // Reads index 5 of the AP info request, the same index the setter writes. A V2 link reports 0.
    return wmtk_ap_dispatch(
        ap,
        [&]() -> int {
            // Older first-generation firmware has no read request, so the default of 200 is
            // reported.
            if (h->usb_protocol_subversion < kTransferSizeSubVersion) {
                *dest = kDefaultSamplesPerTransfer;
                return WMTK_OK;
            }
            return wmtk_usb_control_transfer_i_u32_u32_5(h->ap_v1_handle.devh, WMTK_AP_VENDOR_REQUEST_AP_INFO, 0, 5,
                                                         dest, nullptr);
        },
        [&](Link*) {
            *dest = 0;
            return static_cast<int>(WMTK_OK);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

// ---- identity ----------------------------------------------------------------------------------

int wmtk_ap_get_case_id(wmtk_ap_handle_t ap, char* dest, int dest_buffer_length) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    // The first-generation path needs a buffer of 17 bytes or more, while the V2 link needs only
    // 1.
    return wmtk_ap_dispatch(
        ap, [&] { return v1_get_case_id(ap, dest, dest_buffer_length); },
        [&](Link* link) -> int {
            if (dest_buffer_length < 1) return WMTK_INVALID_PARAM;
            return wmtk_v2_get_string2(link, wmtk_device_data_t_to_str(DEVICE_DATA_CASE_ID), dest,
                                       static_cast<uint32_t>(dest_buffer_length));
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wmtk_ap_get_id(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    return wmtk_ap_dispatch(
        ap, [&] { return v1_get_id(ap, dest); },
        [&](Link* link) {
            // The link's sensor id field is read as a 32-bit number.
            return wmtk_v2_get_uint32_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_SENSOR_ID), dest);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wmtk_ap_get_board_version_string(wmtk_ap_handle_t ap, char* dest, int dest_length) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("Board version buffer length must be at least 1, got %d\n", dest_length);
        return WMTK_INVALID_PARAM;
    }
    // Only first-generation handles have this text command. Its answer is passed back as received,
    // without the line-end cut applied to the version string.
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    return wmtk_send_accesspoint_cmd(ap, "boardversion\n", dest, static_cast<uint32_t>(dest_length), 1, kTextTimeoutMs);
}

int wmtk_ap_set_ap_info(wmtk_ap_handle_t ap, uint32_t ap_id, const char* case_id, uint32_t red_scalar,
                        uint32_t green_scalar, uint32_t blue_scalar) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(case_id);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 6,
                        "Setting of AP info via USB sub protocol version prior to 6 is not supported\n");
    // The case id travels as 16 bytes: its text up to the terminator, padded with zeros.
    uint8_t case_bytes[kCaseIdLength] = {};
    // strnlen stops at 16, so a longer case id is cut to its first 16 bytes with no terminator
    // sent. A shorter one is padded: abc is sent as a, b, c and 13 zero bytes.
    std::memcpy(case_bytes, case_id, strnlen(case_id, kCaseIdLength));

    // When data is set, the step sends its 8 data bytes; otherwise it sends the 32-bit pair
    // (first, 0). failure is the text logged if that step fails.
    struct Step {
        uint16_t value;
        uint16_t index;
        const uint8_t* data;  // the 8 data bytes; null: the pair (first, 0)
        uint32_t first;
        const char* failure;
    };
    // Each step is one AP info request: the id at index 0, the two case id halves at index 1 with
    // values 0 and 1, and the scalars at indices 2 to 4 in the 16-bit value. A scalar of 70000 is
    // therefore sent as 4464. The first failure logs its text and stops the rest.
    const Step steps[] = {
        {0, 0, nullptr, ap_id, "Failed to set AP id\n"},
        {0, 1, case_bytes, 0, "Failed to set case ID[0]\n"},
        {1, 1, case_bytes + 8, 0, "Failed to set case ID[1]\n"},
        {static_cast<uint16_t>(red_scalar), 2, nullptr, 0, "Failed to set red scalar\n"},
        {static_cast<uint16_t>(green_scalar), 3, nullptr, 0, "Failed to set green scalar\n"},
        {static_cast<uint16_t>(blue_scalar), 4, nullptr, 0, "Failed to set blue scalar\n"},
    };
    for (const Step& step : steps) {
        const int r = step.data != nullptr
                          ? wmtk_usb_control_transfer_o_u8arr(devh_of(ap), WMTK_AP_VENDOR_REQUEST_AP_INFO, step.value,
                                                              step.index, step.data)
                          : out_pair(ap, WMTK_AP_VENDOR_REQUEST_AP_INFO, step.value, step.index, step.first, 0);
        if (r != WMTK_OK) {
            wmtk_log_error("%s", step.failure);
            return r;
        }
    }
    // Writing to kCommitIndex makes the staged fields take effect. The result code is read back
    // from the same index after a 1000 ms wait.
    int r = wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_AP_INFO, 0, kCommitIndex);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to commit ap info\n");
        return r;
    }
    wmtk_msleep(kCommitWaitMs);
    uint32_t code = 0;
    r = in_first(ap, WMTK_AP_VENDOR_REQUEST_AP_INFO, 0, kCommitIndex, &code);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get return code\n");
        return r;
    }
    // A non-zero code is the device's own refusal, reported as WMTK_COMMUNICATIONS_ERROR with the
    // code logged.
    if (code != 0) {
        wmtk_log_error("Failed to set AP device information, code = %u\n", code);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    return WMTK_OK;
}

// ---- input and output --------------------------------------------------------------------------

int wmtk_ap_set_io_value(wmtk_ap_handle_t ap, int gpio_pin, uint32_t output_value) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap,
        [&] {
            const int r = v1_pin_gates(h, gpio_pin, false);
            if (r != WMTK_OK) return r;
            // The value travels in the 16-bit request value, so only its low 16 bits reach the
            // pin.
            return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT, static_cast<uint16_t>(output_value),
                                            kPinSelectors[gpio_pin]);
        },
        [&](Link* link) -> int {
            if (gpio_pin < 0 || gpio_pin > 1) return WMTK_INVALID_PARAM;
            // While the link streams, the value is reduced to 0 or 1 and sent through the
            // streaming path. Otherwise the digital output field gets the full value.
            if (link->is_streaming_flag) {
                return wmtk_v2_ap_set_sync_box_output_while_streaming(h, output_value != 0 ? 1 : 0);
            }
            return wmtk_v2_set_uint64_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_DIGITAL_OUTPUT), output_value);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wmtk_ap_get_io_value(wmtk_ap_handle_t ap, wmtk_ap_gpio_pin_t gpio_pin, uint32_t* output_value) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(output_value);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    const int pin = static_cast<int>(gpio_pin);
    return wmtk_ap_dispatch(
        ap,
        [&] {
            const int r = v1_pin_gates(h, pin, true);
            if (r != WMTK_OK) return r;
            return in_first(ap, WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT, 0, kPinSelectors[pin], output_value);
        },
        [&](Link* link) -> int {
            if (pin < 0 || pin > 2) return WMTK_INVALID_PARAM;
            // Only WMTK_AP_ANALOG_IN_0 selects the digital input field; the other pins read the
            // digital output field.
            const bool input = pin == WMTK_AP_ANALOG_IN_0;
            if (link->is_streaming_flag) {
                // The answer comes later as an external sync event of the stream.
                const int r = wmtk_v2_control_out_transfer(
                    link, input ? WMTK_V2_CONTROL_TRANSFER_GET_INPUT_PIN : WMTK_V2_CONTROL_TRANSFER_GET_OUTPUT_PIN, 0,
                    0, 0);
                // WMTK_ASYNC_MODE_RESPONSE tells the caller that output_value was not written.
                return r == WMTK_OK ? WMTK_ASYNC_MODE_RESPONSE : r;
            }
            return wmtk_v2_get_uint32_str(
                link, wmtk_device_data_t_to_str(input ? DEVICE_DATA_DIGITAL_INPUT : DEVICE_DATA_DIGITAL_OUTPUT),
                output_value);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

// ---- memory ------------------------------------------------------------------------------------

int wmtk_ap_poke(wmtk_ap_handle_t ap, uint32_t address, uint32_t new_value) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 12, nullptr);
    // The address goes to index 2 first, then the value to index 3. If the address write fails, no
    // value is sent.
    const int r = out_pair(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, 2, address, 0);
    if (r != WMTK_OK) return r;
    return out_pair(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, 3, new_value, 0);
}

int wmtk_ap_peek(wmtk_ap_handle_t ap, uint32_t address, uint32_t* dest_value) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest_value);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 12, nullptr);
    // Peek also stages the address at index 2, then reads the word back from that same index.
    const int r = out_pair(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, 2, address, 0);
    if (r != WMTK_OK) return r;
    return in_first(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, 2, dest_value);
}

int wmtk_ap_mem_check_index(wmtk_ap_handle_t ap, uint32_t* dest_value) { return mem_check(ap, 9, dest_value); }
int wmtk_ap_mem_check_flag(wmtk_ap_handle_t ap, uint32_t* dest_value) { return mem_check(ap, 10, dest_value); }
int wmtk_ap_mem_check_bad_address(wmtk_ap_handle_t ap, uint32_t* dest_value) { return mem_check(ap, 11, dest_value); }

// ---- versions ----------------------------------------------------------------------------------

int wmtk_ap_get_minimum_host_library_version(wmtk_ap_handle_t ap, uint64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Protocol version 0 firmware states no minimum, so 0 is reported, which passes the host check
    // in v1_verify_supported_version.
    if (h->ap_v1_handle.usb_protocol_version == 0) {
        *dest = 0;
        return WMTK_OK;
    }
    return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_HOST_LIBRARY_VERSION, 0, dest, 0);
}

int wmtk_ap_verify_supported_version(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    return wmtk_ap_dispatch(
        ap, [&] { return v1_verify_supported_version(ap); },
        [&](Link*) -> int {
            uint64_t firmware = 0;
            // The V2 firmware version is read through wmtk_ap_get_version, so this goes through
            // the dispatch a second time.
            const int r = wmtk_ap_get_version(ap, &firmware);
            if (r != WMTK_OK) return r;
            return firmware > kNewestRefusedV2FirmwareVersion ? WMTK_OK : WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION;
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

// Takes effect at the next first-generation version check; 0 clears the override.
int wmtk_ap_override_minimum_supported_version(uint64_t new_version) {
    g_ap_override_version = new_version;
    return WMTK_OK;
}

}  // extern "C"
