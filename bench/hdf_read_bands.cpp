// Reading a second-generation recording in bands of 1,280 rows through wmtk_read_hdf_dataset
// (each call opens the file, checks the dataset, reads the band and closes), against a bare
// program that reads the same bands with HDF5 hyperslab reads from the file opened once, measured
// in the same iteration. The file is another writer's: the sensor's accelerometer and time are
// re-chunked in 16-row chunks, so an hour holds 28,800 chunks per dataset. One hour at 128 Hz
// (460,800 rows) and four hours: what a band costs must not grow with the chunks the file holds.
// Counters: kit and reference rows per second, and kit time over reference time (best run of each).
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "bench_clock.h"

namespace {

constexpr hsize_t kChunkRows = 16;
constexpr int kBandRows = 1280;

// A file of this process in the system's temporary folder (TMPDIR, else /tmp).
std::string scratch(const char* name) {
    return (std::filesystem::temp_directory_path() / ("wmtk_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

// Replaces `path` of `file` by a dataset of `rows` rows and `columns` columns (rank 1 for one),
// chunked in kChunkRows rows, written whole with `values`.
void rewrite(hid_t file, const char* path, hid_t type, hsize_t rows, hsize_t columns, const void* values) {
    if (H5Ldelete(file, path, H5P_DEFAULT) < 0) std::abort();
    const int rank = columns > 1 ? 2 : 1;
    const hsize_t dims[2] = {rows, columns}, maxdims[2] = {H5S_UNLIMITED, columns}, chunk[2] = {kChunkRows, columns};
    const hid_t space = H5Screate_simple(rank, dims, maxdims);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, rank, chunk);
    const hid_t d = H5Dcreate2(file, path, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (d < 0 || H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0) std::abort();
    H5Dclose(d);
    H5Pclose(dcpl);
    H5Sclose(space);
}

// The kit's empty recording of sensor "B1", its accelerometer and time then written by hand.
void make_recording(const std::string& path, hsize_t rows) {
    wmtk_device_info_t info{};
    info.hardware_id = 2048;
    std::snprintf(info.case_id, sizeof(info.case_id), "B1");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = true;
    info.magnetometer_enabled_flag = info.pressure_enabled_flag = true;
    const hid_t made = wmtk_create_file_hdf2(path.c_str(), &info, 1, false);
    if (made < 0) std::abort();
    bench_require_ok(wmtk_close_file_hdf(made), "closing the new recording");
    std::vector<double> accelerometer(rows * 3);
    std::vector<uint64_t> time(rows);
    for (hsize_t i = 0; i < rows; ++i) {
        accelerometer[i * 3] = 0.001 * static_cast<double>(i % 1000);
        accelerometer[i * 3 + 1] = -9.81;
        accelerometer[i * 3 + 2] = 0.5;
        time[i] = 1700000000000000ull + i * 7812;
    }
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file < 0) std::abort();
    rewrite(file, "/Sensors/B1/Accelerometer", H5T_NATIVE_DOUBLE, rows, 3, accelerometer.data());
    rewrite(file, "/Sensors/B1/Time", H5T_NATIVE_UINT64, rows, 1, time.data());
    H5Fclose(file);
}

double kit_read(const std::string& path, hsize_t rows, std::vector<double>& band) {
    const auto start = thread_cpu_clock::now();
    for (hsize_t row = 0; row < rows; row += kBandRows) {
        int first[2] = {static_cast<int>(row), 0}, count[2] = {kBandRows, 3}, stride[2] = {1, 1};
        bench_require_ok(
            wmtk_read_hdf_dataset(path.c_str(), "B1", "Accelerometers", band.data(), 2, first, count, stride),
            "wmtk_read_hdf_dataset");
    }
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

double bare_read(const std::string& path, hsize_t rows, std::vector<double>& band) {
    const auto start = thread_cpu_clock::now();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(file, "/Sensors/B1/Accelerometer", H5P_DEFAULT);
    const hid_t fspace = H5Dget_space(d);
    const hsize_t count[2] = {kBandRows, 3};
    const hid_t mspace = H5Screate_simple(2, count, nullptr);
    for (hsize_t row = 0; row < rows; row += kBandRows) {
        const hsize_t offset[2] = {row, 0};
        H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
        if (H5Dread(d, H5T_NATIVE_DOUBLE, mspace, fspace, H5P_DEFAULT, band.data()) < 0) std::abort();
    }
    H5Sclose(mspace);
    H5Sclose(fspace);
    H5Dclose(d);
    H5Fclose(file);
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

void BM_HdfReadBands(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const hsize_t rows = static_cast<hsize_t>(state.range(0));
    const std::string path = scratch("read_bands.h5");
    make_recording(path, rows);
    std::vector<double> band(kBandRows * 3);
    // The fastest run of each, alternating which goes first (the shared machine's load shows up
    // as slow outliers, which the minimum leaves out).
    double kit_best = 1e30, bare_best = 1e30;
    bool bare_first = true;
    for (auto _ : state) {
        double bare = 0;
        if (bare_first) bare = bare_read(path, rows, band);
        const double kit = kit_read(path, rows, band);
        if (!bare_first) bare = bare_read(path, rows, band);
        bare_first = !bare_first;
        state.SetIterationTime(kit);
        kit_best = std::min(kit_best, kit);
        bare_best = std::min(bare_best, bare);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["kit_rows_per_s"] = static_cast<double>(rows) / kit_best;
    state.counters["ref_rows_per_s"] = static_cast<double>(rows) / bare_best;
    state.counters["kit_over_ref"] = kit_best / bare_best;
    std::remove(path.c_str());
    H5close();
}
BENCHMARK(BM_HdfReadBands)->Arg(460800)->Arg(4 * 460800)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
