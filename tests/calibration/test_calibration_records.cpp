// Calibration records: layout, defaults, version detection and the accepted version range.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "calibration/wmtk_calibration.h"
#include "test_calibration_support.h"

namespace {

using wmtk_test::LogCapture;

// Fills the whole record with one byte, then puts the 64-bit version word at the start in host
// byte order. The cal_version of 99 shows that detection overwrote it.
wmtk_calibration_data_t record_with_first_word(uint64_t word, uint8_t fill) {
    wmtk_calibration_data_t cal;
    std::memset(&cal, fill, sizeof(cal));
    std::memcpy(&cal.data, &word, sizeof(word));
    cal.cal_version = 99;
    return cal;
}

TEST(CalibrationRecords, VersionDetectionFromTheVersionWord) {
    struct Case {
        uint64_t word;
        int status;
        uint32_t version;
    };
    // When the top two bits are 01, the low 32 bits are the version, and 0 means 5. Any other top
    // bits mean the record is version 4.
    const Case cases[] = {
        {0x4000000000000000ull, WMTK_OK, 5},  // low word 0: an early version 5 record
        {0x4000000000000005ull, WMTK_OK, 5},
        {0x4000000100000006ull, WMTK_OK, 6},  // bits 32..61 are ignored
        {0x4000000000000004ull, WMTK_OK, 4},
        {0x4000000000000007ull, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 7},
        {0x40000000FFFFFFFFull, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 0xFFFFFFFFu},
        // top bits 00, 10 and 11: a version 4 record (its first field is a Q50 bias)
        {0x0000000000000123ull, WMTK_OK, 4},
        {0x8000000000000006ull, WMTK_OK, 4},
        {0xC000000000000006ull, WMTK_OK, 4},
    };
    for (const Case& c : cases) {
        wmtk_calibration_data_t cal = record_with_first_word(c.word, 0x5A);
        EXPECT_EQ(wmtk_sensor_set_calibration_version(&cal), c.status) << std::hex << c.word;
        EXPECT_EQ(cal.cal_version, c.version) << std::hex << c.word;
    }
}

TEST(CalibrationRecords, ErasedRecordsAreUnknownButOneDifferentByteIsVersion4) {
    // An all-0x00 or all-0xFF record counts as erased: detection fails and resets cal_version to
    // 0.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        wmtk_calibration_data_t cal;
        std::memset(&cal, fill, sizeof(cal));
        cal.cal_version = 5;
        EXPECT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
        EXPECT_EQ(cal.cal_version, 0u);
    }
    // Only the first 256 bytes are looked at.
    wmtk_calibration_data_t cal;
    std::memset(&cal, 0xFF, sizeof(cal));
    // One byte that is not 0xFF inside the first 256 bytes makes the record non-erased. With 0xFF
    // fill the top bits are 11, so the record is version 4.
    cal.data.raw[255] = 0x12;
    EXPECT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_OK);
    EXPECT_EQ(cal.cal_version, 4u);

    std::memset(&cal, 0xFF, sizeof(cal));
    // Byte 256 lies past the compared range, so the record still reads as erased.
    reinterpret_cast<uint8_t*>(&cal.data)[256] = 0x12;  // beyond the compared bytes
    EXPECT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
}

TEST(CalibrationRecords, DetectionLogsItsSteps) {
    LogCapture log;
    wmtk_calibration_data_t cal = record_with_first_word(0x0000000000000123ull, 0xFF);
    ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_OK);
    EXPECT_TRUE(log.contains("Cal Version high 32 bits = 0x0\n"));
    EXPECT_TRUE(log.contains("Cal Version low 32 bits = 0x123\n"));
    EXPECT_TRUE(log.contains("cal->data.calibration_version >> 62 = 0\n"));
    // The low word 0x123 has no 0xFF byte among its 8 bytes, so 256 - 8 = 248 bytes are 0xFF.
    EXPECT_TRUE(log.contains("num_to_compare = 256, num_0xffs = 248\n"));
    EXPECT_TRUE(log.contains("Cal Version set to 4\n"));
}

TEST(CalibrationRecords, AcceptedRangeAndOverride) {
    struct Case {
        uint32_t override_version;
        uint32_t version;
        int status;
    };
    // An override of 0 keeps the default minimum of 4. The upper limit stays at 6 whatever the
    // override is.
    const Case cases[] = {
        {0, 3, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION},
        {0, 4, WMTK_OK},
        {0, 6, WMTK_OK},
        {0, 7, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION},
        {5, 4, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION},
        {5, 5, WMTK_OK},
        {7, 6, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(wmtk_calibration_override_minimum_supported_version(c.override_version), WMTK_OK);
        EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version_internal(c.version), c.status)
            << "override " << c.override_version << " version " << c.version;
    }
    {
        LogCapture log;
        wmtk_calibration_override_minimum_supported_version(5);
        EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version_internal(4),
                  WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
        // The warning shows the override lifts the minimum to 5 while the maximum stays 6.
        EXPECT_TRUE(log.contains("WRN: Device calibration data version 4 is out of expected range (5 to 6)\n"));
    }
    // Restores the default so later tests see the normal 4 .. 6 range.
    wmtk_calibration_override_minimum_supported_version(0);
    EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version_internal(4), WMTK_OK);
}

TEST(CalibrationRecords, DefaultsSetOnlyTheVersion4Biases) {
    wmtk_sensor_compensation_t comp;
    // Filling with 0xAB before the call shows that initialization writes every byte of the block,
    // not just the biases.
    std::memset(&comp, 0xAB, sizeof(comp));
    wmtk_initialize_calibration_data(&comp);
    EXPECT_EQ(comp.converted_calibration_version, 0u);
    EXPECT_EQ(comp.raw_calibration_version, 0u);
    const calibration_v4_t& v4 = comp.data.v4;
    EXPECT_EQ(v4.accl_x_bias, 2.500001792);
    EXPECT_EQ(v4.accl_y_bias, 2.500001792);
    EXPECT_EQ(v4.accl_z_bias, 2.500001792);
    EXPECT_EQ(v4.gyro_x_bias, 2963.8656);
    EXPECT_EQ(v4.gyro_y_bias, 2963.8656);
    EXPECT_EQ(v4.gyro_z_bias, 11029.7088);

    // Everything else is zero.
    calibration_v4_t expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.accl_x_bias = expected.accl_y_bias = expected.accl_z_bias = 2.500001792;
    expected.gyro_x_bias = expected.gyro_y_bias = 2963.8656;
    expected.gyro_z_bias = 11029.7088;
    EXPECT_EQ(std::memcmp(&expected, &v4, sizeof(expected)), 0);
    // Bytes of the data union past the version 4 record must also be zero.
    const std::vector<uint8_t> zeros(sizeof(comp.data) - sizeof(v4), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&comp.data) + sizeof(v4), zeros.data(), zeros.size()), 0);
}

// Every double -> integer conversion of the writers and upgrades saturates; NaN gives 0.
TEST(CalibrationRecords, IntegerConversionsSaturate) {
    using wmtk::calibration::saturate_trunc_i64;
    using wmtk::calibration::saturate_trunc_u16;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int64_t expected;
    } i64_cases[] = {
        {nan, 0},
        {inf, INT64_MAX},
        {-inf, INT64_MIN},
        {9.3e18, INT64_MAX},
        {-9.3e18, INT64_MIN},
        {-9223372036854775808.0, INT64_MIN},
        {0x1p62, int64_t{1} << 62},
        {-1.9, -1},
        {1.9, 1},
    };
    for (const auto& c : i64_cases) EXPECT_EQ(saturate_trunc_i64(c.value), c.expected) << c.value;
    const struct {
        double value;
        uint16_t expected;
    } u16_cases[] = {
        {nan, 0},         {-inf, 0},        {-1.5, 0},    {-0.9, 0},    {12.7, 12},
        {65534.9, 65534}, {65535.5, 65535}, {1e9, 65535}, {inf, 65535},
    };
    for (const auto& c : u16_cases) EXPECT_EQ(saturate_trunc_u16(c.value), c.expected) << c.value;
}

TEST(CalibrationRecords, NullArguments) {
    EXPECT_EQ(wmtk_sensor_set_calibration_version(nullptr), WMTK_NULL_PARAMETER_ERROR);
    // A null block must be ignored without crashing.
    wmtk_initialize_calibration_data(nullptr);  // must not crash
}

}  // namespace
