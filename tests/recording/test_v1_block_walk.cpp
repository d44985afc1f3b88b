// First-generation DATA blocks placed by their neighbours: a copy is converted once, a damaged
// end costs only its own blocks, and a head that disagrees with its neighbours is mended or its
// block skipped, each with a line naming the file and the block's byte offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/v1_conversion_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "recording/v1_block_walk_support.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

TEST(V1BlockWalk, ACopyIsConvertedOnce) {
    expect_walk({
        {"block 60 written twice",
         [](std::vector<uint8_t>& b) { walk_insert_copy(b, 60); },
         3200,
         {": the block at byte 31232 repeats the DATA block at byte 30720 and is not converted again"}},
        {"blocks 60 and 61 written again after 61",
         [](std::vector<uint8_t>& b) {
             walk_insert_copy(b, 61);
             walk_copy(b, 60, 62);
             walk_insert_copy(b, 62);
             walk_copy(b, 61, 63);
         },
         3200,
         {": the 2 blocks from byte 31744 repeat DATA blocks before them (the first the one at byte 30720) and are "
          "not converted again"}},
        {"block 40 stale over block 60",
         [](std::vector<uint8_t>& b) { walk_copy(b, 40, 60); },
         3176,
         {": the block at byte 30720 repeats the DATA block at byte 20480 and is not converted again",
          // The samples of the block it overwrote are said.
          ": 24 samples (sync " + std::to_string(kWalkStart + 1152 * 20) + " to " +
              std::to_string(kWalkStart + 1176 * 20) +
              ") are missing between the DATA block at byte 30208 and the one at byte 31232: the file holds no "
              "block with them"}},
        // Over the first or the last block no gap shows the samples overwritten: the copy's line
        // says them.
        {"block 79 over block 12, the first",
         [](std::vector<uint8_t>& b) { walk_copy(b, 79, 12); },
         3176,
         {": the DATA block at byte 6144 (sync " + walk_sync(1608) +
              ", sample count 24) is out of the file's order and is placed at its time, before the DATA block at "
              "byte 40960",
          ": the block at byte 40448 repeats the DATA block at byte 6144 and is not converted again; a block of "
          "another place stands over the recording's first block: up to 24 samples lost"}},
        {"block 78 over block 145, the last",
         [](std::vector<uint8_t>& b) { walk_copy(b, 78, 145); },
         3192,
         {": the block at byte 74240 repeats the DATA block at byte 39936 and is not converted again; a block of "
          "another place stands over the recording's last block: up to 24 samples lost"}},
        // A block of a later time over an earlier place: the one out of its place is the copy.
        {"block 100 stale over block 60",
         [](std::vector<uint8_t>& b) { walk_copy(b, 100, 60); },
         3176,
         {": the block at byte 30720 repeats the DATA block at byte 51200 and is not converted again",
          walk_gap(1152, 1176, 30208, 31232)}},
        // Block 60 links to block 61 across a stale copy of block 100 left out before it: the later
        // block 60 (after block 59, moved there) is the copy, not the one linked in its place; block
        // 59 is placed at its time.
        {"block 60 linked across a stale copy, written again later",
         [](std::vector<uint8_t>& b) {
             const std::vector<uint8_t> was = b;
             const auto at = [&](int k) { return was.begin() + k * static_cast<std::ptrdiff_t>(kWalkBlock); };
             b.assign(at(0), at(59));
             b.insert(b.end(), at(60), at(61));
             b.insert(b.end(), at(100), at(101));
             b.insert(b.end(), at(61), at(101));
             b.insert(b.end(), at(59), at(61));
             b.insert(b.end(), at(101), was.end());
         },
         3200,
         {": the block at byte 30720 repeats the DATA block at byte 51200 and is not converted again",
          ": the DATA block at byte 51712 (sync " + walk_sync(1128) +
              ", sample count 24) is out of the file's order and is placed at its time, before the DATA block at "
              "byte 30208",
          ": the block at byte 52224 repeats the DATA block at byte 30208 and is not converted again"}},
    });
}

TEST(V1BlockWalk, ADamagedEndCostsOnlyItsBlocks) {
    const std::string after_last =
        ": 1 block after the last DATA block (at byte 74240) is not a DATA block and is "
        "ignored; it may have held up to 24 samples";
    expect_walk({
        {"second block 0x00 (the first keeps the count it names)",
         [](std::vector<uint8_t>& b) { walk_fill(b, 13, 0x00); },
         3176,
         {": the block at byte 6656 is not a DATA block (its tag is damaged) and is skipped: 24 samples lost"}},
        {"last block 0x00", [](std::vector<uint8_t>& b) { walk_fill(b, 145, 0x00); }, 3192, {after_last}},
        {"last block 0xFF", [](std::vector<uint8_t>& b) { walk_fill(b, 145, 0xFF); }, 3192, {after_last}},
        {"last two blocks 0x00",
         [](std::vector<uint8_t>& b) {
             walk_fill(b, 144, 0x00);
             walk_fill(b, 145, 0x00);
         },
         3168,
         {": 2 blocks after the last DATA block (from byte 73728) are not DATA blocks and are ignored; each may have "
          "held up to 24 samples"}},
        {"followed by a second-generation recording",
         [](std::vector<uint8_t>& b) {
             const std::vector<uint8_t> v2 = walk_file("sample_v2.raw");
             b.insert(b.end(), v2.begin(), v2.end());
         },
         3200,
         {": the block at byte 74752 holds a recording header (WMTK2001); the recording ends there and the " +
          std::to_string(walk_file("sample_v2.raw").size() / kWalkBlock) + " blocks from it are ignored"}},
        {"followed by itself",
         [](std::vector<uint8_t>& b) {
             const std::vector<uint8_t> again = b;
             b.insert(b.end(), again.begin(), again.end());
         },
         3200,
         {": the block at byte 74752 holds the header (WMTK0007) of another recording of this sensor with the same "
          "settings, joined on; the DATA blocks of both are converted at their times",
          ": the 134 blocks from byte 80896 repeat DATA blocks before them (the first the one at byte 6144) and are "
          "not converted again"}},
        // One flipped bit that puts an end block right against its neighbour re-dates it.
        {"bit 17 of the first block's sync",
         [](std::vector<uint8_t>& b) { walk_flip(b, 6152 + 2, 1); },
         3200,
         {": the DATA block at byte 6144 is checked against its neighbours: sync " +
          std::to_string(kWalkStart + (1u << 17)) + " re-dated to " + std::to_string(kWalkStart)}},
        {"bit 39 of the last block's sync",
         [](std::vector<uint8_t>& b) { walk_flip(b, 74248 + 4, 7); },
         3200,
         {": the DATA block at byte 74240 is checked against its neighbours: sync " +
          std::to_string(kWalkStart + 3192 * 20 + (1ULL << 39)) + " re-dated to " +
          std::to_string(kWalkStart + 3192 * 20)}},
        // The end bound: up to 5 s (640 steps at 128 Hz) after its neighbour the gap is samples
        // missing, a step more and it is said as a pause too. The block is kept either way.
        {"the last block 5 s after its neighbour",
         [](std::vector<uint8_t>& b) { walk_shift(b, 145, 145, 640 * 20); },
         3200,
         {walk_gap(3192, 3192 + 640, 73728, 74240)}},
        {"the last block 5 s and a step after its neighbour",
         [](std::vector<uint8_t>& b) { walk_shift(b, 145, 145, 641 * 20); },
         3200,
         {walk_pause(kWalkStart + 20 * (3192 + 641), "641", "5.008")}},
        // Two bits are damage too, and no gap: the block does not fit its neighbour and is dropped.
        {"bits 17 and 18 of the first block's sync",
         [](std::vector<uint8_t>& b) { walk_flip(b, 6152 + 2, 1), walk_flip(b, 6152 + 2, 2); },
         3176,
         {": the first DATA block at byte 6144 (sync " + std::to_string(kWalkStart ^ (3u << 17)) +
          ", sample count 24) does not fit before its neighbour (whose first sample is at sync " +
          std::to_string(kWalkStart + 480) + ") and is dropped: 24 samples lost"}},
        // At the end two flipped bits cannot be told from a pause: the block is kept at its time.
        {"bits 39 and 40 of the last block's sync",
         [](std::vector<uint8_t>& b) { walk_flip(b, 74248 + 4, 7), walk_flip(b, 74248 + 5, 0); },
         3200,
         {walk_pause((kWalkStart + 3192 * 20) ^ (3ULL << 39), "about 82463372083", "644245094.400", true)},
         false},
    });
}

// Block 100 (byte 51200) holds samples 2112 to 2135.
TEST(V1BlockWalk, AHeadIsCheckedAgainstItsNeighbours) {
    const uint64_t at100 = kWalkStart + 2112 * 20;
    const std::string mended = ": the DATA block at byte 51200 is checked against its neighbours: ";
    expect_walk({
        {"bit 39 of its sync",
         [](std::vector<uint8_t>& b) { walk_flip(b, 51208 + 4, 7); },
         3200,
         {mended + "sync " + std::to_string(at100 + (1ULL << 39)) + " re-dated to " + std::to_string(at100)}},
        {"its sync 0",
         [](std::vector<uint8_t>& b) { std::fill_n(b.begin() + 51208, 8, 0); },
         3200,
         {mended + "sync 0 re-dated to " + std::to_string(at100)}},
        {"its sync and count 0x55",
         [](std::vector<uint8_t>& b) { std::fill_n(b.begin() + 51212, 6, uint8_t{0x55}); },
         3200,
         {mended + "sync " + std::to_string((at100 & 0xFFFFFFFFu) | 0x5555555500000000ULL) + " re-dated to " +
          std::to_string(at100) + ", sample count 21845 mended to 24"}},
        {"its sync, after a copy of the block before it",
         [](std::vector<uint8_t>& b) {
             walk_flip(b, 51208 + 4, 7);
             walk_insert_copy(b, 99);
         },
         3200,
         {": the block at byte 51200 repeats the DATA block at byte 50688 and is not converted again",
          ": the DATA block at byte 51712 is checked against its neighbours: sync " +
              std::to_string(at100 + (1ULL << 39)) + " re-dated to " + std::to_string(at100)}},
        {"count 0", [](std::vector<uint8_t>& b) { b[51216] = 0; }, 3200, {mended + "sample count 0 mended to 24"}},
        {"count 8", [](std::vector<uint8_t>& b) { b[51216] = 8; }, 3200, {mended + "sample count 8 mended to 24"}},
        {"count 25", [](std::vector<uint8_t>& b) { b[51216] = 25; }, 3200, {mended + "sample count 25 mended to 24"}},
        {"count 65535",
         [](std::vector<uint8_t>& b) {
             b[51216] = 0xFF;
             b[51217] = 0xFF;
         },
         3200,
         {mended + "sample count 65535 mended to 24"}},
        // A head naming exactly the slots that hold samples is a block cut short before a pause.
        {"count 8 over padding",
         [](std::vector<uint8_t>& b) {
             b[51216] = 8;
             std::fill_n(b.begin() + 51200 + 32 + 8 * 20, 16 * 20, uint8_t{0});
         },
         3184,
         {walk_gap(2120, 2136, 51200, 51712)}},
        // A count neither the head nor the bytes confirm: what lies up to the next block, as far as
        // the bytes hold samples.
        {"count 8, its last 4 samples all 0x00",
         [](std::vector<uint8_t>& b) {
             b[51216] = 8;
             std::fill_n(b.begin() + 51200 + 32 + 20 * 20, 4 * 20, uint8_t{0});
         },
         3196,
         {mended + "sample count 8 mended to 20; 4 samples lost (the slots after its sample 20 are padding)"}},
        {"the first block's count 8",
         [](std::vector<uint8_t>& b) { b[6160] = 8; },
         3200,
         {": the DATA block at byte 6144 is checked against its neighbours: sample count 8 mended to 24"}},
        {"the first block's count 0",
         [](std::vector<uint8_t>& b) { b[6160] = 0; },
         3200,
         {": the DATA block at byte 6144 is checked against its neighbours: sample count 0 mended to 24"}},
        {"the last block's count 23",
         [](std::vector<uint8_t>& b) { b[74256] = 23; },
         3200,
         {": the DATA block at byte 74240 is checked against its neighbours: sample count 23 mended to 8"}},
        {"the syncs of blocks 100 and 101",
         [](std::vector<uint8_t>& b) {
             walk_flip(b, 51208 + 4, 7);
             walk_flip(b, 51720 + 4, 7);
         },
         3152,
         {": the 2 DATA blocks from byte 51200 (sync " + std::to_string(at100 + (1ULL << 39)) + " to " +
          std::to_string(at100 + 960 + (1ULL << 39)) +
          ", 48 samples) link to one another but their time fits no gap of the blocks around them; they are "
          "skipped: 48 samples lost"}},
    });
}

// A block that links to no neighbour stands where its own time puts it when that time lies a whole
// number of steps into a gap of the blocks around it, with room for its samples: a block missing
// from the file costs its own samples only, and a line says them.
TEST(V1BlockWalk, ABlockIsPlacedWhereItsTimePutsIt) {
    expect_walk({
        {"block 40 removed",
         [](std::vector<uint8_t>& b) { walk_remove(b, 40); },
         3176,
         {walk_gap(672, 696, 19968, 20480)}},
        {"blocks 40 and 42 removed (block 41 links to neither neighbour)",
         [](std::vector<uint8_t>& b) {
             walk_remove(b, 42);
             walk_remove(b, 40);
         },
         3152,
         {walk_gap(672, 696, 19968, 20480), walk_gap(720, 744, 20480, 20992)}},
        {"block 13 removed (the first DATA block links to neither)",
         [](std::vector<uint8_t>& b) { walk_remove(b, 13); },
         3176,
         {walk_gap(24, 48, 6144, 6656)}},
        {"block 144 removed (the last DATA block links to neither)",
         [](std::vector<uint8_t>& b) { walk_remove(b, 144); },
         3176,
         {walk_gap(3168, 3192, 73216, 73728)}},
        // Block 61 fits the gap its neighbours leave; block 60 then goes back in time, into that gap
        // but for its own samples.
        {"blocks 60 and 61 swapped",
         [](std::vector<uint8_t>& b) { walk_swap(b, 60); },
         3200,
         {walk_back(31232, 1152, 30720)}},
        // A block goes back as far as its time puts it, wherever it stands in the file.
        {"block 60 moved after block 63",
         [](std::vector<uint8_t>& b) { walk_move(b, 60, 63); },
         3200,
         {walk_back(32256, 1152, 30720)}},
        {"block 60 moved after block 64",
         [](std::vector<uint8_t>& b) { walk_move(b, 60, 64); },
         3200,
         {walk_back(32768, 1152, 30720)}},
        {"block 60 moved after block 140",
         [](std::vector<uint8_t>& b) { walk_move(b, 60, 140); },
         3200,
         {walk_back(71680, 1152, 30720)}},
    });
}

// At 20 Hz (128 counts a step) a flipped bit 8 moves a block by 2 whole steps. A block so moved
// inside a gap (the blocks on either side of it missing) is damage, not a recorder's gap: it is
// skipped, not placed 2 steps off.
TEST(V1BlockWalk, AFlippedSyncBitIsNotAGap) {
    V1RecordingBuilder b(7);
    b.header().sample_rate = 20;
    b.conf().output_rate_code = 0;
    b.add_samples(24 * 10, S);
    std::vector<uint8_t> bytes = b.build();
    walk_remove(bytes, 18);
    walk_remove(bytes, 16);
    walk_flip(bytes, 16 * kWalkBlock + 8 + 1, 0);  // bit 8 of block 17's sync, now at block 16
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    EXPECT_EQ(c.rows.size(), 24u * 7);
    EXPECT_TRUE(log.contains("'" + c.path + "': the DATA block at byte 8192 (sync " +
                             std::to_string((S + 24 * 5 * 128) ^ 256u) +
                             ", sample count 24) cannot be placed among its neighbours and is skipped"))
        << log.text();
}

// A single block alone between two pauses whose sync lies one flipped bit (bit 11, under a block's
// 3,072 counts at 20 Hz) from a place whole blocks after the burst before it, far more blocks than
// a few lost ones: every time lies within a block of such a place, so the bit explains nothing. It
// is the recording resumed, kept at its time.
TEST(V1BlockWalk, ABlockAfterAPauseNearAWholeBlockPlaceIsKept) {
    constexpr uint64_t kSpan = 24 * 128;
    const uint64_t end = S + 10 * kSpan;
    uint64_t k = 20;  // blocks after the burst: 24 s, past the end bound
    while (((end + k * kSpan) & 2048u) != 0) ++k;
    const uint64_t at = (end + k * kSpan) | 2048u;
    ASSERT_NE(__builtin_popcountll(at ^ end), 1);
    ASSERT_NE(__builtin_popcountll(at ^ (at - kSpan)), 1);
    V1RecordingBuilder b(7);
    b.header().sample_rate = 20;
    b.conf().output_rate_code = 0;
    b.add_samples(24 * 10, S);
    b.add_samples(24, at);
    b.add_samples(24 * 10, at + 20 * kSpan);
    LogCapture log;
    const V1Conversion c = run_v1_conversion(b.build());
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    EXPECT_EQ(c.rows.size(), 24u * 21) << log.text();
    EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
}

// Genuine recordings convert whole, with no line but those for the samples the recorder did not
// record: gaps of whole steps at the ends and inside, a sample that reads all 0x00 at the end of
// a block (its count confirmed by both neighbours), and two runs 3 counts apart (nothing overlaps:
// block 70's first sample lies 17 counts after block 69's last).
TEST(V1BlockWalk, AGenuineRecordingConvertsWhole) {
    expect_walk({
        {"5 steps before the last block",
         [](std::vector<uint8_t>& b) { walk_shift(b, 145, 145, 100); },
         3200,
         {walk_gap(3192, 3197, 73728, 74240)}},
        {"5 steps after the first block",
         [](std::vector<uint8_t>& b) { walk_shift(b, 13, 145, 100); },
         3200,
         {walk_gap(24, 29, 6144, 6656)}},
        {"5 steps on both sides of block 100",
         [](std::vector<uint8_t>& b) {
             walk_shift(b, 100, 100, 100);
             walk_shift(b, 101, 145, 200);
         },
         3200,
         {walk_gap(2112, 2117, 50688, 51200), walk_gap(2141, 2146, 51200, 51712)}},
        {"block 70's last sample all 0x00",
         [](std::vector<uint8_t>& b) { std::fill_n(b.begin() + 70 * 512 + 32 + 23 * 20, 20, uint8_t{0}); },
         3200,
         {}},
        {"blocks 70 to 145 3 counts earlier",
         [](std::vector<uint8_t>& b) { walk_shift(b, 70, 145, -3); },
         3200,
         {},
         false},
    });
}

// The information reader and the button search count a block by the count its neighbours confirm:
// with the first block's count damaged to 8, a press at its sample 3 is found where it is.
TEST(V1BlockWalk, TheButtonSearchUsesTheConfirmedCount) {
    V1RecordingBuilder b(7);
    b.motion(v1_turning(0, [](uint64_t k) { return k >= 3 && k < 6; }));
    b.add_samples(24 * 20, kV1StartSync);
    std::vector<uint8_t> bytes = b.build();
    bytes[12 * kWalkBlock + 16] = 8;
    TempFile file(bytes);
    wmtk_recording_info_t info{};
    FILE* f = std::fopen(file.path(), "rb");
    ASSERT_EQ(wmtk_read_file_info_0007(f, &info), WMTK_OK);
    std::fclose(f);
    EXPECT_EQ(info.num_samples, 24 * 20);
    EXPECT_EQ(info.end_sync_count, kV1StartSync + 20 * 24 * 20);
    uint64_t time = 0;
    int64_t block = 0;
    ASSERT_EQ(wmtk_find_button_transition(file.path(), &info, &time, &block, 1, nullptr, 0), WMTK_OK);
    EXPECT_EQ(time, kV1StartSync + 20 * 3);
}

// A clock that jumps back between two runs of linked blocks: the samples of the shorter run that
// lie in the time of the longer one are dropped, with lines that say them, also when the shorter
// run comes first in the file. A block that straddles the longer run's start keeps its samples
// before it.
// Blocks 100 on a part of a step (7 counts) off the grid of the blocks before them: the
// recording's clock stepped there, or another sensor's run lies beside ours. Where the samples
// there run on from ours (the sample as it is) both are kept, undecided; where they jump (another
// attitude: every accelerometer reading of the run moved), the run is left out and said.
TEST(V1BlockWalk, ReadingsThatPartFromTheRecordingsLeaveAnotherGridOut) {
    struct Case {
        const char* what;
        int accel;  // counts added to the accelerometer's first axis from block 100 on
        std::size_t rows;
        const char* level;
        std::string said;
    };
    const std::string off =
        "2112 samples on one grid of steps (from sync " + walk_sync(0) +
        ") and 1088 on another a part of a step off it (sync " + std::to_string(kWalkStart + 2112 * 20 + 7) + " to " +
        std::to_string(kWalkStart + 3200 * 20 + 7) + ", from the DATA block at byte 51200) share their time or meet: ";
    const Case cases[] = {
        {"the same sensor's readings", 0, 3200, ":NFO: ",
         off + "read as one recording whose clock stepped, all 3200 are its samples; read as another sensor's run "
               "beside this recording, the 1088 are not; the file cannot tell which, and both are kept"},
        {"another attitude's readings", 3000, 2112, ":WRN: ",
         off + "their readings do not run on from the recording's at sync " +
             std::to_string(kWalkStart + 2112 * 20 + 7) +
             " (they jump there by many times the changes on either side), so the 1088 are another sensor's run "
             "beside this recording and are left out: 1088 samples lost"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        const int last = static_cast<int>(bytes.size() / kWalkBlock) - 1;
        walk_shift(bytes, 100, last, 7);
        for (int block = 100; block <= last; ++block) {
            for (std::size_t slot = 0; slot < 24; ++slot) {
                uint8_t* word = &bytes[block * kWalkBlock + 32 + slot * 20 + 2];
                const int v = (word[0] | word[1] << 8) + k.accel;
                word[0] = static_cast<uint8_t>(v);
                word[1] = static_cast<uint8_t>(v >> 8);
            }
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows);
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(k.rows));
        EXPECT_TRUE(log.contains(k.level + ("Recording '" + c.path + "': " + k.said + "\n"))) << log.text();
        EXPECT_EQ(log.count(":WRN: "), k.accel == 0 ? 0 : 1) << log.text();
    }
}

TEST(V1BlockWalk, OfTwoRunsInTheSameTimeTheShorterGivesWay) {
    const std::string skipped69 = ": the DATA block at byte 35328 (sync " + walk_sync(1368) +
                                  ", sample count 24) cannot be placed among its neighbours and is skipped: 24 "
                                  "samples lost";
    expect_walk({
        // Blocks 12-69 and 70-145 (the longer run): block 69 lies in the longer run's time.
        {"blocks 70 to 145 480 counts earlier",
         [](std::vector<uint8_t>& b) { walk_shift(b, 70, 145, -480); },
         3176,
         {skipped69}},
        {"blocks 70 to 145 250 counts earlier",
         [](std::vector<uint8_t>& b) { walk_shift(b, 70, 145, -250); },
         3188,
         {": the last 12 samples of the DATA block at byte 35328 (from sync " + walk_sync(1380) +
          ") lie in the time of the longer run of DATA blocks from byte 35840 and are dropped: 12 samples lost"},
         false},
        // Blocks 140-145 are the shorter run: block 140's samples in the time of block 139 give
        // way, and the rest follows on.
        {"blocks 140 to 145 250 counts earlier",
         [](std::vector<uint8_t>& b) { walk_shift(b, 140, 145, -250); },
         3188,
         {": the first 12 samples of the DATA block at byte 71680 (to sync " +
          std::to_string(kWalkStart + 3083 * 20 - 250) +
          ") lie in the time of the longer run of DATA blocks from byte 6144 and are dropped: 12 samples lost"},
         false},
        {"blocks 140 to 145 480 counts earlier",
         [](std::vector<uint8_t>& b) { walk_shift(b, 140, 145, -480); },
         3176,
         {": the DATA block at byte 71680 (sync " + walk_sync(3048) +
          ", sample count 24) cannot be placed among its neighbours and is skipped: 24 samples lost"}},
    });
    // The clock jumped back off the grid of steps (on it, two runs that share no time each keep
    // their own, wherever they lie in the file).
    constexpr uint64_t kLater = S + 20 * 24 * 100 + 7;
    struct Case {
        const char* what;
        uint32_t first_blocks;   // from kLater
        uint32_t second_blocks;  // from S
        int damaged_count;       // block of the first run whose count is set to 8, or -1
        int damaged_sync;        // block of the first run whose sync has bit 39 flipped, or -1
    };
    const Case cases[] = {
        {"the shorter run first, a count in it mended", 4, 6, 1, -1},
        {"the shorter run first, a sync in it re-dated", 5, 6, -1, 2},
        {"the shorter run second", 6, 3, -1, -1},
        {"the shorter run first", 3, 6, -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        b.add_samples(24 * k.first_blocks, kLater);
        b.add_samples(24 * k.second_blocks, S);
        std::vector<uint8_t> bytes = b.build();
        if (k.damaged_count >= 0) bytes[(12 + k.damaged_count) * kWalkBlock + 16] = 8;
        if (k.damaged_sync >= 0) walk_flip(bytes, (12 + k.damaged_sync) * kWalkBlock + 8 + 4, 7);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.info_status, WMTK_OK) << log.text();
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        const bool first_kept = k.first_blocks > k.second_blocks;
        const uint32_t kept = first_kept ? k.first_blocks : k.second_blocks;
        EXPECT_EQ(c.rows.size(), 24u * kept);
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(24 * kept));
        EXPECT_EQ(c.recording->start_sync_count, first_kept ? kLater : S);
        // The skipped run: its lines name its first block and all the samples it held.
        const uint32_t skipped_from = first_kept ? 12 + k.first_blocks : 12;
        const uint32_t skipped = first_kept ? k.second_blocks : k.first_blocks;
        EXPECT_TRUE(log.contains("'" + c.path + "': the " + std::to_string(k.damaged_sync >= 0 ? 2 : skipped) +
                                 " DATA blocks from byte " + std::to_string(skipped_from * kWalkBlock)))
            << log.text();
        EXPECT_EQ(wmtk_test::said_lost(log.text()), 24u * skipped) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
