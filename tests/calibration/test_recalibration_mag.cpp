// Magnetometer recalibration: guards, recovery of known calibrations from synthetic rotation
// recordings of both record versions, poor fits and the write-back limits.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "calibration/test_calibration_support.h"
#include "support/recalibration_support.h"
#include "calibration/wmtk_recalibration.h"

namespace {

using recal_test::Recording;

constexpr double kSentinel = -12345.0;

struct Outputs {
    explicit Outputs(int n) : original(3 * static_cast<std::size_t>(n), kSentinel), recalibrated(original) {}
    std::vector<double> original, recalibrated;
    bool untouched() const {
        for (double v : original)
            if (v != kSentinel) return false;
        for (double v : recalibrated)
            if (v != kSentinel) return false;
        return true;
    }
};

int recalibrate(Recording& rec, Outputs& out, wmtk_sensor_compensation_t& comp, double local_field, int n = -1) {
    return wmtk_recalibrate_magnetometers(rec.mag.data(), rec.acc.data(), rec.gyro.data(), rec.temperature.data(),
                                          n < 0 ? rec.n : n, out.original.data(), out.recalibrated.data(), &comp,
                                          local_field, rec.fs);
}

bool same_record(const wmtk_sensor_compensation_t& a, const wmtk_sensor_compensation_t& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The version 6 fields the sphere fit writes: biases, scales and sensitivities.
void take_sphere_fit(calibration_v6_t& e, const calibration_v6_t& c) {
    e.mag_x_bias = c.mag_x_bias;
    e.mag_y_bias = c.mag_y_bias;
    e.mag_z_bias = c.mag_z_bias;
    e.mag_x_scale = c.mag_x_scale;
    e.mag_y_scale = c.mag_y_scale;
    e.mag_z_scale = c.mag_z_scale;
    e.mag_xy_sensitivity = c.mag_xy_sensitivity;
    e.mag_xz_sensitivity = c.mag_xz_sensitivity;
    e.mag_yz_sensitivity = c.mag_yz_sensitivity;
}

// Root-mean-square deviation of the magnitudes of axis-major samples from `target`, relative.
double rms_magnitude_error(const std::vector<double>& s, int n, double target) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double m = std::sqrt(s[i] * s[i] + s[n + i] * s[n + i] + s[2 * n + i] * s[2 * n + i]);
        sum += (m / target - 1.0) * (m / target - 1.0);
    }
    return std::sqrt(sum / n);
}

double max_magnitude_error(const std::vector<double>& s, int n, double target) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        const double m = std::sqrt(s[i] * s[i] + s[n + i] * s[n + i] + s[2 * n + i] * s[2 * n + i]);
        worst = std::fmax(worst, std::fabs(m / target - 1.0));
    }
    return worst;
}

class MagRecalibration : public ::testing::Test {
protected:
    void SetUp() override { wmtk_set_log_level(WMTK_LL_NONE); }
    void TearDown() override { wmtk_set_log_level(WMTK_LL_DEBUG); }
};

// ---------------------------------------------------------------------------------------------
// Guards

TEST_F(MagRecalibration, TooFewSamplesStopBeforeAnyWork) {
    Recording rec = recal_test::recording_v6(640);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    const wmtk_sensor_compensation_t entry = comp;
    Outputs out(640);
    {
        wmtk_test::LogCapture log;
        EXPECT_EQ(recalibrate(rec, out, comp, 48.0, 639), WMTK_RECALIBRATION_INSUFFICIENT_DATA);
        EXPECT_TRUE(log.contains("nSamples = 639\n"));
        EXPECT_FALSE(log.contains("Integrating gyroscopes"));
        EXPECT_FALSE(log.contains("Freeing memory"));
    }
    EXPECT_TRUE(same_record(comp, entry));
    EXPECT_TRUE(out.untouched());

    wmtk_test::LogCapture log;
    EXPECT_NE(recalibrate(rec, out, comp, 48.0, 640), WMTK_RECALIBRATION_INSUFFICIENT_DATA);
    EXPECT_TRUE(log.contains("Integrating gyroscopes\n"));
    EXPECT_TRUE(log.contains("Returning from magnetometer recalibration with code: "));
}

// Bad input is refused before the record or the output arrays are touched.
TEST_F(MagRecalibration, BadInputLeavesRecordAndArraysUntouched) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(Recording&, wmtk_sensor_compensation_t&, double& fs, double& field);
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"NaN temperature",
         [](Recording& r, wmtk_sensor_compensation_t&, double&, double&) { r.temperature[300] = kNaN; }, WMTK_BAD_DATA,
         "Bad temperature data! Unable to calibrate.\n"},
        {"NaN temperature before the version check",
         [](Recording& r, wmtk_sensor_compensation_t& c, double&, double&) {
             r.temperature[5] = kNaN;
             c.converted_calibration_version = CALIBRATION_V5;
         },
         WMTK_BAD_DATA, "Bad temperature data!"},
        {"version 5 record",
         [](Recording&, wmtk_sensor_compensation_t& c, double&, double&) {
             c.converted_calibration_version = CALIBRATION_V5;
         },
         WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION, "Unsupported calibration version\n"},
        {"NaN field", [](Recording& r, wmtk_sensor_compensation_t&, double&, double&) { r.at(r.mag, 1, 17) = kNaN; },
         WMTK_BAD_DATA, "Bad magnetometer, accelerometer or gyroscope data!"},
        {"infinite acceleration",
         [](Recording& r, wmtk_sensor_compensation_t&, double&, double&) { r.at(r.acc, 2, 639) = kInf; }, WMTK_BAD_DATA,
         "Bad magnetometer, accelerometer or gyroscope data!"},
        {"NaN angular rate",
         [](Recording& r, wmtk_sensor_compensation_t&, double&, double&) { r.at(r.gyro, 0, 0) = kNaN; }, WMTK_BAD_DATA,
         "Bad magnetometer, accelerometer or gyroscope data!"},
        {"zero sample rate", [](Recording&, wmtk_sensor_compensation_t&, double& fs, double&) { fs = 0.0; },
         WMTK_BAD_DATA, "Bad sample rate"},
        {"NaN sample rate", [](Recording&, wmtk_sensor_compensation_t&, double& fs, double&) { fs = kNaN; },
         WMTK_BAD_DATA, "Bad sample rate"},
        {"infinite local field", [](Recording&, wmtk_sensor_compensation_t&, double&, double& f) { f = kInf; },
         WMTK_BAD_DATA, "Bad local field magnitude"},
        {"constant axis",
         [](Recording& r, wmtk_sensor_compensation_t&, double&, double&) {
             for (int i = 0; i < r.n; ++i) r.at(r.mag, 2, i) = 33000.0;
         },
         WMTK_RECALIBRATION_INSUFFICIENT_DATA, "Magnetometer z axis reads 33000.000000 throughout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec = recal_test::recording_v6(640);
        wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
        double fs = rec.fs;
        double field = 48.0;
        c.spoil(rec, comp, fs, field);
        const wmtk_sensor_compensation_t entry = comp;
        Outputs out(rec.n);
        wmtk_test::LogCapture log;
        rec.fs = fs;
        EXPECT_EQ(recalibrate(rec, out, comp, field), c.status);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(same_record(comp, entry));
        if (c.status != WMTK_RECALIBRATION_INSUFFICIENT_DATA) {
            EXPECT_TRUE(out.untouched());
        }
        EXPECT_TRUE(log.contains("Freeing memory from magnetometer recalibration\n"));
    }
}

TEST_F(MagRecalibration, NullArgumentsAreRefused) {
    Recording rec = recal_test::recording_v6(640);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    Outputs out(640);
    EXPECT_EQ(wmtk_recalibrate_magnetometers(nullptr, rec.acc.data(), rec.gyro.data(), rec.temperature.data(), 640,
                                             out.original.data(), out.recalibrated.data(), &comp, 0.0, 100.0),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_recalibrate_magnetometers(rec.mag.data(), rec.acc.data(), rec.gyro.data(), rec.temperature.data(),
                                             640, out.original.data(), out.recalibrated.data(), nullptr, 0.0, 100.0),
              WMTK_NULL_PARAMETER_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Recovery of known calibrations

TEST_F(MagRecalibration, RecoversVersion6Calibration) {
    const recal_test::TruthV6 truth;
    constexpr int kN = 4000;
    Recording rec = recal_test::recording_v6(kN, truth);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    const wmtk_sensor_compensation_t entry = comp;
    Outputs out(kN);
    ASSERT_EQ(recalibrate(rec, out, comp, 48.5), WMTK_OK);

    const calibration_v6_t& c = comp.data.v6;
    const uint16_t bias[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
    const double scale[3] = {c.mag_x_scale, c.mag_y_scale, c.mag_z_scale};
    const double sens[3] = {c.mag_xy_sensitivity, c.mag_xz_sensitivity, c.mag_yz_sensitivity};
    const double rotation[3] = {c.mag_accl_x, c.mag_accl_y, c.mag_accl_z};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(bias[k], truth.bias[k], 1.0);
        EXPECT_NEAR(scale[k], truth.scale[k], 1e-4 * truth.scale[k]);
        EXPECT_NEAR(sens[k], truth.sens[k], 1e-4 * truth.scale[k]);
        EXPECT_NEAR(rotation[k], truth.rotation[k], 2e-3);
    }
    EXPECT_NEAR(c.mag_inclination, truth.inclination, 1e-3);
    EXPECT_EQ(c.mag_conversion_gain, 48.5);

    // The fit value is the spread of the recalibrated magnitudes around 1.
    EXPECT_LT(rms_magnitude_error(out.recalibrated, kN, 1.0), 1e-3);
    EXPECT_LT(max_magnitude_error(out.recalibrated, kN, 1.0), 0.01);

    // The stored record itself now turns the readings into the true field (up to the truncated bias).
    double truth_m[9];
    recal_test::truth_matrix_v6(truth, truth_m);
    for (int i = 0; i < kN; i += 97) {
        double d[3], y[3], expect[3];
        for (int k = 0; k < 3; ++k) d[k] = rec.at(rec.mag, k, i) - bias[k];
        recal_test::mat_vec(c.mag_error_matrix, d, y);
        for (int k = 0; k < 3; ++k) d[k] = rec.at(rec.mag, k, i) - truth.bias[k];
        recal_test::mat_vec(truth_m, d, expect);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(y[k], expect[k], 5e-3) << "sample " << i;
    }

    // original_calibration: the readings under the entry record.
    for (int i : {0, 1234, kN - 1}) {
        const double d[3] = {rec.at(rec.mag, 0, i) - 32768, rec.at(rec.mag, 1, i) - 32768,
                             rec.at(rec.mag, 2, i) - 32768};
        double y[3];
        recal_test::mat_vec(entry.data.v6.mag_error_matrix, d, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.original[static_cast<std::size_t>(k) * kN + i], y[k], 1e-12);
    }

    // Only the magnetometer part of the record moved.
    wmtk_sensor_compensation_t expected = entry;
    calibration_v6_t& e = expected.data.v6;
    take_sphere_fit(e, c);
    e.mag_accl_x = c.mag_accl_x;
    e.mag_accl_y = c.mag_accl_y;
    e.mag_accl_z = c.mag_accl_z;
    e.mag_conversion_gain = c.mag_conversion_gain;
    e.mag_inclination = c.mag_inclination;
    wmtk_calculate_compensation_matrices_v6(&e);
    EXPECT_TRUE(same_record(expected, comp));

    // A second run from the same entry record gives the same answer to the bit.
    wmtk_sensor_compensation_t again = entry;
    Outputs out2(kN);
    ASSERT_EQ(recalibrate(rec, out2, again, 48.5), WMTK_OK);
    EXPECT_TRUE(same_record(again, comp));
    EXPECT_EQ(out2.recalibrated, out.recalibrated);
}

TEST_F(MagRecalibration, RecoversVersion7Calibration) {
    const recal_test::TruthV7 truth;
    constexpr int kN = 4000;
    Recording rec = recal_test::recording_v7(kN, truth);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v7(truth.field);
    const wmtk_sensor_compensation_t entry = comp;
    Outputs out(kN);
    // A local field of 0 keeps the record's magnitude.
    ASSERT_EQ(recalibrate(rec, out, comp, 0.0), WMTK_OK);

    const cal_data_v1_t& c = comp.data.v7.data.cal_data_v1;
    const cal_data_v1_t& old = entry.data.v7.data.cal_data_v1;
    const int16_t* tables[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
    const int16_t* old_tables[3] = {old.mag_x_bias, old.mag_y_bias, old.mag_z_bias};
    const float sens[3] = {c.mag_xy_sensitivity, c.mag_xz_sensitivity, c.mag_yz_sensitivity};
    const float angles[3] = {c.mag_accel_roll, c.mag_accel_pitch, c.mag_accel_yaw};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Entry 30 holds the 20 C bias; every entry moved by the same step. The objective tries
        // the scales and sensitivities through the record's float fields, so it is flat between
        // neighbouring floats and the optimiser stops a fraction of a stored unit from the exact
        // offset; truncation can then add one more unit (12.3359 for 12.34): two units allowed.
        EXPECT_NEAR(tables[k][30] / 256.0, truth.bias[k], 2.0 / 256.0);
        const int step = tables[k][30] - old_tables[k][30];
        EXPECT_NEAR(step, std::trunc(truth.bias[k] * 256.0 - old_tables[k][30]), 1.0);
        for (int e = 0; e < WMTK_CAL_TEMP_TABLE_SIZE; ++e) EXPECT_EQ(tables[k][e] - old_tables[k][e], step);
        EXPECT_NEAR(c.mag_scale[k], truth.scale[k], 1e-4);
        EXPECT_NEAR(sens[k], truth.sens[k], 1e-4);
        EXPECT_NEAR(angles[k], truth.angles[k], 2e-3);
        EXPECT_EQ(c.mag_scale_temp[k], old.mag_scale_temp[k]);
    }
    EXPECT_EQ(c.magnetic_field_magnitude, 53.2f);
    EXPECT_NEAR(c.magnetic_inclination, truth.inclination, 1e-3);

    EXPECT_LT(rms_magnitude_error(out.recalibrated, kN, truth.field), 1e-3);
    EXPECT_LT(max_magnitude_error(out.recalibrated, kN, truth.field), 0.01);

    // The stored matrix is the one the record's angles give.
    calibration_data_t check = comp.data.v7;
    wmtk_calculate_compensation_matrices_v7(&check);
    EXPECT_EQ(std::memcmp(check.data.cal_data_v1.mag_scale_misalignment, c.mag_scale_misalignment,
                          sizeof(c.mag_scale_misalignment)),
              0);

    // original_calibration: the readings under the entry record (bias of entry 30, identity matrix).
    for (int i : {0, 2000, kN - 1}) {
        for (int k = 0; k < 3; ++k) {
            const double expect = rec.at(rec.mag, k, i) - old_tables[k][30] / 256.0;
            EXPECT_NEAR(out.original[static_cast<std::size_t>(k) * kN + i], expect, 1e-9);
        }
    }
}

TEST_F(MagRecalibration, Version7LocalFieldReplacesMagnitude) {
    constexpr int kN = 1500;
    Recording rec = recal_test::recording_v7(kN);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v7();
    Outputs out(kN);
    ASSERT_EQ(recalibrate(rec, out, comp, 49.75), WMTK_OK);
    EXPECT_EQ(comp.data.v7.data.cal_data_v1.magnetic_field_magnitude, 49.75f);
}

// ---------------------------------------------------------------------------------------------
// Poor fits

// Readings scattered through a cube: no sphere fits them. Only bias, scale and sensitivities of
// the record change, and recalibrated is not written.
TEST_F(MagRecalibration, PoorFirstFitReplacesOnlyTheFittedFields) {
    constexpr int kN = 1000;
    Recording rec = recal_test::recording_v6(kN);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(32000.0, 33500.0);
    for (double& v : rec.mag) v = uniform(rng);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    const wmtk_sensor_compensation_t entry = comp;
    Outputs out(kN);
    wmtk_test::LogCapture log;
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_EQ(recalibrate(rec, out, comp, 48.0), WMTK_RECALIBRATION_BAD_FIT);
    EXPECT_EQ(log.count("Magnetometer fit was poor fval="), 1);
    EXPECT_FALSE(log.contains("Optimizing misalignment"));

    wmtk_sensor_compensation_t expected = entry;
    calibration_v6_t& e = expected.data.v6;
    const calibration_v6_t& c = comp.data.v6;
    EXPECT_NE(c.mag_x_scale, e.mag_x_scale);
    take_sphere_fit(e, c);
    EXPECT_TRUE(same_record(expected, comp));
    for (double v : out.recalibrated) ASSERT_EQ(v, kSentinel);
}

// A clean field sphere, but the sensor never turned while the field did: the dip angle has no
// consistent value. The record is fully updated and the samples are written.
TEST_F(MagRecalibration, PoorAlignmentFitUpdatesTheWholeRecord) {
    constexpr int kN = 1000;
    const recal_test::TruthV6 truth;
    Recording rec = recal_test::recording_v6(kN, truth);
    std::fill(rec.gyro.begin(), rec.gyro.end(), 0.0);
    for (int i = 0; i < kN; ++i) {
        rec.at(rec.acc, 0, i) = 0.0;
        rec.at(rec.acc, 1, i) = 0.0;
        rec.at(rec.acc, 2, i) = recal_test::kGravity;
    }
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    Outputs out(kN);
    wmtk_test::LogCapture log;
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_EQ(recalibrate(rec, out, comp, 47.0), WMTK_RECALIBRATION_BAD_FIT);
    EXPECT_EQ(log.count("Magnetometer fit was poor fval="), 1);
    EXPECT_TRUE(log.contains("Finished processing magnetometer recalibration\n"));
    const calibration_v6_t& c = comp.data.v6;
    EXPECT_NEAR(c.mag_x_bias, truth.bias[0], 1.0);
    EXPECT_EQ(c.mag_conversion_gain, 47.0);
    EXPECT_LT(rms_magnitude_error(out.recalibrated, kN, 1.0), 1e-3);
}

// A fit that ends in values that are not numbers is refused, and the record keeps what it held
// before that fit.
TEST_F(MagRecalibration, NonFiniteFitsLeaveTheRecordAsBeforeThatFit) {
    {
        SCOPED_TRACE("first fit: version 7 record with a field magnitude of 0");
        constexpr int kN = 800;
        Recording rec = recal_test::recording_v7(kN);
        wmtk_sensor_compensation_t comp = recal_test::entry_record_v7(0.0);
        const wmtk_sensor_compensation_t entry = comp;
        Outputs out(kN);
        wmtk_test::LogCapture log;
        EXPECT_EQ(recalibrate(rec, out, comp, 0.0), WMTK_RECALIBRATION_BAD_FIT);
        EXPECT_TRUE(log.contains("Magnetometer fit did not give finite values"));
        EXPECT_TRUE(same_record(comp, entry));
    }
    {
        SCOPED_TRACE("alignment fit: no acceleration, so no horizontal plane");
        constexpr int kN = 800;
        const recal_test::TruthV6 truth;
        Recording rec = recal_test::recording_v6(kN, truth);
        std::fill(rec.acc.begin(), rec.acc.end(), 0.0);
        wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
        const wmtk_sensor_compensation_t entry = comp;
        Outputs out(kN);
        wmtk_test::LogCapture log;
        EXPECT_EQ(recalibrate(rec, out, comp, 45.0), WMTK_RECALIBRATION_BAD_FIT);
        EXPECT_TRUE(log.contains("Magnetometer alignment fit did not give finite values"));
        const calibration_v6_t& c = comp.data.v6;
        EXPECT_NEAR(c.mag_x_bias, truth.bias[0], 1.0);  // the first fit stays written
        EXPECT_EQ(c.mag_inclination, entry.data.v6.mag_inclination);
        EXPECT_EQ(c.mag_conversion_gain, entry.data.v6.mag_conversion_gain);
        EXPECT_EQ(c.mag_accl_x, entry.data.v6.mag_accl_x);
        for (double v : out.recalibrated) ASSERT_EQ(v, kSentinel);
    }
}

// ---------------------------------------------------------------------------------------------
// Write-back limits

TEST_F(MagRecalibration, Version6BiasBeyondTheCountRangeSaturates) {
    recal_test::TruthV6 truth;
    truth.bias[0] = 65900.0;
    truth.bias[1] = -400.0;
    constexpr int kN = 1500;
    Recording rec = recal_test::recording_v6(kN, truth);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v6();
    comp.data.v6.mag_x_bias = 65535;  // the fit starts from the entry record, so it must start near
    comp.data.v6.mag_y_bias = 0;
    Outputs out(kN);
    ASSERT_EQ(recalibrate(rec, out, comp, 48.0), WMTK_OK);
    EXPECT_EQ(comp.data.v6.mag_x_bias, 65535);
    EXPECT_EQ(comp.data.v6.mag_y_bias, 0);
    EXPECT_NEAR(comp.data.v6.mag_z_bias, truth.bias[2], 1.0);
}

// A version 7 table entry that would leave the int16 range refuses the whole write-back.
TEST_F(MagRecalibration, Version7TableOverflowLeavesRecordUnchanged) {
    constexpr int kN = 1500;
    Recording rec = recal_test::recording_v7(kN);
    wmtk_sensor_compensation_t comp = recal_test::entry_record_v7();
    comp.data.v7.data.cal_data_v1.mag_x_bias[60] = 32700;  // the fit adds about 12 * 256 to every x entry
    const wmtk_sensor_compensation_t entry = comp;
    Outputs out(kN);
    wmtk_test::LogCapture log;
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_EQ(recalibrate(rec, out, comp, 0.0), WMTK_BAD_DATA);
    EXPECT_TRUE(log.contains("Magnetometer x bias table entry 60 would become"));
    EXPECT_TRUE(same_record(comp, entry));
}

// ---------------------------------------------------------------------------------------------
// Objectives

TEST_F(MagRecalibration, ObjectivesWithoutWorkingMemoryStopTheOptimiser) {
    wmtk_mag_opt_data_t data{};
    data.n = 10;
    data.sensor_comp.converted_calibration_version = CALIBRATION_V6;
    nlopt_opt opt = nlopt_create(NLOPT_LN_PRAXIS, 3);
    ASSERT_NE(opt, nullptr);
    data.opt = opt;
    const double x[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    EXPECT_GT(wmtk_mag_opt_f(9, x, nullptr, &data), 1.0);
    EXPECT_EQ(nlopt_get_force_stop(opt), WMTK_MEMORY_ALLOCATION_ERROR);
    nlopt_set_force_stop(opt, 0);
    EXPECT_GT(wmtk_maginc_opt_f(3, x, nullptr, &data), 1.0);
    EXPECT_EQ(nlopt_get_force_stop(opt), WMTK_MEMORY_ALLOCATION_ERROR);
    nlopt_destroy(opt);
}

// The version 7 first objective tries its parameters through the record copy: scales and
// sensitivities narrowed to float, alignment angles 0, the record's matrix builder, and that
// matrix widened to double. Three samples with hand-computed products: L * D has rows
// (sx, 0, 0), (xy * sx, sy, 0), (xz * sx, yz * sy, sz).
TEST_F(MagRecalibration, Version7ObjectiveTriesParametersThroughTheRecord) {
    constexpr int kN = 3;
    // Bias-free samples (2, 0, 0), (0, 8, 0), (0, 0, 3) once x0 .. x2 are subtracted.
    std::vector<double> samples = {2.5, 0.5, 0.5, -0.25, 7.75, -0.25, 0.125, 0.125, 3.125};
    std::vector<double> cal(3 * kN), acc(3 * kN), work(3 * kN), temperature(kN, 20.0);
    wmtk_mag_opt_data_t data{};
    data.samples = samples.data();
    data.cal_samples = cal.data();
    data.acc = acc.data();
    data.work = work.data();
    data.temperature = temperature.data();
    data.n = kN;
    data.sensor_comp = recal_test::entry_record_v7(4.0);
    cal_data_v1_t& c = data.sensor_comp.data.v7.data.cal_data_v1;
    c.mag_accel_roll = 0.3f;  // a previous alignment trial; the first objective works without it
    c.mag_accel_pitch = -0.2f;
    c.mag_accel_yaw = 0.1f;
    // sz = 1 + 1e-9 is 1 as a float: the double value would move the third magnitude by 3e-9.
    const double x[9] = {0.5, -0.25, 0.125, 2.0, 0.5, 1.0 + 1e-9, 0.25, 0.0, 0.0};
    const double got = wmtk_mag_opt_f(9, x, nullptr, &data);

    // Calibrated: (4, 1, 0), (0, 4, 0), (0, 0, 3); magnitudes over the field 4.
    const double m0 = std::sqrt(17.0) / 4.0, m1 = 1.0, m2 = 0.75;
    const double expect = std::sqrt(((1 - m0) * (1 - m0) + (1 - m1) * (1 - m1) + (1 - m2) * (1 - m2)) / 3.0);
    EXPECT_DOUBLE_EQ(got, expect);
    EXPECT_EQ(cal, (std::vector<double>{4, 1, 0, 0, 4, 0, 0, 0, 3}));
    EXPECT_EQ(c.mag_scale[0], 2.0f);
    EXPECT_EQ(c.mag_scale[1], 0.5f);
    EXPECT_EQ(c.mag_scale[2], 1.0f);
    EXPECT_EQ(c.mag_xy_sensitivity, 0.25f);
    EXPECT_EQ(c.mag_xz_sensitivity, 0.0f);
    EXPECT_EQ(c.mag_yz_sensitivity, 0.0f);
    EXPECT_EQ(c.mag_accel_roll, 0.0f);
    EXPECT_EQ(c.mag_accel_pitch, 0.0f);
    EXPECT_EQ(c.mag_accel_yaw, 0.0f);
    const float matrix[9] = {2.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};  // column-major
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.mag_scale_misalignment[i], matrix[i]) << i;
}

// The alignment objective measures the spread of the dip angle below the plane normal to the
// acceleration; for a field of constant dip it is 0 and the mean is that dip.
TEST_F(MagRecalibration, AlignmentObjectiveMeasuresDipAngle) {
    constexpr int kN = 4;
    std::vector<double> samples(3 * kN), cal(3 * kN), acc(3 * kN), work(3 * kN), temperature(kN, 20.0);
    const double dip = 0.6;
    for (int i = 0; i < kN; ++i) {
        const double az = 0.5 * i;  // heading of the field changes, its dip does not
        cal[3 * i + 0] = std::cos(dip) * std::cos(az);
        cal[3 * i + 1] = std::cos(dip) * std::sin(az);
        cal[3 * i + 2] = -std::sin(dip);
        acc[2 * kN + i] = 9.81;
    }
    wmtk_mag_opt_data_t data{};
    data.samples = samples.data();
    data.cal_samples = cal.data();
    data.acc = acc.data();
    data.work = work.data();
    data.temperature = temperature.data();
    data.n = kN;
    data.sensor_comp.converted_calibration_version = CALIBRATION_V6;
    const double zero[3] = {0, 0, 0};
    EXPECT_NEAR(wmtk_maginc_opt_f(3, zero, nullptr, &data), 0.0, 1e-12);
    EXPECT_NEAR(data.mean_angle, dip, 1e-12);
    // A quarter turn about x tips the fields by different amounts.
    const double turn[3] = {recal_test::kPi / 2, 0, 0};
    EXPECT_GT(wmtk_maginc_opt_f(3, turn, nullptr, &data), 0.1);
}

// ---------------------------------------------------------------------------------------------
// Moving average of the acceleration

// The running sum keeps the window of the plain loop: from i - fs/2 truncated toward zero while
// j < i + fs/2, the end samples repeated beyond the recording.
TEST(MagRecalibrationFilter, MovingAverageKeepsTheWindowBounds) {
    constexpr std::size_t kN = 40;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> uniform(-5.0, 5.0);
    std::vector<double> acce(3 * kN);
    for (double& v : acce) v = uniform(rng);
    for (double fs : {100.0, 99.5, 7.3, 8.0, 3.0, 1.0, 0.5, 0.25, 250.0}) {
        SCOPED_TRACE(fs);
        std::vector<double> got(3 * kN, kSentinel);
        wmtk::recalibration::moving_average(acce.data(), kN, fs, got.data());
        for (std::size_t i = 0; i < kN; ++i) {
            for (int k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (long long j = static_cast<long long>(static_cast<double>(i) - fs / 2);
                     static_cast<double>(j) < static_cast<double>(i) + fs / 2; ++j) {
                    const long long at = j < 0 ? 0 : (j >= static_cast<long long>(kN) ? kN - 1 : j);
                    sum += acce[3 * static_cast<std::size_t>(at) + k];
                }
                ASSERT_NEAR(got[3 * i + k], (1.0 / fs) * sum, 1e-12) << "sample " << i << " axis " << k;
            }
        }
    }
}

}  // namespace
