// The second-generation command set: named values, configuration values and strings, the mesh
// table of an access point, status and statistics, the error-state scan, time, actions and the
// sync box. The mesh device list is in wmtk_v2_mesh.cpp.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"
#include "v2_common_misc.h"

using namespace wmtk::v2;

namespace {

// An upper bound on the lines read for the error-state list, so a reply that never reaches OK or
// ERROR still ends the loop.
constexpr int kErrorStateLines = 1000;

// Formats a command into `out` (kLineLength bytes); false when it does not fit.
template <class... Args>
bool format_command(char* out, const char* fmt, Args... args) {
    // snprintf returns the length it needed, so a value at or above kLineLength means the text was
    // cut, and a negative value means it failed. In both cases the command is refused instead of
    // being sent truncated.
    const int n = std::snprintf(out, kLineLength, fmt, args...);
    if (n < 0 || static_cast<size_t>(n) >= kLineLength) {
        wmtk_log_error("Command text does not fit into %u bytes\r\n", kLineLength);
        return false;
    }
    return true;
}

// Refuses caller text that would end its command line early and start another one.
bool refuse_text(const char* what, const char* text) {
    // Returns true when the text is refused, so callers treat true as failure.
    if (!has_control_character(text)) return false;
    wmtk_log_error("Refusing to send %s containing a control character\r\n", what);
    return true;
}

// A caller's NAME of a "get"/"set"/"setmeshdata" command: present and a single line.
bool usable_name(const char* name) {
    // null is checked first because refuse_text goes on to read the string.
    if (name == nullptr) {
        wmtk_log_error("Name of the value is null\r\n");
        return false;
    }
    return !refuse_text("a name", name);
}

// Clamps the unsigned buffer length into the int that the get calls take. 3000000000 becomes
// INT_MAX, while 100 stays 100.
int to_length(uint32_t dest_length) { return dest_length > INT_MAX ? INT_MAX : static_cast<int>(dest_length); }

// "set NAME VALUE" with a caller's value text, through the action engine.
[[nodiscard]] int set_text(wmtk_v2_sensor_device_handle_t* handle, const char* name, const char* value) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(value);
    // Both the name and the value are checked, since a control character in either one would split
    // the command line.
    if (!usable_name(name) || refuse_text("a value", value)) return WMTK_INVALID_PARAM;
    char command[kLineLength];
    // "set NAME VALUE" ends in CR LF. true asks wmtk_v2_cmd_no_response_data to look for the OK
    // line.
    if (!format_command(command, "set %s %s\r\n", name, value)) return WMTK_INVALID_PARAM;
    return wmtk_v2_cmd_no_response_data(handle, command, true);
}

[[nodiscard]] int set_number(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint64_t value) {
    WMTK_CHECK_NULL(handle);
    // A formatted number cannot hold control characters, so only the name is checked. The value
    // goes out in decimal, for example "set NAME 42\r\n".
    if (!usable_name(name)) return WMTK_INVALID_PARAM;
    char command[kLineLength];
    if (!format_command(command, "set %s %" PRIu64 "\r\n", name, value)) return WMTK_INVALID_PARAM;
    return wmtk_v2_cmd_no_response_data(handle, command, true);
}

// "get NAME" of a caller's name into one number destination.
template <class T>
[[nodiscard]] int get_named(wmtk_v2_sensor_device_handle_t* handle, const char* name, T* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    if (!usable_name(name)) return WMTK_INVALID_PARAM;
    // The destination type chooses the call at compile time. Unsigned types go through
    // wmtk_v2_get_cmd, whose u32, u64 and string slots are passed in that order; signed types go
    // through wmtk_v2_get_cmd_int. true sends the "get " prefix.
    if constexpr (std::is_same_v<T, uint32_t>) {
        return wmtk_v2_get_cmd(handle, name, dest, nullptr, nullptr, 0, true);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return wmtk_v2_get_cmd(handle, name, nullptr, dest, nullptr, 0, true);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return wmtk_v2_get_cmd_int(handle, name, dest, nullptr, true);
    } else {
        // Any type other than these four fails to compile here.
        static_assert(std::is_same_v<T, int64_t>);
        return wmtk_v2_get_cmd_int(handle, name, nullptr, dest, true);
    }
}

// A query sent without the "get " prefix into an unsigned destination.
[[nodiscard]] int query_u32(wmtk_v2_sensor_device_handle_t* handle, const char* command, uint32_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    // The same call as get_named's uint32_t case, but false sends the command text exactly as
    // given.
    return wmtk_v2_get_cmd(handle, command, dest, nullptr, nullptr, 0, false);
}

// look_for_ok defaults to true. Only the bootloader and reset actions pass false.
[[nodiscard]] int action(wmtk_v2_sensor_device_handle_t* handle, const char* command, bool look_for_ok = true) {
    WMTK_CHECK_NULL(handle);
    return wmtk_v2_cmd_no_response_data(handle, command, look_for_ok);
}

// One entry of the access point's mesh table: "setmeshdata" with the name, the device id and the
// value text on their own lines.
[[nodiscard]] int set_mesh(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t device_id,
                           const char* value_text) {
    WMTK_CHECK_NULL(handle);
    // The name and the value each sit on a line of their own, so a control character in either
    // would shift the lines the device reads.
    if (!usable_name(name) || refuse_text("a mesh value", value_text)) return WMTK_INVALID_PARAM;
    char command[kLineLength];
    // Four lines, each ending in CR LF: "setmeshdata", the name, the device id in decimal, and the
    // value text.
    if (!format_command(command, "setmeshdata\r\n%s\r\n%u\r\n%s\r\n", name, device_id, value_text)) {
        return WMTK_INVALID_PARAM;
    }
    return wmtk_v2_cmd_no_response_data(handle, command, true);
}

// A query without the "get " prefix whose command carries a number on its second line.
[[nodiscard]] int query_u32_of(wmtk_v2_sensor_device_handle_t* handle, const char* command, uint32_t id,
                               uint32_t* dest) {
    char text[64];
    // The id follows the command after CR LF, for example "state stats get\r\n5". No final line
    // end is added here.
    std::snprintf(text, sizeof text, "%s\r\n%u", command, id);
    return query_u32(handle, text, dest);
}

}  // namespace

extern "C" {

// ---- generic values ----------------------------------------------------------------------------

int wmtk_v2_get_uint32_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t* dest) {
    // T is deduced from dest. The same template serves the 64-bit and signed getters below.
    return get_named(handle, name, dest);
}

int wmtk_v2_get_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint64_t* dest) {
    return get_named(handle, name, dest);
}

int wmtk_v2_get_int32_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, int32_t* dest) {
    return get_named(handle, name, dest);
}

int wmtk_v2_get_int64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, int64_t* dest) {
    return get_named(handle, name, dest);
}

int wmtk_v2_get_string2(wmtk_v2_sensor_device_handle_t* handle, const char* name, char* dest, uint32_t dest_length) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    if (!usable_name(name)) return WMTK_INVALID_PARAM;
    // A dest_length of 0 leaves no room even for the terminator, so it is refused before anything
    // is sent.
    if (dest_length < 1) {
        wmtk_log_error("Destination of '%s' has no room\r\n", name);
        return WMTK_INVALID_PARAM;
    }
    // The string slot of wmtk_v2_get_cmd receives the value, with the length clamped by to_length.
    return wmtk_v2_get_cmd(handle, name, nullptr, nullptr, dest, to_length(dest_length), true);
}

int wmtk_v2_get_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint32_t* dest) {
    // The setting is turned into its name text, which then goes through the same checks as a
    // caller's name.
    return wmtk_v2_get_uint32_str(handle, config_value_t_to_str(setting), dest);
}

int wmtk_v2_get_uint64(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint64_t* dest) {
    return wmtk_v2_get_uint64_str(handle, config_value_t_to_str(setting), dest);
}

int wmtk_v2_get_string(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, char* dest,
                       uint32_t dest_length) {
    return wmtk_v2_get_string2(handle, config_value_t_to_str(setting), dest, dest_length);
}

int wmtk_v2_set_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint64_t value) {
    return set_number(handle, name, value);
}

int wmtk_v2_set_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint32_t value) {
    // Widened to 64 bits, so both widths share set_number and the same decimal formatting.
    return wmtk_v2_set_uint64_str(handle, config_value_t_to_str(setting), value);
}

int wmtk_v2_set_uint64(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint64_t value) {
    return wmtk_v2_set_uint64_str(handle, config_value_t_to_str(setting), value);
}

int wmtk_v2_set_string2(wmtk_v2_sensor_device_handle_t* handle, const char* name, const char* value) {
    return set_text(handle, name, value);
}

int wmtk_v2_set_string(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, const char* value) {
    return wmtk_v2_set_string2(handle, config_value_t_to_str(setting), value);
}

int wmtk_v2_set_label_string(wmtk_v2_sensor_device_handle_t* handle, config_v2_string_t label_string,
                             const char* value) {
    return wmtk_v2_set_string2(handle, config_v2_string_t_to_str(label_string), value);
}

int wmtk_v2_set_label_int32(wmtk_v2_sensor_device_handle_t* handle, config_v2_string_t label_string,
                            int32_t value_int) {
    // 16 bytes hold any int32 in decimal; the longest, "-2147483648", is 11 characters plus the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value_int);
    return wmtk_v2_set_string2(handle, config_v2_string_t_to_str(label_string), text);
}

int wmtk_v2_send_string(wmtk_v2_sensor_device_handle_t* handle, const char* str) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(str);
    // The caller's whole command is refused if it contains a control character. Otherwise only CR
    // LF is appended.
    if (refuse_text("a command", str)) return WMTK_INVALID_PARAM;
    char command[kLineLength];
    if (!format_command(command, "%s\r\n", str)) return WMTK_INVALID_PARAM;
    return wmtk_v2_cmd_no_response_data(handle, command, true);
}

int wmtk_v2_set_acm_mode(wmtk_v2_sensor_device_handle_t* handle, int32_t value) {
    // The signed value is cast to uint32 before widening, so -1 is sent as 4294967295 and not as a
    // 64-bit value.
    return wmtk_v2_set_uint64_str(handle, "ENABLE_USB_CDC_ACM_VCOM", static_cast<uint32_t>(value));
}

int wmtk_v2_set_msd_mode(wmtk_v2_sensor_device_handle_t* handle, int32_t value) {
    return wmtk_v2_set_uint64_str(handle, "MOUNT_MODE", static_cast<uint32_t>(value));
}

int wmtk_v2_delete_old_data_files(wmtk_v2_sensor_device_handle_t* handle) {
    // Sends "set" with the name for DEVICE_DATA_DELETE_OLD_FILES and the value 1, through the same
    // path as any other number.
    return wmtk_v2_set_uint64_str(handle, wmtk_device_data_t_to_str(DEVICE_DATA_DELETE_OLD_FILES), 1);
}

// ---- mesh table of an access point -------------------------------------------------------------

int wmtk_v2_set_mesh_uint64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t device_id,
                                uint64_t value) {
    // 32 bytes hold any uint64 in decimal, which needs at most 20 digits.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return set_mesh(handle, name, device_id, text);
}

int wmtk_v2_set_mesh_int64_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t device_id,
                               int64_t value) {
    // A signed 64-bit value needs at most 20 characters including the minus sign, so 32 bytes are
    // enough.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return set_mesh(handle, name, device_id, text);
}

int wmtk_v2_set_mesh_str_str(wmtk_v2_sensor_device_handle_t* handle, const char* name, uint32_t device_id,
                             const char* print_str) {
    WMTK_CHECK_NULL(handle);
    // set_mesh does not check its value text for null itself, so the check is done here.
    WMTK_CHECK_NULL(print_str);
    return set_mesh(handle, name, device_id, print_str);
}

int wmtk_v2_set_mesh_data_uint32(wmtk_v2_sensor_device_handle_t* handle, config_value_t setting, uint32_t device_id,
                                 uint32_t value) {
    return wmtk_v2_set_mesh_uint64_str(handle, config_value_t_to_str(setting), device_id, value);
}

// A plain action that waits for the OK line.
int wmtk_v2_clear_mesh_data(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "clear mesh data\r\n"); }

int wmtk_v2_mesh_data_ready(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest) {
    // Sent without the "get " prefix, like the other query_u32 callers.
    return query_u32(handle, "mesh data ready", dest);
}

// ---- status, statistics and errors -------------------------------------------------------------

int wmtk_v2_error_count(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest) {
    return query_u32(handle, "error count", dest);
}

int wmtk_v2_error_stats_size(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest) {
    return query_u32(handle, "error stats size", dest);
}

int wmtk_v2_state_stats_get(wmtk_v2_sensor_device_handle_t* handle, uint32_t monitor_state_id, uint32_t* dest) {
    // The state id rides on a second line; for example, id 5 sends "state stats get\r\n5".
    return query_u32_of(handle, "state stats get", monitor_state_id, dest);
}

int wmtk_v2_event_stats_get(wmtk_v2_sensor_device_handle_t* handle, uint32_t monitor_events_id, uint32_t* dest) {
    return query_u32_of(handle, "event stats get", monitor_events_id, dest);
}

int wmtk_v2_error_name(wmtk_v2_sensor_device_handle_t* handle, uint32_t idx, char* dest, uint32_t dest_length) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("Destination of error name %u has no room\r\n", idx);
        return WMTK_INVALID_PARAM;
    }
    char command[64];
    // "error name", CR LF, the index, CR LF. It goes out as given (false), with the answer in the
    // string slot.
    std::snprintf(command, sizeof command, "error name\r\n%u\r\n", idx);
    return wmtk_v2_get_cmd(handle, command, nullptr, nullptr, dest, to_length(dest_length), false);
}

int wmtk_v2_sync_value(wmtk_v2_sensor_device_handle_t* handle, uint64_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    // The 64-bit slot of wmtk_v2_get_cmd receives the value.
    return wmtk_v2_get_cmd(handle, "sync value", nullptr, dest, nullptr, 0, false);
}

int wmtk_v2_sync_box_attached(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest) {
    return query_u32(handle, "sync_attached", dest);
}

int wmtk_v2_state_status(wmtk_v2_sensor_device_handle_t* handle, monitor_state_t state, uint32_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    *dest = 0;
    // This command ends in a single CR, not CR LF.
    const char* command = "error_states\r";
    wmtk_log_debug("Sending error_states command '%s'\r\n", command);
    int r = send_command(handle, command);
    if (r != WMTK_OK) return r;
    // Reads up to 1000 lines. A line that starts with neither a digit, "OK" nor "ERROR, " is
    // skipped.
    for (int i = 0; i < kErrorStateLines; ++i) {
        char line[kLineLength] = {};
        r = read_line(handle, line, kLineLength);
        if (r != WMTK_OK) return r;
        // A line starting with a digit is a state id, parsed in decimal and compared with the
        // requested state. For example, the lines "3", "7", "OK" with state 7 give dest 1 and
        // WMTK_OK.
        if (line[0] >= '0' && line[0] <= '9') {
            if (std::strtol(line, nullptr, 10) == static_cast<long>(state)) {
                wmtk_log_debug("Found %s to be asserted\r\n", monitor_state_t_to_user_str(state));
                *dest = 1;
            }
        } else if (begins_with(line, "OK")) {
            // Reading continues past a match until OK, so the rest of the list is consumed before
            // the next command.
            return WMTK_OK;
        } else if (begins_with(line, "ERROR, ")) {
            wmtk_log_error("Device refused the error-state list: '%s'\r\n", line);
            return WMTK_COMMUNICATIONS_ERROR;
        }
    }
    // Reached only when 1000 lines have passed with neither OK nor ERROR.
    wmtk_log_error("Error-state list did not end within %d lines\r\n", kErrorStateLines);
    return WMTK_COMMUNICATIONS_ERROR;
}

int wmtk_v2_sync_box_query(wmtk_v2_sensor_device_handle_t* handle, can_query_cmd_t cmd, uint32_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    // The cast to unsigned makes a negative enum value fail the bound check too.
    // CAN_QUERY_CMD_GET_LAST_ELEMENT itself is out of range.
    if (static_cast<unsigned>(cmd) >= static_cast<unsigned>(CAN_QUERY_CMD_GET_LAST_ELEMENT)) {
        wmtk_log_error("Invalid Paramater to wmtk_v2_sync_box_query(), cmd=%u\r\n", static_cast<unsigned>(cmd));
        return WMTK_INVALID_PARAM;
    }
    // The query's name text is sent with the "get " prefix, and the result lands in the u32 slot.
    return wmtk_v2_get_cmd(handle, can_query_cmd_t_to_str(cmd), dest, nullptr, nullptr, 0, true);
}

int wmtk_v2_sync_box_set(wmtk_v2_sensor_device_handle_t* handle, can_set_cmd_t cmd, uint32_t new_value) {
    WMTK_CHECK_NULL(handle);
    // Same unsigned bound check as the query; the value then goes out as "set NAME VALUE" through
    // set_number.
    if (static_cast<unsigned>(cmd) >= static_cast<unsigned>(CAN_SET_CMD_LAST_ELEMENT)) {
        wmtk_log_error("Invalid Paramater to wmtk_v2_sync_box_set(), cmd=%u\r\n", static_cast<unsigned>(cmd));
        return WMTK_INVALID_PARAM;
    }
    return set_number(handle, can_set_cmd_t_to_str(cmd), new_value);
}

int wmtk_v2_min_sync_set(wmtk_v2_sensor_device_handle_t* handle, uint64_t min_sync_value_us) {
    WMTK_CHECK_NULL(handle);
    char command[64];
    // 64 bytes hold the fixed text plus up to 20 digits of the value and two line ends.
    std::snprintf(command, sizeof command, "min sync set\r\n%" PRIu64 "\r\n", min_sync_value_us);
    return wmtk_v2_cmd_no_response_data(handle, command, true);
}

// ---- time --------------------------------------------------------------------------------------

int wmtk_v2_set_time(wmtk_v2_sensor_device_handle_t* handle, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                     uint32_t minute, uint32_t second, uint32_t millisecond) {
    WMTK_CHECK_NULL(handle);
    char command[256];
    // The fields are separated by single spaces, and both lines end in a lone CR. n, the formatted
    // length, is passed to send_command as the byte count.
    const int n = std::snprintf(command, sizeof command, "time_set\r%u %u %u %u %u %u %u\r", year, month, day, hour,
                                minute, second, millisecond);
    wmtk_log_debug("Sending command to V2 monitor: '%s'\r\n", command);
    int r = send_command(handle, command, static_cast<size_t>(n));
    if (r != WMTK_OK) return r;
    char line[kLineLength] = {};
    r = read_line(handle, line, kLineLength);
    if (r != WMTK_OK) return r;
    // Only a reply line starting with OK counts as success. Any other line gives
    // WMTK_DEVICE_RESPONSE_ERROR.
    if (begins_with(line, "OK")) return WMTK_OK;
    wmtk_log_error("Failed to run set command, '%s', '%s', %d %s\n", command, line, r, wmtk_status_text(r));
    return WMTK_DEVICE_RESPONSE_ERROR;
}

int wmtk_v2_set_time_now(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    struct timeval now = {};
    // Used here only to fill now; its return value is not used.
    wmtk_get_time_ms_64(&now);
    const time_t seconds = now.tv_sec;
    struct tm utc = {};
    // Broken down as UTC, the same time base that wmtk_v2_get_time_epoch_second assumes for the
    // device.
    gmtime_r(&seconds, &utc);
    // tm_sec may be 60 during a leap second; it is sent as 59.
    const uint32_t second = utc.tm_sec > 59 ? 59u : static_cast<uint32_t>(utc.tm_sec);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted back. Microseconds become
    // milliseconds by dividing by 1000, so 123456 gives 123.
    return wmtk_v2_set_time(handle, static_cast<uint32_t>(utc.tm_year + 1900), static_cast<uint32_t>(utc.tm_mon + 1),
                            static_cast<uint32_t>(utc.tm_mday), static_cast<uint32_t>(utc.tm_hour),
                            static_cast<uint32_t>(utc.tm_min), second, static_cast<uint32_t>(now.tv_usec / 1000));
}

int wmtk_v2_get_time(wmtk_v2_sensor_device_handle_t* handle, uint32_t* year, uint32_t* month, uint32_t* day,
                     uint32_t* hour, uint32_t* minute, uint32_t* second, uint32_t* millisecond) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(year);
    WMTK_CHECK_NULL(month);
    WMTK_CHECK_NULL(day);
    WMTK_CHECK_NULL(hour);
    WMTK_CHECK_NULL(minute);
    // millisecond is not checked here: it may be null, and the value is then read into a local.
    WMTK_CHECK_NULL(second);
    char text[kLineLength] = {};
    // The whole reply comes back as one text line in text, with no "get " prefix sent.
    const int r = wmtk_v2_get_cmd3(handle, "time_get2", nullptr, nullptr, nullptr, nullptr, text,
                                   static_cast<int>(sizeof text), false, false);
    if (r != WMTK_OK) return r;
    // Without a millisecond destination the seventh number is still read, so that a complete reply
    // is told from a short one.
    uint32_t local_millisecond = 0;
    uint32_t* fields[7] = {
        year, month, day, hour, minute, second, millisecond != nullptr ? millisecond : &local_millisecond};
    const char* p = text;
    int parsed = 0;
    // Fields are filled in order, and each strtol starts where the previous number ended.
    for (uint32_t* field : fields) {
        char* end = nullptr;
        // A negative number is stored in its 32-bit unsigned form, so -1 becomes 4294967295.
        const long value = std::strtol(p, &end, 10);
        // Stops at the first place with no number. Fields already filled keep their values even
        // when the reply is then refused.
        if (end == p) break;
        *field = static_cast<uint32_t>(value);
        p = end;
        ++parsed;
    }
    // For example, a reply holding six numbers gives parsed 6 and WMTK_COMMUNICATIONS_ERROR.
    if (parsed < 7) {
        wmtk_log_error("Time reply '%s' holds %d of 7 numbers\r\n", text, parsed);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    return WMTK_OK;
}

int wmtk_v2_get_time_epoch_second(wmtk_v2_sensor_device_handle_t* handle, uint32_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    *dest = 0;
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // nullptr: milliseconds are not needed for a result in whole seconds.
    const int r = wmtk_v2_get_time(handle, &year, &month, &day, &hour, &minute, &second, nullptr);
    if (r != WMTK_OK) return r;
    // The fields count as signed numbers. A year or month so far below zero that its offset from
    // 1900 or from month 1 does not fit an int is no date in range either.
    const int64_t tm_year = static_cast<int64_t>(static_cast<int32_t>(year)) - 1900;
    const int64_t tm_mon = static_cast<int64_t>(static_cast<int32_t>(month)) - 1;
    time_t epoch = -1;
    if (tm_year >= INT_MIN && tm_mon >= INT_MIN) {
        struct tm utc = {};
        utc.tm_year = static_cast<int>(tm_year);
        utc.tm_mon = static_cast<int>(tm_mon);
        utc.tm_mday = static_cast<int>(day);
        utc.tm_hour = static_cast<int>(hour);
        utc.tm_min = static_cast<int>(minute);
        utc.tm_sec = static_cast<int>(second);
        // No daylight saving, as for UTC. timegm reads the fields as UTC and returns -1 when it
        // cannot represent them.
        utc.tm_isdst = 0;
        epoch = timegm(&utc);
    }
    // The device keeps UTC. A date the 32-bit result cannot hold is a bad answer, not time 0xFFFFFFFF.
    if (epoch < 0 || static_cast<uint64_t>(epoch) > UINT32_MAX) {
        // Also reached when the range check above skipped timegm, because epoch is still -1 then.
        wmtk_log_error("Device time %u-%u-%u %u:%u:%u is outside the 32-bit epoch range\r\n", year, month, day, hour,
                       minute, second);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    *dest = static_cast<uint32_t>(epoch);
    return WMTK_OK;
}

// ---- actions -----------------------------------------------------------------------------------

int wmtk_v2_enter_bootloader(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "bl\r", false); }
// Like the bootloader command, the reset is sent without waiting for an OK line.
int wmtk_v2_reset(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "reset\r", false); }
// The charge actions wait for the OK line, as all remaining actions do.
int wmtk_v2_disable_charge(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "bq27_disable_charge\r"); }
int wmtk_v2_enable_charge(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "bq27_enable_charge\r"); }
int wmtk_v2_halt(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "halt\r"); }
int wmtk_v2_unhalt(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "unhalt\r"); }
int wmtk_v2_standby(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "standby\r"); }
int wmtk_v2_reset_config(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "reset config\r"); }
int wmtk_v2_error_data_mode(wmtk_v2_sensor_device_handle_t* handle, bool enable_flag) {
    // One command: the flag picks the enable text or the disable text.
    return action(handle, enable_flag ? "error data enable\r" : "error data disable\r");
}
int wmtk_v2_clear_errors(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "clear errors\r"); }
int wmtk_v2_format_sd(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "format sd\r"); }
// The actions from here on end in CR LF, while those above end in a single CR.
int wmtk_v2_apply_config(wmtk_v2_sensor_device_handle_t* handle) { return action(handle, "apply config\r\n"); }
int wmtk_v2_wireless_power_off(wmtk_v2_sensor_device_handle_t* handle) {
    return action(handle, "wireless power off\r\n");
}
int wmtk_v2_nrf_disable_fake_occlusion(wmtk_v2_sensor_device_handle_t* handle) {
    return action(handle, "nrf_disable_fake_occlusion\r\n");
}
int wmtk_v2_nrf_enable_fake_occlusion(wmtk_v2_sensor_device_handle_t* handle) {
    return action(handle, "nrf_enable_fake_occlusion\r\n");
}

}  // extern "C"
