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
        // Second generation.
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
