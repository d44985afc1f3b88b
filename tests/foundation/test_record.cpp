/*
 * Tests the flat sensor record: empty initialisation, bytewise copy, the finite check and the two
 * logging reports. Initialisation must write every byte, padding included, and leave only the
 * temperature-sensor selection set; the copy must carry every byte. The finite check looks only at
 * groups whose populated flag is set. The logging variant prints an error line plus a
 * field-by-field report, which LogCapture collects for the scope it lives in. The report test also
 * builds a host sample with the v2 helpers, writing slots at byte offsets rather than through
 * members.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/wmtk_record.h"
#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"
#include "v2_packed_access.h"

using wmtk_test::LogCapture;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counts overlapping hits, because the search resumes one character after each match; "aaa" holds
// "aa" twice.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Relies on initialisation writing every byte, which the next test checks.
wmtk_record_t empty_record() {
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    return r;
}

}  // namespace

TEST(Record, EmptyRecordIsZeroButForTheTemperatureSensorSelection) {
    wmtk_record_t r;
    // 0xA5 in every byte makes any byte that initialisation skips show up as nonzero in the loop
    // below.
    std::memset(&r, 0xA5, sizeof r);  // whatever was in memory before, padding included
    wmtk_record_init_empty(&r);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) {
        EXPECT_EQ(bytes[i], i == offsetof(wmtk_record_t, gyro_temperature_sensor_selected) ? 1 : 0) << "byte " << i;
    }
    EXPECT_TRUE(r.gyro_temperature_sensor_selected);
}

TEST(Record, CopyCarriesEveryByteIncludingPadding) {
    wmtk_record_t src;
    auto* s = reinterpret_cast<unsigned char*>(&src);
    // The pattern i*7+3, taken modulo 256, gives neighbouring bytes different values, so a shifted
    // or skipped byte fails the memcmp.
    for (std::size_t i = 0; i < sizeof src; ++i) s[i] = static_cast<unsigned char>(i * 7 + 3);
    wmtk_record_t dst = empty_record();
    wmtk_record_copy(&dst, &src);
    EXPECT_EQ(0, std::memcmp(&src, &dst, sizeof src));
}

TEST(Record, FiniteCheckExaminesOnlyPopulatedGroups) {
    struct Case {
        const char* what;
        std::function<void(wmtk_record_t&)> set;
        bool finite;
    };
    const std::vector<Case> cases = {
        {"empty record", [](wmtk_record_t&) {}, true},
        {"NaN in unpopulated groups",
         [](wmtk_record_t& r) {
             // Bad values in groups whose flags stay false must not fail the check.
             r.accl_x_axis_si = r.accl_high_y_axis_si = r.gyro_x_axis_si = r.mag_z_axis_si = kNaN;
             r.temperature_si = r.pressure_si = kInf;
         },
         true},
        {"finite populated groups",
         [](wmtk_record_t& r) {
             r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
             r.temperature_isPopulated = r.pressure_isPopulated = true;
             r.accl_x_axis_si = 9.81;
             r.pressure_si = 101.3;
         },
         true},
        // The main accelerometer axes count too, not only the high-range ones.
        {"NaN main acceleration",
         [](wmtk_record_t& r) {
             r.accl_isPopulated = true;
             r.accl_x_axis_si = kNaN;
         },
         false},
        {"infinite main acceleration z",
         [](wmtk_record_t& r) {
             r.accl_isPopulated = true;
             r.accl_z_axis_si = -kInf;
         },
         false},
        {"NaN high-range acceleration",
         [](wmtk_record_t& r) {
             r.accl_isPopulated = true;
             r.accl_high_y_axis_si = kNaN;
         },
         false},
        {"NaN gyroscope",
         [](wmtk_record_t& r) {
             r.gyro_isPopulated = true;
             r.gyro_z_axis_si = kNaN;
         },
         false},
        {"infinite magnetometer",
         [](wmtk_record_t& r) {
             r.mag_isPopulated = true;
             r.mag_y_axis_si = kInf;
         },
         false},
        {"NaN temperature",
         [](wmtk_record_t& r) {
             r.temperature_isPopulated = true;
             r.temperature_si = kNaN;
         },
         false},
        {"infinite pressure",
         [](wmtk_record_t& r) {
             r.pressure_isPopulated = true;
             r.pressure_si = kInf;
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so flags set by one case do not reach the next.
        wmtk_record_t r = empty_record();
        c.set(r);
        EXPECT_EQ(c.finite, wmtk_check_finite_record(&r)) << c.what;
    }
    // A null record counts as finite.
    EXPECT_TRUE(wmtk_check_finite_record(nullptr));
}

TEST(Record, FailedCheckLogsTheNameAndTheRecordReport) {
    LogCapture log;
    wmtk_record_t r = empty_record();
    // A distinctive value that the report must print in full as an unsigned 64-bit number.
    r.sync_val64 = 12345678901234ull;
    r.pressure_isPopulated = true;
    r.pressure_si = kInf;
    EXPECT_FALSE(wmtk_check_finite_record_log(&r, "interp_rec"));
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR: Found non-finite interp_rec!\n"), std::string::npos) << text;
    // The record report is 19 prefixed lines, the same count the record-only call below expects.
    EXPECT_EQ(19, count_of(text, "Inf/NaN data: ")) << text;
    EXPECT_NE(text.find("Inf/NaN data: sync_val64: 12345678901234\n"), std::string::npos);
    EXPECT_NE(text.find("Inf/NaN data: pressure_isPopulated: 1\n"), std::string::npos);
    EXPECT_NE(text.find("Inf/NaN data: pressure_si: inf\n"), std::string::npos);
    // The report lists the groups in order: sync values, accelerometer, ..., pressure last.
    EXPECT_LT(text.find("accl_isPopulated"), text.find("gyro_isPopulated"));
    EXPECT_LT(text.find("mag_z_axis_si"), text.find("temperature_isPopulated"));

    // A fresh capture, so a passing check is shown to log nothing at all.
    LogCapture quiet;
    r.pressure_si = 100.0;
    EXPECT_TRUE(wmtk_check_finite_record_log(&r, "interp_rec"));
    EXPECT_EQ("", quiet.text());
}

TEST(Record, InfNanReportGroups) {
    host_stream_data_sample_t hsds;
    std::memset(&hsds, 0, sizeof hsds);
    // The data sample is reached through its byte offset inside the host sample, matching how the
    // v2 helpers address the packed layout.
    auto* sample = reinterpret_cast<filtered_data_sample_t*>(reinterpret_cast<unsigned char*>(&hsds) +
                                                             offsetof(host_stream_data_sample_t, data_sample));
    // Gyro slot: reading type 4, temperature -12, x -32767, z 55 and y left 0, each expected in
    // the report below.
    v2::set_slot_type(sample, OUTPUT_CLASS_GYRO, SENSOR_READING_TYPE_MAX21000_GYRO);
    v2::set_slot_temperature(sample, OUTPUT_CLASS_GYRO, -12);
    v2::set_slot_value(sample, OUTPUT_CLASS_GYRO, 0, -32767);
    v2::set_slot_value(sample, OUTPUT_CLASS_GYRO, 2, 55);

    si_generic_sample_t f;
    std::memset(&f, 0, sizeof f);
    v2::store<std::int8_t>(&f, offsetof(si_generic_sample_t, temperature_c), 21);
    // Offset si+4 is the second float, si_y, which the report must print as nan with isfinite=0.
    v2::store<float>(&f, offsetof(si_generic_sample_t, si) + 4, std::numeric_limits<float>::quiet_NaN());

    {
        LogCapture log;
        // With no record, 9 lines remain: the slot fields followed by the float-struct fields.
        EXPECT_EQ(0, wmtk_log_inf_nan_record(&f, &hsds, OUTPUT_CLASS_GYRO, nullptr));
        const std::string text = log.text();
        EXPECT_EQ(9, count_of(text, "Inf/NaN data: ")) << text;
        EXPECT_NE(text.find("Inf/NaN data: sensor_reading_type: 4(GYRO)\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Inf/NaN data: temperature_c: -12\n"), std::string::npos);
        EXPECT_NE(text.find("Inf/NaN data: si_x: -32767\n"), std::string::npos);
        EXPECT_NE(text.find("Inf/NaN data: si_z: 55\n"), std::string::npos);
        EXPECT_NE(text.find("Inf/NaN data: float_struct.temperature_c: 21\n"), std::string::npos);
        EXPECT_NE(text.find("Inf/NaN data: float_struct.si.v3.si_x: 0.000000, isfinite=1\n"), std::string::npos);
        EXPECT_NE(text.find("Inf/NaN data: float_struct.si.v3.si_y: nan, isfinite=0\n"), std::string::npos) << text;
        EXPECT_LT(text.find("si_z: 55"), text.find("float_struct"));
    }
    {
        LogCapture log;
        wmtk_record_t r = empty_record();
        // Class 8 has no slot and the float struct is null, so only the 19 record lines are
        // printed.
        wmtk_log_inf_nan_record(nullptr, &hsds, 8, &r);  // slot 8 does not exist: the sample group is left out
        const std::string text = log.text();
        EXPECT_EQ(19, count_of(text, "Inf/NaN data: ")) << text;
        EXPECT_EQ(std::string::npos, text.find("sensor_reading_type"));
    }
    {
        LogCapture log;
        // With nothing to report, nothing is logged.
        wmtk_log_inf_nan_record(nullptr, nullptr, 0, nullptr);
        EXPECT_EQ("", log.text());
    }
}
