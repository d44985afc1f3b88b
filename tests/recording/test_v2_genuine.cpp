// Genuine second-generation recordings whose clocks do what a sensor's clocks do: pause on both
// clocks (at either end, around the end bound, for an hour), run a little off their nominal rate,
// run at a slow rate, or see the sync clock set ahead by the mesh. None of them is damage: every
// sample converts at its own time with its own values, and no warning is said.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_genuine_test {
namespace {

using v2rec::kMcu0;
using v2rec::kSync0;

// From sample `at` on, both clocks read `both` us more (a pause) and the sync clock alone `sync`
// us more (the mesh sets it ahead).
struct Step {
    int at;
    uint64_t both;
    uint64_t sync;
};

struct Clock {
    unsigned rate;
    int samples;
    int64_t off_ppm;  // both clocks' interval off the nominal one
    std::vector<Step> steps;
};

uint64_t interval_of(unsigned rate) { return 1'000'000 / rate; }

constexpr uint64_t kSecond = 1'000'000;

// Sample i's microcontroller time since the first sample, and its sync time's extra steps. The
// clock counts whole microseconds: at 128 Hz its steps alternate between 7,813 and 7,812 us, in the
// phase of the output grid's whole-microsecond times (the grid is counted back from the last
// sample, here of an even count), so that a steady clock puts every sample on a row.
uint64_t own_time(const Clock& c, int i) {
    const auto at = [&c](int64_t k) { return k * (1'000'000 + c.off_ppm) / c.rate; };
    auto t = static_cast<uint64_t>(at(i + 1) - at(1));
    for (const Step& s : c.steps) t += i >= s.at ? s.both : 0;
    return t;
}
uint64_t sync_steps(const Clock& c, int i) {
    uint64_t t = 0;
    for (const Step& s : c.steps) t += i >= s.at ? s.sync : 0;
    return t;
}

// Sample i's time in the output: its sync time with each step of the sync clock alone taken off
// the samples after it (the repair moves the samples before a step and keeps the last sample's
// time), plus the recording's epoch offset. The grid need not hold a row there.
uint64_t output_time(const Clock& c, const hdf_test::V2Rows& r, int i) {
    return r.epoch + kSync0 + sync_steps(c, c.samples - 1) + own_time(c, i);
}

struct Made {
    std::vector<uint8_t> bytes;
    std::vector<int> block_starts;  // the first sample of each compressed block
};

// The examples' motion by sample number (the same values whatever the clocks do), in compressed
// blocks as the firmware's encoder fills them; with `starts`, a block also ends before each of them
// (the encoder codes a block's first sample whole and the others as deltas: the same samples in
// the same blocks decode to the same values).
Made made(const Clock& c, const std::vector<int>& starts = {}) {
    const uint64_t interval = interval_of(c.rate);
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < c.samples; ++i) {
        const uint64_t t = own_time(c, i);
        all.push_back(v2rec::motion_sample(i, c.rate, kSync0 + t + sync_steps(c, i), kMcu0 + t));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, c.rate);
    // The firmware keeps the nominal step in 16 bits (wrapping at slow rates; the per-sample
    // deviations carry the rest).
    const auto nominal = static_cast<int16_t>(static_cast<uint16_t>(interval));
    Made m;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        m.block_starts.push_back(static_cast<int>(at));
        const auto next_start = std::upper_bound(starts.begin(), starts.end(), static_cast<int>(at));
        const std::size_t stop = next_start == starts.end() ? all.size() : static_cast<std::size_t>(*next_start);
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(stop, at + 64));
        const std::vector<filtered_data_sample_t> next(all.begin() + static_cast<std::ptrdiff_t>(at), end);
        at += b.compressed(next, nominal).encoded_samples.size();
    }
    m.bytes = b.bytes();
    return m;
}

using Rows = hdf_test::V2Rows;

Rows convert(const std::vector<uint8_t>& bytes) { return hdf_test::convert_v2_rows(bytes); }

// The log without its debug lines, for a failure's message.
std::string said(const std::string& log) {
    std::string out;
    for (std::size_t at = 0; at < log.size() && out.size() < 3000;) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find(":DBG:") == std::string::npos && line.find("configuration setting") == std::string::npos)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Case {
    const char* name;
    Clock clock;
};

// Status 0, no warning, a jump line for each step of the sync clock alone, and each step of the
// clocks checked and said once (not once per bridged row, nor a bridged pause taken for a stuck
// sensor).
void expect_quiet(const Case& c, const Rows& r) {
    ASSERT_EQ(r.status, 0) << said(r.log);
    EXPECT_EQ(count_of(r.log, ":WRN:"), 0) << said(r.log);
    int sync_steps = 0;
    int pauses = 0;
    int long_pauses = 0;  // beyond what lost sectors are taken to explain: 5 s, or 128 intervals
    const uint64_t lost_sectors = std::max<uint64_t>(5 * kSecond, 128 * interval_of(c.clock.rate));
    for (const Step& s : c.clock.steps) {
        sync_steps += s.sync != 0;
        pauses += s.both != 0;
        long_pauses += s.both + interval_of(c.clock.rate) > lost_sectors;
    }
    EXPECT_EQ(count_of(r.log, "STUCK"), 0) << said(r.log);
    EXPECT_LE(count_of(r.log, "Integrity:"), sync_steps + pauses) << said(r.log);
    EXPECT_EQ(count_of(r.log, "Adding jump"), sync_steps) << said(r.log);
    EXPECT_LE(count_of(r.log, "missing before"), pauses) << said(r.log);
    // A long pause is said with both its readings, in its gap line.
    EXPECT_EQ(count_of(r.log, "a pause of the recording, or another recording's data written after it"), long_pauses)
        << said(r.log);
}

// Checks the recording made with `clock` against the same samples made on a steady clock: each
// sample's row at its own time (since the first sample's), with the steady conversion's values; no
// warning; a jump line for each step of the sync clock alone; a bridged pause said at most once.
void expect_genuine(const Case& c) {
    SCOPED_TRACE(c.name);
    // The grid counted back from the last sample holds a steady clock's samples when they span a
    // whole number of microseconds (at 128 Hz an even count); otherwise the steady recording gets
    // one more sample, in a structure of its own, which changes no row before it.
    int steady_samples = c.clock.samples;
    while (static_cast<uint64_t>(steady_samples) * 1'000'000 % c.clock.rate != 0) ++steady_samples;
    const Clock steady{c.clock.rate, steady_samples, 0, {}};
    const Made m = made(c.clock);
    std::vector<int> steady_starts = m.block_starts;
    if (steady_samples > c.clock.samples) steady_starts.push_back(c.clock.samples);
    const Made steady_made = made(steady, steady_starts);
    ASSERT_EQ(steady_made.block_starts, steady_starts);
    const Rows clean = convert(steady_made.bytes);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_GE(clean.time.size(), static_cast<std::size_t>(c.clock.samples));
    const Rows r = convert(m.bytes);
    expect_quiet(c, r);
    for (std::size_t k = 1; k < r.time.size(); ++k)
        if (r.time[k] <= r.time[k - 1]) {
            ADD_FAILURE() << "Time " << r.time[k] << " at row " << k << " after " << r.time[k - 1];
            break;
        }
    // The row on time t, if the grid holds one.
    const auto row_at = [](const Rows& rows, uint64_t t) {
        const auto it = std::lower_bound(rows.time.begin(), rows.time.end(), t);
        const std::size_t row = static_cast<std::size_t>(it - rows.time.begin());
        return row < rows.time.size() && rows.time[row] == t ? row : rows.time.size();
    };
    ASSERT_FALSE(clean.time.empty());
    ASSERT_FALSE(r.time.empty());
    int steady_missing = 0;  // a steady clock puts every sample on a row
    int missing = 0;
    int changed = 0;
    int first_fault = -1;
    for (int i = 0; i < c.clock.samples; ++i) {
        const std::size_t want = row_at(clean, output_time(steady, clean, i));
        const std::size_t got = row_at(r, output_time(c.clock, r, i));
        if (want >= clean.time.size()) {
            ++steady_missing;
            continue;
        }
        if (got >= r.time.size()) {
            ++missing;
        } else if (!std::equal(r.values.begin() + static_cast<std::ptrdiff_t>(9 * got),
                               r.values.begin() + static_cast<std::ptrdiff_t>(9 * got + 9),
                               clean.values.begin() + static_cast<std::ptrdiff_t>(9 * want))) {
            ++changed;
        } else {
            continue;
        }
        if (first_fault < 0) first_fault = i;
    }
    EXPECT_EQ(steady_missing, 0) << "samples of the steady clock without a row";
    // A clock off its rate, or a pause of no whole number of intervals, puts some samples between
    // rows.
    const bool whole_steps =
        c.clock.off_ppm == 0 && std::all_of(c.clock.steps.begin(), c.clock.steps.end(),
                                            [&](const Step& s) { return s.both * c.clock.rate % 1'000'000 == 0; });
    EXPECT_EQ(missing, whole_steps ? 0 : missing) << "samples without a row, the first " << first_fault;
    // A pause of no whole number of intervals keeps the samples on one side of it on rows; on a
    // clock off its rate a sample meets a row only by chance.
    if (c.clock.off_ppm == 0) {
        EXPECT_LT(missing, c.clock.samples) << "no sample on a row";
    }
    EXPECT_EQ(changed, 0) << "rows apart from the steady conversion's, the first at sample " << first_fault;
    // Every row holds the two samples around its time blended by where it falls between them: a
    // row on a sample's time holds that sample, the rows that bridge a pause lie on the line between
    // the samples on either side, a clock off its rate is resampled onto the nominal grid, and a
    // row before the first sample repeats it.
    std::vector<uint64_t> own(static_cast<std::size_t>(c.clock.samples));
    for (int i = 0; i < c.clock.samples; ++i) own[static_cast<std::size_t>(i)] = own_time(c.clock, i);
    const uint64_t first = output_time(c.clock, r, 0);
    // The rows before the first sample repeat it: no sample is missing there, nor marked so.
    EXPECT_TRUE(std::all_of(r.status_times.begin(), r.status_times.end(), [&](uint64_t t) { return t >= first; }))
        << "a data-status row before the first sample";
    int outside = 0;
    std::size_t first_outside = 0;
    for (std::size_t row = 0; row < r.time.size(); ++row) {
        // A row before the first sample repeats it.
        const uint64_t u = r.time[row] < first ? 0 : r.time[row] - first;
        const auto after = std::upper_bound(own.begin(), own.end(), u);
        if (after == own.end()) continue;
        const auto k = static_cast<int>(after - own.begin()) - 1;
        const std::size_t a = row_at(clean, output_time(steady, clean, k));
        const std::size_t b = row_at(clean, output_time(steady, clean, k + 1));
        if (a >= clean.time.size() || b >= clean.time.size()) continue;
        const double w = static_cast<double>(u - own[static_cast<std::size_t>(k)]) /
                         static_cast<double>(own[static_cast<std::size_t>(k) + 1] - own[static_cast<std::size_t>(k)]);
        for (std::size_t q = 0; q < 9; ++q) {
            const double expected = clean.values[9 * b + q] * w + clean.values[9 * a + q] * (1 - w);
            if (std::abs(r.values[9 * row + q] - expected) > 1e-9 * (1 + std::abs(expected))) {
                if (outside++ == 0) first_outside = row;
                break;
            }
        }
    }
    EXPECT_EQ(outside, 0) << "rows off the line between the samples around them, the first " << first_outside;
}

// Pauses on both clocks: at either end just within the end bound (5 s at 100 Hz), just beyond it
// with a run that lasts longer than the pause or holds more samples than an end run may, a tail
// or head longer than its pause, and an hour followed by 10 minutes.
const Case kPauses[] = {
    {"1 h pause, then 10 minutes (20 Hz)", {20, 13'700, 0, {{1700, 3600 * kSecond, 0}}}},
    {"a tail longer than its pause", {100, 3700, 0, {{2500, 10 * kSecond, 0}}}},
    {"a head longer than its pause", {100, 3700, 0, {{1200, 10 * kSecond, 0}}}},
    {"4.9 s pause before 100 samples at the end", {100, 2600, 0, {{2500, 4'900'000, 0}}}},
    {"4.9 s pause after 100 samples at the start", {100, 2600, 0, {{100, 4'900'000, 0}}}},
    {"5.1 s pause before 6 s at the end", {100, 3100, 0, {{2500, 5'100'000, 0}}}},
    {"5.1 s pause after 6 s at the start", {100, 3100, 0, {{600, 5'100'000, 0}}}},
    {"20 s pause before 1,700 samples at the end", {100, 4200, 0, {{2500, 20 * kSecond, 0}}}},
    {"20 s pause after 1,700 samples at the start", {100, 4200, 0, {{1700, 20 * kSecond, 0}}}},
    {"10 s pause at 128 Hz", {128, 3700, 0, {{1500, 10 * kSecond, 0}}}},
    {"10.003 s pause: the samples before it off the grid", {100, 3700, 0, {{1200, 10'003'000, 0}}}},
    // At 128 Hz the grid starts 3,907, 11,719 and 11,718 us before the first sample (the count
    // rounds down, then up): 11,719 us is just over one and a half intervals.
    {"10.003905 s pause at 128 Hz", {128, 3700, 0, {{1500, 10'003'905, 0}}}},
    {"10.003906 s pause at 128 Hz", {128, 3700, 0, {{1500, 10'003'906, 0}}}},
    {"10.003907 s pause at 128 Hz", {128, 3700, 0, {{1500, 10'003'907, 0}}}},
    // Logging stopped and started: a run at an end after a pause is the recording resumed, kept
    // whatever its length or gap.
    {"20 s pause before 9 s at the end (128 Hz)", {128, 3200, 0, {{2052, 20 * kSecond, 0}}}},
    {"50 s pause after 1,000 samples at the start (128 Hz)", {128, 3200, 0, {{1000, 50 * kSecond, 0}}}},
    {"pauses of 50 s, 20 s and 1 s (128 Hz)",
     {128, 3200, 0, {{700, 50 * kSecond, 0}, {1600, 20 * kSecond, 0}, {2500, kSecond, 0}}}},
};

// Both clocks 0.5 % off their nominal rate.
const Case kOffRate[] = {
    {"0.5 % fast", {100, 2500, -5000, {}}},
    {"0.5 % slow", {100, 2500, 5000, {}}},
    {"0.5 % slow at 128 Hz", {128, 2500, 5000, {}}},
    // The grid starts 11,680, 11,719 and 3,946 us before the first sample.
    {"2,500 samples 0.5 % fast at 128 Hz", {128, 2500, -5000, {}}},
    {"2,501 samples 0.5 % fast at 128 Hz", {128, 2501, -5000, {}}},
    {"2,502 samples 0.5 % fast at 128 Hz", {128, 2502, -5000, {}}},
};

TEST(V2Genuine, EverySampleAtItsTimeAndNoWarning) {
    const Clock resync_base{100, 2500, 0, {}};
    const std::vector<int> starts = made(resync_base).block_starts;
    ASSERT_GT(starts.size(), 100u);
    const int middle = starts[starts.size() / 2];
    ASSERT_GT(2500 - starts.back(), 3) << "the last structure holds samples to step inside";
    const Case cases[] = {
        {"20 Hz", {20, 1200, 0, {}}},
        {"20 ms ahead at a structure start", {100, 2500, 0, {{middle, 0, 20'000}}}},
        {"20 ms ahead inside a structure", {100, 2500, 0, {{middle + 5, 0, 20'000}}}},
        {"20 ms ahead inside the last structure", {100, 2500, 0, {{2497, 0, 20'000}}}},
        {"1.5 s ahead at a structure start", {100, 2500, 0, {{middle, 0, 1'500'000}}}},
        {"1.5 s ahead inside a structure", {100, 2500, 0, {{middle + 5, 0, 1'500'000}}}},
        {"1.5 s ahead inside the last structure", {100, 2500, 0, {{2497, 0, 1'500'000}}}},
    };
    for (const Case& c : cases) expect_genuine(c);
}

// Every pause keeps both runs (no warning, no sample left out as an end run) and is said once:
// one check of the pair around it, not a line per bridged row.
TEST(V2Genuine, APauseIsKeptAndSaidOnce) {
    for (const Case& c : kPauses) {
        SCOPED_TRACE(c.name);
        expect_quiet(c, convert(made(c.clock).bytes));
    }
}

// The rows across a pause and on a clock off its rate. The grid starts one interval before the
// first sample, counted back from the last one (from half an interval to one and a half where the
// count rounds; the rows before the first sample repeat it, unmarked): a steady clock puts every
// sample on a row, and a pause of whole intervals keeps them there; a pause of no whole number of
// intervals, or a clock off its rate, puts some samples between rows, and every row lies on the
// line through the samples around it.
TEST(V2Genuine, PausesAndOffRateClocksKeepEverySampleAtItsTime) {
    for (const Case& c : kPauses) expect_genuine(c);
    for (const Case& c : kOffRate) expect_genuine(c);
}

}  // namespace
}  // namespace v2_genuine_test
