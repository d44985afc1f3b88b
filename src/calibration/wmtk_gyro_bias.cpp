// Gyroscope bias estimation, the step both orientation trackers end with: the rate a change of
// orientation implies, the variances that decide how far each bias measurement is trusted (one
// rule per generation, tuned in wmtk_orientation.h) and the Kalman step of the bias filter.
//
// The filter's state is the bias per axis; its six measurements are the raw rate less the rate
// the orientation implies (y[0..2], never trusted: their variance is the untrusted one) and a
// reading of a still sensor (y[3..5]), trusted while the gyroscope noise window is quiet.
#include <algorithm>
#include <cmath>

#include "calibration/kalman_filter_fixed.h"
#include "calibration/wmtk_orientation.h"
#include "calibration/wmtk_quaternion.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::orientation {

void rate_between(const double* qa, const double* qb, double fs, double* omega) {
    const double qa_conj[4] = {qa[0], -qa[1], -qa[2], -qa[3]};
    double dq[4];
    for (int i = 0; i < 4; ++i) dq[i] = 2.0 * fs * (qb[i] - qa[i]);
    double u[4];
    multiply_quaternions(qa_conj, dq, u);
    const double scale = 1.0 - u[0] / (6.0 * fs);
    for (int k = 0; k < 3; ++k) omega[k] = u[k + 1] / scale;
}

void set_bias_variances_v1(wmtk_orientation_info_t* info, const double* window_var, int n) {
    const FirstGenerationTuning& t = kFirstGeneration;
    const double fs = info->sample_rate;
    double* R = info->measurement_covariance_matrix;
    R[0] = R[7] = R[14] = t.untrusted_variance;
    const double max_var = std::max({window_var[0], window_var[1], window_var[2]});
    for (int i = 3; i < 6; ++i) {
        double r = t.untrusted_variance;
        if (max_var < t.rest_window_var && std::fabs(info->y[i]) < t.rest_rate) {
            r = t.rest_variance;
        } else if (max_var < t.settling_window_var && t.settling_first_sample < n && n < t.settling_seconds * fs) {
            r = window_var[i - 3];
        }
        R[i * 7] = r;
    }
}

void set_bias_variances_v2(wmtk_orientation_info_t* info, const double* window_var, bool window_filling) {
    const SecondGenerationTuning& t = kSecondGeneration;
    double* R = info->measurement_covariance_matrix;
    R[0] = R[7] = R[14] = t.untrusted_variance;
    const double max_var = std::max({window_var[0], window_var[1], window_var[2]});
    for (int i = 3; i < 6; ++i) {
        double r = t.untrusted_variance;
        if (window_filling) {
            r = t.filling_variance;
        } else if (window_var[i - 3] < t.rest_window_var && std::fabs(info->y[i]) < t.rest_rate) {
            r = t.rest_variance;
        } else if (max_var < t.quiet_window_var) {
            r = t.quiet_variance;
        } else if (info->error_covariance_matrix[(i - 3) * 4] > t.unsettled_bias_var) {
            r = t.unsettled_variance;
        }
        R[i * 7] = r;
    }
}

void bias_kalman_step(wmtk_orientation_info_t* info) {
    for (double v : info->y) {
        if (!std::isfinite(v)) return;  // a non-finite measurement would poison the bias for good
    }
    // The dimensions are those of the arrays in the record, not the stored fields: a damaged or
    // foreign record must not make the filter reach past them.
    // The usual shape takes the three scalar filters (the same arithmetic without the products
    // with zero), anything else the general step.
    const bool paired = wmtk::kalman::is_paired_diagonal(info->state_transition_matrix, info->process_noise_matrix,
                                                         info->measurement_matrix, info->measurement_covariance_matrix,
                                                         info->error_covariance_matrix) &&
                        wmtk::kalman::step_paired_diagonal(info->x, info->process_noise_matrix, info->y,
                                                           info->measurement_covariance_matrix,
                                                           info->error_covariance_matrix, info->filtered_measurement);
    if (!paired) {
        wmtk::kalman::step<3, 6>(info->x, info->state_transition_matrix, info->process_noise_matrix, info->y,
                                 info->measurement_matrix, info->measurement_covariance_matrix,
                                 info->error_covariance_matrix, info->filtered_measurement);
    }
    if (info->iSample <= 9) {
        wmtk_log_debug("After:\n");
        wmtk_log_debug("x = [%f, %f, %f]\n", info->x[0], info->x[1], info->x[2]);
    }
}

}  // namespace wmtk::orientation
