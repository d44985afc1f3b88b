/* USB layer types: device kinds and the receive buffer of a bulk-in endpoint. */
#ifndef WMTK_TYPES_USB_H
#define WMTK_TYPES_USB_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_foundation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* USB product ids of the maker's device kinds (the vendor id is a build setting). */
typedef enum wmtk_usb_pid_t {
    WMTK_ACCESS_POINT_PID = 1,        /* first-generation access point */
    WMTK_DOCKING_STATION_PID = 2,     /* first-generation docking station */
    WMTK_V2_MONITOR_CDC_PID = 4,      /* second-generation sensor, serial-port mode (never opened) */
    WMTK_V2_MONITOR_PID = 5,          /* second-generation sensor */
    WMTK_V2_DOCK_PID = 6,             /* second-generation docking station (counted only) */
    WMTK_V2_ACCESS_POINT_CDC_PID = 7, /* second-generation access point, serial-port mode (never opened) */
    WMTK_V2_ACCESS_POINT_PID = 8,     /* second-generation access point */
} wmtk_usb_pid_t;

/* Size of one bulk-in transfer and of the landing area that receives it. */
#define WMTK_USB_BULK_TRANSFER_SIZE 16384

/* Receive buffer of one bulk-in endpoint: the landing area of the latest transfer and the ring of
 * bytes received and not yet consumed. Embedded by value in the device handles. */
typedef struct wmtk_bulk_in_buffer_t {
    char temp_buffer[WMTK_USB_BULK_TRANSFER_SIZE];
    wmtk_byte_array_ring_buffer_t ring_buffer;
} wmtk_bulk_in_buffer_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_bulk_in_buffer_t) == 49160, "wmtk_bulk_in_buffer_t must be 49160 bytes");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_USB_H */
