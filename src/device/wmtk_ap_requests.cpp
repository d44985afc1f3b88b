// First-generation access point vendor requests and the settings and queries built on them, with
// the second-generation branches of the operations that serve both generations.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_time.h"
#include "foundation/wmtk_internal.h"

namespace {

constexpr uint32_t kTextTimeoutMs = 5000;
constexpr uint32_t kTextAnswerLength = 8192;
// Highest sensor group accepted from a text answer.
constexpr uint32_t kMaxSensorGroup = 8;
// Flush completion is polled up to 20 times, 20 ms apart, about 400 ms in all. Firmware before
// sub-version 21 gets a fixed 50 ms pause instead.
constexpr int kFlushPolls = 20;
constexpr uint64_t kFlushPollPauseMs = 20;
constexpr uint64_t kFlushPauseOldFirmwareMs = 50;

libusb_device_handle* devh_of(wmtk_access_point_handle* h) { return h->ap_v1_handle.devh; }

// IN request whose answer is a pair of 32-bit values (second may be null).
[[nodiscard]] int in_pair(wmtk_access_point_handle* h, uint8_t request, uint16_t value, uint16_t index, uint32_t* first,
                          uint32_t* second) {
    // These pair helpers use the raw first-generation devh; callers must already have checked the
    // handle generation.
    return wmtk_usb_control_transfer_i_u32_u32_5(devh_of(h), request, value, index, first, second);
}

// OUT request carrying a pair of 32-bit values.
[[nodiscard]] int out_pair(wmtk_access_point_handle* h, uint8_t request, uint16_t value, uint16_t index, uint32_t first,
                           uint32_t second) {
    return wmtk_usb_control_transfer_o_u32_u32_5(devh_of(h), request, value, index, first, second);
}

// The leading decimal number of a text (0 when there is none).
uint32_t leading_number(const char* text, const char** end) {
    char* stop = nullptr;
    // strtoul skips leading whitespace, so repeated calls walk a list of numbers on separate
    // lines. With no digits, stop equals text and 0 is returned.
    const unsigned long v = std::strtoul(text, &stop, 10);
    if (end != nullptr) *end = stop;
    return static_cast<uint32_t>(v);
}

[[nodiscard]] int register_values(wmtk_ap_handle_t ap, uint16_t index, uint8_t reg, uint32_t* current,
                                  uint32_t* expected) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(current);
    WMTK_CHECK_NULL(expected);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // Register reads need sub-version 20: the MISC request takes the register as value and the
    // radio as index (5 or 6).
    WMTK_AP_REQUIRE_SUB(h, 20, "AP protocol versions prior to 20 do not support the radio register_values command.\n");
    return in_pair(h, WMTK_AP_VENDOR_REQUEST_MISC, reg, index, current, expected);
}

[[nodiscard]] int blink_threshold(wmtk_ap_handle_t ap, uint8_t request, uint32_t threshold) {
    WMTK_CHECK_NULL(ap);
    // The threshold is split into the high 16 bits as value and the low 16 as index. For example
    // 0x00012345 gives value 0x0001, index 0x2345.
    return wmtk_ap_control_transfer(ap, request, static_cast<uint16_t>(threshold >> 16),
                                    static_cast<uint16_t>(threshold & 0xFFFFu));
}

// Microseconds of a sync-count quantity.
uint64_t sync_to_us(uint64_t sync_value) { return wmtk_epoch_access_point_to_epoch_microsecond2(sync_value); }

[[nodiscard]] int v2_minimum_sync_value(wmtk_access_point_handle* h, uint64_t sync_value, uint64_t microseconds) {
    wmtk_log_debug("minimum_sync_value=%" PRIu64 ", v2_sync_value_us=%" PRIu64 "\n", sync_value, microseconds);
    uint64_t us = microseconds;
    // A nonzero microseconds argument is used as it is. Otherwise a nonzero sync value is
    // converted and shifted by the handle's clock modifier.
    if (us == 0 && sync_value != 0) {
        const uint64_t base_us = sync_to_us(sync_value);
        const int64_t modifier = h->sync_value_clock_modifier;
        const uint64_t modifier_us =
            sync_to_us(modifier < 0 ? static_cast<uint64_t>(-(modifier + 1)) + 1u : static_cast<uint64_t>(modifier));
        us = modifier < 0 ? base_us - modifier_us : base_us + modifier_us;
        wmtk_log_debug("min sync value in us=%" PRIu64 ", clock modifier in us=%" PRIu64 " (%s)\n", base_us,
                       modifier_us, modifier < 0 ? "subtracted" : "added");
    }
    wmtk_log_debug("Setting minimum sync value to %" PRIu64 " us (low 32 bits %u), last AP sync value %" PRIu64
                   ", clock modifier %" PRId64 "\n",
                   us, static_cast<uint32_t>(us), h->current_ap_sync_value_64, h->sync_value_clock_modifier);
    // While streaming, a separate call carries the value; otherwise it goes through the v2
    // minimum-sync setting.
    if (h->monitor_v2_handle.is_streaming_flag) return wmtk_v2_ap_set_minimum_sync_value_while_streaming(h, us);
    return wmtk_v2_min_sync_set(&h->monitor_v2_handle, us);
}

[[nodiscard]] int pipe_mappings_by_text(wmtk_ap_handle_t ap, uint32_t* mappings) {
    char answer[kTextAnswerLength];
    // Seven answer lines are expected. One number per sensor slot is read in order, and slots past
    // the available numbers get 0.
    const int r = wmtk_send_accesspoint_cmd(ap, "getpipemappings\n", answer, sizeof answer, 7, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Pipe mappings response is: '%s'\n", answer);
    const char* next = answer;
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_AP; ++i) {
        const char* end = next;
        mappings[i] = leading_number(next, &end);
        next = end;
    }
    return WMTK_OK;
}

void log_mappings(const char* title, const uint32_t* mappings) {
    wmtk_log_debug("%s", title);
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_AP; ++i) wmtk_log_debug2("%u, ", mappings[i]);
    wmtk_log_debug2("\n");
}

}  // namespace

extern "C" {

// ---- request helpers ---------------------------------------------------------------------------

int wmtk_ap_control_transfer(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint16_t index_ctrl) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // Only first-generation handles reach the transfer; others return the macro's error.
    WMTK_AP_REQUIRE_V1(h);
    return wmtk_usb_control_transfer(devh_of(h), request, value, index_ctrl);
}

int wmtk_ap_control_out_transfer5(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint64_t payload,
                                  uint16_t index_ctrl) {
    WMTK_CHECK_NULL(ap);
    // Unlike wmtk_ap_control_transfer, these two 64-bit helpers do not test the handle generation.
    return wmtk_usb_control_transfer_o_u64_5(devh_of(wmtk_get_ap_handle(ap)), request, value, index_ctrl, payload);
}

int wmtk_ap_control_in_transfer5(wmtk_ap_handle_t ap, uint8_t request, uint16_t value, uint64_t* dest,
                                 uint16_t index_ctrl) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    return wmtk_usb_control_transfer_i_u64_5(devh_of(wmtk_get_ap_handle(ap)), request, value, index_ctrl, dest);
}

// ---- identity, groups, sync values -------------------------------------------------------------

int wmtk_ap_get_id_and_board_version(wmtk_ap_handle_t ap, uint32_t* id, uint32_t* board_version) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(id);
    WMTK_CHECK_NULL(board_version);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // One AP info request answers both the id and the board version.
    return in_pair(h, WMTK_AP_VENDOR_REQUEST_AP_INFO, 0, 0, id, board_version);
}

int wmtk_ap_get_sync_value_subtractor(wmtk_ap_handle_t ap, uint64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SYNC_SUBTRACTOR, 0, dest, 0);
}

int wmtk_ap_get_sensor_group(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Any nonzero sub-version uses the vendor request. Sub-version 0 asks by text and accepts
    // groups 0 to 8 only.
    if (h->usb_protocol_subversion != 0) return in_pair(h, WMTK_AP_VENDOR_REQUEST_SENSOR_GROUP, 0, 0, dest, nullptr);
    char answer[kTextAnswerLength];
    const int r = wmtk_send_accesspoint_cmd(ap, "getsensorgroup\n", answer, sizeof answer, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    const uint32_t group = leading_number(answer, nullptr);
    if (group > kMaxSensorGroup) {
        wmtk_log_error("sensor group out of range, %u, from string '%s'\n", group, answer);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    *dest = group;
    return WMTK_OK;
}

int wmtk_ap_set_sensor_group(wmtk_ap_handle_t ap, uint16_t group) {
    WMTK_CHECK_NULL(ap);
    wmtk_log_debug("Setting AP sensor group to %u\n", group);
    // The generation check happens inside wmtk_ap_control_transfer.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_SENSOR_GROUP, group, 0);
}

int wmtk_ap_get_ap_group(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    return in_pair(h, WMTK_AP_VENDOR_REQUEST_AP_GROUP, 0, 0, dest, nullptr);
}

int wmtk_ap_set_ap_group(wmtk_ap_handle_t ap, uint16_t group) {
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_AP_GROUP, group, 0);
}

int wmtk_ap_get_sync_value(wmtk_ap_handle_t ap, uint64_t* dest) {
    return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SYNC_VALUE, 0, dest, 0);
}

int wtmk_ap_set_sync_value(wmtk_ap_handle_t ap, uint64_t sync_value) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    // The clock and the subtractor get the same value, a whole multiple of 20 counts.
    const uint64_t value = sync_value - sync_value % 20;
    // For example 1234 becomes 1220 for both the clock and the subtractor.
    const int r1 = wmtk_ap_control_out_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SYNC_VALUE, 0, value, 0);
    const int r2 = wmtk_ap_control_out_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SYNC_SUBTRACTOR, 0, value, 0);
    // Both writes are always attempted; the first one's error takes precedence.
    return r1 != WMTK_OK ? r1 : r2;
}

int wtmk_ap_reset_sync_value(wmtk_ap_handle_t ap) { return wtmk_ap_set_sync_value(ap, 0); }

int wmtk_ap_get_host_ap_sync_delta(wmtk_ap_handle_t ap, int64_t* dest) {
    if (ap == nullptr || dest == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    const uint64_t host_now = wmtk_get_now_sync_value_host();
    uint64_t ap_value = 0;
    const int r = wmtk_ap_get_sync_value(ap, &ap_value);
    if (r != WMTK_OK) {
        wmtk_log_debug("r=%d, ", r);
        return r;
    }
    *dest = static_cast<int64_t>(host_now - ap_value);
    return WMTK_OK;
}

int wmtk_ap_set_expected_sync_delta(wmtk_ap_handle_t ap, uint16_t step) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 10, nullptr);
    // Needs sub-version 10. Index 1 of the radio block address request selects the expected sync
    // delta.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, step, 1);
}

int wmtk_ap_get_expected_sync_delta(wmtk_ap_handle_t ap, uint16_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_SUB(h, 10, nullptr);
    // The read is seeded with dest's current value; a successful answer is cut to 16 bits.
    uint32_t step = *dest;
    const int r = in_pair(h, WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, 0, 1, &step, nullptr);
    if (r == WMTK_OK) *dest = static_cast<uint16_t>(step);
    return r;
}

// ---- events and LEDs ---------------------------------------------------------------------------

int wmtk_ap_set_verbose_events(wmtk_ap_handle_t ap, uint16_t on) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 2, nullptr);
    // Event verbosity uses index 0 from sub-version 2; the error-event variant below uses index 1
    // and needs sub-version 7.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_VERBOSE_AP_EVENTS, on, 0);
}

int wmtk_ap_set_verbose_error_events(wmtk_ap_handle_t ap, uint16_t on) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 7, nullptr);
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_VERBOSE_AP_EVENTS, on, 1);
}

int wtmk_ap_override_led_color(wmtk_ap_handle_t ap, bool red, bool green, bool blue) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 14,
                        "Overriding the LED color is not supported on AP usb sub protocol versions prior to 14\n");
    // Bit 4 marks an override and bits 0 to 2 pick the colours. For example red and blue give 16 +
    // 1 + 4 = 21.
    const uint16_t colour = static_cast<uint16_t>(16 + (red ? 1 : 0) + (green ? 2 : 0) + (blue ? 4 : 0));
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_LED, colour, 2);
}

int wtmk_ap_enable_blinking_led(wmtk_ap_handle_t ap) {
    // Value 0, index 0 on the LED request, as opposed to index 2 for a colour override.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_LED, 0, 0);
}

int wmtk_v1_ap_get_wireless_streaming_led_status3(wmtk_access_point_handle* h, uint32_t* status, uint32_t* flags) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(status);
    // Asking for per-pipe flags needs sub-version 11; the status alone needs 8. Sub-version 9 with
    // flags therefore fails on the first check.
    if (flags != nullptr) {
        WMTK_AP_REQUIRE_SUB(
            h, 11,
            "Retrieving wireless LED status with per-pipe flags on AP firmware usb subprotocol versions prior "
            "to 11 is not supported\n");
    }
    WMTK_AP_REQUIRE_SUB(
        h, 8, "Retrieving wireless LED status on AP firmware usb subprotocol versions prior to 8 is not supported\n");
    return in_pair(h, WMTK_AP_VENDOR_REQUEST_LED, 0, 1, status, flags);
}

int wmtk_ap_get_wireless_streaming_led_status3(wmtk_ap_handle_t ap, uint32_t* status, uint32_t* flags) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(status);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap, [&] { return wmtk_v1_ap_get_wireless_streaming_led_status3(h, status, flags); },
        [](auto*) { return static_cast<int>(WMTK_OK); }, {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ap_get_wireless_streaming_led_status(wmtk_ap_handle_t ap, uint32_t* status) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(status);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    return wmtk_v1_ap_get_wireless_streaming_led_status3(h, status, nullptr);
}

// ---- latency and minimum sync value ------------------------------------------------------------

int wtmk_ap_set_max_latency_value_seconds(wmtk_ap_handle_t ap, uint16_t seconds) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap,
        [&] {
            wmtk_log_debug("Called wmtk_ap_set_max_latency_value_seconds(%u seconds)\n", seconds);
            return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_MAX_LATENCY, seconds, 0);
        },
        [&](auto* link) {
            // For example 3 seconds becomes 3000 ms. While streaming, the handle-level call is
            // used instead of the configuration write.
            const uint32_t ms = static_cast<uint32_t>(seconds) * 1000u;
            wmtk_log_debug("Setting max latency on V2 AP to %u ms\n", ms);
            if (link->is_streaming_flag) return wmtk_v2_ap_set_max_latency_while_streaming(h, ms);
            return wmtk_v2_set_uint32(link, CONFIG_V2_WIRELESS_LATENCY_MS, ms);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wtmk_ap_set_max_latency_value(wmtk_ap_handle_t ap, uint32_t milliseconds) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    // Milliseconds are truncated to whole seconds: 2500 becomes 2.
    return wtmk_ap_set_max_latency_value_seconds(ap, static_cast<uint16_t>(milliseconds / 1000u));
}

int wtmk_ap_set_minimum_sync_value3(wmtk_ap_handle_t ap, uint64_t sync_value, uint64_t microseconds) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap,
        [&] {
            WMTK_AP_REQUIRE_SUB(
                h, 30,
                "The wtmk_ap_set_minimum_sync_value function is not supported on AP usb subprotocol versions "
                "prior to 30.\n");
            wmtk_log_info("Setting minimum sync value on AP %u to %" PRIu64 "\r\n", h->ap_configuration.id, sync_value);
            // First-generation handles send the raw sync value on the max latency request with
            // index 32. The microseconds argument only matters in the second-generation branch.
            return wmtk_ap_control_out_transfer5(ap, WMTK_AP_VENDOR_REQUEST_MAX_LATENCY, 0, sync_value, 32);
        },
        [&](auto*) { return v2_minimum_sync_value(h, sync_value, microseconds); },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

int wtmk_ap_set_minimum_sync_value(wmtk_ap_handle_t ap, uint64_t sync_value) {
    return wtmk_ap_set_minimum_sync_value3(ap, sync_value, 0);
}

int wtmk_ap_get_minimum_sync_value(wmtk_ap_handle_t ap, uint64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // Only first-generation handles can read the value back; index 32 matches the setter.
    if (h->ap_handle_version != WMTK_V1_HANDLE) return WMTK_UNSUPPORTED_COMMAND;
    WMTK_AP_REQUIRE_SUB(
        h, 30,
        "The wtmk_ap_get_minimum_sync_value function is not supported on AP usb subprotocol versions prior to "
        "30.\n");
    return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_MAX_LATENCY, 0, dest, 32);
}

int wmtk_ap_get_monitor_latency(wmtk_ap_handle_t ap, uint32_t sensor_id, int64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_SUB(
        h, 28, "The get_monitor_latency function is not supported on AP usb subprotocol versions prior to 28.\n");
    // The search uses the pipe mappings cached in the handle, not a fresh read. The first matching
    // slot is queried with index slot + 1, seeded with dest's current value.
    for (int slot = 0; slot < WMTK_MAX_SENSORS_PER_AP; ++slot) {
        if (h->ap_configuration.pipe_mappings[slot] != sensor_id) continue;
        uint64_t latency = static_cast<uint64_t>(*dest);
        const int r = wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_MAX_LATENCY, 0, &latency,
                                                   static_cast<uint16_t>(slot + 1));
        if (r == WMTK_OK) *dest = static_cast<int64_t>(latency);
        return r;
    }
    wmtk_log_error("Unable to find pipe mapping for monitor id %u on AP %u\n", sensor_id, h->ap_configuration.id);
    return WMTK_INVALID_PARAM;
}

// ---- blink thresholds, single-access-point mode, pipe mappings, timing mode ---------------------

int wmtk_ap_set_warning_blink_threshold(wmtk_ap_handle_t ap, uint32_t threshold) {
    return blink_threshold(ap, WMTK_AP_VENDOR_REQUEST_SET_WARNING_BLINK_THRESHOLD, threshold);
}

int wmtk_ap_set_error_blink_threshold(wmtk_ap_handle_t ap, uint32_t threshold) {
    return blink_threshold(ap, WMTK_AP_VENDOR_REQUEST_SET_ERROR_BLINK_THRESHOLD, threshold);
}

int wmtk_ap_set_single_ap_mode(wmtk_ap_handle_t ap, uint32_t flag) {
    // The flag is cut to 16 bits; reading it back needs sub-version 22.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_SET_SINGLE_AP_MODE, static_cast<uint16_t>(flag), 0);
}

int wmtk_ap_get_single_ap_mode(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_SUB(h, 22, nullptr);
    return in_pair(h, WMTK_AP_VENDOR_REQUEST_SET_SINGLE_AP_MODE, 0, 0, dest, nullptr);
}

int wmtk_ap_get_pipe_mappings(wmtk_ap_handle_t ap, uint32_t* mappings) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(mappings);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Below sub-version 4 the mappings come from text. From 4 up, each slot is read with the slot
    // as value and index 1; the first failure returns with earlier slots already filled.
    if (h->usb_protocol_subversion < 4) return pipe_mappings_by_text(ap, mappings);
    for (uint16_t slot = 0; slot < WMTK_MAX_SENSORS_PER_AP; ++slot) {
        const int r = in_pair(h, WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS, slot, 1, &mappings[slot], nullptr);
        if (r != WMTK_OK) return r;
    }
    log_mappings("Got pipe mappings from AP as: ", mappings);
    return WMTK_OK;
}

int wmtk_ap_set_pipe_mappings(wmtk_ap_handle_t ap, const uint32_t* mappings) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(mappings);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Writes mirror the reads: value is the slot, index is 1, and the second word is 0.
    if (h->usb_protocol_subversion >= 4) {
        for (uint16_t slot = 0; slot < WMTK_MAX_SENSORS_PER_AP; ++slot) {
            const int r = out_pair(h, WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS, slot, 1, mappings[slot], 0);
            if (r != WMTK_OK) return r;
        }
        log_mappings("Set pipe mappings on AP as: ", mappings);
        return WMTK_OK;
    }
    char command[kTextAnswerLength];
    size_t used = static_cast<size_t>(std::snprintf(command, sizeof command, "setpipemappings\n"));
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_AP; ++i) {
        const int n = std::snprintf(command + used, sizeof command - used, "%u\n", mappings[i]);
        // A negative or truncated snprintf result stops the build before the command is sent.
        if (n < 0 || static_cast<size_t>(n) >= sizeof command - used) return WMTK_INSUFFICIENT_RESOURCES;
        used += static_cast<size_t>(n);
    }
    wmtk_log_debug("%s", command);
    char answer[kTextAnswerLength];
    const int r = wmtk_send_accesspoint_cmd(ap, command, answer, sizeof answer, 1, kTextTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to setpipemappings on AP\n");
        return r;
    }
    // The answer counts as accepted only if it starts with "OK" in any letter case.
    if (strncasecmp(answer, "OK", 2) != 0) {
        wmtk_log_error("Failed to set access point device id mappings, outputStringBuffer is '%s'\n", answer);
        return WMTK_INITIALIZATION_ERROR;
    }
    return WMTK_OK;
}

int wmtk_ap_set_monitor_timing_mode(wmtk_ap_handle_t ap, bool timing_mode) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_SUB(
        h, 18,
        "The set_monitor_timing_mode command is not supported on AP firmwareversions prior to usb sub protocol "
        "18\n");
    // Timing mode is index 2 of the pipe count request, with the flag as value.
    return out_pair(h, WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS, timing_mode ? 1 : 0, 2, 0, 0);
}

// ---- packet FIFO, PWM, radio registers, debug information ---------------------------------------

int wtmk_v1_ap_flush_packet_fifo(wmtk_access_point_handle* h) {
    WMTK_CHECK_NULL(h);
    WMTK_AP_REQUIRE_V1(h);
    wmtk_log_debug("Flushing AP packet fifo...\n");
    // The flush request is sent before any waiting; a failure returns at once.
    int r = wmtk_ap_control_transfer(h, WMTK_AP_VENDOR_REQUEST_FLUSH_PACKET_FIFO, 0, 0);
    if (r != WMTK_OK) return r;
    // The stream decoder drops the first sample after a flush.
    h->has_skipped_first_sample = false;
    // Firmware before sub-version 21 cannot report completion, so a fixed pause is used.
    if (h->usb_protocol_subversion < 21) {
        wmtk_msleep(kFlushPauseOldFirmwareMs);
        return WMTK_OK;
    }
    for (int poll = 0; poll < kFlushPolls; ++poll) {
        wmtk_msleep(kFlushPollPauseMs);
        uint32_t done = 0;
        // Each poll waits first and then reads; a nonzero answer means the flush has finished.
        r = in_pair(h, WMTK_AP_VENDOR_REQUEST_FLUSH_PACKET_FIFO, 0, 0, &done, nullptr);
        if (r != WMTK_OK) return r;
        if (done != 0) {
            wmtk_log_debug("AP %u has completed flushing packet fifos...\n", h->ap_configuration.id);
            return WMTK_OK;
        }
        wmtk_log_debug("AP %u has NOT completed flushing packet fifos...\n", h->ap_configuration.id);
    }
    wmtk_log_error("Unable to get positive acknowledgment from AP that buffer flush has completed\n");
    return WMTK_COMMUNICATIONS_ERROR;
}

int wtmk_v2_ap_flush_packet_fifo(wmtk_access_point_handle* h) {
    WMTK_CHECK_NULL(h);
    // The second-generation flush only checks the handle version and sends nothing.
    if (h->ap_handle_version != WMTK_V2_HANDLE) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "Non V2 AP handle\n");
        return WMTK_NOT_V2_AP_HANDLE;
    }
    return WMTK_OK;
}

int wtmk_ap_flush_packet_fifo(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap, [&] { return wtmk_v1_ap_flush_packet_fifo(h); }, [&](auto*) { return wtmk_v2_ap_flush_packet_fifo(h); },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wtmk_ap_stop_pwm_output(wmtk_ap_handle_t ap) {
    // Value 0 stops PWM output on the request; the start call below sends value 1.
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT, 0, 0);
}

int wtmk_ap_start_pwm_output(wmtk_ap_handle_t ap) {
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT, 1, 0);
}

int wmtk_ap_get_radio1_register_values(wmtk_ap_handle_t ap, uint8_t reg, uint32_t* current, uint32_t* expected) {
    // Radio 1 is index 5 and radio 2 is index 6 of the MISC register request.
    return register_values(ap, 5, reg, current, expected);
}

int wmtk_ap_get_radio2_register_values(wmtk_ap_handle_t ap, uint8_t reg, uint32_t* current, uint32_t* expected) {
    return register_values(ap, 6, reg, current, expected);
}

int wmtk_v1_ap_get_debug_info(wmtk_ap_handle_t ap, char* buffer, int32_t size) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(buffer);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    // Buffers under 2 bytes are refused. The answer is written straight into the caller's buffer,
    // and any send failure is reported as a communications error.
    if (size < 2) {
        wmtk_log_error("Debug information buffer of %d bytes is too small\n", size);
        return WMTK_INVALID_PARAM;
    }
    const int r =
        wmtk_send_accesspoint_cmd(ap, "getapdebuginfo\n", buffer, static_cast<uint32_t>(size), 2, kTextTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to getapdebuginfo, outputStringBuffer is '%s'\n", buffer);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    wmtk_log_info("AP Debug Info: '%s'\n", buffer);
    return WMTK_OK;
}

}  // extern "C"
