// What a damaged recording may cost, checked against its clean conversion.
//
// A damage changes a recording's bytes and names what it may cost: the rows of the clean
// conversion whose samples it hit, and the byte offsets of the damaged file that a warning must
// name. expect_damage_promise() converts the recording clean and with each damage (to HDF5 with
// the defaults, through the conversion run) and holds each conversion to the promise:
//   - refused: a non-zero status, an error line naming the file, the earlier output kept; or
//   - converted (status 0): (a) every clean row outside the hit rows present at its Time with its
//     values, (b) no Time twice, none going back, none the clean conversion lacks outside the hit
//     rows' span, (c) a warning naming the file and each byte offset of the damage, (d) at least
//     one sample.
//
//   expect_damage_promise(recording_path, {v1_sector(60, 0x00), v1_sync_bit(100, 17)});
//
// The damage builders below know the first-generation layout; builders for other layouts only
// need to fill a RecordingDamage.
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
};

// Converts the recording at `path` and each of its damaged copies; one failure per broken promise,
// with the damage's name.
void expect_damage_promise(const std::string& path, const std::vector<RecordingDamage>& damages);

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

}  // namespace wmtk_test
