// Sample-set rows and compensation records of the streaming context.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "wmtk_l1_ap.cpp"
#include "context/wmtk_ctx_sample_rows.h"

#include <cstring>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"

extern "C" {

// Sync value UINT64_MAX marks a row that has no sync value yet. The null error names this file as
// WMTK_LOG_FILE defines it.
void wmtk_init_sample_buffer_row(wmtk_device_sample_buffer_row_t* r) {
    if (r == nullptr) {
        wmtk_log_null_pointer_error(WMTK_LOG_FILE, __LINE__, "parameter '%s' is null\n", "r");
        return;
    }
    r->is_full_flag = false;
    r->is_partially_populated_flag = false;
    r->sync_val_for_this_line = UINT64_MAX;
    for (wmtk_record_t& record : r->data_records) wmtk_record_init_empty(&record);
}

int wmtk_ctx_populate_compensation_record(wmtk_ctx_t context, wmtk_sensor_compensation_t* compensation_data,
                                          uint32_t device_id) {
    WMTK_CHECK_NULL(context);
    WMTK_CHECK_NULL(compensation_data);
    const auto* ctx = static_cast<const wmtk_context_t*>(context);
    // Device id 0 matches the first empty slot, so a lookup for 0 copies that slot's record. On
    // failure compensation_data is left untouched.
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot.discovered_device_id_data.device_id != device_id) continue;
        std::memcpy(static_cast<void*>(compensation_data), &slot.compensation_data, sizeof *compensation_data);
        return WMTK_OK;
    }
    return WMTK_INVALID_PARAM;
}

}  // extern "C"
