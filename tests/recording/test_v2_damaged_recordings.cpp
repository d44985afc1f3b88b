// The damage promise over the examples' second-generation recording: each damage of a sector or
// of a compressed structure costs at most the samples it hit, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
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

// Pieces out of their place: a sector removed, two swapped, a sector of a recording written an hour
// later or 10 s earlier (in the middle, first and last), the microcontroller clock set to 1 s from
// byte 51200 on (the sync clock running on), and one bit of the first or last structures' sync
// time (a step, a few steps, and 4295 s). Each costs at most the sectors it hit, and says so.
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
    for (const int64_t sector : {12, 13, 70, 189}) damages.push_back(v2_sector_shifted(layout, sector, kHour));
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
// put apart from the recording: a sector moved 8 sectors later (the 8 intact sectors it passed
// stay), two sectors of a recording written an hour later at either end, and a sector of another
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
    std::vector<RecordingDamage> damages;
    for (const int64_t sector : {40, 100, 180}) damages.push_back(v2_sector_moved(layout, sector, 8));
    damages.push_back(v2_sectors_shifted(layout, 12, 2, kHour));
    damages.push_back(v2_sectors_shifted(layout, 188, 2, kHour));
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

// Runs at the ends a step of both clocks alike cuts off, on either side of each bound: the end
// bound (5 s) and the run's duration against the step, with runs of 2 and 80 sectors. A run left out costs its samples and a line; a run
// kept is the recording resumed after a pause, bridged, and the bridge is said once.
TEST(V2DamagedRecordings, ARunAtAnEndIsLeftOutUpToItsBoundsAndBridgedPastThem) {
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const V2DamageLayout layout = v2_layout(v2);
    std::ifstream in(v2, std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr int64_t kHour = 3'600'000'000;
    struct Case {
        int64_t sector, count, shift_us;
        bool kept;
    };
    // The length bound itself is checked on the clocks alone (V2DamagedTimes); the sample's 3,200
    // samples cannot hold a run past it beside a longer rest.
    const Case cases[] = {
        {188, 2, kHour, false},      {188, 2, 24 * kHour, false}, {12, 2, kHour, false},   {12, 2, -kHour, false},
        {188, 2, 5'100'000, false},  {188, 2, 4'900'000, true},   {110, 80, kHour, false}, {12, 80, -kHour, false},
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
        const std::size_t bridged = static_cast<std::size_t>(std::llabs(k.shift_us) / 7812);
        if (k.kept) {
            EXPECT_NEAR(static_cast<double>(rows), 3201.0 + static_cast<double>(bridged), 3.0);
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
