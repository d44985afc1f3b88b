// First-generation radio set-up: channels, address blocks and pipe counts of the two radios, the
// apply request with its status question, RF power, and switching wireless reception off.
#include "device/wmtk_ap.h"

#include <wmtk/wmtk_api_access_point.h>
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_internal.h"

namespace {

// Highest channel number accepted by the wireless initialisation below.
constexpr uint32_t kMaxChannel = 95;
// Pause used in place of the status question when the firmware cannot answer it.
constexpr uint64_t kNoStatusPauseMs = 30;
// Index values of the start-wireless-config-update request: 0 applies the settings, 2 applies them
// in paired test mode, and 1 is sent by the disable call.
constexpr uint16_t kApplyNormal = 0;
constexpr uint16_t kApplyPairedTest = 2;
constexpr uint16_t kDisableWireless = 1;

libusb_device_handle* devh_of(wmtk_ap_handle_t ap) { return wmtk_get_ap_handle(ap)->ap_v1_handle.devh; }

// OUT / IN request with a pair of 32-bit values on a first-generation handle.
[[nodiscard]] int set_pair(wmtk_ap_handle_t ap, uint8_t request, uint32_t first, uint32_t second) {
    // Both pair helpers refuse null and second-generation handles before touching devh.
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    return wmtk_usb_control_transfer_o_u32_u32_5(devh_of(ap), request, 0, 0, first, second);
}
[[nodiscard]] int get_pair(wmtk_ap_handle_t ap, uint8_t request, uint32_t* first, uint32_t* second) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(first);
    // Only first is checked here. The channel and block getters check second themselves; the pipe
    // count getter passes it on unchecked.
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    return wmtk_usb_control_transfer_i_u32_u32_5(devh_of(ap), request, 0, 0, first, second);
}

[[nodiscard]] int rf_power(wmtk_ap_handle_t ap, uint16_t index, uint8_t level) {
    WMTK_CHECK_NULL(ap);
    // RF power needs sub-version 16. It rides on the radio block address request with the level as
    // value and the radio chosen by index 2 or 3; index 1 of that request carries the expected
    // sync delta.
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 16,
                        "Setting the RF power level on AP firmware versions prior to sub-version 16 is not supported.");
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, level, index);
}

}  // namespace

extern "C" {

int wmtk_ap_set_radio_channels(wmtk_ap_handle_t ap, uint32_t channel1, uint32_t channel2) {
    return set_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_CHANNELS, channel1, channel2);
}

int wmtk_ap_get_radio_channels(wmtk_ap_handle_t ap, uint32_t* channel1, uint32_t* channel2) {
    WMTK_CHECK_NULL(channel2);
    return get_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_CHANNELS, channel1, channel2);
}

int wmtk_ap_set_radio_block_addresses(wmtk_ap_handle_t ap, uint32_t block_a, uint32_t block_b) {
    return set_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, block_a, block_b);
}

int wmtk_ap_get_radio_blocks(wmtk_ap_handle_t ap, uint32_t* block_a, uint32_t* block_b) {
    WMTK_CHECK_NULL(block_b);
    return get_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES, block_a, block_b);
}

int wmtk_ap_set_radio_pipe_counts(wmtk_ap_handle_t ap, uint32_t radio1_pipes, uint32_t radio2_pipes) {
    return set_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS, radio1_pipes, radio2_pipes);
}

int wmtk_ap_get_radio_pipe_counts(wmtk_ap_handle_t ap, uint32_t* radio1_pipes, uint32_t* radio2_pipes) {
    return get_pair(ap, WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS, radio1_pipes, radio2_pipes);
}

int wmtk_ap_set_radio_ch1_rf_power(wmtk_ap_handle_t ap, uint8_t level) { return rf_power(ap, 2, level); }

int wmtk_ap_set_radio_ch2_rf_power(wmtk_ap_handle_t ap, uint8_t level) { return rf_power(ap, 3, level); }

int wmtk_ap_set_radio_rf_power(wmtk_ap_handle_t ap, uint8_t level) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    // Radio 1 is set first; a failure there leaves radio 2 unchanged.
    const int r = wmtk_ap_set_radio_ch1_rf_power(ap, level);
    if (r != WMTK_OK) return r;
    return wmtk_ap_set_radio_ch2_rf_power(ap, level);
}

int wmtk_ap_get_wireless_config_update_status(wmtk_ap_handle_t ap, uint32_t* done) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(done);
    *done = 0;
    WMTK_AP_REQUIRE_SUB(wmtk_get_ap_handle(ap), 23, nullptr);
    uint32_t answer = 0;
    const int r = wmtk_usb_control_transfer_i_u32_u32_5(
        devh_of(ap), WMTK_AP_VENDOR_REQUEST_START_WIRELESS_CONFIG_UPDATE, 0, 0, &answer, nullptr);
    // Any nonzero answer counts as done, and done is written only on a successful read.
    if (r == WMTK_OK && answer != 0) *done = 1;
    return r;
}

int wmtk_ap_start_wireless_config_update(wmtk_ap_handle_t ap, bool paired_test_mode) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(wmtk_get_ap_handle(ap));
    int r = wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_START_WIRELESS_CONFIG_UPDATE, 0,
                                     paired_test_mode ? kApplyPairedTest : kApplyNormal);
    if (r != WMTK_OK) return r;
    // One status question; the done flag itself is not waited for.
    uint32_t done = 0;
    // The status is asked once, right after the apply request. Firmware before sub-version 23
    // cannot answer, so a short fixed pause stands in and success is returned.
    r = wmtk_ap_get_wireless_config_update_status(ap, &done);
    if (r == WMTK_UNSUPPORTED_COMMAND) {
        wmtk_msleep(kNoStatusPauseMs);
        return WMTK_OK;
    }
    return r;
}

int wmtk_init_access_point_wireless_internal(wmtk_ap_handle_t ap, uint8_t channel1, uint8_t channel2, uint32_t block_a,
                                             uint32_t block_b, uint8_t radio1_pipes, uint8_t radio2_pipes,
                                             bool paired_test_mode) {
    if (ap == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    // Channels 0 to 95 pass; for example 96 on either radio is rejected before anything is sent.
    if (channel1 > kMaxChannel || channel2 > kMaxChannel) {
        wmtk_log_error("Wireless channels cannot be > %d\n", static_cast<int>(kMaxChannel));
        return WMTK_INVALID_PARAM;
    }
    // Equal channels are allowed only for paired test mode.
    if (channel1 == channel2 && !paired_test_mode) {
        wmtk_log_error("Wireless channel 1 cannot be the same as wireless channel 2\n");
        return WMTK_INVALID_PARAM;
    }
    // Order: channels, block addresses, pipe counts, a read-back, then the apply request. Any
    // failed step stops the sequence.
    int r = wmtk_ap_set_radio_channels(ap, channel1, channel2);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_set_radio_block_addresses(ap, block_a, block_b);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Setting pipes counts back as %u %u\n", radio1_pipes, radio2_pipes);
    r = wmtk_ap_set_radio_pipe_counts(ap, radio1_pipes, radio2_pipes);
    if (r != WMTK_OK) return r;
    uint32_t back1 = 0;
    uint32_t back2 = 0;
    // The read-back values are only logged; a read error is logged first and then returned.
    r = wmtk_ap_get_radio_pipe_counts(ap, &back1, &back2);
    wmtk_log_debug("Got pipes counts back as %u %u\n", back1, back2);
    if (r != WMTK_OK) return r;
    return wmtk_ap_start_wireless_config_update(ap, paired_test_mode);
}

int wmtk_init_access_point_wireless(wmtk_ap_handle_t ap, uint8_t channel1, uint8_t channel2, uint32_t block_a,
                                    uint32_t block_b, uint8_t radio1_pipes, uint8_t radio2_pipes) {
    return wmtk_init_access_point_wireless_internal(ap, channel1, channel2, block_a, block_b, radio1_pipes,
                                                    radio2_pipes, false);
}

int wmtk_ap_disable_wireless_config(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    return wmtk_ap_dispatch(
        ap,
        [&] {
            // First-generation handles need sub-version 13 and send index 1 on the update request.
            // Second-generation handles set the wireless protocol configuration value to 0.
            WMTK_AP_REQUIRE_SUB(h, 13,
                                "Disabling wireless is not supported on AP firmware version prior to usb subprotocol "
                                "version 13\n");
            return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_START_WIRELESS_CONFIG_UPDATE, 0,
                                            kDisableWireless);
        },
        [](auto* link) { return wmtk_v2_set_uint32(link, CONFIG_V2_WIRELESS_PROTOCOL, 0); },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

}  // extern "C"
