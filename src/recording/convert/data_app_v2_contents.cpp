// Second-generation converter: the recording's structures other than samples, carried into the
// HDF5 file as annotations, ranging rows and rows of the sensor's metric and configuration tables.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "foundation/wmtk_internal.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "v2_common_misc.h"

namespace {

// The highest configuration field index kept; config_value skips any field above it, as well as
// any field config_include_in_hdf_file excludes.
constexpr uint32_t kHighestConfigField = 48;
// The highest string-setting index accepted; string_value logs and skips a setting above it but
// still returns WMTK_OK, so the walk goes on.
constexpr uint32_t kHighestStringSetting = 9;

// HDF5 output counts as open only for a positive handle; each handler below still reads and logs
// its structure without one, then returns WMTK_OK without writing.
bool have_hdf(const wmtk_conversion_parameter_t* params) { return params->fout_hdf > 0; }

// Reads `size` bytes of the structure at `pos`. 0 or 20 with the seek or short-read message.
[[nodiscard]] int read_structure(FILE* fh, off_t pos, void* dest, std::size_t size, const char* short_read_message) {
    // Any failed seek or read ends the handler with WMTK_FILE_ERROR, after the caller's own
    // message for the read.
    if (f_lseek(fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return WMTK_FILE_ERROR;
    }
    unsigned int got = 0;
    if (f_read(fh, dest, static_cast<int>(size), &got) != 0) {
        wmtk_log_error("%s", short_read_message);
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Copies a possibly unterminated text of at most src_size bytes into a zero-filled field, using at
// most one byte less than the field.
void copy_field(char* dest, std::size_t dest_size, const char* src, std::size_t src_size) {
    // The length stops at the first zero byte or at src_size, so an unterminated source is never
    // read past src_size; dest_size must be at least 1. Example: a 20-byte text into a 16-byte
    // field keeps 15 bytes plus the zero.
    std::size_t n = strnlen(src, src_size);
    if (n > dest_size - 1) n = dest_size - 1;
    std::memset(dest, 0, dest_size);
    std::memcpy(dest, src, n);
}

// Path of one of the sensor's tables, checking that its groups exist (messages as given).
struct TablePath {
    std::string path;
    bool ok = false;
};
TablePath sensor_table(hid_t file, const char* case_id, const char* group, const char* table, bool log_groups) {
    TablePath out;
    // At most 15 bytes of the case ID are used, so an unterminated case_id field is read no
    // further than that.
    const std::string name(case_id, strnlen(case_id, 15));
    // Each level is checked in turn, and the first missing one gives an empty path with ok false.
    // Example: case ID "SI-000123", group "Metrics" and table "Battery" give
    // "/Sensors/SI-000123/Metrics/Battery".
    if (!wmtk_hdf_link_exists(file, "/Sensors")) {
        if (log_groups) wmtk_log_error("ERROR: HDF gSensors < 0\n");
        return out;
    }
    const std::string sensor = "/Sensors/" + name;
    if (!wmtk_hdf_valid_group_name(name) || !wmtk_hdf_link_exists(file, sensor.c_str())) {
        if (log_groups) wmtk_log_error("ERROR: HDF gCurrentSensor < 0\n");
        return out;
    }
    const std::string grp = sensor + "/" + group;
    if (!wmtk_hdf_link_exists(file, grp.c_str())) {
        if (log_groups) wmtk_log_error("ERROR: HDF gMetrics < 0\n");
        return out;
    }
    out.path = grp + "/" + table;
    out.ok = true;
    return out;
}

// Appends one row to a table of the sensor. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int append_row(const wmtk_conversion_parameter_t* params, const char* group, const char* table,
                             const void* row, std::size_t size, bool log_groups) {
    // A missing group or table fails the append before anything is written; log_groups decides
    // whether that failure logs which level was missing.
    const TablePath where = sensor_table(params->fout_hdf, params->info->case_id, group, table, log_groups);
    if (!where.ok) return WMTK_FILE_ERROR;
    if (wmtk_hdf_append_table_records(params->fout_hdf, where.path.c_str(), row, 1, size) != WMTK_OK) {
        wmtk_log_error("Failed to append a row to %s\n", where.path.c_str());
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// A configuration row, with the append's result logged as written (also on success).
[[nodiscard]] int append_config_row(const wmtk_conversion_parameter_t* params, const char* table, const void* row,
                                    std::size_t size) {
    // Configuration rows never log missing groups; the only trace of such a failure is the status
    // line below.
    const int st = append_row(params, "Configuration", table, row, size, false);
    wmtk_log_error("herr = %u\r\n", static_cast<unsigned>(st));
    return st;
}

// The press at `pos` as the plan of the samples beside it judged it (the time pass noted it), or
// null when it was not noted.
const wmtk::v2buttons::PlannedPress* planned_press(const wmtk_convert_raw_2001_data_t* cd, off_t pos) {
    // The search needs the noted presses sorted by byte offset. Only an exact offset match counts;
    // a press between two noted offsets gets null.
    const auto& presses = cd->presses;
    const auto it = std::lower_bound(presses.begin(), presses.end(), static_cast<int64_t>(pos),
                                     [](const wmtk::v2buttons::PlannedPress& p, int64_t b) { return p.byte < b; });
    return it != presses.end() && it->byte == static_cast<int64_t>(pos) ? &*it : nullptr;
}

// The annotation row of the press at `pos` as the conversion writes it, in *row, and whether it is
// written (*write): a press among samples the plan leaves out is left out with them, and a press
// kept takes the move the repair of the sync times gave them.
[[nodiscard]] int press_row(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd, FILE* fh,
                            off_t pos, wmtk_annotation_t* row, bool* write) {
    *write = false;
    sd_card_button_press_data_t b;
    if (read_structure(fh, pos, &b, sizeof b, "Failed to read button event from file\n") != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Button event: type = %u, selected_option = %u\n", b.button_event_type, b.selected_button_option);
    const wmtk::v2buttons::PlannedPress* planned = planned_press(cd, pos);
    // A press the plan leaves out returns WMTK_OK with *write false, so the caller skips it
    // silently.
    if (planned != nullptr && !planned->kept) {
        wmtk_log_debug("Button event at byte %" PRId64 " lies among samples left out; not written\n",
                       static_cast<int64_t>(pos));
        return WMTK_OK;
    }
    // The planned time replaces the file's own sync time only for a noted press; either one is
    // moved onto the epoch by the conversion's offset.
    const uint64_t time = (planned != nullptr ? planned->time : b.sync_time_us) + params->epoch_time_offset_us;
    // The window is open at both ends: a press exactly at sync_start_us or sync_end_us is not
    // written.
    if (!have_hdf(params) || !(params->sync_start_us < time && time < params->sync_end_us)) return WMTK_OK;

    std::memset(row, 0, sizeof *row);
    row->time = time;
    row->device_id = params->info->device_id;
    // Event types other than the two single presses keep this empty text, so their row is written
    // with a blank text.
    const char* text = "";
    std::size_t text_size = 1;
    const auto& labels = params->info->v2_config.labels;
    if (b.button_event_type == BUTTON_1_SINGLE_PRESS) {
        // Options 0 to 3 pick the labels from CONFIG_V2_STRING_BUTTON_EVENT_0 upward. Example:
        // option 2 gives labels[CONFIG_V2_STRING_BUTTON_EVENT_0 + 2]; option 4 gives "Unknown
        // event".
        if (b.selected_button_option <= 3) {
            text = labels[CONFIG_V2_STRING_BUTTON_EVENT_0 + b.selected_button_option];
            text_size = sizeof labels[0];
        } else {
            text = "Unknown event";
            text_size = sizeof "Unknown event";
        }
    } else if (b.button_event_type == BUTTON_2_SINGLE_PRESS) {
        text = labels[CONFIG_V2_STRING_BUTTON_EVENT_1];
        text_size = sizeof labels[0];
    }
    copy_field(row->text, sizeof row->text, text, text_size);
    *write = true;
    return WMTK_OK;
}

[[nodiscard]] int write_press(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd,
                              FILE* fh, off_t pos) {
    wmtk_annotation_t row;
    bool write = false;
    const int st = press_row(params, cd, fh, pos, &row, &write);
    // A failed read passes its status on, and a press that was not to be written returns WMTK_OK.
    if (st != WMTK_OK || !write) return st;
    if (wmtk_write_annotation(params->fout_hdf, row) != WMTK_OK) {
        wmtk_log_error("Failed to write the button annotation to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Where the plan gives the time order, a press kept waits for the end of the walk, which meets the
// presses in file order, and is written in the order its samples are converted.
[[nodiscard]] int button_press(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, FILE* fh,
                               off_t pos) {
    const wmtk::v2buttons::PlannedPress* planned = planned_press(cd, pos);
    // A press is written at once when there is no plan, when it was not noted, or when it is left
    // out; press_row then drops a left-out press. Only a press that is noted and kept waits for
    // write_press_rows.
    if (cd->plan.empty() || planned == nullptr || !planned->kept) return write_press(params, cd, fh, pos);
    try {
        // The queued entry is the press's place in the converted order together with its byte
        // offset; the row is read again from the file when it is written.
        cd->press_rows.emplace_back(planned->order, static_cast<int64_t>(pos));
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    return WMTK_OK;
}

// The link structure is only read and logged; nothing goes to the output.
[[nodiscard]] int last_press_offset(FILE* fh, off_t pos) {
    sd_card_last_button_press_offset link;
    if (read_structure(fh, pos, &link, sizeof link, "Failed to read last_button_event_offset from file\n") != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Read last button event offset as %u in file at %u\n", link.last_button_press_offset,
                   static_cast<unsigned>(pos));
    return WMTK_OK;
}

[[nodiscard]] int ranging(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, FILE* fh, off_t pos) {
    (void)f_lseek(fh, pos);
    sd_card_large_data_union_t scratch{};
    if (!sdcard_next_read_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch, nullptr)) {
        wmtk_log_error("Failed to read sample\n");
        // A ranging sample that cannot be read is logged but gives WMTK_OK, so the rest of the
        // recording is still converted.
        return WMTK_OK;
    }
    const filtered_data_sample_t& s = cd->host_data_out.data_sample;
    const wireless_packet_range_data_t& r = s.data.range_data_value;
    wmtk_log_debug("Successfully read ranging sample, epoch_ms_offset= %" PRIu64 ", wireless_sync= %" PRIu64
                   ", microcontroller_time_us= %" PRIu64 ", range=%fm, remote_device_id=%u\n",
                   s.sync_epoch_ms_offset, s.wireless_sync_time_us, s.microcontroller_time_us,
                   static_cast<double>(r.anchor_timestamp), r.remote_device_id);
    const uint64_t time = r.wireless_sync_time_us + params->epoch_time_offset_us;
    if (!have_hdf(params) || !(params->sync_start_us < time && time < params->sync_end_us)) return WMTK_OK;
    char sensor[16];
    // The remote device's name comes from its ID, padded to six digits; snprintf cuts a longer
    // name at 15 characters.
    std::snprintf(sensor, sizeof sensor, "XI-%06u", r.remote_device_id);
    char anchor[16];
    // The anchor is this recording's own case ID, copied with a terminator even if the stored
    // field has none.
    copy_field(anchor, sizeof anchor, cd->recording_info.device_info.case_id,
               sizeof cd->recording_info.device_info.case_id);
    if (wmtk_write_ranging_sample_hdf(params->fout_hdf, sensor, anchor, time, r.anchor_timestamp) != WMTK_OK) {
        wmtk_log_error("Failed to write the ranging sample to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

constexpr const char* kMetricTables[] = {"Wireless", "Mesh", "Battery"};

[[nodiscard]] int metrics(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, FILE* fh, off_t pos) {
    sd_card_metrics_data_t m;
    if (read_structure(fh, pos, &m, sizeof m, "Failed to read metrics from file\n") != WMTK_OK) return WMTK_FILE_ERROR;
    // The sensor's clock is mapped onto the epoch through the last time pair seen. Example: epoch
    // 1,000,000 us at clock 500 us, and a metric stamped at 800 us, gives T = 1,000,300.
    const uint64_t T = cd->most_recent_time_epoch_us + (m.stm32_time_us - cd->most_recent_time_stm);
    // The mapped time replaces the clock stamp, so the whole structure appended below carries the
    // epoch time.
    m.stm32_time_us = T;
    const uint64_t start = params->sync_start_us;
    const uint64_t end = params->sync_end_us;
    // Unlike presses and ranging, the window here is closed at its end: T equal to sync_end_us is
    // kept.
    if (T <= start || T > end) {
        wmtk_log_info("metric sample was outside desired recording range: %" PRIu64 ", %" PRIu64 ", %" PRIu64
                      ", %" PRIu64 "\n",
                      T, start, end, params->epoch_time_offset_us);
        return WMTK_OK;
    }
    int32_t v[NUM_METRIC_VALUES_PER_STRUCTURE];
    // The values are copied out of the structure for the log lines below.
    std::memcpy(v, reinterpret_cast<const unsigned char*>(&m) + offsetof(sd_card_metrics_data_t, metric_values),
                sizeof v);
    if (have_hdf(params)) {
        // The groups are checked for every type; only the three known types get a row.
        const char* table = m.metric_type < 3 ? kMetricTables[m.metric_type] : "Wireless";
        const TablePath where = sensor_table(params->fout_hdf, params->info->case_id, "Metrics", table, true);
        if (!where.ok) return WMTK_FILE_ERROR;
        if (m.metric_type < 3 &&
            wmtk_hdf_append_table_records(params->fout_hdf, where.path.c_str(), &m, 1, sizeof m) != WMTK_OK) {
            wmtk_log_error("Failed to append a row to %s\n", where.path.c_str());
            return WMTK_FILE_ERROR;
        }
    }
    switch (m.metric_type) {
        case 0: wmtk_log_info("Wireless metrics: %d, %d, %d, %d\n", v[0], v[1], v[2], v[3]); break;
        case 1:
            wmtk_log_info("Wireless mesh metrics: %d, %d, %d, %d, %d, %d\n", v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 2:
            wmtk_log_info("Battery metrics: %" PRIu64 ", %d, %d, %d, %d, %d\n", T, v[0], v[1], v[2], v[3], v[4]);
            break;
        default: break;
    }
    return WMTK_OK;
}

[[nodiscard]] int error_record(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, FILE* fh,
                               off_t pos, bool is_event) {
    sd_card_error_event_count_t e;
    if (read_structure(fh, pos, &e, sizeof e, "Failed to read error_state from file\n") != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    const char* name = is_event ? monitor_events_t_to_user_str(static_cast<monitor_events_t>(e.event_type))
                                : monitor_state_t_to_user_str(static_cast<monitor_state_t>(e.event_type));
    // A type with no known name is written with an empty name.
    if (name == nullptr) name = "";
    if (is_event) {
        wmtk_log_debug("Error event: epoch_offset %" PRIu64 ", wireless_sync %" PRIu64 ", mcu_time_ms %" PRIu64
                       ", event_type %s, event_count %u \n",
                       e.sync_epoch_ms_offset, e.wireless_sync_time_us, e.microcontroller_time_ms, name,
                       e.event_count_or_state);
    } else {
        wmtk_log_debug("Error state: epoch_offset %" PRIu64 ", wireless_sync %" PRIu64 ", mcu_time_ms %" PRIu64
                       ", state type %s, state %u \n",
                       e.sync_epoch_ms_offset, e.wireless_sync_time_us, e.microcontroller_time_ms, name,
                       e.event_count_or_state);
    }
    if (!have_hdf(params)) return WMTK_OK;
    wmtk_error_table_t row;
    std::memset(&row, 0, sizeof row);
    // Before any time pair has been seen, the row is stamped at the window's start. Otherwise
    // milliseconds become microseconds on the last pair. Example: epoch 10,000 at clock 1,500 us
    // and 2 ms give 10,500.
    row.time = cd->most_recent_time_stm == 0
                   ? params->sync_start_us
                   : cd->most_recent_time_epoch_us + (e.microcontroller_time_ms * 1000u - cd->most_recent_time_stm);
    row.error_id = e.event_type;
    copy_field(row.name, sizeof row.name, name, std::strlen(name) + 1);
    row.value = e.event_count_or_state;
    // Events and states go to separate tables of the Metrics group; a missing group fails without
    // naming the level.
    return append_row(params, "Metrics", is_event ? "Events" : "States", &row, sizeof row, false);
}

constexpr const char* kMiscNames[] = {"FIRMWARE_VERSION", "SENSOR_ID", "HARDWARE_ID"};

[[nodiscard]] int string_value(wmtk_conversion_parameter_t* params, FILE* fh, off_t pos) {
    sd_card_string_value_t s;
    if (read_structure(fh, pos, &s, sizeof s, "Failed to read string value from file\n") != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    // The length of the shown text is bounded by the field, so printing never reads past an
    // unterminated string.
    const int shown = static_cast<int>(strnlen(s.the_string, SD_CARD_STRING_LENGTH));
    if (s.field_type == SD_STRING_VALUE_CONFIG_V2_STRING) {
        if (s.string_config > kHighestStringSetting) {
            wmtk_log_error("Unable to copy string setting index %u as it is out of bounds.\n", s.string_config);
            return WMTK_OK;
        }
        if (!have_hdf(params)) return WMTK_OK;
        wmtk_v2_config_string_table_t row;
        std::memset(&row, 0, sizeof row);
        row.config_id = s.string_config;
        // A setting with no known name keeps an empty config_name, but its value is still written.
        const char* name = config_v2_string_t_to_str(static_cast<config_v2_string_t>(s.string_config));
        if (name != nullptr) copy_field(row.config_name, sizeof row.config_name, name, std::strlen(name) + 1);
        copy_field(row.config_value, sizeof row.config_value, s.the_string, SD_CARD_STRING_LENGTH);
        return append_config_row(params, "Config Strings", &row, sizeof row);
    }
    if (s.field_type == SD_STRING_VALUE_CASE_ID) {
        wmtk_log_info("Read case ID from file as '%.*s'\n", shown, s.the_string);
        return WMTK_OK;
    }
    // The range check keeps the index into kMiscNames, field_type minus
    // SD_STRING_VALUE_FIRMWARE_VERSION, at 0 to 2 for the three names.
    if (s.field_type < SD_STRING_VALUE_FIRMWARE_VERSION || s.field_type > SD_STRING_VALUE_HARDWARE_ID) {
        wmtk_log_error("Read an unknown string field type: %u\n", s.field_type);
        return WMTK_OK;
    }
    if (!have_hdf(params)) return WMTK_OK;
    wmtk_v2_config_misc_table_t row;
    std::memset(&row, 0, sizeof row);
    const char* name = kMiscNames[s.field_type - SD_STRING_VALUE_FIRMWARE_VERSION];
    copy_field(row.name, sizeof row.name, name, std::strlen(name) + 1);
    copy_field(row.value, sizeof row.value, s.the_string, SD_CARD_STRING_LENGTH);
    return append_config_row(params, "Misc", &row, sizeof row);
}

[[nodiscard]] int config_value(wmtk_conversion_parameter_t* params, FILE* fh, off_t pos) {
    sd_card_config_setting_t c;
    if (read_structure(fh, pos, &c, sizeof c, "Failed to read 2001 sd config value\n") != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    // Fields above the limit are skipped before the name lookup, so the conversions are only given
    // indexes up to 48.
    if (c.config_field > kHighestConfigField ||
        !config_include_in_hdf_file(static_cast<config_value_t>(c.config_field))) {
        return WMTK_OK;
    }
    const char* name = config_value_t_to_str(static_cast<config_value_t>(c.config_field));
    if (name == nullptr) name = "";
    wmtk_log_debug("Read back config value %d(%s)=%u\n", static_cast<int>(c.config_field), name, c.config_value);
    if (!have_hdf(params)) return WMTK_OK;
    wmtk_v2_config_table_t row;
    std::memset(&row, 0, sizeof row);
    row.config_id = c.config_field;
    copy_field(row.config_name, sizeof row.config_name, name, std::strlen(name) + 1);
    row.config_value = c.config_value;
    return append_config_row(params, "Config", &row, sizeof row);
}

}  // namespace

// Each structure is read again at its own byte offset from the recording's file. Unknown structure
// types are ignored with WMTK_OK, and a handler's failure status ends the walk only if the caller
// acts on it.
int wmtk_convert_raw_2001_handle_contents(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd_ptr,
                                          off_t pos, uint8_t structure_type) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(cd_ptr);
    FILE* fh = cd_ptr->in_file;
    switch (structure_type) {
        case SD_STRUCTURE_TYPE_BUTTON_PRESS: return button_press(params, cd_ptr, fh, pos);
        case SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET: return last_press_offset(fh, pos);
        case SD_STRUCTURE_TYPE_DATA_RANGE: return ranging(params, cd_ptr, fh, pos);
        case SD_STRUCTURE_TYPE_METRICS: return metrics(params, cd_ptr, fh, pos);
        case SD_STRUCTURE_TYPE_ERROR_STATE: return error_record(params, cd_ptr, fh, pos, false);
        case SD_STRUCTURE_TYPE_ERROR_EVENT: return error_record(params, cd_ptr, fh, pos, true);
        case SD_STRUCTURE_TYPE_STRING: return string_value(params, fh, pos);
        case SD_STRUCTURE_TYPE_CONFIG_VALUE: return config_value(params, fh, pos);
        default: return WMTK_OK;
    }
}

namespace wmtk::v2convert {

int write_press_rows(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    auto& rows = cd->press_rows;
    // Met in file order: presses that go with one sample keep it.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int st = WMTK_OK;
    // Writing stops at the first failure, and the rows after it are dropped.
    for (std::size_t k = 0; k < rows.size() && st == WMTK_OK; ++k)
        st = write_press(params, cd, cd->in_file, static_cast<off_t>(rows[k].second));
    // Swapping with an empty vector frees the queue's memory; it is emptied even when a write
    // failed.
    std::remove_reference_t<decltype(rows)>().swap(rows);
    return st;
}

}  // namespace wmtk::v2convert
