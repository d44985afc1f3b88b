/* Calibration and compensation records.
 *
 * Stored first-generation records (versions 4, 5, 6) are packed little-endian;
 * Q50 fields are int64 holding value * 2^50, Q18 fields int16 holding value * 2^18.
 * The version 7 record is shared byte for byte with the second-generation firmware.
 * Host records hold the calibration in doubles plus the run-time state of the
 * magnetometer set/reset filters; they are saved in the context image, so every
 * layout here is fixed to the byte. All 3 x 3 matrices are column-major
 * (row r, column c at index r + 3c). */
#ifndef WMTK_TYPES_CALIBRATION_H
#define WMTK_TYPES_CALIBRATION_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of a calibration temperature table: one per degree from -10 C (0) to +50 C (60). */
#define WMTK_CAL_TEMP_TABLE_SIZE 61

typedef enum calibration_versions_t {
    CALIBRATION_V4 = 4,
    CALIBRATION_V5 = 5,
    CALIBRATION_V6 = 6,
    CALIBRATION_V7 = 7,
} calibration_versions_t;

/* ------------------------------------------------------------------ */
/* Stored first-generation records (packed)                            */
/* ------------------------------------------------------------------ */
#pragma pack(push, 1)

/* Version 4: no version word; the first field is a Q50 bias. */
typedef struct wmtk_calibration_data_v4_t {
    /* A Q50 bias: the int64 holds the value times 2^50, so 0.5 is stored as 2^49 = 562949953421312
       and reads back by dividing by 2^50. As the first field, these 8 bytes are what the
       calibration_version member of wmtk_calibration_data_t overlays for a v4 record. */
    int64_t accl_x_bias;
    int64_t accl_y_bias;
    int64_t accl_z_bias;
    int64_t accl_x_bias_temp;
    int64_t accl_y_bias_temp;
    int64_t accl_z_bias_temp;
    int64_t accl_x_scale;
    int64_t accl_y_scale;
    int64_t accl_z_scale;
    int64_t accl_x_scale_temp;
    int64_t accl_y_scale_temp;
    int64_t accl_z_scale_temp;
    int64_t accl_xy_sensitivity;
    int64_t accl_xz_sensitivity;
    int64_t accl_yz_sensitivity;
    /* Fifteen int64 accelerometer terms fill bytes 0 to 119, so the three gyroscope biases sit at
       120 to 143. */
    int64_t gyro_x_bias; /* 120 */
    int64_t gyro_y_bias;
    int64_t gyro_z_bias;
    /* Sixty-one Q18 entries, one per degree with index = temperature + 10, so 25 C is entry 35.
       Q18 is the value times 2^18, so the int16 range spans about -0.125 to +0.125 and 0.01
       becomes about 2621. The table takes 122 bytes, 144 to 265. */
    int16_t gyro_z_bias_temp[WMTK_CAL_TEMP_TABLE_SIZE]; /* 144, Q18 */
    /* The table ends at 144 + 122 = 266, and these six bytes move the next int64 to 272, the
       offset the layout check expects. */
    int16_t nothing[3];                                 /* 266, not interpreted */
    /* Sixteen int64 fields from here fill 272 to 399, ending at the magnetometer block. */
    int64_t gyro_x_bias_temp;                           /* 272 */
    int64_t gyro_x_bias_temp2;
    int64_t gyro_y_bias_temp;
    int64_t gyro_y_bias_temp2;
    int64_t gyro_x_scale;
    int64_t gyro_y_scale;
    int64_t gyro_z_scale;
    int64_t gyro_x_scale_temp;
    int64_t gyro_y_scale_temp;
    int64_t gyro_z_scale_temp;
    int64_t gyro_xy_sensitivity;
    int64_t gyro_xz_sensitivity;
    int64_t gyro_yz_sensitivity;
    int64_t gyro_accl_roll;
    int64_t gyro_accl_pitch;
    int64_t gyro_accl_yaw;
    /* Twelve magnetometer int64 fields fill 400 to 495. */
    int64_t mag_xy_sensitivity; /* 400 */
    int64_t mag_xz_sensitivity;
    int64_t mag_yz_sensitivity;
    int64_t mag_x_bias;
    int64_t mag_y_bias;
    int64_t mag_z_bias;
    int64_t mag_x_scale;
    int64_t mag_y_scale;
    int64_t mag_z_scale;
    int64_t mag_accl_roll;
    int64_t mag_accl_pitch;
    int64_t mag_accl_yaw;
    /* The five trailing int64 fields fill 496 to 535, giving the 536-byte record size. */
    int64_t temperature_bias; /* 496 */
    int64_t temperature_scale;
    int64_t accl_z_dtemp_scale;
    int64_t temperature_bias_msp;
    int64_t temperature_scale_msp;
} wmtk_calibration_data_v4_t;

/* Version 5: cal_version = 0x4000000000000005. */
typedef struct wmtk_calibration_data_v5_t {
    /* The version word's low byte gives the version (5 here). These are the same 8 bytes that
       calibration_version of wmtk_calibration_data_t overlays. */
    int64_t cal_version;
    int64_t accl_x_scale; /* 8 */
    int64_t accl_y_scale;
    int64_t accl_z_scale;
    int64_t accl_x_scale_temp;
    int64_t accl_y_scale_temp;
    int64_t accl_z_scale_temp;
    int64_t accl_xy_sensitivity;
    int64_t accl_xz_sensitivity;
    int64_t accl_yz_sensitivity;
    int64_t accl_z_dtemp_scale;
    /* Three 61-entry uint16 tables of 122 bytes each, indexed by temperature + 10. Unlike v4,
       every sensor block here has per-degree biases for all three axes. */
    uint16_t accl_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 88 */
    uint16_t accl_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 210 */
    uint16_t accl_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 332 */
    /* The tables end at 88 + 3 * 122 = 454; these two bytes take the offset to 456, where the
       gyroscope block starts. */
    int16_t nothing0;                               /* 454 */
    int64_t gyro_x_scale;                           /* 456 */
    int64_t gyro_y_scale;
    int64_t gyro_z_scale;
    int64_t gyro_x_scale_temp;
    int64_t gyro_y_scale_temp;
    int64_t gyro_z_scale_temp;
    int64_t gyro_xy_sensitivity;
    int64_t gyro_xz_sensitivity;
    int64_t gyro_yz_sensitivity;
    int64_t gyro_accl_roll;
    int64_t gyro_accl_pitch;
    int64_t gyro_accl_yaw;
    uint16_t gyro_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 552 */
    uint16_t gyro_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 674 */
    uint16_t gyro_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 796 */
    /* The gyroscope tables end at 552 + 366 = 918, and these two bytes bring the magnetometer
       block to 920. */
    int16_t nothing1;                               /* 918 */
    int64_t mag_x_scale;                            /* 920 */
    int64_t mag_y_scale;
    int64_t mag_z_scale;
    int64_t mag_x_scale_temp;
    int64_t mag_y_scale_temp;
    int64_t mag_z_scale_temp;
    int64_t mag_xy_sensitivity;
    int64_t mag_xz_sensitivity;
    int64_t mag_yz_sensitivity;
    int64_t mag_accl_roll;
    int64_t mag_accl_pitch;
    int64_t mag_accl_yaw;
    uint16_t mag_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1016 */
    uint16_t mag_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1138 */
    uint16_t mag_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1260 */
    /* The magnetometer tables end at 1016 + 366 = 1382, and these two bytes bring the temperature
       fields to 1384. */
    int16_t nothing2;                              /* 1382 */
    int64_t temperature_bias;                      /* 1384 */
    int64_t temperature_scale;
    int64_t temperature_bias_msp;
    int64_t temperature_scale_msp;
    /* An offset of 32768 is stored as 0 and 32700 as -68; adding 32768 recovers it. */
    int64_t mag_x_offset; /* 1416, stored as (offset - 32768) */
    int64_t mag_y_offset;
    int64_t mag_z_offset;
    /* This last field spans 1440 to 1447, so the record is 1448 bytes, the largest view in
       wmtk_calibration_data_t. */
    int64_t mag_conversion_gain; /* 1440 */
} wmtk_calibration_data_v5_t;

/* Version 6: cal_version = 0x4000000000000006; bytes 0..919 as version 5. */
typedef struct wmtk_calibration_data_v6_t {
    /* The first 920 bytes match version 5: the version word, the accelerometer and gyroscope
       blocks, and their tables and filler. The layout differs from the magnetometer block on and
       totals 1072 bytes. */
    int64_t cal_version;
    int64_t accl_x_scale;
    int64_t accl_y_scale;
    int64_t accl_z_scale;
    int64_t accl_x_scale_temp;
    int64_t accl_y_scale_temp;
    int64_t accl_z_scale_temp;
    int64_t accl_xy_sensitivity;
    int64_t accl_xz_sensitivity;
    int64_t accl_yz_sensitivity;
    int64_t accl_z_dtemp_scale;
    uint16_t accl_x_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t accl_y_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t accl_z_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    int16_t nothing0;
    int64_t gyro_x_scale;
    int64_t gyro_y_scale;
    int64_t gyro_z_scale;
    int64_t gyro_x_scale_temp;
    int64_t gyro_y_scale_temp;
    int64_t gyro_z_scale_temp;
    int64_t gyro_xy_sensitivity;
    int64_t gyro_xz_sensitivity;
    int64_t gyro_yz_sensitivity;
    int64_t gyro_accl_roll;
    int64_t gyro_accl_pitch;
    int64_t gyro_accl_yaw;
    uint16_t gyro_x_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t gyro_y_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t gyro_z_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    int16_t nothing1;
    /* Nine int64 fields from 920 to 991, with no scale temperature terms and three mag_accl_
       fields in place of version 5's roll, pitch and yaw. */
    int64_t mag_x_scale; /* 920 */
    int64_t mag_y_scale;
    int64_t mag_z_scale;
    int64_t mag_xy_sensitivity;
    int64_t mag_xz_sensitivity;
    int64_t mag_yz_sensitivity;
    int64_t mag_accl_x;
    int64_t mag_accl_y;
    int64_t mag_accl_z;
    /* These are single uint16 values rather than 61-entry tables, so the magnetometer bias has no
       temperature index here; the three take 992 to 997. */
    uint16_t mag_x_bias; /* 992 */
    uint16_t mag_y_bias;
    uint16_t mag_z_bias;
    /* These two bytes take the offset from 998 to 1000, where the temperature fields start. */
    int16_t nothing2;         /* 998 */
    int64_t temperature_bias; /* 1000 */
    int64_t temperature_scale;
    int64_t temperature_bias_msp;
    int64_t temperature_scale_msp;
    int64_t mag_x_offset; /* 1032, stored as (offset - 32768) */
    int64_t mag_y_offset;
    int64_t mag_z_offset;
    int64_t mag_conversion_gain; /* 1056 */
    /* The last field spans 1064 to 1071, giving the 1072-byte size. */
    int64_t mag_inclination;     /* 1064, radians */
} wmtk_calibration_data_v6_t;

/* One stored first-generation record with its detected version (the unit access points store per sensor). */
typedef struct wmtk_calibration_data_t {
    /* The union is as large as its largest view, v5 at 1448 bytes, so cal_version stays at 1448
       whichever version was read. The v4 and v6 views leave the bytes past 536 or 1072
       uninterpreted. */
    union {
        /* These 8 bytes are the cal_version word of a v5 or v6 record, but accl_x_bias of a v4
           record, which has no version word. */
        int64_t calibration_version;
        wmtk_calibration_data_v4_t v4;
        wmtk_calibration_data_v5_t v5;
        wmtk_calibration_data_v6_t v6;
        /* A byte view of only the union's first 256 bytes; it does not change the union's
           1448-byte size. */
        uint8_t raw[256];
    } data;
    /* Under pack(1) no padding comes before this field, so the whole unit is 1452 bytes. */
    uint32_t cal_version; /* 1448: 4, 5 or 6; 0 or the rejected value after a failed detection */
} wmtk_calibration_data_t;

#pragma pack(pop)

/* ------------------------------------------------------------------ */
/* Version 7 record (second generation, 2048 bytes)                    */
/* ------------------------------------------------------------------ */
typedef struct cal_data_v1_t {
    /* One int16 per degree, with index = temperature + 10. The three 122-byte tables end at 12 +
       366 = 378. */
    int16_t acc_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 12 (offsets from the start of the record) */
    int16_t acc_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 134 */
    int16_t acc_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 256 */
    /* This struct is outside pack(1), so its floats sit on 4-byte boundaries. These two bytes take
       378 to 380 explicitly, leaving no hidden padding, and the same pair follows each table block
       (at 834, 1286 and 1738). */
    uint8_t pad0;                                 /* 378 */
    uint8_t pad0_unused;                          /* 379 */
    float acc_scale[3];                           /* 380 */
    float acc_scale_temp[3];                      /* 392 */
    float acc_xy_sensitivity;                     /* 404 */
    float acc_xz_sensitivity;
    float acc_yz_sensitivity;
    float acc_roll;
    float acc_pitch;
    float acc_yaw;
    /* A 3 x 3 float matrix, column-major per the file header: row r, column c is at index r + 3c,
       so row 2, column 0 is index 2 and row 0, column 2 is index 6. */
    float acc_scale_misalignment[9];               /* 428 */
    /* This field ends the first accelerometer block at 468. */
    float gravity_magnitude;                       /* 464 */
    /* A second accelerometer block shaped like the acc_ block (tables, pad pair, scales, six cross
       terms and a matrix) but with no magnitude field; it spans 468 to 919. */
    int16_t accH_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 468 */
    int16_t accH_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 590 */
    int16_t accH_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 712 */
    uint8_t pad1;                                  /* 834 */
    uint8_t pad1_unused;
    float accH_scale[3];       /* 836 */
    float accH_scale_temp[3];  /* 848 */
    float accH_xy_sensitivity; /* 860 */
    float accH_xz_sensitivity;
    float accH_yz_sensitivity;
    float accH_roll;
    float accH_pitch;
    float accH_yaw;
    float accH_scale_misalignment[9];              /* 884 */
    /* The gyroscope block has the same shape and spans 920 to 1371. */
    int16_t gyro_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 920 */
    int16_t gyro_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1042 */
    int16_t gyro_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1164 */
    uint8_t pad2;                                  /* 1286 */
    uint8_t pad2_unused;
    float gyro_scale[3];       /* 1288 */
    float gyro_scale_temp[3];  /* 1300 */
    float gyro_xy_sensitivity; /* 1312 */
    float gyro_xz_sensitivity;
    float gyro_yz_sensitivity;
    float gyro_accel_roll;
    float gyro_accel_pitch;
    float gyro_accel_yaw;
    float gyro_scale_misalignment[9];             /* 1336 */
    /* The magnetometer block spans 1372 to 1823 and is followed by four standalone floats. */
    int16_t mag_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1372 */
    int16_t mag_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1494 */
    int16_t mag_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1616 */
    uint8_t pad3;                                 /* 1738 */
    uint8_t pad3_unused;
    float mag_scale[3];       /* 1740 */
    float mag_scale_temp[3];  /* 1752 */
    float mag_xy_sensitivity; /* 1764 */
    float mag_xz_sensitivity;
    float mag_yz_sensitivity;
    float mag_accel_roll;
    float mag_accel_pitch;
    float mag_accel_yaw;
    float mag_scale_misalignment[9]; /* 1788, column-major */
    /* These four floats end the v1 layout at 1840, so the 208 bytes from 1840 to 2047 belong only
       to the raw cal_data view. */
    float magnetic_field_magnitude;  /* 1824 */
    float magnetic_inclination;      /* 1828, radians */
    float temperature_bias;          /* 1832 */
    float temperature_scale;         /* 1836 */
} cal_data_v1_t;

/* A 2048-byte record: three uint32 header words at 0, 4 and 8, then the 2036-byte union at 12,
   since 12 + 2036 = 2048. */
typedef struct calibration_data_t {
    uint32_t length;
    uint32_t structure_version;
    uint32_t device_id;
    /* cal_data_v1 covers the union's first 1828 bytes; writing through it leaves the rest of
       cal_data as it was. */
    union {
        cal_data_v1_t cal_data_v1;
        uint8_t cal_data[2036]; /* bytes past cal_data_v1 are carried unchanged */
    } data;
} calibration_data_t;

/* ------------------------------------------------------------------ */
/* Magnetometer set/reset filter state                                 */
/* ------------------------------------------------------------------ */
/* Three-state Kalman filter that learns the settling transient. */
typedef struct wmtk_mag_step_response_state_t {
    /* A three-element state updated with the 3 x 3 column-major matrices below. The struct is 54
       doubles, 432 bytes, with no padding. */
    double state[3];
    double state_transition_matrix[9];
    double process_noise_matrix[9];
    double measurement[3];
    double measurement_matrix[9];
    double measurement_noise_matrix[9];
    double error_covariance_matrix[9];
    double filtered_measurement[3];
} wmtk_mag_step_response_state_t;

/* Per-axis state, held three times in each host record at 1120 bytes apiece. Its fields start at
   state 0, transition 16, process noise 48, measurement 80, measurement matrix 128, noise 224,
   covariance 512, filtered 544, stepResponse 592 and the nested estimator 672, with the int32
   fields from 1104. */
typedef struct wmtk_mag_dechop_state_t {
    double state[2];                     /* x0 field amplitude, x1 offset */
    double state_transition_matrix[4];   /* 2 x 2 */
    double process_noise_matrix[4];      /* 2 x 2 */
    double measurement[6];               /* last sample before a flip, then samples 0..4 after it */
    /* Column-major 6 x 2: row r, column c is at r + 6c, so the x1 weight of measurement 3 is index
       9. */
    double measurement_matrix[12];       /* 6 x 2: 0..5 weigh x0, 6..11 weigh x1 */
    /* A 6 x 6 matrix for the six measurements, 288 bytes, ending at 512. */
    double measurement_noise_matrix[36]; /* 6 x 6 */
    double error_covariance_matrix[4];   /* 2 x 2 */
    double filtered_measurement[6];      /* predicted measurements; [0] also the flip reference */
    /* Ten doubles (80 bytes), which places the nested estimator at 672. */
    double stepResponse[10];             /* 0..5 settled fraction at the six measurement times */
    /* A nested three-state filter of 432 bytes that ends at 1104, where the four int32 fields
       begin. */
    wmtk_mag_step_response_state_t stepResponseEstimate;
    int32_t set_reset_flag; /* first flag seen (+1 or -1); 0 before */
    int32_t polarity;
    int32_t iSample;
    int32_t invalid_rate_reported; /* nonzero once an unusable sample rate was logged for this state */
} wmtk_mag_dechop_state_t;

/* ------------------------------------------------------------------ */
/* Host compensation records                                           */
/* ------------------------------------------------------------------ */
typedef struct calibration_v4_t {
    /* The v4 host record in doubles. It is not packed, but every field is a double or a struct
       whose size is a multiple of 8, so alignment adds no padding and the size is 4472. */
    double accl_x_bias;
    double accl_y_bias;
    double accl_z_bias;
    double accl_x_bias_temp;
    double accl_y_bias_temp;
    double accl_z_bias_temp;
    /* Seven bias doubles fill 0 to 55, so the scales start at 56. */
    double accl_z_bias_dtemp;
    double accl_x_scale; /* 56 */
    double accl_y_scale;
    double accl_z_scale;
    double accl_x_scale_temp;
    double accl_y_scale_temp;
    double accl_z_scale_temp;
    double accl_xy_sensitivity;
    double accl_xz_sensitivity;
    double accl_yz_sensitivity;
    /* A column-major 3 x 3 error matrix at 128 to 199; the gyroscope matrix is at 840 and the
       magnetometer matrix at 1008. */
    double accl_error_matrix[9]; /* 128 */
    double gyro_x_bias;          /* 200 */
    double gyro_y_bias;
    double gyro_z_bias;
    double gyro_x_bias_temp;
    double gyro_x_bias_temp2;
    double gyro_y_bias_temp;
    double gyro_y_bias_temp2;
    /* Sixty-one doubles (488 bytes, 256 to 743), one per degree from -10 C, with the same indexing
       as the stored Q18 table. */
    double gyro_z_bias_temp[WMTK_CAL_TEMP_TABLE_SIZE]; /* 256 */
    double gyro_x_scale;                               /* 744 */
    double gyro_y_scale;
    double gyro_z_scale;
    double gyro_x_scale_temp;
    double gyro_y_scale_temp;
    double gyro_z_scale_temp;
    double gyro_xy_sensitivity;
    double gyro_xz_sensitivity;
    double gyro_yz_sensitivity;
    double gyro_accl_roll;
    double gyro_accl_pitch;
    double gyro_accl_yaw;
    double gyro_error_matrix[9]; /* 840 */
    double mag_x_bias;           /* 912 */
    double mag_y_bias;
    double mag_z_bias;
    double mag_x_scale;
    double mag_y_scale;
    double mag_z_scale;
    double mag_xy_sensitivity;
    double mag_xz_sensitivity;
    double mag_yz_sensitivity;
    double mag_accl_roll;
    double mag_accl_pitch;
    double mag_accl_yaw;
    double mag_error_matrix[9];          /* 1008 */
    /* Three dechop states spaced 1120 bytes apart, at 1080, 2200 and 3320, ending at 4440. */
    wmtk_mag_dechop_state_t mag_x_state; /* 1080 */
    wmtk_mag_dechop_state_t mag_y_state; /* 2200 */
    wmtk_mag_dechop_state_t mag_z_state; /* 3320 */
    double temperature_bias;             /* 4440 */
    double temperature_scale;
    double temperature_bias_msp;
    double temperature_scale_msp;
} calibration_v4_t;

/* Unlike the stored v5 record, no filler follows the uint16 tables. The compiler pads each to the
   next 8-byte boundary (366 to 368, 886 to 888 and 1422 to 1424), and those gaps are part of the
   checked layout. */
typedef struct calibration_v5_t {
    uint16_t accl_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 0 */
    uint16_t accl_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 122 */
    uint16_t accl_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 244 */
    /* This field starts at 368, not 366, because two alignment bytes precede it. */
    double accl_z_bias_dtemp;                       /* 368 */
    double accl_x_scale;
    double accl_y_scale;
    double accl_z_scale;
    double accl_x_scale_temp;
    double accl_y_scale_temp;
    double accl_z_scale_temp;
    double accl_xy_sensitivity;
    double accl_xz_sensitivity;
    double accl_yz_sensitivity;
    double accl_error_matrix[9];                    /* 448 */
    uint16_t gyro_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 520 */
    uint16_t gyro_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 642 */
    uint16_t gyro_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 764 */
    /* The gyroscope tables end at 520 + 366 = 886, and two padding bytes bring this field to 888. */
    double gyro_x_scale;                            /* 888 */
    double gyro_y_scale;
    double gyro_z_scale;
    double gyro_x_scale_temp;
    double gyro_y_scale_temp;
    double gyro_z_scale_temp;
    double gyro_xy_sensitivity;
    double gyro_xz_sensitivity;
    double gyro_yz_sensitivity;
    double gyro_accl_roll;
    double gyro_accl_pitch;
    double gyro_accl_yaw;
    double gyro_error_matrix[9];                   /* 984 */
    uint16_t mag_x_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1056 */
    uint16_t mag_y_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1178 */
    uint16_t mag_z_bias[WMTK_CAL_TEMP_TABLE_SIZE]; /* 1300 */
    /* The magnetometer tables end at 1056 + 366 = 1422, padded to 1424. The 16 doubles from here
       (12 terms, three offsets and the gain) end at 1552. */
    double mag_x_scale;                            /* 1424 */
    double mag_y_scale;
    double mag_z_scale;
    double mag_x_scale_temp;
    double mag_y_scale_temp;
    double mag_z_scale_temp;
    double mag_xy_sensitivity;
    double mag_xz_sensitivity;
    double mag_yz_sensitivity;
    double mag_accl_roll;
    double mag_accl_pitch;
    double mag_accl_yaw;
    /* These are doubles, whereas the stored v5 record holds the offsets as int64 values of (offset
       - 32768). */
    double mag_x_offset;
    double mag_y_offset;
    double mag_z_offset;
    double mag_conversion_gain;
    double mag_error_matrix[9];          /* 1552 */
    /* The three states sit at 1624, 2744 and 3864, and the temperature fields follow at 4984. */
    wmtk_mag_dechop_state_t mag_x_state; /* 1624 */
    wmtk_mag_dechop_state_t mag_y_state; /* 2744 */
    wmtk_mag_dechop_state_t mag_z_state; /* 3864 */
    double temperature_bias;             /* 4984 */
    double temperature_scale;
    double temperature_bias_msp;
    double temperature_scale_msp;
} calibration_v5_t;

/* The first 1056 bytes match calibration_v5_t. From the magnetometer block on it follows the
   stored v6 record, with single biases and mag_accl_ terms, for 4640 bytes. */
typedef struct calibration_v6_t {
    uint16_t accl_x_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t accl_y_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t accl_z_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    double accl_z_bias_dtemp;
    double accl_x_scale;
    double accl_y_scale;
    double accl_z_scale;
    double accl_x_scale_temp;
    double accl_y_scale_temp;
    double accl_z_scale_temp;
    double accl_xy_sensitivity;
    double accl_xz_sensitivity;
    double accl_yz_sensitivity;
    double accl_error_matrix[9];
    uint16_t gyro_x_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t gyro_y_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    uint16_t gyro_z_bias[WMTK_CAL_TEMP_TABLE_SIZE];
    double gyro_x_scale;
    double gyro_y_scale;
    double gyro_z_scale;
    double gyro_x_scale_temp;
    double gyro_y_scale_temp;
    double gyro_z_scale_temp;
    double gyro_xy_sensitivity;
    double gyro_xz_sensitivity;
    double gyro_yz_sensitivity;
    double gyro_accl_roll;
    double gyro_accl_pitch;
    double gyro_accl_yaw;
    double gyro_error_matrix[9];
    /* Three uint16 fields at 1056 to 1061; two padding bytes put mag_x_scale on its 8-byte
       boundary at 1064. */
    uint16_t mag_x_bias; /* 1056 */
    uint16_t mag_y_bias;
    uint16_t mag_z_bias;
    /* Fourteen doubles from 1064 to 1175 (scales, cross terms, mag_accl_, offsets, gain and
       inclination), so the error matrix lands at 1176. */
    double mag_x_scale; /* 1064 */
    double mag_y_scale;
    double mag_z_scale;
    double mag_xy_sensitivity;
    double mag_xz_sensitivity;
    double mag_yz_sensitivity;
    double mag_accl_x;
    double mag_accl_y;
    double mag_accl_z;
    double mag_x_offset;
    double mag_y_offset;
    double mag_z_offset;
    double mag_conversion_gain;
    double mag_inclination;
    double mag_error_matrix[9];          /* 1176 */
    /* The states sit at 1248, 2368 and 3488, and the temperature fields follow at 4608. */
    wmtk_mag_dechop_state_t mag_x_state; /* 1248 */
    wmtk_mag_dechop_state_t mag_y_state; /* 2368 */
    wmtk_mag_dechop_state_t mag_z_state; /* 3488 */
    double temperature_bias;             /* 4608 */
    double temperature_scale;
    double temperature_bias_msp;
    double temperature_scale_msp;
} calibration_v6_t;

/* Host calibration of one sensor slot. */
typedef struct wmtk_sensor_compensation_t {
    uint32_t converted_calibration_version; /* which member of data is valid (4, 5, 6 or 7) */
    uint32_t raw_calibration_version;       /* version of the stored record it came from */
    /* The union is sized by calibration_v5_t at 5016 bytes and is 8-aligned. It starts at 8, right
       after the two uint32 fields, for 8 + 5016 = 5024 bytes. A v7 record fills only its first
       2048 bytes. */
    union {
        calibration_v4_t v4;
        calibration_v5_t v5;
        calibration_v6_t v6;
        calibration_data_t v7;
    } data;
} wmtk_sensor_compensation_t;

/* Layout checks: these records are exchanged with devices and stored in files. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_calibration_data_v4_t) == 536, "v4 stored record size");
/* The v4 offsets are checked at the table, after the six filler bytes and at the magnetometer and
   temperature blocks, where one wrong field size would shift everything after it. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v4_t, gyro_z_bias_temp) == 144, "v4 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v4_t, gyro_x_bias_temp) == 272, "v4 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v4_t, mag_xy_sensitivity) == 400, "v4 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v4_t, temperature_bias) == 496, "v4 layout");
/* The v5 checks cover each table start and every block that follows a two-byte filler. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_calibration_data_v5_t) == 1448, "v5 stored record size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, accl_x_bias) == 88, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, gyro_x_scale) == 456, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, gyro_x_bias) == 552, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, mag_x_scale) == 920, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, mag_x_bias) == 1016, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, temperature_bias) == 1384, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, mag_x_offset) == 1416, "v5 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v5_t, mag_conversion_gain) == 1440, "v5 layout");
/* The v6 checks begin at 920, the first byte where v6 departs from v5. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_calibration_data_v6_t) == 1072, "v6 stored record size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v6_t, mag_x_scale) == 920, "v6 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v6_t, mag_x_bias) == 992, "v6 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v6_t, temperature_bias) == 1000, "v6 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v6_t, mag_x_offset) == 1032, "v6 layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_v6_t, mag_inclination) == 1064, "v6 layout");
/* The 1448-byte union plus the 4-byte cal_version, with pack(1) leaving no gap between them. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_calibration_data_t) == 1452, "stored record unit size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_calibration_data_t, cal_version) == 1448, "cal_version offset");
/* The v7 checks add the 12-byte header to each offset within cal_data_v1_t, so the values match
   the record-relative offsets in its field comments. */
WMTK_LAYOUT_CHECK(sizeof(calibration_data_t) == 2048, "v7 record size");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, acc_scale) == 380, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, gravity_magnitude) == 464, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, accH_scale) == 836, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, gyro_x_bias) == 920, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, gyro_scale) == 1288, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, mag_x_bias) == 1372, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, mag_scale) == 1740, "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, mag_scale_misalignment) == 1788,
                  "v7 layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_data_t, data) + offsetof(cal_data_v1_t, temperature_scale) == 1836, "v7 layout");
/* The step response state is 54 doubles. The dechop checks cover the fields after the large noise
   matrix and the int32 tail. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_mag_step_response_state_t) == 432, "step response state size");
WMTK_LAYOUT_CHECK(sizeof(wmtk_mag_dechop_state_t) == 1120, "dechop state size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, measurement_noise_matrix) == 224, "dechop layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, stepResponse) == 592, "dechop layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, stepResponseEstimate) == 672, "dechop layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, set_reset_flag) == 1104, "dechop layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, iSample) == 1112, "dechop layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_mag_dechop_state_t, invalid_rate_reported) == 1116, "dechop layout");
/* The host v4 checks follow each block boundary up to the three 1120-byte states. */
WMTK_LAYOUT_CHECK(sizeof(calibration_v4_t) == 4472, "v4 host record size");
WMTK_LAYOUT_CHECK(offsetof(calibration_v4_t, gyro_z_bias_temp) == 256, "v4 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v4_t, gyro_error_matrix) == 840, "v4 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v4_t, mag_x_state) == 1080, "v4 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v4_t, temperature_bias) == 4440, "v4 host layout");
/* The host v5 checks include the three offsets shifted by alignment padding after the uint16
   tables: 368, 888 and 1424. */
WMTK_LAYOUT_CHECK(sizeof(calibration_v5_t) == 5016, "v5 host record size");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, accl_z_bias_dtemp) == 368, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, gyro_x_bias) == 520, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, gyro_x_scale) == 888, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, mag_x_bias) == 1056, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, mag_x_scale) == 1424, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, mag_error_matrix) == 1552, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, mag_x_state) == 1624, "v5 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v5_t, temperature_bias) == 4984, "v5 host layout");
/* The host v6 checks include 1064, the padded offset after the three uint16 biases. */
WMTK_LAYOUT_CHECK(sizeof(calibration_v6_t) == 4640, "v6 host record size");
WMTK_LAYOUT_CHECK(offsetof(calibration_v6_t, mag_x_bias) == 1056, "v6 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v6_t, mag_x_scale) == 1064, "v6 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v6_t, mag_error_matrix) == 1176, "v6 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v6_t, mag_x_state) == 1248, "v6 host layout");
WMTK_LAYOUT_CHECK(offsetof(calibration_v6_t, temperature_bias) == 4608, "v6 host layout");
/* Eight bytes of version words plus the 5016-byte union. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_sensor_compensation_t) == 5024, "compensation record size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_compensation_t, data) == 8, "compensation record layout");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_CALIBRATION_H */
