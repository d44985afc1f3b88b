// The streaming configuration's defaults and its cache accessor.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "wmtk_types.cpp"
#include <cstring>

#include <wmtk/wmtk_api_streaming_config.h>

#include "foundation/wmtk_internal.h"

namespace {

// The defaults that wmtk_init_streaming_config writes over the zeroed record; any field it does
// not assign stays 0.
constexpr uint8_t kDefaultChannel = 80;
constexpr uint32_t kDefaultOutputRateHz = 128;
constexpr uint32_t kDefaultLatencyMs = 0xFFFF;

}  // namespace

// The memset runs first, so every field not set below starts at 0, including device_info_cache and
// any field added to the record later. WMTK_CHECK_NULL deals with a null record before anything is
// written.
extern "C" WMTK_API int wmtk_init_streaming_config(wmtk_streaming_config_t* streaming_config) {
    WMTK_CHECK_NULL(streaming_config);
    std::memset(static_cast<void*>(streaming_config), 0, sizeof(*streaming_config));
    streaming_config->wireless_channel_number = kDefaultChannel;
    streaming_config->enable_sd_card = true;
    streaming_config->erase_sd_card = false;
    streaming_config->accel_full_scale_mode = true;
    streaming_config->enable_accel = true;
    streaming_config->enable_gyro = true;
    streaming_config->enable_mag = true;
    streaming_config->enable_pressure = true;
    streaming_config->apply_new_sensor_modes = true;
    streaming_config->set_configuration_on_device = true;
    streaming_config->decimation_rate = WMTK_DECIMATE_5x2;
    streaming_config->output_rate_hz = kDefaultOutputRateHz;
    streaming_config->wireless_divider = 1;
    streaming_config->button_enable = false;
    streaming_config->wireless_max_latency_ms = kDefaultLatencyMs;
    streaming_config->wireless_group_code = 0;
    streaming_config->wireless_rapid_streaming = false;
    return WMTK_OK;
}

// Gives a pointer into the record's own device_info_cache rather than a copy, so it is valid only
// while that record is. A null record logs a line and gives null.
extern "C" WMTK_API wmtk_device_info_t* wmtk_streaming_config_get_device_info(wmtk_streaming_config_t* streaming_config,
                                                                              int sensor_index) {
    if (streaming_config == nullptr) {
        wmtk_log_null_pointer_error(WMTK_LOG_FILE, __LINE__, "parameter '%s' is null\n", "streaming_config");
        return nullptr;
    }
    // Only indices 0 to WMTK_STREAMING_CONFIG_CACHE_ENTRIES - 1 are accepted. For example, -1 or
    // an index equal to the entry count gives null with no log line.
    if (sensor_index < 0 || sensor_index >= WMTK_STREAMING_CONFIG_CACHE_ENTRIES) return nullptr;
    return &streaming_config->device_info_cache[sensor_index];
}
