// Damaged times in second-generation recordings: a stored time whose bytes were altered, and the
// samples of a compressed block that does not decode, move no other sample of the conversion,
// while jumps of the sync clock are still repaired. Each damaged recording is converted beside its
// undamaged self, and their rows are matched by time.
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
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_damaged_times_support.h"
#include "v2_recording_builder.h"

namespace v2_damaged_times {

bool has_time(const std::vector<uint64_t>& times, uint64_t t) {
    return std::find(times.begin(), times.end(), t) != times.end();
}

// ---------------------------------------------------------------------------------------------
// The examples' recording (compressed blocks of 13 samples at 128 Hz) with four bytes set to 0x55.

struct SampleDamage {
    const char* name;
    std::size_t offset;
    const char* line;     // a line the conversion logs
    int most_rows_apart;  // from the undamaged conversion
    std::size_t rows;     // of the damaged conversion
};

TEST(V2DamagedTimes, FourDamagedBytesOfTheSampleRecordingMoveNoOtherSample) {
    std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.time.size(), 3201u);
    const SampleDamage cases[] = {
        // The last two bytes of a block's start sync time and the first two of its microcontroller
        // time: its nine samples are timed by their microcontroller clock (3.4 ms off).
        {"sync and microcontroller start of a block", 72963,
         "sync times of samples 2349 to 2357 disagree with the samples around them", 10, 3201},
        // The block's microcontroller start time alone: the sync times are right as they are.
        {"microcontroller start of a block", 72967,
         "microcontroller times of samples 2349 to 2357 disagree with the samples around them", 0, 3201},
        // A sample's bitmask: the block stops decoding after three samples, which are left out.
        {"block that stops decoding", 20520,
         "compressed block at byte 20480 is damaged: its 3 decoded samples (504 to 506) are left out", 10, 3201},
        // The last block's values: its samples run past its bytes; the recording ends before it.
        {"last block running past its bytes", 97048,
         "compressed block at byte 97005 is damaged: its 5 decoded samples (3195 to 3199) are left out", 5, 3196},
        // The first block's microcontroller time: the recording still starts where it did.
        {"microcontroller start of the first block", 6168,
         "microcontroller times of samples 0 to 8 disagree with the samples around them while the sync clock steps "
         "regularly",
         0, 3201},
        // The first block's sync time, and its microcontroller time 21 us off: the recording is placed
        // by the samples after it, its own samples by their microcontroller clock.
        {"sync start of the first block", 6165,
         "sync times of samples 0 to 8 disagree with the samples around them while the microcontroller clock steps "
         "regularly",
         10, 3201},
        // The last block's microcontroller time: the span is counted from the samples before it.
        {"microcontroller start of the last block", 97029,
         "microcontroller times of samples 3195 to 3199 disagree with the samples around them while the sync clock "
         "steps regularly",
         0, 3201},
        {"both start times of the last block", 97027,
         "sync and microcontroller times of samples 3195 to 3199 both disagree with the samples around them: they "
         "are damaged, and the samples are left out, 5 samples lost",
         5, 3196},
    };
    for (const SampleDamage& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = recording;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset), 4, uint8_t{0x55});
        const Rows damaged = convert_bytes(bytes);
        ASSERT_EQ(damaged.status, 0);
        EXPECT_NE(damaged.log.find(c.line), std::string::npos) << damaged.log.substr(0, 3000);
        EXPECT_EQ(damaged.time.size(), c.rows);
        EXPECT_LE(rows_apart(clean, damaged), c.most_rows_apart);
        EXPECT_FALSE(jump_moved_samples(damaged.log));
    }
}

// The recording information ends where the conversion does: a damaged first or last block is
// not the recording's first or last sample, and damaged times of the first or last samples are
// taken from the samples beside them. The span is compared in epoch time with the clean
// recording's, whose first block holds 9 samples and last block 5.
TEST(V2DamagedTimes, ADamagedFirstOrLastBlockDoesNotBoundTheRecording) {
    std::vector<uint8_t> recording = sample_recording();
    const auto read = [](std::vector<uint8_t>& bytes, wmtk_recording_info_t* info, std::string* log) {
        std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return -1;
        wmtk_test::LogCapture capture;
        const int st = wmtk_read_file_info_2001(f, info);
        std::fclose(f);
        *log = capture.text();
        return st;
    };
    wmtk_recording_info_t clean{};
    std::string clean_log;
    ASSERT_EQ(read(recording, &clean, &clean_log), 0);
    const uint64_t clean_start = clean.start_sync_count + clean.epoch_time_offset_us;
    const uint64_t clean_end = clean.end_sync_count + clean.epoch_time_offset_us;
    constexpr uint64_t kInterval = 7'812'500;  // ns
    struct Case {
        const char* name;
        std::size_t offset;
        const char* line;
        int samples_lost_first, samples_lost_last;  // the span is shorter by these samples
    };
    const Case cases[] = {
        // The first block's reading types: it stops decoding at its first sample.
        {"first block", 6181, "compressed block at byte 6144 is damaged; the first sample is taken after it", 9, 0},
        // A value of the first block: its samples read past its bytes.
        {"first block read past its bytes", 6176,
         "compressed block at byte 6144 is damaged; the first sample is taken after it", 9, 0},
        {"last block", 97048, "compressed block at byte 97005 is damaged; the last sample is taken before it", 0, 5},
        // The first block's microcontroller time: the sync clock steps on.
        {"first block's microcontroller time", 6168,
         "the microcontroller times of its first 9 samples (from byte 6144) disagree with the samples after them "
         "while the sync clock steps regularly; they are damaged, and the recording starts with the times implied "
         "by the sample at byte 6381\n",
         0, 0},
        // Its sync time and the low byte of its microcontroller time (21 us off).
        {"first block's sync time", 6165,
         "the sync times of its first 9 samples (from byte 6144) disagree with the samples after them while the "
         "microcontroller clock steps regularly; they are damaged, and the recording starts with the times implied "
         "by the sample at byte 6381 (a resynchronised sync clock would look the same within one structure; taken "
         "as damaged, which costs at most that structure)\n",
         0, 0},
        // Both of its times: its samples are left out.
        {"first block's times", 6166,
         "the sync and microcontroller times of its first 9 samples (from byte 6144) disagree with the samples "
         "after them; they are damaged, and the recording starts with the sample at byte 6381\n",
         9, 0},
        {"last block's microcontroller time", 97029,
         "the microcontroller times of its last 5 samples (from byte 97005) disagree with the samples before them "
         "while the sync clock steps regularly; they are damaged, and the recording ends with the times implied by "
         "the sample at byte 96768\n",
         0, 0},
        {"last block's sync time", 97025,
         "the sync times of its last 5 samples (from byte 97005) disagree with the samples before them while the "
         "microcontroller clock steps regularly; they are damaged, and the recording ends with the times implied by "
         "the sample at byte 96768 (a resynchronised sync clock would look the same within one structure; taken as "
         "damaged, which costs at most that structure)\n",
         0, 0},
        {"last block's times", 97027,
         "the sync and microcontroller times of its last 5 samples (from byte 97005) disagree with the samples "
         "before them; they are damaged, and the recording ends with the sample at byte 96768\n",
         0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = recording;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset), 4, uint8_t{0x55});
        wmtk_recording_info_t info{};
        std::string log;
        ASSERT_EQ(read(bytes, &info, &log), 0);
        EXPECT_NE(log.find(c.line), std::string::npos) << log.substr(0, 3000);
        EXPECT_EQ(info.num_samples, clean.num_samples - c.samples_lost_first - c.samples_lost_last);
        // Whole microseconds: the span's ends may lie up to 1 us from the clean one's.
        const auto near = [](uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= 1; };
        EXPECT_PRED2(near, info.start_sync_count + info.epoch_time_offset_us,
                     clean_start + c.samples_lost_first * kInterval / 1000);
        EXPECT_PRED2(near, info.end_sync_count + info.epoch_time_offset_us,
                     clean_end - c.samples_lost_last * kInterval / 1000);
    }
}

// ---------------------------------------------------------------------------------------------
// Recordings of DATA structures from the builder, 300 samples at 128 Hz: one damaged time against a
// sync clock that jumps.

struct TimeDamage {
    const char* name;
    std::function<uint64_t(int)> sync, mcu;  // added to the regular clocks
    const char* line;
    int most_rows_apart;
    int status_row_sample;  // the sample whose repaired time a data-status row takes, -1: none expected
};

TEST(V2DamagedTimes, ARunOfDisagreeingTimesIsMendedByTheRegularClockAndAJumpIsRepaired) {
    const auto none = [](int) { return uint64_t{0}; };
    const auto on = [](int from, int to, uint64_t by) {
        return [=](int i) { return i >= from && i <= to ? by : uint64_t{0}; };
    };
    const Rows clean = convert_bytes(
        builder_recording([](int i) { return step_at(kSync0, i); }, [](int i) { return step_at(kMcu0, i); }));
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    const TimeDamage cases[] = {
        {"one sync time 1 s late", on(150, 150, 1'000'000), none,
         "sync times of samples 150 to 150 disagree with the samples around them while the microcontroller clock "
         "steps regularly",
         0, 150},
        // A healthy sync clock's jitter: re-timed, but not called damaged.
        {"one sync time 5 ms late", on(150, 150, 5'000), none,
         "sync times of samples 150 to 150 stray from the samples around them by less than a sample interval while "
         "the microcontroller clock steps regularly: they are re-timed",
         0, 150},
        {"a block's sync times 2 s early", on(150, 162, 0 - uint64_t{2'000'000}), none,
         "sync times of samples 150 to 162 disagree", 0, 150},
        {"one microcontroller time 3 s late", none, on(150, 150, 3'000'000),
         "microcontroller times of samples 150 to 150 disagree with the samples around them while the sync clock "
         "steps regularly",
         0, -1},
        {"both times of one sample", on(150, 150, 1'000'000), on(150, 150, 3'000'000),
         "sync and microcontroller times of samples 150 to 150 both disagree", 1, 151},
        {"the first sync time 1 s late", on(0, 0, 1'000'000), none, "sync times of samples 0 to 0 disagree", 0, 0},
        // The recording information times the last sample by its microcontroller clock too.
        {"the last sync time 1 s early", on(kSamples - 1, kSamples - 1, 0 - uint64_t{1'000'000}), none,
         "sync times of samples 299 to 299 disagree", 0, kSamples - 1},
        // And its microcontroller time 20 us late: the information ends the recording at the time
        // the samples before imply, and the conversion times the sample the same.
        {"the last sync time 1 s early, its microcontroller time 20 us late",
         on(kSamples - 1, kSamples - 1, 0 - uint64_t{1'000'000}), on(kSamples - 1, kSamples - 1, 20),
         "sync times of samples 299 to 299 disagree", 0, kSamples - 1},
    };
    for (const TimeDamage& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows damaged = convert_bytes(builder_recording([&](int i) { return step_at(kSync0, i) + c.sync(i); },
                                                             [&](int i) { return step_at(kMcu0, i) + c.mcu(i); }));
        ASSERT_EQ(damaged.status, 0);
        EXPECT_NE(damaged.log.find(c.line), std::string::npos) << damaged.log.substr(0, 3000);
        EXPECT_LE(rows_apart(clean, damaged), c.most_rows_apart);
        if (c.status_row_sample >= 0) {
            EXPECT_TRUE(has_time(damaged.status_times, step_at(kSync0, c.status_row_sample) + clean.epoch))
                << damaged.status_times.size();
        } else {
            EXPECT_TRUE(damaged.status_times.empty());
        }
    }
}

TEST(V2DamagedTimes, AChangeOfOffsetThatStaysIsAJump) {
    // The sync clock jumps 10 s at sample 150 (and stays) while the microcontroller clock steps on:
    // the samples before move 10 s less one step later, as any jump; none is taken for damaged.
    const Rows r =
        convert_bytes(builder_recording([](int i) { return step_at(kSync0, i) + (i >= 150 ? 10'000'000u : 0u); },
                                        [](int i) { return step_at(kMcu0, i); }));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("Adding jump 10000000 to samples before 150\n"), std::string::npos);
    EXPECT_EQ(r.log.find("disagree"), std::string::npos);
    // A run of more samples than a block holds is no damaged time either: two jumps.
    const Rows run = convert_bytes(
        builder_recording([](int i) { return step_at(kSync0, i) + (i >= 150 && i < 164 ? 1'000'000u : 0u); },
                          [](int i) { return step_at(kMcu0, i); }));
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.log.find("Adding jump 1000000 to samples before 150\n"), std::string::npos);
    EXPECT_EQ(run.log.find("disagree"), std::string::npos);
}

// One bit of the first block's microcontroller start time (32 us): too little to tell its samples
// from the ones after them by their offsets, but the first sample places the whole recording. The
// information places it by the next structure's microcontroller time, as the sync clock steps
// regularly; no row moves outside the block.
TEST(V2DamagedTimes, ASmallDamageOfTheFirstMicrocontrollerTimeDoesNotPlaceTheRecording) {
    std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    recording[6168] ^= 0x20;
    std::FILE* f = fmemopen(recording.data(), recording.size(), "rb");
    ASSERT_NE(f, nullptr);
    wmtk_recording_info_t info{};
    std::string log;
    {
        wmtk_test::LogCapture capture;
        EXPECT_EQ(wmtk_read_file_info_2001(f, &info), 0);
        log = capture.text();
    }
    std::fclose(f);
    EXPECT_NE(log.find("the microcontroller time of its first sample (byte 6144) lies 32 us from the time the "
                       "structure after it implies while the sync clock steps regularly"),
              std::string::npos)
        << log.substr(0, 3000);
    const Rows r = convert_bytes(recording);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.epoch, clean.epoch);
    EXPECT_LE(rows_apart(clean, r), 13);
}

// A sensor that recorded apart, its sync clock 1 s behind, is resynchronised by +1 s at sample 295
// of 300 (six DATA structures before the end: no one structure's stored time), converted with a
// sensor that kept the time: the jump is repaired, and at every common time the two hold the
// reading of the same moment. Either order of the inputs.
TEST(V2DamagedTimes, AResyncAtTheEndKeepsTwoRecordingsTogether) {
    const auto recording = [](uint32_t id, uint64_t behind) {
        v2rec::FileHeader h;
        h.monitor_id = id;
        v2rec::V2RecordingBuilder b(h);
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
        for (int i = 0; i < kSamples; ++i) {
            v2rec::Sample s = b.sample(step_at(kSync0, i) - (i < 295 ? behind : 0), step_at(kMcu0, i));
            s.si = {v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}}};
            b.data(s);
        }
        return b.bytes();
    };
    hdf_test::scratch_dir dir;
    const std::string resynced = dir.file("resynced.raw");
    const std::string steady = dir.file("steady.raw");
    ASSERT_TRUE(hdf_test::write_bytes(resynced, recording(71, 1'000'000)));
    ASSERT_TRUE(hdf_test::write_bytes(steady, recording(72, 0)));
    for (const bool resynced_first : {true, false}) {
        SCOPED_TRACE(resynced_first);
        const std::string h5 = dir.file(resynced_first ? "a.h5" : "b.h5");
        std::string first = resynced_first ? resynced : steady;
        std::string second = resynced_first ? steady : resynced;
        char* files[] = {first.data(), second.data()};
        wmtk_file_conversion_parameter_t p{};
        ASSERT_EQ(wmtk_initialize_file_conversion_parameters(&p), 0);
        p.files_to_convert = files;
        p.nFiles = 2;
        p.file_out = const_cast<char*>(h5.c_str());
        {
            wmtk_test::LogCapture quiet;
            ASSERT_EQ(wmtk_process_raw3(&p), 0);
        }
        const auto time_a = hdf_test::read_dataset<uint64_t>(h5, "/Sensors/XI-000071/Time");
        const auto acc_a = hdf_test::read_dataset<double>(h5, "/Sensors/XI-000071/Accelerometer");
        const auto time_b = hdf_test::read_dataset<uint64_t>(h5, "/Sensors/XI-000072/Time");
        const auto acc_b = hdf_test::read_dataset<double>(h5, "/Sensors/XI-000072/Accelerometer");
        ASSERT_EQ(acc_a.size(), 3 * time_a.size());
        ASSERT_EQ(acc_b.size(), 3 * time_b.size());
        std::size_t common = 0, together = 0;
        for (std::size_t i = 0; i < time_a.size(); ++i) {
            const auto at = std::lower_bound(time_b.begin(), time_b.end(), time_a[i]);
            if (at == time_b.end() || *at != time_a[i]) continue;
            const auto j = static_cast<std::size_t>(at - time_b.begin());
            ++common;
            together += std::abs(acc_a[3 * i] - acc_b[3 * j]) < 1e-3;
        }
        EXPECT_GT(common, 250u);
        EXPECT_EQ(together, common);
    }
}

// One bit of a compressed block's nominal step: its later samples step too far on both clocks, past
// the next block's first sample. The block is re-timed by the interval of the samples around it
// (no jump is repaired); in the last block the recording's end is taken from the re-timed samples.
TEST(V2DamagedTimes, ADamagedNominalStepIsNoJump) {
    std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    struct Case {
        std::size_t byte;
        int bit;
        const char* line;
    };
    const Case cases[] = {
        {73761, 6,
         "samples 2376 to 2384 (a compressed block) step by 24196 us on both clocks while the samples "
         "around them step by one sample interval"},
        {97038, 2, "samples 3195 to 3199 (a compressed block) step by 6789 us on both clocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        std::vector<uint8_t> bytes = recording;
        bytes[c.byte] ^= static_cast<uint8_t>(1u << c.bit);
        const Rows r = convert_bytes(bytes);
        ASSERT_EQ(r.status, 0);
        EXPECT_FALSE(jump_moved_samples(r.log)) << r.log.substr(0, 3000);
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log.substr(0, 3000);
        EXPECT_EQ(r.time.size(), clean.time.size());
        EXPECT_LE(rows_apart(clean, r), 13);
    }
}

// Four bytes at the start of a block's coded data decode to readings the orientation tracker
// refuses: the conversion goes on, the refused samples keep the orientation before them and get a
// data-status row, and one line names the file and the structure.
TEST(V2DamagedTimes, ASampleTheTrackerRefusesDoesNotEndTheConversion) {
    std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    const uint8_t damage[] = {0x36, 0xe2, 0x0e, 0xc8};
    std::copy(std::begin(damage), std::end(damage), recording.begin() + 34584);
    const Rows r = convert_bytes(recording);
    ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
    EXPECT_NE(r.log.find("in.raw': the orientation tracker refuses the sample at byte 34541 (42 "), std::string::npos)
        << r.log.substr(0, 3000);
    EXPECT_EQ(r.time, clean.time);
    // The damaged block's rows differ, no other; one refused sample, one data-status row.
    EXPECT_LE(rows_apart(clean, r), 13);
    ASSERT_EQ(r.status_times.size(), 1u);
    // The refused sample's row holds the orientation of the row before it (up to the resampling
    // onto the output grid, a few microseconds towards the next sample), where a fresh update
    // moves it by some 1e-4 and a reset to the identity by far more.
    ASSERT_EQ(r.orientation.size(), 4 * r.time.size());
    ASSERT_EQ(clean.orientation.size(), 4 * clean.time.size());
    const auto refused = std::find(r.time.begin(), r.time.end(), r.status_times[0]);
    ASSERT_TRUE(refused != r.time.end() && refused != r.time.begin());
    const auto row = static_cast<std::size_t>(refused - r.time.begin());
    double held_off = 0, fresh_off = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const double before = r.orientation[4 * (row - 1) + k];
        held_off = std::max(held_off, std::abs(r.orientation[4 * row + k] - before));
        fresh_off = std::max(fresh_off, std::abs(clean.orientation[4 * row + k] - before));
    }
    EXPECT_LT(held_off, 1e-6);
    EXPECT_GT(fresh_off, 1e-4);
}

// A tail of compressed blocks that do not decode (44 bytes each, each saying 13 samples) after 40
// good samples: the information reads each block once, holds the times of each sample it decoded
// once, and the recording ends at the last good sample.
TEST(V2DamagedTimes, TheInformationReadsADamagedTailOnceAndHoldsNoneOfIt) {
    const auto read = [](int blocks) {
        v2rec::V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        for (int i = 0; i < 40; ++i) b.data(b.sample(step_at(kSync0, i), step_at(kMcu0, i)));
        for (int k = 0; k < blocks; ++k) {
            const int i = 40 + 13 * k;
            b.place(v2rec::V2RecordingBuilder::compressed_bytes(44, 13, step_at(kSync0, i), step_at(kMcu0, i)));
        }
        const v2rec::ScopedFile file(b.bytes());
        wmtk_recording_info_t info{};
        wmtk::recording::InfoWork work;
        wmtk_test::LogCapture quiet;
        EXPECT_EQ(
            wmtk::recording::read_file_info_2001(file.get(), &info, wmtk::recording::InfoReport::kAll, nullptr, &work),
            0);
        EXPECT_EQ(info.end_sync_count, step_at(kSync0, 39));
        return work;
    };
    const wmtk::recording::InfoWork small = read(100);
    const wmtk::recording::InfoWork large = read(400);
    EXPECT_EQ(large.held, large.decoded);
    // Each block's samples decoded once at most (a failing block gives fewer than 13).
    EXPECT_LE(large.decoded, 40u + 27u + 13u * 400u);
    EXPECT_LE(large.decoded - small.decoded, 13u * 300u);
}

// The sector of the last samples written again and again after them: the copies add no sample, the
// information reads each copy once, and the recording ends at the last sample.
TEST(V2DamagedSectors, TheInformationCountsASectorWrittenAgainAndAgainOnce) {
    const auto read = [](int copies) {
        v2rec::V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        for (int i = 0; i < 40; ++i) b.data(b.sample(step_at(kSync0, i), step_at(kMcu0, i)));
        b.zero_fill_block();
        const std::size_t sector = b.position();
        for (int i = 40; i < 44; ++i) b.data(b.sample(step_at(kSync0, i), step_at(kMcu0, i)));
        b.zero_fill_block();
        const std::vector<uint8_t> repeated(b.bytes().begin() + static_cast<long>(sector), b.bytes().end());
        for (int k = 0; k < copies; ++k) b.raw(repeated);
        const v2rec::ScopedFile file(b.bytes());
        wmtk_recording_info_t info{};
        wmtk::recording::InfoWork work;
        wmtk_test::LogCapture quiet;
        EXPECT_EQ(
            wmtk::recording::read_file_info_2001(file.get(), &info, wmtk::recording::InfoReport::kAll, nullptr, &work),
            0);
        EXPECT_EQ(info.end_sync_count, step_at(kSync0, 43));
        return work;
    };
    for (const int copies : {50, 200}) {
        SCOPED_TRACE(copies);
        const wmtk::recording::InfoWork work = read(copies);
        EXPECT_EQ(work.decoded, 44u + 4u * static_cast<unsigned>(copies));
    }
}

// A compressed block of 207 data bytes (the encoder fills a block up to 208) whose count says one
// sample more than it holds: its nine samples decode, the tenth stops at a read past its buffer.
// The decoding failed, so none of its samples is taken, although the bytes read stay within the
// block.
TEST(V2DamagedTimes, ABlockThatStopsDecodingAtItsLastBytesIsLeftOut) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    for (const auto sensor : {CONFIG_V2_ENABLE_ACCEL, CONFIG_V2_ENABLE_GYRO, CONFIG_V2_ENABLE_MAG})
        b.config_value(sensor, 1);
    const auto data = [&b](int i) {
        v2rec::Sample s = b.sample(step_at(kSync0, i), step_at(kMcu0, i));
        s.si = {v2rec::SiReading{8, 0, {0.5f, -1.25f, 9.75f}}, v2rec::SiReading{4, 0, {0.125f, -0.25f, 1.0f}},
                v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f}}};
        b.data(s);
    };
    for (int i = 0; i < 20; ++i) data(i);
    std::vector<filtered_data_sample_t> samples;
    unsigned x = 116;  // values whose coded sizes fill the block to 207 bytes
    for (int i = 20; i < 33; ++i) {
        x = x * 1103515245u + 12345u;
        const float v = static_cast<float>((x >> 16) % 4) * 300.0f * (i % 2 ? 1.0f : -1.0f);
        samples.push_back(v2rec::filtered_sample(step_at(kSync0, i), step_at(kMcu0, i),
                                                 {{OUTPUT_CLASS_ACCEL, v2rec::SiReading{8, 0, {v, -v, 9.8f + v}}},
                                                  {OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 0, {v * 0.1f, 0.5f, -v}}},
                                                  {OUTPUT_CLASS_MAG, v2rec::SiReading{5, 0, {20.0f + v, -v, 40.0f}}}}));
    }
    const v2rec::CompressedBlock block = b.compressed(samples, 7812);
    ASSERT_EQ(block.size - 43, 207u);
    ASSERT_EQ(block.encoded_samples.size(), 9u);
    for (int i = 29; i < 60; ++i) data(i);
    const Rows clean = convert_bytes(b.bytes());
    ASSERT_EQ(clean.status, 0);
    std::vector<uint8_t> bytes = b.bytes();
    bytes[block.offset + 34] = 10;  // the number of samples
    const Rows r = convert_bytes(bytes);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("compressed block at byte " + std::to_string(block.offset) +
                         " is damaged: its 9 decoded samples (20 to 28) are left out"),
              std::string::npos)
        << r.log.substr(0, 3000);
    // Rows from the samples before the block to those after it are interpolated across the gap.
    EXPECT_GT(rows_apart(clean, r), 0);
}

// A count lowered below the samples a compressed block holds leaves bytes of the block undecoded:
// the block is damaged, and its samples are left out with a line, as for a count raised.
TEST(V2DamagedTimes, ABlockWhoseCountIsLoweredIsLeftOut) {
    const std::vector<uint8_t> recording = sample_recording();
    const Rows clean = convert_bytes(recording);
    ASSERT_EQ(clean.status, 0);
    constexpr std::size_t kBlock = 51712;  // samples 1602 to 1610
    ASSERT_EQ(recording[kBlock + 34], 9u);
    for (const uint8_t count : {uint8_t{8}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(count));
        std::vector<uint8_t> bytes = recording;
        bytes[kBlock + 34] = count;
        const Rows r = convert_bytes(bytes);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(count_of(r.log, "in.raw': compressed block at byte 51712 is damaged: its " + std::to_string(count) +
                                      " decoded samples (1602 to " + std::to_string(1601 + count) + ") are left out"),
                  1u)
            << warning_lines(r.log);
        EXPECT_FALSE(jump_moved_samples(r.log));
        EXPECT_LE(rows_apart(clean, r), 11);
    }
}

TEST(V2DamagedTimes, AStructureOfAnotherIdIsJudgedByTheOwnStructuresNearestIt) {
    // Ten structures of four samples at 1 kHz, all with id 7 but structures 2 and 6 (id 9); the sync
    // clock steps 1 s ahead of the microcontroller clock at structure 7. Structure 2 agrees with
    // the own structures on either side (a damaged id); structure 6 agrees with the one before it
    // but not with the nearest one after it, structure 7 (another sensor's).
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    std::vector<bool> starts;
    std::vector<std::pair<std::size_t, int64_t>> first;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 40; ++i) {
        kept.push_back(i);
        stm.push_back(1'000'000 + i * 1000);
        sync.push_back(stm.back() + 777 + (i >= 28 ? 1'000'000 : 0));
        starts.push_back(i % 4 == 0);
        if (i % 4 != 0) continue;
        first.emplace_back(i, 512 * (i / 4));
        ids.push_back(i / 4 == 2 || i / 4 == 6 ? 9 : 7);
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
    const std::vector<wmtk::v2times::ForeignRun> runs = wmtk::v2times::other_sensor_runs(c, starts, {first, ids});
    using Why = wmtk::v2times::ForeignRun::Why;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, 8u);
    EXPECT_EQ(runs[0].last, 11u);
    EXPECT_EQ(runs[0].why, Why::kDamagedId);
    EXPECT_EQ(runs[1].first, 24u);
    EXPECT_EQ(runs[1].last, 27u);
    EXPECT_EQ(runs[1].why, Why::kDeviceId);
    EXPECT_EQ(runs[1].majority, 7u);
}

}  // namespace v2_damaged_times
