// CSV rows per second in both layouts, one sensor per row, written to /dev/null through the kit's
// buffered stream. Reference: the same numbers formatted with snprintf("%f") into the same stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <wmtk/wmtk.h>

#include "recording/common/data_app_csv.h"

namespace {

// Builds the device description passed with every row. Among the kit benchmarks only hardware_id
// differs, and all four sensor enable flags are set.
wmtk_device_info_t sensor(uint32_t hardware_id) {
    wmtk_device_info_t info{};
    info.hardware_id = hardware_id;
    std::snprintf(info.case_id, sizeof(info.case_id), "B1");
    std::snprintf(info.device_label, sizeof(info.device_label), "Waist");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = true;
    info.magnetometer_enabled_flag = info.pressure_enabled_flag = true;
    return info;
}

wmtk_record_t record(int i) {
    wmtk_record_t r{};
    // sync_val64 advances 20 counts per row and v2_sync_val64_us 7,812 µs, close to 1,000,000 /
    // 128 = 7,812.5. So row 3 sits 60 counts and 23,436 µs after row 0.
    r.sync_val64 = 2560ull * 1700000000 + static_cast<uint64_t>(i) * 20;
    r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(i) * 7812;
    // Every populated flag is set. Of the values, only accl_x, gyro_y and mag_z vary with i; the
    // rest are fixed constants.
    r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
    r.accl_x_axis_si = 0.0123 * i;
    r.accl_y_axis_si = -9.80665;
    r.accl_z_axis_si = 0.25;
    r.gyro_x_axis_si = 0.5;
    r.gyro_y_axis_si = -0.125 * i;
    r.gyro_z_axis_si = 0.001;
    r.mag_x_axis_si = 21.5;
    r.mag_y_axis_si = -4.25;
    r.mag_z_axis_si = 40.0 + i;
    r.pressure_si = 101.325;
    r.orientation_quaternion0 = 0.9;
    r.orientation_quaternion1 = 0.1;
    r.orientation_quaternion2 = -0.3;
    r.orientation_quaternion3 = 0.2;
    r.temperature_si = 25.5;
    return r;
}

void run(benchmark::State& state, uint32_t hardware_id, bool raw) {
    wmtk_set_log_level(WMTK_LL_NONE);
    wmtk_device_info_t info = sensor(hardware_id);
    // One stream on /dev/null serves the whole run, so the timed loop covers formatting and
    // buffered writing but not opening. It is closed only after the loop.
    const wmtk_csv_t csv = wmtk_create_file_csv("/dev/null");
    int row = 0;
    wmtk_record_t r = record(0);
    for (auto _ : state) {
        // accl_x is refreshed each iteration, so every row formats a new number: row 2 carries
        // 0.0246 and row 100 carries 1.23 in that column.
        r.accl_x_axis_si = 0.0123 * row;
        // The row index climbs with each call. DoNotOptimize keeps the call and its returned
        // status from being optimised away.
        benchmark::DoNotOptimize(wmtk_write_record_csv(csv, &info, &r, row, 1, raw, true, ','));
        ++row;
    }
    wmtk_close_file_csv(csv);
    // One item per iteration, so items per second reads as rows per second.
    state.SetItemsProcessed(state.iterations());
}

// The three kit cases differ only in hardware_id and the raw flag passed to run.
void BM_CsvSecondGenerationRow(benchmark::State& state) { run(state, 2048, false); }
void BM_CsvFirstGenerationRowSi(benchmark::State& state) { run(state, 0x0305, false); }
void BM_CsvFirstGenerationRowRawAndSi(benchmark::State& state) { run(state, 0x0305, true); }

// The 14 values of a second-generation row formatted by snprintf into the same kind of stream.
void BM_CsvReferenceSnprintfRow(benchmark::State& state) {
    FILE* out = std::fopen("/dev/null", "w");
    // Full buffering with a 65,536-byte buffer, so the reference also writes through a large
    // buffered stream.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    const wmtk_record_t r = record(1);
    char line[1024];
    for (auto _ : state) {
        // One %llu for the microsecond time, then fourteen %f conversions with six decimals each.
        // n is the formatted length, so fwrite leaves out the terminating NUL.
        const int n =
            std::snprintf(line, sizeof(line), "%llu,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n",
                          static_cast<unsigned long long>(r.v2_sync_val64_us), r.accl_x_axis_si, r.accl_y_axis_si,
                          r.accl_z_axis_si, r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si, r.mag_x_axis_si,
                          r.mag_y_axis_si, r.mag_z_axis_si, r.pressure_si, r.orientation_quaternion0,
                          r.orientation_quaternion1, r.orientation_quaternion2, r.orientation_quaternion3);
        std::fwrite(line, 1, static_cast<size_t>(n), out);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CsvSecondGenerationRow);
BENCHMARK(BM_CsvFirstGenerationRowSi);
BENCHMARK(BM_CsvFirstGenerationRowRawAndSi);
BENCHMARK(BM_CsvReferenceSnprintfRow);

}  // namespace
