// Genuine resynchronisations of a second-generation sensor's sync clock: the mesh sets the clock
// back while the microcontroller clock steps on. The repair moves every earlier sample by the whole
// step, so the conversion is the one of the same sensor whose clock was never set: each row holds
// the values at its own Time.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_resync_test {
namespace {

using v2rec::kMcu0;
using v2rec::kSync0;

constexpr unsigned kRate = 100;
constexpr uint64_t kInterval = 1'000'000 / kRate;
constexpr int kSamples = 2500;

struct Made {
    std::vector<uint8_t> bytes;
    std::vector<int> block_starts;  // the first sample of each compressed block
};

// 25 s of the examples' motion at 100 Hz in compressed blocks; from sample `from` on, the sync
// clock reads `back` us less; from sample `restart` on, the microcontroller clock counts again
// from `power_on` us (the sensor's microcontroller started again while the sync clock ran on).
Made made(int from = kSamples, uint64_t back = 0, int restart = kSamples, uint64_t power_on = 0) {
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < kSamples; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * kInterval;
        const uint64_t mcu = i >= restart ? power_on + static_cast<uint64_t>(i - restart) * kInterval : kMcu0 + t;
        all.push_back(v2rec::motion_sample(i, kRate, kSync0 + t - (i >= from ? back : 0), mcu));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    Made m;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        m.block_starts.push_back(static_cast<int>(at));
        const std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        at += b.compressed(rest, static_cast<int16_t>(kInterval)).encoded_samples.size();
    }
    m.bytes = b.bytes();
    return m;
}

using Rows = hdf_test::V2Rows;

Rows convert(const std::vector<uint8_t>& bytes, const wmtk_recording_info_t* span = nullptr) {
    return hdf_test::convert_v2_rows(bytes, span);
}

}  // namespace

namespace {

// What a step back at sample `at` breaks of the conversion of the clean recording: the damages
// of the sweep below count each kind once.
struct StepFaults {
    bool refused = false;
    bool no_line = false;      // no "Subtracting jump" of the whole step (or the line of a lone end structure)
    bool warned = false;       // a warning for a recording that holds no damage
    bool status_row = false;   // not one out-of-order data-status row at the resynchronised sample
    bool times = false;        // the rows' Times not the clean recording's
    bool values = false;       // a row's values (or orientation) not the clean recording's
    bool information = false;  // the information's span or count apart from the clean recording's
    bool any() const { return refused || no_line || warned || status_row || times || values || information; }
};

// The information's first and last sample and its count, of a recording's bytes.
std::array<int64_t, 3> information_of(const std::vector<uint8_t>& bytes) {
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    wmtk_recording_info_t info{};
    wmtk_test::LogCapture quiet(true);
    if (!hdf_test::write_bytes(raw, bytes) || wmtk_read_raw_file_info(raw.c_str(), &info) != WMTK_OK) return {};
    return {static_cast<int64_t>(info.start_sync_count + info.epoch_time_offset_us),
            static_cast<int64_t>(info.end_sync_count + info.epoch_time_offset_us), info.num_samples};
}

// A step that leaves exactly the first or the last structure on its own cannot be told from that
// structure's damaged sync time: its samples are re-timed by the microcontroller clock (the same
// Times) with the line that says so, in place of the jump's line and status row.
StepFaults step_back_faults(const Rows& clean, const std::array<int64_t, 3>& clean_information, int at, uint64_t back,
                            bool one_end_structure = false) {
    StepFaults f;
    const Made m = made(at, back);
    const Rows r = convert(m.bytes);
    if (r.status != 0) {
        f.refused = true;
        return f;
    }
    if (one_end_structure) {
        f.no_line = r.log.find(
                        "(a resynchronised sync clock would look the same within one structure; taken as "
                        "damaged, which costs at most that structure)") == std::string::npos;
    } else {
        const std::string line =
            "Subtracting jump " + std::to_string(back) + " from samples before " + std::to_string(at) + ",";
        f.no_line = r.log.find(line) == std::string::npos;
        f.warned = r.log.find(":WRN:") != std::string::npos;
        f.status_row = r.status_times != std::vector<uint64_t>{clean.time[static_cast<std::size_t>(at) + 1]};
    }
    f.times = r.time != clean.time;
    f.values = r.values != clean.values || r.orientation != clean.orientation;
    f.information = information_of(m.bytes) != clean_information;
    return f;
}

std::string said_faults(const StepFaults& f) {
    std::string out;
    if (f.refused) out += " refused";
    if (f.no_line) out += " no whole-step line";
    if (f.warned) out += " a warning";
    if (f.status_row) out += " not one status row at the step";
    if (f.times) out += " Times apart";
    if (f.values) out += " values apart";
    if (f.information) out += " information apart";
    return out;
}

}  // namespace

// 20 ms (two intervals) and 1.5 s back, at a structure's first sample, inside a structure and
// inside the last one: one "Subtracting jump" of the whole step and the microcontroller's, one
// out-of-order data-status row at the resynchronised sample, and every row as the clean recording
// has it (the epoch offset places both recordings at the file's start).
TEST(V2Resync, AStepBackMovesTheEarlierSamplesByTheWholeStep) {
    const Made clean_made = made();
    const Rows clean = convert(clean_made.bytes);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    ASSERT_TRUE(clean.status_times.empty());
    const std::vector<int>& starts = clean_made.block_starts;
    ASSERT_GT(starts.size(), 100u);
    const int middle_start = starts[starts.size() / 2];
    ASSERT_GT(kSamples - starts.back(), 3) << "the last structure holds samples to step inside";
    struct Case {
        const char* name;
        int at;
        uint64_t back;
    };
    const Case cases[] = {
        {"20 ms at a structure start", middle_start, 20'000},
        {"20 ms inside a structure", middle_start + 5, 20'000},
        {"20 ms inside the last structure", kSamples - 3, 20'000},
        {"1.5 s at a structure start", middle_start, 1'500'000},
        {"1.5 s inside a structure", middle_start + 5, 1'500'000},
        {"1.5 s inside the last structure", kSamples - 3, 1'500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StepFaults f = step_back_faults(clean, information_of(clean_made.bytes), c.at, c.back);
        EXPECT_FALSE(f.any()) << said_faults(f);
    }
}

namespace {

// A step back of 20 ms and of 1.5 s at the first sample of every `stride`-th structure and
// inside it, each in a recording of its own: each damage's faults, counted by kind.
void sweep_steps_back(std::size_t stride, bool print) {
    const Made clean_made = made();
    const Rows clean = convert(clean_made.bytes);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    const std::array<int64_t, 3> clean_information = information_of(clean_made.bytes);
    const std::vector<int>& starts = clean_made.block_starts;
    int steps = 0;
    std::array<int, 7> kinds{};
    std::string faulty;
    for (std::size_t s = 1; s < starts.size(); s += stride) {
        const int end = s + 1 < starts.size() ? starts[s + 1] : kSamples;
        for (const int at : {starts[s], (starts[s] + end) / 2}) {
            const bool one_end_structure = at == starts[1] || at == starts.back();
            for (const uint64_t back : {uint64_t{20'000}, uint64_t{1'500'000}}) {
                const StepFaults f = step_back_faults(clean, clean_information, at, back, one_end_structure);
                ++steps;
                const bool each[] = {f.refused, f.no_line, f.warned, f.status_row, f.times, f.values, f.information};
                for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] += each[k];
                if (f.any() && faulty.size() < 4000)
                    faulty += "\n  " + std::to_string(back) + " us back at sample " + std::to_string(at) + ":" +
                              said_faults(f);
            }
        }
    }
    std::ostringstream summary;
    summary << steps << " steps back: " << kinds[0] << " refused, " << kinds[1] << " without the whole-step line, "
            << kinds[2] << " warned, " << kinds[3] << " without one status row at the step, " << kinds[4]
            << " with Times apart, " << kinds[5] << " with values apart, " << kinds[6] << " with the information apart";
    if (print) std::printf("%s\n", summary.str().c_str());
    EXPECT_TRUE(faulty.empty()) << summary.str() << faulty;
}

}  // namespace

namespace {

// The information of a recording's bytes.
wmtk_recording_info_t info_of(const std::vector<uint8_t>& bytes) {
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    wmtk_recording_info_t info{};
    wmtk_test::LogCapture quiet(true);
    EXPECT_TRUE(hdf_test::write_bytes(raw, bytes));
    EXPECT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
    return info;
}

struct Events {
    const char* name;
    int resync_at;
    uint64_t back;  // the sync clock's step back there
    int restart_at;
    uint64_t gap;  // the sync clock's step ahead at the restart (a reboot: the sensor was down)
};

// The conversion of a recording with `e`'s events, over the span (and with the epoch offset) that
// its samples' repaired times take: the converter's own decisions, whatever the information read
// counts.
Rows converted_whole(const Events& e, wmtk_recording_info_t span) {
    const uint64_t forward = 0 - e.gap;  // a step back of -gap: ahead
    const Made m = e.restart_at == e.resync_at || e.gap != 0 ? made(e.restart_at, forward, e.restart_at, 1'000'000)
                                                             : made(e.resync_at, e.back, e.restart_at, 1'000'000);
    // The repair keeps the last sample's time and moves the earlier ones by the step back: the span
    // lies that much earlier, and the epoch offset places the first sample at the file's start.
    span.start_sync_count -= e.back;
    span.end_sync_count += e.gap - e.back;
    span.epoch_time_offset_us += e.back;
    return convert(m.bytes, &span);
}

}  // namespace

// A resynchronisation and a restart of the microcontroller clock (from 1 s, about its power-on
// value) in one recording, in either order, near and far apart, and a reboot (the restart after
// the sync clock stepped 2 s ahead): the recording's own events, each converted as it is alone.
// Every sample at its Time with its values (the clean recording's rows, the reboot's gap bridged),
// the step back said as a jump, the restart said once, nothing left out, no out-of-order stamp.
TEST(V2Resync, AResyncAndARestartInOneRecordingConvertWhole) {
    const Made clean_made = made();
    const wmtk_recording_info_t span = info_of(clean_made.bytes);
    const Rows clean = convert(clean_made.bytes, &span);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    const std::vector<int>& starts = clean_made.block_starts;
    ASSERT_GT(starts.size(), 100u);
    const int a = starts[starts.size() / 3];
    const int b = starts[2 * starts.size() / 3];
    constexpr uint64_t kGap = 2'000'000;
    const Events cases[] = {
        {"20 ms back, then a restart", a, 20'000, b, 0},
        {"1.5 s back, then a restart", a, 1'500'000, b, 0},
        {"a restart, then 20 ms back", b, 20'000, a, 0},
        {"a restart, then 1.5 s back", b, 1'500'000, a, 0},
        {"1.5 s back inside a structure, a restart at the next", a + 5, 1'500'000, starts[starts.size() / 3 + 1], 0},
        {"a reboot after 2 s at a structure start", b, 0, b, kGap},
        {"a reboot after 2 s inside a structure", b + 5, 0, b + 5, kGap},
    };
    for (const Events& e : cases) {
        SCOPED_TRACE(e.name);
        const Rows r = converted_whole(e, span);
        ASSERT_EQ(r.status, 0) << r.log;
        if (e.back != 0) {
            EXPECT_NE(r.log.find("Subtracting jump " + std::to_string(e.back) + " from samples before " +
                                 std::to_string(e.resync_at) + ","),
                      std::string::npos);
        }
        std::size_t restarts = 0;
        for (std::size_t at = r.log.find("starts again"); at != std::string::npos;
             at = r.log.find("starts again", at + 1))
            ++restarts;
        EXPECT_EQ(restarts, 1u);
        EXPECT_EQ(r.log.find("left out"), std::string::npos);
        EXPECT_EQ(r.log.find("Out of order"), std::string::npos);
        // The clean rows, those from the restart on `gap` later; the reboot's gap bridged between.
        const std::size_t bridged = e.gap / kInterval;
        ASSERT_EQ(r.time.size(), clean.time.size() + bridged);
        const std::size_t moved = e.gap == 0 ? clean.time.size() : static_cast<std::size_t>(e.restart_at) + 1;
        std::size_t apart = 0;
        for (std::size_t row = 0; row < clean.time.size(); ++row) {
            const std::size_t got = row < moved ? row : row + bridged;
            apart += r.time[got] != clean.time[row] + (row < moved ? 0 : e.gap) ||
                     !std::equal(clean.values.begin() + static_cast<std::ptrdiff_t>(9 * row),
                                 clean.values.begin() + static_cast<std::ptrdiff_t>(9 * row + 9),
                                 r.values.begin() + static_cast<std::ptrdiff_t>(9 * got));
        }
        EXPECT_EQ(apart, 0u);
    }
}

TEST(V2Resync, AStepBackAtEveryFortiethStructure) { sweep_steps_back(40, false); }

TEST(V2Resync, DISABLED_AStepBackAtEveryTenthStructure) { sweep_steps_back(10, true); }

}  // namespace v2_resync_test
