// Auto-configuration entry points: the main call dispatching on the generation of the context's
// first access point, the mesh call taking a streaming configuration, and the forms taking the
// settings as separate arguments.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_foundation.h>
#include <wmtk/wmtk_types_streaming_config.h>

extern "C" {

// A default configuration on the heap with the nine given values, run through the main entry
// point. WMTK_MEMORY_ALLOCATION_ERROR when the configuration cannot be allocated.
[[nodiscard]] int wmtk_autoconfigure_devices_and_accesspoint5_internal(
    wmtk_ctx_t context, uint8_t wireless_channel_number, bool enable_sd_card, bool erase_sd_card,
    bool accel_full_scale_mode, bool enable_accel, bool enable_gyro, bool enable_mag, bool apply_new_sensor_modes,
    wmtk_monitor_decimation_rate_t decimation_rate);
// Older forms kept for callers of earlier releases (not exported): the given values, SD on or as
// given, full scale and all three sensors on, decimation 1x1, new sensor modes applied.
[[nodiscard]] int wmtk_autoconfigure_devices_and_accesspoint(wmtk_ctx_t context, uint8_t wireless_channel_number);
[[nodiscard]] int wmtk_autoconfigure_devices_and_accesspoint2(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                              bool enable_sd_card);
[[nodiscard]] int wmtk_autoconfigure_devices_and_accesspoint3(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                              bool enable_sd_card, bool erase_sd_card);

// The first-generation procedure.
[[nodiscard]] int wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(
    wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config, bool context_restore_flag);
}
