// Recalibration from HDF5 recordings written by the kit: segmentation of still - tumble - still
// recordings, the magnetometer and gyroscope front ends, their refusals, and the array pieces
// (quiet measure, half-sample filter, temperature entry).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/recalibration_support.h"
#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf_test_support.h"
#include "recording/finished/wmtk_recalibration_h5.h"

using wmtk_test::LogCapture;

using namespace hdf_test;
namespace rh = wmtk::recalibration_h5;

namespace {

// Used as the v5 output rate, as the rate of the v7 tumble data and in moving_rows' oscillation,
// so all three agree.
constexpr double kFs = 100.0;
constexpr const char* kV5Id = "AB-001234";

// RawRows of a recording as the writers take them.
struct RawRows {
    std::vector<wmtk_record_t> records;
    void add(const double* gyro, const double* acc, const double* mag, double temperature = 20.0) {
        // Zero-initialised, so every field not set below is zero in the written row.
        wmtk_record_t r{};
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
        r.gyro_temperature_sensor_selected = true;
        // The row's index drives its time stamps and its raw magnetometer ramp.
        const int i = static_cast<int>(records.size());
        // Both counters rise by a fixed amount per row (10000 and 20), so rows are evenly spaced
        // in time.
        r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(i) * 10000;
        r.sync_val64 = 2560ull * 1000 + static_cast<uint64_t>(i) * 20;
        r.gyro_x_axis_si = gyro[0];
        r.gyro_y_axis_si = gyro[1];
        r.gyro_z_axis_si = gyro[2];
        r.accl_x_axis_si = acc[0];
        r.accl_y_axis_si = acc[1];
        r.accl_z_axis_si = acc[2];
        r.mag_x_axis_si = mag[0];
        r.mag_y_axis_si = mag[1];
        r.mag_z_axis_si = mag[2];
        // Raw words: a ramp of magnetometer counts, gyroscope counts around mid-scale.
        r.mag_x_axis = static_cast<uint16_t>(30000 + i % 1000);
        r.mag_y_axis = static_cast<uint16_t>(31000 + i % 1000);
        r.mag_z_axis = static_cast<uint16_t>(32000 + i % 1000);
        r.gyro_x_axis = r.gyro_y_axis = r.gyro_z_axis = 32768;
        r.temperature_si = temperature;
        records.push_back(r);
    }
    // n rows at zero rate, holding one acceleration and one field.
    void still(int n, const double* acc, const double* mag) {
        const double zero[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) add(zero, acc, mag);
    }
};

// Still for `before` samples, the tumble of a known version 7 magnetometer, still for `after`.
RawRows tumble_rows(int before, int tumble, int after, const recal_test::TruthV7& truth = {}) {
    // rec.at(v, k, i) reads axis k of sample i of one of the recording's arrays.
    recal_test::Recording rec = recal_test::recording_v7(tumble, truth, kFs);
    auto sample = [&](std::vector<double>& v, int i, double* out) {
        for (int k = 0; k < 3; ++k) out[k] = rec.at(v, k, i);
    };
    RawRows rows;
    double g[3], a[3], m[3];
    // The still start uses the tumble's first attitude, so there is no jump into the tumble.
    sample(rec.acc, 0, a);
    sample(rec.mag, 0, m);
    rows.still(before, a, m);
    for (int i = 0; i < tumble; ++i) {
        sample(rec.gyro, i, g);
        sample(rec.acc, i, a);
        sample(rec.mag, i, m);
        rows.add(g, a, m);
    }
    // After the loop, a and m hold the last tumble sample, so the tumble also ends without a jump.
    rows.still(after, a, m);
    return rows;
}

// Still, then `count` samples of rate `rate` about x (with `wobble` Hz of oscillation when not 0),
// then still.
RawRows moving_rows(int before, int count, double rate, double wobble, int after) {
    const double acc[3] = {0, 0, 9.81};
    const double mag[3] = {20, 0, -45};
    RawRows rows;
    rows.still(before, acc, mag);
    for (int i = 0; i < count; ++i) {
        // With wobble the rate swings as rate·sin(2π·wobble·i/kFs). For example, 3 Hz at 100 Hz
        // repeats every 33.3 rows, so the net turn stays small; with wobble 0 the rate is
        // constant.
        const double s = wobble == 0 ? rate : rate * std::sin(2 * M_PI * wobble * i / kFs);
        // An oscillating rate is put on x and y alike, a diagonal axis; a constant rate is about x
        // only.
        const double g[3] = {s, wobble == 0 ? 0.0 : s, 0};
        rows.add(g, acc, mag);
    }
    rows.still(after, acc, mag);
    return rows;
}

// The entry record of a second-generation sensor: identity gyroscope and accelerometer
// compensation at 20 C, the magnetometer near but not at the truth.
wmtk_sensor_compensation_t v7_record(uint32_t device_id) {
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v7();
    calibration_data_t& r = comp.data.v7;
    r.device_id = device_id;
    cal_data_v1_t& c = r.data.cal_data_v1;
    // Indices 0, 4 and 8 (k % 4 == 0) are the diagonal of a 3 × 3, so both matrices become the
    // identity.
    for (int k = 0; k < 9; ++k) c.gyro_scale_misalignment[k] = c.acc_scale_misalignment[k] = k % 4 == 0 ? 1.0f : 0.0f;
    c.temperature_scale = 1.0f;
    return comp;
}

std::vector<uint8_t> blob_of(const wmtk_sensor_compensation_t& comp) {
    // The conversion into the 2048-byte blob is expected to return 0.
    std::vector<uint8_t> blob(2048);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob.data(), &comp), 0);
    return blob;
}

std::string write_v5(const scratch_dir& dir, const std::string& name, const RawRows& rows, int sensors = 1) {
    const std::string path = dir.file(name);
    std::vector<wmtk_device_info_t> info;
    for (int s = 0; s < sensors; ++s) {
        // The first sensor is 1234, named "AB-001234", the group path the h5py edit in
        // MagnetometerRefusals rewrites.
        const uint32_t device_id = 1234 + static_cast<uint32_t>(s);
        const std::string id = "AB-00" + std::to_string(device_id);
        info.push_back(v2_info(id.c_str(), device_id));
        info.back().v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = static_cast<uint32_t>(kFs);
        const std::vector<uint8_t> blob = blob_of(v7_record(device_id));
        std::memcpy(info.back().calibration_binary_blob, blob.data(), 2048);
        info.back().user_calibration_version_number = 0;
    }
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), sensors, false);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records;
    // Every sensor gets the same rows, stored sensor after sensor.
    for (int s = 0; s < sensors; ++s) records.insert(records.end(), rows.records.begin(), rows.records.end());
    const int n = static_cast<int>(rows.records.size());
    // The seventh argument is the one write_v4 sets from store_raw. Here it is false, so v5 files
    // hold no raw rows, which the gyroscope refusal "version 5 has no raw rows" relies on.
    EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, sensors, n, false, true, false), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

// A first-generation recording (version 4) of one sensor with the given calibration blob.
std::string write_v4(const scratch_dir& dir, const std::string& name, const RawRows& rows, bool store_raw,
                     const std::vector<uint8_t>& blob = std::vector<uint8_t>(2048, 0)) {
    const std::string path = dir.file(name);
    wmtk_device_info_t info{};
    info.hardware_id = 0x0305;
    info.device_id = 42;
    set_text(info.case_id, sizeof(info.case_id), "SI-000042");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    // 128 Hz is the rate the v4 tests count in: the logged "fs = 128", 38,400 rows for five
    // minutes and 76,800 for ten.
    info.sample_rate = 128;
    info.decimation_factor = 5;
    info.calibration_version_number = 6;
    info.user_calibration_version_number = 0;
    // The default blob is all zeros; the "calibration unreadable" gyroscope case writes a file
    // with it.
    std::memcpy(info.calibration_binary_blob, blob.data(), 2048);
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), &info, 1, false);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records = rows.records;
    const int n = static_cast<int>(records.size());
    EXPECT_EQ(wmtk_write_record_list_hdf(file, &info, records.data(), 0, 1, n, store_raw, true, false), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

// Axes are stored axis-major: axis k of sample i is at k·capacity + i, e.g. z of sample 7 at
// 2·5000 + 7 = 10007.
double magnitude(const std::vector<double>& axes, int capacity, int i) {
    double s = 0;
    for (int k = 0; k < 3; ++k)
        s += axes[static_cast<size_t>(k * capacity + i)] * axes[static_cast<size_t>(k * capacity + i)];
    return std::sqrt(s);
}

class RecalibrationH5 : public ::testing::Test {
protected:
    // Each test gets its own scratch directory for the files it writes.
    scratch_dir dir;
};

TEST_F(RecalibrationH5, MagnetometerRecoversTheTumbleOfAVersion5Recording) {
    const recal_test::TruthV7 truth;
    std::string path = write_v5(dir, "tumble.h5", tumble_rows(300, 4000, 300, truth));
    const wmtk_sensor_compensation_t entry = v7_record(1234);
    constexpr int kCapacity = 5000;
    // Filled with -1 so the test can see which slots were left unwritten.
    std::vector<double> before(3 * kCapacity, -1.0), after(3 * kCapacity, -1.0);
    std::vector<uint8_t> block(2048, 0);
    // n goes in as the room per axis and comes back as the count of samples written.
    int n = kCapacity;
    LogCapture log;
    // The field argument is 0.0, yet the log reports 53.2. The second call, which passes 53.2, is
    // expected to write the same block.
    ASSERT_EQ(wmtk_recalibrate_magnetometers_from_h5(path.data(), 0.0, block.data(), before.data(), after.data(), &n),
              WMTK_OK)
        << log.text();
    EXPECT_TRUE(log.contains("local_field_magnitude = 53.200000\n"));
    // The rotation lies inside the tumble: at most the tumble less the half turns at its ends.
    EXPECT_GT(n, 3000);
    EXPECT_LT(n, 4000);
    // Each corrected sample's magnitude must lie within 1% of the true field.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(magnitude(after, kCapacity, i), truth.field, 0.01 * truth.field) << i;
    // Slot n of the first axis keeps its -1 fill.
    EXPECT_EQ(before[static_cast<size_t>(n)], -1.0);  // nothing beyond the samples written

    calibration_data_t record;
    // The block's first bytes are read back as the record itself.
    std::memcpy(&record, block.data(), sizeof record);
    const cal_data_v1_t& c = record.data.cal_data_v1;
    const cal_data_v1_t& old = entry.data.v7.data.cal_data_v1;
    const int16_t* tables[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
    const int16_t* old_tables[3] = {old.mag_x_bias, old.mag_y_bias, old.mag_z_bias};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Entry 30 is the entry for 20 C (see TemperatureEntryStaysInTheTable). The tables hold
        // biases in 1/256 units, checked to 2 counts.
        EXPECT_NEAR(tables[k][30] / 256.0, truth.bias[k], 2.0 / 256.0);
        // Entry 0 moved by as much as entry 30, so the whole table shifted by one offset.
        EXPECT_EQ(tables[k][0] - old_tables[k][0], tables[k][30] - old_tables[k][30]);
        EXPECT_NEAR(c.mag_scale[k], truth.scale[k], 1e-4);
    }
    EXPECT_NEAR(c.magnetic_inclination, truth.inclination, 1e-3);

    // No room for samples: nothing copied, the blob still written.
    std::vector<uint8_t> again(2048, 0);
    // A count of 0 with null arrays leaves no room for samples.
    int none = 0;
    ASSERT_EQ(wmtk_recalibrate_magnetometers_from_h5(path.data(), 53.2, again.data(), nullptr, nullptr, &none),
              WMTK_OK);
    EXPECT_EQ(none, 0);
    // The block must be byte-for-byte the one from the first call.
    EXPECT_EQ(again, block);
}

// A first-generation sensor: the magnetometer's raw counts go through the half-sample filter and
// the version 6 record's fit recovers the sensor's biases.
TEST_F(RecalibrationH5, MagnetometerFiltersTheRawRowsOfAVersion4Recording) {
    const recal_test::TruthV6 truth;
    recal_test::Recording rec = recal_test::recording_v6(3000, truth, 128.0);
    RawRows rows;
    auto add = [&](int i, bool moving) {
        double g[3] = {0, 0, 0}, a[3], m[3];
        for (int k = 0; k < 3; ++k) {
            if (moving) g[k] = rec.at(rec.gyro, k, i);
            a[k] = rec.at(rec.acc, k, i);
            // The SI magnetometer is left at zero, so only the raw words below carry the field.
            m[k] = 0;
        }
        rows.add(g, a, m);
        wmtk_record_t& r = rows.records.back();
        r.mag_x_axis = static_cast<uint16_t>(std::lround(rec.at(rec.mag, 0, i)));
        r.mag_y_axis = static_cast<uint16_t>(std::lround(rec.at(rec.mag, 1, i)));
        r.mag_z_axis = static_cast<uint16_t>(std::lround(rec.at(rec.mag, 2, i)));
    };
    // 400 still rows at each end, about 3.1 s at 128 Hz, hold the first and last attitudes.
    for (int i = 0; i < 400; ++i) add(0, false);
    for (int i = 0; i < rec.n; ++i) add(i, true);
    for (int i = 0; i < 400; ++i) add(rec.n - 1, false);
    // store_raw is true, so the raw magnetometer words reach the file.
    std::string path = write_v4(dir, "v4tumble.h5", rows, true, blob_of(recal_test::entry_record_v6()));
    std::vector<uint8_t> block(2048, 0);
    int n = 0;
    LogCapture log;
    ASSERT_EQ(wmtk_recalibrate_magnetometers_from_h5(path.data(), 1.0, block.data(), nullptr, nullptr, &n), WMTK_OK);
    // The rate found for this file is 128, not kFs.
    EXPECT_TRUE(log.contains("fs = 128.000000\n"));
    wmtk_calibration_data_t stored{};
    ASSERT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(block.data(), &stored), 0);
    wmtk_sensor_compensation_t comp{};
    ASSERT_EQ(wmtk_copy_calibration_response(&comp, &stored), 0);
    const uint16_t bias[3] = {comp.data.v6.mag_x_bias, comp.data.v6.mag_y_bias, comp.data.v6.mag_z_bias};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(bias[k], truth.bias[k], 2.0) << k;
}

TEST_F(RecalibrationH5, MagnetometerRefusals) {
    RawRows good = tumble_rows(300, 1500, 300);
    RawRows good128 = tumble_rows(400, 1500, 400);  // two seconds still at the fixed 128 Hz
    struct Case {
        const char* name;
        std::string file;
        int status;
        const char* message;
    };
    // A "Sample Rate" of many values, each a plausible rate: read whole, it would overrun the one
    // value it is read into.
    const std::string many_rates = write_v5(dir, "many_rates.h5", good);
    // The script replaces the scalar rate with 64 int32 values of 300.
    expect_h5py(many_rates,
                "f = h5py.File(path, 'r+')\n"
                "g = f['Sensors/AB-001234/Configuration']\n"
                "del g.attrs['Sample Rate']\n"
                "g.attrs['Sample Rate'] = np.full(64, 300, dtype=np.int32)\n");
    // Examples: 150 still rows at 100 Hz are 1.5 s. Also, 50 rows at 1.1·2π rad/s last 0.5 s and
    // turn 1.1π, just over half a turn.
    const Case cases[] = {
        {"two sensors", write_v5(dir, "two.h5", good, 2), WMTK_INVALID_PARAM,
         "Unable to calibrate recordings with more than one monitor\n"},
        {"sample rate of many values", many_rates, WMTK_FILE_ERROR, "Unable to read sample rate from file.\n"},
        {"1.5 s still first", write_v5(dir, "short_still.h5", tumble_rows(150, 1500, 300)),
         WMTK_RECALIBRATION_INSUFFICIENT_DATA, "Unable to find stationary segment in first half of recording\n"},
        {"below half a turn", write_v5(dir, "small.h5", moving_rows(300, 200, 1.5, 3.0, 300)),
         WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT, "Overran end of data looking for start of rotation\n"},
        {"one fast flip", write_v5(dir, "flip.h5", moving_rows(300, 50, 1.1 * M_PI * 2, 0, 300)),
         WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT, "Rotation segment is empty\n"},
        {"no raw rows", write_v4(dir, "noraw.h5", good128, false), WMTK_FILE_ERROR, "Reading gyroscope data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.file;
        // 0xAB fill shows any write to the block on refusal.
        std::vector<uint8_t> block(2048, 0xAB);
        int n = 10;
        LogCapture log;
        EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(file.data(), 0.0, block.data(), nullptr, nullptr, &n),
                  c.status);
        EXPECT_TRUE(log.contains(c.message)) << log.text().substr(0, 4000);
        EXPECT_EQ(block, std::vector<uint8_t>(2048, 0xAB));
        // Too many sensors is refused before any gyroscope data is read.
        if (c.status == WMTK_INVALID_PARAM) {
            EXPECT_FALSE(log.contains("Reading gyroscope data"));
        }
    }
    std::string file = write_v5(dir, "nulls.h5", good);
    int n = 0;
    uint8_t block[2048];
    // A null block or a null count is refused.
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(file.data(), 0.0, nullptr, nullptr, nullptr, &n),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(file.data(), 0.0, block, nullptr, nullptr, nullptr),
              WMTK_NULL_PARAMETER_ERROR);
}

// At 128 Hz five minutes are 38,400 samples: that many are taken (a still recording then has no
// still period that ends in its first half), one more is refused.
TEST_F(RecalibrationH5, FiveMinutesAtMost) {
    const double acc[3] = {0, 0, 9.81};
    const double mag[3] = {20, 0, -45};
    RawRows rows;
    // 5 × 60 × 128 = 38,400 rows.
    rows.still(38400, acc, mag);
    std::string accepted = write_v4(dir, "five.h5", rows, true);
    // The second file holds 38,401 rows.
    rows.still(1, acc, mag);
    std::string refused = write_v4(dir, "longer.h5", rows, true);
    uint8_t block[2048];
    int n = 0;
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(accepted.data(), 0.0, block, nullptr, nullptr, &n),
              WMTK_RECALIBRATION_INSUFFICIENT_DATA);
    LogCapture log;
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(refused.data(), 0.0, block, nullptr, nullptr, &n),
              WMTK_INVALID_PARAM);
    EXPECT_TRUE(log.contains("Recording too long. Expected recording duration to be less than 5 minutes\n"));
}

// The running-sum quiet measure against the window sums, on the tumble recording's gyroscope
// (plus noise) at an even and an odd rate: the same values to rounding, the same segments.
TEST(RecalibrationH5Segments, RunningSumsMatchTheDirectForm) {
    // Run at an even and an odd rate, 100 and 101.
    for (double fs : {100.0, 101.0}) {
        SCOPED_TRACE(fs);
        const RawRows rows = tumble_rows(320, 3000, 350);
        const size_t n = rows.records.size();
        std::vector<double> x(n), y(n);
        for (size_t i = 0; i < n; ++i) {
            // A small deterministic noise keeps the quiet measure from being exactly zero in the
            // still parts.
            const double noise = 0.002 * std::sin(12.9898 * static_cast<double>(i));
            x[i] = rows.records[i].gyro_x_axis_si + noise;
            y[i] = rows.records[i].gyro_y_axis_si - noise;
        }
        const std::vector<double> fast = rh::quiet_measure(x.data(), y.data(), n, fs);
        const std::vector<double> direct = rh::quiet_measure_direct(x.data(), y.data(), n, fs);
        // The tolerance is relative, 1e-7 × (1 + direct value), so large values get a wider
        // margin.
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(fast[i], direct[i], 1e-7 * (1 + direct[i])) << i;
        for (bool second : {false, true}) {
            rh::Segment a, b;
            // The first half is searched with second false and the second half with second true.
            const size_t from = second ? n / 2 : 0, to = second ? n : n / 2;
            ASSERT_TRUE(rh::quiet_segment(fast, from, to, fs, second, &a));
            ASSERT_TRUE(rh::quiet_segment(direct, from, to, fs, second, &b));
            EXPECT_EQ(a.start, b.start);
            EXPECT_EQ(a.end, b.end);
        }
    }
}

TEST(RecalibrationH5Segments, HalfSampleFilterOnARamp) {
    // The same ramp is run at a small level and at a large one near the top of the raw count
    // range.
    for (double s : {20.0, 38000.0}) {
        SCOPED_TRACE(s);
        constexpr size_t kCount = 40;
        // raw has 12 samples more than out, and raw[j] = s − 12 + j.
        std::vector<double> raw(kCount + 12), out(kCount);
        for (size_t j = 0; j < raw.size(); ++j) raw[j] = s - 12 + static_cast<double>(j);
        rh::fracdelay(raw.data(), kCount, out.data());
        for (size_t i = 0; i < kCount; ++i) {
            // s + i − 7.5 is raw's value at position i + 4.5, half-way between raw[i + 4] and
            // raw[i + 5]. For s = 20 and i = 0 that is 12.5.
            const double expected = s + static_cast<double>(i) - 7.5;
            EXPECT_NEAR(out[i], expected, 1e-11 * expected);
        }
    }
}

TEST(RecalibrationH5Segments, TemperatureEntryStaysInTheTable) {
    const struct {
        double t;
        int entry;
    } cases[] = {{-20.0, 0}, {-10.5, 0}, {-10.0, 0}, {19.6, 30}, {20.0, 30},
                 {49.4, 59}, {50.5, 60}, {80.0, 60}, {NAN, 0}};
    // The cases fit t + 10 rounded to nearest and held to 0..60. For example, 19.6 gives 30, 49.4
    // gives 59, −10.5 and 80 are held at the ends, and NaN gives 0.
    for (const auto& c : cases) EXPECT_EQ(rh::temperature_entry(c.t), c.entry) << c.t;
}

// One sample through the second-generation compensation: the temperature from its raw value, the
// table entry of that temperature (entry 0 below the table), the scale's temperature factor and
// a matrix that is not symmetric, applied column-major.
TEST(RecalibrationH5Segments, SecondGenerationCompensation) {
    calibration_data_t record{};
    cal_data_v1_t& c = record.data.cal_data_v1;
    // The expected temperatures are (raw − 5) × 2: 15 gives 20 and −5 gives −20.
    c.temperature_bias = 5.0f;
    c.temperature_scale = 2.0f;
    for (int e = 0; e < WMTK_CAL_TEMP_TABLE_SIZE; ++e) {
        // The expectations take both biases in 1/1024 units. At entry 30, gyro x subtracts
        // 1024·31/1024 = 31, and acc y subtracts −15.5, i.e. adds 15.5.
        c.gyro_x_bias[e] = static_cast<int16_t>(1024 * (e + 1));
        c.acc_y_bias[e] = static_cast<int16_t>(-512 * (e + 1));
    }
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};  // columns (1 2 3), (4 5 6), (7 8 10)
    std::memcpy(c.gyro_scale_misalignment, m, sizeof m);
    std::memcpy(c.acc_scale_misalignment, m, sizeof m);
    // Only x has a temperature factor, 1 + (t − 20) × 0.01: 1 at 20 C and 0.6 at −20 C.
    c.gyro_scale_temp[0] = 0.01f;
    struct Case {
        double raw_temperature;
        double t;   // compensated temperature
        int entry;  // table entry
    };
    // −20 C is below the table, so the second case uses entry 0.
    for (const Case& k : {Case{15.0, 20.0, 30}, Case{-5.0, -20.0, 0}}) {
        SCOPED_TRACE(k.raw_temperature);
        double temperature = k.raw_temperature;
        double gyro[3] = {100, 1, 2};
        double acc[3] = {3, 4, 5};
        rh::compensate_v5(c, 1, &temperature, gyro, acc);
        EXPECT_EQ(temperature, k.t);
        // First case: ug[0] = 1 × (100 − 31) = 69.
        const double ug[3] = {(1 + (k.t - 20) * static_cast<double>(0.01f)) * (100 - (k.entry + 1)), 1, 2};
        const double ua[3] = {3, 4 + 0.5 * (k.entry + 1), 5};
        for (int r = 0; r < 3; ++r) {
            // Column-major: row r is m[r]·u0 + m[r+3]·u1 + m[r+6]·u2, so m[1] = 2 goes to row 1,
            // not column 1.
            EXPECT_NEAR(gyro[r], m[r] * ug[0] + m[r + 3] * ug[1] + m[r + 6] * ug[2], 1e-9) << r;
            EXPECT_NEAR(acc[r], m[r] * ua[0] + m[r + 3] * ua[1] + m[r + 6] * ua[2], 1e-9) << r;
        }
    }
}

// A version 6 record whose gyroscope tables rise 10 counts per degree from 1000, 5000, 3000.
wmtk_sensor_compensation_t gyro_record() {
    wmtk_sensor_compensation_t comp{};
    comp.converted_calibration_version = CALIBRATION_V6;
    comp.raw_calibration_version = CALIBRATION_V6;
    calibration_v6_t& c = comp.data.v6;
    // At entry 30 the biases are 1300, 5300 and 3300.
    for (int e = 0; e < WMTK_CAL_TEMP_TABLE_SIZE; ++e) {
        c.gyro_x_bias[e] = static_cast<uint16_t>(1000 + 10 * e);
        c.gyro_y_bias[e] = static_cast<uint16_t>(5000 + 10 * e);
        c.gyro_z_bias[e] = static_cast<uint16_t>(3000 + 10 * e);
    }
    c.mag_x_scale = c.mag_y_scale = c.mag_z_scale = 1.0 / 500.0;
    c.temperature_scale = 1.0;
    return comp;
}

// Resting rows 7 counts above the 20 C biases.
RawRows resting_rows(int n) {
    const double acc[3] = {0, 0, 9.81};
    const double mag[3] = {20, 0, -45};
    RawRows rows;
    rows.still(n, acc, mag);
    for (wmtk_record_t& r : rows.records) {
        // Entry 30's biases plus 7 counts on every axis.
        r.gyro_x_axis = 1300 + 7;
        r.gyro_y_axis = 5300 + 7;
        r.gyro_z_axis = 3300 + 7;
    }
    return rows;
}

TEST_F(RecalibrationH5, GyroscopeMovesTheTablesByTheRestingOffset) {
    const wmtk_sensor_compensation_t entry = gyro_record();
    std::string path = write_v4(dir, "rest.h5", resting_rows(1000), true, blob_of(entry));
    std::vector<uint8_t> block(2048, 0);
    ASSERT_EQ(wmtk_recalibrate_gyroscopes_from_h5(path.data(), block.data()), WMTK_OK);
    wmtk_calibration_data_t stored{};
    ASSERT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(block.data(), &stored), 0);
    wmtk_sensor_compensation_t comp{};
    ASSERT_EQ(wmtk_copy_calibration_response(&comp, &stored), 0);
    // The record must stay version 6.
    ASSERT_EQ(comp.converted_calibration_version, 6u);
    for (int e : {0, 30, 60}) {
        // Entries 0, 30 and 60 all rose by the 7 counts measured at rest, so the whole table
        // moved.
        EXPECT_EQ(comp.data.v6.gyro_x_bias[e] - entry.data.v6.gyro_x_bias[e], 7) << e;
        EXPECT_EQ(comp.data.v6.gyro_y_bias[e] - entry.data.v6.gyro_y_bias[e], 7) << e;
        EXPECT_EQ(comp.data.v6.gyro_z_bias[e] - entry.data.v6.gyro_z_bias[e], 7) << e;
    }
}

TEST_F(RecalibrationH5, GyroscopeRefusals) {
    // The cases that need a readable record get this v6 blob.
    const std::vector<uint8_t> v6 = blob_of(gyro_record());
    struct Case {
        const char* name;
        std::string file;
        int status;
    };
    // "calibration unreadable" writes write_v4's zero default blob. "core refuses 300 samples"
    // gives a valid record but only 300 rows, where 1000 rows succeeded in the test above.
    const Case cases[] = {
        {"two sensors", write_v5(dir, "two.h5", resting_rows(700), 2), WMTK_INVALID_PARAM},
        {"version 5 has no raw rows", write_v5(dir, "v5.h5", resting_rows(700)), WMTK_FILE_ERROR},
        {"version 4 without raw rows", write_v4(dir, "noraw.h5", resting_rows(700), false, v6), WMTK_FILE_ERROR},
        {"calibration unreadable", write_v4(dir, "v4cal.h5", resting_rows(700), true),
         WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE},
        {"core refuses 300 samples", write_v4(dir, "short.h5", resting_rows(300), true, v6),
         WMTK_RECALIBRATION_INSUFFICIENT_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.file;
        // 0xAB fill shows any write to the block on refusal.
        std::vector<uint8_t> block(2048, 0xAB);
        LogCapture log;
        EXPECT_EQ(wmtk_recalibrate_gyroscopes_from_h5(file.data(), block.data()), c.status);
        EXPECT_EQ(block, std::vector<uint8_t>(2048, 0xAB));
        // These refusals come before the gyroscope data size is logged.
        if (c.status == WMTK_INVALID_PARAM || c.status == WMTK_FILE_ERROR) {
            EXPECT_FALSE(log.contains("gyro data size"));
        }
    }
}

TEST_F(RecalibrationH5, GyroscopeReadsAtMostTenMinutesAt128Hz) {
    // 76,801 rows, one more than ten minutes at 128 Hz (76,800).
    std::string path = write_v4(dir, "long.h5", resting_rows(76801), true, blob_of(gyro_record()));
    std::vector<uint8_t> block(2048, 0);
    LogCapture log;
    EXPECT_EQ(wmtk_recalibrate_gyroscopes_from_h5(path.data(), block.data()), WMTK_OK);
    // 230400 is 3 × 76,800, three axes of ten minutes, so the extra row is left unread and the
    // call still succeeds.
    EXPECT_TRUE(log.contains("gyro data size should be 230400\n"));
}

}  // namespace
