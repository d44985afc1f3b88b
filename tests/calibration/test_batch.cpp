// Batch forms of the trackers and of record compensation: the same results as the caller's own
// loop of single-sample calls, statuses included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration/test_compensation_fixture.h"
#include "calibration/wmtk_compensation_batch.h"
#include "calibration/wmtk_orientation_batch.h"
#include "test_orientation_support.h"

namespace {

using namespace orientation_test;

// 10 s of turning at 128 Hz with a gyroscope offset; sample 300 carries a NaN field reading,
// which the first generation skips with 0 and the second refuses with 42.
TEST(OrientationBatch, MatchesTheSingleSampleLoop) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    constexpr double fs = 128.0;
    constexpr std::size_t n = 1280, bad = 300;
    std::vector<double> acc(3 * n), gyro(3 * n), mag(3 * n);
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    const double offset[3] = {0.01, -0.02, 0.005};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double rate[3] = {0.4 * std::sin(t), 0.3, -0.2 * std::cos(0.5 * t)};
        advance(q, rate, 1.0 / fs);
        const Reading r = sensor_reading(q, rate, offset);
        std::memcpy(&acc[3 * i], r.acc, sizeof r.acc);
        std::memcpy(&gyro[3 * i], r.gyro, sizeof r.gyro);
        std::memcpy(&mag[3 * i], r.mag, sizeof r.mag);
    }
    mag[3 * bad + 1] = std::numeric_limits<double>::quiet_NaN();

    for (Generation g : {Generation::first, Generation::second}) {
        SCOPED_TRACE(generation_name(g));
        Tracker single(g), batch(g);
        ASSERT_EQ(single.setup(fs), WMTK_OK);
        ASSERT_EQ(batch.setup(fs), WMTK_OK);
        std::vector<double> gyro_single = gyro, mag_single = mag, q_single(4 * n);
        std::vector<int> status_single(n);
        for (std::size_t i = 0; i < n; ++i) {
            double a[3] = {acc[3 * i], acc[3 * i + 1], acc[3 * i + 2]};
            status_single[i] = single.update(a, &gyro_single[3 * i], &mag_single[3 * i]);
            std::memcpy(&q_single[4 * i], single.info.q_current, 4 * sizeof(double));
        }
        std::vector<double> gyro_batch = gyro, mag_batch = mag, q_batch(4 * n);
        std::vector<int> status_batch(n, -1);
        const std::size_t failed =
            wmtk::orientation::update_batch(&batch.info, g == Generation::second, n, acc.data(), gyro_batch.data(),
                                            mag_batch.data(), q_batch.data(), status_batch.data());
        EXPECT_EQ(failed, g == Generation::second ? 1u : 0u);
        EXPECT_EQ(status_batch, status_single);
        EXPECT_EQ(status_batch[bad], batch.rejected_status());
        EXPECT_EQ(std::memcmp(q_batch.data(), q_single.data(), q_batch.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(gyro_batch.data(), gyro_single.data(), gyro_batch.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&q_batch[4 * bad], &q_batch[4 * (bad - 1)], 4 * sizeof(double)), 0);
        EXPECT_NE(gyro_batch[3 * n - 1], gyro[3 * n - 1]);  // the bias-corrected rate came back
        // The optional outputs may be left out.
        Tracker quiet(g);
        ASSERT_EQ(quiet.setup(fs), WMTK_OK);
        std::vector<double> gyro_quiet = gyro, mag_quiet = mag;
        EXPECT_EQ(wmtk::orientation::update_batch(&quiet.info, g == Generation::second, n, acc.data(),
                                                  gyro_quiet.data(), mag_quiet.data(), nullptr, nullptr),
                  failed);
        EXPECT_EQ(std::memcmp(quiet.info.q_current, batch.info.q_current, sizeof quiet.info.q_current), 0);
    }
}

class CompensationBatch : public wmtk_test::CompensationTest {};

// Three seconds of a turning sensor with a field, through the single-record loop and then, from
// the same prepared state, through the batch form: every record comes out byte for byte the same.
TEST_F(CompensationBatch, MatchesTheSingleRecordLoop) {
    info().magnetometer_enabled_flag = true;
    constexpr std::size_t n = 384;
    std::vector<wmtk_record_t> records(n);
    for (std::size_t i = 0; i < n; ++i) {
        wmtk_record_t& r = records[i];
        r = record(wmtk_test::kSyncStart + i * wmtk_test::kSyncStep);
        const double a = 0.3 * std::sin(0.02 * static_cast<double>(i));
        r.accl_x_axis = static_cast<uint16_t>(32768 + std::lround(4096 * std::sin(a)));
        r.accl_z_axis = static_cast<uint16_t>(32768 + std::lround(4096 * std::cos(a)));
        r.gyro_y_axis = static_cast<uint16_t>(32768 + std::lround(100 * std::cos(0.02 * static_cast<double>(i))));
        const double flip = ((r.sync_val64 % 2560) < 1280) ? 1.0 : -1.0;
        r.mag_x_axis = static_cast<uint16_t>(32768 + std::lround(flip * 300 * std::cos(a)));
        r.mag_z_axis = static_cast<uint16_t>(32768 - std::lround(flip * 450));
    }
    std::vector<wmtk_record_t> single = records;
    for (wmtk_record_t& r : single) ASSERT_EQ(run(r), WMTK_OK);

    reset_state();
    std::vector<wmtk_record_t> batch = records;
    std::vector<int> status(n, -1);
    EXPECT_EQ(wmtk::compensation::compensate_records(&comp(), &state(), &info(), batch.data(), n, 1, status.data()),
              0u);
    EXPECT_EQ(status, std::vector<int>(n, WMTK_OK));
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::memcmp(&batch[i], &single[i], sizeof(wmtk_record_t)), 0) << i;
    }
    EXPECT_TRUE(std::isfinite(batch[n - 1].orientation_quaternion0));

    // Failures are counted and reported per record; the loop goes on.
    reset_state();
    comp().converted_calibration_version = 99;
    batch = records;
    EXPECT_EQ(wmtk::compensation::compensate_records(&comp(), &state(), &info(), batch.data(), 3, 1, status.data()),
              3u);
    EXPECT_EQ(status[0], WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_EQ(status[2], WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
}

}  // namespace
