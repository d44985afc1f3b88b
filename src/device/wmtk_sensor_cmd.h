// The framed command protocol of first-generation sensors, spoken through the docking station's
// serial link: request [cmd u8][N u16][payload][CRC-16/XMODEM], reply [code u8][M u16][data][CRC].
//
// Every function returns a status (WMTK_Status) unless said otherwise.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_sensor_cmd.h>
#include <wmtk/wmtk_types_sensor_handle.h>

#include "device/wmtk_generation.h"

// Payload of a request frame: at most an address and one flash block.
inline constexpr uint16_t WMTK_SENSOR_FLASH_BLOCK_SIZE = 2048;
inline constexpr uint16_t WMTK_SENSOR_MAX_PAYLOAD = 4 + WMTK_SENSOR_FLASH_BLOCK_SIZE;
// Reply data the host accepts.
inline constexpr uint16_t WMTK_SENSOR_MAX_REPLY_DATA = 4096;
// Bytes of one offset self-test sample block.
inline constexpr uint16_t WMTK_SENSOR_SAMPLE_BLOCK_SIZE = 2048;

extern "C" {

// Request and reply records; their payload and data are laid out as on the wire (packed,
// little-endian).
#pragma pack(push, 1)
typedef struct wmtk_sensor_time_fields {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t min;
    uint8_t sec;
} wmtk_sensor_time_fields;

typedef struct wmtk_sensor_cmd {
    uint8_t cmd_number;
    uint16_t payload_size;
    union {
        uint8_t raw[WMTK_SENSOR_MAX_PAYLOAD];
        uint8_t out_uint8_t;
        uint16_t out_uint16_t;
        uint32_t out_uint32_t;
        uint64_t out_uint64_t;
        char enter_bootloader_password[8];
        char unlock_bootloader_flash_password[8];
        struct {
            uint32_t address;
            uint8_t value;
        } poke;
        struct {
            uint32_t address;
            uint16_t value;
        } poke2;
        struct {
            uint32_t address;
            uint8_t data[WMTK_SENSOR_FLASH_BLOCK_SIZE];
        } write_flash_block;
        struct {
            uint32_t address;
            uint16_t length;
        } memory_crc16, memory_dump;
        struct {
            uint8_t interval;
            uint8_t pattern[32];
        } led_pattern;
        struct {
            uint8_t id;
            uint32_t value;
        } config_set, debug_set;
        struct {
            uint16_t offset;
            uint16_t length;
        } calibration_data;
        wmtk_sensor_time_fields time_set;
    } payload;
    uint16_t crc16;
} wmtk_sensor_cmd;

typedef struct wmtk_sensor_response {
    uint8_t response_number;
    uint16_t payload_size;
    union {
        uint8_t raw[WMTK_SENSOR_MAX_REPLY_DATA];
        uint8_t in_uint8_t;
        uint16_t in_uint16_t;
        uint32_t in_uint32_t;
        uint64_t in_uint64_t;
        char case_id[16];
        wmtk_sensor_time_fields time_get;
    } response_data;
    uint16_t crc16;
} wmtk_sensor_response;
#pragma pack(pop)

// ---- engine -------------------------------------------------------------------------------------

// One command with its retries (3 for idempotent commands, else 1); `response` holds the last
// attempt's reply.
[[nodiscard]] int wmtk_sensor_cmd_transaction(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                              wmtk_sensor_response* response);
// One attempt.
[[nodiscard]] int wmtk_sensor_cmd_transaction_internal(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                                       wmtk_sensor_response* response);
bool wmtk_is_sensor_command_idempotent(WMTK_Device_Cmd_Number cmd);
// The payload length the engine sends for a command; -1: the caller's.
int wmtk_sensor_command_payload_length(WMTK_Device_Cmd_Number cmd);
int wmtk_sensor_log_cmd(const wmtk_sensor_cmd* cmdToSend);

// ---- typed helpers ------------------------------------------------------------------------------

[[nodiscard]] int wmtk_sensor_basic_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd,
                                            wmtk_sensor_response* response);
[[nodiscard]] int wmtk_sensor_simple_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd);
[[nodiscard]] int wmtk_sensor_command_u8i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint8_t* in_val);
[[nodiscard]] int wmtk_sensor_command_u16i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t* in_val);
[[nodiscard]] int wmtk_sensor_command_u32i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint32_t* in_val);
[[nodiscard]] int wmtk_sensor_command_u64i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint64_t* in_val);
[[nodiscard]] int wmtk_sensor_command_u16o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out);
[[nodiscard]] int wmtk_sensor_command_u32o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint32_t out);
[[nodiscard]] int wmtk_sensor_command_u16o_u16i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                                uint16_t* in_val);
[[nodiscard]] int wmtk_sensor_command_u16o_u32i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                                uint32_t* in_val);

// A command with `length` payload bytes (already in wire order); the reply goes to `response`.
[[nodiscard]] int wmtk_sensor_payload_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd,
                                              const uint8_t* payload, uint16_t length, wmtk_sensor_response* response);

// ---- commands internal to the kit ---------------------------------------------------------------

[[nodiscard]] int wmtk_v1_sensor_cmd_enter_bootloader(wmtk_device_handle_t h, const char* password,
                                                      uint32_t password_length);
[[nodiscard]] int wmtk_sensor_cmd_peek_status_register(wmtk_device_handle_t h, uint16_t* current_value);
[[nodiscard]] int wmtk_sensor_cmd_bit_clear_status_register(wmtk_device_handle_t h, uint16_t mask);
[[nodiscard]] int wmtk_sensor_cmd_bit_set_status_register(wmtk_device_handle_t h, uint16_t mask);
[[nodiscard]] int wmtk_sensor_cmd_mode(wmtk_device_handle_t h, uint8_t* current_mode);
[[nodiscard]] int wmtk_sensor_cmd_tag_data(wmtk_device_handle_t h, uint32_t data);
[[nodiscard]] int wmtk_sensor_cmd_timer_adjust_set(wmtk_device_handle_t h, uint16_t value);
// Version string 2 ("YYYY-MM-DD...") as the number YYYYMMDD.
[[nodiscard]] int wmtk_sensor_cmd_version_string_2_as_number(wmtk_device_handle_t h, int64_t* dest);
// value2 (may be null) gets the raw second-generation radio mode for CONFIG_WIRELESS_PROTOCOL.
[[nodiscard]] int wmtk_sensor_cmd_config_get2(wmtk_device_handle_t handle, WMTKDeviceConfig config_type,
                                              uint32_t* value, uint32_t* value2);
[[nodiscard]] int wmtk_sensor_cmd_config_log(wmtk_device_handle_t handle, WMTKDeviceConfig config_type);
// The number of docked sensors listed, or the negated status when listing fails.
[[nodiscard]] int wmtk_sensor_list_attached_sensors(uint32_t* serial_number_buffer, uint32_t buffer_length);
[[nodiscard]] int wmtk_ds_sensor_list_attached_sensors3(uint32_t* serial_number_buffer, uint32_t buffer_length,
                                                        uint32_t* count);

// ---- names --------------------------------------------------------------------------------------

const char* wmtk_device_cmd_number_t_str(int cmd);
const char* wmtk_monitor_response_code_t_str(int code);
const char* wmtk_device_config_t_str(int config);

}  // extern "C"
