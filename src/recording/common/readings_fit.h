// Whether two stretches of samples are one sensor's readings running on. A body-worn sensor's
// readings change smoothly from one sample to the next, by about as much as they change between
// their neighbours; a stretch whose readings jump at the meeting by many times the changes on both
// sides is not the same sensor's continuation. Another sensor moves otherwise, sits at another
// attitude or reads another field, and carries its own offsets.
//
// The plans ask this only where the two clocks leave two readings of the file open (a run at the
// same time as the recording's, samples between its steps). Only `part` leaves samples out, and it
// asks for a jump far past anything either side does on its own; readings that cannot be told
// apart (two still sensors side by side, a sensor that records one group only) come out `join` or
// `cannot_tell`, and the plan's own rule stands.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace wmtk::recording {

// One sample's readings in groups of three (accelerometer, gyroscope, field), in any unit as long
// as both sides use the same. A group the sensor does not record is 0 on both sides.
struct Readings {
    std::array<std::array<double, 3>, 3> group{};
};

// The smallest step each group's stored values take (a count, the fixed-point unit): changes of a
// few of these are noise and rounding, never evidence.
struct ReadingsScale {
    std::array<double, 3> resolution{1, 1, 1};
};

enum class ReadingsMeet { join, part, cannot_tell };

namespace readings_fit {

// How many samples each side lends to measure its own changes.
inline constexpr std::size_t kSide = 8;
// A meeting within this many times the sides' own largest change joins; past the second, it parts.
inline constexpr double kJoins = 3;
inline constexpr double kParts = 12;
// Changes below this many resolution steps are noise.
inline constexpr double kNoiseSteps = 4;

inline double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The largest change of group `g` between consecutive samples of `s` (at most kSide of them).
inline double own_change(std::span<const Readings> s, std::size_t g) {
    double most = 0;
    for (std::size_t i = 1; i < s.size(); ++i) most = std::max(most, distance(s[i - 1].group[g], s[i].group[g]));
    return most;
}

}  // namespace readings_fit

// Whether `after` runs on from `before`. `before`: consecutive samples ending at the meeting
// (back() nearest); `after`: consecutive samples from it (front() nearest); `steps`: the sample
// steps from before.back() to after.front() (1 for neighbours, a fraction for a sample between two).
// Either side may be a single sample, but not both: with no change measured there is no scale.
inline ReadingsMeet readings_meet(std::span<const Readings> before, std::span<const Readings> after, double steps,
                                  const ReadingsScale& scale) {
    using namespace readings_fit;
    if (before.empty() || after.empty() || (before.size() < 2 && after.size() < 2)) return ReadingsMeet::cannot_tell;
    before = before.last(std::min(before.size(), kSide));
    after = after.first(std::min(after.size(), kSide));
    const double span = std::max(steps, 1.0);
    bool parts = false, joins = true;
    for (std::size_t g = 0; g < 3; ++g) {
        const double noise = kNoiseSteps * scale.resolution[g];
        const double own = std::max({own_change(before, g), own_change(after, g), noise}) * span;
        const double jump = distance(before.back().group[g], after.front().group[g]);
        parts = parts || jump > kParts * own;
        joins = joins && jump <= kJoins * own;
    }
    if (parts) return ReadingsMeet::part;
    return joins ? ReadingsMeet::join : ReadingsMeet::cannot_tell;
}

}  // namespace wmtk::recording
