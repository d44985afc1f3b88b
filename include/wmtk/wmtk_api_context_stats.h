/* The streaming context: counters of a run and link-quality figures of its sensors.
 *
 * Calls that return a figure (a count, an average, a reliability) return the failed handle check
 * in the same result, negated: -WMTK_NULL_PARAMETER_ERROR (-33) for a null context,
 * -WMTK_INVALID_CONTEXT_HANDLE (-16) for one that is not live (as an unsigned count: 0xFFFFFFDF and 0xFFFFFFF0). */
#ifndef WMTK_API_CONTEXT_STATS_H
#define WMTK_API_CONTEXT_STATS_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records the configured access points handed out since their last reset, summed. */
WMTK_API uint32_t wmtk_ctx_get_num_samples_from_ap(wmtk_ctx_t context);
/* Sets that count of every configured access point back to 0. */
WMTK_API int wmtk_ctx_reset_num_samples_from_ap(wmtk_ctx_t context);
/* Records queued for the expected sensors, summed; for one sensor (0 when the context holds none
 * with that id). */
WMTK_API uint32_t wmtk_ctx_get_num_samples_collected(wmtk_ctx_t context);
WMTK_API uint32_t wmtk_ctx_get_num_samples_collected_from_device(wmtk_ctx_t context, uint32_t device_id);
/* Sample sets returned; sets and records omitted just before the last returned set, and in all. */
WMTK_API uint32_t wmtk_ctx_get_num_sample_lists_collected(wmtk_ctx_t context);
WMTK_API uint32_t wmtk_ctx_get_num_omitted_sample_sets(wmtk_ctx_t context);
WMTK_API uint32_t wmtk_ctx_get_total_omitted_sample_sets(wmtk_ctx_t context);
WMTK_API uint32_t wmtk_ctx_get_num_omitted_samples(wmtk_ctx_t context);
WMTK_API uint32_t wmtk_ctx_get_total_omitted_samples(wmtk_ctx_t context);
/* The output rate of the first sensor slot in Hz, or 128 when the context holds no sensor. */
WMTK_API int wmtk_ctx_get_sampling_frequency(wmtk_ctx_t context, uint32_t* dest);
/* Entry `error_id` (0 to 255) of the error statistics of sensor slot `sensor_index` (0 to 35);
 * WMTK_INVALID_PARAM (1) for either out of range. */
WMTK_API int wmtk_ctx_get_error_stats(wmtk_ctx_t context, uint32_t sensor_index, int error_id,
                                      wmtk_monitor_error_stat_t* dest);
/* The access point's last report of the sensor (zeroed first); WMTK_DEVICE_NOT_FOUND (27) when no slot holds the id (0
 * names the first empty slot). */
WMTK_API int wmtk_ctx_get_streaming_status(wmtk_ctx_t context, uint32_t device_id, wmtk_streaming_status_t* dest);
/* One wmtk_ap_wireless_streaming_status_t for the whole system: the worst access point status
 * while every expected sensor is heard by some access point, else 4 (some sensor is not heard)
 * or 5 (none is, and always on second-generation systems). */
WMTK_API int wmtk_ctx_get_wireless_streaming_status(wmtk_ctx_t context, uint32_t* dest);
/* Retries per 128 records over the sensor's last 384 records (0 with fewer than 128 of them);
 * -1 for id 0 or a sensor the context does not hold. */
WMTK_API int wmtk_ctx_avg_retry_count_for_device(wmtk_ctx_t context, uint32_t device_id);
/* The receive level the access point reported for the sensor (second generation; WMTK_NOT_V2_AP_HANDLE (66) on a
 * first-generation system, WMTK_INVALID_PARAM (1) for id 0, WMTK_DEVICE_NOT_FOUND (27) when no slot holds the id). */
WMTK_API int wmtk_ctx_get_rssi_value(wmtk_ctx_t context, uint32_t device_id, uint32_t* dest);
/* 0 to 100 from the age of the sensor's last record and its average retries (first generation),
 * the reported receive level (second generation); 0 for id 0 or a sensor the context does not
 * hold. */
WMTK_API int wmtk_ctx_get_wireless_reliability_value(wmtk_ctx_t context, uint32_t device_id);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CONTEXT_STATS_H */
