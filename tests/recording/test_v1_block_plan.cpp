// First-generation block plans: a block with no time, a stray leading block, a plan made for
// another recording, a block that gave samples away, swapped blocks and copies beside a whole
// recording.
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
