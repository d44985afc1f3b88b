// Correlation queue files: a sorted doubly linked list of 416-byte nodes in a file per sensor. This
// file holds the queue files' names and lifetime, the map of used nodes and the list operations;
// the node cache, the head window and the file's reads and writes are in
// wmtk_record_ll_disk_cache.cpp.
#include "context/wmtk_record_ll_disk.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <set>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_record_ll_disk_cache.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"

using namespace wmtk::queue_file;

namespace {

// ---- Queue files: directory, names, opening ------------------------------------------------------

// Prefix of every queue file created from now on; a directory prefix ends with its separator.
char correlation_fifo_temp_dir[WMTK_CORRELATION_FIFO_DIR_LENGTH];

// Names of the queue files held open by live headers, so that two queues never share a file.
// Looked up and erased by the C string (no temporary string); only claiming a name allocates.
using QueueFileNames = std::set<std::string, std::less<>>;
QueueFileNames& open_queue_files() {
    static QueueFileNames names;
    return names;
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
        const int error = errno;
        in_use.erase(in_use.find(std::string_view(name)));
        wmtk_log_error("Unable to create temp file for disk FIFO %s: %s\n", name, std::strerror(error));
        return WMTK_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(ll->file_name, name, sizeof(ll->file_name));
    return WMTK_OK;
}

// ---- Nodes and the map of used nodes --------------------------------------------------------------

constexpr int32_t kNone = -1;
constexpr uint32_t kUsedBitmapBytes = WMTK_DISK_LL_MAX_ELEMENTS / 8;

void blank_node(wmtk_record_ll_disk_data_t* node, uint32_t idx) {
    std::memset(static_cast<void*>(node), 0, sizeof(*node));
    node->idx = static_cast<int32_t>(idx);
    node->prev_larger_idx = kNone;
    node->next_smaller_idx = kNone;
}

void release_node_bit(wmtk_disk_ll_t* ll, uint32_t idx) {
    ll->free_sample_list[idx / 8] &= static_cast<uint8_t>(~(1U << (idx % 8)));
    if (idx / 8 < ll->free_hint_byte) ll->free_hint_byte = idx / 8;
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
    wmtk_disk_ll_reset(ll);
    std::free(ll);
}

void wmtk_disk_ll_reset(wmtk_disk_ll_t* ll) {
    if (ll == nullptr) return;
    if (ll->file_handle != nullptr) {
        // The file stays on disk with what the queue wrote; a refused write-back is logged.
        (void)write_back(ll);
        std::fclose(ll->file_handle);
    }
    ll->file_handle = nullptr;
    forget_name(ll);
    // The zero-filled state, written only where the queue left something: node slots whose tag
    // is clear hold nothing, and the name is read up to its first byte.
    ll->current_length = 0;
    ll->tail_largest_idx = 0;
    ll->head_smallest_idx = 0;
    std::memset(ll->free_sample_list, 0, ll->used_bitmap_end);
    ll->free_hint_byte = 0;
    ll->used_bitmap_end = 0;
    cache_clear(ll);
    ll->file_writes = 0;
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
    std::memset(ll->free_sample_list, 0, ll->used_bitmap_end);
    ll->free_hint_byte = 0;
    ll->used_bitmap_end = 0;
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

// ---- The map of used nodes ------------------------------------------------------------------------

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
        if (idx / 8 >= ll->used_bitmap_end) ll->used_bitmap_end = idx / 8 + 1;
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

// ---- Dequeue, peeks and checks --------------------------------------------------------------------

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
