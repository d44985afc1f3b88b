/* Public types of the foundation: logging levels, radio modes, rates. */
#ifndef WMTK_TYPES_FOUNDATION_H
#define WMTK_TYPES_FOUNDATION_H

#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum WMTK_Logging_Level {
    WMTK_LL_ALL = 0,
    WMTK_LL_DEBUG = 1,
    WMTK_LL_INFO = 2,
    WMTK_LL_WARNING = 3,
    WMTK_LL_ERROR = 4,
    WMTK_LL_NONE = 5,
} WMTK_Logging_Level;
typedef WMTK_Logging_Level wmtk_logging_level_t;

/* Access point clock: counts of 1/2560 s since 1970-01-01 00:00:00 UTC. */
#define WMTK_SYNC_COUNTS_PER_SECOND 2560

/* Byte queue behind every USB bulk-in endpoint; holds at most WMTK_RING_BUFFER_SIZE - 1 bytes. */
#define WMTK_RING_BUFFER_SIZE 32768
typedef struct wmtk_byte_array_ring_buffer_t {
    uint32_t current_head; /* next byte to read */
    uint32_t current_tail; /* next byte to write */
    char data[WMTK_RING_BUFFER_SIZE];
} wmtk_byte_array_ring_buffer_t;

/* First-generation radio protocol. */
typedef enum wmtk_wireless_mode_t WMTK_ENUM_BASE {
    WIRELESS_PROTO_SYNC = 0,
    WIRELESS_PROTO_STREAM = 1,
    WIRELESS_PROTO_SPEW = 2,
    WIRELESS_PROTO_CARRIER = 3,
    WIRELESS_PROTO_CARRIER_SWEEP = 4,
    WIRELESS_PROTO_STREAM_MUX = 5,
    WIRELESS_PROTO_SUPER_SPEW = 6,
    WIRELESS_PROTO_CONFIG = 7,
    WIRELESS_PROTO_CLOCK_CAL = 8,
    WIRELESS_PROTO_ACCESS_POINT = 9,
} wmtk_wireless_mode_t;

/* Streaming health reported by first-generation access points. */
typedef enum wmtk_ap_wireless_streaming_status_t WMTK_ENUM_BASE {
    WMTK_AP_RECEIVING_UNKNOWN = 0,
    WMTK_AP_RECEIVING_FROM_ALL_MONITORS = 1,
    WMTK_AP_RECEIVING_FROM_ALL_MONITORS_AND_CATCHING_UP = 2,
    WMTK_AP_RECEIVING_FROM_ALL_MONITORS_AND_FALLING_BEHIND = 3,
    WMTK_AP_NOT_RECEIVING_DATA_FROM_SOME_MONITORS = 4,
    WMTK_AP_NOT_RECEIVING_DATA_FROM_ANY_MONITORS = 5,
} wmtk_ap_wireless_streaming_status_t;

/* Sensor output rates. */
typedef enum WMTK_Output_Select_Rate WMTK_ENUM_BASE {
    WMTK_OUTPUT_SELECT_RATE_20 = 0,
    WMTK_OUTPUT_SELECT_RATE_32 = 1,
    WMTK_OUTPUT_SELECT_RATE_40 = 2,
    WMTK_OUTPUT_SELECT_RATE_64 = 3,
    WMTK_OUTPUT_SELECT_RATE_80 = 4,
    WMTK_OUTPUT_SELECT_RATE_128 = 5,
    WMTK_OUTPUT_SELECT_RATE_256 = 6,
    WMTK_OUTPUT_SELECT_RATE_512 = 7,
    WMTK_OUTPUT_SELECT_RATE_640 = 8,
    WMTK_OUTPUT_SELECT_RATE_1280 = 9,
} WMTK_Output_Select_Rate;
typedef WMTK_Output_Select_Rate wmtk_monitor_output_select_rate_t;

/* First-generation decimation settings; the factor is the product of the two numbers. */
typedef enum WMTK_Decimation_Rates WMTK_ENUM_BASE {
    WMTK_DECIMATE_1x1 = 0,
    WMTK_DECIMATE_2x1 = 1,
    WMTK_DECIMATE_2x2 = 2,
    WMTK_DECIMATE_5x1 = 3,
    WMTK_DECIMATE_4x2 = 4,
    WMTK_DECIMATE_5x2 = 5,
    WMTK_DECIMATE_4x4 = 6,
    WMTK_DECIMATE_5x4 = 7,
    WMTK_DECIMATE_8x4 = 8,
    WMTK_DECIMATE_8x5 = 9,
    WMTK_DECIMATE_8x8 = 10,
} WMTK_Decimation_Rates;
typedef WMTK_Decimation_Rates wmtk_monitor_decimation_rate_t;

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_FOUNDATION_H */
