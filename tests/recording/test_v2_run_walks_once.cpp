// A conversion run reads a second-generation recording's information by the same walk and decisions
// its converter converts by; the run keeps them for the converter, which walks and decides no more.
// What the run writes and says must be what the converter gives on a walk of its own: the same
// rows and data-status rows, and each of the converter's warnings said as often (a line said by
// both walks, or a summary of repeated lines split between them, would differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"

namespace v2_run_walks_once {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kFirstData = 12;  // the sample's first data sector

// How often each warning of `log` is said, by its text after the level.
std::map<std::string, int> warnings(const std::string& log) {
    std::map<std::string, int> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(":WRN: ");
        if (at != std::string::npos) ++out[line.substr(at)];
    }
    return out;
}

// `bytes` converted by the converter on its own (its information read first, quietly) and by a
// conversion run, the whole span or `unsynchronized`: the rows and data-status rows of both must
// be the same, and each warning the converter gives said as often by the run.
void expect_run_as_own(const std::vector<uint8_t>& bytes, bool unsynchronized) {
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string own_h5 = dir.file("own.h5");
    const std::string run_h5 = dir.file("run.h5");
    ASSERT_TRUE(hdf_test::write_bytes(raw, bytes));
    std::string own_log;
    if (!unsynchronized) {
        const hdf_test::V2Conversion own = hdf_test::convert_v2_to_h5(raw, own_h5, true);
        ASSERT_EQ(own.status, 0) << own.log;
        own_log = own.log;
    } else {
        wmtk_recording_info_t info{};
        std::FILE* in = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        {
            wmtk_test::LogCapture quiet;
            ASSERT_EQ(wmtk_read_file_info_2001(in, &info), WMTK_OK);
        }
        wmtk_device_info_t device = info.device_info;
        wmtk_conversion_parameter_t params{};
        params.fin = in;
        params.info = &device;
        params.store_si = params.store_filtered = true;
        params.csv_delimiter = ',';
        params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
        params.store_unsynchronized = true;
        params.epoch_time_offset_us = info.epoch_time_offset_us;
        params.sync_end_us = INT64_MAX;
        const hid_t file = wmtk_create_file_hdf_v2(own_h5.c_str(), &device, 1, false, false);
        ASSERT_GE(file, 0);
        params.fout_hdf = file;
        {
            wmtk_test::LogCapture log;
            EXPECT_EQ(wmtk_convert_raw_2001(&params), WMTK_OK);
            own_log = log.text();
        }
        EXPECT_EQ(wmtk_close_file_hdf(file), 0);
        std::fclose(in);
    }
    wmtk_file_conversion_parameter_t p;
    wmtk_initialize_file_conversion_parameters(&p);
    std::string name = raw;
    char* files[] = {name.data()};
    p.files_to_convert = files;
    p.nFiles = 1;
    p.file_out = const_cast<char*>(run_h5.c_str());
    p.compress = false;
    p.store_unsynchronized = unsynchronized;
    wmtk_test::LogCapture log;
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK) << log.text();

    const std::string group = "/Sensors/" + hdf_test::sample_v2_group() + "/";
    EXPECT_GT(hdf_test::read_dataset<uint64_t>(own_h5, group + "Time").size(), 2000u);
    for (const char* rows : {"Time", "Errors/Time"}) {
        EXPECT_EQ(hdf_test::read_dataset<uint64_t>(run_h5, group + rows),
                  hdf_test::read_dataset<uint64_t>(own_h5, group + rows))
            << rows;
    }
    for (const char* rows : {"Accelerometer", "Gyroscope", "Magnetometer"}) {
        EXPECT_EQ(hdf_test::read_dataset<double>(run_h5, group + rows),
                  hdf_test::read_dataset<double>(own_h5, group + rows))
            << rows;
    }
    const std::map<std::string, int> run = warnings(log.text());
    for (const auto& [line, times] : warnings(own_log)) {
        const auto said = run.find(line);
        EXPECT_EQ(said == run.end() ? 0 : said->second, times) << line;
    }
}

// Every adjacent pair of the sample's data sectors swapped: a stretch of the plan for every sector,
// and a line for each up to 10, then one line for the rest.
std::vector<uint8_t> pairs_swapped(std::vector<uint8_t> bytes) {
    for (std::size_t s = kFirstData; s + 1 < bytes.size() / kSector; s += 2) {
        std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector),
                         bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSector),
                         bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSector));
    }
    return bytes;
}

// Every fourth of the sample's data sectors set to 0xFF: bytes the walk passes over, and says so.
std::vector<uint8_t> fourth_sectors_blanked(std::vector<uint8_t> bytes) {
    for (std::size_t s = kFirstData + 4; s + 4 < bytes.size() / kSector; s += 4) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector), kSector, uint8_t{0xFF});
    }
    return bytes;
}

TEST(V2RunWalksOnce, TheRunWritesAndSaysWhatTheConverterDoesOnItsOwnWalk) {
    const std::vector<uint8_t> clean = wmtk::samples::sample_v2_recording();
    const std::size_t sectors = clean.size() / kSector;
    const std::vector<uint8_t> swapped = pairs_swapped(clean);
    const std::vector<uint8_t> blanked = fourth_sectors_blanked(clean);
    std::vector<uint8_t> moved = clean;  // the sync clock 2 s ahead from the middle on: repaired
    for (std::size_t s = sectors / 2; s < sectors; ++s) {
        for (std::size_t p = s * kSector; p + 40 <= (s + 1) * kSector;) {
            const std::size_t size = moved[p] | std::size_t{moved[p + 1]} << 8;
            if (size < 4 || p + size > (s + 1) * kSector) break;
            if (moved[p + 2] == 13) {  // a compressed block: its start sync time, 8 bytes from byte 16
                uint64_t sync = 0;
                for (std::size_t b = 8; b-- > 0;) sync = sync << 8 | moved[p + 16 + b];
                sync += 2'000'000;
                for (std::size_t b = 0; b < 8; ++b) moved[p + 16 + b] = static_cast<uint8_t>(sync >> (8 * b));
            }
            p += size;
        }
    }
    std::vector<uint8_t> cut(clean.begin(), clean.end() - 300);  // ends inside a structure
    const struct {
        const char* what;
        const std::vector<uint8_t>& bytes;
    } cases[] = {{"in order", clean},
                 {"every pair of sectors swapped", swapped},
                 {"every fourth sector 0xFF", blanked},
                 {"the sync clock ahead from the middle on", moved},
                 {"cut inside a structure", cut}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        expect_run_as_own(k.bytes, false);
    }
}

// A run that stores the samples unsynchronized repairs no sync time: its converter walks the
// recording itself (and decides nothing), and the run keeps no walk for it.
TEST(V2RunWalksOnce, AnUnsynchronizedRunConvertsByTheConvertersOwnWalk) {
    expect_run_as_own(fourth_sectors_blanked(wmtk::samples::sample_v2_recording()), true);
}

}  // namespace
}  // namespace v2_run_walks_once
