// Changes to a recording's data region drawn at random from a seed, as file systems, card reuse
// and file recovery leave them: clusters of 1 to 64 data sectors (first generation: blocks)
// permuted, rotated, reversed or moved; runs removed, zeroed, written twice or written over
// others; runs of another recording or sensor inserted; files joined; the ends cut. Clusters are
// counted from the first data sector. Every change keeps track of where each data sector of the
// recording went, so that a test knows which samples survive somewhere in the file, which were
// hit (removed, zeroed, written over, cut), and whether only the file's order changed.
//
//   Transformed t = transform(ours, others, seed);   // 1 to 4 changes
//   t.bytes, t.kept[k] (data sector k intact somewhere), t.order_only, t.kinds
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/property_recordings.h"

namespace property_test {

// The kinds of change, in the order of the tables.
enum class Kind {
    permute,
    rotate,
    reverse,
    move,
    remove,
    zero,
    twice,
    over,
    earlier,          // a run of an earlier recording of the sensor inserted
    later,            // of a later recording
    later_other_id,   // of a later recording of another sensor
    same_time_ours,   // of another sensor recording at the same time, with our id
    same_time_other,  // of another sensor recording at the same time, with its own id
    reboot,           // of the same sensor after a reboot (its microcontroller clock from power-on)
    join_before,      // another recording's whole file before ours
    join_after,       // after ours
    cut_head,         // the first data sectors cut out
    cut_tail,         // the end cut, perhaps inside a sector
    count
};
inline constexpr int kKinds = static_cast<int>(Kind::count);
const char* kind_name(Kind k);

// The other recordings a change may insert or join, made to match ours (the same generation, rate
// and length): by the insertion kinds earlier to reboot, in order.
inline constexpr int kOthers = 6;
using Others = std::array<Recording, kOthers>;
Others make_others(const RecordingSpec& ours);
// The other recording a kind inserts or joins (-1 for the kinds that insert none).
int other_of(Kind k);

struct Transformed {
    std::vector<uint8_t> bytes;
    std::vector<bool> kept;        // by data sector of ours: intact somewhere in the file
    bool order_only = true;        // only the file's order changed
    std::vector<Kind> kinds;       // the changes, in the order applied
    std::vector<int> others_used;  // the other recordings whose bytes were inserted or joined
    std::string description;       // what was done, for a reproduction
};

// 1 to `most` changes (at most 4), of kinds drawn from `allowed` (every kind when empty).
Transformed transform(const Recording& ours, const Others& others, uint64_t seed, const std::vector<Kind>& allowed = {},
                      int most = 4);

}  // namespace property_test
