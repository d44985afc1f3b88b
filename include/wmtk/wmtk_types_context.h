/* Stored types of the streaming context: the per-sensor slot and the data-integrity state it
 * carries. A slot is saved with the context image as raw bytes, so every size and offset here is
 * fixed. */
#ifndef WMTK_TYPES_CONTEXT_H
#define WMTK_TYPES_CONTEXT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_compensation.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_access_point.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_record.h"
#include "wmtk_types_sensor_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-sensor state of the data-integrity checker; the caller zeroes it at the start of a stream or
 * a conversion, and it keeps its repeat counters between samples. */
typedef struct wmtk_data_status_t {
    double accl_x_axis_si, accl_y_axis_si, accl_z_axis_si;
    uint32_t accl_x_axis_si_count, accl_y_axis_si_count, accl_z_axis_si_count; /* first: repeat counter */
    double gyro_x_axis_si, gyro_y_axis_si, gyro_z_axis_si;
    uint32_t gyro_x_axis_si_count, gyro_y_axis_si_count, gyro_z_axis_si_count; /* first: repeat counter */
    double mag_x_axis_si, mag_y_axis_si, mag_z_axis_si;
    uint32_t mag_x_axis_si_count, mag_y_axis_si_count, mag_z_axis_si_count; /* third: repeat counter */
    double pressure_si;
    uint32_t pressure_si_count;
    uint64_t time_us;     /* time of the produced record */
    uint32_t data_status; /* bit field of the last check */
} wmtk_data_status_t;

#define WMTK_DATA_STATUS_AT(field, off) \
    WMTK_LAYOUT_CHECK(offsetof(wmtk_data_status_t, field) == (off), "wmtk_data_status_t." #field " moved")
WMTK_LAYOUT_CHECK(sizeof(wmtk_data_status_t) == 152, "wmtk_data_status_t is stored as 152 bytes");
WMTK_DATA_STATUS_AT(accl_x_axis_si_count, 24);
WMTK_DATA_STATUS_AT(gyro_x_axis_si, 40);
WMTK_DATA_STATUS_AT(gyro_x_axis_si_count, 64);
WMTK_DATA_STATUS_AT(mag_x_axis_si, 80);
WMTK_DATA_STATUS_AT(mag_x_axis_si_count, 104);
WMTK_DATA_STATUS_AT(pressure_si, 120);
WMTK_DATA_STATUS_AT(pressure_si_count, 128);
WMTK_DATA_STATUS_AT(time_us, 136);
WMTK_DATA_STATUS_AT(data_status, 144);
#undef WMTK_DATA_STATUS_AT

/* Capacity of a streaming context. */
#define WMTK_MAX_APS_PER_CONTEXT 12
#define WMTK_MAX_SENSORS_PER_CONTEXT 36

/* One entry of a sensor's firmware error statistics, indexed by error id. */
typedef struct wmtk_monitor_error_stat_t {
    uint32_t error_id;
    uint32_t error_count;
    uint64_t sync_value;
} wmtk_monitor_error_stat_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_monitor_error_stat_t) == 16, "wmtk_monitor_error_stat_t is stored as 16 bytes");

#define WMTK_NUM_MONITOR_ERROR_STATS 256

/* The in-memory header of one sensor's correlation queue (kit-internal). */
struct wmtk_disk_ll_t;

/* One of the streaming context's 36 sensor slots. A slot is in use when the device id of its
 * processing state is non-zero. */
typedef struct per_device_info_t {
    /* The sensor handle of the slot; the device layers fill its device information. */
    wmtk_sensor_device_handle_t sensor_handle; /*      0 */
    /* Calibration of the sensor, used by record compensation. */
    wmtk_sensor_compensation_t compensation_data; /* 155280 */
    uint32_t device_last_sync_val_received;       /* 160304 */
    uint32_t total_samples_received;              /* 160308 records queued */
    /* Subtracted when ranging sync values are adjusted (microseconds). */
    int64_t device_epoch_offset_us;                                  /* 160312 */
    int64_t device_epoch_offset_stm32_us;                            /* 160320 reserved */
    uint64_t device_epoch_offset_us_last_raw_sync_value_application; /* 160328 */
    /* Processing state of the sensor; its device_id is the sensor's id on the radio (0: empty). */
    wmtk_device_state_data_t discovered_device_id_data;                          /* 160336 */
    uint32_t user_meta_data_uint32_list;                                         /* 168720 application's number */
    uint8_t sensor_has_sync_lock;                                                /* 168724 */
    char user_meta_data_strings[64];                                             /* 168725 application's text */
    wmtk_monitor_error_stat_t sensor_error_counts[WMTK_NUM_MONITOR_ERROR_STATS]; /* 168792 */
    /* Data-integrity status; starts zeroed and keeps its repeat counters between samples. */
    wmtk_data_status_t data_status;                /* 172888 */
    struct wmtk_disk_ll_t* sensor_sample_list_ptr; /* 173040 correlation queue */
} per_device_info_t;

#define WMTK_PER_DEVICE_INFO_AT(field, off) \
    WMTK_LAYOUT_CHECK(offsetof(per_device_info_t, field) == (off), "per_device_info_t." #field " moved")
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || sizeof(per_device_info_t) == 173048,
                  "per_device_info_t is stored as 173048 bytes");
WMTK_PER_DEVICE_INFO_AT(compensation_data, 155280);
WMTK_PER_DEVICE_INFO_AT(device_last_sync_val_received, 160304);
WMTK_PER_DEVICE_INFO_AT(total_samples_received, 160308);
WMTK_PER_DEVICE_INFO_AT(device_epoch_offset_us, 160312);
WMTK_PER_DEVICE_INFO_AT(device_epoch_offset_stm32_us, 160320);
WMTK_PER_DEVICE_INFO_AT(device_epoch_offset_us_last_raw_sync_value_application, 160328);
WMTK_PER_DEVICE_INFO_AT(discovered_device_id_data, 160336);
WMTK_PER_DEVICE_INFO_AT(user_meta_data_uint32_list, 168720);
WMTK_PER_DEVICE_INFO_AT(sensor_has_sync_lock, 168724);
WMTK_PER_DEVICE_INFO_AT(user_meta_data_strings, 168725);
WMTK_PER_DEVICE_INFO_AT(sensor_error_counts, 168792);
WMTK_PER_DEVICE_INFO_AT(data_status, 172888);
WMTK_PER_DEVICE_INFO_AT(sensor_sample_list_ptr, 173040);
#undef WMTK_PER_DEVICE_INFO_AT

/* One synchronised sample set: one record per sensor slot. */
typedef struct wmtk_device_sample_buffer_row_t {
    bool is_full_flag;                                        /*  0 every expected sensor has a record */
    bool is_partially_populated_flag;                         /*  1 */
    uint64_t sync_val_for_this_line;                          /*  8 */
    uint64_t v2_sync_val_for_this_line;                       /* 16 microseconds */
    wmtk_record_t data_records[WMTK_MAX_SENSORS_PER_CONTEXT]; /* 24, in slot order */
} wmtk_device_sample_buffer_row_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_device_sample_buffer_row_t) == 14424,
                  "wmtk_device_sample_buffer_row_t is stored as 14424 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_sample_buffer_row_t, is_partially_populated_flag) == 1, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_sample_buffer_row_t, sync_val_for_this_line) == 8, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_sample_buffer_row_t, v2_sync_val_for_this_line) == 16, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_sample_buffer_row_t, data_records) == 24, "");

/* The last report of one sensor as its access point saw it (second generation). */
typedef struct wmtk_streaming_status_t {
    ap_sensor_status_data_t ap_sensor_status_data;
} wmtk_streaming_status_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_streaming_status_t) == 24, "wmtk_streaming_status_t is 24 bytes");

/* How the main streaming call treats incomplete sample sets. */
typedef enum WMTKErrorHandlingBehavior WMTK_ENUM_BASE {
    WMTKE_EHB_OMIT_RECORD = 0,           /* only complete sets */
    WMTKE_EHB_RETURN_PARTIAL_RECORD = 1, /* sets with at least one sample */
} WMTKErrorHandlingBehavior;

WMTK_LAYOUT_CHECK(sizeof(WMTKErrorHandlingBehavior) == 4, "WMTKErrorHandlingBehavior is stored in 4 bytes");

/* State the sensors of a system are asked to take. */
typedef enum RequestedDeviceState WMTK_ENUM_BASE {
    WMTK_DS_RUN = 0,
    WMTK_DS_HALT = 1,
} RequestedDeviceState;

/* Version stamp of the context layout, written at allocation and checked on restore. */
#define WMTK_CONTEXT_LIBRARY_VERSION_NUMBER 20120510153441ULL

/* The streaming context: one measurement system of up to 12 access points and 36 sensors. One
 * flat block (the context image is its bytes); only the queue headers live outside it. */
typedef struct wmtk_context_t {
    uint64_t context_library_version_number;                           /*        0 */
    uint32_t num_configured_aps;                                       /*        8 */
    wmtk_access_point_handle ap_handle_list[WMTK_MAX_APS_PER_CONTEXT]; /*      16 */
    uint64_t last_correlation_fifo_population_time_ms;                 /*  6450448 */
    int64_t sync_time_delta_ms;                                        /*  6450456 */
    per_device_info_t sensor_list[WMTK_MAX_SENSORS_PER_CONTEXT];       /*  6450464 */
    uint32_t num_compenstation_entries;                                /* 12680192 */
    int32_t temp;                                                      /* 12680196 reserved */
    WMTKErrorHandlingBehavior error_handling_behavior;                 /* 12680200 */
    uint16_t max_data_delay_seconds;                                   /* 12680204 0xFFFF: no limit */
    uint64_t minimum_sync_value;                                       /* 12680208 */
    uint32_t expected_sync_delta;                                      /* 12680216 sync counts */
    uint32_t expected_sync_delta_us;                                   /* 12680220 */
    uint32_t total_sample_lists_collected;                             /* 12680224 */
    bool has_returned_full_sample_set_flag;                            /* 12680228 */
    uint32_t last_skipped_ap_idx;                                      /* 12680232 */
    uint8_t temp_buff[8000];                                           /* 12680236 reserved */
    wmtk_wireless_mode_t wireless_configuration_mode;                  /* 12688236 */
    uint32_t initial_sample_retrevial_count;                           /* 12688240 */
    uint32_t num_omitted_sample_sets;                                  /* 12688244 */
    uint32_t total_omitted_sample_sets;                                /* 12688248 */
    uint32_t num_omitted_samples;                                      /* 12688252 */
    uint32_t total_omitted_samples;                                    /* 12688256 */
    bool more_data_available_flag;                                     /* 12688260 */
    uint64_t last_found_sync_value;                                    /* 12688264 */
    uint64_t last_found_sync_value_us;                                 /* 12688272 */
    uint64_t last_returned_sample_list_sync_value;                     /* 12688280 */
    uint64_t v2_last_returned_sample_list_sync_value;                  /* 12688288 */
    wmtk_device_sample_buffer_row_t most_recent_list;                  /* 12688296 */
} wmtk_context_t;

/* The public context handle: the address of a wmtk_context_t. */
typedef void* wmtk_ctx_t;

#define WMTK_CONTEXT_AT(field, off) \
    WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_context_t, field) == (off), "wmtk_context_t." #field " moved")
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || sizeof(wmtk_context_t) == 12702720,
                  "wmtk_context_t is stored as 12702720 bytes");
WMTK_CONTEXT_AT(num_configured_aps, 8);
WMTK_CONTEXT_AT(ap_handle_list, 16);
WMTK_CONTEXT_AT(last_correlation_fifo_population_time_ms, 6450448);
WMTK_CONTEXT_AT(sync_time_delta_ms, 6450456);
WMTK_CONTEXT_AT(sensor_list, 6450464);
WMTK_CONTEXT_AT(num_compenstation_entries, 12680192);
WMTK_CONTEXT_AT(temp, 12680196);
WMTK_CONTEXT_AT(error_handling_behavior, 12680200);
WMTK_CONTEXT_AT(max_data_delay_seconds, 12680204);
WMTK_CONTEXT_AT(minimum_sync_value, 12680208);
WMTK_CONTEXT_AT(expected_sync_delta, 12680216);
WMTK_CONTEXT_AT(expected_sync_delta_us, 12680220);
WMTK_CONTEXT_AT(total_sample_lists_collected, 12680224);
WMTK_CONTEXT_AT(has_returned_full_sample_set_flag, 12680228);
WMTK_CONTEXT_AT(last_skipped_ap_idx, 12680232);
WMTK_CONTEXT_AT(temp_buff, 12680236);
WMTK_CONTEXT_AT(wireless_configuration_mode, 12688236);
WMTK_CONTEXT_AT(initial_sample_retrevial_count, 12688240);
WMTK_CONTEXT_AT(num_omitted_sample_sets, 12688244);
WMTK_CONTEXT_AT(total_omitted_sample_sets, 12688248);
WMTK_CONTEXT_AT(num_omitted_samples, 12688252);
WMTK_CONTEXT_AT(total_omitted_samples, 12688256);
WMTK_CONTEXT_AT(more_data_available_flag, 12688260);
WMTK_CONTEXT_AT(last_found_sync_value, 12688264);
WMTK_CONTEXT_AT(last_found_sync_value_us, 12688272);
WMTK_CONTEXT_AT(last_returned_sample_list_sync_value, 12688280);
WMTK_CONTEXT_AT(v2_last_returned_sample_list_sync_value, 12688288);
WMTK_CONTEXT_AT(most_recent_list, 12688296);
#undef WMTK_CONTEXT_AT

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_CONTEXT_H */
