/* The sensor handle: one sensor the host talks to directly, either a first-generation sensor in a
 * docking station (the station's USB link and the serial link through it) or a second-generation
 * sensor on USB.
 *
 * Embedded by value in the streaming context's sensor slots and so stored in the context image:
 * its layout (natural alignment, little-endian, 155280 bytes) is fixed. */
#ifndef WMTK_TYPES_SENSOR_HANDLE_H
#define WMTK_TYPES_SENSOR_HANDLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_handle.h"
#include "wmtk_types_usb.h"
#include "wmtk_types_v2_link.h"

#ifdef __cplusplus
extern "C" {
#endif

struct libusb_device_handle;

typedef struct wmtk_sensor_device_handle_t {
    bool is_vesk_attached;                            /*      0 a docked sensor answered a ping */
    struct libusb_device_handle* devh;                /*      8 the open docking station; null when closed */
    wmtk_bulk_in_buffer_t ep_ds_vesk_in_buffer;       /*     16 sensor serial link, IN 0x8F */
    wmtk_bulk_in_buffer_t ep_ds_in_buffer;            /*  49176 docking station text lines, IN 0x8B */
    wmtk_v2_sensor_device_handle_t monitor_v2_handle; /* 98336 link of a second-generation sensor */
    wmtk_handle_version_t handle_version;             /* 147528 0 closed, 1 docking station, 2 second generation */
    uint8_t usb_protocol_version;                     /* 147532 the station's bDeviceProtocol */
    uint64_t usb_protocol_subversion;                 /* 147536 the station's protocol sub-version */
    uint32_t dock_id;                                 /* 147544 serial number of the opened device */
    wmtk_device_info_t device_info;                   /* 147552 identity and configuration of the sensor */
    wmtk_device_status_t offset_test_results;         /* 153216 results of the offset self-test */
} wmtk_sensor_device_handle_t;

/* The public handle of one sensor; a docking station handle is the same handle. */
typedef void* wmtk_device_handle_t;
typedef wmtk_device_handle_t wmtk_dockingstation_handle_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_sensor_device_handle_t) == 155280, "wmtk_sensor_device_handle_t is a stored format");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, devh) == 8, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, ep_ds_vesk_in_buffer) == 16, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, ep_ds_in_buffer) == 49176, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, monitor_v2_handle) == 98336, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, handle_version) == 147528, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, usb_protocol_version) == 147532, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, usb_protocol_subversion) == 147536, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, dock_id) == 147544, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, device_info) == 147552, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_sensor_device_handle_t, offset_test_results) == 153216, "");

#endif /* WMTK_TYPES_SENSOR_HANDLE_H */
