// Record compensation: dispatcher, temperature, accelerometer, battery and orientation steps of
// the version 6 path, and the second-generation path.
#include <bit>
#include <cmath>

#include "test_calibration_support.h"
#include "test_compensation_fixture.h"

namespace wmtk_test {
namespace {

using wmtk::compensation::battery_percent;

constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ULL;

// v' = q v q* for a unit quaternion (w, x, y, z).
void rotate(const double q[4], const double v[3], double out[3]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}

void quaternion_of(const wmtk_record_t& r, double q[4]) {
    q[0] = r.orientation_quaternion0;
    q[1] = r.orientation_quaternion1;
    q[2] = r.orientation_quaternion2;
    q[3] = r.orientation_quaternion3;
}

TEST_F(CompensationTest, GravityAtRestMapsToPlusZ) {
    ASSERT_EQ(run(), 0);
    EXPECT_NEAR(rec.accl_x_axis_si, 0.0, 1e-12);
    EXPECT_NEAR(rec.accl_y_axis_si, 0.0, 1e-12);
    EXPECT_NEAR(rec.accl_z_axis_si, kG, 1e-12);
    EXPECT_NEAR(rec.temperature_si, 20.0, 1e-12);
    EXPECT_NEAR(rec.orientation_quaternion0, 1.0, 1e-12);
    EXPECT_NEAR(rec.orientation_quaternion1, 0.0, 1e-12);
    EXPECT_NEAR(rec.orientation_quaternion2, 0.0, 1e-12);
    EXPECT_NEAR(rec.orientation_quaternion3, 0.0, 1e-12);
    EXPECT_EQ(rec.gyro_x_axis_si, 0.0);
}

TEST_F(CompensationTest, AccelerometerOutsideFullScaleIsAThird) {
    info().accelerometer_full_scale_flag = false;
    ASSERT_EQ(run(), 0);
    EXPECT_NEAR(rec.accl_z_axis_si, kG / 3, 1e-12);
}

TEST_F(CompensationTest, QuaternionTurnsYUpOntoPlusZ) {
    rec.accl_y_axis = 36864;
    rec.accl_z_axis = 32768;
    ASSERT_EQ(run(), 0);
    EXPECT_NEAR(rec.accl_y_axis_si, kG, 1e-12);
    double q[4];
    quaternion_of(rec, q);
    const double g[3] = {0, kG, 0};
    double up[3];
    rotate(q, g, up);
    EXPECT_NEAR(up[0], 0.0, 3e-7 * kG);
    EXPECT_NEAR(up[1], 0.0, 3e-7 * kG);
    EXPECT_NEAR(up[2], kG, 3e-7 * kG);
}

// Bias tables are interpolated between whole degrees and clamped at -10 C and +50 C.
TEST_F(CompensationTest, BiasTableInterpolationByTemperature) {
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE; ++i) v6().accl_x_bias[i] = static_cast<uint16_t>(32768 + i * i);
    struct Case {
        double raw_temperature;
        double expected_bias_offset;  // table value above 32768
    } const cases[] = {
        {1950, (32 * 32 + 33 * 33) / 2.0},             // dT 2.5: half of entries 32 and 33
        {1300, 0},                                     // dT -30: entry 0
        {2500, 3600},                                  // dT +30: entry 60
        {1100, 0},                                     // below the table
        {2700, 3600},                                  // above the table
        {1900, 900},                                   // 20 C: entry 30
        {1871, 28 * 28 + 0.55 * (29 * 29 - 28 * 28)},  // dT -1.45
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw_temperature);
        reset_state();
        rec = record(kSyncStart);
        rec.temperature = c.raw_temperature;
        rec.accl_x_axis = 32768 + 4000;
        ASSERT_EQ(run(), 0);
        EXPECT_NEAR(rec.accl_x_axis_si, (4000 - c.expected_bias_offset) / 4096.0 * kG, 1e-9);
    }
}

// Each sensor takes its own tables, temperature gain and error matrix; the matrices are
// column-major (row r, column c at r + 3c).
TEST_F(CompensationTest, SensorsUseTheirOwnTablesAndColumnMajorMatrices) {
    calibration_v6_t& c = v6();
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE; ++i) c.gyro_x_bias[i] = c.gyro_y_bias[i] = c.gyro_z_bias[i] = 32668;
    c.gyro_x_scale_temp = 0.0002;   // at dT 2.5: x gain 0.001 + 0.0005
    c.gyro_error_matrix[2] = 0.25;  // row 2, column 0
    c.accl_error_matrix[6] = 0.1;   // row 0, column 2
    rec.temperature = 1950;         // 22.5 C
    rec.gyro_x_axis = 32768 + 1000;
    rec.gyro_z_axis = 32768 + 200;
    ASSERT_EQ(run(), 0);
    EXPECT_NEAR(rec.temperature_si, 22.5, 1e-12);
    // Gyroscope: (1100, 100, 300) counts above the table, gains (0.0015, 0.001, 0.001).
    EXPECT_NEAR(rec.gyro_x_axis_si, 1.65, 1e-12);
    EXPECT_NEAR(rec.gyro_y_axis_si, 0.1, 1e-12);
    EXPECT_NEAR(rec.gyro_z_axis_si, 0.3 + 0.25 * 1.65, 1e-12);
    EXPECT_EQ(rec.gyro_z_axis_filtered, rec.gyro_z_axis_si);  // the bias estimate starts at zero
    // Accelerometer: 1 g along z, of which 0.1 reaches x.
    EXPECT_NEAR(rec.accl_x_axis_si, 0.1 * kG, 1e-12);
    EXPECT_NEAR(rec.accl_y_axis_si, 0.0, 1e-12);
    EXPECT_NEAR(rec.accl_z_axis_si, kG, 1e-12);
}

TEST(CompensationBattery, LevelsFromCounts) {
    struct Case {
        uint32_t counts;
        double percent;
    } const cases[] = {{1604, 90}, {1605, 100}, {1454, 20}, {1453, 10}, {0, 10}, {0xFFFFFFFFu, 100}};
    for (const Case& c : cases) EXPECT_EQ(battery_percent(c.counts), c.percent) << c.counts;
}

TEST_F(CompensationTest, BatteryLevelIsKeptForRecordsWithoutVoltage) {
    rec.batt_voltage = 1605;
    rec.batt_voltage_isPopulated = true;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(rec.battery_level, 100);
    rec = record(kSyncStart + kSyncStep);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(rec.battery_level, 100);
}

// Until a raw temperature strictly between 1000 and 2200 arrives, every record repeats the
// first-record set-up (battery 0, tracker restarted).
TEST_F(CompensationTest, OutOfRangeTemperatureDoesNotSeed) {
    struct Case {
        double raw;
        bool seeds;
    } const cases[] = {{999, false}, {1000, false}, {1001, true}, {2199, true}, {2200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        reset_state();
        rec = record(kSyncStart);
        rec.temperature = c.raw;
        rec.batt_voltage = 1605;
        rec.batt_voltage_isPopulated = true;
        run();
        EXPECT_EQ(state().first_sample, !c.seeds);
        EXPECT_EQ(rec.temperature_average, c.raw);  // the reading is used either way

        rec = record(kSyncStart + kSyncStep);
        rec.temperature_isPopulated = false;
        run();
        EXPECT_EQ(rec.battery_level, c.seeds ? 100 : 0);
        EXPECT_EQ(state().orientation_info.iSample, c.seeds ? 2 : 1);
        // Without a reading, an unseeded slot falls back on the raw reading of 20 C.
        EXPECT_EQ(rec.temperature_average, c.seeds ? c.raw : 1900.0);
    }
}

TEST_F(CompensationTest, TemperatureDerivativeOfARamp) {
    for (int k = 0; k < 200; ++k) {
        rec = record(kSyncStart + k * kSyncStep);
        rec.temperature = 1500 + k;
        ASSERT_EQ(run(), 0);
        if (k == 0) {
            EXPECT_EQ(rec.temperature_diff, 0.0);
            EXPECT_EQ(rec.temperature_derivative_si, 0.0);
        }
        if (k >= 122) {
            ASSERT_NEAR(rec.temperature_diff, 128.0000384, 1e-6) << k;
            EXPECT_NEAR(rec.temperature_derivative_si, 0.05 * rec.temperature_diff, 1e-12);
        }
    }
}

// Repeated or backward sync values give no derivative rather than a division by zero.
TEST_F(CompensationTest, TemperatureDerivativeWithoutTimeStepIsZero) {
    uint64_t sync = kSyncStart;
    for (int k = 0; k < 130; ++k, sync += kSyncStep) {
        rec = record(sync);
        rec.temperature = 1500 + k;
        ASSERT_EQ(run(), 0);
    }
    ASSERT_GT(rec.temperature_diff, 100);
    for (const uint64_t s : {sync - kSyncStep, sync - 5 * kSyncStep}) {
        rec = record(s);
        rec.temperature = 1700;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(rec.temperature_diff, 0.0) << s;
        EXPECT_TRUE(std::isfinite(rec.temperature_derivative_si));
    }
}

TEST_F(CompensationTest, TemperatureFailures) {
    rec.accl_x_axis_si = -1;
    // Microcontroller sensor without calibration: 24 on every call, no SI values.
    info().selected_temperature_sensor = WMTK_TEMP_SENSOR_MSP;
    v6().temperature_scale_msp = 0.05;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
        EXPECT_EQ(rec.accl_x_axis_si, -1);
        EXPECT_EQ(rec.temperature_average, 1900);  // the temperature steps ran
    }
    // With both values of the pair it works.
    v6().temperature_bias_msp = 1500;
    EXPECT_EQ(run(), 0);

    // Gyroscope sensor with scale 0 before any reading: NaN temperature.
    reset_state();
    info().selected_temperature_sensor = WMTK_TEMP_SENSOR_GYRO;
    v6().temperature_scale = 0;
    rec = record(kSyncStart);
    rec.temperature_isPopulated = false;
    rec.accl_x_axis_si = -1;
    EXPECT_EQ(run(), WMTK_BAD_DATA);
    EXPECT_EQ(rec.accl_x_axis_si, -1);
}

TEST_F(CompensationTest, NoAccelerometerGivesQuietNaNQuaternion) {
    rec.accl_isPopulated = false;
    rec.gyro_x_axis_filtered = 0.25;
    ASSERT_EQ(run(), 0);
    for (double v : {rec.orientation_quaternion0, rec.orientation_quaternion1, rec.orientation_quaternion2,
                     rec.orientation_quaternion3}) {
        EXPECT_EQ(std::bit_cast<uint64_t>(v), kQuietNaNBits);
    }
    EXPECT_EQ(rec.gyro_x_axis_filtered, 0.25);
}

TEST_F(CompensationTest, SecondGenerationRecordTakesOrientationPathOnly) {
    rec.sensor_version = 2;
    rec.accl_x_axis = 1;  // raw counts are not looked at
    rec.accl_x_axis_si = 0;
    rec.accl_y_axis_si = 0;
    rec.accl_z_axis_si = 9.8066;
    rec.mag_x_axis_si = 20;
    rec.mag_z_axis_si = -40;
    rec.temperature_average = -5;
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(state().first_sample);
    EXPECT_EQ(state().orientation_info.num_fir_filter_taps, 2u * 640 + 1);  // second-generation tracker
    EXPECT_EQ(rec.accl_x_axis_si, 0.0);
    EXPECT_EQ(rec.temperature_average, -5);
    EXPECT_TRUE(std::isfinite(rec.orientation_quaternion0));
    EXPECT_NEAR(std::hypot(std::hypot(rec.orientation_quaternion0, rec.orientation_quaternion1),
                           std::hypot(rec.orientation_quaternion2, rec.orientation_quaternion3)),
                1.0, 1e-9);

    // A version 7 record supplies the inclination of the tracker.
    reset_state();
    comp().converted_calibration_version = 7;
    comp().data.v7.data.cal_data_v1.magnetic_inclination = 1.0f;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(state().orientation_info.mag_inclination, 1.0);
}

TEST_F(CompensationTest, DispatcherErrors) {
    LogCapture log;
    comp().converted_calibration_version = 3;
    EXPECT_EQ(run(), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_TRUE(log.contains(
        "Unhandled calibration version 3, returning WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, src->sensor_version=0\n"));

    comp().converted_calibration_version = 6;
    EXPECT_EQ(wmtk_compensate_record_internal(nullptr, &state(), &info(), &rec, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("parameter 'compensation_data' is null\n"));
    EXPECT_EQ(wmtk_compensate_record_internal(&comp(), &state(), &info(), nullptr, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_compensate_record_internal(&comp(), nullptr, &info(), &rec, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_compensate_record_internal(&comp(), &state(), nullptr, &rec, 1), WMTK_NULL_PARAMETER_ERROR);
    rec.sensor_version = 2;
    EXPECT_EQ(wmtk_compensate_record_internal(&comp(), nullptr, &info(), &rec, 1), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(CompensationTest, CalibrationIsValidatedOnce) {
    LogCapture log;
    run();
    rec = record(kSyncStart + kSyncStep);
    run();
    EXPECT_EQ(state().calibration_data_validated, 1);
    // accl scale 1/4096 is inside its range; the gyro scales too: nothing is reported.
    v6().accl_x_scale = 0.0007;
    state().calibration_data_validated = 0;
    run();
    run();
    EXPECT_EQ(log.count("accl_x_scale: "), 1);
}

}  // namespace
}  // namespace wmtk_test
