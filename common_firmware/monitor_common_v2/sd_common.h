/* Recordings on the sensor's storage card ("WMTK2001" files) and the structure reader shared with
 * the sensor firmware.
 *
 * A recording is a 78-byte file header followed by self-describing structures, back to back to the
 * end of the file. The file is cut into 512-byte blocks counted from the start of the file and no
 * structure crosses a block boundary. Every structure starts with a 4-byte structure header whose
 * size counts the whole structure, header included. All numbers are little-endian and every
 * structure here is packed; there are no checksums.
 *
 * The reader reaches the file only through f_read, f_lseek and f_size, the host versions of the
 * firmware's file calls; file positions are 64-bit. */
#ifndef SD_COMMON_H
#define SD_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "v2_common.h"
#include "v2_common_enums.h"
#include "v2_compression.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_HEADER_VERSION_STRING "WMTK2001"
#define FILE_HEADER_VERSION_STRING_LENGTH 8
#define SAMPLE_DATA_BLOCK_SIZE 512
#define SD_STRUCTURE_MAGIC_NUMBER 'M'
#define SD_STRUCTURE_MAX_SIZE SAMPLE_DATA_BLOCK_SIZE
#define MAX_SD_CARD_RAW_SENSORS 6
#define MAX_SD_CARD_SI_SENSORS 7
#define NUM_METRIC_VALUES_PER_STRUCTURE 8
#define SD_CARD_STRING_LENGTH 128
#define SD_CARD_CAL_DATA_PIECE_SIZE 128
#define SD_CARD_DATA_SAMPLE_HEAD_SIZE 32 /* DATA fields after the structure header, before the readings */
#define SD_CARD_COMPRESSED_HEAD_SIZE 43  /* DATA_COMPRESSED before its coded sample data */
#define FLASH_DEVICE_INFO_SIZE 4332
#define FLASH_CAL_DATA_SIZE 2048

/* Field types of a STRING structure. */
typedef enum sd_string_value_type_t V2_ENUM_BASE {
    SD_STRING_VALUE_CONFIG_V2_STRING = 0, /* string_config is a config_v2_string_t */
    SD_STRING_VALUE_CASE_ID = 1,
    SD_STRING_VALUE_FIRMWARE_VERSION = 2,
    SD_STRING_VALUE_SENSOR_ID = 3,
    SD_STRING_VALUE_HARDWARE_ID = 4
} sd_string_value_type_t;

#pragma pack(push, 1)

/* Header of every structure. */
typedef struct sd_card_data_header_t {
    uint16_t payload_size;  /* whole structure, header included; at most 512 */
    uint8_t structure_type; /* sd_structure_type_t, 0 to 14 */
    uint8_t magic_number;   /* SD_STRUCTURE_MAGIC_NUMBER */
} sd_card_data_header_t;

/* The file header's fields from offset 14 on. */
typedef struct sd_card_file_structure_header_v2_0_t {
    uint8_t file_format;
    uint8_t num_raw_sensors; /* raw readings in each DATA structure, at most 6 */
    uint8_t num_si_sensors;  /* fixed-point SI readings in each DATA structure, at most 7 */
    uint8_t padding;
    uint32_t hardware_id; /* hardware_id_t */
    uint32_t monitor_id;  /* the sensor's device id */
    uint32_t monitor_type;
    uint8_t file_create_year;         /* years since 1900 */
    uint8_t file_create_month;        /* 0 = January */
    uint8_t file_create_day;          /* 1 to 31 */
    uint8_t file_create_hour;         /* 0 to 23 */
    uint8_t file_create_minute;       /* 0 to 59 */
    uint8_t file_create_second;       /* 0 to 59 */
    uint64_t microcontroller_time_us; /* microcontroller clock at file creation; 0 when unknown */
    uint16_t file_create_milliseconds;
} sd_card_file_structure_header_v2_0_t;

typedef struct sd_card_file_structure_header_t {
    char file_version_string[FILE_HEADER_VERSION_STRING_LENGTH]; /* "WMTK2001", no terminator */
    sd_card_data_header_t data_header;
    uint16_t structure_version;
    union {
        sd_card_file_structure_header_v2_0_t v2_0;
        uint8_t raw[64];
    } data;
} sd_card_file_structure_header_t;

/* DATA: one sample of all sensors. In the file the SI readings follow the num_raw_sensors raw
 * readings directly (36 + 10 R + 8 S bytes); in memory they sit at their fixed place. */
typedef struct sd_card_data_sample_t {
    sd_card_data_header_t header;
    uint32_t device_id;
    uint64_t sync_epoch_ms_offset;
    uint64_t sync_time_us; /* wireless sync clock */
    uint64_t microcontroller_time_us;
    uint32_t flags; /* FILTERED_DATA_SAMPLE_FLAGS_ */
    raw_generic_sample_t raw_data[MAX_SD_CARD_RAW_SENSORS];
    si_generic_fixed_point_sample_t si_data[MAX_SD_CARD_SI_SENSORS];
} sd_card_data_sample_t;

/* DATA_COMPRESSED: 1 to 13 delta-coded samples; the file holds 43 bytes plus the used part of the
 * data buffer. */
typedef struct sd_card_compressed_data_samples_t {
    sd_card_data_header_t header;
    uint32_t device_id;
    uint64_t sync_epoch_ms_offset;
    v2_compressed_records_t compressed_data;
} sd_card_compressed_data_samples_t;

/* The ranging measurement of a DATA_RANGE structure. */
typedef struct sd_range_data_t {
    uint32_t remote_device_id;
    uint64_t wireless_sync_time_us;
    uint64_t stm32_time_us;    /* microcontroller clock */
    uint64_t anchor_timestamp; /* the measured range */
} sd_range_data_t;

typedef struct sd_card_range_data_t {
    sd_card_data_header_t header;
    uint32_t device_id;
    sd_range_data_t ranging_data_value;
} sd_card_range_data_t;

/* CALIBRATION_DATA: 128 bytes of the device-information image. */
typedef struct sd_card_cal_data_t {
    sd_card_data_header_t header;
    uint32_t byte_offset; /* where the piece belongs in flash_device_info_t */
    uint8_t data[SD_CARD_CAL_DATA_PIECE_SIZE];
} sd_card_cal_data_t;

typedef struct sd_card_config_setting_t {
    sd_card_data_header_t header;
    uint32_t config_field; /* config_value_t */
    uint32_t config_value;
} sd_card_config_setting_t;

typedef struct sd_card_string_value_t {
    sd_card_data_header_t header;
    uint32_t field_type;                    /* sd_string_value_type_t */
    uint32_t string_config;                 /* config_v2_string_t for SD_STRING_VALUE_CONFIG_V2_STRING */
    char the_string[SD_CARD_STRING_LENGTH]; /* not always terminated */
} sd_card_string_value_t;

typedef struct sd_card_metrics_data_t {
    sd_card_data_header_t header;
    uint32_t metric_type; /* sd_card_metric_type_t */
    uint64_t stm32_time_us;
    int32_t metric_values[NUM_METRIC_VALUES_PER_STRUCTURE];
} sd_card_metrics_data_t;

/* ERROR_STATE and ERROR_EVENT. */
typedef struct sd_card_error_event_count_t {
    sd_card_data_header_t header;
    uint64_t sync_epoch_ms_offset;
    uint64_t wireless_sync_time_us;
    uint64_t microcontroller_time_ms;
    uint32_t event_type;           /* monitor_state_t or monitor_events_t */
    uint32_t event_count_or_state; /* the state's value or the event's count */
} sd_card_error_event_count_t;

typedef struct sd_card_button_press_data_t {
    sd_card_data_header_t header;
    uint32_t button_event_type; /* button_event_t */
    uint64_t stm32_time_us;
    uint64_t sync_time_us;
    uint32_t selected_button_option; /* configured button event 0 to 3 */
} sd_card_button_press_data_t;

/* Link to a BUTTON_PRESS structure: the last link names the last press, the first link after a
 * press names the press before it; 0 means none. */
typedef struct sd_card_last_button_press_offset {
    sd_card_data_header_t header;
    uint32_t last_button_press_offset;
} sd_card_last_button_press_offset;

/* The sensor's device-information image, carried in CALIBRATION_DATA pieces. */
typedef struct flash_device_info_t {
    uint32_t length;
    uint32_t structure_version;
    uint16_t device_type;
    uint16_t features_bitmap; /* bit 0: ranging radio present */
    uint32_t sensor_id;
    uint16_t hardware_id;
    uint16_t schematic_revision;
    uint32_t led_cal_red;
    uint32_t led_cal_green;
    uint32_t led_cal_blue;
    uint32_t led_cal_temperature_red;
    uint32_t led_cal_temperature_green;
    uint32_t led_cal_temperature_blue;
    char case_id[32];
    char fda_udi[128];
    char module_id[32];
    uint8_t cal_data[FLASH_CAL_DATA_SIZE];      /* factory calibration record, version 7 */
    uint8_t cal_data_user[FLASH_CAL_DATA_SIZE]; /* user calibration record, version 7 */
} flash_device_info_t;

/* Scratch space for one DATA or DATA_RANGE structure. */
typedef union sd_card_large_data_union_t {
    sd_card_data_sample_t data_sample;
    sd_card_range_data_t range_data;
    uint8_t bytes[sizeof(sd_card_data_sample_t)];
} sd_card_large_data_union_t;

#pragma pack(pop)

V2_LAYOUT_CHECK(sizeof(sd_card_data_header_t) == 4, "structure header size");
V2_LAYOUT_CHECK(offsetof(sd_card_data_header_t, structure_type) == 2, "structure header layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_header_t, magic_number) == 3, "structure header layout");
V2_LAYOUT_CHECK(sizeof(sd_card_file_structure_header_t) == 78, "file header size");
V2_LAYOUT_CHECK(offsetof(sd_card_file_structure_header_t, data_header) == 8, "file header layout");
V2_LAYOUT_CHECK(offsetof(sd_card_file_structure_header_t, structure_version) == 12, "file header layout");
V2_LAYOUT_CHECK(offsetof(sd_card_file_structure_header_t, data) == 14, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, num_raw_sensors) == 15, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, num_si_sensors) == 16, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, hardware_id) == 18, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, monitor_id) == 22, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, monitor_type) == 26, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, file_create_year) == 30, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, file_create_second) == 35, "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, microcontroller_time_us) == 36,
                "file header layout");
V2_LAYOUT_CHECK(14 + offsetof(sd_card_file_structure_header_v2_0_t, file_create_milliseconds) == 44,
                "file header layout");
V2_LAYOUT_CHECK(sizeof(sd_card_data_sample_t) == 152, "DATA in memory");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, device_id) == 4, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, sync_epoch_ms_offset) == 8, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, sync_time_us) == 16, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, microcontroller_time_us) == 24, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, flags) == 32, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, raw_data) == 36, "DATA layout");
V2_LAYOUT_CHECK(offsetof(sd_card_data_sample_t, si_data) == 96, "DATA layout");
V2_LAYOUT_CHECK(4 + SD_CARD_DATA_SAMPLE_HEAD_SIZE == 36, "DATA head");
V2_LAYOUT_CHECK(sizeof(sd_card_compressed_data_samples_t) == 251, "DATA_COMPRESSED size");
V2_LAYOUT_CHECK(offsetof(sd_card_compressed_data_samples_t, sync_epoch_ms_offset) == 8, "DATA_COMPRESSED layout");
V2_LAYOUT_CHECK(offsetof(sd_card_compressed_data_samples_t, compressed_data) == 16, "DATA_COMPRESSED layout");
V2_LAYOUT_CHECK(offsetof(sd_card_compressed_data_samples_t, compressed_data) +
                        offsetof(v2_compressed_records_t, data_buffer) ==
                    SD_CARD_COMPRESSED_HEAD_SIZE,
                "DATA_COMPRESSED layout");
V2_LAYOUT_CHECK(sizeof(sd_range_data_t) == 28, "ranging value size");
V2_LAYOUT_CHECK(sizeof(sd_card_range_data_t) == 36, "DATA_RANGE size");
V2_LAYOUT_CHECK(offsetof(sd_card_range_data_t, ranging_data_value) == 8, "DATA_RANGE layout");
V2_LAYOUT_CHECK(8 + offsetof(sd_range_data_t, wireless_sync_time_us) == 12, "DATA_RANGE layout");
V2_LAYOUT_CHECK(8 + offsetof(sd_range_data_t, stm32_time_us) == 20, "DATA_RANGE layout");
V2_LAYOUT_CHECK(8 + offsetof(sd_range_data_t, anchor_timestamp) == 28, "DATA_RANGE layout");
V2_LAYOUT_CHECK(sizeof(sd_card_cal_data_t) == 136, "CALIBRATION_DATA size");
V2_LAYOUT_CHECK(offsetof(sd_card_cal_data_t, data) == 8, "CALIBRATION_DATA layout");
V2_LAYOUT_CHECK(sizeof(sd_card_config_setting_t) == 12, "CONFIG_VALUE size");
V2_LAYOUT_CHECK(sizeof(sd_card_string_value_t) == 140, "STRING size");
V2_LAYOUT_CHECK(offsetof(sd_card_string_value_t, the_string) == 12, "STRING layout");
V2_LAYOUT_CHECK(sizeof(sd_card_metrics_data_t) == 48, "METRICS size");
V2_LAYOUT_CHECK(offsetof(sd_card_metrics_data_t, stm32_time_us) == 8, "METRICS layout");
V2_LAYOUT_CHECK(offsetof(sd_card_metrics_data_t, metric_values) == 16, "METRICS layout");
V2_LAYOUT_CHECK(sizeof(sd_card_error_event_count_t) == 36, "ERROR_STATE/ERROR_EVENT size");
V2_LAYOUT_CHECK(offsetof(sd_card_error_event_count_t, wireless_sync_time_us) == 12, "error layout");
V2_LAYOUT_CHECK(offsetof(sd_card_error_event_count_t, microcontroller_time_ms) == 20, "error layout");
V2_LAYOUT_CHECK(offsetof(sd_card_error_event_count_t, event_type) == 28, "error layout");
V2_LAYOUT_CHECK(offsetof(sd_card_error_event_count_t, event_count_or_state) == 32, "error layout");
V2_LAYOUT_CHECK(sizeof(sd_card_button_press_data_t) == 28, "BUTTON_PRESS size");
V2_LAYOUT_CHECK(offsetof(sd_card_button_press_data_t, stm32_time_us) == 8, "BUTTON_PRESS layout");
V2_LAYOUT_CHECK(offsetof(sd_card_button_press_data_t, sync_time_us) == 16, "BUTTON_PRESS layout");
V2_LAYOUT_CHECK(offsetof(sd_card_button_press_data_t, selected_button_option) == 24, "BUTTON_PRESS layout");
V2_LAYOUT_CHECK(sizeof(sd_card_last_button_press_offset) == 8, "LAST_BUTTON_PRESS_OFFSET size");
V2_LAYOUT_CHECK(sizeof(flash_device_info_t) == FLASH_DEVICE_INFO_SIZE, "device-information image size");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, sensor_id) == 12, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, hardware_id) == 16, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, led_cal_red) == 20, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, case_id) == 44, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, fda_udi) == 76, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, module_id) == 204, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, cal_data) == 236, "image layout");
V2_LAYOUT_CHECK(offsetof(flash_device_info_t, cal_data_user) == 2284, "image layout");
V2_LAYOUT_CHECK(sizeof(sd_card_large_data_union_t) == 152, "scratch size");

/* File primitives on the caller's open binary stream. */

/* Reads up to `size` bytes; *bytes_written gets the count read. 0 when all arrived, else 1. */
int f_read(FILE* stream, void* data, int size, unsigned int* bytes_written);
/* Seeks to `offset` from the start of the file; 0 on success. */
int f_lseek(FILE* fh, off_t offset);
/* Size of the file in bytes, the position kept; -1 when it cannot be taken. */
off_t f_size(FILE* fh);

/* Structure reader. */

/* Reads the 78-byte file header at the current position; true when all of it arrived. The header
 * is not validated. */
bool sdcard_read_file_header(FILE* fh, sd_card_file_structure_header_t* header);

/* From the current position (the start of a structure), steps to the next wanted structure and
 * reads it: DATA and DATA_RANGE into *host_data_out when it is given, DATA_COMPRESSED into
 * *dest_compressed_data when that is given. `header_config` supplies the sensor counts,
 * `temp_data_ptr` is scratch space, `chp` is unused. True when a wanted structure was read in full;
 * false at the end of the file, on a bad structure (the stream then stands at the next block
 * boundary) and when a read fails (the stream then stands after the structure). */
bool sdcard_next_read_sample(FILE* fh, host_stream_data_sample_t* host_data_out,
                             sd_card_compressed_data_samples_t* dest_compressed_data,
                             sd_card_file_structure_header_t* header_config, sd_card_large_data_union_t* temp_data_ptr,
                             void* chp);

/* sdcard_next_read_sample, for a structure at the current position that the caller has found to
 * lie within one block of the file it belongs to: a file joined on after a file cut inside a block
 * counts its blocks from its own header, not from the start of the file it is joined to. */
bool sdcard_read_whole_sample(FILE* fh, host_stream_data_sample_t* host_data_out,
                              sd_card_compressed_data_samples_t* dest_compressed_data,
                              sd_card_file_structure_header_t* header_config,
                              sd_card_large_data_union_t* temp_data_ptr);

/* A stored DATA sample as a host stream sample: raw readings by queue type, SI readings by their
 * position; the eighth SI slot stays empty. */
void sdcard_sd_sample_to_host(const sd_card_data_sample_t* src, host_stream_data_sample_t* dest,
                              sd_card_file_structure_header_t* header_config);

#ifdef __cplusplus
}
#endif

#endif /* SD_COMMON_H */
