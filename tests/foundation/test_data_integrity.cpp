// Data-integrity checker over interpolated second-generation samples, and the local-time helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_record.h"

using wmtk_test::LogCapture;

namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Turns a bit position from the integrity enum into its mask in data_status; the equal-times test
// writes the out-of-order mask as the literal 0x40000, which is bit 18.
constexpr uint32_t bit(wmtk_data_integrity_bitfield_t b) { return 1u << b; }

// Each test starts from two good records one 128 Hz period (7812 us) apart, with every sensor
// enabled and populated, so any flag a test sees comes from the one thing it changes. status_
// keeps the repeat counters from call to call, so calling check() again continues them instead of
// starting over.
class DataIntegrity : public ::testing::Test {
protected:
    // Runs before each test and again in the tests that loop over cases, so status_ and the
    // records start fresh; log_ is not touched here, so its text keeps growing across those
    // repeats.
    void SetUp() override {
        std::memset(&info_, 0, sizeof(info_));
        info_.sample_rate = 128;
        info_.accelerometer_enabled_flag = true;
        info_.gyroscope_enabled_flag = true;
        info_.magnetometer_enabled_flag = true;
        info_.pressure_enabled_flag = true;
        std::memset(&status_, 0, sizeof(status_));
        s0_ = good_record(1000000);
        s1_ = good_record(1000000 + 7812);
        wmtk_record_init_empty(&out_);
        // The produced record lies halfway between s0 and s1, 3906 us after s0.
        out_.v2_sync_val64_us = 1000000 + 3906;
    }

    // Builds a record with every sensor marked populated and finite readings inside the limits the
    // tests probe, such as 200 for the accelerometer.
    static wmtk_record_t good_record(uint64_t time_us) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.v2_sync_val64_us = time_us;
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
        // Varying values so that nothing looks stuck unless a test wants it to.
        const double v = static_cast<double>(time_us % 1000) / 1000.0;
        r.accl_x_axis_si = 0.1 + v;
        r.accl_y_axis_si = 0.2;
        r.accl_z_axis_si = 9.8;
        r.gyro_x_axis_si = 0.01 + v;
        r.gyro_y_axis_si = r.gyro_z_axis_si = 0.0;
        r.mag_x_axis_si = 20.0 + v;
        r.mag_y_axis_si = r.mag_z_axis_si = -40.0;
        r.pressure_si = 100.0 + v;
        r.orientation_quaternion0 = 1.0;
        return r;
    }

    // Besides returning the mask, the checker must return 0 and copy the same mask into
    // out_.data_status; both are checked on every call.
    uint32_t check() {
        EXPECT_EQ(0, wmtk_data_integrity_check(&s0_, &s1_, &out_, &info_, &status_));
        EXPECT_EQ(status_.data_status, out_.data_status);
        return status_.data_status;
    }

    LogCapture log_;
    wmtk_device_info_t info_;
    wmtk_data_status_t status_;
    wmtk_record_t s0_, s1_, out_;
};

TEST_F(DataIntegrity, GoodStretchIsZero) { EXPECT_EQ(0u, check()); }

// A zero interval already counts as out of order, so the checker flags times that fail to
// increase, not only times that go back; no skipped-sample bit comes with it.
TEST_F(DataIntegrity, EqualTimesAreOutOfOrderOnly) {
    s1_.v2_sync_val64_us = s0_.v2_sync_val64_us;
    EXPECT_EQ(0x40000u, check());
    EXPECT_NE(std::string::npos, log_.text().find("Integrity: WMTK_DATA_INTEGRITY_OUT_OF_ORDER\r\n"));
}

// At 128 Hz the expected interval is 1000000 / 128 = 7812 us after truncation. 11718 is exactly
// 1.5 times that and passes, and one microsecond more sets the skipped-sample bit. The logged
// sample_count is 11719 / 7812 = 1, less one, so 0.
TEST_F(DataIntegrity, SkippedSampleThresholdAt128Hz) {
    s1_.v2_sync_val64_us = s0_.v2_sync_val64_us + 11718;
    EXPECT_EQ(0u, check());
    s1_.v2_sync_val64_us = s0_.v2_sync_val64_us + 11719;
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE), check());
    EXPECT_NE(std::string::npos,
              log_.text().find("Integrity: WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE. ts0=1000000, ts1=1011719, "
                               "sample_interval=11719, expected_interval=7812, sample_count=0, device_id=0\r\n"));
}

// With a zero rate there is no expected interval to compare against, so even a whole second's gap
// sets nothing and writes no SKIPPED line.
TEST_F(DataIntegrity, ZeroOutputRateSkipsTheIntervalTestSilently) {
    info_.sample_rate = 0;
    s1_.v2_sync_val64_us = s0_.v2_sync_val64_us + 1000000;
    EXPECT_EQ(0u, check());
    EXPECT_EQ(std::string::npos, log_.text().find("SKIPPED"));
}

// When s0 has no microsecond time, the checker compares the sync_val64 counts instead, 2560 counts
// to the second. Equal counts then give out of order, just as equal microseconds do.
TEST_F(DataIntegrity, SyncValuesAreUsedWhenTheFirstRecordHasNoMicroseconds) {
    s0_.v2_sync_val64_us = 0;
    s1_.v2_sync_val64_us = 5;  // ignored: the choice follows s0 alone
    s0_.sync_val64 = 2560;
    s1_.sync_val64 = 2560 + 20;  // 20 counts = 7812.5 us
    EXPECT_EQ(0u, check());
    s1_.sync_val64 = 2560;
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_OUT_OF_ORDER), check());
}

// status_.time_us comes from out_.sync_val64 at 390.625 us per count when that count is non-zero,
// and from out_.v2_sync_val64_us only when it is zero.
TEST_F(DataIntegrity, TimeOfTheProducedRecord) {
    out_.sync_val64 = 2561;  // 1 s and 390.625 us, truncated
    out_.v2_sync_val64_us = 42;
    check();
    EXPECT_EQ(1000390u, status_.time_us);
    out_.sync_val64 = 0;
    check();
    EXPECT_EQ(42u, status_.time_us);
    // A corrupted sync value whose microseconds reach 2^64 in double precision wraps instead of
    // overflowing the conversion: 2^64 - 960 + 2559 * 390.625, rounded to doubles, less 2^64.
    out_.sync_val64 = 14639336096895902719u;
    check();
    EXPECT_EQ(999424u, status_.time_us);
}

// The interval is UINT64_MAX - 1 us. The logged sample_count follows the same rule as in the 128
// Hz case: 18446744073709551614 / 7812 = 2361334366834300, less one.
TEST_F(DataIntegrity, TimesFarApartCountAsSkippedSamples) {
    s0_.v2_sync_val64_us = 1;
    s1_.v2_sync_val64_us = UINT64_MAX;  // an interval of 2^63 us or more
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE), check());
    EXPECT_NE(std::string::npos, log_.text().find("sample_count=2361334366834299, device_id=0\r\n")) << log_.text();
}

TEST_F(DataIntegrity, RangeNanAndInfinity) {
    struct Case {
        double wmtk_record_t::*field;
        double value;
        uint32_t expected;
    };
    const Case cases[] = {
        {&wmtk_record_t::accl_x_axis_si, 200.0, 0},
        {&wmtk_record_t::accl_y_axis_si, 200.5, bit(WMTK_DATA_INTEGRITY_ACC_RANGE)},
        {&wmtk_record_t::accl_z_axis_si, -200.5, bit(WMTK_DATA_INTEGRITY_ACC_RANGE)},
        {&wmtk_record_t::accl_z_axis_si, kInfinity, bit(WMTK_DATA_INTEGRITY_ACC_INF)},
        {&wmtk_record_t::accl_x_axis_si, kQuietNaN, bit(WMTK_DATA_INTEGRITY_ACC_NAN)},
        {&wmtk_record_t::gyro_y_axis_si, 35.5, bit(WMTK_DATA_INTEGRITY_GYRO_RANGE)},
        {&wmtk_record_t::gyro_z_axis_si, -kInfinity, bit(WMTK_DATA_INTEGRITY_GYRO_INF)},
        {&wmtk_record_t::mag_z_axis_si, 8000.5, bit(WMTK_DATA_INTEGRITY_MAG_RANGE)},
        {&wmtk_record_t::mag_y_axis_si, kQuietNaN, bit(WMTK_DATA_INTEGRITY_MAG_NAN)},
        {&wmtk_record_t::pressure_si, 1100.5, bit(WMTK_DATA_INTEGRITY_PRESSURE_RANGE)},
        {&wmtk_record_t::pressure_si, kQuietNaN, bit(WMTK_DATA_INTEGRITY_PRESSURE_NAN)},
    };
    for (const Case& c : cases) {
        SetUp();
        s0_.*c.field = c.value;
        EXPECT_EQ(c.expected, check()) << c.value;
    }
    // The range test reads s0 only; NaN and infinity look at both records.
    SetUp();
    s1_.accl_x_axis_si = 500.0;
    EXPECT_EQ(0u, check());
    s1_.accl_x_axis_si = kInfinity;
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_ACC_INF), check());
    // The range log line prints the value and the limit with six decimals and ends in a bare \n,
    // unlike the \r\n of the other integrity lines.
    SetUp();
    s0_.accl_y_axis_si = 200.5;
    check();
    EXPECT_NE(std::string::npos,
              log_.text().find("Integrity: accl_y_axis_si is out of range. Value = 200.500000, min_max=200.000000\n"));
}

// The stuck limit is half a second of samples: 64 repeats at 128 Hz and 128 at 256 Hz. Only the
// accelerometer is enabled and its values never change, so the bit is set exactly at the call
// where the count reaches the limit and is clear again on the calls after it.
TEST_F(DataIntegrity, StuckThresholdFollowsTheOutputRate) {
    for (const uint16_t rate : {uint16_t{128}, uint16_t{256}}) {
        SetUp();
        info_.sample_rate = rate;
        info_.gyroscope_enabled_flag = info_.magnetometer_enabled_flag = info_.pressure_enabled_flag = false;
        const uint32_t threshold = rate == 128 ? 64 : 128;
        // Call 1 stores the values; from call 2 on the counter counts repeats.
        for (uint32_t call = 1; call <= threshold + 3; ++call) {
            // One period at the rate under test, 7812 or 3906 us, keeps the interval test quiet,
            // so only the stuck bit can appear.
            s1_.v2_sync_val64_us = s0_.v2_sync_val64_us + 1000000u / rate;
            const uint32_t bits = check();
            EXPECT_EQ(call == threshold + 1 ? bit(WMTK_DATA_INTEGRITY_ACC_STUCK) : 0u, bits)
                << rate << " call " << call;
        }
    }
    EXPECT_NE(std::string::npos, log_.text().find("Integrity: WMTK_DATA_INTEGRITY_ACC_STUCK\r\n"));
}

// Unlike the accelerometer, pressure keeps its bit set on every call once its count passes 64.
// Call 66 holds 65 repeats, and calls 66 to 70 all report it.
TEST_F(DataIntegrity, PressureStuckIsReportedOnEveryCallPastTheThreshold) {
    info_.accelerometer_enabled_flag = info_.gyroscope_enabled_flag = info_.magnetometer_enabled_flag = false;
    for (uint32_t call = 1; call <= 70; ++call) {
        const uint32_t bits = check();
        EXPECT_EQ(call >= 66 ? bit(WMTK_DATA_INTEGRITY_PRESSURE_STUCK) : 0u, bits) << call;
    }
}

// With only the magnetometer enabled, three calls leave the z-axis counter at 2 while the x-axis
// and accelerometer counters stay 0, so the magnetometer's repeats are counted in
// mag_z_axis_si_count.
TEST_F(DataIntegrity, MagnetometerRepeatsCountInTheThirdCounter) {
    info_.accelerometer_enabled_flag = info_.gyroscope_enabled_flag = info_.pressure_enabled_flag = false;
    check();
    check();
    check();
    EXPECT_EQ(2u, status_.mag_z_axis_si_count);
    EXPECT_EQ(0u, status_.mag_x_axis_si_count);
    EXPECT_EQ(0u, status_.accl_x_axis_si_count);
    // A NaN never equals the kept value, so it restarts the count.
    s1_.mag_x_axis_si = kQuietNaN;
    // The NaN is placed in s1, and the count's reset shows that the repeat test reads s1's values.
    check();
    EXPECT_EQ(0u, status_.mag_z_axis_si_count);
}

// With all four sensors disabled, missing data, NaN, an out-of-range value and infinity all go
// unflagged, but a NaN in s1's orientation quaternion is still flagged.
TEST_F(DataIntegrity, DisabledSensorsSetNothingButOrientationIsAlwaysChecked) {
    info_.accelerometer_enabled_flag = info_.gyroscope_enabled_flag = false;
    info_.magnetometer_enabled_flag = info_.pressure_enabled_flag = false;
    s0_.accl_isPopulated = s1_.gyro_isPopulated = false;
    s0_.accl_x_axis_si = kQuietNaN;
    s0_.gyro_x_axis_si = 1e9;
    s1_.pressure_si = kInfinity;
    EXPECT_EQ(0u, check());
    s1_.orientation_quaternion2 = kQuietNaN;
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_ORIENTATION_NAN), check());
}

// The no-data lines for accelerometer, gyroscope and magnetometer come first, then the NaN and
// infinity lines. Only the gyroscope and magnetometer no-data lines carry the enabled flag and
// both populated flags. A NaN in s0's gyroscope is flagged even though s0 has no gyroscope data.
TEST_F(DataIntegrity, LogLinesNameTheSensor) {
    s0_.accl_isPopulated = s0_.gyro_isPopulated = s1_.mag_isPopulated = false;
    s0_.gyro_x_axis_si = kQuietNaN;
    s1_.mag_y_axis_si = -kInfinity;
    check();
    // The regex strips each line's clock-dependent millisecond and ERR prefix, leaving the bare
    // text to compare.
    EXPECT_EQ(std::regex_replace(log_.text(), std::regex("[0-9]+:ERR: "), ""),
              "Integrity: WMTK_DATA_INTEGRITY_ACC_NO_DATA\r\n"
              "Integrity: WMTK_DATA_INTEGRITY_GYRO_NO_DATA, device_info->gyroscope_enabled_flag=1, "
              "s0->gyro_isPopulated=0, s1->gyro_isPopulated=1\r\n"
              "Integrity: WMTK_DATA_INTEGRITY_MAG_NO_DATA, device_info->magnetometer_enabled_flag=1, "
              "s0->mag_isPopulated=1, s1->mag_isPopulated=0\r\n"
              "Integrity: WMTK_DATA_INTEGRITY_GYRO_NAN\r\n"
              "Integrity: WMTK_DATA_INTEGRITY_MAG_INF\r\n");
}

// A sensor missing in either record is enough: s0 lacks the gyroscope and s1 the pressure, and
// both no-data bits are set together.
TEST_F(DataIntegrity, MissingDataPerSensor) {
    s0_.gyro_isPopulated = false;
    s1_.pressure_isPopulated = false;
    EXPECT_EQ(bit(WMTK_DATA_INTEGRITY_GYRO_NO_DATA) | bit(WMTK_DATA_INTEGRITY_PRESSURE_NO_DATA), check());
    EXPECT_NE(std::string::npos,
              log_.text().find("Integrity: WMTK_DATA_INTEGRITY_GYRO_NO_DATA, device_info->gyroscope_enabled_flag=1, "
                               "s0->gyro_isPopulated=0, s1->gyro_isPopulated=1\r\n"));
}

// Sets TZ for one scope and restores it afterwards, so the local-time tests neither depend on nor
// change the process's own zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The old value is copied because setenv below may invalidate the pointer that getenv
        // returned.
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it, local-time conversions could keep
        // using the earlier zone.
        tzset();
    }
    // Puts back the saved value, or removes TZ if there was none, and has the library read it
    // again.
    ~ScopedTimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// tz_offset_second gives seconds east of UTC at the given instant, and is_dst tells whether
// daylight time is in force then.
TEST(LocalTime, OffsetAcrossMidnightAndSummerTime) {
    {
        // In a POSIX TZ string the number is hours west of UTC, so XXX8 is UTC-8 with no daylight
        // rule: -8 * 3600 = -28800 at both instants.
        ScopedTimeZone tz("XXX8");
        // 2021-03-01 03:00 UTC is still 2021-02-28 19:00 locally: a month boundary as well.
        EXPECT_EQ(-28800, tz_offset_second(1614567600));
        EXPECT_EQ(-28800, tz_offset_second(1614600000));
        EXPECT_FALSE(is_dst(1614567600));
    }
    {
        // Five hours west, with daylight time from the second Sunday of March to the first Sunday
        // of November; in July the offset is (-5 + 1) * 3600 = -14400 s.
        ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_TRUE(is_dst(1625140800));   // 2021-07-01
        EXPECT_FALSE(is_dst(1609502400));  // 2021-01-01
        EXPECT_EQ(-14400, tz_offset_second(1625140800));
    }
    {
        // A negative number means east of UTC, so YYY-9 is +9 hours, or 32400 s.
        ScopedTimeZone tz("YYY-9");
        EXPECT_EQ(32400, tz_offset_second(1614553200));  // 23:00 UTC, 08:00 next day locally
    }
}

// Index i reads byte i / 2, the high nibble for even i and the low nibble for odd i, so 0x12, 0x34
// read as 1, 2, 3, 4.
TEST(Nibble, HighNibbleFirst) {
    const uint8_t data[] = {0x12, 0x34};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i + 1, wmtk_get_nibble(data, i));
}

}  // namespace
