// First-generation access point: the byte and text channel, the vendor requests and the settings
// built on them; the generation dispatch of the access point operations.
//
// Every function returns a status (WMTK_Status); a null handle or required pointer gives WMTK_NULL_PARAMETER_ERROR, a
// first-generation-only operation on another generation WMTK_NOT_V1_AP_HANDLE after "Non V1 AP handle\n".
#pragma once

#include <cstdint>

#include <wmtk/wmtk_status.h>
#include <wmtk/wmtk_types_access_point.h>

#include "device/wmtk_generation.h"
#include "device/wmtk_usb.h"

// USB identity and endpoints of a first-generation access point.
inline constexpr int WMTK_AP_INTERFACE = 0;
// In USB the 0x80 bit of an endpoint address marks an input. So 0x05 is output endpoint 5, and
// 0x82 and 0x8B are input endpoints 2 and 11. wmtk_ap_send_data writes every command to 0x05.
inline constexpr uint8_t WMTK_AP_EP_OUT = 0x05;
// Text answers are read here through ap_v1_handle.ep_in_buffer. Each input endpoint is always read
// together with its own host buffer, so the two streams never mix.
inline constexpr uint8_t WMTK_AP_EP_IN_TEXT = 0x82;
// Packed binary values are read here through ap_v1_handle.ep_in_binary_buffer.
inline constexpr uint8_t WMTK_AP_EP_IN_BINARY = 0x8B;

// Vendor requests of first-generation access points. Those whose names end in DEPRECATED and
// the promiscuous mode are never sent.
enum {
    // These are the codes given as `request` to the control transfer helpers. They run from 0 to
    // 37 with no gaps, so a new request needs a value after the last one, not a reused one.
    WMTK_AP_VENDOR_REQUEST_NOP = 0,
    WMTK_AP_VENDOR_REQUEST_SET_SINGLE_AP_MODE = 1,
    WMTK_AP_VENDOR_REQUEST_SET_WARNING_BLINK_THRESHOLD = 2,
    WMTK_AP_VENDOR_REQUEST_SET_ERROR_BLINK_THRESHOLD = 3,
    WMTK_AP_VENDOR_REQUEST_GET_MODE = 4,
    WMTK_AP_VENDOR_REQUEST_GET_VERSION = 5,
    WMTK_AP_VENDOR_REQUEST_AP_INFO = 6,
    WMTK_AP_VENDOR_REQUEST_LED = 7,
    WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT = 8,
    WMTK_AP_VENDOR_REQUEST_STOP_PWM_OUTPUT_DEPRECATED = 9,
    WMTK_AP_VENDOR_REQUEST_START_N_PWM_OUTPUTS = 10,
    WMTK_AP_VENDOR_REQUEST_SYNC_PULSE_COUNTER = 11,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_PULSE_COUNTER_DEPRECATED = 12,
    WMTK_AP_VENDOR_REQUEST_SENSOR_GROUP = 13,
    WMTK_AP_VENDOR_REQUEST_GET_SENSOR_GROUP_DEPRECATED = 14,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_BLOCK_ADDRESSES_DEPRECATED = 15,
    WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES = 16,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_CHANNELS_DEPRECATED = 17,
    WMTK_AP_VENDOR_REQUEST_RADIO_CHANNELS = 18,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_PIPE_COUNTS_DEPRECATED = 19,
    WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS = 20,
    WMTK_AP_VENDOR_REQUEST_SYNC_SUBTRACTOR = 21,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_SUBTRACTOR_DEPRECATED = 22,
    WMTK_AP_VENDOR_REQUEST_MAX_LATENCY = 23,
    WMTK_AP_VENDOR_REQUEST_GET_MAX_LATENCY_DEPRECATED = 24,
    WMTK_AP_VENDOR_REQUEST_SYNC_VALUE = 25,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_VALUE_DEPRECATED = 26,
    WMTK_AP_VENDOR_REQUEST_FLUSH_PACKET_FIFO = 27,
    WMTK_AP_VENDOR_REQUEST_START_WIRELESS_CONFIG_UPDATE = 28,
    WMTK_AP_VENDOR_REQUEST_PROMISC = 29,
    WMTK_AP_VENDOR_REQUEST_AP_GROUP = 30,
    WMTK_AP_VENDOR_REQUEST_REQUESTED_DEVICE_STATE = 31,
    WMTK_AP_VENDOR_REQUEST_GET_REQUESTED_DEVICE_STATE_DEPRECATED = 32,
    WMTK_AP_VENDOR_REQUEST_VERBOSE_AP_EVENTS = 33,
    WMTK_AP_VENDOR_REQUEST_HOST_LIBRARY_VERSION = 34,
    WMTK_AP_VENDOR_REQUEST_RESET_INTO = 35,
    WMTK_AP_VENDOR_REQUEST_SUPPORTED_FEATURE_BITMASK = 36,
    // wtmk_ap_flush_command_buffer sends this request with value 0 and index 1 in place of its
    // empty-line loop when the protocol sub-version is above 2.
    WMTK_AP_VENDOR_REQUEST_MISC = 37,
};

// The opaque handle as the record it points to; unchecked.
inline wmtk_access_point_handle* wmtk_get_ap_handle(wmtk_ap_handle_t ap) {
    // Only a cast, with no null or generation check. wmtk_ap_send_data and wmtk_ap_readByte4 run
    // those checks after it and before touching ap_v1_handle; wmtk_ap_readUintXXPacked and
    // wmtk_ap_get_data_available_in_host_buffer use ap_v1_handle without the generation check.
    return static_cast<wmtk_access_point_handle*>(ap);
}

// Logs "Non V1 AP handle\n" with the caller's source position and gives WMTK_NOT_V1_AP_HANDLE when the handle is not
// an open first-generation one.
[[nodiscard]] int wmtk_ap_require_v1(const wmtk_access_point_handle* h, const char* file, int line);
// Expands to a statement that returns the check's status from the enclosing function, so it can
// only be used in a function returning int. The do/while(0) lets it stand as one statement after
// an unbraced if. __FILE_NAME__ and __LINE__ put the caller's own position, not this header's,
// into the log line.
#define WMTK_AP_REQUIRE_V1(h)                                                           \
    do {                                                                                \
        const int wmtk_ap_v1_status = wmtk_ap_require_v1((h), __FILE_NAME__, __LINE__); \
        if (wmtk_ap_v1_status != WMTK_OK) return wmtk_ap_v1_status;                     \
    } while (0)

// The first-generation check and a protocol sub-version gate: WMTK_NOT_V1_AP_HANDLE for another generation;
// WMTK_UNSUPPORTED_COMMAND below `least`, after logging `message` at error level when one is given.
[[nodiscard]] int wmtk_ap_require_sub(const wmtk_access_point_handle* h, uint64_t least, const char* message,
                                      const char* file, int line);
// Built the same way as WMTK_AP_REQUIRE_V1, with the same early return. Passing a null `message`
// skips the error log line but still returns WMTK_UNSUPPORTED_COMMAND below `least`.
#define WMTK_AP_REQUIRE_SUB(h, least, message)                                                                \
    do {                                                                                                      \
        const int wmtk_ap_sub_status = wmtk_ap_require_sub((h), (least), (message), __FILE_NAME__, __LINE__); \
        if (wmtk_ap_sub_status != WMTK_OK) return wmtk_ap_sub_status;                                         \
    } while (0)

extern "C" {

// ---- byte and text channel ---------------------------------------------------------------------

[[nodiscard]] int wmtk_ap_send_data(wmtk_ap_handle_t ap, const uint8_t* data, int32_t length, uint32_t timeout_ms);
// Reads one byte through the chosen endpoint's host buffer: text when binary_endpoint is false,
// binary when it is true. A read timeout comes back as WMTK_AP_READ_TIMEOUT_ERROR; other statuses
// pass through unchanged.
[[nodiscard]] int wmtk_ap_readByte4(wmtk_ap_handle_t ap, uint8_t* dest, bool binary_endpoint, uint32_t timeout_ms);
// Reads from the text endpoint. A device that is gone keeps the generic libusb status here.
[[nodiscard]] int wmtk_ap_readByte(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms);
// Reads from the binary endpoint. It also maps WMTK_LIBUSB_ERROR_NO_DEVICE to
// WMTK_AP_LIBUSB_ERROR_NO_DEVICE.
[[nodiscard]] int wmtk_ap_readByteB(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms);
// Reads one binary byte and writes a log line when the read fails.
[[nodiscard]] int wmtk_ap_readUint8Packed(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms);
// Reads two binary bytes, low byte first, taken as a two's-complement value. For example, 0x34
// then 0x12 gives 0x1234, and 0xFF, 0xFF gives -1. If either read fails, dest is left untouched.
[[nodiscard]] int wmtk_ap_readInt16Packed(wmtk_ap_handle_t ap, int16_t* dest, uint32_t timeout_ms);
// 1 to 8 binary bytes as one little-endian value; a count above 8 gives 1.
[[nodiscard]] int wmtk_ap_readUintXXPacked(wmtk_ap_handle_t ap, uint64_t* dest, int8_t byte_count, uint32_t timeout_ms);
// This and the 32- and 64-bit forms call wmtk_ap_readUintXXPacked with 2, 4 or 8 bytes and assign
// dest before returning the status. Callers therefore check the status before using dest.
[[nodiscard]] int wmtk_ap_readUint16Packed(wmtk_ap_handle_t ap, uint16_t* dest, uint32_t timeout_ms);
[[nodiscard]] int wmtk_ap_readUint32Packed(wmtk_ap_handle_t ap, uint32_t* dest, uint32_t timeout_ms);
[[nodiscard]] int wmtk_ap_readUint64Packed(wmtk_ap_handle_t ap, uint64_t* dest, uint32_t timeout_ms);
// Reports how many bytes the chosen endpoint's host buffer already holds, without starting a
// transfer.
[[nodiscard]] int wmtk_ap_get_data_available_in_host_buffer(wmtk_ap_handle_t ap, bool binary, uint32_t* dest);
// Reads text bytes (100 ms each) until a read fails; 0.
int wmtk_ap_clear_input_stream(wmtk_ap_handle_t ap);
// Above sub-version 2 this is one MISC request. Otherwise it runs ten rounds of draining the text
// input, with an empty line sent in the first five; that path always returns 0.
[[nodiscard]] int wtmk_ap_flush_command_buffer(wmtk_ap_handle_t ap);
// One text line without its CR/LF; a buffer length below 1 gives 1.
[[nodiscard]] int wmtk_readline_ap(wmtk_ap_handle_t ap, char* buffer, uint32_t length, uint32_t timeout_ms);

// ---- request helpers ---------------------------------------------------------------------------

[[nodiscard]] int wmtk_ap_control_transfer(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint16_t index_ctrl);
[[nodiscard]] int wmtk_ap_control_out_transfer5(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint64_t payload,
                                                uint16_t index_ctrl);
[[nodiscard]] int wmtk_ap_control_in_transfer5(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint64_t* dest,
                                               uint16_t index_ctrl);

// ---- settings and queries (internal ones; the exported ones are in wmtk_api_access_point.h) -----

[[nodiscard]] int wmtk_ap_get_sync_value_subtractor(wmtk_ap_handle_t ap, uint64_t* dest);
[[nodiscard]] int wmtk_ap_get_sensor_group(wmtk_ap_handle_t ap, uint32_t* dest);
[[nodiscard]] int wmtk_ap_set_sensor_group(wmtk_ap_handle_t ap, uint16_t group);
[[nodiscard]] int wmtk_ap_get_ap_group(wmtk_ap_handle_t ap, uint32_t* dest);
[[nodiscard]] int wmtk_ap_set_ap_group(wmtk_ap_handle_t ap, uint16_t group);
[[nodiscard]] int wmtk_ap_get_sync_value(wmtk_ap_handle_t ap, uint64_t* dest);
[[nodiscard]] int wtmk_ap_set_sync_value(wmtk_ap_handle_t ap, uint64_t sync_value);
[[nodiscard]] int wtmk_ap_reset_sync_value(wmtk_ap_handle_t ap);
[[nodiscard]] int wmtk_ap_get_host_ap_sync_delta(wmtk_ap_handle_t ap, int64_t* dest);
[[nodiscard]] int wmtk_ap_set_expected_sync_delta(wmtk_ap_handle_t ap, uint16_t step);
[[nodiscard]] int wmtk_ap_get_expected_sync_delta(wmtk_ap_handle_t ap, uint16_t* dest);
[[nodiscard]] int wmtk_ap_set_verbose_events(wmtk_ap_handle_t ap, uint16_t on);
[[nodiscard]] int wmtk_ap_set_verbose_error_events(wmtk_ap_handle_t ap, uint16_t on);
[[nodiscard]] int wtmk_ap_override_led_color(wmtk_ap_handle_t ap, bool red, bool green, bool blue);
[[nodiscard]] int wtmk_ap_enable_blinking_led(wmtk_ap_handle_t ap);
// flags may be null.
[[nodiscard]] int wmtk_ap_get_wireless_streaming_led_status3(wmtk_ap_handle_t ap, uint32_t* status, uint32_t* flags);
// Takes the record directly instead of the opaque handle, like the v1 and v2 forms of the packet
// FIFO flush.
[[nodiscard]] int wmtk_v1_ap_get_wireless_streaming_led_status3(wmtk_access_point_handle* h, uint32_t* status,
                                                                uint32_t* flags);
[[nodiscard]] int wtmk_ap_set_max_latency_value(wmtk_ap_handle_t ap, uint32_t milliseconds);
[[nodiscard]] int wtmk_ap_set_minimum_sync_value3(wmtk_ap_handle_t ap, uint64_t sync_value, uint64_t microseconds);
[[nodiscard]] int wmtk_ap_set_single_ap_mode(wmtk_ap_handle_t ap, uint32_t flag);
[[nodiscard]] int wmtk_ap_get_single_ap_mode(wmtk_ap_handle_t ap, uint32_t* dest);
[[nodiscard]] int wmtk_ap_get_pipe_mappings(wmtk_ap_handle_t ap, uint32_t* mappings);
[[nodiscard]] int wmtk_ap_set_pipe_mappings(wmtk_ap_handle_t ap, const uint32_t* mappings);
[[nodiscard]] int wmtk_ap_set_monitor_timing_mode(wmtk_ap_handle_t ap, bool timing_mode);
// Takes the opaque handle. The two declarations after it take the record, one for each generation.
[[nodiscard]] int wtmk_ap_flush_packet_fifo(wmtk_ap_handle_t ap);
[[nodiscard]] int wtmk_v1_ap_flush_packet_fifo(wmtk_access_point_handle* h);
[[nodiscard]] int wtmk_v2_ap_flush_packet_fifo(wmtk_access_point_handle* h);
[[nodiscard]] int wtmk_ap_stop_pwm_output(wmtk_ap_handle_t ap);
[[nodiscard]] int wtmk_ap_start_pwm_output(wmtk_ap_handle_t ap);
[[nodiscard]] int wmtk_ap_get_radio1_register_values(wmtk_ap_handle_t ap, uint8_t reg, uint32_t* current,
                                                     uint32_t* expected);
[[nodiscard]] int wmtk_ap_get_radio2_register_values(wmtk_ap_handle_t ap, uint8_t reg, uint32_t* current,
                                                     uint32_t* expected);
[[nodiscard]] int wmtk_v1_ap_get_debug_info(wmtk_ap_handle_t ap, char* buffer, int32_t size);

// ---- radio set-up -----------------------------------------------------------------------------

[[nodiscard]] int wmtk_init_access_point_wireless_internal(wmtk_ap_handle_t ap, uint8_t channel1, uint8_t channel2,
                                                           uint32_t block_a, uint32_t block_b, uint8_t radio1_pipes,
                                                           uint8_t radio2_pipes, bool paired_test_mode);
// The radio set-up settings come in pairs, one value for each of the two radios, as the parameter
// names show.
[[nodiscard]] int wmtk_ap_set_radio_channels(wmtk_ap_handle_t ap, uint32_t channel1, uint32_t channel2);
[[nodiscard]] int wmtk_ap_get_radio_channels(wmtk_ap_handle_t ap, uint32_t* channel1, uint32_t* channel2);
[[nodiscard]] int wmtk_ap_set_radio_block_addresses(wmtk_ap_handle_t ap, uint32_t block_a, uint32_t block_b);
[[nodiscard]] int wmtk_ap_get_radio_blocks(wmtk_ap_handle_t ap, uint32_t* block_a, uint32_t* block_b);
[[nodiscard]] int wmtk_ap_set_radio_pipe_counts(wmtk_ap_handle_t ap, uint32_t radio1_pipes, uint32_t radio2_pipes);
// radio2_pipes may be null.
[[nodiscard]] int wmtk_ap_get_radio_pipe_counts(wmtk_ap_handle_t ap, uint32_t* radio1_pipes, uint32_t* radio2_pipes);
[[nodiscard]] int wmtk_ap_set_radio_ch1_rf_power(wmtk_ap_handle_t ap, uint8_t level);
[[nodiscard]] int wmtk_ap_set_radio_ch2_rf_power(wmtk_ap_handle_t ap, uint8_t level);
[[nodiscard]] int wmtk_ap_set_radio_rf_power(wmtk_ap_handle_t ap, uint8_t level);
[[nodiscard]] int wmtk_ap_start_wireless_config_update(wmtk_ap_handle_t ap, bool paired_test_mode);
[[nodiscard]] int wmtk_ap_get_wireless_config_update_status(wmtk_ap_handle_t ap, uint32_t* done);
[[nodiscard]] int wmtk_ap_disable_wireless_config(wmtk_ap_handle_t ap);

// ---- identity, pins, memory, versions -----------------------------------------------------------

// When not 0, replaces the built-in minimum first-generation access point firmware version.
extern uint64_t g_ap_override_version;

[[nodiscard]] int wmtk_ap_get_minimum_host_library_version(wmtk_ap_handle_t ap, uint64_t* dest);

// ---- maintenance (internal ones) ---------------------------------------------------------------

[[nodiscard]] int wmtk_ap_populate_sensor_group(wmtk_ap_handle_t ap);
[[nodiscard]] int wmtk_ap_get_access_point_sync_value_subtractor(wmtk_ap_handle_t ap);

// ---- second-generation streaming controls ------------------------------------------------------

[[nodiscard]] int wmtk_v2_ap_set_sync_box_output_while_streaming(wmtk_access_point_handle* h, uint32_t on_flag);
// The second-generation controls take the record directly instead of the opaque handle.
[[nodiscard]] int wmtk_v2_ap_set_minimum_sync_value_while_streaming(wmtk_access_point_handle* h,
                                                                    uint64_t min_sync_value_us);
[[nodiscard]] int wmtk_v2_ap_set_max_latency_while_streaming(wmtk_access_point_handle* h, uint32_t max_latency_ms);

}  // extern "C"
