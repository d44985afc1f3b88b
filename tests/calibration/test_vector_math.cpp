// The shared vector and quaternion helpers, against values worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "calibration/wmtk_vector_math.h"

namespace {

using wmtk::math::RateStepRounding;

TEST(VectorMath, DotCrossNorm) {
    const double a[3] = {1, 2, 3};
    const double b[3] = {-4, 5, 0.5};
    EXPECT_EQ(wmtk::math::dot3(a, b), 7.5);
    EXPECT_EQ(wmtk::math::norm3(a), std::sqrt(14.0));
    double c[3];
    wmtk::math::cross3(a, b, c);
    EXPECT_EQ(c[0], 2 * 0.5 - 3 * 5);
    EXPECT_EQ(c[1], 3 * -4 - 1 * 0.5);
    EXPECT_EQ(c[2], 1 * 5 - 2 * -4);
    const double q[4] = {0.5, -0.5, 0.5, 0.5};
    EXPECT_EQ(wmtk::math::dot4(q, q), 1.0);
    EXPECT_EQ(wmtk::math::kPi, 4.0 * std::atan(1.0));
}

// A rate about z of 0.2 fs rad/s turns by 0.1 rad of half-angle per sample: the step is
// (cos 0.1, 0, 0, sin 0.1), and two steps from the identity give (cos 0.2, 0, 0, sin 0.2). A
// rate of pi fs about x is a half turn: (0, 1, 0, 0). A zero rate changes nothing.
TEST(VectorMath, BodyRateIntegrationWorkedByHand) {
    const double fs = 100.0;
    for (RateStepRounding rounding : {RateStepRounding::Tracker, RateStepRounding::Recalibration}) {
        const double about_z[3] = {0, 0, 0.2 * fs};
        double q[4] = {1, 0, 0, 0};
        wmtk::math::integrate_body_rate(q, about_z, fs, rounding);
        EXPECT_NEAR(q[0], 0.99500416527802582, 1e-15);
        EXPECT_NEAR(q[3], 0.099833416646828155, 1e-15);
        wmtk::math::integrate_body_rate(q, about_z, fs, rounding);
        EXPECT_NEAR(q[0], 0.98006657784124163, 1e-15);
        EXPECT_EQ(q[1], 0.0);
        EXPECT_EQ(q[2], 0.0);
        EXPECT_NEAR(q[3], 0.19866933079506122, 1e-15);

        const double half_turn[3] = {wmtk::math::kPi * fs, 0, 0};
        double step[4];
        wmtk::math::body_rate_step(half_turn, fs, step, rounding);
        EXPECT_NEAR(step[0], 0.0, 1e-15);
        EXPECT_NEAR(step[1], 1.0, 1e-15);

        const double still[3] = {0, 0, 0};
        double p[4] = {0.5, 0.5, 0.5, 0.5};
        wmtk::math::integrate_body_rate(p, still, fs, rounding);
        EXPECT_EQ(p[0], 0.5);
        EXPECT_EQ(p[3], 0.5);
    }
}

}  // namespace
