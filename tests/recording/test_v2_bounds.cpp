// The bounds of the rules that tell a second-generation recording's damage from what a sensor's
// clocks do, each checked on both sides with recordings made of the examples' motion: the share of samples beyond the
// information's count that a clock off its rate explains, the clocks' rounding and drift in placing
// the first sample, the data-status bit of a gap, the longest damaged run against a restarted
// microcontroller clock, and a run at an end after a pause against one behind the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_bounds_test {
namespace {

using v2rec::kMcu0;
using v2rec::kSync0;

struct Clocks {
    unsigned rate;
    int samples;
    double step_us;    // both clocks' step a sample
    int pause_at = 0;  // from this sample on, both clocks read `pause_us` more
    uint64_t pause_us = 0;
    // Added to the microcontroller times of samples mcu_from to mcu_to (damaged times).
    int mcu_from = -1, mcu_to = -1;
    uint64_t mcu_us = 0;
    bool shift_before = false;  // the samples before `pause_at` read `pause_us` more instead
};

// The motion on `c`'s clocks, in compressed blocks as the firmware fills them (the first sample of
// each into `*starts`, if given).
std::vector<uint8_t> made(const Clocks& c, std::vector<int>* starts = nullptr) {
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < c.samples; ++i) {
        const bool shifted = (i >= c.pause_at) != c.shift_before;
        const auto t = static_cast<uint64_t>(std::floor(i * c.step_us)) + (shifted ? c.pause_us : 0);
        all.push_back(
            v2rec::motion_sample(i, c.rate, kSync0 + t, kMcu0 + t + (i >= c.mcu_from && i <= c.mcu_to ? c.mcu_us : 0)));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, c.rate);
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    const auto nominal = static_cast<int16_t>(static_cast<uint16_t>(1'000'000 / c.rate));
    for (std::size_t at = 0; at < all.size();) {
        if (starts != nullptr) starts->push_back(static_cast<int>(at));
        const std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        at += b.compressed(rest, nominal).encoded_samples.size();
    }
    return b.bytes();
}

hdf_test::V2Rows convert(const Clocks& c) { return hdf_test::convert_v2_rows(made(c)); }

bool said(const std::string& log, const std::string& what) { return log.find(what) != std::string::npos; }

// The information counts the rows of a recording's span on its sync clock: a sensor whose clocks
// run 0.5 % or 2 % off the configured rate (its samples step that much less) holds that many more
// samples than rows; every one is converted, the count is the conversion's own, and nothing is said.
TEST(V2Bounds, ClocksOffTheRateAreCountedByTheirSpanWithNoLine) {
    for (const double step_us : {10'000 * 0.995, 10'000 * 0.98}) {
        SCOPED_TRACE(step_us);
        const hdf_test::V2Rows r = convert({100, 3000, step_us});
        ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
        EXPECT_FALSE(said(r.log, "holds more samples")) << r.log.substr(0, 3000);
        EXPECT_FALSE(said(r.log, ":WRN:")) << r.log.substr(0, 3000);
        EXPECT_NEAR(static_cast<double>(r.time.size()), 3000 * step_us / 10'000 + 1, 1.0);
    }
}

// The first sample places the whole recording. A damaged microcontroller time of it, 20 us off,
// is told by the sync clock stepping to the next structure exactly, to the clocks' rounding and
// their drift over the step: on clocks 60 ppm slow the step is 6 us longer than the nominal one
// and still exact; the recording is placed as the undamaged one, to that drift.
TEST(V2Bounds, TheFirstSampleIsPlacedWithinTheClocksDrift) {
    const std::string line = "the microcontroller time of its first sample (byte ";
    for (const double ppm : {0.0, 60.0}) {
        SCOPED_TRACE(std::to_string(ppm) + " ppm");
        const double step = 7812.5 * (1.0 + ppm * 1e-6);
        const hdf_test::V2Rows clean = convert({128, 600, step});
        ASSERT_EQ(clean.status, 0) << clean.log.substr(0, 3000);
        EXPECT_FALSE(said(clean.log, ":WRN:")) << clean.log.substr(0, 3000);
        const Clocks damaged{128, 600, step, 0, 0, 0, 0, 20};
        const std::vector<uint8_t> bytes = made(damaged);
        hdf_test::scratch_dir dir;
        const std::string raw = dir.file("first.raw");
        ASSERT_TRUE(hdf_test::write_bytes(raw, bytes));
        wmtk_recording_info_t info{};
        wmtk_test::LogCapture log(true);
        ASSERT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
        EXPECT_TRUE(log.contains(line)) << log.text().substr(0, 3000);
        const hdf_test::V2Rows r = hdf_test::convert_v2_rows(bytes);
        ASSERT_EQ(r.status, 0);
        // Placed by the nominal step from the next structure: the clocks' drift over it apart.
        EXPECT_LE(std::llabs(static_cast<long long>(r.epoch - clean.epoch)), 6) << r.epoch << " " << clean.epoch;
        EXPECT_EQ(r.time.size(), clean.time.size());
    }
}

// The same on a steady clock, at the bound itself: the first block's 10 steps (78,125 us) may
// stray by 2 us of rounding and 7.8 us of drift. A first microcontroller time 9 us off lies within
// that and places the recording (no line); 11 us off is damaged, and the next structure places it.
TEST(V2Bounds, TheFirstSampleIsPlacedPastTheClocksRoundingAndDrift) {
    std::vector<int> starts;
    (void)made({128, 600, 7812.5}, &starts);
    ASSERT_GT(starts.size(), 2u);
    ASSERT_EQ(starts[1], 10) << "the first block's steps";
    for (const uint64_t off : {uint64_t{9}, uint64_t{11}}) {
        SCOPED_TRACE(std::to_string(off) + " us");
        hdf_test::scratch_dir dir;
        const std::string raw = dir.file("first.raw");
        ASSERT_TRUE(hdf_test::write_bytes(raw, made({128, 600, 7812.5, 0, 0, 0, 0, off})));
        wmtk_recording_info_t info{};
        wmtk_test::LogCapture log(true);
        ASSERT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
        EXPECT_EQ(log.contains("the microcontroller time of its first sample (byte "), off > 9)
            << log.text().substr(0, 3000);
    }
}

// Where both clocks step ahead alike by more than a sample (the sensor lost samples, or a sector
// was lost), the gap is marked with data-status bit 19 twice: by the repair of the times at the
// first sample after it, and by the check of the pair around it at the first row between them
// (the row at the sample before the gap; "Data status: 524288", said once). A step of one
// interval marks nothing.
TEST(V2Bounds, AGapIsMarkedWithBit19) {
    for (const uint64_t pause : {uint64_t{0}, uint64_t{1'000'000}}) {
        SCOPED_TRACE(pause);
        const hdf_test::V2Rows r = convert({100, 1000, 10'000, 500, pause});
        ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
        ASSERT_FALSE(r.time.empty());
        // The grid starts one interval before the first sample: row k + 1 at sample k's time.
        const uint64_t before = r.time[0] + 500 * 10'000;
        const uint64_t after = before + 10'000 + pause;
        const auto has = [&](uint64_t t) {
            return std::find(r.status_times.begin(), r.status_times.end(), t) != r.status_times.end();
        };
        if (pause == 0) {
            EXPECT_TRUE(r.status_times.empty()) << r.status_times.size();
            EXPECT_FALSE(said(r.log, "Data status: 524288"));
        } else {
            std::string rows;
            for (const uint64_t t : r.status_times) rows += " " + std::to_string(static_cast<int64_t>(t - before));
            EXPECT_TRUE(has(before)) << "no status row at the first row between the samples around the gap;" << rows;
            EXPECT_TRUE(has(after)) << "no status row at the first sample after the gap;" << rows;
            std::size_t lines = 0;
            for (std::size_t at = r.log.find("Data status: 524288\n"); at != std::string::npos;
                 at = r.log.find("Data status: 524288\n", at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << r.log.substr(0, 3000);
        }
    }
}

// The microcontroller times of one whole compressed block (13 samples) 3 s late while the sync
// clock steps on: a damaged run of the longest length, mended, which the search for a restarted
// microcontroller clock looks past (a clock started again stays at its new offset beyond it).
TEST(V2Bounds, AWholeBlockOfDamagedMicrocontrollerTimesStartsNothingAgain) {
    // The accelerometer alone, moving slowly: 13 samples fill a block.
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < 600; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * 15625 / 2;
        const float x = 0.5f + 0.001f * static_cast<float>(i % 50);
        all.push_back(
            v2rec::filtered_sample(kSync0 + t, kMcu0 + t, {{OUTPUT_CLASS_ACCEL, {8, 24, {x, -1.25f, 9.75f}}}}));
    }
    const auto recording = [&](int damaged_from) {
        v2rec::V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
        wmtk_test::LogCapture quiet;
        std::vector<int> starts;
        for (std::size_t at = 0; at < all.size();) {
            starts.push_back(static_cast<int>(at));
            std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
            for (std::size_t k = 0; k < rest.size(); ++k) {
                const int i = static_cast<int>(at + k);
                if (i >= damaged_from && i < damaged_from + 13) rest[k].microcontroller_time_us += 3'000'000;
            }
            at += b.compressed(rest, 7812).encoded_samples.size();
        }
        return std::make_pair(b.bytes(), starts);
    };
    const std::vector<int> starts = recording(-100).second;
    std::size_t b = 10;
    while (b + 1 < starts.size() && starts[b + 1] - starts[b] != 13) ++b;
    ASSERT_LT(b + 1, starts.size()) << "no block of 13 samples";
    const int first = starts[b];
    const auto made_damaged = recording(first);
    ASSERT_EQ(made_damaged.second, starts);
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    ASSERT_TRUE(hdf_test::write_bytes(raw, made_damaged.first));
    const hdf_test::V2Conversion r = hdf_test::convert_v2_to_h5(raw, dir.file("out.h5"), true);
    ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
    EXPECT_TRUE(said(r.log, "microcontroller times of samples " + std::to_string(first) + " to " +
                                std::to_string(first + 12) +
                                " disagree with the samples around them while the sync clock steps regularly: they "
                                "are damaged; the sync times are kept\n"))
        << r.log.substr(r.log.find(":WRN:") == std::string::npos ? 0 : r.log.find(":WRN:"), 3000);
    EXPECT_FALSE(said(r.log, "starts again")) << r.log.substr(0, 3000);
}

// A run at an end cut off by a step of both clocks: after a pause (its place in the file agrees
// with its time) it is the recording resumed and kept whatever its length or gap, the pause
// bridged; behind the rest in time (its place contradicts its time) it is left out; first in the
// file and after the rest in time, nothing tells it from the recording's own run out of its place,
// and it is kept at its time with both readings said. Either side of
// the 6.4 s that bounds a gap at 20 Hz elsewhere, around 64 sectors of samples (1,664) at 128 Hz,
// at either end.
TEST(V2Bounds, ARunAtAnEndIsKeptAfterAPauseAndLeftOutBehindTheRest) {
    constexpr uint64_t kSlowBound = 128 * 50'000;
    constexpr uint64_t kStep = 20'000'000;
    struct Case {
        const char* name;
        unsigned rate;
        int samples;
        int pause_at;     // the first sample after the step
        int64_t step_us;  // from the sample before it, beyond one interval
        bool before;      // the step moves the samples before `pause_at`, not those after
        int left_out;     // samples
    };
    const Case cases[] = {
        {"20 Hz, a last run 10 ms within 6.4 s", 20, 400, 300, kSlowBound - 10'000, false, 0},
        {"20 Hz, a last run 10 ms beyond 6.4 s", 20, 400, 300, kSlowBound + 10'000, false, 0},
        {"20 Hz, a first run 10 ms within 6.4 s", 20, 400, 100, kSlowBound - 10'000, false, 0},
        {"20 Hz, a first run 10 ms beyond 6.4 s", 20, 400, 100, kSlowBound + 10'000, false, 0},
        {"1,664 samples at the end after 20 s", 128, 3664, 2000, kStep, false, 0},
        {"1,665 samples at the end after 20 s", 128, 3665, 2000, kStep, false, 0},
        {"1,664 samples at the start before 20 s", 128, 3664, 1664, kStep, false, 0},
        {"1,665 samples at the start before 20 s", 128, 3665, 1665, kStep, false, 0},
        {"a sector's samples at the end, 20 s behind the rest", 128, 2026, 2000, -20'000'000, false, 26},
        {"a sector's samples at the start, 20 s after the rest", 128, 2026, 26, 20'000'000, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double interval = 1e6 / k.rate;
        Clocks c{k.rate, k.samples, interval, k.pause_at, static_cast<uint64_t>(k.step_us)};
        c.shift_before = k.before;
        const hdf_test::V2Rows r = convert(c);
        ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
        EXPECT_EQ(said(r.log, "from the rest of the recording on both clocks alike"), k.left_out > 0)
            << r.log.substr(0, 3000);
        // Kept: every sample and the rows that bridge the pause (and one before the first sample).
        // The samples before the step, moved past the rest, end the recording one step after their
        // own place: it runs from the rest's first sample over that step.
        const double from = k.before ? 1.0 : k.samples + 1.0;
        const double rows =
            k.left_out > 0 ? k.samples - k.left_out + 1.0 : from + static_cast<double>(k.step_us) / interval;
        EXPECT_NEAR(static_cast<double>(r.time.size()), rows, 2.0);
    }
}

}  // namespace
}  // namespace v2_bounds_test
