// Genuine resynchronisations of a second-generation sensor's sync clock: the mesh sets the clock
// back while the microcontroller clock steps on. The repair moves every earlier sample by the whole
// step, so the conversion is the one of the same sensor whose clock was never set: each row holds
// the values at its own Time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdf_test_support.h"
#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

namespace v2_resync_test {
namespace {

using v2rec::kMcu0;
using v2rec::kSync0;

constexpr unsigned kRate = 100;
constexpr uint64_t kInterval = 1'000'000 / kRate;
constexpr int kSamples = 2500;

struct Made {
    std::vector<uint8_t> bytes;
    std::vector<int> block_starts;  // the first sample of each compressed block
};

// 25 s of the examples' motion at 100 Hz in compressed blocks; from sample `from` on, the sync
// clock reads `back` us less.
Made made(int from = kSamples, uint64_t back = 0) {
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < kSamples; ++i) {
        const auto r = wmtk::samples::sample_reading(static_cast<double>(i) / kRate);
        // A sensor's noise (a reading that does not change is flagged as stuck), from the sample
        // number and the channel.
        uint64_t channel = 0;
        const auto v = [&](const auto& a) {
            std::array<float, 3> out{};
            for (std::size_t k = 0; k < 3; ++k) {
                const uint64_t z = (static_cast<uint64_t>(i) * 16 + channel++) * 0x9E3779B97F4A7C15ull;
                out[k] = static_cast<float>(a[k] + 0.01 * static_cast<double>(z >> 44) / 1048576.0);
            }
            return out;
        };
        const uint64_t t = static_cast<uint64_t>(i) * kInterval;
        all.push_back(v2rec::filtered_sample(kSync0 + t - (i >= from ? back : 0), kMcu0 + t,
                                             {{OUTPUT_CLASS_ACCEL, v2rec::SiReading{8, 24, v(r.acceleration)}},
                                              {OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 24, v(r.angular_rate)}},
                                              {OUTPUT_CLASS_MAG, v2rec::SiReading{5, 24, v(r.field)}}}));
    }
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, kRate);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    Made m;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        m.block_starts.push_back(static_cast<int>(at));
        const std::vector<filtered_data_sample_t> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        at += b.compressed(rest, static_cast<int16_t>(kInterval)).encoded_samples.size();
    }
    m.bytes = b.bytes();
    return m;
}

struct Rows {
    int status = -1;
    std::string log;
    std::vector<uint64_t> time;
    std::vector<double> values;  // acceleration, rate, field, orientation
    std::vector<uint64_t> status_times;
};

Rows convert(const std::vector<uint8_t>& bytes) {
    Rows r;
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    if (!hdf_test::write_bytes(raw, bytes)) return r;
    const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
    r.status = c.status;
    r.log = c.log;
    const std::string sensor = std::string("/Sensors/") + c.device.case_id + "/";
    r.time = hdf_test::read_dataset<uint64_t>(h5, sensor + "Time");
    r.status_times = hdf_test::read_dataset<uint64_t>(h5, sensor + "Errors/Time");
    for (const std::string& d : {sensor + "Accelerometer", sensor + "Gyroscope", sensor + "Magnetometer",
                                 std::string("/Processed/") + c.device.case_id + "/Orientation"}) {
        const std::vector<double> v = hdf_test::read_dataset<double>(h5, d);
        r.values.insert(r.values.end(), v.begin(), v.end());
    }
    return r;
}

}  // namespace

// 20 ms (two intervals) and 1.5 s back, at a structure's first sample, inside a structure and
// inside the last one: one "Subtracting jump" of the whole step and the microcontroller's, one
// out-of-order data-status row at the resynchronised sample, and every row as the clean recording
// has it (the epoch offset places both recordings at the file's start).
TEST(V2Resync, AStepBackMovesTheEarlierSamplesByTheWholeStep) {
    const Made clean_made = made();
    const Rows clean = convert(clean_made.bytes);
    ASSERT_EQ(clean.status, 0) << clean.log;
    ASSERT_EQ(clean.time.size(), static_cast<std::size_t>(kSamples + 1));
    ASSERT_TRUE(clean.status_times.empty());
    const std::vector<int>& starts = clean_made.block_starts;
    ASSERT_GT(starts.size(), 100u);
    const int middle_start = starts[starts.size() / 2];
    ASSERT_GT(kSamples - starts.back(), 3) << "the last structure holds samples to step inside";
    struct Case {
        const char* name;
        int at;
        uint64_t back;
    };
    const Case cases[] = {
        {"20 ms at a structure start", middle_start, 20'000},
        {"20 ms inside a structure", middle_start + 5, 20'000},
        {"20 ms inside the last structure", kSamples - 3, 20'000},
        {"1.5 s at a structure start", middle_start, 1'500'000},
        {"1.5 s inside a structure", middle_start + 5, 1'500'000},
        {"1.5 s inside the last structure", kSamples - 3, 1'500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = made(c.at, c.back);
        ASSERT_EQ(m.block_starts, starts);
        const Rows r = convert(m.bytes);
        ASSERT_EQ(r.status, 0) << r.log;
        const std::string line =
            "Subtracting jump " + std::to_string(c.back) + " from samples before " + std::to_string(c.at) + ",";
        EXPECT_NE(r.log.find(line), std::string::npos) << r.log.substr(0, 3000);
        EXPECT_EQ(r.log.find(":WRN:"), std::string::npos) << r.log.substr(0, 3000);
        EXPECT_EQ(r.status_times, std::vector<uint64_t>{clean.time[static_cast<std::size_t>(c.at) + 1]});
        EXPECT_EQ(r.time, clean.time);
        if (r.values.size() != clean.values.size()) {
            ADD_FAILURE() << r.values.size() << " values, clean " << clean.values.size();
            continue;
        }
        std::size_t changed = 0;
        for (std::size_t k = 0; k < r.values.size(); ++k) changed += r.values[k] != clean.values[k];
        EXPECT_EQ(changed, 0u) << "values apart from the clean conversion's";
    }
}

}  // namespace v2_resync_test
