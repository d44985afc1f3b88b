// Every refusal of a first-generation recording, by its information reader or its converter,
// names the recording in each of its error lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/convert/data_app_v1_convert.h"
#include "recording/v1_conversion_support.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

// The error lines of `log` that do not name the file `path`.
std::vector<std::string> unnamed_error_lines(const LogCapture& log, const std::string& path) {
    // Collects the error lines that lack the path; an empty result means every error line in the
    // log named the recording.
    std::vector<std::string> unnamed;
    std::istringstream lines(log.text());
    std::string line;
    while (std::getline(lines, line)) {
        // A line counts as an error line only if it contains ":ERR: ". The path match is a plain
        // substring search, so any occurrence of the path anywhere in the line is enough.
        if (line.find(":ERR: ") != std::string::npos && line.find(path) == std::string::npos) unnamed.push_back(line);
    }
    return unnamed;
}

// A good recording of `version` with three DATA blocks, to be damaged.
std::vector<uint8_t> refusal_recording(int version) {
    V1RecordingBuilder b(version);
    b.add_samples(72, S);
    return b.build();
}

TEST(V1Refusals, EveryRefusalNamesTheRecording) {
    struct Case {
        const char* what;
        // Damages the recording's bytes in place. The cases' lambdas capture nothing, so they
        // convert to this plain function pointer.
        void (*edit)(std::vector<uint8_t>&);
        bool info_refuses;  // the information reader refuses it too
        const char* line;   // after "Recording '<path>' is refused: "
    };
    const Case cases[] = {
        {"13 blocks", [](std::vector<uint8_t>& r) { r.resize(13 * kV1Block); }, true,
         "it holds 13 blocks, too few for its 12 leading blocks and two DATA blocks (nBlocks < 13)\n"},
        {"100 bytes", [](std::vector<uint8_t>& r) { r.resize(100); }, true, "its header block cannot be read whole\n"},
        {"header block only", [](std::vector<uint8_t>& r) { r.resize(kV1Block); }, true,
         "Unable to read from data file\n"},
        {"rate 0", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 16, 0, 2); }, true,
         "Header sample rate 0 Hz is out of range (1 to 2560 Hz)\n"},
        {"rate 3000", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 16, 3000, 2); }, true,
         "Header sample rate 3000 Hz is out of range (1 to 2560 Hz)\n"},
        {"decimation 0", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 18, 0, 2); }, false,
         "Header decimation factor is 0 without decimation bypass\n"},
        {"header magic damaged", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 0, 0xFFFFFFFF, 4); }, true,
         "DATA block before the header block: no sample rate\n"},
    };
    // Each case starts from a fresh version-7 recording, so no case's damage carries over into the
    // next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = refusal_recording(7);
        k.edit(bytes);
        // The capture is made before the conversion so it records that conversion's lines. A new
        // capture each iteration keeps each case's log separate.
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        // Some damage, such as a decimation factor of 0, passes the information reader and is
        // refused only by the converter. This check holds each reader to its own verdict.
        EXPECT_EQ(c.info_status != WMTK_OK, k.info_refuses);
        // The converter refuses every case, whether or not the information reader did.
        EXPECT_NE(c.status, WMTK_OK);
        // The expected text runs from the ":ERR: " marker through the trailing newline, so the
        // refusal must close the line exactly as written.
        EXPECT_TRUE(log.contains(":ERR: Recording '" + c.path + "' is refused: " + k.line)) << log.text();
        EXPECT_EQ(unnamed_error_lines(log, c.path), std::vector<std::string>{});
    }
    // A stream the converter cannot read (open for appending only): its first block fails.
    TempFile file(refusal_recording(7));
    auto info = std::make_unique<wmtk_device_info_t>();
    wmtk_conversion_parameter_t params{};
    // Opening with "ab" makes the stream write-only and appending, so the converter's first block
    // read fails, on the header block.
    params.fin = std::fopen(file.path(), "ab");
    ASSERT_NE(params.fin, nullptr);
    params.info = info.get();
    params.sync_end_v1 = params.sync_end_us = UINT64_MAX;
    LogCapture log;
    // This read failure must come back as WMTK_FILE_ERROR, not as any other nonzero status.
    EXPECT_EQ(wmtk_convert_raw_0007(&params), WMTK_FILE_ERROR);
    // The test opened the stream, so it closes it after the call returns.
    std::fclose(params.fin);
    EXPECT_TRUE(log.contains(":ERR: Recording '" + std::string(file.path()) +
                             "' is refused: Failed to read block in infile: its header block\n"))
        << log.text();
    EXPECT_EQ(unnamed_error_lines(log, file.path()), std::vector<std::string>{});
}

// The older versions' converter: a decimation factor of 0 and a block whose samples would run
// past it.
TEST(V1Refusals, OlderVersionsNameTheRecording) {
    // Each case writes `value` as a 2-byte field at byte `offset` of block `block`, then expects
    // `status` and the refusal text `line`.
    struct Case {
        const char* what;
        int block;
        std::size_t offset;
        uint64_t value;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"decimation 0", 0, 18, 0, WMTK_FILE_ERROR, "Header decimation factor is 0 without decimation bypass\n"},
        {"count 81", 8, 16, 81, WMTK_BUFFER_VALIDATION,
         "ERROR: buffer bounds check, block_sample_count >= WMTK_0007_MAX_RECORDS\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = refusal_recording(5);
        // Block 0 offset 18 is the same decimation field the version-7 case edits. Block 8 offset
        // 16 receives the sample count 81 that the bounds check refuses.
        v1_put_block_field(bytes, k.block, k.offset, k.value, 2);
        TempFile file(bytes);
        auto device = std::make_unique<wmtk_device_info_t>();
        device->calibration_version_number = 4;
        FILE* in = std::fopen(file.path(), "rb");
        ASSERT_NE(in, nullptr);
        LogCapture log;
        EXPECT_EQ(wmtk_convert_raw_0005(in, device.get(), nullptr, 0, true, false, false, false, ',', nullptr, 1),
                  k.status);
        // The stream is closed before the log is checked, once the converter has returned.
        std::fclose(in);
        EXPECT_TRUE(log.contains(":ERR: Recording '" + std::string(file.path()) + "' is refused: " + k.line))
            << log.text();
        EXPECT_EQ(unnamed_error_lines(log, file.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace wmtk_test
