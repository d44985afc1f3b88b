// Compensation matrices.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "calibration/wmtk_vector_math.h"
#include "test_calibration_support.h"

namespace {

using M = std::array<double, 9>;  // column-major: (r, c) at r + 3c

using wmtk::math::kPi;

// Takes the nine entries row by row, as written on paper, and stores them column-major.
M rows(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return {a, d, g, b, e, h, c, f, i};
}
// Plain 3x3 product a * b in the column-major layout.
M mul(const M& a, const M& b) {
    M out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[r + 3 * c] += a[r + 3 * k] * b[k + 3 * c];
    return out;
}
// Sensitivity matrix for the cross-axis angles a (xy), b (xz) and c (yz). The off-diagonals are
// sines and the diagonals are products of cosines, so it is symmetric.
M S(double a, double b, double c) {
    return rows(std::cos(b) * std::cos(a), std::sin(a), std::sin(b), std::sin(a), std::cos(c) * std::cos(a),
                std::sin(c), std::sin(b), std::sin(c), std::cos(c) * std::cos(b));
}
// Reference rotations. Z has +sin above the diagonal, so Z(y) is what the version 5 yaw test
// expects.
M Rx(double p) { return rows(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)); }
M Ry(double t) { return rows(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)); }
M Z(double y) { return rows(std::cos(y), std::sin(y), 0, -std::sin(y), std::cos(y), 0, 0, 0, 1); }
const M kIdentity = rows(1, 0, 0, 0, 1, 0, 0, 0, 1);

// Element-wise check; a tol of 0 demands exact equality.
void expect_matrix(const double* actual, const M& expected, double tol = 1e-12) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "index " << i;
}

// With every angle zero, every matrix must be exactly the identity in both versions.
TEST(CompensationMatrices, ZeroAnglesGiveIdentity) {
    calibration_v4_t v4;
    std::memset(&v4, 0, sizeof(v4));
    wmtk_calculate_compensation_matrices_v4(&v4);
    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    ASSERT_EQ(wmtk_calculate_compensation_matrices_v5(&v5), WMTK_OK);
    for (const double* m : {v4.accl_error_matrix, v4.gyro_error_matrix, v4.mag_error_matrix, v5.accl_error_matrix,
                            v5.gyro_error_matrix, v5.mag_error_matrix})
        expect_matrix(m, kIdentity, 0);
}

TEST(CompensationMatrices, Version5YawAlone) {
    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    // A quarter turn of yaw alone gives Z(pi/2), with the sine term above the diagonal.
    v5.gyro_accl_yaw = kPi / 2;
    wmtk_calculate_compensation_matrices_v5(&v5);
    expect_matrix(v5.gyro_error_matrix, {0, -1, 0, 1, 0, 0, 0, 0, 1});
}

// Each axis gets distinct angles and mag gets a rotated set, so a mixed-up field or a wrong factor
// order changes the result. Version 5 is Rx Ry Z S; the accelerometer gets S alone.
TEST(CompensationMatrices, ProductOrderPerVersion) {
    const double r = 0.1, p = -0.2, y = 0.3, xy = 0.01, xz = -0.02, yz = 0.03;
    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    v5.gyro_accl_roll = r, v5.gyro_accl_pitch = p, v5.gyro_accl_yaw = y;
    v5.gyro_xy_sensitivity = xy, v5.gyro_xz_sensitivity = xz, v5.gyro_yz_sensitivity = yz;
    v5.mag_accl_roll = y, v5.mag_accl_pitch = r, v5.mag_accl_yaw = p;
    v5.mag_xy_sensitivity = yz, v5.mag_xz_sensitivity = xy, v5.mag_yz_sensitivity = xz;
    v5.accl_xy_sensitivity = xz, v5.accl_xz_sensitivity = yz, v5.accl_yz_sensitivity = xy;
    wmtk_calculate_compensation_matrices_v5(&v5);
    expect_matrix(v5.accl_error_matrix, S(xz, yz, xy));
    expect_matrix(v5.gyro_error_matrix, mul(Rx(r), mul(Ry(p), mul(Z(y), S(xy, xz, yz)))));
    expect_matrix(v5.mag_error_matrix, mul(Rx(y), mul(Ry(r), mul(Z(p), S(yz, xy, xz)))));

    calibration_v4_t v4;
    std::memset(&v4, 0, sizeof(v4));
    v4.gyro_accl_roll = r, v4.gyro_accl_pitch = p, v4.gyro_accl_yaw = y;
    v4.gyro_xy_sensitivity = xy, v4.gyro_xz_sensitivity = xz, v4.gyro_yz_sensitivity = yz;
    v4.mag_accl_roll = y, v4.mag_accl_pitch = r, v4.mag_accl_yaw = p;
    v4.mag_xy_sensitivity = yz, v4.mag_xz_sensitivity = xy, v4.mag_yz_sensitivity = xz;
    wmtk_calculate_compensation_matrices_v4(&v4);
    // Version 4 puts the sensitivity matrix on the left.
    expect_matrix(v4.gyro_error_matrix, mul(S(xy, xz, yz), mul(Rx(r), mul(Ry(p), Z(y)))));
    expect_matrix(v4.mag_error_matrix, mul(S(yz, xy, xz), mul(Rx(y), mul(Ry(r), Z(p)))));
}

// The product order worked by hand, with quarter turns whose matrices are permutations: roll and
// yaw of 90 degrees give Rx Z = [0 1 0; 0 0 -1; -1 0 0], and an x-y sensitivity of 90 degrees
// swaps x and y (P = [0 1 0; 1 0 0; 0 0 1]). Version 5: Rx Z P; version 4: P Rx Z.
TEST(CompensationMatrices, ProductOrderWorkedByHand) {
    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    v5.gyro_accl_roll = v5.gyro_accl_yaw = kPi / 2;
    v5.gyro_xy_sensitivity = kPi / 2;
    ASSERT_EQ(wmtk_calculate_compensation_matrices_v5(&v5), WMTK_OK);
    // Version 5 has P on the right, so the swap exchanges columns of Rx Z.
    expect_matrix(v5.gyro_error_matrix, rows(1, 0, 0, 0, 0, -1, 0, -1, 0));

    calibration_v4_t v4;
    std::memset(&v4, 0, sizeof(v4));
    v4.gyro_accl_roll = v4.gyro_accl_yaw = kPi / 2;
    v4.gyro_xy_sensitivity = kPi / 2;
    wmtk_calculate_compensation_matrices_v4(&v4);
    // Version 4 has P on the left, so the swap exchanges rows instead.
    expect_matrix(v4.gyro_error_matrix, rows(0, 0, -1, 0, 1, 0, -1, 0, 0));
}

// With zero rotation angles the rotations are the identity, so factor order no longer matters and
// versions 4 and 5 must agree.
TEST(CompensationMatrices, SensitivitiesAloneGiveTheSameGyroMatrixInVersions4And5) {
    calibration_v4_t v4;
    calibration_v5_t v5;
    std::memset(&v4, 0, sizeof(v4));
    std::memset(&v5, 0, sizeof(v5));
    v4.gyro_xy_sensitivity = v5.gyro_xy_sensitivity = 0.02;
    v4.gyro_xz_sensitivity = v5.gyro_xz_sensitivity = -0.03;
    v4.gyro_yz_sensitivity = v5.gyro_yz_sensitivity = 0.04;
    wmtk_calculate_compensation_matrices_v4(&v4);
    wmtk_calculate_compensation_matrices_v5(&v5);
    // In the column-major layout, entries 1/3, 2/6 and 5/7 are the transposed pairs.
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(v4.gyro_error_matrix[i], v5.gyro_error_matrix[i]);
    // S is symmetric.
    EXPECT_EQ(v5.gyro_error_matrix[1], v5.gyro_error_matrix[3]);
    EXPECT_EQ(v5.gyro_error_matrix[2], v5.gyro_error_matrix[6]);
    EXPECT_EQ(v5.gyro_error_matrix[5], v5.gyro_error_matrix[7]);
}

// Version 6 builds the magnetometer matrix from a rotation vector (mag_accl_x/y/z) and an
// upper-triangular scale matrix U. z = pi/2 with unit scales gives [0 -1 0; 1 0 0; 0 0 1].
TEST(CompensationMatrices, Version6RotationVectorAndUpperScaleMatrix) {
    calibration_v6_t v6;
    std::memset(&v6, 0, sizeof(v6));
    v6.mag_x_scale = v6.mag_y_scale = v6.mag_z_scale = 1;
    v6.mag_accl_z = kPi / 2;
    wmtk_calculate_compensation_matrices_v6(&v6);
    expect_matrix(v6.mag_error_matrix, {0, 1, 0, -1, 0, 0, 0, 0, 1});

    // A zero (or tiny) rotation vector leaves U itself.
    for (double tiny : {0.0, 1e-13}) {
        // Both 0 and 1e-13 must leave U exactly, at tolerance 0: scales 2, 3 and 4 on the
        // diagonal, and the xy, xz and yz sensitivities above it.
        v6.mag_accl_x = tiny, v6.mag_accl_y = 0, v6.mag_accl_z = 0;
        v6.mag_x_scale = 2, v6.mag_y_scale = 3, v6.mag_z_scale = 4;
        v6.mag_xy_sensitivity = 0.1, v6.mag_xz_sensitivity = 0.2, v6.mag_yz_sensitivity = 0.3;
        wmtk_calculate_compensation_matrices_v6(&v6);
        expect_matrix(v6.mag_error_matrix, rows(2, 0.1, 0.2, 0, 3, 0.3, 0, 0, 4), 0);
    }
}

// Version 7 uses float fields and rebuilds only the magnetometer matrix; the accelerometer entry
// set to 7 must survive.
TEST(CompensationMatrices, Version7MagnetometerOnly) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    cal_data_v1_t& d = comp.data.v7.data.cal_data_v1;
    d.mag_scale[0] = d.mag_scale[1] = d.mag_scale[2] = 1;
    d.acc_scale_misalignment[4] = 7;
    ASSERT_EQ(wmtk_calculate_compensation_matrices_v7(&comp.data.v7), WMTK_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.mag_scale_misalignment[i], static_cast<float>(kIdentity[i]));
    EXPECT_EQ(d.acc_scale_misalignment[4], 7.0f);

    d.mag_scale[0] = 2, d.mag_scale[1] = 3, d.mag_scale[2] = 4;
    d.mag_xy_sensitivity = 0.1f, d.mag_xz_sensitivity = 0.2f, d.mag_yz_sensitivity = 0.3f;
    d.mag_accel_roll = 0.1f, d.mag_accel_pitch = 0.2f, d.mag_accel_yaw = 0.3f;
    wmtk_calculate_compensation_matrices_v7(&comp.data.v7);
    // The expected product is Rx Ry Z L D: L is unit lower triangular with the sensitivities, and
    // D holds the scales. The angles are passed as float, and the 1e-6 tolerance allows for the
    // float result.
    const M L = rows(1, 0, 0, 0.1f, 1, 0, 0.2f, 0.3f, 1);
    const M D = rows(2, 0, 0, 0, 3, 0, 0, 0, 4);
    const M expected = mul(Rx(0.1f), mul(Ry(0.2f), mul(Z(0.3f), mul(L, D))));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(d.mag_scale_misalignment[i], expected[i], 1e-6);
}

// The dispatcher chooses by converted_calibration_version. 0 is refused with an error log, 7
// leaves the whole structure byte for byte unchanged, and 6 builds the matrix.
TEST(CompensationMatrices, Dispatcher) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    {
        wmtk_test::LogCapture log;
        EXPECT_EQ(wmtk_calculate_compensation_matrices(&comp), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
        EXPECT_TRUE(log.contains(
            "ERR: Returning WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE from wmtk_calculate_compensation_matrices()\n"));
    }
    comp.converted_calibration_version = 7;
    comp.data.v7.data.cal_data_v1.mag_scale[0] = 5;
    wmtk_sensor_compensation_t before = comp;
    EXPECT_EQ(wmtk_calculate_compensation_matrices(&comp), WMTK_OK);
    EXPECT_EQ(std::memcmp(&before, &comp, sizeof(comp)), 0);

    comp.converted_calibration_version = 6;
    std::memset(&comp.data, 0, sizeof(comp.data));
    comp.data.v6.mag_x_scale = comp.data.v6.mag_y_scale = comp.data.v6.mag_z_scale = 1;
    EXPECT_EQ(wmtk_calculate_compensation_matrices(&comp), WMTK_OK);
    expect_matrix(comp.data.v6.mag_error_matrix, kIdentity, 0);
}

// Version 4 also seeds the three magnetometer filters: state[1] takes each bias value, and
// stepResponse[2] gets a per-axis constant.
TEST(CompensationMatrices, Version4SetsUpTheMagnetometerFilters) {
    calibration_v4_t v4;
    std::memset(&v4, 0, sizeof(v4));
    v4.mag_x_bias = 0.25, v4.mag_y_bias = -0.5, v4.mag_z_bias = 0.75;
    wmtk_calculate_compensation_matrices_v4(&v4);
    EXPECT_EQ(v4.mag_x_state.state[1], 0.25);
    EXPECT_EQ(v4.mag_y_state.state[1], -0.5);
    EXPECT_EQ(v4.mag_z_state.state[1], 0.75);
    EXPECT_NEAR(v4.mag_x_state.stepResponse[2], 1 - 0.6039, 1e-15);
    EXPECT_NEAR(v4.mag_y_state.stepResponse[2], 1 - 0.8124, 1e-15);
    EXPECT_NEAR(v4.mag_z_state.stepResponse[2], 1 - 0.8785, 1e-15);
}

}  // namespace
