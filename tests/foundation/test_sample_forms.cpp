/*
 * Tests the sensor sample conversions: name lookups for the sensor enums, per-reading-type scaling
 * between float samples and 16-bit fixed-point counts, and the finite check. It also covers the
 * type and class tables, little-endian time buffers, and the path from a filtered sample to a
 * wireless packet element and back to a host sample. The sample structures are reached through
 * v2::load and v2::store at offsetof positions instead of member access. Each test builds its
 * inputs from zeroed or filled memory, so bytes a conversion leaves untouched can be detected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"
#include "v2_common.h"
#include "v2_packed_access.h"

using wmtk_test::LogCapture;

namespace {

// Zeroes the sample, then writes the type byte and the three floats at si, si+4 and si+8; y and z
// default to 0 for one-value types.
si_generic_sample_t float_sample(sensor_reading_type_t t, float x, float y = 0.0f, float z = 0.0f) {
    si_generic_sample_t s;
    std::memset(&s, 0, sizeof s);
    v2::store<std::uint8_t>(&s, offsetof(si_generic_sample_t, sensor_reading_type), static_cast<std::uint8_t>(t));
    const float v[3] = {x, y, z};
    for (unsigned i = 0; i < 3; ++i) v2::store<float>(&s, offsetof(si_generic_sample_t, si) + 4 * i, v[i]);
    return s;
}

float float_value(const si_generic_sample_t& s, unsigned axis) {
    return v2::load<float>(&s, offsetof(si_generic_sample_t, si) + 4 * axis);
}

// Counts are int16 values two bytes apart, against four for the floats.
std::int16_t fixed_value(const si_generic_fixed_point_sample_t& s, unsigned axis) {
    return v2::load<std::int16_t>(&s, offsetof(si_generic_fixed_point_sample_t, si) + 2 * axis);
}

// The type is a byte member here, so it is assigned directly; only the counts go through
// v2::store.
si_generic_fixed_point_sample_t fixed_sample(std::uint8_t type, std::int16_t x, std::int16_t y = 0,
                                             std::int16_t z = 0) {
    si_generic_fixed_point_sample_t s;
    std::memset(&s, 0, sizeof s);
    s.sensor_reading_type = type;
    const std::int16_t v[3] = {x, y, z};
    for (unsigned i = 0; i < 3; ++i)
        v2::store<std::int16_t>(&s, offsetof(si_generic_fixed_point_sample_t, si) + 2 * i, v[i]);
    return s;
}

}  // namespace

TEST(SampleForms, Texts) {
    struct Case {
        const char* got;
        const char* want;
    };
    const std::vector<Case> cases = {
        {sensor_reading_type_t_to_str(SENSOR_READING_TYPE_MAX21000_GYRO), "GYRO"},
        {sensor_reading_type_t_to_str_short(SENSOR_READING_TYPE_MAX21000_GYRO), "MAX"},
        {sensor_reading_type_t_to_str(SENSOR_READING_TYPE_DW1000_RANGE), "DW1000_RANGE"},
        {sensor_reading_type_t_to_str_short(SENSOR_READING_TYPE_FUSED_ACCEL), "FUSED"},
        {sensor_reading_type_t_to_str(SENSOR_READING_TYPE_LAST_ELEMENT), "NONE"},
        {sensor_reading_type_t_to_str_short(SENSOR_READING_TYPE_LAST_ELEMENT), "NONE"},
        {sensor_reading_type_t_to_str(static_cast<sensor_reading_type_t>(11)), "UNKNOWN_SENSOR"},
        {sensor_reading_type_t_to_str_short(static_cast<sensor_reading_type_t>(-1)), "???"},
        {wmtk_si_output_sensor_class_t_to_user_str(OUTPUT_CLASS_ACCEL_MID), "ACCEL_MID"},
        {wmtk_si_output_sensor_class_t_to_user_str_short(OUTPUT_CLASS_RANGE), "Rng"},
        {wmtk_si_output_sensor_class_t_to_user_str(OUTPUT_CLASS_LAST_ELEMENT2), "LAST"},
        {wmtk_si_output_sensor_class_t_to_user_str_short(OUTPUT_CLASS_LAST_ELEMENT2), "???"},
        {wmtk_si_output_sensor_class_t_to_user_str(static_cast<si_output_sensor_class_t>(9)), "Unk"},
        {wmtk_queue_type_t_to_str(QUEUE_TYPE_ACCEL_MID_G), "QUEUE_TYPE_ACCEL_MID_G"},
        {wmtk_queue_type_t_to_str_short(QUEUE_TYPE_PRESSURE), "PRESSURE"},
        {wmtk_queue_type_t_to_str(QUEUE_TYPE_COUNT_END_ELEMENT), "QUEUE_TYPE_COUNT_END_ELEMENT"},
        {wmtk_queue_type_t_to_str_short(QUEUE_TYPE_COUNT_END_ELEMENT), "COUNT_END_ELEMENT"},
        {wmtk_queue_type_t_to_str(static_cast<queue_type_t>(7)), "???"},
        {wmtk_queue_type_t_to_str_short(static_cast<queue_type_t>(7)), "???"},
        {wmtk_si_queue_type_t_to_str(SI_QUEUE_TYPE_ACCEL_FUSED), "ACCEL_FUSED"},
        {wmtk_si_queue_type_t_to_str(SI_QUEUE_TYPE_LAST_ELEMENT), "???"},
        {sensor_type_t_to_str(SENSOR_TYPE_MAG5883), "SENSOR_TYPE_MAG5883"},
        {sensor_type_t_to_user_str(SENSOR_TYPE_END_ELEMENT), "END_ELE"},
        {sensor_type_t_to_str(static_cast<sensor_type_t>(8)), "SENSOR_TYPE_UNKNOWN"},
        {sensor_type_t_to_user_str(static_cast<sensor_type_t>(8)), "UNKNOWN"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_STREQ(cases[i].want, cases[i].got) << "case " << i;
}

TEST(SampleForms, FloatToFixedAndBackInSinglePrecision) {
    struct Case {
        sensor_reading_type_t type;
        float value;
        std::int16_t count;
        float decoded;  // what the count decodes to, in single precision
    };
    // For FUSED_ACCEL, bit 0 of the count records the scale. Small values use the BMA28X scale
    // with bit 0 cleared (200 * 163.835 = 32767 becomes 32766), and larger ones the ADXL375 scale
    // with bit 0 set (200.1 * 16.3835 = 3278.3 becomes 3279). Decoding clears bit 0 before
    // dividing, so 3279 reads as 3278 and -4915 as -4916; -9.81 truncates to -1607, which with bit
    // 0 cleared is -1608.
    const std::vector<Case> cases = {
        {SENSOR_READING_TYPE_BMA28X_ACCEL, 9.80665f, 1606, 1606.0f / 163.835f},
        {SENSOR_READING_TYPE_FUSED_ACCEL, 9.80665f, 1606, 1606.0f / 163.835f},
        {SENSOR_READING_TYPE_FUSED_ACCEL, 200.0f, 32766, 32766.0f / 163.835f},  // BMA28X scale, bit 0 cleared
        {SENSOR_READING_TYPE_FUSED_ACCEL, 200.1f, 3279, 3278.0f / 16.3835f},    // ADXL375 scale, odd
        {SENSOR_READING_TYPE_FUSED_ACCEL, 300.0f, 4915, 4914.0f / 16.3835f},
        {SENSOR_READING_TYPE_FUSED_ACCEL, -300.0f, -4915, -4916.0f / 16.3835f},  // bit 0 set on the negative count
        {SENSOR_READING_TYPE_FUSED_ACCEL, -9.80665f, -1606, -1606.0f / 163.835f},
        {SENSOR_READING_TYPE_FUSED_ACCEL, -9.81f, -1608, -1608.0f / 163.835f},  // -1607 with bit 0 cleared
        {SENSOR_READING_TYPE_BMP280_PRESSURE, 101.325f, 20528, 20528.0f / 655.34f + 70.0f},
        {SENSOR_READING_TYPE_BMP280_PRESSURE, 70.0f, 0, 70.0f},
        {SENSOR_READING_TYPE_BMP280_PRESSURE, 120.0f, 32767, 32767.0f / 655.34f + 70.0f},
        {SENSOR_READING_TYPE_BMP280_PRESSURE, 20.0f, -32767, -32767.0f / 655.34f + 70.0f},
        {SENSOR_READING_TYPE_MAX21000_GYRO, 40.0f, 32767, 32767.0f / 936.2f},
        {SENSOR_READING_TYPE_MAX21000_GYRO, -40.0f, -32767, -32767.0f / 936.2f},
        // At the ADXL375 limit the single-precision product is 32766.998, which truncates to 32766.
        {SENSOR_READING_TYPE_ADXL375_ACCEL, 5000.0f, 32766, 32766.0f / 16.3835f},
        {SENSOR_READING_TYPE_FUSED_ACCEL, 2500.0f, 32767, 32766.0f / 16.3835f},
        {SENSOR_READING_TYPE_MAG5883_MAG, -50.5f, -4136, -4136.0f / 81.9175f},
        {SENSOR_READING_TYPE_BMP280_TEMPERATURE, 23.5f, 3007, 3007.0f / 127.99609375f},
        {SENSOR_READING_TYPE_DW1000_RANGE, 64.0f, 32767, 32767.0f / 511.984375f},
    };
    for (const Case& c : cases) {
        // The same value on all three axes, so every axis must give the same count and decoded
        // value.
        const si_generic_sample_t in = float_sample(c.type, c.value, c.value, c.value);
        si_generic_fixed_point_sample_t fixed;
        ASSERT_TRUE(wmtk_si_float_to_fixed(&in, &fixed));
        si_generic_sample_t back;
        ASSERT_TRUE(wmtk_si_fixed_to_float(&fixed, &back));
        // The reading type is carried over unchanged.
        EXPECT_EQ(static_cast<int>(c.type), fixed.sensor_reading_type);
        for (unsigned axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(c.count, fixed_value(fixed, axis)) << "type " << c.type << " value " << c.value;
            EXPECT_EQ(c.decoded, float_value(back, axis)) << "type " << c.type << " value " << c.value;
        }
    }
    // The worked figures of the text, as decimal approximations.
    const si_generic_fixed_point_sample_t bma = fixed_sample(SENSOR_READING_TYPE_BMA28X_ACCEL, 1606);
    si_generic_sample_t out;
    wmtk_si_fixed_to_float(&bma, &out);
    // 1606 / 163.835 is about 9.80254, just under the 9.80665 encoded above, the loss from
    // truncation.
    EXPECT_NEAR(9.80254, float_value(out, 0), 1e-5);
    const si_generic_fixed_point_sample_t fused = fixed_sample(SENSOR_READING_TYPE_FUSED_ACCEL, 4915);
    wmtk_si_fixed_to_float(&fused, &out);
    // 4915 decodes as 4914 / 16.3835, about 299.936, since bit 0 is cleared first.
    EXPECT_NEAR(299.936, float_value(out, 0), 1e-3);
}

// A NaN of either sign encodes as count 0 on every listed type; axis y holds 1.0 and is not
// checked.
TEST(SampleForms, NotANumberCodesAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto t : {SENSOR_READING_TYPE_BMA28X_ACCEL, SENSOR_READING_TYPE_FUSED_ACCEL,
                   SENSOR_READING_TYPE_BMP280_PRESSURE, SENSOR_READING_TYPE_MAX21000_GYRO}) {
        const si_generic_sample_t in = float_sample(t, nan, 1.0f, -nan);
        si_generic_fixed_point_sample_t fixed;
        ASSERT_TRUE(wmtk_si_float_to_fixed(&in, &fixed));
        EXPECT_EQ(0, fixed_value(fixed, 0)) << t;
        EXPECT_EQ(0, fixed_value(fixed, 2)) << t;
    }
    // Infinities saturate like any other value beyond the limit.
    const si_generic_sample_t inf =
        float_sample(SENSOR_READING_TYPE_MAX21000_GYRO, std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity());
    si_generic_fixed_point_sample_t fixed;
    wmtk_si_float_to_fixed(&inf, &fixed);
    // Negative infinity stops at -32767, so the limits stay symmetric.
    EXPECT_EQ(32767, fixed_value(fixed, 0));
    EXPECT_EQ(-32767, fixed_value(fixed, 1));
}

// A NONE slot has no offset or divisor; decoding still returns true, logs the offset failure
// before the divisor failure, and nothing more.
TEST(SampleForms, EmptySlotDecodesToNonFiniteWithTwoLogLines) {
    LogCapture log;
    const si_generic_fixed_point_sample_t empty = fixed_sample(SENSOR_READING_TYPE_NONE, 0, 5, -5);
    si_generic_sample_t out;
    EXPECT_TRUE(wmtk_si_fixed_to_float(&empty, &out));
    const std::string text = log.text();
    const auto offset_line = text.find("ERROR: Unable to map sensor_reading_type_t 0 to offset\n");
    const auto divisor_line = text.find("ERROR: Unable to map sensor_reading_type_t 0 to divisor_factor\n");
    ASSERT_NE(std::string::npos, offset_line) << text;
    ASSERT_NE(std::string::npos, divisor_line) << text;
    EXPECT_LT(offset_line, divisor_line);
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
    // Counts 0, 5 and -5 come out as NaN, +inf and -inf, what dividing them by zero gives, so the
    // finite check rejects the sample.
    EXPECT_TRUE(std::isnan(float_value(out, 0)));
    EXPECT_EQ(std::numeric_limits<float>::infinity(), float_value(out, 1));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), float_value(out, 2));
    EXPECT_FALSE(wmtk_check_finite_data(&out));

    // Lookups of types without a scale.
    EXPECT_EQ(0.0f, wmtk_sensor_reading_type_max_value(SENSOR_READING_TYPE_LAST_ELEMENT));
    EXPECT_NE(std::string::npos, log.text().find("ERROR: Unable to map sensor_reading_type_t 10 to max_value\n"));
}

// One-value types such as pressure are judged by x alone, so NaN in y and z passes; 3D types such
// as the magnetometer need all three finite.
TEST(SampleForms, FiniteDataLooksAtThreeValuesOnlyFor3dTypes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    si_generic_sample_t s = float_sample(SENSOR_READING_TYPE_BMP280_PRESSURE, 1.0f, nan, nan);
    EXPECT_TRUE(wmtk_check_finite_data(&s));
    s = float_sample(SENSOR_READING_TYPE_BMP280_PRESSURE, nan);
    EXPECT_FALSE(wmtk_check_finite_data(&s));
    s = float_sample(SENSOR_READING_TYPE_MAG5883_MAG, 1.0f, 2.0f, nan);
    EXPECT_FALSE(wmtk_check_finite_data(&s));
    s = float_sample(SENSOR_READING_TYPE_MAG5883_MAG, 1.0f, 2.0f, 3.0f);
    EXPECT_TRUE(wmtk_check_finite_data(&s));
}

// Reading types 0..12: 1, 3, 4, 5 and 8 are 3D; 0 and 9..12 map to no queue, 1 maps to the mid-g
// accelerometer queue, and 8, like 3, to the high-g one.
TEST(SampleForms, Classification) {
    const bool is3d[] = {false, true, false, true, true, true, false, false, true, false, false, false, false};
    const queue_type_t queue[] = {QUEUE_TYPE_COUNT_END_ELEMENT,
                                  QUEUE_TYPE_ACCEL_MID_G,
                                  QUEUE_TYPE_TEMPERATURE,
                                  QUEUE_TYPE_ACCEL_HIGH_G,
                                  QUEUE_TYPE_GYRO,
                                  QUEUE_TYPE_MAG,
                                  QUEUE_TYPE_PRESSURE,
                                  QUEUE_TYPE_TEMPERATURE,
                                  QUEUE_TYPE_ACCEL_HIGH_G,
                                  QUEUE_TYPE_COUNT_END_ELEMENT,
                                  QUEUE_TYPE_COUNT_END_ELEMENT,
                                  QUEUE_TYPE_COUNT_END_ELEMENT,
                                  QUEUE_TYPE_COUNT_END_ELEMENT};
    for (int v = 0; v < 13; ++v) {
        EXPECT_EQ(is3d[v], wmtk_is_sensor_reading_type_t_3d(static_cast<sensor_reading_type_t>(v))) << v;
        EXPECT_EQ(queue[v], wmtk_sensor_reading_type_to_to_queue_type_t(static_cast<sensor_reading_type_t>(v))) << v;
    }
    EXPECT_FALSE(wmtk_is_sensor_reading_type_t_3d(static_cast<sensor_reading_type_t>(-1)));
    // Output classes 0..4 and queue types 0..3 are 3D; every higher value up to 9 is not.
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(c <= 4, wmtk_si_output_sensor_class_t_3d(static_cast<si_output_sensor_class_t>(c))) << c;
        EXPECT_EQ(c <= 3, wmtk_is_queue_type_t_3d(static_cast<queue_type_t>(c))) << c;
    }

    // Every pair of sensor type 0..7 and class 0..8: the listed pairs give their reading type.
    auto expected = [](int t, int c) -> int {
        if (t == SENSOR_TYPE_BMA28X && c == 0) return 1;
        if (t == SENSOR_TYPE_BMA28X && c == 5) return 2;
        if (t == SENSOR_TYPE_ADXL375 && c == 0) return 1;
        if (t == SENSOR_TYPE_GYRO && c == 3) return 4;
        if (t == SENSOR_TYPE_MAG5883 && c == 4) return 5;
        if (t == SENSOR_TYPE_BMP280 && c == 5) return 7;
        if (t == SENSOR_TYPE_BMP280 && c == 6) return 6;
        if (t == SENSOR_TYPE_DW1000 && c == 7) return 9;
        return 0;
    };
    // All 72 pairs are tried, so every unlisted pair is seen to give 0, the NONE reading type.
    for (int t = 0; t < 8; ++t) {
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(expected(t, c), wmtk_type_class_to_reading_type(static_cast<sensor_type_t>(t),
                                                                      static_cast<si_output_sensor_class_t>(c)))
                << t << "," << c;
        }
    }
}

TEST(SampleForms, LittleEndianTimeBuffers) {
    const std::uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Bytes are read least significant first: length 0 gives 0 and length 3 gives 0x030201.
    EXPECT_EQ(0u, wireless_buffer_to_uint64_t(bytes, 0));
    EXPECT_EQ(0x030201u, wireless_buffer_to_uint64_t(bytes, 3));
    EXPECT_EQ(0x0807060504030201u, wireless_buffer_to_uint64_t(bytes, 10));  // never more than 8 bytes

    std::uint8_t out[10];
    std::memset(out, 0xEE, sizeof out);
    // Only the low n bytes are written, lowest first, so out[0] gets 0x08 and out[3] keeps 0xEE;
    // with 10, only eight bytes are written.
    wireless_uint64_t_to_buffer(0x0102030405060708u, out, 3);
    EXPECT_EQ(0x08, out[0]);
    EXPECT_EQ(0x06, out[2]);
    EXPECT_EQ(0xEE, out[3]);  // untouched
    std::memset(out, 0xEE, sizeof out);
    wireless_uint64_t_to_buffer(0x0102030405060708u, out, 10);
    EXPECT_EQ(0x01, out[7]);
    EXPECT_EQ(0xEE, out[8]);
}

TEST(SampleForms, ElementAndHostSampleConversion) {
    filtered_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    v2::set_wireless_time(&s, 0xFFFFFFFFFFFFFFFFu);  // bits above the 56th are lost on the way
    v2::set_mcu_time(&s, 0x00FFFFFFFFFFFFFFu);
    // Reading type per slot; slots 1, 2 and 7 stay 0.
    const std::uint8_t types[8] = {8, 0, 0, 4, 5, 7, 6, 0};
    for (unsigned slot = 0; slot < 8; ++slot) {
        v2::set_slot_type(&s, slot, types[slot]);
        for (unsigned axis = 0; axis < 3; ++axis) {
            // The value 1000*slot + 10*axis - 3 tags each count with its slot and axis: slot 4
            // axis 2 is 4017, slot 5 axis 0 is 4997, slot 6 axis 0 is 5997.
            v2::set_slot_value(&s, slot, axis, static_cast<std::int16_t>(1000 * slot + 10 * axis - 3));
        }
    }
    wireless_packet_element_t e;
    // 0x5A everywhere would expose any element byte the conversion skips.
    std::memset(&e, 0x5A, sizeof e);
    filtered_data_sample_to_wireless_packet(&s, &e);
    // Types pack two per byte: slot 0's 8 in the low nibble and the gyro slot's 4 in the high one,
    // then magnetometer 5 high and pressure 6 low; the temperature type gets its own byte.
    EXPECT_EQ(0x48, e.accl_gyro_types);
    EXPECT_EQ(0x56, e.mag_pressure_types);
    EXPECT_EQ(7, e.temperature_types);
    EXPECT_EQ(0x00FFFFFFFFFFFFFFu, wireless_packet_element_t_get_wireless_sync_time(&e));
    EXPECT_EQ(0x00FFFFFFFFFFFFFFu, wireless_packet_element_t_get_stm32_time(&e));
    // Pressure comes from slot 6, temperature from slot 5 and the magnetometer z from slot 4 axis
    // 2, as the tags show.
    EXPECT_EQ(6000 - 3, v2::load<std::int16_t>(&e, offsetof(wireless_packet_element_t, pressure_pa_fixed)));
    EXPECT_EQ(5000 - 3, v2::load<std::int16_t>(&e, offsetof(wireless_packet_element_t, temperature_c_fixed)));
    EXPECT_EQ(4000 + 17, v2::load<std::int16_t>(&e, offsetof(wireless_packet_element_t, mag_z_si_fixed)));

    const sensor_reading_type_t by_class[9] = {
        SENSOR_READING_TYPE_FUSED_ACCEL,     SENSOR_READING_TYPE_FUSED_ACCEL, SENSOR_READING_TYPE_FUSED_ACCEL,
        SENSOR_READING_TYPE_MAX21000_GYRO,   SENSOR_READING_TYPE_MAG5883_MAG, SENSOR_READING_TYPE_BMP280_TEMPERATURE,
        SENSOR_READING_TYPE_BMP280_PRESSURE, SENSOR_READING_TYPE_NONE,        SENSOR_READING_TYPE_NONE};
    // Classes 0..2 all read as FUSED_ACCEL although only slot 0 carried an accelerometer type;
    // classes 7 and 8 read as NONE.
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(by_class[c], wireless_get_reading_type(&e, static_cast<si_output_sensor_class_t>(c))) << c;
    }

    // Back to a host sample: only the times, slots 0, 3, 4 and the first values of 5 and 6 change.
    host_stream_data_sample_t h;
    // 0x33 in every byte, with a copy kept, shows which host bytes the conversion writes.
    std::memset(&h, 0x33, sizeof h);
    host_stream_data_sample_t before = h;
    wireless_packet_to_host_data_sample(&e, nullptr, &h);
    EXPECT_EQ(before.device_id, v2::load<std::uint32_t>(&h, 0));  // no header: the id stays
    // The data sample starts four bytes in, after the 32-bit device id.
    const auto* hs = reinterpret_cast<const filtered_data_sample_t*>(reinterpret_cast<const std::uint8_t*>(&h) + 4);
    EXPECT_EQ(0x00FFFFFFFFFFFFFFu, v2::wireless_time(hs));
    for (unsigned slot : {0u, 3u, 4u}) {
        EXPECT_EQ(types[slot], v2::slot_type(hs, slot));
        for (unsigned axis = 0; axis < 3; ++axis)
            EXPECT_EQ(v2::slot_value(&s, slot, axis), v2::slot_value(hs, slot, axis));
    }
    for (unsigned slot : {5u, 6u}) {
        EXPECT_EQ(types[slot], v2::slot_type(hs, slot));
        // Slots 5 and 6 carry one value in the element, so axis 1 and the slot temperature keep
        // 0x33.
        EXPECT_EQ(v2::slot_value(&s, slot, 0), v2::slot_value(hs, slot, 0));
        EXPECT_EQ(0x3333, v2::slot_value(hs, slot, 1));
        EXPECT_EQ(0x33, static_cast<std::uint8_t>(v2::slot_temperature(hs, slot)));
    }
    // Untouched: epoch offset, flags, raw slots, slots 1, 2 and 7.
    const auto* hb = reinterpret_cast<const std::uint8_t*>(&h);
    // The bytes before the wireless time, and those from the flags up to slot 0, stay 0x33.
    for (std::size_t i = 4; i < 4 + v2::kSampleWirelessTime; ++i) EXPECT_EQ(0x33, hb[i]) << i;
    for (std::size_t i = 4 + v2::kSampleFlags; i < 4 + v2::si_slot_offset(0); ++i) EXPECT_EQ(0x33, hb[i]) << i;
    for (unsigned slot : {1u, 2u, 7u}) {
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(0x33, hb[4 + v2::si_slot_offset(slot) + i]) << slot;
    }

    // With a header, its tx_id replaces the device id.
    wireless_packet_header_t header{};
    header.tx_id = 0x00C0FFEE;
    wireless_packet_to_host_data_sample(&e, &header, &h);
    EXPECT_EQ(0x00C0FFEEu, v2::load<std::uint32_t>(&h, 0));
}

TEST(SampleForms, StructureSum) {
    // 0x76673CD9 and 1986477273 are the same number, so the second call checks that a repeated
    // call gives the same sum.
    EXPECT_EQ(0x76673CD9u, wmtk_calculate_common_header_structure_sum());
    EXPECT_EQ(1986477273u, wmtk_calculate_common_header_structure_sum());
}
