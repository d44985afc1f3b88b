// Correlation queue: 1,000,000 records inserted in order of arrival and then dequeued, with no
// late records and with 1 % late ones (each late record arrives 1 to 64 records after its
// place, so its insert walks back that far through nodes on file). Measured in the same
// iteration, in alternating order, as references:
//   - an ordered map in memory (std::map, insert at the end hint, equal keys replace, take the
//     first): the same ordering without the file;
//   - plain file I/O of the same nodes: each 416-byte node written once at its index, then read
//     back once, through the same kind of buffered stream (the least any queue on file does).
// Counters: per-record insert and dequeue times, the insert time of the first and of the last
// 100,000 records (the queue holds 0 and 900,000 records then; `insert_growth` = last / first,
// about 1 when the cost does not grow with the length), and the queue's time over each reference.
#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "context/wmtk_record_ll_disk.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDecile = kRecords / 10;
constexpr uint64_t kSyncStep = 20;  // 128 Hz at 2560 sync counts per second

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keys in order of arrival: ascending sync values, with `late_permille` of them moved 1 to 64
// places later. Every key is distinct, so each insert adds a node.
std::vector<uint64_t> arrival_order(int late_permille) {
    std::mt19937 rng(34);
    std::uniform_int_distribution<int> permille(0, 999), delay(1, 64);
    std::vector<std::pair<double, uint64_t>> arrivals(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const double at = permille(rng) < late_permille ? i + delay(rng) + 0.5 : i;
        arrivals[i] = {at, 1000000 + static_cast<uint64_t>(i) * kSyncStep};
    }
    std::stable_sort(arrivals.begin(), arrivals.end());
    std::vector<uint64_t> keys(kRecords);
    for (int i = 0; i < kRecords; ++i) keys[i] = arrivals[i].second;
    return keys;
}

wmtk_record_t record_for(uint64_t key) {
    wmtk_record_t r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.sync_val64 = key;
    r.accl_isPopulated = r.gyro_isPopulated = true;
    r.accl_x_axis_si = static_cast<double>(key % 977);
    r.gyro_z_axis_si = -static_cast<double>(key % 31);
    return r;
}

struct QueueTimes {
    double insert = 0, dequeue = 0, first_decile = 0, last_decile = 0;
};

QueueTimes run_queue(const std::vector<uint64_t>& keys, benchmark::State& state) {
    QueueTimes t;
    wmtk_disk_ll_t* ll = wmtk_disk_ll_allocate();
    if (ll == nullptr || wmtk_disk_ll_init(ll, 34) != WMTK_OK) {
        state.SkipWithError("queue set-up failed");
        wmtk_disk_ll_release(ll);
        return t;
    }
    wmtk_record_t r = record_for(0);
    auto start = Clock::now();
    auto decile_start = start;
    for (int i = 0; i < kRecords; ++i) {
        r.sync_val64 = keys[i];
        if (wmtk_disk_ll_insert_in_order(ll, &r) != WMTK_OK) {
            state.SkipWithError("insert failed");
            break;
        }
        if ((i + 1) % kDecile == 0) {
            const double d = seconds_since(decile_start);
            if (i + 1 == kDecile) t.first_decile = d;
            if (i + 1 == kRecords) t.last_decile = d;
            decile_start = Clock::now();
        }
    }
    t.insert = seconds_since(start);
    start = Clock::now();
    uint64_t previous = 0;
    for (int i = 0; i < kRecords; ++i) {
        if (wmtk_disk_ll_dequeue_head(ll, &r) != WMTK_OK || r.sync_val64 <= previous) {
            state.SkipWithError("dequeue failed or out of order");
            break;
        }
        previous = r.sync_val64;
    }
    t.dequeue = seconds_since(start);
    wmtk_disk_ll_release(ll);
    return t;
}

double run_map(const std::vector<uint64_t>& keys) {
    const auto start = Clock::now();
    std::map<uint64_t, wmtk_record_t> queue;
    wmtk_record_t r = record_for(0);
    for (uint64_t key : keys) {
        r.sync_val64 = key;
        queue.insert_or_assign(queue.end(), key, r);
    }
    while (!queue.empty()) {
        r = queue.begin()->second;
        benchmark::DoNotOptimize(r);
        queue.erase(queue.begin());
    }
    return seconds_since(start);
}

double run_file(const std::string& path, const std::vector<uint64_t>& keys) {
    FILE* f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) return 0;
    const auto start = Clock::now();
    wmtk_record_ll_disk_data_t node;
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    node.data = record_for(0);
    for (int i = 0; i < kRecords; ++i) {
        node.idx = i;
        node.data.sync_val64 = keys[i];
        fseeko(f, static_cast<off_t>(i) * static_cast<off_t>(sizeof node), SEEK_SET);
        std::fwrite(&node, sizeof node, 1, f);
    }
    for (int i = 0; i < kRecords; ++i) {
        fseeko(f, static_cast<off_t>(i) * static_cast<off_t>(sizeof node), SEEK_SET);
        if (std::fread(&node, sizeof node, 1, f) != 1) break;
        benchmark::DoNotOptimize(node);
    }
    const double elapsed = seconds_since(start);
    std::fclose(f);
    std::remove(path.c_str());
    return elapsed;
}

void BM_CorrelationQueue(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    std::string dir = (std::filesystem::temp_directory_path() / "wmtk_bench_queue_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string prefix = dir + "/";
    wmtk_ctx_set_correlation_fifo_temp_directory(prefix.c_str());
    const std::vector<uint64_t> keys = arrival_order(static_cast<int>(state.range(0)));

    // Fastest run of each; the order alternates so that neither side always meets a cold cache.
    QueueTimes best{1e30, 1e30, 1e30, 1e30};
    double best_total = 1e30, map_best = 1e30, file_best = 1e30;
    bool references_first = true;
    for (auto _ : state) {
        double map = 0, file = 0;
        if (references_first) {
            map = run_map(keys);
            file = run_file(prefix + "reference.dat", keys);
        }
        const QueueTimes q = run_queue(keys, state);
        if (!references_first) {
            map = run_map(keys);
            file = run_file(prefix + "reference.dat", keys);
        }
        references_first = !references_first;
        state.SetIterationTime(q.insert + q.dequeue);
        best_total = std::min(best_total, q.insert + q.dequeue);
        best.insert = std::min(best.insert, q.insert);
        best.dequeue = std::min(best.dequeue, q.dequeue);
        best.first_decile = std::min(best.first_decile, q.first_decile);
        best.last_decile = std::min(best.last_decile, q.last_decile);
        map_best = std::min(map_best, map);
        file_best = std::min(file_best, file);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    state.counters["insert_ns"] = best.insert * 1e9 / kRecords;
    state.counters["dequeue_ns"] = best.dequeue * 1e9 / kRecords;
    state.counters["insert_ns_first_100k"] = best.first_decile * 1e9 / kDecile;
    state.counters["insert_ns_last_100k"] = best.last_decile * 1e9 / kDecile;
    state.counters["insert_growth"] = best.last_decile / best.first_decile;
    state.counters["map_ns"] = map_best * 1e9 / kRecords;
    state.counters["file_io_ns"] = file_best * 1e9 / kRecords;
    state.counters["over_map"] = best_total / map_best;
    state.counters["over_file_io"] = best_total / file_best;

    // The queue's file stays on disk after release, by design; the benchmark removes its own.
    std::remove((prefix + "fifo.34.dat").c_str());
    rmdir(dir.c_str());
}

}  // namespace

// Argument: late records per thousand.
BENCHMARK(BM_CorrelationQueue)->Arg(0)->Arg(10)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
