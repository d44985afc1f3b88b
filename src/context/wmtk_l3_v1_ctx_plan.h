// The first-generation streaming plan: docked sensors planned onto the access points' radios,
// written through their docking stations, and each access point's mappings and calibration.
#pragma once

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_sensor_handle.h>
#include <wmtk/wmtk_types_streaming_config.h>

extern "C" {

// True (with the invalid-rate error line) for an output rate no first-generation sensor runs: the
// rates of its output-select codes, 20 to 1280 Hz.
bool wmtk_v1_output_rate_refused(uint32_t hz);

// Opens every docking station, plans and (when the configuration says so) writes every docked
// sensor, chooses each slot's calibration, closes the docking stations and uploads every access
// point's sensor group, pipe mappings and calibration blocks. Null configuration: WMTK_NULL_PARAMETER_ERROR.
[[nodiscard]] int wmtk_configure_all_attached_sensors_internal(wmtk_ctx_t context,
                                                               wmtk_streaming_config_t* streaming_config);

// Writes `device_info` (null: the handle's own device information) to the sensor behind the
// handle, by the handle's generation; items equal to `current_info` are not sent (null: all are).
// WMTK_HANDLE_VERSION_UNKNOWN for a handle of unknown generation.
[[nodiscard]] int wmtk_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle, wmtk_device_info_t* device_info,
                                           wmtk_device_info_t* current_info);

// The first-generation writer behind wmtk_sensor_apply_config: WMTK_NOT_V1_DOCK_HANDLE for another generation,
// WMTK_INVALID_MONITOR_CONFIGURATION when the sensor reports the written configuration invalid.
[[nodiscard]] int wmtk_v1_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle,
                                              wmtk_device_info_t* device_info, wmtk_device_info_t* current_info);

// Reads the docked sensor's device information into the handle.
[[nodiscard]] int wmtk_populate_sensor_info(wmtk_sensor_device_handle_t* handle);

// Uploads access point `apIndexNumber`'s sensor group, the ids of the six sensors it serves as
// its pipe mappings, and their calibration blocks.
[[nodiscard]] int wmtk_ctx_set_access_point_id_mappings_and_calibration_data(wmtk_ctx_t h, int apIndexNumber);

// The access point handle indexes in planning order: a group's primary access point is entry g,
// its secondary entry G + g. Stored group 0 first, then group 1, then the unused handles (id 0),
// then any other handle: every index 0 to 11 appears once.
void wmtk_ctx_v1_order_access_points(const wmtk_context_t* ctx, int list[WMTK_MAX_APS_PER_CONTEXT]);

}  // extern "C"
