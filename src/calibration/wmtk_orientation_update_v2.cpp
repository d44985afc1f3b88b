// The second-generation orientation update.
//
// The acceleration low-pass is a FIR over 10 s of samples and the field low-pass a weighted mean
// over the same span. Both histories are rings; the FIR walks its ring as two contiguous spans with
// several independent partial sums so the loops run on vector units, and the weighted mean is kept
// as running (compensated) sums that follow each overwritten slot and are re-summed from the ring
// every kMagSumRefreshInterval samples.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/wmtk_orientation.h"
#include "calibration/wmtk_quaternion.h"
#include "wmtk_internal.h"

using namespace wmtk::orientation;

namespace {

typedef double v4d __attribute__((vector_size(32)));

// Unaligned load of four doubles. Vectors travel by pointer only: passing them by value would tie
// the code to one vector ABI.
#define WMTK_LOAD4(dst, src) std::memcpy(&(dst), (src), sizeof(v4d))

// The FIR kernel is built twice where the compiler can: for AVX2 and for the baseline, chosen
// when the library is loaded.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WMTK_FIR_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define WMTK_FIR_TARGETS
#endif

inline double hsum(const v4d* v) { return ((*v)[0] + (*v)[1]) + ((*v)[2] + (*v)[3]); }

// Partial sums of the acceleration FIR: numerator per axis and the weight sum.
struct FirSums {
    double num[3] = {0.0, 0.0, 0.0};
    double den = 0.0;
};

// Adds sum over i < n of c[i]*w[i]*b_k[i] (and of c[i]*w[i]) to `sums`. Without weights (w null)
// every weight is 1, which gives the same products. Each product is rounded before it is added,
// as in the plain loop; only the order of the additions differs (eight independent lanes).
template <bool kWeighted>
WMTK_FIR_TARGETS void fir_span(const double* c, const double* w, const double* b0, const double* b1, const double* b2,
                               std::size_t n, FirSums* sums) {
    v4d n0a = {}, n1a = {}, n2a = {}, da = {};
    v4d n0b = {}, n1b = {}, n2b = {}, db = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v4d ca, cb, x;
        WMTK_LOAD4(ca, c + i);
        WMTK_LOAD4(cb, c + i + 4);
        if constexpr (kWeighted) {
            v4d wa, wb;
            WMTK_LOAD4(wa, w + i);
            WMTK_LOAD4(wb, w + i + 4);
            ca *= wa;
            cb *= wb;
        }
        WMTK_LOAD4(x, b0 + i);
        n0a += ca * x;
        WMTK_LOAD4(x, b1 + i);
        n1a += ca * x;
        WMTK_LOAD4(x, b2 + i);
        n2a += ca * x;
        da += ca;
        WMTK_LOAD4(x, b0 + i + 4);
        n0b += cb * x;
        WMTK_LOAD4(x, b1 + i + 4);
        n1b += cb * x;
        WMTK_LOAD4(x, b2 + i + 4);
        n2b += cb * x;
        db += cb;
    }
    n0a += n0b;
    n1a += n1b;
    n2a += n2b;
    da += db;
    double s0 = hsum(&n0a), s1 = hsum(&n1a), s2 = hsum(&n2a), sd = hsum(&da);
    for (; i < n; ++i) {
        const double cw = kWeighted ? c[i] * w[i] : c[i];
        s0 += cw * b0[i];
        s1 += cw * b1[i];
        s2 += cw * b2[i];
        sd += cw;
    }
    sums->num[0] += s0;
    sums->num[1] += s1;
    sums->num[2] += s2;
    sums->den += sd;
}

// acc_filt = sum_j c[j] w[s] buf[s] / sum_j c[j] w[s], s = (n + j + 1) mod taps: the oldest slot
// pairs with the first tap.
void filter_acceleration(wmtk_orientation_info_t* info, int n, bool all_weights_one) {
    const std::size_t taps = info->num_fir_filter_taps;
    const std::size_t start = (static_cast<std::size_t>(n) + 1) % taps;
    const double* c = info->fir_lowpass_coefficients;
    const double* w = info->acc_weights;
    const double* b0 = info->intermediate_acc_buffer;
    const double* b1 = b0 + taps;
    const double* b2 = b1 + taps;
    FirSums sums;
    const std::size_t first = taps - start;  // slots start ... taps-1 meet taps 0 ... first-1
    if (all_weights_one) {
        fir_span<false>(c, nullptr, b0 + start, b1 + start, b2 + start, first, &sums);
        fir_span<false>(c + first, nullptr, b0, b1, b2, start, &sums);
    } else {
        fir_span<true>(c, w + start, b0 + start, b1 + start, b2 + start, first, &sums);
        fir_span<true>(c + first, w, b0, b1, b2, start, &sums);
    }
    for (int k = 0; k < 3; ++k) info->acc_filt[k] = sums.num[k] / sums.den;
}

// Running sums of the field ring, kept behind the weights.
struct MagSums {
    double* value;  // [0] weights, [1..3] weighted field
    double* comp;   // compensation of each
};

MagSums mag_sums(wmtk_orientation_info_t* info) {
    double* base = info->mag_weights + info->num_fir_filter_taps;
    return {base, base + 4};
}

// Neumaier's compensated addition.
inline void add_compensated(double& sum, double& comp, double x) {
    const double t = sum + x;
    if (std::fabs(sum) >= std::fabs(x)) {
        comp += (sum - t) + x;
    } else {
        comp += (x - t) + sum;
    }
    sum = t;
}

void resum_field(wmtk_orientation_info_t* info) {
    const std::size_t taps = info->num_fir_filter_taps;
    const double* w = info->mag_weights;
    const double* b0 = info->intermediate_mag_buffer;
    const double* b1 = b0 + taps;
    const double* b2 = b1 + taps;
    // Four independent chains, each summed in slot order.
    double total_w = 0.0, total0 = 0.0, total1 = 0.0, total2 = 0.0;
    for (std::size_t s = 0; s < taps; ++s) {
        total_w += w[s];
        total0 += w[s] * b0[s];
        total1 += w[s] * b1[s];
        total2 += w[s] * b2[s];
    }
    MagSums sums = mag_sums(info);
    sums.value[0] = total_w;
    sums.value[1] = total0;
    sums.value[2] = total1;
    sums.value[3] = total2;
    for (int i = 0; i < 4; ++i) sums.comp[i] = 0.0;
}

// Writes `value` with `weight` into field slot `slot`, keeping the running sums in step.
void store_field(wmtk_orientation_info_t* info, std::size_t slot, const double* value, double weight, bool refresh) {
    const std::size_t taps = info->num_fir_filter_taps;
    double* w = info->mag_weights;
    double* b = info->intermediate_mag_buffer;
    MagSums sums = mag_sums(info);
    const double old_w = w[slot];
    add_compensated(sums.value[0], sums.comp[0], weight);
    add_compensated(sums.value[0], sums.comp[0], -old_w);
    for (int k = 0; k < 3; ++k) {
        double& cell = b[k * taps + slot];
        add_compensated(sums.value[k + 1], sums.comp[k + 1], weight * value[k]);
        add_compensated(sums.value[k + 1], sums.comp[k + 1], -(old_w * cell));
        cell = value[k];
    }
    w[slot] = weight;
    if (refresh) resum_field(info);
}

void field_mean(wmtk_orientation_info_t* info, double* out) {
    const MagSums sums = mag_sums(info);
    const double total_weight = sums.value[0] + sums.comp[0];
    for (int k = 0; k < 3; ++k) out[k] = (sums.value[k + 1] + sums.comp[k + 1]) / total_weight;
}

bool tracker_ready(const wmtk_orientation_info_t* info) {
    return info->gyro_noise_window != nullptr && info->mag_noise_window != nullptr &&
           info->fir_lowpass_coefficients != nullptr && info->intermediate_acc_buffer != nullptr &&
           info->intermediate_mag_buffer != nullptr && info->acc_weights != nullptr && info->mag_weights != nullptr &&
           info->num_samples_noise_window != 0 && info->num_fir_filter_taps != 0 && info->iSample >= 0;
}

}  // namespace

extern "C" {

int wmtk_orientation_update_v2(wmtk_orientation_info_t* orientation_info, double* acc, double* gyro, double* mag) {
    WMTK_CHECK_NULL(orientation_info);
    WMTK_CHECK_NULL(acc);
    WMTK_CHECK_NULL(gyro);
    WMTK_CHECK_NULL(mag);
    wmtk_orientation_info_t* info = orientation_info;
    const double fs = info->sample_rate;
    if (!(fs >= kMinSampleRate && fs <= kMaxSampleRate)) {
        wmtk_log_error("ERROR: orientation_info->sample_rate = %f\n", fs);
        return WMTK_INVALID_PARAM;
    }
    if (!tracker_ready(info)) {
        wmtk_log_error("ERROR: orientation tracker is not set up (null buffer, zero length or negative sample count)\n");
        return WMTK_BUFFER_VALIDATION;
    }
    if (!motion_sample_usable(acc, gyro)) {
        wmtk_log_debug("Non-finite or zero value encountered for accelerometer or gyroscope data\n");
        return WMTK_BAD_DATA;
    }
    if (reject_magnetometer(info->model, mag)) return WMTK_BAD_DATA;

    // Step 3.
    double gyro_cal[3];
    for (int k = 0; k < 3; ++k) gyro_cal[k] = gyro[k] - info->x[k];
    const int n = next_sample_index(info, static_cast<int>(info->num_fir_filter_taps));
    const std::size_t nw = info->num_samples_noise_window;
    const std::size_t taps = info->num_fir_filter_taps;
    const bool use_field = info->model != WMTK_ORIENTATION_MODEL_NO_MAG;

    // Step 4: noise windows; the first sample primes every history.
    if (n == 1) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::fill_n(info->gyro_noise_window + k * nw, nw, gyro[k]);
            std::fill_n(info->mag_noise_window + k * nw, nw, mag[k]);
            std::fill_n(info->intermediate_acc_buffer + k * taps, taps, acc[k]);
            if (use_field) std::fill_n(info->intermediate_mag_buffer + k * taps, taps, mag[k]);
            info->acc_filt[k] = acc[k];
            info->mag_filt[k] = mag[k];
        }
        info->mag_var = 0.0;
        if (use_field) resum_field(info);
    }
    const std::size_t window_slot = static_cast<std::size_t>(n) % nw;
    double gyro_mean[3];
    double window_var[3];
    for (std::size_t k = 0; k < 3; ++k) {
        double* window = info->gyro_noise_window + k * nw;
        window[window_slot] = gyro[k];
        info->mag_noise_window[k * nw + window_slot] = mag[k];
        double sum = 0.0;
        for (std::size_t s = 0; s < nw; ++s) sum += window[s];
        gyro_mean[k] = sum / static_cast<double>(nw);
        double dev = 0.0;
        for (std::size_t s = 0; s < nw; ++s) dev += (window[s] - gyro_mean[k]) * (window[s] - gyro_mean[k]);
        window_var[k] = static_cast<std::size_t>(n) < nw ? 1.0 : dev / static_cast<double>(nw - 1);
    }

    // Step 5: disturbance measures, smoothed exponentially.
    const double gv = gyro[0] * gyro[0] + gyro[1] * gyro[1] + gyro[2] * gyro[2] + 1e-4;
    const double acc_len = std::sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]);
    const double av = (acc_len - info->acc_mag) * (acc_len - info->acc_mag) + 1e-4;
    const double mv = std::fabs(std::sqrt(mag[0] * mag[0] + mag[1] * mag[1] + mag[2] * mag[2]) - info->mag_mag);
    info->acc_var = 0.9 * info->acc_var + 0.1 * av;
    info->mag_var = 0.99 * info->mag_var + 0.01 * mv;
    info->gyro_var = 0.95 * info->gyro_var + 0.05 * gv;

    // Step 6.
    integrate_gyroscope(info, gyro_cal, 1e-10);
    double p[4];
    multiply_quaternions(info->q_err, info->q_int, p);

    // Step 7.
    double acc_e[3];
    double acc_in[3] = {acc[0], acc[1], acc[2]};
    wmtk_rotate_vector(acc_in, info->q_int, acc_e);
    double acc_filt_old[3];
    std::memcpy(acc_filt_old, info->acc_filt, sizeof acc_filt_old);

    // Step 8: acceleration FIR. Every slot has weight 1 once the ring has gone round.
    const std::size_t slot = static_cast<std::size_t>(n) % taps;
    for (std::size_t k = 0; k < 3; ++k) info->intermediate_acc_buffer[k * taps + slot] = acc_e[k];
    info->acc_weights[slot] = 1.0;
    filter_acceleration(info, n, static_cast<std::size_t>(n) >= taps);

    // Step 9.
    FieldReference ref;
    field_reference(info, mag, p, acc_filt_old, acc_filt_old, &ref);

    // Step 10: field weighted mean.
    if (!use_field) {
        std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
    } else {
        const bool refresh = n % kMagSumRefreshInterval == 0;
        if (info->model == WMTK_ORIENTATION_MODEL_ALL) {
            bool carry = false;
            double weight = 0.1;
            if (n < fs) {
                weight = 1.0;
            } else if (ref.dm < ref.err_mag && ref.di < ref.err_ang) {
                weight = 2.0;
            } else if (ref.dm < 2.5 && ref.di < kFiveDegrees) {
                weight = 1.0;
            } else if (ref.dm < 12.5 && ref.mag_ang > kFiveDegrees) {
                weight = 0.1;
            } else {
                carry = true;  // the reading is not trusted: the carried-along field stands in for it
            }
            store_field(info, slot, carry ? ref.mt : ref.mag_e, weight, refresh);
            if (carry) {
                std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
            } else {
                field_mean(info, info->mag_filt);
            }
        } else {
            store_field(info, slot, ref.mag_e, 1.0, refresh);
            field_mean(info, info->mag_filt);
        }
    }

    // Step 11.
    correct_orientation(info);

    // Step 12: bias measurements from the current orientation and the window mean.
    double omega[3];
    rate_between(info->q_old, info->q_current, fs, omega);
    for (int k = 0; k < 3; ++k) {
        info->y[k] = gyro[k] - omega[k];
        info->y[3 + k] = gyro_mean[k];
    }
    std::memcpy(info->q_old, info->q_current, sizeof info->q_current);

    // Step 13: measurement variances.
    double* R = info->measurement_covariance_matrix;
    R[0] = R[7] = R[14] = 1e12;
    const double max_var = std::max({window_var[0], window_var[1], window_var[2]});
    for (int i = 3; i < 6; ++i) {
        double r = 1e12;
        if (static_cast<std::size_t>(n) < nw) {
            r = 1000.0;
        } else if (window_var[i - 3] < 1e-4 && std::fabs(info->y[i]) < 0.1) {
            r = 0.01;
        } else if (max_var < 0.001) {
            r = 1000.0;
        } else if (info->error_covariance_matrix[(i - 3) * 4] > 1e-6) {
            r = 1000.0;
        }
        R[i * 7] = r;
    }

    // Steps 14 and 15.
    bias_kalman_step(info);
    std::memcpy(gyro, gyro_cal, sizeof gyro_cal);
    return WMTK_OK;
}

}  // extern "C"
