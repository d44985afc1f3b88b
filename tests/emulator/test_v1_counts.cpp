// First-generation counts from the room model, checked with the kit's own compensation: the
// counts an emulated sensor sends for a reading, compensated with the calibration record the same
// sensor reports, give the reading back (versions 4, 5 and 6, every quantity, the field through the
// set/reset filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_compensation.h"
#include "emulator/physics/room_model.h"
#include "emulator/physics/v1_counts.h"
#include "foundation/wmtk_record.h"
#include "room_vectors.h"
#include "support/compensation_builders.h"

namespace {

namespace phys = wmtk::emu::physics;

constexpr uint64_t kCountsStart = 2560ULL * 5000;  // a whole second: the set/reset cycle's phase 0
constexpr uint64_t kCountsStep = 20;               // 2560 / 128 Hz
constexpr double kCountsRate = 128.0;
// The size of the room's field, µT.
double field_size() { return std::hypot(phys::kEarthField[0], phys::kEarthField[1], phys::kEarthField[2]); }

// The largest difference per quantity between what the kit made of the counts and the model.
struct Residual {
    double accel = 0, gyro = 0, field = 0, temperature = 0;
    double field_magnitude = 0;  // the median |field| the kit gave, µT
    // Against the caller's own field (when given), away from the set/reset flips.
    double field_settled = 0;
};

// The samples after each set/reset flip (every 64 samples at 128 Hz) where the flip's settling
// reaches the kit's output, 7.5 samples later through its interpolator; the comparison with the
// caller's own field leaves them out.
constexpr int kFlipEchoFrom = 6;
constexpr int kFlipEchoTo = 10;

// The room's field in the sensor's axes at time t, as a test works it out for itself.
using RoomField = std::function<std::array<double, 3>(double)>;

struct CountsCase {
    int version;
    bool full_scale;        // the device's accelerometer full-scale flag
    bool gyro_temperature;  // the temperature sensor the device selects
    double temperature;     // the room, °C
};

// Streams `seconds` of a sensor moving by `script` through the kit's compensation and compares
// from `settle` seconds on (the set/reset filter needs its first flips). The field is compared
// with the model `field_delay` samples earlier (the host's half-sample interpolator).
Residual run_through_kit(uint32_t id, const CountsCase& c, const phys::MotionScript& script, double seconds,
                         double settle, double field_delay, const RoomField& room_field = nullptr) {
    const auto stored = phys::v1_calibration_record(id, c.version);
    phys::V1Calibration cal;
    EXPECT_TRUE(phys::parse_v1_calibration(stored, cal));

    auto slot = wmtk_test::make_sensor_slot(true);
    slot->info.accelerometer_full_scale_flag = c.full_scale;
    slot->info.selected_temperature_sensor = c.gyro_temperature ? WMTK_TEMP_SENSOR_GYRO : WMTK_TEMP_SENSOR_MSP;
    wmtk_calibration_data_t data;
    static_assert(sizeof data == phys::kV1RecordSize);
    std::memcpy(&data, stored.data(), sizeof data);
    wmtk_initialize_calibration_data(&slot->comp);
    EXPECT_EQ(wmtk_sensor_set_calibration_version(&data), 0);
    EXPECT_EQ(data.cal_version, static_cast<uint32_t>(c.version));
    EXPECT_EQ(wmtk_copy_calibration_response(&slot->comp, &data), 0);

    phys::V1Encoding how;
    how.sample_rate = 128;
    how.full_scale = c.full_scale;
    how.gyro_temperature = c.gyro_temperature;

    Residual res;
    std::vector<double> magnitudes;
    const auto n = static_cast<int>(seconds * kCountsRate);
    for (int k = 0; k < n; ++k) {
        const double t = k / kCountsRate;
        const uint64_t sync = kCountsStart + kCountsStep * static_cast<uint64_t>(k);
        phys::Reading model = phys::read(script, t);
        model.temperature = c.temperature;
        const phys::V1Counts counts = phys::v1_counts(cal, model, sync, how);

        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = sync;
        r.accl_x_axis = counts.accel[0];
        r.accl_y_axis = counts.accel[1];
        r.accl_z_axis = counts.accel[2];
        r.gyro_x_axis = counts.gyro[0];
        r.gyro_y_axis = counts.gyro[1];
        r.gyro_z_axis = counts.gyro[2];
        r.mag_x_axis = counts.mag[0];
        r.mag_y_axis = counts.mag[1];
        r.mag_z_axis = counts.mag[2];
        r.accl_full_scale_mode = c.full_scale;
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
        r.temperature = counts.temperature;
        r.temperature_isPopulated = true;
        const int status = wmtk_compensate_record_internal(&slot->comp, &slot->state, &slot->info, &r, 1);
        EXPECT_EQ(status, 0) << "sample " << k;
        if (t < settle) continue;
        const phys::Reading earlier = phys::read(script, t - field_delay / kCountsRate);
        const double accel[3] = {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
        const double gyro[3] = {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
        const double field[3] = {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
        for (size_t a = 0; a < 3; ++a) {
            res.accel = std::max(res.accel, std::fabs(accel[a] - model.acceleration[a]));
            res.gyro = std::max(res.gyro, std::fabs(gyro[a] - model.angular_rate[a]));
            res.field = std::max(res.field, std::fabs(field[a] - earlier.field[a]));
        }
        if (room_field && (k % 64 < kFlipEchoFrom || k % 64 > kFlipEchoTo)) {
            const std::array<double, 3> expected = room_field(t - field_delay / kCountsRate);
            for (size_t a = 0; a < 3; ++a)
                res.field_settled = std::max(res.field_settled, std::fabs(field[a] - expected[a]));
        }
        res.temperature = std::max(res.temperature, std::fabs(r.temperature_si - c.temperature));
        magnitudes.push_back(std::hypot(field[0], field[1], field[2]));
    }
    wmtk_cleanup_orientation_info(&slot->state.orientation_info);
    if (!magnitudes.empty()) {
        std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2, magnitudes.end());
        res.field_magnitude = magnitudes[magnitudes.size() / 2];
    }
    return res;
}

class V1CountsThroughKit : public ::testing::TestWithParam<CountsCase> {
protected:
    void SetUp() override { wmtk_set_log_level(WMTK_LL_ERROR); }
    void TearDown() override { wmtk_set_log_level(WMTK_LL_DEBUG); }
};

// A sensor lying tilted (109.5 degrees about (1, 1, 0)): acceleration, rate and temperature come
// back to within the rounding of their counts (half a count times the gain, through the error
// matrix). The field comes back through the set/reset filter to within 0.03 µT between flips; the
// filter's correction of the few samples just after a flip, with its step response learnt from
// whole counts, leaves up to 0.3 µT there (measured 0.18 to 0.27 µT, ids 1011, 1054, 4242).
TEST_P(V1CountsThroughKit, StillSensorReadsTheRoom) {
    const CountsCase c = GetParam();
    phys::MotionScript still;
    still.kind = phys::MotionScript::Kind::Still;
    still.attitude = {std::sqrt(1.0 / 3.0), std::sqrt(1.0 / 3.0), std::sqrt(1.0 / 3.0), 0};
    for (uint32_t id : {1011u, 1054u, 4242u}) {
        const Residual r = run_through_kit(id, c, still, 6.0, 2.0, 0.0);
        const double count_g = (c.full_scale ? 1.0 : 1.0 / 3.0) * 9.806 * 15.0 / 65536;  // m/s² per count
        EXPECT_LT(r.accel, 0.6 * 1.05 * count_g) << "id " << id;
        // Version 4 upgrades to the coarser gyroscope (z: 5.9 mrad/s per count).
        EXPECT_LT(r.gyro, c.version == 4 ? 3.2e-3 : 0.9e-3) << "id " << id;
        EXPECT_LT(r.temperature, c.gyro_temperature ? 0.033 : 0.052) << "id " << id;
        EXPECT_LT(r.field, 0.35) << "id " << id;
        EXPECT_NEAR(r.field_magnitude, field_size(), 0.05) << "id " << id;
    }
}

// A sensor turning at 2 rad/s about its tilted z axis: acceleration and rate as at rest; the field,
// compared 7.5 samples back (the host's half-sample interpolator), within 0.2 µT between flips and
// 1.5 µT just after them (measured 1.29 to 1.30 µT): the set/reset filter takes the field as
// constant over the samples around a flip, and here it moves 0.8 µT per sample.
TEST_P(V1CountsThroughKit, TurningSensorReadsTheRoom) {
    const CountsCase c = GetParam();
    phys::MotionScript turn;
    turn.kind = phys::MotionScript::Kind::ConstantTurn;
    turn.attitude = {std::cos(0.3), std::sin(0.3), 0, 0};
    turn.axis = 2;
    turn.rate = 2.0;
    const Residual r = run_through_kit(1033u, c, turn, 8.0, 2.0, 7.5);
    EXPECT_LT(r.gyro, c.version == 4 ? 3.2e-3 : 0.9e-3);
    EXPECT_LT(r.accel, 2.5e-3);
    EXPECT_LT(r.field, 1.5);
    EXPECT_NEAR(r.field_magnitude, field_size(), 0.3);
}

// A sensor turning slowly (0.05 rad/s, 23 degrees in 8 s) about each of its axes, either way, from a
// tilted attitude: the field the kit makes of its counts is the room's field in its axes, R(t)^T v
// with R(t) the start attitude turned by rate * t about that axis (worked out here from the axis
// and the rate alone), within 0.1 µT away from the set/reset flips (compared 7.5 samples back, the
// host's interpolator; measured 0.054 µT). The turn is slow because the set/reset filter's offset
// estimate lags a moving field: at 0.3 rad/s it leaves 0.2 µT, flipping sign with the polarity.
TEST_P(V1CountsThroughKit, TurnedSensorsFieldIsTheRoomsFieldInItsAxes) {
    const CountsCase c = GetParam();
    const double h = std::sqrt(0.5);
    for (int axis = 0; axis < 3; ++axis) {
        for (double rate : {0.05, -0.05}) {
            SCOPED_TRACE(::testing::Message() << "axis " << axis << " rate " << rate);
            phys::MotionScript turn;
            turn.kind = phys::MotionScript::Kind::ConstantTurn;
            turn.attitude = {h, 0, h, 0};  // a quarter turn about y: the sensor's x axis points down
            turn.axis = axis;
            turn.rate = rate;
            const RoomField room = [&](double t) {
                // The start attitude turned by rate * t about the sensor's own axis.
                emu_test::Quat e = {std::cos(0.5 * rate * t), 0, 0, 0};
                e[static_cast<size_t>(axis) + 1] = std::sin(0.5 * rate * t);
                return emu_test::in_sensor_axes(emu_test::quat_mul(turn.attitude, e), phys::kEarthField);
            };
            const Residual r = run_through_kit(1033u, c, turn, 8.0, 2.0, 7.5, room);
            EXPECT_LT(r.field_settled, 0.1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, V1CountsThroughKit,
                         ::testing::Values(CountsCase{6, true, true, 22.0}, CountsCase{6, false, false, 31.5},
                                           CountsCase{5, false, false, 22.0}, CountsCase{5, true, true, 8.0},
                                           CountsCase{4, false, false, 22.0}, CountsCase{4, true, true, 40.0}));

// The records are a sensor's own: not the neutral calibration, different per id, the same for the
// same id, and detected by the kit as the version they were made as.
TEST(V1CalibrationRecord, PlausibleAndPerSensor) {
    for (int version : {4, 5, 6}) {
        const auto a = phys::v1_calibration_record(1011, version);
        EXPECT_EQ(a, phys::v1_calibration_record(1011, version));
        EXPECT_NE(a, phys::v1_calibration_record(1012, version));
        phys::V1Calibration cal;
        ASSERT_TRUE(phys::parse_v1_calibration(a, cal));
        EXPECT_EQ(cal.stored_version, version);
        // Offsets and cross-axis terms are there, but small.
        EXPECT_NE(cal.accl_bias[0][30], 32768);
        EXPECT_NE(cal.accl_matrix[3], 0.0);
        EXPECT_LT(std::fabs(cal.accl_matrix[3]), 0.01);
        EXPECT_NE(cal.gyro_bias[2][0], cal.gyro_bias[2][60]);  // drifts with temperature
        EXPECT_GT(cal.mag_gain, 0.0);
    }
    // Erased records are no calibration.
    std::array<uint8_t, phys::kV1RecordSize> erased;
    erased.fill(0xFF);
    phys::V1Calibration cal;
    EXPECT_FALSE(phys::parse_v1_calibration(erased, cal));
}

}  // namespace
