/*
 * Tests assorted library helpers: the minimum-device-version override read from the environment at
 * start-up and on request, the fixed identity texts, conversion between the two generations' radio
 * modes and their texts, case-insensitive and prefix comparison, clamping, and the parsers that
 * read plain and fixed-point numbers out of device answers. The start-up test runs in a
 * re-executed child process because start-up reads the environment only once per process. The
 * parser tests check which output slots are written and which are left alone, and that no read
 * goes past the given size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/wmtk_misc.h"
#include "foundation/wmtk_platform.h"
#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"

using wmtk_test::LogCapture;

namespace {

// The start-up checks of a process whose start-up has not run yet; the number of failed checks,
// each named on stderr.
int fresh_process_start_up_checks() {
    int failed = 0;
    // Reports each failed check on stderr and counts it, so the child's exit code is the number of
    // failures and is 0 only when all checks pass.
    const auto want = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "start-up check failed: %s\n", what);
            ++failed;
        }
    };
    const auto override_is = [](const char* text) { return std::strcmp(g_sensor_override_version, text) == 0; };
    want(setenv("WMTK_MINIMUM_DEVICE_VERSION", "20150101000000", 1) == 0, "setenv");
    // The first wmtk_lib_init of the process copies the variable into g_sensor_override_version;
    // the second call, made after the variable changes, keeps the first value.
    wmtk_lib_init();
    want(override_is("20150101000000"), "the first start-up reads the variable");
    want(setenv("WMTK_MINIMUM_DEVICE_VERSION", "20990101000000", 1) == 0, "setenv");
    wmtk_lib_init();
    want(override_is("20150101000000"), "a second start-up reads nothing");
    // The explicit check still reads it, and an unset variable changes nothing.
    want(wmtk_sensor_check_enviroment_for_override_minimum_version() == WMTK_OK, "explicit check");
    want(override_is("20990101000000"), "the explicit check reads the variable");
    unsetenv("WMTK_MINIMUM_DEVICE_VERSION");
    want(wmtk_sensor_check_enviroment_for_override_minimum_version() == WMTK_OK, "explicit check, unset");
    want(override_is("20990101000000"), "an unset variable changes nothing");
    // A null override clears the stored text to empty.
    want(wmtk_sensor_override_minimum_supported_version(nullptr) == WMTK_OK, "clearing the override");
    want(override_is(""), "the override is cleared");
    return failed;
}

}  // namespace

TEST(StartUp, ReadsTheEnvironmentOnlyOnce) {
    // Start-up runs once per process, so the checks run in a fresh child process (re-executed, not
    // forked from this one, whose start-up may have run in an earlier repetition).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with 0, that is, with no failed check; the empty pattern
    // accepts any stderr.
    EXPECT_EXIT(std::exit(fresh_process_start_up_checks()), ::testing::ExitedWithCode(0), "");
}

// Both the direct setter and the environment read keep at most 511 characters of a 600-character
// text. The override is set to x first, so a length of 511 can only come from the environment
// read. Clearing the variable and the override at the end leaves later tests without an override.
TEST(StartUp, OverrideIsCutTo511Characters) {
    const std::string long_text(600, '7');
    EXPECT_EQ(wmtk_sensor_override_minimum_supported_version(long_text.c_str()), WMTK_OK);
    EXPECT_EQ(std::string(g_sensor_override_version), long_text.substr(0, 511));
    ASSERT_EQ(setenv("WMTK_MINIMUM_DEVICE_VERSION", long_text.c_str(), 1), 0);
    wmtk_sensor_override_minimum_supported_version("x");
    wmtk_sensor_check_enviroment_for_override_minimum_version();
    EXPECT_EQ(std::strlen(g_sensor_override_version), 511u);
    unsetenv("WMTK_MINIMUM_DEVICE_VERSION");
    wmtk_sensor_override_minimum_supported_version(nullptr);
}

TEST(StartUp, IdentityTexts) {
    EXPECT_STREQ(wmtk_get_library_version(), "20120510153441");
    EXPECT_STREQ(wmtk_get_library_build_datetime(), "20190318034543");
}

// expected[i] is the mapping of values[i]. 10 and -1 lie outside the second-generation modes and
// map to WIRELESS_PROTO_SYNC, and several modes share one first-generation mode, as 2, 4 and 9 all
// give WIRELESS_PROTO_STREAM.
TEST(RadioModes, SecondToFirstGeneration) {
    const wmtk_wireless_mode_t expected[] = {
        WIRELESS_PROTO_SYNC,          WIRELESS_PROTO_SYNC,         WIRELESS_PROTO_STREAM,  WIRELESS_PROTO_ACCESS_POINT,
        WIRELESS_PROTO_STREAM,        WIRELESS_PROTO_ACCESS_POINT, WIRELESS_PROTO_CARRIER, WIRELESS_PROTO_SPEW,
        WIRELESS_PROTO_CARRIER_SWEEP, WIRELESS_PROTO_STREAM,       WIRELESS_PROTO_SYNC,    WIRELESS_PROTO_SYNC,
    };
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1};
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(static_cast<wireless_v2_radio_mode_t>(values[i])),
                  expected[i])
            << values[i];
    }
}

// In the reverse table, first-generation values 7, 8, 10 and -1 all give
// WIRELESS_V2_RADIO_MODE_OFF.
TEST(RadioModes, FirstToSecondGeneration) {
    const wireless_v2_radio_mode_t expected[] = {
        WIRELESS_V2_RADIO_MODE_MESH_ONLY, WIRELESS_V2_RADIO_MODE_STREAM_TX, WIRELESS_V2_RADIO_MODE_SPEW,
        WIRELESS_V2_RADIO_MODE_CARRIER,   WIRELESS_V2_RADIO_MODE_CARRIER,   WIRELESS_V2_RADIO_MODE_STREAM_RX,
        WIRELESS_V2_RADIO_MODE_SPEW,      WIRELESS_V2_RADIO_MODE_OFF,       WIRELESS_V2_RADIO_MODE_OFF,
        WIRELESS_V2_RADIO_MODE_STREAM_RX, WIRELESS_V2_RADIO_MODE_OFF,       WIRELESS_V2_RADIO_MODE_OFF,
    };
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1};
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(wmtk_wireless_mode_t_to_wireless_v2_radio_mode_t(static_cast<wmtk_wireless_mode_t>(values[i])),
                  expected[i])
            << values[i];
    }
}

// Values outside the enumerations give fixed unknown texts, not null: 10 and -1 for the wireless
// mode, and 6 for the streaming status.
TEST(RadioModes, Texts) {
    EXPECT_STREQ(wmtk_wireless_mode_t_str(WIRELESS_PROTO_SYNC), "WIRELESS_PROTO_SYNC");
    EXPECT_STREQ(wmtk_wireless_mode_t_str(WIRELESS_PROTO_STREAM_MUX), "WIRELESS_PROTO_STREAM_MUX");
    EXPECT_STREQ(wmtk_wireless_mode_t_str(WIRELESS_PROTO_ACCESS_POINT), "WIRELESS_PROTO_ACCESS_POINT");
    EXPECT_STREQ(wmtk_wireless_mode_t_str(static_cast<wmtk_wireless_mode_t>(10)), "WIRELESS_MODE_UNKNOWN");
    EXPECT_STREQ(wmtk_wireless_mode_t_str(static_cast<wmtk_wireless_mode_t>(-1)), "WIRELESS_MODE_UNKNOWN");
    EXPECT_STREQ(wmtk_ap_wireless_streaming_status_t_str(WMTK_AP_RECEIVING_FROM_ALL_MONITORS),
                 "WMTK_AP_RECEIVING_FROM_ALL_MONITORS");
    EXPECT_STREQ(wmtk_ap_wireless_streaming_status_t_str(WMTK_AP_NOT_RECEIVING_DATA_FROM_ANY_MONITORS),
                 "WMTK_AP_NOT_RECEIVING_DATA_FROM_ANY_MONITORS");
    EXPECT_STREQ(wmtk_ap_wireless_streaming_status_t_str(static_cast<wmtk_ap_wireless_streaming_status_t>(6)),
                 "UNKNOWN_STREAMING_STATUS_TYPE");
}

// A string that extends a matching one compares greater, and a count of 0 compares equal.
// saturate_f clamps to the bounds but passes NaN through unchanged.
TEST(TextHelpers, CaseInsensitiveCompareAndSaturation) {
    EXPECT_EQ(strcasecmpLocal("Label", "LABEL"), 0);
    EXPECT_LT(strcasecmpLocal("abc", "abd"), 0);
    EXPECT_GT(strcasecmpLocal("abcd", "ABC"), 0);
    EXPECT_EQ(strcasecmpLocal("", ""), 0);
    EXPECT_EQ(strncasecmpLocal("abcX", "ABCy", 3), 0);
    EXPECT_EQ(strncasecmpLocal("a", "b", 0), 0);
    EXPECT_EQ(saturate_f(5, -1, 1), 1);
    EXPECT_EQ(saturate_f(-5, -1, 1), -1);
    EXPECT_EQ(saturate_f(0.5f, -1, 1), 0.5f);
    EXPECT_TRUE(std::isnan(saturate_f(NAN, -1, 1)));
}

// One leading blank before the prefix is skipped but two are not. A text shorter than the prefix
// fails, and an empty prefix matches anything.
TEST(TextHelpers, PrefixCompare) {
    EXPECT_EQ(strprefixCmp(" OK 1 2", "OK"), 0);
    EXPECT_EQ(strprefixCmp("OK", "OK"), 0);
    EXPECT_NE(strprefixCmp("  OK", "OK"), 0);
    EXPECT_NE(strprefixCmp("O", "OK"), 0);
    EXPECT_EQ(strprefixCmp("anything", ""), 0);
}

// The number after the leading string takes its base from the text, with 0x as hex and a leading 0
// as octal (017 is 15), and ends at the first non-digit. A leading string that differs only in
// case does not match: the result is 1 and the output keeps its old 77.
TEST(Parsers, NumberBehindLeadingString) {
    uint32_t v = 77;
    EXPECT_EQ(wmtk_parse_number_from_string("id=0x1F", "id=", &v), WMTK_OK);
    EXPECT_EQ(v, 31u);
    EXPECT_EQ(wmtk_parse_number_from_string("id=017", "id=", &v), WMTK_OK);
    EXPECT_EQ(v, 15u);
    EXPECT_EQ(wmtk_parse_number_from_string("id=42 rest", "id=", &v), WMTK_OK);
    EXPECT_EQ(v, 42u);
    v = 77;
    EXPECT_EQ(wmtk_parse_number_from_string("ID=5", "id=", &v), 1);
    EXPECT_EQ(v, 77u);
    LogCapture log;
    // The first names found in the log must come in the order buffer, leadingString, outputValue.
    // The three calls produce that order by leaving one more argument non-null each time.
    EXPECT_EQ(wmtk_parse_number_from_string(nullptr, nullptr, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_parse_number_from_string("x", nullptr, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_parse_number_from_string("x", "x", nullptr), WMTK_NULL_PARAMETER_ERROR);
    const std::string text = log.text();
    const size_t a = text.find("'buffer'"), b = text.find("'leadingString'"), c = text.find("'outputValue'");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << text;
}

// Only numbers that follow a blank are taken, so in "12 7" the leading 12 is skipped and one
// number is returned. The count never exceeds the slots asked for, and slots past it keep their
// old values: out[2] still holds 9 from the first call.
TEST(Parsers, NumbersAfterBlanks) {
    uint32_t out[4] = {};
    EXPECT_EQ(wmtk_parse_numbers("a 12 b 7 9", out, 4), 3u);
    EXPECT_EQ(out[0], 12u);
    EXPECT_EQ(out[1], 7u);
    EXPECT_EQ(out[2], 9u);
    EXPECT_EQ(wmtk_parse_numbers("12 7", out, 4), 1u);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(wmtk_parse_numbers(" 1 2 3 4 5 6", out, 2), 2u);  // never more than asked for
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 9u);
    EXPECT_EQ(wmtk_parse_numbers("", out, 4), 0u);
}

namespace {

// One parser case: the answer text, how many numbers to ask for, and the value expected in each
// output slot.
struct FixedPointCase {
    const char* text;
    int slots;
    std::vector<double> expected;  // all slots, NAN for one left untouched
};

}  // namespace

// Numbers are signed 64-bit fixed point with 50 fraction bits: 1125899906842624 and
// 0x4000000000000 are 2^50 and read as 1.0, and 562949953421312 is 2^49 and reads as 0.5. The
// leading OK matches in any case. A token that is no number (x, a trailing blank, a bare 0x) gives
// 0 in its slot and every slot after it, even with a number behind it. Reaching the end right
// after a number leaves later slots alone, and an empty text writes 0 to the first slot only. An
// over-large value saturates to all ones, which is -1 as a signed value, so it reads as -1 / 2^50.
TEST(Parsers, FixedPointNumbersOfADeviceAnswer) {
    const FixedPointCase cases[] = {
        {"OK 1125899906842624 -1125899906842624", 2, {1.0, -1.0}},
        {"ok 0x4000000000000", 1, {1.0}},
        {"Ok 562949953421312", 3, {0.5, NAN, NAN}},       // stops at the end of the text
        {"OK 1125899906842624 x 5", 3, {1.0, 0.0, 0.0}},  // no number: 0 in every slot behind
        {"OK 1125899906842624 ", 2, {1.0, 0.0}},          // a trailing blank is no number
        {"", 2, {0.0, NAN}},
        {"OK 0x", 1, {0.0}},
        {"OK 99999999999999999999999", 1, {-1.0 / 1125899906842624.0}},  // saturates like strtoull
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::vector<double> out(c.expected.size(), NAN);
        // The size passed counts the terminating null, text.size() + 1.
        EXPECT_EQ(wmtk_get_n_numbers(out.data(), text.data(), static_cast<uint32_t>(text.size() + 1), c.slots),
                  WMTK_OK);
        for (size_t i = 0; i < out.size(); ++i) {
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(out[i])) << c.text << " slot " << i;
            } else {
                EXPECT_DOUBLE_EQ(out[i], c.expected[i]) << c.text << " slot " << i;
            }
        }
    }
    // The leading OK is blanked in place.
    char answer[] = "oK 0";
    double v = 9;
    wmtk_get_n_numbers(&v, answer, sizeof(answer), 1);
    // O and K are each overwritten with a blank, so the caller's buffer itself is changed.
    EXPECT_STREQ(answer, "   0");
    EXPECT_EQ(v, 0.0);
}

// The text has no terminating null and the size given is its exact length, so no third number is
// found and out[2] stays NaN.
TEST(Parsers, FixedPointNeverReadsPastTheGivenSize) {
    // An unterminated answer in a buffer of exactly its size (AddressSanitizer catches an over-read).
    const std::string text = "OK 1125899906842624 2251799813685248";
    auto buffer = std::make_unique<char[]>(text.size());
    std::memcpy(buffer.get(), text.data(), text.size());
    double out[3] = {NAN, NAN, NAN};
    EXPECT_EQ(wmtk_get_n_numbers(out, buffer.get(), static_cast<uint32_t>(text.size()), 3), WMTK_OK);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    EXPECT_TRUE(std::isnan(out[2]));
    // A size that cuts a number short parses only what lies inside it (the OK is blanked by now).
    EXPECT_EQ(wmtk_get_n_numbers(out, buffer.get(), 5, 1), WMTK_OK);
    EXPECT_DOUBLE_EQ(out[0], 11.0 / 1125899906842624.0);
    LogCapture log;
    // A null output array is refused, and its parameter name appears in the log.
    EXPECT_EQ(wmtk_get_n_numbers(nullptr, buffer.get(), 1, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log.text().find("parameter 'numberArr' is null"), std::string::npos);
}
