// Unscented Kalman filter core; the orientation models and set-up are exported
// (wmtk_api_numerics.h).
#pragma once

#include <cstring>

#include <wmtk/wmtk_types_ukf.h>

#include "calibration/kalman_filter_fixed.h"

extern "C" {
// One predict-and-update step with the models of `state`, handing fdata to f and hdata to h.
// Returns WMTK_OK, or WMTK_ORIENTATION_ERROR when P cannot be factorised (x and P unchanged).
[[nodiscard]] int ukf(wmtk_ukf_state_t* state, void* fdata, void* hdata);
}

namespace wmtk::ukf {

// What the update of one step (covariances, gain, new x and P) works from: the deviations of
// the propagated sigma points from their mean (n x L) and of their predicted measurements
// (m x L), each also weighted per column by the covariance weights, the predicted state and the
// innovation, and the filter's Q and R. L = 2n + 1, all column-major.
struct UpdateInputs {
    const double *DX, *DXw, *DZ, *DZw, *x_hat, *nu, *Q, *R;
};

// P^ = Q + DXw DX^T; S = R + DZw DZ^T; C = DXw DZ^T; K = C S^-1; x = x^ + K nu;
// P = P^ - (K S) K^T. The library form for any size.
void linear_update_library(int n, int m, const UpdateInputs& in, double* x, double* P);

// The same with the fixed-size kernels, for the orientation filter's 6 states and 6 measurements.
template <int N, int M>
void linear_update_fixed(const UpdateInputs& in, double* x, double* P) {
    using namespace wmtk::fixed;
    constexpr int L = 2 * N + 1;
    double P_hat[N * N], S[M * M], C[N * M], S_inv[M * M], K[N * M], KS[N * M];
    std::memcpy(P_hat, in.Q, sizeof P_hat);
    gemm<N, N, L, false, true>(1.0, in.DXw, in.DX, 1.0, P_hat);
    std::memcpy(S, in.R, sizeof S);
    gemm<M, M, L, false, true>(1.0, in.DZw, in.DZ, 1.0, S);
    gemm<N, M, L, false, true>(1.0, in.DXw, in.DZ, 0.0, C);
    std::memcpy(S_inv, S, sizeof S_inv);
    invert<M>(S_inv);
    gemm<N, M, M, false, false>(1.0, C, S_inv, 0.0, K);
    gemm<N, M, M, false, false>(1.0, K, S, 0.0, KS);
    gemm<N, N, M, false, true>(-1.0, KS, K, 1.0, P_hat);
    std::memcpy(x, in.x_hat, sizeof(double) * N);
    gemv<N, M>(1.0, K, in.nu, 1.0, x);
    std::memcpy(P, P_hat, sizeof P_hat);
}

}  // namespace wmtk::ukf
