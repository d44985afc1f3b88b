// Another sensor's run at the very times of the recording's, on its grid of steps (the fastest
// rate, where the grid tells no sensor apart): told apart by the readings where both runs meet the
// recording's run before them at the same sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/v1_conversion_support.h"
#include "recording/v1_recording_builder.h"

namespace {

using namespace wmtk_test;

constexpr uint32_t kPerBlock = 24;  // samples a block with every sensor on
constexpr uint32_t kBlocks = 40;    // the recording's
constexpr uint32_t kFrom = 20;      // the other sensor's run stands at the time of our blocks 20 to 29
constexpr uint32_t kOthers = 10;

// A sensor whose accelerometer runs on smoothly and whose field reads `field` before sample
// `step_at` and `field_after` from it (a held reading that steps between blocks).
V1MotionScript sensor(uint16_t field, uint16_t field_after, uint64_t step_at) {
    return [=](uint64_t k) {
        V1RawSample s;
        s.acc[0] = static_cast<uint16_t>(32000 + k % 500);
        s.mag = {k < step_at ? field : field_after, 32768, 30000};
        return s;
    };
}

// The DATA blocks of a 1280 Hz recording of `samples` samples from `sync`, made by `motion`.
std::vector<uint8_t> data_blocks(const V1MotionScript& motion, uint32_t samples, uint64_t sync) {
    V1RecordingBuilder b(7);
    b.header().sample_rate = 1280;
    b.motion(motion);
    b.add_samples(samples, sync);
    std::vector<uint8_t> bytes = b.build();
    bytes.erase(bytes.begin(), bytes.begin() + b.first_data_block() * kV1Block);
    return bytes;
}

// Our recording with the other sensor's run written right after our block kFrom - 1, whose clock it
// continues (so the two link in the file), before our block kFrom at the same time as its first.
std::vector<uint8_t> with_other_run(const V1MotionScript& ours, const V1MotionScript& theirs) {
    V1RecordingBuilder b(7);
    b.header().sample_rate = 1280;
    b.motion(ours);
    b.add_samples(kBlocks * kPerBlock, S);
    std::vector<uint8_t> bytes = b.build();
    const uint64_t at = S + uint64_t{kFrom} * kPerBlock * b.sync_step();
    // Its samples counted as ours would be at that time.
    const V1MotionScript shifted = [&theirs](uint64_t k) { return theirs(k + kFrom * kPerBlock); };
    const std::vector<uint8_t> other = data_blocks(shifted, kOthers * kPerBlock, at);
    bytes.insert(bytes.begin() + (b.first_data_block() + kFrom) * kV1Block, other.begin(), other.end());
    return bytes;
}

TEST(V1BlockRivals, ARunWhoseReadingsPartWhereOursJoinIsAnotherSensors) {
    const uint64_t never = UINT64_MAX;
    const uint64_t meeting = uint64_t{kFrom} * kPerBlock;
    const struct Case {
        const char* what;
        V1MotionScript ours, theirs;
        bool left_out;
    } cases[] = {
        // Its field reads another value than ours: at our block before them, ours runs on and its
        // run jumps. It is cut from our block it links to and left out.
        {"another field", sensor(31000, 31000, never), sensor(35000, 35000, never), true},
        // Our held field steps right at that sample, to a value neither run had: both jump there,
        // and nothing is decided (the longer run, ours before it in the file with its run, is kept).
        {"our field steps there", sensor(31000, 33000, meeting), sensor(35000, 35000, never), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wmtk::v1file::BlockPlan plan;
        ASSERT_TRUE(plan_v1_blocks(with_other_run(k.ours, k.theirs), 20, 2, &plan));
        int said = 0;
        plan.each_note([&](const wmtk::v1file::BlockNote& n) {
            if (n.kind != wmtk::v1file::BlockNoteKind::other_sensor) return;
            ++said;
            EXPECT_EQ(n.block, 12 + kFrom);
            EXPECT_EQ(n.lost, uint64_t{kOthers} * kPerBlock);
        });
        EXPECT_EQ(said, k.left_out ? 1 : 0);
        // Every sample of ours at its time where it is left out; else ours at its times gave way.
        std::vector<uint32_t> ours;
        for (const wmtk::v1file::PlacedBlock& p : plan.kept) {
            for (uint32_t s = 0; s < p.count; ++s) {
                if (p.block < 12 + kFrom || p.block >= 12 + kFrom + kOthers) ours.push_back(p.block);
            }
        }
        EXPECT_EQ(plan.samples(), int64_t{kBlocks} * kPerBlock);
        EXPECT_EQ(ours.size(),
                  k.left_out ? std::size_t{kBlocks} * kPerBlock : std::size_t{kBlocks - kOthers} * kPerBlock);
    }
}

}  // namespace
