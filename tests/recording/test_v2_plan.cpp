// The plan of a second-generation recording: sectors a file system moved (a cluster of 8 moved 10,
// 30 or 300 sectors, one sector moved a few sectors, pairs swapped, clusters shuffled over the
// whole file or within groups) are put back at their time with every sample, wherever they lie in
// the file; of two runs that claim the same times the longer is kept and the other left out with a
// line; a run that fits no hole is left out with a line. Rows are matched by Time against the
// conversion of the same recording in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_plan.h"
#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_plan_test {
namespace {

using Rows = hdf_test::V2Rows;
using Bytes = std::vector<uint8_t>;
constexpr std::size_t kSector = 512;
constexpr unsigned kRate = 128;

// The examples' motion at 128 Hz on steady clocks, `samples` long, in compressed blocks as the
// firmware's encoder fills them, from the second sector on.
Bytes made(int samples) {
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < samples; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * 1'000'000 / kRate;
        all.push_back(v2rec::motion_sample(i, kRate, v2rec::kSync0 + t, v2rec::kMcu0 + t));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    // The samples begin a sector of their own, as they do after a sensor's calibration: a run of
    // sectors moved from the first one on moves the recording's first samples.
    b.pad_block();
    const auto nominal = static_cast<int16_t>(1'000'000 / kRate);
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + 64));
        const std::vector<filtered_data_sample_t> next(all.begin() + static_cast<std::ptrdiff_t>(at), end);
        at += b.compressed(next, nominal).encoded_samples.size();
    }
    return b.bytes();
}

// The recording made once: 12,000 samples, about 600 sectors.
const Bytes& recording() {
    static const Bytes bytes = made(12000);
    return bytes;
}
const Rows& clean_rows() {
    static const Rows rows = hdf_test::convert_v2_rows(recording());
    return rows;
}

auto sector_at(Bytes& b, std::size_t s) { return b.begin() + static_cast<std::ptrdiff_t>(s * kSector); }

// `count` sectors from `from` on taken out and written again after the `by` sectors that followed
// them (by < 0: before the -by sectors that preceded them).
Bytes moved(Bytes b, std::size_t from, std::size_t count, long by) {
    if (by > 0) {
        std::rotate(sector_at(b, from), sector_at(b, from + count), sector_at(b, from + count + std::size_t(by)));
    } else {
        const std::size_t to = from - static_cast<std::size_t>(-by);
        std::rotate(sector_at(b, to), sector_at(b, from), sector_at(b, from + count));
    }
    return b;
}

Bytes swapped(Bytes b, std::size_t a, std::size_t c) {
    std::swap_ranges(sector_at(b, a), sector_at(b, a + 1), sector_at(b, c));
    return b;
}

using hdf_test::rows_missing;

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log's warnings, for a failure's message.
std::string warnings(const std::string& log) {
    std::string out;
    for (std::size_t at = log.find(":WRN:"); at != std::string::npos; at = log.find(":WRN:", at + 1))
        out += log.substr(at, log.find('\n', at) - at) + "\n";
    return out;
}

constexpr const char* kPlaced = "are out of the file's order: both clocks put them";

// Runs of sectors moved, near and far, both ways, and to either end of the file: every row at its Time with its values, its
// orientation and its status rows, one line for each run put back, nothing else said.
TEST(V2Plan, MovedSectorsArePutBackAtTheirTimeWithEverySample) {
    const Rows& clean = clean_rows();
    ASSERT_EQ(clean.status, 0);
    ASSERT_GT(recording().size() / kSector, 520u);
    struct Case {
        std::size_t from, count;
        long by;
        int placed;  // lines
    };
    const Case cases[] = {
        {100, 8, 10, 1},
        {100, 8, 30, 1},
        {100, 8, 300, 1},
        {420, 8, -300, 1},
        {200, 8, -30, 1},
        // One sector moved past 5 and 6 sectors (90 and 108 samples, either side of four sectors'),
        // and past a cluster of 8.
        {40, 1, 5, 1},
        {40, 1, 6, 1},
        {40, 1, 8, 1},
        {300, 1, -8, 1},
    };
    // The first sector of samples (the sectors before hold the configuration), and the last.
    std::size_t first = 0;
    while (recording()[first * kSector + 2] != SD_STRUCTURE_TYPE_DATA_COMPRESSED) ++first;
    const std::size_t sectors = recording().size() / kSector;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The last 8 sectors moved to the start, the first 8 to the end.
    all.push_back({sectors - 8, 8, -static_cast<long>(sectors - 8 - first), 1});
    all.push_back({first, 8, static_cast<long>(sectors - first - 8), 1});
    for (const Case& k : all) {
        SCOPED_TRACE(std::to_string(k.count) + " sectors from " + std::to_string(k.from) + " moved by " +
                     std::to_string(k.by));
        const Rows r = hdf_test::convert_v2_rows(moved(recording(), k.from, k.count, k.by));
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, clean.time);
        EXPECT_EQ(rows_missing(clean, r), 0) << warnings(r.log);
        EXPECT_EQ(r.orientation, clean.orientation);
        EXPECT_EQ(r.status_times, clean.status_times);
        EXPECT_EQ(count_of(r.log, kPlaced), k.placed) << warnings(r.log);
        EXPECT_EQ(count_of(r.log, ":WRN:"), k.placed) << warnings(r.log);
    }
}

// The data sectors of `b` (from the first sector of samples on) in clusters of 8, the last perhaps
// shorter (to the file's last byte), written in the order `order` gives them (cluster indices).
Bytes clusters_in_order(const Bytes& b, const std::vector<std::size_t>& order) {
    std::size_t first = 0;
    while (b[first * kSector + 2] != SD_STRUCTURE_TYPE_DATA_COMPRESSED) ++first;
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(first * kSector));
    for (const std::size_t k : order) {
        const std::size_t from = first + 8 * k;
        const std::size_t to = std::min(b.size(), (from + 8) * kSector);
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from * kSector),
                   b.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

std::size_t clusters_of(const Bytes& b) {
    std::size_t first = 0;
    while (b[first * kSector + 2] != SD_STRUCTURE_TYPE_DATA_COMPRESSED) ++first;
    return ((b.size() + kSector - 1) / kSector - first + 7) / 8;
}

// The clusters shuffled within groups of `group` clusters (all of them in one group when 0), by a
// fixed seed.
std::vector<std::size_t> shuffled(std::size_t clusters, std::size_t group, uint32_t seed) {
    std::vector<std::size_t> order(clusters);
    for (std::size_t k = 0; k < clusters; ++k) order[k] = k;
    std::mt19937 random(seed);
    const std::size_t g = group == 0 ? clusters : group;
    for (std::size_t from = 0; from < clusters; from += g) {
        for (std::size_t n = std::min(g, clusters - from); n > 1; --n) {
            std::swap(order[from + n - 1], order[from + random() % n]);
        }
    }
    return order;
}

// Clusters of 8 sectors as a file system or a recovery leaves them: shuffled over the whole file at
// three seeds, the last two written first in reverse order, and shuffled only within groups of 4
// clusters over a longer recording. The runs continue each other, not their neighbours in the
// file: every row at its Time with the clean conversion's values and orientation, nothing said lost
// or left out.
TEST(V2Plan, ClustersOutOfOrderAreChainedBackWithEverySample) {
    // Whole sectors: a cluster moved carries whole sectors.
    const auto whole = [](Bytes b) {
        b.resize(b.size() / kSector * kSector);
        return b;
    };
    const Bytes short_one = whole(made(3200));
    const Bytes long_one = whole(made(40000));
    const Rows short_clean = hdf_test::convert_v2_rows(short_one);
    const Rows long_clean = hdf_test::convert_v2_rows(long_one);
    ASSERT_EQ(short_clean.status, 0);
    ASSERT_EQ(long_clean.status, 0);
    const std::size_t n = clusters_of(short_one);
    std::vector<std::size_t> last_two_first = {n - 1, n - 2};
    for (std::size_t k = 0; k + 2 < n; ++k) last_two_first.push_back(k);
    struct Case {
        const char* what;
        const Bytes* bytes;
        const Rows* clean;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {"shuffled, seed 1", &short_one, &short_clean, shuffled(n, 0, 1)},
        {"shuffled, seed 2", &short_one, &short_clean, shuffled(n, 0, 2)},
        {"shuffled, seed 3", &short_one, &short_clean, shuffled(n, 0, 3)},
        {"the last two first, in reverse order", &short_one, &short_clean, last_two_first},
        {"shuffled within groups of 4", &long_one, &long_clean, shuffled(clusters_of(long_one), 4, 7)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Rows r = hdf_test::convert_v2_rows(clusters_in_order(*k.bytes, k.order));
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, k.clean->time);
        EXPECT_EQ(rows_missing(*k.clean, r), 0) << warnings(r.log);
        EXPECT_EQ(r.orientation, k.clean->orientation);
        for (const char* said : {"left out", "missing", "jump", "Out of order"}) {
            EXPECT_EQ(count_of(r.log, said), 0) << said << "\n" << warnings(r.log);
        }
        EXPECT_EQ(count_of(r.log, ":WRN:"), count_of(r.log, kPlaced) + count_of(r.log, "more runs of samples out of"))
            << warnings(r.log);
    }
}

// Two sectors swapped, 1 to 16 sectors apart: both put back, every row at its Time.
TEST(V2Plan, SwappedSectorsUpToSixteenApartKeepEveryRow) {
    const Rows& clean = clean_rows();
    for (std::size_t apart = 1; apart <= 16; ++apart) {
        SCOPED_TRACE("sectors 150 and " + std::to_string(150 + apart) + " swapped");
        const Rows r = hdf_test::convert_v2_rows(swapped(recording(), 150, 150 + apart));
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, clean.time);
        EXPECT_EQ(rows_missing(clean, r), 0) << warnings(r.log);
        EXPECT_EQ(r.orientation, clean.orientation);
        EXPECT_EQ(count_of(r.log, ":WRN:"), count_of(r.log, kPlaced)) << warnings(r.log);
        EXPECT_GE(count_of(r.log, kPlaced), 1);
    }
}

// The sample recording's sector 40 moved 8 sectors later: its 18 samples are put back at their
// time, and the 144 samples of the 8 sectors it passed stay.
TEST(V2Plan, TheSampleRecordingsSectorFortyMovedEightLaterLosesNothing) {
    const Bytes sample = [] {
        wmtk_test::LogCapture quiet;
        return wmtk::samples::sample_v2_recording();
    }();
    const Rows clean = hdf_test::convert_v2_rows(sample);
    ASSERT_EQ(clean.status, 0);
    const Rows r = hdf_test::convert_v2_rows(moved(sample, 40, 1, 8));
    ASSERT_EQ(r.status, 0) << warnings(r.log);
    EXPECT_EQ(r.time, clean.time);
    EXPECT_EQ(rows_missing(clean, r), 0) << warnings(r.log);
    EXPECT_EQ(r.orientation, clean.orientation);
    EXPECT_EQ(count_of(r.log, kPlaced), 1) << warnings(r.log);
    EXPECT_EQ(count_of(r.log, "left out"), 0) << warnings(r.log);
}

// A copy of sector `sector` whose compressed structures read `shift_us` later on both clocks.
Bytes shifted_copy(const Bytes& b, std::size_t sector, uint64_t shift_us) {
    Bytes s(b.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
            b.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSector));
    const auto le = [&](std::size_t p) {
        uint64_t v = 0;
        for (std::size_t k = 8; k-- > 0;) v = v << 8 | s[p + k];
        return v;
    };
    const auto put = [&](std::size_t p, uint64_t v) {
        for (std::size_t k = 0; k < 8; ++k) s[p + k] = uint8_t(v >> (8 * k));
    };
    for (std::size_t at = 0; at + 32 <= kSector;) {
        const std::size_t size = s[at] | std::size_t(s[at + 1]) << 8;
        if (size == 0 || at + size > kSector) break;
        if (s[at + 2] == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            put(at + 16, le(at + 16) + shift_us);
            put(at + 24, le(at + 24) + shift_us);
        }
        at += size;
    }
    return s;
}

Bytes inserted(Bytes b, std::size_t before_sector, const Bytes& sector) {
    b.insert(sector_at(b, before_sector), sector.begin(), sector.end());
    return b;
}

// The sample recording's first sector of samples (sector 12) swapped with one 1, 2, 5 or 16 sectors
// later: the file starts with a later sector, and the sectors between and the first one, behind
// it and out of order among themselves, are each put back before it. Likewise the last sector
// (189) with one 2 or 16 sectors before it.
TEST(V2Plan, SwapsWithTheFirstOrLastSectorOfTheSampleRecordingLoseNothing) {
    const Bytes sample = [] {
        wmtk_test::LogCapture quiet;
        return wmtk::samples::sample_v2_recording();
    }();
    const Rows clean = hdf_test::convert_v2_rows(sample);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(sample.size(), 190 * kSector);
    const std::pair<std::size_t, std::size_t> pairs[] = {{12, 13}, {12, 14},   {12, 17},
                                                         {12, 28}, {187, 189}, {173, 189}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE("sectors " + std::to_string(a) + " and " + std::to_string(b) + " swapped");
        const Rows r = hdf_test::convert_v2_rows(swapped(sample, a, b));
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, clean.time);
        EXPECT_EQ(rows_missing(clean, r), 0) << warnings(r.log);
        EXPECT_EQ(r.orientation, clean.orientation);
        EXPECT_EQ(count_of(r.log, "left out"), 0) << warnings(r.log);
        EXPECT_EQ(count_of(r.log, ":WRN:"), count_of(r.log, kPlaced)) << warnings(r.log);
    }
}

// Two runs that claim the same times: sectors 100-101 moved away, and a copy of sector 100 two
// intervals and a microsecond later on both clocks (whole steps; no sample's clocks repeat one of
// the run's), one 30 and the other 60 sectors on (either way round). The longer
// run is placed, wherever it lies in the file; the copy is left out, its line naming its samples,
// their count lost, its bytes and the run placed. Every row of the recording stays.
TEST(V2Plan, OfTwoRunsThatClaimTheSameTimesTheLongerIsPlaced) {
    const Rows& clean = clean_rows();
    const Bytes copy = shifted_copy(recording(), 100, 2'000'000 / kRate + 1);
    for (const bool copy_first : {true, false}) {
        SCOPED_TRACE(copy_first ? "the copy first in the file" : "the copy after the run");
        // The run 30 or 60 sectors on, the copy at the other place.
        Bytes b = moved(recording(), 100, 2, copy_first ? 60 : 30);
        b = inserted(b, copy_first ? 130 : 160, copy);
        const Rows r = hdf_test::convert_v2_rows(b);
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, clean.time);
        EXPECT_EQ(rows_missing(clean, r), 0) << warnings(r.log);
        EXPECT_EQ(count_of(r.log, kPlaced), 1) << warnings(r.log);
        ASSERT_EQ(count_of(r.log, "fit the same gap as samples "), 1) << warnings(r.log);
        const std::size_t line = r.log.find("fit the same gap as samples ");
        const std::size_t from = r.log.rfind('\n', line) + 1;
        const std::string said = r.log.substr(from, r.log.find('\n', line) - from);
        EXPECT_NE(said.find(") lie elsewhere in time on both clocks alike"), std::string::npos) << said;
        EXPECT_NE(said.find("(from byte "), std::string::npos) << said;
        EXPECT_NE(said.find("which are placed there: left out, 20 samples lost"), std::string::npos) << said;
        EXPECT_EQ(count_of(r.log, ":WRN:"), 2) << warnings(r.log);
    }
}

// Sectors whose clocks fit no hole of the recording exactly: a copy of sector 100 1.5 intervals
// later on both clocks, inserted 30 sectors on (no hole holds its times), and sector 100 itself
// taken out and written there 0.4 intervals later (its own hole holds it, but not a whole number of
// intervals from the samples on either side). Each is left out with a line; the copy costs nothing,
// the moved sector its own samples (bridged, and the row beside them).
TEST(V2Plan, ARunThatFitsNoHoleIsLeftOutWithALine) {
    const Rows& clean = clean_rows();
    const Bytes late = shifted_copy(recording(), 100, 3'000'000 / (2 * kRate));
    Bytes moved_late = recording();
    const Bytes off = shifted_copy(recording(), 100, 2'000'000 / (5 * kRate));
    std::copy(off.begin(), off.end(), sector_at(moved_late, 100));
    moved_late = moved(moved_late, 100, 1, 30);
    struct Case {
        const char* what;
        Bytes bytes;
        int least_missing, most_missing;
    };
    const Case cases[] = {{"a copy inserted", inserted(recording(), 130, late), 0, 0},
                          {"the sector moved", moved_late, 1, 21}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Rows r = hdf_test::convert_v2_rows(k.bytes);
        ASSERT_EQ(r.status, 0) << warnings(r.log);
        EXPECT_EQ(r.time, clean.time);
        const int missing = rows_missing(clean, r);
        EXPECT_GE(missing, k.least_missing);
        EXPECT_LE(missing, k.most_missing) << missing << "\n" << warnings(r.log);
        EXPECT_EQ(count_of(r.log, kPlaced), 0) << warnings(r.log);
        EXPECT_EQ(count_of(r.log, "left out"), 1) << warnings(r.log);
        EXPECT_EQ(count_of(r.log, ":WRN:"), 1) << warnings(r.log);
    }
}

// The plan's order on the clocks alone: a piece moved later put in its place, a stretch running
// on over a piece left out but not over one placed elsewhere (its samples are converted once).
TEST(V2Plan, TheOrderIsTheStretchesInTimeOrder) {
    // Milliseconds on both clocks, in file order: 3 and 4 lie after 8; 100 lies after the last
    // sample in time but not in the file (no hole fits it): kept at its time, last; 11.5 lies off
    // the recording's grid and is left out.
    const std::vector<uint64_t> us = {0,    1000,  2000,  5000,   6000,  7000,  8000,  3000, 4000,
                                      9000, 10000, 11000, 100000, 12000, 13000, 11500, 14000};
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    for (const uint64_t u : us) {
        kept.push_back(static_cast<uint32_t>(stm.size()));
        stm.push_back(1'000'000 + u);
        sync.push_back(stm.back() + 321);
    }
    const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0));
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 2},  {7, 8},   {3, 6},
                                                                       {9, 11}, {13, 16}, {12, 12}};
    ASSERT_EQ(plan.order.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(plan.order[k].first, expected[k].first) << k;
        EXPECT_EQ(plan.order[k].last, expected[k].second) << k;
    }
    std::vector<uint64_t> in_time;
    for (const wmtk::v2plan::Stretch& s : plan.order) {
        for (std::size_t k = s.first; k <= s.last; ++k) {
            if (us[k] != 11500) in_time.push_back(us[k]);
        }
    }
    EXPECT_TRUE(std::is_sorted(in_time.begin(), in_time.end()));
    EXPECT_EQ(in_time.size(), us.size() - 1);
}

// Another sensor's samples left out between two of our stretches (at our times, on its own
// microcontroller clock) stand for none of ours: the stretches do not run on over them, and ours
// that lie elsewhere in the file fill the hole between them.
TEST(V2Plan, AnotherSensorsSamplesLeftOutTakeNoneOfOurTime) {
    // Milliseconds of our clocks in file order (0 to 2 after 3 to 5); -1: another sensor's sample
    // at the time of our 3 to 5, left out before the plan.
    const std::vector<int> ms = {3, 4, 5, 0, 1, 2, -1, -1, -1, -1, 6, 7, 8};
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    for (std::size_t k = 0; k < ms.size(); ++k) {
        const uint64_t at = ms[k] >= 0 ? static_cast<uint64_t>(ms[k]) : 3 + (k - 6) % 3;
        if (ms[k] >= 0) kept.push_back(static_cast<uint32_t>(k));
        stm.push_back((ms[k] >= 0 ? 1'000'000 : 900'000'000) + at * 1000);
        sync.push_back(1'000'000 + at * 1000 + 321);
    }
    const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0));
    EXPECT_TRUE(
        std::all_of(plan.pieces.begin(), plan.pieces.end(), [](const wmtk::v2times::Placed& p) { return p.placed; }));
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {{3, 5}, {0, 2}, {6, 8}};
    ASSERT_EQ(plan.order.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(plan.order[k].first, expected[k].first) << k;
        EXPECT_EQ(plan.order[k].last, expected[k].second) << k;
    }
}

// Of two runs whose clocks repeat, a run moved in time on the shorter chain of samples continuing
// in time is the copy, whichever came first, and what it holds beyond the recording's times on the
// wrong side of the kept copies in the file is reported; a later copy of another device id is
// never taken over the first: samples given by their slot (both clocks step one interval per
// slot), in file order, the walk's repeats being those whose slot was read before.
TEST(V2Plan, OfRepeatedClocksTheRunThatFitsNowhereIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<uint64_t> slots;
        std::vector<wmtk::v2plan::RepeatChoice> chosen;
        std::vector<std::pair<std::size_t, std::size_t>> moved;  // left out with the copy
    };
    const auto run = [](uint64_t from, uint64_t to) {
        std::vector<uint64_t> out;
        for (uint64_t k = from; k <= to; ++k) out.push_back(k);
        return out;
    };
    const auto join = [](std::vector<std::vector<uint64_t>> parts) {
        std::vector<uint64_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        // Slots 10 to 12 written over with slots 20 to 22: the later ones continue their neighbours.
        {"copy first", join({run(0, 9), run(20, 22), run(13, 29)}), {{20, 22, 10}}, {}},
        // Slots 10 to 14 written over with slots 30 to 34, slots 29 to 32 moved to the end: those
        // continue slots 28 and 33 in time, a longer chain than the copy's, though shorter alone.
        {"copy first, the recording out of file order",
         join({run(0, 9), run(30, 34), run(15, 28), run(33, 39), run(29, 32)}),
         {{29, 30, 13}, {37, 39, 10}},
         {}},
        // The copy goes on as the recording does after it: nothing is reported with it.
        {"written twice", join({run(0, 12), run(10, 12), run(13, 20)}), {}, {}},
        {"stale copy later", join({run(0, 12), run(3, 5), run(16, 20)}), {}, {}},
        // Slots 3 to 5 written again and the recording on from there: the later copy is on the
        // longer chain, and nothing is reported with the first.
        {"written again, on from there", join({run(0, 5), run(3, 20)}), {{6, 8, 3}}, {}},
        // The same with slots 0 and 1 last: the first copy's run holds slots 2 to 4, inside the
        // recording's times, of its own; it is no copy moved in time, and stays.
        {"written again, the first copy's own inside", join({run(2, 8), run(5, 20), run(0, 1)}), {}, {}},
        // Slots 10 to 14 written over with slots 27 to 31, past the last: the copy continues itself
        // there as the later ones continue theirs; the later ones lie on the longer chain, and
        // slots 30 and 31 are reported with the copy. Mirrored: slots 20 to 24 written over with
        // slots 0 to 4, the first two before the recording's first (slot 2).
        {"copy past the end", join({run(0, 9), run(27, 31), run(15, 29)}), {{27, 29, 10}}, {{13, 14}}},
        {"copy before the start", join({run(2, 19), run(0, 4), run(25, 29)}), {}, {{18, 19}}},
    };
    constexpr uint64_t kInterval = 7812;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> sync, stm;
        std::vector<bool> dropped;
        std::vector<std::size_t> repeats;
        for (const uint64_t slot : c.slots) {
            const bool again = std::find(stm.begin(), stm.end(), 5'000'000 + slot * kInterval) != stm.end();
            if (again) repeats.push_back(sync.size());
            dropped.push_back(again);
            sync.push_back(10'000'000 + slot * kInterval);
            stm.push_back(5'000'000 + slot * kInterval);
        }
        std::vector<wmtk::v2plan::MovedCopy> moved;
        const auto chosen = wmtk::v2plan::choose_repeats(sync, stm, dropped, repeats, kInterval, &moved);
        // Each copy of another id than the one read first: nothing is chosen.
        const wmtk::v2plan::SameId other_id = [](std::size_t, std::size_t) { return false; };
        EXPECT_TRUE(wmtk::v2plan::choose_repeats(sync, stm, dropped, repeats, kInterval, nullptr, other_id).empty());
        ASSERT_EQ(moved.size(), c.moved.size());
        for (std::size_t k = 0; k < moved.size(); ++k) {
            EXPECT_EQ(moved[k].first, c.moved[k].first);
            EXPECT_EQ(moved[k].last, c.moved[k].second);
        }
        ASSERT_EQ(chosen.size(), c.chosen.size());
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            EXPECT_EQ(chosen[k].first, c.chosen[k].first);
            EXPECT_EQ(chosen[k].last, c.chosen[k].last);
            EXPECT_EQ(chosen[k].original, c.chosen[k].original);
        }
    }
}

// A run at another offset whose microcontroller clock goes on from ours by one interval while its
// sync times fall among ours: our own resynchronisation, or another sensor with our id whose clock
// lands on ours. The clocks keep both; the readings at the meeting decide where they part, and
// are asked only where the two runs meet (not across samples lost between them).
TEST(V2Plan, ReadingsThatPartAtAResynchronisationLeaveTheOtherSensorsRunOut) {
    struct Case {
        const char* what;
        uint64_t lost;  // our samples lost between the two runs on the microcontroller clock
        wmtk::recording::ReadingsMeet readings;
        bool asked, left_out;
    };
    const Case cases[] = {
        {"readings that part", 0, wmtk::recording::ReadingsMeet::part, true, true},
        {"readings that cannot tell", 0, wmtk::recording::ReadingsMeet::cannot_tell, true, false},
        {"readings that join", 0, wmtk::recording::ReadingsMeet::join, true, false},
        {"samples lost between", 4, wmtk::recording::ReadingsMeet::part, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Ours: 100 samples at 1 kHz, the sync clock 5 s ahead; then 40 at the sync times of our
        // last 50, a third of an interval off our grid, the microcontroller clock running on.
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        for (uint64_t j = 0; j < 140; ++j) {
            kept.push_back(static_cast<uint32_t>(j));
            const uint64_t mcu = 1'000'000 + j * 1000 + (j >= 100 ? k.lost * 1000 : 0);
            stm.push_back(mcu);
            sync.push_back(j < 100 ? mcu + 5'000'000 : 6'050'333 + (j - 100) * 1000);
        }
        bool asked = false;
        const wmtk::v2plan::ReadingsJudge judge = [&](const std::vector<std::size_t>& before,
                                                      const std::vector<std::size_t>& after, double steps) {
            asked = true;
            EXPECT_EQ(before, (std::vector<std::size_t>{92, 93, 94, 95, 96, 97, 98, 99}));
            EXPECT_EQ(after, (std::vector<std::size_t>{100, 101, 102, 103, 104, 105, 106, 107}));
            EXPECT_EQ(steps, 1.0);
            return k.readings;
        };
        const wmtk::v2plan::Plan plan =
            wmtk::v2plan::make_plan(wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0), 1'000'000, judge);
        EXPECT_EQ(asked, k.asked);
        const auto out = std::find_if(plan.pieces.begin(), plan.pieces.end(),
                                      [](const wmtk::v2times::Placed& p) { return !p.placed; });
        ASSERT_EQ(out != plan.pieces.end(), k.left_out);
        if (!k.left_out) continue;
        EXPECT_EQ(out->piece.first, 100u);
        EXPECT_EQ(out->piece.last, 139u);
        EXPECT_TRUE(out->has_rival && out->readings_part);
        EXPECT_EQ(out->parted_at, 99u);
    }
}

// The sensor started again after its offsets' runs: the runs of the next boot read the
// microcontroller clock from near its power-on value, below those of the boot before though later
// on the sync clock. Where the runs of the first boot overlap on the sync clock (a resynchronisation
// set it back among them) that clock orders nothing, and the microcontroller clock orders each
// boot's runs, the boots in the order of the sync clock: the next boot's run, written first in the
// file, goes last, however much of its head was lost (its clock reads less than the power-on value
// and the sync time since the boot before ended). A run whose clock reads more is no boot after:
// the microcontroller clock alone orders it.
TEST(V2Plan, TheRunsOfTheNextBootGoAfterThoseOfTheBootBefore) {
    struct Case {
        const char* what;
        uint64_t next_stm_us;  // the next boot's microcontroller clock at its first sample
        std::vector<std::pair<std::size_t, std::size_t>> order;
    };
    const Case cases[] = {
        {"its clock from the power-on value", 1'000'000, {{50, 249}, {0, 49}}},
        {"its head lost, its clock past the power-on value", 6'000'000, {{50, 249}, {0, 49}}},
        {"its clock beyond a restart in the gap", 60'000'000, {{0, 249}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // At 1 kHz, in file order: 50 samples of the next boot, its sync clock 1.851 s after the
        // boot before ends; 100 of ours, the sync clock 5 s ahead of the microcontroller clock;
        // 50 after a resynchronisation set it 3 s on; 50 more, set back among the sync times of
        // those 50 (a third of an interval off their grid).
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        const auto add = [&](uint64_t mcu, uint64_t at_sync) {
            kept.push_back(static_cast<uint32_t>(stm.size()));
            stm.push_back(mcu);
            sync.push_back(at_sync);
        };
        for (uint64_t j = 0; j < 50; ++j) add(k.next_stm_us + j * 1000, 110'000'000 + j * 1000);
        for (uint64_t j = 0; j < 100; ++j) add(100'000'000 + j * 1000, 105'000'000 + j * 1000);
        for (uint64_t j = 0; j < 50; ++j) add(100'100'000 + j * 1000, 108'100'000 + j * 1000);
        for (uint64_t j = 0; j < 50; ++j) add(100'200'000 + j * 1000, 108'120'333 + j * 1000);
        const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0));
        EXPECT_TRUE(std::all_of(plan.pieces.begin(), plan.pieces.end(),
                                [](const wmtk::v2times::Placed& p) { return p.placed; }));
        std::vector<std::pair<std::size_t, std::size_t>> order;
        for (const wmtk::v2plan::Stretch& s : plan.order) order.emplace_back(s.first, s.last);
        if (order.empty()) order.emplace_back(0, stm.size() - 1);  // in the file's order
        EXPECT_EQ(order, k.order);
    }
}

}  // namespace
}  // namespace v2_plan_test
