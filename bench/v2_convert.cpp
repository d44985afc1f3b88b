// Second-generation conversion of one synthetic recording (128 Hz, DATA structures) into a
// compressed version 5 file, against a bare HDF5 program that writes the same number of output
// rows into the same datasets with the same filters and chunks, measured in the same iteration.
// Counters: converted records per second, the reference's rows per second, and conversion time
// over reference time (what the whole conversion costs per unit of bare HDF5 writing).
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "recording/common/data_app.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"

namespace {

constexpr int kSamples = 128 * 600;  // ten minutes
constexpr hsize_t kChunk = 8000;

// A file of this process in the system's temporary folder (TMPDIR, else /tmp).
std::string scratch(const char* name) {
    return (std::filesystem::temp_directory_path() / ("wmtk_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

template <typename T>
void put(std::vector<uint8_t>& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Appends a structure, first filling the block when it would cross it or leave a 1- to 3-byte tail.
void place(std::vector<uint8_t>& file, const std::vector<uint8_t>& s) {
    // room is the number of bytes left in the current 512-byte block, from 1 to 512. It is 512,
    // not 0, when the file ends exactly on a block boundary. With the 78-byte header, room is 434.
    const std::size_t room = 512 - file.size() % 512;
    // Worked cases: file at 498 bytes with a 12-byte structure gives room 14 and a 2-byte tail, so
    // a 14-byte filler goes first. File at 500 bytes with the same structure gives room 12 and a
    // 0-byte tail, so no filler. The filler is a type-0 structure whose size field equals room.
    if (s.size() > room || (room - s.size() > 0 && room - s.size() < 4)) {
        std::vector<uint8_t> pad(room, 0);
        put<uint16_t>(pad, 0, static_cast<uint16_t>(room));
        pad[3] = 'M';
        file.insert(file.end(), pad.begin(), pad.end());
    }
    file.insert(file.end(), s.begin(), s.end());
}

// Zero-filled structure with the 4-byte head used throughout: 16-bit size, type byte, then 'M'.
// The filler in place uses the same head.
std::vector<uint8_t> structure(uint8_t type, std::size_t size) {
    std::vector<uint8_t> s(size, 0);
    put<uint16_t>(s, 0, static_cast<uint16_t>(size));
    s[2] = type;
    s[3] = 'M';
    return s;
}

// Only the x component is set and read back; the reading type is passed along so that
// wmtk_si_float_to_fixed can apply that sensor's scaling.
int16_t fixed(sensor_reading_type_t type, float v) {
    si_generic_sample_t f{};
    f.sensor_reading_type = static_cast<uint8_t>(type);
    f.si.v3.si_x = v;
    si_generic_fixed_point_sample_t out{};
    wmtk_si_float_to_fixed(&f, &out);
    return out.si.v3.si_x;
}

// A recording of kSamples samples with moving fused accelerometer, gyroscope and magnetometer.
std::string write_recording() {
    std::vector<uint8_t> file(78, 0);
    std::memcpy(file.data(), "WMTK2001", 8);
    put<uint16_t>(file, 8, 78);
    file[10] = 1;
    file[11] = 'M';
    file[15] = 0;  // raw readings
    file[16] = 3;  // SI readings
    // bare_write builds its file with hardware_id 2048 and case XI-000042, mirroring the values
    // written here.
    put<uint32_t>(file, 18, 2048);
    put<uint32_t>(file, 22, 42);
    file[30] = 124;  // 2024-03-15 12:30:45
    file[31] = 2;
    file[32] = 15;
    file[33] = 12;
    file[34] = 30;
    file[35] = 45;
    put<uint64_t>(file, 36, 1'000'000);
    // Four CONFIG_VALUE structures, 12 bytes each: field id at offset 4, value at offset 8.
    for (auto [field, value] : {std::pair{CONFIG_V2_OUTPUT_RATE, 128},
                                {CONFIG_V2_ENABLE_ACCEL, 1},
                                {CONFIG_V2_ENABLE_GYRO, 1},
                                {CONFIG_V2_ENABLE_MAG, 1}}) {
        std::vector<uint8_t> c = structure(SD_STRUCTURE_TYPE_CONFIG_VALUE, 12);
        put<uint32_t>(c, 4, field);
        put<uint32_t>(c, 8, static_cast<uint32_t>(value));
        place(file, c);
    }
    for (int i = 0; i < kSamples; ++i) {
        // A 60-byte DATA structure: a 36-byte head and three 8-byte readings.
        std::vector<uint8_t> s = structure(SD_STRUCTURE_TYPE_DATA, 36 + 8 * 3);
        // 15625/2 us is 7812.5 us, one period at 128 Hz. Multiplying before dividing keeps the
        // half microsecond from adding up: i = 3 gives 46875/2 = 23437.
        const uint64_t dt = static_cast<uint64_t>(i) * 15625 / 2;
        put<uint32_t>(s, 4, 42);
        // Both clocks, at offsets 16 and 24, advance by the same dt from different starts.
        put<uint64_t>(s, 16, 10'000'000 + dt);
        put<uint64_t>(s, 24, 5'000'000 + dt);
        // t is in seconds, so the sine and cosine terms change slowly from sample to sample.
        const double t = i / 128.0;
        const struct {
            sensor_reading_type_t type;
            float v[3];
        } r[3] = {{SENSOR_READING_TYPE_FUSED_ACCEL, {static_cast<float>(0.3 * std::sin(t)), -9.81f, 0.2f}},
                  {SENSOR_READING_TYPE_MAX21000_GYRO, {static_cast<float>(0.5 * std::cos(t)), 0.1f, -0.05f}},
                  {SENSOR_READING_TYPE_MAG5883_MAG, {20.0f, static_cast<float>(-4 + std::cos(t)), 40.0f}}};
        for (int j = 0; j < 3; ++j) {
            // Reading j starts at byte 36+8j: its type in byte 0, byte 1 left zero, and x, y, z as
            // int16 at +2, +4 and +6.
            const std::size_t at = 36 + 8 * static_cast<std::size_t>(j);
            s[at] = static_cast<uint8_t>(r[j].type);
            for (int a = 0; a < 3; ++a)
                put<int16_t>(s, at + 2 + 2 * static_cast<std::size_t>(a), fixed(r[j].type, r[j].v[a]));
        }
        place(file, s);
    }
    const std::string path = scratch("rec.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

// The kit's conversion of the whole recording (file creation not timed). Output rows in *rows.
double kit_convert(const std::string& in, const std::string& out, std::size_t* rows, int* status) {
    FILE* fin = std::fopen(in.c_str(), "rb");
    wmtk_recording_info_t ri{};
    bench_require_ok(wmtk_read_file_info_2001(fin, &ri), "recording header read");
    wmtk_device_info_t info = ri.device_info;
    // The output file and its layout are made before the clock starts, so only conversion and
    // close are timed.
    const hid_t file = wmtk_create_file_hdf_v2(out.c_str(), &info, 1, true, false);
    wmtk_conversion_parameter_t p{};
    p.fin = fin;
    p.info = &info;
    p.fout_hdf = file;
    p.store_si = true;
    p.compress = true;
    p.epoch_time_offset_us = ri.epoch_time_offset_us;
    // The start and end sync counts are shifted by the epoch offset, so the sync window is in the
    // same time base as p.epoch_time_offset_us.
    p.sync_start_us = ri.start_sync_count + ri.epoch_time_offset_us;
    p.sync_end_us = ri.end_sync_count + ri.epoch_time_offset_us;
    const auto start = std::chrono::steady_clock::now();
    *status = wmtk_convert_raw_2001(&p);
    // A failed close only sets the status when the conversion itself succeeded, so the
    // conversion's own error code is kept.
    if (wmtk_hdf_close_file(file) != 0 && *status == 0) *status = WMTK_FILE_ERROR;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(fin);
    *rows = static_cast<std::size_t>(kSamples) + 1;
    return seconds;
}

// A bare HDF5 program writing `rows` rows into the same datasets of a file made the same way.
double bare_write(const std::string& path, std::size_t rows) {
    // columns of 1 makes a one-dimensional dataset. time selects uint64 stamps instead of doubles.
    struct set {
        const char* where;
        hsize_t columns;
        bool time;
    };
    const set sets[] = {{"/Sensors/XI-000042/Accelerometer", 3, false}, {"/Sensors/XI-000042/Gyroscope", 3, false},
                        {"/Sensors/XI-000042/Magnetometer", 3, false},  {"/Sensors/XI-000042/Temperature", 1, false},
                        {"/Sensors/XI-000042/Time", 1, true},           {"/Processed/XI-000042/Orientation", 4, false}};
    // The buffer is sized for the widest dataset, 4 columns. Narrower sets read row*columns
    // doubles from its start.
    std::vector<double> values(rows * 4);
    std::vector<uint64_t> times(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const double t = static_cast<double>(i) / 128.0;
        for (int c = 0; c < 4; ++c) values[4 * i + static_cast<std::size_t>(c)] = std::sin(t + c);
        // Stamps step 7812 us per row.
        times[i] = 1'700'000'000'000'000ull + i * 7812;
    }
    wmtk_device_info_t info{};
    info.hardware_id = 2048;
    std::snprintf(info.case_id, sizeof info.case_id, "XI-000042");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, true, false);
    // File creation happens before the timer, matching kit_convert.
    bench_require_ok(wmtk_hdf_close_writer_file(file), "writer close");
    const auto start = std::chrono::steady_clock::now();
    for (const set& s : sets) {
        const hid_t id = H5Dopen2(file, s.where, H5P_DEFAULT);
        // Each pass grows the dataset by one chunk and fills it, the way an appending writer
        // would. With 76801 rows there are nine full 8000-row chunks and a last one of 4801 rows
        // (n = 4801, extent 76801).
        for (hsize_t row = 0; row < rows; row += kChunk) {
            const hsize_t n = std::min<hsize_t>(kChunk, rows - row);
            // For a rank-1 space, only extent[0], offset[0] and count[0] are used.
            const int rank = s.columns > 1 ? 2 : 1;
            const hsize_t extent[2] = {row + n, s.columns}, offset[2] = {row, 0}, count[2] = {n, s.columns};
            H5Dset_extent(id, extent);
            const hid_t fspace = H5Dget_space(id);
            H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t mspace = H5Screate_simple(rank, count, nullptr);
            if (s.time) {
                H5Dwrite(id, H5T_NATIVE_UINT64, mspace, fspace, H5P_DEFAULT, times.data() + row);
            } else {
                H5Dwrite(id, H5T_NATIVE_DOUBLE, mspace, fspace, H5P_DEFAULT, values.data() + row * s.columns);
            }
            H5Sclose(mspace);
            H5Sclose(fspace);
        }
        H5Dclose(id);
    }
    // Closing is inside the timed span, so flushing the compressed chunks counts toward the
    // reference time.
    H5Fclose(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_V2ConvertCompressed(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // The environment variable turns off HDF5's file locking for the files this process opens.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const std::string in = write_recording();
    const std::string kit_path = scratch("kit.h5"), bare_path = scratch("bare.h5");
    double kit_best = 1e30, bare_best = 1e30;
    std::size_t rows = 0;
    // bare_first alternates every iteration, so with four iterations each order is run twice: bare
    // write then conversion, and conversion then bare write.
    bool bare_first = true;
    for (auto _ : state) {
        double bare = 0;
        // On the first iteration rows is still 0 until kit_convert sets it, so the count is passed
        // directly here.
        if (bare_first) bare = bare_write(bare_path, static_cast<std::size_t>(kSamples) + 1);
        int status = 0;
        const double kit = kit_convert(in, kit_path, &rows, &status);
        if (status != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        if (!bare_first) bare = bare_write(bare_path, rows);
        bare_first = !bare_first;
        // Only the conversion's time is reported as the iteration time; the bare write feeds only
        // the counters.
        state.SetIterationTime(kit);
        // Counters use the fastest iteration of each program, not the mean.
        kit_best = std::min(kit_best, kit);
        bare_best = std::min(bare_best, bare);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
    state.counters["kit_rec_per_s"] = kSamples / kit_best;
    // kit_over_ref above 1 means the whole conversion took longer than the bare HDF5 write of the
    // same rows.
    state.counters["ref_rows_per_s"] = static_cast<double>(rows) / bare_best;
    state.counters["kit_over_ref"] = kit_best / bare_best;
    state.counters["us_per_record"] = kit_best * 1e6 / kSamples;
    std::remove(in.c_str());
    std::remove(kit_path.c_str());
    std::remove(bare_path.c_str());
    // Releases the HDF5 library's resources once the benchmark's files are closed and removed.
    H5close();
}
// Fixed at four iterations with manual time in milliseconds.
BENCHMARK(BM_V2ConvertCompressed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
