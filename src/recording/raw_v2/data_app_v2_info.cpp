// Recording information of second-generation raw recordings: the structures before the first
// sample, and the start time, sample count and epoch offset from the first and the last sample
// the conversion keeps (data_app_v2_info_span.h).

#include "recording/raw_v2/data_app_v2_info.h"

#include <bitset>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_types_calibration.h>

#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/stream_name.h"
#include "recording/raw_v2/data_app_v2_info_span.h"
#include "recording/raw_v2/data_app_v2_walk.h"

namespace wmtk::recording {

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

using wmtk::recording::file_start_seconds;
using wmtk::recording::timezone_text_to_minutes;
using wmtk::recording::utc_seconds;

constexpr uint64_t kNoFileMcuTimeCorrectionUs = 2'700'000;
constexpr uint64_t kEarliestPlausibleStartUs = 955'755'475'999'999;  // exclusive, April 2000
constexpr uint64_t kLatestPlausibleStartUs = 4'616'350'676'000'000;  // inclusive, April 2116
constexpr std::size_t kCaseIdMax = sizeof(wmtk_device_info_t::case_id) - 1;

// What one call of the information reader works with besides the record (the steps over the
// structures are those of wmtk::v2walk; the span is read by wmtk::v2info).
struct InfoWalk {
    FILE* fh;
    wmtk_recording_info_t* info;
    sd_card_file_structure_header_t header{};
    flash_device_info_t* image = nullptr;
    uint64_t first_stm_timestamp = 0;
    uint64_t epoch_start_correction = 0;
    uint64_t first_sync_time = 0;
    int64_t first_pos = -1;  // the structure of the first sample the walk takes, -1: none
    // Which warnings of what is passed over or mended are given (wmtk::recording::InfoReport).
    wmtk::recording::InfoReport report = wmtk::recording::InfoReport::kAll;
    wmtk::recording::InfoWork work{};
    wmtk::v2timeline::Held* held = nullptr;  // keeps the walk and decisions for the conversion
    // The first structure before the first sample that cannot be stepped over (-1: none), and the
    // bytes of the device-information image the calibration pieces filled.
    int64_t lost_at = -1;
    sd_card_data_header_t lost_header{};
    uint8_t last_leading_type = SD_STRUCTURE_TYPE_PADDING;  // the last structure before it, padding aside
    bool calibration_lost = false;                          // what was lost is calibration only: none is stored
    bool calibration_seen = false;
    std::bitset<FLASH_DEVICE_INFO_SIZE> calibration_filled{};
};

constexpr int kOk = WMTK_OK;
constexpr int kFail = WMTK_FILE_ERROR;

using wmtk::v2walk::type_text;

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
            char name[wmtk::recording::kNameRoom];
            wmtk_log_warning("Recording '%s': time zone offset '%.*s' is not a number of hours; using 0\n",
                             wmtk::recording::stream_name(w.fh, name, sizeof name), shown, s.the_string);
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
                char name[wmtk::recording::kNameRoom];
                wmtk_log_warning("Recording '%s': sensor id '%.*s' cannot name a case; keeping case ID '%.*s'\n",
                                 wmtk::recording::stream_name(w.fh, name, sizeof name), shown, s.the_string,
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

// The first sample, from a DATA or DATA_COMPRESSED structure at pos: the walk ends at it, but for
// a structure that cannot be read or a damaged compressed block (result 1: the walk goes on, as
// the conversion leaves them out).
[[nodiscard]] int take_first_sample(InfoWalk& w, off_t pos, uint8_t type) {
    const int r = wmtk::v2info::check_first_sample(w.fh, w.header, pos, type, w.report);
    if (r == kOk) w.first_pos = pos;
    return r;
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

// Sample count and start of the recording from the sync times of its first and last sample the
// conversion keeps: the rows of the output grid over them. Refuses the recording when no count can
// be had.
[[nodiscard]] int count_samples(InfoWalk& w, uint64_t first_sync, uint64_t last_sync) {
    wmtk_recording_info_t& info = *w.info;
    const unsigned rate = info.device_info.sample_rate;
    if (last_sync < first_sync) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_error("Recording '%s': ERROR: Wireless sync time went back: first sample at %" PRIu64
                       " us, last sample at %" PRIu64 " us. Cannot calculate number of samples in file.\n",
                       wmtk::recording::stream_name(w.fh, name, sizeof name), first_sync, last_sync);
        return kFail;
    }
    const double count = std::round(static_cast<double>(last_sync - first_sync) * rate / 1e6) + 1.0;
    wmtk_log_debug("num_samples = %d / %f = %f \n", static_cast<int>(rate), 1e6 / rate, count);
    if (!(count >= 1.0 && count <= static_cast<double>(INT_MAX))) {
        wmtk_log_error("ERROR: Number of samples %.0f is out of range. Cannot use this file.\n", count);
        return kFail;
    }
    info.num_samples = static_cast<int32_t>(count);
    const double start = static_cast<double>(last_sync) - info.num_samples * 1e6 / rate;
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
        if (w.report != wmtk::recording::InfoReport::kNone) {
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

// The recording's times rest on the offset between its clocks at its first sample: the file
// header's microcontroller time, from the same boot, gives the time the file was opened. A first
// sample whose microcontroller clock reads less than the header's comes after the clock started
// again (a restart or a reboot whose samples before are not in the file, the head of the file cut
// or lost): its offset is another boot's, and the times of every sample move with it. The file
// cannot tell by how much; it is said, and the times are kept as that offset gives them. They fall
// before the file header's date, where no sample of the file can lie: at their own times, which the
// file cannot tell, every sample is missing, and the line says how many.
void report_restarted_start(const InfoWalk& w, uint64_t first_stm) {
    const uint64_t file_mcu = w.header.data.v2_0.microcontroller_time_us;
    if (file_mcu == 0 || first_stm >= file_mcu || w.report == wmtk::recording::InfoReport::kNone) return;
    char name[wmtk::recording::kNameRoom];
    wmtk_log_warning("Recording '%s': its first sample's microcontroller time (%" PRIu64
                     " us) is before the file header's (%" PRIu64
                     " us): the clock started again after the file was opened and the samples before are not "
                     "in the file, so its start time, and every time after it, may be off by an offset the "
                     "file does not hold: that clock times its %d samples before the file was opened, and they "
                     "are kept there; the file cannot tell which times are their own, and at those %d samples "
                     "are missing\n",
                     wmtk::recording::stream_name(w.fh, name, sizeof name), first_stm, file_mcu,
                     static_cast<int>(w.info->num_samples), static_cast<int>(w.info->num_samples));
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
    const unsigned rate = w.info->device_info.sample_rate;
    if (rate == 0) {
        wmtk_log_error(
            "ERROR: No output rate setting before the first sample. Cannot calculate number of samples in "
            "file.\n");
        return kFail;
    }
    wmtk::v2info::Span span;
    const int read = wmtk::v2info::read_span(w.fh, w.header, rate, w.report, &span, &w.work, w.held);
    if (read != kOk) return read;
    {
        host_stream_data_sample_t first{};
        first.data_sample.wireless_sync_time_us = span.first_sync;
        first.data_sample.microcontroller_time_us = span.first_stm;
        wmtk_read_file_info_2001_check_host_out_data(&w.header, &first, w.info, &w.first_stm_timestamp,
                                                     &w.epoch_start_correction);
        w.first_sync_time = span.first_sync;
    }
    const sd_card_file_structure_header_v2_0_t v = w.header.data.v2_0;
    const int64_t seconds = file_start_seconds(v);
    wmtk_log_debug("file start time: %" PRId64 "\n", seconds);
    const uint64_t start_us =
        static_cast<uint64_t>(seconds) * 1'000'000u + v.file_create_milliseconds * 1000u + w.epoch_start_correction;

    w.info->end_sync_count = span.last_sync;
    if (span.last_stm == 0) {
        wmtk_log_error("ERROR: last_stm_timestamp in file is %u. Cannot calculate number of samples in file.\n", 0u);
        return kFail;
    }
    if (count_samples(w, span.first_sync, span.last_sync) != kOk) return kFail;
    report_restarted_start(w, span.first_stm);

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
    return wmtk::recording::read_file_info_2001(in_file, info, wmtk::recording::InfoReport::kAll);
}

}  // extern "C"

int wmtk::recording::read_file_info_2001(FILE* in_file, wmtk_recording_info_t* info, InfoReport report,
                                         bool* calibration_lost, InfoWork* work, wmtk::v2timeline::Held* held) {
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
    w.report = report;
    w.held = held;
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
