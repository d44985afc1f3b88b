/* Exported functions: the streaming configuration handed to auto-configuration. */
#ifndef WMTK_API_STREAMING_CONFIG_H
#define WMTK_API_STREAMING_CONFIG_H

#include <stdbool.h>

#include "wmtk_export.h"
#include "wmtk_types_context.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_sensor_handle.h"
#include "wmtk_types_streaming_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes the whole structure, then sets the defaults: channel 80, SD on, erase off, full scale,
 * accelerometer, gyroscope, magnetometer and pressure on, new sensor modes applied and written to
 * the device, 5x2 decimation at 128 Hz, divider 1, button off, latency 65535 ms, group 0, rapid
 * streaming off, empty cache. WMTK_NULL_PARAMETER_ERROR (33) for null. */
WMTK_API int wmtk_init_streaming_config(wmtk_streaming_config_t* streaming_config);
/* Address of cache entry `sensor_index` (0 to 35), else null (a null configuration is logged). */
WMTK_API wmtk_device_info_t* wmtk_streaming_config_get_device_info(wmtk_streaming_config_t* streaming_config,
                                                                   int sensor_index);

/* Plans every docked first-generation sensor onto the context's access points with these sensor
 * settings (the other settings as wmtk_init_streaming_config leaves them), writes it to the
 * sensors and uploads each access point's sensor group, pipe mappings and calibration blocks.
 * WMTK_MEMORY_ALLOCATION_ERROR (8) when the configuration cannot be allocated. */
WMTK_API int wmtk_configure_all_attached_sensors(wmtk_ctx_t context, bool enable_sd_card, bool erase_sd_card,
                                                 bool accel_full_scale_mode, bool enable_accel, bool enable_gyro,
                                                 bool enable_mag);
/* Writes the docked sensor's planned configuration (the context's slot holding its id) to it:
 * WMTK_INVALID_PARAM (1) for a station not open, WMTK_INITIALIZATION_ERROR (3) when no slot holds the docked sensor. */
WMTK_API int wmtk_apply_autoconfigure_sensor_config(wmtk_ctx_t context, wmtk_device_handle_t ds_handle);
/* Writes every configuration item of `device_info` (null: the handle's own) to the sensor, then
 * its clock; WMTK_HANDLE_VERSION_UNKNOWN (69) for a handle of unknown generation. */
WMTK_API int wmtk_sensor_apply_configuration(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_STREAMING_CONFIG_H */
