// A compressed recording whose scale-offset filter parameters disagree with their dataset (the
// element size stored with the filter changed from 8 to 0x10000008, 4 bytes of the file): every
// reader of the dataset refuses it with 20 and a line naming it, and reprocessing leaves the file
// as it was. HDF5 decodes a chunk with the stored parameters, so without the check the read runs
// off its buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

constexpr const char* kFilterCase = "AB-001230";

std::string compressed_recording(const scratch_dir& dir) {
    const std::string path = dir.file("compressed.h5");
    wmtk_device_info_t info = v2_info(kFilterCase, 1234);
    info.v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = 100;
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), &info, 1, true);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records = v2_records(0, 300);
    LogCapture quiet;
    EXPECT_EQ(wmtk_write_record_list_hdf(file, &info, records.data(), 0, 1, 300, false, true, true), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

// The first five stored parameters of the dataset's scale-offset filter (scale type and factor,
// elements per chunk, type class, element size), as they lie in the file.
std::string stored_parameters(const std::string& file, const std::string& dataset) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
    const hid_t plist = H5Dget_create_plist(d);
    unsigned flags = 0, config = 0;
    unsigned values[20] = {};
    size_t count = 20;
    EXPECT_GE(H5Pget_filter_by_id2(plist, H5Z_FILTER_SCALEOFFSET, &flags, &count, values, 0, nullptr, &config), 0);
    H5Pclose(plist);
    H5Dclose(d);
    H5Fclose(f);
    EXPECT_GE(count, 5u);
    EXPECT_EQ(values[4], 8u);
    std::string bytes;
    for (int k = 0; k < 5; ++k) {
        const uint32_t v = values[k];
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
    return bytes;
}

// Sets the stored element size to 0x10000008 wherever the parameters lie; how many places.
int break_element_size(const std::string& file, const std::string& parameters) {
    std::string bytes = read_text(file);
    int changed = 0;
    for (size_t at = bytes.find(parameters); at != std::string::npos; at = bytes.find(parameters, at + 1)) {
        bytes[at + 19] = 0x10;
        ++changed;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return changed;
}

TEST(HdfFilterParameters, AnElementSizeThatDisagreesWithTheTypeIsRefused) {
    scratch_dir dir;
    const std::string path = compressed_recording(dir);
    const std::string dataset = std::string("/Sensors/") + kFilterCase + "/Gyroscope";
    ASSERT_GE(break_element_size(path, stored_parameters(path, dataset)), 1);
    const std::string refused = "Dataset " + dataset + " refused: its scale-offset filter is set for ";
    const std::string broken = read_text(path);
    {
        double values[30] = {};
        int start[2] = {0, 0}, shape[2] = {10, 3}, stride[2] = {1, 1};
        LogCapture log;
        EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), kFilterCase, "Gyroscopes", values, 2, start, shape, stride),
                  WMTK_FILE_ERROR);
        EXPECT_TRUE(
            log.contains(refused + "8000 elements of 268435464 bytes, its chunks hold 8000 elements of 8 bytes\n"))
            << log.text();
    }
    {
        LogCapture log;
        std::string name = path;
        EXPECT_EQ(wmtk_reprocess_orientation(name.data()), WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains(refused)) << log.text();
        EXPECT_TRUE(read_text(path) == broken);
    }
    {
        LogCapture log;
        EXPECT_EQ(wmtk_convert_h5_to_csv(path.c_str(), dir.file("out.csv").c_str(), ','), WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains(refused)) << log.text();
    }
}

}  // namespace
