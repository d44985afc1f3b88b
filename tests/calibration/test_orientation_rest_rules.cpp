// The rules by which each tracker takes its gyroscope's still reading as a measurement of the bias,
// just below and just above each threshold: the variance the rule gives the reading (the diagonal
// of the bias filter's R) and whether the bias is learnt.
#include <cmath>
#include <string>

#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

constexpr double kRate = 128.0;

// Variance the trackers reckon for a window of readings alternating offset + a, offset - a:
// first generation, 26 readings, squared deviations / 25 x 200; second generation, 13 readings at
// 128 Hz (seven of one sign, six of the other), squared deviations / 12.
double wobble_for(Generation g, double window_var) {
    return g == Generation::first ? std::sqrt(window_var / 208.0) : std::sqrt(window_var * 13.0 / 14.0);
}

struct RestCase {
    const char* what;
    Generation generation;
    int lead;           // samples at rest with no rate before the stimulus
    double offset;      // rad/s on every axis during the stimulus
    double window_var;  // the stimulus' window variance, (rad/s)^2 (0: a steady rate)
    double bias_var;    // > 0: the bias filter's P diagonal set to this before the stimulus
    int samples;        // length of the stimulus
    double variance;    // the still reading's variance at the stimulus' last sample (NAN: its window's)
    int learnt;         // 1: the bias reaches a tenth of the offset; 0: it stays below a hundredth;
                        // -1: not asserted (the stimulus ends where the rule starts or stops)
};

class OrientationRestRules : public QuietLog {};

TEST_F(OrientationRestRules, EachThresholdFromBelowAndAbove) {
    constexpr Generation g1 = Generation::first;
    constexpr Generation g2 = Generation::second;
    // The first generation leads with 3 s at rest, past its settling time (2 s: samples 65 to 255 at
    // 128 Hz); the second with 2 s, past its window's filling (13 samples) and its start-up second.
    const RestCase cases[] = {
        {"1: steady rate below 0.2", g1, 384, 0.199, 0, 0, 400, 0.01, 1},
        {"1: steady rate above 0.2", g1, 384, 0.201, 0, 0, 400, 1e12, 0},
        {"1: window variance below 0.01", g1, 384, 0.05, 0.0099, 0, 400, 0.01, 1},
        {"1: window variance above 0.01", g1, 384, 0.05, 0.0101, 0, 400, 1e12, 0},
        {"1: settling, window variance below 0.1", g1, 0, 0.3, 0.099, 0, 200, NAN, 1},
        {"1: settling, window variance above 0.1", g1, 0, 0.3, 0.101, 0, 200, 1e12, 0},
        {"1: settling, before its first sample", g1, 0, 0.3, 0.05, 0, 64, 1e12, 0},
        {"1: settling, its first sample", g1, 0, 0.3, 0.05, 0, 65, NAN, 1},
        {"1: settling, its last sample", g1, 0, 0.3, 0.05, 0, 255, NAN, 1},
        {"1: settling, after its last sample", g1, 0, 0.3, 0.05, 0, 256, 1e12, -1},
        {"1: window variance below 0.1 after settling", g1, 384, 0.3, 0.099, 0, 400, 1e12, 0},
        {"2: window filling, its last sample", g2, 0, 0.0, 0, 0, 12, 1000, -1},
        {"2: window filled", g2, 0, 0.0, 0, 0, 13, 0.01, -1},
        {"2: steady rate below 0.1", g2, 256, 0.099, 0, 0, 512, 0.01, 1},
        {"2: steady rate above 0.1", g2, 256, 0.101, 0, 0, 512, 1000, 0},
        {"2: window variance below 1e-4", g2, 256, 0.05, 0.99e-4, 0, 512, 0.01, 1},
        {"2: window variance above 1e-4", g2, 256, 0.05, 1.01e-4, 0, 512, 1000, 0},
        {"2: window variance below 0.001, bias settled", g2, 256, 0.05, 0.99e-3, 0.5e-6, 64, 1000, 0},
        {"2: window variance above 0.001, bias settled", g2, 256, 0.05, 1.01e-3, 0.5e-6, 64, 1e12, 0},
        {"2: bias variance above 1e-6", g2, 256, 0.05, 1.01e-3, 1.01e-6, 64, 1000, 0},
        {"2: bias variance below 1e-6", g2, 256, 0.05, 1.01e-3, 0.99e-6, 64, 1e12, 0},
    };
    const double level[4] = {1.0, 0.0, 0.0, 0.0};
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.what);
        Tracker t(c.generation);
        ASSERT_EQ(t.setup(kRate), WMTK_OK);
        for (int n = 0; n < c.lead; ++n) ASSERT_EQ(t.update(sensor_reading(level)), WMTK_OK);
        if (c.bias_var > 0) {
            for (int k = 0; k < 3; ++k) t.info.error_covariance_matrix[4 * k] = c.bias_var;
        }
        const double wobble = wobble_for(c.generation, c.window_var);
        for (int n = 0; n < c.samples; ++n) {
            const double rate = c.offset + (n % 2 == 0 ? wobble : -wobble);
            const double gyro[3] = {rate, rate, rate};
            ASSERT_EQ(t.update(sensor_reading(level, nullptr, gyro)), WMTK_OK);
        }
        for (int k = 0; k < 3; ++k) {
            const double r = t.info.measurement_covariance_matrix[(3 + k) * 7];
            if (std::isnan(c.variance)) {
                EXPECT_NEAR(r, c.window_var, 1e-3 * c.window_var) << "axis " << k;
            } else {
                EXPECT_EQ(r, c.variance) << "axis " << k;
            }
            if (c.learnt == 1) {
                EXPECT_GT(t.info.x[k], c.offset / 10) << "axis " << k;
            } else if (c.learnt == 0) {
                EXPECT_LT(std::fabs(t.info.x[k]), c.offset / 100) << "axis " << k;
            }
        }
    }
}

}  // namespace
