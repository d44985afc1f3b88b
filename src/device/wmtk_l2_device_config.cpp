// Sensor configuration, clock, error log, event and statistics commands for both generations, the
// retried wireless configuration, and the listing of docked sensor ids.
//
// A second-generation sensor has no first-generation configuration ids: each id is mapped onto a
// second-generation value, string or command, or accepted without effect (kConfigMap).
#include <cinttypes>
#include <cstring>
#include <ctime>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_sensor_cmd.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_output_rates.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

// Each kind tells wmtk_sensor_cmd_config_set and wmtk_sensor_cmd_config_get2 how to carry one
// first-generation id on a second-generation sensor.
enum class Map : uint8_t {
    Value,       // a second-generation value of its own
    Wireless,    // set 0: wireless protocol 0; get: 1 while the wireless protocol is not 0
    Radio,       // the wireless protocol, converted between the generations' radio modes
    Ignore,      // set: no effect; get: a constant
    AlwaysOff,   // set: halt / unhalt; get: 0
    OutputRate,  // the output rate in Hz <-> the output-select value
    Timezone,    // the time-zone offset string, as a signed number
};

struct ConfigMap {
    Map kind;
    // Only Value rows read this field. The helpers fill other rows with a placeholder that the
    // switch statements never consult.
    config_value_t v2;
    uint32_t constant;  // what a get of an Ignore row gives
};

// The helpers below build rows: value() names the item, ignore() sets what a get returns, and
// special() picks a converting kind.
constexpr ConfigMap value(config_value_t v) { return {Map::Value, v, 0}; }
constexpr ConfigMap ignore(uint32_t constant = 0) { return {Map::Ignore, CONFIG_V2_OUTPUT_RATE, constant}; }
constexpr ConfigMap special(Map kind) { return {kind, CONFIG_V2_WIRELESS_PROTOCOL, 0}; }

// The row index is the WMTKDeviceConfig id, so the rows must stay in id order: inserting or
// removing a row shifts every later mapping.
constexpr ConfigMap kConfigMap[WMTK_NUM_DEVICE_CONFIG_IDS] = {
    value(CONFIG_V2_ENABLE_ACCEL),               // 0 CONFIG_ENABLE_ACCEL
    value(CONFIG_V2_ENABLE_GYRO),                // 1 CONFIG_ENABLE_GYRO
    value(CONFIG_V2_ENABLE_MAG),                 // 2 CONFIG_ENABLE_MAG
    special(Map::Wireless),                      // 3 CONFIG_ENABLE_WIRELESS
    value(CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING),  // 4 CONFIG_ENABLE_SD
    value(CONFIG_V2_WIRELESS_CHANNEL),           // 5 CONFIG_WIRELESS_CHANNEL_0
    ignore(),
    ignore(),
    ignore(),  // 6-8 channels 1 to 3
    ignore(),
    ignore(),
    ignore(),
    ignore(),
    ignore(),                 // 9-13 address id and blocks
    ignore(),                 // 14 time slice
    special(Map::Radio),      // 15 CONFIG_WIRELESS_PROTOCOL
    ignore(1),                // 16 CONFIG_ACCEL_FULL_SCALE
    special(Map::AlwaysOff),  // 17 CONFIG_ALWAYS_OFF
    ignore(),
    ignore(),                              // 18-19 spin mode, battery LED
    value(CONFIG_V2_WIRELESS_LATENCY_MS),  // 20 CONFIG_WIRELESS_LATENCY
    ignore(),                              // 21 CONFIG_TEMP_SELECT
    special(Map::OutputRate),              // 22 CONFIG_OUTPUT_SELECT
    ignore(),
    ignore(),
    ignore(),
    ignore(),                // 23-26 decimation, bypass, extend LED, set/reset
    special(Map::Timezone),  // 27 CONFIG_LOCAL_TIMEZONE
    ignore(),                // 28 CONFIG_ENABLE_LED
    ignore(1),               // 29 CONFIG_ENABLE_BUTTON
    ignore(),
    ignore(),
    ignore(),
    ignore(),
    ignore(),
    ignore(),
    ignore(),                         // 30-36
    value(CONFIG_V2_BATTERY_CUTOFF),  // 37 CONFIG_BATTERY_CUTOFF
};

// The wireless configure retries a failed set up to this many times in total.
constexpr int kConfigureTries = 3;

// Only second-generation handles with an id inside the table use kConfigMap. Any other case falls
// through to the first-generation path, which refuses a non-V1 handle.
bool mapped(const wmtk_sensor_device_handle_t* h, WMTKDeviceConfig id) {
    return h->handle_version == WMTK_V2_HANDLE && id >= 0 && id < WMTK_NUM_DEVICE_CONFIG_IDS;
}

// The caller passes its own file and line, so the log points at the refusing call site.
[[nodiscard]] int not_v1(const char* file, int line) {
    wmtk_log_null_pointer_error(file, line, "Non V1 Dock handle\n");
    return WMTK_NOT_V1_DOCK_HANDLE;
}

const char* timezone_name() { return config_v2_string_t_to_str(CONFIG_V2_STRING_TIMEZONE_OFFSET); }

// Low 16 bits of a 32-bit query, stored whatever the query's outcome.
template <class Query>
[[nodiscard]] int low16(uint16_t* dest, Query query) {
    uint32_t v = 0;
    const int r = query(&v);
    *dest = static_cast<uint16_t>(v);
    return r;
}

}  // namespace

extern "C" {

// ---- configuration ------------------------------------------------------------------------------

int wmtk_sensor_cmd_config_set(wmtk_device_handle_t handle, WMTKDeviceConfig config_type, uint32_t value) {
    WMTK_CHECK_NULL(handle);
    wmtk_sensor_device_handle_t* h = wmtk_get_device_handle(handle);
    wmtk_log_debug("wmtk_sensor_cmd_config_set(%s,%u)\r\n", wmtk_device_config_t_str(config_type), value);
    if (mapped(h, config_type)) {
        const ConfigMap& m = kConfigMap[config_type];
        Link* link = &h->monitor_v2_handle;
        switch (m.kind) {
            case Map::Value: return wmtk_v2_set_uint32(link, m.v2, value);
            case Map::Wireless:
                // Only a value of 0 maps, writing protocol 0. A non-zero value breaks out of the
                // switch and, with a second-generation handle, ends in WMTK_NOT_V1_DOCK_HANDLE
                // below.
                if (value == 0) return wmtk_v2_set_uint32(link, CONFIG_V2_WIRELESS_PROTOCOL, 0);
                break;  // a second-generation sensor cannot be given a first-generation radio
            case Map::Radio:
                return wmtk_v2_set_uint32(link, CONFIG_V2_WIRELESS_PROTOCOL,
                                          static_cast<uint32_t>(wmtk_wireless_mode_t_to_wireless_v2_radio_mode_t(
                                              static_cast<wmtk_wireless_mode_t>(value))));
            case Map::Ignore: return WMTK_OK;
            // A non-zero value halts the sensor and 0 unhalts it.
            case Map::AlwaysOff: return value != 0 ? wmtk_v2_halt(link) : wmtk_v2_unhalt(link);
            case Map::OutputRate:
                // The incoming value is read as an output-select code and converted to the rate
                // number the second-generation item stores.
                return wmtk_v2_set_uint32(
                    link, CONFIG_V2_OUTPUT_RATE,
                    wmtk_monitor_output_select_rate_t_to_int(static_cast<wmtk_monitor_output_select_rate_t>(value)));
            case Map::Timezone:
                // The 32 bits are reinterpreted as signed, so 0xFFFFFFC4 is stored as -60.
                return wmtk_v2_set_label_int32(link, CONFIG_V2_STRING_TIMEZONE_OFFSET, static_cast<int32_t>(value));
        }
    }
    if (h->handle_version != WMTK_V1_HANDLE) return not_v1(__FILE_NAME__, __LINE__);
    // The payload is the id byte followed by the value in little-endian order. For example, id 5
    // with value 0x0102 sends 5, 0x02, 0x01, 0, 0.
    uint8_t payload[5] = {static_cast<uint8_t>(config_type)};
    for (int i = 0; i < 4; ++i) payload[1 + i] = static_cast<uint8_t>(value >> (8 * i));
    wmtk_sensor_response response;
    return wmtk_sensor_payload_command(handle, CMD_CONFIG_SET, payload, sizeof payload, &response);
}

int wmtk_sensor_cmd_config_get2(wmtk_device_handle_t handle, WMTKDeviceConfig config_type, uint32_t* value,
                                uint32_t* value2) {
    // value is required and value2 is optional. value2 is only filled for the radio mode.
    if (handle == nullptr || value == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    *value = 0;
    if (value2 != nullptr) *value2 = 0;
    wmtk_log_debug("wmtk_sensor_cmd_config_get(,%s,%u)\r\n", wmtk_device_config_t_str(config_type), *value);
    wmtk_sensor_device_handle_t* h = wmtk_get_device_handle(handle);
    if (mapped(h, config_type)) {
        const ConfigMap& m = kConfigMap[config_type];
        Link* link = &h->monitor_v2_handle;
        uint32_t raw = 0;
        int r = WMTK_OK;
        switch (m.kind) {
            case Map::Value: return wmtk_v2_get_uint32(link, m.v2, value);
            case Map::Wireless:
                r = wmtk_v2_get_uint32(link, CONFIG_V2_WIRELESS_PROTOCOL, &raw);
                // Any non-zero protocol reads as wireless enabled (1), and the raw protocol number
                // is not exposed.
                if (r == WMTK_OK) *value = raw != 0 ? 1 : 0;
                return r;
            case Map::Radio:
                r = wmtk_v2_get_uint32(link, CONFIG_V2_WIRELESS_PROTOCOL, &raw);
                if (r != WMTK_OK) return r;
                *value = static_cast<uint32_t>(
                    wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(static_cast<wireless_v2_radio_mode_t>(raw)));
                // value2 receives the unconverted second-generation radio mode alongside the
                // converted first-generation one.
                if (value2 != nullptr) *value2 = raw;
                return WMTK_OK;
            // The constant comes from the row: 1 for CONFIG_ACCEL_FULL_SCALE and
            // CONFIG_ENABLE_BUTTON, and 0 for the other ignored ids.
            case Map::Ignore: *value = m.constant; return WMTK_OK;
            case Map::AlwaysOff: return WMTK_OK;
            case Map::OutputRate:
                r = wmtk_v2_get_uint32(link, CONFIG_V2_OUTPUT_RATE, &raw);
                if (r == WMTK_OK)
                    *value = static_cast<uint32_t>(wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(raw));
                return r;
            case Map::Timezone: {
                int32_t offset = 0;
                // The offset is stored even if the read fails. A negative offset such as -60 comes
                // back as 0xFFFFFFC4, the inverse of the set.
                r = wmtk_v2_get_int32_str(link, timezone_name(), &offset);
                *value = static_cast<uint32_t>(offset);
                return r;
            }
        }
    }
    if (h->handle_version != WMTK_V1_HANDLE) return not_v1(__FILE_NAME__, __LINE__);
    const uint8_t id = static_cast<uint8_t>(config_type);
    wmtk_sensor_response response;
    const int r = wmtk_sensor_payload_command(handle, CMD_CONFIG_GET, &id, 1, &response);
    // The first four reply bytes are copied in host byte order; value stays 0 when the command
    // fails.
    if (r == WMTK_OK) std::memcpy(value, response.response_data.raw, sizeof *value);
    return r;
}

int wmtk_sensor_cmd_config_get(wmtk_device_handle_t handle, WMTKDeviceConfig config_type, uint32_t* value) {
    return wmtk_sensor_cmd_config_get2(handle, config_type, value, nullptr);
}

// Logs at error level even though the read succeeded; a failed read is returned without logging.
int wmtk_sensor_cmd_config_log(wmtk_device_handle_t handle, WMTKDeviceConfig config_type) {
    uint32_t v = 0;
    const int r = wmtk_sensor_cmd_config_get(handle, config_type, &v);
    if (r != WMTK_OK) return r;
    wmtk_log_error("Current setting on monitor for %s (%u) is %u\r\n", wmtk_device_config_t_str(config_type),
                   static_cast<unsigned>(config_type), v);
    return WMTK_OK;
}

int wmtk_sensor_cmd_config_status(wmtk_device_handle_t h, uint8_t* status) {
    return wmtk_sensor_command_u8i(h, CMD_CONFIG_STATUS, status);
}

int wmtk_sensor_cmd_config_commit(wmtk_device_handle_t h) {
    WMTK_CHECK_NULL(h);
    // A second-generation commit applies the pending configuration instead of sending
    // CMD_CONFIG_COMMIT.
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_simple_command(h, CMD_CONFIG_COMMIT); },
        [](Link* link) { return wmtk_v2_apply_config(link); });
}

int wmtk_sensor_cmd_config_check(wmtk_device_handle_t h, uint8_t* is_valid) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(is_valid);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u8i(h, CMD_CONFIG_CHECK, is_valid); },
        [&](Link* link) {
            uint32_t valid = 0;
            // Any non-zero value counts as valid. is_valid is written even when the read failed,
            // and it is 0 in that case.
            const int r = wmtk_v2_get_uint32_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_CONFIG_VALID), &valid);
            *is_valid = valid != 0 ? 1 : 0;
            return r;
        });
}

// Stops at the first success and otherwise returns the last failure. Errors that would repeat,
// such as a refused handle, are still tried three times.
int wmtk_sensor_configure_wireless(wmtk_device_handle_t h, WMTKDeviceConfig config_type, uint32_t value) {
    int r = WMTK_OK;
    for (int i = 0; i < kConfigureTries; ++i) {
        r = wmtk_sensor_cmd_config_set(h, config_type, value);
        if (r == WMTK_OK) break;
    }
    return r;
}

// ---- clock --------------------------------------------------------------------------------------

int wmtk_sensor_cmd_time_get(wmtk_device_handle_t device_handle, uint32_t* year, uint32_t* month, uint32_t* day,
                             uint32_t* hour, uint32_t* minute, uint32_t* second) {
    // All seven outputs are required before either generation is asked.
    if (device_handle == nullptr || year == nullptr || month == nullptr || day == nullptr || hour == nullptr ||
        minute == nullptr || second == nullptr) {
        return WMTK_NULL_PARAMETER_ERROR;
    }
    return wmtk_sensor_dispatch(
        device_handle,
        [&] {
            wmtk_sensor_response response;
            // The outputs are copied from the reply even if the command failed, and the command's
            // result is returned afterward.
            const int r = wmtk_sensor_basic_command(device_handle, CMD_TIME_GET, &response);
            const wmtk_sensor_time_fields t = response.response_data.time_get;
            *year = t.year;
            *month = t.month;
            *day = t.day;
            *hour = t.hour;
            *minute = t.min;
            *second = t.sec;
            wmtk_log_debug("cmd_time_get: %d %d %d %d %d %d\n", static_cast<int>(*year), static_cast<int>(*month),
                           static_cast<int>(*day), static_cast<int>(*hour), static_cast<int>(*minute),
                           static_cast<int>(*second));
            return r;
        },
        [&](Link* link) { return wmtk_v2_get_time(link, year, month, day, hour, minute, second, nullptr); });
}

int wmtk_sensor_cmd_time_set(wmtk_device_handle_t h, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                             uint32_t minute, uint32_t second) {
    WMTK_CHECK_NULL(h);
    wmtk_log_debug("cmd_time_set: Y=%d M=%d D=%d H=%d M=%d S=%d\n", static_cast<int>(year), static_cast<int>(month),
                   static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
    // Seconds above 59 are capped for both generations, so 60 becomes 59.
    const uint32_t sec = second > 59 ? 59 : second;
    return wmtk_sensor_dispatch(
        h,
        [&] {
            // The year takes two little-endian bytes and every other field one byte, so values
            // above 255 in those fields are truncated.
            const uint8_t payload[7] = {static_cast<uint8_t>(year),  static_cast<uint8_t>(year >> 8),
                                        static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                        static_cast<uint8_t>(hour),  static_cast<uint8_t>(minute),
                                        static_cast<uint8_t>(sec)};
            wmtk_sensor_response response;
            return wmtk_sensor_payload_command(h, CMD_TIME_SET, payload, sizeof payload, &response);
        },
        [&](Link* link) { return wmtk_v2_set_time(link, year, month, day, hour, minute, sec, 0); });
}

int wmtk_sensor_cmd_time_set2(wmtk_device_handle_t h, time_t epoch_time) {
    struct tm fields {};
    // Negative times are refused. gmtime_r gives UTC fields, and tm_year and tm_mon are offsets
    // corrected below: tm_year 124 becomes year 2024, tm_mon 0 becomes month 1.
    if (epoch_time < 0 || gmtime_r(&epoch_time, &fields) == nullptr) {
        wmtk_log_error("Unable to convert time %lld to a calendar time\n", static_cast<long long>(epoch_time));
        return WMTK_INVALID_PARAM;
    }
    return wmtk_sensor_cmd_time_set(h, static_cast<uint32_t>(fields.tm_year + 1900),
                                    static_cast<uint32_t>(fields.tm_mon + 1), static_cast<uint32_t>(fields.tm_mday),
                                    static_cast<uint32_t>(fields.tm_hour), static_cast<uint32_t>(fields.tm_min),
                                    static_cast<uint32_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec));
}

int wmtk_sensor_cmd_timezone_set(wmtk_device_handle_t device_handle, uint32_t timezone_offset) {
    WMTK_CHECK_NULL(device_handle);
    return wmtk_sensor_dispatch(
        device_handle,
        [&] { return wmtk_sensor_cmd_config_set(device_handle, CONFIG_LOCAL_TIMEZONE, timezone_offset); },
        [&](Link* link) {
            return wmtk_v2_set_label_int32(link, CONFIG_V2_STRING_TIMEZONE_OFFSET,
                                           static_cast<int32_t>(timezone_offset));
        });
}

int wmtk_set_time_now(wmtk_device_handle_t h) {
    WMTK_CHECK_NULL(h);
    // A first-generation handle gets WMTK_NOT_V2_MONITOR_HANDLE without a log line.
    return wmtk_sensor_dispatch(
        h, [] { return static_cast<int>(WMTK_NOT_V2_MONITOR_HANDLE); },
        [](Link* link) { return wmtk_v2_set_time_now(link); });
}

// ---- error log, events, states ------------------------------------------------------------------

int wmtk_sensor_cmd_error_count(wmtk_device_handle_t h, uint32_t* error_count) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(error_count);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u32i(h, CMD_ERROR_COUNT, error_count); },
        [&](Link* link) { return wmtk_v2_error_count(link, error_count); });
}

int wmtk_sensor_cmd_error_name(wmtk_device_handle_t h, char* dest, uint32_t length, uint16_t error_id) {
    if (dest == nullptr || h == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    return wmtk_sensor_dispatch(
        h,
        [&] {
            const uint8_t payload[2] = {static_cast<uint8_t>(error_id), static_cast<uint8_t>(error_id >> 8)};
            wmtk_sensor_response response;
            const int r = wmtk_sensor_payload_command(h, CMD_ERROR_NAME, payload, sizeof payload, &response);
            // A zero length returns the command result without writing dest.
            if (r != WMTK_OK || length < 1) return r;
            dest[0] = '\0';
            const uint32_t m = response.payload_size;
            // Copies at most length - 1 characters and re-terminates after each one. For example,
            // length 4 with a 10-byte reply gives 3 characters and a terminator.
            for (uint32_t i = 0; i + 1 < length && i < m && i < WMTK_SENSOR_MAX_REPLY_DATA; ++i) {
                dest[i] = static_cast<char>(response.response_data.raw[i]);
                dest[i + 1] = '\0';
            }
            return r;
        },
        [&](Link* link) { return wmtk_v2_error_name(link, error_id, dest, length); });
}

int wmtk_sensor_cmd_error_log_size(wmtk_device_handle_t h, uint16_t* error_log_size) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(error_log_size);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16i(h, CMD_ERROR_LOG_SIZE, error_log_size); },
        [&](Link* link) {
            // On a second-generation sensor, the log size is read from the error statistics size,
            // the same value the stats-size call below returns.
            return low16(error_log_size, [&](uint32_t* v) { return wmtk_v2_error_stats_size(link, v); });
        });
}

int wmtk_sensor_cmd_error_log_get(wmtk_device_handle_t h, uint16_t offset, uint16_t* error_id) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(error_id);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16o_u16i(h, CMD_ERROR_LOG_GET, offset, error_id); },
        [&](Link* link) {
            // The second-generation entry is read from the event statistics at the given offset
            // and cut to 16 bits.
            return low16(error_id, [&](uint32_t* v) { return wmtk_v2_event_stats_get(link, offset, v); });
        });
}

int wmtk_sensor_cmd_error_stats_size(wmtk_device_handle_t h, uint16_t* stats_size) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(stats_size);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16i(h, CMD_ERROR_STATS_SIZE, stats_size); },
        [&](Link* link) { return low16(stats_size, [&](uint32_t* v) { return wmtk_v2_error_stats_size(link, v); }); });
}

int wmtk_sensor_cmd_error_stats_get(wmtk_device_handle_t h, uint16_t id, uint16_t* count) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(count);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16o_u16i(h, CMD_ERROR_STATS_GET, id, count); },
        [&](Link* link) { return low16(count, [&](uint32_t* v) { return wmtk_v2_event_stats_get(link, id, v); }); });
}

int wmtk_sensor_cmd_state_status(wmtk_device_handle_t device_handle, uint32_t v2_state_id, uint16_t* dest) {
    WMTK_CHECK_NULL(device_handle);
    WMTK_CHECK_NULL(dest);
    *dest = 0;
    return wmtk_sensor_dispatch(
        device_handle, [] { return static_cast<int>(WMTK_UNSUPPORTED_COMMAND); },
        [&](Link* link) {
            return low16(dest, [&](uint32_t* v) {
                return wmtk_v2_state_status(link, static_cast<monitor_state_t>(v2_state_id), v);
            });
        });
}

// Like the statistics commands below, this call goes straight to the first-generation command
// helpers without dispatching on the generation.
int wmtk_sensor_cmd_error_clear(wmtk_device_handle_t h) { return wmtk_sensor_simple_command(h, CMD_ERROR_CLEAR); }

// ---- statistics counters (first generation) -----------------------------------------------------

int wmtk_sensor_cmd_stats_size(wmtk_device_handle_t h, uint16_t* value) {
    // The statistics commands each send a single first-generation command.
    return wmtk_sensor_command_u16i(h, CMD_STATS_SIZE, value);
}
int wmtk_sensor_cmd_stats_max_get(wmtk_device_handle_t h, uint16_t id, uint16_t* max_val) {
    return wmtk_sensor_command_u16o_u16i(h, CMD_STATS_MAX_GET, id, max_val);
}
int wmtk_sensor_cmd_stats_min_get(wmtk_device_handle_t h, uint16_t id, uint16_t* min_val) {
    return wmtk_sensor_command_u16o_u16i(h, CMD_STATS_MIN_GET, id, min_val);
}
int wmtk_sensor_cmd_stats_count_get(wmtk_device_handle_t h, uint16_t id, uint16_t* count_val) {
    return wmtk_sensor_command_u16o_u16i(h, CMD_STATS_COUNT_GET, id, count_val);
}
int wmtk_sensor_cmd_stats_sum_get(wmtk_device_handle_t h, uint16_t id, uint32_t* sum_val) {
    return wmtk_sensor_command_u16o_u32i(h, CMD_STATS_SUM_GET, id, sum_val);
}
int wmtk_sensor_cmd_stats_clear(wmtk_device_handle_t h) { return wmtk_sensor_simple_command(h, CMD_STATS_CLEAR); }

// ---- docked sensor ids --------------------------------------------------------------------------

int wmtk_ds_sensor_list_attached_sensors3(uint32_t* serial_number_buffer, uint32_t buffer_length, uint32_t* count) {
    WMTK_CHECK_NULL(serial_number_buffer);
    WMTK_CHECK_NULL(count);
    *count = 0;
    uint32_t docks = 0;
    int r = wmtk_ds_sensor_get_num_attached_dockingstations2(&docks);
    if (r != WMTK_OK) return r;
    // Visits the smaller of the dock count and buffer_length, using i as both the dock index and
    // the buffer slot.
    const uint32_t n = docks < buffer_length ? docks : buffer_length;
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_device_handle_t h = wmtk_ds_sensor_allocate_and_open(i);
        if (h == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
        uint32_t id = 0;
        r = wmtk_sensor_cmd_device_id(h, &id);
        // The handle is closed before either result is checked, so it is freed on every path. A
        // failed id read takes precedence over a failed close.
        const int rc = wmtk_ds_sensor_close_and_free(h);
        if (r != WMTK_OK) return r;
        if (rc != WMTK_OK) return rc;
        serial_number_buffer[i] = id;
        *count = i + 1;
    }
    return WMTK_OK;
}

int wmtk_sensor_list_attached_sensors3(uint32_t* serial_number_buffer, uint32_t buffer_length, uint32_t* dest_count) {
    WMTK_CHECK_NULL(serial_number_buffer);
    WMTK_CHECK_NULL(dest_count);
    return wmtk_ds_sensor_list_attached_sensors3(serial_number_buffer, buffer_length, dest_count);
}

int wmtk_sensor_list_attached_sensors(uint32_t* serial_number_buffer, uint32_t buffer_length) {
    uint32_t count = 0;
    const int r = wmtk_sensor_list_attached_sensors3(serial_number_buffer, buffer_length, &count);
    // Returns the number of ids on success and the negated error code otherwise, so 0 means no
    // sensors were listed.
    return r == WMTK_OK ? static_cast<int>(count) : -r;
}

}  // extern "C"
