/* The streaming context: lifecycle, correlation queue location and log dumps. */
#ifndef WMTK_API_CONTEXT_H
#define WMTK_API_CONTEXT_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "wmtk_export.h"
#include "wmtk_types_access_point.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_context.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_orientation.h"
#include "wmtk_types_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new registered context, zero-filled but for its version stamp and 36 queue headers; null
 * when it cannot be allocated or all 256 registry slots are taken. */
WMTK_API wmtk_ctx_t wmtk_ctx_allocate_new_context(void);
/* WMTK_OK for a live context, WMTK_NULL_PARAMETER_ERROR (33) for null,
 * WMTK_INVALID_CONTEXT_HANDLE (16) for one that was never allocated or was freed. */
WMTK_API int wmtk_ctx_check_handle(wmtk_ctx_t h);
/* Resets the access point slots, the streaming counters and the sensor slots. */
WMTK_API int wmtk_ctx_initialize_context(wmtk_ctx_t context);
/* Closes every access point and sensor handle of the context; data are kept. */
WMTK_API int wmtk_ctx_disconnect(wmtk_ctx_t context);
/* Releases the context and unregisters it; the queue files stay on disk. */
WMTK_API int wmtk_ctx_free_context(wmtk_ctx_t context);
/* Releases the process's USB library context; call it last. */
WMTK_API int wmtk_exit(void);
/* Prefix of the correlation queue files created from now on (a directory ends with its
 * separator); fewer than 4096 characters. */
WMTK_API int wmtk_ctx_set_correlation_fifo_temp_directory(const char* directory);

/* Readable dumps to the kit's log at `level` (nothing is written below the log threshold). */
WMTK_API int wmtk_log_device_info(uint32_t device_id, wmtk_device_info_t* info_ptr, WMTK_Logging_Level level);
WMTK_API int wmtk_log_context(wmtk_ctx_t context, WMTK_Logging_Level level);

/* Opens every attached access point (one generation only) into the context and fills its sensor
 * slots: WMTK_INITIALIZATION_ERROR (3) when the context cannot be reset,
 * WMTK_CANT_MIX_HARDWARE_VERSIONS (70) for mixed generations, WMTK_NOT_ENOUGH_ACCESS_POINTS (11) for none. */
WMTK_API int wmtk_ctx_open_all_access_points(wmtk_ctx_t context);

/* ---- Lookups. A sensor's id is the device id of its slot (0: an empty slot). ---- */
/* Number of the 36 slots that hold a sensor (gaps included). */
WMTK_API int wmtk_ctx_get_expected_number_of_sensors2(wmtk_ctx_t context, uint32_t* dest);
/* Zeroes dest[0 .. destSize-1], then copies the ids of slots 0, 1, ... up to the first empty one. */
WMTK_API int wmtk_ctx_get_device_id_list(wmtk_ctx_t context, uint32_t* dest, uint32_t destSize);
/* The id of a slot (0 when empty); -WMTK_NULL_PARAMETER_ERROR (-33) for a null context or an index
 * of 36 or more, -WMTK_INVALID_CONTEXT_HANDLE (-16) for a context that is not live. */
WMTK_API int wmtk_ctx_get_device_id_by_index(wmtk_ctx_t context, uint32_t sensor_index);
/* Index of the first slot holding the sensor; WMTK_DEVICE_NOT_FOUND (27) when none does. */
WMTK_API int wmtk_ctx_get_device_index_by_id3(wmtk_ctx_t context, uint32_t id, uint32_t* dest_index);
/* A copy of the sensor's device information. */
WMTK_API int wmtk_ctx_get_device_info(wmtk_ctx_t context, uint32_t device_id, wmtk_device_info_t* dest);
/* The sensor's record of the most recent sample set; WMTK_NO_MORE_DATA (4) (and an empty record) when it has none. */
WMTK_API int wmtk_ctx_extract_data_by_device_id(wmtk_ctx_t context, uint32_t device_id, wmtk_record_t* dest);
/* Number of opened access points (0 for a null context, -WMTK_INVALID_CONTEXT_HANDLE (-16) for a
 * context that is not live). */
WMTK_API int wmtk_ctx_get_num_access_points_found(wmtk_ctx_t context);
WMTK_API int wmtk_ctx_get_ap_id_for_ap_index(wmtk_ctx_t context, int ap_index, uint32_t* dest);
WMTK_API int wmtk_ctx_get_expected_sync_delta(wmtk_ctx_t context, uint16_t* dest_expected_sync_delta);
WMTK_API int wmtk_ctx_get_wireless_configuration_mode(wmtk_ctx_t context, int32_t* dest);

/* ---- The application's number and text (up to 63 characters) per sensor. The slot is the first
 * one holding `device_id` (0 names the first empty slot). ---- */
WMTK_API int wmtk_ctx_set_metadeta_uint32(wmtk_ctx_t context, uint32_t device_id, uint32_t value);
/* The number itself: 0 when no slot holds the id, WMTK_INVALID_CONTEXT_HANDLE (16) or
 * WMTK_NULL_PARAMETER_ERROR (33) when the handle check fails. */
WMTK_API uint32_t wmtk_ctx_get_metadata_uint32(wmtk_ctx_t context, uint32_t device_id);
WMTK_API int wmtk_ctx_set_metadata_string(wmtk_ctx_t context, uint32_t device_id, const char* str);
/* The text inside the context (valid while it lives); null when the handle check fails or no slot
 * holds the id. */
WMTK_API const char* wmtk_ctx_get_metadata_string(wmtk_ctx_t context, uint32_t device_id);

/* ---- Settings ---- */
WMTK_API int wmtk_ctx_get_max_sample_delay_seconds(wmtk_ctx_t context, uint16_t* dest);
/* At most 900 s, or 0xFFFF for no limit (else WMTK_INVALID_PARAM (1)); 3 at most when a sensor records to no SD card.
 * The stored value goes to every open access point; the last failure is returned. */
WMTK_API int wmtk_ctx_set_max_sample_delay_seconds(wmtk_ctx_t context, uint16_t max_data_delay_seconds);
/* The same with a 32-bit value in seconds or milliseconds (a value beyond 0xFFFF s gives WMTK_INVALID_PARAM (1)). */
WMTK_API int wmtk_set_max_sample_delay_seconds(wmtk_ctx_t context, uint32_t seconds);
WMTK_API int wmtk_set_max_sample_delay_ms(wmtk_ctx_t context, uint32_t max_data_delay_ms);
WMTK_API int wmtk_get_max_sample_delay_ms(wmtk_ctx_t context, uint32_t* dest);
/* WMTKE_EHB_OMIT_RECORD or WMTKE_EHB_RETURN_PARTIAL_RECORD; anything else gives WMTK_INVALID_PARAM (1). */
WMTK_API int wmtk_ctx_set_error_handling_mode(wmtk_ctx_t context, uint32_t new_mode);
/* The model of every sensor slot, occupied or not. */
WMTK_API int wmtk_ctx_set_orientation_model(wmtk_ctx_t context, wmtk_orientation_model_t orientation_model);

/* ---- Access point pass-throughs, by access point id (WMTK_INVALID_PARAM (1) when no configured
 * access point has it) ---- */
WMTK_API int wmtk_ctx_ap_sync_box_attached(wmtk_ctx_t context, uint32_t ap_id, uint32_t* output_value);
/* `cmd` is a sync-box query command; WMTK_UNSUPPORTED_COMMAND (28) on a first-generation access point. */
WMTK_API int wmtk_ctx_ap_sync_box_query(wmtk_ctx_t context, uint32_t ap_id, uint32_t cmd, uint32_t* output_value);
WMTK_API int wmtk_ctx_ap_get_io_value(wmtk_ctx_t context, uint32_t ap_id, wmtk_ap_gpio_pin_t gpio_pin,
                                      uint32_t* output_value);
WMTK_API int wmtk_ctx_ap_set_io_value(wmtk_ctx_t context, uint32_t ap_id, int gpio_pin, uint32_t output_value);
/* Latency of a sensor, asked of the access point whose pipes carry it; WMTK_INVALID_PARAM (1) when none does. */
WMTK_API int wmtk_ctx_get_monitor_latency(wmtk_ctx_t context, uint32_t monitor_id, uint64_t* dest);
WMTK_API int wmtk_ctx_disable_accesspoint_wireless(wmtk_ctx_t context);
WMTK_API int wmtk_ctx_re_enable_accesspoint_wireless(wmtk_ctx_t context);
/* Logs every first-generation access point's debug text. */
WMTK_API int wmtk_ctx_get_all_ap_debug_info(wmtk_ctx_t context);

/* ---- First-generation auto-configuration ---- */
/* Radio set-up of one first-generation access point with the channels and address blocks its
 * configuration record holds and the given pipe counts per radio; up to 3 tries, the last
 * failure's status after "Failed to initialize wireless access point". */
WMTK_API int wmtk_configure_accesspoint(wmtk_ap_handle_t ap_handle2, uint8_t radio1_pipe_count,
                                        uint8_t radio2_pipe_count);

/* ---- Streaming ---- */
/* The next synchronised sample set into the context's most recent set: WMTK_OK when one is ready (read
 * it with wmtk_ctx_extract_data_by_device_id), WMTK_NO_MORE_DATA (4) when the caller should try again later. */
WMTK_API int wmtk_ctx_get_next_access_point_record_list(wmtk_ctx_t context);
/* The next record of one access point (raw), with the per-sensor bookkeeping; WMTK_NO_MORE_DATA (4) when none is
 * ready, WMTK_DATA_FROM_UNEXPECTED_MONITOR_ERROR (56) for a sensor the context does not hold,
 * WMTK_INVALID_PARAM (1) for an access point index out of range. */
WMTK_API int wmtk_ctx_get_next_access_point_record(wmtk_ctx_t context, wmtk_record_t* data, int apIndexNumber,
                                                   bool allow_ap_transfer_flag);
/* One refill of the correlation queues from the access points; WMTK_NO_MORE_DATA (4) when nothing was taken. */
WMTK_API int wmtk_ctx_populate_buffers(wmtk_ctx_t context);
/* Flushes every configured access point's packet queue. */
WMTK_API int wmtk_ctx_flush_ap_fifos(wmtk_ctx_t context);
/* The present time as an access point sync value (2560 counts per second): first generation the
 * host clock plus access point 0's clock model, second generation access point 0's clock estimate
 * moved onto the host clock; 0 when access point 0's generation is unknown. */
WMTK_API uint64_t wmtk_ctx_estimate_now_sync_value(wmtk_ctx_t context);
/* Access point 0's estimate of its present clock in microseconds (second generation). */
WMTK_API uint64_t wmtk_ctx_estimate_now_sync_value_v2(wmtk_ctx_t context);

/* ---- Stream start ---- */
/* Brings the system to a clean start before the first sample set: second-generation access points
 * get the host time and must report their mesh ready, the queues and the access points' buffers
 * are emptied, the queues fill for a second and their heads are aligned (equal sync values on the
 * first generation, within one output period on the second). WMTK_OK when aligned;
 * WMTK_UNABLE_TO_SYNC_RECORD_HEAD_LIST_ERROR (31) when 512 passes did not align them (the queues
 * keep what the passes left, and the call can be repeated);
 * WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED (84) when an access point expects another number of access
 * points; WMTK_AP_NOT_READY_TO_STREAM (75) when the mesh data is not ready within 15 s;
 * WMTK_INITIALIZATION_ERROR (3) when the second-generation output rate is 0. A second call while
 * streaming stops the second-generation streams first. */
WMTK_API int wmtk_ctx_sync_record_list_head(wmtk_ctx_t context);
/* WMTK_OK when every second-generation access point reports its mesh data ready (first-generation ones
 * are not asked), WMTK_AP_NOT_READY_TO_STREAM (75) at the first that does not. */
WMTK_API int wmtk_ctx_v2_mesh_data_ready(wmtk_ctx_t context);
/* Hands the minimum sync value to every configured access point (second generation: converted to
 * the access point's own clock in microseconds) and to the extraction; at the first access point
 * that refuses, its status is returned and the context keeps its former minimum. */
WMTK_API int wmtk_ctx_set_minimum_sync_value(wmtk_ctx_t context, uint64_t minimum_sync_value);

/* ---- Single records and the access points' side streams ---- */
/* The record with the lowest sync value over all queues, compensated (slot order breaks ties).
 * Refills first when more than 40 ms passed since the last refill (with the flag: never on that
 * rule), and once when every queue is empty; WMTK_NO_MORE_DATA (4) when no record is queued. */
WMTK_API int wmtk_ctx_get_next_record(wmtk_ctx_t context, wmtk_record_t* dest);
WMTK_API int wmtk_ctx_get_next_record2(wmtk_ctx_t context, wmtk_record_t* dest, bool allow_ap_transfer_flag);
/* The head of the first non-empty queue in slot order, raw (not compensated); one refill when all
 * are empty, whose failure (WMTK_NO_MORE_DATA (4) included) is returned; WMTK_NOT_FOUND (34)
 * without expected sensors. */
WMTK_API int wmtk_ctx_extract_next_sample(wmtk_ctx_t context, wmtk_record_t* dest_record);
/* Leaves each queue holding only its newest record; every record dropped goes through compensation
 * first, in order, so the sensors' filters stay current. */
WMTK_API int wmtk_ctx_purge_older_samples(wmtk_ctx_t context);
/* 1 when every expected queue holds a record and all heads have the same sync value, else 0;
 * WMTK_STATUS_ERROR (6) when a head cannot be read; the handle check status. */
WMTK_API int32_t wmtk_ctx_is_more_data_immediately_available(wmtk_ctx_t context);
/* The oldest event of the first configured access point that has one; WMTK_NO_MORE_DATA (4) when none has. */
WMTK_API int wmtk_ctx_get_next_button_event(wmtk_ctx_t context, wmtk_button_data_t* dest);
WMTK_API int wmtk_ctx_get_next_synchronization_event(wmtk_ctx_t context, wmtk_external_sync_data_t* dest);
WMTK_API int wmtk_ctx_get_next_ranging_record(wmtk_ctx_t context, wmtk_ranging_sample_t* dest);
/* Host time (seconds since 1970) at which the sensor's last record arrived; 0 for id 0, an id in
 * no slot, or a sensor that sent nothing; -WMTK_NULL_PARAMETER_ERROR (-33) for a null context,
 * -WMTK_INVALID_CONTEXT_HANDLE (-16) for one that is not live. */
WMTK_API time_t wmtk_ctx_get_last_received_timestamp_for_device(wmtk_ctx_t context, uint32_t device_id);

/* ---- A sensor's calibration record, by slot (0 to the number of sensors - 1); a record set here is
 * used from the next compensated record on. ---- */
WMTK_API int wmtk_ctx_get_sensor_compensation_data(wmtk_ctx_t context, wmtk_sensor_compensation_t* dest_comp_data,
                                                   int sensor_index);
WMTK_API int wmtk_ctx_set_sensor_compensation_data(wmtk_ctx_t context, const wmtk_sensor_compensation_t* src_comp_data,
                                                   int sensor_index);

/* ---- Run or halt the sensors. A halt lasts 3 s: the access points are told to run again before
 * the call returns. ---- */
WMTK_API int wmtk_ctx_set_requested_device_states(wmtk_ctx_t context, RequestedDeviceState state);
WMTK_API int wmtk_ctx_set_requested_device_state(wmtk_ctx_t context, RequestedDeviceState state, int ap_index_number);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CONTEXT_H */
