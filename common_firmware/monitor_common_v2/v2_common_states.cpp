// Error states and error events of second-generation devices: mnemonics, descriptions,
// categories, hardware/firmware classification and severity.
#include <cstddef>
#include <cstdint>

#include "v2_common_misc.h"
#include "v2_common_table.h"

using v2_table::range_entry;
using v2_table::range_lookup;

namespace {

// Mnemonics of states 0 to 92; ERROR_STATE_LAST and every other number give "UNKNOWN".
constexpr const char* k_state_mnemonic[] = {
    "BMA28X",                    // 0
    "BMP280",                    // 1
    "GYRO",                      // 2
    "MAG",                       // 3
    "ADXL375",                   // 4
    "BQ24158",                   // 5
    "BQ24158_WDT_RST_FAIL",      // 6
    "BQ27742",                   // 7
    "BQ27_NOT_FLASHED",          // 8
    "BQ27_NOT_CALLIBRATED",      // 9
    "BQ27_RECAL",                // 10
    "BQ27_IT_DISABLED",          // 11
    "BQ27_IT_NOT_LEARN",         // 12
    "BATTERY_SWELL",             // 13
    "NRF_FAIL",                  // 14
    "NRF_NO_BOOTLOADER",         // 15
    "NRF_HARD_FAULT",            // 16
    "RF_Q_BACKLOG",              // 17
    "RF_PROTO_MISMATCH",         // 18
    "RF_SYS_ERROR",              // 19
    "RF_SETUP",                  // 20
    "RF_NO_TX_MASK",             // 21
    "RF_INVALID_RADIO_MODE",     // 22
    "RF_NO_TARGET_AP_ID",        // 23
    "RF_PKT_TOO_LARGE",          // 24
    "I2C2_SYSTEM",               // 25
    "I2C3_SENSOR",               // 26
    "NO_CAL_DATA",               // 27
    "CAL_DATA_MISMATCH",         // 28
    "FULL_FILESYSTEM",           // 29
    "MSD_DISABLED",              // 30
    "EMMC_FAIL",                 // 31
    "FLUSH_CONFIG_FAIL",         // 32
    "FS_MOUNT_FAIL",             // 33
    "DATA_WRITE_FAIL",           // 34
    "FILE_INIT_FAIL",            // 35
    "INI_CONFIG_INVALID",        // 36
    "STK_OVERFLOW",              // 37
    "CONFIG_STRUCTURE_INVALID",  // 38
    "SHORTED_PINS",              // 39
    "PIN_PWR_DRAW",              // 40
    "USB_HW",                    // 41
    "INVALID_CAL_FILE",          // 42
    "BQ27_TEMPERATURE",          // 43
    "FL_WR_ADDR",                // 44
    "DATA_STRUCTURE",            // 45
    "INVALID_TIMEZONE",          // 46
    "WIRELESS_SKIP_DATA",        // 47
    "NOT_MESHED",                // 48
    "NOT_TXING",                 // 49
    "RNG_BUFF_FULL",             // 50
    "NEG_SYNC_JUMP",             // 51
    "BATTERY_FAULT",             // 52
    "BATTERY_NOT_CHARGING",      // 53
    "AP_NOT_VISIBLE",            // 54
    "RX_FIFO_OFLOW",             // 55
    "RX_UNEXPECTED",             // 56
    "RANGING_CONFIG",            // 57
    "RANGING_INIT",              // 58
    "DW_CONF",                   // 59
    "USART_SPI_INIT",            // 60
    "LOGGING_DISABLED",          // 61
    "NO_SENSORS_ENABLED",        // 62
    "BMA28X_ZERO_READINGS",      // 63
    "BMP280_ZERO_READINGS",      // 64
    "ADXL375_ZERO_READINGS",     // 65
    "GYRO_ZERO_READINGS",        // 66
    "MAG_ZERO_READINGS",         // 67
    "BMA28X_FRC_READ",           // 68
    "ADXL375_FRC_READ",          // 69
    "GYRO_FRC_READ",             // 70
    "AP_BACKLOGGING",            // 71
    "FATFS_ERS",                 // 72
    "EMMC_ERS",                  // 73
    "INVALID_CAL_DATA",          // 74
    "INVALID_USER_CAL_DATA",     // 75
    "FILTER_SAMPLES_ZERO",       // 76
    "FILTER_PARAMS",             // 77
    "FILTER_INTERACTION",        // 78
    "FILTER_ERS",                // 79
    "EXTIO_GAP_ERS",             // 80
    "VESK_TEMPERATURE",          // 81
    "NO_FILT_OUTPUT",            // 82
    "FLASH_SETTINGS",            // 83
    "DIRTY_FILESYSTEM",          // 84
    "CLOCK_NOT_SET",             // 85
    "SKUX CAN Error",            // 86
    "PIPELINE_INIT_FAIL",        // 87
    "BQ27742_CAPACITY",          // 88
    "UNSUPPORTED_PCB",           // 89
    "BQ27742_NO_COMM",           // 90
    "USER_CAL_DATA_MISMATCH",    // 91
    "BATTERY_SOH_LOW",           // 92
};
// Holds because ERROR_STATE_LAST is 93 and the table has rows 0 to 92. The marker itself therefore
// has no mnemonic. The description and category tables below are checked against 94 numbers
// instead, so they do carry a row for 93.
static_assert(std::size(k_state_mnemonic) == ERROR_STATE_LAST);

// Description of each state 0 to 93 (every state in exactly one row).
constexpr range_entry<const char*> k_state_description[] = {
    {0, 4, "Sensor Initialization Failure"},
    {62, 62, "Sensor Initialization Failure"},
    {5, 13, "Battery Error"},
    {52, 53, "Battery Error"},
    {90, 90, "Battery Error"},
    {92, 92, "Battery Error"},
    {14, 16, "Radio Error"},
    {17, 17, "Asserted when data is being buffered thru the EMMC rather then passing straight thru the queues."},
    {18, 22, "RF Setup Error"},
    {23, 23, "Target AP ID is not specified in the INI file."},
    {24, 24, "Coding error, rf packet too large to transmit."},
    {25, 26, "Bus Error"},
    {41, 41, "Bus Error"},
    {60, 60, "Bus Error"},
    {27, 27, "No calibration data."},
    {28, 28, "Device ID in cal data does not match sensor ID."},
    {29, 29, "Filesystem Error"},
    {32, 35, "Filesystem Error"},
    {72, 72, "Filesystem Error"},
    {30, 30, "General Error"},
    {44, 45, "General Error"},
    {47, 47, "General Error"},
    {50, 51, "General Error"},
    {61, 61, "General Error"},
    {93, 93, "General Error"},
    {31, 31, "EMMC Error"},
    {73, 73, "EMMC Error"},
    {36, 36, "Config Settings Invalid"},
    {37, 37, "Stack overflow"},
    {38, 38, "Configuration error, config structure invalid."},
    {39, 39, "Hardware Error"},
    {40, 40, "Code error, pins in incorrect state and drawing un-necessary power."},
    {42, 42, "Calibration file is invald."},
    {43, 43, "BQ27 Over temperature."},
    {46, 46, "Invalid Timezone Set"},
    {48, 49, "RF Comm Error"},
    {54, 54, "AP Not Visible"},
    {55, 55, "The nRF will occasionally fill up its internal RX buffer, and this will be asserted if that happens."},
    {56, 59, "Ranging Error"},
    {63, 67, "Reading all zeros from sensor."},
    {68, 70, "Sensor force-read of sample"},
    {71, 71, "AP not transfering data to host fast enough and intentionally back logging wireless communications."},
    {74, 74, "Default calibration data coefficients have invalid values."},
    {75, 75, "User calibration data coefficients have invalid values."},
    {76, 76, "Filter N samples is zero."},
    {77, 77, "Filter params and settings are not setup properly to calculate filter paramaters"},
    {78, 78, "Code error, re-dock sensor and undock."},
    {79, 79, "Filter Error"},
    {82, 82, "Filter Error"},
    {80, 80, "EXTIO Error"},
    {81, 81, "Temperature Range Error"},
    {83, 83, "Flash Settings"},
    {84, 84, "Dirty Filesystem"},
    {85, 85, "Clock Not Set"},
    {86, 86, "SKUX CAN Error"},
    {87, 87, "Pipeline Init Fail"},
    {88, 88, "Battery Capacity Error"},
    {89, 89, "Unsupported PCB"},
    {91, 91, "Device ID in user cal data does not match sensor ID."},
};
// The count 94 (ERROR_STATE_LAST + 1) puts the marker 93 inside the checked range; its row is the
// {93, 93} "General Error" entry. Rows are grouped by shared text, not sorted by number, so a
// state's text comes from the range that holds it, not from its position. Adding a state moves
// ERROR_STATE_LAST. It then needs a row here and in the category table. The hardware and level
// tables need a choice too, since their gaps fall to defaults.
static_assert(v2_table::ranges_partition(k_state_description, ERROR_STATE_LAST + 1));

// Category by which states are grouped, for states 0 to 93.
constexpr range_entry<const char*> k_state_category[] = {
    {0, 4, "Sensor Error"},
    {59, 59, "Sensor Error"},
    {63, 70, "Sensor Error"},
    {80, 80, "Sensor Error"},
    {5, 13, "Battery Error"},
    {52, 53, "Battery Error"},
    {92, 92, "Battery Error"},
    {14, 22, "Radio Error"},
    {48, 49, "Radio Error"},
    {54, 54, "Radio Error"},
    {23, 23, "Configuration Error"},
    {36, 36, "Configuration Error"},
    {38, 38, "Configuration Error"},
    {46, 46, "Configuration Error"},
    {61, 62, "Configuration Error"},
    {24, 24, "Protocol"},
    {25, 26, "Bus Error"},
    {60, 60, "Bus Error"},
    {27, 27, "No Cal Data Error"},
    {28, 28, "Calibration Data Error"},
    {29, 29, "Filesystem Full Error"},
    {30, 35, "Filesystem Error"},
    {72, 72, "Filesystem Error"},
    {37, 37, "Stack Overflow Error"},
    {39, 40, "Hardware"},
    {41, 41, "USB Error"},
    {42, 42, "Invalid Calibration Error"},
    {43, 43, "Temperature Range Error"},
    {81, 81, "Temperature Range Error"},
    {44, 45, "General Error"},
    {47, 47, "General Error"},
    {50, 51, "General Error"},
    {55, 58, "General Error"},
    {71, 71, "General Error"},
    {93, 93, "General Error"},
    {73, 73, "EMMC Error"},
    {74, 75, "Calibration Error"},
    {76, 79, "Filter Error"},
    {82, 82, "Filter Error"},
    {83, 83, "Flash Settings"},
    {84, 84, "Dirty Filesystem"},
    {85, 85, "Clock Not Set"},
    {86, 86, "SKUX CAN Error"},
    {87, 87, "Pipeline Init Fail"},
    {88, 88, "Battery Capacity Error"},
    {89, 89, "Unsupported PCB"},
    {90, 90, "BQ27 No Comm"},
    {91, 91, "User Calibration Data Error"},
};
// This is the same 94-number check as the descriptions. Category and description do not map one to
// one, so each table must be edited on its own terms. State 31 (EMMC_FAIL) is described as "EMMC
// Error" but sits in the 30 to 35 "Filesystem Error" category. State 59 (DW_CONF) is described as
// a ranging error but grouped as a sensor error. State 90 is described as "Battery Error" but has
// its own "BQ27 No Comm" category.
static_assert(v2_table::ranges_partition(k_state_category, ERROR_STATE_LAST + 1));

// States that point at the hardware; the other states 0 to 92 point at the firmware.
constexpr range_entry<bool> k_state_hardware[] = {
    {0, 10, true},  {13, 16, true}, {25, 26, true}, {31, 31, true}, {33, 34, true}, {39, 41, true}, {43, 43, true},
    {52, 53, true}, {63, 67, true}, {73, 73, true}, {81, 81, true}, {89, 90, true}, {92, 92, true},
};
// Only disjointness is checked, not coverage. A state left out of this table does not fail the
// build; it becomes the firmware answer through the false default in classify. Example: 11 and 12
// fall between {0, 10} and {13, 16}, so BQ27_IT_DISABLED and BQ27_IT_NOT_LEARN count as firmware,
// while their neighbours 10 and 13 count as hardware.
static_assert(v2_table::ranges_disjoint(k_state_hardware));

// Severity of states 0 to 92 that are not critical.
constexpr range_entry<error_level_t> k_state_level[] = {
    {11, 12, ERROR_LEVEL_MINIMUM}, {17, 17, ERROR_LEVEL_MINIMUM}, {30, 30, ERROR_LEVEL_MINIMUM},
    {39, 40, ERROR_LEVEL_MINIMUM}, {47, 47, ERROR_LEVEL_MINIMUM}, {49, 50, ERROR_LEVEL_MINIMUM},
    {54, 55, ERROR_LEVEL_MINIMUM}, {71, 71, ERROR_LEVEL_MINIMUM}, {88, 88, ERROR_LEVEL_MINIMUM},
    {91, 91, ERROR_LEVEL_MINIMUM}, {18, 19, ERROR_LEVEL_WARNING}, {29, 29, ERROR_LEVEL_WARNING},
    {32, 32, ERROR_LEVEL_WARNING}, {36, 36, ERROR_LEVEL_WARNING}, {42, 42, ERROR_LEVEL_WARNING},
    {46, 46, ERROR_LEVEL_WARNING}, {48, 48, ERROR_LEVEL_WARNING}, {51, 51, ERROR_LEVEL_WARNING},
    {84, 85, ERROR_LEVEL_WARNING}, {92, 92, ERROR_LEVEL_WARNING},
};
// This table is also checked only for disjointness. Any state 0 to 92 that is in neither group is
// rated critical through the default in error_log_get_error_level_from_state, so a new state
// without a row here ranks at the highest level. Rows are grouped by level, minimum first, then
// warning, not sorted by state. Example: 0 (BMA28X) has no row and is critical, 17 is minimum, and
// 18 is a warning.
static_assert(v2_table::ranges_disjoint(k_state_level));

// Mnemonics of events 0 to 281; ERROR_MAX_EVENT_ELEMENT and every other number give
// "Unknown_Error".
constexpr const char* k_event_mnemonic[] = {
    "NONE",                                    // 0
    "STK_OVERFLOW",                            // 1
    "FLUSH_CONFIG_FAIL",                       // 2
    "EMMC_FF_WRITE",                           // 3
    "EMMC_FF_READ",                            // 4
    "EMMC_FF_READ_SIZE",                       // 5
    "EMMC_FF_SEEK",                            // 6
    "EMMC_FF_CLOSE",                           // 7
    "EMMC_FF_OPEN",                            // 8
    "EMMC_FF_MOUNT",                           // 9
    "EMMC_FF_SYNC",                            // 10
    "EMMC_WRITE_SAMPLE1",                      // 11
    "EMMC_WRITE_SAMPLE2",                      // 12
    "EMMC_WRITE_RAW",                          // 13
    "EMMC_WRITE_HEADER",                       // 14
    "FR_DISK_ERR",                             // 15
    "FR_INT_ERR",                              // 16
    "FR_NOT_READY",                            // 17
    "FR_NO_FILE",                              // 18
    "FR_NO_PATH",                              // 19
    "FR_INVALID_NAME",                         // 20
    "FR_DENIED",                               // 21
    "FR_EXIST",                                // 22
    "FR_INVALID_OBJECT",                       // 23
    "FR_WRITE_PROTECTED",                      // 24
    "FR_INVALID_DRIVE",                        // 25
    "FR_NOT_ENABLED",                          // 26
    "FR_NO_FILESYSTEM",                        // 27
    "FR_MKFS_ABORTED",                         // 28
    "FR_TIMEOUT",                              // 29
    "FR_LOCKED",                               // 30
    "FR_NOT_ENOUGH_CORE",                      // 31
    "FR_TOO_MANY_OPEN_FILES",                  // 32
    "FR_INVALID_PARAMETER",                    // 33
    "FF_FORMAT_FAIL",                          // 34
    "EMMC_FAILED_READ_RECORD",                 // 35
    "EMMC_BAD_MAGIC1",                         // 36
    "EMMC_PAYLOAD_TOO_BIG",                    // 37
    "EMMC_BAD_STRUCT_TYPE",                    // 38
    "EMMC_HEADER_RD_FAIL",                     // 39
    "EMMC_DATA_HD_RD_FAIL",                    // 40
    "EMMC_RAW_SAMP_RD_FAIL",                   // 41
    "EMMC_SI_SAMP_RD_FAIL",                    // 42
    "EMMC_SAMPLE_SIZE",                        // 43
    "EMMC_PAD_WR_FAIL",                        // 44
    "EMMC_CB_FAIL",                            // 45
    "EMMC_MISSING_RUNSTATS",                   // 46
    "INI_FILE_PARSE_FAIL",                     // 47
    "USB_MSD_BLK_DEV_NOT_RDY",                 // 48
    "USB_SERIAL_W_TO",                         // 49
    "USB_IEP_BERR",                            // 50
    "USB_IEP_PKTDRPSTS",                       // 51
    "USB_IEP_BNA",                             // 52
    "USB_IEP_TXFIFOUDRN",                      // 53
    "USB_IEP_TOC",                             // 54
    "USB_DSTS_IN_EERR",                        // 55
    "USB_DSTS_OUT_EERR",                       // 56
    "INTERPOL_ACCEL_MID_G",                    // 57
    "INTERPOL_ACCEL_HIGH_G",                   // 58
    "INTERPOL_GYRO",                           // 59
    "INTERPOL_MAG",                            // 60
    "INTERPOL_TEMPERATURE",                    // 61
    "INTERPOL_PRESSURE",                       // 62
    "BMA28X_READ",                             // 63
    "BMA280_FORCE_SAMPLE",                     // 64
    "BMA280_SELF_TEST_FAIL",                   // 65
    "GYRO_READ",                               // 66
    "GYRO_FORCE_SAMPLE",                       // 67
    "GYRO_REINIT",                             // 68
    "GYRO_SELF_TEST_FAIL",                     // 69
    "HMC5883L_READ",                           // 70
    "MAG_INT_RECOVER",                         // 71
    "MAGL_BUS_RECOVER",                        // 72
    "MAG_SELF_TEST_FAIL",                      // 73
    "MAG_READ",                                // 74
    "BMP280_READ",                             // 75
    "ADXL375_READ",                            // 76
    "ADXL_FORCE_SAMPLE",                       // 77
    "ADXL375_INIT_FAIL",                       // 78
    "ADXL375_SELF_TEST_FAIL",                  // 79
    "MISSED_BMA280",                           // 80
    "MISSED_ADXL375",                          // 81
    "MISSED_MAX21000",                         // 82
    "MISSED_MAG",                              // 83
    "MISSED_BMP280",                           // 84
    "MAX_SAMPLE_WEIGHTS_EXCEDDED",             // 85
    "BQ24158_READ",                            // 86
    "BQ24158_WRITE",                           // 87
    "BQ24158_PART_ID",                         // 88
    "BQ24158_WDT_RST_FAIL",                    // 89
    "BQ27742_WRITE",                           // 90
    "BQ27742_WRITEREAD",                       // 91
    "BQ27742_PART_ID",                         // 92
    "SPI1_RESET",                              // 93
    "SPI2_RESET",                              // 94
    "SPI3_RESET",                              // 95
    "I2C3_SENSOR_NOT_READY",                   // 96
    "I2C3_SENSOR_RESET",                       // 97
    "I2C3_SENSOR_RESET_FAIL",                  // 98
    "I2C2_SYSTEM_NOT_READY",                   // 99
    "I2C2_SYSTEM_RESET",                       // 100
    "I2C2_SYSTEM_RESET_FAIL",                  // 101
    "CAN1_RESET",                              // 102
    "USB_RESET",                               // 103
    "SD_RESET",                                // 104
    "Q_ZERO_TIME_TH",                          // 105
    "RADIO_TX",                                // 106
    "RADIO_RX",                                // 107
    "RADIO_BUSY_WAIT_TIMEOUT",                 // 108
    "RADIO_BUSY_TIMEOUT",                      // 109
    "RADIO_CRC_RESPONSE",                      // 110
    "RADIO_RES_BUSY",                          // 111
    "RADIO_RES_BOOTLDR",                       // 112
    "RADIO_RES_FIRMWARE",                      // 113
    "RADIO_RES_CRC",                           // 114
    "RADIO_RES_CMD",                           // 115
    "RADIO_RES_DATA",                          // 116
    "RADIO_RES_LENGTH",                        // 117
    "RADIO_RES_MODE",                          // 118
    "RADIO_RES_TX_FULL",                       // 119
    "RADIO_RES_RX_EMPTY",                      // 120
    "RADIO_RES_TIMEOUT",                       // 121
    "RADIO_RES_NOP",                           // 122
    "RADIO_RES_EXEC",                          // 123
    "RADIO_RES_SYSTEM",                        // 124
    "RADIO_CMD_STATUS",                        // 125
    "RADIO_CMD_BOOTLOADER_VERSION",            // 126
    "RADIO_CMD_BOOTLOADER_READ_MEM",           // 127
    "RADIO_CMD_BOOTLOADER_READ_MEM4",          // 128
    "RADIO_CMD_BOOTLOADER_WRITE_MEM",          // 129
    "RADIO_CMD_BOOTLOADER_WRITE_MEM4",         // 130
    "RADIO_CMD_BOOTLOADER_ERASE_FLASH_PAGE",   // 131
    "RADIO_CMD_BOOTLOADER_WRITE_FLASH_PAGE",   // 132
    "RADIO_CMD_BOOTLOADER_FLASH_PAGE_SIZE",    // 133
    "RADIO_CMD_BOOTLOADER_FLASH_PAGE_BUFFER",  // 134
    "RADIO_CMD_BOOTLOADER_FIRMWARE_BASE",      // 135
    "RADIO_CMD_BOOTLOADER_CRC32",              // 136
    "RADIO_CMD_PROTOCOL_VERSION",              // 137
    "RADIO_CMD_SET_REGISTER",                  // 138
    "RADIO_CMD_GET_REGISTER",                  // 139
    "RADIO_CMD_TX_PACKET",                     // 140
    "RADIO_CMD_RX_PACKET",                     // 141
    "RADIO_CMD_DEBUG_COUNT",                   // 142
    "RSET_REG_TX_MASK",                        // 143
    "RSET_REG_FIFO_FLUSH",                     // 144
    "RSET_REG_DEVICE_ID",                      // 145
    "RSET_REG_MESH_CHANNEL",                   // 146
    "RSET_REG_STREAMING_CHANNEL",              // 147
    "RSET_REG_BASIC_CHANNEL",                  // 148
    "RSET_REG_LISTEN_CHANNEL",                 // 149
    "RSET_REG_MESH_NODE_COUNT",                // 150
    "RSET_REG_GROUP_CODE",                     // 151
    "RSET_REG_STREAMING_TX_MASK",              // 152
    "RSET_REG_INTERRUPT_MASK_",                // 153
    "RSET_REG_INTERRUPT_MASK_0",               // 154
    "RSET_REG_INTERRUPT_MASK_1",               // 155
    "RSET_REG_INTERRUPT_MASK_2",               // 156
    "RSET_REG_INTERRUPT_MASK_3",               // 157
    "RSET_REG_INTERRUPT_MASK_4",               // 158
    "RSET_REG_INTERRUPT_MASK_5",               // 159
    "MESH_DATA_READ",                          // 160
    "NRF_DUP_RX",                              // 161
    "DUP_RX",                                  // 162
    "DUP_TX",                                  // 163
    "RADIO_STATE_TX",                          // 164
    "TX_PAYLOAD_TOO_LARGE",                    // 165
    "RADIO_PROTO_VER_MISMATCH",                // 166
    "RADIO_RECONFIG",                          // 167
    "RADIO_RX_FIFO_FULL",                      // 168
    "RADIO_TX_FIFO_FULL",                      // 169
    "STREAM_MIN_SYNC",                         // 170
    "LATENCY_DISCARD",                         // 171
    "RAW_OLD_DISCARD",                         // 172
    "RECALC_NEXT_SYNC",                        // 173
    "STM_OUT_OF_SYNC",                         // 174
    "UNKNOWN_QUEUE_TYPE",                      // 175
    "FILT_RAW_Q_TOO_SHORT",                    // 176
    "FILT_MAX_QUEUE_LENGTH",                   // 177
    "BAD_RAW_TIME",                            // 178
    "RX_INV_GROUP",                            // 179
    "FL_ERASE_FAIL",                           // 180
    "FL_ERASE_BF",                             // 181
    "FL_ERASE_NP",                             // 182
    "FL_WRITE_FAIL",                           // 183
    "SKIP_DATA",                               // 184
    "ENQ_FAIL",                                // 185
    "EMMC_REC_WR_FAIL",                        // 186
    "EMMC_REC_NO_WRITE",                       // 187
    "NEG_SYNC_JUMP",                           // 188
    "RADIO_RX_FIFO_OFLOW",                     // 189
    "SD_FILE_DEL_FAIL",                        // 190
    "SD_DIR_CLOSE_FAIL",                       // 191
    "USART_SPI_INIT",                          // 192
    "DOUBLE_MISSED_SAMPLE",                    // 193
    "BMA28X_ZERO_READING",                     // 194
    "BMP280_ZERO_READING",                     // 195
    "ADXL375_ZERO_READING",                    // 196
    "GYRO_ZERO_READING",                       // 197
    "MAG_ZERO_READING",                        // 198
    "EMMC_RD_DATA_GAP",                        // 199
    "TX_DATA_GAP",                             // 200
    "RX_DATA_GAP",                             // 201
    "USB_TX_DATA_GAP",                         // 202
    "RNG_BUFF_OFLO",                           // 203
    "Q_OVRR_FSD",                              // 204
    "Q_OVRR_RAW_ACCEL_MID_G",                  // 205
    "Q_OVRR_RAW_ACCEL_HIGH_G",                 // 206
    "Q_OVRR_RAW_GYRO",                         // 207
    "Q_OVRR_RAW_MAG",                          // 208
    "Q_OVRR_RAW_TEMPERATURE",                  // 209
    "Q_OVRR_RAW_PRESSURE",                     // 210
    "Q_OVRR_RAW_RANGE",                        // 211
    "Q_OVRR_RAW_HUMIDTY",                      // 212
    "Q_OVRR_RAW",                              // 213
    "Q_OVRR_SI",                               // 214
    "Q_OVRR_SDO",                              // 215
    "Q_OVRR_WIR_PK",                           // 216
    "NONFIN_FILT_BMA280",                      // 217
    "NONFIN_FILT_BMP280",                      // 218
    "NONFIN_FILT_FUSED",                       // 219
    "NONFIN_FILT_ADXL375",                     // 220
    "NONFIN_FILT_MAX21000",                    // 221
    "NONFIN_FILT_HMC5883L",                    // 222
    "NONFIN_AP_USB",                           // 223
    "EMMC_WR_PROTECT",                         // 224
    "EMMC_RW_ERR_R",                           // 225
    "EMMC_RW_ERR_W",                           // 226
    "EMMC_RW_ERR_O",                           // 227
    "EMMC_NOT_READY_R",                        // 228
    "EMMC_NOT_READY_W",                        // 229
    "EMMC_NOT_READY_O",                        // 230
    "EMMC_INV_PARAM_R",                        // 231
    "EMMC_INV_PARAM_W",                        // 232
    "EMMC_INV_PARAM_I",                        // 233
    "EMMC_INV_PARAM_O",                        // 234
    "FF_STRM_WRITE",                           // 235
    "FF_STRM_READ",                            // 236
    "FF_STRM_PUT",                             // 237
    "FF_STRM_GET",                             // 238
    "CAN_RDY_RESET",                           // 239
    "CAN_RDY_TIMEOUT",                         // 240
    "CAN_ERR_OTHER",                           // 241
    "Q_OVRR_CAN_RX",                           // 242
    "SYNCBOX_PROTO_ERR",                       // 243
    "FILTER_NSYNC_ZERO",                       // 244
    "FILTER_ZERO_WEIGHTS",                     // 245
    "Q_OVRR_COMPRESSED",                       // 246
    "CAN_TX_PENDING",                          // 247
    "SYNC_NOT_CONNECTED",                      // 248
    "FULL_SENSOR_INIT_RETRY",                  // 249
    "INTERPOL_KX_ACCEL_MID_G",                 // 250
    "INTERPOL_KX_ACCEL_HIGH_G",                // 251
    "INTERPOL_KX_GYRO",                        // 252
    "INTERPOL_KX_MAG",                         // 253
    "INTERPOL_KX_TEMPERATURE",                 // 254
    "Q_OVRR_RAW_KX_ACCEL_MID_G",               // 255
    "Q_OVRR_RAW_KX_ACCEL_HIGH_G",              // 256
    "Q_OVRR_RAW_KX_GYRO",                      // 257
    "Q_OVRR_RAW_KX_MAG",                       // 258
    "Q_OVRR_RAW_KX_TEMPERATURE",               // 259
    "FILTER_Z_WINDOW",                         // 260
    "EXTIO_SENSOR_TIME_GAP",                   // 261
    "EXTIO_INTERPOL_BMA",                      // 262
    "EXTIO_INTERPOL_ADXL",                     // 263
    "EXTIO_INTERPOL_MAX",                      // 264
    "EXTIO_INTERPOL_HMC",                      // 265
    "BUTTON_1_PRESS",                          // 266
    "BUTTON_2_PRESS",                          // 267
    "EMMC_RD_RETRY_SUCCESS",                   // 268
    "EMMC_WR_RETRY_SUCCESS",                   // 269
    "SD_DATA_BOUNDRY",                         // 270
    "INV_COMPRESSED_DATA",                     // 271
    "BATTERY_GENERAL",                         // 272
    "BQ27_GENERAL",                            // 273
    "EMMC_GENERAL",                            // 274
    "RF_SYS_ERROR_STACK_OVERFLOW",             // 275
    "RF_SYS_ERROR_WDT_EVENT",                  // 276
    "RF_SYS_ERROR_POWER_EVENT",                // 277
    "SYS_ERROR_CLOCK_EVENT",                   // 278
    "ERROR_SOFTDEVICE_EVENT",                  // 279
    "ERROR_OVERFLOW_EVENT",                    // 280
    "RF_SYS_ERROR_RESET_EVENT",                // 281
};
// Pins ERROR_MAX_EVENT_ELEMENT at 282, one past the last row. So the marker has no mnemonic, and
// the same constant serves as the count for event classification.
static_assert(std::size(k_event_mnemonic) == ERROR_MAX_EVENT_ELEMENT);

// Events that point at the hardware; the other events 0 to 281 point at the firmware.
constexpr range_entry<bool> k_event_hardware[] = {
    {3, 10, true},    {15, 15, true},   {34, 34, true},   {50, 56, true},  {65, 65, true},
    {69, 69, true},   {73, 73, true},   {79, 79, true},   {86, 104, true}, {106, 110, true},
    {126, 141, true}, {180, 183, true}, {224, 234, true},
};
// Checked only for disjointness, so unlisted events are firmware. Example: 105 (Q_ZERO_TIME_TH)
// sits between {86, 104} and {106, 110}, so it is firmware. Event 0 (NONE) has no row, so it
// classifies as MONITOR_ERROR_CLASSIFICATION_FIRMWARE, not MONITOR_ERROR_CLASSIFICATION_NONE.
static_assert(v2_table::ranges_disjoint(k_event_hardware));

// Names printed for the three answers classify can give.
constexpr const char* k_classification[] = {"NONE", "HARDWARE", "FIRMWARE"};
// Pins MONITOR_ERROR_CLASSIFICATION_FIRMWARE at 2, the last of the three rows.
static_assert(std::size(k_classification) == MONITOR_ERROR_CLASSIFICATION_FIRMWARE + 1);

// The top level prints as "Error", not as a word matching its enumerator name.
constexpr const char* k_error_level[] = {"Info", "Warning", "Error"};
// Pins ERROR_LEVEL_CRITICAL at 2, so a critical state prints as "Error".
static_assert(std::size(k_error_level) == ERROR_LEVEL_CRITICAL + 1);

// Numbers arrive from devices as unsigned 32-bit values; anything the cast turns negative is
// as far out of the list as any other large number.
constexpr uint32_t as_unsigned(int v) { return static_cast<uint32_t>(v); }

// Numbers below `count` listed in `hardware` point at the hardware, the others below `count` at
// the firmware; numbers from `count` on have no classification.
template <std::size_t N>
monitor_error_classification_t classify(const range_entry<bool> (&hardware)[N], int v, uint32_t count) {
    // Comparing as unsigned folds negative numbers into the out-of-range case. For example, -1
    // becomes 4294967295, which is at least any count, so it gets NONE. As a result, range_lookup
    // only ever sees numbers 0 to count - 1. The test is >= count, so the marker itself (93 for
    // states, 282 for events) is NONE as well.
    if (as_unsigned(v) >= count) return MONITOR_ERROR_CLASSIFICATION_NONE;
    // With false as the default, a number in range that no hardware row covers is firmware.
    // Example for states: 5 lies in {0, 10} and gives HARDWARE; 11 lies in no row and gives
    // FIRMWARE.
    return range_lookup(hardware, v, false) ? MONITOR_ERROR_CLASSIFICATION_HARDWARE
                                            : MONITOR_ERROR_CLASSIFICATION_FIRMWARE;
}

}  // namespace

extern "C" {

// A plain indexed lookup with no range table, so each state's text is the row at its own number. A
// row added or removed in the middle of k_state_mnemonic shifts every later answer, which the size
// assertion would not catch if one row were swapped for another.
const char* monitor_state_t_to_user_str(monitor_state_t v) { return v2_table::text_at(k_state_mnemonic, v, "UNKNOWN"); }

const char* monitor_state_t_error_description(monitor_state_t v) {
    // Uses > rather than the >= of classification and severity. So ERROR_STATE_LAST (93) reaches
    // the table and gets "General Error". Numbers from 94 up, and negative numbers after
    // as_unsigned, return "" here.
    if (as_unsigned(v) > ERROR_STATE_LAST) return "";
    // The lookup default is the same empty text as the guard, so a caller gets either a row's text
    // or "" for any number.
    return range_lookup(k_state_description, v, "");
}

const char* monitor_state_t_error_description_sort(monitor_state_t v) {
    // Same guard as the description: 93 still reaches the table, where it falls in the "General
    // Error" category. Anything above it, or negative, gets "Unknown Error".
    if (as_unsigned(v) > ERROR_STATE_LAST) return "Unknown Error";
    // The default matches the guard's text, so out-of-range numbers and any uncovered number give
    // the same answer.
    return range_lookup(k_state_category, v, "Unknown Error");
}

monitor_error_classification_t monitor_state_t_to_monitor_error_classification_t(monitor_state_t v) {
    // The count is ERROR_STATE_LAST, so states 0 to 92 are HARDWARE or FIRMWARE. The marker 93 and
    // every larger or negative number are NONE, even though 93 has a description and a category.
    return classify(k_state_hardware, v, ERROR_STATE_LAST);
}

error_level_t error_log_get_error_level_from_state(monitor_state_t v) {
    // Out-of-range numbers, including the marker 93 and negative numbers, are rated minimum. That
    // is the opposite of the critical default used just below. So an unknown number is played
    // down, while a known state missing from k_state_level is rated highest.
    if (as_unsigned(v) >= ERROR_STATE_LAST) return ERROR_LEVEL_MINIMUM;
    // Example: 92 (BATTERY_SOH_LOW) matches the warning row {92, 92}. State 88 matches a minimum
    // row. State 90 (BQ27742_NO_COMM) matches no row and so is critical.
    return range_lookup(k_state_level, v, ERROR_LEVEL_CRITICAL);
}

const char* monitor_events_t_to_user_str(monitor_events_t v) {
    // Events 0 to 281 map to their own row. The default "Unknown_Error" is spelled differently
    // from the state default "UNKNOWN", so the two lookups report unknown numbers with different
    // texts.
    return v2_table::text_at(k_event_mnemonic, v, "Unknown_Error");
}

monitor_error_classification_t monitor_events_t_to_monitor_error_classification_t(monitor_events_t v) {
    // The count is 282, so event 281 (RF_SYS_ERROR_RESET_EVENT) is still classified; no hardware
    // row covers it, so it is firmware. Events 282 and beyond, and negative numbers, give NONE.
    return classify(k_event_hardware, v, ERROR_MAX_EVENT_ELEMENT);
}

const char* monitor_error_classification_t_to_str(monitor_error_classification_t v) {
    return v2_table::text_at(k_classification, v, "???");
}

const char* error_level_t_to_str(error_level_t v) { return v2_table::text_at(k_error_level, v, "???"); }

}  // extern "C"
