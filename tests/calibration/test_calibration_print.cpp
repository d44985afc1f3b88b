// Calibration print and validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "test_calibration_support.h"

namespace {

using wmtk_test::LogCapture;

// Builds a version 6 record that the validator accepts. It is zeroed first so every field not set
// here is 0, and the tests change one field at a time from this baseline.
calibration_v6_t good_v6() {
    calibration_v6_t c;
    std::memset(&c, 0, sizeof(c));
    // 2.3e-4 lies below the 6.0518e-04 upper bound that the range test uses for the accelerometer
    // scales.
    c.accl_x_scale = c.accl_y_scale = c.accl_z_scale = 2.3e-4;
    c.gyro_x_scale = c.gyro_y_scale = c.gyro_z_scale = 0.001;
    c.accl_xy_sensitivity = 0.01;
    c.gyro_accl_yaw = -0.02;
    return c;
}

// Builds a version 4 record that passes validation. The gyro biases sit inside their -10 .. -1
// range, and 1600 is above the temperature bias value of 1399 that is rejected below.
calibration_v4_t good_v4() {
    calibration_v4_t c;
    std::memset(&c, 0, sizeof(c));
    c.gyro_x_bias = c.gyro_y_bias = -5;
    c.temperature_bias = 1600;
    c.temperature_scale = 0.5;
    return c;
}

// A zeroed compensation block needs only the version and the record before the dispatcher can
// validate it; the two LogCapture scopes keep the accepted and rejected runs' output apart.
TEST(CalibrationValidation, Version6OutOfRangeField) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    comp.converted_calibration_version = 6;
    comp.data.v6 = good_v6();
    {
        LogCapture log;
        EXPECT_EQ(wmtk_validate_calibration_data(&comp), WMTK_OK);
        EXPECT_TRUE(log.contains("Calibration data OK\n"));
        EXPECT_FALSE(log.contains("out of expected range"));
    }
    // 0.0007 is above the 6.0518e-04 upper bound, so exactly this one field must be logged. The
    // count check at the end shows the other zero and default fields raise nothing.
    comp.data.v6.accl_x_scale = 0.0007;
    {
        LogCapture log;
        EXPECT_EQ(wmtk_validate_calibration_data(&comp), WMTK_BAD_DATA);
        EXPECT_TRUE(log.contains("DBG: accl_x_scale: 0.000700 is out of expected range\n"));
        EXPECT_TRUE(log.contains("Bad calibration data!\n"));
        EXPECT_EQ(log.count("out of expected range"), 1);
    }
}

// The expected statuses show both bounds are inclusive (6.0518e-04 and 0.0 pass), values just past
// a bound fail, and NaN is accepted.
TEST(CalibrationValidation, RangesAreClosedAndNaNPasses) {
    struct Case {
        // A pointer to member lets one loop write any double field of the record.
        double calibration_v6_t::*field;
        double value;
        int status;
    };
    const Case cases[] = {
        {&calibration_v6_t::accl_y_scale, 6.0518e-04, WMTK_OK},     // upper bound itself
        {&calibration_v6_t::accl_z_scale, 1.0e-05, WMTK_BAD_DATA},  // below the lower bound
        {&calibration_v6_t::gyro_x_scale, 0.0, WMTK_OK},            // lower bound itself
        {&calibration_v6_t::gyro_y_scale, -1e-9, WMTK_BAD_DATA},
        {&calibration_v6_t::gyro_yz_sensitivity, 0.1000001, WMTK_BAD_DATA},
        {&calibration_v6_t::gyro_accl_pitch, -1.5, WMTK_BAD_DATA},
        {&calibration_v6_t::accl_xz_sensitivity, NAN, WMTK_OK},
        {&calibration_v6_t::mag_x_scale, 1e9, WMTK_OK},  // the magnetometer is not checked
    };
    for (const Case& c : cases) {
        calibration_v6_t rec = good_v6();
        // Writes the case value into a fresh copy, so earlier cases never leak into later ones.
        rec.*(c.field) = c.value;
        // Streaming the value names the failing case in the test output.
        EXPECT_EQ(wmtk_validate_calibration_data_v6(&rec), c.status) << c.value;
        calibration_v5_t rec5;
        std::memset(&rec5, 0, sizeof(rec5));
        // The version 5 validator must give the same status for the copied accelerometer and
        // gyroscope values.
        std::memcpy(&rec5, &rec, 1056);  // the records share their accelerometer and gyroscope part
        // mag_x_scale is not part of the copied accelerometer and gyroscope block, so its value
        // never reaches rec5.
        if (c.field != &calibration_v6_t::mag_x_scale) {
            EXPECT_EQ(wmtk_validate_calibration_data_v5(&rec5), c.status);
        }
    }
}

TEST(CalibrationValidation, Version4Ranges) {
    calibration_v4_t rec = good_v4();
    EXPECT_EQ(wmtk_validate_calibration_data_v4(&rec), WMTK_OK);

    rec.gyro_x_bias = 0;  // the range is -10 .. -1
    {
        LogCapture log;
        EXPECT_EQ(wmtk_validate_calibration_data_v4(&rec), WMTK_BAD_DATA);
        EXPECT_TRUE(log.contains("gyro_x_bias: 0.000000 is out of expected range\n"));
    }
    rec = good_v4();
    // Two faults in one record: both must be logged, so validation keeps going after the first
    // failure. Entry 7 of the table is checked like a scalar field.
    rec.gyro_z_bias_temp[7] = 2;
    rec.temperature_bias = 1399;
    {
        LogCapture log;
        EXPECT_EQ(wmtk_validate_calibration_data_v4(&rec), WMTK_BAD_DATA);
        EXPECT_TRUE(log.contains("gyro_z_bias_temp[7]: 2.000000 is out of expected range\n"));
        EXPECT_TRUE(log.contains("temperature_bias: 1399.000000 is out of expected range\n"));
        // Checks run in their listed order.
        EXPECT_LT(log.text().find("gyro_z_bias_temp[7]"), log.text().find("temperature_bias"));
    }
}

TEST(CalibrationValidation, DispatcherVersions) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    // 0, 7 and 8 are rejected by the dispatcher without any log output. Version 7 is rejected here
    // even though the printer handles it.
    for (uint32_t v : {0u, 7u, 8u}) {
        comp.converted_calibration_version = v;
        LogCapture log;
        EXPECT_EQ(wmtk_validate_calibration_data(&comp), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
        EXPECT_EQ(log.text(), "");
    }
    comp.converted_calibration_version = 4;
    comp.data.v4 = good_v4();
    EXPECT_EQ(wmtk_validate_calibration_data(&comp), WMTK_OK);
    EXPECT_EQ(wmtk_validate_calibration_data(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// A zeroed block has version 0, so the printer writes the single error line and nothing else.
TEST(CalibrationPrint, UnknownVersionPrintsOnlyTheError) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    LogCapture log;
    wmtk_print_calibration_data(&comp);
    const std::string text = log.text();
    EXPECT_NE(text.find("ERR: Unknown calibration version, cannot print: 0\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Version 7 prints device header lines, then bias tables scaled per sensor. 512 in acc_x_bias
// prints as 0.5 (divided by 1024), and 512 in mag_z_bias entry 60 prints as 2.0 (divided by 256).
TEST(CalibrationPrint, Version7ScalesBiasTablesPerSensor) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    comp.converted_calibration_version = 7;
    calibration_data_t& r = comp.data.v7;
    r.device_id = 1234;
    r.length = 2048;
    r.structure_version = 1;
    cal_data_v1_t& d = r.data.cal_data_v1;
    d.acc_x_bias[0] = 512;
    d.mag_z_bias[60] = 512;
    d.acc_scale_misalignment[0] = 1;
    // The matrix is column-major, so index 3 lands in the first printed row and index 1 in the
    // second.
    d.acc_scale_misalignment[3] = 0.25f;  // row 0, column 1
    d.acc_scale_misalignment[1] = 0.5f;   // row 1, column 0
    d.magnetic_inclination = 1.25f;
    LogCapture log;
    wmtk_print_calibration_data(&comp);
    const std::string t = log.text();
    EXPECT_NE(t.find("DBG: Device ID: 1234\n"), std::string::npos);
    EXPECT_NE(t.find("DBG: Length: 2048\n"), std::string::npos);
    EXPECT_NE(t.find("DBG: Structure Version: 1\n"), std::string::npos);
    EXPECT_NE(t.find("DBG: Calibration Record: "), std::string::npos);
    EXPECT_NE(t.find("accl_x_bias = [0.500000, 0.000000, "), std::string::npos);
    EXPECT_NE(t.find("0.000000, 2.000000]\n"), std::string::npos);  // mag_z_bias entry 60
    EXPECT_NE(t.find("mag_z_bias = ["), std::string::npos);
    EXPECT_NE(t.find("acclH_y_bias = ["), std::string::npos);
    EXPECT_NE(t.find("accl_scale_misalignment = [1.0000, 0.2500, 0.0000]\n"), std::string::npos);
    // Continuation rows are indented by 26 spaces, the width of "accl_scale_misalignment = ".
    EXPECT_NE(t.find(std::string(26, ' ') + "[0.5000, 0.0000, 0.0000]\n"), std::string::npos);
    EXPECT_NE(t.find("gyro_z_scale_temp = 0.000000\n"), std::string::npos);
    EXPECT_NE(t.find("magnetic_field_inclination = 1.250000\n"), std::string::npos);
    // Each field is followed by ", ", including the last one before the newline.
    EXPECT_NE(t.find("temperature_bias = 0.000000, temperature_scale = 0.000000, \n"), std::string::npos);
}

// Version 4 prints every field as continued text on one line. Version 6 prints one line per field,
// with its bias tables as bracketed integer lists.
TEST(CalibrationPrint, Version4And6Layouts) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    comp.converted_calibration_version = 4;
    comp.data.v4 = good_v4();
    // Setting entry 0 to 0.5 marks where the table starts. Each of the 61 entries repeats the
    // label gyro_z_bias_temp.
    comp.data.v4.gyro_z_bias_temp[0] = 0.5;
    {
        LogCapture log;
        wmtk_print_calibration_data(&comp);
        const std::string t = log.text();
        // One line: the prefix, then every field as continued text.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1);
        EXPECT_NE(t.find("DBG: Calibration Record: accl_x_bias = 0.000000, accl_y_bias = 0.000000, "),
                  std::string::npos);
        EXPECT_NE(t.find("gyro_y_bias_temp2 = 0.000000, gyro_z_bias_temp = 0.500000, gyro_z_bias_temp = 0.000000, "),
                  std::string::npos);
        EXPECT_EQ(log.count("gyro_z_bias_temp = "), 61);
        EXPECT_NE(t.find("temperature_scale_msp = 0.000000, \n"), std::string::npos);
    }
    comp.converted_calibration_version = 6;
    comp.data.v6 = good_v6();
    // Entry 0 and entry 60 mark the first and last values of the bracketed list.
    comp.data.v6.accl_x_bias[0] = 32768;
    comp.data.v6.accl_x_bias[60] = 7;
    comp.data.v6.mag_y_bias = 40000;
    comp.data.v6.mag_inclination = 1.16937;
    {
        LogCapture log;
        wmtk_print_calibration_data(&comp);
        const std::string t = log.text();
        EXPECT_NE(t.find("DBG: Calibration Record: "), std::string::npos);
        EXPECT_NE(t.find("DBG: accl_x_bias = [32768, 0, "), std::string::npos);
        EXPECT_NE(t.find(", 7]\n"), std::string::npos);
        EXPECT_NE(t.find("DBG: gyro_accl_yaw = -0.020000\n"), std::string::npos);
        EXPECT_NE(t.find("DBG: mag_y_bias = 40000\n"), std::string::npos);
        EXPECT_NE(t.find("DBG: mag_inclination = 1.169370\n"), std::string::npos);
        EXPECT_NE(t.find("temperature_bias = 0.000000, temperature_scale = 0.000000, temperature_bias_msp = "
                         "0.000000, temperature_scale_msp = 0.000000, \n"),
                  std::string::npos);
        // Fields absent from the version 6 layout must not be printed.
        EXPECT_EQ(t.find("accl_z_bias_dtemp"), std::string::npos);
    }
}

}  // namespace
