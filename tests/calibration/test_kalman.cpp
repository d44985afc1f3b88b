// Linear Kalman step: closed-form cases and a plain reference implementation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calibration/kalman_filter.h"

namespace {

using Mat = std::vector<double>;  // column-major

// Plain reference: C = A (r x k) * B (k x c).
Mat mul(const Mat& A, const Mat& B, int r, int k, int c) {
    // C is column-major r x c, with element (i, j) at i + j * r. It starts at zero because each
    // entry is summed over l.
    Mat C(static_cast<size_t>(r * c), 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j)
            for (int l = 0; l < k; ++l) C[i + j * r] += A[i + l * r] * B[l + j * k];
    return C;
}

// T is the c x r transpose: element (i, j) of A at i + j * r goes to (j, i) at j + i * c. Its size
// equals A's, so only the shape changes.
Mat transpose(const Mat& A, int r, int c) {
    Mat T(A.size());
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) T[j + i * c] = A[i + j * r];
    return T;
}

// Returns A + sb * B element by element, so sb = -1 gives the difference A - B, as used for the
// innovation. Both must have the same size.
Mat add(const Mat& A, const Mat& B, double sb = 1.0) {
    Mat C(A);
    for (size_t i = 0; i < C.size(); ++i) C[i] += sb * B[i];
    return C;
}

// Gauss-Jordan inverse with partial pivoting.
Mat inverse(Mat A, int n) {
    Mat I(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) I[i * (n + 1)] = 1.0;
    for (int col = 0; col < n; ++col) {
        // The pivot is the row at or below col with the largest magnitude in this column.
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(A[r + col * n]) > std::abs(A[piv + col * n])) piv = r;
        for (int c = 0; c < n; ++c) {
            std::swap(A[col + c * n], A[piv + c * n]);
            std::swap(I[col + c * n], I[piv + c * n]);
        }
        const double d = A[col + col * n];
        for (int c = 0; c < n; ++c) {
            A[col + c * n] /= d;
            I[col + c * n] /= d;
        }
        // Elimination runs over every other row, above as well as below, so no back substitution
        // is needed afterwards.
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = A[r + col * n];
            for (int c = 0; c < n; ++c) {
                A[r + c * n] -= f * A[col + c * n];
                I[r + c * n] -= f * I[col + c * n];
            }
        }
    }
    return I;
}

// n states and m measurements, with every matrix column-major. filtered receives H x after the
// update.
struct Problem {
    int n, m;
    Mat x, F, Q, z, H, R, P, filtered;
};

// The step as documented, without the K R K^T term in the covariance.
void reference_step(Problem& p) {
    // Predict xp = F x and Pp = F P F^T + Q. The innovation is y = z - H xp, with S = H Pp H^T + R
    // and K = Pp H^T S^-1. Then x = xp + K y and P = (I - KH) Pp (I - KH)^T.
    const int n = p.n, m = p.m;
    Mat xp = mul(p.F, p.x, n, n, 1);
    Mat Pp = add(mul(mul(p.F, p.P, n, n, n), transpose(p.F, n, n), n, n, n), p.Q);
    Mat y = add(p.z, mul(p.H, xp, m, n, 1), -1.0);
    Mat S = add(mul(mul(p.H, Pp, m, n, n), transpose(p.H, m, n), m, n, m), p.R);
    Mat K = mul(mul(Pp, transpose(p.H, m, n), n, n, m), inverse(S, m), n, m, m);
    p.x = add(xp, mul(K, y, n, m, 1));
    Mat IKH = mul(K, p.H, n, m, n);
    for (double& v : IKH) v = -v;
    // Adding 1 on the diagonal (stride n + 1) turns -KH into I - KH.
    for (int i = 0; i < n; ++i) IKH[i * (n + 1)] += 1.0;
    p.P = mul(mul(IKH, Pp, n, n, n), transpose(IKH, n, n), n, n, n);
    p.filtered = mul(p.H, p.x, m, n, 1);
}

// Forwards the raw buffers in kalman_filter's argument order; the tests expect 0 from a usable
// step.
int step(Problem& p) {
    return kalman_filter(p.x.data(), p.F.data(), p.Q.data(), p.z.data(), p.H.data(), p.R.data(), p.P.data(),
                         p.filtered.data(), p.n, p.m);
}

Mat diag(int n, double v) {
    Mat D(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) D[i * (n + 1)] = v;
    return D;
}

// The trackers' shape: F = I, H = [I; I].
Problem tracker_problem(double p0, double q, double r) {
    // Fields in order: n = 3, m = 6, x, F = I, Q = qI, z, H (6 x 3), R = rI, P = p0 I, filtered.
    Problem p{3,          6,           Mat(3, 0.0), diag(3, 1.0), diag(3, q), Mat(6, 0.0), Mat(18, 0.0),
              diag(6, r), diag(3, p0), Mat(6, 0.0)};
    for (int i = 0; i < 3; ++i) {
        // Column i of H has a 1 in rows i and i + 3, so each state is measured twice.
        p.H[i + 6 * i] = 1.0;
        p.H[i + 3 + 6 * i] = 1.0;
    }
    return p;
}

TEST(KalmanFilter, ScalarStep) {
    // Trace: Pp = 1, S = 1 + 1 = 2, K = 0.5, x = 0 + 0.5 * 2 = 1, P = 0.5^2 * 1 = 0.25.
    Problem p{1, 1, {0.0}, {1.0}, {0.0}, {2.0}, {1.0}, {1.0}, {1.0}, {0.0}};
    EXPECT_EQ(step(p), 0);
    EXPECT_DOUBLE_EQ(p.x[0], 1.0);
    EXPECT_DOUBLE_EQ(p.P[0], 0.25);  // (1 - K)^2 P-, no K R K^T term
    EXPECT_DOUBLE_EQ(p.filtered[0], 1.0);
}

TEST(KalmanFilter, HugeMeasurementNoiseOnlyGrowsCovariance) {
    // With R = 1e12 the gain is about 1e-14, so x barely moves and each diagonal of P grows by q
    // per step: 0.01 + k * 1e-8.
    Problem p = tracker_problem(0.01, 1e-8, 1e12);
    p.x = {0.1, -0.2, 0.3};
    p.z = {5, 5, 5, -5, -5, -5};
    for (int k = 1; k <= 20; ++k) {
        ASSERT_EQ(step(p), 0);
        for (int i = 0; i < 3; ++i) {
            // Index i * 4 is the diagonal of the 3 x 3 P.
            EXPECT_NEAR(p.P[i * 4], 0.01 + k * 1e-8, 1e-13) << "step " << k;
            EXPECT_NEAR(p.filtered[i], p.x[i], 1e-15);
        }
    }
    EXPECT_NEAR(p.x[0], 0.1, 1e-9);
    EXPECT_NEAR(p.x[1], -0.2, 1e-9);
    EXPECT_NEAR(p.x[2], 0.3, 1e-9);
    // The off-diagonal entry of P must stay exactly zero, since F, Q, H and R keep the states
    // uncoupled.
    EXPECT_EQ(p.P[1], 0.0);
}

TEST(KalmanFilter, PrecisePairOfMeasurementsGivesVarianceWeightedMean) {
    Problem p = tracker_problem(100.0, 0.0, 0.0);
    // Index i * 7 is the diagonal of the 6 x 6 R. The first measurement of each pair is four times
    // as precise as the second.
    for (int i = 0; i < 6; ++i) p.R[i * 7] = (i < 3) ? 1e-4 : 4e-4;
    p.z = {1, 2, 3, 2, 4, 6};
    ASSERT_EQ(step(p), 0);
    for (int i = 0; i < 3; ++i) {
        // Prior 0 with variance 100 beside the two measurements.
        const double expected = (p.z[i] / 1e-4 + p.z[i + 3] / 4e-4) / (1 / 100.0 + 1 / 1e-4 + 1 / 4e-4);
        EXPECT_NEAR(p.x[i], expected, 1e-9);
    }
}

// General (non-symmetric F, full H and R) steps, checked against the plain reference; this
// catches any transposition or leading-dimension slip.
TEST(KalmanFilter, MatchesReferenceForEverySize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The sizes include the scalar case and n > m.
    for (auto [n, m] : {std::pair{3, 6}, {2, 6}, {3, 3}, {1, 1}, {4, 2}}) {
        Problem p{n, m, Mat(n), Mat(n * n), Mat(n * n), Mat(m), Mat(m * n), Mat(m * m), Mat(n * n), Mat(m)};
        for (double& v : p.x) v = u(rng);
        for (double& v : p.F) v = u(rng);
        for (double& v : p.z) v = u(rng);
        for (double& v : p.H) v = u(rng);
        Mat A(n * n), B(m * m);
        for (double& v : A) v = u(rng);
        for (double& v : B) v = u(rng);
        // A A^T plus a diagonal term is symmetric positive definite, and so are the Q and R built
        // the same way.
        p.P = add(mul(A, transpose(A, n, n), n, n, n), diag(n, 0.5));
        p.Q = add(mul(transpose(A, n, n), A, n, n, n), diag(n, 0.1));
        p.R = add(mul(B, transpose(B, m, m), m, m, m), diag(m, 0.2));
        Problem expected = p;
        // Three chained steps, with both copies given the same fresh z each time.
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(step(p), 0);
            reference_step(expected);
            for (double& v : p.z) v = u(rng);
            expected.z = p.z;
        }
        for (int i = 0; i < n; ++i) EXPECT_NEAR(p.x[i], expected.x[i], 1e-10) << n << "x" << m;
        for (int i = 0; i < n * n; ++i) EXPECT_NEAR(p.P[i], expected.P[i], 1e-10) << n << "x" << m;
        for (int i = 0; i < m; ++i) EXPECT_NEAR(p.filtered[i], expected.filtered[i], 1e-10) << n << "x" << m;
    }
}

TEST(KalmanFilter, UnusableSizesLeaveEverythingUntouched) {
    // Zero, negative and too-large sizes. The buffers hold only 1 x 1 matrices, so a return of 1
    // must come with nothing read or written.
    for (auto [n, m] : {std::pair{0, 1}, {1, 0}, {-3, 6}, {3, 1000}}) {
        Problem p{1, 1, {0.5}, {1.0}, {0.0}, {2.0}, {1.0}, {1.0}, {1.0}, {7.0}};
        EXPECT_EQ(kalman_filter(p.x.data(), p.F.data(), p.Q.data(), p.z.data(), p.H.data(), p.R.data(), p.P.data(),
                                p.filtered.data(), n, m),
                  1);
        EXPECT_EQ(p.x[0], 0.5);
        EXPECT_EQ(p.P[0], 1.0);
        EXPECT_EQ(p.filtered[0], 7.0);
    }
}

}  // namespace
