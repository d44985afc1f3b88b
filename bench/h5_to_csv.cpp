// Second-generation HDF5 recordings to CSV text: the kit's conversion against a bare program that
// reads the same datasets with the HDF5 C API in the same blocks of rows and formats the same
// fields with std::to_chars, both writing to /dev/null, measured in the same iteration.
// Recordings: one sensor for an hour at 128 Hz (460,800 rows), and 36 sensors for 100 s (12,800
// rows), written compressed by the kit. Counters: kit and reference rows per second, and kit time
// over reference time (best run of each).
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "recording/finished/data_app_h5_to_csv.h"

namespace {

// A file of this process in the system's temporary folder (TMPDIR, else /tmp).
std::string scratch(const std::string& name) {
    // The process id in the name keeps concurrent runs from sharing the same file.
    return (std::filesystem::temp_directory_path() / ("wmtk_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

// Sensor 0 gives AB-000100 and sensor 35 gives AB-000135. make_recording and bare_convert both
// build names from this, so the two agree.
std::string case_id(int sensor) {
    char text[16];
    std::snprintf(text, sizeof(text), "AB-%06d", 100 + sensor);
    return text;
}

// A compressed recording of `sensors` sensors and `rows` rows of slow, smooth motion.
void make_recording(const std::string& path, int sensors, int rows) {
    std::vector<wmtk_device_info_t> info(static_cast<size_t>(sensors));
    for (int s = 0; s < sensors; ++s) {
        wmtk_device_info_t& d = info[static_cast<size_t>(s)];
        d.hardware_id = 2048;
        d.device_id = static_cast<uint32_t>(100 + s);
        std::snprintf(d.case_id, sizeof(d.case_id), "%s", case_id(s).c_str());
        d.accelerometer_enabled_flag = d.gyroscope_enabled_flag = true;
        d.magnetometer_enabled_flag = d.pressure_enabled_flag = true;
    }
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), sensors, true);
    // Records are generated and written 8,000 rows at a time, sensor by sensor.
    constexpr int kBlock = 8000;
    std::vector<wmtk_record_t> records(static_cast<size_t>(sensors) * kBlock);
    for (int first = 0; first < rows; first += kBlock) {
        const int n = std::min(kBlock, rows - first);
        for (int s = 0; s < sensors; ++s) {
            for (int k = 0; k < n; ++k) {
                // Seconds since the start at 128 rows per second, shifted by the sensor index so
                // each sensor's motion is out of phase with the others.
                const double t = (first + k) / 128.0 + s;
                // The buffer is sensor-major with stride n, the current block's row count, so a
                // short last block packs densely. For 12,800 rows the second block has n = 4,800,
                // and sensor 2's rows start at index 9,600.
                wmtk_record_t& r = records[static_cast<size_t>(s) * static_cast<size_t>(n) + static_cast<size_t>(k)];
                r = wmtk_record_t{};
                // Truncation happens after multiplying by 7,812.5, so row 1 gets 7,812 and row 2
                // exactly 15,625 with no drift.
                r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>((first + k) * 7812.5);
                r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
                r.accl_x_axis_si = std::sin(t), r.accl_y_axis_si = -9.80665 + 0.1 * std::cos(t), r.accl_z_axis_si = 0.3;
                r.gyro_x_axis_si = 0.2 * std::cos(t), r.gyro_y_axis_si = -0.1,
                r.gyro_z_axis_si = 0.05 * std::sin(2 * t);
                r.mag_x_axis_si = 20 + std::sin(t), r.mag_y_axis_si = -5.5, r.mag_z_axis_si = 40.25 + std::cos(t);
                r.pressure_si = 101.3 + 0.001 * std::sin(t);
                r.temperature_si = 25.0;
                r.orientation_quaternion0 = std::cos(t / 2), r.orientation_quaternion1 = std::sin(t / 2);
                r.orientation_quaternion2 = 0, r.orientation_quaternion3 = 0;
            }
        }
        // first is this block's row offset in the file and n its row count.
        wmtk_write_record_list_hdf(file, info.data(), records.data(), first, sensors, n, false, true, true);
    }
    wmtk_close_file_hdf(file);
}

struct bare_dataset {
    // -1 until H5Dopen2 sets it. Only one of times and values is filled, depending on whether the
    // dataset is a Time one.
    hid_t id = -1;
    hsize_t columns = 1;
    std::vector<double> values;
    std::vector<uint64_t> times;
};

void append_fixed(std::string& line, double v) {
    char text[400];
    // Fixed notation with six decimals matches %f's default precision. 400 characters hold the
    // largest double in fixed form: about 309 integer digits plus sign, point and six decimals.
    // Only the characters up to the returned ptr are appended.
    line.append(text, std::to_chars(text, text + sizeof(text), v, std::chars_format::fixed, 6).ptr);
}

// The bare program: the same datasets, blocks and fields.
double bare_convert(const std::string& path, int sensors) {
    const auto start = thread_cpu_clock::now();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // Six datasets per sensor with Time first, so index s * 6 + k puts each sensor's Time at a
    // multiple of 6. kColumns gives each dataset's width.
    static const char* const kNames[] = {"Sensors/%s/Time",      "Sensors/%s/Accelerometer",
                                         "Sensors/%s/Gyroscope", "Sensors/%s/Magnetometer",
                                         "Sensors/%s/Barometer", "Processed/%s/Orientation"};
    static const hsize_t kColumns[] = {1, 3, 3, 3, 1, 4};
    std::vector<bare_dataset> sets(static_cast<size_t>(sensors) * 6);
    hsize_t rows = 0;
    for (int s = 0; s < sensors; ++s) {
        for (int k = 0; k < 6; ++k) {
            char where[64];
            std::snprintf(where, sizeof(where), kNames[k], case_id(s).c_str());
            bare_dataset& d = sets[static_cast<size_t>(s * 6 + k)];
            d.id = H5Dopen2(file, where, H5P_DEFAULT);
            d.columns = kColumns[k];
        }
        const hid_t space = H5Dget_space(sets[static_cast<size_t>(s * 6)].id);
        // The row count is read from each sensor's Time dataset in turn, so the last sensor's
        // length is the one used.
        H5Sget_simple_extent_dims(space, &rows, nullptr);
        H5Sclose(space);
    }
    FILE* out = std::fopen("/dev/null", "w");
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    // The kit is asked for the block size from the bytes per row: 15 values of 8 bytes per sensor.
    // So 36 sensors pass 4,320 and one sensor passes 120.
    const hsize_t block = wmtk_h5_csv_block_rows(static_cast<size_t>(sensors) * 15 * 8);
    std::string line;
    for (hsize_t first = 0; first < rows; first += block) {
        const hsize_t n = std::min(block, rows - first);
        for (bare_dataset& d : sets) {
            // A single-column dataset is rank 1, so only the first entries of offset and count are
            // used. The memory space has the selection's shape, so rows land contiguously.
            const int rank = d.columns > 1 ? 2 : 1;
            const hsize_t offset[2] = {first, 0}, count[2] = {n, d.columns};
            const hid_t fspace = H5Dget_space(d.id);
            H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t mspace = H5Screate_simple(rank, count, nullptr);
            // Indices that are multiples of 6 are Time datasets, read as unsigned 64-bit. The rest
            // are read as doubles, n * columns of them, row after row.
            if (&d - sets.data() == 0 || (&d - sets.data()) % 6 == 0) {
                d.times.resize(n);
                H5Dread(d.id, H5T_NATIVE_UINT64, mspace, fspace, H5P_DEFAULT, d.times.data());
            } else {
                d.values.resize(n * d.columns);
                H5Dread(d.id, H5T_NATIVE_DOUBLE, mspace, fspace, H5P_DEFAULT, d.values.data());
            }
            H5Sclose(mspace);
            H5Sclose(fspace);
        }
        for (hsize_t k = 0; k < n; ++k) {
            line.clear();
            char text[24];
            // Each line starts with the first sensor's time only; 24 characters hold the 20 digits
            // of any uint64_t.
            line.append(text, std::to_chars(text, text + sizeof(text), sets[0].times[k]).ptr);
            for (int s = 0; s < sensors; ++s) {
                // Datasets 1 to 5 of each sensor follow in order, each value after a comma. One
                // sensor makes 1 + 3 + 3 + 3 + 1 + 4 = 15 fields per line.
                for (int c = 1; c < 6; ++c) {
                    const bare_dataset& d = sets[static_cast<size_t>(s * 6 + c)];
                    for (hsize_t j = 0; j < d.columns; ++j) {
                        line.push_back(',');
                        append_fixed(line, d.values[k * d.columns + j]);
                    }
                }
            }
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    std::fclose(out);
    for (bare_dataset& d : sets) H5Dclose(d.id);
    H5Fclose(file);
    // The span covers opening, reading, formatting, writing and closing.
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

double kit_convert(const std::string& path) {
    const auto start = thread_cpu_clock::now();
    // A failed conversion aborts the run rather than being timed.
    if (wmtk_convert_h5_to_csv(path.c_str(), "/dev/null", ',') != 0) std::abort();
    return std::chrono::duration<double>(thread_cpu_clock::now() - start).count();
}

void BM_H5ToCsvSecondGeneration(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // Turns off HDF5 file locking before any file is opened, replacing any value already set.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const int sensors = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    const std::string path = scratch("h5_to_csv.h5");
    // The recording is built once, outside the timed loop, and both converters read the same file.
    make_recording(path, sensors, rows);
    // The fastest run of each, alternating which goes first (the shared machine's load shows up
    // as slow outliers, which the minimum leaves out).
    double kit_best = 1e30, bare_best = 1e30;
    bool bare_first = true;
    for (auto _ : state) {
        double bare = 0;
        if (bare_first) bare = bare_convert(path, sensors);
        const double kit = kit_convert(path);
        if (!bare_first) bare = bare_convert(path, sensors);
        bare_first = !bare_first;
        // Only the kit's time is reported as the iteration time; the reference feeds the counters
        // alone.
        state.SetIterationTime(kit);
        kit_best = std::min(kit_best, kit);
        bare_best = std::min(bare_best, bare);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
    state.counters["kit_rows_per_s"] = rows / kit_best;
    state.counters["ref_rows_per_s"] = rows / bare_best;
    // Ratio of the best times: 1.5 means the kit took half as long again as the bare program.
    state.counters["kit_over_ref"] = kit_best / bare_best;
    std::remove(path.c_str());
    // Shuts down the HDF5 library once the scratch file is removed.
    H5close();
}
BENCHMARK(BM_H5ToCsvSecondGeneration)
    ->Args({1, 460800})
    ->Args({36, 12800})
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace
