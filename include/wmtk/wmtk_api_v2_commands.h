/* Exported functions: v2_commands.
 *
 * The second-generation link and its commands are internal (src/device/wmtk_l1_v2_commands.h);
 * applications reach them through the sensor-handle forms below. */
#ifndef WMTK_API_V2_COMMANDS_H
#define WMTK_API_V2_COMMANDS_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_sensor_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On a second-generation sensor handle: "reset config\r", "error data enable\r" / "error data
 * disable\r", "clear errors\r". WMTK_NOT_V2_MONITOR_HANDLE (68) on a first-generation handle,
 * WMTK_HANDLE_VERSION_UNKNOWN (69) on a closed one. */
WMTK_API int wmtk_sensor_reset_config(wmtk_device_handle_t handle);
WMTK_API int wmtk_v2_data_error_mode(wmtk_device_handle_t handle, bool enable_flag);
WMTK_API int wmtk_v2_clear_all_errors(wmtk_device_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_V2_COMMANDS_H */
