// Record compensation of the magnetometer (version 6 set/reset filter, rings, write-back, guard)
// and the version 5 and version 4 paths.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "calibration/wmtk_mag_dechop.h"
#include "test_calibration_support.h"
#include "test_compensation_fixture.h"

namespace wmtk_test {
namespace {

// Chopped raw reading of one axis: +field + offset in the first half-second, -field + offset in
// the second (the sign the set/reset filter expects).
uint16_t chopped(uint64_t sync, double field, double offset) {
    const bool second_half = (sync % 2560) >= 1280;
    return static_cast<uint16_t>(std::lround(32768 + offset + (second_half ? -field : field)));
}

class MagCompensationTest : public CompensationTest {
protected:
    void SetUp() override {
        CompensationTest::SetUp();
        info().magnetometer_enabled_flag = true;
    }

    wmtk_record_t mag_record(uint64_t sync) {
        wmtk_record_t r = record(sync);
        r.mag_x_axis = chopped(sync, 300, 40);
        r.mag_y_axis = chopped(sync, -200, -25);
        r.mag_z_axis = chopped(sync, 500, 10);
        return r;
    }
};

// The first record fills the whole ring with its own reading, so its field is that reading, in
// each magnetometer mode: the set/reset filter's output, the offset-free counts, or the raw counts.
TEST_F(MagCompensationTest, FirstRecordReadsItsOwnField) {
    for (int dechop : {1, -1, 0}) {
        SCOPED_TRACE(::testing::Message() << "dechop " << dechop);
        reset_state();
        make_v6();
        rec = record(kSyncStart);
        rec.mag_x_axis = 60000;
        rec.mag_y_axis = 100;
        rec.mag_z_axis = 32768 + 500;
        const uint16_t raw[3] = {rec.mag_x_axis, rec.mag_y_axis, rec.mag_z_axis};
        ASSERT_EQ(run(dechop), 0);
        // The ring value each mode stores (offsets and bias are 32768 here): a fresh filter's output
        // plus the centre, or the raw counts.
        double want[3];
        for (int a = 0; a < 3; ++a) {
            want[a] = raw[a];
            if (dechop > 0) {
                wmtk_mag_dechop_state_t filter;
                wmtk_initialize_mag_dechop_state2(&filter, "XYZ"[a], 0, &info());
                want[a] = 32768 + wmtk_dechop_mag(&filter, raw[a] - 32768.0, kSyncStart, 128);
            }
        }
        const double* rings[3] = {state().mag_x_buffer, state().mag_y_buffer, state().mag_z_buffer};
        const double si[3] = {rec.mag_x_axis_si, rec.mag_y_axis_si, rec.mag_z_axis_si};
        const uint16_t written[3] = {rec.mag_x_axis, rec.mag_y_axis, rec.mag_z_axis};
        for (int a = 0; a < 3; ++a) {
            for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(rings[a][i], want[a]) << "axis " << a << " entry " << i;
            EXPECT_NEAR(si[a], 0.01 * (want[a] - 32768), 1e-6) << "axis " << a;
            const auto saturated = static_cast<uint16_t>(std::clamp(std::trunc(want[a]), 0.0, 65535.0));
            EXPECT_EQ(written[a], dechop != 0 ? saturated : raw[a]) << "axis " << a;
        }
        EXPECT_GT(std::fabs(rec.mag_x_axis_si), 100.0);  // not the centre's zero field
        EXPECT_EQ(state().mag_buffer_index, 0);
        EXPECT_EQ(v6().mag_x_state.set_reset_flag, dechop > 0 ? 1 : 0);  // set up, and run once when filtering
    }
}

// Without the filter the field output is the ring value half-way between the records 7 and 8
// back (the half-sample delay), minus the axis bias, through the column-major error matrix and the
// conversion gain.
TEST_F(MagCompensationTest, FieldIsDelayedBySevenAndAHalfRecords) {
    v6().mag_error_matrix[1] = 0.5;  // row 1, column 0
    for (int k = 0; k < 30; ++k) {
        rec = record(kSyncStart + k * kSyncStep);
        rec.mag_x_axis = static_cast<uint16_t>(33000 + 4 * k);
        rec.mag_y_axis = 32768 + 100;
        rec.mag_z_axis = 32768 - 50;
        ASSERT_EQ(run(-1), 0);
        if (k < 12) continue;  // the ring still holds the first record's reading
        const double mx = 33000 + 4 * (k - 7.5) - 32768;
        EXPECT_NEAR(rec.mag_x_axis_si, 0.01 * mx, 1e-6) << k;
        EXPECT_NEAR(rec.mag_y_axis_si, 0.01 * (0.5 * mx + 100), 1e-6) << k;
        EXPECT_NEAR(rec.mag_z_axis_si, 0.01 * -50, 1e-6) << k;
        EXPECT_EQ(rec.mag_x_axis, 33000 + 4 * k);  // offset and centre cancel in the write-back
    }
}

// The filtered counts written back into the raw axes saturate instead of wrapping.
TEST_F(MagCompensationTest, RawWriteBackSaturates) {
    v6().mag_x_offset = -40000;  // 40000 + 40000 + 32768 lies above 65535
    v6().mag_y_offset = 40000;   // 100 - 40000 + 32768 lies below 0
    v6().mag_z_offset = 32000;
    ASSERT_EQ(run(-1), 0);
    rec = record(kSyncStart + kSyncStep);
    rec.mag_x_axis = 40000;
    rec.mag_y_axis = 100;
    rec.mag_z_axis = 1000;
    ASSERT_EQ(run(-1), 0);
    EXPECT_EQ(rec.mag_x_axis, 65535);
    EXPECT_EQ(rec.mag_y_axis, 0);
    EXPECT_EQ(rec.mag_z_axis, 1000 - 32000 + 32768);
    EXPECT_EQ(v6().mag_x_state.set_reset_flag, 0);  // a negative option never runs the filter

    // Option 0 leaves the raw axes alone.
    rec = record(kSyncStart + 2 * kSyncStep);
    rec.mag_x_axis = 40000;
    ASSERT_EQ(run(0), 0);
    EXPECT_EQ(rec.mag_x_axis, 40000);
}

// Two seconds of a steady field with one record lost inside a flip window: the skipped estimate
// must not leave NaN or unfiltered samples behind.
TEST_F(MagCompensationTest, DroppedRecordInFlipWindowLeavesNoNaN) {
    const int records = 2 * 128;
    const int dropped = 64 + 2;  // i = 2 after the flip at half a second
    int estimates = 0;
    for (int k = 0; k < records; ++k) {
        if (k == dropped) continue;
        const uint64_t sync = kSyncStart + k * kSyncStep;
        rec = mag_record(sync);
        ASSERT_EQ(run(), 0);
        ASSERT_TRUE(std::isfinite(rec.mag_x_axis_si) && std::isfinite(rec.mag_y_axis_si) &&
                    std::isfinite(rec.mag_z_axis_si))
            << "record " << k;
        for (double v : state().mag_x_buffer) ASSERT_TRUE(std::isfinite(v)) << "record " << k;

        // A complete window is estimated and its corrected samples replace the newest ring entries.
        bool complete = v6().mag_x_state.iSample == 4;
        for (double m : v6().mag_x_state.measurement) complete = complete && std::isfinite(m);
        if (complete) {
            ++estimates;
            const int idx = state().mag_buffer_index;
            for (int c = 1; c <= 4; ++c) {
                EXPECT_EQ(state().mag_x_buffer[(idx + c - 4 + 12) % 12], 32768 + v6().mag_x_state.measurement[c + 1]);
            }
        }
    }
    EXPECT_EQ(estimates, 2);  // flips at 1 s and 1.5 s; the first two windows were incomplete
}

// A runaway filter (too large or not finite) is set up again for its own channel.
TEST_F(MagCompensationTest, RunawayFilterIsSetUpAgain) {
    const double bad[] = {2e5, -2e5, NAN, INFINITY};
    for (int axis = 0; axis < 3; ++axis) {
        for (const double value : bad) {
            SCOPED_TRACE(::testing::Message() << "axis " << axis << " value " << value);
            v6().mag_x_offset = 32768 + 5;
            v6().mag_y_offset = 32768 + 6;
            v6().mag_z_offset = 32768 + 7;
            rec = mag_record(kSyncStart);
            ASSERT_EQ(run(), 0);
            wmtk_mag_dechop_state_t* filters[3] = {&v6().mag_x_state, &v6().mag_y_state, &v6().mag_z_state};
            filters[axis]->state[axis == 2 ? 0 : 1] = value;
            LogCapture log;
            rec = mag_record(kSyncStart + kSyncStep);
            ASSERT_EQ(run(), 0);
            EXPECT_EQ(log.count("Unexpectedly large magnetometer value, resetting filter\n"), 1);
            EXPECT_EQ(filters[axis]->state[0], 0.0);
            // The filter sees the axis with the calibration's offset removed: its estimate starts at 0.
            EXPECT_EQ(filters[axis]->state[1], 0.0);
            EXPECT_TRUE(std::isfinite(rec.mag_x_axis_si + rec.mag_y_axis_si + rec.mag_z_axis_si));
        }
    }
}

// ---- version 5 ---------------------------------------------------------------------------------

class V5CompensationTest : public MagCompensationTest {
protected:
    void SetUp() override {
        MagCompensationTest::SetUp();
        make_v5();
    }
};

TEST_F(V5CompensationTest, MagnetometerIsDelayedBySevenRecords) {
    comp().data.v5.mag_x_offset = 32768 + 40;
    for (int k = 0; k < 20; ++k) {
        rec = record(kSyncStart + k * kSyncStep);
        rec.mag_x_axis = static_cast<uint16_t>(33000 + 10 * k);
        ASSERT_EQ(run(0), 0);
        // Ring value raw - offset + 32768, minus the 32768 bias, times gain 1.
        const int source = k < 7 ? 0 : k - 7;
        EXPECT_DOUBLE_EQ(rec.mag_x_axis_si, 33000 + 10 * source - 32768 - 40) << k;
        EXPECT_EQ(rec.mag_x_axis, 33000 + 10 * k);  // option 0: no write-back
    }
    EXPECT_EQ(state().orientation_info.mag_inclination, 0.7853981633974483);
    EXPECT_NEAR(rec.accl_z_axis_si, kG, 1e-12);
}

// Any nonzero option runs the filter in version 5, a negative one included.
TEST_F(V5CompensationTest, NegativeOptionRunsTheFilter) {
    for (const int option : {-1, 1}) {
        reset_state();
        make_v5();
        rec = mag_record(kSyncStart);
        ASSERT_EQ(run(option), 0);
        EXPECT_EQ(comp().data.v5.mag_x_state.set_reset_flag, 1) << option;
    }
    reset_state();
    make_v5();
    ASSERT_EQ(run(0), 0);
    EXPECT_EQ(comp().data.v5.mag_x_state.set_reset_flag, 0);
}

TEST_F(V5CompensationTest, DroppedRecordInFlipWindowLeavesNoNaN) {
    for (int k = 0; k < 2 * 128; ++k) {
        if (k == 64 + 1) continue;
        rec = mag_record(kSyncStart + k * kSyncStep);
        ASSERT_EQ(run(1), 0);
        ASSERT_TRUE(std::isfinite(rec.mag_x_axis_si + rec.mag_y_axis_si + rec.mag_z_axis_si)) << k;
    }
}

// ---- version 4 ---------------------------------------------------------------------------------

class V4CompensationTest : public CompensationTest {
protected:
    void SetUp() override {
        CompensationTest::SetUp();
        std::memset(&comp(), 0, sizeof(comp()));
        comp().converted_calibration_version = 4;
        calibration_v4_t& c = comp().data.v4;
        c.temperature_bias = 1500;
        c.temperature_scale = 0.05;
        c.gyro_x_bias = -2;                           // inside the validator's range
        wmtk_calculate_compensation_matrices_v4(&c);  // identity matrices and the three filters
        info().accelerometer_enabled_flag = false;
        info().gyroscope_enabled_flag = true;
        info().magnetometer_enabled_flag = false;
    }
};

TEST_F(V4CompensationTest, SwapsAndDelaysMagnetometerWithoutOrientation) {
    // Reference: the same filters driven directly.
    calibration_v4_t ref = comp().data.v4;
    wmtk_mag_dechop_state_t* ref_filters[3] = {&ref.mag_x_state, &ref.mag_y_state, &ref.mag_z_state};
    std::vector<std::array<double, 3>> filtered;

    for (int k = 0; k < 24; ++k) {
        const uint64_t sync = kSyncStart + k * kSyncStep;
        rec = record(sync);
        rec.gyro_isPopulated = false;
        rec.accl_full_scale_mode = false;
        rec.mag_x_axis = chopped(sync, 1200, 2400);
        rec.mag_y_axis = chopped(sync, -600, 0);
        rec.mag_z_axis = chopped(sync, 2400, -1200);
        rec.orientation_quaternion0 = 7;
        const uint16_t raw[3] = {rec.mag_x_axis, rec.mag_y_axis, rec.mag_z_axis};
        std::array<double, 3> y{};
        for (int a = 0; a < 3; ++a) y[a] = wmtk_dechop_mag(ref_filters[a], (raw[a] - 32768) / 1200.0, sync, 128);
        filtered.push_back(y);

        ASSERT_EQ(run(), 0);
        // The record's flags become the device's.
        EXPECT_TRUE(info().accelerometer_enabled_flag);
        EXPECT_FALSE(info().accelerometer_full_scale_flag);
        EXPECT_FALSE(info().gyroscope_enabled_flag);
        EXPECT_TRUE(info().magnetometer_enabled_flag);
        EXPECT_EQ(rec.orientation_quaternion0, 7);
        EXPECT_EQ(rec.mag_x_axis, raw[0]);

        const std::array<double, 3>& src = filtered[k < 7 ? 0 : k - 7];
        EXPECT_DOUBLE_EQ(rec.mag_x_axis_si, src[1]) << k;
        EXPECT_DOUBLE_EQ(rec.mag_y_axis_si, src[0]) << k;
        EXPECT_DOUBLE_EQ(rec.mag_z_axis_si, -src[2]) << k;
    }
    // Accelerometer: (36864 - 32768) * 15 / 65536 g, a third outside full scale.
    EXPECT_NEAR(rec.accl_z_axis_si, 4096 * 15.0 / 65536 * kG / 3, 1e-12);
}

TEST_F(V4CompensationTest, BadTemperatureIsReported) {
    LogCapture log;
    comp().data.v4.temperature_scale = 0;
    rec.temperature_isPopulated = false;
    EXPECT_EQ(run(), WMTK_BAD_DATA);
    EXPECT_TRUE(log.contains("Bad temperature data! Unable to calibrate.\n"));
}

// ---- the field from the first record, every version -------------------------------------------

// Settled fraction of the new polarity at the samples 0 to 4 after a flip, per axis.
using Settling = std::array<std::array<double, 5>, 3>;

// The 128 Hz step response of the set-up of versions 5 and 6.
constexpr Settling kSettled128 = {
    {{-0.003, 0.424, 0.942, 0.994, 1.0}, {-0.011, 0.69, 0.973, 0.976, 1.0}, {0.002, 0.861, 0.987, 1.001, 1.0}}};

// A chopped constant field as the sensor sends it at 128 Hz: offset - field in the first
// half-second and offset + field in the second, the samples 0 to 4 after a flip settling towards
// the new polarity.
uint16_t settling_chopped(uint64_t sync, const std::array<double, 5>& settling, double field, double offset) {
    const uint64_t n = (sync % 2560) / kSyncStep;
    const bool second_half = n >= 64;
    const uint64_t since_flip = second_half ? n - 64 : n;
    const double settled = since_flip < 5 ? settling[since_flip] : 1.0;
    const double polarity = second_half ? 1.0 : -1.0;
    return static_cast<uint16_t>(std::lround(32768 + offset + field * polarity * (2 * settled - 1)));
}

// From a fresh set-up (and, in versions 5 and 6, after the filter guard set a runaway filter up
// again in mid-cycle) a chopped constant field reads as that field from the first record the
// version's delay ring lets through: within 2 % of the field (the rounding and the settling
// corrections), and never beyond twice the field.
TEST_F(MagCompensationTest, ChoppedFieldReadsTheFieldFromTheStart) {
    const double field[3] = {300, -200, 500};  // counts
    const double offset[3] = {40, -25, 10};    // counts off 32768; the calibration knows them
    const double tolerance = 0.02 * std::sqrt(300.0 * 300 + 200 * 200 + 500 * 500);
    const int kRunaway = 3 * 128 + 30;  // a record in mid-cycle, after three seconds
    struct Case {
        int version;
        bool runaway;
        int first_checked;  // the first record the delay ring lets through
    };
    const Case cases[] = {{6, false, 0}, {6, true, 0}, {5, false, 0}, {5, true, 0}, {4, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << (c.runaway ? ", runaway" : ""));
        reset_state();
        double per_count = 0.01;  // SI units per count: the version 6 gain
        Settling settling = kSettled128;
        wmtk_mag_dechop_state_t* x_filter = &v6().mag_x_state;
        if (c.version == 6) {
            make_v6();
            v6().mag_x_offset = 32768 + offset[0];
            v6().mag_y_offset = 32768 + offset[1];
            v6().mag_z_offset = 32768 + offset[2];
        } else if (c.version == 5) {
            make_v5();
            comp().data.v5.mag_x_offset = 32768 + offset[0];
            comp().data.v5.mag_y_offset = 32768 + offset[1];
            comp().data.v5.mag_z_offset = 32768 + offset[2];
            per_count = 1;
            x_filter = &comp().data.v5.mag_x_state;
        } else {
            // Version 4 filters (raw - 32768) / 1200, which still holds the axis bias in those
            // units; its filters settle as their own older step response says.
            std::memset(&comp(), 0, sizeof(comp()));
            comp().converted_calibration_version = 4;
            calibration_v4_t& v4 = comp().data.v4;
            v4.temperature_bias = 1500;
            v4.temperature_scale = 0.05;
            v4.mag_x_bias = offset[0] / 1200;
            v4.mag_y_bias = offset[1] / 1200;
            v4.mag_z_bias = offset[2] / 1200;
            ASSERT_EQ(wmtk_calculate_compensation_matrices_v4(&v4), 0);
            const wmtk_mag_dechop_state_t* filters[3] = {&v4.mag_x_state, &v4.mag_y_state, &v4.mag_z_state};
            for (int a = 0; a < 3; ++a)
                for (int i = 0; i < 5; ++i) settling[a][i] = filters[a]->stepResponse[i + 1];
            per_count = 1.0 / 1200;
        }
        // Version 4 swaps x and y and negates z.
        const double want[3] = {per_count * (c.version == 4 ? field[1] : field[0]),
                                per_count * (c.version == 4 ? field[0] : field[1]),
                                per_count * (c.version == 4 ? -field[2] : field[2])};
        const int records = c.runaway ? kRunaway + 2 * 128 : 2 * 128;
        const int first_checked = c.runaway ? kRunaway : c.first_checked;
        double worst = 0;
        LogCapture log;
        for (int k = 0; k < records; ++k) {
            const uint64_t sync = kSyncStart + k * kSyncStep;
            rec = record(sync);
            rec.mag_x_axis = settling_chopped(sync, settling[0], field[0], offset[0]);
            rec.mag_y_axis = settling_chopped(sync, settling[1], field[1], offset[1]);
            rec.mag_z_axis = settling_chopped(sync, settling[2], field[2], offset[2]);
            if (c.runaway && k == kRunaway) x_filter->state[0] = 2e5;
            ASSERT_EQ(run(), 0) << k;
            const double got[3] = {rec.mag_x_axis_si, rec.mag_y_axis_si, rec.mag_z_axis_si};
            for (int a = 0; a < 3; ++a) {
                ASSERT_LE(std::fabs(got[a]), 2 * std::fabs(want[a])) << "record " << k << " axis " << a;
                if (k >= first_checked) worst = std::fmax(worst, std::fabs(got[a] - want[a]) / per_count);
            }
        }
        EXPECT_EQ(log.count("resetting filter"), c.runaway ? 1 : 0);
        EXPECT_LE(worst, tolerance);
    }
}

}  // namespace
}  // namespace wmtk_test
