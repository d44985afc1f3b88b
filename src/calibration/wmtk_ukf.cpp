// Unscented Kalman filter for orientation: the generic step and the orientation models.
#include "calibration/wmtk_ukf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calibration/wmtk_blas.h"
#include "calibration/wmtk_quaternion.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

namespace {

size_t doubles(int count) { return sizeof(double) * static_cast<size_t>(count); }

// Rotation vector (axis times angle) to quaternion.
void rotation_vector_to_quaternion(const double* r, double* q) {
    const double theta = wmtk::math::norm3(r);
    if (theta == 0.0) {
        q[0] = 1.0;
        q[1] = q[2] = q[3] = 0.0;
        return;
    }
    const double s = std::sin(theta / 2.0) / theta;
    q[0] = std::cos(theta / 2.0);
    q[1] = s * r[0];
    q[2] = s * r[1];
    q[3] = s * r[2];
}

void log_covariance(const double* P, int n) {
    for (int r = 0; r < n; ++r) {
        wmtk_log_debug("[ ");
        for (int c = 0; c < n; ++c) {
            wmtk_log_debug2("%+01.03f ", P[r + c * n]);
        }
        wmtk_log_debug2("]\n");
    }
}

}  // namespace

namespace wmtk::ukf {

void linear_update_library(int n, int m, const UpdateInputs& in, double* x, double* P) {
    using namespace wmtk::blas;
    const int L = 2 * n + 1;
    double* P_hat = WMTK_STACK_ARRAY(double, n* n);
    std::memcpy(P_hat, in.Q, doubles(n * n));
    dgemm('N', 'T', n, n, L, 1.0, in.DXw, n, in.DX, n, 1.0, P_hat, n);
    double* S = WMTK_STACK_ARRAY(double, m* m);
    std::memcpy(S, in.R, doubles(m * m));
    dgemm('N', 'T', m, m, L, 1.0, in.DZw, m, in.DZ, m, 1.0, S, m);
    double* C = WMTK_STACK_ARRAY(double, n* m);
    dgemm('N', 'T', n, m, L, 1.0, in.DXw, n, in.DZ, m, 0.0, C, n);

    // S^-1 (a singular S is not detected).
    double* S_inv = WMTK_STACK_ARRAY(double, m* m);
    std::memcpy(S_inv, S, doubles(m * m));
    int* ipiv = WMTK_STACK_ARRAY(int, m);
    double* work = WMTK_STACK_ARRAY(double, m* m);
    (void)dgetrf(m, m, S_inv, m, ipiv);
    (void)dgetri(m, S_inv, m, ipiv, work, m * m);

    // K = C S^-1; x = x_hat + K nu; P = P_hat - K S K^T.
    double* K = WMTK_STACK_ARRAY(double, n* m);
    dgemm('N', 'N', n, m, m, 1.0, C, n, S_inv, m, 0.0, K, n);
    double* KS = WMTK_STACK_ARRAY(double, n* m);
    dgemm('N', 'N', n, m, m, 1.0, K, n, S, m, 0.0, KS, n);
    dgemm('N', 'T', n, n, m, -1.0, KS, n, K, n, 1.0, P_hat, n);
    std::memcpy(x, in.x_hat, doubles(n));
    dgemv('N', n, m, 1.0, K, n, in.nu, 1.0, x);
    std::memcpy(P, P_hat, doubles(n * n));
}

}  // namespace wmtk::ukf

namespace {

// The steps of one ukf() call, in their order. Every array is the caller's (column-major, L = 2n + 1
// sigma points) so that the step allocates nothing.

// 1.-2. Scaling and weights: the mean weights Wm and covariance weights Wc (L each); returns gamma,
// the spread of the sigma points.
double sigma_weights(int n, double* Wm, double* Wc) {
    const int L = 2 * n + 1;
    const double alpha = 0.001;
    const double kappa = 1.0;
    const double beta = 2.0;
    const double lambda = alpha * alpha * (n + kappa) - n;
    const double c = n + lambda;
    Wm[0] = lambda / c;
    Wc[0] = lambda / c + 1.0 - alpha * alpha + beta;
    for (int i = 1; i < L; ++i) {
        Wm[i] = Wc[i] = 0.5 / c;
    }
    return std::sqrt(c);
}

// 3. P = U^T U into U (n x n); false, after the error lines, when P cannot be factorised.
bool factor_covariance(const double* P, int n, double* U) {
    std::memcpy(U, P, doubles(n * n));
    const int info = wmtk::blas::dpotrf('U', n, U, n);
    if (info != 0) {
        wmtk_log_error("Error computing cholesky decomposition, %d\n", info);
        log_covariance(P, n);
        return false;
    }
    return true;
}

// 4. Sigma points (columns of X, n x L). The offsets are the columns of U^T, i.e. the rows of U;
//    what dpotrf leaves below the diagonal is the input's and not part of the factor.
void sigma_points(const double* x, const double* U, double gamma, int n, double* X) {
    const int L = 2 * n + 1;
    for (int k = 0; k < L; ++k) {
        std::memcpy(X + k * n, x, doubles(n));
    }
    for (int r = 0; r < n; ++r) {
        for (int j = r; j < n; ++j) {
            const double offset = gamma * U[r + j * n];
            X[j + (1 + r) * n] += offset;
            X[j + (1 + n + r) * n] -= offset;
        }
    }
}

// 5. Propagate X through f into Y (n x L) and their weighted mean x_hat. Each output starts as a
//    copy of its input so that states a model does not write stay defined.
void propagate(wmtk_ukf_state_model_t f, void* fdata, int n, const double* Wm, double* X, double* Y, double* x_hat) {
    const int L = 2 * n + 1;
    std::memcpy(Y, X, doubles(n * L));
    std::memset(x_hat, 0, doubles(n));
    for (int k = 0; k < L; ++k) {
        (void)f(X + k * n, Y + k * n, fdata);
        for (int j = 0; j < n; ++j) {
            x_hat[j] += Wm[k] * Y[j + k * n];
        }
    }
}

// 6. Predicted measurements (m each) of the L columns of Y (n x L) through h into Z (m x L), and
//    their weighted mean z_hat.
void predict_measurements(wmtk_ukf_measurement_model_t h, void* hdata, int n, int m, const double* Wm, double* Y,
                          double* Z, double* z_hat) {
    const int L = 2 * n + 1;
    std::memset(Z, 0, doubles(m * L));
    std::memset(z_hat, 0, doubles(m));
    for (int k = 0; k < L; ++k) {
        (void)h(Y + k * n, Z + k * m, hdata);
        for (int j = 0; j < m; ++j) {
            z_hat[j] += Wm[k] * Z[j + k * m];
        }
    }
}

// 7. Deviations D of the L columns of V (rows x L) from their mean, and Dw, the same weighted per
//    column by the covariance weights Wc.
void deviations(const double* V, const double* mean, const double* Wc, int rows, int L, double* D, double* Dw) {
    for (int k = 0; k < L; ++k) {
        for (int j = 0; j < rows; ++j) {
            D[j + k * rows] = V[j + k * rows] - mean[j];
            Dw[j + k * rows] = Wc[k] * D[j + k * rows];
        }
    }
}

}  // namespace

extern "C" int ukf(wmtk_ukf_state_t* state, void* fdata, void* hdata) {
    WMTK_CHECK_NULL(state);
    // A filter that was never set up, or was cleaned up, has no arrays or models to work on.
    if (state->x == nullptr || state->z == nullptr || state->zf == nullptr || state->Q == nullptr ||
        state->R == nullptr || state->P == nullptr || state->f == nullptr || state->h == nullptr) {
        wmtk_log_error("ukf: the filter state is not set up\n");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    const int n = state->nStates;
    const int m = state->nMeasurements;
    if (n < 1 || m < 1 || n > wmtk::blas::kMaxStackDimension || m > wmtk::blas::kMaxStackDimension) {
        return WMTK_INVALID_PARAM;
    }
    const int L = 2 * n + 1;  // sigma points

    double* Wm = WMTK_STACK_ARRAY(double, L);
    double* Wc = WMTK_STACK_ARRAY(double, L);
    const double gamma = sigma_weights(n, Wm, Wc);

    double* U = WMTK_STACK_ARRAY(double, n* n);
    if (!factor_covariance(state->P, n, U)) return WMTK_ORIENTATION_ERROR;
    double* X = WMTK_STACK_ARRAY(double, n* L);
    sigma_points(state->x, U, gamma, n, X);

    double* Y = WMTK_STACK_ARRAY(double, n* L);
    double* x_hat = WMTK_STACK_ARRAY(double, n);
    propagate(state->f, fdata, n, Wm, X, Y, x_hat);
    double* Z = WMTK_STACK_ARRAY(double, m* L);
    double* z_hat = WMTK_STACK_ARRAY(double, m);
    predict_measurements(state->h, hdata, n, m, Wm, Y, Z, z_hat);

    double* DX = WMTK_STACK_ARRAY(double, n* L);
    double* DXw = WMTK_STACK_ARRAY(double, n* L);
    double* DZ = WMTK_STACK_ARRAY(double, m* L);
    double* DZw = WMTK_STACK_ARRAY(double, m* L);
    deviations(Y, x_hat, Wc, n, L, DX, DXw);
    deviations(Z, z_hat, Wc, m, L, DZ, DZw);
    double* nu = WMTK_STACK_ARRAY(double, m);
    for (int j = 0; j < m; ++j) {
        nu[j] = state->z[j] - z_hat[j];
    }

    // 7.-9. Covariances, gain and the update of x and P.
    wmtk::ukf::UpdateInputs in{DX, DXw, DZ, DZw, x_hat, nu, state->Q, state->R};
    if (n == 6 && m == 6 && L == 13) {
        wmtk::ukf::linear_update_fixed<6, 6>(in, state->x, state->P);
    } else {
        wmtk::ukf::linear_update_library(n, m, in, state->x, state->P);
    }

    // 10. Measurement of the updated state (leaves the orientation in the model's data).
    (void)state->h(state->x, state->zf, hdata);
    return WMTK_OK;
}

extern "C" WMTK_API int wmtk_orientation_state_transition(double* xin, double* xout, void* fdata) {
    const auto* data = static_cast<const wmtk_orientation_ukf_fdata_t*>(fdata);
    const double r[3] = {xin[0], xin[1], xin[2]};
    const double rest[3] = {xin[3], xin[4], xin[5]};
    double out[3] = {r[0], r[1], r[2]};

    const double w[3] = {data->gyro[0] / (2.0 * data->fs), data->gyro[1] / (2.0 * data->fs),
                         data->gyro[2] / (2.0 * data->fs)};
    const double phi = wmtk::math::norm3(w);
    if (phi != 0.0) {
        double q[4];
        rotation_vector_to_quaternion(r, q);
        double d[4];
        wmtk::math::body_rate_step(data->gyro, data->fs, d, wmtk::math::RateStepRounding::Recalibration);
        double p[4];
        multiply_quaternions(q, d, p);
        // p is a unit quaternion; rounding may push its scalar part a hair past 1.
        const double psi = 2.0 * std::acos(std::fmin(1.0, std::fmax(-1.0, p[0])));
        if (psi == 0.0) {
            out[0] = out[1] = out[2] = 0.0;
        } else {
            const double scale = psi / std::sin(psi / 2.0);
            out[0] = p[1] * scale;
            out[1] = p[2] * scale;
            out[2] = p[3] * scale;
        }
    }
    std::memcpy(xout, out, sizeof(out));
    // The remaining states are not modelled: they carry over unchanged.
    std::memcpy(xout + 3, rest, sizeof(rest));
    return 0;
}

extern "C" WMTK_API int wmtk_orientation_measurement(double* xin, double* zout, void* hdata) {
    auto* data = static_cast<wmtk_orientation_ukf_hdata_t*>(hdata);
    double q[4];
    rotation_vector_to_quaternion(xin, q);
    std::memcpy(data->q_current, q, sizeof(q));
    double R[9];
    quaternion_to_matrix(q, R);
    // Third row (reference z axis), then first row (reference x axis).
    const double out[6] = {R[2], R[5], R[8], R[0], R[3], R[6]};
    std::memcpy(zout, out, sizeof(out));
    return 0;
}

extern "C" WMTK_API int wmtk_initialize_orientation_info_ukf(wmtk_orientation_info_ukf_t* src, double sample_rate) {
    WMTK_CHECK_NULL(src);
    wmtk_orientation_ukf_fdata_t& f = src->fdata;
    wmtk_orientation_ukf_hdata_t& h = src->hdata;
    wmtk_ukf_state_t& s = src->ukf_state;

    f.fs = sample_rate;
    h.fs = sample_rate;
    h.iSample = 0;
    for (int i = 0; i < 3; ++i) {
        h.gyro_bias[i] = 0.0;
        h.acc_bias[i] = 0.0;
        h.gyro_scale[i] = 1.0;
    }
    h.mag_mag = 50.0;
    h.acc_mag = 9.81;
    h.mag_inclination = wmtk::math::kPi / 2.0;
    const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    std::memcpy(h.q_current, identity, sizeof(identity));
    std::memcpy(h.q_old, identity, sizeof(identity));
    h.acc_var = h.gyro_var = h.mag_var = h.inclination_var = 0.0;

    const int n = 6;
    const int m = 6;
    s.nStates = n;
    s.nMeasurements = m;
    s.x = static_cast<double*>(std::calloc(n, sizeof(double)));
    s.z = static_cast<double*>(std::calloc(m, sizeof(double)));
    s.zf = static_cast<double*>(std::calloc(m, sizeof(double)));
    s.Q = static_cast<double*>(std::calloc(n * n, sizeof(double)));
    s.P = static_cast<double*>(std::calloc(n * n, sizeof(double)));
    s.R = static_cast<double*>(std::calloc(m * m, sizeof(double)));
    if (s.x == nullptr || s.z == nullptr || s.zf == nullptr || s.Q == nullptr || s.P == nullptr || s.R == nullptr) {
        wmtk_log_error("ERROR in wmtk_initialize_orientation_info_ukf(), %d %s\n", WMTK_MEMORY_ALLOCATION_ERROR,
                       wmtk_strerror(WMTK_MEMORY_ALLOCATION_ERROR));
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    const double x0[6] = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0};
    std::memcpy(s.x, x0, sizeof(x0));
    for (int i = 0; i < n; ++i) {
        s.Q[i * (n + 1)] = 1e-6;
        s.P[i * (n + 1)] = 0.01;
    }
    for (int i = 0; i < m; ++i) {
        s.R[i * (m + 1)] = (i < 3) ? 1e-6 : 0.001;
    }
    s.f = wmtk_orientation_state_transition;
    s.h = wmtk_orientation_measurement;
    return WMTK_OK;
}

extern "C" WMTK_API void wmtk_cleanup_orientation_info_ukf(wmtk_orientation_info_ukf_t* src) {
    if (src == nullptr) {
        return;
    }
    double** arrays[] = {&src->ukf_state.x, &src->ukf_state.z, &src->ukf_state.zf,
                         &src->ukf_state.Q, &src->ukf_state.P, &src->ukf_state.R};
    for (double** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
}
