// Firmware of the emulated first-generation sensor.
#include "firmware/sensor_v1_firmware.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/frame_firmware.h"

namespace wmtk::emu {

namespace {

// The code the bootloader wants before it accepts flash writes: a build setting of eight
// characters (the terminator is not sent).
#ifndef WMTK_SENSOR_FLASH_UNLOCK_CODE
#error "WMTK_SENSOR_FLASH_UNLOCK_CODE must be set by the build"
#endif
constexpr char kFlashUnlockCode[] = WMTK_SENSOR_FLASH_UNLOCK_CODE;
static_assert(sizeof kFlashUnlockCode == 9, "the flash unlock code has 8 characters");

// Payload length of each command; -1: an address and up to one flash block.
constexpr int kPayloadLength[] = {0, 8, 4, 5, 4, 6, 0, 8, -1, 6, 0, 2, 2, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 8, 0, 0, 33, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 2, 0, 2, 0, 2, 0, 0, 2, 2, 2, 2, 0, 0, 4, 0, 7, 0, 4, 4, 2, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0};
constexpr size_t kMaxPayload = 4 + 2048;
constexpr size_t kOversizedLength = 5000;

// Request frames: command, length (2), payload, CRC-16/XMODEM over all before it.
const FrameLayout kRequestFrame{.header_bytes = 3, .length_at = 1, .length_width = 2, .max_payload = kMaxPayload,
                                .crc = FrameCrc::Trailer};

uint64_t le(std::span<const uint8_t> p, size_t offset, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width && offset + i < p.size(); ++i) v |= static_cast<uint64_t>(p[offset + i]) << (8 * i);
    return v;
}

void put(Bytes& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

enum : uint8_t {
    kSuccess = 0,
    kCrcError = 1,
    kBadCommand = 2,
    kBadParamSize = 3,
    kBadParamValue = 4,
    kExecError = 5,
};

// Version 6 calibration record (packed, little-endian): offsets of its fields.
constexpr size_t kCalVersionAt = 0;
constexpr size_t kAccelScaleAt = 8;        // 10 Q50: x y z scale, x y z scale_temp, 3 sensitivities, dtemp
constexpr size_t kAccelBiasAt = 88;        // 3 x uint16[61]
constexpr size_t kGyroScaleAt = 456;       // 12 Q50: x y z scale, x y z scale_temp, 3 sensitivities, 3 angles
constexpr size_t kGyroBiasAt = 552;        // 3 x uint16[61]
constexpr size_t kMagScaleAt = 920;        // 9 Q50: x y z scale, 3 sensitivities, rotation vector
constexpr size_t kMagBiasAt = 992;         // 3 x uint16
constexpr size_t kTemperatureAt = 1000;    // 4 Q50: bias, scale, bias_msp, scale_msp
constexpr size_t kMagOffsetAt = 1032;      // 3 Q50: offset - 32768
constexpr size_t kMagGainAt = 1056;        // Q50
constexpr size_t kInclinationAt = 1064;    // Q50
constexpr size_t kTableEntries = 61;
constexpr double kQ50 = 1125899906842624.0;
constexpr double kInclination = 1.16937;
constexpr double kStandardGravity = 9.806;
// Sample reply: 4 blocks of 25 samples of 20 bytes, each followed by 12 unused bytes.
constexpr size_t kStillSamples = 100;
constexpr size_t kSamplesPerBlock = 25;
constexpr size_t kSampleBytes = 20;
constexpr size_t kBlockBytes = 512;

void put_at(uint8_t* at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void put_q50(uint8_t* at, double value) { put_at(at, static_cast<uint64_t>(static_cast<int64_t>(value * kQ50)), 8); }

uint16_t counts(double value) {
    const double rounded = std::nearbyint(value);
    return static_cast<uint16_t>(std::clamp(rounded, 0.0, 65535.0));
}

}  // namespace

std::array<uint8_t, SensorV1Firmware::kCalibrationSize> SensorV1Firmware::still_calibration() {
    std::array<uint8_t, kCalibrationSize> a{};
    uint8_t* r = a.data();
    put_at(r + kCalVersionAt, 0x4000000000000006ull, 8);
    for (size_t axis = 0; axis < 3; ++axis) {
        put_q50(r + kAccelScaleAt + 8 * axis, kAccelGain);
        put_q50(r + kGyroScaleAt + 8 * axis, kGyroGain);
        put_q50(r + kMagScaleAt + 8 * axis, 1.0);
        for (size_t e = 0; e < kTableEntries; ++e) {
            put_at(r + kAccelBiasAt + 2 * (kTableEntries * axis + e), kBiasCounts, 2);
            put_at(r + kGyroBiasAt + 2 * (kTableEntries * axis + e), kBiasCounts, 2);
        }
        put_at(r + kMagBiasAt + 2 * axis, kBiasCounts, 2);
        put_q50(r + kMagOffsetAt + 8 * axis, double(kMagOffsetCounts) - 32768.0);
    }
    put_q50(r + kTemperatureAt, kTemperatureBias);
    put_q50(r + kTemperatureAt + 8, kTemperatureScale);
    put_q50(r + kTemperatureAt + 16, kTemperatureBias);
    put_q50(r + kTemperatureAt + 24, kTemperatureScale);
    put_q50(r + kMagGainAt, kMagGain);
    put_q50(r + kInclinationAt, kInclination);
    return a;
}

std::array<uint8_t, SensorV1Firmware::kCalibrationSize> SensorV1Firmware::calibration_of_version(uint64_t version_word) {
    std::array<uint8_t, kCalibrationSize> a = still_calibration();
    put_at(a.data() + kCalVersionAt, version_word, 8);
    return a;
}

void SensorV1Firmware::set_still(const StillSensor& still) {
    state_.calibration = still_calibration();
    std::array<uint16_t, 10> sample{};
    for (size_t axis = 0; axis < 3; ++axis) {
        sample[axis] = counts(kBiasCounts + still.accel_si[axis] / (kStandardGravity * kAccelGain));
        sample[3 + axis] = counts(kBiasCounts + still.gyro_si[axis] / kGyroGain);
        sample[6 + axis] = static_cast<uint16_t>(2 * kMagOffsetCounts);
    }
    sample[9] = counts(10.0 * (still.temperature_c / kTemperatureScale + kTemperatureBias));
    state_.sample_block.fill(0);
    for (size_t i = 0; i < kStillSamples; ++i) {
        uint8_t* at = state_.sample_block.data() + (i / kSamplesPerBlock) * kBlockBytes + (i % kSamplesPerBlock) * kSampleBytes;
        for (size_t c = 0; c < sample.size(); ++c) put_at(at + 2 * c, sample[c], 2);
    }
}

void SensorV1Firmware::receive(std::span<const uint8_t> data, std::vector<Output>& out) {
    DockedSensorV1::receive(data, out);
    pending_.insert(pending_.end(), data.begin(), data.end());
    for (;;) {
        const FrameScan scan = scan_frame(kRequestFrame, pending_);
        if (scan.result == FrameScan::Incomplete) return;
        if (scan.result == FrameScan::NotAFrame) {
            // An announced payload no command has: refuse it and start over.
            frames_.push_back(pending_);
            pending_.clear();
            out.push_back(Output{reply_frame(kBadParamSize, {}), 0});
            return;
        }
        Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
        frames_.push_back(frame);
        if (scan.result == FrameScan::BadCrc) {
            out.push_back(Output{reply_frame(kCrcError, {}), 0});
            continue;
        }
        on_frame(frame, out);
    }
}

void SensorV1Firmware::on_frame(const Bytes& frame, std::vector<Output>& out) {
    const size_t n = frame.size() - 5;
    const uint8_t command = frame[0];
    commands_.push_back(command);
    const std::span<const uint8_t> payload(frame.data() + 3, n);
    Bytes data;
    uint8_t code = kBadCommand;
    if (command < std::size(kPayloadLength)) {
        const int expected = kPayloadLength[command];
        const bool length_ok = expected >= 0 ? n == static_cast<size_t>(expected) : n >= 4;
        code = length_ok ? execute(command, payload, data) : static_cast<uint8_t>(kBadParamSize);
    }
    if (code != kSuccess) data.clear();
    if (command == 6 && code == kSuccess) return;  // a reset is not answered

    CommandFault f{};
    if (auto it = faults_.find(command); it != faults_.end()) {
        f = it->second;
        if (it->second.times != kAlways && --it->second.times <= 0) faults_.erase(it);
    }
    if (f.no_reply) return;
    if (f.response_code >= 0) {
        code = static_cast<uint8_t>(f.response_code);
        if (code != kSuccess) data.clear();
    }
    if (f.oversized) {
        data.resize(kOversizedLength);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    }
    Bytes reply = reply_frame(code, data);
    if (f.bad_crc) reply.back() ^= 0xFF;
    out.push_back(Output{std::move(reply), f.delay_us});
}

Bytes SensorV1Firmware::reply_frame(uint8_t code, const Bytes& data) const {
    Bytes frame{code};
    put(frame, data.size(), 2);
    frame.insert(frame.end(), data.begin(), data.end());
    put(frame, frame_crc16(frame), 2);
    return frame;
}

uint8_t SensorV1Firmware::execute(uint8_t command, std::span<const uint8_t> p, Bytes& d) {
    State& s = state_;
    auto memory_at = [&](uint64_t address) -> uint8_t& { return s.memory[address % s.memory.size()]; };
    switch (command) {
        case 0: d.push_back(s.mode); break;                                    // PING
        case 1: s.in_bootloader = true; break;                                 // ENTER_BOOTLOADER
        case 2: d.push_back(memory_at(le(p, 0, 4))); break;                    // PEEK
        case 3: memory_at(le(p, 0, 4)) = p[4]; break;                          // POKE
        case 4: put(d, memory_at(le(p, 0, 4)) | memory_at(le(p, 0, 4) + 1) << 8, 2); break;  // PEEK2
        case 5:                                                                // POKE2
            memory_at(le(p, 0, 4)) = p[4];
            memory_at(le(p, 0, 4) + 1) = p[5];
            break;
        case 6: ++s.resets; break;                                             // RESET
        case 7:                                                                // UNLOCK_BOOTLOADER_FLASH
            if (std::memcmp(p.data(), kFlashUnlockCode, 8) != 0) return kBadParamValue;
            s.flash_unlocked = true;
            break;
        case 8:                                                                // WRITE_FLASH_BLOCK
            if (!s.flash_unlocked) return kExecError;
            for (size_t i = 4; i < p.size(); ++i) memory_at(le(p, 0, 4) + i - 4) = p[i];
            break;
        case 9: {                                                              // MEMORY_CRC16
            Bytes region;
            for (uint64_t i = 0; i < le(p, 4, 2); ++i) region.push_back(memory_at(le(p, 0, 4) + i));
            put(d, frame_crc16(region), 2);
            break;
        }
        case 10: put(d, s.status_register, 2); break;
        case 11: s.status_register = static_cast<uint16_t>(s.status_register & ~le(p, 0, 2)); break;
        case 12: s.status_register = static_cast<uint16_t>(s.status_register | le(p, 0, 2)); break;
        case 14: put(d, s.bootloader_version, 4); break;
        case 15:                                                               // MEMORY_DUMP
            for (uint64_t i = 0; i < le(p, 4, 2); ++i) d.push_back(memory_at(le(p, 0, 4) + i));
            break;
        case 16: put(d, s.device_id, 4); break;
        case 17: put_text(d, s.version_string_1); break;
        case 18: put_text(d, s.version_string_2); break;
        case 19: put_text(d, s.version_string_3); break;
        case 20: d.push_back(s.mode); break;
        case 21: d.push_back(s.dock_status); break;
        case 22: d.push_back(s.battery_charge_status); break;
        case 23: put(d, s.battery_voltage, 2); break;
        case 24: s.battery_charge_rate = static_cast<uint16_t>(le(p, 0, 2)); break;
        case 25: s.halted = true; break;
        case 26: put(d, s.sync_value, 8); break;
        case 27: s.sync_value = le(p, 0, 8); break;
        case 28: ++s.sync_commits; break;
        case 29: break;                                                        // SYNC_DOCK_WAIT
        case 30: std::copy(p.begin(), p.end(), s.led_pattern.begin()); break;
        case 31: s.led_pattern.fill(0); break;
        case 32: d.push_back(s.off_reason); break;
        case 33: put(d, s.uptime, 4); break;
        case 34: s.uptime = 0; break;
        case 35: put(d, s.last_uptime, 4); break;
        case 36: put(d, s.last_standby_uptime, 4); break;
        case 37:                                                               // CONFIG_SET
            if (p[0] >= s.config.size()) return kBadParamValue;
            s.config[p[0]] = static_cast<uint32_t>(le(p, 1, 4));
            s.config_writes.emplace_back(p[0], s.config[p[0]]);
            break;
        case 38:                                                               // CONFIG_GET
            if (p[0] >= s.config.size()) return kBadParamValue;
            put(d, s.config[p[0]], 4);
            break;
        case 39: d.push_back(s.config_status); break;
        case 40: ++s.config_commits; break;
        case 41: put(d, s.error_log.size(), 4); break;
        case 42: {                                                             // ERROR_NAME
            auto it = s.error_names.find(static_cast<uint16_t>(le(p, 0, 2)));
            if (it == s.error_names.end()) return kBadParamValue;
            put_text(d, it->second);
            break;
        }
        case 43: put(d, s.error_log.size(), 2); break;
        case 44:                                                               // ERROR_LOG_GET
            if (le(p, 0, 2) >= s.error_log.size()) return kBadParamValue;
            put(d, s.error_log[le(p, 0, 2)], 2);
            break;
        case 45: put(d, s.error_stats.size(), 2); break;
        case 46: {
            auto it = s.error_stats.find(static_cast<uint16_t>(le(p, 0, 2)));
            put(d, it == s.error_stats.end() ? 0 : it->second, 2);
            break;
        }
        case 47: s.error_log.clear(); s.error_stats.clear(); break;
        case 48: put(d, s.stats.size(), 2); break;
        case 49:
        case 50:
        case 51:
        case 52: {                                                             // STATS_*_GET
            auto it = s.stats.find(static_cast<uint16_t>(le(p, 0, 2)));
            if (it == s.stats.end()) return kBadParamValue;
            put(d, it->second[command - 49u], command == 52 ? 4 : 2);
            break;
        }
        case 53: s.stats.clear(); break;
        case 54: put(d, s.flash_block, 4); break;
        case 55: s.flash_block = static_cast<uint32_t>(le(p, 0, 4)); break;
        case 56:                                                               // TIME_GET
            put(d, s.time[0], 2);
            for (size_t i = 1; i < 6; ++i) d.push_back(static_cast<uint8_t>(s.time[i]));
            break;
        case 57:                                                               // TIME_SET
            s.time[0] = static_cast<uint32_t>(le(p, 0, 2));
            for (size_t i = 1; i < 6; ++i) s.time[i] = p[i + 1];
            break;
        case 59:
        case 73: {                                                             // (USER_)CALIBRATION_DATA
            const auto& area = command == 59 ? s.calibration : s.user_calibration;
            const uint64_t offset = le(p, 0, 2);
            const uint64_t length = le(p, 2, 2);
            if (offset + length > area.size()) return kBadParamValue;
            d.assign(area.begin() + static_cast<long>(offset), area.begin() + static_cast<long>(offset + length));
            break;
        }
        case 60: s.tag = static_cast<uint32_t>(le(p, 0, 4)); break;
        case 61: s.timer_adjust = static_cast<uint16_t>(le(p, 0, 2)); break;
        case 62: put(d, s.timer_adjust, 2); break;
        case 63: s.halted = false; break;                                      // RUN
        case 64: s.debug_values[p[0]] = static_cast<uint32_t>(le(p, 1, 4)); break;
        case 65: put(d, s.debug_values[p[0]], 4); break;
        case 66: s.dock_status = 1; break;
        case 67: s.dock_status = 0; break;
        case 68: d.push_back(s.config_valid); break;
        case 69: ++s.flash_formats; break;
        case 70: s.standby = true; break;
        case 71: put_text(d, s.case_id); break;
        case 72: put(d, s.hw_id, 4); break;
        case 74: put(d, 25, 2); break;                                         // BATTERY_TEMPERATURE
        case 75: put(d, s.protocol_version, 4); break;
        case 76: s.sampling = true; break;
        case 77: d.assign(s.sample_block.begin(), s.sample_block.end()); break;
        case 78: s.halted = false; break;                                      // RESUME
        default: return kBadCommand;                                           // 13, 58
    }
    return kSuccess;
}

}  // namespace wmtk::emu
