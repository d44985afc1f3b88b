// Recording information of second-generation recordings, on files from the test-side builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/v1_recording_builder.h"
#include "v2_recording_builder.h"

using wmtk_test::LogCapture;

using v2rec::V2RecordingBuilder;

namespace {

constexpr std::uint64_t kCreationSeconds = 1710505845;  // 2024-03-15 12:30:45 UTC, the builder's default

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Clock values of the first and last sample, on the sync and mcu clocks; by default both clocks
// span 1,000,000 us.
struct Times {
    std::uint64_t first_sync = 10'000'000, first_mcu = 5'000'000;
    std::uint64_t last_sync = 11'000'000, last_mcu = 6'000'000;
};

// Samples from `t.first_*` to `t.last_*`: 23 DATA structures, which after an output-rate value end
// 32 bytes before the end of the fourth block; the times of the ones between stepped evenly.
void add_samples(V2RecordingBuilder& b, const Times& t) {
    constexpr int kSamples = 23;
    for (int i = 0; i < kSamples; ++i) {
        // Steps evenly with truncation and gives the last sample the exact end. For sync
        // 10,000,000 to 11,000,000 the step is 1,000,000 / 22 = 45,454, so sample 21 is at
        // 10,954,534 and sample 22 at 11,000,000. If the end is not above the start, every sample
        // but the last stays at the start.
        auto between = [&](std::uint64_t a, std::uint64_t z) {
            return i == kSamples - 1 ? z : a + (z > a ? (z - a) / (kSamples - 1) * i : 0);
        };
        b.data(b.sample(between(t.first_sync, t.last_sync), between(t.first_mcu, t.last_mcu)));
    }
}

// A rate of 0 leaves out the output-rate setting, for the case that must be refused.
V2RecordingBuilder recording(std::uint32_t rate = 128, const Times& t = {}, const v2rec::FileHeader& h = {}) {
    V2RecordingBuilder b(h);
    if (rate != 0) b.config_value(CONFIG_V2_OUTPUT_RATE, rate);
    add_samples(b, t);
    return b;
}

struct Result {
    int status;
    wmtk_recording_info_t info;
    std::string log;
};

// Zeroes info first, so fields the reader leaves alone compare as 0, and captures the log of this
// call alone.
Result read_info(const V2RecordingBuilder& b) {
    const v2rec::ScopedFile f = b.open();
    Result r{};
    std::memset(&r.info, 0, sizeof r.info);
    LogCapture log;
    r.status = wmtk_read_file_info_2001(f.get(), &r.info);
    r.log = log.text();
    return r;
}

}  // namespace

TEST(FileInfo2001, CountStartAndEpochFromTheFirstAndLastSample) {
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 7);
    b.config_value(CONFIG_V2_WIRELESS_PROTOCOL, WIRELESS_V2_RADIO_MODE_MESH_ONLY);
    b.config_value(CONFIG_V2_WIRELESS_CHANNEL, 0x1234);
    b.config_value(CONFIG_V2_BUTTON_MODE, 0x102);
    b.config_value(CONFIG_V2_ENABLE_RANGING, 1);
    b.config_value(49, 5);  // beyond the list: ignored
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_LABEL_0, "Left knee sensor label!");
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_LABEL_1, "Gait laboratory 2");
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_TIMEZONE_OFFSET, "-7.5");
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, 10, "out of bounds");
    b.string(SD_STRING_VALUE_CASE_ID, 0, "not stored");
    b.string(SD_STRING_VALUE_HARDWARE_ID, 0, "unknown kind");
    b.metrics(SD_METRIC_BATTERY, 1, {3700, 80, 120, -50, 500, 0, 0, 0});
    b.error_event({0, 0, 0, ERROR_EMMC_FF_READ, 3});
    add_samples(b, Times{});
    const Result r = read_info(b);
    ASSERT_EQ(0, r.status) << r.log;

    const wmtk_device_info_t& d = r.info.device_info;
    // The mcu clock spans 1,000,000 us between the first and last sample: 128 intervals at 128 per
    // second, so 129 samples.
    EXPECT_EQ(129, r.info.num_samples);
    EXPECT_EQ(11'000'000u, r.info.end_sync_count);
    EXPECT_EQ(11'000'000u - 1'007'813u, r.info.start_sync_count) << "11,000,000 - 1,007,812.5, truncated";
    // Creation time plus the first sample's distance from the header on the mcu clock, 5,000,000 -
    // 1,000,000 = 4 s; the 250,000 comes with the builder's default header, as every creation-time
    // case below shows.
    const std::uint64_t start_us = kCreationSeconds * 1'000'000 + 250'000 + (5'000'000 - 1'000'000);
    // The epoch offset turns a sync count into epoch microseconds: offset + start sync = start
    // time.
    EXPECT_EQ(start_us - r.info.start_sync_count, r.info.epoch_time_offset_us);

    EXPECT_EQ(2048u, d.hardware_id);
    EXPECT_EQ(42u, d.device_id);
    EXPECT_STREQ("XI-000042", d.case_id);
    EXPECT_STREQ("vs1", d.firmware_version_string1);
    EXPECT_STREQ("vs2", d.firmware_version_string2);
    EXPECT_STREQ("vs3", d.firmware_version_string3);
    EXPECT_EQ(128, d.sample_rate);
    EXPECT_TRUE(d.accelerometer_enabled_flag);
    EXPECT_FALSE(d.gyroscope_enabled_flag);
    EXPECT_TRUE(d.magnetometer_enabled_flag);
    EXPECT_TRUE(d.enable_wireless);
    EXPECT_EQ(WIRELESS_V2_RADIO_MODE_MESH_ONLY, d.wireless_protocol_v2);
    // Only the low byte of the channel setting, 0x34, reaches wireless_channel0; the full value
    // stays in config_values.
    EXPECT_EQ(0x34, d.wireless_channel0);
    // Likewise, 0x102 becomes button mode 2.
    EXPECT_EQ(2, d.button_mode);
    EXPECT_TRUE(d.ranging_enabled_flag);
    EXPECT_EQ(0x1234u, d.v2_config.config_values[CONFIG_V2_WIRELESS_CHANNEL]);
    // "-7.5" hours becomes -450 minutes.
    EXPECT_EQ(-450, d.timezone);
    EXPECT_EQ(0, std::memcmp(d.v2_config.labels[0], "Left knee sensor label!", 24));
    // labels[0] keeps 24 bytes of the label, while device_label holds its first 15 characters and
    // a terminator; the location from label 1 is cut the same way, to 15 characters.
    EXPECT_STREQ("Left knee senso", d.device_label);
    EXPECT_STREQ("Gait laborator", std::string(d.v2_device_location).substr(0, 14).c_str());
    EXPECT_EQ(15u, std::strlen(d.v2_device_location));
    EXPECT_FALSE(d.have_sk_data);

    EXPECT_TRUE(contains(r.log, "Read case ID from file as 'not stored'\n"));
    EXPECT_TRUE(contains(r.log, "Read an unknown string field type: 4\n"));
    EXPECT_TRUE(contains(r.log, "Unable to copy string setting index 10 as it is out of bounds.\n"));
    EXPECT_TRUE(contains(r.log, "Read metric data 2(")) << r.log;
    // The battery value -50 is logged as an unsigned 32-bit number, 2^32 - 50.
    EXPECT_TRUE(contains(r.log, "=[3700, 80, 120, 4294967246, 500, 0, 0, 0, ]\n"));
    EXPECT_TRUE(contains(r.log, "Successfully read file info, version = WMTK2001\n"));
}

TEST(FileInfo2001, FirstSampleFromACompressedBlockAndLastFromTheLastCandidateOfItsBlock) {
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 100);
    auto block_of = [](std::uint64_t sync, std::uint64_t mcu) {
        std::vector<filtered_data_sample_t> s;
        for (std::uint64_t i = 0; i < 5; ++i) {
            s.push_back(v2rec::filtered_sample(sync + 10'000 * i, mcu + 10'000 * i,
                                               {{OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 0, {0.5f, 0.25f, 0.125f}}}}));
        }
        return s;
    };
    // The first sample comes from a compressed block of five samples 10,000 us apart, starting at
    // sync 20,000,000.
    b.compressed(block_of(20'000'000, 3'000'000), 10'000);
    add_samples(b, Times{20'100'000, 3'100'000, 20'500'000, 3'500'000});
    // The last block: a DATA structure, then a compressed block whose last sample ends the file
    // (after a gap in both clocks of less than the 5 s that cut an end off, at the same offset
    // between them).
    b.data(b.sample(23'000'000, 6'000'000));
    const v2rec::CompressedBlock last = b.compressed(block_of(24'000'000, 7'000'000), 10'000);
    // 1536 is past the first three 512-byte blocks, so the final compressed block lies in the
    // fourth block or later.
    ASSERT_GE(last.offset, 1536u);
    const Result r = read_info(b);
    ASSERT_EQ(0, r.status) << r.log;
    EXPECT_TRUE(contains(r.log, "HDO: wireless_sync_time_us   = 20000000\n")) << r.log;
    // The last of its five samples: 24,000,000 + 4 * 10,000.
    EXPECT_EQ(24'040'000u, r.info.end_sync_count);
    // (7,040,000 - 3,000,000) us at 100 per second: 404 intervals, 405 samples.
    EXPECT_EQ(405, r.info.num_samples);
    // 405 samples at 100 per second span 4,050,000 us back from the end.
    EXPECT_EQ(24'040'000u - 4'050'000u, r.info.start_sync_count);
}

TEST(FileInfo2001, CreationTimeRules) {
    struct Case {
        const char* name;
        std::uint8_t year;
        std::uint64_t header_mcu;
        std::uint64_t expected_start_us;  // creation time plus the time to the first sample
        bool plausible;
    };
    // When the header's mcu time is 0, the expected start puts the first sample 2.7 s after
    // creation; with 1,000,000 it is the first mcu minus the header mcu, 5,000,000 - 1,000,000 = 4
    // s.
    const Case cases[] = {
        {"mcu known", 124, 1'000'000, kCreationSeconds * 1'000'000 + 250'000 + 4'000'000, true},
        {"mcu unknown: 2.7 s", 124, 0, kCreationSeconds * 1'000'000 + 250'000 + 2'700'000, true},
        // Year 60 is read as 1970: far too early, so the epoch offset is 0 and the call succeeds.
        {"year 60", 60, 1'000'000, 6'352'245ull * 1'000'000 + 250'000 + 4'000'000, false},  // 1970-03-15 12:30:45
    };
    for (const Case& c : cases) {
        v2rec::FileHeader h;
        h.year = c.year;
        h.microcontroller_time_us = c.header_mcu;
        const Result r = read_info(recording(128, Times{}, h));
        ASSERT_EQ(0, r.status) << c.name << r.log;
        if (c.plausible) {
            EXPECT_EQ(c.expected_start_us - r.info.start_sync_count, r.info.epoch_time_offset_us) << c.name;
        } else {
            // A refused creation time gives offset 0 and a log line that still prints the computed
            // start time.
            EXPECT_EQ(0u, r.info.epoch_time_offset_us) << c.name;
            EXPECT_TRUE(
                contains(r.log, "RTC time (us) appears to be bad: " + std::to_string(c.expected_start_us) + "\n"))
                << c.name << r.log;
        }
    }
}

TEST(FileInfo2001, CreationTimeIsUtcWhateverTheMachineZone) {
    v2rec::FileHeader spring_gap;  // 2024-03-31 02:30:00, inside the spring gap of central Europe
    // Months count from 0, so 2 is March, as the civil-date checks below show with month 12
    // carrying into the next year.
    spring_gap.month = 2;
    spring_gap.day = 31;
    spring_gap.hour = 2;
    spring_gap.minute = 30;
    spring_gap.second = 0;
    // TZ is saved and restored at the end, with tzset applied after each change, so later tests
    // see the original zone.
    const char* saved = std::getenv("TZ");
    const std::string saved_tz = saved != nullptr ? saved : "";
    for (const v2rec::FileHeader& h : {v2rec::FileHeader{}, spring_gap}) {
        const std::uint64_t seconds = static_cast<std::uint64_t>(
            wmtk::recording::utc_seconds(1900 + h.year, h.month, h.day, h.hour, h.minute, h.second));
        // The offset must match the UTC reading of the header in three zones: a zone without
        // daylight saving, one eight hours off, and one where the header's local time does not
        // exist.
        for (const char* zone : {"UTC0", "XXX8", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
            setenv("TZ", zone, 1);
            tzset();
            const Result r = read_info(recording(128, Times{}, h));
            ASSERT_EQ(0, r.status) << zone;
            EXPECT_EQ(seconds * 1'000'000 + 250'000 + 4'000'000 - r.info.start_sync_count, r.info.epoch_time_offset_us)
                << zone;
        }
    }
    EXPECT_EQ(1711852200u, static_cast<std::uint64_t>(wmtk::recording::utc_seconds(2024, 2, 31, 2, 30, 0)));
    if (saved != nullptr) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(FileInfo2001, CivilDatesAndZoneTexts) {
    using wmtk::recording::utc_seconds;
    EXPECT_EQ(0, utc_seconds(1970, 0, 1, 0, 0, 0));
    // Day 29 of month 1 is February 29, 2000.
    EXPECT_EQ(951782400, utc_seconds(2000, 1, 29, 0, 0, 0));  // leap day
    EXPECT_EQ(4107542400, utc_seconds(2100, 2, 1, 0, 0, 0));  // 2100 is no leap year
    EXPECT_EQ(utc_seconds(2025, 0, 1, 0, 0, 0), utc_seconds(2024, 12, 1, 0, 0, 0)) << "month 12 carries";
    // 2024 is a leap year, so day 30 of February is March 1.
    EXPECT_EQ(utc_seconds(2024, 2, 1, 0, 0, 0), utc_seconds(2024, 1, 30, 0, 0, 0)) << "day 30 of February carries";

    struct Zone {
        const char* text;
        bool ok;
        std::int32_t minutes;
    };
    // Hours in text become whole minutes with the fraction dropped (0.999 h = 59.94 min gives 59).
    // A leading space and a sign are accepted. Empty, non-numeric, overflowing and NaN texts are
    // refused, and for those the output is not checked.
    for (const Zone& z :
         {Zone{"-7.5", true, -450}, Zone{"+5.75", true, 345}, Zone{" 3", true, 180}, Zone{"0.999", true, 59},
          Zone{"abc", false, 0}, Zone{"", false, 0}, Zone{"1e300", false, 0}, Zone{"nan", false, 0}}) {
        std::int32_t m = 12345;
        EXPECT_EQ(z.ok, wmtk::recording::timezone_text_to_minutes(z.text, 128, &m)) << z.text;
        if (z.ok) {
            EXPECT_EQ(z.minutes, m) << z.text;
        }
    }
    // A decimal-comma locale, where one is installed, changes nothing.
    const std::string old_locale = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    }
    std::int32_t m = 0;
    EXPECT_TRUE(wmtk::recording::timezone_text_to_minutes("-7.5", 128, &m));
    EXPECT_EQ(-450, m);
    std::setlocale(LC_NUMERIC, old_locale.c_str());
}

// Samples in the first sector only, and a file that ends 2 bytes past a sector: the walk over the
// whole file finds the last sample wherever it lies.
TEST(FileInfo2001, TheLastSampleIsFoundWhereverItLies) {
    V2RecordingBuilder b = recording();
    // After padding to 2048, nothing but padding follows the samples.
    b.pad_block();
    ASSERT_EQ(2048u, b.position());
    Result r = read_info(b);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(11'000'000u, r.info.end_sync_count);
    // Two more bytes put the file's end just past a 512-byte boundary.
    b.raw({0x00, 0x00});
    r = read_info(b);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(11'000'000u, r.info.end_sync_count);
    V2RecordingBuilder first;  // two samples, both in the first sector, and metrics after them
    first.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    first.data(first.sample(10'000'000, 5'000'000));
    first.data(first.sample(10'007'812, 5'007'812));
    // Blocks of padding and metrics follow the two samples, so the last sample lies far from the
    // end.
    for (int k = 0; k < 3; ++k) {
        first.pad_block();
        first.metrics(0, 0, {});
    }
    r = read_info(first);
    ASSERT_EQ(0, r.status) << r.log;
    EXPECT_EQ(10'007'812u, r.info.end_sync_count);
    // The samples are 7,812 us apart: one interval at 128 per second, so two samples.
    EXPECT_EQ(2, r.info.num_samples);
}

TEST(FileInfo2001, SensorIdBecomesTheCaseIdOnlyWhenItIsAPlainName) {
    struct Case {
        std::string text;
        const char* case_id;
    };
    // A plain name becomes the case ID, cut to 15 characters. An empty name, a dot name, a slash
    // or a control character leaves the default case ID.
    const Case cases[] = {
        {"KNEE-L", "KNEE-L"},    {"SENSOR-0123456789-LONG", "SENSOR-01234567"},
        {"", "XI-000042"},       {".", "XI-000042"},
        {"..", "XI-000042"},     {"a/b", "XI-000042"},
        {"ab\x01", "XI-000042"}, {std::string(128, 'Q'), "QQQQQQQQQQQQQQQ"},
    };
    for (const Case& c : cases) {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.string(SD_STRING_VALUE_SENSOR_ID, 0, c.text);
        add_samples(b, Times{});
        const Result r = read_info(b);
        ASSERT_EQ(0, r.status);
        EXPECT_STREQ(c.case_id, r.info.device_info.case_id) << c.text;
        if (std::string(c.case_id) == "XI-000042") {
            // Named with the recording.
            EXPECT_TRUE(contains(r.log, "': sensor id '")) << r.log;
            EXPECT_TRUE(contains(r.log, "cannot name a case; keeping case ID 'XI-000042'")) << r.log;
        }
    }
}

TEST(FileInfo2001, UnterminatedTextsAreCopiedBoundedAndTerminated) {
    // The firmware version is kept whole at 128 characters, while the labels and the case ID field
    // are bounded and terminated; the case ID is still logged in full.
    const std::string version(128, 'v');
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.string(SD_STRING_VALUE_FIRMWARE_VERSION, 0, version);
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_LABEL_0, std::string(128, 'L'));
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_LABEL_1, std::string(128, 'P'));
    b.string(SD_STRING_VALUE_CASE_ID, 0, std::string(128, 'C'));
    add_samples(b, Times{});
    const Result r = read_info(b);
    ASSERT_EQ(0, r.status);
    const wmtk_device_info_t& d = r.info.device_info;
    EXPECT_EQ(version, std::string(d.firmware_version_string1));
    EXPECT_EQ(std::string(24, 'L'), std::string(d.v2_config.labels[0], 24));
    EXPECT_EQ(std::string(15, 'L'), std::string(d.device_label));
    EXPECT_EQ(std::string(15, 'P'), std::string(d.v2_device_location));
    EXPECT_TRUE(contains(r.log, "Read case ID from file as '" + std::string(128, 'C') + "'\n"));
    EXPECT_TRUE(contains(r.log, "Read firmware version from file as '" + version + "'\n"));
}

TEST(FileInfo2001, CalibrationImageFromItsPieces) {
    std::vector<std::uint8_t> factory(2048), user(2048);
    for (std::size_t i = 0; i < 2048; ++i) {
        // Each record and position gets a different byte pattern, so a misplaced or swapped copy
        // shows.
        factory[i] = static_cast<std::uint8_t>(i * 7);
        user[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    for (std::vector<std::uint8_t>* record : {&factory, &user}) {
        const std::uint8_t version[4] = {7, 0, 0, 0};  // structure_version of the record
        std::memcpy(record->data() + 4, version, 4);
    }
    // The diagonal of the accelerometer's scale and misalignment matrix, at 428.
    for (int i = 0; i < 3; ++i) {
        const float v = 1.0f + i;
        std::memcpy(&factory[428 + 16 * i], &v, 4);
    }
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.calibration_image(v2rec::device_image(31337, "CASE-7", "MOD-9", factory, user));
    // A piece at 4224 fills the image's last 108 bytes; its other 20 bytes have no place.
    std::vector<std::uint8_t> tail(128, 0xC3);
    // The image spans 4332 bytes, the size the refusal message below names: 4332 - 4224 = 108
    // bytes fit. They land at offset 1940 of the user blob, so that blob starts at 4224 - 1940 =
    // 2284 in the image.
    b.calibration_piece(4224, tail.data());
    add_samples(b, Times{});
    const Result r = read_info(b);
    ASSERT_EQ(0, r.status) << r.log;
    const wmtk_device_info_t& d = r.info.device_info;
    EXPECT_EQ(0, std::memcmp(d.calibration_binary_blob, factory.data(), 2048));
    EXPECT_EQ(0, std::memcmp(d.user_calibration_binary_blob, user.data(), 2048 - 108));
    EXPECT_EQ(std::vector<std::uint8_t>(108, 0xC3),
              std::vector<std::uint8_t>(d.user_calibration_binary_blob + 1940, d.user_calibration_binary_blob + 2048));
    EXPECT_EQ(7u, d.calibration_version_number);
    EXPECT_EQ(7u, d.user_calibration_version_number);
    // The three diagonal values written above are logged as the accelerometer scale.
    EXPECT_TRUE(contains(r.log, "cal_data.acc_scale = 1.000000, 2.000000, 3.000000\n"));
    EXPECT_TRUE(contains(r.log, "read case ID as: CASE-7\n"));
    EXPECT_TRUE(contains(r.log, "read module_id as: MOD-9\n"));
    EXPECT_TRUE(contains(r.log, "read sensor_id as: 31337\n"));
}

TEST(FileInfo2001, CalibrationPieceOutsideTheImageIsRefused) {
    // 4332 is exactly the image's end, and 0xFFFFFFF0 is far beyond it. The log gives copy_length
    // as 4332 - offset in signed form: 0 for the first and a large negative number for the second.
    for (const std::uint32_t offset : {4332u, 0xFFFFFFF0u}) {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        std::vector<std::uint8_t> piece(128, 0x5A);
        b.calibration_piece(offset, piece.data());
        add_samples(b, Times{});
        const Result r = read_info(b);
        EXPECT_EQ(WMTK_FILE_ERROR, r.status) << offset;
        EXPECT_TRUE(
            contains(r.log, "ERROR: Unable to copy calibration data into memory data structure... copy_length=" +
                                std::to_string(4332 - static_cast<std::int64_t>(offset)) +
                                ", byte_offset=" + std::to_string(offset) + ", sizeof(*flash_info)=4332 \n"))
            << r.log;
    }
}

TEST(FileInfo2001, SampleCountRules) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        Times times;
        int status;
        int num_samples;
        const char* message;
    };
    const Case cases[] = {
        {"no output rate", 0, Times{}, WMTK_FILE_ERROR, 0, "ERROR: No output rate setting before the first sample."},
        // The microcontroller clock stands still and then goes back: the count is that of the
        // samples the conversion keeps and repairs, over their sync times.
        {"reversed microcontroller clock", 128, Times{10'000'000, 6'000'000, 11'000'000, 5'000'000}, WMTK_OK, 7, ""},
        // Both clocks back alike by whole intervals: one of the two samples is out of its place,
        // and as each is as long as the other the file cannot tell which; both are kept at their
        // times (the conversion keeps both too), and the count spans them.
        {"both clocks reversed", 128, Times{11'000'000, 6'000'000, 10'000'000, 5'000'000}, WMTK_OK, 129, ""},
        // An inflated clock, whose jump repaired would move the first sample before the clock's
        // start, is refused before its count is used.
        {"inflated clock", 60000, Times{10'000'000, 5'000'000, 11'000'000, 5'000'000 + 40'000'000'000'000ull},
         WMTK_FILE_ERROR, 0, "Cannot calculate number of samples in file.\n"},
    };
    for (const Case& c : cases) {
        const Result r = read_info(recording(c.rate, c.times));
        EXPECT_EQ(c.status, r.status) << c.name << r.log;
        // A refused file must leave num_samples at 0, the value read_info zeroed it to.
        EXPECT_EQ(c.num_samples, r.info.num_samples) << c.name;
        EXPECT_TRUE(contains(r.log, c.message)) << c.name << "\n" << r.log;
    }
}

TEST(FileInfo2001, FilesWithoutUsableSamples) {
    struct Case {
        const char* name;
        V2RecordingBuilder file;
        const char* message;
    };
    std::vector<Case> cases;
    {
        V2RecordingBuilder b = recording();
        b.truncate(50);
        // Truncating to 50 bytes leaves too little for the file header.
        cases.push_back({"short header", b, "Failed to read 2001 file header\n"});
    }
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        // A structure with a payload size of 0 and the rest of its block zeroed: the reader
        // refuses it, and the log names its start at byte 90.
        b.raw(V2RecordingBuilder::structure(v2rec::kMetrics, 0));
        b.zero_fill_block();
        // Passed over to the next sector, where configuration follows: what the sector held is lost.
        b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
        add_samples(b, Times{});
        cases.push_back({"leading structure of size 0", b, "ERROR: payload_size=0, structure_type=10, start_pos=90\n"});
    }
    for (const Case& c : cases) {
        const Result r = read_info(c.file);
        EXPECT_EQ(WMTK_FILE_ERROR, r.status) << c.name;
        EXPECT_TRUE(contains(r.log, c.message)) << c.name << "\n" << r.log;
    }
    {
        // A last sample cut short is not the end: the sample before it is, and the cut is told.
        V2RecordingBuilder b = recording();
        const Result whole = read_info(b);
        b.truncate(b.position() - 1);  // the last DATA structure loses its last byte
        const Result cut = read_info(b);
        EXPECT_EQ(WMTK_OK, cut.status) << cut.log;
        const Times t;
        // These are the same steps add_samples uses: 1,000,000 / 22 = 45,454 on each clock.
        const std::uint64_t step_sync = (t.last_sync - t.first_sync) / 22, step_mcu = (t.last_mcu - t.first_mcu) / 22;
        EXPECT_EQ(whole.info.end_sync_count, t.last_sync);
        EXPECT_EQ(cut.info.end_sync_count, t.first_sync + 21 * step_sync);  // the 22nd of 23 samples
        // The count runs from the first sample to the 22nd on the mcu clock: 21 * 45,454 = 954,534
        // us, which at 128 per second is 122.18, rounded to 122 intervals, so 123 samples.
        EXPECT_EQ(cut.info.num_samples, static_cast<int32_t>(std::lround(21.0 * step_mcu * 128 / 1e6)) + 1);
        EXPECT_TRUE(contains(cut.log, "bytes past its last whole structure; they are ignored\n")) << cut.log;
    }
    {
        // A first sample that cannot be read (its magic damaged) is not the start, as the conversion
        // passes it over too: the sample after it is.
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        const std::size_t first = b.position();
        add_samples(b, Times{});
        std::vector<std::uint8_t> bytes = b.bytes();
        bytes[first + 3] = 0;
        const v2rec::ScopedFile f(bytes);
        LogCapture log;
        wmtk_recording_info_t info{};
        EXPECT_EQ(WMTK_OK, wmtk_read_file_info_2001(f.get(), &info)) << log.text();
        const Times t;
        const std::uint64_t step_mcu = (t.last_mcu - t.first_mcu) / 22;
        // Counted from the second sample: 1,000,000 - 45,454 = 954,546 us, which at 128 per second
        // is 122.18 intervals, rounded to 122, so 123 samples.
        EXPECT_EQ(info.num_samples,
                  static_cast<int32_t>(std::lround((t.last_mcu - t.first_mcu - step_mcu) * 128 / 1e6)) + 1);
        EXPECT_TRUE(contains(log.text(), "Failed to read sample\n")) << log.text();
    }

    LogCapture log;
    wmtk_recording_info_t info;
    // Each null argument is refused, and its parameter name is logged.
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_read_file_info_2001(nullptr, &info));
    const v2rec::ScopedFile f = recording().open();
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_read_file_info_2001(f.get(), nullptr));
    EXPECT_TRUE(contains(log.text(), "in_file"));
    EXPECT_TRUE(contains(log.text(), "info"));
}

TEST(FileInfo2001, IdentificationReadsSecondGenerationRecordings) {
    const V2RecordingBuilder b = recording();
    const Result direct = read_info(b);
    ASSERT_EQ(0, direct.status);
    const v2rec::ScopedFile f = b.open();
    wmtk_recording_info_t by_path;
    std::memset(&by_path, 0, sizeof by_path);
    ASSERT_EQ(WMTK_OK, wmtk_read_raw_file_info(f.path().c_str(), &by_path));
    // Reading by path, by stream and directly fills the record identically, byte for byte.
    EXPECT_EQ(0, std::memcmp(&direct.info, &by_path, sizeof by_path));
    wmtk_recording_info_t by_stream;
    std::memset(&by_stream, 0, sizeof by_stream);
    ASSERT_EQ(WMTK_OK, wmtk_read_file_info(f.get(), &by_stream));
    EXPECT_EQ(0, std::memcmp(&direct.info, &by_stream, sizeof by_stream));
    std::uint32_t value = 0;
    EXPECT_EQ(WMTK_OK, wmtk_read_raw_file_info_num_samples(f.path().c_str(), &value));
    // The sample count read on its own agrees with the full read: 129.
    EXPECT_EQ(129u, value);
}

TEST(FileInfo2001, CommonSpanOfSecondGenerationRecordingsIsTheIntersection) {
    v2rec::FileHeader later;  // a second later: a different epoch offset
    later.second = 46;
    const V2RecordingBuilder a = recording(128, Times{10'000'000, 5'000'000, 11'000'000, 6'000'000});
    const V2RecordingBuilder b = recording(128, Times{10'300'000, 7'000'000, 11'600'000, 8'300'000}, later);
    const Result ia = read_info(a);
    const Result ib = read_info(b);
    ASSERT_EQ(0, ia.status);
    ASSERT_EQ(0, ib.status);
    // The offsets differ, so the expectations below, which use the first recording's offset for
    // both ends, would fail with the second's.
    ASSERT_NE(ia.info.epoch_time_offset_us, ib.info.epoch_time_offset_us);
    // The common span runs from the latest start to the earliest end, in sync counts.
    const std::uint64_t t1 = std::max(ia.info.start_sync_count, ib.info.start_sync_count);
    const std::uint64_t t2 = std::min(ia.info.end_sync_count, ib.info.end_sync_count);
    ASSERT_LT(t1, t2);

    const v2rec::ScopedFile fa = a.open();
    const v2rec::ScopedFile fb = b.open();
    // Both settings of the sync-lock flag give the same span for these files.
    for (int use_sync_lock : {0, 1}) {
        FILE* streams[] = {fa.get(), fb.get()};
        std::uint64_t first = 0, last = 0;
        ASSERT_EQ(WMTK_OK, wmtk_find_first_and_last(streams, 2, &first, &last, use_sync_lock));
        EXPECT_EQ(t1 + ia.info.epoch_time_offset_us, first);
        EXPECT_EQ(t2 + ia.info.epoch_time_offset_us, last);
    }

    // A first- and a second-generation recording together have no common span.
    wmtk_test::V1RecordingBuilder v1(7);
    v1.add_samples(48, wmtk_test::kV1StartSync);
    const wmtk_test::TempFile first_generation(v1.build());
    FILE* v1_stream = std::fopen(first_generation.path(), "rb");
    ASSERT_NE(nullptr, v1_stream);
    FILE* mixed[] = {fa.get(), v1_stream};
    std::uint64_t first = 0, last = 0;
    // Mixing the generations is refused with a file error.
    EXPECT_EQ(WMTK_FILE_ERROR, wmtk_find_first_and_last(mixed, 2, &first, &last, 0));
    std::fclose(v1_stream);
}
