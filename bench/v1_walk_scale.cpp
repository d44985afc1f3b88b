// The first-generation block walk at scale: one synthetic "WMTK0007" recording of 1 GiB (2 million
// 512-byte blocks of 24 samples at 128 Hz; WMTK_BENCH_V1_WALK_MIB changes the size) written to a
// scratch file that the bench removes. Three costs, each run in a child process so that its peak
// memory is its own (getrusage's largest resident set, less that of a child that does nothing):
//   - the information read (wmtk_read_raw_file_info),
//   - every press (wmtk_find_button_transition called until the time comes back 0; the recording
//     holds WMTK_BENCH_V1_WALK_PRESSES presses, 8 by default), and every press in one call
//     (wmtk_find_button_transitions_0007); both after an information read,
//   - the conversion run (wmtk_process_raw3 into a CSV file, over one minute of the recording: every
//     block is still read, placed and compensated).
// A second bench measures the plan at its largest (every adjacent pair of blocks swapped), a third
// the same with every block a chain of its own (a block's time missing after each); a fourth and a
// fifth time the information read of a recording of many stale copies (written rising or
// falling).
// Figures: seconds of processor time (user and system, the system time and the wall clock beside
// them), peak memory in MB and in bytes a block, and the time a block.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_child.h"
#include "bench_session.h"
#include "recording/v1_recording_builder.h"

namespace {

using namespace wmtk_test;

constexpr uint32_t kSamplesPerBlock = 24;  // 480 bytes of 20-byte samples
constexpr uint64_t kStep = 20;             // sync counts a sample at 128 Hz
constexpr int kTemplateBlocks = 256;

int env_int(const char* name, int fallback) { return wmtk_bench::session_env_int(name, fallback); }

// Writes the recording: the builder's leading blocks, then `blocks` DATA blocks whose samples repeat
// the builder's, one after the other in time, with the button held for two blocks at `presses`
// evenly spread places; with `pairs_swapped`, every adjacent pair of blocks swapped in the file (a
// writer that flushes two buffers in turn: every block a run of its own); with `gapped`, a block's
// time missing after every block (every block a chain of its own). Returns the presses written.
int write_recording(const std::string& path, int64_t blocks, int presses, bool pairs_swapped = false,
                    bool gapped = false) {
    V1RecordingBuilder b(7);
    b.motion(v1_turning(300));
    b.add_samples(kSamplesPerBlock * kTemplateBlocks, kV1StartSync);
    const std::vector<uint8_t> bytes = b.build();
    const std::size_t lead = static_cast<std::size_t>(b.first_data_block()) * kV1Block;
    FILE* f = std::fopen(path.c_str(), "wb");
    bench_require_ok(f == nullptr ? 1 : 0, "scratch recording");
    std::fwrite(bytes.data(), 1, lead, f);
    const int64_t every = blocks / (presses + 1);
    int written = 0;
    std::vector<uint8_t> block(kV1Block);
    for (int64_t at_file = 0; at_file < blocks; ++at_file) {
        const int64_t k = pairs_swapped && (at_file ^ 1) < blocks ? at_file ^ 1 : at_file;
        std::memcpy(block.data(), bytes.data() + lead + static_cast<std::size_t>(k % kTemplateBlocks) * kV1Block,
                    kV1Block);
        const uint64_t sync = kV1StartSync + static_cast<uint64_t>(gapped ? 2 * k : k) * kSamplesPerBlock * kStep;
        v1_put(block, 8, sync, 8);
        const int64_t at = every > 0 ? k % every : 1;
        const bool pressed = every > 0 && k / every >= 1 && k / every <= presses && at < 2;
        const uint32_t bits = pressed ? 0xFFFFFFu : 0u;
        v1_put(block, 20, bits, 4);
        if (pressed && at == 0) ++written;
        bench_require_ok(std::fwrite(block.data(), 1, kV1Block, f) != kV1Block ? 1 : 0, "scratch write");
    }
    bench_require_ok(std::fclose(f), "scratch close");
    return written;
}

using Measured = wmtk_bench::ChildRun;
using wmtk_bench::in_child;

double read_information(const std::string& path) {
    wmtk_recording_info_t info{};
    bench_require_ok(wmtk_read_raw_file_info(path.c_str(), &info), "information read");
    return info.num_samples;
}

double every_press(const std::string& path) {
    wmtk_recording_info_t info{};
    bench_require_ok(wmtk_read_raw_file_info(path.c_str(), &info), "information read");
    uint64_t time = 0;
    int64_t block = 0;
    int found = 0;
    for (;;) {
        bench_require_ok(wmtk_find_button_transition(path.c_str(), &info, &time, &block, 1, nullptr, 0), "search");
        if (time == 0) break;
        ++found;
    }
    return found;
}

// Every press in one call: one walk, however many presses. Referred to weakly, so that the same
// bench measures a kit without the call (the figure is then 0).
extern "C" int wmtk_find_button_transitions_0007(const char* file, const wmtk_recording_info_t* recording_info,
                                                 uint8_t mode, uint64_t* times, int64_t* blocks, int64_t capacity,
                                                 int64_t* found) __attribute__((weak));

double every_press_one_walk(const std::string& path) {
    if (wmtk_find_button_transitions_0007 == nullptr) return 0;
    wmtk_recording_info_t info{};
    bench_require_ok(wmtk_read_raw_file_info(path.c_str(), &info), "information read");
    std::vector<uint64_t> times(64);
    int64_t found = 0;
    bench_require_ok(wmtk_find_button_transitions_0007(path.c_str(), &info, 1, times.data(), nullptr,
                                                       static_cast<int64_t>(times.size()), &found),
                     "search");
    return static_cast<double>(found);
}

double conversion_run(const std::string& path, const std::string& out) {
    std::string in = path;
    char* names[] = {in.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = 1;
    p.file_out = const_cast<char*>(out.c_str());
    p.format_hdf = false;
    p.store_raw = true;
    p.sync_start = kV1StartSync;
    p.sync_end = kV1StartSync + 60 * 2560;
    bench_require_ok(wmtk_process_raw3(&p), "conversion run");
    // The lines of the CSV text written (its head and the rows).
    FILE* csv = std::fopen(out.c_str(), "rb");
    bench_require_ok(csv == nullptr ? 1 : 0, "conversion output");
    double lines = 0;
    for (int c = std::fgetc(csv); c != EOF; c = std::fgetc(csv)) lines += c == '\n' ? 1 : 0;
    std::fclose(csv);
    return lines;
}

void report(benchmark::State& state, const char* name, const Measured& m, long baseline_kb, int64_t blocks) {
    const double bytes = static_cast<double>(m.max_rss_kb - baseline_kb) * 1024.0;
    state.counters[std::string(name) + "_s"] = m.seconds();
    state.counters[std::string(name) + "_sys_s"] = m.system;
    state.counters[std::string(name) + "_MB"] = bytes / 1e6;
    state.counters[std::string(name) + "_B_per_block"] = bytes / static_cast<double>(blocks);
    state.counters[std::string(name) + "_us_per_block"] = m.seconds() * 1e6 / static_cast<double>(blocks);
    state.counters[std::string(name) + "_wall_s"] = m.wall;
    std::fprintf(
        stderr, "%-18s %8.2f s (system %5.2f s, wall %6.2f s)  %8.1f MB  %6.1f B/block  %6.3f us/block  (found %.0f)\n",
        name, m.seconds(), m.system, m.wall, bytes / 1e6, bytes / static_cast<double>(blocks),
        m.seconds() * 1e6 / static_cast<double>(blocks), m.value);
}

void BM_V1WalkAtScale(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    const int64_t blocks = int64_t{env_int("WMTK_BENCH_V1_WALK_MIB", 1024)} * 2048 - 12;
    const int presses = env_int("WMTK_BENCH_V1_WALK_PRESSES", 8);
    const std::string path = wmtk_bench::session_scratch("wmtk_bench_v1_walk_", "rec.bin");
    const std::string out = wmtk_bench::session_scratch("wmtk_bench_v1_walk_", "out.csv");
    const int written = write_recording(path, blocks, presses);
    for (auto _ : state) {
        const long baseline = in_child([] { return 0.0; }).max_rss_kb;
        const Measured info = in_child([&] { return read_information(path); });
        const Measured press = in_child([&] { return every_press(path); });
        const Measured one_walk = in_child([&] { return every_press_one_walk(path); });
        const Measured run = in_child([&] { return conversion_run(path, out); });
        state.SetIterationTime(info.wall + press.wall + one_walk.wall + run.wall);
        report(state, "information", info, baseline, blocks);
        report(state, "every_press", press, baseline, blocks);
        report(state, "every_press_1call", one_walk, baseline, blocks);
        report(state, "conversion_run", run, baseline, blocks);
        state.counters["presses"] = written;
        state.counters["presses_found"] = press.value;
        state.counters["baseline_MB"] = static_cast<double>(baseline) * 1024.0 / 1e6;
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    std::remove(path.c_str());
    std::remove(out.c_str());
}
BENCHMARK(BM_V1WalkAtScale)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The plan at its largest: the recording of BM_V1WalkAtScale (WMTK_BENCH_V1_SWAP_MIB, 256 by
// default) with every adjacent pair of blocks swapped, so that every block is a run of its own and
// is placed out of the file's order. The information read and the conversion run, with bytes a
// block.
void plan_at_its_largest(benchmark::State& state, bool gapped) {
    wmtk_set_log_level(WMTK_LL_NONE);
    const int64_t blocks = int64_t{env_int("WMTK_BENCH_V1_SWAP_MIB", 256)} * 2048 - 12;
    const std::string path = wmtk_bench::session_scratch("wmtk_bench_v1_swap_", "rec.bin");
    const std::string out = wmtk_bench::session_scratch("wmtk_bench_v1_swap_", "out.csv");
    write_recording(path, blocks, 0, true, gapped);
    for (auto _ : state) {
        const long baseline = in_child([] { return 0.0; }).max_rss_kb;
        const Measured info = in_child([&] { return read_information(path); });
        const Measured run = in_child([&] { return conversion_run(path, out); });
        state.SetIterationTime(info.wall + run.wall);
        report(state, "information", info, baseline, blocks);
        report(state, "conversion_run", run, baseline, blocks);
        state.counters["baseline_MB"] = static_cast<double>(baseline) * 1024.0 / 1e6;
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    std::remove(path.c_str());
    std::remove(out.c_str());
}
void BM_V1WalkPairsSwapped(benchmark::State& state) { plan_at_its_largest(state, false); }
BENCHMARK(BM_V1WalkPairsSwapped)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The same with a block's time missing after every block: every block is a chain of its own, and
// the weighing of the chains' order (the largest set whose file order agrees with their time)
// holds its spans and trees for every block at once.
void BM_V1WalkEveryBlockAChain(benchmark::State& state) { plan_at_its_largest(state, true); }
BENCHMARK(BM_V1WalkEveryBlockAChain)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A recording of many stale copies (WMTK_BENCH_V1_STALE_PAIRS, 100,000 by default; 150 MB): the
// odd blocks of a run first, out of order and linked to nothing (first to last, or with `falling`
// last to first), then the first block and the whole run in order, so that each odd block met
// again finds its earlier copy stale. The walk leaves every earlier copy out; the information read
// is timed.
void stale_copies(benchmark::State& state, bool falling) {
    wmtk_set_log_level(WMTK_LL_NONE);
    const int64_t pairs = env_int("WMTK_BENCH_V1_STALE_PAIRS", 100000);
    const std::string path = wmtk_bench::session_scratch("wmtk_bench_v1_stale_", "rec.bin");
    V1RecordingBuilder b(7);
    b.add_samples(kSamplesPerBlock, kV1StartSync);
    const std::vector<uint8_t> bytes = b.build();
    const std::size_t lead = static_cast<std::size_t>(b.first_data_block()) * kV1Block;
    FILE* f = std::fopen(path.c_str(), "wb");
    bench_require_ok(f == nullptr ? 1 : 0, "scratch recording");
    std::fwrite(bytes.data(), 1, lead, f);
    std::vector<uint8_t> block(bytes.begin() + static_cast<std::ptrdiff_t>(lead),
                               bytes.begin() + static_cast<std::ptrdiff_t>(lead + kV1Block));
    const auto put = [&](int64_t k) {
        v1_put(block, 8, kV1StartSync + static_cast<uint64_t>(k) * kSamplesPerBlock * kStep, 8);
        bench_require_ok(std::fwrite(block.data(), 1, kV1Block, f) != kV1Block ? 1 : 0, "scratch write");
    };
    for (int64_t j = 0; j < pairs; ++j) put(falling ? 2 * (pairs - j) - 1 : 2 * j + 1);
    for (int64_t k = 0; k <= 2 * pairs; ++k) put(k);
    bench_require_ok(std::fclose(f), "scratch close");
    const int64_t blocks = 3 * pairs + 1;
    for (auto _ : state) {
        const long baseline = in_child([] { return 0.0; }).max_rss_kb;
        const Measured info = in_child([&] { return read_information(path); });
        state.SetIterationTime(info.wall);
        report(state, "information", info, baseline, blocks);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    std::remove(path.c_str());
}
void BM_V1WalkStaleCopies(benchmark::State& state) { stale_copies(state, false); }
BENCHMARK(BM_V1WalkStaleCopies)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_V1WalkStaleCopiesFalling(benchmark::State& state) { stale_copies(state, true); }
BENCHMARK(BM_V1WalkStaleCopiesFalling)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
