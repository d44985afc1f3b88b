// The first-generation docking station transport: opening a station (or, on a second-generation
// host, a second-generation sensor) into a sensor handle, closing it, emptying its receive paths,
// the echoed half-duplex serial link to the docked sensor and the station's text channel.
#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_sensor.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_generation.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_internal.h"

namespace {

using wmtk::usb::ptr_value;

// Timeout for each send to the sensor endpoint and for the text command in text_command.
constexpr uint32_t kSendTimeoutMs = 1000;
// Shorter send timeout, used only for the flush bytes that open a purge of the text channel.
constexpr uint32_t kFlushSendTimeoutMs = 300;
// Pause after the flush bytes go out, before any receive path is emptied.
constexpr uint64_t kFlushSettleMs = 50;
// Per-read wait while draining on stations whose feature bitmask is below 3; with three failures
// allowed, a quiet endpoint is left after about 75 ms.
constexpr uint32_t kDrainReadTimeoutMs = 25;
// Per-read wait for the text-channel drain that follows the vendor-request flush; three failed
// reads end it, so a quiet endpoint takes about 30 ms.
constexpr uint32_t kQuickDrainReadTimeoutMs = 10;
// Bounds a drain whose reads keep succeeding; a quiet endpoint ends it far sooner through
// kDrainMaxFailures.
constexpr int kDrainMaxReads = 1000;
constexpr int kDrainMaxFailures = 3;
// Wait for each echoed byte in wmtk_ds_sensor_send_binary; the whole stream's clock-out time has
// already been slept by then.
constexpr uint32_t kEchoReadTimeoutMs = 1000;
// The single-byte send waits long for its echo; the byte reader caps the wait.
constexpr uint32_t kSingleEchoReadTimeoutMs = 150000;
// Wait for a single byte in wmtk_ds_sensor_read_byte.
constexpr uint32_t kSensorReadTimeoutMs = 1000;
// Pause between sending a text command and reading its first reply line.
constexpr uint64_t kCommandSettleMs = 10;

// Used only to time a purge for its debug line.
uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

// Drops what the kit already holds for an endpoint: the ring and the landing area.
void clear_host_buffer(wmtk_bulk_in_buffer_t* buffer) {
    // The landing area is zeroed before the ring is reset, so neither keeps bytes from before the
    // purge.
    std::memset(buffer->temp_buffer, 0, sizeof buffer->temp_buffer);
    // Resetting the ring of a buffer that exists cannot fail.
    (void)wmtk_usb_init_bulk_buffer(buffer);
}

// Reads and discards bytes until kDrainMaxReads reads were made, or until the reads failed three
// times in a row (`consecutive`) or three times in all.
void drain(wmtk_sensor_device_handle_t* h, uint8_t endpoint, wmtk_bulk_in_buffer_t* buffer, uint32_t timeout_ms,
           bool consecutive, bool log_each) {
    // Any read status other than WMTK_OK counts as a failure, a lost device included; the drain
    // reports nothing to its caller.
    int failures = 0;
    // With consecutive set, reads ok, fail, fail, ok, fail, fail, fail stop after 7 reads; without
    // it, fail, ok, fail, ok, fail stop after 5.
    for (int i = 0; i < kDrainMaxReads && failures < kDrainMaxFailures; ++i) {
        if (log_each) wmtk_log_debug("Monitor Flush iteration...\n");
        uint8_t discarded = 0;
        if (wmtk_ds_readByte4(h->devh, &discarded, endpoint, buffer, timeout_ms) == WMTK_OK) {
            // Only a success resets the count, so consecutive mode needs three failures in a row
            // to stop.
            if (consecutive) failures = 0;
        } else {
            ++failures;
        }
    }
}

// Reads the USB serial number of the index-th openable device as a number.
[[nodiscard]] int serial_by_index(uint32_t device_index, uint32_t* serial) {
    // The index is passed on as int, so values above INT32_MAX are refused instead of wrapping
    // negative; the same guard makes the int casts in wmtk_ds_sensor_open safe.
    if (device_index > static_cast<uint32_t>(INT32_MAX)) return WMTK_INVALID_PARAM;
    return wmtk_ds_get_serial_number_by_index(static_cast<int>(device_index), serial);
}

}  // namespace

extern "C" {

// Opens the index-th device into the handle, as a first-generation station when any are counted,
// else as a second-generation sensor. On success handle_version names the generation and dock_id
// holds the USB serial number.
int wmtk_ds_sensor_open(wmtk_device_handle_t handle, uint32_t device_index) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    int r = WMTK_OK;
    // A handle that is still open gives its links back first, so no claim is left behind. The only
    // close that fails is that of a streaming second-generation link whose device does not fall
    // quiet; no later close would reach that link, so its interface and USB handle go back here.
    if (h->devh != nullptr || h->monitor_v2_handle.devh != nullptr) {
        if (wmtk_ds_sensor_close(handle) != WMTK_OK) {
            wmtk_log_warning("Closing the streaming V2 link failed; releasing it before reopening\n");
            r = wmtk_v2_monitor_release(&h->monitor_v2_handle);
            if (r != WMTK_OK) return r;
        }
    }

    // A non-OK result from the hardware check ends the open before any device is touched.
    wmtk_device_type_counts_t counts{};
    r = wmtk_check_single_version_of_hardware(&counts);
    if (r != WMTK_OK) return r;
    // The serial number is read before either path connects and becomes dock_id on both paths.
    uint32_t serial = 0;
    r = serial_by_index(device_index, &serial);
    if (r != WMTK_OK) return r;

    // A counted station takes precedence: the second-generation path is reached only when no
    // station is counted.
    if (counts.v1_dock > 0) {
        r = wmtk_usb_connect(&h->devh, static_cast<int>(device_index), WMTK_USB_VENDOR_ID, WMTK_DOCKING_STATION_PID,
                             true);
        if (r != WMTK_OK) return r;
        // The tag is set before the follow-up queries, and wmtk_ds_sensor_close resets it on their
        // failure.
        h->handle_version = WMTK_V1_HANDLE;
        h->dock_id = serial;
        // The subversion stays 0 unless the protocol version is 2 or more; with 0, purges fall
        // back to draining by reads.
        h->usb_protocol_subversion = 0;
        r = wmtk_usb_get_protocol_version(h->devh, &h->usb_protocol_version);
        // The feature bitmask read here lands in usb_protocol_subversion, which purges compare
        // against 3 to pick the vendor-request flush.
        if (r == WMTK_OK && h->usb_protocol_version >= 2) {
            r = wmtk_sensor_control_transfer_in_uint64(handle, WMTK_DOCK_VENDOR_REQUEST_SUPPORTED_FEATURE_BITMASK,
                                                       &h->usb_protocol_subversion);
        }
        // r holds either the protocol version read or the bitmask read, whichever ran last.
        if (r != WMTK_OK) {
            (void)wmtk_ds_sensor_close(handle);  // the read's failure is the open's result
            return r;
        }
        wmtk_log_debug("Opened dock ID %u, usb_protocol_version=%u, usb_subprotocol_version=%u, %016" PRIXPTR "\n",
                       h->dock_id, h->usb_protocol_version, static_cast<unsigned>(h->usb_protocol_subversion),
                       ptr_value(h->devh));
        // Both the text channel and the sensor path are emptied, so the handle starts with no
        // stale bytes from the station.
        r = wmtk_ds_sensor_purge_receive_buffer(handle, true, true, false);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to purge RX buffer on dock\n");
            (void)wmtk_ds_sensor_close(handle);  // the purge's failure is the open's result
            return r;
        }
        return WMTK_OK;
    }
    if (counts.v2_monitor > 0) {
        // On failure nothing on the handle is changed, so handle_version keeps the value close
        // gave it.
        r = wmtk_v2_monitor_open(&h->monitor_v2_handle, static_cast<int>(device_index));
        if (r != WMTK_OK) return r;
        h->handle_version = WMTK_V2_HANDLE;
        h->dock_id = serial;
        // No station protocol is read on this path, so both protocol fields are zeroed.
        h->usb_protocol_version = 0;
        h->usb_protocol_subversion = 0;
        return WMTK_OK;
    }
    // Reached when the hardware check succeeded but counted neither kind of device.
    return WMTK_DEVICE_NOT_FOUND;
}

// Gives back whichever links are open; each link pointer is nulled or closed, so a second close
// skips what is already gone.
int wmtk_ds_sensor_close(wmtk_device_handle_t handle) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    int result = WMTK_OK;
    if (h->devh != nullptr) {
        wmtk_log_debug("Releasing interfaces 0 and 2 on devh handle %016" PRIXPTR "\n", ptr_value(h->devh));
        // The release results are not checked; the USB handle is closed regardless.
        libusb_release_interface(h->devh, 0);
        libusb_release_interface(h->devh, 2);
        libusb_close(h->devh);
        h->devh = nullptr;
    }
    // The result reflects only the second-generation close; station release problems never reach
    // the caller.
    if (h->monitor_v2_handle.devh != nullptr) result = wmtk_v2_monitor_close(&h->monitor_v2_handle);
    // The tag is reset even when the second-generation close fails, so later dispatches treat the
    // handle as of no known generation.
    h->handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    return result;
}

// The open's status is not passed out; the caller sees only null for both allocation and open
// failures.
wmtk_device_handle_t wmtk_ds_sensor_allocate_and_open(uint32_t device_index) {
    wmtk_device_handle_t handle = wmtk_sensor_allocate_handle();
    if (handle == nullptr) return nullptr;
    if (wmtk_ds_sensor_open(handle, device_index) != WMTK_OK) {
        wmtk_sensor_free_handle(handle);
        return nullptr;
    }
    return handle;
}

// The handle is freed whatever the close returns; it must not be used afterwards.
int wmtk_ds_sensor_close_and_free(wmtk_device_handle_t handle) {
    const int r = wmtk_ds_sensor_close(handle);
    wmtk_sensor_free_handle(handle);
    return r;
}

// Order: flush bytes on the text channel, pause, empty the sensor path, then empty the text path.
// A failing step returns at once and skips the later ones.
int wmtk_ds_sensor_purge_receive_buffer(wmtk_device_handle_t handle, bool flush_ds_command, bool flush_vesk_comm,
                                        bool quick_mode) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    const uint64_t start_ms = now_ms();
    wmtk_log_debug("Flushing RX buffers on docking station...\n");
    int r = WMTK_OK;
    if (flush_ds_command) {
        static const uint8_t kFlushBytes[2] = {0x0A, 0x00};
        // A failed send ends the purge before either path is emptied.
        r = wmtk_dockingstation_send_data(handle, kFlushBytes, sizeof kFlushBytes, kFlushSendTimeoutMs);
        if (r != WMTK_OK) return r;
        wmtk_msleep(kFlushSettleMs);
    }
    if (flush_vesk_comm) {
        // Bytes the kit fetched already (the rest of an oversized or late reply) go as well.
        clear_host_buffer(&h->ep_ds_vesk_in_buffer);
        // Stations reporting 3 or more empty their sensor FIFO on a vendor request; older ones are
        // drained by reads, which is slower.
        if (h->usb_protocol_subversion >= 3) {
            wmtk_log_debug("Running control transfer buffer flush\n");
            r = wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_MISC, 0,
                                          WMTK_DOCK_MISC_INDEX_FLUSH_MONITOR);
            if (r != WMTK_OK) {
                wmtk_log_error("Unable to purge monitor FIFO buffer on dock, r=%d, %s\n", r, wmtk_status_text(r));
                return r;
            }
        } else {
            // Consecutive-failure mode with a log line per read attempt.
            drain(h, WMTK_DS_EP_SENSOR_IN, &h->ep_ds_vesk_in_buffer, kDrainReadTimeoutMs, true, true);
        }
    }
    if (flush_ds_command) {
        if (h->usb_protocol_subversion >= 3) {
            wmtk_log_debug("Running control transfer buffer flush, r=%d, %s\n", r, wmtk_status_text(r));
            r = wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_MISC, 0,
                                          WMTK_DOCK_MISC_INDEX_FLUSH_COMMAND);
            if (r != WMTK_OK) {
                wmtk_log_error("Unable to purge docking station FIFO buffer on dock\n");
                return r;
            }
            // Even after the station-side flush, host-side text bytes are read off with short
            // waits and failures counted in total.
            drain(h, WMTK_DS_EP_TEXT_IN, &h->ep_ds_in_buffer, kQuickDrainReadTimeoutMs, false, false);
        } else {
            drain(h, WMTK_DS_EP_TEXT_IN, &h->ep_ds_in_buffer, kDrainReadTimeoutMs, true, false);
        }
    }
    (void)quick_mode;  // the drains wait the same either way
    // Elapsed time covers the flush send, the pause and all drains.
    wmtk_log_debug("It took %" PRIu64 "ms to purge DS RX buffer\n", now_ms() - start_ms);
    return WMTK_OK;
}

// Maps the generic read timeout to a path-specific code: the sensor endpoint gives the monitor
// timeout, any other endpoint the dock timeout. A lost device always maps to the dock code; other
// statuses pass through.
int wmtk_ds_readByte4(libusb_device_handle* devh, uint8_t* data, uint8_t endpoint, wmtk_bulk_in_buffer_t* buffer,
                      uint32_t timeout_ms) {
    const int r = wmtk_usb_readByte5(devh, data, endpoint, buffer, timeout_ms);
    if (r == WMTK_READ_TIMEOUT_ERROR) {
        return endpoint == WMTK_DS_EP_SENSOR_IN ? WMTK_MONITOR_READ_TIMEOUT_ERROR : WMTK_DOCK_READ_TIMEOUT_ERROR;
    }
    if (r == WMTK_LIBUSB_ERROR_NO_DEVICE) return WMTK_DOCK_LIBUSB_ERROR_NO_DEVICE;
    return r;
}

// Sends one byte to the sensor. In half duplex the station echoes it back, and the echo must match
// before the call succeeds.
int wmtk_ds_sensor_transmit_byte(wmtk_device_handle_t handle, char byteToSend, bool halfDuplex) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    const uint8_t sent = static_cast<uint8_t>(byteToSend);
    int r = wmtk_usb_send_data(h->devh, &sent, 1, WMTK_DS_EP_SENSOR_OUT, kSendTimeoutMs);
    // Without half duplex, no echo is read and the send status is the result.
    if (r != WMTK_OK || !halfDuplex) return r;
    uint8_t echo = 0;
    r = wmtk_ds_readByte4(h->devh, &echo, WMTK_DS_EP_SENSOR_IN, &h->ep_ds_vesk_in_buffer, kSingleEchoReadTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("Read timeout against monitor: %d %s\n", r, wmtk_status_text(r));
        return r;
    }
    // For example, sending 0x41 and reading back 0x40 gives WMTK_DEVICE_TX_RX_COLLISION_ERROR.
    if (echo != sent) {
        wmtk_log_error("Tried to transmit byte 0x%X, but read back non-equal byte 0x%X\n", sent, echo);
        return WMTK_DEVICE_TX_RX_COLLISION_ERROR;
    }
    return WMTK_OK;
}

// Sends a block to the sensor and, in half duplex, checks every echoed byte in order.
int wmtk_ds_sensor_send_binary(wmtk_device_handle_t handle, const uint8_t* dataToSend, uint32_t length,
                               bool halfDuplex) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dataToSend);
    // The length is passed on as int32_t, so larger values are refused.
    if (length > static_cast<uint32_t>(INT32_MAX)) return WMTK_INVALID_PARAM;
    int r =
        wmtk_usb_send_data(h->devh, dataToSend, static_cast<int32_t>(length), WMTK_DS_EP_SENSOR_OUT, kSendTimeoutMs);
    if (r != WMTK_OK || !halfDuplex) return r;
    // The time the station needs to clock the bytes out to the sensor.
    wmtk_usleep(static_cast<uint64_t>(length) * 1000000u / WMTK_DS_SENSOR_LINK_BYTES_PER_SECOND);
    // A zero length skips the loop and returns the send status.
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t echo = 0;
        r = wmtk_ds_readByte4(h->devh, &echo, WMTK_DS_EP_SENSOR_IN, &h->ep_ds_vesk_in_buffer, kEchoReadTimeoutMs);
        if (r != WMTK_OK) {
            wmtk_log_error("Read timeout against monitor, %d, %s\n", r, wmtk_status_text(r));
            // A failed echo read ends the loop, and its status in r becomes the result.
            break;
        }
        if (echo != dataToSend[i]) {
            wmtk_log_error("Tried to transmit byte 0x%X, but read back non-equal byte 0x%X, i=%d\n", dataToSend[i],
                           echo, static_cast<int>(i));
            // A mismatch returns at once, leaving the remaining echo bytes unread.
            return WMTK_DEVICE_TX_RX_COLLISION_ERROR;
        }
    }
    return r;
}

// Reads one byte from the sensor path. Failures are logged with the dock ID and returned in their
// mapped form.
int wmtk_ds_sensor_read_byte(wmtk_device_handle_t handle, uint8_t* dest) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    const int r =
        wmtk_ds_readByte4(h->devh, dest, WMTK_DS_EP_SENSOR_IN, &h->ep_ds_vesk_in_buffer, kSensorReadTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to read byte from motion monitor on dock %u, r=%d '%s'\n", h->dock_id, r,
                       wmtk_status_text(r));
    }
    return r;
}

int wmtk_dockingstation_send_data(wmtk_device_handle_t handle, const uint8_t* data, uint32_t length,
                                  uint32_t timeout_ms) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // A handle without a station link, whether closed or second-generation, stops here.
    WMTK_CHECK_NULL(h->devh);
    WMTK_CHECK_NULL(data);
    if (length > static_cast<uint32_t>(INT32_MAX)) return WMTK_INVALID_PARAM;
    return wmtk_usb_send_data(h->devh, data, static_cast<int32_t>(length), WMTK_DS_EP_TEXT_OUT, timeout_ms);
}

// Reads one line from the station's text channel into buffer and maps the generic timeout and
// lost-device codes to their dock forms.
int wmtk_readline_dockingstation(wmtk_device_handle_t handle, char* buffer, uint32_t buffer_length,
                                 uint32_t timeout_ms) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(buffer);
    if (buffer_length == 1) {
        // Room for the terminator only: nothing can be read.
        buffer[0] = '\0';
        wmtk_log_error("Insufficient resources...\n");
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    const int r =
        wmtk_readline_usb(h->devh, &h->ep_ds_in_buffer, WMTK_DS_EP_TEXT_IN, 1, buffer, buffer_length, timeout_ms);
    if (r == WMTK_READ_TIMEOUT_ERROR) return WMTK_DOCK_READ_TIMEOUT_ERROR;
    if (r == WMTK_LIBUSB_ERROR_NO_DEVICE) return WMTK_DOCK_LIBUSB_ERROR_NO_DEVICE;
    return r;
}

// One text command on an open first-generation station and its `num_lines` reply lines.
[[nodiscard]] static int text_command(wmtk_device_handle_t handle, const char* command, char* output,
                                      uint32_t output_length, uint32_t num_lines, uint32_t timeout_ms) {
    // The output is emptied first, so a failure before any reply leaves an empty string.
    if (output_length > 0) output[0] = '\0';
    // A reply needs room for at least one character, its newline and the terminator.
    if (num_lines > 0 && output_length < 2) {
        wmtk_log_error("Insufficient resources...\n");
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    int r = wmtk_dockingstation_send_data(handle, reinterpret_cast<const uint8_t*>(command),
                                          static_cast<uint32_t>(std::strlen(command)), kSendTimeoutMs);
    if (r != WMTK_OK) {
        wmtk_log_error("ERROR: Unable to transmit string\n");
        return r;
    }
    wmtk_msleep(kCommandSettleMs);
    uint32_t used = 0;
    for (uint32_t line = 0; line < num_lines; ++line) {
        // Each read gets the remaining room minus one byte, kept for the newline added below. With
        // output_length 16 and a first line "OK", used becomes 3 and the next read gets 12 bytes.
        r = wmtk_readline_dockingstation(handle, output + used, output_length - used - 1, timeout_ms);
        // used advances by the line's length, bounded by the remaining room.
        used += static_cast<uint32_t>(strnlen(output + used, output_length - used));
        if (used >= output_length) {
            wmtk_log_error("Insufficient resources...\n");
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        // Each line ends with a newline, followed by a terminator when room remains.
        output[used++] = '\n';
        if (used < output_length) output[used] = '\0';
        // Stops once only the terminator's byte is left. With output_length 4 and a line "AB",
        // used reaches 3 and the call fails even on the last line.
        if (used >= output_length - 1) {
            wmtk_log_error(
                "while processing docking station command, current_output_string_index >= (output_buffer_length-1) "
                "while processing access point command, returning WMTK_INSUFFICIENT_RESOURCES");
            wmtk_log_error("Command was: '%s'\n", command);
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        // The read status is checked only after the line is appended, so any text read before a
        // failure stays in output.
        if (r != WMTK_OK) {
            wmtk_log_error("status != WMKT_OK, status=%u\n", static_cast<unsigned>(r));
            return r;
        }
    }
    return WMTK_OK;
}

// First-generation handles run the text command. Second-generation handles log and refuse it. A
// handle of no known generation logs its tag and gives WMTK_HANDLE_VERSION_UNKNOWN.
int wmtk_send_dockingstation_cmd(wmtk_device_handle_t handle, const char* command, char* output, uint32_t output_length,
                                 uint32_t num_lines, uint32_t timeout_ms) {
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(command);
    WMTK_CHECK_NULL(output);
    return wmtk_sensor_dispatch(
        h, [&] { return text_command(handle, command, output, output_length, num_lines, timeout_ms); },
        [](wmtk_v2_sensor_device_handle_t*) {
            wmtk_log_error("Docking station text commands are not supported on V2 monitor handles\n");
            return static_cast<int>(WMTK_UNSUPPORTED_COMMAND);
        },
        WMTK_UNKNOWN_HANDLE_LOGGED);
}

}  // extern "C"
