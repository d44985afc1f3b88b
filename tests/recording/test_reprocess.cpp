// Orientation reprocessing of HDF5 recordings written by the kit: block handling, the tracker of
// each file format version, in-place rewriting of the orientation datasets only, and refusals.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf_test_support.h"
#include "support/device_info_builders.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

// Inclination handed to the reference tracker in every comparison below; the reprocessing calls
// take no inclination, so their output is matched against trackers started with this value.
constexpr double kNoInclination = 9.42477796076938;

// A whole dataset as doubles in row-major order, so row i starts at values[i * columns].
struct Rows {
    std::vector<double> values;
    hsize_t rows = 0, columns = 0;
};

// Reads a two-dimensional dataset in full as native doubles and closes every handle before
// returning, so the library under test can open the same file again afterwards. An empty dataset
// gives rows or columns of zero and no read.
Rows read_rows(const std::string& file, const std::string& path) {
    Rows out;
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(f, 0);
    const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
    EXPECT_GE(d, 0) << path;
    const hid_t s = H5Dget_space(d);
    hsize_t dims[2] = {0, 0};
    H5Sget_simple_extent_dims(s, dims, nullptr);
    out.rows = dims[0];
    out.columns = dims[1];
    out.values.resize(dims[0] * dims[1]);
    if (!out.values.empty()) {
        EXPECT_GE(H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.values.data()), 0);
    }
    H5Sclose(s);
    H5Dclose(d);
    H5Fclose(f);
    return out;
}

// Record i: a sensor turning slowly about a tilted axis, with a steady field.
wmtk_record_t moving_record(int i, bool first_generation) {
    // Starts from the second-generation record for index i and overwrites the sensor values. The
    // tilt angle grows by 0.002 rad per record: record 500 has a = 1.0, giving accelerometer z of
    // 9.80665·cos 1.
    wmtk_record_t r = v2_record(i);
    const double a = 0.002 * i;
    r.accl_x_axis_si = 9.80665 * std::sin(a) * 0.3;
    r.accl_y_axis_si = 0.5 * std::cos(0.01 * i);
    r.accl_z_axis_si = 9.80665 * std::cos(a);
    r.gyro_x_axis_si = 0.25 * std::cos(a);
    r.gyro_y_axis_si = 0.01;
    r.gyro_z_axis_si = 0.4 * std::sin(0.003 * i);
    r.mag_x_axis_si = 20.0 * std::cos(a);
    r.mag_y_axis_si = 20.0 * std::sin(a);
    r.mag_z_axis_si = -40.0;
    // A first-generation record drops the second-generation sync value and carries sync_val64
    // instead, rising by 20 per record from 2,560,000: record 3 has 2,560,060.
    if (first_generation) {
        r.v2_sync_val64_us = 0;
        r.sync_val64 = 2560ull * 1000 + static_cast<uint64_t>(i) * 20;
    }
    return r;
}

// Turns on all three sensors and sets both calibration version numbers to 4 on top of the
// builder's first-generation info.
wmtk_device_info_t v1_sensor(const char* case_id, uint32_t device_id) {
    wmtk_device_info_t info = wmtk_test::first_generation_info(case_id, device_id);
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    info.calibration_version_number = 4;
    info.user_calibration_version_number = 4;
    return info;
}

// A recording of `sensors` sensors (version 5 for second-generation ones, else version 4).
std::string write_recording(const scratch_dir& dir, const std::string& name, int rows, bool v5, bool compress,
                            int sensors = 1, uint32_t rate = 100) {
    // Sensor s is named with the prefix plus s, so the first second-generation sensor is
    // "AB-001230", the id the tests below spell out. The same output rate is written into every
    // sensor's configuration.
    const std::string path = dir.file(name);
    std::vector<wmtk_device_info_t> info;
    for (int s = 0; s < sensors; ++s) {
        const std::string id = (v5 ? "AB-00123" : "SI-00004") + std::to_string(s);
        info.push_back(v5 ? v2_info(id.c_str(), 1234 + s) : v1_sensor(id.c_str(), 42 + s));
        info.back().v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = rate;
    }
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), sensors, compress);
    EXPECT_GE(file, 0);
    std::vector<wmtk_record_t> records;
    for (int s = 0; s < sensors; ++s)
        for (int i = 0; i < rows; ++i) records.push_back(moving_record(s * 1000 + i, !v5));
    EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, sensors, rows, !v5, true, compress), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    return path;
}

std::string sample_path(bool v5, const std::string& id, const char* what) {
    static const std::string v5_names[] = {"Accelerometer", "Gyroscope", "Magnetometer"};
    static const std::string v4_names[] = {"Accelerometers", "Gyroscopes", "Magnetometers"};
    // Anything other than "acc" or "gyro" selects the magnetometer.
    const int k = std::strcmp(what, "acc") == 0 ? 0 : std::strcmp(what, "gyro") == 0 ? 1 : 2;
    // Version 5 keeps samples under /Sensors/<id> with singular names; version 4 keeps them under
    // /<id>/Calibrated with plural names.
    return v5 ? "/Sensors/" + id + "/" + v5_names[k] : "/" + id + "/Calibrated/" + v4_names[k];
}

std::string orientation_path(bool v5, const std::string& id) {
    return v5 ? "/Processed/" + id + "/Orientation" : "/" + id + "/Calibrated/Orientation";
}

// The orientation of running the tracker over the stored rows one sample at a time.
std::vector<double> track(const std::string& file, bool v5, const std::string& id, double rate, bool second_generation,
                          double inclination) {
    // The loop below runs over the accelerometer's row count and reads three values per row from
    // each dataset. It therefore relies on the gyroscope and magnetometer holding as many rows,
    // with three columns each.
    const Rows acc = read_rows(file, sample_path(v5, id, "acc"));
    const Rows gyro = read_rows(file, sample_path(v5, id, "gyro"));
    const Rows mag = read_rows(file, sample_path(v5, id, "mag"));
    wmtk_orientation_info_t t{};
    EXPECT_EQ(second_generation ? wmtk_initialize_orientation_info_v2(&t, rate, WMTK_ORIENTATION_MODEL_ALL, inclination)
                                : wmtk_initialize_orientation_info(&t, rate, WMTK_ORIENTATION_MODEL_ALL, inclination),
              0);
    std::vector<double> q;
    for (hsize_t i = 0; i < acc.rows; ++i) {
        double a[3], g[3], m[3];
        std::memcpy(a, &acc.values[i * 3], sizeof a);
        std::memcpy(g, &gyro.values[i * 3], sizeof g);
        std::memcpy(m, &mag.values[i * 3], sizeof m);
        // Each update is fed one sample, and the tracker's current quaternion is appended
        // afterwards. The result is rows × 4 doubles laid out like the orientation dataset.
        EXPECT_EQ(second_generation ? wmtk_orientation_update_v2(&t, a, g, m) : wmtk_orientation_update(&t, a, g, m),
                  0);
        q.insert(q.end(), t.q_current, t.q_current + 4);
    }
    wmtk_cleanup_orientation_info(&t);
    return q;
}

// While it lives, file and directory permissions hold for this process even when it runs as root:
// the capabilities that override them leave its effective set, and come back at the end.
class PermissionsHonoured {
public:
    PermissionsHonoured() {
        // With the version 3 header, capget fills two data words covering capabilities 0 to 63. If
        // capget fails, nothing is changed and the destructor restores nothing.
        saved_ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        if (!saved_ok_) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Each capability is cleared from word cap / 32 at bit cap % 32. Only the effective set
        // loses them; the permitted set keeps them, which is what lets the destructor raise them
        // again.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        EXPECT_EQ(syscall(SYS_capset, &header_, reduced), 0);
    }
    ~PermissionsHonoured() {
        if (saved_ok_) {
            EXPECT_EQ(syscall(SYS_capset, &header_, saved_), 0);
        }
    }
    PermissionsHonoured(const PermissionsHonoured&) = delete;
    PermissionsHonoured& operator=(const PermissionsHonoured&) = delete;

private:
    // A pid of 0 names the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool saved_ok_ = false;
};

class Reprocess : public ::testing::Test {
protected:
    scratch_dir dir;
};

TEST_F(Reprocess, BlocksOfAVersion5FileMatchTheTrackerBitForBit) {
    struct Case {
        int rows;
        bool use_v1;
        const char* last_block;
    };
    // The log's last block size is rows modulo 7680: 7679 gives 7679, 7680 gives 0 and 7681 gives
    // 1. The case with use_v1 runs the first-generation tracker over a version 5 file.
    const Case cases[] = {{7679, false, "ndims = 2, sample dims = 7679 3\n"},
                          {7680, false, "ndims = 2, sample dims = 0 3\n"},
                          {7681, false, "ndims = 2, sample dims = 1 3\n"},
                          {7681, true, "ndims = 2, sample dims = 1 3\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, v1 " << c.use_v1);
        std::string path = write_recording(dir, "v5_" + std::to_string(c.rows) + (c.use_v1 ? "_v1" : "") + ".h5",
                                           c.rows, true, false, 1, 100);
        const std::string id = "AB-001230";
        LogCapture log;
        ASSERT_EQ(wmtk_reprocess_orientation3(path.data(), WMTK_ORIENTATION_MODEL_ALL, c.use_v1), WMTK_OK);
        EXPECT_TRUE(log.contains(c.last_block));
        EXPECT_TRUE(log.contains("Read sample rate from file as 100.000000\n"));
        EXPECT_TRUE(log.contains("Unable to read calibration data\n"));  // the helper's blob is no record
        // A full 7680-row block logs one "Finished" line, so 7679 rows log none and 7680 or 7681
        // rows log one.
        EXPECT_EQ(log.count("Finished writing new orientation data\n"), c.rows / 7680);
        const Rows q = read_rows(path, orientation_path(true, id));
        // The expected run uses the second-generation tracker exactly when use_v1 is false. memcmp
        // then demands identical bits, not just closeness.
        const std::vector<double> expected = track(path, true, id, 100, !c.use_v1, kNoInclination);
        ASSERT_EQ(q.values.size(), expected.size());
        EXPECT_EQ(std::memcmp(q.values.data(), expected.data(), expected.size() * sizeof(double)), 0);
    }
}

TEST_F(Reprocess, CompressedFilesWithinTheOrientationScale) {
    struct Case {
        bool v5;
        double scale;  // the orientation dataset's scale-offset factor
    };
    // Each case is compressed with two sensors at 128 Hz, and its scale is the tolerance allowed
    // per quaternion component.
    for (const Case& c : {Case{true, 1e-6}, Case{false, 1e-8}}) {
        SCOPED_TRACE(c.v5 ? "version 5" : "version 4");
        std::string path = write_recording(dir, c.v5 ? "v5c.h5" : "v4c.h5", 8000, c.v5, true, 2, 128);
        ASSERT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_OK);
        for (int s = 0; s < 2; ++s) {
            const std::string id = (c.v5 ? "AB-00123" : "SI-00004") + std::to_string(s);
            const Rows q = read_rows(path, orientation_path(c.v5, id));
            // Versions 2 to 4 always use the first-generation tracker at 128 Hz.
            const std::vector<double> expected = track(path, c.v5, id, 128, c.v5, kNoInclination);
            ASSERT_EQ(q.values.size(), expected.size());
            double worst = 0;
            // This is the largest absolute difference over every component of every row.
            // Scale-offset storage rounds the stored values, so bit-for-bit equality is not
            // expected here.
            for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(q.values[i] - expected[i]));
            EXPECT_LE(worst, c.scale);
        }
    }
}

// Everything but the orientation datasets keeps its contents: every dataset and attribute of the
// file is compared with a copy taken before.
TEST_F(Reprocess, OnlyTheOrientationDatasetsChange) {
    // Two sensors of 300 rows, compressed. The copy taken first is what the h5py script compares
    // against, object by object.
    std::string path = write_recording(dir, "v5two.h5", 300, true, true, 2, 128);
    const std::string before = dir.file("before.h5");
    std::filesystem::copy_file(path, before);
    // With the NO_MAG model the new orientation must differ from what the writer stored, because
    // the script asserts that both orientation datasets changed.
    ASSERT_EQ(wmtk_reprocess_orientation2(path.data(), WMTK_ORIENTATION_MODEL_NO_MAG), WMTK_OK);
    expect_h5py(path,
                "before = h5py.File('" + before +
                    "', 'r')\n"
                    "after = h5py.File(path, 'r')\n"
                    "names = []\n"
                    "before.visit(names.append)\n"
                    "after_names = []\n"
                    "after.visit(after_names.append)\n"
                    "assert sorted(names) == sorted(after_names)\n"
                    "changed = []\n"
                    "def same_attrs(a, b):\n"
                    "    assert sorted(a.attrs.keys()) == sorted(b.attrs.keys()), a.name\n"
                    "    for k in a.attrs.keys():\n"
                    "        assert np.array_equal(np.asarray(a.attrs[k]), np.asarray(b.attrs[k])), (a.name, k)\n"
                    "same_attrs(before, after)\n"
                    "for n in names:\n"
                    "    a, b = before[n], after[n]\n"
                    "    same_attrs(a, b)\n"
                    "    if isinstance(a, h5py.Dataset):\n"
                    "        if n.endswith('/Orientation'):\n"
                    "            changed.append(n)\n"
                    "            assert a.shape == b.shape\n"
                    "            assert not np.array_equal(a[()], b[()]), n\n"
                    "        else:\n"
                    "            assert a.dtype == b.dtype and np.array_equal(a[()], b[()]), n\n"
                    "assert sorted(changed) == ['Processed/AB-001230/Orientation', 'Processed/AB-001231/Orientation'], "
                    "changed\n");
}

TEST_F(Reprocess, RefusedFilesAreLeftAsTheyWere) {
    // Format version 1 is written under the attribute name File_Format_Version and must be refused
    // as unsupported.
    const std::string v1 = dir.file("v1.h5");
    expect_h5py(v1,
                "f = h5py.File(path, 'w')\n"
                "f.attrs['File_Format_Version'] = np.int32(1)\n"
                "f.attrs['Device_List'] = np.array([7], dtype=np.uint32)\n"
                "f.create_dataset('Vesk_7/Calibrated/Orientation', data=np.ones((5, 4)))\n");
    const std::string not_hdf = dir.file("plain.h5");
    std::ofstream(not_hdf) << "not a recording";
    const std::string empty = dir.file("empty.h5");
    // A version 5 file whose Sensors group is empty is refused with WMTK_NOT_FOUND rather than as
    // an invalid file.
    expect_h5py(empty,
                "f = h5py.File(path, 'w')\n"
                "f.attrs['FileFormatVersion'] = np.int32(5)\n"
                "f.create_group('Sensors')\n");
    struct Case {
        std::string file;
        int status;
        const char* message;
    };
    const Case cases[] = {{v1, WMTK_INVALID_PARAM, "Unsupported file format\n"},
                          {not_hdf, WMTK_INVALID_PARAM, "Invalid file: "},
                          {empty, WMTK_NOT_FOUND, "No sensors found in "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The whole file's bytes are kept, so a refusal that wrote anything at all would fail the
        // comparison below.
        const std::string before = read_text(c.file);
        LogCapture log;
        // The reprocessing calls take a mutable char pointer, so a local copy of the name is
        // passed instead of the case's string.
        std::string file = c.file;
        EXPECT_EQ(wmtk_reprocess_orientation(file.data()), c.status);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(read_text(c.file), before);
    }
    EXPECT_EQ(wmtk_reprocess_orientation(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(Reprocess, UnusableSampleRateAttributes) {
    // Each value replaces the "Sample Rate" attribute of the first sensor's configuration group.
    // Every one must end in WMTK_BAD_DATA with the orientation left untouched.
    const char* replacements[] = {
        "np.array([128, 128], dtype=np.uint32)",  // two values
        "np.uint64(2**40)",                       // more than 32 bits
        "np.float64(128.5)",                      // a fraction
        "np.bytes_(b'128')",                      // a text
        "np.uint32(0)",                           // a tracker at rate 0 has no filters
        "np.uint32(10000)",
    };
    int k = 0;
    for (const char* value : replacements) {
        SCOPED_TRACE(value);
        std::string path = write_recording(dir, "rate" + std::to_string(k++) + ".h5", 50, true, false);
        expect_h5py(path,
                    "f = h5py.File(path, 'r+')\n"
                    "g = f['Sensors/AB-001230/Configuration']\n"
                    "del g.attrs['Sample Rate']\n"
                    "g.attrs['Sample Rate'] = " +
                        std::string(value) + "\n");
        const Rows before = read_rows(path, orientation_path(true, "AB-001230"));
        LogCapture log;
        EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_BAD_DATA);
        EXPECT_TRUE(log.contains("Error reprocessing file 42\n"));
        // The orientation is compared as read back, which is narrower than the byte comparison the
        // other refusal tests make.
        EXPECT_EQ(read_rows(path, orientation_path(true, "AB-001230")).values, before.values);
    }
}

// A damaged chunk of the gyroscope rows of the last block: the run ends with 20 after the full
// block before it was rewritten, and the file is left as it was, byte for byte, with nothing
// beside it.
TEST_F(Reprocess, AFailedRunLeavesTheFileAsItWas) {
    // 8180 rows make one full block of 7680 and a second block of 500. Row 8100, whose chunk is
    // overwritten with 0xff bytes, lies in that second block.
    std::string path = write_recording(dir, "damaged.h5", 7680 + 500, true, true);
    const std::string id = "AB-001230";
    expect_h5py(path,
                "f = h5py.File(path, 'r')\n"
                "d = f['Sensors/" +
                    id +
                    "/Gyroscope']\n"
                    "info = d.id.get_chunk_info_by_coord((8100, 0))\n"
                    "f.close()\n"
                    "with open(path, 'r+b') as out:\n"
                    "    out.seek(info.byte_offset)\n"
                    "    out.write(b'\\xff' * info.size)\n");
    const std::string before = read_text(path);
    LogCapture log;
    EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_FILE_ERROR);
    // The first block is rewritten before the damaged chunk is reached, so one "Finished" line is
    // logged even though the file ends unchanged.
    EXPECT_EQ(log.count("Finished writing new orientation data\n"), 1);
    EXPECT_TRUE(read_text(path) == before);
    // The scratch directory holds only the recording, so nothing the run created is left beside
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), std::filesystem::directory_iterator()),
              1);
}

// Two sensors, the second with an unusable "Sample Rate": the first sensor's rewritten
// orientation does not reach the file either.
TEST_F(Reprocess, ASensorThatFailsKeepsTheEarlierSensorsAsTheyWere) {
    std::string path = write_recording(dir, "two.h5", 60, true, false, 2);
    expect_h5py(path,
                "f = h5py.File(path, 'r+')\n"
                "g = f['Sensors/AB-001231/Configuration']\n"
                "del g.attrs['Sample Rate']\n"
                "g.attrs['Sample Rate'] = np.uint32(0)\n");
    const std::string before = read_text(path);
    LogCapture log;
    // The second sensor's rate of 0 fails the run after the first sensor has been processed. The
    // byte comparison shows that the first sensor's result was not kept either.
    EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_BAD_DATA);
    EXPECT_TRUE(read_text(path) == before);
    // Mended, the same file is rewritten.
    expect_h5py(path,
                "f = h5py.File(path, 'r+')\n"
                "g = f['Sensors/AB-001231/Configuration']\n"
                "del g.attrs['Sample Rate']\n"
                "g.attrs['Sample Rate'] = np.uint32(100)\n");
    const Rows old_q = read_rows(path, orientation_path(true, "AB-001230"));
    namespace fs = std::filesystem;
    // An unusual mode of owner read/write plus group read is set so the check after the run can
    // tell whether the rewrite keeps the file's permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_OK);
    // The first sensor's orientation changing shows the mended file was really rewritten this
    // time.
    EXPECT_NE(read_rows(path, orientation_path(true, "AB-001230")).values, old_q.values);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A recording rewritten in place (its directory refuses the copy) whose gyroscope leaves a chunk
// of its second block of rows unstored: refused with the rows before the first block is rewritten,
// so the file stays as it was.
TEST_F(Reprocess, RowsInChunksNotStoredAreRefusedBeforeAnInPlaceRewrite) {
    namespace fs = std::filesystem;
    fs::create_directory(dir.file("locked"));
    const std::string path = write_recording(dir, "locked/recording.h5", 8000, true, true);
    // The gyroscope is recreated with 16-row chunks and rows 7936 to 7951 are never written,
    // leaving exactly one chunk (7936 / 16 = 496) unstored. It lies in the second block, which
    // starts at row 7680.
    expect_h5py(path,
                "f = h5py.File(path, 'r+')\n"
                "g = f['Sensors/AB-001230']\n"
                "d = g['Gyroscope']\n"
                "values, attrs = d[...], dict(d.attrs)\n"
                "del g['Gyroscope']\n"
                "nd = g.create_dataset('Gyroscope', shape=(8000, 3), maxshape=(None, 3), dtype=values.dtype,\n"
                "                      chunks=(16, 3))\n"
                "for k, v in attrs.items(): nd.attrs[k] = v\n"
                "nd[:7936] = values[:7936]\n"
                "nd[7952:] = values[7952:]\n");
    const std::string before = read_text(path);
    const fs::perms open_dir = fs::status(dir.file("locked")).permissions();
    // A directory of read and execute only refuses the temporary copy, which forces the in-place
    // rewrite.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    {
        LogCapture log;
        // Without this, a run as root would override the directory's mode, make the copy and never
        // take the in-place path.
        PermissionsHonoured honoured;
        std::string p = path;
        EXPECT_EQ(wmtk_reprocess_orientation(p.data()), WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains("HDF5 file " + path +
                                 ": dataset /Sensors/AB-001230/Gyroscope refused: rows 7936 to 7951 lie in chunks "
                                 "the file does not store\n"))
            << log.text();
    }
    // The directory's mode comes back only after the block has closed and the capabilities are
    // restored.
    fs::permissions(dir.file("locked"), open_dir);
    EXPECT_TRUE(read_text(path) == before) << "rewritten in part";
}

// A writable recording in a directory that refuses new files: the copy cannot be made beside it,
// so the file is rewritten in place, with a warning naming it, to the same result as a staged run
// of the same recording in a writable directory.
TEST_F(Reprocess, ADirectoryThatRefusesTheCopyGetsTheFileRewrittenInPlace) {
    namespace fs = std::filesystem;
    // The recording is written in the writable scratch directory and copied into the directory
    // about to be locked. The two files therefore start from identical bytes, and the staged run
    // serves as the expected result.
    const std::string staged = write_recording(dir, "staged.h5", 300, true, true);
    fs::create_directory(dir.file("locked"));
    const std::string locked = dir.file("locked/recording.h5");
    fs::copy_file(staged, locked);
    const Rows before = read_rows(locked, orientation_path(true, "AB-001230"));
    const fs::perms open_dir = fs::status(dir.file("locked")).permissions();
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    int status = -1;
    {
        LogCapture log;
        PermissionsHonoured honoured;
        std::string path = locked;
        // The status is kept and checked only after the directory is opened again. An early
        // failure thus cannot leave the directory locked.
        status = wmtk_reprocess_orientation(path.data());
        EXPECT_TRUE(log.contains("Unable to create a temporary copy beside '" + locked +
                                 "' (Permission denied); "
                                 "rewriting it in place\n"))
            << log.text();
        // "rror" matches both "Error" and "error". The in-place run must log the warning and
        // nothing that reads as a failure.
        EXPECT_FALSE(log.contains("rror")) << log.text();
    }
    fs::permissions(dir.file("locked"), open_dir);
    EXPECT_EQ(status, WMTK_OK);
    std::string path = staged;
    {
        LogCapture log;
        EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_OK);
        // In a writable directory the copy succeeds, so the in-place warning must not appear.
        EXPECT_FALSE(log.contains("in place")) << log.text();
    }
    const Rows expected = read_rows(staged, orientation_path(true, "AB-001230"));
    EXPECT_EQ(read_rows(locked, orientation_path(true, "AB-001230")).values, expected.values);
    EXPECT_NE(expected.values, before.values);
    // The in-place rewrite leaves no second file in the locked directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("locked")), fs::directory_iterator()), 1);
}

}  // namespace
