/* Status texts, logging, time and small utilities. */
#ifndef WMTK_API_FOUNDATION_H
#define WMTK_API_FOUNDATION_H

#include <stdint.h>
#include <sys/time.h>

#include "wmtk_export.h"
#include "wmtk_status.h"
#include "wmtk_types_foundation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes */
WMTK_API const char* wmtk_strerror(WMTK_Status status);
/* Takes a plain int rather than a WMTK_Status, so the int result of any kit call can be passed as
   it is. */
WMTK_API WMTK_Status_Severity wmtk_error_severity(int status);

/* Logging */
WMTK_API int wmtk_set_log_level(int level);
WMTK_API int set_wmtk_log_level(int level);
WMTK_API int wmtk_set_log_file(const char* path);
WMTK_API int wmtk_close_log_file(void);
WMTK_API const char* wmtk_logging_level_t_str(int level);
/* The WMTK_PRINTF pair gives the position of the format string and of the first variadic argument:
   1 and 2 here, and 2 and 3 in wmtk_logl, whose level comes first. */
WMTK_API int wmtk_log(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_logl(int level, const char* fmt, ...) WMTK_PRINTF(2, 3);
WMTK_API int wmtk_log_debug(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_info(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_warning(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_error(const char* fmt, ...) WMTK_PRINTF(1, 2);

/* Wall clock, sleeps and sync values (1/2560 s since 1970) */
WMTK_API uint64_t wmtk_get_time_ms_64(struct timeval* dest);
/* Both arguments are sync values, and the span is in the same 1/2560 s units. For example, sync
   values of 5120 and 2560 are one second apart. */
WMTK_API uint64_t wmtk_calculate_sync_value_age(uint64_t sync_newer, uint64_t sync_older);
WMTK_API uint64_t wmtk_epoch_access_point_to_epoch_second(uint64_t sync_value);
WMTK_API uint64_t wmtk_epoch_access_point_to_epoch_millisecond(uint64_t sync_value);
/* Unlike the other conversions, this one fills a struct timeval and returns a status; the 2
   variant gives the microseconds as one uint64_t. */
WMTK_API int wmtk_epoch_access_point_to_epoch_microsecond(uint64_t sync_value, struct timeval* dest);
WMTK_API uint64_t wmtk_epoch_access_point_to_epoch_microsecond2(uint64_t sync_value);
/* Goes from Unix time back to sync values at 2560 units per second, so epoch second 10 is 25,600. */
WMTK_API uint64_t wmtk_epoch_second_to_epoch_access_point(uint64_t epoch_second);
WMTK_API uint64_t wmtk_epoch_microsecond_to_epoch_access_point(uint64_t epoch_micro_second);
WMTK_API void wmtk_usleep(uint64_t microseconds);
WMTK_API void wmtk_msleep(uint64_t milliseconds);

/* Library identity and the sensor firmware override */
WMTK_API int wmtk_sensor_override_minimum_supported_version(const char* new_version);
WMTK_API const char* wmtk_get_library_version(void);
WMTK_API const char* wmtk_get_library_build_datetime(void);

/* Radio modes and streaming status */
WMTK_API const char* wmtk_wireless_mode_t_str(wmtk_wireless_mode_t mode);
/* Gives text for the values that wmtk_ctx_get_wireless_streaming_status writes into its uint32_t. */
WMTK_API const char* wmtk_ap_wireless_streaming_status_t_str(wmtk_ap_wireless_streaming_status_t status);

/* Output rates and decimation */
WMTK_API uint32_t wmtk_monitor_output_select_rate_t_to_int(wmtk_monitor_output_select_rate_t rate);
WMTK_API const char* wmtk_output_select_rate_t_str(wmtk_monitor_output_select_rate_t rate);
WMTK_API uint32_t wmtk_monitor_decimation_rate_t_to_int(wmtk_monitor_decimation_rate_t rate);
WMTK_API const char* wmtk_monitor_decimation_rate_t_str(wmtk_monitor_decimation_rate_t rate);
/* Takes the output rate as plain hertz, where wmtk_monitor_get_expected_sync_delta below takes the
   rate enumeration. */
WMTK_API uint32_t wmtk_monitor_get_expected_sync_delta_raw(uint32_t output_rate_hz);
WMTK_API uint32_t wmtk_monitor_get_expected_sync_delta(wmtk_monitor_output_select_rate_t rate);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_FOUNDATION_H */
