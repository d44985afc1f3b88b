// First-generation raw recordings: the helpers over the block layouts the readers share (header,
// configuration and calibration blocks, the recording's end, refusal lines), and the entry points
// of the retired converters of the oldest formats.
#include "recording/raw_v1/data_app_v1.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_recording.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"

namespace wmtk::v1file {

// Formats the caller's text into a 512-byte buffer, so longer text is cut to 511 characters. It
// then logs one error line that names the stream through stream_name before the text.
void report_refusal(FILE* f, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char name[kNameRoom];
    wmtk_log_error("Recording '%s' is refused: %s", stream_name(f, name, sizeof name), text);
}

// Reports the block count as last_block + 1; for example, last_block 9 is reported as 10 blocks.
// The count is set against the kFirstDataBlock leading blocks.
void report_nblocks(FILE* f, int64_t last_block) {
    report_refusal(f,
                   "it holds %" PRId64 " blocks, too few for its %" PRId64
                   " leading blocks and two DATA blocks (nBlocks < 13)\n",
                   last_block + 1, kFirstDataBlock);
}

// Counts whole 512-byte blocks from the stream's end offset. For example, a 1300-byte file has 2
// whole blocks and 276 trailing bytes, so *last_block is 1. A file shorter than one block yields
// -1 with no warning, because the warning needs at least one whole block.
bool last_whole_block(FILE* f, int64_t* last_block, bool report_cut) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(f);
    if (size < 0) return false;
    const int64_t blocks = static_cast<int64_t>(size) / static_cast<int64_t>(kBlockSize);
    const int64_t trailing = static_cast<int64_t>(size) % static_cast<int64_t>(kBlockSize);
    if (report_cut && trailing != 0 && blocks > 0) {
        char name[kNameRoom];
        wmtk_log_warning("Recording '%s' ends in %" PRId64 " bytes past its last whole block; they are ignored\n",
                         stream_name(f, name, sizeof name), trailing);
    }
    *last_block = blocks - 1;
    return true;
}

// Negative positions are rejected before the cast to off_t. fread counts 1-byte items, so its
// result is the number of bytes read, and any short read returns false.
bool read_at(FILE* f, int64_t pos, uint8_t* dest, std::size_t n) {
    if (pos < 0 || fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
    return std::fread(dest, 1, n, f) == n;
}

// A rate of 0 would divide by zero, and a rate above kSyncCountsPerSecond would truncate the step
// to 0. Both are refused with 0, which callers must treat as failure. For example, 128 Hz gives a
// step of 2560 / 128 = 20.
uint32_t sync_step_for_rate(uint32_t sample_rate, FILE* f) {
    if (sample_rate == 0 || sample_rate > kSyncCountsPerSecond) {
        report_refusal(f, "Header sample rate %u Hz is out of range (1 to %u Hz)\n", sample_rate, kSyncCountsPerSecond);
        return 0;
    }
    return kSyncCountsPerSecond / sample_rate;
}

// Fixed-width text fields are stored as at most field - 1 characters and a terminator, so that
// every later user reads them as terminated strings.
void store_text(char* dest, const uint8_t* src, std::size_t field) {
    // `field` must be at least 1. Exactly field - 1 bytes are copied whether or not they hold a
    // terminator, so the last stored character is always overwritten by '\0'.
    std::memcpy(dest, src, field - 1);
    dest[field - 1] = '\0';
}

// Reads fixed little-endian offsets of the header block; only bit 0 of the device-flags word
// decides time_good_flag. The case id goes through store_text, while the firmware strings keep all
// 128 bytes and put the terminator after them.
void read_header_identity(const uint8_t* block, wmtk_device_info_t* d) {
    d->device_id = get_u32(block + header::kDeviceId);
    d->hardware_id = get_u32(block + header::kHardwareId);
    d->sample_rate = get_u16(block + header::kSampleRate);
    d->decimation_factor = get_u16(block + header::kDecimation);
    d->time_good_flag = (get_u16(block + header::kDeviceFlags) & 1u) != 0;
    // The 256-byte fields take the 128 stored bytes and a terminator after them.
    char* const firmware[] = {d->firmware_version_string1, d->firmware_version_string2, d->firmware_version_string3};
    const std::size_t offsets[] = {header::kFirmware1, header::kFirmware2, header::kFirmware3};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(firmware[i], block + offsets[i], header::kFirmwareLength);
        firmware[i][header::kFirmwareLength] = '\0';
    }
    store_text(d->case_id, block + header::kCaseId, sizeof d->case_id);
}

// The time zone is kept either as its low 16 bits, sign-extended, or as the full 32-bit value. For
// example, stored 0x0001FFC4 gives -60 with timezone_low_16_bits and 131012 without.
void read_conf(const uint8_t* block, wmtk_device_info_t* d, bool timezone_low_16_bits) {
    const uint32_t tz = get_u32(block + conf::kTimezone);
    d->timezone = timezone_low_16_bits ? static_cast<int16_t>(tz & 0xFFFFu) : static_cast<int32_t>(tz);
    auto flag = [block](std::size_t offset) { return get_u32(block + offset) != 0; };
    d->accelerometer_enabled_flag = flag(conf::kAccelEnabled);
    d->gyroscope_enabled_flag = flag(conf::kGyroEnabled);
    d->magnetometer_enabled_flag = flag(conf::kMagEnabled);
    d->sd_card_enabled_flag = flag(conf::kSdEnabled);
    d->enable_wireless = flag(conf::kWirelessEnabled);
    d->accelerometer_full_scale_flag = flag(conf::kAccelFullScale);
    // Stored as read: the type holds any 32-bit value.
    const uint32_t set_reset = get_u32(block + conf::kMagSetReset);
    // The warning is informational only: an unknown mode is still stored below, unchanged.
    if (set_reset > CONFIG_MAG_SET_RESET_SINGLE) {
        wmtk_log_warning("Unknown magnetometer set/reset mode %u in the configuration block\n", set_reset);
    }
    d->magnetometer_set_reset = static_cast<wmtk_config_mag_set_reset_t>(static_cast<int32_t>(set_reset));
    d->selected_temperature_sensor = static_cast<uint8_t>(get_u32(block + conf::kTemperatureSensor) & 0xFFu);
    d->decimation_bypass_flag = flag(conf::kDecimationBypass);
    d->wireless_protocol = static_cast<wmtk_wireless_mode_t>(get_u32(block + conf::kWirelessProtocol));
    store_text(d->device_label, block + conf::kLabel, sizeof d->device_label);
    // The recording mode is derived after the flags: wireless off means logging whatever protocol
    // is stored. With wireless on, the stream protocol means streaming and any other protocol
    // means mesh.
    if (!d->enable_wireless) {
        d->recording_mode = RECORDING_MODE_LOGGING;
    } else if (d->wireless_protocol == WIRELESS_PROTO_STREAM) {
        d->recording_mode = RECORDING_MODE_STREAMING;
    } else {
        d->recording_mode = RECORDING_MODE_MESH;
    }
}

// "CALn" / "UCDn" with n 0 to 4: the piece index, else -1.
int blob_piece(const uint8_t* block, const char* prefix, std::size_t prefix_length) {
    // The prefix is compared for its full length before the digit byte is read, so block must hold
    // at least prefix_length + 1 bytes.
    if (std::memcmp(block, prefix, prefix_length) != 0) return -1;
    const uint8_t digit = block[prefix_length];
    // Only a three-byte prefix is accepted, so the tag is exactly four bytes. For example, "CAL3"
    // with prefix "CAL" gives 3, while "CAL5" or prefix "CA" gives -1.
    if (prefix_length + 1 != 4 || digit < '0' || digit > '4') return -1;
    return digit - '0';
}

// Copies one piece into the blob; true when it was the last piece (the blob is complete).
bool take_blob_piece(uint8_t* blob, const uint8_t* block, int piece) {
    // Pieces 0 to 3 fill 508 bytes each at piece * 508, and piece 4 adds the last 16 bytes at
    // 2032. Together that is 2048 bytes, exactly kBlobSize. `piece` must be 0 to 4, as blob_piece
    // returns.
    if (piece < 4) {
        std::memcpy(blob + static_cast<std::size_t>(piece) * kCalPayload, block + kCalPayloadOffset, kCalPayload);
        return false;
    }
    std::memcpy(blob + 4 * kCalPayload, block + kCalPayloadOffset, kCalLastPayload);
    return true;
}

// Works on a local copy of the blob's leading bytes, so the blob itself is left untouched; only
// the cal_version the library sets on the copy is returned.
uint32_t detect_calibration_version(const uint8_t* blob) {
    wmtk_calibration_data_t cal;
    std::memcpy(&cal, blob, sizeof cal);
    wmtk_sensor_set_calibration_version(&cal);  // the version is what counts; an erased blob gives 0
    return cal.cal_version;
}

void BlobPieces::take(const uint8_t* block, int piece) {
    (void)take_blob_piece(bytes, block, piece);
    // Marks the piece as read whatever piece it was; whole() then compares seen with the low
    // `pieces` bits all set.
    seen = static_cast<uint8_t>(seen | (1u << piece));
}

void BlobPieces::put(int piece, const uint8_t* src, std::size_t at, std::size_t length) {
    // Rejects piece numbers outside 0 to pieces - 1 and ranges that end past 2048 bytes. The check
    // is written as length > kBlobSize - at so that at + length cannot overflow. A rejected call
    // changes neither the bytes nor seen.
    if (piece < 0 || piece >= pieces || at > kBlobSize || length > kBlobSize - at) return;
    std::memcpy(bytes + at, src, length);
    seen = static_cast<uint8_t>(seen | (1u << piece));
}

void BlobPieces::missing(const char* prefix, char* out, std::size_t size) const {
    // Counts the unread pieces to choose "block" or "blocks". For example, seen 0b10101 with 5
    // pieces leaves 2 absent and gives "blocks CAL1, CAL3".
    const int absent = pieces - std::popcount(static_cast<unsigned>(seen));
    int used = std::snprintf(out, size, "block%s ", absent > 1 ? "s" : "");
    bool listed = false;
    // The loop stops once snprintf fails (used becomes -1) or the output is full, so a small
    // buffer ends with a cut but terminated list.
    for (int piece = 0; piece < pieces && used >= 0 && static_cast<std::size_t>(used) < size; ++piece) {
        if ((seen & (1u << piece)) != 0) continue;
        const int n = std::snprintf(out + used, size - static_cast<std::size_t>(used), "%s%s%d", listed ? ", " : "",
                                    prefix, piece);
        used = n < 0 ? -1 : used + n;
        listed = true;
    }
}

void report_partial_calibration(FILE* f, const BlobPieces& factory, PartialCalibration how, const char* whole_from) {
    char name[kNameRoom];
    // 48 bytes hold the longest list for "CAL", "blocks CAL0, CAL1, CAL2, CAL3, CAL4", which is 35
    // characters and its terminator.
    char missing[48];
    factory.missing("CAL", missing, sizeof missing);
    const char* const file = stream_name(f, name, sizeof name);
    // Each `how` gives one line: refused and raw_only return early, and replaced or not_needed
    // fall through to the shared message at a level chosen by `how`.
    if (how == PartialCalibration::refused) {
        wmtk_log_error("Recording '%s' is refused: its factory calibration lacks %s (%s make it whole)\n", file,
                       missing, whole_from);
        return;
    }
    if (how == PartialCalibration::raw_only) {
        wmtk_log_warning(
            "Recording '%s': its factory calibration lacks %s; raw values alone are stored, with no calibration\n",
            file, missing);
        return;
    }
    // Said at warning level when the caller's calibration takes its place, at debug level when the
    // recording's calibration was not to be used anyway.
    wmtk_logl(how == PartialCalibration::replaced ? WMTK_LL_WARNING : WMTK_LL_DEBUG,
              "Recording '%s': its factory calibration lacks %s; the calibration given for it is used\n", file,
              missing);
}

// Tags a block of these recordings can carry; a block at the configuration block's place with any
// other tag has a damaged one.
constexpr const char* kKnownTags[] = {"WMTK", "CAL0", "CAL1", "CAL2", "CAL3", "CAL4", "UCD0",
                                      "UCD1", "UCD2", "UCD3", "UCD4", "CONF", "DATA"};

void report_unread_conf(FILE* f, int64_t conf_block) {
    // The tag is looked for on the 512-byte grid with no offset; for example, kConfBlock0007 = 11
    // gives byte 5632.
    const int64_t offset = conf_block * static_cast<int64_t>(kBlockSize);
    const off_t position = ftello(f);
    uint8_t tag[4];
    const bool there = read_at(f, offset, tag, sizeof tag);
    // Reading the tag moves the stream, so the saved position is restored for the caller; when
    // ftello failed, the position is left where the read put it.
    if (position >= 0) (void)fseeko(f, position, SEEK_SET);
    char why[48];
    if (!there) {
        std::snprintf(why, sizeof why, "the file ends before it");
    } else {
        bool known = false;
        // A known tag means another kind of block stands where CONF belongs; any other four bytes
        // count as a damaged tag.
        for (const char* t : kKnownTags) known = known || has_tag(tag, t);
        if (known) {
            std::snprintf(why, sizeof why, "a \"%.4s\" block stands there", reinterpret_cast<const char*>(tag));
        } else {
            std::snprintf(why, sizeof why, "its tag is damaged");
        }
    }
    char name[kNameRoom];
    wmtk_log_error("Recording '%s' is refused: its configuration block CONF at byte %" PRId64
                   " cannot be read (%s); without it the sensors it recorded are unknown\n",
                   stream_name(f, name, sizeof name), offset, why);
}

// Each enabled sensor adds three 16-bit words to the 2-byte temperature word. For example,
// accelerometer and gyroscope give 2 + 12 = 14 bytes, and all three sensors give 20.
std::size_t sample_size_0007(const wmtk_device_info_t& info) {
    const std::size_t sensors = std::size_t{info.accelerometer_enabled_flag} +
                                std::size_t{info.gyroscope_enabled_flag} + std::size_t{info.magnetometer_enabled_flag};
    return 2 + 6 * sensors;
}

bool find_recording_end(FILE* f, std::size_t sample_size, RecordingEnd* end, int64_t offset) {
    *end = RecordingEnd{};
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t file_size = ftello(f);
    // An offset past the end of the file fails; the grid then starts at `offset`, so every count
    // below is relative to it.
    if (file_size < 0 || offset > static_cast<int64_t>(file_size)) return false;
    // The bytes counted on the blocks' grid.
    const int64_t size = static_cast<int64_t>(file_size) - offset;
    const auto block = static_cast<int64_t>(kBlockSize);
    end->last_whole = size / block - 1;
    end->last_block = end->last_whole;
    end->trailing = size % block;
    end->ignored = end->trailing;
    // Fewer than 32 trailing bytes cannot hold a DATA head, and with no whole block there is
    // nothing to extend, so the plain trailing count is returned.
    if (end->trailing < static_cast<int64_t>(data::kSamples) || end->last_whole < 0) return true;
    uint8_t head[data::kSamples];
    if (!read_at(f, (end->last_whole + 1) * block + offset, head, sizeof head)) return false;
    if (!has_tag(head, "DATA")) return true;
    end->cut_head = true;
    end->cut_count = get_u16(head + data::kCount);
    const auto room = static_cast<uint64_t>(end->trailing) - data::kSamples;
    // A sample_size of 0 yields no whole samples instead of dividing by zero. The kept count is
    // the smaller of what fits and what the head names. For example, 100 trailing bytes at 20
    // bytes per sample leave 68 after the head, so 3 samples are kept if the count allows, and
    // ignored becomes 100 - (32 + 60) = 8.
    const uint64_t whole = sample_size == 0 ? 0 : room / sample_size;
    end->cut_samples = static_cast<uint32_t>(whole < end->cut_count ? whole : end->cut_count);
    if (end->cut_samples > 0) {
        end->last_block = end->last_whole + 1;
        end->ignored = end->trailing - static_cast<int64_t>(data::kSamples + end->cut_samples * sample_size);
    }
    return true;
}

void report_recording_end(FILE* f, const RecordingEnd& end) {
    // Stays silent in the same cases where find_recording_end looked no further: no trailing
    // bytes, or no whole block.
    if (end.trailing == 0 || end.last_whole < 0) return;
    char name[kNameRoom];
    if (end.cut_head) {
        char rest[96] = "";
        if (end.ignored > 0) {
            std::snprintf(rest, sizeof rest, "; the %" PRId64 " bytes past its last whole sample are ignored",
                          end.ignored);
        }
        wmtk_log_warning("Recording '%s' ends in a cut block at byte %" PRId64
                         ": %u of the %u samples it names are whole and kept%s\n",
                         stream_name(f, name, sizeof name), (end.last_whole + 1) * static_cast<int64_t>(kBlockSize),
                         end.cut_samples, end.cut_count, rest);
    } else {
        wmtk_log_warning("Recording '%s' ends in %" PRId64 " bytes past its last whole sample; they are ignored\n",
                         stream_name(f, name, sizeof name), end.ignored);
    }
}

}  // namespace wmtk::v1file

// Converters of the oldest formats: kept as entry points only.
#define WMTK_RETIRED_CONVERTER(name)                                                                          \
    int name(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf, bool store_raw, \
             bool store_si, bool compress) {                                                                  \
        (void)in_file;                                                                                        \
        (void)info;                                                                                           \
        (void)out_file_csv;                                                                                   \
        (void)out_file_hdf;                                                                                   \
        (void)store_raw;                                                                                      \
        (void)store_si;                                                                                       \
        (void)compress;                                                                                       \
        return WMTK_FILE_ERROR;                                                                               \
    }

extern "C" {
// Each retired entry point ignores its arguments and returns WMTK_FILE_ERROR. extern "C" keeps the
// names unmangled for C callers.
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_old)
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_0000a)
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_0000)
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_0001)
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_0002)
WMTK_RETIRED_CONVERTER(wmtk_convert_raw_0003)
}
#undef WMTK_RETIRED_CONVERTER
