// Internals shared by the set-up and the two update steps of the orientation trackers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <wmtk/wmtk_types_orientation.h>

#include "calibration/wmtk_vector_math.h"

namespace wmtk::orientation {

using math::kPi;

// Sample rates the set-ups accept. Below 1 Hz the updates refuse to run; above the upper bound
// the histories would no longer fit their 32-bit element counts comfortably.
inline constexpr double kMinSampleRate = 1.0;
inline constexpr double kMaxSampleRate = 100000.0;

// First-generation noise windows and delay line (per axis).
inline constexpr int kGyroWindowLength = 26;
inline constexpr int kMagWindowLength = 64;
inline constexpr int kGyroDelayLength = 13;
// 1664 is a multiple of 13, 26 and 64: the first generation's slots repeat with this period.
inline constexpr int kFirstGenerationPeriod = 1664;

// Field magnitude both trackers compare readings with.
inline constexpr double kReferenceFieldMagnitude = 53.2;
inline constexpr double kFiveDegrees = 0.08726646259971647;
inline constexpr double kTwentyFiveDegrees = 0.4363323129985824;

// The second-generation field ring keeps its weighted sums behind the last weight, in the same
// heap block as mag_weights: [0] sum of weights, [1..3] weighted field per axis, [4..7] the
// running compensation of each of those four sums. They are updated as slots are overwritten and
// re-summed from the ring every kMagSumRefreshInterval samples.
inline constexpr std::size_t kMagSumSlots = 8;
inline constexpr int kMagSumRefreshInterval = 256;

// The second-generation gyroscope noise windows keep a running mean and sum of squared deviations
// per axis behind the window (same heap block as gyro_noise_window): [2k] mean, [2k + 1] sum of
// squared deviations of axis k. They follow each overwritten slot and are recomputed from the
// window every kMagSumRefreshInterval samples.
inline constexpr std::size_t kNoiseSumSlots = 6;

// Behind the acceleration weights: whether the FIR's coefficients are symmetric, their sum, and
// the coefficients folded pairwise (the middle one last).
inline constexpr std::size_t fir_fold_slots(std::size_t taps) { return 2 + taps / 2 + 1; }

// One row of the first-generation filter table.
struct IirRow {
    int rate_hz;
    int n_samples_delay;
    double a1, a2, a3;
    double b0, b1;  // b3 = b0, b2 = b1
};

// The row used for the integer part of `sample_rate`; nullptr when the rate has no row of its own
// (the caller then takes default_iir_row()).
const IirRow* find_iir_row(int rate_hz);
const IirRow& default_iir_row();

// Integer part of a rate the set-up accepted (1 ... kMaxSampleRate).
inline int whole_rate(double sample_rate) { return static_cast<int>(sample_rate); }

// Second-generation FIR length: always odd (the design refuses even counts).
inline int fir_tap_count(double sample_rate) { return 2 * static_cast<int>(5.0 * sample_rate) + 1; }

// Second-generation noise-window length.
inline int noise_window_length(double sample_rate) { return static_cast<int>(0.1 * sample_rate + 1.0); }

// ---- Steps shared by both updates -------------------------------------------------------------

// Rate check: WMTK_INVALID_PARAM, with its ERROR line, for a sample rate below 1 Hz, above
// kMaxSampleRate or NaN; else WMTK_OK.
[[nodiscard]] int check_sample_rate(const wmtk_orientation_info_t* info);

// iSample of the next sample. Far beyond every warm-up threshold the count is moved back by a
// whole number of `period`s (a common multiple of the lengths of the histories addressed by it),
// so it never overflows and every slot keeps its place.
int next_sample_index(wmtk_orientation_info_t* info, int period);

// The period for next_sample_index of a second-generation tracker: taps x window when that fits
// (both rings keep their phase), else taps alone (the FIR ring keeps its phase).
int second_generation_period(uint32_t taps, uint32_t window);

// A sample whose acceleration or angular rate is not finite, or whose acceleration is exactly zero,
// cannot be used: it would turn every later orientation into NaN.
bool motion_sample_usable(const double* acc, const double* gyro);

// Magnetometer screening of every model that reads the field (ALL, UNDISTURBED_MAG and any value
// this kit does not know): true when the reading must be rejected (NaN, or a component above 1e6
// in magnitude). Model NO_MAG never rejects and sets mag to (1, 0, 0).
bool reject_magnetometer(uint32_t model, double* mag);

// Sample screening of both updates: true when the sample cannot be used, either for its motion
// data (with a DEBUG line) or for its field reading (reject_magnetometer). Each update answers
// such a sample with its own status.
bool sample_refused(uint32_t model, const double* acc, const double* gyro, double* mag);

// The entry both updates share after their null checks: the sample rate (check_sample_rate), the
// tracker's set-up (`ready`; otherwise the ERROR line `not_ready` and WMTK_BUFFER_VALIDATION) and
// the sample screening (a refused sample gives `refused_status`). Sets *run when the update's steps
// are to run (then WMTK_OK); otherwise the status is the update's result.
[[nodiscard]] int enter_update(wmtk_orientation_info_t* info, const double* acc, const double* gyro, double* mag,
                               bool ready, const char* not_ready, int refused_status, bool* run);

// q_int advanced by half the bias-corrected rotation of one sample, renormalised when its squared
// length is off by more than `tolerance`.
void integrate_gyroscope(wmtk_orientation_info_t* info, const double* gyro_cal, double tolerance);

// Disturbance smoothing: this sample's disturbance measures smoothed into acc_var, mag_var and gyro_var. With
// `jump` (first generation) a measure above ten times its smoothed value replaces it first.
// Returns av, the acceleration disturbance of this sample.
double smooth_disturbances(wmtk_orientation_info_t* info, const double* acc, const double* gyro, const double* mag,
                           bool jump);

// Prediction: the gyroscope integration, the predicted orientation p = q_err (x) q_int, the
// acceleration turned into the integrated frame and the filtered gravity before this step.
struct Prediction {
    double p[4];
    double acc_e[3];
    double acc_filt_old[3];
};
void predict(wmtk_orientation_info_t* info, const double* gyro_cal, const double* acc, double tolerance,
             Prediction* out);

// Quantities of one step that decide how far the field reading is trusted.
struct FieldReference {
    double q_acc[4];  // turn from the old to the new filtered gravity
    double mt[3];     // filtered field carried along with q_acc
    double mag_e[3];  // field reading in the integrated frame
    double dm;        // | 53.2 - |mag| |
    double di;        // | dip of the reading - expected dip |
    double err_mag;   // | 53.2 - |mag_filt| |
    double err_ang;   // dip-angle error of the filtered field against `gravity_ref`
    double mag_cos;   // cosine of the heading change between the filtered and the current field
};

// The heading change (radians) of `ref`: its arc cosine is taken only where a decision reads it.
inline double heading_change(const FieldReference& ref) { return std::acos(ref.mag_cos); }

// Field reference: p is the predicted orientation q_err (x) q_int, acc_filt_old the filtered gravity before
// this step, gravity_ref the vector the filtered field's dip is measured against.
void field_reference(const wmtk_orientation_info_t* info, const double* mag, const double* p,
                     const double* acc_filt_old, const double* gravity_ref, FieldReference* out);

// Angular rate implied by going from qa to qb in one sample.
void rate_between(const double* qa, const double* qb, double fs, double* omega);

// Correction: q_err from the filtered vectors (sign-continuous), q_current = q_err (x) q_int.
void correct_orientation(wmtk_orientation_info_t* info);

// Bias filter: one Kalman step of the bias estimator (state 3, measurement 6, whatever the record's
// dimension fields hold); skipped when the measurement is not finite.
void bias_kalman_step(wmtk_orientation_info_t* info);

// ---- The second-generation step around its two low-pass filters ---------------------------------
// The update runs begin_step_v2, its acceleration FIR, field_reference, its field mean (weights
// from field_weight_v2) and finish_step_v2; another form of the two filters
// can run between the same steps.

struct StepV2 {
    int n;  // iSample of this sample
    double gyro_cal[3];
    double gyro_mean[3];
    double window_var[3];
    Prediction pred;
};

// From the bias-corrected rate to the prediction, for a sample that passed the checks: the
// sample index, the noise windows, the disturbance smoothing and the prediction. On the first sample the noise windows, the
// acceleration ring and (for the models that read the field) the field ring are primed.
void begin_step_v2(wmtk_orientation_info_t* info, const double* acc, const double* gyro, const double* mag,
                   StepV2* step);

// Field mean, model ALL: the weight of this sample's field reading; `carry` when the reading is not
// trusted and the carried-along field mt stands in for it.
struct FieldWeight {
    double weight;
    bool carry;
};
FieldWeight field_weight_v2(const FieldReference& ref, int n, double fs);

// From the correction to the end: correction, bias measurements, their variances, the Kalman step, and the
// bias-corrected rate back into `gyro`.
void finish_step_v2(wmtk_orientation_info_t* info, const StepV2& step, double* gyro);

// Kalman matrices of a fresh tracker (both set-ups).
void reset_kalman(wmtk_orientation_info_t* info, double process, double initial_error, double measurement);

}  // namespace wmtk::orientation
