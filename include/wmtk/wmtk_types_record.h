/* The sample record: one decoded sample of one sensor.
 *
 * Records are stored by value in the access points' batches, in the per-sensor queue files and in
 * the context image, so this layout (natural alignment, little-endian, 400 bytes, padding
 * included) is a stored format. Every producer starts from the empty record (all bytes zero
 * except gyro_temperature_sensor_selected, which is true) and records are copied whole, so the
 * padding bytes stay zero. */
#ifndef WMTK_TYPES_RECORD_H
#define WMTK_TYPES_RECORD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wmtk_record_t {
    uint64_t sync_val64;           /* sync value of the sample; ordering key of all queues */
    uint64_t v2_sync_val64_us;     /* epoch microseconds of the sample */
    uint64_t v2_mcu_time_val64_us; /* second generation: microcontroller time, us */
    int64_t v2_sync_time_delta_ms; /* second generation: the access point's sync_time_delta_ms */
    uint32_t sync_val32_low;
    uint32_t sync_val32_high;
    uint8_t nRF_pipe;   /* first generation: radio pipe 0..8 */
    uint8_t num_retrys; /* first generation: radio retransmissions */
    /* 2 bytes padding */
    int32_t source_ap_index;
    uint16_t accl_x_axis; /* raw accelerometer counts */
    uint16_t accl_y_axis;
    uint16_t accl_z_axis;
    int16_t accl_high_x_axis; /* raw counts of the high-range accelerometer */
    int16_t accl_high_y_axis;
    int16_t accl_high_z_axis;
    bool accl_full_scale_mode;
    bool accl_isPopulated;
    uint16_t gyro_x_axis;
    uint16_t gyro_y_axis;
    uint16_t gyro_z_axis;
    bool gyro_isPopulated;
    /* 1 byte padding */
    uint16_t mag_x_axis;
    uint16_t mag_y_axis;
    uint16_t mag_z_axis;
    uint16_t mag_common_axis;
    bool mag_isPopulated;
    uint8_t flag_accel_enabled;
    uint8_t flag_gyro_enabled;
    uint8_t flag_mag_enabled;
    uint8_t flag_full_scale_enabled;
    uint8_t flag_sync_lock;
    uint8_t flag_sync_reset;
    uint8_t flag_temp_select;
    uint16_t flags; /* first generation: the sample's flag word */
    bool gyro_temperature_sensor_selected;
    /* 3 bytes padding */
    uint32_t optional_data;
    uint8_t opt_select;
    /* 3 bytes padding */
    uint32_t debug_data;
    uint16_t debug_flags;
    /* 6 bytes padding */
    double temperature;         /* raw temperature reading, sensor counts */
    double temperature_average; /* filtered raw temperature used by compensation */
    double temperature_diff;    /* rate of change of the filtered raw temperature, counts/s */
    bool temperature_isPopulated;
    /* 3 bytes padding */
    uint32_t batt_voltage;
    bool batt_voltage_isPopulated;
    /* 3 bytes padding */
    uint32_t device_info_serial_number;
    uint8_t device_info_wireless_channel_id;
    uint8_t device_info_wireless_address;
    bool device_info_isPopulated;
    uint8_t button_status;
    uint32_t tag_data;
    bool tag_data_isPopulated;
    /* 3 bytes padding */
    uint32_t sensor_version; /* 2 for second-generation samples, 0 for first-generation ones */
    double accl_x_axis_si;   /* m/s^2 */
    double accl_y_axis_si;
    double accl_z_axis_si;
    double gyro_x_axis_si; /* rad/s */
    double gyro_y_axis_si;
    double gyro_z_axis_si;
    double mag_x_axis_si; /* uT */
    double mag_y_axis_si;
    double mag_z_axis_si;
    double gyro_x_axis_filtered; /* rad/s, as the orientation filter corrected it */
    double gyro_y_axis_filtered;
    double gyro_z_axis_filtered;
    double orientation_quaternion0;   /* w */
    double orientation_quaternion1;   /* x */
    double orientation_quaternion2;   /* y */
    double orientation_quaternion3;   /* z */
    double temperature_si;            /* degrees Celsius */
    double temperature_derivative_si; /* degrees Celsius per second */
    uint16_t pressure;                /* raw pressure reading */
    /* 6 bytes padding */
    double pressure_si;
    bool pressure_isPopulated;
    /* 7 bytes padding */
    double accl_low_x_axis_si;
    double accl_low_y_axis_si;
    double accl_low_z_axis_si;
    double accl_high_x_axis_si;
    double accl_high_y_axis_si;
    double accl_high_z_axis_si;
    double battery_level; /* percent */
    uint32_t data_status; /* data-integrity bits */
    /* 4 bytes padding */
} wmtk_record_t;

#define WMTK_RECORD_AT(field, off) \
    WMTK_LAYOUT_CHECK(offsetof(wmtk_record_t, field) == (off), "wmtk_record_t." #field " moved")

WMTK_LAYOUT_CHECK(sizeof(wmtk_record_t) == 400, "wmtk_record_t is a stored format of 400 bytes");
WMTK_RECORD_AT(sync_val64, 0);
WMTK_RECORD_AT(v2_sync_val64_us, 8);
WMTK_RECORD_AT(v2_mcu_time_val64_us, 16);
WMTK_RECORD_AT(v2_sync_time_delta_ms, 24);
WMTK_RECORD_AT(sync_val32_low, 32);
WMTK_RECORD_AT(sync_val32_high, 36);
WMTK_RECORD_AT(nRF_pipe, 40);
WMTK_RECORD_AT(num_retrys, 41);
WMTK_RECORD_AT(source_ap_index, 44);
WMTK_RECORD_AT(accl_x_axis, 48);
WMTK_RECORD_AT(accl_y_axis, 50);
WMTK_RECORD_AT(accl_z_axis, 52);
WMTK_RECORD_AT(accl_high_x_axis, 54);
WMTK_RECORD_AT(accl_high_y_axis, 56);
WMTK_RECORD_AT(accl_high_z_axis, 58);
WMTK_RECORD_AT(accl_full_scale_mode, 60);
WMTK_RECORD_AT(accl_isPopulated, 61);
WMTK_RECORD_AT(gyro_x_axis, 62);
WMTK_RECORD_AT(gyro_y_axis, 64);
WMTK_RECORD_AT(gyro_z_axis, 66);
WMTK_RECORD_AT(gyro_isPopulated, 68);
WMTK_RECORD_AT(mag_x_axis, 70);
WMTK_RECORD_AT(mag_y_axis, 72);
WMTK_RECORD_AT(mag_z_axis, 74);
WMTK_RECORD_AT(mag_common_axis, 76);
WMTK_RECORD_AT(mag_isPopulated, 78);
WMTK_RECORD_AT(flag_accel_enabled, 79);
WMTK_RECORD_AT(flag_gyro_enabled, 80);
WMTK_RECORD_AT(flag_mag_enabled, 81);
WMTK_RECORD_AT(flag_full_scale_enabled, 82);
WMTK_RECORD_AT(flag_sync_lock, 83);
WMTK_RECORD_AT(flag_sync_reset, 84);
WMTK_RECORD_AT(flag_temp_select, 85);
WMTK_RECORD_AT(flags, 86);
WMTK_RECORD_AT(gyro_temperature_sensor_selected, 88);
WMTK_RECORD_AT(optional_data, 92);
WMTK_RECORD_AT(opt_select, 96);
WMTK_RECORD_AT(debug_data, 100);
WMTK_RECORD_AT(debug_flags, 104);
WMTK_RECORD_AT(temperature, 112);
WMTK_RECORD_AT(temperature_average, 120);
WMTK_RECORD_AT(temperature_diff, 128);
WMTK_RECORD_AT(temperature_isPopulated, 136);
WMTK_RECORD_AT(batt_voltage, 140);
WMTK_RECORD_AT(batt_voltage_isPopulated, 144);
WMTK_RECORD_AT(device_info_serial_number, 148);
WMTK_RECORD_AT(device_info_wireless_channel_id, 152);
WMTK_RECORD_AT(device_info_wireless_address, 153);
WMTK_RECORD_AT(device_info_isPopulated, 154);
WMTK_RECORD_AT(button_status, 155);
WMTK_RECORD_AT(tag_data, 156);
WMTK_RECORD_AT(tag_data_isPopulated, 160);
WMTK_RECORD_AT(sensor_version, 164);
WMTK_RECORD_AT(accl_x_axis_si, 168);
WMTK_RECORD_AT(accl_y_axis_si, 176);
WMTK_RECORD_AT(accl_z_axis_si, 184);
WMTK_RECORD_AT(gyro_x_axis_si, 192);
WMTK_RECORD_AT(gyro_y_axis_si, 200);
WMTK_RECORD_AT(gyro_z_axis_si, 208);
WMTK_RECORD_AT(mag_x_axis_si, 216);
WMTK_RECORD_AT(mag_y_axis_si, 224);
WMTK_RECORD_AT(mag_z_axis_si, 232);
WMTK_RECORD_AT(gyro_x_axis_filtered, 240);
WMTK_RECORD_AT(gyro_y_axis_filtered, 248);
WMTK_RECORD_AT(gyro_z_axis_filtered, 256);
WMTK_RECORD_AT(orientation_quaternion0, 264);
WMTK_RECORD_AT(orientation_quaternion1, 272);
WMTK_RECORD_AT(orientation_quaternion2, 280);
WMTK_RECORD_AT(orientation_quaternion3, 288);
WMTK_RECORD_AT(temperature_si, 296);
WMTK_RECORD_AT(temperature_derivative_si, 304);
WMTK_RECORD_AT(pressure, 312);
WMTK_RECORD_AT(pressure_si, 320);
WMTK_RECORD_AT(pressure_isPopulated, 328);
WMTK_RECORD_AT(accl_low_x_axis_si, 336);
WMTK_RECORD_AT(accl_low_y_axis_si, 344);
WMTK_RECORD_AT(accl_low_z_axis_si, 352);
WMTK_RECORD_AT(accl_high_x_axis_si, 360);
WMTK_RECORD_AT(accl_high_y_axis_si, 368);
WMTK_RECORD_AT(accl_high_z_axis_si, 376);
WMTK_RECORD_AT(battery_level, 384);
WMTK_RECORD_AT(data_status, 392);

#undef WMTK_RECORD_AT

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_RECORD_H */
