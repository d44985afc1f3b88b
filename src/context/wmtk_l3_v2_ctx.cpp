// Second-generation systems: opening the access points through the text protocol, their clock
// models, and the sensors of their radio meshes.
#include "context/wmtk_l3_v2_ctx.h"

#include <cinttypes>

#include <wmtk/wmtk_api_access_point.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "foundation/wmtk_output_rates.h"
#include "v2_common_misc.h"

namespace {

constexpr uint32_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;

const char* item(wmtk_device_data_t which) { return wmtk_device_data_t_to_str(which); }

// Opens access point i, marks its handle second-generation and counts it. It then reads its
// microsecond clock, seeds the clock model, writes back the host-to-access-point epoch offset, and
// reads its id, case id and board version. The count is raised right after opening, so a later
// failing step still leaves the access point counted.
[[nodiscard]] int open_one(wmtk_context_t* ctx, uint32_t i) {
    wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
    wmtk_v2_sensor_device_handle_t* link = &ap->monitor_v2_handle;
    int r = wmtk_v2_accesspoint_open(link, static_cast<int>(i));
    if (r != WMTK_OK) return r;
    ap->ap_handle_version = WMTK_V2_HANDLE;
    ++ctx->num_configured_aps;
    ap->last_sync64_value_rxed = 0;

    uint64_t clock_us = 0;
    // The clock is read over the text protocol by its data item name.
    r = wmtk_v2_get_uint64_str(link, item(DEVICE_DATA_SYNC_VALUE), &clock_us);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Current AP Microsecond sync value is %" PRIu64 "\n", clock_us);
    // The clock model update refuses a null handle only.
    (void)wmtk_ap_update_sync_clock_modifier(ap, wmtk_epoch_microsecond_to_epoch_access_point(clock_us), 0);
    // The access point's epoch: host milliseconds minus its own clock's.
    const uint64_t offset_ms = wmtk_get_time_ms_64(nullptr) - clock_us / 1000u;
    r = wmtk_v2_set_uint64_str(link, item(DEVICE_DATA_EPOCH_MS_OFFSET), offset_ms);
    if (r != WMTK_OK) return r;

    wmtk_access_point_configuration_t& c = ap->ap_configuration;
    r = wmtk_v2_get_uint32_str(link, item(DEVICE_DATA_SENSOR_ID), &c.id);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Got V2 AP ID as %u\n", c.id);
    r = wmtk_v2_get_string2(link, item(DEVICE_DATA_CASE_ID), c.case_id, sizeof c.case_id);
    if (r != WMTK_OK) return r;
    return wmtk_v2_get_uint32_str(link, item(DEVICE_DATA_HARDWARE_ID), &c.board_version);
}

}  // namespace

extern "C" {

int wmtk_ctx_v2_open_all_access_points(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    uint32_t n = 0;
    int r = wmtk_v2_ap_get_num_accesspoints_on_host(&n);
    if (r != WMTK_OK) return r;
    // Access points beyond the context's capacity are left unopened; only the first
    // WMTK_MAX_APS_PER_CONTEXT indices are used.
    if (n > WMTK_MAX_APS_PER_CONTEXT) {
        wmtk_log_warning("%u access points attached, a context opens the first %d\n", n, WMTK_MAX_APS_PER_CONTEXT);
        n = WMTK_MAX_APS_PER_CONTEXT;
    }
    // The first failure stops the loop, and access points opened before it stay open and counted.
    for (uint32_t i = 0; i < n; ++i) {
        r = open_one(the_context, i);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

int wmtk_ctx_v2_mesh_devices_cmd(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    // Shared across all access points, so each mesh table fills the sensor slots after the
    // previous one's.
    int next_slot = 0;
    int result = WMTK_OK;
    for (wmtk_access_point_handle& ap : the_context->ap_handle_list) {
        if (ap.ap_handle_version != WMTK_V2_HANDLE) continue;
        // A failing access point does not stop the others; only the last failure is kept.
        const int r = wmtk_v2_mesh_devices_cmd(&ap.monitor_v2_handle, WMTK_MAX_SENSORS_PER_CONTEXT, &next_slot,
                                               the_context->sensor_list);
        if (r != WMTK_OK) result = r;
    }
    return result;
}

int wmtk_ap_v2_init_handle_settings(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    int result = WMTK_OK;
    const uint32_t aps = wmtk_ctx_configured_aps(the_context);
    // A failed buffer query is remembered but does not stop the other access points or the later
    // steps.
    for (uint32_t i = 0; i < aps; ++i) {
        uint32_t pending = 0;
        const int r = wmtk_usb_get_data_available_in_host_buffer(
            &the_context->ap_handle_list[i].monitor_v2_handle.ep_in_buffer, &pending);
        if (r == WMTK_OK) {
            wmtk_log_debug("There is %u bytes in AP binary ring buffer immediately after opening, expected to be 0.\n",
                           pending);
        } else {
            wmtk_log_error("Failed to get binary in ring buffer size.\n");
            result = r;
        }
    }
    // A mesh table failure returns at once and replaces any earlier buffer-query failure.
    int r = wmtk_ctx_v2_mesh_devices_cmd(the_context);
    if (r != WMTK_OK) return r;

    // The rate comes from sensor slot 0 as filled by the mesh tables. A zero rate leaves both
    // expected deltas as they were and avoids dividing by zero; the division truncates.
    const uint32_t rate = the_context->sensor_list[0].discovered_device_id_data.v2_output_rate;
    if (rate != 0) {
        the_context->expected_sync_delta = kSyncCountsPerSecond / rate;
        the_context->expected_sync_delta_us = wmtk_monitor_get_expected_sync_delta_microseconds(rate);
    }

    wmtk_access_point_handle* ap0 = &the_context->ap_handle_list[0];
    // Taken before the sync read, so the read's round-trip time in milliseconds goes to the clock
    // model with the value.
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    uint64_t clock_us = 0;
    r = wmtk_v2_sync_value(&ap0->monitor_v2_handle, &clock_us);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get sync value from access point during context initializatin, r=%d %s\r\n", r,
                       wmtk_status_text(r));
        return r;
    }
    // The clock model update refuses a null handle only.
    (void)wmtk_ap_update_sync_clock_modifier(ap0, wmtk_epoch_microsecond_to_epoch_access_point(clock_us),
                                             wmtk_get_time_ms_64(nullptr) - start);
    // May still carry a ring-buffer query failure even though every later step succeeded.
    return result;
}

int wmtk_update_sync_time_delta_ms(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    // Host time is taken before the clock read, so the read's latency is not in the difference.
    const uint64_t host_ms = wmtk_get_time_ms_64(nullptr);
    uint64_t clock_us = 0;
    const int r = wmtk_v2_sync_value(&the_context->ap_handle_list[0].monitor_v2_handle, &clock_us);
    if (r != WMTK_OK) return r;
    // The unsigned difference wraps when the access point's clock is ahead, and the cast turns it
    // negative. For example, host 5,000 ms and clock 7,000,000 us give -2,000.
    the_context->sync_time_delta_ms = static_cast<int64_t>(host_ms - clock_us / 1000u);
    return WMTK_OK;
}

}  // extern "C"
