// Packed times: every time reads back as it was stored or last set, packed or widened.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/wmtk_packed_times.h"

namespace {

constexpr uint64_t kStart = 1'700'000'000'000'000;  // us since 1970
constexpr uint64_t kFar = uint64_t{1} << 31;        // just beyond a 32-bit offset
constexpr std::size_t kBlock = wmtk::PackedTimes::kBlock;

// A clock running at 128 Hz.
uint64_t tick(std::size_t i) { return kStart + i * 7812; }

void expect_same(const wmtk::PackedTimes& p, const std::vector<uint64_t>& want) {
    ASSERT_EQ(p.size(), want.size());
    const wmtk::ClockView view(p);
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(p[i], want[i]) << i;
        ASSERT_EQ(view[i], want[i]) << i;
    }
}

TEST(PackedTimes, StoredTimesReadBack) {
    // Times that lie behind their block's first one, the furthest that fit either way, and times
    // that do not fit at the start of the series, inside a block, and at a block's first sample.
    struct Case {
        const char* name;
        std::size_t at;  // the sample that takes `time` (the rest tick)
        uint64_t time;
        bool wide;
    };
    const Case cases[] = {
        {"regular", SIZE_MAX, 0, false},
        {"behind", kBlock + 3, kStart - 5'000'000, false},
        {"furthest ahead", kBlock + 1, tick(kBlock) + kFar - 1, false},
        {"furthest behind", 2 * kBlock + 9, tick(2 * kBlock) - kFar, false},
        {"one beyond ahead", kBlock + 1, tick(kBlock) + kFar, true},
        {"one beyond behind", 2 * kBlock + 9, tick(2 * kBlock) - kFar - 1, true},
        {"damaged at the start", 1, UINT64_MAX, true},
        {"damaged at a block's first", 2 * kBlock, 42, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> want;
        wmtk::PackedTimes p;
        p.reserve(10);  // less than it takes: the series grows past it
        for (std::size_t i = 0; i < 3 * kBlock + 7; ++i) {
            want.push_back(i == c.at ? c.time : tick(i));
            p.push_back(want.back());
        }
        EXPECT_EQ(p.wide(), c.wide);
        expect_same(p, want);
        // Times stored after the series widened read back too.
        p.push_back(tick(9));
        want.push_back(tick(9));
        expect_same(p, want);
    }
}

TEST(PackedTimes, SetTimesReadBackAndSetFarOffWidens) {
    wmtk::PackedTimes p;
    std::vector<uint64_t> want;
    for (std::size_t i = 0; i < 2 * kBlock + 5; ++i) {
        want.push_back(tick(i));
        p.push_back(want.back());
    }
    // A clock moved by seconds stays packed; one moved by an hour (a jump repaired) widens.
    for (std::size_t i = 0; i < kBlock + 2; ++i) {
        want[i] += 10'000'000;
        p.set(i, want[i]);
    }
    EXPECT_FALSE(p.wide());
    expect_same(p, want);
    for (std::size_t i = 0; i < kBlock + 2; ++i) {
        want[i] += 3'600'000'000;
        p.set(i, want[i]);
    }
    EXPECT_TRUE(p.wide());
    expect_same(p, want);

    wmtk::PackedTimes released;
    released.swap(p);
    EXPECT_TRUE(p.empty());
    expect_same(released, want);
}

TEST(PackedTimes, ViewOfPlainTimesFollowsTheirGrowth) {
    std::vector<uint64_t> plain{1, 2};
    const wmtk::ClockView view(plain);
    EXPECT_TRUE(view.views(plain));
    for (uint64_t t = 3; t < 5000; ++t) plain.push_back(t);  // moved as it grows
    ASSERT_EQ(view.size(), plain.size());
    EXPECT_EQ(view[4998], 4999u);
    wmtk::PackedTimes packed;
    EXPECT_FALSE(wmtk::ClockView(packed).views(plain));
}

}  // namespace
