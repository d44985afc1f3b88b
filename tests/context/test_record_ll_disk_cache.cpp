// Correlation queues and their node cache: whatever mix of inserts, replacements, dequeues and
// deep peeks, the queue answers as an ordered map would and its file holds exactly the nodes the
// cache holds; reads past the end of the file, failed writes and streams without a descriptor.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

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

using wmtk_test::LogCapture;

using wmtk_test::QueueDir;

namespace {

constexpr size_t kNode = sizeof(wmtk_record_ll_disk_data_t);

wmtk_record_t record(uint64_t key, uint32_t payload) {
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    r.sync_val64 = key;
    r.tag_data = payload;
    return r;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

wmtk_record_ll_disk_data_t node_in(const std::vector<uint8_t>& bytes, int32_t idx) {
    wmtk_record_ll_disk_data_t n;
    std::memset(static_cast<void*>(&n), 0xEE, sizeof n);
    const size_t at = static_cast<size_t>(idx) * kNode;
    if (idx >= 0 && at + kNode <= bytes.size()) std::memcpy(static_cast<void*>(&n), &bytes[at], kNode);
    return n;
}

// Traffic mixes (percent of steps): in-order inserts, late inserts up to `late_span` places
// back, equal keys, dequeues, peeks anywhere in the queue. Queues grow well past the cache's
// 64 nodes so that read-ahead, eviction and reuse of freed nodes all take part.
struct Mix {
    const char* name;
    unsigned in_order, late, equal, dequeue;  // the rest are peeks
    uint64_t late_span;
    int steps;
};

constexpr Mix kMixes[] = {
    {"mostly in order, drained in step", 50, 2, 2, 42, 5, 3000},
    {"late records walk back past the read-ahead", 40, 15, 5, 35, 60, 3000},
    {"replacements and deep peeks", 35, 5, 20, 25, 40, 2500},
    {"growing then drained to empty", 70, 5, 5, 10, 30, 1500},
};

class QueueCache : public ::testing::Test {
protected:
    void SetUp() override {
        ll_ = wmtk_disk_ll_allocate();
        ASSERT_NE(ll_, nullptr);
        ASSERT_EQ(wmtk_disk_ll_init(ll_, 4321), 0);
        path_ = dir_.prefix() + "fifo.4321.dat";
    }
    void TearDown() override { wmtk_disk_ll_release(ll_); }

    // The file, read with plain I/O, holds every cached node that the head window does not hold
    // (those are newer than the file), byte for byte.
    void expect_cache_matches_file() {
        ASSERT_EQ(std::fflush(ll_->file_handle), 0);
        const std::vector<uint8_t> bytes = file_bytes(path_);
        for (uint32_t s = 0; s < WMTK_DISK_LL_CACHE_ENTRIES; ++s) {
            if (ll_->cache_tag[s] == 0 || (ll_->cache_dirty >> s & 1) != 0) continue;
            const wmtk_record_ll_disk_data_t n = node_in(bytes, static_cast<int32_t>(ll_->cache_tag[s] - 1));
            ASSERT_EQ(std::memcmp(&n, &ll_->cache[s], kNode), 0) << "cached node " << ll_->cache_tag[s] - 1;
        }
    }

    // Synced first: the file is the queue's spill store and the head window lives in memory until
    // then. The file holds every cached node, the queue's list in the model's order with the
    // model's records, and (unless a failed insert left its node behind) every other node blank,
    // as the nodes a dequeue frees are blanked.
    void expect_file_matches(const std::map<uint64_t, uint32_t>& model, bool others_blank = true) {
        ASSERT_NO_FATAL_FAILURE(expect_cache_matches_file());
        ASSERT_EQ(wmtk_disk_ll_sync(ll_), 0);
        ASSERT_EQ(ll_->cache_dirty, 0u);
        ASSERT_NO_FATAL_FAILURE(expect_cache_matches_file());
        const std::vector<uint8_t> bytes = file_bytes(path_);
        ASSERT_EQ(bytes.size() % kNode, 0u);
        std::vector<bool> listed(bytes.size() / kNode);
        int32_t cur = ll_->head_smallest_idx;
        int32_t before = -1;
        for (const auto& [key, payload] : model) {
            const wmtk_record_ll_disk_data_t n = node_in(bytes, cur);
            ASSERT_EQ(n.idx, cur);
            ASSERT_EQ(n.next_smaller_idx, before);
            ASSERT_EQ(n.data.sync_val64, key);
            ASSERT_EQ(n.data.tag_data, payload);
            listed[static_cast<size_t>(cur)] = true;
            before = cur;
            cur = n.prev_larger_idx;
        }
        ASSERT_EQ(cur, -1);
        ASSERT_EQ(before, ll_->tail_largest_idx);
        if (!others_blank) return;
        wmtk_record_ll_disk_data_t blank;
        std::memset(static_cast<void*>(&blank), 0, sizeof blank);
        blank.prev_larger_idx = blank.next_smaller_idx = -1;
        for (size_t k = 0; k < listed.size(); ++k) {
            if (listed[k]) continue;
            blank.idx = static_cast<int32_t>(k);
            const wmtk_record_ll_disk_data_t n = node_in(bytes, static_cast<int32_t>(k));
            ASSERT_EQ(std::memcmp(&n, &blank, kNode), 0) << "freed node " << k;
        }
    }

    void run(const Mix& mix, uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::map<uint64_t, uint32_t> model;
        uint64_t next_key = 5000;
        uint32_t payload = 0;
        auto pick = [&] {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            return it;
        };
        for (int step = 0; step < mix.steps; ++step) {
            SCOPED_TRACE(step);
            const unsigned op = static_cast<unsigned>(rng() % 100);
            wmtk_record_t out;
            if (op < mix.in_order + mix.late + mix.equal) {
                uint64_t key = next_key += 1 + rng() % 3;
                if (op >= mix.in_order && op < mix.in_order + mix.late) key -= 1 + rng() % mix.late_span;
                if (op >= mix.in_order + mix.late && !model.empty()) key = pick()->first;
                const wmtk_record_t r = record(key, ++payload);
                ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
                model[key] = payload;
            } else if (op < mix.in_order + mix.late + mix.equal + mix.dequeue) {
                const int r = wmtk_disk_ll_dequeue_head(ll_, &out);
                if (model.empty()) {
                    ASSERT_EQ(r, WMTK_NO_MORE_DATA);
                    continue;
                }
                ASSERT_EQ(r, 0);
                ASSERT_EQ(out.sync_val64, model.begin()->first);
                ASSERT_EQ(out.tag_data, model.begin()->second);
                model.erase(model.begin());
            } else if (!model.empty()) {
                const int n = static_cast<int>(rng() % model.size());
                ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &out, n), 0);
                auto it = model.begin();
                std::advance(it, n);
                ASSERT_EQ(out.sync_val64, it->first);
                ASSERT_EQ(out.tag_data, it->second);
            }
            ASSERT_EQ(ll_->current_length, static_cast<int32_t>(model.size()));
            // Synced rarely, so that the head window moves on (and is written back) on its own.
            if (step % 10 == 0) {
                ASSERT_NO_FATAL_FAILURE(expect_cache_matches_file());
            }
            if (step % 250 == 0) {
                ASSERT_NO_FATAL_FAILURE(expect_file_matches(model));
            }
        }
        while (!model.empty()) {
            wmtk_record_t out;
            ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
            ASSERT_EQ(out.sync_val64, model.begin()->first);
            ASSERT_EQ(out.tag_data, model.begin()->second);
            model.erase(model.begin());
        }
        ASSERT_NO_FATAL_FAILURE(expect_file_matches(model));
        ASSERT_EQ(wmtk_disk_ll_validate(ll_), 0);
    }

    QueueDir dir_;
    LogCapture log_;
    wmtk_disk_ll_t* ll_ = nullptr;
    std::string path_;
};

TEST_F(QueueCache, AnswersAsAnOrderedMapAndTheFileHoldsWhatTheCacheHolds) {
    uint64_t seed = 1;
    for (const Mix& mix : kMixes) {
        SCOPED_TRACE(mix.name);
        ASSERT_NO_FATAL_FAILURE(run(mix, seed++));
        // The next mix starts from an emptied queue on the same file: nodes are reused from 0.
        ASSERT_EQ(wmtk_disk_ll_init(ll_, 4321), 0);
    }
}

// A node at or past the end of the file is an error; the last nodes of the file read whole even
// though fewer nodes than a read-ahead follow them.
TEST_F(QueueCache, ReadsAtTheEndOfTheFile) {
    for (uint32_t k = 0; k < 5; ++k) {
        const wmtk_record_t r = record(100 + k, k);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
    }
    // Forget what the cache holds so that every read goes to the file.
    std::memset(ll_->cache_tag, 0, sizeof ll_->cache_tag);
    wmtk_record_ll_disk_data_t n;
    ASSERT_EQ(wmtk_disk_ll_read_sample(ll_, 3, &n), 0);
    EXPECT_EQ(n.data.sync_val64, 103U);
    ASSERT_EQ(wmtk_disk_ll_read_sample(ll_, 4, &n), 0);
    EXPECT_EQ(n.data.sync_val64, 104U);
    EXPECT_EQ(n.prev_larger_idx, -1);
    EXPECT_EQ(wmtk_disk_ll_read_sample(ll_, 5, &n), WMTK_FILE_ERROR);
    EXPECT_TRUE(log_.contains("fread() on disk_ll returned 0 items read while reading idx 5 at file offset 2080\n"));
    EXPECT_EQ(wmtk_disk_ll_read_sample(ll_, WMTK_DISK_LL_MAX_ELEMENTS - 1, &n), WMTK_FILE_ERROR);
}

// A write the file refuses is reported and forgotten: later reads give what the file holds. A
// dequeue keeps its changes in the head window; the sync that cannot write them back reports it,
// the queue still answers from memory, and a later sync writes them.
TEST_F(QueueCache, FailedWriteLeavesTheFilesContent) {
    for (uint64_t key : {10, 20}) {
        const wmtk_record_t r = record(key, static_cast<uint32_t>(key));
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
    }
    FILE* writable = ll_->file_handle;
    FILE* read_only = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    ll_->file_handle = read_only;
    const wmtk_record_t replacement = record(20, 99);
    EXPECT_EQ(wmtk_disk_ll_insert_in_order(ll_, &replacement), WMTK_FILE_ERROR);
    EXPECT_TRUE(log_.contains("fwrite() on disk_ll returned 0 items written while writing to offset 416, ferror=1"));
    wmtk_record_t out;
    ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &out, 1), 0);
    EXPECT_EQ(out.tag_data, 20U);

    ll_->file_handle = writable;
    ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &replacement), 0);
    ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &out, 1), 0);
    EXPECT_EQ(out.tag_data, 99U);

    ll_->file_handle = read_only;
    log_.clear();
    ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
    EXPECT_EQ(out.tag_data, 10U);
    EXPECT_EQ(wmtk_disk_ll_sync(ll_), WMTK_FILE_ERROR);
    // Both nodes in one write from the freed node on.
    EXPECT_TRUE(log_.contains("fwrite() on disk_ll returned 0 items written while writing to offset 0, ferror=1"));
    // Neither node was written: the file still holds both records, linked as before.
    const std::vector<uint8_t> bytes = file_bytes(path_);
    EXPECT_EQ(node_in(bytes, 0).data.tag_data, 10U);
    EXPECT_EQ(node_in(bytes, 1).data.tag_data, 99U);
    EXPECT_EQ(node_in(bytes, 1).next_smaller_idx, 0);
    EXPECT_EQ(ll_->current_length, 1);
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
    ASSERT_EQ(wmtk_disk_ll_peak_head(ll_, &out), 0);
    EXPECT_EQ(out.tag_data, 99U);
    ll_->file_handle = writable;
    std::fclose(read_only);
    ASSERT_NO_FATAL_FAILURE(expect_file_matches({{20, 99}}));
}

// Dequeues with the two peeks of a resampled set, through a queue much longer than the node
// cache: the head window goes to the file only when it has moved on by most of a cache's worth
// of nodes, in one write each time, not at every dequeue.
TEST_F(QueueCache, DequeuesWriteOnlyWhenTheWindowMoves) {
    constexpr uint32_t kRecords = 700;
    std::map<uint64_t, uint32_t> model;
    for (uint32_t k = 0; k < kRecords; ++k) {
        const wmtk_record_t r = record(1000 + k, k);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
        model[1000 + k] = k;
    }
    const uint64_t after_inserts = ll_->file_writes;
    for (uint32_t k = 0; k < kRecords - 1; ++k) {
        SCOPED_TRACE(k);
        wmtk_record_t r0, r1;
        ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &r0, 0), 0);
        ASSERT_EQ(wmtk_disk_ll_peak_head_n(ll_, &r1, 1), 0);
        ASSERT_EQ(r1.tag_data, k + 1);
        ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &r0), 0);
        ASSERT_EQ(r0.tag_data, k);
        model.erase(model.begin());
        // Until the read-ahead reaches past the first window, no dequeue writes at all.
        if (k < WMTK_DISK_LL_CACHE_ENTRIES - WMTK_DISK_LL_READ_AHEAD) {
            ASSERT_EQ(ll_->file_writes, after_inserts);
        }
        if (k % 97 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_cache_matches_file());
        }
    }
    // The read-ahead reaches into the next window a read-ahead early, so the window moves on
    // every cache less read-ahead nodes.
    EXPECT_LE(ll_->file_writes - after_inserts, kRecords / (WMTK_DISK_LL_CACHE_ENTRIES - WMTK_DISK_LL_READ_AHEAD));
    ASSERT_NO_FATAL_FAILURE(expect_file_matches(model));
}

// A dequeue whose head window must be written back to make room, on a file that refuses the
// write: the dequeue reports it and leaves the queue as it was, and the same record comes again
// once the file takes writes.
TEST_F(QueueCache, DequeueThatCannotWriteTheWindowBackLeavesTheQueue) {
    constexpr uint32_t kRecords = 70;
    for (uint32_t k = 0; k < kRecords; ++k) {
        const wmtk_record_t r = record(1000 + k, k);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
    }
    wmtk_record_t out;
    // The window then holds nodes 0 to 63, and the next dequeue reads node 64 into slot 0.
    for (uint32_t k = 0; k < WMTK_DISK_LL_CACHE_ENTRIES - 1; ++k) ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
    FILE* writable = ll_->file_handle;
    FILE* read_only = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    ll_->file_handle = read_only;
    log_.clear();
    EXPECT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), WMTK_FILE_ERROR);
    EXPECT_EQ(out.tag_data, 63U);
    EXPECT_TRUE(log_.contains("fwrite() on disk_ll returned 0 items written while writing to offset 0, ferror=1"));
    EXPECT_EQ(ll_->head_smallest_idx, 63);
    EXPECT_EQ(ll_->current_length, 7);
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
    ll_->file_handle = writable;
    std::fclose(read_only);

    std::map<uint64_t, uint32_t> model;
    for (uint32_t k = 63; k < kRecords; ++k) model[1000 + k] = k;
    ASSERT_NO_FATAL_FAILURE(expect_file_matches(model));
    for (uint32_t k = 63; k < kRecords; ++k) {
        ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
        EXPECT_EQ(out.tag_data, k);
    }
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
    ASSERT_NO_FATAL_FAILURE(expect_file_matches({}));
}

// A file that cannot grow (size limit reached half-way through the new tail): the insert fails
// with the new node's write and leaves the old tail on file as it was, so the queue is still
// whole and takes the record once the file can grow again.
TEST_F(QueueCache, InsertCutShortByAFullFileLeavesTheOldTail) {
    const wmtk_record_t first = record(10, 1);
    ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &first), 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = kNode + 100;  // node 0 and the first 100 bytes of node 1
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const wmtk_record_t second = record(20, 2);
    const int r = wmtk_disk_ll_insert_in_order(ll_, &second);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r, WMTK_FILE_ERROR);
    EXPECT_TRUE(log_.contains("fwrite() on disk_ll returned 0 items written while writing to offset 416, ferror=1"));
    const std::vector<uint8_t> bytes = file_bytes(path_);
    EXPECT_EQ(node_in(bytes, 0).prev_larger_idx, -1);
    EXPECT_EQ(node_in(bytes, 0).data.tag_data, 1U);
    EXPECT_EQ(ll_->tail_largest_idx, 0);
    EXPECT_EQ(ll_->current_length, 1);
    EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);

    ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &second), 0);
    ASSERT_NO_FATAL_FAILURE(expect_file_matches({{10, 1}, {20, 2}}));
}

// The queue file behind a stream without a descriptor whose n-th write fails (counting from 1).
struct FaultyWrites {
    int fd;
    off64_t position = 0;
    int fail_on;
    int writes = 0;

    static ssize_t read(void* self, char* buf, size_t size) {
        auto* f = static_cast<FaultyWrites*>(self);
        const ssize_t n = pread(f->fd, buf, size, f->position);
        if (n > 0) f->position += n;
        return n;
    }
    static ssize_t write(void* self, const char* buf, size_t size) {
        auto* f = static_cast<FaultyWrites*>(self);
        if (++f->writes == f->fail_on) return 0;
        const ssize_t n = pwrite(f->fd, buf, size, f->position);
        if (n > 0) f->position += n;
        return n;
    }
    static int seek(void* self, off64_t* offset, int whence) {
        auto* f = static_cast<FaultyWrites*>(self);
        if (whence != SEEK_SET) return -1;
        f->position = *offset;
        return 0;
    }
};

// A write that fails while an insert relinks the new node's neighbours is taken back: the insert
// reports the failure, the file and the node cache hold the queue as it was with links that agree,
// and the same insert goes through once the file takes writes again. Inserts between two nodes
// (new node, smaller neighbour, larger neighbour), at the tail and at the head (new node, old end).
TEST_F(QueueCache, FailedWriteDuringAnInsertIsTakenBack) {
    struct Case {
        uint64_t key;
        int fail_on;
    };
    const Case cases[] = {{20, 1}, {20, 2}, {20, 3}, {40, 1}, {40, 2}, {5, 1}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " failing write " + std::to_string(c.fail_on));
        wmtk_disk_ll_release(ll_);
        ll_ = wmtk_disk_ll_allocate();
        ASSERT_NE(ll_, nullptr);
        ASSERT_EQ(wmtk_disk_ll_init(ll_, 4321), 0);
        for (uint64_t key : {10, 30}) {
            const wmtk_record_t r = record(key, static_cast<uint32_t>(key));
            ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
        }
        ASSERT_EQ(std::fflush(ll_->file_handle), 0);
        FaultyWrites faulty{fileno(ll_->file_handle), 0, c.fail_on};
        FILE* stream =
            fopencookie(&faulty, "r+b", {FaultyWrites::read, FaultyWrites::write, FaultyWrites::seek, nullptr});
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::setvbuf(stream, nullptr, _IONBF, 0), 0);
        FILE* own = ll_->file_handle;
        ll_->file_handle = stream;
        const wmtk_record_t r = record(c.key, 99);
        EXPECT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), WMTK_FILE_ERROR);
        ll_->file_handle = own;
        std::fclose(stream);

        EXPECT_EQ(ll_->current_length, 2);
        EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
        // The new node's write went through in the later cases and stays behind, unlinked.
        ASSERT_NO_FATAL_FAILURE(expect_file_matches({{10, 10}, {30, 30}}, false));
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
        ASSERT_NO_FATAL_FAILURE(expect_file_matches({{10, 10}, {30, 30}, {c.key, 99}}));
        EXPECT_EQ(wmtk_disk_ll_validate(ll_), 0);
    }
}

// A stream without a file descriptor (here one in memory) is read and written through stdio.
TEST_F(QueueCache, StreamWithoutADescriptorWorksThroughStdio) {
    std::vector<char> memory(300 * kNode);
    FILE* mem = fmemopen(memory.data(), memory.size(), "w+b");
    ASSERT_NE(mem, nullptr);
    ASSERT_LT(fileno(mem), 0);
    FILE* own = ll_->file_handle;
    ll_->file_handle = mem;
    std::memset(ll_->cache_tag, 0, sizeof ll_->cache_tag);
    std::mt19937_64 rng(7);
    std::map<uint64_t, uint32_t> model;
    for (uint32_t k = 0; k < 200; ++k) {
        const uint64_t key = 1000 + 10 * k - (k % 9 == 0 ? rng() % 60 : 0);
        const wmtk_record_t r = record(key, k);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ll_, &r), 0);
        model[key] = k;
        // Drop the cache now and then so that nodes come back from the stream.
        if (k % 17 == 0) std::memset(ll_->cache_tag, 0, sizeof ll_->cache_tag);
    }
    std::memset(ll_->cache_tag, 0, sizeof ll_->cache_tag);
    for (const auto& [key, payload] : model) {
        wmtk_record_t out;
        ASSERT_EQ(wmtk_disk_ll_dequeue_head(ll_, &out), 0);
        ASSERT_EQ(out.sync_val64, key);
        ASSERT_EQ(out.tag_data, payload);
    }
    // The head window goes to the stream as well: every node the queue used (one per distinct
    // key) is blank now.
    ASSERT_EQ(wmtk_disk_ll_sync(ll_), 0);
    ASSERT_EQ(std::fflush(mem), 0);
    for (uint32_t k = 0; k < model.size(); ++k) {
        wmtk_record_ll_disk_data_t n;
        std::memcpy(static_cast<void*>(&n), memory.data() + k * kNode, kNode);
        ASSERT_EQ(n.idx, static_cast<int32_t>(k));
        ASSERT_EQ(n.prev_larger_idx, -1);
        ASSERT_EQ(n.next_smaller_idx, -1);
        ASSERT_EQ(n.data.sync_val64, 0u) << k;
    }
    ll_->file_handle = own;
    std::memset(ll_->cache_tag, 0, sizeof ll_->cache_tag);
    std::fclose(mem);
}

}  // namespace
