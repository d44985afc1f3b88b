// Gyroscope recalibration: table interpolation, outlier passes, noise and drift checks, and the
// write-back of the bias tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "calibration/test_calibration_support.h"
#include "calibration/wmtk_recalibration.h"

namespace {

constexpr int kTable = WMTK_CAL_TEMP_TABLE_SIZE;
constexpr int kBase[3] = {1000, 5000, 3000};  // z follows a higher y table in the record

// Every axis table rises by 10 counts per degree from its base at -10 C.
wmtk_sensor_compensation_t gyro_record() {
    wmtk_sensor_compensation_t comp{};
    comp.converted_calibration_version = CALIBRATION_V6;
    calibration_v6_t& c = comp.data.v6;
    for (int e = 0; e < kTable; ++e) {
        c.gyro_x_bias[e] = static_cast<uint16_t>(kBase[0] + 10 * e);
        c.gyro_y_bias[e] = static_cast<uint16_t>(kBase[1] + 10 * e);
        c.gyro_z_bias[e] = static_cast<uint16_t>(kBase[2] + 10 * e);
    }
    return comp;
}

uint16_t* table(wmtk_sensor_compensation_t& comp, int axis) {
    calibration_v6_t& c = comp.data.v6;
    return axis == 0 ? c.gyro_x_bias : (axis == 1 ? c.gyro_y_bias : c.gyro_z_bias);
}

// A still recording: raw = bias_k + residual(i) on every axis, at one temperature.
struct Still {
    std::vector<uint16_t> raw;
    std::vector<double> temperature;
    int n;
};

template <typename Residual>
Still still(int n, double temp, const int (&bias)[3], Residual residual) {
    Still s{std::vector<uint16_t>(3 * static_cast<std::size_t>(n)), std::vector<double>(n, temp), n};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < n; ++i)
            s.raw[static_cast<std::size_t>(k) * n + i] = static_cast<uint16_t>(bias[k] + residual(i));
    }
    return s;
}

// Bias counts of the record at 20 C (entry 30).
constexpr int kBias20[3] = {kBase[0] + 300, kBase[1] + 300, kBase[2] + 300};

int recalibrate(Still& s, wmtk_sensor_compensation_t& comp, bool dock = false) {
    return wmtk_recalibrate_gyroscopes(s.raw.data(), s.temperature.data(), s.n, &comp, dock);
}

// Table entries of `after` minus those of `before`, which must be one step for all entries of an axis.
void expect_tables_moved(const wmtk_sensor_compensation_t& before, wmtk_sensor_compensation_t after, int step) {
    wmtk_sensor_compensation_t b = before;
    for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < kTable; ++e) {
            ASSERT_EQ(table(after, k)[e] - table(b, k)[e], step) << "axis " << k << " entry " << e;
        }
    }
}

class GyroRecalibration : public ::testing::Test {
protected:
    void SetUp() override { wmtk_set_log_level(WMTK_LL_NONE); }
    void TearDown() override {
        wmtk_close_log_file();
        wmtk_set_log_level(WMTK_LL_DEBUG);
    }
};

// A constant reading 7 counts above the table's bias at the recording's temperature moves every
// entry by 7, whichever entries the temperature selects.
TEST_F(GyroRecalibration, TemperatureSelectsTableEntries) {
    struct Case {
        double temperature;
        int bias_offset;  // bias above the table base at that temperature
    };
    const Case cases[] = {
        {30.0, 400},                        // entry 40 alone
        {25.5, 355},                        // entries 35 and 36, half and half
        {-15.0, 0},                         // below the table: entry 0
        {55.0, 600},                        // above the table: entry 60
        {-10.0, 0},                         // first entry exactly
        {50.0, 600},                        // last entry exactly
        {std::nextafter(-10.0, -20.0), 0},  // rounds onto the table's lower edge
        {std::nextafter(50.0, 60.0), 600},
    };
    for (const Case& c : cases) {
        for (int n : {640, 641}) {  // the drift test holds for a constant reading of either parity
            SCOPED_TRACE(testing::Message() << c.temperature << " C, " << n << " samples");
            const int bias[3] = {kBase[0] + c.bias_offset, kBase[1] + c.bias_offset, kBase[2] + c.bias_offset};
            Still s = still(n, c.temperature, bias, [](int) { return 7; });
            wmtk_sensor_compensation_t comp = gyro_record();
            const wmtk_sensor_compensation_t before = comp;
            ASSERT_EQ(recalibrate(s, comp), WMTK_OK);
            expect_tables_moved(before, comp, 7);
        }
    }
}

// The residual mean is truncated toward zero before it is added.
TEST_F(GyroRecalibration, ResidualMeanIsTruncatedTowardZero) {
    struct Case {
        int pattern[10];  // repeated; its mean is the residual
        int step;
    };
    const Case cases[] = {
        {{2, 3, 4, 2, 3, 4, 2, 3, 3, 3}, 2},             // 2.9
        {{-1, 0, -2, -1, 0, -1, -1, 0, 0, -1}, 0},       // -0.7
        {{-3, -2, -3, -2, -3, -2, -3, -2, -3, -2}, -2},  // -2.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Still s = still(1000, 20.0, kBias20, [&](int i) { return c.pattern[i % 10]; });
        wmtk_sensor_compensation_t comp = gyro_record();
        const wmtk_sensor_compensation_t before = comp;
        ASSERT_EQ(recalibrate(s, comp), WMTK_OK);
        expect_tables_moved(before, comp, c.step);
    }
}

// Failures leave the record as it was.
TEST_F(GyroRecalibration, RefusedRecordingsLeaveRecordUnchanged) {
    struct Case {
        const char* name;
        Still recording;
        bool dock;
        void (*spoil)(wmtk_sensor_compensation_t&);
        int status;
        const char* message;
    };
    auto none = [](wmtk_sensor_compensation_t&) {};
    Still nan_temperature = still(700, 20.0, kBias20, [](int) { return 0; });
    nan_temperature.temperature[350] = std::numeric_limits<double>::quiet_NaN();
    Case cases[] = {
        {"639 samples from a file", still(639, 20.0, kBias20, [](int) { return 1; }), false, none,
         WMTK_RECALIBRATION_INSUFFICIENT_DATA, "nSamples = 639\n"},
        {"49 samples in dock mode", still(49, 20.0, kBias20, [](int) { return 1; }), true, none, WMTK_BAD_DATA,
         "After removing outliers, only 49 samples remain, insufficient data.\n"},
        // One sample has no standard deviation: the first pass removes it, the next one finds the
        // set empty and stops the passes.
        {"one sample in dock mode", still(1, 20.0, kBias20, [](int) { return 1; }), true, none, WMTK_BAD_DATA,
         "ERROR: *nOut = 0\n"},
        {"version 5 record", still(700, 20.0, kBias20, [](int) { return 1; }), false,
         [](wmtk_sensor_compensation_t& c) { c.converted_calibration_version = CALIBRATION_V5; },
         WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION, "nSamples = 700\n"},
        {"NaN temperature", nan_temperature, false, none, WMTK_BAD_DATA,
         "Bad temperature data! Unable to calibrate.\n"},
        {"noise above 20 counts", still(700, 20.0, kBias20, [](int i) { return i % 2 ? 30 : -30; }), false, none,
         WMTK_BAD_DATA, "The recalibration recording was too noisy."},
        // With 10000 samples a step of 4 counts between the halves exceeds the drift limit.
        {"drift between the halves", still(10000, 20.0, kBias20, [](int i) { return i < 5000 ? 0 : 4; }), false, none,
         WMTK_BAD_DATA, "X axis 1st half = 0.000000, 2nd half = 4.000000 mean_std = "},
        {"table entry above 65535", still(700, 20.0, kBias20, [](int) { return 1; }), false,
         [](wmtk_sensor_compensation_t& c) { c.data.v6.gyro_x_bias[60] = 65535; }, WMTK_BAD_DATA,
         "Gyroscope X bias table entry 60 would become 65536"},
        {"table entry below 0", still(700, 20.0, kBias20, [](int) { return -1; }), false,
         [](wmtk_sensor_compensation_t& c) { c.data.v6.gyro_z_bias[0] = 0; }, WMTK_BAD_DATA,
         "Gyroscope Z bias table entry 0 would become -1"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        wmtk_sensor_compensation_t comp = gyro_record();
        c.spoil(comp);
        const wmtk_sensor_compensation_t before = comp;
        wmtk_test::LogCapture log;
        EXPECT_EQ(recalibrate(c.recording, comp, c.dock), c.status);
        EXPECT_TRUE(log.contains(c.message)) << log.text().substr(0, 2000);
        EXPECT_FALSE(log.contains("is null")) << log.text().substr(0, 2000);
        EXPECT_EQ(std::memcmp(&comp, &before, sizeof(comp)), 0);
    }
}

// A docked sensor needs only 50 quiet samples; a recording file needs 640.
TEST_F(GyroRecalibration, DockedSensorAcceptsShortRecordings) {
    for (int n : {50, 100, 639}) {
        SCOPED_TRACE(n);
        Still s = still(n, 20.0, kBias20, [](int) { return 3; });
        wmtk_sensor_compensation_t comp = gyro_record();
        const wmtk_sensor_compensation_t before = comp;
        ASSERT_EQ(recalibrate(s, comp, true), WMTK_OK);
        expect_tables_moved(before, comp, 3);
    }
    wmtk_sensor_compensation_t comp = gyro_record();
    uint16_t raw = 0;
    double temperature = 20.0;
    EXPECT_EQ(wmtk_recalibrate_gyroscopes(&raw, &temperature, 0, &comp, true), WMTK_RECALIBRATION_INSUFFICIENT_DATA);
    EXPECT_EQ(wmtk_recalibrate_gyroscopes(&raw, &temperature, -5, &comp, true), WMTK_RECALIBRATION_INSUFFICIENT_DATA);
    EXPECT_EQ(wmtk_recalibrate_gyroscopes(nullptr, &temperature, 700, &comp, false), WMTK_NULL_PARAMETER_ERROR);
}

// Outliers go in passes until a pass removes nothing; a sample that only stands out once the
// first outlier is gone is removed by the second pass.
TEST_F(GyroRecalibration, OutlierPassesRepeatUntilNothingIsRemoved) {
    Still s = still(1002, 20.0, kBias20, [](int i) {
        if (i == 100) return 57;
        if (i == 900) return 12;
        return i % 2 ? 8 : 6;
    });
    wmtk_sensor_compensation_t comp = gyro_record();
    const wmtk_sensor_compensation_t before = comp;
    wmtk_test::LogCapture log;
    ASSERT_EQ(recalibrate(s, comp), WMTK_OK);
    EXPECT_EQ(log.count("Removed 1 samples\n"), 2);
    EXPECT_EQ(log.count("Removed 0 samples\n"), 1);
    expect_tables_moved(before, comp, 7);
}

TEST(GyroOutlierPass, KeepsSamplesWithinThreeStandardDeviationsInOrder) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // 21 samples, axis-major; sample 20 stands out on the y axis only.
    constexpr int kN = 21;
    std::vector<double> in(3 * kN);
    for (int i = 0; i < kN; ++i) {
        in[i] = i % 2;
        in[kN + i] = i == 20 ? 100.0 : 0.5 * (i % 3);
        in[2 * kN + i] = -static_cast<double>(i % 2);
    }
    double* out = nullptr;
    int n_out = kN;
    ASSERT_EQ(wmtk_remove_outliers(&out, in.data(), &n_out, kN), WMTK_OK);
    ASSERT_EQ(n_out, kN - 1);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < kN - 1; ++i) EXPECT_EQ(out[k * (kN - 1) + i], in[k * kN + i]);
    }
    std::free(out);

    n_out = 0;
    out = nullptr;
    EXPECT_EQ(wmtk_remove_outliers(&out, in.data(), &n_out, kN), WMTK_INVALID_PARAM);
    EXPECT_EQ(out, nullptr);

    // Nothing survives a NaN mean.
    in[3] = std::numeric_limits<double>::quiet_NaN();
    n_out = kN;
    out = reinterpret_cast<double*>(&n_out);
    EXPECT_EQ(wmtk_remove_outliers(&out, in.data(), &n_out, kN), WMTK_BAD_DATA);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n_out, 0);
    wmtk_set_log_level(WMTK_LL_DEBUG);
}

}  // namespace
