// Access point identity, input and output pins, transfer size, memory and firmware version checks.
#include <cinttypes>
#include <cstring>

#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "v2_common_misc.h"
#include "foundation/wmtk_internal.h"

namespace {

constexpr uint32_t kTextTimeoutMs = 5000;
constexpr uint16_t kMaxSamplesPerTransfer = 512;
constexpr uint32_t kDefaultSamplesPerTransfer = 200;
constexpr uint64_t kTransferSizeSubVersion = 17;

}  // namespace

extern "C" {

int wmtk_ap_get_version_string(wmtk_ap_handle_t ap, char* dest, int dest_length) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("Version string buffer length must be at least 1, got %d\n", dest_length);
        return WMTK_INVALID_PARAM;
    }
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    int r = WMTK_OK;
    switch (h->ap_handle_version) {
        case WMTK_V1_HANDLE:
            r = wmtk_send_accesspoint_cmd(ap, "version\n", dest, static_cast<uint32_t>(dest_length), 2,
                                          kTextTimeoutMs);
            dest[strcspn(dest, "\r\n")] = '\0';
            break;
        case WMTK_V2_HANDLE:
            r = wmtk_v2_get_string2(&h->monitor_v2_handle, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION),
                                    dest, static_cast<uint32_t>(dest_length));
            break;
        default:
            return WMTK_HANDLE_VERSION_UNKNOWN;
    }
    wmtk_log_debug("It took %" PRIu64 "ms to get version string from AP\n", wmtk_get_time_ms_64(nullptr) - start_ms);
    return r;
}

int wmtk_ap_set_max_samples_per_transfer(wmtk_ap_handle_t ap, uint16_t new_max_samples) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    switch (h->ap_handle_version) {
        case WMTK_V1_HANDLE:
            if (new_max_samples > kMaxSamplesPerTransfer) {
                wmtk_log_error("New max samples is too large for buffers\n");
                return WMTK_INVALID_PARAM;
            }
            if (h->usb_protocol_subversion < kTransferSizeSubVersion) return WMTK_UNSUPPORTED_COMMAND;
            return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_AP_INFO, new_max_samples, 5);
        case WMTK_V2_HANDLE:
            return WMTK_OK;
        default:
            return WMTK_UNSUPPORTED_AP_HANDLE_VERSION;
    }
}

int wmtk_ap_get_max_samples_per_transfer(wmtk_ap_handle_t ap, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    switch (h->ap_handle_version) {
        case WMTK_V1_HANDLE:
            if (h->usb_protocol_subversion < kTransferSizeSubVersion) {
                *dest = kDefaultSamplesPerTransfer;
                return WMTK_OK;
            }
            return wmtk_usb_control_transfer_i_u32_u32_5(h->ap_v1_handle.devh, WMTK_AP_VENDOR_REQUEST_AP_INFO, 0, 5,
                                                         dest, nullptr);
        case WMTK_V2_HANDLE:
            *dest = 0;
            return WMTK_OK;
        default:
            return WMTK_UNSUPPORTED_AP_HANDLE_VERSION;
    }
}

}  // extern "C"
