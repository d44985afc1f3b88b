// The node cache and the head window of a correlation queue, and the reads and writes of its
// file's nodes that go through them (wmtk_record_ll_disk_cache.cpp). The queue's list operations
// (wmtk_record_ll_disk.cpp) use the few below; wmtk_disk_ll_read_sample, wmtk_disk_ll_write_sample
// and wmtk_disk_ll_sync (declared with the queue) live beside them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "context/wmtk_record_ll_disk.h"

namespace wmtk::queue_file {

inline constexpr uint32_t kCacheMask = WMTK_DISK_LL_CACHE_ENTRIES - 1;
static_assert((WMTK_DISK_LL_CACHE_ENTRIES & kCacheMask) == 0, "the node cache has a power-of-two size");
static_assert(WMTK_DISK_LL_READ_AHEAD >= 1 && WMTK_DISK_LL_READ_AHEAD <= WMTK_DISK_LL_CACHE_ENTRIES,
              "a read-ahead fits the node cache");
static_assert(WMTK_DISK_LL_CACHE_ENTRIES <= 64, "the head window marks its slots in one 64-bit word");
inline constexpr size_t kNodeBytes = sizeof(wmtk_record_ll_disk_data_t);

inline off_t node_offset(uint32_t idx) {
    return static_cast<off_t>(idx) * static_cast<off_t>(sizeof(wmtk_record_ll_disk_data_t));
}

// Empties the cache and the head window (the file is not touched).
void cache_clear(wmtk_disk_ll_t* ll);

// Holds `node` as the content of `idx` that the file is to get at the next write-back. The slot
// holds no other node still to be written.
void cache_hold(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* node);

// Writes the node at `idx` to the file, around the cache; 0 or the write's status after its log line.
int write_node(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* src);

// Writes the nodes the head window holds to the file, each run of consecutive indices in one
// write, lowest first; 0, or the first failed write's status (after its log line) with the nodes
// not written still held.
int write_back(wmtk_disk_ll_t* ll);

// Frees the slot of `idx` for it: a slot holding another node still to be written has the head
// window written back first. 0, or the write-back's failure with nothing changed.
int make_room(wmtk_disk_ll_t* ll, uint32_t idx);

// An in-order insert writes the new tail `node` at `f_idx` and then the old tail `c` (linked to
// it) at `c_idx`. When the two are neighbours in the file both go out in one positioned write;
// true when the file holds both. Otherwise, or on a failure (neither node cached any more), the
// caller writes them one by one; `c_touched` then says whether a short write may have reached the
// old tail's bytes, which the caller puts back should the new node's own write fail.
bool write_new_tail_and_old(wmtk_disk_ll_t* ll, uint32_t f_idx, wmtk_record_ll_disk_data_t* node, uint32_t c_idx,
                            wmtk_record_ll_disk_data_t* c, bool* c_touched);

}  // namespace wmtk::queue_file
