// The recording information of a second-generation recording must bound the recording as its
// conversion does: the information's sample count, first and last sync time against the
// conversion's rows and the times of the first and last sample it keeps, for damage at the first or
// last samples and for recordings rearranged, repeated, joined or mixed with other data. The cases
// damage the examples' sample recording (sectors 12 to 189, 3,200 samples at 128 Hz, device id
// 2042), and a recording made at 20 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/damage_promise.h"
#include "recording/sample_v2_conversion.h"
#include "recording/v2_motion.h"
#include "support/log_capture.h"

namespace v2_info_agrees {
namespace {

using wmtk_test::RecordingDamage;
using wmtk_test::V2DamageLayout;

constexpr int64_t kHour = 3'600'000'000;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kOwnClock = 987'654'321;  // another sensor's microcontroller clock, from ours
constexpr double kInterval = 1e6 / 128;

std::string sample_path() { return std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw"; }

// What the information says, in Time (epoch) microseconds.
struct Info {
    int status = -1;
    int64_t count = 0;
    uint64_t start = 0;  // one interval before the first sample, as the count places it
    uint64_t end = 0;    // the last sample
};

Info read_info(const std::string& raw) {
    Info r;
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    if (f == nullptr) return r;
    wmtk_recording_info_t info{};
    {
        wmtk_test::LogCapture quiet(true);
        r.status = wmtk_read_file_info_2001(f, &info);
    }
    std::fclose(f);
    r.count = info.num_samples;
    r.start = info.start_sync_count + info.epoch_time_offset_us;
    r.end = info.end_sync_count + info.epoch_time_offset_us;
    return r;
}

// The Time of the first and the last sample the conversion keeps, whether or not they lie in the
// span it converts: each kept sample's Time is in its debug log, as the sample goes to the output
// ("new_sample.v2_sync_val64_us =T") or is passed by as outside the span ("<case>: T < start or
// T > end"; a grid time past the end is logged so too, and lies before a kept sample's).
struct Kept {
    uint64_t first = UINT64_MAX, last = 0;
};
Kept kept_samples(const std::string& log) {
    Kept k;
    const auto take = [&](uint64_t t) {
        k.first = std::min(k.first, t);
        k.last = std::max(k.last, t);
    };
    for (std::size_t at = log.find("new_sample.v2_sync_val64_us ="); at != std::string::npos;
         at = log.find("new_sample.v2_sync_val64_us =", at + 1)) {
        take(std::strtoull(log.c_str() + at + 29, nullptr, 10));
    }
    for (std::size_t at = log.find(" or "); at != std::string::npos; at = log.find(" or ", at + 1)) {
        const std::size_t line = log.rfind('\n', at);
        const std::size_t colon = log.find(": ", line == std::string::npos ? 0 : line);
        if (colon == std::string::npos || colon > at) continue;
        char* rest = nullptr;
        const uint64_t t = std::strtoull(log.c_str() + colon + 2, &rest, 10);
        if (rest != nullptr && std::strncmp(rest, " < ", 3) == 0) take(t);
    }
    return k;
}

// How the information and the conversion of one recording bound it.
struct Bounds {
    Info info;
    std::size_t rows = 0;  // of the conversion over the information's span, as a conversion run does
    Kept kept;
    std::string said;  // the conversion's warnings and repairs, for a failure's message
};

Bounds bounds_of(const std::vector<uint8_t>& bytes) {
    Bounds b;
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    if (!hdf_test::write_bytes(raw, bytes)) return b;
    b.info = read_info(raw);
    const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
    EXPECT_EQ(c.status, 0);
    b.rows = hdf_test::read_dataset<uint64_t>(h5, "/Sensors/" + std::string(c.device.case_id) + "/Time").size();
    b.kept = kept_samples(c.log);
    for (std::size_t at = 0, end = 0; at < c.log.size(); at = end + 1) {
        end = c.log.find('\n', at);
        if (end == std::string::npos) end = c.log.size();
        const std::string line = c.log.substr(at, end - at);
        if (line.find("WRN") != std::string::npos || line.find(" jump ") != std::string::npos) b.said += line + "\n";
    }
    return b;
}

// Whether `a` and `b` lie within half a sample interval (`interval` us) of each other.
bool near(uint64_t a, uint64_t b, double interval = kInterval) {
    return static_cast<double>(std::llabs(static_cast<long long>(a - b))) < interval / 2;
}

// The sync clock alone steps by `shift_us` at compressed structure `index` (a resynchronisation of
// the mesh's clock): every later structure's sync time moves with it.
RecordingDamage sync_step_from(const V2DamageLayout& layout, std::size_t index, int64_t shift_us) {
    std::vector<uint64_t> heads;
    for (std::size_t k = index; k < layout.structures.size(); ++k) heads.push_back(layout.structures[k].offset);
    RecordingDamage d;
    d.name =
        "sync clock steps " + std::to_string(shift_us / 1000) + " ms at compressed structure " + std::to_string(index);
    d.apply = [heads, shift_us](std::vector<uint8_t>& b) {
        for (const uint64_t h : heads) {
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k) v = v << 8 | b[h + 16 + static_cast<uint64_t>(k)];
            v += static_cast<uint64_t>(shift_us);
            for (int k = 0; k < 8; ++k) b[h + 16 + static_cast<uint64_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
        }
    };
    return d;
}

// `first` and then `then` applied to the same bytes, named by both.
RecordingDamage both(RecordingDamage first, const RecordingDamage& then, const std::string& name) {
    first.name = name;
    first.apply = [a = first.apply, b = then.apply](std::vector<uint8_t>& bytes) {
        a(bytes);
        b(bytes);
    };
    return first;
}

// Each damage of `clean` (the sample recording, or a recording made at another rate: `interval`
// us): the information's count, first and last time against the conversion's rows (over the
// information's span, as a conversion run takes it) and its first and last kept sample. The clean
// recording gives the relation: one row more than the count, the first sample one interval after
// the start.
void expect_agreement(const std::vector<RecordingDamage>& cases, std::vector<uint8_t> clean = {},
                      double interval = kInterval) {
    if (clean.empty()) {
        std::ifstream in(sample_path(), std::ios::binary);
        clean.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    wmtk_set_log_level(WMTK_LL_WARNING);
    const Bounds reference = bounds_of(clean);
    ASSERT_EQ(reference.info.status, 0);
    const int64_t extra_rows = static_cast<int64_t>(reference.rows) - reference.info.count;
    const auto first = [&](const Info& i) { return i.start + static_cast<uint64_t>(interval); };
    ASSERT_TRUE(near(reference.kept.first, first(reference.info), interval));
    ASSERT_EQ(reference.kept.last, reference.info.end);
    for (const RecordingDamage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = clean;
        d.apply(bytes);
        const Bounds b = bounds_of(bytes);
        EXPECT_EQ(b.info.status, 0);
        if (b.info.status != 0) continue;
        EXPECT_EQ(static_cast<int64_t>(b.rows), b.info.count + extra_rows) << b.said;
        EXPECT_TRUE(near(b.kept.first, first(b.info), interval))
            << "first kept " << b.kept.first << ", information's first " << first(b.info);
        EXPECT_TRUE(near(b.kept.last, b.info.end, interval))
            << "last kept " << b.kept.last << ", information's " << b.info.end;
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
}

// Another sensor's sectors at the first or last samples (its sync clock the mesh's, its
// microcontroller clock its own): in place of ours, inserted before or after ours, with its own id
// and with ours (before the first sector or after the last, recorded with it, only its clocks tell
// it apart; in place of ours it is what a microcontroller that started again looks like, and is
// kept); followed by a damaged time; eight of them; before a last sector of one structure.
TEST(V2InfoAgrees, AnotherSensorsRunAtAnEndIsLeftOutOfTheCount) {
    const V2DamageLayout layout = wmtk_test::v2_layout(sample_path());
    ASSERT_EQ(layout.structures.size(), 356u);
    const auto other = [&](int64_t sector, int64_t where, uint32_t id, int64_t clock = kOwnClock) {
        return wmtk_test::v2_other_sensor(layout, 100 + (sector % 8), sector, where, id, clock);
    };
    std::vector<RecordingDamage> cases;
    for (const uint32_t id : {2043u, 2042u}) {
        for (const auto& [sector, where] : {std::pair{12, 0}, std::pair{12, 1}, std::pair{189, 0}, std::pair{188, 1},
                                            std::pair{11, 1}, std::pair{189, 1}})
            cases.push_back(other(sector, where, id));
    }
    cases.push_back(other(189, 1, 2043, -kOwnClock));
    cases.back().name += ", its clock behind ours";
    cases.push_back(other(11, 1, 2042, 1'000'000));
    cases.back().name += ", its clock a second ahead of ours";
    cases.push_back(other(189, 1, 2042, -1'000'000));
    cases.back().name += ", its clock a second behind ours";
    // Our first structure after it with a damaged sync time: a run of damaged times at the start,
    // timed by the samples after it.
    std::size_t after = 0;
    while (layout.structures[after].offset < 13 * 512) ++after;
    for (const auto& [sector, where, hit] : {std::tuple{12, 0, after}, std::tuple{11, 1, std::size_t{0}}}) {
        const RecordingDamage bit = wmtk_test::v2_structure_bit(layout, hit, 18, 2);
        const RecordingDamage sensor = other(sector, where, 2043);
        cases.push_back(both(bit, sensor, sensor.name + ", after " + bit.name));
    }
    for (const int64_t first : {12, 182}) {
        RecordingDamage d = other(first, 0, 2043);
        for (int64_t k = 1; k < 8; ++k) d = both(d, other(first + k, 0, 2043), d.name);
        d.name = "eight sectors of sensor 2043 in place of sectors " + std::to_string(first) + " on";
        cases.push_back(d);
    }
    // Its 13 samples must not be taken for a run of damaged times at the end.
    for (const uint32_t id : {2042u, 2043u}) {
        RecordingDamage cut;
        cut.apply = [at = layout.structures.back().offset + 512](std::vector<uint8_t>& b) { b.resize(at); };
        const RecordingDamage sensor = other(188, 1, id);
        cases.push_back(both(sensor, cut, sensor.name + ", the last sector cut after its first structure"));
    }
    expect_agreement(cases);
}

// Other damage at the first or last samples: a damaged device id (both clocks continue), runs of a
// later or earlier recording (and a pause before the last sectors), resynchronisations of the sync clock, sectors out of their place,
// damaged times of the first and last structures.
TEST(V2InfoAgrees, OtherDamageAtAnEndIsCountedAsTheConversionKeepsIt) {
    const V2DamageLayout layout = wmtk_test::v2_layout(sample_path());
    ASSERT_EQ(layout.structures.size(), 356u);
    const std::size_t last = layout.structures.size() - 1;
    std::vector<RecordingDamage> cases;
    for (const std::size_t s : {std::size_t{0}, std::size_t{1}, last - 1, last})
        cases.push_back(wmtk_test::v2_structure_bytes(layout, s, 4, {0xFB, 0x07, 0x00, 0x00}));
    // First in the file and later, last and earlier (40 s: before the first sample; an hour: a
    // time before 0 us); last and an hour later is the recording resumed after a pause.
    for (const int64_t n : {2, 8, 64}) {
        for (const int64_t shift : {kHour, kDay, -kHour})
            cases.push_back(wmtk_test::v2_sectors_shifted(layout, 12, n, shift));
        for (const int64_t shift : {int64_t{-40'000'000}, -kHour})
            cases.push_back(wmtk_test::v2_sectors_shifted(layout, 190 - n, n, shift));
    }
    cases.push_back(wmtk_test::v2_sectors_shifted(layout, 188, 2, kHour));
    for (const int64_t shift : {20'000, -20'000, 1'500'000}) {
        for (const std::size_t s : {std::size_t{1}, std::size_t{3}, last - 1, last})
            cases.push_back(sync_step_from(layout, s, shift));
    }
    cases.push_back(wmtk_test::v2_sector_moved(layout, 12, 8));
    cases.push_back(wmtk_test::v2_sector_moved(layout, 181, 8));
    cases.push_back(wmtk_test::v2_sectors_swapped(layout, 12));
    cases.push_back(wmtk_test::v2_sectors_swapped(layout, 188));
    // A step, a few steps and 4295 s on the sync clock; a few steps on the microcontroller clock.
    for (const std::size_t s : {std::size_t{0}, last}) {
        for (const auto& [at, bit] : {std::pair{17, 5}, std::pair{18, 2}, std::pair{20, 0}, std::pair{26, 5}})
            cases.push_back(wmtk_test::v2_structure_bit(layout, s, static_cast<std::size_t>(at), bit));
    }
    expect_agreement(cases);
}

// Sectors out of their place at the first or last samples, swapped or moved at any distance, one
// or a cluster of 8: the information places them at their times as the conversion's plan does.
TEST(V2InfoAgrees, SectorsOutOfPlaceAtAnEndAreCountedAsTheConversionPlacesThem) {
    const V2DamageLayout layout = wmtk_test::v2_layout(sample_path());
    std::vector<RecordingDamage> cases;
    for (const int64_t apart : {2, 8, 30}) {
        cases.push_back(wmtk_test::v2_sectors_swapped(layout, 12, apart));
        cases.push_back(wmtk_test::v2_sectors_swapped(layout, 189 - apart, apart));
    }
    for (const int64_t by : {30, 100}) {
        cases.push_back(wmtk_test::v2_sector_moved(layout, 12, by));
        cases.push_back(wmtk_test::v2_sector_moved(layout, 189 - by, by));
    }
    // Sectors 12-19 moved 10 later, and sectors 172-179 moved to the end.
    for (const int64_t first : {12, 172}) {
        RecordingDamage d = wmtk_test::v2_sector_moved(layout, first, 17);
        for (int k = 1; k < 8; ++k) d = both(d, wmtk_test::v2_sector_moved(layout, first, 17), d.name);
        d.name = "sectors " + std::to_string(first) + " to " + std::to_string(first + 7) + " moved 10 sectors later";
        cases.push_back(d);
    }
    expect_agreement(cases);
}

// The sample recording rearranged: the header's 12 sectors, then its 178 data sectors (or copies
// of them) in another order.
constexpr std::size_t kSector = 512;
constexpr std::size_t kFirstData = 12;
constexpr int64_t kRecordingUs = 25'000'000;  // 3,200 samples at 128 Hz

// Adds `delta` to the 8-byte little-endian value at byte `at`.
void add_le(std::vector<uint8_t>& b, std::size_t at, int64_t delta) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
    v += static_cast<uint64_t>(delta);
    for (std::size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The clean recording with both clocks of every structure moved by `shift_us`, the microcontroller
// clock by `mcu_us` more, and, when `id` is set, that device id.
std::vector<uint8_t> moved(const std::vector<uint8_t>& clean, const V2DamageLayout& layout, int64_t shift_us,
                           int64_t mcu_us = 0, uint32_t id = 0) {
    std::vector<uint8_t> b = clean;
    for (const wmtk_test::V2Structure& s : layout.structures) {
        add_le(b, s.offset + 16, shift_us);
        add_le(b, s.offset + 24, shift_us + mcu_us);
        for (std::size_t k = 0; id != 0 && k < 4; ++k) b[s.offset + 4 + k] = static_cast<uint8_t>(id >> (8 * k));
    }
    return b;
}

// The data sectors of `file`, each its own piece.
std::vector<std::vector<uint8_t>> data_sectors(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t at = kFirstData * kSector; at + kSector <= file.size(); at += kSector)
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + kSector));
    return out;
}

// The clean recording's header, then `sectors` in order.
std::vector<uint8_t> joined(const std::vector<uint8_t>& clean, const std::vector<std::vector<uint8_t>>& sectors) {
    std::vector<uint8_t> b(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(kFirstData * kSector));
    for (const std::vector<uint8_t>& s : sectors) b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The data sectors of `copies` recordings one after the other, each the sample with its clocks
// continued from the one before.
std::vector<std::vector<uint8_t>> repeated(const std::vector<uint8_t>& clean, const V2DamageLayout& layout,
                                           int copies) {
    std::vector<std::vector<uint8_t>> out;
    for (int k = 0; k < copies; ++k) {
        const std::vector<std::vector<uint8_t>> next = data_sectors(moved(clean, layout, k * kRecordingUs));
        out.insert(out.end(), next.begin(), next.end());
    }
    return out;
}

// Sectors [from, to) written after the rest.
std::vector<std::vector<uint8_t>> to_end(std::vector<std::vector<uint8_t>> s, std::size_t from, std::size_t to) {
    std::rotate(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to), s.end());
    return s;
}

// Recordings out of the file's order, repeated, relabelled or holding another sensor's or
// recording's sectors: the information counts the conversion's rows and gives its first and last
// times, whatever the plan keeps; where the plan places every sample, the rows are as many as the
// same samples in order give. Each case once ended the information at a window of its end samples
// while the conversion kept the samples between, or the other way round.
TEST(V2InfoAgrees, TheInformationCountsWhatTheConversionWritesOnEveryInput) {
    std::ifstream in(sample_path(), std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const V2DamageLayout layout = wmtk_test::v2_layout(sample_path());
    ASSERT_EQ(layout.structures.size(), 356u);
    const std::vector<std::vector<uint8_t>> ours = data_sectors(clean);
    ASSERT_EQ(ours.size(), 178u);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> in_order;  // the same samples in order (empty: the clean recording)
        bool whole = true;              // the plan places every sample (else it may leave runs out)
    };
    std::vector<Case> cases;
    const std::vector<std::vector<uint8_t>> twice = repeated(clean, layout, 2);
    cases.push_back({"twice, its first 100 sectors written after its last", joined(clean, to_end(twice, 0, 100)),
                     joined(clean, twice)});
    {
        std::vector<std::vector<uint8_t>> s = repeated(clean, layout, 16);
        const std::vector<uint8_t> straight = joined(clean, s);
        std::reverse(s.begin(), s.end());
        cases.push_back({"16 copies, every sector reversed", joined(clean, s), straight, false});
    }
    {
        // Clusters of 64 sectors in a fixed shuffled order.
        std::vector<std::vector<uint8_t>> s = repeated(clean, layout, 4);
        const std::vector<uint8_t> straight = joined(clean, s);
        std::vector<std::vector<uint8_t>> shuffled;
        constexpr std::size_t kOrder[] = {7, 2, 10, 0, 11, 5, 9, 3, 1, 8, 4, 6};
        for (const std::size_t c : kOrder)
            for (std::size_t k = 64 * c; k < std::min(s.size(), 64 * c + 64); ++k) shuffled.push_back(s[k]);
        cases.push_back({"4 copies, clusters of 64 sectors shuffled", joined(clean, shuffled), straight, false});
    }
    {
        // A later recording's file joined before ours: both are converted, as where it follows ours.
        const std::vector<uint8_t> later = moved(clean, layout, kHour);
        std::vector<uint8_t> b = later;
        b.insert(b.end(), clean.begin(), clean.end());
        std::vector<uint8_t> in_order = clean;
        in_order.insert(in_order.end(), later.begin(), later.end());
        cases.push_back({"a recording an hour later, then ours", b, in_order});
    }
    {
        // A card reused: 100 sectors of a recording a day older behind ours.
        std::vector<std::vector<uint8_t>> s = ours;
        const std::vector<std::vector<uint8_t>> old = data_sectors(moved(clean, layout, -kDay));
        s.insert(s.end(), old.begin(), old.begin() + 100);
        cases.push_back({"a day-old recording's 100 sectors behind ours", joined(clean, s), {}});
    }
    {
        // One copy of sectors 40-95 written again after sector 150.
        std::vector<std::vector<uint8_t>> s = ours;
        s.insert(s.begin() + 151 - static_cast<std::ptrdiff_t>(kFirstData), ours.begin() + 28, ours.begin() + 84);
        cases.push_back({"a copy of 56 sectors inserted late", joined(clean, s), {}});
    }
    {
        std::vector<uint8_t> b = clean;
        for (const std::size_t s : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
            wmtk_test::v2_structure_bytes(layout, s, 4, {0xFB, 0x07, 0x00, 0x00}).apply(b);
        cases.push_back({"the ids of the first 3 structures damaged", b, {}});
    }
    wmtk_set_log_level(WMTK_LL_WARNING);
    const Bounds reference = bounds_of(clean);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bounds b = bounds_of(c.bytes);
        ASSERT_EQ(b.info.status, 0);
        if (c.whole) {
            const std::size_t rows = c.in_order.empty() ? reference.rows : bounds_of(c.in_order).rows;
            EXPECT_EQ(b.rows, rows) << b.said.substr(0, 3000);
        }
        EXPECT_EQ(static_cast<int64_t>(b.rows), b.info.count + 1);
        EXPECT_TRUE(near(b.kept.first, b.info.start + static_cast<uint64_t>(kInterval)))
            << "first kept " << b.kept.first << ", information's start " << b.info.start;
        EXPECT_EQ(b.kept.last, b.info.end);
        EXPECT_EQ(b.said.find("converting all of them"), std::string::npos) << b.said.substr(0, 3000);
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
}

// A recording made at 20 Hz of the examples' motion in compressed blocks of 13 samples (device id
// 42), whose first and last `foreign` blocks another sensor recorded (id 43, its microcontroller
// clock its own, its own motion).
std::vector<uint8_t> made_at_20_hz(int foreign) {
    constexpr unsigned kRate = 20;
    constexpr int kBlocks = 60;
    constexpr uint64_t kStep = 50'000;
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (int block = 0; block < kBlocks; ++block) {
        const bool other = block < foreign || block >= kBlocks - foreign;
        std::vector<filtered_data_sample_t> samples;
        for (int i = 13 * block; i < 13 * block + 13; ++i) {
            const uint64_t t = static_cast<uint64_t>(i) * kStep;
            samples.push_back(v2rec::motion_sample(other ? i + 5000 : i, kRate, v2rec::kSync0 + t,
                                                   v2rec::kMcu0 + t + (other ? kOwnClock : 0)));
        }
        b.compressed(samples, static_cast<int16_t>(static_cast<uint16_t>(kStep)), other ? 43 : 42);
    }
    return b.bytes();
}

// At 20 Hz too, another sensor's blocks at both ends are left out of the count.
TEST(V2InfoAgrees, AnotherSensorsBlocksAtBothEndsAtASlowRate) {
    std::vector<RecordingDamage> cases;
    for (const int foreign : {2, 4}) {
        RecordingDamage d;
        d.name = std::to_string(foreign) + " blocks of another sensor at each end, 20 Hz";
        d.apply = [made = made_at_20_hz(foreign)](std::vector<uint8_t>& b) { b = made; };
        cases.push_back(d);
    }
    expect_agreement(cases, made_at_20_hz(0), 50'000);
}

}  // namespace
}  // namespace v2_info_agrees
