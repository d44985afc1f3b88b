/* Exported functions: auto-configuration of a whole system (access points and sensors) for
 * streaming, and mesh configuration of the sensors attached to the host. The context must hold its
 * open access points (wmtk_ctx_open_all_access_points) for the streaming forms. */
#ifndef WMTK_API_AUTOCONFIG_H
#define WMTK_API_AUTOCONFIG_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_context.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_streaming_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configures every access point and sensor of the context's system as `streaming_config` asks,
 * by the generation of access point 0. First generation with rapid streaming: the caller's
 * enable_sd_card is set to false. WMTK_NULL_PARAMETER_ERROR (33) null context or configuration,
 * WMTK_INVALID_CONTEXT_HANDLE (16) context not live, WMTK_HANDLE_VERSION_UNKNOWN (69) no access
 * point open; else the procedure's status. */
WMTK_API int wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(wmtk_ctx_t context,
                                                                      wmtk_streaming_config_t* streaming_config);
/* Mesh configuration of the attached sensors from a streaming configuration: channel, SD, erase,
 * sensor enables and output rate; full scale and new sensor settings always on. */
WMTK_API int wmtk_ctx_autoconfigure_devices_mesh(wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config);

/* Separate-argument forms: a default configuration (128 Hz) with the given values. */
WMTK_API int wmtk_ctx_autoconfigure_devices_and_accesspoint5(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                             bool enable_sd_card, bool erase_sd_card,
                                                             bool accel_full_scale_mode, bool enable_accel,
                                                             bool enable_gyro, bool enable_mag,
                                                             wmtk_monitor_decimation_rate_t decimation_rate);
/* Radio plan only: the sensors keep their settings (but for the output rate of the second
 * generation, 128 Hz). */
WMTK_API int wmtk_autoconfigure_devices_and_accesspoint_wireless(wmtk_ctx_t context, uint8_t wireless_channel_number);

/* Mesh plan: the access points' radio configuration switched off (their context must not hold
 * them open), every docked or USB sensor on the mesh channel from the present sync value;
 * pressure on, new settings applied, 128 Hz. */
WMTK_API int wmtk_configure_all_attached_sensors_mesh(wmtk_ctx_t context, uint32_t wireless_channel,
                                                      bool enable_sd_card, bool erase_sd_card,
                                                      bool accel_full_scale_mode, bool enable_accel, bool enable_gyro,
                                                      bool enable_mag);
/* The docks polled, then the mesh plan with the sensors' own settings. */
WMTK_API int wmtk_autoconfigure_mesh_sync2(wmtk_ctx_t context, uint8_t wireless_channel_number);
/* The docks polled, then the mesh plan with the caller's settings. */
WMTK_API int wmtk_autoconfigure_mesh_sync(wmtk_ctx_t context, uint8_t wireless_channel_number, bool enable_sd_card,
                                          bool erase_sd_card, bool accel_full_scale_mode, bool enable_accel,
                                          bool enable_gyro, bool enable_mag);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_AUTOCONFIG_H */
