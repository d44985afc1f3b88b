/*
 * Tests readings_meet, which takes two runs of grouped readings, the gap between them in sample
 * steps and a per-group scale, and says whether the second run joins the first, parts from it, or
 * cannot tell. The helpers build runs of a sensor turning at 0.8 per unit time, with a small fast
 * wobble. The first test varies where, at what phase and with what offset the second run starts.
 * The second uses a scale of one count to check that a few counts of difference, single samples
 * and empty runs do not give part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recording/common/readings_fit.h"

namespace {

using wmtk::recording::Readings;
using wmtk::recording::ReadingsMeet;
using wmtk::recording::ReadingsScale;

// A sensor turning at a steady pace: the field and gravity turn with it, the rate holds, plus
// a small noise of a few resolution steps.
Readings turning(double t, double phase, double offset = 0) {
    Readings r;
    // At dt = 1/128 one step turns the angle by 0.8/128 = 0.00625.
    const double a = 0.8 * t + phase;
    // An amplitude of 0.003 is three resolution steps of groups 0 and 1 under the 0.001 scale of
    // the first test.
    const double wobble = 0.003 * std::sin(977 * t);
    // The offset only enters group 0's x and group 2's z, so an offset run has the same motion at
    // other levels.
    r.group[0] = {9.81 * std::sin(a) + offset + wobble, 0.2, 9.81 * std::cos(a)};
    r.group[1] = {0.8 + wobble, 0, 0};
    r.group[2] = {40 * std::cos(a), 40 * std::sin(a), -30 + offset};
    return r;
}

// Runs that share a phase continue one another: a run from t0 = 8·dt picks up right after one of 8
// samples from 0.
std::vector<Readings> stretch(double t0, int n, double dt, double phase, double offset = 0) {
    std::vector<Readings> s;
    for (int i = 0; i < n; ++i) s.push_back(turning(t0 + i * dt, phase, offset));
    return s;
}

TEST(ReadingsFit, JoinsItsOwnContinuationAndPartsAnotherSensors) {
    const ReadingsScale scale{{0.001, 0.001, 0.01}};
    const double dt = 1.0 / 128;
    const auto ours = stretch(0, 8, dt, 0);
    struct Case {
        const char* what;
        std::vector<Readings> after;
        // Gap from the last sample of ours (7·dt) to the first of after, in steps: 8·dt gives 1,
        // 11·dt gives 4 and 7.33·dt gives 0.33.
        double steps;
        ReadingsMeet want;
    };
    // The jump case shifts the phase by five per-step turns, 5 × 0.00625 = 0.03125. That is far
    // more than continuity allows but far less than the 1.5 of another attitude, so neither
    // verdict is expected.
    const Case cases[] = {
        {"the next samples", stretch(8 * dt, 8, dt, 0), 1, ReadingsMeet::join},
        {"after 3 samples missing", stretch(11 * dt, 8, dt, 0), 4, ReadingsMeet::join},
        {"one sample a third of a step on", stretch(7.33 * dt, 1, dt, 0), 0.33, ReadingsMeet::join},
        {"another sensor at another attitude", stretch(8 * dt, 8, dt, 1.5), 1, ReadingsMeet::part},
        {"the same motion with another sensor's offsets", stretch(8 * dt, 8, dt, 0, 2), 1, ReadingsMeet::part},
        {"a jump of 5 times the own change", stretch(8 * dt, 8, dt, 5 * 0.8 * dt), 1, ReadingsMeet::cannot_tell},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wmtk::recording::readings_meet(ours, c.after, c.steps, scale), c.want) << c.what;
}

TEST(ReadingsFit, StillSensorsAndLoneSamplesNeverPart) {
    // With a scale of 1, one resolution step is one count.
    const ReadingsScale counts{{1, 1, 1}};
    Readings still;
    still.group[0] = {0, 0, 2048};
    // Ours alternates 0, 1 in x and twin alternates 3, 2, so at each index they differ by 3 or 1
    // counts.
    std::vector<Readings> ours(8, still), twin(8, still);
    for (std::size_t i = 0; i < 8; ++i) {
        ours[i].group[0][0] = static_cast<double>(i % 2);      // a count of noise
        twin[i].group[0][0] = static_cast<double>(3 - i % 2);  // a few counts off: rounding, not evidence
    }
    EXPECT_EQ(wmtk::recording::readings_meet(ours, twin, 1, counts), ReadingsMeet::join);
    Readings far = still;
    // Dropping z from 2048 to 0 makes a change far beyond any rounding.
    far.group[0][2] = 0;
    const std::vector<Readings> one{still}, other{far};
    // A single sample on each side, or an empty ours, gives cannot_tell even for this large
    // difference.
    EXPECT_EQ(wmtk::recording::readings_meet(one, other, 1, counts), ReadingsMeet::cannot_tell);
    EXPECT_EQ(wmtk::recording::readings_meet({}, other, 1, counts), ReadingsMeet::cannot_tell);
    // With eight still samples before it, the same far sample gives part.
    EXPECT_EQ(wmtk::recording::readings_meet(ours, other, 1, counts), ReadingsMeet::part);
}

}  // namespace
