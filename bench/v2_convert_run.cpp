// A whole second-generation session converted into one compressed version 5 file through the
// conversion run: 36 sensors at 128 Hz recording compressed blocks, by default one minute each
// (WMTK_BENCH_V2_SECONDS=3600 gives the hour; WMTK_BENCH_V2_SENSORS and WMTK_BENCH_V2_RUNS change
// the number of sensors and of runs). Each run reports where the conversion's time went (first
// pass, decoding, orientation, resampling, HDF5 writing, the rest) and times, in the same run, a
// bare HDF5 program that writes the very arrays the kit wrote into the same datasets (same filters,
// same chunks) a whole chunk at a time. The figures to watch are hdf_over_bare, the kit's HDF5
// writing (block writes during the conversion plus closing the file) over the bare program's, and
// whole_over_bare, the whole conversion over the bare program.
// Phases and the bare program are measured on the thread's CPU-time clock, which the load of a
// shared machine hardly moves (WMTK_BENCH_V2_CLOCK=wall: the steady clock); total_wall_s is the
// run's elapsed time. Best of the runs, and the median of the per-run ratios.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_session.h"
#include "foundation/wmtk_platform.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/pipeline/data_app_process.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/v2_recording_builder.h"

namespace {

constexpr hsize_t kChunk = WMTK_HDF_V2_CHUNK_ROWS;
constexpr uint32_t kFirstSensor = 101;

bool cpu_clock() { return wmtk_bench::session_cpu_clock("WMTK_BENCH_V2_CLOCK"); }
double now_s(bool cpu) { return wmtk_bench::session_now_s(cpu); }
int env_int(const char* name, int fallback) { return wmtk_bench::session_env_int(name, fallback); }
std::string scratch(const std::string& name) { return wmtk_bench::session_scratch("wmtk_bench_", name); }

// Small deterministic noise (a few counts of the stored fixed point) so that the filters see
// data like a sensor's rather than pure sine waves.
struct Noise {
    uint32_t state;
    float next(float scale) {
        state = state * 1664525u + 1013904223u;
        return scale * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
};

// One sensor's recording: `seconds` at 128 Hz in compressed blocks, moving slowly.
void write_recording(const std::string& path, uint32_t sensor, int seconds) {
    v2rec::FileHeader h;
    h.monitor_id = sensor;
    v2rec::V2RecordingBuilder b(h);
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    const int n = 128 * seconds;
    // Sensors start a little apart; all overlap for nearly the whole session.
    const uint64_t sync0 = 10'000'000 + 3'000ull * (sensor - kFirstSensor);
    const uint64_t mcu0 = 5'000'000 + 1'000'000ull * (sensor - kFirstSensor);
    Noise noise{sensor};
    const double phase = 0.3 * (sensor - kFirstSensor);
    std::vector<filtered_data_sample_t> block;
    for (int i = 0; i < n;) {
        block.clear();
        for (int k = i; k < n && block.size() < COMPRESSED_RECORD_MAX_SAMPLES; ++k) {
            const uint64_t dt = static_cast<uint64_t>(k) * 15625u / 2u;
            const double t = k / 128.0 + phase;
            const v2rec::SiReading accel{8,
                                         24,
                                         {static_cast<float>(0.8 * std::sin(1.3 * t)) + noise.next(0.02f),
                                          static_cast<float>(-9.6 + 0.5 * std::cos(0.7 * t)) + noise.next(0.02f),
                                          static_cast<float>(1.2 * std::sin(0.4 * t)) + noise.next(0.02f)}};
            const v2rec::SiReading gyro{4,
                                        25,
                                        {static_cast<float>(0.6 * std::cos(1.3 * t)) + noise.next(0.004f),
                                         static_cast<float>(0.2 * std::sin(0.9 * t)) + noise.next(0.004f),
                                         static_cast<float>(0.1 * std::cos(0.3 * t)) + noise.next(0.004f)}};
            const v2rec::SiReading mag{
                5,
                0,
                {static_cast<float>(20 + 5 * std::sin(0.2 * t)) + noise.next(0.3f),
                 static_cast<float>(-4 + 5 * std::cos(0.2 * t)) + noise.next(0.3f), 40.0f + noise.next(0.3f)}};
            block.push_back(v2rec::filtered_sample(
                sync0 + dt, mcu0 + dt,
                {{OUTPUT_CLASS_ACCEL, accel}, {OUTPUT_CLASS_GYRO, gyro}, {OUTPUT_CLASS_MAG, mag}}));
        }
        i += static_cast<int>(b.compressed(block, 7812, sensor).encoded_samples.size());
    }
    b.write(path);
}

struct Dataset {
    const char* group;
    const char* name;
};
constexpr Dataset kDatasets[] = {
    {"Processed", "Orientation"}, {"Sensors", "Time"},      {"Sensors", "Accelerometer"}, {"Sensors", "Gyroscope"},
    {"Sensors", "Magnetometer"},  {"Sensors", "Barometer"}, {"Sensors", "Temperature"}};

// One dataset's rows as the kit wrote them (raw bytes of its native type), read back untimed.
struct Rows {
    std::string path;
    hid_t mem_type = -1;
    int rank = 1;
    hsize_t rows = 0, columns = 1;
    std::vector<unsigned char> bytes;
};

std::vector<Rows> read_sensor(hid_t kit, const std::string& case_id) {
    std::vector<Rows> out;
    for (const Dataset& d : kDatasets) {
        Rows r;
        r.path = std::string("/") + d.group + "/" + case_id + "/" + d.name;
        if (!wmtk_hdf_link_exists(kit, r.path.c_str())) continue;
        const hid_t id = H5Dopen2(kit, r.path.c_str(), H5P_DEFAULT);
        const hid_t space = H5Dget_space(id);
        hsize_t dims[2] = {0, 1};
        r.rank = H5Sget_simple_extent_dims(space, dims, nullptr);
        r.rows = dims[0];
        r.columns = r.rank > 1 ? dims[1] : 1;
        const hid_t type = H5Dget_type(id);
        r.mem_type = H5Tget_class(type) == H5T_INTEGER ? H5T_NATIVE_UINT64 : H5T_NATIVE_DOUBLE;
        H5Tclose(type);
        r.bytes.resize(static_cast<std::size_t>(r.rows * r.columns) * 8);
        if (r.rows > 0)
            bench_require_ok(H5Dread(id, r.mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, r.bytes.data()) < 0, "read back");
        H5Sclose(space);
        H5Dclose(id);
        if (r.rows > 0) out.push_back(std::move(r));
    }
    return out;
}

// The bare program: the kit's file layout made by the kit (not timed), then per sensor its
// datasets opened and written a whole chunk at a time, chunk by chunk across the datasets as the
// kit's blocks arrive, and the file closed. Returns the seconds of the writing and the close.
double bare_write(const std::string& kit_path, const std::string& path, std::vector<wmtk_device_info_t> entries,
                  bool cpu) {
    const hid_t file =
        wmtk_create_file_hdf_v2(path.c_str(), entries.data(), static_cast<int>(entries.size()), true, false);
    bench_require_ok(file < 0, "bare file creation");
    bench_require_ok(wmtk_hdf_close_writer_file(file), "writer close");
    const hid_t kit = H5Fopen(kit_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    double seconds = 0;
    for (const wmtk_device_info_t& e : entries) {
        const std::vector<Rows> sets = read_sensor(kit, wmtk_hdf_case_id_name(e.case_id));
        const double start = now_s(cpu);
        std::vector<hid_t> ids;
        for (const Rows& r : sets) ids.push_back(H5Dopen2(file, r.path.c_str(), H5P_DEFAULT));
        const hsize_t rows = sets.empty() ? 0 : sets.front().rows;
        for (hsize_t row = 0; row < rows; row += kChunk) {
            for (std::size_t k = 0; k < sets.size(); ++k) {
                const Rows& r = sets[k];
                const hsize_t n = std::min<hsize_t>(kChunk, r.rows - row);
                const hsize_t extent[2] = {row + n, r.columns}, offset[2] = {row, 0}, count[2] = {n, r.columns};
                H5Dset_extent(ids[k], extent);
                const hid_t fspace = H5Dget_space(ids[k]);
                H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
                const hid_t mspace = H5Screate_simple(r.rank, count, nullptr);
                H5Dwrite(ids[k], r.mem_type, mspace, fspace, H5P_DEFAULT, r.bytes.data() + row * r.columns * 8);
                H5Sclose(mspace);
                H5Sclose(fspace);
            }
        }
        for (const hid_t id : ids) H5Dclose(id);
        seconds += now_s(cpu) - start;
    }
    H5Fclose(kit);
    const double closing = now_s(cpu);
    H5Fclose(file);
    return seconds + now_s(cpu) - closing;
}

struct Session {
    std::vector<std::string> paths;
    std::vector<wmtk_device_info_t> entries;
    uint64_t input_samples = 0;
};

Session make_session(int sensors, int seconds) {
    Session s;
    for (int i = 0; i < sensors; ++i) {
        const uint32_t id = kFirstSensor + static_cast<uint32_t>(i);
        s.paths.push_back(scratch("rec_" + std::to_string(id) + ".bin"));
        write_recording(s.paths.back(), id, seconds);
        wmtk_recording_info_t info{};
        bench_require_ok(wmtk_read_raw_file_info(s.paths.back().c_str(), &info), "recording information");
        s.entries.push_back(info.device_info);
        s.input_samples += static_cast<uint64_t>(128) * static_cast<uint64_t>(seconds);
    }
    return s;
}

double seconds_of(uint64_t ns) { return static_cast<double>(ns) * 1e-9; }

void BM_V2SessionConversion(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const int sensors = env_int("WMTK_BENCH_V2_SENSORS", 36);
    const int seconds = env_int("WMTK_BENCH_V2_SECONDS", 60);
    Session session = make_session(sensors, seconds);
    const std::string kit_path = scratch("kit.h5"), bare_path = scratch("bare.h5");
    std::vector<char*> names;
    for (std::string& p : session.paths) names.push_back(p.data());

    const bool cpu = cpu_clock();
    wmtk_convert_raw_2001_times_t best{};
    best.total_ns = UINT64_MAX;
    double wall_best = 1e30, hdf_best = 1e30, bare_best = 1e30;
    std::vector<double> ratios, whole_ratios;
    for (auto _ : state) {
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names.data();
        p.nFiles = sensors;
        p.file_out = const_cast<char*>(kit_path.c_str());
        p.compress = true;
        wmtk_convert_raw_2001_times_t times{};
        times.thread_cpu_time = cpu;
        const double started = now_s(false);
        bench_require_ok(wmtk_process_raw3_timed(&p, &times), "conversion run");
        const double wall = now_s(false) - started;
        const double bare = bare_write(kit_path, bare_path, session.entries, cpu);
        const double hdf = seconds_of(times.ns[WMTK_V2_PHASE_HDF] + times.close_ns);
        state.SetIterationTime(wall);
        std::fprintf(stderr,
                     "run: wall %.2f s; %s: conversion %.2f s, kit HDF5 writing %.3f s (close %.3f s), bare %.3f s, "
                     "ratio %.3f\n",
                     wall, cpu ? "thread CPU" : "steady", seconds_of(times.total_ns + times.close_ns), hdf,
                     seconds_of(times.close_ns), bare, hdf / bare);
        if (times.total_ns < best.total_ns) best = times;
        wall_best = std::min(wall_best, wall);
        hdf_best = std::min(hdf_best, hdf);
        bare_best = std::min(bare_best, bare);
        ratios.push_back(hdf / bare);
        whole_ratios.push_back(seconds_of(times.total_ns + times.close_ns) / bare);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(session.input_samples));
    state.counters["sensors"] = sensors;
    state.counters["seconds_each"] = seconds;
    state.counters["outputs"] = static_cast<double>(best.outputs);
    state.counters["total_wall_s"] = wall_best;
    state.counters["total_s"] = seconds_of(best.total_ns + best.close_ns);
    state.counters["pass1_s"] = seconds_of(best.ns[WMTK_V2_PHASE_PASS1] + best.ns[WMTK_V2_PHASE_REPAIR]);
    state.counters["decode_s"] = seconds_of(best.ns[WMTK_V2_PHASE_DECODE]);
    state.counters["orientation_s"] = seconds_of(best.ns[WMTK_V2_PHASE_ORIENTATION]);
    state.counters["resample_s"] = seconds_of(best.ns[WMTK_V2_PHASE_RESAMPLE]);
    state.counters["hdf_s"] = seconds_of(best.ns[WMTK_V2_PHASE_HDF] + best.close_ns);
    state.counters["other_s"] = seconds_of(best.ns[WMTK_V2_PHASE_OTHER] + best.ns[WMTK_V2_PHASE_CSV]);
    state.counters["hdf_best_s"] = hdf_best;
    state.counters["bare_best_s"] = bare_best;
    state.counters["hdf_over_bare"] = hdf_best / bare_best;
    state.counters["hdf_over_bare_median"] = wmtk_bench::session_median(ratios);
    state.counters["whole_over_bare"] = seconds_of(best.total_ns + best.close_ns) / bare_best;
    state.counters["whole_over_bare_median"] = wmtk_bench::session_median(whole_ratios);
    wmtk_bench::session_remove(session.paths, kit_path, bare_path);
    H5close();
}
BENCHMARK(BM_V2SessionConversion)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(env_int("WMTK_BENCH_V2_RUNS", 3));

}  // namespace
