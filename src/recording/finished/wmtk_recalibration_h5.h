// Pieces of the recalibration from HDF5 recordings that work on sample arrays: the quiet measure,
// the quiet segments, the rotation between them and the half-sample filter of raw magnetometer
// rows.
#pragma once

#include <cstddef>
#include <vector>

#include <wmtk/wmtk_types_calibration.h>

#include "calibration/wmtk_compensation.h"

namespace wmtk::recalibration_h5 {

// Half-sample interpolation filter of first-generation raw magnetometer rows: the one the live
// compensation runs over its magnetometer ring.
using wmtk::compensation::kFracDelay;
inline constexpr std::size_t kFracDelayTaps = wmtk::compensation::kFracDelayTaps;

// Quiet measure of n samples (x and y axes, each n values) at rate fs: for sample i the window
// runs from trunc(i - fs/2) (at least 0) to trunc(i + fs/2) (at most n), w is one more than the
// number of samples in it, m = (sum of the window) / w and q(i) = sqrt(v(x) + v(y)) with v the
// sum of (sample - m)^2 over the window. Running sums: O(n).
std::vector<double> quiet_measure(const double* x, const double* y, std::size_t n, double fs);

// The same, summed directly over each window: O(n fs). For comparison.
std::vector<double> quiet_measure_direct(const double* x, const double* y, std::size_t n, double fs);

// A quiet segment [start, end): the longest run of samples with q below 1.0 in [from, to), cut
// by fs/2 at both ends. With `close_at_end` the sample to - 1 counts as not quiet, so a run
// reaching it is considered; otherwise a run still open at `to` is not. False when the cut run
// ends at 0 or holds fewer than fs samples.
struct Segment {
    long start = 0;
    long end = 0;
};
bool quiet_segment(const std::vector<double>& q, std::size_t from, std::size_t to, double fs, bool close_at_end,
                   Segment* segment);

// Samples taken from `first` on, forward (step 1) or backward (step -1), until the running sum of
// |g| / fs of one of the three axis-major axes reaches pi; 0 when the data runs out first
// (forward: at sample n; backward: when the count reaches `first`).
std::size_t samples_to_half_turn(const double* gyro, std::size_t n, std::size_t first, int step, double fs);

// Filters one axis of raw magnetometer rows: out[i] = sum over k of kFracDelay[k] raw[i + 12 - k]
// for i from 0 to count - 1, raw holding the 12 rows before the first output row and count more.
void fracdelay(const double* raw, std::size_t count, double* out);

// Entry of a 61-entry temperature table (one per degree from -10 C) for temperature t in C:
// floor(t + 10.5), kept within 0 to 60.
int temperature_entry(double t);

// Second-generation rows of n samples (axis by axis) under a version 7 record: each temperature
// becomes (t - temperature_bias) * temperature_scale; gyroscope and accelerometer values become
// M u with u(a) = (1 + (T - 20) scale_temp[a]) (v(a) - table(a)[entry(T)] / 1024) and M the
// column-major scale and misalignment matrix.
void compensate_v5(const cal_data_v1_t& c, std::size_t n, double* temperature, double* gyro, double* acc);

}  // namespace wmtk::recalibration_h5
