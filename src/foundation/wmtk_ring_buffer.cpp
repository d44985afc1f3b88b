// Byte ring buffer: masked indices, one byte always left free so that full and empty differ.
#include "foundation/wmtk_ring_buffer.h"

#include <cstring>

#include "foundation/wmtk_internal.h"

namespace {

constexpr uint32_t kSize = WMTK_RING_BUFFER_SIZE;
constexpr uint32_t kMask = kSize - 1;
// A power-of-two size lets & kMask stand for modulo: in a ring of 8, index 9 & 7 is 1.
static_assert((kSize & kMask) == 0, "the ring size must be a power of two");

// The indices are masked on every read, so a damaged structure can never index outside `data`.
uint32_t head_of(const wmtk_byte_array_ring_buffer_t* buff) { return buff->current_head & kMask; }
uint32_t tail_of(const wmtk_byte_array_ring_buffer_t* buff) { return buff->current_tail & kMask; }

// Unsigned subtraction wraps and the mask folds it back, so the count is right after the tail has
// wrapped past the end: in a ring of 8 with head 6 and tail 2, (2 - 6) & 7 is 4, the bytes at 6,
// 7, 0 and 1.
uint32_t stored_bytes(const wmtk_byte_array_ring_buffer_t* buff) { return (tail_of(buff) - head_of(buff)) & kMask; }

// A ring restored from a damaged or foreign image can hold indices no update ever produces;
// enqueue and dequeue refuse such a ring rather than read or write at the masked positions.
bool indices_in_range(const wmtk_byte_array_ring_buffer_t* buff) {
    // Checks the stored fields themselves, not the masked values the helpers return.
    return buff->current_head <= kMask && buff->current_tail <= kMask;
}

}  // namespace

extern "C" {

int wmtk_ring_buffer_init(wmtk_byte_array_ring_buffer_t* buff) {
    WMTK_CHECK_NULL(buff);
    buff->current_head = 0;
    buff->current_tail = 0;
    return WMTK_OK;
}

int wmtk_ring_buffer_get_size(const wmtk_byte_array_ring_buffer_t* buff, uint32_t* dest) {
    WMTK_CHECK_NULL(buff);
    WMTK_CHECK_NULL(dest);
    *dest = stored_bytes(buff);
    return WMTK_OK;
}

// One byte stays free so that a full ring never has head equal to tail: an empty ring of 8 reports
// 7 free.
int wmtk_ring_buffer_get_num_available(const wmtk_byte_array_ring_buffer_t* buff, uint32_t* dest) {
    WMTK_CHECK_NULL(buff);
    WMTK_CHECK_NULL(dest);
    *dest = kMask - stored_bytes(buff);
    return WMTK_OK;
}

int wmtk_ring_buffer_enqueue(wmtk_byte_array_ring_buffer_t* buff, const char* src_data, uint32_t num_bytes) {
    WMTK_CHECK_NULL(buff);
    WMTK_CHECK_NULL(src_data);
    if (!indices_in_range(buff)) {
        wmtk_log_error("Ring buffer tail is non-zero\n");
        return WMTK_UNEXPECTED_STRUCTURE_VALUE;
    }
    uint32_t available = 0;
    const int status = wmtk_ring_buffer_get_num_available(buff, &available);
    if (status != WMTK_OK) {
        wmtk_log_error("Failed to get ring buffer available\n");
        return status;
    }
    // A request of 0 bytes passes and leaves the ring as it was; only dequeue rejects 0.
    if (available < num_bytes) {
        wmtk_log_error("Insufficient space (%u) available in ring buffer, needed %u\n", available, num_bytes);
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    const uint32_t head = head_of(buff);
    const uint32_t tail = tail_of(buff);
    const uint32_t run = kSize - tail;  // contiguous room from the tail to the end of data
    // One copy is enough when the room is contiguous: either head lies beyond tail, so the free
    // bytes run from tail up to head and the check above proves them enough, or the run to the end
    // of data exceeds the request. Otherwise the write wraps: in a ring of 8 with head 3, tail 6
    // and 4 bytes, 2 go to positions 6 and 7, 2 to positions 0 and 1, and the tail becomes 2.
    if (head > tail || run > num_bytes) {
        std::memcpy(buff->data + tail, src_data, num_bytes);
        buff->current_tail = (tail + num_bytes) & kMask;
    } else {
        std::memcpy(buff->data + tail, src_data, run);
        std::memcpy(buff->data, src_data + run, num_bytes - run);
        buff->current_tail = (num_bytes - run) & kMask;
    }
    return WMTK_OK;
}

int wmtk_ring_buffer_dequeue(wmtk_byte_array_ring_buffer_t* buff, char* dest_array, uint32_t num_bytes) {
    WMTK_CHECK_NULL(buff);
    WMTK_CHECK_NULL(dest_array);
    // Unlike enqueue, a zero-byte request is an error here.
    if (num_bytes == 0) {
        wmtk_log_error("num_bytes must be > 0\n");
        return WMTK_INVALID_PARAM;
    }
    if (!indices_in_range(buff)) {
        wmtk_log_error("buff->current_head + num_bytes > WMTK_RING_BUFFER_SIZE, %d\n",
                       static_cast<int>(buff->current_head + num_bytes));
        return WMTK_UNEXPECTED_STRUCTURE_VALUE;
    }
    uint32_t size = 0;
    const int status = wmtk_ring_buffer_get_size(buff, &size);
    if (status != WMTK_OK) {
        wmtk_log_error("Unable to get ring buffer size\n");
        return status;
    }
    if (size < num_bytes) {
        wmtk_log_error("Unable to fulfill request for data from ring buffer, buffer size = %u, num_bytes = %u\n", size,
                       num_bytes);
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    const uint32_t head = head_of(buff);
    const uint32_t run = kSize - head;  // contiguous bytes from the head to the end of data
    // A read that ends exactly at the end of data takes one copy, and the head wraps to 0 through
    // the mask.
    if (run >= num_bytes) {
        std::memcpy(dest_array, buff->data + head, num_bytes);
        buff->current_head = (head + num_bytes) & kMask;
    } else {
        std::memcpy(dest_array, buff->data + head, run);
        std::memcpy(dest_array + run, buff->data, num_bytes - run);
        buff->current_head = (num_bytes - run) & kMask;
    }
    return WMTK_OK;
}

int wmtk_ring_buffer_print(const wmtk_byte_array_ring_buffer_t* buff, uint32_t num_bytes) {
    WMTK_CHECK_NULL(buff);
    const uint32_t size = stored_bytes(buff);
    // The count is clamped to the stored bytes and every position is masked, so an over-large
    // num_bytes or an out-of-range index never reads outside data.
    const uint32_t count = num_bytes < size ? num_bytes : size;
    const uint32_t head = head_of(buff);
    wmtk_log_debug("Ring Buffer Data: ");
    for (uint32_t i = 0; i < count; ++i) {
        wmtk_log_debug2("0x%X ", static_cast<unsigned>(static_cast<unsigned char>(buff->data[(head + i) & kMask])));
    }
    wmtk_log_debug2("\n");
    return WMTK_OK;
}

int wmtk_ring_buffer_dump(const wmtk_byte_array_ring_buffer_t* buff) {
    WMTK_CHECK_NULL(buff);
    const uint32_t size = stored_bytes(buff);
    // The raw index fields are logged unmasked, while the size and free bytes come from the masked
    // values.
    wmtk_log_debug("Ring Buffer: current_head = %u, current_tail=%u, size=%u, avail=%u\n", buff->current_head,
                   buff->current_tail, size, kMask - size);
    return WMTK_OK;
}

}  // extern "C"
