// Small vector and quaternion arithmetic shared by the orientation trackers, the recalibration
// and the unscented filter. Vectors are 3 doubles, quaternions 4 (w, x, y, z).
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>

#include "calibration/wmtk_quaternion.h"

namespace wmtk::math {

inline constexpr double kPi = std::numbers::pi;

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm3(const double* a) { return std::sqrt(dot3(a, a)); }

// out = a x b; out must be a third array.
inline void cross3(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline double dot4(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// The two roundings of the body-rate step, kept apart because stored results depend on them: the
// trackers scale the axis by sin(a) and then divide by a, the recalibration multiplies it by
// sin(a)/a.
enum class RateStepRounding { Tracker, Recalibration };

// The turn of one sample of body rate w (rad/s) at rate fs: (cos a, r sin a / a) with
// r = w / (2 fs) and a = |r|; (1, 0, 0, 0) when the rate is zero.
inline void body_rate_step(const double* w, double fs, double* step, RateStepRounding rounding) {
    double r[3];
    for (int k = 0; k < 3; ++k) r[k] = w[k] / (2.0 * fs);
    const double a = norm3(r);
    step[0] = 1.0;
    step[1] = step[2] = step[3] = 0.0;
    if (a == 0.0) return;
    const double s = std::sin(a);
    step[0] = std::cos(a);
    if (rounding == RateStepRounding::Tracker) {
        for (int k = 0; k < 3; ++k) step[k + 1] = r[k] * s / a;
    } else {
        const double scale = s / a;
        for (int k = 0; k < 3; ++k) step[k + 1] = r[k] * scale;
    }
}

// q <- q (x) body_rate_step(w, fs): one sample of body rate integrated into q.
inline void integrate_body_rate(double* q, const double* w, double fs, RateStepRounding rounding) {
    double step[4];
    body_rate_step(w, fs, step, rounding);
    double next[4];
    multiply_quaternions(q, step, next);
    std::memcpy(q, next, sizeof next);
}

}  // namespace wmtk::math
