/* Exported functions: access points and device counts.
 *
 * Every call returns a WMTK_Status as int unless said otherwise; a null handle or required
 * pointer gives WMTK_NULL_PARAMETER_ERROR (33). */
#ifndef WMTK_API_ACCESS_POINT_H
#define WMTK_API_ACCESS_POINT_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_access_point.h"
#include "wmtk_types_calibration.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device counts (each builds a fresh device list) -------------------------------------- */

/* First-generation access points, at most 12. */
WMTK_API int wmtk_v1_ap_get_num_accesspoints_on_host(uint32_t* n);
/* Second-generation access points, at most 12. */
WMTK_API int wmtk_v2_ap_get_num_accesspoints_on_host(uint32_t* n);
/* Second-generation sensors attached by USB, at most 36. */
WMTK_API int wmtk_v2_get_num_monitors_on_host(uint32_t* n);
/* Second-generation docking stations, at most 32. */
WMTK_API int wmtk_v2_get_num_dockingstations_on_host(uint32_t* n);
/* First-generation docking stations, at most 36. */
WMTK_API int wmtk_ds_sensor_get_num_attached_dockingstations2(uint32_t* n);
/* First- plus second-generation access points. */
WMTK_API int wmtk_ap_get_num_access_points_on_host1(uint32_t* n);
/* Fills the counts; WMTK_CANT_MIX_HARDWARE_VERSIONS (70) when both generations are attached. */
WMTK_API int wmtk_check_single_version_of_hardware(wmtk_device_type_counts_t* counts);

/* ---- Handle and connection ---------------------------------------------------------------- */

/* Library start-up, then zeroes the handle and empties its three receive buffers. */
WMTK_API int wmtk_ap_init_handle(wmtk_ap_handle_t ap);
/* Opens the index-th access point of the attached generation (WMTK_DEVICE_NOT_FOUND (27) when none
 * is attached; WMTK_CANT_MIX_HARDWARE_VERSIONS (70) when both generations are). First generation:
 * reads the protocol versions, empties the command buffer, reads the firmware version and its text,
 * and sends the set-up requests the firmware's sub-version asks for; the result is the status of
 * the last set-up request sent. */
WMTK_API int wmtk_ap_connect(wmtk_ap_handle_t ap, int index);
/* Closes both links; the tag goes back to WMTK_UNKNOWN_HANDLE_VERSION. */
WMTK_API int wmtk_ap_disconnect(wmtk_ap_handle_t ap);
/* Drops every buffered byte of the text, binary and second-generation receive buffers. */
WMTK_API int wmtk_ap_clear_usb_buffer(wmtk_ap_handle_t ap);

/* Firmware version, YYYYMMDDhhmmss. */
WMTK_API int wmtk_ap_get_version(wmtk_ap_handle_t ap, uint64_t* dest);
/* First-generation protocol sub-version (0 below bDeviceProtocol 2). */
WMTK_API int wmtk_ap_get_protocol_subversion(wmtk_ap_handle_t ap, int64_t* dest);

/* ---- First-generation command channel ----------------------------------------------------- */

/* Sends `command` (its text carries its own "\n") and collects `lines` answer lines into `buffer`,
 * each followed by "\n". An answer that does not fit gives WMTK_INSUFFICIENT_RESOURCES (9); a
 * buffer shorter than 2 bytes for an exchange with answer lines gives WMTK_INVALID_PARAM (1) before
 * anything is sent. */
WMTK_API int wmtk_send_accesspoint_cmd(wmtk_ap_handle_t ap, const char* command, char* buffer, uint32_t length,
                                       uint32_t lines, uint32_t timeout_ms);

/* ---- Settings and queries ----------------------------------------------------------------- */

WMTK_API int wmtk_ap_get_id_and_board_version(wmtk_ap_handle_t ap, uint32_t* id, uint32_t* board_version);
/* Maximum latency: a first-generation access point takes seconds, a second-generation one gets
 * the milliseconds. */
WMTK_API int wtmk_ap_set_max_latency_value_seconds(wmtk_ap_handle_t ap, uint16_t seconds);
/* Minimum sync value (sync counts); a second-generation access point gets it in microseconds of
 * its own clock. */
WMTK_API int wtmk_ap_set_minimum_sync_value(wmtk_ap_handle_t ap, uint64_t sync_value);
WMTK_API int wtmk_ap_get_minimum_sync_value(wmtk_ap_handle_t ap, uint64_t* dest);
/* Latency of the sensor with this id in the access point's pipe mappings; WMTK_INVALID_PARAM (1)
 * when it is not mapped. */
WMTK_API int wmtk_ap_get_monitor_latency(wmtk_ap_handle_t ap, uint32_t sensor_id, int64_t* dest);
/* LED blink thresholds in sync counts. */
WMTK_API int wmtk_ap_set_warning_blink_threshold(wmtk_ap_handle_t ap, uint32_t threshold);
WMTK_API int wmtk_ap_set_error_blink_threshold(wmtk_ap_handle_t ap, uint32_t threshold);
/* Streaming health (wmtk_ap_wireless_streaming_status_t) of a first-generation access point. */
WMTK_API int wmtk_ap_get_wireless_streaming_led_status(wmtk_ap_handle_t ap, uint32_t* status);

/* ---- Radio set-up ------------------------------------------------------------------------- */

/* Sends the radio channels (0 to 95, distinct), the two address blocks and the pipe counts, reads
 * the pipe counts back and applies the radio configuration. */
WMTK_API int wmtk_init_access_point_wireless(wmtk_ap_handle_t ap, uint8_t channel1, uint8_t channel2, uint32_t block_a,
                                             uint32_t block_b, uint8_t radio1_pipes, uint8_t radio2_pipes);

/* ---- Identity and transfer size ----------------------------------------------------------- */

/* The firmware version text, cut at its line end; WMTK_INVALID_PARAM (1) for a length below 1. */
WMTK_API int wmtk_ap_get_version_string(wmtk_ap_handle_t ap, char* dest, int dest_length);
/* Samples per bulk transfer of a first-generation access point (at most 512). */
WMTK_API int wmtk_ap_set_max_samples_per_transfer(wmtk_ap_handle_t ap, uint16_t new_max_samples);
WMTK_API int wmtk_ap_get_max_samples_per_transfer(wmtk_ap_handle_t ap, uint32_t* dest);

/* The case id (a first-generation buffer needs at least 17 bytes). */
WMTK_API int wmtk_ap_get_case_id(wmtk_ap_handle_t ap, char* dest, int dest_buffer_length);
WMTK_API int wmtk_ap_get_id(wmtk_ap_handle_t ap, uint32_t* dest);
WMTK_API int wmtk_ap_get_board_version_string(wmtk_ap_handle_t ap, char* dest, int dest_length);
/* Writes and commits the information block of a first-generation access point: id, case id (at
 * most 16 characters) and LED scalars; WMTK_COMMUNICATIONS_ERROR (10) when the access point refuses the commit. */
WMTK_API int wmtk_ap_set_ap_info(wmtk_ap_handle_t ap, uint32_t ap_id, const char* case_id, uint32_t red_scalar,
                                 uint32_t green_scalar, uint32_t blue_scalar);

/* ---- Pins, memory, versions --------------------------------------------------------------- */

/* A streaming second-generation access point answers a pin read later, as an external sync event:
 * the read then gives WMTK_ASYNC_MODE_RESPONSE (77). */
WMTK_API int wmtk_ap_set_io_value(wmtk_ap_handle_t ap, int gpio_pin, uint32_t output_value);
WMTK_API int wmtk_ap_get_io_value(wmtk_ap_handle_t ap, wmtk_ap_gpio_pin_t gpio_pin, uint32_t* output_value);
WMTK_API int wmtk_ap_poke(wmtk_ap_handle_t ap, uint32_t address, uint32_t new_value);
WMTK_API int wmtk_ap_peek(wmtk_ap_handle_t ap, uint32_t address, uint32_t* dest_value);
WMTK_API int wmtk_ap_mem_check_index(wmtk_ap_handle_t ap, uint32_t* dest_value);
WMTK_API int wmtk_ap_mem_check_flag(wmtk_ap_handle_t ap, uint32_t* dest_value);
WMTK_API int wmtk_ap_mem_check_bad_address(wmtk_ap_handle_t ap, uint32_t* dest_value);
/* WMTK_OK when the access point's firmware is recent enough and accepts this library;
 * WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION (23) or WMTK_AP_UNSUPPORTED_HOST_LIBRARY_VERSION (40) otherwise. */
WMTK_API int wmtk_ap_verify_supported_version(wmtk_ap_handle_t ap);
/* Replaces the built-in minimum first-generation firmware version (0 restores it); returns WMTK_OK. */
WMTK_API int wmtk_ap_override_minimum_supported_version(uint64_t new_version);

/* ---- Maintenance ------------------------------------------------------------------------- */

/* A zero-filled handle on the heap (null when memory runs out); freed with wmtk_ap_free_handle,
 * which does not close the device (disconnect first). */
WMTK_API wmtk_ap_handle_t wmtk_ap_allocate_handle(void);
WMTK_API int wmtk_ap_free_handle(wmtk_ap_handle_t ap);
WMTK_API int wmtk_ap_reset_sync_pulse_counter(wmtk_ap_handle_t ap);
WMTK_API int wtmk_ap_get_sync_pulse_counter(wmtk_ap_handle_t ap, uint64_t* dest);
WMTK_API int wtmk_ap_start_n_pwm_outputs(wmtk_ap_handle_t ap, uint32_t num_outputs);
WMTK_API int wmtk_ap_get_paired_wireless_test_counters(wmtk_ap_handle_t ap, uint32_t* txed_counter,
                                                       uint32_t* rxed_counter);
WMTK_API int wmtk_ap_check_new_firmware_version(wmtk_ap_handle_t ap, int64_t new_firmware_version);
WMTK_API int wmtk_ap_get_new_firmware_version_ok_flag(wmtk_ap_handle_t ap, uint32_t* dest);
/* Resets into another mode; a first-generation handle is disconnected and the call waits 6 s:
 * connect again afterwards. */
WMTK_API int wmtk_ap_reset_into_bootloader(wmtk_ap_handle_t ap);
WMTK_API int wmtk_ap_reset_into_firmware(wmtk_ap_handle_t ap);
WMTK_API int wmtk_ap_reset_into_acm(wmtk_ap_handle_t ap);
/* WMTK_FIRMWARE (14) or WMTK_BOOTLOADER (15); WMTK_INITIALIZATION_ERROR (3) when the access point
 * names another mode. */
WMTK_API int wmtk_ap_get_mode(wmtk_ap_handle_t ap);
/* Calibration block (wmtk_calibration_data_t, 1452 bytes) of sensor slot 0 to 5. */
WMTK_API int wmtk_ap_set_calibration_data(wmtk_ap_handle_t ap, const uint8_t* blob, int vesk_ap_idx_number);
WMTK_API int wmtk_ap_get_calibration(wmtk_ap_handle_t ap, wmtk_sensor_compensation_t* sensor_comp,
                                     int32_t sensor_index);
/* Configuration blob of at most 499,987 bytes (WMTK_INSUFFICIENT_RESOURCES (9) above). The read
 * decodes the whole answer, so the count it gives includes two zero bytes for the closing line. */
WMTK_API int wmtk_ap_set_configuration_blob(wmtk_ap_handle_t ap, const uint8_t* buff, uint32_t buff_length);
WMTK_API int wmtk_ap_get_configuration_blob(wmtk_ap_handle_t ap, uint8_t* buff, uint32_t buff_size,
                                            uint32_t* retrieved_blob_size);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_ACCESS_POINT_H */
