// What a recording must be for the kit to read it: datasets that store nothing but declare huge
// chunks, a sensor's time that stores nothing, a last band of rows stored in part, chunks missing
// before the last band, and links whose value is empty. Every entry point refuses them with a status and a line; none of them reads fill
// values as rows, writes a huge CSV file, leaves a hidden copy or takes the process down.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/hdf_test_support.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "hdf5_recordings";

// `names` as the items of a Python list of strings ("'a', 'b', ").
std::string python_strings(const std::vector<std::string>& names) {
    std::string items;
    for (const std::string& name : names) items += "'" + name + "', ";
    return items;
}

// Re-declares the datasets of `groups` that `which` picks ("all", "times": the sensor's time only,
// "not times": every other one):
// chunked, never written, `rows` rows in chunks of `rows` rows where a chunk may hold them (else
// the largest chunk HDF5 takes), type and attributes kept.
void declare_unstored(const std::string& file, const std::vector<std::string>& groups, const char* rows,
                      const std::string& which) {
    const std::string list = python_strings(groups);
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

// The sensor's id in the small recording of either layout, and the groups holding its datasets.
struct small_layout {
    const char* id;
    std::vector<std::string> groups;
};

small_layout small_layout_of(bool v5) {
    if (v5) return {"AB-000001", {"Sensors/AB-000001", "Processed/AB-000001"}};
    return {"SI-000042", {"SI-000042", "SI-000042/Calibrated", "SI-000042/Raw"}};
}

// An entry point of the kit given a recording, a CSV path and the sensor's id; its status.
struct Entry {
    const char* name;
    int (*call)(const std::string& recording, const std::string& csv, const char* id);
};

// The entry points that read every row of a recording: both CSV conversions and reprocessing with
// either tracker.
const Entry kWholeFileReads[] = {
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
    std::vector<Entry> entries = {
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
    };
    entries.insert(entries.end(), std::begin(kWholeFileReads), std::end(kWholeFileReads));
    scratch_dir dir;
    int n = 0;
    for (const bool v5 : {false, true}) {
        const small_layout layout = small_layout_of(v5);
        const char* id = layout.id;
        const std::vector<std::string>& groups = layout.groups;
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

// While it lives, no file this process writes grows past `bytes`: a write beyond fails (EFBIG)
// instead of ending the process. A reader that took fill values for rows would otherwise write
// gigabytes of CSV text before the test could tell.
class file_size_cap {
public:
    explicit file_size_cap(rlim_t bytes) {
        saved_ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = saved_;
        cap.rlim_cur = std::min(bytes, saved_.rlim_max);
        if (saved_ok_) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
        }
    }
    ~file_size_cap() {
        if (saved_ok_) setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    file_size_cap(const file_size_cap&) = delete;
    file_size_cap& operator=(const file_size_cap&) = delete;

private:
    rlimit saved_{};
    bool saved_ok_ = false;
    void (*previous_)(int) = SIG_DFL;
};

// Re-declares every dataset of `groups` with `rows` rows in chunks of 16 rows (type and attributes
// kept) and writes `rows_written` of it: "gap" stores its rows but 32 to 47, "last chunk" its first
// rows into its last chunk and nothing else.
void store_in_part(const std::string& file, const std::vector<std::string>& groups, const char* rows,
                   const std::string& rows_written) {
    const std::string list = python_strings(groups);
    expect_h5py(file,
                "f = h5py.File(path, 'r+')\n"
                "for g in [" +
                    list +
                    "]:\n"
                    "    for n in list(f[g].keys()):\n"
                    "        d = f[g][n]\n"
                    "        if not isinstance(d, h5py.Dataset): continue\n"
                    "        attrs, values, cols = dict(d.attrs), d[...], d.shape[1:]\n"
                    "        rows = " +
                    rows +
                    "\n"
                    "        del f[g][n]\n"
                    "        nd = f[g].create_dataset(n, shape=(rows,) + cols, maxshape=(None,) + cols,\n"
                    "                                 dtype=values.dtype, chunks=(16,) + cols)\n"
                    "        for k, v in attrs.items(): nd.attrs[k] = v\n"
                    "        if '" +
                    rows_written +
                    "' == 'gap':\n"
                    "            nd[:32] = values[:32]\n"
                    "            nd[48:] = values[48:]\n"
                    "        else:\n"
                    "            last = (rows - 1) // 16 * 16\n"
                    "            nd[last:] = values[:rows - last]\n");
}

// Recordings of both layouts whose sensor's datasets leave chunks unstored before their last one:
// 80 rows with rows 32 to 47 not stored, and 2^31 - 1 or 2^31 rows of which only the last chunk is
// stored. The cheap check of the declared rows passes them; every read of rows lying in a chunk
// not stored is refused with 20 and a line naming the file, the dataset and the rows, never read
// as fill values; a read beside the missing chunks reads what is stored. The CSV conversions write
// no text and reprocessing leaves the file as it was, nothing left beside it. (2^31 rows, past the
// int range, the CSV conversions refuse by their count before any read, with a line giving it.)
TEST(HdfInputChecks, RowsInChunksTheFileDoesNotStoreAreRefusedWhereRead) {
    struct Variant {
        const char* name;
        const char* rows;
        const char* written;
        int missing_first, missing_last;  // rows of the first missing chunk a whole read meets
        int beside;                       // first of 10 stored rows, read from the original's row 0 or 48
    };
    const Variant variants[] = {
        {"gap", "80", "gap", 32, 47, 48},
        {"last chunk of 2^31 - 1", "2**31 - 1", "last chunk", 0, 15, 2147483632},
        {"last chunk of 2^31", "2**31", "last chunk", 0, 15, 2147483632},
    };
    scratch_dir dir;
    int n = 0;
    for (const bool v5 : {false, true}) {
        const small_layout layout = small_layout_of(v5);
        const char* id = layout.id;
        const std::vector<std::string>& groups = layout.groups;
        const std::string accelerometer =
            v5 ? "/Sensors/AB-000001/Accelerometer" : "/SI-000042/Calibrated/Accelerometers";
        const std::string original = dir.file(std::string("original_") + (v5 ? "v5" : "v4") + ".h5");
        write_small_recording(original, v5, 80);
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(v5 ? "version 5, " : "version 4, ") + v.name);
            const std::filesystem::path folder = dir.file("case_" + std::to_string(n++));
            std::filesystem::create_directories(folder);
            const std::string recording = (folder / "recording.h5").string();
            std::filesystem::copy_file(original, recording);
            store_in_part(recording, groups, v.rows, v.written);
            const std::vector<std::string> before = folder_entries(folder);
            const std::string bytes_before = read_text(recording);
            auto line = [&](const std::string& path, int first, int last) {
                return "HDF5 file " + recording + ": dataset " + path + " refused: rows " + std::to_string(first) +
                       " to " + std::to_string(last) + " lie in chunks the file does not store\n";
            };

            // Samples and times: over a missing chunk, strided across one, and beside them.
            struct Read {
                int start, stride, count;
                int refused_first, refused_last;  // -1: read
            };
            const bool gap = std::string(v.written) == "gap";
            std::vector<Read> reads = {{v.missing_first, 1, 10, v.missing_first, v.missing_first + 9},
                                       {v.beside, 1, 10, -1, -1}};
            if (gap) {
                reads.insert(reads.end(),
                             {{0, 16, 4, 32, 32}, {8, 8, 6, 32, 40}, {16, 32, 2, -1, -1}, {1, 16, 2, -1, -1}});
            }
            for (const Read& r : reads) {
                SCOPED_TRACE("rows from " + std::to_string(r.start) + " by " + std::to_string(r.stride));
                const int beside_origin = gap ? r.start : 0;  // the original's row a read beside starts at
                std::vector<double> data(30, -1.0), expected(30, -1.0);
                int start[2] = {r.start, 0}, count[2] = {r.count, 3}, stride[2] = {r.stride, 1};
                LogCapture log;
                const int status = wmtk_read_hdf_dataset(recording.c_str(), id, "Accelerometers", data.data(), 2, start,
                                                         count, stride);
                if (r.refused_first >= 0) {
                    EXPECT_EQ(status, WMTK_FILE_ERROR);
                    EXPECT_TRUE(log.contains(line(accelerometer, r.refused_first, r.refused_last))) << log.text();
                    EXPECT_EQ(data[0], -1.0);
                } else {
                    int origin[2] = {beside_origin, 0};
                    ASSERT_EQ(wmtk_read_hdf_dataset(original.c_str(), id, "Accelerometers", expected.data(), 2, origin,
                                                    count, stride),
                              WMTK_OK);
                    EXPECT_EQ(status, WMTK_OK) << log.text();
                    EXPECT_EQ(data, expected);
                }
                if (v5) continue;  // times of their own: first-generation files only
                std::vector<uint64_t> times(10, 7), expected_times(10, 7);
                const int time_status =
                    wmtk_read_hdf_timestamps(recording.c_str(), id, "Time", times.data(), r.start, r.count, r.stride);
                if (r.refused_first >= 0) {
                    EXPECT_EQ(time_status, WMTK_FILE_ERROR);
                    EXPECT_TRUE(log.contains(line("/SI-000042/Time", r.refused_first, r.refused_last))) << log.text();
                    EXPECT_EQ(times[0], 7u);
                } else {
                    ASSERT_EQ(wmtk_read_hdf_timestamps(original.c_str(), id, "Time", expected_times.data(),
                                                       beside_origin, r.count, r.stride),
                              WMTK_OK);
                    EXPECT_EQ(time_status, WMTK_OK) << log.text();
                    EXPECT_EQ(times, expected_times);
                }
            }

            // Conversions and reprocessing read every row.
            const std::string csv = (folder.parent_path() / ("out_" + std::to_string(n) + ".csv")).string();
            for (const Entry& e : kWholeFileReads) {
                SCOPED_TRACE(e.name);
                std::filesystem::remove(csv);
                LogCapture log;
                const file_size_cap cap(rlim_t{64} << 20);
                EXPECT_EQ(e.call(recording, csv, id), WMTK_FILE_ERROR);
                const std::string why = " refused: rows " + std::to_string(v.missing_first) + " to " +
                                        std::to_string(v.missing_last) + " lie in chunks the file does not store\n";
                const bool past_int = std::string(v.rows) == "2**31" && std::string(e.name).rfind("csv", 0) == 0;
                EXPECT_TRUE(past_int ? log.contains("2147483648") && log.contains("more than 2147483647\n")
                                     : log.contains(why) && log.contains("HDF5 file " + recording + ": dataset /"))
                    << log.text();
                EXPECT_FALSE(std::filesystem::exists(csv));
                EXPECT_EQ(folder_entries(folder), before) << "left beside the recording";
                EXPECT_TRUE(read_text(recording) == bytes_before);
            }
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
