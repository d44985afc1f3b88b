// Recordings that point elsewhere: a sensor group or the orientation dataset replaced by an
// external link (to another recording, or to a named pipe) or by a soft link. Every reader, both
// CSV conversions and the reprocessing refuse the link with 20 and a line naming the file, the
// path and the kind of link, and neither open nor change the other file. The close calls walk a
// file whose group links back to the root and return.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "support/log_capture.h"
#include "recording/hdf_test_support.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

// Named: the unity build joins this file's helpers with those of other tests.
namespace hdf_links {

// Counts the opens of one file (any process, any mode) from its creation on.
class open_watch {
public:
    explicit open_watch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~open_watch() {
        if (fd_ >= 0) ::close(fd_);
    }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    // Opens since the last call.
    int opens() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int fd_;
    int watch_ = -1;
};

struct layout {
    const char* name;
    bool v5;
    const char* id;
    const char* group;        // the sensor's group
    const char* orientation;  // the dataset reprocessing rewrites
};
constexpr layout kLayouts[] = {
    {"first generation", false, "SI-000042", "/SI-000042", "/SI-000042/Calibrated/Orientation"},
    {"second generation", true, "AB-000001", "/Sensors/AB-000001", "/Processed/AB-000001/Orientation"},
};

enum class link_kind { external_file, external_pipe, soft };
struct link_case {
    const char* name;
    link_kind kind;
    const char* logged;  // the kind as the refusal names it
};
constexpr link_case kLinks[] = {
    {"external link to a recording", link_kind::external_file, "an external"},
    {"external link to a named pipe", link_kind::external_pipe, "an external"},
    {"soft link", link_kind::soft, "a soft"},
};

enum class place { group, orientation };

// One entry point on a recording; `status` by layout (first, second generation). 20 means the
// link is refused; a call that never looks below the link keeps its own status and logs nothing.
struct call {
    const char* name;
    place where;
    int status[2];
    std::function<int(std::string& file, const char* id, const std::string& csv)> run;
};

std::vector<call> calls() {
    constexpr int E = WMTK_FILE_ERROR;
    return {
        {"reprocessing",
         place::orientation,
         {E, E},
         [](std::string& f, const char*, const std::string&) { return wmtk_reprocess_orientation(f.data()); }},
        {"reprocessing, first-generation tracker",
         place::orientation,
         {E, E},
         [](std::string& f, const char*, const std::string&) {
             return wmtk_reprocess_orientation3(f.data(), WMTK_ORIENTATION_MODEL_ALL, true);
         }},
        {"CSV conversion",
         place::orientation,
         {E, E},
         [](std::string& f, const char*, const std::string& csv) {
             return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ',');
         }},
        {"CSV conversion, sensor group",
         place::group,
         {E, E},
         [](std::string& f, const char*, const std::string& csv) {
             return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ',');
         }},
        {"samples",
         place::orientation,
         {E, E},
         [](std::string& f, const char* id, const std::string&) {
             double data[16];
             int start[2] = {0, 0}, shape[2] = {4, 4}, stride[2] = {1, 1};
             return wmtk_read_hdf_dataset(f.c_str(), id, "Orientation", data, 2, start, shape, stride);
         }},
        {"shape",
         place::group,
         {E, E},
         [](std::string& f, const char* id, const std::string&) {
             int shape[2] = {}, ndims = 0;
             return wmtk_get_hdf_dataset_shape(f.c_str(), id, "Accelerometers", shape, &ndims);
         }},
        {"timestamps",
         place::group,
         {E, WMTK_INVALID_PARAM},
         [](std::string& f, const char* id, const std::string&) {
             uint64_t times[4];
             return wmtk_read_hdf_timestamps(f.c_str(), id, "Time", times, 0, 4, 1);
         }},
        {"calibration",
         place::group,
         {E, E},
         [](std::string& f, const char* id, const std::string&) {
             auto comp = std::make_unique<wmtk_sensor_compensation_t>();
             return wmtk_read_hdf_calibration_data(f.c_str(), id, comp.get());
         }},
        {"device list",
         place::group,
         {WMTK_OK, E},
         [](std::string& f, const char*, const std::string&) {
             char slot[16];
             char* list[] = {slot};
             int n = 1;
             return wmtk_get_hdf_device_list(f.c_str(), list, &n);
         }},
        {"label list",
         place::group,
         {WMTK_OK, E},
         [](std::string& f, const char*, const std::string&) {
             char slot[16];
             char* list[] = {slot};
             int n = 1;
             return wmtk_get_hdf_label_list(f.c_str(), list, &n);
         }},
        {"module list",
         place::group,
         {E, E},
         [](std::string& f, const char*, const std::string&) {
             uint32_t modules[1];
             int n = 1;
             return wmtk_get_hdf_module_list(f.c_str(), modules, &n);
         }},
        {"gyroscope recalibration",
         place::group,
         {E, E},
         [](std::string& f, const char*, const std::string&) {
             uint8_t block[2048];
             return wmtk_recalibrate_gyroscopes_from_h5(f.data(), block);
         }},
    };
}

class HdfLinks : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string csv = dir.file("out.csv");
};

// The recording's group or orientation dataset replaced by each kind of link, in both layouts,
// through every entry point. The pipe is held open here for reading and writing, so that an open
// of it by the kit could not block the test; the watches tell whether it (or the other recording)
// was opened at all.
TEST_F(HdfLinks, LinksOutOfTheRecordingAreRefused) {
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int held = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (const layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const std::string base = dir.file(std::string(l.v5 ? "v5" : "v4") + ".h5");
        const std::string other = dir.file(std::string(l.v5 ? "v5" : "v4") + "_other.h5");
        write_small_recording(base, l.v5, 40);
        write_small_recording(other, l.v5, 40);
        const std::string other_bytes = read_text(other);
        // Every linked copy of the recording, made in one run of h5py.
        const auto linked = [&](const link_case& k, place where) {
            return dir.file(std::string(l.v5 ? "v5_" : "v4_") + std::to_string(static_cast<int>(k.kind)) +
                            (where == place::group ? "_group.h5" : "_orientation.h5"));
        };
        std::string script = "import shutil\n";
        for (const link_case& k : kLinks) {
            for (const place where : {place::group, place::orientation}) {
                const std::string file = linked(k, where);
                const std::string target = k.kind == link_kind::external_pipe ? pipe : other;
                script += "shutil.copyfile(path, '" + file + "')\nf = h5py.File('" + file + "', 'r+')\np = '" +
                          (where == place::group ? l.group : l.orientation) + "'\n" +
                          (k.kind == link_kind::soft ? "f.move(p, '/moved'); f[p] = h5py.SoftLink('/moved')\n"
                                                     : "del f[p]; f[p] = h5py.ExternalLink('" + target + "', p)\n") +
                          "f.close()\n";
            }
        }
        expect_h5py(base, script);
        for (const link_case& k : kLinks) {
            for (const place where : {place::group, place::orientation}) {
                const char* path = where == place::group ? l.group : l.orientation;
                SCOPED_TRACE(std::string(k.name) + " at " + path);
                std::string file = linked(k, where);
                const std::string target = k.kind == link_kind::external_pipe ? pipe : other;
                const std::string before = read_text(file);
                const std::string refusal =
                    "HDF5 file " + file + ": " + path + " is " + k.logged + " link, not followed\n";
                open_watch watch(target);
                ASSERT_TRUE(watch.ready());
                for (const call& c : calls()) {
                    if (c.where != where) continue;
                    SCOPED_TRACE(c.name);
                    const int expected = c.status[l.v5 ? 1 : 0];
                    LogCapture log;
                    EXPECT_EQ(c.run(file, l.id, csv), expected) << log.text();
                    EXPECT_EQ(log.contains(refusal), expected == WMTK_FILE_ERROR) << log.text();
                    EXPECT_EQ(watch.opens(), 0);
                    EXPECT_TRUE(read_text(file) == before);
                    EXPECT_FALSE(std::filesystem::exists(csv));
                    std::filesystem::remove(csv);
                }
            }
        }
        EXPECT_TRUE(read_text(other) == other_bytes);
    }
    ::close(held);
}

// Rows appended to a recording the caller opened: a dataset that is a link to another recording
// is refused before a row is written, in both layouts.
TEST_F(HdfLinks, AppendingThroughALinkIsRefused) {
    for (const layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const std::string file = dir.file("append.h5"), other = dir.file("append_other.h5");
        write_small_recording(file, l.v5, 40);
        write_small_recording(other, l.v5, 40);
        const std::string path = std::string(l.group) + (l.v5 ? "/Accelerometer" : "/Calibrated/Accelerometers");
        expect_h5py(file, "f = h5py.File(path, 'r+')\ndel f['" + path + "']\nf['" + path + "'] = h5py.ExternalLink('" +
                              other + "', '" + path + "')\nf.close()");
        const std::string other_bytes = read_text(other);
        wmtk_device_info_t info = l.v5 ? v2_info("AB-000001", 1) : first_generation_sensor("SI-000042");
        wmtk_record_t record = l.v5 ? v2_record(40) : first_generation_record(40);
        open_watch watch(other);
        ASSERT_TRUE(watch.ready());
        LogCapture log;
        const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        EXPECT_EQ(wmtk_write_record_list_hdf(f, &info, &record, 40, 1, 1, !l.v5, true, true), WMTK_FILE_ERROR);
        wmtk_close_file_hdf(f);
        EXPECT_TRUE(log.contains("HDF5 file " + file + ": " + path + " is an external link, not followed\n"))
            << log.text();
        EXPECT_EQ(watch.opens(), 0);
        EXPECT_TRUE(read_text(other) == other_bytes);
    }
}

// A group linking back to the root, with an external link to a named pipe beside it: the exported
// visitor (over the root's links, and by hand with a path through the cycle) and the close of a
// file return, and open nothing else. Run in a child, so that a walk that never ends fails the
// test instead of ending the test program; a watchdog alarm ends a child whose walk goes round
// for ever.
TEST_F(HdfLinks, CloseCallsEndOnALinkCycle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = dir.file("cycle.h5");
    const std::string pipe = dir.file("pipe");
    EXPECT_EXIT(
        {
            alarm(20);
            const int held = mkfifo(pipe.c_str(), 0600) == 0 ? ::open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
            open_watch watch(pipe);
            const hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
            const hid_t a = H5Gcreate2(f, "/a", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            const hsize_t rows = 4;
            const hid_t space = H5Screate_simple(1, &rows, nullptr);
            const hid_t data = H5Dcreate2(a, "data", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            const bool made = held >= 0 && watch.ready() && f >= 0 && a >= 0 && data >= 0 &&
                              H5Lcreate_hard(f, "/", f, "/a/loop", H5P_DEFAULT, H5P_DEFAULT) >= 0 &&
                              H5Lcreate_external(pipe.c_str(), "/x", f, "/a/pipe", H5P_DEFAULT, H5P_DEFAULT) >= 0;
            H5Dclose(data);
            H5Sclose(space);
            H5Gclose(a);
            const herr_t visited = H5Literate(f, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, wmtk_close_datasets, nullptr);
            const herr_t by_path = wmtk_close_datasets(f, "a/loop/a", nullptr, nullptr);
            const int closed = wmtk_close_file_hdf(f);
            std::fprintf(stderr, "made %d visited %d by path %d closed %d opens %d\n", made ? 1 : 0,
                         static_cast<int>(visited), static_cast<int>(by_path), closed, watch.opens());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "made 1 visited 0 by path 0 closed 0 opens 0\n");
}

}  // namespace hdf_links

namespace hdf_links {

// A dataset whose values live outside the recording (raw data in an external file, or a virtual
// dataset mapping another recording's dataset) is refused by the readers and by reprocessing,
// which never writes into the other file.
TEST_F(HdfLinks, DatasetsStoredOutsideTheRecordingAreRefused) {
    struct storage_case {
        const char* name;
        const char* make;  // h5py lines replacing the dataset at p, given `other` and `raw`
        const char* logged;
    };
    constexpr storage_case kStorage[] = {
        {"external raw storage",
         "a = f[p][()]; del f[p]; a.tofile(raw)\n"
         "f.create_dataset(p, a.shape, a.dtype, external=[(raw, 0, a.nbytes)])\n",
         "external raw storage"},
        {"virtual dataset",
         "a = f[p]; shape, dtype = a.shape, a.dtype; del f[p]\n"
         "lay = h5py.VirtualLayout(shape, dtype); lay[...] = h5py.VirtualSource(other, p, shape)\n"
         "f.create_virtual_dataset(p, lay)\n",
         "a virtual dataset"},
    };
    for (const layout& l : kLayouts) {
        for (const storage_case& s : kStorage) {
            SCOPED_TRACE(std::string(l.name) + ", " + s.name);
            const std::string file = dir.file("stored.h5"), other = dir.file("stored_other.h5");
            const std::string raw = dir.file("stored.raw");
            write_small_recording(file, l.v5, 40);
            write_small_recording(other, l.v5, 40);
            expect_h5py(file, std::string("f = h5py.File(path, 'r+')\nother = '") + other + "'\nraw = '" + raw +
                                  "'\np = '" + l.orientation + "'\n" + s.make + "f.close()\n");
            const std::string before = read_text(file), other_bytes = read_text(other);
            const std::string raw_bytes = read_text(raw);
            const std::string refusal = std::string("Dataset ") + l.orientation +
                                        " refused: its values are stored outside the file (" + s.logged + ")\n";
            for (const call& c : calls()) {
                if (c.where != place::orientation) continue;
                SCOPED_TRACE(c.name);
                std::string name = file;
                LogCapture log;
                EXPECT_EQ(c.run(name, l.id, csv), WMTK_FILE_ERROR) << log.text();
                EXPECT_TRUE(log.contains(refusal)) << log.text();
                EXPECT_TRUE(read_text(file) == before);
                EXPECT_TRUE(read_text(other) == other_bytes);
                EXPECT_TRUE(read_text(raw) == raw_bytes);
                std::filesystem::remove(csv);
            }
        }
    }
}

}  // namespace hdf_links
