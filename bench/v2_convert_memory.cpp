// Memory and time a sample of a second-generation conversion, over recordings of growing length:
// the examples' sample recording (examples/data/sample_v2.raw: 3,200 samples at 128 Hz in data
// sectors 12-189) with its data sectors repeated, each repetition's block times moved on by the
// 25 s it lasts, so that the clocks run on without a step. Each recording is converted to HDF5 with
// the defaults (wmtk_process_raw3: information read, span, conversion) in a child process of its
// own, so that its peak memory is its own: getrusage's largest resident set less that of a child
// that does nothing.
//
// A second run takes the same recordings with every adjacent pair of data sectors swapped (every
// sector out of the file's order: the plan of the samples at its largest).
//
// Figures per length (WMTK_BENCH_V2_MEMORY_REPEATS, a comma-separated list of repetitions; by
// default 8, 64 and 512: 25,600 to 1.64 million samples):
//   - B_per_sample: the peak resident set less the recording's bytes, which the converter holds
//     whole (files up to 1 GiB), over the samples; the goal is at most 24;
//   - us_per_sample: processor time (user and system) over the samples, with the system part apart;
//   - ratio_over_read: the conversion's processor time over that of a reference measured in the
//     same run, reading the recording's bytes once with stdio (a child process too).
// And between the shortest and the longest length: the growth a sample of the memory (marginal
// bytes a sample, less the file's) and of the processor time, which a conversion linear in its
// length keeps close to the per-length figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_child.h"
#include "bench_session.h"
#include "recording/pipeline/data_app_process.h"

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kFirstDataSector = 12;
constexpr uint64_t kRepeatUs = 25'000'000;  // 3,200 samples at 128 Hz
constexpr uint64_t kSamplesEach = 3200;
constexpr uint8_t kCompressed = 13;

uint64_t get_le(const std::vector<uint8_t>& b, std::size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
    return v;
}
void put_le(std::vector<uint8_t>& b, std::size_t at, uint64_t v) {
    for (std::size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Moves every compressed block's start times in the data sectors `data` on by `by` us.
void move_blocks(std::vector<uint8_t>& data, uint64_t by) {
    for (std::size_t sector = 0; sector < data.size(); sector += kSector) {
        for (std::size_t p = sector; p + 4 <= sector + kSector;) {
            const std::size_t size = data[p] | static_cast<std::size_t>(data[p + 1]) << 8;
            if (size < 4 || p + size > sector + kSector) break;
            if (data[p + 2] == kCompressed && size >= 40) {
                put_le(data, p + 16, get_le(data, p + 16) + by);
                put_le(data, p + 24, get_le(data, p + 24) + by);
            }
            p += size;
        }
    }
}

// Swaps each pair of adjacent sectors of `data`: every sector lies out of the file's order, and the
// conversion's plan holds a stretch for each.
void swap_pairs(std::vector<uint8_t>& data) {
    for (std::size_t at = 0; at + 2 * kSector <= data.size(); at += 2 * kSector) {
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
        std::swap_ranges(first, first + kSector, first + kSector);
    }
}

// Writes the sample recording with its data sectors `repeats` times (each repetition's adjacent
// sectors swapped with `swapped`); returns the file's bytes.
std::size_t write_recording(const std::vector<uint8_t>& sample, int repeats, const std::string& path, bool swapped) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(kFirstDataSector * kSector));
    const std::vector<uint8_t> data(sample.begin() + static_cast<std::ptrdiff_t>(kFirstDataSector * kSector),
                                    sample.end());
    for (int r = 0; r < repeats; ++r) {
        std::vector<uint8_t> moved = data;
        move_blocks(moved, kRepeatUs * static_cast<uint64_t>(r));
        if (swapped) swap_pairs(moved);
        out.write(reinterpret_cast<const char*>(moved.data()), static_cast<std::streamsize>(moved.size()));
    }
    bench_require_ok(out.good() ? 0 : 1, "scratch recording");
    return kFirstDataSector * kSector + data.size() * static_cast<std::size_t>(repeats);
}

using Measured = wmtk_bench::ChildRun;
using wmtk_bench::in_child;

// The conversion run to HDF5 with the defaults; gives back the rows written.
double convert(const std::string& path, const std::string& out) {
    wmtk_set_log_level(WMTK_LL_NONE);
    std::string in = path;
    char* names[] = {in.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = 1;
    p.file_out = const_cast<char*>(out.c_str());
    wmtk_convert_raw_2001_times_t times{};
    bench_require_ok(wmtk_process_raw3_timed(&p, &times), "conversion run");
    return static_cast<double>(times.outputs);
}

// The reference: the recording's bytes read once with stdio.
double read_bytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    bench_require_ok(f == nullptr ? 1 : 0, "reference read");
    std::vector<char> buffer(1 << 16);
    double total = 0;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
        total += static_cast<double>(got);
    std::fclose(f);
    return total;
}

std::vector<int> repeats_wanted() {
    std::vector<int> out;
    const char* text = std::getenv("WMTK_BENCH_V2_MEMORY_REPEATS");
    std::stringstream list(text != nullptr ? text : "8,64,512");
    for (std::string item; std::getline(list, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n > 0) out.push_back(n);
    }
    return out;
}

struct Length {
    int repeats = 0;
    double samples = 0, file_bytes = 0;
    Measured run, reference;
    double bytes() const { return static_cast<double>(run.max_rss_kb) * 1024.0 - file_bytes; }
    double seconds() const { return run.user + run.system; }
};

void measure(benchmark::State& state, bool swapped) {
    wmtk_set_log_level(WMTK_LL_NONE);
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    std::ifstream in(WMTK_TEST_DATA_DIR "/../../examples/data/sample_v2.raw", std::ios::binary);
    const std::vector<uint8_t> sample{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bench_require_ok(sample.size() > kFirstDataSector * kSector ? 0 : 1, "sample recording");
    const std::vector<int> wanted = repeats_wanted();
    bench_require_ok(wanted.empty() ? 1 : 0, "lengths");
    const std::string out = wmtk_bench::session_scratch("wmtk_bench_v2_memory_", "out.h5");
    std::vector<std::string> paths;
    std::vector<Length> lengths;
    for (const int r : wanted) {
        paths.push_back(wmtk_bench::session_scratch("wmtk_bench_v2_memory_", "rec" + std::to_string(r) + ".raw"));
        Length l;
        l.repeats = r;
        l.file_bytes = static_cast<double>(write_recording(sample, r, paths.back(), swapped));
        l.samples = static_cast<double>(kSamplesEach) * r;
        lengths.push_back(l);
    }
    for (auto _ : state) {
        const long baseline_kb = in_child([] { return 0.0; }).max_rss_kb;
        double wall = 0;
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            Length& l = lengths[k];
            const double started = wmtk_bench::session_now_s(false);
            l.run = in_child([&] { return convert(paths[k], out); });
            wall += wmtk_bench::session_now_s(false) - started;
            l.reference = in_child([&] { return read_bytes(paths[k]); });
            l.run.max_rss_kb -= baseline_kb;
            const std::string n = std::to_string(static_cast<long>(l.samples));
            const double b = l.bytes() / l.samples;
            const double us = l.seconds() * 1e6 / l.samples;
            const double reference = l.reference.user + l.reference.system;
            state.counters["B_per_sample_" + n] = b;
            state.counters["us_per_sample_" + n] = us;
            state.counters["system_s_" + n] = l.run.system;
            state.counters["peak_MiB_" + n] = static_cast<double>(l.run.max_rss_kb) / 1024.0;
            state.counters["ratio_over_read_" + n] = reference > 0 ? l.seconds() / reference : 0.0;
            std::fprintf(stderr,
                         "%9.0f samples (%7.1f MiB file): peak %7.1f MiB, %6.2f B/sample less the file; "
                         "user %7.3f s, system %6.3f s, %6.2f us/sample; %.0f rows; reference read %.3f s\n",
                         l.samples, l.file_bytes / 1048576.0, static_cast<double>(l.run.max_rss_kb) / 1024.0, b,
                         l.run.user, l.run.system, us, l.run.value, reference);
        }
        state.SetIterationTime(wall);
        const Length& a = lengths.front();
        const Length& z = lengths.back();
        if (z.samples > a.samples) {
            const double grow_b = (z.bytes() - a.bytes()) / (z.samples - a.samples);
            const double grow_us = (z.seconds() - a.seconds()) * 1e6 / (z.samples - a.samples);
            state.counters["marginal_B_per_sample"] = grow_b;
            state.counters["marginal_us_per_sample"] = grow_us;
            std::fprintf(stderr, "growth from %.0f to %.0f samples: %.2f B/sample, %.2f us/sample\n", a.samples,
                         z.samples, grow_b, grow_us);
        }
        state.counters["baseline_MiB"] = static_cast<double>(baseline_kb) / 1024.0;
    }
    for (const std::string& p : paths) std::remove(p.c_str());
    std::remove(out.c_str());
}
void BM_V2ConversionMemory(benchmark::State& state) { measure(state, false); }
BENCHMARK(BM_V2ConversionMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The same recordings with every adjacent pair of sectors swapped: the plan's worst case (a
// stretch for every sector, each read where it lies).
void BM_V2ConversionMemoryPairsSwapped(benchmark::State& state) { measure(state, true); }
BENCHMARK(BM_V2ConversionMemoryPairsSwapped)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
