/* Stored types of the streaming context: the per-sensor slot and the data-integrity state it
 * carries. A slot is saved with the context image as raw bytes, so every size and offset here is
 * fixed. */
#ifndef WMTK_TYPES_CONTEXT_H
#define WMTK_TYPES_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_compensation.h"
#include "wmtk_types_device_info.h"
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

/* One of the streaming context's 36 sensor slots. It holds, so far, the fields that the device
 * layers read and write; the context adds its own bookkeeping. */
typedef struct per_device_info_t {
    /* The sensor handle of the slot; the device layers fill its device information. */
    wmtk_sensor_device_handle_t sensor_handle;
    /* Calibration of the sensor, used by record compensation. */
    wmtk_sensor_compensation_t compensation_data;
    /* Processing state of the sensor; its device_id is the sensor's id on the radio. */
    wmtk_device_state_data_t discovered_device_id_data;
    /* Subtracted when ranging sync values are adjusted (microseconds). */
    int64_t device_epoch_offset_us;
    /* Data-integrity status; starts zeroed and keeps its repeat counters between samples. */
    wmtk_data_status_t data_status;
} per_device_info_t;

#define WMTK_PER_DEVICE_INFO_AT(field, off) \
    WMTK_LAYOUT_CHECK(offsetof(per_device_info_t, field) == (off), "per_device_info_t." #field " moved")
WMTK_LAYOUT_CHECK(sizeof(per_device_info_t) == 168848, "per_device_info_t is stored as 168848 bytes");
WMTK_PER_DEVICE_INFO_AT(compensation_data, 155280);
WMTK_PER_DEVICE_INFO_AT(discovered_device_id_data, 160304);
WMTK_PER_DEVICE_INFO_AT(device_epoch_offset_us, 168688);
WMTK_PER_DEVICE_INFO_AT(data_status, 168696);
#undef WMTK_PER_DEVICE_INFO_AT

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_CONTEXT_H */
