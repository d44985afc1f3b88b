// Second-generation sensors and access points: the link (open, close, flush, echo
// synchronisation, the query and action engines, control requests), the calibration transfer,
// and the text command set built on the engines.
//
// Every function returns a status (WMTK_Status); a null handle or required pointer gives WMTK_NULL_PARAMETER_ERROR.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_v2_link.h>

struct per_device_info_t;

extern "C" {

// ---- link --------------------------------------------------------------------------------------

[[nodiscard]] int wmtk_v2_monitor_handle_init(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_monitor_open(wmtk_v2_sensor_device_handle_t* handle, int index);
[[nodiscard]] int wmtk_v2_accesspoint_open(wmtk_v2_sensor_device_handle_t* handle, int index);
[[nodiscard]] int wmtk_v2_device_open(wmtk_v2_sensor_device_handle_t* handle, uint32_t usb_pid, int index);
[[nodiscard]] int wmtk_v2_monitor_close(wmtk_v2_sensor_device_handle_t* handle);
// Gives the link's interface and USB handle back without a word to the device and clears the link
// record: for a link whose orderly close failed (a streaming device that does not fall quiet).
[[nodiscard]] int wmtk_v2_monitor_release(wmtk_v2_sensor_device_handle_t* handle);

// The query engine, one attempt: sends "get NAME\r\n" (or "NAME\r\n"), reads the value line and the
// closing line; the value goes to the first destination that is not null.
[[nodiscard]] int wmtk_v2_get_cmd3(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name,
                                   uint32_t* dest_uint32, uint64_t* dest_uint64, int32_t* dest_int32,
                                   int64_t* dest_int64, char* dest_string, int dest_string_length,
                                   bool include_get_flag, bool do_flush);
// The query engine with one flushed retry.
[[nodiscard]] int wmtk_v2_get_cmd(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name,
                                  uint32_t* dest_uint32, uint64_t* dest_uint64, char* dest_string,
                                  int dest_string_length, bool include_get_flag);
[[nodiscard]] int wmtk_v2_get_cmd_int(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name,
                                      int32_t* dest_int32, int64_t* dest_int64, bool include_get_flag);
// The action engine, one attempt: sends `str` unchanged and, when asked, expects "OK".
[[nodiscard]] int wmtk_v2_cmd_no_response_data2(wmtk_v2_sensor_device_handle_t* handle, const char* str,
                                                bool look_for_ok_response, bool do_flush);
// The action engine with one flushed retry.
[[nodiscard]] int wmtk_v2_cmd_no_response_data(wmtk_v2_sensor_device_handle_t* handle, const char* str,
                                               bool look_for_ok_response);

// Discards pending input. A hard limit of 0 means no limit of the caller's; such a flush still
// gives up after 5 s and returns WMTK_COMMUNICATIONS_ERROR when input is still arriving then.
[[nodiscard]] int wmtk_v2_flush2(wmtk_v2_sensor_device_handle_t* handle, uint32_t hard_limit_ms);
[[nodiscard]] int wmtk_v2_flush(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_send_newlines(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_sync_protocol(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_check_structure_sum(wmtk_v2_sensor_device_handle_t* handle);

[[nodiscard]] int wmtk_v2_control_out_transfer(wmtk_v2_sensor_device_handle_t* handle, uint8_t request, uint16_t value,
                                               uint64_t u64_value, uint16_t index_ctrl);
[[nodiscard]] int wmtk_v2_control_in_transfer(wmtk_v2_sensor_device_handle_t* handle, uint8_t request, uint64_t* dest);

// Sends "s\r" and, on a streaming link, flushes the stream bytes; clears the streaming flag only
// when that flush ended.
[[nodiscard]] int wmtk_v2_stop_streaming(wmtk_v2_sensor_device_handle_t* handle);

// ---- calibration transfer ----------------------------------------------------------------------

[[nodiscard]] int wmtk_v2_write_calibration_data(wmtk_v2_sensor_device_handle_t* handle, const calibration_data_t* src,
                                                 calibration_type_t calibratin_type);
[[nodiscard]] int wmtk_v2_read_calibration_data(wmtk_v2_sensor_device_handle_t* handle, calibration_data_t* dest,
                                                bool user_cal_data_flag);

// ---- generic values ----------------------------------------------------------------------------

[[nodiscard]] int wmtk_v2_get_uint32_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t* dest);
[[nodiscard]] int wmtk_v2_get_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint64_t* dest);
[[nodiscard]] int wmtk_v2_get_int32_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, int32_t* dest);
[[nodiscard]] int wmtk_v2_get_int64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, int64_t* dest);
[[nodiscard]] int wmtk_v2_get_string2(wmtk_v2_sensor_device_handle_t* handle, const char* name, char* dest,
                                      uint32_t dest_length);
[[nodiscard]] int wmtk_v2_get_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint32_t* dest);
[[nodiscard]] int wmtk_v2_get_uint64(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint64_t* dest);
[[nodiscard]] int wmtk_v2_get_string(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, char* dest,
                                     uint32_t dest_length);
[[nodiscard]] int wmtk_v2_set_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint64_t value);
[[nodiscard]] int wmtk_v2_set_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint32_t value);
[[nodiscard]] int wmtk_v2_set_uint64(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint64_t value);
[[nodiscard]] int wmtk_v2_set_string2(wmtk_v2_sensor_device_handle_t* handle, const char* name, const char* value);
[[nodiscard]] int wmtk_v2_set_string(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, const char* value);
[[nodiscard]] int wmtk_v2_set_label_string(wmtk_v2_sensor_device_handle_t* handle, config_v2_string_t label_string,
                                           const char* value);
[[nodiscard]] int wmtk_v2_set_label_int32(wmtk_v2_sensor_device_handle_t* handle, config_v2_string_t label_string,
                                          int32_t value_int);
[[nodiscard]] int wmtk_v2_send_string(wmtk_v2_sensor_device_handle_t* handle, const char* str);
[[nodiscard]] int wmtk_v2_set_acm_mode(wmtk_v2_sensor_device_handle_t* handle, int32_t value);
[[nodiscard]] int wmtk_v2_set_msd_mode(wmtk_v2_sensor_device_handle_t* handle, int32_t value);
[[nodiscard]] int wmtk_v2_delete_old_data_files(wmtk_v2_sensor_device_handle_t* handle);

// ---- mesh table of an access point -------------------------------------------------------------

[[nodiscard]] int wmtk_v2_set_mesh_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name,
                                              uint32_t device_id, uint64_t value);
[[nodiscard]] int wmtk_v2_set_mesh_int64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name,
                                             uint32_t device_id, int64_t value);
[[nodiscard]] int wmtk_v2_set_mesh_str_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t device_id,
                                           const char* print_str);
[[nodiscard]] int wmtk_v2_set_mesh_data_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting,
                                               uint32_t device_id, uint32_t value);
[[nodiscard]] int wmtk_v2_clear_mesh_data(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_mesh_data_ready(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest);
// Reads the access point's mesh device list into sensor_list[*sensor_info_index_ptr ...], at most up
// to max_sensor_info_index, advancing *sensor_info_index_ptr per filled slot.
[[nodiscard]] int wmtk_v2_mesh_devices_cmd(wmtk_v2_sensor_device_handle_t* handle, int max_sensor_info_index,
                                           int* sensor_info_index_ptr, per_device_info_t* sensor_list);

// ---- status, statistics and errors -------------------------------------------------------------

[[nodiscard]] int wmtk_v2_error_count(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest);
[[nodiscard]] int wmtk_v2_error_stats_size(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest);
[[nodiscard]] int wmtk_v2_state_stats_get(wmtk_v2_sensor_device_handle_t* handle, uint32_t monitor_state_id,
                                          uint32_t* dest);
[[nodiscard]] int wmtk_v2_event_stats_get(wmtk_v2_sensor_device_handle_t* handle, uint32_t monitor_events_id,
                                          uint32_t* dest);
[[nodiscard]] int wmtk_v2_error_name(wmtk_v2_sensor_device_handle_t* handle, uint32_t idx, char* dest,
                                     uint32_t dest_length);
[[nodiscard]] int wmtk_v2_sync_value(wmtk_v2_sensor_device_handle_t* handle, uint64_t* dest);
[[nodiscard]] int wmtk_v2_sync_box_attached(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest);
[[nodiscard]] int wmtk_v2_state_status(wmtk_v2_sensor_device_handle_t* handle, monitor_state_t state, uint32_t* dest);
[[nodiscard]] int wmtk_v2_sync_box_query(wmtk_v2_sensor_device_handle_t* handle, can_query_cmd_t cmd, uint32_t* dest);
[[nodiscard]] int wmtk_v2_sync_box_set(wmtk_v2_sensor_device_handle_t* handle, can_set_cmd_t cmd, uint32_t new_value);
[[nodiscard]] int wmtk_v2_min_sync_set(wmtk_v2_sensor_device_handle_t* handle, uint64_t min_sync_value_us);

// ---- time --------------------------------------------------------------------------------------

[[nodiscard]] int wmtk_v2_set_time(wmtk_v2_sensor_device_handle_t* handle, uint32_t year, uint32_t month, uint32_t day,
                                   uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);
[[nodiscard]] int wmtk_v2_set_time_now(wmtk_v2_sensor_device_handle_t* handle);
// millisecond may be null.
[[nodiscard]] int wmtk_v2_get_time(wmtk_v2_sensor_device_handle_t* handle, uint32_t* year, uint32_t* month,
                                   uint32_t* day, uint32_t* hour, uint32_t* minute, uint32_t* second,
                                   uint32_t* millisecond);
[[nodiscard]] int wmtk_v2_get_time_epoch_second(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest);

// ---- actions -----------------------------------------------------------------------------------

[[nodiscard]] int wmtk_v2_enter_bootloader(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_reset(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_disable_charge(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_enable_charge(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_halt(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_unhalt(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_standby(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_reset_config(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_error_data_mode(wmtk_v2_sensor_device_handle_t* handle, bool enable_flag);
[[nodiscard]] int wmtk_v2_clear_errors(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_format_sd(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_apply_config(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_wireless_power_off(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_nrf_disable_fake_occlusion(wmtk_v2_sensor_device_handle_t* handle);
[[nodiscard]] int wmtk_v2_nrf_enable_fake_occlusion(wmtk_v2_sensor_device_handle_t* handle);

}  // extern "C"
