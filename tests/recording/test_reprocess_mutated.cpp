// Reprocessing damaged recordings: whatever the damage, a run that fails leaves the file exactly
// as it was, and the process survives the run (including the HDF5 library shutdown at its end).
// The recordings are the kit's own, damaged by single-byte changes and truncations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

using namespace hdf_test;

namespace {

// A small second-generation recording with one sensor and 12 rows, uncompressed or compressed.
std::string write_small_recording(const scratch_dir& dir, const std::string& name, bool compress) {
    const std::string path = dir.file(name);
    wmtk_device_info_t info = v2_info("AB-000001", 1);
    info.v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = 100;
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), &info, 1, compress);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records = v2_records(0, 12);
    wmtk_test::LogCapture quiet;
    EXPECT_EQ(wmtk_write_record_list_hdf(file, &info, records.data(), 0, 1, 12, false, true, compress), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The damaged copies of `original`: each byte at a stride through the file inverted (the file
// also carrying 64 bytes past its declared end, as a longer file partly overwritten does), and the
// file cut at a stride through its length.
std::vector<std::string> damaged_copies(const std::string& original) {
    std::vector<std::string> out;
    const std::size_t stride = original.size() / 120 + 1;
    for (std::size_t at = 0; at < original.size(); at += stride) {
        std::string copy = original + std::string(64, '\x5a');
        copy[at] = static_cast<char>(~copy[at]);
        out.push_back(copy);
    }
    // The superblock's address of the driver information block (bytes 48 to 55; none is
    // all ones) pointing far past the file: a read-write close fails on it, and the library
    // shutdown after that failed close crashed.
    std::string far = original;
    far[55] = 0;
    out.push_back(far);
    for (std::size_t cut = original.size() / 20; cut < original.size(); cut += original.size() / 20) {
        out.push_back(original.substr(0, cut));
    }
    return out;
}

// Runs in a child: every damaged copy of both layouts reprocessed; prints how many runs failed
// and how many of those changed their file.
[[noreturn]] void sweep(const scratch_dir& dir) {
    int runs = 0, failed = 0, changed = 0;
    for (const bool compress : {false, true}) {
        const std::string original = read_text(write_small_recording(dir, "original.h5", compress));
        for (const std::string& damaged : damaged_copies(original)) {
            std::string path = dir.file("damaged.h5");
            write_bytes(path, damaged);
            int status = 0;
            {
                wmtk_test::LogCapture quiet;
                status = wmtk_reprocess_orientation(path.data());
            }
            ++runs;
            if (status == WMTK_OK) continue;
            ++failed;
            if (read_text(path) != damaged) ++changed;
        }
    }
    std::fprintf(stderr, "runs %d, %s failed, %d changed\n", runs, failed >= 10 ? "ten or more" : "fewer than ten",
                 changed);
    std::fflush(stderr);
    std::error_code ignored;
    std::filesystem::remove_all(dir.file(""), ignored);
    std::_Exit(0);
}

class ReprocessDamaged : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    scratch_dir dir;
};

TEST_F(ReprocessDamaged, AFailedRunLeavesTheFileAsItWas) {
    EXPECT_EXIT(sweep(dir), ::testing::ExitedWithCode(0), "ten or more failed, 0 changed\n");
}

}  // namespace
