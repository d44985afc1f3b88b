// Exported calls of the recording layer at the C boundary: memory that runs out gives a status,
// never an exception into the C caller (no log capture inside the failing scopes: its own text
// would need memory), and HDF5 prints nothing on the program's standard error by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "recording/data_app_guard.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "support/failing_allocations.h"
#include "support/log_capture.h"
#include "support/device_info_builders.h"

namespace {

using wmtk_test::FailingAllocations;

// A first-generation recording of ten locked blocks at 128 Hz.
std::vector<uint8_t> exported_failure_recording() {
    wmtk_test::V1RecordingBuilder b(7);
    b.header().sample_rate = 128;
    b.conf().wireless = true;
    b.add_samples(24 * 10, 1700000000ull * 2560, wmtk_test::V1DataOptions{});
    return b.build();
}

// Runs `call` with every allocation refused; the call's result and whether any was refused.
struct Refused {
    long long result;
    std::size_t refused;
};
Refused with_no_memory(const std::function<long long()>& call) {
    Refused r{};
    FailingAllocations fail(FailingAllocations::kEverySize);
    r.result = call();
    r.refused = fail.refused();
    return r;
}

TEST(ExportedCallFailures, RunningOutOfMemoryGivesTheStatusOfEachCall) {
    hdf_test::scratch_dir dir;
    wmtk_test::TempFile recording(exported_failure_recording());
    std::vector<wmtk_device_info_t> gen1 = {wmtk_test::first_generation_info("SI-000101", 101)};
    std::vector<wmtk_device_info_t> gen2 = {hdf_test::v2_info("SI-000201")};
    std::vector<wmtk_record_t> records = {hdf_test::v2_record(0)};
    const std::string csv_path = dir.file("out.csv");
    const std::string h5_path = dir.file("out.h5");
    const wmtk_csv_t csv = wmtk_create_file_csv(csv_path.c_str());
    ASSERT_NE(csv, nullptr);
    char* paths[] = {const_cast<char*>(recording.path())};

    struct Case {
        const char* name;
        std::function<long long()> call;
        long long expected;
    };
    const std::vector<Case> cases = {
        {"wmtk_write_record_csv, first generation",
         [&] { return wmtk_write_record_csv(csv, gen1.data(), records.data(), 0, 1, true, true, ','); }, 8},
        {"wmtk_write_record_csv, second generation",
         [&] { return wmtk_write_record_csv(csv, gen2.data(), records.data(), 0, 1, true, true, ','); }, 8},
        {"wmtk_find_first_and_last_common_samples",
         [&] {
             uint64_t first = 0, last = 0;
             return wmtk_find_first_and_last_common_samples(paths, 1, &first, &last, 1);
         },
         8},
        {"wmtk_create_file_hdf3",
         [&] { return static_cast<long long>(wmtk_create_file_hdf3(h5_path.c_str(), gen2.data(), 1, true, false)); },
         -1},
    };
    for (const Case& c : cases) {
        const Refused r = with_no_memory(c.call);
        EXPECT_EQ(r.result, c.expected) << c.name;
        EXPECT_GE(r.refused, 1u) << c.name;
    }
    EXPECT_EQ(wmtk_close_file_csv(csv), 0);
}

TEST(ExportedCallFailures, EveryExceptionHasAStatus) {
    struct Case {
        std::function<void()> raise;
        int expected;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, WMTK_MEMORY_ALLOCATION_ERROR},
        {[] { throw std::length_error("vector::reserve"); }, WMTK_MEMORY_ALLOCATION_ERROR},
        {[] { throw std::system_error(std::make_error_code(std::errc::io_error), "random_device"); }, WMTK_FILE_ERROR},
        {[] { throw 42; }, WMTK_FILE_ERROR},
    };
    for (const Case& c : cases) {
        int status = 0;
        try {
            c.raise();
        } catch (...) {
            status = wmtk_status_of_current_exception("call");
        }
        EXPECT_EQ(status, c.expected);
    }
}

// What `call` writes on file descriptor 2 while it runs.
std::string standard_error_of(const std::string& scratch, const std::function<void()>& call) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    FILE* sink = std::fopen(scratch.c_str(), "wb");
    EXPECT_NE(sink, nullptr);
    if (sink == nullptr) return "(not captured)";
    dup2(fileno(sink), STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(sink);
    return hdf_test::read_text(scratch);
}

TEST(ExportedCallFailures, HdfFailuresPrintNothingOnStandardError) {
    hdf_test::scratch_dir dir;
    const std::string folder = dir.file("output.h5");
    std::filesystem::create_directory(folder);
    std::vector<wmtk_device_info_t> gen2 = {hdf_test::v2_info("SI-000201")};
    wmtk_test::TempFile recording(exported_failure_recording());
    char* names[] = {const_cast<char*>(recording.path())};
    std::string out = folder;

    wmtk_test::LogCapture log;
    hid_t file = 0;
    const std::string created = standard_error_of(
        dir.file("stderr1.txt"), [&] { file = wmtk_create_file_hdf3(folder.c_str(), gen2.data(), 1, true, false); });
    EXPECT_EQ(file, -1);
    EXPECT_EQ(created, "");
    EXPECT_TRUE(log.contains(":ERR: H5 Error: wmtk_create_file_hdf_v2():")) << log.text();
    // The library's own reason, from the innermost entry of its stack, is in the log.
    EXPECT_TRUE(log.contains(":DBG: HDF5: H5FD__sec2_open(): unable to open file")) << log.text();
    EXPECT_TRUE(log.contains("Is a directory")) << log.text();

    int status = 0;
    const std::string converted = standard_error_of(dir.file("stderr2.txt"), [&] {
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 1;
        p.file_out = out.data();
        p.format_hdf = true;
        status = wmtk_process_raw3(&p);
    });
    EXPECT_EQ(status, WMTK_FILE_ERROR);
    EXPECT_EQ(converted, "");

    // The caller's own setting is back after each call.
    H5E_auto2_t print = nullptr;
    void* data = nullptr;
    ASSERT_GE(H5Eget_auto2(H5E_DEFAULT, &print, &data), 0);
    EXPECT_NE(print, nullptr);
}

}  // namespace
