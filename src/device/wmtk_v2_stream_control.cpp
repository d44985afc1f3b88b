// The vendor requests that replace text commands while a second-generation access point streams.
#include <cinttypes>
#include <cstdio>

#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"

using namespace wmtk::v2;

extern "C" {

// Any nonzero on_flag counts as on. The choice picks both the request (set or clear the output
// pin) and the value, 1 or 0, sent with it over the handle's monitor link.
int wmtk_v2_ap_set_sync_box_output_while_streaming(wmtk_access_point_handle* h, uint32_t on_flag) {
    WMTK_CHECK_NULL(h);
    const bool on = on_flag != 0;
    wmtk_log_debug("Setting sync box output %s while streaming\n", on ? "on" : "off");
    return wmtk_v2_control_out_transfer(
        &h->monitor_v2_handle, on ? WMTK_V2_CONTROL_TRANSFER_SET_OUTPUT_PIN : WMTK_V2_CONTROL_TRANSFER_CLEAR_OUTPUT_PIN,
        0, on ? 1 : 0, 0);
}

int wmtk_v2_ap_set_minimum_sync_value_while_streaming(wmtk_access_point_handle* h, uint64_t min_sync_value_us) {
    WMTK_CHECK_NULL(h);
    wmtk_log_info("Setting minimum sync value on AP to %" PRIu64 "\n", min_sync_value_us);
    return wmtk_v2_control_out_transfer(&h->monitor_v2_handle, WMTK_V2_CONTROL_TRANSFER_SET_MINIMUM_SYNC_VALUE, 0,
                                        min_sync_value_us, 0);
}

// The text "l<ms>\r" is built only for the debug log, and the request itself carries
// max_latency_ms as its value. The largest uint32, 4294967295, gives 12 characters, well inside
// the 32-byte buffer.
int wmtk_v2_ap_set_max_latency_while_streaming(wmtk_access_point_handle* h, uint32_t max_latency_ms) {
    WMTK_CHECK_NULL(h);
    char shown[32];
    std::snprintf(shown, sizeof shown, "l%u\r", max_latency_ms);
    wmtk_log_debug("Sending set max latency command of '%s'\n", shown);
    return wmtk_v2_control_out_transfer(&h->monitor_v2_handle, WMTK_V2_CONTROL_TRANSFER_SET_MAX_LATENCY, 0,
                                        max_latency_ms, 0);
}

}  // extern "C"
