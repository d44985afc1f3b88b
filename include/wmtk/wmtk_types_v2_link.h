/* Second-generation link: the record of one opened second-generation sensor or access point.
 *
 * Embedded by value in the access point handle and in the sensor handle, and so stored in the
 * context image: its layout (natural alignment, 49192 bytes) is fixed. */
#ifndef WMTK_TYPES_V2_LINK_H
#define WMTK_TYPES_V2_LINK_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_usb.h"

#ifdef __cplusplus
extern "C" {
#endif

struct libusb_device_handle;

typedef struct wmtk_v2_sensor_device_handle_t {
    struct libusb_device_handle* devh;  /*     0 null while closed */
    wmtk_bulk_in_buffer_t ep_in_buffer; /*     8 IN endpoint 0x81: reply lines and stream frames */
    uint8_t usb_protocol_version;       /* 49168 bDeviceProtocol, read at open */
    uint8_t is_streaming_flag;          /* 49169 set by the stream start, cleared by the stop */
    uint32_t structure_sum;             /* 49172 the device's DEVICE_DATA_STRUCTURE_SUM */
    uint32_t host_structure_sum;        /* 49176 the kit's own structure sum */
    uint64_t firmware_version;          /* 49184 DEVICE_DATA_FIRMWARE_VERSION, YYYYMMDDhhmmss */
} wmtk_v2_sensor_device_handle_t;

/* Vendor requests of second-generation access points (8-byte little-endian payload). */
typedef enum wmtk_v2_control_transfer_t {
    WMTK_V2_CONTROL_TRANSFER_SET_OUTPUT_PIN = 64,
    WMTK_V2_CONTROL_TRANSFER_CLEAR_OUTPUT_PIN = 65,
    WMTK_V2_CONTROL_TRANSFER_GET_OUTPUT_PIN = 66,
    WMTK_V2_CONTROL_TRANSFER_GET_INPUT_PIN = 67,
    WMTK_V2_CONTROL_TRANSFER_SET_MINIMUM_SYNC_VALUE = 68,
    WMTK_V2_CONTROL_TRANSFER_SET_MAX_LATENCY = 69,
    WMTK_V2_CONTROL_TRANSFER_USB_DATA_PURGE = 70,
    WMTK_V2_CONTROL_TRANSFER_LAST_ELEMENT = 71
} wmtk_v2_control_transfer_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_v2_sensor_device_handle_t) == 49192, "wmtk_v2_sensor_device_handle_t is a stored format");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, ep_in_buffer) == 8, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, usb_protocol_version) == 49168, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, is_streaming_flag) == 49169, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, structure_sum) == 49172, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, host_structure_sum) == 49176, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_v2_sensor_device_handle_t, firmware_version) == 49184, "");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_V2_LINK_H */
