// Magnetometer set/reset filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration/wmtk_mag_dechop.h"
#include "test_calibration_support.h"

namespace {

using wmtk::calibration::initialize_mag_dechop_state_for_rate;
using wmtk::calibration::mag_dechop_state_needs_reset;
using wmtk_test::LogCapture;

// Zeroing the state before the set-up makes any field the set-up does not write start at zero, so
// each test begins from the same known contents.
wmtk_mag_dechop_state_t fresh(char axis, double bias, uint32_t rate, uint32_t decimation) {
    wmtk_mag_dechop_state_t s;
    std::memset(&s, 0, sizeof(s));
    initialize_mag_dechop_state_for_rate(&s, axis, bias, rate, decimation);
    return s;
}

// At 128 Hz a sample is 2560 / 128 = 20 sync ticks, and one set/reset cycle is 2560 ticks. The
// first half (0 to 1279) has flag +1 and the second half has -1, and the index counts samples from
// the start of the half. For example, 2560 + 100 wraps to 100, giving flag +1 and index 100 / 20 =
// 5, and 2560·1000 + 1299 wraps to 1299, giving flag -1 and index (1299 - 1280) / 20 = 0.
TEST(MagDechop, PhaseAt128Hz) {
    struct Case {
        uint64_t sync;
        int flag;
        int index;
    };
    const Case cases[] = {
        {0, 1, 0},      {19, 1, 0},         {20, 1, 1},
        {1279, 1, 63},  {1280, -1, 0},      {1300, -1, 1},
        {2559, -1, 63}, {2560 + 100, 1, 5}, {2560ull * 1000 + 1299, -1, 0},
    };
    for (const Case& c : cases) {
        wmtk_mag_dechop_state_t s = fresh('X', 0, 128, WMTK_DECIMATE_5x2);
        wmtk_dechop_mag(&s, 10, c.sync, 128);
        EXPECT_EQ(s.iSample, c.index) << c.sync;
        EXPECT_EQ(s.set_reset_flag, c.flag) << c.sync;
        // The first update records the flag; later ones leave it.
        wmtk_dechop_mag(&s, 10, c.sync + 1280, 128);
        EXPECT_EQ(s.set_reset_flag, c.flag) << c.sync;
        EXPECT_EQ(s.iSample, c.index) << c.sync;
    }
}

// Each supported axis, rate and decimation gets its own six-entry step response. Unsupported
// combinations leave the held values in place, and some of them log an error line while others
// stay silent.
TEST(MagDechop, StepResponseSelection) {
    const double kKeep = 0.125;  // what the state held before the set-up
    struct Case {
        char axis;
        uint32_t rate;
        uint32_t decimation;
        std::vector<double> expected;  // empty: the held values stay
        bool error_line;
    };
    const std::vector<Case> cases = {
        {'X', 20, WMTK_DECIMATE_1x1, {0, 0, 0.576426930, 0.999999936, 1, 1}, false},
        {'Z', 128, WMTK_DECIMATE_5x2, {0, 0.002, 0.861, 0.987, 1.001, 1.0}, false},
        {'Y', 80, WMTK_DECIMATE_1x1, {0, 0.007, 0.704, 0.984, 1.002, 1.0}, false},
        {'X', 32, WMTK_DECIMATE_8x5, {0, -0.002, 0.044, 0.916, 1.005, 1.0}, false},
        {'Y', 100, WMTK_DECIMATE_5x1, {0, -0.011, 0.69, 0.973, 0.976, 1.0}, false},  // 100 Hz maps to 128 Hz
        {'X', 128, WMTK_DECIMATE_2x2, {}, true},
        {'Z', 64, WMTK_DECIMATE_8x8, {}, true},
        {'X', 256, WMTK_DECIMATE_5x2, {}, false},
        {'X', 20, 11, {}, false},
        {'Q', 128, WMTK_DECIMATE_5x2, {}, false},  // no table for another channel
    };
    for (const Case& c : cases) {
        wmtk_mag_dechop_state_t s;
        std::memset(&s, 0, sizeof(s));
        for (double& v : s.stepResponse) v = kKeep;
        LogCapture log;
        initialize_mag_dechop_state_for_rate(&s, c.axis, 0, c.rate, c.decimation);
        for (int j = 0; j < 6; ++j) {
            const double want = c.expected.empty() ? kKeep : c.expected[j];
            EXPECT_NEAR(s.stepResponse[j], want, 5e-10) << c.axis << " " << c.rate << " " << c.decimation << " " << j;
            // Entries 0 to 5 of the measurement matrix follow the step response as 1 - 2·step, and
            // entries 6 to 11 are all 1, whatever table was chosen.
            EXPECT_DOUBLE_EQ(s.measurement_matrix[j], 1 - 2 * s.stepResponse[j]);
            EXPECT_EQ(s.measurement_matrix[6 + j], 1);
        }
        EXPECT_EQ(log.contains("ERR: Unexpected sensor configuration detected."), c.error_line) << c.rate;
    }
    LogCapture log;
    // The same unsupported configuration with a nonzero bias shows the full error text, with its
    // two configuration numbers, and the debug line printing the bias to six decimals.
    fresh('X', 3.5, 128, WMTK_DECIMATE_2x2);
    EXPECT_TRUE(log.contains("Unexpected sensor configuration detected. Output select = 5, Decimation rate = 2\n"));
    EXPECT_TRUE(log.contains("DBG: initialBias = 3.500000\n"));
}

// The device-information set-up takes rate and decimation from the info and returns its state
// pointer. A stepResponse[2] of 0.69 is the Y entry of the 128 Hz, 5x2 table.
TEST(MagDechop, SetUpFromDeviceInformation) {
    wmtk_device_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.sample_rate = 128;
    info.decimation_rate = WMTK_DECIMATE_5x2;
    wmtk_mag_dechop_state_t s;
    std::memset(&s, 0, sizeof(s));
    ASSERT_EQ(wmtk_initialize_mag_dechop_state2(&s, 'Y', 1234, &info), &s);
    EXPECT_EQ(s.state[1], 1234);
    EXPECT_EQ(s.stepResponse[2], 0.69);
    EXPECT_EQ(wmtk_initialize_mag_dechop_state2(&s, 'Y', 1, nullptr), &s);  // logged, left alone
    EXPECT_EQ(s.state[1], 1234);
}

// After the newer set-up, the field estimate is 0 and the offset is the bias. The measurement
// window is NaN until samples fill it, and the measurement noise has 200 on the diagonal of its 36
// entries. The nested step-response estimator is seeded from stepResponse[2], and the flag stays 0
// until the first update.
TEST(MagDechop, NewerSetUpState) {
    const wmtk_mag_dechop_state_t s = fresh('Y', 1200, 64, WMTK_DECIMATE_5x2);
    EXPECT_EQ(s.state[0], 0);
    EXPECT_EQ(s.state[1], 1200);
    EXPECT_TRUE(std::isnan(s.measurement[3]));
    EXPECT_EQ(s.measurement_noise_matrix[0], 200);
    EXPECT_EQ(s.measurement_noise_matrix[35], 200);
    EXPECT_EQ(s.measurement_noise_matrix[1], 0);
    EXPECT_EQ(s.error_covariance_matrix[3], 2e13);
    EXPECT_EQ(s.stepResponseEstimate.state[1], s.stepResponse[2]);
    EXPECT_EQ(s.stepResponseEstimate.error_covariance_matrix[4], 1e-4);
    EXPECT_EQ(s.stepResponseEstimate.error_covariance_matrix[0], 1e-6);
    EXPECT_EQ(s.set_reset_flag, 0);
}

// Raw reading of a chopped axis: +field + offset in the first half-second, -field + offset in
// the second, settling after each flip as the step response says.
double chopped_sample(uint64_t sync, int rate, double field, double offset, const double* settle) {
    // Worked example at 128 Hz: step is 20, so sync 1300 gives n = 65 and half = 64, hence f = -1
    // and i = 1. The fraction is settle[2], so with 0.424 the reading is offset - field·(2·0.424 -
    // 1) = offset + 0.152·field.
    const int step = 2560 / rate;
    const int n = static_cast<int>((sync % 2560) / step);
    const int half = rate / 2;
    const int f = n > half - 1 ? -1 : 1;
    const int i = n > half - 1 ? n - half : n;
    // settle[0] is the entry before the flip, so sample i after a flip uses settle[i + 1].
    const double fraction = i <= 4 ? settle[i + 1] : 1.0;
    return offset + f * field * (2 * fraction - 1);
}

// Five seconds at 20 ticks per sample is 640 updates, and only the last second (128 samples) is
// checked. Since the output is -f·(m - offset), a field of +500 reads as -500 in both halves,
// while state[0] converges to +500 and state[1] to the offset of 1200.
TEST(MagDechop, ChoppedSquareWaveSettles) {
    const double settle[6] = {0, -0.003, 0.424, 0.942, 0.994, 1.0};  // 128 Hz, 5x2, X
    wmtk_mag_dechop_state_t s = fresh('X', 0, 128, WMTK_DECIMATE_5x2);
    int checked = 0;
    for (uint64_t sync = 0; sync < 5 * 2560; sync += 20) {
        const double out = wmtk_dechop_mag(&s, chopped_sample(sync, 128, 500, 1200, settle), sync, 128);
        ASSERT_TRUE(std::isfinite(out)) << sync;
        if (sync >= 4 * 2560) {
            EXPECT_NEAR(out, -500, 5) << "sync " << sync;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 128);
    EXPECT_NEAR(s.state[0], 500, 5);
    EXPECT_NEAR(s.state[1], 1200, 5);
}

TEST(MagDechop, OlderSetUpFillsTheSixthMeasurementAndDoesNotRefine) {
    wmtk_mag_dechop_state_t s;
    // The nonzero byte pattern makes any entry the older set-up leaves unwritten show up in the
    // checks.
    std::memset(&s, 0x7F, sizeof(s));
    wmtk_initialize_mag_dechop_state(&s, 'X', 1200);
    const double expected[6] = {0, 0, 1 - 0.6039, 1 - 0.9647, 1 - 0.9964, 1};
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(s.stepResponse[j], expected[j], 1e-15);
        EXPECT_DOUBLE_EQ(s.measurement_matrix[j], 1 - 2 * expected[j]);
        EXPECT_EQ(s.measurement_matrix[6 + j], 1);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(s.measurement_noise_matrix[j + 6 * k], j == k ? 0.5 : 0);
    }
    EXPECT_EQ(s.process_noise_matrix[3], 0.04);
    EXPECT_EQ(s.error_covariance_matrix[3], 10000);

    // A steady input runs the filter through many flips without touching the step response.
    const double settle[6] = {0, 0, 0.5, 1, 1, 1};
    // Three seconds cross five flips. The step response staying within 1e-15 of its set-up values
    // shows the older set-up never refines it.
    for (uint64_t sync = 0; sync < 3 * 2560; sync += 20) {
        const double out = wmtk_dechop_mag(&s, chopped_sample(sync, 128, 300, 1200, settle), sync, 128);
        ASSERT_TRUE(std::isfinite(out));
    }
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(s.stepResponse[j], expected[j], 1e-15);
    EXPECT_TRUE(std::isfinite(s.state[0]));
}

// With a reading equal to the offset, the field estimate is zero on every flip. The test requires
// the step-response refinement to stay finite and the guard not to ask for a reset.
TEST(MagDechop, StuckAxisStaysFinite) {
    // The reading equals the offset: the field estimate is exactly zero.
    wmtk_mag_dechop_state_t s = fresh('Z', 1200, 128, WMTK_DECIMATE_5x2);
    for (uint64_t sync = 0; sync < 4 * 2560; sync += 20) {
        const double out = wmtk_dechop_mag(&s, 1200, sync, 128);
        ASSERT_TRUE(std::isfinite(out)) << sync;
    }
    for (double v : s.stepResponse) ASSERT_TRUE(std::isfinite(v));
    EXPECT_FALSE(mag_dechop_state_needs_reset(&s));
    // A live signal afterwards is tracked again (the offset, by then held tightly, re-settles slowly).
    const double settle[6] = {0, 0.002, 0.861, 0.987, 1.001, 1.0};
    // Twelve seconds of a 400-count field are fed, and only the last second is held to within 8
    // counts of -400.
    for (uint64_t sync = 4 * 2560; sync < 16 * 2560; sync += 20) {
        const double out = wmtk_dechop_mag(&s, chopped_sample(sync, 128, 400, 1200, settle), sync, 128);
        ASSERT_TRUE(std::isfinite(out)) << sync;
        if (sync >= 15 * 2560) {
            EXPECT_NEAR(out, -400, 8) << sync;
        }
    }
}

TEST(MagDechop, MissingFlipSampleSkipsTheEstimate) {
    wmtk_mag_dechop_state_t s = fresh('X', 1200, 128, WMTK_DECIMATE_5x2);
    // Samples from i = 10 of the first half up to i = 3 of the second: the window jumps past i = 4.
    for (uint64_t sync = 200; sync < 1280 + 80; sync += 20) wmtk_dechop_mag(&s, 1700, sync, 128);
    wmtk_dechop_mag(&s, 700, 1280 + 100, 128);  // i = 5, no estimate
    EXPECT_EQ(s.state[0], 0);
    EXPECT_EQ(s.state[1], 1200);
    // Between flips the output is -f * (m - x1).
    EXPECT_EQ(wmtk_dechop_mag(&s, 700, 1280 + 200, 128), -500);
    EXPECT_EQ(wmtk_dechop_mag(&s, 1710, 2560 + 300, 128), -510);
}

TEST(MagDechop, UnusableSampleRateDoesNotFilter) {
    wmtk_mag_dechop_state_t s = fresh('X', 1200, 128, WMTK_DECIMATE_5x2);
    LogCapture log;
    // Rates 0, -5 and 2561 lie outside 1 to 2560, so each update returns the reading minus the
    // offset, 1250 - 1200 = 50. Over all fifteen calls only one error line is logged, and the flag
    // is never set.
    for (int rate : {0, -5, 2561}) {
        for (uint64_t sync = 0; sync < 100; sync += 20) EXPECT_EQ(wmtk_dechop_mag(&s, 1250, sync, rate), 50);
    }
    EXPECT_EQ(log.count("ERR: "), 1);
    EXPECT_EQ(s.set_reset_flag, 0);
    // Rates at the ends of the range filter.
    EXPECT_TRUE(std::isfinite(wmtk_dechop_mag(&s, 1250, 0, 1)));
    EXPECT_TRUE(std::isfinite(wmtk_dechop_mag(&s, 1250, 7, 2560)));
}

TEST(MagDechop, RunawayStateNeedsReset) {
    struct Case {
        double x0, x1;
        bool reset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The guard accepts magnitudes up to 100000 in either state entry, and asks for a reset above
    // that or on NaN or infinity.
    const Case cases[] = {{0, 0, false},      {100000, -100000, false}, {100001, 0, true},
                          {0, -100001, true}, {nan, 0, true},           {0, inf, true}};
    for (const Case& c : cases) {
        wmtk_mag_dechop_state_t s;
        std::memset(&s, 0, sizeof(s));
        s.state[0] = c.x0;
        s.state[1] = c.x1;
        EXPECT_EQ(mag_dechop_state_needs_reset(&s), c.reset) << c.x0 << " " << c.x1;
    }
}

}  // namespace
