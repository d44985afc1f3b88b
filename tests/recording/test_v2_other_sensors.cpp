// Runs of another sensor in a second-generation recording: structures that carry another device
// id, judged by their id where the file header names an id structures carry or a clear majority of
// the structures carries one id, and sectors of another sensor with our id interleaved with ours,
// told apart by their clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_other_sensors_test {
namespace {

using wmtk::v2times::ForeignRun;

constexpr uint64_t kHour = 3'600'000'000;

// 40 structures of 4 samples at 1 kHz whose clocks continue each other, structure s carrying
// `id_of(s)`, in a file whose header names `header_id`; the structures `later(s)` lie an hour later
// on both clocks (another recording, the same offset): the runs judged by the rule for other
// sensors.
template <typename IdOf, typename Later>
std::vector<ForeignRun> judged(IdOf id_of, uint32_t header_id, Later later) {
    constexpr std::size_t kStructures = 40, kEach = 4;
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    std::vector<bool> starts;
    std::vector<std::pair<std::size_t, int64_t>> first;
    std::vector<uint32_t> ids;
    for (std::size_t s = 0; s < kStructures; ++s) {
        first.emplace_back(s * kEach, static_cast<int64_t>(s * 512));
        ids.push_back(id_of(s));
        for (std::size_t k = 0; k < kEach; ++k) {
            kept.push_back(static_cast<uint32_t>(stm.size()));
            starts.push_back(k == 0);
            stm.push_back(5'000'000 + 1000 * stm.size() + (later(s) ? kHour : 0));
            sync.push_back(stm.back() + 7'000'321);
        }
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
    return wmtk::v2times::other_sensor_runs(c, starts, wmtk::v2times::Structures{first, ids, header_id});
}

template <typename IdOf>
std::vector<ForeignRun> judged(IdOf id_of, uint32_t header_id = 0) {
    return judged(id_of, header_id, [](std::size_t) { return false; });
}

// Every other structure carrying another id is no majority: no structure is judged by its id. One
// in four is: those structures hold our samples under a damaged id (their clocks continue ours).
// The id the file header names is the recording's wherever structures carry it, outnumbered or
// not; one no structure carries (a damaged header) leaves the majority to tell.
TEST(V2OtherSensors, OnlyAClearMajorityOrTheFileJudgesStructuresByTheirId) {
    struct Case {
        const char* name;
        std::size_t every;  // every `every`-th structure carries `odd`, the rest `rest`
        uint32_t odd, rest, file_id;
        std::size_t damaged_ids;  // structures judged to carry a damaged id
        uint32_t recording;       // the id judged the recording's
    };
    const Case cases[] = {{"half and half", 2, 43, 42, 0, 0, 0},
                          {"one in four another id", 4, 43, 42, 0, 10, 42},
                          {"half and half, the file names 42", 2, 43, 42, 42, 20, 42},
                          {"one in four 42, the file names 42", 4, 42, 43, 42, 30, 42},
                          {"one in four 42, the file names 43", 4, 42, 43, 43, 10, 43},
                          {"one in four 42, the file names an id none carries", 4, 42, 43, 7, 10, 43}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<ForeignRun> runs =
            judged([&](std::size_t s) { return s % k.every == 0 ? k.odd : k.rest; }, k.file_id);
        std::size_t damaged = 0;
        for (const ForeignRun& r : runs) {
            EXPECT_EQ(r.why, ForeignRun::Why::kDamagedId) << r.first;
            damaged += r.why == ForeignRun::Why::kDamagedId && r.id != k.recording && r.majority == k.recording;
        }
        EXPECT_EQ(runs.size(), k.damaged_ids);
        EXPECT_EQ(damaged, k.damaged_ids);
    }
}

// The first structures carry another id at our offset: where their clocks run on into ours they
// are ours under a damaged id; an hour later they are another sensor's recording at another time
// (its offset may match ours, its time does not), left out.
TEST(V2OtherSensors, AnotherIdAtOurOffsetButAnotherTimeIsNoDamagedId) {
    for (const std::size_t later : {std::size_t{0}, std::size_t{4}}) {
        SCOPED_TRACE(later);
        const std::vector<ForeignRun> runs =
            judged([](std::size_t s) { return s < 4 ? 43u : 42u; }, 42, [&](std::size_t s) { return s < later; });
        ASSERT_EQ(runs.size(), 4u);
        for (const ForeignRun& r : runs)
            EXPECT_EQ(r.why, later == 0 ? ForeignRun::Why::kDamagedId : ForeignRun::Why::kDeviceId) << r.first;
    }
}

// Structures of another id from a recording an hour later, whose clocks keep our offset (the mesh
// set both sync clocks) but lie elsewhere in time, are another sensor's, not damaged ids; the file
// header's id is the recording's where structures carry it, though another id holds more of them.
TEST(V2OtherSensors, TheHeaderIdAndTheTimeJudgeStructuresOfAnotherId) {
    struct Case {
        const char* name;
        std::size_t ours_every;  // every `ours_every`-th structure carries 42, or all but those
        bool ours_few;
        uint32_t header_id;
        std::size_t theirs_left_out, ours_left_out;
    };
    const Case cases[] = {{"a quarter of another id an hour later", 4, false, 0, 10, 0},
                          {"three quarters of another id, the header's ours", 4, true, 42, 30, 0},
                          {"three quarters of another id, no header id", 4, true, 0, 0, 10},
                          {"three quarters, the header's id on no structure", 4, true, 44, 0, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<ForeignRun> runs =
            judged([&](std::size_t s) { return (s % k.ours_every == 0) == k.ours_few ? 42u : 43u; }, k.header_id,
                   [&](std::size_t s) { return (s % k.ours_every == 0) != k.ours_few; });
        std::size_t theirs = 0, ours = 0;
        for (const ForeignRun& r : runs) {
            EXPECT_NE(r.why, ForeignRun::Why::kDamagedId) << r.first;
            theirs += r.why == ForeignRun::Why::kDeviceId && r.id == 43;
            ours += r.why == ForeignRun::Why::kDeviceId && r.id == 42;
        }
        EXPECT_EQ(theirs, k.theirs_left_out);
        EXPECT_EQ(ours, k.ours_left_out);
    }
}

// Samples at 1 kHz in runs of 8 (a structure of 4 each) written one after the other, each run
// with its clocks' start: for the rules that judge runs by their time.
struct Runs {
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    std::vector<bool> starts;
    void add(uint64_t sync0, uint64_t mcu0, std::size_t n = 8) {
        for (std::size_t i = 0; i < n; ++i) {
            kept.push_back(static_cast<uint32_t>(kept.size()));
            starts.push_back(i % 4 == 0);
            sync.push_back(sync0 + 1000 * i);
            stm.push_back(mcu0 + 1000 * i);
        }
    }
    wmtk::v2times::Clocks clocks() const { return wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0); }
};

// A run at the end of the file whose clocks continue neither the samples beside it is another
// sensor's that recorded at the same time only where its sync times lie within the recording's
// time: the run of a recording an hour away is the plan's to place or leave out.
TEST(V2OtherSensors, ARunAtTheEndIsAnotherSensorsOnlyWithinTheRecordingsTime) {
    constexpr uint64_t kSync = 7'000'000'000, kMcu = 5'000'000'000;
    for (const int64_t back : {int64_t{700'000}, int64_t{3'600'000'000}}) {
        SCOPED_TRACE(back);
        Runs r;
        r.add(kSync, kMcu, 200);
        // Its microcontroller clock 2 s behind ours: another offset, continuing neither clock.
        r.add(kSync + 200'000 - static_cast<uint64_t>(back), kMcu + 198'000 - static_cast<uint64_t>(back) - 2'000'000);
        const wmtk::v2times::Clocks c = r.clocks();
        const std::vector<uint32_t> ids;
        const std::vector<std::pair<std::size_t, int64_t>> first;
        const std::vector<ForeignRun> runs = wmtk::v2times::other_sensor_runs(c, r.starts, {first, ids});
        const bool far = back > 60'000'000;
        ASSERT_EQ(runs.size(), far ? 0u : 1u);
        if (!far) {
            EXPECT_EQ(runs[0].why, ForeignRun::Why::kAtEnd);
        }
    }
}

// Runs timed by the microcontroller clock of the recording's first samples (their offset), before
// the file header's time, are an earlier recording's; a clock that started again (another offset,
// near its power-on value) and a header timed after every sample leave nothing out.
TEST(V2OtherSensors, RunsTimedBeforeTheFileWasOpenedAreAnEarlierRecordings) {
    constexpr uint64_t kSync = 7'000'000'000, kMcu = 5'000'000'000;
    Runs r;
    r.add(kSync, kMcu);                                   // the recording's first samples, at the header's time
    r.add(kSync - kHour, kMcu - kHour);                   // an earlier recording's, the same offset
    r.add(kSync + 8000, kMcu + 8000);                     // ours again
    r.add(kSync + 16'000, 1'100'000);                     // the clock started again
    r.add(kSync - kHour + 8000, kMcu - kHour + 8000, 4);  // the earlier recording's again
    const wmtk::v2times::Clocks c = r.clocks();
    const std::vector<wmtk::v2times::BeforeOpening> runs = wmtk::v2times::before_opening(c, kMcu);
    ASSERT_EQ(runs.size(), 2u);
    using Positions = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(Positions(runs[0].first, runs[0].last), Positions(8, 15));
    EXPECT_EQ(Positions(runs[1].first, runs[1].last), Positions(32, 35));
    EXPECT_TRUE(wmtk::v2times::before_opening(c, 0).empty());                  // no header time
    EXPECT_TRUE(wmtk::v2times::before_opening(c, kMcu + 60'000'000).empty());  // none timed after it
}

// Segments of two sensors alternating, ours first and last (six of ours, five of theirs), at the
// same times on the sync clock, each sensor's microcontroller clock its own: the sensor that holds
// fewer samples in all is left out, each of its segments between two of the other's once and in
// order, whichever has the longer segments and though it may have fewer segments than the other.
TEST(V2OtherSensors, InterleavedSegmentsOfTheSmallerSensorAreEachLeftOutOnce) {
    struct Case {
        const char* name;
        std::size_t ours, theirs;  // samples a segment
        bool ours_left_out;
    };
    const Case cases[] = {{"theirs shorter", 8, 4, false},
                          {"theirs longer a segment, fewer in all", 8, 9, false},
                          {"theirs more in all", 8, 12, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        std::vector<bool> starts;
        std::vector<std::pair<std::size_t, std::size_t>> expected;  // the segments left out
        uint64_t t = 0;
        for (std::size_t seg = 0; seg < 11; ++seg) {
            const bool theirs = seg % 2 == 1;
            const std::size_t n = theirs ? k.theirs : k.ours;
            if (theirs != k.ours_left_out && seg > 0 && seg < 10)
                expected.emplace_back(kept.size(), kept.size() + n - 1);
            for (std::size_t i = 0; i < n; ++i, t += 1000) {
                starts.push_back(i % 2 == 0);
                kept.push_back(static_cast<uint32_t>(kept.size()));
                stm.push_back((theirs ? 900'000'000 : 5'000'000) + t);
                sync.push_back(7'000'321 + t);
            }
        }
        const std::vector<uint32_t> ids;
        const std::vector<std::pair<std::size_t, int64_t>> first;
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
        const std::vector<ForeignRun> runs = wmtk::v2times::other_sensor_runs(c, starts, {first, ids});
        ASSERT_EQ(runs.size(), expected.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].why, ForeignRun::Why::kClocks);
            EXPECT_EQ(std::pair(runs[r].first, runs[r].last), expected[r]) << r;
        }
    }
}

// The recording's own offsets lie apart in time (a resynchronisation set the sync clock ahead 2 s
// at sample 70, the microcontroller clock running on), the samples just before it lost or written
// elsewhere: its run before the resynchronisation, written among samples after it, differs from
// both neighbours' offset and continues no sample of the file. Its offset is that of samples of ours
// elsewhere (`before_kept`: samples 60 to 69 written first), or the file header opens the recording
// with it, or its microcontroller clock runs on to the first sample after it by whole intervals
// while the sync clock stepped further ahead (what the resynchronisation over lost samples leaves);
// and it lies before every sample of the neighbours' offset on the sync clock: the recording's,
// judged by the plan. With none of these (its microcontroller clock off the recording's steps) it
// is another sensor's run.
TEST(V2OtherSensors, ARunOfOurOffsetApartInTimeFromItsNeighboursIsThePlans) {
    struct Case {
        const char* name;
        bool before_kept;
        uint64_t header_mcu_us;
        uint64_t off_us;  // the run's microcontroller clock moved off the recording's steps
        bool left_out;
    };
    constexpr uint64_t kMcu0 = 5'000'000;
    const Case cases[] = {{"our offset elsewhere", true, 0, 0, false},
                          {"the header opens the recording with it", false, kMcu0, 0, false},
                          {"the microcontroller clock runs on across the resynchronisation", false, 0, 0, false},
                          {"none", false, 0, 400, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        std::vector<bool> starts;
        const auto add = [&](uint64_t from, uint64_t to) {
            for (uint64_t i = from; i < to; ++i) {
                starts.push_back(i % 4 == 0);
                kept.push_back(static_cast<uint32_t>(kept.size()));
                stm.push_back(kMcu0 + i * 1000 + (i < 50 ? k.off_us : 0));
                sync.push_back(7'000'000 + i * 1000 + (i >= 70 ? 2'000'000 : 0));
            }
        };
        if (k.before_kept) add(60, 70);
        add(70, 100);
        const std::size_t first = kept.size();
        add(0, 50);
        const std::size_t last = kept.size() - 1;
        add(100, 140);
        const std::vector<uint32_t> ids;
        const std::vector<std::pair<std::size_t, int64_t>> structures;
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
        const std::vector<ForeignRun> runs =
            wmtk::v2times::other_sensor_runs(c, starts, {structures, ids, 0, k.header_mcu_us});
        ASSERT_EQ(runs.size(), k.left_out ? 1u : 0u);
        if (k.left_out) {
            EXPECT_EQ(std::pair(runs[0].first, runs[0].last), std::pair(first, last));
        }
    }
}

// The same after the resynchronisation (samples 70 to 79 lost across it): its run written among
// samples before it, the rest of its offset at the end of the file, and a later recording's samples
// an hour on at the offset before it. That offset spans the run's time only across a hole its own
// event opens (the microcontroller clock running on by whole intervals, the sync clock stepping
// further), so the run is the plan's, as it is without the later recording.
TEST(V2OtherSensors, OurOffsetInAHoleItsOwnEventOpensIsThePlans) {
    constexpr uint64_t kHour = 3'600'000'000;
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later);
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        std::vector<bool> starts;
        const auto add = [&](uint64_t from, uint64_t to, uint64_t shift) {
            for (uint64_t i = from; i < to; ++i) {
                starts.push_back(i % 4 == 0);
                kept.push_back(static_cast<uint32_t>(kept.size()));
                stm.push_back(5'000'000 + shift + i * 1000);
                sync.push_back(7'000'000 + shift + i * 1000 + (i >= 80 ? 2'000'000 : 0));
            }
        };
        add(0, 40, 0);
        add(80, 110, 0);
        add(40, 70, 0);
        if (later) add(0, 40, kHour);
        add(120, 150, 0);
        const std::vector<uint32_t> ids;
        const std::vector<std::pair<std::size_t, int64_t>> structures;
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
        EXPECT_TRUE(wmtk::v2times::other_sensor_runs(c, starts, {structures, ids, 0, 0}).empty());
    }
}

using Bytes = std::vector<uint8_t>;
constexpr std::size_t kSector = 512;

// 25 s of the examples' motion at 128 Hz from sample `from` of the motion, on the sync clock every
// sensor of the mesh shares and a microcontroller clock from `mcu0`, in compressed blocks from the
// second sector on.
Bytes made(uint64_t mcu0, int from) {
    constexpr unsigned kRate = 128;
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < 3200; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * 1'000'000 / kRate;
        all.push_back(v2rec::motion_sample(from + i, kRate, v2rec::kSync0 + t, mcu0 + t));
    }
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    b.pad_block();
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + 64));
        at += b.compressed({all.begin() + static_cast<std::ptrdiff_t>(at), end}, int16_t{1'000'000 / kRate})
                  .encoded_samples.size();
    }
    return b.bytes();
}

// Our recording with the other's sector of the same place after every `ours`-th sector of ours.
Bytes interleaved(const Bytes& our, const Bytes& their, std::size_t ours) {
    Bytes out(our.begin(), our.begin() + kSector);
    for (std::size_t s = 1; s * kSector < our.size(); ++s) {
        const auto at = [&](const Bytes& b) { return b.begin() + static_cast<std::ptrdiff_t>(s * kSector); };
        out.insert(out.end(), at(our),
                   at(our) + static_cast<std::ptrdiff_t>(std::min(kSector, our.size() - s * kSector)));
        if (s % ours == 0 && (s + 1) * kSector <= their.size()) out.insert(out.end(), at(their), at(their) + kSector);
    }
    return out;
}

// Another sensor with our id, recording at the same time, its sectors interleaved with ours: one of
// theirs after every one, two or three of ours. The recording keeps one sensor's samples whole: ours
// where ours outnumber theirs, either where they are as many.
TEST(V2OtherSensors, SectorsOfTwoSensorsInterleavedKeepOneSensorWhole) {
    const Bytes our = made(v2rec::kMcu0, 0);
    const Bytes their = made(v2rec::kMcu0 + 987'654'321, 40'000);
    const hdf_test::V2Rows ours_alone = hdf_test::convert_v2_rows(our);
    const hdf_test::V2Rows theirs_alone = hdf_test::convert_v2_rows(their);
    ASSERT_EQ(ours_alone.status, 0);
    ASSERT_EQ(theirs_alone.status, 0);
    for (const std::size_t ours : {1u, 2u, 3u}) {
        SCOPED_TRACE("one of theirs after every " + std::to_string(ours) + " of ours");
        const hdf_test::V2Rows r = hdf_test::convert_v2_rows(interleaved(our, their, ours));
        ASSERT_EQ(r.status, 0);
        const int not_ours = hdf_test::rows_missing(ours_alone, r);
        const int not_theirs = hdf_test::rows_missing(theirs_alone, r);
        if (ours > 1) {
            EXPECT_EQ(r.time, ours_alone.time);
            EXPECT_EQ(not_ours, 0);
        } else {
            EXPECT_EQ(std::min(not_ours, not_theirs), 0) << not_ours << " " << not_theirs;
        }
    }
}

// Another sensor's sectors with our id at either end of ours, recorded at the same time as our first
// or last sectors, its microcontroller clock 0.7 s behind ours, or ahead by 2.003906 s (half an
// interval off a whole number of them), 4.9 s or 10 s: left out with a line, every row ours. (A
// resynchronisation at an end keeps the microcontroller clock running on, by whole intervals where
// samples are lost there: theirs does not.)
TEST(V2OtherSensors, AnotherSensorsSectorsAtAnEndAreLeftOutWhateverItsClock) {
    const Bytes our = made(v2rec::kMcu0, 0);
    const hdf_test::V2Rows ours_alone = hdf_test::convert_v2_rows(our);
    ASSERT_EQ(ours_alone.status, 0);
    const std::size_t sectors = our.size() / kSector;
    for (const int64_t ahead : {int64_t{-700'000}, int64_t{2'003'906}, int64_t{4'900'000}, int64_t{10'000'000}}) {
        const Bytes their = made(v2rec::kMcu0 + static_cast<uint64_t>(ahead), 40'000);
        ASSERT_EQ(their.size(), our.size());
        for (const std::size_t n : {2u, 4u}) {
            for (const bool at_start : {true, false}) {
                SCOPED_TRACE(std::to_string(n) + " sectors " + (at_start ? "before ours" : "after ours") +
                             ", their clock " + std::to_string(ahead) + " us ahead");
                Bytes b = our;
                b.resize(sectors * kSector + (b.size() % kSector != 0 ? kSector : 0), 0);  // our last sector whole
                const std::size_t from = at_start ? 1 : sectors - n;
                const auto sector = [&](std::size_t k) {
                    return their.begin() + static_cast<std::ptrdiff_t>(k * kSector);
                };
                b.insert(at_start ? b.begin() + kSector : b.end(), sector(from), sector(from + n));
                const hdf_test::V2Rows r = hdf_test::convert_v2_rows(b);
                ASSERT_EQ(r.status, 0);
                EXPECT_EQ(r.time, ours_alone.time);
                EXPECT_EQ(hdf_test::rows_missing(ours_alone, r), 0);
                EXPECT_NE(r.log.find("another sensor's, left out"), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace v2_other_sensors_test
