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
        // Second generation.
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
