// Recording information of second-generation raw recordings: the structures before the first
// sample, the first and the last sample.

#include "recording/raw_v2/data_app_v2_info.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_types_calibration.h>

#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/stream_name.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_walk.h"

namespace wmtk::recording {

int64_t utc_seconds(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    year += month0 / 12;
    month0 %= 12;
    if (month0 < 0) {
        month0 += 12;
        --year;
    }
    // Days from 1970-01-01 to the first of the month, by the civil calendar.
    const int64_t m = month0 + 1;
    const int64_t y = m <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468 + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

void report_unreadable_structure(const char* file_name, int64_t pos, unsigned size, unsigned type) {
    wmtk_log_error("ERROR: payload_size=%u, structure_type=%u, start_pos=%" PRIu64 "\n", size, type,
                   static_cast<uint64_t>(pos));
    wmtk_log_error("Recording '%s' is damaged at byte %" PRId64
                   ": the structure there (%u bytes long, type %u) cannot be read, and the configuration or "
                   "calibration before the first sample is lost with it; the recording cannot be read\n",
                   file_name, pos, size, type);
}

bool timezone_text_to_minutes(const char* text, std::size_t max_length, int32_t* minutes) {
    const std::size_t length = strnlen(text, max_length);
    const char* p = text;
    const char* end = text + length;
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') ++p;
    double hours = 0;
    const auto r = std::from_chars(p, end, hours, std::chars_format::general);
    if (r.ec != std::errc{} || !std::isfinite(hours)) return false;
    const double m = std::trunc(hours * 60.0);
    if (m < static_cast<double>(INT32_MIN) || m > static_cast<double>(INT32_MAX)) return false;
    *minutes = static_cast<int32_t>(m);
    return true;
}

}  // namespace wmtk::recording

namespace {

using wmtk::recording::timezone_text_to_minutes;
using wmtk::recording::utc_seconds;

constexpr uint64_t kNoFileMcuTimeCorrectionUs = 2'700'000;
constexpr uint64_t kEarliestPlausibleStartUs = 955'755'475'999'999;  // exclusive, April 2000
constexpr uint64_t kLatestPlausibleStartUs = 4'616'350'676'000'000;  // inclusive, April 2116
constexpr int64_t kLastBlockSearchFloor = 1023;
constexpr std::size_t kCaseIdMax = sizeof(wmtk_device_info_t::case_id) - 1;

// What one call of the information reader works with besides the record (the walk over the
// structures themselves is wmtk::v2walk::Walk).
struct InfoWalk {
    FILE* fh;
    wmtk_recording_info_t* info;
    sd_card_file_structure_header_t header{};
    flash_device_info_t* image = nullptr;
    uint64_t first_stm_timestamp = 0;
    uint64_t epoch_start_correction = 0;
    uint64_t first_sync_time = 0;
    int64_t first_pos = -1;     // the structure of the first sample the walk takes, -1: none
    bool report_damage = true;  // warn of a cut end and of first or last samples passed over
    wmtk::recording::InfoWork work{};
    // The first structure before the first sample that cannot be stepped over (-1: none), and the
    // bytes of the device-information image the calibration pieces filled.
    int64_t lost_at = -1;
    sd_card_data_header_t lost_header{};
    uint8_t last_leading_type = SD_STRUCTURE_TYPE_PADDING;  // the last structure before it, padding aside
    bool calibration_lost = false;                          // what was lost is calibration only: none is stored
    bool calibration_seen = false;
    std::bitset<FLASH_DEVICE_INFO_SIZE> calibration_filled{};
};

// A sample at either end of the recording: the structure it came from, its place there, and
// whether the conversion leaves it out (a sample of a damaged compressed block, or one whose
// clocks repeat a sample before it).
struct EndSample {
    int64_t pos;
    int index;
    bool dropped;
    host_stream_data_sample_t host;
    bool repeat = false;
    bool left_out() const { return dropped || repeat; }
};

constexpr int kOk = WMTK_OK;
constexpr int kFail = WMTK_FILE_ERROR;

const char* type_text(uint8_t type) { return wmtk_sd_structure_type_t_to_str(static_cast<sd_structure_type_t>(type)); }

// Reads `size` bytes of the structure at `pos`.
[[nodiscard]] int read_structure(FILE* fh, off_t pos, void* dest, std::size_t size, const char* short_read_message) {
    if (f_lseek(fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return kFail;
    }
    unsigned int got = 0;
    if (f_read(fh, dest, static_cast<int>(size), &got) != 0) {
        wmtk_log_error("%s", short_read_message);
        return kFail;
    }
    return kOk;
}

// Copies at most max_chars characters of a possibly unterminated text and terminates the copy.
void copy_text(char* dest, std::size_t dest_size, const char* src, std::size_t src_size, std::size_t max_chars) {
    std::size_t n = strnlen(src, src_size);
    if (n > max_chars) n = max_chars;
    if (n > dest_size - 1) n = dest_size - 1;
    std::memcpy(dest, src, n);
    std::memset(dest + n, 0, dest_size - n);
}

// A case id names HDF5 groups and path parts: it must be a plain, non-empty name.
bool usable_case_id(const char* text) {
    if (text[0] == '\0' || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void take_string_setting(InfoWalk& w, const sd_card_string_value_t& s) {
    wmtk_device_info_t& d = w.info->device_info;
    const uint32_t index = s.string_config;
    const int shown = static_cast<int>(strnlen(s.the_string, SD_CARD_STRING_LENGTH));
    wmtk_log_info("Read string setting %s (%u), from file as '%.*s'\n",
                  config_v2_string_t_to_str(static_cast<config_v2_string_t>(index)), index, shown, s.the_string);
    if (index >= CONFIG_V2_STRING_LAST_VALUE) {
        wmtk_log_error("Unable to copy string setting index %u as it is out of bounds.\n", index);
        return;
    }
    // The label keeps the 24 bytes stored; readers take it as text up to a terminator or 24 bytes.
    std::memcpy(d.v2_config.labels[index], s.the_string, WMTK_MONITOR_CONFIG_STRING_LENGTH);
    if (index == CONFIG_V2_STRING_TIMEZONE_OFFSET) {
        int32_t minutes = 0;
        if (timezone_text_to_minutes(s.the_string, SD_CARD_STRING_LENGTH, &minutes)) {
            d.timezone = minutes;
        } else {
            wmtk_log_warning("Time zone offset '%.*s' is not a number of hours; using 0\n", shown, s.the_string);
            d.timezone = 0;
        }
    } else if (index == CONFIG_V2_STRING_LABEL_1) {
        copy_text(d.v2_device_location, sizeof d.v2_device_location, s.the_string, SD_CARD_STRING_LENGTH,
                  sizeof d.v2_device_location - 1);
    }
}

void take_string(InfoWalk& w, const sd_card_string_value_t& s) {
    wmtk_device_info_t& d = w.info->device_info;
    const int shown = static_cast<int>(strnlen(s.the_string, SD_CARD_STRING_LENGTH));
    switch (s.field_type) {
        case SD_STRING_VALUE_CASE_ID: wmtk_log_info("Read case ID from file as '%.*s'\n", shown, s.the_string); break;
        case SD_STRING_VALUE_FIRMWARE_VERSION:
            wmtk_log_info("Read firmware version from file as '%.*s'\n", shown, s.the_string);
            copy_text(d.firmware_version_string1, sizeof d.firmware_version_string1, s.the_string,
                      SD_CARD_STRING_LENGTH, SD_CARD_STRING_LENGTH);
            break;
        case SD_STRING_VALUE_SENSOR_ID: {
            wmtk_log_info("Read sensor id from data file as '%.*s'\n", shown, s.the_string);
            char candidate[sizeof d.case_id];
            copy_text(candidate, sizeof candidate, s.the_string, SD_CARD_STRING_LENGTH, kCaseIdMax);
            if (usable_case_id(candidate)) {
                std::memcpy(d.case_id, candidate, sizeof d.case_id);
            } else {
                wmtk_log_warning("Sensor id '%.*s' cannot name a case; keeping case ID '%.*s'\n", shown, s.the_string,
                                 static_cast<int>(strnlen(d.case_id, sizeof d.case_id)), d.case_id);
            }
            break;
        }
        case SD_STRING_VALUE_CONFIG_V2_STRING: take_string_setting(w, s); break;
        default: wmtk_log_info("Read an unknown string field type: %u\n", s.field_type); break;
    }
}

void take_config_value(InfoWalk& w, const sd_card_config_setting_t& c) {
    wmtk_device_info_t& d = w.info->device_info;
    const uint32_t field = c.config_field;
    const uint32_t value = c.config_value;
    if (field >= CONFIG_V2_VALUE_LAST_ELEMENT) return;
    d.v2_config.config_values[field] = value;
    wmtk_log_debug("Read back config value %d(%s)=%u\n", static_cast<int>(field),
                   config_value_t_to_str(static_cast<config_value_t>(field)), value);
    switch (field) {
        case CONFIG_V2_OUTPUT_RATE: d.sample_rate = static_cast<uint16_t>(value); break;
        case CONFIG_V2_ENABLE_ACCEL: d.accelerometer_enabled_flag = value != 0; break;
        case CONFIG_V2_ENABLE_GYRO: d.gyroscope_enabled_flag = value != 0; break;
        case CONFIG_V2_ENABLE_MAG: d.magnetometer_enabled_flag = value != 0; break;
        case CONFIG_V2_ENABLE_PRESSURE: d.pressure_enabled_flag = value != 0; break;
        case CONFIG_V2_WIRELESS_PROTOCOL: {
            const auto mode = static_cast<wireless_v2_radio_mode_t>(value);
            d.wireless_protocol_v2 = mode;
            d.enable_wireless = value != 0;
            d.wireless_protocol =
                value == 0 ? WIRELESS_PROTO_SYNC : wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(mode);
            break;
        }
        case CONFIG_V2_WIRELESS_CHANNEL: d.wireless_channel0 = static_cast<uint8_t>(value & 0xFFu); break;
        case CONFIG_V2_BUTTON_MODE: d.button_mode = static_cast<uint8_t>(value & 0xFFu); break;
        case CONFIG_V2_ENABLE_RANGING: d.ranging_enabled_flag = value != 0; break;
        default: break;
    }
}

// Places a piece of the device-information image; a piece that starts outside the image is refused
// before any offset arithmetic, and one that runs past its end is cut.
[[nodiscard]] int take_calibration_piece(InfoWalk& w, const sd_card_cal_data_t& piece) {
    const uint32_t offset = piece.byte_offset;
    if (offset >= FLASH_DEVICE_INFO_SIZE) {
        wmtk_log_error("ERROR: Unable to copy calibration data into memory data structure... copy_length=%" PRId64
                       ", byte_offset=%u, sizeof(*flash_info)=%d \n",
                       static_cast<int64_t>(FLASH_DEVICE_INFO_SIZE) - offset, offset, FLASH_DEVICE_INFO_SIZE);
        return kFail;
    }
    const uint32_t room = FLASH_DEVICE_INFO_SIZE - offset;
    const uint32_t length = room < SD_CARD_CAL_DATA_PIECE_SIZE ? room : SD_CARD_CAL_DATA_PIECE_SIZE;
    std::memcpy(reinterpret_cast<uint8_t*>(w.image) + offset, piece.data, length);
    w.calibration_seen = true;
    for (uint32_t k = 0; k < length; ++k) w.calibration_filled.set(offset + k);
    return kOk;
}

void log_error_record(uint8_t type, const sd_card_error_event_count_t& e) {
    const uint32_t kind = e.event_type;
    const uint32_t value = e.event_count_or_state;
    if (type == SD_STRUCTURE_TYPE_ERROR_EVENT) {
        wmtk_log_debug("Read error event %d(%s)=%u\n", static_cast<int>(kind),
                       monitor_events_t_to_user_str(static_cast<monitor_events_t>(kind)), value);
    } else {
        wmtk_log_debug("Read error state %d(%s)=%u\n", static_cast<int>(kind),
                       monitor_state_t_to_user_str(static_cast<monitor_state_t>(kind)), value);
    }
}

void log_metrics(const sd_card_metrics_data_t& m) {
    const uint32_t type = m.metric_type;
    std::string line = "Read metric data " + std::to_string(static_cast<int>(type)) + "(" +
                       sd_card_metric_type_t_to_str(static_cast<sd_card_metric_type_t>(type)) + ")=[";
    for (int i = 0; i < NUM_METRIC_VALUES_PER_STRUCTURE; ++i) {
        int32_t v = 0;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&m) + offsetof(sd_card_metrics_data_t, metric_values) + 4 * i,
                    sizeof v);
        line += std::to_string(static_cast<uint32_t>(v)) + ", ";
    }
    wmtk_log_debug("%s]\n", line.c_str());
}

// Decodes the samples of the compressed block at `pos` (at most a block's worth) and appends them
// to `out`. *damaged tells whether the block is damaged (BlockDecoder); its samples are then marked
// dropped.
void decode_block(const sd_card_compressed_data_samples_t& block, int64_t pos, uint32_t device_id,
                  std::vector<EndSample>& out, bool* damaged) {
    wmtk::v2times::BlockDecoder decoder(&block, true);
    const std::size_t first = out.size();
    filtered_data_sample_t sample;
    while (decoder.next(&sample)) {
        wmtk_log_debug("Decompressed a record: %d\n", decoder.decoded);
        wmtk_log_debug("HDO: wireless_sync_time_us   = %" PRIu64 "\n", sample.wireless_sync_time_us);
        wmtk_log_debug("HDO: microcontroller_time_us = %" PRIu64 "\n", sample.microcontroller_time_us);
        host_stream_data_sample_t host{};
        host.device_id = device_id;
        host.data_sample = sample;
        out.push_back(EndSample{pos, decoder.decoded - 1, false, host});
    }
    *damaged = decoder.damaged();
    if (*damaged) {
        for (std::size_t k = first; k < out.size(); ++k) out[k].dropped = true;
    }
}

// Reads the samples of the DATA or DATA_COMPRESSED structure at `pos` and appends them to `out`;
// *damaged as for decode_block. False when the structure cannot be read.
bool read_samples(InfoWalk& w, int64_t pos, std::vector<EndSample>& out, bool* damaged) {
    *damaged = false;
    if (f_lseek(w.fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return false;
    }
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    host_stream_data_sample_t host{};
    if (!sdcard_next_read_sample(w.fh, &host, block.get(), &w.header, &scratch, nullptr)) return false;
    const sd_card_data_header_t h = block->header;
    const std::size_t before = out.size();
    if (h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED && h.magic_number != 0) {
        decode_block(*block, pos, w.info->device_info.device_id, out, damaged);
    } else {
        out.push_back(EndSample{pos, 0, false, host});
    }
    w.work.decoded += out.size() - before;
    return true;
}

// The first sample, from a DATA or DATA_COMPRESSED structure at pos: the walk ends at it, but for
// a structure that cannot be read or a damaged compressed block (result 1: the walk goes on, as
// the conversion leaves them out).
[[nodiscard]] int take_first_sample(InfoWalk& w, off_t pos, uint8_t type) {
    if (f_lseek(w.fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return kFail;
    }
    std::vector<EndSample> samples;
    bool damaged = false;
    if (!read_samples(w, pos, samples, &damaged)) {
        wmtk_log_error(type == SD_STRUCTURE_TYPE_DATA ? "Failed to read sample\n"
                                                      : "Failed to read compressed record\n");
        return 1;
    }
    if (damaged || samples.empty()) {
        char name[wmtk::recording::kNameRoom];
        if (w.report_damage) {
            wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                             " is damaged; the first sample is taken after it\n",
                             wmtk::recording::stream_name(w.fh, name, sizeof name), static_cast<int64_t>(pos));
        }
        return 1;
    }
    w.first_pos = pos;
    return kOk;
}

// One leading structure. *done is set when the walk ends after it.
[[nodiscard]] int take_structure(InfoWalk& w, off_t pos, const sd_card_data_header_t& h, bool* done) {
    switch (h.structure_type) {
        case SD_STRUCTURE_TYPE_DATA:
        case SD_STRUCTURE_TYPE_DATA_COMPRESSED: {
            const int r = take_first_sample(w, pos, h.structure_type);
            if (r == 1) return kOk;
            *done = true;
            return r;
        }
        case SD_STRUCTURE_TYPE_STRING: {
            sd_card_string_value_t s;
            if (read_structure(w.fh, pos, &s, sizeof s, "Failed to read string value from file\n") != kOk) return kFail;
            take_string(w, s);
            return kOk;
        }
        case SD_STRUCTURE_TYPE_CONFIG_VALUE: {
            sd_card_config_setting_t c;
            if (read_structure(w.fh, pos, &c, sizeof c, "Failed to read 2001 sd config value\n") != kOk) return kFail;
            take_config_value(w, c);
            return kOk;
        }
        case SD_STRUCTURE_TYPE_CALIBRATION_DATA: {
            sd_card_cal_data_t piece;
            if (read_structure(w.fh, pos, &piece, sizeof piece, "Failed to read string value from file\n") != kOk) {
                return kFail;
            }
            return take_calibration_piece(w, piece);
        }
        case SD_STRUCTURE_TYPE_ERROR_STATE:
        case SD_STRUCTURE_TYPE_ERROR_EVENT: {
            sd_card_error_event_count_t e;
            if (read_structure(w.fh, pos, &e, sizeof e, "Failed to read 2001 sd file error data\n") != kOk)
                return kFail;
            log_error_record(h.structure_type, e);
            return kOk;
        }
        case SD_STRUCTURE_TYPE_METRICS: {
            sd_card_metrics_data_t m;
            if (read_structure(w.fh, pos, &m, sizeof m, "Failed to read 2001 sd file metric data\n") != kOk)
                return kFail;
            log_metrics(m);
            return kOk;
        }
        default: return kOk;
    }
}

// Structures the walk reads before the first sample and keeps.
bool leading_contents(uint8_t type) {
    return type == SD_STRUCTURE_TYPE_STRING || type == SD_STRUCTURE_TYPE_CONFIG_VALUE ||
           type == SD_STRUCTURE_TYPE_CALIBRATION_DATA;
}

[[nodiscard]] int refuse_lost_leading(const InfoWalk& w) {
    char name[wmtk::recording::kNameRoom];
    wmtk::recording::report_unreadable_structure(wmtk::recording::stream_name(w.fh, name, sizeof name), w.lost_at,
                                                 w.lost_header.payload_size, w.lost_header.structure_type);
    return kFail;
}

// The structures after the file header, up to and including the first sample.
[[nodiscard]] int walk_leading_structures(InfoWalk& w) {
    for (;;) {
        const off_t pos = ftello(w.fh);
        if (pos < 0) return kOk;
        wmtk_log_debug("Reading data file at position %" PRId64 ", block offset %u\n", static_cast<int64_t>(pos),
                       static_cast<unsigned>(pos % SAMPLE_DATA_BLOCK_SIZE));
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_read(w.fh, &h, sizeof h, &got) != 0) {
            wmtk_log_error("Failed to read 2001 sd data header, wrong size. Expected %d but only read back %d bytes\n",
                           static_cast<int>(sizeof h), static_cast<int>(got));
            return kOk;
        }
        const unsigned size = h.payload_size;
        wmtk_log_debug("  Header data type=%u (%s), size=%u, start_pos=%" PRId64 ", block_num=%" PRId64 "\n",
                       h.structure_type, type_text(h.structure_type), size, static_cast<int64_t>(pos),
                       static_cast<int64_t>(pos / SAMPLE_DATA_BLOCK_SIZE));
        // A structure that cannot be stepped over is passed over to the next sector boundary. The
        // sector may have held samples only; but configuration or calibration after it, or
        // calibration that is not whole at the first sample, says it held some of those.
        // Calibration pieces on both sides, and nothing else after it, say it held calibration
        // only: the recording is read without calibration.
        const bool whole = wmtk::v2walk::steppable(h, pos);
        if (!whole && w.lost_at < 0) {
            w.lost_at = pos;
            w.lost_header = h;
        }
        const bool amid_calibration = w.last_leading_type == SD_STRUCTURE_TYPE_CALIBRATION_DATA;
        bool done = false;
        if (whole && w.lost_at >= 0 && leading_contents(h.structure_type) &&
            !(amid_calibration && h.structure_type == SD_STRUCTURE_TYPE_CALIBRATION_DATA)) {
            return refuse_lost_leading(w);
        }
        if (whole && w.lost_at < 0 && h.structure_type != SD_STRUCTURE_TYPE_PADDING)
            w.last_leading_type = h.structure_type;
        const int r = whole ? take_structure(w, pos, h, &done) : kOk;
        if (r != kOk) return r;
        if (done) {
            const bool calibration_whole = !w.calibration_seen || w.calibration_filled.all();
            if (w.lost_at < 0 || calibration_whole) return kOk;
            if (!amid_calibration) return refuse_lost_leading(w);
            w.calibration_lost = true;
            return kOk;
        }
        const int64_t next = whole ? pos + size : wmtk::v2walk::next_boundary(pos);
        if (f_lseek(w.fh, next) != 0) {
            wmtk_log_error("Error seeking to offset %" PRId64 "\n", next);
            return kOk;
        }
    }
}

// The header's creation date and time read as UTC, in seconds since 1970.
int64_t file_start_seconds(const sd_card_file_structure_header_v2_0_t& v) {
    int64_t year = v.file_create_year;
    if (year <= 69) year = 70;
    return utc_seconds(1900 + year, v.file_create_month, v.file_create_day, v.file_create_hour, v.file_create_minute,
                       v.file_create_second);
}

// The DATA and DATA_COMPRESSED structures of the block at `block` that lie wholly in the file, in
// file order. A structure the end of the file cuts (its header or its body) is no candidate: its
// start goes to *cut_at. -2 on a failed seek, else 0.
int scan_block(FILE* fh, int64_t block, int64_t file_size, std::vector<int64_t>& candidates, int64_t* cut_at) {
    candidates.clear();
    for (int64_t o = 0; block >= 0 && o < SAMPLE_DATA_BLOCK_SIZE && block + o < file_size;) {
        if (f_lseek(fh, block + o) != 0) {
            wmtk_log_error("Failed to seek to target position in data file.\n");
            return -2;
        }
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_read(fh, &h, sizeof h, &got) != 0) {
            wmtk_log_error(
                "Failed to read 2001 sd block header, wrong size. Expected %d but only read back %d "
                "bytes\n",
                static_cast<int>(sizeof h), static_cast<int>(got));
            if (block + o + static_cast<int64_t>(sizeof h) > file_size) *cut_at = block + o;
            break;
        }
        wmtk_log_debug("Reading data file at position %" PRId64 "\n", block + o);
        wmtk_log_debug("  Header data type=%u (%s), size=%u\n", h.structure_type, type_text(h.structure_type),
                       static_cast<unsigned>(h.payload_size));
        if (h.payload_size <= sizeof h) {
            wmtk_log_error(
                "Failed to read 2001 sd block header, wrong size. Expected size > %u, but size reported "
                "in file is %u\n",
                static_cast<unsigned>(sizeof h), static_cast<unsigned>(h.payload_size));
            break;
        }
        const bool sample =
            h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED;
        if (block + o + h.payload_size > file_size) {
            if (h.magic_number == SD_STRUCTURE_MAGIC_NUMBER && o + h.payload_size <= SAMPLE_DATA_BLOCK_SIZE) {
                *cut_at = block + o;
            }
            break;
        }
        if (sample) candidates.push_back(block + o);
        o += h.payload_size;
    }
    return 0;
}

double sample_rate_of(const InfoWalk& w) { return w.info->device_info.sample_rate; }

// The sample interval the conversion steps by, in whole microseconds (0 without a rate).
uint64_t sample_interval(const InfoWalk& w) {
    const unsigned rate = w.info->device_info.sample_rate;
    return rate > 0 ? static_cast<uint64_t>(1000000.0 / rate) : 0;
}

// The two clocks of every sample in `samples`, copied out of the packed samples before they are
// handed on by reference.
struct EndClocks {
    std::vector<uint64_t> sync, stm;
};
EndClocks end_clocks(const std::vector<EndSample>& samples) {
    EndClocks t;
    t.sync.reserve(samples.size());
    t.stm.reserve(samples.size());
    for (const EndSample& e : samples) {
        const uint64_t sync_time = e.host.data_sample.wireless_sync_time_us;
        const uint64_t mcu_time = e.host.data_sample.microcontroller_time_us;
        t.sync.push_back(sync_time);
        t.stm.push_back(mcu_time);
    }
    return t;
}

// Whether a piece at the start of the samples kept among `samples` may be cut off by a step of
// both clocks (data_app_v2_damaged_times.h): then more samples are needed to weigh it.
bool lead_piece_possible(const InfoWalk& w, const std::vector<EndSample>& samples) {
    const EndClocks clocks = end_clocks(samples);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].left_out()) kept.push_back(i);
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(clocks.sync, clocks.stm, kept, sample_rate_of(w));
    for (std::size_t k = 0; k + 1 < c.size() && k < wmtk::v2times::kLongestEndPiece; ++k) {
        if (wmtk::v2times::apart(c, k, k + 1)) return c.interval > 0;
    }
    return false;
}

// The samples the conversion's time pass meets first: from the first sample's structure on, until
// kEndSamples of them are kept (kEndWindow when a piece at the start may be cut off) or the walk
// ends.
void collect_first_samples(InfoWalk& w, std::vector<EndSample>& out) {
    if (w.first_pos < 0) return;
    // Steps and leaves samples out as the conversion does; its first pass says what it passed over.
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet);
    std::size_t kept = 0;
    int64_t pos = w.first_pos;
    const auto collect = [&](std::size_t target) {
        while (kept < target) {
            sd_card_data_header_t h{};
            unsigned int got = 0;
            if (f_lseek(w.fh, pos) != 0 || f_read(w.fh, &h, sizeof h, &got) != 0) return;
            const bool sample =
                h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED;
            if (sample && wmtk::v2walk::steppable(h, pos)) {
                const std::size_t before = out.size();
                bool damaged = false;
                if (read_samples(w, pos, out, &damaged) && !damaged) {
                    for (std::size_t k = before; k < out.size(); ++k) {
                        const filtered_data_sample_t& s = out[k].host.data_sample;
                        out[k].repeat = !walk.take(pos, s.wireless_sync_time_us, s.microcontroller_time_us);
                        if (!out[k].repeat) ++kept;
                    }
                }
            }
            pos = walk.step(pos, h);
        }
    };
    collect(wmtk::v2times::kEndSamples);
    if (kept >= wmtk::v2times::kEndSamples && lead_piece_possible(w, out)) collect(wmtk::v2times::kEndWindow);
}

// Marks the samples whose clocks repeat a sample before them, as the conversion leaves them out;
// the number of samples kept.
template <typename It>
std::size_t mark_repeats(const InfoWalk& w, It begin, It end) {
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet, wmtk::v2walk::Walk::Behind::kRepeat);
    std::size_t kept = 0;
    for (It i = begin; i != end; ++i) {
        EndSample& e = *i;
        e.repeat = false;
        if (e.dropped) continue;
        const filtered_data_sample_t& s = e.host.data_sample;
        e.repeat = !walk.take(e.pos, s.wireless_sync_time_us, s.microcontroller_time_us);
        if (!e.repeat) ++kept;
    }
    return kept;
}

// The last samples that can be read, in file order: those of the DATA and DATA_COMPRESSED
// structures of the last blocks beyond the first 1024 bytes, back through the blocks until
// kEndWindow of them are kept or the block `first_block` (where the first samples end) is
// reached. A recording cut inside a structure keeps every whole sample before the cut; the bytes
// from the cut on are ignored, with one warning when the walk reports a cut. 0, or kFail (logged)
// when no sample can be read.
[[nodiscard]] int collect_last_samples(InfoWalk& w, int64_t file_size, int64_t first_block,
                                       std::vector<EndSample>& out) {
    int64_t block = file_size % SAMPLE_DATA_BLOCK_SIZE == 0
                        ? file_size - SAMPLE_DATA_BLOCK_SIZE
                        : file_size / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE;
    if (block + static_cast<int64_t>(sizeof(sd_card_data_header_t)) >= file_size) block -= SAMPLE_DATA_BLOCK_SIZE;
    wmtk_log_debug("last_data_offset=%" PRId64 "\n", block);
    int64_t cut_at = -1;
    // The end cuts a structure of the last block, or the 1 to 4 bytes the search starts before.
    if (file_size % SAMPLE_DATA_BLOCK_SIZE != 0 && file_size - block > SAMPLE_DATA_BLOCK_SIZE) {
        std::vector<int64_t> tail;
        if (scan_block(w.fh, block + SAMPLE_DATA_BLOCK_SIZE, file_size, tail, &cut_at) != 0) return kFail;
    }
    // Gathered last first, and turned round at the end: each structure's samples are read once and
    // placed once. Damaged samples after the last one kept stand between no two trusted samples,
    // so they are not held: a damaged tail of any length costs one pass and no memory.
    std::vector<int64_t> candidates;
    std::vector<EndSample> samples;
    std::size_t kept = 0;
    // The clocks of the samples gathered: no more samples are kept than there are distinct ones.
    std::set<std::pair<uint64_t, uint64_t>> distinct;
    bool said = false;
    for (; block > kLastBlockSearchFloor; block -= SAMPLE_DATA_BLOCK_SIZE) {
        if (scan_block(w.fh, block, file_size, candidates, &cut_at) != 0) return kFail;
        // Last structure first, so that what is said of the last sample is said before it is found.
        for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
            wmtk_log_debug("Reading last data at offset %" PRId64 "\n", *c);
            samples.clear();
            bool damaged = false;
            if (!read_samples(w, *c, samples, &damaged)) {
                if (kept == 0) wmtk_log_error("Failed to read sample\n");
                continue;
            }
            if (damaged && kept == 0) {
                if (w.report_damage && !said) {
                    // Its samples cannot be trusted, and the conversion leaves them out: the recording ends
                    // before it.
                    char name[wmtk::recording::kNameRoom];
                    wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                                     " is damaged; the last sample is taken before it\n",
                                     wmtk::recording::stream_name(w.fh, name, sizeof name), *c);
                }
                said = true;
                continue;
            }
            if (damaged) {
                out.insert(out.end(), samples.rbegin(), samples.rend());
            } else {
                // A sample whose clocks one gathered already holds is not held again: a sector
                // written again and again costs one pass and the memory of one copy. The copy held
                // is the last one (the values are the copy's; the times, all the end needs, are
                // the same).
                for (auto e = samples.rbegin(); e != samples.rend(); ++e) {
                    // Copied out: the sample's fields are packed, and emplace takes references.
                    const uint64_t mcu = e->host.data_sample.microcontroller_time_us;
                    const uint64_t sync = e->host.data_sample.wireless_sync_time_us;
                    if (distinct.emplace(mcu, sync).second) {
                        out.push_back(*e);
                        ++kept;
                    }
                }
                // A sample repeating one before it does not count; repeats are told in file order, so
                // the window is looked through again only once it may be full: once it holds enough
                // distinct samples (a sector written again and again adds none).
                if (kept >= wmtk::v2times::kEndWindow && distinct.size() < wmtk::v2times::kEndWindow) {
                    kept = distinct.size();
                } else if (kept >= wmtk::v2times::kEndWindow) {
                    w.work.recounted += out.size();
                    kept = mark_repeats(w, out.rbegin(), out.rend());
                }
            }
        }
        if (kept >= wmtk::v2times::kEndWindow || (kept > 0 && block <= first_block)) break;
    }
    std::reverse(out.begin(), out.end());
    if (kept == 0) {
        wmtk_log_error("No data samples found in file\n");
        return kFail;
    }
    if (w.report_damage && cut_at >= 0) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning("Recording '%s' ends in %" PRId64 " bytes past its last whole structure; they are ignored\n",
                         wmtk::recording::stream_name(w.fh, name, sizeof name), file_size - cut_at);
    }
    return kOk;
}

// What is said of first or last samples whose times are damaged, by the clock that still steps
// regularly.
struct PassedOver {
    const char* time;   // that disagrees (one sample; "s" is added for more)
    const char* clock;  // that steps regularly
    const char* taken;  // what the recording's end takes from the neighbouring sample
};
constexpr PassedOver kPassedOver[] = {
    {"sync time", " while the microcontroller clock steps regularly", "the times implied by "},
    {"microcontroller time", " while the sync clock steps regularly", "the times implied by "},
    {"sync and microcontroller time", "", ""},
};

// The first (`first`) or last sample of the recording among the end samples, by the rule of
// data_app_v2_damaged_times.h. A run of damaged times at that end takes its times from the
// neighbouring sample, whose times agree with the samples beside it. When one of the run's clocks
// steps regularly, the run's end sample keeps its values and gets the times the conversion mends
// it to (wmtk::v2times::mended_times). When neither clock can be trusted (the conversion
// leaves the run out), the run is passed over and the neighbouring sample ends the recording.
// Says so in a line naming the file and the bytes.
host_stream_data_sample_t end_sample(const InfoWalk& w, const wmtk::v2times::Clocks& c,
                                     const std::vector<EndSample>& samples, bool first,
                                     const wmtk::v2times::EndRuns& ends, bool ambiguous) {
    using wmtk::v2times::Trusted;
    const std::size_t m = c.size();
    const bool run = first ? ends.lead > 0 : ends.trail < m;
    const std::size_t end = first ? 0 : m - 1;
    if (!run) return samples[c.kept[end]].host;
    const wmtk::v2times::Run r = first ? wmtk::v2times::lead_run(ends) : wmtk::v2times::trail_run(ends, m);
    const std::size_t run_first = r.first;
    const std::size_t run_last = r.last;
    const std::size_t neighbour = r.neighbour;
    const Trusted trusted = r.trusted;
    const PassedOver& said = kPassedOver[static_cast<int>(trusted)];
    host_stream_data_sample_t host = samples[c.kept[trusted == Trusted::kNeither ? neighbour : end]].host;
    if (trusted != Trusted::kNeither) {
        const wmtk::v2times::Times t = wmtk::v2times::mended_times(c, r, end);
        host.data_sample.wireless_sync_time_us = t.sync;
        host.data_sample.microcontroller_time_us = t.stm;
    }
    if (w.report_damage) {
        char name[wmtk::recording::kNameRoom];
        char samples_text[64];
        const std::size_t count = run_last - run_first + 1;
        const bool one = count == 1;
        const char* end_text = first ? "first" : "last";
        if (one) {
            std::snprintf(samples_text, sizeof samples_text, "%s sample (byte %" PRId64 ")", end_text,
                          samples[c.kept[run_first]].pos);
        } else {
            std::snprintf(samples_text, sizeof samples_text, "%s %zu samples (from byte %" PRId64 ")", end_text, count,
                          samples[c.kept[run_first]].pos);
        }
        wmtk_log_warning(
            "Recording '%s': the %s%s of its %s disagree%s with the samples %s %s%s; %s damaged, and "
            "the recording %s with %sthe sample at byte %" PRId64 "%s\n",
            wmtk::recording::stream_name(w.fh, name, sizeof name), said.time, one ? "" : "s", samples_text,
            one ? "s" : "", first ? "after" : "before", one ? "it" : "them", said.clock, one ? "it is" : "they are",
            first ? "starts" : "ends", said.taken, samples[c.kept[neighbour]].pos,
            ambiguous ? wmtk::v2times::kAmbiguousEnd : "");
    }
    return host;
}

// The first sample's microcontroller time places the whole recording (the epoch offset). A
// damaged microcontroller start time of the first structure that lies within the offsets'
// tolerance makes no run, yet would move every output time. When the sync clock steps from the
// first sample to the next structure's exactly (to the clocks' rounding and drift) while the
// microcontroller clock does not, though it does over the next structure, the first sample takes
// the microcontroller time the next structure's first sample implies, with a warning.
void place_first_sample(const InfoWalk& w, const wmtk::v2times::Clocks& c, const std::vector<bool>& starts,
                        const std::vector<EndSample>& samples, host_stream_data_sample_t* first) {
    const auto next_start = [&](std::size_t from) {
        std::size_t k = from + 1;
        while (k < c.size() && !starts[c.kept[k]]) ++k;
        return k;
    };
    const std::size_t e = next_start(0);
    const std::size_t e2 = e < c.size() ? next_start(e) : c.size();
    if (e2 >= c.size()) return;
    const auto off = [&](const std::vector<uint64_t>& clock, std::size_t j, std::size_t k) {
        const auto n = static_cast<double>(c.kept[k] - c.kept[j]);
        const auto step = static_cast<double>(wmtk::v2times::signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
        return std::make_pair(std::fabs(step - n * c.exact), wmtk::v2times::step_slack(n * c.exact));
    };
    const auto [sync_off, sync_slack] = off(c.sync, 0, e);
    const auto [mcu_off, mcu_slack] = off(c.stm, 0, e);
    const auto [after_off, after_slack] = off(c.stm, e, e2);
    if (sync_off > sync_slack || mcu_off <= mcu_slack || after_off > after_slack) return;
    const auto span = static_cast<uint64_t>(static_cast<double>(c.kept[e] - c.kept[0]) * c.exact);
    const uint64_t placed = c.stm[c.kept[e]] - span;
    const uint64_t own = first->data_sample.microcontroller_time_us;
    first->data_sample.microcontroller_time_us = placed;
    if (w.report_damage) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning("Recording '%s': the microcontroller time of its first sample (byte %" PRId64 ") lies %" PRId64
                         " us from the time the structure after it implies while the sync clock steps regularly; "
                         "it is damaged, and the recording is placed by that time\n",
                         wmtk::recording::stream_name(w.fh, name, sizeof name), samples[c.kept[0]].pos,
                         wmtk::v2times::signed_difference(own, placed));
    }
}

// Leaves out the pieces at the ends of `samples` that a step of both clocks cuts off, as the
// conversion does (data_app_v2_damaged_times.h), before a sample behind the latest one is taken
// for a stale one: a piece of a later recording at the start would make every sample after it
// look stale. The samples kept are those the conversion's walk keeps (exact repeats left out). A
// line says so. Without the first samples there is no start to cut. The pieces out of place
// inside the windows are left out as well, quietly (the conversion says so).
void leave_out_end_pieces(const InfoWalk& w, std::vector<EndSample>& samples, bool have_first) {
    const EndClocks clocks = end_clocks(samples);
    const std::vector<uint64_t>& sync = clocks.sync;
    const std::vector<uint64_t>& stm = clocks.stm;
    std::vector<std::size_t> kept;
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].dropped && walk.take(samples[i].pos, sync[i], stm[i])) kept.push_back(i);
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, sample_rate_of(w));
    wmtk::v2times::EndPieces e = wmtk::v2times::end_pieces(c);
    if (!have_first) e.lead = 0;
    const auto leave_out = [&](std::size_t first, std::size_t last, std::size_t rest, const char* end) {
        for (std::size_t k = first; k <= last; ++k) samples[kept[k]].dropped = true;
        if (!w.report_damage) return;
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning(
            "Recording '%s': its %s %zu samples (from byte %" PRId64
            ") lie apart from the rest of the recording on both clocks alike: a piece of another "
            "recording or out of its place, left out; the recording %s with the sample at byte %" PRId64 "\n",
            wmtk::recording::stream_name(w.fh, name, sizeof name), end, last - first + 1, samples[kept[first]].pos,
            std::strcmp(end, "first") == 0 ? "starts" : "ends", samples[kept[rest]].pos);
    };
    if (e.lead > 0) leave_out(0, e.lead - 1, e.lead, "first");
    if (e.trail < kept.size()) leave_out(e.trail, kept.size() - 1, e.trail - 1, "last");
    // Pieces inside the windows, which the conversion leaves out too (and says so).
    std::erase_if(kept, [&](std::size_t i) { return samples[i].dropped; });
    const wmtk::v2times::Clocks inner = wmtk::v2times::clocks_at_rate(sync, stm, kept, sample_rate_of(w));
    if (inner.interval == 0) return;
    const std::vector<wmtk::v2times::Placed> pieces =
        wmtk::v2times::place_pieces(inner, wmtk::v2times::pieces_out_of_place(inner));
    bool moved = false;
    for (const wmtk::v2times::Placed& placed : pieces) {
        const wmtk::v2times::Piece& p = placed.piece;
        moved = moved || placed.placed;
        if (placed.placed) continue;
        for (std::size_t k = p.first; k <= p.last; ++k) samples[kept[k]].dropped = true;
        wmtk_log_debug("Samples from byte %" PRId64 " lie %s on both clocks alike; left out\n",
                       samples[kept[p.first]].pos, p.behind ? "behind the samples before them" : "elsewhere in time");
    }
    if (!moved) return;
    // Pieces out of file order only are placed at their time: the kept samples take that order in
    // the places they held, so that the ends are the first and the last in time.
    std::vector<EndSample> ordered;
    for (const std::size_t k : wmtk::v2times::time_order(kept.size(), pieces)) ordered.push_back(samples[kept[k]]);
    std::size_t next = 0;
    for (const std::size_t k : kept) {
        if (!samples[k].dropped) samples[k] = ordered[next++];
    }
}

// The first and last sample of the recording from the samples at its ends (`have_first`: the
// walk found a first sample, and `samples` begins with the first samples); *last and *first.
void take_end_samples(const InfoWalk& w, std::vector<EndSample>& samples, bool have_first,
                      host_stream_data_sample_t* first, host_stream_data_sample_t* last) {
    EndClocks clocks = end_clocks(samples);
    std::vector<uint64_t>& sync = clocks.sync;
    std::vector<uint64_t>& stm = clocks.stm;
    std::vector<std::size_t> kept;
    std::vector<bool> starts;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        starts.push_back(samples[i].index == 0);
        if (!samples[i].left_out()) kept.push_back(i);
    }
    const unsigned rate = w.info->device_info.sample_rate;
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, rate);
    wmtk::v2times::EndRuns ends;
    wmtk::v2times::EndEvidence evidence;
    ends.trail = kept.size();
    // Without a rate there is no interval to step by; the count refuses such a recording.
    if (rate > 0) {
        // A block whose nominal step is damaged is re-timed as the conversion re-times it; only the
        // last block bounds the recording by a stepped time.
        for (const wmtk::v2times::SteppedBlock& b : wmtk::v2times::damaged_steps(c, starts)) {
            for (std::size_t k = b.first + 1; k <= b.last; ++k) {
                const wmtk::v2times::Times t = wmtk::v2times::restepped(c, b, k);
                sync[kept[k]] = t.sync;
                stm[kept[k]] = t.stm;
                samples[kept[k]].host.data_sample.wireless_sync_time_us = t.sync;
                samples[kept[k]].host.data_sample.microcontroller_time_us = t.stm;
            }
            if (b.last + 1 == kept.size() && w.report_damage) {
                char name[wmtk::recording::kNameRoom];
                wmtk_log_warning("Recording '%s': the samples of its last block (byte %" PRId64 ") step by %" PRId64
                                 " us on both clocks while the samples before them step by one sample interval: "
                                 "the block's nominal step is damaged, and the recording ends with the times that "
                                 "interval implies\n",
                                 wmtk::recording::stream_name(w.fh, name, sizeof name), samples[kept[b.first]].pos,
                                 b.step);
            }
        }
        ends = wmtk::v2times::end_runs(c, starts, &evidence);
    }
    if (!have_first) ends.lead = 0;
    if (have_first) {
        *first = end_sample(w, c, samples, true, ends, evidence.lead_ambiguous);
        if (ends.lead == 0 && rate > 0) place_first_sample(w, c, starts, samples, first);
    }
    *last = end_sample(w, c, samples, false, ends, evidence.trail_ambiguous);
}

// The samples of the first sector from `sector` on (up to, not including, sector `end`) that holds
// samples that decode, in order; none when there is none.
std::vector<EndSample> sector_samples(InfoWalk& w, int64_t sector, int64_t end, int64_t file_size) {
    std::vector<EndSample> out;
    std::vector<int64_t> candidates;
    for (; sector < end && out.empty(); ++sector) {
        int64_t cut_at = -1;
        if (scan_block(w.fh, sector * SAMPLE_DATA_BLOCK_SIZE, file_size, candidates, &cut_at) != 0) break;
        for (const int64_t c : candidates) {
            std::vector<EndSample> got;
            bool damaged = false;
            if (read_samples(w, c, got, &damaged) && !damaged) out.insert(out.end(), got.begin(), got.end());
        }
    }
    return out;
}

// Whether the offset between the clocks of the first and the last sample changed because the
// microcontroller clock started again while the sync clock ran on (count by the sync clock then),
// rather than by a jump of the sync clock (count by the microcontroller clock, as the repair of the
// jumps places the samples). The change is found by halving the sectors between the two (a
// handful of sectors read), and judged by the clock that steps one interval across it.
bool microcontroller_started_again(InfoWalk& w, const filtered_data_sample_t& first, const filtered_data_sample_t& last,
                                   int64_t file_size) {
    const uint64_t interval = sample_interval(w);
    const uint64_t tolerance = interval / 2;
    const auto offset = [](const filtered_data_sample_t& x) {
        return wmtk::v2times::signed_difference(x.wireless_sync_time_us, x.microcontroller_time_us);
    };
    const int64_t origin = offset(first);
    const auto agrees = [&](const EndSample& e) {
        return wmtk::v2times::distance(offset(e.host.data_sample), origin) <= tolerance;
    };
    if (interval == 0 || w.first_pos < 0 || wmtk::v2times::distance(offset(last), origin) <= tolerance) return false;
    int64_t lo = w.first_pos / SAMPLE_DATA_BLOCK_SIZE;  // its first samples agree
    int64_t hi = (file_size - 1) / SAMPLE_DATA_BLOCK_SIZE + 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const std::vector<EndSample> got = sector_samples(w, mid, hi, file_size);
        if (!got.empty() && agrees(got.front())) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    std::vector<EndSample> around = sector_samples(w, lo, lo + 1, file_size);
    const std::vector<EndSample> after = sector_samples(w, lo + 1, lo + 2, file_size);
    around.insert(around.end(), after.begin(), after.end());
    for (std::size_t k = 1; k < around.size(); ++k) {
        if (!agrees(around[k - 1]) || agrees(around[k])) continue;
        const filtered_data_sample_t& a = around[k - 1].host.data_sample;
        const filtered_data_sample_t& b = around[k].host.data_sample;
        const auto regular = [&](uint64_t from, uint64_t to) {
            return wmtk::v2times::distance(wmtk::v2times::signed_difference(to, from),
                                           static_cast<int64_t>(interval)) <= tolerance;
        };
        return regular(a.wireless_sync_time_us, b.wireless_sync_time_us) &&
               !regular(a.microcontroller_time_us, b.microcontroller_time_us);
    }
    return false;
}

// Sample count and start of the recording from the first and last sample (steps that need a
// rate and a forward clock); refuses the recording when no count can be had. `by_sync`: the
// microcontroller clock started again, and the sync clock counts.
[[nodiscard]] int count_samples(InfoWalk& w, uint64_t last_stm_timestamp, bool by_sync) {
    wmtk_recording_info_t& info = *w.info;
    const unsigned rate = info.device_info.sample_rate;
    wmtk_log_debug("first_stm_timestamp = %" PRIu64 ", last_stm_timestamp = %" PRIu64 ", sample_rate=%u\n",
                   w.first_stm_timestamp, last_stm_timestamp, rate);
    if (rate == 0) {
        wmtk_log_error(
            "ERROR: No output rate setting before the first sample. Cannot calculate number of samples in "
            "file.\n");
        return kFail;
    }
    uint64_t span = 0;
    if (by_sync && info.end_sync_count >= w.first_sync_time) {
        wmtk_log_warning(
            "WARNING: Microcontroller clock started again between the first and the last sample. "
            "Counting samples over the wireless sync time.\n");
        span = info.end_sync_count - w.first_sync_time;
    } else if (last_stm_timestamp >= w.first_stm_timestamp) {
        span = last_stm_timestamp - w.first_stm_timestamp;
    } else {
        wmtk_log_warning("WARNING: Microcontroller clock went back: first sample at %" PRIu64
                         " us, last sample at %" PRIu64 " us. Counting samples over the wireless sync time.\n",
                         w.first_stm_timestamp, last_stm_timestamp);
        if (info.end_sync_count < w.first_sync_time) {
            wmtk_log_error("ERROR: Wireless sync time went back as well: first sample at %" PRIu64
                           " us, last sample at %" PRIu64 " us. Cannot calculate number of samples in file.\n",
                           w.first_sync_time, info.end_sync_count);
            return kFail;
        }
        span = info.end_sync_count - w.first_sync_time;
    }
    const double count = std::round(static_cast<double>(span) * rate / 1e6) + 1.0;
    wmtk_log_debug("num_samples = %d / %f = %f \n", static_cast<int>(rate), 1e6 / rate, count);
    if (!(count >= 1.0 && count <= static_cast<double>(INT_MAX))) {
        wmtk_log_error("ERROR: Number of samples %.0f is out of range. Cannot use this file.\n", count);
        return kFail;
    }
    info.num_samples = static_cast<int32_t>(count);
    const double start = static_cast<double>(info.end_sync_count) - info.num_samples * 1e6 / rate;
    // Clamped so that the conversion stays defined for any recorded times.
    info.start_sync_count = start <= 0.0                      ? 0
                            : start >= 18446744073709551616.0 ? UINT64_MAX
                                                              : static_cast<uint64_t>(start);
    return kOk;
}

void take_image(InfoWalk& w) {
    wmtk_device_info_t& d = w.info->device_info;
    copy_text(d.device_label, sizeof d.device_label, d.v2_config.labels[0], WMTK_MONITOR_CONFIG_STRING_LENGTH,
              sizeof d.device_label - 1);
    if (w.calibration_lost) {
        // No later reader is to take the pieces that were read for a calibration.
        std::memset(w.image->cal_data, 0, FLASH_CAL_DATA_SIZE);
        std::memset(w.image->cal_data_user, 0, FLASH_CAL_DATA_SIZE);
        if (w.report_damage) {
            char name[wmtk::recording::kNameRoom];
            wmtk_log_warning("Recording '%s' is damaged at byte %" PRId64
                             ": the sector there held calibration, which is not whole; no calibration is kept "
                             "with the recording, and only its raw values can be converted\n",
                             wmtk::recording::stream_name(w.fh, name, sizeof name), w.lost_at);
        }
    }
    std::memcpy(d.calibration_binary_blob, w.image->cal_data, FLASH_CAL_DATA_SIZE);
    std::memcpy(d.user_calibration_binary_blob, w.image->cal_data_user, FLASH_CAL_DATA_SIZE);
    std::memcpy(&d.calibration_version_number, w.image->cal_data + offsetof(calibration_data_t, structure_version), 4);
    std::memcpy(&d.user_calibration_version_number,
                w.image->cal_data_user + offsetof(calibration_data_t, structure_version), 4);

    calibration_data_t factory;
    std::memcpy(&factory, w.image->cal_data, sizeof factory);
    const float* m = factory.data.cal_data_v1.acc_scale_misalignment;
    wmtk_log_info("cal_data.acc_scale = %f, %f, %f\n", static_cast<double>(m[0]), static_cast<double>(m[4]),
                  static_cast<double>(m[8]));
    wmtk_log_info("read case ID as: %.*s\n", static_cast<int>(strnlen(w.image->case_id, sizeof w.image->case_id)),
                  w.image->case_id);
    wmtk_log_info("read module_id as: %.*s\n", static_cast<int>(strnlen(w.image->module_id, sizeof w.image->module_id)),
                  w.image->module_id);
    wmtk_log_info("read sensor_id as: %u\n", static_cast<unsigned>(w.image->sensor_id));
}

void set_identity(InfoWalk& w) {
    wmtk_device_info_t& d = w.info->device_info;
    const sd_card_file_structure_header_v2_0_t v = w.header.data.v2_0;
    d.hardware_id = v.hardware_id;
    d.device_id = v.monitor_id;
    std::snprintf(d.firmware_version_string1, sizeof d.firmware_version_string1, "vs1");
    std::snprintf(d.firmware_version_string2, sizeof d.firmware_version_string2, "vs2");
    std::snprintf(d.firmware_version_string3, sizeof d.firmware_version_string3, "vs3");
    std::snprintf(d.case_id, sizeof d.case_id, "XI-%06u", static_cast<unsigned>(v.monitor_id));
    w.info->num_samples = 0;
    d.have_sk_data = false;
}

// Steps after the walk: the first and last sample, start time, count and epoch offset.
[[nodiscard]] int finish(InfoWalk& w) {
    calibration_data_t factory;
    std::memcpy(&factory, w.image->cal_data, sizeof factory);
    wmtk_log_info("Calibration Data:\n");
    wmtk_print_calibration_data_v7(&factory);
    wmtk_log_info("Looking for last sample in data file\n");

    const off_t file_size = f_size(w.fh);
    if (file_size < 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return kFail;
    }
    wmtk_log_debug("End of file is %" PRId64 "\n", static_cast<int64_t>(file_size));
    wmtk_log_debug("size of sd_card_data_header_t = %u\n", static_cast<unsigned>(sizeof(sd_card_data_header_t)));
    std::vector<EndSample> samples;
    collect_first_samples(w, samples);
    const bool have_first = !samples.empty();
    const int64_t first_block =
        have_first ? samples.back().pos / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE : kLastBlockSearchFloor;
    std::vector<EndSample> last_samples;
    if (collect_last_samples(w, file_size, first_block, last_samples) != kOk) return kFail;
    // The two ends overlap in a short recording: the last samples continue after the first ones.
    const auto after_first = [&](const EndSample& s) {
        return !have_first || s.pos > samples.back().pos ||
               (s.pos == samples.back().pos && s.index > samples.back().index);
    };
    for (const EndSample& s : last_samples) {
        if (after_first(s)) samples.push_back(s);
    }
    w.work.held = samples.size();
    leave_out_end_pieces(w, samples, have_first);
    if (mark_repeats(w, samples.begin(), samples.end()) == 0) {
        wmtk_log_error("No data samples found in file\n");
        return kFail;
    }
    host_stream_data_sample_t first{};
    host_stream_data_sample_t host{};
    take_end_samples(w, samples, have_first, &first, &host);
    if (have_first) {
        wmtk_read_file_info_2001_check_host_out_data(&w.header, &first, w.info, &w.first_stm_timestamp,
                                                     &w.epoch_start_correction);
        w.first_sync_time = w.info->start_sync_count;
    }
    const sd_card_file_structure_header_v2_0_t v = w.header.data.v2_0;
    const int64_t seconds = file_start_seconds(v);
    wmtk_log_debug("file start time: %" PRId64 "\n", seconds);
    const uint64_t start_us =
        static_cast<uint64_t>(seconds) * 1'000'000u + v.file_create_milliseconds * 1000u + w.epoch_start_correction;

    w.info->end_sync_count = host.data_sample.wireless_sync_time_us;
    const uint64_t last_stm_timestamp = host.data_sample.microcontroller_time_us;
    if (last_stm_timestamp == 0) {
        wmtk_log_error("ERROR: last_stm_timestamp in file is %u. Cannot calculate number of samples in file.\n", 0u);
        return kFail;
    }
    const bool by_sync = have_first && microcontroller_started_again(w, first.data_sample, host.data_sample, file_size);
    if (count_samples(w, last_stm_timestamp, by_sync) != kOk) return kFail;

    wmtk_recording_info_t& info = *w.info;
    if (start_us > kEarliestPlausibleStartUs && start_us <= kLatestPlausibleStartUs &&
        info.start_sync_count <= start_us) {
        info.epoch_time_offset_us = start_us - info.start_sync_count;
    } else {
        wmtk_log_error("RTC time (us) appears to be bad: %" PRIu64 "\n", start_us);
        info.epoch_time_offset_us = 0;
    }
    wmtk_log_debug("epochStartTime(us) = %" PRIu64 ", sync_start = %" PRIu64 ", epoch_time_offset_us = %" PRIu64 "\n",
                   start_us, info.start_sync_count, info.epoch_time_offset_us);
    wmtk_log_debug("read first sample time as %" PRIu64 ", last sample as %" PRIu64 ", total samples %d\n",
                   info.start_sync_count, info.end_sync_count, info.num_samples);
    take_image(w);
    wmtk_log_info("Successfully read file info, version = WMTK2001\n");
    return kOk;
}

}  // namespace

extern "C" {

void wmtk_read_file_info_2001_check_host_out_data(const sd_card_file_structure_header_t* header,
                                                  const host_stream_data_sample_t* host_data_out,
                                                  wmtk_recording_info_t* info, uint64_t* first_stm_timestamp,
                                                  uint64_t* epochStartTimeCorrection) {
    if (header == nullptr || host_data_out == nullptr || info == nullptr || first_stm_timestamp == nullptr ||
        epochStartTimeCorrection == nullptr) {
        return;
    }
    const filtered_data_sample_t& s = host_data_out->data_sample;
    info->start_sync_count = s.wireless_sync_time_us;
    *first_stm_timestamp = s.microcontroller_time_us;
    const uint64_t file_mcu_time = header->data.v2_0.microcontroller_time_us;
    if (file_mcu_time != 0) {
        wmtk_log_debug("File creation time = %" PRIu64 ", First sample time = %" PRIu64 "\n", file_mcu_time,
                       *first_stm_timestamp);
        *epochStartTimeCorrection = *first_stm_timestamp - file_mcu_time;
    } else {
        *epochStartTimeCorrection = kNoFileMcuTimeCorrectionUs;
    }
    info->device_info.have_sk_data = wmtk_read_file_info_2001_has_smart_kux_data(header, host_data_out);
}

bool wmtk_read_file_info_2001_has_smart_kux_data(const sd_card_file_structure_header_t* header,
                                                 const host_stream_data_sample_t* host_data_out) {
    if (header == nullptr || host_data_out == nullptr) return false;
    const unsigned slots = header->data.v2_0.num_si_sensors;
    for (unsigned j = 0; j < slots && j < V2_SI_SAMPLE_SLOTS; ++j) {
        const uint8_t type = host_data_out->data_sample.data.samples.si_data_fixed_array[j].sensor_reading_type;
        (void)type;  // no reading type marks sock data
    }
    return false;
}

int wmtk_read_file_info_2001(FILE* in_file, wmtk_recording_info_t* info) {
    return wmtk::recording::read_file_info_2001(in_file, info, true);
}

}  // extern "C"

int wmtk::recording::read_file_info_2001(FILE* in_file, wmtk_recording_info_t* info, bool report_damage,
                                         bool* calibration_lost, InfoWork* work) {
    WMTK_CHECK_NULL(in_file);
    WMTK_CHECK_NULL(info);
    if (f_lseek(in_file, 0) != 0) {
        wmtk_log_error("Unable to seek to begining of data file.\n");
        return kFail;
    }
    std::unique_ptr<flash_device_info_t> image(new (std::nothrow) flash_device_info_t);
    if (!image) {
        wmtk_log_error("Failed to allocate memory.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::memset(image.get(), 0, sizeof *image);
    InfoWalk w{in_file, info};
    w.image = image.get();
    w.report_damage = report_damage;
    if (!sdcard_read_file_header(in_file, &w.header)) {
        wmtk_log_error("Failed to read 2001 file header\n");
        return kFail;
    }
    const sd_card_data_header_t dh = w.header.data_header;
    const sd_card_file_structure_header_v2_0_t v = w.header.data.v2_0;
    wmtk_log_debug("header.data_header.structure_type=%u (%s), header.data_header.payload_size=%u\n", dh.structure_type,
                   type_text(dh.structure_type), static_cast<unsigned>(dh.payload_size));
    wmtk_log_debug("file time = %u-%u-%u %u-%u-%u\n", v.file_create_year + 1900u, v.file_create_month + 1u,
                   v.file_create_day, v.file_create_hour, v.file_create_minute, v.file_create_second);
    wmtk_log_debug("File Microcontroller Time: %" PRIu64 " us\n", static_cast<uint64_t>(v.microcontroller_time_us));

    set_identity(w);
    const int walked = walk_leading_structures(w);
    if (walked != kOk) return walked;
    if (calibration_lost != nullptr) *calibration_lost = w.calibration_lost;
    const int finished = finish(w);
    if (work != nullptr) *work = w.work;
    return finished;
}
