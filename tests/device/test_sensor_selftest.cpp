// The offset self-test of a docked first-generation sensor, against the emulated sensor lying still
// with a known calibration, and the limits applied to compensated samples.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_info.h"
#include "emulator/device_kinds.h"
#include "emulator/physics/room_model.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using Still = SensorV1Firmware::StillSensor;

class SelfTest : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        dock_ = &add_dock_with_sensor();
        h_ = open();
        sensor().set_still(Still{});
        ASSERT_EQ(wmtk_sensor_populate_device_info(h_, &info_), 0);
        ASSERT_EQ(info_.calibration_version_number, 6u);
        std::memset(&results_, 0x5A, sizeof results_);
    }
    SensorV1Firmware& sensor() { return sensor_of(*dock_); }
    size_t sampling_commands() const {
        size_t n = 0;
        for (uint8_t c : sensor_of(*dock_).commands()) n += c == CMD_SAMPLE_START || c == CMD_SAMPLE_GET;
        return n;
    }
    DockingStationV1Firmware* dock_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
    wmtk_device_info_t info_{};
    wmtk_device_status_t results_;
};

TEST_F(SelfTest, StillSensorPassesAndGetsItsRecalibratedRecord) {
    const wmtk_device_info_t before = info_;
    ASSERT_EQ(wmtk_sensor_test_offsets(h_, &info_, &results_), 0);
    EXPECT_EQ(results_.result_code, 0);
    EXPECT_EQ(results_.gyro_recalibration_result, 0);
    // The recalibrated record is a version 6 record with the sensor's temperature terms.
    wmtk_calibration_data_t record{};
    std::memcpy(&record.data, results_.gyro_recalibration_block, sizeof record.data);
    ASSERT_EQ(wmtk_sensor_set_calibration_version(&record), 0);
    EXPECT_EQ(record.cal_version, 6u);
    EXPECT_EQ(std::memcmp(results_.gyro_recalibration_block + 1000, sensor().state().calibration.data() + 1000, 32), 0);
    EXPECT_EQ(std::memcmp(&before, &info_, sizeof info_), 0);  // the caller's record is not changed
    EXPECT_EQ(sampling_commands(), 2u);
    EXPECT_NE(log_text().find("Data from offset testing for monitor ID 1234"), std::string::npos);
}

TEST_F(SelfTest, LimitsFromTheEmulatedSamples) {
    struct Case {
        const char* name;
        Still still;
        int bits;
    };
    const Case cases[] = {
        {"gyroscope offset 0.21 rad/s", {.gyro_si = {0.0, 0.21, 0.0}}, WMTK_BAD_GYROSCOPE_OFFSET},
        {"gyroscope offset -0.19 rad/s", {.gyro_si = {-0.19, 0.0, 0.0}}, 0},
        {"70.1 degrees", {.temperature_c = 70.1}, WMTK_BAD_TEMPERATURE_OFFSET},
        {"70.0 degrees", {.temperature_c = 70.0}, 0},
        {"-30.5 degrees", {.temperature_c = -30.5}, WMTK_BAD_TEMPERATURE_OFFSET},
        {"gravity 9.5", {.accel_si = {0.0, 0.0, 9.5}}, WMTK_BAD_ACCELEROMETER_OFFSET},
        {"gravity on x", {.accel_si = {9.81, 0.0, 0.0}}, 0},
    };
    for (const Case& c : cases) {
        sensor().set_still(c.still);
        EXPECT_EQ(wmtk_sensor_test_offsets(h_, &info_, &results_), 0) << c.name;
        EXPECT_EQ(results_.result_code, c.bits) << c.name;
    }
}

TEST_F(SelfTest, SamplingRetriesThenGivesUp) {
    // Each fetch is one start and up to three tries of the sample request.
    sensor().fault(CMD_SAMPLE_GET).response_code = 5;
    sensor().fault(CMD_SAMPLE_GET).times = 4 * 3;
    EXPECT_EQ(wmtk_sensor_test_offsets(h_, &info_, &results_), 0);
    EXPECT_EQ(sampling_commands(), 4 * 4 + 2u);
    EXPECT_EQ(results_.result_code, 0);

    sensor().fault(CMD_SAMPLE_GET).response_code = 5;
    std::memset(&results_, 0x5A, sizeof results_);
    EXPECT_EQ(wmtk_sensor_test_offsets(h_, &info_, &results_), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(sampling_commands(), 18 + 5 * 4u);
    EXPECT_EQ(results_.result_code, 0);
    EXPECT_EQ(results_.gyro_recalibration_block[0], 0x5A);  // nothing else written
    EXPECT_EQ(count(log_text(), "Attempt to get samples from docked monitor failed"), 9u);

    // A failed start ends the test at once.
    sensor().clear_faults();
    sensor().fault(CMD_SAMPLE_START).response_code = 5;
    EXPECT_EQ(wmtk_sensor_test_offsets(h_, &info_, &results_), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(sampling_commands(), 38 + 1u);
}

TEST_F(SelfTest, RefusedBeforeAnyTraffic) {
    const size_t frames = sensor().frames().size();

    wmtk_device_info_t unpopulated = info_;
    unpopulated.device_id = 0;
    EXPECT_EQ(wmtk_sensor_test_offsets(h_, &unpopulated, &results_), WMTK_INVALID_PARAM);
    EXPECT_EQ(results_.result_code, 0);

    // An unusable calibration: no sampling, no recalibrated record.
    for (uint8_t fill : {0xFF, 0x00}) {
        wmtk_device_info_t erased = info_;
        std::memset(erased.calibration_binary_blob, fill, sizeof erased.calibration_binary_blob);
        std::memset(&results_, 0x5A, sizeof results_);
        EXPECT_EQ(wmtk_sensor_test_offsets(h_, &erased, &results_), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
        EXPECT_EQ(results_.gyro_recalibration_block[0], 0x5A);
        EXPECT_EQ(results_.result_code, 0);
    }
    // A user record is preferred when there is one.
    wmtk_device_info_t user = info_;
    user.user_calibration_version_number = 6;
    EXPECT_EQ(wmtk_sensor_test_offsets(h_, &user, &results_), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_EQ(sensor().frames().size(), frames);

    EXPECT_EQ(wmtk_sensor_test_offsets(h_, nullptr, &results_), WMTK_NULL_PARAMETER_ERROR);
    wmtk_sensor_device_handle_t closed{};
    EXPECT_EQ(wmtk_sensor_test_offsets(&closed, &info_, &results_), WMTK_HANDLE_VERSION_UNKNOWN);
}

// The ten SI values the self-test logs for each sample (accelerometer, gyroscope and magnetometer
// x y z, temperature), in sample order.
std::vector<std::array<double, 10>> logged_si_rows(const std::string& log) {
    std::vector<std::array<double, 10>> rows;
    for (size_t at = log.find("DBG: "); at != std::string::npos; at = log.find("DBG: ", at + 1)) {
        std::array<double, 10> v{};
        if (std::sscanf(log.c_str() + at + 4, " %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf", &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) == 10) {
            rows.push_back(v);
        }
    }
    return rows;
}

// A docked sensor of a device set lies still and level in the room: the self-test passes on its
// samples, and the field the host makes of them is the room's (level: the sensor's axes are the
// room's). The set/reset filter's own settling costs a little at the start: the filter has no
// sample before the block's first flip, and its delay ring starts from the first sample.
TEST_F(DockTest, DockedSensorOfASetReadsTheRoomsField) {
    constexpr int kSensors = 3;
    constexpr size_t kFilterStart = 10;  // samples the start's settling reaches
    constexpr double kStartError = 0.6;  // µT; 0.43 the worst over sensors 1101 to 1136
    constexpr double kError = 0.2;       // µT; 0.14 the worst, at the flip of sample 64
    std::string error;
    ASSERT_TRUE(wmtk::emu::add_device_set(bus(), "dock1*3:id=1101", &error)) << error;
    for (int k = 0; k < kSensors; ++k) {
        SCOPED_TRACE(1101 + k);
        wmtk_sensor_device_handle_t* h = open(static_cast<uint32_t>(k));
        wmtk_device_info_t info{};
        ASSERT_EQ(wmtk_sensor_populate_device_info(h, &info), 0);
        const size_t from = log_text().size();
        wmtk_device_status_t results{};
        ASSERT_EQ(wmtk_sensor_test_offsets(h, &info, &results), 0);
        EXPECT_EQ(results.result_code, 0);
        EXPECT_EQ(results.gyro_recalibration_result, 0);

        const auto rows = logged_si_rows(log_text().substr(from));
        ASSERT_EQ(rows.size(), 100u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const double limit = i < kFilterStart ? kStartError : kError;
            for (size_t a = 0; a < 3; ++a) {
                ASSERT_NEAR(rows[i][6 + a], wmtk::emu::physics::kEarthField[a], limit)
                    << "sample " << i << " axis " << a;
            }
        }
    }
}

TEST_F(DockTest, SecondGenerationSelfTestDoesNothing) {
    SensorV2Firmware& s = add_v2_sensor();
    wmtk_sensor_device_handle_t* h = open();
    const size_t sent = s.out_bytes(0x01).size();
    wmtk_device_info_t info{};
    info.device_id = 5;
    wmtk_device_status_t results;
    std::memset(&results, 0x5A, sizeof results);
    EXPECT_EQ(wmtk_sensor_test_offsets(h, &info, &results), 0);
    for (size_t i = 0; i < sizeof results; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&results)[i], 0x5A) << i;
    EXPECT_EQ(s.out_bytes(0x01).size(), sent);
}

// ---- the limits ---------------------------------------------------------------------------------

struct Channels {
    std::vector<double> si = std::vector<double>(10 * 100);
    Channels() {
        for (int i = 0; i < 100; ++i) {
            at(2, i) = 9.81;
            at(9, i) = 25.0;
        }
    }
    double& at(int channel, int i) { return si[static_cast<size_t>(channel * 100 + i)]; }
    int judge() const { return wmtk_sensor_offset_test_judge(si.data(), 100); }
};

TEST(OffsetLimits, StrictLimitsAndNotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int channel;
        int sample;
        double value;  // written into every sample when `sample` is -1
        int bits;
    };
    const Case cases[] = {
        {"still", 0, 0, 0.0, 0},
        {"gyroscope mean 0.2", 4, -1, 0.2, 0},
        {"gyroscope mean -0.2001", 4, -1, -0.2001, WMTK_BAD_GYROSCOPE_OFFSET},
        {"gyroscope at 61", 3, 7, 61.0,
         WMTK_BAD_GYROSCOPE_RANGE | WMTK_BAD_GYROSCOPE_OFFSET | WMTK_BAD_GYROSCOPE_NOISE},
        {"accelerometer at -101", 0, 3, -101.0, WMTK_BAD_ACCELEROMETER_RANGE | WMTK_BAD_ACCELEROMETER_NOISE},
        {"magnetometer at 5001", 8, 0, 5001.0, WMTK_BAD_MAGNETOMETER_RANGE | WMTK_BAD_MAGNETOMETER_NOISE},
        {"temperature -30", 9, -1, -30.0, 0},
        {"temperature jump", 9, 50, 45.0, WMTK_BAD_TEMPERATURE_NOISE},
        // A value that is not a number fails every test that uses its statistic; the range tests
        // see only the numbers.
        {"gyroscope NaN", 5, 10, nan, WMTK_BAD_GYROSCOPE_OFFSET | WMTK_BAD_GYROSCOPE_NOISE},
        {"accelerometer NaN", 1, 10, nan, WMTK_BAD_ACCELEROMETER_OFFSET | WMTK_BAD_ACCELEROMETER_NOISE},
        {"magnetometer NaN", 6, 10, nan, WMTK_BAD_MAGNETOMETER_NOISE},
        {"temperature NaN", 9, 10, nan, WMTK_BAD_TEMPERATURE_NOISE},
        {"magnetometer at -6000", 7, -1, -6000.0, WMTK_BAD_MAGNETOMETER_RANGE},
        {"no gravity", 2, -1, 0.0, WMTK_BAD_ACCELEROMETER_OFFSET},
    };
    for (const Case& c : cases) {
        Channels ch;
        if (c.sample < 0) {
            for (int i = 0; i < 100; ++i) ch.at(c.channel, i) = c.value;
        } else {
            ch.at(c.channel, c.sample) = c.value;
        }
        EXPECT_EQ(ch.judge(), c.bits) << c.name;
    }
}

}  // namespace
}  // namespace wmtk::dstest
