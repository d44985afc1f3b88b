// Second-generation recordings whose clocks run off their rate or step over a gap (no damage), two
// recordings of which one is damaged, and sectors out of the file's order placed at their time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk.h>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/raw_v2/data_app_v2_plan.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_damaged_times_support.h"
#include "v2_recording_builder.h"

namespace v2_damaged_times {
namespace {

// The examples' recording with every compressed structure's start times stretched by `factor` from
// the first one's (and its nominal step too, with `step`): a sensor whose clocks run off the rate.
std::vector<uint8_t> stretched(std::vector<uint8_t> b, double factor, bool step) {
    uint64_t sync0 = 0, mcu0 = 0;
    bool first = true;
    for (std::size_t p = 12 * 512; p + 43 <= b.size();) {
        const auto length = static_cast<std::size_t>(get_le(b, p, 2));
        if (length == 0 || length > 512) {
            p = (p / 512 + 1) * 512;
            continue;
        }
        if (b[p + 2] == 13) {
            const uint64_t sync = get_le(b, p + 16, 8);
            const uint64_t mcu = get_le(b, p + 24, 8);
            if (first) sync0 = sync, mcu0 = mcu, first = false;
            put_le(b, p + 16, sync0 + static_cast<uint64_t>(std::llround(static_cast<double>(sync - sync0) * factor)),
                   8);
            put_le(b, p + 24, mcu0 + static_cast<uint64_t>(std::llround(static_cast<double>(mcu - mcu0) * factor)), 8);
            if (step) {
                const auto nominal = static_cast<double>(static_cast<int16_t>(get_le(b, p + 32, 2)));
                put_le(b, p + 32, static_cast<uint64_t>(std::llround(nominal * factor)), 2);
            }
        }
        p += length;
    }
    return b;
}

// A recording of compressed blocks at `rate` whose two clocks run `ppm` off it.
std::vector<uint8_t> off_rate_blocks(unsigned rate, double ppm, int samples) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, rate);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    const double step = 1e6 / rate * (1.0 + ppm * 1e-6);
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < samples; ++i) {
        const auto t = static_cast<uint64_t>(std::llround(i * step));
        all.push_back(
            v2rec::filtered_sample(kSync0 + t, kMcu0 + t,
                                   {{OUTPUT_CLASS_ACCEL, v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}}},
                                    {OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 25, {0.125f, -0.25f + 0.001f * i, 1.0f}}},
                                    {OUTPUT_CLASS_MAG, v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f + 0.1f * i}}}}));
    }
    for (std::size_t at = 0; at < all.size();) {
        const std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        at += b.compressed(rest, static_cast<int16_t>(std::lround(step))).encoded_samples.size();
    }
    return b.bytes();
}

}  // namespace

// Genuine recordings whose clocks run off the configured rate: every structure's start times
// stretched (with the nominal step, or alone) by 0.1 % or 0.5 % either way, and clocks 500 ppm
// off at 20 and 128 Hz. A block's step is judged by the blocks beside it, so each converts whole,
// with no warning and no data-status row.
TEST(V2GenuineRecordings, OffRateRecordingsConvertWholeWithNoDamageLine) {
    const std::vector<uint8_t> sample = sample_recording();
    const Rows clean = convert_bytes(sample);
    ASSERT_EQ(clean.status, 0);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        double rows;  // expected
    };
    std::vector<Case> cases;
    for (const double f : {1.001, 1.005, 0.995}) {
        for (const bool step : {true, false}) {
            cases.push_back({"stretched " + std::to_string(f) + (step ? " with its step" : " times alone"),
                             stretched(sample, f, step), static_cast<double>(clean.time.size()) * f});
        }
    }
    for (const unsigned rate : {20u, 128u}) {
        for (const double ppm : {500.0, -500.0}) {
            cases.push_back({std::to_string(rate) + " Hz " + std::to_string(ppm) + " ppm",
                             off_rate_blocks(rate, ppm, 400), 400.0 * (1.0 + ppm * 1e-6)});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows r = convert_bytes(c.bytes);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(warnings(r.log), 0) << r.log;
        EXPECT_TRUE(r.status_times.empty()) << r.status_times.size() << " data-status rows";
        EXPECT_NEAR(static_cast<double>(r.time.size()), c.rows, 3.0);
    }
}

// A gap that both clocks step over (a sector's samples the sensor never wrote, or a sector lost
// from the file: the file cannot tell which) is said as information, not warned of as damage. The
// grid bridges it, so the Times are the clean conversion's.
TEST(V2GenuineRecordings, AGapBothClocksStepOverIsSaidNotWarned) {
    std::vector<uint8_t> gap = sample_recording();
    const Rows clean = convert_bytes(gap);
    ASSERT_EQ(clean.status, 0);
    gap.erase(gap.begin() + 100 * 512, gap.begin() + 101 * 512);
    const Rows r = convert_bytes(gap);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(warnings(r.log), 0) << r.log;
    EXPECT_NE(r.log.find(":NFO: Recording '"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" missing before the sample at byte 51200 (both clocks step ahead alike)"), std::string::npos)
        << r.log;
    EXPECT_EQ(r.time, clean.time);
    EXPECT_FALSE(r.status_times.empty()) << "the bridged rows are marked";
}

}  // namespace v2_damaged_times

namespace v2_damaged_times {

// Two copies of the examples' recording of two sensors, one with the last sector of a recording
// 40 s earlier (or the second sector of samples of one an hour later): the foreign sector is left out, so the common
// span is that of the samples, the good recording gets only the rows it has converted alone, both
// sensors the same number of rows, and the kit's HDF5 to CSV takes the file. Either input order.
TEST(V2DamagedTimes, OneRecordingsDamageMovesNotTheOther) {
    const std::vector<uint8_t> sample = sample_recording();
    const auto as_sensor = [](std::vector<uint8_t> b, uint32_t id) {
        put_le(b, 22, id, 4);
        return b;
    };
    const auto moved = [](std::vector<uint8_t> b, std::size_t sector, int64_t by) {
        for (std::size_t p = sector * 512; p < (sector + 1) * 512;) {
            const auto length = static_cast<std::size_t>(get_le(b, p, 2));
            if (length == 0) break;
            if (b[p + 2] == 13) {
                for (const std::size_t at : {p + 16, p + 24})
                    put_le(b, at, get_le(b, at, 8) + static_cast<uint64_t>(by), 8);
            }
            p += length;
        }
        return b;
    };
    hdf_test::scratch_dir dir;
    const std::string good = dir.file("good.raw");
    ASSERT_TRUE(hdf_test::write_bytes(good, as_sensor(sample, 81)));
    // `second` empty: `first` alone.
    const auto convert = [&](std::string first, std::string second, const std::string& h5) {
        char* files[] = {first.data(), second.data()};
        wmtk_file_conversion_parameter_t p{};
        EXPECT_EQ(wmtk_initialize_file_conversion_parameters(&p), 0);
        p.files_to_convert = files;
        p.nFiles = second.empty() ? 1 : 2;
        p.file_out = const_cast<char*>(h5.c_str());
        wmtk_test::LogCapture quiet;
        return wmtk_process_raw3(&p);
    };
    // The good recording converted alone, with the same settings (the values are stored to the
    // same decimal digits).
    const std::string clean_h5 = dir.file("clean.h5");
    ASSERT_EQ(convert(good, "", clean_h5), 0);
    const auto time_alone = hdf_test::read_dataset<uint64_t>(clean_h5, "/Sensors/XI-000081/Time");
    const auto acc_alone = hdf_test::read_dataset<double>(clean_h5, "/Sensors/XI-000081/Accelerometer");
    ASSERT_EQ(acc_alone.size(), 3 * time_alone.size());
    // The last sector 40 s earlier (before the first sample: a sector an hour later there is the
    // recording resumed after a pause, and kept), the second an hour later.
    for (const auto& [sector, by] : {std::pair<std::size_t, int64_t>{189, -40'000'000}, {13, 3'600'000'000}}) {
        const std::string damaged = dir.file("damaged.raw");
        ASSERT_TRUE(hdf_test::write_bytes(damaged, moved(as_sensor(sample, 82), sector, by)));
        for (const bool good_first : {true, false}) {
            SCOPED_TRACE(std::to_string(sector) + (good_first ? ", good first" : ", damaged first"));
            const std::string h5 = dir.file("both.h5");
            ASSERT_EQ(good_first ? convert(good, damaged, h5) : convert(damaged, good, h5), 0);
            const auto time_good = hdf_test::read_dataset<uint64_t>(h5, "/Sensors/XI-000081/Time");
            const auto acc_good = hdf_test::read_dataset<double>(h5, "/Sensors/XI-000081/Accelerometer");
            const auto time_bad = hdf_test::read_dataset<uint64_t>(h5, "/Sensors/XI-000082/Time");
            EXPECT_EQ(time_good.size(), time_bad.size());
            // At most the foreign sector's samples less than alone, each at its own time and value.
            EXPECT_GE(time_good.size() + 20, time_alone.size());
            std::size_t own = 0;
            for (std::size_t i = 0; i < time_good.size(); ++i) {
                const auto at = std::lower_bound(time_alone.begin(), time_alone.end(), time_good[i]);
                if (at == time_alone.end() || *at != time_good[i]) continue;
                const auto j = static_cast<std::size_t>(at - time_alone.begin());
                own += std::abs(acc_good[3 * i] - acc_alone[3 * j]) < 1e-9;
            }
            EXPECT_EQ(own, time_good.size());
            int csv = -1;
            {
                wmtk_test::LogCapture quiet;
                csv = wmtk_convert_h5_to_csv(h5.c_str(), dir.file("both.csv").c_str(), ',');
            }
            EXPECT_EQ(csv, 0);
        }
    }
}

}  // namespace v2_damaged_times

namespace v2_damaged_times {

// Sectors out of the file's order only: two adjacent sectors swapped (at the first and the last
// sectors of samples too) are placed at their time by both clocks, so the rows, their
// orientation and the information's count equal the clean recording's, and one line says the
// sector was placed. A sector of a recording an hour later, or 10 s or 125 ms earlier, fits no
// gap the recording left: it stays left out, with its line.
TEST(V2DamagedTimes, SwappedSectorsArePlacedAtTheirTime) {
    const std::vector<uint8_t> sample = sample_recording();
    const Rows clean = convert_bytes(sample);
    ASSERT_EQ(clean.status, 0);
    const auto count = [](std::vector<uint8_t> bytes) {
        wmtk_recording_info_t info{};
        std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        if (f == nullptr) return -1;
        wmtk_test::LogCapture quiet;
        const int st = wmtk_read_file_info_2001(f, &info);
        std::fclose(f);
        return st == 0 ? info.num_samples : -1;
    };
    const int clean_count = count(sample);
    ASSERT_EQ(clean_count, 3200);
    const auto shifted = [](std::vector<uint8_t> b, std::size_t sector, int64_t us) {
        for (std::size_t p = sector * 512; p < (sector + 1) * 512;) {
            const auto length = static_cast<std::size_t>(get_le(b, p, 2));
            if (length == 0) break;
            if (b[p + 2] == 13) {
                for (const std::size_t at : {p + 16, p + 24})
                    put_le(b, at, get_le(b, at, 8) + static_cast<uint64_t>(us), 8);
            }
            p += length;
        }
        return b;
    };
    for (const std::size_t sector : {12u, 13u, 60u, 150u, 188u}) {
        SCOPED_TRACE("sectors " + std::to_string(sector) + " and " + std::to_string(sector + 1) + " swapped");
        std::vector<uint8_t> b = sample;
        const auto at = [&](std::size_t s) { return b.begin() + static_cast<std::ptrdiff_t>(s * 512); };
        std::swap_ranges(at(sector), at(sector + 1), at(sector + 1));
        const Rows r = convert_bytes(b);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.time, clean.time);
        EXPECT_EQ(rows_apart(clean, r), 0);
        EXPECT_EQ(r.orientation, clean.orientation);
        EXPECT_EQ(r.status_times, clean.status_times);
        EXPECT_NE(r.log.find("are out of the file's order: both clocks put them"), std::string::npos) << r.log;
        EXPECT_EQ(warnings(r.log), 1) << r.log;
        EXPECT_EQ(count(b), clean_count);
    }
    // 125 ms: 16 whole intervals, onto samples the recording holds. An hour later the sector meets
    // none of the recording's samples, on its clocks: kept at its time, both readings said.
    for (const int64_t us : {int64_t{3'600'000'000}, int64_t{-10'000'000}, int64_t{-125'000}}) {
        SCOPED_TRACE("sector 70 shifted by " + std::to_string(us) + " us");
        const Rows r = convert_bytes(shifted(sample, 70, us));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.log.find("out of the file's order"), std::string::npos);
        const bool kept = us > 0;
        EXPECT_EQ(r.log.find("left out") == std::string::npos, kept);
        EXPECT_EQ(r.log.find("the file cannot tell which, and both are kept at their time") != std::string::npos, kept);
        EXPECT_GT(rows_apart(clean, r), 0);  // the sector's rows are bridged, not its samples
    }
}

}  // namespace v2_damaged_times

namespace v2_damaged_times {

// Runs out of the file's order are chained by their clocks and kept at their time, wherever they
// lie: a run written after the one that follows it, runs that continue each other in reverse file
// order; the runs kept away from the heaviest run of the file's order are said placed. Of two runs
// that claim the same time the longer stays, wherever it lies in the file, and the other is left
// out naming it; a run at an end whose place in the file contradicts its time and that continues
// nothing (14 after 12, before 3 to 9 in the file) is kept at its time, its place said undecided
// (the recording's own out of its place, or another recording's written there); a chain after a
// pause whose runs lie among the recording's and end the file is kept, and so is one whole intervals from its
// neighbour in time that holds as many samples as that neighbour's runs on the wrong side of it,
// or whose place only runs out of their own place contradict (10 after 8, where 4 and 5, before
// it in time, were moved behind it). Across a jump of the sync clock each offset's runs are
// in time order, the offsets one after the other. The plan's stretches give the samples kept in
// time order (by the microcontroller clock, which the jump does not move).
TEST(V2DamagedTimes, PlacedRunsAreChainedAndKeptAtTheirTime) {
    struct Case {
        const char* what;
        std::vector<uint64_t> ms;                           // both clocks, from the start, in file order
        std::vector<std::size_t> placed, left_out, rivals;  // positions said
        uint64_t resync_at = UINT64_MAX;                    // the sync clock 0.5 s ahead from this ms on
    };
    const Case cases[] = {
        {"a run written after the run that follows it", {0, 1, 4, 5, 6, 2, 3, 7, 8}, {5}, {}, {}},
        {"runs that continue each other in reverse file order", {0, 1, 8, 9, 6, 7, 2, 3, 4, 5, 10, 11}, {2, 4}, {}, {}},
        {"a run that continues nothing, after the run that follows it in the file",
         {0, 1, 2, 10, 11, 12, 14, 3, 4, 5, 6, 7, 8, 9},
         {3, 6},
         {},
         {}},
        {"a run whose place only a run moved out of its own place contradicts",
         {0, 1, 2, 3, 6, 7, 8, 10, 4, 5},
         {8},
         {},
         {}},
        {"the longer of two runs that claim the same times comes second in the file",
         {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 4, 13, 14, 15, 3, 4, 5, 16, 17, 18, 19, 20},
         {14},
         {10},
         {14}},
        {"clusters shuffled over a pause: the later chain ends the file",
         {0, 1, 2, 3, 10, 11, 4, 5, 6, 12, 13},
         {4},
         {},
         {}},
        {"two bursts written in reverse, whole intervals apart: the file cannot tell which is out of place",
         {10, 11, 12, 13, 0, 1, 2, 3},
         {0},
         {},
         {}},
        {"clusters shuffled over a jump of the sync clock: each offset in time order, one after the other",
         {0, 1, 2, 3, 7, 8, 4, 5, 6, 9, 10, 11},
         {4},
         {},
         {},
         7},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        for (const uint64_t ms : t.ms) {
            kept.push_back(static_cast<uint32_t>(stm.size()));
            stm.push_back(1'000'000 + ms * 1000);
            sync.push_back(stm.back() + 777 + (ms >= t.resync_at ? 500'000 : 0));
        }
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
        const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(c);
        std::vector<std::size_t> placed, left_out, rivals;
        std::vector<bool> out(c.size(), false);
        for (const wmtk::v2times::Placed& p : plan.pieces) {
            (p.placed ? placed : left_out).push_back(p.piece.first);
            if (p.has_rival) rivals.push_back(p.rival.first);
            for (std::size_t k = p.piece.first; k <= p.piece.last && !p.placed; ++k) out[k] = true;
        }
        EXPECT_EQ(placed, t.placed);
        EXPECT_EQ(left_out, t.left_out);
        EXPECT_EQ(rivals, t.rivals);
        // The plan's stretches run on over the runs left out; the positions converted skip them.
        std::vector<std::size_t> order;
        for (const wmtk::v2plan::Stretch& s : plan.order) {
            for (std::size_t k = s.first; k <= s.last; ++k) {
                if (!out[k]) order.push_back(k);
            }
        }
        EXPECT_EQ(order.size(), static_cast<std::size_t>(std::count(out.begin(), out.end(), false)));
        for (std::size_t k = 1; k < order.size(); ++k) EXPECT_LT(stm[order[k - 1]], stm[order[k]]) << k;
    }
}

}  // namespace v2_damaged_times
