// The generation dispatch of the device handles. An access point handle and a sensor handle each
// carry a generation tag; an operation that speaks both generations hands its first- and
// second-generation forms to the helper of its handle kind, which runs the one the tag names.
// A handle whose tag names neither (a closed handle, or a stray value) gives the caller's status,
// after the caller's error line when one is given.
#pragma once

#include <wmtk/wmtk_api_foundation.h>
#include <wmtk/wmtk_status.h>
#include <wmtk/wmtk_types_access_point.h>
#include <wmtk/wmtk_types_handle.h>
#include <wmtk/wmtk_types_sensor_handle.h>

#include "foundation/wmtk_logging.h"

// What a dispatch gives for a handle of no known generation: `status`, after `error_line` is
// logged at error level (with the tag as its one int argument) when it is not null.
struct wmtk_unknown_generation {
    int status;
    const char* error_line = nullptr;
};

// WMTK_HANDLE_VERSION_UNKNOWN after "Unknown handle version %d\n", the answer of the sensor handle's transport and
// docking-station operations.
inline constexpr wmtk_unknown_generation WMTK_UNKNOWN_HANDLE_LOGGED{WMTK_HANDLE_VERSION_UNKNOWN,
                                                                    "Unknown handle version %d\n"};

// Runs `v1()` or `v2()` by `tag`.
template <class V1, class V2>
[[nodiscard]] int wmtk_generation_dispatch(wmtk_handle_version_t tag, V1&& v1, V2&& v2,
                                           wmtk_unknown_generation unknown) {
    switch (tag) {
        case WMTK_V1_HANDLE: return v1();
        case WMTK_V2_HANDLE: return v2();
        default:
            if (unknown.error_line != nullptr) wmtk_log_error(unknown.error_line, static_cast<int>(tag));
            return unknown.status;
    }
}

// Access point handles: `v1()` for a first-generation one, `v2(link)` with the second-generation
// link for a second-generation one. The handle is not null.
template <class V1, class V2>
[[nodiscard]] int wmtk_ap_dispatch(wmtk_ap_handle_t ap, V1&& v1, V2&& v2, wmtk_unknown_generation unknown) {
    auto* h = static_cast<wmtk_access_point_handle*>(ap);
    return wmtk_generation_dispatch(
        h->ap_handle_version, v1, [&] { return v2(&h->monitor_v2_handle); }, unknown);
}

// Sensor handles (a docking station, or a second-generation sensor on USB): `v1()` for a
// first-generation one, `v2(link)` with the second-generation link for a second-generation one;
// without another choice, WMTK_HANDLE_VERSION_UNKNOWN for a handle of no known generation, nothing logged. The handle
// is not null.
template <class V1, class V2>
[[nodiscard]] int wmtk_sensor_dispatch(wmtk_device_handle_t handle, V1&& v1, V2&& v2,
                                       wmtk_unknown_generation unknown = {WMTK_HANDLE_VERSION_UNKNOWN}) {
    auto* h = static_cast<wmtk_sensor_device_handle_t*>(handle);
    return wmtk_generation_dispatch(
        h->handle_version, v1, [&] { return v2(&h->monitor_v2_handle); }, unknown);
}
