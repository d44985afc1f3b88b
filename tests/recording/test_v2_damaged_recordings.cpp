// The damage promise over the examples' second-generation recording: each damage of a sector or
// of a compressed structure costs at most the samples it hit, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/damage_promise.h"
#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wmtk_test {
namespace {

// A damage no reader can tell: it may cost what it hits, but no line is owed for it.
RecordingDamage untold(RecordingDamage d) {
    d.said.clear();
    d.said_samples.clear();
    return d;
}

// examples/data/sample_v2.raw: 190 sectors, the first 12 holding the file header, configuration
// and calibration; 3,200 samples at 128 Hz in 356 compressed structures, none crossing a sector.
// The damaged structures are found in the file: its first, one in the middle and its last.
TEST(V2DamagedRecordings, EachDamageCostsOnlyTheSectorsItHits) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.size, 190u * 512u);
    ASSERT_EQ(layout.structures.size(), 356u);
    ASSERT_EQ(layout.structures.back().first_sample + layout.structures.back().count, 3200u);
    const std::size_t middle = layout.structures.size() / 2;
    const std::size_t last = layout.structures.size() - 1;
    std::vector<RecordingDamage> damages;
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        for (const int64_t sector : {12, 95}) damages.push_back(v2_sector(layout, sector, fill));
    }
    // Zeros in the last sector look like the unwritten end of a recording that stopped before it.
    damages.push_back(untold(v2_sector(layout, 189, 0x00)));
    damages.push_back(v2_sector(layout, 189, 0xFF));
    damages.push_back(v2_sector_twice(layout, 143));
    damages.push_back(v2_stale_over(layout, 20, 100));
    damages.push_back(v2_followed_by_part(layout, 95));
    // Structure header bytes: 16-23 the sync time, 24-31 the microcontroller time, 32-33 the nominal
    // step, 34 the count.
    for (const std::size_t s : {std::size_t{0}, middle, last}) {
        damages.push_back(v2_structure_bit(layout, s, 18, 5));
        damages.push_back(v2_structure_bit(layout, s, 33, 6));
    }
    damages.push_back(v2_structure_bit(layout, middle, 26, 5));
    damages.push_back(v2_structure_bit(layout, last, 33, 2));
    for (const int bit : {0, 3, 5}) damages.push_back(v2_structure_bit(layout, middle, 34, bit));
    // Coded bytes: at the start of structure 111 (byte 34541), readings the orientation tracker
    // refuses; elsewhere, readings that decode, and that nothing in the structure tells from the
    // right ones.
    ASSERT_EQ(layout.structures[111].offset, 34541u);
    damages.push_back(v2_structure_bytes(layout, 111, 43, {0x36, 0xe2, 0x0e, 0xc8}));
    damages.push_back(untold(v2_structure_bytes(layout, middle, 60, {0x55, 0x55, 0x55, 0x55})));
    expect_damage_promise(v2, damages);
}

// Pieces out of their place: a sector removed, two swapped (both placed: nothing lost), a sector of
// a recording written an hour later (in the middle and first: its place in the file contradicts
// its time; last it is the recording resumed after a pause) or 10 s earlier (in the middle and
// last), the
// microcontroller clock set to 1 s from byte 51200 on (the sync clock running on), and one bit of
// the first or last structures' sync time (a step, a few steps, and 4295 s). Each costs at most
// the sectors it hit, and says so.
TEST(V2DamagedRecordings, APieceOutOfItsPlaceCostsOnlyItsSectors) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.structures.size(), 356u);
    constexpr int64_t kHour = 3'600'000'000;
    std::vector<RecordingDamage> damages;
    // The first sector of samples removed cannot be told from a recording that starts after it,
    // nor the last from one that ends before it.
    damages.push_back(untold(v2_sector_removed(layout, 12)));
    for (const int64_t sector : {13, 60, 100, 188}) damages.push_back(v2_sector_removed(layout, sector));
    damages.push_back(untold(v2_sector_removed(layout, 189)));
    for (const int64_t sector : {12, 60, 150, 188}) damages.push_back(v2_sectors_swapped(layout, sector));
    for (const int64_t sector : {12, 13, 70}) damages.push_back(v2_sector_shifted(layout, sector, kHour));
    for (const int64_t sector : {70, 150, 189}) damages.push_back(v2_sector_shifted(layout, sector, -10'000'000));
    damages.push_back(v2_mcu_restart(layout, 51200, 1'000'000));
    const std::size_t last = layout.structures.size() - 1;
    for (const std::size_t s : {std::size_t{0}, std::size_t{1}, last - 1, last}) {
        damages.push_back(v2_structure_bit(layout, s, 17, 5));  // 8192 us: about one step
        damages.push_back(v2_structure_bit(layout, s, 18, 2));  // 262 ms
        damages.push_back(v2_structure_bit(layout, s, 20, 0));  // 4295 s
    }
    expect_damage_promise(v2, damages);
}

// Runs of more than one sector that both clocks, or the microcontroller clock and the device id,
// put apart from the recording: a sector moved 8, 30, 80 or 170 sectors later (the intact sectors
// it passed stay), two sectors of a recording written an hour later at the start and 40 s earlier
// at the end (each where its place in the file contradicts its time), and a sector of another
// sensor recorded at the same time (its sync clock continues ours, its microcontroller clock is
// its own) in place of one of ours, right after it and 30 sectors away, with its own device id or
// with ours, and with ours before the first sector and after the last (overlapping our first and
// last samples in time: no sample of ours moves for it, and no row holds it). A structure whose device id alone
// differs is kept, with a line.
TEST(V2DamagedRecordings, ARunApartFromTheRecordingCostsOnlyItsOwnSamples) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.structures.size(), 356u);
    constexpr int64_t kHour = 3'600'000'000;
    constexpr int64_t kOwnClock = 987'654'321;
    constexpr int64_t kEarlier = -40'000'000;  // before the recording's first sample
    std::vector<RecordingDamage> damages;
    for (const int64_t sector : {40, 100, 180}) damages.push_back(v2_sector_moved(layout, sector, 8));
    // Further than any nearby search: 30 and 80 sectors, and from the first sector to near the end.
    damages.push_back(v2_sector_moved(layout, 40, 30));
    damages.push_back(v2_sector_moved(layout, 60, 80));
    damages.push_back(v2_sector_moved(layout, 12, 170));
    damages.push_back(v2_sectors_shifted(layout, 12, 2, kHour));
    damages.push_back(v2_sectors_shifted(layout, 188, 2, kEarlier));
    for (const uint32_t id : {2043u, 2042u}) {
        for (const int64_t where : {0, 1, 30})
            damages.push_back(v2_other_sensor(layout, 120, 40, where, id, kOwnClock));
    }
    damages.push_back(v2_other_sensor(layout, 120, 40, 1, 2043, -kOwnClock));
    // Before the first sector and after the last, with our id: its microcontroller clock far from
    // ours, and one second behind the samples beside it.
    for (const auto& [sector, clock] : {std::pair{11, kOwnClock}, std::pair{189, kOwnClock},
                                        std::pair{11, int64_t{1'000'000}}, std::pair{189, int64_t{-1'000'000}}}) {
        damages.push_back(v2_other_sensor(layout, 120, sector, 1, 2042, clock));
        damages.back().name += ", its clock " + std::to_string(clock) + " us from ours";
    }
    RecordingDamage id = v2_structure_bytes(layout, layout.structures.size() / 2, 4, {0xFB, 0x07, 0x00, 0x00});
    id.hit_times.clear();  // a damaged id: the samples stay
    damages.push_back(id);
    expect_damage_promise(v2, damages);
}

// Sectors `first` to `first` + `count` - 1 of the data (from sector 12 on) written after the last
// sector, or (`count` 0) every data sector in reverse order: each continues the recording exactly,
// so nothing may be lost, and a line names a byte of the sectors out of their place.
RecordingDamage out_of_file_order(const V2DamageLayout& layout, int64_t count) {
    const std::size_t data = 12 * 512;
    const std::size_t end = layout.size;
    const std::size_t moved = static_cast<std::size_t>(count) * 512;
    RecordingDamage d;
    d.name = count == 0 ? "every data sector reversed" : "the first " + std::to_string(count) + " data sectors last";
    d.apply = [data, end, moved](std::vector<uint8_t>& b) {
        const auto at = [&b](std::size_t offset) { return b.begin() + static_cast<std::ptrdiff_t>(offset); };
        if (moved > 0) {
            std::rotate(at(data), at(data + moved), at(end));
            return;
        }
        for (std::size_t lo = data, hi = end - 512; lo < hi; lo += 512, hi -= 512)
            std::swap_ranges(at(lo), at(lo + 512), at(hi));
    };
    d.said = {moved > 0 ? end - moved : data};
    d.said_bytes = moved > 0 ? moved : end - data;
    return d;
}

void expect_tally(const PromiseTally& t, bool print);

// Whatever comes first in the file, the recording's longest run keeps its samples: a sector of its
// own moved by 240 intervals on both clocks over its own place (the copy repeats times of the run
// with other values, and is the one left out), its first sectors or every sector out of file
// order (each continues the run exactly, and is placed), and a sector of another sensor with our
// id before the first one, 5 s before our first sample, its microcontroller clock an hour ahead
// of ours (ours keep their times; the sector is left out with a line naming it). The information
// read of each agrees with its conversion.
TEST(V2DamagedRecordings, TheLongestRunKeepsItsSamplesWhateverComesFirst) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.size, 190u * 512u);
    constexpr int64_t kHour = 3'600'000'000;
    std::vector<RecordingDamage> damages;
    damages.push_back(v2_sector_shifted(layout, 70, 1'875'000));
    for (const int64_t count : {1, 8, 0}) damages.push_back(out_of_file_order(layout, count));
    RecordingDamage early = v2_other_sensor(layout, 120, 11, 1, 2042, kHour);
    early.apply = [inner = early.apply, structures = layout.structures](std::vector<uint8_t>& b) {
        inner(b);
        // Its structures, the sector's own that were at sector 120, are now at sector 12.
        for (const V2Structure& s : structures) {
            if (s.offset < 120 * 512 || s.offset >= 121 * 512) continue;
            const std::size_t h = s.offset - 120 * 512 + 12 * 512;
            for (const std::size_t field : {std::size_t{16}, std::size_t{24}}) {
                uint64_t v = 0;
                std::memcpy(&v, &b[h + field], sizeof v);
                v -= 5'000'000;
                std::memcpy(&b[h + field], &v, sizeof v);
            }
        }
    };
    early.name += ", 5 s before our first sample";
    damages.push_back(early);
    expect_tally(tally_damage_promise(v2, damages, true), false);
}

// A sector of the recording with both clocks moved by whole intervals, written over its own place:
// of each time its samples repeat, the recording keeps the sample on the longer chain of samples
// continuing in time, wherever either lies in the file. Moved later so that it runs on past the
// recording's last sample (it continues its own samples there, as the genuine ones continue
// theirs): the genuine samples at its times keep their values, and a line names the sector. What
// it holds beyond the recording's times only its values could tell from the recording going on
// after a copy of it: those rows may stand (said).
TEST(V2DamagedRecordings, ASectorMovedInTimeGivesWayToTheRecording) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.size, 190u * 512u);
    constexpr std::size_t kSamples = 3200;
    constexpr int64_t kTwoIntervals = 15'625;  // at 128 Hz: whole microseconds on both clocks
    // The first sample of sector 70 and how many it holds.
    std::size_t first = kSamples, count = 0;
    for (const V2Structure& s : layout.structures) {
        if (s.offset / 512 != 70) continue;
        first = std::min(first, s.first_sample);
        count += s.count;
    }
    ASSERT_GT(count, 4u);
    // Half of its samples at the recording's last times, half after them.
    const auto steps = static_cast<int64_t>(kSamples - count / 2 - first) / 2;
    const std::vector<RecordingDamage> damages = {v2_sector_shifted(layout, 70, steps * kTwoIntervals)};
    const PromiseTally t = tally_damage_promise(v2, damages, true);
    EXPECT_EQ(t.lost_or_changed, 0) << t.summary();
    EXPECT_EQ(t.refused + t.backwards + t.unsaid + t.information, 0) << t.summary();
}

// Sweeps over the sample recording: a sector moved 8 sectors later (a cluster of 8 passed) every
// `move_stride` sectors, and a sector of another sensor in place, right after and 30 sectors after
// every `sensor_stride`-th sector (its own id, and ours).
void sweep_runs_apart(int64_t move_stride, int64_t sensor_stride) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::vector<RecordingDamage> damages;
    for (int64_t sector = 12; sector + 8 <= 189; sector += move_stride) {
        damages.push_back(v2_sector_moved(layout, sector, 8));
    }
    for (int64_t sector = 13; sector + 31 <= 189; sector += sensor_stride) {
        const int64_t source = sector < 100 ? sector + 60 : sector - 60;
        for (const int64_t where : {0, 1, 30}) {
            const uint32_t id = sector % 2 == 0 ? 2043 : 2042;
            damages.push_back(v2_other_sensor(layout, source, sector, where, id, 987'654'321));
        }
    }
    expect_damage_promise(v2, damages);
}

TEST(V2DamagedRecordings, RunsApartAcrossTheRecordingCostOnlyTheirOwnSamples) { sweep_runs_apart(40, 40); }

// The whole sweep (a cluster moved at every 8th sector, another sensor's sector at every 4th): run
// by hand for the figures.
TEST(V2DamagedRecordings, DISABLED_RunsApartAtEveryPlace) { sweep_runs_apart(8, 4); }

// Counted sweeps over the sample recording: the damages that break the promise, by kind, and the
// information read of each damaged file against its conversion. The full sweeps are run by hand
// for the figures (they print their counts); the suite runs a thinned copy of each.
void expect_tally(const PromiseTally& t, bool print) {
    if (print) std::printf("%s\n", t.summary().c_str());
    std::string faulty;
    for (std::size_t k = 0; k < t.faulty.size() && k < 40; ++k) faulty += "\n  " + t.faulty[k];
    EXPECT_EQ(t.faults(), 0) << t.summary() << faulty;
}

// Every pair of sectors `apart` apart swapped (a file system that wrote two clusters in each
// other's place), for each `apart` of `aparts`, from every `stride`-th sector on: each is placed at
// its time, and no row may be lost.
PromiseTally sweep_pairs_swapped(int64_t stride, const std::vector<int64_t>& aparts) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::vector<RecordingDamage> damages;
    for (const int64_t apart : aparts) {
        for (int64_t sector = 12; sector + apart <= 189; sector += stride)
            damages.push_back(v2_sectors_swapped(layout, sector, apart));
    }
    return tally_damage_promise(v2, damages, true);
}

// Runs of `counts` sectors of another recording where their place in the file contradicts their
// time (both clocks): an hour later at the start, 40 s earlier (before the recording's first
// sample) at the end. Each is left out with a line, and the information leaves it out alike. (A
// later recording's run at the end looks the same as the recording resumed after a pause, and is
// kept: test_v2_genuine.cpp.)
PromiseTally sweep_end_runs(const std::vector<int64_t>& counts) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::vector<RecordingDamage> damages;
    for (const int64_t count : counts) {
        damages.push_back(v2_sectors_shifted(layout, 12, count, 3'600'000'000));
        damages.push_back(v2_sectors_shifted(layout, 190 - count, count, -40'000'000));
    }
    return tally_damage_promise(v2, damages, true);
}

std::vector<int64_t> from_to(int64_t first, int64_t last) {
    std::vector<int64_t> out;
    for (int64_t k = first; k <= last; ++k) out.push_back(k);
    return out;
}

TEST(V2DamagedRecordings, RunsOfAnotherRecordingAtEitherEndCostOnlyTheirOwnSamples) {
    expect_tally(sweep_end_runs({2, 3, 17, 64}), false);
}

TEST(V2DamagedRecordings, DISABLED_RunsOfAnotherRecordingOfEveryLengthAtEitherEnd) {
    expect_tally(sweep_end_runs(from_to(2, 64)), true);
}

// From sector 12 (the first sector of samples) on: the file then starts with the later sector, and
// the sectors behind it are placed before it.
TEST(V2DamagedRecordings, SectorsSwappedApartLoseNothing) { expect_tally(sweep_pairs_swapped(40, {2, 16}), false); }

TEST(V2DamagedRecordings, DISABLED_EveryPairOfSectorsUpTo16Apart) {
    for (const int64_t apart : from_to(2, 16)) {
        std::printf("%lld apart: ", static_cast<long long>(apart));
        expect_tally(sweep_pairs_swapped(1, {apart}), true);
    }
}

// The warning lines of a log, for a failure's message.
std::string warnings_of(const std::string& log) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; from = end + 1, end = log.find('\n', from)) {
        if (log.substr(from, end - from).find(":WRN:") != std::string::npos) out += log.substr(from, end - from + 1);
    }
    return out;
}

// Each warning of a damage the rules above leave out, keep or place, in full as the conversion
// says it (the information read, which makes the same decisions, says none of them again), on the
// sample recording: a piece of a recording an hour later in the middle (kept at its time: the file
// cannot tell it from the recording's own out of its place), one 40 s earlier at the end, one 10 s
// earlier in the middle,
// another sensor's sector by its id and by its clocks, a damaged id, and the microcontroller clock
// started again.
TEST(V2DamagedRecordings, EachDamageIsSaidInItsOwnWords) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    ASSERT_EQ(layout.structures.size(), 356u);
    std::ifstream in(v2, std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr int64_t kHour = 3'600'000'000;
    const RecordingDamage id = v2_structure_bytes(layout, layout.structures.size() / 2, 4, {0xFB, 0x07, 0x00, 0x00});
    const std::string left_out = ": a piece of another recording or out of its place, left out";
    const std::string not_ours =
        "and their microcontroller clock does not continue the recording's: another sensor's, left out, ";
    struct Case {
        RecordingDamage damage;
        std::string converted;  // a line of the conversion, after "Recording '<file>'"
    };
    const Case cases[] = {
        {v2_sector_shifted(layout, 70, kHour),
         ": samples 1044 to 1061 (from byte 35840) lie 3583164063 us from the samples beside them in time on both "
         "clocks alike (sync time 3658156250 us against 74992187 us, the sample at byte 97005), on the wrong side of "
         "those in the file: the recording's own samples out of their place after a pause, or another recording's "
         "written among ours; the file cannot tell which, and both are kept at their time\n"},
        {v2_sector_shifted(layout, 70, -10'000'000),
         ": samples 1044 to 1061 (from byte 35840) lie behind the samples before them on both clocks alike: out of "
         "their place, left out, 18 samples lost\n"},
        {v2_sectors_shifted(layout, 188, 2, -40'000'000),
         ": samples 3168 to 3199 (from byte 96256) at its end lie -39992187 us from the rest of the recording on "
         "both clocks alike (sync time 34750000 us against 74742187 us beside them)" +
             left_out + ", 32 samples lost\n"},
        {v2_other_sensor(layout, 120, 40, 0, 2043, 987'654'321),
         ": samples 504 to 521 (the structures next to each other from byte 20480) carry device id 2043 where the "
         "recording's structures carry 2042, " +
             not_ours + "18 samples lost\n"},
        {v2_other_sensor(layout, 120, 40, 30, 2042, 987'654'321),
         ": samples 1044 to 1061 (from byte 35840) differ in the offset between their clocks from the samples on "
         "either side, which agree with each other, " +
             not_ours + "18 samples lost\n"},
        {id,
         ": the structure at byte 51712 (samples 1602 to 1610) carries device id 2043 where the recording's "
         "structures carry 2042, while both its clocks continue the recording: the id is damaged, and its samples "
         "are kept\n"},
        {v2_mcu_restart(layout, 51200, 1'000'000),
         ": the microcontroller clock starts again at sample 1584 (byte 51200, from 13367187 us to 1000000 us) while "
         "the sync clock runs on: the samples keep their sync times\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage.name);
        std::vector<uint8_t> bytes = clean;
        c.damage.apply(bytes);
        hdf_test::scratch_dir dir;
        const std::string raw = dir.file("run.raw");
        ASSERT_TRUE(hdf_test::write_bytes(raw, bytes));
        const hdf_test::V2Conversion converted = hdf_test::convert_v2_to_h5(raw, dir.file("run.h5"), true);
        ASSERT_EQ(converted.status, 0) << converted.log;
        EXPECT_NE(converted.log.find("Recording '" + raw + "'" + c.converted), std::string::npos)
            << warnings_of(converted.log);
        LogCapture log(true);
        wmtk_recording_info_t info{};
        ASSERT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
        // The conversion says it; the information read, which decides the same, does not say it again.
        EXPECT_FALSE(log.contains("Recording '" + raw + "'" + c.converted)) << warnings_of(log.text());
    }
}

// What a conversion mends or leaves out at an end of the recording is said once in a conversion,
// in the converter's words (the run's information read leaves it to the converter), and, where
// the information has words of its own for what bounds the recording, once by the information read
// on its own: a piece of a recording an hour away at either end where its place in the file
// contradicts its time (an hour earlier at the end, left out; later at the start, kept at its time
// with both readings), damaged times, step and
// coded data of the last structure, a damaged microcontroller time of the first, and the
// microcontroller clock started again. The information read on its own never says the converter's
// line (it decides the same, quietly).
TEST(V2DamagedRecordings, WhatIsMendedOrLeftOutAtAnEndIsSaidOncePerRead) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::ifstream in(v2, std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t last = layout.structures.size() - 1;
    constexpr int64_t kHour = 3'600'000'000;
    struct Case {
        RecordingDamage damage;
        std::string converted;    // the converter's line, after "Recording '<file>'"
        std::string information;  // the information's line, after "Recording '<file>'", or none
    };
    const Case cases[] = {
        {v2_sectors_shifted(layout, 188, 2, -kHour), ": samples 3168 to 3199 (from byte 96256) at its end lie ", ""},
        {v2_sectors_shifted(layout, 12, 2, kHour),
         ": samples 0 to 35 (from byte 6144) lie 3575007813 us from the samples beside them in time ", ""},
        {v2_structure_bit(layout, last, 18, 7), ": sync times of samples 3195 to 3199 disagree ",
         ": the sync times of its last 5 samples (from byte 97005) disagree "},
        {v2_structure_bit(layout, last, 32, 4), ": samples 3195 to 3199 (a compressed block) step by 7829 us ", ""},
        {v2_structure_bytes(layout, last, 43, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         ": compressed block at byte 97005 is damaged: its 5 decoded samples ",
         ": compressed block at byte 97005 is damaged; the last sample is taken before it"},
        {v2_structure_bit(layout, 0, 26, 0), ": microcontroller times of samples 0 to 8 disagree ",
         ": the microcontroller times of its first 9 samples (from byte 6144) disagree "},
        {v2_mcu_restart(layout, 51200, 1'000'000), ": the microcontroller clock starts again at sample 1584 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage.name);
        std::vector<uint8_t> bytes = clean;
        c.damage.apply(bytes);
        hdf_test::scratch_dir dir;
        std::string raw = dir.file("run.raw");
        const std::string out = dir.file("run.h5");
        ASSERT_TRUE(hdf_test::write_bytes(raw, bytes));
        const std::string named = "Recording '" + raw + "'";
        char* names[] = {raw.data()};
        wmtk_file_conversion_parameter_t p;
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 1;
        p.file_out = const_cast<char*>(out.c_str());
        LogCapture log(true);
        ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK) << warnings_of(log.text());
        EXPECT_EQ(log.count(named + c.converted), 1) << warnings_of(log.text());
        if (!c.information.empty()) {
            EXPECT_EQ(log.count(named + c.information), 0) << warnings_of(log.text());
        }
        log.clear();
        wmtk_recording_info_t info{};
        ASSERT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
        EXPECT_EQ(log.count(named + c.converted), 0) << warnings_of(log.text());
        if (!c.information.empty()) {
            EXPECT_EQ(log.count(named + c.information), 1) << warnings_of(log.text());
        }
    }
}

// The microcontroller clock started again (set to 1 s) at 26 places across the recording, at a
// sector's first structure and inside a sector, in the first and the last sectors too: each keeps
// every sample at its sync time with a line naming the structure, and the information counts the
// samples over the sync clock alike.
TEST(V2DamagedRecordings, TheMicrocontrollerClockStartedAgainAnywhereIsCountedAlike) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::vector<uint64_t> places = {12 * 512 + 256, 13 * 512, 13 * 512 + 256, 188 * 512, 189 * 512 + 256};
    for (uint64_t sector = 20; sector <= 180; sector += 8)
        places.push_back(sector * 512 + (sector % 16 == 4 ? 256 : 0));
    std::vector<RecordingDamage> damages;
    for (const uint64_t at : places) damages.push_back(v2_mcu_restart(layout, at, 1'000'000));
    expect_tally(tally_damage_promise(v2, damages, true), false);
}

// A run of a recording written an hour later at the start, beside a good recording: the common
// span of the two is the good one's (the run is left out of the damaged one's information).
TEST(V2DamagedRecordings, ALaterRunAtTheStartDoesNotCostTheCommonSpan) {
    std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::ifstream in(v2, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    v2_sectors_shifted(layout, 12, 2, 3'600'000'000).apply(bytes);
    TempDir dir("wmtk_later_run");
    std::string damaged = dir.file("damaged.raw");
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    char* good[] = {v2.data()};
    char* both[] = {v2.data(), damaged.data()};
    uint64_t first = 0, last = 0, common_first = 0, common_last = 0;
    LogCapture log(true);
    ASSERT_EQ(wmtk_find_first_and_last_common_samples(good, 1, &first, &last, 1), WMTK_OK);
    ASSERT_EQ(wmtk_find_first_and_last_common_samples(both, 2, &common_first, &common_last, 1), WMTK_OK) << log.text();
    // The damaged recording starts with its sector 14, the 36 samples of sectors 12 and 13 later.
    std::size_t rest = 0;
    while (layout.structures[rest].offset < 14 * 512) ++rest;
    EXPECT_EQ(rest, 4u);
    EXPECT_EQ(common_first - first, layout.structures[rest].first_time - layout.structures[0].first_time);
    EXPECT_EQ(common_last, last);
}

// Runs at the ends a step of both clocks alike cuts off, of 2, 80 and 90 sectors: a run whose place
// in the file contradicts its time is left out where it lies before the recording's start (last in
// the file and earlier than the sample the file header opens the recording with), which costs its
// samples and a line; first in the file and later than the rest, nothing tells it from the
// recording's own run out of its place, and it is kept at its time with both readings said; a run
// whose place agrees with its time is the recording resumed after a pause, kept whatever its length
// or gap (either side of 5 s, an hour). Kept runs are bridged, and the bridge is said once.
TEST(V2DamagedRecordings, ARunAtAnEndIsLeftOutOnlyWhereItsPlaceContradictsItsTime) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::ifstream in(v2, std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr int64_t kHour = 3'600'000'000;
    struct Case {
        int64_t sector, count, shift_us;
        bool kept;
    };
    // Earlier than the recording's first sample (the sample's clocks start at about 50 s).
    constexpr int64_t kEarlier = -40'000'000;
    // The length bound itself is checked on the clocks alone (V2DamagedTimes); the sample's 3,200
    // samples cannot hold a run past it beside a longer rest.
    const Case cases[] = {
        {188, 2, kHour, true},       {188, 2, kEarlier, false},   {12, 2, kHour, true},   {12, 2, kEarlier, true},
        {188, 2, 5'100'000, true},   {188, 2, 4'900'000, true},   {110, 80, kHour, true}, {12, 80, kHour, true},
        {100, 90, 10'000'000, true}, {12, 90, -10'000'000, true},
    };
    for (const Case& k : cases) {
        const RecordingDamage d = v2_sectors_shifted(layout, k.sector, k.count, k.shift_us);
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = clean;
        d.apply(bytes);
        hdf_test::scratch_dir dir;
        const std::string raw = dir.file("run.raw");
        const std::string h5 = dir.file("run.h5");
        ASSERT_TRUE(hdf_test::write_bytes(raw, bytes));
        const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
        ASSERT_EQ(c.status, 0) << c.log;
        const std::size_t rows =
            hdf_test::read_dataset<uint64_t>(h5, "/Sensors/" + hdf_test::sample_v2_group() + "/Time").size();
        const std::size_t run = d.said_samples.front().second - d.said_samples.front().first + 1;
        const std::size_t bridged = static_cast<std::size_t>(std::llabs(k.shift_us) * 128 / 1'000'000);  // 128 Hz
        // First in the file and moved later: the recording's time runs from its rest's first sample
        // to the run's last, the run's own time gone from the start.
        const bool undecided = k.sector == 12 && k.shift_us > 0;
        EXPECT_EQ(c.log.find("the file cannot tell which, and both are kept at their time") != std::string::npos,
                  undecided)
            << c.log;
        if (k.kept) {
            EXPECT_NEAR(static_cast<double>(rows), (undecided ? 1.0 : 3201.0) + static_cast<double>(bridged), 3.0);
            EXPECT_EQ(c.log.find("from the rest of the recording on both clocks alike"), std::string::npos) << c.log;
        } else {
            EXPECT_NEAR(static_cast<double>(rows), 3201.0 - static_cast<double>(run), 3.0);
            EXPECT_NE(c.log.find("from the rest of the recording on both clocks alike"), std::string::npos) << c.log;
        }
        // A bridge is said once, not a line per row.
        std::size_t said = 0;
        for (std::size_t at = c.log.find("Data status"); at != std::string::npos;
             at = c.log.find("Data status", at + 1))
            ++said;
        EXPECT_LE(said, 2u);
    }
}

}  // namespace
}  // namespace wmtk_test
