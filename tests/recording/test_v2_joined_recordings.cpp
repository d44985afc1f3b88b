// Second-generation files joined from two recordings (as `cat` leaves them): a file header at a
// sector's start inside the file marks the join. Where it agrees with the file's own in what makes
// the two one sensor's recordings of the same layout, the samples of both are converted at their
// own times, in either order, none dropped for the other and identical samples converted once;
// where it differs, the recording ends there, said with what differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_joined_test {
namespace {

constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kHour = 3600 * kSecond;
// Between the recordings a minute: bridged on the grid like any pause (an hour is 460,800 rows).
constexpr uint64_t kApart = 60 * kSecond;
constexpr unsigned kRate = 128;

struct Made {
    v2rec::FileHeader header;
    uint64_t sync0, mcu0;  // the clocks at the first sample
    int samples;
    int motion;             // the first sample's number in the motion: recordings read differently
    int set_ahead_at = -1;  // from this sample on the mesh has set the sync clock 2 s ahead
    int restart_at = -1;    // from this sample on the microcontroller clock counts again from 1.1 s
};

// A recording of the examples' motion at 128 Hz on steady clocks, in compressed blocks, its last
// sector padded (the next file joined on starts at a sector).
std::vector<uint8_t> make(const Made& m) {
    v2rec::V2RecordingBuilder b(m.header);
    v2rec::configure_motion(b, kRate);
    b.pad_block();
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < m.samples; ++i) {
        const uint64_t t = static_cast<uint64_t>(i) * kSecond / kRate;
        const uint64_t ahead = m.set_ahead_at >= 0 && i >= m.set_ahead_at ? 2 * kSecond : 0;
        const uint64_t since = m.restart_at >= 0 ? static_cast<uint64_t>(m.restart_at) * kSecond / kRate : 0;
        const uint64_t mcu = m.restart_at >= 0 && i >= m.restart_at ? 1'100'000 + t - since : m.mcu0 + t;
        all.push_back(v2rec::motion_sample(i + m.motion, kRate, m.sync0 + t + ahead, mcu));
    }
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const std::vector<filtered_data_sample_t> some(
            all.begin() + static_cast<std::ptrdiff_t>(at),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, all.size())));
        at += b.compressed(some, 7812, m.header.monitor_id).encoded_samples.size();
    }
    b.pad_block();
    return b.bytes();
}

// `a` with its last `cut` bytes cut off (the end of a file copied short), then `b`.
std::vector<uint8_t> cat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::size_t cut = 0) {
    std::vector<uint8_t> out(a.begin(), a.end() - static_cast<std::ptrdiff_t>(std::min(cut, a.size())));
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The lines of `log` said at information level or above that hold `what`.
int said(const std::string& log, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        n += line.find(":DBG:") == std::string::npos && line.find(what) != std::string::npos;
        at = end + 1;
    }
    return n;
}

// The lines of `log` at warning level, for a failure's message.
std::string warnings(const std::string& log) {
    std::string out;
    for (std::size_t at = 0; at < log.size() && out.size() < 4000;) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find(":WRN:") != std::string::npos || line.find(":NFO: Recording") != std::string::npos)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The rows of `want` from `from` on that `got` lacks at their Time (to a microsecond: the grid
// truncates its times) or holds with other acceleration or rate (the field and the orientation
// settle again after a gap).
int lacking(const hdf_test::V2Rows& want, std::size_t from, const hdf_test::V2Rows& got) {
    int n = 0;
    for (std::size_t i = from; i < want.time.size(); ++i) {
        const auto at = std::lower_bound(got.time.begin(), got.time.end(), want.time[i] - 1);
        const auto j = static_cast<std::size_t>(at - got.time.begin());
        bool same = at != got.time.end() && *at <= want.time[i] + 1;
        for (std::size_t k = 0; same && k < 6; ++k) {
            const double a = want.values[9 * i + k];
            const double b = got.values[9 * j + k];
            same = (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9 * (1.0 + std::fabs(a));
        }
        n += !same;
    }
    return n;
}

TEST(V2JoinedRecordings, BothRecordingsAtTheirTimesOrTheRecordingEndsAtAHeaderThatDiffers) {
    // The sample recording's sensor, its first sample at sync 50 s and microcontroller 1 s on
    // 2025-12-09 00:00:00.
    v2rec::FileHeader sample_sensor;
    sample_sensor.num_raw_sensors = 0;
    sample_sensor.num_si_sensors = 0;
    sample_sensor.hardware_id = 0x0801;
    sample_sensor.monitor_id = wmtk::samples::kSampleV2SensorId;
    sample_sensor.year = 125;
    sample_sensor.month = 11;
    sample_sensor.day = 9;
    sample_sensor.hour = sample_sensor.minute = sample_sensor.second = 0;
    sample_sensor.milliseconds = 0;
    const std::vector<uint8_t> sample = wmtk::samples::sample_v2_recording();
    // A minute after it, from the sensor's next start 30 s before it: the microcontroller clock
    // steps 4 s where the sync clock steps a minute (no jump of the sync clock: another recording).
    // Its file was made at its first sample.
    v2rec::FileHeader after_sample = sample_sensor;
    after_sample.minute = 1;
    after_sample.second = 25;
    after_sample.microcontroller_time_us = 30 * kSecond;
    const std::vector<uint8_t> sample_later = make({after_sample, 75 * kSecond + kApart, 30 * kSecond, 1280, 50'000});
    // 30 s before it, ending 20 s before it, from the sensor's previous start: its microcontroller
    // clock counts from 1 s again, and its file was made 30 s earlier.
    v2rec::FileHeader before_sample = sample_sensor;
    before_sample.day = 8;
    before_sample.hour = 23;
    before_sample.minute = 59;
    before_sample.second = 30;
    const std::vector<uint8_t> sample_earlier = make({before_sample, 20 * kSecond, kSecond, 1280, 60'000});
    // Made recordings of a sensor that has run for two hours, and one a minute before.
    const v2rec::FileHeader sensor;
    const uint64_t sync0 = 2 * kHour + 10 * kSecond;
    const uint64_t mcu0 = 2 * kHour + 5 * kSecond;
    const std::vector<uint8_t> ours = make({sensor, sync0, mcu0, 1600, 0});
    const std::vector<uint8_t> ours_set_ahead = make({sensor, sync0, mcu0, 1600, 0, 800});
    const std::vector<uint8_t> earlier =
        make({sensor, sync0 - kApart - 10 * kSecond, mcu0 - kApart - 10 * kSecond, 1280, 70'000});
    // Headers that differ from the sample's in what the join needs.
    v2rec::FileHeader other_id = sample_sensor;
    other_id.monitor_id += 1;
    v2rec::FileHeader other_layout = sample_sensor;
    other_layout.num_si_sensors = 3;

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<std::vector<uint8_t>> kept;  // in time order: their rows are the output's
        const char* said;                        // the join's line
        int left_out = 0;                        // lines that leave samples out
        bool all_kept = true;                    // `kept` is the whole output (else a part of it)
    };
    const char* joined = "of another recording of this sensor with the same settings, joined on";
    const Case cases[] = {
        {"the sample, then one a minute later after a restart",
         cat(sample, sample_later),
         {sample, sample_later},
         joined},
        {"one from before a restart, then the sample", cat(sample_earlier, sample), {sample_earlier, sample}, joined},
        {"made: one a minute before, then ours", cat(earlier, ours), {earlier, ours}, joined},
        {"made: ours, then one a minute before", cat(ours, earlier), {earlier, ours}, joined},
        {"the sample twice: one copy", cat(sample, sample), {sample}, joined, 1},
        // Ours cut inside its last sector (its padding): the one joined on lies off the sector
        // grid, its header found in the bytes and its sectors counted from it.
        {"made: ours cut inside a sector, then one a minute later",
         cat(ours, make({sensor, sync0 + 12'500'000 + kApart, mcu0 + 12'500'000 + kApart, 640, 80'000}), 20),
         {ours, make({sensor, sync0 + 12'500'000 + kApart, mcu0 + 12'500'000 + kApart, 640, 80'000})},
         joined},
        // Each recording's runs are judged against its own: ours from the sync clock's step on is
        // no other sensor's run for the one joined on, on the clocks ours started with.
        {"made: ours with its sync clock set ahead, then one a minute later",
         cat(ours_set_ahead, make({sensor, sync0 + 12'500'000 + kApart, mcu0 + 12'500'000 + kApart, 640, 80'000})),
         {ours_set_ahead},
         joined,
         0,
         false},
        // The file header is the first recording's: its samples before a restart of the
        // microcontroller clock, far from the header's time, are no other sensor's for the
        // samples of the one joined on.
        {"made: ours with its microcontroller restarted, then one a minute later",
         cat(make({sensor, sync0, mcu0, 1280, 0, -1, 700}),
             make({sensor, sync0 + 10 * kSecond + kApart, mcu0 + 10 * kSecond + kApart, 640, 80'000})),
         {make({sensor, sync0, mcu0, 1280, 0, -1, 700})},
         joined,
         0,
         false},
        {"the sample, then another sensor's",
         cat(sample, make({other_id, 75 * kSecond + kApart, 26 * kSecond + kApart, 640, 0})),
         {sample},
         "differs from this file's in its device id: the recording ends there"},
        {"the sample, then another layout's",
         cat(sample, make({other_layout, 75 * kSecond + kApart, 26 * kSecond + kApart, 640, 0})),
         {sample},
         "differs from this file's in its sample layout: the recording ends there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hdf_test::V2Rows got = hdf_test::convert_v2_rows(c.file);
        ASSERT_EQ(got.status, 0) << warnings(got.log);
        EXPECT_EQ(said(got.log, c.said), 1) << warnings(got.log);
        EXPECT_EQ(said(got.log, "left out"), c.left_out) << warnings(got.log);
        // Each recording's rows from its first sample on (alone, its first row repeats the first
        // sample one interval before it), and the time between them bridged on the grid.
        uint64_t first_time = 0;
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            const hdf_test::V2Rows alone = hdf_test::convert_v2_rows(c.kept[k]);
            ASSERT_EQ(alone.status, 0);
            ASSERT_FALSE(alone.time.empty());
            if (k == 0) first_time = alone.time.front();
            EXPECT_EQ(lacking(alone, k == 0 ? 0 : 1, got), 0) << "recording " << k;
            if (k + 1 == c.kept.size() && c.all_kept) {
                ASSERT_FALSE(got.time.empty());
                EXPECT_EQ(got.time.back(), alone.time.back());
            }
        }
        if (!c.all_kept) continue;
        EXPECT_EQ(got.time.front(), first_time);
        const double rows = std::round(static_cast<double>(got.time.back() - got.time.front()) / (1e6 / kRate)) + 1;
        EXPECT_EQ(static_cast<double>(got.time.size()), rows);
    }
}

}  // namespace
}  // namespace v2_joined_test
