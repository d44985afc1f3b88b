// The fixed-size Kalman step against the library (BLAS / LAPACK) step, and what it does for the
// trackers and for record compensation. Every timed path reports its ratio to the library path
// measured in the same run (run the whole program; a filter that leaves out a reference leaves
// the ratio out):
//   kalman_fixed/N/M           ratio = fixed step / library step
//   tracker_*_update/128       ratio = update / the same update with the library step
// The tracker with the library step is timed as the plain update plus the difference between two
// runs that redo each sample's Kalman step from the state before the sample, once with the
// library and once with the fixed-size step (the differential tests redo it the same way).
// bench_compensation reports record compensation likewise. The ratios use thread CPU time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "kalman_redo.h"
#include "calibration/wmtk_quaternion.h"

namespace {

// Nanoseconds per iteration of the last run of each benchmark, for the ratios.
std::map<std::string, double>& timings() {
    static std::map<std::string, double> t;
    return t;
}

// Thread CPU time: on a shared machine the wall-clock time of a run also counts the time other
// processes held the core, and the ratios would compare loads rather than code.
double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

class Stopwatch {
public:
    Stopwatch() : start_(thread_cpu_ns()) {}
    double ns_per(benchmark::State& st) const {
        const double ns = thread_cpu_ns() - start_;
        return st.iterations() > 0 ? ns / static_cast<double>(st.iterations()) : 0.0;
    }

private:
    double start_;
};

double timing(const std::string& name) {
    const auto it = timings().find(name);
    return it == timings().end() ? 0.0 : it->second;
}

void report_ratio(benchmark::State& st, double value, double reference) {
    if (value > 0.0 && reference > 0.0) st.counters["ratio_to_library"] = value / reference;
}

// ---- the step alone ------------------------------------------------------------------------

// A filter of the trackers' (3 x 6) or the set/reset filter's (2 x 6, 3 x 3) shape with varying
// measurements, so that neither path sees the same numbers twice.
template <int N, int M>
struct Problem {
    double x[N]{}, F[N * N]{}, Q[N * N]{}, H[M * N]{}, R[M * M]{}, P[N * N]{}, filtered[M]{};
    std::vector<double> z;

    Problem() : z(static_cast<std::size_t>(M) * 4096) {
        for (int i = 0; i < N; ++i) {
            F[i * (N + 1)] = 1.0;
            Q[i * (N + 1)] = 1e-8;
            P[i * (N + 1)] = 0.01;
        }
        for (int i = 0; i < M; ++i) {
            R[i * (M + 1)] = i < 3 && M == 6 ? 1e12 : 0.01;
            H[i + (i % N) * M] = 1.0;
        }
        std::mt19937_64 rng(5);
        std::normal_distribution<double> noise(0.01, 0.02);
        for (double& v : z) v = noise(rng);
    }
    const double* measurement(std::size_t k) const { return &z[(k % 4096) * M]; }
};

template <int N, int M>
void BM_KalmanLibrary(benchmark::State& st) {
    Problem<N, M> p;
    std::size_t k = 0;
    Stopwatch watch;
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            kalman_filter(p.x, p.F, p.Q, const_cast<double*>(p.measurement(k++)), p.H, p.R, p.P, p.filtered, N, M));
        benchmark::DoNotOptimize(p.x);
        benchmark::ClobberMemory();
    }
    timings()["kalman_library/" + std::to_string(N) + "/" + std::to_string(M)] = watch.ns_per(st);
}

template <int N, int M>
void BM_KalmanFixed(benchmark::State& st) {
    Problem<N, M> p;
    std::size_t k = 0;
    Stopwatch watch;
    for (auto _ : st) {
        wmtk::kalman::step<N, M>(p.x, p.F, p.Q, p.measurement(k++), p.H, p.R, p.P, p.filtered);
        benchmark::DoNotOptimize(p.x);
        benchmark::ClobberMemory();
    }
    const std::string size = std::to_string(N) + "/" + std::to_string(M);
    const double fixed = watch.ns_per(st);
    timings()["kalman_fixed/" + size] = fixed;
    report_ratio(st, fixed, timing("kalman_library/" + size));
}

BENCHMARK_TEMPLATE(BM_KalmanLibrary, 3, 6)->Name("kalman_library/3/6");
BENCHMARK_TEMPLATE(BM_KalmanFixed, 3, 6)->Name("kalman_fixed/3/6");
BENCHMARK_TEMPLATE(BM_KalmanLibrary, 2, 6)->Name("kalman_library/2/6");
BENCHMARK_TEMPLATE(BM_KalmanFixed, 2, 6)->Name("kalman_fixed/2/6");
BENCHMARK_TEMPLATE(BM_KalmanLibrary, 3, 3)->Name("kalman_library/3/3");
BENCHMARK_TEMPLATE(BM_KalmanFixed, 3, 3)->Name("kalman_fixed/3/3");

// ---- the trackers --------------------------------------------------------------------------

struct Reading {
    double acc[3], gyro[3], mag[3];
};

// A moving sensor with noisy readings, a gyroscope offset and a field disturbed now and then.
std::vector<Reading> make_readings(double fs, std::size_t count) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<Reading> out(count);
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / fs;
        // Still for 4 s of every 10, so that the bias filter takes its measurements.
        const double on = std::fmod(t, 10.0) < 4.0 ? 0.0 : 1.0;
        const double omega[3] = {on * 0.8 * std::sin(1.3 * t), on * 0.5 * std::cos(0.7 * t),
                                 on * 0.6 * std::sin(0.4 * t + 1.0)};
        const double r[3] = {omega[0] / (2 * fs), omega[1] / (2 * fs), omega[2] / (2 * fs)};
        const double a = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (a > 0.0) {
            const double step[4] = {std::cos(a), r[0] * std::sin(a) / a, r[1] * std::sin(a) / a,
                                    r[2] * std::sin(a) / a};
            double next[4];
            multiply_quaternions(q, step, next);
            std::memcpy(q, next, sizeof q);
        }
        double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
        double g[3] = {0.0, 0.0, 9.81};
        double m[3] = {53.2 * std::cos(1.17), 0.0, -53.2 * std::sin(1.17)};
        Reading& rd = out[n];
        wmtk_rotate_vector(g, q_conj, rd.acc);
        wmtk_rotate_vector(m, q_conj, rd.mag);
        for (int k = 0; k < 3; ++k) {
            rd.acc[k] += 0.02 * noise(rng);
            rd.gyro[k] = omega[k] + 0.002 * noise(rng) + 0.004;
            rd.mag[k] += 0.3 * noise(rng) + (std::fmod(t, 8.0) > 7.0 ? 8.0 : 0.0);
        }
    }
    return out;
}

const char* redo_suffix(Redo r) { return r == Redo::none ? "" : r == Redo::fixed ? "+fixed" : "+library"; }

// After the plain run: its ratio to the same run with the library step in place of the fixed one,
// that is plain + (redone with library - redone with fixed).
void report_against_library(benchmark::State& st, const std::string& name, double ns) {
    const double with_fixed = timing(name + "+fixed"), with_library = timing(name + "+library");
    if (with_fixed > 0.0 && with_library > 0.0) {
        report_ratio(st, ns, ns + with_library - with_fixed);
        st.counters["library_path_ns"] = ns + with_library - with_fixed;
    }
}

template <bool kSecond, Redo kRedo>
void BM_Tracker(benchmark::State& st) {
    wmtk_set_log_level(WMTK_LL_NONE);
    constexpr double fs = 128.0;
    const std::vector<Reading> readings = make_readings(fs, 16384);
    wmtk_orientation_info_t info{};
    const int setup = kSecond ? wmtk_initialize_orientation_info_v2(&info, fs, WMTK_ORIENTATION_MODEL_ALL, 1.17)
                              : wmtk_initialize_orientation_info(&info, fs, WMTK_ORIENTATION_MODEL_ALL, 1.17);
    if (setup != WMTK_OK) {
        st.SkipWithError("set-up failed");
        return;
    }
    std::size_t i = 0;
    auto update = [&]() {
        Reading r = readings[i];
        i = (i + 1) % readings.size();
        double x[3], P[9];
        if (kRedo != Redo::none) {
            std::memcpy(x, info.x, sizeof x);
            std::memcpy(P, info.error_covariance_matrix, sizeof P);
        }
        const int status = kSecond ? wmtk_orientation_update_v2(&info, r.acc, r.gyro, r.mag)
                                   : wmtk_orientation_update(&info, r.acc, r.gyro, r.mag);
        if (kRedo != Redo::none && status == WMTK_OK) redo_step(kRedo, info, x, P);
        return status;
    };
    // Past the warm-up of both generations (the FIR ring has gone round once).
    for (int n = 0; n < static_cast<int>(11 * fs); ++n) update();
    Stopwatch watch;
    for (auto _ : st) {
        benchmark::DoNotOptimize(update());
        benchmark::DoNotOptimize(info.q_current);
    }
    const std::string name = kSecond ? "second" : "first";
    const double ns = watch.ns_per(st);
    timings()[name + redo_suffix(kRedo)] = ns;
    if (kRedo == Redo::none) report_against_library(st, name, ns);
    wmtk_cleanup_orientation_info(&info);
}

BENCHMARK_TEMPLATE(BM_Tracker, false, Redo::fixed)->Name("tracker_first_update/128/redone_fixed");
BENCHMARK_TEMPLATE(BM_Tracker, false, Redo::library)->Name("tracker_first_update/128/redone_library");
BENCHMARK_TEMPLATE(BM_Tracker, false, Redo::none)->Name("tracker_first_update/128");
BENCHMARK_TEMPLATE(BM_Tracker, true, Redo::fixed)->Name("tracker_second_update/128/redone_fixed");
BENCHMARK_TEMPLATE(BM_Tracker, true, Redo::library)->Name("tracker_second_update/128/redone_library");
BENCHMARK_TEMPLATE(BM_Tracker, true, Redo::none)->Name("tracker_second_update/128");

}  // namespace
