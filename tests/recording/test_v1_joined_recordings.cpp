// First-generation files joined from two recordings: a second header inside the file marks the
// join. Where it agrees with the first one in what the conversion depends on, the DATA blocks of
// both are placed by their times, in either order in the file, none dropped for the other and
// identical blocks converted once; where it disagrees, the recording ends there, said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/v1_conversion_support.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr uint64_t kHour = 3600ULL * 2560;

// The raw values of each row by its Sync Count.
std::map<std::string, std::vector<std::string>> joined_by_sync(const V1Conversion& c) {
    std::vector<std::size_t> own;
    for (const char* name : {"Raw Temperature", "Raw Acceleration X", "Raw Acceleration Y", "Raw Acceleration Z",
                             "Raw Gyroscope X", "Raw Gyroscope Y", "Raw Gyroscope Z"}) {
        own.push_back(static_cast<std::size_t>(c.column(name)));
    }
    const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::vector<std::string>& row : c.rows) {
        std::vector<std::string>& values = rows[row.at(sync)];
        for (const std::size_t k : own) values.push_back(row.at(k));
    }
    return rows;
}

// A recording of `blocks` full blocks from `start`, turning (values change from sample to sample).
std::vector<uint8_t> joined_recording(uint32_t blocks, uint64_t start,
                                      const std::function<void(V1RecordingBuilder&)>& set = {}) {
    V1RecordingBuilder b(7);
    b.motion(v1_turning(100));
    if (set) set(b);
    b.add_samples(b.full_block_samples() * blocks, start);
    return b.build();
}

V1ConvertOptions joined_raw() {
    V1ConvertOptions raw;
    raw.store_si = false;
    return raw;
}

TEST(V1JoinedRecordings, BothRecordingsAreConvertedAtTheirTimes) {
    const std::vector<uint8_t> ours = joined_recording(40, S);
    const auto later = [](uint32_t blocks) { return joined_recording(blocks, S + kHour); };
    const std::vector<uint8_t> earlier = joined_recording(20, S - kHour);
    const auto cat = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        std::vector<uint8_t> joined = a;
        joined.insert(joined.end(), b.begin(), b.end());
        return joined;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<const std::vector<uint8_t>*> kept;  // the recordings whose rows the conversion holds
        std::size_t second_header;                      // its byte
        bool pause;                                     // the hour between them is said as a pause
        std::vector<std::string> said;
    };
    const std::vector<uint8_t> later_short = later(20);
    const std::vector<uint8_t> later_long = later(60);
    const Case cases[] = {
        {"ours, then a later one", cat(ours, later_short), {&ours, &later_short}, ours.size(), true, {}},
        {"a later one (shorter), then ours",
         cat(later_short, ours),
         {&ours, &later_short},
         later_short.size(),
         true,
         {}},
        {"a later one (longer), then ours", cat(later_long, ours), {&ours, &later_long}, later_long.size(), true, {}},
        {"an earlier one, then ours", cat(earlier, ours), {&ours, &earlier}, earlier.size(), true, {}},
        {"ours twice",
         cat(ours, ours),
         {&ours},
         ours.size(),
         false,
         {" repeat DATA blocks before them (the first the one at byte 6144) and are not converted again"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::map<std::string, std::vector<std::string>> expected;
        for (const std::vector<uint8_t>* one : k.kept)
            expected.merge(joined_by_sync(run_v1_conversion(*one, joined_raw())));
        LogCapture log;
        const V1Conversion c = run_v1_conversion(k.file, joined_raw());
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_EQ(c.rows.size(), expected.size()) << log.text();
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(expected.size()));
        EXPECT_TRUE(joined_by_sync(c) == expected) << "rows by Sync Count differ from those of the recordings alone";
        EXPECT_TRUE(log.contains(": the block at byte " + std::to_string(k.second_header) +
                                 " holds the header (WMTK0007) of another recording of this sensor with the same "
                                 "settings, joined on; the DATA blocks of both are converted at their times"))
            << log.text();
        // Said once, and nothing else about the join's blocks.
        EXPECT_EQ(log.count("joined on"), 1) << log.text();
        EXPECT_FALSE(log.contains("not DATA blocks")) << log.text();
        EXPECT_FALSE(log.contains("ends there")) << log.text();
        EXPECT_EQ(said_lost(log.text()), 0u) << log.text();
        EXPECT_EQ(log.contains("read as a pause"), k.pause) << log.text();
        for (const std::string& s : k.said) EXPECT_TRUE(log.contains(s)) << s << "\n" << log.text();
    }
}

// A recording joined on right after our last block was cut short, not at a block's start: the
// header lies inside our last DATA block. That block ends there, as a file cut there ends, no byte
// of the joined recording is read as a sample of ours, and the joined recording is read from the
// header's byte on: the file converts as our samples up to the header and the joined recording
// joined at a block's start do (rows, information and the button search's presses alike).
TEST(V1JoinedRecordings, AHeaderInsideADataBlockCutsItThere) {
    const auto recording = [](uint64_t samples, uint64_t start, std::function<bool(uint64_t)> pressed) {
        V1RecordingBuilder b(7);
        b.motion(v1_turning(100, std::move(pressed)));
        b.add_samples(samples, start);
        return b.build();
    };
    // Recordings of 40, 20 and 20 blocks of 24 samples, an hour apart; presses in each, none in a
    // last block, and one in the joined recordings' last two seconds (in the file's last second, read
    // as released, in the last two the search does not report).
    constexpr uint64_t kPerBlock = 24;
    const uint64_t blocks[] = {40, 20, 20};
    const std::function<bool(uint64_t)> pressed[] = {
        [](uint64_t k) { return (k >= 100 && k < 110) || (k >= 500 && k < 520); },
        [](uint64_t k) { return (k >= 60 && k < 70) || (k >= 150 && k < 160) || (k >= 365 && k < 370); },
        [](uint64_t k) { return (k >= 60 && k < 70) || (k >= 150 && k < 160) || (k >= 365 && k < 370); },
    };
    struct Join {
        std::size_t cut;  // the header's byte in the last block of the recording before it
        uint64_t whole;   // the samples whole before it
    };
    struct Case {
        std::vector<Join> joins;  // the recordings after ours, each joined inside the last block before it
        std::size_t presses;      // what the button search finds
    };
    // Inside the samples, inside the head; and a third recording joined inside the second's last
    // block: the blocks after it stand off the grid by both cuts.
    const Case cases[] = {
        {{{278, 12}}, 4},
        {{{32 + 14 * 5, 3}}, 4},
        {{{20, 0}}, 4},
        {{{278, 12}, {32 + 14 * 5, 3}}, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.joins.front().cut);
        SCOPED_TRACE(k.joins.size());
        std::vector<uint8_t> file;
        std::vector<uint8_t> at_start;  // the same recordings joined at a block's start
        std::vector<std::size_t> headers;
        uint64_t rows = 0;
        for (std::size_t r = 0; r <= k.joins.size(); ++r) {
            const uint64_t start = S + r * kHour;
            const std::vector<uint8_t> whole = recording(kPerBlock * blocks[r], start, pressed[r]);
            if (r == k.joins.size()) {
                file.insert(file.end(), whole.begin(), whole.end());
                at_start.insert(at_start.end(), whole.begin(), whole.end());
                rows += kPerBlock * blocks[r];
                break;
            }
            const Join& j = k.joins[r];
            file.insert(file.end(), whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(kV1Block - j.cut));
            headers.push_back(file.size());
            const uint64_t kept = kPerBlock * (blocks[r] - 1) + j.whole;
            const std::vector<uint8_t> cut = recording(kept, start, pressed[r]);
            at_start.insert(at_start.end(), cut.begin(), cut.end());
            rows += kept;
        }
        const V1Conversion expected = run_v1_conversion(at_start);
        ASSERT_EQ(expected.status, WMTK_OK);
        ASSERT_EQ(expected.rows.size(), rows);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(file);
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_TRUE(c.rows == expected.rows) << log.text();
        EXPECT_EQ(c.rows.size(), expected.rows.size());
        EXPECT_EQ(c.recording->num_samples, expected.recording->num_samples);
        EXPECT_EQ(c.recording->start_sync_count, expected.recording->start_sync_count);
        EXPECT_EQ(c.recording->end_sync_count, expected.recording->end_sync_count);
        // The button search finds the presses of every recording.
        const auto presses = [](const std::vector<uint8_t>& bytes, const V1Conversion& of) {
            TempFile f(bytes);
            std::vector<uint64_t> times(8);
            int64_t n = -1;
            EXPECT_EQ(wmtk_find_button_transitions_0007(f.path(), of.recording.get(), 1, times.data(), nullptr, 8, &n),
                      WMTK_OK);
            times.resize(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
            return times;
        };
        const std::vector<uint64_t> found = presses(file, c);
        EXPECT_EQ(found.size(), k.presses);
        EXPECT_EQ(found, presses(at_start, expected));
        EXPECT_EQ(log.count("joined on"), static_cast<int>(k.joins.size())) << log.text();
        for (std::size_t r = 0; r < k.joins.size(); ++r) {
            const Join& j = k.joins[r];
            EXPECT_TRUE(log.contains(": the DATA block at byte " + std::to_string(headers[r] - j.cut) +
                                     " holds from byte " + std::to_string(headers[r]) +
                                     " the header (WMTK0007) of another recording of this sensor with the same "
                                     "settings, joined on there and not at a block's start: the block is cut there, " +
                                     std::to_string(j.whole) + " of the " + (j.cut < 18 ? "0" : "24") +
                                     " samples its head names lie whole before the header and are kept, and the "
                                     "joined recording is read from that byte"))
                << log.text();
            // The joined recording's blocks are named at their bytes.
            EXPECT_TRUE(log.contains("and the one at byte " + std::to_string(headers[r] + 12 * kV1Block) +
                                     ": the file holds no block with them"))
                << log.text();
        }
        EXPECT_FALSE(log.contains("not DATA blocks")) << log.text();
        EXPECT_FALSE(log.contains("mended")) << log.text();
        EXPECT_FALSE(log.contains("past its last whole")) << log.text();
    }
}

// A second header that disagrees with the first in what the conversion depends on ends the
// recording there, with what it disagrees in: its blocks are not read as ours.
TEST(V1JoinedRecordings, AHeaderThatDisagreesEndsTheRecording) {
    struct Case {
        const char* what;
        std::function<void(V1RecordingBuilder&)> set;
        std::string why;
    };
    const Case cases[] = {
        {"another sample rate",
         [](V1RecordingBuilder& b) {
             b.header().sample_rate = 20;
             b.conf().output_rate_code = 0;
         },
         " whose sample rate differs from the first header's"},
        {"another sensor", [](V1RecordingBuilder& b) { b.header().device_id = 43; },
         " whose sensor differs from the first header's"},
        {"another calibration", [](V1RecordingBuilder& b) { b.calibration(v1_erased_blob()); },
         " whose calibration differs from the first recording's"},
        {"another configuration", [](V1RecordingBuilder& b) { b.conf().mag = false; },
         " whose configuration differs from the first recording's"},
    };
    const std::vector<uint8_t> ours = joined_recording(40, S);
    const auto expected = joined_by_sync(run_v1_conversion(ours, joined_raw()));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> file = ours;
        const std::vector<uint8_t> other = joined_recording(20, S + kHour, k.set);
        file.insert(file.end(), other.begin(), other.end());
        LogCapture log;
        const V1Conversion c = run_v1_conversion(file, joined_raw());
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_TRUE(joined_by_sync(c) == expected) << log.text();
        EXPECT_TRUE(log.contains(": the block at byte " + std::to_string(ours.size()) +
                                 " holds a recording header (WMTK0007)" + k.why +
                                 "; the recording ends there and the " + std::to_string(other.size() / kV1Block) +
                                 " blocks from it are ignored"))
            << log.text();
        EXPECT_FALSE(log.contains("joined on")) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
