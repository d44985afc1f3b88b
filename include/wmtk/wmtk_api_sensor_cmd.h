/* Exported functions: sensor commands, for sensors of both generations.
 *
 * Every call takes a sensor handle and returns a WMTK_Status as int; results go to out-parameters.
 * A null handle or out-parameter gives WMTK_NULL_PARAMETER_ERROR (33), a closed handle
 * WMTK_HANDLE_VERSION_UNKNOWN (69) from every command that has a path for both generations; a
 * first-generation-only command gives WMTK_NOT_V1_DOCK_HANDLE (67) on a second-generation handle. */
#ifndef WMTK_API_SENSOR_CMD_H
#define WMTK_API_SENSOR_CMD_H

#include <stdint.h>
#include <time.h>

#include "wmtk_export.h"
#include "wmtk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identity, versions, bootloader ---------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_ping(wmtk_device_handle_t h, uint8_t* mode);
/* The bootloader version comes back as one unsigned 32-bit value in *dest_version. */
WMTK_API int wmtk_sensor_cmd_bootloader_version(wmtk_device_handle_t h, uint32_t* dest_version);
/* The password is 8 characters (first generation only). */
WMTK_API int wmtk_sensor_cmd_enter_bootloader(wmtk_device_handle_t h, const char* password, uint32_t password_length);
/* Both this and the hardware id call below return a single unsigned 32-bit value through
   current_value, so the caller supplies one uint32_t for each. */
WMTK_API int wmtk_sensor_cmd_device_id(wmtk_device_handle_t h, uint32_t* current_value);
WMTK_API int wmtk_sensor_cmd_hw_id(wmtk_device_handle_t h, uint32_t* current_value);
/* The three version-string calls and the case id call take the same arguments: the caller owns
   dest and passes its capacity in dest_buff_length, an unsigned count of chars. */
WMTK_API int wmtk_sensor_cmd_version_string_1(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length);
WMTK_API int wmtk_sensor_cmd_version_string_2(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length);
WMTK_API int wmtk_sensor_cmd_version_string_3(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length);
WMTK_API int wmtk_sensor_cmd_case_id(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length);
WMTK_API int wmtk_sensor_cmd_protocol_version(wmtk_device_handle_t h, uint32_t* protocol_version);
/* The module id behind the first '-' among the first 7 characters of a case id; WMTK_INVALID_PARAM (1) without one. */
WMTK_API int wmtk_device_extract_module_id_from_case_id_string(const char* case_id, uint32_t* dest_module_id);

/* ---- Power, state ---------------------------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_battery_charge_status(wmtk_device_handle_t h, uint8_t* current_status);
WMTK_API int wmtk_sensor_cmd_battery_voltage(wmtk_device_handle_t h, uint16_t* voltage);
/* Unlike the battery calls around it, rate goes in by value and only the status comes back, so
   this call passes a 16-bit rate rather than reading one. */
WMTK_API int wmtk_sensor_cmd_battery_charge_rate(wmtk_device_handle_t h, uint16_t rate);
/* This call and the next five take only the handle, so the returned status is their whole result. */
WMTK_API int wmtk_sensor_cmd_halt(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_standby(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_reset(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_resume(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_run(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_dock(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_undock(wmtk_device_handle_t h);
/* Dock status and off reason each arrive as one 8-bit code. */
WMTK_API int wmtk_sensor_cmd_dock_status(wmtk_device_handle_t h, uint8_t* status);
WMTK_API int wmtk_sensor_cmd_off_reason(wmtk_device_handle_t h, uint8_t* reason);
/* Each uptime read here fills one unsigned 32-bit value; the reset call between them takes only
   the handle and reports only its status. */
WMTK_API int wmtk_sensor_cmd_uptime_get(wmtk_device_handle_t h, uint32_t* uptime);
WMTK_API int wmtk_sensor_cmd_uptime_reset(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_last_uptime(wmtk_device_handle_t h, uint32_t* uptime);
WMTK_API int wmtk_sensor_cmd_last_standby_uptime(wmtk_device_handle_t h, uint32_t* uptime);

/* ---- Sync, LEDs, debug values ---------------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_sync_get(wmtk_device_handle_t h, uint64_t* current_value);
/* new_value is 64 bits wide, the same width sync_get returns, so a count read there can be passed
   back here without narrowing. */
WMTK_API int wmtk_sensor_cmd_sync_set(wmtk_device_handle_t h, uint64_t new_value);
/* Commit and dock wait take only the handle; the returned status is their whole result. */
WMTK_API int wmtk_sensor_cmd_sync_commit(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_sync_dock_wait(wmtk_device_handle_t h);
/* pattern points to length bytes that the call only reads (const), while interval is a single
   byte, so it ranges from 0 to 255. */
WMTK_API int wmtk_sensor_cmd_led_pattern(wmtk_device_handle_t h, uint8_t interval, const uint8_t* pattern,
                                         uint32_t length);
WMTK_API int wmtk_sensor_cmd_led_reset(wmtk_device_handle_t h);
/* The timer adjustment comes back as an unsigned 16-bit value. */
WMTK_API int wmtk_sensor_cmd_timer_adjust_get(wmtk_device_handle_t h, uint16_t* value);
/* id is one byte, so 256 ids are addressable; data is 32 bits wide here and in debug_get, so a
   value written can be compared with one read for the same id without conversion. */
WMTK_API int wmtk_sensor_cmd_debug_set(wmtk_device_handle_t h, uint8_t id, uint32_t data);
WMTK_API int wmtk_sensor_cmd_debug_get(wmtk_device_handle_t h, uint8_t id, uint32_t* data);

/* ---- Memory and flash ------------------------------------------------------------------------ */
WMTK_API int wmtk_sensor_cmd_peek(wmtk_device_handle_t h, uint32_t address, uint8_t* current_value);
/* The single-byte pair (peek, poke) and the two-byte pair below (peek2, poke2) all take a 32-bit
   address; only the width of the value moved differs. */
WMTK_API int wmtk_sensor_cmd_poke(wmtk_device_handle_t h, uint32_t address, uint8_t new_value);
WMTK_API int wmtk_sensor_cmd_peek2(wmtk_device_handle_t h, uint32_t address, uint16_t* current_value);
WMTK_API int wmtk_sensor_cmd_poke2(wmtk_device_handle_t h, uint32_t address, uint16_t new_value);
/* length is a uint16_t, so one checksum covers at most 65,535 bytes from address; the result is 16
   bits wide. */
WMTK_API int wmtk_sensor_cmd_memory_crc16(wmtk_device_handle_t h, uint32_t address, uint16_t length,
                                          uint16_t* current_value);
/* At most 4096 bytes. */
WMTK_API int wmtk_sensor_cmd_memory_dump(wmtk_device_handle_t h, uint32_t monitor_memory_address,
                                         int32_t num_bytes_to_read, uint8_t* dest_buffer, int32_t dest_buffer_length);
/* Takes only the handle; the returned status is its whole result. */
WMTK_API int wmtk_sensor_cmd_unlock_bootloader_flash(wmtk_device_handle_t h);
/* At most 2048 bytes. */
WMTK_API int wmtk_sensor_cmd_write_flash_block(wmtk_device_handle_t h, uint32_t address, const uint8_t* data,
                                               uint32_t length);
/* The block number is an unsigned 32-bit value both when read here and when set by the next call. */
WMTK_API int wmtk_sensor_cmd_flash_block_get(wmtk_device_handle_t h, uint32_t* block);
WMTK_API int wmtk_sensor_cmd_flash_block_set(wmtk_device_handle_t h, uint32_t block);
/* Formatting and clearing logged data take only the handle and report only a status. */
WMTK_API int wmtk_sensor_cmd_flash_format(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_clear_logged_data(wmtk_device_handle_t h);

/* ---- Offset self-test sampling --------------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_sample_start(wmtk_device_handle_t device_handle);
/* buff_length at least 2048. */
WMTK_API int wmtk_sensor_cmd_sample_get(wmtk_device_handle_t device_handle, uint8_t* dest_buffer, uint32_t buff_length);

/* ---- Configuration --------------------------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_config_set(wmtk_device_handle_t handle, WMTKDeviceConfig config_type, uint32_t value);
/* config_get reads into the same 32-bit width that config_set writes, for the same
   WMTKDeviceConfig selector. */
WMTK_API int wmtk_sensor_cmd_config_get(wmtk_device_handle_t handle, WMTKDeviceConfig config_type, uint32_t* value);
/* The configuration status and the answer of config_check each come back as one 8-bit value;
   commit takes only the handle. */
WMTK_API int wmtk_sensor_cmd_config_status(wmtk_device_handle_t h, uint8_t* status);
WMTK_API int wmtk_sensor_cmd_config_commit(wmtk_device_handle_t h);
WMTK_API int wmtk_sensor_cmd_config_check(wmtk_device_handle_t h, uint8_t* is_valid);
/* Up to 3 tries of wmtk_sensor_cmd_config_set until one succeeds. */
WMTK_API int wmtk_sensor_configure_wireless(wmtk_device_handle_t h, WMTKDeviceConfig config_type, uint32_t value);

/* ---- Time ------------------------------------------------------------------------------------ */
WMTK_API int wmtk_sensor_cmd_time_get(wmtk_device_handle_t device_handle, uint32_t* year, uint32_t* month,
                                      uint32_t* day, uint32_t* hour, uint32_t* minute, uint32_t* second);
/* The second is capped at 59. */
WMTK_API int wmtk_sensor_cmd_time_set(wmtk_device_handle_t h, uint32_t year, uint32_t month, uint32_t day,
                                      uint32_t hour, uint32_t minute, uint32_t second);
/* UTC calendar fields of epoch_time; WMTK_INVALID_PARAM (1) for a negative or unconvertible time. */
WMTK_API int wmtk_sensor_cmd_time_set2(wmtk_device_handle_t h, time_t epoch_time);
/* timezone_offset is unsigned 32-bit, so a negative offset cannot be passed as such. */
WMTK_API int wmtk_sensor_cmd_timezone_set(wmtk_device_handle_t device_handle, uint32_t timezone_offset);
/* Second generation only (WMTK_NOT_V2_MONITOR_HANDLE (68) otherwise). */
WMTK_API int wmtk_set_time_now(wmtk_device_handle_t h);

/* ---- Errors, events, statistics -------------------------------------------------------------- */
WMTK_API int wmtk_sensor_cmd_error_count(wmtk_device_handle_t h, uint32_t* error_count);
/* error_id is 16 bits wide, the same as the ids error_log_get yields, so an id read from the log
   fits this call directly; the name goes into dest, whose capacity the caller passes as length. */
WMTK_API int wmtk_sensor_cmd_error_name(wmtk_device_handle_t h, char* dest, uint32_t length, uint16_t error_id);
/* The log size and the offset into the log share the 16-bit width, so at most 65,536 entries can
   be addressed. */
WMTK_API int wmtk_sensor_cmd_error_log_size(wmtk_device_handle_t h, uint16_t* error_log_size);
WMTK_API int wmtk_sensor_cmd_error_log_get(wmtk_device_handle_t h, uint16_t offset, uint16_t* error_id);
/* The statistics table size and the id passed to error_stats_get are both 16 bits wide, as is each
   count returned. */
WMTK_API int wmtk_sensor_cmd_error_stats_size(wmtk_device_handle_t h, uint16_t* stats_size);
WMTK_API int wmtk_sensor_cmd_error_stats_get(wmtk_device_handle_t h, uint16_t id, uint16_t* count);
/* Second generation only (WMTK_UNSUPPORTED_COMMAND (28) on a first-generation handle). */
WMTK_API int wmtk_sensor_cmd_state_status(wmtk_device_handle_t device_handle, uint32_t v2_state_id, uint16_t* dest);
/* Takes only the handle and reports only a status. */
WMTK_API int wmtk_sensor_cmd_error_clear(wmtk_device_handle_t h);
/* The ids of the statistics calls below are 16-bit, as are the maximum, minimum and count values
   they return. */
WMTK_API int wmtk_sensor_cmd_stats_size(wmtk_device_handle_t h, uint16_t* value);
WMTK_API int wmtk_sensor_cmd_stats_max_get(wmtk_device_handle_t h, uint16_t id, uint16_t* max_val);
WMTK_API int wmtk_sensor_cmd_stats_min_get(wmtk_device_handle_t h, uint16_t id, uint16_t* min_val);
WMTK_API int wmtk_sensor_cmd_stats_count_get(wmtk_device_handle_t h, uint16_t id, uint16_t* count_val);
/* The sum comes back in 32 bits, wider than the 16-bit values of the other statistics calls, so it
   can exceed 65,535. */
WMTK_API int wmtk_sensor_cmd_stats_sum_get(wmtk_device_handle_t h, uint16_t id, uint32_t* sum_val);
/* Takes only the handle, like error_clear, and reports only a status. */
WMTK_API int wmtk_sensor_cmd_stats_clear(wmtk_device_handle_t h);

/* ---- Docked sensors -------------------------------------------------------------------------- */
/* Ids of the sensors in the attached first-generation docking stations, at most buffer_length. */
WMTK_API int wmtk_sensor_list_attached_sensors3(uint32_t* serial_number_buffer, uint32_t buffer_length,
                                                uint32_t* dest_count);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_SENSOR_CMD_H */
