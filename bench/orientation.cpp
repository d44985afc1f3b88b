// Cost of one orientation update per sample, both tracker generations, at 128 Hz and 1000 Hz,
// against an open 9-axis filter (gradient-descent correction of the integrated rate towards
// gravity and the field) run on the same readings in the same run:
//   *_update/<rate>   ratio_to_reference = update / reference_9axis_update/<rate>
// Run the whole program (a filter that leaves out the reference leaves the ratio out). Times are
// thread CPU time, so that the ratios compare code rather than the machine's load.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <map>
#include <string>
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

double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Thread CPU nanoseconds per update of the last run of each reference, by rate.
std::map<long, double>& reference_ns() {
    static std::map<long, double> t;
    return t;
}

// The open filter: the rate integrated as a quaternion, corrected each sample by a step of size
// beta along the normalised gradient of the misfit of gravity and of the field (its horizontal
// and vertical parts taken from the reading turned into the earth frame).
struct NineAxisFilter {
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    double beta = 0.1;

    void update(const double* g, const double* a_in, const double* m_in, double fs) {
        const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
        double qdot[4] = {0.5 * (-q1 * g[0] - q2 * g[1] - q3 * g[2]), 0.5 * (q0 * g[0] + q2 * g[2] - q3 * g[1]),
                          0.5 * (q0 * g[1] - q1 * g[2] + q3 * g[0]), 0.5 * (q0 * g[2] + q1 * g[1] - q2 * g[0])};
        const double an = std::sqrt(a_in[0] * a_in[0] + a_in[1] * a_in[1] + a_in[2] * a_in[2]);
        const double mn = std::sqrt(m_in[0] * m_in[0] + m_in[1] * m_in[1] + m_in[2] * m_in[2]);
        if (an > 0.0 && mn > 0.0) {
            const double a[3] = {a_in[0] / an, a_in[1] / an, a_in[2] / an};
            const double m[3] = {m_in[0] / mn, m_in[1] / mn, m_in[2] / mn};
            // The field in the earth frame, h = q m q*.
            const double hx =
                m[0] * (0.5 - q2 * q2 - q3 * q3) + m[1] * (q1 * q2 - q0 * q3) + m[2] * (q1 * q3 + q0 * q2);
            const double hy =
                m[0] * (q1 * q2 + q0 * q3) + m[1] * (0.5 - q1 * q1 - q3 * q3) + m[2] * (q2 * q3 - q0 * q1);
            const double hz =
                m[0] * (q1 * q3 - q0 * q2) + m[1] * (q2 * q3 + q0 * q1) + m[2] * (0.5 - q1 * q1 - q2 * q2);
            const double bx = 2.0 * std::sqrt(hx * hx + hy * hy), bz = 2.0 * hz;
            const double f[6] = {2.0 * (q1 * q3 - q0 * q2) - a[0],
                                 2.0 * (q0 * q1 + q2 * q3) - a[1],
                                 2.0 * (0.5 - q1 * q1 - q2 * q2) - a[2],
                                 bx * (0.5 - q2 * q2 - q3 * q3) + bz * (q1 * q3 - q0 * q2) - m[0],
                                 bx * (q1 * q2 - q0 * q3) + bz * (q0 * q1 + q2 * q3) - m[1],
                                 bx * (q0 * q2 + q1 * q3) + bz * (0.5 - q1 * q1 - q2 * q2) - m[2]};
            const double J[6][4] = {{-2.0 * q2, 2.0 * q3, -2.0 * q0, 2.0 * q1},
                                    {2.0 * q1, 2.0 * q0, 2.0 * q3, 2.0 * q2},
                                    {0.0, -4.0 * q1, -4.0 * q2, 0.0},
                                    {-bz * q2, bz * q3, -2.0 * bx * q2 - bz * q0, -2.0 * bx * q3 + bz * q1},
                                    {-bx * q3 + bz * q1, bx * q2 + bz * q0, bx * q1 + bz * q3, -bx * q0 + bz * q2},
                                    {bx * q2, bx * q3 - 2.0 * bz * q1, bx * q0 - 2.0 * bz * q2, bx * q1}};
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            for (int r = 0; r < 6; ++r) {
                for (int c = 0; c < 4; ++c) s[c] += J[r][c] * f[r];
            }
            const double sn = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
            if (sn > 0.0) {
                for (int c = 0; c < 4; ++c) qdot[c] -= beta * s[c] / sn;
            }
        }
        double len = 0.0;
        for (int c = 0; c < 4; ++c) {
            q[c] += qdot[c] / fs;
            len += q[c] * q[c];
        }
        len = std::sqrt(len);
        for (double& v : q) v /= len;
    }
};

void BM_ReferenceNineAxis(benchmark::State& state) {
    const double fs = static_cast<double>(state.range(0));
    const std::vector<Reading> readings = make_readings(fs, 16384);
    NineAxisFilter filter;
    std::size_t i = 0;
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        const Reading& r = readings[i];
        i = (i + 1) % readings.size();
        filter.update(r.gyro, r.acc, r.mag, fs);
        benchmark::DoNotOptimize(filter.q);
    }
    if (state.iterations() > 0) {
        reference_ns()[state.range(0)] = (thread_cpu_ns() - start) / static_cast<double>(state.iterations());
    }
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
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        Reading r = readings[i];
        i = (i + 1) % readings.size();
        const int status = kSecond ? wmtk_orientation_update_v2(&info, r.acc, r.gyro, r.mag)
                                   : wmtk_orientation_update(&info, r.acc, r.gyro, r.mag);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(info.q_current);
    }
    const double ns =
        state.iterations() > 0 ? (thread_cpu_ns() - start) / static_cast<double>(state.iterations()) : 0.0;
    const auto ref = reference_ns().find(state.range(0));
    if (ref != reference_ns().end() && ns > 0.0 && ref->second > 0.0) {
        state.counters["ratio_to_reference"] = ns / ref->second;
    }
    wmtk_cleanup_orientation_info(&info);
    wmtk_set_log_level(WMTK_LL_DEBUG);
}

BENCHMARK(BM_ReferenceNineAxis)->Name("reference_9axis_update")->Arg(128)->Arg(1000);
BENCHMARK_TEMPLATE(BM_OrientationUpdate, false)->Name("first_generation_update")->Arg(128)->Arg(1000);
BENCHMARK_TEMPLATE(BM_OrientationUpdate, true)->Name("second_generation_update")->Arg(128)->Arg(1000);

}  // namespace
