// Identification of raw recordings by their magic and dispatch to the format readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

// Copies each character as one byte; the length comes from the string, so std::string("WMTK0007",
// 7) gives seven bytes and an empty string gives an empty file.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Heap-allocates the info struct and clears every byte, padding included, so fields a reader never
// sets compare as zero and two reads can be compared field by field.
std::unique_ptr<wmtk_recording_info_t> zeroed_info() {
    auto info = std::make_unique<wmtk_recording_info_t>();
    std::memset(info.get(), 0, sizeof *info);
    return info;
}

// Each case is probed twice, by path and on an open stream. Only the exact eight-byte magic is
// matched: case matters ("wmtk0007"), unknown digits ("WMTK0008") fail, and short content (five
// bytes, seven bytes, empty) fails. Bytes after the magic are ignored.
TEST(RecordingIdentification, ProbeMapsAllEightMagicBytes) {
    struct Case {
        std::string content;
        int status;
        wmtk_file_version_t version;
    };
    const Case cases[] = {
        {"WMTK0000", WMTK_OK, WMTK_FILE_VERSION_0000},
        {"WMTK0003", WMTK_OK, WMTK_FILE_VERSION_0003},
        {"WMTK0004", WMTK_OK, WMTK_FILE_VERSION_0004},
        {"WMTK0005", WMTK_OK, WMTK_FILE_VERSION_0005},
        {"WMTK0006", WMTK_OK, WMTK_FILE_VERSION_0006},
        {"WMTK0007 and whatever follows", WMTK_OK, WMTK_FILE_VERSION_0007},
        {"WMTK2001", WMTK_OK, WMTK_FILE_VERSION_2001},
        {"wmtk0007", WMTK_FILE_ERROR, WMTK_FILE_VERSION_UNKNOWN},
        {"WMTK0008", WMTK_FILE_ERROR, WMTK_FILE_VERSION_UNKNOWN},
        {"WMTK2", WMTK_FILE_ERROR, WMTK_FILE_VERSION_UNKNOWN},
        {std::string("WMTK0007", 7), WMTK_FILE_ERROR, WMTK_FILE_VERSION_UNKNOWN},
        {"", WMTK_FILE_ERROR, WMTK_FILE_VERSION_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempFile file(bytes_of(c.content));
        // Preset to a valid version so the expectation shows what the call writes: on failure the
        // by-path probe stores UNKNOWN over it.
        wmtk_file_version_t version = WMTK_FILE_VERSION_0003;
        EXPECT_EQ(wmtk_get_wmtk_file_version(file.path(), &version), c.status);
        EXPECT_EQ(version, c.version);

        // On a stream: the position is restored, and an unknown magic leaves *version alone.
        FILE* f = std::fopen(file.path(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        const long end = std::ftell(f);
        // Starts mid-file so the restore check means something; for the 29-byte case that is
        // offset 14, and for the empty file it is 0.
        std::fseek(f, end / 2, SEEK_SET);
        version = WMTK_FILE_VERSION_0003;
        EXPECT_EQ(wmtk_get_wmtk_file_version_fh(f, &version), c.status);
        // Unlike the by-path call, the stream probe leaves *version at its preset 0003 when the
        // magic is not recognised.
        EXPECT_EQ(version, c.status == WMTK_OK ? c.version : WMTK_FILE_VERSION_0003);
        // The probe reads from the start, then must seek back to the caller's position.
        EXPECT_EQ(std::ftell(f), end / 2);
        std::fclose(f);
    }
    wmtk_file_version_t version;
    // A path that cannot be opened gives the same status as an unrecognised magic.
    EXPECT_EQ(wmtk_get_wmtk_file_version("/nonexistent/recording.dat", &version), WMTK_FILE_ERROR);
}

// A recognised but unread version (0004) and an unrecognised magic both give
// UNSUPPORTED_DATA_FILE_VERSION, not FILE_ERROR. Only an empty file gives FILE_ERROR, and only the
// unsupported cases log the path.
TEST(RecordingIdentification, RawInformationRefusesFormatsWithoutAReader) {
    struct Case {
        std::string content;
        int status;
    };
    const Case cases[] = {
        {"WMTK0004" + std::string(600, 'x'), WMTK_UNSUPPORTED_DATA_FILE_VERSION},
        {"WMTK2", WMTK_UNSUPPORTED_DATA_FILE_VERSION},
        {"wmtk0007", WMTK_UNSUPPORTED_DATA_FILE_VERSION},
        {"", WMTK_FILE_ERROR},
    };
    for (const Case& c : cases) {
        // Keeps the trace to the magic rather than the 600 filler bytes.
        SCOPED_TRACE(c.content.substr(0, 8));
        LogCapture log;
        TempFile file(bytes_of(c.content));
        auto info = zeroed_info();
        EXPECT_EQ(wmtk_read_raw_file_info(file.path(), info.get()), c.status);
        // The exact path followed by a newline must appear for unsupported files and be absent
        // otherwise.
        const bool names_path =
            log.text().find("Error reading file info from " + std::string(file.path()) + "\n") != std::string::npos;
        EXPECT_EQ(names_path, c.status == WMTK_UNSUPPORTED_DATA_FILE_VERSION);
    }
}

// The stream reader rejects versions before 5 with INVALID_PARAM, not UNSUPPORTED as the path
// reader does, and logs the minimum version. An empty stream fails with FILE_ERROR.
TEST(RecordingIdentification, StreamInformationRefusesOldFormatsWithStatus1) {
    TempFile old_file(bytes_of("WMTK0004" + std::string(600, 'x')));
    TempFile empty(bytes_of(""));
    LogCapture log;
    auto info = zeroed_info();
    FILE* f = std::fopen(old_file.path(), "rb");
    EXPECT_EQ(wmtk_read_file_info(f, info.get()), WMTK_INVALID_PARAM);
    EXPECT_NE(log.text().find("Unsupported file format for wmtk_read_file_info. Requires version 5 or later\n"),
              std::string::npos);
    std::fclose(f);
    f = std::fopen(empty.path(), "rb");
    EXPECT_EQ(wmtk_read_file_info(f, info.get()), WMTK_FILE_ERROR);
    std::fclose(f);
}

TEST(RecordingIdentification, DispatchesByMagicAndPrintsTheMagicWithinItsField) {
    // Version 7, with three blocks of 24 samples, so 72 samples are expected.
    V1RecordingBuilder builder(7);
    builder.add_samples(24 * 3, kV1StartSync);
    TempFile file(builder.build());
    LogCapture log;
    auto info = zeroed_info();
    ASSERT_EQ(wmtk_read_raw_file_info(file.path(), info.get()), WMTK_OK);
    // The magic must be printed as exactly eight characters followed by a newline.
    EXPECT_NE(log.text().find("File version: WMTK0007\n"), std::string::npos);  // not followed by header bytes
    EXPECT_EQ(info->num_samples, 72);

    FILE* f = std::fopen(file.path(), "rb");
    auto again = zeroed_info();
    EXPECT_EQ(wmtk_read_file_info(f, again.get()), WMTK_OK);
    // The path reader and the stream reader must agree on the parsed end sync count.
    EXPECT_EQ(again->end_sync_count, info->end_sync_count);
    std::fclose(f);

    uint32_t value = 7;
    EXPECT_EQ(wmtk_read_raw_file_info_num_samples(file.path(), &value), WMTK_OK);
    EXPECT_EQ(value, 72u);
    EXPECT_EQ(wmtk_read_raw_file_info_sample_rate(file.path(), &value), WMTK_OK);
    // The sample rate is read back from the builder's header as 128 Hz.
    EXPECT_EQ(value, 128u);
    // Reset to a sentinel so the two failed lookups below can be shown to leave the output
    // untouched.
    value = 7;
    EXPECT_EQ(wmtk_read_raw_file_info_num_samples("/nonexistent/recording.dat", &value), WMTK_FILE_ERROR);
    EXPECT_EQ(wmtk_read_raw_file_info_sample_rate("/nonexistent/recording.dat", &value), WMTK_FILE_ERROR);
    EXPECT_EQ(value, 7u);
}

TEST(RecordingIdentification, SecondGenerationBranchesReportTheirStatus) {
    // The 2001 magic followed by 2048 zero bytes, so the structure header after the file header is
    // all zero.
    TempFile file(bytes_of("WMTK2001" + std::string(2048, '\0')));
    LogCapture log;
    auto info = zeroed_info();
    // A zero structure header after the file header: the second-generation reader refuses the file.
    EXPECT_EQ(wmtk_read_raw_file_info(file.path(), info.get()), WMTK_FILE_ERROR);
    EXPECT_NE(log.text().find(":ERR: "), std::string::npos);
    // The button search reaches the second-generation search: no plan, and the walk passes over the
    // zeros to the end of the file without a transition.
    uint64_t time = 5;
    int64_t position = 0;
    char text[32];
    // A real text buffer with its size; the search returns OK here although reading the file info
    // above failed.
    EXPECT_EQ(wmtk_find_button_transition(file.path(), info.get(), &time, &position, 1, text, sizeof text), WMTK_OK);
    EXPECT_EQ(time, 0u);
    EXPECT_NE(log.text().find("walking its structures from the start of the file"), std::string::npos);
}

TEST(RecordingIdentification, ButtonSearchNeedsVersion0007) {
    V1RecordingBuilder builder(5);
    builder.add_samples(48, kV1StartSync);
    TempFile file(builder.build());
    // Eight bytes that match no known magic.
    TempFile unknown(bytes_of("NOTAFILE"));
    LogCapture log;
    auto info = zeroed_info();
    uint64_t time = 0;
    int64_t position = 0;
    // A null text buffer with length 0 is not a null-parameter error. The call fails because the
    // file is version 5 and only 0007 supports the button search, as the log line says.
    EXPECT_EQ(wmtk_find_button_transition(file.path(), info.get(), &time, &position, 1, nullptr, 0), WMTK_FILE_ERROR);
    EXPECT_NE(log.text().find("unable to find button transitions in this version of the file format\n"),
              std::string::npos);
    // An unknown magic is also refused with FILE_ERROR.
    EXPECT_EQ(wmtk_find_button_transition(unknown.path(), info.get(), &time, &position, 1, nullptr, 0),
              WMTK_FILE_ERROR);
}

// Every pointer argument of each entry point is checked before any file work, and the log names
// the offending parameter.
TEST(RecordingIdentification, NullArgumentsAreRefused) {
    TempFile file(bytes_of("WMTK0007"));
    auto info = zeroed_info();
    wmtk_file_version_t version;
    uint32_t value;
    uint64_t time = 0;
    int64_t position = 0;
    LogCapture log;
    EXPECT_EQ(wmtk_get_wmtk_file_version(nullptr, &version), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log.text().find("parameter 'filepath' is null"), std::string::npos);
    EXPECT_EQ(wmtk_get_wmtk_file_version(file.path(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_get_wmtk_file_version_fh(nullptr, &version), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_read_raw_file_info(nullptr, info.get()), WMTK_NULL_PARAMETER_ERROR);
    // The null path reaches the raw reader's check under the parameter name 'file'.
    EXPECT_NE(log.text().find("parameter 'file' is null"), std::string::npos);
    EXPECT_EQ(wmtk_read_raw_file_info(file.path(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_read_file_info(nullptr, info.get()), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_read_raw_file_info_num_samples(file.path(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_read_raw_file_info_sample_rate(nullptr, &value), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_button_transition(nullptr, info.get(), &time, &position, 1, nullptr, 0),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_button_transition(file.path(), nullptr, &time, &position, 1, nullptr, 0),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_button_transition(file.path(), info.get(), nullptr, &position, 1, nullptr, 0),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_button_transition(file.path(), info.get(), &time, nullptr, 1, nullptr, 0),
              WMTK_NULL_PARAMETER_ERROR);
    FILE* f = std::fopen(file.path(), "rb");
    // The per-version stream readers called directly. f is an open stream of a valid file, so the
    // second call fails only on the null info.
    for (auto reader : {wmtk_read_file_info_0005, wmtk_read_file_info_0006, wmtk_read_file_info_0007}) {
        EXPECT_EQ(reader(nullptr, info.get()), WMTK_NULL_PARAMETER_ERROR);
        EXPECT_EQ(reader(f, nullptr), WMTK_NULL_PARAMETER_ERROR);
    }
    std::fclose(f);
    EXPECT_NE(log.text().find("parameter 'in_file' is null"), std::string::npos);
    EXPECT_NE(log.text().find("parameter 'info' is null"), std::string::npos);
}

}  // namespace
}  // namespace wmtk_test
