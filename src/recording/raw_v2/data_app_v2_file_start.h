// The first samples of a second-generation recording judged by its file header. The header holds
// the microcontroller time at which the sensor opened the file, and the sensor writes its first
// samples right after it: the recording's first samples lie within end_gap_bound() of that time on
// the microcontroller clock. A run at the start whose microcontroller clock lies further from it
// (ahead or behind), followed by samples that begin within the bound after it, is not this
// recording's start: another sensor's sector written before the first one. Taken for a
// microcontroller that started again it would move the recording's start time by the difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

// The run at the start the header puts apart: positions 0 to `last`, when `found`.
struct StartApart {
    bool found = false;
    std::size_t last = 0;
};
// The run at the first positions (samples whose offsets agree one after the other), of more than
// one structure (`starts[i]`: sample i begins a structure) and at most kLongestEndRun samples,
// followed by more samples than it holds, when the header's microcontroller time `file_mcu_us`
// (0: none) puts it apart as above.
StartApart start_apart_from_header(const Clocks& c, const std::vector<bool>& starts, uint64_t file_mcu_us);
// Leaves that run out of `kept`, the kept samples of the clocks `sync` and `stm` at `rate`, calling `drop(sample)` for
// each sample of it.
template <class Drop>
void leave_out_start_apart(const std::vector<uint64_t>& sync, const std::vector<uint64_t>& stm, double rate,
                           const std::vector<bool>& starts, uint64_t file_mcu_us, KeptSamples& kept, Drop drop) {
    const StartApart a = start_apart_from_header(clocks_at_rate(sync, stm, kept, rate), starts, file_mcu_us);
    if (!a.found) return;
    for (std::size_t k = 0; k <= a.last; ++k) drop(std::size_t{kept[k]});
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(a.last + 1));
}

}  // namespace wmtk::v2times
