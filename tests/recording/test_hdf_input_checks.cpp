// What a recording must be for the kit to read it: datasets that store nothing but declare huge
// chunks, a sensor's time that stores nothing, a last band of rows stored in part, and links whose
// value is empty. Every entry point refuses them with a status and a line; none of them reads fill
// values as rows, writes a huge CSV file, leaves a hidden copy or takes the process down.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recording/hdf_test_support.h"
#include "recording/wmtk_hdf_input.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "hdf5_recordings";

// Re-declares the datasets of `groups` that `which` picks ("all", "times": the sensor's time only,
// "not times": every other one):
// chunked, never written, `rows` rows in chunks of `rows` rows where a chunk may hold them (else
// the largest chunk HDF5 takes), type and attributes kept.
void declare_unstored(const std::string& file, const std::vector<std::string>& groups, const char* rows,
                      const std::string& which) {
    std::string list;
    for (const std::string& g : groups) list += "'" + g + "', ";
    expect_h5py(file,
                "f = h5py.File(path, 'r+')\n"
                "times = ('Time', 'SyncValue', 'Sync_Value')\n"
                "for g in [" +
                    list +
                    "]:\n"
                    "    for n in list(f[g].keys()):\n"
                    "        d = f[g][n]\n"
                    "        which = '" +
                    which +
                    "'\n"
                    "        if not isinstance(d, h5py.Dataset): continue\n"
                    "        if which != 'all' and (n in times) != (which == 'times'): continue\n"
                    "        attrs, dtype, cols = dict(d.attrs), d.dtype, d.shape[1:]\n"
                    "        rows = " +
                    rows +
                    "\n"
                    "        per_row = dtype.itemsize * int(np.prod(cols)) if cols else dtype.itemsize\n"
                    "        chunk = min(rows, (2**32 - 1) // per_row)\n"
                    "        del f[g][n]\n"
                    "        nd = f[g].create_dataset(n, shape=(rows,) + cols, maxshape=(None,) + cols,\n"
                    "                                 dtype=dtype, chunks=(chunk,) + cols)\n"
                    "        for k, v in attrs.items(): nd.attrs[k] = v\n");
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Recordings of both layouts whose sensor datasets declare one huge chunk that stores nothing
// (178,956,970 rows: the most a chunk of three doubles holds), with the sensor's time re-declared
// so as well or kept, and recordings whose time alone stores nothing: every entry point returns 20
// with the line naming why, writes no CSV text and leaves nothing beside the recording.
TEST(HdfInputChecks, DatasetsThatStoreNothingAreRefusedByEveryEntryPoint) {
    struct Variant {
        const char* name;
        const char* rows;
        const char* which;  // the datasets re-declared
        const char* line;   // %s: the dataset the line names
    };
    const Variant variants[] = {
        {"huge chunk, time too", "178956970", "all", " declares 178956970 rows, its storage holds 0\n"},
        {"huge chunk, time kept", "178956970", "not times", " declares 178956970 rows, its storage holds 0\n"},
        {"time stores nothing", "40", "times",
         " declares 40 rows and stores none; its sensor's samples have no times\n"},
    };
    struct Entry {
        const char* name;
        int (*call)(const std::string& recording, const std::string& csv, const char* id);
    };
    const Entry entries[] = {
        {"read",
         [](const std::string& r, const std::string&, const char* id) {
             std::vector<double> data(30, -1.0);
             int start[2] = {0, 0}, count[2] = {10, 3}, stride[2] = {1, 1};
             const int status =
                 wmtk_read_hdf_dataset(r.c_str(), id, "Accelerometers", data.data(), 2, start, count, stride);
             EXPECT_EQ(data[0], -1.0);
             return status;
         }},
        {"shape",
         [](const std::string& r, const std::string&, const char* id) {
             int shape[2] = {0, 0}, ndims = 0;
             return wmtk_get_hdf_dataset_shape(r.c_str(), id, "Accelerometers", shape, &ndims);
         }},
        {"csv", [](const std::string& r, const std::string& c,
                   const char*) { return wmtk_convert_h5_to_csv(r.c_str(), c.c_str(), ','); }},
        {"csv of the layout",
         [](const std::string& r, const std::string& c, const char* id) {
             return id[0] == 'A' ? wmtk_convert_h5_to_csv_v2(r.c_str(), c.c_str(), ',')
                                 : wmtk_convert_h5_to_csv_v1(r.c_str(), c.c_str(), ',');
         }},
        {"reprocess",
         [](const std::string& r, const std::string&, const char*) {
             std::string p = r;
             return wmtk_reprocess_orientation3(p.data(), WMTK_ORIENTATION_MODEL_ALL, false);
         }},
        {"reprocess, first-generation tracker",
         [](const std::string& r, const std::string&, const char*) {
             std::string p = r;
             return wmtk_reprocess_orientation3(p.data(), WMTK_ORIENTATION_MODEL_ALL, true);
         }},
    };
    scratch_dir dir;
    int n = 0;
    for (const bool v5 : {false, true}) {
        const char* id = v5 ? "AB-000001" : "SI-000042";
        const std::vector<std::string> groups =
            v5 ? std::vector<std::string>{"Sensors/AB-000001", "Processed/AB-000001"}
               : std::vector<std::string>{"SI-000042", "SI-000042/Calibrated", "SI-000042/Raw"};
        for (const Variant& v : variants) {
            const std::filesystem::path folder = dir.file("case_" + std::to_string(n++));
            std::filesystem::create_directories(folder);
            const std::string recording = (folder / "recording.h5").string();
            write_small_recording(recording, v5, 40);
            declare_unstored(recording, groups, v.rows, v.which);
            const std::vector<std::string> before = folder_entries(folder);
            const std::string csv = (folder.parent_path() / ("out_" + std::to_string(n) + ".csv")).string();
            for (const Entry& e : entries) {
                SCOPED_TRACE(std::string(v5 ? "version 5, " : "version 4, ") + v.name + ", " + e.name);
                std::filesystem::remove(csv);
                LogCapture log;
                EXPECT_EQ(e.call(recording, csv, id), WMTK_FILE_ERROR);
                EXPECT_TRUE(log.contains(v.line)) << log.text();
                if (std::string(v.name) == "time stores nothing") {
                    EXPECT_TRUE(log.contains("HDF5 file " + recording + ": /")) << log.text();
                    int shape[1] = {0}, ndims = 0;  // the time itself, read by no other dataset
                    EXPECT_EQ(wmtk_get_hdf_dataset_shape(recording.c_str(), id, "Time", shape, &ndims),
                              WMTK_FILE_ERROR);
                }
                EXPECT_LT(std::filesystem::exists(csv) ? std::filesystem::file_size(csv) : 0u, 4096u);
                EXPECT_EQ(folder_entries(folder), before) << "left beside the recording";
            }
        }
    }
}

// A dataset wider than one chunk in columns holds its declared rows only when every chunk of its
// last band of rows is stored: one chunk column missing there is refused, naming the rows held.
TEST(HdfInputChecks, EveryChunkColumnOfTheLastBandMustBeStored) {
    scratch_dir dir;
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "every chunk stored" : "last band's third column missing");
        const std::string recording = dir.file(whole ? "whole.h5" : "part.h5");
        write_small_recording(recording, true, 40);
        expect_h5py(recording, std::string("f = h5py.File(path, 'r+')\n"
                                           "g = f['Sensors/AB-000001']\n"
                                           "d = g['Accelerometer']\n"
                                           "values, attrs = d[...], dict(d.attrs)\n"
                                           "del g['Accelerometer']\n"
                                           "nd = g.create_dataset('Accelerometer', shape=(40, 3), maxshape=(None, 3),\n"
                                           "                      dtype=values.dtype, chunks=(16, 1))\n"
                                           "for k, v in attrs.items(): nd.attrs[k] = v\n"
                                           "nd[:, 0:2] = values[:, 0:2]\n") +
                                   (whole ? "nd[:, 2] = values[:, 2]\n" : "nd[:32, 2] = values[:32, 2]\n"));
        LogCapture log;
        int shape[2] = {0, 0}, ndims = 0;
        EXPECT_EQ(wmtk_get_hdf_dataset_shape(recording.c_str(), "AB-000001", "Accelerometers", shape, &ndims),
                  whole ? WMTK_OK : WMTK_FILE_ERROR);
        if (!whole) {
            EXPECT_TRUE(
                log.contains("Dataset /Sensors/AB-000001/Accelerometer declares 40 rows, its storage holds 32\n"))
                << log.text();
        }
    }
}

// The three calls that walked into HDF5's decoding of an external link whose value is 0 bytes
// long (and a soft link whose value is empty) return 20 with the refusal line. Each runs in a
// child process, so that a crash fails the test rather than the suite.
TEST(HdfInputChecksDeathTest, EmptyLinkValuesAreRefusedNotDecoded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* file;
        const char* line;
        bool soft;
    };
    const Case cases[] = {
        {"v5_empty_external_link", "/Processed/AB-000001/Orientation is an external link, not followed\n", false},
        {"v5_empty_soft_link", "/Sensors/AB-000001/Gyroscope is a soft link, not followed\n", true},
    };
    scratch_dir dir;
    for (const Case& c : cases) {
        const std::string recording = (kCorpus / c.file).string();
        const std::string csv = dir.file(std::string(c.file) + ".csv");
        SCOPED_TRACE(c.file);
        auto expect_refused = [&](const char* what, auto call) {
            SCOPED_TRACE(what);
            EXPECT_EXIT(
                {
                    LogCapture log;
                    const int status = call();
                    const bool ok = status == WMTK_FILE_ERROR && log.contains(c.line);
                    std::fprintf(stderr, "status %d\n%s", status, log.text().c_str());
                    std::exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        };
        expect_refused("csv", [&] { return wmtk_convert_h5_to_csv(recording.c_str(), csv.c_str(), ','); });
        expect_refused("reprocess", [&] {
            const std::filesystem::path copy = dir.file(std::string(c.file) + ".h5");
            std::filesystem::copy_file(recording, copy, std::filesystem::copy_options::overwrite_existing);
            std::string p = copy.string();
            return wmtk_reprocess_orientation(p.data());
        });
        expect_refused("read", [&] {
            std::vector<double> data(40, 0.0);
            int start[2] = {0, 0}, count[2] = {10, c.soft ? 3 : 4}, stride[2] = {1, 1};
            return wmtk_read_hdf_dataset(recording.c_str(), "AB-000001", c.soft ? "Gyroscopes" : "Orientation",
                                         data.data(), 2, start, count, stride);
        });
    }
}

// A group whose links are kept in its header, one of them damaged: HDF5 crashes when it lists such a
// group's links, so the walks that close a recording's objects skip it with a line and return. In
// a child process, so that a crash fails the test rather than the suite.
TEST(HdfInputChecksDeathTest, ADamagedGroupIsSkippedByTheCloseWalks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string recording = (kCorpus / "v5_damaged_compact_group").string();
    EXPECT_EXIT(
        {
            LogCapture log;
            const hid_t f = H5Fopen(recording.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            const herr_t visited = H5Literate(f, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, wmtk_close_datasets, nullptr);
            const herr_t by_path = wmtk_close_datasets(f, "/", nullptr, nullptr);
            const int closed = wmtk_close_file_hdf(f);
            const bool named = log.contains(
                ": the links of group /Processed/AB-000001 cannot be read; the group is "
                "skipped\n");
            std::fprintf(stderr, "opened %d visited %d by path %d closed %d named %d\n", f >= 0 ? 1 : 0,
                         static_cast<int>(visited), static_cast<int>(by_path), closed, named ? 1 : 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "opened 1 visited 0 by path 0 closed 0 named 1\n");
}

// Looking at an external link leaves the caller's external links working: the link is reported as
// not followed, and the caller then opens the dataset through it.
TEST(HdfInputChecks, TheCallersExternalLinksWorkAfterTheLook) {
    scratch_dir dir;
    const std::string target = dir.file("target.h5"), linking = dir.file("linking.h5");
    expect_h5py(target, "f = h5py.File(path, 'w')\nf['values'] = np.arange(5.0)\n");
    expect_h5py(linking, "f = h5py.File(path, 'w')\nf['out'] = h5py.ExternalLink('" + target + "', '/values')\n");
    const hid_t file = H5Fopen(linking.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    {
        LogCapture log;
        EXPECT_EQ(wmtk_hdf_reach_path(file, "/out"), wmtk_hdf_reach::refused);
        EXPECT_TRUE(log.contains("/out is an external link, not followed\n")) << log.text();
    }
    EXPECT_GT(H5Lis_registered(H5L_TYPE_EXTERNAL), 0);
    const std::vector<double> values = read_dataset<double>(file, "/out");
    EXPECT_EQ(values, (std::vector<double>{0, 1, 2, 3, 4}));
    H5Fclose(file);
}

}  // namespace
