// Bulk transfers and the receive buffers of the bulk-in endpoints.
//
// Every bulk-in endpoint the kit reads has a receive buffer: a 16 KiB landing area for one transfer
// and a ring of the bytes received and not yet consumed. The byte read refills the ring one transfer
// at a time; the asynchronous read fills the sample rings of all access points in one round.
//
// Bytes the device delivered are never dropped: a transfer that ends by time-out, cancellation or
// error still hands its received bytes to the ring, because the stream decoders above cannot
// recover from a gap in the byte stream.
#include <cinttypes>
#include <cstring>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_ring_buffer.h"
#include "foundation/wmtk_internal.h"

namespace {

// The byte read saturates its time budget to this; a request for 20000 ms is handled as 10000 ms.
constexpr uint32_t kMaxReadTimeoutMs = 10000;
// Per-transfer time-out of the byte read when the caller forces none, so one refill attempt can
// block this long even under a much smaller budget.
constexpr unsigned int kDefaultBulkInTimeoutMs = 5000;
// A forced per-transfer time-out below this is raised to it; 20 becomes 100.
constexpr uint32_t kMinForcedTimeoutMs = 100;
// Pause between two passes of the byte read's wait loop while the ring stays empty.
constexpr uint64_t kReadPollSleepMs = 10;
// Pause taken both before and after clearing a stalled endpoint, in the read and in the send.
constexpr uint64_t kStallWaitMs = 100;
// The send keeps going while fewer than this many of its transfers ended by time-out; stalls are
// counted apart.
constexpr uint32_t kSendMaxTimeouts = 601;
// The send retries a stalled endpoint; a device that stalls this often in one send is given up on.
constexpr uint32_t kSendMaxStalls = 600;
// The flush forces this short per-transfer time-out, so each of its reads gives up quickly once
// the device is quiet.
constexpr uint32_t kFlushForcedTimeoutMs = 100;
// Pause between two non-blocking event passes of the asynchronous read.
constexpr uint64_t kAsyncPumpSleepMs = 5;
// How long a round keeps handling events for cancelled transfers to report back.
constexpr uint64_t kAsyncReapLimitMs = 2000;
// Each event pass while reaping waits at most 100000 µs, a tenth of a second.
constexpr int kAsyncReapEventTimeoutUs = 100000;

using wmtk::usb::ptr_value;
using wmtk::usb::status_from_libusb;

// The asynchronous read's transfer table; one round at a time, empty between rounds.
libusb_transfer* transfer_list[WMTK_USB_MAX_ASYNC_TRANSFERS];
// Set to 1 by the completion handler through the transfer's user_data; slot i belongs to
// transfer_list[i] and is zeroed before each round's fill.
uint8_t transfers_completed[WMTK_USB_MAX_ASYNC_TRANSFERS];

// Indexed by the libusb_transfer_status value, so the order must stay COMPLETED, ERROR, TIMED_OUT,
// CANCELLED, STALL, NO_DEVICE, OVERFLOW.
constexpr const char* kTransferStatusTexts[] = {
    "LIBUSB_TRANSFER_COMPLETED", "LIBUSB_TRANSFER_ERROR",     "LIBUSB_TRANSFER_TIMED_OUT", "LIBUSB_TRANSFER_CANCELLED",
    "LIBUSB_TRANSFER_STALL",     "LIBUSB_TRANSFER_NO_DEVICE", "LIBUSB_TRANSFER_OVERFLOW",
};

// Reads the ring directly without the null checks of wmtk_usb_get_data_available_in_host_buffer.
uint32_t ring_size(const wmtk_bulk_in_buffer_t* buffer) {
    uint32_t stored = 0;
    // A ring refused as damaged holds nothing that can be read.
    if (wmtk_ring_buffer_get_size(&buffer->ring_buffer, &stored) != WMTK_OK) return 0;
    return stored;
}

// The received byte count of a transfer, within the bounds of the landing area.
uint32_t received_length(int actual_length) {
    // Zero or a negative count gives nothing to enqueue; a count above the landing area is cut to
    // WMTK_USB_BULK_TRANSFER_SIZE so the enqueue never reads past temp_buffer.
    if (actual_length <= 0) return 0;
    return actual_length > WMTK_USB_BULK_TRANSFER_SIZE ? WMTK_USB_BULK_TRANSFER_SIZE
                                                       : static_cast<uint32_t>(actual_length);
}

// Cancels the submitted transfers that have not reported back, then handles events until they do
// (bounded). Returns false when some transfer never reported back.
bool cancel_and_reap(int submitted) {
    // Only transfers that have not reported back are cancelled; one whose cancel fails still
    // counts, so the wait below also covers a transfer that completed while being cancelled.
    bool any_cancelled = false;
    for (int i = 0; i < submitted; ++i) {
        if (transfers_completed[i] != 0) continue;
        wmtk_log_debug("Canceling USB transfer %d\n", i);
        const int r = libusb_cancel_transfer(transfer_list[i]);
        if (r < 0) {
            const int status = status_from_libusb(r);
            wmtk_log_error("Failed to cancel libusb transfer %d, r=%d %s\n", i, status, wmtk_status_text(status));
        }
        any_cancelled = true;
    }
    // Everything already reported back: no event handling is needed.
    if (!any_cancelled) return true;

    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    for (;;) {
        bool all_back = true;
        for (int i = 0; i < submitted; ++i) all_back = all_back && transfers_completed[i] != 0;
        if (all_back) return true;
        // After 2000 ms of waiting the reap gives up and returns false.
        if (wmtk_get_time_ms_64(nullptr) - start_ms > kAsyncReapLimitMs) return false;
        timeval tv{0, kAsyncReapEventTimeoutUs};
        // The completion handler runs inside this call and sets the flags the loop above checks.
        libusb_handle_events_timeout_completed(g_libusb_context, &tv, nullptr);
    }
}

// Releases the round's transfers and clears the table. A transfer that never reported back is left
// allocated: libusb may still write to it.
void release_transfers(int allocated, int submitted) {
    for (int i = 0; i < allocated; ++i) {
        // Only submitted transfers can still be in flight; allocated but unsubmitted ones and
        // reported-back ones are freed.
        if (i < submitted && transfers_completed[i] == 0) {
            wmtk_log_error("USB transfer %d did not report back after cancellation; leaving it allocated\n", i);
            // Should it report back later, its callback must not mark a slot of a later round.
            transfer_list[i]->user_data = nullptr;
        } else {
            libusb_free_transfer(transfer_list[i]);
        }
        // Clearing both tables keeps them empty between rounds, as the next round expects.
        transfer_list[i] = nullptr;
        transfers_completed[i] = 0;
    }
}

// Appends what each reported-back transfer received to its endpoint's ring; the first refusal of a
// ring is the result (the other rings still get their bytes).
[[nodiscard]] int deliver_received_bytes(int submitted, wmtk_bulk_in_buffer_t** buffers) {
    int result = WMTK_OK;
    for (int i = 0; i < submitted; ++i) {
        // A transfer that never reported back is skipped, since its actual_length and landing area
        // may still change.
        if (transfers_completed[i] == 0) continue;
        const libusb_transfer* t = transfer_list[i];
        const uint32_t length = received_length(t->actual_length);
        // A time-out, cancellation or error is logged, and any bytes it brought still go to the
        // ring below.
        if (t->status != LIBUSB_TRANSFER_COMPLETED) {
            wmtk_log_debug("Transfer from handle index %u ended with %s after %u bytes.\n", static_cast<unsigned>(i),
                           wmtk_libusb_transfer_status_str(t->status), length);
            if (length == 0) continue;
        }
        wmtk_log_debug("Transfer length from handle index %u was %u bytes.\n", static_cast<unsigned>(i), length);
        // A completed transfer with zero bytes adds nothing.
        if (length == 0) continue;
        // buffers[i] is the ring of the endpoint transfer i read into, because both arrays are
        // indexed by the endpoint's position in the round.
        const int r = wmtk_ring_buffer_enqueue(&buffers[i]->ring_buffer, buffers[i]->temp_buffer, length);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to enqueue data into usb ring buffer, r=%d %s\n", r, wmtk_status_text(r));
            wmtk_log_error("Dropped %u bytes received from handle index %u\n", length, static_cast<unsigned>(i));
            // Only the first refusal is kept; later refusals are logged but do not replace it.
            if (result == WMTK_OK) result = r;
        }
    }
    return result;
}

}  // namespace

// The libusb code is passed back unmapped, negative on failure; the callers in this file ignore it
// and rely on the retry that follows.
int wmtk::usb::clear_stall(libusb_device_handle* devh, uint8_t endpoint) {
    const int r2 = libusb_clear_halt(devh, endpoint);
    if (r2 < 0) {
        wmtk_log_error("Unable to clear stall, r2=%d %s\n", r2, libusb_error_name(r2));
    } else {
        wmtk_log_debug("Successfully cleared stall\n");
    }
    return r2;
}

extern "C" {

// Only the ring is set up; the landing area is left as it is and is cleared before each transfer
// of the byte read.
int wmtk_usb_init_bulk_buffer(wmtk_bulk_in_buffer_t* ep_in_buffer) {
    WMTK_CHECK_NULL(ep_in_buffer);
    return wmtk_ring_buffer_init(&ep_in_buffer->ring_buffer);
}

// Refills the ring with one bulk transfer only when it is empty, then takes one byte from it. The
// time budget is checked only between attempts, so one attempt can wait its full per-transfer
// time-out; a time-out or stall just retries within the budget.
int wmtk_usb_readByte6(libusb_device_handle* devh, uint8_t* data, uint8_t choosenEndpoint,
                       wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t timeout_ms, uint32_t force_timeout_ms) {
    WMTK_CHECK_NULL(data);
    WMTK_CHECK_NULL(devh);
    WMTK_CHECK_NULL(choosenBuffer);
    if (timeout_ms > kMaxReadTimeoutMs) {
        wmtk_log_error("timeout_ms specified is greater then 10000, saturating to 10000\n");
        timeout_ms = kMaxReadTimeoutMs;
    }
    // The budget is kept in microseconds while the clock counts milliseconds; 250 ms gives 250000
    // µs.
    const uint64_t budget_us = static_cast<uint64_t>(timeout_ms) * 1000u;
    uint64_t elapsed_us = 0;
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    unsigned int transfer_timeout_ms = kDefaultBulkInTimeoutMs;
    // Zero keeps the 5000 ms default; any other value is at least 100 ms.
    if (force_timeout_ms != 0) {
        transfer_timeout_ms = force_timeout_ms < kMinForcedTimeoutMs ? kMinForcedTimeoutMs : force_timeout_ms;
    }

    // With timeout_ms 0 the loop never runs: a byte already held is returned, otherwise
    // WMTK_READ_TIMEOUT_ERROR, with no USB traffic.
    while (elapsed_us < budget_us) {
        if (ring_size(choosenBuffer) == 0) {
            // The landing area is zeroed before each transfer.
            std::memset(choosenBuffer->temp_buffer, 0, sizeof choosenBuffer->temp_buffer);
            int transferred = 0;
            const int r = libusb_bulk_transfer(devh, choosenEndpoint,
                                               reinterpret_cast<unsigned char*>(choosenBuffer->temp_buffer),
                                               WMTK_USB_BULK_TRANSFER_SIZE, &transferred, transfer_timeout_ms);
            // Whatever arrived is kept, also with a time-out or an error.
            const uint32_t length = received_length(transferred);
            if (length > 0) {
                const int rr =
                    wmtk_ring_buffer_enqueue(&choosenBuffer->ring_buffer, choosenBuffer->temp_buffer, length);
                if (rr != WMTK_OK) {
                    wmtk_log_error("Failed to enqueue data into ring buffer, r=%d %s\n", rr, wmtk_status_text(rr));
                    return rr;
                }
            }
            // A time-out is only logged; the loop tries again while the budget lasts.
            if (r == LIBUSB_ERROR_TIMEOUT) {
                wmtk_log_error(" timeout on bulk in, EP=0x%X, r=%d '%s', actual_length=%d, timeout_value=%u\n",
                               choosenEndpoint, r, libusb_error_name(r), transferred, transfer_timeout_ms);
            } else if (r == LIBUSB_ERROR_PIPE) {
                wmtk_msleep(kStallWaitMs);
                wmtk_log_error("an error on bulk in, libusb code %d '%s', EP=0x%X, clearing stall\n", r,
                               libusb_error_name(r), choosenEndpoint);
                // After the halt is cleared the next pass retries the transfer within the same
                // budget.
                wmtk::usb::clear_stall(devh, choosenEndpoint);
                wmtk_msleep(kStallWaitMs);
            } else if (r < 0) {
                wmtk_log_error("a general error on bulk in, libusb code %d '%s', EP=0x%X\n", r, libusb_error_name(r),
                               choosenEndpoint);
                return status_from_libusb(r);
            }
        }
        // Bytes are held: stop waiting, even if this pass made no transfer.
        if (ring_size(choosenBuffer) > 0) break;
        // The added millisecond makes every pass count; with timeout_ms 1 the budget is 1000 µs
        // and the first pass already reaches it.
        elapsed_us = (wmtk_get_time_ms_64(nullptr) - start_ms + 1) * 1000u;
        wmtk_msleep(kReadPollSleepMs);
    }

    // The budget ran out with nothing received.
    if (ring_size(choosenBuffer) == 0) return WMTK_READ_TIMEOUT_ERROR;
    const int r = wmtk_ring_buffer_dequeue(&choosenBuffer->ring_buffer, reinterpret_cast<char*>(data), 1);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to dequeue data from ring buffer, r=%d %s\n", r, wmtk_status_text(r));
    }
    return r;
}

int wmtk_usb_readByte5(libusb_device_handle* devh, uint8_t* data, uint8_t choosenEndpoint,
                       wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t timeout_ms) {
    // A forced time-out of 0 keeps the 5000 ms per-transfer default.
    return wmtk_usb_readByte6(devh, data, choosenEndpoint, choosenBuffer, timeout_ms, 0);
}

// Takes only what the ring already holds and starts no transfer; the endpoint goes unused. With 3
// bytes held and 5 asked for, 3 are copied, the rest of data_buff is left untouched and the result
// is WMTK_NO_MORE_DATA; asking for 0 gives WMTK_OK.
int wmtk_usb_readBytes(uint8_t* data_buff, uint32_t num_bytes, uint8_t /*choosenEndpoint*/,
                       wmtk_bulk_in_buffer_t* choosenBuffer) {
    WMTK_CHECK_NULL(data_buff);
    WMTK_CHECK_NULL(choosenBuffer);
    const uint32_t stored = ring_size(choosenBuffer);
    const uint32_t taken = stored < num_bytes ? stored : num_bytes;
    if (taken > 0) {
        const int r = wmtk_ring_buffer_dequeue(&choosenBuffer->ring_buffer, reinterpret_cast<char*>(data_buff), taken);
        if (r != WMTK_OK) return r;
    }
    return taken < num_bytes ? WMTK_NO_MORE_DATA : WMTK_OK;
}

// The count is of bytes received and not yet consumed, not of bytes waiting on the device.
int wmtk_usb_get_data_available_in_host_buffer(wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t* dest) {
    WMTK_CHECK_NULL(choosenBuffer);
    WMTK_CHECK_NULL(dest);
    return wmtk_ring_buffer_get_size(&choosenBuffer->ring_buffer, dest);
}

// Reads byte_length bytes with the byte read and packs them least significant first; the bytes
// 0x34 then 0x12 with length 2 give 0x1234, and length 0 stores 0. On a failed read dest is left
// unchanged and the bytes already read are consumed.
int wmtk_usb_readUintXXPacked(libusb_device_handle* devh, uint64_t* dest, int8_t byte_length, uint8_t choosenEndpoint,
                              wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(dest);
    if (byte_length > 8) {
        wmtk_log_error("byte_length > 8\n");
        return WMTK_INVALID_PARAM;
    }
    if (byte_length < 0) {
        wmtk_log_error("byte_length < 0\n");
        return WMTK_INVALID_PARAM;
    }
    uint64_t value = 0;
    for (int i = 0; i < byte_length; ++i) {
        uint8_t byte = 0;
        const int r = wmtk_usb_readByte5(devh, &byte, choosenEndpoint, choosenBuffer, timeout_ms);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to read byte 0 for wmtk_usb_readUintXXPacked, status=%d '%s'...\n", r,
                           wmtk_status_text(r));
            return r;
        }
        // Byte i lands at bits 8i to 8i+7; byte_length at most 8 keeps every shift below 64.
        value |= static_cast<uint64_t>(byte) << (8 * i);
    }
    *dest = value;
    return WMTK_OK;
}

// Repeats bulk-out transfers until all length bytes are accepted; each attempt sends only the
// rest, so a partial transfer is never sent twice. Length 0 returns WMTK_OK without a transfer.
int wmtk_usb_send_data(libusb_device_handle* devh, const uint8_t* data, int32_t length, uint8_t endpointNumber,
                       uint32_t timeout_ms) {
    WMTK_CHECK_NULL(data);
    WMTK_CHECK_NULL(devh);
    if (length < 0) {
        wmtk_log_error("Invalid length %d for bulk out\n", length);
        return WMTK_INVALID_PARAM;
    }
    uint32_t timeout_count = 0;
    uint32_t stall_count = 0;
    int32_t remaining = length;
    const uint8_t* next = data;
    // Only time-outs limit the loop; a stall returns on its own count and any other error returns
    // at once.
    while (timeout_count < kSendMaxTimeouts) {
        if (remaining == 0) return WMTK_OK;
        int transferred = 0;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        const int r =
            libusb_bulk_transfer(devh, endpointNumber, const_cast<uint8_t*>(next), remaining, &transferred, timeout_ms);
        // A timed-out transfer may still have sent part of the data; that part is counted below.
        if (r == LIBUSB_ERROR_TIMEOUT) {
            wmtk_log_error(" timeout on bulk out, pendingLength=%d, timeout_value = %u\n", remaining, timeout_ms);
            ++timeout_count;
        } else if (r == LIBUSB_ERROR_PIPE) {
            wmtk_log_error(
                "Stall while TXing string to usb device, clearing stall, timeout_vaue = %u, actual_length = %d\n",
                timeout_ms, transferred);
            wmtk_msleep(kStallWaitMs);
            wmtk::usb::clear_stall(devh, endpointNumber);
            wmtk_msleep(kStallWaitMs);
            // The 600th stall in one send returns WMTK_LIBUSB_ERROR_PIPE.
            if (++stall_count >= kSendMaxStalls) {
                wmtk_log_error(" Reached maximum stall count while attempting to bulk out transfer. stall_count=%u\n",
                               stall_count);
                return WMTK_LIBUSB_ERROR_PIPE;
            }
        } else if (r < 0) {
            const int status = status_from_libusb(r);
            wmtk_log_error(" an error on bulk out, %d %s, endpoint=0x%X\n", status, wmtk_status_text(status),
                           endpointNumber);
            return status;
        }
        // Bytes accepted in a time-out or a stall also advance the data; the count is capped at
        // what was still pending.
        if (transferred > 0) {
            const int32_t accepted = transferred > remaining ? remaining : transferred;
            next += accepted;
            remaining -= accepted;
        }
    }
    // The last permitted attempt may have sent the rest after all.
    if (remaining == 0) return WMTK_OK;
    wmtk_log_error(" Reached maximum timeout count while attempting to bulk out transfer. timeout_count=%u\n",
                   timeout_count);
    return WMTK_LIBUSB_ERROR_TIMEOUT;
}

// Discards bytes one at a time through the byte read, first the bytes already held and then what
// new transfers bring, until a read comes back empty within timeout_ms. A hard_limit_ms of 0 sets
// no overall limit, so the flush lasts as long as the device keeps sending.
int wmtk_flush_usb_in(libusb_device_handle* devh, wmtk_bulk_in_buffer_t* choosenBuffer, uint8_t choosenEndpoint,
                      uint32_t timeout_ms, uint32_t hard_limit_ms) {
    WMTK_CHECK_NULL(devh);
    WMTK_CHECK_NULL(choosenBuffer);
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    for (;;) {
        uint8_t discarded = 0;
        const int r =
            wmtk_usb_readByte6(devh, &discarded, choosenEndpoint, choosenBuffer, timeout_ms, kFlushForcedTimeoutMs);
        // A read that found nothing means the endpoint is drained, which is success.
        if (r == WMTK_READ_TIMEOUT_ERROR) return WMTK_OK;
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to flush USB input buffer. EP=%u, r=%d %s\n", choosenEndpoint, r,
                           wmtk_status_text(r));
            return r;
        }
        // The hard limit is checked after each discarded byte, so a flush can run past it by one
        // read.
        if (hard_limit_ms != 0 && wmtk_get_time_ms_64(nullptr) - start_ms > hard_limit_ms) return WMTK_OK;
    }
}

// Collects bytes until a newline or until the buffer is full, always keeping the text
// zero-terminated; the newline is consumed but not stored. A full buffer returns WMTK_OK with the
// line cut, and its rest stays in the ring.
int wmtk_readline_usb(libusb_device_handle* devh, wmtk_bulk_in_buffer_t* choosenBuffer, uint8_t choosenEndpoint,
                      int maxRetrys, char* outputStringBuffer, uint32_t outputBufferLength, uint32_t timeout_ms) {
    WMTK_CHECK_NULL(devh);
    WMTK_CHECK_NULL(choosenBuffer);
    WMTK_CHECK_NULL(outputStringBuffer);
    if (outputBufferLength < 1) {
        wmtk_log_error("outputBufferLength must be at least 1\n");
        return WMTK_INVALID_PARAM;
    }
    // timeout_ms bounds the whole retry loop of one character, while each single read gets
    // maxRetrys times timeout_ms; 3 and 1000 give 3000 ms per read, which the byte read would
    // saturate at 10000.
    const uint64_t deadline_ms = wmtk_get_time_ms_64(nullptr) + timeout_ms;
    // With maxRetrys 0 or less each read only takes bytes already held, and the loop below keeps
    // retrying until the deadline.
    const uint64_t per_read = maxRetrys > 0 ? static_cast<uint64_t>(maxRetrys) * timeout_ms : 0;
    const uint32_t read_timeout_ms = per_read > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(per_read);

    outputStringBuffer[0] = '\0';
    // At most outputBufferLength - 1 characters are read; a length of 1 returns the empty text
    // without reading.
    for (uint32_t pos = 0; pos < outputBufferLength - 1; ++pos) {
        uint8_t byte = 0;
        for (;;) {
            const int r = wmtk_usb_readByte5(devh, &byte, choosenEndpoint, choosenBuffer, read_timeout_ms);
            if (r == WMTK_OK) break;
            // A vanished device cannot answer a retry.
            if (r == WMTK_LIBUSB_ERROR_NO_DEVICE || wmtk_get_time_ms_64(nullptr) > deadline_ms) {
                wmtk_log_error("Unable to read next char from libusb handle...\n");
                return r;
            }
        }
        // The newline ends the line and is not stored.
        if (byte == '\n') break;
        // A carriage return is consumed; its slot keeps the terminating zero, so the text ends there.
        if (byte == '\r') continue;
        outputStringBuffer[pos] = static_cast<char>(byte);
        outputStringBuffer[pos + 1] = '\0';
    }
    return WMTK_OK;
}

int wmtk_usb_print_current_buffer_contents(wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t num_bytes) {
    WMTK_CHECK_NULL(choosenBuffer);
    return wmtk_ring_buffer_print(&choosenBuffer->ring_buffer, num_bytes);
}

// user_data points at the transfer's slot in transfers_completed; release_transfers sets it to
// null for a transfer left allocated, so a late report changes nothing.
void LIBUSB_CALL wmtk_usb_completion_handler(struct libusb_transfer* transfer) {
    if (transfer == nullptr || transfer->user_data == nullptr) return;
    *static_cast<uint8_t*>(transfer->user_data) = 1;
}

const char* wmtk_libusb_transfer_status_str(int status) {
    constexpr int count = static_cast<int>(sizeof kTransferStatusTexts / sizeof kTransferStatusTexts[0]);
    // A value outside the table gives the unknown-status text instead of an index out of range.
    if (status < 0 || status >= count) return "LIBUSB_TRANSFER_UNKNOWN_STATUS";
    return kTransferStatusTexts[status];
}

// Reads from up to 12 endpoints in one round: one bulk transfer per endpoint into its buffer's
// landing area, all submitted, events pumped up to 300 ms, the rest cancelled and reaped, and
// every received byte appended to the matching ring. With zero handles nothing is allocated and
// the round returns WMTK_OK.
int wmtk_usb_async_read(libusb_device_handle** devhh, uint8_t num_device_handles, const uint8_t* choosen_endpoints,
                        wmtk_bulk_in_buffer_t** choosen_buffers) {
    WMTK_CHECK_NULL(devhh);
    WMTK_CHECK_NULL(choosen_endpoints);
    WMTK_CHECK_NULL(choosen_buffers);
    // num_device_handles is a uint8_t, so count can reach 255 and must be checked against the
    // table size.
    const int count = num_device_handles;
    if (count > WMTK_USB_MAX_ASYNC_TRANSFERS) {
        wmtk_log_error("num_device_handles %d is more than %d\n", count, WMTK_USB_MAX_ASYNC_TRANSFERS);
        return WMTK_INVALID_PARAM;
    }
    for (int i = 0; i < count; ++i) {
        WMTK_CHECK_NULL(devhh[i]);
        WMTK_CHECK_NULL(choosen_buffers[i]);
        uint32_t held = 0;
        const int r = wmtk_ring_buffer_get_size(&choosen_buffers[i]->ring_buffer, &held);
        if (r != WMTK_OK) return r;
        // A ring that could not take a whole transfer is refused before any transfer starts, so no
        // received byte can be dropped.
        if (held > WMTK_USB_ASYNC_MAX_HELD_BYTES) {
            wmtk_log_error("Ring of handle index %d holds %u bytes, more than the %u that leave room for a transfer\n",
                           i, held, WMTK_USB_ASYNC_MAX_HELD_BYTES);
            return WMTK_INSUFFICIENT_RESOURCES;
        }
    }

    // 1. The table and one transfer per endpoint.
    for (int i = 0; i < WMTK_USB_MAX_ASYNC_TRANSFERS; ++i) transfer_list[i] = nullptr;
    for (int i = 0; i < count; ++i) {
        transfer_list[i] = libusb_alloc_transfer(0);
        if (transfer_list[i] == nullptr) {
            wmtk_log_error("Failed to allocate libusb transfer structure %d\n", i);
            // Frees the i transfers already allocated; none was submitted.
            release_transfers(i, 0);
            return WMTK_MEMORY_ALLOCATION_ERROR;
        }
    }

    // 2. Fill.
    std::memset(transfers_completed, 0, sizeof transfers_completed);
    for (int i = 0; i < count; ++i) {
        // Each transfer lands in its own buffer's temp_buffer and reports into its own slot of
        // transfers_completed.
        libusb_fill_bulk_transfer(transfer_list[i], devhh[i], choosen_endpoints[i],
                                  reinterpret_cast<unsigned char*>(choosen_buffers[i]->temp_buffer),
                                  WMTK_USB_BULK_TRANSFER_SIZE, wmtk_usb_completion_handler, &transfers_completed[i],
                                  WMTK_USB_ASYNC_TRANSFER_TIMEOUT_MS);
    }

    // 3. Submit in order.
    int status = WMTK_OK;
    int submitted = 0;
    // On a failed submit the later transfers stay unsubmitted; the ones already submitted are
    // still reaped and delivered, and the submit error becomes the result.
    for (; submitted < count; ++submitted) {
        const int r = libusb_submit_transfer(transfer_list[submitted]);
        if (r < 0) {
            status = status_from_libusb(r);
            wmtk_log_error("Failed to submit usb transfer to host, r=%d %s\n", status, wmtk_status_text(status));
            wmtk_log_error("Could not submit all usb transfers\n");
            break;
        }
    }

    // 4. Pump events until every transfer reported back or the round's time is up.
    if (status == WMTK_OK) {
        const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
        for (;;) {
            timeval zero{0, 0};
            // A zero time-out makes this a non-blocking pass; the loop sleeps between passes
            // instead.
            libusb_handle_events_timeout_completed(g_libusb_context, &zero, nullptr);
            bool all_done = true;
            for (int i = 0; i < count; ++i) all_done = all_done && transfers_completed[i] != 0;
            if (all_done) break;
            // The transfers time out after 150 ms each, so the 300 ms bound mainly covers events
            // that arrive late.
            if (wmtk_get_time_ms_64(nullptr) - start_ms > WMTK_USB_ASYNC_PUMP_LIMIT_MS) break;
            wmtk_msleep(kAsyncPumpSleepMs);
        }
    }

    // 5. Cancel what is still pending and reap it, then hand every received byte to the rings.
    cancel_and_reap(submitted);
    const int delivered = deliver_received_bytes(submitted, choosen_buffers);
    // A submit error takes precedence over a ring's refusal.
    if (status == WMTK_OK) status = delivered;

    // 6. Release.
    release_transfers(count, submitted);
    return status;
}

}  // extern "C"
