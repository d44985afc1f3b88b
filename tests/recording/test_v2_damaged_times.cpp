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
#include "v2_recording_builder.h"

namespace v2_damaged_times {

using v2rec::kMcu0;
using v2rec::kSync0;

// One conversion to HDF5: its rows (time; acceleration, rate and field), the times of its
// data-status rows and the log.
using Rows = hdf_test::V2Rows;

Rows convert_bytes(const std::vector<uint8_t>& bytes) { return hdf_test::convert_v2_rows(bytes); }

// Rows of either conversion without a row of the same time and values in the other.
int rows_apart(const Rows& clean, const Rows& damaged) {
    return std::max(hdf_test::rows_missing(clean, damaged), hdf_test::rows_missing(damaged, clean));
}

// Whether the repair of jumps moved samples (a gap in the samples is a jump of 0).
bool jump_moved_samples(const std::string& log) {
    if (log.find("Subtracting jump") != std::string::npos) return true;
    for (std::size_t at = log.find("Adding jump "); at != std::string::npos; at = log.find("Adding jump ", at + 1)) {
        if (log.compare(at, 14, "Adding jump 0 ") != 0) return true;
    }
    return false;
}

// The examples' sample recording, made quietly.
std::vector<uint8_t> sample_recording() {
    wmtk_test::LogCapture quiet;
    return wmtk::samples::sample_v2_recording();
}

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
         "sync and microcontroller times of samples 3195 to 3199 both disagree with the samples around them", 5, 3196},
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

constexpr int kSamples = 300;

uint64_t step_at(uint64_t origin, int i) { return origin + static_cast<uint64_t>(i) * 15625u / 2u; }

// `after` adds to the recording after sample i.
std::vector<uint8_t> builder_recording(const std::function<uint64_t(int)>& sync,
                                       const std::function<uint64_t(int)>& mcu,
                                       const std::function<void(v2rec::V2RecordingBuilder&, int)>& after = {}) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    for (int i = 0; i < kSamples; ++i) {
        v2rec::Sample s = b.sample(sync(i), mcu(i));
        s.si = {v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}},
                v2rec::SiReading{4, 25, {0.125f, -0.25f + 0.001f * i, 1.0f}},
                v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f + 0.1f * i}}};
        b.data(s);
        if (after) after(b, i);
    }
    return b.bytes();
}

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

// ---------------------------------------------------------------------------------------------
// Damaged sectors of the examples' recording (sectors 0-11 hold the header, configuration and
// calibration; sector 12 the first samples; 190 sectors).

constexpr std::size_t kSector = 512;

// The warning lines of a log, for a failure's message.
std::string warning_lines(const std::string& log) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; from = end + 1, end = log.find('\n', from)) {
        const std::string line = log.substr(from, end - from + 1);
        if (line.find("WRN:") != std::string::npos) out += line;
    }
    return out;
}

std::size_t count_of(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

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

// A run at an end, on the clocks alone (128 Hz, 6,000 samples): a run that a step of both clocks
// puts behind the rest in time (its place in the file contradicts its time), holding at most
// kLongestEndRun samples, is left out; one sample more and it stays. A run after a pause (its place agrees with its
// time) stays whatever its length or gap. At either end.
TEST(V2DamagedTimes, ARunAtAnEndIsCutOffWithinItsBoundsOnly) {
    constexpr std::size_t kSamples = 6000;
    constexpr std::size_t kMost = wmtk::v2times::kLongestEndRun;
    constexpr int64_t kHour = 3'600'000'000;
    constexpr int64_t kBound = wmtk::v2times::kEndGapUs;
    struct Case {
        const char* what;
        std::size_t run;
        int64_t step;  // beyond the one interval; negative: the run lies behind the rest
        bool cut;
    };
    const Case cases[] = {
        {"the longest run, an hour behind", kMost, -kHour, true},
        {"one sample longer", kMost + 1, -kHour, false},
        {"a sector's samples, an hour behind", 26, -kHour, true},
        {"the longest run, an hour after a pause", kMost, kHour, false},
        {"a sector's samples, just past 5 s after a pause", 26, kBound + 10'000, false},
        {"a sector's samples, just within 5 s after a pause", 26, kBound - 10'000, false},
        {"a run that lasts less than its pause", 1000, 8'000'000, false},
    };
    for (const Case& t : cases) {
        for (const bool at_start : {false, true}) {
            SCOPED_TRACE(std::string(t.what) + (at_start ? ", at the start" : ", at the end"));
            std::vector<uint64_t> sync, stm;
            wmtk::v2times::KeptSamples kept;
            for (uint32_t i = 0; i < kSamples; ++i) {
                const bool in_run = at_start ? i < t.run : i >= kSamples - t.run;
                // The step lies between the run and the rest: ahead in time from the earlier in the
                // file to the later, or back.
                const uint64_t shift = in_run != at_start ? static_cast<uint64_t>(t.step) + kHour : kHour;
                kept.push_back(i);
                stm.push_back(5'000'000 + i * 15625 / 2 + shift);
                sync.push_back(stm.back() + 10'000'000);
            }
            const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 128.0);
            const wmtk::v2times::EndPieces e = wmtk::v2times::end_pieces(c);
            EXPECT_EQ(at_start ? e.lead : kSamples - e.trail, t.cut ? t.run : 0u);
            EXPECT_EQ(at_start ? e.trail : e.lead, at_start ? kSamples : 0u);
        }
    }
}

}  // namespace v2_damaged_times

namespace v2_damaged_times {
namespace {

// The warnings of a conversion's log (the kit's own lines at warning level or above).
int warnings(const std::string& log) {
    int n = 0;
    for (std::size_t at = log.find(":WRN:"); at != std::string::npos; at = log.find(":WRN:", at + 1)) ++n;
    return n;
}

void put_le(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}
uint64_t get_le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
    return v;
}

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
    // 125 ms: 16 whole intervals, onto samples the recording holds.
    for (const int64_t us : {int64_t{3'600'000'000}, int64_t{-10'000'000}, int64_t{-125'000}}) {
        SCOPED_TRACE("sector 70 shifted by " + std::to_string(us) + " us");
        const Rows r = convert_bytes(shifted(sample, 70, us));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.log.find("out of the file's order"), std::string::npos);
        EXPECT_NE(r.log.find("left out"), std::string::npos);
        EXPECT_GT(rows_apart(clean, r), 0);  // the sector's rows are bridged, not its samples
    }
}

}  // namespace v2_damaged_times

namespace v2_damaged_times {

// Pieces out of place take their holes longest first, and a piece placed splits its hole: two
// pieces whose places cross, or that fit one gap side by side, are both placed (the converter reads
// each where it lies); of two that claim the same times the longer is placed, wherever it lies in
// the file, and the other is left out. The places taken give the samples in time order.
TEST(V2DamagedTimes, PlacedPiecesTakeTheirHolesLongestFirst) {
    struct Case {
        const char* what;
        std::vector<uint64_t> ms;  // both clocks, from the start, in file order
        std::vector<bool> placed;
    };
    const Case cases[] = {
        {"the second piece's place spans the first's", {1, 3, 2, 0}, {true, true}},
        {"two pieces fit one gap side by side", {0, 2, 1, 5, 7, 4}, {true, true}},
        {"the longer of two pieces that claim the same times comes second in the file",
         {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 4, 13, 14, 15, 3, 4, 5, 16, 17, 18, 19, 20},
         {false, true}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<uint64_t> sync, stm;
        wmtk::v2times::KeptSamples kept;
        for (const uint64_t ms : t.ms) {
            kept.push_back(static_cast<uint32_t>(stm.size()));
            stm.push_back(1'000'000 + ms * 1000);
            sync.push_back(stm.back() + 777);
        }
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
        const std::vector<wmtk::v2times::Placed> pieces =
            wmtk::v2times::place_pieces(c, wmtk::v2times::pieces_out_of_place(c));
        ASSERT_EQ(pieces.size(), t.placed.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].placed, t.placed[i]) << i;
            // Left out for the other piece in its hole.
            if (!t.placed[i]) {
                EXPECT_LT(pieces[i].rival, pieces.size()) << i;
            }
        }
        const std::vector<std::size_t> order = wmtk::v2times::time_order(c.size(), pieces);
        for (std::size_t k = 1; k < order.size(); ++k) EXPECT_LT(stm[order[k - 1]], stm[order[k]]) << k;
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
