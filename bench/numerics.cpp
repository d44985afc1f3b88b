// Kalman step rate for the tracker (3 states, 6 measurements) and set/reset filter (2 x 6) shapes,
// and the cost of the quaternion product and interpolation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "calibration/kalman_filter.h"
#include "calibration/wmtk_quaternion.h"

namespace {

// A step of the shapes given in Args: F is the identity, Q and P are small diagonals and R has a
// large diagonal.
void BM_KalmanStep(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const int m = static_cast<int>(st.range(1));
    std::vector<double> x(n, 0.0), F(n * n, 0.0), Q(n * n, 0.0), z(m, 0.1), H(m * n, 0.0), R(m * m, 0.0), P(n * n, 0.0),
        filtered(m, 0.0);
    for (int i = 0; i < n; ++i) {
        // Diagonal entries sit at i * (n + 1), which for n = 3 is 0, 4 and 8.
        F[i * (n + 1)] = 1.0;
        Q[i * (n + 1)] = 1e-8;
        P[i * (n + 1)] = 0.01;
    }
    for (int i = 0; i < m; ++i) {
        R[i * (m + 1)] = 1e4;
        // With n = 3 and m = 6 the ones land at 0, 7, 14, 3, 10 and 17, so measurements i and i +
        // 3 share the index i % 3.
        H[i + (i % n) * m] = 1.0;
    }
    // x and P carry over from one iteration to the next while z stays at 0.1.
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            kalman_filter(x.data(), F.data(), Q.data(), z.data(), H.data(), R.data(), P.data(), filtered.data(), n, m));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_KalmanStep)->Args({3, 6})->Args({2, 6})->ArgNames({"n", "m"});

void BM_MultiplyQuaternions(benchmark::State& st) {
    double a[4] = {0.9, 0.1, -0.3, 0.2};
    const double b[4] = {0.99, 0.01, 0.02, -0.03};
    double r[4];
    for (auto _ : st) {
        // Marking a as possibly changed each iteration stops the product from being lifted out of
        // the loop.
        benchmark::DoNotOptimize(a);
        multiply_quaternions(a, b, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MultiplyQuaternions);

void BM_Slerp(benchmark::State& st) {
    const double q0[4] = {1.0, 0.0, 0.0, 0.0};
    // A unit quaternion rotating by 0.4 rad about the last axis.
    const double q1[4] = {std::cos(0.2), 0.0, 0.0, std::sin(0.2)};
    double t = 0.37;
    double r[4];
    for (auto _ : st) {
        benchmark::DoNotOptimize(t);
        wmtk_slerp(q0, q1, t, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Slerp);

}  // namespace
