// What the information read of a second-generation recording costs, which every conversion does
// first: the examples' sample recording as it is (a healthy file), and a recording of 40 good
// samples followed by a tail of compressed blocks that do not decode (44 bytes each, each saying
// 13 samples), of 256 KiB and of 1 MiB. Reported: each read's time, the tail's cost per MiB (the
// larger tail's read less the smaller's, over the difference of their sizes), and each read over a
// reference measured in the same run: reading the same file's bytes once with stdio
// (ratio_over_read). A read linear in the tail's length keeps the per-MiB cost the same for both
// tails. Thread CPU time, best of WMTK_BENCH_V2_INFO_RUNS runs (5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_session.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/v2_recording_builder.h"

namespace {

constexpr uint64_t kSync0 = 1'000'000'000;
constexpr uint64_t kMcu0 = 50'000'000;

uint64_t step_at(uint64_t origin, int i) { return origin + static_cast<uint64_t>(i) * 15625u / 2u; }

std::vector<uint8_t> damaged_tail(std::size_t tail_bytes) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    for (int i = 0; i < 40; ++i) b.data(b.sample(step_at(kSync0, i), step_at(kMcu0, i)));
    const std::size_t end = b.position() + tail_bytes;
    for (int i = 40; b.position() < end; i += 13) {
        b.place(v2rec::V2RecordingBuilder::compressed_bytes(44, 13, step_at(kSync0, i), step_at(kMcu0, i)));
    }
    return b.bytes();
}

// Best time of `runs` calls of `f`, in seconds of thread CPU time.
template <typename F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const double t0 = wmtk_bench::session_now_s(true);
        f();
        best = std::min(best, wmtk_bench::session_now_s(true) - t0);
    }
    return best;
}

// One information read of `bytes`, and the reference read of the same bytes from a file.
struct Timing {
    double info_s = 0;
    double read_s = 0;
};

Timing time_reads(std::vector<uint8_t> bytes, int runs) {
    Timing t;
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (f == nullptr) return t;
    t.info_s = best_of(runs, [&] {
        wmtk_recording_info_t info{};
        benchmark::DoNotOptimize(wmtk_read_file_info_2001(f, &info));
    });
    std::vector<uint8_t> copy(bytes.size());
    t.read_s = best_of(runs, [&] {
        std::rewind(f);
        benchmark::DoNotOptimize(std::fread(copy.data(), 1, copy.size(), f));
    });
    std::fclose(f);
    return t;
}

void BM_V2InfoRead(benchmark::State& state) {
    const int runs = wmtk_bench::session_env_int("WMTK_BENCH_V2_INFO_RUNS", 5);
    const std::string path = WMTK_TEST_DATA_DIR "/../../examples/data/sample_v2.raw";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> healthy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (healthy.empty()) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    wmtk_set_log_level(WMTK_LL_NONE);
    constexpr std::size_t kSmall = 256 * 1024;
    constexpr std::size_t kLarge = 1024 * 1024;
    const std::vector<uint8_t> small = damaged_tail(kSmall);
    const std::vector<uint8_t> large = damaged_tail(kLarge);
    for (auto _ : state) {
        const Timing h = time_reads(healthy, runs);
        const Timing s = time_reads(small, runs);
        const Timing l = time_reads(large, runs);
        const double per_mib = (l.info_s - s.info_s) / (static_cast<double>(large.size() - small.size()) / kLarge);
        const double small_per_mib = s.info_s / (static_cast<double>(small.size()) / kLarge);
        std::printf("healthy %zu bytes: info %.6f s, %.1f x reading its bytes\n", healthy.size(), h.info_s,
                    h.info_s / h.read_s);
        std::printf("damaged tail %zu bytes: info %.6f s (%.3f s per MiB), %.1f x reading its bytes\n", small.size(),
                    s.info_s, small_per_mib, s.info_s / s.read_s);
        std::printf("damaged tail %zu bytes: info %.6f s, %.1f x reading its bytes; tail %.3f s per MiB\n",
                    large.size(), l.info_s, l.info_s / l.read_s, per_mib);
        state.counters["healthy_info_s"] = h.info_s;
        state.counters["healthy_ratio_over_read"] = h.info_s / h.read_s;
        state.counters["tail_s_per_mib"] = per_mib;
        state.counters["large_tail_ratio_over_read"] = l.info_s / l.read_s;
    }
}
BENCHMARK(BM_V2InfoRead)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
