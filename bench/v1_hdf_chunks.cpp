// What a first-generation HDF5 conversion costs the system as the recording grows: clean recordings
// made of the examples' recording (its 12 leading blocks, then its DATA blocks over and over, each
// block's sync one block's span after the one before), of 1,000, 4,000, 16,000 and 64,000 DATA
// blocks, converted with the defaults through the conversion run (compressed HDF5), and in the same
// run, as the reference, the same recording converted to CSV.
//
// Each conversion runs in a child process of its own, forked from a parent that has made no large
// allocation, so that it meets the C library's allocator as a fresh program does (default
// thresholds; an earlier conversion in the same process would have moved them). The child's
// resource use (wait4) gives its processor time, user and system apart, and its minor page faults.
// Runs interleave HDF5 and CSV; medians over WMTK_BENCH_V1_HDF_RUNS runs (default 3).
//
// Figures: hdf_cpu_s (user + system), hdf_user_s, hdf_sys_s, hdf_minflt; csv_cpu_s, csv_sys_s,
// csv_minflt; hdf_over_csv, the median of the per-run ratios of processor time. The HDF5
// conversion's page faults stay about the same whatever the length, and its system time a small
// part of its processor time; page faults or a system time that grow with the blocks (and an
// hdf_over_csv that grows with them) mean the allocator gives memory back to the system and takes it
// again chunk after chunk.
// WMTK_BENCH_V1_HDF_RECORDING names another recording to repeat.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_session.h"

namespace {

constexpr long kBlock = 512;
constexpr long kLeading = 12;

struct Usage {
    double user_s = 0, sys_s = 0;
    long minflt = 0;
    double cpu_s() const { return user_s + sys_s; }
};

uint64_t sync_of(const std::vector<char>& block) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(block[8 + static_cast<std::size_t>(k)]);
    return v;
}

// The recording of `data_blocks` DATA blocks, written a block at a time (no large buffer is freed).
void write_recording(const std::string& source, const std::string& path, long data_blocks) {
    std::ifstream in(source, std::ios::binary);
    std::vector<char> leading(kLeading * kBlock);
    bench_require_ok(!in.read(leading.data(), static_cast<std::streamsize>(leading.size())), "leading blocks");
    std::vector<std::vector<char>> data;
    for (std::vector<char> b(kBlock); in.read(b.data(), kBlock);) data.push_back(b);
    bench_require_ok(data.size() < 2, "DATA blocks");
    const uint64_t first = sync_of(data[0]), step = sync_of(data[1]) - first;
    std::ofstream out(path, std::ios::binary);
    out.write(leading.data(), static_cast<std::streamsize>(leading.size()));
    std::vector<char> block(kBlock);
    for (long i = 0; i < data_blocks; ++i) {
        block = data[static_cast<std::size_t>(i) % data.size()];
        const uint64_t sync = first + step * static_cast<uint64_t>(i);
        for (int k = 0; k < 8; ++k) block[8 + static_cast<std::size_t>(k)] = static_cast<char>(sync >> (8 * k));
        out.write(block.data(), kBlock);
    }
    bench_require_ok(!out.good(), "writing the recording");
}

// One conversion with the defaults in a child process; its resource use.
Usage convert_in_child(const std::string& raw, const std::string& out, bool hdf) {
    const pid_t child = fork();
    bench_require_ok(child < 0, "fork");
    if (child == 0) {
        wmtk_set_log_level(WMTK_LL_NONE);
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        char* files[1] = {const_cast<char*>(raw.c_str())};
        p.files_to_convert = files;
        p.nFiles = 1;
        p.file_out = const_cast<char*>(out.c_str());
        p.format_hdf = hdf;
        _exit(wmtk_process_raw3(&p) == 0 ? 0 : 1);
    }
    int status = 0;
    rusage use{};
    bench_require_ok(wait4(child, &status, 0, &use) != child, "wait4");
    bench_require_ok(!WIFEXITED(status) || WEXITSTATUS(status) != 0, hdf ? "HDF5 conversion" : "CSV conversion");
    Usage u;
    u.user_s = static_cast<double>(use.ru_utime.tv_sec) + static_cast<double>(use.ru_utime.tv_usec) * 1e-6;
    u.sys_s = static_cast<double>(use.ru_stime.tv_sec) + static_cast<double>(use.ru_stime.tv_usec) * 1e-6;
    u.minflt = use.ru_minflt;
    return u;
}

void BM_V1HdfChunkWrites(benchmark::State& state) {
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const char* given = std::getenv("WMTK_BENCH_V1_HDF_RECORDING");
    const std::string source = given != nullptr ? given : WMTK_TEST_DATA_DIR "/../../examples/data/sample_v1.raw";
    const long blocks = state.range(0);
    const std::string raw = wmtk_bench::session_scratch("wmtk_bench_v1_hdf_", std::to_string(blocks) + ".raw");
    const std::string h5 = wmtk_bench::session_scratch("wmtk_bench_v1_hdf_", "out.h5");
    const std::string csv = wmtk_bench::session_scratch("wmtk_bench_v1_hdf_", "out.csv");
    write_recording(source, raw, blocks);

    std::vector<double> hdf_cpu, hdf_user, hdf_sys, hdf_flt, csv_cpu, csv_sys, csv_flt, ratio;
    for (auto _ : state) {
        const Usage h = convert_in_child(raw, h5, true);
        const Usage c = convert_in_child(raw, csv, false);
        state.SetIterationTime(h.cpu_s());
        hdf_cpu.push_back(h.cpu_s());
        hdf_user.push_back(h.user_s);
        hdf_sys.push_back(h.sys_s);
        hdf_flt.push_back(static_cast<double>(h.minflt));
        csv_cpu.push_back(c.cpu_s());
        csv_sys.push_back(c.sys_s);
        csv_flt.push_back(static_cast<double>(c.minflt));
        ratio.push_back(h.cpu_s() / c.cpu_s());
    }
    using wmtk_bench::session_median;
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["hdf_cpu_s"] = session_median(hdf_cpu);
    state.counters["hdf_user_s"] = session_median(hdf_user);
    state.counters["hdf_sys_s"] = session_median(hdf_sys);
    state.counters["hdf_minflt"] = session_median(hdf_flt);
    state.counters["csv_cpu_s"] = session_median(csv_cpu);
    state.counters["csv_sys_s"] = session_median(csv_sys);
    state.counters["csv_minflt"] = session_median(csv_flt);
    state.counters["hdf_over_csv"] = session_median(ratio);
    wmtk_bench::session_remove({raw}, h5, csv);
}
BENCHMARK(BM_V1HdfChunkWrites)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(wmtk_bench::session_env_int("WMTK_BENCH_V1_HDF_RUNS", 3));

}  // namespace
