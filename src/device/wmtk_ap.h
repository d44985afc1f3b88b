// First-generation access point: the byte and text channel, the vendor requests and the settings
// built on them; the generation dispatch of the access point operations.
//
// Every function returns a status (WMTK_Status); a null handle or required pointer gives 33, a
// first-generation-only operation on another generation 65 after "Non V1 AP handle\n".
#pragma once

#include <cstdint>

#include <wmtk/wmtk.h>

#include "device/wmtk_usb.h"

// USB identity and endpoints of a first-generation access point.
inline constexpr int WMTK_AP_INTERFACE = 0;
inline constexpr uint8_t WMTK_AP_EP_OUT = 0x05;
inline constexpr uint8_t WMTK_AP_EP_IN_TEXT = 0x82;
inline constexpr uint8_t WMTK_AP_EP_IN_BINARY = 0x8B;

// Vendor requests of first-generation access points. Those whose names end in DEPRECATED and
// the promiscuous mode are never sent.
enum {
    WMTK_AP_VENDOR_REQUEST_NOP = 0,
    WMTK_AP_VENDOR_REQUEST_SET_SINGLE_AP_MODE = 1,
    WMTK_AP_VENDOR_REQUEST_SET_WARNING_BLINK_THRESHOLD = 2,
    WMTK_AP_VENDOR_REQUEST_SET_ERROR_BLINK_THRESHOLD = 3,
    WMTK_AP_VENDOR_REQUEST_GET_MODE = 4,
    WMTK_AP_VENDOR_REQUEST_GET_VERSION = 5,
    WMTK_AP_VENDOR_REQUEST_AP_INFO = 6,
    WMTK_AP_VENDOR_REQUEST_LED = 7,
    WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT = 8,
    WMTK_AP_VENDOR_REQUEST_STOP_PWM_OUTPUT_DEPRECATED = 9,
    WMTK_AP_VENDOR_REQUEST_START_N_PWM_OUTPUTS = 10,
    WMTK_AP_VENDOR_REQUEST_SYNC_PULSE_COUNTER = 11,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_PULSE_COUNTER_DEPRECATED = 12,
    WMTK_AP_VENDOR_REQUEST_SENSOR_GROUP = 13,
    WMTK_AP_VENDOR_REQUEST_GET_SENSOR_GROUP_DEPRECATED = 14,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_BLOCK_ADDRESSES_DEPRECATED = 15,
    WMTK_AP_VENDOR_REQUEST_RADIO_BLOCK_ADDRESSES = 16,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_CHANNELS_DEPRECATED = 17,
    WMTK_AP_VENDOR_REQUEST_RADIO_CHANNELS = 18,
    WMTK_AP_VENDOR_REQUEST_GET_RADIO_PIPE_COUNTS_DEPRECATED = 19,
    WMTK_AP_VENDOR_REQUEST_RADIO_PIPE_COUNTS = 20,
    WMTK_AP_VENDOR_REQUEST_SYNC_SUBTRACTOR = 21,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_SUBTRACTOR_DEPRECATED = 22,
    WMTK_AP_VENDOR_REQUEST_MAX_LATENCY = 23,
    WMTK_AP_VENDOR_REQUEST_GET_MAX_LATENCY_DEPRECATED = 24,
    WMTK_AP_VENDOR_REQUEST_SYNC_VALUE = 25,
    WMTK_AP_VENDOR_REQUEST_GET_SYNC_VALUE_DEPRECATED = 26,
    WMTK_AP_VENDOR_REQUEST_FLUSH_PACKET_FIFO = 27,
    WMTK_AP_VENDOR_REQUEST_START_WIRELESS_CONFIG_UPDATE = 28,
    WMTK_AP_VENDOR_REQUEST_PROMISC = 29,
    WMTK_AP_VENDOR_REQUEST_AP_GROUP = 30,
    WMTK_AP_VENDOR_REQUEST_REQUESTED_DEVICE_STATE = 31,
    WMTK_AP_VENDOR_REQUEST_GET_REQUESTED_DEVICE_STATE_DEPRECATED = 32,
    WMTK_AP_VENDOR_REQUEST_VERBOSE_AP_EVENTS = 33,
    WMTK_AP_VENDOR_REQUEST_HOST_LIBRARY_VERSION = 34,
    WMTK_AP_VENDOR_REQUEST_RESET_INTO = 35,
    WMTK_AP_VENDOR_REQUEST_SUPPORTED_FEATURE_BITMASK = 36,
    WMTK_AP_VENDOR_REQUEST_MISC = 37,
};

// The opaque handle as the record it points to; unchecked.
inline wmtk_access_point_handle* wmtk_get_ap_handle(wmtk_ap_handle_t ap) {
    return static_cast<wmtk_access_point_handle*>(ap);
}

// Logs "Non V1 AP handle\n" with the caller's source position and gives 65 when the handle is not
// an open first-generation one.
int wmtk_ap_require_v1(const wmtk_access_point_handle* h, const char* file, int line);
#define WMTK_AP_REQUIRE_V1(h)                                                  \
    do {                                                                       \
        const int wmtk_ap_v1_status = wmtk_ap_require_v1((h), __FILE_NAME__, __LINE__); \
        if (wmtk_ap_v1_status != WMTK_OK) return wmtk_ap_v1_status;           \
    } while (0)

extern "C" {

// The counts of device kinds the check does not need, by product id.
int wmtk_v2_get_num_dockingstations_on_host(uint32_t* n);

}  // extern "C"
