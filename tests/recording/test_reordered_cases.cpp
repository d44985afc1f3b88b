// Recordings of both generations changed as the long run of random reorderings changed them, one
// case a row (the recording as the long run names it, and the seed that drew the change), each held
// to every invariant of its clean conversion. Each row is a case the long run found broken (the kinds it drew its changes
// from narrowed where a smaller run found it).
#include <gtest/gtest.h>
#include <wmtk/wmtk.h>

#include <string>
#include <vector>

#include "recording/property_check.h"
#include "recording/property_recordings.h"
#include "recording/property_transforms.h"
#include "support/temp_dir.h"

namespace reordered_cases_test {
namespace {

using namespace property_test;

TEST(ReorderedCases, EachKeepsEveryInvariant) {
    const std::vector<Kind> kSameTime = {Kind::same_time_ours, Kind::same_time_other};
    const struct {
        const char* recording;
        uint64_t seed;
        const char* what;
        std::vector<Kind> kinds = {};  // the kinds it drew from (every kind), at most `most` at a time
        int most = 4;
    } cases[] = {
        // First generation.
        // Another sensor's run (its samples a third of a step off ours) written inside ours, in the
        // time of the runs on both sides of it: it keeps no sample.
        {"v1 128 Hz 10 s", 2512, "another sensor's run in the time of both its neighbours"},
        {"v1 20 Hz 20 s",
         111,
         "another sensor's run in the time of both its neighbours, ours cut between them",
         {Kind::remove, Kind::same_time_other, Kind::same_time_ours},
         2},
        // Its last sample lies between two of ours a step apart (the runs around it continue each
        // other): no room.
        {"v1 20 Hz 20 s", 11313, "another sensor's run where ours continue each other"},
        // A run longer than each burst of a recording that paused, written among the bursts: the
        // bursts together hold more samples in the file's order.
        {"v1 128 Hz bursts", 1986, "another sensor's longer run among the bursts"},
        // With the last burst after it, that run would hold more samples than the three bursts:
        // but it samples between ours, off their grid.
        {"v1 128 Hz bursts", 3842, "another sensor's run as long as two bursts, among them"},
        {"v1 128 Hz bursts", 2642, "an earlier recording's longer run among the bursts"},
        {"v1 128 Hz bursts", 1874, "the sensor's run after a reboot among the bursts"},
        {"v1 128 Hz bursts", 9426, "clusters rotated across a pause"},
        // The end cut two blocks after a pause: the presses before the pause are not the
        // recording's last second, though their blocks are among its last in the file.
        {"v1 128 Hz bursts", 7058, "the end cut just after a pause"},
        // Clusters reordered across the pauses: a burst whose place in the file contradicts its
        // time and fits no hole lies on the grid of the others, sharing no time, its blocks linked:
        // it keeps its time (its place cannot tell it from another recording's data).
        {"v1 128 Hz bursts", 1586, "three clusters reversed across two pauses"},
        {"v1 128 Hz bursts", 12274, "two clusters rotated across a pause"},
        {"v1 128 Hz bursts", 4194, "sixteen clusters permuted across both pauses"},
        {"v1 128 Hz bursts", 7138, "the last burst moved into the second"},
        {"v1 20 Hz 3 min bursts", 860, "three clusters reversed across 50 s pauses"},
        {"v1 20 Hz 3 min bursts", 19868, "the last burst moved into the first"},
        // A burst's first block alone (the blocks after it zeroed or elsewhere), 50 s after the
        // burst before it: its sync lies one flipped bit from a place whole blocks after that
        // burst, as every time far from it lies near one. Only a few lost blocks read so.
        {"v1 20 Hz 3 min bursts", 557, "blocks zeroed after a burst's first block", {}, 1},
        {"v1 20 Hz 3 min bursts", 15436, "clusters reversed, a burst's first block alone after a pause"},
        // The sensor's run after a reboot: its sync clock runs on past our last sample, pauses
        // and all (it stood in a pause of ours, on our grid).
        {"v1 128 Hz bursts", 3186, "the sensor's run after a reboot, inside the first burst"},
        {"v1 20 Hz 3 min bursts", 5948, "the sensor's run after a reboot, inside the last burst"},
        // Second generation.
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
        // Another sensor's run, our id, in a recording whose clock resynchronises or restarts: our
        // stretches on either side of the event are one recording, which outweighs the run.
        {"v2 128 Hz resync", 568, "another sensor's run, our id, before the resynchronisation"},
        {"v2 128 Hz restart", 18617, "another sensor's run, our id, after the restart"},
        {"v2 128 Hz resync", 7896, "another sensor's run, our id, between the two sides of a resynchronisation"},
        {"v2 128 Hz resync and restart", 2718, "another sensor's run, our id, before our samples up to a restart"},
        // Its microcontroller clock one interval on from ours, as if the sync clock resynchronised:
        // but ours after it continue ours before it, so it interrupts the recording.
        {"v2 20 Hz 20 s", 961, "another sensor's run, our id, that looks like a resynchronisation", kSameTime, 1},
        // At the end after a restart: our samples beside it are the body's, at another offset than
        // its first stretch.
        {"v2 128 Hz restart", 146, "another sensor's run, our id, at the end after a restart", kSameTime, 1},
        // Another id's run left out by its id: its samples are no intervals of ours, and the restart
        // after it follows ours before it.
        {"v2 128 Hz restart", 866, "another id's run just before a restart", kSameTime, 1},
        // Another id's sectors written twice: the copies are one sector each, and ours still carry
        // the majority's id.
        {"v2 20 Hz 20 s", 121, "another id's runs, some sectors twice, outnumber ours only with the copies", kSameTime},
        // Another id's run inside a run of another sensor with our id: its samples, left out by
        // their id, do not weigh for that run.
        {"v2 128 Hz 10 s", 210, "another id's run inside another sensor's run with our id", kSameTime},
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
    };
    wmtk_test::TempDir dir("wmtk_reordered");
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed) + ", " + k.what);
        const RecordingSpec spec = long_run_recording(k.recording);
        ASSERT_EQ(spec.name, k.recording);
        const Recording ours = make_recording(spec);
        const Others others = make_others(ours.spec);
        const Reference ref = make_reference(ours, others, dir);
        ASSERT_EQ(ref.fault, "");
        const Transformed t = transform(ours, others, k.seed, k.kinds, k.most);
        const Broken b = check(ours, ref, t, convert_bytes(t.bytes, dir));
        EXPECT_FALSE(b.any()) << t.description << "\n" << b.why;
    }
}

}  // namespace
}  // namespace reordered_cases_test
