// Cost of compensating one record: a first-generation record under a version 6 calibration
// (temperature filters, accelerometer, gyroscope, set/reset-filtered magnetometer, battery and
// orientation), and a second-generation record (orientation only). 128 Hz streams. The version 6
// stream with orientation reports its ratio to the same stream with the library Kalman step.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <wmtk/wmtk.h>

#include "kalman_redo.h"
#include "calibration/wmtk_compensation.h"
#include "foundation/wmtk_record.h"
#include "support/compensation_builders.h"

namespace {

constexpr uint64_t kSyncStart = 2560ULL * 1000000;
constexpr uint64_t kSyncStep = 20;  // 128 Hz
constexpr std::size_t kRecords = 4096;

// A slot with the magnetometer on and a version 6 calibration with sloped bias tables, scale
// temperature terms and cross-axis sensitivities (matrices derived by the kit).
std::unique_ptr<wmtk_test::SensorSlot> make_slot() {
    auto slot = wmtk_test::make_sensor_slot(true);
    wmtk_test::V6Calibration c;
    c.accl_bias = 32700;
    c.gyro_bias = 32750;
    c.bias_step = 1;
    c.gyro_scale = 0.0005;
    c.accl_x_scale_temp = c.gyro_x_scale_temp = 1e-7;
    c.accl_xy_sensitivity = c.gyro_xz_sensitivity = 0.01;
    c.mag_scale = 1.0;
    c.mag_conversion_gain = 0.1;
    c.derive_matrices = true;
    wmtk_test::set_v6_calibration(slot->comp, c);
    return slot;
}

// kRecords records of a slowly turning sensor (tilt angle a at time t, 128 Hz); `fill` sets the
// readings of record n, drawing its noise from a normal distribution of `sigma` in call order.
template <typename Fill>
std::vector<wmtk_record_t> make_records(uint64_t seed, double sigma, Fill fill) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist(0.0, sigma);
    auto noise = [&]() { return dist(rng); };
    std::vector<wmtk_record_t> out(kRecords);
    for (std::size_t n = 0; n < kRecords; ++n) {
        wmtk_record_t& r = out[n];
        wmtk_record_init_empty(&r);
        const double t = static_cast<double>(n) / 128.0;
        const double a = 0.3 * std::sin(0.5 * t);
        fill(r, n, t, a, noise);
    }
    return out;
}

// Raw first-generation records with a chopped magnetometer.
std::vector<wmtk_record_t> make_v1_records() {
    return make_records(7, 3.0, [](wmtk_record_t& r, std::size_t n, double t, double a, auto& noise) {
        const uint64_t sync = kSyncStart + n * kSyncStep;
        const double flip = (sync % 2560) < 1280 ? 1.0 : -1.0;
        auto count = [&](double v) { return static_cast<uint16_t>(std::lround(32768 + v + noise())); };
        r.accl_x_axis = count(4096 * std::sin(a));
        r.accl_y_axis = count(0);
        r.accl_z_axis = count(4096 * std::cos(a));
        r.accl_full_scale_mode = true;
        r.accl_isPopulated = true;
        r.gyro_x_axis = count(0);
        r.gyro_y_axis = count(300 * std::cos(0.5 * t));
        r.gyro_z_axis = count(0);
        r.gyro_isPopulated = true;
        r.mag_x_axis = count(40 + flip * 200 * std::cos(a));
        r.mag_y_axis = count(-25 + flip * 30);
        r.mag_z_axis = count(10 - flip * 450);
        r.mag_isPopulated = true;
        r.temperature = 1900 + 0.01 * static_cast<double>(n);
        r.temperature_isPopulated = true;
        r.batt_voltage = 1600;
        r.batt_voltage_isPopulated = (n % 128) == 0;
    });
}

// Second-generation records arrive in SI units.
std::vector<wmtk_record_t> make_v2_records() {
    return make_records(11, 1.0, [](wmtk_record_t& r, std::size_t, double t, double a, auto& noise) {
        r.sensor_version = 2;
        r.accl_x_axis_si = 9.8066 * std::sin(a) + 0.05 * noise();
        r.accl_y_axis_si = 0.05 * noise();
        r.accl_z_axis_si = 9.8066 * std::cos(a) + 0.05 * noise();
        r.gyro_y_axis_si = 0.15 * std::cos(0.5 * t) + 0.002 * noise();
        r.mag_x_axis_si = 53.2 * std::cos(1.17) * std::cos(a) + 0.3 * noise();
        r.mag_z_axis_si = -53.2 * std::sin(1.17) + 0.3 * noise();
    });
}

// Nanoseconds per record of the last run of each redo variant of the version 6 stream.
double g_redo_ns[3] = {0.0, 0.0, 0.0};

void run_stream(benchmark::State& bstate, const std::vector<wmtk_record_t>& records, bool seed_temperature,
                Redo redo = Redo::none) {
    wmtk_set_log_level(WMTK_LL_NONE);
    auto slot = make_slot();
    uint64_t n = 0;
    wmtk_record_t rec;
    wmtk_orientation_info_t& info = slot->state.orientation_info;
    auto next = [&]() {
        rec = records[n % kRecords];
        rec.sync_val64 = kSyncStart + n * kSyncStep;
        ++n;
        double x[3], P[9];
        std::memcpy(x, info.x, sizeof x);
        std::memcpy(P, info.error_covariance_matrix, sizeof P);
        const int iSample = info.iSample;
        const int status = wmtk_compensate_record_internal(&slot->comp, &slot->state, &slot->info, &rec, 1);
        if (redo != Redo::none && status == WMTK_OK && info.iSample == iSample + 1) redo_step(redo, info, x, P);
        return status;
    };
    if (seed_temperature) {
        // Seed the temperature rings so that the measured records run the steady-state path.
        next();
        if (slot->state.first_sample) bstate.SkipWithError("temperature rings not seeded");
    }
    // Thread CPU time, so that the ratio does not count the time other processes held the core.
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (auto _ : bstate) {
        benchmark::DoNotOptimize(next());
        benchmark::DoNotOptimize(rec.orientation_quaternion0);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const double ns = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    if (bstate.iterations() > 0) g_redo_ns[static_cast<int>(redo)] = ns / static_cast<double>(bstate.iterations());
    bstate.SetItemsProcessed(static_cast<int64_t>(bstate.iterations()));
    wmtk_cleanup_orientation_info(&info);
}

// The version 6 stream with each record's tracker Kalman step redone (fixed, then library), for
// the ratio of BM_CompensateV6WithOrientation to the same compensation with the library step.
void BM_CompensateV6RedoneFixed(benchmark::State& state) {
    static const std::vector<wmtk_record_t> records = make_v1_records();
    run_stream(state, records, true, Redo::fixed);
}
BENCHMARK(BM_CompensateV6RedoneFixed);

void BM_CompensateV6RedoneLibrary(benchmark::State& state) {
    static const std::vector<wmtk_record_t> records = make_v1_records();
    run_stream(state, records, true, Redo::library);
}
BENCHMARK(BM_CompensateV6RedoneLibrary);

// ratio_to_library: against plain + (redone with library - redone with fixed), measured above in
// the same run (the set/reset filter's own steps are in both sides alike).
void BM_CompensateV6WithOrientation(benchmark::State& state) {
    static const std::vector<wmtk_record_t> records = make_v1_records();
    run_stream(state, records, true);
    const double plain = g_redo_ns[0], fixed = g_redo_ns[1], library = g_redo_ns[2];
    if (plain > 0.0 && fixed > 0.0 && library > 0.0) {
        state.counters["library_path_ns"] = plain + library - fixed;
        state.counters["ratio_to_library"] = plain / (plain + library - fixed);
    }
}
BENCHMARK(BM_CompensateV6WithOrientation);

// The same stream without the orientation step (records without accelerometer data): the share
// of compensation itself.
void BM_CompensateV6WithoutOrientation(benchmark::State& state) {
    static const std::vector<wmtk_record_t> records = [] {
        std::vector<wmtk_record_t> r = make_v1_records();
        for (wmtk_record_t& rec : r) rec.accl_isPopulated = false;
        return r;
    }();
    run_stream(state, records, true);
}
BENCHMARK(BM_CompensateV6WithoutOrientation);

void BM_CompensateV7OrientationOnly(benchmark::State& state) {
    static const std::vector<wmtk_record_t> records = make_v2_records();
    run_stream(state, records, false);
}
BENCHMARK(BM_CompensateV7OrientationOnly);

}  // namespace
