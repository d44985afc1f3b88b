// Second-generation auto-configuration: radio plan and settings of every access point, settings,
// target access point and transmit mask of every sensor on USB, the access points' mesh tables,
// and the writer of one device information to one second-generation sensor.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_sensor_handle.h>
#include <wmtk/wmtk_types_streaming_config.h>
#include <wmtk/wmtk_types_v2_link.h>

extern "C" {

// The whole procedure on a live context whose access point 0 is a second-generation one. The
// restore flag has no effect.
[[nodiscard]] int wmtk_ctx_v2_autoconfigure_devices_and_accesspoint_streaming_internal(
    wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config, bool context_restore_flag);
// Copies the sensor's 49 configuration values, 16 statistics and 10 strings into the access
// point's mesh table under `monitor_id`; the first failing read or write is returned.
[[nodiscard]] int wmtk_ctx_v2_copy_monitor_config_to_ap(wmtk_v2_sensor_device_handle_t* ap_handle,
                                                        wmtk_v2_sensor_device_handle_t* monitor_handle,
                                                        uint32_t monitor_id);
// Writes a device information (null: the handle's own) to an open second-generation sensor: the
// enables, logging, rate, channels, latency, radio mode and group code, then its clock. Sends no
// "apply config". `current_info` does not change what is sent. 33 null handle, 68 other generation.
[[nodiscard]] int wmtk_v2_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle,
                                              wmtk_device_info_t* device_info, wmtk_device_info_t* current_info);
}

namespace wmtk::context {

// The radio plan of a second-generation system with `aps` access points on base channel `channel`.
uint32_t v2_mesh_channel(uint32_t channel, uint32_t aps);
uint32_t v2_ap_channel(uint32_t channel, uint32_t ap_index);
// Sensors per access point for `sensors` on `aps` (single-precision quotient, rounded up), and the
// transmit mask of sensor k: 32 / P bits from bit (32 / P) * (k mod P).
uint32_t v2_sensors_per_ap(uint32_t sensors, uint32_t aps);
uint32_t v2_tx_mask(uint32_t sensor_index, uint32_t sensors_per_ap);

}  // namespace wmtk::context
