// The first-generation sensor command frame: one attempt (frame, send with echo check, reply
// read and check), the retry rule, the typed helpers the command set is built from, and the names
// of command numbers, response codes and configuration ids.
#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_sensor.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_unlock.h"
#include "foundation/crc16.h"
#include "foundation/wmtk_internal.h"

namespace {

// A row of the command table, found by indexing kCommands with the command number.
struct CommandInfo {
    const char* name;
    int payload_length;  // -1: the caller's
    // Each row holds either 3 or 1. wmtk_is_sensor_command_idempotent treats exactly 3 as
    // repeatable, and wmtk_sensor_cmd_transaction then makes up to three attempts instead of one.
    int tries;
};

// Rows are found by position, so their order must follow the command numbers; the trailing numbers
// mark each index. A length other than -1 replaces whatever payload_size the caller set.
// CMD_WRITE_FLASH_BLOCK is the only row that keeps the caller's length.
constexpr CommandInfo kCommands[WMTK_NUM_DEVICE_CMD_NUMBERS] = {
    {"CMD_PING", 0, 3},                       // 0
    {"CMD_ENTER_BOOTLOADER", 8, 1},           // 1
    {"CMD_PEEK", 4, 3},                       // 2
    {"CMD_POKE", 5, 1},                       // 3
    {"CMD_PEEK2", 4, 3},                      // 4
    {"CMD_POKE2", 6, 1},                      // 5
    {"CMD_RESET", 0, 1},                      // 6
    {"CMD_UNLOCK_BOOTLOADER_FLASH", 8, 1},    // 7
    {"CMD_WRITE_FLASH_BLOCK", -1, 1},         // 8
    {"CMD_MEMORY_CRC16", 6, 3},               // 9
    {"CMD_PEEK_STATUS_REGISTER", 0, 3},       // 10
    {"CMD_BIT_CLEAR_STATUS_REGISTER", 2, 1},  // 11
    {"CMD_BIT_SET_STATUS_REGISTER", 2, 1},    // 12
    {"RESERVED_13", 0, 1},                    // 13
    {"CMD_BOOTLOADER_VERSION", 0, 3},         // 14
    {"CMD_MEMORY_DUMP", 6, 3},                // 15
    {"CMD_DEVICE_ID", 0, 3},                  // 16
    {"CMD_VERSION_STRING_1", 0, 3},           // 17
    {"CMD_VERSION_STRING_2", 0, 3},           // 18
    {"CMD_VERSION_STRING_3", 0, 3},           // 19
    {"CMD_MODE", 0, 3},                       // 20
    {"CMD_DOCK_STATUS", 0, 3},                // 21
    {"CMD_BATTERY_CHARGE_STATUS", 0, 3},      // 22
    {"CMD_BATTERY_VOLTAGE", 0, 3},            // 23
    {"CMD_BATTERY_CHARGE_RATE", 2, 3},        // 24
    {"CMD_HALT", 0, 1},                       // 25
    {"CMD_SYNC_GET", 0, 3},                   // 26
    {"CMD_SYNC_SET", 8, 1},                   // 27
    {"CMD_SYNC_COMMIT", 0, 1},                // 28
    {"CMD_SYNC_DOCK_WAIT", 0, 1},             // 29
    {"CMD_LED_PATTERN", 33, 3},               // 30
    {"CMD_LED_RESET", 0, 1},                  // 31
    {"CMD_OFF_REASON", 0, 3},                 // 32
    {"CMD_UPTIME_GET", 0, 3},                 // 33
    {"CMD_UPTIME_RESET", 0, 1},               // 34
    {"CMD_LAST_UPTIME", 0, 3},                // 35
    {"CMD_LAST_STANDBY_UPTIME", 0, 3},        // 36
    {"CMD_CONFIG_SET", 5, 3},                 // 37
    {"CMD_CONFIG_GET", 1, 3},                 // 38
    {"CMD_CONFIG_STATUS", 0, 3},              // 39
    {"CMD_CONFIG_COMMIT", 0, 1},              // 40
    {"CMD_ERROR_COUNT", 0, 3},                // 41
    {"CMD_ERROR_NAME", 2, 3},                 // 42
    {"CMD_ERROR_LOG_SIZE", 0, 3},             // 43
    {"CMD_ERROR_LOG_GET", 2, 3},              // 44
    {"CMD_ERROR_STATS_SIZE", 0, 3},           // 45
    {"CMD_ERROR_STATS_GET", 2, 3},            // 46
    {"CMD_ERROR_CLEAR", 0, 3},                // 47
    {"CMD_STATS_SIZE", 0, 3},                 // 48
    {"CMD_STATS_MAX_GET", 2, 3},              // 49
    {"CMD_STATS_MIN_GET", 2, 3},              // 50
    {"CMD_STATS_COUNT_GET", 2, 3},            // 51
    {"CMD_STATS_SUM_GET", 2, 3},              // 52
    {"CMD_STATS_CLEAR", 0, 3},                // 53
    {"CMD_FLASH_BLOCK_GET", 0, 3},            // 54
    {"CMD_FLASH_BLOCK_SET", 4, 1},            // 55
    {"CMD_TIME_GET", 0, 3},                   // 56
    {"CMD_TIME_SET", 7, 1},                   // 57
    {"CMD_CALIBRATION_VERSION", 0, 3},        // 58
    {"CMD_CALIBRATION_DATA", 4, 3},           // 59
    {"CMD_TAG_DATA", 4, 1},                   // 60
    {"CMD_TIMER_ADJUST_SET", 2, 1},           // 61
    {"CMD_TIMER_ADJUST_GET", 0, 3},           // 62
    {"CMD_RUN", 0, 1},                        // 63
    {"CMD_DEBUG_SET", 5, 1},                  // 64
    {"CMD_DEBUG_GET", 1, 3},                  // 65
    {"CMD_DOCK", 0, 1},                       // 66
    {"CMD_UNDOCK", 0, 1},                     // 67
    {"CMD_CONFIG_CHECK", 0, 1},               // 68
    {"CMD_FLASH_FORMAT", 0, 1},               // 69
    {"CMD_STANDBY", 0, 1},                    // 70
    {"CMD_CASE_ID", 0, 3},                    // 71
    {"CMD_HW_ID", 0, 3},                      // 72
    {"CMD_USER_CALIBRATION_DATA", 4, 3},      // 73
    {"CMD_BATTERY_TEMPERATURE", 0, 3},        // 74
    {"CMD_PROTOCOL_VERSION", 0, 3},           // 75
    {"CMD_SAMPLE_START", 0, 1},               // 76
    {"CMD_SAMPLE_GET", 0, 3},                 // 77
    {"CMD_RESUME", 0, 3},                     // 78
};

// Indexed by configuration id. wmtk_device_config_t_str checks the id against
// WMTK_NUM_DEVICE_CONFIG_IDS before reading from it.
constexpr const char* kConfigNames[WMTK_NUM_DEVICE_CONFIG_IDS] = {
    "CONFIG_ENABLE_ACCEL",
    "CONFIG_ENABLE_GYRO",
    "CONFIG_ENABLE_MAG",
    "CONFIG_ENABLE_WIRELESS",
    "CONFIG_ENABLE_SD",
    "CONFIG_WIRELESS_CHANNEL_0",
    "CONFIG_WIRELESS_CHANNEL_1",
    "CONFIG_WIRELESS_CHANNEL_2",
    "CONFIG_WIRELESS_CHANNEL_3",
    "CONFIG_WIRELESS_ADDR_ID",
    "CONFIG_WIRELESS_ADDR_BLOCK_0",
    "CONFIG_WIRELESS_ADDR_BLOCK_1",
    "CONFIG_WIRELESS_ADDR_BLOCK_2",
    "CONFIG_WIRELESS_ADDR_BLOCK_3",
    "CONFIG_WIRELESS_TIME_SLICE",
    "CONFIG_WIRELESS_PROTOCOL",
    "CONFIG_ACCEL_FULL_SCALE",
    "CONFIG_ALWAYS_OFF",
    "CONFIG_SPIN_MODE",
    "CONFIG_BATTERY_LED",
    "CONFIG_WIRELESS_LATENCY",
    "CONFIG_TEMP_SELECT",
    "CONFIG_OUTPUT_SELECT",
    "CONFIG_DECIMATION_SELECT",
    "CONFIG_BYPASS_DECIMATION",
    "CONFIG_EXTEND_LED",
    "CONFIG_MAG_SET_RESET",
    "CONFIG_LOCAL_TIMEZONE",
    "CONFIG_ENABLE_LED",
    "CONFIG_ENABLE_BUTTON",
    "CONFIG_BUTTON_MODE",
    "CONFIG_LABEL_0",
    "CONFIG_LABEL_1",
    "CONFIG_LABEL_2",
    "CONFIG_LABEL_3",
    "CONFIG_DEBUG_LED",
    "CONFIG_DEBUG_FILE",
    "CONFIG_BATTERY_CUTOFF",
};

// Indexed by the device's response code byte. Entry i here pairs with entry i of kResponseStatus.
constexpr const char* kResponseNames[] = {
    "RES_SUCCESS", "RES_CRC_ERROR", "RES_BAD_CMD", "RES_BAD_PARAM_SIZE", "RES_BAD_PARAM_VALUE", "RES_CMD_EXEC_ERROR",
};
// Maps response code i to the status read_reply returns. Code 0 gives WMTK_OK, and a code past the
// sixth entry falls back to WMTK_DEVICE_RESPONSE_ERROR.
constexpr int kResponseStatus[] = {
    WMTK_OK,
    WMTK_DEVICE_RESPONSE_ERROR_CRC_ERROR,
    WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND,
    WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_SIZE,
    WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_VALUE,
    WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND,
};

// Wait between sending a non-reset command and reading the first byte of its reply.
constexpr uint64_t kReplySettleMs = 10;
// Wait after the link rate drops and the receive buffer is purged, before the reset frame goes
// out.
constexpr uint64_t kResetSettleMs = 500;
// 1'100'000 microseconds, that is 1.1 s, slept between failed tries of a repeatable command.
constexpr uint64_t kRetryPauseUs = 1'100'000;

// The shared bounds check for every table lookup. A number below 0, or at or past
// WMTK_NUM_DEVICE_CMD_NUMBERS, gives nullptr. Callers turn that into the name
// "UNKNOWN_CMD_NUMBER", a length of -1, or "not repeatable".
const CommandInfo* info(int cmd) { return cmd >= 0 && cmd < WMTK_NUM_DEVICE_CMD_NUMBERS ? &kCommands[cmd] : nullptr; }

// Writes v low byte first, so 0x1234 becomes 0x34 then 0x12. Used for both the length field and
// the CRC field of a frame.
void put_le16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// Warns when the station still holds link bytes before a command (they may collide with it).
void check_link_fifos(wmtk_sensor_device_handle_t* h) {
    uint32_t n = 0;
    // Only logs. Neither a failed query nor a non-empty queue stops the command from being sent.
    int r = wmtk_ds_get_monitor_tx_fifo_size(h, &n);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get monitor tx fifo size from dock, %d %s\n", r, wmtk_status_text(r));
    } else if (n != 0) {
        wmtk_log_error(
            "WARNING: Monitor TX fifo on dock is non-zero prior to monitor command, this may trigger a TX/RX "
            "colission\n");
    }
    n = 0;
    r = wmtk_ds_get_monitor_rx_fifo_size(h, &n);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get monitor rx fifo size from dock, %d %s\n", r, wmtk_status_text(r));
    } else if (n != 0) {
        wmtk_log_error(
            "WARNING: Monitor RX fifo on dock is non-zero prior to monitor command, this may trigger a TX/RX "
            "colission\n");
    }
}

// Reads `count` reply bytes into `dest`, one at a time.
[[nodiscard]] int read_bytes(wmtk_sensor_device_handle_t* h, uint8_t* dest, uint32_t count) {
    // Stops at the first byte that fails and returns its status; bytes already read stay in dest.
    for (uint32_t i = 0; i < count; ++i) {
        const int r = wmtk_sensor_read_byte(h, &dest[i]);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Reads a reply frame into `response`; checks its CRC and response code.
[[nodiscard]] int read_reply(wmtk_sensor_device_handle_t* h, const wmtk_sensor_cmd* cmd,
                             wmtk_sensor_response* response) {
    // Header, at most 4096 data bytes, CRC.
    uint8_t frame[3 + WMTK_SENSOR_MAX_REPLY_DATA + 2];
    // The header is three bytes: byte 0 is the response code, and bytes 1-2 are the little-endian
    // data length.
    int r = read_bytes(h, frame, 3);
    if (r != WMTK_OK) return r;
    response->response_number = frame[0];
    response->payload_size = static_cast<uint16_t>(frame[1] | frame[2] << 8);
    const uint32_t announced = response->payload_size;
    // The announced length is capped at WMTK_SENSOR_MAX_REPLY_DATA so the read stays within frame.
    // For a longer reply, only the capped prefix is read here, and the CRC is taken from the two
    // bytes after it.
    const uint32_t data_length = announced < WMTK_SENSOR_MAX_REPLY_DATA ? announced : WMTK_SENSOR_MAX_REPLY_DATA;
    // Reads the data and the two CRC bytes in one call. For an announced length of 2 that is 4
    // bytes, with the CRC landing in frame[5] and frame[6].
    r = read_bytes(h, frame + 3, data_length + 2);
    std::memcpy(response->response_data.raw, frame + 3, data_length);
    if (r != WMTK_OK) return r;
    // The CRC is little-endian, low byte first, matching put_le16 on the send side.
    response->crc16 = static_cast<uint16_t>(frame[3 + data_length] | frame[4 + data_length] << 8);
    // The CRC covers the three header bytes and the data, never the CRC bytes themselves.
    const uint16_t calculated = crc16(frame, 3 + data_length);
    if (calculated != response->crc16) {
        wmtk_log_debug("CRC16 error on data received from device: calculatedCrc16=%u   exectedCrc16=%u\n", calculated,
                       response->crc16);
        return WMTK_CRC16_ERROR;
    }
    // Only a reply whose CRC matched gets here, so a nonzero code is the device's own answer and
    // not damaged bytes.
    const int code = response->response_number;
    if (code == RES_SUCCESS) return WMTK_OK;
    wmtk_log_error(
        "Got non-zero response from device command, response code = %u, '%s' while running command %u '%s'\n",
        static_cast<unsigned>(code), wmtk_monitor_response_code_t_str(code), cmd->cmd_number,
        wmtk_device_cmd_number_t_str(cmd->cmd_number));
    // When a configuration write is rejected, the id and value that were sent are logged too, read
    // back from the command's payload.
    if (cmd->cmd_number == CMD_CONFIG_SET) {
        const uint8_t id = cmd->payload.config_set.id;
        const uint32_t value = cmd->payload.config_set.value;
        wmtk_log_error("cmd_id=%u ('%s'), cmd_value=%u\n", id, wmtk_device_config_t_str(id), value);
    }
    // code comes from one byte, so it is never negative. Codes 0 to 5 index kResponseStatus; for
    // example, 2 gives WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND. A code of 6 or more gives the
    // generic WMTK_DEVICE_RESPONSE_ERROR.
    return code < static_cast<int>(sizeof kResponseStatus / sizeof kResponseStatus[0]) ? kResponseStatus[code]
                                                                                       : WMTK_DEVICE_RESPONSE_ERROR;
}

// The sensor link's rate around a reset; 28 (a station too old for rate changes) is accepted.
bool rate_change_failed(int r) { return r != WMTK_OK && r != WMTK_UNSUPPORTED_COMMAND; }

// The steps of one attempt, in their order.

// Before a reset: the sensor link drops to 9600 baud and what the sensor sent at the old rate is
// dropped as far as possible (a path that fails here fails the command's own send and reads right
// after). `sent` is set when the rate changed (link traffic happened).
[[nodiscard]] int prepare_reset(wmtk_sensor_device_handle_t* handle, bool* sent) {
    // Drops the link to 9600 before the reset. attempt sets the rate back with 0 once the reset
    // frame has been sent.
    const int r = wmtk_ds_set_monitor_baud_rate(handle, 9600);
    // Any status other than OK or unsupported ends the attempt before the reset frame is sent.
    if (rate_change_failed(r)) return r;
    // When the station answers unsupported, nothing was sent: there is no purge and no 500 ms
    // wait, and `sent` stays false.
    if (r == WMTK_OK) {
        *sent = true;
        (void)wmtk_ds_sensor_purge_receive_buffer(handle, false, true, false);
        wmtk_msleep(kResetSettleMs);
    }
    return WMTK_OK;
}

// Sets the command's payload length from the table (where it fixes one) and the unlock password,
// and refuses an oversized payload and the one command the kit does not send.
[[nodiscard]] int complete_command(wmtk_sensor_cmd* cmd) {
    const int number = cmd->cmd_number;
    const CommandInfo* ci = info(number);
    // The table's length overrides the caller's payload_size. The caller's value is kept only for
    // CMD_WRITE_FLASH_BLOCK (-1) and for numbers outside the table. For example, CMD_PEEK always
    // sends 4 payload bytes.
    if (ci != nullptr && ci->payload_length >= 0) cmd->payload_size = static_cast<uint16_t>(ci->payload_length);
    // This runs after the table override, so in practice it limits caller-set lengths. It keeps
    // send_frame's frame, sized for WMTK_SENSOR_MAX_PAYLOAD bytes, from being overrun.
    if (cmd->payload_size > WMTK_SENSOR_MAX_PAYLOAD) {
        wmtk_log_error("Payload of %u bytes for command %u is more than %u bytes\n", cmd->payload_size,
                       static_cast<unsigned>(number), WMTK_SENSOR_MAX_PAYLOAD);
        return WMTK_INVALID_PARAM;
    }
    if (number == CMD_UNLOCK_BOOTLOADER_FLASH) {
        // The password overwrites whatever the caller put in the payload. Its 8 bytes match the
        // table's fixed length for this command.
        std::memcpy(cmd->payload.unlock_bootloader_flash_password, kWmtkSensorFlashUnlockCode, 8);
    }
    // Refused after the length check, so this command is never framed or sent and the attempt ends
    // with no send.
    if (number == CMD_CALIBRATION_VERSION) {
        wmtk_log_error(
            "The CMD_CALIBRATION_VERSION command is no longer supported by the host libraries or monitors.\n");
        return WMTK_UNSUPPORTED_COMMAND;
    }
    return WMTK_OK;
}

// Debug log only. For configuration commands the id is logged too: a get reads it from the first
// payload byte, and a set reads it from config_set.
void log_command(const wmtk_sensor_cmd* cmd) {
    const int number = cmd->cmd_number;
    if (number == CMD_CONFIG_GET) {
        wmtk_log_debug("Running monitor command %d %s, %s\n", number, wmtk_device_cmd_number_t_str(number),
                       wmtk_device_config_t_str(cmd->payload.raw[0]));
    } else if (number == CMD_CONFIG_SET) {
        const uint32_t value = cmd->payload.config_set.value;
        wmtk_log_debug("Running monitor command %d %s, %s, %d\n", number, wmtk_device_cmd_number_t_str(number),
                       wmtk_device_config_t_str(cmd->payload.config_set.id), static_cast<int>(value));
    } else {
        wmtk_log_debug("Running monitor command %d %s\n", number, wmtk_device_cmd_number_t_str(number));
    }
}

// Frames the command (number, length, payload, CRC of everything before it; the CRC is also kept
// in `cmd`) and sends it with the echo check.
[[nodiscard]] int send_frame(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmd) {
    // Room for the header, the largest allowed payload and the CRC. complete_command has already
    // capped payload_size.
    uint8_t frame[3 + WMTK_SENSOR_MAX_PAYLOAD + 2];
    const uint32_t n = cmd->payload_size;
    // The layout mirrors the reply: the command number, the little-endian length, the payload,
    // then the little-endian CRC.
    frame[0] = cmd->cmd_number;
    put_le16(frame + 1, cmd->payload_size);
    std::memcpy(frame + 3, cmd->payload.raw, n);
    // The CRC covers the header and payload. It is stored in cmd so wmtk_sensor_log_cmd can print
    // it afterwards.
    cmd->crc16 = crc16(frame, 3 + n);
    put_le16(frame + 3 + n, cmd->crc16);
    // Sends 5 + n bytes in all, so a CMD_PEEK with its 4-byte payload goes out as 9 bytes. The
    // final true asks for the echo check.
    const int r = wmtk_sensor_send_binary(handle, frame, 5 + n, true);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to send binary data to motion monitor, %d, %s, dock_id=%u\n", r, wmtk_status_text(r),
                       handle->dock_id);
    }
    return r;
}

// One attempt; `sent` tells whether the frame's send was attempted (link traffic happened).
[[nodiscard]] int attempt(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmd, wmtk_sensor_response* response,
                          bool* sent) {
    *sent = false;
    // `*sent` was cleared before these checks, so an early return here reports no link traffic.
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(response);
    WMTK_CHECK_NULL(cmd);
    const int number = cmd->cmd_number;
    wmtk_log_debug("wmtk_sensor_cmd_transaction_internal(): cmdToSend->cmd_number = %u (%s)",
                   static_cast<unsigned>(number), wmtk_device_cmd_number_t_str(number));
    // Only first-generation handles use this framing. Any other handle is refused before any link
    // traffic.
    if (handle->handle_version != WMTK_V1_HANDLE) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "Non V1 Dock handle\n");
        return WMTK_NOT_V1_DOCK_HANDLE;
    }
    // start_ms is used only for the timing message logged on success.
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    // For a reset the link rate changes before the frame goes out. A failure there ends the
    // attempt with the response left untouched.
    if (number == CMD_RESET) {
        const int r = prepare_reset(handle, sent);
        if (r != WMTK_OK) return r;
    }
    // Zeroed on every attempt, so fields from an earlier failed try never survive. It also means
    // reply bytes beyond what the device sent read as 0 in the typed helpers.
    std::memset(response, 0, sizeof *response);
    int r = complete_command(cmd);
    if (r != WMTK_OK) return r;
    log_command(cmd);
    // The FIFO check runs only for stations with usb_protocol_subversion 8 or higher.
    if (handle->usb_protocol_subversion >= 8) check_link_fifos(handle);

    *sent = true;
    // `sent` is already true, so even a send that fails part way makes the retry loop purge
    // afterwards.
    r = send_frame(handle, cmd);
    if (r != WMTK_OK) return r;
    // A reset has no reply to read. After sending, the rate is set back with 0 and the send status
    // is returned; a failure to restore the rate is only logged.
    if (number == CMD_RESET) {
        const int r2 = wmtk_ds_set_monitor_baud_rate(handle, 0);
        if (rate_change_failed(r2)) {
            wmtk_log_error("Unable to set monitor baud rate to 0, r2=%d %s\n", r2, wmtk_status_text(r2));
        }
        return r;
    }
    // 10 ms pass before the first reply byte is read.
    wmtk_msleep(kReplySettleMs);
    r = read_reply(handle, cmd, response);
    if (r == WMTK_OK) {
        wmtk_log_debug("It took %" PRIu64 "ms to run monitor command %s\n", wmtk_get_time_ms_64(nullptr) - start_ms,
                       wmtk_device_cmd_number_t_str(number));
    }
    return r;
}

}  // namespace

extern "C" {

// An out-of-range number gives "UNKNOWN_CMD_NUMBER" instead of reading past the table.
const char* wmtk_device_cmd_number_t_str(int cmd) {
    const CommandInfo* ci = info(cmd);
    return ci != nullptr ? ci->name : "UNKNOWN_CMD_NUMBER";
}

// Bounded by the table's own element count, so codes 6 and up, and negative codes, get
// "UNKNOWN_RESPONSE_CODE".
const char* wmtk_monitor_response_code_t_str(int code) {
    constexpr int count = static_cast<int>(sizeof kResponseNames / sizeof kResponseNames[0]);
    return code >= 0 && code < count ? kResponseNames[code] : "UNKNOWN_RESPONSE_CODE";
}

const char* wmtk_device_config_t_str(int config) {
    return config >= 0 && config < WMTK_NUM_DEVICE_CONFIG_IDS ? kConfigNames[config] : "CONFIG_UNKNOWN";
}

// True only for rows with 3 tries. An unknown number counts as not repeatable, so it gets a single
// try.
bool wmtk_is_sensor_command_idempotent(WMTK_Device_Cmd_Number cmd) {
    const CommandInfo* ci = info(cmd);
    return ci != nullptr && ci->tries == 3;
}

// -1 means either that the caller supplies the length (CMD_WRITE_FLASH_BLOCK) or that the number
// is unknown. The result alone does not tell these apart.
int wmtk_sensor_command_payload_length(WMTK_Device_Cmd_Number cmd) {
    const CommandInfo* ci = info(cmd);
    return ci != nullptr ? ci->payload_length : -1;
}

// A single attempt, without the retries, purges or pauses of wmtk_sensor_cmd_transaction.
int wmtk_sensor_cmd_transaction_internal(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                         wmtk_sensor_response* response) {
    bool sent = false;
    return attempt(handle, cmdToSend, response, &sent);
}

int wmtk_sensor_cmd_transaction(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                wmtk_sensor_response* response) {
    // cmdToSend is needed here to choose the number of tries. handle and response are checked
    // inside each attempt.
    WMTK_CHECK_NULL(cmdToSend);
    const int number = cmdToSend->cmd_number;
    wmtk_log_debug("wmtk_sensor_cmd_transaction(): cmd_number = %u (%s)", static_cast<unsigned>(number),
                   wmtk_device_cmd_number_t_str(number));
    const int tries = wmtk_is_sensor_command_idempotent(static_cast<WMTK_Device_Cmd_Number>(number)) ? 3 : 1;
    int r = WMTK_OK;
    // For example, a repeatable command that fails every time makes three attempts. It always
    // purges after the first and second, and after the third only if that attempt sent something.
    // It sleeps twice, 2.2 s in all, and returns the last attempt's status.
    for (int i = 0; i < tries; ++i) {
        bool sent = false;
        r = attempt(handle, cmdToSend, response, &sent);
        if (r == WMTK_OK) return r;
        const bool last = i + 1 == tries;
        // After a failure the link may still carry the rest of a reply; it must not be taken for
        // the answer of the next command. A failure that sent nothing leaves nothing behind.
        if (handle != nullptr && (!last || sent)) {
            // A purge failure is logged but never replaces the command's own status.
            if (wmtk_ds_sensor_purge_receive_buffer(handle, false, true, false) != WMTK_OK) {
                wmtk_log_error("Failed to purge receive buffer for vesk communications after command failure.\n");
            }
        }
        // No pause after the last try, so a one-try command returns as soon as it fails.
        if (!last) wmtk_usleep(kRetryPauseUs);
    }
    return r;
}

// Debug dump of a command. crc16 shows the value send_frame stored, so it means something only
// after a send.
int wmtk_sensor_log_cmd(const wmtk_sensor_cmd* cmdToSend) {
    WMTK_CHECK_NULL(cmdToSend);
    wmtk_log_debug("---------------------\n");
    wmtk_log_debug("cmd=%u (%s), payload_size = %u, crc16=%u  ", cmdToSend->cmd_number,
                   wmtk_device_cmd_number_t_str(cmdToSend->cmd_number), cmdToSend->payload_size, cmdToSend->crc16);
    // CMD_PEEK is the only command whose payload is decoded, shown as a 32-bit address.
    if (cmdToSend->cmd_number == CMD_PEEK) {
        const uint32_t address = cmdToSend->payload.out_uint32_t;
        wmtk_log_debug2("peek_address = 0x%X", address);
    }
    wmtk_log_debug2("\n");
    return WMTK_OK;
}

// ---- typed helpers ------------------------------------------------------------------------------

int wmtk_sensor_basic_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, wmtk_sensor_response* response) {
    wmtk_sensor_cmd cmd;
    // Zeroed, so payload_size starts at 0 and the payload is all zeros. complete_command then
    // applies the table's length, so a fixed-length command goes out with that many zero payload
    // bytes.
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cmd_number = static_cast<uint8_t>(theCmd);
    return wmtk_sensor_cmd_transaction(wmtk_get_device_handle(h), &cmd, response);
}

int wmtk_sensor_payload_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, const uint8_t* payload,
                                uint16_t length, wmtk_sensor_response* response) {
    wmtk_sensor_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cmd_number = static_cast<uint8_t>(theCmd);
    // Checked before the copy, so payload_size never exceeds the payload buffer. For a
    // fixed-length command the table's length still replaces this one: CMD_PEEK is sent with 4
    // bytes whatever length says.
    if (length > WMTK_SENSOR_MAX_PAYLOAD) {
        wmtk_log_error("Payload of %u bytes is more than %u bytes\n", length, WMTK_SENSOR_MAX_PAYLOAD);
        return WMTK_INVALID_PARAM;
    }
    cmd.payload_size = length;
    // A zero length skips the copy, so payload may be null in that case.
    if (length > 0) std::memcpy(cmd.payload.raw, payload, length);
    return wmtk_sensor_cmd_transaction(wmtk_get_device_handle(h), &cmd, response);
}

int wmtk_sensor_simple_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd) {
    // The reply is received into a local and dropped; only the status reaches the caller.
    wmtk_sensor_response response;
    return wmtk_sensor_basic_command(h, theCmd, &response);
}

}  // extern "C"

namespace {

// Sends `out` (of `out_size` bytes, may be 0) and, on success, copies the first `in_size` reply
// bytes into `in_val` (zeroed first).
[[nodiscard]] int typed(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, const void* out, size_t out_size,
                        void* in_val, size_t in_size) {
    wmtk_sensor_cmd cmd;
    wmtk_sensor_response response;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cmd_number = static_cast<uint8_t>(theCmd);
    // out's bytes are copied as held in memory. payload_size stays 0, so the table's length
    // decides how many payload bytes go out.
    if (out_size > 0) std::memcpy(cmd.payload.raw, out, out_size);
    // Zeroed before the transaction, so a failed command leaves 0 in the destination.
    if (in_val != nullptr) std::memset(in_val, 0, in_size);
    const int r = wmtk_sensor_cmd_transaction(wmtk_get_device_handle(h), &cmd, &response);
    // Copies in_size bytes whatever length the device announced. Bytes beyond a short reply are 0
    // because attempt zeroed the response; for example, a 2-byte reply read into a uint32_t leaves
    // its upper two bytes 0.
    if (r == WMTK_OK && in_val != nullptr) std::memcpy(in_val, response.response_data.raw, in_size);
    return r;
}

}  // namespace

extern "C" {

// Generates one input-only helper for each width: u8i, u16i, u32i and u64i. Each one sends no
// payload of its own and reads sizeof(type) reply bytes.
#define WMTK_TYPED_IN(type, suffix)                                                                         \
    int wmtk_sensor_command_##suffix(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, type* in_val) { \
        WMTK_CHECK_NULL(h);                                                                                 \
        WMTK_CHECK_NULL(in_val);                                                                            \
        return typed(h, theCmd, nullptr, 0, in_val, sizeof *in_val);                                        \
    }
WMTK_TYPED_IN(uint8_t, u8i)
WMTK_TYPED_IN(uint16_t, u16i)
WMTK_TYPED_IN(uint32_t, u32i)
WMTK_TYPED_IN(uint64_t, u64i)
#undef WMTK_TYPED_IN

int wmtk_sensor_command_u16o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out) {
    // Output-only: the 2 bytes of out become the payload, and any reply data is dropped.
    return typed(h, theCmd, &out, sizeof out, nullptr, 0);
}

int wmtk_sensor_command_u32o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint32_t out) {
    return typed(h, theCmd, &out, sizeof out, nullptr, 0);
}

// Sends a 16-bit value and reads a 16-bit value back from the first two reply bytes.
int wmtk_sensor_command_u16o_u16i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                  uint16_t* in_val) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(in_val);
    return typed(h, theCmd, &out, sizeof out, in_val, sizeof *in_val);
}

// Same as the u16o_u16i variant, except that four reply bytes are read into a 32-bit destination.
int wmtk_sensor_command_u16o_u32i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                  uint32_t* in_val) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(in_val);
    return typed(h, theCmd, &out, sizeof out, in_val, sizeof *in_val);
}

}  // extern "C"
