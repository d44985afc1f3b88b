// What the repair of the sync clock's jumps (data_app_v2_timeline_decide.cpp) knows of the samples
// before each step it may move them at: the lowest sync time among them. A jump moves every earlier
// sample so that the sync clock steps as the microcontroller clock did; where that clock steps
// further than the sync clock has counted before, the move would time samples before the clock's
// start. The two samples then run on no one microcontroller clock, and where the file holds samples
// whose clocks continue each other (the recording's own, convertible at their times) the repair
// goes by the sync clock there: a step ahead is a gap, a step back is closed to one interval (or
// left, where even that would time a sample before the clock's start). Where no two samples
// continue each other nothing tells a damaged clock from the recording's, and the recording is
// refused with its times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_timeline.h"

namespace wmtk::v2timeline {

// Whether a step of the sync clock of `step` us from one kept sample to the next in time order is
// one the repair may move the earlier samples at: a step back, or ahead by more than two intervals.
inline bool may_move_earlier(int64_t step, uint64_t two_intervals) {
    return step < 0 || step > static_cast<int64_t>(two_intervals);
}

struct Floors {
    // For each such step, in time order: the lowest sync time of the samples up to the earlier.
    std::vector<uint64_t> lowest;
    // Two samples next to each other in time order step by one interval on both clocks.
    bool runs = false;
};

// The floors of the kept samples in time order (the plan's stretches, else `d.kept`), before any
// jump is repaired; `interval` the sample interval in whole microseconds.
Floors floors_of(const Evidence& e, const Decided& d, uint64_t interval);

// Says that samples h and i, next to each other in time, run on no one microcontroller clock: it
// steps further between them than the sync clock counted before.
void report_no_one_clock(const Setting& s, const Evidence& e, std::size_t h, std::size_t i);

}  // namespace wmtk::v2timeline
