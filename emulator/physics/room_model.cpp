#include "physics/room_model.h"

#include <cmath>

namespace wmtk::emu::physics {

namespace {

// R^T v, R the rotation matrix of the unit quaternion q (sensor axes to room axes).
std::array<double, 3> to_sensor(const std::array<double, 4>& q, const std::array<double, 3>& v) {
    const auto [w, x, y, z] = q;
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) out[static_cast<size_t>(i)] = r[0][i] * v[0] + r[1][i] * v[1] + r[2][i] * v[2];
    return out;
}

std::array<double, 4> multiply(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

}  // namespace

std::array<double, 4> attitude_at(const MotionScript& script, double t) {
    if (script.kind != MotionScript::Kind::ConstantTurn) return script.attitude;
    // Turned by rate * t about the sensor's own axis.
    const double half = 0.5 * script.rate * t;
    std::array<double, 4> turn = {std::cos(half), 0, 0, 0};
    turn[static_cast<size_t>(1 + script.axis)] = std::sin(half);
    return multiply(script.attitude, turn);
}

Reading read(const MotionScript& script, double t) {
    Reading r;
    const auto q = attitude_at(script, t);
    r.acceleration = to_sensor(q, {0, 0, kGravity});
    r.field = to_sensor(q, kEarthField);
    if (script.kind == MotionScript::Kind::ConstantTurn) r.angular_rate[static_cast<size_t>(script.axis)] = script.rate;
    r.temperature = kRoomTemperature + script.temperature_drift * t / 60.0;
    return r;
}

}  // namespace wmtk::emu::physics
