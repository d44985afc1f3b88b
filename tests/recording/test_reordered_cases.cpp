// Second-generation recordings changed as the long run of random reorderings changed them, one
// case a row (the recording as the long run names it, and the seed that drew the change), each held
// to every invariant of its clean conversion. Each row is a case the long run found broken (the
// kinds it drew its changes from narrowed where a smaller run found it). The first generation's
// are in test_reordered_cases_v1.cpp.
#include <gtest/gtest.h>
#include <wmtk/wmtk.h>

#include <vector>

#include "recording/reordered_cases.h"

namespace reordered_cases_test {
namespace {

TEST(ReorderedCases, EachKeepsEveryInvariant) {
    const std::vector<Kind> kSameTime = {Kind::same_time_ours, Kind::same_time_other};
    // Other recordings' runs with the reorderings and damage (the long run drew from every kind).
    const std::vector<Kind> kOthersAndDamage = {
        Kind::permute, Kind::rotate,  Kind::reverse, Kind::move,           Kind::remove,   Kind::zero,    Kind::twice,
        Kind::over,    Kind::earlier, Kind::later,   Kind::later_other_id, Kind::cut_head, Kind::cut_tail};
    const std::vector<KeptCase> cases = {
        // Our sectors written over or removed: the samples left out between the two sides of the
        // gap in the file are repeats of samples kept, or samples kept elsewhere in time, and
        // stand for none of the samples missing there.
        {"v2 128 Hz 10 s", 1699, "sectors written over with repeats of earlier ones"},
        {"v2 20 Hz 20 s", 13780, "sectors written over, the repeats kept and their originals left out"},
        {"v2 400 Hz 4 s", 421, "sectors near the start written over"},
        {"v2 128 Hz 10 s", 1011, "sectors written over twice, the second over the first"},
        {"v2 20 Hz 20 s", 10180, "sectors written over and written twice, the head cut"},
        // Zeroed sectors the walk passed over without a count (the samples on either side in the
        // file do not tell it: the next one is a repeat placed elsewhere): the gap says it.
        {"v2 128 Hz 10 s",
         410,
         "sectors zeroed, and others written over after them",
         {Kind::remove, Kind::zero, Kind::twice, Kind::over, Kind::cut_head, Kind::cut_tail},
         4},
        // ... where the sync clock also jumps in the samples lost (a resync among them): the jump
        // is repaired, and the samples the microcontroller clock steps over are still missing.
        {"v2 128 Hz resync", 2248, "sectors removed across a resync"},
        {"v2 128 Hz resync", 11432, "sectors written over across a resync"},
        // ... where the microcontroller clock started again in them, or after them: the repeats
        // between take no time, so the sync clock does not run on there and the restart is no
        // other sensor's run at the end.
        {"v2 128 Hz restart", 10537, "sectors before a restart written over with later ones"},
        {"v2 128 Hz resync and restart", 2206, "sectors written over across a restart"},
        {"v2 128 Hz restart", 14041, "sectors written twice just before a restart"},
        // The bursts of a recording that paused (both clocks stepping whole intervals), their
        // clusters reordered: no order keeps every burst in its place in the file, and the file
        // cannot tell which burst is out of place; each burst as long as the runs of its neighbour
        // on the wrong side of it is kept at its time.
        {"v2 128 Hz pause", 1334, "reversed: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz pause", 2374, "reversed: 6 clusters of 7 from piece 0"},
        {"v2 128 Hz pause", 7894, "reversed: 3 clusters of 20 from piece 0"},
        {"v2 128 Hz pause", 8966, "permuted: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz pause", 19526, "reversed: 4 clusters of 13 from piece 0"},
        {"v2 20 Hz 3 min bursts", 287, "reversed: 10 clusters of 17 from piece 0"},
        {"v2 20 Hz 3 min bursts", 1311, "reversed: 3 clusters of 51 from piece 0"},
        {"v2 20 Hz 3 min bursts", 3151, "reversed: 10 clusters of 18 from piece 0"},
        {"v2 20 Hz 3 min bursts", 3791, "permuted: 2 clusters of 63 from piece 0"},
        {"v2 20 Hz 3 min bursts", 6687, "moved: 7 from piece 21 to 118"},
        {"v2 20 Hz 3 min bursts", 7679, "permuted: 4 clusters of 40 from piece 0"},
        {"v2 20 Hz 3 min bursts", 8511, "rotated: 3 clusters of 54 from piece 0"},
        {"v2 20 Hz 3 min bursts", 8527, "reversed: 2 clusters of 63 from piece 0"},
        {"v2 20 Hz 3 min bursts", 9199, "rotated: 12 clusters of 12 from piece 12"},
        {"v2 20 Hz 3 min bursts", 10031, "reversed: 14 clusters of 12 from piece 12"},
        {"v2 20 Hz 3 min bursts", 11919, "reversed: 3 clusters of 58 from piece 0"},
        {"v2 20 Hz 3 min bursts", 12463, "reversed: 3 clusters of 50 from piece 0"},
        {"v2 20 Hz 3 min bursts", 13407, "rotated: 4 clusters of 32 from piece 0"},
        {"v2 20 Hz 3 min bursts", 13743, "rotated: 2 clusters of 63 from piece 0"},
        {"v2 20 Hz 3 min bursts", 14271, "reversed: 5 clusters of 31 from piece 0"},
        {"v2 20 Hz 3 min bursts", 14543, "reversed: 6 clusters of 16 from piece 0"},
        {"v2 20 Hz 3 min bursts", 14879, "permuted: 6 clusters of 20 from piece 0"},
        {"v2 20 Hz 3 min bursts", 15327, "rotated: 15 clusters of 8 from piece 8"},
        {"v2 20 Hz 3 min bursts", 15711, "reversed: 4 clusters of 35 from piece 0"},
        // A run of the recording after a resynchronisation or a restart of the microcontroller
        // clock, written among the samples before it: its offset differs from its neighbours' in
        // the file, which agree with each other, but it continues the recording across its own event.
        {"v2 128 Hz restart", 10521, "moved: 32 from piece 32 to 1"},
        {"v2 128 Hz restart", 14777, "permuted: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz resync", 4632, "permuted: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz resync and restart", 7310, "reversed: 4 clusters of 37 from piece 0"},
        {"v2 128 Hz resync and restart", 8686, "reversed: 3 clusters of 31 from piece 0"},
        {"v2 128 Hz resync and restart", 15230, "permuted: 4 clusters of 31 from piece 0"},
        {"v2 128 Hz resync and restart", 19150, "reversed: 4 clusters of 35 from piece 0"},
        {"v2 128 Hz resync and restart", 19838, "reversed: 4 clusters of 37 from piece 0"},
        // The recording's own samples written first, their microcontroller clock far from the file
        // header's: they continue the recording elsewhere, so they are not another sensor's start.
        {"v2 128 Hz restart", 7577, "rotated: 3 clusters of 21 from piece 0"},
        {"v2 128 Hz restart", 14953, "rotated: 4 clusters of 14 from piece 0"},
        {"v2 128 Hz restart", 14969, "permuted: 3 clusters of 21 from piece 0"},
        {"v2 128 Hz restart", 16073, "rotated: 8 clusters of 8 from piece 0"},
        {"v2 128 Hz restart", 16617, "permuted: 3 clusters of 21 from piece 0"},
        {"v2 128 Hz resync and restart", 606, "moved: 57 from piece 0 to 5"},
        {"v2 128 Hz resync and restart", 9134, "permuted: 2 clusters of 50 from piece 0"},
        {"v2 128 Hz resync and restart", 15694, "rotated: 2 clusters of 50 from piece 0"},
        // ... or on the recording's own clocks (the offset of samples of ours after it in the file),
        // whole intervals after them on both, the samples between lost: ours after a loss, written
        // first, which the plan places.
        {"v2 128 Hz resync", 9624, "our last clusters first, sectors before them cut with the head"},
        // The recording's own clusters at the start of the file, later than those after them: the
        // plan judges them as any run (chained where they continue the recording); nothing cuts
        // them off the ends before it.
        {"v2 128 Hz resync", 6824, "reversed: 3 clusters of 14 from piece 0"},
        {"v2 128 Hz resync", 14040, "reversed: 3 clusters of 13 from piece 0"},
        {"v2 20 Hz 3 min bursts", 8815, "rotated: 3 clusters of 60 from piece 0"},
        // Reorderings with other recordings' runs: a later recording's run lies whole intervals
        // after the samples of one offset of a recording that resyncs and restarts, but the
        // recording goes on in another (no end of its own); another sensor's run whose
        // microcontroller clock fits ours one interval on, where our samples were zeroed, is no
        // resync (our offset resumes after it).
        {"v2 128 Hz resync and restart", 30018, "a later recording's run, a copy, the end cut"},
        {"v2 128 Hz resync and restart", 30438, "clusters rotated, a later recording's run, joined"},
        {"v2 20 Hz 20 s", 30011, "zeroed twice, another sensor's run with our id, moved"},
        // Clusters reordered and sectors lost between a run at an end of the recording in time and
        // the rest: the run, whole intervals from the rest, lies on the wrong side of runs that are
        // themselves out of their place (reordered clusters of the rest). Against the runs in their
        // place its place in the file agrees with its time: it is kept there.
        {"v2 20 Hz 20 s", 564, "sectors removed, then two clusters reversed"},
        {"v2 400 Hz 4 s", 9141, "sectors removed, then two clusters reversed over them"},
        {"v2 128 Hz 10 s", 7475, "clusters rotated, two reversed over them, the head cut"},
        {"v2 128 Hz pause", 16070, "clusters reversed inside two reversed across the pause"},
        // ... where a heavier run out of its place contradicts it: the file header, whose
        // microcontroller time opens the recording, marks the run that begins there as the
        // recording's start, wherever it lies in the file.
        {"v2 20 Hz 20 s", 2628, "a sector zeroed, then two clusters reversed"},
        {"v2 400 Hz 4 s", 13509, "the first clusters moved behind the rest, sectors removed there"},
        {"v2 400 Hz 4 s", 10021, "two clusters reversed, the end cut into the first"},
        {"v2 128 Hz restart", 13049, "sectors zeroed, then two clusters permuted across a restart"},
        {"v2 20 Hz 3 min bursts", 18255, "clusters reversed across the pauses, the end cut"},
        // Several of these reorderings at once: the causes above together.
        {"v2 128 Hz pause", 486, "rotated: 3 clusters of 5 from piece 15; reversed: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz pause", 1558, "reversed: 4 clusters of 12 from piece 0; rotated: 2 clusters of 9 from piece 45"},
        {"v2 128 Hz pause", 1958,
         "moved: 22 from piece 22 to 34; reversed: 4 clusters of 15 from piece 0; permuted: 10 clusters of 3 from piece 15"},
        {"v2 128 Hz pause", 3510, "moved: 32 from piece 32 to 20; rotated: 7 clusters of 5 from piece 5"},
        {"v2 128 Hz pause", 4422, "permuted: 4 clusters of 16 from piece 0; rotated: 3 clusters of 12 from piece 12"},
        {"v2 128 Hz pause", 6182, "rotated: 2 clusters of 32 from piece 0; permuted: 5 clusters of 11 from piece 0"},
        {"v2 128 Hz pause", 11750,
         "reversed: 2 clusters of 15 from piece 30; moved: 23 from piece 23 to 2; permuted: 7 clusters of 9 from piece 0"},
        {"v2 128 Hz pause", 11846, "reversed: 4 clusters of 15 from piece 0; moved: 8 from piece 16 to 24"},
        {"v2 128 Hz restart", 3065, "moved: 3 from piece 3 to 21; reversed: 11 clusters of 4 from piece 20"},
        {"v2 128 Hz restart", 11529,
         "permuted: 2 clusters of 11 from piece 33; reversed: 2 clusters of 32 from piece 0"},
        {"v2 128 Hz resync", 5688, "rotated: 3 clusters of 21 from piece 0; reversed: 2 clusters of 26 from piece 0"},
        {"v2 128 Hz resync", 8872, "permuted: 2 clusters of 32 from piece 0; reversed: 2 clusters of 31 from piece 0"},
        {"v2 128 Hz resync", 11320, "moved: 30 from piece 0 to 32; moved: 28 from piece 0 to 16"},
        {"v2 128 Hz resync", 15608, "rotated: 2 clusters of 23 from piece 0; rotated: 3 clusters of 18 from piece 0"},
        {"v2 128 Hz resync and restart", 9614, "moved: 59 from piece 0 to 76; moved: 23 from piece 115 to 16"},
        {"v2 128 Hz resync and restart", 11694,
         "permuted: 4 clusters of 32 from piece 0; reversed: 2 clusters of 50 from piece 0"},
        {"v2 128 Hz resync and restart", 14446,
         "rotated: 5 clusters of 27 from piece 0; rotated: 2 clusters of 29 from piece 87"},
        // A run at the start or the end of one offset's time, out of its place in the file, where a
        // resynchronisation or a restart splits the recording: on the clock that runs on over the
        // event it lies whole intervals from the kept samples of the other offset, none between.
        // It lies inside the recording, not at an end of it, and is kept at its time; at the file's
        // start too, far from the header's microcontroller time.
        {"v2 128 Hz restart", 3449, "clusters rotated after the restart, sectors removed there"},
        {"v2 128 Hz restart", 7657, "sectors written over the restart, clusters reversed"},
        {"v2 128 Hz restart", 12905, "clusters of 4 permuted across the restart, the end cut"},
        {"v2 128 Hz restart", 7881, "the part after the restart written first, the head cut into it"},
        // The part after a restart written first, no other sample of its offset in the file: it
        // lies wholly after the rest on the sync clock, and its microcontroller clock started again
        // there, so it is handed to the plan, not left out at the file's start as another sensor's.
        {"v2 128 Hz restart", 4041, "the part after the restart written first, sectors zeroed"},
        {"v2 128 Hz restart", 15625, "the part after the restart written first, reversed, the head cut"},
        // ... and the same where that run lies in the middle of the file, between samples of ours
        // that continue each other: the recording's own part after its restart moved there, or the
        // sensor's run after a reboot written there.
        {"v2 128 Hz restart", 12057, "the part after the restart moved, an earlier recording's run, joined"},
        {"v2 128 Hz 10 s", 19091, "moved, zeroed, a reboot's run written in the middle"},
        {"v2 128 Hz 2 min", 10621, "joined after, a reboot's run in the middle, written over, the end cut"},
        {"v2 400 Hz 4 s", 821, "two reboots' runs in the middle, clusters permuted, the end cut"},
        // Our run at the end of its boot's time, whole intervals after the kept samples of its
        // offset on both clocks, with only the reboot's run of another offset beyond it, across the
        // restart: the end of that offset's time is the end of the boot's, and the run is kept.
        {"v2 128 Hz 0.5 % slow", 10967, "clusters permuted, zeroed, a reboot's run in the middle"},
        // ... and where that run lies between the rest on the sync clock, beyond a restart from the
        // samples before it, while those after it start again in turn (the sensor's run after a
        // reboot): the recording's own part after its restart, not another sensor's.
        {"v2 128 Hz restart", 1369, "a reboot's run, sectors removed, another id's run"},
        {"v2 128 Hz restart", 15065, "a reboot's run first, a sector moved, clusters reversed, the end cut"},
        {"v2 128 Hz restart", 19513, "sectors zeroed, a reboot's run, the end cut"},
        {"v2 128 Hz restart", 2105, "joined after, clusters rotated, a reboot's run, the head cut"},
        {"v2 128 Hz resync and restart", 13118, "clusters rotated, two reboots' runs, sectors zeroed"},
        {"v2 128 Hz resync and restart", 5406, "sectors zeroed twice, a reboot's run, sectors moved"},
        // ... where samples were lost across the restart as well: the two sides meet only in time,
        // not in the file, and the restart over the gap is said where the repair finds them next
        // to each other, with the samples the sync clock steps over.
        {"v2 128 Hz restart", 2601, "clusters rotated across a restart, both ends cut"},
        {"v2 128 Hz restart", 11689, "clusters rotated across a restart, written twice, the tail cut"},
        // The part after a resynchronisation, the samples across it cut off, written among the part
        // before it, no other sample of its offset in the file: it lies wholly after the rest on
        // both clocks, its microcontroller clock whole intervals on from their latest sample while
        // the sync clock stepped further ahead, so it is handed to the plan, not left out between
        // them as another sensor's (whose clocks lie among ours).
        {"v2 128 Hz resync", 17944, "clusters rotated three times across a resync, the tail cut"},
        {"v2 128 Hz resync", 4552, "clusters reversed, the sectors of the resync zeroed"},
        {"v2 128 Hz resync", 6536, "clusters reversed, sectors after the resync zeroed"},
        {"v2 128 Hz resync", 9656, "clusters reversed, sectors written over, then removed"},
        {"v2 128 Hz resync", 10312, "clusters reversed, written over, permuted, the head cut"},
        {"v2 128 Hz resync", 10968, "sectors written twice, clusters reversed twice, written over"},
        {"v2 128 Hz resync", 11976, "sectors zeroed, clusters rotated, written twice, removed"},
        {"v2 128 Hz resync", 13304, "sectors written over, 16 clusters reversed, 3 rotated"},
        {"v2 128 Hz resync", 16088, "sectors zeroed, rotated, reversed across the resync, removed"},
        {"v2 128 Hz resync", 16712, "clusters reversed, written over, moved, rotated"},
        {"v2 128 Hz resync", 17048, "clusters reversed, then permuted, the head cut"},
        {"v2 128 Hz resync", 17880, "the first sectors moved, clusters permuted, the end cut"},
        {"v2 128 Hz resync", 19848, "the first sectors moved, sectors after the resync zeroed"},
        // ... with samples after it on the sync clock whose microcontroller clock started again in
        // the gap after the part (the sensor's run after a reboot, or the recording's own restart):
        // they begin the next boot, and the part still lies after every sample of its own boot.
        {"v2 128 Hz resync", 16040, "clusters rotated across a resync, a reboot's run, the tail cut"},
        {"v2 128 Hz resync and restart", 14270, "clusters reversed, written twice, removed, rotated"},
        // A run at the end of the recording's time on both clocks, beyond every kept sample of
        // either offset, whose place in the file only a lighter run of its own offset contradicts:
        // as where the recording has one offset, both are kept.
        {"v2 128 Hz resync", 12136, "clusters rotated, another recording's piece, the tail cut"},
        // The same at the recording's start where the sensor's run after a reboot is kept beyond
        // its end: that run's microcontroller clock started again over the gap after the recording,
        // so it reads below the recording's first samples on that clock without lying before them.
        {"v2 20 Hz 20 s", 15380, "clusters reversed, sectors written over, a reboot's run, the head cut"},
        {"v2 128 Hz 10 s", 8691, "a reboot's run, sectors moved, joined after, the head cut"},
        {"v2 20 Hz 3 min bursts", 767,
         "reversed: 3 clusters of 56 from piece 0; permuted: 5 clusters of 34 from piece 0"},
        {"v2 20 Hz 3 min bursts", 4367, "moved: 15 from piece 90 to 42; rotated: 4 clusters of 24 from piece 0"},
        {"v2 20 Hz 3 min bursts", 6175, "reversed: 3 clusters of 37 from piece 0; moved: 12 from piece 24 to 54"},
        {"v2 20 Hz 3 min bursts", 7295,
         "reversed: 8 clusters of 18 from piece 36; rotated: 10 clusters of 7 from piece 28"},
        {"v2 20 Hz 3 min bursts", 8063,
         "reversed: 9 clusters of 15 from piece 0; rotated: 2 clusters of 35 from piece 70"},
        {"v2 20 Hz 3 min bursts", 9247,
         "rotated: 2 clusters of 56 from piece 56; rotated: 6 clusters of 15 from piece 90"},
        {"v2 20 Hz 3 min bursts", 12783, "moved: 36 from piece 36 to 40; moved: 39 from piece 0 to 117"},
        {"v2 20 Hz 3 min bursts", 14079, "rotated: 3 clusters of 57 from piece 0; moved: 32 from piece 128 to 110"},
        {"v2 20 Hz 3 min bursts", 17903,
         "permuted: 16 clusters of 5 from piece 60; moved: 61 from piece 0 to 47; moved: 53 from piece 53 to 29"},
        {"v2 20 Hz 3 min bursts", 18799,
         "permuted: 2 clusters of 62 from piece 0; permuted: 3 clusters of 48 from piece 0"},
        // A longer run of another recording written among the parts of ours that its own pause,
        // restart or resynchronisation splits: the parts together hold more samples in the file's
        // order, and ours keeps its place.
        {"v2 128 Hz pause", 1014, "an earlier recording's longer run after the pause"},
        {"v2 128 Hz restart", 1001, "an earlier recording's longer run after the restart"},
        {"v2 128 Hz restart", 345, "a later recording's longer run before the restart"},
        {"v2 128 Hz restart", 9305, "a later recording of another id before the restart"},
        {"v2 128 Hz resync", 88, "an earlier recording's longer run after the resync"},
        {"v2 128 Hz resync", 17000, "a later recording's longer run before the resync"},
        {"v2 128 Hz resync and restart", 9182, "an earlier recording's longer run after the restart"},
        // A later recording's run written inside the part of ours after a resynchronisation or a
        // restart: that part goes on from ours by the recording's own event (it is no other
        // sensor's), and the run is kept at its own time after ours, or left out where the
        // restarted clock cannot hold it.
        {"v2 128 Hz resync", 776, "a later recording's run inside the part after the resync"},
        {"v2 128 Hz restart", 13241, "a later recording's run inside the part after the restart"},
        {"v2 128 Hz resync and restart", 990, "a later recording's run after the restart, refused"},
        {"v2 128 Hz resync and restart", 10238, "a later recording's run between the resync and the restart"},
        {"v2 128 Hz resync", 8632, "an earlier recording's run after the part after the resync"},
        // Another sensor's run, its microcontroller clock running on from ours, inside ours: ours
        // goes on after it at times within its own, so it is no resynchronisation of ours.
        {"v2 20 Hz 20 s",
         201,
         "another sensor's run inside ours, as a resync would look",
         {Kind::same_time_ours, Kind::same_time_other, Kind::reboot},
         1},
        {"v2 128 Hz pause",
         5333,
         "the sensor's run after a reboot, near our start",
         {Kind::same_time_ours, Kind::same_time_other, Kind::reboot},
         1},
        // A run of another recording written just where the microcontroller clock started again:
        // the part after the restart continues ours on the sync clock, and stays ours.
        {"v2 128 Hz resync and restart", 8590, "a later recording's run just before the restart"},
        {"v2 128 Hz restart",
         336,
         "a later recording's run just before the restart",
         {Kind::earlier, Kind::later, Kind::later_other_id},
         1},
        {"v2 128 Hz restart",
         356,
         "an earlier recording's run just before the restart",
         {Kind::earlier, Kind::later, Kind::later_other_id},
         1},
        // A burst at an end of the file cut off by another recording's run beside it: the
        // recording comes back after it, later in time, however long its pause.
        {"v2 20 Hz 3 min bursts", 2479, "an earlier recording's run after the first burst"},
        {"v2 20 Hz 3 min bursts", 7487, "a later recording of another id before the last burst"},
        // Our run before every kept one in time, the samples between lost, timed after the file
        // header opened the recording: the sensor wrote ours then, so no other recording of its
        // lies there, whatever the run's place in the file.
        {"v2 20 Hz 20 s", 4244, "a cluster moved, another id's run, the head cut"},
        {"v2 20 Hz 3 min bursts", 9423, "another id's run, a cluster moved, written over, the head cut"},
        {"v2 20 Hz 20 s", 10724, "clusters rotated and permuted, zeroed, a later recording's run"},
        {"v2 128 Hz pause", 14166, "zeroed, an earlier and another id's run, clusters reversed"},
        // The parts of ours after a pause written among the parts before it, with samples lost
        // between them: together they outweigh what contradicts their place in the file, though
        // neither part does alone.
        {"v2 128 Hz pause", 2806, "clusters rotated, written twice, an earlier recording's run, removed"},
        {"v2 20 Hz 3 min bursts", 12671, "a later recording's run, zeroed, clusters reversed, the tail cut"},
        // Our part after a resynchronisation written first, the samples across it lost, another id's
        // run beside it: its microcontroller clock runs on whole intervals after all of ours and its
        // sync clock stepped ahead besides, as the recording's own resynchronisation leaves it.
        {"v2 128 Hz resync", 3720, "clusters rotated, another id's run, the tail cut"},
        // Our run of the offset before a resynchronisation or a restart, the samples between it and
        // the rest of that offset lost, at the file's end or among samples of the other offset,
        // that offset's other run written among the part after the event: that run goes on into
        // the part across the event, so the offset is the recording's, and the first run is judged
        // with it by the plan, not left out as another sensor's.
        {"v2 128 Hz resync", 9720, "clusters reversed across a resync, joined before, the tail cut"},
        {"v2 128 Hz restart", 5689, "written twice, clusters reversed, removed, the head cut"},
        // The sensor's run after a reboot, its first samples not in the file (its clock no longer
        // near its power-on value), between our part after a resynchronisation and a later
        // recording's run kept at its own time: its clock started again in the gap the sync clock
        // steps before it, so the kept chains lie in time order and ours keep their Times.
        {"v2 128 Hz resync", 11112, "a reboot's run, sectors removed across a resync, a later recording's"},
        // A recording whose clocks run slow, another recording's run (at the configured rate)
        // written before one of its blocks: that block keeps its own step, not the run's.
        {"v2 128 Hz 0.5 % slow", 1943, "an earlier recording's run before a block of ours"},
        {"v2 128 Hz 0.5 % slow", 10855, "a later recording of another id before a block of ours"},
        // Another recording's file joined before ours: the grid's row before our first sample
        // bridges from that recording's last sample, and is no row of ours.
        {"v2 400 Hz 4 s", 13429, "joined before"},
        // The sensor's run after a reboot, at the nominal rate, among samples of a clock 0.5 % slow:
        // the blocks at either side of it step alike with their own neighbours, so neither has a
        // damaged nominal step to re-time.
        {"v2 128 Hz 0.5 % slow", 11255, "the run after a reboot, at another rate"},
        {"v2 128 Hz 0.5 % slow", 18759, "the run after a reboot, at another rate, later"},
        // The same after a reboot in a recording that restarted its microcontroller itself: after
        // our last sample the clock reads more than at it, yet less than running on over the gap.
        {"v2 128 Hz resync and restart", 4254, "the run after a reboot, past a restart of our own"},
        // Another sensor's run, our id, inside the recording and longer than each of our stretches
        // around it (not than the two together, which continue each other): ours are the body.
        {"v2 20 Hz 20 s", 10852, "another sensor's run, our id, longer than ours on either side"},
        {"v2 20 Hz 20 s", 13476, "another sensor's run, our id, as long as ours after it"},
        {"v2 128 Hz 10 s", 10963, "another sensor's run, our id, longer than ours on either side"},
        {"v2 128 Hz 0.5 % slow", 1207, "another sensor's run, our id, in a recording off its rate"},
        // A recording off its rate: our block after another sensor's run steps by our rate, not the
        // other sensor's, and is no damaged step.
        {"v2 128 Hz 0.5 % slow", 3831, "another sensor's run, our id, before our block"},
        {"v2 128 Hz 0.5 % slow", 13255, "another sensor's run, its own id, before our block"},
        // Clusters reversed across a pause, another sensor's run between them: a chain judged before
        // the lighter chain that opens the recording lay beyond the kept ones, and fits the hole
        // between them exactly once that one is kept.
        {"v2 128 Hz pause", 598, "another sensor's run, our id, clusters reversed across a pause"},
        {"v2 20 Hz 3 min bursts", 13967, "another id's run, clusters reversed and permuted across pauses"},
        // Another sensor's run, our id, longer than ours on either side, ours reversed in clusters
        // so that the sample the file header opens the recording with lies inside one of our
        // stretches at the file's ends, not at its first sample: that stretch still holds the
        // recording's start, and ours on both ends are the recording.
        {"v2 128 Hz 0.5 % slow", 19079, "another sensor's run, our id, ours reversed, the header's sample inside"},
        {"v2 20 Hz 20 s", 40361, "another sensor's run, our id, ours reversed, zeroed and twice"},
        // Another sensor's run, our id, before ours in sync time but counting part of our
        // microcontroller time, the head cut: neither clock goes on from it to ours by whole
        // intervals, so it is no damaged step of our clock but another sensor's.
        {"v2 128 Hz pause", 9238, "another sensor's run, our id, counting part of our microcontroller time"},
        // Another sensor's run, our id, in a recording whose clock resynchronises or restarts: our
        // stretches on either side of the event are one recording, which outweighs the run.
        {"v2 128 Hz resync", 568, "another sensor's run, our id, before the resynchronisation"},
        {"v2 128 Hz restart", 18617, "another sensor's run, our id, after the restart"},
        {"v2 128 Hz resync", 7896, "another sensor's run, our id, between the two sides of a resynchronisation"},
        {"v2 128 Hz resync and restart", 2718, "another sensor's run, our id, before our samples up to a restart"},
        // Our stretch out of its place in the file, on the clocks of the samples the file header
        // opens the recording with, after them over a gap, and another sensor's run with our id at
        // the same times: the two are rivals, and the header's clocks keep ours (the other run
        // would be read as a jump of our sync clock over the gap).
        {"v2 128 Hz 0.5 % slow", 1319, "another sensor's run, our id, at the times of ours out of place"},
        {"v2 20 Hz 20 s", 4180, "another sensor's run, our id, at the times of our last stretch out of place"},
        // Our run after a restart between two runs of another sensor with our id: the restart links
        // its offset to the samples the file header opens the recording with and theirs is linked by
        // none, so the plan weighs the two offsets, ours with the opening's samples.
        {"v2 128 Hz restart", 7929, "our run after a restart between two runs of another sensor, our id"},
        // Its microcontroller clock one interval on from ours, as if the sync clock resynchronised:
        // but ours after it continue ours before it, so it interrupts the recording.
        {"v2 20 Hz 20 s", 961, "another sensor's run, our id, that looks like a resynchronisation", kSameTime, 1},
        // At the end after a restart: our samples beside it are the body's, at another offset than
        // its first stretch.
        {"v2 128 Hz restart", 146, "another sensor's run, our id, at the end after a restart", kSameTime, 1},
        // Its last sample two thirds of an interval before our first after a restart, on the sync
        // clock: the sync clock runs on over a restart on our grid, so the run is no stretch of ours
        // before the restart, and is left out.
        {"v2 128 Hz restart", 985, "another sensor's run, our id, off our grid just before a restart"},
        {"v2 128 Hz restart", 19241, "another sensor's run, our id, off our grid, joined before, the head cut"},
        // Another id's run left out by its id: its samples are no intervals of ours, and the restart
        // after it follows ours before it.
        {"v2 128 Hz restart", 866, "another id's run just before a restart", kSameTime, 1},
        // Another id's sectors written twice: the copies are one sector each, and ours still carry
        // the majority's id.
        {"v2 20 Hz 20 s", 121, "another id's runs, some sectors twice, outnumber ours only with the copies", kSameTime},
        // Another id's run inside a run of another sensor with our id: its samples, left out by
        // their id, do not weigh for that run.
        {"v2 128 Hz 10 s", 210, "another id's run inside another sensor's run with our id", kSameTime},
        // Another sensor's run, its own id, that outnumbers what is left of ours (ours removed,
        // written over or cut, or a later recording of its id beside it): the file header names
        // our id, so ours are the recording and its structures are the ones left out.
        {"v2 128 Hz 10 s", 4883, "another id's run, ours removed: theirs outnumber ours"},
        {"v2 128 Hz pause", 18182, "another id's run, ours written over by it"},
        {"v2 128 Hz 10 s", 7443, "another id's run, the tail cut"},
        {"v2 128 Hz 10 s", 18323, "another id's run and a later recording of its id together"},
        {"v2 128 Hz 0.5 % slow", 599, "another id's run, the head cut, a clock off its rate"},
        {"v2 128 Hz restart", 10857, "another id's run, ours zeroed, a restart"},
        // The same where our recording is joined on after another of ours: a header is joined on
        // only with the file header's device id, so that id is each joined recording's too.
        {"v2 128 Hz 0.5 % slow", 5623, "another id's run and a later recording of its id, joined before"},
        {"v2 128 Hz 0.5 % slow", 17383, "another id's run, joined before, written over"},
        {"v2 20 Hz 20 s", 6724, "another id's run, joined before, the head cut"},
        {"v2 20 Hz 20 s", 13732, "another id's run and a later recording of its id first, joined before"},
        // Another sensor's run left out between two of our stretches, ours that belong between
        // them elsewhere in the file: its samples take none of our time, so the two stretches do
        // not run on over the hole as one run, and ours fill it.
        {"v2 20 Hz 20 s", 19780, "clusters rotated, another id's run after them"},
        {"v2 128 Hz pause", 7302, "clusters reversed, another id's run before them"},
        {"v2 128 Hz restart", 8217, "clusters rotated after a restart, another id's run"},
        {"v2 128 Hz resync and restart", 13326, "clusters rotated, another id's run among them"},
        {"v2 128 Hz 0.5 % slow", 6439, "clusters reversed, another id's run, a clock off its rate"},
        {"v2 128 Hz 10 s", 19443, "clusters rotated, two runs of another id"},
        // ... or repeats of ours (a copy written over our sectors) with another id's run between.
        {"v2 20 Hz 20 s", 7620, "sectors written over with later ones, another id's run after the copy"},
        // ... or ours that end one interval before the second stretch, those after the first lost
        // (the head cut): they fill the hole at its far end.
        {"v2 20 Hz 20 s", 3380, "another id's runs, permuted, the head cut"},
        {"v2 128 Hz 0.5 % slow", 6199, "another sensor's run, our id, rotated, the head cut"},
        {"v2 128 Hz 0.5 % slow", 10775, "another sensor's run, our id, sectors removed, reversed, the head cut"},
        {"v2 128 Hz 0.5 % slow", 18343, "another id's run, sectors removed, joined before, moved"},
        {"v2 20 Hz 3 min bursts", 7119, "another id's run, an earlier recording's, written over, permuted"},
        // A gap of ours bridged between a run and one placed after it from elsewhere in the file:
        // another sensor's samples between the two in the file, timed outside the gap on the
        // microcontroller clock, take none of the samples it misses.
        {"v2 400 Hz 4 s", 7941, "another id's run, sectors removed and written over"},
        // A later recording of another id at the start of the file, its clocks an hour on from ours
        // at our offset: it is no run of ours under a damaged id (its time does not run on into
        // ours), and is left out by its id.
        {"v2 128 Hz 10 s", 3619, "a later recording of another id first, clusters reversed, another id's run"},
        {"v2 20 Hz 20 s", 5124, "a later recording of another id inside clusters permuted, another id's run"},
        // A later recording of another id, its clocks an hour on from ours at our offset (the mesh
        // set both): its structures are another sensor's, not ours under a damaged id.
        {"v2 128 Hz pause", 11894, "another id's run an hour later, clusters permuted"},
        {"v2 128 Hz resync and restart", 5566, "another id's run an hour later, reversed, the head cut"},
        // ... holding more structures than ours: the file header's id is the recording's.
        {"v2 128 Hz restart", 1033, "another id's run outnumbering ours, the tail cut"},
        {"v2 128 Hz resync", 12472, "another id's run outnumbering ours"},
        // Our run at the end beside a later recording's run an hour away: it recorded at no time
        // near that run, so it is no other sensor's that recorded with ours.
        {"v2 128 Hz resync", 2760, "a later recording's run before our last part, sectors removed"},
        // An earlier recording's run, timed by our microcontroller clock before the file header's
        // time, outweighing the parts of ours a gap or a restart splits: recorded before the file
        // was opened, it is left out, whatever its length.
        {"v2 128 Hz restart", 6329, "an earlier recording's run, ours zeroed before it"},
        {"v2 128 Hz resync and restart", 18670, "an earlier recording's run, clusters rotated"},
        {"v2 20 Hz 20 s", 10292, "an earlier recording's run, the head cut"},
        // Another recording's samples left out between two runs of ours take none of our time:
        // the runs are two, not one holding a gap that the samples missing there, written
        // elsewhere, then seem to fill again.
        {"v2 20 Hz 20 s", 50181, "an earlier recording's run among permuted clusters", kOthersAndDamage},
        {"v2 128 Hz 10 s", 50250, "another id's run, two runs of ours moved", kOthersAndDamage},
        {"v2 400 Hz 4 s", 50012, "another id's run, ours moved across it", kOthersAndDamage},
        // Samples left out before the plan (another sensor's, the sensor's after a reboot, repeats)
        // between two of ours whose times lie as far apart as those samples or more: the two are
        // one run only where no run of ours fills the time between, which here one does.
        {"v2 128 Hz 10 s", 19699, "after a reboot, rotated: ours moved to the start fill the hole"},
        {"v2 128 Hz 0.5 % slow", 231, "after a reboot, rotated, off its rate"},
        {"v2 128 Hz 0.5 % slow", 11927, "joined after, written twice, permuted: repeats between"},
        {"v2 128 Hz pause", 16950, "after a reboot, moved, in a recording that paused"},
        // ... nor where a run of ours lies wholly inside that time, the samples at both its ends
        // lost: it is placed there, not left out as a rival of one run holding the gap.
        {"v2 128 Hz resync", 15080, "written twice, zeroed, written over: a run inside the gap"},
        // Our last sectors after the sensor's run after a reboot, sectors before them lost: their
        // sync times lie behind that run's, but their offset is that of ours before the loss, so
        // they are no other sensor's run at the end; the plan keeps them at their time.
        {"v2 128 Hz 10 s", 10147, "written twice, zeroed, after a reboot: our last sectors after it"},
        {"v2 128 Hz 0.5 % slow", 743, "after a reboot, written over, off its rate"},
        // Another sensor's run at our times, kept at an offset of its own beside another offset of
        // ours (a restart, a resync, the sensor's run after a reboot): ordered by the file between
        // the offsets, the repair subtracted whole clock readings and the times wrapped below zero
        // (refused). Its times meet ours with other values, and it loses to the offsets the
        // recording's own events link.
        {"v2 128 Hz restart", 41, "another sensor's run, our id, across our restart, reordered"},
        {"v2 128 Hz resync", 1768, "another sensor's run, our id, beside a resync and a reboot"},
        {"v2 128 Hz resync and restart", 910, "another sensor's run, our id, beside a resync and a restart"},
        {"v2 20 Hz 20 s", 11812, "another sensor's run, our id, at 20 Hz, reordered"},
        {"v2 400 Hz 4 s", 10581, "another sensor's run, our id, at 400 Hz, among others"},
        {"v2 128 Hz restart", 5737, "another sensor's run, our id, across our restart, joined"},
        {"v2 128 Hz pause", 8870, "another sensor's run, our id, across a pause, beside a reboot"},
        // Another sensor's run with our id at another offset than ours, beside other changes that keep
        // the other-sensor stage from seeing it between two of our stretches: its times meet ours on
        // both clocks, which no resynchronisation or restart gives, so it is no event of ours.
        {"v2 128 Hz resync and restart", 2174, "another sensor's run, our id, before an earlier recording's"},
        {"v2 128 Hz resync", 19816, "another sensor's run, our id, our clusters reversed"},
        {"v2 128 Hz resync", 4328, "another sensor's run, our id, single sectors reversed after it"},
        {"v2 20 Hz 20 s", 14180, "another sensor's run, our id, sectors written over, zeroed and reversed"},
        // Our samples on either side of another sensor's run, left out, continue each other in the
        // file with a hole between them that our own sectors, written elsewhere, fill exactly: a run
        // holds no gap, so those sectors continue it and are not rivals of it.
        {"v2 128 Hz 10 s", 8099, "another sensor's run, our id, in a hole our rotated clusters fill"},
        {"v2 20 Hz 20 s", 18676, "another sensor's run, our id, clusters reversed"},
        {"v2 128 Hz 0.5 % slow", 7495, "another sensor's run, our id, clusters reversed, off its rate"},
        {"v2 128 Hz resync", 18824, "another sensor's run, our id, early, clusters rotated"},
        // A run's weight is the samples it holds, not the file's samples from its first to its last:
        // another sensor's run left out between two of ours adds nothing.
        {"v2 128 Hz pause", 2422, "another sensor's run, our id, single sectors permuted, clusters reversed"},
        {"v2 128 Hz pause", 4982, "another sensor's run, our id, beside two earlier recording's runs"},
        {"v2 128 Hz resync", 12760, "another sensor's run, our id, clusters permuted and moved, sectors removed"},
        // Another sensor's run with our id at our times outweighs what is left of ours (ours cut,
        // zeroed or written over): the file header opens our start on the microcontroller clock, and
        // the other sensor's clock is its own, so the samples the header opens are the recording's,
        // in the other-sensor stage and among the plan's offsets at our times (resync:376 there).
        {"v2 128 Hz 0.5 % slow", 7191, "another sensor's run, our id, longer than ours, tail cut"},
        {"v2 400 Hz 4 s", 7029, "another sensor's run, our id, longer than ours, sectors zeroed"},
        {"v2 128 Hz restart", 11241, "another sensor's run, our id, longer than ours, across a restart"},
        {"v2 128 Hz pause", 3046, "another sensor's run, our id, longer than ours, across a pause"},
        {"v2 128 Hz resync", 376, "another sensor's run, our id, longer than ours, across a resync"},
        {"v2 20 Hz 20 s", 18964, "another sensor's run, our id, longer than ours, at 20 Hz"},
        // The same at an end of the file, where the other-sensor stage judged our first or last
        // samples by the heaviest chain: the chain the header opens is the body.
        {"v2 128 Hz pause", 8598, "another sensor's run, our id, longer than ours, our start kept"},
        {"v2 128 Hz 0.5 % slow", 9207, "another sensor's run, our id, longer than ours, our tail cut"},
        {"v2 128 Hz 10 s", 14195, "another sensor's run, our id, longer than ours, written over twice"},
        {"v2 128 Hz restart", 8665, "another sensor's run, our id, longer than ours, before our restart"},
        {"v2 128 Hz 0.5 % slow", 17063, "another sensor's run, our id, longer than ours, zeroed"},
        {"v2 128 Hz 10 s", 13347, "two runs of another sensor, our id, our tail cut"},
        // The same in a joined file: each recording's own file header opens its samples, the first
        // one's the file's and a later one's the header it was joined on with.
        {"v2 128 Hz 0.5 % slow", 1639, "another sensor's run, our id, longer than ours, joined after"},
        {"v2 400 Hz 4 s", 3605, "another sensor's run, our id, moved, head cut, joined after"},
        {"v2 128 Hz 0.5 % slow", 5847, "another sensor's run, our id, after a reboot, joined before"},
        {"v2 128 Hz 10 s", 3315, "another sensor's run, our id, tail cut, joined before"},
        {"v2 128 Hz resync", 19272, "another sensor's run, our id, longer than ours, joined before"},
        {"v2 20 Hz 3 min bursts", 7647, "another sensor's run, our id, in bursts, joined before"},
        // Another sensor's run, our id, its microcontroller clock on our grid and holding more
        // samples than our part before a restart (or the recording's own part): our part begins
        // where the file header (of the file, or of our recording joined on) opens the recording,
        // so its offsets are the recording's, and the other sensor's run at our times is left out.
        {"v2 128 Hz 10 s", 3, "another sensor's run, our id, beside the run after a reboot, written over twice"},
        {"v2 128 Hz restart", 8905, "another sensor's run, our id, longer than ours before the restart"},
        {"v2 128 Hz restart", 4553, "another sensor's run, our id, joined before, written over"},
        // Its microcontroller clock runs on from ours by whole intervals, as at a resynchronisation,
        // but our samples at our own offset are timed on that clock within its run: two clocks at
        // once, no resynchronisation.
        {"v2 128 Hz pause", 5462, "another sensor's run, our id, within our microcontroller time"},
        // A later recording of another id and our restarted part, joined before: the part our
        // joined header opens is ours, and no repaired jump times a sample before the clock's start.
        {"v2 128 Hz restart", 6185, "a later recording of another id, joined before, clusters permuted"},
        // A run of ours at an end of the recording's time, whole intervals from the rest, whose place
        // in the file contradicts only the place of a heavier run beside it in time: a later
        // recording's run with our offset (an hour on), or our own runs moved. No kept chain goes on
        // across it, it fills no room our own samples are missing from, and the header opens no
        // recording after it: which of the two is out of its place the file cannot tell, so both
        // are kept at their time (the later recording's an hour on, bridged) and both readings said.
        {"v2 128 Hz 10 s", 6643, "a later recording's run before ours, the head cut"},
        {"v2 128 Hz 10 s", 13987, "a later recording's run first, clusters reversed, the tail cut"},
        {"v2 128 Hz 10 s", 18291, "a later recording's run, ours moved, the head cut"},
        {"v2 128 Hz resync", 16664, "a later recording's run, clusters rotated, the head cut"},
        {"v2 400 Hz 4 s", 7957, "a later recording's run, ours moved, both ends cut"},
        {"v2 128 Hz pause", 3446, "a later recording's run first, ours written over"},
        {"v2 128 Hz pause", 5062, "a later recording's run, clusters permuted, the head cut"},
        {"v2 128 Hz pause", 15094, "a later recording's run, ours moved and rotated"},
        {"v2 128 Hz pause", 19798, "a later recording's run, clusters reversed, ours zeroed"},
        {"v2 128 Hz pause", 14310, "later recordings' runs of both ids, our head removed"},
        {"v2 128 Hz pause", 17302, "later recordings' runs of both ids, ours reversed and moved"},
        {"v2 128 Hz pause", 4166, "a later recording's run of another id, ours reordered, the tail cut"},
        {"v2 128 Hz pause", 9750, "a later recording's run of another id, ours reversed, the head cut"},
        {"v2 20 Hz 3 min bursts", 1791, "a later recording's run, bursts rotated and written over"},
        {"v2 20 Hz 20 s", 4420, "a later recording's run, ours reversed and removed, the head cut"},
        {"v2 20 Hz 20 s", 8100, "a later recording's run, ours permuted, the head cut"},
        {"v2 20 Hz 20 s", 8692, "a later recording's run, ours written over, the head cut"},
        {"v2 20 Hz 20 s", 12644, "two later recording's runs, ours zeroed"},
        {"v2 20 Hz 20 s", 3412, "a later recording's run of another id, ours permuted, the tail cut"},
        {"v2 20 Hz 20 s", 9844, "a later recording's run of another id first, ours permuted, the head cut"},
        {"v2 20 Hz 20 s", 18948, "a later recording's run of another id, ours reversed and removed"},
        // So beside another offset of ours (a restart, a resync): the run keeps its own time.
        {"v2 128 Hz restart", 2137, "a later recording's run before ours, across our restart, the head cut"},
        {"v2 128 Hz restart", 14809, "later and earlier recordings' runs, ours rotated, the head cut"},
        {"v2 128 Hz resync", 5448, "an earlier recording's run, ours reversed, the tail cut"},
        {"v2 128 Hz resync", 13656, "a later recording's run, ours permuted, the head cut twice"},
        {"v2 128 Hz resync and restart", 7182, "a later recording's run, ours moved twice, the tail cut"},
        {"v2 128 Hz resync and restart", 15982, "later and earlier recordings' runs, ours rotated, the head cut"},
        {"v2 128 Hz restart", 40016, "ours permuted and written over, across our restart"},
        // Recordings joined in one boot of the microcontroller: where the sync clock was set between
        // them (our resync, the samples before it cut off or lost), that clock's step between the
        // two is no time of either; each recording stands where its own file puts it.
        {"v2 128 Hz resync and restart", 10286, "joined before, the head cut past our resync"},
        {"v2 128 Hz resync and restart", 2510, "joined before and after, the head cut past our resync"},
        {"v2 128 Hz resync", 3832, "joined before, sectors removed, the head cut past our resync"},
        {"v2 128 Hz resync", 13864, "joined before, a later recording's run, the head cut"},
        {"v2 128 Hz resync and restart", 15902, "joined before, an earlier recording's run, the head cut"},
        // Each recording of a joined file is planned with its own file header: its start is kept
        // wherever its part of the file put it (ours, our first clusters written last before the
        // recording joined after, or after the one joined before).
        {"v2 128 Hz 10 s", 8339, "joined after, our first clusters permuted, the tail cut"},
        {"v2 128 Hz resync", 5496, "joined after, our first sectors moved, the tail cut"},
        {"v2 128 Hz 10 s", 5859, "joined after, sectors moved, both ends cut"},
        {"v2 128 Hz restart", 12937, "joined after, our first clusters permuted, the tail cut twice"},
        {"v2 128 Hz restart", 745, "joined after, zeroed, our first clusters permuted"},
        {"v2 128 Hz restart", 4649, "joined after, reversed and permuted, the head cut"},
        {"v2 128 Hz pause", 1830, "joined after, zeroed, written over, rotated"},
        {"v2 128 Hz resync and restart", 3454, "joined after, zeroed, our first sectors moved"},
        {"v2 128 Hz 2 min", 6125, "joined after, clusters rotated twice, the head cut"},
        {"v2 400 Hz 4 s", 17157, "joined after, a later recording's run, zeroed, reversed"},
        {"v2 400 Hz 4 s", 18981, "joined after, permuted, reversed, written over"},
        {"v2 20 Hz 3 min bursts", 19167, "joined after, written over, clusters reversed"},
        {"v2 20 Hz 3 min bursts", 40659, "joined after, rotated, reversed, zeroed"},
        {"v2 128 Hz restart", 777, "joined before, clusters rotated, written over"},
        {"v2 128 Hz restart", 4489, "joined before, rotated and permuted, the head cut"},
        {"v2 128 Hz restart", 7913, "joined before, removed, rotated, an earlier recording's run"},
        {"v2 128 Hz pause", 9878, "joined before, permuted and rotated, the tail cut"},
        {"v2 128 Hz 0.5 % slow", 10919, "joined before, permuted, written over, another id's run"},
        {"v2 400 Hz 4 s", 12021, "joined before, our first clusters reversed, the tail cut"},
        {"v2 20 Hz 20 s", 15700, "joined before, moved, removed, written over"},
        {"v2 400 Hz 4 s", 16437, "joined before, permuted and rotated, the head cut"},
        {"v2 20 Hz 3 min bursts", 18079, "joined before, rotated, the head cut twice"},
        {"v2 20 Hz 20 s", 18996, "joined before, removed twice, permuted"},
        // Our last sector cut inside, a later recording joined after it: its header lies off the
        // sector grid, found in the bytes and checked against ours, and its sectors counted from it.
        {"v2 128 Hz resync", 4728, "joined after the tail cut inside a sector"},
        // Our run timed on the header's clock after the opening, beside the run after a reboot (its
        // clock below the header's) and wholly before it in time: ours, from before the restart.
        {"v2 128 Hz 0.5 % slow", 1671, "after a reboot, reversed, joined before, the tail cut"},
        {"v2 128 Hz resync", 5704, "after a reboot, written twice and over, an earlier run"},
        {"v2 128 Hz resync", 7192, "after a reboot, sectors removed"},
        {"v2 128 Hz resync", 8248, "after a reboot twice, sectors removed"},
        {"v2 128 Hz pause", 17638, "after a reboot twice, moved, zeroed"},
        // Our recording joined after an earlier one, a later run of another id outweighing ours in
        // it: the header it was joined on with carries the file's id, and so names ours.
        {"v2 128 Hz 10 s", 723, "joined before, another id's run, the head cut twice"},
        {"v2 128 Hz 0.5 % slow", 2087, "joined before, another id's run, written over"},
        {"v2 128 Hz restart", 3737, "joined before, another id's run, zeroed"},
        {"v2 20 Hz 20 s", 4004, "joined before, another id's run, zeroed, the tail cut"},
        {"v2 128 Hz 0.5 % slow", 8583, "joined before, another id's runs twice, the head cut"},
        {"v2 400 Hz 4 s", 8645, "joined before, another id's run, removed, the tail cut"},
        {"v2 128 Hz 0.5 % slow", 11191, "joined before, another id's run, zeroed, removed"},
        {"v2 128 Hz 10 s", 14819, "joined before, another id's run, a later run, removed"},
        {"v2 128 Hz restart", 19545, "joined before twice, another id's run, the tail cut"},
        // Our run of one side of a resync or a restart, written among samples of the other, its
        // samples across the event lost or elsewhere: it continues none of its neighbours, but its
        // offset is that of our samples elsewhere (or the header opens the recording with it) and
        // lies apart in time from theirs, as our own events leave an offset: the plan judges it.
        {"v2 128 Hz resync", 5624, "sectors zeroed at a resync, clusters permuted"},
        {"v2 128 Hz resync", 2376, "clusters rotated, sectors zeroed after a resync"},
        {"v2 128 Hz resync", 3144, "clusters rotated and reversed across a resync, written over"},
        {"v2 128 Hz resync", 14360, "clusters permuted across a resync, written over, removed"},
        {"v2 128 Hz restart", 1481, "sectors moved, sectors removed across a restart"},
        {"v2 128 Hz restart", 9945, "sectors zeroed, clusters permuted and reversed across a restart"},
        {"v2 128 Hz restart", 11369, "clusters moved across a restart, zeroed, the head cut"},
        {"v2 128 Hz restart", 12297, "a cluster moved across a restart, written over"},
        {"v2 128 Hz restart", 14873, "clusters rotated across a restart, zeroed, the head cut twice"},
        {"v2 128 Hz restart", 19289, "a cluster moved across a restart, written over, removed"},
        {"v2 128 Hz resync and restart", 126, "the recording's start moved among samples after a restart"},
        {"v2 128 Hz resync and restart", 7646, "clusters rotated, sectors removed across a restart"},
        {"v2 128 Hz resync and restart", 7678, "written over, removed across a restart"},
        {"v2 128 Hz resync and restart", 8782, "a cluster moved, clusters reversed, the head cut"},
        {"v2 128 Hz resync and restart", 9886, "clusters rotated and reversed, the head cut"},
        {"v2 128 Hz resync and restart", 10046, "clusters permuted across a resync, the head cut"},
        {"v2 128 Hz resync and restart", 14798, "clusters permuted, sectors removed across a restart"},
        {"v2 128 Hz resync and restart", 15006, "clusters rotated, both ends cut"},
        // Our run of one side of a restart or a resync, out of its place in the file against the
        // heavier part of its own offset, ends one interval before a kept run of the other side
        // begins (or begins one after it ends) on the clock the event leaves running: it continues
        // the recording across its own event, and keeps its time.
        {"v2 128 Hz restart", 9929, "clusters rotated across a restart, another id's run, the head cut"},
        {"v2 128 Hz restart", 5497, "clusters reversed across a restart, a later recording's run"},
        {"v2 128 Hz restart", 16985, "sectors moved across a restart, written over, a later run"},
        {"v2 128 Hz resync", 6712, "clusters permuted across a resync, removed, a later run"},
        {"v2 128 Hz resync", 40855, "clusters permuted across a resync, the tail cut"},
        {"v2 128 Hz resync and restart", 40298, "written over, joined after, clusters reversed"},
        // A run holding a gap (stretches beside each other in the file, a pause or samples written
        // over between them): its own step is that of the samples stepping one by one, not its span
        // over its samples, so it still lies whole intervals from the chain beside it in time.
        {"v2 128 Hz pause", 5862, "an earlier recording's run across the pause, rotated, the head cut"},
        {"v2 128 Hz pause", 6342, "ours written over after the pause, a later recording's run"},
        {"v2 20 Hz 3 min bursts", 6847, "another id's run, bursts moved and written over"},
        // Another sensor with our id at the same time, the head cut: our stretches on both sides of
        // its run hold as many samples as it does, and the header opens neither. Ours began first
        // in the file and are kept (the choice said); nothing refuses the file.
        {"v2 20 Hz 20 s", 4820, "an earlier recording's run, another sensor's run as long as ours"},
        // A run one interval on from a kept run of another offset across the recording's own clock
        // event (the sync clock resynchronised, or the microcontroller clock started again) goes on
        // from it as a chain does, wherever the two lie: kept, though its own offset's run after it
        // in time lies before it in the file.
        {"v2 128 Hz resync and restart", 4622, "clusters rotated, both ends cut across the resync"},
        {"v2 128 Hz resync and restart", 3230, "clusters rotated and permuted, the head cut"},
        {"v2 128 Hz resync and restart", 17486, "clusters permuted, both ends cut"},
        {"v2 128 Hz resync and restart", 18222, "clusters reversed, sectors zeroed"},
        {"v2 128 Hz resync and restart", 15742, "clusters reversed, joined after, the head cut"},
        {"v2 128 Hz resync and restart", 10734, "clusters reversed, written twice, another id, the head cut"},
        {"v2 128 Hz resync and restart", 3998, "clusters permuted, a reboot's run, zeroed, the tail cut"},
        {"v2 128 Hz resync and restart", 17166, "written over, joined before, zeroed, the tail cut"},
        {"v2 128 Hz resync and restart", 1694, "clusters reversed, a later recording's run, zeroed"},
        {"v2 128 Hz resync and restart", 2734, "clusters permuted, zeroed, removed, another id's run"},
        {"v2 128 Hz resync and restart", 4862, "clusters reversed, removed, a later run, the head cut"},
        {"v2 128 Hz resync and restart", 16846, "two later runs of another id, permuted, removed"},
        // The room the file header leaves for the recording's samples before its first in time is
        // the room before its first chain of any offset: a run of the offset after a resync, written
        // before that offset's first kept run but after the recording's first, took none of it (the
        // second row: either rule alone keeps its run).
        {"v2 128 Hz resync and restart", 13550, "clusters reversed across the resync, zeroed, the head cut"},
        {"v2 128 Hz resync and restart", 3214, "clusters reversed, zeroed, written over, another id"},
        // The first run after a restart over lost samples, whole intervals before the rest of its
        // offset and written among it: the restart set that offset, so the run is the same boot's,
        // inside the recording's time.
        {"v2 128 Hz resync and restart", 1390, "clusters reversed, zeroed across the restart"},
        // Sectors zeroed after another sensor's run written among ours: the walk counts the samples
        // they cost by that run's clocks, fewer than our gap; the rest of the gap is said.
        {"v2 128 Hz resync", 9368, "zeroed sectors after another sensor's run, the tail cut"},
        {"v2 400 Hz 4 s", 8229, "zeroed sectors after another sensor's run, written over, joined"},
        // Three copies of the same times (a part written twice, and written over another place):
        // the copy kept is chosen among all of them by the chains in time they lie on, not pair by
        // pair by their neighbours in the file.
        {"v2 128 Hz 2 min", 40937, "ours written twice and over, reversed and zeroed"},
        // ... but a copy that continues the samples of its offset before it in the file stays, however
        // long the chain through a later copy: it lies in its place. Given up, it took the file's
        // evidence with it that another sensor's run before it lies among ours.
        {"v2 400 Hz 4 s", 9621, "written twice beside another sensor's, another id's and a reboot's runs"},
        {"v2 128 Hz resync and restart", 2414, "written over and twice, reversed, the head cut"},
        // Our run after a resynchronisation or a restart written among ours before it, a later
        // recording's runs an hour on at the offset before the event: that offset's samples span the
        // run's time only across a hole the event opens, so it is no other sensor's among ours.
        {"v2 128 Hz resync", 18472, "permuted, written over, a later recording's run, rotated"},
        {"v2 128 Hz restart", 3177, "rotated, written over, a later recording's run, permuted"},
        // Another sensor with our id at the same time, its microcontroller clock on our grid, in a
        // gap of ours after the samples the header opens the recording with: read as ours it needs
        // the sync clock set back into their time. Our samples after the gap lie beyond them on
        // both clocks, across a resync (the microcontroller clock whole intervals on, the sync clock
        // further) or a restart: they go on from the opening and outweigh the other sensor's run.
        {"v2 128 Hz resync", 168, "another sensor's run, removed across the resync, an earlier run"},
        {"v2 128 Hz resync", 3448, "another sensor's run, zeroed across the resync, joined before"},
        {"v2 128 Hz resync", 15704, "another sensor's run, zeroed across the resync"},
        {"v2 128 Hz resync", 1688, "another sensor's run, zeroed, an earlier recording's run"},
        {"v2 128 Hz resync", 3592, "another sensor's run in a gap of ours across the resync"},
        {"v2 128 Hz resync", 17816, "another sensor's run, our head moved, joined after, the head cut"},
        {"v2 128 Hz restart", 2537, "another sensor's run, clusters reversed, moved, removed"},
        {"v2 128 Hz restart", 14169, "another sensor's run, clusters reversed, the head cut"},
        {"v2 128 Hz restart", 11945, "another sensor's run, joined before, removed, a reboot's run"},
        // Our run whose place in the file contradicts its time and that fits no hole exactly (its
        // hole cut, zeroed, written over or removed besides), on the recording's own clocks and
        // meeting none of its samples: nothing in the bytes tells it from another recording's run
        // written there, so it keeps its time and both readings are said.
        {"v2 128 Hz restart", 281, "clusters permuted across a restart, both ends cut"},
        {"v2 128 Hz 10 s", 1123, "written over, removed, a sector moved, the tail cut"},
        {"v2 400 Hz 4 s", 1525, "clusters reversed, zeroed, the tail cut"},
        {"v2 128 Hz 10 s", 1555, "written over, clusters rotated, the tail cut twice"},
        {"v2 128 Hz 2 min", 1629, "clusters rotated, the tail cut"},
        {"v2 20 Hz 20 s", 2932, "written twice, clusters rotated, both ends cut"},
        {"v2 128 Hz 10 s", 3667, "the head moved, both ends cut"},
        {"v2 128 Hz 10 s", 3715, "a cluster moved twice, written over, the tail cut"},
        {"v2 128 Hz pause", 3878, "written twice, clusters permuted, the tail cut"},
        {"v2 128 Hz 10 s", 5155, "clusters rotated, written twice, removed"},
        {"v2 20 Hz 3 min bursts", 5503, "a burst moved to the head, the tail cut"},
        {"v2 400 Hz 4 s", 5749, "clusters rotated twice and permuted, zeroed"},
        {"v2 20 Hz 20 s", 8068, "the head moved twice, both ends cut"},
        {"v2 128 Hz 10 s", 8579, "the head moved, both ends cut"},
        {"v2 128 Hz 2 min", 11021, "sectors rotated, written over, the tail cut twice"},
        {"v2 20 Hz 20 s", 13364, "zeroed, clusters rotated"},
        {"v2 20 Hz 20 s", 15364, "a cluster moved, the head zeroed"},
        {"v2 400 Hz 4 s", 16853, "a cluster moved, the tail cut"},
        {"v2 128 Hz 10 s", 19251, "removed, clusters rotated, permuted and reversed"},
        {"v2 128 Hz 10 s", 19683, "clusters permuted, the tail cut"},
        {"v2 128 Hz 10 s", 19827, "written twice, clusters reversed, removed"},
        // Our run before a resynchronisation, no other sample of its offset kept, wholly before the
        // rest on the sync clock: its microcontroller clock runs on to the rest's first sample by
        // whole intervals while the sync clock stepped further ahead (samples lost across the
        // resynchronisation). The plan judges it with the rest, as the run past a resync.
        {"v2 128 Hz resync", 5304, "written over, clusters rotated, the head cut"},
        {"v2 128 Hz resync", 1384, "our head moved behind, zeroed, the head cut"},
        {"v2 128 Hz resync", 840, "clusters permuted, written over, the tail cut twice", {}, 4, true},
        // ... where the rest restarts after the resynchronisation (the samples of the later boot
        // count on a clock of their own), and another id's structures with our offset, an hour
        // on, are written within our run (left out by their id, no samples of the run).
        {"v2 128 Hz resync and restart", 9502, "our run before a resync between another id's, the head cut"},
        // The head cut, our run timed on the clock that opened the file wholly before the rest on
        // the sync clock, the rest's first sample started its microcontroller clock again in the
        // gap after it, the sync clock on our grid: one sensor's boot and its next boot, whatever
        // the rest holds more or lies before it in the file.
        {"v2 128 Hz pause", 1238, "joined after, moved, a reboot's run, the head cut"},
        {"v2 20 Hz 20 s", 10692, "two reboots' runs, joined before, the head cut"},
        {"v2 20 Hz 20 s", 10772, "a reboot's run, the head cut"},
        {"v2 128 Hz pause", 16278, "two reboots' runs, clusters permuted, the head cut"},
        {"v2 400 Hz 4 s", 17013, "two reboots' runs, the head cut"},
        {"v2 128 Hz restart", 12569, "our part before the restart beside the part after it, the head cut"},
        {"v2 20 Hz 20 s", 40151, "two reboots' runs, the head cut"},
        {"v2 20 Hz 20 s", 40461, "an earlier recording's run, a reboot's run, the head cut"},
    };
    expect_every_invariant(cases);
}

}  // namespace
}  // namespace reordered_cases_test
