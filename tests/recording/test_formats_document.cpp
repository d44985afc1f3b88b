// The formats document (docs/formats.md) against what the kit writes: recordings of both
// generations are converted with the default options and each file's datasets, types, columns and
// "Units" are compared with the document's table of its layout (tests/docs/check_formats.py).
// The recordings: the shipped sample recordings (examples/data/*.raw) and, so that both layouts
// are covered whatever samples are shipped, a second-generation recording from the test builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hdf_test_support.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

namespace {

// Converts `recording` to `h5` with the default options; returns the conversion's status.
int formats_convert(const std::string& recording, const std::string& h5) {
    std::string in = recording, out = h5;
    char* files[] = {in.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = files;
    p.nFiles = 1;
    p.file_out = out.data();
    wmtk_test::LogCapture quiet;
    return wmtk_process_raw3(&p);
}

// Runs the document check on a converted file.
void formats_expect_document_matches(const std::string& h5) {
    const hdf_test::command_result r =
        hdf_test::run_command(std::string(WMTK_TEST_PYTHON3) + " " WMTK_SOURCE_DIR "/tests/docs/check_formats.py " +
                              WMTK_SOURCE_DIR "/docs/formats.md " + h5);
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(FormatsDocument, ConvertedRecordingsOfBothGenerationsMatchTheDatasetTables) {
    hdf_test::scratch_dir dir;
    std::vector<std::string> recordings;
    for (const auto& entry : std::filesystem::directory_iterator(WMTK_SOURCE_DIR "/examples/data")) {
        if (entry.path().extension() == ".raw") recordings.push_back(entry.path().string());
    }
    ASSERT_FALSE(recordings.empty()) << "no sample recording in examples/data";

    // A second-generation recording of 4 s at 128 Hz, sensor still.
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    b.config_value(CONFIG_V2_ENABLE_PRESSURE, 1);
    for (int i = 0; i < 512; ++i) {
        const uint64_t step = static_cast<uint64_t>(i) * 15625u / 2u;
        v2rec::Sample s = b.sample(v2rec::kSync0 + step, v2rec::kMcu0 + step);
        s.si = {v2rec::SiReading{8, 24, {0.0f, 0.0f, 9.80665f}}, v2rec::SiReading{4, 25, {0.0f, 0.0f, 0.0f}},
                v2rec::SiReading{5, 0, {20.0f, 0.0f, -45.0f}}};
        b.data(s);
    }
    recordings.push_back(dir.file("built_v2.raw"));
    b.write(recordings.back());

    int versions_seen[2] = {0, 0};
    for (size_t i = 0; i < recordings.size(); ++i) {
        SCOPED_TRACE(recordings[i]);
        wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
        ASSERT_EQ(wmtk_get_wmtk_file_version(recordings[i].c_str(), &version), 0);
        ++versions_seen[version == WMTK_FILE_VERSION_2001 ? 1 : 0];
        const std::string h5 = dir.file("converted_" + std::to_string(i) + ".h5");
        ASSERT_EQ(formats_convert(recordings[i], h5), 0);
        formats_expect_document_matches(h5);
    }
    EXPECT_GT(versions_seen[0], 0) << "no first-generation recording converted";
    EXPECT_GT(versions_seen[1], 0) << "no second-generation recording converted";
}

}  // namespace
