// Fixed-size byte queue behind the USB bulk-in endpoints (the type lives in wmtk_types_foundation.h).
//
// Holds at most WMTK_RING_BUFFER_SIZE - 1 bytes; enqueue and dequeue move all requested bytes or
// none, with at most two block copies and no allocation. Both refuse a ring whose head or tail lies
// outside 0 .. WMTK_RING_BUFFER_SIZE - 1 with WMTK_UNEXPECTED_STRUCTURE_VALUE and change nothing.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_usb.h>

extern "C" {
[[nodiscard]] int wmtk_ring_buffer_init(wmtk_byte_array_ring_buffer_t* buff);
// Stored bytes.
[[nodiscard]] int wmtk_ring_buffer_get_size(const wmtk_byte_array_ring_buffer_t* buff, uint32_t* dest);
// Free bytes (WMTK_RING_BUFFER_SIZE - 1 - stored).
[[nodiscard]] int wmtk_ring_buffer_get_num_available(const wmtk_byte_array_ring_buffer_t* buff, uint32_t* dest);
// Appends all `num_bytes` or returns WMTK_INSUFFICIENT_RESOURCES and changes nothing.
[[nodiscard]] int wmtk_ring_buffer_enqueue(wmtk_byte_array_ring_buffer_t* buff, const char* src_data,
                                           uint32_t num_bytes);
// Removes exactly `num_bytes` (> 0) or returns WMTK_INSUFFICIENT_RESOURCES and changes nothing.
[[nodiscard]] int wmtk_ring_buffer_dequeue(wmtk_byte_array_ring_buffer_t* buff, char* dest_array, uint32_t num_bytes);
// Logs up to `num_bytes` stored bytes from the head at DEBUG; removes nothing.
[[nodiscard]] int wmtk_ring_buffer_print(const wmtk_byte_array_ring_buffer_t* buff, uint32_t num_bytes);
// Logs the indices, stored and free bytes at DEBUG.
[[nodiscard]] int wmtk_ring_buffer_dump(const wmtk_byte_array_ring_buffer_t* buff);
}
