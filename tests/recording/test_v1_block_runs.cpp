// First-generation DATA blocks out of their place: runs of linked blocks moved, swapped or written
// over another place are each converted at their own time (the rows at a Time hold the values of
// the sample recorded then), or left out with a line; a block cut short before a pause loses
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/raw_v1/data_app_v1_blocks_walk.h"
#include "recording/v1_conversion_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr std::ptrdiff_t kRunsBlock = 512;

void runs_swap(std::vector<uint8_t>& b, int first, int second, int blocks = 1) {
    std::swap_ranges(b.begin() + first * kRunsBlock, b.begin() + (first + blocks) * kRunsBlock,
                     b.begin() + second * kRunsBlock);
}
void runs_copy(std::vector<uint8_t>& b, int from, int to) {
    std::copy_n(b.begin() + from * kRunsBlock, kRunsBlock, b.begin() + to * kRunsBlock);
}
void runs_remove(std::vector<uint8_t>& b, int block) {
    b.erase(b.begin() + block * kRunsBlock, b.begin() + (block + 1) * kRunsBlock);
}
void runs_add_sync(std::vector<uint8_t>& b, int block, int64_t delta) {
    uint64_t sync = 0;
    for (int k = 7; k >= 0; --k) sync = sync << 8 | b[static_cast<std::size_t>(block * kRunsBlock + 8 + k)];
    v1_put_block_field(b, block, 8, sync + static_cast<uint64_t>(delta), 8);
}

// The values of each row of a conversion that are its sample's alone (the filtered magnetometer
// starts again after missing samples), by the row's sync value.
std::map<std::string, std::vector<std::string>> runs_by_sync(const V1Conversion& c) {
    const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
    std::vector<std::size_t> own;
    for (const char* name : {"Time", "Raw Temperature", "Raw Acceleration X", "Raw Acceleration Y",
                             "Raw Acceleration Z", "Raw Gyroscope X", "Raw Gyroscope Y", "Raw Gyroscope Z"}) {
        own.push_back(static_cast<std::size_t>(c.column(name)));
    }
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::vector<std::string>& row : c.rows) {
        std::vector<std::string>& values = rows[row.at(sync)];
        for (const std::size_t k : own) values.push_back(row.at(k));
    }
    return rows;
}

struct RunsCase {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::size_t rows;
    int lines;                      // warnings
    std::vector<std::string> said;  // each in a line
    std::size_t moved = 0;          // rows at Times the clean conversion lacks (samples whose time was moved)
};

// Each case converts with the information read's count, every row at the Time of a clean row with
// that row's raw values (no row at a Time the clean conversion lacks but the moved ones), and its
// warnings.
void expect_runs(const std::vector<RunsCase>& cases) {
    V1ConvertOptions raw;
    raw.store_si = false;
    const auto clean = runs_by_sync(run_v1_conversion(v1_sample(), raw));
    ASSERT_EQ(clean.size(), 3200u);
    for (const RunsCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        k.edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes, raw);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows) << log.text();
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(c.rows.size()));
        const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
        uint64_t before = 0;
        for (const auto& row : c.rows) {
            ASSERT_GT(std::stoull(row.at(sync)), before) << "a Time twice or going back";
            before = std::stoull(row.at(sync));
        }
        std::size_t differ = 0;
        for (const auto& [at, row] : runs_by_sync(c)) {
            const auto it = clean.find(at);
            differ += it == clean.end() || it->second != row ? 1 : 0;
        }
        EXPECT_EQ(differ, k.moved) << "rows whose values are not those of the clean row at their Time";
        EXPECT_EQ(log.count(":WRN: "), k.lines) << log.text();
        for (const std::string& s : k.said) EXPECT_TRUE(log.contains(s)) << s << "\n" << log.text();
    }
}

const std::string kOutOfOrder = "is out of the file's order and is placed at its time";
const std::string kRunOutOfOrder = "are out of the file's order and are placed at their time";

TEST(V1BlockRuns, SwappedBlocksKeepTheirOwnTimes) {
    std::vector<RunsCase> cases;
    for (const int at : {13, 40, 100, 139}) {
        for (const int apart : {3, 4, 5, 6}) {
            cases.push_back({"blocks " + std::to_string(at) + " and " + std::to_string(at + apart) + " swapped",
                             [at, apart](std::vector<uint8_t>& b) { runs_swap(b, at, at + apart); },
                             3200,
                             2,
                             {kOutOfOrder}});
        }
    }
    // With the last block, which holds 8 samples.
    for (const int apart : {1, 3, 6}) {
        cases.push_back({"blocks " + std::to_string(145 - apart) + " and 145 swapped",
                         [apart](std::vector<uint8_t>& b) { runs_swap(b, 145 - apart, 145); },
                         3200,
                         apart == 1 ? 1 : 2,
                         {kOutOfOrder}});
    }
    cases.push_back({"blocks 40 and 41 swapped, 42 removed",
                     [](std::vector<uint8_t>& b) {
                         runs_swap(b, 40, 41);
                         runs_remove(b, 42);
                     },
                     3176,
                     1,
                     {kOutOfOrder, "24 samples (sync"}});
    // Block 40's bytes over block 60, its sync 20 blocks and 7 steps later: it lies across block
    // 61's time, and no damaged time explains it.
    cases.push_back({"block 40 from elsewhere over block 60",
                     [](std::vector<uint8_t>& b) {
                         runs_copy(b, 40, 60);
                         runs_add_sync(b, 60, 20 * 480 + 7 * 20);
                     },
                     3176,
                     1,
                     {"the DATA block at byte 30720 (sync", "cannot be placed among its neighbours"}});
    // Its sync 3 counts past block 60's: it fits between blocks 59 and 61, off their grid.
    cases.push_back({"block 40 from elsewhere over block 60, 3 counts off the grid",
                     [](std::vector<uint8_t>& b) {
                         runs_copy(b, 40, 60);
                         runs_add_sync(b, 60, 20 * 480 + 3);
                     },
                     3176,
                     1,
                     {"the DATA block at byte 30720 (sync", "cannot be placed among its neighbours"}});
    expect_runs(cases);
}

TEST(V1BlockRuns, SwappedRunsKeepTheirOwnTimes) {
    expect_runs({
        {"blocks 40-47 swapped with 48-55",
         [](std::vector<uint8_t>& b) { runs_swap(b, 40, 48, 8); },
         3200,
         1,
         {"the 8 DATA blocks from byte 24576 (sync", kRunOutOfOrder}},
        {"blocks 40-43 swapped with 44-47",
         [](std::vector<uint8_t>& b) { runs_swap(b, 40, 44, 4); },
         3200,
         1,
         {kRunOutOfOrder}},
        {"blocks 20-27 swapped with 120-127",
         [](std::vector<uint8_t>& b) { runs_swap(b, 20, 120, 8); },
         3200,
         2,
         {kRunOutOfOrder}},
        // 67 blocks out of place: the first 10 said in full, the other 57 in one line.
        {"every adjacent pair swapped",
         [](std::vector<uint8_t>& b) {
             for (int at = 12; at + 1 <= 145; at += 2) runs_swap(b, at, at + 1);
         },
         3200,
         11,
         {kOutOfOrder,
          "': 57 more DATA blocks or runs of them out of the file's order, placed at their time, from byte 16896 to "
          "byte 74240, not said one by one (67 in all, the first 10 said above): 0 samples lost\n"}},
    });
}

// A run written over another place in the file, in order: the one that links to its neighbours
// on both sides is the original.
TEST(V1BlockRuns, AStaleRunIsTheCopy) {
    const std::string lost60 = "24 samples (sync ";
    expect_runs({
        {"blocks 100 and 101 over 60 and 61",
         [](std::vector<uint8_t>& b) {
             runs_copy(b, 100, 60);
             runs_copy(b, 101, 61);
         },
         3152,
         2,
         {"the block at byte 30720 repeats the DATA block at byte 51200",
          "the block at byte 31232 repeats the DATA block at byte 51712"}},
        {"blocks 101 and 100 over 60 and 61",
         [](std::vector<uint8_t>& b) {
             runs_copy(b, 101, 60);
             runs_copy(b, 100, 61);
         },
         3152,
         2,
         {"the block at byte 30720 repeats the DATA block at byte 51712",
          "the block at byte 31232 repeats the DATA block at byte 51200"}},
        {"blocks 100 to 107 over 60 to 67",
         [](std::vector<uint8_t>& b) {
             for (int k = 0; k < 8; ++k) runs_copy(b, 100 + k, 60 + k);
         },
         3200 - 8 * 24,
         8,
         {"the block at byte 30720 repeats the DATA block at byte 51200"}},
    });
}

// Made at 20 Hz: a block cut short after its 10th sample, the next one 0.5 s after that sample's
// end. Every sample converts at its time, and only the gap is said (as information).
TEST(V1BlockRuns, ABlockCutShortBeforeAPauseLosesNothing) {
    for (const int at : {0, 1, 3}) {
        SCOPED_TRACE("the block cut short: " + std::to_string(at));
        V1RecordingBuilder b(7);
        b.header().sample_rate = 20;
        b.conf().output_rate_code = 0;
        const uint64_t step = 128;
        b.add_samples(24 * static_cast<uint32_t>(at), S);
        const uint64_t cut = S + step * 24 * static_cast<uint64_t>(at);
        b.add_samples(10, cut);
        b.add_samples(24 * 3, cut + step * 20);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(b.build());
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), 24u * static_cast<std::size_t>(at) + 10 + 72);
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
        EXPECT_TRUE(log.contains(":NFO: Recording '" + c.path + "': 10 samples (sync " +
                                 std::to_string(cut + 10 * step) + " to " + std::to_string(cut + 20 * step) +
                                 ") are missing"))
            << log.text();
    }
}

// Made: every adjacent pair of blocks swapped, as a writer that flushes two buffers in turn leaves
// them: every block is placed at its time, in a plan of blocks in time order.
TEST(V1BlockRuns, EveryAdjacentPairSwappedInALongRecording) {
    for (const uint32_t blocks : {400u, 64000u}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        V1RecordingBuilder b(7);
        b.conf().gyro = b.conf().mag = false;  // 8-byte samples: 60 a block
        b.add_samples(60 * blocks, S);
        std::vector<uint8_t> bytes = b.build();
        for (uint32_t at = 12; at + 1 < 12 + blocks; at += 2) {
            runs_swap(bytes, static_cast<int>(at), static_cast<int>(at + 1));
        }
        wmtk::v1file::BlockPlan plan;
        ASSERT_TRUE(wmtk_test::plan_v1_blocks(bytes, 8, 20, &plan));
        ASSERT_EQ(plan.kept.size(), blocks);
        EXPECT_EQ(plan.samples(), int64_t{60} * blocks);
        // Each block out of place keeps its line, in one stretch of notes.
        ASSERT_EQ(plan.out_of_order.size(), 1u);
        EXPECT_EQ(plan.out_of_order[0].repeats, blocks / 2);
        for (std::size_t k = 0; k < plan.kept.size(); ++k) {
            ASSERT_EQ(plan.kept[k].sync, S + 1200 * k) << k;
            ASSERT_EQ(plan.find(plan.kept[k].block), &plan.kept[k]) << k;
        }
        if (blocks > 400) continue;
        V1ConvertOptions raw;
        raw.store_si = false;
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes, raw);
        ASSERT_EQ(c.status, WMTK_OK);
        ASSERT_EQ(c.rows.size(), 60u * blocks);
        const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
        for (std::size_t r = 0; r < c.rows.size(); ++r) ASSERT_EQ(std::stoull(c.rows[r].at(sync)), S + 20 * r) << r;
    }
}

// A damage that recurs through a recording is said in full for its first 10 blocks and in one
// line for the rest of its kind, at the end: how many more, the first and the last byte, and what
// they cost, so that the losses the lines add up to stay those of the rows. Made: 400 blocks of 24
// samples, of which blocks 100, 104, ... 224 (32) are damaged: their tags (skipped, each line says
// its 24 samples lost) or cut out of the file (each gap said as information: 24 samples missing).
TEST(V1BlockRuns, ARecurringDamageIsSummedInOneLine) {
    // The samples the information lines say missing: in full ("N samples (sync ...") and summed.
    const auto said_missing = [](const std::string& log) {
        uint64_t n = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(":NFO: ") == std::string::npos) continue;
            for (const char* what : {" samples (sync ", " samples are missing in "}) {
                const std::size_t at = line.find(what);
                if (at == std::string::npos) continue;
                std::size_t from = at;
                while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1])) != 0) --from;
                n += std::stoull(line.substr(from, at - from));
            }
        }
        return n;
    };
    struct Case {
        const char* what;
        bool removed;
        const char* summary;
    };
    const Case cases[] = {
        {"tags damaged", false,
         ":WRN: Recording '@': 22 more blocks or runs of blocks that are not DATA blocks (their tags damaged), "
         "skipped, from byte 71680 to byte 114688, not said one by one (32 in all, the first 10 said above): 528 "
         "samples lost\n"},
        {"cut out", true,
         ":NFO: Recording '@': 528 samples are missing in 22 more gaps in time between DATA blocks, from byte 66560 "
         "to byte 98816, not said one by one (32 in all, the first 10 said above)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        b.add_samples(24 * 400, S);
        std::vector<uint8_t> bytes = b.build();
        for (int block = 224; block >= 100; block -= 4) {
            if (k.removed) {
                runs_remove(bytes, block);
            } else {
                std::fill_n(bytes.begin() + block * kRunsBlock, kRunsBlock, uint8_t{0});
            }
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        ASSERT_EQ(c.rows.size(), 24u * (400 - 32)) << log.text();
        std::string summary = k.summary;
        summary.replace(summary.find('@'), 1, c.path);
        EXPECT_TRUE(log.contains(summary)) << log.text();
        EXPECT_EQ(log.count(":WRN: "), k.removed ? 0 : 11) << log.text();
        EXPECT_EQ(log.count(k.removed ? ") are missing between" : "is skipped: 24 samples lost"), 10) << log.text();
        EXPECT_EQ((k.removed ? said_missing(log.text()) : said_lost(log.text())), 32u * 24) << log.text();
    }
}

// Every adjacent pair swapped around a block written twice and a block whose count is damaged:
// the lines of the blocks out of place and those of the other damage come in the file's order.
TEST(V1BlockRuns, LinesOfBlocksOutOfPlaceComeInTheFilesOrder) {
    std::vector<uint8_t> bytes = v1_sample();
    for (int at = 12; at + 1 <= 145; at += 2) runs_swap(bytes, at, at + 1);
    bytes[static_cast<std::size_t>(101 * kRunsBlock + 16)] = 0;  // block 100's count, standing at 101
    const std::vector<uint8_t> copy(bytes.begin() + 70 * kRunsBlock, bytes.begin() + 71 * kRunsBlock);
    bytes.insert(bytes.begin() + 71 * kRunsBlock, copy.begin(), copy.end());
    V1ConvertOptions raw;
    raw.store_si = false;
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes, raw);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    // The first 10 of the 67 blocks out of place are said in full, the others in one line at the end.
    EXPECT_EQ(log.count(kOutOfOrder), 10) << log.text();
    EXPECT_EQ(log.count(" more DATA blocks or runs of them out of the file's order"), 1) << log.text();
    EXPECT_EQ(log.count("repeats the DATA block"), 1) << log.text();
    EXPECT_EQ(log.count("checked against its neighbours"), 1) << log.text();
    // The byte each warning said in full names first rises from line to line; of two lines of one
    // block, the one that places it comes first.
    std::istringstream lines(log.text());
    long long before = -1;
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("at byte ");
        if (line.find(":WRN: ") == std::string::npos || at == std::string::npos) continue;
        const long long byte = std::stoll(line.substr(at + 8));
        EXPECT_GE(byte, before) << line;
        if (byte == before) {
            EXPECT_EQ(line.find(kOutOfOrder), std::string::npos) << line;
        }
        before = byte;
        ++warnings;
    }
    EXPECT_EQ(warnings, 12);
}

// Made: earlier copies of the odd blocks of a run written before the whole run (first to last, or
// last to first), as a file system that reuses places leaves them: every copy after the first is
// stale, each said with its own line naming the block it repeats, in the file's order; the run is
// kept whole. The long stretch of copies left out is crossed while the scan goes on.
TEST(V1BlockRuns, ManyStaleCopiesBeforeTheirRun) {
    struct Case {
        const char* name;
        int64_t pairs;
        bool reversed;
        std::size_t stretches;
    };
    for (const Case& k : {Case{"first to last", 8200, false, 1}, Case{"last to first", 70, true, 1}}) {
        SCOPED_TRACE(k.name);
        V1RecordingBuilder b(7);
        b.conf().gyro = b.conf().mag = false;  // 8-byte samples: 60 a block
        const int64_t blocks = 2 * k.pairs + 1;
        b.add_samples(static_cast<uint32_t>(60 * blocks), S);
        const std::vector<uint8_t> run = b.build();
        std::vector<uint8_t> bytes(run.begin(), run.begin() + 12 * kRunsBlock);
        // The odd block at file place 12 + j.
        const auto odd = [&](int64_t j) { return k.reversed ? 2 * (k.pairs - j) - 1 : 2 * j + 1; };
        for (int64_t j = 0; j < k.pairs; ++j) {
            const auto at = run.begin() + (12 + odd(j)) * kRunsBlock;
            bytes.insert(bytes.end(), at, at + kRunsBlock);
        }
        bytes.insert(bytes.end(), run.begin() + 12 * kRunsBlock, run.end());
        wmtk::v1file::BlockPlan plan;
        ASSERT_TRUE(wmtk_test::plan_v1_blocks(bytes, 8, 20, &plan));
        EXPECT_EQ(plan.kept.size(), static_cast<std::size_t>(blocks));
        EXPECT_EQ(plan.samples(), 60 * blocks);
        EXPECT_EQ(plan.stale_copies.size(), k.stretches);
        // The copy at place 12 + j (j from 1) repeats its block of the run, at 12 + pairs + odd(j).
        int64_t before = -1;
        int64_t next = 1;
        plan.each_note([&](const wmtk::v1file::BlockNote& n) {
            EXPECT_GE(n.block, before);
            before = n.block;
            if (n.kind != wmtk::v1file::BlockNoteKind::copies || n.block >= 12 + k.pairs) return;
            EXPECT_EQ(n.block, 12 + next);
            EXPECT_EQ(n.other, 12 + k.pairs + odd(next)) << n.block;
            EXPECT_EQ(n.lost, 0u);
            ++next;
        });
        EXPECT_EQ(next, k.pairs);
    }
}

// Stale copies as the walk finds them, joined into stretches that step alike, rising or falling;
// a stride off the stretch's, or one wider than a stretch holds, starts a new one. Every copy is
// said once, by block, a note of another kind at its place among them.
TEST(V1BlockRuns, StaleCopyStretchesStepEitherWay) {
    using Copy = std::pair<int64_t, int64_t>;  // the copy's block, the block it repeats
    struct Case {
        const char* name;
        std::vector<Copy> found;
        std::size_t stretches;
    };
    const int64_t far = int64_t{1} << 31;
    const std::vector<Case> cases = {
        {"rising", {{10, 31}, {12, 33}, {14, 35}}, 1},
        {"falling", {{14, 31}, {12, 33}, {10, 35}}, 1},
        {"falling, then off the stride", {{14, 31}, {12, 33}, {10, 35}, {9, 37}}, 2},
        {"falling, then rising", {{14, 40}, {12, 41}, {20, 42}, {22, 43}}, 2},
        {"a stride too wide", {{3, 40}, {far + 5, 41}, {4, 42}}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wmtk::v1file::BlockPlan plan;
        wmtk::v1file::BlockNote mended;
        mended.block = 11;
        plan.notes.push_back(mended);
        for (const Copy& c : k.found) {
            auto& stale = plan.stale_copies;
            if (stale.empty() || !stale.back().extend(c.first, c.second))
                stale.push_back(wmtk::v1file::StaleCopyStretch::of(c.first, c.second));
        }
        EXPECT_EQ(plan.stale_copies.size(), k.stretches);
        std::vector<Copy> said;
        std::vector<int64_t> blocks;
        plan.each_note([&](const wmtk::v1file::BlockNote& n) {
            blocks.push_back(n.block);
            if (n.kind == wmtk::v1file::BlockNoteKind::copies) said.emplace_back(n.block, n.other);
        });
        std::vector<Copy> want = k.found;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(said, want);
        EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
        EXPECT_EQ(blocks.size(), k.found.size() + 1);
    }
}

// The candidates the scan leaves out, crossed to the nearest one left in on either side, against
// the nearest ones found one by one: long stretches (over words of 64 and of 4,096 positions),
// holes, marked rising or falling.
TEST(V1BlockRuns, CandidatesLeftOutAreCrossedToTheNearestIn) {
    using wmtk::v1file::blockwalk::LeftOut;
    constexpr std::size_t kPositions = 3 * 4096 + 100;
    struct Case {
        const char* name;
        std::function<bool(std::size_t)> out;
    };
    const Case cases[] = {
        {"all but the first", [](std::size_t i) { return i > 0; }},
        {"all but two", [](std::size_t i) { return i != 100 && i != 8300; }},
        {"all but one in every 4,096", [](std::size_t i) { return i % 4096 != 4095; }},
        {"every other", [](std::size_t i) { return i % 2 == 1; }},
    };
    for (const Case& c : cases) {
        for (const bool falling : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (falling ? ", marked falling" : ", marked rising"));
            LeftOut left;
            for (std::size_t k = 0; k < kPositions; ++k) {
                const std::size_t i = falling ? kPositions - 1 - k : k;
                if (c.out(i)) left.mark(i);
            }
            // Past the positions marked, every position is in.
            const auto out = [&](std::size_t i) { return i < kPositions && c.out(i); };
            std::vector<std::size_t> before(kPositions + 64);
            std::size_t in = LeftOut::kNone;
            for (std::size_t i = 0; i < before.size(); ++i) before[i] = in = out(i) ? in : i;
            std::size_t after = before.size();
            for (std::size_t i = before.size(); i-- > 0;) {
                after = out(i) ? after : i;
                ASSERT_EQ(left.out(i), out(i)) << i;
                ASSERT_EQ(left.at_or_before(i), before[i]) << i;
                ASSERT_EQ(left.at_or_after(i), after) << i;
            }
        }
    }
}

// Runs at an end of the examples' recording whose place in the file contradicts their time (an
// hour later but before the others in the file, or earlier but after them): on the grid of steps
// a run of linked blocks keeps its time (its place cannot tell a burst written out of order from
// another recording's data), said out of the file's order, its gap with both readings. Off the
// grid, or a single block (its head alone confirms no time), it fits no gap: left out.
TEST(V1BlockRuns, RunsAtAnEndOutOfTheFilesOrderKeepTheirTimeOnTheGrid) {
    constexpr int64_t kHour = 3600 * 2560;
    const auto shifted = [](int from, int to, int64_t by) {
        return [from, to, by](std::vector<uint8_t>& b) {
            for (int block = from; block <= to; ++block) runs_add_sync(b, block, by);
        };
    };
    const std::string both =
        "over 3575.000 s: read as a pause, the recording resumed at the one at byte 6144; read as "
        "another recording's data written after it";
    expect_runs({
        {"the first 8 blocks an hour later (before the others in the file)",
         shifted(12, 19, kHour),
         3200,
         1,
         {"the 8 DATA blocks from byte 6144 (sync", kRunOutOfOrder, both},
         8 * 24},
        {"the last 8 blocks an hour earlier (after the others in the file)",
         shifted(138, 145, -kHour),
         3200,
         1,
         {"the 8 DATA blocks from byte 70656 (sync", kRunOutOfOrder + ", before the DATA block at byte 6144", both},
         7 * 24 + 8},
        {"the first 8 blocks an hour and 7 counts later",
         shifted(12, 19, kHour + 7),
         3200 - 8 * 24,
         1,
         {"the 8 DATA blocks from byte 6144 (sync", "link to one another but their time fits no gap"}},
        {"the first block an hour later",
         shifted(12, 12, kHour),
         3200 - 24,
         1,
         {"the first DATA block at byte 6144 (sync"}},
    });
}

// Made at 128 Hz and 20 Hz, with the three sensors on (24 samples a block) or one (60): a run
// after a pause, in the file's order, is the recording resumed: kept whatever its length or its
// gap, the gap said once. Past the end bound (5 s, or what four blocks and the blocks between them
// in the file hold: 12 s for blocks of 60 samples at 20 Hz) the line gives both readings: a pause,
// or another recording's data written after it. The same at the start. Each bound just inside, a
// step past it, and far past it.
TEST(V1BlockRuns, ARunAfterAPauseIsTheRecordingResumed) {
    struct Case {
        const char* what;
        uint16_t rate;
        bool one_sensor;
        uint32_t before, after;  // blocks on either side of the pause
        uint64_t pause;          // sync counts
        bool past_bound;
    };
    constexpr uint64_t kSecond = 2560;
    constexpr uint64_t k20Hz64Blocks = 64 * 24 * 128;  // 76.8 s
    const Case cases[] = {
        {"2 blocks 5 s after the others", 128, false, 40, 2, 5 * kSecond, false},
        {"2 blocks 5 s and a step after the others", 128, false, 40, 2, 5 * kSecond + 20, true},
        {"2 blocks 5 s before the others", 128, false, 2, 40, 5 * kSecond, false},
        {"2 blocks 5 s and a step before the others", 128, false, 2, 40, 5 * kSecond + 20, true},
        {"2 blocks 5 s and a step after the others, at 20 Hz", 20, false, 40, 2, 5 * kSecond + 128, true},
        {"2 blocks of 60 samples 12 s after the others, at 20 Hz", 20, true, 40, 2, 12 * kSecond, false},
        {"2 blocks of 60 samples 12 s and a step after, at 20 Hz", 20, true, 40, 2, 12 * kSecond + 128, true},
        {"2 blocks of 60 samples 12 s and a step before, at 20 Hz", 20, true, 2, 40, 12 * kSecond + 128, true},
        {"64 blocks 12 s after the others (they last 12 s)", 128, false, 100, 64, 12 * kSecond, true},
        {"64 blocks 76.8 s and a step after the others at 20 Hz", 20, false, 100, 64, k20Hz64Blocks + 128, true},
        {"64 blocks of 60 samples 192 s and a step after, at 20 Hz", 20, true, 100, 64, 192 * kSecond + 128, true},
        {"the last 2 blocks an hour after the others", 128, false, 132, 2, 3600 * kSecond, true},
        {"the first 2 blocks an hour before the others", 128, false, 2, 132, 3600 * kSecond, true},
        {"65 blocks an hour after the others", 128, false, 100, 65, 3600 * kSecond, true},
        {"64 blocks an hour after the others", 128, false, 100, 64, 3600 * kSecond, true},
        {"64 blocks an hour before the others", 128, false, 64, 100, 3600 * kSecond, true},
        {"2 blocks a day after the others, at 20 Hz", 20, false, 40, 2, 86400 * kSecond, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        if (k.rate == 20) {
            b.header().sample_rate = 20;
            b.conf().output_rate_code = 0;
        }
        if (k.one_sensor) b.conf().gyro = b.conf().mag = false;
        const uint32_t n = b.full_block_samples();
        b.add_samples(n * k.before, S);
        b.add_samples(n * k.after, S + uint64_t{b.sync_step()} * n * k.before + k.pause);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(b.build());
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), std::size_t{n} * (k.before + k.after));
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(c.rows.size()));
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
        // The gap is said once, whatever its length.
        EXPECT_EQ(log.count(") are missing between"), 1) << log.text();
        EXPECT_EQ(log.count("read as a pause, the recording resumed"), k.past_bound ? 1 : 0) << log.text();
    }
}

// The end bound counts the blocks between an end block and its neighbour in the file: with the 25
// blocks before the last one erased, the last block lies 600 steps past its neighbour plus the
// steps it is moved; past 5 s (640 steps) the gap is samples missing within what 29 blocks hold
// (696 steps: moved by 96), and a step further, or an hour further, a pause or another recording's
// block as well. The block is kept either way.
TEST(V1BlockRuns, TheEndBoundCountsTheBlocksBetween) {
    for (const int64_t steps : {50, 96, 97, 100, 3600 * 128}) {
        SCOPED_TRACE(steps);
        const bool within = steps <= 96;
        std::vector<uint8_t> bytes = v1_sample();
        std::fill(bytes.begin() + 120 * kRunsBlock, bytes.begin() + 145 * kRunsBlock, uint8_t{0xFF});
        runs_add_sync(bytes, 145, steps * 20);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), 2600u);
        EXPECT_TRUE(log.contains("the 25 blocks from byte 61440 are not DATA blocks")) << log.text();
        EXPECT_EQ(log.contains("read as a pause, the recording resumed at the one at byte 74240"), !within)
            << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
