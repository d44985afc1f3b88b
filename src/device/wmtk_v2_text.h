// Helpers shared by the sources of the second-generation text protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::v2 {

inline constexpr uint8_t kEpOut = 0x01;
inline constexpr uint8_t kEpIn = 0x81;
// Time-out of one bulk OUT attempt of a command.
inline constexpr uint32_t kCommandTimeoutMs = 50;
// Time-out of one reply line, and the size of the buffers the reply lines are read into.
inline constexpr uint32_t kLineTimeoutMs = 50;
inline constexpr uint32_t kLineLength = 512;

// Sends a command text (without its terminating zero) to the OUT endpoint.
[[nodiscard]] inline int send_text(wmtk_v2_sensor_device_handle_t* handle, const char* text, size_t length,
                                   uint32_t timeout_ms = kCommandTimeoutMs) {
    return wmtk_usb_send_data(handle->devh, reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(length),
                              kEpOut, timeout_ms);
}
[[nodiscard]] inline int send_text(wmtk_v2_sensor_device_handle_t* handle, const char* text) {
    return send_text(handle, text, std::strlen(text));
}

// Sends a command whose reply the caller reads itself; a failed send is logged with `shown` (the
// command text itself when null) and returned.
[[nodiscard]] inline int send_command(wmtk_v2_sensor_device_handle_t* handle, const char* text, size_t length,
                                      uint32_t timeout_ms = kCommandTimeoutMs, const char* shown = nullptr) {
    const int r = send_text(handle, text, length, timeout_ms);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to run send command, '%s', %d %s\r\n", shown != nullptr ? shown : text, r,
                       wmtk_status_text(r));
    }
    return r;
}
[[nodiscard]] inline int send_command(wmtk_v2_sensor_device_handle_t* handle, const char* text) {
    return send_command(handle, text, std::strlen(text));
}

// Reads one reply line (one try, 50 ms) into `line`, which holds `length` bytes.
[[nodiscard]] inline int read_line(wmtk_v2_sensor_device_handle_t* handle, char* line, uint32_t length) {
    return wmtk_readline_usb(handle->devh, &handle->ep_in_buffer, kEpIn, 1, line, length, kLineTimeoutMs);
}

// A reply line that begins with `prefix`.
inline bool begins_with(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Caller text that would break out of its command line: CR, LF or any other control character.
inline bool has_control_character(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

}  // namespace wmtk::v2
