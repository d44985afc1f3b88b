// Time of a magnetometer recalibration (both fits) and of a gyroscope recalibration on 10^5
// samples. The log is silenced: at the default DEBUG threshold the gyroscope recalibration writes
// one line per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <wmtk/wmtk.h>

#include "support/recalibration_support.h"

namespace {

// Each benchmark uses this many samples per channel; the gyroscope arrays hold three channels of
// this length, stored one after another.
constexpr int kSamples = 100000;

// Times one magnetometer recalibration per iteration; the caller builds the recording before this
// runs, so that work is not timed.
void run_mag(benchmark::State& state, recal_test::Recording& rec, const wmtk_sensor_compensation_t& entry) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // Both output arrays hold three values per sample and are allocated once, outside the timed
    // loop.
    std::vector<double> original(3 * static_cast<std::size_t>(rec.n)), recalibrated(original.size());
    for (auto _ : state) {
        // A fresh copy for each iteration means every call starts from the same entry, whatever
        // the previous call did to comp.
        wmtk_sensor_compensation_t comp = entry;
        const int status =
            wmtk_recalibrate_magnetometers(rec.mag.data(), rec.acc.data(), rec.gyro.data(), rec.temperature.data(),
                                           rec.n, original.data(), recalibrated.data(), &comp, 48.0, rec.fs);
        // SkipWithError marks the run as failed, and the range-for over state ends at its next
        // check.
        if (status != WMTK_OK) state.SkipWithError("recalibration failed");
        benchmark::DoNotOptimize(comp);
    }
    // Throughput is counted in samples, n per iteration, not in the three values each sample
    // carries.
    state.SetItemsProcessed(state.iterations() * rec.n);
}

void BM_MagnetometerVersion6(benchmark::State& state) {
    recal_test::Recording rec = recal_test::recording_v6(kSamples);
    run_mag(state, rec, recal_test::entry_record_v6());
}
BENCHMARK(BM_MagnetometerVersion6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MagnetometerVersion7(benchmark::State& state) {
    recal_test::Recording rec = recal_test::recording_v7(kSamples);
    run_mag(state, rec, recal_test::entry_record_v7());
}
BENCHMARK(BM_MagnetometerVersion7)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Gyroscope(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // The entry starts zeroed; only the version and the three gyroscope bias tables are set, with
    // each table entry offset by its index.
    wmtk_sensor_compensation_t entry{};
    entry.converted_calibration_version = CALIBRATION_V6;
    for (int e = 0; e < WMTK_CAL_TEMP_TABLE_SIZE; ++e) {
        entry.data.v6.gyro_x_bias[e] = static_cast<uint16_t>(30000 + e);
        entry.data.v6.gyro_y_bias[e] = static_cast<uint16_t>(31000 + e);
        entry.data.v6.gyro_z_bias[e] = static_cast<uint16_t>(32000 + e);
    }
    std::vector<uint16_t> raw(3 * static_cast<std::size_t>(kSamples));
    std::vector<double> temperature(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // The temperature cycles every seven samples through 24.0 to about 24.43 (24 + 0.5 * 6 /
        // 7).
        temperature[i] = 24.0 + 0.5 * (i % 7) / 7.0;
        // The noise runs from -4 to 4. For example, i = 1 gives 7919 % 9 = 8, so the noise is 4.
        // The product stays below 8e8 for i < 10^5, which fits in an int.
        const int noise = (i * 7919) % 9 - 4;
        raw[i] = static_cast<uint16_t>(30034 + noise);
        raw[kSamples + i] = static_cast<uint16_t>(31034 - noise);
        // z takes half the noise, and integer division turns -4..4 into -2..2; y takes the noise
        // with its sign inverted.
        raw[2 * kSamples + i] = static_cast<uint16_t>(32034 + noise / 2);
    }
    // Index 500 lies in the x channel, which occupies the first kSamples entries.
    raw[500] = 40000;  // one outlier, so that the passes run more than once
    for (auto _ : state) {
        wmtk_sensor_compensation_t comp = entry;
        if (wmtk_recalibrate_gyroscopes(raw.data(), temperature.data(), kSamples, &comp, false) != WMTK_OK)
            state.SkipWithError("recalibration failed");
        benchmark::DoNotOptimize(comp);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Gyroscope)->Unit(benchmark::kMillisecond);

}  // namespace
