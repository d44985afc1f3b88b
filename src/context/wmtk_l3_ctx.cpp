// The streaming context: data model, registry of live contexts and lifecycle.
#include "context/wmtk_l3_ctx.h"

#include <cinttypes>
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

}  // extern "C"

namespace wmtk::context {
wmtk_context_t* registry_slot_for_tests(int index, wmtk_context_t* value) {
    wmtk_initialize_allocated_handle_list();
    wmtk_context_t* old = g_valid_allocated_handles_list[index];
    g_valid_allocated_handles_list[index] = value;
    return old;
}
}  // namespace wmtk::context
