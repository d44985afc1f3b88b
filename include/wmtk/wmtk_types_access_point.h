/* The access point handle and its companion types.
 *
 * One handle stands for one USB access point of either generation: both generations' links, the
 * generation tag, the first-generation protocol versions, the access point's clock model, the
 * batch of decoded records and the event rings the stream decoders fill, and the radio plan. The
 * streaming context embeds twelve handles and saves them with its image, so every layout here
 * (natural alignment, little-endian) is a stored format, pinned below. */
#ifndef WMTK_TYPES_ACCESS_POINT_H
#define WMTK_TYPES_ACCESS_POINT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_compensation.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_handle.h"
#include "wmtk_types_record.h"
#include "wmtk_types_usb.h"
#include "wmtk_types_v2_link.h"
#include "v2_compression.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities of the handle's batch and rings. */
#define WMTK_AP_DATA_ARRAY_LENGTH 750
#define WMTK_AP_RANGING_ARRAY_LENGTH 750
#define WMTK_AP_SYNC_ARRAY_LENGTH 750
#define WMTK_AP_BUTTON_ARRAY_LENGTH 100
#define WMTK_AP_VESK_EVENT_ARRAY_LENGTH 100
/* Room for the firmware version text read at connect. */
#define WMTK_AP_FIRMWARE_VERSION_LENGTH 1024
/* Sensors one first-generation access point receives (its six mapped radio pipes). */
#define WMTK_MAX_SENSORS_PER_AP 6

/* ---- Events of the access point streams (held in memory) ---------------------------------- */

/* One ranging measurement of a second-generation sensor. */
typedef struct wmtk_ranging_sample_t {
    uint64_t sync_val64;              /*  0 access point sync counts, 2560 per second */
    uint32_t source_ap_index;         /*  8 set by the record dispatcher */
    uint64_t sync_epoch_ms_offset;    /* 16 */
    uint64_t wireless_sync_time_us;   /* 24 wireless sync clock, microseconds since 1970 */
    uint64_t microcontroller_time_us; /* 32 */
    uint32_t flags;                   /* 40 */
    uint64_t stm32_time_us;           /* 48 */
    uint32_t source_device_id;        /* 56 the measuring sensor; 0 when nothing was decoded */
    uint32_t remote_device_id;        /* 60 */
    uint64_t anchor_timestamp;        /* 64 */
} wmtk_ranging_sample_t;

/* One external sync (sync-box or sync-cable) event. */
typedef struct wmtk_external_sync_data_t {
    uint8_t data;           /*  0 the pin level or edge */
    uint8_t data_type;      /*  1 the sync-box command type that produced it */
    uint64_t sync_value;    /*  8 access point sync counts */
    uint64_t sync_value_v2; /* 16 wireless sync clock, microseconds */
    uint32_t ap_id;         /* 24 */
    uint32_t v2_pin;        /* 28 sync-box pin */
} wmtk_external_sync_data_t;

/* A button event as a second-generation sensor sends it over the radio (packed wire form). */
#pragma pack(push, 1)
typedef struct button_event_data_t {
    uint64_t event_sync_time;        /*  0 wireless sync clock, microseconds */
    uint64_t stm32_time_us;          /*  8 */
    uint32_t selected_button_option; /* 16 */
    uint32_t button_event;           /* 20 button_event_t */
    uint32_t device_id;              /* 24 */
    char event_string[24];           /* 28 */
} button_event_data_t;
#pragma pack(pop)

/* A queued button event with its times on the host's clocks. */
typedef struct wmtk_button_data_t {
    button_event_data_t device_button_data; /*  0 */
    uint64_t unix_epoch_second;             /* 56 */
    uint64_t sync_val64;                    /* 64 access point sync counts */
} wmtk_button_data_t;

/* Input and output pins of an access point. */
typedef enum wmtk_ap_gpio_pin_t WMTK_ENUM_BASE {
    WMTK_AP_GPIO_0 = 0, /* digital pin */
    WMTK_AP_ANALOG_OUT_0 = 1,
    WMTK_AP_ANALOG_IN_0 = 2, /* read only */
} wmtk_ap_gpio_pin_t;

/* ---- Radio plan and identity of one access point ------------------------------------------ */

typedef struct wmtk_access_point_configuration_t {
    uint8_t radio1_channel;                          /*   0 0 to 95 */
    uint8_t radio2_channel;                          /*   1 0 to 95 */
    uint32_t address_blockA;                         /*   4 radio address block A */
    uint32_t address_blockB;                         /*   8 radio address block B */
    uint32_t radio1_pipe_count;                      /*  12 receive pipes in use on radio 1 */
    uint32_t radio2_pipe_count;                      /*  16 receive pipes in use on radio 2 */
    uint64_t sync_value_subtractor;                  /*  24 base of the 32-bit sync values of the samples */
    uint32_t single_ap_mode;                         /*  32 */
    uint32_t id;                                     /*  36 access point id */
    uint32_t board_version;                          /*  40 */
    uint32_t sensor_group;                           /*  44 */
    uint16_t ap_group;                               /*  48 */
    char case_id[64];                                /*  50 */
    uint32_t pipe_mappings[WMTK_MAX_SENSORS_PER_AP]; /* 116 sensor id on radio pipes 0, 1, 2, 6, 7, 8 */
} wmtk_access_point_configuration_t;

/* Attached devices by kind. */
typedef struct wmtk_device_type_counts_t {
    uint32_t v1_ap;
    uint32_t v2_ap;
    uint32_t v1_dock;
    uint32_t v2_monitor;
} wmtk_device_type_counts_t;

/* A time value stored as two 32-bit numbers, so that the layout is the same on every host. */
typedef struct wmtk_stored_timeval_t {
    int32_t tv_sec;
    int32_t tv_usec;
} wmtk_stored_timeval_t;

/* ---- The handle --------------------------------------------------------------------------- */

/* The first-generation link. */
typedef struct wmtk_v1_ap_handle {
    struct libusb_device_handle* devh;         /*     0 interface 0 claimed; null while closed */
    wmtk_bulk_in_buffer_t ep_in_buffer;        /*     8 text answers, endpoint 0x82 */
    wmtk_bulk_in_buffer_t ep_in_binary_buffer; /* 49168 sample stream, endpoint 0x8B */
    uint8_t usb_protocol_version;              /* 98328 bDeviceProtocol, read at connect */
} wmtk_v1_ap_handle;

typedef struct wmtk_access_point_handle {
    wmtk_v1_ap_handle ap_v1_handle;                   /*      0 */
    wmtk_v2_sensor_device_handle_t monitor_v2_handle; /*  98336 */
    wmtk_handle_version_t ap_handle_version;          /* 147528 generation tag */
    uint64_t usb_protocol_subversion;                 /* 147536 first generation, 0 otherwise */
    int64_t sync_time_delta_ms;                       /* 147544 */
    uint64_t last_sync64_value_rxed;                  /* 147552 */
    bool has_flushed_data;                            /* 147560 */
    bool has_skipped_first_sample;                    /* 147561 */
    uint8_t sensor_group;                             /* 147562 */
    uint32_t num_remaining_samples;                   /* 147564 */
    uint64_t current_ap_sync_value_64;                /* 147568 */
    int64_t sync_value_clock_modifier;                /* 147576 access point minus host clock, sync counts */
    uint32_t current_ap_sample_counter;               /* 147584 */
    wmtk_ap_wireless_streaming_status_t current_led_streaming_status;       /* 147588 */
    uint32_t sample_number;                                                 /* 147592 */
    uint32_t total_samples_collected;                                       /* 147596 */
    int32_t data_array_start_idx;                                           /* 147600 -1 when the batch is empty */
    int32_t data_array_end_idx;                                             /* 147604 -1 when the batch is empty */
    wmtk_record_t data_array[WMTK_AP_DATA_ARRAY_LENGTH];                    /* 147608 */
    int32_t ranging_data_array_start_idx;                                   /* 447608 read index */
    int32_t ranging_data_array_end_idx;                                     /* 447612 write index */
    wmtk_ranging_sample_t ranging_data_array[WMTK_AP_RANGING_ARRAY_LENGTH]; /* 447616 */
    int32_t sync_data_array_head;                                           /* 501616 */
    int32_t sync_data_array_tail;                                           /* 501620 */
    wmtk_external_sync_data_t sync_data_array[WMTK_AP_SYNC_ARRAY_LENGTH];   /* 501624 */
    int32_t button_data_array_head;                                         /* 525624 */
    int32_t button_data_array_tail;                                         /* 525628 */
    wmtk_button_data_t button_data_array[WMTK_AP_BUTTON_ARRAY_LENGTH];      /* 525632 */
    int32_t vesk_event_data_array_head;                                     /* 532832 */
    int32_t vesk_event_data_array_tail;                                     /* 532836 */
    wmtk_vesk_event_packet_t vesk_event_packet_data_array[WMTK_AP_VESK_EVENT_ARRAY_LENGTH]; /* 532840 */
    bool pending_decode_tracking;                                                           /* 535940 */
    v2_compressed_record_decode_tracking decode_tracking;                                   /* 535944 */
    v2_compressed_host_records_t temp_compressed_data_struct;                               /* 536108 */
    wmtk_stored_timeval_t last_read_time;                                                   /* 536348 */
    uint64_t ap_firmware_ver;                                                               /* 536360 */
    char ap_firmware_version[WMTK_AP_FIRMWARE_VERSION_LENGTH];                              /* 536368 */
    wmtk_access_point_configuration_t ap_configuration;                                     /* 537392 */
} wmtk_access_point_handle;

/* The public opaque handle: points to a wmtk_access_point_handle. */
typedef void* wmtk_ap_handle_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_ranging_sample_t) == 72, "wmtk_ranging_sample_t is 72 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_ranging_sample_t, sync_epoch_ms_offset) == 16, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_ranging_sample_t, flags) == 40, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_ranging_sample_t, source_device_id) == 56, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_ranging_sample_t, anchor_timestamp) == 64, "");
WMTK_LAYOUT_CHECK(sizeof(wmtk_external_sync_data_t) == 32, "wmtk_external_sync_data_t is 32 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_external_sync_data_t, sync_value) == 8, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_external_sync_data_t, ap_id) == 24, "");
WMTK_LAYOUT_CHECK(sizeof(button_event_data_t) == 52, "button_event_data_t is a 52-byte wire format");
WMTK_LAYOUT_CHECK(offsetof(button_event_data_t, event_string) == 28, "");
WMTK_LAYOUT_CHECK(sizeof(wmtk_button_data_t) == 72, "wmtk_button_data_t is 72 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_button_data_t, unix_epoch_second) == 56, "");
WMTK_LAYOUT_CHECK(sizeof(wmtk_access_point_configuration_t) == 144, "wmtk_access_point_configuration_t is stored");
WMTK_LAYOUT_CHECK(offsetof(wmtk_access_point_configuration_t, sync_value_subtractor) == 24, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_access_point_configuration_t, ap_group) == 48, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_access_point_configuration_t, case_id) == 50, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_access_point_configuration_t, pipe_mappings) == 116, "");
WMTK_LAYOUT_CHECK(sizeof(wmtk_device_type_counts_t) == 16, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || sizeof(wmtk_access_point_handle) == 537536,
                  "wmtk_access_point_handle is a stored format of 537536 bytes");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, monitor_v2_handle) == 98336, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, ap_handle_version) == 147528, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, usb_protocol_subversion) == 147536, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, sensor_group) == 147562, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, current_led_streaming_status) == 147588, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, data_array) == 147608, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, ranging_data_array) == 447616, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, sync_data_array) == 501624, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, button_data_array) == 525632, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, vesk_event_packet_data_array) == 532840, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, decode_tracking) == 535944, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, temp_compressed_data_struct) == 536108, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, last_read_time) == 536348, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, ap_firmware_version) == 536368, "");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_access_point_handle, ap_configuration) == 537392, "");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_ACCESS_POINT_H */
