// The emulated second-generation access point's frame stream.
#include "firmware/ap2_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/frame_firmware.h"
#include "firmware/v2_firmware.h"

#include <wmtk/v2_compression.h>
#include <wmtk/v2_public_types.h>

namespace wmtk::emu {

namespace {

// Payload type codes written into the frame header; the value that gets used decides how the host
// reads the payload.
constexpr uint16_t kTypeSample = 1;
constexpr uint16_t kTypeStats = 2;
constexpr uint16_t kTypeWireless = 3;
constexpr uint16_t kTypeEventCount = 4;
constexpr uint16_t kTypeErrorState = 5;
constexpr uint16_t kTypeSyncBox = 6;
constexpr uint16_t kTypeCompressed = 7;
constexpr uint16_t kTypeStatus = 8;
// A compressed block is sent once it holds this many samples, even if more would still fit.
constexpr size_t kBlockSamples = 13;
// First byte of a button-event payload, ahead of the element count and two zero bytes.
constexpr uint8_t kWirelessButtonEvent = 11;
// Size of one button-event element: 28 bytes of fixed fields (two 64-bit times and three 32-bit
// values), then a zero-padded label of up to 24 bytes including its terminating NUL.
constexpr size_t kButtonSize = 52;
// Output rate, in Hz, for a member whose CONFIG_V2_OUTPUT_RATE is 0; it also keeps due_us from
// dividing by zero.
constexpr uint32_t kDefaultRate = 128;

// Copies an object's bytes exactly as they lie in memory, padding included; callers zero their
// structs first so that the padding bytes are zero too.
Bytes bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

// Fills a zeroed generic float sample with the reading type and three components, then converts it
// with the shared float-to-fixed routine, so every field the conversion does not set stays zero.
si_generic_fixed_point_sample_t fixed(sensor_reading_type_t type, float x, float y, float z) {
    si_generic_sample_t f{};
    f.sensor_reading_type = static_cast<uint8_t>(type);
    f.si.v3.si_x = x;
    f.si.v3.si_y = y;
    f.si.v3.si_z = z;
    si_generic_fixed_point_sample_t out{};
    wmtk_si_float_to_fixed(&f, &out);
    return out;
}

}  // namespace

AccessPointV2Stream::AccessPointV2Stream(V2TextFirmware& owner) : owner_(owner) {}

// Builds the 12-byte header (magic, type, payload length, CRC of the payload only, reserved zero),
// all little-endian, and appends the payload after it.
Bytes AccessPointV2Stream::frame(uint16_t type, const Bytes& payload) {
    Bytes out;
    put_le32(out, kMagic);
    put_le16(out, type);
    put_le16(out, static_cast<uint16_t>(payload.size()));
    put_le16(out, frame_crc16(payload));
    put_le16(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// v holds acceleration in 0–2, angular rate in 3–5 and field in 6–8; temperature and pressure fill
// only the x component of their slots. The memset matters because sample_frame sends the struct's
// raw bytes.
host_stream_data_sample_t AccessPointV2Stream::make_sample(uint32_t device_id, uint64_t time_us,
                                                           const std::array<double, 9>& v, double temperature_c,
                                                           double pressure_kpa) {
    host_stream_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    s.device_id = device_id;
    s.data_sample.wireless_sync_time_us = time_us;
    // The microcontroller time is set a fixed 10^12 µs behind the sync time; produce overwrites it
    // with the member's own clock.
    s.data_sample.microcontroller_time_us = time_us - 1'000'000'000'000ull;
    auto& slots = s.data_sample.data.samples;
    const auto f = [](double d) { return static_cast<float>(d); };
    slots.si_data_fixed_array[OUTPUT_CLASS_ACCEL] = fixed(SENSOR_READING_TYPE_FUSED_ACCEL, f(v[0]), f(v[1]), f(v[2]));
    slots.si_data_fixed_array[OUTPUT_CLASS_GYRO] = fixed(SENSOR_READING_TYPE_MAX21000_GYRO, f(v[3]), f(v[4]), f(v[5]));
    slots.si_data_fixed_array[OUTPUT_CLASS_MAG] = fixed(SENSOR_READING_TYPE_MAG5883_MAG, f(v[6]), f(v[7]), f(v[8]));
    slots.si_data_fixed_array[OUTPUT_CLASS_TEMPERATURE] =
        fixed(SENSOR_READING_TYPE_BMP280_TEMPERATURE, f(temperature_c), 0, 0);
    slots.si_data_fixed_array[OUTPUT_CLASS_PRESSURE] =
        fixed(SENSOR_READING_TYPE_BMP280_PRESSURE, f(pressure_kpa), 0, 0);
    return s;
}

host_stream_data_sample_t AccessPointV2Stream::reading_sample(uint32_t device_id, uint64_t time_us,
                                                              const physics::Reading& r) {
    // Flattens the reading into the slot order make_sample expects.
    const std::array<double, 9> v = {r.acceleration[0], r.acceleration[1], r.acceleration[2],
                                     r.angular_rate[0], r.angular_rate[1], r.angular_rate[2],
                                     r.field[0],        r.field[1],        r.field[2]};
    return make_sample(device_id, time_us, v, r.temperature, r.pressure);
}

Bytes AccessPointV2Stream::sample_frame(const host_stream_data_sample_t& s) {
    // A type-1 frame whose payload is the whole host sample struct, byte for byte.
    return frame(kTypeSample, bytes_of(&s, sizeof s));
}

// Unlike ranging_sample, this puts fixed values into the microcontroller and range-record times
// (77, time_us + 5, 1234), and it returns a finished frame.
Bytes AccessPointV2Stream::ranging_frame(uint32_t device_id, uint64_t time_us, uint32_t remote_id, uint64_t anchor) {
    host_stream_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    s.device_id = device_id;
    s.data_sample.wireless_sync_time_us = time_us;
    s.data_sample.microcontroller_time_us = 77;
    s.data_sample.flags = FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA;
    wireless_packet_range_data_t r{};
    r.wireless_sync_time_us = time_us + 5;
    r.stm32_time_us = 1234;
    r.remote_device_id = remote_id;
    r.anchor_timestamp = anchor;
    // The range record is copied into the sample's data field, and the ranging flag above marks
    // the data as ranging data.
    std::memcpy(&s.data_sample.data.range_data_value, &r, sizeof r);
    return sample_frame(s);
}

// Used by produce_events: both the sample and the range record take the caller's sync and
// microcontroller times.
host_stream_data_sample_t AccessPointV2Stream::ranging_sample(uint32_t device_id, uint64_t time_us, uint64_t mcu_us,
                                                              uint32_t remote_id, uint64_t anchor) {
    host_stream_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    s.device_id = device_id;
    s.data_sample.wireless_sync_time_us = time_us;
    s.data_sample.microcontroller_time_us = mcu_us;
    s.data_sample.flags = FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA;
    wireless_packet_range_data_t r{};
    r.wireless_sync_time_us = time_us;
    r.stm32_time_us = mcu_us;
    r.remote_device_id = remote_id;
    r.anchor_timestamp = anchor;
    std::memcpy(&s.data_sample.data.range_data_value, &r, sizeof r);
    return s;
}

uint64_t AccessPointV2Stream::anchor_ticks(uint64_t time_us) {
    // 63.8976 ticks per ns: 638976 per 10 µs; the clock wraps at 2^40.
    constexpr uint64_t kWrap = uint64_t{1} << 40;
    // Reducing time_us modulo 2^40 before multiplying keeps the product below 2^60, so it cannot
    // overflow 64 bits. Example: time_us = 1 gives 638976 / 10 = 63897 (truncated); time_us = 10
    // gives 638976.
    return ((time_us % kWrap) * 638'976 / 10) % kWrap;
}

// The encoder starts fresh on every call, so produce re-encodes the whole pending block each time
// it adds a sample.
Bytes AccessPointV2Stream::compressed_frame(uint32_t device_id, const std::vector<host_stream_data_sample_t>& samples) {
    v2_compressed_host_records_t block;
    std::memset(&block, 0, sizeof block);
    block.device_id = device_id;
    v2_compressed_record_encode_tracking tracking;
    // The encoder's time step comes from the first two samples' sync times; a single sample uses a
    // fixed 7812.
    const int32_t delta = samples.size() > 1 ? static_cast<int32_t>(samples[1].data_sample.wireless_sync_time_us -
                                                                    samples[0].data_sample.wireless_sync_time_us)
                                             : 7812;
    v2_compressed_records_t_init(&tracking, nullptr, &block.compressed_data, delta,
                                 COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE);
    for (const host_stream_data_sample_t& s : samples) {
        filtered_data_sample_t f;
        std::memcpy(&f, &s.data_sample, sizeof f);
        // An append that fails makes the whole result empty; produce uses that empty result to
        // tell that the block is full.
        if (!v2_compressed_records_t_append_sample_reading(&tracking, &block.compressed_data, &f,
                                                           CONFIG_V2_SI_SD_DATA_LOGGING_OFF)) {
            return {};
        }
    }
    return frame(kTypeCompressed, bytes_of(&block, sizeof block));
}

// Payload of 12 bytes: the clock as le64, then the queue size as le32.
Bytes AccessPointV2Stream::stats_frame(uint64_t clock_us, uint32_t queue) {
    Bytes p;
    put_le64(p, clock_us);
    put_le32(p, queue);
    return frame(kTypeStats, p);
}

// Payload of 8 bytes: event, then count, both le32.
Bytes AccessPointV2Stream::event_count_frame(uint32_t event, uint32_t count) {
    Bytes p;
    put_le32(p, event);
    put_le32(p, count);
    return frame(kTypeEventCount, p);
}

// Payload of 8 bytes: state, then status, both le32.
Bytes AccessPointV2Stream::error_state_frame(uint32_t state, uint32_t status) {
    Bytes p;
    put_le32(p, state);
    put_le32(p, status);
    return frame(kTypeErrorState, p);
}

Bytes AccessPointV2Stream::status_frame(uint32_t device_id, int32_t rssi, uint32_t wireless_percent,
                                        uint32_t millivolts, uint32_t percent, uint32_t minutes) {
    Bytes p;
    // rssi goes out as its two's-complement bits, so -60 is written as 0xFFFFFFC4.
    for (uint32_t v : {device_id, static_cast<uint32_t>(rssi), wireless_percent, millivolts, percent, minutes}) {
        put_le32(p, v);
    }
    return frame(kTypeStatus, p);
}

Bytes AccessPointV2Stream::sync_box_frame(uint8_t data_type, uint64_t wireless_us, uint16_t field_or_pin,
                                          uint32_t value) {
    // Layout: the data type byte and seven zero bytes, le64 wireless time, le64 microcontroller
    // time (10^12 µs earlier), then 8 bytes of type-specific data. That makes 32 bytes,
    // zero-padded to 40.
    Bytes p = {data_type, 0, 0, 0, 0, 0, 0, 0};
    put_le64(p, wireless_us);
    put_le64(p, wireless_us - 1'000'000'000'000ull);
    if (data_type == 3) {
        // Edge detect: pin, time, edge.
        put_le16(p, field_or_pin);
        // The edge record's own time field is always 99.
        put_le32(p, 99);
        put_le16(p, static_cast<uint16_t>(value));
    } else {
        // Query: field, reserved, result.
        put_le16(p, field_or_pin);
        put_le16(p, 0);
        put_le32(p, value);
    }
    p.resize(40, 0);
    return frame(kTypeSyncBox, p);
}

// The count byte is written as given, not taken from events.size(). Each element is sent as time,
// microcontroller time 4242, option (e[2]), event (e[1]), device (e[0]), then the label "Left
// Wrist" with its NUL, padded to 52 bytes.
Bytes AccessPointV2Stream::button_frame(const std::vector<std::array<uint32_t, 3>>& events, uint8_t count,
                                        uint64_t event_time_us) {
    Bytes p = {kWirelessButtonEvent, count, 0, 0};
    for (const auto& e : events) {
        // {device id, button event, selected option}
        const size_t at = p.size();
        put_le64(p, event_time_us);
        put_le64(p, 4242);
        put_le32(p, e[2]);
        put_le32(p, e[1]);
        put_le32(p, e[0]);
        const char label[] = "Left Wrist";
        p.insert(p.end(), label, label + sizeof label);
        p.resize(at + kButtonSize, 0);
    }
    // Resizing sets the payload to exactly 232 bytes, filling with zeros.
    p.resize(232, 0);
    return frame(kTypeWireless, p);
}

Bytes AccessPointV2Stream::button_frame(uint32_t device_id, const ButtonPress& press, uint64_t event_time_us,
                                        uint64_t mcu_us) {
    Bytes p = {kWirelessButtonEvent, 1, 0, 0};
    put_le64(p, event_time_us);
    put_le64(p, mcu_us);
    put_le32(p, press.option);
    put_le32(p, press.button_event);
    put_le32(p, device_id);
    constexpr size_t kLabel = kButtonSize - 28;
    // kLabel is 24, so at most 23 label characters are copied (a 30-character label keeps its
    // first 23). The NUL comes from the zero padding that resize adds.
    const size_t n = std::min(press.label.size(), kLabel - 1);
    p.insert(p.end(), press.label.begin(), press.label.begin() + static_cast<std::ptrdiff_t>(n));
    p.resize(232, 0);
    return frame(kTypeWireless, p);
}

void AccessPointV2Stream::answer_pin_query(uint16_t field, uint32_t level) {
    constexpr uint8_t kQuery = 1;
    // Stamped with the sync clock at the moment of the call, and queued through inject, so it goes
    // out at the start of the next pump.
    inject(sync_box_frame(kQuery, owner_.sync_clock_us(), field, level));
}

// Sample numbering restarts at 0 and any half-filled compressed blocks are thrown away. sent_ is
// kept across restarts. The first statistics frame falls one period after the start.
void AccessPointV2Stream::on_start() {
    running_ = true;
    start_us_ = owner_.device().now_us();
    events_from_us_ = start_us_;
    next_stats_us_ = start_us_ + stats_period_us;
    next_index_.clear();
    blocks_.clear();
}

uint64_t AccessPointV2Stream::due_us(const Member& member, uint32_t rate, uint64_t n) const {
    // Computed from n every time rather than accumulated, so truncation never builds up. Example:
    // rate 128, phase 0, n = 3 gives start + 3,000,000 / 128 = start + 23437.
    return start_us_ + member.phase_us + n * 1'000'000u / rate;
}

uint64_t AccessPointV2Stream::mcu_us(const Member& member, uint32_t device_id, uint64_t due) {
    // Default offset is device_id × 1,000,003 µs; for id 2001 that is 2,001,006,003 µs.
    const int64_t offset = member.mcu_offset_us.value_or(static_cast<int64_t>(device_id) * 1'000'003);
    return static_cast<uint64_t>(static_cast<int64_t>(due) + offset);
}

void AccessPointV2Stream::produce_events(uint64_t until_us, Bytes& out) {
    // The window is inclusive at both ends, and events_from_us_ moves to until_us + 1 at the end.
    // A second call for the same time therefore returns here, and no event is sent twice.
    if (until_us < events_from_us_) return;
    const uint64_t now = owner_.device().now_us();
    // The sync clock at an earlier virtual time.
    const auto sync_at = [&](uint64_t t) { return owner_.sync_clock_us() - (now - t); };
    const auto in_window = [&](uint64_t t) { return t >= events_from_us_ && t <= until_us; };
    std::vector<std::pair<uint64_t, Bytes>> due;
    // Button presses and ranging come only from members in the owner's mesh; member() creates a
    // default configuration for any that have none yet.
    for (const MeshMember& m : owner_.mesh()) {
        const Member& cfg = member(m.device_id);
        for (const ButtonPress& press : cfg.button_presses) {
            const uint64_t t = start_us_ + press.at_us;
            if (in_window(t))
                due.emplace_back(t, button_frame(m.device_id, press, sync_at(t), mcu_us(cfg, m.device_id, t)));
        }
        if (cfg.ranging_period_us == 0) continue;
        // Measurement n (from 1) at start + n periods.
        const uint64_t since = events_from_us_ - start_us_;
        // Starts at the first measurement not yet sent: ceil(since / period), but never below 1.
        // Example: period 250,000 and since 600,000 give n = 3, at start + 750,000.
        for (uint64_t n = std::max<uint64_t>(1, (since + cfg.ranging_period_us - 1) / cfg.ranging_period_us);; ++n) {
            const uint64_t t = start_us_ + n * cfg.ranging_period_us;
            if (t > until_us) break;
            const uint64_t sync = sync_at(t);
            const host_stream_data_sample_t r = ranging_sample(m.device_id, sync, mcu_us(cfg, m.device_id, t),
                                                               cfg.ranging_remote_id, anchor_ticks(sync));
            due.emplace_back(t, sample_frame(r));
        }
    }
    constexpr uint8_t kEdgeDetect = 3;
    // Sync box edges do not depend on the mesh.
    for (const SyncBoxEdge& e : sync_box_edges) {
        const uint64_t t = start_us_ + e.at_us;
        if (in_window(t)) due.emplace_back(t, sync_box_frame(kEdgeDetect, sync_at(t), e.pin, e.edge));
    }
    // Being stable, the sort keeps build order when times are equal: per member, button presses
    // before ranging, members in mesh order, and sync box edges last.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, f] : due) out.insert(out.end(), f.begin(), f.end());
    events_from_us_ = until_us + 1;
}

uint64_t AccessPointV2Stream::next_event_us() const {
    uint64_t next = UINT64_MAX;
    const auto consider = [&](uint64_t t) {
        if (t >= events_from_us_) next = std::min(next, t);
    };
    // Goes over every scripted member in members_, not the mesh. Only each member's next ranging
    // time is needed, and it uses the same rounding-up formula as produce_events.
    for (const auto& [id, cfg] : members_) {
        for (const ButtonPress& press : cfg.button_presses) consider(start_us_ + press.at_us);
        if (cfg.ranging_period_us == 0) continue;
        const uint64_t since = events_from_us_ - start_us_;
        consider(start_us_ + std::max<uint64_t>(1, (since + cfg.ranging_period_us - 1) / cfg.ranging_period_us) *
                                 cfg.ranging_period_us);
    }
    for (const SyncBoxEdge& e : sync_box_edges) consider(start_us_ + e.at_us);
    return next;
}

void AccessPointV2Stream::produce(uint64_t until_us, Bytes& out) {
    for (const MeshMember& m : owner_.mesh()) {
        const uint32_t rate = m.config[CONFIG_V2_OUTPUT_RATE] != 0 ? m.config[CONFIG_V2_OUTPUT_RATE] : kDefaultRate;
        const Member& cfg = member(m.device_id);
        // The next sample number is kept per device across calls, so each call continues where the
        // last one stopped.
        uint64_t& n = next_index_[m.device_id];
        for (;;) {
            const uint64_t due = due_us(cfg, rate, n);
            if (due > until_us) break;
            // A lost or dropped-out sample still uses up its number, so later samples keep their
            // timing and numbering.
            const uint64_t number = n++;
            const uint64_t since_start = due - start_us_;
            // Example dropout: from 1,000,000 for 500,000 µs. A sample due 1,200,000 after the
            // start is skipped; one due at 1,500,000 is sent.
            if (cfg.lost.count(number) != 0 ||
                (since_start >= cfg.dropout_from_us && since_start - cfg.dropout_from_us < cfg.dropout_us))
                continue;
            const double t = static_cast<double>(since_start) / 1e6;
            // The sync clock at the sample's due time, worked out the same way as sync_at in
            // produce_events.
            uint64_t wireless = owner_.sync_clock_us() - (owner_.device().now_us() - due);
            if (number >= cfg.sync_jump_at) wireless += cfg.sync_jump_us;
            host_stream_data_sample_t s = reading_sample(m.device_id, wireless, physics::read(cfg.motion, t));
            uint64_t mcu = mcu_us(cfg, m.device_id, due);
            if (number >= cfg.mcu_back_at) mcu -= cfg.mcu_back_us;
            s.data_sample.microcontroller_time_us = mcu;
            if (!cfg.compressed) {
                const Bytes f = sample_frame(s);
                out.insert(out.end(), f.begin(), f.end());
                sent_.push_back({m.device_id, s});
                continue;
            }
            // A block goes out when it holds 13 samples or the next one no longer fits.
            std::vector<host_stream_data_sample_t>& block = blocks_[m.device_id];
            block.push_back(s);
            // The block is re-encoded with the new sample. If it no longer fits, the earlier
            // samples go out without it and s starts the next block.
            Bytes f = compressed_frame(m.device_id, block);
            if (f.empty()) {
                block.pop_back();
                f = compressed_frame(m.device_id, block);
                out.insert(out.end(), f.begin(), f.end());
                // Compressed samples are recorded in sent_ only when their block leaves, so a
                // partial block held at stop never shows up there.
                for (const auto& b : block) sent_.push_back({m.device_id, b});
                block.assign(1, s);
            } else if (block.size() == kBlockSamples) {
                out.insert(out.end(), f.begin(), f.end());
                for (const auto& b : block) sent_.push_back({m.device_id, b});
                block.clear();
            }
        }
    }
}

void AccessPointV2Stream::pump() {
    Device& d = owner_.device();
    const uint64_t now = d.now_us();
    Bytes out;
    // Within one transfer, injected bytes come first, then timed bytes that are due (in time
    // order), then samples, events and statistics.
    for (Bytes& b : injected_) out.insert(out.end(), b.begin(), b.end());
    injected_.clear();
    while (!timed_.empty() && timed_.begin()->first <= now) {
        for (Bytes& b : timed_.begin()->second) out.insert(out.end(), b.begin(), b.end());
        timed_.erase(timed_.begin());
    }
    if (running_) {
        produce(now, out);
        produce_events(now, out);
        // One statistics frame per period, each with the sync clock of its own instant.
        for (; stats_period_us != 0 && next_stats_us_ <= now; next_stats_us_ += stats_period_us) {
            const Bytes f = stats_frame(owner_.sync_clock_us() - (now - next_stats_us_), queue_size);
            out.insert(out.end(), f.begin(), f.end());
        }
    }
    if (!out.empty()) {
        // After a delivery nothing is scheduled; the host's next IN wait calls pump again through
        // on_in_wait.
        d.deliver_in(kEndpoint, std::move(out));
        return;
    }
    // Nothing due now: come back when the next frame is.
    uint64_t next = UINT64_MAX;
    if (!timed_.empty()) next = timed_.begin()->first;
    if (running_) {
        if (stats_period_us != 0) next = std::min(next, next_stats_us_);
        next = std::min(next, next_event_us());
        for (const MeshMember& m : owner_.mesh()) {
            const uint32_t rate = m.config[CONFIG_V2_OUTPUT_RATE] != 0 ? m.config[CONFIG_V2_OUTPUT_RATE] : kDefaultRate;
            // The due time of each mesh member's next sample number, using the same rate fallback
            // as produce.
            next = std::min(next, due_us(member(m.device_id), rate, next_index_[m.device_id]));
        }
    }
    // pump_pending_ allows only one scheduled callback at a time. A next time that has already
    // passed is scheduled 1 µs ahead.
    if (next == UINT64_MAX || pump_pending_) return;
    pump_pending_ = true;
    d.schedule(next > now ? next - now : 1, [this] {
        pump_pending_ = false;
        // The callback pumps only when the host has read everything queued on IN 0x81; otherwise
        // the next IN wait does the pumping.
        if (owner_.device().queued_in(kEndpoint) == 0) pump();
    });
}

void AccessPointV2Stream::on_in_wait() {
    // Does nothing when a scheduled pump will run anyway or data is still waiting to be read.
    if (pump_pending_ || owner_.device().queued_in(kEndpoint) != 0) return;
    pump();
}

}  // namespace wmtk::emu
