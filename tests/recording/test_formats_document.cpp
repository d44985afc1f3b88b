// The formats document (docs/formats.md) against what the kit writes: recordings of both
// generations are converted, once with the default options and once with every optional family
// (raw values on the first generation, all sensors on the second), and each file's datasets,
// types, columns and "Units" are compared with the document's table of its layout; the CSV text the
// kit makes from each file, and the one it makes straight from the recording, are compared with the
// document's column table of its generation: the header texts, the column order, the units and the
// values (tests/docs/check_formats.py).
// The recordings: the shipped sample recordings (examples/data/*.raw) and, so that both layouts
// are covered whatever samples are shipped, a second-generation recording from the test builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_csv.h>

#include "hdf_test_support.h"
#include "recording/common/data_app_csv.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

namespace {

// One way of converting: the options it sets and the terms the document's "Written" column
// gives for the datasets those options write.
struct formats_options {
    const char* name;
    bool all_families;  // store_raw (first generation) and store_all_sensors (second)
    const char* written;
};

// Converts `recording` to `out`, an HDF5 file or (`hdf` false) a CSV text with ';' between fields;
// returns the conversion's status.
int formats_convert(const std::string& recording, const std::string& out, const formats_options& o, bool hdf = true) {
    std::string in = recording, to = out;
    char* files[] = {in.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = files;
    p.nFiles = 1;
    p.file_out = to.data();
    p.format_hdf = hdf;
    p.csv_delimiter = ';';
    p.store_raw = o.all_families;
    p.store_all_sensors = o.all_families;
    wmtk_test::LogCapture quiet;
    return wmtk_process_raw3(&p);
}

// Runs the document check on `h5` and, when given, a CSV text (';' between fields, whatever decimal
// separator the user's locale gives the numbers); `from_recording` when the CSV was made from the
// recording rather than from `h5`.
void formats_run_check(const std::string& h5, const std::string& written, const std::string& csv, bool from_recording) {
    const hdf_test::command_result r =
        hdf_test::run_command(std::string(WMTK_TEST_PYTHON3) +
                              " " WMTK_SOURCE_DIR "/tests/docs/check_formats.py " WMTK_SOURCE_DIR "/docs/formats.md " +
                              h5 + " --written '" + written + "' --csv " + csv + " --delimiter ';' --decimal '" +
                              wmtk_csv_user_decimal_separator() + "'" + (from_recording ? " --from-recording" : ""));
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Makes the CSV text of `h5` and runs the document check on both.
void formats_expect_document_matches(const std::string& h5, const std::string& written) {
    const std::string csv = h5 + ".csv";
    {
        wmtk_test::LogCapture quiet;
        ASSERT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ';'), 0);
    }
    formats_run_check(h5, written, csv, false);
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
    b.config_value(CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING, 1);  // the raw accelerometer datasets too
    for (int i = 0; i < 512; ++i) {
        const uint64_t step = static_cast<uint64_t>(i) * 15625u / 2u;
        v2rec::Sample s = b.sample(v2rec::kSync0 + step, v2rec::kMcu0 + step);
        s.si = {v2rec::SiReading{8, 24, {0.0f, 0.0f, 9.80665f}}, v2rec::SiReading{4, 25, {0.0f, 0.0f, 0.0f}},
                v2rec::SiReading{5, 0, {20.0f, 0.0f, -45.0f}}};
        b.data(s);
    }
    recordings.push_back(dir.file("built_v2.raw"));
    b.write(recordings.back());

    const formats_options ways[] = {
        {"defaults", false, "always,store_si,store_filtered"},
        {"every_family", true, "always,store_si,store_filtered,store_raw,store_all_sensors"}};
    int versions_seen[2] = {0, 0};
    for (size_t i = 0; i < recordings.size(); ++i) {
        SCOPED_TRACE(recordings[i]);
        wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
        ASSERT_EQ(wmtk_get_wmtk_file_version(recordings[i].c_str(), &version), 0);
        ++versions_seen[version == WMTK_FILE_VERSION_2001 ? 1 : 0];
        for (const formats_options& way : ways) {
            SCOPED_TRACE(way.name);
            const std::string h5 = dir.file("converted_" + std::to_string(i) + "_" + way.name + ".h5");
            ASSERT_EQ(formats_convert(recordings[i], h5, way), 0);
            // The built recording logs raw accelerometer data: its raw datasets must be there.
            const bool raw_logging = way.all_families && i + 1 == recordings.size();
            const std::string written = std::string(way.written) + (raw_logging ? ",raw logging" : "");
            formats_expect_document_matches(h5, written);
            // The CSV a user gets straight from the recording (as convert_recording writes it): the
            // same columns, units and values as the HDF5 file of the same conversion.
            const std::string csv = dir.file("converted_" + std::to_string(i) + "_" + way.name + ".csv");
            ASSERT_EQ(formats_convert(recordings[i], csv, way, false), 0);
            formats_run_check(h5, written, csv, true);
        }
    }
    EXPECT_GT(versions_seen[0], 0) << "no first-generation recording converted";
    EXPECT_GT(versions_seen[1], 0) << "no second-generation recording converted";
}

}  // namespace
