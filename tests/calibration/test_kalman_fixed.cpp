// The fixed-size Kalman step against the library (BLAS / LAPACK) step it replaces: per step on
// long runs of data shaped like each filter's, and over whole tracker runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "calibration/kalman_filter.h"
#include "calibration/kalman_filter_fixed.h"
#include "calibration/wmtk_ukf.h"
#include "test_orientation_support.h"

namespace {

using namespace orientation_test;

// Largest element difference relative to the largest element of the reference (the entries of P
// span many decades, and exact zeros of one form may come out as tiny values of the other).
double relative_difference(const double* got, const double* ref, int count) {
    double scale = 0.0, diff = 0.0;
    for (int i = 0; i < count; ++i) {
        scale = std::max(scale, std::fabs(ref[i]));
        diff = std::max(diff, std::fabs(got[i] - ref[i]));
    }
    return scale == 0.0 ? diff : diff / scale;
}

// A filter of N states and M measurements with the caller-kept matrices.
template <int N, int M>
struct Filter {
    double x[N]{}, F[N * N]{}, Q[N * N]{}, z[M]{}, H[M * N]{}, R[M * M]{}, P[N * N]{}, filtered[M]{};
};

// Largest differences seen: fixed-size step against the library step, and each against the same
// formula evaluated in long double from the same inputs.
struct Worst {
    double x = 0.0, P = 0.0, filtered = 0.0;
    double fixed_error = 0.0, library_error = 0.0;  // on x and P together, relative as above
};

template <int N>
double error_against(const double* x, const double* P, const long double* x_exact, const long double* P_exact) {
    double xe[N], Pe[N * N];
    for (int i = 0; i < N; ++i) xe[i] = static_cast<double>(x_exact[i]);
    for (int i = 0; i < N * N; ++i) Pe[i] = static_cast<double>(P_exact[i]);
    return std::max(relative_difference(x, xe, N), relative_difference(P, Pe, N * N));
}

// Steps `reference` with the library and a copy with the fixed-size step from the same state,
// compares, and keeps the library's result for the next step.
template <int N, int M>
void compare_step(Filter<N, M>& reference, Worst& worst) {
    Filter<N, M> fixed = reference;
    long double ex[N], eF[N * N], eQ[N * N], ez[M], eH[M * N], eR[M * M], eP[N * N], ef[M];
    std::copy(reference.x, reference.x + N, ex);
    std::copy(reference.F, reference.F + N * N, eF);
    std::copy(reference.Q, reference.Q + N * N, eQ);
    std::copy(reference.z, reference.z + M, ez);
    std::copy(reference.H, reference.H + M * N, eH);
    std::copy(reference.R, reference.R + M * M, eR);
    std::copy(reference.P, reference.P + N * N, eP);
    wmtk::kalman::step<N, M, long double>(ex, eF, eQ, ez, eH, eR, eP, ef);
    ASSERT_EQ(kalman_filter(reference.x, reference.F, reference.Q, reference.z, reference.H, reference.R, reference.P,
                            reference.filtered, N, M),
              0);
    wmtk::kalman::step<N, M>(fixed.x, fixed.F, fixed.Q, fixed.z, fixed.H, fixed.R, fixed.P, fixed.filtered);
    worst.x = std::max(worst.x, relative_difference(fixed.x, reference.x, N));
    worst.P = std::max(worst.P, relative_difference(fixed.P, reference.P, N * N));
    worst.filtered = std::max(worst.filtered, relative_difference(fixed.filtered, reference.filtered, M));
    worst.fixed_error = std::max(worst.fixed_error, error_against<N>(fixed.x, fixed.P, ex, eP));
    worst.library_error = std::max(worst.library_error, error_against<N>(reference.x, reference.P, ex, eP));
}

void diagonal(double* m, int n, double v) {
    std::fill(m, m + n * n, 0.0);
    for (int i = 0; i < n; ++i) m[i * (n + 1)] = v;
}

constexpr int kSteps = 100000;
constexpr double kStepTolerance = 1e-14;

// The trackers' bias filter: F = I, H = [I; I], the orientation-derived half never trusted, the
// still-sensor half switching between the tracker's variances, rate-like measurements.
TEST(KalmanFixed, MatchesTheLibraryOnTrackerData) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::uniform_int_distribution<int> pick(0, 3);
    const double still_variance[4] = {0.01, 1000.0, 1e12, 3e-3};
    for (double fs : {128.0, 1000.0}) {
        SCOPED_TRACE(fs);
        Filter<3, 6> f;
        diagonal(f.F, 3, 1.0);
        diagonal(f.Q, 3, 1e-8 * fs * fs / 128.0 / 128.0);
        diagonal(f.P, 3, 0.01 * fs * fs / 128.0 / 128.0);
        for (int i = 0; i < 3; ++i) f.H[i + 6 * i] = f.H[i + 3 + 6 * i] = 1.0;
        const double offset[3] = {0.01, -0.02, 0.005};
        Worst worst;
        for (int s = 0; s < kSteps; ++s) {
            const double v = still_variance[pick(rng)];
            for (int i = 0; i < 6; ++i) {
                f.z[i] = offset[i % 3] + noise(rng);
                f.R[i * 7] = i < 3 ? 1e12 : v;
            }
            compare_step(f, worst);
            if (HasFatalFailure()) return;
        }
        std::printf("[ 3 x 6    ] %g Hz: fixed vs library x %.2g P %.2g\n", fs, worst.x, worst.P);
        EXPECT_LE(worst.x, kStepTolerance);
        EXPECT_LE(worst.P, kStepTolerance);
        EXPECT_LE(worst.filtered, kStepTolerance);
        EXPECT_NEAR(f.x[0], offset[0], 1e-3);  // the filter did converge on the offset
    }
}

// The bias filter's paired-diagonal step against the general fixed-size step on the same kind of
// data, with variances from zero to never-trusted and P far above and below them: x, P and the
// filtered measurements are the general step's bit for bit (a step whose values would not all be
// finite is left to the general step, as the trackers do), and P stays diagonal.
TEST(KalmanFixed, PairedDiagonalStepIsTheGeneralStep) {
    std::mt19937_64 rng(12);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::uniform_int_distribution<int> pick(0, 5);
    const double variance[6] = {0.0, 1e-6, 0.01, 1000.0, 1e12, 3e-3};
    int refused = 0;
    for (double p0 : {1e-9, 0.0025, 50.0}) {
        SCOPED_TRACE(p0);
        Filter<3, 6> f;
        diagonal(f.F, 3, 1.0);
        diagonal(f.Q, 3, 1e-10);
        diagonal(f.P, 3, p0);
        for (int i = 0; i < 3; ++i) f.H[i + 6 * i] = f.H[i + 3 + 6 * i] = 1.0;
        for (int s = 0; s < 20000; ++s) {
            for (int i = 0; i < 6; ++i) {
                f.z[i] = 0.01 * (i % 3) + noise(rng);
                f.R[i * 7] = i < 3 && s % 3 != 0 ? 1e12 : variance[pick(rng)];
            }
            ASSERT_TRUE(wmtk::kalman::is_paired_diagonal(f.F, f.Q, f.H, f.R, f.P));
            const Filter<3, 6> before = f;
            Filter<3, 6> paired = f;
            wmtk::kalman::step<3, 6>(f.x, f.F, f.Q, f.z, f.H, f.R, f.P, f.filtered);
            if (!wmtk::kalman::step_paired_diagonal(paired.x, paired.Q, paired.z, paired.R, paired.P,
                                                    paired.filtered)) {
                ++refused;
                // Nothing written; the general step's result holds a non-finite value.
                ASSERT_EQ(std::memcmp(paired.x, before.x, sizeof before.x), 0);
                ASSERT_EQ(std::memcmp(paired.P, before.P, sizeof before.P), 0);
                bool finite = true;
                for (double v : f.x) finite = finite && std::isfinite(v);
                EXPECT_FALSE(finite && std::isfinite(f.P[0]) && std::isfinite(f.P[4]) && std::isfinite(f.P[8]));
            } else {
                ASSERT_EQ(std::memcmp(paired.x, f.x, sizeof f.x), 0) << s;
                ASSERT_EQ(std::memcmp(paired.filtered, f.filtered, sizeof f.filtered), 0) << s;
                for (int k = 0; k < 9; ++k) ASSERT_EQ(paired.P[k], f.P[k]) << s << " " << k;  // -0 and 0 alike
            }
            if (s % 97 == 0 || !std::isfinite(f.P[0] + f.P[4] + f.P[8] + f.x[0] + f.x[1] + f.x[2])) {
                diagonal(f.P, 3, p0);  // back to the starting covariance now and then
                std::fill(f.x, f.x + 3, 0.0);
            }
        }
    }
    EXPECT_GT(refused, 0);  // the singular blocks (both variances zero) did occur
}

// Any entry off the paired-diagonal shape sends the filter to the general step.
TEST(KalmanFixed, PairedDiagonalShapeIsChecked) {
    Filter<3, 6> f;
    diagonal(f.F, 3, 1.0);
    diagonal(f.Q, 3, 1e-8);
    diagonal(f.P, 3, 0.01);
    diagonal(f.R, 6, 0.01);
    for (int i = 0; i < 3; ++i) f.H[i + 6 * i] = f.H[i + 3 + 6 * i] = 1.0;
    ASSERT_TRUE(wmtk::kalman::is_paired_diagonal(f.F, f.Q, f.H, f.R, f.P));
    struct Change {
        const char* what;
        double* cell;
        double value;
    };
    const Change changes[] = {
        {"F diagonal", &f.F[4], 0.999},
        {"F off-diagonal", &f.F[1], 1e-300},
        {"Q off-diagonal", &f.Q[5], -1e-12},
        {"P off-diagonal", &f.P[3], 1e-9},
        {"H zero entry", &f.H[1], 1.0},
        {"H unit entry", &f.H[3 + 6], 0.5},
        {"R off-diagonal", &f.R[1 + 6 * 4], 1e-3},
        {"P off-diagonal NaN", &f.P[7], std::nan("")},
    };
    for (const Change& c : changes) {
        const double saved = *c.cell;
        *c.cell = c.value;
        EXPECT_FALSE(wmtk::kalman::is_paired_diagonal(f.F, f.Q, f.H, f.R, f.P)) << c.what;
        *c.cell = saved;
    }
}

// The set/reset filter's two filters: field and offset (2 x 6, both set-ups' tunings) with the
// measurement row from the step response and the flip sign, and the step-response refinement
// (3 x 3) with measurement noise from the last deviation.
TEST(KalmanFixed, MatchesTheLibraryOnSetResetData) {
    std::mt19937_64 rng(12);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double step_response[6] = {0.0, -0.003, 0.424, 0.942, 0.994, 1.0};
    struct Tuning {
        double q0, q1, r, p0, p1;
    };
    for (const Tuning& t : {Tuning{100000, 1, 200, 10000, 2e13}, Tuning{10, 0.04, 0.5, 10, 10000}}) {
        SCOPED_TRACE(t.r);
        Filter<2, 6> f;
        f.F[3] = 1.0;
        f.Q[0] = t.q0;
        f.Q[3] = t.q1;
        diagonal(f.R, 6, t.r);
        f.P[0] = t.p0;
        f.P[3] = t.p1;
        f.x[1] = 300.0;
        Worst worst;
        for (int s = 0; s < kSteps; ++s) {
            const double flip = (s & 1) ? 1.0 : -1.0;
            const double field = 4000.0 * std::sin(s * 1e-3), bias = 250.0;
            for (int j = 0; j < 6; ++j) {
                f.H[j] = (1 - 2 * step_response[j]) * (-flip);
                f.H[6 + j] = 1.0;
                f.z[j] = f.H[j] * field + bias + noise(rng);
            }
            compare_step(f, worst);
            if (HasFatalFailure()) return;
        }
        // The covariance update cancels most of P- here (a field variance of 1e5 or more comes
        // out near 0.1), so any two roundings of it differ by far more than 1e-14: the fixed
        // step is held to the accuracy of the library step against the long double formula.
        // Both are of the same order; which one is nearer varies from case to case.
        std::printf(
            "[ 2 x 6    ] r %g: fixed vs library x %.2g P %.2g; against long double: fixed %.2g, library %.2g\n", t.r,
            worst.x, worst.P, worst.fixed_error, worst.library_error);
        EXPECT_LE(worst.fixed_error, 4.0 * worst.library_error);
    }

    Filter<3, 3> e;
    diagonal(e.F, 3, 1.0);
    diagonal(e.H, 3, 1.0);
    diagonal(e.Q, 3, 1e-8);
    diagonal(e.P, 3, 1e-6);
    e.P[4] = 1e-4;
    Worst worst;
    std::normal_distribution<double> small(0.0, 0.02);
    for (int s = 0; s < kSteps; ++s) {
        for (int k = 0; k < 3; ++k) {
            e.z[k] = step_response[k + 1] + small(rng);
            const double d = e.z[k] - e.x[k];
            e.R[k * 4] = d * d < 0.0004 ? 1e-5 : d * d;
        }
        compare_step(e, worst);
        if (HasFatalFailure()) return;
    }
    std::printf("[ 3 x 3    ] fixed vs library x %.2g P %.2g\n", worst.x, worst.P);
    EXPECT_LE(worst.x, kStepTolerance);
    EXPECT_LE(worst.P, kStepTolerance);
    EXPECT_LE(worst.filtered, kStepTolerance);
}

// The inverse undoes the row interchanges of its factorisation (one at every column here); the
// result is exact in binary.
TEST(KalmanFixed, InverseOfAPivotingMatrix) {
    double a[9] = {0, 2, 0, 0, 0, 4, 1, 0, 0};  // columns (0,2,0), (0,0,4), (1,0,0)
    wmtk::fixed::invert<3>(a);
    const double expect[9] = {0, 0, 1, 0.5, 0, 0, 0, 0.25, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], expect[i]) << i;
}

// A tracker whose bias filter is the library step: after each sample the test redoes that
// sample's Kalman step with kalman_filter from the state held before the sample and the
// measurements the tracker left in its record, and puts the result in place of the tracker's.
struct ReferenceTracker : Tracker {
    using Tracker::Tracker;
    int update(Reading r) {
        double x[3], P[9];
        std::memcpy(x, info.x, sizeof x);
        std::memcpy(P, info.error_covariance_matrix, sizeof P);
        const int before = info.iSample;
        const int status = Tracker::update(r);
        bool measured = status == WMTK_OK && info.iSample == before + 1;
        for (double v : info.y) measured = measured && std::isfinite(v);
        if (measured) {
            ++redone;
            std::memcpy(info.x, x, sizeof x);
            std::memcpy(info.error_covariance_matrix, P, sizeof P);
            EXPECT_EQ(kalman_filter(info.x, info.state_transition_matrix, info.process_noise_matrix, info.y,
                                    info.measurement_matrix, info.measurement_covariance_matrix,
                                    info.error_covariance_matrix, info.filtered_measurement, 3, 6),
                      WMTK_OK);
        }
        return status;
    }
    int redone = 0;
};

// 60 s of still periods and turns with a gyroscope offset and noise, through both trackers of
// each generation: the orientations agree to 1e-12 rad at every sample.
TEST(KalmanFixed, TrackerRunsAgreeWithTheLibraryStep) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    for (Generation g : {Generation::first, Generation::second}) {
        SCOPED_TRACE(generation_name(g));
        constexpr double fs = 128.0;
        Tracker fast(g);
        ReferenceTracker reference(g);
        ASSERT_EQ(fast.setup(fs), WMTK_OK);
        ASSERT_EQ(reference.setup(fs), WMTK_OK);
        std::mt19937_64 rng(21);
        std::normal_distribution<double> gyro_noise(0.0, 0.002), acc_noise(0.0, 0.02), mag_noise(0.0, 0.2);
        const double offset[3] = {0.01, -0.02, 0.005};
        double q[4] = {1.0, 0.0, 0.0, 0.0};
        double worst = 0.0, bias_moved = 0.0;
        for (int i = 0; i < static_cast<int>(60 * fs); ++i) {
            const double t = i / fs;
            const bool turning = std::fmod(t, 10.0) >= 6.0;
            const double rate[3] = {turning ? 0.8 * std::sin(t) : 0.0, turning ? 0.5 * std::cos(0.7 * t) : 0.0,
                                    turning ? 0.3 : 0.0};
            advance(q, rate, 1.0 / fs);
            Reading r = sensor_reading(q, rate, offset);
            for (int k = 0; k < 3; ++k) {
                r.gyro[k] += gyro_noise(rng);
                r.acc[k] += acc_noise(rng);
                r.mag[k] += mag_noise(rng);
            }
            Reading copy = r;
            ASSERT_EQ(fast.update(r), WMTK_OK) << i;
            ASSERT_EQ(reference.update(copy), WMTK_OK) << i;
            worst = std::max(worst, angle_between(fast.info.q_current, reference.info.q_current));
            bias_moved = std::max(bias_moved, std::fabs(reference.info.x[0]));
        }
        std::printf("[ 60 s run ] %s generation: largest angle between the trackers %.2g rad\n", generation_name(g),
                    worst);
        EXPECT_LE(worst, 1e-12);
        EXPECT_EQ(reference.redone, static_cast<int>(60 * fs));  // every sample went through the library step
        EXPECT_GT(bias_moved, 1e-3);                             // the bias filter did take measurements
    }
}

}  // namespace

namespace {

// The unscented filter's update (covariances, gain, new x and P) of the orientation filter's size
// from sigma-point deviations built as the filter builds them: +-gamma times the rows of a
// Cholesky factor of P, the covariance weights of its scaling, measurements from a mildly
// non-linear model.
TEST(KalmanFixed, UnscentedUpdateMatchesTheLibrary) {
    constexpr int n = 6, m = 6, L = 2 * n + 1;
    const double lambda = 1e-6 * (n + 1.0) - n, c = n + lambda, gamma = std::sqrt(c);
    double Wc[L];
    Wc[0] = lambda / c + 1.0 - 1e-6 + 2.0;
    for (int k = 1; k < L; ++k) Wc[k] = 0.5 / c;
    std::mt19937_64 rng(33);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double worst_x = 0.0, worst_P = 0.0;
    for (int s = 0; s < 20000; ++s) {
        // An upper factor U with a dominant diagonal, P = U^T U about 0.01.
        double U[n * n] = {};
        for (int col = 0; col < n; ++col) {
            for (int r = 0; r < col; ++r) U[r + col * n] = 0.01 * u(rng);
            U[col + col * n] = 0.1 * (1.0 + 0.5 * u(rng));
        }
        double DX[n * L] = {}, DXw[n * L], DZ[m * L] = {}, DZw[m * L];
        for (int r = 0; r < n; ++r) {
            for (int j = r; j < n; ++j) {
                DX[j + (1 + r) * n] = gamma * U[r + j * n];
                DX[j + (1 + n + r) * n] = -gamma * U[r + j * n];
            }
        }
        for (int k = 0; k < L; ++k) {
            const double* d = DX + k * n;
            for (int j = 0; j < m; ++j) DZ[j + k * m] = d[j] + 0.3 * d[(j + 1) % n] + 2.0 * d[j] * d[(j + 2) % n];
        }
        for (int k = 0; k < L; ++k) {
            for (int j = 0; j < n; ++j) DXw[j + k * n] = Wc[k] * DX[j + k * n];
            for (int j = 0; j < m; ++j) DZw[j + k * m] = Wc[k] * DZ[j + k * m];
        }
        double x_hat[n], nu[m], Q[n * n] = {}, R[m * m] = {};
        for (int j = 0; j < n; ++j) {
            x_hat[j] = u(rng);
            nu[j] = 0.05 * u(rng);
            Q[j * (n + 1)] = 1e-6;
            R[j * (m + 1)] = j < 3 ? 1e-6 : 1e-3;
        }
        const wmtk::ukf::UpdateInputs in{DX, DXw, DZ, DZw, x_hat, nu, Q, R};
        double x_lib[n], P_lib[n * n], x_fixed[n], P_fixed[n * n];
        wmtk::ukf::linear_update_library(n, m, in, x_lib, P_lib);
        wmtk::ukf::linear_update_fixed<n, m>(in, x_fixed, P_fixed);
        worst_x = std::max(worst_x, relative_difference(x_fixed, x_lib, n));
        worst_P = std::max(worst_P, relative_difference(P_fixed, P_lib, n * n));
    }
    std::printf("[ UKF 6x6  ] fixed vs library x %.2g P %.2g\n", worst_x, worst_P);
    // P^ - K S K^T cancels most of P^; the difference stays a few hundred ulp of P.
    EXPECT_LE(worst_x, kStepTolerance);
    EXPECT_LE(worst_P, 1e-13);
}

}  // namespace
