// The emulated sensors' motion: the room model (gravity, field, a person's movement, noise), the
// room's vectors as a turning or still first-generation sensor reads them, the magnetometer under
// set/reset drive, and the second-generation fixed point of a reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/device_kinds.h"
#include "emulator/firmware/ap1_firmware.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/firmware/ap2_stream.h"
#include "emulator/firmware/v2_firmware.h"
#include "emulator/physics/room_model.h"
#include "emulator/usb_emulator.h"
#include "foundation/crc16.h"
#include "foundation/wmtk_platform.h"
#include "room_vectors.h"

#include <wmtk/v2_common.h>

namespace {

namespace physics = wmtk::emu::physics;
using emu_test::in_sensor_axes;
using emu_test::Quat;
using emu_test::quat_mul;
using emu_test::Vec;

double norm_of(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The angle between two attitudes.
double angle_between(const Quat& a, const Quat& b) {
    const double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(std::fmin(1.0, dot));
}

std::string devices_file(const std::string& name) {
    std::ifstream in(std::string(WMTK_SOURCE_DIR) + "/tests/emulator/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A person's movement over the first 25 s of several variants: at rest for at least 3 s, then
// turns faster than 0.2 rad/s about more than one axis, passing through the rates below 0.2 rad/s
// in well under 0.1 s (the first-generation tracker takes a steady rate below that as bias); gravity and the field keep their size; the
// gyroscope, integrated from the start, gives the attitude, and the room's field turned by that
// attitude is what the magnetometer reads (so the field turns against the body).
TEST(RoomModel, PersonRestsThenMovesAndTheSensorsAgree) {
    const double dt = 1.0 / 1024;
    const double field_size = norm_of(physics::kEarthField);
    for (uint32_t variant : {0u, 1u, 2u, 3u, 1101u, 1108u, 1115u, 1122u, 1129u, 1136u, 2101u, 2136u}) {
        SCOPED_TRACE(variant);
        const physics::MotionScript s = physics::person(variant, 99);
        EXPECT_GE(physics::rest_of(variant), 3.0);
        Quat q = s.attitude;
        double worst_attitude = 0;
        double worst_field = 0;
        double peak_rate = 0;
        double last_still = 0;
        double slow_since = -1;  // start of the current stretch of rates in (0, 0.2) rad/s
        double longest_slow = 0;
        Vec peak_axis{};  // largest rate seen on each axis
        for (int k = 0; k <= 25 * 1024; ++k) {
            const double t = k * dt;
            const physics::Reading r = physics::read(s, t);
            ASSERT_NEAR(norm_of(r.acceleration), physics::kGravity, 1e-9) << t;
            ASSERT_NEAR(norm_of(r.field), field_size, 1e-9) << t;
            EXPECT_EQ(r.temperature, physics::kRoomTemperature);
            EXPECT_EQ(r.pressure, physics::kRoomPressure);
            const double rate = norm_of(r.angular_rate);
            if (t < 3.0) {
                // At rest from the first sample: no rate, the start attitude.
                ASSERT_EQ(rate, 0.0) << t;
                ASSERT_EQ(physics::attitude_at(s, t), s.attitude) << t;
            }
            if (rate == 0 && t < 5) last_still = t;
            peak_rate = std::fmax(peak_rate, rate);
            if (rate > 0 && rate < 0.2) {
                if (slow_since < 0) slow_since = t;
                longest_slow = std::fmax(longest_slow, t - slow_since);
            } else {
                slow_since = -1;
            }
            for (size_t a = 0; a < 3; ++a) peak_axis[a] = std::fmax(peak_axis[a], std::fabs(r.angular_rate[a]));
            worst_attitude = std::fmax(worst_attitude, angle_between(q, physics::attitude_at(s, t)));
            const Vec predicted = in_sensor_axes(q, physics::kEarthField);
            for (size_t a = 0; a < 3; ++a) worst_field = std::fmax(worst_field, std::fabs(predicted[a] - r.field[a]));
            // Midpoint integration of the body rate to the next sample.
            const Vec w = physics::read(s, t + 0.5 * dt).angular_rate;
            const double angle = norm_of(w) * dt;
            if (angle > 0) {
                const double h = std::sin(0.5 * angle) / norm_of(w);
                q = quat_mul(q, {std::cos(0.5 * angle), w[0] * h, w[1] * h, w[2] * h});
            }
        }
        EXPECT_GE(last_still, 3.0);
        EXPECT_GT(peak_rate, 0.4);
        EXPECT_LT(longest_slow, 0.1);
        EXPECT_GT(peak_axis[2], 0.4);   // turns about the vertical
        EXPECT_GT(peak_axis[0], 0.25);  // and tilts
        EXPECT_GT(peak_axis[1], 0.25);
        EXPECT_LT(worst_attitude, 1e-3);
        EXPECT_LT(worst_field, 0.05);  // µT
    }
}

// Variants move differently; the same script gives the same readings whenever it is read; noise is
// a pure function of (seed, time) with the stated size; drift moves the temperature.
TEST(RoomModel, ReadingsAreRepeatableSeededAndDrift) {
    physics::MotionScript a = physics::person(4, 1);
    physics::MotionScript b = physics::person(5, 1);
    double differ = 0;
    for (double t = 0; t < 20; t += 0.25) {
        differ = std::fmax(differ, angle_between(physics::attitude_at(a, t), physics::attitude_at(b, t)));
    }
    EXPECT_GT(differ, 0.1);

    a.noise = true;
    b = a;
    b.seed = 2;
    double sum = 0;
    double squares = 0;
    double seed_diff = 0;
    constexpr int kSamples = 20000;
    for (int k = 0; k < kSamples; ++k) {
        const double t = k / 128.0;
        const physics::Reading r1 = physics::read(a, t);
        const physics::Reading r2 = physics::read(a, t);
        ASSERT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0) << t;
        seed_diff = std::fmax(seed_diff, std::fabs(physics::read(b, t).acceleration[0] - r1.acceleration[0]));
        const double n = physics::noise(7, k * 7812, 3);
        sum += n;
        squares += n * n;
    }
    EXPECT_GT(seed_diff, 0.01);
    EXPECT_NEAR(sum / kSamples, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(squares / kSamples), 1.0, 0.03);
    const physics::Reading rest = physics::read(a, 1.0);
    EXPECT_NEAR(rest.acceleration[2], physics::kGravity, 5 * physics::kAccelerationNoise);
    EXPECT_NE(rest.acceleration[2], physics::kGravity);

    physics::MotionScript warming = physics::still();
    warming.temperature_drift = 0.5;
    EXPECT_DOUBLE_EQ(physics::read(warming, 120.0).temperature, physics::kRoomTemperature + 1.0);
}

// A level sensor at rest reads, in the second generation's fixed point, the room as the model has
// it: gravity on its z axis as a fused acceleration (an even count, the low range), the room's field,
// temperature and pressure (which must lie inside the barometer's range, 70 ± 50 kPa, not to
// saturate), each in its slot with its reading type and within one count of the model's value.
TEST(RoomModel, SecondGenerationFixedPointOfARestingSensor) {
    const host_stream_data_sample_t s =
        wmtk::emu::AccessPointV2Stream::reading_sample(2101, 5'000'000, physics::read(physics::still(), 0));
    const auto& slots = s.data_sample.data.samples.si_data_fixed_array;
    struct Slot {
        int output_class;
        int reading_type;
        Vec value;     // what the room model says (NAN: a one-value slot's unused values)
        double count;  // one count of the slot's fixed point
    };
    const Vec& field = physics::kEarthField;
    const Slot expected[] = {
        {OUTPUT_CLASS_ACCEL, SENSOR_READING_TYPE_FUSED_ACCEL, {0, 0, physics::kGravity}, 2 / 163.835},
        {OUTPUT_CLASS_GYRO, SENSOR_READING_TYPE_MAX21000_GYRO, {0, 0, 0}, 1 / 936.2},
        {OUTPUT_CLASS_MAG, SENSOR_READING_TYPE_MAG5883_MAG, field, 1 / 81.9175},
        {OUTPUT_CLASS_TEMPERATURE,
         SENSOR_READING_TYPE_BMP280_TEMPERATURE,
         {physics::kRoomTemperature, 0, 0},
         1 / 127.99609375},
        {OUTPUT_CLASS_PRESSURE, SENSOR_READING_TYPE_BMP280_PRESSURE, {physics::kRoomPressure, NAN, NAN}, 1 / 655.34},
    };
    for (const Slot& e : expected) {
        const si_generic_fixed_point_sample_t& f = slots[static_cast<size_t>(e.output_class)];
        EXPECT_EQ(f.sensor_reading_type, e.reading_type) << e.output_class;
        si_generic_sample_t decoded{};
        wmtk_si_fixed_to_float(&f, &decoded);
        const Vec got = {decoded.si.v3.si_x, decoded.si.v3.si_y, decoded.si.v3.si_z};
        for (size_t a = 0; a < 3; ++a) {
            if (std::isnan(e.value[a])) continue;
            EXPECT_NEAR(got[a], e.value[a], e.count) << e.output_class << " axis " << a;
        }
    }
    EXPECT_EQ(slots[OUTPUT_CLASS_ACCEL].si.v3.si_z % 2, 0);
}

// The samples an emulated second-generation access point sends for its one mesh member `id`, moving
// as `motion`, over `seconds` of virtual time after "streamb": its type-1 frames on IN 0x81 as the
// host reads them (framing and CRC checked), each sample with its time since the first sample.
struct Streamed {
    double t;
    host_stream_data_sample_t sample;
};
std::vector<Streamed> stream_of(uint32_t id, const physics::MotionScript& motion, double seconds) {
    using wmtk::emu::AccessPointV2Firmware;
    wmtk::platform::install_virtual_clock(1'000'000'000, 0);
    struct Clock {
        ~Clock() { wmtk::platform::remove_virtual_clock(); }
    } clock;
    std::vector<Streamed> out;
    {
        wmtk::emu::Bus bus;
        AccessPointV2Firmware& ap = bus.add<AccessPointV2Firmware>();
        wmtk::emu::MeshMember member;
        member.device_id = id;
        member.hardware_id = 2048;
        ap.firmware().mesh().push_back(member);
        ap.firmware().stream().member(id).motion = motion;
        ap.firmware().stream().stats_period_us = 0;
        libusb_device** list = nullptr;
        libusb_device_handle* h = nullptr;
        EXPECT_GE(libusb_get_device_list(nullptr, &list), 1);
        EXPECT_EQ(libusb_open(list[0], &h), 0);
        libusb_free_device_list(list, 1);
        if (h == nullptr) return out;
        unsigned char start[] = "streamb\r";
        int moved = 0;
        EXPECT_EQ(libusb_bulk_transfer(h, 0x01, start, sizeof start - 1, &moved, 100), 0);
        std::vector<uint8_t> bytes;
        const uint64_t begin = wmtk::platform::peek_virtual_clock_us();
        while (wmtk::platform::peek_virtual_clock_us() - begin < static_cast<uint64_t>(seconds * 1e6)) {
            unsigned char buf[16384];
            int got = 0;
            const int r = libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &got, 20);
            EXPECT_TRUE(r == 0 || r == LIBUSB_ERROR_TIMEOUT) << r;
            bytes.insert(bytes.end(), buf, buf + got);
        }
        libusb_close(h);
        const auto le16 = [&bytes](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
        for (size_t at = 0; at + 12 <= bytes.size();) {
            const uint32_t magic = le16(at) | le16(at + 2) << 16;
            const size_t length = le16(at + 6);
            if (magic != wmtk::emu::AccessPointV2Stream::kMagic || at + 12 + length > bytes.size()) {
                ADD_FAILURE() << "no whole frame at byte " << at << " of " << bytes.size();
                break;
            }
            EXPECT_EQ(le16(at + 8), crc16(&bytes[at + 12], static_cast<uint32_t>(length))) << at;
            if (le16(at + 4) == 1) {
                EXPECT_EQ(length, sizeof(host_stream_data_sample_t));
                Streamed s{0, {}};
                std::memcpy(&s.sample, &bytes[at + 12], std::min(length, sizeof s.sample));
                EXPECT_EQ(s.sample.device_id, id);
                out.push_back(s);
            }
            at += 12 + length;
        }
    }
    for (Streamed& s : out) {
        s.t = static_cast<double>(s.sample.data_sample.wireless_sync_time_us -
                                  out.front().sample.data_sample.wireless_sync_time_us) /
              1e6;
    }
    return out;
}

// A second-generation sensor turning about each of its axes, either way, from a tilted attitude:
// the field it sends (decoded from the frames the emulated access point streams) is the room's
// field in its axes, R(t)^T v with R(t) the start attitude turned by rate * t about that axis, and
// the rate it sends is that turn's. A field that turned with the body would be R v.
TEST(RoomModel, SecondGenerationFieldIsTheRoomsFieldInTheSensorsAxes) {
    const double r = 1.0 / std::sqrt(3.0);
    const Quat start = {r, r, r, 0};
    for (int axis = 0; axis < 3; ++axis) {
        for (double rate : {0.8, -1.3}) {
            SCOPED_TRACE(::testing::Message() << "axis " << axis << " rate " << rate);
            physics::MotionScript s = physics::constant_turn(axis, rate);
            s.attitude = start;
            const std::vector<Streamed> sent = stream_of(2101, s, 10.0);
            ASSERT_GE(sent.size(), 9u * 128);  // 128 Hz
            double worst_field = 0;
            double worst_rate = 0;
            for (const Streamed& k : sent) {
                const auto& slots = k.sample.data_sample.data.samples.si_data_fixed_array;
                si_generic_sample_t field{};
                si_generic_sample_t gyro{};
                wmtk_si_fixed_to_float(&slots[OUTPUT_CLASS_MAG], &field);
                wmtk_si_fixed_to_float(&slots[OUTPUT_CLASS_GYRO], &gyro);
                const double half = 0.5 * rate * k.t;
                Quat turned = {std::cos(half), 0, 0, 0};
                turned[static_cast<size_t>(axis) + 1] = std::sin(half);
                const Vec expected = in_sensor_axes(quat_mul(start, turned), physics::kEarthField);
                const Vec got = {field.si.v3.si_x, field.si.v3.si_y, field.si.v3.si_z};
                const Vec got_rate = {gyro.si.v3.si_x, gyro.si.v3.si_y, gyro.si.v3.si_z};
                for (size_t a = 0; a < 3; ++a) {
                    worst_field = std::fmax(worst_field, std::fabs(got[a] - expected[a]));
                    const double want = static_cast<int>(a) == axis ? rate : 0.0;
                    worst_rate = std::fmax(worst_rate, std::fabs(got_rate[a] - want));
                }
            }
            EXPECT_LT(worst_field, 0.1);  // µT
            EXPECT_LT(worst_rate, 2e-3);  // rad/s: the fixed point's step is 1 / 936.2
        }
    }
}

// Every shipped device set and the default system moves as a person does, each sensor its own way
// and the same on every access point that receives it: no sensor turns from the first sample; two
// loads of one set give the same motion; the knobs choose still sensors, a constant turn, noise and
// drift.
TEST(RoomModel, DeviceSetsMoveAsAPersonUnlessAKnobSaysOtherwise) {
    using wmtk::emu::AccessPointV1Firmware;
    using wmtk::emu::AccessPointV2Firmware;
    // What each access point of a set makes of a few sensors: their scripts and readings 10 s in.
    struct Seen {
        uint32_t id;
        physics::MotionScript script;
        physics::Reading start;
        physics::Reading later;
        double early_rate;  // the largest rate component over the first 3 s, rad/s
    };
    // The largest rate component a sensor reads over its first 3 s, sample by sample at 128 Hz.
    const auto early_rate = [](const auto& reading) {
        double worst = 0;
        for (int k = 0; k < 3 * 128; ++k) {
            const physics::Reading r = reading(k, k / 128.0);
            for (double w : r.angular_rate) worst = std::fmax(worst, std::fabs(w));
        }
        return worst;
    };
    const auto load = [&early_rate](const std::string& text) {
        wmtk::emu::Bus bus;
        std::string error;
        EXPECT_TRUE(wmtk::emu::add_device_set(bus, text, &error)) << error;
        std::vector<Seen> out;
        for (wmtk::emu::Device* d : bus.devices()) {
            if (auto* ap1 = dynamic_cast<AccessPointV1Firmware*>(d)) {
                for (int slot = 0; slot < 6; ++slot) {
                    const wmtk::emu::Motion& m = ap1->stream().sensor(slot).motion;
                    EXPECT_EQ(m.kind, wmtk::emu::Motion::Kind::Script);
                    for (uint32_t id : {1101u, 1102u, 1136u}) {
                        const double early =
                            early_rate([&](int k, double t) { return m.reading(static_cast<uint64_t>(k), t, id); });
                        out.push_back({id, m.script, m.reading(0, 0, id), m.reading(1280, 10, id), early});
                    }
                }
            }
            if (auto* ap2 = dynamic_cast<AccessPointV2Firmware*>(d)) {
                for (uint32_t id : {2101u, 2102u, 2135u}) {
                    const physics::MotionScript& script = ap2->firmware().stream().member(id).motion;
                    const double early = early_rate([&](int, double t) { return physics::read(script, t); });
                    out.push_back({id, script, physics::read(script, 0), physics::read(script, 10), early});
                }
            }
        }
        return out;
    };
    const std::string shipped[] = {"v1_2ap_5sensors.devices", "v1_6ap_36sensors.devices",
                                   "v2_configured_2ap_4sensors.devices", "v2_fresh_2ap_4sensors.devices",
                                   "v2_fresh_12ap_36sensors.devices"};
    std::vector<std::string> texts = {std::string(wmtk::emu::kDefaultDeviceSet)};
    for (const std::string& name : shipped) texts.push_back(devices_file(name));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<Seen> first = load(text);
        const std::vector<Seen> again = load(text);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(first.size(), again.size());
        for (size_t k = 0; k < first.size(); ++k) {
            const Seen& s = first[k];
            EXPECT_EQ(s.script.kind, physics::MotionScript::Kind::Person);
            // At rest: no rate but the gyroscope's own noise floor.
            EXPECT_TRUE(s.script.floor) << s.id;
            EXPECT_LE(s.early_rate, 6 * physics::kRateFloor) << s.id;
            EXPECT_EQ(s.later.acceleration, again[k].later.acceleration);
            // One sensor reads the same on every access point that receives it; two sensors differ.
            for (size_t j = 0; j < k; ++j) {
                if (first[j].id == s.id) {
                    EXPECT_EQ(first[j].later.field, s.later.field) << s.id;
                } else {
                    EXPECT_NE(first[j].later.field, s.later.field) << s.id << " " << first[j].id;
                }
            }
        }
    }

    const std::vector<Seen> turning = load("ap1:turn=0.5,noise=1,drift=0.2;ap2:turn=-1");
    EXPECT_EQ(turning.front().script.kind, physics::MotionScript::Kind::ConstantTurn);
    EXPECT_EQ(turning.front().script.rate, 0.5);
    EXPECT_TRUE(turning.front().script.noise);
    EXPECT_EQ(turning.front().script.temperature_drift, 0.2);
    EXPECT_NEAR(turning.front().start.angular_rate[2], 0.5, 0.01);
    EXPECT_EQ(turning.back().script.kind, physics::MotionScript::Kind::ConstantTurn);
    EXPECT_EQ(turning.back().script.rate, -1.0);
    EXPECT_FALSE(turning.back().script.noise);
    EXPECT_GT(turning.front().early_rate, 0.45);
    for (const Seen& s : load("ap1:motion=still;ap2:motion=still"))
        EXPECT_EQ(s.script.kind, physics::MotionScript::Kind::Still);
    // Every other knob leaves the first 3 s at rest: no rate but the noise floor's, or the knob's noise.
    const struct {
        const char* text;
        double rate;  // rad/s, at most
    } resting[] = {
        {"ap1:motion=still;ap2:motion=still", 6 * physics::kRateFloor},
        {"ap1:motion=person;ap2:motion=person", 6 * physics::kRateFloor},
        {"ap1:drift=0.5;ap2:drift=-1", 6 * physics::kRateFloor},
        {"ap1:noise=1;ap2:noise=1", 6 * physics::kRateNoise},
        {"ap1:motion=still,noise=1,drift=2;ap2:motion=person,noise=1,drift=2", 6 * physics::kRateNoise},
    };
    for (const auto& set : resting) {
        const std::vector<Seen> seen = load(set.text);
        ASSERT_FALSE(seen.empty()) << set.text;
        for (const Seen& s : seen) EXPECT_LE(s.early_rate, set.rate) << set.text << " " << s.id;
    }
    for (const char* bad : {"ap1:turn=fast", "ap1:turn=31", "ap2:noise=2", "ap1:motion=dance",
                            "ap2:drift=", "dock1:drift=1", "sensor2:turn=1"}) {
        wmtk::emu::Bus bus;
        std::string error;
        EXPECT_FALSE(wmtk::emu::add_device_set(bus, bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A sensor turning a quarter turn about z (its gyroscope reading +pi/2 rad/s for 1 s) sees the
// room's field and gravity turned a quarter turn the other way: the field's north component now
// lies along its -y axis and its west component along +x; a quarter turn about x brings gravity
// from +z to +y and the field's vertical component with it.
TEST(EmulatedMotion, RoomVectorsTurnAgainstTheSensor) {
    const double quarter = 1.5707963267948966;
    const double gauss = wmtk::emu::Motion::kGaussPerMicrotesla;
    const Vec& b = physics::kEarthField;
    const std::array<double, 9> z = wmtk::emu::Motion::rotation(2, quarter).at(128, 1.0);
    const double expected_z[9] = {0, 0, 1, 0, 0, quarter, b[1] * gauss, -b[0] * gauss, b[2] * gauss};
    const std::array<double, 9> x = wmtk::emu::Motion::rotation(0, quarter).at(128, 1.0);
    const double expected_x[9] = {0, 1, 0, quarter, 0, 0, b[0] * gauss, b[2] * gauss, -b[1] * gauss};
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_NEAR(z[k], expected_z[k], 1e-12) << k;
        EXPECT_NEAR(x[k], expected_x[k], 1e-12) << k;
    }
}

// A still sensor turned 109.5 degrees about (1, 1, 0) reads the room's gravity and field in its own
// axes, R^T v with R = (1, 2, 2; 2, 1, -2; -2, 2, -1) / 3 the attitude's rotation matrix: gravity
// (1 g up) as R's third row.
TEST(EmulatedMotion, StillAttitudeReadsTheRoomInSensorAxes) {
    const double r = 1.0 / std::sqrt(3.0);
    const std::array<double, 9> v = wmtk::emu::Motion::still_at({r, r, r, 0}).at(0, 0.0);
    const double m[3][3] = {{1, 2, 2}, {2, 1, -2}, {-2, 2, -1}};
    const Vec& b = physics::kEarthField;
    double expected[9] = {-2.0 / 3, 2.0 / 3, -1.0 / 3, 0, 0, 0};
    for (size_t i = 0; i < 3; ++i)
        expected[6 + i] =
            (m[0][i] * b[0] + m[1][i] * b[1] + m[2][i] * b[2]) / 3 * wmtk::emu::Motion::kGaussPerMicrotesla;
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(v[k], expected[k], 1e-12) << k;
}

// Under set/reset drive at 128 Hz the magnetometer reads -field for the first 64 samples of each
// sync second and +field for the rest, settling over the five samples after each flip.
TEST(EmulatedMotion, SetResetFlipsThePolarityEveryHalfSecond) {
    struct Case {
        uint64_t sync;  // within the sync second
        int axis;
        double reading;  // for a field of 1
    };
    const Case cases[] = {
        {0, 0, 1.006},  // first sample after the flip to -field: still at +field
        {40, 0, 1 - 2 * 0.942},
        {60, 1, 1 - 2 * 0.976},
        {100, 2, -1},       // settled
        {1260, 2, -1},      // last sample of the first half
        {1280, 0, -1.006},  // first sample after the flip to +field
        {1300, 1, -1 + 2 * 0.69},
        {2540, 0, 1},
    };
    for (const Case& c : cases) {
        const double reading = wmtk::emu::AccessPointV1Stream::chopped_field(1.0, c.axis, 5 * 2560 + c.sync, 128);
        EXPECT_NEAR(reading, c.reading, 1e-12) << c.sync << " axis " << c.axis;
    }
}

}  // namespace
