// A file that cannot be written out at its close (disk full; here a file-size limit at the file's
// current size) makes the closing call return 20 with its error logged, and the process goes on:
// the HDF5 library shutdown that ends the call, and the next reader or writer call, must not crash.
// Each case runs in a child process, so a crash inside HDF5 fails the case instead of the runner.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf_test_support.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

constexpr int kFailedCloseSensors = 2;
// A row short of a whole chunk (8000 rows): every row waits in memory and goes out with the close.
constexpr int kFailedCloseRows = 7999;

// Creates `path` with the compressed layout and hands back the still open file, all rows written.
hid_t write_open(const std::string& path) {
    std::vector<wmtk_device_info_t> info;
    std::vector<wmtk_record_t> records;
    for (int s = 0; s < kFailedCloseSensors; ++s) {
        const std::string id = "AB-00123" + std::to_string(s);
        info.push_back(v2_info(id.c_str(), 1234 + static_cast<uint32_t>(s)));
        info.back().v2_config.config_values[CONFIG_V2_OUTPUT_RATE] = 100;
    }
    for (int s = 0; s < kFailedCloseSensors; ++s)
        for (int i = 0; i < kFailedCloseRows; ++i) records.push_back(v2_record(s * 100000 + i));
    LogCapture quiet;  // a debug line per row
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), info.data(), kFailedCloseSensors, true);
    if (file < 0) return file;
    if (wmtk_write_record_list_hdf(file, info.data(), records.data(), 0, kFailedCloseSensors, kFailedCloseRows, false,
                                   true, true) != 0) {
        wmtk_close_file_hdf(file);
        return -1;
    }
    return file;
}

// Lets no file of this process grow past `path`'s present size; a write past it fails with EFBIG
// (SIGXFSZ ignored), as on a full disk.
bool freeze_size_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(st.st_size);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool thaw() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The child's verdict, printed for the parent to match, then the child removes its scratch
// directory (no destructor runs) and ends without unwinding.
[[noreturn]] void report(const scratch_dir& dir, int failed_close, bool logged, int later) {
    std::fprintf(stderr, "failed close %d logged %d later %d\n", failed_close, logged ? 1 : 0, later);
    std::fflush(stderr);
    std::error_code ignored;
    std::filesystem::remove_all(dir.file(""), ignored);
    std::_Exit(0);
}

// The later call: a new recording is written, closed and reprocessed with the limit lifted.
int later_call(const scratch_dir& dir) {
    if (!thaw()) return -100;
    const std::string path = dir.file("later.h5");
    const hid_t file = write_open(path);
    if (file < 0) return -101;
    const int closed = wmtk_close_file_hdf(file);
    if (closed != WMTK_OK) return closed;
    return wmtk_reprocess_orientation(const_cast<char*>(path.c_str()));
}

// The child is a fresh run of the test program (the runner may have threads by now).
class FailedClose : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    scratch_dir dir;
};

const char* const kVerdict = "failed close 20 logged 1 later 0";

TEST_F(FailedClose, WriterCloseReturns20AndTheProcessGoesOn) {
    const std::string path = dir.file("full.h5");
    EXPECT_EXIT(
        {
            const hid_t file = write_open(path);
            if (file < 0 || !freeze_size_of(path)) report(dir, -1, false, -1);
            LogCapture log;
            const int closed = wmtk_close_file_hdf(file);
            const bool logged = log.contains("HDF error");
            const int later = later_call(dir);
            report(dir, closed, logged, later);
        },
        ::testing::ExitedWithCode(0), kVerdict);
}

TEST_F(FailedClose, ReprocessingInPlaceReturns20AndTheProcessGoesOn) {
    const std::string path = dir.file("full.h5");
    const hid_t file = write_open(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), WMTK_OK);
    EXPECT_EXIT(
        {
            if (!freeze_size_of(path)) report(dir, -1, false, -1);
            LogCapture log;
            const int status = wmtk_reprocess_orientation(const_cast<char*>(path.c_str()));
            const bool logged = log.contains("failed)\n");
            const int later = later_call(dir);
            report(dir, status, logged, later);
        },
        ::testing::ExitedWithCode(0), kVerdict);
}

}  // namespace
