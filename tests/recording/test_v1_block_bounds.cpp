// First-generation DATA blocks at the bounds of the walk's rules: a genuine step back of the sync
// clock at every tenth block, the latest first sync a block may hold, and the rooms a re-dated
// block and a mended count must fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/v1_conversion_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

namespace v1_block_bounds_test {
namespace {

using wmtk_test::LogCapture;
using wmtk_test::run_v1_conversion;
using wmtk_test::v1_put_block_field;
using wmtk_test::V1Conversion;
using wmtk_test::V1ConvertOptions;
using wmtk_test::V1RecordingBuilder;

constexpr std::size_t kBlock = 512;
constexpr int kFirst = 12;  // the first DATA block

uint64_t sync_of(const std::vector<uint8_t>& b, int block) {
    uint64_t sync = 0;
    for (int k = 7; k >= 0; --k) sync = sync << 8 | b[block * kBlock + 8 + static_cast<std::size_t>(k)];
    return sync;
}

// The raw values of each row (those that are its sample's alone: the filtered magnetometer carries
// the rows before it), by the row's sync value; and the syncs in row order.
struct Rows {
    std::map<uint64_t, std::vector<std::string>> by_sync;
    std::vector<uint64_t> syncs;
};

Rows rows_of(const V1Conversion& c) {
    Rows out;
    const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
    std::vector<std::size_t> own;
    for (const char* name : {"Raw Temperature", "Raw Acceleration X", "Raw Acceleration Y", "Raw Acceleration Z",
                             "Raw Gyroscope X", "Raw Gyroscope Y", "Raw Gyroscope Z"}) {
        own.push_back(static_cast<std::size_t>(c.column(name)));
    }
    for (const std::vector<std::string>& row : c.rows) {
        const uint64_t s = std::stoull(row.at(sync));
        out.syncs.push_back(s);
        std::vector<std::string>& values = out.by_sync[s];
        for (const std::size_t k : own) values.push_back(row.at(k));
    }
    return out;
}

// A recording whose sync clock steps back by `back` counts at the start of DATA block `at`: the
// blocks from it on carry syncs `back` earlier, their samples what the sensor measured. Each
// sample converts at the time its block gives it with its own values, in rising time, but for
// those of the run of fewer blocks (of two as long, the later) that lie in the other run's time:
// they are lost, and the warnings say that many, no more. Nothing else is said as a warning.
void expect_resync(const std::vector<uint8_t>& clean_bytes, int at, uint64_t back, const std::string& what) {
    SCOPED_TRACE(what);
    V1ConvertOptions raw;
    raw.store_si = false;
    const Rows clean = rows_of(run_v1_conversion(clean_bytes, raw));
    const int blocks = static_cast<int>(clean_bytes.size() / kBlock);
    std::vector<uint8_t> bytes = clean_bytes;
    for (int b = at; b < blocks; ++b) v1_put_block_field(bytes, b, 8, sync_of(bytes, b) - back, 8);
    // The runs before the step (0) and after it (1): the times of their samples.
    const uint64_t step_at = sync_of(clean_bytes, at);
    const auto run_of = [&](uint64_t sync) { return sync >= step_at ? 1 : 0; };
    const auto time_of = [&](uint64_t sync) { return sync - (run_of(sync) == 1 ? back : 0); };
    uint64_t first[2] = {UINT64_MAX, UINT64_MAX}, last[2] = {0, 0};
    for (const auto& [sync, values] : clean.by_sync) {
        first[run_of(sync)] = std::min(first[run_of(sync)], time_of(sync));
        last[run_of(sync)] = std::max(last[run_of(sync)], time_of(sync));
    }
    // Each sample at its own time; where two share a time, the longer run's.
    const int loser = at - kFirst >= blocks - at ? 1 : 0;
    std::map<uint64_t, const std::vector<std::string>*> sample_at;
    uint64_t lost = 0;
    for (const auto& [sync, values] : clean.by_sync) {
        const uint64_t t = time_of(sync);
        if (run_of(sync) == loser && t >= first[1 - loser] && t <= last[1 - loser]) {
            ++lost;
        } else {
            sample_at[t] = &values;
        }
    }
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes, raw);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    const Rows got = rows_of(c);
    EXPECT_EQ(got.syncs.size(), clean.syncs.size() - lost) << log.text();
    EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(got.syncs.size()));
    for (std::size_t r = 1; r < got.syncs.size(); ++r) ASSERT_GT(got.syncs[r], got.syncs[r - 1]) << r;
    std::size_t differ = 0;
    for (const auto& [sync, values] : got.by_sync) {
        const auto it = sample_at.find(sync);
        differ += it == sample_at.end() || *it->second != values ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u) << "rows without the values of the sample at their time";
    EXPECT_EQ(wmtk_test::said_lost(log.text()), lost) << log.text();
    if (lost == 0) {
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
    }
}

// The last block (8 samples, 160 counts) or the first (24 samples, 480 counts) off its neighbour's
// grid: within its own samples' span a resynchronised sensor, further a sensor that resynchronised
// across a pause; either way kept at its own time, a gap of a step or more said as samples missing.
TEST(V1Resync, ASingleEndBlockOffTheGridIsKeptAtItsTime) {
    const struct {
        int block;
        int64_t moved;  // counts
        bool gap;       // a step or more lies between its samples and its neighbour's
    } cases[] = {{145, 7, false}, {145, 150, true}, {145, 161, true},
                 {12, -7, false}, {12, -479, true}, {12, -481, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE("block " + std::to_string(k.block) + " moved by " + std::to_string(k.moved));
        std::vector<uint8_t> bytes = wmtk_test::v1_sample();
        v1_put_block_field(bytes, k.block, 8, sync_of(bytes, k.block) + static_cast<uint64_t>(k.moved), 8);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), 3200u) << log.text();
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
        EXPECT_EQ(log.count(") are missing between"), k.gap ? 1 : 0) << log.text();
    }
}

// The examples' recording (128 Hz, 20 counts a step, 134 DATA blocks, the last of 8 samples) and
// one made at 20 Hz (128 counts a step, 40 blocks), the clock stepping back by a few counts (less
// than a step), by 20 ms and by 1.5 s at every tenth block, at the second and at the last.
TEST(V1Resync, AStepBackAtEveryTenthBlockCostsOnlyTheOverlap) {
    V1RecordingBuilder slow(7);
    slow.header().sample_rate = 20;
    slow.conf().output_rate_code = 0;
    // Raw values of their own at every sample.
    slow.motion([](uint64_t k) {
        wmtk_test::V1RawSample s;
        s.acc[0] = static_cast<uint16_t>(30000 + k % 5000);
        s.gyro[1] = static_cast<uint16_t>(32768 - k % 3000);
        return s;
    });
    slow.add_samples(24 * 40, wmtk_test::S);
    const std::vector<uint8_t> slow_bytes = slow.build();
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        int last;  // the last DATA block
    } recordings[] = {{"128 Hz", wmtk_test::v1_sample(), 145}, {"20 Hz", slow_bytes, kFirst + 39}};
    for (const auto& rec : recordings) {
        std::vector<int> places = {kFirst + 1, rec.last};
        for (int at = kFirst + 10; at < rec.last; at += 10) places.push_back(at);
        for (const int at : places) {
            for (const uint64_t back : {uint64_t{3}, uint64_t{51}, uint64_t{3840}}) {
                expect_resync(rec.bytes, at, back,
                              std::string(rec.name) + ": " + std::to_string(back) + " counts back at block " +
                                  std::to_string(at));
            }
        }
    }
}

}  // namespace
}  // namespace v1_block_bounds_test

namespace v1_block_bounds_test {
namespace {

// A first sync up to 2^64 - 20,001 is a time: two blocks from it convert (the second's sync lies
// above it, but its block links to the first). From one count later the first block has no time
// and the second none either: nothing can be placed and the information read refuses the
// recording. Far past it, the same.
TEST(V1Bounds, TheLatestPlausibleSync) {
    constexpr uint64_t kLatest = UINT64_MAX - 20000;
    for (const uint64_t start : {kLatest - 480, kLatest, kLatest + 1, UINT64_MAX - 600}) {
        SCOPED_TRACE(start);
        V1RecordingBuilder b(7);
        b.add_samples(48, start);
        V1ConvertOptions whole;
        whole.sync_end = UINT64_MAX;
        LogCapture log;
        const V1Conversion c = run_v1_conversion(b.build(), whole);
        const bool kept = start <= kLatest;
        EXPECT_EQ(c.info_status, kept ? WMTK_OK : WMTK_FILE_ERROR) << log.text();
        EXPECT_EQ(log.contains("holds no DATA block that can be placed"), !kept) << log.text();
        ASSERT_EQ(c.rows.size(), kept ? 48u : 0u) << log.text() << c.status;
        if (kept) {
            EXPECT_EQ(c.rows[0][static_cast<std::size_t>(c.column("Sync Count"))], std::to_string(start));
        }
    }
}

}  // namespace
}  // namespace v1_block_bounds_test

namespace v1_block_bounds_test {
namespace {

struct RoomCase {
    const char* what;
    int64_t shift;        // counts added to the syncs of blocks 101 to 145
    std::size_t rows;     // rows converted
    std::string warning;  // the one warning, after the block's byte; empty: none
    std::string gap;      // the gap line's samples ("16 samples (sync"); empty: none
};

// Block 100 (byte 51200, 24 samples) between its neighbours in the file, the blocks after it moved
// by `shift` counts, so that the room between block 99's end and block 101's start is 24 steps
// (its samples), more or fewer, or off the grid; `edit` damages block 100's head.
void expect_rooms(void (*edit)(std::vector<uint8_t>&), const std::vector<RoomCase>& cases) {
    for (const RoomCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = wmtk_test::v1_sample();
        edit(bytes);
        for (int b = 101; b <= 145; ++b) {
            v1_put_block_field(bytes, b, 8, sync_of(bytes, b) + static_cast<uint64_t>(k.shift), 8);
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows) << log.text();
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(c.rows.size()));
        EXPECT_EQ(log.count(":WRN: "), k.warning.empty() ? 0 : 1) << log.text();
        if (!k.warning.empty()) {
            EXPECT_TRUE(log.contains("'" + c.path + "': the DATA block at byte 51200 " + k.warning)) << log.text();
        }
        EXPECT_EQ(log.count(") are missing between"), k.gap.empty() ? 0 : 1) << log.text();
        if (!k.gap.empty()) {
            EXPECT_TRUE(log.contains("'" + c.path + "': " + k.gap)) << log.text();
        }
    }
}

const std::string kSkipped = "cannot be placed among its neighbours and is skipped: 24 samples lost";
constexpr int64_t kStep = 20;

// Bit 39 of block 100's sync flipped: one damaged time, re-dated only where it fills exactly the
// room its neighbours leave: 24 steps, not 25 (more than a block holds) or 23 (its last sample
// would not fit), not a count off the grid either way, not 100 steps on or no room at all. A room
// wider than the skipped block's 24 samples says the rest.
TEST(V1Bounds, ABlockIsReDatedOnlyIntoARoomItFillsExactly) {
    const uint64_t at100 = wmtk::samples::kSampleStartSync + 2112 * 20;
    const std::string skipped = "(sync " + std::to_string(at100 + (1ULL << 39)) + ", sample count 24) " + kSkipped;
    const auto beyond = [at100](uint64_t steps) {
        return std::to_string(steps - 24) + " samples (sync " + std::to_string(at100) + " to " +
               std::to_string(at100 + steps * kStep) + ") are missing between the DATA block at byte 50688 and " +
               "the one at byte 51712 beyond the 24 the blocks between them were said to hold";
    };
    expect_rooms([](std::vector<uint8_t>& b) { b[51208 + 4] ^= 0x80; },
                 {
                     {"a room of 24 steps", 0, 3200,
                      "is checked against its neighbours: sync " + std::to_string(at100 + (1ULL << 39)) +
                          " re-dated to " + std::to_string(at100),
                      ""},
                     {"a room of 25 steps", kStep, 3176, skipped, beyond(25)},
                     {"a room of 23 steps", -kStep, 3176, skipped, ""},
                     {"a room of 24 steps and a count", 1, 3176, skipped, ""},
                     {"a room of 24 steps less a count", -1, 3176, skipped, ""},
                     {"a room of 124 steps", 100 * kStep, 3176, skipped, beyond(124)},
                     {"no room", -24 * kStep, 3176, skipped, ""},
                 });
}

// Block 100's count 8 (its bytes hold 24 samples): mended from the room up to block 101 only where
// the room is whole steps, no more than a block holds and holds all 24: 24 steps, not 25 or 23, not
// a count off the grid either way, not 100 steps on. Unmended, the block keeps 8 and the gap line
// says the rest.
TEST(V1Bounds, ACountIsMendedOnlyFromARoomThatHoldsItsSamples) {
    const auto gap = [](int64_t from, int64_t to, bool exact) {
        const int64_t missing = (to - from) / kStep;
        return std::string(exact ? "" : "about ") + std::to_string(missing) + " samples (sync " +
               std::to_string(wmtk::samples::kSampleStartSync + static_cast<uint64_t>(from)) + " to " +
               std::to_string(wmtk::samples::kSampleStartSync + static_cast<uint64_t>(to)) + ") are missing";
    };
    const int64_t end8 = (2112 + 8) * kStep;  // block 100's end with 8 samples
    const int64_t at101 = 2136 * kStep;
    expect_rooms(
        [](std::vector<uint8_t>& b) { b[51216] = 8; },
        {
            {"a room of 24 steps", 0, 3200, "is checked against its neighbours: sample count 8 mended to 24", ""},
            {"a room of 25 steps", kStep, 3184, "", gap(end8, at101 + kStep, true)},
            {"a room of 23 steps", -kStep, 3184, "", gap(end8, at101 - kStep, true)},
            {"a room of 24 steps and a count", 1, 3184, "", gap(end8, at101 + 1, false)},
            {"a room of 24 steps less a count", -1, 3184, "", gap(end8, at101 - 1, false)},
            {"a room of 124 steps", 100 * kStep, 3184, "", gap(end8, at101 + 100 * kStep, true)},
        });
}

}  // namespace
}  // namespace v1_block_bounds_test
