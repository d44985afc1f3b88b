// Calibration record conversion: stored records to host records, upgrades and writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "test_calibration_support.h"

namespace {

using wmtk_test::LogCapture;
using wmtk_test::q50;

// Stored records are packed: fields are written by offset.
template <typename T>
void put(void* record, std::size_t offset, T value) {
    // Copies the value's bytes in at a byte offset, so fields of a packed stored record can be set
    // without an aligned pointer.
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}
template <typename T>
T get(const void* record, std::size_t offset) {
    // Reads back with memcpy for the same reason; T must match the width stored there, such as
    // int64_t for a Q50 word or uint16_t for a table entry.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

using S4 = wmtk_calibration_data_v4_t;
using S5 = wmtk_calibration_data_v5_t;
using S6 = wmtk_calibration_data_v6_t;
// Byte positions for put and get come from offsetof on the stored layouts; random_stored_v6 and
// the round-trip test use literal offsets instead, which must agree with these.
#define OFF(S, f) offsetof(S, f)

// Fully zeroed, so fields a test leaves alone read as zero and padding compares equal in the
// memcmp checks.
wmtk_calibration_data_t empty_record() {
    wmtk_calibration_data_t cal;
    std::memset(&cal, 0, sizeof(cal));
    return cal;
}

// A stored version 5 record with a distinct value in each field, so a swapped or misplaced field
// shows up as a wrong number. Each 61-entry table holds base + index, so entry 30 of mag_x_bias is
// 33030.
wmtk_calibration_data_t stored_v5() {
    wmtk_calibration_data_t cal = empty_record();
    void* r = &cal.data;
    // The leading word is what wmtk_sensor_set_calibration_version reads; the tests expect it to
    // yield version 5.
    put<int64_t>(r, OFF(S5, cal_version), 0x4000000000000005LL);
    put(r, OFF(S5, accl_x_scale), q50(2.3e-4));
    put(r, OFF(S5, accl_z_dtemp_scale), q50(0.5));
    put(r, OFF(S5, gyro_x_scale), q50(0.001));
    put(r, OFF(S5, mag_x_scale), q50(0.002));
    put(r, OFF(S5, mag_y_scale), q50(0.003));
    put(r, OFF(S5, mag_z_scale), q50(0.004));
    put(r, OFF(S5, mag_x_scale_temp), q50(0.7));
    put(r, OFF(S5, mag_xy_sensitivity), q50(0.01));
    put(r, OFF(S5, mag_xz_sensitivity), q50(0.02));
    put(r, OFF(S5, mag_yz_sensitivity), q50(0.03));
    put(r, OFF(S5, mag_accl_roll), q50(0.1));
    put(r, OFF(S5, mag_accl_pitch), q50(0.2));
    put(r, OFF(S5, mag_accl_yaw), q50(0.3));
    put(r, OFF(S5, mag_x_offset), q50(100));
    put(r, OFF(S5, mag_y_offset), q50(-200));
    put(r, OFF(S5, mag_conversion_gain), q50(53.2));
    put(r, OFF(S5, temperature_bias), q50(1600));
    // Only five of the tables are filled; the others stay zero from empty_record.
    for (int i = 0; i < 61; ++i) {
        put<uint16_t>(r, OFF(S5, accl_x_bias) + 2 * i, static_cast<uint16_t>(30000 + i));
        put<uint16_t>(r, OFF(S5, gyro_z_bias) + 2 * i, static_cast<uint16_t>(31000 + i));
        put<uint16_t>(r, OFF(S5, mag_x_bias) + 2 * i, static_cast<uint16_t>(33000 + i));
        put<uint16_t>(r, OFF(S5, mag_y_bias) + 2 * i, static_cast<uint16_t>(34000 + i));
        put<uint16_t>(r, OFF(S5, mag_z_bias) + 2 * i, static_cast<uint16_t>(35000 + i));
    }
    return cal;
}

// Going from v5 to v6 swaps the magnetometer x and y scales and folds them into the sensitivities.
// Offsets are not swapped: they gain 32768, so 100 becomes 32868 and -200 becomes 32568.
TEST(CalibrationConversion, Version5BecomesVersion6) {
    wmtk_calibration_data_t cal = stored_v5();
    // The version must be set on the record first; wmtk_copy_calibration_response dispatches on
    // cal.cal_version, as FailedDetectionLeavesTheDataUntouched shows.
    ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_OK);
    wmtk_sensor_compensation_t comp;
    wmtk_initialize_calibration_data(&comp);
    // Opened before the copy, so the raw-word dump and the converted field values written during
    // conversion are captured.
    LogCapture log;
    ASSERT_EQ(wmtk_copy_calibration_response(&comp, &cal), WMTK_OK);
    EXPECT_EQ(comp.converted_calibration_version, 6u);
    EXPECT_EQ(comp.raw_calibration_version, 5u);
    const calibration_v6_t& v6 = comp.data.v6;
    EXPECT_EQ(v6.mag_x_bias, 33030);  // the 20 C entries
    EXPECT_EQ(v6.mag_y_bias, 34030);
    EXPECT_EQ(v6.mag_z_bias, 35030);
    EXPECT_NEAR(v6.mag_x_scale, 0.003, 1e-13);  // x and y trade places
    EXPECT_NEAR(v6.mag_y_scale, 0.002, 1e-13);
    EXPECT_NEAR(v6.mag_z_scale, 0.004, 1e-13);
    // Each v6 sensitivity is a v5 sensitivity times a new scale. xy = 0.003 * 0.01 (new x scale),
    // xz = 0.003 * 0.03 (new x scale with the old yz), yz = 0.002 * 0.02 (new y scale with the old
    // xz).
    EXPECT_NEAR(v6.mag_xy_sensitivity, 0.003 * 0.01, 1e-13);
    EXPECT_NEAR(v6.mag_xz_sensitivity, 0.003 * 0.03, 1e-13);
    EXPECT_NEAR(v6.mag_yz_sensitivity, 0.002 * 0.02, 1e-13);
    // The angles reorder: pitch becomes x (0.2), roll becomes y (0.1), yaw becomes z (0.3).
    EXPECT_NEAR(v6.mag_accl_x, 0.2, 1e-13);
    EXPECT_NEAR(v6.mag_accl_y, 0.1, 1e-13);
    EXPECT_NEAR(v6.mag_accl_z, 0.3, 1e-13);
    EXPECT_NEAR(v6.mag_x_offset, 32868, 1e-9);
    EXPECT_NEAR(v6.mag_y_offset, 32568, 1e-9);
    EXPECT_NEAR(v6.mag_conversion_gain, 53.2, 1e-12);
    // Version 5 has no inclination, so v6 gets a fixed value here; accl_z_bias_dtemp ends up zero
    // even though the stored dtemp scale was 0.5.
    EXPECT_EQ(v6.mag_inclination, 1.16937);
    EXPECT_EQ(v6.accl_z_bias_dtemp, 0);
    EXPECT_NEAR(v6.accl_x_scale, 2.3e-4, 1e-13);
    EXPECT_NEAR(v6.gyro_x_scale, 0.001, 1e-13);
    EXPECT_NEAR(v6.temperature_bias, 1600, 1e-12);
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(v6.accl_x_bias[i], 30000 + i);
        EXPECT_EQ(v6.gyro_z_bias[i], 31000 + i);
    }
    // The matrices were built from the version 6 fields.
    EXPECT_NE(v6.mag_error_matrix[0], 0);
    EXPECT_TRUE(log.contains("DBG: Raw calibration data used for conversion:\n"));
    EXPECT_TRUE(log.contains("0x5, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40, "));
    EXPECT_TRUE(log.contains("DBG: wmtk_copy_calibration_response version = 5\n"));
    EXPECT_TRUE(log.contains("DBG: accl_x_bias = 30000\n"));
    EXPECT_TRUE(log.contains("Sensor comp after wmtk_sensor_get_calibration()\n"));
}

// Version 4 stores biases as Q50 coefficients rather than tables. The upgrade expands them into
// tables and swaps magnetometer x/y and roll/pitch; the later v5-to-v6 step swaps the scales back.
TEST(CalibrationConversion, Version4UpgradeKeepsItsSwaps) {
    wmtk_calibration_data_t cal = empty_record();
    void* r = &cal.data;
    put(r, OFF(S4, accl_x_bias), q50(0.1));
    put(r, OFF(S4, accl_x_bias_temp), q50(0.001));
    put(r, OFF(S4, accl_y_bias), q50(10));  // far outside the table's range
    put(r, OFF(S4, gyro_x_bias), q50(-5));
    put(r, OFF(S4, gyro_x_bias_temp), q50(0.01));
    put(r, OFF(S4, gyro_x_bias_temp2), q50(0.001));
    put(r, OFF(S4, gyro_z_bias), q50(100));
    put<int16_t>(r, OFF(S4, gyro_z_bias_temp), -13107);  // Q18, sign-extended
    put(r, OFF(S4, mag_x_scale), q50(0.01));
    put(r, OFF(S4, mag_y_scale), q50(0.02));
    put(r, OFF(S4, mag_x_bias), q50(0.1));
    put(r, OFF(S4, mag_y_bias), q50(0.2));
    put(r, OFF(S4, mag_xz_sensitivity), q50(0.03));
    put(r, OFF(S4, mag_yz_sensitivity), q50(0.04));
    put(r, OFF(S4, mag_accl_roll), q50(0.05));
    put(r, OFF(S4, mag_accl_pitch), q50(0.06));
    put(r, OFF(S4, temperature_bias), q50(1500));
    ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_OK);
    ASSERT_EQ(cal.cal_version, 4u);

    // The version 4 -> 5 step on its own.
    calibration_v4_t v4;
    std::memset(&v4, 0, sizeof(v4));
    // The steps run in order: copy_v4 decodes the packed words to doubles, then v5_v4 converts.
    // The int16 -13107 in Q18 becomes -13107 / 2^18 = -13107/262144.
    ASSERT_EQ(wmtk_copy_calibration_response_v4(&v4, &cal.data.v4), WMTK_OK);
    EXPECT_EQ(v4.gyro_z_bias_temp[0], -13107 / 262144.0);
    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    // The Q50 bias coefficients become 61-entry uint16 tables. An input of 10 pushes entry 30 past
    // 65535, so it clamps instead of wrapping.
    ASSERT_EQ(wmtk_convert_calibration_version_v5_v4(&v5, &v4), WMTK_OK);
    EXPECT_EQ(v5.accl_x_bias[30], 33204);
    EXPECT_EQ(v5.accl_x_bias[0], 33073);
    EXPECT_EQ(v5.accl_y_bias[30], 65535);  // saturated rather than wrapped
    EXPECT_EQ(v5.gyro_x_bias[0], 30014);
    EXPECT_EQ(v5.gyro_z_bias[0], 49781);
    EXPECT_EQ(v5.gyro_z_bias[1], 49790);
    // The magnetometer bias tables stay at 32768; the v4 biases move into the offsets crossed
    // over. The y bias 0.2 gives x offset 1200 * 0.2 + 32768 = 33008, and the x bias gives y
    // offset 32888.
    EXPECT_EQ(v5.mag_x_bias[17], 32768);
    // The scales cross over as (1 + other scale) / 1200: the y scale 0.02 gives an x scale of
    // 1.02/1200.
    EXPECT_NEAR(v5.mag_x_scale, 1.02 / 1200, 1e-13);
    EXPECT_NEAR(v5.mag_y_scale, 1.01 / 1200, 1e-13);
    EXPECT_NEAR(v5.mag_xz_sensitivity, 0.04, 1e-13);
    EXPECT_NEAR(v5.mag_yz_sensitivity, 0.03, 1e-13);
    EXPECT_NEAR(v5.mag_accl_roll, 0.06, 1e-13);
    EXPECT_NEAR(v5.mag_accl_pitch, 0.05, 1e-13);
    EXPECT_NEAR(v5.mag_x_offset, 1200 * 0.2 + 32768, 1e-13);
    EXPECT_NEAR(v5.mag_y_offset, 1200 * 0.1 + 32768, 1e-13);
    EXPECT_EQ(v5.mag_conversion_gain, 53.2);
    EXPECT_NEAR(v5.accl_x_scale, 15.0 / 65536, 1e-13);
    EXPECT_NEAR(v5.temperature_bias, 1500, 1e-12);

    // The whole chain ends as version 6; the two x/y swaps cancel for the scales.
    wmtk_sensor_compensation_t comp;
    wmtk_initialize_calibration_data(&comp);
    // Runs the full chain through the dispatcher. The scales swap back (x is 1.01/1200 again),
    // then the sensitivities are scaled as in the v5 test: xz = 1.01/1200 * the v5 yz of 0.03.
    ASSERT_EQ(wmtk_copy_calibration_response(&comp, &cal), WMTK_OK);
    EXPECT_EQ(comp.converted_calibration_version, 6u);
    EXPECT_EQ(comp.raw_calibration_version, 4u);
    const calibration_v6_t& v6 = comp.data.v6;
    EXPECT_NEAR(v6.mag_x_scale, 1.01 / 1200, 1e-13);
    EXPECT_NEAR(v6.mag_y_scale, 1.02 / 1200, 1e-13);
    EXPECT_NEAR(v6.mag_xz_sensitivity, 1.01 / 1200 * 0.03, 1e-13);
    EXPECT_NEAR(v6.mag_yz_sensitivity, 1.02 / 1200 * 0.04, 1e-13);
    EXPECT_NEAR(v6.mag_accl_x, 0.05, 1e-13);
    EXPECT_NEAR(v6.mag_accl_y, 0.06, 1e-13);
    // The offsets and bias tables pass through the v6 step unchanged.
    EXPECT_NEAR(v6.mag_x_offset, 1200 * 0.2 + 32768, 1e-13);
    EXPECT_EQ(v6.mag_x_bias, 32768);
    EXPECT_EQ(v6.accl_x_bias[30], 33204);
}

// Builds a random stored version 6 record. The Q50 words are drawn within ±(2^53 - 1), so each one
// fits a double exactly and can survive a round trip bit for bit. The table entries span the full
// uint16 range.
wmtk_calibration_data_t random_stored_v6(std::mt19937_64& rng) {
    wmtk_calibration_data_t cal = empty_record();
    void* r = &cal.data;
    std::uniform_int_distribution<int64_t> word(-(int64_t{1} << 53) + 1, (int64_t{1} << 53) - 1);
    std::uniform_int_distribution<int> count(0, 65535);
    put<int64_t>(r, 0, 0x4000000000000006LL);
    const std::size_t q50_blocks[][2] = {{8, 88}, {456, 552}, {920, 992}, {1000, 1072}};
    for (const auto& block : q50_blocks)
        for (std::size_t off = block[0]; off < block[1]; off += 8) put(r, off, word(rng));
    // 88..454 and 552..918 each hold 183 uint16 entries, that is three 61-entry tables. The
    // two-byte gaps at 454, 918 and 998 are never written and stay zero.
    const std::size_t table_blocks[][2] = {{88, 454}, {552, 918}, {992, 998}};
    for (const auto& block : table_blocks)
        for (std::size_t off = block[0]; off < block[1]; off += 2) put(r, off, static_cast<uint16_t>(count(rng)));
    return cal;
}

TEST(CalibrationConversion, Version6ReadAndWrittenBackReproducesTheRecord) {
    // The fixed seed gives the same 20 records on every run.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        wmtk_calibration_data_t cal = random_stored_v6(rng);
        ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal), WMTK_OK);
        wmtk_sensor_compensation_t comp;
        wmtk_initialize_calibration_data(&comp);
        ASSERT_EQ(wmtk_copy_calibration_response(&comp, &cal), WMTK_OK);
        ASSERT_EQ(comp.converted_calibration_version, 6u);

        uint8_t blob[2048];
        // Written back through the dispatcher, which emits 1072 bytes for version 6 and zeroes the
        // rest of the 2048.
        ASSERT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob, &comp), WMTK_OK);
        const uint8_t* original = cal.data.raw;
        for (std::size_t off = 0; off < 1072; off += 2) {
            // The magnetometer offset words are skipped here and compared with a tolerance below,
            // since they are rebuilt from the absolute form.
            const bool offset_word = off >= OFF(S6, mag_x_offset) && off < OFF(S6, mag_conversion_gain);
            if (offset_word) continue;
            ASSERT_EQ(get<uint16_t>(blob, off), get<uint16_t>(original, off)) << "offset " << off;
        }
        // The magnetometer offsets pass through the absolute form (offset + 32768): one rounding.
        for (std::size_t off = OFF(S6, mag_x_offset); off < OFF(S6, mag_conversion_gain); off += 8) {
            // Absolute offsets lie near 32768 = 2^15, where a double's spacing is 2^(15-52). In
            // Q50 units that is 2^(50+15-52) = 2^13.
            const double back = static_cast<double>(get<int64_t>(blob, off));
            const double orig = static_cast<double>(get<int64_t>(original, off));
            EXPECT_LE(std::fabs(back - orig), std::ldexp(1.0, 50 + 15 - 52)) << "offset " << off;
        }
        for (std::size_t off = 1072; off < 2048; ++off) ASSERT_EQ(blob[off], 0);
    }
}

// Each versioned writer fills only its own record length, 1072 bytes for v6 and 1448 for v5, and
// leaves the 0xEE fill after it. Doubles become Q50 with saturation.
TEST(CalibrationConversion, WritersWriteExactlyTheirRecord) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    calibration_v6_t& v6 = comp.data.v6;
    v6.mag_x_offset = 32768;  // stored as 0
    v6.mag_y_offset = 32768 + 0.5;
    v6.accl_x_scale = 1e6;  // does not fit Q50: saturates
    v6.accl_y_scale = -1e6;
    v6.gyro_x_scale = -0.75;
    v6.accl_x_bias[3] = 0xBEEF;
    v6.mag_z_bias = 0x1234;

    std::vector<uint8_t> blob(2048, 0xEE);
    ASSERT_EQ(wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(blob.data(), &v6), WMTK_OK);
    EXPECT_EQ(get<int64_t>(blob.data(), 0), 0x4000000000000006LL);
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S6, mag_x_offset)), 0);
    // Stored relative to 32768: 0.5 * 2^50 = 2^49.
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S6, mag_y_offset)), int64_t{1} << 49);
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S6, accl_x_scale)), INT64_MAX);
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S6, accl_y_scale)), INT64_MIN);
    // -0.75 * 2^50 = -(3 << 48).
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S6, gyro_x_scale)), -(int64_t{3} << 48));
    EXPECT_EQ(get<uint16_t>(blob.data(), OFF(S6, accl_x_bias) + 6), 0xBEEF);
    EXPECT_EQ(get<uint16_t>(blob.data(), OFF(S6, mag_z_bias)), 0x1234);
    // Padding words between fields are written as zero.
    EXPECT_EQ(get<int16_t>(blob.data(), OFF(S6, nothing2)), 0);
    for (std::size_t i = 1072; i < blob.size(); ++i) ASSERT_EQ(blob[i], 0xEE) << i;

    calibration_v5_t& v5 = comp.data.v5;
    std::memset(&v5, 0, sizeof(v5));
    v5.mag_conversion_gain = 53.2;
    v5.accl_z_bias_dtemp = 0.25;
    std::fill(blob.begin(), blob.end(), 0xEE);
    ASSERT_EQ(wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(blob.data(), &v5), WMTK_OK);
    EXPECT_EQ(get<int64_t>(blob.data(), 0), 0x4000000000000005LL);
    // 0.25 * 2^50 = 1 << 48. A zero v5 offset is stored as q50(-32768), the inverse of the +32768
    // shift applied on reading.
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S5, accl_z_dtemp_scale)), int64_t{1} << 48);
    EXPECT_EQ(get<int64_t>(blob.data(), OFF(S5, mag_x_offset)), q50(-32768));
    for (std::size_t i = 1448; i < blob.size(); ++i) ASSERT_EQ(blob[i], 0xEE) << i;
}

// A non-finite field makes the writer return WMTK_INVALID_PARAM with its whole record region
// zeroed, not partly written.
TEST(CalibrationConversion, WritersRefuseNonFiniteValues) {
    std::vector<uint8_t> blob(2048, 0xEE);
    calibration_v6_t v6;
    std::memset(&v6, 0, sizeof(v6));
    v6.mag_inclination = NAN;
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(blob.data(), &v6), WMTK_INVALID_PARAM);
    for (std::size_t i = 0; i < 1072; ++i) ASSERT_EQ(blob[i], 0) << i;

    calibration_v5_t v5;
    std::memset(&v5, 0, sizeof(v5));
    v5.mag_y_offset = INFINITY;
    std::fill(blob.begin(), blob.end(), 0xEE);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(blob.data(), &v5), WMTK_INVALID_PARAM);
    for (std::size_t i = 0; i < 1448; ++i) ASSERT_EQ(blob[i], 0) << i;
}

// The dispatcher zeroes every byte after what the version writer produced, and the whole blob on
// failure. Version 4 cannot be written back; 0 and 9 are unknown.
TEST(CalibrationConversion, BlobDispatcherZeroesAll2048Bytes) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof(comp));
    struct Case {
        uint32_t version;
        int status;
        std::size_t written;
    };
    const Case cases[] = {{5, WMTK_OK, 1448},
                          {6, WMTK_OK, 1072},
                          {4, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION, 0},
                          {0, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 0},
                          {9, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 0}};
    // A fresh 0xEE blob for each case, so bytes left by an earlier case cannot hide a missing
    // zero.
    for (const Case& c : cases) {
        comp.converted_calibration_version = c.version;
        std::vector<uint8_t> blob(2048, 0xEE);
        EXPECT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob.data(), &comp), c.status);
        for (std::size_t i = c.written; i < blob.size(); ++i) ASSERT_EQ(blob[i], 0) << "version " << c.version;
    }
    // Version 7 is carried byte for byte.
    comp.converted_calibration_version = 7;
    // Version 7 is copied raw: the pattern i * 7, truncated to 8 bits, fills comp.data.v7, and all
    // 2048 bytes must come back equal.
    for (std::size_t i = 0; i < sizeof(comp.data.v7); ++i)
        reinterpret_cast<uint8_t*>(&comp.data.v7)[i] = uint8_t(i * 7);
    std::vector<uint8_t> blob(2048, 0xEE);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob.data(), &comp), WMTK_OK);
    EXPECT_EQ(std::memcmp(blob.data(), &comp.data.v7, 2048), 0);
}

// A refused version still sets both version fields to the given number, but the data union keeps
// its 0x5C fill. Version 7 is refused as unsupported; 0 and 3 are refused as unknown.
TEST(CalibrationConversion, FailedDetectionLeavesTheDataUntouched) {
    for (uint32_t version : {7u, 0u, 3u}) {
        wmtk_calibration_data_t cal = stored_v5();
        // Only cal_version changes; the payload is still a valid version 5 record, so the refusal
        // is decided by cal_version alone.
        cal.cal_version = version;
        wmtk_sensor_compensation_t comp;
        std::memset(&comp, 0x5C, sizeof(comp));
        const wmtk_sensor_compensation_t before = comp;
        const int expected =
            version == 7 ? WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION : WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
        EXPECT_EQ(wmtk_copy_calibration_response(&comp, &cal), expected);
        EXPECT_EQ(comp.converted_calibration_version, version);
        EXPECT_EQ(comp.raw_calibration_version, version);
        EXPECT_EQ(std::memcmp(&before.data, &comp.data, sizeof(comp.data)), 0);
    }
}

TEST(CalibrationConversion, BlobToRecord) {
    wmtk_calibration_data_t src = stored_v5();
    std::vector<uint8_t> blob(2048, 0xFF);
    std::memcpy(blob.data(), &src.data, 1448);
    wmtk_calibration_data_t cal;
    std::memset(&cal, 0, sizeof(cal));
    LogCapture log;
    // The debug log prints the temperature_bias word at both the v5 and the v6 position: 1600 *
    // 2^50, and at the v6 position q50(0.2) rounded.
    EXPECT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.data(), &cal), WMTK_OK);
    EXPECT_EQ(cal.cal_version, 5u);
    EXPECT_EQ(std::memcmp(&cal.data, &src.data, 1448), 0);
    // The word at the version 6 position is mag_accl_pitch of this version 5 record.
    EXPECT_TRUE(log.contains("v5 temp_bias = 1801439850948198400, v6 temp_bias = 225179981368525\n"));

    // All 0xFF matches no version, and cal_version is reset to 0.
    std::fill(blob.begin(), blob.end(), 0xFF);  // an erased blob
    EXPECT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.data(), &cal),
              WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_EQ(cal.cal_version, 0u);
}

// Every entry point checks each pointer argument and returns WMTK_NULL_PARAMETER_ERROR; comp is
// never initialized here and is not needed.
TEST(CalibrationConversion, NullArguments) {
    wmtk_sensor_compensation_t comp;
    wmtk_calibration_data_t cal = empty_record();
    uint8_t blob[2048];
    EXPECT_EQ(wmtk_copy_calibration_response(nullptr, &cal), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_copy_calibration_response(&comp, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_copy_calibration_response_v4(nullptr, &cal.data.v4), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_copy_calibration_response_v5(&comp.data.v5, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_copy_calibration_response_v6(nullptr, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_calibration_version_v5_v4(nullptr, &comp.data.v4), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_calibration_version_v6_v5(&comp.data.v6, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(nullptr, &comp), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(nullptr, &comp.data.v5),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(blob, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(nullptr, &cal), WMTK_NULL_PARAMETER_ERROR);
    LogCapture log;
    // Repeated under LogCapture to check that the message names the null parameter.
    EXPECT_EQ(wmtk_copy_calibration_response(&comp, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("parameter 'calibration_data' is null\n"));
}

}  // namespace
