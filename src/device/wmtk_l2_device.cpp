// The sensor command set: one call per sensor operation for both hardware generations. A
// first-generation handle sends a framed command through its docking station; a second-generation
// handle runs the matching text command, or answers without an exchange where its sensor has no
// such command.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_sensor_cmd.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

// Size of the zeroed heap buffer that wmtk_sensor_cmd_version_string_2_as_number reads version
// string 2 into.
constexpr uint32_t kVersionTextLength = 4096;
// Buffer for the second-generation charge status text; it is zero-filled before use, so a reply
// that fills it only partly still ends in a terminator.
constexpr uint32_t kChargeStatusLength = 64;
// Upper bound on the characters taken from a first-generation case_id reply, whatever the caller's
// buffer size.
constexpr uint32_t kCaseIdLength = 16;

// Gives the text name used as the variable name in second-generation queries, so each command here
// picks its value by wmtk_device_data_t item, not by a literal string.
const char* data_name(wmtk_device_data_t item) { return wmtk_device_data_t_to_str(item); }

// Returns WMTK_OK as an int. The second-generation branches that answer without an exchange use it
// so their lambdas return the same type as the first-generation ones.
int ok() { return WMTK_OK; }

// Copies at most min(M, dest_length - 1) characters of a text reply, terminated; an empty reply
// gives an empty text.
void copy_text(const wmtk_sensor_response& r, char* dest, uint32_t dest_length) {
    // A zero-length destination gets nothing, not even a terminator.
    if (dest_length < 1) return;
    dest[0] = '\0';
    // Clamps the declared payload size to the reply buffer, so a larger payload_size never makes
    // the copy read past raw.
    const uint32_t m = r.payload_size < WMTK_SENSOR_MAX_REPLY_DATA ? r.payload_size : WMTK_SENSOR_MAX_REPLY_DATA;
    // The terminator is rewritten after every character, so dest is always terminated. Example:
    // dest_length 4 and a 10-byte reply copy 3 characters and set dest[3] to '\0'. A zero byte
    // inside the reply is copied like any other byte.
    for (uint32_t i = 0; i + 1 < dest_length && i < m; ++i) {
        dest[i] = static_cast<char>(r.response_data.raw[i]);
        dest[i + 1] = '\0';
    }
}

// Shared body of the three version-string calls. The no-argument lambda is the first-generation
// path and the Link* lambda the second-generation one. The second-generation path ignores cmd and
// always reads the firmware version, so all three calls return the same text there.
[[nodiscard]] int version_string(wmtk_device_handle_t h, WMTK_Device_Cmd_Number cmd, char* dest,
                                 uint32_t dest_buff_length) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            wmtk_sensor_response response;
            const int r = wmtk_sensor_basic_command(h, cmd, &response);
            // dest is written only on success; after a failed exchange it keeps whatever the
            // caller had in it.
            if (r == WMTK_OK) copy_text(response, dest, dest_buff_length);
            return r;
        },
        [&](Link* link) {
            return wmtk_v2_get_string2(link, data_name(DEVICE_DATA_FIRMWARE_VERSION), dest, dest_buff_length);
        });
}

// A first-generation-only command with a payload and no result.
[[nodiscard]] int send_payload(wmtk_device_handle_t h, WMTK_Device_Cmd_Number cmd, const uint8_t* payload,
                               uint16_t length) {
    // The reply is received into a local and discarded; only the status reaches the caller.
    wmtk_sensor_response response;
    return wmtk_sensor_payload_command(h, cmd, payload, length, &response);
}

// A first-generation-only command with a payload whose first reply bytes are the result.
template <class T>
[[nodiscard]] int query_payload(wmtk_device_handle_t h, WMTK_Device_Cmd_Number cmd, const uint8_t* payload,
                                uint16_t length, T* result) {
    wmtk_sensor_response response;
    const int r = wmtk_sensor_payload_command(h, cmd, payload, length, &response);
    // Takes the first sizeof(T) reply bytes in host byte order. For example, a uint16_t result
    // takes raw[0] and raw[1].
    if (r == WMTK_OK) std::memcpy(result, response.response_data.raw, sizeof *result);
    return r;
}

// Little-endian: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Little-endian: 0xABCD is stored as CD AB.
void put16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// Low 16 bits of a second-generation 32-bit query, stored whatever the query's outcome.
template <class Query>
[[nodiscard]] int low16(uint16_t* dest, Query query) {
    // Starts at zero, so a query that fails without writing leaves 0 in *dest rather than stale
    // data.
    uint32_t value = 0;
    const int r = query(&value);
    *dest = static_cast<uint16_t>(value);
    // Truncates rather than saturates. For example, 70000 becomes 4464, which is 70000 - 65536.
    return r;
}

}  // namespace

extern "C" {

// ---- identity and versions ----------------------------------------------------------------------

int wmtk_sensor_cmd_ping(wmtk_device_handle_t h, uint8_t* mode) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(mode);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u8i(h, CMD_PING, mode); },
        [&](Link* link) {
            // A second-generation sensor has no mode query. A successful protocol sync is reported
            // as mode 7, and *mode is left untouched on failure.
            const int r = wmtk_v2_sync_protocol(link);
            if (r == WMTK_OK) *mode = 7;
            return r;
        });
}

int wmtk_sensor_cmd_bootloader_version(wmtk_device_handle_t h, uint32_t* dest_version) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest_version);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            *dest_version = 0;
            uint32_t version = 0;
            // Other failures return r with *dest_version already cleared to 0.
            const int r = wmtk_sensor_command_u32i(h, CMD_BOOTLOADER_VERSION, &version);
            // Bootloaders that do not know the command are version 1.
            if (r == WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND) {
                *dest_version = 1;
                // Only an invalid-command reply is turned into success. A reported 0 or all-ones
                // version is also read as 1.
                return static_cast<int>(WMTK_OK);
            }
            if (r != WMTK_OK) return r;
            *dest_version = version == 0 || version == 0xFFFFFFFFu ? 1 : version;
            return static_cast<int>(WMTK_OK);
        },
        [&](Link* link) {
            uint64_t version = 0;
            const int r = wmtk_v2_get_uint64_str(link, data_name(DEVICE_DATA_BOOTLOADER_VERSION), &version);
            // Keeps only the part above one million. For example, 3001002 gives 3 and 999999 gives
            // 0.
            if (r == WMTK_OK) *dest_version = static_cast<uint32_t>(version / 1000000u);
            return r;
        });
}

int wmtk_v1_sensor_cmd_enter_bootloader(wmtk_device_handle_t h, const char* password, uint32_t password_length) {
    WMTK_CHECK_NULL(password);
    // strnlen looks at up to 9 bytes, so a result of exactly 8 requires a terminator right after 8
    // characters. A 9-character string yields 9 and is rejected.
    if (strnlen(password, 9) != 8) {
        wmtk_log_error("password to enter monitor bootloader must be exactly 8 bytes long");
        return WMTK_INVALID_PARAM;
    }
    if (password_length != 8) {
        wmtk_log_error("password_length to enter monitor bootloader must be exactly 8 bytes long");
        return WMTK_INVALID_PARAM;
    }
    // Sends the 8 characters alone, without the terminator.
    return send_payload(h, CMD_ENTER_BOOTLOADER, reinterpret_cast<const uint8_t*>(password), 8);
}

// The password checks and the password itself apply only to the first generation; the
// second-generation branch enters the bootloader with no password.
int wmtk_sensor_cmd_enter_bootloader(wmtk_device_handle_t h, const char* password, uint32_t password_length) {
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_v1_sensor_cmd_enter_bootloader(h, password, password_length); },
        [](Link* link) { return wmtk_v2_enter_bootloader(link); });
}

int wmtk_sensor_cmd_device_id(wmtk_device_handle_t h, uint32_t* current_value) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(current_value);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u32i(h, CMD_DEVICE_ID, current_value); },
        [&](Link* link) { return wmtk_v2_get_uint32_str(link, data_name(DEVICE_DATA_SENSOR_ID), current_value); });
}

int wmtk_sensor_cmd_hw_id(wmtk_device_handle_t h, uint32_t* current_value) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(current_value);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u32i(h, CMD_HW_ID, current_value); },
        [&](Link* link) { return wmtk_v2_get_uint32_str(link, data_name(DEVICE_DATA_HARDWARE_ID), current_value); });
}

int wmtk_sensor_cmd_version_string_1(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length) {
    return version_string(h, CMD_VERSION_STRING_1, dest, dest_buff_length);
}
int wmtk_sensor_cmd_version_string_2(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length) {
    return version_string(h, CMD_VERSION_STRING_2, dest, dest_buff_length);
}
int wmtk_sensor_cmd_version_string_3(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length) {
    return version_string(h, CMD_VERSION_STRING_3, dest, dest_buff_length);
}

int wmtk_sensor_cmd_version_string_2_as_number(wmtk_device_handle_t h, int64_t* dest) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // calloc zeroes the buffer, so the text is terminated even if the reply fills it only partly.
    char* text = static_cast<char*>(std::calloc(kVersionTextLength, 1));
    if (text == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    const int r = wmtk_sensor_cmd_version_string_2(h, text, kVersionTextLength);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get version string 2 from sensor\n");
        std::free(text);
        return r;
    }
    // "YYYY-MM-DD...": drop the separators at 4 and 7, keep 8 digits.
    char digits[9] = {};
    size_t n = 0;
    // Skips indexes 4 and 7 wherever they fall. For example, "1234-56-78xyz" gives "12345678". A
    // short or empty text gives fewer digits, and strtoull stops at the first non-digit, so an
    // empty text yields 0 with WMTK_OK.
    for (size_t i = 0; text[i] != '\0' && n < 8; ++i) {
        if (i == 4 || i == 7) continue;
        digits[n++] = text[i];
    }
    std::free(text);
    *dest = static_cast<int64_t>(std::strtoull(digits, nullptr, 10));
    return WMTK_OK;
}

int wmtk_sensor_cmd_case_id(wmtk_device_handle_t h, char* dest, uint32_t dest_buff_length) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            wmtk_log_debug("Getting case ID from motion monitor...\n");
            wmtk_sensor_response response;
            const int r = wmtk_sensor_basic_command(h, CMD_CASE_ID, &response);
            if (r != WMTK_OK) return r;
            // Clears dest first, so a zero-length reply field still leaves an empty, terminated
            // text.
            if (dest_buff_length >= 1) dest[0] = '\0';
            // Stops after copying a zero byte or after 16 characters. For example,
            // dest_buff_length 8 takes at most 7 characters.
            for (uint32_t i = 0; i + 1 < dest_buff_length && i < kCaseIdLength; ++i) {
                dest[i] = response.response_data.case_id[i];
                dest[i + 1] = '\0';
                if (dest[i] == '\0') break;
            }
            return static_cast<int>(WMTK_OK);
        },
        [&](Link* link) { return wmtk_v2_get_string2(link, data_name(DEVICE_DATA_CASE_ID), dest, dest_buff_length); });
}

// First-generation command only, with no generation dispatch.
int wmtk_sensor_cmd_protocol_version(wmtk_device_handle_t h, uint32_t* protocol_version) {
    WMTK_CHECK_NULL(protocol_version);
    const int r = wmtk_sensor_command_u32i(h, CMD_PROTOCOL_VERSION, protocol_version);
    // Sensors without the command speak protocol version 0.
    if (r == WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND) {
        *protocol_version = 0;
        return WMTK_OK;
    }
    return r;
}

int wmtk_device_extract_module_id_from_case_id_string(const char* case_id, uint32_t* dest_module_id) {
    if (case_id == nullptr || dest_module_id == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    if (case_id[0] == '\0') return WMTK_INVALID_PARAM;
    // Looks for the dash only among the first 7 characters. "AB-42" gives 42, while "ABCDEFGH-1"
    // is rejected because its dash is at index 8.
    const char* dash = static_cast<const char*>(std::memchr(case_id, '-', strnlen(case_id, 7)));
    if (dash == nullptr) return WMTK_INVALID_PARAM;
    *dest_module_id = static_cast<uint32_t>(std::strtol(dash + 1, nullptr, 10));
    return WMTK_OK;
}

// ---- power and state ----------------------------------------------------------------------------

int wmtk_sensor_cmd_battery_charge_status(wmtk_device_handle_t h, uint8_t* current_status) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(current_status);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            wmtk_sensor_response response;
            const int r = wmtk_sensor_basic_command(h, CMD_BATTERY_CHARGE_STATUS, &response);
            // The status is the first reply byte.
            if (r == WMTK_OK) *current_status = response.response_data.raw[0];
            return r;
        },
        [&](Link* link) {
            char text[kChargeStatusLength] = {};
            const int r = wmtk_v2_get_string2(link, data_name(DEVICE_DATA_BATTERY_CHARGE_STATUS), text, sizeof text);
            if (r != WMTK_OK) return r;
            struct Prefix {
                const char* text;
                uint8_t status;
            };
            // Matches the start of the reply, over each prefix's own length, through
            // strncasecmpLocal, in table order. "Fault" and any unmatched text both give 0, and
            // the call still returns WMTK_OK. "Charged" does not match "Charging", so the two
            // never overlap.
            static constexpr Prefix kPrefixes[] = {{"Ready", 0}, {"Charging", 1}, {"Charged", 2}, {"Fault", 0}};
            *current_status = 0;
            for (const Prefix& p : kPrefixes) {
                if (strncasecmpLocal(text, p.text, std::strlen(p.text)) == 0) {
                    *current_status = p.status;
                    break;
                }
            }
            return static_cast<int>(WMTK_OK);
        });
}

int wmtk_sensor_cmd_battery_voltage(wmtk_device_handle_t h, uint16_t* voltage) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(voltage);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16i(h, CMD_BATTERY_VOLTAGE, voltage); },
        [&](Link* link) {
            // Millivolts are cut to 16 bits, and *voltage is written even when the query fails (0
            // if it wrote nothing).
            return low16(voltage, [&](uint32_t* v) {
                return wmtk_v2_get_uint32_str(link, data_name(DEVICE_DATA_BATTERY_MILLIVOLTS), v);
            });
        });
}

// On the second generation, only zero versus non-zero matters: any non-zero rate enables charging
// and 0 disables it.
int wmtk_sensor_cmd_battery_charge_rate(wmtk_device_handle_t h, uint16_t rate) {
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_command_u16o(h, CMD_BATTERY_CHARGE_RATE, rate); },
        [&](Link* link) { return rate != 0 ? wmtk_v2_enable_charge(link) : wmtk_v2_disable_charge(link); });
}

// Defines a null-checked call taking only the handle. v2_call is an expression in link;
// ((void)link, ok()) makes a second-generation handle answer WMTK_OK with no exchange, as for
// sync_commit, dock and undock.
#define WMTK_BOTH(name, cmd, v2_call)                                                                   \
    int name(wmtk_device_handle_t h) {                                                                  \
        WMTK_CHECK_NULL(h);                                                                             \
        return wmtk_sensor_dispatch(                                                                    \
            h, [&] { return wmtk_sensor_simple_command(h, cmd); }, [](Link* link) { return v2_call; }); \
    }
WMTK_BOTH(wmtk_sensor_cmd_halt, CMD_HALT, wmtk_v2_halt(link))
WMTK_BOTH(wmtk_sensor_cmd_sync_commit, CMD_SYNC_COMMIT, ((void)link, ok()))
WMTK_BOTH(wmtk_sensor_cmd_dock, CMD_DOCK, ((void)link, ok()))
WMTK_BOTH(wmtk_sensor_cmd_undock, CMD_UNDOCK, ((void)link, ok()))
WMTK_BOTH(wmtk_sensor_cmd_flash_format, CMD_FLASH_FORMAT, wmtk_v2_format_sd(link))
WMTK_BOTH(wmtk_sensor_cmd_standby, CMD_STANDBY, wmtk_v2_standby(link))
#undef WMTK_BOTH

int wmtk_sensor_cmd_sync_set(wmtk_device_handle_t h, uint64_t new_value) {
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            wmtk_log_debug("Setting sync value on monitor to %" PRIu64 "\n", new_value);
            uint8_t payload[8];
            // Eight bytes, least significant first. The second-generation branch drops new_value
            // and reports success.
            for (int i = 0; i < 8; ++i) payload[i] = static_cast<uint8_t>(new_value >> (8 * i));
            return send_payload(h, CMD_SYNC_SET, payload, sizeof payload);
        },
        [](Link*) { return ok(); });
}

// The first generation clears logged data by formatting flash, while the second deletes old data
// files through its own command.
int wmtk_sensor_clear_logged_data(wmtk_device_handle_t h) {
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h, [&] { return wmtk_sensor_cmd_flash_format(h); },
        [](Link* link) { return wmtk_v2_delete_old_data_files(link); });
}

// ---- first generation only ----------------------------------------------------------------------

#define WMTK_V1_SIMPLE(name, cmd) \
    int name(wmtk_device_handle_t h) { return wmtk_sensor_simple_command(h, cmd); }
// These calls have no generation dispatch and no handle check of their own; the handle goes
// straight to the framed command.
WMTK_V1_SIMPLE(wmtk_sensor_cmd_reset, CMD_RESET)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_unlock_bootloader_flash, CMD_UNLOCK_BOOTLOADER_FLASH)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_resume, CMD_RESUME)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_run, CMD_RUN)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_sync_dock_wait, CMD_SYNC_DOCK_WAIT)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_led_reset, CMD_LED_RESET)
WMTK_V1_SIMPLE(wmtk_sensor_cmd_uptime_reset, CMD_UPTIME_RESET)
#undef WMTK_V1_SIMPLE

#define WMTK_V1_QUERY(name, type, cmd, helper) \
    int name(wmtk_device_handle_t h, type* result) { return helper(h, cmd, result); }
WMTK_V1_QUERY(wmtk_sensor_cmd_sync_get, uint64_t, CMD_SYNC_GET, wmtk_sensor_command_u64i)
WMTK_V1_QUERY(wmtk_sensor_cmd_mode, uint8_t, CMD_MODE, wmtk_sensor_command_u8i)
WMTK_V1_QUERY(wmtk_sensor_cmd_dock_status, uint8_t, CMD_DOCK_STATUS, wmtk_sensor_command_u8i)
WMTK_V1_QUERY(wmtk_sensor_cmd_off_reason, uint8_t, CMD_OFF_REASON, wmtk_sensor_command_u8i)
WMTK_V1_QUERY(wmtk_sensor_cmd_uptime_get, uint32_t, CMD_UPTIME_GET, wmtk_sensor_command_u32i)
WMTK_V1_QUERY(wmtk_sensor_cmd_last_uptime, uint32_t, CMD_LAST_UPTIME, wmtk_sensor_command_u32i)
WMTK_V1_QUERY(wmtk_sensor_cmd_last_standby_uptime, uint32_t, CMD_LAST_STANDBY_UPTIME, wmtk_sensor_command_u32i)
WMTK_V1_QUERY(wmtk_sensor_cmd_peek_status_register, uint16_t, CMD_PEEK_STATUS_REGISTER, wmtk_sensor_command_u16i)
WMTK_V1_QUERY(wmtk_sensor_cmd_flash_block_get, uint32_t, CMD_FLASH_BLOCK_GET, wmtk_sensor_command_u32i)
WMTK_V1_QUERY(wmtk_sensor_cmd_timer_adjust_get, uint16_t, CMD_TIMER_ADJUST_GET, wmtk_sensor_command_u16i)
#undef WMTK_V1_QUERY

int wmtk_sensor_cmd_bit_clear_status_register(wmtk_device_handle_t h, uint16_t mask) {
    return wmtk_sensor_command_u16o(h, CMD_BIT_CLEAR_STATUS_REGISTER, mask);
}
int wmtk_sensor_cmd_bit_set_status_register(wmtk_device_handle_t h, uint16_t mask) {
    return wmtk_sensor_command_u16o(h, CMD_BIT_SET_STATUS_REGISTER, mask);
}
int wmtk_sensor_cmd_flash_block_set(wmtk_device_handle_t h, uint32_t block) {
    return wmtk_sensor_command_u32o(h, CMD_FLASH_BLOCK_SET, block);
}
int wmtk_sensor_cmd_tag_data(wmtk_device_handle_t h, uint32_t data) {
    return wmtk_sensor_command_u32o(h, CMD_TAG_DATA, data);
}
int wmtk_sensor_cmd_timer_adjust_set(wmtk_device_handle_t h, uint16_t value) {
    return wmtk_sensor_command_u16o(h, CMD_TIMER_ADJUST_SET, value);
}

int wmtk_sensor_cmd_debug_set(wmtk_device_handle_t h, uint8_t id, uint32_t data) {
    // The layout is the id byte, then the data little-endian. For example, id 3 and data
    // 0x01020304 give 03 04 03 02 01.
    uint8_t payload[5] = {id};
    put32(payload + 1, data);
    return send_payload(h, CMD_DEBUG_SET, payload, sizeof payload);
}

int wmtk_sensor_cmd_debug_get(wmtk_device_handle_t h, uint8_t id, uint32_t* data) {
    WMTK_CHECK_NULL(data);
    // The payload is the single id byte, and the result is the first 4 reply bytes.
    return query_payload(h, CMD_DEBUG_GET, &id, 1, data);
}

int wmtk_sensor_cmd_peek(wmtk_device_handle_t h, uint32_t address, uint8_t* current_value) {
    WMTK_CHECK_NULL(current_value);
    uint8_t payload[4];
    put32(payload, address);
    // Reads one byte at a 4-byte little-endian address.
    return query_payload(h, CMD_PEEK, payload, sizeof payload, current_value);
}

int wmtk_sensor_cmd_poke(wmtk_device_handle_t h, uint32_t address, uint8_t new_value) {
    uint8_t payload[5];
    put32(payload, address);
    // The layout is the address in bytes 0 to 3, then the value in byte 4.
    payload[4] = new_value;
    return send_payload(h, CMD_POKE, payload, sizeof payload);
}

int wmtk_sensor_cmd_peek2(wmtk_device_handle_t h, uint32_t address, uint16_t* current_value) {
    WMTK_CHECK_NULL(current_value);
    uint8_t payload[4];
    put32(payload, address);
    return query_payload(h, CMD_PEEK2, payload, sizeof payload, current_value);
}

int wmtk_sensor_cmd_poke2(wmtk_device_handle_t h, uint32_t address, uint16_t new_value) {
    uint8_t payload[6];
    put32(payload, address);
    // The layout is the 4-byte address, then the 16-bit value, both little-endian.
    put16(payload + 4, new_value);
    return send_payload(h, CMD_POKE2, payload, sizeof payload);
}

int wmtk_sensor_cmd_memory_crc16(wmtk_device_handle_t h, uint32_t address, uint16_t length, uint16_t* current_value) {
    WMTK_CHECK_NULL(current_value);
    uint8_t payload[6];
    put32(payload, address);
    // The layout is the 4-byte address, then the 16-bit length; the result is the first two reply
    // bytes.
    put16(payload + 4, length);
    return query_payload(h, CMD_MEMORY_CRC16, payload, sizeof payload, current_value);
}

int wmtk_sensor_cmd_memory_dump(wmtk_device_handle_t h, uint32_t monitor_memory_address, int32_t num_bytes_to_read,
                                uint8_t* dest_buffer, int32_t dest_buffer_length) {
    WMTK_CHECK_NULL(dest_buffer);
    // The checks run in order and return at the first failure: the count must be positive, at most
    // 32767, no larger than the buffer, and within one reply.
    if (num_bytes_to_read <= 0) {
        wmtk_log_error("num_bytes_to_read must be > 0\n");
        return WMTK_INVALID_PARAM;
    }
    if (num_bytes_to_read > 32767) {
        wmtk_log_error("cannot read more then 32k of memory from device\n");
        return WMTK_INVALID_PARAM;
    }
    if (num_bytes_to_read > dest_buffer_length) {
        wmtk_log_error("dest_buffer_length must be >= then num_bytes_to_read\n");
        return WMTK_INVALID_PARAM;
    }
    // One reply carries at most 4096 data bytes.
    if (num_bytes_to_read > WMTK_SENSOR_MAX_REPLY_DATA) {
        wmtk_log_error("cannot read more then %u bytes of memory from device at once\n", WMTK_SENSOR_MAX_REPLY_DATA);
        return WMTK_INVALID_PARAM;
    }
    uint8_t payload[6];
    put32(payload, monitor_memory_address);
    // By this point the count is at most WMTK_SENSOR_MAX_REPLY_DATA, so the 16-bit cast keeps its
    // value.
    put16(payload + 4, static_cast<uint16_t>(num_bytes_to_read));
    wmtk_sensor_response response;
    const int r = wmtk_sensor_payload_command(h, CMD_MEMORY_DUMP, payload, sizeof payload, &response);
    // Copies exactly the requested count from the reply, never the reply's full size.
    if (r == WMTK_OK) std::memcpy(dest_buffer, response.response_data.raw, static_cast<size_t>(num_bytes_to_read));
    return r;
}

int wmtk_sensor_cmd_write_flash_block(wmtk_device_handle_t h, uint32_t address, const uint8_t* data, uint32_t length) {
    WMTK_CHECK_NULL(data);
    // Data beyond one flash block is refused before any bytes are copied.
    if (length > WMTK_SENSOR_FLASH_BLOCK_SIZE) {
        wmtk_log_error("A flash block holds at most %u bytes, %u given\n", WMTK_SENSOR_FLASH_BLOCK_SIZE, length);
        return WMTK_INVALID_PARAM;
    }
    uint8_t payload[WMTK_SENSOR_MAX_PAYLOAD];
    put32(payload, address);
    std::memcpy(payload + 4, data, length);
    // The declared payload length counts the 4 address bytes. For example, 256 data bytes are sent
    // as 260.
    return send_payload(h, CMD_WRITE_FLASH_BLOCK, payload, static_cast<uint16_t>(length + 4));
}

int wmtk_sensor_cmd_led_pattern(wmtk_device_handle_t h, uint8_t interval, const uint8_t* pattern, uint32_t length) {
    WMTK_CHECK_NULL(pattern);
    // The payload is always 33 bytes. A pattern longer than 32 bytes is cut to 32, and a shorter
    // one is zero-padded; for example, length 5 leaves bytes 6 to 32 zero.
    uint8_t payload[33] = {interval};
    std::memcpy(payload + 1, pattern, length < 32 ? length : 32);
    return send_payload(h, CMD_LED_PATTERN, payload, sizeof payload);
}

int wmtk_sensor_cmd_sample_start(wmtk_device_handle_t device_handle) {
    WMTK_CHECK_NULL(device_handle);
    return wmtk_sensor_simple_command(device_handle, CMD_SAMPLE_START);
}

int wmtk_sensor_cmd_sample_get(wmtk_device_handle_t device_handle, uint8_t* dest_buffer, uint32_t buff_length) {
    WMTK_CHECK_NULL(device_handle);
    WMTK_CHECK_NULL(dest_buffer);
    // The buffer must hold one whole sample block; the reply is then copied as exactly one block.
    if (buff_length < WMTK_SENSOR_SAMPLE_BLOCK_SIZE) {
        wmtk_log_error("Buffer length for cmd_sample_get must be >= %d bytes\n", WMTK_SENSOR_SAMPLE_BLOCK_SIZE);
        return WMTK_INVALID_PARAM;
    }
    wmtk_sensor_response response;
    const int r = wmtk_sensor_basic_command(device_handle, CMD_SAMPLE_GET, &response);
    if (r == WMTK_OK) std::memcpy(dest_buffer, response.response_data.raw, WMTK_SENSOR_SAMPLE_BLOCK_SIZE);
    return r;
}

}  // extern "C"
