// Sizes an HDF5 recording declares are checked before they size anything. The kit's own small
// recordings, with datasets re-declared far longer than anything written (chunked, never written,
// attributes kept), are refused with a status by every reader of HDF5 input, and the process goes
// on. The same small recordings are the seeds of the HDF5 recordings fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "recording/hdf_test_support.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

wmtk_device_info_t first_generation_sensor(const char* case_id) {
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

wmtk_record_t first_generation_record(int s) {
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

// A compressed recording of one sensor and `rows` rows written by the kit: file format version 4
// (raw and SI datasets) or 5.
void write_small_recording(const std::string& path, bool v5, int rows) {
    std::vector<wmtk_device_info_t> info = {v5 ? v2_info("AB-000001", 1) : first_generation_sensor("SI-000042")};
    if (v5) info[0].v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = 100;
    std::vector<wmtk_record_t> records;
    for (int s = 0; s < rows; ++s) records.push_back(v5 ? v2_record(s) : first_generation_record(s));
    LogCapture quiet;
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), 1, true);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, 1, rows, !v5, true, true), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
}

// Re-declares every dataset below `group` (or only `only`) with `rows` rows, chunked and never
// written, its type and attributes kept.
void redeclare(const std::string& file, const std::string& group, const std::string& rows,
               const std::string& only = "") {
    expect_h5py(file,
                "f = h5py.File(path, 'r+')\n"
                "names = []\n"
                "f['" +
                    group +
                    "'].visititems(lambda n, o: names.append(n) if isinstance(o, h5py.Dataset) else None)\n"
                    "for n in names:\n"
                    "    if '" +
                    only + "' and n != '" + only +
                    "': continue\n"
                    "    full = '" +
                    group +
                    "/' + n\n"
                    "    d = f[full]\n"
                    "    attrs, dtype, cols = dict(d.attrs), d.dtype, d.shape[1:]\n"
                    "    del f[full]\n"
                    "    nd = f.create_dataset(full, shape=(" +
                    rows +
                    ",) + cols, maxshape=(None,) + cols, dtype=dtype,\n"
                    "                          chunks=(1024,) + cols)\n"
                    "    for k, v in attrs.items(): nd.attrs[k] = v\n");
}

class DeclaredSizes : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string csv = dir.file("out.csv");
};

// A version 4 recording whose Raw/Gyroscopes declares 2^31 rows: the shape query refuses the
// dimension it cannot hand out, and both recalibrations return a status instead of sizing a
// buffer from it.
TEST_F(DeclaredSizes, RowsBeyondTheIntRangeAreRefused) {
    std::string path = dir.file("v4.h5");
    write_small_recording(path, false, 40);
    redeclare(path, "SI-000042", "2**31", "Raw/Gyroscopes");
    LogCapture log;
    int shape[2] = {7, 7};
    int ndims = 0;
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000042", "Raw/Gyroscopes", shape, &ndims), WMTK_FILE_ERROR);
    EXPECT_EQ(shape[0], 7);
    EXPECT_TRUE(log.contains("Dimension 0 of /SI-000042/Raw/Gyroscopes is 2147483648, more than 2147483647\n"))
        << log.text();
    // One row fewer is handed out.
    std::string fits = dir.file("fits.h5");
    write_small_recording(fits, false, 40);
    redeclare(fits, "SI-000042", "2**31 - 1", "Raw/Gyroscopes");
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(fits.c_str(), "SI-000042", "Raw/Gyroscopes", shape, &ndims), WMTK_OK);
    EXPECT_EQ(shape[0], 2147483647);
    EXPECT_EQ(ndims, 2);

    uint8_t block[2048] = {};
    int samples = 0;
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(path.data(), 0, block, nullptr, nullptr, &samples),
              WMTK_FILE_ERROR);
    EXPECT_EQ(wmtk_recalibrate_gyroscopes_from_h5(path.data(), block), WMTK_FILE_ERROR);
    // Just inside the range, the recording is too long for the magnetometer (five minutes at most).
    EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(fits.data(), 0, block, nullptr, nullptr, &samples),
              WMTK_INVALID_PARAM);
}

// Converted recordings of both layouts with every dataset of their sensor re-declared with 2^31
// rows: every reader refuses them with a status, writes no CSV file and leaves the recording as it
// was.
TEST_F(DeclaredSizes, RedeclaredRecordingsAreRefusedByEveryReader) {
    struct Case {
        bool v5;
        std::vector<std::string> groups;
    };
    const Case cases[] = {{false, {"SI-000042"}}, {true, {"Sensors/AB-000001", "Processed/AB-000001"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v5 ? "version 5" : "version 4");
        std::string path = dir.file(c.v5 ? "v5.h5" : "v4.h5");
        write_small_recording(path, c.v5, 40);
        for (const std::string& group : c.groups) redeclare(path, group, "2**31");
        const std::string before = read_text(path);
        LogCapture log;
        EXPECT_NE(wmtk_convert_h5_to_csv(path.c_str(), csv.c_str(), ','), WMTK_OK);
        EXPECT_FALSE(std::filesystem::exists(csv));
        if (c.v5) {
            EXPECT_EQ(wmtk_reprocess_orientation(path.data()), WMTK_FILE_ERROR);
        }
        uint8_t block[2048] = {};
        int samples = 0;
        EXPECT_NE(wmtk_recalibrate_magnetometers_from_h5(path.data(), 0, block, nullptr, nullptr, &samples), WMTK_OK);
        EXPECT_NE(wmtk_recalibrate_gyroscopes_from_h5(path.data(), block), WMTK_OK);
        EXPECT_TRUE(read_text(path) == before);
    }
}

// The seeds of the HDF5 recordings fuzz target are the kit's own small recordings of both
// layouts. HDF5 files carry times, so the committed seeds are not compared byte for byte: they
// must be recordings the readers take. WMTK_UPDATE_FUZZ_SEEDS=1 writes them afresh.
TEST_F(DeclaredSizes, FuzzSeedsAreTheKitsOwnRecordings) {
    const std::filesystem::path seeds = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "hdf5_recordings";
    const char* update = std::getenv("WMTK_UPDATE_FUZZ_SEEDS");
    struct Seed {
        const char* name;
        bool v5;
        int rows;
    };
    const Seed kSeeds[] = {{"seed_v4_one_sensor", false, 12}, {"seed_v5_one_sensor", true, 12}};
    LogCapture quiet;
    for (const Seed& s : kSeeds) {
        SCOPED_TRACE(s.name);
        const std::filesystem::path seed = seeds / s.name;
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(seeds);
            write_small_recording(seed.string(), s.v5, s.rows);
        }
        ASSERT_TRUE(std::filesystem::exists(seed)) << "missing seed; run with WMTK_UPDATE_FUZZ_SEEDS=1";
        EXPECT_LE(std::filesystem::file_size(seed), 64u * 1024u);
        int count = 0;
        ASSERT_EQ(wmtk_get_hdf_device_list(seed.c_str(), nullptr, &count), WMTK_OK);
        EXPECT_EQ(count, 1);
        int shape[2] = {0, 0};
        int ndims = 0;
        ASSERT_EQ(
            wmtk_get_hdf_dataset_shape(seed.c_str(), s.v5 ? "AB-000001" : "SI-000042", "Gyroscopes", shape, &ndims),
            WMTK_OK);
        EXPECT_EQ(shape[0], s.rows);
    }
}

}  // namespace
