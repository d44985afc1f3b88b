// First-generation DATA blocks in clusters reordered as a file system or a recovery leaves them, and
// recordings that pause and resume: runs that continue one another exactly are chained wherever
// they lie in the file, and a run whose place in the file agrees with its time is the recording
// resumed. Every sample is kept at its own time; a gap is said once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/v1_conversion_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr std::ptrdiff_t kChainBlock = 512;
constexpr uint64_t kSecond = 2560;  // sync counts

// Moves the first sync of `block` by `counts`.
void chain_add_sync(std::vector<uint8_t>& b, int block, int64_t counts) {
    uint64_t sync = 0;
    for (int k = 7; k >= 0; --k) sync = sync << 8 | b[static_cast<std::size_t>(block * kChainBlock + 8 + k)];
    v1_put_block_field(b, block, 8, sync + static_cast<uint64_t>(counts), 8);
}

// The order in which a recording's clusters are written, given their number.
using ClusterOrder = std::function<std::vector<int>(int clusters)>;

// Clusters shuffled by a fixed generator of its own, so that every library shuffles alike.
ClusterOrder shuffled(uint32_t seed) {
    return [seed](int clusters) {
        std::vector<int> order(static_cast<std::size_t>(clusters));
        for (int k = 0; k < clusters; ++k) order[static_cast<std::size_t>(k)] = k;
        uint64_t state = seed;
        for (int k = clusters - 1; k > 0; --k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>((state >> 33) % (k + 1))]);
        }
        return order;
    };
}

// The last two clusters written first, the last of them first.
std::vector<int> last_two_first_reversed(int clusters) {
    std::vector<int> order{clusters - 1, clusters - 2};
    for (int k = 0; k < clusters - 2; ++k) order.push_back(k);
    return order;
}

// The DATA blocks from block 12 written cluster by cluster in `order`, the clusters counted back from
// the last block (the first cluster may be short).
void write_clusters(std::vector<uint8_t>& bytes, int cluster, const ClusterOrder& order) {
    const std::ptrdiff_t first = 12 * kChainBlock;
    const std::vector<uint8_t> data(bytes.begin() + first, bytes.end());
    const auto blocks = static_cast<int>(data.size() / kChainBlock);
    const int clusters = (blocks + cluster - 1) / cluster;
    const int short_by = clusters * cluster - blocks;
    auto at = bytes.begin() + first;
    for (const int c : order(clusters)) {
        const std::ptrdiff_t from = std::max(c * cluster - short_by, 0) * kChainBlock;
        const std::ptrdiff_t to = ((c + 1) * cluster - short_by) * kChainBlock;
        at = std::copy(data.begin() + from, data.begin() + to, at);
    }
}

// Made recordings at 128 Hz (and one at 1280 Hz), their clusters of 8 or 64 blocks reordered: the
// plan keeps every sample, one after the other in time, and notes nothing lost.
TEST(V1BlockChains, ReorderedClustersKeepEverySample) {
    struct Case {
        const char* what;
        uint16_t rate;
        uint32_t samples;  // 0: the examples' recording (25 s at 128 Hz)
        int cluster;
        ClusterOrder order;
    };
    const Case cases[] = {
        {"25 s, clusters of 8 shuffled (seed 1)", 128, 0, 8, shuffled(1)},
        {"25 s, clusters of 8 shuffled (seed 2)", 128, 0, 8, shuffled(2)},
        {"25 s, clusters of 8 shuffled (seed 3)", 128, 0, 8, shuffled(3)},
        {"25 s, the last two clusters of 8 written first, in reverse order", 128, 0, 8, last_two_first_reversed},
        {"10 minutes, clusters of 8 shuffled", 128, 76800, 8, shuffled(4)},
        {"30 minutes at 1280 Hz, clusters of 64 shuffled", 1280, 2304000, 64, shuffled(5)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        uint32_t step = 20;
        if (k.samples > 0) {
            V1RecordingBuilder b(7);
            b.header().sample_rate = k.rate;
            b.add_samples(k.samples, S);
            bytes = b.build();
            step = b.sync_step();
        }
        const std::vector<uint8_t> clean = bytes;
        write_clusters(bytes, k.cluster, k.order);
        ASSERT_NE(bytes, clean);
        wmtk::v1file::BlockPlan plan;
        ASSERT_TRUE(wmtk_test::plan_v1_blocks(bytes, 20, step, &plan));
        EXPECT_EQ(plan.samples(), k.samples > 0 ? int64_t{k.samples} : 3200);
        EXPECT_TRUE(plan.notes.empty());
        std::size_t apart = 0;  // kept blocks that do not follow on from the one before
        for (std::size_t i = 1; i < plan.kept.size(); ++i) apart += plan.kept[i].sync != plan.kept[i - 1].end(step);
        EXPECT_EQ(apart, 0u);
        if (k.samples > 0) continue;
        // Converted: every row at its sample's time with its values; the clusters out of place are
        // said, and nothing is lost.
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        const V1Conversion whole = run_v1_conversion(clean);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows, whole.rows);
        EXPECT_EQ(said_lost(log.text()), 0u) << log.text();
        EXPECT_EQ(log.count("fit no gap") + log.count("fits no gap") + log.count("cannot be placed"), 0) << log.text();
    }
}

// One part of a made recording: its samples, after a pause (sync counts) from the part before.
struct Part {
    uint32_t samples;
    uint64_t pause;
};

std::vector<Part> bursts(int count, uint32_t samples, uint64_t pause) {
    std::vector<Part> parts(static_cast<std::size_t>(count), Part{samples, pause});
    parts[0].pause = 0;
    return parts;
}

// Made recordings that stop and start (logging in bursts, a single block before or after a pause),
// or lose a cluster of 64 blocks 10 blocks before their end: every sample in the file is converted
// at its own time, no warning, each gap said once (with both readings past the end bound: 5 s
// here).
TEST(V1BlockChains, ARecordingThatPausesKeepsEverySample) {
    struct Case {
        const char* what;
        uint16_t rate;
        std::vector<Part> parts;
        int removed_from = -1;  // the first of 64 DATA blocks cut out of the file, or -1
        int pauses_said = 0;    // gaps said with both readings
    };
    const Case cases[] = {
        {"three 10 s bursts 50 s apart", 128, bursts(3, 1280, 50 * kSecond), -1, 2},
        {"10 s every 60 s", 128, bursts(10, 1280, 50 * kSecond), -1, 9},
        {"20 pauses of 6 s", 128, bursts(21, 200, 6 * kSecond), -1, 20},
        {"a single block, a 4.9 s pause, the recording", 128, {{24, 0}, {3176, 12544}}, -1, 0},
        {"a single block, a 6 s pause, the recording", 128, {{24, 0}, {3176, 6 * kSecond}}, -1, 1},
        {"the recording, a 60 s pause, a single block, at 20 Hz", 20, {{49 * 24, 0}, {24, 60 * kSecond}}, -1, 1},
        {"a cluster of 64 blocks lost 10 blocks before the end", 128, {{200 * 24, 0}}, 12 + 126, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        if (k.rate == 20) {
            b.header().sample_rate = 20;
            b.conf().output_rate_code = 0;
        }
        std::vector<uint64_t> syncs;
        uint64_t at = S;
        for (const Part& p : k.parts) {
            at += p.pause;
            b.add_samples(p.samples, at);
            for (uint32_t n = 0; n < p.samples; ++n) syncs.push_back(at + uint64_t{n} * b.sync_step());
            at += uint64_t{p.samples} * b.sync_step();
        }
        std::vector<uint8_t> bytes = b.build();
        if (k.removed_from >= 0) {
            bytes.erase(bytes.begin() + k.removed_from * kChainBlock,
                        bytes.begin() + (k.removed_from + 64) * kChainBlock);
            const auto lost = syncs.begin() + (k.removed_from - 12) * 24;
            syncs.erase(lost, lost + 64 * 24);
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
        std::vector<uint64_t> got;
        for (const auto& row : c.rows) got.push_back(std::stoull(row.at(sync)));
        EXPECT_EQ(got, syncs);
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(syncs.size()));
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
        // Each kind of gap line is said in full for its first 10 gaps, the rest in one line.
        const int gaps = static_cast<int>(k.parts.size()) - 1 + (k.removed_from >= 0 ? 1 : 0);
        const auto in_full = [](int n) { return std::min(n, 10); };
        EXPECT_EQ(log.count(") are missing between"), in_full(gaps - k.pauses_said) + in_full(k.pauses_said))
            << log.text();
        EXPECT_EQ(log.count("read as a pause, the recording resumed"), in_full(k.pauses_said)) << log.text();
        if (k.pauses_said > 10) {
            EXPECT_EQ(log.count(" samples are missing in " + std::to_string(k.pauses_said - 10) +
                                " more gaps in time between DATA blocks longer than a few lost blocks"),
                      1)
                << log.text();
        }
    }
}

// A run is placed away from its place in the file only where it fits exactly: a block moved out of
// the file's order with its sync a few counts off (under half a step of 20) is left out, and so is
// a cluster written first (the last) that would continue another but for a few counts
// (the cluster written before it continues the body exactly, and is said placed out of order).
// On the grid of steps and sharing no time, a run of linked blocks keeps its time wherever it lies:
// its place cannot tell a burst written out of order from another recording's data.
TEST(V1BlockChains, AwayFromItsPlaceOnlyAnExactFitPlacesARun) {
    const auto move_block = [](std::vector<uint8_t>& b, int block, int after, int64_t counts) {
        chain_add_sync(b, block, counts);
        const auto from = b.begin() + block * kChainBlock;
        std::rotate(from, from + kChainBlock, b.begin() + (after + 1) * kChainBlock);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::size_t rows;
        std::string said;
        int warnings = 1;
    };
    const Case cases[] = {
        {"block 60 moved after block 140, 7 counts later", [&](std::vector<uint8_t>& b) { move_block(b, 60, 140, 7); },
         3176, "cannot be placed among its neighbours"},
        {"block 60 moved after block 140, 9 counts earlier",
         [&](std::vector<uint8_t>& b) { move_block(b, 60, 140, -9); }, 3176, "cannot be placed among its neighbours"},
        {"the last two clusters of 8 written first, in reverse order, the last 7 counts later",
         [](std::vector<uint8_t>& b) {
             for (int block = 138; block <= 145; ++block) chain_add_sync(b, block, 7);
             write_clusters(b, 8, last_two_first_reversed);
         },
         3200 - 7 * 24 - 8, "link to one another but their time fits no gap", 2},
        // After the later half, but before the earlier half, an hour after both: kept at its time.
        {"the two halves swapped, 8 blocks an hour later between them",
         [](std::vector<uint8_t>& b) {
             const std::vector<uint8_t> was = b;
             const auto at = [&](int block) { return was.begin() + block * kChainBlock; };
             std::vector<uint8_t> later(at(12), at(20));
             b.assign(at(0), at(12));
             b.insert(b.end(), at(79), at(146));
             const auto from = static_cast<int>(b.size() / kChainBlock);
             b.insert(b.end(), later.begin(), later.end());
             for (int block = from; block < from + 8; ++block) chain_add_sync(b, block, 3600 * kSecond);
             b.insert(b.end(), at(12), at(79));
         },
         3200 + 192,
         "the 8 DATA blocks from byte 40448 (sync 4519019520000, 192 samples) are out of the file's order and are "
         "placed at their time",
         2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = v1_sample();
        k.edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows) << log.text();
        const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
        for (const auto& row : c.rows)
            ASSERT_EQ((std::stoull(row.at(sync)) - wmtk::samples::kSampleStartSync) % 20, 0u);
        EXPECT_EQ(log.count(":WRN: "), k.warnings) << log.text();
        EXPECT_TRUE(log.contains(k.said)) << log.text();
    }
}

// Block 40 written again after the last block, its neighbours 39 and 41 zeroed: the block at its
// own place links to neither neighbour, and neither does the one written later, which does not
// follow on from the block before it. The later one is the copy: the one at its place is converted
// there, in the file's order.
TEST(V1BlockChains, ACopyThatFollowsNothingIsTheCopy) {
    std::vector<uint8_t> bytes = v1_sample();
    const std::vector<uint8_t> block40(bytes.begin() + 40 * kChainBlock, bytes.begin() + 41 * kChainBlock);
    bytes.insert(bytes.end(), block40.begin(), block40.end());
    std::fill_n(bytes.begin() + 39 * kChainBlock, kChainBlock, uint8_t{0});
    std::fill_n(bytes.begin() + 41 * kChainBlock, kChainBlock, uint8_t{0});
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    EXPECT_EQ(c.rows.size(), 3200u - 48);
    EXPECT_TRUE(log.contains("the block at byte 74752 repeats the DATA block at byte 20480 and is not converted again"))
        << log.text();
    EXPECT_EQ(log.count("out of the file's order"), 0) << log.text();
}

// At an end a block whose sync no clock holds (0, or every byte 0xFF) has no room closed on both
// sides to be re-dated into: it is left out with its line, not moved onto its neighbour.
TEST(V1BlockChains, AnEndBlockWithATimeNoClockHoldsIsLeftOut) {
    const struct {
        int block;
        uint8_t fill;
        std::size_t rows;
    } cases[] = {{12, 0x00, 3176}, {145, 0xFF, 3192}};
    for (const auto& k : cases) {
        SCOPED_TRACE("block " + std::to_string(k.block) + "'s sync filled with " + std::to_string(k.fill));
        std::vector<uint8_t> bytes = v1_sample();
        std::fill_n(bytes.begin() + k.block * kChainBlock + 8, 8, k.fill);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), k.rows) << log.text();
        EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
        EXPECT_TRUE(log.contains("the DATA block at byte " + std::to_string(k.block * kChainBlock) + " (sync"))
            << log.text();
        EXPECT_EQ(said_lost(log.text()), 3200 - k.rows) << log.text();
    }
}

// The first block's sync one flipped bit later than right against the second block, by less than a
// step (its last sample within a step of the next block's first): damage, re-dated, not a
// resynchronised clock kept off the grid.
TEST(V1BlockChains, AFirstBlockABitOffItsNeighbourIsReDated) {
    for (const int bit : {0, 2, 4}) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::vector<uint8_t> bytes = v1_sample();
        bytes[12 * kChainBlock + 8] ^= static_cast<uint8_t>(1u << bit);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        const V1Conversion whole = run_v1_conversion(v1_sample());
        EXPECT_EQ(c.rows, whole.rows);
        EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
        EXPECT_TRUE(log.contains("the DATA block at byte 6144 is checked against its neighbours: sync")) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
