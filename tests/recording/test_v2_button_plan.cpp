// Button presses of second-generation recordings as the conversion places its samples: a press
// among samples left out (another sensor's sector, another recording's cluster) or outside the
// recording's span is neither written nor found by the transition search, a press whose samples the
// repair moves (the sync clock set ahead after it) is written and found at the moved time, and on a
// file whose sectors are out of order the presses come in the order of the rows, time order. The
// conversion's annotation rows and the search agree.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_button_plan_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kRate = 100;
constexpr uint64_t kInterval = 1'000'000 / kRate;
constexpr int kSamples = 2500;
constexpr std::size_t kSector = 512;

struct Made {
    Bytes bytes;
    std::size_t first_data = 0;         // the first data sector
    std::vector<std::size_t> press_at;  // each press's byte
    std::vector<uint64_t> press_sync;   // and its sync time
};

// 25 s of the examples' motion at 100 Hz, the microcontroller clock from `mcu0`, the sync clock
// from `sync0` and `jump` us ahead from sample `jump_at` on; a single press of button 1 after each
// sample of `presses`, stamped 3 ms after it.
Made made(uint64_t mcu0, const std::vector<int>& presses, int jump_at = kSamples, uint64_t jump = 0,
          uint64_t sync0 = v2rec::kSync0) {
    const auto sync = [&](int i) { return sync0 + uint64_t(i) * kInterval + (i >= jump_at ? jump : 0); };
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < kSamples; ++i) all.push_back(v2rec::motion_sample(i, kRate, sync(i), mcu0 + i * kInterval));
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    b.pad_block();
    Made m;
    m.first_data = b.position() / kSector;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const auto press = std::upper_bound(presses.begin(), presses.end(), static_cast<int>(at) - 1);
        const std::size_t stop = press == presses.end() ? all.size() : static_cast<std::size_t>(*press) + 1;
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(stop, at + 64));
        at += b.compressed({all.begin() + static_cast<std::ptrdiff_t>(at), end}, int16_t{kInterval})
                  .encoded_samples.size();
        if (press != presses.end() && at == stop) {
            const int i = *press;
            m.press_sync.push_back(sync(i) + 3000);
            m.press_at.push_back(
                b.button_press(BUTTON_1_SINGLE_PRESS, mcu0 + i * kInterval + 3000, m.press_sync.back(), 0));
        }
    }
    m.bytes = b.bytes();
    return m;
}

struct Found {
    std::vector<uint64_t> written;    // the conversion's annotation times, less the epoch offset
    std::vector<uint64_t> run;        // the same, of a conversion run (whose converter takes over
                                      // the walk its information read made)
    std::vector<uint64_t> searched;   // the transitions the search finds in turn from the start
    std::vector<uint64_t> unplanned;  // the same, given information that was not read (no plan)
};

// The transitions the search finds in turn from the start of `raw` with `info`.
std::vector<uint64_t> search(const std::string& raw, wmtk_recording_info_t* info) {
    std::vector<uint64_t> times;
    int64_t position = 0;
    for (int k = 0; k < 10; ++k) {
        uint64_t time = 0;
        EXPECT_EQ(wmtk_find_button_transition(raw.c_str(), info, &time, &position, 1, nullptr, 0), WMTK_OK);
        if (time == 0) break;
        times.push_back(time);
    }
    return times;
}

Found presses_of(const Bytes& bytes) {
    Found found;
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    EXPECT_TRUE(hdf_test::write_bytes(raw, bytes));
    const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
    EXPECT_EQ(c.status, 0) << c.log;
    for (const uint64_t t : hdf_test::annotation_times(h5)) found.written.push_back(t - c.epoch);
    {
        wmtk_test::LogCapture quiet;
        EXPECT_EQ(wmtk_test::convert_raw_to_hdf(raw, h5), WMTK_OK);
    }
    for (const uint64_t t : hdf_test::annotation_times(h5)) found.run.push_back(t - c.epoch);
    wmtk_recording_info_t info{};
    wmtk_test::LogCapture quiet;
    EXPECT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
    found.searched = search(raw, &info);
    wmtk_recording_info_t unread{};
    found.unplanned = search(raw, &unread);
    return found;
}

TEST(V2ButtonPlan, TheSearchAndTheConversionTakePressesAsTheSamplesArePlaced) {
    const std::vector<int> ours = {500, 2000};
    // The sync clock set 1.5 s ahead at sample 1500: the repair moves the samples before it, and
    // the press after sample 500 with them.
    const Made jumped = made(v2rec::kMcu0, ours, 1500, 1'500'000);
    // Another sensor's sector (the same sync clock, its own microcontroller clock) holding a press,
    // inserted among ours at the same time.
    const Made clean = made(v2rec::kMcu0, ours);
    const Made other = made(v2rec::kMcu0 + 987'654'321, {1200});
    const std::size_t sector = other.press_at[0] / kSector;
    Bytes with_other = clean.bytes;
    with_other.insert(with_other.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                      other.bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                      other.bytes.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSector));
    // A press after the last sample lies outside the recording's span: no row, no transition.
    const Made last_pressed = made(v2rec::kMcu0, {500, kSamples - 1});
    struct Case {
        const char* name;
        const Bytes& bytes;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"in order", clean.bytes, clean.press_sync},
        {"a press after the last sample", last_pressed.bytes, {last_pressed.press_sync[0]}},
        {"the sync clock set ahead after the first press",
         jumped.bytes,
         {jumped.press_sync[0] + 1'500'000, jumped.press_sync[1]}},
        {"another sensor's sector with a press", with_other, clean.press_sync},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = presses_of(k.bytes);
        EXPECT_EQ(found.written, k.expected);
        EXPECT_EQ(found.run, k.expected);
        EXPECT_EQ(found.searched, k.expected);
    }
}

// The data sectors of `m` in the order `order` gives them (counted from its first data sector).
Bytes reordered(const Made& m, const std::vector<std::size_t>& order) {
    Bytes out(m.bytes.begin(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.first_data * kSector));
    for (const std::size_t k : order) {
        const auto from = m.bytes.begin() + static_cast<std::ptrdiff_t>((m.first_data + k) * kSector);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(kSector));
    }
    return out;
}

// Data sectors in file order, changed as a file system leaves clusters of 8: the search goes through
// the presses in the order of the rows the conversion writes, at their Times, and neither holds a
// press of the data the conversion leaves out.
TEST(V2ButtonPlan, ReorderedFilesTheSearchFindsTheRowsTheConversionWrites) {
    const std::vector<int> ours = {300, 800, 1300, 1800, 2300};
    const Made clean = made(v2rec::kMcu0, ours);
    const Made jumped = made(v2rec::kMcu0, ours, 1500, 1'500'000);
    // 8 sectors of the same sensor's recording an hour later, one of them holding a press.
    const Made later = made(v2rec::kMcu0 + 3'600'000'000, {1200}, kSamples, 0, v2rec::kSync0 + 3'600'000'000);
    const std::size_t n = clean.bytes.size() / kSector - clean.first_data;
    ASSERT_EQ(jumped.bytes.size(), clean.bytes.size());
    std::vector<std::size_t> in_order(n);
    for (std::size_t k = 0; k < n; ++k) in_order[k] = k;
    std::vector<std::size_t> reversed(in_order.rbegin(), in_order.rend());
    std::vector<std::size_t> moved = in_order;  // the 5th cluster written after the last
    std::rotate(moved.begin() + 32, moved.begin() + 40, moved.end());
    std::vector<std::size_t> last_first = in_order;  // the last two clusters written first
    std::rotate(last_first.begin(), last_first.end() - 16, last_first.end());
    std::vector<std::size_t> swapped = in_order;  // neighbouring clusters swapped
    for (std::size_t k = 0; k + 16 <= n; k += 16)
        std::swap_ranges(swapped.begin() + k, swapped.begin() + k + 8, swapped.begin() + k + 8);
    Bytes with_later = clean.bytes;
    const std::size_t from = later.press_at[0] / kSector - 4;
    with_later.insert(with_later.begin() + static_cast<std::ptrdiff_t>((clean.first_data + n / 2) * kSector),
                      later.bytes.begin() + static_cast<std::ptrdiff_t>(from * kSector),
                      later.bytes.begin() + static_cast<std::ptrdiff_t>((from + 8) * kSector));
    // The later cluster lies on the recording's clocks and meets none of its samples: kept at its
    // time (both readings said), its press with it.
    std::vector<uint64_t> with_later_times = clean.press_sync;
    with_later_times.push_back(later.press_sync[0]);
    std::vector<uint64_t> jumped_times = jumped.press_sync;  // the repair moves the samples before the jump
    for (std::size_t k = 0; k < ours.size(); ++k) jumped_times[k] += ours[k] < 1500 ? 1'500'000 : 0;
    // Where the conversion's placing is not what the case is about, only the search is held to it.
    struct Case {
        const char* name;
        Bytes bytes;
        const std::vector<uint64_t>* expected;
    };
    const Case cases[] = {
        {"every sector reversed", reordered(clean, reversed), &clean.press_sync},
        {"a cluster written after the last", reordered(clean, moved), &clean.press_sync},
        {"the last two clusters written first", reordered(clean, last_first), &clean.press_sync},
        {"neighbouring clusters swapped", reordered(clean, swapped), &clean.press_sync},
        {"the sync clock set ahead, neighbouring clusters swapped", reordered(jumped, swapped), &jumped_times},
        {"the sync clock set ahead, every sector reversed", reordered(jumped, reversed), nullptr},
        {"the sync clock set ahead, the last two clusters first", reordered(jumped, last_first), nullptr},
        {"a later recording's cluster with a press inside", with_later, &with_later_times},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = presses_of(k.bytes);
        if (k.expected != nullptr) {
            EXPECT_EQ(found.written, *k.expected);
        }
        EXPECT_FALSE(found.written.empty());
        EXPECT_EQ(found.searched, found.written);
        EXPECT_EQ(found.run, found.written);  // a run's converter takes over its information's walk
    }
}

// Files joined from two recordings of the sensor (as `cat` leaves them), the first ending or cut
// inside a sector, so that the second's file header lies off the sector grid: both searches, with
// the plan and without one (the information not read), find the presses of both recordings at
// their times, in time order, as the conversion writes them. A press of ours cut short by the
// header keeps its row where its time lies whole before it.
TEST(V2ButtonPlan, JoinedFilesBothSearchesFindTheRowsTheConversionWrites) {
    // Our last press follows our last sample: in the joined file it lies inside the span.
    const Made ours = made(v2rec::kMcu0, {300, 1800, kSamples - 1});
    const uint64_t later_by = 90'000'000;
    const Made later = made(v2rec::kMcu0 + later_by, {700, 2100}, kSamples, 0, v2rec::kSync0 + later_by);
    ASSERT_NE(ours.bytes.size() % kSector, 0u);
    // Our last press is our last structure but the link after it.
    const std::size_t last_press_end = ours.press_at.back() + 28;
    ASSERT_EQ(ours.bytes.size(), last_press_end + 8);
    const auto cat = [](const Bytes& a, std::size_t cut, const Bytes& b) {
        Bytes out(a.begin(), a.end() - static_cast<std::ptrdiff_t>(cut));
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    Bytes on_grid = ours.bytes;  // ours ending in zeros to its sector's end
    on_grid.resize((on_grid.size() / kSector + 1) * kSector, 0);
    std::vector<uint64_t> both = ours.press_sync;
    both.insert(both.end(), later.press_sync.begin(), later.press_sync.end());
    std::vector<uint64_t> without_last = both;
    without_last.erase(without_last.begin() + 2);
    struct Case {
        const char* name;
        Bytes bytes;
        const std::vector<uint64_t>& expected;
    };
    const Case cases[] = {
        {"a later one joined where ours ends", cat(ours.bytes, 0, later.bytes), both},
        // Its selected option is the header's: the press is written as it stands.
        {"ours cut inside its last press after its time", cat(ours.bytes, 8 + 4, later.bytes), both},
        {"ours cut inside its last press's time", cat(ours.bytes, 8 + 10, later.bytes), without_last},
        {"ours cut inside a sample block", cat(ours.bytes, 100, later.bytes), without_last},
        {"a later one, then ours", cat(later.bytes, 0, ours.bytes), both},
        {"ours to its sector's end, then a later one", cat(on_grid, 0, later.bytes), both},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = presses_of(k.bytes);
        EXPECT_EQ(found.written, k.expected);
        EXPECT_EQ(found.searched, k.expected);
        EXPECT_EQ(found.unplanned, k.expected);
    }
}

}  // namespace
}  // namespace v2_button_plan_test
