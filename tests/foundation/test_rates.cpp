/*
 * Checks the rate lookup functions against fixed tables. Each select-rate code gives a frequency,
 * a name and a sync delta, and frequencies map back to codes. Raw frequencies give a sync delta
 * and a spacing in microseconds, and decimation codes give a factor and a name. Codes just past
 * either end (one above the last, and -1) must give 0 and an UNKNOWN name.
 */
#include <gtest/gtest.h>

#include "foundation/wmtk_output_rates.h"

// In every known row the sync delta times the frequency is 2560, e.g. 20 Hz gives 128 and 1280 Hz
// gives 2.
TEST(Rates, OutputRateTable) {
    const struct {
        int rate;
        uint32_t hz;
        const char* name;
        uint32_t sync_delta;
    } cases[] = {
        {0, 20, "WMTK_OUTPUT_SELECT_RATE_20", 128},  {1, 32, "WMTK_OUTPUT_SELECT_RATE_32", 80},
        {2, 40, "WMTK_OUTPUT_SELECT_RATE_40", 64},   {3, 64, "WMTK_OUTPUT_SELECT_RATE_64", 40},
        {4, 80, "WMTK_OUTPUT_SELECT_RATE_80", 32},   {5, 128, "WMTK_OUTPUT_SELECT_RATE_128", 20},
        {6, 256, "WMTK_OUTPUT_SELECT_RATE_256", 10}, {7, 512, "WMTK_OUTPUT_SELECT_RATE_512", 5},
        {8, 640, "WMTK_OUTPUT_SELECT_RATE_640", 4},  {9, 1280, "WMTK_OUTPUT_SELECT_RATE_1280", 2},
        {10, 0, "UNKNOWN_OUTPUT_SELECT_RATE", 0},    {-1, 0, "UNKNOWN_OUTPUT_SELECT_RATE", 0},
    };
    for (const auto& c : cases) {
        const auto rate = static_cast<wmtk_monitor_output_select_rate_t>(c.rate);
        EXPECT_EQ(wmtk_monitor_output_select_rate_t_to_int(rate), c.hz) << c.rate;
        EXPECT_STREQ(wmtk_output_select_rate_t_str(rate), c.name) << c.rate;
        EXPECT_EQ(wmtk_monitor_get_expected_sync_delta(rate), c.sync_delta) << c.rate;
        // Only known rates round-trip: a 0 Hz row would come back as RATE_20, as HertzToRate
        // shows.
        if (c.hz != 0) {
            EXPECT_EQ(wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(c.hz), rate);
        }
    }
}

// A frequency picks the smallest supported rate at or above it (21 gives 32, 129 gives 256), 0
// picks the lowest, and anything above 1280 stays at 1280.
TEST(Rates, HertzToRate) {
    const struct {
        uint32_t hz;
        wmtk_monitor_output_select_rate_t rate;
    } cases[] = {
        {0, WMTK_OUTPUT_SELECT_RATE_20},      {21, WMTK_OUTPUT_SELECT_RATE_32},
        {100, WMTK_OUTPUT_SELECT_RATE_128},   {129, WMTK_OUTPUT_SELECT_RATE_256},
        {640, WMTK_OUTPUT_SELECT_RATE_640},   {641, WMTK_OUTPUT_SELECT_RATE_1280},
        {2000, WMTK_OUTPUT_SELECT_RATE_1280}, {UINT32_MAX, WMTK_OUTPUT_SELECT_RATE_1280},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(c.hz), c.rate) << c.hz;
}

TEST(Rates, Spacing) {
    const struct {
        uint32_t hz;
        uint32_t sync;
        uint32_t us;
    } cases[] = {
        {128, 20, 7812}, {1280, 2, 781}, {20, 128, 50000}, {1000, 2, 1000}, {3000, 0, 333}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wmtk_monitor_get_expected_sync_delta_raw(c.hz), c.sync) << c.hz;
        EXPECT_EQ(wmtk_monitor_get_expected_sync_delta_microseconds(c.hz), c.us) << c.hz;
    }
}

TEST(Rates, DecimationTable) {
    const uint32_t factors[] = {1, 2, 4, 5, 8, 10, 16, 20, 32, 40, 64};
    const char* names[] = {"WMTK_DECIMATE_1x1", "WMTK_DECIMATE_2x1", "WMTK_DECIMATE_2x2", "WMTK_DECIMATE_5x1",
                           "WMTK_DECIMATE_4x2", "WMTK_DECIMATE_5x2", "WMTK_DECIMATE_4x4", "WMTK_DECIMATE_5x4",
                           "WMTK_DECIMATE_8x4", "WMTK_DECIMATE_8x5", "WMTK_DECIMATE_8x8"};
    // Each factor is the product of the two numbers in its name, e.g. 8x5 gives 40 and 4x4 gives
    // 16.
    for (int i = 0; i < 11; ++i) {
        const auto d = static_cast<wmtk_monitor_decimation_rate_t>(i);
        EXPECT_EQ(wmtk_monitor_decimation_rate_t_to_int(d), factors[i]);
        EXPECT_STREQ(wmtk_monitor_decimation_rate_t_str(d), names[i]);
    }
    for (int bad : {11, -1}) {
        const auto d = static_cast<wmtk_monitor_decimation_rate_t>(bad);
        EXPECT_EQ(wmtk_monitor_decimation_rate_t_to_int(d), 0u);
        EXPECT_STREQ(wmtk_monitor_decimation_rate_t_str(d), "UNKNOWN_DECIMATION_RATE");
    }
}
