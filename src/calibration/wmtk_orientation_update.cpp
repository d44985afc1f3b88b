// The steps both orientation trackers share (but the bias filter's, in wmtk_gyro_bias.cpp), and the
// first-generation update.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <wmtk/wmtk_api_orientation.h>

#include "calibration/wmtk_filters.h"
#include "calibration/wmtk_orientation.h"
#include "calibration/wmtk_quaternion.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::orientation {

using math::cross3;
using math::dot3;
using math::dot4;
using math::norm3;

// NaN fails both comparisons, so a NaN rate is refused like an out-of-range one.
int check_sample_rate(const wmtk_orientation_info_t* info) {
    const double fs = info->sample_rate;
    if (fs >= kMinSampleRate && fs <= kMaxSampleRate) return WMTK_OK;
    wmtk_log_error("ERROR: orientation_info->sample_rate = %f\n", fs);
    return WMTK_INVALID_PARAM;
}

int next_sample_index(wmtk_orientation_info_t* info, int period) {
    constexpr int32_t kLimit = 1 << 30;  // far above every threshold (at most 5 x 100000 samples)
    // Near 2^30 iSample drops by the multiple of period nearest below 2^29, which keeps iSample
    // mod period: period 13 subtracts 536870906. The result stays near 2^29, above every warm-up
    // threshold.
    if (info->iSample >= kLimit && period > 0) info->iSample -= period * ((kLimit / 2) / period);
    return ++info->iSample;
}

int second_generation_period(uint32_t taps, uint32_t window) {
    // The 64-bit product cannot overflow; above 2^28 the period falls back to taps alone. 64 taps
    // × 128 samples gives 8192.
    const uint64_t both = uint64_t{taps} * uint64_t{window};
    return both <= (uint64_t{1} << 28) ? static_cast<int>(both) : static_cast<int>(taps);
}

// Any non-finite component of either vector refuses the sample, as does an all-zero acceleration,
// which has no direction.
bool motion_sample_usable(const double* acc, const double* gyro) {
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(acc[k]) || !std::isfinite(gyro[k])) return false;
    }
    return !(acc[0] == 0.0 && acc[1] == 0.0 && acc[2] == 0.0);
}

bool reject_magnetometer(uint32_t model, double* mag) {
    // Without a magnetometer the caller's mag is overwritten with (1, 0, 0) and always accepted.
    if (model == WMTK_ORIENTATION_MODEL_NO_MAG) {
        mag[0] = 1.0;
        mag[1] = 0.0;
        mag[2] = 0.0;
        return false;
    }
    if (std::isnan(mag[0]) || std::isnan(mag[1]) || std::isnan(mag[2])) {
        wmtk_log_debug("NaN value encountered for magnetometer data\n");
        return true;
    }
    // The fabs of an infinity exceeds any finite limit, so infinite components are refused here
    // after the NaN test.
    if (std::fabs(mag[0]) > kMaxFieldComponent || std::fabs(mag[1]) > kMaxFieldComponent ||
        std::fabs(mag[2]) > kMaxFieldComponent) {
        wmtk_log_debug("Abnormally large value encountered for magnetometer: [%g, %g, %g]\n", mag[0], mag[1], mag[2]);
        return true;
    }
    return false;
}

bool sample_refused(uint32_t model, const double* acc, const double* gyro, double* mag) {
    // Motion is tested first, so a refused motion sample returns before a NO_MAG model's mag is
    // overwritten.
    if (!motion_sample_usable(acc, gyro)) {
        wmtk_log_debug("Non-finite or zero value encountered for accelerometer or gyroscope data\n");
        return true;
    }
    return reject_magnetometer(model, mag);
}

int enter_update(wmtk_orientation_info_t* info, const double* acc, const double* gyro, double* mag, bool ready,
                 const char* not_ready, int refused_status, bool* run) {
    *run = false;
    // Order: rate, readiness, sample; only the last returns the caller's refused_status, and run
    // stays false on every early return.
    const int rate_status = check_sample_rate(info);
    if (rate_status != WMTK_OK) return rate_status;
    if (!ready) {
        wmtk_log_error("%s", not_ready);
        return WMTK_BUFFER_VALIDATION;
    }
    if (sample_refused(info->model, acc, gyro, mag)) return refused_status;
    *run = true;
    return WMTK_OK;
}

void integrate_gyroscope(wmtk_orientation_info_t* info, const double* gyro_cal, double tolerance) {
    double q_gyro[4];
    // The step quaternion comes from the calibrated rate and the sample rate and is applied on the
    // right of q_int.
    math::body_rate_step(gyro_cal, info->sample_rate, q_gyro, math::RateStepRounding::Tracker);
    double q_tmp[4];
    multiply_quaternions(info->q_int, q_gyro, q_tmp);
    const double len2 = dot4(q_tmp, q_tmp);
    // Renormalises only when the squared length strays past tolerance from 1, leaving small
    // rounding as it is.
    if (std::fabs(len2 - 1.0) > tolerance) {
        wmtk_log_debug("Renormalizing quaternions\n");
        const double len = std::sqrt(len2);
        for (double& v : q_tmp) v /= len;
    }
    std::memcpy(info->q_int_old, info->q_int, sizeof info->q_int);
    std::memcpy(info->q_int, q_tmp, sizeof q_tmp);
}

double smooth_disturbances(wmtk_orientation_info_t* info, const double* acc, const double* gyro, const double* mag,
                           bool jump) {
    const DisturbanceTuning& t = kDisturbance;
    // gv is the squared raw rate, av the squared departure of |acc| from acc_mag, mv the unsquared
    // departure of |mag| from mag_mag; energy_floor is added only to the squared two.
    const double gv = dot3(gyro, gyro) + t.energy_floor;
    const double acc_len = norm3(acc);
    const double av = (acc_len - info->acc_mag) * (acc_len - info->acc_mag) + t.energy_floor;
    const double mv = std::fabs(norm3(mag) - info->mag_mag);
    // With jump, a measure above jump_factor times its smoothed value replaces it before the
    // blend, so a sudden disturbance counts at once while decay stays gradual.
    if (jump) {
        if (gv > t.jump_factor * info->gyro_var) info->gyro_var = gv;
        if (av > t.jump_factor * info->acc_var) info->acc_var = av;
        if (mv > t.jump_factor * info->mag_var) info->mag_var = mv;
    }
    info->acc_var = t.acc_keep * info->acc_var + t.acc_take * av;
    info->mag_var = t.mag_keep * info->mag_var + t.mag_take * mv;
    info->gyro_var = t.gyro_keep * info->gyro_var + t.gyro_take * gv;
    // Returns this sample's unsmoothed av, which filter_acceleration weighs alongside the smoothed
    // acc_var.
    return av;
}

void predict(wmtk_orientation_info_t* info, const double* gyro_cal, const double* acc, double tolerance,
             Prediction* out) {
    // acc_filt_old is copied before filter_acceleration changes acc_filt; field_reference needs
    // both the old and the new filtered gravity.
    integrate_gyroscope(info, gyro_cal, tolerance);
    multiply_quaternions(info->q_err, info->q_int, out->p);
    double acc_in[3] = {acc[0], acc[1], acc[2]};
    wmtk_rotate_vector(acc_in, info->q_int, out->acc_e);
    std::memcpy(out->acc_filt_old, info->acc_filt, sizeof out->acc_filt_old);
}

void field_reference(const wmtk_orientation_info_t* info, const double* mag, const double* p,
                     const double* acc_filt_old, const double* gravity_ref, FieldReference* out) {
    const double* o = acc_filt_old;
    const double* n = info->acc_filt;
    // Half-angle form: w = |n||o| + o·n and vector o×n, normalised, turn o onto n; o = n gives w =
    // 2|n|², vector 0, identity.
    double q_acc[4] = {norm3(n) * norm3(o) + dot3(o, n), 0.0, 0.0, 0.0};
    cross3(o, n, q_acc + 1);
    const double q_len = std::sqrt(dot4(q_acc, q_acc));
    if (q_len > 0.0 && std::isfinite(q_len)) {
        for (double& v : q_acc) v /= q_len;
    } else {
        // Opposite (or vanished) filtered gravity: no defined turn, carry the field unchanged.
        q_acc[0] = 1.0;
        q_acc[1] = q_acc[2] = q_acc[3] = 0.0;
    }
    std::memcpy(out->q_acc, q_acc, sizeof q_acc);

    const double down[3] = {2.0 * (p[0] * p[2] - p[1] * p[3]), -2.0 * (p[2] * p[3] + p[0] * p[1]),
                            2.0 * p[1] * p[1] + 2.0 * p[2] * p[2] - 1.0};
    // π/2 minus the angle between reading and down: a reading perpendicular to down gives acos(0)
    // = π/2, inclination 0.
    const double inclination = kPi / 2.0 - std::acos(dot3(mag, down) / (norm3(down) * norm3(mag)));

    const double* mag_filt = info->mag_filt;
    const double mag_filt_len = norm3(mag_filt);
    // err_mag and err_ang place the filtered field against the reference magnitude and local
    // inclination (gravity negated); dm and di below place the raw reading likewise, and
    // filter_field compares the two pairs.
    out->err_mag = std::fabs(kReferenceFieldMagnitude - mag_filt_len);
    out->err_ang =
        std::fabs(info->mag_inclination -
                  (kPi / 2.0 - std::acos(-dot3(mag_filt, gravity_ref) / (mag_filt_len * norm3(gravity_ref)))));

    double q_int[4];
    std::memcpy(q_int, info->q_int, sizeof q_int);
    double mag_in[3] = {mag[0], mag[1], mag[2]};
    wmtk_rotate_vector(mag_in, q_int, out->mag_e);

    double acc_filt[3] = {n[0], n[1], n[2]};
    double mf[3] = {mag_filt[0], mag_filt[1], mag_filt[2]};
    double proj1[3];
    double proj2[3];
    // h1 and h2 are the filtered and rotated current field with their parts along filtered gravity
    // removed; mag_cos is their cosine.
    wmtk_project_vector(mf, acc_filt, proj1);
    wmtk_project_vector(out->mag_e, acc_filt, proj2);
    double h1[3];
    double h2[3];
    for (int k = 0; k < 3; ++k) {
        h1[k] = mf[k] - proj1[k];
        h2[k] = out->mag_e[k] - proj2[k];
    }
    // mt is the filtered field turned by the gravity turn q_acc, so the carried field follows the
    // sensor when no reading is trusted.
    wmtk_rotate_vector(mf, q_acc, out->mt);
    out->mag_cos = dot3(h1, h2) / std::sqrt(dot3(h2, h2) * dot3(h1, h1));

    out->dm = std::fabs(kReferenceFieldMagnitude - norm3(mag));
    out->di = std::fabs(inclination - info->mag_inclination);
}

void correct_orientation(wmtk_orientation_info_t* info) {
    double q_prev[4];
    std::memcpy(q_prev, info->q_err, sizeof q_prev);
    // The previous q_err is passed along; q_current is then the gyroscope integral corrected by
    // the new q_err.
    wmtk_qest(info->acc_filt, info->mag_filt, info->q_err, q_prev);
    multiply_quaternions(info->q_err, info->q_int, info->q_current);
}

}  // namespace wmtk::orientation

using namespace wmtk::orientation;

namespace {

// One step of the first-generation axis filter.
double iir_step(wmtk_orientation_info_t* info, double* state, double input) {
    // Four numerator and four denominator coefficients; state points at one axis's three state
    // values.
    return wmtk_filter(info->filter_b, info->filter_a, input, state, 4, 4);
}

// The first-generation histories hold S slots: 4 doubles per slot of q_buff, 3 of the others.
bool slot_fits(const wmtk_orientation_info_t* info, long long slot) {
    // True when the slot's last element lies inside all three arrays: slot 10 needs more than 43
    // q_buff elements and more than 32 in the others.
    return slot >= 0 && 4 * slot + 3 < static_cast<long long>(info->q_buff_num_array_elements) &&
           3 * slot + 2 < static_cast<long long>(info->gyro_bias_buffer_num_array_elements) &&
           3 * slot + 2 < static_cast<long long>(info->mag_delay_buffer_num_array_elements);
}

[[nodiscard]] int buffer_error(const char* fmt, unsigned a, unsigned b) {
    wmtk_log_error(fmt, a, b);
    return WMTK_BUFFER_VALIDATION;
}

// Checks of the write slot k before the delay is reached (k = d - iSample).
[[nodiscard]] int check_early_slot(const wmtk_orientation_info_t* info, long long k, long long d) {
    // The first two tests use k + 2 as it stands; slot_fits then checks full offsets for write
    // slot k and read slot d.
    if (k + 2 >= info->mag_delay_buffer_num_array_elements) {
        return buffer_error(
            "BUFFER ERROR: orientation_info->mag_delay_buffer_num_array_elements=%u, (q_buff_ind + 2)=%u\n",
            info->mag_delay_buffer_num_array_elements, static_cast<unsigned>(k + 2));
    }
    if (k + 2 >= info->gyro_bias_buffer_num_array_elements) {
        return buffer_error(
            "BUFFER ERROR: oorientation_info->gyro_bias_buffer_num_array_elements=%u, (q_buff_ind + 2)=%u\n",
            info->gyro_bias_buffer_num_array_elements, static_cast<unsigned>(k + 2));
    }
    if (4 * k + 3 >= info->q_buff_num_array_elements || !slot_fits(info, k)) {
        return buffer_error("BUFFER ERROR: orientation_info->q_buff_num_array_elements=%u, (4*q_buff_ind + 3)=%u\n",
                            info->q_buff_num_array_elements, static_cast<unsigned>(4 * k + 3));
    }
    if (4 * d >= info->q_buff_num_array_elements || !slot_fits(info, d)) {
        return buffer_error(
            "BUFFER ERROR: orientation_info->q_buff_num_array_elements=%u, (4*orientation_info->n_samples_delay)=%u\n",
            info->q_buff_num_array_elements, static_cast<unsigned>(4 * d));
    }
    return WMTK_OK;
}

// Checks of the write slot k once the delay is reached (k = q_buff_ind).
[[nodiscard]] int check_late_slot(const wmtk_orientation_info_t* info, long long k) {
    // Only the write slot is checked here; measure_bias checks the read slot once it knows it.
    if (k + 2 >= info->mag_delay_buffer_num_array_elements) {
        return buffer_error(
            "BUFFER ERROR: orientation_info->mag_delay_buffer_num_array_elements=%u, (orientation_info->q_buff_ind + "
            "2)=%u\n",
            info->mag_delay_buffer_num_array_elements, static_cast<unsigned>(k + 2));
    }
    if (k + 2 >= info->gyro_bias_buffer_num_array_elements) {
        return buffer_error(
            "BUFFER ERROR: oorientation_info->gyro_bias_buffer_num_array_elements=%u, (orientation_info->q_buff_ind + "
            "2)=%u\n",
            info->gyro_bias_buffer_num_array_elements, static_cast<unsigned>(k + 2));
    }
    if (4 * k + 3 >= info->q_buff_num_array_elements || !slot_fits(info, k)) {
        return buffer_error(
            "BUFFER ERROR: orientation_info->q_buff_num_array_elements=%u, (4*orientation_info->q_buff_ind + 3)=%u\n",
            info->q_buff_num_array_elements, static_cast<unsigned>(4 * k + 3));
    }
    return WMTK_OK;
}

// ---- The first-generation steps -----------------------------------------------------------------

// Noise windows: the gyroscope window is fed through a 13-sample delay line, the field window
// directly; the first sample primes them and the filtered vectors. Gives the per-axis variance of
// the gyroscope window (1 until it has filled).
void update_noise_windows(wmtk_orientation_info_t* info, const double* acc, const double* gyro, const double* mag,
                          int n, double* window_var) {
    // The first sample fills every window and delay slot with itself and starts acc_filt and
    // mag_filt at the readings, so variances and filters start without a step from zero.
    if (n == 1) {
        for (int k = 0; k < 3; ++k) {
            std::fill_n(info->gyro_window + k * kGyroWindowLength, kGyroWindowLength, gyro[k]);
            std::fill_n(info->gyro_delay_buffer + k * kGyroDelayLength, kGyroDelayLength, gyro[k]);
            std::fill_n(info->mag_window + k * kMagWindowLength, kMagWindowLength, mag[k]);
            info->acc_filt[k] = acc[k];
            info->mag_filt[k] = mag[k];
        }
        info->mag_var = 0.0;
    }
    for (int k = 0; k < 3; ++k) {
        double* window = info->gyro_window + k * kGyroWindowLength;
        double* delay = info->gyro_delay_buffer + k * kGyroDelayLength;
        // The window takes the delay line's oldest value before the delay line takes the current
        // rate, so the window lags the incoming rate by the delay length.
        window[n % kGyroWindowLength] = delay[n % kGyroDelayLength];
        delay[n % kGyroDelayLength] = gyro[k];
        info->mag_window[k * kMagWindowLength + n % kMagWindowLength] = mag[k];
        double sum = 0.0;
        for (int s = 0; s < kGyroWindowLength; ++s) sum += window[s];
        const double mean = sum / kGyroWindowLength;
        double dev = 0.0;
        for (int s = 0; s < kGyroWindowLength; ++s) dev += (window[s] - mean) * (window[s] - mean);
        // A window of equal values gives dev 0; until n passes window_filling the variance is
        // reported as 1.
        window_var[k] = n <= kFirstGeneration.window_filling
                            ? 1.0
                            : dev / kFirstGeneration.window_divisor * kFirstGeneration.window_scale;
    }
}

// Acceleration low-pass of the reading in the integrated frame: while warming up a blend that
// follows large changes at once (the IIR state only follows along), then the IIR, run three times
// per sample while the acceleration is quiet.
void filter_acceleration(wmtk_orientation_info_t* info, const double* acc_e, int n, double av, bool warming_up) {
    const FirstGenerationTuning& t = kFirstGeneration;
    if (warming_up) {
        // Up to prime_iir_until each axis's IIR state is reseeded every sample from the template
        // scaled by the current filtered value, so it follows the blend rather than its own
        // history.
        if (n <= t.prime_iir_until) {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    info->acc_filt_state[3 * i + j] = info->filt_state_template[j] * info->acc_filt[i];
            }
        }
        for (int i = 0; i < 3; ++i) {
            // The reading's weight is d / blend_span: a difference of a quarter of blend_span
            // moves the value a quarter of the way; beyond blend_span it jumps to the reading.
            const double d = std::fabs(acc_e[i] - info->acc_filt[i]);
            info->acc_filt[i] = d > t.blend_span
                                    ? acc_e[i]
                                    : info->acc_filt[i] * (1.0 - d / t.blend_span) + acc_e[i] * d / t.blend_span;
            // Outputs are discarded; the steps only keep the IIR state moving with the rotated
            // reading.
            for (int step = 0; step < t.warm_up_acc_iir_steps; ++step)
                (void)iir_step(info, info->acc_filt_state + 3 * i, acc_e[i]);
        }
        return;
    }
    // Quiet needs both the smoothed and the current disturbance below quiet_acc_variance; the same
    // input is then fed quiet_extra_iir_steps more times.
    const bool quiet = std::max(info->acc_var, av) < t.quiet_acc_variance;
    for (int i = 0; i < 3; ++i) {
        info->acc_filt[i] = iir_step(info, info->acc_filt_state + 3 * i, acc_e[i]);
        if (quiet) {
            for (int step = 0; step < t.quiet_extra_iir_steps; ++step)
                info->acc_filt[i] = iir_step(info, info->acc_filt_state + 3 * i, acc_e[i]);
        }
    }
}

// Field low-pass: the carried-along field without a magnetometer; while warming up the same blend
// as the acceleration's; then, model ALL, a blend whose weight depends on how far the reading is
// trusted, and for the other models the IIR.
void filter_field(wmtk_orientation_info_t* info, const FieldReference& ref, bool warming_up) {
    const FirstGenerationTuning& t = kFirstGeneration;
    const double fs = info->sample_rate;
    // The reading, forced to (1, 0, 0), is never used; this branch comes before the warm-up test,
    // so it holds during warm-up too.
    if (info->model == WMTK_ORIENTATION_MODEL_NO_MAG) {
        std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
    } else if (warming_up) {
        for (int i = 0; i < 3; ++i) {
            const double d = std::fabs(ref.mag_e[i] - info->mag_filt[i]);
            info->mag_filt[i] = d > t.blend_span
                                    ? ref.mag_e[i]
                                    : info->mag_filt[i] * (1.0 - d / t.blend_span) + ref.mag_e[i] * d / t.blend_span;
            for (int step = 0; step < t.warm_up_field_iir_steps; ++step)
                (void)iir_step(info, info->mag_filt_state + 3 * i, ref.mag_e[i]);
        }
    } else if (info->model == WMTK_ORIENTATION_MODEL_ALL) {
        double alpha = 1.0;
        // Alpha 1 keeps only the carried field mt; a consistent reading mixes in slowly: time
        // constant × fs = 200 gives alpha 0.995, 0.5% of the reading per sample.
        if ((ref.dm < ref.err_mag && ref.di < ref.err_ang) ||
            (ref.dm < t.trusted_field_error && ref.di < t.trusted_dip_error)) {
            alpha = 1.0 - 1.0 / (t.consistent_time_constant * fs);
        } else if (ref.dm < t.doubted_field_error && ref.di < t.doubted_dip_error &&
                   heading_change(ref) > t.doubted_heading_change) {
            // The doubted case also needs a heading change above doubted_heading_change.
            alpha = 1.0 - 1.0 / (t.doubted_time_constant * fs);
        }
        for (int i = 0; i < 3; ++i) info->mag_filt[i] = alpha * ref.mt[i] + (1.0 - alpha) * ref.mag_e[i];
    } else {
        // Any other model, after warm-up, runs the plain IIR on the rotated reading.
        for (int i = 0; i < 3; ++i) info->mag_filt[i] = iir_step(info, info->mag_filt_state + 3 * i, ref.mag_e[i]);
    }
}

// Bias measurements from the delayed histories: this sample is written into its slot, and the
// orientation and raw rate of n_samples_delay samples ago give the measurement y. The slots are
// checked against the arrays first (WMTK_BUFFER_VALIDATION with its report when one does not fit).
[[nodiscard]] int measure_bias(wmtk_orientation_info_t* info, const double* gyro, const double* mag, int n) {
    const double fs = info->sample_rate;
    const long long d = info->n_samples_delay;
    const long long slots = static_cast<long long>(kFirstGeneration.history_seconds) * whole_rate(fs);
    // Early (n < d), k = d − n writes slots d−1 down to 1 and the delayed orientation is read from
    // slot d, which reset_histories left at identity.
    const bool early = n < d;
    const long long k = early ? d - n : info->q_buff_ind;
    const int status = early ? check_early_slot(info, k, d) : check_late_slot(info, k);
    if (status != WMTK_OK) return status;
    std::memcpy(info->q_buff + 4 * k, info->q_int, 4 * sizeof(double));
    std::memcpy(info->gyro_bias_buffer + 3 * k, gyro, 3 * sizeof(double));
    std::memcpy(info->mag_delay_buffer + 3 * k, mag, 3 * sizeof(double));
    double q_delayed[4];
    if (early) {
        multiply_quaternions(info->q_err, info->q_buff + 4 * d, q_delayed);
    } else {
        // Late, the read slot is d ahead of the write slot modulo S; the write slot moves back one
        // per sample, so with d = 448, writing 0 reads 448, then writing S−1 reads 447.
        const long long m = (k + d) % slots;
        if (m < 0 || 4 * m > info->q_buff_num_array_elements || !slot_fits(info, m)) {
            wmtk_log_error(
                "BUFFER ERROR: orientation_info->n_samples_delay = %d, qbuff_offset=%u, "
                "orientation_info->q_buff_num_array_elements=%u\n",
                info->n_samples_delay, static_cast<unsigned>(4 * m), info->q_buff_num_array_elements);
            return WMTK_BUFFER_VALIDATION;
        }
        multiply_quaternions(info->q_err, info->q_buff + 4 * m, q_delayed);
        // The write slot walks backwards through all S slots.
        info->q_buff_ind = info->q_buff_ind - 1 < 0 ? static_cast<int32_t>(slots - 1) : info->q_buff_ind - 1;
    }
    // On the first sample q_old equals q_delayed, so rate_between gets the same orientation twice.
    if (n == 1) std::memcpy(info->q_old, q_delayed, sizeof q_delayed);
    double omega[3];
    rate_between(info->q_old, q_delayed, fs, omega);
    // Late, q_buff_ind has already moved back one, so this is m again, the raw rate stored with
    // the delayed orientation; early, q_buff_ind is 0 and this is slot d + 1.
    const long long raw_slot = (static_cast<long long>(info->q_buff_ind) + d + 1) % slots;
    if (raw_slot < 0 || !slot_fits(info, raw_slot)) {
        wmtk_log_error(
            "BUFFER ERROR: orientation_info->n_samples_delay = %d, qbuff_offset=%u, "
            "orientation_info->q_buff_num_array_elements=%u\n",
            info->n_samples_delay, static_cast<unsigned>(4 * raw_slot), info->q_buff_num_array_elements);
        return WMTK_BUFFER_VALIDATION;
    }
    for (int a = 0; a < 3; ++a) {
        // y[3..5] takes the oldest raw rate still in the delay line; y[0..2] is the delayed raw
        // rate minus the rate implied by consecutive delayed orientations.
        info->y[3 + a] = info->gyro_delay_buffer[a * kGyroDelayLength + (n + 1) % kGyroDelayLength];
        info->y[a] = info->gyro_bias_buffer[3 * raw_slot + a] - omega[a];
    }
    // Kept so the next rate is taken between consecutive delayed orientations.
    std::memcpy(info->q_old, q_delayed, sizeof q_delayed);
    return WMTK_OK;
}

bool tracker_ready(const wmtk_orientation_info_t* info) {
    // Looks only at the three first-generation histories and the index, not at the
    // second-generation buffers.
    return info->q_buff != nullptr && info->gyro_bias_buffer != nullptr && info->mag_delay_buffer != nullptr &&
           info->iSample >= 0;
}

}  // namespace

extern "C" {

int wmtk_orientation_update(wmtk_orientation_info_t* orientation_info, double* acc, double* gyro, double* mag) {
    WMTK_CHECK_NULL(orientation_info);
    WMTK_CHECK_NULL(acc);
    WMTK_CHECK_NULL(gyro);
    WMTK_CHECK_NULL(mag);
    wmtk_orientation_info_t* info = orientation_info;
    bool run = false;
    const int entry_status =
        enter_update(info, acc, gyro, mag, tracker_ready(info),
                     "ERROR: orientation tracker is not set up (null buffer or negative sample count)\n",
                     WMTK_OK /* the first generation skips such a sample quietly */, &run);
    if (!run) return entry_status;

    // Bias-corrected rate and the sample's index.
    double gyro_cal[3];
    // Subtracts the bias state as it stood before this sample's Kalman step; the result reaches
    // the caller's gyro only when the whole update succeeds.
    for (int k = 0; k < 3; ++k) gyro_cal[k] = gyro[k] - info->x[k];
    // Taken after the entry checks, so refused samples do not advance it; the first accepted
    // sample after set-up is n = 1.
    const int n = next_sample_index(info, kFirstGenerationPeriod);

    double window_var[3];
    update_noise_windows(info, acc, gyro, mag, n, window_var);
    // Disturbance measures (a jump replaces the smoothed value), gyroscope integration, the
    // predicted orientation and the acceleration in the integrated frame.
    const double av = smooth_disturbances(info, acc, gyro, mag, true);
    Prediction pred;
    predict(info, gyro_cal, acc, kFirstGeneration.renormalise_tolerance, &pred);

    // Tested against the sample index, so warm-up lasts the same time at any rate; both filters
    // share the flag.
    const bool warming_up = n < kFirstGeneration.warm_up_seconds * info->sample_rate;
    filter_acceleration(info, pred.acc_e, n, av, warming_up);
    FieldReference ref;
    // acc_filt, now this sample's filtered gravity, serves as gravity_ref, while pred.acc_filt_old
    // holds the previous one.
    field_reference(info, mag, pred.p, pred.acc_filt_old, info->acc_filt, &ref);
    filter_field(info, ref, warming_up);
    // Must follow both filters, since the correction reads the freshly filtered gravity and field.
    correct_orientation(info);

    // Follows the correction because it reads the new q_err; a buffer error returns with the
    // orientation updated but no Kalman step and gyro uncorrected.
    const int status = measure_bias(info, gyro, mag, n);
    if (status != WMTK_OK) return status;
    // Measurement variances come from the window variance and index; the Kalman step then updates
    // x, which the next sample's gyro_cal subtracts.
    set_bias_variances_v1(info, window_var, n);
    bias_kalman_step(info);
    std::memcpy(gyro, gyro_cal, sizeof gyro_cal);
    return WMTK_OK;
}

}  // extern "C"
