// Cost of one orientation update per sample, both tracker generations, at 128 Hz and 1000 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_quaternion.h"

namespace {

struct Reading {
    double acc[3];
    double gyro[3];
    double mag[3];
};

// A moving sensor with noisy readings and a field disturbed now and then.
std::vector<Reading> make_readings(double fs, std::size_t count) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<Reading> out(count);
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    const double g_e[3] = {0.0, 0.0, 9.81};
    const double m_e[3] = {53.2 * std::cos(1.17), 0.0, -53.2 * std::sin(1.17)};
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / fs;
        double omega[3] = {0.8 * std::sin(1.3 * t), 0.5 * std::cos(0.7 * t), 0.6 * std::sin(0.4 * t + 1.0)};
        const double r[3] = {omega[0] / (2 * fs), omega[1] / (2 * fs), omega[2] / (2 * fs)};
        const double a = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        double step[4] = {std::cos(a), r[0] * std::sin(a) / a, r[1] * std::sin(a) / a, r[2] * std::sin(a) / a};
        double next[4];
        multiply_quaternions(q, step, next);
        for (int i = 0; i < 4; ++i) q[i] = next[i];
        double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
        double g[3] = {g_e[0], g_e[1], g_e[2]};
        double m[3] = {m_e[0], m_e[1], m_e[2]};
        Reading& rd = out[n];
        wmtk_rotate_vector(g, q_conj, rd.acc);
        wmtk_rotate_vector(m, q_conj, rd.mag);
        for (int k = 0; k < 3; ++k) {
            rd.acc[k] += 0.05 * noise(rng);
            rd.gyro[k] = omega[k] + 0.002 * noise(rng) + 0.004;
            rd.mag[k] += 0.3 * noise(rng) + (std::fmod(t, 8.0) > 6.0 ? 8.0 : 0.0);
        }
    }
    return out;
}

template <bool kSecond>
void BM_OrientationUpdate(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    const double fs = static_cast<double>(state.range(0));
    const std::vector<Reading> readings = make_readings(fs, 16384);
    wmtk_orientation_info_t info{};
    const int setup = kSecond ? wmtk_initialize_orientation_info_v2(&info, fs, WMTK_ORIENTATION_MODEL_ALL, 1.17)
                              : wmtk_initialize_orientation_info(&info, fs, WMTK_ORIENTATION_MODEL_ALL, 1.17);
    if (setup != WMTK_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Past the warm-up of both generations (the FIR ring has gone round once).
    std::size_t i = 0;
    const std::size_t warm = static_cast<std::size_t>(11.0 * fs);
    for (std::size_t n = 0; n < warm; ++n) {
        Reading r = readings[i];
        i = (i + 1) % readings.size();
        kSecond ? wmtk_orientation_update_v2(&info, r.acc, r.gyro, r.mag)
                : wmtk_orientation_update(&info, r.acc, r.gyro, r.mag);
    }
    for (auto _ : state) {
        Reading r = readings[i];
        i = (i + 1) % readings.size();
        const int status = kSecond ? wmtk_orientation_update_v2(&info, r.acc, r.gyro, r.mag)
                                   : wmtk_orientation_update(&info, r.acc, r.gyro, r.mag);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(info.q_current);
    }
    wmtk_cleanup_orientation_info(&info);
    wmtk_set_log_level(WMTK_LL_DEBUG);
}

BENCHMARK_TEMPLATE(BM_OrientationUpdate, false)->Name("first_generation_update")->Arg(128)->Arg(1000);
BENCHMARK_TEMPLATE(BM_OrientationUpdate, true)->Name("second_generation_update")->Arg(128)->Arg(1000);

}  // namespace
