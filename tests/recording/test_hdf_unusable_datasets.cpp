// Datasets that are in a recording but cannot be used: an object header HDF5 cannot read, a rank
// or a row width other than the layout's, values of a type that does not convert. Every reader,
// the shape query, the CSV conversion of both layouts and the reprocessing with both trackers
// refuse them with 20 and an error line naming the file, the dataset and why; none writes them
// as zeros or empty cells, and none leaves output or a hidden copy behind.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

// Named: the unity build joins this file's helpers with those of other tests.
namespace hdf_unusable {

constexpr int kRows = 40;

struct layout {
    const char* name;
    bool v5;
    const char* id;
    const char* accelerometer;  // the dataset damaged
    const char* time;
};
constexpr layout kLayouts[] = {
    {"version 4", false, "SI-000042", "/SI-000042/Calibrated/Accelerometers", "/SI-000042/Time"},
    {"version 5", true, "AB-000001", "/Sensors/AB-000001/Accelerometer", "/Sensors/AB-000001/Time"},
};

enum damage { unopenable, wrong_rank, wrong_columns, kDamages };
constexpr const char* kDamageNames[kDamages] = {"object header unreadable", "rows of (3, 1)", "rows of 4 values"};

// Replaces the dataset at `path` with doubles of the given extent, every row (0, 0, 9.807, ...).
void replace_with_doubles(const std::string& file, const char* path, std::vector<hsize_t> dims) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    ASSERT_GE(H5Ldelete(f, path, H5P_DEFAULT), 0);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t d = H5Dcreate2(f, path, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    std::vector<double> values(static_cast<size_t>(H5Sget_simple_extent_npoints(space)), 0.0);
    for (size_t i = 2; i<values.size(); i += dims.size()> 1 ? static_cast<size_t>(dims[1]) : 1) values[i] = 9.807;
    ASSERT_GE(H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(d);
    H5Sclose(space);
    H5Fclose(f);
}

// Replaces the dataset at `path` with `rows` 8-byte strings.
void replace_with_strings(const std::string& file, const char* path, hsize_t rows) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    ASSERT_GE(H5Ldelete(f, path, H5P_DEFAULT), 0);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, 8);
    const hid_t space = H5Screate_simple(1, &rows, nullptr);
    const hid_t d = H5Dcreate2(f, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    const std::vector<char> text(static_cast<size_t>(rows) * 8, '7');
    ASSERT_GE(H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()), 0);
    H5Dclose(d);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(f);
}

// Overwrites the first byte of the object header of the dataset at `path` (its version, or the
// first byte of its signature), so that HDF5 cannot open the dataset while its link stays.
void break_object_header(const std::string& file, const char* path) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    H5O_info_t info{};
    ASSERT_GE(H5Oget_info_by_name2(f, path, &info, H5O_INFO_BASIC, H5P_DEFAULT), 0);
    H5Fclose(f);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(info.addr));
    out.put('\x7f');
}

// Inverts a byte in the middle of the stored first chunk of the dataset at `path`.
void invert_chunk_byte(const std::string& file, const char* path) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
    const hsize_t origin[2] = {0, 0};
    unsigned filters = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    const herr_t found = H5Dget_chunk_info_by_coord(d, origin, &filters, &address, &size);
    H5Dclose(d);
    H5Fclose(f);
    ASSERT_GE(found, 0);
    ASSERT_GT(size, 8u);
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto at = static_cast<std::streamoff>(address + size / 2);
    bytes.seekg(at);
    const int was = bytes.get();
    bytes.seekp(at);
    bytes.put(static_cast<char>(~was));
}

void damage_file(const std::string& file, const layout& l, damage d) {
    switch (d) {
        case unopenable: return break_object_header(file, l.accelerometer);
        case wrong_rank: return replace_with_doubles(file, l.accelerometer, {kRows, 3, 1});
        case wrong_columns: return replace_with_doubles(file, l.accelerometer, {kRows, 4});
        case kDamages: return;
    }
}

// One entry point on the damaged recording: its status for each damage, and whether it writes
// the CSV file or rewrites the recording.
struct call {
    const char* name;
    int status[kDamages];
    std::function<int(std::string& file, const char* id, const std::string& csv)> run;
};

std::vector<call> calls() {
    constexpr int E = WMTK_FILE_ERROR;
    return {
        // The readers hand out what the caller selects: three values of rows of four are there to read.
        {"samples",
         {E, E, WMTK_OK},
         [](std::string& f, const char* id, const std::string&) {
             double data[12];
             int start[2] = {0, 0}, shape[2] = {4, 3}, stride[2] = {1, 1};
             return wmtk_read_hdf_dataset(f.c_str(), id, "Accelerometers", data, 2, start, shape, stride);
         }},
        // The shape of any dataset that opens is an answer, whatever its rank.
        {"shape",
         {E, WMTK_OK, WMTK_OK},
         [](std::string& f, const char* id, const std::string&) {
             int shape[4] = {}, ndims = 0;
             return wmtk_get_hdf_dataset_shape(f.c_str(), id, "Accelerometers", shape, &ndims);
         }},
        {"CSV conversion",
         {E, E, E},
         [](std::string& f, const char*, const std::string& csv) {
             return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ',');
         }},
        {"reprocessing",
         {E, E, E},
         [](std::string& f, const char*, const std::string&) { return wmtk_reprocess_orientation(f.data()); }},
        {"reprocessing, first-generation tracker",
         {E, E, E},
         [](std::string& f, const char*, const std::string&) {
             return wmtk_reprocess_orientation3(f.data(), WMTK_ORIENTATION_MODEL_ALL, true);
         }},
    };
}

// Files of the scratch directory whose names end in ".tmp" (the hidden copies of a conversion).
int hidden_copies(const std::string& dir) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".tmp") ++n;
    return n;
}

// Runs `run` with the log at error level only, captured.
template <typename Run>
std::string errors_of(Run&& run) {
    wmtk_set_log_level(WMTK_LL_ERROR);
    std::string text;
    {
        LogCapture log(true);
        run();
        text = log.text();
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
    return text;
}

// The verdict of the one-byte file's checks, printed for the parent to match; ends the child.
[[noreturn]] void check_one_byte_file(const scratch_dir& dir, const std::string& file, const std::string& csv) {
    int status = -1;
    std::string errors = errors_of([&] { status = wmtk_convert_h5_to_csv(file.c_str(), csv.c_str(), ','); });
    const bool csv_refused =
        status == WMTK_FILE_ERROR &&
        errors.find(file + ": dataset /SI-000042/Calibrated/Magnetometers refused: its object header") !=
            std::string::npos &&
        !std::filesystem::exists(csv) && hidden_copies(dir.file("")) == 0;
    double data[3];
    int start[2] = {0, 0}, shape[2] = {1, 3}, stride[2] = {1, 1};
    errors = errors_of([&] {
        status = wmtk_read_hdf_dataset(file.c_str(), "SI-000042", "Magnetometers", data, 2, start, shape, stride);
    });
    const bool read_refused = status == WMTK_FILE_ERROR && errors.find("Magnetometers refused") != std::string::npos;
    std::fprintf(stderr, "csv refused %d read refused %d\n", csv_refused ? 1 : 0, read_refused ? 1 : 0);
    std::fflush(stderr);
    std::_Exit(0);
}

class HdfUnusable : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string csv = dir.file("out.csv");
};

TEST_F(HdfUnusable, PresentButUnusableIsRefusedByEveryEntryPoint) {
    for (const layout& l : kLayouts) {
        for (int d = 0; d < kDamages; ++d) {
            for (const call& c : calls()) {
                SCOPED_TRACE(std::string(l.name) + ", " + kDamageNames[d] + ", " + c.name);
                // A folder per case: what one case leaves behind fails that case only.
                const scratch_dir folder;
                std::string file = folder.file("damaged.h5");
                const std::string csv = folder.file("out.csv");
                write_small_recording(file, l.v5, kRows);
                damage_file(file, l, static_cast<damage>(d));
                const std::string before = read_text(file);
                int status = -1;
                const std::string errors = errors_of([&] { status = c.run(file, l.id, csv); });
                EXPECT_EQ(status, c.status[d]) << errors;
                if (status == WMTK_FILE_ERROR) {
                    EXPECT_NE(errors.find("HDF5 file " + file + ": dataset " + l.accelerometer + " refused: "),
                              std::string::npos)
                        << errors;
                }
                EXPECT_FALSE(std::filesystem::exists(csv));
                EXPECT_EQ(read_text(file), before) << "the recording changed";
                EXPECT_EQ(hidden_copies(folder.file("")), 0);
            }
        }
    }
}

// The one-byte change of a first-generation recording: the continuation of the magnetometers'
// object header claims 4 GiB, so the dataset does not open. Its 20 uT are never written as zeros.
// (Kept out of the fuzz corpus: the HDF5 library holds on to the half-read header and reports an
// "infinite loop closing library" at exit, and the 4 GiB request slows the sanitizer trees.)
TEST_F(HdfUnusable, AnUnreadableObjectHeaderIsNoAbsentDataset) {
    std::string file = dir.file("one_byte.h5");
    std::filesystem::copy_file(std::string(WMTK_SOURCE_DIR) + "/fuzz/corpus/hdf5_recordings/seed_v4_one_sensor", file);
    {
        // Byte 11276 is the third byte of the continuation length (160) in the header of
        // Calibrated/Magnetometers; a rewritten seed moves it and fails here.
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        char length[4] = {};
        bytes.seekg(11272);
        bytes.read(length, 4);
        ASSERT_EQ(std::string(length, 4), std::string("\xa0\0\0\0", 4)) << "the seed changed";
        bytes.seekp(11276);
        bytes.put('\x01');
    }
    // In a child that ends without exit handlers: the library's leftovers never reach the leak check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_one_byte_file(dir, file, csv), ::testing::ExitedWithCode(0), "csv refused 1 read refused 1");
}

// Every refusal with 20 comes with a line at error level that says which file, which dataset and
// why.
TEST_F(HdfUnusable, EveryRefusalSaysWhy) {
    struct refusal {
        const char* name;
        std::function<std::string(const scratch_dir&)> make;  // the file
        std::function<int(const std::string& file)> run;
        std::vector<std::string> logged;  // besides the file's name
    };
    const std::vector<refusal> refusals = {
        {"timestamps of strings",
         [](const scratch_dir& d) {
             const std::string f = d.file("strings.h5");
             write_small_recording(f, false, kRows);
             replace_with_strings(f, "/SI-000042/Time", kRows);
             return f;
         },
         [](const std::string& f) {
             uint64_t times[4];
             return wmtk_read_hdf_timestamps(f.c_str(), "SI-000042", "Time", times, 0, 4, 1);
         },
         {"dataset /SI-000042/Time refused", "a string of 8 bytes", "an unsigned integer of 8 bytes"}},
        {"second-generation CSV of a Time of strings",
         [](const scratch_dir& d) {
             const std::string f = d.file("strings.h5");
             write_small_recording(f, true, kRows);
             replace_with_strings(f, "/Sensors/AB-000001/Time", kRows);
             return f;
         },
         [](const std::string& f) {
             const std::string csv = f + ".csv";
             return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ',');
         },
         {"dataset /Sensors/AB-000001/Time refused: rows 0 to 39", "a string of 8 bytes"}},
        {"orientation of a sensor whose group is a soft link",
         [](const scratch_dir& d) {
             const std::string f = d.file("soft.h5");
             write_small_recording(f, true, kRows);
             const hid_t h = H5Fopen(f.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
             H5Lmove(h, "/Sensors/AB-000001", h, "/Moved", H5P_DEFAULT, H5P_DEFAULT);
             H5Lcreate_soft("/Moved", h, "/Sensors/AB-000001", H5P_DEFAULT, H5P_DEFAULT);
             H5Fclose(h);
             return f;
         },
         [](const std::string& f) {
             double data[16];
             int start[2] = {0, 0}, shape[2] = {4, 4}, stride[2] = {1, 1};
             return wmtk_read_hdf_dataset(f.c_str(), "AB-000001", "Orientation", data, 2, start, shape, stride);
         },
         {"/Sensors/AB-000001 is a soft link",
          "Dataset /Processed/AB-000001/Orientation refused: its sensor's /Sensors/AB-000001/Time"}},
        {"gyroscope recalibration of the kit's second-generation recording",
         [](const scratch_dir& d) { return convert_sample_v2(d); },
         [](const std::string& f) {
             uint8_t block[2048];
             std::string file = f;
             return wmtk_recalibrate_gyroscopes_from_h5(file.data(), block);
         },
         {"Raw/Gyroscopes of sensor XI-", "needs the raw gyroscope counts"}},
        // HDF5's own reason, not the types, which agree.
        {"a chunk that does not decode",
         [](const scratch_dir& d) {
             const std::string f = d.file("chunk.h5");
             write_small_recording(f, true, kRows);
             invert_chunk_byte(f, "/Sensors/AB-000001/Accelerometer");
             return f;
         },
         [](const std::string& f) {
             const std::string csv = f + ".csv";
             return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ',');
         },
         {"dataset /Sensors/AB-000001/Accelerometer refused: rows 0 to 39 cannot be read (H5Z"}},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string file = r.make(dir);
        int status = -1;
        const std::string errors = errors_of([&] { status = r.run(file); });
        EXPECT_EQ(status, WMTK_FILE_ERROR);
        EXPECT_NE(errors.find(file), std::string::npos) << errors;
        for (const std::string& text : r.logged) EXPECT_NE(errors.find(text), std::string::npos) << errors;
        std::filesystem::remove(file);
    }
}

}  // namespace hdf_unusable
