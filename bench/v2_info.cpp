// What the information read of a second-generation recording costs, which every conversion does
// first: the examples' sample recording as it is (a healthy file), and a recording of 40 good
// samples followed by a tail of compressed blocks that do not decode (44 bytes each, each saying
// 13 samples), of 256 KiB and of 1 MiB. Reported: each read's time, the tail's cost per MiB (the
// larger tail's read less the smaller's, over the difference of their sizes), and each read over a
// reference measured in the same run: reading the same file's bytes once with stdio
// (ratio_over_read). A read linear in the tail's length keeps the per-MiB cost the same for both
// tails. Thread CPU time, best of WMTK_BENCH_V2_INFO_RUNS runs (5). Beside it, long recordings of
// 1 and 4 MiB, straight and with another sensor's blocks at both ends (BM_V2InfoEnds), and 20
// minutes at 128 Hz in order and with its sectors reversed in clusters of 8 (BM_V2InfoOrder: peak
// memory and processor time a sample, each read in a child process of its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_child.h"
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

// A recording of `bytes` bytes of compressed blocks of 13 samples at 128 Hz (device id 42). With
// `foreign`, another sensor recorded the first and the last two blocks' samples (device id 43, its
// microcontroller clock its own, its sync clock the mesh's): the end windows grow, and leave them
// out.
std::vector<uint8_t> long_recording(std::size_t bytes, bool foreign) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    int i = 0;
    std::vector<filtered_data_sample_t> block;
    const auto add = [&](bool other) {
        block.clear();
        for (int k = i; k < i + 13; ++k) {
            const float wave = static_cast<float>((k % 200) - 100) * 0.001f;
            const uint64_t mcu = step_at(kMcu0, k) + (other ? 987'654'321u : 0u);
            block.push_back(
                v2rec::filtered_sample(step_at(kSync0, k), mcu, {{OUTPUT_CLASS_ACCEL, {8, 24, {wave, -9.8f, 0.1f}}}}));
        }
        i += static_cast<int>(b.compressed(block, 7812, other ? 43 : 42).encoded_samples.size());
    };
    for (int k = 0; k < 2; ++k) add(foreign);
    while (b.position() + 1024 < bytes) add(false);
    for (int k = 0; k < 2; ++k) add(foreign);
    return b.bytes();
}

// The information read of long recordings at two lengths (state.range(1): 1 or 4 MiB), straight
// and with another sensor's blocks at both ends (state.range(0) 1): its time (thread CPU, best of
// WMTK_BENCH_V2_INFO_RUNS runs) and the samples it decoded and held, which stay the same at any
// length. One case a benchmark, so that an instruction count can take each alone.
void BM_V2InfoEnds(benchmark::State& state) {
    const int runs = wmtk_bench::session_env_int("WMTK_BENCH_V2_INFO_RUNS", 5);
    const bool foreign = state.range(0) != 0;
    std::vector<uint8_t> bytes = long_recording(static_cast<std::size_t>(state.range(1)) << 20, foreign);
    wmtk_set_log_level(WMTK_LL_NONE);
    for (auto _ : state) {
        std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the recording in memory");
            return;
        }
        wmtk::recording::InfoWork work;
        wmtk_recording_info_t info{};
        const double s = best_of(runs, [&] {
            work = {};
            info = {};
            benchmark::DoNotOptimize(
                wmtk::recording::read_file_info_2001(f, &info, wmtk::recording::InfoReport::kNone, nullptr, &work));
        });
        std::fclose(f);
        std::printf("%s, %zu bytes: info %.6f s, %d samples counted, %zu decoded, %zu held\n",
                    foreign ? "another sensor at both ends" : "straight", bytes.size(), s, info.num_samples,
                    work.decoded, work.held);
        state.counters["info_s"] = s;
        state.counters["decoded"] = static_cast<double>(work.decoded);
        state.counters["held"] = static_cast<double>(work.held);
    }
}
BENCHMARK(BM_V2InfoEnds)
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The sample recording's data sectors (12 on, 3,200 samples at 128 Hz) written `repeats` times, each
// repetition's block times moved on by the 25 s it lasts; with `reversed`, the data sectors in
// clusters of 8 in reverse order within each cluster. Gives the samples.
double write_repeated(const std::vector<uint8_t>& sample, int repeats, bool reversed, const std::string& path) {
    constexpr std::size_t kSector = 512;
    constexpr std::size_t kFirst = 12 * kSector;
    const auto le = [](const std::vector<uint8_t>& b, std::size_t at) {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
        return v;
    };
    const auto put = [](std::vector<uint8_t>& b, std::size_t at, uint64_t v) {
        for (std::size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    std::vector<uint8_t> all(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(kFirst));
    for (int r = 0; r < repeats; ++r) {
        std::vector<uint8_t> data(sample.begin() + static_cast<std::ptrdiff_t>(kFirst), sample.end());
        for (std::size_t sector = 0; sector < data.size(); sector += kSector) {
            for (std::size_t p = sector; p + 4 <= sector + kSector;) {
                const std::size_t size = data[p] | static_cast<std::size_t>(data[p + 1]) << 8;
                if (size < 4 || p + size > sector + kSector) break;
                if (data[p + 2] == 13 && size >= 40) {
                    put(data, p + 16, le(data, p + 16) + 25'000'000ull * static_cast<uint64_t>(r));
                    put(data, p + 24, le(data, p + 24) + 25'000'000ull * static_cast<uint64_t>(r));
                }
                p += size;
            }
        }
        all.insert(all.end(), data.begin(), data.end());
    }
    if (reversed) {
        for (std::size_t at = kFirst; at + 8 * kSector <= all.size(); at += 8 * kSector) {
            for (std::size_t i = 0, j = 7; i < j; ++i, --j) {
                const auto a = all.begin() + static_cast<std::ptrdiff_t>(at + i * kSector);
                std::swap_ranges(a, a + kSector, all.begin() + static_cast<std::ptrdiff_t>(at + j * kSector));
            }
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bench_require_ok(f == nullptr || std::fwrite(all.data(), 1, all.size(), f) != all.size() ? 1 : 0, "scratch");
    std::fclose(f);
    return 3200.0 * repeats;
}

// The information read of 20 minutes at 128 Hz (the sample recording 48 times), in order and with
// clusters of 8 sectors reversed: peak resident set (less a child that does nothing) and processor
// time, each over the samples, and the count it gave.
void BM_V2InfoOrder(benchmark::State& state) {
    const bool reversed = state.range(0) != 0;
    std::ifstream in(WMTK_TEST_DATA_DIR "/../../examples/data/sample_v2.raw", std::ios::binary);
    const std::vector<uint8_t> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = wmtk_bench::session_scratch("wmtk_bench_v2_info_", reversed ? "rev.raw" : "in.raw");
    const double samples = write_repeated(sample, 48, reversed, path);
    for (auto _ : state) {
        const long baseline_kb = wmtk_bench::in_child([] { return 0.0; }).max_rss_kb;
        const wmtk_bench::ChildRun r = wmtk_bench::in_child([&] {
            wmtk_set_log_level(WMTK_LL_NONE);
            std::FILE* f = std::fopen(path.c_str(), "rb");
            wmtk_recording_info_t info{};
            const int st = f != nullptr ? wmtk_read_file_info_2001(f, &info) : -1;
            if (f != nullptr) std::fclose(f);
            return st == WMTK_OK ? static_cast<double>(info.num_samples) : -1.0;
        });
        const double bytes = static_cast<double>(r.max_rss_kb - baseline_kb) * 1024.0;
        std::printf("%s, %.0f samples: info peak %.1f MiB (%.1f B a sample), %.3f s (%.2f us a sample), count %.0f\n",
                    reversed ? "clusters of 8 reversed" : "in order", samples, bytes / 1048576.0, bytes / samples,
                    r.seconds(), r.seconds() * 1e6 / samples, r.value);
        state.counters["B_per_sample"] = bytes / samples;
        state.counters["us_per_sample"] = r.seconds() * 1e6 / samples;
        state.counters["count"] = r.value;
    }
}
BENCHMARK(BM_V2InfoOrder)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
