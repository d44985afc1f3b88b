// HDF5 recordings to CSV text: the kit's own recordings converted and compared with the row
// writers fed the same records, small h5py files for foreign shapes and failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf_test_support.h"
#include "support/device_info_builders.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

using wmtk_test::lines_of;

// Compares two texts line by line and reports the first difference only.
void expect_same_lines(const std::string& actual, const std::string& expected) {
    // Both texts are split with lines_of and only their shared prefix is compared. The loop
    // returns at the first differing line, so one wrong value gives one failure and not thousands.
    // When one text is a prefix of the other, the loop passes and only the size check below fails.
    const std::vector<std::string> a = lines_of(actual), e = lines_of(expected);
    for (size_t i = 0; i < std::min(a.size(), e.size()); ++i) {
        if (a[i] != e[i]) {
            ADD_FAILURE() << "line " << i << " differs\n  actual:   " << a[i] << "\n  expected: " << e[i];
            return;
        }
    }
    EXPECT_EQ(a.size(), e.size());
}

// The text the row writer gives for `rows` lines of records stored device-major.
std::string row_writer_text(const std::string& path, std::vector<wmtk_device_info_t> info,
                            const std::vector<wmtk_record_t>& records, int rows, bool raw, bool si) {
    // Builds the expected CSV by writing `records` through the kit's row writer, using ',' between
    // fields. The records are device-major: device d's row s sits at d * rows + s, so with 10000
    // rows, device 1's row 5 is index 10005. Each line gathers one record per device and is
    // written with s as its row number.
    const wmtk_csv_t csv = wmtk_create_file_csv(path.c_str());
    EXPECT_NE(csv, nullptr);
    const size_t n = info.size();
    // A reused buffer holding, for the current row, one record for each device in `info` order.
    std::vector<wmtk_record_t> line(n);
    for (int s = 0; s < rows; ++s) {
        for (size_t d = 0; d < n; ++d) line[d] = records[d * static_cast<size_t>(rows) + static_cast<size_t>(s)];
        EXPECT_EQ(wmtk_write_record_csv(csv, info.data(), line.data(), s, static_cast<int>(n), raw, si, ','), 0);
    }
    // The file is read only after the close call, so the returned text is whatever the writer
    // produced in full.
    EXPECT_EQ(wmtk_close_file_csv(csv), 0);
    return read_text(path);
}

// Writes a recording the way the kit does. The file is created from the device list and its
// compress flag, and then every row of every device is written in one call starting at row 0.
// `records` uses the same device-major order as row_writer_text, and `raw`/`si` choose which
// families are stored. The ASSERT leaves the function early when the file cannot be created.
void write_recording(const std::string& path, std::vector<wmtk_device_info_t>& info,
                     std::vector<wmtk_record_t>& records, int rows, bool raw, bool si, bool compress) {
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), static_cast<int>(info.size()), compress);
    ASSERT_GE(file, 0);
    EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, static_cast<int>(info.size()), rows, raw,
                                         si, compress),
              0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
}

// Runs a small h5py snippet that writes the file `name` in the scratch folder and returns its
// path. The snippets in this file write to `path` and use `np`.
std::string make_h5py(const scratch_dir& dir, const std::string& name, const std::string& code) {
    const std::string path = dir.file(name);
    expect_h5py(path, code);
    return path;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Each test gets its own scratch folder. `dir` is declared before the two paths, so it already
// exists when their initialisers call dir.file.
class H5ToCsv : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string csv = dir.file("out.csv");
    std::string reference = dir.file("reference.csv");
};

// ---------------------------------------------------------------------------------------------
// Second generation

std::vector<wmtk_device_info_t> two_v2_sensors() {
    // Two second-generation sensors. The second one's magnetometer is off, and the tests below
    // expect its three magnetometer cells to be empty.
    std::vector<wmtk_device_info_t> info = {v2_info("AB-000001", 1), v2_info("AB-000002", 2)};
    info[1].magnetometer_enabled_flag = false;
    return info;
}

TEST_F(H5ToCsv, SecondGenerationMatchesTheRowWriterAcrossBlocks) {
    // The argument given to v2_record differs for every device and row: device 1, row 0 gets
    // 100000. So a mix-up between devices or rows would show in the text.
    constexpr int kRows = 10000;  // more than one block of rows
    std::vector<wmtk_device_info_t> info = two_v2_sensors();
    std::vector<wmtk_record_t> records;
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < kRows; ++s) records.push_back(v2_record(d * 100000 + s));
    const std::string h5 = dir.file("v5.h5");
    write_recording(h5, info, records, kRows, false, true, false);

    ASSERT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), 0);
    // The converted header shows "label 0" for both sensors, so the labels are set to match before
    // the reference text is built.
    for (auto& entry : info) set_text(entry.device_label, sizeof(entry.device_label), "label 0");
    const std::string text = read_text(csv);
    expect_same_lines(text, row_writer_text(reference, info, records, kRows, false, true));
    const std::vector<std::string> lines = lines_of(text);
    // Three header lines followed by one line for each row: 10003 lines.
    ASSERT_EQ(lines.size(), 3u + kRows);
    // The first sensor's block has 15 cells: the time column plus 14 sensor cells. The second
    // sensor's block has 14, because only the first sensor's times are written. That is why
    // AB-000002 sits in cell 15.
    EXPECT_EQ(lines[0], "Format=7,AB-000001,,,label 0,,,,,,,,,,,AB-000002,,,label 0,,,,,,,,,,");
    // The last line is row N - 1, timed by the first sensor; the second has no magnetometer cells.
    const std::string last = lines.back();
    // The first cell of the last line must be the first sensor's time for row 9999.
    EXPECT_EQ(last.substr(0, last.find(',')), std::to_string(v2_record(kRows - 1).v2_sync_val64_us));
    EXPECT_NE(last.find(",-0.200000,3.141590,,,,101.325000,"), std::string::npos) << last;
}

// The committed slice of real motion, written compressed as recordings are: the block reads give
// the same text as the per-sensor sample readers do.
TEST_F(H5ToCsv, CompressedRecordingOfRealMotion) {
    // The slice holds real motion as double datasets imu_acc, imu_gyr, imu_mag (3 columns) and
    // opt_quat (4 columns). The test uses their first 3000 rows.
    const std::string slice = std::string(WMTK_SOURCE_DIR) + "/tests/data/broad_02_slice.hdf5";
    const hid_t in = H5Fopen(slice.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(in, 0);
    constexpr int kRows = 3000;
    // Reads the whole dataset as native doubles into a row-major buffer of kRows × columns, so row
    // k, column c is at k * columns + c.
    const auto load = [&](const char* name, int columns) {
        std::vector<double> values(static_cast<size_t>(kRows * columns));
        const hid_t dataset = H5Dopen2(in, name, H5P_DEFAULT);
        EXPECT_GE(H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        H5Dclose(dataset);
        return values;
    };
    const std::vector<double> acc = load("imu_acc", 3), gyr = load("imu_gyr", 3), mag = load("imu_mag", 3),
                              quat = load("opt_quat", 4);
    // The slice is closed before the test writes its own file from the loaded values.
    H5Fclose(in);
    std::vector<wmtk_device_info_t> info = two_v2_sensors();
    std::vector<wmtk_record_t> records;
    for (int d = 0; d < 2; ++d) {
        for (int s = 0; s < kRows; ++s) {
            wmtk_record_t r = v2_record(s);
            // k is the source row. For s = 0 the first sensor reads row 0 and the second reads row
            // 2999, so the two sensors never hold the same values on one line.
            const size_t k = static_cast<size_t>(d == 0 ? s : kRows - 1 - s);  // the second runs backwards
            r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(s) * 3497;
            r.accl_x_axis_si = acc[3 * k], r.accl_y_axis_si = acc[3 * k + 1], r.accl_z_axis_si = acc[3 * k + 2];
            r.gyro_x_axis_si = gyr[3 * k], r.gyro_y_axis_si = gyr[3 * k + 1], r.gyro_z_axis_si = gyr[3 * k + 2];
            r.mag_x_axis_si = mag[3 * k], r.mag_y_axis_si = mag[3 * k + 1], r.mag_z_axis_si = mag[3 * k + 2];
            r.orientation_quaternion0 = quat[4 * k], r.orientation_quaternion1 = quat[4 * k + 1];
            r.orientation_quaternion2 = quat[4 * k + 2], r.orientation_quaternion3 = quat[4 * k + 3];
            // The pressure ramps by 0.0001 per row, so each row's barometer cell is distinct.
            r.pressure_si = 101.3 + 0.0001 * s;
            records.push_back(r);
        }
    }
    const std::string h5 = dir.file("slice.h5");
    // Compressed, as the kit writes recordings. This makes the block reads of the converter go
    // through compressed data.
    write_recording(h5, info, records, kRows, false, true, true);
    // The second-generation converter is called directly here, not through the entry point.
    ASSERT_EQ(wmtk_convert_h5_to_csv_v2(h5.c_str(), csv.c_str(), ','), 0);

    // What the sample readers return for every dataset, through the row writer.
    std::vector<wmtk_record_t> stored(records.size(), wmtk_record_t{});
    for (int d = 0; d < 2; ++d) {
        set_text(info[static_cast<size_t>(d)].device_label, 16, "label 0");
        const char* id = info[static_cast<size_t>(d)].case_id;
        // Reads the first kRows rows of one dataset of sensor `id`, starting at 0 with stride 1. A
        // one-column dataset is read as rank 1 and the others as rank 2. `put` copies row s into
        // the record at d * kRows + s. The ASSERT inside leaves only this lambda.
        const auto read = [&](const char* name, int columns, auto put) {
            std::vector<double> values(static_cast<size_t>(kRows * columns));
            int start[2] = {0, 0}, count[2] = {kRows, columns}, stride[2] = {1, 1};
            ASSERT_EQ(
                wmtk_read_hdf_dataset(h5.c_str(), id, name, values.data(), columns > 1 ? 2 : 1, start, count, stride),
                0)
                << name;
            for (int s = 0; s < kRows; ++s)
                put(stored[static_cast<size_t>(d * kRows + s)], &values[static_cast<size_t>(s * columns)]);
        };
        read("Time", 1, [](wmtk_record_t& r, const double* v) { r.v2_sync_val64_us = static_cast<uint64_t>(v[0]); });
        read("Accelerometers", 3, [](wmtk_record_t& r, const double* v) {
            r.accl_x_axis_si = v[0], r.accl_y_axis_si = v[1], r.accl_z_axis_si = v[2];
        });
        read("Gyroscopes", 3, [](wmtk_record_t& r, const double* v) {
            r.gyro_x_axis_si = v[0], r.gyro_y_axis_si = v[1], r.gyro_z_axis_si = v[2];
        });
        // The second sensor's magnetometer is off in two_v2_sensors, so the test does not read it
        // and its magnetometer fields stay zero.
        if (d == 0) {
            read("Magnetometers", 3, [](wmtk_record_t& r, const double* v) {
                r.mag_x_axis_si = v[0], r.mag_y_axis_si = v[1], r.mag_z_axis_si = v[2];
            });
        }
        read("Barometer", 1, [](wmtk_record_t& r, const double* v) { r.pressure_si = v[0]; });
        read("Orientation", 4, [](wmtk_record_t& r, const double* v) {
            r.orientation_quaternion0 = v[0], r.orientation_quaternion1 = v[1];
            r.orientation_quaternion2 = v[2], r.orientation_quaternion3 = v[3];
        });
    }
    expect_same_lines(read_text(csv), row_writer_text(reference, info, stored, kRows, false, true));
}

// Two sensors made with h5py: the first without magnetometer or orientation and with a barometer
// shorter than its times; the second without accelerometer or gyroscope and with two rows of
// orientation for three times.
const char* kForeignV5 =
    "f = h5py.File(path, 'w')\n"
    "f.attrs['FileFormatVersion'] = np.int32(5)\n"
    "def sensor(name, label, times):\n"
    "    g = f.create_group('Sensors/' + name)\n"
    "    g.attrs['Sensor Type'] = np.bytes_(b'IMU')\n"
    "    g.create_group('Configuration').attrs['Label 0'] = np.bytes_(label)\n"
    "    g['Time'] = np.array(times, dtype=np.uint64)\n"
    "    return g\n"
    "a = sensor('AB-000001', b'Left', [10, 20, 30])\n"
    "a['Accelerometer'] = np.array([[1.5, 2.25, -3], [4, 5, 6], [7, 8, 9]])\n"
    "a['Gyroscope'] = np.arange(9, dtype=np.float64).reshape(3, 3) / 8\n"
    "b = sensor('AB-000002', b'Right', [11, 21, 31])\n"
    "b['Magnetometer'] = np.array([[20, 21, 22], [23, 24, 25], [26, 27, 28]], dtype=np.float32)\n"
    "b['Barometer'] = np.array([1.0, 2.0, 3.0])\n"
    "f['Processed/AB-000002/Orientation'] = np.array([[1, 0, 0, 0], [0.5, 0.5, 0.5, 0.5], [0, 0, 0, 0]])\n";

// Sensor AB-000001 has accelerometer and gyroscope only. AB-000002 has magnetometer, barometer and
// orientation. In the expected text, missing sensor datasets give empty cells, while missing
// orientation gives four 0.000000 cells. Only the first sensor's times (10, 20, 30) appear; the
// second sensor's 11, 21, 31 do not. Worked example: the gyroscope's arange(9) / 8 gives row 0 the
// values 0, 0.125, 0.25.
TEST_F(H5ToCsv, SecondGenerationMissingDatasets) {
    const std::string h5 = make_h5py(dir, "foreign.h5", kForeignV5);
    LogCapture log;
    ASSERT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), 0);
    EXPECT_EQ(read_text(csv),
              "Format=7,AB-000001,,,Left,,,,,,,,,,,AB-000002,,,Right,,,,,,,,,,\n"
              "Time,Accelerometer,,,Gyroscope,,,Magnetometer,,,Barometer,Orientation,,,"
              ",Accelerometer,,,Gyroscope,,,Magnetometer,,,Barometer,Orientation,,,\n"
              ",X,Y,Z,X,Y,Z,X,Y,Z,,S,X,Y,Z,X,Y,Z,X,Y,Z,X,Y,Z,,S,X,Y,Z\n"
              "10,1.500000,2.250000,-3.000000,0.000000,0.125000,0.250000,,,,,0.000000,0.000000,0.000000,0.000000"
              ",,,,,,,20.000000,21.000000,22.000000,1.000000,1.000000,0.000000,0.000000,0.000000\n"
              "20,4.000000,5.000000,6.000000,0.375000,0.500000,0.625000,,,,,0.000000,0.000000,0.000000,0.000000"
              ",,,,,,,23.000000,24.000000,25.000000,2.000000,0.500000,0.500000,0.500000,0.500000\n"
              "30,7.000000,8.000000,9.000000,0.750000,0.875000,1.000000,,,,,0.000000,0.000000,0.000000,0.000000"
              ",,,,,,,26.000000,27.000000,28.000000,3.000000,0.000000,0.000000,0.000000,0.000000\n");
    // The pressure lines are logged per sensor: one "disabled" for the sensor without a Barometer
    // and one "enabled" for the sensor that has one.
    EXPECT_EQ(log.count("Pressure disabled\n"), 1);
    EXPECT_EQ(log.count("Pressure enabled\n"), 1);
    EXPECT_EQ(log.count("Dataspace = "), 2);  // the barometer step of each sensor
    EXPECT_TRUE(log.contains("Got 2 device IDs: AB-000001, AB-000002\n")) << log.text();
    EXPECT_TRUE(log.contains("Got 2 device Labelss: Left, Right\n"));
}

TEST_F(H5ToCsv, SecondGenerationRefusals) {
    // The shared prelude writes a version 5 file with an empty Sensors group. sensor(name, times)
    // adds an IMU group whose Time holds 0 .. times-1, and it writes no Time at all when times is
    // None.
    const std::string sensors =
        "f = h5py.File(path, 'w')\n"
        "f.attrs['FileFormatVersion'] = np.int32(5)\n"
        "f.create_group('Sensors')\n"
        "def sensor(name, times):\n"
        "    g = f.create_group('Sensors/' + name)\n"
        "    g.attrs['Sensor Type'] = np.bytes_(b'IMU')\n"
        "    if times is not None: g['Time'] = np.arange(times, dtype=np.uint64)\n";
    std::vector<wmtk_device_info_t> info = {v2_info("AB-000001", 1)};
    info[0].hardware_id = 0x0305;  // a first-generation sensor: file format version 4
    std::vector<wmtk_record_t> records = v2_records(0, 5);
    const std::string v4 = dir.file("v4.h5");
    // The version 4 file is written with raw values too.
    write_recording(v4, info, records, 5, true, true, false);
    const std::string text = dir.file("text.h5");
    std::ofstream(text) << "not a recording\n";

    // One input the converter must refuse, or for "empty times" must accept: the file, the
    // expected status, a log text that must appear, and whether a CSV is written.
    struct refusal {
        const char* name;
        std::string file;
        int status;
        std::string log;  // empty: none looked for
        bool csv_made;
    };
    // Status 20 marks files that open but have the wrong content, or are missing; status 1 marks a
    // file that is not HDF5 or one without sensors. "empty times" is the only case expected to
    // succeed: it returns 0 and writes an empty CSV.
    const refusal cases[] = {
        {"lengths", make_h5py(dir, "lengths.h5", sensors + "sensor('AB-000001', 4)\nsensor('AB-000002', 3)\n"), 20,
         "All sensors do not have the same number of samples in " + dir.file("lengths.h5") + "!\n", false},
        {"no time", make_h5py(dir, "notime.h5", sensors + "sensor('AB-000001', 4)\nsensor('AB-000002', None)\n"), 20,
         "Unable to open dataset /Sensors/AB-000002/Time of " + dir.file("notime.h5") + "\n", false},
        {"version 4", v4, 20, "Unsupported file format version 4 of " + v4 + "\n", false},
        {"text", text, 1, "Invalid file: ", false},
        {"missing", dir.file("missing.h5"), 20,
         "Error reading device list from hdf file " + dir.file("missing.h5") + "\n", false},
        {"empty times", make_h5py(dir, "empty.h5", sensors + "sensor('AB-000001', 0)\nsensor('AB-000002', 0)\n"), 0, "",
         true},
        // The kit never writes a recording without sensors: nothing to convert, as in the first generation.
        {"no sensors", make_h5py(dir, "none.h5", sensors), 1, "none.h5: /Sensors holds no sensor, nothing to convert\n",
         false},
        // A dataset with rows of its own, not one for each time: not taken for a sensor that is off.
        {"short barometer",
         make_h5py(dir, "short.h5",
                   sensors + "sensor('AB-000001', 3)\nf['Sensors/AB-000001/Barometer'] = [1.0, 2.0]\n"),
         20, "Dataset /Sensors/AB-000001/Barometer has 2 rows, /Sensors/AB-000001/Time has 3\n", false},
        {"long orientation",
         make_h5py(dir, "long.h5",
                   sensors + "sensor('AB-000001', 2)\nf['Processed/AB-000001/Orientation'] = np.zeros((3, 4))\n"),
         20, "Dataset /Processed/AB-000001/Orientation has 3 rows, /Sensors/AB-000001/Time has 2\n", false},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal leaves the CSV file of an earlier conversion as it was.
        std::ofstream(csv) << "earlier\n";
        LogCapture log;
        EXPECT_EQ(wmtk_convert_h5_to_csv_v2(c.file.c_str(), csv.c_str(), ','), c.status);
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        // For the empty-times case the whole CSV is empty, with no header lines either; every
        // other case must leave the earlier text untouched.
        EXPECT_EQ(read_text(csv), c.csv_made ? "" : "earlier\n");
        EXPECT_FALSE(log.contains("Got 0 ")) << "no list line for an empty list";
    }
    // A null input path or a null output path returns status 33.
    EXPECT_EQ(wmtk_convert_h5_to_csv_v2(nullptr, csv.c_str(), ','), 33);
    EXPECT_EQ(wmtk_convert_h5_to_csv_v2(v4.c_str(), nullptr, ','), 33);
}

// Whether an ordinary user may enter `folder` and write in it: asked in a child that drops root.
bool ordinary_user_reaches(const std::string& folder) {
    // The check runs in a forked child, so dropping root does not affect the test process. setgid
    // comes before setuid because once the uid is no longer root the gid could not be changed. The
    // child leaves through _exit, so nothing of the parent's test state runs in the child. A
    // failed fork counts as unreachable.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        _exit(access(folder.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    // True only when this child exited normally with status 0.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The recording is only read: a file its user may not write converts.
TEST_F(H5ToCsv, ReadOnlyRecordingConverts) {
    // Root may write any file: the conversion runs as an ordinary user then, who must reach the
    // folder. A temporary folder inside one only its owner may enter (a per-user one) is out of
    // that user's reach: the test then works in the first system folder the user reaches.
    std::string folder = dir.file("");
    std::optional<wmtk_test::TempDir> reachable;
    // Only root needs this: for any other user, a read-only file already cannot be written, and
    // the scratch folder is its own.
    if (getuid() == 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        // The empty base tries the scratch folder itself first. Each other base gets a new TempDir
        // there, whose constructor throws runtime_error when it cannot make one.
        for (const char* base : {"", "/tmp", "/var/tmp", "/dev/shm"}) {
            if (*base != '\0') {
                try {
                    reachable.emplace("wmtk_hdf", base);
                } catch (const std::runtime_error&) {
                    continue;  // no such folder, or none of ours may be made there
                }
                folder = reachable->path();
                ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
            }
            if (ordinary_user_reaches(folder)) break;
            // A folder the ordinary user cannot reach is dropped. When every base fails, the
            // folder is left empty, and that triggers the skip below.
            reachable.reset();
            folder.clear();
        }
        if (folder.empty())
            GTEST_SKIP() << "no folder an ordinary user may enter: the temporary folder (" << dir.file("")
                         << ") lies in one only its owner may, and so do /tmp, /var/tmp and /dev/shm";
    }
    std::vector<wmtk_device_info_t> info = {v2_info("AB-000001", 1)};
    std::vector<wmtk_record_t> records = v2_records(0, 30);
    const std::string h5 = folder + "/ro.h5";
    const std::string out = folder + "/out.csv";
    write_recording(h5, info, records, 30, false, true, true);
    // Mode 0444: no one but root may write the recording, and under root the child drops to the
    // ordinary user first.
    ASSERT_EQ(chmod(h5.c_str(), 0444), 0);
    // The child converts as an ordinary user. Exit 100 means the privileges could not be dropped.
    // Exit 101 means the file could still be opened for writing, so the test would prove nothing.
    // Otherwise the conversion's status becomes the exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        const int fd = open(h5.c_str(), O_WRONLY);
        if (fd >= 0) _exit(101);
        _exit(wmtk_convert_h5_to_csv(h5.c_str(), out.c_str(), ','));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Three header lines and 30 data lines.
    EXPECT_EQ(lines_of(read_text(out)).size(), 33u);
}

// ---------------------------------------------------------------------------------------------
// First generation

wmtk_device_info_t gen1_info(const char* case_id, const char* label, uint32_t device_id, bool gyro) {
    wmtk_device_info_t info = wmtk_test::first_generation_info(case_id, device_id);
    set_text(info.device_label, sizeof(info.device_label), label);
    info.accelerometer_enabled_flag = info.magnetometer_enabled_flag = true;
    info.gyroscope_enabled_flag = gyro;
    info.time_good_flag = true;
    info.calibration_version_number = 6;
    info.user_calibration_version_number = 4;
    set_text(info.firmware_version_string1, 256, std::string(255, 'f').c_str());
    set_text(info.firmware_version_string2, 256, "2014-03-01-build");
    set_text(info.firmware_version_string3, 256, "three");
    return info;
}

// Record s of monitor d, holding only what a version 4 file stores whole.
wmtk_record_t gen1_record(int d, int s, bool gyro) {
    wmtk_record_t r{};
    // Each row's values differ by row s and by monitor d. Worked example: for s = 3, d = 1, sync
    // is 4352000000000 + 61, button 1, flags 4, optional_data 21.
    r.sync_val64 = 2560ull * 1700000000 + static_cast<uint64_t>(s) * 20 + static_cast<uint64_t>(d);
    r.button_status = static_cast<uint8_t>(s % 3 == 0);
    r.flags = static_cast<uint16_t>((s + d) % 256);
    r.optional_data = static_cast<uint32_t>(s * 7 % 65536);
    r.temperature_average = 1500.0 + 0.25 * s;
    r.accl_x_axis = static_cast<uint16_t>(1000 + s), r.accl_y_axis = 2000;
    r.accl_z_axis = static_cast<uint16_t>(65535 - s);
    r.gyro_x_axis = static_cast<uint16_t>(3000 + s), r.gyro_y_axis = 3001, r.gyro_z_axis = 3002;
    r.mag_x_axis = static_cast<uint16_t>(400 + d), r.mag_y_axis = 401, r.mag_z_axis = 402;
    r.mag_common_axis = static_cast<uint16_t>(s % 1000);
    r.accl_x_axis_si = 0.001 * s, r.accl_y_axis_si = -9.80665, r.accl_z_axis_si = 0.5 + d;
    r.gyro_x_axis_si = 0.00001 * s, r.gyro_y_axis_si = -0.2, r.gyro_z_axis_si = 3.14159;
    r.mag_x_axis_si = 20.0 + 0.01 * s, r.mag_y_axis_si = -5.5, r.mag_z_axis_si = 40.25;
    r.orientation_quaternion0 = 1.0, r.orientation_quaternion1 = 0.000001 * s;
    r.orientation_quaternion2 = -0.5, r.orientation_quaternion3 = 0.25;
    r.temperature_si = 25.0 + 0.001 * s;
    r.accl_isPopulated = r.mag_isPopulated = true;
    r.gyro_isPopulated = gyro;
    return r;
}

TEST_F(H5ToCsv, FirstGenerationMatchesTheRowWriter) {
    struct layout {
        bool raw, si;
        int rows;
    };
    // Three combinations: raw and SI values together over 9000 rows, raw only over 20 rows, and SI
    // only over 20 rows.
    const layout layouts[] = {{true, true, 9000}, {true, false, 20}, {false, true, 20}};
    for (const layout& l : layouts) {
        SCOPED_TRACE(std::to_string(l.raw) + std::to_string(l.si));
        std::vector<wmtk_device_info_t> info = {gen1_info("SI-000042", "Left Wrist", 42, true),
                                                gen1_info("SI-000077", "Right Foot", 77, false)};
        std::vector<wmtk_record_t> records;
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s < l.rows; ++s) records.push_back(gen1_record(d, s, d == 0));
        // The high byte of the stored flag word is not part of the flags.
        for (auto& r : records) r.opt_select = 3;
        const std::string h5 = dir.file("v4.h5");
        write_recording(h5, info, records, l.rows, l.raw, l.si, false);
        ASSERT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), 0);

        // Without a gyroscope there is no orientation: its columns read 0.000000.
        for (int s = 0; s < l.rows; ++s) {
            // Monitor 1 (rows l.rows onward) is the one built without a gyroscope.
            wmtk_record_t& r = records[static_cast<size_t>(l.rows + s)];
            r.orientation_quaternion0 = r.orientation_quaternion1 = r.orientation_quaternion2 = 0;
            r.orientation_quaternion3 = 0;
        }
        // The reference is built with opt_select 0, so the converted text must not carry the 3
        // stored with the records.
        for (auto& r : records) r.opt_select = 0;
        const std::string text = read_text(csv);
        expect_same_lines(text, row_writer_text(reference, info, records, l.rows, l.raw, l.si));
        const std::vector<std::string> lines = lines_of(text);
        // First-generation files have one header line. The metadata sits in the first cell of the
        // data lines, so the total is 1 + rows.
        ASSERT_EQ(lines.size(), 1u + static_cast<size_t>(l.rows));
        EXPECT_EQ(lines[4], "Version String1=" + std::string(255, 'f') + lines[4].substr(16 + 255));
    }
}

// A version 4 file made with h5py: two monitors of 15 and 14 sync values, accelerometer only;
// `variant` changes one thing.
std::string foreign_v4(const std::string& variant) {
    // The variants change one thing each. "none" lists no monitors. "ghost" lists SI-999999, which
    // has no group. "no version" drops VersionString1. "long version" writes 400 characters and
    // "huge version" 3000. "huge setting" makes CalibrationVersion 600 values. "no sync" drops the
    // second monitor's SyncValue. Monitor i has 15 - i rows, with sync values starting at 2561.
    return "variant = '" + variant + "'\n" +
           "f = h5py.File(path, 'w')\n"
           "f.attrs['FileFormatVersion'] = np.int32(4)\n"
           "names = [b'AA-000001', b'AA-000002'] if variant != 'none' else []\n"
           "listed = names + [b'SI-999999'] if variant == 'ghost' else names\n"
           "f.attrs['CaseIdList'] = np.array(listed, dtype='S16')\n"
           "f.attrs['MonitorLabelList'] = np.array([b'one', b'two', b'three'][:len(listed)], dtype='S16')\n"
           "for i, n in enumerate(names):\n"
           "    rows = 15 - i\n"
           "    g = f.create_group(n.decode())\n"
           "    g.attrs['ModuleID'] = np.uint32(i + 1)\n"
           "    for k in (1, 2, 3):\n"
           "        if not (variant == 'no version' and k == 1):\n"
           "            g.attrs['VersionString%d' % k] = np.bytes_(b'v%d' % k)\n"
           "    if variant == 'long version': g.attrs['VersionString1'] = np.bytes_(b'L' * 400)\n"
           "    if variant == 'huge version': g.attrs['VersionString2'] = np.bytes_(b'H' * 3000)\n"
           "    huge = variant == 'huge setting'\n"
           "    g.attrs['CalibrationVersion'] = np.zeros(600, np.uint32) if huge else np.uint32(5)\n"
           "    g.attrs['SampleRate'] = np.uint32(128)\n"
           "    g.attrs['AccelerometersEnabled'] = np.int32(1)\n"
           "    g.attrs['GyroscopesEnabled'] = np.int32(0)\n"
           "    g.attrs['MagnetometersEnabled'] = np.int32(0)\n"
           "    if not (variant == 'no sync' and i == 1):\n"
           "        g['SyncValue'] = np.arange(rows, dtype=np.uint64) + 2561\n"
           "    g['ButtonStatus'] = np.zeros(rows, dtype=np.uint8)\n"
           "    c = g.create_group('Calibrated')\n"
           "    c['Accelerometers'] = np.full((rows, 3), 0.5)\n"
           "    c['Gyroscopes'] = np.full((rows, 3), 7.0)\n"
           "    c['Orientation'] = np.full((rows, 4), 7.0)\n"
           "    c['Temperature'] = np.full(rows, 21.0)\n";
}

// A refused file leaves no CSV file of its own: a file an earlier run wrote stays as it was.
TEST_F(H5ToCsv, FirstGenerationForeignFiles) {
    // `log` may contain "{file}", which is replaced by the recording's path before the search.
    struct foreign_case {
        const char* variant;
        int status;
        size_t lines;  // 0: refused
        const char* log;
    };
    const foreign_case cases[] = {
        {"base", 0, 15, nullptr},
        {"long version", 0, 15, nullptr},
        {"no version", 20, 0, "Error reading hdf file metadata of "},
        {"huge version", 20, 0, "attribute \"VersionString2\" of /AA-000001 refused: its text is longer than 2047"},
        {"huge setting", 20, 0, "attribute \"CalibrationVersion\" of /AA-000001 refused: it holds 600 values"},
        {"no sync", 20, 0, "Error in wmtk_convert_h5_to_csv_v1(), 20 "},
        {"none", 1, 0, "ERROR: *nMonitors = 0, for {file}\n"},
        {"ghost", 20, 0, "Unable to read the shape of SyncValue of SI-999999 in {file}\n"},
    };
    const std::string earlier = "an earlier conversion\n";
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.variant);
        const std::string h5 = make_h5py(dir, "foreign.h5", foreign_v4(c.variant));
        std::ofstream(csv, std::ios::trunc) << earlier;
        LogCapture log;
        EXPECT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), c.status);
        if (c.log != nullptr) {
            std::string expected = c.log;
            if (const size_t at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, h5);
            EXPECT_TRUE(log.contains(expected)) << log.text();
        }
        // On a refusal the v1 converter names itself in the log. The CSV must keep its earlier
        // text, and the folder must hold only its two files.
        if (c.status != 0) {
            EXPECT_TRUE(log.contains("Error in wmtk_convert_h5_to_csv_v1(), ")) << log.text();
            EXPECT_EQ(read_text(csv), earlier);
            EXPECT_EQ(
                std::distance(std::filesystem::directory_iterator(dir.file("")), std::filesystem::directory_iterator()),
                2);  // the recording and the earlier text, no temporary file
            continue;
        }
        const std::vector<std::string> lines = lines_of(read_text(csv));
        // Rows stop at the shorter monitor: 15 header and data lines from the 14 rows of
        // AA-000002.
        ASSERT_EQ(lines.size(), c.lines);  // the header and the shorter monitor's 14 rows
        EXPECT_EQ(lines[4].substr(0, lines[4].find(',')),
                  std::string("Version String1=") + (std::string(c.variant) == "base" ? "v1" : std::string(255, 'L')));
        // Row 0: sync 2561 is 1000390 us; no gyroscope: "0" cells and no orientation. The 14th
        // data line has an empty metadata cell.
        EXPECT_EQ(lines[1],
                  "File Format Version=6,2561,1000390,0,0.500000,0.500000,0.500000,0,0,0,0,0,0,0.000000,0.000000,"
                  "0.000000,0.000000,21.000000,0.000000,2561,1000390,0,0.500000,0.500000,0.500000,0,0,0,0,0,0,"
                  "0.000000,0.000000,0.000000,0.000000,21.000000,0.000000");
        EXPECT_EQ(lines[14].substr(0, 7), ",2574,1");
    }
}

TEST_F(H5ToCsv, EntryPointRefusesWhatIsNotARecording) {
    const std::string text = dir.file("text.h5");
    std::ofstream(text) << "not a recording\n";
    LogCapture log;
    // Text that is not HDF5 returns 1 from the entry point, while a path that does not exist
    // returns 20.
    EXPECT_EQ(wmtk_convert_h5_to_csv(text.c_str(), csv.c_str(), ','), 1);
    EXPECT_TRUE(log.contains("First argument to wmtk_convert_h5_to_csv() (" + text + ") must be a valid .h5 file\n"));
    EXPECT_EQ(wmtk_convert_h5_to_csv(dir.file("missing.h5").c_str(), csv.c_str(), ','), 20);
    EXPECT_TRUE(log.contains("Error opening h5 file\n"));
    EXPECT_TRUE(log.contains("Unable to open h5 file: '" + dir.file("missing.h5") + "'\n"));
    // The first-generation conversion called directly names the file it could not list.
    EXPECT_EQ(wmtk_convert_h5_to_csv_v1(dir.file("missing.h5").c_str(), csv.c_str(), ','), 20);
    EXPECT_TRUE(log.contains("Error getting device list from hdf file " + dir.file("missing.h5") + "\n"));
    // This test never writes the fixture's CSV path, so its absence shows that none of the failed
    // calls above created it.
    EXPECT_FALSE(exists(csv));
    // An output directory that does not exist is named.
    const std::string nowhere = dir.file("no-such-dir/out.csv");
    std::vector<wmtk_device_info_t> info = {v2_info("AB-000001", 1)};
    std::vector<wmtk_record_t> records = v2_records(0, 5);
    const std::string v5 = dir.file("v5.h5");
    write_recording(v5, info, records, 5, false, true, false);
    // A missing output folder returns 20, and the log names the path that could not be created.
    EXPECT_EQ(wmtk_convert_h5_to_csv(v5.c_str(), nowhere.c_str(), ','), 20);
    EXPECT_TRUE(log.contains("Unable to create CSV file '" + nowhere + "': ")) << log.text();
    EXPECT_EQ(wmtk_convert_h5_to_csv(nullptr, csv.c_str(), ','), 33);
    EXPECT_EQ(wmtk_convert_h5_to_csv_v1(text.c_str(), nullptr, ','), 33);
}

}  // namespace
