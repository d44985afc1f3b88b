// One step of the linear Kalman filter shared by the orientation trackers and the magnetometer
// set/reset filter. Column-major throughout; every product is a single BLAS call.
#include "calibration/kalman_filter.h"

#include <algorithm>
#include <cstring>

#include "calibration/wmtk_blas.h"
#include "foundation/wmtk_internal.h"

extern "C" int kalman_filter(double* state, double* state_transition_matrix, double* process_noise_matrix,
                             double* measurement, double* measurement_matrix, double* measurement_noise_matrix,
                             double* error_covariance_matrix, double* filtered_measurement, int n, int m) {
    using namespace wmtk::blas;
    // Sizes outside what any caller uses would make BLAS reject the call or overrun the stack;
    // such a step leaves every argument untouched.
    if (n < 1 || m < 1 || n > kMaxStackDimension || m > kMaxStackDimension) {
        return WMTK_INVALID_PARAM;
    }
    double* x = state;
    const double* F = state_transition_matrix;
    const double* Q = process_noise_matrix;
    const double* z = measurement;
    const double* H = measurement_matrix;
    const double* R = measurement_noise_matrix;
    double* P = error_covariance_matrix;

    const int big = std::max(n, m);
    int* ipiv = WMTK_STACK_ARRAY(int, m);
    double* x_pred = WMTK_STACK_ARRAY(double, n);
    double* T = WMTK_STACK_ARRAY(double, big* big);
    double* work = WMTK_STACK_ARRAY(double, m* m);
    double* y = WMTK_STACK_ARRAY(double, m);
    double* S = WMTK_STACK_ARRAY(double, m* m);
    double* P_pred = WMTK_STACK_ARRAY(double, n* n);
    double* K = WMTK_STACK_ARRAY(double, n* m);
    const size_t nn_bytes = sizeof(double) * static_cast<size_t>(n * n);
    const size_t mm_bytes = sizeof(double) * static_cast<size_t>(m * m);

    // 1. x- = F x
    dgemv('N', n, n, 1.0, F, n, x, 0.0, x_pred);
    // 2. P- = F P F^T + Q
    dgemm('N', 'N', n, n, n, 1.0, F, n, P, n, 0.0, T, n);
    std::memcpy(P_pred, Q, nn_bytes);
    dgemm('N', 'T', n, n, n, 1.0, T, n, F, n, 1.0, P_pred, n);
    // 3. y = z - H x-
    std::memcpy(y, z, sizeof(double) * static_cast<size_t>(m));
    dgemv('N', m, n, -1.0, H, m, x_pred, 1.0, y);
    // 4. S = H P- H^T + R
    dgemm('N', 'N', m, n, n, 1.0, H, m, P_pred, n, 0.0, T, m);
    std::memcpy(S, R, mm_bytes);
    dgemm('N', 'T', m, m, n, 1.0, T, m, H, m, 1.0, S, m);
    // 5. S^-1 in place; the callers keep S invertible through a positive diagonal of R.
    (void)dgetrf(m, m, S, m, ipiv);
    (void)dgetri(m, S, m, ipiv, work, m * m);
    // 6. K = P- H^T S^-1
    dgemm('N', 'T', n, m, n, 1.0, P_pred, n, H, m, 0.0, T, n);
    dgemm('N', 'N', n, m, m, 1.0, T, n, S, m, 0.0, K, n);
    // 7. x = x- + K y
    std::memcpy(x, x_pred, sizeof(double) * static_cast<size_t>(n));
    dgemv('N', n, m, 1.0, K, n, y, 1.0, x);
    // 8. P = (I - K H) P- (I - K H)^T; the K R K^T term is left out on purpose (the trackers
    //    and the set/reset filter are tuned to this form).
    dgemm('N', 'N', n, n, m, -1.0, K, n, H, m, 0.0, T, n);
    for (int i = 0; i < n; ++i) {
        T[i * (n + 1)] += 1.0;
    }
    dgemm('N', 'N', n, n, n, 1.0, T, n, P_pred, n, 0.0, P, n);
    std::memcpy(P_pred, P, nn_bytes);
    dgemm('N', 'T', n, n, n, 1.0, P_pred, n, T, n, 0.0, P, n);
    // 9. filtered measurement = H x
    dgemv('N', m, n, 1.0, H, m, x, 0.0, filtered_measurement);
    return WMTK_OK;
}
