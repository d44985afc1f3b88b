// The node cache and the head window of a correlation queue, and the reads and writes of the
// queue file's nodes.
//
// The cache is direct-mapped by node index. Reads fetch up to WMTK_DISK_LL_READ_AHEAD consecutive
// nodes in one positioned read; every write goes to the file and to the cache at once, except the
// head window: the nodes a dequeue changes stay in memory until their slot is needed or the queue
// is synced, closed or released. So the file holds the queue's list only after a write-back.
// Log lines name the file these functions came from.
#define WMTK_LOG_FILE "wmtk_record_ll_disk.cpp"
#include "context/wmtk_record_ll_disk_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/wmtk_internal.h"

namespace wmtk::queue_file {

namespace {

// ---- Cache slots ------------------------------------------------------------------------------

uint64_t slot_bit(uint32_t slot) { return uint64_t{1} << slot; }

// True when the slot holds a node the file does not hold yet.
bool slot_dirty(const wmtk_disk_ll_t* ll, uint32_t slot) {
    return ll->cache_tag[slot] != 0 && (ll->cache_dirty & slot_bit(slot)) != 0;
}

const wmtk_record_ll_disk_data_t* cache_find(const wmtk_disk_ll_t* ll, uint32_t idx) {
    const uint32_t slot = idx & kCacheMask;
    return ll->cache_tag[slot] == idx + 1 ? &ll->cache[slot] : nullptr;
}

// Keeps `node`, the file's content at `idx`. The slot holds no other node still to be written.
void cache_store(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* node) {
    const uint32_t slot = idx & kCacheMask;
    ll->cache[slot] = *node;
    ll->cache_tag[slot] = idx + 1;
    ll->cache_dirty &= ~slot_bit(slot);
}

// Forgets the file's content at `idx` after a failed write. A node still to be written stays: it
// is what the file is to hold, whatever the failed write left there.
void cache_drop(wmtk_disk_ll_t* ll, uint32_t idx) {
    const uint32_t slot = idx & kCacheMask;
    if (ll->cache_tag[slot] == idx + 1 && !slot_dirty(ll, slot)) ll->cache_tag[slot] = 0;
}

// True when the slot of `idx` holds another node that is the head or the tail: read-ahead
// leaves those in place.
bool slot_keeps_an_end(const wmtk_disk_ll_t* ll, uint32_t idx) {
    const uint32_t tag = ll->cache_tag[idx & kCacheMask];
    if (tag == 0 || tag == idx + 1) return false;
    const auto held = static_cast<int32_t>(tag - 1);
    return held == ll->head_smallest_idx || held == ll->tail_largest_idx;
}

// ---- Node reads and writes on the file --------------------------------------------------------

bool is_positioning_error(int error) { return error == ESPIPE || error == EINVAL || error == EOVERFLOW; }

// Reads up to `count` consecutive nodes from `idx` into `dest`; `got` is the number of whole
// nodes read (0 at or past the end of the file). Queue files are read with positioned reads on
// the stream's descriptor (one system call, and the stream's buffer is never used, so it can
// never hold data older than the file); a stream without a descriptor is read through stdio.
int read_nodes(wmtk_disk_ll_t* ll, uint32_t idx, wmtk_record_ll_disk_data_t* dest, uint32_t count, uint32_t* got) {
    const off_t offset = node_offset(idx);
    const int fd = fileno(ll->file_handle);
    if (fd < 0) {
        const int s = fseeko(ll->file_handle, offset, SEEK_SET);
        if (s != 0) {
            wmtk_log_error("fseek() on disk_ll returned %d\n", s);
            return WMTK_FILE_ERROR;
        }
        *got = static_cast<uint32_t>(std::fread(dest, kNodeBytes, count, ll->file_handle));
        return WMTK_OK;
    }
    const size_t want = static_cast<size_t>(count) * kNodeBytes;
    size_t have = 0;
    auto* bytes = reinterpret_cast<char*>(dest);
    while (have < want) {
        const ssize_t n = pread(fd, bytes + have, want - have, offset + static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && have < kNodeBytes && is_positioning_error(errno)) {
            wmtk_log_error("fseek() on disk_ll returned %d\n", -1);
            return WMTK_FILE_ERROR;
        }
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    *got = static_cast<uint32_t>(have / kNodeBytes);
    return WMTK_OK;
}

// Positioned write of `size` bytes; the number of bytes written (fewer on failure, with errno).
size_t pwrite_all(int fd, const void* src, size_t size, off_t offset) {
    size_t done = 0;
    const auto* bytes = static_cast<const char*>(src);
    while (done < size) {
        const ssize_t n = pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Writes `count` consecutive nodes from `idx`: one positioned write on the stream's descriptor, or
// stdio for a stream without one. `written` is the number of whole nodes the file took; the file
// holds them all when this returns 0.
int write_nodes(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* src, uint32_t count,
                uint32_t* written) {
    *written = 0;
    const off_t offset = node_offset(idx);
    const int fd = fileno(ll->file_handle);
    size_t written_items = 0;
    int error_indicator = 0;
    ++ll->file_writes;
    if (fd < 0) {
        const int s = fseeko(ll->file_handle, offset, SEEK_SET);
        if (s != 0) {
            wmtk_log_error("fseek() on disk_ll returned %d\n", s);
            return WMTK_FILE_ERROR;
        }
        written_items = std::fwrite(src, kNodeBytes, count, ll->file_handle);
        error_indicator = std::ferror(ll->file_handle);
    } else {
        errno = 0;
        const size_t done = pwrite_all(fd, src, count * kNodeBytes, offset);
        if (done == 0 && is_positioning_error(errno)) {
            wmtk_log_error("fseek() on disk_ll returned %d\n", -1);
            return WMTK_FILE_ERROR;
        }
        written_items = done / kNodeBytes;
        // The write itself raised the error; the stream's own indicator is never touched.
        error_indicator = written_items == count ? 0 : 1;
    }
    *written = static_cast<uint32_t>(written_items);
    if (written_items != count) {
        wmtk_log_error("fwrite() on disk_ll returned %d items written while writing to offset %" PRId64
                       ", ferror=%d, handle = %p\n",
                       static_cast<int>(written_items), static_cast<int64_t>(offset), error_indicator,
                       static_cast<void*>(ll->file_handle));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

}  // namespace

void cache_clear(wmtk_disk_ll_t* ll) {
    std::memset(ll->cache_tag, 0, sizeof(ll->cache_tag));
    ll->cache_dirty = 0;
}

void cache_hold(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* node) {
    const uint32_t slot = idx & kCacheMask;
    ll->cache[slot] = *node;
    ll->cache[slot].idx = static_cast<int32_t>(idx);
    ll->cache_tag[slot] = idx + 1;
    ll->cache_dirty |= slot_bit(slot);
}

int write_node(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* src) {
    uint32_t written = 0;
    return write_nodes(ll, idx, src, 1, &written);
}

// ---- The head window --------------------------------------------------------------------------

int write_back(wmtk_disk_ll_t* ll) {
    if (ll->cache_dirty == 0) return WMTK_OK;
    if (ll->file_handle == nullptr) {
        wmtk_log_error("Null file handle for disk correlation fifo...\n");
        return WMTK_INVALID_PARAM;
    }
    uint32_t held[WMTK_DISK_LL_CACHE_ENTRIES];
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < WMTK_DISK_LL_CACHE_ENTRIES; ++slot)
        if (slot_dirty(ll, slot)) held[count++] = ll->cache_tag[slot] - 1;
    ll->cache_dirty = 0;  // bits of empty slots go; held nodes are marked again below
    for (uint32_t k = 0; k < count; ++k) ll->cache_dirty |= slot_bit(held[k] & kCacheMask);
    std::sort(held, held + count);
    wmtk_record_ll_disk_data_t run[WMTK_DISK_LL_CACHE_ENTRIES];
    for (uint32_t first = 0; first < count;) {
        uint32_t length = 1;
        while (first + length < count && held[first + length] == held[first] + length) ++length;
        for (uint32_t k = 0; k < length; ++k) run[k] = ll->cache[(held[first] + k) & kCacheMask];
        uint32_t written = 0;
        const int r = write_nodes(ll, held[first], run, length, &written);
        for (uint32_t k = 0; k < written; ++k) ll->cache_dirty &= ~slot_bit((held[first] + k) & kCacheMask);
        if (r != WMTK_OK) return r;
        first += length;
    }
    return WMTK_OK;
}

int make_room(wmtk_disk_ll_t* ll, uint32_t idx) {
    const uint32_t slot = idx & kCacheMask;
    if (!slot_dirty(ll, slot) || ll->cache_tag[slot] == idx + 1) return WMTK_OK;
    return write_back(ll);
}

bool write_new_tail_and_old(wmtk_disk_ll_t* ll, uint32_t f_idx, wmtk_record_ll_disk_data_t* node, uint32_t c_idx,
                            wmtk_record_ll_disk_data_t* c, bool* c_touched) {
    *c_touched = false;
    if (f_idx != c_idx + 1 && c_idx != f_idx + 1) return false;
    const int fd = fileno(ll->file_handle);
    if (fd < 0) return false;
    if (make_room(ll, f_idx) != WMTK_OK || make_room(ll, c_idx) != WMTK_OK) return false;
    const uint32_t low = std::min(f_idx, c_idx);
    wmtk_record_ll_disk_data_t pair[2];
    node->idx = static_cast<int32_t>(f_idx);
    c->idx = static_cast<int32_t>(c_idx);
    pair[f_idx - low] = *node;
    pair[c_idx - low] = *c;
    ++ll->file_writes;
    const size_t done = pwrite_all(fd, pair, sizeof(pair), node_offset(low));
    if (done != sizeof(pair)) {
        *c_touched = done > (c_idx - low) * kNodeBytes;
        cache_drop(ll, f_idx);
        cache_drop(ll, c_idx);
        return false;
    }
    cache_store(ll, low, &pair[0]);
    cache_store(ll, low + 1, &pair[1]);
    return true;
}

}  // namespace wmtk::queue_file

using namespace wmtk::queue_file;

// ---- Nodes through the cache ------------------------------------------------------------------

extern "C" {

int wmtk_disk_ll_sync(wmtk_disk_ll_t* ll) {
    WMTK_CHECK_NULL(ll);
    return write_back(ll);
}

int wmtk_disk_ll_read_sample(wmtk_disk_ll_t* ll, uint32_t idx, wmtk_record_ll_disk_data_t* dest) {
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(dest);
    if (ll->file_handle == nullptr) {
        wmtk_log_error("Null file handle for disk correlation fifo...\n");
        return WMTK_INVALID_PARAM;
    }
    if (const wmtk_record_ll_disk_data_t* hit = cache_find(ll, idx)) {
        *dest = *hit;
        return WMTK_OK;
    }
    // Queues are mostly walked in node order, so the nodes after this one are fetched with it.
    wmtk_record_ll_disk_data_t nodes[WMTK_DISK_LL_READ_AHEAD];
    const uint32_t count = idx < WMTK_DISK_LL_MAX_ELEMENTS
                               ? std::min<uint32_t>(WMTK_DISK_LL_READ_AHEAD, WMTK_DISK_LL_MAX_ELEMENTS - idx)
                               : 1;
    uint32_t got = 0;
    const int r = read_nodes(ll, idx, nodes, count, &got);
    if (r != 0) return r;
    if (got == 0) {
        wmtk_log_error("fread() on disk_ll returned %d items read while reading idx %d at file offset %" PRId64 "\n", 0,
                       static_cast<int>(idx), static_cast<int64_t>(node_offset(idx)));
        return WMTK_FILE_ERROR;
    }
    *dest = nodes[0];
    // A slot that holds a node still to be written is freed by writing the head window back (the
    // window has moved on). A read never fails on that: should the write-back be refused, the
    // nodes go uncached, and the write that needs the slot reports the failure.
    bool can_write_back = true;
    for (uint32_t k = 0; k < got; ++k) {
        const uint32_t at = idx + k;
        const uint32_t slot = at & kCacheMask;
        // A node held already is as new as the file's copy, or newer when still to be written
        // (also when written back during this loop: the nodes were read before).
        if (ll->cache_tag[slot] == at + 1 || (k > 0 && slot_keeps_an_end(ll, at))) continue;
        if (slot_dirty(ll, slot)) {
            if (!can_write_back) continue;
            can_write_back = write_back(ll) == WMTK_OK;
            if (!can_write_back) continue;
        }
        cache_store(ll, at, &nodes[k]);
    }
    return WMTK_OK;
}

int wmtk_disk_ll_write_sample(wmtk_disk_ll_t* ll, uint32_t idx, wmtk_record_ll_disk_data_t* src) {
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(src);
    if (ll->file_handle == nullptr) {
        wmtk_log_error("Null file handle for disk correlation fifo...\n");
        return WMTK_INVALID_PARAM;
    }
    src->idx = static_cast<int32_t>(idx);
    if (make_room(ll, idx) != WMTK_OK) return WMTK_FILE_ERROR;
    if (write_node(ll, idx, src) != 0) {
        // What the file holds at idx is unknown now.
        cache_drop(ll, idx);
        return WMTK_FILE_ERROR;
    }
    cache_store(ll, idx, src);
    return WMTK_OK;
}

}  // extern "C"
