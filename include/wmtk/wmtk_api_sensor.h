/* Exported functions: sensor handles and docking stations.
 *
 * A sensor handle (wmtk_device_handle_t, also wmtk_dockingstation_handle_t) stands for a
 * first-generation sensor in a docking station or a second-generation sensor on USB. Every call
 * returns a WMTK_Status as int unless said otherwise; a null handle or required pointer gives
 * WMTK_NULL_PARAMETER_ERROR (33). */
#ifndef WMTK_API_SENSOR_H
#define WMTK_API_SENSOR_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_sensor_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handle lifecycle ------------------------------------------------------------------------ */

/* A zero-filled, closed handle; null when memory runs out. */
WMTK_API wmtk_device_handle_t wmtk_sensor_allocate_handle(void);
/* Releases the memory without closing the device; a null handle is accepted. */
WMTK_API void wmtk_sensor_free_handle(wmtk_device_handle_t handle);
/* Opens the device_index-th docking station when any is attached, else the device_index-th
 * second-generation sensor. An open handle is closed first. */
WMTK_API int wmtk_sensor_open(wmtk_device_handle_t handle, uint32_t device_index);
/* Allocate, then open; null (and nothing left allocated) when the open fails. */
WMTK_API wmtk_device_handle_t wmtk_sensor_allocate_and_open(uint32_t sensor_index);
WMTK_API int wmtk_sensor_close(wmtk_device_handle_t handle);
WMTK_API int wmtk_sensor_close_and_free(wmtk_device_handle_t handle);
/* The docking station's firmware and host-library version check (WMTK_OK on a second-generation
 * sensor). */
WMTK_API int wmtk_sensor_comm_channel_verify_supported_version(wmtk_device_handle_t handle);

/* ---- Counts ---------------------------------------------------------------------------------- */

/* Openable sensors: second-generation sensors plus first-generation docking stations. */
WMTK_API int wmtk_sensor_get_num_attached_dockingstations1(uint32_t* dest_num_docks);

/* ---- Docking station operations -------------------------------------------------------------- */

WMTK_API int wmtk_ds_get_serial(wmtk_dockingstation_handle_t handle, uint32_t* serial_number);
WMTK_API int wmtk_ds_get_serial_number_by_index(int docking_station_index, uint32_t* serial_number);
WMTK_API int wmtk_ds_get_index_by_serial_number(uint32_t serial_number, int* docking_station_index);
WMTK_API int wmtk_ds_get_protocol_subversion(wmtk_dockingstation_handle_t handle, uint64_t* dest_protocol_subversion);
WMTK_API int wmtk_ds_get_hardware_version(wmtk_dockingstation_handle_t handle, uint32_t* dest);
WMTK_API int wmtk_ds_get_firmware_version(wmtk_dockingstation_handle_t handle, uint64_t* dest);
/* 0 (link off), 9600 or 57600. */
WMTK_API int wmtk_ds_set_monitor_baud_rate(wmtk_dockingstation_handle_t handle, uint32_t baud_rate);
/* dest_buffer_length must be at least 17 on a docking station (at least 8 in any case). */
WMTK_API int wmtk_ds_get_case_id(wmtk_dockingstation_handle_t handle, char* dest_buffer, int dest_buffer_length);
WMTK_API int wmtk_ds_get_docked_module_id(wmtk_dockingstation_handle_t handle, uint32_t* dest);
WMTK_API int wmtk_ds_is_monitor_present(wmtk_dockingstation_handle_t handle, uint32_t* output_flag);
WMTK_API int wmtk_ds_is_monitor_data_forwarding_enabled(wmtk_dockingstation_handle_t handle, uint32_t* output_flag);
/* 0 restores the built-in minimum docking station firmware version. */
WMTK_API int wmtk_ds_override_minimum_supported_version(uint64_t new_version);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_SENSOR_H */
