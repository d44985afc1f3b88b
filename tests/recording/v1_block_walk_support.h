// Edits of the first-generation sample recording block by block, and the check of what its
// conversion then writes and says, shared by the tests of the block walk and its plan.
#pragma once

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

namespace wmtk_test {

inline constexpr uint64_t kWalkStart = wmtk::samples::kSampleStartSync;
inline constexpr std::size_t kWalkBlock = 512;

using Edit = void (*)(std::vector<uint8_t>&);

inline void walk_fill(std::vector<uint8_t>& b, int block, uint8_t fill) {
    std::fill_n(b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock), kWalkBlock, fill);
}
inline void walk_copy(std::vector<uint8_t>& b, int from, int to) {
    std::copy_n(b.begin() + from * static_cast<std::ptrdiff_t>(kWalkBlock), kWalkBlock,
                b.begin() + to * static_cast<std::ptrdiff_t>(kWalkBlock));
}
inline void walk_insert_copy(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    const std::vector<uint8_t> copy(at, at + kWalkBlock);
    b.insert(at + kWalkBlock, copy.begin(), copy.end());
}
inline void walk_flip(std::vector<uint8_t>& b, std::size_t byte, int bit) {
    b[byte] ^= static_cast<uint8_t>(1u << bit);
}
inline void walk_remove(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    b.erase(at, at + kWalkBlock);
}
inline void walk_swap(std::vector<uint8_t>& b, int block) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    std::swap_ranges(at, at + kWalkBlock, at + kWalkBlock);
}
// Moves block `block` to stand after block `after` (a later one).
inline void walk_move(std::vector<uint8_t>& b, int block, int after) {
    const auto at = b.begin() + block * static_cast<std::ptrdiff_t>(kWalkBlock);
    std::rotate(at, at + kWalkBlock, b.begin() + (after + 1) * static_cast<std::ptrdiff_t>(kWalkBlock));
}
// Moves the first sync values of blocks `from` to `to` by `delta` counts.
inline void walk_shift(std::vector<uint8_t>& b, int from, int to, int64_t delta) {
    for (int block = from; block <= to; ++block) {
        const std::size_t at = block * kWalkBlock + 8;
        uint64_t sync = 0;
        for (std::size_t k = 8; k-- > 0;) sync = sync << 8 | b[at + k];
        sync += static_cast<uint64_t>(delta);
        for (std::size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(sync >> (8 * k));
    }
}
// The sync of the examples' sample k.
inline std::string walk_sync(uint64_t k) { return std::to_string(kWalkStart + 20 * k); }
// The line for the samples [first, last) missing between the blocks at bytes `before` and `after`.
inline std::string walk_gap(uint64_t first, uint64_t last, std::size_t before, std::size_t after) {
    return ": " + std::to_string(last - first) + " samples (sync " + walk_sync(first) + " to " + walk_sync(last) +
           ") are missing between the DATA block at byte " + std::to_string(before) + " and the one at byte " +
           std::to_string(after) + ": the file holds no block with them";
}
// The line for the block at byte `at` (24 samples from sample `first`) placed back before the one at
// byte `before`.
inline std::string walk_back(std::size_t at, uint64_t first, std::size_t before) {
    return ": the DATA block at byte " + std::to_string(at) + " (sync " + walk_sync(first) +
           ", sample count 24) is out of the file's order and is placed at its time, before the DATA block at byte " +
           std::to_string(before);
}

// The line for the last block (byte 74240, from `sync`) kept `seconds` after the others, which end at
// sample 3192: a pause, or another recording's block; `missing` samples fit the gap. Where the two
// sides lie a part of a step `apart`, the other sensor's reading too.
inline std::string walk_pause(uint64_t sync, const std::string& missing, const char* seconds, bool apart = false) {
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

inline std::vector<uint8_t> walk_file(const std::string& name) {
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
inline void expect_walk(const std::vector<WalkCase>& cases) {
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

// The plan of `bytes` as the information read makes it (samples of 20 bytes, 20 counts a step).
inline wmtk::v1file::BlockPlan walk_plan(const std::vector<uint8_t>& bytes) {
    wmtk::v1file::BlockPlan plan;
    EXPECT_TRUE(plan_v1_blocks(bytes, 20, 20, &plan));
    return plan;
}

}  // namespace wmtk_test
