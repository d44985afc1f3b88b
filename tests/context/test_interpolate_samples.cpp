// Interpolation of two records of one sensor onto a microsecond time.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "calibration/wmtk_record_interpolation.h"
#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "foundation/wmtk_record.h"

using wmtk_test::LogCapture;

namespace {

// Used to build the expected quaternion components and the 90-degree turn of the second record.
constexpr double kPi = 3.14159265358979323846;

// Two records 10 ms apart: every SI field 1.0 → 2.0, raw counts 100 → 102 (pressure 100 → 101),
// identity → 90 degrees about z, and record-0-only fields that must be carried unchanged.
struct Pair {
    wmtk_record_t r0;
    wmtk_record_t r1;
    Pair(uint64_t t0, uint64_t t1) {
        wmtk_record_init_empty(&r0);
        wmtk_record_init_empty(&r1);
        fill(r0, t0, 1.0, 100, 100, 0.0);
        fill(r1, t1, 2.0, 102, 101, kPi / 2);
        // Each of these fields differs between the two records, so the output shows whether it
        // came from record 0 or was blended.
        r0.v2_mcu_time_val64_us = 555;
        r1.v2_mcu_time_val64_us = 10555;
        r0.data_status = 0x40000;
        r0.mag_common_axis = 7;
        r1.mag_common_axis = 9;
        r0.accl_high_x_axis = -5;
        r1.accl_high_x_axis = 5;
        r0.temperature = 3.0;
        r1.temperature = 4.0;
        r0.sensor_version = 2;
        r1.sensor_version = 3;
    }
    // Sets every SI field to `si`, every raw axis count to `raw`, and a unit quaternion for a turn
    // of `angle` about z (half-angle cosine in component 0, sine in component 3).
    static void fill(wmtk_record_t& r, uint64_t t, double si, uint16_t raw, uint16_t pressure, double angle) {
        r.v2_sync_val64_us = t;
        r.sync_val64 = 12345;  // deliberately not t in sync counts: copies must keep it
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
        for (double* f :
             {&r.accl_x_axis_si, &r.accl_y_axis_si, &r.accl_z_axis_si, &r.accl_low_x_axis_si, &r.accl_low_y_axis_si,
              &r.accl_low_z_axis_si, &r.accl_high_x_axis_si, &r.accl_high_y_axis_si, &r.accl_high_z_axis_si,
              &r.gyro_x_axis_si, &r.gyro_y_axis_si, &r.gyro_z_axis_si, &r.mag_x_axis_si, &r.mag_y_axis_si,
              &r.mag_z_axis_si, &r.pressure_si, &r.temperature_si, &r.temperature_derivative_si})
            *f = si;
        for (uint16_t* f : {&r.accl_x_axis, &r.accl_y_axis, &r.accl_z_axis, &r.gyro_x_axis, &r.gyro_y_axis,
                            &r.gyro_z_axis, &r.mag_x_axis, &r.mag_y_axis, &r.mag_z_axis})
            *f = raw;
        r.pressure = pressure;
        r.orientation_quaternion0 = std::cos(angle / 2);
        r.orientation_quaternion3 = std::sin(angle / 2);
    }
};

TEST(InterpolateSamples, QuarterWayWeightsEveryFieldAndSetsTheTimes) {
    // Times 1000000 and 1010000 with target 1002500 give a weight of 2500 / 10000 = 0.25 toward
    // record 1.
    Pair p(1000000, 1010000);
    wmtk_record_t out;
    ASSERT_EQ(wmtk_interpolate_samples(&p.r0, &p.r1, &out, 1002500), 0);

    for (double v :
         {out.accl_x_axis_si, out.accl_y_axis_si, out.accl_z_axis_si, out.accl_low_x_axis_si, out.accl_low_y_axis_si,
          out.accl_low_z_axis_si, out.accl_high_x_axis_si, out.accl_high_y_axis_si, out.accl_high_z_axis_si,
          out.gyro_x_axis_si, out.gyro_y_axis_si, out.gyro_z_axis_si, out.mag_x_axis_si, out.mag_y_axis_si,
          out.mag_z_axis_si, out.pressure_si, out.temperature_si, out.temperature_derivative_si})
        EXPECT_DOUBLE_EQ(v, 1.25);
    // 100.5 rounds away from zero; 100.25 rounds down.
    for (uint16_t v : {out.accl_x_axis, out.accl_y_axis, out.accl_z_axis, out.gyro_x_axis, out.gyro_y_axis,
                       out.gyro_z_axis, out.mag_x_axis, out.mag_y_axis, out.mag_z_axis})
        EXPECT_EQ(v, 101);
    // 100 + 0.25 × (101 − 100) = 100.25, which rounds to 100.
    EXPECT_EQ(out.pressure, 100);
    // A quarter of the way from identity to 90 degrees about z.
    EXPECT_NEAR(out.orientation_quaternion0, std::cos(kPi / 16), 1e-12);
    EXPECT_NEAR(out.orientation_quaternion3, std::sin(kPi / 16), 1e-12);
    EXPECT_EQ(out.v2_sync_val64_us, 1002500u);
    // The sync count comes from the target microsecond time, not from blending the inputs' 12345.
    EXPECT_EQ(out.sync_val64, 2566u);
    EXPECT_EQ(out.sync_val32_high, 0u);
    EXPECT_EQ(out.sync_val32_low, 2566u);
    // Everything else is record0's.
    EXPECT_EQ(out.v2_mcu_time_val64_us, 555u);
    EXPECT_EQ(out.data_status, 0x40000u);
    EXPECT_EQ(out.mag_common_axis, 7);
    EXPECT_EQ(out.accl_high_x_axis, -5);
    EXPECT_EQ(out.temperature, 3.0);
    EXPECT_EQ(out.sensor_version, 2u);
}

TEST(InterpolateSamples, SyncValueSplitsIntoItsHalvesAtEpochTimes) {
    // Times this large make the sync value exceed 32 bits, so both halves are checked.
    Pair p(1700000000000000, 1700000000010000);
    wmtk_record_t out;
    ASSERT_EQ(wmtk_interpolate_samples(&p.r0, &p.r1, &out, 1700000000002500), 0);
    EXPECT_EQ(out.sync_val64, 4352000000006u);
    // 1013 × 2^32 + 1198129158 = 4352000000006, so the two 32-bit halves must add back up to the
    // 64-bit value.
    EXPECT_EQ(out.sync_val32_high, 1013u);
    EXPECT_EQ(out.sync_val32_low, 1198129158u);
}

TEST(InterpolateSamples, TimesOnEitherRecordGiveExactCopies) {
    Pair p(1000000, 1010000);
    const wmtk_record_t before0 = p.r0;
    const wmtk_record_t before1 = p.r1;
    wmtk_record_t out;
    // At an endpoint the output is that record byte for byte. Its sync count stays 12345 rather
    // than being derived again from the time.
    ASSERT_EQ(wmtk_interpolate_samples(&p.r0, &p.r1, &out, 1000000), 0);
    EXPECT_EQ(std::memcmp(&out, &p.r0, sizeof out), 0);
    ASSERT_EQ(wmtk_interpolate_samples(&p.r0, &p.r1, &out, 1010000), 0);
    EXPECT_EQ(std::memcmp(&out, &p.r1, sizeof out), 0);
    EXPECT_EQ(out.sync_val64, 12345u);
    // Neither input record is changed by the calls.
    EXPECT_EQ(std::memcmp(&before0, &p.r0, sizeof before0), 0);
    EXPECT_EQ(std::memcmp(&before1, &p.r1, sizeof before1), 0);
}

TEST(InterpolateSamples, TimesOutsideTheRecordsGive76AndACopyOfRecord0) {
    struct Case {
        uint64_t t0, t1, t;
    };
    // The cases are a time before the span, a time after it, a zero-length span, and records given
    // in reverse time order.
    for (const Case& c : {Case{1000000, 1010000, 999999}, Case{1000000, 1010000, 1010001},
                          Case{1000000, 1000000, 1000500}, Case{1010000, 1000000, 1005000}}) {
        SCOPED_TRACE(c.t);
        Pair p(c.t0, c.t1);
        wmtk_record_t out;
        // The 0xA5 fill means any byte not overwritten by the copy of record 0 would make the
        // memcmp fail.
        std::memset(&out, 0xA5, sizeof out);
        LogCapture log;
        EXPECT_EQ(wmtk_interpolate_samples(&p.r0, &p.r1, &out, c.t), WMTK_INTERPOLATION_ERROR);
        EXPECT_EQ(std::memcmp(&out, &p.r0, sizeof out), 0);
        // The error line gives record 0's time, the target time and record 1's time, in that
        // order.
        EXPECT_TRUE(log.contains(
            "ERROR Unhandled interpolation case, record0->v2_sync_val64_us=" + std::to_string(c.t0) +
            ", out_v2_sync_value_us=" + std::to_string(c.t) + ", record1->v2_sync_val64_us=" + std::to_string(c.t1) +
            ". out_sync_value is not between the range of the top 2 samples.\n"));
    }
}

TEST(InterpolateSamples, NullPointersAreCheckedOutputFirst) {
    Pair p(1000000, 1010000);
    wmtk_record_t out;
    struct Case {
        const wmtk_record_t* r0;
        const wmtk_record_t* r1;
        wmtk_record_t* out;
        const char* named;
    };
    // Each case passes a valid pointer one place further along, so the logged name shows the order
    // of the checks: output, then record 0, then record 1.
    for (const Case& c : {Case{nullptr, nullptr, nullptr, "'output_record'"}, Case{nullptr, nullptr, &out, "'record0'"},
                          Case{&p.r0, nullptr, &out, "'record1'"}}) {
        LogCapture log;
        EXPECT_EQ(wmtk_interpolate_samples(c.r0, c.r1, c.out, 1002500), WMTK_NULL_PARAMETER_ERROR);
        EXPECT_TRUE(log.contains(c.named)) << log.text();
        // The log line also carries the source location of the check.
        EXPECT_TRUE(log.contains("wmtk_l3_ctx.cpp(")) << log.text();
    }
}

}  // namespace
