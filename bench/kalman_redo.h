// Redoing one tracker Kalman step with the fixed-size or the library step, shared by the benchmarks
// that report the step's share of an update as a ratio measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>

#include <wmtk/wmtk.h>

#include "calibration/kalman_filter.h"
#include "calibration/kalman_filter_fixed.h"

enum class Redo { none, fixed, library };

// Redoes the tracker's Kalman step from the state held before the sample (x, P), with the
// fixed-size or the library step: the difference of the two redone runs is the difference the
// step makes.
inline void redo_step(Redo redo, wmtk_orientation_info_t& info, const double* x, const double* P) {
    std::memcpy(info.x, x, sizeof info.x);
    std::memcpy(info.error_covariance_matrix, P, sizeof info.error_covariance_matrix);
    if (redo == Redo::library) {
        benchmark::DoNotOptimize(kalman_filter(info.x, info.state_transition_matrix, info.process_noise_matrix, info.y,
                                               info.measurement_matrix, info.measurement_covariance_matrix,
                                               info.error_covariance_matrix, info.filtered_measurement, 3, 6));
    } else {
        wmtk::kalman::step<3, 6>(info.x, info.state_transition_matrix, info.process_noise_matrix, info.y,
                                 info.measurement_matrix, info.measurement_covariance_matrix,
                                 info.error_covariance_matrix, info.filtered_measurement);
    }
}
