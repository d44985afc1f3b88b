// The framed command protocol of first-generation sensors, spoken through the docking station's
// serial link: request [cmd u8][N u16][payload][CRC-16/XMODEM], reply [code u8][M u16][data][CRC].
//
// Every function returns a status (WMTK_Status) unless said otherwise.
#pragma once

#include <cstdint>

#include <wmtk/wmtk.h>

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
int wmtk_sensor_cmd_transaction(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                wmtk_sensor_response* response);
// One attempt.
int wmtk_sensor_cmd_transaction_internal(wmtk_sensor_device_handle_t* handle, wmtk_sensor_cmd* cmdToSend,
                                         wmtk_sensor_response* response);
bool wmtk_is_sensor_command_idempotent(WMTK_Device_Cmd_Number cmd);
// The payload length the engine sends for a command; -1: the caller's.
int wmtk_sensor_command_payload_length(WMTK_Device_Cmd_Number cmd);
int wmtk_sensor_log_cmd(const wmtk_sensor_cmd* cmdToSend);

// ---- typed helpers ------------------------------------------------------------------------------

int wmtk_sensor_basic_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, wmtk_sensor_response* response);
int wmtk_sensor_simple_command(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd);
int wmtk_sensor_command_u8i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint8_t* in_val);
int wmtk_sensor_command_u16i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t* in_val);
int wmtk_sensor_command_u32i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint32_t* in_val);
int wmtk_sensor_command_u64i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint64_t* in_val);
int wmtk_sensor_command_u16o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out);
int wmtk_sensor_command_u32o(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint32_t out);
int wmtk_sensor_command_u16o_u16i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                  uint16_t* in_val);
int wmtk_sensor_command_u16o_u32i(wmtk_device_handle_t h, WMTK_Device_Cmd_Number theCmd, uint16_t out,
                                  uint32_t* in_val);

// ---- names --------------------------------------------------------------------------------------

const char* wmtk_device_cmd_number_t_str(int cmd);
const char* wmtk_monitor_response_code_t_str(int code);
const char* wmtk_device_config_t_str(int config);

}  // extern "C"
