// Expected texts and numbers of the firmware-shared vocabularies (error states and events, first-generation error ids), kept
// apart from the tables of the code so that the two can be compared. Every text function is
// checked for every listed value and for the first value past the list. A change of a device's
// vocabulary is made in both places.
#include <cstddef>
#include <iterator>

#include <gtest/gtest.h>

#include "v2_common_misc.h"
#include <wmtk/wmtk.h>
#include "support/text_table.h"

// ---- Enumerator numbers ----
static_assert(ERROR_STATE_BMA28X == 0);
// Each assertion pins one enumerator of the firmware header to its number at compile time, so a
// renumbered or reordered enumerator stops the build before any test runs. The tables below key
// their cases by bare numbers, and these assertions are what ties, for example, 5 to
// ERROR_STATE_BQ24158. The monitor states run from 0 to 92 without a gap, and every name carries
// the ERROR_STATE_ prefix. An insertion in the middle shifts every later number, so every later
// assertion and every later row of the state tables has to move by one.
static_assert(ERROR_STATE_BMP280 == 1);
static_assert(ERROR_STATE_GYRO == 2);
static_assert(ERROR_STATE_MAG == 3);
static_assert(ERROR_STATE_ADXL375 == 4);
static_assert(ERROR_STATE_BQ24158 == 5);
static_assert(ERROR_STATE_BQ24158_WDT_RST_FAIL == 6);
static_assert(ERROR_STATE_BQ27742 == 7);
static_assert(ERROR_STATE_BQ27742_NOT_FLASHED == 8);
static_assert(ERROR_STATE_BQ27742_NOT_CALLIBRATED == 9);
static_assert(ERROR_STATE_BQ27742_RECAL == 10);
static_assert(ERROR_STATE_BQ27742_IT_DISABLED == 11);
static_assert(ERROR_STATE_BQ27742_IT_NOT_LEARN == 12);
static_assert(ERROR_STATE_BATTERY_SWELL == 13);
static_assert(ERROR_STATE_NRF_FAIL == 14);
static_assert(ERROR_STATE_NRF_NO_BOOTLOADER == 15);
static_assert(ERROR_STATE_NRF_HARD_FAULT == 16);
static_assert(ERROR_STATE_RF_QUEUE_BACKLOG == 17);
static_assert(ERROR_STATE_RF_PROTO_MISMATCH == 18);
static_assert(ERROR_STATE_RF_SYS_ERROR == 19);
static_assert(ERROR_STATE_RF_SETUP == 20);
static_assert(ERROR_STATE_RF_NO_TX_MASK == 21);
static_assert(ERROR_STATE_RF_INVALID_RADIO_MODE == 22);
static_assert(ERROR_STATE_RF_NO_TARGET_AP_ID == 23);
static_assert(ERROR_STATE_RF_PKT_TOO_LARGE == 24);
static_assert(ERROR_STATE_I2C2_SYSTEM == 25);
static_assert(ERROR_STATE_I2C3_SENSOR == 26);
static_assert(ERROR_STATE_NO_CAL_DATA == 27);
static_assert(ERROR_STATE_CAL_DATA_MISMATCH == 28);
static_assert(ERROR_STATE_FULL_FILESYSTEM == 29);
static_assert(ERROR_STATE_MSD_DISABLED == 30);
static_assert(ERROR_STATE_EMMC_FAIL == 31);
static_assert(ERROR_STATE_FLUSH_CONFIG_FAIL == 32);
static_assert(ERROR_STATE_FS_MOUNT_FAIL == 33);
static_assert(ERROR_STATE_DATA_WRITE_FAIL == 34);
static_assert(ERROR_STATE_FILE_INIT_FAIL == 35);
static_assert(ERROR_STATE_INI_CONFIG_INVALID == 36);
// Several states share a stem with an event of the second enumeration but carry another number.
// This state is 37 while ERROR_STK_OVERFLOW is 1, NEG_SYNC_JUMP is 51 here against 188 there, and
// USART_SPI_INIT is 60 against 192. A case copied from one table to another must take its number
// from the assertion of its own enumeration.
static_assert(ERROR_STATE_STK_OVERFLOW == 37);
static_assert(ERROR_STATE_CONFIG_STRUCTURE_INVALID == 38);
static_assert(ERROR_STATE_SHORTED_PINS == 39);
static_assert(ERROR_STATE_PIN_PWR_DRAW == 40);
static_assert(ERROR_STATE_USB_HW == 41);
static_assert(ERROR_STATE_INVALID_CAL_FILE == 42);
static_assert(ERROR_STATE_BQ27742_TEMPERATURE == 43);
static_assert(ERROR_STATE_FL_WR_ADDR == 44);
static_assert(ERROR_STATE_DATA_STRUCTURE == 45);
static_assert(ERROR_STATE_INVALID_TIMEZONE == 46);
static_assert(ERROR_STATE_WIRELESS_SKIP_DATA == 47);
static_assert(ERROR_STATE_NOT_MESHED == 48);
static_assert(ERROR_STATE_NOT_TXING == 49);
static_assert(ERROR_STATE_RNG_BUFF_FULL == 50);
static_assert(ERROR_STATE_NEG_SYNC_JUMP == 51);
static_assert(ERROR_STATE_BATTERY_FAULT == 52);
static_assert(ERROR_STATE_BATTERY_NOT_CHARGING == 53);
static_assert(ERROR_STATE_AP_NOT_VISIBLE == 54);
static_assert(ERROR_STATE_RX_FIFO_OFLOW == 55);
static_assert(ERROR_STATE_RX_UNEXPECTED == 56);
static_assert(ERROR_STATE_RANGING_CONFIG == 57);
static_assert(ERROR_STATE_RANGING_INIT == 58);
static_assert(ERROR_STATE_DW_CONF == 59);
static_assert(ERROR_STATE_USART_SPI_INIT == 60);
static_assert(ERROR_STATE_LOGGING_DISABLED == 61);
static_assert(ERROR_STATE_NO_SENSORS_ENABLED == 62);
// The five zero-reading states, 63 to 67, have plural names. The matching events, 194 to 198, have
// singular names such as ERROR_BMA28X_ZERO_READING, and the user texts of both tables keep each
// form as it stands.
static_assert(ERROR_STATE_BMA28X_ZERO_READINGS == 63);
static_assert(ERROR_STATE_BMP280_ZERO_READINGS == 64);
static_assert(ERROR_STATE_ADXL375_ZERO_READINGS == 65);
static_assert(ERROR_STATE_GYRO_ZERO_READINGS == 66);
static_assert(ERROR_STATE_MAG_ZERO_READINGS == 67);
static_assert(ERROR_STATE_BMA28X_FRC_READ == 68);
static_assert(ERROR_STATE_ADXL375_FRC_READ == 69);
static_assert(ERROR_STATE_GYRO_FRC_READ == 70);
static_assert(ERROR_STATE_AP_BACKLOGGING == 71);
static_assert(ERROR_STATE_FATFS_ERS == 72);
static_assert(ERROR_STATE_EMMC_ERS == 73);
static_assert(ERROR_STATE_INVALID_CAL_DATA == 74);
static_assert(ERROR_STATE_INVALID_USER_CAL_DATA == 75);
static_assert(ERROR_STATE_FILTER_SAMPLES_ZERO == 76);
static_assert(ERROR_STATE_FILTER_PARAMS == 77);
static_assert(ERROR_STATE_FILTER_INTERACTION == 78);
static_assert(ERROR_STATE_FILTER_ERS == 79);
static_assert(ERROR_STATE_EXTIO_GAP_ERS == 80);
static_assert(ERROR_STATE_VESK_TEMPERATURE == 81);
static_assert(ERROR_STATE_NO_FILT_OUTPUT == 82);
static_assert(ERROR_STATE_FLASH_SETTINGS == 83);
static_assert(ERROR_STATE_DIRTY_FILESYSTEM == 84);
static_assert(ERROR_STATE_CLOCK_NOT_SET == 85);
static_assert(ERROR_STATE_SKUX_HEARTBEAT == 86);
static_assert(ERROR_STATE_PIPELINE_INIT_FAIL == 87);
static_assert(ERROR_STATE_BQ27742_CAPACITY == 88);
static_assert(ERROR_STATE_UNSUPPORTED_PCB == 89);
static_assert(ERROR_STATE_BQ27742_NO_COMM == 90);
static_assert(ERROR_STATE_USER_CAL_DATA_MISMATCH == 91);
static_assert(ERROR_STATE_BATTERY_SOH_LOW == 92);
// ERROR_STATE_LAST follows the last real state, so it equals the count of states, 93. The tables
// below still list 93 as a case of its own: UNKNOWN, General Error, the none class and the minimum
// level. They treat 94 as the first value past the list. A new state placed before LAST moves
// LAST, and then every state table needs a row added.
static_assert(ERROR_STATE_LAST == 93);
// The second enumeration, the monitor events, restarts at 0 with ERROR_NONE. Its names keep the
// ERROR_ prefix without the STATE part, and most event texts then drop that prefix as well.
static_assert(ERROR_NONE == 0);
static_assert(ERROR_STK_OVERFLOW == 1);
static_assert(ERROR_FLUSH_CONFIG_FAIL == 2);
static_assert(ERROR_EMMC_FF_WRITE == 3);
static_assert(ERROR_EMMC_FF_READ == 4);
static_assert(ERROR_EMMC_FF_READ_SIZE == 5);
static_assert(ERROR_EMMC_FF_SEEK == 6);
static_assert(ERROR_EMMC_FF_CLOSE == 7);
static_assert(ERROR_EMMC_FF_OPEN == 8);
static_assert(ERROR_EMMC_FF_MOUNT == 9);
static_assert(ERROR_EMMC_FF_SYNC == 10);
static_assert(ERROR_EMMC_WRITE_SAMPLE1 == 11);
static_assert(ERROR_EMMC_WRITE_SAMPLE2 == 12);
static_assert(ERROR_EMMC_WRITE_RAW == 13);
static_assert(ERROR_EMMC_WRITE_HEADER == 14);
// ERROR_FR_DISK_ERR to ERROR_FR_INVALID_PARAMETER hold 15 to 33 in one unbroken run. Their event
// texts are the names without ERROR_. In the event classification table, 15 is HW and 16 to 33 are
// all FW.
static_assert(ERROR_FR_DISK_ERR == 15);
static_assert(ERROR_FR_INT_ERR == 16);
static_assert(ERROR_FR_NOT_READY == 17);
static_assert(ERROR_FR_NO_FILE == 18);
static_assert(ERROR_FR_NO_PATH == 19);
static_assert(ERROR_FR_INVALID_NAME == 20);
static_assert(ERROR_FR_DENIED == 21);
static_assert(ERROR_FR_EXIST == 22);
static_assert(ERROR_FR_INVALID_OBJECT == 23);
static_assert(ERROR_FR_WRITE_PROTECTED == 24);
static_assert(ERROR_FR_INVALID_DRIVE == 25);
static_assert(ERROR_FR_NOT_ENABLED == 26);
static_assert(ERROR_FR_NO_FILESYSTEM == 27);
static_assert(ERROR_FR_MKFS_ABORTED == 28);
static_assert(ERROR_FR_TIMEOUT == 29);
static_assert(ERROR_FR_LOCKED == 30);
static_assert(ERROR_FR_NOT_ENOUGH_CORE == 31);
static_assert(ERROR_FR_TOO_MANY_OPEN_FILES == 32);
static_assert(ERROR_FR_INVALID_PARAMETER == 33);
// The text of this event drops EMMC_ as well as ERROR_ and prints FF_FORMAT_FAIL. In the event
// classification table it is the only HW entry in the 30 row.
static_assert(ERROR_EMMC_FF_FORMAT_FAIL == 34);
static_assert(ERROR_EMMC_FAILED_READ_RECORD == 35);
static_assert(ERROR_EMMC_BAD_MAGIC1 == 36);
static_assert(ERROR_EMMC_PAYLOAD_TOO_BIG == 37);
static_assert(ERROR_EMMC_BAD_STRUCT_TYPE == 38);
static_assert(ERROR_EMMC_HEADER_RD_FAIL == 39);
static_assert(ERROR_EMMC_DATA_HD_RD_FAIL == 40);
static_assert(ERROR_EMMC_RAW_SAMP_RD_FAIL == 41);
static_assert(ERROR_EMMC_SI_SAMP_RD_FAIL == 42);
// The enumerator with the trailing underscore sits at 153, one before
// ERROR_RADIO_SET_REG_INTERRUPT_MASK_0 at 154, so the six numbered masks run from 154 to 159. The
// event text of 153 keeps the trailing underscore, RSET_REG_INTERRUPT_MASK_.
static_assert(ERROR_EMMC_SAMPLE_SIZE == 43);
static_assert(ERROR_EMMC_PAD_WR_FAIL == 44);
static_assert(ERROR_EMMC_CB_FAIL == 45);
static_assert(ERROR_EMMC_MISSING_RUNSTATS == 46);
static_assert(ERROR_INI_FILE_PARSE_FAIL == 47);
static_assert(ERROR_USB_MSD_BLK_DEV_NOT_RDY == 48);
static_assert(ERROR_USB_SERIAL_W_TO == 49);
static_assert(ERROR_USB_IEP_BERR == 50);
static_assert(ERROR_USB_IEP_PKTDRPSTS == 51);
static_assert(ERROR_USB_IEP_BNA == 52);
static_assert(ERROR_USB_IEP_TXFIFOUDRN == 53);
static_assert(ERROR_USB_IEP_TOC == 54);
static_assert(ERROR_USB_DSTS_IN_EERR == 55);
static_assert(ERROR_USB_DSTS_OUT_EERR == 56);
static_assert(ERROR_INTERPOL_ACCEL_MID_G == 57);
static_assert(ERROR_INTERPOL_ACCEL_HIGH_G == 58);
static_assert(ERROR_INTERPOL_GYRO == 59);
static_assert(ERROR_INTERPOL_MAG == 60);
static_assert(ERROR_INTERPOL_TEMPERATURE == 61);
static_assert(ERROR_INTERPOL_PRESSURE == 62);
// Event 63 is named ERROR_BMA280_READ but its expected text is BMA28X_READ. Events 64 and 65 keep
// BMA280 in their texts.
static_assert(ERROR_BMA280_READ == 63);
static_assert(ERROR_BMA280_FORCE_SAMPLE == 64);
static_assert(ERROR_BMA280_SELF_TEST_FAIL == 65);
static_assert(ERROR_GYRO_READ == 66);
static_assert(ERROR_GYRO_FORCE_SAMPLE == 67);
static_assert(ERROR_GYRO_REINIT == 68);
static_assert(ERROR_GYRO_SELF_TEST_FAIL == 69);
static_assert(ERROR_HMC5883L_READ == 70);
static_assert(ERROR_MAG_INT_RECOVER == 71);
static_assert(ERROR_MAG_BUS_RECOVER == 72);
static_assert(ERROR_MAG_SELF_TEST_FAIL == 73);
static_assert(ERROR_MAG_READ == 74);
static_assert(ERROR_BMP280_READ == 75);
static_assert(ERROR_ADXL375_READ == 76);
static_assert(ERROR_ADXL_FORCE_SAMPLE == 77);
static_assert(ERROR_ADXL375_INIT_FAIL == 78);
static_assert(ERROR_ADXL375_SELF_TEST_FAIL == 79);
static_assert(ERROR_MISSED_SAMPLE_BMA280 == 80);
static_assert(ERROR_MISSED_SAMPLE_ADXL375 == 81);
static_assert(ERROR_MISSED_SAMPLE_MAX21000 == 82);
static_assert(ERROR_MISSED_SAMPLE_MAG == 83);
static_assert(ERROR_MISSED_SAMPLE_BMP280 == 84);
static_assert(ERROR_MAX_SAMPLE_WEIGHTS_EXCEDDED == 85);
static_assert(ERROR_BQ24158_READ == 86);
static_assert(ERROR_BQ24158_WRITE == 87);
static_assert(ERROR_BQ24158_PART_ID == 88);
static_assert(ERROR_BQ24158_WDT_RST_FAIL == 89);
static_assert(ERROR_BQ27742_WRITE == 90);
static_assert(ERROR_BQ27742_WRITEREAD == 91);
static_assert(ERROR_BQ27742_PART_ID == 92);
static_assert(ERROR_SPI1_RESET == 93);
static_assert(ERROR_SPI2_RESET == 94);
static_assert(ERROR_SPI3_RESET == 95);
static_assert(ERROR_I2C3_SENSOR_NOT_READY == 96);
static_assert(ERROR_I2C3_SENSOR_RESET == 97);
static_assert(ERROR_I2C3_SENSOR_RESET_FAIL == 98);
static_assert(ERROR_I2C2_SYSTEM_NOT_READY == 99);
static_assert(ERROR_I2C2_SYSTEM_RESET == 100);
static_assert(ERROR_I2C2_SYSTEM_RESET_FAIL == 101);
static_assert(ERROR_CAN1_RESET == 102);
static_assert(ERROR_USB_RESET == 103);
static_assert(ERROR_SD_RESET == 104);
static_assert(ERROR_QUEUE_ZERO_TIME_THRESHOLD == 105);
static_assert(ERROR_RADIO_TX == 106);
static_assert(ERROR_RADIO_RX == 107);
static_assert(ERROR_RADIO_BUSY_WAIT_TIMEOUT == 108);
static_assert(ERROR_RADIO_BUSY_TIMEOUT == 109);
static_assert(ERROR_RADIO_CRC_RESPONSE == 110);
static_assert(ERROR_RADIO_RESPONSE_BUSY == 111);
static_assert(ERROR_RADIO_RESPONSE_BOOTLODER == 112);
static_assert(ERROR_RADIO_RESPONSE_FIRMWARE == 113);
static_assert(ERROR_RADIO_RESPONSE_CRC == 114);
static_assert(ERROR_RADIO_RESPONSE_CMD == 115);
static_assert(ERROR_RADIO_RESPONSE_DATA == 116);
static_assert(ERROR_RADIO_RESPONSE_LENGTH == 117);
static_assert(ERROR_RADIO_RESPONSE_MODE == 118);
// The texts of 119 and 120 add parts that the names lack. They print RADIO_RES_TX_FULL and
// RADIO_RES_RX_EMPTY for ERROR_RADIO_RESPONSE_FULL and ERROR_RADIO_RESPONSE_EMPTY.
static_assert(ERROR_RADIO_RESPONSE_FULL == 119);
static_assert(ERROR_RADIO_RESPONSE_EMPTY == 120);
static_assert(ERROR_RADIO_RESPONSE_TIMEOUT == 121);
static_assert(ERROR_RADIO_RESPONSE_NOP == 122);
static_assert(ERROR_RADIO_RESPONSE_EXEC == 123);
static_assert(ERROR_RADIO_RESPONSE_SYSTEM == 124);
static_assert(ERROR_RADIO_CMD_STATUS == 125);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_VERSION == 126);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_READ_MEM == 127);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_READ_MEM4 == 128);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_WRITE_MEM == 129);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_WRITE_MEM4 == 130);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_ERASE_FLASH_PAGE == 131);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_WRITE_FLASH_PAGE == 132);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_FLASH_PAGE_SIZE == 133);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_FLASH_PAGE_BUFFER == 134);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_FIRMWARE_BASE == 135);
static_assert(ERROR_RADIO_CMD_BOOTLOADER_CRC32 == 136);
static_assert(ERROR_RADIO_CMD_PROTOCOL_VERSION == 137);
static_assert(ERROR_RADIO_CMD_SET_REGISTER == 138);
static_assert(ERROR_RADIO_CMD_GET_REGISTER == 139);
static_assert(ERROR_RADIO_CMD_TX_PACKET == 140);
static_assert(ERROR_RADIO_CMD_RX_PACKET == 141);
static_assert(ERROR_RADIO_CMD_DEBUG_COUNT == 142);
static_assert(ERROR_RADIO_SET_REG_TX_MASK == 143);
static_assert(ERROR_RADIO_SET_REG_FIFO_FLUSH == 144);
static_assert(ERROR_RADIO_SET_REG_DEVICE_ID == 145);
static_assert(ERROR_RADIO_SET_REG_MESH_CHANNEL == 146);
static_assert(ERROR_RADIO_SET_REG_STREAMING_CHANNEL == 147);
static_assert(ERROR_RADIO_SET_REG_BASIC_CHANNEL == 148);
static_assert(ERROR_RADIO_SET_REG_LISTEN_CHANNEL == 149);
static_assert(ERROR_RADIO_SET_REG_MESH_NODE_COUNT == 150);
static_assert(ERROR_RADIO_SET_REG_GROUP_CODE == 151);
static_assert(ERROR_RADIO_SET_REG_STREAMING_TX_MASK == 152);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_ == 153);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_0 == 154);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_1 == 155);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_2 == 156);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_3 == 157);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_4 == 158);
static_assert(ERROR_RADIO_SET_REG_INTERRUPT_MASK_5 == 159);
static_assert(ERROR_RADIO_MESH_DATA_READ == 160);
static_assert(ERROR_NRF_DUP_RX == 161);
static_assert(ERROR_RADIO_DUP_RX == 162);
static_assert(ERROR_RADIO_DUP_TX == 163);
static_assert(ERROR_RADIO_STATE_TX == 164);
static_assert(ERROR_RADIO_TX_PAYLOAD_TOO_LARGE == 165);
static_assert(ERROR_RADIO_PROTO_VER_MISMATCH == 166);
static_assert(ERROR_RADIO_RECONFIG == 167);
static_assert(ERROR_RADIO_RX_FIFO_FULL == 168);
static_assert(ERROR_RADIO_TX_FIFO_FULL == 169);
static_assert(ERROR_STREAM_MIN_SYNC == 170);
static_assert(ERROR_LATENCY_DISCARD == 171);
static_assert(ERROR_RAW_OLD_DISCARD == 172);
static_assert(ERROR_RECALC_NEXT_SYNC == 173);
static_assert(ERROR_SYNC_STM_OUT_OF_SYNC == 174);
static_assert(ERROR_UNKNOWN_QUEUE_TYPE == 175);
static_assert(ERROR_FILT_RAW_Q_TOO_SHORT == 176);
static_assert(ERROR_FILT_MAX_QUEUE_LENGTH == 177);
static_assert(ERROR_BAD_RAW_TIME == 178);
static_assert(ERROR_RADIO_RX_INV_GROUP == 179);
// ERROR_FL_ERASE_FAIL to ERROR_FL_WRITE_FAIL hold 180 to 183. These four are the only events from
// 170 to 219 that the event classification table expects to be HW.
static_assert(ERROR_FL_ERASE_FAIL == 180);
static_assert(ERROR_FL_ERASE_BF == 181);
static_assert(ERROR_FL_ERASE_NP == 182);
static_assert(ERROR_FL_WRITE_FAIL == 183);
static_assert(ERROR_SKIP_DATA == 184);
static_assert(ERROR_ENQ_FAIL == 185);
static_assert(ERROR_EMMC_REC_WR_FAIL == 186);
static_assert(ERROR_EMMC_REC_NO_WRITE == 187);
static_assert(ERROR_NEG_SYNC_JUMP == 188);
static_assert(ERROR_RADIO_RX_FIFO_OFLOW == 189);
static_assert(ERROR_EMMC_FILE_DEL_FAIL == 190);
static_assert(ERROR_EMMC_DIR_CLOSE_FAIL == 191);
static_assert(ERROR_USART_SPI_INIT == 192);
static_assert(ERROR_DOUBLE_MISSED_SAMPLE == 193);
static_assert(ERROR_BMA28X_ZERO_READING == 194);
static_assert(ERROR_BMP280_ZERO_READING == 195);
static_assert(ERROR_ADXL375_ZERO_READING == 196);
static_assert(ERROR_GYRO_ZERO_READING == 197);
static_assert(ERROR_MAG_ZERO_READING == 198);
static_assert(ERROR_EMMC_RD_DATA_GAP == 199);
static_assert(ERROR_TX_DATA_GAP == 200);
static_assert(ERROR_RX_DATA_GAP == 201);
static_assert(ERROR_USB_TX_DATA_GAP == 202);
static_assert(ERROR_RNG_BUFF_OFLO == 203);
static_assert(ERROR_Q_OVRR_FSD == 204);
static_assert(ERROR_Q_OVRR_RAW_ACCEL_MID_G == 205);
static_assert(ERROR_Q_OVRR_RAW_ACCEL_HIGH_G == 206);
static_assert(ERROR_Q_OVRR_RAW_GYRO == 207);
static_assert(ERROR_Q_OVRR_RAW_MAG == 208);
static_assert(ERROR_Q_OVRR_RAW_TEMPERATURE == 209);
static_assert(ERROR_Q_OVRR_RAW_PRESSURE == 210);
static_assert(ERROR_Q_OVRR_RAW_RANGE == 211);
static_assert(ERROR_Q_OVRR_RAW_HUMIDTY == 212);
static_assert(ERROR_Q_OVRR_RAW == 213);
static_assert(ERROR_Q_OVRR_SI == 214);
static_assert(ERROR_Q_OVRR_SDO == 215);
static_assert(ERROR_Q_OVRR_WIR_PKT == 216);
static_assert(ERROR_NONFIN_FILT_BMA280 == 217);
static_assert(ERROR_NONFIN_FILT_BMP280 == 218);
static_assert(ERROR_NONFIN_FILT_FUSED == 219);
static_assert(ERROR_NONFIN_FILT_ADXL375 == 220);
static_assert(ERROR_NONFIN_FILT_MAX21000 == 221);
static_assert(ERROR_NONFIN_FILT_HMC5883L == 222);
static_assert(ERROR_NONFIN_AP_USB == 223);
// ERROR_EMMC_WR_PROTECT through ERROR_EMMC_INV_PARAM_O hold 224 to 234. The event classification
// table expects HW for exactly this run, with FW on each side at 223 and 235.
static_assert(ERROR_EMMC_WR_PROTECT == 224);
static_assert(ERROR_EMMC_RW_ERR_R == 225);
static_assert(ERROR_EMMC_RW_ERR_W == 226);
static_assert(ERROR_EMMC_RW_ERR_O == 227);
static_assert(ERROR_EMMC_NOT_READY_R == 228);
static_assert(ERROR_EMMC_NOT_READY_W == 229);
static_assert(ERROR_EMMC_NOT_READY_O == 230);
static_assert(ERROR_EMMC_INV_PARAM_R == 231);
static_assert(ERROR_EMMC_INV_PARAM_W == 232);
static_assert(ERROR_EMMC_INV_PARAM_I == 233);
static_assert(ERROR_EMMC_INV_PARAM_O == 234);
static_assert(ERROR_FF_STRM_WRITE == 235);
static_assert(ERROR_FF_STRM_READ == 236);
static_assert(ERROR_FF_STRM_PUT == 237);
static_assert(ERROR_FF_STRM_GET == 238);
static_assert(ERROR_CAN_RDY_RESET == 239);
static_assert(ERROR_CAN_RDY_TIMEOUT == 240);
static_assert(ERROR_CAN_ERR_OTHER == 241);
static_assert(ERROR_Q_OVRR_CAN_RX == 242);
static_assert(ERROR_SYNCBOX_PROTO_ERR == 243);
static_assert(ERROR_FILTER_NSYNC_ZERO == 244);
static_assert(ERROR_FILTER_ZERO_WEIGHTS == 245);
static_assert(ERROR_Q_OVRR_COMPRESSED == 246);
static_assert(ERROR_CAN_TX_PENDING == 247);
static_assert(ERROR_SYNC_NOT_CONNECTED == 248);
static_assert(ERROR_FULL_SENSOR_INIT_RETRY == 249);
static_assert(ERROR_INTERPOL_KX_ACCEL_MID_G == 250);
static_assert(ERROR_INTERPOL_KX_ACCEL_HIGH_G == 251);
static_assert(ERROR_INTERPOL_KX_GYRO == 252);
static_assert(ERROR_INTERPOL_KX_MAG == 253);
static_assert(ERROR_INTERPOL_KX_TEMPERATURE == 254);
static_assert(ERROR_Q_OVRR_RAW_KX_ACCEL_MID_G == 255);
static_assert(ERROR_Q_OVRR_RAW_KX_ACCEL_HIGH_G == 256);
static_assert(ERROR_Q_OVRR_RAW_KX_GYRO == 257);
static_assert(ERROR_Q_OVRR_RAW_KX_MAG == 258);
static_assert(ERROR_Q_OVRR_RAW_KX_TEMPERATURE == 259);
static_assert(ERROR_FILTER_Z_WINDOW == 260);
static_assert(ERROR_EXTIO_SENSOR_TIME_GAP == 261);
static_assert(ERROR_EXTIO_INTERPOL_BMA == 262);
static_assert(ERROR_EXTIO_INTERPOL_ADXL == 263);
static_assert(ERROR_EXTIO_INTERPOL_MAX == 264);
static_assert(ERROR_EXTIO_INTERPOL_HMC == 265);
static_assert(ERROR_BUTTON_1_PRESS == 266);
static_assert(ERROR_BUTTON_2_PRESS == 267);
static_assert(ERROR_EMMC_RD_RETRY_SUCCESS == 268);
static_assert(ERROR_EMMC_WR_RETRY_SUCCESS == 269);
// This event is named with EMMC_ but prints SD_DATA_BOUNDRY. Events 190 and 191 likewise print SD_
// for ERROR_EMMC_ names.
static_assert(ERROR_EMMC_DATA_BOUNDRY == 270);
static_assert(ERROR_INV_COMPRESSED_DATA == 271);
static_assert(ERROR_BATTERY_GENERAL == 272);
static_assert(ERROR_BQ27_GENERAL == 273);
static_assert(ERROR_EMMC_GENERAL == 274);
// ERROR_RF_SYS_ERROR_STACK_OVERFLOW to ERROR_RF_SYS_ERROR_RESET_EVENT hold 275 to 281. Their texts
// keep the RF_SYS_ERROR_ stem for 275 to 277 and 281, but 278 prints SYS_ERROR_CLOCK_EVENT, and
// 279 and 280 print with only ERROR_ before the event name.
static_assert(ERROR_RF_SYS_ERROR_STACK_OVERFLOW == 275);
static_assert(ERROR_RF_SYS_ERROR_WDT_EVENT == 276);
static_assert(ERROR_RF_SYS_ERROR_POWER_EVENT == 277);
static_assert(ERROR_RF_SYS_ERROR_CLOCK_EVENT == 278);
static_assert(ERROR_RF_SYS_ERROR_SOFTDEVICE_EVENT == 279);
static_assert(ERROR_RF_SYS_ERROR_OVERFLOW_EVENT == 280);
static_assert(ERROR_RF_SYS_ERROR_RESET_EVENT == 281);
// Two limit names close the event enumeration, and both equal 282, one past
// ERROR_RF_SYS_ERROR_RESET_EVENT at 281. The event text table treats 282 as a listed case that
// gives Unknown_Error, and 283 as the first value past the list. The event classification table
// likewise ends at index 282, with the none class.
static_assert(ERROR_MAX_EVENT_ELEMENT == 282);
// Both limit names are asserted, so that neither can change value without this file changing with
// it.
static_assert(ERROR_MAX_ERROR_ELEMENT == 282);
static_assert(MONITOR_ERROR_CLASSIFICATION_NONE == 0);
static_assert(MONITOR_ERROR_CLASSIFICATION_HARDWARE == 1);
static_assert(MONITOR_ERROR_CLASSIFICATION_FIRMWARE == 2);
// The level names do not match their texts. The level text table below expects ERROR_LEVEL_MINIMUM
// to print as Info and ERROR_LEVEL_CRITICAL to print as Error, while the warning level prints as
// Warning.
static_assert(ERROR_LEVEL_MINIMUM == 0);
static_assert(ERROR_LEVEL_WARNING == 1);
static_assert(ERROR_LEVEL_CRITICAL == 2);
// The first-generation error ids run from E_OK at 0 to E_STANDBY at 83 with no gap. Their texts
// are the enumerator names unchanged, and 84, the first value past the list, is expected to print
// as E_UNKNOWN.
static_assert(E_OK == 0);
static_assert(E_EVENT_OVERFLOW == 1);
static_assert(E_BUFFER_OVERFLOW == 2);
static_assert(E_SD_RESPONSE_TIMEOUT == 3);
static_assert(E_SD_R1_INVALID == 4);
static_assert(E_SD_R1_PARAM_ERROR == 5);
static_assert(E_SD_R1_ADDRESS_ERROR == 6);
static_assert(E_SD_R1_ERASE_SEQ_ERROR == 7);
static_assert(E_SD_R1_CRC_ERROR == 8);
static_assert(E_SD_R1_ILLEGAL_CMD == 9);
static_assert(E_SD_R1_ERASE_RESET == 10);
static_assert(E_SD_CMD_0 == 11);
static_assert(E_SD_CMD_8 == 12);
static_assert(E_SD_CMD_55 == 13);
static_assert(E_SD_CMD_41 == 14);
static_assert(E_SD_CMD_16 == 15);
static_assert(E_SD_CMD_24 == 16);
static_assert(E_SD_CMD_17 == 17);
static_assert(E_SD_CMD_9 == 18);
static_assert(E_SD_CMD_OTHER == 19);
static_assert(E_SD_BAD_SIZE == 20);
static_assert(E_SD_STATE == 21);
static_assert(E_SD_BUFFER_FULL == 22);
static_assert(E_SD_CMD_8_FORMAT == 23);
static_assert(E_SD_CMD_8_VOLTAGE == 24);
static_assert(E_SD_CMD_8_CHECK == 25);
static_assert(E_SD_WRITE_CRC == 26);
static_assert(E_SD_READ_CRC == 27);
static_assert(E_SD_CSD_CRC == 28);
static_assert(E_SD_WRITE_ERROR == 29);
static_assert(E_SD_WRITE_OTHER == 30);
static_assert(E_SD_PROCESS == 31);
static_assert(E_UART_COLLISION == 32);
static_assert(E_DECIMATE_OVERFLOW1 == 33);
static_assert(E_DECIMATE_OVERFLOW2 == 34);
static_assert(E_DECIMATE_NEG1 == 35);
static_assert(E_DECIMATE_NEG2 == 36);
static_assert(E_WIRELESS_BUFFER_OVERFLOW == 37);
static_assert(E_SPI_TIMEOUT == 38);
// E_DEBUG_1 to E_DEBUG_16 hold 39 to 54, but the debug numbering does not run in step with the
// values. E_DEBUG_17 sits at 66, after E_OSC_FAULT through E_INVALID_CONFIG at 55 to 65, so no
// single offset turns a debug number into its value: debug 1 is 39 and debug 17 is 66.
static_assert(E_DEBUG_1 == 39);
static_assert(E_DEBUG_2 == 40);
static_assert(E_DEBUG_3 == 41);
static_assert(E_DEBUG_4 == 42);
static_assert(E_DEBUG_5 == 43);
static_assert(E_DEBUG_6 == 44);
static_assert(E_DEBUG_7 == 45);
static_assert(E_DEBUG_8 == 46);
static_assert(E_DEBUG_9 == 47);
static_assert(E_DEBUG_10 == 48);
static_assert(E_DEBUG_11 == 49);
static_assert(E_DEBUG_12 == 50);
static_assert(E_DEBUG_13 == 51);
static_assert(E_DEBUG_14 == 52);
static_assert(E_DEBUG_15 == 53);
static_assert(E_DEBUG_16 == 54);
static_assert(E_OSC_FAULT == 55);
static_assert(E_DCO_FAULT == 56);
static_assert(E_LF_FAULT == 57);
static_assert(E_XT1_FAULT == 58);
static_assert(E_OFF_BATTERY == 59);
static_assert(E_OFF_SPIN == 60);
static_assert(E_OFF_ALWAYS == 61);
static_assert(E_OFF_WIRELESS == 62);
static_assert(E_OFF_HALT == 63);
static_assert(E_WDT_RESET == 64);
static_assert(E_INVALID_CONFIG == 65);
static_assert(E_DEBUG_17 == 66);
static_assert(E_DEBUG_18 == 67);
static_assert(E_DEBUG_19 == 68);
static_assert(E_DEBUG_20 == 69);
static_assert(E_DEBUG_21 == 70);
static_assert(E_DEBUG_22 == 71);
static_assert(E_DEBUG_23 == 72);
static_assert(E_DEBUG_24 == 73);
static_assert(E_DEBUG_25 == 74);
static_assert(E_DEBUG_26 == 75);
static_assert(E_DEBUG_27 == 76);
static_assert(E_DEBUG_28 == 77);
static_assert(E_DEBUG_29 == 78);
static_assert(E_DEBUG_30 == 79);
static_assert(E_DEBUG_31 == 80);
static_assert(E_DEBUG_32 == 81);
static_assert(E_ISR_OVER_RUN == 82);
static_assert(E_STANDBY == 83);

namespace {

using wmtk_test::expect_texts;
using wmtk_test::text_case;

// Expected user texts of the monitor states, one case for each number from 0 to 92, then 93 and
// the first value past the list, 94, which both expect UNKNOWN. The texts are not always the
// enumerator names with the prefix cut off. States 8 to 12 and 43 print with BQ27_ while 88 and 90
// keep BQ27742_, 17 prints RF_Q_BACKLOG, and 86 prints SKUX CAN Error with spaces. Each text has
// to be copied exactly as the firmware gives it.
constexpr text_case k_monitor_state_t_to_user_str[] = {
    {0, "BMA28X"},
    {1, "BMP280"},
    {2, "GYRO"},
    {3, "MAG"},
    {4, "ADXL375"},
    {5, "BQ24158"},
    {6, "BQ24158_WDT_RST_FAIL"},
    {7, "BQ27742"},
    {8, "BQ27_NOT_FLASHED"},
    {9, "BQ27_NOT_CALLIBRATED"},
    {10, "BQ27_RECAL"},
    {11, "BQ27_IT_DISABLED"},
    {12, "BQ27_IT_NOT_LEARN"},
    {13, "BATTERY_SWELL"},
    {14, "NRF_FAIL"},
    {15, "NRF_NO_BOOTLOADER"},
    {16, "NRF_HARD_FAULT"},
    {17, "RF_Q_BACKLOG"},
    {18, "RF_PROTO_MISMATCH"},
    {19, "RF_SYS_ERROR"},
    {20, "RF_SETUP"},
    {21, "RF_NO_TX_MASK"},
    {22, "RF_INVALID_RADIO_MODE"},
    {23, "RF_NO_TARGET_AP_ID"},
    {24, "RF_PKT_TOO_LARGE"},
    {25, "I2C2_SYSTEM"},
    {26, "I2C3_SENSOR"},
    {27, "NO_CAL_DATA"},
    {28, "CAL_DATA_MISMATCH"},
    {29, "FULL_FILESYSTEM"},
    {30, "MSD_DISABLED"},
    {31, "EMMC_FAIL"},
    {32, "FLUSH_CONFIG_FAIL"},
    {33, "FS_MOUNT_FAIL"},
    {34, "DATA_WRITE_FAIL"},
    {35, "FILE_INIT_FAIL"},
    {36, "INI_CONFIG_INVALID"},
    {37, "STK_OVERFLOW"},
    {38, "CONFIG_STRUCTURE_INVALID"},
    {39, "SHORTED_PINS"},
    {40, "PIN_PWR_DRAW"},
    {41, "USB_HW"},
    {42, "INVALID_CAL_FILE"},
    {43, "BQ27_TEMPERATURE"},
    {44, "FL_WR_ADDR"},
    {45, "DATA_STRUCTURE"},
    {46, "INVALID_TIMEZONE"},
    {47, "WIRELESS_SKIP_DATA"},
    {48, "NOT_MESHED"},
    {49, "NOT_TXING"},
    {50, "RNG_BUFF_FULL"},
    {51, "NEG_SYNC_JUMP"},
    {52, "BATTERY_FAULT"},
    {53, "BATTERY_NOT_CHARGING"},
    {54, "AP_NOT_VISIBLE"},
    {55, "RX_FIFO_OFLOW"},
    {56, "RX_UNEXPECTED"},
    {57, "RANGING_CONFIG"},
    {58, "RANGING_INIT"},
    {59, "DW_CONF"},
    {60, "USART_SPI_INIT"},
    {61, "LOGGING_DISABLED"},
    {62, "NO_SENSORS_ENABLED"},
    {63, "BMA28X_ZERO_READINGS"},
    {64, "BMP280_ZERO_READINGS"},
    {65, "ADXL375_ZERO_READINGS"},
    {66, "GYRO_ZERO_READINGS"},
    {67, "MAG_ZERO_READINGS"},
    {68, "BMA28X_FRC_READ"},
    {69, "ADXL375_FRC_READ"},
    {70, "GYRO_FRC_READ"},
    {71, "AP_BACKLOGGING"},
    {72, "FATFS_ERS"},
    {73, "EMMC_ERS"},
    {74, "INVALID_CAL_DATA"},
    {75, "INVALID_USER_CAL_DATA"},
    {76, "FILTER_SAMPLES_ZERO"},
    {77, "FILTER_PARAMS"},
    {78, "FILTER_INTERACTION"},
    {79, "FILTER_ERS"},
    {80, "EXTIO_GAP_ERS"},
    {81, "VESK_TEMPERATURE"},
    {82, "NO_FILT_OUTPUT"},
    {83, "FLASH_SETTINGS"},
    {84, "DIRTY_FILESYSTEM"},
    {85, "CLOCK_NOT_SET"},
    {86, "SKUX CAN Error"},
    {87, "PIPELINE_INIT_FAIL"},
    {88, "BQ27742_CAPACITY"},
    {89, "UNSUPPORTED_PCB"},
    {90, "BQ27742_NO_COMM"},
    {91, "USER_CAL_DATA_MISMATCH"},
    {92, "BATTERY_SOH_LOW"},
    {93, "UNKNOWN"},
    {94, "UNKNOWN"},  // first value past the list
};

// Expected user texts of the monitor events from 0 to 281, then the limit 282 and the value past
// it, 283, which both expect Unknown_Error. Most texts are the names without ERROR_, but many are
// shortened or renamed. For example, 105 prints Q_ZERO_TIME_TH, 111 to 124 use RADIO_RES_, 143 to
// 159 use RSET_REG_, 162 and 163 drop RADIO_, and 216 prints Q_OVRR_WIR_PK. A text therefore
// cannot be derived from its name and must be copied as it stands.
constexpr text_case k_monitor_events_t_to_user_str[] = {
    {0, "NONE"},
    {1, "STK_OVERFLOW"},
    {2, "FLUSH_CONFIG_FAIL"},
    {3, "EMMC_FF_WRITE"},
    {4, "EMMC_FF_READ"},
    {5, "EMMC_FF_READ_SIZE"},
    {6, "EMMC_FF_SEEK"},
    {7, "EMMC_FF_CLOSE"},
    {8, "EMMC_FF_OPEN"},
    {9, "EMMC_FF_MOUNT"},
    {10, "EMMC_FF_SYNC"},
    {11, "EMMC_WRITE_SAMPLE1"},
    {12, "EMMC_WRITE_SAMPLE2"},
    {13, "EMMC_WRITE_RAW"},
    {14, "EMMC_WRITE_HEADER"},
    {15, "FR_DISK_ERR"},
    {16, "FR_INT_ERR"},
    {17, "FR_NOT_READY"},
    {18, "FR_NO_FILE"},
    {19, "FR_NO_PATH"},
    {20, "FR_INVALID_NAME"},
    {21, "FR_DENIED"},
    {22, "FR_EXIST"},
    {23, "FR_INVALID_OBJECT"},
    {24, "FR_WRITE_PROTECTED"},
    {25, "FR_INVALID_DRIVE"},
    {26, "FR_NOT_ENABLED"},
    {27, "FR_NO_FILESYSTEM"},
    {28, "FR_MKFS_ABORTED"},
    {29, "FR_TIMEOUT"},
    {30, "FR_LOCKED"},
    {31, "FR_NOT_ENOUGH_CORE"},
    {32, "FR_TOO_MANY_OPEN_FILES"},
    {33, "FR_INVALID_PARAMETER"},
    {34, "FF_FORMAT_FAIL"},
    {35, "EMMC_FAILED_READ_RECORD"},
    {36, "EMMC_BAD_MAGIC1"},
    {37, "EMMC_PAYLOAD_TOO_BIG"},
    {38, "EMMC_BAD_STRUCT_TYPE"},
    {39, "EMMC_HEADER_RD_FAIL"},
    {40, "EMMC_DATA_HD_RD_FAIL"},
    {41, "EMMC_RAW_SAMP_RD_FAIL"},
    {42, "EMMC_SI_SAMP_RD_FAIL"},
    {43, "EMMC_SAMPLE_SIZE"},
    {44, "EMMC_PAD_WR_FAIL"},
    {45, "EMMC_CB_FAIL"},
    {46, "EMMC_MISSING_RUNSTATS"},
    {47, "INI_FILE_PARSE_FAIL"},
    {48, "USB_MSD_BLK_DEV_NOT_RDY"},
    {49, "USB_SERIAL_W_TO"},
    {50, "USB_IEP_BERR"},
    {51, "USB_IEP_PKTDRPSTS"},
    {52, "USB_IEP_BNA"},
    {53, "USB_IEP_TXFIFOUDRN"},
    {54, "USB_IEP_TOC"},
    {55, "USB_DSTS_IN_EERR"},
    {56, "USB_DSTS_OUT_EERR"},
    {57, "INTERPOL_ACCEL_MID_G"},
    {58, "INTERPOL_ACCEL_HIGH_G"},
    {59, "INTERPOL_GYRO"},
    {60, "INTERPOL_MAG"},
    {61, "INTERPOL_TEMPERATURE"},
    {62, "INTERPOL_PRESSURE"},
    {63, "BMA28X_READ"},
    {64, "BMA280_FORCE_SAMPLE"},
    {65, "BMA280_SELF_TEST_FAIL"},
    {66, "GYRO_READ"},
    {67, "GYRO_FORCE_SAMPLE"},
    {68, "GYRO_REINIT"},
    {69, "GYRO_SELF_TEST_FAIL"},
    {70, "HMC5883L_READ"},
    {71, "MAG_INT_RECOVER"},
    {72, "MAGL_BUS_RECOVER"},
    {73, "MAG_SELF_TEST_FAIL"},
    {74, "MAG_READ"},
    {75, "BMP280_READ"},
    {76, "ADXL375_READ"},
    {77, "ADXL_FORCE_SAMPLE"},
    {78, "ADXL375_INIT_FAIL"},
    {79, "ADXL375_SELF_TEST_FAIL"},
    {80, "MISSED_BMA280"},
    {81, "MISSED_ADXL375"},
    {82, "MISSED_MAX21000"},
    {83, "MISSED_MAG"},
    {84, "MISSED_BMP280"},
    {85, "MAX_SAMPLE_WEIGHTS_EXCEDDED"},
    {86, "BQ24158_READ"},
    {87, "BQ24158_WRITE"},
    {88, "BQ24158_PART_ID"},
    {89, "BQ24158_WDT_RST_FAIL"},
    {90, "BQ27742_WRITE"},
    {91, "BQ27742_WRITEREAD"},
    {92, "BQ27742_PART_ID"},
    {93, "SPI1_RESET"},
    {94, "SPI2_RESET"},
    {95, "SPI3_RESET"},
    {96, "I2C3_SENSOR_NOT_READY"},
    {97, "I2C3_SENSOR_RESET"},
    {98, "I2C3_SENSOR_RESET_FAIL"},
    {99, "I2C2_SYSTEM_NOT_READY"},
    {100, "I2C2_SYSTEM_RESET"},
    {101, "I2C2_SYSTEM_RESET_FAIL"},
    {102, "CAN1_RESET"},
    {103, "USB_RESET"},
    {104, "SD_RESET"},
    {105, "Q_ZERO_TIME_TH"},
    {106, "RADIO_TX"},
    {107, "RADIO_RX"},
    {108, "RADIO_BUSY_WAIT_TIMEOUT"},
    {109, "RADIO_BUSY_TIMEOUT"},
    {110, "RADIO_CRC_RESPONSE"},
    {111, "RADIO_RES_BUSY"},
    {112, "RADIO_RES_BOOTLDR"},
    {113, "RADIO_RES_FIRMWARE"},
    {114, "RADIO_RES_CRC"},
    {115, "RADIO_RES_CMD"},
    {116, "RADIO_RES_DATA"},
    {117, "RADIO_RES_LENGTH"},
    {118, "RADIO_RES_MODE"},
    {119, "RADIO_RES_TX_FULL"},
    {120, "RADIO_RES_RX_EMPTY"},
    {121, "RADIO_RES_TIMEOUT"},
    {122, "RADIO_RES_NOP"},
    {123, "RADIO_RES_EXEC"},
    {124, "RADIO_RES_SYSTEM"},
    {125, "RADIO_CMD_STATUS"},
    {126, "RADIO_CMD_BOOTLOADER_VERSION"},
    {127, "RADIO_CMD_BOOTLOADER_READ_MEM"},
    {128, "RADIO_CMD_BOOTLOADER_READ_MEM4"},
    {129, "RADIO_CMD_BOOTLOADER_WRITE_MEM"},
    {130, "RADIO_CMD_BOOTLOADER_WRITE_MEM4"},
    {131, "RADIO_CMD_BOOTLOADER_ERASE_FLASH_PAGE"},
    {132, "RADIO_CMD_BOOTLOADER_WRITE_FLASH_PAGE"},
    {133, "RADIO_CMD_BOOTLOADER_FLASH_PAGE_SIZE"},
    {134, "RADIO_CMD_BOOTLOADER_FLASH_PAGE_BUFFER"},
    {135, "RADIO_CMD_BOOTLOADER_FIRMWARE_BASE"},
    {136, "RADIO_CMD_BOOTLOADER_CRC32"},
    {137, "RADIO_CMD_PROTOCOL_VERSION"},
    {138, "RADIO_CMD_SET_REGISTER"},
    {139, "RADIO_CMD_GET_REGISTER"},
    {140, "RADIO_CMD_TX_PACKET"},
    {141, "RADIO_CMD_RX_PACKET"},
    {142, "RADIO_CMD_DEBUG_COUNT"},
    {143, "RSET_REG_TX_MASK"},
    {144, "RSET_REG_FIFO_FLUSH"},
    {145, "RSET_REG_DEVICE_ID"},
    {146, "RSET_REG_MESH_CHANNEL"},
    {147, "RSET_REG_STREAMING_CHANNEL"},
    {148, "RSET_REG_BASIC_CHANNEL"},
    {149, "RSET_REG_LISTEN_CHANNEL"},
    {150, "RSET_REG_MESH_NODE_COUNT"},
    {151, "RSET_REG_GROUP_CODE"},
    {152, "RSET_REG_STREAMING_TX_MASK"},
    {153, "RSET_REG_INTERRUPT_MASK_"},
    {154, "RSET_REG_INTERRUPT_MASK_0"},
    {155, "RSET_REG_INTERRUPT_MASK_1"},
    {156, "RSET_REG_INTERRUPT_MASK_2"},
    {157, "RSET_REG_INTERRUPT_MASK_3"},
    {158, "RSET_REG_INTERRUPT_MASK_4"},
    {159, "RSET_REG_INTERRUPT_MASK_5"},
    {160, "MESH_DATA_READ"},
    {161, "NRF_DUP_RX"},
    {162, "DUP_RX"},
    {163, "DUP_TX"},
    {164, "RADIO_STATE_TX"},
    {165, "TX_PAYLOAD_TOO_LARGE"},
    {166, "RADIO_PROTO_VER_MISMATCH"},
    {167, "RADIO_RECONFIG"},
    {168, "RADIO_RX_FIFO_FULL"},
    {169, "RADIO_TX_FIFO_FULL"},
    {170, "STREAM_MIN_SYNC"},
    {171, "LATENCY_DISCARD"},
    {172, "RAW_OLD_DISCARD"},
    {173, "RECALC_NEXT_SYNC"},
    {174, "STM_OUT_OF_SYNC"},
    {175, "UNKNOWN_QUEUE_TYPE"},
    {176, "FILT_RAW_Q_TOO_SHORT"},
    {177, "FILT_MAX_QUEUE_LENGTH"},
    {178, "BAD_RAW_TIME"},
    {179, "RX_INV_GROUP"},
    {180, "FL_ERASE_FAIL"},
    {181, "FL_ERASE_BF"},
    {182, "FL_ERASE_NP"},
    {183, "FL_WRITE_FAIL"},
    {184, "SKIP_DATA"},
    {185, "ENQ_FAIL"},
    {186, "EMMC_REC_WR_FAIL"},
    {187, "EMMC_REC_NO_WRITE"},
    {188, "NEG_SYNC_JUMP"},
    {189, "RADIO_RX_FIFO_OFLOW"},
    {190, "SD_FILE_DEL_FAIL"},
    {191, "SD_DIR_CLOSE_FAIL"},
    {192, "USART_SPI_INIT"},
    {193, "DOUBLE_MISSED_SAMPLE"},
    {194, "BMA28X_ZERO_READING"},
    {195, "BMP280_ZERO_READING"},
    {196, "ADXL375_ZERO_READING"},
    {197, "GYRO_ZERO_READING"},
    {198, "MAG_ZERO_READING"},
    {199, "EMMC_RD_DATA_GAP"},
    {200, "TX_DATA_GAP"},
    {201, "RX_DATA_GAP"},
    {202, "USB_TX_DATA_GAP"},
    {203, "RNG_BUFF_OFLO"},
    {204, "Q_OVRR_FSD"},
    {205, "Q_OVRR_RAW_ACCEL_MID_G"},
    {206, "Q_OVRR_RAW_ACCEL_HIGH_G"},
    {207, "Q_OVRR_RAW_GYRO"},
    {208, "Q_OVRR_RAW_MAG"},
    {209, "Q_OVRR_RAW_TEMPERATURE"},
    {210, "Q_OVRR_RAW_PRESSURE"},
    {211, "Q_OVRR_RAW_RANGE"},
    {212, "Q_OVRR_RAW_HUMIDTY"},
    {213, "Q_OVRR_RAW"},
    {214, "Q_OVRR_SI"},
    {215, "Q_OVRR_SDO"},
    {216, "Q_OVRR_WIR_PK"},
    {217, "NONFIN_FILT_BMA280"},
    {218, "NONFIN_FILT_BMP280"},
    {219, "NONFIN_FILT_FUSED"},
    {220, "NONFIN_FILT_ADXL375"},
    {221, "NONFIN_FILT_MAX21000"},
    {222, "NONFIN_FILT_HMC5883L"},
    {223, "NONFIN_AP_USB"},
    {224, "EMMC_WR_PROTECT"},
    {225, "EMMC_RW_ERR_R"},
    {226, "EMMC_RW_ERR_W"},
    {227, "EMMC_RW_ERR_O"},
    {228, "EMMC_NOT_READY_R"},
    {229, "EMMC_NOT_READY_W"},
    {230, "EMMC_NOT_READY_O"},
    {231, "EMMC_INV_PARAM_R"},
    {232, "EMMC_INV_PARAM_W"},
    {233, "EMMC_INV_PARAM_I"},
    {234, "EMMC_INV_PARAM_O"},
    {235, "FF_STRM_WRITE"},
    {236, "FF_STRM_READ"},
    {237, "FF_STRM_PUT"},
    {238, "FF_STRM_GET"},
    {239, "CAN_RDY_RESET"},
    {240, "CAN_RDY_TIMEOUT"},
    {241, "CAN_ERR_OTHER"},
    {242, "Q_OVRR_CAN_RX"},
    {243, "SYNCBOX_PROTO_ERR"},
    {244, "FILTER_NSYNC_ZERO"},
    {245, "FILTER_ZERO_WEIGHTS"},
    {246, "Q_OVRR_COMPRESSED"},
    {247, "CAN_TX_PENDING"},
    {248, "SYNC_NOT_CONNECTED"},
    {249, "FULL_SENSOR_INIT_RETRY"},
    {250, "INTERPOL_KX_ACCEL_MID_G"},
    {251, "INTERPOL_KX_ACCEL_HIGH_G"},
    {252, "INTERPOL_KX_GYRO"},
    {253, "INTERPOL_KX_MAG"},
    {254, "INTERPOL_KX_TEMPERATURE"},
    {255, "Q_OVRR_RAW_KX_ACCEL_MID_G"},
    {256, "Q_OVRR_RAW_KX_ACCEL_HIGH_G"},
    {257, "Q_OVRR_RAW_KX_GYRO"},
    {258, "Q_OVRR_RAW_KX_MAG"},
    {259, "Q_OVRR_RAW_KX_TEMPERATURE"},
    {260, "FILTER_Z_WINDOW"},
    {261, "EXTIO_SENSOR_TIME_GAP"},
    {262, "EXTIO_INTERPOL_BMA"},
    {263, "EXTIO_INTERPOL_ADXL"},
    {264, "EXTIO_INTERPOL_MAX"},
    {265, "EXTIO_INTERPOL_HMC"},
    {266, "BUTTON_1_PRESS"},
    {267, "BUTTON_2_PRESS"},
    {268, "EMMC_RD_RETRY_SUCCESS"},
    {269, "EMMC_WR_RETRY_SUCCESS"},
    {270, "SD_DATA_BOUNDRY"},
    {271, "INV_COMPRESSED_DATA"},
    {272, "BATTERY_GENERAL"},
    {273, "BQ27_GENERAL"},
    {274, "EMMC_GENERAL"},
    {275, "RF_SYS_ERROR_STACK_OVERFLOW"},
    {276, "RF_SYS_ERROR_WDT_EVENT"},
    {277, "RF_SYS_ERROR_POWER_EVENT"},
    {278, "SYS_ERROR_CLOCK_EVENT"},
    {279, "ERROR_SOFTDEVICE_EVENT"},
    {280, "ERROR_OVERFLOW_EVENT"},
    {281, "RF_SYS_ERROR_RESET_EVENT"},
    {282, "Unknown_Error"},
    {283, "Unknown_Error"},  // first value past the list
};

// Expected long descriptions of the monitor states, keyed by the same numbers as the user texts.
// Many states share one text: Battery Error covers 5 to 13, 52, 53, 90 and 92. Others carry a full
// sentence, such as 17 and 55. State 93 is described as General Error. The first value past the
// list, 94, expects the empty text, and it is the only past-list case in this file that does not
// expect a word.
constexpr text_case k_monitor_state_t_error_description[] = {
    {0, "Sensor Initialization Failure"},
    {1, "Sensor Initialization Failure"},
    {2, "Sensor Initialization Failure"},
    {3, "Sensor Initialization Failure"},
    {4, "Sensor Initialization Failure"},
    {5, "Battery Error"},
    {6, "Battery Error"},
    {7, "Battery Error"},
    {8, "Battery Error"},
    {9, "Battery Error"},
    {10, "Battery Error"},
    {11, "Battery Error"},
    {12, "Battery Error"},
    {13, "Battery Error"},
    {14, "Radio Error"},
    {15, "Radio Error"},
    {16, "Radio Error"},
    {17, "Asserted when data is being buffered thru the EMMC rather then passing straight thru the queues."},
    {18, "RF Setup Error"},
    {19, "RF Setup Error"},
    {20, "RF Setup Error"},
    {21, "RF Setup Error"},
    {22, "RF Setup Error"},
    {23, "Target AP ID is not specified in the INI file."},
    {24, "Coding error, rf packet too large to transmit."},
    {25, "Bus Error"},
    {26, "Bus Error"},
    {27, "No calibration data."},
    {28, "Device ID in cal data does not match sensor ID."},
    {29, "Filesystem Error"},
    {30, "General Error"},
    {31, "EMMC Error"},
    {32, "Filesystem Error"},
    {33, "Filesystem Error"},
    {34, "Filesystem Error"},
    {35, "Filesystem Error"},
    {36, "Config Settings Invalid"},
    {37, "Stack overflow"},
    {38, "Configuration error, config structure invalid."},
    {39, "Hardware Error"},
    {40, "Code error, pins in incorrect state and drawing un-necessary power."},
    {41, "Bus Error"},
    {42, "Calibration file is invald."},
    {43, "BQ27 Over temperature."},
    {44, "General Error"},
    {45, "General Error"},
    {46, "Invalid Timezone Set"},
    {47, "General Error"},
    {48, "RF Comm Error"},
    {49, "RF Comm Error"},
    {50, "General Error"},
    {51, "General Error"},
    {52, "Battery Error"},
    {53, "Battery Error"},
    {54, "AP Not Visible"},
    {55, "The nRF will occasionally fill up its internal RX buffer, and this will be asserted if that happens."},
    {56, "Ranging Error"},
    {57, "Ranging Error"},
    {58, "Ranging Error"},
    {59, "Ranging Error"},
    {60, "Bus Error"},
    {61, "General Error"},
    {62, "Sensor Initialization Failure"},
    {63, "Reading all zeros from sensor."},
    {64, "Reading all zeros from sensor."},
    {65, "Reading all zeros from sensor."},
    {66, "Reading all zeros from sensor."},
    {67, "Reading all zeros from sensor."},
    {68, "Sensor force-read of sample"},
    {69, "Sensor force-read of sample"},
    {70, "Sensor force-read of sample"},
    {71, "AP not transfering data to host fast enough and intentionally back logging wireless communications."},
    {72, "Filesystem Error"},
    {73, "EMMC Error"},
    {74, "Default calibration data coefficients have invalid values."},
    {75, "User calibration data coefficients have invalid values."},
    {76, "Filter N samples is zero."},
    {77, "Filter params and settings are not setup properly to calculate filter paramaters"},
    {78, "Code error, re-dock sensor and undock."},
    {79, "Filter Error"},
    {80, "EXTIO Error"},
    {81, "Temperature Range Error"},
    {82, "Filter Error"},
    {83, "Flash Settings"},
    {84, "Dirty Filesystem"},
    {85, "Clock Not Set"},
    {86, "SKUX CAN Error"},
    {87, "Pipeline Init Fail"},
    {88, "Battery Capacity Error"},
    {89, "Unsupported PCB"},
    {90, "Battery Error"},
    {91, "Device ID in user cal data does not match sensor ID."},
    {92, "Battery Error"},
    {93, "General Error"},
    {94, ""},  // first value past the list
};

// Expected short descriptions of the monitor states, a coarser grouping than the long one. State
// 17, a full sentence in the long table, is Radio Error here, and 23 and 36 share Configuration
// Error. Some groups differ between the two tables: 59 is Ranging Error in the long table but
// Sensor Error here, and 90 is BQ27 No Comm here against Battery Error there. State 93 keeps
// General Error, and the value past the list, 94, expects Unknown Error.
constexpr text_case k_monitor_state_t_error_description_sort[] = {
    {0, "Sensor Error"},
    {1, "Sensor Error"},
    {2, "Sensor Error"},
    {3, "Sensor Error"},
    {4, "Sensor Error"},
    {5, "Battery Error"},
    {6, "Battery Error"},
    {7, "Battery Error"},
    {8, "Battery Error"},
    {9, "Battery Error"},
    {10, "Battery Error"},
    {11, "Battery Error"},
    {12, "Battery Error"},
    {13, "Battery Error"},
    {14, "Radio Error"},
    {15, "Radio Error"},
    {16, "Radio Error"},
    {17, "Radio Error"},
    {18, "Radio Error"},
    {19, "Radio Error"},
    {20, "Radio Error"},
    {21, "Radio Error"},
    {22, "Radio Error"},
    {23, "Configuration Error"},
    {24, "Protocol"},
    {25, "Bus Error"},
    {26, "Bus Error"},
    {27, "No Cal Data Error"},
    {28, "Calibration Data Error"},
    {29, "Filesystem Full Error"},
    {30, "Filesystem Error"},
    {31, "Filesystem Error"},
    {32, "Filesystem Error"},
    {33, "Filesystem Error"},
    {34, "Filesystem Error"},
    {35, "Filesystem Error"},
    {36, "Configuration Error"},
    {37, "Stack Overflow Error"},
    {38, "Configuration Error"},
    {39, "Hardware"},
    {40, "Hardware"},
    {41, "USB Error"},
    {42, "Invalid Calibration Error"},
    {43, "Temperature Range Error"},
    {44, "General Error"},
    {45, "General Error"},
    {46, "Configuration Error"},
    {47, "General Error"},
    {48, "Radio Error"},
    {49, "Radio Error"},
    {50, "General Error"},
    {51, "General Error"},
    {52, "Battery Error"},
    {53, "Battery Error"},
    {54, "Radio Error"},
    {55, "General Error"},
    {56, "General Error"},
    {57, "General Error"},
    {58, "General Error"},
    {59, "Sensor Error"},
    {60, "Bus Error"},
    {61, "Configuration Error"},
    {62, "Configuration Error"},
    {63, "Sensor Error"},
    {64, "Sensor Error"},
    {65, "Sensor Error"},
    {66, "Sensor Error"},
    {67, "Sensor Error"},
    {68, "Sensor Error"},
    {69, "Sensor Error"},
    {70, "Sensor Error"},
    {71, "General Error"},
    {72, "Filesystem Error"},
    {73, "EMMC Error"},
    {74, "Calibration Error"},
    {75, "Calibration Error"},
    {76, "Filter Error"},
    {77, "Filter Error"},
    {78, "Filter Error"},
    {79, "Filter Error"},
    {80, "Sensor Error"},
    {81, "Temperature Range Error"},
    {82, "Filter Error"},
    {83, "Flash Settings"},
    {84, "Dirty Filesystem"},
    {85, "Clock Not Set"},
    {86, "SKUX CAN Error"},
    {87, "Pipeline Init Fail"},
    {88, "Battery Capacity Error"},
    {89, "Unsupported PCB"},
    {90, "BQ27 No Comm"},
    {91, "User Calibration Data Error"},
    {92, "Battery Error"},
    {93, "General Error"},
    {94, "Unknown Error"},  // first value past the list
};

constexpr text_case k_monitor_error_classification_t_to_str[] = {
    {0, "NONE"}, {1, "HARDWARE"}, {2, "FIRMWARE"}, {3, "???"},  // first value past the list
};

constexpr text_case k_error_level_t_to_str[] = {
    {0, "Info"}, {1, "Warning"}, {2, "Error"}, {3, "???"},  // first value past the list
};

// Expected texts of the first-generation error ids. Each value from 0 to 83 prints its own
// enumerator name, E_ prefix included. This is the only table in this file whose listed texts
// repeat the names exactly.
constexpr text_case k_wmtk_monitor_error_id_str[] = {
    {0, "E_OK"},
    {1, "E_EVENT_OVERFLOW"},
    {2, "E_BUFFER_OVERFLOW"},
    {3, "E_SD_RESPONSE_TIMEOUT"},
    {4, "E_SD_R1_INVALID"},
    {5, "E_SD_R1_PARAM_ERROR"},
    {6, "E_SD_R1_ADDRESS_ERROR"},
    {7, "E_SD_R1_ERASE_SEQ_ERROR"},
    {8, "E_SD_R1_CRC_ERROR"},
    {9, "E_SD_R1_ILLEGAL_CMD"},
    {10, "E_SD_R1_ERASE_RESET"},
    {11, "E_SD_CMD_0"},
    {12, "E_SD_CMD_8"},
    {13, "E_SD_CMD_55"},
    {14, "E_SD_CMD_41"},
    {15, "E_SD_CMD_16"},
    {16, "E_SD_CMD_24"},
    {17, "E_SD_CMD_17"},
    {18, "E_SD_CMD_9"},
    {19, "E_SD_CMD_OTHER"},
    {20, "E_SD_BAD_SIZE"},
    {21, "E_SD_STATE"},
    {22, "E_SD_BUFFER_FULL"},
    {23, "E_SD_CMD_8_FORMAT"},
    {24, "E_SD_CMD_8_VOLTAGE"},
    {25, "E_SD_CMD_8_CHECK"},
    {26, "E_SD_WRITE_CRC"},
    {27, "E_SD_READ_CRC"},
    {28, "E_SD_CSD_CRC"},
    {29, "E_SD_WRITE_ERROR"},
    {30, "E_SD_WRITE_OTHER"},
    {31, "E_SD_PROCESS"},
    {32, "E_UART_COLLISION"},
    {33, "E_DECIMATE_OVERFLOW1"},
    {34, "E_DECIMATE_OVERFLOW2"},
    {35, "E_DECIMATE_NEG1"},
    {36, "E_DECIMATE_NEG2"},
    {37, "E_WIRELESS_BUFFER_OVERFLOW"},
    {38, "E_SPI_TIMEOUT"},
    {39, "E_DEBUG_1"},
    {40, "E_DEBUG_2"},
    {41, "E_DEBUG_3"},
    {42, "E_DEBUG_4"},
    {43, "E_DEBUG_5"},
    {44, "E_DEBUG_6"},
    {45, "E_DEBUG_7"},
    {46, "E_DEBUG_8"},
    {47, "E_DEBUG_9"},
    {48, "E_DEBUG_10"},
    {49, "E_DEBUG_11"},
    {50, "E_DEBUG_12"},
    {51, "E_DEBUG_13"},
    {52, "E_DEBUG_14"},
    {53, "E_DEBUG_15"},
    {54, "E_DEBUG_16"},
    {55, "E_OSC_FAULT"},
    {56, "E_DCO_FAULT"},
    {57, "E_LF_FAULT"},
    {58, "E_XT1_FAULT"},
    {59, "E_OFF_BATTERY"},
    {60, "E_OFF_SPIN"},
    {61, "E_OFF_ALWAYS"},
    {62, "E_OFF_WIRELESS"},
    {63, "E_OFF_HALT"},
    {64, "E_WDT_RESET"},
    {65, "E_INVALID_CONFIG"},
    {66, "E_DEBUG_17"},
    {67, "E_DEBUG_18"},
    {68, "E_DEBUG_19"},
    {69, "E_DEBUG_20"},
    {70, "E_DEBUG_21"},
    {71, "E_DEBUG_22"},
    {72, "E_DEBUG_23"},
    {73, "E_DEBUG_24"},
    {74, "E_DEBUG_25"},
    {75, "E_DEBUG_26"},
    {76, "E_DEBUG_27"},
    {77, "E_DEBUG_28"},
    {78, "E_DEBUG_29"},
    {79, "E_DEBUG_30"},
    {80, "E_DEBUG_31"},
    {81, "E_DEBUG_32"},
    {82, "E_ISR_OVER_RUN"},
    {83, "E_STANDBY"},
    {84, "E_UNKNOWN"},  // first value past the list
};

// These short aliases let each row of the tables below hold ten values, with the row comment
// naming the first index of the row. Through auto they take the enumerators' own types, which the
// typed arrays below hold.
constexpr auto HW = MONITOR_ERROR_CLASSIFICATION_HARDWARE;
constexpr auto FW = MONITOR_ERROR_CLASSIFICATION_FIRMWARE;
constexpr auto NO = MONITOR_ERROR_CLASSIFICATION_NONE;
// MIN, WRN and CRI stand for the minimum, warning and critical levels, which print as Info,
// Warning and Error.
constexpr auto MIN = ERROR_LEVEL_MINIMUM;
constexpr auto WRN = ERROR_LEVEL_WARNING;
constexpr auto CRI = ERROR_LEVEL_CRITICAL;

// Expected classification of each monitor state, indexed by state number: the element at index v
// is compared with the classification of state v. Each row holds ten states and its comment names
// the first index, so state 11, the second element of the 10 row, expects FW. The array has 94
// elements, 0 to 93, and its length bounds the test loop, so the loop checks only as many states
// as listed here. Index 93, ERROR_STATE_LAST, expects the none class.
constexpr monitor_error_classification_t k_state_classification[] = {
    HW, HW, HW, HW, HW, HW, HW, HW, HW, HW,  // 0..
    HW, FW, FW, HW, HW, HW, HW, FW, FW, FW,  // 10..
    FW, FW, FW, FW, FW, HW, HW, FW, FW, FW,  // 20..
    FW, HW, FW, HW, HW, FW, FW, FW, FW, HW,  // 30..
    HW, HW, FW, HW, FW, FW, FW, FW, FW, FW,  // 40..
    FW, FW, HW, HW, FW, FW, FW, FW, FW, FW,  // 50..
    FW, FW, FW, HW, HW, HW, HW, HW, FW, FW,  // 60..
    FW, FW, FW, HW, FW, FW, FW, FW, FW, FW,  // 70..
    FW, HW, FW, FW, FW, FW, FW, FW, FW, HW,  // 80..
    HW, FW, HW, NO,                          // 90..
};

// Expected classification of each monitor event, laid out like the state table with ten values per
// row. It has 283 elements, 0 to 282, so the limit value 282 is checked as well and expects the
// none class, and 283 is checked after the loop. For example, event 105 is the sixth element of
// the 100 row and expects FW, while its neighbors 100 to 104 and 106 to 109 expect HW.
constexpr monitor_error_classification_t k_event_classification[] = {
    FW, FW, FW, HW, HW, HW, HW, HW, HW, HW,  // 0..
    HW, FW, FW, FW, FW, HW, FW, FW, FW, FW,  // 10..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 20..
    FW, FW, FW, FW, HW, FW, FW, FW, FW, FW,  // 30..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 40..
    HW, HW, HW, HW, HW, HW, HW, FW, FW, FW,  // 50..
    FW, FW, FW, FW, FW, HW, FW, FW, FW, HW,  // 60..
    FW, FW, FW, HW, FW, FW, FW, FW, FW, HW,  // 70..
    FW, FW, FW, FW, FW, FW, HW, HW, HW, HW,  // 80..
    HW, HW, HW, HW, HW, HW, HW, HW, HW, HW,  // 90..
    HW, HW, HW, HW, HW, FW, HW, HW, HW, HW,  // 100..
    HW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 110..
    FW, FW, FW, FW, FW, FW, HW, HW, HW, HW,  // 120..
    HW, HW, HW, HW, HW, HW, HW, HW, HW, HW,  // 130..
    HW, HW, FW, FW, FW, FW, FW, FW, FW, FW,  // 140..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 150..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 160..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 170..
    HW, HW, HW, HW, FW, FW, FW, FW, FW, FW,  // 180..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 190..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 200..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 210..
    FW, FW, FW, FW, HW, HW, HW, HW, HW, HW,  // 220..
    HW, HW, HW, HW, HW, FW, FW, FW, FW, FW,  // 230..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 240..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 250..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 260..
    FW, FW, FW, FW, FW, FW, FW, FW, FW, FW,  // 270..
    FW, FW, NO,                              // 280..
};

// Expected level of each monitor state, in the same layout and with the same 94 elements as the
// state classification, and read in the same loop with the same index. In the 10 row, state 11
// expects MIN, 13 expects CRI and 18 expects WRN, and index 93, ERROR_STATE_LAST, expects MIN. The
// loop bound comes from the classification array alone and indexes this array with it, so the two
// arrays must keep the same length.
constexpr error_level_t k_state_level[] = {
    CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI,  // 0..
    CRI, MIN, MIN, CRI, CRI, CRI, CRI, MIN, WRN, WRN,  // 10..
    CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, WRN,  // 20..
    MIN, CRI, WRN, CRI, CRI, CRI, WRN, CRI, CRI, MIN,  // 30..
    MIN, CRI, WRN, CRI, CRI, CRI, WRN, MIN, WRN, MIN,  // 40..
    MIN, WRN, CRI, CRI, MIN, MIN, CRI, CRI, CRI, CRI,  // 50..
    CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI,  // 60..
    CRI, MIN, CRI, CRI, CRI, CRI, CRI, CRI, CRI, CRI,  // 70..
    CRI, CRI, CRI, CRI, WRN, WRN, CRI, CRI, MIN, CRI,  // 80..
    CRI, MIN, WRN, MIN,                                // 90..
};

}  // namespace

// Checks every text function against its case table. Each call passes the function, the function's
// name as text and the table. Every table ends with the first value past its list, so each
// function is also held to its answer for a value the enumeration does not list.
TEST(VocabTables, EveryTextOfStatesEventsAndErrorIds) {
    // State user texts, 0 to 94, with both 93 and 94 expecting UNKNOWN.
    expect_texts(monitor_state_t_to_user_str, "monitor_state_t_to_user_str", k_monitor_state_t_to_user_str);
    // Event user texts, 0 to 283, which covers both the limit 282 and the value one past it.
    expect_texts(monitor_events_t_to_user_str, "monitor_events_t_to_user_str", k_monitor_events_t_to_user_str);
    // Long state descriptions, 0 to 94, where 94 expects the empty text.
    expect_texts(monitor_state_t_error_description, "monitor_state_t_error_description",
                 k_monitor_state_t_error_description);
    // Short state descriptions, 0 to 94, where 94 expects Unknown Error.
    expect_texts(monitor_state_t_error_description_sort, "monitor_state_t_error_description_sort",
                 k_monitor_state_t_error_description_sort);
    // Classification texts, 0 to 3.
    expect_texts(monitor_error_classification_t_to_str, "monitor_error_classification_t_to_str",
                 k_monitor_error_classification_t_to_str);
    // Level texts, 0 to 3, where the minimum level is expected to print as Info.
    expect_texts(error_level_t_to_str, "error_level_t_to_str", k_error_level_t_to_str);
    // Error id texts, 0 to 84, where 84 expects E_UNKNOWN.
    expect_texts(wmtk_monitor_error_id_str, "wmtk_monitor_error_id_str", k_wmtk_monitor_error_id_str);
}

// Checks the mappings from state to classification, from state to level and from event to
// classification. Each mapping is compared element by element with its expected array, then once
// at the first value past that array.
TEST(VocabTables, StateClassificationLevelAndEventClassification) {
    // The bound is the element count of the classification array, 94, cast to int so that it
    // compares with the signed index v. std::size comes from <iterator>.
    for (int v = 0; v < static_cast<int>(std::size(k_state_classification)); ++v) {
        // The int is cast to the enum type before the call, so every number, 93 included, reaches
        // the function as a monitor_state_t. The streamed state number is appended to the failure
        // message and names the failing case.
        EXPECT_EQ(monitor_state_t_to_monitor_error_classification_t(static_cast<monitor_state_t>(v)),
                  k_state_classification[v])
            << "state " << v;
        // Indexes the level array with the same v, so this line relies on that array having at
        // least as many elements as the classification array.
        EXPECT_EQ(error_log_get_error_level_from_state(static_cast<monitor_state_t>(v)), k_state_level[v])
            << "state " << v;
    }
    // first values past the list
    EXPECT_EQ(monitor_state_t_to_monitor_error_classification_t(static_cast<monitor_state_t>(94)),
              MONITOR_ERROR_CLASSIFICATION_NONE);
    // Like the classification check just above it, which expects the none class, the level of 94
    // is expected to be the minimum. These are the same answers as for 93, so the two mappings
    // give one fallback for the count value and for the value past it.
    EXPECT_EQ(error_log_get_error_level_from_state(static_cast<monitor_state_t>(94)), ERROR_LEVEL_MINIMUM);
    // The event loop runs from 0 to 282 over the 283 elements of the event array, so
    // ERROR_MAX_EVENT_ELEMENT itself falls inside the loop and expects the none class.
    for (int v = 0; v < static_cast<int>(std::size(k_event_classification)); ++v) {
        // Each event number is cast to monitor_events_t before the call, and the streamed number
        // names the failing event.
        EXPECT_EQ(monitor_events_t_to_monitor_error_classification_t(static_cast<monitor_events_t>(v)),
                  k_event_classification[v])
            << "event " << v;
    }
    // 283 is the first value past the event list and, like 282, is expected to map to the none
    // class.
    EXPECT_EQ(monitor_events_t_to_monitor_error_classification_t(static_cast<monitor_events_t>(283)),
              MONITOR_ERROR_CLASSIFICATION_NONE);
}
