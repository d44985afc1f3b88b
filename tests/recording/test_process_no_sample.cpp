// A conversion run that would store no sample at all fails, for either generation: 73 when the
// recordings' samples were read but none lies in the span, 20 when none could be read. Either way
// a line names each recording, and the earlier output at the destination stays. A recording that
// gives no sample beside one that does is named in a warning, and the run keeps the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/pipeline/data_app_process.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "recording/v2_recording_builder.h"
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
}

// Two recordings of one generation (sensors `kept` and `missed`) and a caller's span that lies
// inside the first only.
struct TwoRecordings {
    std::string kept, missed;  // the sensors' case ids
    std::vector<std::string> paths;
    uint64_t start = 0, end = 0;
    int rows = 0;          // the first recording's rows in the span (0: not known here)
    int read = 0;          // the second recording's samples
    int header_lines = 0;  // of the CSV text
};

TwoRecordings two_first_generation(hdf_test::scratch_dir& dir) {
    TwoRecordings t{"SI-100042", "SI-100043", {}, S, S + 20 * 24, 25, 240, 1};
    for (const uint32_t id : {42u, 43u}) {
        V1RecordingBuilder b(7);
        b.header().case_id = "SI-" + std::to_string(100000 + id);
        b.add_samples(240, S + (id == 43 ? 20 * 48 : 0));
        t.paths.push_back(dir.file("v1-" + std::to_string(id) + ".raw"));
        no_sample_write(t.paths.back(), b.build());
    }
    return t;
}

TwoRecordings two_second_generation(hdf_test::scratch_dir& dir) {
    TwoRecordings t{"XI-000042", "XI-000043", {}, 0, 0, 0, 800, 3};
    for (const uint32_t id : {42u, 43u}) {
        v2rec::FileHeader h;
        h.monitor_id = id;
        v2rec::V2RecordingBuilder b(h);
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
        b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
        b.config_value(CONFIG_V2_ENABLE_MAG, 1);
        const uint64_t later = id == 43 ? 3'000'000 : 0;  // the second starts 3 s later
        for (uint64_t i = 0; i < 800; ++i) {
            v2rec::Sample sample =
                b.sample(v2rec::kSync0 + later + i * 15625 / 2, v2rec::kMcu0 + later + i * 15625 / 2);
            sample.si = {v2rec::SiReading{8, 24, {0.5f, -1.25f, 9.75f}},
                         v2rec::SiReading{4, 25, {0.125f, -0.25f, 1.0f}},
                         v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f}}};
            b.data(sample);
        }
        t.paths.push_back(dir.file("v2-" + std::to_string(id) + ".raw"));
        b.write(t.paths.back());
    }
    wmtk_recording_info_t info{};
    LogCapture quiet;
    EXPECT_EQ(wmtk_read_raw_file_info(t.paths[0].c_str(), &info), WMTK_OK);
    t.start = info.epoch_time_offset_us + v2rec::kSync0 + 500'000;
    t.end = t.start + 1'000'000;
    return t;
}

// Of two recordings, the one a caller's span leaves without a sample does not fail the run while
// the other gives samples: the run keeps what it can and names the empty one in a warning. The empty sensor keeps its group, of no row, so that the readers and reprocessing take
// the file, and the HDF5 file converts to CSV text with that sensor left out. Both generations,
// both input orders.
TEST(ProcessNoSample, ARecordingTheSpanMissesBesideOneThatGivesSamplesIsNamedAndTheRunKeepsTheOther) {
    hdf_test::scratch_dir dir;
    for (TwoRecordings (*make)(hdf_test::scratch_dir&) : {two_first_generation, two_second_generation}) {
        const TwoRecordings t = make(dir);
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(t.kept + (swapped ? ", the empty one first" : ", the empty one second"));
            char* names[] = {const_cast<char*>(t.paths[swapped ? 1 : 0].c_str()),
                             const_cast<char*>(t.paths[swapped ? 0 : 1].c_str())};
            std::string out = dir.file(t.kept + (swapped ? "-swapped.h5" : ".h5"));
            wmtk_file_conversion_parameter_t p = no_sample_run(names, 2, out);
            p.sync_start = t.start;
            p.sync_end = t.end;
            LogCapture log;
            ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK) << log.text();
            EXPECT_EQ(log.count("' gives no sample: "), 1) << log.text();
            EXPECT_TRUE(log.contains(":WRN: Recording '" + t.paths[1] + "' gives no sample: none of the " +
                                     std::to_string(t.read) + " samples read lies in the span"))
                << log.text();
            EXPECT_EQ(log.count(":ERR: Recording"), 0) << log.text();
            int shape[2] = {};
            int rank = 0;
            ASSERT_EQ(wmtk_get_hdf_dataset_shape(out.c_str(), t.kept.c_str(), "Time", shape, &rank), WMTK_OK);
            const int rows = shape[0];
            if (t.rows != 0) {
                EXPECT_EQ(rows, t.rows);
            }
            EXPECT_GT(rows, 0);
            ASSERT_EQ(wmtk_get_hdf_dataset_shape(out.c_str(), t.missed.c_str(), "Time", shape, &rank), WMTK_OK);
            EXPECT_EQ(shape[0], 0);
            log.clear();
            EXPECT_EQ(wmtk_reprocess_orientation(out.data()), WMTK_OK) << log.text();
            const std::string csv = out + ".csv";
            log.clear();
            ASSERT_EQ(wmtk_convert_h5_to_csv(out.c_str(), csv.c_str(), ','), WMTK_OK) << log.text();
            EXPECT_TRUE(log.contains(":WRN: HDF5 file " + out + ": sensor " + t.missed +
                                     " holds no sample; it is left out of the CSV text\n"))
                << log.text();
            const std::string text = hdf_test::read_text(csv);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), rows + t.header_lines) << text.substr(0, 400);
            EXPECT_NE(text.find(t.kept), std::string::npos);
            EXPECT_EQ(text.find(t.missed), std::string::npos);
        }
    }
}

// What the conversions of a run that each returned 0 read and stored decide the run's status: it
// fails only when no recording stored a sample, and then every empty one is an error.
TEST(ProcessNoSample, TheSamplesReadAndStoredDecideTheStatus) {
    using wmtk::recording::conversion_yield;
    struct Case {
        const char* what;
        std::vector<conversion_yield> yields;
        int status;
        const char* lines;  // each recording's line, in order
    };
    const Case cases[] = {
        {"none read",
         {{0, 0, 100, 200}},
         WMTK_FILE_ERROR,
         ":ERR: Recording 'r0.raw' gives no sample: none of its samples could be read\n"},
        {"none in the span",
         {{24, 0, 100, 200}},
         WMTK_NO_FILE_OVERLAP,
         ":ERR: Recording 'r0.raw' gives no sample: none of the 24 samples read lies in the span from 100 to 200\n"},
        {"one stored", {{24, 1, 100, 200}}, WMTK_OK, ""},
        {"two, none stored",
         {{0, 0, 5, 6}, {24, 0, 5, 6}},
         WMTK_NO_FILE_OVERLAP,
         ":ERR: Recording 'r0.raw' gives no sample: none of its samples could be read\n"
         ":ERR: Recording 'r1.raw' gives no sample: none of the 24 samples read lies in the span from 5 to 6\n"},
        {"two, none read",
         {{0, 0, 5, 6}, {0, 0, 5, 6}},
         WMTK_FILE_ERROR,
         ":ERR: Recording 'r0.raw' gives no sample: none of its samples could be read\n"
         ":ERR: Recording 'r1.raw' gives no sample: none of its samples could be read\n"},
        {"three, the last stored",
         {{24, 0, 5, 6}, {0, 0, 5, 6}, {24, 3, 5, 6}},
         WMTK_OK,
         ":WRN: Recording 'r0.raw' gives no sample: none of the 24 samples read lies in the span from 5 to 6; its "
         "sensor is written without rows\n"
         ":WRN: Recording 'r1.raw' gives no sample: none of its samples could be read; its sensor is written "
         "without rows\n"},
    };
    const char* const paths[] = {"r0.raw", "r1.raw", "r2.raw"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        EXPECT_EQ(wmtk::recording::settle_empty_conversions(paths, k.yields.data(), static_cast<int>(k.yields.size())),
                  k.status);
        std::string said;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(":ERR: ") != std::string::npos ? line.find(":ERR: ") : line.find(":WRN: ");
            if (at != std::string::npos) said += line.substr(at) + "\n";
        }
        EXPECT_EQ(said, k.lines) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
