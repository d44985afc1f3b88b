// The emulated sensors' motion: the room's vectors as a turning or still sensor reads them, and
// the magnetometer under set/reset drive.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "emulator/firmware/ap1_stream.h"

namespace {

// A sensor turning a quarter turn about z (its gyroscope reading +pi/2 rad/s for 1 s) sees the
// room's field and gravity turned a quarter turn the other way: north (0.25, 0, -0.5) gauss now
// lies along its -y axis; a quarter turn about x brings gravity from +z to +y.
TEST(EmulatedMotion, RoomVectorsTurnAgainstTheSensor) {
    const double quarter = 1.5707963267948966;
    const std::array<double, 9> z = wmtk::emu::Motion::rotation(2, quarter).at(128, 1.0);
    const double expected_z[9] = {0, 0, 1, 0, 0, quarter, 0, -0.25, -0.5};
    const std::array<double, 9> x = wmtk::emu::Motion::rotation(0, quarter).at(128, 1.0);
    const double expected_x[9] = {0, 1, 0, quarter, 0, 0, 0.25, -0.5, 0};
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_NEAR(z[k], expected_z[k], 1e-12) << k;
        EXPECT_NEAR(x[k], expected_x[k], 1e-12) << k;
    }
}

// A still sensor turned 109.5 degrees about (1, 1, 0) reads the room's gravity and field in its own
// axes: the third and the first row of the attitude's rotation matrix, (1, 2, 2; 2, 1, -2;
// -2, 2, -1) / 3.
TEST(EmulatedMotion, StillAttitudeReadsTheRoomInSensorAxes) {
    const double r = 1.0 / std::sqrt(3.0);
    const std::array<double, 9> v = wmtk::emu::Motion::still_at({r, r, r, 0}).at(0, 0.0);
    const double expected[9] = {-2.0 / 3, 2.0 / 3, -1.0 / 3, 0, 0, 0, 1.25 / 3, -0.5 / 3, 1.0 / 3};
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(v[k], expected[k], 1e-12) << k;
}

// Under set/reset drive at 128 Hz the magnetometer reads -field for the first 64 samples of each
// sync second and +field for the rest, settling over the five samples after each flip.
TEST(EmulatedMotion, SetResetFlipsThePolarityEveryHalfSecond) {
    struct Case {
        uint64_t sync;  // within the sync second
        int axis;
        double reading;  // for a field of 1
    };
    const Case cases[] = {
        {0, 0, 1.006},  // first sample after the flip to -field: still at +field
        {40, 0, 1 - 2 * 0.942},
        {60, 1, 1 - 2 * 0.976},
        {100, 2, -1},       // settled
        {1260, 2, -1},      // last sample of the first half
        {1280, 0, -1.006},  // first sample after the flip to +field
        {1300, 1, -1 + 2 * 0.69},
        {2540, 0, 1},
    };
    for (const Case& c : cases) {
        const double reading = wmtk::emu::AccessPointV1Stream::chopped_field(1.0, c.axis, 5 * 2560 + c.sync, 128);
        EXPECT_NEAR(reading, c.reading, 1e-12) << c.sync << " axis " << c.axis;
    }
}

}  // namespace
