// The span common to several recordings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr uint64_t kBlockSpan = 24 * 20;  // sync counts of a full block at 128 Hz
constexpr uint64_t kSecond = 2560;

struct SpanResult {
    int status;
    uint64_t first;
    uint64_t last;
    std::vector<long> positions;  // stream positions afterwards
};

// Runs the search over open streams of the given recordings.
SpanResult span_of(const std::vector<std::vector<uint8_t>>& recordings, int use_sync_lock) {
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<FILE*> streams;
    for (const auto& bytes : recordings) {
        files.push_back(std::make_unique<TempFile>(bytes));
        streams.push_back(std::fopen(files.back()->path(), "rb"));
        std::fseek(streams.back(), 700, SEEK_SET);
    }
    SpanResult r{};
    r.status =
        wmtk_find_first_and_last(streams.data(), static_cast<int>(streams.size()), &r.first, &r.last, use_sync_lock);
    for (FILE* f : streams) {
        r.positions.push_back(std::ftell(f));
        std::fclose(f);
    }
    return r;
}

// A "WMTK0007" recording at `rate` Hz: runs of (samples, first sync, locked).
struct Run {
    uint32_t samples;
    uint64_t first_sync;
    bool locked = true;
};
std::vector<uint8_t> recording(std::initializer_list<Run> runs, uint16_t rate = 128, bool wireless = true) {
    V1RecordingBuilder b(7);
    b.header().sample_rate = rate;
    b.conf().wireless = wireless;
    for (const Run& run : runs) {
        V1DataOptions options;
        options.locked = run.locked;
        b.add_samples(run.samples, run.first_sync, options);
    }
    return b.build();
}

TEST(RecordingSpan, OneRecordingIsItsOwnSpan) {
    const auto one = recording({{24 * 10, S, false}});
    for (int lock : {0, 1}) {
        const SpanResult r = span_of({one}, lock);
        ASSERT_EQ(r.status, WMTK_OK);
        EXPECT_EQ(r.first, S);
        EXPECT_EQ(r.last, S + 10 * kBlockSpan);
    }
}

TEST(RecordingSpan, PlainIntersection) {
    const auto a = recording({{24 * 10, S}});
    const auto b = recording({{24 * 10, S + 3 * kBlockSpan}});
    const SpanResult r = span_of({a, b}, 0);
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.first, S + 3 * kBlockSpan);
    EXPECT_EQ(r.last, S + 10 * kBlockSpan);

    // Touching at one instant: no common span.
    const auto touching = recording({{24 * 10, S + 10 * kBlockSpan}});
    EXPECT_EQ(span_of({a, touching}, 0).status, WMTK_NO_FILE_OVERLAP);
}

TEST(RecordingSpan, LoggingRecordingsTakeThePlainIntersectionEvenWithSyncLock) {
    // No block is sync-locked: the lock search would find nothing.
    const auto a = recording({{24 * 10, S, false}}, 128, false);
    const auto b = recording({{24 * 10, S + kBlockSpan, false}}, 128, false);
    const SpanResult r = span_of({a, b}, 1);
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.first, S + kBlockSpan);
    EXPECT_EQ(r.last, S + 10 * kBlockSpan);
}

TEST(RecordingSpan, SyncLockStartsWhereTheLastRecordingLocks) {
    // A is locked for 30 s from S. B is unlocked for its first 10 s (1280 samples: 53 blocks and
    // one of 8), then locked to the same end; its first locked block starts inside A's block 53.
    const auto a = recording({{3840, S}});
    const auto b = recording({{1280, S, false}, {2560, S + 10 * kSecond}});
    LogCapture log;
    const SpanResult r = span_of({a, b}, 1);
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.first, S + 10 * kSecond);
    // The common end is the start of A's last block (B's last block ends at the same time).
    EXPECT_EQ(r.last, S + 159 * kBlockSpan);
    EXPECT_EQ(r.positions, (std::vector<long>{0, 0}));
    EXPECT_NE(log.text().find("Current sync = "), std::string::npos);
}

// A first DATA block whose count is damaged (8 for 24) is counted as its neighbour places it: the
// common start stays at its first sample rather than moving on to the block after it.
TEST(RecordingSpan, ADamagedCountDoesNotMoveTheCommonStart) {
    const auto a = recording({{24 * 20, S}});
    std::vector<uint8_t> b = recording({{24 * 10, S + 5 * kBlockSpan}});
    v1_put_block_field(b, kV1FirstDataBlock0007, 16, 8, 2);
    const SpanResult r = span_of({a, b}, 1);
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.first, S + 5 * kBlockSpan);
    EXPECT_EQ(r.last, S + 14 * kBlockSpan);
}

TEST(RecordingSpan, UnlockedLastBlockDoesNotMoveTheCommonEnd) {
    // A's last block (ending early) is not locked; B's last block sets the end.
    const auto a = recording({{24 * 20, S}, {24, S + 20 * kBlockSpan, false}});
    const auto b = recording({{24 * 30, S}});
    const SpanResult r = span_of({a, b}, 1);
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.first, S);
    EXPECT_EQ(r.last, S + 29 * kBlockSpan);
}

TEST(RecordingSpan, FailuresOfTheSyncLockSearch) {
    LogCapture log;
    const auto a = recording({{24 * 20, S}});
    {
        SCOPED_TRACE("different rates");
        const SpanResult r = span_of({a, recording({{24 * 20, S}}, 64)}, 1);
        EXPECT_EQ(r.status, WMTK_INVALID_PARAM);
        EXPECT_NE(log.text().find("Sample rates for all recordings must be identical\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("different versions");
        V1RecordingBuilder old(5);
        old.add_samples(24 * 20, S);
        EXPECT_EQ(span_of({a, old.build()}, 1).status, WMTK_FILE_ERROR);
        std::vector<uint8_t> second_generation(2048, 0);
        std::memcpy(second_generation.data(), "WMTK2001", 8);
        EXPECT_EQ(span_of({a, second_generation}, 0).status, WMTK_FILE_ERROR);
    }
    {
        SCOPED_TRACE("a last block whose clock jumped back");
        // Such a block does not fit after its neighbour and is left out: the span ends at the
        // last blocks both recordings hold, not at the times the damaged blocks name.
        const auto first = recording({{24 * 20, S}, {24, S + 5 * kBlockSpan}});
        const auto second = recording({{24 * 20, S + 10 * kBlockSpan}, {24, S + 2000}});
        const SpanResult r = span_of({first, second}, 1);
        ASSERT_EQ(r.status, WMTK_OK);
        EXPECT_EQ(r.first, S + 10 * kBlockSpan);
        EXPECT_EQ(r.last, S + 19 * kBlockSpan);
        EXPECT_EQ(r.positions, (std::vector<long>{0, 0}));
    }
    {
        SCOPED_TRACE("start inside a recording's last block");
        const auto late = recording({{24 * 20, S + 19 * kBlockSpan + 240}});
        const SpanResult r = span_of({a, late}, 1);
        EXPECT_EQ(r.status, WMTK_NO_FILE_OVERLAP);
        EXPECT_NE(log.text().find("Couldn't find a common start time when all monitors were synchronized\n"),
                  std::string::npos);
        EXPECT_EQ(r.positions, (std::vector<long>{0, 0}));
    }
    {
        SCOPED_TRACE("locked spans that meet at one block's start");
        // A is locked for two blocks from S, unlocked in its third, locked again in its fourth; B
        // starts locked one block later and ends unlocked. Both agree on B's first block as the
        // start; only A's last block is locked, so the end walks back from it to the start of A's
        // second block, the last locked one followed on: the span is that one sync value.
        const auto locked_apart = recording({{48, S}, {24, S + 2 * kBlockSpan, false}, {24, S + 3 * kBlockSpan}});
        const auto late_and_lost = recording({{24, S + kBlockSpan}, {24, S + 2 * kBlockSpan, false}});
        log.clear();
        const SpanResult r = span_of({locked_apart, late_and_lost}, 1);
        EXPECT_EQ(r.status, WMTK_NO_FILE_OVERLAP);
        const std::string start = std::to_string(S + kBlockSpan);
        EXPECT_TRUE(log.contains("Common sync-locked span is empty: start " + start + ", end " + start + "\n"))
            << log.text();
        EXPECT_EQ(r.positions, (std::vector<long>{0, 0}));
    }
    {
        SCOPED_TRACE("never locked");
        const SpanResult r = span_of({a, recording({{24 * 20, S, false}})}, 1);
        EXPECT_EQ(r.status, WMTK_NO_FILE_OVERLAP);
    }
    {
        SCOPED_TRACE("rate 0");
        const SpanResult r = span_of({recording({{24 * 20, S}}, 0), recording({{24 * 20, S}}, 0)}, 1);
        EXPECT_EQ(r.status, WMTK_FILE_ERROR);
    }
}

TEST(RecordingSpan, ArgumentChecksAndFilesByPath) {
    uint64_t first = 0, last = 0;
    FILE* none[1] = {nullptr};
    EXPECT_EQ(wmtk_find_first_and_last(none, 1, &first, &last, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_first_and_last(nullptr, 1, &first, &last, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_first_and_last(none, 0, &first, &last, 1), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_find_first_and_last(none, 1, nullptr, &last, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_first_and_last(none, 1, &first, nullptr, 1), WMTK_NULL_PARAMETER_ERROR);

    TempFile a(recording({{24 * 10, S}}));
    TempFile b(recording({{24 * 10, S + kBlockSpan}}));
    std::string missing = "/nonexistent/recording.dat";
    char* paths[] = {const_cast<char*>(a.path()), const_cast<char*>(b.path()), missing.data()};
    ASSERT_EQ(wmtk_find_first_and_last_common_samples(paths, 2, &first, &last, 0), WMTK_OK);
    EXPECT_EQ(first, S + kBlockSpan);
    EXPECT_EQ(last, S + 10 * kBlockSpan);
    LogCapture log;
    EXPECT_EQ(wmtk_find_first_and_last_common_samples(paths, 3, &first, &last, 0), WMTK_FILE_ERROR);
    EXPECT_NE(log.text().find("Error opening file " + missing), std::string::npos);
    EXPECT_EQ(wmtk_find_first_and_last_common_samples(nullptr, 1, &first, &last, 0), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_find_first_and_last_common_samples(paths, 0, &first, &last, 0), WMTK_INVALID_PARAM);
}

}  // namespace
}  // namespace wmtk_test
