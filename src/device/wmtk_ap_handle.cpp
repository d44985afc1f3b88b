// The access point handle: start-up, the device counts, the rule that one host never mixes the two
// hardware generations, and the opening and closing of an access point.
#include <cinttypes>
#include <initializer_list>

#include <wmtk/wmtk_api_access_point.h>

#include "v2_common_misc.h"
#include <cstring>

#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_misc.h"
#include "foundation/wmtk_internal.h"

namespace {

// Counts the access points, monitors and docking stations of each hardware generation on the USB
// host, refuses a host holding devices of both generations, and opens or closes an access point
// through a shared handle. Every per-type counter is a call to count with its own product id and
// limit. wmtk_check_single_version_of_hardware combines four of those counts, and wmtk_ap_connect
// runs that check before opening anything. A handle is zeroed by wmtk_ap_init_handle before
// wmtk_ap_connect sets ap_handle_version and the stored sub-version; wmtk_ap_require_v1 and
// wmtk_ap_require_sub test these, and wmtk_ap_disconnect resets the version to unknown.
[[nodiscard]] int count(uint16_t pid, uint32_t cap, uint32_t* n) {
    WMTK_CHECK_NULL(n);
    return wmtk_usb_get_num_devices_on_host2(WMTK_USB_VENDOR_ID, pid, cap, n);
}

}  // namespace

// Passes only a handle whose version is WMTK_V1_HANDLE. An unknown, V2 or disconnected handle is
// logged and refused with WMTK_NOT_V1_AP_HANDLE.
int wmtk_ap_require_v1(const wmtk_access_point_handle* h, const char* file, int line) {
    if (h->ap_handle_version == WMTK_V1_HANDLE) return WMTK_OK;
    wmtk_log_null_pointer_error(file, line, "Non V1 AP handle\n");
    return WMTK_NOT_V1_AP_HANDLE;
}

// The generation is checked first, so a V2 handle gets WMTK_NOT_V1_AP_HANDLE rather than
// WMTK_UNSUPPORTED_COMMAND. The sub-version test is inclusive: with least 19, a handle at 19
// passes and one at 18 is refused. A null message skips the log but still refuses.
int wmtk_ap_require_sub(const wmtk_access_point_handle* h, uint64_t least, const char* message, const char* file,
                        int line) {
    const int r = wmtk_ap_require_v1(h, file, line);
    if (r != WMTK_OK) return r;
    if (h->usb_protocol_subversion >= least) return WMTK_OK;
    if (message != nullptr) wmtk_log_error("%s", message);
    return WMTK_UNSUPPORTED_COMMAND;
}

extern "C" {

int wmtk_v1_ap_get_num_accesspoints_on_host(uint32_t* n) {
    return count(WMTK_ACCESS_POINT_PID, WMTK_USB_MAX_ACCESS_POINTS, n);
}

int wmtk_v2_ap_get_num_accesspoints_on_host(uint32_t* n) {
    return count(WMTK_V2_ACCESS_POINT_PID, WMTK_USB_MAX_V2_ACCESS_POINTS, n);
}

int wmtk_v2_get_num_monitors_on_host(uint32_t* n) { return count(WMTK_V2_MONITOR_PID, WMTK_USB_MAX_V2_MONITORS, n); }

int wmtk_v2_get_num_dockingstations_on_host(uint32_t* n) { return count(WMTK_V2_DOCK_PID, WMTK_USB_MAX_V2_DOCKS, n); }

int wmtk_ds_sensor_get_num_attached_dockingstations2(uint32_t* n) {
    return count(WMTK_DOCKING_STATION_PID, WMTK_USB_MAX_DOCKING_STATIONS, n);
}

// The output is zeroed first, so a failed first count leaves 0. If the first-generation count
// succeeds and the second fails, n keeps the first count and the second call's error is returned.
// Example: 2 V1 and 1 V2 access points give 3.
int wmtk_ap_get_num_access_points_on_host1(uint32_t* n) {
    WMTK_CHECK_NULL(n);
    *n = 0;
    uint32_t v1 = 0;
    int r = wmtk_v1_ap_get_num_accesspoints_on_host(&v1);
    if (r != WMTK_OK) return r;
    *n = v1;
    uint32_t v2 = 0;
    r = wmtk_v2_ap_get_num_accesspoints_on_host(&v2);
    if (r == WMTK_OK) *n = v1 + v2;
    return r;
}

// Fills the four counts in order and stops at the first failing query, returning its error with
// later fields left as they were. First-generation devices (V1 access points, V1 docks) and
// second-generation devices (V2 access points, V2 monitors) may not both be present. Example: 1 V1
// AP with 1 V2 monitor gives WMTK_CANT_MIX_HARDWARE_VERSIONS, while 2 V1 APs with 1 V1 dock give
// WMTK_OK.
int wmtk_check_single_version_of_hardware(wmtk_device_type_counts_t* counts) {
    WMTK_CHECK_NULL(counts);
    int r = wmtk_v1_ap_get_num_accesspoints_on_host(&counts->v1_ap);
    if (r == WMTK_OK) r = wmtk_v2_ap_get_num_accesspoints_on_host(&counts->v2_ap);
    if (r == WMTK_OK) r = wmtk_v2_get_num_monitors_on_host(&counts->v2_monitor);
    if (r == WMTK_OK) r = wmtk_ds_sensor_get_num_attached_dockingstations2(&counts->v1_dock);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Device Type Counts: V1 AP=%u, V2 AP= %u, V1 Dock=%u, V2 Monitor=%u\n", counts->v1_ap, counts->v2_ap,
                   counts->v1_dock, counts->v2_monitor);
    const bool first = counts->v1_ap != 0 || counts->v1_dock != 0;
    const bool second = counts->v2_ap != 0 || counts->v2_monitor != 0;
    return first && second ? WMTK_CANT_MIX_HARDWARE_VERSIONS : WMTK_OK;
}

// Library start-up runs before the handle is touched. The memset then clears every field, so both
// devh pointers are null and the version field is zero until a connect.
int wmtk_ap_init_handle(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_lib_init();
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    std::memset(h, 0, sizeof *h);
    // All three are initialised even when one fails; the last failure is reported.
    int result = WMTK_OK;
    for (wmtk_bulk_in_buffer_t* b :
         {&h->ap_v1_handle.ep_in_binary_buffer, &h->ap_v1_handle.ep_in_buffer, &h->monitor_v2_handle.ep_in_buffer}) {
        const int r = wmtk_usb_init_bulk_buffer(b);
        if (r != WMTK_OK) result = r;
    }
    return result;
}

// Each link is closed only when its device handle is set. Calling this twice, or on a handle never
// connected, therefore only resets the version.
int wmtk_ap_disconnect(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    if (h->ap_v1_handle.devh != nullptr) {
        // The interface is released before the device is closed. devh is then nulled so a second
        // disconnect skips this block.
        libusb_release_interface(h->ap_v1_handle.devh, WMTK_AP_INTERFACE);
        libusb_close(h->ap_v1_handle.devh);
        h->ap_v1_handle.devh = nullptr;
    }
    // The disconnect reports 0 whatever the link's close says: a link whose close fails stays open
    // in the handle (devh kept), so the next disconnect tries it again.
    if (h->monitor_v2_handle.devh != nullptr) (void)wmtk_v2_monitor_close(&h->monitor_v2_handle);
    // From here on the V1-only requests fail with WMTK_NOT_V1_AP_HANDLE until the next connect.
    h->ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    return WMTK_OK;
}

// Reinitialises the three receive buffers, dropping anything queued in them. Unlike
// wmtk_ap_init_handle, it stops at the first failure and leaves the remaining buffers untouched.
int wmtk_ap_clear_usb_buffer(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    for (wmtk_bulk_in_buffer_t* b :
         {&h->ap_v1_handle.ep_in_buffer, &h->ap_v1_handle.ep_in_binary_buffer, &h->monitor_v2_handle.ep_in_buffer}) {
        const int r = wmtk_usb_init_bulk_buffer(b);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

int wmtk_ap_get_protocol_subversion(wmtk_ap_handle_t ap, int64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    WMTK_AP_REQUIRE_V1(h);
    // Firmware with USB protocol version below 2 has no feature request, so its sub-version is
    // reported as 0. wmtk_ap_connect stores that 0, and it then fails every sub-version gate.
    if (h->ap_v1_handle.usb_protocol_version < 2) {
        *dest = 0;
        return WMTK_OK;
    }
    uint64_t sub = static_cast<uint64_t>(*dest);
    // The answer to the feature request is the sub-version itself. dest is written only when the
    // transfer succeeds.
    const int r = wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_SUPPORTED_FEATURE_BITMASK, 0, &sub, 0);
    if (r == WMTK_OK) *dest = static_cast<int64_t>(sub);
    return r;
}

int wmtk_ap_get_version(wmtk_ap_handle_t ap, uint64_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    // The first lambda serves a first-generation handle. The second reads the link's firmware
    // version field as a 64-bit number.
    return wmtk_ap_dispatch(
        ap,
        [&]() -> int {
            // Protocol version 0 firmware has no version request, so 0 is reported. That is below
            // the non-zero minimum applied in wmtk_ap_verify_supported_version.
            if (h->ap_v1_handle.usb_protocol_version == 0) {
                *dest = 0;
                return WMTK_OK;
            }
            return wmtk_ap_control_in_transfer5(ap, WMTK_AP_VENDOR_REQUEST_GET_VERSION, 0, dest, 0);
        },
        [&](auto* link) {
            return wmtk_v2_get_uint64_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), dest);
        },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

// Opens the index-th device of whichever generation the host holds, once mixed hosts have been
// refused. A host with only a V1 dock or only a V2 monitor has no access point and gets
// WMTK_DEVICE_NOT_FOUND.
int wmtk_ap_connect(wmtk_ap_handle_t ap, int index) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    wmtk_device_type_counts_t counts{};
    int r = wmtk_check_single_version_of_hardware(&counts);
    if (r != WMTK_OK) return r;

    int result = WMTK_OK;
    if (counts.v1_ap > 0) {
        r = wmtk_usb_connect(&h->ap_v1_handle.devh, index, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false);
        if (r != WMTK_OK) return r;
        // The version must be set before the queries below, because
        // wmtk_ap_get_protocol_subversion and the other V1-only requests refuse a handle that is
        // not V1.
        h->ap_handle_version = WMTK_V1_HANDLE;

        wmtk_log_debug("Getting AP usb protocol version...\n");
        // This failure is only logged. It becomes the return value only when the sub-version is 7
        // or less, since each set-up step below overwrites result.
        result = wmtk_usb_get_protocol_version(h->ap_v1_handle.devh, &h->ap_v1_handle.usb_protocol_version);
        if (result != WMTK_OK) {
            wmtk_log_warning("Unable to get usb protocol version from AP, %d %s", result, wmtk_status_text(result));
        }
        int64_t sub = 0;
        // Its result is ignored. On failure sub stays 0, so every later sub-version gate refuses.
        wmtk_ap_get_protocol_subversion(ap, &sub);
        h->usb_protocol_subversion = static_cast<uint64_t>(sub);
        wmtk_log_debug("Flushign AP command buffer...\n");
        // Best effort: the version requests right after show whether the access point answers.
        (void)wtmk_ap_flush_command_buffer(ap);
        wmtk_ap_get_version(ap, &h->ap_firmware_ver);
        wmtk_ap_get_version_string(ap, h->ap_firmware_version, sizeof h->ap_firmware_version);

        // Set-up of newer firmware, in this order; the result is that of the last request sent.
        const uint64_t sub_version = h->usb_protocol_subversion;
        // The thresholds are exclusive. At sub-version 20, the host library version is sent,
        // verbose events are turned on and 500 samples per transfer are set, and the last of these
        // results is returned. The > 16 test matches the sub-version 17 that
        // wmtk_ap_set_max_samples_per_transfer requires.
        if (sub_version > 7) {
            result = wmtk_ap_control_out_transfer5(ap, WMTK_AP_VENDOR_REQUEST_HOST_LIBRARY_VERSION, 0, 1, 0);
        }
        if (sub_version > 8) result = wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_VERBOSE_AP_EVENTS, 1, 3);
        if (sub_version > 16) result = wmtk_ap_set_max_samples_per_transfer(ap, 500);
        if (sub_version > 25) result = wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_MISC, 1, 7);
    } else if (counts.v2_ap > 0) {
        // A V2 open needs none of the V1 queries. last_sync64_value_rxed is cleared of any value
        // left from an earlier connection.
        r = wmtk_v2_accesspoint_open(&h->monitor_v2_handle, index);
        if (r != WMTK_OK) return r;
        h->ap_handle_version = WMTK_V2_HANDLE;
        h->last_sync64_value_rxed = 0;
    } else {
        return WMTK_DEVICE_NOT_FOUND;
    }
    wmtk_log_debug("It took %" PRIu64 "ms to connect to AP\n", wmtk_get_time_ms_64(nullptr) - start_ms);
    return result;
}

}  // extern "C"
