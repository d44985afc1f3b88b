// The quiet measure that segments a recalibration recording: running sums against the sums over
// each one-second window, on five minutes at 128 Hz (the longest recording taken). The running
// form reports its time as a ratio to the window sums measured just before in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "recording/finished/wmtk_recalibration_h5.h"

namespace {

constexpr std::size_t kSamples = 38400;
constexpr double kRate = 128.0;
double g_direct_ns = 0;

struct Rates {
    std::vector<double> x, y;
    Rates() : x(kSamples), y(kSamples) {
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[i] = 2.1 * std::sin(0.8 * t) + 0.01 * std::sin(12.9898 * static_cast<double>(i));
            y[i] = 1.7 * std::cos(1.2 * t) - 0.01 * std::sin(78.233 * static_cast<double>(i));
        }
    }
};

template <typename Measure>
double run(benchmark::State& state, Measure measure) {
    const Rates rates;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<double> q = measure(rates.x.data(), rates.y.data(), kSamples, kRate);
        benchmark::DoNotOptimize(q.data());
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
    return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0;
}

void BM_QuietMeasureWindowSums(benchmark::State& state) {
    g_direct_ns = run(state, wmtk::recalibration_h5::quiet_measure_direct);
}
BENCHMARK(BM_QuietMeasureWindowSums)->Unit(benchmark::kMillisecond);

void BM_QuietMeasureRunningSums(benchmark::State& state) {
    const double ns = run(state, wmtk::recalibration_h5::quiet_measure);
    if (g_direct_ns > 0) state.counters["ratio_to_window_sums"] = ns / g_direct_ns;
}
BENCHMARK(BM_QuietMeasureRunningSums)->Unit(benchmark::kMillisecond);

}  // namespace
