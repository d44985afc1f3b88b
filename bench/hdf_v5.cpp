// Writing compensated second-generation records into a compressed version 5 recording, through
// blocks of 1, 24 and 1000 rows, against a bare HDF5 program that writes the same arrays with the
// same filters and chunks (whole-chunk writes into datasets kept open), measured in the same
// iteration. Counters: kit and reference records per second, and kit time over reference time.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "bench_check.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf/data_app_v2_hdf.h"

namespace {

// 48000 divides evenly by the 8000-row chunk and by every block size used below (1, 24 and 1000;
// 24 goes in 2000 times), so neither writer ever writes a short final piece.
constexpr int kRecords = 48000;  // six chunks
// Rows per bare write: each pass grows every dataset by 8000 rows and fills them with one
// hyperslab write, so the passes start at rows 0, 8000, …, 40000.
constexpr hsize_t kChunk = 8000;

// A file of this process in the system's temporary folder (TMPDIR, else /tmp).
std::string scratch(const char* name) {
    // The process id in the name keeps runs started at the same time apart; process 4321 asking
    // for "kit.h5" gets wmtk_bench_4321_kit.h5 in the temporary folder.
    return (std::filesystem::temp_directory_path() / ("wmtk_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

// Both writers create their file from this one description, and its case id "B1" is the group name
// that bare_write uses in its dataset paths.
wmtk_device_info_t sensor() {
    wmtk_device_info_t info{};
    info.hardware_id = 2048;
    std::snprintf(info.case_id, sizeof(info.case_id), "B1");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = true;
    info.magnetometer_enabled_flag = info.pressure_enabled_flag = true;
    return info;
}

// Deterministic records at 128 per second: the timestamp steps 7812 us and t steps 1/128 s, so
// record 128 has t = 1.0 and a timestamp 999936 us after the first.
std::vector<wmtk_record_t> records() {
    std::vector<wmtk_record_t> out(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        wmtk_record_t& r = out[i];
        r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(i) * 7812;
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
        const double t = i * 0.0078125;
        r.accl_x_axis_si = 0.3 * std::sin(t);
        r.accl_y_axis_si = -9.81 + 0.01 * std::cos(3 * t);
        r.accl_z_axis_si = 0.2 * std::sin(0.5 * t);
        r.gyro_x_axis_si = 0.5 * std::cos(t);
        r.gyro_y_axis_si = 0.1 * std::sin(2 * t);
        r.gyro_z_axis_si = -0.05;
        r.mag_x_axis_si = 20 + std::sin(t);
        r.mag_y_axis_si = -4 + std::cos(t);
        r.mag_z_axis_si = 40;
        r.pressure_si = 101.3 + 0.001 * std::sin(t);
        r.temperature_si = 25 + 0.0001 * i;
        // (cos(t/2), sin(t/2), 0, 0) has unit length for every t, so the orientation column always
        // holds valid unit quaternions.
        r.orientation_quaternion0 = std::cos(t / 2);
        r.orientation_quaternion1 = std::sin(t / 2);
        r.orientation_quaternion2 = 0;
        r.orientation_quaternion3 = 0;
    }
    return out;
}

// The same datasets, filters, chunks and values, written by a program that knows its rows up front.
struct bare_dataset {
    // columns is the width of one row: it sets the rank and the stride into values.
    bare_dataset(const char* n, hsize_t c, int s) : name(n), columns(c), scale(s) {}
    const char* name;
    hsize_t columns;
    int scale;  // 0: integer Time
    // Stays -1 until bare_write opens the dataset, and is closed again at the end of each call.
    hid_t id = -1;
    std::vector<double> values;
    std::vector<uint64_t> times;
};

// Gathers each dataset's values into contiguous row-major arrays before the clock starts, so that
// only the HDF5 calls are timed. It returns thread CPU seconds.
double bare_write(const std::vector<wmtk_record_t>& rec, const std::string& path) {
    std::vector<bare_dataset> sets = {{"Accelerometer", 3, 4}, {"Gyroscope", 3, 5},   {"Magnetometer", 3, 4},
                                      {"Barometer", 1, 4},     {"Temperature", 1, 4}, {"Time", 1, 0},
                                      {"Orientation", 4, 6}};
    for (bare_dataset& s : sets) {
        if (s.scale == 0) {
            // Only the Time set (scale 0) fills times, and it is written as unsigned 64-bit
            // integers; the other six sets fill values.
            for (const wmtk_record_t& r : rec) s.times.push_back(r.v2_sync_val64_us);
            continue;
        }
        for (const wmtk_record_t& r : rec) {
            // A string comparison per record and per set is acceptable here because this loop runs
            // before timing starts.
            const std::string n = s.name;
            if (n == "Accelerometer")
                s.values.insert(s.values.end(), {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si});
            if (n == "Gyroscope")
                s.values.insert(s.values.end(), {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si});
            if (n == "Magnetometer")
                s.values.insert(s.values.end(), {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si});
            if (n == "Barometer") s.values.push_back(r.pressure_si);
            if (n == "Temperature") s.values.push_back(r.temperature_si);
            if (n == "Orientation") {
                s.values.insert(s.values.end(), {r.orientation_quaternion0, r.orientation_quaternion1,
                                                 r.orientation_quaternion2, r.orientation_quaternion3});
            }
        }
    }
    // The same file as the kit makes (its creation is not timed), written by bare HDF5 calls.
    wmtk_device_info_t info = sensor();
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, true, false);
    bench_require_ok(wmtk_hdf_close_writer_file(file), "writer close");
    // Timing starts after the file has been created and the writer has been closed, so it covers
    // opening the seven datasets, the six extend-and-write passes and the closes.
    const auto start = thread_cpu_clock::now();
    for (bare_dataset& s : sets) {
        // Orientation is the one set under /Processed; the six others are under /Sensors.
        const std::string where =
            std::string(s.name == std::string("Orientation") ? "/Processed/B1/" : "/Sensors/B1/") + s.name;
        s.id = H5Dopen2(file, where.c_str(), H5P_DEFAULT);
    }
    for (hsize_t row = 0; row < static_cast<hsize_t>(kRecords); row += kChunk) {
        // Always 8000 here; the min would only shorten a final pass if kRecords stopped being a
        // multiple of kChunk.
        const hsize_t n = std::min<hsize_t>(kChunk, kRecords - row);
        for (bare_dataset& s : sets) {
            // Barometer, Temperature and Time are one-dimensional, so only extent[0], offset[0]
            // and count[0] are read for them.
            const int rank = s.columns > 1 ? 2 : 1;
            const hsize_t extent[2] = {row + n, s.columns}, offset[2] = {row, 0}, count[2] = {n, s.columns};
            // The extent must already cover the target rows before they can be selected; on the
            // second pass it grows to 16000 rows and the selection is rows 8000 to 15999.
            H5Dset_extent(s.id, extent);
            // The file dataspace is fetched after the extent changes, so that it has the new size.
            const hid_t fspace = H5Dget_space(s.id);
            H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t mspace = H5Screate_simple(rank, count, nullptr);
            if (s.scale == 0) {
                H5Dwrite(s.id, H5T_NATIVE_UINT64, mspace, fspace, H5P_DEFAULT, s.times.data() + row);
            } else {
                // The offset is in elements, not rows: Accelerometer at row 8000 starts at element
                // 24000.
                H5Dwrite(s.id, H5T_NATIVE_DOUBLE, mspace, fspace, H5P_DEFAULT, s.values.data() + row * s.columns);
            }
            // Both dataspaces are closed after every write, so no ids are left open across the
            // passes.
            H5Sclose(mspace);
            H5Sclose(fspace);
        }
    }
    for (bare_dataset& s : sets) H5Dclose(s.id);
    H5Fclose(file);
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

// Creating the file is untimed; the block writes and the final close are timed, just as H5Fclose
// is timed in bare_write.
double kit_write(const std::vector<wmtk_record_t>& rec, const std::string& path, int block) {
    wmtk_device_info_t info = sensor();
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, true, false);
    const auto start = thread_cpu_clock::now();
    // Block 1 makes 48000 calls and block 24 makes 2000; row is also passed as the index of the
    // first record in each call.
    for (int row = 0; row < kRecords; row += block) {
        const int n = std::min(block, kRecords - row);
        bench_require_ok(wmtk_write_record_list_hdf_v2(file, &info, rec.data() + row, row, 1, n, true, false),
                         "record list write");
    }
    bench_require_ok(wmtk_hdf_close_file(file), "file close");
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

void BM_V5CompressedWrite(benchmark::State& state) {
    // Logging is turned off so that no log output adds time to the writes.
    wmtk_set_log_level(WMTK_LL_NONE);
    // HDF5 reads this variable when it opens files, so it must be set before the first file is
    // created.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const std::vector<wmtk_record_t> rec = records();
    const std::string kit_path = scratch("kit.h5"), bare_path = scratch("bare.h5");
    const int block = static_cast<int>(state.range(0));
    // The fastest run of each, alternating which goes first: the shared machine's load shows up as
    // slow outliers, which the minimum leaves out.
    double kit_best = 1e30, bare_best = 1e30;
    // The order alternates: odd iterations run bare then kit, and even ones run kit then bare.
    bool bare_first = true;
    for (auto _ : state) {
        double bare = 0, kit = 0;
        if (bare_first) bare = bare_write(rec, bare_path);
        kit = kit_write(rec, kit_path, block);
        if (!bare_first) bare = bare_write(rec, bare_path);
        bare_first = !bare_first;
        // With UseManualTime the reported iteration time is the kit's write alone, and the bare
        // run adds nothing to it.
        state.SetIterationTime(kit);
        kit_best = std::min(kit_best, kit);
        bare_best = std::min(bare_best, bare);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    state.counters["kit_rec_per_s"] = kRecords / kit_best;
    state.counters["ref_rec_per_s"] = kRecords / bare_best;
    // Above 1 means the kit is slower: a best of 0.12 s against 0.08 s gives 1.5.
    state.counters["kit_over_ref"] = kit_best / bare_best;
    std::remove(kit_path.c_str());
    std::remove(bare_path.c_str());
    // Shuts the HDF5 library down at the end of each run, which happens once for each Arg.
    H5close();
}
BENCHMARK(BM_V5CompressedWrite)->Arg(1)->Arg(24)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
