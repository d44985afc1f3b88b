/*
 * Tests the log writer: the millisecond prefix and level tag on each line, the level threshold and
 * the level texts, sending the log to a file, in-memory capture, hex dumps, null-parameter
 * reports, and the hook through which firmware-shared code reports. Most tests run under the
 * Logging fixture, whose virtual clock makes every prefix the fixed kPrefixMs. LogFile points the
 * log at a file of its own and closes it on destruction, and LogCapture collects the text in
 * memory for as long as it lives.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>

#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "v2_report.h"
#include "foundation/wmtk_internal.h"

using wmtk_test::LogCapture;

namespace {

// 2019-03-18 03:45:43.123 UTC; the first clock read adds 10 µs, which stays inside the same ms.
constexpr uint64_t kStartUs = 1552880743123000u;
// The start time in milliseconds, 1552880743123000 / 1000. Later clock reads stay inside this
// millisecond, so every line in these tests carries this prefix.
const std::string kPrefixMs = "1552880743123";

// The log sent to a fresh temporary file of its own (the file sink itself is what these tests
// check; the other tests capture the log in memory).
class LogFile {
public:
    // path_ is built from dir_, which works only because dir_ is declared first and so is
    // constructed first.
    LogFile() : dir_("wmtk_logging_test"), path_(dir_.file("log.txt")) { wmtk_set_log_file(path_.c_str()); }
    ~LogFile() { wmtk_close_log_file(); }
    // A copy would give two owners whose destructors each close the log file.
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    const std::string& path() const { return path_; }
    // Reads the whole file in binary, so the bytes compared are exactly those written, line ends
    // included.
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    wmtk_test::TempDir dir_;
    std::string path_;
};

class Logging : public ::testing::Test {
protected:
    // A virtual clock fixed at kStartUs makes every line's prefix known in advance; TearDown
    // removes it so other tests see the real clock.
    void SetUp() override { wmtk::platform::install_virtual_clock(kStartUs); }
    void TearDown() override { wmtk::platform::remove_virtual_clock(); }
};

}  // namespace

// With the real clock the prefix can only be bracketed: it must lie between readings taken just
// before and just after the write.
TEST(LoggingRealClock, PrefixCarriesTheWallClockMilliseconds) {
    LogCapture log;
    const uint64_t before = wmtk_get_time_ms_64(nullptr);
    wmtk_log("hello %d\n", 5);
    const uint64_t after = wmtk_get_time_ms_64(nullptr);
    const std::string text = log.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex("([0-9]+):DBG: hello 5\n"))) << text;
    const uint64_t ms = std::stoull(m[1].str());
    EXPECT_LE(before, ms);
    EXPECT_GE(after, ms);
}

// The tag and prefix are written only at the start of a line. g, h, i and j have no newline
// between them, so they share g's DBG prefix and the later tags are dropped. wmtk_log_level3va
// with the flag set adds a blank, the file name and the line number; with the flag clear and no
// file, the line comes out bare, without even a prefix.
TEST_F(Logging, WritersLevelsAndPrefixes) {
    LogCapture log;
    wmtk_log("a%d\n", 1);
    wmtk_log_debug("b\n");
    wmtk_log_info("c\n");
    wmtk_log_warning("d\n");
    wmtk_log_error("e\n");
    wmtk_logl(WMTK_LL_NONE, "f\n");
    wmtk_log_debug("g");
    wmtk_log_debug2("h");
    wmtk_log_error2("i");
    wmtk_logl2(WMTK_LL_INFO, "j\n");
    wmtk_log_level3va(WMTK_LL_WARNING, true, "x.cpp", 12, "k\n");
    wmtk_log_level3va(WMTK_LL_WARNING, false, nullptr, 0, "l\n");
    const std::string p = kPrefixMs;
    EXPECT_EQ(log.text(), p + ":DBG: a1\n" + p + ":DBG: b\n" + p + ":NFO: c\n" + p + ":WRN: d\n" + p + ":ERR: e\n" + p +
                              ":NON: f\n" + p + ":DBG: ghij\n" + p + ":WRN:  x.cpp(12): k\nl\n");
}

// The firmware-shared code reports through the hook the kit installs at load: its lines are the
// kit's log lines, with the level's prefix and under the same threshold.
TEST_F(Logging, FirmwareSharedLinesGoToTheLog) {
    LogCapture log;
    // Each firmware level appears with the tag of the matching kit level, DBG or ERR.
    v2_report(V2_REPORT_DEBUG, "fw %d\n", 1);
    v2_report(V2_REPORT_ERROR, "fw %s\n", "two");
    wmtk_set_log_level(WMTK_LL_ERROR);
    v2_report(V2_REPORT_DEBUG, "dropped\n");
    v2_report(V2_REPORT_ERROR, "fw 3\n");
    // Without a hook the lines go nowhere.
    const v2_report_hook_t kit_hook = v2_set_report_hook(nullptr);
    ASSERT_NE(kit_hook, nullptr);
    v2_report(V2_REPORT_ERROR, "lost\n");
    v2_set_report_hook(kit_hook);
    const std::string p = kPrefixMs;
    EXPECT_EQ(log.text(), p + ":DBG: fw 1\n" + p + ":ERR: fw two\n" + p + ":ERR: fw 3\n");
}

// A line is written when its level is at least the threshold: ALL under a DEBUG threshold is
// dropped, while NONE still passes a NONE threshold. Levels outside the named range, 9 and -1, are
// written as UNK even under NONE, so they bypass the threshold.
TEST_F(Logging, ThresholdTable) {
    // Threshold, level written, tag expected (nullptr: nothing written).
    const struct {
        int threshold;
        int level;
        const char* tag;
    } cases[] = {
        {WMTK_LL_DEBUG, WMTK_LL_ALL, nullptr},
        {WMTK_LL_ALL, WMTK_LL_ALL, "ALL"},
        {WMTK_LL_ERROR, WMTK_LL_WARNING, nullptr},
        {WMTK_LL_ERROR, WMTK_LL_ERROR, "ERR"},
        {WMTK_LL_NONE, WMTK_LL_ERROR, nullptr},
        {WMTK_LL_NONE, WMTK_LL_NONE, "NON"},
        {WMTK_LL_NONE, 9, "UNK"},
        {WMTK_LL_NONE, -1, "UNK"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps one case's output out of the next.
        LogCapture log;
        ASSERT_EQ(wmtk_set_log_level(c.threshold), WMTK_OK);
        wmtk_logl(c.level, "m\n");
        const std::string expected = c.tag != nullptr ? kPrefixMs + ":" + c.tag + ": m\n" : "";
        EXPECT_EQ(log.text(), expected) << c.threshold << " " << c.level;
    }
}

// Values outside 0 to 5 are refused with WMTK_INVALID_PARAM through either setter and leave the
// ERROR threshold in place, so the warning is still dropped.
TEST_F(Logging, OutOfRangeLevelIsRefusedAndChangesNothing) {
    LogCapture log;
    ASSERT_EQ(wmtk_set_log_level(WMTK_LL_ERROR), WMTK_OK);
    EXPECT_EQ(wmtk_set_log_level(6), WMTK_INVALID_PARAM);
    EXPECT_EQ(set_wmtk_log_level(-1), WMTK_INVALID_PARAM);
    wmtk_log_warning("dropped\n");
    wmtk_log_error("kept\n");
    EXPECT_EQ(log.text(), kPrefixMs + ":ERR: kept\n");
}

TEST_F(Logging, LevelTexts) {
    const struct {
        int level;
        const char* tag;
        const char* name;
    } cases[] = {
        {0, "ALL", "WMTK_LL_ALL"},     {1, "DBG", "WMTK_LL_DEBUG"},    {2, "NFO", "WMTK_LL_INFO"},
        {3, "WRN", "WMTK_LL_WARNING"}, {4, "ERR", "WMTK_LL_ERROR"},    {5, "NON", "WMTK_LL_NONE"},
        {6, "UNK", "WMTK_LL_UNKNOWN"}, {-1, "UNK", "WMTK_LL_UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(wmtk_logging_level_t_str_short_fixed_width(c.level), c.tag);
        EXPECT_STREQ(wmtk_logging_level_t_str(c.level), c.name);
    }
}

// After the failed open the log falls back to stdout, the earlier file stays empty, and a later
// close still reports WMTK_OK.
TEST_F(Logging, UnwritableFileGives20AndOutputStaysOnStdout) {
    LogFile previous;  // a failed open still closes the file that was open
    EXPECT_EQ(wmtk_set_log_file("/nonexistent-directory/wmtk.log"), WMTK_FILE_ERROR);
    ::testing::internal::CaptureStdout();
    wmtk_log_info("to stdout\n");
    // Flushes stdout so the captured text includes the line before capture ends.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kPrefixMs + ":NFO: to stdout\n");
    EXPECT_EQ(previous.text(), "");
    EXPECT_EQ(wmtk_close_log_file(), WMTK_OK);
}

// Each file gets only the lines written while it was the log's target: the first gets 'one' and,
// after reopening, 'three', but never 'two'.
TEST_F(Logging, FileIsAppendedAndClosedWhenAnotherOpens) {
    LogFile first;
    wmtk_log_info("one\n");
    {
        LogFile second;  // closes the first file
        wmtk_log_info("two\n");
        EXPECT_EQ(second.text(), kPrefixMs + ":NFO: two\n");
    }
    EXPECT_EQ(first.text(), kPrefixMs + ":NFO: one\n");
    ASSERT_EQ(wmtk_set_log_file(first.path().c_str()), WMTK_OK);  // appends to what is there
    wmtk_log_info("three\n");
    EXPECT_EQ(first.text(), kPrefixMs + ":NFO: one\n" + kPrefixMs + ":NFO: three\n");
}

// A 1500-character message must come out the same in a capture as in a file. A nested capture
// takes the log while it lives and hands it back when it ends, after which the outer capture
// receives lines again.
TEST_F(Logging, CaptureTakesTheFilesTextWholeAndNestedCapturesHandBack) {
    const std::string long_text(1500, 'x');  // longer than a piece formatted on the stack
    std::string in_file;
    {
        LogFile file;
        wmtk_log_error("%s|%d\n", long_text.c_str(), 7);
        in_file = file.text();
    }
    LogCapture outer;
    wmtk_log_error("%s|%d\n", long_text.c_str(), 7);
    EXPECT_EQ(outer.text(), in_file);
    {
        LogCapture inner;
        wmtk_log_info("inner\n");
        EXPECT_EQ(inner.text(), kPrefixMs + ":NFO: inner\n");
    }
    outer.clear();
    wmtk_log_info("outer again\n");
    EXPECT_EQ(outer.text(), kPrefixMs + ":NFO: outer again\n");
}

// Each byte is written as 0x and upper-case hex without leading zeros, then =character for A, z
// and 9 but nothing for 0x00 or 0xFF, each followed by a comma and a blank. There is no prefix or
// newline, later dumps append, and a level below the threshold writes nothing.
TEST_F(Logging, HexDump) {
    LogCapture log;
    const uint8_t bytes[] = {0x41, 0x00, 0x7A, 0x39, 0xFF};
    EXPECT_EQ(wmtk_log_hex(WMTK_LL_DEBUG, bytes, 2), WMTK_OK);
    EXPECT_EQ(log.text(), "0x41=A, 0x0, ");
    wmtk_log_hex(WMTK_LL_DEBUG, bytes + 2, 3);
    EXPECT_EQ(log.text(), "0x41=A, 0x0, 0x7A=z, 0x39=9, 0xFF, ");
    wmtk_set_log_level(WMTK_LL_ERROR);
    wmtk_log_hex(WMTK_LL_DEBUG, bytes, 1);  // below the threshold
    EXPECT_EQ(log.text(), "0x41=A, 0x0, 0x7A=z, 0x39=9, 0xFF, ");
}

// The report gives only the base file name without directories, its line number and the null
// parameter's name, at ERR level.
TEST_F(Logging, NullPointerReportNamesBaseFileAndLine) {
    LogCapture log;
    EXPECT_EQ(wmtk_ring_buffer_init(nullptr), WMTK_NULL_PARAMETER_ERROR);
    const std::string text = log.text();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kPrefixMs + ":ERR:  wmtk_ring_buffer\\.cpp\\([0-9]+\\): parameter 'buff' is null\n")))
        << text;
}
