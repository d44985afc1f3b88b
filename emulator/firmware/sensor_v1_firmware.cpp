// Firmware of the emulated first-generation sensor.
#include "firmware/sensor_v1_firmware.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "firmware/frame_firmware.h"
#include "firmware/request_rows.h"
#include "physics/v1_counts.h"

namespace wmtk::emu {

namespace {

// The code the bootloader wants before it accepts flash writes: a build setting of eight
// characters (the terminator is not sent).
#ifndef WMTK_SENSOR_FLASH_UNLOCK_CODE
#error "WMTK_SENSOR_FLASH_UNLOCK_CODE must be set by the build"
#endif
// The build must define an 8-character string literal. sizeof counts its terminator, so any other
// length fails the build. unlock_flash compares only the 8 characters.
constexpr char kFlashUnlockCode[] = WMTK_SENSOR_FLASH_UNLOCK_CODE;
static_assert(sizeof kFlashUnlockCode == 9, "the flash unlock code has 8 characters");

// A request payload is at most an address and one flash block.
constexpr size_t kMaxPayload = 4 + 2048;
// The data length that an oversized fault forces into a reply. It is larger than kMaxPayload, so
// no genuine reply has a payload this long.
constexpr size_t kOversizedLength = 5000;

// Request frames: command, length (2), payload, CRC-16/XMODEM over all before it.
const FrameLayout kRequestFrame{
    .header_bytes = 3, .length_at = 1, .length_width = 2, .max_payload = kMaxPayload, .crc = FrameCrc::Trailer};

// Reads `width` bytes from `offset`, least significant first. Bytes past the payload's end read as
// zero, so a short payload gives a smaller value instead of reading out of bounds. Example: p =
// {0x34, 0x12}; le(p, 0, 4) is 0x1234.
uint64_t le(std::span<const uint8_t> p, size_t offset, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width && offset + i < p.size(); ++i) v |= static_cast<uint64_t>(p[offset + i]) << (8 * i);
    return v;
}

// Appends the low `width` bytes of `value`, least significant first, and drops any higher bytes.
// Example: put(out, 0x12345, 2) appends 0x45, 0x23.
void put(Bytes& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The characters alone: no terminator and no length prefix.
void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

enum : uint8_t {
    // Response codes, the first byte of every reply frame. on_frame drops the data of any reply
    // whose code is not kSuccess.
    kSuccess = 0,
    kCrcError = 1,
    kBadCommand = 2,
    kBadParamSize = 3,
    kBadParamValue = 4,
    kExecError = 5,
};

// The commands by number.
enum Command : uint8_t {
    // Each number is the first byte of a request frame and the key execute() looks up in
    // kCommands. kReserved13 and kCalibrationVersion are listed there but answered with
    // kBadCommand.
    kPing = 0,
    kEnterBootloader = 1,
    kPeek = 2,
    kPoke = 3,
    kPeek2 = 4,
    kPoke2 = 5,
    kReset = 6,
    kUnlockBootloaderFlash = 7,
    kWriteFlashBlock = 8,
    kMemoryCrc16 = 9,
    kPeekStatusRegister = 10,
    kBitClearStatusRegister = 11,
    kBitSetStatusRegister = 12,
    kReserved13 = 13,
    kBootloaderVersion = 14,
    kMemoryDump = 15,
    kDeviceId = 16,
    kVersionString1 = 17,
    kVersionString2 = 18,
    kVersionString3 = 19,
    kMode = 20,
    kDockStatus = 21,
    kBatteryChargeStatus = 22,
    kBatteryVoltage = 23,
    kBatteryChargeRate = 24,
    kHalt = 25,
    kSyncGet = 26,
    kSyncSet = 27,
    kSyncCommit = 28,
    kSyncDockWait = 29,
    kLedPattern = 30,
    kLedReset = 31,
    kOffReason = 32,
    kUptimeGet = 33,
    kUptimeReset = 34,
    kLastUptime = 35,
    kLastStandbyUptime = 36,
    kConfigSet = 37,
    kConfigGet = 38,
    kConfigStatus = 39,
    kConfigCommit = 40,
    kErrorCount = 41,
    kErrorName = 42,
    kErrorLogSize = 43,
    kErrorLogGet = 44,
    kErrorStatsSize = 45,
    kErrorStatsGet = 46,
    kErrorClear = 47,
    kStatsSize = 48,
    kStatsMaxGet = 49,
    kStatsMinGet = 50,
    kStatsCountGet = 51,
    kStatsSumGet = 52,
    kStatsClear = 53,
    kFlashBlockGet = 54,
    kFlashBlockSet = 55,
    kTimeGet = 56,
    kTimeSet = 57,
    kCalibrationVersion = 58,
    kCalibrationData = 59,
    kTagData = 60,
    kTimerAdjustSet = 61,
    kTimerAdjustGet = 62,
    kRun = 63,
    kDebugSet = 64,
    kDebugGet = 65,
    kDock = 66,
    kUndock = 67,
    kConfigCheck = 68,
    kFlashFormat = 69,
    kStandby = 70,
    kCaseId = 71,
    kHwId = 72,
    kUserCalibrationData = 73,
    kBatteryTemperature = 74,
    kProtocolVersion = 75,
    kSampleStart = 76,
    kSampleGet = 77,
    kResume = 78,
};

// Version 6 calibration record (packed, little-endian): offsets of its fields.
constexpr size_t kCalVersionAt = 0;
// The Q50 fields lie back to back, 8 bytes each. Example: accel bias starts at 8 + 10 * 8 = 88,
// and its three 61-entry uint16 tables end at 88 + 366 = 454, two bytes before the gyro scale at
// 456.
constexpr size_t kAccelScaleAt = 8;      // 10 Q50: x y z scale, x y z scale_temp, 3 sensitivities, dtemp
constexpr size_t kAccelBiasAt = 88;      // 3 x uint16[61]
constexpr size_t kGyroScaleAt = 456;     // 12 Q50: x y z scale, x y z scale_temp, 3 sensitivities, 3 angles
constexpr size_t kGyroBiasAt = 552;      // 3 x uint16[61]
constexpr size_t kMagScaleAt = 920;      // 9 Q50: x y z scale, 3 sensitivities, rotation vector
constexpr size_t kMagBiasAt = 992;       // 3 x uint16
constexpr size_t kTemperatureAt = 1000;  // 4 Q50: bias, scale, bias_msp, scale_msp
constexpr size_t kMagOffsetAt = 1032;    // 3 Q50: offset - 32768
constexpr size_t kMagGainAt = 1056;      // Q50
constexpr size_t kInclinationAt = 1064;  // Q50
constexpr size_t kTableEntries = 61;
constexpr size_t kUnionBytes = 1448;  // the stored record's union; the rest of the area is erased
// 2^50: a Q50 field holds value * 2^50, so 1.0 is stored as 0x0004000000000000.
constexpr double kQ50 = 1125899906842624.0;
constexpr double kInclination = 1.16937;
// set_still divides an acceleration by this before dividing by kAccelGain, turning m/s² into units
// of gravity.
constexpr double kStandardGravity = 9.806;
// Sample reply: 4 blocks of 25 samples of 20 bytes, each followed by 12 unused bytes.
constexpr size_t kStillSamples = 100;
// The still samples are taken at 128 Hz: 20 sync counts apart.
constexpr int kStillSampleRate = 128;
constexpr uint64_t kStillSyncStep = 20;
// Sample i lies in block i / 25, at (i % 25) * 20 bytes into it. 25 * 20 = 500, so the last 12 of
// each 512-byte block stay zero. Example: sample 26 starts at 512 + 20 = byte 532.
constexpr size_t kSamplesPerBlock = 25;
constexpr size_t kSampleBytes = 20;
constexpr size_t kBlockBytes = 512;

// Writes through a raw pointer; the caller must leave `width` bytes of room at `at`.
void put_at(uint8_t* at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Scales by 2^50 and truncates toward zero through int64. A negative value is stored as its
// two's-complement bit pattern.
void put_q50(uint8_t* at, double value) { put_at(at, static_cast<uint64_t>(static_cast<int64_t>(value * kQ50)), 8); }

// Rounds to the nearest integer in the current rounding mode, then saturates into the uint16
// range. Example: 70000.4 gives 65535, and -3 gives 0.
uint16_t counts(double value) {
    const double rounded = std::nearbyint(value);
    return static_cast<uint16_t>(std::clamp(rounded, 0.0, 65535.0));
}

}  // namespace

std::array<uint8_t, SensorV1Firmware::kCalibrationSize> SensorV1Firmware::still_calibration() {
    // Value-initialised, so every field the loop below does not write reads as zero.
    std::array<uint8_t, kCalibrationSize> a{};
    uint8_t* r = a.data();
    put_at(r + kCalVersionAt, 0x4000000000000006ull, 8);
    // For each axis: the accel and gyro gains, a magnetometer scale of 1, all 61 accel and gyro
    // bias entries at kBiasCounts, one magnetometer bias, and the magnetometer offset.
    for (size_t axis = 0; axis < 3; ++axis) {
        put_q50(r + kAccelScaleAt + 8 * axis, kAccelGain);
        put_q50(r + kGyroScaleAt + 8 * axis, kGyroGain);
        put_q50(r + kMagScaleAt + 8 * axis, 1.0);
        for (size_t e = 0; e < kTableEntries; ++e) {
            put_at(r + kAccelBiasAt + 2 * (kTableEntries * axis + e), kBiasCounts, 2);
            put_at(r + kGyroBiasAt + 2 * (kTableEntries * axis + e), kBiasCounts, 2);
        }
        put_at(r + kMagBiasAt + 2 * axis, kBiasCounts, 2);
        // Stored minus 32768, as the layout's "offset - 32768" asks.
        put_q50(r + kMagOffsetAt + 8 * axis, double(kMagOffsetCounts) - 32768.0);
    }
    // Both temperature pairs get the same values: bias and scale, then bias_msp and scale_msp.
    put_q50(r + kTemperatureAt, kTemperatureBias);
    put_q50(r + kTemperatureAt + 8, kTemperatureScale);
    put_q50(r + kTemperatureAt + 16, kTemperatureBias);
    put_q50(r + kTemperatureAt + 24, kTemperatureScale);
    put_q50(r + kMagGainAt, kMagGain);
    put_q50(r + kInclinationAt, kInclination);
    return a;
}

std::array<uint8_t, SensorV1Firmware::kCalibrationSize> SensorV1Firmware::calibration_of_version(
    uint64_t version_word) {
    // Only the version word differs, so every other field keeps its still values.
    std::array<uint8_t, kCalibrationSize> a = still_calibration();
    put_at(a.data() + kCalVersionAt, version_word, 8);
    return a;
}

void SensorV1Firmware::set_still(const StillSensor& still) {
    // Replaces any calibration set before, so the samples below agree with the record a host reads
    // back.
    state_.calibration = still_calibration();
    std::array<uint16_t, 10> sample{};
    for (size_t axis = 0; axis < 3; ++axis) {
        // Each raw count is bias plus value over gain, so an all-zero reading gives kBiasCounts on
        // the six motion channels.
        sample[axis] = counts(kBiasCounts + still.accel_si[axis] / (kStandardGravity * kAccelGain));
        sample[3 + axis] = counts(kBiasCounts + still.gyro_si[axis] / kGyroGain);
        sample[6 + axis] = kMagOffsetCounts;
    }
    // The temperature channel holds ten times the calibrated temperature value.
    sample[9] = counts(10.0 * (still.temperature_c / kTemperatureScale + kTemperatureBias));
    // Cleared first so the 12-byte tail of every block reads zero. The same 10-channel sample is
    // then written into all 100 slots.
    state_.sample_block.fill(0);
    for (size_t i = 0; i < kStillSamples; ++i) {
        uint8_t* at =
            state_.sample_block.data() + (i / kSamplesPerBlock) * kBlockBytes + (i % kSamplesPerBlock) * kSampleBytes;
        for (size_t c = 0; c < sample.size(); ++c) put_at(at + 2 * c, sample[c], 2);
    }
}

std::array<uint8_t, SensorV1Firmware::kCalibrationSize> SensorV1Firmware::calibration_image(
    std::span<const uint8_t> block) {
    // At most kUnionBytes come from `block`. A shorter block leaves the rest as erased() made it,
    // and a longer one is cut at 1448 bytes.
    std::array<uint8_t, kCalibrationSize> a = erased();
    std::copy_n(block.begin(), std::min<size_t>(block.size(), kUnionBytes), a.begin());
    return a;
}

void SensorV1Firmware::set_still_calibrated(const physics::Reading& still) {
    physics::V1Calibration cal;
    // Only the first kV1RecordSize bytes are parsed. If they do not parse, set_still with a
    // default reading replaces both the calibration and the samples.
    if (!physics::parse_v1_calibration(std::span<const uint8_t>(state_.calibration).first(physics::kV1RecordSize),
                                       cal)) {
        set_still(StillSensor{});
        return;
    }
    physics::V1Encoding how;
    how.sample_rate = kStillSampleRate;
    how.full_scale = true;
    how.gyro_temperature = true;
    // Unlike set_still, this keeps the current calibration and encodes the reading through it.
    state_.sample_block.fill(0);
    for (size_t i = 0; i < kStillSamples; ++i) {
        // The magnetometer runs its set/reset drive as it does when streaming; the block starts at a
        // whole sync second.
        const physics::V1Counts c = physics::v1_counts(cal, still, kStillSyncStep * i, how);
        std::array<uint16_t, 10> sample{};
        for (size_t axis = 0; axis < 3; ++axis) {
            sample[axis] = c.accel[axis];
            sample[3 + axis] = c.gyro[axis];
            sample[6 + axis] = c.mag[axis];
        }
        sample[9] = counts(10.0 * c.temperature);
        uint8_t* at =
            state_.sample_block.data() + (i / kSamplesPerBlock) * kBlockBytes + (i % kSamplesPerBlock) * kSampleBytes;
        for (size_t k = 0; k < sample.size(); ++k) put_at(at + 2 * k, sample[k], 2);
    }
}

// ---------------------------------------------------------------------------------------------
// The commands: one row each, with its payload length and the handler that answers it.

namespace {

using State = SensorV1Firmware::State;
using Payload = std::span<const uint8_t>;
// Fills the reply data of a command of the right length; returns the response code.
using Handler = uint8_t (*)(State&, Payload, Bytes&);
using Row = RequestRow<Handler>;

// Strips the reference and cv-qualifiers of the member access, so sizeof gives the member's own
// size.
template <auto Field>
using FieldType = std::remove_cvref_t<decltype(std::declval<State&>().*Field)>;

// A value of the state, in as many bytes as it has.
template <auto Field>
uint8_t answer(State& s, Payload, Bytes& d) {
    // As many bytes as the member has. Example: a uint16_t field answers 2 bytes, least
    // significant first.
    put(d, s.*Field, sizeof(FieldType<Field>));
    return kSuccess;
}
// A value of the state, taken from the whole payload.
template <auto Field>
uint8_t store(State& s, Payload p, Bytes&) {
    // The row's length fixes how many payload bytes exist. If it is shorter than the member, le()
    // fills the missing high bytes with zero.
    s.*Field = static_cast<FieldType<Field>>(le(p, 0, sizeof(FieldType<Field>)));
    return kSuccess;
}
template <auto Field, auto Value>
uint8_t set_to(State& s, Payload, Bytes&) {
    // `Value` is a template argument, so each row gets its own handler that writes a fixed value.
    s.*Field = static_cast<FieldType<Field>>(Value);
    return kSuccess;
}
template <auto Field>
uint8_t count(State& s, Payload, Bytes&) {
    // Counts how often the command ran. The payload is ignored.
    ++(s.*Field);
    return kSuccess;
}
template <auto Field>
uint8_t text(State& s, Payload, Bytes& d) {
    // The string's characters with no terminator; the reply's length field gives the count.
    put_text(d, s.*Field);
    return kSuccess;
}
// The number of entries of a list of the state, in `Width` bytes.
template <auto Field, size_t Width>
uint8_t size_of(State& s, Payload, Bytes& d) {
    // The entry count is cut to `Width` bytes. Example: 70000 entries in 2 bytes reads as 4464.
    put(d, (s.*Field).size(), Width);
    return kSuccess;
}
// Answers success without touching the state.
uint8_t accept(State&, Payload, Bytes&) { return kSuccess; }
// A number the firmware knows and no longer serves (reserved, or retired with the host's support).
uint8_t not_served(State&, Payload, Bytes&) { return kBadCommand; }

// Memory: a 64 KiB space in which addresses wrap.
uint8_t& memory_at(State& s, uint64_t address) { return s.memory[address % s.memory.size()]; }

// The row fixes the payload at 4 bytes, a little-endian address.
uint8_t peek(State& s, Payload p, Bytes& d) {
    d.push_back(memory_at(s, le(p, 0, 4)));
    return kSuccess;
}
uint8_t poke(State& s, Payload p, Bytes&) {
    // p[4] exists because the row's payload length is 5.
    memory_at(s, le(p, 0, 4)) = p[4];
    return kSuccess;
}
uint8_t peek2(State& s, Payload p, Bytes& d) {
    // Low byte at the address and high byte at the next one. Each address wraps on its own, so the
    // last byte pairs with byte 0.
    put(d, memory_at(s, le(p, 0, 4)) | memory_at(s, le(p, 0, 4) + 1) << 8, 2);
    return kSuccess;
}
uint8_t poke2(State& s, Payload p, Bytes&) {
    memory_at(s, le(p, 0, 4)) = p[4];
    memory_at(s, le(p, 0, 4) + 1) = p[5];
    return kSuccess;
}
uint8_t unlock_flash(State& s, Payload p, Bytes&) {
    // The row guarantees 8 payload bytes. A wrong code returns kBadParamValue and leaves an
    // earlier unlock in place.
    if (std::memcmp(p.data(), kFlashUnlockCode, 8) != 0) return kBadParamValue;
    s.flash_unlocked = true;
    return kSuccess;
}
uint8_t write_flash_block(State& s, Payload p, Bytes&) {
    // Writes need a successful unlock first. No handler in this table sets flash_unlocked back to
    // false.
    if (!s.flash_unlocked) return kExecError;
    // Bytes after the 4-byte address go to consecutive, wrapping addresses. A payload of exactly 4
    // bytes writes nothing and still succeeds.
    for (size_t i = 4; i < p.size(); ++i) memory_at(s, le(p, 0, 4) + i - 4) = p[i];
    return kSuccess;
}
// The bytes of the region (address u32, length u16) that the payload names.
Bytes memory_region(State& s, Payload p) {
    Bytes region;
    // Length 0 gives an empty region. The 16-bit length allows at most 65535 bytes, read with
    // wrap-around.
    for (uint64_t i = 0; i < le(p, 4, 2); ++i) region.push_back(memory_at(s, le(p, 0, 4) + i));
    return region;
}
uint8_t memory_crc16(State& s, Payload p, Bytes& d) {
    // The same CRC that frames carry, over the named region.
    put(d, frame_crc16(memory_region(s, p)), 2);
    return kSuccess;
}
uint8_t memory_dump(State& s, Payload p, Bytes& d) {
    // Replaces the reply data with the region's bytes.
    d = memory_region(s, p);
    return kSuccess;
}

uint8_t bit_clear_status(State& s, Payload p, Bytes&) {
    // The mask is widened to 64 bits before the complement; the cast keeps only the low 16 bits of
    // the result.
    s.status_register = static_cast<uint16_t>(s.status_register & ~le(p, 0, 2));
    return kSuccess;
}
uint8_t bit_set_status(State& s, Payload p, Bytes&) {
    s.status_register = static_cast<uint16_t>(s.status_register | le(p, 0, 2));
    return kSuccess;
}

uint8_t led_pattern(State& s, Payload p, Bytes&) {
    // The row fixes the payload at 33 bytes, all copied into the pattern.
    std::copy(p.begin(), p.end(), s.led_pattern.begin());
    return kSuccess;
}
uint8_t led_reset(State& s, Payload, Bytes&) {
    s.led_pattern.fill(0);
    return kSuccess;
}

uint8_t config_set(State& s, Payload p, Bytes&) {
    // Ids past the table are refused before any write.
    if (p[0] >= s.config.size()) return kBadParamValue;
    s.config[p[0]] = static_cast<uint32_t>(le(p, 1, 4));
    // Every accepted write is logged in order with its id and value; refused ids are not logged.
    s.config_writes.emplace_back(p[0], s.config[p[0]]);
    return kSuccess;
}
uint8_t config_get(State& s, Payload p, Bytes& d) {
    // The same id check as config_set, then the value in 4 bytes.
    if (p[0] >= s.config.size()) return kBadParamValue;
    put(d, s.config[p[0]], 4);
    return kSuccess;
}

uint8_t error_name(State& s, Payload p, Bytes& d) {
    auto it = s.error_names.find(static_cast<uint16_t>(le(p, 0, 2)));
    // An id with no name answers kBadParamValue and no data.
    if (it == s.error_names.end()) return kBadParamValue;
    put_text(d, it->second);
    return kSuccess;
}
uint8_t error_log_get(State& s, Payload p, Bytes& d) {
    // The 2-byte index must be below the log's size.
    if (le(p, 0, 2) >= s.error_log.size()) return kBadParamValue;
    put(d, s.error_log[le(p, 0, 2)], 2);
    return kSuccess;
}
uint8_t error_stats_get(State& s, Payload p, Bytes& d) {
    auto it = s.error_stats.find(static_cast<uint16_t>(le(p, 0, 2)));
    // An id with no statistic answers 0 with success, unlike stats_get, which refuses unknown ids.
    put(d, it == s.error_stats.end() ? 0 : it->second, 2);
    return kSuccess;
}
uint8_t error_clear(State& s, Payload, Bytes&) {
    // Clears the log and the stats but keeps error_names.
    s.error_log.clear();
    s.error_stats.clear();
    return kSuccess;
}

// One figure (0 max, 1 min, 2 count, 3 sum) of a statistics counter, in `Width` bytes.
template <size_t Figure, size_t Width>
uint8_t stats_get(State& s, Payload p, Bytes& d) {
    // Figure picks the entry's value; the sum row (figure 3) answers 4 bytes, the others 2.
    auto it = s.stats.find(static_cast<uint16_t>(le(p, 0, 2)));
    if (it == s.stats.end()) return kBadParamValue;
    put(d, it->second[Figure], Width);
    return kSuccess;
}
uint8_t stats_clear(State& s, Payload, Bytes&) {
    s.stats.clear();
    return kSuccess;
}

// Clock: year u16, then month, day, hour, minute, second a byte each.
uint8_t time_get(State& s, Payload, Bytes& d) {
    put(d, s.time[0], 2);
    // Each of the five fields after the year is cut to one byte. The reply is 7 bytes in all.
    for (size_t i = 1; i < 6; ++i) d.push_back(static_cast<uint8_t>(s.time[i]));
    return kSuccess;
}
uint8_t time_set(State& s, Payload p, Bytes&) {
    s.time[0] = static_cast<uint32_t>(le(p, 0, 2));
    // The year takes bytes 0 and 1, so field i comes from byte i + 1. Example: the month is p[2].
    for (size_t i = 1; i < 6; ++i) s.time[i] = p[i + 1];
    return kSuccess;
}

// A stretch (offset u16, length u16) of a calibration area.
template <auto Area>
uint8_t calibration_data(State& s, Payload p, Bytes& d) {
    const auto& area = s.*Area;
    const uint64_t offset = le(p, 0, 2);
    const uint64_t length = le(p, 2, 2);
    // Offset and length are each at most 65535, so their sum cannot overflow. A zero length at any
    // offset up to the area's size answers empty data.
    if (offset + length > area.size()) return kBadParamValue;
    d.assign(area.begin() + static_cast<long>(offset), area.begin() + static_cast<long>(offset + length));
    return kSuccess;
}

uint8_t debug_set(State& s, Payload p, Bytes&) {
    // One id byte, then a 32-bit value.
    s.debug_values[p[0]] = static_cast<uint32_t>(le(p, 1, 4));
    return kSuccess;
}
uint8_t debug_get(State& s, Payload p, Bytes& d) {
    put(d, s.debug_values[p[0]], 4);
    return kSuccess;
}

// The battery reads 25 degrees Celsius.
uint8_t battery_temperature(State&, Payload, Bytes& d) {
    // A constant reply in 2 bytes; no state is read.
    put(d, 25, 2);
    return kSuccess;
}
uint8_t sample_get(State& s, Payload, Bytes& d) {
    // The stored block goes out as it is, whether or not sampling is set.
    d.assign(s.sample_block.begin(), s.sample_block.end());
    return kSuccess;
}

// Payload lengths: an 8-byte password or unlock code, a 32-bit address (with a value of 1 or 2
// bytes, or a 16-bit length), 16-bit masks, ids and values, the 33-byte LED pattern, a
// configuration id (with a 32-bit value), the 7-byte clock, a calibration stretch (offset, length).
// A flash block write carries an address and up to one block.
constexpr Row kCommands[] = {
    Row::command(kPing, 0, answer<&State::mode>),
    Row::command(kEnterBootloader, 8, set_to<&State::in_bootloader, true>),
    Row::command(kPeek, 4, peek),
    Row::command(kPoke, 5, poke),
    Row::command(kPeek2, 4, peek2),
    Row::command(kPoke2, 6, poke2),
    Row::command(kReset, 0, count<&State::resets>),
    Row::command(kUnlockBootloaderFlash, 8, unlock_flash),
    Row::command(kWriteFlashBlock, 4, write_flash_block).at_least(4),
    Row::command(kMemoryCrc16, 6, memory_crc16),
    Row::command(kPeekStatusRegister, 0, answer<&State::status_register>),
    Row::command(kBitClearStatusRegister, 2, bit_clear_status),
    Row::command(kBitSetStatusRegister, 2, bit_set_status),
    Row::command(kReserved13, 0, not_served),
    Row::command(kBootloaderVersion, 0, answer<&State::bootloader_version>),
    Row::command(kMemoryDump, 6, memory_dump),
    Row::command(kDeviceId, 0, answer<&State::device_id>),
    Row::command(kVersionString1, 0, text<&State::version_string_1>),
    Row::command(kVersionString2, 0, text<&State::version_string_2>),
    Row::command(kVersionString3, 0, text<&State::version_string_3>),
    Row::command(kMode, 0, answer<&State::mode>),
    Row::command(kDockStatus, 0, answer<&State::dock_status>),
    Row::command(kBatteryChargeStatus, 0, answer<&State::battery_charge_status>),
    Row::command(kBatteryVoltage, 0, answer<&State::battery_voltage>),
    Row::command(kBatteryChargeRate, 2, store<&State::battery_charge_rate>),
    Row::command(kHalt, 0, set_to<&State::halted, true>),
    Row::command(kSyncGet, 0, answer<&State::sync_value>),
    Row::command(kSyncSet, 8, store<&State::sync_value>),
    Row::command(kSyncCommit, 0, count<&State::sync_commits>),
    Row::command(kSyncDockWait, 0, accept),
    Row::command(kLedPattern, 33, led_pattern),
    Row::command(kLedReset, 0, led_reset),
    Row::command(kOffReason, 0, answer<&State::off_reason>),
    Row::command(kUptimeGet, 0, answer<&State::uptime>),
    Row::command(kUptimeReset, 0, set_to<&State::uptime, 0>),
    Row::command(kLastUptime, 0, answer<&State::last_uptime>),
    Row::command(kLastStandbyUptime, 0, answer<&State::last_standby_uptime>),
    Row::command(kConfigSet, 5, config_set),
    Row::command(kConfigGet, 1, config_get),
    Row::command(kConfigStatus, 0, answer<&State::config_status>),
    Row::command(kConfigCommit, 0, count<&State::config_commits>),
    Row::command(kErrorCount, 0, size_of<&State::error_log, 4>),
    Row::command(kErrorName, 2, error_name),
    Row::command(kErrorLogSize, 0, size_of<&State::error_log, 2>),
    Row::command(kErrorLogGet, 2, error_log_get),
    Row::command(kErrorStatsSize, 0, size_of<&State::error_stats, 2>),
    Row::command(kErrorStatsGet, 2, error_stats_get),
    Row::command(kErrorClear, 0, error_clear),
    Row::command(kStatsSize, 0, size_of<&State::stats, 2>),
    Row::command(kStatsMaxGet, 2, stats_get<0, 2>),
    Row::command(kStatsMinGet, 2, stats_get<1, 2>),
    Row::command(kStatsCountGet, 2, stats_get<2, 2>),
    Row::command(kStatsSumGet, 2, stats_get<3, 4>),
    Row::command(kStatsClear, 0, stats_clear),
    Row::command(kFlashBlockGet, 0, answer<&State::flash_block>),
    Row::command(kFlashBlockSet, 4, store<&State::flash_block>),
    Row::command(kTimeGet, 0, time_get),
    Row::command(kTimeSet, 7, time_set),
    Row::command(kCalibrationVersion, 0, not_served),
    Row::command(kCalibrationData, 4, calibration_data<&State::calibration>),
    Row::command(kTagData, 4, store<&State::tag>),
    Row::command(kTimerAdjustSet, 2, store<&State::timer_adjust>),
    Row::command(kTimerAdjustGet, 0, answer<&State::timer_adjust>),
    Row::command(kRun, 0, set_to<&State::halted, false>),
    Row::command(kDebugSet, 5, debug_set),
    Row::command(kDebugGet, 1, debug_get),
    Row::command(kDock, 0, set_to<&State::dock_status, 1>),
    Row::command(kUndock, 0, set_to<&State::dock_status, 0>),
    Row::command(kConfigCheck, 0, answer<&State::config_valid>),
    Row::command(kFlashFormat, 0, count<&State::flash_formats>),
    Row::command(kStandby, 0, set_to<&State::standby, true>),
    Row::command(kCaseId, 0, text<&State::case_id>),
    Row::command(kHwId, 0, answer<&State::hw_id>),
    Row::command(kUserCalibrationData, 4, calibration_data<&State::user_calibration>),
    Row::command(kBatteryTemperature, 0, battery_temperature),
    Row::command(kProtocolVersion, 0, answer<&State::protocol_version>),
    Row::command(kSampleStart, 0, set_to<&State::sampling, true>),
    Row::command(kSampleGet, 0, sample_get),
    Row::command(kResume, 0, set_to<&State::halted, false>),
};

}  // namespace

SensorV1Firmware::~SensorV1Firmware() {
    // Removes this sensor from the shared list, so the list holds no pointer to a destroyed
    // sensor.
    if (system_ != nullptr) std::erase(*system_, this);
}

void SensorV1Firmware::join_system(std::shared_ptr<std::vector<const SensorV1Firmware*>> sensors) {
    // Leaves any earlier list first, so a sensor is in at most one list, and only once. Passing
    // nullptr just leaves.
    if (system_ != nullptr) std::erase(*system_, this);
    system_ = std::move(sensors);
    if (system_ != nullptr) system_->push_back(this);
}

void SensorV1Firmware::receive(std::span<const uint8_t> data, std::vector<Output>& out) {
    // The base class sees the bytes first; then they join the bytes of any unfinished frame.
    DockedSensorV1::receive(data, out);
    pending_.insert(pending_.end(), data.begin(), data.end());
    // Handles every whole frame buffered. An unfinished tail stays in pending_ for the next call.
    for (;;) {
        const FrameScan scan = scan_frame(kRequestFrame, pending_);
        if (scan.result == FrameScan::Incomplete) return;
        if (scan.result == FrameScan::NotAFrame) {
            // An announced payload no command has: refuse it and start over.
            frames_.push_back(pending_);
            pending_.clear();
            // The whole buffer is dropped, including any bytes after the bad frame. The 0 is the
            // reply's delay.
            out.push_back(Output{reply_frame(kBadParamSize, {}), 0});
            return;
        }
        Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
        frames_.push_back(frame);
        if (scan.result == FrameScan::BadCrc) {
            // A frame with a bad CRC is logged and answered but never executed, and it does not
            // enter commands_.
            out.push_back(Output{reply_frame(kCrcError, {}), 0});
            continue;
        }
        on_frame(frame, out);
    }
}

void SensorV1Firmware::on_frame(const Bytes& frame, std::vector<Output>& out) {
    const uint8_t command = frame[0];
    commands_.push_back(command);
    // The payload follows the command byte and the 2-byte length, and ends before the 2-byte CRC.
    // Example: a 10-byte frame carries 5 bytes.
    const std::span<const uint8_t> payload(frame.data() + 3, frame.size() - 5);
    Bytes data;
    const uint8_t code = execute(command, payload, data);
    if (code != kSuccess) data.clear();
    // This returns before take_fault, so a successful reset neither answers nor spends a fault. A
    // reset refused for its length is still answered.
    if (command == kReset && code == kSuccess) return;  // a reset is not answered
    // The fault is spent even when it suppresses the reply.
    const CommandFault fault = take_fault(command);
    if (fault.no_reply) return;
    out.push_back(faulty_reply(fault, code, std::move(data)));
}

SensorV1Firmware::CommandFault SensorV1Firmware::take_fault(uint8_t command) {
    auto it = faults_.find(command);
    if (it == faults_.end()) return CommandFault{};
    const CommandFault fault = it->second;
    // One fault per command number. Its count drops on each use, and it is erased once the count
    // reaches zero; kAlways faults stay.
    if (it->second.times != kAlways && --it->second.times <= 0) faults_.erase(it);
    return fault;
}

DockedSensorV1::Output SensorV1Firmware::faulty_reply(const CommandFault& fault, uint8_t code, Bytes data) const {
    // An overriding non-success code also drops the data. An overriding success keeps the data,
    // which is empty if the real command failed.
    if (fault.response_code >= 0) {
        code = static_cast<uint8_t>(fault.response_code);
        if (code != kSuccess) data.clear();
    }
    if (fault.oversized) {
        data.resize(kOversizedLength);
        // 5000 bytes counting 0..255 over and over.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    }
    Bytes reply = reply_frame(code, data);
    // The CRC is appended least significant byte first, so this flips every bit of its high byte.
    if (fault.bad_crc) reply.back() ^= 0xFF;
    return Output{std::move(reply), fault.delay_us};
}

Bytes SensorV1Firmware::reply_frame(uint8_t code, const Bytes& data) const {
    // Code, 2-byte little-endian length, data, then the CRC over all of these, also little-endian.
    // Example: code 2 with no data gives 02 00 00 and two CRC bytes.
    Bytes frame{code};
    put(frame, data.size(), 2);
    frame.insert(frame.end(), data.begin(), data.end());
    put(frame, frame_crc16(frame), 2);
    return frame;
}

uint8_t SensorV1Firmware::execute(uint8_t command, std::span<const uint8_t> payload, Bytes& data) {
    // The key keeps Direction::Any and index 0. Rows made by command() accept any direction and
    // every index, so only the number and length decide.
    const RequestMatch<Row> match = find_request(kCommands, RequestKey{.number = command, .length = payload.size()});
    switch (match.result) {
        case Match::Unknown: return kBadCommand;
        // Lengths are checked before any handler runs, so handlers can index payload bytes up to
        // their row's length.
        case Match::WrongLength: return kBadParamSize;
        case Match::Found: break;
    }
    return match.row->handler(state_, payload, data);
}

}  // namespace wmtk::emu
