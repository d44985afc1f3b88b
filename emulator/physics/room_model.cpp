#include "physics/room_model.h"

#include <algorithm>
#include <cmath>

namespace wmtk::emu::physics {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// One step of a person's movement: a turn by `angle` about `axis` (sensor axes) over `duration`, or
// a pause (angle 0). The rate rises and falls over kRamp at each end of a turn, so turns start and
// end smoothly and are fast (well above 0.2 rad/s) in between.
struct Step {
    double duration;  // s
    std::array<double, 3> axis;
    double angle;  // rad
};
constexpr double kRamp = 0.15;  // s

// Turn left a quarter turn, tilt forward and back, turn right, turn about a slanted axis and back,
// pause. Each turn is undone later in reverse order, so every pass ends where it began.
constexpr Step kMovement[] = {
    {3.0, {0, 0, 1}, 90 * kDegree},     {1.0, {0, 0, 0}, 0}, {1.5, {1, 0, 0}, 35 * kDegree},      {0.8, {0, 0, 0}, 0},
    {1.2, {1, 0, 0}, -35 * kDegree},    {0.6, {0, 0, 0}, 0}, {2.5, {0, 0, 1}, -90 * kDegree},     {1.0, {0, 0, 0}, 0},
    {2.0, {0, 0.6, 0.8}, 60 * kDegree}, {0.5, {0, 0, 0}, 0}, {2.0, {0, 0.6, 0.8}, -60 * kDegree}, {2.0, {0, 0, 0}, 0},
};

// How a variant differs from the base sequence: turn sizes, pace and direction.
struct Variation {
    double angle_scale;
    double time_scale;
    double sign;
};

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A number in [0, 1) from 16 bits of a hash.
double fraction(uint64_t h, int at) { return static_cast<double>((h >> at) & 0xFFFF) / 65536.0; }

// Variants from a hash of their number, so that neighbouring numbers (the ids of one system's
// sensors) move differently.
Variation variation(uint32_t variant) {
    const uint64_t h = mix(variant);
    return {0.85 + 0.3 * fraction(h, 0), 0.9 + 0.2 * fraction(h, 16), (h >> 32 & 1) == 0 ? 1.0 : -1.0};
}

double cycle_of(const Variation& v) {
    double total = 0;
    for (const Step& s : kMovement) total += s.duration * v.time_scale;
    return total;
}

// Angle turned `u` seconds into a turn of `angle` over `duration` (ramps of `ramp` at both ends),
// and the rate then.
void profile(double angle, double duration, double ramp, double u, double* turned, double* rate) {
    const double peak = angle / (duration - ramp);
    const auto rising = [&](double x, double* a, double* w) {
        // Half a cosine from 0 to the peak rate over the ramp.
        *w = peak * 0.5 * (1 - std::cos(kPi * x / ramp));
        *a = peak * 0.5 * (x - ramp / kPi * std::sin(kPi * x / ramp));
    };
    if (u < ramp) {
        rising(u, turned, rate);
    } else if (u <= duration - ramp) {
        *turned = peak * (0.5 * ramp + (u - ramp));
        *rate = peak;
    } else {
        double a = 0;
        rising(duration - u, &a, rate);
        *turned = angle - a;
    }
}

std::array<double, 4> multiply(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

std::array<double, 3> unit(const std::array<double, 3>& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

// The turn by `angle` about the unit `axis`.
std::array<double, 4> turn(const std::array<double, 3>& axis, double angle) {
    const double s = std::sin(0.5 * angle);
    return {std::cos(0.5 * angle), s * axis[0], s * axis[1], s * axis[2]};
}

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

// Attitude and body rate of a Person script at `t`.
void person(const MotionScript& script, double t, std::array<double, 4>* q, std::array<double, 3>* rate) {
    *q = script.attitude;
    *rate = {};
    const double rest = rest_of(script.variant);
    if (t < rest) return;
    const Variation v = variation(script.variant);
    double u = std::fmod(t - rest, cycle_of(v));
    for (const Step& s : kMovement) {
        const double duration = s.duration * v.time_scale;
        const double angle = s.angle * v.angle_scale * v.sign;
        const std::array<double, 3> axis = s.angle != 0 ? unit(s.axis) : std::array<double, 3>{0, 0, 1};
        if (u >= duration) {
            if (s.angle != 0) *q = multiply(*q, turn(axis, angle));
            u -= duration;
            continue;
        }
        if (s.angle == 0) return;
        double turned = 0;
        double w = 0;
        profile(angle, duration, std::min(kRamp * v.time_scale, 0.25 * duration), u, &turned, &w);
        *q = multiply(*q, turn(axis, turned));
        *rate = {axis[0] * w, axis[1] * w, axis[2] * w};
        return;
    }
}

}  // namespace

double rest_of(uint32_t variant) { return kMinimumRest + fraction(mix(variant), 40); }

double noise(uint64_t seed, int64_t time_us, uint32_t channel) {
    const uint64_t base = mix(mix(seed) ^ static_cast<uint64_t>(time_us)) ^ (uint64_t{channel} << 32);
    // Two uniform numbers in (0, 1], then Box-Muller.
    const double u1 = (static_cast<double>(mix(base) >> 11) + 1.0) / 9007199254740992.0;
    const double u2 = static_cast<double>(mix(base ^ 0x5555555555555555ull) >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

std::array<double, 4> attitude_at(const MotionScript& script, double t) {
    switch (script.kind) {
        case MotionScript::Kind::Still: return script.attitude;
        case MotionScript::Kind::Person: {
            std::array<double, 4> q{};
            std::array<double, 3> rate{};
            person(script, t, &q, &rate);
            return q;
        }
        case MotionScript::Kind::ConstantTurn: {
            // Turned by rate * t about the sensor's own axis.
            std::array<double, 3> axis{};
            axis[static_cast<size_t>(std::clamp(script.axis, 0, 2))] = 1;
            return multiply(script.attitude, turn(axis, script.rate * t));
        }
    }
    return script.attitude;
}

Reading read(const MotionScript& script, double t) {
    Reading r;
    std::array<double, 4> q = script.attitude;
    if (script.kind == MotionScript::Kind::Person) {
        person(script, t, &q, &r.angular_rate);
    } else {
        q = attitude_at(script, t);
        if (script.kind == MotionScript::Kind::ConstantTurn) {
            r.angular_rate[static_cast<size_t>(std::clamp(script.axis, 0, 2))] = script.rate;
        }
    }
    r.acceleration = to_sensor(q, {0, 0, kGravity});
    r.field = to_sensor(q, kEarthField);
    r.temperature = kRoomTemperature + script.temperature_drift * t / 60.0;
    if (script.noise || script.floor) {
        // The knob's noise replaces the floor (it is larger on every channel); both draw the same
        // seeded sequence.
        const auto us = static_cast<int64_t>(std::llround(t * 1e6));
        const bool knob = script.noise;
        const double acceleration = knob ? kAccelerationNoise : kAccelerationFloor;
        const double rate = knob ? kRateNoise : kRateFloor;
        const double field = knob ? kFieldNoise : kFieldFloor;
        for (uint32_t k = 0; k < 3; ++k) {
            r.acceleration[k] += acceleration * noise(script.seed, us, k);
            r.angular_rate[k] += rate * noise(script.seed, us, 3 + k);
            r.field[k] += field * noise(script.seed, us, 6 + k);
        }
        if (knob) r.temperature += kTemperatureNoise * noise(script.seed, us, 9);
        r.pressure += (knob ? kPressureNoise : kPressureFloor) * noise(script.seed, us, 10);
    }
    return r;
}

}  // namespace wmtk::emu::physics
