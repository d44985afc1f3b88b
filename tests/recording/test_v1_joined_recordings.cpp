// First-generation files joined from two recordings: a second header inside the file marks the
// join. Where it agrees with the first one in what the conversion depends on, the DATA blocks of
// both are placed by their times, in either order in the file, none dropped for the other and
// identical blocks converted once; where it disagrees, the recording ends there, said.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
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
// header lies inside our last DATA block. That block ends there, as a file cut there ends, and no
// byte of the joined recording is read as a sample of ours.
TEST(V1JoinedRecordings, AHeaderInsideADataBlockCutsItThere) {
    const std::vector<uint8_t> ours = joined_recording(40, S);
    const std::vector<uint8_t> later = joined_recording(20, S + kHour);
    const std::size_t last = ours.size() - kV1Block;
    for (const std::size_t cut : {std::size_t{278}, std::size_t{32 + 14 * 5}, std::size_t{20}}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> alone(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(last + cut));
        std::vector<uint8_t> file = alone;
        file.insert(file.end(), later.begin(), later.end());
        const auto expected = joined_by_sync(run_v1_conversion(alone, joined_raw()));
        LogCapture log;
        const V1Conversion c = run_v1_conversion(file, joined_raw());
        ASSERT_EQ(c.status, WMTK_OK) << log.text();
        EXPECT_TRUE(joined_by_sync(c) == expected) << log.text();
        EXPECT_EQ(c.rows.size(), expected.size()) << log.text();
        EXPECT_TRUE(log.contains(": the DATA block at byte " + std::to_string(last) + " holds from byte " +
                                 std::to_string(last + cut) + " the header (WMTK0007) of another recording, " +
                                 "joined on there"))
            << log.text();
        EXPECT_FALSE(log.contains("not DATA blocks")) << log.text();
        EXPECT_FALSE(log.contains("mended")) << log.text();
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
