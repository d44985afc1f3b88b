/* The first-generation access point's binary sample stream (bulk-in endpoint 0x8B).
 *
 * One USB transfer is a run of packets, each opened by a flags byte (bits 0 to 3 the packet type,
 * bits 4 to 7 the radio pipe it arrived on); a flags byte of 0 ends the packets and is followed by
 * a 16-byte trailer: uint32 samples still held by the access point, uint64 access point sync value,
 * uint32 access point sample counter. Every multi-byte field is little-endian. */
#ifndef WMTK_TYPES_AP_STREAM_H
#define WMTK_TYPES_AP_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet type in bits 0 to 3 of a flags byte; 2, 4 and 8 to 15 are not used. */
typedef enum wmtk_ap_flags_sample_packet_type_t WMTK_ENUM_BASE {
    AP_FLAGS_SAMPLE_PACKET_TYPE_NO_DATA = 0,         /*  1 byte: end of packets, the trailer follows */
    AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_DATA = 1,       /* 32 bytes: one sensor sample (vesk_data_t) */
    AP_FLAGS_SAMPLE_PACKET_TYPE_EXTERNAL_SYNC = 3,   /* 32 bytes: change on the external sync inputs */
    AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_EVENT_DATA = 5, /* 32 bytes: a sensor event */
    AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA_32 = 6, /* 32 bytes: generic packet (only the no-op) */
    AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA = 7,    /* 64 bytes: generic packet */
} wmtk_ap_flags_sample_packet_type_t;

/* Generic type (byte 1) of a 64-byte generic packet; its payload starts at byte 2. */
typedef enum wmtk_generic_packet_type_t WMTK_ENUM_BASE {
    GENERIC_PACKET_TYPE_PROMISC = 0,   /* an overheard radio packet */
    GENERIC_PACKET_TYPE_AP_EVENT = 1,  /* an access point event (wmtk_ap_event_type_t at byte 2) */
    GENERIC_PACKET_TYPE_VESK_DATA = 2, /* a vesk_data_t at bytes 2 to 32 */
} wmtk_generic_packet_type_t;

/* Generic type (byte 1) of a 32-byte generic packet. */
typedef enum wmtk_generic_packet_32_type_t WMTK_ENUM_BASE {
    GENERIC_PACKET_TYPE_32_NO_OP = 0,
} wmtk_generic_packet_32_type_t;

/* Access point events of a generic packet. */
typedef enum wmtk_ap_event_type_t WMTK_ENUM_BASE {
    AP_EVENT_SYNC_NO_TYPE = 0,
    AP_EVENT_SYNC_DELTA_ERROR = 1,
    AP_EVENT_PACKET_CKSUM_ERROR = 2,
    AP_EVENT_NORMAL_VALID_PACKET = 3,
} wmtk_ap_event_type_t;

/* First byte of an overheard radio packet. */
typedef enum wmtk_wireless_packet_type_t WMTK_ENUM_BASE {
    WP_TYPE_RAW = 0,
    WP_TYPE_SYNC = 1,
    WP_TYPE_DATA = 2,
    WP_TYPE_EVENT = 3,
} wmtk_wireless_packet_type_t;

/* Meaning of a sample's optional data word (bits 8 to 11 of its flags). */
enum {
    MONITOR_OPT_SELECT_NONE = 0,
    MONITOR_OPT_SELECT_VBAT = 1, /* battery voltage */
    MONITOR_OPT_SELECT_MSP_TEMP = 2,
    MONITOR_OPT_SELECT_IDG_TEMP = 3,
    MONITOR_OPT_SELECT_SAMPLES = 4, /* samples per block */
    MONITOR_OPT_SELECT_TEMP_SUM = 5,
    MONITOR_OPT_SELECT_TAG_DATA = 6,
    MONITOR_OPT_SELECT_MODULE_ID = 7,
};

/* Bits of a sample's 16-bit flags word. */
#define WMTK_SAMPLE_FLAG_ACCEL 0x0001u
#define WMTK_SAMPLE_FLAG_GYRO 0x0002u
#define WMTK_SAMPLE_FLAG_MAG 0x0004u
#define WMTK_SAMPLE_FLAG_FULL_SCALE 0x0008u
#define WMTK_SAMPLE_FLAG_TEMP_SELECT 0x0010u
#define WMTK_SAMPLE_FLAG_BUTTON 0x0020u
#define WMTK_SAMPLE_FLAG_SYNC_LOCK 0x0040u
#define WMTK_SAMPLE_FLAG_SYNC_RESET 0x0080u
#define WMTK_SAMPLE_FLAG_OPT_SELECT_SHIFT 8
#define WMTK_SAMPLE_FLAG_CHECK_SHIFT 12

/* One sensor sample as the radio carries it (31 bytes, packed: read members through memcpy). */
#pragma pack(push, 1)
typedef struct vesk_data_t {
    uint8_t retrys;       /*  0 radio retransmissions */
    uint16_t flags;       /*  1 */
    uint16_t ax, ay, az;  /*  3 accelerometer counts */
    uint16_t gx, gy, gz;  /*  9 gyroscope counts */
    uint16_t mx, my, mz;  /* 15 magnetometer counts */
    uint16_t mc_temp;     /* 21 magnetometer common axis, or a temperature word */
    uint32_t opt_data;    /* 23 */
    uint32_t sync_val_32; /* 27 low part of the sample's sync value */
} vesk_data_t;
#pragma pack(pop)

/* A 64-byte generic packet as it arrived: its flags byte, then the packet's 63 bytes. */
typedef struct host_sample_transfer_t {
    uint8_t ap_flags;
    uint8_t packet_data[63];
} host_sample_transfer_t;

/* Sizes of the stream's packets, flags byte included, and of the trailer. */
#define WMTK_AP_PACKET_SIZE_32 32
#define WMTK_AP_PACKET_SIZE_64 64
#define WMTK_AP_TRAILER_SIZE 16

WMTK_LAYOUT_CHECK(sizeof(vesk_data_t) == 31, "vesk_data_t is a 31-byte wire format");
WMTK_LAYOUT_CHECK(offsetof(vesk_data_t, flags) == 1, "");
WMTK_LAYOUT_CHECK(offsetof(vesk_data_t, mc_temp) == 21, "");
WMTK_LAYOUT_CHECK(offsetof(vesk_data_t, opt_data) == 23, "");
WMTK_LAYOUT_CHECK(offsetof(vesk_data_t, sync_val_32) == 27, "");
WMTK_LAYOUT_CHECK(sizeof(host_sample_transfer_t) == 64, "host_sample_transfer_t is 64 bytes");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_AP_STREAM_H */
