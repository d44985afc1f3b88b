/* Identity and configuration of one sensor, and the result of the docked offset self-test.
 *
 * The raw bytes of wmtk_device_info_t (5664 bytes, natural alignment, padding included) are a
 * stored format: the device-information blob kept on first-generation access points and part of
 * the context image. Every offset below is pinned. */
#ifndef WMTK_TYPES_DEVICE_INFO_H
#define WMTK_TYPES_DEVICE_INFO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "v2_common_enums.h"
#include "v2_public_types.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which temperature sensor feeds compensation (stored in one byte of the device information). */
typedef enum WMTK_Temp_Sensor_Select {
    /* The chosen value is kept in the one-byte selected_temperature_sensor field at offset 36, so
       any value added here has to fit in a uint8_t. */
    WMTK_TEMP_SENSOR_MSP = 0,
    WMTK_TEMP_SENSOR_GYRO = 1,
} WMTK_Temp_Sensor_Select;

/* Stored as a plain enum in spin_mode at offset 32; the pinned offset 36 of the next member means
   this type must stay four bytes wide. */
typedef enum Spin_Mode {
    SPIN_MODE_NONE = 0,
    SPIN_MODE_HALT = 1,
    SPIN_MODE_STANDBY = 2,
    SPIN_MODE_HOLD = 3,
} Spin_Mode;
/* Only an alias, so Spin_Mode and wmtk_monitor_spin_mode_t values can be used interchangeably. */
typedef Spin_Mode wmtk_monitor_spin_mode_t;

/* Held in recording_mode at 5036, with data_mode pinned at 5040, so this enum also has to stay
   four bytes. */
typedef enum wmtk_monitor_recording_mode_t {
    RECORDING_MODE_STREAMING = 0,
    RECORDING_MODE_MESH = 1,
    RECORDING_MODE_LOGGING = 2,
} wmtk_monitor_recording_mode_t;

typedef enum wmtk_monitor_data_mode_t {
    DATA_MODE_STREAMED = 0,
    DATA_MODE_LOGGED = 1,
} wmtk_monitor_data_mode_t;

/* Stored in magnetometer_set_reset at 5032, and recording_mode is pinned at 5036, so the stored
   width is four bytes whatever WMTK_ENUM_BASE expands to. */
typedef enum wmtk_config_mag_set_reset_t WMTK_ENUM_BASE {
    CONFIG_MAG_SET_RESET_OFF = 0,
    CONFIG_MAG_SET_RESET_CONTINUOUS = 1,
    CONFIG_MAG_SET_RESET_SINGLE = 2,
} wmtk_config_mag_set_reset_t;

/* Sensor model, from the first three characters of the case id. */
typedef enum wmtk_monitor_type_t {
    MONITOR_VESK = 0,
    MONITOR_BRAMLOT = 1,
    MONITOR_QUINDEL = 2,
} wmtk_monitor_type_t;

/* The value count sets where labels begin: 49 × 4 = 196, the offset checked below. */
#define WMTK_MONITOR_CONFIG_VALUE_COUNT 49
#define WMTK_MONITOR_CONFIG_STRING_COUNT 10
/* With 10 labels of 24 chars the labels take 240 bytes, so the struct is 196 + 240 = 436 bytes,
   the pinned size. Changing any of these three counts changes both checked numbers. */
#define WMTK_MONITOR_CONFIG_STRING_LENGTH 24

/* Second-generation configuration: one value per config_value_t item, one string per
 * config_v2_string_t item. Shared with the sensor firmware. */
typedef struct monitor_configuration_t {
    /* The firmware shares this block, and it is embedded at 5104 of the device information and in
       the per-sensor processing state, so its size moves offsets in every type that holds it. */
    uint32_t config_values[WMTK_MONITOR_CONFIG_VALUE_COUNT];
    char labels[WMTK_MONITOR_CONFIG_STRING_COUNT][WMTK_MONITOR_CONFIG_STRING_LENGTH];
} monitor_configuration_t;

/* Last status of one sensor as its access point saw it. */
typedef struct ap_sensor_status_data_t {
    /* Six four-byte members make the 24-byte size checked below. The RSSI is the only signed
       member. */
    uint32_t device_id;
    int32_t rx_rssi_value;
    uint32_t wireless_percent;
    uint32_t battery_millivolts;
    uint32_t battery_percent;
    uint32_t battery_time_to_empty_minutes;
} ap_sensor_status_data_t;

/* Sixteen uint32_t statistics take 64 bytes: 5544 + 64 = 5608, the pinned offset of
   ap_sensor_status_data. */
#define WMTK_DEVICE_STATISTICS_COUNT 16

/* The members keep natural-alignment gaps that belong to the stored bytes: 14–15 before
   extend_led, 21–23 before battery_cutoff, 37–39 before decimation_rate, 46–47 before
   decimation_factor. Reordering or resizing a member moves every later offset and breaks both the
   blob kept on access points and the context image. */
typedef struct wmtk_device_info_t {
    bool decimation_bypass_flag;                                 /*    0 */
    bool time_good_flag;                                         /*    1 */
    bool accelerometer_full_scale_flag;                          /*    2 */
    bool accelerometer_enabled_flag;                             /*    3 */
    bool gyroscope_enabled_flag;                                 /*    4 */
    bool magnetometer_enabled_flag;                              /*    5 */
    bool pressure_enabled_flag;                                  /*    6 */
    bool ranging_enabled_flag;                                   /*    7 */
    bool sd_card_enabled_flag;                                   /*    8 */
    bool always_off_flag;                                        /*    9 */
    bool erase_sd_card_after_undocking;                          /*   10 */
    bool enable_button;                                          /*   11 */
    /* One byte at 12, with no padding before the bool at 13 that follows. */
    uint8_t button_mode;                                         /*   12 */
    bool battery_led;                                            /*   13 */
    uint32_t extend_led;                                         /*   16 */
    bool debug_led;                                              /*   20 */
    uint32_t battery_cutoff;                                     /*   24 */
    uint32_t wireless_latency;                                   /*   28 */
    Spin_Mode spin_mode;                                         /*   32 */
    /* Three padding bytes follow, since decimation_rate is pinned at 40. */
    uint8_t selected_temperature_sensor;                         /*   36 WMTK_Temp_Sensor_Select */
    WMTK_Decimation_Rates decimation_rate;                       /*   40 */
    /* Two bytes at 44, followed by two padding bytes before decimation_factor at 48. */
    uint16_t sample_rate;                                        /*   44 output rate in Hz */
    uint32_t decimation_factor;                                  /*   48 */
    int32_t timezone;                                            /*   52 */
    char device_label[16];                                       /*   56 */
    wmtk_orientation_model_t orientation_model;                  /*   72 */
    /* 2048 bytes spanning 76 to 2124, where the four-byte version number follows with no gap. */
    uint8_t calibration_binary_blob[2048];                       /*   76 factory calibration record */
    uint32_t calibration_version_number;                         /* 2124 */
    uint8_t user_calibration_binary_blob[2048];                  /* 2128 */
    uint32_t user_calibration_version_number;                    /* 4176 0 = none */
    uint32_t device_id;                                          /* 4180 */
    uint32_t hardware_id;                                        /* 4184 */
    /* Nine chars from 4188 end at 4197, where string1 starts with no padding. string1 and string2
       each take 256 bytes, so string2 ends at 4709. */
    char sd_file_version[9];                                     /* 4188 */
    char firmware_version_string1[256];                          /* 4197 */
    char firmware_version_string2[256];                          /* 4453 build date "YYYY-MM-DD-..." */
    /* Three padding bytes after string2 bring this member to the eight-byte boundary at 4712. */
    int64_t firmware_version_string2_number;                     /* 4712 YYYYMMDD */
    char firmware_version_string3[256];                          /* 4720 */
    /* Sixteen chars. The sensor model is read from its first three characters. */
    char case_id[16];                                            /* 4976 */
    char timezone_string[40];                                    /* 4992 */
    wmtk_config_mag_set_reset_t magnetometer_set_reset;          /* 5032 */
    wmtk_monitor_recording_mode_t recording_mode;                /* 5036 */
    wmtk_monitor_data_mode_t data_mode;                          /* 5040 */
    /* A one-byte bool at 5044, followed by three padding bytes before wireless_protocol at 5048. */
    bool enable_wireless;                                        /* 5044 */
    wmtk_wireless_mode_t wireless_protocol;                      /* 5048 */
    wireless_v2_radio_mode_t wireless_protocol_v2;               /* 5052 */
    /* The two one-byte fields sit at 5056 and 5057. protocol_version is pinned at 5060, leaving a
       two-byte gap. */
    uint8_t wireless_timeslice;                                  /* 5056 */
    uint8_t wireless_addr_id;                                    /* 5057 */
    uint32_t protocol_version;                                   /* 5060 */
    /* Each channel/block pair is 8 bytes: a one-byte channel, three padding bytes and a four-byte
       block. The pairs start at 5064, 5072, 5080 and 5088. */
    uint8_t wireless_channel0;                                   /* 5064 */
    uint32_t wireless_block0;                                    /* 5068 */
    uint8_t wireless_channel1;                                   /* 5072 */
    uint32_t wireless_block1;                                    /* 5076 */
    uint8_t wireless_channel2;                                   /* 5080 */
    uint32_t wireless_block2;                                    /* 5084 */
    uint8_t wireless_channel3;                                   /* 5088 */
    uint32_t wireless_block3;                                    /* 5092 */
    uint32_t dock_id_during_configuration;                       /* 5096 */
    uint32_t dock_hardware_version_during_configuration;         /* 5100 */
    /* The 436-byte configuration runs from 5104 to 5540, where ap_rx_rssi follows directly. */
    monitor_configuration_t v2_config;                           /* 5104 */
    uint32_t ap_rx_rssi;                                         /* 5540 */
    uint32_t v2_device_statistics[WMTK_DEVICE_STATISTICS_COUNT]; /* 5544 by wmtk_device_statistic_t */
    ap_sensor_status_data_t ap_sensor_status_data;               /* 5608 */
    /* A one-byte bool at 5632, followed by seven padding bytes before the eight-byte time at 5640. */
    bool have_sk_data;                                           /* 5632 */
    uint64_t last_received_compressed_stm32_time_us;             /* 5640 */
    /* Sixteen chars from 5648 end at 5664, the full struct size, so there is no tail padding. 5664
       is a multiple of the eight-byte alignment. */
    char v2_device_location[16];                                 /* 5648 */
} wmtk_device_info_t;

/* Result bits of the offset self-test (result_code). */
enum {
    /* Every problem is its own power of two, so result_code can OR several together. For example,
       2 | 16 = 18 reports both an accelerometer offset and a gyroscope offset problem, and only 0
       means every test passed. */
    WMTK_OFFSET_OK = 0,
    WMTK_BAD_ACCELEROMETER_RANGE = 1,
    WMTK_BAD_ACCELEROMETER_OFFSET = 2,
    WMTK_BAD_ACCELEROMETER_NOISE = 4,
    WMTK_BAD_GYROSCOPE_RANGE = 8,
    WMTK_BAD_GYROSCOPE_OFFSET = 16,
    WMTK_BAD_GYROSCOPE_NOISE = 32,
    WMTK_BAD_MAGNETOMETER_RANGE = 64,
    WMTK_BAD_MAGNETOMETER_OFFSET = 128,
    WMTK_BAD_MAGNETOMETER_NOISE = 256,
    WMTK_BAD_TEMPERATURE_OFFSET = 512,
    WMTK_BAD_TEMPERATURE_NOISE = 1024,
    WMTK_BAD_TEMPERATURE_RANGE = 2048,
};

/* Every member is four-byte aligned, so there is no padding: 4 + 2048 puts the result at 2052, and
   the two SD counters at 2056 and 2060 bring the total to 2064. */
typedef struct wmtk_device_status_t {
    int32_t result_code;                    /*    0 bit set of problems; 0 = all passed */
    uint8_t gyro_recalibration_block[2048]; /*    4 calibration record after gyroscope recalibration */
    int32_t gyro_recalibration_result;      /* 2052 WMTK_Status */
    uint32_t sd_mbytes_total;               /* 2056 */
    uint32_t sd_mbytes_used;                /* 2060 */
} wmtk_device_status_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Unlike the pointer-dependent checks in the context headers, none of these checks has a
   pointer-size condition, so each of them applies on every build target. */
WMTK_LAYOUT_CHECK(sizeof(monitor_configuration_t) == 436, "monitor_configuration_t is a stored format");
WMTK_LAYOUT_CHECK(offsetof(monitor_configuration_t, labels) == 196, "labels follow the 49 values");
WMTK_LAYOUT_CHECK(sizeof(ap_sensor_status_data_t) == 24, "ap_sensor_status_data_t is a wire format");
WMTK_LAYOUT_CHECK(sizeof(wmtk_device_status_t) == 2064, "wmtk_device_status_t is a stored format");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_status_t, gyro_recalibration_result) == 2052, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_status_t, sd_mbytes_used) == 2060, "");

/* The size includes the padding gaps listed above. The eight-byte alignment comes from the int64_t
   and uint64_t members at 4712 and 5640. */
WMTK_LAYOUT_CHECK(sizeof(wmtk_device_info_t) == 5664, "wmtk_device_info_t is a stored format");
WMTK_LAYOUT_CHECK(WMTK_ALIGNOF(wmtk_device_info_t) == 8, "");
/* button_mode at 12 shows that the twelve flags before it are one byte each. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, button_mode) == 12, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, extend_led) == 16, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, debug_led) == 20, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, battery_cutoff) == 24, "");
/* spin_mode at 32 follows wireless_latency at 28, so nothing may be inserted between them. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, spin_mode) == 32, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, selected_temperature_sensor) == 36, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, decimation_rate) == 40, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, sample_rate) == 44, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, decimation_factor) == 48, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, timezone) == 52, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, device_label) == 56, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, orientation_model) == 72, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, calibration_binary_blob) == 76, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, calibration_version_number) == 2124, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, user_calibration_binary_blob) == 2128, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, user_calibration_version_number) == 4176, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, device_id) == 4180, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, hardware_id) == 4184, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, sd_file_version) == 4188, "");
/* Checking 4197 and 4453 pins the unpadded char run from sd_file_version through string2. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, firmware_version_string1) == 4197, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, firmware_version_string2) == 4453, "");
/* 4712 holds only if the three bytes after string2 stay padding. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, firmware_version_string2_number) == 4712, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, firmware_version_string3) == 4720, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, case_id) == 4976, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, timezone_string) == 4992, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, magnetometer_set_reset) == 5032, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, recording_mode) == 5036, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, data_mode) == 5040, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, enable_wireless) == 5044, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_protocol) == 5048, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_protocol_v2) == 5052, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_timeslice) == 5056, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_addr_id) == 5057, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, protocol_version) == 5060, "");
/* These eight checks pin the three-byte gaps inside each channel/block pair. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_channel0) == 5064, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_block0) == 5068, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_channel1) == 5072, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_block1) == 5076, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_channel2) == 5080, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_block2) == 5084, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_channel3) == 5088, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, wireless_block3) == 5092, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, dock_id_during_configuration) == 5096, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, dock_hardware_version_during_configuration) == 5100, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, v2_config) == 5104, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, ap_rx_rssi) == 5540, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, v2_device_statistics) == 5544, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, ap_sensor_status_data) == 5608, "");
/* have_sk_data at 5632 follows the 24-byte status at 5608 with no gap. */
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, have_sk_data) == 5632, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, last_received_compressed_stm32_time_us) == 5640, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_info_t, v2_device_location) == 5648, "");

#endif /* WMTK_TYPES_DEVICE_INFO_H */
