// First-generation sets of an emulated access point through the main streaming call: SI values of a
// still sensor against the room it lies in, and the sync-lock warnings as a sensor's lock comes and
// goes.
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "support/compensation_builders.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

namespace physics = wmtk::emu::physics;

constexpr uint32_t kStillSensors = 3;

// A room vector in the axes of a sensor turned by 109.5 degrees about (1, 1, 0), whose attitude's
// rotation matrix (sensor to room) is (1, 2, 2; 2, 1, -2; -2, 2, -1) / 3: R^T v.
std::array<double, 3> in_turned_axes(const std::array<double, 3>& v) {
    constexpr double kR[3][3] = {{1, 2, 2}, {2, 1, -2}, {-2, 2, -1}};
    std::array<double, 3> out{};
    for (size_t i = 0; i < 3; ++i) out[i] = (kR[0][i] * v[0] + kR[1][i] * v[1] + kR[2][i] * v[2]) / 3;
    return out;
}
constexpr uint64_t kStillStep = 20;  // sync counts per sample at 128 Hz

class StillStream : public ContextEmuTest {
protected:
    // One access point with three sensors, opened and synchronised; sample 0 is due at *start.
    wmtk::emu::V1Scene open(uint64_t* start) {
        wmtk::emu::V1SceneOptions o;
        o.sensors_per_ap = {static_cast<int>(kStillSensors)};
        wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), o);
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        EXPECT_EQ(wmtk_ctx_set_max_sample_delay_seconds(handle(), 0xFFFF), 0);
        *start = scene.aps[0]->sync_value() + 100;
        scene.aps[0]->stream().extra_sample_after_flush = true;
        return scene;
    }
    // Streams `us` of virtual time through the main call; the sets returned, in order.
    std::vector<wmtk_device_sample_buffer_row_t> stream(wmtk::emu::V1Scene& scene, uint64_t start, uint64_t us) {
        scene.aps[0]->stream().start_at(start);
        EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
        std::vector<wmtk_device_sample_buffer_row_t> rows;
        for_each_set(bus().now_us() + us, 20'000, [&](const wmtk_device_sample_buffer_row_t& row) {
            EXPECT_TRUE(row.is_full_flag);
            rows.push_back(row);
            return true;
        });
        return rows;
    }
};

// The calibration of the emulated counts (32768 + 4096 per g, rad/s and gauss): an accelerometer
// without its full-scale flag reads a third of g per unit, the magnetometer 100 uT per gauss.
void calibrate(wmtk_context_t* ctx, wmtk::emu::V1Scene& scene) {
    for (int pipe = 0; pipe < static_cast<int>(kStillSensors); ++pipe) {
        // Generic packets carry the temperature (1900 counts: 20 C).
        scene.aps[0]->stream().sensor(pipe).generic = true;
        scene.aps[0]->stream().sensor(pipe).mc_temp = 1900;
        // The counts of the known calibration the slots get below.
        scene.aps[0]->stream().sensor(pipe).encoding = wmtk::emu::StreamSensor::Encoding::Known;
    }
    V6Calibration cal;
    cal.accl_scale = 3.0 / 4096;
    cal.gyro_scale = 1.0 / 4096;
    cal.mag_conversion_gain = 100.0 / 4096;
    for (uint32_t i = 0; i < kStillSensors; ++i) {
        per_device_info_t& slot = ctx->sensor_list[i];
        wmtk_device_info_t& info = slot.sensor_handle.device_info;
        info.protocol_version = 1;
        info.decimation_factor = 1;
        info.selected_temperature_sensor = WMTK_TEMP_SENSOR_GYRO;
        info.magnetometer_enabled_flag = true;
        set_v6_calibration(slot.compensation_data, cal);
    }
}

TEST_F(StillStream, StillSensorReadsTheRoomsGravityAndField) {
    uint64_t start = 0;
    wmtk::emu::V1Scene scene = open(&start);
    calibrate(ctx(), scene);
    // Slot 0 lies still, turned by 109.5 degrees about (1, 1, 0): its axes see the room's 1 g as
    // (-2, 2, -1) / 3 g and the room's field turned likewise. Its magnetometer is driven with
    // set/reset, as the sensor's is.
    const double r = 1.0 / std::sqrt(3.0);
    wmtk::emu::StreamSensor& still = scene.aps[0]->stream().sensor(0);
    still.motion = wmtk::emu::Motion::still_at({r, r, r, 0});
    still.set_reset = true;
    constexpr double kG = 9.806;  // m/s^2 per g, the kit's conversion
    const std::array<double, 3> gravity = in_turned_axes({0, 0, kG});
    const std::array<double, 3> field = in_turned_axes(physics::kEarthField);  // uT

    const std::vector<wmtk_device_sample_buffer_row_t> rows = stream(scene, start, 3'000'000);
    ASSERT_GT(rows.size(), 2u * 128u);
    // The set/reset filter has its first estimate after the first whole flip window; from two
    // seconds on every set holds. Away from the flips the field is exact to the counts' resolution;
    // in the twelve sets after a flip (the reach of the magnetometer's half-sample delay over the
    // flip's settling samples) a residual under 0.5 % is left.
    size_t checked = 0;
    double worst_acc = 0;
    double worst_mag_settled = 0;
    double worst_mag_flip = 0;
    for (const wmtk_device_sample_buffer_row_t& row : rows) {
        if (row.sync_val_for_this_line < start + 2 * 2560) continue;
        const wmtk_record_t& rec = row.data_records[0];
        ASSERT_EQ(rec.sync_val64, row.sync_val_for_this_line);
        const double acc[3] = {rec.accl_x_axis_si, rec.accl_y_axis_si, rec.accl_z_axis_si};
        const double mag[3] = {rec.mag_x_axis_si, rec.mag_y_axis_si, rec.mag_z_axis_si};
        const bool after_flip = (rec.sync_val64 % 1280) / kStillStep < 12;
        double& worst_mag = after_flip ? worst_mag_flip : worst_mag_settled;
        for (int a = 0; a < 3; ++a) {
            worst_acc = std::fmax(worst_acc, std::fabs(acc[a] - gravity[static_cast<size_t>(a)]));
            worst_mag = std::fmax(worst_mag, std::fabs(mag[a] - field[static_cast<size_t>(a)]));
        }
        ++checked;
    }
    std::printf(
        "[ still ] %zu sets: accelerometer within %.4g m/s^2, magnetometer within %.4g uT"
        " (%.4g uT after a flip)\n",
        checked, worst_acc, worst_mag_settled, worst_mag_flip);
    EXPECT_GT(checked, 128u);
    EXPECT_LE(worst_acc, 0.01);
    EXPECT_LE(worst_mag_settled, 0.03);
    EXPECT_LE(worst_mag_flip, 0.25);
}

// Without a calibration of its own the scene's sensors send counts made from their own calibration
// records, which the context reads from the access point at open: compensated, each still sensor
// reads the room's gravity and field in its axes and the room's temperature (the microcontroller's sensor,
// 0.1 C per count). Measured: acceleration within 0.4 mm/s^2, field within 0.29 uT.
TEST_F(StillStream, SceneSensorsReadTheRoomThroughTheirOwnCalibration) {
    uint64_t start = 0;
    wmtk::emu::V1Scene scene = open(&start);
    const double r = 1.0 / std::sqrt(3.0);
    scene.aps[0]->stream().sensor(0).motion = wmtk::emu::Motion::still_at({r, r, r, 0});
    const std::array<double, 3> up = {0, 0, physics::kGravity};
    const std::array<std::array<double, 3>, 2> gravity = {in_turned_axes(up), up};
    const std::array<std::array<double, 3>, 2> field = {in_turned_axes(physics::kEarthField), physics::kEarthField};

    const std::vector<wmtk_device_sample_buffer_row_t> rows = stream(scene, start, 4'000'000);
    ASSERT_GT(rows.size(), 3u * 128u);
    for (uint32_t sensor = 0; sensor < kStillSensors; ++sensor) {
        const auto& want_g = gravity[sensor == 0 ? 0 : 1];
        const auto& want_f = field[sensor == 0 ? 0 : 1];
        double worst_acc = 0, worst_mag = 0, worst_temperature = 0;
        for (const wmtk_device_sample_buffer_row_t& row : rows) {
            if (row.sync_val_for_this_line < start + 2 * 2560) continue;
            const wmtk_record_t& rec = row.data_records[sensor];
            const double acc[3] = {rec.accl_x_axis_si, rec.accl_y_axis_si, rec.accl_z_axis_si};
            const double mag[3] = {rec.mag_x_axis_si, rec.mag_y_axis_si, rec.mag_z_axis_si};
            for (size_t a = 0; a < 3; ++a) {
                worst_acc = std::fmax(worst_acc, std::fabs(acc[a] - want_g[a]));
                worst_mag = std::fmax(worst_mag, std::fabs(mag[a] - want_f[a]));
            }
            worst_temperature = std::fmax(worst_temperature, std::fabs(rec.temperature_si - physics::kRoomTemperature));
        }
        std::printf("[ scene ] sensor %u: accelerometer within %.4g m/s^2, magnetometer within %.4g uT\n", sensor,
                    worst_acc, worst_mag);
        EXPECT_LE(worst_acc, 0.01) << "sensor " << sensor;
        EXPECT_LE(worst_mag, 0.5) << "sensor " << sensor;
        EXPECT_LE(worst_temperature, 0.051) << "sensor " << sensor;
    }
}

// The lock lines of a log, in order, without their time and level prefix.
std::vector<std::string> lock_lines(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const size_t text = line.find("WRN: ");
        if (line.find("sync lock") != std::string::npos)
            out.push_back(line.substr(text == std::string::npos ? 0 : text + 5));
        at = end + 1;
    }
    return out;
}

std::string lock_line(const char* what, uint32_t id, uint64_t sync_value) {
    char line[128];
    std::snprintf(line, sizeof line, "WARNING: vesk %u %s sync lock, sync_val=%" PRId64, id, what,
                  static_cast<int64_t>(sync_value));
    return line;
}

TEST_F(StillStream, SyncLockLossAndGainAreWarnedOnceWhereTheyHappen) {
    uint64_t start = 0;
    wmtk::emu::V1Scene scene = open(&start);
    // Slot 1's clock loses the access point's at its sample 200 and has it again from sample 260.
    constexpr uint64_t kLost = 200;
    constexpr uint64_t kRegained = 260;
    scene.aps[0]->stream().sensor(1).lock_lost_at = kLost;
    scene.aps[0]->stream().sensor(1).lock_regained_at = kRegained;
    LogCapture log(true);
    wmtk_set_log_level(WMTK_LL_WARNING);
    const std::vector<wmtk_device_sample_buffer_row_t> rows = stream(scene, start, 3'000'000);
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_GT(rows.size(), kRegained + 64);
    // The lock flag of the records follows the sensor.
    for (const wmtk_device_sample_buffer_row_t& row : rows) {
        const uint64_t index = (row.sync_val_for_this_line - start) / kStillStep;
        EXPECT_EQ(row.data_records[1].flag_sync_lock != 0, index < kLost || index >= kRegained) << index;
    }
    // A fresh context knows no lock yet: every sensor's first set reports it gained. Then slot 1's
    // loss and gain, once each, at the samples where they happened.
    const uint64_t first = rows.front().sync_val_for_this_line;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < kStillSensors; ++i)
        expected.push_back(lock_line("re-aquired", scene.sensor_ids[i], first));
    expected.push_back(lock_line("lost", scene.sensor_ids[1], start + kStillStep * kLost));
    expected.push_back(lock_line("re-aquired", scene.sensor_ids[1], start + kStillStep * kRegained));
    EXPECT_EQ(lock_lines(log.text()), expected);
}

}  // namespace
}  // namespace wmtk_test
