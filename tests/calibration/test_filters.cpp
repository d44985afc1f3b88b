// IIR step and FIR design of the orientation trackers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "calibration/wmtk_filters.h"

namespace {

// The first-generation trackers' low-pass rows: a1, a2, a3, b0 (= b3), b1 (= b2).
struct IirRow {
    int rate;
    double a1, a2, a3, b0, b1;
};
// The numerator is symmetric, so each row's b0 fills b[0] and b[3] and its b1 fills b[1] and b[2],
// while a[0] is 1.
constexpr IirRow kIirRows[] = {
    {20, -2.959907964811153, 2.921333898304526, -0.961404173605227, 2.719986018251408e-06, 8.159958054754224e-06},
    {32, -2.975112307205695, 2.950817153441984, -0.9756994946143694, 6.68952739979467e-07, 2.006858219938401e-06},
    {40, -2.980135434137946, 2.960649998314059, -0.9805118174206707, 3.433444303313493e-07, 1.030033290994048e-06},
    {64, -2.987627561449057, 2.975403162756455, -0.9877749282400107, 8.413342339474994e-08, 2.524002701842498e-07},
    {80, -2.99011353072287, 2.980321794246228, -0.9902079184894598, 4.31292372926606e-08, 1.293877118779818e-07},
    {128, -2.993831742650533, 2.987700482716203, -0.9938686556735111, 1.054901987984636e-08, 3.164705963953907e-08},
};

TEST(IirFilter, SettledStateKeepsAConstantInput) {
    for (const IirRow& row : kIirRows) {
        const double a[4] = {1.0, row.a1, row.a2, row.a3};
        const double b[4] = {row.b0, row.b1, row.b1, row.b0};
        // The state reached after a long constant input of 1.
        double z[3] = {a[0] - b[3], (a[0] + a[1]) - (b[2] + b[3]), (a[0] + a[1] + a[2]) - (b[1] + b[2] + b[3])};
        for (int k = 0; k < 1000; ++k) {
            ASSERT_NEAR(wmtk_filter(b, a, 1.0, z, 4, 4), 1.0, 1e-8) << row.rate << " Hz, step " << k;
        }
    }
}

TEST(IirFilter, PassThroughKeepsStateAtZero) {
    // Unit impulses for both b and a make the filter a pass-through, so the three delay entries
    // never leave zero.
    const double b[4] = {1, 0, 0, 0}, a[4] = {1, 0, 0, 0};
    double z[3] = {0, 0, 0};
    for (double x : {3.5, -2.0, 0.25}) {
        EXPECT_EQ(wmtk_filter(b, a, x, z, 4, 4), x);
        EXPECT_EQ(z[0], 0.0);
        EXPECT_EQ(z[1], 0.0);
        EXPECT_EQ(z[2], 0.0);
    }
}

// Against the difference equation y[k] = sum b_i x[k-i] - sum_{i>0} a_i y[k-i]; a[0] holds a
// NaN that must never be read. Unequal lengths are padded with zeros.
TEST(IirFilter, MatchesTheDifferenceEquation) {
    // The fixed seed makes the random inputs the same on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> b, a;
    } cases[] = {
        {{0.2, 0.3, 0.1, 0.05}, {nan, -0.5, 0.2, -0.1}},
        {{0.5, 0.25}, {nan, -0.3}},
        {{0.1, 0.2, 0.3, 0.4}, {nan, -0.6}},
        {{0.7}, {nan, 0.1, -0.2}},
    };
    for (const auto& c : cases) {
        const int nb = static_cast<int>(c.b.size()), na = static_cast<int>(c.a.size());
        const int len = std::max(na, nb);
        // The delay state needs one entry fewer than the longer of the two coefficient lists.
        std::vector<double> z(static_cast<size_t>(len - 1), 0.0), xs, ys;
        for (int k = 0; k < 50; ++k) {
            const double x = u(rng);
            xs.push_back(x);
            double expected = 0.0;
            // The sums stop at i ≤ k because inputs and outputs before the first step count as
            // zero, which matches a zeroed state.
            for (int i = 0; i < nb && i <= k; ++i) expected += c.b[i] * xs[k - i];
            for (int i = 1; i < na && i <= k; ++i) expected -= c.a[i] * ys[k - i];
            ys.push_back(expected);
            ASSERT_NEAR(wmtk_filter(c.b.data(), c.a.data(), x, z.data(), na, nb), expected, 1e-12)
                << "na " << na << " nb " << nb << " step " << k;
        }
    }
}

TEST(FirDesign, ElevenTapsAt128Hz) {
    double c[11];
    // A cutoff of 0.1 at 128 Hz with 11 taps gives a symmetric design whose centre tap c[5] is the
    // largest. The taps sum to 1, so a constant passes at unit gain.
    ASSERT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 11, c), 0);
    EXPECT_NEAR(c[0], 0.0016097567292190792, 1e-17);
    EXPECT_NEAR(c[10], 0.0016097567292190792, 1e-17);
    EXPECT_NEAR(c[5], 0.23404188132835632, 1e-16);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(c[i], c[10 - i]);
    EXPECT_NEAR(std::accumulate(c, c + 11, 0.0), 1.0, 1e-15);
}

TEST(FirDesign, LongFilterOfTheSecondGenerationTracker) {
    std::vector<double> c(1281);
    // With 1281 taps the centre is index 640, so it outweighs index 600, and the sum still comes
    // to 1.
    ASSERT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 1281, c.data()), 0);
    EXPECT_NEAR(std::accumulate(c.begin(), c.end(), 0.0), 1.0, 1e-12);
    EXPECT_GT(c[640], c[600]);
    for (double v : c) ASSERT_TRUE(std::isfinite(v));
}

TEST(FirDesign, RefusesUnusableArguments) {
    double c[4] = {9, 9, 9, 9};
    // Tap counts of 4, -3 and 0, a zero sample rate and a zero cutoff all return 1, while a null
    // output array returns 33. After these refusals c[0] is still 9, so nothing was written.
    EXPECT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 4, c), 1);
    EXPECT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, -3, c), 1);
    EXPECT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 0, c), 1);
    EXPECT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 11, nullptr), 33);
    EXPECT_EQ(wmtk_design_lowpass_fir(0.1, 0.0, 3, c), 1);
    EXPECT_EQ(wmtk_design_lowpass_fir(0.0, 128.0, 3, c), 1);
    EXPECT_EQ(c[0], 9.0);
    // A single tap has no window to apply: it is a unit gain.
    ASSERT_EQ(wmtk_design_lowpass_fir(0.1, 128.0, 1, c), 0);
    EXPECT_EQ(c[0], 1.0);
}

}  // namespace
