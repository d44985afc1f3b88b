// The damage promise over the examples' second-generation recording: each damage of a sector or
// of a compressed structure costs at most the samples it hit, and says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recording/damage_promise.h"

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

}  // namespace
}  // namespace wmtk_test
