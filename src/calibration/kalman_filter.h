// One predict-and-update step of a small discrete linear Kalman filter (column-major matrices).
#pragma once

extern "C" {
// state (n), F (n x n), Q (n x n), measurement z (m), H (m x n), R (m x m), P (n x n),
// filtered_measurement (m). Updates state, error_covariance_matrix and filtered_measurement in
// place. Scratch lives on the stack; nothing is allocated. Returns WMTK_OK; sizes outside 1 ... 32
// give WMTK_INVALID_PARAM with every argument untouched.
[[nodiscard]] int kalman_filter(double* state, double* state_transition_matrix, double* process_noise_matrix,
                                double* measurement, double* measurement_matrix, double* measurement_noise_matrix,
                                double* error_covariance_matrix, double* filtered_measurement, int n, int m);
}
