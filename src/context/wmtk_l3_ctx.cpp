// The streaming context: data model, registry of live contexts and lifecycle.
#include "context/wmtk_l3_ctx.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_record.h"

extern "C" {

wmtk_context_t* g_valid_allocated_handles_list[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES];
bool g_has_initialized_handle_list_flag = false;

void wmtk_initialize_allocated_handle_list(void) {
    if (g_has_initialized_handle_list_flag) return;
    for (auto& slot : g_valid_allocated_handles_list) slot = nullptr;
    g_has_initialized_handle_list_flag = true;
}

int wmtk_ctx_check_registered(const void* context) {
    for (const wmtk_context_t* live : g_valid_allocated_handles_list)
        if (live != nullptr && live == context) return WMTK_OK;
    wmtk_log_error("Unable to locate valid context handle allocation reference for context at address %016" PRIXPTR
                   ", is this a dangling pointer?\n",
                   reinterpret_cast<uintptr_t>(context));
    return WMTK_INVALID_CONTEXT_HANDLE;
}

int wmtk_ctx_check_entry(const void* context, const char* file, int line, const char* name) {
    if (context == nullptr) {
        wmtk_log_null_pointer_error(file, line, "parameter '%s' is null\n", name);
        return WMTK_NULL_PARAMETER_ERROR;
    }
    return wmtk_ctx_check_registered(context);
}

int wmtk_ctx_check_handle(wmtk_ctx_t h) {
    WMTK_CTX_CHECK(h);
    return WMTK_OK;
}

void wmtk_ctx_reset_slot_state(per_device_info_t* slot) {
    // Cleaning up a state that was never set up (all zero) releases nothing.
    wmtk_cleanup_orientation_info(&slot->discovered_device_id_data.orientation_info);
    std::memset(static_cast<void*>(&slot->discovered_device_id_data), 0, sizeof(slot->discovered_device_id_data));
    slot->discovered_device_id_data.first_sample = true;
    slot->discovered_device_id_data.mag_buffer_index = -1;
}

namespace {

void release_context(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) {
        wmtk_disk_ll_release(slot.sensor_sample_list_ptr);
        slot.sensor_sample_list_ptr = nullptr;
    }
    std::free(ctx);
}

}  // namespace

wmtk_ctx_t wmtk_ctx_allocate_new_context(void) {
    wmtk_initialize_allocated_handle_list();
    // Zero-filled allocation: the pages of so large a block stay unbacked until they are written.
    auto* ctx = static_cast<wmtk_context_t*>(std::calloc(1, sizeof(wmtk_context_t)));
    if (ctx == nullptr) {
        wmtk_log_error("Unable to allocate communications handle\n");
        return nullptr;
    }
    ctx->context_library_version_number = WMTK_CONTEXT_LIBRARY_VERSION_NUMBER;
    for (per_device_info_t& slot : ctx->sensor_list) {
        slot.sensor_sample_list_ptr = wmtk_disk_ll_allocate();
        if (slot.sensor_sample_list_ptr == nullptr) {
            wmtk_log_error("Failed to allocate memory for correlation fifo, size = %d\n",
                           static_cast<int>(sizeof(wmtk_disk_ll_t)));
            release_context(ctx);
            wmtk_log_error("Unable to allocate communications handle2\n");
            return nullptr;
        }
    }
    wmtk_log_info("Allocated new WMTK context\n");
    for (auto& entry : g_valid_allocated_handles_list) {
        if (entry == nullptr) {
            entry = ctx;
            return ctx;
        }
    }
    release_context(ctx);
    wmtk_log_error("Unable to allocate communications handle2\n");
    return nullptr;
}

int wmtk_ctx_initialize_context(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    ctx->num_configured_aps = 0;
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        (void)wmtk_ap_init_handle(&ap);
        ap.total_samples_collected = 0;
        ap.sample_number = 0;
        ap.data_array_end_idx = -1;
        ap.data_array_start_idx = -1;
        ap.last_read_time.tv_sec = 0;
        ap.last_read_time.tv_usec = 0;
        for (wmtk_record_t& rec : ap.data_array) wmtk_record_init_empty(&rec);
    }
    ctx->max_data_delay_seconds = 0xFFFF;
    ctx->has_returned_full_sample_set_flag = false;
    ctx->initial_sample_retrevial_count = 0;
    ctx->total_sample_lists_collected = 0;
    ctx->num_omitted_sample_sets = 0;
    ctx->total_omitted_sample_sets = 0;
    ctx->error_handling_behavior = WMTKE_EHB_OMIT_RECORD;
    ctx->more_data_available_flag = false;
    ctx->last_found_sync_value = 0;
    ctx->last_found_sync_value_us = 0;
    ctx->sync_time_delta_ms = 0;
    ctx->num_compenstation_entries = 0;
    for (per_device_info_t& slot : ctx->sensor_list) {
        slot.user_meta_data_uint32_list = 0;
        slot.user_meta_data_strings[0] = '\0';
        slot.device_last_sync_val_received = 0;
        slot.device_epoch_offset_us = 0;
        wmtk_ctx_reset_slot_state(&slot);
    }
    return WMTK_OK;
}

int wmtk_ctx_disconnect(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    wmtk_log_debug("Disconnecting wmtk context %016" PRIXPTR "\r\n", reinterpret_cast<uintptr_t>(ctx));
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) (void)wmtk_ap_disconnect(&ap);
    for (per_device_info_t& slot : ctx->sensor_list) (void)wmtk_sensor_close(&slot.sensor_handle);
    return WMTK_OK;
}

int wmtk_ctx_free_context(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    for (per_device_info_t& slot : ctx->sensor_list)
        wmtk_cleanup_orientation_info(&slot.discovered_device_id_data.orientation_info);
    release_context(ctx);
    for (auto& entry : g_valid_allocated_handles_list)
        if (entry == ctx) entry = nullptr;
    wmtk_log_error("Freeing WMTK context\n");
    return WMTK_OK;
}

int wmtk_exit(void) { return wmtk_usb_exit(); }

namespace {

// The interpolated fields: SI values weighted in double, raw 16-bit counts weighted through float
// and rounded half away from zero.
constexpr double wmtk_record_t::* kInterpolatedSi[] = {
    &wmtk_record_t::accl_x_axis_si,      &wmtk_record_t::accl_y_axis_si,      &wmtk_record_t::accl_z_axis_si,
    &wmtk_record_t::accl_low_x_axis_si,  &wmtk_record_t::accl_low_y_axis_si,  &wmtk_record_t::accl_low_z_axis_si,
    &wmtk_record_t::accl_high_x_axis_si, &wmtk_record_t::accl_high_y_axis_si, &wmtk_record_t::accl_high_z_axis_si,
    &wmtk_record_t::gyro_x_axis_si,      &wmtk_record_t::gyro_y_axis_si,      &wmtk_record_t::gyro_z_axis_si,
    &wmtk_record_t::mag_x_axis_si,       &wmtk_record_t::mag_y_axis_si,       &wmtk_record_t::mag_z_axis_si,
    &wmtk_record_t::pressure_si,         &wmtk_record_t::temperature_si,      &wmtk_record_t::temperature_derivative_si,
};
constexpr uint16_t wmtk_record_t::* kInterpolatedRaw[] = {
    &wmtk_record_t::accl_x_axis, &wmtk_record_t::accl_y_axis, &wmtk_record_t::accl_z_axis,
    &wmtk_record_t::gyro_x_axis, &wmtk_record_t::gyro_y_axis, &wmtk_record_t::gyro_z_axis,
    &wmtk_record_t::mag_x_axis,  &wmtk_record_t::mag_y_axis,  &wmtk_record_t::mag_z_axis,
    &wmtk_record_t::pressure,
};

}  // namespace

int wmtk_interpolate_samples(const wmtk_record_t* record0, const wmtk_record_t* record1, wmtk_record_t* output_record,
                             uint64_t out_v2_sync_value_us) {
    WMTK_CHECK_NULL(output_record);
    WMTK_CHECK_NULL(record0);
    WMTK_CHECK_NULL(record1);
    // The inputs may alias each other but not the output: work from copies.
    wmtk_record_t r0;
    wmtk_record_t r1;
    wmtk_record_copy(&r0, record0);
    wmtk_record_copy(&r1, record1);
    wmtk_record_copy(output_record, &r0);
    (void)wmtk_check_finite_record_log(&r0, "record0");
    (void)wmtk_check_finite_record_log(&r1, "record1");

    const uint64_t t = out_v2_sync_value_us;
    const uint64_t t0 = r0.v2_sync_val64_us;
    const uint64_t t1 = r1.v2_sync_val64_us;
    if (t == t0) return WMTK_OK;
    if (t == t1) {
        wmtk_record_copy(output_record, &r1);
        return WMTK_OK;
    }
    if (!(t0 < t && t < t1)) {
        wmtk_log_error("ERROR Unhandled interpolation case, record0->v2_sync_val64_us=%" PRIu64
                       ", out_v2_sync_value_us=%" PRIu64 ", record1->v2_sync_val64_us=%" PRIu64
                       ". out_sync_value is not between the range of the top 2 samples.\n",
                       t0, t, t1);
        return WMTK_INTERPOLATION_ERROR;
    }

    const double w = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    for (double wmtk_record_t::* f : kInterpolatedSi) output_record->*f = r1.*f * w + r0.*f * (1.0 - w);
    for (uint16_t wmtk_record_t::* f : kInterpolatedRaw) {
        const double v = static_cast<double>(static_cast<float>(r1.*f)) * w +
                         static_cast<double>(static_cast<float>(r0.*f)) * (1.0 - w);
        output_record->*f = static_cast<uint16_t>(std::lround(v));
    }
    const double q0[4] = {r0.orientation_quaternion0, r0.orientation_quaternion1, r0.orientation_quaternion2,
                          r0.orientation_quaternion3};
    const double q1[4] = {r1.orientation_quaternion0, r1.orientation_quaternion1, r1.orientation_quaternion2,
                          r1.orientation_quaternion3};
    double q[4] = {0.0, 0.0, 0.0, 0.0};
    (void)wmtk_slerp(q0, q1, w, q);
    output_record->orientation_quaternion0 = q[0];
    output_record->orientation_quaternion1 = q[1];
    output_record->orientation_quaternion2 = q[2];
    output_record->orientation_quaternion3 = q[3];

    output_record->sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(t);
    output_record->v2_sync_val64_us = t;
    output_record->sync_val32_high = static_cast<uint32_t>(output_record->sync_val64 >> 32);
    output_record->sync_val32_low = static_cast<uint32_t>(output_record->sync_val64 & 0xFFFFFFFFu);
    output_record->sensor_version = r0.sensor_version;
    (void)wmtk_check_finite_record_log(output_record, "output_record");
    return WMTK_OK;
}

}  // extern "C"

namespace wmtk::context {
wmtk_context_t* registry_slot_for_tests(int index, wmtk_context_t* value) {
    wmtk_initialize_allocated_handle_list();
    wmtk_context_t* old = g_valid_allocated_handles_list[index];
    g_valid_allocated_handles_list[index] = value;
    return old;
}
}  // namespace wmtk::context
