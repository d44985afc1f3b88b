// Mesh configuration: the sensors in docking stations (first generation) or on USB (second
// generation) are prepared to record on one shared mesh channel from the present sync value; the
// access points' radio configuration is switched off.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// The mesh plan. `enable_sd_card` has no effect: new settings always record to SD.
[[nodiscard]] int wmtk_configure_all_attached_sensors_mesh_internal(
    wmtk_ctx_t context, uint32_t wireless_channel, bool enable_sd_card, bool erase_sd_card, bool accel_full_scale_mode,
    bool enable_accel, bool enable_gyro, bool enable_mag, bool enable_pressure, bool apply_new_sensor_settings,
    uint32_t output_rate_hz);
}
