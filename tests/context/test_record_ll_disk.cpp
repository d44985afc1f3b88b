// Correlation queues: order, replacement, empty and full queues, the node file, names and
// corruption reports; a randomised comparison against an ordered map.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/context_fixture.h"
#include "foundation/wmtk_record.h"
#include "support/failing_allocations.h"
#include "support/text_lines.h"

using wmtk_test::LogCapture;

using wmtk_test::QueueDir;

namespace {

// A queue header with its file in a private directory.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        ll_ = wmtk_disk_ll_allocate();
        ASSERT_NE(ll_, nullptr);
        ASSERT_EQ(wmtk_disk_ll_init(ll_, 1234), 0);
    }
    void TearDown() override { wmtk_disk_ll_release(ll_); }

    static wmtk_record_t record(uint64_t key, uint32_t payload = 0) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = key;
        r.tag_data = payload;
        return r;
    }
    int insert(uint64_t key, uint32_t payload = 0) {
        const wmtk_record_t r = record(key, payload);
        return wmtk_disk_ll_insert_in_order(ll_, &r);
    }
    static bool is_empty_record(const wmtk_record_t& r) {
        wmtk_record_t blank;
        wmtk_record_init_empty(&blank);
        return std::memcmp(&r, &blank, sizeof r) == 0;
    }
    int bits_set() const {
        int n = 0;
        for (uint8_t b : ll_->free_sample_list) n += __builtin_popcount(b);
        return n;
    }

    QueueDir dir_;
    LogCapture log_;
    wmtk_disk_ll_t* ll_ = nullptr;
};

// Inserts then drains; at each dequeue the head node's index and the key it yields are checked.
struct OrderCase {
    const char* name;
    std::vector<uint64_t> keys;
    std::vector<std::pair<uint64_t, int32_t>> drained;  // key, node it came from
};

TEST_F(Queue, KeepsSyncOrderOnReusedNodes) {
    const OrderCase cases[] = {
        {"late key goes between", {5, 3, 4}, {{3, 1}, {4, 2}, {5, 0}}},
        {"in order", {1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}}},
        {"reverse", {9, 8, 7}, {{7, 2}, {8, 1}, {9, 0}}},
        {"equal key replaces in place", {4, 6, 4}, {{4, 0}, {6, 1}}},
        {"single", {42}, {{42, 0}}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.keys.size(); ++i) ASSERT_EQ(insert(c.keys[i], static_cast<uint32_t>(i)), 0);
        ASSERT_EQ(wmtk_disk_ll_validate(ll_), 0);
        ASSERT_EQ(ll_->current_length, static_cast<int32_t>(c.drained.size()));
        for (const auto& [key, node] : c.drained) {
            EXPECT_EQ(ll_->head_smallest_idx, node);
            wmtk_record_t out;
            ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
            EXPECT_EQ(out.sync_val64, key);
            EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
        }
        // Drained: both ends -1, no bit set, and the next insert starts at node 0 again.
        EXPECT_EQ(ll_->head_smallest_idx, -1);
        EXPECT_EQ(ll_->tail_largest_idx, -1);
        EXPECT_EQ(ll_->current_length, 0);
        EXPECT_EQ(bits_set(), 0);
    }
    ASSERT_EQ(insert(100), 0);
    EXPECT_EQ(ll_->head_smallest_idx, 0);
}

TEST_F(Queue, EqualKeyKeepsTheNewerRecord) {
    ASSERT_EQ(insert(10, 1), 0);
    ASSERT_EQ(insert(20, 2), 0);
    ASSERT_EQ(insert(10, 3), 0);
    EXPECT_EQ(ll_->current_length, 2);
    wmtk_record_t out;
    ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
    EXPECT_EQ(out.tag_data, 3U);
}

TEST_F(Queue, EmptyQueueClearsTheCallersRecord) {
    wmtk_record_t out = record(99, 99);
    out.accl_x_axis = 7;
    EXPECT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), WMTK_NO_MORE_DATA);
    EXPECT_TRUE(is_empty_record(out));
    out = record(99, 99);
    EXPECT_EQ(wmtk_disk_ll_peak_head(ll_, &out), WMTK_NO_MORE_DATA);
    EXPECT_TRUE(is_empty_record(out));
    out = record(99, 99);
    EXPECT_EQ(wmtk_disk_ll_peak_head_n(nullptr, &out, 0), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(is_empty_record(out));
    EXPECT_EQ(wmtk_disk_ll_get_available(nullptr), 0);
    EXPECT_EQ(wmtk_disk_ll_get_available(ll_), WMTK_DISK_LL_MAX_ELEMENTS);
}

TEST_F(Queue, PeekWalksFromTheHead) {
    ASSERT_EQ(insert(8, 1), 0);
    ASSERT_EQ(insert(9, 2), 0);
    wmtk_record_t out;
    ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &out, 1), 0);
    EXPECT_EQ(out.sync_val64, 9U);
    ASSERT_EQ(wmtk_disk_ll_peak_head(ll_, &out), 0);
    EXPECT_EQ(out.sync_val64, 8U);
    EXPECT_EQ(ll_->current_length, 2);
}

TEST_F(Queue, IndexLimitAndFullQueue) {
    EXPECT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, WMTK_DISK_LL_MAX_ELEMENTS, true), WMTK_INVALID_PARAM);
    EXPECT_TRUE(
        log_.contains("WMTK_INVALID_PARAM idx(6451200) >= max_disk_ll_elements(6451200), current_length = 0\n"));
    EXPECT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, WMTK_DISK_LL_MAX_ELEMENTS - 1, true), 0);
    EXPECT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, WMTK_DISK_LL_MAX_ELEMENTS - 1, false), 0);

    // A full queue refuses the record before writing anything.
    ASSERT_EQ(insert(5), 0);
    std::fflush(ll_->file_handle);
    struct stat before {};
    ASSERT_EQ(stat((dir_.prefix() + "fifo.1234.dat").c_str(), &before), 0);
    ll_->current_length = WMTK_DISK_LL_MAX_ELEMENTS;
    log_.clear();
    EXPECT_EQ(insert(6), WMTK_INVALID_PARAM);
    EXPECT_TRUE(log_.contains("WMTK_INVALID_PARAM idx(6451200) >= max_disk_ll_elements(6451200)"));
    std::fflush(ll_->file_handle);
    struct stat after {};
    ASSERT_EQ(stat((dir_.prefix() + "fifo.1234.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(ll_->tail_largest_idx, 0);
    ll_->current_length = 1;
}

// Emptying a queue clears every bit it set, the far ones included (emptying clears only the
// bytes up to the highest one ever set); a reset header is the zero-filled one, without file or
// name, and opens again like a new one.
TEST_F(Queue, CloseAndResetClearEveryBitTheQueueSet) {
    const uint32_t far = WMTK_DISK_LL_MAX_ELEMENTS - 1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "close" : "reset");
        for (uint64_t k : {7, 8, 9}) ASSERT_EQ(insert(k), 0);
        ASSERT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, 4000, true), 0);
        ASSERT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, far, true), 0);
        ASSERT_EQ(wmtk_disk_ll_mark_sample_idx_status(ll_, 4000, false), 0);
        ASSERT_EQ(bits_set(), 4);
        if (round == 0) {
            ASSERT_EQ(wmtk_disk_ll_close(ll_), 0);
            EXPECT_EQ(ll_->head_smallest_idx, -1);
        } else {
            wmtk_disk_ll_reset(ll_);
            EXPECT_EQ(ll_->head_smallest_idx, 0);
            EXPECT_EQ(ll_->tail_largest_idx, 0);
            EXPECT_EQ(ll_->file_writes, 0u);
            EXPECT_EQ(ll_->cache_dirty, 0u);
        }
        EXPECT_EQ(bits_set(), 0);
        EXPECT_EQ(ll_->current_length, 0);
        EXPECT_EQ(ll_->file_handle, nullptr);
        EXPECT_EQ(ll_->file_name[0], '\0');
        // The name is free again: the same device opens its file anew, empty.
        ASSERT_EQ(wmtk_disk_ll_open(ll_, 1234), 0);
        EXPECT_EQ(wmtk_test::file_size(dir_.prefix() + "fifo.1234.dat"), 0);
        ASSERT_EQ(insert(1), 0);
        EXPECT_EQ(ll_->head_smallest_idx, 0);
        wmtk_record_t out;
        ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
        EXPECT_EQ(out.sync_val64, 1u);
    }
}

// The file read back with plain I/O holds the nodes as laid out; a freed node is blank.
TEST_F(Queue, FileHoldsTheNodeLayout) {
    ASSERT_EQ(insert(5, 55), 0);
    ASSERT_EQ(insert(3, 33), 0);
    ASSERT_EQ(insert(4, 44), 0);
    wmtk_record_t out;
    ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);  // frees node 1 (key 3)
    // The file is the queue's spill store: what a dequeue changes stays in memory until synced.
    ASSERT_EQ(wmtk_disk_ll_sync(ll_), 0);
    ASSERT_EQ(std::fflush(ll_->file_handle), 0);

    FILE* f = std::fopen((dir_.prefix() + "fifo.1234.dat").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(3 * 416);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    auto i32 = [&](size_t off) {
        int32_t v;
        std::memcpy(&v, &bytes[off], 4);
        return v;
    };
    auto u64 = [&](size_t off) {
        uint64_t v;
        std::memcpy(&v, &bytes[off], 8);
        return v;
    };
    // node 0: key 5, the tail; node 2: key 4, now the head.
    EXPECT_EQ(i32(0), 0);
    EXPECT_EQ(i32(4), -1);
    EXPECT_EQ(i32(8), 2);
    EXPECT_EQ(u64(16), 5U);
    EXPECT_EQ(i32(832 + 0), 2);
    EXPECT_EQ(i32(832 + 4), 0);
    EXPECT_EQ(i32(832 + 8), -1);
    EXPECT_EQ(u64(832 + 16), 4U);
    EXPECT_EQ(bytes[832 + 16 + 88], 1);  // gyro_temperature_sensor_selected of the stored record
    // node 1: blank.
    EXPECT_EQ(i32(416 + 0), 1);
    EXPECT_EQ(i32(416 + 4), -1);
    EXPECT_EQ(i32(416 + 8), -1);
    for (size_t k = 416 + 16; k < 832; ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k;
}

TEST_F(Queue, ValidateReportsInjectedCorruption) {
    for (uint64_t k : {10, 20, 30}) ASSERT_EQ(insert(k), 0);
    ASSERT_EQ(wmtk_disk_ll_validate(ll_), 0);
    wmtk_record_ll_disk_data_t node;

    // Bitmap count against the length.
    ll_->free_sample_list[1] |= 1;
    log_.clear();
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), WMTK_CORRUPT_DISK_FIFO);
    EXPECT_TRUE(log_.contains("current_length(3) != bin_array_length(4), head=0, tail=2\n"));
    ll_->free_sample_list[1] &= static_cast<uint8_t>(~1U);

    // A broken back link is logged and the walk goes on.
    ASSERT_EQ(wmtk_disk_ll_read_sample(ll_, 2, &node), 0);
    node.next_smaller_idx = 0;
    ASSERT_EQ(wmtk_disk_ll_write_sample(ll_, 2, &node), 0);
    log_.clear();
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
    EXPECT_TRUE(log_.contains("ERROR: disk fifo corruption, next_smaller_idx(0) != cur_rec_idx(1)"));
    node.next_smaller_idx = 1;
    ASSERT_EQ(wmtk_disk_ll_write_sample(ll_, 2, &node), 0);

    // The ends, through the queue's own writes (the cached head and tail see them).
    ASSERT_EQ(wmtk_disk_ll_read_sample(ll_, 0, &node), 0);
    node.next_smaller_idx = 7;
    ASSERT_EQ(wmtk_disk_ll_write_sample(ll_, 0, &node), 0);
    log_.clear();
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), WMTK_CORRUPT_DISK_FIFO);
    EXPECT_TRUE(log_.contains("cur_rec.next_smaller_idx != -1, 7\n"));
    node.next_smaller_idx = -1;
    ASSERT_EQ(wmtk_disk_ll_write_sample(ll_, 0, &node), 0);

    ASSERT_EQ(wmtk_disk_ll_read_sample(ll_, 2, &node), 0);
    node.prev_larger_idx = 9;
    ASSERT_EQ(wmtk_disk_ll_write_sample(ll_, 2, &node), 0);
    log_.clear();
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), WMTK_CORRUPT_DISK_FIFO);
    EXPECT_TRUE(log_.contains("cur_rec.prev_larger_idx != -1, 9\n"));
}

// Random traffic against an ordered map (equal keys replace): contents, order, lengths and the
// node each record sits on (lowest free node first) agree throughout.
TEST_F(Queue, MatchesAnOrderedMapUnderRandomTraffic) {
    std::mt19937_64 rng(20120510);
    struct Entry {
        uint32_t payload;
        int32_t node;
    };
    std::map<uint64_t, Entry> model;
    std::set<int32_t> used;
    uint64_t next_key = 1000;
    uint32_t payload = 0;
    auto lowest_free = [&] {
        int32_t n = 0;
        while (used.count(n)) ++n;
        return n;
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned op = static_cast<unsigned>(rng() % 100);
        if (op < 55) {
            uint64_t key;
            const unsigned kind = static_cast<unsigned>(rng() % 100);
            if (kind < 80 || model.empty())
                key = next_key += 1 + rng() % 3;  // in order
            else if (kind < 90)
                key = next_key - rng() % 40;  // late
            else {                            // equal
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                key = it->first;
            }
            ++payload;
            ASSERT_EQ(insert(key, payload), 0);
            auto it = model.find(key);
            if (it != model.end()) {
                it->second.payload = payload;
            } else {
                const int32_t node = lowest_free();
                used.insert(node);
                model[key] = {payload, node};
            }
        } else if (op < 90) {
            wmtk_record_t out;
            const int r = wmtk_disk_ll_dequeue_head(ll_, &out);
            if (model.empty()) {
                ASSERT_EQ(r, WMTK_NO_MORE_DATA);
            } else {
                ASSERT_EQ(r, 0);
                auto it = model.begin();
                ASSERT_EQ(out.sync_val64, it->first);
                ASSERT_EQ(out.tag_data, it->second.payload);
                used.erase(it->second.node);
                model.erase(it);
            }
        } else if (!model.empty()) {
            const int n = static_cast<int>(rng() % model.size());
            wmtk_record_t out;
            ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &out, n), 0);
            auto it = model.begin();
            std::advance(it, n);
            ASSERT_EQ(out.sync_val64, it->first);
            ASSERT_EQ(out.tag_data, it->second.payload);
        }
        ASSERT_EQ(ll_->current_length, static_cast<int32_t>(model.size())) << "step " << step;
        ASSERT_EQ(ll_->head_smallest_idx, model.empty() ? -1 : model.begin()->second.node);
        ASSERT_EQ(ll_->tail_largest_idx, model.empty() ? -1 : model.rbegin()->second.node);
        if (step % 50 == 0) {
            ASSERT_EQ(wmtk_disk_ll_validate(ll_), 0) << "step " << step;
        }
    }
    ASSERT_EQ(wmtk_disk_ll_validate(ll_), 0);
}

// File names: the prefix as given, one file per id-0 header, a second live queue of the same id
// on a numbered name, a refused long prefix, an unwritable prefix.
TEST(QueueFiles, NamesFollowPrefixAndNeverCollide) {
    QueueDir dir;
    LogCapture log;
    ASSERT_EQ(mkdir((dir.path() + "/q").c_str(), 0700), 0);
    auto open_with = [](const std::string& prefix, uint32_t id) {
        EXPECT_EQ(wmtk_ctx_set_correlation_fifo_temp_directory(prefix.c_str()), 0);
        wmtk_disk_ll_t* ll = wmtk_disk_ll_allocate();
        EXPECT_EQ(wmtk_disk_ll_open(ll, id), 0);
        return ll;
    };
    auto exists = [](const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0;
    };
    wmtk_disk_ll_t* a = open_with(dir.prefix() + "q/", 1234);
    EXPECT_TRUE(exists(dir.prefix() + "q/fifo.1234.dat"));
    wmtk_disk_ll_t* b = open_with(dir.prefix() + "q", 1234);
    EXPECT_TRUE(exists(dir.prefix() + "qfifo.1234.dat"));
    // The same id twice under one prefix, both live.
    wmtk_disk_ll_t* c = open_with(dir.prefix() + "q/", 1234);
    EXPECT_TRUE(exists(dir.prefix() + "q/fifo.1234.2.dat"));
    EXPECT_TRUE(log.contains(":WRN: Correlation queue file " + dir.prefix() + "q/fifo.1234.dat is in use, using " +
                             dir.prefix() + "q/fifo.1234.2.dat\n"));
    // Id 0: named from the header's address, one file each.
    wmtk_disk_ll_t* z1 = open_with(dir.prefix(), 0);
    wmtk_disk_ll_t* z2 = open_with(dir.prefix(), 0);
    char name[64];
    for (wmtk_disk_ll_t* z : {z1, z2}) {
        std::snprintf(name, sizeof name, "fifo.%016" PRIXPTR ".dat", reinterpret_cast<uintptr_t>(z));
        EXPECT_TRUE(exists(dir.prefix() + name)) << name;
    }
    // A later prefix moves nothing: a's queue still writes its own file.
    ASSERT_EQ(wmtk_ctx_set_correlation_fifo_temp_directory((dir.prefix() + "elsewhere/").c_str()), 0);
    ASSERT_EQ(wmtk_disk_ll_init(a, 99), 0);
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    ASSERT_EQ(wmtk_disk_ll_insert_in_order(a, &r), 0);
    ASSERT_EQ(std::fflush(a->file_handle), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir.prefix() + "q/fifo.1234.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 416);

    // A prefix of 4096 characters is refused and the old one kept.
    const std::string too_long(4096, 'x');
    EXPECT_EQ(wmtk_ctx_set_correlation_fifo_temp_directory(too_long.c_str()), WMTK_INVALID_PARAM);
    // An unwritable prefix (the old one names a missing folder): 9, and the header stays unusable.
    log.clear();
    wmtk_disk_ll_t* bad = wmtk_disk_ll_allocate();
    EXPECT_EQ(wmtk_disk_ll_open(bad, 7), WMTK_INSUFFICIENT_RESOURCES);
    // The line names the file and the system's reason.
    EXPECT_TRUE(log.contains("Unable to create temp file for disk FIFO " + dir.prefix() +
                             "elsewhere/fifo.7.dat: No such file or directory\n"))
        << log.text();
    EXPECT_EQ(wmtk_disk_ll_insert_in_order(bad, &r), WMTK_INVALID_PARAM);
    EXPECT_TRUE(log.contains("Null file handle for disk correlation fifo...\n"));

    for (wmtk_disk_ll_t* ll : {a, b, c, z1, z2, bad}) wmtk_disk_ll_release(ll);
}

// A queue file whose name cannot be recorded is not created: 8 instead of an exception, and the
// header opens once memory is there. (No log capture here: it would allocate too.)
TEST(QueueFiles, NoMemoryForTheNameGives8AndLeavesNoFile) {
    QueueDir dir;
    wmtk_disk_ll_t* ll = wmtk_disk_ll_allocate();
    ASSERT_NE(ll, nullptr);
    int status = 0;
    size_t refused = 0;
    {
        wmtk_test::FailingAllocations fail(wmtk_test::FailingAllocations::kEverySize);
        status = wmtk_disk_ll_open(ll, 1234);
        refused = fail.refused();
    }
    EXPECT_EQ(status, WMTK_MEMORY_ALLOCATION_ERROR);
    EXPECT_GE(refused, 1u);
    EXPECT_EQ(ll->file_handle, nullptr);
    EXPECT_TRUE(dir.files().empty());
    EXPECT_EQ(wmtk_disk_ll_open(ll, 1234), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"fifo.1234.dat"});
    wmtk_disk_ll_release(ll);
}

}  // namespace
