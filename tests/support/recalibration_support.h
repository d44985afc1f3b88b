// Synthetic rotation recordings for the magnetometer recalibration tests and benchmark: a sensor
// tumbling through many orientations with an exact gyroscope, gravity along the reference z axis
// and a field of known magnitude and inclination, read through a magnetometer with a known
// calibration. No GoogleTest here, so that the benchmark can use it too.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_quaternion.h"
#include "calibration/wmtk_vector_math.h"

namespace recal_test {

using wmtk::math::kPi;
constexpr double kGravity = 9.81;

// Axis-major sample arrays of one recording.
struct Recording {
    int n = 0;
    double fs = 100.0;
    std::vector<double> mag, acc, gyro, temperature;

    Recording(int count, double rate)
        : n(count), fs(rate), mag(3 * count), acc(3 * count), gyro(3 * count), temperature(count) {}
    double& at(std::vector<double>& v, int axis, int i) { return v[static_cast<std::size_t>(axis) * n + i]; }
};

// Inverse of a column-major 3 x 3 matrix.
inline void invert3(const double* m, double* inv) {
    auto e = [&](int r, int c) { return m[r + 3 * c]; };
    const double c00 = e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1);
    const double c01 = e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2);
    const double c02 = e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0);
    const double det = e(0, 0) * c00 + e(0, 1) * c01 + e(0, 2) * c02;
    double r[3][3];
    r[0][0] = c00;
    r[0][1] = e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2);
    r[0][2] = e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1);
    r[1][0] = c01;
    r[1][1] = e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0);
    r[1][2] = e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2);
    r[2][0] = c02;
    r[2][1] = e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1);
    r[2][2] = e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inv[i + 3 * j] = r[i][j] / det;
}

inline void mat_vec(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[r + 3] * v[1] + m[r + 6] * v[2];
}

// One sample of body rate w at rate fs, integrated the way the recalibration does it.
inline void integrate_rate(double* q, const double* w, double fs) {
    wmtk::math::integrate_body_rate(q, w, fs, wmtk::math::RateStepRounding::Recalibration);
}

// A reference-frame vector as a sensor with orientation q (sensor to reference) sees it.
inline void to_sensor(const double* q, const double* v_ref, double* v_s) {
    double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
    double v[3] = {v_ref[0], v_ref[1], v_ref[2]};
    wmtk_rotate_vector(v, q_conj, v_s);
}

// Fills gyro, acc and the true field (magnitude `field`, dipping by `inclination` below the
// horizontal) of a tumbling sensor; `field_out` receives the field in sensor coordinates,
// axis-major. The rates mix incommensurate frequencies so the sensor visits most orientations.
inline void tumble(Recording& rec, double field, double inclination, std::vector<double>& field_out) {
    const double g_ref[3] = {0.0, 0.0, kGravity};
    const double h_ref[3] = {field * std::cos(inclination), 0.0, -field * std::sin(inclination)};
    field_out.assign(3 * static_cast<std::size_t>(rec.n), 0.0);
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < rec.n; ++i) {
        const double t = i / rec.fs;
        const double w[3] = {2.1 * std::sin(2 * kPi * 0.13 * t) + 0.9 * std::sin(2 * kPi * 0.71 * t + 0.4),
                             1.7 * std::sin(2 * kPi * 0.19 * t + 1.1) + 0.8 * std::cos(2 * kPi * 0.53 * t),
                             1.9 * std::cos(2 * kPi * 0.07 * t + 0.3) + 0.7 * std::sin(2 * kPi * 0.37 * t + 2.0)};
        integrate_rate(q, w, rec.fs);
        double a[3], h[3];
        to_sensor(q, g_ref, a);
        to_sensor(q, h_ref, h);
        for (int k = 0; k < 3; ++k) {
            rec.at(rec.gyro, k, i) = w[k];
            rec.at(rec.acc, k, i) = a[k];
            field_out[static_cast<std::size_t>(k) * rec.n + i] = h[k];
        }
    }
}

// A tumbling recording (see tumble) whose magnetometer reads bias + m^-1 h for the true field h,
// at a constant temperature.
inline Recording distorted_recording(int n, double fs, double field, double inclination, const double* m,
                                     const double* bias, double temperature) {
    Recording rec(n, fs);
    std::vector<double> h;
    tumble(rec, field, inclination, h);
    double inv[9];
    invert3(m, inv);
    for (int i = 0; i < n; ++i) {
        const double hi[3] = {h[i], h[static_cast<std::size_t>(n) + i], h[2 * static_cast<std::size_t>(n) + i]};
        double v[3];
        mat_vec(inv, hi, v);
        for (int k = 0; k < 3; ++k) rec.at(rec.mag, k, i) = bias[k] + v[k];
        rec.temperature[i] = temperature;
    }
    return rec;
}

// Version 6 sensor: a unit field seen through bias b and matrix A(rotation vector) * U; the
// readings are b + (A U)^-1 h.
struct TruthV6 {
    double bias[3] = {33012.0, 32411.0, 33290.0};
    // Scales that differ per axis give the axes different ranges: a sensitivity taken back to
    // counts with the range of another axis than the one it multiplies comes out visibly wrong.
    double scale[3] = {1.0 / 480.0, 1.0 / 530.0, 1.0 / 505.0};
    double sens[3] = {0.015 / 500.0, -0.02 / 500.0, 0.01 / 500.0};  // xy, xz, yz
    double rotation[3] = {0.02, -0.015, 0.03};
    double inclination = 1.17;
};

// The entry record of a version 6 recalibration: near the truth but not at it.
inline wmtk_sensor_compensation_t entry_record_v6() {
    wmtk_sensor_compensation_t comp{};
    comp.converted_calibration_version = CALIBRATION_V6;
    comp.raw_calibration_version = CALIBRATION_V6;
    calibration_v6_t& c = comp.data.v6;
    c.mag_x_bias = c.mag_y_bias = c.mag_z_bias = 32768;
    c.mag_x_scale = c.mag_y_scale = c.mag_z_scale = 1.0 / 500.0;
    c.mag_conversion_gain = 50.0;
    c.mag_inclination = 1.0;
    c.temperature_scale = 1.0;
    wmtk_calculate_compensation_matrices_v6(&c);
    return comp;
}

inline void truth_matrix_v6(const TruthV6& t, double* m) {
    calibration_v6_t c{};
    c.mag_x_scale = t.scale[0];
    c.mag_y_scale = t.scale[1];
    c.mag_z_scale = t.scale[2];
    c.mag_xy_sensitivity = t.sens[0];
    c.mag_xz_sensitivity = t.sens[1];
    c.mag_yz_sensitivity = t.sens[2];
    c.mag_accl_x = t.rotation[0];
    c.mag_accl_y = t.rotation[1];
    c.mag_accl_z = t.rotation[2];
    wmtk_calculate_compensation_matrices_v6(&c);
    std::memcpy(m, c.mag_error_matrix, sizeof(c.mag_error_matrix));
}

inline Recording recording_v6(int n, const TruthV6& t = TruthV6{}, double fs = 100.0) {
    double m[9];
    truth_matrix_v6(t, m);
    return distorted_recording(n, fs, 1.0, t.inclination, m, t.bias, 25.0);
}

// Version 7 sensor: field values b + M^-1 h with M = Rx Ry Z L D as the kit builds it.
struct TruthV7 {
    double bias[3] = {12.34, -7.89, 3.21};  // field units
    float scale[3] = {1.05f, 0.97f, 1.02f};
    float sens[3] = {0.012f, -0.018f, 0.009f};   // xy, xz, yz
    float angles[3] = {0.02f, -0.012f, 0.025f};  // roll, pitch, yaw
    double inclination = 1.17;
    double field = 53.2;
};

inline wmtk_sensor_compensation_t entry_record_v7(double field = 53.2) {
    wmtk_sensor_compensation_t comp{};
    comp.converted_calibration_version = CALIBRATION_V7;
    comp.raw_calibration_version = CALIBRATION_V7;
    calibration_data_t& r = comp.data.v7;
    r.length = sizeof(calibration_data_t);
    r.structure_version = 1;
    cal_data_v1_t& c = r.data.cal_data_v1;
    for (int e = 0; e < WMTK_CAL_TEMP_TABLE_SIZE; ++e) {
        c.mag_x_bias[e] = static_cast<int16_t>(100 + 3 * (e - 30));
        c.mag_y_bias[e] = static_cast<int16_t>(-200 + 2 * (e - 30));
        c.mag_z_bias[e] = static_cast<int16_t>(50 - (e - 30));
    }
    for (int k = 0; k < 3; ++k) {
        c.mag_scale[k] = 1.0f;
        c.mag_scale_temp[k] = 0.003f;  // no effect at the calibration temperature of 20 C
    }
    c.magnetic_field_magnitude = static_cast<float>(field);
    c.magnetic_inclination = 1.0f;
    wmtk_calculate_compensation_matrices_v7(&r);
    return comp;
}

inline void truth_matrix_v7(const TruthV7& t, double* m) {
    calibration_data_t r{};
    cal_data_v1_t& c = r.data.cal_data_v1;
    for (int k = 0; k < 3; ++k) c.mag_scale[k] = t.scale[k];
    c.mag_xy_sensitivity = t.sens[0];
    c.mag_xz_sensitivity = t.sens[1];
    c.mag_yz_sensitivity = t.sens[2];
    c.mag_accel_roll = t.angles[0];
    c.mag_accel_pitch = t.angles[1];
    c.mag_accel_yaw = t.angles[2];
    wmtk_calculate_compensation_matrices_v7(&r);
    for (int i = 0; i < 9; ++i) m[i] = c.mag_scale_misalignment[i];
}

inline Recording recording_v7(int n, const TruthV7& t = TruthV7{}, double fs = 100.0) {
    double m[9];
    truth_matrix_v7(t, m);
    return distorted_recording(n, fs, t.field, t.inclination, m, t.bias, 20.0);
}

}  // namespace recal_test
