#include "recording/property_recordings.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "physics/v1_counts.h"
#include "recording/v1_recording_builder.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace property_test {
namespace {

namespace physics = wmtk::emu::physics;

constexpr uint64_t kSyncPerSecond = 2560;
// The second generation's epoch offset: its sync clock's zero at 2025-12-08 23:59:50.
constexpr uint64_t kEpochMs = 1765238400000ULL - 10'000;

// Sample i's clock offsets since the first sample: both clocks (pauses), the sync clock alone
// (resyncs), and the microcontroller clock's restarts (its value from the restart on).
struct Offsets {
    uint64_t both = 0, sync = 0;
    bool restarted = false;
    uint64_t restart_us = 0;
    int restart_at = 0;
};

Offsets offsets_at(const RecordingSpec& s, int i) {
    Offsets o;
    for (const ClockEvent& e : s.events) {
        if (i < e.at) continue;
        if (e.kind == ClockEvent::pause) o.both += e.us;
        if (e.kind == ClockEvent::resync) o.sync += e.us;
        if (e.kind == ClockEvent::restart && (!o.restarted || e.at >= o.restart_at)) {
            o.restarted = true;
            o.restart_us = e.us;
            o.restart_at = e.at;
        }
    }
    return o;
}

// Microseconds from the first sample to sample i on a clock running `off_ppm` off the nominal
// rate, in whole microseconds in the phase of the output grid (as a sensor's clock counts them).
uint64_t own_us(const RecordingSpec& s, int i) {
    const auto at = [&s](int64_t k) { return k * (1'000'000 + s.off_ppm) / static_cast<int64_t>(s.rate); };
    return static_cast<uint64_t>(at(i + 1) - at(1));
}

uint64_t v1_time_us(uint64_t sync) {
    return sync / kSyncPerSecond * 1'000'000 + sync % kSyncPerSecond * 390'625 / 1000;
}

// A small deterministic noise of sample k's channel c: the sensors never read twice alike, so a
// sample out of its place shows.
int noise(uint64_t k, uint64_t c, int amplitude) {
    uint64_t z = (k * 16 + c) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    return static_cast<int>(z % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
}

// Whether sample i is pressed: 40 samples of every 700 of the motion; a press starts at the first.
bool pressing(const RecordingSpec& s, int i) { return (i + s.motion) % 700 >= 300 && (i + s.motion) % 700 < 340; }
bool press_starts(const RecordingSpec& s, int i) { return (i + s.motion) % 700 == 300; }

uint16_t plus(uint16_t v, int d) { return static_cast<uint16_t>(std::clamp(static_cast<int>(v) + d, 0, 65535)); }

Recording make_first(const RecordingSpec& s) {
    Recording r;
    r.spec = s;
    wmtk_test::V1RecordingBuilder b(7);
    b.header().device_id = s.id;
    b.header().sample_rate = static_cast<uint16_t>(s.rate);
    // The encoder writes one temperature reading a sample, as a sensor that does not decimate: a
    // header that said otherwise would have the converter divide it out of its range.
    b.header().decimation = 1;
    constexpr std::pair<unsigned, uint32_t> kCodes[] = {{20, 0},  {32, 1},  {40, 2},  {64, 3},  {80, 4},
                                                        {128, 5}, {256, 6}, {512, 7}, {640, 8}, {1280, 9}};
    const auto* code =
        std::find_if(std::begin(kCodes), std::end(kCodes), [&](const auto& c) { return c.first == s.rate; });
    if (code == std::end(kCodes)) throw std::invalid_argument("no first-generation rate");
    b.conf().output_rate_code = code->second;
    b.conf().accel_full_scale = true;
    const auto record = physics::v1_calibration_record(s.id, 6);
    physics::V1Calibration cal;
    physics::parse_v1_calibration(record, cal);
    wmtk_test::V1Blob blob;
    blob.fill(0xFF);
    std::copy_n(record.begin(), 1448, blob.begin());  // as the sensor stores it
    b.calibration(blob);
    b.header().calibration_version = 6;
    physics::V1Encoding how;
    how.sample_rate = static_cast<int>(s.rate);
    how.full_scale = true;
    how.gyro_temperature = true;
    const uint64_t step = b.sync_step();
    const uint64_t start = wmtk_test::kV1StartSync + static_cast<uint64_t>(s.shift_us / 1'000'000 * 2560) +
                           static_cast<uint64_t>(s.sync_us * 2560 / 1'000'000);
    b.motion([&s, &cal, how, step, start](uint64_t k) {
        const uint64_t m = k + static_cast<uint64_t>(s.motion);
        const physics::V1Counts c = physics::v1_counts(
            cal, wmtk::samples::sample_reading(static_cast<double>(m % 3200) / s.rate), start + step * k, how);
        wmtk_test::V1RawSample raw;
        raw.temperature = static_cast<uint16_t>(std::lround(c.temperature));
        for (std::size_t a = 0; a < 3; ++a) {
            raw.acc[a] = plus(c.accel[a], noise(m, a, 64));
            raw.gyro[a] = plus(c.gyro[a], noise(m, 3 + a, 64));
            raw.mag[a] = c.mag[a];
        }
        raw.button = s.buttons && pressing(s, static_cast<int>(k));
        return raw;
    });
    const uint32_t per_block = b.full_block_samples();
    // Runs between pauses; each starts a block of its own, as the sensor does after a pause.
    std::vector<int> cuts{0};
    for (const ClockEvent& e : s.events)
        if (e.kind == ClockEvent::pause && e.at > 0 && e.at < s.samples) cuts.push_back(e.at);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(s.samples);
    for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
        const int first = cuts[run];
        const uint64_t pause_counts = offsets_at(s, first).both * kSyncPerSecond / 1'000'000;
        const uint64_t sync = start + step * static_cast<uint64_t>(first) + pause_counts;
        b.add_samples(static_cast<uint32_t>(cuts[run + 1] - first), sync);
        for (int i = first; i < cuts[run + 1]; i += static_cast<int>(per_block)) {
            std::vector<int> in;
            for (int k = i; k < std::min(i + static_cast<int>(per_block), cuts[run + 1]); ++k) in.push_back(k);
            r.sectors.push_back(in);
        }
        for (int i = first; i < cuts[run + 1]; ++i)
            r.time.push_back(v1_time_us(sync + step * static_cast<uint64_t>(i - first)));
    }
    r.bytes = b.build();
    r.first_data = static_cast<std::size_t>(b.first_data_block());
    return r;
}

Recording make_second(const RecordingSpec& s) {
    Recording r;
    r.spec = s;
    v2rec::FileHeader header;
    header.monitor_id = s.id;
    header.microcontroller_time_us += kV2RunningUs;  // the file made a few seconds before the first sample
    // Another recording's file was opened at its own time: its header's clock and date move with
    // its samples (a reboot's clock, counting from power-on, has no file of its own here).
    if (s.shift_us + s.mcu_us > -static_cast<int64_t>(header.microcontroller_time_us)) {
        header.microcontroller_time_us += s.shift_us + s.mcu_us;
        std::tm date{};
        date.tm_year = header.year;
        date.tm_mon = header.month;
        date.tm_mday = header.day;
        date.tm_hour = header.hour;
        date.tm_min = header.minute;
        date.tm_sec = header.second + static_cast<int>(s.shift_us / 1'000'000);
        const std::time_t at = timegm(&date);
        std::tm moved{};
        gmtime_r(&at, &moved);
        header.year = static_cast<uint8_t>(moved.tm_year);
        header.month = static_cast<uint8_t>(moved.tm_mon);
        header.day = static_cast<uint8_t>(moved.tm_mday);
        header.hour = static_cast<uint8_t>(moved.tm_hour);
        header.minute = static_cast<uint8_t>(moved.tm_min);
        header.second = static_cast<uint8_t>(moved.tm_sec);
    }
    v2rec::V2RecordingBuilder b(header);
    v2rec::configure_motion(b, s.rate);
    b.pad_block();
    r.first_data = b.position() / kSector;
    const uint64_t sync0 =
        static_cast<uint64_t>(static_cast<int64_t>(v2rec::kSync0) + kV2RunningUs + s.shift_us + s.sync_us);
    const uint64_t mcu0 =
        static_cast<uint64_t>(static_cast<int64_t>(v2rec::kMcu0) + kV2RunningUs + s.shift_us + s.mcu_us);
    const Offsets last = offsets_at(s, s.samples - 1);
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < s.samples; ++i) {
        const Offsets o = offsets_at(s, i);
        const uint64_t t = own_us(s, i) + o.both;
        const uint64_t mcu =
            o.restarted ? o.restart_us + t - (own_us(s, o.restart_at) + offsets_at(s, o.restart_at).both) : mcu0 + t;
        all.push_back(v2rec::motion_sample(i + s.motion, s.rate, sync0 + t + o.sync, mcu));
        r.time.push_back(kEpochMs * 1000 + sync0 + t + last.sync);
    }
    const auto nominal = static_cast<int16_t>(static_cast<uint16_t>(1'000'000 / s.rate));
    std::vector<int> starts;  // a block ends before each clock event, as the sensor's does
    for (const ClockEvent& e : s.events)
        if (!s.blocks_run_on) starts.push_back(e.at);
    std::sort(starts.begin(), starts.end());
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<int>(at));
        const std::size_t stop = next == starts.end() ? all.size() : static_cast<std::size_t>(*next);
        const std::vector<filtered_data_sample_t> some(
            all.begin() + static_cast<std::ptrdiff_t>(at),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(stop, at + 64)));
        const v2rec::CompressedBlock block = b.compressed(some, nominal, s.id, kEpochMs);
        const std::size_t sector = block.offset / kSector - r.first_data;
        if (r.sectors.size() <= sector) r.sectors.resize(sector + 1);
        for (std::size_t k = 0; k < block.encoded_samples.size(); ++k)
            r.sectors[sector].push_back(static_cast<int>(at + k));
        const std::size_t end = at + block.encoded_samples.size();
        // A press of button 1 while a block fills, written after it and stamped 1 ms after its
        // last sample.
        bool pressed = false;
        for (std::size_t i = at; i < end; ++i) pressed = pressed || (s.buttons && press_starts(s, static_cast<int>(i)));
        if (pressed) {
            const filtered_data_sample_t& last_sample = all[end - 1];
            b.button_press(BUTTON_1_SINGLE_PRESS, last_sample.microcontroller_time_us + 1000,
                           last_sample.wireless_sync_time_us + 1000, 0);
        }
        at = end;
    }
    b.pad_block();
    r.bytes = b.bytes();
    return r;
}

}  // namespace

Recording make_recording(const RecordingSpec& spec) {
    return spec.generation == Generation::first ? make_first(spec) : make_second(spec);
}

RecordingSpec spec(const char* name, Generation g, unsigned rate, int samples, std::vector<ClockEvent> events,
                   int64_t off_ppm, bool buttons) {
    RecordingSpec s;
    s.name = name;
    s.generation = g;
    s.rate = rate;
    s.samples = samples;
    s.events = std::move(events);
    s.off_ppm = off_ppm;
    s.buttons = buttons;
    return s;
}

namespace {
constexpr uint64_t kS = 1'000'000;
using G = Generation;
using E = ClockEvent;
}  // namespace

// Short recordings, for the suite.
std::vector<RecordingSpec> short_recordings() {
    return {
        spec("v1 128 Hz 10 s", G::first, 128, 1280, {}, 0, true),
        spec("v1 20 Hz 20 s", G::first, 20, 400),
        spec("v1 128 Hz bursts", G::first, 128, 1536, {{E::pause, 512, 5 * kS}, {E::pause, 1024, 5 * kS}}, 0, true),
        spec("v2 128 Hz 10 s", G::second, 128, 1280, {}, 0, true),
        spec("v2 20 Hz 20 s", G::second, 20, 400),
        spec("v2 400 Hz 4 s", G::second, 400, 1600, {}, 0, true),
        spec("v2 128 Hz pause", G::second, 128, 1280, {{E::pause, 640, 3 * kS}}, 0, true),
        spec("v2 128 Hz 0.5 % slow", G::second, 128, 1280, {}, 5000),
        spec("v2 128 Hz resync", G::second, 128, 1280, {{E::resync, 700, 2 * kS}}, 0, true),
        spec("v2 128 Hz restart", G::second, 128, 1280, {{E::restart, 700, 1'100'000}}),
    };
}

// Longer ones besides, for the long run: minutes, bursts, several events.
std::vector<RecordingSpec> long_recordings() {
    std::vector<RecordingSpec> all = short_recordings();
    const std::vector<RecordingSpec> more = {
        spec("v1 1280 Hz 4 s", G::first, 1280, 5120),
        spec("v1 128 Hz 2 min", G::first, 128, 15360, {}, 0, true),
        spec("v1 20 Hz 3 min bursts", G::first, 20, 3600, {{E::pause, 1200, 50 * kS}, {E::pause, 2400, 50 * kS}}),
        spec("v2 128 Hz 2 min", G::second, 128, 15360),
        spec("v2 128 Hz resync and restart", G::second, 128, 3200,
             {{E::resync, 1000, 3 * kS}, {E::restart, 2000, 1'200'000}}),
        spec("v2 20 Hz 3 min bursts", G::second, 20, 3600, {{E::pause, 1200, 50 * kS}, {E::pause, 2400, 50 * kS}}),
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

RecordingSpec long_run_recording(const std::string& name) {
    for (RecordingSpec& s : long_recordings())
        if (s.name == name) return s;
    return {};
}

}  // namespace property_test
