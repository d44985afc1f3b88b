// The context and device-information dumps.
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/context_fixture.h"

using wmtk_test::LogCapture;

using wmtk_test::as_context;
using wmtk_test::QueueDir;

namespace {

// The log text without the time and level prefix of each line.
std::string without_prefixes(const std::string& text) {
    // The pattern matches a run of digits, a colon, three capital letters, a colon and a space,
    // either at the start of the text or just after a newline. "$1" puts that newline back, so
    // "12:NFO: a\n34:NFO: b" becomes "a\nb".
    static const std::regex prefix("(^|\n)[0-9]+:[A-Z]{3}: ");
    return std::regex_replace(text, prefix, "$1");
}

// Members are built before SetUp runs, so dir_ already points the queue prefix at a fresh
// directory when the context is allocated. TearDown frees the context before the members are
// destroyed, so the context is gone before the directory and its files are removed.
class ContextDump : public ::testing::Test {
protected:
    void SetUp() override {
        h_ = wmtk_ctx_allocate_new_context();
        ASSERT_NE(h_, nullptr);
        // Drops whatever the allocation logged, so each test sees only the output of its own
        // calls.
        log_.clear();
    }
    void TearDown() override { wmtk_ctx_free_context(h_); }
    QueueDir dir_;
    LogCapture log_;
    wmtk_ctx_t h_ = nullptr;
};

// A freshly allocated context dumps every counter as 0. The comparison covers the whole text
// between the two rules, not just a few lines.
TEST_F(ContextDump, EmptyContextLogsHeaderCountersAndCounts) {
    ASSERT_EQ(wmtk_log_context(h_, WMTK_LL_INFO), 0);
    const std::string rule = "========================================================\n";
    // The wireless mode line takes its name from the library's own string function, so the
    // expected text follows that table. The build stamp is written as "@" here and put in below.
    const std::string expected = rule +
                                 "Current Library Version: '20120510153441'\n"
                                 "Context Library Version: '20120510153441'\n"
                                 "Library Compilation Date/Time: '@'\n"
                                 "WMTK Context Info:\n"
                                 "-# configured APs: 0\n"
                                 "-max_data_delay_seconds: 0\n"
                                 "-minimum_sync_value: 0\n"
                                 "-total_sample_lists_collected: 0\n"
                                 "-num_omitted_sample_sets: 0\n"
                                 "-total_omitted_sample_sets: 0\n"
                                 "-num_omitted_samples: 0\n"
                                 "-total_omitted_samples: 0\n"
                                 "-expected_sync_delta: 0\n"
                                 "-expected_sync_delta_us: 0\n"
                                 "-more_data_available_flag: 0\n"
                                 "-last_found_sync_value: 0\n"
                                 "-last_returned_sample_list_sync_value: 0\n"
                                 "-wireless_configuration_mode: 0, " +
                                 std::string(wmtk_wireless_mode_t_str(static_cast<wmtk_wireless_mode_t>(0))) +
                                 "\n"
                                 "-Number of Configured Sensors: 0\n"
                                 "-Number of Configured APs: 0\n" +
                                 rule;
    // The prefixes are stripped so the comparison does not depend on the time written before each
    // line.
    std::string got = without_prefixes(log_.text());
    // The build stamp: 14 digits.
    const std::regex stamp("Library Compilation Date/Time: '([0-9]{14})'\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, stamp)) << got;
    // m.position(1) is the offset of the captured digits, so only those 14 characters become "@";
    // the quotes around them stay.
    got.replace(static_cast<size_t>(m.position(1)), 14, "@");
    EXPECT_EQ(got, expected);
    // The raw text still carries the prefixes: an info-level line is tagged ":NFO:".
    EXPECT_NE(log_.text().find(":NFO: WMTK Context Info:\n"), std::string::npos);
}

// Slot 1 keeps device id 0, so the dump treats it as empty. Only slots 0 and 2 are listed, giving
// the sensor count of 2.
TEST_F(ContextDump, SkipsEmptySlotsAndPrintsFullFieldsWithinTheirSize) {
    wmtk_context_t* ctx = as_context(h_);
    ctx->sensor_list[0].discovered_device_id_data.device_id = 11;
    ctx->sensor_list[2].discovered_device_id_data.device_id = 33;
    wmtk_device_info_t& info = ctx->sensor_list[2].sensor_handle.device_info;
    // The 16 label bytes have no terminator, yet the dump below prints exactly those 16 characters
    // and nothing past the field.
    std::memcpy(info.device_label, "ABCDEFGHIJKLMNOP", 16);  // no terminator
    info.firmware_version_string2[0] = 'Z';
    info.always_off_flag = true;
    ctx->num_configured_aps = 1;
    ctx->ap_handle_list[0].monitor_v2_handle.structure_sum = 0xFFFFFFFFU;
    std::memset(ctx->ap_handle_list[0].ap_configuration.case_id, 'C', 64);
    ASSERT_EQ(wmtk_log_context(h_, WMTK_LL_INFO), 0);
    const std::string got = without_prefixes(log_.text());
    EXPECT_NE(got.find("-Device ID: 11\n"), std::string::npos);
    EXPECT_NE(got.find("-Device ID: 33\n"), std::string::npos);
    // No line for an id of 0 shows that the empty slot 1 was skipped.
    EXPECT_EQ(got.find("-Device ID: 0\n"), std::string::npos);
    EXPECT_NE(got.find("-Number of Configured Sensors: 2\n"), std::string::npos);
    EXPECT_NE(got.find("---device_label: 'ABCDEFGHIJKLMNOP'\n"), std::string::npos);
    EXPECT_NE(got.find("---allways_off_flag: 1\n"), std::string::npos);
    // log_.count works on the raw, prefixed text. It counts the line once for each of the two
    // listed sensors, each of which prints it twice.
    EXPECT_EQ(log_.count("---selected_temperature_sensor: 0\n"), 4);  // twice per sensor
    EXPECT_NE(got.find("---cal data: 0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,\n"),
              std::string::npos);
    // 0xFFFFFFFF is printed as an unsigned decimal, 4294967295.
    EXPECT_NE(got.find("--structure_sum: 4294967295\n"), std::string::npos);
    // All 64 bytes of the access point's case_id are 'C' with no terminator, and all 64 are
    // printed.
    EXPECT_NE(got.find("--case_id: '" + std::string(64, 'C') + "'\n"), std::string::npos);
    EXPECT_NE(got.find("--pipe_mappings: 0, 0, 0, 0, 0, 0, \n"), std::string::npos);
}

// With the threshold at error, the info and debug dumps still return 0 but write nothing. The null
// checks run after the level is lowered again, so their messages reach the log.
TEST_F(ContextDump, BelowThresholdWritesNothingAndChecksArguments) {
    ASSERT_EQ(wmtk_set_log_level(WMTK_LL_ERROR), 0);
    wmtk_device_info_t info{};
    EXPECT_EQ(wmtk_log_context(h_, WMTK_LL_INFO), 0);
    EXPECT_EQ(wmtk_log_device_info(5, &info, WMTK_LL_DEBUG), 0);
    EXPECT_EQ(log_.text(), "");
    // Debug is set again so the error messages of the argument checks below are written.
    ASSERT_EQ(wmtk_set_log_level(WMTK_LL_DEBUG), 0);

    EXPECT_EQ(wmtk_log_device_info(5, nullptr, WMTK_LL_INFO), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_log_context(nullptr, WMTK_LL_INFO), WMTK_NULL_PARAMETER_ERROR);
    // The argument errors are logged with the source file name and an opening parenthesis.
    EXPECT_TRUE(log_.contains("wmtk_logging.cpp("));
}

}  // namespace
