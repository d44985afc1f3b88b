// The plan of a second-generation recording: which of its samples are converted, in which order,
// made from the two clocks of its samples before any sample is converted. Any window of samples
// can be planned (the whole recording, or the samples at one end): the plan sees only the clocks
// of the positions it is given.
//
// Runs of samples that both clocks put elsewhere in time (data_app_v2_damaged_times.h:
// pieces_out_of_place) are placed at their time where they fit a hole of the rest exactly, at any
// distance in the file (place_pieces); a run that fits nowhere, or the shorter of two that fit the
// same hole, is left out. The converter reads the plan in time order: a stretch that lies
// elsewhere in the file is read there (a seek), so no sample is held back for its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2plan {

// Positions first to last of the clocks planned, consecutive in file order, converted one after
// the other. Positions between two of them that the plan leaves out belong to no stretch.
struct Stretch {
    std::size_t first, last;
};

struct Plan {
    std::vector<v2times::Placed> pieces;  // every piece out of place, placed or left out, in file order
    std::vector<Stretch> order;           // the positions kept, in time order
    // Whether the order is the file's (one stretch, or none).
    bool in_file_order() const { return order.size() <= 1; }
};

Plan make_plan(const v2times::Clocks& c);

// Samples whose two clocks repeat those of a sample read before: the walk leaves out the later in
// the file. Which of the two the recording keeps is decided by the samples beside each in the file:
// a run of originals that continues neither the sample kept before it nor the one after it by one
// interval on both clocks, where the run repeating it continues one, is the copy (a sector of the
// recording written elsewhere in time over another's place). Identical samples are one: whichever
// is kept, the values are the same, and the first stays.
struct RepeatChoice {
    std::size_t first, last;  // repeats to keep, consecutive samples
    std::size_t original;     // the first of the originals to leave out instead (as many)
};
// `dropped`: the samples left out (the repeats among them, `repeats` in rising order); `interval`
// the sample interval in whole microseconds (0: none, nothing is chosen).
std::vector<RepeatChoice> choose_repeats(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                                         const std::vector<std::size_t>& repeats, uint64_t interval);

// The stretches of `positions` positions in time order, the placed pieces at their places; a
// stretch runs on over the positions of pieces left out.
std::vector<Stretch> plan_order(std::size_t positions, const std::vector<v2times::Placed>& placed);

}  // namespace wmtk::v2plan
