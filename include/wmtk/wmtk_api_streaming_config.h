/* Exported functions: the streaming configuration handed to auto-configuration. */
#ifndef WMTK_API_STREAMING_CONFIG_H
#define WMTK_API_STREAMING_CONFIG_H

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_streaming_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes the whole structure, then sets the defaults: channel 80, SD on, erase off, full scale,
 * accelerometer, gyroscope, magnetometer and pressure on, new sensor modes applied and written to
 * the device, 5x2 decimation at 128 Hz, divider 1, button off, latency 65535 ms, group 0, rapid
 * streaming off, empty cache. 33 for null. */
WMTK_API int wmtk_init_streaming_config(wmtk_streaming_config_t* streaming_config);
/* Address of cache entry `sensor_index` (0 to 35), else null (a null configuration is logged). */
WMTK_API wmtk_device_info_t* wmtk_streaming_config_get_device_info(wmtk_streaming_config_t* streaming_config,
                                                                   int sensor_index);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_STREAMING_CONFIG_H */
