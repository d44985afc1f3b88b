// Vendor control transfers on the default endpoint and the mapping of libusb errors to status codes.
//
// The devices take a request number, a 16-bit value and index, and at most 8 little-endian data
// bytes in either direction. Requests are spaced at least 1 ms apart; a stalled request is cleared
// and retried up to three attempts in all.
#include <cinttypes>
#include <cstring>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_internal.h"

namespace {

// Vendor request to the device, with data flowing from the device to the host; used for every
// transfer made with input_transfer true.
constexpr uint8_t kRequestTypeIn = 0xC0;   // vendor, device, device-to-host
constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, device, host-to-device
// Timeout of each single libusb call. With three attempts that all stall, a request can take about
// 3 s of timeouts plus 600 ms of stall waits.
constexpr unsigned int kControlTimeoutMs = 1000;
// Attempt count for stalls only. Any other libusb error ends the request after its first attempt.
constexpr int kControlAttempts = 3;
// Wait on each side of clearing a stall, so a stalled attempt costs 200 ms before the next one
// starts.
constexpr uint64_t kStallWaitMs = 100;

using wmtk::usb::get_le32;
using wmtk::usb::get_le64;
using wmtk::usb::put_le32;
using wmtk::usb::put_le64;

using ControlBuffer = uint8_t[WMTK_USB_CONTROL_MAX_LENGTH];

// One input transfer of the full control length into `buff` (zeroed first). A failure is logged
// as the transfer `what` when one is named; the byte-array read logs nothing of its own.
[[nodiscard]] int read_control(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                               ControlBuffer& buff, uint32_t* received, const char* what) {
    // Zeroing first means any byte beyond a short reply reads as 0 rather than stale stack data.
    std::memset(buff, 0, sizeof buff);
    *received = 0;
    // Always asks for the full control length. Callers then check `received` to decide which
    // values the reply actually covered.
    const int r = wmtk_usb_control_transfer_io(devh, request, value, index_ctrl, buff, sizeof buff, received, true);
    // A null `what` leaves logging to the callee, which already logged its own failure line.
    if (r != WMTK_OK && what != nullptr) {
        wmtk_log_error("Error during usb control transfer of %s: request=%u, value=%u, index=%u, r=%d '%s'\n", what,
                       request, value, index_ctrl, r, wmtk_status_text(r));
    }
    return r;
}

}  // namespace

extern "C" {

// Turns a libusb return value into this library's status space. Success maps to WMTK_OK, and
// unknown codes map to the catch-all status.
int wmtk_libusb_error_code(int err_code) {
    if (err_code == LIBUSB_SUCCESS) return WMTK_OK;
    // libusb numbers its errors -1 (LIBUSB_ERROR_IO) down to -12 (LIBUSB_ERROR_NOT_SUPPORTED).
    // Subtracting the negative code keeps their order: -1 gives WMTK_LIB_USB_ERROR + 1, and -12
    // gives WMTK_LIB_USB_ERROR + 12.
    if (err_code <= LIBUSB_ERROR_IO && err_code >= LIBUSB_ERROR_NOT_SUPPORTED) return WMTK_LIB_USB_ERROR - err_code;
    // LIBUSB_ERROR_OTHER lies outside that contiguous range, so it needs its own status.
    if (err_code == LIBUSB_ERROR_OTHER) return WMTK_LIBUSB_ERROR_OTHER;
    wmtk_log_error("Unable to map libusb error code %d\n", err_code);
    return WMTK_LIBUSB_ERROR_UNKOWN;
}

// Core of every control request in the file. It clamps the length, spaces requests, retries stalls
// and reports the byte count actually moved.
int wmtk_usb_control_transfer_io(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                                 uint8_t* dest_buff, uint16_t buff_length, uint32_t* transfer_size,
                                 bool input_transfer) {
    WMTK_CHECK_NULL(devh);
    // A zero length is the only case where the buffer may be null; the plain command request
    // relies on this.
    if (buff_length > 0) WMTK_CHECK_NULL(dest_buff);
    // Lengths above the maximum are cut, not rejected. With the 8-byte maximum, a buff_length of
    // 16 transfers only 8 bytes.
    const uint16_t length = buff_length > WMTK_USB_CONTROL_MAX_LENGTH ? WMTK_USB_CONTROL_MAX_LENGTH : buff_length;
    const uint8_t request_type = input_transfer ? kRequestTypeIn : kRequestTypeOut;

    // The pause comes before the request, so back-to-back requests from any caller are at least 1
    // ms apart.
    wmtk_msleep(1);
    for (int attempt = 0; attempt < kControlAttempts; ++attempt) {
        const int r = libusb_control_transfer(devh, request_type, request, value, index_ctrl, dest_buff, length,
                                              kControlTimeoutMs);
        // libusb returns the byte count on success. It can be smaller than `length` for an input
        // request, so callers must check it.
        if (r >= 0) {
            if (transfer_size != nullptr) *transfer_size = static_cast<uint32_t>(r);
            return WMTK_OK;
        }
        // A stall on the default endpoint is the only error worth retrying. The endpoint is reset
        // and the same request is sent again.
        if (r == LIBUSB_ERROR_PIPE) {
            wmtk_msleep(kStallWaitMs);
            wmtk_log_error(
                "an error on control transfer, libusb code %d '%s', EP=0x%X, request=%u, value=%u, idx_ctrl=%u, "
                "attempting to clear stall\n",
                r, libusb_error_name(r), 0u, request, value, index_ctrl);
            // Endpoint 0 is the default control endpoint, matching the EP=0x0 printed above.
            wmtk::usb::clear_stall(devh, 0);
            wmtk_msleep(kStallWaitMs);
            continue;
        }
        // Non-stall errors return immediately with their mapped status; the `transfer_size` output
        // is not touched.
        const int status = wmtk::usb::status_from_libusb(r);
        wmtk_log_error("Error during usb control transfer: request=%u, value=%u, index=%u, input=%u, r=%d '%s'\n",
                       request, value, index_ctrl, input_transfer ? 1u : 0u, status, wmtk_status_text(status));
        return status;
    }
    // Reached only when all three attempts stalled; the stall is cleared after the last one too.
    return WMTK_LIBUSB_ERROR_PIPE;
}

// A command with no data stage: a zero-length host-to-device request.
int wmtk_usb_control_transfer(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl) {
    WMTK_CHECK_NULL(devh);
    // Passes length 0 with null buffer and size, which the null check of the buffer allows.
    return wmtk_usb_control_transfer_io(devh, request, value, index_ctrl, nullptr, 0, nullptr, false);
}

// Reads up to two little-endian 32-bit words. Each destination is written only if the reply was
// long enough: 4 bytes fill `dest`, 8 also fill `dest2`. A shorter reply still returns WMTK_OK and
// leaves the destinations unchanged.
int wmtk_usb_control_transfer_i_u32_u32_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                          uint16_t index_ctrl, uint32_t* dest, uint32_t* dest2) {
    WMTK_CHECK_NULL(dest);
    WMTK_CHECK_NULL(devh);
    ControlBuffer buff;
    uint32_t received = 0;
    const int r = read_control(devh, request, value, index_ctrl, buff, &received, "input32");
    if (r != WMTK_OK) return r;
    if (received >= 4) *dest = get_le32(buff);
    // `dest2` is optional; a null pointer simply skips the second word.
    if (dest2 != nullptr && received >= 8) *dest2 = get_le32(buff + 4);
    return WMTK_OK;
}

// Same request with value and index both 0.
int wmtk_usb_control_transfer_i_u32_u32(libusb_device_handle* devh, uint8_t request, uint32_t* dest, uint32_t* dest2) {
    return wmtk_usb_control_transfer_i_u32_u32_5(devh, request, 0, 0, dest, dest2);
}

// Sends two little-endian 32-bit words as one full-length data stage: value1 in bytes 0..3, value2
// in bytes 4..7.
int wmtk_usb_control_transfer_o_u32_u32_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                          uint16_t index_ctrl, uint32_t value1, uint32_t value2) {
    WMTK_CHECK_NULL(devh);
    uint8_t buff[WMTK_USB_CONTROL_MAX_LENGTH];
    put_le32(buff, value1);
    put_le32(buff + 4, value2);
    // The whole buffer is sent, so the device always receives exactly the control maximum.
    const int r = wmtk_usb_control_transfer_io(devh, request, value, index_ctrl, buff, sizeof buff, nullptr, false);
    if (r != WMTK_OK) {
        wmtk_log_error(
            "Error during usb control transfer of output 32: request=%u, value=%u, index=%u, payload1=%u, "
            "payload2=%u, r=%d '%s'\n",
            request, value, index_ctrl, value1, value2, r, wmtk_status_text(r));
    }
    return r;
}

// Same request with value and index both 0.
int wmtk_usb_control_transfer_o_u32_u32(libusb_device_handle* devh, uint8_t request, uint32_t value1, uint32_t value2) {
    return wmtk_usb_control_transfer_o_u32_u32_5(devh, request, 0, 0, value1, value2);
}

// Reads one little-endian 64-bit value.
int wmtk_usb_control_transfer_i_u64_5(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                                      uint64_t* dest) {
    WMTK_CHECK_NULL(dest);
    WMTK_CHECK_NULL(devh);
    ControlBuffer buff;
    uint32_t received = 0;
    const int r = read_control(devh, request, value, index_ctrl, buff, &received, "input 64");
    if (r != WMTK_OK) return r;
    // Unlike the 32-bit read, only a reply of the exact full length is accepted. A 4-byte reply,
    // for example, leaves `*dest` unchanged while still returning WMTK_OK.
    if (received == sizeof buff) *dest = get_le64(buff);
    return WMTK_OK;
}

// Same request with value and index both 0.
int wmtk_usb_control_transfer_i_u64(libusb_device_handle* devh, uint8_t request, uint64_t* dest) {
    return wmtk_usb_control_transfer_i_u64_5(devh, request, 0, 0, dest);
}

// Sends a 64-bit value little-endian as the full-length data stage.
int wmtk_usb_control_transfer_o_u64_5(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                                      uint64_t u64_value) {
    WMTK_CHECK_NULL(devh);
    uint8_t buff[WMTK_USB_CONTROL_MAX_LENGTH];
    put_le64(buff, u64_value);
    const int r = wmtk_usb_control_transfer_io(devh, request, value, index_ctrl, buff, sizeof buff, nullptr, false);
    if (r != WMTK_OK) {
        wmtk_log_error(
            "Error during usb control transfer of output 64: request=%u, value=%u, index=%u, payload=%" PRIu64
            ", r=%d '%s'\n",
            request, value, index_ctrl, u64_value, r, wmtk_status_text(r));
    }
    return r;
}

// Same request with value and index both 0.
int wmtk_usb_control_transfer_o_u64(libusb_device_handle* devh, uint8_t request, uint64_t value) {
    return wmtk_usb_control_transfer_o_u64_5(devh, request, 0, 0, value);
}

// Reads the raw control bytes into `dest`, which must have room for WMTK_USB_CONTROL_MAX_LENGTH
// bytes.
int wmtk_usb_control_transfer_i_u8arr(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                                      uint8_t* dest) {
    WMTK_CHECK_NULL(dest);
    WMTK_CHECK_NULL(devh);
    // Marks the result empty up front, so after a short reply or a failure the first byte reads 0.
    dest[0] = 0;
    ControlBuffer buff;
    uint32_t received = 0;
    const int r = read_control(devh, request, value, index_ctrl, buff, &received, nullptr);
    if (r != WMTK_OK) return r;
    // Copies only a complete reply. A partial one leaves `dest` as marked above.
    if (received == sizeof buff) std::memcpy(dest, buff, sizeof buff);
    return WMTK_OK;
}

// Sends exactly WMTK_USB_CONTROL_MAX_LENGTH raw bytes.
int wmtk_usb_control_transfer_o_u8arr(libusb_device_handle* devh, uint8_t request, uint16_t value, uint16_t index_ctrl,
                                      const uint8_t* src) {
    WMTK_CHECK_NULL(src);
    WMTK_CHECK_NULL(devh);
    uint8_t buff[WMTK_USB_CONTROL_MAX_LENGTH];
    // `src` must hold the full control length, since that many bytes are always read from it.
    std::memcpy(buff, src, sizeof buff);
    return wmtk_usb_control_transfer_io(devh, request, value, index_ctrl, buff, sizeof buff, nullptr, false);
}

}  // extern "C"
