#include "sample_recordings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "physics/v1_counts.h"

namespace wmtk::samples {

namespace physics = emu::physics;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr size_t kBlock = 512;
constexpr size_t kBlobSize = 2048;
constexpr size_t kSampleBytes = 2 + 3 * 6;  // temperature word, then accelerometer, gyroscope, magnetometer
constexpr size_t kSamplesPerBlock = 480 / kSampleBytes;

// An angle that moves from 0 to `angle` between t0 and t0 + duration along half a cosine (smooth
// start and stop), and its rate.
struct Ramp {
    double t0, duration, angle;
    double at(double t) const {
        const double u = std::clamp((t - t0) / duration, 0.0, 1.0);
        return angle * (1 - std::cos(kPi * u)) / 2;
    }
    double rate(double t) const {
        const double u = (t - t0) / duration;
        if (u <= 0 || u >= 1) return 0;
        return angle * kPi / (2 * duration) * std::sin(kPi * u);
    }
};

// Heading (about the room's vertical) and tilt (about the sensor's own x axis).
constexpr std::array<Ramp, 4> kHeading = {{
    {5.0, 3.0, kPi / 2},        // turn left a quarter turn
    {10.0, 2.5, -2 * kPi / 3},  // pause, then turn right further
    {17.0, 2.0, kPi / 6},       // left again while tilting back
    {20.5, 1.5, -kPi / 12},
}};
constexpr std::array<Ramp, 2> kTilt = {{
    {13.0, 2.0, 0.6},  // tilt forward
    {17.0, 2.0, -0.6},
}};

void put(std::vector<uint8_t>& out, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(std::vector<uint8_t>& out, size_t at, std::string_view text) {
    std::memcpy(out.data() + at, text.data(), text.size());
}

}  // namespace

emu::physics::Reading sample_reading(double t) {
    double heading = 0, heading_rate = 0, tilt = 0, tilt_rate = 0;
    for (const Ramp& r : kHeading) {
        heading += r.at(t);
        heading_rate += r.rate(t);
    }
    for (const Ramp& r : kTilt) {
        tilt += r.at(t);
        tilt_rate += r.rate(t);
    }
    // Attitude: the heading turn about the room's z, then the tilt about the sensor's x.
    physics::MotionScript still;
    still.kind = physics::MotionScript::Kind::Still;
    const double ch = std::cos(heading / 2), sh = std::sin(heading / 2);
    const double ct = std::cos(tilt / 2), st = std::sin(tilt / 2);
    still.attitude = {ch * ct, ch * st, sh * st, sh * ct};
    physics::Reading r = physics::read(still, t);
    // The sensor's rate in its own axes: the tilt rate about x, the heading rate about the room's
    // vertical, which the tilt shows on its y and z axes.
    r.angular_rate = {tilt_rate, std::sin(tilt) * heading_rate, std::cos(tilt) * heading_rate};
    return r;
}

std::vector<uint8_t> sample_v1_recording() {
    const uint32_t id = kSampleV1SensorId;
    const auto record = physics::v1_calibration_record(id, 6);
    physics::V1Calibration cal;
    physics::parse_v1_calibration(record, cal);
    std::array<uint8_t, kBlobSize> blob;
    blob.fill(0xFF);
    std::copy_n(record.begin(), 1448, blob.begin());

    const auto samples = static_cast<size_t>(kSampleSeconds * kSampleRate);
    const size_t data_blocks = (samples + kSamplesPerBlock - 1) / kSamplesPerBlock;
    std::vector<uint8_t> out(kBlock * (12 + data_blocks), 0);

    // Header.
    put_text(out, 0, "WMTK0007");
    put(out, 8, id, 4);
    put(out, 12, 0x0300, 4);  // hardware id
    put(out, 16, kSampleRate, 2);
    put(out, 18, 1, 2);  // decimation factor
    put(out, 22, 1, 2);  // the sensor's time was good
    put(out, 24, 6, 4);  // calibration version
    put_text(out, 32, "2016-10-04-fw");
    put_text(out, 160, "2016-10-04-12");
    put_text(out, 288, "sample");
    put_text(out, 416, "SI-001042");
    put_text(out, 432, "sample_v1");
    // Factory calibration CAL0 to CAL4; the user calibration UCD0 to UCD4 erased.
    for (size_t b = 0; b < 5; ++b) {
        for (size_t user = 0; user < 2; ++user) {
            const size_t at = kBlock * (1 + b + 5 * user);
            put_text(out, at, user != 0 ? "UCD" : "CAL");
            out[at + 3] = static_cast<uint8_t>('0' + b);
            const size_t length = b < 4 ? 508 : 16;
            if (user != 0) {
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at + 4), length, uint8_t{0xFF});
            } else {
                std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(508 * b), length,
                            out.begin() + static_cast<std::ptrdiff_t>(at + 4));
            }
        }
    }
    // Configuration: all three sensors, recording to its card, full-scale accelerometer, set/reset
    // continuous, the gyroscope's temperature sensor, 128 Hz (code 5), no decimation (code 0).
    const size_t conf = kBlock * 11;
    put_text(out, conf, "CONF");
    for (size_t at : {8, 12, 16, 20, 28, 32, 36}) put(out, conf + at, 1, 4);
    put(out, conf + 40, 5, 4);
    put_text(out, conf + 128, "sample_v1");

    physics::V1Encoding how;
    how.sample_rate = kSampleRate;
    how.full_scale = true;
    how.gyro_temperature = true;
    const uint64_t step = 2560 / kSampleRate;
    for (size_t b = 0; b < data_blocks; ++b) {
        const size_t at = kBlock * (12 + b);
        const size_t first = b * kSamplesPerBlock;
        const size_t n = std::min(kSamplesPerBlock, samples - first);
        put_text(out, at, "DATA");
        put(out, at + 8, kSampleStartSync + step * first, 8);
        put(out, at + 16, n, 2);
        put(out, at + 28, 0x5F, 2);  // sensors, full scale, temperature select, sync lock; no optional data
        for (size_t k = 0; k < n; ++k) {
            const size_t index = first + k;
            const uint64_t sync = kSampleStartSync + step * index;
            const physics::V1Counts c =
                physics::v1_counts(cal, sample_reading(static_cast<double>(index) / kSampleRate), sync, how);
            const size_t s = at + 32 + kSampleBytes * k;
            put(out, s, static_cast<uint64_t>(c.temperature), 2);
            for (size_t a = 0; a < 3; ++a) {
                put(out, s + 2 + 2 * a, c.accel[a], 2);
                put(out, s + 8 + 2 * a, c.gyro[a], 2);
                put(out, s + 14 + 2 * a, c.mag[a], 2);
            }
        }
    }
    return out;
}

}  // namespace wmtk::samples
