// First-generation raw recordings: the block layouts the kit reads and small helpers over them.
//
// A recording is a sequence of 512-byte blocks, all numbers little-endian. Block 0 is the header
// (eight-byte magic first); every other block names its kind in its first four bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_foundation.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_types_recording.h>

#include "recording/common/stream_name.h"

namespace wmtk::v1file {

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kBlobSize = 2048;
// Header, CAL0-4, UCD0-4 and CONF lead every "WMTK0007" recording; DATA blocks start at block 12.
inline constexpr int64_t kFirstDataBlock = 12;
// Sync counts per second of the first-generation clock.
inline constexpr uint32_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
// Sample bytes after a DATA block head; samples are at least 2 bytes, so at most 240 per block.
inline constexpr std::size_t kMaxSampleBytes = 480;
inline constexpr uint32_t kMaxSamplesPerBlock = 240;

// Header block (versions 0005 to 0007).
namespace header {
inline constexpr std::size_t kDeviceId = 8;
inline constexpr std::size_t kHardwareId = 12;
inline constexpr std::size_t kSampleRate = 16;
inline constexpr std::size_t kDecimation = 18;
inline constexpr std::size_t kDeviceFlags = 22;  // bit 0: time good
inline constexpr std::size_t kCalibrationVersion = 24;
inline constexpr std::size_t kFirmware1 = 32;
inline constexpr std::size_t kFirmware2 = 160;
inline constexpr std::size_t kFirmware3 = 288;
inline constexpr std::size_t kFirmwareLength = 128;
inline constexpr std::size_t kCaseId = 416;
inline constexpr std::size_t kLabel = 432;
inline constexpr std::size_t kTextLength = 16;
}  // namespace header

// Calibration blocks: CAL0-3 (and UCD0-3) carry 508 blob bytes from offset 4, CAL4 the last 16.
inline constexpr std::size_t kCalPayloadOffset = 4;
inline constexpr std::size_t kCalPayload = 508;
inline constexpr std::size_t kCalLastPayload = 16;

// Configuration block "CONF"; every value 4 bytes.
namespace conf {
inline constexpr std::size_t kTimezone = 4;
inline constexpr std::size_t kAccelEnabled = 8;
inline constexpr std::size_t kGyroEnabled = 12;
inline constexpr std::size_t kMagEnabled = 16;
inline constexpr std::size_t kSdEnabled = 20;
inline constexpr std::size_t kWirelessEnabled = 24;
inline constexpr std::size_t kAccelFullScale = 28;
inline constexpr std::size_t kMagSetReset = 32;
inline constexpr std::size_t kTemperatureSensor = 36;
inline constexpr std::size_t kOutputRate = 40;
inline constexpr std::size_t kDecimation = 44;
inline constexpr std::size_t kDecimationBypass = 48;
inline constexpr std::size_t kWirelessProtocol = 52;
inline constexpr std::size_t kLabel = 128;
}  // namespace conf

// DATA block head.
namespace data {
inline constexpr std::size_t kSync = 8;
inline constexpr std::size_t kCount = 16;
inline constexpr std::size_t kButtonBits = 20;
inline constexpr std::size_t kFlags = 28;  // low byte sample flags, high byte optional-data selector
inline constexpr std::size_t kSyncOffset = 31;
inline constexpr std::size_t kSamples = 32;
inline constexpr uint16_t kSyncLockFlag = 0x40;
}  // namespace data

inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t get_u64(const uint8_t* p) { return uint64_t{get_u32(p)} | (uint64_t{get_u32(p + 4)} << 32); }

// Reads one sample's enabled axis triples (accelerometer, gyroscope, magnetometer, in that order)
// from little-endian 16-bit words at `s` and advances `s` past them; `mag_common_axis` adds the
// magnetometer's fourth, common-axis word of the older formats.
inline void read_sample_axes(wmtk_record_t& r, const wmtk_device_info_t& info, const uint8_t*& s,
                             bool mag_common_axis) {
    auto word = [&s]() {
        const uint16_t v = get_u16(s);
        s += 2;
        return v;
    };
    if (info.accelerometer_enabled_flag) {
        r.accl_x_axis = word();
        r.accl_y_axis = word();
        r.accl_z_axis = word();
    }
    if (info.gyroscope_enabled_flag) {
        r.gyro_x_axis = word();
        r.gyro_y_axis = word();
        r.gyro_z_axis = word();
    }
    if (info.magnetometer_enabled_flag) {
        r.mag_x_axis = word();
        r.mag_y_axis = word();
        r.mag_z_axis = word();
        if (mag_common_axis) r.mag_common_axis = word();
    }
}

inline bool has_tag(const uint8_t* block, const char* tag) { return std::memcmp(block, tag, 4) == 0; }

// The file-name helper both generations share.
using wmtk::recording::kNameRoom;
using wmtk::recording::stream_name;
// The error line that refuses the recording `f`: "Recording '<name>' is refused: " and the text.
void report_refusal(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The refusal of a "WMTK0007" recording whose last block with samples, `last_block`, leaves no room
// for two DATA blocks after the leading ones.
void report_nblocks(FILE* f, int64_t last_block);

// Index of the last whole block of an open stream: size / 512 - 1 (-1 for a file shorter than
// one block). With `report_cut`, trailing bytes past the last whole block are reported as a
// warning naming the file; the readers after the first one of a conversion leave it out, so that
// a conversion gives it once. The stream position is unspecified afterwards. False when the size
// cannot be found.
bool last_whole_block(FILE* f, int64_t* last_block, bool report_cut);

// Reads `n` bytes at byte position `pos`; false on a failed seek or a short read.
bool read_at(FILE* f, int64_t pos, uint8_t* dest, std::size_t n);

// Sync counts between samples at a header sample rate; 0 (with an error line naming the field and
// the recording `f`) when the rate is 0 or above 2560 Hz, where the step would be undefined or 0.
uint32_t sync_step_for_rate(uint32_t sample_rate, FILE* f = nullptr);

// Versions 0004 to 0006 space their samples 20 sync counts apart (128 Hz) whatever rate the header
// names. The rate their conversion uses: the stored one where a sensor can record at it (1 to 2560
// Hz), else, from a damaged header, the formats' own 128 Hz.
inline constexpr uint16_t kOldFormatRate = 128;
inline constexpr uint16_t old_format_rate(uint32_t stored) {
    return stored >= 1 && stored <= kSyncCountsPerSecond ? static_cast<uint16_t>(stored) : kOldFormatRate;
}

// Fixed-width text fields are stored as at most field - 1 characters and a terminator.
void store_text(char* dest, const uint8_t* src, std::size_t field);
// Identity fields of a version 0005 to 0007 header block (not the label).
void read_header_identity(const uint8_t* block, wmtk_device_info_t* d);
// Configuration fields of a "CONF" block; the time zone as its low 16 bits or all 32.
void read_conf(const uint8_t* block, wmtk_device_info_t* d, bool timezone_low_16_bits);
// "CALn" / "UCDn" with n 0 to 4: the piece index, else -1.
int blob_piece(const uint8_t* block, const char* prefix, std::size_t prefix_length);
// Copies one piece into the blob; true when it was the last piece (the blob is complete).
bool take_blob_piece(uint8_t* blob, const uint8_t* block, int piece);
// Detected version of a stored calibration blob (0 for erased or empty storage).
uint32_t detect_calibration_version(const uint8_t* blob);

// A calibration blob gathered from its blocks ("CAL0" to "CAL4" or "UCD0" to "UCD4"; a
// "WMTK0004" recording's four pieces "CAL0" to "CAL3" after the part its header holds). It is whole
// only when each piece was read: a block whose tag is damaged leaves a hole that would otherwise
// read as part of the calibration.
struct BlobPieces {
    uint8_t bytes[kBlobSize] = {};
    uint8_t seen = 0;    // bit i: piece i was read
    uint8_t pieces = 5;  // pieces that make the blob whole

    // A "CALn" / "UCDn" block of versions 0005 to 0007.
    void take(const uint8_t* block, int piece);
    // `length` bytes of piece `piece` from `src`, to blob offset `at` (another layout's pieces).
    void put(int piece, const uint8_t* src, std::size_t at, std::size_t length);
    bool whole() const { return seen == (1u << pieces) - 1; }
    // The pieces not read, as "block CAL1" or "blocks CAL1, CAL3" for `prefix` "CAL".
    void missing(const char* prefix, char* out, std::size_t size) const;
};

// How a factory calibration that is not whole is said: the line names the file and the blocks not
// read.
enum class PartialCalibration {
    refused,     // error: the recording is refused
    replaced,    // warning: the calibration given for the recording takes its place
    not_needed,  // debug: the recording's calibration was not to be used anyway
    raw_only,    // warning: only raw values are stored, with no calibration
};
// `whole_from` names what makes the blob whole, for the refusal line.
void report_partial_calibration(FILE* f, const BlobPieces& factory, PartialCalibration how,
                                const char* whole_from = "CAL0 to CAL4");

// Where the configuration block stands: after the header and the calibration blocks.
inline constexpr int64_t kConfBlock0005 = 6;   // "WMTK0005" and "WMTK0006"
inline constexpr int64_t kConfBlock0007 = 11;  // "WMTK0007"
// A recording whose configuration block was not read is refused: without it the sensors it
// recorded, and so the layout of its samples, are unknown. Logs the error line naming the file,
// the block's byte offset and what stands there instead (a damaged tag, another block, the end of
// the file); the stream position is kept.
void report_unread_conf(FILE* f, int64_t conf_block);

// Bytes of one "WMTK0007" sample with the enabled sensors: a temperature word and three words
// per sensor. The flags are the recording's own, from its configuration block.
std::size_t sample_size_0007(const wmtk_device_info_t& info);

// Where the samples of a "WMTK0007" recording end. A recording cut inside its last block keeps
// the samples that block holds whole: its head names the count, and the bytes after the head
// hold as many samples of `sample_size` bytes as they can.
struct RecordingEnd {
    int64_t last_whole = -1;   // index of the last whole block
    int64_t last_block = -1;   // the last block with samples: the cut block when it holds any
    uint32_t cut_samples = 0;  // whole samples of that cut block (0: none, or no cut block)
    uint32_t cut_count = 0;    // the sample count the cut block's head names
    bool cut_head = false;     // the bytes after the last whole block start with a DATA head
    int64_t trailing = 0;      // bytes after the last whole block
    int64_t ignored = 0;       // bytes after the last whole sample
};
// Finds the end of the recording open in `f` (the stream position is unspecified afterwards);
// false when its size cannot be found or the cut block's head cannot be read. `offset`: its last
// blocks stand that many bytes off the 512-byte grid (block n at byte n * 512 + offset), as they
// do after another recording joined on inside a block.
bool find_recording_end(FILE* f, std::size_t sample_size, RecordingEnd* end, int64_t offset = 0);
// The warning for the bytes a cut end leaves, naming the file; nothing for whole blocks.
void report_recording_end(FILE* f, const RecordingEnd& end);

}  // namespace wmtk::v1file
