// The plan of a second-generation recording: which of its samples are converted, at which times, in
// which order, decided from evidence the walk of the file gathers before any sample is converted.
//
// The evidence, for every sample in file order: its two clocks (the wireless sync clock, which the
// mesh may set, and the microcontroller clock, which only counts), whether it begins a structure,
// and that structure's byte and device id. The walk itself leaves out only what no plan can use:
// samples of a compressed block that did not decode, and samples whose two clocks repeat a sample
// read before (identical samples are one; choose_repeats below decides which of the two stays).
//
// Before the plan, the rule for damaged times (data_app_v2_damaged_times.h) re-times damaged steps,
// leaves out other sensors' runs and mends damaged times; runs at the ends of the file are the
// plan's like any other. The plan then decides the order of what is left, on the clocks of the
// positions it is given:
//   1. runs: the longest stretches in file order whose clocks continue (the offset between the two
//      clocks agrees and the sync clock steps ahead by one interval, whatever was left out
//      between: another recording's samples take none of ours' time); a run holds no gap, but
//      where the clocks step over no more than the samples lost or left out between two stretches
//      beside each other in the file and no run elsewhere begins one interval after the first,
//      the two are one (the file holds nothing for that gap);
//   2. chains: a run whose first sample lies one sample interval after another run's last on both
//      clocks, with the same offset, continues it, wherever the two lie in the file and in
//      whichever order; each run continues at most one and is continued by at most one. A gap is
//      no link: a chain ends where samples are missing;
//   3. the kept set, per offset (a jump of the sync clock or a restarted microcontroller clock
//      starts another): chains judged heaviest first (the samples of the largest set of chains,
//      of every offset, it among them, whose order in the file agrees with their order on the sync
//      clock; then most samples). The first is kept. A chain whose times meet a kept chain's
//      (other values at the same times) is left out, naming that chain; one whose place in the
//      file agrees with its time against the kept chains beside it in time (those before it in
//      time lie before it in the file, those after it after), or that lies a whole number of
//      intervals on both clocks from both neighbours of its hole, or continues the recording's
//      end by exactly one interval, is kept at its time; so is one at an end of its offset's
//      time that one of the recording's own clock events (a resynchronisation, a restart) links,
//      one interval on, to a kept chain of another offset, either way, and one first in its
//      offset's time, whole intervals before that offset's kept chains, that begins where the
//      microcontroller clock started again after the kept samples before it. So is one at an end that
//      lies a whole number of intervals from the kept chain beside it in time and holds as many samples as
//      that chain's runs on the wrong side of it in the file: which of the two is out of its
//      place the file cannot tell (the bursts of a paused recording, their clusters reordered),
//      and both are kept, one said placed (only where every chain has one offset: beside chains
//      of another, an end of one offset's time is no end of the recording's); or whose place only
//      runs out of their own place contradict (a heaviest set of runs, of the kept chains, those
//      not judged yet and its own, whose file order agrees with their time holds one of its
//      runs). One before every kept chain that begins where the file header's microcontroller
//      time opens the recording is the recording's start, wherever it lies in the file, and
//      kept. So is one at an end of its offset's time that lies a whole number of intervals, on
//      the clock that runs on over a restart or a resynchronisation, from the kept chain of
//      another offset nearest it on that clock, with no kept sample between: it lies inside the
//      recording, between the two sides of the recording's own event (taken again once every
//      chain is judged, as the chain it lies beside may be kept after it). So is one before
//      every kept chain in time, whole intervals before them on both clocks, whose
//      microcontroller clock reads no less than the file header's: the sensor wrote this
//      recording from that time on, and no other recording of its lies there. The rest are left
//      out. One left out for its place in the file, at the offset of the chain the header opens
//      the recording with and both clocks stepping alike from that offset's kept chains beside
//      it, is kept again where a kept chain of another offset shares its sync times: its place
//      does not decide which of the two is the sensor's, and they are rivals as below.
//      Kept chains of two offsets whose sync times meet hold other values at the same times
//      unless the sync clock was set back between them (the microcontroller clock runs on, and
//      no sample of the earlier offset is timed within the later's span on it). Where the later
//      begins one interval after the earlier ends on that clock, another sensor whose clock lands
//      on ours looks the same: there the readings of the few samples on either side are asked
//      (ReadingsJudge), and readings that part are two sensors'. Of the two, the
//      one whose offsets the recording's own events (restarts, resynchronisations) do not link to
//      the chain the file header opens the recording with (a file joined from several: its own
//      recording's header), else to fewer kept samples, is left out, naming the other;
//   4. the order: the kept chains of each offset in time order, their runs in chain order; the
//      offsets one after the other by the clock on which their spans lie apart (the sync clock,
//      which runs on over a restart, else the microcontroller clock, which runs on over a jump,
//      within each boot: a boot's offsets lie wholly after the boot before's on the sync clock, its
//      microcontroller clock started again between), or, where both overlap, each offset's runs in the places the file gives its runs, so that
//      the file's order stands between offsets. A run kept away from its place in the file
//      (outside the heaviest sequence of kept runs whose file order agrees with their time order)
//      is said to be placed.
// Jumps of the sync clock are then repaired, and gaps both clocks step over bridged (the
// converter). The converter reads the plan in time order: a stretch that lies elsewhere in the
// file is read there (a seek), so no sample is held back for its turn. Runs, chains and the kept
// set cost a few words per run, and finding a run's continuation and its neighbours in time is a
// binary search: placing costs n log n in the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "recording/common/readings_fit.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

// Positions first to last of a run; `behind`: a run left out that lies before every sample kept
// in its time.
struct Piece {
    std::size_t first, last;
    bool behind = false;
};

// A run the plan said something of: kept away from its place in the file (`placed`), or left out.
struct Placed {
    Piece piece;
    bool placed = false;
    // Where a placed run goes: after position `after` (the last of the run before it in time), or
    // before position `next` (`at_start`: the first of the run after it; it is the first in time).
    bool at_start = false;
    std::size_t after = 0;
    std::size_t next = 0;
    // Left out because its times meet those of a kept run with other values: that run.
    bool has_rival = false;
    Piece rival{0, 0};
    bool rival_elsewhere = false;  // that run lies at another offset between the clocks
    bool counted_twice = false;    // its microcontroller clock counts the same time as that run's
    // Its sync times follow that run's as a resynchronisation would have them, one interval on on
    // the microcontroller clock, but its readings do not run on from that run's: at sample
    // `parted_at` of that run (a position) the readings part.
    bool readings_part = false;
    std::size_t parted_at = 0;
    // Kept at its time at an end of the recording's, where its place in the file contradicts that
    // of the samples beside it in time (before position `next` when `at_start`, else after
    // `after`), and the file cannot tell which of the two is out of its place.
    bool undecided = false;
};

}  // namespace wmtk::v2times

namespace wmtk::v2plan {

// Positions first to last of the clocks planned, consecutive in file order, converted one after
// the other. Positions between two of them that the plan leaves out belong to no stretch.
struct Stretch {
    std::size_t first, last;
};

using Undecided = v2times::Undecided;

// A kept run (positions first to last), the group of offsets its chain belongs to (offsets the
// recording's own clock events, a restart or a resynchronisation, link to each other share one),
// and whether that group holds the chain the file header opens the recording with.
struct Linked {
    std::size_t first, last;
    uint32_t group;
    bool opened;
};

struct Plan {
    std::vector<v2times::Placed> pieces;  // the runs placed away from their place or left out, in file order
    std::vector<Stretch> order;           // the positions kept, in time order
    std::vector<Linked> linked;           // the kept runs in file order, where they have several offsets
    Undecided undecided;
    // Whether the order is the file's (one stretch, or none).
    bool in_file_order() const { return order.size() <= 1; }
};

// Whether the samples `after` (sample indexes in file order, consecutive in time, the nearest
// first) run on from the samples `before` (the nearest last), `steps` sample intervals on: the
// readings' own judgement (recording/common/readings_fit.h), asked only where the two clocks leave
// two readings open. None given: the plan never asks (every answer cannot_tell).
using ReadingsJudge = std::function<wmtk::recording::ReadingsMeet(const std::vector<std::size_t>& before,
                                                                  const std::vector<std::size_t>& after, double steps)>;

// `file_mcu_us`: the file header's microcontroller time (0: none), which marks the recording's
// first samples wherever they lie in the file.
Plan make_plan(const v2times::Clocks& c, uint64_t file_mcu_us = 0, const ReadingsJudge& judge = {});

// Samples whose two clocks repeat those of a sample read before: the walk leaves out the later in
// the file. Which of the copies of a time the recording keeps is decided in time, not by the file's
// order: the samples read whole (both copies of each time among them) make runs in the file whose
// clocks continue one interval a step, and runs chain where one begins one interval after another
// ends on both clocks, wherever they lie (of several beginning there, the one holding most
// samples). The walk's copy gives way to a later one where the later lies on a chain holding more
// samples, carries the same device id, and the walk's copy lies in a run moved in time: a run that
// holds nothing of its own within the recording (each of its samples repeats a time another copy
// holds, or lies before or after every other run's times), as a part of the recording written over
// another's place with its clocks moved does, while the recording's body goes on through its own
// samples; and out of its place in the file: it neither continues on both clocks the nearest run
// of its offset before it in the file nor is continued by the nearest one after it (runs of other
// offsets between take none of its time). Otherwise the first read stays. Identical samples are one: whichever is kept, the values
// are the same. A run moved in time that gives copies up and goes on beyond them, on the wrong side
// of the kept copies in the file (after them in time and before them in the file, or the reverse),
// is reported (`moved`): only the values could tell a copy moved in time from the recording going
// on after a copy of its own samples written there, so those samples are kept and said. Where it
// goes on on the right side (a part of the file written twice, the recording going on after it),
// nothing is said. Runs and chains cost a few words a run; a run's continuation is found by a binary
// search, and each run is looked through at most once.
struct RepeatChoice {
    std::size_t first, last;  // repeats to keep, consecutive samples
    std::size_t original;     // the first of the originals to leave out instead (as many)
};
// `dropped`: the samples left out (the repeats among them, `repeats` in rising order); `interval`
// the sample interval in whole microseconds (0: none, nothing is chosen).
// Samples of a run in the file that gave its copies of repeated times up, continuing them on the
// wrong side of the copies kept (data_app_v2_plan_repeats.cpp): samples first to last, and the
// copies given up from `copy_first` to `copy_last`.
struct MovedCopy {
    std::size_t first, last;
    std::size_t copy_first, copy_last;
};
// Whether samples a and b lie in structures of the same device id (none given: every sample).
using SameId = std::function<bool(std::size_t, std::size_t)>;
std::vector<RepeatChoice> choose_repeats(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                                         const std::vector<std::size_t>& repeats, uint64_t interval,
                                         std::vector<MovedCopy>* moved = nullptr, const SameId& same_id = {});

}  // namespace wmtk::v2plan
