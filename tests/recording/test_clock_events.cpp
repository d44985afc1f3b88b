// A sensor's own clock events in genuine recordings, alone and together: pauses of both
// generations (the second generation bridges them with rows on the grid), and the second
// generation's sync clock set alone (a resync), microcontroller started again (a restart) and
// sensor started again after time down (a reboot). Each recording is made with the examples'
// motion (property_recordings.h) and held to the recording of the same samples without the events:
// every sample at its Time with its values, the bridged rows and nothing else, each event said as
// it should be and nothing else said, and the information read agreeing with the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/property_check.h"
#include "recording/property_recordings.h"
#include "support/temp_dir.h"

namespace clock_events_test {
namespace {

using property_test::ClockEvent;
using property_test::Converted;
using property_test::Generation;
using property_test::Recording;
using property_test::RecordingSpec;

constexpr uint64_t kS = 1'000'000;

RecordingSpec spec(Generation g, unsigned rate, int samples, std::vector<ClockEvent> events, bool blocks_run_on) {
    RecordingSpec s;
    s.generation = g;
    s.rate = rate;
    s.samples = samples;
    s.events = std::move(events);
    s.blocks_run_on = blocks_run_on;
    return s;
}

// The row of a conversion that holds the first sample: the second generation's grid starts one
// interval before it, on a copy of it.
std::size_t first_sample_row(Generation g) { return g == Generation::second ? 1 : 0; }

bool same_values(const Converted& a, std::size_t ra, const Converted& b, std::size_t rb) {
    for (std::size_t k = 0; k < property_test::kValues; ++k)
        if (a.values[ra * property_test::kValues + k] != b.values[rb * property_test::kValues + k]) return false;
    return true;
}

// What the conversion `got` of recording `r` owes the conversion `plain` of the same samples
// without the clock events: each sample at its Time (from the first sample's row, to 1 us, as the
// grid truncates) with its values, and as many rows besides as `bridged` (the rows that bridge
// pauses). Samples from `lost_from` to `lost_to` are not looked at (their sectors are gone).
// Returns the faults, empty when there is none.
std::string misplaced(const Recording& r, const Converted& got, const Converted& plain, std::size_t bridged,
                      int lost_from = -1, int lost_to = -1) {
    const std::size_t first = first_sample_row(r.spec.generation);
    if (got.status != 0 || got.time.size() <= first) return "status " + std::to_string(got.status) + ", no rows";
    std::string out;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < r.time.size(); ++i) {
        if (static_cast<int>(i) >= lost_from && static_cast<int>(i) <= lost_to) continue;
        const uint64_t t = got.time[first] + (r.time[i] - r.time[0]);
        const auto it = std::lower_bound(got.time.begin(), got.time.end(), t - 1);
        const bool on = it != got.time.end() && *it <= t + 1;
        if (on && same_values(got, static_cast<std::size_t>(it - got.time.begin()), plain, first + i)) continue;
        if (wrong++ < 3) out += " sample " + std::to_string(i) + (on ? " holds other values;" : " has no row;");
    }
    if (wrong > 0) out += " " + std::to_string(wrong) + " samples misplaced;";
    if (got.time.size() != plain.time.size() + bridged)
        out += " " + std::to_string(got.time.size()) + " rows for " + std::to_string(plain.time.size() + bridged) + ";";
    return out;
}

// The information read against the conversion, as the recording without events has them: the
// count, first and last Time stand to the rows as they do there (to 1 us).
std::string information_apart(const Converted& got, const Converted& plain) {
    const auto apart = [](uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
        const int64_t x = static_cast<int64_t>(a - b) - static_cast<int64_t>(c - d);
        return x > 1 || x < -1;
    };
    if (!got.information) return " information not read;";
    if (got.time.empty()) return "";  // said by the rows
    if (got.info_count - static_cast<int64_t>(got.time.size()) !=
            plain.info_count - static_cast<int64_t>(plain.time.size()) ||
        apart(got.info_first, got.time.front(), plain.info_first, plain.time.front()) ||
        apart(got.info_last, got.time.back(), plain.info_last, plain.time.back())) {
        return " information: " + std::to_string(got.info_count) + " samples from " + std::to_string(got.info_first) +
               " to " + std::to_string(got.info_last) + " for " + std::to_string(got.time.size()) + " rows from " +
               std::to_string(got.time.front()) + " to " + std::to_string(got.time.back()) + ";";
    }
    return "";
}

int occurrences(const std::string& log, const std::string& what) {
    int n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
}

struct Events {
    const char* name;
    unsigned rate;
    std::vector<ClockEvent> events;
    bool blocks_run_on = false;  // the events inside a block rather than at its start
};

}  // namespace

// A resync and a restart in one recording, in either order, at distances from one sample (within
// the length of a damaged run after the restart, too) to far apart, steps ahead and back from 20 ms
// to a minute, power-on values from 0.3 s to 4.9 s, at a block's start and inside it, at the
// slowest, a middle and a fast rate; a reboot (the restart after 2 s down) with a resync besides;
// two events, or a reboot, within a damaged run's length of either end. Each is the recording's
// own: every sample at its Time with its values, the reboot's gap bridged, one jump line per resync,
// one line per restart and no other warning, nothing left out, and the information read agreeing
// with the conversion.
TEST(ClockEvents, AResyncAndARestartTogetherAreTheRecordingsOwn) {
    using E = ClockEvent;
    const uint64_t ahead_20ms = 20'000, ahead_3s = 3 * kS, ahead_1min = 60 * kS;
    const uint64_t back_20ms = 0 - uint64_t{20'000}, back_1s5 = 0 - uint64_t{1'500'000};
    const Events cases[] = {
        {"restart, 20 ms ahead 1 sample later", 128, {{E::restart, 1000, 1'100'000}, {E::resync, 1001, ahead_20ms}}},
        {"restart, 1.5 s back 5 samples later", 128, {{E::restart, 1000, 300'000}, {E::resync, 1005, back_1s5}}},
        {"restart, 3 s ahead 12 samples later, in a block",
         128,
         {{E::restart, 1000, 4'900'000}, {E::resync, 1012, ahead_3s}},
         true},
        {"restart, 20 ms back 64 samples later", 128, {{E::restart, 1000, 1'100'000}, {E::resync, 1064, back_20ms}}},
        {"restart, a minute ahead 1,000 samples later",
         128,
         {{E::restart, 1000, 1'100'000}, {E::resync, 2000, ahead_1min}}},
        {"20 ms ahead, restart 1 sample later, in a block",
         128,
         {{E::resync, 1000, ahead_20ms}, {E::restart, 1001, 300'000}},
         true},
        {"1.5 s back, restart 12 samples later", 128, {{E::resync, 1000, back_1s5}, {E::restart, 1012, 4'900'000}}},
        {"3 s ahead, restart 1,000 samples later", 128, {{E::resync, 1000, ahead_3s}, {E::restart, 2000, 1'100'000}}},
        {"20 Hz: restart, 1.5 s back 3 samples later", 20, {{E::restart, 200, 1'100'000}, {E::resync, 203, back_1s5}}},
        {"20 Hz: 3 s ahead, restart 9 samples later", 20, {{E::resync, 200, ahead_3s}, {E::restart, 209, 1'100'000}}},
        {"400 Hz: restart, 20 ms ahead 2 samples later, in a block",
         400,
         {{E::restart, 1000, 1'100'000}, {E::resync, 1002, ahead_20ms}},
         true},
        {"400 Hz: 20 ms back, restart 30 samples later",
         400,
         {{E::resync, 1000, back_20ms}, {E::restart, 1030, 300'000}}},
        {"reboot after 2 s, 1.5 s back 5 samples later",
         128,
         {{E::pause, 1000, 2 * kS}, {E::restart, 1000, 1'000'000}, {E::resync, 1005, back_1s5}}},
        {"3 s ahead, reboot after 2 s 12 samples later",
         128,
         {{E::resync, 1000, ahead_3s}, {E::pause, 1012, 2 * kS}, {E::restart, 1012, 1'000'000}}},
        {"restart, 20 ms ahead 4 samples later, 8 samples before the end",
         128,
         {{E::restart, 3192, 1'100'000}, {E::resync, 3196, ahead_20ms}}},
        {"1.5 s back, restart 3 samples later, 5 samples before the end, in a block",
         128,
         {{E::resync, 3192, back_1s5}, {E::restart, 3195, 300'000}},
         true},
        {"reboot after 2 s at the sixth sample", 128, {{E::pause, 6, 2 * kS}, {E::restart, 6, 1'000'000}}},
        {"reboot after 2 s 6 samples before the end", 128, {{E::pause, 3194, 2 * kS}, {E::restart, 3194, 1'000'000}}},
        {"a restart between two resyncs 5 samples either side",
         128,
         {{E::resync, 995, back_1s5}, {E::restart, 1000, 1'100'000}, {E::resync, 1005, ahead_20ms}}},
    };
    wmtk_test::TempDir dir("wmtk_clock_events");
    for (const Events& c : cases) {
        SCOPED_TRACE(c.name);
        const int samples = c.rate == 20 ? 600 : 3200;
        const Converted plain = property_test::convert_bytes(
            property_test::make_recording(spec(Generation::second, c.rate, samples, {}, c.blocks_run_on)).bytes, dir);
        ASSERT_EQ(plain.status, 0);
        const Recording r =
            property_test::make_recording(spec(Generation::second, c.rate, samples, c.events, c.blocks_run_on));
        const Converted got = property_test::convert_bytes(r.bytes, dir);
        int resyncs = 0, restarts = 0;
        std::size_t bridged = 0;
        for (const ClockEvent& e : c.events) {
            resyncs += e.kind == E::resync;
            restarts += e.kind == E::restart;
            if (e.kind == E::pause) bridged += static_cast<std::size_t>(e.us * c.rate / kS);
        }
        EXPECT_EQ(misplaced(r, got, plain, bridged) + information_apart(got, plain), "");
        EXPECT_EQ(occurrences(got.log, "jump "), resyncs) << got.log;
        EXPECT_EQ(occurrences(got.log, "the microcontroller clock starts again"), restarts) << got.log;
        EXPECT_EQ(occurrences(got.log, ":WRN:"), restarts) << got.log;
        EXPECT_EQ(occurrences(got.log, "Out of order"), 0) << got.log;
    }
}

// Sectors lost around a restart (or a reboot): the samples after the gap read a microcontroller
// clock that went back, to its power-on value and the time it counted on in the gap (above 5 s in
// all but the second case). The restart is said once with the samples the gap may have lost, and the gap bridged; no
// "Out of order" line.
TEST(ClockEvents, ARestartAmongLostSectorsIsARestart) {
    using E = ClockEvent;
    struct Case {
        const char* name;
        std::vector<ClockEvent> events;
        int restart;                // the restart's sample
        std::size_t before, after;  // the sectors lost before the restart's sector, and from it on
    };
    const Case cases[] = {
        {"a restart (4.9 s) inside 10 lost sectors", {{E::restart, 1600, 4'900'000}}, 1600, 4, 6},
        {"a restart (0.3 s) at the first lost sector's start", {{E::restart, 1600, 300'000}}, 1600, 0, 6},
        {"a resync, then a restart inside 43 lost sectors",
         {{E::resync, 1000, 3 * kS}, {E::restart, 2000, 1'200'000}},
         2000,
         10,
         33},
        {"a reboot after 2 s (4.5 s) inside 8 lost sectors",
         {{E::pause, 1600, 2 * kS}, {E::restart, 1600, 4'500'000}},
         1600,
         3,
         5},
    };
    wmtk_test::TempDir dir("wmtk_clock_events");
    const Converted plain = property_test::convert_bytes(
        property_test::make_recording(spec(Generation::second, 128, 3200, {}, false)).bytes, dir);
    ASSERT_EQ(plain.status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording r = property_test::make_recording(spec(Generation::second, 128, 3200, c.events, false));
        std::size_t k = 0;
        while (k < r.data_sectors() && (r.sectors[k].empty() || r.sectors[k].back() < c.restart)) ++k;
        ASSERT_TRUE(k >= c.before && k + c.after < r.data_sectors());
        const std::size_t first_lost = k - c.before;
        const int lost_from = r.sectors[first_lost].front();
        const int lost_to = r.sectors[k + c.after - 1].back();
        std::vector<uint8_t> bytes = r.bytes;
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>((r.first_data + first_lost) * 512);
        bytes.erase(at, at + static_cast<std::ptrdiff_t>((c.before + c.after) * 512));
        const Converted got = property_test::convert_bytes(bytes, dir);
        std::size_t bridged = 0;
        for (const ClockEvent& e : c.events)
            if (e.kind == E::pause) bridged += static_cast<std::size_t>(e.us * 128 / kS);
        EXPECT_EQ(misplaced(r, got, plain, bridged, lost_from, lost_to), "");
        // The gap's samples: those lost, and a reboot's time down.
        const std::size_t lost = static_cast<std::size_t>(lost_to - lost_from + 1) + bridged;
        EXPECT_EQ(occurrences(got.log, "the microcontroller clock starts again"), 1) << got.log;
        EXPECT_EQ(occurrences(got.log, "or " + std::to_string(lost) + " samples are missing there"), 1) << got.log;
        EXPECT_EQ(occurrences(got.log, "Out of order"), 0) << got.log;
    }
}

// The head of a recording cut: where its first sample left comes after the microcontroller clock
// started again, the offset between the clocks there is no longer the one the file header's time
// was taken on, and the file cannot tell the recording's start time. The conversion says so once,
// with the count of samples it times before the file was opened; cut before the restart, or not
// cut, it says nothing.
TEST(ClockEvents, AHeadCutPastARestartSaysItsStartCannotBeTold) {
    const Recording r = property_test::make_recording(
        spec(Generation::second, 128, 3200, {{ClockEvent::restart, 1600, 1'200'000}}, false));
    std::size_t restart = 0;
    while (restart < r.data_sectors() && (r.sectors[restart].empty() || r.sectors[restart].back() < 1600)) ++restart;
    ASSERT_LT(restart + 4, r.data_sectors());
    wmtk_test::TempDir dir("wmtk_clock_events");
    const char* kLine = "is before the file header's";
    for (const std::size_t cut : {std::size_t{0}, restart - 4, restart + 2}) {
        SCOPED_TRACE("the first " + std::to_string(cut) + " data sectors cut");
        std::vector<uint8_t> bytes = r.bytes;
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(r.first_data * 512);
        bytes.erase(at, at + static_cast<std::ptrdiff_t>(cut * 512));
        const Converted got = property_test::convert_bytes(bytes, dir);
        ASSERT_EQ(got.status, 0);
        EXPECT_EQ(occurrences(got.log, kLine), cut > restart ? 1 : 0) << got.log;
        // Every sample is timed before the file was opened, so each is missing at its own time (the
        // output's first row repeats the first sample before it).
        const std::string missing = "and at those " + std::to_string(got.time.size() - 1) + " samples are missing";
        EXPECT_EQ(occurrences(got.log, missing), cut > restart ? 1 : 0) << got.log;
    }
}

// Pauses from two intervals to 50 s, at a block's (and sector's) start and inside a block, near
// the start, in the middle and near the end, in both generations: every sample after the pause at
// its Time with its own values (the first one too), the second generation's gap bridged by as many
// rows as intervals it lacks and the first generation's left without rows.
TEST(ClockEvents, APauseKeepsEverySampleAtItsTime) {
    wmtk_test::TempDir dir("wmtk_clock_events");
    struct Layout {
        Generation g;
        unsigned rate;
        bool blocks_run_on;
    };
    const Layout layouts[] = {
        {Generation::first, 128, false}, {Generation::first, 20, false},  {Generation::second, 128, false},
        {Generation::second, 128, true}, {Generation::second, 400, true},
    };
    for (const Layout& l : layouts) {
        const Recording plain_made = property_test::make_recording(spec(l.g, l.rate, 3200, {}, l.blocks_run_on));
        const Converted plain = property_test::convert_bytes(plain_made.bytes, dir);
        ASSERT_EQ(plain.status, 0);
        // The first sample of a data sector and one inside it, near the start; a sector's first in
        // the middle; one inside a sector near the end.
        const auto& sectors = plain_made.sectors;
        const auto inside = [](const std::vector<int>& in) { return in[in.size() / 2]; };
        const int places[] = {sectors[3].front(), inside(sectors[3]), sectors[sectors.size() / 2].front(),
                              inside(sectors[sectors.size() - 3])};
        for (const uint64_t intervals : {uint64_t{2}, uint64_t{l.rate}, uint64_t{50} * l.rate}) {
            for (const int at : places) {
                SCOPED_TRACE(std::string(l.g == Generation::first ? "first" : "second") + " generation, " +
                             std::to_string(l.rate) + " Hz" + (l.blocks_run_on ? ", blocks run on" : "") + ": " +
                             std::to_string(intervals) + " intervals at sample " + std::to_string(at));
                const Recording r = property_test::make_recording(
                    spec(l.g, l.rate, 3200, {{ClockEvent::pause, at, intervals * kS / l.rate}}, l.blocks_run_on));
                const Converted got = property_test::convert_bytes(r.bytes, dir);
                const std::size_t bridged = l.g == Generation::second ? static_cast<std::size_t>(intervals) : 0;
                EXPECT_EQ(misplaced(r, got, plain, bridged), "");
            }
        }
    }
}

}  // namespace clock_events_test
