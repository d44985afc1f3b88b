// The second-generation link: opening and closing a sensor or access point, the flush of stale
// input, the echo synchronisation, the query and action engines and the vendor requests.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"
#include "v2_common_misc.h"

using namespace wmtk::v2;

namespace {

// Read timeout of each read inside a flush. Input counts as cleared once a read stays quiet this
// long.
constexpr uint32_t kFlushReadTimeoutMs = 100;
// "No limit" of a flush: far beyond what a device that has stopped sending ever needs.
constexpr uint32_t kFlushCapMs = 5000;
// Limit of the flush when opening. A timeout here still lets the open continue.
constexpr uint32_t kOpenFlushLimitMs = 100;
// Limit of the flush done before stopping a stream on close.
constexpr uint32_t kCloseFlushLimitMs = 200;
// Echo rounds tried before the synchronisation gives up.
constexpr int kEchoTries = 10;
constexpr int kV2Interface = 0;

// Millisecond clock used for timing logs, flush caps and echo numbers.
uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

// Releases interface 0 and closes the USB handle of a link.
void release_link(wmtk_v2_sensor_device_handle_t* handle) {
    // Safe to call twice: the handle is nulled after closing, so a second call returns here.
    if (handle->devh == nullptr) return;
    // The interface is released before the handle is closed, since releasing needs an open handle.
    libusb_release_interface(handle->devh, kV2Interface);
    libusb_close(handle->devh);
    handle->devh = nullptr;
}

// Stores a value line into the first destination that is not null; text that is not a number
// gives 0.
void store_value(const char* line, uint32_t* dest_uint32, uint64_t* dest_uint64, int32_t* dest_int32,
                 int64_t* dest_int64, char* dest_string, int dest_string_length, bool line_in_dest_string) {
    // Only the first non-null destination is written, in the order u32, u64, i32, i64, string.
    if (dest_uint32 != nullptr) {
        *dest_uint32 = static_cast<uint32_t>(std::strtoul(line, nullptr, 10));
    } else if (dest_uint64 != nullptr) {
        *dest_uint64 = static_cast<uint64_t>(std::strtoull(line, nullptr, 10));
    } else if (dest_int32 != nullptr) {
        *dest_int32 = static_cast<int32_t>(std::strtol(line, nullptr, 10));
    } else if (dest_int64 != nullptr) {
        *dest_int64 = static_cast<int64_t>(std::strtoll(line, nullptr, 10));
    } else if (dest_string != nullptr && !line_in_dest_string) {
        // One byte is kept for the NUL; callers have already rejected lengths below 1. For
        // example, length 4 and line "12345" store "123".
        const size_t room = static_cast<size_t>(dest_string_length) - 1;
        const size_t n = std::min(std::strlen(line), room);
        std::memcpy(dest_string, line, n);
        dest_string[n] = '\0';
    }
}

// The retry rule of the engines: a failed first attempt (without a flush) is repeated once with
// a flush, and the second result counts.
template <class Attempt>
[[nodiscard]] int with_one_retry(Attempt attempt) {
    // The first attempt runs without a flush. A failure repeats the call once with a flush, and
    // only the second status is returned.
    const int r = attempt(false);
    return r == WMTK_OK ? r : attempt(true);
}

}  // namespace

extern "C" {

// Zeroing leaves `devh` null, so the release and close paths treat the handle as not open. The
// input buffer is then set up afresh.
int wmtk_v2_monitor_handle_init(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    std::memset(handle, 0, sizeof *handle);
    return wmtk_usb_init_bulk_buffer(&handle->ep_in_buffer);
}

int wmtk_v2_monitor_open(wmtk_v2_sensor_device_handle_t* handle, int index) {
    return wmtk_v2_device_open(handle, WMTK_V2_MONITOR_PID, index);
}

int wmtk_v2_accesspoint_open(wmtk_v2_sensor_device_handle_t* handle, int index) {
    return wmtk_v2_device_open(handle, WMTK_V2_ACCESS_POINT_PID, index);
}

// Connects to the index-th device with the given product id, then brings the text link into a
// known state before any command runs. It flushes, sends a newline, synchronises by echo, then
// fetches the protocol version, structure sum and firmware version.
int wmtk_v2_device_open(wmtk_v2_sensor_device_handle_t* handle, uint32_t usb_pid, int index) {
    WMTK_CHECK_NULL(handle);
    const uint64_t start_ms = now_ms();
    int r = wmtk_usb_connect(&handle->devh, index, WMTK_USB_VENDOR_ID, static_cast<uint16_t>(usb_pid), false);
    if (r != WMTK_OK) return r;

    // From here on a failure gives the claimed interface back, so that a later open can claim it.
    r = wmtk_v2_flush2(handle, kOpenFlushLimitMs);
    // A timeout from the open flush is expected when the line is quiet, so only other errors end
    // the open.
    if (r != WMTK_OK && r != WMTK_LIBUSB_ERROR_TIMEOUT) {
        release_link(handle);
        return r;
    }
    r = wmtk_v2_send_newlines(handle);
    if (r == WMTK_OK) r = wmtk_v2_sync_protocol(handle);
    if (r == WMTK_OK) {
        r = wmtk_usb_get_protocol_version(handle->devh, &handle->usb_protocol_version);
        if (r != WMTK_OK) {
            // This failure is logged as a warning, but `r` stays non-OK. The steps below are
            // skipped and the open fails.
            wmtk_log_warning("Unable to get usb protocol version from V2 monitor, %d %s", r, wmtk_status_text(r));
        }
    }
    if (r == WMTK_OK) {
        // Only stored here; comparing it with the device's sum is left to
        // wmtk_v2_check_structure_sum.
        handle->host_structure_sum = wmtk_calculate_common_header_structure_sum();
        r = wmtk_v2_get_cmd(handle, wmtk_device_data_t_to_str(DEVICE_DATA_STRUCTURE_SUM), &handle->structure_sum,
                            nullptr, nullptr, 0, true);
    }
    if (r == WMTK_OK) {
        r = wmtk_v2_get_cmd(handle, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), nullptr,
                            &handle->firmware_version, nullptr, 0, true);
    }
    // One cleanup point for all the chained steps, so any failure after the connect gives the
    // interface back.
    if (r != WMTK_OK) {
        release_link(handle);
        return r;
    }
    wmtk_log_debug("It took %" PRIu64 "ms to connect to V2 monitor\n", now_ms() - start_ms);
    return WMTK_OK;
}

// A handle that is not open closes as a no-op. A streaming handle is flushed and told to stop
// first.
int wmtk_v2_monitor_close(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    if (handle->devh == nullptr) return WMTK_OK;
    if (handle->is_streaming_flag) {
        wmtk_log_debug("Stopping streaming on V2 device prior to closing and releasing handle...\r\n");
        const int r = wmtk_v2_flush2(handle, kCloseFlushLimitMs);
        // A failed flush returns before release_link, so the handle stays open.
        if (r != WMTK_OK) return r;
        const int rs = wmtk_v2_stop_streaming(handle);
        // A failed stop is only logged; the link is released anyway.
        if (rs != WMTK_OK) {
            wmtk_log_error("Unable to stop streaming when closing V2 handle...r=%d %s\r\n", rs, wmtk_status_text(rs));
        }
    }
    release_link(handle);
    return WMTK_OK;
}

// Drops the link without any device commands, then resets the handle so it can be opened again.
int wmtk_v2_monitor_release(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    release_link(handle);
    return wmtk_v2_monitor_handle_init(handle);
}

// The query engine sends "get <name>" (or just the name) and expects two reply lines: a value line
// and a status line starting with "OK". The value goes to the first non-null destination.
int wmtk_v2_get_cmd3(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name, uint32_t* dest_uint32,
                     uint64_t* dest_uint64, int32_t* dest_int32, int64_t* dest_int64, char* dest_string,
                     int dest_string_length, bool include_get_flag, bool do_flush) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(variable_name);
    // The string copy leaves room for a NUL, so a string destination needs at least one byte.
    if (dest_string != nullptr && dest_string_length < 1) {
        wmtk_log_error("Destination length %d is too small for '%s'\r\n", dest_string_length, variable_name);
        return WMTK_INVALID_PARAM;
    }
    const uint64_t start_ms = now_ms();
    int r = WMTK_OK;
    if (do_flush) {
        r = wmtk_v2_flush(handle);
        if (r != WMTK_OK) return r;
    }

    char command[kLineLength];
    const int n = std::snprintf(command, sizeof command, include_get_flag ? "get %s\r\n" : "%s\r\n", variable_name);
    // A negative result or a full buffer means the command was cut; sending a truncated command is
    // refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) {
        wmtk_log_error("Command for '%s' does not fit into %u bytes\r\n", variable_name, kLineLength);
        return WMTK_INVALID_PARAM;
    }
    wmtk_log_debug("Sending command to V2 monitor: '%s'\r\n", command);
    // Only the formatted characters are sent; the NUL is not.
    r = send_text(handle, command, static_cast<size_t>(n));
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to run command, '%s', %d %s\r\n", command, r, wmtk_status_text(r));
        return r;
    }

    char value_line[kLineLength] = {};
    // A destination larger than the local line buffer receives the reply line directly, with its
    // full length available. Otherwise the line is read locally and copied, truncated to fit.
    const bool direct = dest_string != nullptr && dest_string_length > static_cast<int>(kLineLength);
    char* line = direct ? dest_string : value_line;
    r = read_line(handle, line, direct ? static_cast<uint32_t>(dest_string_length) : kLineLength);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Read back '%s'\r\n", line);
    store_value(line, dest_uint32, dest_uint64, dest_int32, dest_int64, dest_string, dest_string_length, direct);

    char closing[kLineLength] = {};
    // The status line is read even when the value line was not a number, so the next command
    // starts after this reply.
    r = read_line(handle, closing, kLineLength);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("It took %" PRIu64 "ms to run 'get' command to V2 monitor\n", now_ms() - start_ms);
    if (begins_with(closing, "OK")) return WMTK_OK;
    // `r` is WMTK_OK at this point; the status text in the log is the line itself.
    wmtk_log_error("Failed to run get command, '%s', '%s', %d %s\n", variable_name, closing, r, wmtk_status_text(r));
    return WMTK_DEVICE_RESPONSE_ERROR;
}

// Query for unsigned or string values, with one flushed retry.
int wmtk_v2_get_cmd(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name, uint32_t* dest_uint32,
                    uint64_t* dest_uint64, char* dest_string, int dest_string_length, bool include_get_flag) {
    return with_one_retry([&](bool do_flush) {
        return wmtk_v2_get_cmd3(handle, variable_name, dest_uint32, dest_uint64, nullptr, nullptr, dest_string,
                                dest_string_length, include_get_flag, do_flush);
    });
}

// Query for signed values, with one flushed retry.
int wmtk_v2_get_cmd_int(wmtk_v2_sensor_device_handle_t* handle, const char* variable_name, int32_t* dest_int32,
                        int64_t* dest_int64, bool include_get_flag) {
    return with_one_retry([&](bool do_flush) {
        return wmtk_v2_get_cmd3(handle, variable_name, nullptr, nullptr, dest_int32, dest_int64, nullptr, 0,
                                include_get_flag, do_flush);
    });
}

// The action engine sends a prepared command, which must carry its own line ending. It optionally
// expects one status line starting with "OK".
int wmtk_v2_cmd_no_response_data2(wmtk_v2_sensor_device_handle_t* handle, const char* str, bool look_for_ok_response,
                                  bool do_flush) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(str);
    int r = WMTK_OK;
    if (do_flush) {
        r = wmtk_v2_flush(handle);
        if (r != WMTK_OK) return r;
    }
    wmtk_log_debug("Sending command to V2 monitor: '%s'\r\n", str);
    r = send_text(handle, str);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to send command, '%s', %d %s\r\n", str, r, wmtk_status_text(r));
        return r;
    }
    // Without the OK check, any reply the device sends stays in the input until the next flush.
    if (!look_for_ok_response) return WMTK_OK;
    char line[kLineLength] = {};
    r = read_line(handle, line, kLineLength);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Read back '%s'\r\n", line);
    if (begins_with(line, "OK")) return WMTK_OK;
    wmtk_log_error("Failed to run set command, '%s', '%s', %d %s\n", str, line, r, wmtk_status_text(r));
    return WMTK_DEVICE_RESPONSE_ERROR;
}

// Action with one flushed retry.
int wmtk_v2_cmd_no_response_data(wmtk_v2_sensor_device_handle_t* handle, const char* str, bool look_for_ok_response) {
    return with_one_retry(
        [&](bool do_flush) { return wmtk_v2_cmd_no_response_data2(handle, str, look_for_ok_response, do_flush); });
}

// Discards pending input from the bulk IN endpoint. A nonzero limit is passed through unchanged;
// zero means flushing until the line goes quiet, up to the cap.
int wmtk_v2_flush2(wmtk_v2_sensor_device_handle_t* handle, uint32_t hard_limit_ms) {
    WMTK_CHECK_NULL(handle);
    wmtk_log_debug("Clearing \r\n");
    if (hard_limit_ms != 0) {
        return wmtk_flush_usb_in(handle->devh, &handle->ep_in_buffer, kEpIn, kFlushReadTimeoutMs, hard_limit_ms);
    }
    // No limit of the caller's: stop at the cap, and tell whether input was still arriving then.
    const uint64_t start_ms = now_ms();
    int r = wmtk_flush_usb_in(handle->devh, &handle->ep_in_buffer, kEpIn, kFlushReadTimeoutMs, kFlushCapMs);
    // Returns directly on error, or when the flush finished within the cap. For example, a flush
    // that ended after 4200 ms returns its own status.
    if (r != WMTK_OK || now_ms() - start_ms <= kFlushCapMs) return r;
    // Past the cap with nothing buffered, one more read decides. A timeout means the input has
    // stopped, while a byte that arrives means it has not. Bytes still buffered count as input
    // still arriving.
    if (wmtk::usb::held_bytes(&handle->ep_in_buffer) == 0) {
        uint8_t discarded = 0;
        r = wmtk_usb_readByte6(handle->devh, &discarded, kEpIn, &handle->ep_in_buffer, kFlushReadTimeoutMs,
                               kFlushReadTimeoutMs);
        if (r == WMTK_READ_TIMEOUT_ERROR) return WMTK_OK;
        if (r != WMTK_OK) return r;
    }
    wmtk_log_error("Input from the V2 device kept arriving for %u ms, unable to clear it\r\n", kFlushCapMs);
    return WMTK_COMMUNICATIONS_ERROR;
}

// Flush with no caller limit, bounded by the cap.
int wmtk_v2_flush(wmtk_v2_sensor_device_handle_t* handle) { return wmtk_v2_flush2(handle, 0); }

int wmtk_v2_send_newlines(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    wmtk_log_debug("Sending newlines to V2 device...\n");
    // A lone carriage return, sent as an empty command line.
    const char* command = "\r";
    const int r = send_text(handle, command);
    if (r != WMTK_OK) wmtk_log_error("Failed to run command, '%s', %d %s\r\n", command, r, wmtk_status_text(r));
    return r;
}

// Sends "echo" with a fresh number until the device echoes that number back. This proves the next
// line read belongs to the next command.
int wmtk_v2_sync_protocol(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    wmtk_log_debug("Synchronizing stream protocol...\n");
    const uint64_t start_ms = now_ms();
    for (int attempt = 0; attempt < kEchoTries; ++attempt) {
        // Two flushes: bytes still on their way when the first found the line quiet (the tail of
        // a reply or of a stopped stream) are caught by the second. Neither result decides the
        // try: stale input that survives cannot carry this try's echo number, and a device that
        // has gone fails the send below, which ends the synchronisation with its status.
        (void)wmtk_v2_flush(handle);
        (void)wmtk_v2_flush(handle);
        // The low 32 bits of the millisecond clock. Tries spaced by the flushes and reads get
        // different numbers, so an old echo does not match a new try.
        const uint32_t number = static_cast<uint32_t>(now_ms());
        char command[64];
        const int n = std::snprintf(command, sizeof command, "echo\r%u\r", number);
        wmtk_log_debug("Sending echo command '%s'\r\n", command);
        wmtk_log_debug("Sending echo command 'echo %u'\r\n", number);
        const int r = send_command(handle, command, static_cast<size_t>(n));
        if (r != WMTK_OK) return r;
        char echo_line[kLineLength] = {};
        char closing[kLineLength] = {};
        // A read failure only spends this try. The closing line must arrive but its text is not
        // checked.
        if (read_line(handle, echo_line, kLineLength) != WMTK_OK) continue;
        if (read_line(handle, closing, kLineLength) != WMTK_OK) continue;
        // The echoed number must equal this try's number; a stale echo from an earlier try falls
        // through to the next round.
        if (static_cast<uint32_t>(std::strtoul(echo_line, nullptr, 10)) == number) {
            wmtk_log_debug("Successfully executed echo-synchronization, it took %u ms\r\n",
                           static_cast<uint32_t>(now_ms() - start_ms));
            return WMTK_OK;
        }
    }
    wmtk_log_error("Failed to execute echo-synchronization\r\n");
    return WMTK_ECHO_SYNC_ERROR;
}

// Compares the sum read at open with the host's current sum. Any difference is reported as
// incompatible firmware.
int wmtk_v2_check_structure_sum(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    const uint32_t host_sum = wmtk_calculate_common_header_structure_sum();
    if (handle->structure_sum == host_sum) return WMTK_OK;
    wmtk_log_error(
        "Firmware and host library structure checksums mismatching, %u != %u, cannot guarantee correct protocol "
        "behavior.\n",
        handle->structure_sum, host_sum);
    return WMTK_FIRMWARE_INCOMPATABLE;
}

// Note the argument order: `u64_value` comes before `index_ctrl` here, but after it in the USB
// call.
int wmtk_v2_control_out_transfer(wmtk_v2_sensor_device_handle_t* handle, uint8_t request, uint16_t value,
                                 uint64_t u64_value, uint16_t index_ctrl) {
    WMTK_CHECK_NULL(handle);
    return wmtk_usb_control_transfer_o_u64_5(handle->devh, request, value, index_ctrl, u64_value);
}

// Value and index are fixed at 0. `dest` is written only by a full 8-byte reply.
int wmtk_v2_control_in_transfer(wmtk_v2_sensor_device_handle_t* handle, uint8_t request, uint64_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    return wmtk_usb_control_transfer_i_u64_5(handle->devh, request, 0, 0, dest);
}

}  // extern "C"
