// First-generation access point byte and text channel: commands out on endpoint 5, text answers
// in on 0x82, the binary sample stream in on 0x8B, each input through its host receive buffer.
#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "foundation/wmtk_internal.h"

namespace {

// The time allowed for wmtk_send_accesspoint_cmd to send its command string.
constexpr uint32_t kCommandSendTimeoutMs = 1000;
// wmtk_ap_clear_input_stream stops at the first byte read that does not succeed within this time.
// Draining an input that is already quiet therefore costs about 100 ms.
constexpr uint32_t kDrainReadTimeoutMs = 100;
// The flush loop runs ten rounds and sends its empty line only in the first five. Each round
// drains for at least 100 ms and then pauses 10 ms, so the loop lasts at least about 1.1 s.
constexpr uint32_t kFlushSendTimeoutMs = 300;
constexpr int kFlushRounds = 10;
constexpr int kFlushSendRounds = 5;
constexpr uint64_t kFlushPauseMs = 10;
// An exchange slower than this logs its answer.
constexpr uint64_t kSlowCommandMs = 400;
// Above this sub-version the command buffer is emptied by a vendor request.
constexpr uint64_t kFlushByRequestAbove = 2;

uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

// The common checks of the byte operations: nulls, an open device, a first-generation tag.
[[nodiscard]] int check_link(wmtk_access_point_handle* h) {
    WMTK_CHECK_NULL(h->ap_v1_handle.devh);
    return wmtk_ap_require_v1(h, __FILE_NAME__, __LINE__);
}

}  // namespace

extern "C" {

// Only the no-device status is mapped to the access-point code; every other status of the USB send
// comes back unchanged.
int wmtk_ap_send_data(wmtk_ap_handle_t ap, const uint8_t* data, int32_t length, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(data);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    const int c = check_link(h);
    if (c != WMTK_OK) return c;
    const int r = wmtk_usb_send_data(h->ap_v1_handle.devh, data, length, WMTK_AP_EP_OUT, timeout_ms);
    return r == WMTK_LIBUSB_ERROR_NO_DEVICE ? WMTK_AP_LIBUSB_ERROR_NO_DEVICE : r;
}

int wmtk_ap_readByte4(wmtk_ap_handle_t ap, uint8_t* dest, bool binary_endpoint, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    const int c = check_link(h);
    if (c != WMTK_OK) return c;
    wmtk_v1_ap_handle& link = h->ap_v1_handle;
    // The endpoint and its host buffer are chosen together, so bytes buffered from one input are
    // never returned as the other's.
    const int r = binary_endpoint
                      ? wmtk_usb_readByte5(link.devh, dest, WMTK_AP_EP_IN_BINARY, &link.ep_in_binary_buffer, timeout_ms)
                      : wmtk_usb_readByte5(link.devh, dest, WMTK_AP_EP_IN_TEXT, &link.ep_in_buffer, timeout_ms);
    return r == WMTK_READ_TIMEOUT_ERROR ? WMTK_AP_READ_TIMEOUT_ERROR : r;
}

int wmtk_ap_readByte(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms) {
    return wmtk_ap_readByte4(ap, dest, false, timeout_ms);
}

int wmtk_ap_readByteB(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms) {
    const int r = wmtk_ap_readByte4(ap, dest, true, timeout_ms);
    return r == WMTK_LIBUSB_ERROR_NO_DEVICE ? WMTK_AP_LIBUSB_ERROR_NO_DEVICE : r;
}

int wmtk_ap_readUint8Packed(wmtk_ap_handle_t ap, uint8_t* dest, uint32_t timeout_ms) {
    const int r = wmtk_ap_readByteB(ap, dest, timeout_ms);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to read byte 0 for readUint8Packed, status=%d '%s'...\n", r, wmtk_status_text(r));
    }
    return r;
}

int wmtk_ap_readInt16Packed(wmtk_ap_handle_t ap, int16_t* dest, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(dest);
    uint8_t bytes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const int r = wmtk_ap_readByte4(ap, &bytes[i], true, timeout_ms);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to read byte %d for readInt16Packed, status=%d '%s'...\n", i, r,
                           wmtk_status_text(r));
            return r;
        }
    }
    *dest = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    return WMTK_OK;
}

// Hands the read to the USB helper with the binary endpoint and its buffer. Unlike
// wmtk_ap_readByte4, it runs no device or generation check of its own.
int wmtk_ap_readUintXXPacked(wmtk_ap_handle_t ap, uint64_t* dest, int8_t byte_count, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(ap);
    wmtk_v1_ap_handle& link = wmtk_get_ap_handle(ap)->ap_v1_handle;
    const int r = wmtk_usb_readUintXXPacked(link.devh, dest, byte_count, WMTK_AP_EP_IN_BINARY,
                                            &link.ep_in_binary_buffer, timeout_ms);
    return r == WMTK_READ_TIMEOUT_ERROR ? WMTK_AP_READ_TIMEOUT_ERROR : r;
}

int wmtk_ap_readUint16Packed(wmtk_ap_handle_t ap, uint16_t* dest, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(dest);
    uint64_t value = 0;
    const int r = wmtk_ap_readUintXXPacked(ap, &value, 2, timeout_ms);
    *dest = static_cast<uint16_t>(value);
    return r;
}

int wmtk_ap_readUint32Packed(wmtk_ap_handle_t ap, uint32_t* dest, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(dest);
    uint64_t value = 0;
    const int r = wmtk_ap_readUintXXPacked(ap, &value, 4, timeout_ms);
    *dest = static_cast<uint32_t>(value);
    return r;
}

int wmtk_ap_readUint64Packed(wmtk_ap_handle_t ap, uint64_t* dest, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(dest);
    uint64_t value = 0;
    const int r = wmtk_ap_readUintXXPacked(ap, &value, 8, timeout_ms);
    *dest = value;
    return r;
}

int wmtk_ap_get_data_available_in_host_buffer(wmtk_ap_handle_t ap, bool binary, uint32_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    wmtk_v1_ap_handle& link = wmtk_get_ap_handle(ap)->ap_v1_handle;
    return wmtk_usb_get_data_available_in_host_buffer(binary ? &link.ep_in_binary_buffer : &link.ep_in_buffer, dest);
}

// Any status other than success ends the loop, whether it is a timeout or a device error. The
// function still returns 0 either way.
int wmtk_ap_clear_input_stream(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    uint8_t discarded = 0;
    while (wmtk_ap_readByte(ap, &discarded, kDrainReadTimeoutMs) == WMTK_OK) {
    }
    return WMTK_OK;
}

int wtmk_ap_flush_command_buffer(wmtk_ap_handle_t ap) {
    WMTK_CHECK_NULL(ap);
    wmtk_access_point_handle* h = wmtk_get_ap_handle(ap);
    if (h->usb_protocol_subversion > kFlushByRequestAbove) {
        return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_MISC, 0, 1);
    }
    // sizeof covers both bytes, so the NUL goes out after the newline.
    static const uint8_t kEmptyLine[2] = {'\n', '\0'};
    for (int round = 0; round < kFlushRounds; ++round) {
        // The empty lines only end a command the access point may be half-way through; a send that
        // fails leaves nothing new to discard, and the reads below drain what is there.
        if (round < kFlushSendRounds) (void)wmtk_ap_send_data(ap, kEmptyLine, sizeof kEmptyLine, kFlushSendTimeoutMs);
        wmtk_ap_clear_input_stream(ap);
        wmtk_msleep(kFlushPauseMs);
    }
    return WMTK_OK;
}

// cutoff_ms is one deadline for the whole line, but each byte read also waits up to timeout_ms. A
// line can therefore take longer than timeout_ms overall, since the deadline is only checked after
// a read fails.
int wmtk_readline_ap(wmtk_ap_handle_t ap, char* buffer, uint32_t length, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(buffer);
    if (length < 1) {
        wmtk_log_error("Line buffer length must be at least 1\n");
        return WMTK_INVALID_PARAM;
    }
    const uint64_t cutoff_ms = now_ms() + timeout_ms;
    buffer[0] = '\0';
    // Stores at most length - 1 characters. For example, length 1 reads nothing and returns 0 with
    // an empty string. A line longer than the buffer returns 0 truncated, and the rest of it stays
    // in the input.
    for (uint32_t i = 0; i < length - 1; ++i) {
        uint8_t byte = 0;
        for (;;) {
            const int r = wmtk_ap_readByte(ap, &byte, timeout_ms);
            if (r == WMTK_OK) break;
            // A vanished or wrong device cannot answer a retry.
            const bool hopeless =
                r == WMTK_LIBUSB_ERROR_NO_DEVICE || r == WMTK_NULL_PARAMETER_ERROR || r == WMTK_NOT_V1_AP_HANDLE;
            // A failed read that is not hopeless is retried until the deadline passes, and the
            // last status is then returned.
            if (hopeless || now_ms() > cutoff_ms) {
                wmtk_log_error("Unable to read next char from access point...\n");
                return r;
            }
        }
        if (byte == '\n') return WMTK_OK;
        // A carriage return is not stored but takes its position: the text ends there.
        if (byte == '\r') continue;
        buffer[i] = static_cast<char>(byte);
        buffer[i + 1] = '\0';
    }
    return WMTK_OK;
}

// Sends the command without its terminator, then reads `lines` lines, each stored followed by a
// newline. With `lines` 0 only the send happens, and `buffer` may be null.
int wmtk_send_accesspoint_cmd(wmtk_ap_handle_t ap, const char* command, char* buffer, uint32_t length, uint32_t lines,
                              uint32_t timeout_ms) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(command);
    if (lines > 0) {
        WMTK_CHECK_NULL(buffer);
        // Room for at least one character of answer and its terminator.
        if (length < 2) {
            wmtk_log_error("Answer buffer of %u bytes is too small for %u lines\n", length, lines);
            return WMTK_INVALID_PARAM;
        }
    }
    const uint64_t start_ms = now_ms();
    if (buffer != nullptr && length > 0) buffer[0] = '\0';

    int r = wmtk_ap_send_data(ap, reinterpret_cast<const uint8_t*>(command), static_cast<int32_t>(std::strlen(command)),
                              kCommandSendTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("ERROR: Unable to transmit string\n");
        return r;
    }

    uint32_t collected = 0;
    for (uint32_t line = 0; line < lines; ++line) {
        // The - 1 keeps a byte free for the newline appended below.
        r = wmtk_readline_ap(ap, buffer + collected, length - collected - 1, timeout_ms);
        collected += static_cast<uint32_t>(std::strlen(buffer + collected));
        if (collected >= length) {
            wmtk_log_error("Returning insufficient resources...\n");
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        buffer[collected++] = '\n';
        buffer[collected] = '\0';
        // Runs after each line, the last one included. For example, length 4 with the one-line
        // answer "OK" gives collected 3, which is at least 3, so WMTK_INSUFFICIENT_RESOURCES is
        // returned even though the line fit.
        if (collected >= length - 1) {
            wmtk_log_error(
                "while processing AP command, currentOutputStringIndex >= (outputBufferLength-1) while processing "
                "access point command, returning WMTK_INSUFFICIENT_RESOURCES");
            wmtk_log_error("Command was: '%s'\n", command);
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        // The read status is checked only after the newline is appended, so the buffer keeps the
        // part of a line that arrived before the failure.
        if (r != WMTK_OK) {
            wmtk_log_error("status != WMKT_OK, status=%u\n", static_cast<unsigned>(r));
            return r;
        }
    }
    // The answer is logged only when the exchange took over 400 ms; the elapsed time is logged at
    // debug level every time the function succeeds.
    const uint64_t elapsed_ms = now_ms() - start_ms;
    if (elapsed_ms > kSlowCommandMs && buffer != nullptr && length > 0) {
        wmtk_log_debug("Slow AP command answer: '%s'\n", buffer);
    }
    wmtk_log_debug("It took %" PRIu64 "ms to run AP command.\n", elapsed_ms);
    return WMTK_OK;
}

}  // extern "C"
