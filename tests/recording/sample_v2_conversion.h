// The examples' second-generation sample recording converted to HDF5 by the kit, as a test's
// starting point: a good recording of the kit's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/convert/data_app_v2_convert.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/hdf_test_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

namespace hdf_test {

// The sensor's group name in the converted recording ("XI-<id>").
inline std::string sample_v2_group() {
    char group[32];
    std::snprintf(group, sizeof group, "XI-%06u", wmtk::samples::kSampleV2SensorId);
    return group;
}

// What a whole-span conversion of a second-generation recording to HDF5 gave.
struct V2Conversion {
    int status = -1;
    wmtk_device_info_t device{};  // the recording's, as its information gave it
    uint64_t epoch = 0;           // the epoch offset of its times
    std::string log;              // the conversion's log, with `capture_log`
};

// Converts the second-generation recording in the file `raw` as a conversion run does, from its
// own information (its whole span, SI and filtered values, every orientation model), to the HDF5
// file `h5`. With `capture_log` the conversion's log lines are kept in the result (not the
// information read's); otherwise they go to the log as set. With `raw_only` it stores raw values
// alone. With `span`, the span and epoch offset are that information's instead (the conversion's
// own decisions, apart from what its information read counts). A step that fails is a test failure.
inline V2Conversion convert_v2_to_h5(const std::string& raw, const std::string& h5, bool capture_log = false,
                                     bool raw_only = false, const wmtk_recording_info_t* span = nullptr) {
    V2Conversion c;
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return c;
    wmtk_recording_info_t info{};
    {
        wmtk_test::LogCapture quiet;
        EXPECT_EQ(wmtk_read_file_info_2001(in, &info), 0);
    }
    if (span != nullptr) {
        info.epoch_time_offset_us = span->epoch_time_offset_us;
        info.start_sync_count = span->start_sync_count;
        info.end_sync_count = span->end_sync_count;
    }
    c.device = info.device_info;
    c.epoch = info.epoch_time_offset_us;
    wmtk_conversion_parameter_t params{};
    params.fin = in;
    params.info = &c.device;
    params.store_raw = raw_only;
    params.store_si = !raw_only;
    params.store_filtered = !raw_only;
    params.csv_delimiter = ',';
    params.epoch_time_offset_us = info.epoch_time_offset_us;
    params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    params.sync_start_us = info.start_sync_count + info.epoch_time_offset_us;
    params.sync_end_us = info.end_sync_count + info.epoch_time_offset_us;
    const hid_t file = wmtk_create_file_hdf_v2(h5.c_str(), &c.device, 1, false, false);
    EXPECT_GE(file, 0);
    if (file >= 0) {
        params.fout_hdf = file;
        if (capture_log) {
            wmtk_test::LogCapture log;
            c.status = wmtk_convert_raw_2001(&params);
            c.log = log.text();
        } else {
            c.status = wmtk_convert_raw_2001(&params);
        }
        EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    }
    std::fclose(in);
    return c;
}

// Writes `bytes` to the file `path`; false (and a test failure) when it cannot.
inline bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return false;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    return std::fclose(out) == 0;
}

// Writes the sample recording into `dir` and converts it (SI and filtered values, every
// orientation model) to "sample_v2.h5" there; the HDF5 file's path. A step that fails is a
// test failure and leaves the path of whatever was written. The log is left at debug level.
inline std::string convert_sample_v2(const scratch_dir& dir) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    const std::string raw = dir.file("sample_v2.raw");
    const std::string h5 = dir.file("sample_v2.h5");
    if (write_bytes(raw, wmtk::samples::sample_v2_recording())) {
        EXPECT_EQ(convert_v2_to_h5(raw, h5).status, 0);
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
    return h5;
}

// The rows of a second-generation recording's conversion to HDF5 (`convert_v2_to_h5`, log kept).
struct V2Rows {
    int status = -1;
    std::string log;
    uint64_t epoch = 0;
    std::vector<uint64_t> time;
    std::vector<double> values;       // acceleration, rate and field: 9 a row (NaN where a dataset is short)
    std::vector<double> orientation;  // 4 a row, as stored
    std::vector<uint64_t> status_times;
};

// The rows of `a` that `b` does not hold at the same Time with the same values.
inline int rows_missing(const V2Rows& a, const V2Rows& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.time.size(); ++i) {
        const auto at = std::lower_bound(b.time.begin(), b.time.end(), a.time[i]);
        const auto j = static_cast<std::size_t>(at - b.time.begin());
        n += at == b.time.end() || *at != a.time[i] ||
             !std::equal(a.values.begin() + 9 * i, a.values.begin() + 9 * i + 9, b.values.begin() + 9 * j);
    }
    return n;
}

inline V2Rows convert_v2_rows(const std::vector<uint8_t>& bytes, const wmtk_recording_info_t* span = nullptr) {
    V2Rows r;
    scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    if (!write_bytes(raw, bytes)) return r;
    const V2Conversion c = convert_v2_to_h5(raw, h5, true, false, span);
    r.status = c.status;
    r.log = c.log;
    r.epoch = c.epoch;
    const std::string group = std::string("/Sensors/") + c.device.case_id + "/";
    r.time = read_dataset<uint64_t>(h5, group + "Time");
    r.status_times = read_dataset<uint64_t>(h5, group + "Errors/Time");
    r.orientation = read_dataset<double>(h5, std::string("/Processed/") + c.device.case_id + "/Orientation");
    const std::vector<double> sensors[] = {read_dataset<double>(h5, group + "Accelerometer"),
                                           read_dataset<double>(h5, group + "Gyroscope"),
                                           read_dataset<double>(h5, group + "Magnetometer")};
    for (const std::vector<double>& d : sensors) EXPECT_EQ(d.size(), 3 * r.time.size());
    r.values.reserve(9 * r.time.size());
    for (std::size_t row = 0; row < r.time.size(); ++row) {
        for (const std::vector<double>& d : sensors) {
            for (std::size_t k = 3 * row; k < 3 * row + 3; ++k)
                r.values.push_back(k < d.size() ? d[k] : std::numeric_limits<double>::quiet_NaN());
        }
    }
    return r;
}

}  // namespace hdf_test
