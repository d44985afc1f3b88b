// Reading recordings back: files written by the kit (versions 4 and 5) and small files made with
// h5py for the older layouts and for foreign or damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf_test_support.h"
#include "support/device_info_builders.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

// Starts from the shared first-generation builder, then overrides the label, turns on all three
// sensors and sets both calibration version numbers to 4. StoredCalibrationRecordsOfEachVersion
// later sets the user version back to 0 so that the factory record is the one stored.
wmtk_device_info_t v1_info(const char* case_id, const char* label, uint32_t device_id) {
    wmtk_device_info_t info = wmtk_test::first_generation_info(case_id, device_id);
    set_text(info.device_label, sizeof(info.device_label), label);
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    info.calibration_version_number = 4;
    info.user_calibration_version_number = 4;
    return info;
}

// Builds on v2_record but clears the second-generation sync value and sets the first-generation
// one to 2560000 + 20 * i. For example, i = 10 gives 2560200 and i = 20 gives 2560400; the
// timestamp checks compare against exactly these numbers.
wmtk_record_t v1_record(int i) {
    wmtk_record_t r = v2_record(i);
    r.v2_sync_val64_us = 0;
    r.sync_val64 = 2560ull * 1000 + static_cast<uint64_t>(i) * 20;
    return r;
}

// The version 4 file of sensors A ("SI-000042", 42) and B ("SI-000077", 77), 1000 rows each,
// uncompressed, written by the kit.
std::string write_v4(const scratch_dir& dir) {
    // Every call reuses the name v4.h5 in the scratch directory, so a test that calls this twice
    // writes the same path both times.
    const std::string path = dir.file("v4.h5");
    std::vector<wmtk_device_info_t> info = {v1_info("SI-000042", "Left Wrist", 42),
                                            v1_info("SI-000077", "Right Foot", 77)};
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), 2, false);
    EXPECT_GE(file, 0);
    constexpr int kRows = 1000;
    std::vector<wmtk_record_t> records;
    // Records are laid out sensor by sensor: all of A's 1000 rows, then all of B's. B's rows come
    // from v1_record(10000 + i), which is why the reads of SI-000077 expect record 10000 + row.
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kRows; ++i) records.push_back(v1_record(d * 10000 + i));
    // The return value is checked with EXPECT rather than ASSERT, so a failed write lets the test
    // continue, and it fails later on the read-back values.
    EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, 2, kRows, true, true, false), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

// A version 5 file of one sensor "AB-001234", 20 rows, written by the kit.
std::string write_v5(const scratch_dir& dir) {
    const std::string path = dir.file("v5.h5");
    wmtk_device_info_t info = v2_info("AB-001234", 1234);
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), &info, 1, false);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records = v2_records(0, 20);
    EXPECT_EQ(wmtk_write_record_list_hdf(file, &info, records.data(), 0, 1, 20, false, true, false), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

// Runs the h5py code against a new file in the scratch directory and returns that file's path. The
// scripts passed in refer to the file as `path`.
std::string make_h5py(const scratch_dir& dir, const std::string& name, const std::string& code) {
    const std::string path = dir.file(name);
    expect_h5py(path, code);
    return path;
}

int version_of(const std::string& path) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0);
    const int version = wmtk_read_hdf_file_format(file);
    H5Fclose(file);
    return version;
}

// Uses two passes. The first call passes a null list with n = 0 and only learns the count; the
// second passes one 16-byte slot per sensor. The status of the last call made is handed back
// through `status` when it is given. A failed first call, or a count of zero, yields an empty
// vector.
std::vector<std::string> device_list(const std::string& path, int* status = nullptr) {
    int n = 0;
    int s = wmtk_get_hdf_device_list(path.c_str(), nullptr, &n);
    std::vector<std::string> out;
    if (s == 0 && n > 0) {
        // The 16-byte slots are what the foreign-string test relies on: a 31-character id comes
        // back as 15 characters plus the terminator.
        std::vector<std::array<char, 16>> names(static_cast<size_t>(n));
        std::vector<char*> pointers;
        for (auto& name : names) pointers.push_back(name.data());
        s = wmtk_get_hdf_device_list(path.c_str(), pointers.data(), &n);
        for (auto& name : names) out.emplace_back(name.data());
    }
    if (status != nullptr) *status = s;
    return out;
}

// Counts the labels through the plain reader with a null list, then fills wmtk_monitor_label_t
// entries through the _swig variant. Both statuses must be 0, so this helper only suits files that
// have labels.
std::vector<std::string> label_list(const std::string& path) {
    int n = 0;
    EXPECT_EQ(wmtk_get_hdf_label_list(path.c_str(), nullptr, &n), 0);
    // A file whose labels are longer than the slot comes back cut to 15 characters, for example
    // "first-with-a-lo".
    std::vector<wmtk_monitor_label_t> labels(static_cast<size_t>(n));
    EXPECT_EQ(wmtk_get_hdf_label_list_swig(path.c_str(), labels.data(), &n), 0);
    std::vector<std::string> out;
    for (auto& label : labels) out.emplace_back(label.label);
    return out;
}

class HdfReaders : public ::testing::Test {
protected:
    scratch_dir dir;
};

// Version detection works on attribute spellings. A file with both the old and new spelling
// reports 1, as does a file with neither attribute. A FileFormatVersion that is an array of two
// values reports 0, and files from the kit's own writers report 4 and 5.
TEST_F(HdfReaders, FileFormatVersionRules) {
    const std::string both = make_h5py(dir, "both.h5",
                                       "f = h5py.File(path, 'w')\n"
                                       "f.attrs['File_Format_Version'] = np.int32(3)\n"
                                       "f.attrs['FileFormatVersion'] = np.int32(4)\n");
    const std::string none = make_h5py(dir, "none.h5", "h5py.File(path, 'w').create_group('x')\n");
    const std::string bad = make_h5py(dir, "bad.h5",
                                      "f = h5py.File(path, 'w')\n"
                                      "f.attrs['FileFormatVersion'] = np.array([4, 5], dtype=np.int32)\n");
    EXPECT_EQ(version_of(both), 1);
    EXPECT_EQ(version_of(none), 1);
    EXPECT_EQ(version_of(bad), 0);  // not one integer: no version the readers accept
    EXPECT_EQ(version_of(write_v4(dir)), 4);
    EXPECT_EQ(version_of(write_v5(dir)), 5);
}

// Checks the version 4 lists in the order the sensors were given to the writer, the shapes of 2-D
// and 1-D datasets, strided sample reads, and timestamps.
TEST_F(HdfReaders, Version4ListsShapesSamplesAndTimestamps) {
    const std::string path = write_v4(dir);
    EXPECT_EQ(device_list(path), (std::vector<std::string>{"SI-000042", "SI-000077"}));
    EXPECT_EQ(label_list(path), (std::vector<std::string>{"Left Wrist", "Right Foot"}));
    int n = 2;
    uint32_t modules[2] = {};
    // The module list returns the numeric device ids passed to v1_info (42 and 77), not numbers
    // taken from the case ids.
    EXPECT_EQ(wmtk_get_hdf_module_list(path.c_str(), modules, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(modules[0], 42u);
    EXPECT_EQ(modules[1], 77u);

    // The shape starts at -1 so that the check shows it was written. A 1000-row gyroscope dataset
    // reads as 2 dimensions of 1000 by 3.
    int shape[2] = {-1, -1}, ndims = 0;
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000077", "Gyroscopes", shape, &ndims), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(shape[0], 1000);
    EXPECT_EQ(shape[1], 3);
    ndims = 0;
    // A null shape pointer is accepted when only the rank is wanted; SyncValue is one-dimensional.
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000077", "SyncValue", nullptr, &ndims), 0);
    EXPECT_EQ(ndims, 1);

    // Rows 100..149 of sensor B, then every second row from 100.
    for (int step : {1, 2}) {
        std::vector<double> data(150, -1.0);
        // This selects a hyperslab: 50 rows by 3 columns, starting at row 100. With step 2 the
        // rows are 100, 102, …, 198, so the buffer's row 49 holds record 10198.
        int start[2] = {100, 0}, count[2] = {50, 3}, stride[2] = {step, 1};
        ASSERT_EQ(
            wmtk_read_hdf_dataset(path.c_str(), "SI-000077", "Accelerometers", data.data(), 2, start, count, stride),
            0);
        // The buffer is filled row-major, three doubles per row, so column c of row `row` sits at
        // row * 3 + c.
        for (int row = 0; row < 50; ++row) {
            const wmtk_record_t r = v1_record(10000 + 100 + row * step);
            EXPECT_DOUBLE_EQ(data[row * 3 + 0], r.accl_x_axis_si) << "step " << step << " row " << row;
            EXPECT_DOUBLE_EQ(data[row * 3 + 1], r.accl_y_axis_si);
            EXPECT_DOUBLE_EQ(data[row * 3 + 2], r.accl_z_axis_si);
        }
    }

    uint64_t sync[3] = {};
    // Start 10, count 3, stride 5 reads rows 10, 15 and 20 of sensor A. Their sync values are
    // 2560200, 2560300 and 2560400.
    EXPECT_EQ(wmtk_read_hdf_timestamps(path.c_str(), "SI-000042", "SyncValue", sync, 10, 3, 5), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sync[k], v1_record(10 + 5 * k).sync_val64);
    // The timestamp reader refuses a non-timestamp dataset such as Orientation with status 1 and
    // does not return 20.
    EXPECT_EQ(wmtk_read_hdf_timestamps(path.c_str(), "SI-000042", "Orientation", sync, 0, 1, 1), 1);
}

TEST_F(HdfReaders, FailedReadsReportAndLeaveTheCallersDataAlone) {
    const std::string path = write_v4(dir);
    // Every output starts at a sentinel value (7, 5, 9), so the checks after the loop show that no
    // failing call wrote into the caller's buffers.
    int shape[2] = {7, 7}, ndims = 7;
    double data[6] = {5, 5, 5, 5, 5, 5};
    uint64_t times[2] = {9, 9};
    int start[2] = {0, 0}, count[2] = {2, 3}, stride[2] = {1, 1};
    struct read_case {
        const char* monitor;
        const char* name;
        int start0;
    };
    const read_case cases[] = {
        {"SI-000042", "NoSuchData", 0},        // missing dataset
        {"SI-999999", "Accelerometers", 0},    // missing sensor
        {"SI-000042", "Accelerometers", 999},  // past the end
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(std::string(c.monitor) + " " + c.name);
        start[0] = c.start0;
        // For the past-the-end case the shape call is pointed at a missing dataset. Accelerometers
        // exists, so asking for its shape would succeed.
        EXPECT_EQ(
            wmtk_get_hdf_dataset_shape(path.c_str(), c.monitor, c.start0 ? "Calibrated/Foo" : c.name, shape, &ndims),
            20);
        EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), c.monitor, c.name, data, 2, start, count, stride), 20);
        // An unknown timestamp name ("Bad") gives 1 even when the sensor is missing too. "Time"
        // read from row 999 with a count of 2 runs past the 1000 rows and gives 20.
        EXPECT_EQ(wmtk_read_hdf_timestamps(path.c_str(), c.monitor, c.start0 ? "Time" : "Bad", times, c.start0, 2, 1),
                  c.start0 ? 20 : 1);
    }
    EXPECT_EQ(ndims, 7);
    EXPECT_EQ(shape[0], 7);
    for (double v : data) EXPECT_EQ(v, 5.0);
    EXPECT_EQ(times[0], 9u);
    // A rank that does not match the dataset, a negative count or stride.
    int one = 1, zero = 0, minus = -1;
    // A rank of 1 on the 2-D Accelerometers dataset gives 20. A negative count, a zero stride and
    // a null buffer each give 1.
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "SI-000042", "Accelerometers", data, 1, &zero, &one, &one), 20);
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "SI-000042", "Accelerometers", data, 1, &zero, &minus, &one), 1);
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "SI-000042", "Accelerometers", data, 1, &zero, &one, &zero), 1);
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "SI-000042", "Accelerometers", nullptr, 2, start, count, stride), 1);
    for (double v : data) EXPECT_EQ(v, 5.0);
}

// A text file and a missing path are each reported with their own status and log line. The
// missing-file message differs between the device list and the other readers.
TEST_F(HdfReaders, NotHdfMissingFileAndBadCounts) {
    const std::string text = dir.file("text.h5");
    std::ofstream(text) << "not a recording\n";
    const std::string missing = dir.file("missing.h5");
    {
        LogCapture log;
        int n = 0;
        EXPECT_EQ(wmtk_get_hdf_device_list(text.c_str(), nullptr, &n), 1);
        EXPECT_TRUE(log.contains("File " + text + " is not in hdf format\n"));
        // When the file is missing, the device list logs "Failed to open … for reading", while the
        // timestamp reader and the readers in the loop below log "Unable to open h5 file".
        EXPECT_EQ(wmtk_get_hdf_device_list(missing.c_str(), nullptr, &n), 20);
        EXPECT_TRUE(log.contains("Failed to open " + missing + " for reading\n"));
        uint64_t t = 0;
        EXPECT_EQ(wmtk_read_hdf_timestamps(missing.c_str(), "A", "Time", &t, 0, 1, 1), 20);
        EXPECT_TRUE(log.contains("Unable to open h5 file: '" + missing + "'\n"));
    }
    int n = 0;
    int one = 1;
    double d = 0;
    wmtk_sensor_compensation_t comp{};
    // Each refusal names the file.
    for (const std::string& file : {text, missing}) {
        const int expected = file == text ? 1 : 20;
        const std::string line =
            file == text ? "File " + text + " is not in hdf format\n" : "Unable to open h5 file: '" + missing + "'\n";
        LogCapture log;
        EXPECT_EQ(wmtk_get_hdf_label_list(file.c_str(), nullptr, &n), expected);
        EXPECT_EQ(wmtk_get_hdf_dataset_shape(file.c_str(), "A", "Time", nullptr, &n), expected);
        EXPECT_EQ(wmtk_read_hdf_dataset(file.c_str(), "A", "Time", &d, 1, &one, &one, &one), expected);
        EXPECT_EQ(wmtk_read_hdf_calibration_data(file.c_str(), "A", &comp), expected);
        // Exactly four matching lines means each of the four calls logged the refusal once, and
        // none logged it twice.
        EXPECT_EQ(log.count(line), 4) << log.text();
    }
    const std::string v4 = write_v4(dir);
    LogCapture log;
    uint32_t modules[2];
    n = 0;
    // A module list called with a count of 0 is refused with status 1 and an error line, even
    // though the file holds two sensors.
    EXPECT_EQ(wmtk_get_hdf_module_list(v4.c_str(), modules, &n), 1);
    EXPECT_TRUE(log.contains("ERROR: *nMonitors = 0, for " + v4 + "\n"));
    // A null count pointer gives status 33.
    EXPECT_EQ(wmtk_get_hdf_device_list(v4.c_str(), nullptr, nullptr), 33);
}

TEST_F(HdfReaders, PositiveCountBoundsTheFill) {
    const std::string path = write_v4(dir);
    char first[16];
    char guard[16];
    std::memset(guard, 'G', sizeof(guard));
    char* list[2] = {first, guard};  // room for one entry only
    int n = 1;
    // Capacity comes from n on input. With n = 1 only the first slot is filled, n comes back as 2
    // (the number in the file), and the guard slot after it keeps its 'G' bytes.
    EXPECT_EQ(wmtk_get_hdf_device_list(path.c_str(), list, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(first, "SI-000042");
    EXPECT_EQ(guard[0], 'G');
    wmtk_case_id_t ids[2] = {};
    std::memset(&ids[1], 'G', sizeof(ids[1]));
    n = 1;
    EXPECT_EQ(wmtk_get_hdf_device_list_swig(path.c_str(), ids, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(ids[0].id, "SI-000042");
    EXPECT_EQ(ids[1].id[0], 'G');
    // 0xDEAD is only a sentinel. It must survive because only one module slot was offered.
    uint32_t modules[2] = {0, 0xDEAD};
    n = 1;
    EXPECT_EQ(wmtk_get_hdf_module_list(path.c_str(), modules, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(modules[0], 42u);
    EXPECT_EQ(modules[1], 0xDEADu);
}

// Reads a file from the kit's version 5 writer. The sensor has one label and one module id, equal
// to the device id 1234 given to v2_info.
TEST_F(HdfReaders, Version5FromTheKitsWriter) {
    const std::string path = write_v5(dir);
    EXPECT_EQ(device_list(path), (std::vector<std::string>{"AB-001234"}));
    EXPECT_EQ(label_list(path), (std::vector<std::string>{"label 0"}));
    int n = 1;
    uint32_t module = 0;
    EXPECT_EQ(wmtk_get_hdf_module_list(path.c_str(), &module, &n), 0);
    EXPECT_EQ(module, 1234u);

    double times[4] = {};
    int start = 2, count = 4, stride = 3;
    // A 1-D read of Time with start 2, count 4 and stride 3 takes rows 2, 5, 8 and 11. Each is
    // compared, as a double, with that record's v2_sync_val64_us.
    ASSERT_EQ(wmtk_read_hdf_dataset(path.c_str(), "AB-001234", "Time", times, 1, &start, &count, &stride), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(times[k], static_cast<double>(v2_record(2 + 3 * k).v2_sync_val64_us));
    int ndims = 0, shape[2] = {};
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "AB-001234", "Gyroscopes", shape, &ndims), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(shape[0], 20);
    LogCapture log;
    // Version 5 has no SyncValue. The shape reader refuses it with 20 and a line naming the file,
    // while the timestamp reader refuses the same name with 1.
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "AB-001234", "SyncValue", shape, &ndims), 20);
    EXPECT_TRUE(log.contains("Version 5 files don't have a sync value dataset (" + path + ").\n"));
    uint64_t t = 0;
    EXPECT_EQ(wmtk_read_hdf_timestamps(path.c_str(), "AB-001234", "SyncValue", &t, 0, 1, 1), 1);
}

// "Sensors" of a version 5 file made with h5py: groups out of name order, one without a sensor
// type, one of another type, one dataset.
const char* kV5Scan =
    "f = h5py.File(path, 'w')\n"
    "f.attrs['FileFormatVersion'] = np.int32(5)\n"
    "s = f.create_group('Sensors')\n"
    "for name, kind, label in [('AB-000020', b'IMU', b'second'), ('AB-000010', b'IMU v2', b'first'),\n"
    "                          ('AB-000030', None, None), ('BT-000001', b'BAT', b'x')]:\n"
    "    g = s.create_group(name)\n"
    "    if kind is not None:\n"
    "        g.attrs['Sensor Type'] = np.bytes_(kind)\n"
    "        g.create_group('Configuration').attrs['Label 0'] = np.bytes_(label + b'-with-a-long-tail')\n"
    "s.create_dataset('AB-000005', data=[1])\n";

// The scan keeps only groups whose Sensor Type is IMU or IMU v2. It skips the untyped group, the
// BAT group and the plain dataset, and lists the rest in name order, not creation order.
TEST_F(HdfReaders, Version5SensorScan) {
    const std::string path = make_h5py(dir, "scan.h5", kV5Scan);
    EXPECT_EQ(device_list(path), (std::vector<std::string>{"AB-000010", "AB-000020"}));
    // Labels come from the Label 0 attribute of each kept group's Configuration, cut to 15
    // characters.
    EXPECT_EQ(label_list(path), (std::vector<std::string>{"first-with-a-lo", "second-with-a-l"}));
    int n = 2;
    uint32_t modules[2] = {};
    // The file stores no device ids, so 10 and 20 here can only come from the digits of the group
    // names AB-000010 and AB-000020.
    EXPECT_EQ(wmtk_get_hdf_module_list(path.c_str(), modules, &n), 0);
    EXPECT_EQ(modules[0], 10u);
    EXPECT_EQ(modules[1], 20u);

    // The two groups added here have names of 16 and 17 characters, too long for a 16-byte slot.
    // Neither has a sensor type, yet the whole list fails, so the length check applies to every
    // group under Sensors.
    const std::string long_name = make_h5py(dir, "long.h5",
                                            std::string(kV5Scan) +
                                                "s.create_group('AB-0000000000001')\n"
                                                "s.create_group('ZZ-00000000000001')\n");
    LogCapture log;
    int status = 0;
    // Both passes of device_list are covered by the returned status, and the first pass already
    // fails with 20.
    EXPECT_TRUE(device_list(long_name, &status).empty());
    EXPECT_EQ(status, 20);
    EXPECT_TRUE(log.contains("Group name too long. Failed to get case ID list of " + long_name + ".\n"));
}

// A version 1 file uses Vesk_<id> groups, a Device_List attribute and other dataset names
// (Sync_Value, Acceleration). The readers map the common names SyncValue and Accelerometers onto
// them.
TEST_F(HdfReaders, Version1Layout) {
    const std::string path = make_h5py(dir, "v1.h5",
                                       "f = h5py.File(path, 'w')\n"
                                       "f.attrs['File_Format_Version'] = np.int32(1)\n"
                                       "f.attrs['Device_List'] = np.array([5, 70000], dtype=np.uint32)\n"
                                       "for d in (5, 70000):\n"
                                       "    g = f.create_group('Vesk_%d' % d)\n"
                                       "    g['Sync_Value'] = np.arange(d, d + 10, dtype=np.uint64)\n"
                                       "    g['Time'] = np.arange(10, dtype=np.uint32)\n"
                                       "    g['Acceleration'] = np.arange(30, dtype=np.float32).reshape(10, 3)\n");
    // The device list holds the group names, built from the ids in Device_List.
    EXPECT_EQ(device_list(path), (std::vector<std::string>{"Vesk_5", "Vesk_70000"}));
    int n = 0;
    wmtk_monitor_label_t labels[2];
    std::memset(labels, 'L', sizeof(labels));
    // A version 1 file has no labels. With n = 0 the _swig label reader still returns 0 and
    // reports n = 2, and the 'L' fill shows that nothing was written into the labels.
    EXPECT_EQ(wmtk_get_hdf_label_list_swig(path.c_str(), labels, &n), 0);
    EXPECT_EQ(n, 2);
    for (const auto& label : labels)
        for (char c : label.label) EXPECT_EQ(c, 'L');
    n = 2;
    uint32_t modules[2];
    // The module list is refused for version 1 with status 37.
    EXPECT_EQ(wmtk_get_hdf_module_list(path.c_str(), modules, &n), 37);

    uint64_t sync[3] = {};
    // Start 1, count 3, stride 2 reads Sync_Value rows 1, 3 and 5 of Vesk_70000, whose values are
    // 70000 + row, so 70001 and 70005 are checked.
    EXPECT_EQ(wmtk_read_hdf_timestamps(path.c_str(), "Vesk_70000", "SyncValue", sync, 1, 3, 2), 0);
    EXPECT_EQ(sync[0], 70001u);
    EXPECT_EQ(sync[2], 70005u);
    double accel[3] = {};
    int start[2] = {2, 0}, count[2] = {1, 3}, stride[2] = {1, 1};
    // Row 2 of arange(30) reshaped to 10 by 3 holds 6, 7 and 8, so the first and last values read
    // are 6.0 and 8.0.
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "Vesk_5", "Accelerometers", accel, 2, start, count, stride), 0);
    EXPECT_EQ(accel[0], 6.0);
    EXPECT_EQ(accel[2], 8.0);
    int shape[2] = {}, ndims = 0;
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "Vesk_5", "SyncValue", shape, &ndims), 0);
    EXPECT_EQ(ndims, 1);
    EXPECT_EQ(shape[0], 10);
}

// Only SHORT exists as a group, yet both ids are returned, so the version 2 device list comes from
// the CaseIdList attribute, not from the groups.
TEST_F(HdfReaders, ForeignStringListsAreCutToTheirSlots) {
    // 32-byte strings where 16 are expected, a variable-length label list, and no sensors at all.
    const std::string wide = make_h5py(dir, "wide.h5",
                                       "f = h5py.File(path, 'w')\n"
                                       "f.attrs['FileFormatVersion'] = np.int32(2)\n"
                                       "f.attrs['CaseIdList'] = np.array([b'A' * 31, b'SHORT'], dtype='S32')\n"
                                       "f.attrs['MonitorLabelList'] = ['a label that is far too long', 'b']\n"
                                       "f.create_group('SHORT').create_group('Raw')\n");
    std::vector<std::array<char, 24>> names(2);
    for (auto& name : names) name.fill('G');
    char* pointers[2] = {names[0].data(), names[1].data()};
    int n = 2;
    // The slots are 24 bytes filled with 'G'. The reader writes at most 16 bytes into each: up to
    // 15 characters and a terminator.
    ASSERT_EQ(wmtk_get_hdf_device_list(wide.c_str(), pointers, &n), 0);
    EXPECT_EQ(std::string(names[0].data()), std::string(15, 'A'));
    EXPECT_STREQ(names[1].data(), "SHORT");
    for (auto& name : names) EXPECT_EQ(name[16], 'G');  // nothing written past the slot
    // The variable-length label list is cut the same way, to 15 characters: "a label that is".
    EXPECT_EQ(label_list(wide), (std::vector<std::string>{"a label that is", "b"}));

    const std::string empty = make_h5py(dir, "empty.h5",
                                        "f = h5py.File(path, 'w')\n"
                                        "f.attrs['FileFormatVersion'] = np.int32(4)\n"
                                        "f.attrs['CaseIdList'] = np.zeros(0, dtype='S16')\n"
                                        "f.attrs['MonitorLabelList'] = np.zeros(0, dtype='S16')\n");
    // Empty id lists give an empty vector, because device_list skips its second pass when the
    // count is 0.
    EXPECT_TRUE(device_list(empty).empty());
    wmtk_monitor_label_t label{};
    n = 0;
    LogCapture log;
    // In a version 4 file with an empty label list, the _swig reader called with n = 0 fails with
    // 1 and logs the count. The version 1 file above returned 0 for the same call.
    EXPECT_EQ(wmtk_get_hdf_label_list_swig(empty.c_str(), &label, &n), 1);
    EXPECT_TRUE(log.contains("ERROR: *nMonitors <= 0, 0, in " + empty + "\n"));
}

// The expected compensation is built the way the reader should build it: convert the stored blob,
// then copy the response. The status is the conversion's when that is nonzero, otherwise the
// copy's. The whole struct is compared byte for byte.
TEST_F(HdfReaders, CalibrationOfVersions2To4) {
    const std::string v4 = write_v4(dir);
    // The kit's writer stores the record chosen from the device information; an all-zero blob.
    wmtk_sensor_compensation_t read{}, expected{};
    const int status = wmtk_read_hdf_calibration_data(v4.c_str(), "SI-000042", &read);
    uint8_t blob[2048] = {};
    wmtk_calibration_data_t record{};
    const int converted = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob, &record);
    const int copied = wmtk_copy_calibration_response(&expected, &record);
    EXPECT_EQ(status, converted != 0 ? converted : copied);
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0);

    const std::string v2 = make_h5py(dir, "v2.h5",
                                     "f = h5py.File(path, 'w')\n"
                                     "f.attrs['FileFormatVersion'] = np.int32(2)\n"
                                     "f.attrs['CaseIdList'] = np.array([b'NORAW', b'BIG'], dtype='S16')\n"
                                     "f.create_group('NORAW')\n"
                                     "r = f.create_group('BIG').create_group('Raw')\n"
                                     "r.attrs['CalibrationData'] = np.zeros(3000, dtype=np.uint8)\n");
    LogCapture log;
    // A version 2 sensor group without a Raw group cannot give calibration and returns 20, with a
    // line naming the group and the file.
    EXPECT_EQ(wmtk_read_hdf_calibration_data(v2.c_str(), "NORAW", &read), 20);
    EXPECT_TRUE(log.contains("Raw data required to load calibration data (/NORAW of " + v2 + ")\n"));
    // A 3000-byte CalibrationData attribute is larger than the 2048-byte record. It is refused
    // with 42, and the line gives the count and the element size.
    EXPECT_EQ(wmtk_read_hdf_calibration_data(v2.c_str(), "BIG", &read), 42);
    EXPECT_TRUE(log.contains("HDF5 file " + v2 +
                             ": attribute \"CalibrationData\" of /BIG/Raw refused: it holds 3000 "
                             "values of 1 bytes, more than a 2048-byte calibration record\n"))
        << log.text();
    // A case id that is not in the file gives 20.
    EXPECT_EQ(wmtk_read_hdf_calibration_data(v2.c_str(), "NONE", &read), 20);
}

// Q50 fixed point, as stored records hold their scales.
int64_t q50(double v) { return std::llround(v * 1125899906842624.0); }

// Copies the value's bytes in host order to a byte offset in the 2048-byte record, which is how
// the fields are placed without building the record struct.
template <typename T>
void put_at(std::array<uint8_t, 2048>& blob, size_t offset, T value) {
    std::memcpy(blob.data() + offset, &value, sizeof(value));
}

// A stored record of calibration version 4, 5 or 6 as a sensor keeps it, its temperature bias
// 1400 + 100 * version.
std::array<uint8_t, 2048> stored_record(int version) {
    // The record starts as all zeros, so every field not set below reads as 0.
    std::array<uint8_t, 2048> b{};
    // For example, version 5 gives 1400 + 500 = 1900, which the read-back check compares within
    // 1e-9.
    const double temperature = 1400.0 + 100.0 * version;
    if (version == 4) {
        using S = wmtk_calibration_data_v4_t;
        // For example, q50(0.1) is llround(0.1 * 2^50) = 112589990684262.
        put_at(b, offsetof(S, accl_x_bias), q50(0.1));
        put_at(b, offsetof(S, accl_x_bias_temp), q50(0.001));
        put_at(b, offsetof(S, gyro_x_bias), q50(-5));
        put_at(b, offsetof(S, gyro_z_bias), q50(100));
        put_at<int16_t>(b, offsetof(S, gyro_z_bias_temp), -13107);
        put_at(b, offsetof(S, mag_x_scale), q50(0.01));
        put_at(b, offsetof(S, mag_y_scale), q50(0.02));
        put_at(b, offsetof(S, mag_x_bias), q50(0.1));
        put_at(b, offsetof(S, temperature_bias), q50(temperature));
        return b;
    }
    // Versions 5 and 6 begin with an 8-byte value: the constant 0x4000000000000000 ORed with the
    // version. Version 4 skips this because it returns earlier.
    put_at<int64_t>(b, 0, 0x4000000000000000LL | version);
    // The lambda's argument only names the record type, so offsetof refers to the v5 or the v6
    // layout. The value passed in is never read.
    const auto fill = [&](auto record) {
        using S = decltype(record);
        put_at(b, offsetof(S, accl_x_scale), q50(2.3e-4));
        put_at(b, offsetof(S, gyro_x_scale), q50(0.001));
        put_at(b, offsetof(S, mag_x_scale), q50(0.002));
        put_at(b, offsetof(S, mag_y_scale), q50(0.003));
        put_at(b, offsetof(S, mag_z_scale), q50(0.004));
        put_at(b, offsetof(S, mag_conversion_gain), q50(53.2));
        put_at(b, offsetof(S, temperature_bias), q50(temperature));
        // Writes 61 consecutive 16-bit values from the start of each of the two fields. For
        // example, i = 60 stores 30060 and 31060.
        for (size_t i = 0; i < 61; ++i) {
            put_at(b, offsetof(S, accl_x_bias) + 2 * i, static_cast<uint16_t>(30000 + i));
            put_at(b, offsetof(S, gyro_z_bias) + 2 * i, static_cast<uint16_t>(31000 + i));
        }
    };
    if (version == 5) {
        fill(wmtk_calibration_data_v5_t{});
    } else {
        fill(wmtk_calibration_data_v6_t{});
    }
    return b;
}

// Records of each stored calibration version, in a version 4 file written by the kit and a
// version 2 file made with h5py (the record below "Raw"): read as converting the record directly.
TEST_F(HdfReaders, StoredCalibrationRecordsOfEachVersion) {
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE(version);
        const std::array<uint8_t, 2048> blob = stored_record(version);
        std::vector<wmtk_device_info_t> info = {v1_info("SI-000042", "Left Wrist", 42)};
        // The whole 2048-byte record becomes the device's calibration blob, which the version 4
        // writer stores in the file.
        std::memcpy(info[0].calibration_binary_blob, blob.data(), blob.size());
        info[0].user_calibration_version_number = 0;  // the factory record is stored
        const std::string v4 = dir.file("cal" + std::to_string(version) + ".h5");
        // Writes a one-sensor, one-row version 4 file. Only the stored calibration matters here.
        const hid_t file = wmtk_create_file_hdf2(v4.c_str(), info.data(), 1, false);
        ASSERT_GE(file, 0);
        std::vector<wmtk_record_t> records = {v1_record(0)};
        EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, 1, 1, true, true, false), 0);
        EXPECT_EQ(wmtk_close_file_hdf(file), 0);
        const std::string raw = dir.file("blob.bin");
        // The same bytes go to a raw file, which the h5py script loads with np.fromfile into a
        // version 2 file's Raw attribute.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), 2048);
        const std::string v2 = make_h5py(dir, "cal_v2.h5",
                                         "f = h5py.File(path, 'w')\n"
                                         "f.attrs['FileFormatVersion'] = np.int32(2)\n"
                                         "f.attrs['CaseIdList'] = np.array([b'SI-000042'], dtype='S16')\n"
                                         "r = f.create_group('SI-000042').create_group('Raw')\n"
                                         "r.attrs['CalibrationData'] = np.fromfile('" +
                                             raw + "', dtype=np.uint8)\n");

        wmtk_calibration_data_t record{};
        wmtk_sensor_compensation_t expected{};
        ASSERT_EQ(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.data(), &record), 0);
        ASSERT_EQ(wmtk_copy_calibration_response(&expected, &record), 0);
        // Both files must read back identical to converting the blob directly, whether the kit's
        // writer or h5py stored the record.
        for (const std::string& path : {v4, v2}) {
            wmtk_sensor_compensation_t read{};
            ASSERT_EQ(wmtk_read_hdf_calibration_data(path.c_str(), "SI-000042", &read), 0) << path;
            // Each stored version 4, 5 and 6 is converted to version 6, while
            // raw_calibration_version keeps the stored version.
            EXPECT_EQ(read.converted_calibration_version, 6u);
            EXPECT_EQ(read.raw_calibration_version, static_cast<uint32_t>(version));
            EXPECT_NEAR(read.data.v6.temperature_bias, 1400.0 + 100.0 * version, 1e-9);
            EXPECT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0);
        }
    }
}

TEST_F(HdfReaders, Version5CalibrationChoosesAMatchingRecord) {
    // The device id sits at this offset in calibration_data_t. The h5py blob() helper writes the
    // id's four bytes there, and a mark in byte 2047.
    const size_t offset = offsetof(calibration_data_t, device_id);
    // Sensor AB-001234; user and factory records carry device ids U and F, each 2048 bytes.
    const auto file = [&](const std::string& name, int user_version, int user_id, int factory_id,
                          int factory_size = 2048) {
        // Builds one sensor group with a factory Calibration of a given size and a 2048-byte User
        // Calibration. The User Calibration Version attribute is written only when user_version is
        // not negative.
        return make_h5py(dir, name,
                         "f = h5py.File(path, 'w')\n"
                         "f.attrs['FileFormatVersion'] = np.int32(5)\n"
                         "g = f.create_group('Sensors/AB-001234')\n"
                         "def blob(device_id, size=2048, mark=0):\n"
                         "    b = np.zeros(size, dtype=np.int8)\n"
                         "    b[" +
                             std::to_string(offset) + ":" + std::to_string(offset + 4) +
                             "] = np.frombuffer(np.uint32(device_id).tobytes(), dtype=np.int8)\n"
                             "    b[2047] = mark\n"
                             "    return b\n"
                             "g.attrs['Calibration'] = blob(" +
                             std::to_string(factory_id) + ", " + std::to_string(factory_size) +
                             ", 1)\n"
                             "g.attrs['User Calibration'] = blob(" +
                             std::to_string(user_id) + ", 2048, 2)\n" +
                             (user_version >= 0 ? "g.attrs['User Calibration Version'] = np.uint32(" +
                                                      std::to_string(user_version) + ")\n"
                                                : std::string()));
    };
    struct calibration_case {
        const char* name;
        int user_version, user_id, factory_id, factory_size;
        int status;
        int mark;  // last byte of the record taken (1 factory, 2 user)
        const char* log;
    };
    // Among user versions 0, 1 and 2, only 1 takes the user record, and only when its device id
    // matches the case id's digits (1234). A mismatched user record falls back to the factory
    // record and logs a line. If both mismatch, the result is 20, and the factory mark is still in
    // the output. A missing user version gives 20, and a 3000-byte factory record gives 42.
    const calibration_case cases[] = {
        {"user.h5", 1, 1234, 99, 2048, 0, 2, nullptr},
        {"fallback.h5", 1, 99, 1234, 2048, 0, 1,
         "User calibration device id: 99 does not match group case id: AB-001234"},
        {"neither.h5", 1, 98, 99, 2048, 20, 1, "Calibration device id: 99 does not match group case id: AB-001234 in "},
        {"factory0.h5", 0, 1234, 1234, 2048, 0, 1, nullptr},
        {"factory2.h5", 2, 1234, 1234, 2048, 0, 1, nullptr},
        {"nouser.h5", -1, 1234, 1234, 2048, 20, -1, nullptr},
        {"big.h5", 0, 1234, 1234, 3000, 42, -1, nullptr},
    };
    for (const calibration_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.user_version, c.user_id, c.factory_id, c.factory_size);
        LogCapture log;
        wmtk_sensor_compensation_t comp{};
        EXPECT_EQ(wmtk_read_hdf_calibration_data(path.c_str(), "AB-001234", &comp), c.status);
        // A version 5 record is converted as version 7 and keeps version 7 as its raw version.
        if (c.status == 0) {
            EXPECT_EQ(comp.converted_calibration_version, 7u);
            EXPECT_EQ(comp.raw_calibration_version, 7u);
            EXPECT_EQ(comp.data.v7.device_id, 1234u);
        }
        // Byte 2047 of the v7 data tells which stored record was copied: 1 for factory, 2 for
        // user.
        if (c.mark > 0) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&comp.data.v7)[2047], c.mark);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

}  // namespace
