// Button transitions in "WMTK0007" recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/v1_conversion_support.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

TEST(V1ButtonBits, SampleToBitTable) {
    struct Case {
        uint32_t n;
        uint32_t bits;
        uint32_t first_pressed;
        uint32_t pressed_count;
    };
    const Case cases[] = {
        {24, 1u << 23, 0, 1},   // one bit per sample, the first sample in the highest used bit
        {24, 1u << 0, 23, 1},   // the last sample in bit 0
        {40, 1u << 19, 0, 2},   // two samples per bit
        {100, 1u << 24, 0, 4},  // four samples per bit
        {129, 0xFFFFFFFFu, 0, 0}, {200, 0xFFFFFFFFu, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " samples, bits 0x" << std::hex << c.bits);
        // A whole block as the walk keeps it: every slot a sample.
        wmtk::v1file::PlacedBlock block;
        block.count = static_cast<uint16_t>(c.n);
        block.lay_out_buttons(c.bits, c.n, 0);
        uint32_t count = 0;
        for (uint32_t k = 0; k < c.n; ++k) {
            const bool pressed = block.pressed(k);
            if (!pressed) continue;
            if (count == 0) {
                EXPECT_EQ(k, c.first_pressed);
            }
            ++count;
        }
        EXPECT_EQ(count, c.pressed_count);
    }
}

// 600 samples at 128 Hz in blocks of 24 (blocks 12 to 36): presses at samples 0-4, 100-109 and
// 400-409. The recording ends 12000 counts after its start; the last two seconds begin at sample 344.
class V1ButtonSearch : public ::testing::Test {
protected:
    void SetUp() override {
        V1RecordingBuilder b(7);
        b.motion(v1_turning(100, [](uint64_t k) { return k < 5 || (k >= 100 && k < 110) || (k >= 400 && k < 410); }));
        b.add_samples(600, kV1StartSync);
        file_ = std::make_unique<TempFile>(b.build());
        info_ = std::make_unique<wmtk_recording_info_t>();
        std::memset(info_.get(), 0, sizeof *info_);
        FILE* f = std::fopen(file_->path(), "rb");
        ASSERT_EQ(wmtk_read_file_info_0007(f, info_.get()), WMTK_OK);
        std::fclose(f);
        ASSERT_EQ(info_->end_sync_count, kV1StartSync + 12000);
    }

    int search(uint8_t mode) {
        return wmtk_find_button_transition(file_->path(), info_.get(), &time_, &block_, mode, nullptr, 0);
    }

    static uint64_t at(uint64_t sample) { return kV1StartSync + 20 * sample; }
    static int64_t block_of(uint64_t sample) { return 12 + static_cast<int64_t>(sample / 24); }

    std::unique_ptr<TempFile> file_;
    std::unique_ptr<wmtk_recording_info_t> info_;
    uint64_t time_ = 0;
    int64_t block_ = 0;
    int64_t time_count_ = -1;
};

TEST_F(V1ButtonSearch, PressesInTurnUntilTheLastTwoSeconds) {
    ASSERT_EQ(search(1), WMTK_OK);
    EXPECT_EQ(time_, at(0));  // pressed in the very first sample
    EXPECT_EQ(block_, block_of(0));
    ASSERT_EQ(search(1), WMTK_OK);
    EXPECT_EQ(time_, at(100));  // the next press after a release
    EXPECT_EQ(block_, block_of(100));
    ASSERT_EQ(search(1), WMTK_OK);
    EXPECT_EQ(time_, 0u);   // the press at sample 400 lies in the last two seconds
    EXPECT_EQ(block_, 36);  // the last block read
}

TEST_F(V1ButtonSearch, ReleasesInTurn) {
    ASSERT_EQ(search(0), WMTK_OK);
    EXPECT_EQ(time_, at(5));
    ASSERT_EQ(search(0), WMTK_OK);
    EXPECT_EQ(time_, at(110));
    EXPECT_EQ(block_, block_of(110));
}

// The mode is compared as given: only 1 is a press; 2 is neither a press nor a release.
TEST_F(V1ButtonSearch, ModeIsComparedAsGiven) {
    ASSERT_EQ(search(2), WMTK_OK);
    EXPECT_EQ(time_, 0u);
    time_ = at(50);
    block_ = block_of(50);
    ASSERT_EQ(search(2), WMTK_OK);
    EXPECT_EQ(time_, 0u);
}

TEST_F(V1ButtonSearch, StartBlockBeyondTheEndFindsNothing) {
    block_ = 1000;
    time_ = at(100);
    ASSERT_EQ(search(1), WMTK_OK);
    EXPECT_EQ(time_, 0u);
    EXPECT_EQ(block_, 1000);
}

// One call finds every transition the calls one at a time find, in the same order and blocks;
// only `capacity` of them are written, all of them counted.
TEST_F(V1ButtonSearch, EveryTransitionInOneCallAsTheCallsOneByOne) {
    for (uint8_t mode : {uint8_t{1}, uint8_t{0}, uint8_t{2}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{mode});
        std::vector<uint64_t> times;
        std::vector<int64_t> blocks;
        time_ = 0;
        block_ = 0;
        for (;;) {
            ASSERT_EQ(search(mode), WMTK_OK);
            if (time_ == 0) break;
            times.push_back(time_);
            blocks.push_back(block_);
        }
        uint64_t all_times[8] = {};
        int64_t all_blocks[8] = {};
        int64_t found = -1;
        ASSERT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), mode, all_times, all_blocks, 8, &found),
                  WMTK_OK);
        ASSERT_EQ(found, static_cast<int64_t>(times.size()));
        for (std::size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(all_times[k], times[k]) << k;
            EXPECT_EQ(all_blocks[k], blocks[k]) << k;
        }
        if (times.empty()) continue;
        uint64_t first = 0;
        ASSERT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), mode, &first, nullptr, 1, &found),
                  WMTK_OK);
        EXPECT_EQ(found, static_cast<int64_t>(times.size()));
        EXPECT_EQ(first, times[0]);
    }
    EXPECT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), 1, nullptr, nullptr, 0, &time_count_),
              WMTK_OK);
    EXPECT_EQ(time_count_, 2);
    EXPECT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), 1, nullptr, nullptr, 1, &time_count_),
              WMTK_INVALID_PARAM);
    uint64_t room[1];
    EXPECT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), 1, room, nullptr, -1, &time_count_),
              WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_find_button_transitions_0007(file_->path(), info_.get(), 1, room, nullptr, 1, nullptr),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(
        wmtk_find_button_transitions_0007("/nonexistent/recording.dat", info_.get(), 1, room, nullptr, 1, &time_count_),
        WMTK_FILE_ERROR);
}

TEST_F(V1ButtonSearch, RefusesUnusableRatesAndShortFiles) {
    LogCapture log;
    for (uint16_t rate : {0, 3000}) {
        info_->device_info.sample_rate = rate;
        EXPECT_EQ(search(1), WMTK_FILE_ERROR);
    }
    EXPECT_NE(log.text().find("Header sample rate 3000 Hz is out of range"), std::string::npos);

    V1RecordingBuilder b(7);
    b.add_samples(24, kV1StartSync);  // 13 blocks
    TempFile short_file(b.build());
    info_->device_info.sample_rate = 128;
    EXPECT_EQ(wmtk_find_button_transition_0007(short_file.path(), info_.get(), &time_, &block_, 1, nullptr),
              WMTK_FILE_ERROR);
    EXPECT_EQ(wmtk_find_button_transition_0007("/nonexistent/recording.dat", info_.get(), &time_, &block_, 1, nullptr),
              WMTK_FILE_ERROR);
}

// The search reads the recording as the conversion places it: with its blocks out of the file's
// order it finds the presses the conversion's button rows hold (before the last two seconds), at
// their placed times, and none of a run the conversion leaves out; with the sensor's next recording
// joined on at a block boundary, before or after, those of both in time order. 1,200 samples in
// blocks 12 to 61 of 24; presses at samples 30, 300 (blocks 13 and 24) and 700 (block 41).
TEST(V1ButtonSearchPlaced, FindsThePressesOfTheConversionsRows) {
    V1RecordingBuilder b(7);
    b.motion(v1_turning(
        100, [](uint64_t k) { return (k >= 30 && k < 40) || (k >= 300 && k < 310) || (k >= 700 && k < 710); }));
    b.add_samples(1200, kV1StartSync);
    const std::vector<uint8_t> clean = b.build();
    // The sensor's next recording a minute later, presses at its samples 100 and 600.
    V1RecordingBuilder next(7);
    next.motion(v1_turning(100, [](uint64_t k) { return (k >= 100 && k < 110) || (k >= 600 && k < 610); }));
    next.add_samples(1200, kV1StartSync + 60 * 2560);
    const std::vector<uint8_t> later = next.build();
    constexpr std::ptrdiff_t kBlock = 512;
    const auto at = [](std::vector<uint8_t>& bytes, int block) { return bytes.begin() + block * kBlock; };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::size_t presses;
    };
    const Case cases[] = {
        {"in order", [](std::vector<uint8_t>&) {}, 3},
        {"every DATA block reversed",
         [&](std::vector<uint8_t>& bytes) {
             for (int lo = 12, hi = 61; lo < hi; ++lo, --hi)
                 std::swap_ranges(at(bytes, lo), at(bytes, lo + 1), at(bytes, hi));
         },
         3},
        {"clusters of 8 blocks permuted (the last first)",
         [&](std::vector<uint8_t>& bytes) {
             std::vector<uint8_t> moved(at(bytes, 12), at(bytes, 62));
             std::rotate(moved.begin(), moved.begin() + 40 * kBlock, moved.end());
             std::copy(moved.begin(), moved.end(), at(bytes, 12));
             std::swap_ranges(at(bytes, 22), at(bytes, 30), at(bytes, 38));
         },
         3},
        {"the run of the third press an hour later, in the file's middle: left out",
         [&](std::vector<uint8_t>& bytes) {
             for (int block = 41; block <= 42; ++block) {
                 uint64_t sync = 0;
                 for (int k = 7; k >= 0; --k)
                     sync = sync << 8 | bytes[static_cast<std::size_t>(block * kBlock + 8 + k)];
                 v1_put_block_field(bytes, block, 8, sync + 3600ULL * 2560, 8);
             }
         },
         2},
        {"the next recording joined on",
         [&](std::vector<uint8_t>& bytes) { bytes.insert(bytes.end(), later.begin(), later.end()); }, 5},
        {"the next recording joined before",
         [&](std::vector<uint8_t>& bytes) { bytes.insert(bytes.begin(), later.begin(), later.end()); }, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = clean;
        k.edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
        const auto button = static_cast<std::size_t>(c.column("Button Status"));
        const uint64_t guard = c.recording->end_sync_count - 2 * 2560;
        std::vector<uint64_t> rows;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            const bool pressed = c.rows[r].at(button) != "0";
            const uint64_t t = std::stoull(c.rows[r].at(sync));
            if (pressed && (r == 0 || c.rows[r - 1].at(button) == "0") && t < guard) rows.push_back(t);
        }
        EXPECT_EQ(rows.size(), k.presses);
        TempFile file(bytes);
        std::vector<uint64_t> found(8);
        int64_t n = -1;
        ASSERT_EQ(wmtk_find_button_transitions_0007(file.path(), c.recording.get(), 1, found.data(), nullptr, 8, &n),
                  WMTK_OK);
        found.resize(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
        EXPECT_EQ(found, rows);
        // The calls one by one find the same.
        std::vector<uint64_t> one_by_one;
        uint64_t time = 0;
        int64_t block = 0;
        while (wmtk_find_button_transition(file.path(), c.recording.get(), &time, &block, 1, nullptr, 0) == WMTK_OK &&
               time != 0 && one_by_one.size() < 8) {
            one_by_one.push_back(time);
        }
        EXPECT_EQ(one_by_one, rows);
    }
}

}  // namespace
}  // namespace wmtk_test
