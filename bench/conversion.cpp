// Converting a synthetic first-generation recording (128 Hz, every sensor, a sensor turning with
// its button pressed now and then) into a compressed version 4 HDF5 recording with the default
// options (SI and filtered datasets), measured in the same iteration as its parts and a bare
// reference:
//   convert   the whole conversion (wmtk_convert_raw_0007), file creation not timed;
//   compensate  the batch compensation of the same raw records, alone;
//   kit_hdf   the kit's block writes (24 records a block, as the converter writes them) of the
//             compensated records into a fresh file;
//   bare_hdf  a bare HDF5 program writing the same arrays into the same datasets (same filters and
//             chunks), whole chunks into datasets kept open.
// Reading and decoding is what the conversion spends beyond compensation and the kit's writes.
// Counters: time per record of each part, and kit_hdf over bare_hdf.
// The same recording into CSV text (the default SI columns), in rows per second, against the
// compensation alone and a bare fprintf of the same values in the same run.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "bench_check.h"
#include "calibration/wmtk_compensation_batch.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/convert/data_app_v1_convert.h"
#include "recording/v1_recording_builder.h"

namespace {

using namespace wmtk_test;
using clock_type = thread_cpu_clock;

// A file of this process in the system's temporary folder (TMPDIR, else /tmp).
std::string scratch(const char* name) {
    // The process id and the fixed prefix keep the scratch files of benchmark processes running at
    // the same time apart, while calls with the same name in one process get the same path, so
    // each run overwrites the previous file.
    return (std::filesystem::temp_directory_path() / ("wmtk_bench_conv_" + std::to_string(getpid()) + "_" + name))
        .string();
}

double seconds_since(clock_type::time_point start) {
    // Returns the elapsed time on clock_type since start, converted to seconds as a double.
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

V1MotionScript motion() {
    // The predicate holds for 300 of every 2000 sample indices (k = 0..299, 2000..2299, and so
    // on).
    const V1MotionScript turning = v1_turning(300, [](uint64_t k) { return k % 2000 < 300; });
    return [turning](uint64_t k) {
        V1RawSample s = turning(k);
        // The temperature steps once every 1280 samples and cycles through 50 values; for example
        // k = 2560 gives 19000 + 2 = 19002.
        s.temperature = static_cast<uint16_t>(19000 + (k / 1280) % 50);  // about 20 C, drifting
        return s;
    };
}

// Holds a synthetic recording in three forms: the built bytes, the file written from them at a
// scratch path, and the device info read back from that file.
struct Recording {
    std::vector<uint8_t> bytes;
    std::string path;
    wmtk_device_info_t info{};
    std::vector<wmtk_record_t> raw;  // the records the converter builds before compensation
};

// Builds and writes the recording file, then rebuilds the same samples as records by index k from
// a second motion() script, so compensate() can time compensation without reading or decoding the
// file.
Recording make_recording(uint32_t samples) {
    Recording r;
    V1RecordingBuilder b(7);
    b.conf().accel_full_scale = true;
    b.motion(motion());
    b.add_samples(samples, kV1StartSync);
    r.bytes = b.build();
    r.path = scratch("rec.bin");
    // The file has to be on disk, because wmtk_read_raw_file_info and every conversion open it by
    // path.
    FILE* f = std::fopen(r.path.c_str(), "wb");
    std::fwrite(r.bytes.data(), 1, r.bytes.size(), f);
    std::fclose(f);
    wmtk_recording_info_t info{};
    wmtk_read_raw_file_info(r.path.c_str(), &info);
    r.info = info.device_info;
    // The same 6 that compensate() passes to v1_calibration_blob, so the device info and the
    // calibration blob agree.
    r.info.calibration_version_number = 6;
    const V1MotionScript m = motion();
    r.raw.resize(samples);
    for (uint32_t k = 0; k < samples; ++k) {
        const V1RawSample s = m(k);
        wmtk_record_t& rec = r.raw[k];
        // Zeroing first makes every field not set below start at zero.
        std::memset(&rec, 0, sizeof rec);
        rec.gyro_temperature_sensor_selected = true;
        // Sync values step by 20 per sample from kV1StartSync; for example k = 3 gives
        // kV1StartSync + 60.
        rec.sync_val64 = kV1StartSync + 20ULL * k;
        rec.accl_isPopulated = rec.gyro_isPopulated = rec.mag_isPopulated = true;
        rec.accl_full_scale_mode = rec.temperature_isPopulated = true;
        // Integer division, so 19002 becomes 1900.
        rec.temperature = s.temperature / 10;
        rec.accl_x_axis = s.acc[0], rec.accl_y_axis = s.acc[1], rec.accl_z_axis = s.acc[2];
        rec.gyro_x_axis = s.gyro[0], rec.gyro_y_axis = s.gyro[1], rec.gyro_z_axis = s.gyro[2];
        rec.mag_x_axis = s.mag[0], rec.mag_y_axis = s.mag[1], rec.mag_z_axis = s.mag[2];
        rec.button_status = s.button ? 1 : 0;
        rec.flags = 0x40;
    }
    return r;
}

hid_t create_output(const std::string& path, wmtk_device_info_t* info) {
    // Every HDF part calls this, so the conversion, the kit writes and the bare writes all go into
    // files created the same way at the same output path.
    return wmtk_create_file_hdf3(path.c_str(), info, 1, true, false);
}

// The timed span covers wmtk_convert_raw_0007 and closing the HDF file; creating the file and
// opening the input are outside it.
double convert(const Recording& r, const std::string& path) {
    wmtk_device_info_t info = r.info;
    info.calibration_version_number = 4;
    std::memset(info.calibration_binary_blob, 0, 8);
    const hid_t file = create_output(path, &info);
    FILE* in = std::fopen(r.path.c_str(), "rb");
    wmtk_conversion_parameter_t p;
    std::memset(&p, 0, sizeof p);
    p.fin = in;
    p.info = &info;
    p.fout_hdf = file;
    p.store_si = p.store_filtered = p.compress = p.dechop_raw_magnetometer = true;
    p.csv_delimiter = ',';
    // (1 << 63) - 1 is the largest int64 value, set as both end sync values.
    p.sync_end_v1 = p.sync_end_us = (1ULL << 63) - 1;
    const auto start = clock_type::now();
    const int status = wmtk_convert_raw_0007(&p);
    const int closed = wmtk_close_file_hdf(file);
    const double t = seconds_since(start);
    std::fclose(in);
    // A failed conversion is only reported on stderr; its time is still returned and counted.
    if (status != WMTK_OK || closed != WMTK_OK) std::fprintf(stderr, "conversion failed: %d %d\n", status, closed);
    return t;
}

// Overwrites out with a fresh copy of the raw records and times only compensate_records on them,
// starting from zeroed device state with first_sample set and mag_buffer_index at -1. Each
// benchmark iteration runs this before the writers, since kit_hdf, bare_hdf and bare_csv write the
// records it leaves in out.
double compensate(const Recording& r, std::vector<wmtk_record_t>& out) {
    out = r.raw;
    wmtk_device_info_t info = r.info;
    const V1Blob blob = v1_calibration_blob(6);
    wmtk_calibration_data_t cal{};
    wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.data(), &cal);
    wmtk_sensor_compensation_t comp{};
    wmtk_copy_calibration_response(&comp, &cal);
    auto state = std::make_unique<wmtk_device_state_data_t>();
    std::memset(state.get(), 0, sizeof *state);
    state->first_sample = true;
    state->mag_buffer_index = -1;
    const auto start = clock_type::now();
    wmtk::compensation::compensate_records(&comp, state.get(), &info, out.data(), out.size(), 1, nullptr);
    const double t = seconds_since(start);
    // The orientation info is cleaned up after the timed span.
    wmtk_cleanup_orientation_info(&state->orientation_info);
    return t;
}

// Writes the compensated records 24 at a time, passing each block's first row index, and times the
// writes together with closing the file. Ten minutes give 76800 records, which is exactly 3200
// full blocks; otherwise the last block is shorter, because n is capped at the rows left.
double kit_hdf(const Recording& r, const std::vector<wmtk_record_t>& rec, const std::string& path) {
    wmtk_device_info_t info = r.info;
    const hid_t file = create_output(path, &info);
    std::vector<wmtk_record_t> block(24);
    const auto start = clock_type::now();
    for (std::size_t row = 0; row < rec.size(); row += 24) {
        const int n = static_cast<int>(std::min<std::size_t>(24, rec.size() - row));
        std::copy(rec.begin() + static_cast<std::ptrdiff_t>(row), rec.begin() + static_cast<std::ptrdiff_t>(row) + n,
                  block.begin());
        bench_require_ok(wmtk_write_record_list_hdf2(file, &info, block.data(), static_cast<int>(row), 1, n, false,
                                                     true, true, true, false),
                         "record list write");
    }
    wmtk_close_file_hdf(file);
    return seconds_since(start);
}

// The datasets the default options fill, with the values the kit writes into them.
struct BareSet {
    BareSet(const char* p, hsize_t c) : path(p), columns(c) {}
    const char* path;
    hsize_t columns;
    std::vector<double> values;
    std::vector<uint64_t> words;
    std::vector<uint8_t> bytes;
    hid_t id = -1;
};

double bare_hdf(const Recording& r, const std::vector<wmtk_record_t>& rec, const std::string& path) {
    // Every dataset path is taken relative to the group named by the recording's case id,
    // "/<case_id>/".
    const std::string g = std::string("/").append(r.info.case_id).append("/");
    // Time and SyncValue hold uint64 words, ButtonStatus bytes, the rest doubles.
    std::vector<BareSet> sets = {{"Calibrated/Accelerometers", 3},
                                 {"Calibrated/Gyroscopes", 3},
                                 {"Calibrated/Magnetometers", 3},
                                 {"Calibrated/Orientation", 4},
                                 {"Calibrated/Temperature", 1},
                                 {"Filtered/Accelerometers", 3},
                                 {"Filtered/Gyroscopes", 3},
                                 {"Filtered/Magnetometers", 3},
                                 {"Time", 1},
                                 {"SyncValue", 1},
                                 {"ButtonStatus", 1}};
    // Buffers are row-major with the set's column count per record. The filtered accelerometer and
    // magnetometer sets take the SI fields, while the filtered gyroscope set takes the filtered
    // fields.
    for (const wmtk_record_t& x : rec) {
        sets[0].values.insert(sets[0].values.end(), {x.accl_x_axis_si, x.accl_y_axis_si, x.accl_z_axis_si});
        sets[1].values.insert(sets[1].values.end(), {x.gyro_x_axis_si, x.gyro_y_axis_si, x.gyro_z_axis_si});
        sets[2].values.insert(sets[2].values.end(), {x.mag_x_axis_si, x.mag_y_axis_si, x.mag_z_axis_si});
        sets[3].values.insert(sets[3].values.end(), {x.orientation_quaternion0, x.orientation_quaternion1,
                                                     x.orientation_quaternion2, x.orientation_quaternion3});
        sets[4].values.push_back(x.temperature_si);
        sets[5].values.insert(sets[5].values.end(), {x.accl_x_axis_si, x.accl_y_axis_si, x.accl_z_axis_si});
        sets[6].values.insert(sets[6].values.end(),
                              {x.gyro_x_axis_filtered, x.gyro_y_axis_filtered, x.gyro_z_axis_filtered});
        sets[7].values.insert(sets[7].values.end(), {x.mag_x_axis_si, x.mag_y_axis_si, x.mag_z_axis_si});
        // Turns a count at 2560 per second into microseconds: whole seconds times 1e6, plus the
        // remainder times 390.625, rounded down; for example 2561 gives 1000000 + 390 = 1000390.
        sets[8].words.push_back(x.sync_val64 / 2560 * 1000000 + x.sync_val64 % 2560 * 390625 / 1000);
        sets[9].words.push_back(x.sync_val64);
        sets[10].bytes.push_back(x.button_status);
    }
    // The same file and datasets as the kit makes (not timed): one record through the kit.
    wmtk_device_info_t info = r.info;
    // The file id stays in use for the bare writes below and is only closed by H5Fclose at the
    // end.
    const hid_t file = create_output(path, &info);
    wmtk_record_t first = rec[0];
    bench_require_ok(wmtk_write_record_list_hdf2(file, &info, &first, 0, 1, 1, false, true, true, true, false),
                     "first record write");
    bench_require_ok(wmtk_hdf_close_writer_file(file), "writer close");
    // Each dataset gets 7680 rows per write, so 76800 records take 10 writes per dataset; the
    // first write also covers row 0, which the kit wrote.
    const hsize_t chunk = 7680;
    const hsize_t total = rec.size();
    const auto start = clock_type::now();
    for (BareSet& s : sets) s.id = H5Dopen2(file, (g + s.path).c_str(), H5P_DEFAULT);
    for (hsize_t row = 0; row < total; row += chunk) {
        const hsize_t n = std::min(chunk, total - row);
        for (BareSet& s : sets) {
            // Single-column sets are one-dimensional, so only the first entries of extent, offset
            // and count are read for them.
            const int rank = s.columns > 1 ? 2 : 1;
            const hsize_t extent[2] = {row + n, s.columns}, offset[2] = {row, 0}, count[2] = {n, s.columns};
            // The dataset is extended to row + n before its file space is fetched, so the
            // hyperslab selection lies inside the extent.
            H5Dset_extent(s.id, extent);
            const hid_t fspace = H5Dget_space(s.id);
            H5Sselect_hyperslab(fspace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t mspace = H5Screate_simple(rank, count, nullptr);
            if (!s.words.empty()) {
                H5Dwrite(s.id, H5T_NATIVE_UINT64, mspace, fspace, H5P_DEFAULT, s.words.data() + row);
            } else if (!s.bytes.empty()) {
                H5Dwrite(s.id, H5T_NATIVE_UINT8, mspace, fspace, H5P_DEFAULT, s.bytes.data() + row);
            } else {
                // Row-major doubles, so the write starts at row times the column count.
                H5Dwrite(s.id, H5T_NATIVE_DOUBLE, mspace, fspace, H5P_DEFAULT, s.values.data() + row * s.columns);
            }
            H5Sclose(mspace);
            H5Sclose(fspace);
        }
    }
    for (BareSet& s : sets) H5Dclose(s.id);
    H5Fclose(file);
    const double t = seconds_since(start);
    // H5close runs after the time is taken, so library shutdown is not counted.
    H5close();
    return t;
}

// Argument: minutes of recording at 128 Hz.
void BM_V1ConversionToHdf(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // Turns off HDF5 file locking for the files this benchmark creates and reopens.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    // Minutes times 60 times 128 Hz; the argument 10 gives 76800 samples.
    const uint32_t samples = static_cast<uint32_t>(state.range(0)) * 60 * 128;
    const Recording rec = make_recording(samples);
    const std::string out = scratch("out.h5");
    std::vector<wmtk_record_t> compensated;
    // The fastest run of each part: the shared machine's load shows up as slow outliers.
    double best_convert = 1e30, best_comp = 1e30, best_kit = 1e30, best_bare = 1e30;
    // The bare and kit writes swap order each iteration, so neither always runs right after the
    // other; both overwrite the same output file.
    bool bare_first = true;
    for (auto _ : state) {
        const double c = convert(rec, out);
        const double k = compensate(rec, compensated);
        double bare = 0, kit = 0;
        if (bare_first) bare = bare_hdf(rec, compensated, out);
        kit = kit_hdf(rec, compensated, out);
        if (!bare_first) bare = bare_hdf(rec, compensated, out);
        bare_first = !bare_first;
        // The reported iteration time is the whole conversion alone; the parts appear only as
        // counters.
        state.SetIterationTime(c);
        best_convert = std::min(best_convert, c);
        best_comp = std::min(best_comp, k);
        best_kit = std::min(best_kit, kit);
        best_bare = std::min(best_bare, bare);
    }
    const double n = samples;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
    state.counters["convert_us_per_rec"] = best_convert / n * 1e6;
    state.counters["compensate_us_per_rec"] = best_comp / n * 1e6;
    state.counters["kit_hdf_us_per_rec"] = best_kit / n * 1e6;
    state.counters["bare_hdf_us_per_rec"] = best_bare / n * 1e6;
    // An estimate from best times that may come from different runs, so it is clamped at zero.
    state.counters["read_decode_us_per_rec"] = std::max(0.0, best_convert - best_comp - best_kit) / n * 1e6;
    state.counters["kit_hdf_over_bare"] = best_kit / best_bare;
    state.counters["convert_over_compensate"] = best_convert / best_comp;
    // Both scratch files are removed once all iterations have finished.
    std::remove(out.c_str());
    std::remove(rec.path.c_str());
}
// Three iterations of a ten-minute recording, timed manually.
BENCHMARK(BM_V1ConversionToHdf)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same parameters as convert() with a CSV stream instead of an HDF file; the timed span
// includes fclose, which flushes the text. Only the conversion status is printed on failure.
double convert_csv(const Recording& r, const std::string& path) {
    wmtk_device_info_t info = r.info;
    info.calibration_version_number = 4;
    std::memset(info.calibration_binary_blob, 0, 8);
    FILE* in = std::fopen(r.path.c_str(), "rb");
    FILE* out = std::fopen(path.c_str(), "wb");
    wmtk_conversion_parameter_t p;
    std::memset(&p, 0, sizeof p);
    p.fin = in;
    p.info = &info;
    p.fout_csv = out;
    p.store_si = p.store_filtered = p.compress = p.dechop_raw_magnetometer = true;
    p.csv_delimiter = ',';
    p.sync_end_v1 = p.sync_end_us = (1ULL << 63) - 1;
    const auto start = clock_type::now();
    const int status = wmtk_convert_raw_0007(&p);
    const int closed = std::fclose(out);
    const double t = seconds_since(start);
    std::fclose(in);
    if (status != WMTK_OK || closed != 0) std::fprintf(stderr, "CSV conversion failed: %d\n", status);
    return t;
}

// The rows' values printed by a bare program: sync count, time, button, 15 SI values.
double bare_csv(const std::vector<wmtk_record_t>& rec, const std::string& path) {
    // The file is opened before the clock starts; the time covers printing and closing. The time
    // column keeps only whole seconds of the sync count, unlike the Time dataset in bare_hdf.
    FILE* out = std::fopen(path.c_str(), "wb");
    const auto start = clock_type::now();
    for (const wmtk_record_t& x : rec) {
        std::fprintf(out, "%llu,%llu,%u,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n",
                     static_cast<unsigned long long>(x.sync_val64),
                     static_cast<unsigned long long>(x.sync_val64 / 2560 * 1000000), x.button_status, x.accl_x_axis_si,
                     x.accl_y_axis_si, x.accl_z_axis_si, x.gyro_x_axis_si, x.gyro_y_axis_si, x.gyro_z_axis_si,
                     x.mag_x_axis_si, x.mag_y_axis_si, x.mag_z_axis_si, x.orientation_quaternion0,
                     x.orientation_quaternion1, x.orientation_quaternion2, x.orientation_quaternion3, x.temperature_si,
                     x.pressure_si);
    }
    std::fclose(out);
    return seconds_since(start);
}

// Unlike the HDF benchmark, this one keeps no best kit time and runs its parts in a fixed order;
// bare_csv overwrites the conversion's output file.
void BM_V1ConversionToCsv(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    const uint32_t samples = static_cast<uint32_t>(state.range(0)) * 60 * 128;
    const Recording rec = make_recording(samples);
    const std::string out = scratch("out.csv");
    std::vector<wmtk_record_t> compensated;
    double best_convert = 1e30, best_comp = 1e30, best_bare = 1e30;
    for (auto _ : state) {
        const double c = convert_csv(rec, out);
        // compensate() also refreshes the compensated records before bare_csv prints them.
        best_comp = std::min(best_comp, compensate(rec, compensated));
        best_bare = std::min(best_bare, bare_csv(compensated, out));
        state.SetIterationTime(c);
        best_convert = std::min(best_convert, c);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
    state.counters["rows_per_s"] = samples / best_convert;
    // Text cost is estimated as conversion minus compensation, clamped at zero, and is also the
    // numerator of the ratio to the bare printf.
    state.counters["text_us_per_row"] = std::max(0.0, best_convert - best_comp) / samples * 1e6;
    state.counters["bare_printf_us_per_row"] = best_bare / samples * 1e6;
    state.counters["text_over_bare_printf"] = std::max(0.0, best_convert - best_comp) / best_bare;
    std::remove(out.c_str());
    std::remove(rec.path.c_str());
}
// Configured like the HDF benchmark: ten minutes, manual time, three iterations.
BENCHMARK(BM_V1ConversionToCsv)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
