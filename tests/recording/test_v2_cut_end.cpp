// A second-generation recording whose end was cut (a copy stopped early, a card pulled) converts up
// to its last whole sample, through the whole pipeline: its rows are the first rows of the whole
// recording's conversion, and one warning names the file and the bytes left unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "hdf_test_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

using wmtk_test::LogCapture;

// Named: the test sources are compiled together.
namespace cut_end {

struct Structure {
    std::size_t offset;
    std::size_t size;
    uint8_t type;
};

// The structures of a well-formed recording after its 78-byte header, in file order.
std::vector<Structure> structures(const std::vector<uint8_t>& bytes) {
    std::vector<Structure> out;
    for (std::size_t p = v2rec::kFileHeaderSize; p + 4 <= bytes.size();) {
        const std::size_t size = bytes[p] | static_cast<std::size_t>(bytes[p + 1]) << 8;
        if (size < 4 || bytes[p + 3] != 'M') break;
        out.push_back({p, size, bytes[p + 2]});
        p += size;
    }
    return out;
}

bool is_sample(const Structure& s) { return s.type == v2rec::kData || s.type == v2rec::kDataCompressed; }

// The n-th sample structure (from the end when n is negative).
Structure sample_structure(const std::vector<uint8_t>& bytes, int n) {
    std::vector<Structure> samples;
    for (const Structure& s : structures(bytes))
        if (is_sample(s)) samples.push_back(s);
    return samples.at(static_cast<std::size_t>(n >= 0 ? n : static_cast<int>(samples.size()) + n));
}

// A recording of DATA structures (two raw and three SI readings each) at 128 Hz.
std::vector<uint8_t> data_recording(int n) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    for (int i = 0; i < n; ++i) {
        v2rec::Sample s = b.sample(v2rec::kSync0 + static_cast<uint64_t>(i) * 15625u / 2u,
                                   v2rec::kMcu0 + static_cast<uint64_t>(i) * 15625u / 2u);
        s.si = {v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}},
                v2rec::SiReading{4, 25, {0.125f, -0.25f + 0.001f * i, 1.0f}},
                v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f + 0.1f * i}}};
        b.data(s);
    }
    return b.bytes();
}

struct Converted {
    int status = -1;
    std::string log;
    std::string raw;       // the recording's path as the kit names it
    int cut_warnings = 0;  // lines about bytes past the last whole structure
    std::vector<uint64_t> time;
    std::vector<double> accel, orientation;
};

// The recording through the pipeline into an uncompressed HDF5 file.
Converted convert(const hdf_test::scratch_dir& dir, const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string raw = dir.file(name + ".raw");
    std::string out = dir.file(name + ".h5");
    {
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    std::string in = raw;
    char* names[] = {in.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = 1;
    p.file_out = out.data();
    p.compress = false;
    Converted c;
    {
        LogCapture log;
        c.status = wmtk_process_raw3(&p);
        c.log = log.text();
        c.cut_warnings = log.count("past its last whole structure");
    }
    // The groups are named by the sensor's id (file header bytes 22 to 25).
    const unsigned id = bytes[22] | bytes[23] << 8 | bytes[24] << 16 | static_cast<unsigned>(bytes[25]) << 24;
    char group[32];
    std::snprintf(group, sizeof group, "XI-%06u", id);
    c.time = hdf_test::read_dataset<uint64_t>(out, std::string("/Sensors/") + group + "/Time");
    c.accel = hdf_test::read_dataset<double>(out, std::string("/Sensors/") + group + "/Accelerometer");
    c.orientation = hdf_test::read_dataset<double>(out, std::string("/Processed/") + group + "/Orientation");
    c.raw = std::filesystem::canonical(raw).string();
    return c;
}

template <typename T>
bool starts_with(const std::vector<T>& whole, const std::vector<T>& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(V2CutEnd, ConvertsUpToTheLastWholeSampleWithOneWarning) {
    hdf_test::scratch_dir dir;
    const std::vector<uint8_t> compressed = wmtk::samples::sample_v2_recording();
    const std::vector<uint8_t> plain = data_recording(600);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* whole;
        std::size_t cut;      // the file's new size
        std::size_t ignored;  // bytes the warning names; 0: no warning
    };
    const Structure last_data = sample_structure(plain, -3);
    const Structure late_block = sample_structure(compressed, -5);
    const Structure first_block = sample_structure(compressed, 1);
    const std::size_t boundary = compressed.size() / 2 / v2rec::kBlock * v2rec::kBlock;
    const Case cases[] = {
        {"inside a DATA structure", &plain, last_data.offset + 40, 40},
        {"inside a compressed block", &compressed, late_block.offset + late_block.size / 2, late_block.size / 2},
        {"inside a structure header", &compressed, late_block.offset + 2, 2},
        {"on a block boundary", &compressed, boundary, 0},
        {"within the first block of samples", &compressed, first_block.offset + 50, 50},
    };
    const Converted plain_whole = convert(dir, plain, "plain");
    const Converted compressed_whole = convert(dir, compressed, "compressed");
    ASSERT_EQ(plain_whole.status, 0) << plain_whole.log;
    ASSERT_EQ(compressed_whole.status, 0) << compressed_whole.log;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted& whole = c.whole == &plain ? plain_whole : compressed_whole;
        const std::vector<uint8_t> bytes(c.whole->begin(), c.whole->begin() + static_cast<std::ptrdiff_t>(c.cut));
        const Converted cut = convert(dir, bytes, "cut" + std::to_string(n++));
        EXPECT_EQ(cut.status, 0) << cut.log.substr(0, 4000);
        if (cut.status != 0) continue;
        const std::size_t rows = cut.time.size();
        EXPECT_GT(rows, 0u);
        EXPECT_LT(rows, whole.time.size());
        EXPECT_EQ(cut.accel.size(), 3 * rows);
        EXPECT_EQ(cut.orientation.size(), 4 * rows);
        EXPECT_TRUE(starts_with(whole.time, cut.time));
        EXPECT_TRUE(starts_with(whole.accel, cut.accel));
        EXPECT_TRUE(starts_with(whole.orientation, cut.orientation));
        const std::string warning =
            "Recording '" + cut.raw + "' ends in " + std::to_string(c.ignored) + " bytes past its last whole structure";
        EXPECT_EQ(cut.log.find(":WRN: " + warning + "; they are ignored\n") != std::string::npos, c.ignored != 0)
            << cut.log.substr(0, 4000);
        EXPECT_EQ(cut.cut_warnings, c.ignored != 0 ? 1 : 0);
    }
}

}  // namespace cut_end
