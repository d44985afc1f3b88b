// Exported calls of the recording layer when memory runs out: a status, never an exception into
// the C caller. No log capture inside the failing scopes (its own text would need memory).
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "recording/data_app_guard.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "support/failing_allocations.h"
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

}  // namespace
