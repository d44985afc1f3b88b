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
