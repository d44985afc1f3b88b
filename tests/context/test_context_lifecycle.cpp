// Context allocation, the registry of live contexts, initialisation, disconnect and free.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/context_fixture.h"
#include "foundation/wmtk_record.h"

using wmtk_test::LogCapture;

using wmtk_test::as_context;
using wmtk_test::QueueDir;

namespace {

const char kDangling[] = "Unable to locate valid context handle allocation reference for context at address ";

TEST(ContextLifecycle, FreshContextHoldsStampAndHeadersButNoFiles) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.contains("Allocated new WMTK context\n"));
    const uint8_t stamp[8] = {0xE1, 0x42, 0xDC, 0xAB, 0x4C, 0x12, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(h, stamp, 8), 0);
    for (const per_device_info_t& slot : as_context(h)->sensor_list) {
        ASSERT_NE(slot.sensor_sample_list_ptr, nullptr);
        EXPECT_EQ(slot.sensor_sample_list_ptr->file_handle, nullptr);
        EXPECT_EQ(slot.discovered_device_id_data.device_id, 0U);
    }
    EXPECT_EQ(as_context(h)->num_configured_aps, 0U);
    EXPECT_TRUE(dir.files().empty());
    EXPECT_EQ(wmtk_ctx_check_handle(h), 0);
    EXPECT_EQ(wmtk_ctx_disconnect(h), 0);  // nothing open
    EXPECT_EQ(wmtk_ctx_free_context(h), 0);
    EXPECT_TRUE(log.contains(":ERR: Freeing WMTK context\n"));
    EXPECT_EQ(wmtk_exit(), 0);
}

TEST(ContextLifecycle, StaleAndNullHandlesAreRefused) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wmtk_ctx_free_context(h), 0);
    log.clear();
    EXPECT_EQ(wmtk_ctx_check_handle(h), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_TRUE(log.contains(kDangling));
    EXPECT_TRUE(log.contains(", is this a dangling pointer?\n"));
    // Every entry point runs the same check: a second free, initialise, disconnect.
    EXPECT_EQ(wmtk_ctx_free_context(h), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_initialize_context(h), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_disconnect(h), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(log.count(kDangling), 4);

    log.clear();
    EXPECT_EQ(wmtk_ctx_check_handle(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_free_context(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("wmtk_l3_ctx.cpp("));
    EXPECT_TRUE(log.contains("parameter 'context' is null\n"));
}

// The figure convention of calls that return an id or a count: a status never reads as a figure.
int figure_call(wmtk_ctx_t context) {
    WMTK_CTX_CHECK_FIGURE(context, -WMTK_NULL_PARAMETER_ERROR);
    return 7;
}

TEST(ContextLifecycle, FigureCallsNegateTheRegistryStatus) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(figure_call(h), 7);
    EXPECT_EQ(figure_call(nullptr), -33);
    ASSERT_EQ(wmtk_ctx_free_context(h), 0);
    EXPECT_EQ(figure_call(h), -16);
    EXPECT_EQ(static_cast<uint32_t>(figure_call(h)), 0xFFFFFFF0U);
}

#if defined(__SANITIZE_ADDRESS__)
#define WMTK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WMTK_TEST_SANITIZED 1
#endif
#endif

#ifndef WMTK_TEST_SANITIZED
// Resident memory of this process in bytes.
uint64_t resident_bytes() {
    unsigned long long size = 0;
    unsigned long long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}
#endif

// Fills the registry: every slot but `gap` live, in slot order. Plain builds allocate real
// contexts: 256 of them reserve about 10.7 GB of address space, and the zero-filled allocation
// must leave nearly all of it unbacked. Sanitizer builds, whose allocator backs what it hands
// out, put filler pointers into the slots instead.
void fill_registry(int gap, wmtk_ctx_t live[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES]) {
#ifdef WMTK_TEST_SANITIZED
    static char filler[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES];
    for (int i = 0; i < WMTK_MAX_ALLOCATED_CONTEXT_HANDLES; ++i) {
        ASSERT_EQ(wmtk::context::registry_slot_for_tests(i, nullptr), nullptr) << "slot " << i << " in use";
        live[i] = i == gap ? nullptr : &filler[i];
        if (i != gap) wmtk::context::registry_slot_for_tests(i, as_context(live[i]));
    }
#else
    // As in a fresh process: blocks of this size come straight from the system, zero pages that
    // stay unbacked until written. (The allocator otherwise raises that threshold after earlier
    // tests of this process freed large blocks, and then clears heap memory for the queue headers.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const uint64_t before = resident_bytes();
    for (int i = 0; i < WMTK_MAX_ALLOCATED_CONTEXT_HANDLES; ++i) {
        ASSERT_EQ(g_valid_allocated_handles_list[i], nullptr) << "slot " << i << " in use";
        live[i] = wmtk_ctx_allocate_new_context();
        ASSERT_NE(live[i], nullptr) << "context " << i;
        ASSERT_EQ(g_valid_allocated_handles_list[i], live[i]);
    }
    const uint64_t grown = resident_bytes() - before;
    EXPECT_LT(grown, uint64_t{256} << 20) << "256 fresh contexts made " << (grown >> 20) << " MB resident";
    EXPECT_EQ(wmtk_ctx_free_context(live[gap]), 0);
    live[gap] = nullptr;
#endif
}

// Frees what fill_registry made and empties the registry.
void empty_registry(wmtk_ctx_t live[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES]) {
    for (int i = 0; i < WMTK_MAX_ALLOCATED_CONTEXT_HANDLES; ++i) {
#ifdef WMTK_TEST_SANITIZED
        wmtk::context::registry_slot_for_tests(i, nullptr);
#else
        if (live[i] != nullptr) {
            EXPECT_EQ(wmtk_ctx_free_context(live[i]), 0) << "slot " << i;
        }
#endif
        live[i] = nullptr;
    }
}

TEST(ContextRegistry, HoldsTwoHundredFiftySixAndReusesTheLowestFreeSlot) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t live[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES] = {};
    fill_registry(200, live);
    if (HasFatalFailure()) {
        empty_registry(live);
        return;
    }
    live[200] = wmtk_ctx_allocate_new_context();
    ASSERT_NE(live[200], nullptr);
    EXPECT_EQ(g_valid_allocated_handles_list[200], live[200]);

    log.clear();
    EXPECT_EQ(wmtk_ctx_allocate_new_context(), nullptr);
    EXPECT_TRUE(log.contains("Unable to allocate communications handle2\n"));
    for (int i = 0; i < WMTK_MAX_ALLOCATED_CONTEXT_HANDLES; ++i) ASSERT_EQ(g_valid_allocated_handles_list[i], live[i]);

        // Free slot 3: the next allocation takes it, not a higher one.
#ifdef WMTK_TEST_SANITIZED
    wmtk::context::registry_slot_for_tests(3, nullptr);
#else
    EXPECT_EQ(wmtk_ctx_free_context(live[3]), 0);
#endif
    live[3] = wmtk_ctx_allocate_new_context();
    ASSERT_NE(live[3], nullptr);
    EXPECT_EQ(g_valid_allocated_handles_list[3], live[3]);

    EXPECT_EQ(wmtk_ctx_free_context(live[200]), 0);
    EXPECT_EQ(wmtk_ctx_free_context(live[3]), 0);
    live[200] = live[3] = nullptr;
    empty_registry(live);
}

TEST(ContextLifecycle, InitialisationResetsSlotsAndKeepsStreamSetUp) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
    ASSERT_NE(h, nullptr);
    wmtk_context_t* ctx = as_context(h);
    // A system that has streamed: slots in use with orientation buffers, counters, queued records.
    ctx->num_configured_aps = 2;
    ctx->expected_sync_delta = 20;
    ctx->minimum_sync_value = 123456;
    ctx->max_data_delay_seconds = 3;
    ctx->error_handling_behavior = WMTKE_EHB_RETURN_PARTIAL_RECORD;
    ctx->total_sample_lists_collected = 99;
    ctx->more_data_available_flag = true;
    for (int s = 0; s < 3; ++s) {
        per_device_info_t& slot = ctx->sensor_list[s];
        slot.discovered_device_id_data.device_id = 1000 + s;
        ASSERT_EQ(wmtk_initialize_orientation_info(&slot.discovered_device_id_data.orientation_info, 128.0,
                                                   static_cast<wmtk_orientation_model_t>(0), 0.0),
                  0);
        slot.compensation_data.raw_calibration_version = 1000 + s;
        slot.user_meta_data_uint32_list = 5;
        std::strcpy(slot.user_meta_data_strings, "left wrist");
        ASSERT_EQ(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, 1000 + s), 0);
        wmtk_record_t rec;
        wmtk_record_init_empty(&rec);
        rec.sync_val64 = 77;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(slot.sensor_sample_list_ptr, &rec), 0);
    }
    ctx->ap_handle_list[0].data_array[10].sync_val64 = 42;

    ASSERT_EQ(wmtk_ctx_initialize_context(h), 0);

    EXPECT_EQ(ctx->num_configured_aps, 0U);
    EXPECT_EQ(ctx->expected_sync_delta, 20U);
    EXPECT_EQ(ctx->minimum_sync_value, 123456U);
    EXPECT_EQ(ctx->max_data_delay_seconds, 0xFFFF);
    EXPECT_EQ(ctx->error_handling_behavior, WMTKE_EHB_OMIT_RECORD);
    EXPECT_EQ(ctx->total_sample_lists_collected, 0U);
    EXPECT_FALSE(ctx->more_data_available_flag);
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const per_device_info_t& slot = ctx->sensor_list[s];
        EXPECT_EQ(slot.discovered_device_id_data.device_id, 0U);
        EXPECT_TRUE(slot.discovered_device_id_data.first_sample);
        EXPECT_EQ(slot.discovered_device_id_data.mag_buffer_index, -1);
        EXPECT_EQ(slot.discovered_device_id_data.orientation_info.q_buff, nullptr);
        EXPECT_EQ(slot.user_meta_data_strings[0], '\0');
    }
    EXPECT_EQ(ctx->sensor_list[1].compensation_data.raw_calibration_version, 1001U);
    uint32_t length = 0;
    ASSERT_EQ(wmtk_disk_ll_get_current_length2(ctx->sensor_list[2].sensor_sample_list_ptr, &length), 0);
    EXPECT_EQ(length, 1U);
    wmtk_record_t blank;
    wmtk_record_init_empty(&blank);
    for (const wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        EXPECT_EQ(ap.data_array_start_idx, -1);
        EXPECT_EQ(ap.data_array_end_idx, -1);
        for (const wmtk_record_t& rec : ap.data_array) ASSERT_EQ(std::memcmp(&rec, &blank, sizeof rec), 0);
    }
    // Orientation buffers set up after initialisation are released by free (ASan checks both).
    ASSERT_EQ(wmtk_initialize_orientation_info(&ctx->sensor_list[7].discovered_device_id_data.orientation_info, 128.0,
                                               static_cast<wmtk_orientation_model_t>(0), 0.0),
              0);
    EXPECT_EQ(wmtk_ctx_free_context(h), 0);
}

// Dequeues leave the queue's new head and freed nodes in memory (the file is written back lazily).
// Freeing the context writes them back: the file read afterwards is the queue's list alone, the
// records not handed out in sync order, linked both ways, every other node blank.
std::vector<wmtk_record_ll_disk_data_t> lifecycle_queue_nodes(const std::string& path) {
    std::vector<wmtk_record_ll_disk_data_t> nodes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nodes;
    wmtk_record_ll_disk_data_t node;
    while (std::fread(&node, sizeof node, 1, f) == 1) nodes.push_back(node);
    const bool whole = std::feof(f) && std::ftell(f) == static_cast<long>(nodes.size() * sizeof node);
    std::fclose(f);
    if (!whole) nodes.clear();
    return nodes;
}

TEST(ContextLifecycle, FreedContextLeavesItsQueueFileAValidList) {
    QueueDir dir;
    LogCapture log;
    wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
    ASSERT_NE(h, nullptr);
    wmtk_disk_ll_t* queue = as_context(h)->sensor_list[3].sensor_sample_list_ptr;
    ASSERT_EQ(wmtk_disk_ll_init(queue, 4711), 0);
    // 150 records, every fifth one late (inserted behind its predecessors), then 40 handed out.
    std::map<uint64_t, uint32_t> waiting;
    for (uint32_t k = 0; k < 150; ++k) {
        wmtk_record_t rec;
        wmtk_record_init_empty(&rec);
        rec.sync_val64 = 1000 + 3 * k - (k % 5 == 4 ? 7 : 0);
        rec.tag_data = k + 1;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(queue, &rec), 0);
        waiting[rec.sync_val64] = rec.tag_data;
    }
    for (int k = 0; k < 40; ++k) {
        wmtk_record_t out;
        ASSERT_EQ(wmtk_disk_ll_dequeue_head(queue, &out), 0);
        ASSERT_EQ(out.sync_val64, waiting.begin()->first);
        waiting.erase(waiting.begin());
    }
    ASSERT_NE(queue->cache_dirty, 0U) << "the dequeues' changes are still to be written to the file";
    ASSERT_EQ(wmtk_ctx_free_context(h), 0);

    const std::vector<wmtk_record_ll_disk_data_t> nodes = lifecycle_queue_nodes(dir.prefix() + "fifo.4711.dat");
    ASSERT_EQ(nodes.size(), 150U);
    int32_t head = -1;
    for (const wmtk_record_ll_disk_data_t& n : nodes) {
        if (n.data.sync_val64 != 0 && n.next_smaller_idx == -1) {
            ASSERT_EQ(head, -1) << "two heads: " << head << " and " << n.idx;
            head = n.idx;
        }
    }
    std::vector<bool> listed(nodes.size());
    int32_t cur = head;
    int32_t smaller = -1;
    for (const auto& [key, tag] : waiting) {
        ASSERT_GE(cur, 0);
        ASSERT_LT(static_cast<size_t>(cur), nodes.size());
        ASSERT_FALSE(listed[static_cast<size_t>(cur)]) << "the list runs in a circle at " << cur;
        const wmtk_record_ll_disk_data_t& n = nodes[static_cast<size_t>(cur)];
        EXPECT_EQ(n.idx, cur);
        EXPECT_EQ(n.next_smaller_idx, smaller);
        EXPECT_EQ(n.data.sync_val64, key);
        EXPECT_EQ(n.data.tag_data, tag);
        listed[static_cast<size_t>(cur)] = true;
        smaller = cur;
        cur = n.prev_larger_idx;
    }
    EXPECT_EQ(cur, -1) << "the tail links on";
    wmtk_record_ll_disk_data_t blank;
    std::memset(static_cast<void*>(&blank), 0, sizeof blank);
    blank.prev_larger_idx = blank.next_smaller_idx = -1;
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (listed[k]) continue;
        blank.idx = static_cast<int32_t>(k);
        EXPECT_EQ(std::memcmp(&nodes[k], &blank, sizeof blank), 0) << "node " << k << " was handed out";
    }
}

TEST(ContextLifecycle, RepeatedCyclesLeaveNoOpenFiles) {
    QueueDir dir;
    LogCapture log;
    const int before = wmtk_test::open_descriptor_count();
    for (int cycle = 0; cycle < 3; ++cycle) {
        wmtk_ctx_t h = wmtk_ctx_allocate_new_context();
        ASSERT_NE(h, nullptr);
        for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s)
            ASSERT_EQ(wmtk_disk_ll_init(as_context(h)->sensor_list[s].sensor_sample_list_ptr, 500 + s), 0);
        ASSERT_EQ(wmtk_ctx_free_context(h), 0);
    }
    EXPECT_EQ(wmtk_test::open_descriptor_count(), before);
    // Names are released with their queues: every cycle reused the same 36 files.
    EXPECT_EQ(dir.files().size(), 36U);
    EXPECT_FALSE(log.contains("is in use"));
}

}  // namespace
