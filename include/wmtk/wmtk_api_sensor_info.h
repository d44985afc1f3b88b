/* Exported functions: calibration records and labels of a sensor, the sensor firmware check,
 * filling a device information record from a sensor, sensor id lists, SD-card use, halting every
 * sensor, and the offset self-test of a docked first-generation sensor.
 *
 * Every call returns a WMTK_Status as int; a null handle or required pointer gives
 * WMTK_NULL_PARAMETER_ERROR (33), a closed handle WMTK_HANDLE_VERSION_UNKNOWN (69). */
#ifndef WMTK_API_SENSOR_INFO_H
#define WMTK_API_SENSOR_INFO_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "v2_common_enums.h"
#include "v2_public_types.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_sensor_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Calibration records --------------------------------------------------------------------- */

/* Version of the sensor's factory calibration record (first generation: detected from its first
 * 8 bytes, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE (32) for an empty record). */
WMTK_API int wmtk_sensor_cmd_calibration_version(wmtk_device_handle_t dev_handle, uint32_t* calibration_version);
/* The version read, then the accepted range: WMTK_OK inside,
 * WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24), with a warning, outside. */
WMTK_API int wmtk_sensor_verify_supported_calibration_version(wmtk_device_handle_t h);
/* First generation: the factory / user record converted into a compensation record (reset to the
 * defaults first, so a failed fetch leaves defaults); WMTK_NOT_V1_DOCK_HANDLE (67) on a second-generation handle. */
WMTK_API int wmtk_sensor_cmd_calibration_data(wmtk_device_handle_t dev_handle, wmtk_sensor_compensation_t* sensor_comp);
WMTK_API int wmtk_sensor_cmd_user_calibration_data(wmtk_device_handle_t dev_handle,
                                                   wmtk_sensor_compensation_t* sensor_comp);
/* First generation: up to min(dest_length, 2048) bytes of the factory / user record as stored;
 * bytes of dest beyond the reply stay as they were. */
WMTK_API int wmtk_sensor_cmd_calibration_data_blob(wmtk_device_handle_t dev_handle, uint8_t* dest,
                                                   uint32_t dest_length);
WMTK_API int wmtk_sensor_cmd_user_calibration_data_blob(wmtk_device_handle_t dev_handle, uint8_t* dest,
                                                        uint32_t dest_length);
/* Second generation only (WMTK_NOT_V2_MONITOR_HANDLE (68) on a first-generation handle): the 2048-byte records. */
WMTK_API int wmtk_write_calibration_data(wmtk_device_handle_t h, const calibration_data_t* src,
                                         bool user_cal_data_flag);
WMTK_API int wmtk_write_calibration_data_v2(wmtk_device_handle_t h, const calibration_data_t* src,
                                            calibration_type_t calibratin_type);
WMTK_API int wmtk_read_calibration_data(wmtk_device_handle_t h, calibration_data_t* dest, bool user_cal_data_flag);
/* Second generation: switches the sensor's own calibration on or off; first generation: WMTK_OK. */
WMTK_API int wmtk_sensor_cmd_use_calibration(wmtk_device_handle_t h, bool useCalibration);

/* ---- Labels and second-generation items ------------------------------------------------------ */

/* The 16-byte label (first generation: not terminated when 16 characters long); buff_size at
 * least 16, else WMTK_INVALID_PARAM (1). */
WMTK_API int wmtk_sensor_config_get_label(wmtk_device_handle_t h, char* BYTE_ARRAY, int buff_size);
/* str_length 0 to 16, else WMTK_INVALID_PARAM (1). */
WMTK_API int wmtk_sensor_config_set_label(wmtk_device_handle_t h, const char* label_str, int str_length);
/* Second-generation strings by item; buff_size at least 24, str_length 0 to 24 (at most 23
 * characters are sent). A first-generation handle: WMTK_OK, nothing sent, buffer untouched. */
WMTK_API int wmtk_sensor_config_get_label_v2(wmtk_device_handle_t h, config_v2_string_t label_string, char* BYTE_ARRAY,
                                             int buff_size);
WMTK_API int wmtk_sensor_config_set_label_v2(wmtk_device_handle_t h, config_v2_string_t label_string,
                                             const char* label_str, int str_length);
/* Second-generation configuration values by item; a first-generation handle: WMTK_OK, nothing sent,
 * dest untouched. */
WMTK_API int wmtk_sensor_config_get_v2(wmtk_device_handle_t h, config_value_t setting, uint32_t* dest);
WMTK_API int wmtk_sensor_config_set_v2(wmtk_device_handle_t h, config_value_t setting, uint32_t value);

/* ---- Firmware check -------------------------------------------------------------------------- */

/* First generation: the build date of version string 2 against "2016-10-04" (or the override set
 * through wmtk_sensor_override_minimum_supported_version / WMTK_MINIMUM_DEVICE_VERSION);
 * WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION (21) below it, WMTK_COMMUNICATIONS_ERROR (10) when the
 * text holds no date. Second generation: WMTK_FIRMWARE_INCOMPATABLE (59) when the structure layout
 * differs, WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION (21) for firmware older than 20160105000000. */
WMTK_API int wmtk_sensor_verify_supported_version(wmtk_device_handle_t h);

/* ---- Device information, ids, SD card -------------------------------------------------------- */

/* Fills dest from the open sensor; stops at the first failing read (earlier fields stay filled). */
WMTK_API int wmtk_sensor_populate_device_info(wmtk_device_handle_t sensor_handle, wmtk_device_info_t* dest);
/* Ids of all openable sensors, at most buffer_length; unused entries are 0. */
WMTK_API int wmtk_sensor_get_device_id_list(uint32_t* serial_number_buffer, uint32_t buffer_length);
WMTK_API int wmtk_sensor_get_megabytes_total(wmtk_device_handle_t sensor_handle, uint32_t* dest);
WMTK_API int wmtk_sensor_get_megabytes_used(wmtk_device_handle_t sensor_handle, uint32_t* dest);
/* Halts every openable sensor; WMTK_CANT_RESET_INTO_TARGET_MODE (13) when any halt failed. */
WMTK_API int wmtk_halt_all_attached_sensors(void);

/* ---- Offset self-test ------------------------------------------------------------------------ */

/* A still first-generation sensor in its dock: 100 samples judged against fixed limits (bits in
 * results->result_code) and the gyroscope recalibrated (results->gyro_recalibration_block).
 * device_info must be populated (device_id not 0, else WMTK_INVALID_PARAM (1)). WMTK_OK means the test ran. A
 * second-generation handle: WMTK_OK, results untouched. */
WMTK_API int wmtk_sensor_test_offsets(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info,
                                      wmtk_device_status_t* results);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_SENSOR_INFO_H */
