// Damaged times in second-generation recordings: a stored time whose bytes were altered, and the
// samples of a compressed block that does not decode, move no other sample of the conversion,
// while jumps of the sync clock are still repaired. Each damaged recording is converted beside its
// undamaged self, and their rows are matched by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "recording/data_app_v2_convert.h"
#include "recording/data_app_v2_hdf.h"
#include "recording/data_app_v2_info.h"
#include "recording/data_app_v2_walk.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

namespace v2_damaged_times {

using v2rec::kMcu0;
using v2rec::kSync0;

// One conversion to HDF5: its rows (time; acceleration, rate and field), the times of its
// data-status rows and the log.
struct Rows {
    int status = -1;
    std::string log;
    uint64_t epoch = 0;
    std::vector<uint64_t> time;
    std::vector<double> values;  // 9 per row
    std::vector<uint64_t> status_times;
};

Rows convert_bytes(const std::vector<uint8_t>& bytes) {
    Rows r;
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    if (!hdf_test::write_bytes(raw, bytes)) return r;
    const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
    r.status = c.status;
    r.log = c.log;
    r.epoch = c.epoch;
    const std::string group = std::string("/Sensors/") + c.device.case_id + "/";
    r.time = hdf_test::read_dataset<uint64_t>(h5, group + "Time");
    r.status_times = hdf_test::read_dataset<uint64_t>(h5, group + "Errors/Time");
    const auto acc = hdf_test::read_dataset<double>(h5, group + "Accelerometer");
    const auto gyro = hdf_test::read_dataset<double>(h5, group + "Gyroscope");
    const auto mag = hdf_test::read_dataset<double>(h5, group + "Magnetometer");
    EXPECT_EQ(acc.size(), 3 * r.time.size());
    EXPECT_EQ(gyro.size(), 3 * r.time.size());
    EXPECT_EQ(mag.size(), 3 * r.time.size());
    for (std::size_t k = 0; k < r.time.size() && 3 * k + 2 < std::min({acc.size(), gyro.size(), mag.size()}); ++k) {
        for (const auto* d : {&acc, &gyro, &mag})
            r.values.insert(r.values.end(), d->begin() + 3 * k, d->begin() + 3 * k + 3);
    }
    return r;
}

// Rows of either conversion without a row of the same time and values in the other.
int rows_apart(const Rows& clean, const Rows& damaged) {
    auto missing = [](const Rows& a, const Rows& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.time.size(); ++i) {
            const auto at = std::lower_bound(b.time.begin(), b.time.end(), a.time[i]);
            const auto j = static_cast<std::size_t>(at - b.time.begin());
            n += at == b.time.end() || *at != a.time[i] ||
                 !std::equal(a.values.begin() + 9 * i, a.values.begin() + 9 * i + 9, b.values.begin() + 9 * j);
        }
        return n;
    };
    return std::max(missing(clean, damaged), missing(damaged, clean));
}

// Whether the repair of jumps moved samples (a gap in the samples is a jump of 0).
bool jump_moved_samples(const std::string& log) {
    if (log.find("Subtracting jump") != std::string::npos) return true;
    for (std::size_t at = log.find("Adding jump "); at != std::string::npos; at = log.find("Adding jump ", at + 1)) {
        if (log.compare(at, 14, "Adding jump 0 ") != 0) return true;
    }
    return false;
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
    std::vector<uint8_t> recording;
    {
        wmtk_test::LogCapture quiet;
        recording = wmtk::samples::sample_v2_recording();
    }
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
    std::vector<uint8_t> recording;
    {
        wmtk_test::LogCapture quiet;
        recording = wmtk::samples::sample_v2_recording();
    }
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
         "by the sample at byte 6381\n",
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
         "the sample at byte 96768\n",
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

std::vector<uint8_t> sample_recording() {
    wmtk_test::LogCapture quiet;
    return wmtk::samples::sample_v2_recording();
}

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
        EXPECT_EQ(count_of(damaged.log, c.line), 1u) << warning_lines(damaged.log);
        EXPECT_EQ(count_of(damaged.log, "repeat samples read before"), 1u);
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
    };
    wmtk_test::LogCapture log;
    wmtk::v2walk::Walk walk("f.raw", 10, wmtk::v2walk::Report::kWarn);
    for (std::size_t k = 0; k < takes.size(); ++k) {
        EXPECT_EQ(walk.take(static_cast<int64_t>(k), takes[k].sync, takes[k].mcu), takes[k].kept) << k;
    }
    walk.finish();
    // One line for each run: samples 6-7, and 9-11.
    EXPECT_EQ(count_of(log.text(), "'f.raw': 2 samples from byte 6 repeat"), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "'f.raw': 3 samples from byte 9 repeat"), 1u) << log.text();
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

}  // namespace v2_damaged_times
