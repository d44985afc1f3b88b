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

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr uint64_t kWalkStart = wmtk::samples::kSampleStartSync;
constexpr std::size_t kWalkBlock = 512;

using Edit = void (*)(std::vector<uint8_t>&);

void walk_fill(std::vector<uint8_t>& b, int block, uint8_t fill) {
    std::fill_n(b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock), kWalkBlock, fill);
}
void walk_copy(std::vector<uint8_t>& b, int from, int to) {
    std::copy_n(b.begin() + from * static_cast<std::ptrdiff_t>(kWalkBlock), kWalkBlock,
                b.begin() + to * static_cast<std::ptrdiff_t>(kWalkBlock));
}
void walk_insert_copy(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    const std::vector<uint8_t> copy(at, at + kWalkBlock);
    b.insert(at + kWalkBlock, copy.begin(), copy.end());
}
void walk_flip(std::vector<uint8_t>& b, std::size_t byte, int bit) { b[byte] ^= static_cast<uint8_t>(1u << bit); }
void walk_remove(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    b.erase(at, at + kWalkBlock);
}
void walk_swap(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    std::swap_ranges(at, at + kWalkBlock, at + kWalkBlock);
}
// Moves block `block` to stand after block `after` (a later one).
void walk_move(std::vector<uint8_t>& b, int block, int after) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    std::rotate(at, at + kWalkBlock, b.begin() + (after + 1) * static_cast<std::ptrdiff_t>(kWalkBlock));
}
// Moves the first sync values of blocks `from` to `to` by `delta` counts.
void walk_shift(std::vector<uint8_t>& b, int from, int to, int64_t delta) {
    for (int block = from; block <= to; ++block) {
        const std::size_t at = block * kWalkBlock + 8;
        uint64_t sync = 0;
        for (std::size_t k = 8; k-- > 0;) sync = sync << 8 | b[at + k];
        sync += static_cast<uint64_t>(delta);
        for (std::size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(sync >> (8 * k));
    }
}
// The sync of the examples' sample k.
std::string walk_sync(uint64_t k) { return std::to_string(kWalkStart + 20 * k); }
// The line for the samples [first, last) missing between the blocks at bytes `before` and `after`.
std::string walk_gap(uint64_t first, uint64_t last, std::size_t before, std::size_t after) {
    return ": " + std::to_string(last - first) + " samples (sync " + walk_sync(first) + " to " + walk_sync(last) +
           ") are missing between the DATA block at byte " + std::to_string(before) + " and the one at byte " +
           std::to_string(after) + ": the file holds no block with them";
}
// The line for the block at byte `at` (24 samples from sample `first`) placed back before the one at
// byte `before`.
std::string walk_back(std::size_t at, uint64_t first, std::size_t before) {
    return ": the DATA block at byte " + std::to_string(at) + " (sync " + walk_sync(first) +
           ", sample count 24) is out of the file's order and is placed at its time, before the DATA block at byte " +
           std::to_string(before);
}

// The line for the last block (byte 74240, from `sync`) kept `seconds` after the others, which end at
// sample 3192: a pause, or another recording's block; `missing` samples fit the gap. Where the two
// sides lie a part of a step `apart`, the other sensor's reading too.
std::string walk_pause(uint64_t sync, const std::string& missing, const char* seconds, bool apart = false) {
    return ": " + missing + " samples (sync " + walk_sync(3192) + " to " + std::to_string(sync) +
           ") are missing between the DATA block at byte 73728 and the one at byte 74240: the file holds no block "
           "with them; over " +
           seconds +
           " s: read as a pause, the recording resumed at the one at byte 74240; read as another recording's data "
           "written after it, that one starts there; both sides are kept" +
           (apart ? "; the two sides lie a part of a step apart, as runs of two sensors sampling at once do: read so, "
                    "the data before the gap may be the other sensor's and this recording's start at byte 74240; the "
                    "file cannot tell which"
                  : "");
}

std::vector<uint8_t> walk_file(const std::string& name) {
    std::ifstream in(std::string(WMTK_SOURCE_DIR) + "/examples/data/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WalkCase {
    const char* what;
    Edit edit;
    std::size_t rows;
    std::vector<std::string> lines;  // the warnings, each after "Recording '<path>'"
    bool on_grid = true;             // every row a whole number of steps from the first sample
};

// Converts each case to CSV: the rows, their times rising one step apart but where samples were
// lost, and exactly the warnings named.
void expect_walk(const std::vector<WalkCase>& cases) {
    for (const WalkCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        k.edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.info_status, WMTK_OK) << log.text();
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows);
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(k.rows));
        const std::size_t sync = static_cast<std::size_t>(c.column("Sync Count"));
        uint64_t before = 0;
        for (const auto& row : c.rows) {
            const uint64_t s = std::stoull(row.at(sync));
            ASSERT_GT(s, before);
            if (k.on_grid) {
                ASSERT_EQ((s - kWalkStart) % 20, 0u) << s;
            }
            before = s;
        }
        // The information ends one step after the last row.
        EXPECT_EQ(c.recording->end_sync_count, before + 20);
        // A gap in time is said as information; every other line is a warning of damage.
        const auto is_gap = [](const std::string& line) {
            return line.find(") are missing between") != std::string::npos;
        };
        const auto gaps = std::count_if(k.lines.begin(), k.lines.end(), is_gap);
        EXPECT_EQ(log.count(":WRN: "), static_cast<int>(k.lines.size() - gaps)) << log.text();
        EXPECT_EQ(log.count(") are missing between"), static_cast<int>(gaps)) << log.text();
        for (const std::string& line : k.lines) {
            const char* level = is_gap(line) ? ":NFO: " : ":WRN: ";
            EXPECT_TRUE(log.contains(level + ("Recording '" + c.path + "'" + line + "\n"))) << line << "\n"
                                                                                            << log.text();
        }
    }
}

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

// A block whose samples would run past the clock's end (at 1 Hz a block of 24 spans 61,440 sync
// counts) has no time: with the first block's head erased, nothing is left to place.
TEST(V1BlockWalk, ABlockRunningPastTheClocksEndIsNotPlaced) {
    V1RecordingBuilder b(7);
    b.header().sample_rate = 1;
    b.add_samples(48, S);
    std::vector<uint8_t> bytes = b.build();
    std::fill_n(bytes.begin() + 12 * static_cast<std::ptrdiff_t>(kWalkBlock) + 8, 10, uint8_t{0});
    v1_put_block_field(bytes, 13, 8, UINT64_MAX - 30000, 8);
    TempFile file(bytes);
    wmtk_recording_info_t info{};
    FILE* f = std::fopen(file.path(), "rb");
    LogCapture log;
    EXPECT_EQ(wmtk_read_file_info_0007(f, &info), WMTK_FILE_ERROR);
    std::fclose(f);
    EXPECT_TRUE(log.contains("holds no DATA block that can be placed")) << log.text();
}

// A block tagged as one of the leading blocks among the DATA blocks (here the configuration block
// of a recording with every sensor on, in one that records the accelerometer only) is skipped: the
// samples after it keep the recording's own layout.
TEST(V1BlockWalk, ALeadingBlockAmongTheDataBlocksChangesNoLayout) {
    V1RecordingBuilder b(7);
    b.conf().gyro = b.conf().mag = false;  // 8-byte samples, 60 a block
    b.motion([](uint64_t k) {
        V1RawSample s;
        s.temperature = static_cast<uint16_t>(1900 + k % 7);
        s.acc = {static_cast<uint16_t>(30000 + k), static_cast<uint16_t>(31000 + 3 * k), 36864};
        return s;
    });
    b.add_samples(60 * 5, S);
    const std::vector<uint8_t> clean_bytes = b.build();
    V1RecordingBuilder every(7);
    every.add_samples(24, S);
    const std::vector<uint8_t> other = every.build();
    for (const char* tag : {"CONF", "CAL2", "UCD0"}) {
        SCOPED_TRACE(tag);
        const int leading = std::string(tag) == "CONF" ? 11 : std::string(tag) == "CAL2" ? 3 : 6;
        std::vector<uint8_t> bytes = clean_bytes;
        std::copy_n(other.begin() + leading * static_cast<std::ptrdiff_t>(kWalkBlock), kWalkBlock,
                    bytes.begin() + 14 * static_cast<std::ptrdiff_t>(kWalkBlock));
        V1ConvertOptions o;
        o.store_si = false;
        LogCapture log;
        const V1Conversion clean = run_v1_conversion(clean_bytes, o);
        const V1Conversion c = run_v1_conversion(bytes, o);
        ASSERT_EQ(c.info_status, WMTK_OK) << log.text();
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        ASSERT_EQ(clean.rows.size(), 300u);
        ASSERT_EQ(c.rows.size(), 240u);
        EXPECT_TRUE(
            log.contains(":WRN: Recording '" + c.path +
                         "': the block at byte 7168 is not a DATA block (its tag is damaged) and is skipped: 60 "
                         "samples lost\n"))
            << log.text();
        // Every row but those of block 14 as in the clean conversion, but for its number.
        const std::size_t number = static_cast<std::size_t>(c.column("Sample Count"));
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            std::vector<std::string> want = clean.rows[r < 120 ? r : r + 60];
            std::vector<std::string> got = c.rows[r];
            want.at(number).clear();
            got.at(number).clear();
            ASSERT_EQ(got, want) << r;
        }
    }
}

// A conversion run hands the converter the plan its information read made; the converter takes
// it only when it was made for the recording as the converter reads it (the same end, sample size
// and step), and else walks the blocks itself: the rows are the same either way.
TEST(V1BlockWalk, TheConverterTakesOnlyAPlanMadeForItsRecording) {
    std::vector<uint8_t> bytes = v1_sample();
    bytes[51216] = 8;  // block 100's count, mended from its neighbours
    const V1Conversion alone = run_v1_conversion(bytes);
    ASSERT_EQ(alone.status, WMTK_OK);
    struct Case {
        const char* what;
        std::size_t sample_size;
        uint32_t step;
        bool taken;
    };
    const Case cases[] = {
        {"the information read's", 20, 20, true},
        {"another step", 20, 40, false},
        {"another sample size", 14, 20, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wmtk::v1file::BlockPlan plan;
        ASSERT_TRUE(plan_v1_blocks(bytes, k.sample_size, k.step, &plan));
        ASSERT_FALSE(plan.kept.empty());
        V1ConvertOptions options;
        options.plan = &plan;
        const V1Conversion c = run_v1_conversion(bytes, options);
        ASSERT_EQ(c.status, WMTK_OK);
        EXPECT_EQ(c.rows, alone.rows);
        EXPECT_EQ(plan.kept.empty(), k.taken);
    }
}

// The plan of `bytes` as the information read makes it (samples of 20 bytes, 20 counts a step).
wmtk::v1file::BlockPlan walk_plan(const std::vector<uint8_t>& bytes) {
    wmtk::v1file::BlockPlan plan;
    EXPECT_TRUE(plan_v1_blocks(bytes, 20, 20, &plan));
    return plan;
}

// A block that gives samples to a longer run keeps the button bits of the samples it converts (its
// record holds no layout count), and when it is given up whole its line names its head; a
// block between two gaps is placed by its time also after the first block needed its neighbours.
// The clock steps back once and stays on its new grid (a run between two on one grid, off it, is
// another sensor's).
TEST(V1BlockWalk, ABlockThatGaveSamplesAwayKeepsItsButtonsAndItsHead) {
    const uint64_t t15 = kWalkStart + 480 * 3;
    struct Case {
        const char* what;
        int block;  // the block that gives samples away, with buttons 0xAAAAAA
        int from, to;
        int64_t delta;  // blocks [from, to] moved by delta counts
        uint32_t count, skip;
    };
    const Case cases[] = {
        {"its last samples to the run after it", 15, 16, 145, -230, 13, 0},
        {"its first samples to the run before it", 101, 101, 145, -230, 13, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        v1_put_block_field(bytes, k.block, 20, 0xAAAAAA, 4);
        walk_shift(bytes, k.from, k.to, k.delta);
        const wmtk::v1file::BlockPlan plan = walk_plan(bytes);
        const wmtk::v1file::PlacedBlock* p = plan.find(k.block);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->count, k.count);
        EXPECT_EQ(p->skip, k.skip);
        // Against the head's whole block of 24 samples.
        wmtk::v1file::PlacedBlock head;
        head.count = 24;
        head.lay_out_buttons(0xAAAAAA, 24, 0);
        for (uint32_t s = 0; s < p->count; ++s) {
            EXPECT_EQ(p->pressed(s), head.pressed(k.skip + s)) << s;
        }
    }
    {
        SCOPED_TRACE("given up whole to a longer run");
        std::vector<uint8_t> bytes = v1_sample();
        walk_shift(bytes, 16, 23, -230);
        walk_shift(bytes, 24, 145, -480 * 9);  // block 24 starts where block 15 does
        const wmtk::v1file::BlockPlan plan = walk_plan(bytes);
        EXPECT_EQ(plan.find(15), nullptr);
        const auto note = std::find_if(plan.notes.begin(), plan.notes.end(), [](const wmtk::v1file::BlockNote& n) {
            return n.kind == wmtk::v1file::BlockNoteKind::unplaced && n.block == 15;
        });
        ASSERT_NE(note, plan.notes.end());
        EXPECT_EQ(note->sync_was, t15);
        EXPECT_EQ(note->count_was, 24u);
        EXPECT_EQ(note->lost, 24u);
    }
    {
        SCOPED_TRACE("the first block re-dated, then a block between two removed ones");
        std::vector<uint8_t> bytes = v1_sample();
        walk_flip(bytes, 12 * kWalkBlock + 8, 7);
        walk_remove(bytes, 42);
        walk_remove(bytes, 40);
        const wmtk::v1file::BlockPlan plan = walk_plan(bytes);
        const wmtk::v1file::PlacedBlock* p = plan.find(40);  // block 41 of the sample
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->sync, kWalkStart + 480 * 29);
        ASSERT_NE(plan.find(12), nullptr);
        EXPECT_EQ(plan.find(12)->sync, kWalkStart);
    }
}

// Two adjacent DATA blocks swapped, at every place of the recording (the first and the last block
// too): the block out of the file's order is placed at its time, with one note, and every reader
// takes the samples in time order. A few places are converted: the rows are the clean recording's.
TEST(V1BlockWalk, SwappedBlocksAreConvertedInTimeOrder) {
    for (int block = 12; block <= 144; ++block) {
        SCOPED_TRACE("blocks " + std::to_string(block) + " and " + std::to_string(block + 1) + " swapped");
        std::vector<uint8_t> bytes = v1_sample();
        walk_swap(bytes, block);
        const wmtk::v1file::BlockPlan plan = walk_plan(bytes);
        ASSERT_EQ(plan.kept.size(), 134u);
        EXPECT_EQ(plan.samples(), 3200);
        for (std::size_t k = 0; k < plan.kept.size(); ++k) {
            EXPECT_EQ(plan.kept[k].sync, kWalkStart + 480 * k) << k;
            EXPECT_EQ(plan.find(plan.kept[k].block), &plan.kept[k]) << k;
        }
        EXPECT_TRUE(plan.notes.empty());
        ASSERT_EQ(plan.out_of_order.size(), 1u);
        EXPECT_EQ(plan.out_of_order[0].repeats, 1u);
        const int64_t first = plan.out_of_order[0].block;
        EXPECT_TRUE(first == block || first == block + 1);
    }
    const V1Conversion clean = run_v1_conversion(v1_sample());
    ASSERT_EQ(clean.rows.size(), 3200u);
    for (const int block : {12, 13, 60, 143, 144}) {
        SCOPED_TRACE("converted: blocks " + std::to_string(block) + " and " + std::to_string(block + 1) + " swapped");
        std::vector<uint8_t> bytes = v1_sample();
        walk_swap(bytes, block);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.recording->num_samples, 3200);
        EXPECT_EQ(c.recording->end_sync_count, clean.recording->end_sync_count);
        ASSERT_EQ(c.rows.size(), clean.rows.size());
        std::size_t differ = 0;
        for (std::size_t r = 0; r < c.rows.size(); ++r) differ += c.rows[r] != clean.rows[r] ? 1 : 0;
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
        EXPECT_TRUE(log.contains(") is out of the file's order and is placed at its time")) << log.text();
    }
}

// Copies beside a recording that is whole: the blocks written twice are converted once, every
// sample is converted, and no line says samples lost. A copy stands over the recording's first or
// last block only where the block at its first place lies inside the recording in time, or where
// its last block is whole (a short block ends a recording).
TEST(V1BlockWalk, CopiesBesideAWholeRecordingSayNoLoss) {
    const auto blocks = [](const std::vector<uint8_t>& b, int from, int to) {
        const auto at = [&](int k) { return b.begin() + k * static_cast<std::ptrdiff_t>(kWalkBlock); };
        return std::vector<uint8_t>(at(from), at(to));
    };
    const auto every_other = [&](const std::vector<uint8_t>& b, int from) {
        std::vector<uint8_t> out;
        for (int k = from; k <= 145; k += 2) {
            const std::vector<uint8_t> one = blocks(b, k, k + 1);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    };
    const auto at_end = [](std::vector<uint8_t>& b, const std::vector<uint8_t>& add) {
        b.insert(b.end(), add.begin(), add.end());
    };
    const auto at_start = [](std::vector<uint8_t>& b, const std::vector<uint8_t>& add) {
        b.insert(b.begin() + 12 * static_cast<std::ptrdiff_t>(kWalkBlock), add.begin(), add.end());
    };
    const std::vector<uint8_t>& clean = v1_sample();
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
        {"every odd block written after the recording", [&](auto& b) { at_end(b, every_other(clean, 13)); }},
        {"every even block written before it", [&](auto& b) { at_start(b, every_other(clean, 12)); }},
        {"the first block written again at the end", [&](auto& b) { at_end(b, blocks(clean, 12, 13)); }},
        {"the last block written again at the start", [&](auto& b) { at_start(b, blocks(clean, 145, 146)); }},
        {"the first two blocks written before", [&](auto& b) { at_start(b, blocks(clean, 12, 14)); }},
        {"the whole recording written twice", [&](auto& b) { at_end(b, blocks(clean, 12, 146)); }},
    };
    for (const auto& [what, edit] : cases) {
        SCOPED_TRACE(what);
        std::vector<uint8_t> bytes = clean;
        edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), 3200u);
        EXPECT_GE(log.count(" and is not converted again") + log.count(") and are not converted again"), 1);
        EXPECT_EQ(wmtk_test::said_lost(log.text()), 0u) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
