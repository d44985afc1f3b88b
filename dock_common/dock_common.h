/* Definitions shared with the first-generation docking station firmware: its vendor requests, the
 * reset targets, the sensor event handling modes and the power sources. */
#ifndef DOCK_COMMON_H
#define DOCK_COMMON_H

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor requests (data stage of at most 8 bytes; 32-bit values travel as two little-endian 32-bit
 * words (value, 0), 64-bit values as one little-endian 64-bit word). */
typedef enum wmtk_dock_vendor_request_t {
    WMTK_DOCK_VENDOR_REQUEST_NOP = 0,
    WMTK_DOCK_VENDOR_REQUEST_SUPPORTED_FEATURE_BITMASK = 1, /* IN 64-bit: protocol sub-version */
    WMTK_DOCK_VENDOR_REQUEST_SET_SD_MOUNTING_MODE = 2,      /* OUT value = docking event mode */
    WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE = 3,     /* OUT mode / rate (index 101); IN rate (100), done (102) */
    WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO = 4,                 /* station information, written then committed */
    WMTK_DOCK_VENDOR_REQUEST_GET_HARDWARE_VERSION = 5,
    WMTK_DOCK_VENDOR_REQUEST_GET_FIRMWARE_VERSION = 6,
    WMTK_DOCK_VENDOR_REQUEST_GET_MODE = 7,               /* 1 bootloader, 2 firmware */
    WMTK_DOCK_VENDOR_REQUEST_GET_IS_MONITOR_PRESENT = 8, /* index 0 present, index 1 forwarding */
    WMTK_DOCK_VENDOR_REQUEST_GET_DOCKED_MODULE_ID = 9,
    WMTK_DOCK_VENDOR_REQUEST_GET_MONITOR_DOCKING_STATUS = 10,
    WMTK_DOCK_VENDOR_REQUEST_GET_SD_MOUNTING_STATUS = 11,
    WMTK_DOCK_VENDOR_REQUEST_GET_NODE_ID = 12,
    WMTK_DOCK_VENDOR_REQUEST_GET_CURRENT_POWER_SOURCE = 13, /* index 0 source, 1 USB mV, 2 external mV */
    WMTK_DOCK_VENDOR_REQUEST_GET_MINIMUM_HOST_LIBRARY_VERSION = 14,
    WMTK_DOCK_VENDOR_REQUEST_RESET_INTO = 15, /* OUT value = wmtk_ds_reset_into_options */
    WMTK_DOCK_VENDOR_REQUEST_GET_CASE_ID_DEPRECATED = 16,
    WMTK_DOCK_VENDOR_REQUEST_MISC = 17 /* flushes, poke, FIFO sizes, debug values */
} wmtk_dock_vendor_request_t;

/* Indices of WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE. */
#define WMTK_DOCK_UART_INDEX_RATE 100
#define WMTK_DOCK_UART_INDEX_SET_RATE 101
#define WMTK_DOCK_UART_INDEX_RATE_DONE 102

/* Indices of WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO. */
#define WMTK_DOCK_INFO_INDEX_DOCK_ID 0
#define WMTK_DOCK_INFO_INDEX_CASE_ID 1
#define WMTK_DOCK_INFO_INDEX_HARDWARE_VERSION 2
#define WMTK_DOCK_INFO_INDEX_CAL_RED 3
#define WMTK_DOCK_INFO_INDEX_CAL_GREEN 4
#define WMTK_DOCK_INFO_INDEX_CAL_BLUE 5
#define WMTK_DOCK_INFO_INDEX_COMMIT 0xFFFF

/* Indices of WMTK_DOCK_VENDOR_REQUEST_MISC. */
#define WMTK_DOCK_MISC_INDEX_DEBUG_VALUE 0
#define WMTK_DOCK_MISC_INDEX_FLUSH_MONITOR 1
#define WMTK_DOCK_MISC_INDEX_FLUSH_COMMAND 2
#define WMTK_DOCK_MISC_INDEX_POKE_ADDRESS 3
#define WMTK_DOCK_MISC_INDEX_POKE_VALUE 4
#define WMTK_DOCK_MISC_INDEX_MONITOR_TX_FIFO 5
#define WMTK_DOCK_MISC_INDEX_MONITOR_RX_FIFO 6
#define WMTK_DOCK_MISC_INDEX_COMMAND_TX_FIFO 7
#define WMTK_DOCK_MISC_INDEX_COMMAND_RX_FIFO 8

/* Power source of the station (WMTK_DOCK_VENDOR_REQUEST_GET_CURRENT_POWER_SOURCE, index 0). */
enum { PS_None = 0, PS_USB_Power = 1, PS_External_Power = 2, PS_USB_And_External_Power = 3 };

typedef enum wmtk_ds_reset_into_options {
    WMTK_DS_RESET_INTO_BOOTLOADER = 0,
    WMTK_DS_RESET_INTO_FIRMWARE = 1,
    WMTK_DS_RESET_INTO_ACM_MODE = 2,
    WMTK_DS_RESET_INTO_ACM_VESK = 3
} wmtk_ds_reset_into_options;

typedef enum Monitor_Docking_Event_Handling_Mode {
    VDEHM_AUTO = 0,
    VDEHM_MOUNT_SD = 1,
    VDEHM_UNMOUNT_SD = 2
} Monitor_Docking_Event_Handling_Mode;

typedef enum Monitor_Uart_Event_Handling_Mode {
    VUEHM_AUTO = 0,
    VUEHM_ENABLED = 1,
    VUEHM_DISABLED = 2
} Monitor_Uart_Event_Handling_Mode;

#ifdef __cplusplus
}
#endif

#endif /* DOCK_COMMON_H */
