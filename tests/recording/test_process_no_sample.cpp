// A conversion run that would store no sample of a recording fails, for either generation: 73
// when the recording's samples were read but none lies in the span, 20 when none could be read.
// Either way one line names the recording, and the earlier output at the destination stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/data_app_process.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

void no_sample_write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A run's options: the recordings `names` into `out`, the other options at their defaults.
wmtk_file_conversion_parameter_t no_sample_run(char** names, int n, std::string& out) {
    wmtk_file_conversion_parameter_t p;
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = n;
    p.file_out = out.data();
    return p;
}

TEST(ProcessNoSample, ARunThatStoresNoSampleFailsAndKeepsTheEarlierOutput) {
    enum class Span { after_the_end, before_the_start };
    struct Case {
        const char* what;
        std::vector<uint8_t> (*recording)();
        bool hdf;
        Span span;
        const char* line;  // after "Recording '<path>' gives no sample: "
    };
    const Case cases[] = {
        {"first generation, span after its end, HDF5", wmtk::samples::sample_v1_recording, true, Span::after_the_end,
         "none of the 3200 samples read lies in the span"},
        {"first generation, span before its start, CSV", wmtk::samples::sample_v1_recording, false,
         Span::before_the_start, "none of the 3200 samples read lies in the span"},
        {"second generation, span after its end, HDF5", wmtk::samples::sample_v2_recording, true, Span::after_the_end,
         "none of the "},
        {"second generation, span before its start, CSV", wmtk::samples::sample_v2_recording, false,
         Span::before_the_start, "none of the "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        hdf_test::scratch_dir dir;
        std::string in = dir.file("recording.raw");
        no_sample_write(in, k.recording());
        std::string out = dir.file(k.hdf ? "out.h5" : "out.csv");
        const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
        no_sample_write(out, earlier);
        char* names[] = {in.data()};
        uint64_t first = 0;
        uint64_t last = 0;
        ASSERT_EQ(wmtk_find_first_and_last_common_samples(names, 1, &first, &last, 1), WMTK_OK);
        wmtk_file_conversion_parameter_t p = no_sample_run(names, 1, out);
        p.format_hdf = k.hdf;
        if (k.span == Span::after_the_end) p.sync_start = last + 1'000'000;
        if (k.span == Span::before_the_start) p.sync_end = first - 1'000'000;
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_NO_FILE_OVERLAP);
        EXPECT_TRUE(log.contains(":ERR: Recording '" + in + "' gives no sample: " + k.line)) << log.text();
        EXPECT_EQ(hdf_test::read_text(out), std::string(earlier.begin(), earlier.end()));
    }
    // Of two recordings, the one the span leaves without a sample fails the run, though the other
    // gave samples: its sensor would be missing from the output.
    hdf_test::scratch_dir dir;
    std::vector<std::string> paths;
    for (const uint32_t id : {42u, 43u}) {
        V1RecordingBuilder b(7);
        b.header().case_id = "SI-" + std::to_string(100000 + id);
        b.add_samples(240, S + (id == 43 ? 20 * 48 : 0));
        paths.push_back(dir.file("rec" + std::to_string(id) + ".raw"));
        no_sample_write(paths.back(), b.build());
    }
    char* names[] = {paths[0].data(), paths[1].data()};
    std::string out = dir.file("out.h5");
    wmtk_file_conversion_parameter_t p = no_sample_run(names, 2, out);
    p.sync_start = S;
    p.sync_end = S + 20 * 24;
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_NO_FILE_OVERLAP);
    EXPECT_EQ(log.count("' gives no sample: "), 1) << log.text();
    EXPECT_TRUE(log.contains(":ERR: Recording '" + paths[1] + "' gives no sample: none of the 240 samples read"))
        << log.text();
    EXPECT_FALSE(std::filesystem::exists(out));
}

// What a conversion that returned 0 read and stored decides the run's status. A recording none of
// whose samples can be read is refused by its information reader before its conversion; the
// conversion's own count is the last guard.
TEST(ProcessNoSample, TheSamplesReadDecideTheStatus) {
    struct Case {
        uint64_t read;
        uint64_t stored;
        int status;
        const char* line;  // after "Recording 'r.raw' gives no sample: ", or null for none
    };
    const Case cases[] = {
        {0, 0, WMTK_FILE_ERROR, "none of its samples could be read\n"},
        {24, 0, WMTK_NO_FILE_OVERLAP, "none of the 24 samples read lies in the span from 100 to 200\n"},
        {24, 1, WMTK_OK, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.read);
        wmtk_conversion_parameter_t cp{};
        cp.samples_read = k.read;
        cp.samples_stored = k.stored;
        cp.sync_start_v1 = 100;
        cp.sync_end_v1 = 200;
        LogCapture log;
        EXPECT_EQ(wmtk::recording::refuse_empty_conversion("r.raw", cp), k.status);
        if (k.line == nullptr) {
            EXPECT_EQ(log.count(":ERR: "), 0) << log.text();
        } else {
            EXPECT_TRUE(log.contains(std::string(":ERR: Recording 'r.raw' gives no sample: ") + k.line)) << log.text();
        }
    }
}

}  // namespace
}  // namespace wmtk_test
