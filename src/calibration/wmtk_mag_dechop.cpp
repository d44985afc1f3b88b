// Magnetometer set/reset filter. The polarity of the magnetometer flips every half second,
// locked to the sync clock (2560 counts per second); each axis reads +field + offset for one
// half-second and -field + offset for the next, with a short settling transient after a flip.
#include "calibration/wmtk_mag_dechop.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "calibration/kalman_filter_fixed.h"
#include "foundation/wmtk_output_rates.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

namespace {

constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
constexpr int kMinSampleRate = 1;
constexpr int kMaxSampleRate = WMTK_SYNC_COUNTS_PER_SECOND;
using wmtk::math::kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- step-response tables of the newer set-up ----------------------------------------------------

using StepTable = double[3][6];  // per axis X, Y, Z: stepResponse[0..5]

constexpr uint32_t bit(WMTK_Decimation_Rates d) { return 1u << static_cast<unsigned>(d); }

struct RateSteps {
    uint32_t table_decimations;  // decimations whose step response is the table below
    bool computed_at_1x1;        // 1x1 computes the step response instead
    StepTable table;
};

// Indexed by output-select value 0 .. 5 (20, 32, 40, 64, 80, 128 Hz); every decimation of these
// rates that is neither tabled nor computed is an unexpected configuration.
constexpr RateSteps kRateSteps[] = {
    {bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_2x2) | bit(WMTK_DECIMATE_4x2) | bit(WMTK_DECIMATE_4x4) |
         bit(WMTK_DECIMATE_8x4),
     true,
     {{0, -0.0035, 0.0505, 0.9345, 1.004, 1.0},
      {0, -0.0075, 0.087, 0.9725, 1.0, 1.0},
      {0, -0.009, 0.108, 0.9935, 0.998, 1.0}}},
    {bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_2x2) | bit(WMTK_DECIMATE_5x1) | bit(WMTK_DECIMATE_4x2) |
         bit(WMTK_DECIMATE_5x2) | bit(WMTK_DECIMATE_4x4) | bit(WMTK_DECIMATE_5x4) | bit(WMTK_DECIMATE_8x5),
     true,
     {{0, -0.002, 0.044, 0.916, 1.005, 1.0},
      {0, -0.004, 0.09, 0.972, 1.01, 1.0},
      {0, -0.009, 0.106, 0.991, 0.999, 1.0}}},
    {bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_2x2) | bit(WMTK_DECIMATE_4x2) | bit(WMTK_DECIMATE_4x4) |
         bit(WMTK_DECIMATE_8x4),
     true,
     {{0, -0.021, 0.453, 1.026, 1.0, 1.0},
      {0, -0.044, 0.612, 1.003, 0.992, 1.0},
      {0, -0.047, 0.713, 1.007, 0.998, 1.0}}},
    {bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_2x2) | bit(WMTK_DECIMATE_5x1) | bit(WMTK_DECIMATE_5x2) |
         bit(WMTK_DECIMATE_5x4),
     true,
     {{0, -0.024, 0.442, 1.012, 1.0, 1.0},
      {0, -0.029, 0.601, 0.994, 0.999, 1.0},
      {0, -0.044, 0.711, 1.002, 1.001, 1.0}}},
    {bit(WMTK_DECIMATE_1x1) | bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_2x2) | bit(WMTK_DECIMATE_4x2) |
         bit(WMTK_DECIMATE_4x4),
     false,
     {{0, -0.001, 0.431, 0.985, 1.001, 1.0}, {0, 0.007, 0.704, 0.984, 1.002, 1.0}, {0, 0, 0.859, 0.996, 0.997, 1.0}}},
    {bit(WMTK_DECIMATE_1x1) | bit(WMTK_DECIMATE_2x1) | bit(WMTK_DECIMATE_5x1) | bit(WMTK_DECIMATE_5x2),
     false,
     {{0, -0.003, 0.424, 0.942, 0.994, 1.0},
      {0, -0.011, 0.69, 0.973, 0.976, 1.0},
      {0, 0.002, 0.861, 0.987, 1.001, 1.0}}},
};
constexpr uint32_t kRateStepsCount = sizeof(kRateSteps) / sizeof(kRateSteps[0]);
constexpr uint32_t kLastDecimation = WMTK_DECIMATE_8x8;

// Axis index of a channel character, -1 for any other character.
int axis_index(char channel) {
    switch (channel) {
        case 'X': return 0;
        case 'Y': return 1;
        case 'Z': return 2;
        default: return -1;
    }
}

// Settling delay of an axis in sync counts (the axes are sampled one after another).
double axis_delay_counts(char channel) {
    switch (channel) {
        case 'X': return 7;
        case 'Y': return 13;
        case 'Z': return 19;
        default: return 0;
    }
}

// ---- older set-up ----------------------------------------------------------------------------------

constexpr double kOldTables[4][5] = {
    {0, 0, 0.6039, 0.9647, 0.9964},
    {0, 0, 0.8124, 0.9796, 1.0},
    {0, 0, 0.8785, 0.9679, 0.9993},
    {0, 0, 0, 0, 0},  // any other channel
};

void set_identity(double* m, int n, double diagonal) {
    std::memset(m, 0, sizeof(double) * static_cast<std::size_t>(n * n));
    for (int i = 0; i < n; ++i) m[i * (n + 1)] = diagonal;
}

// The refinement filter is switched off (all zero) in filters set up the older way.
bool step_response_filter_enabled(const wmtk_mag_step_response_state_t& f) {
    for (double v : f.state_transition_matrix)
        if (v != 0) return true;
    return false;
}

// The two-state field/offset filter of both set-ups: state (0, initialBias), x0 forgotten and x1
// carried over at every update, the measurement matrix from stepResponse[0..5] with the offset
// column 1, diagonal process noise (q0, q1), noise r on the whole 6 x 6 diagonal, initial
// covariance (p0, p1), an empty flip window and no flag seen yet.
void set_up_field_filter(wmtk_mag_dechop_state_t* dest, double initialBias, double q0, double q1, double r, double p0,
                         double p1) {
    dest->state[0] = 0;
    dest->state[1] = initialBias;
    const double transition[4] = {0, 0, 0, 1};
    std::memcpy(dest->state_transition_matrix, transition, sizeof(transition));
    const double process[4] = {q0, 0, 0, q1};
    std::memcpy(dest->process_noise_matrix, process, sizeof(process));
    for (int j = 0; j < 6; ++j) {
        dest->measurement_matrix[j] = 1 - 2 * dest->stepResponse[j];
        dest->measurement_matrix[6 + j] = 1;
    }
    set_identity(dest->measurement_noise_matrix, 6, r);
    const double covariance[4] = {p0, 0, 0, p1};
    std::memcpy(dest->error_covariance_matrix, covariance, sizeof(covariance));
    for (double& m : dest->measurement) m = kNaN;
    for (double& f : dest->filtered_measurement) f = 0;
    dest->set_reset_flag = 0;
    dest->polarity = 0;
    dest->iSample = 0;
    dest->invalid_rate_reported = 0;
}

}  // namespace

namespace wmtk::calibration {

bool select_step_response(double step_response[6], char channelXYZ, uint32_t sample_rate_hz, uint32_t decimation_rate) {
    const uint32_t rate_index = wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(sample_rate_hz);
    if (rate_index >= kRateStepsCount || decimation_rate > kLastDecimation) return false;
    const RateSteps& steps = kRateSteps[rate_index];

    if (decimation_rate == WMTK_DECIMATE_1x1 && steps.computed_at_1x1) {
        // First-order settling with a 50 Hz corner, delayed by the axis's sampling slot.
        // fs is the device's rate; a rate of 0 (which maps to 20 Hz) uses the rate it maps to.
        const double fs = static_cast<double>(
            sample_rate_hz != 0
                ? sample_rate_hz
                : wmtk_monitor_output_select_rate_t_to_int(static_cast<wmtk_monitor_output_select_rate_t>(rate_index)));
        const double d = axis_delay_counts(channelXYZ) * fs / static_cast<double>(kSyncCountsPerSecond);
        step_response[0] = 0;
        step_response[1] = 0;
        for (int k = 0; k < 4; ++k) step_response[2 + k] = 1 - std::exp(-((k + d) / fs) * 2 * kPi * 50);
        return true;
    }
    if ((steps.table_decimations & (1u << decimation_rate)) != 0) {
        const int axis = axis_index(channelXYZ);
        if (axis < 0) return false;
        std::memcpy(step_response, steps.table[axis], sizeof(steps.table[axis]));
        return true;
    }
    wmtk_log_error("Unexpected sensor configuration detected. Output select = %u, Decimation rate = %u\n", rate_index,
                   decimation_rate);
    return false;
}

wmtk_mag_dechop_state_t* initialize_mag_dechop_state_for_rate(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                              double initialBias, uint32_t sample_rate_hz,
                                                              uint32_t decimation_rate) {
    if (dest == nullptr) return nullptr;
    wmtk_log_debug("initialBias = %f\n", initialBias);
    // Without a table or formula the state keeps the step response it held.
    select_step_response(dest->stepResponse, channelXYZ, sample_rate_hz, decimation_rate);
    const double* sr = dest->stepResponse;
    wmtk_log_debug("stepResponse = [%f, %f, %f, %f, %f]\n", sr[0], sr[1], sr[2], sr[3], sr[4]);

    set_up_field_filter(dest, initialBias, 100000, 1, 200, 10000, 2e13);

    wmtk_mag_step_response_state_t& f = dest->stepResponseEstimate;
    std::memset(&f, 0, sizeof(f));
    for (int k = 0; k < 3; ++k) f.state[k] = sr[k + 1];
    set_identity(f.state_transition_matrix, 3, 1);
    set_identity(f.measurement_matrix, 3, 1);
    set_identity(f.process_noise_matrix, 3, 1e-8);
    set_identity(f.measurement_noise_matrix, 3, 1);
    set_identity(f.error_covariance_matrix, 3, 1e-6);
    f.error_covariance_matrix[4] = 1e-4;
    return dest;
}

bool mag_dechop_state_needs_reset(const wmtk_mag_dechop_state_t* state) {
    const double x0 = state->state[0];
    const double x1 = state->state[1];
    return !std::isfinite(x0) || !std::isfinite(x1) || std::fabs(x0) > 100000 || std::fabs(x1) > 100000;
}

}  // namespace wmtk::calibration

namespace {

// The steps of wmtk_dechop_mag(), in their order.

// Where a sample lies in the set/reset cycle: its index within its half-second (0 for the first
// sample after a flip), the polarity's sign (+1 in the first half, -1 in the second) and the
// samples in a half.
struct Phase {
    int index;
    int sign;
    int half;
};

// The phase of the sample at sync_value; sample_rate lies within 1 .. 2560.
Phase phase_in_cycle(uint64_t sync_value, int sample_rate) {
    const int step = static_cast<int>(kSyncCountsPerSecond) / sample_rate;
    const int n = static_cast<int>((sync_value % kSyncCountsPerSecond) / static_cast<uint64_t>(step));
    const int half = sample_rate / 2;
    if (n > half - 1) return Phase{n - half, -1, half};
    return Phase{n, 1, half};
}

// True when the flip window (the last sample before the flip and the first five after it) holds
// six samples.
bool window_complete(const double* meas) {
    bool complete = true;
    for (int j = 0; j < 6; ++j) complete = complete && !std::isnan(meas[j]);
    return complete;
}

// Refines the learned settling from the observed fractions of the new polarity (sign f), after
// the field filter's step. A zero field estimate (a stuck axis) or a non-finite fraction would
// poison the estimate for good: then nothing changes.
void refine_step_response(wmtk_mag_dechop_state_t* state, int f) {
    const double* x = state->state;
    const double* meas = state->measurement;
    double* sr = state->stepResponse;
    wmtk_mag_step_response_state_t& est = state->stepResponseEstimate;
    if (!step_response_filter_enabled(est) || x[0] == 0) return;
    double e[3];
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
        e[k] = (meas[k + 1] - x[1]) * (0.5 * f) / x[0] + 0.5;
        finite = finite && std::isfinite(e[k]);
    }
    if (!finite) return;
    for (int k = 0; k < 3; ++k) {
        est.measurement[k] = e[k];
        double noise = (e[k] - sr[k + 1]) * (e[k] - sr[k + 1]);
        if (noise < 0.0004) noise = 1e-5;
        est.measurement_noise_matrix[k * 4] = noise;
    }
    wmtk::kalman::step<3, 3>(est.state, est.state_transition_matrix, est.process_noise_matrix, est.measurement,
                             est.measurement_matrix, est.measurement_noise_matrix, est.error_covariance_matrix,
                             est.filtered_measurement);
    for (int k = 0; k < 3; ++k) sr[k + 1] = est.state[k];
}

// The update at the fifth sample after a flip to the polarity of sign f, with the window complete:
// the field/offset filter's step, the refinement of the settling, and the window's samples
// corrected for the transient, in the output's sign convention.
void update_at_flip(wmtk_mag_dechop_state_t* state, int f) {
    double* meas = state->measurement;
    const double* sr = state->stepResponse;
    const double* x = state->state;
    for (int j = 0; j < 6; ++j) state->measurement_matrix[j] = (1 - 2 * sr[j]) * (-f);
    wmtk::kalman::step<2, 6>(state->state, state->state_transition_matrix, state->process_noise_matrix, meas,
                             state->measurement_matrix, state->measurement_noise_matrix, state->error_covariance_matrix,
                             state->filtered_measurement);
    refine_step_response(state, f);
    meas[0] -= x[1];
    meas[1] -= x[1];
    for (int c = 2; c < 6; ++c) meas[c] = (-f) * ((meas[c] - x[1]) + (1 - sr[c]) * x[0] * 2 * f);
}

// The output for the sample m (offset already removed) at phase p. The reference of the old
// polarity for the settling samples: the last sample before the flip and the first after it
// (which still reads the old polarity), averaged; a filter whose first sample is the first after a
// flip has only that one.
double settled_output(wmtk_mag_dechop_state_t* state, double m, const Phase& p, bool first_update) {
    const int i = p.index;
    double* reference = &state->filtered_measurement[0];
    if (i == p.half - 1) *reference = m;
    if (i == 0) *reference = first_update ? m : (*reference + m) / 2;
    if (i >= 0 && i <= 4) m -= 2 * (1 - state->stepResponse[i + 1]) * *reference;
    return (-p.sign) * m;
}

}  // namespace

extern "C" {

wmtk_mag_dechop_state_t* wmtk_initialize_mag_dechop_state2(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                           double initialBias, wmtk_device_info_t* device_info) {
    if (dest == nullptr) return nullptr;
    if (device_info == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "device_info");
        return dest;
    }
    return wmtk::calibration::initialize_mag_dechop_state_for_rate(
        dest, channelXYZ, initialBias, device_info->sample_rate, static_cast<uint32_t>(device_info->decimation_rate));
}

wmtk_mag_dechop_state_t* wmtk_initialize_mag_dechop_state(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                          double initialBias) {
    if (dest == nullptr) return nullptr;
    const int axis = axis_index(channelXYZ);
    const double* t = kOldTables[axis < 0 ? 3 : axis];
    double* sr = dest->stepResponse;
    sr[0] = t[0];
    sr[1] = t[1];
    for (int j = 2; j < 5; ++j) sr[j] = 1 - t[j];
    // This set-up knows five measurements; the sixth (sample 4 after a flip) counts as settled.
    sr[5] = 1;

    set_up_field_filter(dest, initialBias, 10, 0.04, 0.5, 10, 10000);
    // No step-response refinement for these filters.
    std::memset(&dest->stepResponseEstimate, 0, sizeof(dest->stepResponseEstimate));
    return dest;
}

double wmtk_dechop_mag(wmtk_mag_dechop_state_t* state, double measurement, uint64_t sync_value, int sample_rate) {
    if (state == nullptr) return measurement;
    double m = measurement;
    const double* x = state->state;

    if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
        if (state->invalid_rate_reported == 0) {
            wmtk_log_error("Magnetometer set/reset filter: sample rate %d Hz is outside 1 to 2560, not filtering\n",
                           sample_rate);
            state->invalid_rate_reported = 1;
        }
        return m - x[1];
    }

    const Phase p = phase_in_cycle(sync_value, sample_rate);
    const int i = p.index;
    state->iSample = i;
    // A filter that was just set up has seen no sample before this one.
    const bool first_update = state->set_reset_flag == 0;
    if (first_update) {
        state->set_reset_flag = p.sign;
        state->polarity = -p.sign;
    }
    if (i == 1) state->polarity = -p.sign;

    double* meas = state->measurement;
    if (i == p.half - 1) meas[0] = m;
    if (i >= 0 && i <= 4) meas[i + 1] = m;
    if (i == 4 && window_complete(meas)) update_at_flip(state, p.sign);
    if (i > 4 && i < p.half - 1) {
        for (double& v : state->measurement) v = kNaN;  // a new flip collection starts
    }
    return settled_output(state, m - x[1], p, first_update);
}

}  // extern "C"
