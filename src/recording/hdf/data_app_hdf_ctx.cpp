// Live recording from a streaming context. The file is made for every expected sensor of the
// context; each streamed sample set then adds one row per sensor. Completed chunks are written out
// one per later call, so the call that completes them returns as quickly as any other.
#include "recording/hdf/data_app_hdf_ctx.h"

#include <array>
#include <memory>
#include <new>

#include <wmtk/wmtk_api_context.h>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_logging.h"
#include "foundation/wmtk_device_info.h"
#include "recording/hdf/data_app_v1_hdf.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr uint32_t kMaxSensors = WMTK_MAX_SENSORS_PER_CONTEXT;

// Zeroed device information entries; at least one, so that an empty list still has an entry 0
// for the layout choice (whose creator then refuses the empty list).
std::unique_ptr<wmtk_device_info_t[]> make_entries(uint32_t count) {
    return std::unique_ptr<wmtk_device_info_t[]>(new (std::nothrow) wmtk_device_info_t[count > 0 ? count : 1]());
}

}  // namespace

hid_t wmtk_ctx_create_file_hdf_counted(const char* filename, wmtk_ctx_t context, wmtk_hdf_sensor_counter count) {
    if (context == nullptr) return -1;
    uint32_t expected = 0;
    const int counted = count(context, &expected);
    if (counted != WMTK_OK) {
        wmtk_log_error("Unable to get number of sensors, %d, %s\n", counted, wmtk_status_text(counted));
        return -1;
    }
    if (expected > kMaxSensors) {
        wmtk_log_error("expectedNumSensors > WMTK_MAX_NUMBER_OF_SENSORS, %u, %u\n", expected, kMaxSensors);
        return -1;
    }
    std::array<uint32_t, kMaxSensors> ids{};
    if (wmtk_ctx_get_device_id_list(context, ids.data(), expected) != WMTK_OK) return -1;
    std::unique_ptr<wmtk_device_info_t[]> entries = make_entries(expected);
    if (!entries) {
        wmtk_log_error("ERROR allocing device_info_array\n");
        return -1;
    }
    for (uint32_t i = 0; i < expected; ++i) {
        if (wmtk_ctx_get_device_info(context, ids[i], &entries[i]) != WMTK_OK) {
            wmtk_log_error("Unable to get device info for sensor index %d.\n", static_cast<int>(i));
            return -1;
        }
    }
    const int n = static_cast<int>(expected);
    if (wmtk_is_second_generation(entries[0])) return wmtk_create_file_hdf_v2(filename, entries.get(), n, true, false);
    return wmtk_create_file_hdf_v1(filename, entries.get(), n);
}

int wmtk_ctx_write_record_hdf_counted(hid_t file_handle, wmtk_ctx_t context, int sampleNumber, bool store_raw,
                                      bool store_si, bool store_filtered, bool compress,
                                      wmtk_hdf_sensor_counter count) {
    // A null context writes nothing, and says so.
    WMTK_CHECK_NULL(context);
    uint32_t expected = 0;
    const int counted = count(context, &expected);
    if (counted != WMTK_OK) return counted;
    if (expected == 0) return WMTK_OK;  // no sensor, no row
    if (expected > kMaxSensors) {
        wmtk_log_error("expectedNumSensors > WMTK_MAX_NUMBER_OF_SENSORS, %u, %u\n", expected, kMaxSensors);
        return WMTK_INVALID_PARAM;
    }
    std::array<uint32_t, kMaxSensors> ids{};
    const int listed = wmtk_ctx_get_device_id_list(context, ids.data(), expected);
    if (listed != WMTK_OK) return listed;
    std::unique_ptr<wmtk_device_info_t[]> entries = make_entries(expected);
    if (!entries) {
        wmtk_log_error("ERROR allocating memory for device_info_array.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (uint32_t i = 0; i < expected; ++i) {
        const int found = wmtk_ctx_get_device_info(context, ids[i], &entries[i]);
        if (found != WMTK_OK) {
            wmtk_log_error("Error getting device info...\n");
            return found;
        }
    }
    std::unique_ptr<wmtk_record_t[]> records(new (std::nothrow) wmtk_record_t[expected]());
    if (!records) return WMTK_MEMORY_ALLOCATION_ERROR;
    for (uint32_t i = 0; i < expected; ++i) {
        const int extracted = wmtk_ctx_extract_data_by_device_id(context, ids[i], &records[i]);
        if (extracted != WMTK_OK) {
            wmtk_log_error("Error extracting data for device id %u\n", ids[i]);
            return extracted;
        }
    }

    // One chunk completed by an earlier call goes out first; chunks this set completes wait.
    wmtk_hdf_defer_chunk_writes(file_handle);
    const int deferred = wmtk_hdf_write_deferred_chunk(file_handle);
    int status = wmtk_write_record_hdf2(file_handle, entries.get(), records.get(), sampleNumber,
                                        static_cast<int>(expected), store_raw, store_si, store_filtered, compress);
    if (status == WMTK_OK && deferred != WMTK_OK) status = deferred;
    if (status != WMTK_OK) {
        wmtk_log_error("Error writing to HDF file, %d %s...\n", status, wmtk_status_text(status));
    }
    return status;
}

hid_t wmtk_ctx_create_file_hdf(const char* filename, wmtk_ctx_t context) try {
    wmtk_hdf_quiet quiet;
    return wmtk_ctx_create_file_hdf_counted(filename, context, wmtk_ctx_get_expected_number_of_sensors2);
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_ctx_create_file_hdf");
    return -1;
}

int wmtk_ctx_write_record_hdf(hid_t file_handle, wmtk_ctx_t context, int sampleNumber, bool store_raw, bool store_si,
                              bool store_filtered, bool compress) try {
    wmtk_hdf_quiet quiet;
    return wmtk_ctx_write_record_hdf_counted(file_handle, context, sampleNumber, store_raw, store_si, store_filtered,
                                             compress, wmtk_ctx_get_expected_number_of_sensors2);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_ctx_write_record_hdf");
}
