// Helpers of the orientation tracker tests: a synthetic sensor, trackers of both generations
// behind one interface, angle measures and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_quaternion.h"
#include "calibration/wmtk_vector_math.h"
#include "support/log_capture.h"

namespace orientation_test {

using wmtk::math::kPi;
constexpr double kGravity = 9.81;
constexpr double kInclination = 1.17;
constexpr double kFieldMagnitude = 53.2;

enum class Generation { first, second };

inline const char* generation_name(Generation g) { return g == Generation::first ? "first" : "second"; }

// One sample of the three sensors, in the sensor frame.
struct Reading {
    double acc[3];
    double gyro[3];
    double mag[3];
};

// v_s = q* (x) (0, v_e) (x) q: an earth-frame vector seen by a sensor whose orientation is q.
inline void to_sensor(const double* q, const double* v_e, double* v_s) {
    double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
    double v[3] = {v_e[0], v_e[1], v_e[2]};
    wmtk_rotate_vector(v, q_conj, v_s);
}

// What a sensor with orientation q reads at rest (plus an optional gyroscope offset): gravity
// along earth z, the field along earth x dipping by the inclination.
inline Reading sensor_reading(const double* q, const double* body_rate = nullptr, const double* gyro_offset = nullptr) {
    const double g_e[3] = {0.0, 0.0, kGravity};
    const double m_e[3] = {kFieldMagnitude * std::cos(kInclination), 0.0, -kFieldMagnitude * std::sin(kInclination)};
    Reading r{};
    to_sensor(q, g_e, r.acc);
    to_sensor(q, m_e, r.mag);
    for (int k = 0; k < 3; ++k) {
        r.gyro[k] = (body_rate != nullptr ? body_rate[k] : 0.0) + (gyro_offset != nullptr ? gyro_offset[k] : 0.0);
    }
    return r;
}

// q <- q (x) exp(omega dt / 2): a constant body rate over one sample, the form the trackers integrate.
inline void advance(double* q, const double* omega, double dt) {
    const double r[3] = {omega[0] * dt / 2.0, omega[1] * dt / 2.0, omega[2] * dt / 2.0};
    const double a = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    double step[4] = {1.0, 0.0, 0.0, 0.0};
    if (a != 0.0) {
        step[0] = std::cos(a);
        for (int k = 0; k < 3; ++k) step[k + 1] = r[k] * std::sin(a) / a;
    }
    double out[4];
    multiply_quaternions(q, step, out);
    for (int i = 0; i < 4; ++i) q[i] = out[i];
}

// Angle of the rotation between two orientations, sign-agnostic and accurate for small angles.
inline double angle_between(const double* a, const double* b) {
    const double a_conj[4] = {a[0], -a[1], -a[2], -a[3]};
    double d[4];
    multiply_quaternions(a_conj, b, d);
    const double v = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    return 2.0 * std::atan2(v, std::fabs(d[0]));
}

// A uniformly random orientation.
inline void random_orientation(std::mt19937_64& rng, double* q) {
    std::normal_distribution<double> normal(0.0, 1.0);
    double len = 0.0;
    do {
        len = 0.0;
        for (int i = 0; i < 4; ++i) {
            q[i] = normal(rng);
            len += q[i] * q[i];
        }
    } while (len < 1e-6);
    len = std::sqrt(len);
    for (int i = 0; i < 4; ++i) q[i] /= len;
}

// A tracker of either generation that releases its buffers at the end.
struct Tracker {
    explicit Tracker(Generation g) : generation(g) {}
    ~Tracker() { wmtk_cleanup_orientation_info(&info); }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    int setup(double fs, wmtk_orientation_model_t model = WMTK_ORIENTATION_MODEL_ALL,
              double inclination = kInclination) {
        return generation == Generation::first ? wmtk_initialize_orientation_info(&info, fs, model, inclination)
                                               : wmtk_initialize_orientation_info_v2(&info, fs, model, inclination);
    }
    int update(double* acc, double* gyro, double* mag) {
        return generation == Generation::first ? wmtk_orientation_update(&info, acc, gyro, mag)
                                               : wmtk_orientation_update_v2(&info, acc, gyro, mag);
    }
    // The reading's arrays come back as the tracker leaves them.
    int update(Reading& r) { return update(r.acc, r.gyro, r.mag); }
    int update(Reading&& r) { return update(r.acc, r.gyro, r.mag); }
    // Status of a sample the tracker rejects without a trace.
    int rejected_status() const { return generation == Generation::first ? WMTK_OK : WMTK_BAD_DATA; }

    Generation generation;
    wmtk_orientation_info_t info{};
};

// Keeps the log quiet during a test (errors only).
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override { wmtk_set_log_level(WMTK_LL_ERROR); }
    void TearDown() override {
        wmtk_close_log_file();
        wmtk_set_log_level(WMTK_LL_DEBUG);
    }
};

// The log at the threshold the test set (QuietLog: errors only), captured in memory.
class LogCapture : public wmtk_test::LogCapture {
public:
    LogCapture() : wmtk_test::LogCapture(true) {}
};

}  // namespace orientation_test
