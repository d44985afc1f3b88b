// The plan of a second-generation recording: which of its samples are converted, at which times, in
// which order, decided from evidence the walk of the file gathers before any sample is converted.
//
// The evidence, for every sample in file order: its two clocks (the wireless sync clock, which the
// mesh may set, and the microcontroller clock, which only counts), whether it begins a structure,
// and that structure's byte and device id. The walk itself leaves out only what no plan can use:
// samples of a compressed block that did not decode, and samples whose two clocks repeat a sample
// read before.
//
// The decisions, in the order the converter takes them (the information's end windows take the
// same ones on the samples they hold), each by the rule named:
//   1. pieces at either end that a step of both clocks cuts off (end_pieces);
//   2. compressed blocks whose nominal step is damaged, re-timed (damaged_steps);
//   3. runs of another sensor, by their clocks or their device id, left out; a damaged id alone
//      kept (other_sensor_runs);
//   4. runs of damaged times mended by the clock that still steps regularly, or left out
//      (end_runs, mended_times);
//   5. the microcontroller clock started again, said (the sync times stand);
//   6. pieces out of place (pieces_out_of_place, below) placed at their time where they fit a hole
//      of the rest exactly, at any distance in the file (place_pieces), or left out; the stretches
//      of the samples kept in time order (plan_order);
//   7. jumps of the sync clock repaired, and gaps both clocks step over bridged (the converter).
// Steps 1-5 live with the rule for damaged times (data_app_v2_damaged_times.h), step 7 in the
// converter; this file holds step 6 and the order. Any window of samples can be planned (the whole
// recording, or the samples at one end): the plan sees only the clocks of the positions it is
// given. The converter reads the plan in time order: a stretch that lies elsewhere in the file is
// read there (a seek), so no sample is held back for its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

// Inside the recording, a piece after which the recording comes back (a sample steps on from the
// sample before the piece, on both clocks alike) is left out (`behind` false): a sector of a
// recording written earlier or later, or one of two swapped sectors. Samples behind the latest
// one kept on both clocks alike, before the recording comes back past it, are pieces too
// (`behind` true), one for each run of them that continues itself. Positions first to last, in
// order.
struct Piece {
    std::size_t first, last;
    bool behind;
};
std::vector<Piece> pieces_out_of_place(const Clocks& c);

// A piece out of file order only is placed at its time, wherever it lies in the file: a sector
// written before or after the ones around its time (swapped sectors, a cluster the card's file
// system moved), whose samples both clocks put into a hole the rest of the recording left. The
// piece fits a hole when its offset agrees with the samples on either side, each of its ends lies
// a whole number of sample intervals (at least one) from its neighbour on both clocks, and the hole
// holds room for its samples; at either end of the recording it must continue the end, or a piece
// placed there before it, by exactly one interval (the recording is not stretched to reach it).
// Pieces are placed longest first, and a piece placed splits its hole: the next must fit what is
// left. Of two pieces that claim the same times the longer is placed and the other left out
// (`rival`); a piece that fits no hole is left out.
// Where a placed piece goes: after position `after` of the rest (the positions kept that are in no
// piece, in order), or before the first of them (`at_start`).
struct Placed {
    Piece piece;
    bool placed = false;
    bool at_start = false;
    std::size_t after = 0;  // a position of c
    std::size_t next = 0;   // the position of the rest that follows the place
    // The pieces placed in one hole split it: `rank` orders them by time. A piece that fits a hole
    // where a piece placed before (a longer one) claims the times it needs is left out: `rival` is
    // that piece's index among the pieces.
    std::size_t rank = 0;
    std::size_t rival = SIZE_MAX;
};
// Each piece with its place, if any, in the order of `pieces`.
std::vector<Placed> place_pieces(const Clocks& c, const std::vector<Piece>& pieces);

}  // namespace wmtk::v2times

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
