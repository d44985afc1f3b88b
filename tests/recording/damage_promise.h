// What a damaged recording may cost, checked against its clean conversion.
//
// A damage changes a recording's bytes and names what it may cost: the rows of the clean
// conversion whose samples it hit, and the byte offsets of the damaged file that a warning must
// name. expect_damage_promise() converts the recording clean and with each damage (to HDF5 with
// the defaults, through the conversion run) and holds each conversion to the promise:
//   - refused: a non-zero status, an error line naming the file, the earlier output kept; or
//   - converted (status 0): (a) every clean row outside the hit rows present at its Time with its
//     values, (b) no Time twice, none going back, none the clean conversion lacks outside the hit
//     rows' span (unless a warning keeps samples the damage names at their time, saying the file
//     cannot tell whose they are), (c) a warning naming the file and each byte offset (or a byte of
//     each range) of the damage, or naming the samples it hit, (d) at least one sample.
// A refusal is kept to the damages that hit what comes before the first sample.
//
//   expect_damage_promise(recording_path, {v1_sector(60, 0x00), v1_sync_bit(100, 17)});
//
// The damage builders below (damage_builders.cpp) know the first- and the second-generation layout;
// builders for other layouts only need to fill a RecordingDamage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wmtk_test {

struct RecordingDamage {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> apply;
    // Rows [first, last) of the clean conversion whose samples the damage may lose or change.
    std::vector<std::pair<std::size_t, std::size_t>> hit_rows;
    // Byte offsets of the damaged file a warning must name ("byte <offset>").
    std::vector<uint64_t> said;
    // Spans [first, last] of Time (us) holding the samples the damage may lose or change: the clean
    // rows in them (and 1 us before them: the grid truncates its times to whole microseconds) are
    // hit, and so is the row on either side (resampled from a hit sample).
    std::vector<std::pair<uint64_t, uint64_t>> hit_times;
    // A warning may name any byte of [offset, offset + said_bytes) for an offset of `said`.
    uint64_t said_bytes = 0;
    // Sample ranges [first, last] (in file order) of which a warning may name one instead of a byte
    // ("sample <k>" or "samples <a> to <b>" overlapping it).
    std::vector<std::pair<std::size_t, std::size_t>> said_samples;
    // Whether the damage hits the structures before the first sample, and may be refused.
    bool may_refuse = false;
};

// Converts the recording at `path` and each of its damaged copies; one failure per broken promise,
// with the damage's name.
void expect_damage_promise(const std::string& path, const std::vector<RecordingDamage>& damages);

// The same promise counted instead of checked, for sweeps over many damages: the damages that
// break it, by kind (a damage counts once in each kind it breaks), and each faulty damage named
// with its faults. With `information`, a conversion whose first or last row, or whose rows less
// the information's count, lie apart from the clean recording's by more than 1 (us, or a row) from
// what the information read of the damaged file says counts as well.
struct PromiseTally {
    int damages = 0;
    int refused = 0;          // refused where the promise allows no refusal, or without a line
    int lost_or_changed = 0;  // a clean row outside the hit rows missing, or at its Time with other values
    int strange = 0;          // a row at a Time the clean conversion lacks, beyond the hit rows' span
    int backwards = 0;        // a Time twice or falling
    int unsaid = 0;           // no line names the damage
    int information = 0;      // the information's span or count apart from the conversion's
    std::vector<std::string> faulty;
    int faults() const;
    std::string summary() const;
};
PromiseTally tally_damage_promise(const std::string& path, const std::vector<RecordingDamage>& damages,
                                  bool information = false);

// First-generation ("WMTK0007") damages. The layout: DATA blocks from block `first_data` on, each
// of `per_block` samples but the last.
struct V1DamageLayout {
    int64_t first_data = 12;
    std::size_t per_block = 24;
};
// The block set to `fill` throughout (a sector of 0x00 or 0xFF).
RecordingDamage v1_sector(int64_t block, uint8_t fill, V1DamageLayout layout = {});
// The block written twice in a row.
RecordingDamage v1_block_twice(int64_t block, V1DamageLayout layout = {});
// Block `to` replaced by a copy of the earlier block `from`.
RecordingDamage v1_stale_over(int64_t from, int64_t to, V1DamageLayout layout = {});
// The recording followed by the bytes of the file at `other` (`what` names it).
RecordingDamage v1_followed_by(const std::string& other, const std::string& what, std::size_t recording_size);
// One bit of the block's first sync value flipped (bit 0 the lowest of its 8 bytes).
RecordingDamage v1_sync_bit(int64_t block, int bit, V1DamageLayout layout = {});
// The block's sample count set to `count`.
RecordingDamage v1_count(int64_t block, uint16_t count, V1DamageLayout layout = {});
// The block cut out of the file (the blocks after it move up by one). The first and the last DATA
// block removed leave nothing to see, and need no line.
RecordingDamage v1_removed(int64_t block, bool seen = true, V1DamageLayout layout = {});
// The block and the one after it swapped: the block out of the file's order is placed at its time,
// so no row is hit; a line names it.
RecordingDamage v1_swapped(int64_t block);
// Block `to` replaced by block `from` with its sync moved by `shift` counts: a block of another
// place in the file, or of another recording of the sensor, whose values differ.
RecordingDamage v1_from_elsewhere(int64_t from, int64_t to, int64_t shift, V1DamageLayout layout = {});

// Second-generation damages. The layout is read from the recording itself: its compressed
// structures (type 13, up to 13 samples), walked from the first data sector by their sizes, and the
// recording information's epoch offset, which turns a sample's sync time into its Time.
struct V2Structure {
    uint64_t offset;           // of its structure header
    std::size_t first_sample;  // its first sample's index among all samples, in file order
    std::size_t count;         // its samples
    uint64_t first_time;       // its first sample's Time (us)
    uint64_t last_time;        // its last sample's Time by the nominal step
    uint64_t step;             // the nominal step (us)
};
struct V2DamageLayout {
    std::string path;
    std::size_t size = 0;  // of the file
    std::vector<V2Structure> structures;
};
// The layout of the second-generation recording at `path` (its data from sector `first_data` on).
V2DamageLayout v2_layout(const std::string& path, int64_t first_data = 12);
// The sector set to `fill` throughout.
RecordingDamage v2_sector(const V2DamageLayout& layout, int64_t sector, uint8_t fill);
// The sector written twice in a row.
RecordingDamage v2_sector_twice(const V2DamageLayout& layout, int64_t sector);
// Sector `to` replaced by a copy of the earlier sector `from`.
RecordingDamage v2_stale_over(const V2DamageLayout& layout, int64_t from, int64_t to);
// The recording followed by its own bytes from sector `from` on.
RecordingDamage v2_followed_by_part(const V2DamageLayout& layout, int64_t from);
// The sector cut out of the file (the sectors after it move up).
RecordingDamage v2_sector_removed(const V2DamageLayout& layout, int64_t sector);
// Sectors `sector` and `sector` + `apart` swapped: each is placed at its time, so no row is hit;
// a line names a byte from the first to the last of them (or samples of either).
RecordingDamage v2_sectors_swapped(const V2DamageLayout& layout, int64_t sector, int64_t apart = 1);
// The sector's compressed structures moved by `shift_us` on both clocks: the same sector of a
// recording written that much later (earlier: negative).
RecordingDamage v2_sector_shifted(const V2DamageLayout& layout, int64_t sector, int64_t shift_us);
// `count` sectors from `sector` on moved by `shift_us` on both clocks alike: sectors of a recording
// written that much later (earlier: negative).
RecordingDamage v2_sectors_shifted(const V2DamageLayout& layout, int64_t sector, int64_t count, int64_t shift_us);
// The sector taken out and written again after the `by` sectors that followed it (they move up by
// one): only its own samples may be lost, and a line names its new place.
RecordingDamage v2_sector_moved(const V2DamageLayout& layout, int64_t sector, int64_t by);
// A sector of another sensor recorded at the same time: the structures of sector `source` made to
// time the samples of sector `sector` on the sync clock, on a microcontroller clock of their own
// (`mcu_shift_us` from ours) and with device id `device_id`. `where` 0: in place of sector
// `sector` (its samples may be lost); n > 0: inserted after sector `sector` + n - 1 (nothing may
// be lost). A line names the foreign sector's bytes.
RecordingDamage v2_other_sensor(const V2DamageLayout& layout, int64_t source, int64_t sector, int64_t where,
                                uint32_t device_id, int64_t mcu_shift_us);
// The microcontroller clock set to `restart_us` at the first compressed structure from byte `from`
// on and running on from there, the sync clock running on: no sample is lost, and a line names the
// structure where it starts again.
RecordingDamage v2_mcu_restart(const V2DamageLayout& layout, uint64_t from, uint64_t restart_us);
// One bit of byte `at` (0 the first of its structure header) of compressed structure `index`:
// 16-23 its first sample's sync time, 24-31 its microcontroller time, 32-33 the nominal step, 34
// the sample count, 35-42 the reading types, the coded data from 43 on.
RecordingDamage v2_structure_bit(const V2DamageLayout& layout, std::size_t index, std::size_t at, int bit);
// Bytes written over those of compressed structure `index` from its byte `at` on.
RecordingDamage v2_structure_bytes(const V2DamageLayout& layout, std::size_t index, std::size_t at,
                                   std::vector<uint8_t> bytes);

}  // namespace wmtk_test
