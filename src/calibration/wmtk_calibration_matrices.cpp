// Compensation matrices: the 3 x 3 error matrix of each sensor, built from its cross-axis
// sensitivities and its rotation relative to the accelerometer. Column-major throughout
// (row r, column c at index r + 3c); every product is one dgemm, formed right to left.
#include <cmath>

#include <wmtk/wmtk_api_calibration.h>

#include "calibration/wmtk_blas.h"
#include "calibration/wmtk_calibration.h"
#include "calibration/wmtk_mag_dechop.h"
#include "foundation/wmtk_internal.h"

namespace {

using Mat3 = double[9];

// Sets m from its rows.
void from_rows(double* m, double a00, double a01, double a02, double a10, double a11, double a12, double a20,
               double a21, double a22) {
    // Arguments arrive in reading order, row by row, and each is stored at r + 3c. For example,
    // a01 (row 0, column 1) lands at index 3 and a10 lands at index 1.
    m[0] = a00;
    m[3] = a01;
    m[6] = a02;
    m[1] = a10;
    m[4] = a11;
    m[7] = a12;
    m[2] = a20;
    m[5] = a21;
    m[8] = a22;
}

// C = A * B
void multiply(double* c, const double* a, const double* b) {
    // There are no transposes and every leading dimension is 3. Alpha 1 and beta 0 make c the
    // plain product, overwriting it rather than adding to it. Every caller passes an output buffer
    // distinct from both inputs.
    wmtk::blas::dgemm('N', 'N', 3, 3, 3, 1.0, a, 3, b, 3, 0.0, c, 3);
}

// Symmetric sensitivity matrix from the xy, xz and yz sensitivities.
void sensitivity(double* m, double a, double b, double c) {
    // Each diagonal entry multiplies the cosines of the two sensitivities touching that axis. The
    // off-diagonals are the sines of a (xy), b (xz) and c (yz), mirrored across the diagonal.
    // All-zero sensitivities give the identity.
    from_rows(m, std::cos(b) * std::cos(a), std::sin(a), std::sin(b), std::sin(a), std::cos(c) * std::cos(a),
              std::sin(c), std::sin(b), std::sin(c), std::cos(c) * std::cos(b));
}

void roll(double* m, double phi) {
    // Rotation about x. With phi = pi/2, column 1 becomes (0, 0, 1), so the y axis is carried onto
    // z.
    from_rows(m, 1, 0, 0, 0, std::cos(phi), -std::sin(phi), 0, std::sin(phi), std::cos(phi));
}

void pitch(double* m, double theta) {
    // Rotation about y. With theta = pi/2, column 0 becomes (0, 0, -1), so the x axis is carried
    // onto -z.
    from_rows(m, std::cos(theta), 0, std::sin(theta), 0, 1, 0, -std::sin(theta), 0, std::cos(theta));
}

// Transpose of the usual rotation about z.
void yaw(double* m, double psi) {
    // This equals the usual z rotation by -psi. With psi = pi/2, column 0 is (0, -1, 0), so x goes
    // to -y.
    from_rows(m, std::cos(psi), std::sin(psi), 0, -std::sin(psi), std::cos(psi), 0, 0, 0, 1);
}

}  // namespace

// Rotation from a rotation vector (axis times angle).
void wmtk::calibration::axis_angle(double* m, double x, double y, double z) {
    // The vector's length is the rotation angle, and dividing the vector by that length gives the
    // unit axis (u, v, w).
    const double theta = std::sqrt(z * z + (x * x + y * y));
    double u = 0, v = 0, w = 0;
    // Below 1e-12 the axis stays zero, so every off-diagonal term vanishes and the diagonal is 1,
    // giving the identity without dividing by a near-zero length. The negated test sends a NaN
    // length into the division branch.
    if (!(theta < 1e-12)) {
        u = x / theta;
        v = y / theta;
        w = z / theta;
    }
    // C and s feed the form R = I + s K + C K^2, where K is the cross-product matrix of the axis.
    // For (0, 0, pi/2): w = 1, C = 1, s = 1, so the rows are [0, -1, 0], [1, 0, 0], [0, 0, 1].
    const double C = 1 - std::cos(theta);
    const double s = std::sin(theta);
    from_rows(m, 1 - C * (v * v + w * w), u * v * C - s * w, u * w * C + s * v, u * v * C + s * w,
              1 - C * (u * u + w * w), v * w * C - s * u, u * w * C - s * v, v * w * C + s * u,
              1 - C * (u * u + v * v));
}

namespace {

// Rx(r) * Ry(p) * Z(y) * S, formed right to left (versions 5 and 6).
void rotation_times_sensitivity(double* out, double r, double p, double y, const double* s) {
    // Each partial product goes into a fresh temporary because multiply must not write into one of
    // its own inputs.
    Mat3 rx, ry, rz, t1, t2;
    roll(rx, r);
    pitch(ry, p);
    yaw(rz, y);
    multiply(t1, rz, s);
    multiply(t2, ry, t1);
    multiply(out, rx, t2);
}

// S * Rx(r) * Ry(p) * Z(y), formed right to left (version 4).
void sensitivity_times_rotation(double* out, const double* s, double r, double p, double y) {
    Mat3 rx, ry, rz, t1, t2;
    roll(rx, r);
    pitch(ry, p);
    yaw(rz, y);
    // Here the rotations are combined first and the sensitivity matrix is applied last, on the
    // left. This is the reverse of rotation_times_sensitivity.
    multiply(t1, ry, rz);
    multiply(t2, rx, t1);
    multiply(out, s, t2);
}

// Works on any record type with these accelerometer and gyroscope fields; the two callers pass
// version 5 and version 6 records.
template <typename R>
void accl_and_gyro_v56(R* src) {
    // The accelerometer is the reference frame, so its error matrix is the sensitivity matrix
    // alone, with no rotation.
    sensitivity(src->accl_error_matrix, src->accl_xy_sensitivity, src->accl_xz_sensitivity, src->accl_yz_sensitivity);
    Mat3 s;
    sensitivity(s, src->gyro_xy_sensitivity, src->gyro_xz_sensitivity, src->gyro_yz_sensitivity);
    rotation_times_sensitivity(src->gyro_error_matrix, src->gyro_accl_roll, src->gyro_accl_pitch, src->gyro_accl_yaw,
                               s);
}

}  // namespace

extern "C" {

// Version 6 builds its magnetometer matrix from a rotation vector times an upper-triangular scale
// matrix. The gyroscope and accelerometer matrices are built as in version 5.
int wmtk_calculate_compensation_matrices_v6(calibration_v6_t* src) {
    WMTK_CHECK_NULL(src);
    accl_and_gyro_v56(src);
    Mat3 a, u;
    wmtk::calibration::axis_angle(a, src->mag_accl_x, src->mag_accl_y, src->mag_accl_z);
    // The scales sit on the diagonal and the three sensitivities above it, so the result is
    // upper-triangular rather than symmetric.
    from_rows(u, src->mag_x_scale, src->mag_xy_sensitivity, src->mag_xz_sensitivity, 0, src->mag_y_scale,
              src->mag_yz_sensitivity, 0, 0, src->mag_z_scale);
    multiply(src->mag_error_matrix, a, u);
    return WMTK_OK;
}

// Version 5 treats the magnetometer like the gyroscope: roll, pitch and yaw relative to the
// accelerometer, times a symmetric sensitivity matrix.
int wmtk_calculate_compensation_matrices_v5(calibration_v5_t* src) {
    WMTK_CHECK_NULL(src);
    accl_and_gyro_v56(src);
    Mat3 s;
    sensitivity(s, src->mag_xy_sensitivity, src->mag_xz_sensitivity, src->mag_yz_sensitivity);
    rotation_times_sensitivity(src->mag_error_matrix, src->mag_accl_roll, src->mag_accl_pitch, src->mag_accl_yaw, s);
    return WMTK_OK;
}

// Version 4 builds the same three matrices as version 5, but in the order S * R. It also seeds the
// magnetometer dechop filters.
int wmtk_calculate_compensation_matrices_v4(calibration_v4_t* src) {
    WMTK_CHECK_NULL(src);
    sensitivity(src->accl_error_matrix, src->accl_xy_sensitivity, src->accl_xz_sensitivity, src->accl_yz_sensitivity);
    Mat3 s;
    sensitivity(s, src->gyro_xy_sensitivity, src->gyro_xz_sensitivity, src->gyro_yz_sensitivity);
    sensitivity_times_rotation(src->gyro_error_matrix, s, src->gyro_accl_roll, src->gyro_accl_pitch,
                               src->gyro_accl_yaw);
    // s is reused here once the gyroscope product no longer needs it.
    sensitivity(s, src->mag_xy_sensitivity, src->mag_xz_sensitivity, src->mag_yz_sensitivity);
    sensitivity_times_rotation(src->mag_error_matrix, s, src->mag_accl_roll, src->mag_accl_pitch, src->mag_accl_yaw);

    // Version 4 compensation hands its filters (raw - 32768) / 1200, which still holds the axis's
    // bias (in the same units), so their offset estimates start there.
    wmtk_initialize_mag_dechop_state(&src->mag_x_state, 'X', src->mag_x_bias);
    wmtk_initialize_mag_dechop_state(&src->mag_y_state, 'Y', src->mag_y_bias);
    wmtk_initialize_mag_dechop_state(&src->mag_z_state, 'Z', src->mag_z_bias);
    return WMTK_OK;
}

// The dispatcher below returns WMTK_OK for version 7 without calling this function. The product is
// Rx * Ry * Z * L * D, where L is unit lower-triangular and D is diagonal.
int wmtk_calculate_compensation_matrices_v7(calibration_data_t* src) {
    WMTK_CHECK_NULL(src);
    cal_data_v1_t& d = src->data.cal_data_v1;
    Mat3 lower, diag, t1, t2, t3, rx, ry, rz, m;
    // Ones on the diagonal with the sensitivities below it. With zero sensitivities this is the
    // identity.
    from_rows(lower, 1, 0, 0, d.mag_xy_sensitivity, 1, 0, d.mag_xz_sensitivity, d.mag_yz_sensitivity, 1);
    from_rows(diag, d.mag_scale[0], 0, 0, 0, d.mag_scale[1], 0, 0, 0, d.mag_scale[2]);
    yaw(rz, d.mag_accel_yaw);
    pitch(ry, d.mag_accel_pitch);
    roll(rx, d.mag_accel_roll);
    multiply(t1, lower, diag);
    multiply(t2, rz, t1);
    multiply(t3, ry, t2);
    multiply(m, rx, t3);
    // The double result is narrowed to the record's float storage, keeping the column-major order.
    for (int i = 0; i < 9; ++i) d.mag_scale_misalignment[i] = static_cast<float>(m[i]);
    return WMTK_OK;
}

int wmtk_calculate_compensation_matrices(wmtk_sensor_compensation_t* src) {
    WMTK_CHECK_NULL(src);
    switch (src->converted_calibration_version) {
        case CALIBRATION_V4: return wmtk_calculate_compensation_matrices_v4(&src->data.v4);
        case CALIBRATION_V5: return wmtk_calculate_compensation_matrices_v5(&src->data.v5);
        case CALIBRATION_V6: return wmtk_calculate_compensation_matrices_v6(&src->data.v6);
        // No matrices are computed for version 7 here.
        case CALIBRATION_V7: return WMTK_OK;
        // Any other version logs an error and returns a status without touching the record.
        default:
            wmtk_log_error(
                "Returning WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE from wmtk_calculate_compensation_matrices()\n");
            return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
    }
}

}  // extern "C"
