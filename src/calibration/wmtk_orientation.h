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

// ---- Tuning of the two trackers ----------------------------------------------------------------
// Every tuning value of a tracker, by name, in one block per generation. Units: accelerations in
// m/s^2, angular rates in rad/s, fields in uT, angles in radians, times in seconds; the variance
// of a rate is in (rad/s)^2. A "Kalman variance" is a diagonal element of the bias filter's Q, P
// or R. The values are those the trackers have always run with: changing one changes results.

// Magnetometer screening of the models that read the field: a component above this magnitude (uT)
// is no reading but a fault, and the sample is refused.
inline constexpr double kMaxFieldComponent = 1e6;

// Disturbance smoothing (smooth_disturbances), the same in both trackers. Each measure is
// smoothed exponentially per sample: smoothed = keep * smoothed + take * this sample's measure.
struct DisturbanceTuning {
    double energy_floor;  // added to |gyro|^2 ((rad/s)^2) and to (|acc| - g)^2 ((m/s^2)^2)
    double jump_factor;   // first generation: a measure above this many times its smoothed value replaces it
    double acc_keep;      // acc_var, per sample: the smoothed acceleration disturbance kept ...
    double acc_take;      // ... and this sample's taken
    double mag_keep;      // mag_var (uT): the same for the field-magnitude error
    double mag_take;
    double gyro_keep;  // gyro_var ((rad/s)^2): the same for the rate energy
    double gyro_take;
};
inline constexpr DisturbanceTuning kDisturbance{
    .energy_floor = 1e-4,
    .jump_factor = 10.0,
    .acc_keep = 0.9,
    .acc_take = 0.1,
    .mag_keep = 0.99,
    .mag_take = 0.01,
    .gyro_keep = 0.95,
    .gyro_take = 0.05,
};

// First-generation tracker (IIR low-pass filters, bias measured from a delayed history).
struct FirstGenerationTuning {
    // Set-up: the bias filter's Kalman variances are given at kalman_reference_rate and scale with
    // (sample rate / kalman_reference_rate)^2.
    double kalman_reference_rate;  // Hz
    double process_variance;       // Q: how far the bias may wander per sample, (rad/s)^2
    double initial_bias_variance;  // P at the start: the bias is unknown to about 0.1 rad/s
    double measurement_variance;   // R at the start, (rad/s)^2 (replaced on every step)
    double gravity;                // acc_mag: expected |acc| at rest, m/s^2
    double field;                  // mag_mag: expected |mag|, uT
    int history_seconds;           // the delayed histories hold this many seconds of samples
    // Prediction.
    double renormalise_tolerance;  // q_int is renormalised when | |q|^2 - 1 | exceeds this
    // Low-pass filters.
    double warm_up_seconds;       // the blend runs instead of the IIR filters this long
    int prime_iir_until;          // the acceleration IIR states follow the blend up to this iSample
    double blend_span;            // a change above this (m/s^2 or uT) is taken at once, a smaller d with weight d/span
    int warm_up_acc_iir_steps;    // IIR steps per sample during the warm-up, outputs dropped
    int warm_up_field_iir_steps;  // the same for the field
    double quiet_acc_variance;    // below this acceleration disturbance ((m/s^2)^2) ...
    int quiet_extra_iir_steps;    // ... the acceleration IIR takes this many more steps per sample
    double consistent_time_constant;  // field mix, model ALL, a reading that fits: alpha = 1 - 1/(this * fs)
    double trusted_field_error;       // |53.2 - |mag|| below this (uT) ...
    double trusted_dip_error;         // ... and a dip error below this also fits
    double doubted_field_error;       // a reading off by less than this (uT) ...
    double doubted_dip_error;         // ... and this in dip ...
    double doubted_heading_change;    // ... that turns the heading by more than this ...
    double doubted_time_constant;     // ... is mixed in with alpha = 1 - 1/(this * fs); others are not used
    // Bias measurement variances (set_bias_variances_v1).
    int window_filling;     // window_var is 1 up to this iSample (26-sample window, 13 behind)
    double window_divisor;  // window_var = squared deviations / divisor * scale
    double window_scale;
    double untrusted_variance;   // R of a measurement that must not move the bias
    double rest_window_var;      // every axis's window_var below this, (rad/s)^2 ...
    double rest_rate;            // ... and the still reading below this (rad/s) ...
    double rest_variance;        // ... make the still reading a measurement of this variance
    double settling_window_var;  // early on (settling_first_sample < iSample < settling_seconds * fs), a
    int settling_first_sample;   // window quieter than this on every axis gives each still reading its
    double settling_seconds;     // own window_var as its variance
};
inline constexpr FirstGenerationTuning kFirstGeneration{
    .kalman_reference_rate = 128.0,
    .process_variance = 1e-8,
    .initial_bias_variance = 0.01,
    .measurement_variance = 1e4,
    .gravity = 9.81,
    .field = 53.2,
    .history_seconds = 5,
    .renormalise_tolerance = 1e-7,
    .warm_up_seconds = 5.0,
    .prime_iir_until = 9,
    .blend_span = 5.0,
    .warm_up_acc_iir_steps = 2,
    .warm_up_field_iir_steps = 4,
    .quiet_acc_variance = 0.02,
    .quiet_extra_iir_steps = 2,
    .consistent_time_constant = 10.0,
    .trusted_field_error = 2.5,
    .trusted_dip_error = kFiveDegrees,
    .doubted_field_error = 12.5,
    .doubted_dip_error = kTwentyFiveDegrees,
    .doubted_heading_change = kFiveDegrees,
    .doubted_time_constant = 50.0,
    .window_filling = 25,
    .window_divisor = 25.0,
    .window_scale = 200.0,
    .untrusted_variance = 1e12,
    .rest_window_var = 0.01,
    .rest_rate = 0.2,
    .rest_variance = 0.01,
    .settling_window_var = 0.1,
    .settling_first_sample = 64,
    .settling_seconds = 2.0,
};

// Second-generation tracker (FIR low-pass over 10 s, weighted field mean, windowed bias reading).
struct SecondGenerationTuning {
    // Set-up.
    double process_variance;       // Q = this / fs^2: how far the bias may wander per sample, (rad/s)^2 Hz^2
    double initial_bias_variance;  // P at the start, (rad/s)^2
    double measurement_variance;   // R at the start, (rad/s)^2 (replaced on every step)
    double gravity;                // acc_mag: expected |acc| at rest, m/s^2
    double field;                  // mag_mag: expected |mag|, uT
    double cutoff;                 // FIR pass-band edge, Hz
    double fir_half_span;          // the FIR reaches this many seconds either side of its middle tap
    double noise_window;           // the gyroscope noise window holds this many seconds, plus one sample
    // Prediction.
    double renormalise_tolerance;  // q_int is renormalised when | |q|^2 - 1 | exceeds this
    // Field weights, model ALL (field_weight_v2), first match wins.
    double start_up_seconds;  // before this, every reading weighs start_up_weight
    double start_up_weight;
    double consistent_weight;       // a reading that fits better than the filtered field does
    double trusted_field_error;     // |53.2 - |mag|| below this (uT) ...
    double trusted_dip_error;       // ... and a dip error below this ...
    double trusted_weight;          // ... weigh this
    double doubted_field_error;     // a reading off by less than this (uT) ...
    double doubted_heading_change;  // ... that turns the heading by more than this ...
    double doubted_weight;          // ... weighs this
    double untrusted_weight;        // any other reading: the carried-along field stands in with this weight
    // Bias measurement variances (set_bias_variances_v2), first match wins.
    double untrusted_variance;  // R of a measurement that must not move the bias
    double filling_variance;    // a still reading while the noise window fills
    double rest_window_var;     // the axis's window_var below this, (rad/s)^2 ...
    double rest_rate;           // ... and its window mean below this (rad/s) ...
    double rest_variance;       // ... make a measurement of this variance
    double quiet_window_var;    // every axis quieter than this ...
    double quiet_variance;      // ... gives this variance
    double unsettled_bias_var;  // while the bias's own P exceeds this ...
    double unsettled_variance;  // ... a reading gets this variance; otherwise untrusted_variance
};
inline constexpr SecondGenerationTuning kSecondGeneration{
    .process_variance = 2e-9,
    .initial_bias_variance = 0.0025,
    .measurement_variance = 10000.0,
    .gravity = 9.8066,
    .field = 53.4,
    .cutoff = 0.1,
    .fir_half_span = 5.0,
    .noise_window = 0.1,
    .renormalise_tolerance = 1e-10,
    .start_up_seconds = 1.0,
    .start_up_weight = 1.0,
    .consistent_weight = 2.0,
    .trusted_field_error = 2.5,
    .trusted_dip_error = kFiveDegrees,
    .trusted_weight = 1.0,
    .doubted_field_error = 12.5,
    .doubted_heading_change = kFiveDegrees,
    .doubted_weight = 0.1,
    .untrusted_weight = 0.1,
    .untrusted_variance = 1e12,
    .filling_variance = 1000.0,
    .rest_window_var = 1e-4,
    .rest_rate = 0.1,
    .rest_variance = 0.01,
    .quiet_window_var = 0.001,
    .quiet_variance = 1000.0,
    .unsettled_bias_var = 1e-6,
    .unsettled_variance = 1000.0,
};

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
inline int fir_tap_count(double sample_rate) {
    return 2 * static_cast<int>(kSecondGeneration.fir_half_span * sample_rate) + 1;
}

// Second-generation noise-window length.
inline int noise_window_length(double sample_rate) {
    return static_cast<int>(kSecondGeneration.noise_window * sample_rate + 1.0);
}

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

// Correction: q_err from the filtered vectors (sign-continuous), q_current = q_err (x) q_int.
void correct_orientation(wmtk_orientation_info_t* info);

// ---- Gyroscope bias, the end of both updates (wmtk_gyro_bias.cpp) ----------------------------

// Angular rate implied by going from qa to qb in one sample.
void rate_between(const double* qa, const double* qb, double fs, double* omega);

// Measurement variances of the bias filter (the diagonal of R) for this sample's measurements y,
// first generation: the orientation-derived rates are never trusted; the still readings are
// while every axis of the gyroscope window (window_var) is quiet, or early on (iSample n) by
// their own window variance. Values in kFirstGeneration.
void set_bias_variances_v1(wmtk_orientation_info_t* info, const double* window_var, int n);

// The same for the second generation: the still readings (window means) weigh little while the
// noise window fills, much when their axis is at rest, and some while every axis is quiet or the
// bias is still uncertain. Values in kSecondGeneration.
void set_bias_variances_v2(wmtk_orientation_info_t* info, const double* window_var, bool window_filling);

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

// From the correction to the end: correction, bias measurements, their variances
// (set_bias_variances_v2), the Kalman step, and the bias-corrected rate back into `gyro`.
void finish_step_v2(wmtk_orientation_info_t* info, const StepV2& step, double* gyro);

// Kalman matrices of a fresh tracker (both set-ups).
void reset_kalman(wmtk_orientation_info_t* info, double process, double initial_error, double measurement);

}  // namespace wmtk::orientation
