/* Per-sensor processing state kept by record compensation, and the queued form of a sensor event.
 *
 * wmtk_device_state_data_t is embedded by value in every sensor slot of the streaming context and
 * is written with the context image as raw bytes: its layout (natural alignment, little-endian,
 * 8384 bytes, padding included) is a stored format and every offset below is pinned. */
#ifndef WMTK_TYPES_COMPENSATION_H
#define WMTK_TYPES_COMPENSATION_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ring lengths of the processing state. */
#define WMTK_TEMPERATURE_FILTER_TAPS 107
#define WMTK_DIFFERENTIATOR_TAPS 16
#define WMTK_MAG_RING_CAPACITY 14
#define WMTK_RETRY_COUNT_HISTORY_LENGTH 384

/* Event ids of a queued sensor event. */
typedef enum wmtk_event_type_t {
    WMTK_EVENT_TYPE_ERROR = 0,
    WMTK_EVENT_TYPE_LATENCY = 1,
    WMTK_EVENT_TYPE_SYNC = 2,
} wmtk_event_type_t;

/* Queued form of a sensor event (31 bytes, packed). The 24-byte packet has one view per event id;
 * the raw view reads any of them. Read and write multi-byte members through memcpy: they are not
 * aligned. */
#pragma pack(push, 1)
typedef struct wmtk_vesk_event_packet_t {
    uint32_t device_id; /* 0 sensor id derived from the radio pipe */
    uint8_t retrys;     /* 4 */
    uint16_t event_id;  /* 5 wmtk_event_type_t */
    union {
        struct {
            uint32_t data_a;
            uint32_t data_b;
            uint32_t data_c;
            uint32_t data_d;
            uint32_t data_e;
            uint32_t data_f;
        } raw;
        struct {
            uint32_t error_id; /* wmtk_monitor_error_id_t */
            uint32_t error_count;
            uint32_t sync_low_32;
            uint32_t sync_high_32;
        } error_event;
        struct {
            uint32_t pre_block;
            uint32_t post_block;
            uint32_t samples_per_block;
            uint32_t max_latency;
        } latency_event;
        struct {
            uint64_t pre_sync;
            uint64_t post_sync;
        } sync_event;
    } packet; /* 7 */
} wmtk_vesk_event_packet_t;
#pragma pack(pop)

/* Processing state of one sensor between compensated records. The owner zeroes it and sets
 * first_sample = true, mag_buffer_index = -1 and orientation_info.model before the first record. */
typedef struct wmtk_device_state_data_t {
    uint32_t device_id;                                /*    0 sensor id of the slot */
    uint32_t v2_output_rate;                           /*    4 */
    uint32_t v2_current_wireless_status;               /*    8 */
    uint8_t reserved0[4];                              /*   12 padding */
    int64_t last_received_data_timestamp;              /*   16 */
    wmtk_vesk_event_packet_t last_sync_event_received; /*   24 */
    uint8_t reserved1[1];                              /*   55 padding */
    uint64_t last_received_data_sync_value;            /*   56 */
    uint32_t last_received_sample_count;               /*   64 */
    uint8_t reserved2[4];                              /*   68 padding */
    double battery_level;                              /*   72 percent */
    double last_temperature;                           /*   80 raw counts */
    double last_temperature_diff;                      /*   88 raw counts per second */
    uint64_t last_processed_data_sync_value;           /*   96 */
    bool first_sample;                                 /*  104 true until the temperature rings are seeded */
    uint8_t reserved3[7];                              /*  105 padding */
    double temperature_derivative_buffer[WMTK_TEMPERATURE_FILTER_TAPS]; /* 112 raw temperature ring */
    int32_t temperature_derivative_buffer_index;                        /*  968 next write position */
    uint8_t reserved4[4];                                               /*  972 padding */
    uint64_t sync_buffer[WMTK_TEMPERATURE_FILTER_TAPS];                 /*  976 sync values of that ring */
    double differentiator_buffer[WMTK_DIFFERENTIATOR_TAPS];             /* 1832 low-passed temperature ring */
    int32_t differentiator_buffer_index;                                /* 1960 next write position */
    uint8_t reserved5[4];                                               /* 1964 padding */
    double mag_x_buffer[WMTK_MAG_RING_CAPACITY];                        /* 1968 */
    double mag_y_buffer[WMTK_MAG_RING_CAPACITY];                        /* 2080 */
    double mag_z_buffer[WMTK_MAG_RING_CAPACITY];                        /* 2192 */
    int32_t mag_buffer_index;                                     /* 2304 -1 before the first magnetometer sample */
    int32_t calibration_data_validated;                           /* 2308 */
    monitor_configuration_t v2_config_data;                       /* 2312 */
    uint8_t reserved6[4];                                         /* 2748 padding */
    wmtk_orientation_info_t orientation_info;                     /* 2752 */
    int32_t retry_count_history[WMTK_RETRY_COUNT_HISTORY_LENGTH]; /* 6840 */
    uint32_t retry_count_history_head_index;                      /* 8376 */
    uint8_t reserved7[4];                                         /* 8380 padding */
} wmtk_device_state_data_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_vesk_event_packet_t) == 31, "wmtk_vesk_event_packet_t is 31 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_vesk_event_packet_t, packet) == 7, "packet");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || sizeof(wmtk_device_state_data_t) == 8384,
                  "wmtk_device_state_data_t is a stored format of 8384 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, last_received_data_timestamp) == 16, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, last_sync_event_received) == 24, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, last_received_data_sync_value) == 56, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, battery_level) == 72, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, last_processed_data_sync_value) == 96, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, first_sample) == 104, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, temperature_derivative_buffer) == 112, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, temperature_derivative_buffer_index) == 968, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, sync_buffer) == 976, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, differentiator_buffer) == 1832, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, differentiator_buffer_index) == 1960, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, mag_x_buffer) == 1968, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, mag_y_buffer) == 2080, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, mag_z_buffer) == 2192, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, mag_buffer_index) == 2304, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, calibration_data_validated) == 2308, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, v2_config_data) == 2312, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_device_state_data_t, orientation_info) == 2752, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_device_state_data_t, retry_count_history) == 6840, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_device_state_data_t, retry_count_history_head_index) == 8376, "");

#endif /* WMTK_TYPES_COMPENSATION_H */
