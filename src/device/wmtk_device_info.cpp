// Defaults of the device information record, the sensor model from a case id, and the empty
// offset-test result.
#include <cstring>

#include <wmtk/wmtk_api_device_info.h>

#include "foundation/wmtk_internal.h"

namespace {

struct CaseIdPrefix {
    const char* prefix;
    wmtk_monitor_type_t type;
};

constexpr CaseIdPrefix kCaseIdPrefixes[] = {
    {"SI-", MONITOR_VESK},
    {"BE-", MONITOR_BRAMLOT},
    {"AL-", MONITOR_QUINDEL},
};

// Decimation factor of the default 5x2 setting.
constexpr uint32_t kDefaultDecimationFactor = 10;

}  // namespace

extern "C" WMTK_API int wmtk_initialize_device_info(wmtk_device_info_t* device_info) {
    WMTK_CHECK_NULL(device_info);
    // The record's bytes are stored as they are, padding included: start from all zero.
    std::memset(static_cast<void*>(device_info), 0, sizeof(*device_info));
    device_info->enable_wireless = true;
    device_info->wireless_protocol = WIRELESS_PROTO_SYNC;
    device_info->wireless_protocol_v2 = WIRELESS_V2_RADIO_MODE_STREAM_TX;
    device_info->accelerometer_enabled_flag = true;
    device_info->accelerometer_full_scale_flag = true;
    device_info->gyroscope_enabled_flag = true;
    device_info->magnetometer_enabled_flag = true;
    device_info->sd_card_enabled_flag = true;
    device_info->erase_sd_card_after_undocking = false;
    device_info->spin_mode = SPIN_MODE_NONE;
    device_info->orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    device_info->decimation_rate = WMTK_DECIMATE_5x2;
    device_info->sample_rate = 128;
    device_info->decimation_factor = kDefaultDecimationFactor;
    return WMTK_OK;
}

extern "C" WMTK_API int wmtk_sensor_get_monitor_type(const char* case_id_string, wmtk_monitor_type_t* dest) {
    // Callers probe with missing ids; no log line for a null argument here.
    if (case_id_string == nullptr || dest == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    *dest = MONITOR_VESK;
    for (const CaseIdPrefix& entry : kCaseIdPrefixes) {
        if (std::strncmp(case_id_string, entry.prefix, 3) == 0) {
            *dest = entry.type;
            return WMTK_OK;
        }
    }
    return WMTK_UNKNOWN_DEVICE_TYPE;
}

extern "C" WMTK_API int wmtk_initialize_offset_test_results(wmtk_device_status_t* results) {
    WMTK_CHECK_NULL(results);
    std::memset(static_cast<void*>(results), 0, sizeof(*results));
    return WMTK_OK;
}
