// Shared pieces of the HDF5 recording tests: a scratch directory, device information and records,
// and checks that read the files back with h5py (Debian's system python3) and h5dump, never with
// the kit's own readers.
#pragma once

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace hdf_test {

struct command_result {
    int exit_code;
    std::string output;  // standard output and standard error
};

// The name of link `index` of group `group` of an open file, or "" past the last one.
inline std::string link_name_at(hid_t file, const char* group, hsize_t index) {
    char name[128] = {};
    ssize_t got = -1;
    H5E_BEGIN_TRY {
        got = H5Lget_name_by_idx(file, group, H5_INDEX_NAME, H5_ITER_INC, index, name, sizeof name, H5P_DEFAULT);
    }
    H5E_END_TRY;
    return got > 0 ? std::string(name) : std::string();
}

inline command_result run_command(const std::string& command) {
    command_result result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs `code` with h5py, numpy as np and the file's path as `path`; a failed assert fails the test.
inline void expect_h5py(const std::string& file, const std::string& code) {
    const std::filesystem::path script = file + ".check.py";
    {
        std::ofstream out(script);
        out << "import sys\nimport h5py\nimport numpy as np\npath = sys.argv[1]\n" << code << "\n";
    }
    const command_result result = run_command(std::string(WMTK_TEST_PYTHON3) + " " + script.string() + " " + file);
    EXPECT_EQ(result.exit_code, 0) << "h5py check failed:\n" << result.output << "\n--- script ---\n" << code;
    std::filesystem::remove(script);
}

// Header of `h5dump -H -p` with the file's own name taken out of the first line.
inline std::string h5dump_header(const std::string& file) {
    const command_result result = run_command(std::string(WMTK_TEST_H5DUMP) + " -H -p " + file);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::string text = result.output;
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.replace(0, end, "HDF5 <file> {");
    return text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares the file's header with the reviewed copy in tests/recording/golden/. On a difference
// the header printed now is left beside the file for review.
inline void expect_golden_header(const std::string& file, const std::string& golden_name) {
    const std::string header = h5dump_header(file);
    const std::string golden = read_text(std::string(WMTK_SOURCE_DIR) + "/tests/recording/golden/" + golden_name);
    if (header == golden) return;
    const std::string actual = file + ".h5dump";
    std::ofstream(actual, std::ios::binary) << header;
    const std::filesystem::path review = std::filesystem::temp_directory_path() / golden_name;
    std::filesystem::copy_file(actual, review, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "h5dump -H -p header differs from golden/" << golden_name << "; now: " << review.string();
}

// A scratch directory per test, and HDF5's file locks off (some CI file systems refuse them).
class scratch_dir {
public:
    scratch_dir() : dir_(locks_off()) {}
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    static const char* locks_off() {
        setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
        return "wmtk_hdf";
    }
    wmtk_test::TempDir dir_;
};

inline void set_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size));
}

// A second-generation sensor with every sensor enabled.
inline wmtk_device_info_t v2_info(const char* case_id, uint32_t device_id = 1001) {
    wmtk_device_info_t info{};
    info.hardware_id = 2048;
    info.device_id = device_id;
    set_text(info.case_id, sizeof(info.case_id), case_id);
    info.accelerometer_enabled_flag = true;
    info.gyroscope_enabled_flag = true;
    info.magnetometer_enabled_flag = true;
    info.pressure_enabled_flag = true;
    info.calibration_version_number = 6;
    info.user_calibration_version_number = 3;
    for (int i = 0; i < 2048; ++i) {
        info.calibration_binary_blob[i] = static_cast<uint8_t>(i);
        info.user_calibration_binary_blob[i] = static_cast<uint8_t>(255 - i % 256);
    }
    for (int i = 0; i < WMTK_MONITOR_CONFIG_VALUE_COUNT; ++i) info.v2_config.config_values[i] = 100 + i;
    info.v2_config.config_values[CONFIG_V2_ENABLE_ACCEL] = 1;
    info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] = 0;
    for (int i = 0; i < WMTK_MONITOR_CONFIG_STRING_COUNT; ++i) {
        char text[32];
        std::snprintf(text, sizeof(text), "label %d", i);
        set_text(info.v2_config.labels[i], WMTK_MONITOR_CONFIG_STRING_LENGTH, text);
    }
    set_text(info.firmware_version_string1, sizeof(info.firmware_version_string1), "2.10.3-abcdefghijklmnopqrstuvwxyz");
    return info;
}

// Record `i` of a populated second-generation stream: distinct, reproducible values.
inline wmtk_record_t v2_record(int i) {
    wmtk_record_t r{};
    r.gyro_temperature_sensor_selected = true;
    r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(i) * 10000;
    r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
    r.accl_x_axis_si = 0.001 * i;
    r.accl_y_axis_si = -9.80665 + 0.0001 * i;
    r.accl_z_axis_si = 1.5;
    r.gyro_x_axis_si = 0.00001 * i;
    r.gyro_y_axis_si = -0.2;
    r.gyro_z_axis_si = 3.14159;
    r.mag_x_axis_si = 20.0 + 0.01 * i;
    r.mag_y_axis_si = -5.5;
    r.mag_z_axis_si = 40.25;
    r.pressure_si = 101.325;
    r.temperature_si = 25.0 + 0.001 * i;
    r.orientation_quaternion0 = 1.0;
    r.orientation_quaternion1 = 0.000001 * i;
    r.orientation_quaternion2 = -0.5;
    r.orientation_quaternion3 = 0.25;
    r.accl_low_x_axis_si = 1.0 + i;
    r.accl_low_y_axis_si = 2.0;
    r.accl_low_z_axis_si = 3.0;
    r.accl_high_x_axis_si = 4.0;
    r.accl_high_y_axis_si = 5.0 + i;
    r.accl_high_z_axis_si = 6.0;
    r.accl_x_axis = static_cast<uint16_t>(-1000 - i);
    r.accl_y_axis = 2000;
    r.accl_z_axis = static_cast<uint16_t>(-3);
    r.accl_high_x_axis = -7;
    r.accl_high_y_axis = 8;
    r.accl_high_z_axis = static_cast<int16_t>(-9 - i);
    return r;
}

inline std::vector<wmtk_record_t> v2_records(int first, int count) {
    std::vector<wmtk_record_t> records;
    for (int i = 0; i < count; ++i) records.push_back(v2_record(first + i));
    return records;
}

// A first-generation sensor with every sensor enabled.
inline wmtk_device_info_t first_generation_sensor(const char* case_id) {
    wmtk_device_info_t info{};
    info.hardware_id = 0x0305;
    info.device_id = 42;
    set_text(info.case_id, sizeof(info.case_id), case_id);
    set_text(info.device_label, sizeof(info.device_label), "Left Wrist");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    info.sample_rate = 128;
    info.decimation_factor = 5;
    info.calibration_version_number = 6;
    info.user_calibration_version_number = 4;
    set_text(info.firmware_version_string1, 256, "one");
    set_text(info.firmware_version_string2, 256, "two");
    set_text(info.firmware_version_string3, 256, "three");
    return info;
}

// Record `s` of a first-generation stream: raw counts and SI values that change with `s`.
inline wmtk_record_t first_generation_record(int s) {
    wmtk_record_t r{};
    r.sync_val64 = 2560ull * 1700000000 + static_cast<uint64_t>(s) * 20;
    r.accl_x_axis = r.gyro_x_axis = r.mag_x_axis = static_cast<uint16_t>(32768 + s);
    r.accl_z_axis_si = 9.80665;
    r.gyro_x_axis_si = 0.001 * s;
    r.mag_x_axis_si = 20.0;
    r.orientation_quaternion0 = 1.0;
    r.temperature_si = 25.0;
    r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
    return r;
}

// A compressed recording of `sensors` sensors (1 or 2) and `rows` rows written by the kit: file
// format version 4 (raw and SI datasets; SI-000042, SI-000043) or 5 (AB-000001, AB-000002).
inline void write_small_recording(const std::string& path, bool v5, int rows, int sensors = 1) {
    std::vector<wmtk_device_info_t> info;
    std::vector<wmtk_record_t> records;
    for (int d = 0; d < sensors; ++d) {
        info.push_back(v5 ? v2_info(d == 0 ? "AB-000001" : "AB-000002", 1 + static_cast<uint32_t>(d))
                          : first_generation_sensor(d == 0 ? "SI-000042" : "SI-000043"));
        if (v5) info.back().v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = 100;
        for (int s = 0; s < rows; ++s) records.push_back(v5 ? v2_record(s) : first_generation_record(s));
    }
    wmtk_test::LogCapture quiet;
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), sensors, true);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, sensors, rows, !v5, true, true), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
}

// A dataset read whole with the HDF5 C calls, as double, uint64_t or uint16_t; empty when the
// dataset does not exist (without HDF5's error report) or cannot be read.
template <typename T>
std::vector<T> read_dataset(hid_t file, const std::string& path) {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, uint64_t> || std::is_same_v<T, uint16_t>);
    const hid_t type = std::is_same_v<T, double>     ? H5T_NATIVE_DOUBLE
                       : std::is_same_v<T, uint64_t> ? H5T_NATIVE_UINT64
                                                     : H5T_NATIVE_UINT16;
    std::vector<T> out;
    hid_t d = -1;
    H5E_BEGIN_TRY { d = H5Dopen2(file, path.c_str(), H5P_DEFAULT); }
    H5E_END_TRY;
    if (d < 0) return out;
    const hid_t space = H5Dget_space(d);
    out.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    if (!out.empty()) {
        const herr_t read = H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        EXPECT_GE(read, 0) << path;
        if (read < 0) out.clear();
    }
    H5Sclose(space);
    H5Dclose(d);
    return out;
}
template <typename T>
std::vector<T> read_dataset(const std::string& file, const std::string& path) {
    std::vector<T> out;
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return out;
    out = read_dataset<T>(f, path);
    H5Fclose(f);
    return out;
}

// The Times of a file's "/Annotations" rows, in the order written; empty when it has none.
inline std::vector<uint64_t> annotation_times(hid_t file) {
    std::vector<uint64_t> out;
    hid_t d = -1;
    H5E_BEGIN_TRY { d = H5Dopen2(file, "/Annotations", H5P_DEFAULT); }
    H5E_END_TRY;
    if (d < 0) return out;
    const hid_t space = H5Dget_space(d);
    out.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    const hid_t time = H5Tcreate(H5T_COMPOUND, sizeof(uint64_t));
    H5Tinsert(time, "Time", 0, H5T_NATIVE_UINT64);
    if (!out.empty() && H5Dread(d, time, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) out.clear();
    H5Tclose(time);
    H5Sclose(space);
    H5Dclose(d);
    return out;
}
inline std::vector<uint64_t> annotation_times(const std::string& file) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return {};
    std::vector<uint64_t> out = annotation_times(f);
    H5Fclose(f);
    return out;
}

}  // namespace hdf_test
