// First-generation recordings changed as the long run of random reorderings changed them, one case
// a row, each held to every invariant of its clean conversion (test_reordered_cases.cpp holds the
// second generation's).
#include <gtest/gtest.h>

#include <vector>

#include "recording/reordered_cases.h"

namespace reordered_cases_test {
namespace {

TEST(ReorderedCases, EachFirstGenerationCaseKeepsEveryInvariant) {
    const std::vector<KeptCase> cases = {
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
        // A gap wider than the damaged or skipped blocks between its sides in the file hold: the
        // rest is said.
        {"v1 20 Hz 20 s", 15633, "blocks removed beside blocks zeroed"},
        {"v1 20 Hz 20 s", 5201, "blocks zeroed, others written over with copies"},
        {"v1 1280 Hz 4 s", 4026, "blocks removed inside a zeroed stretch"},
        // A single block whole blocks of 24 samples from its neighbour stands where a few lost
        // blocks leave it: one flipped bit never moves a block by whole such blocks.
        {"v1 20 Hz 20 s", 225, "the last block two blocks after the one before it, a recording joined after"},
        // The recording's first block alone, after the rest in the file, whole blocks before them:
        // a few lost blocks leave it there, so it keeps its time.
        {"v1 128 Hz 10 s", 1632, "the first block alone, the blocks after it zeroed, moved after them"},
        {"v1 20 Hz 20 s", 5297, "the first block alone after clusters reversed, written over"},
        {"v1 20 Hz 20 s", 10737, "single blocks rotated, two removed after the first"},
        // Further away, it is kept where the DATA block beside it in the file (copies passed over)
        // is the kept run across its gap in time, on the side its time puts it: blocks lost between
        // two neighbours in the file leave it so, whatever the runs elsewhere.
        {"v1 20 Hz 20 s", 8945, "single blocks rotated, the eight blocks before the last one left removed"},
        {"v1 128 Hz 2 min", 16907, "the first block alone before the sixty after it removed, clusters permuted"},
        {"v1 128 Hz bursts", 12018, "the first block alone, copies written beside it, clusters rotated"},
        // A burst's first block right after the end of the burst before it in the file, a pause
        // after it in time, the recording's first blocks moved after both: it goes on from its
        // neighbour there, kept with the pause said.
        {"v1 128 Hz bursts", 4400, "a burst's first block after the burst before it, the first blocks moved"},
        // Off its neighbour's grid, another sensor's run right before ours in the file does not.
        {"v1 128 Hz 2 min", 4852, "another sensor's run right before ours in the file, clusters permuted"},
        // The block right beside it in the file repeats that run's first block byte for byte: of a
        // block and its copy the file cannot tell which stood there first.
        {"v1 20 Hz 20 s", 7409, "the first block alone, a copy of the run after its gap beside it"},
        // After the file's cut last block, whole blocks from where the samples it names end.
        {"v1 128 Hz 10 s", 7648, "the last blocks reversed and moved, the tail cut into a block"},
        // Another sensor's run in a hole of ours, between two runs on one grid, off it: a clock
        // that stepped would not step back onto the grid.
        {"v1 20 Hz 3 min bursts", 204, "another sensor's run in a zeroed stretch"},
        {"v1 128 Hz bursts", 6994, "another sensor's run in a zeroed stretch of a burst"},
        // Ours reordered, so that another sensor's run holds more samples in the file's order: the
        // grid that holds most samples goes first.
        {"v1 128 Hz bursts", 210, "another sensor's run among bursts rotated"},
        // Another sensor's run holding more samples than ours (ours zeroed or permuted), wholly
        // within the time of the grid of the recording's first block, which follows its header: it
        // gives way to ours.
        {"v1 128 Hz bursts", 610, "another sensor's longer run among bursts permuted"},
        {"v1 128 Hz 10 s", 14464, "another sensor's longer run, ours zeroed"},
        {"v1 20 Hz 20 s", 19489, "another sensor's longer run, the first block alone before it"},
        // Its last sample a part of a step past our last: still within our time.
        {"v1 20 Hz 20 s", 193, "another sensor's run to our end, ours reversed and cut"},
        // The head cut, another sensor's run written first: ours, on a grid that reaches past its
        // time, holds its time and more samples, so the first block names no grid.
        {"v1 128 Hz 10 s", 14368, "another sensor's run first, our head cut and blocks removed"},
        {"v1 128 Hz bursts", 14578, "another sensor's run written first, ours reversed, a recording joined"},
        // Another sensor's chain goes on exactly on its grid on both sides of our run in the file and
        // shares its time: no clock that stepped back writes so, and none of the chain is kept.
        {"v1 128 Hz bursts", 946, "another sensor's chain around our run, ours reversed, both ends cut"},
        {"v1 128 Hz bursts", 19442, "two sensors' runs and a reboot's among ours, the head cut"},
        // The chain that opens the recording (its first block right after the header, the earliest
        // in time, its runs continuing each other across the other sensor's run) is placed first:
        // that run, longer than what is left of ours and reaching past our last sample, shares the
        // chain's time off its grid and is left out.
        {"v1 128 Hz 10 s", 4896, "another sensor's longer run across ours, ours zeroed and cut"},
        {"v1 20 Hz 20 s", 7953, "another sensor's run across ours, the tail cut"},
        {"v1 20 Hz 20 s", 8449, "another sensor's longer run across ours permuted and cut"},
        {"v1 20 Hz 20 s", 14225, "two sensors' runs across ours, the tail cut"},
        {"v1 128 Hz bursts", 17506, "another sensor's runs across the first burst, the tail cut"},
        // Another sensor's longer run written between two bursts of ours, across the first: the
        // recording comes back to its first block's grid after it, which a clock that stepped back
        // into our time would not do. The run is left out.
        {"v1 128 Hz bursts", 19378, "another sensor's longer run between two bursts, the tail cut"},
        // A damaged block between two gaps' sides in the file: its samples stand in one gap only,
        // the one whose sides lie nearest each other in the file, and the other gap is said whole.
        {"v1 20 Hz 20 s", 14065, "clusters reversed and moved, a block zeroed between two gaps' sides"},
        {"v1 1280 Hz 4 s", 13658, "clusters rotated and moved, blocks removed, another sensor's run"},
        {"v1 1280 Hz 4 s", 17626, "clusters reversed and rotated, blocks zeroed, the tail cut"},
        // The file's cut last block is a copy of an earlier block (blocks written over others): its
        // bytes equal that block's as far as they go, so it repeats it and takes no time of the
        // genuine run that holds the whole block.
        {"v1 20 Hz 3 min bursts", 7244, "a copy cut at the file's end, inside a genuine run"},
        {"v1 20 Hz 3 min bursts", 9052, "a copy cut at the file's end, another recording joined"},
        // Its whole twin written over an earlier place (a stale copy there, out of its place) is
        // still the one converted: the twin holds every sample the cut block's head names.
        {"v1 20 Hz 20 s", 1147, "the cut last block's whole twin written over an earlier block"},
        {"v1 128 Hz 10 s", 558, "the tail's blocks written over earlier ones, the last cut, a recording joined before"},
        // Another recording joined on inside our last block, cut short: the block ends at its
        // header, none of the joined recording's bytes are read as samples of ours, and the joined
        // recording is read from the header's byte on.
        {"v1 128 Hz 2 min", 9483, "a recording joined inside the cut last block, a run moved"},
        // At the fastest rate another sensor's steps land on ours: its run written out of the file's
        // order into a gap of ours, filling part of it, reads as ours moved with blocks lost beside
        // them. It is kept, and its samples are said missing in the other reading.
        {"v1 1280 Hz 4 s", 11002, "another sensor's run on our grid in a gap, clusters moved, a reboot's block"},
        {"v1 1280 Hz 4 s", 16730, "another sensor's run on our grid going on from ours, ours written over"},
        // ... and its run at the very times of ours: where its readings part from the recording's
        // neighbours in time and ours join them, it is left out, said. Written right before our
        // block that its clock continues, it links to it, and the link whose readings part is cut.
        {"v1 1280 Hz 4 s", 18938, "another sensor's run at our times, linked to our block after it"},
        {"v1 1280 Hz 4 s", 9498, "another sensor's run at our times, clusters reversed and permuted"},
        // Another sensor's run across ours, and a later recording joined on 492 bytes into our last
        // block. Read from there, the joined recording is placed with ours as one joined at a
        // block's start is, and its runs, on our grid of steps, are weighed with ours: our grid is
        // kept and the other sensor's runs are left out, said. Before, the joined recording was not
        // read, and the two grids were said undecided with the other sensor's kept.
        {"v1 128 Hz bursts", 19842, "another sensor's runs across ours, a recording joined inside the cut last block"},
        // Another sensor's run beside ours, a part of a step off our grid, where the clocks allow our
        // own clock stepped there: its readings jump where it meets ours, by many times the changes
        // on either side, so it is another sensor's and is left out, said.
        {"v1 128 Hz 10 s", 17152, "another sensor's run across ours, a later recording's, the head cut"},
    };
    expect_every_invariant(cases);
}

}  // namespace
}  // namespace reordered_cases_test
