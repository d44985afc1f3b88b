// The examples' second-generation sample recording converted to HDF5 by the kit, as a test's
// starting point: a good recording of the kit's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/data_app_v2_convert.h"
#include "recording/data_app_v2_hdf.h"
#include "recording/data_app_v2_info.h"
#include "recording/hdf_test_support.h"
#include "sample_recordings.h"

namespace hdf_test {

// The sensor's group name in the converted recording ("XI-<id>").
inline std::string sample_v2_group() {
    char group[32];
    std::snprintf(group, sizeof group, "XI-%06u", wmtk::samples::kSampleV2SensorId);
    return group;
}

// Writes the sample recording into `dir` and converts it (SI and filtered values, every
// orientation model) to "sample_v2.h5" there; the HDF5 file's path. A step that fails is a
// test failure and leaves the path of whatever was written. The log is left at debug level.
inline std::string convert_sample_v2(const scratch_dir& dir) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    const std::vector<uint8_t> recording = wmtk::samples::sample_v2_recording();
    const std::string raw = dir.file("sample_v2.raw");
    const std::string h5 = dir.file("sample_v2.h5");
    std::FILE* out = std::fopen(raw.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return h5;
    EXPECT_EQ(std::fwrite(recording.data(), 1, recording.size(), out), recording.size());
    std::fclose(out);
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return h5;
    wmtk_recording_info_t info{};
    EXPECT_EQ(wmtk_read_file_info_2001(in, &info), 0);
    wmtk_device_info_t device = info.device_info;
    wmtk_conversion_parameter_t params{};
    params.fin = in;
    params.info = &device;
    params.store_si = true;
    params.store_filtered = true;
    params.csv_delimiter = ',';
    params.epoch_time_offset_us = info.epoch_time_offset_us;
    params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    params.sync_start_us = info.start_sync_count + info.epoch_time_offset_us;
    params.sync_end_us = info.end_sync_count + info.epoch_time_offset_us;
    const hid_t file = wmtk_create_file_hdf_v2(h5.c_str(), &device, 1, false, false);
    EXPECT_GE(file, 0);
    if (file >= 0) {
        params.fout_hdf = file;
        EXPECT_EQ(wmtk_convert_raw_2001(&params), 0);
        EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    }
    std::fclose(in);
    wmtk_set_log_level(WMTK_LL_DEBUG);
    return h5;
}

}  // namespace hdf_test
