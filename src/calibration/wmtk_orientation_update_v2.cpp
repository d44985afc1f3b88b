// The second-generation orientation update.
//
// The acceleration low-pass is a FIR over 10 s of samples and the field low-pass a weighted mean
// over the same span. Both histories are rings; the FIR walks its ring as contiguous spans with
// several independent partial sums so the loops run on vector units, and once the ring has gone
// round (every weight 1) it folds its symmetric taps pairwise and divides by their sum taken once
// at the start of the run. The weighted mean is kept as running (compensated) sums that follow each
// overwritten slot, and the gyroscope noise windows as a running mean and sum of squared
// deviations; both are recomputed from their rings every kMagSumRefreshInterval samples.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <wmtk/wmtk_api_orientation.h>

#include "calibration/wmtk_orientation.h"
#include "calibration/wmtk_quaternion.h"
#include "foundation/wmtk_internal.h"

using namespace wmtk::orientation;

namespace {

typedef double v4d __attribute__((vector_size(32)));

// Unaligned load of four doubles. Vectors travel by pointer only: passing them by value would tie
// the code to one vector ABI.
#define WMTK_LOAD4(dst, src) std::memcpy(&(dst), (src), sizeof(v4d))

// The FIR kernel is built twice where the compiler can: for AVX2 and for the baseline, chosen
// when the library is loaded.
// Not under ThreadSanitizer: its run-time is not ready when the dispatch resolves at load time,
// and the program would crash before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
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

// Reverses the four lanes of v in place.
inline void reverse4(v4d* v) {
#if defined(__clang__)
    *v = __builtin_shufflevector(*v, *v, 3, 2, 1, 0);
#else
    typedef long long v4i __attribute__((vector_size(32)));
    *v = __builtin_shuffle(*v, v4i{3, 2, 1, 0});
#endif
}

// Adds sum over i < n of c[i] * (f_k[i] + b_k[-i]) to sums->num: the symmetric taps folded, each
// pair of ring values added before the one product. The b_k point at the last slot of a span
// that is walked downwards.
WMTK_FIR_TARGETS void fir_folded_span(const double* c, const double* f0, const double* f1, const double* f2,
                                      const double* b0, const double* b1, const double* b2, std::size_t n,
                                      FirSums* sums) {
    v4d n0a = {}, n1a = {}, n2a = {};
    v4d n0b = {}, n1b = {}, n2b = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v4d ca, cb, x, y;
        WMTK_LOAD4(ca, c + i);
        WMTK_LOAD4(cb, c + i + 4);
        WMTK_LOAD4(x, f0 + i);
        WMTK_LOAD4(y, b0 - i - 3);
        reverse4(&y);
        n0a += ca * (x + y);
        WMTK_LOAD4(x, f1 + i);
        WMTK_LOAD4(y, b1 - i - 3);
        reverse4(&y);
        n1a += ca * (x + y);
        WMTK_LOAD4(x, f2 + i);
        WMTK_LOAD4(y, b2 - i - 3);
        reverse4(&y);
        n2a += ca * (x + y);
        WMTK_LOAD4(x, f0 + i + 4);
        WMTK_LOAD4(y, b0 - i - 7);
        reverse4(&y);
        n0b += cb * (x + y);
        WMTK_LOAD4(x, f1 + i + 4);
        WMTK_LOAD4(y, b1 - i - 7);
        reverse4(&y);
        n1b += cb * (x + y);
        WMTK_LOAD4(x, f2 + i + 4);
        WMTK_LOAD4(y, b2 - i - 7);
        reverse4(&y);
        n2b += cb * (x + y);
    }
    n0a += n0b;
    n1a += n1b;
    n2a += n2b;
    double s0 = hsum(&n0a), s1 = hsum(&n1a), s2 = hsum(&n2a);
    for (; i < n; ++i) {
        s0 += c[i] * (f0[i] + b0[-static_cast<std::ptrdiff_t>(i)]);
        s1 += c[i] * (f1[i] + b1[-static_cast<std::ptrdiff_t>(i)]);
        s2 += c[i] * (f2[i] + b2[-static_cast<std::ptrdiff_t>(i)]);
    }
    sums->num[0] += s0;
    sums->num[1] += s1;
    sums->num[2] += s2;
}

// Behind the acceleration weights (same heap block, kFirFoldSlots(taps) doubles): [0] 1 when the
// coefficients were found symmetric at the start of the run, [1] their sum (the FIR's denominator
// once every weight is 1), then the folded coefficients: the mean of taps j and taps-1-j for
// j < taps/2, and the middle tap.
struct FoldState {
    double* symmetric;
    double* sum;
    double* folded;
};

FoldState fold_state(wmtk_orientation_info_t* info) {
    double* base = info->acc_weights + info->num_fir_filter_taps;
    return {base, base + 1, base + 2};
}

// The designed taps are symmetric up to the rounding of their window's cosines (a unit or two in
// the last place of the largest tap): pairs that close are folded into their mean, which moves the
// filter's output by rounding only. Taps further apart keep the unfolded filter.
void prepare_fold(wmtk_orientation_info_t* info) {
    const std::size_t taps = info->num_fir_filter_taps;
    const double* c = info->fir_lowpass_coefficients;
    const FoldState fold = fold_state(info);
    double largest = 0.0, sum = 0.0;
    for (std::size_t j = 0; j < taps; ++j) {
        largest = std::max(largest, std::fabs(c[j]));
        sum += c[j];
    }
    const double tolerance = 4.0 * std::numeric_limits<double>::epsilon() * largest;
    bool symmetric = std::isfinite(sum) && sum != 0.0;
    for (std::size_t j = 0; j < taps / 2 && symmetric; ++j) {
        symmetric = std::fabs(c[j] - c[taps - 1 - j]) <= tolerance;
        fold.folded[j] = 0.5 * (c[j] + c[taps - 1 - j]);
    }
    if (taps % 2 == 1) fold.folded[taps / 2] = c[taps / 2];
    *fold.symmetric = symmetric ? 1.0 : 0.0;
    *fold.sum = sum;
}

// The FIR once every weight is 1, with symmetric coefficients: tap j (ring slot start + j) and tap
// taps-1-j (slot start - 1 - j) share their coefficient. The forward and the backward walk each
// wrap round the ring at most once; between the wraps both spans are contiguous.
void filter_acceleration_folded(wmtk_orientation_info_t* info, std::size_t start) {
    const std::size_t taps = info->num_fir_filter_taps;
    const FoldState fold = fold_state(info);
    const double* c = fold.folded;
    const double* b[3] = {info->intermediate_acc_buffer, info->intermediate_acc_buffer + taps,
                          info->intermediate_acc_buffer + 2 * taps};
    FirSums sums;
    const std::size_t pairs = taps / 2;
    std::size_t fwd = start;                              // slot of tap j
    std::size_t bwd = start == 0 ? taps - 1 : start - 1;  // slot of tap taps-1-j
    for (std::size_t j = 0; j < pairs;) {
        const std::size_t run = std::min({pairs - j, taps - fwd, bwd + 1});
        fir_folded_span(c + j, b[0] + fwd, b[1] + fwd, b[2] + fwd, b[0] + bwd, b[1] + bwd, b[2] + bwd, run, &sums);
        j += run;
        fwd = fwd + run == taps ? 0 : fwd + run;
        bwd = bwd < run ? bwd + taps - run : bwd - run;
    }
    if (taps % 2 == 1) {
        for (int k = 0; k < 3; ++k) sums.num[k] += c[pairs] * b[k][fwd];  // the middle tap
    }
    const double den = *fold.sum;
    for (int k = 0; k < 3; ++k) info->acc_filt[k] = sums.num[k] / den;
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
    if (all_weights_one && *fold_state(info).symmetric == 1.0) {
        filter_acceleration_folded(info, start);
        return;
    }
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

// Mean and sum of squared deviations of one axis of the gyroscope noise window.
struct WindowMoments {
    double mean;
    double squares;
};

WindowMoments window_moments(const double* window, std::size_t nw) {
    double sum = 0.0;
    for (std::size_t s = 0; s < nw; ++s) sum += window[s];
    const double mean = sum / static_cast<double>(nw);
    double dev = 0.0;
    for (std::size_t s = 0; s < nw; ++s) dev += (window[s] - mean) * (window[s] - mean);
    return {mean, dev};
}

// Writes `value` into slot `slot` of axis k's noise window and gives the window's moments: the
// running ones moved by the exchange of the old value for the new (a sliding form of Welford's
// update), or, with `resum`, recomputed from the window.
WindowMoments store_noise(wmtk_orientation_info_t* info, std::size_t k, std::size_t slot, double value, bool resum) {
    const std::size_t nw = info->num_samples_noise_window;
    double* window = info->gyro_noise_window + k * nw;
    double* running = info->gyro_noise_window + 3 * nw + 2 * k;
    const double old = window[slot];
    window[slot] = value;
    WindowMoments m{};
    if (resum) {
        m = window_moments(window, nw);
    } else {
        const double mean = running[0] + (value - old) / static_cast<double>(nw);
        const double squares = running[1] + (value - old) * ((value - mean) + (old - running[0]));
        m = {mean, squares > 0.0 ? squares : 0.0};
    }
    running[0] = m.mean;
    running[1] = m.squares;
    return m;
}

bool tracker_ready(const wmtk_orientation_info_t* info) {
    return info->gyro_noise_window != nullptr && info->mag_noise_window != nullptr &&
           info->fir_lowpass_coefficients != nullptr && info->intermediate_acc_buffer != nullptr &&
           info->intermediate_mag_buffer != nullptr && info->acc_weights != nullptr && info->mag_weights != nullptr &&
           info->num_samples_noise_window != 0 && info->num_fir_filter_taps != 0 && info->iSample >= 0;
}

}  // namespace

namespace wmtk::orientation {

void begin_step_v2(wmtk_orientation_info_t* info, const double* acc, const double* gyro, const double* mag,
                   StepV2* step) {
    // Bias-corrected rate and the sample's index.
    for (int k = 0; k < 3; ++k) step->gyro_cal[k] = gyro[k] - info->x[k];
    const std::size_t nw = info->num_samples_noise_window;
    const std::size_t taps = info->num_fir_filter_taps;
    const int n =
        next_sample_index(info, second_generation_period(info->num_fir_filter_taps, info->num_samples_noise_window));
    step->n = n;

    // Noise windows; the first sample primes every history (the field ring only where a
    // model reads it).
    if (n == 1) {
        const bool use_field = info->model != WMTK_ORIENTATION_MODEL_NO_MAG;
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
        prepare_fold(info);
    }
    const std::size_t window_slot = static_cast<std::size_t>(n) % nw;
    const bool resum = n == 1 || n % kMagSumRefreshInterval == 0;
    for (std::size_t k = 0; k < 3; ++k) {
        info->mag_noise_window[k * nw + window_slot] = mag[k];
        const WindowMoments m = store_noise(info, k, window_slot, gyro[k], resum);
        step->gyro_mean[k] = m.mean;
        step->window_var[k] = static_cast<std::size_t>(n) < nw ? 1.0 : m.squares / static_cast<double>(nw - 1);
    }

    // Disturbance measures smoothed exponentially; gyroscope integration and prediction.
    (void)smooth_disturbances(info, acc, gyro, mag, false);
    predict(info, step->gyro_cal, acc, kSecondGeneration.renormalise_tolerance, &step->pred);
}

FieldWeight field_weight_v2(const FieldReference& ref, int n, double fs) {
    const SecondGenerationTuning& t = kSecondGeneration;
    if (n < t.start_up_seconds * fs) return {t.start_up_weight, false};
    if (ref.dm < ref.err_mag && ref.di < ref.err_ang) return {t.consistent_weight, false};
    if (ref.dm < t.trusted_field_error && ref.di < t.trusted_dip_error) return {t.trusted_weight, false};
    if (ref.dm < t.doubted_field_error && heading_change(ref) > t.doubted_heading_change) {
        return {t.doubted_weight, false};
    }
    return {t.untrusted_weight, true};
}

void finish_step_v2(wmtk_orientation_info_t* info, const StepV2& step, double* gyro) {
    // Correction.
    correct_orientation(info);

    // Bias measurements from the current orientation and the window mean.
    double omega[3];
    rate_between(info->q_old, info->q_current, info->sample_rate, omega);
    for (int k = 0; k < 3; ++k) {
        info->y[k] = gyro[k] - omega[k];
        info->y[3 + k] = step.gyro_mean[k];
    }
    std::memcpy(info->q_old, info->q_current, sizeof info->q_current);

    // Measurement variances.
    set_bias_variances_v2(info, step.window_var, static_cast<std::size_t>(step.n) < info->num_samples_noise_window);

    // Bias filter, and the bias-corrected rate back to the caller.
    bias_kalman_step(info);
    std::memcpy(gyro, step.gyro_cal, sizeof step.gyro_cal);
}

}  // namespace wmtk::orientation

extern "C" {

int wmtk_orientation_update_v2(wmtk_orientation_info_t* orientation_info, double* acc, double* gyro, double* mag) {
    WMTK_CHECK_NULL(orientation_info);
    WMTK_CHECK_NULL(acc);
    WMTK_CHECK_NULL(gyro);
    WMTK_CHECK_NULL(mag);
    wmtk_orientation_info_t* info = orientation_info;
    bool run = false;
    const int entry_status =
        enter_update(info, acc, gyro, mag, tracker_ready(info),
                     "ERROR: orientation tracker is not set up (null buffer, zero length or negative sample count)\n",
                     WMTK_BAD_DATA, &run);
    if (!run) return entry_status;
    const double fs = info->sample_rate;

    StepV2 step;
    begin_step_v2(info, acc, gyro, mag, &step);
    const int n = step.n;

    // Acceleration FIR. Every slot has weight 1 once the ring has gone round.
    const std::size_t taps = info->num_fir_filter_taps;
    const std::size_t slot = static_cast<std::size_t>(n) % taps;
    for (std::size_t k = 0; k < 3; ++k) info->intermediate_acc_buffer[k * taps + slot] = step.pred.acc_e[k];
    info->acc_weights[slot] = 1.0;
    filter_acceleration(info, n, static_cast<std::size_t>(n) >= taps);

    // Field reference.
    FieldReference ref;
    field_reference(info, mag, step.pred.p, step.pred.acc_filt_old, step.pred.acc_filt_old, &ref);

    // Field weighted mean.
    if (info->model == WMTK_ORIENTATION_MODEL_NO_MAG) {
        std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
    } else {
        const bool refresh = n % kMagSumRefreshInterval == 0;
        const FieldWeight fw =
            info->model == WMTK_ORIENTATION_MODEL_ALL ? field_weight_v2(ref, n, fs) : FieldWeight{1.0, false};
        // An untrusted reading: the carried-along field stands in for it.
        store_field(info, slot, fw.carry ? ref.mt : ref.mag_e, fw.weight, refresh);
        if (fw.carry) {
            std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
        } else {
            field_mean(info, info->mag_filt);
        }
    }

    finish_step_v2(info, step, gyro);
    return WMTK_OK;
}

}  // extern "C"
