// The sample recordings of the examples, converted by the kit, read as physics says they must: the
// room's gravity, field and temperature, and an orientation that turns as the gyroscope integrates.
// (The committed files are checked against their generator by examples.sample_recordings_current;
// here the recordings come from the same code, in memory.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "recording/v1_conversion_support.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "sample_recordings.h"

namespace {

using Quat = std::array<double, 4>;  // (w, x, y, z)

Quat quat_mul(const Quat& a, const Quat& b) {
    return {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}
Quat quat_conj(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }
double quat_angle(const Quat& q) {
    const double v = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return 2 * std::atan2(v, std::fabs(q[0]));
}
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One converted sample: SI values and the tracker's quaternion.
struct SampleRow {
    std::array<double, 3> accel, gyro, field;
    double temperature;
    Quat q;
};

std::vector<SampleRow> rows_of(const wmtk_test::V1Conversion& c) {
    const char* names[] = {"Acceleration X (m/s^2)",     "Acceleration Y (m/s^2)",        "Acceleration Z (m/s^2)",
                           "Angular Velocity X (rad/s)", "Angular Velocity Y (rad/s)",    "Angular Velocity Z (rad/s)",
                           "Magnetic Field X (uT)",      "Magnetic Field Y (uT)",         "Magnetic Field Z (uT)",
                           "Temperature (deg C) Z",      "Orientation Quaternion Scalar", "Orientation Quaternion X",
                           "Orientation Quaternion Y",   "Orientation Quaternion Z"};
    std::vector<int> col;
    for (const char* n : names) {
        col.push_back(c.column(n));
        EXPECT_GE(col.back(), 0) << n;
    }
    std::vector<SampleRow> out;
    for (const auto& r : c.rows) {
        auto v = [&](size_t i) { return std::stod(r[static_cast<size_t>(col[i])]); };
        out.push_back({{v(0), v(1), v(2)}, {v(3), v(4), v(5)}, {v(6), v(7), v(8)}, v(9), {v(10), v(11), v(12), v(13)}});
    }
    return out;
}

// The physical checks of a converted recording sampled at `rate`: median |a| 9.81 +- 0.4 m/s²,
// median field 20 to 70 µT and every sample's within 25 % of it, temperature 5 to 45 °C; over the most moving 4 s window after the first
// 5 s, the tracker's relative rotation agrees with the integrated gyroscope within max(0.1 rad, 15 %)
// (the angle of the difference of the two rotations, so sign and axis count as well as size).
void expect_physical(const std::vector<SampleRow>& rows, double rate) {
    ASSERT_GT(rows.size(), static_cast<size_t>(15 * rate));
    std::vector<double> acc, field;
    for (const SampleRow& r : rows) {
        acc.push_back(std::hypot(r.accel[0], r.accel[1], r.accel[2]));
        field.push_back(std::hypot(r.field[0], r.field[1], r.field[2]));
        EXPECT_GT(r.temperature, 5.0);
        EXPECT_LT(r.temperature, 45.0);
    }
    EXPECT_NEAR(median(acc), 9.81, 0.4);
    const double field_median = median(field);
    EXPECT_GT(field_median, 20.0);
    EXPECT_LT(field_median, 70.0);
    // Not just the median: every sample from the first reads the room's field, within a quarter of
    // the median (the field stands still while the sensor turns), also before the first-generation
    // set/reset filter's first estimate.
    size_t outside = 0;
    size_t first_outside = 0;
    for (size_t k = 0; k < field.size(); ++k) {
        if (std::fabs(field[k] - field_median) <= 0.25 * field_median) continue;
        if (outside++ == 0) first_outside = k;
    }
    EXPECT_EQ(outside, 0u) << "the first at sample " << first_outside << ": " << field[first_outside] << " uT, median "
                           << field_median << " uT";

    const auto window = static_cast<size_t>(4 * rate);
    const auto first = static_cast<size_t>(5 * rate);
    size_t best = first;
    double best_motion = -1;
    for (size_t s = first; s + window < rows.size(); s += static_cast<size_t>(rate / 4)) {
        double motion = 0;
        for (size_t k = s; k < s + window; ++k)
            motion += std::hypot(rows[k].gyro[0], rows[k].gyro[1], rows[k].gyro[2]) / rate;
        if (motion > best_motion) {
            best_motion = motion;
            best = s;
        }
    }
    // The gyroscope integrated in the sensor's axes over the window.
    Quat integrated = {1, 0, 0, 0};
    for (size_t k = best + 1; k <= best + window; ++k) {
        const auto& w = rows[k].gyro;
        const double angle = std::hypot(w[0], w[1], w[2]) / rate;
        Quat step = {1, 0, 0, 0};
        if (angle > 0) {
            const double s = std::sin(angle / 2) / (angle * rate);
            step = {std::cos(angle / 2), w[0] * s, w[1] * s, w[2] * s};
        }
        integrated = quat_mul(integrated, step);
    }
    const Quat tracked = quat_mul(quat_conj(rows[best].q), rows[best + window].q);
    const double turned = quat_angle(integrated);
    const double difference = quat_angle(quat_mul(quat_conj(tracked), integrated));
    std::printf("[ sample ] window from %.2f s: gyroscope turned %.3f rad, tracker %.3f rad, apart by %.3f rad\n",
                static_cast<double>(best) / rate, turned, quat_angle(tracked), difference);
    EXPECT_GT(turned, 0.5);
    EXPECT_LE(difference, std::max(0.1, 0.15 * turned));
}

TEST(SampleRecordings, FirstGenerationConvertsToThePhysicsOfTheRoom) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    const std::vector<uint8_t> recording = wmtk::samples::sample_v1_recording();
    EXPECT_EQ(recording.size() % 512, 0u);
    const wmtk_test::V1Conversion c = wmtk_test::run_v1_conversion(recording);
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.info->calibration_version_number, 6u);
    const std::vector<SampleRow> rows = rows_of(c);
    EXPECT_EQ(rows.size(), static_cast<size_t>(wmtk::samples::kSampleSeconds * wmtk::samples::kSampleRate));
    expect_physical(rows, wmtk::samples::kSampleRate);
}

// The second-generation recording through the kit's converter into HDF5: the datasets of its
// sensor read the room (pressure 80 to 110 kPa besides) and the orientation follows the gyroscope.
TEST(SampleRecordings, SecondGenerationConvertsToThePhysicsOfTheRoom) {
    hdf_test::scratch_dir dir;
    const std::string h5 = hdf_test::convert_sample_v2(dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The converter names a second-generation sensor's groups by its id.
    const std::string group = hdf_test::sample_v2_group();
    const std::string sensor = std::string("/Sensors/") + group + "/";
    const auto acc = hdf_test::read_dataset<double>(h5, sensor + "Accelerometer");
    const auto gyro = hdf_test::read_dataset<double>(h5, sensor + "Gyroscope");
    const auto mag = hdf_test::read_dataset<double>(h5, sensor + "Magnetometer");
    const auto pressure = hdf_test::read_dataset<double>(h5, sensor + "Barometer");
    const auto temperature = hdf_test::read_dataset<double>(h5, sensor + "Temperature");
    const auto q = hdf_test::read_dataset<double>(h5, "/Processed/" + group + "/Orientation");
    const size_t n = acc.size() / 3;
    ASSERT_GT(n, static_cast<size_t>(20 * wmtk::samples::kSampleRate));
    ASSERT_EQ(gyro.size(), 3 * n);
    ASSERT_EQ(mag.size(), 3 * n);
    ASSERT_EQ(temperature.size(), n);
    ASSERT_EQ(pressure.size(), n);
    ASSERT_EQ(q.size(), 4 * n);
    std::vector<SampleRow> rows;
    for (size_t k = 0; k < n; ++k) {
        rows.push_back({{acc[3 * k], acc[3 * k + 1], acc[3 * k + 2]},
                        {gyro[3 * k], gyro[3 * k + 1], gyro[3 * k + 2]},
                        {mag[3 * k], mag[3 * k + 1], mag[3 * k + 2]},
                        temperature[k],
                        {q[4 * k], q[4 * k + 1], q[4 * k + 2], q[4 * k + 3]}});
        EXPECT_GT(pressure[k], 80.0);
        EXPECT_LT(pressure[k], 110.0);
    }
    expect_physical(rows, wmtk::samples::kSampleRate);
}

}  // namespace
