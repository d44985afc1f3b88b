// Quaternion helpers, interpolation and the static orientation estimate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "calibration/wmtk_quaternion.h"

namespace {

using Q = std::array<double, 4>;
using V = std::array<double, 3>;

// Cosine and sine of 45 degrees, so {kHalf, 0, 0, kHalf} is a quarter turn about z and {kHalf, 0,
// 0, -kHalf} is a quarter turn the other way.
const double kHalf = std::sqrt(0.5);

// Quaternions here are stored scalar first (w, x, y, z), as the basis cases below show with {1, 0,
// 0, 0} acting as the identity.
Q mul(const Q& a, const Q& b) {
    Q r;
    multiply_quaternions(a.data(), b.data(), r.data());
    return r;
}

// For a unit quaternion the conjugate is its inverse, which is what sandwich and angle_between
// rely on.
Q conj(const Q& q) { return {q[0], -q[1], -q[2], -q[3]}; }

// q (0, v) q*
V sandwich(const Q& q, const V& v) {
    // For a unit q the scalar part of q (0, v) q* is zero, so only the vector part is returned.
    const Q r = mul(mul(q, {0.0, v[0], v[1], v[2]}), conj(q));
    return {r[1], r[2], r[3]};
}

// The axis does not need to be unit length, because the sine is divided by its length. For
// example, axis_angle(0, 0, 3, pi/2) gives {kHalf, 0, 0, kHalf}.
Q axis_angle(double x, double y, double z, double angle) {
    const double s = std::sin(angle / 2) / std::sqrt(x * x + y * y + z * z);
    return {std::cos(angle / 2), s * x, s * y, s * z};
}

// Rotation angle between two quaternions (sign-insensitive), accurate near zero.
double angle_between(const Q& a, const Q& b) {
    const Q e = mul(conj(a), b);
    // Using atan2 of the vector norm against |w| stays accurate for tiny angles, where acos(w)
    // would lose digits. Taking abs(w) makes q and -q count as the same rotation.
    return 2.0 * std::atan2(std::sqrt(e[1] * e[1] + e[2] * e[2] + e[3] * e[3]), std::abs(e[0]));
}

// With a tolerance of 0 this check demands exact equality.
void expect_quat_near(const Q& actual, const Q& expected, double tol) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}

TEST(Quaternion, HamiltonProductOfBasisUnits) {
    const Q one{1, 0, 0, 0}, i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    const struct {
        Q a, b, expected;
    } cases[] = {{i, j, k},
                 {j, k, i},
                 {k, i, j},
                 {j, i, {0, 0, 0, -1}},
                 {i, i, {-1, 0, 0, 0}},
                 {one, k, k},
                 {k, one, k},
                 {{1, 2, 3, 4}, {5, 6, 7, 8}, {-60, 12, 30, 24}}};
    for (const auto& c : cases) expect_quat_near(mul(c.a, c.b), c.expected, 0.0);
}

TEST(Quaternion, RotateVectorMatchesSandwichAndMatrix) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int trial = 0; trial < 20; ++trial) {
        // Four normal samples scaled to unit length give a rotation drawn uniformly. The fixed
        // seed keeps the trials repeatable.
        Q q{g(rng), g(rng), g(rng), g(rng)};
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& c : q) c /= len;
        V v{g(rng), g(rng), g(rng)};
        V r;
        ASSERT_EQ(wmtk_rotate_vector(v.data(), q.data(), r.data()), 0);
        const V expected = sandwich(q, v);
        double M[9];
        quaternion_to_matrix(q.data(), M);
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(r[row], expected[row], 1e-12);
            // M is column-major, so element (row, col) sits at M[row + 3 * col].
            const double mv = M[row] * v[0] + M[row + 3] * v[1] + M[row + 6] * v[2];  // column-major M v
            EXPECT_NEAR(mv, expected[row], 1e-12);
        }
    }
}

TEST(Quaternion, RotateVectorRefusesNullPointers) {
    double v[3] = {1, 2, 3}, q[4] = {1, 0, 0, 0}, r[3] = {7, 7, 7};
    // Each null argument makes the call return 1, and r keeps its 7s, so nothing was written.
    EXPECT_EQ(wmtk_rotate_vector(nullptr, q, r), 1);
    EXPECT_EQ(wmtk_rotate_vector(v, nullptr, r), 1);
    EXPECT_EQ(wmtk_rotate_vector(v, q, nullptr), 1);
    EXPECT_EQ(r[0], 7.0);
    EXPECT_EQ(r[2], 7.0);
}

TEST(Quaternion, ProjectVectorIsElementWise) {
    double v1[3] = {1, 2, 3}, v2[3] = {3, 0, 4}, r[3];
    EXPECT_EQ(wmtk_project_vector(v1, v2, r), 0);
    // The result is v1 times v2 element by element, over |v2| = 5: {3, 0, 12} / 5.
    EXPECT_DOUBLE_EQ(r[0], 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(r[1], 0.0);
    EXPECT_DOUBLE_EQ(r[2], 12.0 / 5.0);
}

TEST(Quaternion, MatrixOfIdentityAndQuarterTurn) {
    double identity[4] = {1, 0, 0, 0}, M[9];
    quaternion_to_matrix(identity, M);
    // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(M[i], (i % 4 == 0) ? 1.0 : 0.0);
    double quarter_z[4] = {kHalf, 0, 0, kHalf};
    quaternion_to_matrix(quarter_z, M);
    EXPECT_NEAR(M[1], 1.0, 1e-15);   // row 1, column 0: x turns onto y
    EXPECT_NEAR(M[3], -1.0, 1e-15);  // row 0, column 1
    EXPECT_NEAR(M[0], 0.0, 1e-15);
    EXPECT_NEAR(M[8], 1.0, 1e-15);
}

// ---- slerp ----

TEST(Slerp, EndPointsAndMidpoint) {
    // The inputs are scaled by 2 and 3, yet the expected results are unit quaternions, so slerp
    // must normalise them.
    const Q q0 = {2, 0, 0, 0};  // not normalised on purpose
    const Q q1 = axis_angle(0, 0, 3, M_PI / 2);
    const Q q1_scaled = {3 * q1[0], 3 * q1[1], 3 * q1[2], 3 * q1[3]};
    Q r;
    ASSERT_EQ(wmtk_slerp(q0.data(), q1_scaled.data(), 0.0, r.data()), 0);
    expect_quat_near(r, {1, 0, 0, 0}, 1e-15);
    ASSERT_EQ(wmtk_slerp(q0.data(), q1_scaled.data(), 1.0, r.data()), 0);
    expect_quat_near(r, q1, 1e-15);
    ASSERT_EQ(wmtk_slerp(q0.data(), q1_scaled.data(), 0.5, r.data()), 0);
    expect_quat_near(r, axis_angle(0, 0, 1, M_PI / 4), 1e-15);
}

TEST(Slerp, OppositeHemispheresTakeTheLongWay) {
    const Q q0 = {1, 0, 0, 0};
    const Q q90 = axis_angle(0, 0, 1, M_PI / 2);
    // -q90 is {cos(-135 deg), 0, 0, sin(-135 deg)}, a turn of -270 degrees. slerp does not flip it
    // to the near hemisphere, so halfway along is -135 degrees, which is -3pi/4.
    const Q q1 = {-q90[0], -q90[1], -q90[2], -q90[3]};
    Q r;
    ASSERT_EQ(wmtk_slerp(q0.data(), q1.data(), 0.5, r.data()), 0);
    expect_quat_near(r, axis_angle(0, 0, 1, -3 * M_PI / 4), 1e-15);
    ASSERT_EQ(wmtk_slerp(q0.data(), q1.data(), 1.0, r.data()), 0);
    expect_quat_near(r, q1, 1e-15);
}

TEST(Slerp, EqualAndNearlyEqualInputsGiveAUnitQuaternion) {
    const Q q = axis_angle(1, 2, 3, 0.7);
    Q nearly = q;
    nearly[1] += 1e-17;  // below the resolution of the relative rotation
    // Identical and nearly identical inputs put the angle between them at or next to zero. Every t
    // must still return q.
    for (const Q& other : {q, nearly}) {
        for (double t : {0.0, 0.3, 1.0}) {
            Q r{};
            ASSERT_EQ(wmtk_slerp(q.data(), other.data(), t, r.data()), 0);
            expect_quat_near(r, q, 1e-15);
        }
    }
}

TEST(Slerp, AntipodalInputsPassThroughAnOrthogonalQuaternion) {
    const Q q0 = axis_angle(1, -1, 2, 1.1);
    // q1 = -q0 lies pi away on the 4-sphere, so the midpoint must be a unit quaternion orthogonal
    // to q0.
    const Q q1 = {-q0[0], -q0[1], -q0[2], -q0[3]};
    Q r;
    ASSERT_EQ(wmtk_slerp(q0.data(), q1.data(), 1.0, r.data()), 0);
    expect_quat_near(r, q1, 1e-15);
    ASSERT_EQ(wmtk_slerp(q0.data(), q1.data(), 0.5, r.data()), 0);
    EXPECT_NEAR(r[0] * q0[0] + r[1] * q0[1] + r[2] * q0[2] + r[3] * q0[3], 0.0, 1e-15);
    EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3], 1.0, 1e-15);
}

TEST(Slerp, ParameterOutsideTheIntervalLeavesResultUntouched) {
    const Q q0 = {1, 0, 0, 0}, q1 = {0, 1, 0, 0};
    // Both values outside [0, 1] and NaN are refused with status 1, and the 9s in r must survive
    // unchanged.
    for (double t : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        Q r = {9, 9, 9, 9};
        EXPECT_EQ(wmtk_slerp(q0.data(), q1.data(), t, r.data()), 1) << t;
        expect_quat_near(r, {9, 9, 9, 9}, 0.0);
    }
}

// ---- static orientation estimate ----

Q qest(const V& acc, const V* mag, const Q* old = nullptr) {
    Q q{};
    // wmtk_qest is given a local copy, so the caller's previous estimate is never written through
    // the pointer. A null old or mag is passed on as nullptr.
    Q old_copy = old ? *old : Q{};
    EXPECT_EQ(wmtk_qest(acc.data(), mag ? mag->data() : nullptr, q.data(), old ? old_copy.data() : nullptr), 0);
    return q;
}

TEST(Qest, LevelReadings) {
    const V level{0, 0, 9.81};
    const V north{20, 0, -45}, east_of_north{0, 20, -45};
    expect_quat_near(qest(level, &north), {1, 0, 0, 0}, 1e-15);
    // A field pointing along +y gives a quarter turn of -90 degrees about z, which is {kHalf, 0,
    // 0, -kHalf}.
    expect_quat_near(qest(level, &east_of_north), {kHalf, 0, 0, -kHalf}, 1e-15);
    expect_quat_near(qest(level, nullptr), {1, 0, 0, 0}, 1e-15);
    const Q flipped{-1, 0, 0, 0};
    // When the previous estimate is -1, the level answer takes its sign.
    expect_quat_near(qest(level, &north, &flipped), flipped, 1e-15);
}

TEST(Qest, XAxisUpTakesTheDetourAndStillLevels) {
    const V up_x{9.81, 0, 0};
    const V field{0, 20, -45};
    for (const V* mag : {static_cast<const V*>(nullptr), &field}) {
        const Q q = qest(up_x, mag);
        // The estimate has to turn the body-frame gravity onto +z. The tolerance is 3e-7 relative
        // to g.
        const V turned = sandwich(q, up_x);
        EXPECT_NEAR(turned[0], 0.0, 3e-7 * 9.81);
        EXPECT_NEAR(turned[1], 0.0, 3e-7 * 9.81);
        EXPECT_NEAR(turned[2], 9.81, 3e-7 * 9.81);
    }
}

TEST(Qest, UnusableAccelerationKeepsThePreviousEstimate) {
    const Q previous = axis_angle(0, 1, 0, 0.4);
    const V field{20, 0, -45};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const V& acc : {V{0, 0, 0}, V{nan, 0, 9.81}, V{0, inf, 1}}) {
        // A zero, NaN or infinite acceleration returns the previous estimate exactly, or the
        // identity when there is no previous estimate. The status is still 0.
        expect_quat_near(qest(acc, &field, &previous), previous, 0.0);
        expect_quat_near(qest(acc, &field), {1, 0, 0, 0}, 0.0);
    }
}

TEST(Qest, ZeroFieldKeepsPitchAndRoll) {
    const Q truth = axis_angle(1, 0.5, 0, 0.6);  // tilt only, no heading
    const V acc = sandwich(conj(truth), {0, 0, 9.81});
    const V zero{0, 0, 0};
    const Q previous = axis_angle(0, 0, 1, 1.0);
    const Q with_zero_field = qest(acc, &zero, &previous);
    const Q without_field = qest(acc, nullptr, &previous);
    // A zero field must match "no field" bit for bit, so the heading comes from the same source in
    // both cases.
    expect_quat_near(with_zero_field, without_field, 0.0);
    const V turned = sandwich(with_zero_field, acc);
    EXPECT_NEAR(turned[0], 0.0, 1e-12);
    EXPECT_NEAR(turned[1], 0.0, 1e-12);
}

// Readings generated from known orientations are turned back into them. Near the x-axis
// singularity the 7-digit constants of the 20 degree detour limit the accuracy.
TEST(Qest, RecoversRandomStaticOrientations) {
    std::mt19937 rng(11);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double dip = 1.2;
    // The earth field has a horizontal part along x and points downward, with a dip of 1.2 rad.
    const V field_earth{48 * std::cos(dip), 0, -48 * std::sin(dip)};
    int detours = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        Q truth;
        if (trial % 4 == 0) {
            // x axis within a few degrees of the vertical, either way up.
            const double pitch = ((trial % 8 == 0) ? -M_PI / 2 : M_PI / 2) + 0.1 * u(rng);
            truth = mul(mul(axis_angle(0, 0, 1, M_PI * u(rng)), axis_angle(0, 1, 0, pitch)),
                        axis_angle(1, 0, 0, M_PI * u(rng)));
        } else {
            truth = {g(rng), g(rng), g(rng), g(rng)};
            const double len =
                std::sqrt(truth[0] * truth[0] + truth[1] * truth[1] + truth[2] * truth[2] + truth[3] * truth[3]);
            for (double& c : truth) c /= len;
        }
        const V acc = sandwich(conj(truth), {0, 0, 9.81});
        const V mag = sandwich(conj(truth), field_earth);
        const Q estimate = qest(acc, &mag);
        const double ax = acc[0] / 9.81;
        // For the near-vertical trials, ax = -sin(pitch) = -+cos(delta), so sqrt(1 - ax^2) = |sin
        // delta| < 0.1. Each of those 500 trials therefore counts as a detour.
        const bool detour = std::sqrt(1.0 - ax * ax) < 0.1;
        detours += detour;
        // Trials with a detour get a tolerance of 2e-3 rad. All other trials must land within 1e-7
        // rad.
        EXPECT_LT(angle_between(estimate, truth), detour ? 2e-3 : 1e-7) << "trial " << trial;
        EXPECT_NEAR(estimate[0] * estimate[0] + estimate[1] * estimate[1] + estimate[2] * estimate[2] +
                        estimate[3] * estimate[3],
                    1.0, 1e-15);
    }
    // The 500 near-vertical trials alone are enough to pass this bound.
    EXPECT_GT(detours, 100);
}

TEST(Qest, SignFollowsThePreviousEstimate) {
    const Q truth = axis_angle(0.3, -1, 0.2, 2.0);
    const V acc = sandwich(conj(truth), {0, 0, 9.81});
    const V mag = sandwich(conj(truth), {20, 0, -45});
    for (double sign : {1.0, -1.0}) {
        // The previous estimate is 0.1 rad from the truth about the same axis. The result must
        // take its sign, whether + or -.
        const Q near_old = axis_angle(0.3, -1, 0.2, 1.9);
        const Q old = {sign * near_old[0], sign * near_old[1], sign * near_old[2], sign * near_old[3]};
        const Q q = qest(acc, &mag, &old);
        expect_quat_near(q, {sign * truth[0], sign * truth[1], sign * truth[2], sign * truth[3]}, 1e-7);
    }
}

}  // namespace
