// Set-up and release of the orientation trackers of both sensor generations.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_orientation.h>

#include "calibration/wmtk_orientation.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::orientation {

namespace {

// Third-order Chebyshev type I low-pass (0.5 dB ripple, 0.1 Hz pass-band edge, unit gain at 0 Hz),
// one row per first-generation output rate; the delay is about 3.5 s of samples.
constexpr IirRow kIirRows[] = {
    {20, 70, -2.959907964811153, 2.921333898304526, -0.961404173605227, 2.719986018251408e-06, 8.159958054754224e-06},
    {32, 113, -2.975112307205695, 2.950817153441984, -0.9756994946143694, 6.68952739979467e-07, 2.006858219938401e-06},
    {40, 141, -2.980135434137946, 2.960649998314059, -0.9805118174206707, 3.433444303313493e-07, 1.030033290994048e-06},
    {64, 226, -2.987627561449057, 2.975403162756455, -0.9877749282400107, 8.413342339474994e-08, 2.524002701842498e-07},
    {80, 280, -2.99011353072287, 2.980321794246228, -0.9902079184894598, 4.31292372926606e-08, 1.293877118779818e-07},
    {128, 448, -2.993831742650533, 2.987700482716203, -0.9938686556735111, 1.054901987984636e-08,
     3.164705963953907e-08},
};
// Index 5 is the 128 Hz row; default_iir_row falls back to it when the whole rate matches no row.
constexpr std::size_t kDefaultRow = 5;  // 128 Hz

// NaN and infinities fail isfinite before the range test, so both set-ups reject them through
// reject_rate.
bool rate_acceptable(double sample_rate) {
    return std::isfinite(sample_rate) && sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate;
}

// calloc zero-fills the doubles and gives null on failure; the set-ups test every result after
// allocating.
double* alloc_zeroed(std::size_t count) { return static_cast<double*>(std::calloc(count, sizeof(double))); }

// Nulling after free lets cleanup run again on the same tracker, as each set-up and failure path
// does; free of null does nothing.
void release(double*& p) {
    std::free(p);
    p = nullptr;
}

// Identity quaternion, with the scalar part at index 0.
void set_identity(double* q) {
    q[0] = 1.0;
    q[1] = q[2] = q[3] = 0.0;
}

// The common tail of both set-ups.
void reset_outputs(wmtk_orientation_info_t* info, double sample_rate, double inclination) {
    // iSample 0 makes the next update's index 1, the value at which the first-generation update
    // primes its windows and filtered vectors.
    info->mag_inclination = inclination;
    info->acc_var = info->gyro_var = info->mag_var = 0.0;
    info->fs = sample_rate;
    info->mt[0] = 1.0;
    info->mt[1] = info->mt[2] = 0.0;
    info->iSample = 0;
    set_identity(info->q_current);
    set_identity(info->q_old);
    set_identity(info->q_int);
    set_identity(info->q_err);
    set_identity(info->old_qesta);
}

// Fills the first `slots` slots of the histories: orientations identity, rates zero.
void reset_histories(wmtk_orientation_info_t* info, std::size_t slots) {
    // q_buff advances 4 doubles per slot and gyro_bias_buffer 3; mag_delay_buffer keeps calloc's
    // zeros. q_buff_ind 0 is the first late write slot of measure_bias.
    for (std::size_t s = 0; s < slots; ++s) {
        set_identity(info->q_buff + 4 * s);
        info->gyro_bias_buffer[3 * s] = info->gyro_bias_buffer[3 * s + 1] = info->gyro_bias_buffer[3 * s + 2] = 0.0;
    }
    info->q_buff_ind = 0;
}

[[nodiscard]] int reject_rate(wmtk_orientation_info_t* info, double sample_rate) {
    // Cleanup frees every buffer, so the first-generation readiness check fails until a set-up
    // succeeds.
    wmtk_cleanup_orientation_info(info);
    wmtk_log_error("ERROR: Unsupported sample rate %f Hz for orientation tracker\n", sample_rate);
    return WMTK_INVALID_PARAM;
}

[[nodiscard]] int fail_allocation(wmtk_orientation_info_t* info) {
    // Also frees whichever buffers did get allocated, so a partial allocation leaves no half-built
    // history behind.
    wmtk_cleanup_orientation_info(info);
    wmtk_log_error("ERROR: Failed to initialize orientation information, %d %s\n", WMTK_MEMORY_ALLOCATION_ERROR,
                   wmtk_strerror(WMTK_MEMORY_ALLOCATION_ERROR));
    return WMTK_MEMORY_ALLOCATION_ERROR;
}

}  // namespace

// Matches the whole rate exactly; a rate with no row, e.g. 100, gives null and the caller takes
// the default row.
const IirRow* find_iir_row(int rate_hz) {
    for (const IirRow& row : kIirRows) {
        if (row.rate_hz == rate_hz) return &row;
    }
    return nullptr;
}

const IirRow& default_iir_row() { return kIirRows[kDefaultRow]; }

// Every matrix is zeroed before its diagonal is set, so nothing from an earlier set-up remains:
// transition I, process noise process·I, error covariance initial_error·I, measurement covariance
// measurement·I.
void reset_kalman(wmtk_orientation_info_t* info, double process, double initial_error, double measurement) {
    constexpr int n = 3;
    constexpr int m = 6;
    std::memset(info->x, 0, sizeof info->x);
    std::memset(info->y, 0, sizeof info->y);
    std::memset(info->state_transition_matrix, 0, n * n * sizeof(double));
    std::memset(info->process_noise_matrix, 0, n * n * sizeof(double));
    std::memset(info->error_covariance_matrix, 0, n * n * sizeof(double));
    std::memset(info->measurement_covariance_matrix, 0, m * m * sizeof(double));
    std::memset(info->measurement_matrix, 0, n * m * sizeof(double));
    for (int i = 0; i < n; ++i) {
        // i·(n+1) walks the diagonal of a flat n×n array: offsets 0, 4, 8 for n = 3.
        info->state_transition_matrix[i * (n + 1)] = 1.0;
        info->process_noise_matrix[i * (n + 1)] = process;
        info->error_covariance_matrix[i * (n + 1)] = initial_error;
    }
    for (int i = 0; i < m; ++i) info->measurement_covariance_matrix[i * (m + 1)] = measurement;
    // H = [I3; I3], 6 x 3 column-major.
    for (int i = 0; i < n; ++i) {
        // Column i starts at i·m; rows i and i+3 get 1, so both halves of the six-value y observe
        // state i directly.
        info->measurement_matrix[i * m + i] = 1.0;
        info->measurement_matrix[i * m + i + n] = 1.0;
    }
}

}  // namespace wmtk::orientation

using namespace wmtk::orientation;

extern "C" {

wmtk_orientation_info_t* wmtk_cleanup_orientation_info(wmtk_orientation_info_t* info) {
    // Null comes back unchanged; otherwise all ten buffers are freed and nulled, the three history
    // counts and the tap count zeroed, and info returned for chaining.
    if (info == nullptr) return info;
    release(info->q_buff);
    release(info->gyro_bias_buffer);
    release(info->mag_delay_buffer);
    release(info->gyro_noise_window);
    release(info->mag_noise_window);
    release(info->fir_lowpass_coefficients);
    release(info->intermediate_acc_buffer);
    release(info->intermediate_mag_buffer);
    release(info->acc_weights);
    release(info->mag_weights);
    info->q_buff_num_array_elements = 0;
    info->gyro_bias_buffer_num_array_elements = 0;
    info->mag_delay_buffer_num_array_elements = 0;
    info->num_fir_filter_taps = 0;
    return info;
}

int wmtk_initialize_orientation_info(wmtk_orientation_info_t* src, double sample_rate, wmtk_orientation_model_t model,
                                     double local_inclination_angle) {
    WMTK_CHECK_NULL(src);
    if (!rate_acceptable(sample_rate)) return reject_rate(src, sample_rate);
    const FirstGenerationTuning& t = kFirstGeneration;
    const double fs = sample_rate;
    // Variances grow with the square of the rate over kalman_reference_rate: at twice that rate
    // all three are four times their tuned values.
    const double scale = fs * fs / t.kalman_reference_rate / t.kalman_reference_rate;
    const double process = t.process_variance * scale;
    const double initial_error = t.initial_bias_variance * scale;
    const double measurement = t.measurement_variance * scale;

    // A set-up repeated at the rate the tracker already has (compensation repeats it for every
    // record until a temperature seeds its rings) says nothing new: its rate's fallback is said once.
    const bool same_rate = src->sample_rate == fs;
    // Fields not set below keep their values: the first update re-primes them.
    wmtk_cleanup_orientation_info(src);
    src->state_dimension = 3;
    src->model = static_cast<uint32_t>(model);
    src->measurement_dimension = 6;
    src->sample_rate = fs;
    src->acc_mag = t.gravity;
    src->mag_mag = t.field;
    wmtk_log_debug("Sample rate for orientation tracker = %f\n", fs);

    // A whole rate with no row uses the 128 Hz row and its 448-sample delay; the fallback is
    // logged only when the rate changed.
    const IirRow* row = find_iir_row(whole_rate(fs));
    if (row == nullptr) {
        if (!same_rate) wmtk_log_error("Unexpected sample rate %f Hz. Defaulting to 128 Hz filter.\n", fs);
        row = &default_iir_row();
    }
    // The numerator is symmetric (b0, b1, b1, b0) and a0 is 1, so a row stores only four distinct
    // coefficients plus the delay.
    src->filter_a[0] = 1.0;
    src->filter_a[1] = row->a1;
    src->filter_a[2] = row->a2;
    src->filter_a[3] = row->a3;
    src->filter_b[0] = row->b0;
    src->filter_b[1] = row->b1;
    src->filter_b[2] = row->b1;
    src->filter_b[3] = row->b0;
    src->n_samples_delay = row->n_samples_delay;

    const double* a = src->filter_a;
    const double* b = src->filter_b;
    // Each entry is a running sum of a minus a running sum of b from the other end;
    // filter_acceleration scales them by an axis's filtered value to seed its IIR state.
    src->filt_state_template[0] = a[0] - b[3];
    src->filt_state_template[1] = (a[0] + a[1]) - (b[2] + b[3]);
    src->filt_state_template[2] = (a[0] + a[1] + a[2]) - (b[1] + b[2] + b[3]);

    // S = history_seconds × whole rate; measure_bias wraps its slot indices modulo this same S.
    const std::size_t slots = static_cast<std::size_t>(t.history_seconds) * static_cast<std::size_t>(whole_rate(fs));
    src->q_buff = alloc_zeroed(4 * slots);
    src->gyro_bias_buffer = alloc_zeroed(3 * slots);
    src->mag_delay_buffer = alloc_zeroed(3 * slots);
    if (src->q_buff == nullptr || src->gyro_bias_buffer == nullptr || src->mag_delay_buffer == nullptr) {
        return fail_allocation(src);
    }
    // Counts are set only once all three allocations succeed; the slot checks of the update
    // compare offsets against them.
    src->q_buff_num_array_elements = static_cast<uint32_t>(4 * slots);
    src->gyro_bias_buffer_num_array_elements = static_cast<uint32_t>(3 * slots);
    src->mag_delay_buffer_num_array_elements = static_cast<uint32_t>(3 * slots);
    reset_histories(src, slots);

    // reset_outputs sets fs again and puts every orientation quaternion at identity.
    reset_kalman(src, process, initial_error, measurement);
    src->mag_mag = t.field;
    reset_outputs(src, fs, local_inclination_angle);
    return WMTK_OK;
}

int wmtk_initialize_orientation_info_v2(wmtk_orientation_info_t* src, double sample_rate,
                                        wmtk_orientation_model_t model, double local_inclination_angle) {
    WMTK_CHECK_NULL(src);
    if (!rate_acceptable(sample_rate)) return reject_rate(src, sample_rate);
    const double fs = sample_rate;

    // Freeing must come before the memset, which would otherwise drop the only pointers to the old
    // buffers; afterwards every field, iSample and q_buff_ind included, starts at 0.
    wmtk_cleanup_orientation_info(src);
    std::memset(src, 0, sizeof *src);
    const SecondGenerationTuning& t = kSecondGeneration;
    // Only the process variance depends on the rate, falling with its square: at 100 Hz it is the
    // tuned value over 10000.
    const double process = t.process_variance / fs / fs;
    const double initial_error = t.initial_bias_variance;
    const double measurement = t.measurement_variance;

    src->state_dimension = 3;
    src->model = static_cast<uint32_t>(model);
    src->measurement_dimension = 6;
    src->sample_rate = fs;
    src->acc_mag = t.gravity;
    src->mag_mag = t.field;
    wmtk_log_debug("Sample rate for orientation tracker = %f\n", fs);

    const std::size_t r = static_cast<std::size_t>(whole_rate(fs));
    const std::size_t nw = static_cast<std::size_t>(noise_window_length(fs));
    const std::size_t taps = static_cast<std::size_t>(fir_tap_count(fs));
    // With r the whole rate, the histories hold 5·r slots: 20·r doubles of 4-wide orientations,
    // 15·r of 3-wide vectors.
    src->q_buff = alloc_zeroed(20 * r);
    src->gyro_bias_buffer = alloc_zeroed(15 * r);
    src->mag_delay_buffer = alloc_zeroed(15 * r);
    src->q_buff_num_array_elements = static_cast<uint32_t>(20 * r);
    src->gyro_bias_buffer_num_array_elements = static_cast<uint32_t>(15 * r);
    src->mag_delay_buffer_num_array_elements = static_cast<uint32_t>(15 * r);
    src->num_samples_noise_window = static_cast<uint32_t>(nw);
    // Extra slots past the samples: kNoiseSumSlots for the gyroscope window, fir_fold_slots(taps)
    // for acc_weights, kMagSumSlots for mag_weights.
    src->gyro_noise_window = alloc_zeroed(3 * nw + kNoiseSumSlots);
    src->mag_noise_window = alloc_zeroed(3 * nw);
    src->num_fir_filter_taps = static_cast<uint32_t>(taps);
    src->fir_lowpass_coefficients = alloc_zeroed(taps);
    src->intermediate_acc_buffer = alloc_zeroed(3 * taps);
    src->intermediate_mag_buffer = alloc_zeroed(3 * taps);
    src->acc_weights = alloc_zeroed(taps + fir_fold_slots(taps));
    src->mag_weights = alloc_zeroed(taps + kMagSumSlots);

    // The FIR is designed only into an allocated array and its status is not kept; any null is
    // caught by the next test.
    if (src->fir_lowpass_coefficients != nullptr) {
        (void)wmtk_design_lowpass_fir(t.cutoff, fs, static_cast<int>(taps), src->fir_lowpass_coefficients);
    }
    if (src->q_buff == nullptr || src->gyro_bias_buffer == nullptr || src->mag_delay_buffer == nullptr ||
        src->gyro_noise_window == nullptr || src->mag_noise_window == nullptr ||
        src->fir_lowpass_coefficients == nullptr || src->intermediate_acc_buffer == nullptr ||
        src->intermediate_mag_buffer == nullptr || src->acc_weights == nullptr || src->mag_weights == nullptr) {
        return fail_allocation(src);
    }
    // Only the 5·r slots the arrays were sized for are filled.
    reset_histories(src, 5 * r);

    reset_kalman(src, process, initial_error, measurement);
    src->mag_mag = t.field;
    reset_outputs(src, fs, local_inclination_angle);
    return WMTK_OK;
}

}  // extern "C"
