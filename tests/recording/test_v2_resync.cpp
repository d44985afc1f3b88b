// Genuine resynchronisations of a second-generation sensor's sync clock: the mesh sets the clock
// back while the microcontroller clock steps on. The repair moves every earlier sample by the whole
// step, so the conversion is the one of the same sensor whose clock was never set: each row holds
// the values at its own Time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_resync_test {
namespace {

using v2rec::kMcu0;
using v2rec::kSync0;

constexpr unsigned kRate = 100;
constexpr uint64_t kInterval = 1'000'000 / kRate;
constexpr int kSamples = 2500;

struct Made {
    std::vector<uint8_t> bytes;
    std::vector<int> block_starts;  // the first sample of each compressed block
};

// 25 s of the examples' motion at 100 Hz in compressed blocks; from sample `from` on, the sync
// clock reads `back` us less.
Made made(int from = kSamples, uint64_t back = 0) {
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < kSamples; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * kInterval;
        all.push_back(v2rec::motion_sample(i, kRate, kSync0 + t - (i >= from ? back : 0), kMcu0 + t));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    Made m;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        m.block_starts.push_back(static_cast<int>(at));
        const std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        at += b.compressed(rest, static_cast<int16_t>(kInterval)).encoded_samples.size();
    }
    m.bytes = b.bytes();
    return m;
}

using Rows = hdf_test::V2Rows;

Rows convert(const std::vector<uint8_t>& bytes) { return hdf_test::convert_v2_rows(bytes); }

}  // namespace

// 20 ms (two intervals) and 1.5 s back, at a structure's first sample, inside a structure and
// inside the last one: one "Subtracting jump" of the whole step and the microcontroller's, one
// out-of-order data-status row at the resynchronised sample, and every row as the clean recording
// has it (the epoch offset places both recordings at the file's start).
TEST(V2Resync, AStepBackMovesTheEarlierSamplesByTheWholeStep) {
    const Made clean_made = made();
    const Rows clean = convert(clean_made.bytes);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    ASSERT_TRUE(clean.status_times.empty());
    const std::vector<int>& starts = clean_made.block_starts;
    ASSERT_GT(starts.size(), 100u);
    const int middle_start = starts[starts.size() / 2];
    ASSERT_GT(kSamples - starts.back(), 3) << "the last structure holds samples to step inside";
    struct Case {
        const char* name;
        int at;
        uint64_t back;
    };
    const Case cases[] = {
        {"20 ms at a structure start", middle_start, 20'000},
        {"20 ms inside a structure", middle_start + 5, 20'000},
        {"20 ms inside the last structure", kSamples - 3, 20'000},
        {"1.5 s at a structure start", middle_start, 1'500'000},
        {"1.5 s inside a structure", middle_start + 5, 1'500'000},
        {"1.5 s inside the last structure", kSamples - 3, 1'500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = made(c.at, c.back);
        ASSERT_EQ(m.block_starts, starts);
        const Rows r = convert(m.bytes);
        ASSERT_EQ(r.status, 0) << r.log;
        const std::string line =
            "Subtracting jump " + std::to_string(c.back) + " from samples before " + std::to_string(c.at) + ",";
        EXPECT_NE(r.log.find(line), std::string::npos) << r.log.substr(0, 3000);
        EXPECT_EQ(r.log.find(":WRN:"), std::string::npos) << r.log.substr(0, 3000);
        EXPECT_EQ(r.status_times, std::vector<uint64_t>{clean.time[static_cast<std::size_t>(c.at) + 1]});
        EXPECT_EQ(r.time, clean.time);
        if (r.values.size() != clean.values.size() || r.orientation.size() != clean.orientation.size()) {
            ADD_FAILURE() << r.values.size() << " values and " << r.orientation.size() << " orientation values, clean "
                          << clean.values.size() << " and " << clean.orientation.size();
            continue;
        }
        std::size_t changed = 0;
        for (std::size_t k = 0; k < r.values.size(); ++k) changed += r.values[k] != clean.values[k];
        for (std::size_t k = 0; k < r.orientation.size(); ++k) changed += r.orientation[k] != clean.orientation[k];
        EXPECT_EQ(changed, 0u) << "values apart from the clean conversion's";
    }
}

}  // namespace v2_resync_test
