// Unscented Kalman filter: generic step and the orientation models.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "calibration/wmtk_ukf.h"

namespace {

// A linear model pair: f(x) = A x, h(x) = H x; f records every point it is given.
struct Linear {
    int n = 0, m = 0;
    std::vector<double> A, H;  // column-major
    std::vector<std::vector<double>> seen;
};

// Stores a copy of each incoming point before propagating it, so a test can rebuild the weighted
// mean and covariance of exactly the sigma points the filter produced.
int linear_f(double* xin, double* xout, void* data) {
    auto* l = static_cast<Linear*>(data);
    l->seen.emplace_back(xin, xin + l->n);
    for (int r = 0; r < l->n; ++r) {
        double s = 0.0;
        // Column-major indexing with stride n: for n = 2, A[2] is row 0, column 1.
        for (int c = 0; c < l->n; ++c) s += l->A[r + c * l->n] * xin[c];
        xout[r] = s;
    }
    return 0;
}

int linear_h(double* xin, double* zout, void* data) {
    auto* l = static_cast<Linear*>(data);
    for (int r = 0; r < l->m; ++r) {
        double s = 0.0;
        // H has m rows, so its column stride is m rather than n.
        for (int c = 0; c < l->n; ++c) s += l->H[r + c * l->m] * xin[c];
        zout[r] = s;
    }
    return 0;
}

// Owns the buffers a wmtk_ukf_state_t points into. The state keeps raw pointers, so the vectors'
// storage must not move while the state is in use.
struct Filter {
    std::vector<double> x, z, zf, Q, R, P;
    wmtk_ukf_state_t state{};
    Filter(int n, int m) : x(n), z(m), zf(m), Q(n * n), R(m * m), P(n * n) {
        // The brace order must follow the struct's field order: sizes, then x, z, zf, Q, R, P,
        // then the model callbacks.
        state = {n, m, x.data(), z.data(), zf.data(), Q.data(), R.data(), P.data(), linear_f, linear_h};
    }
};

TEST(Ukf, SigmaPointsReproduceANonDiagonalCovariance) {
    const int n = 6, m = 1;
    Filter f(n, m);
    // With n = 6 in column-major order, index i*7 = i + i*6 is diagonal entry (i, i).
    for (int i = 0; i < n; ++i) f.P[i * 7] = 0.01;
    f.P[0] = 4.0;
    // Index 1 is entry (1, 0) and index 6 is entry (0, 1), giving a symmetric off-diagonal pair.
    f.P[1] = f.P[6] = 2.0;
    f.P[7] = 3.0;
    f.P[2 + 3 * n] = f.P[3 + 2 * n] = 0.004;
    f.x = {0.5, -1.0, 0.25, 2.0, 0.0, 1.0};
    Linear l;
    l.n = n;
    l.m = m;
    l.A.assign(n * n, 0.0);
    // A is the identity and Q, H stay zero, so only the sigma points drawn from P are being
    // tested.
    for (int i = 0; i < n; ++i) l.A[i * 7] = 1.0;
    l.H.assign(m * n, 0.0);
    f.R[0] = 1.0;
    ASSERT_EQ(ukf(&f.state, &l, &l), 0);
    // Expects 2n + 1 = 13 sigma points, each passed once to f.
    ASSERT_EQ(l.seen.size(), 2u * n + 1);

    // Recomputes the unscented weights with alpha 0.001, (n + 1) in lambda, and the +2 term in
    // wc[0]. With n = 6, c = 7e-6 and wm[0] is about -857142, so the center weight nearly cancels
    // the outer ones.
    const double alpha = 0.001, lambda = alpha * alpha * (n + 1.0) - n, c = n + lambda;
    std::vector<double> wm(2 * n + 1, 0.5 / c), wc(2 * n + 1, 0.5 / c);
    wm[0] = lambda / c;
    wc[0] = lambda / c + 1 - alpha * alpha + 2;
    std::vector<double> mean(n, 0.0);
    for (size_t k = 0; k < l.seen.size(); ++k)
        for (int j = 0; j < n; ++j) mean[j] += wm[k] * l.seen[k][j];
    for (int r = 0; r < n; ++r) {
        // The first point recorded is the center, which must equal the weighted mean.
        EXPECT_NEAR(mean[r], l.seen[0][r], 1e-9);
        for (int col = 0; col < n; ++col) {
            double cov = 0.0;
            for (size_t k = 0; k < l.seen.size(); ++k)
                cov += wc[k] * (l.seen[k][r] - mean[r]) * (l.seen[k][col] - mean[col]);
            // Rebuilds the P set above. r + col == 1 selects (0,1) and (1,0). Among pairs summing
            // to 5, only (2,3) and (3,2) have a product of 6.
            const double expected = (r == col)                       ? ((r == 0)   ? 4.0
                                                                        : (r == 1) ? 3.0
                                                                                   : 0.01)
                                    : (r + col == 1)                 ? 2.0
                                    : (r + col == 5 && r * col == 6) ? 0.004
                                                                     : 0.0;
            EXPECT_NEAR(cov, expected, 1e-9) << r << "," << col;
        }
    }
}

// For linear models the step has a closed form. The sigma points are drawn from P before the
// prediction, so Q enters the predicted covariance but not S or the cross covariance C:
// x- = A x, M = A P A^T, P- = M + Q, S = H M H^T + R, C = M H^T, K = C S^-1,
// x = x- + K (z - H x-), P = P- - K S K^T.
TEST(Ukf, LinearModelsGiveTheClosedForm) {
    Filter f(2, 1);
    f.x = {1.0, -0.5};
    f.P = {4.0, 2.0, 2.0, 3.0};
    f.Q = {0.1, 0.0, 0.0, 0.2};
    f.R = {0.5};
    f.z = {2.0};
    Linear l;
    l.n = 2;
    l.m = 1;
    l.A = {1.0, 0.0, 0.1, 1.0};  // [[1, 0.1], [0, 1]]
    l.H = {1.0, 0.5};            // [1, 0.5]
    ASSERT_EQ(ukf(&f.state, &l, &l), 0);

    // Worked values: xp = (0.95, -0.5), AP = (4.2, 2, 2.3, 3), M = (4.43, 2.3, 2.3, 3), C = (5.58,
    // 3.8), S = 7.98, nu = 1.3.
    const double xp[2] = {1.0 + 0.1 * -0.5, -0.5};
    const double AP[4] = {4.0 + 0.1 * 2.0, 2.0, 2.0 + 0.1 * 3.0, 3.0};
    const double M[4] = {AP[0] + 0.1 * AP[2], AP[1] + 0.1 * AP[3], AP[2], AP[3]};  // A P A^T
    const double Pp[4] = {M[0] + 0.1, M[1], M[2], M[3] + 0.2};
    const double C[2] = {M[0] + 0.5 * M[2], M[1] + 0.5 * M[3]};
    // S = H C + R; with H = [1, 0.5] this is C0 + 0.5 C1 + 0.5.
    const double S = C[0] + 0.5 * C[1] + 0.5;
    const double K[2] = {C[0] / S, C[1] / S};
    const double nu = 2.0 - (xp[0] + 0.5 * xp[1]);
    EXPECT_NEAR(f.x[0], xp[0] + K[0] * nu, 1e-9);
    EXPECT_NEAR(f.x[1], xp[1] + K[1] * nu, 1e-9);
    EXPECT_NEAR(f.P[0], Pp[0] - K[0] * S * K[0], 1e-9);
    EXPECT_NEAR(f.P[2], Pp[2] - K[0] * S * K[1], 1e-9);
    EXPECT_NEAR(f.P[1], Pp[1] - K[1] * S * K[0], 1e-9);
    EXPECT_NEAR(f.P[3], Pp[3] - K[1] * S * K[1], 1e-9);
    // zf must hold h evaluated at the updated state, not at the prediction.
    EXPECT_NEAR(f.zf[0], f.x[0] + 0.5 * f.x[1], 1e-12);
}

TEST(Ukf, CovarianceThatIsNotPositiveDefiniteStopsTheStep) {
    Filter f(2, 1);
    f.x = {1.0, 2.0};
    // P is indefinite, so its Cholesky-type factorisation cannot succeed.
    f.P = {1.0, 2.0, 2.0, 1.0};  // eigenvalues 3 and -1
    f.R = {1.0};
    f.zf = {5.0};
    const std::vector<double> x0 = f.x, P0 = f.P;
    Linear l;
    l.n = 2;
    l.m = 1;
    l.A = {1, 0, 0, 1};
    l.H = {1, 0};
    // Code 57 means the step stopped before any sigma point reached f: x, P and zf stay untouched
    // and seen stays empty.
    EXPECT_EQ(ukf(&f.state, &l, &l), 57);
    EXPECT_EQ(f.x, x0);
    EXPECT_EQ(f.P, P0);
    EXPECT_EQ(f.zf[0], 5.0);
    EXPECT_TRUE(l.seen.empty());
}

TEST(Ukf, StepWithoutASetUpFilterIsRefused) {
    wmtk_orientation_info_ukf_t info{};
    // Code 33 is returned for a zeroed state, a cleaned-up state and a null state pointer alike.
    EXPECT_EQ(ukf(&info.ukf_state, &info.fdata, &info.hdata), 33);  // never set up
    ASSERT_EQ(wmtk_initialize_orientation_info_ukf(&info, 128.0), 0);
    wmtk_cleanup_orientation_info_ukf(&info);
    EXPECT_EQ(ukf(&info.ukf_state, &info.fdata, &info.hdata), 33);  // cleaned up
    EXPECT_EQ(ukf(nullptr, &info.fdata, &info.hdata), 33);
}

TEST(Ukf, OrientationSetUpAndCleanUp) {
    wmtk_orientation_info_ukf_t info{};
    ASSERT_EQ(wmtk_initialize_orientation_info_ukf(&info, 128.0), 0);
    const wmtk_ukf_state_t& s = info.ukf_state;
    // Six states and six measurements. The first three states are a rotation vector and the last
    // three pass through f unchanged.
    EXPECT_EQ(s.nStates, 6);
    EXPECT_EQ(s.nMeasurements, 6);
    EXPECT_EQ(info.fdata.fs, 128.0);
    EXPECT_EQ(info.hdata.fs, 128.0);
    EXPECT_EQ(info.hdata.gyro_scale[2], 1.0);
    EXPECT_EQ(info.hdata.acc_mag, 9.81);
    EXPECT_EQ(info.hdata.mag_mag, 50.0);
    EXPECT_EQ(info.hdata.q_current[0], 1.0);
    // The starting rotation vector is 1 rad about z.
    const double x0[6] = {0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.x[i], x0[i]);
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(s.P[i + 6 * j], (i == j) ? 0.01 : 0.0);
            EXPECT_EQ(s.Q[i + 6 * j], (i == j) ? 1e-6 : 0.0);
            // R is 1e-6 for the first three measurements and 0.001 for the last three.
            EXPECT_EQ(s.R[i + 6 * j], (i == j) ? ((i < 3) ? 1e-6 : 0.001) : 0.0);
        }
    }
    EXPECT_EQ(s.f, &wmtk_orientation_state_transition);
    EXPECT_EQ(s.h, &wmtk_orientation_measurement);
    wmtk_cleanup_orientation_info_ukf(&info);
    // Cleanup nulls the pointers, which is why a second cleanup and a null argument are both
    // accepted.
    EXPECT_EQ(info.ukf_state.x, nullptr);
    EXPECT_EQ(info.ukf_state.R, nullptr);
    wmtk_cleanup_orientation_info_ukf(&info);
    wmtk_cleanup_orientation_info_ukf(nullptr);
}

TEST(OrientationModels, StateTransition) {
    wmtk_orientation_ukf_fdata_t fd{};
    fd.fs = 100.0;
    // Each case adds gyro / fs to the rotation vector. For example, 2 * 100 * pi/4 rad/s over 0.01
    // s is pi/2, and -60 rad/s over 0.01 s cancels 0.6.
    const struct {
        std::array<double, 3> gyro;
        std::array<double, 6> in;
        std::array<double, 3> expected;
    } cases[] = {
        {{0, 0, 0}, {0.1, -0.2, 0.3, 7, 8, 9}, {0.1, -0.2, 0.3}},
        {{0, 0, 2 * 100.0 * M_PI / 4}, {0, 0, 0, 7, 8, 9}, {0, 0, M_PI / 2}},
        {{0, 0, 2 * 100.0 * M_PI / 8}, {0, 0, M_PI / 4, 7, 8, 9}, {0, 0, M_PI / 2}},
        {{0, 0, -2 * 100.0 * 0.3}, {0, 0, 0.6, 7, 8, 9}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::memcpy(fd.gyro, c.gyro.data(), sizeof(fd.gyro));
        std::array<double, 6> in = c.in, out{};
        EXPECT_EQ(wmtk_orientation_state_transition(in.data(), out.data(), &fd), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-14) << i;
        // Components 3 to 5 are copied exactly, with no arithmetic applied.
        for (int i = 3; i < 6; ++i) EXPECT_EQ(out[i], c.in[i]);
    }
}

TEST(OrientationModels, Measurement) {
    wmtk_orientation_ukf_hdata_t hd{};
    double r[3] = {0, 0, 0}, z[6];
    // hd is zero-initialised, yet a zero rotation still yields the unit vectors (0,0,1) and
    // (1,0,0). The scale fields therefore do not enter these outputs.
    EXPECT_EQ(wmtk_orientation_measurement(r, z, &hd), 0);
    const double level[6] = {0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(z[i], level[i]);
    // The identity quaternion is stored scalar-first.
    EXPECT_EQ(hd.q_current[0], 1.0);
    // A quarter turn about z: the reference x axis reads (0, -1, 0) in sensor coordinates.
    double quarter[3] = {0, 0, M_PI / 2};
    wmtk_orientation_measurement(quarter, z, &hd);
    const double turned[6] = {0, 0, 1, 0, -1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(z[i], turned[i], 1e-15);
    // A rotation of pi/2 about z gives the quaternion component sin(pi/4) = sqrt(0.5) at index 3.
    EXPECT_NEAR(hd.q_current[3], std::sqrt(0.5), 1e-15);
}

// The set-up filter fed a level, north-facing sensor at rest settles on the identity.
TEST(Ukf, OrientationFilterSettlesOnAStaticReading) {
    wmtk_orientation_info_ukf_t info{};
    ASSERT_EQ(wmtk_initialize_orientation_info_ukf(&info, 100.0), 0);
    const double level[6] = {0, 0, 1, 1, 0, 0};
    // The filter reads z on every step, so the constant reading is written once and reused.
    std::memcpy(info.ukf_state.z, level, sizeof(level));
    // 300 steps at 100 Hz pull the 1 rad z rotation down to the level, north-facing pose.
    for (int k = 0; k < 300; ++k) {
        ASSERT_EQ(ukf(&info.ukf_state, &info.fdata, &info.hdata), 0) << k;
    }
    const double* r = info.ukf_state.x;
    EXPECT_LT(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), 1e-5);  // started at 1 rad about z
    EXPECT_NEAR(info.hdata.q_current[0], 1.0, 1e-9);
    // zf matching the reading confirms that h at the settled state reproduces the input.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(info.ukf_state.zf[i], level[i], 1e-5);
    wmtk_cleanup_orientation_info_ukf(&info);
}

}  // namespace
