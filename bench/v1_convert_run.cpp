// A whole first-generation session converted into one compressed version 4 file through the
// conversion run: 36 sensors at 128 Hz, a sensor turning with its button pressed now and then, by
// default one minute each (WMTK_BENCH_V1_SECONDS=3600 gives the hour; WMTK_BENCH_V1_SENSORS and
// WMTK_BENCH_V1_RUNS change the number of sensors and of runs). Each run times the whole
// conversion (reading, compensation, orientation, the HDF5 writes and closing the file) and, in
// the same run, a bare HDF5 program that writes the very arrays the kit wrote into datasets of the
// same types, chunks and filters, a whole chunk at a time, sensor by sensor, and closes its file.
// The figure to watch is whole_over_bare: the whole conversion over the bare writer. Both are
// measured on the thread's CPU-time clock (WMTK_BENCH_V1_CLOCK=wall: the steady clock);
// total_wall_s is the run's elapsed time. Best of the runs, and the median of the per-run ratios.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_session.h"
#include "foundation/wmtk_platform.h"
#include "recording/pipeline/data_app_process.h"
#include "recording/v1_recording_builder.h"

namespace {

using namespace wmtk_test;

constexpr uint32_t kFirstSensor = 101;

bool cpu_clock() { return wmtk_bench::session_cpu_clock("WMTK_BENCH_V1_CLOCK"); }
double now_s(bool cpu) { return wmtk_bench::session_now_s(cpu); }
int env_int(const char* name, int fallback) { return wmtk_bench::session_env_int(name, fallback); }
std::string scratch(const std::string& name) { return wmtk_bench::session_scratch("wmtk_bench_v1_", name); }

// One sensor's recording: `seconds` at 128 Hz, starting a little after the sensor before it.
void write_recording(const std::string& path, uint32_t sensor, int seconds) {
    V1RecordingBuilder b;
    b.header().device_id = sensor;
    b.header().case_id = "SI-" + std::to_string(100000 + sensor);
    b.conf().accel_full_scale = true;
    // The temperature word holds the sum of the decimated readings (1900 counts each): without a
    // temperature in range the compensation sets the tracker up again for every record.
    const V1MotionScript turning = v1_turning(300, [](uint64_t k) { return k % 2000 < 300; });
    const uint16_t temperature = static_cast<uint16_t>(1900 * b.header().decimation);
    b.motion([turning, temperature](uint64_t k) {
        V1RawSample s = turning(k);
        s.temperature = temperature;
        return s;
    });
    b.add_samples(static_cast<uint32_t>(seconds) * 128, kV1StartSync + 20ULL * (sensor - kFirstSensor));
    const std::vector<uint8_t> bytes = b.build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One appendable dataset of the kit's file: its layout and, read back untimed, its rows.
struct Rows {
    std::string path;
    hid_t file_type = -1, mem_type = -1, create_plist = -1;
    int rank = 1;
    hsize_t dims[2] = {0, 1};
    hsize_t chunk_rows = 1;
    std::vector<unsigned char> bytes;
};

// The kit file's datasets of numbers with a chunked, growing first dimension, by sensor group
// (the first component of the path).
herr_t collect(hid_t, const char* name, const H5O_info_t* info, void* data) {
    if (info->type != H5O_TYPE_DATASET) return 0;
    auto* out = static_cast<std::map<std::string, std::vector<std::string>>*>(data);
    const std::string path = std::string("/") + name;
    (*out)[path.substr(0, path.find('/', 1))].push_back(path);
    return 0;
}

bool read_rows(hid_t kit, const std::string& path, Rows* r) {
    const hid_t id = H5Dopen2(kit, path.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(id);
    const hid_t type = H5Dget_type(id);
    const hid_t plist = H5Dget_create_plist(id);
    hsize_t maxdims[2] = {0, 0};
    const int rank = H5Sget_simple_extent_ndims(space);
    bool wanted = (rank == 1 || rank == 2) && H5Pget_layout(plist) == H5D_CHUNKED &&
                  (H5Tget_class(type) == H5T_INTEGER || H5Tget_class(type) == H5T_FLOAT);
    if (wanted) {
        r->path = path;
        r->rank = rank;
        H5Sget_simple_extent_dims(space, r->dims, maxdims);
        wanted = maxdims[0] == H5S_UNLIMITED && r->dims[0] > 0;
    }
    if (wanted) {
        hsize_t chunk[2] = {1, 1};
        H5Pget_chunk(plist, rank, chunk);
        r->chunk_rows = chunk[0];
        r->file_type = H5Tcopy(type);
        r->mem_type = H5Tget_native_type(type, H5T_DIR_ASCEND);
        r->create_plist = H5Pcopy(plist);
        r->bytes.resize(static_cast<std::size_t>(r->dims[0] * (rank > 1 ? r->dims[1] : 1) * H5Tget_size(r->mem_type)));
        bench_require_ok(H5Dread(id, r->mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, r->bytes.data()) < 0, "read back");
    }
    H5Pclose(plist);
    H5Tclose(type);
    H5Sclose(space);
    H5Dclose(id);
    return wanted;
}

void release(Rows& r) {
    H5Tclose(r.file_type);
    H5Tclose(r.mem_type);
    H5Pclose(r.create_plist);
}

// The bare program, sensor by sensor: the datasets made empty with the kit's layout (not timed),
// then opened, written a whole chunk at a time across the sensor's datasets, and closed; at the
// end the file is closed. Returns the seconds of the writing and the close.
double bare_write(const std::string& kit_path, const std::string& path, bool cpu) {
    const hid_t kit = H5Fopen(kit_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    bench_require_ok(kit < 0, "kit file");
    std::map<std::string, std::vector<std::string>> groups;
    H5Ovisit2(kit, H5_INDEX_NAME, H5_ITER_NATIVE, collect, &groups, H5O_INFO_BASIC);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    bench_require_ok(file < 0, "bare file creation");
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    double seconds = 0;
    for (const auto& [group, paths] : groups) {
        std::vector<Rows> sets;
        for (const std::string& p : paths) {
            Rows r;
            if (!read_rows(kit, p, &r)) continue;
            const hsize_t empty[2] = {0, r.dims[1]}, most[2] = {H5S_UNLIMITED, r.dims[1]};
            const hid_t space = H5Screate_simple(r.rank, empty, most);
            const hid_t id = H5Dcreate2(file, r.path.c_str(), r.file_type, space, lcpl, r.create_plist, H5P_DEFAULT);
            bench_require_ok(id < 0, "bare dataset");
            H5Dclose(id);
            H5Sclose(space);
            sets.push_back(std::move(r));
        }
        const double start = now_s(cpu);
        std::vector<hid_t> ids;
        hsize_t rows = 0;
        for (const Rows& r : sets) {
            ids.push_back(H5Dopen2(file, r.path.c_str(), H5P_DEFAULT));
            rows = std::max(rows, r.dims[0]);
        }
        const hsize_t step = sets.empty() ? 1 : sets.front().chunk_rows;
        for (hsize_t row = 0; row < rows; row += step) {
            for (std::size_t k = 0; k < sets.size(); ++k) {
                const Rows& r = sets[k];
                if (row >= r.dims[0]) continue;
                const hsize_t n = std::min<hsize_t>(step, r.dims[0] - row);
                const hsize_t extent[2] = {row + n, r.dims[1]}, offset[2] = {row, 0}, count[2] = {n, r.dims[1]};
                H5Dset_extent(ids[k], extent);
                const hid_t fspace = H5Dget_space(ids[k]);
                H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
                const hid_t mspace = H5Screate_simple(r.rank, count, nullptr);
                const std::size_t row_bytes = r.bytes.size() / r.dims[0];
                H5Dwrite(ids[k], r.mem_type, mspace, fspace, H5P_DEFAULT, r.bytes.data() + row * row_bytes);
                H5Sclose(mspace);
                H5Sclose(fspace);
            }
        }
        for (const hid_t id : ids) H5Dclose(id);
        seconds += now_s(cpu) - start;
        for (Rows& r : sets) release(r);
    }
    H5Pclose(lcpl);
    H5Fclose(kit);
    const double closing = now_s(cpu);
    H5Fclose(file);
    return seconds + now_s(cpu) - closing;
}

void BM_V1SessionConversion(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const int sensors = env_int("WMTK_BENCH_V1_SENSORS", 36);
    const int seconds = env_int("WMTK_BENCH_V1_SECONDS", 60);
    std::vector<std::string> paths;
    for (int i = 0; i < sensors; ++i) {
        paths.push_back(scratch("rec_" + std::to_string(kFirstSensor + static_cast<uint32_t>(i)) + ".bin"));
        write_recording(paths.back(), kFirstSensor + static_cast<uint32_t>(i), seconds);
    }
    const std::string kit_path = scratch("kit.h5"), bare_path = scratch("bare.h5");
    std::vector<char*> names;
    for (std::string& p : paths) names.push_back(p.data());

    const bool cpu = cpu_clock();
    double whole_best = 1e30, wall_best = 1e30, bare_best = 1e30;
    std::vector<double> ratios;
    for (auto _ : state) {
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names.data();
        p.nFiles = sensors;
        p.file_out = const_cast<char*>(kit_path.c_str());
        p.compress = true;
        const double started = now_s(false);
        const double started_clock = now_s(cpu);
        bench_require_ok(wmtk_process_raw3(&p), "conversion run");
        const double whole = now_s(cpu) - started_clock;
        const double wall = now_s(false) - started;
        const double bare = bare_write(kit_path, bare_path, cpu);
        state.SetIterationTime(wall);
        std::fprintf(stderr, "run: wall %.2f s; %s: conversion %.2f s, bare writer %.3f s, ratio %.2f\n", wall,
                     cpu ? "thread CPU" : "steady", whole, bare, whole / bare);
        whole_best = std::min(whole_best, whole);
        wall_best = std::min(wall_best, wall);
        bare_best = std::min(bare_best, bare);
        ratios.push_back(whole / bare);
    }
    const double samples = 128.0 * seconds * sensors;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
    state.counters["sensors"] = sensors;
    state.counters["seconds_each"] = seconds;
    state.counters["total_wall_s"] = wall_best;
    state.counters["total_s"] = whole_best;
    state.counters["us_per_record"] = whole_best / samples * 1e6;
    state.counters["bare_best_s"] = bare_best;
    state.counters["whole_over_bare"] = whole_best / bare_best;
    state.counters["whole_over_bare_median"] = wmtk_bench::session_median(ratios);
    wmtk_bench::session_remove(paths, kit_path, bare_path);
    H5close();
}
BENCHMARK(BM_V1SessionConversion)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(env_int("WMTK_BENCH_V1_RUNS", 3));

}  // namespace
