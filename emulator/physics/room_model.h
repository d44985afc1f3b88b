// The one physical model every emulated sensor obeys: a room with gravity, the Earth's field, a
// temperature and an air pressure, and a sensor that moves in it. Each sensor's readings are the room's
// vectors seen in the sensor's own axes (the transpose of its attitude applied to them), plus its
// angular rate, plus seeded noise: the sensor's own noise floor, or more when asked. Readings are
// functions of the time since the sensor's stream started, so the same system gives the same samples
// run after run.
//
// The device models turn readings into what their firmware sends: first-generation counts by
// inverting the calibration record the same sensor reports, second-generation fixed-point SI values.
//
//   physics::MotionScript s;                  // a person: at rest, then turns and tilts
//   s.variant = 3;                            // another sensor moves a little differently
//   s.noise = true;
//   s.seed = 1101;
//   physics::Reading r = physics::read(s, 4.25);
#pragma once

#include <array>
#include <cstdint>

namespace wmtk::emu::physics {

// The room, in its own axes: x north, y west, z up.
inline constexpr double kGravity = 9.80665;                               // m/s²
inline constexpr std::array<double, 3> kEarthField = {20.0, 0.0, -45.0};  // µT, 49 µT, inclination 66°
inline constexpr double kRoomTemperature = 22.0;                          // °C
inline constexpr double kRoomPressure = 101.3;                            // kPa

// Standard deviations of the sensor noise when a script asks for it.
inline constexpr double kAccelerationNoise = 0.02;  // m/s²
inline constexpr double kRateNoise = 0.002;         // rad/s
inline constexpr double kFieldNoise = 0.15;         // µT
inline constexpr double kTemperatureNoise = 0.01;   // °C
inline constexpr double kPressureNoise = 0.003;     // kPa

// Standard deviations of each sensor's own noise floor, what it reads without the knob: a real
// sensor at rest reads its electronics' noise at about its resolution, so no reading repeats
// exactly for long (the host's data-integrity check takes 64 equal readings in a row for a stuck
// sensor). Each is about one step of the second-generation stream's fixed point (0.0122 m/s²,
// 0.00107 rad/s, 0.0122 µT, 1.53 Pa) or more, and below the knob's noise. The temperature has none: it
// changes slowly and is not checked for repeats.
inline constexpr double kAccelerationFloor = 0.01;  // m/s², about 1 mg
inline constexpr double kRateFloor = 0.0015;        // rad/s, about 0.09 °/s
inline constexpr double kFieldFloor = 0.05;         // µT
inline constexpr double kPressureFloor = 0.0015;    // kPa, 1.5 Pa

// A person's movement: at rest for at least this long, then the movement sequence, repeated.
inline constexpr double kMinimumRest = 3.5;  // s

// What one sensor measures at one instant, in its own axes.
struct Reading {
    std::array<double, 3> acceleration{};   // specific force, m/s² (+kGravity on the up axis at rest)
    std::array<double, 3> angular_rate{};   // rad/s, right-handed
    std::array<double, 3> field{};          // µT
    double temperature = kRoomTemperature;  // °C
    double pressure = kRoomPressure;        // kPa
};

// How a sensor moves.
struct MotionScript {
    enum class Kind {
        Still,         // at rest at `attitude`
        Person,        // at rest, then turns and tilts as a person moves (the default)
        ConstantTurn,  // turns at `rate` about `axis` from the first sample (tests of the bias rule)
    };
    Kind kind = Kind::Person;
    std::array<double, 4> attitude = {1, 0, 0, 0};  // unit quaternion (w, x, y, z): sensor axes to room axes
    int axis = 2;                                   // ConstantTurn: 0 x, 1 y, 2 z
    double rate = 0.0;                              // ConstantTurn: rad/s
    uint32_t variant = 0;                           // Person: which of the movement sequences
    bool noise = false;                             // add small seeded sensor noise (instead of the floor)
    bool floor = false;                             // add the sensor's own noise floor (device sets do)
    uint64_t seed = 0;                              // noise seed (e.g. the sensor id)
    double temperature_drift = 0.0;                 // °C per minute
};

// Scripts of each kind.
inline MotionScript still(std::array<double, 4> attitude = {1, 0, 0, 0}) {
    MotionScript s;
    s.kind = MotionScript::Kind::Still;
    s.attitude = attitude;
    return s;
}
inline MotionScript constant_turn(int axis, double rate) {
    MotionScript s;
    s.kind = MotionScript::Kind::ConstantTurn;
    s.axis = axis;
    s.rate = rate;
    return s;
}
inline MotionScript person(uint32_t variant, uint64_t seed = 0) {
    MotionScript s;
    s.variant = variant;
    s.seed = seed;
    return s;
}

// The reading of a sensor moving by `script`, `t` seconds after its stream started (t >= 0).
Reading read(const MotionScript& script, double t);

// The attitude (w, x, y, z) of the sensor at `t`.
std::array<double, 4> attitude_at(const MotionScript& script, double t);

// How long a Person script of this variant rests before it first moves (s).
double rest_of(uint32_t variant);

// Standard normal noise as a pure function of (seed, time in µs, channel).
double noise(uint64_t seed, int64_t time_us, uint32_t channel);

}  // namespace wmtk::emu::physics
