// Quaternion product, vector rotation, rotation matrix, interpolation and the static orientation
// estimate from gravity and magnetic field.
#include "calibration/wmtk_quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/wmtk_internal.h"

namespace {

// sg(v): +1 for v >= 0, -1 otherwise.
double sg(double v) { return (v >= 0.0) ? 1.0 : -1.0; }

double clip_unit(double v) { return std::min(1.0, std::max(-1.0, v)); }

// Roll ratios: 1 or more becomes 1, -1 or less becomes -1, not a number becomes 1.
double clip_ratio(double v) {
    if (std::isnan(v) || v >= 1.0) {
        return 1.0;
    }
    if (v <= -1.0) {
        return -1.0;
    }
    return v;
}

// sqrt of a half-angle term; rounding may push (1 +/- c) / 2 a hair below zero.
double half_root(double v) { return std::sqrt(std::max(0.0, v)); }

void conjugate(const double* q, double* out) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}

double norm4(const double* q) { return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]); }

// Vector part of q (0, v) qc, with qc given separately (it need not be the exact inverse).
void turn_vector(const double* q, const double* qc, const double* v, double* out) {
    const double pv[4] = {0.0, v[0], v[1], v[2]};
    double tmp[4];
    double res[4];
    multiply_quaternions(q, pv, tmp);
    multiply_quaternions(tmp, qc, res);
    out[0] = res[1];
    out[1] = res[2];
    out[2] = res[3];
}

// The fixed 20 degree turn about the sensor's y axis used near the x-axis singularity, and its
// conjugate, with the 7-digit constants the trackers have always used.
constexpr double kDetour[4] = {0.9848078, 0.0, 0.1736482, 0.0};
constexpr double kDetourConj[4] = {0.9848078, 0.0, -0.1736482, 0.0};

}  // namespace

extern "C" void multiply_quaternions(const double* q1, const double* q2, double* qres) {
    const double* a = q1;
    const double* b = q2;
    qres[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    qres[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    qres[2] = a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3];
    qres[3] = a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1];
}

extern "C" WMTK_API int wmtk_rotate_vector(double* v, double* q, double* vres) {
    if (v == nullptr || q == nullptr || vres == nullptr) {
        return 1;
    }
    const double w = q[0];
    const double u[3] = {q[1], q[2], q[3]};
    const double t[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double ut[3] = {u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
    const double res[3] = {v[0] + 2.0 * w * t[0] + 2.0 * ut[0], v[1] + 2.0 * w * t[1] + 2.0 * ut[1],
                           v[2] + 2.0 * w * t[2] + 2.0 * ut[2]};
    std::memcpy(vres, res, sizeof(res));
    return 0;
}

extern "C" WMTK_API int wmtk_project_vector(double* v1, double* v2, double* vres) {
    // Element-wise by design: the trackers depend on this form, not on the true projection.
    const double len = std::sqrt(v2[0] * v2[0] + v2[1] * v2[1] + v2[2] * v2[2]);
    const double res[3] = {v1[0] * v2[0] / len, v1[1] * v2[1] / len, v1[2] * v2[2] / len};
    std::memcpy(vres, res, sizeof(res));
    return 0;
}

extern "C" void quaternion_to_matrix(double* q, double* R) {
    const double w = q[0];
    const double x = q[1];
    const double y = q[2];
    const double z = q[3];
    R[0] = 1.0 - 2.0 * y * y - 2.0 * z * z;
    R[1] = 2.0 * (x * y + w * z);
    R[2] = 2.0 * (x * z - w * y);
    R[3] = 2.0 * (x * y - w * z);
    R[4] = 1.0 - 2.0 * x * x - 2.0 * z * z;
    R[5] = 2.0 * (y * z + w * x);
    R[6] = 2.0 * (x * z + w * y);
    R[7] = 2.0 * (y * z - w * x);
    R[8] = 1.0 - 2.0 * x * x - 2.0 * y * y;
}

extern "C" WMTK_API int wmtk_slerp(const double* q0, const double* q1, const double t, double* q_res) {
    if (!(t >= 0.0 && t <= 1.0)) {
        return 1;
    }
    const double n0 = norm4(q0);
    const double n1 = norm4(q1);
    const double p0[4] = {q0[0] / n0, q0[1] / n0, q0[2] / n0, q0[3] / n0};
    double qi[4];
    conjugate(p0, qi);
    const double qf[4] = {q1[0] / n1, q1[1] / n1, q1[2] / n1, q1[3] / n1};
    double d[4];
    multiply_quaternions(qi, qf, d);

    // Rounding can push the cosine a hair outside [-1, 1].
    const double theta = std::acos(clip_unit(d[0]));
    // hypot keeps tiny axis components from underflowing to a zero length.
    const double m = std::hypot(d[1], std::hypot(d[2], d[3]));
    double axis[3];
    if (m > 0.0) {
        axis[0] = d[1] / m;
        axis[1] = d[2] / m;
        axis[2] = d[3] / m;
    } else {
        // No axis: equal inputs (theta 0, the axis does not matter) or opposite signs of the same
        // rotation (theta pi), where any axis gives a path through a quaternion orthogonal to q0.
        axis[0] = 1.0;
        axis[1] = 0.0;
        axis[2] = 0.0;
    }
    const double s = std::sin(theta * t);
    const double step[4] = {std::cos(theta * t), s * axis[0], s * axis[1], s * axis[2]};
    double res[4];
    multiply_quaternions(p0, step, res);
    std::memcpy(q_res, res, sizeof(res));
    return 0;
}

namespace {

// The steps of wmtk_qest(), in their order.

// The pitch of the unit gravity direction a: the sine and cosine of the turn about y that brings
// a's x component to zero. With the x axis near the vertical, a and the field m are first turned
// 20 degrees about y (kDetour), for the caller to undo at the end: true then.
bool pitch(double* a, double* m, double* s0, double* c0) {
    *s0 = clip_unit(-a[0]);
    *c0 = std::sqrt(1.0 - *s0 * *s0);
    if (!(*c0 < 0.1)) return false;
    double turned[3];
    turn_vector(kDetour, kDetourConj, a, turned);
    std::memcpy(a, turned, sizeof(turned));
    turn_vector(kDetour, kDetourConj, m, turned);
    std::memcpy(m, turned, sizeof(turned));
    *s0 = clip_unit(-a[0]);
    *c0 = std::sqrt(1.0 - *s0 * *s0);
    return true;
}

// The heading qa: the turn about the vertical that brings the horizontal part of the field m,
// levelled by qe (x) qr, onto x. A zero (or unusable) horizontal field gives no heading and leaves
// qa as it is: pitch and roll only, as without a magnetometer. First-generation sensors with the
// magnetometer off feed zeros.
void heading(const double* qe, const double* qr, const double* m, double* qa) {
    double lev[4];
    double lev_conj[4];
    multiply_quaternions(qe, qr, lev);
    conjugate(lev, lev_conj);
    double h[3];
    turn_vector(lev, lev_conj, m, h);
    const double l = std::sqrt(h[0] * h[0] + h[1] * h[1]);
    if (l > 0.0 && std::isfinite(l)) {
        const double c2 = clip_unit(h[0] / l);
        const double s2 = -h[1] / l;
        qa[0] = half_root((1.0 + c2) / 2.0);
        qa[3] = sg(s2) * half_root((1.0 - c2) / 2.0);
    }
}

// q, or -q where that lies nearer qold (when given), normalised, into qest.
void nearest_unit(double* q, const double* qold, double* qest) {
    if (qold != nullptr) {
        double same = 0.0;
        double flipped = 0.0;
        for (int i = 0; i < 4; ++i) {
            same += (q[i] - qold[i]) * (q[i] - qold[i]);
            flipped += (-qold[i] - q[i]) * (-qold[i] - q[i]);
        }
        if (same > flipped) {
            for (int i = 0; i < 4; ++i) {
                q[i] = -q[i];
            }
        }
    }
    const double len = norm4(q);
    for (int i = 0; i < 4; ++i) {
        qest[i] = q[i] / len;
    }
}

}  // namespace

extern "C" WMTK_API int wmtk_qest(const double* acc_in, const double* mag_in, double* qest, double* qold) {
    const double acc_len = std::sqrt(acc_in[0] * acc_in[0] + acc_in[1] * acc_in[1] + acc_in[2] * acc_in[2]);
    if (!(acc_len > 0.0) || !std::isfinite(acc_len)) {
        // No usable gravity direction: keep the previous estimate.
        const double identity[4] = {1.0, 0.0, 0.0, 0.0};
        double keep[4];
        std::memcpy(keep, (qold != nullptr) ? qold : identity, sizeof(keep));
        std::memcpy(qest, keep, sizeof(keep));
        return 0;
    }
    double a[3] = {acc_in[0] / acc_len, acc_in[1] / acc_len, acc_in[2] / acc_len};
    double m[3] = {0.0, 0.0, 0.0};
    if (mag_in != nullptr) {
        std::memcpy(m, mag_in, sizeof(m));
    }

    // Pitch, then roll: qe (x) qr turns a onto (0, 0, 1).
    double s0 = 0.0;
    double c0 = 0.0;
    const bool detour = pitch(a, m, &s0, &c0);
    const double qe[4] = {half_root((1.0 + c0) / 2.0), 0.0, sg(s0) * half_root((1.0 - c0) / 2.0), 0.0};
    const double s1 = clip_ratio(a[1] / c0);
    const double c1 = clip_ratio(a[2] / c0);
    const double qr[4] = {half_root((1.0 + c1) / 2.0), sg(s1) * half_root((1.0 - c1) / 2.0), 0.0, 0.0};

    double qa[4] = {1.0, 0.0, 0.0, 0.0};
    if (mag_in != nullptr) heading(qe, qr, m, qa);

    double tmp[4];
    double q[4];
    multiply_quaternions(qa, qe, tmp);
    multiply_quaternions(tmp, qr, q);
    if (detour) {
        std::memcpy(tmp, q, sizeof(tmp));
        multiply_quaternions(tmp, kDetour, q);
    }
    nearest_unit(q, qold, qest);
    return 0;
}
