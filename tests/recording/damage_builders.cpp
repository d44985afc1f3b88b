// The damage builders of damage_promise.h: each changes a copy of a recording's bytes as a damage
// of its kind would, and names the rows it may hit and the bytes or samples a line must name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <wmtk/wmtk.h>

#include "recording/damage_promise.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "support/log_capture.h"

namespace wmtk_test {
namespace {

// Each damage is measured in whole units of this many bytes. Block and sector numbers become byte
// offsets by multiplying by it, so block 3 starts at byte 1536.
constexpr std::size_t kDamageSector = 512;  // a first-generation block, a second-generation sector

// Reads the whole file into a byte vector. It is used both for a layout's size and for the tail
// that v1_followed_by appends.
std::vector<uint8_t> builder_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

namespace {

// The rows of a block: those of a whole block (the checker stops at the last row); none of a
// leading block.
std::vector<std::pair<std::size_t, std::size_t>> v1_rows_of(int64_t block, V1DamageLayout layout) {
    if (block < layout.first_data) return {};
    // Block numbers count from the start of the file, and rows count from the first data block.
    // With first_data 2 and per_block 10, block 5 gives the half-open row range [30, 40).
    const std::size_t first = static_cast<std::size_t>(block - layout.first_data) * layout.per_block;
    return {{first, first + layout.per_block}};
}

uint64_t v1_offset(int64_t block) { return static_cast<uint64_t>(block) * kDamageSector; }

// Reads `bytes` little-endian bytes at `at`. The loop starts at the highest byte, so the byte at
// `at` ends up least significant: 0x34, 0x12 with bytes 2 gives 0x1234. No bounds check is made,
// so the caller keeps at + bytes within b.
uint64_t promise_le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
    return v;
}

// Always writes eight bytes, least significant first, over b[at, at + 8), whatever width the value
// was read with.
void promise_put(std::vector<uint8_t>& b, std::size_t at, uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

// Like every builder here, it returns the damage's fields in this order: name, change, hit rows,
// byte offsets a line must name, hit times, width of each named byte range, sample ranges, and
// whether a refusal is allowed. The v1 builders give rows and never times.
RecordingDamage v1_sector(int64_t block, uint8_t fill, V1DamageLayout layout) {
    char name[64];
    // The 64-byte buffer holds the longest int64 block number with the fixed text and two hex
    // digits, so the name is never cut.
    std::snprintf(name, sizeof name, "block %lld set to 0x%02X", static_cast<long long>(block), fill);
    return {name,
            [block, fill](std::vector<uint8_t>& b) {
                // The lambda holds block and fill by value, so the damage can be applied to many
                // copies. The block's 512 bytes must lie within b.
                std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(v1_offset(block)), kDamageSector, fill);
            },
            v1_rows_of(block, layout),
            {v1_offset(block)},
            {},
            1,
            {},
            block < layout.first_data};  // a leading block may be refused
}

// The copy goes in right after the block, so every later block moves 512 bytes on. The line must
// name exactly the byte where the duplicate now stands (said_bytes 1), and no rows count as hit.
RecordingDamage v1_block_twice(int64_t block, V1DamageLayout layout) {
    (void)layout;
    return {"block " + std::to_string(block) + " written twice",
            [block](std::vector<uint8_t>& b) {
                const auto at = b.begin() + static_cast<std::ptrdiff_t>(v1_offset(block));
                // The block is copied out first, because vector::insert must not take its source
                // range from the vector it inserts into.
                const std::vector<uint8_t> copy(at, at + kDamageSector);
                b.insert(at + kDamageSector, copy.begin(), copy.end());
            },
            {},
            {v1_offset(block + 1)},
            {},
            1,
            {},
            false};
}

// The file length stays the same: only block `to` changes, so only its rows may differ and a line
// must name its first byte.
RecordingDamage v1_stale_over(int64_t from, int64_t to, V1DamageLayout layout) {
    return {"block " + std::to_string(from) + " over block " + std::to_string(to),
            [from, to](std::vector<uint8_t>& b) {
                std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(v1_offset(from)), kDamageSector,
                            b.begin() + static_cast<std::ptrdiff_t>(v1_offset(to)));
            },
            v1_rows_of(to, layout),
            {v1_offset(to)},
            {},
            1,
            {},
            false};
}

// The other file is read once, when the damage is built, and each apply appends it. The named byte
// is recording_size, so the caller passes the clean recording's length. An unreadable file appends
// nothing.
RecordingDamage v1_followed_by(const std::string& other, const std::string& what, std::size_t recording_size) {
    const std::vector<uint8_t> tail = builder_read_file(other);
    return {"followed by " + what,
            [tail](std::vector<uint8_t>& b) { b.insert(b.end(), tail.begin(), tail.end()); },
            {},
            {recording_size},
            {},
            1,
            {},
            false};
}

RecordingDamage v1_sync_bit(int64_t block, int bit, V1DamageLayout layout) {
    return {"bit " + std::to_string(bit) + " of block " + std::to_string(block) + "'s sync",
            [block, bit](std::vector<uint8_t>& b) {
                // Flips bit `bit` of the eight bytes at block offset 8. For example, bit 10 flips
                // mask 0x04 in byte offset + 9; bits 0 to 63 stay inside that field.
                b[v1_offset(block) + 8 + static_cast<std::size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
            },
            v1_rows_of(block, layout),
            {v1_offset(block)},
            {},
            1,
            {},
            false};
}

RecordingDamage v1_count(int64_t block, uint16_t count, V1DamageLayout layout) {
    return {"count " + std::to_string(count) + " in block " + std::to_string(block),
            [block, count](std::vector<uint8_t>& b) {
                // Writes the count as two little-endian bytes at block offsets 16 and 17: 300
                // becomes 0x2C then 0x01.
                b[v1_offset(block) + 16] = static_cast<uint8_t>(count & 0xFF);
                b[v1_offset(block) + 17] = static_cast<uint8_t>(count >> 8);
            },
            v1_rows_of(block, layout),
            {v1_offset(block)},
            {},
            1,
            {},
            false};
}

RecordingDamage v1_removed(int64_t block, bool seen, V1DamageLayout layout) {
    std::vector<uint64_t> said;
    // With `seen` false, `said` stays empty and no sample ranges are given, so the judge asks for
    // no line at all. With it true, a line must name the offset where the next block now starts.
    if (seen) said.push_back(v1_offset(block));  // the block that took its place
    return {"block " + std::to_string(block) + " removed",
            [block](std::vector<uint8_t>& b) {
                const auto at = b.begin() + static_cast<std::ptrdiff_t>(v1_offset(block));
                b.erase(at, at + kDamageSector);
            },
            v1_rows_of(block, layout),
            said,
            {},
            1,
            {},
            false};
}

// Swaps a block with the one after it. said_bytes spans both blocks, so a line naming any byte of
// the 1024 counts, and no rows are marked hit.
RecordingDamage v1_swapped(int64_t block) {
    return {"blocks " + std::to_string(block) + " and " + std::to_string(block + 1) + " swapped",
            [block](std::vector<uint8_t>& b) {
                const auto at = b.begin() + static_cast<std::ptrdiff_t>(v1_offset(block));
                std::swap_ranges(at, at + kDamageSector, at + kDamageSector);
            },
            {},
            {v1_offset(block)},
            {},
            2 * kDamageSector,
            {},
            false};
}

RecordingDamage v1_from_elsewhere(int64_t from, int64_t to, int64_t shift, V1DamageLayout layout) {
    return {"block " + std::to_string(from) + " moved by " + std::to_string(shift) + " counts over block " +
                std::to_string(to),
            [from, to, shift](std::vector<uint8_t>& b) {
                std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(v1_offset(from)), kDamageSector,
                            b.begin() + static_cast<std::ptrdiff_t>(v1_offset(to)));
                // The shift is applied after the copy because it reads the copied value. A value
                // of 1000 with shift 40 becomes 1040, and a negative shift subtracts through
                // unsigned wrap-around.
                const std::size_t at = v1_offset(to) + 8;
                promise_put(b, at, promise_le(b, at, 8) + static_cast<uint64_t>(shift));
            },
            v1_rows_of(to, layout),
            {v1_offset(to)},
            {},
            1,
            {},
            false};
}

namespace {

// Sector 10 starts at byte 5120.
uint64_t v2_sector_offset(int64_t sector) { return static_cast<uint64_t>(sector) * kDamageSector; }

// The Time span of the samples of the compressed structures from byte `from` to byte `to`: from
// their first sample to just before the next structure's (after the last structure: to one
// nominal step after its last sample); none when they hold none.
std::vector<std::pair<uint64_t, uint64_t>> v2_times_in(const V2DamageLayout& layout, uint64_t from, uint64_t to) {
    // `first` starts at the maximum, so when no structure lies in the range, first > last and the
    // empty result follows.
    uint64_t first = UINT64_MAX;
    uint64_t last = 0;
    for (std::size_t k = 0; k < layout.structures.size(); ++k) {
        const V2Structure& s = layout.structures[k];
        // Only structures whose start lies in [from, to) count. This relies on layout.structures
        // being in file order, as v2_layout pushes them.
        if (s.offset < from || s.offset >= to) continue;
        first = std::min(first, s.first_time);
        const bool next = k + 1 < layout.structures.size();
        // The span runs up to the next structure's first time minus one, even when that structure
        // lies past `to`. With first times 5000 and 5100, the first structure covers 5000 to 5099.
        last = std::max(last, next ? layout.structures[k + 1].first_time - 1 : s.last_time + s.step);
    }
    if (first > last) return {};
    return {{first, last}};
}

// Second-generation damages name times rather than rows, and they start with may_refuse false.
// v2_sector_removed sets that field afterwards.
RecordingDamage v2_damage(std::string name, std::function<void(std::vector<uint8_t>&)> apply,
                          std::vector<std::pair<uint64_t, uint64_t>> hit_times, std::vector<uint64_t> said,
                          uint64_t said_bytes, std::vector<std::pair<std::size_t, std::size_t>> said_samples = {}) {
    return {std::move(name), std::move(apply),        {},   std::move(said), std::move(hit_times),
            said_bytes,      std::move(said_samples), false};
}

}  // namespace

V2DamageLayout v2_layout(const std::string& path, int64_t first_data) {
    V2DamageLayout layout;
    layout.path = path;
    const std::vector<uint8_t> b = builder_read_file(path);
    layout.size = b.size();
    // info starts zeroed, so an unopenable file leaves an epoch offset of 0. A failed read only
    // records a test failure, and the walk still goes on.
    wmtk_recording_info_t info{};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        LogCapture quiet(true);
        EXPECT_EQ(wmtk_read_file_info_2001(f, &info), WMTK_OK) << path;
        std::fclose(f);
    }
    std::size_t samples = 0;
    // The walk starts at sector first_data and stops once fewer than 43 bytes remain from p.
    for (std::size_t p = v2_sector_offset(first_data); p + 43 <= b.size();) {
        // The first two bytes of a record, little-endian, give its length, and the walk advances
        // by that length.
        const auto length = static_cast<std::size_t>(promise_le(b, p, 2));
        if (length == 0 || length > kDamageSector) {
            // A length of 0 or one longer than a sector jumps to the next sector boundary: p =
            // 1030 moves on to 1536.
            p = (p / kDamageSector + 1) * kDamageSector;
            continue;
        }
        // Only records whose third byte is 13 become structures. Any other record is stepped over
        // by its length.
        if (b[p + 2] == 13) {
            const uint64_t sync = promise_le(b, p + 16, 8);
            const auto step = static_cast<int16_t>(promise_le(b, p + 32, 2));
            const std::size_t count = b[p + 34];
            // The time is the value at offset 16 plus the epoch offset. With sync 1000, offset 0,
            // step 10 and count 5, the structure runs from 1000 to 1040.
            const uint64_t first = sync + info.epoch_time_offset_us;
            // first_sample is the running total of counts in file order, so the structures number
            // their samples one after another from 0.
            layout.structures.push_back({p, samples, count, first,
                                         first + static_cast<uint64_t>(step) * (count > 0 ? count - 1 : 0),
                                         static_cast<uint64_t>(step)});
            samples += count;
        }
        p += length;
    }
    return layout;
}

RecordingDamage v2_sector(const V2DamageLayout& layout, int64_t sector, uint8_t fill) {
    char name[64];
    std::snprintf(name, sizeof name, "sector %lld set to 0x%02X", static_cast<long long>(sector), fill);
    // The line must name a byte of the filled sector [at, at + 512), and the times of any
    // structure starting in it are hit.
    const uint64_t at = v2_sector_offset(sector);
    return v2_damage(
        name,
        [at, fill](std::vector<uint8_t>& b) {
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), kDamageSector, fill);
        },
        v2_times_in(layout, at, at + kDamageSector), {at}, kDamageSector);
}

RecordingDamage v2_sector_twice(const V2DamageLayout& layout, int64_t sector) {
    (void)layout;
    const uint64_t at = v2_sector_offset(sector);
    return v2_damage(
        "sector " + std::to_string(sector) + " written twice",
        [at](std::vector<uint8_t>& b) {
            const auto from = b.begin() + static_cast<std::ptrdiff_t>(at);
            const std::vector<uint8_t> copy(from, from + kDamageSector);
            b.insert(from + kDamageSector, copy.begin(), copy.end());
        },
        {}, {at + kDamageSector}, kDamageSector);
}

RecordingDamage v2_stale_over(const V2DamageLayout& layout, int64_t from, int64_t to) {
    const uint64_t source = v2_sector_offset(from);
    const uint64_t at = v2_sector_offset(to);
    return v2_damage(
        "sector " + std::to_string(from) + " over sector " + std::to_string(to),
        [source, at](std::vector<uint8_t>& b) {
            std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(source), kDamageSector,
                        b.begin() + static_cast<std::ptrdiff_t>(at));
        },
        v2_times_in(layout, at, at + kDamageSector), {at}, kDamageSector);
}

RecordingDamage v2_followed_by_part(const V2DamageLayout& layout, int64_t from) {
    const uint64_t source = v2_sector_offset(from);
    return v2_damage(
        "followed by its bytes from sector " + std::to_string(from),
        [source](std::vector<uint8_t>& b) {
            // The part is copied out before appending, since insert must not take its source from
            // b itself. The line must name a byte from the original end, layout.size, onward.
            const std::vector<uint8_t> part(b.begin() + static_cast<std::ptrdiff_t>(source), b.end());
            b.insert(b.end(), part.begin(), part.end());
        },
        {}, {layout.size}, kDamageSector);
}

namespace {

// The samples of the compressed structures from byte `from` to byte `to`, by their index.
std::vector<std::pair<std::size_t, std::size_t>> v2_samples_in(const V2DamageLayout& layout, uint64_t from,
                                                               uint64_t to) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const V2Structure& s : layout.structures) {
        if (s.offset < from || s.offset >= to || s.count == 0) continue;
        // All structures in the range with samples merge into one range: first_samples 40 and 48
        // with 8 samples each give {40, 55}.
        if (out.empty()) out.emplace_back(s.first_sample, s.first_sample);
        out.back().second = s.first_sample + s.count - 1;
    }
    return out;
}

}  // namespace

RecordingDamage v2_sector_removed(const V2DamageLayout& layout, int64_t sector) {
    const uint64_t at = v2_sector_offset(sector);
    RecordingDamage d = v2_damage(
        "sector " + std::to_string(sector) + " removed",
        [at](std::vector<uint8_t>& b) {
            const auto from = b.begin() + static_cast<std::ptrdiff_t>(at);
            b.erase(from, from + kDamageSector);
        },
        v2_times_in(layout, at, at + kDamageSector), {at}, kDamageSector);
    // What the first sample's sector held besides samples may be what the recording needs.
    d.may_refuse = layout.structures.empty() || layout.structures.front().offset >= at;
    return d;
}

RecordingDamage v2_sectors_swapped(const V2DamageLayout& layout, int64_t sector, int64_t apart) {
    const uint64_t at = v2_sector_offset(sector);
    // The bytes a line may name run from the first sector to the end of the second. Sector 4 with
    // apart 2 gives bytes 2048 to 3583.
    const uint64_t other = v2_sector_offset(sector + apart);
    std::vector<std::pair<std::size_t, std::size_t>> samples = v2_samples_in(layout, at, at + kDamageSector);
    // One range of samples, from the first sector's to the second's: a line may name either.
    for (const auto& s : v2_samples_in(layout, other, other + kDamageSector)) {
        // If the first sector held no samples, the range starts at the second sector's first
        // sample.
        if (samples.empty()) samples.push_back(s);
        samples.back().second = s.second;
    }
    return v2_damage(
        "sectors " + std::to_string(sector) + " and " + std::to_string(sector + apart) + " swapped",
        [at, other](std::vector<uint8_t>& b) {
            std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at + kDamageSector),
                             b.begin() + static_cast<std::ptrdiff_t>(other));
        },
        {}, {at}, other + kDamageSector - at, std::move(samples));
}

RecordingDamage v2_sector_shifted(const V2DamageLayout& layout, int64_t sector, int64_t shift_us) {
    const uint64_t at = v2_sector_offset(sector);
    std::vector<std::size_t> heads;
    for (const V2Structure& s : layout.structures) {
        // Heads are taken from the layout when the damage is built, so apply expects the same
        // recording's bytes.
        if (s.offset >= at && s.offset < at + kDamageSector) heads.push_back(s.offset);
    }
    return v2_damage(
        "sector " + std::to_string(sector) + " of a recording " + std::to_string(shift_us / 1000) + " ms later",
        [heads, shift_us](std::vector<uint8_t>& b) {
            for (const std::size_t h : heads) {
                // The eight-byte values at head offsets 16 and 24 both move by shift_us. The name
                // gives whole milliseconds by integer division, so 2500 us reads as 2 ms.
                promise_put(b, h + 16, promise_le(b, h + 16, 8) + static_cast<uint64_t>(shift_us));
                promise_put(b, h + 24, promise_le(b, h + 24, 8) + static_cast<uint64_t>(shift_us));
            }
        },
        v2_times_in(layout, at, at + kDamageSector), {at}, kDamageSector,
        v2_samples_in(layout, at, at + kDamageSector));
}

RecordingDamage v2_sectors_shifted(const V2DamageLayout& layout, int64_t sector, int64_t count, int64_t shift_us) {
    const uint64_t at = v2_sector_offset(sector);
    // `end` is exclusive. Sector 10 with count 3 covers bytes 5120 to 6655 (said_bytes 1536), and
    // the name ends at sector 12.
    const uint64_t end = v2_sector_offset(sector + count);
    std::vector<std::size_t> heads;
    for (const V2Structure& s : layout.structures) {
        if (s.offset >= at && s.offset < end) heads.push_back(s.offset);
    }
    return v2_damage(
        "sectors " + std::to_string(sector) + " to " + std::to_string(sector + count - 1) + " of a recording " +
            std::to_string(shift_us / 1000) + " ms later",
        [heads, shift_us](std::vector<uint8_t>& b) {
            for (const std::size_t h : heads) {
                promise_put(b, h + 16, promise_le(b, h + 16, 8) + static_cast<uint64_t>(shift_us));
                promise_put(b, h + 24, promise_le(b, h + 24, 8) + static_cast<uint64_t>(shift_us));
            }
        },
        v2_times_in(layout, at, end), {at}, end - at, v2_samples_in(layout, at, end));
}

RecordingDamage v2_sector_moved(const V2DamageLayout& layout, int64_t sector, int64_t by) {
    const uint64_t at = v2_sector_offset(sector);
    return v2_damage(
        "sector " + std::to_string(sector) + " moved " + std::to_string(by) + " sectors later",
        [at, by](std::vector<uint8_t>& b) {
            const auto from = b.begin() + static_cast<std::ptrdiff_t>(at);
            // The rotate puts the sector after the next `by` sectors, which each move one sector
            // earlier: with by 2, [S, A, B] becomes [A, B, S]. The line must name where S now
            // starts.
            std::rotate(from, from + kDamageSector, from + static_cast<std::ptrdiff_t>(kDamageSector) * (by + 1));
        },
        v2_times_in(layout, at, at + kDamageSector), {at + static_cast<uint64_t>(by) * kDamageSector}, kDamageSector);
}

RecordingDamage v2_other_sensor(const V2DamageLayout& layout, int64_t source, int64_t sector, int64_t where,
                                uint32_t device_id, int64_t mcu_shift_us) {
    const uint64_t from = v2_sector_offset(source);
    const uint64_t to = v2_sector_offset(sector);
    std::vector<std::size_t> heads;
    uint64_t source_time = 0;
    uint64_t target_time = 0;
    for (const V2Structure& s : layout.structures) {
        if (s.offset >= from && s.offset < from + kDamageSector) {
            // source_time is the first structure's time in the source sector, and heads are kept
            // relative to that sector's start so they index the copied bytes.
            if (heads.empty()) source_time = s.first_time;
            heads.push_back(s.offset - from);
        }
        // target_time is the first time of the first structure at or after sector `to`. A value of
        // 0 means not found yet.
        if (target_time == 0 && s.offset >= to) target_time = s.first_time;
    }
    // The shift moves the copy to the target's time. With source 9,000,000 and target 9,500,000,
    // it is 500,000.
    const int64_t shift = static_cast<int64_t>(target_time - source_time);
    // A `where` of 0 overwrites sector `sector`; any other value inserts the copy `where` sectors
    // later. Only the overwrite hits times, since an insertion replaces no clean rows.
    const uint64_t place = where == 0 ? to : v2_sector_offset(sector + where);
    const std::string how = where == 0 ? "in place of" : "inserted " + std::to_string(where) + " sectors after";
    return v2_damage(
        "sector " + std::to_string(source) + " of sensor " + std::to_string(device_id) + " " + how + " sector " +
            std::to_string(sector),
        [heads, from, place, where, device_id, shift, mcu_shift_us](std::vector<uint8_t>& b) {
            std::vector<uint8_t> foreign(b.begin() + static_cast<std::ptrdiff_t>(from),
                                         b.begin() + static_cast<std::ptrdiff_t>(from + kDamageSector));
            for (const std::size_t h : heads) {
                // The four bytes at head offset 4 take device_id, least significant first. The
                // value at 24 moves by the time shift plus mcu_shift_us.
                for (int k = 0; k < 4; ++k)
                    foreign[h + 4 + static_cast<std::size_t>(k)] = uint8_t(device_id >> (8 * k));
                promise_put(foreign, h + 16, promise_le(foreign, h + 16, 8) + static_cast<uint64_t>(shift));
                promise_put(foreign, h + 24,
                            promise_le(foreign, h + 24, 8) + static_cast<uint64_t>(shift + mcu_shift_us));
            }
            const auto at = b.begin() + static_cast<std::ptrdiff_t>(place);
            if (where == 0) {
                std::copy(foreign.begin(), foreign.end(), at);
            } else {
                b.insert(at, foreign.begin(), foreign.end());
            }
        },
        where == 0 ? v2_times_in(layout, to, to + kDamageSector) : std::vector<std::pair<uint64_t, uint64_t>>{},
        {place}, kDamageSector);
}

// Rebases the value at offset 24 of every structure from byte `from` onward. The first becomes
// restart_us and the rest keep their differences: 700, 710 and 720 with restart 5 become 5, 15 and
// 25.
RecordingDamage v2_mcu_restart(const V2DamageLayout& layout, uint64_t from, uint64_t restart_us) {
    std::vector<std::size_t> heads;
    for (const V2Structure& s : layout.structures) {
        if (s.offset >= from) heads.push_back(s.offset);
    }
    RecordingDamage d = v2_damage(
        "microcontroller clock set to " + std::to_string(restart_us) + " us from byte " + std::to_string(from),
        [heads, restart_us](std::vector<uint8_t>& b) {
            // With no structure at or after `from`, nothing changes, and `said` is empty, so no
            // line is required.
            if (heads.empty()) return;
            const uint64_t origin = promise_le(b, heads.front() + 24, 8);
            for (const std::size_t h : heads) promise_put(b, h + 24, promise_le(b, h + 24, 8) - origin + restart_us);
        },
        {}, heads.empty() ? std::vector<uint64_t>{} : std::vector<uint64_t>{heads.front()}, 1);
    return d;
}

RecordingDamage v2_structure_bit(const V2DamageLayout& layout, std::size_t index, std::size_t at, int bit) {
    // layout.structures.at throws on an index past the end.
    const V2Structure& s = layout.structures.at(index);
    const uint64_t byte = s.offset + at;
    return v2_damage("bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " of compressed structure " +
                         std::to_string(index) + " (byte " + std::to_string(byte) + ")",
                     [byte, bit](std::vector<uint8_t>& b) { b[byte] ^= static_cast<uint8_t>(1u << bit); },
                     v2_times_in(layout, s.offset, s.offset + 1), {s.offset}, kDamageSector - s.offset % kDamageSector,
                     {{s.first_sample, s.first_sample + s.count - 1}});
}

RecordingDamage v2_structure_bytes(const V2DamageLayout& layout, std::size_t index, std::size_t at,
                                   std::vector<uint8_t> bytes) {
    const V2Structure& s = layout.structures.at(index);
    const uint64_t byte = s.offset + at;
    return v2_damage(std::to_string(bytes.size()) + " bytes over byte " + std::to_string(at) +
                         " of compressed structure " + std::to_string(index) + " (byte " + std::to_string(byte) + ")",
                     [byte, bytes](std::vector<uint8_t>& b) {
                         // The bytes overwrite from `at` within the structure onward. The hit
                         // times and named samples are this structure's alone, as in
                         // v2_structure_bit.
                         std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(byte));
                     },
                     v2_times_in(layout, s.offset, s.offset + 1), {s.offset}, kDamageSector - s.offset % kDamageSector,
                     {{s.first_sample, s.first_sample + s.count - 1}});
}

}  // namespace wmtk_test
