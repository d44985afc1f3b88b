// Fixed-size dense matrix kernels and the Kalman step for the sizes the kit's filters use.
//
// The trackers step a 3-state, 6-measurement filter for every sample and the set/reset filter a
// 2 x 6 and a 3 x 3 one at every polarity flip; at these sizes the per-call overhead of BLAS and
// LAPACK is many times the arithmetic. The kernels below do the same operations as the library
// calls they replace (same operands, same order of the steps, the same LU factorisation with
// partial pivoting and inversion from the factors), with the sizes known at compile time, no
// heap and no library call. kalman_filter (kalman_filter.h) stays the general form for other
// sizes and serves as the reference the tests hold these kernels to.
//
// All matrices are column-major: element (r, c) of a matrix with R rows lies at r + c * R.
#pragma once

#include <cmath>
#include <cstring>

// The loops below run a handful of times each; unrolled, their sums stay in registers.
#define WMTK_UNROLL _Pragma("GCC unroll 8")

namespace wmtk::fixed {

// C (R x C) = alpha * op(A) * op(B) + beta * C, op(A) R x K, op(B) K x C; TA / TB select the
// transpose of the stored operand (A stored K x R when TA, B stored C x K when TB). beta 0 never
// reads C. Each element is the sum over k in order, then scaled and added to beta * C.
template <int R, int C, int K, bool TA, bool TB, typename T = double>
inline void gemm(T alpha, const T* a, const T* b, T beta, T* c) {
    WMTK_UNROLL
    for (int j = 0; j < C; ++j) {
        // Column j accumulates over k in order for every row at once (independent sums).
        T acc[R] = {};
        WMTK_UNROLL
        for (int k = 0; k < K; ++k) {
            const T bv = TB ? b[j + k * C] : b[k + j * K];
            WMTK_UNROLL
            for (int i = 0; i < R; ++i) acc[i] += (TA ? a[k + i * K] : a[i + k * R]) * bv;
        }
        WMTK_UNROLL
        for (int i = 0; i < R; ++i) {
            T& out = c[i + j * R];
            out = beta == T(0) ? alpha * acc[i] : alpha * acc[i] + beta * out;
        }
    }
}

// y (R) = alpha * A * x + beta * y, A stored R x C.
template <int R, int C, typename T = double>
inline void gemv(T alpha, const T* a, const T* x, T beta, T* y) {
    WMTK_UNROLL
    for (int i = 0; i < R; ++i) {
        T acc = 0;
        WMTK_UNROLL
        for (int k = 0; k < C; ++k) acc += a[i + k * R] * x[k];
        y[i] = beta == 0.0 ? alpha * acc : alpha * acc + beta * y[i];
    }
}

// The steps of invert() below, each in place on the N x N matrix a.
namespace invert_steps {

// Factorises P A = L U, L unit lower (below the diagonal), U upper; ipiv[j] is the row swapped
// with row j at step j.
template <int N, typename T>
inline void lu_factor(T* a, int* ipiv) {
    WMTK_UNROLL
    for (int j = 0; j < N; ++j) {
        int p = j;
        T best = std::fabs(a[j + j * N]);
        WMTK_UNROLL
        for (int i = j + 1; i < N; ++i) {
            const T v = std::fabs(a[i + j * N]);
            if (v > best) {
                best = v;
                p = i;
            }
        }
        ipiv[j] = p;
        if (p != j) {
            WMTK_UNROLL
            for (int c = 0; c < N; ++c) {
                const T t = a[j + c * N];
                a[j + c * N] = a[p + c * N];
                a[p + c * N] = t;
            }
        }
        const T pivot = a[j + j * N];
        if (pivot != T(0)) {
            const T r = T(1) / pivot;
            WMTK_UNROLL
            for (int i = j + 1; i < N; ++i) a[i + j * N] *= r;
        }
        WMTK_UNROLL
        for (int c = j + 1; c < N; ++c) {
            const T t = a[j + c * N];
            WMTK_UNROLL
            for (int i = j + 1; i < N; ++i) a[i + c * N] -= a[i + j * N] * t;
        }
    }
}

// inv(U) in place of U, column by column.
template <int N, typename T>
inline void invert_upper(T* a) {
    WMTK_UNROLL
    for (int j = 0; j < N; ++j) {
        a[j + j * N] = T(1) / a[j + j * N];
        const T ajj = -a[j + j * N];
        // Column j above the diagonal: inv(U)(0..j-1, 0..j-1) * U(0..j-1, j), then times ajj.
        T col[N];
        WMTK_UNROLL
        for (int i = 0; i < j; ++i) col[i] = a[i + j * N];
        WMTK_UNROLL
        for (int i = 0; i < j; ++i) {
            T acc = T(0);
            WMTK_UNROLL
            for (int k = i; k < j; ++k) acc += a[i + k * N] * col[k];
            a[i + j * N] = acc * ajj;
        }
    }
}

// inv(A) P = inv(U) inv(L) from inv(U) and L: solves for the columns from the last to the first.
template <int N, typename T>
inline void multiply_by_inverse_lower(T* a) {
    WMTK_UNROLL
    for (int j = N - 1; j >= 0; --j) {
        T work[N];
        WMTK_UNROLL
        for (int i = j + 1; i < N; ++i) {
            work[i] = a[i + j * N];
            a[i + j * N] = T(0);
        }
        WMTK_UNROLL
        for (int i = 0; i < N; ++i) {
            T acc = T(0);
            WMTK_UNROLL
            for (int k = j + 1; k < N; ++k) acc += a[i + k * N] * work[k];
            a[i + j * N] -= acc;
        }
    }
}

// inv(A) from inv(A) P: the column interchanges undone in reverse order.
template <int N, typename T>
inline void undo_interchanges(T* a, const int* ipiv) {
    WMTK_UNROLL
    for (int j = N - 2; j >= 0; --j) {
        const int p = ipiv[j];
        if (p != j) {
            WMTK_UNROLL
            for (int i = 0; i < N; ++i) {
                const T t = a[i + j * N];
                a[i + j * N] = a[i + p * N];
                a[i + p * N] = t;
            }
        }
    }
}

}  // namespace invert_steps

// In-place inverse of the N x N matrix a: LU factorisation with partial pivoting (the pivot is the
// first element of largest magnitude in its column; the column below it is scaled by its
// reciprocal), the inverse of U, then the inverse of A from inv(U) * inv(L) and the column
// interchanges undone in reverse order. Like the library pair it replaces, a zero pivot is not
// reported: the result then holds infinities or NaNs.
template <int N, typename T = double>
inline void invert(T* a) {
    int ipiv[N];
    invert_steps::lu_factor<N, T>(a, ipiv);
    invert_steps::invert_upper<N, T>(a);
    invert_steps::multiply_by_inverse_lower<N, T>(a);
    invert_steps::undo_interchanges<N, T>(a, ipiv);
}

}  // namespace wmtk::fixed

namespace wmtk::kalman {

// One predict-and-update step for N states and M measurements, the same formula and order of
// operations as kalman_filter: x- = F x; P- = F P F^T + Q; y = z - H x-; S = H P- H^T + R;
// K = P- H^T S^-1; x = x- + K y; P = (I - K H) P- (I - K H)^T (no K R K^T term); filtered = H x.
// The scalar type is a parameter so that tests can run the same formula in higher precision.
template <int N, int M, typename Real = double>
inline void step(Real* x, const Real* F, const Real* Q, const Real* z, const Real* H, const Real* R, Real* P,
                 Real* filtered) {
    using namespace wmtk::fixed;
    constexpr int B = N > M ? N : M;
    constexpr Real one = 1, zero = 0;
    Real x_pred[N], T[B * B], y[M], S[M * M], P_pred[N * N], K[N * M];
    // 1. x- = F x
    gemv<N, N, Real>(one, F, x, zero, x_pred);
    // 2. P- = F P F^T + Q
    gemm<N, N, N, false, false, Real>(one, F, P, zero, T);
    std::memcpy(P_pred, Q, sizeof(P_pred));
    gemm<N, N, N, false, true, Real>(one, T, F, one, P_pred);
    // 3. y = z - H x-
    std::memcpy(y, z, sizeof(y));
    gemv<M, N, Real>(-one, H, x_pred, one, y);
    // 4. S = H P- H^T + R
    gemm<M, N, N, false, false, Real>(one, H, P_pred, zero, T);
    std::memcpy(S, R, sizeof(S));
    gemm<M, M, N, false, true, Real>(one, T, H, one, S);
    // 5. S^-1
    invert<M, Real>(S);
    // 6. K = P- H^T S^-1
    gemm<N, M, N, false, true, Real>(one, P_pred, H, zero, T);
    gemm<N, M, M, false, false, Real>(one, T, S, zero, K);
    // 7. x = x- + K y
    std::memcpy(x, x_pred, sizeof(x_pred));
    gemv<N, M, Real>(one, K, y, one, x);
    // 8. P = (I - K H) P- (I - K H)^T
    gemm<N, N, M, false, false, Real>(-one, K, H, zero, T);
    WMTK_UNROLL
    for (int i = 0; i < N; ++i) T[i * (N + 1)] += one;
    gemm<N, N, N, false, false, Real>(one, T, P_pred, zero, P);
    std::memcpy(P_pred, P, sizeof(P_pred));
    gemm<N, N, N, false, true, Real>(one, P_pred, T, zero, P);
    // 9. filtered = H x
    gemv<M, N, Real>(one, H, x, zero, filtered);
}

}  // namespace wmtk::kalman

namespace wmtk::kalman {

// The trackers' bias filter in its usual shape: F = I (3 x 3), H = [I; I] (6 x 3), and Q, R and P
// diagonal. P then stays diagonal and the step falls apart into three scalar filters, state i
// measured by z[i] and z[i + 3]. True when the matrices have exactly that shape.
inline bool is_paired_diagonal(const double* F, const double* Q, const double* H, const double* R, const double* P) {
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (r != c && (F[r + 3 * c] != 0.0 || Q[r + 3 * c] != 0.0 || P[r + 3 * c] != 0.0)) return false;
        }
        if (F[c * 4] != 1.0) return false;
        for (int r = 0; r < 6; ++r) {
            if (H[r + 6 * c] != (r == c || r == c + 3 ? 1.0 : 0.0)) return false;
        }
    }
    for (int c = 0; c < 6; ++c) {
        for (int r = 0; r < 6; ++r) {
            if (r != c && R[r + 6 * c] != 0.0) return false;
        }
    }
    return true;
}

// step<3, 6> for a filter of the paired-diagonal shape, with the general step's arithmetic:
// per state, the products and sums that step<3, 6> forms with non-zero operands, in its order
// (the LU factors of the 2 x 2 block of S, the inverse from them, K = P- H^T S^-1, x = x- + K y,
// P = (1 - k1 - k2) P- (1 - k1 - k2)); the terms it adds with a zero operand change no value. The
// result is the general step's bit for bit, and the off-diagonal entries stay zero. A value that
// is not finite would spread to the other states in the general step (through its products with
// zero): then nothing is written and the result is false, for the caller to take the general step.
inline bool step_paired_diagonal(double* x, const double* Q, const double* z, const double* R, double* P,
                                 double* filtered) {
    double x_new[3], P_new[3];
    bool finite = true;
    WMTK_UNROLL
    for (int i = 0; i < 3; ++i) {
        const double p = P[i * 4] + Q[i * 4];
        const double y1 = z[i] - x[i];
        const double y2 = z[i + 3] - x[i];
        // S's block [a, p; p, b]; a >= p, so the factorisation keeps the rows in place.
        const double a = p + R[i * 7];
        const double b = p + R[(i + 3) * 7];
        const double inv_a = 1.0 / a;
        const double l = p * inv_a;
        const double u = b - l * p;
        const double inv_u = 1.0 / u;
        const double e = (inv_a * p) * -inv_u;
        // Rows of S^-1: [inv_a - e l, e; -(inv_u l), inv_u].
        const double k1 = p * (inv_a - e * l) + p * -(inv_u * l);
        const double k2 = p * e + p * inv_u;
        const double t = -(k1 + k2) + 1.0;
        x_new[i] = (k1 * y1 + k2 * y2) + x[i];
        P_new[i] = (t * p) * t;
        finite = finite && std::isfinite(x_new[i]) && std::isfinite(P_new[i]) && std::isfinite(k1) && std::isfinite(k2);
    }
    if (!finite) return false;
    WMTK_UNROLL
    for (int i = 0; i < 3; ++i) {
        x[i] = x_new[i];
        P[i * 4] = P_new[i];
        filtered[i] = x_new[i];
        filtered[i + 3] = x_new[i];
    }
    return true;
}

}  // namespace wmtk::kalman
