// Correlation queues: one per sensor slot, records sorted by sync value in a file of fixed-size
// nodes forming a doubly linked list; memory holds the header (ends, length, bitmap of used nodes).
//
// The file is written back lazily: the nodes a dequeue changes (the new head, the freed node) stay
// in the head window in memory until their cache slot is needed. The file on disk is a consistent
// list only after wmtk_disk_ll_sync, wmtk_disk_ll_close, wmtk_disk_ll_release (which freeing the
// context calls for every slot) or persisting the context image (which syncs every queue); in
// between it may still hold old heads. The kit never reads a queue file it did not write in the
// same process: a queue opens its file empty ("w+b"), a restored image opens fresh ones, and only
// the header in memory says where the list starts.
#pragma once

#include <cstdint>
#include <cstdio>

#include <wmtk/wmtk_types_record.h>

// Capacity of one queue: fourteen hours at 128 Hz.
#define MAX_SAMPLES_THAT_A_DEVICE_CAN_BUFFER (128 * 60 * 60 * 14)
#define WMTK_DISK_LL_MAX_ELEMENTS MAX_SAMPLES_THAT_A_DEVICE_CAN_BUFFER
#define WMTK_DISK_LL_BITMAP_BYTES (WMTK_DISK_LL_MAX_ELEMENTS / 8 + 1)
#define WMTK_DISK_LL_NAME_LENGTH 4500
#define WMTK_CORRELATION_FIFO_DIR_LENGTH 4096

extern "C" {

// One node of a queue file, at offset idx * 416.
typedef struct wmtk_record_ll_disk_data_t {
    int32_t idx;               //  0 the node's own index
    int32_t prev_larger_idx;   //  4 toward the tail; -1 at the tail
    int32_t next_smaller_idx;  //  8 toward the head; -1 at the head
    uint8_t reserved[4];       // 12
    wmtk_record_t data;        // 16
} wmtk_record_ll_disk_data_t;

static_assert(sizeof(wmtk_record_ll_disk_data_t) == 416, "a queue node is stored as 416 bytes");
static_assert(offsetof(wmtk_record_ll_disk_data_t, prev_larger_idx) == 4, "");
static_assert(offsetof(wmtk_record_ll_disk_data_t, next_smaller_idx) == 8, "");
static_assert(offsetof(wmtk_record_ll_disk_data_t, data) == 16, "");

// Node cache of a queue: direct-mapped by node index (slot = index % entries), filled by every
// node write and by reads, which fetch up to WMTK_DISK_LL_READ_AHEAD consecutive nodes at once.
#define WMTK_DISK_LL_CACHE_ENTRIES 64
#define WMTK_DISK_LL_READ_AHEAD 16

// The in-memory header of one queue (never stored). Allocated zero-filled: no file, empty.
typedef struct wmtk_disk_ll_t {
    FILE* file_handle;
    int32_t current_length;
    int32_t tail_largest_idx;
    int32_t head_smallest_idx;
    uint8_t free_sample_list[WMTK_DISK_LL_BITMAP_BYTES];
    // Lowest bitmap byte that may hold a clear bit.
    uint32_t free_hint_byte;
    // Every bitmap byte from this one on is clear: emptying the map clears only the bytes below.
    uint32_t used_bitmap_end;
    // Nodes as last written to or read from the file: slot s holds node cache_tag[s] - 1 (0:
    // nothing). Inserts write to the file and here at once, so peeks, in-order inserts and
    // dequeues mostly skip reading the file.
    uint32_t cache_tag[WMTK_DISK_LL_CACHE_ENTRIES];
    wmtk_record_ll_disk_data_t cache[WMTK_DISK_LL_CACHE_ENTRIES];
    // The head window: a slot whose bit is set holds a node that a dequeue changed (the new head,
    // the freed node blanked) and that the file does not hold yet. Such nodes are written back,
    // consecutive ones in one write, when their slot is needed for another node, by
    // wmtk_disk_ll_sync and when the file is closed; any other slot holds the file's content.
    uint64_t cache_dirty;
    // Writes made to the file (each one system call on a descriptor), for tests and benchmarks.
    uint64_t file_writes;
    // Name of the open file, registered in the table of queue files in use.
    char file_name[WMTK_DISK_LL_NAME_LENGTH];
} wmtk_disk_ll_t;

[[nodiscard]] int wmtk_disk_ll_init(wmtk_disk_ll_t* ll, uint32_t device_id);
[[nodiscard]] int wmtk_disk_ll_open(wmtk_disk_ll_t* ll, uint32_t device_id);
FILE* wmtk_tmpfile(wmtk_disk_ll_t* ll, uint32_t device_id);
[[nodiscard]] int wmtk_disk_ll_init_internal(wmtk_disk_ll_t* ll);
[[nodiscard]] int wmtk_disk_ll_close(wmtk_disk_ll_t* ll);
[[nodiscard]] int wmtk_disk_ll_insert_in_order(wmtk_disk_ll_t* ll, const wmtk_record_t* src_record);
[[nodiscard]] int wmtk_disk_ll_dequeue_head(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record);
[[nodiscard]] int wmtk_disk_ll_peak_head_n(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record, int n);
[[nodiscard]] int wmtk_disk_ll_peak_head(wmtk_disk_ll_t* ll, wmtk_record_t* dest_record);
[[nodiscard]] int wmtk_disk_ll_get_current_length2(wmtk_disk_ll_t* ll, uint32_t* dest);
int wmtk_disk_ll_get_available(wmtk_disk_ll_t* ll);
[[nodiscard]] int wmtk_disk_ll_validate(wmtk_disk_ll_t* ll);
int wmtk_disk_ll_dump(wmtk_disk_ll_t* ll);
[[nodiscard]] int wmtk_disk_ll_locate_free_sample_idx(wmtk_disk_ll_t* ll, uint32_t* dest);
[[nodiscard]] int wmtk_disk_ll_mark_sample_idx_status(wmtk_disk_ll_t* ll, uint32_t idx, bool used_flag);
[[nodiscard]] int wmtk_disk_ll_read_sample(wmtk_disk_ll_t* ll, uint32_t idx, wmtk_record_ll_disk_data_t* dest);
[[nodiscard]] int wmtk_disk_ll_write_sample(wmtk_disk_ll_t* ll, uint32_t idx, wmtk_record_ll_disk_data_t* src);
// Writes the nodes the head window holds back to the file: 0 when the file holds the whole queue,
// 20 after the write's own log line when it refused them (they stay held, to be written later).
// Whoever reads the file other than through this header syncs first.
[[nodiscard]] int wmtk_disk_ll_sync(wmtk_disk_ll_t* ll);

// A new zero-filled header (no file), or null.
wmtk_disk_ll_t* wmtk_disk_ll_allocate(void);
// Closes the header's file (it stays on disk), frees its name for other queues and releases the
// header. Null is allowed.
void wmtk_disk_ll_release(wmtk_disk_ll_t* ll);
// As wmtk_disk_ll_release, but keeps the header and leaves it as wmtk_disk_ll_allocate gives it,
// touching only the memory its queue used. Null is allowed.
void wmtk_disk_ll_reset(wmtk_disk_ll_t* ll);
}
