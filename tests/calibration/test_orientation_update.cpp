// Behaviour of the orientation update of both tracker generations on synthetic sensors.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration/wmtk_orientation.h"
#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

constexpr double kRate = 128.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OrientationUpdate : public QuietLog, public ::testing::WithParamInterface<Generation> {};
class OrientationRuns : public QuietLog {};

INSTANTIATE_TEST_SUITE_P(BothGenerations, OrientationUpdate, ::testing::Values(Generation::first, Generation::second),
                         [](const ::testing::TestParamInfo<Generation>& p) {
                             return std::string(generation_name(p.param));
                         });

// Angle of the sensor's x axis from the horizontal plane: the static estimate detours near +-90 deg.
double x_axis_elevation(const double* q) {
    double x_s[3] = {1.0, 0.0, 0.0};
    double qq[4] = {q[0], q[1], q[2], q[3]};
    double x_e[3];
    wmtk_rotate_vector(x_s, qq, x_e);
    return std::asin(std::fmin(1.0, std::fabs(x_e[2])));
}

TEST_P(OrientationUpdate, StillLevelNorthIsExactlyIdentity) {
    Tracker t(GetParam());
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    for (int n = 0; n < 700; ++n) {
        ASSERT_EQ(t.update(sensor_reading(q)), WMTK_OK);
        ASSERT_EQ(t.info.q_current[0], 1.0) << n;
        ASSERT_EQ(t.info.q_current[1], 0.0) << n;
        ASSERT_EQ(t.info.q_current[2], 0.0) << n;
        ASSERT_EQ(t.info.q_current[3], 0.0) << n;
        ASSERT_EQ(t.info.x[0], 0.0);
        ASSERT_EQ(t.info.x[1], 0.0);
        ASSERT_EQ(t.info.x[2], 0.0);
    }
}

// A held orientation is found on the first sample and kept; the estimate's 20 degree detour near a
// vertical x axis has 7-digit constants, so it is held less tightly there.
TEST_P(OrientationUpdate, RandomStaticOrientationIsHeld) {
    std::mt19937_64 rng(20240611);
    int near_vertical = 0;
    for (int trial = 0; trial < 24; ++trial) {
        double q[4];
        random_orientation(rng, q);
        if (trial == 0) {  // x axis within a few degrees of vertical
            const double tilt[4] = {std::cos(0.5 * (kPi / 2 - 0.03)), 0.0, -std::sin(0.5 * (kPi / 2 - 0.03)), 0.0};
            std::memcpy(q, tilt, sizeof q);
        }
        Tracker t(GetParam());
        ASSERT_EQ(t.setup(kRate), WMTK_OK);
        Reading first = sensor_reading(q);
        double expected_first[4];
        wmtk_qest(first.acc, first.mag, expected_first, nullptr);
        ASSERT_EQ(t.update(first), WMTK_OK);
        EXPECT_LT(angle_between(t.info.q_current, expected_first), 1e-12) << trial;

        for (int n = 1; n < 320; ++n) ASSERT_EQ(t.update(sensor_reading(q)), WMTK_OK);
        const bool detour = x_axis_elevation(q) > (90.0 - 6.0) * kPi / 180.0;
        near_vertical += detour ? 1 : 0;
        EXPECT_LT(angle_between(t.info.q_current, q), detour ? 2e-5 : 1e-7) << "trial " << trial;
    }
    EXPECT_GE(near_vertical, 1);
}

// A constant gyroscope offset while still ends up in the bias state and is removed from the
// returned rate.
TEST_P(OrientationUpdate, ConstantGyroscopeOffsetIsLearned) {
    const bool first = GetParam() == Generation::first;
    const int samples = first ? 1000 : 2000;
    const double share = first ? 0.97 : 0.96;
    const double offset[3] = {0.01, -0.02, 0.005};
    const double q[4] = {0.9, 0.1, -0.3, 0.2};
    double qn[4];
    const double len = std::sqrt(0.81 + 0.01 + 0.09 + 0.04);
    for (int i = 0; i < 4; ++i) qn[i] = q[i] / len;

    Tracker t(GetParam());
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    Reading r = sensor_reading(qn, nullptr, offset);
    ASSERT_EQ(t.update(r), WMTK_OK);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.gyro[k], offset[k]) << "the bias starts at zero";
    for (int n = 1; n < samples; ++n) {
        r = sensor_reading(qn, nullptr, offset);
        ASSERT_EQ(t.update(r), WMTK_OK);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(t.info.x[k] / offset[k], share) << k;
        EXPECT_LE(t.info.x[k] / offset[k], 1.02) << k;
        EXPECT_LT(std::fabs(r.gyro[k]), std::fabs(offset[k]) * (1.0 - share) + 1e-12) << k;
    }
}

struct Rotation {
    const char* name;
    double axis[3];
};
constexpr Rotation kRotations[] = {{"z", {0.0, 0.0, 1.0}}, {"x", {1.0, 0.0, 0.0}}, {"tilted", {0.0, 0.6, 0.8}}};

// Runs `still` samples at rest and then 2 s of rotation at pi/2 rad/s, returning the largest error
// during the rotation.
double rotation_error(Generation g, wmtk_orientation_model_t model, const Rotation& rot, int still) {
    Tracker t(g);
    EXPECT_EQ(t.setup(kRate, model), WMTK_OK);
    double q[4] = {0.95, 0.05, 0.2, -0.22};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= len;
    double worst = 0.0;
    const double omega[3] = {rot.axis[0] * kPi / 2, rot.axis[1] * kPi / 2, rot.axis[2] * kPi / 2};
    // Without the field the heading is the tracker's own: compare after removing the turn about
    // the vertical found at the end of the rest.
    double heading[4] = {1.0, 0.0, 0.0, 0.0};
    for (int n = 0; n < still + 2 * static_cast<int>(kRate); ++n) {
        const bool moving = n >= still;
        if (moving) advance(q, omega, 1.0 / kRate);
        const int status = t.update(sensor_reading(q, moving ? omega : nullptr));
        EXPECT_EQ(status, WMTK_OK);
        if (model == WMTK_ORIENTATION_MODEL_NO_MAG && n == still - 1) {
            const double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
            multiply_quaternions(t.info.q_current, q_conj, heading);
            EXPECT_NEAR(heading[1], 0.0, 1e-9);
            EXPECT_NEAR(heading[2], 0.0, 1e-9);
        }
        if (!moving) continue;
        double expected[4];
        multiply_quaternions(heading, q, expected);
        worst = std::fmax(worst, angle_between(t.info.q_current, expected));
    }
    return worst;
}

TEST_F(OrientationRuns, FirstGenerationTracksRotationsAfterRest) {
    for (const Rotation& rot : kRotations) {
        EXPECT_LT(rotation_error(Generation::first, WMTK_ORIENTATION_MODEL_ALL, rot, 2 * 128), 1e-6) << rot.name;
    }
    // Without the field the heading comes from the carried-along start value.
    for (const Rotation& rot : kRotations) {
        EXPECT_LT(rotation_error(Generation::first, WMTK_ORIENTATION_MODEL_NO_MAG, rot, 2 * 128), 1e-6) << rot.name;
    }
}

// A first-generation sensor that turns at a steady rate from its very first sample: between
// samples 65 and 2 fs the bias filter weighs the raw rate by the gyroscope window's variance, which
// is 0 for a steady rate, so the whole rate becomes the bias estimate. From then on the returned
// rate is about zero and, without the field, the heading stops following the turn. After a rest
// (the test above) the same turn is followed.
TEST_F(OrientationRuns, FirstGenerationTakesASteadyTurnFromTheStartAsBias) {
    for (const wmtk_orientation_model_t model : {WMTK_ORIENTATION_MODEL_NO_MAG, WMTK_ORIENTATION_MODEL_ALL}) {
        SCOPED_TRACE(static_cast<int>(model));
        Tracker t(Generation::first);
        ASSERT_EQ(t.setup(kRate, model), WMTK_OK);
        double q[4] = {1.0, 0.0, 0.0, 0.0};
        const double omega[3] = {0.0, 0.0, kPi / 2};
        double heading_at_2s = 0.0;
        double gyro_z = 0.0;
        for (int n = 1; n <= 4 * static_cast<int>(kRate); ++n) {
            advance(q, omega, 1.0 / kRate);
            Reading r = sensor_reading(q, omega);
            ASSERT_EQ(t.update(r), WMTK_OK);
            gyro_z = r.gyro[2];
            if (n == 64) {
                EXPECT_NEAR(t.info.x[2], 0.0, 1e-6);  // the variance rule applies from sample 65
            }
            if (n == 2 * static_cast<int>(kRate)) {
                heading_at_2s = 2.0 * std::atan2(t.info.q_current[3], t.info.q_current[0]);
            }
        }
        EXPECT_NEAR(t.info.x[2], kPi / 2, 1e-6);
        EXPECT_NEAR(gyro_z, 0.0, 1e-6);
        if (model == WMTK_ORIENTATION_MODEL_NO_MAG) {
            // Two more seconds of turning (pi) leave the heading where it was.
            const double heading = 2.0 * std::atan2(t.info.q_current[3], t.info.q_current[0]);
            EXPECT_NEAR(std::remainder(heading - heading_at_2s, 2 * kPi), 0.0, 1e-3);
        }
    }
}

TEST_F(OrientationRuns, SecondGenerationTracksRotationsFromTheStart) {
    for (const Rotation& rot : kRotations) {
        EXPECT_LT(rotation_error(Generation::second, WMTK_ORIENTATION_MODEL_ALL, rot, 0), 2e-3) << rot.name;
    }
}

// A rejected sample leaves the whole record (and the caller's arrays) as they were.
void expect_untouched(const wmtk_orientation_info_t& before, const wmtk_orientation_info_t& after) {
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_P(OrientationUpdate, BadMagnetometerSampleLeavesNoTrace) {
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    // A model number the kit does not know (a damaged record) reads the field too, so it is
    // screened the same way.
    for (uint32_t model : {0u, 2u, 7u}) {
        Tracker t(GetParam());
        ASSERT_EQ(t.setup(kRate), WMTK_OK);
        t.info.model = model;
        for (int n = 0; n < 20; ++n) ASSERT_EQ(t.update(sensor_reading(q)), WMTK_OK);
        for (const std::array<double, 3>& bad :
             {std::array<double, 3>{kNaN, 1.0, 1.0}, {1.0, 1.0, 2e6}, {-kInf, 0.0, 0.0}}) {
            const wmtk_orientation_info_t before = t.info;
            Reading r = sensor_reading(q);
            std::memcpy(r.mag, bad.data(), sizeof r.mag);
            const Reading sent = r;
            EXPECT_EQ(t.update(r), t.rejected_status());
            expect_untouched(before, t.info);
            EXPECT_EQ(std::memcmp(&r, &sent, sizeof r), 0);
        }
    }
    // Without the field model the reading is ignored and comes back as (1, 0, 0).
    Tracker t(GetParam());
    ASSERT_EQ(t.setup(kRate, WMTK_ORIENTATION_MODEL_NO_MAG), WMTK_OK);
    Reading r = sensor_reading(q);
    r.mag[0] = kNaN;
    EXPECT_EQ(t.update(r), WMTK_OK);
    EXPECT_EQ(t.info.iSample, 1);
    EXPECT_EQ(r.mag[0], 1.0);
    EXPECT_EQ(r.mag[1], 0.0);
    EXPECT_EQ(r.mag[2], 0.0);
}

// One unusable acceleration or rate sample must not poison the samples after it.
TEST_P(OrientationUpdate, UnusableMotionSampleIsSkipped) {
    double q[4] = {0.8, 0.2, 0.4, -0.4};
    const double len = std::sqrt(0.64 + 0.04 + 0.16 + 0.16);
    for (double& v : q) v /= len;
    const double offset[3] = {0.003, -0.001, 0.002};
    const int total = 600;
    std::vector<std::array<double, 4>> clean;
    {
        Tracker t(GetParam());
        ASSERT_EQ(t.setup(kRate), WMTK_OK);
        for (int n = 0; n < total; ++n) {
            ASSERT_EQ(t.update(sensor_reading(q, nullptr, offset)), WMTK_OK);
            clean.push_back({t.info.q_current[0], t.info.q_current[1], t.info.q_current[2], t.info.q_current[3]});
        }
    }
    struct Bad {
        const char* name;
        int sensor;  // 0 acc, 1 gyro
        double value[3];
    };
    const Bad bad_samples[] = {
        {"zero acceleration", 0, {0.0, 0.0, 0.0}},
        {"NaN acceleration", 0, {kNaN, 9.0, 1.0}},
        {"infinite acceleration", 0, {1.0, kInf, 1.0}},
        {"NaN rate", 1, {0.0, kNaN, 0.0}},
    };
    Tracker t(GetParam());
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    int clean_index = 0;
    for (int n = 0; n < total + 4; ++n) {
        const int bad_index = n - 250;  // the four bad samples arrive in a row, mid-run
        if (bad_index >= 0 && bad_index < 4) {
            const Bad& b = bad_samples[bad_index];
            Reading r = sensor_reading(q, nullptr, offset);
            std::memcpy(b.sensor == 0 ? r.acc : r.gyro, b.value, sizeof b.value);
            const wmtk_orientation_info_t before = t.info;
            EXPECT_EQ(t.update(r), t.rejected_status()) << b.name;
            expect_untouched(before, t.info);
            continue;
        }
        ASSERT_EQ(t.update(sensor_reading(q, nullptr, offset)), WMTK_OK);
        const auto& ref = clean[static_cast<std::size_t>(clean_index++)];
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(std::isfinite(t.info.q_current[i])) << n;
            ASSERT_NEAR(t.info.q_current[i], ref[static_cast<std::size_t>(i)], 1e-6) << n;
        }
    }
    EXPECT_EQ(clean_index, total);
}

// An angular rate of exactly zero is an ordinary reading at rest.
TEST_P(OrientationUpdate, ZeroRateIsAValidReading) {
    Tracker t(GetParam());
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    Reading r = sensor_reading(q);
    ASSERT_EQ(t.update(r), WMTK_OK);
    EXPECT_EQ(t.info.iSample, 1);
}

// The integrated orientation is renormalised only when its squared length is off by more than the
// generation's tolerance (1e-7, 1e-10): just inside it is kept as it is, just outside made unit.
TEST_F(OrientationRuns, RenormalisesJustOutsideEachTolerance) {
    const struct {
        Generation generation;
        double off;  // |q_int|^2 - 1 before the update
        bool renormalised;
    } cases[] = {
        {Generation::first, 0.95e-7, false},  {Generation::first, 1.05e-7, true},
        {Generation::first, -1.05e-7, true},  {Generation::second, 0.95e-10, false},
        {Generation::second, 1.05e-10, true}, {Generation::second, -1.05e-10, true},
    };
    const double level[4] = {1.0, 0.0, 0.0, 0.0};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << generation_name(c.generation) << " " << c.off);
        Tracker t(c.generation);
        ASSERT_EQ(t.setup(kRate), WMTK_OK);
        t.info.q_int[0] = std::sqrt(1.0 + c.off);
        ASSERT_EQ(t.update(sensor_reading(level)), WMTK_OK);  // no rate: q_int is only checked
        const double* q = t.info.q_int;
        const double off = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] - 1.0;
        EXPECT_NEAR(off, c.renormalised ? 0.0 : c.off, 1e-14);
    }
}

TEST_P(OrientationUpdate, RefusesUnusableTrackers) {
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    Reading r = sensor_reading(q);
    Tracker t(GetParam());
    // A zeroed record has no sample rate.
    EXPECT_EQ(t.update(r), WMTK_INVALID_PARAM);
    t.info.sample_rate = kNaN;
    EXPECT_EQ(t.update(r), WMTK_INVALID_PARAM);
    // A rate but no buffers: never set up, or released.
    t.info.sample_rate = kRate;
    EXPECT_EQ(t.update(r), WMTK_BUFFER_VALIDATION);
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    ASSERT_EQ(t.update(r), WMTK_OK);
    wmtk_cleanup_orientation_info(&t.info);
    EXPECT_EQ(t.update(r), WMTK_BUFFER_VALIDATION);
    EXPECT_EQ(t.update(r), WMTK_BUFFER_VALIDATION);

    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    EXPECT_EQ(t.update(nullptr, r.gyro, r.mag), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(t.update(r.acc, nullptr, r.mag), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(t.update(r.acc, r.gyro, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_orientation_update(nullptr, r.acc, r.gyro, r.mag), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_orientation_update_v2(nullptr, r.acc, r.gyro, r.mag), WMTK_NULL_PARAMETER_ERROR);
}

// The Kalman step works on the record's own 3 x 3 and 6 x 6 arrays whatever its dimension fields
// hold (a damaged or foreign record must not make it reach past them).
TEST_P(OrientationUpdate, DimensionFieldsOfTheRecordAreNotTrusted) {
    double q[4] = {0.9, 0.2, 0.3, -0.1};
    const double len = std::sqrt(0.81 + 0.04 + 0.09 + 0.01);
    for (double& v : q) v /= len;
    const double offset[3] = {0.002, 0.001, -0.003};
    Tracker plain(GetParam());
    Tracker damaged(GetParam());
    ASSERT_EQ(plain.setup(kRate), WMTK_OK);
    ASSERT_EQ(damaged.setup(kRate), WMTK_OK);
    damaged.info.state_dimension = 32;
    damaged.info.measurement_dimension = 32;
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(plain.update(sensor_reading(q, nullptr, offset)), WMTK_OK);
        ASSERT_EQ(damaged.update(sensor_reading(q, nullptr, offset)), WMTK_OK);
    }
    EXPECT_EQ(std::memcmp(plain.info.x, damaged.info.x, sizeof plain.info.x), 0);
    EXPECT_EQ(std::memcmp(plain.info.q_current, damaged.info.q_current, sizeof plain.info.q_current), 0);
}

TEST_F(OrientationRuns, SecondGenerationRefusesAZeroTapCount) {
    Tracker t(Generation::second);
    ASSERT_EQ(t.setup(kRate), WMTK_OK);
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    t.info.num_fir_filter_taps = 0;
    EXPECT_EQ(t.update(sensor_reading(q)), WMTK_BUFFER_VALIDATION);
    t.info.num_fir_filter_taps = 1281;
    t.info.num_samples_noise_window = 0;
    EXPECT_EQ(t.update(sensor_reading(q)), WMTK_BUFFER_VALIDATION);
    t.info.num_samples_noise_window = 13;
    EXPECT_EQ(t.update(sensor_reading(q)), WMTK_OK);
}

// A first-generation tracker at a rate outside the table (50 Hz) gets the 128 Hz delay of 448
// samples but only 250 slots: the update refuses it.
TEST_F(OrientationRuns, FirstGenerationRefusesHistoryTooShortForItsDelay) {
    Tracker t(Generation::first);
    ASSERT_EQ(t.setup(50.0), WMTK_OK);
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    LogCapture log;
    EXPECT_EQ(t.update(sensor_reading(q)), WMTK_BUFFER_VALIDATION);
    EXPECT_NE(
        log.text().find("BUFFER ERROR: orientation_info->q_buff_num_array_elements=1000, (4*q_buff_ind + 3)=1791\n"),
        std::string::npos)
        << log.text();
}

// At a rate that is not a whole number the write slot wraps to the last real slot, so the tracker
// keeps running (and keeps learning the bias) well past one round of its histories.
TEST_F(OrientationRuns, FirstGenerationRunsAtFractionalRate) {
    const double fs = 285.714;
    Tracker t(Generation::first);
    ASSERT_EQ(t.setup(fs), WMTK_OK);
    // 285.714 Hz has no row of its own: the 128 Hz filter with its delay of 448 samples.
    const int slots = 5 * 285;
    const double offset[3] = {0.01, -0.02, 0.005};
    const double q[4] = {1.0, 0.0, 0.0, 0.0};
    for (int n = 0; n < 3 * slots; ++n) {
        ASSERT_EQ(t.update(sensor_reading(q, nullptr, offset)), WMTK_OK) << n;
        ASSERT_GE(t.info.q_buff_ind, 0);
        ASSERT_LT(t.info.q_buff_ind, slots);
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(t.info.x[k] / offset[k], 0.9) << k;
}

// Far into a long recording the sample count is moved back by whole periods of its histories, so
// it neither overflows nor disturbs the slots (for the second generation both the 1281-slot FIR
// ring and the 13-slot noise window keep their phase); a corrupt negative count is refused.
TEST_P(OrientationUpdate, SampleCountStaysInRangeOnLongRuns) {
    const int period = GetParam() == Generation::first ? wmtk::orientation::kFirstGenerationPeriod : 1281 * 13;
    double q[4] = {0.9, 0.2, 0.3, -0.1};
    const double len = std::sqrt(0.81 + 0.04 + 0.09 + 0.01);
    for (double& v : q) v /= len;
    const double omega[3] = {0.3, -0.2, 0.4};
    const double offset[3] = {0.002, 0.001, -0.003};
    Tracker plain(GetParam());
    Tracker shifted(GetParam());
    ASSERT_EQ(plain.setup(kRate), WMTK_OK);
    ASSERT_EQ(shifted.setup(kRate), WMTK_OK);
    for (int n = 0; n < 1500; ++n) {
        advance(q, omega, 1.0 / kRate);
        ASSERT_EQ(plain.update(sensor_reading(q, omega, offset)), WMTK_OK);
        ASSERT_EQ(shifted.update(sensor_reading(q, omega, offset)), WMTK_OK);
    }
    // As if the tracker had run for about two months at 128 Hz, just short of the 32-bit limit.
    shifted.info.iSample += period * ((2147483647 - 1000 - shifted.info.iSample) / period);
    for (int n = 0; n < 2000; ++n) {
        advance(q, omega, 1.0 / kRate);
        ASSERT_EQ(plain.update(sensor_reading(q, omega, offset)), WMTK_OK);
        ASSERT_EQ(shifted.update(sensor_reading(q, omega, offset)), WMTK_OK);
        ASSERT_GT(shifted.info.iSample, 0);
        ASSERT_EQ(shifted.info.iSample % period, plain.info.iSample % period);
        ASSERT_LT(angle_between(plain.info.q_current, shifted.info.q_current), 1e-12) << n;
    }

    shifted.info.iSample = -5;
    EXPECT_EQ(shifted.update(sensor_reading(q)), WMTK_BUFFER_VALIDATION);
}

}  // namespace
