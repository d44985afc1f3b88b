// The emulated first-generation access point's sample stream.
#include "firmware/ap1_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/ap1_firmware.h"
#include "firmware/sensor_v1_firmware.h"

namespace wmtk::emu {

namespace {

// Sync counts per second; every due time and motion time below is measured in these counts, so 128
// Hz is one sample per 20 counts.
constexpr uint64_t kCountsPerSecond = 2560;
// A packet's first byte carries its type in the low four bits; sample and event packets put the
// pipe number in the high four bits.
constexpr uint8_t kTypeSample = 1;
constexpr uint8_t kTypeExternalSync = 3;
constexpr uint8_t kTypeEvent = 5;
constexpr uint8_t kTypeGeneric32 = 6;
constexpr uint8_t kTypeGeneric = 7;
constexpr uint8_t kGenericPromisc = 0;
constexpr uint8_t kGenericApEvent = 1;
constexpr uint8_t kGenericSample = 2;
constexpr size_t kPacket32 = 32;
constexpr size_t kPacket64 = 64;
// Flags of an emulated sample: accelerometer, gyroscope and magnetometer present, sync lock.
constexpr uint16_t kSyncLockFlag = 0x0040;
// 0x0001 | 0x0002 | 0x0004 | 0x0040 gives 0x0047; make_sample drops the lock bit for unlocked
// samples and adds the button, option and check bits.
constexpr uint16_t kSampleFlags = 0x0001 | 0x0002 | 0x0004 | kSyncLockFlag;
constexpr uint16_t kButtonFlag = 0x0020;

// Writes the low `width` bytes of v, least significant first: v = 0x1234 with width 2 appends
// 0x34, then 0x12.
void put(Bytes& out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 31 wire bytes of a sample.
void put_sample(Bytes& out, const vesk_data_t& s) {
    // Order on the wire: retrys, flags, the nine motion words, temperature, opt_data, then the
    // 32-bit sync value (1 + 2 + 20 + 4 + 4 = 31 bytes).
    put(out, s.retrys, 1);
    put(out, s.flags, 2);
    for (uint16_t w : {s.ax, s.ay, s.az, s.gx, s.gy, s.gz, s.mx, s.my, s.mz, s.mc_temp}) put(out, w, 2);
    put(out, s.opt_data, 4);
    put(out, s.sync_val_32, 4);
}

}  // namespace

// Every kind except Recorded is turned into a physics script and read at time t; Script copies the
// given script and shifts its variant and seed by the sensor id, so sensors running one script
// read differently.
physics::Reading Motion::reading(uint64_t index, double t, uint32_t sensor_id) const {
    physics::MotionScript s;
    s.kind = physics::MotionScript::Kind::Still;
    switch (kind) {
        case Kind::Still: s.attitude = attitude; break;
        case Kind::Rotation:
            s.kind = physics::MotionScript::Kind::ConstantTurn;
            s.axis = axis;
            s.rate = rate;
            break;
        case Kind::Script:
            s = script;
            s.variant += sensor_id;
            s.seed += sensor_id;
            break;
        case Kind::Recorded: {
            physics::Reading r;
            // With no frames a Recorded motion reads as a still script with its default attitude.
            if (frames.empty()) return physics::read(s, t);
            // Frames repeat by sample index; each holds acceleration in g, angular rate, and field
            // scaled by kGaussPerMicrotesla, which this converts back.
            const std::array<double, 9>& f = frames[index % frames.size()];
            for (size_t k = 0; k < 3; ++k) {
                r.acceleration[k] = f[k] * physics::kGravity;
                r.angular_rate[k] = f[3 + k];
                r.field[k] = f[6 + k] / kGaussPerMicrotesla;
            }
            return r;
        }
    }
    return physics::read(s, t);
}

// The inverse of the Recorded conversion: acceleration in g, angular rate, field scaled by
// kGaussPerMicrotesla; recorded frames come back unchanged.
std::array<double, 9> Motion::at(uint64_t index, double t) const {
    if (kind == Kind::Recorded && !frames.empty()) return frames[index % frames.size()];
    const physics::Reading r = reading(index, t);
    std::array<double, 9> v{};
    for (size_t k = 0; k < 3; ++k) {
        v[k] = r.acceleration[k] / physics::kGravity;
        v[3 + k] = r.angular_rate[k];
        v[6 + k] = r.field[k] * kGaussPerMicrotesla;
    }
    return v;
}

AccessPointV1Stream::AccessPointV1Stream(AccessPointV1Firmware& owner) : owner_(owner) {}

uint16_t AccessPointV1Stream::counts(double value) {
    const double c = std::round(32768.0 + 4096.0 * value);
    return static_cast<uint16_t>(std::clamp(c, 0.0, 65535.0));
}

// A rate below 2 Hz or above 2560 Hz (after truncation to whole hertz) leaves the field unchopped.
double AccessPointV1Stream::chopped_field(double field, int axis, uint64_t sync_value, double rate_hz) {
    const auto fs = static_cast<uint64_t>(rate_hz);
    if (fs < 2 || fs > kCountsPerSecond) return field;
    // Phase within the sync second: samples 0 to fs/2 - 1 read -field, the rest +field.
    const uint64_t n = (sync_value % kCountsPerSecond) / (kCountsPerSecond / fs);
    const uint64_t half = fs / 2;
    const double polarity = n > half - 1 ? 1.0 : -1.0;
    const uint64_t since_flip = n > half - 1 ? n - half : n;
    const auto& settling = kMagSettling[static_cast<size_t>(axis)];
    // Settling entry 0 is never read; past the table's end the field counts as fully settled
    // (1.0), which makes the factor exactly polarity.
    const double settled = since_flip + 1 < settling.size() ? settling[since_flip + 1] : 1.0;
    // From the old polarity (-polarity) towards the new one.
    return field * (-polarity + 2.0 * polarity * settled);
}

// The plain linear encoding: acceleration in g, gyroscope scaled so that one unit of angular rate
// gives gyro_counts_per_unit counts, field in gauss, chopped first when the sensor uses set/reset.
void AccessPointV1Stream::encode_known(const physics::Reading& reading, const StreamSensor& sensor, uint64_t sync_value,
                                       double rate_hz, vesk_data_t& s) {
    const double gyro_scale = sensor.gyro_counts_per_unit / 4096.0;
    std::array<double, 3> field{};
    for (size_t a = 0; a < 3; ++a) {
        field[a] = reading.field[a] * Motion::kGaussPerMicrotesla;
        if (sensor.set_reset) field[a] = chopped_field(field[a], static_cast<int>(a), sync_value, rate_hz);
    }
    s.ax = counts(reading.acceleration[0] / physics::kGravity);
    s.ay = counts(reading.acceleration[1] / physics::kGravity);
    s.az = counts(reading.acceleration[2] / physics::kGravity);
    s.gx = counts(reading.angular_rate[0] * gyro_scale);
    s.gy = counts(reading.angular_rate[1] * gyro_scale);
    s.gz = counts(reading.angular_rate[2] * gyro_scale);
    s.mx = counts(field[0]);
    s.my = counts(field[1]);
    s.mz = counts(field[2]);
    s.mc_temp = sensor.mc_temp;
}

// Adds both bytes of each of the ten data words, the four bytes of opt_data and the low four bytes
// of the full sync value, keeping the low four bits; retrys and flags take no part.
uint8_t AccessPointV1Stream::check_nibble(const vesk_data_t& s, uint64_t full_sync) {
    unsigned sum = 0;
    // The full sync value is summed here, not sync_val_32, which has the subtractor taken off.
    for (uint16_t w : {s.mx, s.my, s.mz, s.mc_temp, s.gx, s.gy, s.gz, s.ax, s.ay, s.az}) sum += (w & 0xFFu) + (w >> 8);
    for (int i = 0; i < 4; ++i) sum += ((s.opt_data >> (8 * i)) & 0xFFu) + ((full_sync >> (8 * i)) & 0xFFu);
    return static_cast<uint8_t>(sum & 0x0F);
}

// A generic packet is type 7 with sub-type 2 and the 31 sample bytes, padded with zeros to 64; a
// plain one is 1 + 31 = 32 bytes. Pipe 3 makes the first byte 0x31 or 0x37.
Bytes AccessPointV1Stream::sample_packet(uint8_t pipe, const vesk_data_t& s, bool generic) {
    Bytes out;
    if (generic) {
        out.push_back(static_cast<uint8_t>(kTypeGeneric | pipe << 4));
        out.push_back(kGenericSample);
        put_sample(out, s);
        out.resize(kPacket64, 0);
    } else {
        out.push_back(static_cast<uint8_t>(kTypeSample | pipe << 4));
        put_sample(out, s);
    }
    return out;
}

Bytes AccessPointV1Stream::external_sync_packet(uint8_t gpio, uint8_t data_type, uint8_t mask, uint64_t sync_value) {
    // Four header bytes and the 8-byte sync value, zero-padded to 32 bytes.
    Bytes out = {kTypeExternalSync, gpio, data_type, mask};
    put(out, sync_value, 8);
    out.resize(kPacket32, 0);
    return out;
}

Bytes AccessPointV1Stream::event_packet(uint8_t pipe, uint8_t retrys, uint16_t event_id,
                                        std::array<uint32_t, 6> words) {
    // Two header bytes, a 2-byte event id and six 4-byte words (28 bytes), zero-padded to 32.
    Bytes out = {static_cast<uint8_t>(kTypeEvent | pipe << 4), retrys};
    put(out, event_id, 2);
    for (uint32_t w : words) put(out, w, 4);
    out.resize(kPacket32, 0);
    return out;
}

Bytes AccessPointV1Stream::generic32_packet(uint8_t generic_type) {
    Bytes out(kPacket32, 0);
    out[0] = kTypeGeneric32;
    out[1] = generic_type;
    return out;
}

Bytes AccessPointV1Stream::ap_event_packet(uint8_t event_type, uint64_t sync_a, uint64_t sync_b, uint64_t ap_sync,
                                           uint32_t device_id, uint16_t sample_count) {
    Bytes out = {kTypeGeneric, kGenericApEvent, event_type, 0x0E};  // radio status register
    // Event type 2 carries the access point's sync value before the packet's own and ignores
    // sync_b; other types carry sync_a, sync_b and ap_sync, the device id, two fixed bytes, the
    // sample count and two bytes taken from it by remainder; both pad to 64.
    if (event_type == 2) {
        put(out, ap_sync, 8);
        put(out, sync_a, 8);  // the packet's own sync value
        put(out, device_id, 4);
        for (uint8_t i = 0; i < 32; ++i) out.push_back(i);
        out.push_back(0x11);  // radio FIFO status
    } else {
        put(out, sync_a, 8);
        put(out, sync_b, 8);
        put(out, ap_sync, 8);
        put(out, device_id, 4);
        out.push_back(0x11);
        out.push_back(0x22);
        put(out, sample_count, 2);
        out.push_back(static_cast<uint8_t>(sample_count % 24));
        out.push_back(static_cast<uint8_t>(sample_count % 32));
    }
    out.resize(kPacket64, 0);
    return out;
}

// Three header bytes and the 31 sample bytes make 34; two zero bytes bring the arrival time to
// offset 36, then zeros pad to 64.
Bytes AccessPointV1Stream::promiscuous_packet(uint8_t radio_type, const vesk_data_t& s, uint64_t arrival) {
    Bytes out = {kTypeGeneric, kGenericPromisc, radio_type};
    put_sample(out, s);
    out.resize(2 + 32 + 2, 0);
    put(out, arrival, 8);
    out.resize(kPacket64, 0);
    return out;
}

// 17 bytes ending every transfer: a zero byte, the number of samples still waiting, the clock now
// and the running sample counter.
Bytes AccessPointV1Stream::trailer(uint32_t remaining, uint64_t sync_value, uint32_t counter) {
    Bytes out = {0};
    put(out, remaining, 4);
    put(out, sync_value, 8);
    put(out, counter, 4);
    return out;
}

void AccessPointV1Stream::start() { start_at(owner_.sync_value()); }

// Sensors mapped at the start begin at index 0 on the new start time; ones mapped later join in
// produce. Held late samples are kept.
void AccessPointV1Stream::start_at(uint64_t first) {
    running_ = true;
    radio_on_ = true;
    start_sync_ = first;
    motion_origin_ = first;
    next_index_ = {};
    for (size_t k = 0; k < joined_.size(); ++k) joined_[k] = owner_.state().pipe_mappings[k] != 0;
    pending_.clear();
}

uint64_t AccessPointV1Stream::step() const {
    const uint32_t delta = owner_.state().expected_sync_delta;
    // With no expected delta loaded, 2560 / 128 = 20 counts, that is 128 Hz.
    return delta != 0 ? delta : kCountsPerSecond / 128;
}

// A slot's own rate wins; otherwise the expected step sets it: delta 10 gives 256 Hz.
double AccessPointV1Stream::rate(int slot) const {
    const double own = sensors_[static_cast<size_t>(slot)].rate_hz;
    return own > 0 ? own : static_cast<double>(kCountsPerSecond) / static_cast<double>(step());
}

// The stream runs only while the radio is on and no nonzero device state was requested; it stops
// at once but restarts only on the step grid.
void AccessPointV1Stream::follow_host() {
    const bool want = radio_on_ && !halted_;
    if (want == running_) return;
    if (!want) {
        running_ = false;
        return;
    }
    // The next sample time on the grid of the expected sync step.
    const uint64_t now = owner_.sync_value();
    // Rounds up to a multiple of the step: at 1005 with step 20 the stream starts at 1020; at 1000
    // it starts at 1000.
    start_at((now + step() - 1) / step() * step());
}

void AccessPointV1Stream::on_radio(bool on) {
    radio_on_ = on;
    follow_host();
}

void AccessPointV1Stream::on_device_state(uint32_t state) {
    halted_ = state != 0;
    follow_host();
}

// A stopped stream stays stopped; a running one restarts so its sample times align to the new
// clock's grid.
void AccessPointV1Stream::on_clock_loaded() {
    if (!running_) return;
    // Samples go on from the next grid time of the new clock.
    running_ = false;
    follow_host();
}

// Moves the scripted-motion origin to the first grid time at or after now: start 1000, now 1045,
// step 20 gives 1000 + 3 × 20 = 1060. The result depends only on start_sync_ and now, so repeated
// calls agree.
void AccessPointV1Stream::restart_motion() {
    const uint64_t now = owner_.sync_value();
    if (running_ && now > start_sync_)
        motion_origin_ = start_sync_ + (now - start_sync_ + step() - 1) / step() * step();
}

void AccessPointV1Stream::flush() {
    // Samples due by now are produced first so their indices are used up and dropped, not sent
    // after the flush.
    produce();
    if (const std::vector<AccessPointV1Firmware*>* cable = owner_.sync_cable()) {
        for (AccessPointV1Firmware* ap : *cable) ap->stream().restart_motion();
    }
    restart_motion();
    pending_.clear();
    held_.clear();
    // The first transfer after a flush repeats its first sample once more when
    // extra_sample_after_flush is set.
    extra_armed_ = extra_sample_after_flush;
    owner_.clear_in(kEndpoint);
}

// The motion time is in seconds since the origin and is 0 before it; the sensor id given to the
// motion is the pipe's mapping.
vesk_data_t AccessPointV1Stream::make_sample(int slot, uint64_t index, uint64_t sync_value) const {
    const StreamSensor& sensor = sensors_[static_cast<size_t>(slot)];
    // Seconds since the stream started; a scripted motion counts from the host's first sample.
    const uint64_t origin = sensor.motion.kind == Motion::Kind::Script ? motion_origin_ : start_sync_;
    const double t =
        sync_value > origin ? static_cast<double>(sync_value - origin) / static_cast<double>(kCountsPerSecond) : 0.0;
    vesk_data_t s{};
    s.retrys = sensor.retrys;
    encode(slot, sensor.motion.reading(index, t, owner_.state().pipe_mappings[static_cast<size_t>(slot)]), sync_value,
           s);
    s.opt_data = sensor.opt_data;
    // Wraps to 32 bits after the subtractor is taken off the full clock.
    s.sync_val_32 = static_cast<uint32_t>(sync_value - owner_.state().subtractor);
    uint8_t nibble = check_nibble(s, sync_value);
    // nibble % 15 + 1 always differs from nibble: 0 becomes 1, 14 becomes 15, 15 becomes 1.
    if (corrupt_.count({slot, index}) != 0) nibble = static_cast<uint8_t>(nibble % 15 + 1);
    // The lock bit is cleared for indices in [lock_lost_at, lock_regained_at).
    const bool unlocked = index >= sensor.lock_lost_at && index < sensor.lock_regained_at;
    const auto flags = static_cast<uint16_t>(unlocked ? kSampleFlags & ~kSyncLockFlag : kSampleFlags);
    // Bits 0 to 6 presence and lock, bit 5 the button, bits 8 to 11 the option selector, bits 12
    // to 15 the check nibble.
    s.flags = static_cast<uint16_t>(flags | (sensor.button ? kButtonFlag : 0) | (sensor.opt_select & 0x0F) << 8 |
                                    nibble << 12);
    return s;
}

// Caches the parsed calibration per slot, keyed by the whole stored block and the mapped id, so it
// is parsed again only when either changes.
const physics::V1Calibration& AccessPointV1Stream::calibration_of(int slot) const {
    const auto k = static_cast<size_t>(slot);
    CalibrationCache& cache = calibrations_[k];
    const auto& block = owner_.state().calibration[k];
    const uint32_t id = owner_.state().pipe_mappings[k];
    if (cache.valid && cache.block == block && cache.sensor_id == id) return cache.calibration;
    cache.block = block;
    cache.sensor_id = id;
    cache.valid = true;
    // The block auto-configuration stored for the pipe; without one (erased), the sensor's own record.
    if (!physics::parse_v1_calibration(block, cache.calibration))
        physics::parse_v1_calibration(physics::v1_calibration_record(id), cache.calibration);
    return cache.calibration;
}

const SensorV1Firmware* AccessPointV1Stream::known_sensor(int slot) const {
    if (known_sensors_ == nullptr) return nullptr;
    // Matches the pipe's mapped id against the sensors' device ids; null without a sensor list or
    // a match.
    const uint32_t id = owner_.state().pipe_mappings[static_cast<size_t>(slot)];
    for (const SensorV1Firmware* s : *known_sensors_) {
        if (s->state().device_id == id) return s;
    }
    return nullptr;
}

// True only for a stream-with-backup sensor whose channel 1 is one of this access point's radio
// channels while channel 0 is not; channel value 0 never counts as a match.
bool AccessPointV1Stream::backup_only(int slot) const {
    const SensorV1Firmware* sensor = known_sensor(slot);
    if (sensor == nullptr) return false;
    const std::array<uint32_t, 38>& config = sensor->state().config;
    if (config[kV1ConfigWirelessProtocol] != kV1WirelessStreamWithBackup) return false;
    const std::array<uint32_t, 2>& radios = owner_.state().channels;
    auto on_this_ap = [&](uint32_t channel) {
        return channel != 0 && std::find(radios.begin(), radios.end(), channel) != radios.end();
    };
    return on_this_ap(config[kV1ConfigWirelessChannel1]) && !on_this_ap(config[kV1ConfigWirelessChannel0]);
}

void AccessPointV1Stream::encode(int slot, const physics::Reading& reading, uint64_t sync_value, vesk_data_t& s) const {
    const StreamSensor& sensor = sensors_[static_cast<size_t>(slot)];
    if (sensor.encoding == StreamSensor::Encoding::Calibrated) {
        physics::V1Encoding how;
        how.sample_rate = static_cast<int>(std::lround(rate(slot)));
        const SensorV1Firmware* own = known_sensor(slot);
        how.full_scale = own != nullptr ? own->accel_full_scale() : sensor.full_scale;
        how.gyro_temperature = sensor.gyro_temperature;
        // The 20 °C assumption is dropped only for a generic sensor whose temperature the host
        // reads.
        how.host_assumes_20c = !(sensor.generic && sensor.host_reads_temperature);
        const physics::V1Counts c = physics::v1_counts(calibration_of(slot), reading, sync_value, how);
        s.ax = c.accel[0];
        s.ay = c.accel[1];
        s.az = c.accel[2];
        s.gx = c.gyro[0];
        s.gy = c.gyro[1];
        s.gz = c.gyro[2];
        s.mx = c.mag[0];
        s.my = c.mag[1];
        s.mz = c.mag[2];
        // A configured sensor's temperature word sums its decimated readings (see
        // temperature_multiple); a stream without a known sensor sends one reading.
        const double multiple = own != nullptr ? own->temperature_multiple() : 1.0;
        s.mc_temp =
            sensor.generic ? static_cast<uint16_t>(std::clamp(c.temperature * multiple, 0.0, 65535.0)) : sensor.mc_temp;
        return;
    }
    encode_known(reading, sensor, sync_value, rate(slot), s);
}

// Queues every sample of every mapped slot due by the clock now, up to each sensor's sample total;
// nothing happens while stopped.
void AccessPointV1Stream::produce() {
    if (!running_) return;
    const uint64_t now = owner_.sync_value();
    const size_t before = pending_.size();
    for (int slot = 0; slot < 6; ++slot) {
        const auto k = static_cast<size_t>(slot);
        const double per_second = rate(slot);
        // Due times come from start_sync_ and the index, not by adding steps, so rounding never
        // accumulates: at 128 Hz index 3 is due 60 counts after the start.
        auto due_of = [&](uint64_t n) {
            return start_sync_ +
                   static_cast<uint64_t>(static_cast<double>(n) * static_cast<double>(kCountsPerSecond) / per_second);
        };
        uint64_t& n = next_index_[k];
        if (owner_.state().pipe_mappings[k] == 0 || backup_only(slot)) {
            // Unmapped or backup-only slots drop out, so on their return they rejoin at the
            // current time instead of catching up.
            joined_[k] = false;
            continue;
        }
        if (!joined_[k]) {
            // A sensor mapped while the stream runs joins at its next sample time.
            joined_[k] = true;
            n = 0;
            // The estimated index is pushed forward until its due time is not before now, so a
            // joining sensor sends no past samples.
            if (now > start_sync_) {
                n = static_cast<uint64_t>(static_cast<double>(now - start_sync_) * per_second /
                                          static_cast<double>(kCountsPerSecond));
                while (due_of(n) < now) ++n;
            }
        }
        while (n < sensors_[k].samples) {
            const uint64_t due = due_of(n);
            if (due > now) break;
            pending_.push_back({due, slot, n});
            ++n;
        }
    }
    // Only the newly queued entries are sorted by time; stable sorting keeps slot order among
    // samples due at the same count.
    std::stable_sort(pending_.begin() + static_cast<std::ptrdiff_t>(before), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.sync_value < b.sync_value; });
}

void AccessPointV1Stream::append(Bytes& transfer, const Pending& p) {
    const vesk_data_t s = make_sample(p.slot, p.index, p.sync_value);
    const auto slot = static_cast<size_t>(p.slot);
    const Bytes packet = sample_packet(kPipes[slot], s, sensors_[slot].generic);
    transfer.insert(transfer.end(), packet.begin(), packet.end());
    // Each sent sample is recorded with its slot, index, time, content and whether its check
    // nibble was spoiled.
    sent_.push_back({p.slot, p.index, p.sync_value, s, corrupt_.count({p.slot, p.index}) != 0});
}

void AccessPointV1Stream::on_in_wait() {
    // A transfer is built only when the endpoint holds nothing queued and the stream has not been
    // cut.
    if (silent_ || owner_.queued_in(kEndpoint) != 0) return;
    produce();
    Bytes transfer;
    // Injected packets go first, before any sample.
    for (Bytes& p : injected_) transfer.insert(transfer.end(), p.begin(), p.end());
    injected_.clear();
    const size_t take = std::min<size_t>(pending_.size(), owner_.state().samples_per_transfer);
    // The repeated sample is neither counted nor recorded in sent_.
    if (extra_armed_ && take > 0) {
        const Pending& p = pending_.front();
        const Bytes extra =
            sample_packet(kPipes[static_cast<size_t>(p.slot)], make_sample(p.slot, p.index, p.sync_value),
                          sensors_[static_cast<size_t>(p.slot)].generic);
        transfer.insert(transfer.end(), extra.begin(), extra.end());
        extra_armed_ = false;
    }
    for (size_t i = 0; i < take; ++i) {
        const Pending& p = pending_[i];
        // The counter advances for every sample taken, including ones dropped as lost or held back
        // as late.
        ++counter_;
        if (lost_.count({p.slot, p.index}) != 0) continue;
        const auto late = late_.find({p.slot, p.index});
        if (late != late_.end()) {
            // A late sample is held until its own time plus its delay.
            held_.push_back({p.sync_value, p.slot, p.index, p.sync_value + late->second});
            continue;
        }
        append(transfer, p);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    // Late samples whose time has come follow the ones due by now.
    const uint64_t now = owner_.sync_value();
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->release > now) {
            ++it;
            continue;
        }
        append(transfer, *it);
        it = held_.erase(it);
    }
    // The trailer counts samples both still pending and held.
    const Bytes tail = trailer(static_cast<uint32_t>(pending_.size() + held_.size()), owner_.sync_value(), counter_);
    transfer.insert(transfer.end(), tail.begin(), tail.end());
    transfers_.push_back(transfer);

    if (cut_at_ != 0 || vanish_at_ != 0) {
        // The prefix length is clamped to the transfer; a cut silences the stream for good, a
        // vanish arranges through the bus for the device to unplug at a libusb_bulk_transfer call.
        const size_t at = std::min(cut_at_ != 0 ? cut_at_ : vanish_at_, transfer.size());
        owner_.deliver_in(kEndpoint, Bytes(transfer.begin(), transfer.begin() + static_cast<std::ptrdiff_t>(at)));
        if (cut_at_ != 0) {
            silent_ = true;
        } else {
            AccessPointV1Firmware* device = &owner_;
            owner_.bus()->at_call("libusb_bulk_transfer", 1, [device] { device->unplug(); });
        }
        cut_at_ = 0;
        vanish_at_ = 0;
        return;
    }
    // A split delivers the transfer as two IN transfers; a split point at or past the end is
    // dropped and the transfer goes whole.
    if (split_at_ != 0 && split_at_ < transfer.size()) {
        owner_.deliver_in(kEndpoint,
                          Bytes(transfer.begin(), transfer.begin() + static_cast<std::ptrdiff_t>(split_at_)));
        owner_.deliver_in(kEndpoint, Bytes(transfer.begin() + static_cast<std::ptrdiff_t>(split_at_), transfer.end()));
        split_at_ = 0;
        return;
    }
    split_at_ = 0;
    owner_.deliver_in(kEndpoint, std::move(transfer));
}

}  // namespace wmtk::emu
