// First-generation DATA blocks at the bounds of the walk's rules: a genuine step back of the sync
// clock at every tenth block, the latest first sync a block may hold, and the rooms a re-dated
// block and a mended count must fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/v1_conversion_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

namespace v1_block_bounds_test {
namespace {

using wmtk_test::LogCapture;
using wmtk_test::run_v1_conversion;
using wmtk_test::v1_put_block_field;
using wmtk_test::V1Conversion;
using wmtk_test::V1ConvertOptions;
using wmtk_test::V1RecordingBuilder;

constexpr std::size_t kBlock = 512;
constexpr int kFirst = 12;  // the first DATA block

uint64_t sync_of(const std::vector<uint8_t>& b, int block) {
    uint64_t sync = 0;
    for (int k = 7; k >= 0; --k) sync = sync << 8 | b[block * kBlock + 8 + static_cast<std::size_t>(k)];
    return sync;
}

// The samples the warnings of `log` say lost.
uint64_t said_lost(const std::string& log) {
    uint64_t lost = 0;
    for (std::size_t at = log.find(" samples lost"); at != std::string::npos; at = log.find(" samples lost", at + 1)) {
        std::size_t from = at;
        while (from > 0 && std::isdigit(static_cast<unsigned char>(log[from - 1])) != 0) --from;
        lost += std::stoull(log.substr(from, at - from));
    }
    return lost;
}

// The raw values of each row (those that are its sample's alone: the filtered magnetometer carries
// the rows before it), by the row's sync value; and the syncs in row order.
struct Rows {
    std::map<uint64_t, std::vector<std::string>> by_sync;
    std::vector<uint64_t> syncs;
};

Rows rows_of(const V1Conversion& c) {
    Rows out;
    const auto sync = static_cast<std::size_t>(c.column("Sync Count"));
    std::vector<std::size_t> own;
    for (const char* name : {"Raw Temperature", "Raw Acceleration X", "Raw Acceleration Y", "Raw Acceleration Z",
                             "Raw Gyroscope X", "Raw Gyroscope Y", "Raw Gyroscope Z"}) {
        own.push_back(static_cast<std::size_t>(c.column(name)));
    }
    for (const std::vector<std::string>& row : c.rows) {
        const uint64_t s = std::stoull(row.at(sync));
        out.syncs.push_back(s);
        std::vector<std::string>& values = out.by_sync[s];
        for (const std::size_t k : own) values.push_back(row.at(k));
    }
    return out;
}

// A recording whose sync clock steps back by `back` counts at the start of DATA block `at`: the
// blocks from it on carry syncs `back` earlier, their samples what the sensor measured. Each
// sample converts at the time its block gives it with its own values, in rising time, but for
// those of the run of fewer blocks (of two as long, the later) that lie in the other run's time:
// they are lost, and the warnings say that many, no more. Nothing else is said as a warning.
void expect_resync(const std::vector<uint8_t>& clean_bytes, int at, uint64_t back, const std::string& what) {
    SCOPED_TRACE(what);
    V1ConvertOptions raw;
    raw.store_si = false;
    const Rows clean = rows_of(run_v1_conversion(clean_bytes, raw));
    const int blocks = static_cast<int>(clean_bytes.size() / kBlock);
    std::vector<uint8_t> bytes = clean_bytes;
    for (int b = at; b < blocks; ++b) v1_put_block_field(bytes, b, 8, sync_of(bytes, b) - back, 8);
    // The runs before the step (0) and after it (1): the times of their samples.
    const uint64_t step_at = sync_of(clean_bytes, at);
    const auto run_of = [&](uint64_t sync) { return sync >= step_at ? 1 : 0; };
    const auto time_of = [&](uint64_t sync) { return sync - (run_of(sync) == 1 ? back : 0); };
    uint64_t first[2] = {UINT64_MAX, UINT64_MAX}, last[2] = {0, 0};
    for (const auto& [sync, values] : clean.by_sync) {
        first[run_of(sync)] = std::min(first[run_of(sync)], time_of(sync));
        last[run_of(sync)] = std::max(last[run_of(sync)], time_of(sync));
    }
    // Each sample at its own time; where two share a time, the longer run's.
    const int loser = at - kFirst >= blocks - at ? 1 : 0;
    std::map<uint64_t, const std::vector<std::string>*> sample_at;
    uint64_t lost = 0;
    for (const auto& [sync, values] : clean.by_sync) {
        const uint64_t t = time_of(sync);
        if (run_of(sync) == loser && t >= first[1 - loser] && t <= last[1 - loser]) {
            ++lost;
        } else {
            sample_at[t] = &values;
        }
    }
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes, raw);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    const Rows got = rows_of(c);
    EXPECT_EQ(got.syncs.size(), clean.syncs.size() - lost) << log.text();
    EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(got.syncs.size()));
    for (std::size_t r = 1; r < got.syncs.size(); ++r) ASSERT_GT(got.syncs[r], got.syncs[r - 1]) << r;
    std::size_t differ = 0;
    for (const auto& [sync, values] : got.by_sync) {
        const auto it = sample_at.find(sync);
        differ += it == sample_at.end() || *it->second != values ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u) << "rows without the values of the sample at their time";
    EXPECT_EQ(said_lost(log.text()), lost) << log.text();
    if (lost == 0) {
        EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
    }
}

// The examples' recording (128 Hz, 20 counts a step, 134 DATA blocks, the last of 8 samples) and
// one made at 20 Hz (128 counts a step, 40 blocks), the clock stepping back by a few counts (less
// than a step), by 20 ms and by 1.5 s at every tenth block, at the second and at the last.
TEST(V1Resync, AStepBackAtEveryTenthBlockCostsOnlyTheOverlap) {
    V1RecordingBuilder slow(7);
    slow.header().sample_rate = 20;
    slow.conf().output_rate_code = 0;
    // Raw values of their own at every sample.
    slow.motion([](uint64_t k) {
        wmtk_test::V1RawSample s;
        s.acc[0] = static_cast<uint16_t>(30000 + k % 5000);
        s.gyro[1] = static_cast<uint16_t>(32768 - k % 3000);
        return s;
    });
    slow.add_samples(24 * 40, wmtk_test::S);
    const std::vector<uint8_t> slow_bytes = slow.build();
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        int last;  // the last DATA block
    } recordings[] = {{"128 Hz", wmtk_test::v1_sample(), 145}, {"20 Hz", slow_bytes, kFirst + 39}};
    for (const auto& rec : recordings) {
        std::vector<int> places = {kFirst + 1, rec.last};
        for (int at = kFirst + 10; at < rec.last; at += 10) places.push_back(at);
        for (const int at : places) {
            for (const uint64_t back : {uint64_t{3}, uint64_t{51}, uint64_t{3840}}) {
                expect_resync(rec.bytes, at, back,
                              std::string(rec.name) + ": " + std::to_string(back) + " counts back at block " +
                                  std::to_string(at));
            }
        }
    }
}

}  // namespace
}  // namespace v1_block_bounds_test
