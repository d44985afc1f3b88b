// Sizes an HDF5 recording declares are checked before they size anything or any row is read or
// written. The kit's own small recordings, with datasets re-declared far longer than anything
// stored (chunked, never written, attributes kept) or resized to disagree with their sensor's
// time, are refused with a status by every reader of HDF5 input, and the process goes on; what the
// kit's writers leave is read. The same small recordings are the seeds of the HDF5 recordings fuzz
// target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/hdf_damaged_types.h"
#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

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

// Sets the datasets at `paths` (full paths) to `rows` rows: re-declared, chunked and never written
// (their type and attributes kept), or with "resize" resized in place, their stored rows kept.
void set_rows(const std::string& file, const std::vector<std::string>& paths, const std::string& rows,
              bool resize = false) {
    std::string list;
    for (const std::string& p : paths) list += "'" + p + "', ";
    expect_h5py(file,
                "f = h5py.File(path, 'r+')\n"
                "for full in [" +
                    list +
                    "]:\n"
                    "    d = f[full]\n"
                    "    if " +
                    (resize ? "True" : "False") +
                    ":\n"
                    "        d.resize(" +
                    rows +
                    ", axis=0)\n"
                    "        continue\n"
                    "    attrs, dtype, cols = dict(d.attrs), d.dtype, d.shape[1:]\n"
                    "    del f[full]\n"
                    "    nd = f.create_dataset(full, shape=(" +
                    rows +
                    ",) + cols, maxshape=(None,) + cols, dtype=dtype, chunks=(1024,) + cols)\n"
                    "    for k, v in attrs.items(): nd.attrs[k] = v\n");
}

class DeclaredSizes : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string csv = dir.file("out.csv");
};

// A version 4 recording whose Raw/Gyroscopes declares rows it does not store (2^31, and 2^31 - 1,
// which an int holds): the shape query refuses them, naming both counts, and both recalibrations
// return a status instead of sizing a buffer from them.
TEST_F(DeclaredSizes, RowsTheStorageDoesNotHoldAreRefused) {
    for (const char* rows : {"2147483648", "2147483647"}) {
        SCOPED_TRACE(rows);
        const std::string path = dir.file(std::string("v4_") + rows + ".h5");
        write_small_recording(path, false, 40);
        set_rows(path, {"SI-000042/Raw/Gyroscopes"}, rows);
        LogCapture log;
        int shape[2] = {7, 7};
        int ndims = 0;
        EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000042", "Raw/Gyroscopes", shape, &ndims),
                  WMTK_FILE_ERROR);
        EXPECT_EQ(shape[0], 7);
        EXPECT_TRUE(log.contains(std::string("Dataset /SI-000042/Raw/Gyroscopes declares ") + rows +
                                 " rows, its storage holds 0\n"))
            << log.text();
        uint8_t block[2048] = {};
        int samples = 0;
        EXPECT_EQ(wmtk_recalibrate_magnetometers_from_h5(const_cast<char*>(path.c_str()), 0, block, nullptr, nullptr,
                                                         &samples),
                  WMTK_FILE_ERROR);
        EXPECT_EQ(wmtk_recalibrate_gyroscopes_from_h5(const_cast<char*>(path.c_str()), block), WMTK_FILE_ERROR);
    }
}

// Reprocessing a recording whose four datasets declare rows that nothing stores (the 127 KB file
// that once ran for hours) checks every sensor before it copies or reads anything: 20 with the line
// naming the first of them, the file as it was, and nothing left beside it. Both layouts and both
// trackers; in a recording of two sensors, the second one's datasets are refused before the first
// one's rows are read.
TEST_F(DeclaredSizes, ReprocessingRefusesDeclaredRowsBeforeTouchingAnything) {
    struct Case {
        bool v5;
        bool v1_tracker;
        const char* rows;
        int sensors;
    };
    const Case cases[] = {{true, false, "300000", 1},
                          {true, false, "300000", 2},
                          {true, false, "2**31 - 1", 1},
                          {true, true, "2**31 - 1", 1},
                          {false, true, "2**31 - 1", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.v5 ? "version 5, " : "version 4, ") + (c.v1_tracker ? "v1 tracker, " : "") + c.rows +
                     ", sensors " + std::to_string(c.sensors));
        const std::filesystem::path folder = dir.file("reprocess_" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "recording.h5").string();
        write_small_recording(path, c.v5, 40, c.sensors);
        const std::string id =
            c.v5 ? (c.sensors == 1 ? "AB-000001" : "AB-000002") : (c.sensors == 1 ? "SI-000042" : "SI-000043");
        const std::vector<std::string> four =
            c.v5 ? std::vector<std::string>{"Sensors/" + id + "/Accelerometer", "Sensors/" + id + "/Gyroscope",
                                            "Sensors/" + id + "/Magnetometer", "Processed/" + id + "/Orientation"}
                 : std::vector<std::string>{id + "/Calibrated/Accelerometers", id + "/Calibrated/Gyroscopes",
                                            id + "/Calibrated/Magnetometers", id + "/Calibrated/Orientation"};
        set_rows(path, four, c.rows);
        const std::string before = read_text(path);
        LogCapture log;
        EXPECT_EQ(
            wmtk_reprocess_orientation3(const_cast<char*>(path.c_str()), WMTK_ORIENTATION_MODEL_ALL, c.v1_tracker),
            WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains("Dataset /" + four[0] + " declares ")) << log.text();
        EXPECT_FALSE(log.contains("Dataset dimensions are")) << "no sensor's rows are read";
        EXPECT_TRUE(read_text(path) == before);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().string(), path) << "left beside the recording";
        }
    }
}

// A dataset of a sensor whose rows disagree with the sensor's time is refused by reprocessing (when
// it reads it), by the shape query and the sample reader, and by the CSV conversion, with a line
// naming both counts; the recording stays as it was. Rows a dataset stores are what counts: each
// is resized in place, its stored rows kept.
TEST_F(DeclaredSizes, RowsThatDisagreeWithTheSensorsTimeAreRefused) {
    struct Case {
        bool v5;
        const char* path;     // below the root
        const char* generic;  // its name for the readers
        int rows;
        bool reprocessing_reads;
    };
    const Case cases[] = {
        {true, "Sensors/AB-000001/Accelerometer", "Accelerometers", 39, true},
        {true, "Processed/AB-000001/Orientation", "Orientation", 41, true},
        {false, "SI-000042/Calibrated/Gyroscopes", "Gyroscopes", 41, true},
        {false, "SI-000042/SyncValue", "SyncValue", 39, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = dir.file(std::string(c.v5 ? "agree_v5_" : "agree_v4_") + c.generic + ".h5");
        write_small_recording(path, c.v5, 40);
        set_rows(path, {c.path}, std::to_string(c.rows), true);
        const std::string before = read_text(path);
        const char* id = c.v5 ? "AB-000001" : "SI-000042";
        const std::string line = std::string("Dataset /") + c.path + " has " + std::to_string(c.rows) + " rows, " +
                                 (c.v5 ? "/Sensors/AB-000001/Time" : "/SI-000042/Time") + " has 40\n";
        LogCapture log;
        if (c.reprocessing_reads) {
            EXPECT_EQ(wmtk_reprocess_orientation(const_cast<char*>(path.c_str())), WMTK_FILE_ERROR);
            EXPECT_TRUE(read_text(path) == before);
        }
        int shape[2] = {0, 0};
        int ndims = 0;
        if (std::string(c.path).rfind("Processed", 0) != 0) {  // the shape query reaches the sensor's group only
            EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), id, c.generic, shape, &ndims), WMTK_FILE_ERROR);
        }
        std::vector<double> data(40, -1.0);
        int start[2] = {0, 0}, count[2] = {10, 1}, stride[2] = {1, 1};
        const int rank = std::string(c.generic) == "SyncValue" ? 1 : 2;
        EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), id, c.generic, data.data(), rank, start, count, stride),
                  WMTK_FILE_ERROR);
        EXPECT_EQ(data[0], -1.0);
        std::filesystem::remove(csv);
        EXPECT_EQ(wmtk_convert_h5_to_csv(path.c_str(), csv.c_str(), ','), WMTK_FILE_ERROR);
        EXPECT_FALSE(std::filesystem::exists(csv));
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

// What the kit's own writers leave passes: a first-generation sensor with its gyroscope off has a
// gyroscope dataset that declares its first block's rows and stores nothing, whatever the length
// of the recording; it is read as the recording it is (its rows as the zeros HDF5 fills them
// with, its chunk not stored being no refusal).
TEST_F(DeclaredSizes, ASensorTheWriterNeverWroteIsNoRefusal) {
    std::vector<wmtk_device_info_t> info = {first_generation_sensor("SI-000042")};
    info[0].gyroscope_enabled_flag = false;
    std::vector<wmtk_record_t> records;
    for (int s = 0; s < 80; ++s) {
        records.push_back(first_generation_record(s));
        records.back().gyro_isPopulated = false;
    }
    const std::string path = dir.file("gyro_off.h5");
    {
        LogCapture quiet;
        const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), 1, true);
        ASSERT_GE(file, 0);
        for (int first : {0, 40}) {
            ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), &records[static_cast<size_t>(first)], first, 1, 40,
                                                 true, true, true),
                      0);
        }
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    }
    LogCapture log;
    int shape[2] = {0, 0};
    int ndims = 0;
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000042", "Gyroscopes", shape, &ndims), WMTK_OK);
    EXPECT_EQ(shape[0], 40);
    EXPECT_EQ(wmtk_get_hdf_dataset_shape(path.c_str(), "SI-000042", "Accelerometers", shape, &ndims), WMTK_OK);
    EXPECT_EQ(shape[0], 80);
    EXPECT_EQ(wmtk_convert_h5_to_csv(path.c_str(), csv.c_str(), ','), WMTK_OK) << log.text();
    std::vector<double> gyro(40 * 3, -1.0);
    int start[2] = {0, 0}, count[2] = {40, 3}, stride[2] = {1, 1};
    EXPECT_EQ(wmtk_read_hdf_dataset(path.c_str(), "SI-000042", "Gyroscopes", gyro.data(), 2, start, count, stride),
              WMTK_OK)
        << log.text();
    EXPECT_EQ(gyro, std::vector<double>(40 * 3, 0.0));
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

// The fuzz target's inputs of damaged stored types are the committed seeds above with one datatype
// message rewritten (hdf_damaged_types.h; refused as recording.HdfStoredTypes.* shows), so each
// must be that rewrite byte for byte. WMTK_UPDATE_FUZZ_SEEDS=1 writes them afresh, after the
// seeds (this test follows the one that writes them).
TEST_F(DeclaredSizes, DamagedTypeInputsAreTheSeedsWithOneTypeRewritten) {
    const std::filesystem::path seeds = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "hdf5_recordings";
    const char* update = std::getenv("WMTK_UPDATE_FUZZ_SEEDS");
    for (const damaged_type_input& input : kDamagedTypeInputs) {
        SCOPED_TRACE(input.name);
        const std::string made = damaged_type_bytes((seeds / input.seed).string(), input.damage);
        ASSERT_FALSE(made.empty());
        const std::filesystem::path kept = seeds / input.name;
        if (update != nullptr && std::string(update) == "1") std::ofstream(kept, std::ios::binary) << made;
        EXPECT_TRUE(read_text(kept.string()) == made) << "run with WMTK_UPDATE_FUZZ_SEEDS=1";
    }
}

}  // namespace
