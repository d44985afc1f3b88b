// Second-generation recordings made from the rest at the start of real trials (BROAD, with an
// optical reference orientation), converted through the pipeline into HDF5: the file's orientation
// is the tracker's on the stored readings, and its error against the reference is held to the
// figures measured when the test was written.
//
// A recording: the trial's rows before its first movement, resampled linearly at 128 Hz (the
// trials run at 285.714 Hz) and stored as fused-accelerometer, gyroscope and magnetometer readings
// in their fixed-point forms. The reference at an output time is the trial row nearest to it.
//
// Alignment: a rest alone cannot separate the sensor-to-marker rotation from the estimate (any
// constant pair fits exactly), so the rotation comes from the same tracker over the whole trial at
// its own rate, fitted to the reference over the trial's movement samples. The heading offset is
// then fitted on the rest itself (one constant turn about the vertical), which is trivial for a
// rest: it takes up the mean heading error and leaves the heading's wander about it. The tilt error
// (the vertical as the reference and as the estimate see it in the marker frame) is blind to the
// heading offset and is the figure that matters.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/wmtk_orientation_batch.h"
#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "hdf_test_support.h"
#include "support/broad_recording.h"
#include "v2_recording_builder.h"

using v2rec::kCase;
using v2rec::kMcu0;
using v2rec::kSync0;
using wmtk_test::LogCapture;

namespace {

using hdf_test::read_dataset;

constexpr double kDeg = 180.0 / 3.14159265358979323846;
constexpr unsigned kRate = 128;

// Time of sample i at 128 Hz from `origin` (7812.5 us steps, truncated).
uint64_t at(uint64_t origin, std::size_t i) { return origin + static_cast<uint64_t>(i) * 15625u / 2u; }

// Reading `axis` of the trial at fractional row `x`, linear between its two neighbours.
double between(const std::vector<double>& v, double x, std::size_t axis) {
    const std::size_t i = static_cast<std::size_t>(x);
    const double w = x - static_cast<double>(i);
    const double a = v[3 * i + axis];
    return w == 0.0 ? a : a + w * (v[3 * (i + 1) + axis] - a);
}

// A recording and the readings it stores, as the converter decodes them.
struct StillRecording {
    v2rec::V2RecordingBuilder builder;
    std::size_t n = 0;
    std::vector<double> acc, gyr, mag;  // n x 3
};

// The trial's rows [0, rows) at 128 Hz.
StillRecording still_recording(const broad::Trial& t, std::size_t rows) {
    StillRecording r;
    v2rec::V2RecordingBuilder& b = r.builder;
    b.config_value(CONFIG_V2_OUTPUT_RATE, kRate);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    const struct {
        const std::vector<double>* from;
        std::vector<double>* decoded;
        std::uint8_t type;
    } sensors[] = {{&t.acc, &r.acc, SENSOR_READING_TYPE_FUSED_ACCEL},
                   {&t.gyr, &r.gyr, SENSOR_READING_TYPE_MAX21000_GYRO},
                   {&t.mag, &r.mag, SENSOR_READING_TYPE_MAG5883_MAG}};
    for (std::size_t i = 0;; ++i) {
        const double x = static_cast<double>(at(0, i)) * t.rate / 1e6;
        if (x > static_cast<double>(rows - 1)) break;
        v2rec::Sample s = b.sample(at(kSync0, i), at(kMcu0, i));
        s.raw.clear();
        s.si.clear();
        for (const auto& sensor : sensors) {
            v2rec::SiReading reading{sensor.type, 25, {}};
            for (std::size_t axis = 0; axis < 3; ++axis) {
                reading.values[axis] = static_cast<float>(between(*sensor.from, x, axis));
            }
            s.si.push_back(reading);
            const si_generic_fixed_point_sample_t fixed = v2rec::si_fixed(reading);
            si_generic_sample_t value{};
            wmtk_si_fixed_to_float(&fixed, &value);
            sensor.decoded->insert(sensor.decoded->end(), {value.si.v3.si_x, value.si.v3.si_y, value.si.v3.si_z});
        }
        b.data(s);
        ++r.n;
    }
    return r;
}

// The second-generation tracker from its first sample over `n` readings at `rate`; n x 4 values.
std::vector<double> track(double rate, std::size_t n, const std::vector<double>& acc, std::vector<double> gyr,
                          std::vector<double> mag) {
    LogCapture quiet;
    wmtk_orientation_info_t info{};
    EXPECT_EQ(wmtk_initialize_orientation_info_v2(&info, rate, WMTK_ORIENTATION_MODEL_ALL, 1.17), WMTK_OK);
    std::vector<double> q(4 * n);
    EXPECT_EQ(wmtk::orientation::update_batch(&info, true, n, acc.data(), gyr.data(), mag.data(), q.data(), nullptr),
              0u);
    wmtk_cleanup_orientation_info(&info);
    return q;
}

// Measured when the test was written, in degrees: RMS and largest angle error after the heading
// offset, RMS and largest tilt error, over every output that has a finite reference (start-up
// included).
struct Case {
    const char* trial;
    double rms, max, tilt_rms, tilt_max;
};
constexpr Case kCases[] = {
    {"02_undisturbed_slow_rotation_B", 0.544, 0.764, 0.537, 0.760},
    {"07_undisturbed_fast_rotation_B", 0.718, 0.923, 0.703, 0.916},
    {"10_undisturbed_slow_translation_A", 0.163, 3.835, 0.058, 0.464},
};
// The trial's name stands for the case wherever the test is listed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.trial; }

// What each figure may grow by before the test fails.
constexpr double kMarginDeg = 0.05;

class Convert2001Still : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Trials, Convert2001Still, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.trial).substr(0, 2);
                         });

// The full trials are optional: a build that expects them (WMTK_REQUIRE_TEST_DATA) fails when they
// are missing, any other skips.
TEST_P(Convert2001Still, OrientationOfARestFollowsTheOpticalReference) {
    const Case& c = GetParam();
    const std::string path = broad::trial_path(WMTK_TEST_DATA_DIR, c.trial);
    broad::Trial trial;
    if (!broad::load(path, &trial)) {
#ifdef WMTK_REQUIRE_TEST_DATA
        FAIL() << "recording expected but not readable: " << path;
#else
        GTEST_SKIP() << "recording not readable: " << path;
#endif
    }
    std::size_t rest = 0;
    while (rest < trial.n && trial.movement[rest] == 0) ++rest;
    ASSERT_GT(rest, static_cast<std::size_t>(20 * trial.rate)) << "a rest of more than 20 s";
    const StillRecording rec = still_recording(trial, rest);

    hdf_test::scratch_dir dir;
    std::string raw = dir.file("still.bin"), out = dir.file("still.h5");
    rec.builder.write(raw);
    char* names[] = {raw.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = 1;
    p.file_out = out.data();
    p.compress = false;  // the orientation as computed, not rounded to the file's six digits
    {
        LogCapture log;
        ASSERT_EQ(wmtk_process_raw3(&p), 0) << log.text().substr(0, 3000);
    }
    const std::vector<uint64_t> time = read_dataset<uint64_t>(out, std::string("/Sensors/") + kCase + "/Time");
    const std::vector<double> q = read_dataset<double>(out, std::string("/Processed/") + kCase + "/Orientation");
    // One output one interval before the first sample, then one per sample.
    ASSERT_EQ(time.size(), rec.n + 1);
    ASSERT_EQ(q.size(), 4 * time.size());
    const uint64_t origin = kSync0 + p.epoch_time_offset_us;

    // Where a sample falls on the grid (every other one; the rest lie 1 us off a grid point), the
    // file holds the tracker's orientation after that sample, exactly; the output before the first
    // sample holds the first one's.
    const std::vector<double> tracked = track(kRate, rec.n, rec.acc, rec.gyr, rec.mag);
    std::size_t on_grid = 0;
    for (std::size_t k = 0; k < time.size(); ++k) {
        const std::size_t i = k == 0 ? 0 : k - 1;
        if (k != 0 && time[k] != at(origin, i)) continue;
        for (std::size_t m = 0; m < 4; ++m) ASSERT_EQ(q[4 * k + m], tracked[4 * i + m]) << "output " << k;
        ++on_grid;
    }
    EXPECT_GE(on_grid, rec.n / 2);

    // The reference at each output time.
    std::vector<double> ref(q.size());
    std::vector<std::size_t> use;
    for (std::size_t k = 0; k < time.size(); ++k) {
        const double us = time[k] >= origin ? static_cast<double>(time[k] - origin) : 0.0;
        const std::size_t row = std::min(rest - 1, static_cast<std::size_t>(std::lround(us * trial.rate / 1e6)));
        std::copy_n(&trial.quat[4 * row], 4, &ref[4 * k]);
        if (broad::finite_row(trial.quat, row)) use.push_back(k);
    }
    ASSERT_GT(use.size(), time.size() / 2);

    // The sensor-to-marker rotation from the whole trial, the heading offset from the rest.
    const std::vector<double> whole = track(trial.rate, trial.n, trial.acc, trial.gyr, trial.mag);
    std::vector<std::size_t> moving;
    for (std::size_t i = 0; i < trial.n; ++i) {
        if (trial.movement[i] != 0 && broad::finite_row(trial.quat, i)) moving.push_back(i);
    }
    broad::Alignment a = broad::fit(whole, trial.quat, moving);
    broad::fit_heading(q, ref, use, &a);

    double sq = 0.0, sq_tilt = 0.0, worst = 0.0, worst_tilt = 0.0;
    for (std::size_t k : use) {
        const double e = broad::angle_error(&q[4 * k], &ref[4 * k], a) * kDeg;
        const double tilt = broad::tilt_error(&q[4 * k], &ref[4 * k], a) * kDeg;
        sq += e * e;
        sq_tilt += tilt * tilt;
        worst = std::max(worst, e);
        worst_tilt = std::max(worst_tilt, tilt);
    }
    const double rms = std::sqrt(sq / static_cast<double>(use.size()));
    const double rms_tilt = std::sqrt(sq_tilt / static_cast<double>(use.size()));
    std::printf(
        "[ STILL    ] %s: %zu outputs, %zu with a reference: angle RMS %.3f max %.3f deg, tilt RMS %.3f "
        "max %.3f deg\n",
        c.trial, time.size(), use.size(), rms, worst, rms_tilt, worst_tilt);
    RecordProperty("angle_rms_deg", std::to_string(rms));
    RecordProperty("tilt_rms_deg", std::to_string(rms_tilt));
    EXPECT_LE(rms, c.rms + kMarginDeg);
    EXPECT_LE(worst, c.max + kMarginDeg);
    EXPECT_LE(rms_tilt, c.tilt_rms + kMarginDeg);
    EXPECT_LE(worst_tilt, c.tilt_max + kMarginDeg);
}

}  // namespace
