/*
 * Tests conversions between device sync counts, at 2560 to the second, and milliseconds,
 * microseconds and timevals, then the host clock, sleeps and time logging. The TimeConversions
 * tests call the library directly. The Time fixture installs a virtual clock at kStartUs before
 * each of its tests and removes it afterwards, so clock reads, sleeps and log stamps give fixed
 * values.
 */
#include <gtest/gtest.h>

#include <regex>

#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_time.h"
#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"

using wmtk_test::LogCapture;

namespace {

// 1552880743 s and 123000 µs, the split the clock tests below check.
constexpr uint64_t kStartUs = 1552880743123000u;

class Time : public ::testing::Test {
protected:
    void SetUp() override { wmtk::platform::install_virtual_clock(kStartUs); }
    void TearDown() override { wmtk::platform::remove_virtual_clock(); }
};

}  // namespace

TEST(TimeConversions, IntegerVectors) {
    const struct {
        const char* what;
        uint64_t got;
        uint64_t expected;
    } cases[] = {
        {"age 5120-2560", wmtk_calculate_sync_value_age(5120, 2560), 1000},
        {"age 2561-2560", wmtk_calculate_sync_value_age(2561, 2560), 0},
        {"age wraps", wmtk_calculate_sync_value_age(2560, 2561), (UINT64_MAX)*1000u / 2560u},
        {"second 2561", wmtk_epoch_access_point_to_epoch_second(2561), 1},
        {"ms 3", wmtk_epoch_access_point_to_epoch_millisecond(3), 1},
        {"ms 2560", wmtk_epoch_access_point_to_epoch_millisecond(2560), 1000},
        {"us2 1", wmtk_epoch_access_point_to_epoch_microsecond2(1), 390},
        {"us2 2561", wmtk_epoch_access_point_to_epoch_microsecond2(2561), 1000390},
        {"sec->sync 3", wmtk_epoch_second_to_epoch_access_point(3), 7680},
        {"ms->sync 1", wmtk_epoch_millisecond_to_epoch_access_point(1), 2},
        {"ms->sync 1000", wmtk_epoch_millisecond_to_epoch_access_point(1000), 2560},
        {"us->sync 390", wmtk_epoch_microsecond_to_epoch_access_point(390), 0},
        {"us->sync 391", wmtk_epoch_microsecond_to_epoch_access_point(391), 1},
        {"us->sync 1e6", wmtk_epoch_microsecond_to_epoch_access_point(1000000), 2560},
        // The round trip can lose one count.
        {"round trip 2561",
         wmtk_epoch_microsecond_to_epoch_access_point(wmtk_epoch_access_point_to_epoch_microsecond2(2561)), 2560},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // Signed values truncate toward zero: -3 counts are -1.17 ms -> -1, and -1 count is -0.39 ms
    // -> 0.
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_millisecond_signed(-3), -1);
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_millisecond_signed(-1), 0);
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_millisecond_signed(5120), 2000);
    // Differences of corrupted sync values: the product does not overflow.
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_millisecond_signed(INT64_MAX), 3602879701896396799);
    // Both ends equal the exact value * 25 / 64: (2^63 - 1) * 25 / 64 truncates to ...799, and
    // -2^63 * 25 / 64 is exactly ...800.
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_millisecond_signed(INT64_MIN), -3602879701896396800);
}

// The sync-count conversions at zero, one count, one count short of a second, one second, a time
// of today where the double sum of the data-integrity checker rounds up, and the top of the range.
TEST(TimeConversions, SyncCountsAndMicroseconds) {
    // 4352000000003 counts are 1700000000001171.875 µs, so the integer form drops the fraction to
    // 1171 while the double form rounds to 1172. At UINT64_MAX the exact microsecond count exceeds
    // 64 bits, and the integer form's expected value is that count modulo 2^64.
    const struct {
        uint64_t sync;
        uint64_t us;
        uint64_t us_through_double;
    } to_us[] = {
        {0, 0, 0},
        {1, 390, 390},
        {2559, 999609, 999609},
        {2560, 1000000, 1000000},
        {4352000000003u, 1700000000001171u, 1700000000001172u},
        {UINT64_MAX, 11529215046068469369u, 11529215046068469760u},
    };
    for (const auto& c : to_us) {
        EXPECT_EQ(wmtk_sync_counts_to_us(c.sync), c.us) << c.sync;
        EXPECT_EQ(wmtk_sync_counts_to_us_through_double(c.sync), c.us_through_double) << c.sync;
    }
    // The unsigned form keeps the full product, so UINT64_MAX * 2560 / 1e6 comes out near 4.7e16
    // without wrapping.
    const struct {
        uint64_t us;
        uint64_t sync;
    } to_sync[] = {
        {0, 0}, {390, 0}, {391, 1}, {999999, 2559}, {1000000, 2560}, {UINT64_MAX, 47223664828696452u},
    };
    for (const auto& c : to_sync) {
        EXPECT_EQ(wmtk_us_to_sync_counts(c.us), c.sync) << c.us;
        if (c.us <= static_cast<uint64_t>(INT64_MAX)) {
            const auto us = static_cast<int64_t>(c.us);
            EXPECT_EQ(wmtk_us_to_sync_counts_signed(us), static_cast<int64_t>(c.sync)) << c.us;
            EXPECT_EQ(wmtk_us_to_sync_counts_signed(-us), -static_cast<int64_t>(c.sync)) << c.us;
        }
    }
    // 2^63 * 2560 / 1e6 is 23611832414348226.56, and truncation toward zero gives the same
    // magnitude at both ends.
    EXPECT_EQ(wmtk_us_to_sync_counts_signed(INT64_MAX), 23611832414348226);
    EXPECT_EQ(wmtk_us_to_sync_counts_signed(INT64_MIN), -23611832414348226);
}

TEST(TimeConversions, MicrosecondFormsIntoTimeval) {
    timeval tv{};
    ASSERT_EQ(wmtk_epoch_access_point_to_epoch_microsecond(2561, &tv), WMTK_OK);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 390);
    // A null destination is rejected with a status and a logged message.
    LogCapture log;
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_microsecond(2561, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log.text().find("parameter 'dest' is null\n"), std::string::npos);
}

TEST(TimeConversions, MicrosecondsKeepSixtyFourBitSeconds) {
    // 2100-01-01 00:00:00 UTC plus one sync count; a 32-bit seconds field would have wrapped.
    const uint64_t seconds_2100 = 4102444800u;
    const uint64_t sync = seconds_2100 * 2560u + 1u;
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_microsecond2(sync), seconds_2100 * 1000000u + 390u);
    timeval tv{};
    ASSERT_EQ(wmtk_epoch_access_point_to_epoch_microsecond(sync, &tv), WMTK_OK);
    EXPECT_EQ(static_cast<uint64_t>(tv.tv_sec), seconds_2100);
    EXPECT_EQ(tv.tv_usec, 390);
    // Just after 2038-01-19 03:14:08.
    const uint64_t after_2038 = (uint64_t{1} << 31) * 2560u;
    EXPECT_EQ(wmtk_epoch_access_point_to_epoch_microsecond2(after_2038), (uint64_t{1} << 31) * 1000000u);
}

TEST(TimeConversions, TimeDiff) {
    // Differences are in microseconds and borrow across seconds: 10 s 200 µs minus 8 s 900 µs is 2
    // s - 700 µs = 1999300, and swapping the arguments flips the sign.
    EXPECT_EQ(wmtk_time_diff(timeval{10, 200}, timeval{8, 900}), 1999300);
    EXPECT_EQ(wmtk_time_diff(timeval{8, 900}, timeval{8, 200}), 700);
    EXPECT_EQ(wmtk_time_diff(timeval{8, 200}, timeval{8, 900}), -700);
    // Seconds beyond 32 bits.
    EXPECT_EQ(wmtk_time_diff(timeval{4102444801, 0}, timeval{4102444800, 0}), 1000000);
    // Timevals of the largest sync value and of 0 lie too far apart for 64 bits: the difference
    // wraps instead of overflowing.
    EXPECT_EQ(wmtk_time_diff(timeval{7205759403792793, 5}, timeval{0, 0}), -6917529027641681851);
}

TEST_F(Time, ClockHasMillisecondResolutionInTimeval) {
    timeval tv{};
    const uint64_t ms = wmtk_get_time_ms_64(&tv);
    EXPECT_EQ(ms, kStartUs / 1000u);
    EXPECT_EQ(static_cast<uint64_t>(tv.tv_sec), ms / 1000u);
    EXPECT_EQ(tv.tv_usec, 123000);
    // Now as a sync value: 1552880743 s 123000 µs -> s * 2560 + 123000 * 2560 / 1e6.
    EXPECT_EQ(wmtk_get_now_sync_value_host(), uint64_t{1552880743} * 2560u + 314u);
}

TEST_F(Time, SleepsAdvanceTheVirtualClockAtOnce) {
    const uint64_t t0 = wmtk_get_time_ms_64(nullptr);
    wmtk_msleep(6000);
    EXPECT_EQ(wmtk_get_time_ms_64(nullptr) - t0, 6000u);

    const uint64_t us0 = wmtk::platform::peek_virtual_clock_us();
    wmtk_usleep(999);  // below one millisecond: no wait
    EXPECT_EQ(wmtk::platform::peek_virtual_clock_us(), us0);
    wmtk_usleep(5999);  // whole milliseconds only
    EXPECT_EQ(wmtk::platform::peek_virtual_clock_us(), us0 + 5000u);
    wmtk_msleep((uint64_t{1} << 32) + 7u);  // the low 32 bits
    // The 5000 µs from the earlier sleep plus the 7 ms of the low 32 bits make 12000.
    EXPECT_EQ(wmtk::platform::peek_virtual_clock_us(), us0 + 12000u);
}

// The loop never sleeps, so it ends only because reading the virtual clock moves it forward.
TEST_F(Time, PollingLoopWithoutSleepEnds) {
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    uint64_t reads = 0;
    while (wmtk_get_time_ms_64(nullptr) - start < 1000) ++reads;
    EXPECT_GT(reads, 0u);
}

TEST_F(Time, LogTimeWritesSecondsAndMicroseconds) {
    LogCapture log;
    // The line opens with the virtual time in milliseconds before the level tag, then gives that
    // time as seconds and six-digit microseconds.
    log_time();
    EXPECT_EQ(log.text(), "1552880743123:DBG: 1552880743.123000");
}
