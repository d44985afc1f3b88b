// Damaged sectors of second-generation recordings: a bad sector, a zero-filled end, a bad sector
// before the first sample, and sectors written again (repeats of samples read before).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_damaged_times_support.h"
#include "v2_recording_builder.h"

namespace v2_damaged_times {

// ---------------------------------------------------------------------------------------------
// Damaged sectors of the examples' recording (sectors 0-11 hold the header, configuration and
// calibration; sector 12 the first samples; 190 sectors).

// A bad sector is passed over; the samples it held are lost, and no other row changes.
TEST(V2DamagedSectors, ABadSectorCostsThatSector) {
    const std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    const auto sector = [](uint8_t fill) { return std::vector<uint8_t>(kSector, fill); };
    struct Case {
        std::size_t at;
        std::vector<uint8_t> bytes;  // written there
        const char* warning;         // the one warning of the pass-over; "" for none
    };
    const Case cases[] = {
        {12 * kSector, sector(0x00),
         "512 bytes from byte 6144 hold no structure that can be read; they are passed over, and what "
         "they held is lost"},
        {100 * kSector, sector(0x00),
         "512 bytes from byte 51200 hold no structure that can be read; they are passed over, and 18 "
         "samples are lost"},
        {100 * kSector, sector(0xFF),
         "512 bytes from byte 51200 hold no structure that can be read; they are passed over, and 18 "
         "samples are lost"},
        // The second structure of sector 100 (bytes 51437-51673) says it is 300 bytes long: it
        // would cross into the next sector.
        {51437,
         {44, 1},
         "275 bytes from byte 51437 hold no structure that can be read; they are passed over, and 9 "
         "samples are lost"},
        // Zeros after the last structure are no damage.
        {189 * kSector, sector(0x00), ""},
        {189 * kSector, sector(0xFF),
         "512 bytes from byte 96768 hold no structure that can be read; they are passed over, and the "
         "samples there are lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " " + std::to_string(c.bytes[0]));
        std::vector<uint8_t> bytes = recording;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
        const Rows damaged = convert_bytes(bytes);
        ASSERT_EQ(damaged.status, 0) << warning_lines(damaged.log);
        // A sector holds at most 20 of the examples' samples.
        EXPECT_LE(rows_apart(clean, damaged), 20);
        EXPECT_FALSE(jump_moved_samples(damaged.log));
        const std::size_t warnings = count_of(damaged.log, "WRN: Recording");
        if (*c.warning != '\0') {
            EXPECT_EQ(count_of(damaged.log, c.warning), 1u) << warning_lines(damaged.log);
            EXPECT_EQ(warnings, 1u);
        } else {
            EXPECT_EQ(warnings, 0u);
        }
    }
}

// The zero-filled end of a sector between two samples that follow each other loses nothing and
// says nothing at warning level; the information reads its first samples on past it, as the
// conversion does (three samples before it would otherwise be taken for a damaged start against
// the samples after a jump of the sync clock).
TEST(V2DamagedSectors, AZeroFilledEndBetweenConsecutiveSamplesIsNoDamage) {
    for (const int zeros_after : {20, 2}) {
        SCOPED_TRACE(zeros_after);
        const auto sync = [](int i) { return step_at(kSync0, i) + (i >= 150 ? 10'000'000u : 0u); };
        const auto mcu = [](int i) { return step_at(kMcu0, i); };
        const Rows clean = convert_bytes(builder_recording(sync, mcu));
        const Rows r = convert_bytes(builder_recording(sync, mcu, [&](v2rec::V2RecordingBuilder& b, int i) {
            if (i == zeros_after) b.zero_fill_block();
        }));
        ASSERT_EQ(r.status, 0) << warning_lines(r.log);
        EXPECT_EQ(r.epoch, clean.epoch);
        EXPECT_EQ(rows_apart(clean, r), 0);
        EXPECT_EQ(count_of(r.log, "WRN:"), 0u) << warning_lines(r.log);
        EXPECT_NE(r.log.find("passed over, 0 samples lost"), std::string::npos);
    }
}

// A bad sector among the structures before the first sample costs the configuration or the
// calibration it held: the recording is refused, but for raw values alone when it held
// calibration only (then no calibration is kept).
TEST(V2DamagedSectors, ABadSectorBeforeTheFirstSampleRefusesAllButRawValues) {
    const std::vector<uint8_t> recording = sample_recording();
    const auto damaged_at = [&](std::size_t sector, std::size_t from) {
        std::vector<uint8_t> bytes = recording;
        std::fill(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>((sector + 1) * kSector),
                  0);
        return bytes;
    };
    {
        // The configuration before the calibration (sector 0 keeps its file header).
        const v2rec::ScopedFile f(damaged_at(0, 78));
        wmtk_test::LogCapture log;
        wmtk_recording_info_t info{};
        EXPECT_EQ(wmtk_read_file_info_2001(f.get(), &info), WMTK_FILE_ERROR);
        EXPECT_NE(log.text().find("' is damaged at byte 78: the structure there (0 bytes long, type 0) cannot be read"),
                  std::string::npos)
            << log.text().substr(0, 2000);
    }
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const hdf_test::V2Conversion clean_raw = [&] {
        EXPECT_TRUE(hdf_test::write_bytes(raw, recording));
        return hdf_test::convert_v2_to_h5(raw, dir.file("clean.h5"), false, true);
    }();
    const std::vector<uint64_t> clean_rows = hdf_test::read_dataset<uint64_t>(
        dir.file("clean.h5"), std::string("/Sensors/") + clean_raw.device.case_id + "/Time");
    ASSERT_EQ(clean_raw.status, WMTK_OK);
    ASSERT_GT(clean_rows.size(), 3000u);
    for (const std::size_t sector : {std::size_t{5}, std::size_t{11}}) {
        // Calibration amid calibration pieces, and the last ones before the first sample.
        SCOPED_TRACE(sector);
        const std::string at = std::to_string(sector * kSector);
        ASSERT_TRUE(hdf_test::write_bytes(raw, damaged_at(sector, sector * kSector)));
        {
            const v2rec::ScopedFile f(damaged_at(sector, sector * kSector));
            wmtk_test::LogCapture log;
            wmtk_recording_info_t info{};
            EXPECT_EQ(wmtk_read_file_info_2001(f.get(), &info), WMTK_OK);
            EXPECT_NE(log.text().find("' is damaged at byte " + at + ": the sector there held calibration"),
                      std::string::npos);
            EXPECT_EQ(info.device_info.calibration_version_number, 0u);
            const auto* blob = info.device_info.calibration_binary_blob;
            EXPECT_TRUE(std::all_of(blob, blob + sizeof info.device_info.calibration_binary_blob,
                                    [](auto b) { return b == 0; }));
        }
        const hdf_test::V2Conversion refused = hdf_test::convert_v2_to_h5(raw, dir.file("si.h5"), true);
        EXPECT_EQ(refused.status, WMTK_FILE_ERROR);
        EXPECT_NE(refused.log.find("lost its calibration to a damaged sector"), std::string::npos);
        const hdf_test::V2Conversion converted = hdf_test::convert_v2_to_h5(raw, dir.file("raw.h5"), false, true);
        EXPECT_EQ(converted.status, WMTK_OK);
        EXPECT_EQ(hdf_test::read_dataset<uint64_t>(dir.file("raw.h5"),
                                                   std::string("/Sensors/") + converted.device.case_id + "/Time"),
                  clean_rows);
    }
}

// Samples whose two clocks repeat samples read before are left out, never taken for a jump.
TEST(V2DamagedSectors, ARepeatedSectorIsNoJump) {
    const std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    const auto sector = [&](std::size_t k) { return recording.begin() + static_cast<long>(k * kSector); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;
        int most_rows_apart;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = recording;  // sector 143 (bytes 73216-73727) written twice
        b.insert(b.begin() + 144 * kSector, sector(143), sector(144));
        cases.push_back({"written twice", b, " from byte 73728 repeat samples read before", 0});
    }
    {
        std::vector<uint8_t> b = recording;  // a stale sector 20 over sector 100
        std::copy(sector(20), sector(21), b.begin() + 100 * kSector);
        cases.push_back({"stale", b, " from byte 51200 repeat samples read before", 19});
    }
    {
        // The recording's end too: its last samples are taken before the stale ones.
        std::vector<uint8_t> b = recording;  // a stale sector 20 over the last sector
        std::copy(sector(20), sector(21), b.begin() + 189 * kSector);
        cases.push_back({"stale at the end", b, " from byte 96768 repeat samples read before", 20});
    }
    {
        std::vector<uint8_t> b = recording;  // followed by its second half
        b.insert(b.end(), sector(100), recording.end());
        cases.push_back({"second half again", b, " from byte 97280 repeat samples read before", 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows damaged = convert_bytes(c.bytes);
        ASSERT_EQ(damaged.status, 0) << warning_lines(damaged.log);
        EXPECT_LE(rows_apart(clean, damaged), c.most_rows_apart);
        EXPECT_FALSE(jump_moved_samples(damaged.log)) << warning_lines(damaged.log);
        // One warning (the information's end windows may pass the samples too, at debug level).
        const std::string warnings = warning_lines(damaged.log);
        EXPECT_EQ(count_of(warnings, c.line), 1u) << warnings;
        EXPECT_EQ(count_of(warnings, "repeat samples read before"), 1u);
    }
}

// The walk's record of the samples read: a sample repeats one read before when both its clocks do,
// wherever the earlier one stands in the order of the microcontroller clock, or when both are
// behind the latest sample's by the same time (within half an interval).
TEST(V2DamagedSectors, ARepeatIsBothClocksOfAnySampleReadBefore) {
    struct Take {
        uint64_t sync, mcu;
        bool kept;
    };
    const std::vector<Take> takes = {
        {100, 10, true},  {200, 20, true},
        {300, 30, true},  {900, 90, true},   // a damaged sync and microcontroller time far ahead
        {400, 40, true},  {500, 50, true},   // after it, out of the clock's order
        {400, 40, false}, {500, 50, false},  // repeated
        {190, 20, true},                     // one clock only
        {100, 10, false}, {900, 90, false},  // repeated
        {886, 80, false},                    // both behind the latest by 14 and 10
        {880, 80, true},                     // behind by 20 and 10
        {5, 0, true},                        // before the earliest
        {815, 5, false},                     // behind the latest by 85 and 85, after that earliest
    };
    wmtk_test::LogCapture log;
    wmtk::v2walk::Walk walk("f.raw", 10, wmtk::v2walk::Report::kWarn, wmtk::v2walk::Walk::Behind::kRepeat);
    // A walk over every sample keeps a sample behind the latest: it has read what a stale one repeats.
    wmtk::v2walk::Walk every("g.raw", 10, wmtk::v2walk::Report::kQuiet);
    // The same over clocks its owner keeps, among samples of the owner's it is not given (a damaged
    // block's): those are no samples of the walk, neither repeated nor in the order.
    std::vector<uint64_t> sync, mcu;
    wmtk::v2walk::Walk lent("h.raw", 10, wmtk::v2walk::Report::kQuiet, sync, mcu);
    sync.reserve(3 * takes.size());
    mcu.reserve(3 * takes.size());
    const auto not_given = [&](uint64_t s, uint64_t m) {
        sync.push_back(s);
        mcu.push_back(m);
    };
    for (std::size_t k = 0; k < takes.size(); ++k) {
        EXPECT_EQ(walk.take(static_cast<int64_t>(k), takes[k].sync, takes[k].mcu), takes[k].kept) << k;
        const bool kept = takes[k].kept || k == 11 || k == 14;
        EXPECT_EQ(every.take(static_cast<int64_t>(k), takes[k].sync, takes[k].mcu), kept) << k;
        if (k % 3 == 1) not_given(700 + k, 70 + k);
        if (k == 4) not_given(990, 99);
        not_given(takes[k].sync, takes[k].mcu);
        EXPECT_EQ(lent.take(static_cast<int64_t>(k), sync.size() - 1), kept) << k;
    }
    // Clocks only a sample it was not given held, and one it was given, once more.
    not_given(990, 99);
    EXPECT_TRUE(lent.take(99, sync.size() - 1));
    not_given(704, 74);
    EXPECT_TRUE(lent.take(99, sync.size() - 1));
    not_given(880, 80);
    EXPECT_FALSE(lent.take(99, sync.size() - 1));
    walk.finish();
    // One line for each run: samples 6-7, 9-11, and 14.
    EXPECT_EQ(count_of(log.text(), "'f.raw': 2 samples from byte 6 repeat"), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "'f.raw': 3 samples from byte 9 repeat"), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "'f.raw': 1 sample from byte 14 repeats"), 1u) << log.text();
}

// Runs of samples out of the clocks' order, read one after the other and interleaved: a sample
// between two of a run read before, one just before or after a run, repeats of a run's first,
// middle and last sample, and a sample with only one clock of a sample read. Each walk over every
// sample leaves out exactly the samples whose two clocks were read before.
TEST(V2DamagedSectors, RepeatsAmongRunsOutOfOrderAreThoseOfEverySampleRead) {
    std::vector<int> order;
    const auto add = [&](int first, int last, int step = 1) {
        for (int t = first; t <= last; t += step) order.push_back(t);
    };
    add(50, 59);     // in order
    add(10, 18, 2);  // a run behind
    add(11, 13, 2);  // inside that run
    add(17, 17);     // inside it again
    add(20, 25);     // another run
    add(19, 19);     // just before it
    add(26, 27);     // just after it
    add(10, 27);     // all read again, and 15 for the first time
    add(50, 60);     // the samples in order again, and one more
    add(5, 9);       // before every run
    const auto sync_of = [](int t) { return kSync0 + 10 * static_cast<uint64_t>(t); };
    const auto mcu_of = [](int t) { return kMcu0 + 10 * static_cast<uint64_t>(t); };
    std::vector<std::pair<uint64_t, uint64_t>> read;
    std::vector<uint64_t> sync, mcu;
    sync.reserve(order.size() + 1);
    mcu.reserve(order.size() + 1);
    wmtk::v2walk::Walk own("f.raw", 10, wmtk::v2walk::Report::kQuiet);
    wmtk::v2walk::Walk lent("g.raw", 10, wmtk::v2walk::Report::kQuiet, sync, mcu);
    const auto take = [&](uint64_t s, uint64_t m) {
        const std::pair<uint64_t, uint64_t> key{s, m};
        const bool repeat = std::find(read.begin(), read.end(), key) != read.end();
        if (!repeat) read.push_back(key);
        sync.push_back(s);
        mcu.push_back(m);
        const int64_t at = static_cast<int64_t>(sync.size() - 1);
        EXPECT_EQ(own.take(at, s, m), !repeat) << at;
        EXPECT_EQ(lent.take(at, sync.size() - 1), !repeat) << at;
    };
    for (const int t : order) take(sync_of(t), mcu_of(t));
    // One clock of a sample inside the first run.
    take(sync_of(14) + 3, mcu_of(14));
    EXPECT_EQ(read.size(), 35u);
}

}  // namespace v2_damaged_times
