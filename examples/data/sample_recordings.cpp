#include "sample_recordings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "physics/v1_counts.h"
#include "v2_common.h"
#include "v2_common_enums.h"
#include "v2_compression.h"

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

namespace {

constexpr size_t kV2HeaderSize = 78;
constexpr size_t kImageSize = 4332;  // the sensor's device-information image
constexpr size_t kImagePiece = 128;
constexpr size_t kV2BlockSamples = 13;

// Places structures as the sensor writes them: none crosses a 512-byte block, and none leaves a
// tail of 1 to 3 bytes in one (a PADDING structure fills the rest of the block first).
class V2Writer {
public:
    V2Writer() : out_(kV2HeaderSize, 0) {}
    std::vector<uint8_t>& bytes() { return out_; }
    // Fills the rest of the last block with a PADDING structure: the file is whole blocks.
    void finish() {
        const size_t room = kBlock - out_.size() % kBlock;
        if (room == kBlock) return;
        header(0, room);
        out_.resize(out_.size() + room - 4, 0);
    }
    void structure(uint8_t type, std::vector<uint8_t> body) {
        const size_t size = 4 + body.size();
        const size_t room = kBlock - out_.size() % kBlock;
        if (size > room || (room > size && room - size < 4)) {
            header(0, room);
            out_.resize(out_.size() + room - 4, 0);
        }
        header(type, size);
        out_.insert(out_.end(), body.begin(), body.end());
    }

private:
    void header(uint8_t type, size_t size) {
        out_.push_back(static_cast<uint8_t>(size));
        out_.push_back(static_cast<uint8_t>(size >> 8));
        out_.push_back(type);
        out_.push_back('M');
    }
    std::vector<uint8_t> out_;
};

std::vector<uint8_t> le(std::initializer_list<std::pair<uint64_t, size_t>> fields) {
    std::vector<uint8_t> out;
    for (const auto& [value, width] : fields)
        for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

si_generic_fixed_point_sample_t fixed(sensor_reading_type_t type, double x, double y, double z) {
    si_generic_sample_t f{};
    f.sensor_reading_type = static_cast<uint8_t>(type);
    f.temperature_c = static_cast<int8_t>(physics::kRoomTemperature);
    f.si.v3.si_x = static_cast<float>(x);
    f.si.v3.si_y = static_cast<float>(y);
    f.si.v3.si_z = static_cast<float>(z);
    si_generic_fixed_point_sample_t out{};
    wmtk_si_float_to_fixed(&f, &out);
    return out;
}

filtered_data_sample_t v2_sample(size_t index) {
    const physics::Reading r = sample_reading(static_cast<double>(index) / kSampleRate);
    filtered_data_sample_t f;
    std::memset(&f, 0, sizeof f);
    f.sync_epoch_ms_offset = kSampleV2EpochMs;
    f.wireless_sync_time_us = kSampleV2SyncStartUs + index * 15625 / 2;  // 128 Hz on a µs clock
    f.microcontroller_time_us = kSampleV2McuStartUs + index * 15625 / 2;
    // The sensors' noise (the device flags a reading that does not change as stuck), seeded by the
    // sample number and the channel.
    uint32_t channel = 0;
    auto noise = [&](double amplitude) {
        uint64_t z = (index * 16 + channel++) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return amplitude * (static_cast<double>(z >> 40) / 16777216.0 - 0.5);  // within +-amplitude / 2
    };
    auto& slots = f.data.samples.si_data_fixed_array;
    slots[OUTPUT_CLASS_ACCEL] = fixed(SENSOR_READING_TYPE_FUSED_ACCEL, r.acceleration[0] + noise(0.02),
                                      r.acceleration[1] + noise(0.02), r.acceleration[2] + noise(0.02));
    slots[OUTPUT_CLASS_GYRO] = fixed(SENSOR_READING_TYPE_MAX21000_GYRO, r.angular_rate[0] + noise(0.004),
                                     r.angular_rate[1] + noise(0.004), r.angular_rate[2] + noise(0.004));
    slots[OUTPUT_CLASS_MAG] = fixed(SENSOR_READING_TYPE_MAG5883_MAG, r.field[0] + noise(0.3), r.field[1] + noise(0.3),
                                    r.field[2] + noise(0.3));
    slots[OUTPUT_CLASS_TEMPERATURE] = fixed(SENSOR_READING_TYPE_BMP280_TEMPERATURE, r.temperature + noise(0.05), 0, 0);
    slots[OUTPUT_CLASS_PRESSURE] = fixed(SENSOR_READING_TYPE_BMP280_PRESSURE, r.pressure + noise(0.02), 0, 0);
    return f;
}

// The device-information image: identity, case id, and a version 7 calibration record that gives
// the tracker the room's field inclination.
std::vector<uint8_t> v2_image() {
    std::vector<uint8_t> image(kImageSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(kImageSize));
    put32(4, 1);
    put32(12, kSampleV2SensorId);
    std::memcpy(image.data() + 44, kSampleV2Case, std::strlen(kSampleV2Case));
    std::memcpy(image.data() + 204, "sample_v2", 9);
    constexpr size_t kFactory = 236;  // the factory calibration record (2,048 bytes)
    put32(kFactory, 2048);
    put32(kFactory + 4, 1);
    put32(kFactory + 8, kSampleV2SensorId);
    const float one = 1.0f;
    for (size_t a = 0; a < 3; ++a) std::memcpy(image.data() + kFactory + 1740 + 4 * a, &one, 4);  // mag_scale
    const auto magnitude = static_cast<float>(std::hypot(physics::kEarthField[0], physics::kEarthField[2]));
    const auto inclination = static_cast<float>(std::atan2(-physics::kEarthField[2], physics::kEarthField[0]));
    std::memcpy(image.data() + kFactory + 1824, &magnitude, 4);
    std::memcpy(image.data() + kFactory + 1828, &inclination, 4);
    return image;
}

}  // namespace

std::vector<uint8_t> sample_v2_recording() {
    V2Writer w;
    std::vector<uint8_t>& out = w.bytes();
    std::memcpy(out.data(), "WMTK2001", 8);
    const std::vector<uint8_t> head = le({{kV2HeaderSize, 2},
                                          {1, 1},
                                          {'M', 1},
                                          {1, 2},
                                          {0, 1},
                                          {0, 1},
                                          {0, 1},
                                          {0, 1},
                                          {0x0801, 4},
                                          {kSampleV2SensorId, 4},
                                          {0, 4}});
    std::copy(head.begin(), head.end(), out.begin() + 8);
    // Created 2025-12-09 00:00:00.000 (years since 1900, months from 0) at the first sample's
    // microcontroller time.
    const std::vector<uint8_t> created =
        le({{125, 1}, {11, 1}, {9, 1}, {0, 1}, {0, 1}, {0, 1}, {kSampleV2McuStartUs, 8}, {0, 2}});
    std::copy(created.begin(), created.end(), out.begin() + 30);

    for (const auto& [field, value] :
         std::initializer_list<std::pair<uint32_t, uint32_t>>{{CONFIG_V2_OUTPUT_RATE, kSampleRate},
                                                              {CONFIG_V2_ENABLE_ACCEL, 1},
                                                              {CONFIG_V2_ENABLE_GYRO, 1},
                                                              {CONFIG_V2_ENABLE_MAG, 1},
                                                              {CONFIG_V2_ENABLE_PRESSURE, 1}}) {
        w.structure(6, le({{uint64_t{field}, 4}, {uint64_t{value}, 4}}));
    }
    const std::vector<uint8_t> image = v2_image();
    for (size_t at = 0; at < kImageSize; at += kImagePiece) {
        std::vector<uint8_t> piece(4 + kImagePiece, 0);
        for (size_t i = 0; i < 4; ++i) piece[i] = static_cast<uint8_t>(at >> (8 * i));
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), std::min(kImagePiece, kImageSize - at),
                    piece.begin() + 4);
        w.structure(5, piece);
    }

    const auto samples = static_cast<size_t>(kSampleSeconds * kSampleRate);
    size_t next = 0;
    while (next < samples) {
        v2_compressed_records_t block;
        std::memset(&block, 0, sizeof block);
        v2_compressed_record_encode_tracking tracking;
        v2_compressed_records_t_init(&tracking, nullptr, &block, 7812, COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE);
        size_t taken = 0;
        while (taken < kV2BlockSamples && next + taken < samples) {
            filtered_data_sample_t f = v2_sample(next + taken);
            if (!v2_compressed_records_t_append_sample_reading(&tracking, &block, &f,
                                                               CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT))
                break;
            ++taken;
        }
        if (taken == 0) break;  // a sample the encoder cannot take
        next += taken;
        const size_t used =
            COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE - v2_compressed_records_t_get_bytes_remaining_in_buffer(&tracking);
        std::vector<uint8_t> body = le({{kSampleV2SensorId, 4}, {kSampleV2EpochMs, 8}});
        const auto* header = reinterpret_cast<const uint8_t*>(&block.header);
        body.insert(body.end(), header, header + sizeof block.header);
        body.insert(body.end(), block.data_buffer, block.data_buffer + used);
        w.structure(13, body);
    }
    w.finish();
    return out;
}

}  // namespace wmtk::samples
