// Correlation queue files: a sorted doubly linked list of 416-byte nodes in a file per sensor.
#include "context/wmtk_record_ll_disk.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <set>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include <wmtk/wmtk_api_context.h>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"

namespace {

// Prefix of every queue file created from now on; a directory prefix ends with its separator.
char correlation_fifo_temp_dir[WMTK_CORRELATION_FIFO_DIR_LENGTH];

// Names of the queue files held open by live headers, so that two queues never share a file.
// Looked up and erased by the C string (no temporary string); only claiming a name allocates.
using QueueFileNames = std::set<std::string, std::less<>>;
QueueFileNames& open_queue_files() {
    static QueueFileNames names;
    return names;
}

constexpr int32_t kNone = -1;
constexpr uint32_t kUsedBitmapBytes = WMTK_DISK_LL_MAX_ELEMENTS / 8;

off_t node_offset(uint32_t idx) {
    return static_cast<off_t>(idx) * static_cast<off_t>(sizeof(wmtk_record_ll_disk_data_t));
}

void blank_node(wmtk_record_ll_disk_data_t* node, uint32_t idx) {
    std::memset(static_cast<void*>(node), 0, sizeof(*node));
    node->idx = static_cast<int32_t>(idx);
    node->prev_larger_idx = kNone;
    node->next_smaller_idx = kNone;
}

constexpr uint32_t kCacheMask = WMTK_DISK_LL_CACHE_ENTRIES - 1;
static_assert((WMTK_DISK_LL_CACHE_ENTRIES & kCacheMask) == 0, "the node cache has a power-of-two size");
static_assert(WMTK_DISK_LL_READ_AHEAD >= 1 && WMTK_DISK_LL_READ_AHEAD <= WMTK_DISK_LL_CACHE_ENTRIES,
              "a read-ahead fits the node cache");
constexpr size_t kNodeBytes = sizeof(wmtk_record_ll_disk_data_t);

static_assert(WMTK_DISK_LL_CACHE_ENTRIES <= 64, "the head window marks its slots in one 64-bit word");

void cache_clear(wmtk_disk_ll_t* ll) {
    std::memset(ll->cache_tag, 0, sizeof(ll->cache_tag));
    ll->cache_dirty = 0;
}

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

// Holds `node` as the content of `idx` that the file is to get at the next write-back. The slot
// holds no other node still to be written.
void cache_hold(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* node) {
    const uint32_t slot = idx & kCacheMask;
    ll->cache[slot] = *node;
    ll->cache[slot].idx = static_cast<int32_t>(idx);
    ll->cache_tag[slot] = idx + 1;
    ll->cache_dirty |= slot_bit(slot);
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

int write_node(wmtk_disk_ll_t* ll, uint32_t idx, const wmtk_record_ll_disk_data_t* src) {
    uint32_t written = 0;
    return write_nodes(ll, idx, src, 1, &written);
}

// Writes the nodes the head window holds to the file, each run of consecutive indices in one
// write, lowest first; 0, or the first failed write's status (after its log line) with the nodes
// not written still held.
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

// Frees the slot of `idx` for it: a slot holding another node still to be written has the head
// window written back first. 0, or the write-back's failure with nothing changed.
int make_room(wmtk_disk_ll_t* ll, uint32_t idx) {
    const uint32_t slot = idx & kCacheMask;
    if (!slot_dirty(ll, slot) || ll->cache_tag[slot] == idx + 1) return WMTK_OK;
    return write_back(ll);
}

void release_node_bit(wmtk_disk_ll_t* ll, uint32_t idx) {
    ll->free_sample_list[idx / 8] &= static_cast<uint8_t>(~(1U << (idx % 8)));
    if (idx / 8 < ll->free_hint_byte) ll->free_hint_byte = idx / 8;
}

// An in-order insert writes the new tail `node` at `f_idx` and then the old tail `c` (linked to
// it) at `c_idx`. When the two are neighbours in the file both go out in one positioned write;
// true when the file holds both. Otherwise, or on a failure (neither node cached any more), the
// caller writes them one by one; `c_touched` then says whether a short write may have reached the
// old tail's bytes, which the caller puts back should the new node's own write fail.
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

void forget_name(wmtk_disk_ll_t* ll) {
    if (ll->file_name[0] != '\0') {
        QueueFileNames& in_use = open_queue_files();
        const auto found = in_use.find(std::string_view(ll->file_name));
        if (found != in_use.end()) in_use.erase(found);
    }
    ll->file_name[0] = '\0';
}

// Opens a fresh queue file for `ll` under a name no live header holds; 0, 8 when the name cannot
// be recorded, or 9 when the file cannot be created.
[[nodiscard]] int open_queue_file(wmtk_disk_ll_t* ll, uint32_t device_id, FILE** file) {
    *file = nullptr;
    char name[WMTK_DISK_LL_NAME_LENGTH];
    // The prefix is below 4096 characters, so neither name is ever cut.
    char base[WMTK_CORRELATION_FIFO_DIR_LENGTH + 32];
    if (device_id == 0)
        std::snprintf(base, sizeof(base), "%sfifo.%016" PRIXPTR, correlation_fifo_temp_dir,
                      reinterpret_cast<uintptr_t>(ll));
    else
        std::snprintf(base, sizeof(base), "%sfifo.%u", correlation_fifo_temp_dir, device_id);
    std::snprintf(name, sizeof(name), "%s.dat", base);
    QueueFileNames& in_use = open_queue_files();
    if (in_use.count(std::string_view(name)) != 0) {
        char first[WMTK_DISK_LL_NAME_LENGTH];
        std::memcpy(first, name, sizeof(first));
        for (unsigned n = 2;; ++n) {
            std::snprintf(name, sizeof(name), "%s.%u.dat", base, n);
            if (in_use.count(std::string_view(name)) == 0) break;
        }
        wmtk_log_warning("Correlation queue file %s is in use, using %s\n", first, name);
    }
    // The name is claimed before the file exists, so that a failure leaves nothing behind.
    try {
        in_use.emplace(name);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Unable to allocate memory for the name of correlation queue file %s\n", name);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    *file = std::fopen(name, "w+b");
    if (*file == nullptr) {
        in_use.erase(in_use.find(std::string_view(name)));
        wmtk_log_error("Unable to create temp file for disk FIFO\n");
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(ll->file_name, name, sizeof(ll->file_name));
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_ctx_set_correlation_fifo_temp_directory(const char* directory) {
    WMTK_CHECK_NULL(directory);
    const size_t length = strnlen(directory, WMTK_CORRELATION_FIFO_DIR_LENGTH);
    if (length >= WMTK_CORRELATION_FIFO_DIR_LENGTH) {
        wmtk_log_error("Correlation queue directory of %zu characters or more refused\n",
                       static_cast<size_t>(WMTK_CORRELATION_FIFO_DIR_LENGTH));
        return WMTK_INVALID_PARAM;
    }
    std::memcpy(correlation_fifo_temp_dir, directory, length + 1);
    return WMTK_OK;
}

wmtk_disk_ll_t* wmtk_disk_ll_allocate(void) {
    return static_cast<wmtk_disk_ll_t*>(std::calloc(1, sizeof(wmtk_disk_ll_t)));
}

void wmtk_disk_ll_release(wmtk_disk_ll_t* ll) {
    if (ll == nullptr) return;
    if (ll->file_handle != nullptr) {
        // The file stays on disk with what the queue wrote; a refused write-back is logged.
        (void)write_back(ll);
        std::fclose(ll->file_handle);
    }
    ll->file_handle = nullptr;
    forget_name(ll);
    std::free(ll);
}

FILE* wmtk_tmpfile(wmtk_disk_ll_t* ll, uint32_t device_id) {
    if (ll == nullptr) return nullptr;
    FILE* f = nullptr;
    (void)open_queue_file(ll, device_id, &f);
    return f;
}

int wmtk_disk_ll_init_internal(wmtk_disk_ll_t* ll) {
    WMTK_CHECK_NULL(ll);
    ll->tail_largest_idx = kNone;
    ll->head_smallest_idx = kNone;
    ll->current_length = 0;
    std::memset(ll->free_sample_list, 0, sizeof(ll->free_sample_list));
    ll->free_hint_byte = 0;
    return WMTK_OK;
}

int wmtk_disk_ll_open(wmtk_disk_ll_t* ll, uint32_t device_id) {
    WMTK_CHECK_NULL(ll);
    if (ll->file_handle == nullptr) {
        cache_clear(ll);
        const int r = open_queue_file(ll, device_id, &ll->file_handle);
        if (r != WMTK_OK) return r;
    }
    return wmtk_disk_ll_init_internal(ll);
}

int wmtk_disk_ll_init(wmtk_disk_ll_t* ll, uint32_t device_id) { return wmtk_disk_ll_open(ll, device_id); }

int wmtk_disk_ll_close(wmtk_disk_ll_t* ll) {
    WMTK_CHECK_NULL(ll);
    // The file keeps what the queue wrote: the head window goes to it before it is closed. A
    // refused write-back is logged by the write and reported once the file is closed.
    const int written_back = ll->file_handle != nullptr ? write_back(ll) : WMTK_OK;
    (void)wmtk_disk_ll_init_internal(ll);  // refuses a null header only
    cache_clear(ll);
    if (ll->file_handle != nullptr) {
        const int r = std::fclose(ll->file_handle);
        ll->file_handle = nullptr;
        forget_name(ll);
        if (r != 0) {
            wmtk_log_error("Unable to close disk_ll file handle, r = %d\n", r);
            return WMTK_FILE_ERROR;
        }
    }
    return written_back;
}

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

int wmtk_disk_ll_mark_sample_idx_status(wmtk_disk_ll_t* ll, uint32_t idx, bool used_flag) {
    WMTK_CHECK_NULL(ll);
    if (idx >= WMTK_DISK_LL_MAX_ELEMENTS) {
        wmtk_log_error("WMTK_INVALID_PARAM idx(%d) >= max_disk_ll_elements(%d), current_length = %d\n",
                       static_cast<int>(idx), WMTK_DISK_LL_MAX_ELEMENTS, ll->current_length);
        return WMTK_INVALID_PARAM;
    }
    const uint8_t mask = static_cast<uint8_t>(1U << (idx % 8));
    if (used_flag) {
        ll->free_sample_list[idx / 8] |= mask;
    } else {
        release_node_bit(ll, idx);
        wmtk_record_ll_disk_data_t blank;
        blank_node(&blank, idx);
        // Blanking a freed node is housekeeping: the free map is in memory and a reused node is
        // written whole. The write logs its own failure.
        (void)wmtk_disk_ll_write_sample(ll, idx, &blank);
    }
    return WMTK_OK;
}

int wmtk_disk_ll_locate_free_sample_idx(wmtk_disk_ll_t* ll, uint32_t* dest) {
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(dest);
    // Every byte below the hint is full; the result is still the lowest clear bit.
    for (uint32_t byte = ll->free_hint_byte; byte < kUsedBitmapBytes; ++byte) {
        const uint8_t v = ll->free_sample_list[byte];
        if (v == 0xFF) continue;
        ll->free_hint_byte = byte;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (((v >> bit) & 1U) == 0) {
                *dest = byte * 8 + bit;
                return WMTK_OK;
            }
        }
    }
    ll->free_hint_byte = kUsedBitmapBytes;
    wmtk_log_debug("Unable to locate free sample idx, current_length=%d\n", ll->current_length);
    return WMTK_NOT_FOUND;
}

}  // extern "C"

namespace {

// ---- Inserting in order ---------------------------------------------------------------------
//
// An insert walks from the tail (largest key) towards the head and stops at the first node whose
// key is not larger than the new one: an equal key is replaced in place, a smaller one gets the
// new node as its larger neighbour (the new tail when it is the tail), and past the head the new
// node becomes the head. Each case writes the new node first and then relinks its neighbours; a
// failed relinking write puts back what was written before it, so the links always agree.

// Where a key goes: the node `cur` as read (`c`), its larger neighbour `prev` (kNone at the tail).
struct InsertPlace {
    enum Kind { equal_key, new_tail, between, new_head } kind = new_head;
    int32_t cur = kNone;
    int32_t prev = kNone;
    wmtk_record_ll_disk_data_t c;
};

int find_insert_place(wmtk_disk_ll_t* ll, uint64_t key, InsertPlace* at) {
    int32_t cur = ll->tail_largest_idx;
    int32_t prev = kNone;
    for (int32_t steps = 0; steps <= WMTK_DISK_LL_MAX_ELEMENTS; ++steps) {
        if (cur < 0 || cur >= WMTK_DISK_LL_MAX_ELEMENTS) {
            wmtk_log_error("Correlation queue link %d out of range\n", cur);
            return WMTK_CORRUPT_DISK_FIFO;
        }
        const int r = wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(cur), &at->c);
        if (r != 0) return r;
        at->cur = cur;
        at->prev = prev;
        if (key > at->c.data.sync_val64) {
            at->kind = prev == kNone ? InsertPlace::new_tail : InsertPlace::between;
            return WMTK_OK;
        }
        if (key == at->c.data.sync_val64) {
            at->kind = InsertPlace::equal_key;
            return WMTK_OK;
        }
        if (at->c.next_smaller_idx == kNone) {
            at->kind = InsertPlace::new_head;
            return WMTK_OK;
        }
        prev = cur;
        cur = at->c.next_smaller_idx;
    }
    wmtk_log_error("Correlation queue walk did not reach the head\n");
    return WMTK_CORRUPT_DISK_FIFO;
}

int insert_into_empty(wmtk_disk_ll_t* ll, wmtk_record_ll_disk_data_t* node) {
    int r = wmtk_disk_ll_write_sample(ll, 0, node);
    if (r != 0) return r;
    if ((r = wmtk_disk_ll_mark_sample_idx_status(ll, 0, true)) != 0) return r;
    ll->head_smallest_idx = 0;
    ll->tail_largest_idx = 0;
    ll->current_length = 1;
    return WMTK_OK;
}

// Takes back a relinking that failed part-way: the neighbours written so far get their content
// from before the insert again, and the new node's index is free. The writes log their own
// failures; the insert's status is the first failure's.
void undo_relink(wmtk_disk_ll_t* ll, uint32_t free_idx, const InsertPlace& at,
                 const wmtk_record_ll_disk_data_t* prev_before) {
    (void)wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.cur), const_cast<wmtk_record_ll_disk_data_t*>(&at.c));
    if (prev_before != nullptr) {
        wmtk_record_ll_disk_data_t p = *prev_before;
        (void)wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.prev), &p);
    }
    release_node_bit(ll, free_idx);
}

// The new tail: usually the old tail's neighbour in the file, written with it in one write.
int insert_as_tail(wmtk_disk_ll_t* ll, uint32_t free_idx, wmtk_record_ll_disk_data_t* node, const InsertPlace& at) {
    const auto cur = static_cast<uint32_t>(at.cur);
    node->next_smaller_idx = at.cur;
    node->prev_larger_idx = kNone;
    wmtk_record_ll_disk_data_t c = at.c;
    c.prev_larger_idx = static_cast<int32_t>(free_idx);
    bool c_touched = false;
    int r = WMTK_OK;
    if (!write_new_tail_and_old(ll, free_idx, node, cur, &c, &c_touched)) {
        if ((r = wmtk_disk_ll_write_sample(ll, free_idx, node)) != 0) {
            // As if the old tail had never been touched: it is the queue's tail still.
            if (c_touched) (void)wmtk_disk_ll_write_sample(ll, cur, const_cast<wmtk_record_ll_disk_data_t*>(&at.c));
            return r;
        }
        if ((r = wmtk_disk_ll_mark_sample_idx_status(ll, free_idx, true)) != 0) return r;
        if ((r = wmtk_disk_ll_write_sample(ll, cur, &c)) != 0) {
            undo_relink(ll, free_idx, at, nullptr);
            return r;
        }
    } else if ((r = wmtk_disk_ll_mark_sample_idx_status(ll, free_idx, true)) != 0) {
        return r;
    }
    ll->tail_largest_idx = static_cast<int32_t>(free_idx);
    ll->current_length++;
    return WMTK_OK;
}

// Between the larger `prev` and the smaller `cur`: the new node, then cur's and prev's links.
int insert_between(wmtk_disk_ll_t* ll, uint32_t free_idx, wmtk_record_ll_disk_data_t* node, const InsertPlace& at) {
    node->next_smaller_idx = at.cur;
    node->prev_larger_idx = at.prev;
    int r = wmtk_disk_ll_write_sample(ll, free_idx, node);
    if (r != 0) return r;
    if ((r = wmtk_disk_ll_mark_sample_idx_status(ll, free_idx, true)) != 0) return r;
    wmtk_record_ll_disk_data_t c = at.c;
    c.prev_larger_idx = static_cast<int32_t>(free_idx);
    if ((r = wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.cur), &c)) != 0) {
        undo_relink(ll, free_idx, at, nullptr);
        return r;
    }
    wmtk_record_ll_disk_data_t p;
    if ((r = wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(at.prev), &p)) != 0) {
        undo_relink(ll, free_idx, at, nullptr);
        return r;
    }
    const wmtk_record_ll_disk_data_t p_before = p;
    p.next_smaller_idx = static_cast<int32_t>(free_idx);
    if ((r = wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.prev), &p)) != 0) {
        undo_relink(ll, free_idx, at, &p_before);
        return r;
    }
    ll->current_length++;
    return WMTK_OK;
}

// Past the head: the new node becomes the head, below the old one.
int insert_as_head(wmtk_disk_ll_t* ll, uint32_t free_idx, wmtk_record_ll_disk_data_t* node, const InsertPlace& at) {
    node->prev_larger_idx = at.cur;
    node->next_smaller_idx = kNone;
    int r = wmtk_disk_ll_write_sample(ll, free_idx, node);
    if (r != 0) return r;
    if ((r = wmtk_disk_ll_mark_sample_idx_status(ll, free_idx, true)) != 0) return r;
    wmtk_record_ll_disk_data_t c = at.c;
    c.next_smaller_idx = static_cast<int32_t>(free_idx);
    if ((r = wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.cur), &c)) != 0) {
        undo_relink(ll, free_idx, at, nullptr);
        return r;
    }
    ll->head_smallest_idx = static_cast<int32_t>(free_idx);
    ll->current_length++;
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_disk_ll_insert_in_order(wmtk_disk_ll_t* ll, const wmtk_record_t* src_record) {
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(src_record);
    wmtk_record_ll_disk_data_t node;
    std::memset(static_cast<void*>(&node), 0, sizeof(node));
    wmtk_record_copy(&node.data, src_record);
    node.prev_larger_idx = kNone;
    node.next_smaller_idx = kNone;
    if (ll->tail_largest_idx == kNone) return insert_into_empty(ll, &node);
    // A full queue takes nothing; an equal key below would still replace in place, but the
    // refill code keeps the queue from filling up, so the simple refusal is enough.
    if (ll->current_length >= WMTK_DISK_LL_MAX_ELEMENTS) {
        wmtk_log_error("WMTK_INVALID_PARAM idx(%d) >= max_disk_ll_elements(%d), current_length = %d\n",
                       WMTK_DISK_LL_MAX_ELEMENTS, WMTK_DISK_LL_MAX_ELEMENTS, ll->current_length);
        return WMTK_INVALID_PARAM;
    }
    uint32_t free_idx = 0;
    int r = wmtk_disk_ll_locate_free_sample_idx(ll, &free_idx);
    if (r != 0) return r;
    InsertPlace at;
    if ((r = find_insert_place(ll, src_record->sync_val64, &at)) != 0) return r;
    switch (at.kind) {
        case InsertPlace::equal_key:
            wmtk_record_copy(&at.c.data, src_record);
            return wmtk_disk_ll_write_sample(ll, static_cast<uint32_t>(at.cur), &at.c);
        case InsertPlace::new_head: return insert_as_head(ll, free_idx, &node, at);
        case InsertPlace::new_tail: return insert_as_tail(ll, free_idx, &node, at);
        case InsertPlace::between: return insert_between(ll, free_idx, &node, at);
    }
    return WMTK_CORRUPT_DISK_FIFO;
}

int wmtk_disk_ll_dequeue_head(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record) {
    if (dest_record != nullptr) wmtk_record_init_empty(dest_record);
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(dest_record);
    if (ll->head_smallest_idx == kNone) return WMTK_NO_MORE_DATA;
    const uint32_t h_idx = static_cast<uint32_t>(ll->head_smallest_idx);
    wmtk_record_ll_disk_data_t h;
    int r = wmtk_disk_ll_read_sample(ll, h_idx, &h);
    if (r != 0) return r;
    wmtk_record_copy(dest_record, &h.data);
    wmtk_record_ll_disk_data_t blank;
    blank_node(&blank, h_idx);
    if (h.prev_larger_idx == kNone) {
        // The last node: the queue is empty now, and the blanked node stays in the head window.
        if (make_room(ll, h_idx) != WMTK_OK) return WMTK_FILE_ERROR;
        cache_hold(ll, h_idx, &blank);
        ll->head_smallest_idx = kNone;
        ll->tail_largest_idx = kNone;
        ll->current_length = 0;
        release_node_bit(ll, h_idx);
        return WMTK_OK;
    }
    if (h.prev_larger_idx < 0 || h.prev_larger_idx >= WMTK_DISK_LL_MAX_ELEMENTS) {
        wmtk_log_error("Correlation queue link %d out of range\n", h.prev_larger_idx);
        return WMTK_CORRUPT_DISK_FIFO;
    }
    const auto n_idx = static_cast<uint32_t>(h.prev_larger_idx);
    wmtk_record_ll_disk_data_t n;
    if ((r = wmtk_disk_ll_read_sample(ll, n_idx, &n)) != 0) return r;
    // The new head, unlinked from the old one, and the blanked old head stay in the head window;
    // a window that must make room first is written back, and should that fail the queue is left
    // as it was (the record is handed over all the same, and comes again).
    if (make_room(ll, n_idx) != WMTK_OK || make_room(ll, h_idx) != WMTK_OK) return WMTK_FILE_ERROR;
    n.next_smaller_idx = kNone;
    cache_hold(ll, n_idx, &n);
    if (((n_idx ^ h_idx) & kCacheMask) != 0) {
        cache_hold(ll, h_idx, &blank);
    } else {
        // Both share a slot, which the new head keeps. Blanking a freed node is housekeeping: the
        // free map is in memory and a reused node is written whole. The write logs its failure.
        (void)write_node(ll, h_idx, &blank);
    }
    ll->head_smallest_idx = static_cast<int32_t>(n_idx);
    ll->current_length--;
    release_node_bit(ll, h_idx);
    return WMTK_OK;
}

int wmtk_disk_ll_peak_head_n(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record, int n) {
    if (dest_record != nullptr) wmtk_record_init_empty(dest_record);
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(dest_record);
    if (ll->tail_largest_idx == kNone) return WMTK_NO_MORE_DATA;
    int32_t cur = ll->head_smallest_idx;
    for (int i = 0; i <= n; ++i) {
        // Past the tail there is nothing further to copy; the caller keeps n below the length.
        if (cur < 0 || cur >= WMTK_DISK_LL_MAX_ELEMENTS) break;
        wmtk_record_ll_disk_data_t node;
        const int r = wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(cur), &node);
        if (r != 0) {
            wmtk_log_error("Failed to read sample from disk\n");
            return r;
        }
        wmtk_record_copy(dest_record, &node.data);
        cur = node.prev_larger_idx;
    }
    return WMTK_OK;
}

int wmtk_disk_ll_peak_head(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record) {
    return wmtk_disk_ll_peak_head_n(ll, dest_record, 0);
}

int wmtk_disk_ll_get_current_length2(wmtk_disk_ll_t* ll, uint32_t* dest) {
    WMTK_CHECK_NULL(ll);
    WMTK_CHECK_NULL(dest);
    *dest = ll->current_length < 0 ? 0U : static_cast<uint32_t>(ll->current_length);
    return WMTK_OK;
}

int wmtk_disk_ll_get_available(wmtk_disk_ll_t* ll) {
    if (ll == nullptr) return 0;
    return WMTK_DISK_LL_MAX_ELEMENTS - ll->current_length;
}

int wmtk_disk_ll_validate(wmtk_disk_ll_t* ll) {
    WMTK_CHECK_NULL(ll);
    int count = 0;
    for (uint32_t byte = 0; byte < WMTK_DISK_LL_BITMAP_BYTES; ++byte)
        count += __builtin_popcount(ll->free_sample_list[byte]);
    if (count != ll->current_length) {
        wmtk_log_error("ERROR: The disk fifo for %016" PRIXPTR
                       " is corrupt, current_length(%u) != bin_array_length(%d), head=%d, tail=%d\n",
                       reinterpret_cast<uintptr_t>(ll), static_cast<unsigned>(ll->current_length), count,
                       ll->head_smallest_idx, ll->tail_largest_idx);
        return WMTK_CORRUPT_DISK_FIFO;
    }
    int32_t cur = ll->head_smallest_idx;
    int steps = 0;
    while (cur >= 0 && cur < WMTK_DISK_LL_MAX_ELEMENTS) {
        if (++steps > WMTK_DISK_LL_MAX_ELEMENTS) {
            wmtk_log_error("ERROR: itteration_counter greater then WMTK_DISK_LL_MAX_ELEMENTS, %d, %d\n", steps,
                           WMTK_DISK_LL_MAX_ELEMENTS);
            return WMTK_CORRUPT_DISK_FIFO;
        }
        wmtk_record_ll_disk_data_t node;
        int r = wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(cur), &node);
        if (r != 0) {
            wmtk_log_error("Unable to read sample record from disk fifo %016" PRIXPTR " for idx %d\n",
                           reinterpret_cast<uintptr_t>(ll), cur);
            return r;
        }
        if (cur == ll->head_smallest_idx && node.next_smaller_idx != kNone) {
            wmtk_log_error("cur_rec.next_smaller_idx != -1, %d\n", node.next_smaller_idx);
            return WMTK_CORRUPT_DISK_FIFO;
        }
        if (cur == ll->tail_largest_idx && cur != ll->head_smallest_idx && node.prev_larger_idx != kNone) {
            wmtk_log_error("cur_rec.prev_larger_idx != -1, %d\n", node.prev_larger_idx);
            return WMTK_CORRUPT_DISK_FIFO;
        }
        if (node.prev_larger_idx != kNone) {
            wmtk_record_ll_disk_data_t next;
            r = node.prev_larger_idx < 0 || node.prev_larger_idx >= WMTK_DISK_LL_MAX_ELEMENTS
                    ? WMTK_CORRUPT_DISK_FIFO
                    : wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(node.prev_larger_idx), &next);
            if (r != 0) {
                wmtk_log_error("Unable to read sample record from disk fifo %016" PRIXPTR " for idx %d, r=%d %s\n",
                               reinterpret_cast<uintptr_t>(ll), node.prev_larger_idx, r, wmtk_status_text(r));
                return WMTK_CORRUPT_DISK_FIFO;
            }
            if (next.next_smaller_idx != cur)
                wmtk_log_error("ERROR: disk fifo corruption, next_smaller_idx(%d) != cur_rec_idx(%d)",
                               next.next_smaller_idx, cur);
        }
        if (cur == ll->tail_largest_idx) break;
        cur = node.prev_larger_idx;
    }
    return WMTK_OK;
}

int wmtk_disk_ll_dump(wmtk_disk_ll_t* ll) {
    WMTK_CHECK_NULL(ll);
    wmtk_log_debug("[head=%d, tail=%d, current_length=%d, address=%016" PRIXPTR "]\n", ll->head_smallest_idx,
                   ll->tail_largest_idx, ll->current_length, reinterpret_cast<uintptr_t>(ll));
    wmtk_log_debug("[idx, next_smaller, prev_larger, sync64]\n");
    int32_t cur = ll->head_smallest_idx;
    for (int i = 0; i < 5 && cur >= 0 && cur < WMTK_DISK_LL_MAX_ELEMENTS; ++i) {
        wmtk_record_ll_disk_data_t node;
        const int r = wmtk_disk_ll_read_sample(ll, static_cast<uint32_t>(cur), &node);
        if (r != 0) return r;
        wmtk_log_debug("[%d, %d, %d, %" PRId64 "]\n", node.idx, node.next_smaller_idx, node.prev_larger_idx,
                       static_cast<int64_t>(node.data.sync_val64));
        cur = node.prev_larger_idx;
    }
    return WMTK_OK;
}

}  // extern "C"
