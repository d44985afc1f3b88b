// Cases of the long run the bytes cannot decide, and cases near them that they do: what the kit
// says of each, in a line naming the file.
#include <gtest/gtest.h>
#include <wmtk/wmtk.h>

#include <map>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "recording/reordered_cases.h"

namespace reordered_cases_test {
namespace {

// Another sensor's run with our id kept beside ours (the cases the plan does not yet decide for
// ours): where the plan's order steps back from one to the other, the microcontroller clock steps
// further than the sync clock counted before, and a repair by it would time our samples before the
// clock's start. The samples keep their sync times, said, and the file is converted, not refused.
TEST(ReorderedCases, AnotherSensorsClockRefusesNoFileOfOurs) {
    const struct {
        const char* recording;
        uint64_t seed;
    } cases[] = {{"v2 128 Hz pause", 8333}, {"v2 128 Hz pause", 19543}};
    wmtk_test::TempDir dir("wmtk_not_refused");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, {}, dir, cache);
        EXPECT_EQ(got.status, WMTK_OK) << t.description << "\n" << got.log.substr(0, 3000);
        EXPECT_NE(got.log.find("Recording '" + got.raw + "': the microcontroller clock steps from "),
                  std::string::npos);
        EXPECT_EQ(got.log.find("Cannot calculate number of samples"), std::string::npos);
    }
}

// Another sensor with our id at the same time, its run written among ours, its first sample one
// interval on from our last before it on the microcontroller clock: the clocks read it as our own
// resynchronisation, but its readings do not run on from ours there. It is left out as another
// sensor's, said with the evidence and its count, and every invariant holds.
TEST(ReorderedCases, ReadingsThatPartAtAResynchronisationAreSaid) {
    wmtk_test::TempDir dir("wmtk_readings_part");
    std::map<std::string, std::unique_ptr<Made>> cache;
    const auto [t, got] = run_case("v2 20 Hz 20 s", 13876, {}, dir, cache);
    EXPECT_EQ(got.log.find(kCannotTellWhich), std::string::npos) << got.log.substr(0, 3000);
    EXPECT_NE(got.log.find("Recording '" + got.raw +
                           "': samples 80 to 379 (from byte 2560) share their sync times with samples 380 to 459 "
                           "(from byte 10240) at another offset between the clocks, which a resynchronisation "
                           "would join to them, one interval on by the microcontroller clock, but their readings "
                           "do not run on from the recording's at sample 459 (byte 12012): "),
              std::string::npos)
        << got.log.substr(0, 3000);
    EXPECT_NE(got.log.find("left out, 300 samples lost"), std::string::npos);
    expect_every_invariant({{"v2 20 Hz 20 s", 13876, "another sensor's run among ours, its clock on ours"}});
}

// Cases the bytes cannot decide: what the recording lost there leaves its own samples looking like
// another's, or its Times unknown. The invariants cannot hold (the samples are left out, or placed
// by a guess); the kit says why, with both readings, in a line naming the file.
TEST(ReorderedCases, UndecidedCasesAreSaid) {
    const std::vector<Kind> kDamage = {Kind::permute, Kind::rotate, Kind::reverse, Kind::move,     Kind::remove,
                                       Kind::zero,    Kind::twice,  Kind::over,    Kind::cut_head, Kind::cut_tail};
    const struct {
        const char* recording;
        uint64_t seed;
        std::vector<Kind> kinds;
        const char* said;
    } cases[] = {
        // The last clusters written first, the file's head cut into them: a later recording's run
        // written before ours, 0.1 s after our last sample, looks the same. On the recording's own
        // clocks, meeting none of its samples, the run is kept at its time and both readings said.
        {"v2 400 Hz 4 s", 282, kDamage,
         "samples 0 to 359 (from byte 512) lie 102500 us from the samples beside them in time on both clocks "
         "alike (sync time 7213100000 us against 7212997500 us, the sample at byte 40172), on the wrong side of "
         "those in the file: the recording's own samples out of their place after a pause, or another "
         "recording's written among ours; the file cannot tell which, and both are kept at their time"},
        // ... where the header opens the recording with the chain after them in the file: they fill
        // the room of samples the recording may have lost after the header's time, as a later
        // recording's sectors written over our first ones do.
        {"v2 20 Hz 20 s", 2948, {}, "samples 0 to 39 (from byte 512) lie 8050000 us from the samples beside them"},
        {"v2 128 Hz 10 s", 5443, {}, "samples 0 to 259 (from byte 512) lie 1804687 us from the samples beside them"},
        {"v2 400 Hz 4 s", 12981, {}, "samples 0 to 239 (from byte 512) lie 102500 us from the samples beside them"},
        // ... also where another sensor's run with our id, at the file's end, is left out beside it.
        {"v2 128 Hz 10 s", 563, {}, "samples 0 to 19 (from byte 512) lie 2195312 us from the samples beside them"},
        // A cluster moved into the recording, the samples after it in time cut off the end: so would
        // a later recording's run, written among ours.
        {"v2 400 Hz 4 s",
         16853,
         {},
         "samples 260 to 419 (from byte 7168) lie 277500 us from the samples beside them in time on both clocks "
         "alike"},
        // A later recording's run with our offset written before ours, our head cut: ours lie after
        // the file header's time and are placed before it; whether it is the recording's own after
        // a pause of an hour or another recording's the file cannot tell, and it is kept, said so.
        {"v2 128 Hz 10 s",
         6643,
         {},
         "459920 samples are missing before the sample at byte 512 (both clocks step ahead alike); the output "
         "bridges them with interpolated rows (3593.133 s: a pause of the recording, or another recording's data "
         "written after it)"},
        // The head cut past a restart of the microcontroller clock: the header's time of that clock
        // no longer places the first sample on the file's date.
        {"v2 128 Hz restart", 226, kDamage,
         "its first sample's microcontroller time (1881250 us) is before the file header's (7201000000 us): "
         "the clock started again after the file was opened"},
        // ... where the samples before the restart were zeroed or removed, and another id's run
        // written beside those after it.
        {"v2 128 Hz restart", 2713, {}, "its first sample's microcontroller time (1881250 us) is before"},
        {"v2 128 Hz restart", 13625, {}, "its first sample's microcontroller time (2818750 us) is before"},
        // (the other id's structures next to each other in the file said as one run, in one line)
        {"v2 128 Hz restart",
         13625,
         {},
         "samples 0 to 519 (the structures next to each other from byte 512) carry device id 1042 where the "
         "recording's structures carry 42, and their microcontroller clock does not continue the recording's: "
         "another sensor's, left out, 520 samples lost"},
        {"v2 128 Hz restart", 13785, {}, "its first sample's microcontroller time (4068750 us) is before"},
        {"v2 128 Hz restart", 17369, {}, "its first sample's microcontroller time (1100000 us) is before"},
        {"v2 128 Hz restart", 5481, {}, "its first sample's microcontroller time (5162500 us) is before"},
        // ... or another sensor's run with our id left out beside them, sharing their sync times.
        {"v2 128 Hz restart", 14473, {}, "its first sample's microcontroller time (2818750 us) is before"},
        {"v2 128 Hz restart", 6745, {}, "its first sample's microcontroller time (1568750 us) is before"},
        {"v2 128 Hz restart", 16969, {}, "its first sample's microcontroller time (2350000 us) is before"},
        {"v2 128 Hz resync and restart",
         4846,
         {},
         "its first sample's microcontroller time (1512500 us) is before the file header's (7201000000 us): "
         "the clock started again after the file was opened"},
        // Every sample between the resynchronisation and the restart after it lost (removed, cut
        // or zeroed): the sync clock set alone among them looks like a longer gap, and nothing
        // after the restart holds the clock that would show it. The samples before the gap keep
        // their sync times, and the restart's line gives both readings, each with its count: the
        // samples the gap misses, and those after it, whose times the setting would move.
        {"v2 128 Hz resync and restart",
         2590,
         {},
         "after the sync clock stepped 11.758 s ahead: the sensor started again; the samples keep their sync times "
         "and the gap is bridged (the sensor was down, or 1504 samples are missing there; the sync clock may also "
         "have been set alone among the samples lost, as a resynchronisation sets it, which would move every "
         "sample before the setting by a step the file does not hold: the file cannot tell which; read so, the "
         "times of the 1100 samples from this one on are off by that step, and at their own 1100 samples are "
         "missing)"},
        {"v2 128 Hz resync and restart", 6494, {}, "or 1504 samples are missing there; the sync clock may also have"},
        {"v2 128 Hz resync and restart", 19950, {}, "or 1584 samples are missing there; the sync clock may also have"},
        {"v2 128 Hz resync and restart", 40848, {}, "or 2164 samples are missing there; the sync clock may also have"},
        // ... and another sensor's run with our id, placed by its clocks alone in the gap before the
        // restart: its microcontroller clock runs on from ours before the gap, its sync clock steps
        // less. Read as the recording's own setting of the sync clock among the samples lost, the
        // samples before move by it; read as another sensor's, they do not.
        {"v2 128 Hz resync and restart",
         7166,
         {},
         "the sync clock steps back by 2.997 s against the microcontroller clock at sample 2240 (byte 87552), over "
         "samples lost, its samples alone between two other offsets between the clocks and written after samples "
         "later than them in the file: read as the recording's own resynchronisation"},
        // First generation: blocks carry no id, and another sensor sampling at the same time lies a
        // part of a step off our grid. Its run longer than what is left of ours, written where our
        // head was cut: which grid is the recording's the file cannot tell.
        {"v1 128 Hz 10 s",
         160,
         {},
         "share their time or meet: read as this recording and another sensor sampling at once, the 792 are "
         "the recording's; read the other way, the 608 are; the file cannot tell which, and the 792 are kept"},
        {"v1 128 Hz 10 s",
         3280,
         {},
         "another sensor sampling at once, the 576 are the recording's; read the other way, the 512 are"},
        {"v1 20 Hz 20 s",
         4641,
         {},
         "another sensor sampling at once, the 312 are the recording's; read the other way, the 265 are"},
        {"v1 20 Hz 20 s",
         8961,
         {},
         "another sensor sampling at once, the 360 are the recording's; read the other way, the 352 are"},
        {"v1 20 Hz 20 s",
         14545,
         {},
         "another sensor sampling at once, the 312 are the recording's; read the other way, the 184 are"},
        {"v1 20 Hz 20 s",
         18353,
         {},
         "another sensor sampling at once, the 264 are the recording's; read the other way, the 204 are"},
        // ... where the grid left out spans more time than its runs hold: read as the recording, the
        // rest of that time is missing from the file, and is said so with the count.
        {"v1 128 Hz 10 s",
         3920,
         {},
         "the 744 are the recording's; read the other way, the 216 are, and 432 samples (in its time) are "
         "missing: no DATA block holds them; the file cannot tell which, and the 744 are kept"},
        // Its run before ours, our first blocks cut or zeroed: so would our clock have stepped.
        {"v1 128 Hz 10 s",
         10528,
         {},
         "read as one recording whose clock stepped, all 944 are its samples; read as another sensor's run "
         "beside this recording, the 168 are not; the file cannot tell which, and both are kept"},
        {"v1 128 Hz bursts",
         866,
         {},
         "read as one recording whose clock stepped, all 2512 are its samples; read as another sensor's run "
         "beside this recording, the 576 are not; the file cannot tell which, and both are kept"},
        {"v1 128 Hz bursts",
         7378,
         {},
         "whose clock stepped, all 1360 are its samples; read as another sensor's run beside this recording, the 408"},
        // ... its run reaching into the time of ours: so would our clock have stepped back, the
        // samples at the times of both kept from the longer.
        {"v1 128 Hz 10 s",
         3248,
         {},
         "whose clock stepped, all 776 are its samples; read as another sensor's run beside this recording, the 336"},
        {"v1 20 Hz 20 s",
         5457,
         {},
         "whose clock stepped, all 289 are its samples; read as another sensor's run beside this recording, the 96"},
        {"v1 128 Hz 10 s",
         15312,
         {},
         "whose clock stepped, all 1496 are its samples; read as another sensor's run beside this recording, the 168"},
        {"v1 128 Hz 10 s",
         6320,
         {},
         "whose clock stepped, all 1664 are its samples; read as another sensor's run beside this recording, the 752"},
        {"v1 128 Hz 10 s",
         19056,
         {},
         "whose clock stepped, all 1208 are its samples; read as another sensor's run beside this recording, the 392"},
        // Its run 6 s before ours, the head cut: the pause line gives both readings, and since the
        // two sides lie a part of a step apart, the other sensor's too.
        {"v1 128 Hz 10 s",
         9904,
         {},
         "read as another recording's data written after it, that one starts there; both sides are kept; the two "
         "sides lie a part of a step apart, as runs of two sensors sampling at once do: read so, the data before the "
         "gap may be the other sensor's and this recording's start at byte 21504"},
        {"v1 128 Hz bursts",
         3202,
         {},
         "over 10.123 s: read as a pause, the recording resumed at the one at byte 25088; read as another "
         "recording's data written after it, that one starts there; both sides are kept; the two sides lie a part "
         "of a step apart, as runs of two sensors sampling at once do: read so, the data before the gap may be the "
         "other sensor's and this recording's start at byte 25088"},
        {"v1 128 Hz bursts",
         3250,
         {},
         "over 6.748 s: read as a pause, the recording resumed at the one at byte 36864; read as another "
         "recording's data written after it, that one starts there; both sides are kept; the two sides lie a part "
         "of a step apart, as runs of two sensors sampling at once do: read so, the data before the gap may be the "
         "other sensor's and this recording's start at byte 36864"},
        {"v1 20 Hz 3 min bursts",
         8348,
         {},
         "over 73.984 s: read as a pause, the recording resumed at the one at byte 20992; read as another "
         "recording's data written after it, that one starts there; both sides are kept; the two sides lie a part "
         "of a step apart, as runs of two sensors sampling at once do: read so, the data before the gap may be the "
         "other sensor's and this recording's start at byte 20992"},
        // ... where our blocks written first go on exactly in the run kept after the pause: they are
        // kept with it, and the pause is said before them.
        {"v1 128 Hz bursts",
         11810,
         {},
         "over 9.560 s: read as a pause, the recording resumed at the one at byte 6144; read as another "
         "recording's data written after it, that one starts there; both sides are kept; the two sides lie a part "
         "of a step apart, as runs of two sensors sampling at once do: read so, the data before the gap may be the "
         "other sensor's and this recording's start at byte 6144"},
        // A single block whole blocks from the others, beyond a few lost blocks, away from its place
        // in the file, and not beside the run it borders in time there (a later recording's run
        // after it, ours after that): the recording's own with the blocks between lost, or another
        // recording's on the same clock: the bytes hold no id, no start time and no meeting in time
        // with its neighbours to tell. Left out with its count; both readings name the samples between.
        {"v1 20 Hz 3 min bursts",
         9996,
         {},
         "lies whole blocks before the DATA block at byte 6144, away from its place in the file: read as this "
         "recording's, 816 samples (sync 4096000003072 to 4096000107520) are missing there (blocks lost, or a "
         "pause); read as another recording's on the same clock, it is none of this one's; the file cannot tell "
         "which, and it is skipped: 24 samples lost"},
        // At the fastest rate another sensor's steps land on ours: its blocks hold samples at the
        // very times of ours, and with ours cut, zeroed or reordered around them which run holds the
        // recording's samples there the file cannot tell. The longer run keeps its times; one line
        // gives the readings.
        {"v1 1280 Hz 4 s", 7882, {}, "216 samples of the run of DATA blocks from byte 111616"},
        {"v1 1280 Hz 4 s", 18154, {}, "672 samples of the run of DATA blocks from byte 6144 (sync"},
        {"v1 1280 Hz 4 s", 634, {}, "288 samples of the run of DATA blocks from byte 22528"},
        {"v1 1280 Hz 4 s", 6506, {}, "1152 samples of the run of DATA blocks from byte 9216"},
        {"v1 1280 Hz 4 s", 858, {}, "168 samples of the run of DATA blocks from byte 59392"},
        {"v1 1280 Hz 4 s", 5146, {}, "96 samples of the run of DATA blocks from byte 43008"},
        {"v1 1280 Hz 4 s", 11018, {}, "1512 samples of the run of DATA blocks from byte 231424"},
        {"v1 1280 Hz 4 s", 14634, {}, "768 samples of the run of DATA blocks from byte 21504"},
        // ... and its run written out of the file's order, with samples missing beside it in time, reads
        // as well as ours moved with blocks lost around them.
        {"v1 1280 Hz 4 s",
         3466,
         {},
         "the 11 DATA blocks from byte 124416 (sync 4096000003072 to 4096000003600) stand at their time out of the "
         "file's order with samples missing beside them: read as this recording's, with blocks lost beside them, all "
         "264 are its samples; read as another sensor's run whose steps land on this recording's (at this rate the "
         "grid of steps tells no sensor apart), 264 samples (sync 4096000003072 to 4096000003600) are missing there; "
         "the file cannot tell which, and they are kept"},
        {"v1 1280 Hz 4 s", 5162, {}, "the 4 DATA blocks from byte 68096 (sync 4096000000432 to 4096000000624) stand"},
        // ... before the first of ours kept in time, our head cut.
        {"v1 1280 Hz 4 s",
         19594,
         {},
         "the 11 DATA blocks from byte 110080 (sync 4096000000576 to 4096000001104) stand at their time out of the "
         "file's order with samples missing beside them: read as this recording's, with blocks lost beside them, all "
         "264 are its samples; read as another sensor's run whose steps land on this recording's (at this rate the "
         "grid of steps tells no sensor apart), its 264 samples are none of this recording's"},
        // Two grids whose readings jump where they meet: two sensors, not one whose clock stepped.
        // The first DATA block lies on the grid of fewer samples: read by the samples, the other
        // grid is the recording; read by that block, this one is (or the file's head was cut).
        {"v1 20 Hz 20 s",
         17233,
         {},
         "so they are two sensors' runs; read by the samples each holds, the 240 are the recording's; read by the "
         "first DATA block (byte 6144), which lies among the 112, those are; the file cannot tell which, and the "
         "240 are kept: 112 samples lost"},
        // Another sensor's run after ours in the file, from inside our time to past our last sample,
        // none of ours after it in its time: so would our clock have stepped back there, and the
        // run after the step holds the recording's samples. One line gives both readings.
        {"v1 128 Hz 10 s",
         13392,
         {},
         "816 samples on one grid of steps (from sync 4096000000000) and 480 on another a part of a step off it "
         "(sync 4096000006726 to 4096000016326, from the DATA block at byte 23552) share their time or meet: read "
         "as one recording whose clock stepped"},
        {"v1 20 Hz 20 s", 4753, {}, "168 samples on one grid of steps (from sync 4096000000042) and 144 on another"},
        {"v1 20 Hz 20 s", 10897, {}, "231 samples on one grid of steps (from sync 4096000009258) and 168 on another"},
        {"v1 128 Hz 10 s", 14224, {}, "1224 samples on one grid of steps (from sync 4096000000486) and 288 on another"},
        {"v1 20 Hz 20 s", 15329, {}, "216 samples on one grid of steps (from sync 4096000000000) and 192 on another"},
        {"v1 128 Hz 10 s", 15600, {}, "648 samples on one grid of steps (from sync 4096000000000) and 576 on another"},
        {"v1 128 Hz bursts", 19490, {}, "2048 samples on one grid of steps (from sync 4095990784000) and 1013 on"},
        {"v1 128 Hz 10 s", 5536, {}, "864 samples on one grid of steps (from sync 4096000002886) and 360 on another"},
        // Another sensor's run written right after the header, or brought there by clusters moved:
        // the first DATA block, which names the recording's grid, is its own.
        {"v1 20 Hz 20 s", 5393, {}, "336 samples on one grid of steps (from sync 4096000006186) and 256 on another"},
        {"v1 20 Hz 20 s", 7201, {}, "264 samples on one grid of steps (from sync 4096000015402) and 216 on another"},
        {"v1 20 Hz 20 s", 16513, {}, "288 samples on one grid of steps (from sync 4096000000042) and 280 on another"},
        {"v1 128 Hz 10 s", 11376, {}, "872 samples on one grid of steps (from sync 4096000008166) and 1280 on"},
        {"v1 128 Hz 10 s", 1696, {}, "912 samples on one grid of steps (from sync 4096000001926) and 200 on another"},
        {"v1 128 Hz bursts", 5138, {}, "768 samples on one grid of steps (from sync 4096000008646) and 296 on"},
        {"v1 128 Hz bursts", 7810, {}, "1776 samples on one grid of steps (from sync 4096000000486) and 560 on"},
        // Another sensor with our id at the same time, the file's head cut off: the file header
        // opens neither side, and their run may outlast what is left of ours (ours 620 samples
        // against its 680 here). The side holding more is kept and the choice said once.
        {"v2 128 Hz resync",
         3416,
         {},
         "The run from sample 140 (byte 4096, sync time 7214690104 us, microcontroller time 7212687500 us) "
         "and those linked to it hold 680 samples, the run from sample 0 (byte 512, sync time 7215156250 us, "
         "microcontroller time 7210156250 us) and those linked to it 620: the first are kept"},
        {"v2 128 Hz restart", 9289, {}, "and those linked to it hold 1060 samples, the run from sample 1060"},
        {"v2 128 Hz pause", 16790, {}, "and those linked to it hold 880 samples, the run from sample 0"},
        // The same choice made where another sensor's runs are left out: its run at an end of ours,
        // or between two of our stretches, lighter than our chain of stretches beside it.
        // (the two runs share their time, said so)
        {"v2 20 Hz 20 s",
         14196,
         {},
         "two sensors with this id recorded at the same time and the file header's microcontroller time opens the "
         "samples of neither: the file cannot tell which is the recording's. The run from sample 0 (byte 512, sync "
         "time 7212016666 us, microcontroller time 7210000000 us) and those linked to it hold 360 samples, the run "
         "from sample 360"},
        {"v2 20 Hz 20 s", 5652, {}, "and those linked to it hold 240 samples, the run from sample 240"},
        {"v2 20 Hz 20 s", 8244, {}, "and those linked to it hold 160 samples, the run from sample 160"},
        {"v2 128 Hz 0.5 % slow", 10471, {}, "and those linked to it hold 1020 samples, the run from sample 1020"},
        {"v2 20 Hz 20 s", 13396, {}, "and those linked to it hold 540 samples, the run from sample 540"},
        // ... where what is left of ours ends before its run begins, its clock not started again
        // between: not at the same time in the file, and not one sensor's two boots.
        {"v2 128 Hz resync",
         5224,
         {},
         "two sensors with this id recorded, their runs one wholly before the other in time, and the file header's "
         "microcontroller time opens the samples of neither: the file cannot tell which is the recording's. The run "
         "from sample 220 (byte 6144, sync time 7216565104 us, microcontroller time 7214562500 us) and those linked "
         "to it hold 320 samples, the run from sample 0"},
        {"v2 128 Hz restart", 11897, {}, "and those linked to it hold 560 samples, the run from sample 20"},
        // The head cut past our restart, our part after it lighter than the run of a later boot
        // written before it in the file, and before that run in time: our boot before the reboot,
        // or another sensor's with our id that ended before ours powered on. Neither run is timed
        // by the clock that opened the file.
        // The runs do not overlap in time: the lines say so, and give both readings.
        {"v2 128 Hz restart",
         8185,
         {},
         "two runs with this id whose clocks do not link lie one wholly before the other in time (this sensor's boot "
         "and its next, or two sensors with this id) and the file header's microcontroller time opens the samples of "
         "neither: the file cannot tell which is the recording's. The run from sample 0 (byte 512, sync time "
         "7226687500 us, microcontroller time 5687500 us) and those linked to it hold 580 samples, the run from "
         "sample 580"},
        {"v2 128 Hz restart",
         8185,
         {},
         "us): they lie wholly apart in time from the samples kept; another boot's of this sensor or another "
         "sensor's, left out, 280 samples lost"},
        // Another sensor with our id at the same time, its microcontroller clock whole intervals
        // ahead of ours, written as a run of its own: the step from ours to its run is the sync
        // clock set back into time ours already cover, as our own resynchronisation would be.
        {"v2 400 Hz 4 s",
         2949,
         {},
         "the sync clock steps back by 2.999 s against the microcontroller clock at sample 2620 (byte 68096), the "
         "samples on one side within the sync times of those on the other: read as the recording's own "
         "resynchronisation"},
        // ... its run lying between our two sides of a resynchronisation on the sync clock, after
        // both on the microcontroller clock, which only counts: in that order the sync clock was set
        // back into time ours cover, over samples lost.
        {"v2 128 Hz resync",
         17736,
         {},
         "the sync clock steps back by 4.997 s against the microcontroller clock at sample 600 (byte 20992), the "
         "samples on one side within the sync times of those on the other: read as the recording's own "
         "resynchronisation"},
        // ... or its run meets ours over samples lost, its microcontroller clock whole intervals
        // from ours, the sync clock stepping otherwise, and the file header opening neither: no
        // restart or resynchronisation the plan finds links the two offsets, but one hidden among
        // the samples lost would.
        {"v2 128 Hz pause",
         8022,
         {},
         "the sync clock steps 2.997 s ahead of the microcontroller clock at sample 1840 (byte 47616) over 40 "
         "samples lost, between runs whose offsets no restart or resynchronisation of the recording links, and the "
         "file header's microcontroller time opens neither: read as the recording's own resynchronisation among "
         "the samples lost"},
        // ... and so read, the samples its microcontroller clock passes over are missing.
        {"v2 400 Hz 4 s",
         2949,
         {},
         "280 samples are missing before the sample at byte 68096 (the microcontroller clock steps ahead by them, "
         "and the sync clock jumps besides)"},
        // ... and read as another sensor's run, the samples on one side are off their own times.
        {"v2 400 Hz 4 s",
         2949,
         {},
         "read as another sensor's, the samples on one side of the step are off their own times by it, and the "
         "output's rows with them: of the recording's 1460 samples, up to 1460 samples are missing at their own "
         "times"},
        // The same, the samples of our boot after a restart written among those before it.
        {"v2 128 Hz resync and restart",
         10126,
         {},
         "the sync clock steps back by 5.997 s against the microcontroller clock at sample 4860 (byte 125440), the "
         "samples on its two sides sharing sync times, and some before it in time written after it in the file: "
         "read as the recording's own resynchronisation"},
    };
    wmtk_test::TempDir dir("wmtk_undecided");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, k.kinds, dir, cache);
        EXPECT_EQ(got.status, WMTK_OK);
        const std::size_t at = got.log.find(k.said);
        ASSERT_NE(at, std::string::npos) << t.description << "\n" << got.log.substr(0, 3000);
        // Said once in a conversion, however many choices it made so.
        const std::size_t which = got.log.find(kCannotTellWhich);
        if (which != std::string::npos) {
            EXPECT_EQ(got.log.find(kCannotTellWhich, which + 1), std::string::npos);
        }
        const std::size_t line = got.log.rfind('\n', at) + 1;  // 0 for the first line
        EXPECT_NE(got.log.substr(line, at - line).find("Recording '" + got.raw + "': "), std::string::npos)
            << got.log.substr(line, at - line);
    }
}

// Undecided cases say every sample either reading loses, with its count: the left-out grid's
// time that no block of the file holds is missing where that grid is read as the recording's; at
// the fastest rate, the longer run's time that no run giving way holds is missing where that run
// is another sensor's, with the kept runs its clock bridges to another such run; a gap is said
// beyond the runs that gave way at other kept times; and where a resynchronisation may hide in a
// gap before a restart, the samples after the gap are missing at the times the setting would give
// them.
TEST(ReorderedCases, UndecidedCasesSayEveryLoss) {
    const struct {
        const char* recording;
        uint64_t seed;
    } cases[] = {
        {"v1 128 Hz 10 s", 3920},
        {"v1 20 Hz 20 s", 5393},
        {"v1 128 Hz 10 s", 5536},
        {"v1 20 Hz 20 s", 16513},
        {"v1 1280 Hz 4 s", 5146},
        {"v1 1280 Hz 4 s", 18154},
        // Another sensor's four runs at our times, chained by its clock: the two between the runs
        // that ours gave way to bridge them, and ours there were written over.
        {"v1 1280 Hz 4 s", 634},
        {"v2 128 Hz resync and restart", 2590},
        {"v2 128 Hz resync and restart", 19950},
        // A step of the sync clock back that may be another sensor's run, our boot after a restart
        // written among the samples before it: the boots in time order, the step's costs said.
        {"v2 128 Hz resync and restart", 10126},
    };
    wmtk_test::TempDir dir("wmtk_undecided_losses");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, {}, dir, cache);
        const Made& m = made(k.recording, dir, cache);
        const Broken b = check(m.ours, m.ref, t, got);
        EXPECT_FALSE(b.broken[static_cast<int>(Invariant::unsaid)]) << t.description << "\n" << b.why;
        EXPECT_FALSE(b.broken[static_cast<int>(Invariant::refused)]) << t.description << "\n" << b.why;
    }
}

// Bytes that hold no readable structure between samples of two recordings (another id's, or a
// later recording's an hour on) are said lost uncounted: their clocks count the hour between the
// two recordings, not samples the bytes could hold (no structure holds more than 13 samples in 43
// bytes). The samples the gap between our own samples misses are still said, with their count.
TEST(ReorderedCases, BytesPassedOverCountNoMoreSamplesThanTheyHold) {
    const struct {
        const char* recording;
        uint64_t seed;
    } cases[] = {{"v2 128 Hz restart", 2713}, {"v2 128 Hz resync and restart", 11790}};
    const std::regex passed(
        R"(: (\d+) bytes from byte \d+ hold no structure that can be read; they are passed over, and (\d+) samples? (?:are|is) lost)");
    wmtk_test::TempDir dir("wmtk_passed_over");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, {}, dir, cache);
        for (std::sregex_iterator it(got.log.begin(), got.log.end(), passed), end; it != end; ++it) {
            const uint64_t bytes = std::stoull((*it)[1]), lost = std::stoull((*it)[2]);
            EXPECT_LE(lost, (bytes / 43 + 1) * 13) << it->str();
        }
        EXPECT_NE(
            got.log.find("hold no structure that can be read; they are passed over, and the samples there are lost"),
            std::string::npos)
            << got.log;
        const Made& m = made(k.recording, dir, cache);
        const Broken b = check(m.ours, m.ref, t, got);
        EXPECT_FALSE(b.broken[static_cast<int>(Invariant::unsaid)]) << t.description << "\n" << b.why;
    }
}

// A restart of the microcontroller clock over a gap is said once, between the samples it lies
// between in time: the run after it in the file (a cluster moved) is placed later, and the step
// into that run is not a restart.
TEST(ReorderedCases, ARestartIsSaidOnceWhereItLiesInTime) {
    wmtk_test::TempDir dir("wmtk_restart_once");
    std::map<std::string, std::unique_ptr<Made>> cache;
    const auto [t, got] = run_case("v2 128 Hz resync and restart", 40848, {}, dir, cache);
    const std::string line = "Recording '" + got.raw + "': the microcontroller clock starts again at sample ";
    const std::size_t at = got.log.find(line);
    ASSERT_NE(at, std::string::npos) << t.description << "\n" << got.log;
    EXPECT_EQ(got.log.find(line, at + 1), std::string::npos) << t.description << "\n" << got.log;
    EXPECT_NE(got.log.find(line + "560 (byte 14848, from 7209054688 us to 3543750 us) after the sync clock stepped "
                                  "16.914 s ahead"),
              std::string::npos)
        << got.log;
}

// Where the file's evidence agrees on the recording's grid (its first block, twice the other's
// samples, and the other run within its time) no line says it cannot tell: another sensor's run
// inside ours, and one whose last sample lies between two of ours, both left out. So too where
// the recording comes back to its first block's grid after the other's longer run in the file.
TEST(ReorderedCases, DecidedGridsAreNotSaidUndecided) {
    const struct {
        const char* recording;
        uint64_t seed;
    } cases[] = {{"v1 128 Hz 10 s", 2512}, {"v1 20 Hz 20 s", 11313}, {"v1 128 Hz bursts", 19378}};
    wmtk_test::TempDir dir("wmtk_decided");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, {}, dir, cache);
        EXPECT_EQ(got.status, WMTK_OK);
        EXPECT_NE(got.log.find("samples lost"), std::string::npos) << t.description << "\n" << got.log;
        EXPECT_EQ(got.log.find("cannot tell which"), std::string::npos) << t.description << "\n" << got.log;
    }
}

// At the fastest rate another sensor's run at the very times of ours is told apart by its
// readings where they part from the recording's neighbours in time and ours join them: it is left
// out with a line naming the evidence and its samples, and no line says the file cannot tell.
TEST(ReorderedCases, RivalsTheReadingsDecideAreSaid) {
    const struct {
        const char* recording;
        uint64_t seed;
        const char* said;
    } cases[] = {
        {"v1 1280 Hz 4 s", 18938,
         "the 19 DATA blocks from byte 32768 (sync 4096000002784 to 4096000003696) lie at the very times of the "
         "run from byte 6144, but their readings do not run on from the recording's at sync 4096000003696, where "
         "that run's do: another sensor's, they are skipped: 456 samples lost"},
        {"v1 1280 Hz 4 s", 9498,
         "the 56 DATA blocks from byte 27136 (sync 4096000006000 to 4096000008688) lie at the very times of the "
         "run from byte 66560, but their readings do not run on from the recording's at sync 4096000006000, where "
         "that run's do: another sensor's, they are skipped: 1344 samples lost"},
    };
    wmtk_test::TempDir dir("wmtk_rivals_decided");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed));
        const auto [t, got] = run_case(k.recording, k.seed, {}, dir, cache);
        EXPECT_EQ(got.status, WMTK_OK);
        const std::size_t at = got.log.find(k.said);
        ASSERT_NE(at, std::string::npos) << t.description << "\n" << got.log.substr(0, 3000);
        const std::size_t line = got.log.rfind('\n', at) + 1;
        EXPECT_NE(got.log.substr(line, at - line).find("Recording '" + got.raw + "': "), std::string::npos);
        EXPECT_EQ(got.log.find("cannot tell which"), std::string::npos) << got.log;
    }
}

}  // namespace
}  // namespace reordered_cases_test
