// Attitudes and room vectors as the emulator tests work them out for themselves, independent of
// the kit's and the emulator's own quaternion code: the Hamilton product and a room vector seen in
// a sensor's axes.
#pragma once

#include <array>

namespace emu_test {

using Quat = std::array<double, 4>;  // w, x, y, z
using Vec = std::array<double, 3>;

inline Quat quat_mul(const Quat& a, const Quat& b) {
    return {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// Room vector v in the axes of a sensor at attitude q (sensor to room): q* v q.
inline Vec in_sensor_axes(const Quat& q, const Vec& v) {
    const Quat conj = {q[0], -q[1], -q[2], -q[3]};
    const Quat r = quat_mul(quat_mul(conj, {0, v[0], v[1], v[2]}), q);
    return {r[1], r[2], r[3]};
}

}  // namespace emu_test
