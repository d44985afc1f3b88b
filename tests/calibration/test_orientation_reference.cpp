// The second-generation update against its straightforward form: the FIR walked with a modulo per
// tap, the field's weighted mean summed over the whole ring and the noise windows' mean and
// variance summed over the window on every sample.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "calibration/wmtk_orientation.h"
#include "test_orientation_support.h"

using namespace orientation_test;
namespace wo = wmtk::orientation;

namespace {

// The second-generation step with its two low-pass filters in the straightforward form: the FIR
// walked with a modulo per tap and the field's weighted mean summed over the whole ring. The steps
// around them are the tracker's own.
int reference_update_v2(wmtk_orientation_info_t* info, double* acc, double* gyro, double* mag) {
    if (!wo::motion_sample_usable(acc, gyro)) return WMTK_BAD_DATA;
    if (wo::reject_magnetometer(info->model, mag)) return WMTK_BAD_DATA;
    wo::StepV2 step;
    wo::begin_step_v2(info, acc, gyro, mag, &step);
    const int n = step.n;
    const int taps = static_cast<int>(info->num_fir_filter_taps);
    // The noise windows' moments summed over the whole window.
    const int nw = static_cast<int>(info->num_samples_noise_window);
    for (int k = 0; k < 3; ++k) {
        const double* window = info->gyro_noise_window + k * nw;
        double sum = 0.0;
        for (int s = 0; s < nw; ++s) sum += window[s];
        const double mean = sum / nw;
        double dev = 0.0;
        for (int s = 0; s < nw; ++s) dev += (window[s] - mean) * (window[s] - mean);
        step.gyro_mean[k] = mean;
        step.window_var[k] = n < nw ? 1.0 : dev / (nw - 1);
    }
    const int slot = n % taps;

    for (int k = 0; k < 3; ++k) info->intermediate_acc_buffer[k * taps + slot] = step.pred.acc_e[k];
    info->acc_weights[slot] = 1.0;
    for (int i = 0; i < 3; ++i) {
        double num = 0.0;
        double den = 0.0;
        for (int j = 0; j < taps; ++j) {
            const int s = (n + j + 1) % taps;
            num +=
                info->fir_lowpass_coefficients[j] * info->acc_weights[s] * info->intermediate_acc_buffer[i * taps + s];
            den += info->fir_lowpass_coefficients[j] * info->acc_weights[s];
        }
        info->acc_filt[i] = num / den;
    }

    wo::FieldReference ref;
    wo::field_reference(info, mag, step.pred.p, step.pred.acc_filt_old, step.pred.acc_filt_old, &ref);
    if (info->model == WMTK_ORIENTATION_MODEL_NO_MAG) {
        std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
    } else {
        const wo::FieldWeight fw = info->model == WMTK_ORIENTATION_MODEL_ALL
                                       ? wo::field_weight_v2(ref, n, info->sample_rate)
                                       : wo::FieldWeight{1.0, false};
        const double* value = fw.carry ? ref.mt : ref.mag_e;
        for (int k = 0; k < 3; ++k) info->intermediate_mag_buffer[k * taps + slot] = value[k];
        info->mag_weights[slot] = fw.weight;
        if (fw.carry) {
            std::memcpy(info->mag_filt, ref.mt, sizeof ref.mt);
        } else {
            for (int i = 0; i < 3; ++i) {
                double num = 0.0;
                double den = 0.0;
                for (int s = 0; s < taps; ++s) {
                    num += info->mag_weights[s] * info->intermediate_mag_buffer[i * taps + s];
                    den += info->mag_weights[s];
                }
                info->mag_filt[i] = num / den;
            }
        }
    }
    wo::finish_step_v2(info, step, gyro);
    return WMTK_OK;
}

double* clone(const double* src, std::size_t count) {
    double* p = static_cast<double*>(std::malloc(count * sizeof(double)));
    std::memcpy(p, src, count * sizeof(double));
    return p;
}

// A tracker copied with buffers of its own.
void deep_copy(const wmtk_orientation_info_t& src, wmtk_orientation_info_t* dst) {
    *dst = src;
    const std::size_t nw = src.num_samples_noise_window;
    const std::size_t taps = src.num_fir_filter_taps;
    dst->q_buff = clone(src.q_buff, src.q_buff_num_array_elements);
    dst->gyro_bias_buffer = clone(src.gyro_bias_buffer, src.gyro_bias_buffer_num_array_elements);
    dst->mag_delay_buffer = clone(src.mag_delay_buffer, src.mag_delay_buffer_num_array_elements);
    dst->gyro_noise_window = clone(src.gyro_noise_window, 3 * nw + wo::kNoiseSumSlots);
    dst->mag_noise_window = clone(src.mag_noise_window, 3 * nw);
    dst->fir_lowpass_coefficients = clone(src.fir_lowpass_coefficients, taps);
    dst->intermediate_acc_buffer = clone(src.intermediate_acc_buffer, 3 * taps);
    dst->intermediate_mag_buffer = clone(src.intermediate_mag_buffer, 3 * taps);
    dst->acc_weights = clone(src.acc_weights, taps + wo::fir_fold_slots(taps));
    dst->mag_weights = clone(src.mag_weights, taps + wo::kMagSumSlots);
}

// A sensor moving irregularly through a field that is disturbed now and then, so the field
// weights take every value (2, 1, 0.1 and the carried-along case).
class Motion {
public:
    explicit Motion(double fs, unsigned seed) : fs_(fs), rng_(seed) {
        q_[0] = 0.9;
        q_[1] = 0.3;
        q_[2] = -0.2;
        q_[3] = 0.25;
        const double len = std::sqrt(q_[0] * q_[0] + q_[1] * q_[1] + q_[2] * q_[2] + q_[3] * q_[3]);
        for (double& v : q_) v /= len;
    }
    Reading next() {
        std::normal_distribution<double> noise(0.0, 1.0);
        const double t = n_ / fs_;
        double omega[3] = {0.8 * std::sin(1.3 * t), 0.5 * std::cos(0.7 * t) - 0.2, 0.6 * std::sin(0.4 * t + 1.0)};
        advance(q_, omega, 1.0 / fs_);
        Reading r = sensor_reading(q_, omega);
        for (int k = 0; k < 3; ++k) {
            r.acc[k] += 0.05 * noise(rng_) + 0.8 * std::sin(2.1 * t + k);
            r.gyro[k] += 0.002 * noise(rng_) + 0.004;
            r.mag[k] += 0.3 * noise(rng_);
        }
        const double phase = std::fmod(t, 4.0);
        if (phase > 2.5 && phase < 3.0) r.mag[0] += 20.0;               // strong disturbance
        if (phase > 3.2 && phase < 3.6) r.mag[1] += 3.0 + 2.0 * phase;  // moderate disturbance
        ++n_;
        return r;
    }

private:
    double fs_;
    std::mt19937_64 rng_;
    double q_[4];
    long n_ = 0;
};

class OrientationReference : public QuietLog {};

// From identical states, one step of the tracker and of the straightforward form give the same
// filtered vectors: early (ring partly weighted), after the ring has gone round, and next to the
// periodic re-summing of the field sums.
TEST_F(OrientationReference, OneStepFromIdenticalStates) {
    struct Case {
        double fs;
        wmtk_orientation_model_t model;
        int warm;
    };
    const Case cases[] = {
        {128.0, WMTK_ORIENTATION_MODEL_ALL, 40},
        {128.0, WMTK_ORIENTATION_MODEL_ALL, 1300},
        {128.0, WMTK_ORIENTATION_MODEL_ALL, 2 * 1281 + 7},
        {128.0, WMTK_ORIENTATION_MODEL_ALL, 3 * wo::kMagSumRefreshInterval - 1},
        {128.0, WMTK_ORIENTATION_MODEL_ALL, 4000},
        {128.0, WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG, 1500},
        {128.0, WMTK_ORIENTATION_MODEL_NO_MAG, 1500},
        {285.714, WMTK_ORIENTATION_MODEL_ALL, 3100},
        {1000.0, WMTK_ORIENTATION_MODEL_ALL, 10500},
    };
    for (const Case& c : cases) {
        Tracker t(Generation::second);
        ASSERT_EQ(t.setup(c.fs, c.model), WMTK_OK);
        Motion motion(c.fs, 7);
        for (int n = 0; n < c.warm; ++n) {
            Reading r = motion.next();
            ASSERT_EQ(t.update(r), WMTK_OK);
        }
        for (int step = 0; step < 3; ++step) {
            wmtk_orientation_info_t ref{};
            deep_copy(t.info, &ref);
            Reading r1 = motion.next();
            Reading r2 = r1;
            ASSERT_EQ(t.update(r1), WMTK_OK);
            ASSERT_EQ(reference_update_v2(&ref, r2.acc, r2.gyro, r2.mag), WMTK_OK);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(t.info.acc_filt[k], ref.acc_filt[k], 1e-13) << c.fs << " " << c.warm << " " << k;
                EXPECT_NEAR(t.info.mag_filt[k], ref.mag_filt[k], 1e-13) << c.fs << " " << c.warm << " " << k;
            }
            EXPECT_LT(angle_between(t.info.q_current, ref.q_current), 1e-12);
            wmtk_cleanup_orientation_info(&ref);
        }
    }
}

// Over a short run from the set-up the quaternions of both forms agree.
TEST_F(OrientationReference, ShortRunAgrees) {
    for (wmtk_orientation_model_t model : {WMTK_ORIENTATION_MODEL_ALL, WMTK_ORIENTATION_MODEL_NO_MAG}) {
        Tracker fast(Generation::second);
        Tracker slow(Generation::second);
        ASSERT_EQ(fast.setup(128.0, model), WMTK_OK);
        ASSERT_EQ(slow.setup(128.0, model), WMTK_OK);
        Motion motion(128.0, 11);
        double worst = 0.0;
        for (int n = 0; n < 3 * 128; ++n) {
            Reading a = motion.next();
            Reading b = a;
            ASSERT_EQ(fast.update(a), WMTK_OK);
            ASSERT_EQ(reference_update_v2(&slow.info, b.acc, b.gyro, b.mag), WMTK_OK);
            worst = std::fmax(worst, angle_between(fast.info.q_current, slow.info.q_current));
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(a.gyro[k], b.gyro[k], 1e-12) << n;
        }
        EXPECT_LT(worst, 1e-9) << model;
    }
}

// Past the FIR ring (the folded form of the filter from there on) and several re-sums of the
// running sums, over model ALL's field weighting and disturbances, the two forms stay together.
TEST_F(OrientationReference, RunPastTheRingAgrees) {
    Tracker fast(Generation::second);
    Tracker slow(Generation::second);
    ASSERT_EQ(fast.setup(128.0, WMTK_ORIENTATION_MODEL_ALL), WMTK_OK);
    ASSERT_EQ(slow.setup(128.0, WMTK_ORIENTATION_MODEL_ALL), WMTK_OK);
    Motion motion(128.0, 13);
    double worst = 0.0, worst_acc = 0.0;
    for (int n = 0; n < 25 * 128; ++n) {
        Reading a = motion.next();
        Reading b = a;
        ASSERT_EQ(fast.update(a), WMTK_OK);
        ASSERT_EQ(reference_update_v2(&slow.info, b.acc, b.gyro, b.mag), WMTK_OK);
        worst = std::fmax(worst, angle_between(fast.info.q_current, slow.info.q_current));
        for (int k = 0; k < 3; ++k)
            worst_acc = std::fmax(worst_acc, std::fabs(fast.info.acc_filt[k] - slow.info.acc_filt[k]));
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_LT(worst_acc, 1e-12);
}

}  // namespace
