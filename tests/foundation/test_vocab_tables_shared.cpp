// Expected texts and numbers of the firmware-shared vocabularies (record types, sync box, hardware, radio modes, configuration), kept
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
static_assert(SD_STRUCTURE_TYPE_PADDING == 0);
// Together with the assert above, these assertions fix the record-type numbers to run without gaps
// from 0 up to LAST_ELEMENT at 15. The tables below write these numbers as literals, so if an
// enumerator is renumbered, the build fails here. Without these checks, the numbers would shift
// silently and each table row would test the wrong text.
static_assert(SD_STRUCTURE_TYPE_FILE_HEADER == 1);
static_assert(SD_STRUCTURE_TYPE_DATA == 2);
static_assert(SD_STRUCTURE_TYPE_ERROR_STATE == 3);
static_assert(SD_STRUCTURE_TYPE_ERROR_EVENT == 4);
static_assert(SD_STRUCTURE_TYPE_CALIBRATION_DATA == 5);
static_assert(SD_STRUCTURE_TYPE_CONFIG_VALUE == 6);
static_assert(SD_STRUCTURE_TYPE_DATA_RAW == 7);
static_assert(SD_STRUCTURE_TYPE_DATA_SI == 8);
static_assert(SD_STRUCTURE_TYPE_STRING == 9);
static_assert(SD_STRUCTURE_TYPE_METRICS == 10);
static_assert(SD_STRUCTURE_TYPE_BUTTON_PRESS == 11);
static_assert(SD_STRUCTURE_TYPE_DATA_RANGE == 12);
static_assert(SD_STRUCTURE_TYPE_DATA_COMPRESSED == 13);
static_assert(SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET == 14);
static_assert(SD_STRUCTURE_TYPE_LAST_ELEMENT == 15);
// Calibration types have no LAST_ELEMENT enumerator. So k_calibration_type_t_to_str uses 3, one
// past KX, as its only out-of-range probe.
static_assert(CALIBRATION_TYPE_DEFAULT == 0);
static_assert(CALIBRATION_TYPE_USER == 1);
static_assert(CALIBRATION_TYPE_KX == 2);
// CAN command numbers run from 0 to 7. CAN_CMD_LAST_ELEMENT at 8 has its own text in
// k_can_cmd_types_t_to_str, so the probe past the list there is 9, not 8.
static_assert(CAN_CMD_SET == 0);
static_assert(CAN_CMD_QUERY == 1);
static_assert(CAN_CMD_PING == 2);
static_assert(CAN_CMD_EDGE_DETECT == 3);
static_assert(CAN_CMD_ERROR == 4);
static_assert(CAN_CMD_HEARTBEAT == 5);
static_assert(CAN_CMD_EXTERNAL_SENSOR_DATA == 6);
static_assert(CAN_CMD_EXTERNAL_SENSOR_TIMESTAMP == 7);
static_assert(CAN_CMD_LAST_ELEMENT == 8);
// Edge kinds and sync-box pin kinds each have only the values 0 and 1 and no closing enumerator.
// Their text tables therefore probe 2.
static_assert(CAN_EDGE_FALLING_EDGE == 0);
static_assert(CAN_EDGE_RISING_EDGE == 1);
static_assert(CAN_SYNC_BOX_PIN_INPUT == 0);
static_assert(CAN_SYNC_BOX_PIN_OUTPUT == 1);
static_assert(CAN_PACKET_STATUS_CMD_SET_SUCCESS == 0);
static_assert(CAN_PACKET_STATUS_CMD_SET_FAILURE == 1);
static_assert(CAN_PACKET_STATUS_CMD_QUERY_SUCCESS == 2);
static_assert(CAN_PACKET_STATUS_CMD_QUERY_FAILURE == 3);
static_assert(CAN_PACKET_STATUS_CMD_PING_SUCCESS == 4);
static_assert(CAN_PACKET_STATUS_CMD_PING_FAILURE == 5);
static_assert(CAN_PACKET_STATUS_CMD_RECORD_SUCCESS == 6);
static_assert(CAN_PACKET_STATUS_CMD_RECORD_FAILURE == 7);
static_assert(CAN_PACKET_STATUS_CMD_PACKET_DUPLICATE == 8);
static_assert(CAN_PACKET_STATUS_CMD_PACKET_INVALID == 9);
static_assert(CAN_PACKET_STATUS_CMD_UNHANDLED_CMD == 10);
static_assert(CAN_PACKET_STATUS_CMD_HEARTBEAT_SUCCESS == 11);
static_assert(CAN_PACKET_STATUS_CMD_HEARTBEAT_FAILURE == 12);
// Set commands and query commands are each numbered from 0 on their own. A number such as 1 names
// a different command in each vocabulary, so it only has meaning together with its type.
static_assert(CAN_SET_CMD_SET_OUTPUT_PIN == 0);
static_assert(CAN_SET_CMD_SET_LED_COLOR == 1);
static_assert(CAN_SET_CMD_LAST_ELEMENT == 2);
static_assert(CAN_QUERY_CMD_GET_OUTPUT_PIN == 0);
static_assert(CAN_QUERY_CMD_GET_INPUT_PIN == 1);
static_assert(CAN_QUERY_CMD_GET_MODE == 2);
static_assert(CAN_QUERY_CMD_GET_LED_COLOR == 3);
static_assert(CAN_QUERY_CMD_GET_ERROR_STATE == 4);
static_assert(CAN_QUERY_CMD_GET_LAST_ERROR_STATE == 5);
static_assert(CAN_QUERY_CMD_GET_PCB_VERSION == 6);
static_assert(CAN_QUERY_CMD_GET_UID_LOW == 7);
static_assert(CAN_QUERY_CMD_GET_UID_MID == 8);
static_assert(CAN_QUERY_CMD_GET_UID_HIGH == 9);
static_assert(CAN_QUERY_CMD_GET_CAN_ERRORS == 10);
static_assert(CAN_QUERY_CMD_GET_OUTPUT_ERRORS == 11);
static_assert(CAN_QUERY_CMD_GET_INPUT_ERRORS == 12);
static_assert(CAN_QUERY_CMD_GET_FIRMWARE_VERSION == 13);
static_assert(CAN_QUERY_CMD_GET_LAST_ELEMENT == 14);
// External sensor kinds run from 0 to 5, and LAST_ELEMENT is at 6. The text table gives 6 its own
// text and probes 7.
static_assert(CAN_EXTERNAL_SENSOR_CONTROLLER == 0);
static_assert(CAN_EXTERNAL_SENSOR_ACCEL_MID_G == 1);
static_assert(CAN_EXTERNAL_SENSOR_ACCEL_HIGH_G == 2);
static_assert(CAN_EXTERNAL_SENSOR_GYRO == 3);
static_assert(CAN_EXTERNAL_SENSOR_MAG == 4);
static_assert(CAN_EXTERNAL_SENSOR_TEMPERATURE == 5);
static_assert(CAN_EXTERNAL_SENSOR_LAST_ELEMENT == 6);
// Mesh data types end at 4 with no closing enumerator, so k_wireless_mesh_data_type_t_to_str
// probes 5 directly.
static_assert(WIRELESS_MESH_DATA_TYPE_NONE == 0);
static_assert(WIRELESS_MESH_DATA_TYPE_MINIMUM_SYNC == 1);
static_assert(WIRELESS_MESH_DATA_TYPE_MAX_LATENCY_MS == 2);
static_assert(WIRELESS_MESH_DATA_TYPE_POWER_OFF_VESK == 3);
static_assert(WIRELESS_MESH_DATA_TYPE_EPOCH_SECOND == 4);
// Hardware ids do not start at 0: they run in sequence from 2048 to LAST_ELEMENT at 2055. The
// suffixes in the names do not follow the numbers: 2_5 is 2050 and 2_9_R1 is 2053. The text table
// therefore probes 2047 below the range as well as 2055 and 2056 above it.
static_assert(HARDWARE_ID_2_0 == 2048);
static_assert(HARDWARE_ID_2_1 == 2049);
static_assert(HARDWARE_ID_2_5 == 2050);
static_assert(HARDWARE_ID_2_6 == 2051);
static_assert(HARDWARE_ID_2_9 == 2052);
static_assert(HARDWARE_ID_2_9_R1 == 2053);
static_assert(HARDWARE_ID_2_10 == 2054);
static_assert(HARDWARE_ID_LAST_ELEMENT == 2055);
// Monitor products have two entries. LAST_ELEMENT at 2 is what both monitor-product text tables
// use as their out-of-range probe. Most other vocabularies here instead give LAST_ELEMENT a text
// of its own.
static_assert(MONITOR_PRODUCT_VESK == 0);
static_assert(MONITOR_PRODUCT_AP == 1);
static_assert(MONITOR_PRODUCT_LAST_ELEMENT == 2);
// Three SD metric kinds with no closing enumerator, so the metric text table probes 3.
static_assert(SD_METRIC_WIRELESS == 0);
static_assert(SD_METRIC_WIRELESS_MESH == 1);
static_assert(SD_METRIC_BATTERY == 2);
// USB payload types run from 0 to 8, and LAST_ELEMENT at 9 has its own expected text. The probe
// past the list is 10.
static_assert(USB_PAYLOAD_TYPE_UNUSED == 0);
static_assert(USB_PAYLOAD_TYPE_SENSOR_SAMPLE == 1);
static_assert(USB_PAYLOAD_TYPE_AP_STATS == 2);
static_assert(USB_PAYLOAD_TYPE_GENERIC_WIRELESS_PACKET == 3);
static_assert(USB_PAYLOAD_TYPE_AP_EVENT_COUNT == 4);
static_assert(USB_PAYLOAD_TYPE_AP_ERROR_STATE == 5);
static_assert(USB_PAYLOAD_TYPE_SYNC_BOX_DATA == 6);
static_assert(USB_PAYLOAD_TYPE_COMPRESSED_SENSOR_SAMPLE == 7);
static_assert(USB_PAYLOAD_TYPE_AP_SENSOR_STATUS_DATA == 8);
static_assert(USB_PAYLOAD_TYPE_LAST_ELEMENT == 9);
// Button events start with 0 for no event. Then come three groups of three (single press, 3 s
// hold, 7 s hold) for button 1, button 2 and both buttons. Each number is therefore 1 + 3 × group
// + kind: both buttons held 7 s is 1 + 3×2 + 2 = 9.
static_assert(BUTTON_ANY_NO_EVENT == 0);
static_assert(BUTTON_1_SINGLE_PRESS == 1);
static_assert(BUTTON_1_HOLD_DOWN_3S == 2);
static_assert(BUTTON_1_HOLD_DOWN_7S == 3);
static_assert(BUTTON_2_SINGLE_PRESS == 4);
static_assert(BUTTON_2_HOLD_DOWN_3S == 5);
static_assert(BUTTON_2_HOLD_DOWN_7S == 6);
static_assert(BUTTON_1_2_SINGLE_PRESS == 7);
static_assert(BUTTON_1_2_HOLD_DOWN_3S == 8);
static_assert(BUTTON_1_2_HOLD_DOWN_7S == 9);
// Radio modes run from 0 to 9, and ENUM_LAST_ELEMENT is at 10. All three radio-mode text functions
// give 10 a text and are probed at 11. The WIRELESS_PROTOCOL hint text lists the same 0 to 9
// numbering.
static_assert(WIRELESS_V2_RADIO_MODE_OFF == 0);
static_assert(WIRELESS_V2_RADIO_MODE_MESH_ONLY == 1);
static_assert(WIRELESS_V2_RADIO_MODE_STREAM_TX == 2);
static_assert(WIRELESS_V2_RADIO_MODE_STREAM_RX == 3);
static_assert(WIRELESS_V2_RADIO_MODE_BASIC == 4);
static_assert(WIRELESS_V2_RADIO_MODE_LISTEN == 5);
static_assert(WIRELESS_V2_RADIO_MODE_CARRIER == 6);
static_assert(WIRELESS_V2_RADIO_MODE_SPEW == 7);
static_assert(WIRELESS_V2_RADIO_MODE_CARRIER_SWEEP == 8);
static_assert(WIRELESS_V2_RADIO_MODE_STREAM_TX_RAPID == 9);
static_assert(WIRELESS_V2_RADIO_MODE_ENUM_LAST_ELEMENT == 10);
// Configuration value numbers run from 0 to 48, and LAST_ELEMENT is at 49. These numbers index
// k_config_rows and k_packing_slot directly, so these asserts also keep the row order of both
// arrays correct. Numbers 30 to 32 are filled by the UNUSED enumerators.
static_assert(CONFIG_V2_OUTPUT_RATE == 0);
static_assert(CONFIG_V2_OUTPUT_RATE_WIRELESS_DIVIDER == 1);
static_assert(CONFIG_V2_ENABLE_ACCEL == 2);
static_assert(CONFIG_V2_ENABLE_GYRO == 3);
static_assert(CONFIG_V2_ENABLE_MAG == 4);
static_assert(CONFIG_V2_ENABLE_PRESSURE == 5);
static_assert(CONFIG_V2_FILE_FORMAT == 6);
static_assert(CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING == 7);
static_assert(CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING == 8);
static_assert(CONFIG_V2_WIRELESS_PROTOCOL == 9);
static_assert(CONFIG_V2_WIRELESS_CHANNEL == 10);
static_assert(CONFIG_V2_WIRELESS_TX_POWER == 11);
static_assert(CONFIG_V2_WIRELESS_LATENCY_MS == 12);
static_assert(CONFIG_V2_WIRELESS_GROUP_CODE == 13);
static_assert(CONFIG_V2_WIRELESS_TX_MASK == 14);
static_assert(CONFIG_V2_WIRELESS_TARGET_AP_ID == 15);
static_assert(CONFIG_V2_WIRELESS_DEBUG_CONTROL == 16);
static_assert(CONFIG_V2_FILTER_MODE == 17);
static_assert(CONFIG_V2_FILTER_MAX_LATENCY_MS == 18);
static_assert(CONFIG_V2_SD_CARD_BUFFERING == 19);
static_assert(CONFIG_V2_BATTERY_CUTOFF == 20);
static_assert(CONFIG_V2_LED_MODE == 21);
static_assert(CONFIG_V2_BUTTON_MODE == 22);
static_assert(CONFIG_V2_EXTERNAL_COMMUNICATIONS_MODE == 23);
static_assert(CONFIG_V2_LCD_DISPLAY_ENABLE == 24);
static_assert(CONFIG_V2_LCD_DISPLAY_ANGLE == 25);
static_assert(CONFIG_V2_NUMBER_OF_APS == 26);
static_assert(CONFIG_V2_DEBUG_LCD_ENABLE == 27);
static_assert(CONFIG_V2_ENABLE_USB_CDC_ACM_VCOM == 28);
static_assert(CONFIG_V2_ENABLE_AP_DATA_STREAMING == 29);
static_assert(CONFIG_V2_UNUSED2 == 30);
static_assert(CONFIG_V2_UNUSED3 == 31);
static_assert(CONFIG_V2_UNUSED4 == 32);
static_assert(CONFIG_V2_DISABLE_CALIBRATION_DATA == 33);
static_assert(CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_MID == 34);
static_assert(CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_HIGH == 35);
static_assert(CONFIG_V2_RAW_RATE_OVERRIDE_GYRO == 36);
static_assert(CONFIG_V2_RAW_RATE_OVERRIDE_MAG == 37);
static_assert(CONFIG_V2_RANGE_OVERRIDE_ACCEL_MID == 38);
static_assert(CONFIG_V2_RANGE_OVERRIDE_GYRO == 39);
static_assert(CONFIG_V2_RANGE_OVERRIDE_MAG == 40);
static_assert(CONFIG_V2_LOGGING_BEHAVIOR == 41);
static_assert(CONFIG_V2_ENABLE_RANGING == 42);
static_assert(CONFIG_V2_SENSOR_INDEX == 43);
static_assert(CONFIG_V2_SENSOR_COUNT == 44);
static_assert(CONFIG_V2_MOUNT_MODE == 45);
static_assert(CONFIG_V2_WIRELESS_MESH_CHANNEL == 46);
static_assert(CONFIG_V2_WIRELESS_DOCKING_BEHAVIOR == 47);
static_assert(CONFIG_V2_STANDBY_MODE == 48);
static_assert(CONFIG_V2_VALUE_LAST_ELEMENT == 49);
static_assert(CONFIG_V2_STRING_LABEL_0 == 0);
static_assert(CONFIG_V2_STRING_LABEL_1 == 1);
static_assert(CONFIG_V2_STRING_LABEL_2 == 2);
static_assert(CONFIG_V2_STRING_LOCATION == 3);
static_assert(CONFIG_V2_STRING_TIMEZONE == 4);
static_assert(CONFIG_V2_STRING_BUTTON_EVENT_0 == 5);
static_assert(CONFIG_V2_STRING_BUTTON_EVENT_1 == 6);
static_assert(CONFIG_V2_STRING_BUTTON_EVENT_2 == 7);
static_assert(CONFIG_V2_STRING_BUTTON_EVENT_3 == 8);
static_assert(CONFIG_V2_STRING_TIMEZONE_OFFSET == 9);
static_assert(CONFIG_V2_STRING_LAST_VALUE == 10);
// Device data numbers run from 0 to 32, and LAST_ELEMENT is at 33. The device-data table gives 33
// its own text and uses 34 as the probe.
static_assert(DEVICE_DATA_CASE_ID == 0);
static_assert(DEVICE_DATA_SENSOR_ID == 1);
static_assert(DEVICE_DATA_BUTTON_1 == 2);
static_assert(DEVICE_DATA_BUTTON_2 == 3);
static_assert(DEVICE_DATA_DIGITAL_INPUT == 4);
static_assert(DEVICE_DATA_DIGITAL_OUTPUT == 5);
static_assert(DEVICE_DATA_ANALOG_INPUT == 6);
static_assert(DEVICE_DATA_SYNC_VALUE == 7);
static_assert(DEVICE_DATA_EPOCH_MS_OFFSET == 8);
static_assert(DEVICE_DATA_HARDWARE_ID == 9);
static_assert(DEVICE_DATA_MODULE_ID == 10);
static_assert(DEVICE_DATA_FIRMWARE_VERSION == 11);
static_assert(DEVICE_DATA_USB_MILLIVOLTS == 12);
static_assert(DEVICE_DATA_DISK_TOTAL_MEGS == 13);
static_assert(DEVICE_DATA_DISK_USED_MEGS == 14);
static_assert(DEVICE_DATA_STRUCTURE_SUM == 15);
static_assert(DEVICE_DATA_DELETE_OLD_FILES == 16);
static_assert(DEVICE_DATA_CONFIG_VALID == 17);
static_assert(DEVICE_DATA_CALIBRATION_VERSION == 18);
static_assert(DEVICE_DATA_BATTERY_MILLIVOLTS == 19);
static_assert(DEVICE_DATA_BATTERY_CHARGE_STATUS == 20);
static_assert(DEVICE_DATA_BOOTLOADER_VERSION == 21);
static_assert(DEVICE_DATA_COMPILE_DATETIME == 22);
static_assert(DEVICE_DATA_TEMPERATURE_C == 23);
static_assert(DEVICE_DATA_BATTERY_CURRENT_MA == 24);
static_assert(DEVICE_DATA_BATTERY_SOH == 25);
static_assert(DEVICE_DATA_BATTERY_NOMINAL_AVAILABLE_CAPACITY_MAH == 26);
static_assert(DEVICE_DATA_BATTERY_FULL_AVAILABLE_CAPACITY_MAH == 27);
static_assert(DEVICE_DATA_BATTERY_CYCLE_COUNT == 28);
static_assert(DEVICE_DATA_BATTERY_DESIGN_CAPACITY_MAH == 29);
static_assert(DEVICE_DATA_BATTERY_BQ_FW_VERSION == 30);
static_assert(DEVICE_DATA_EXTERNAL_CONTROLLER_FW_DATE == 31);
static_assert(DEVICE_DATA_EXTERNAL_CONTROLLER_FW_HASH == 32);
static_assert(DEVICE_DATA_LAST_ELEMENT == 33);
// Device statistics run from 0 to 15, and LAST_ELEMENT is at 16. Both statistic text tables give
// 16 its full text and probe 17.
static_assert(DEVICE_STATISTIC_NONE == 0);
static_assert(DEVICE_STATISTIC_RSSI == 1);
static_assert(DEVICE_STATISTIC_CPU_PERCENT == 2);
static_assert(DEVICE_STATISTIC_BATTERY_PERCENT == 3);
static_assert(DEVICE_STATISTIC_BATTERY_VOLTAGE_MV == 4);
static_assert(DEVICE_STATISTIC_BATTERY_TIME_TO_EMPTY_MINUTES == 5);
static_assert(DEVICE_STATISTIC_BATTERY_REMAINING_CAPACITY_MAH == 6);
static_assert(DEVICE_STATISTIC_BATTERY_FULL_CHARGE_CAPACITY_MAH == 7);
static_assert(DEVICE_STATISTIC_FILTER_QUEUE_SAMPLES_PER_SECOND == 8);
static_assert(DEVICE_STATISTIC_WIRELESS_QUEUE_SAMPLES_PER_SECOND == 9);
static_assert(DEVICE_STATISTIC_STRUCTURE_SUM == 10);
static_assert(DEVICE_STATISTIC_HARDWARE_ID == 11);
static_assert(DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_HIGH == 12);
static_assert(DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_LOW == 13);
static_assert(DEVICE_STATISTIC_FIRMWARE_DATE == 14);
static_assert(DEVICE_STATISTIC_SCHEMATIC_REVISION == 15);
static_assert(DEVICE_STATISTIC_LAST_ELEMENT == 16);

namespace {

using wmtk_test::expect_texts;
using wmtk_test::text_case;

constexpr text_case k_wmtk_sd_structure_type_t_to_str[] = {
    {0, "PADDING"},
    {1, "FILE_HEADER"},
    {2, "DATA"},
    {3, "ERROR_STATE"},
    {4, "ERROR_EVENT"},
    {5, "CALIBRATION_DATA"},
    {6, "CONFIG_VALUE"},
    {7, "DATA_RAW"},
    {8, "DATA_SI"},
    {9, "STRING"},
    {10, "METRICS"},
    {11, "BUTTON_PRESS"},
    {12, "DATA_RANGE"},
    {13, "DATA_COMPRESSED"},
    {14, "LAST_BUTTON_PRESS_OFFSET"},
    {15, "LAST_ELEMENT"},
    {16, "???"},  // first value past the list
};

// One row per calibration type, plus the probe 3, all on one line.
constexpr text_case k_calibration_type_t_to_str[] = {
    {0, "DEFAULT"}, {1, "USER"}, {2, "KX"}, {3, "???"},  // first value past the list
};

// These texts are spaced words rather than enumerator names, and the two external-sensor commands
// are shortened. Only 8, the last-element value, returns the full underscored enumerator name.
constexpr text_case k_can_cmd_types_t_to_str[] = {
    {0, "CAN CMD SET"},          {1, "CAN CMD QUERY"},
    {2, "CAN CMD PING"},         {3, "CAN CMD EDGE DETECT"},
    {4, "CAN CMD ERROR"},        {5, "CAN CMD HEARTBEAT"},
    {6, "CAN CMD EXT SNS_DATA"}, {7, "CAN CMD EXT SNS_TIME"},
    {8, "CAN_CMD_LAST_ELEMENT"}, {9, "???"},  // first value past the list
};

constexpr text_case k_can_edge_t_to_str[] = {
    {0, "FALLING_EDGE"}, {1, "RISING_EDGE"}, {2, "INVALID CAN_EDGE"},  // first value past the list
};

// Pin texts are the full enumerator names; 2, one past OUTPUT, is the probe.
constexpr text_case k_can_sync_box_pin_t_to_str[] = {
    {0, "CAN_SYNC_BOX_PIN_INPUT"}, {1, "CAN_SYNC_BOX_PIN_OUTPUT"}, {2, "???"},  // first value past the list
};

// Thirteen statuses, 0 to 12, two per line, then 13 expecting the function's own invalid-status
// message.
constexpr text_case k_can_packet_status_t_to_str[] = {
    {0, "CMD_SET_SUCCESS"},        {1, "CMD_SET_FAILURE"},
    {2, "CMD_QUERY_SUCCESS"},      {3, "CMD_QUERY_FAILURE"},
    {4, "CMD_PING_SUCCESS"},       {5, "CMD_PING_FAILURE"},
    {6, "CMD_RECORD_SUCCESS"},     {7, "CMD_RECORD_FAILURE"},
    {8, "CMD_PACKET_DUPLICATE"},   {9, "CMD_PACKET_INVALID"},
    {10, "CMD_UNHANDLED_CMD"},     {11, "CMD_HEARTBEAT_SUCCESS"},
    {12, "CMD_HEARTBEAT_FAILURE"}, {13, "INVALID CAN_PACKET_STATUS"},  // first value past the list
};

// 2 is SET_CMD_LAST_ELEMENT and still expects a normal text; only 3 reaches the invalid fallback.
constexpr text_case k_can_set_cmd_t_to_str[] = {
    {0, "SET_OUTPUT_PIN"},
    {1, "SET_LED_COLOR"},
    {2, "LAST_ELEMENT"},
    {3, "INVALID_CAN_SET_CMD"},  // first value past the list
};

// Three rows per line, from 0 to 14, where 14 is the query last-element value with text
// "CMD_GET_LAST_ELEMENT". Only 15 expects the invalid fallback.
constexpr text_case k_can_query_cmd_t_to_str[] = {
    {0, "GET_OUTPUT_PIN"},         {1, "GET_INPUT_PIN"},         {2, "GET_MODE"},
    {3, "GET_LED_COLOR"},          {4, "GET_ERROR_STATE"},       {5, "GET_LAST_ERROR_STATE"},
    {6, "GET_PCB_VERSION"},        {7, "GET_UID_LOW"},           {8, "GET_UID_MID"},
    {9, "GET_UID_HIGH"},           {10, "GET_CAN_ERRORS"},       {11, "GET_OUTPUT_ERRORS"},
    {12, "GET_INPUT_ERRORS"},      {13, "GET_FIRMWARE_VERSION"}, {14, "CMD_GET_LAST_ELEMENT"},
    {15, "INVALID CAN_QUERY_CMD"},  // first value past the list
};

constexpr text_case k_external_sensor_type_t_to_str[] = {
    {0, "EXT SNSR CONTROLLER"},   {1, "EXT SNSR ACCEL MID G"},
    {2, "EXT SNSR ACCEL HIGH G"}, {3, "EXT SNSR GYRO"},
    {4, "EXT SNSR MAG"},          {5, "EXT SNSR TEMPERATURE"},
    {6, "EXT SNSR LAST"},         {7, "???"},  // first value past the list
};

constexpr text_case k_wireless_mesh_data_type_t_to_str[] = {
    {0, "TYPE_NONE"},      {1, "MINIMUM_SYNC"}, {2, "MAX_LATENCY_MS"},
    {3, "POWER_OFF_VESK"}, {4, "EPOCH_SECOND"}, {5, "???"},  // first value past the list
};

constexpr text_case k_hardware_id_t_to_str[] = {
    {2047, "???"},  {2048, "v2.0"}, {2049, "v2.1"},  {2050, "v2.5"}, {2051, "v2.6"},
    {2052, "v2.9"}, {2053, "v2.9"}, {2054, "v2.10"}, {2055, "???"},  {2056, "???"},  // first value past the list
};

// Product names in user wording, with "(Unknown)" as this function's fallback for 2.
constexpr text_case k_monitor_product_t_to_user_str[] = {
    {0, "Vesk"}, {1, "Access Point"}, {2, "(Unknown)"},  // first value past the list
};

constexpr text_case k_monitor_product_t_to_user_str_short[] = {
    {0, "Vesk"}, {1, "AP"}, {2, "???"},  // first value past the list
};

// Metric texts are the full enumerator names; 3 is the first number without an enumerator.
constexpr text_case k_sd_card_metric_type_t_to_str[] = {
    {0, "SD_METRIC_WIRELESS"},
    {1, "SD_METRIC_WIRELESS_MESH"},
    {2, "SD_METRIC_BATTERY"},
    {3, "???"},  // first value past the list
};

constexpr text_case k_wmtk_data_payload_type_t_to_str[] = {
    {0, "USB_PAYLOAD_TYPE_UNUSED"},
    {1, "USB_PAYLOAD_TYPE_SENSOR_SAMPLE"},
    {2, "USB_PAYLOAD_TYPE_AP_STATS"},
    {3, "USB_PAYLOAD_TYPE_GENERIC_WIRELESS_PACKET"},
    {4, "USB_PAYLOAD_TYPE_AP_EVENT_COUNT"},
    {5, "USB_PAYLOAD_TYPE_AP_ERROR_STATE"},
    {6, "USB_PAYLOAD_TYPE_SYNC_BOX_DATA"},
    {7, "USB_PAYLOAD_TYPE_COMPRESSED_SENSOR_SAMPLE"},
    {8, "USB_PAYLOAD_TYPE_AP_SENSOR_STATUS_DATA"},
    {9, "USB_PAYLOAD_TYPE_LAST_ELEMENT"},
    {10, "???"},  // first value past the list
};

// Button event texts are the enumerator names for 0 to 9. 10, one past the last hold-down event,
// is the probe.
constexpr text_case k_button_event_t_to_str[] = {
    {0, "BUTTON_ANY_NO_EVENT"},
    {1, "BUTTON_1_SINGLE_PRESS"},
    {2, "BUTTON_1_HOLD_DOWN_3S"},
    {3, "BUTTON_1_HOLD_DOWN_7S"},
    {4, "BUTTON_2_SINGLE_PRESS"},
    {5, "BUTTON_2_HOLD_DOWN_3S"},
    {6, "BUTTON_2_HOLD_DOWN_7S"},
    {7, "BUTTON_1_2_SINGLE_PRESS"},
    {8, "BUTTON_1_2_HOLD_DOWN_3S"},
    {9, "BUTTON_1_2_HOLD_DOWN_7S"},
    {10, "???"},  // first value past the list
};

constexpr text_case k_wireless_v2_radio_mode_t_to_str[] = {
    {0, "WIRELESS_V2_RADIO_MODE_OFF"},
    {1, "WIRELESS_V2_RADIO_MODE_MESH_ONLY"},
    {2, "WIRELESS_V2_RADIO_MODE_STREAM_TX"},
    {3, "WIRELESS_V2_RADIO_MODE_STREAM_RX"},
    {4, "WIRELESS_V2_RADIO_MODE_BASIC"},
    {5, "WIRELESS_V2_RADIO_MODE_LISTEN"},
    {6, "WIRELESS_V2_RADIO_MODE_CARRIER"},
    {7, "WIRELESS_V2_RADIO_MODE_SPEW"},
    {8, "WIRELESS_V2_RADIO_MODE_CARRIER_SWEEP"},
    {9, "WIRELESS_V2_RADIO_MODE_STREAM_TX_RAPID"},
    {10, "WIRELESS_V2_RADIO_MODE_ENUM_LAST_ELEMENT"},
    {11, "WIRELESS_V2_RADIO_MODE_UNKNOWN"},  // first value past the list
};

// Short radio-mode names drop the common prefix. The exception is 8, which becomes "SWEEP" rather
// than "CARRIER_SWEEP". 10 keeps its enumerator tail, and 11 expects "UNKNOWN".
constexpr text_case k_wireless_v2_radio_mode_t_to_str_short[] = {
    {0, "OFF"},
    {1, "MESH_ONLY"},
    {2, "STREAM_TX"},
    {3, "STREAM_RX"},
    {4, "BASIC"},
    {5, "LISTEN"},
    {6, "CARRIER"},
    {7, "SPEW"},
    {8, "SWEEP"},
    {9, "STREAM_TX_RAPID"},
    {10, "ENUM_LAST_ELEMENT"},
    {11, "UNKNOWN"},  // first value past the list
};

// User-wording radio modes, seven rows to the first line. Unlike the two tables above, 10 (last
// element) already expects "Unknown", the same text as the probe 11. Mode 9 is shortened to
// "Stream TX-R".
constexpr text_case k_wireless_v2_radio_mode_t_to_str_short_user[] = {
    {0, "Off"},  {1, "Mesh Only"}, {2, "Stream TX"},   {3, "Stream RX"}, {4, "Basic"},    {5, "Listen"}, {6, "Carrier"},
    {7, "Spew"}, {8, "Sweep"},     {9, "Stream TX-R"}, {10, "Unknown"},  {11, "Unknown"},  // first value past the list
};

constexpr text_case k_config_value_t_to_str[] = {
    {0, "OUTPUT_RATE"},
    {1, "OUTPUT_RATE_WIRELESS_DIVIDER"},
    {2, "ENABLE_ACCEL"},
    {3, "ENABLE_GYRO"},
    {4, "ENABLE_MAG"},
    {5, "ENABLE_PRESSURE"},
    {6, "CONFIG_V2_FILE_FORMAT"},
    {7, "ENABLE_SI_SD_DATA_LOGGING"},
    {8, "ENABLE_RAW_SD_DATA_LOGGING"},
    {9, "WIRELESS_PROTOCOL"},
    {10, "WIRELESS_CHANNEL"},
    {11, "WIRELESS_TX_POWER"},
    {12, "WIRELESS_LATENCY_MS"},
    {13, "WIRELESS_GROUP_CODE"},
    {14, "WIRELESS_TX_MASK"},
    {15, "WIRELESS_TARGET_AP_ID"},
    {16, "WIRELESS_DEBUG_CONTROL"},
    {17, "FILTER_MODE"},
    {18, "FILTER_MAX_LATENCY_MS"},
    {19, "SD_CARD_BUFFERING"},
    {20, "BATTERY_CUTOFF"},
    {21, "LED_MODE"},
    {22, "BUTTON_MODE"},
    {23, "EXTERNAL_COMMUNICATIONS_MODE"},
    {24, "LCD_DISPLAY_ENABLE"},
    {25, "LCD_DISPLAY_ANGLE"},
    {26, "NUMBER_OF_APS"},
    {27, "DEBUG_LCD_ENABLE"},
    {28, "ENABLE_USB_CDC_ACM_VCOM"},
    {29, "ENABLE_AP_DATA_STREAMING"},
    {30, "UNUSED2"},
    {31, "UNUSED3"},
    {32, "UNUSED4"},
    {33, "DISABLE_CALIBRATOIN_DATA"},
    {34, "RAW_RATE_OVERRIDE_ACCEL_MID"},
    {35, "RAW_RATE_OVERRIDE_ACCEL_HIGH"},
    {36, "RAW_RATE_OVERRIDE_GYRO"},
    {37, "RAW_RATE_OVERRIDE_MAG"},
    {38, "RANGE_OVERRIDE_ACCEL_MID"},
    {39, "RANGE_OVERRIDE_GYRO"},
    {40, "RANGE_OVERRIDE_MAG"},
    {41, "LOGGING_BEHAVIOR"},
    {42, "ENABLE_RANGING"},
    {43, "SENSOR_INDEX"},
    {44, "SENSOR_COUNT"},
    {45, "MOUNT_MODE"},
    {46, "WIRELESS_MESH_CHANNEL"},
    {47, "WIRELESS_DOCKING_BEHAVIOR"},
    {48, "STANDBY_MODE"},
    {49, "???"},
    {50, "???"},  // first value past the list
};

// Expected hint text for each configuration number. The strings are compared as whole texts,
// including the \r\n breaks inside the transmit-mask hint, so rewrapping a hint changes what is
// expected. Hint 9 lists the protocol numbers in the same order as the radio-mode enumerators 0 to
// 9.
constexpr text_case k_config_value_t_to_str_hint[] = {
    {0, "20 to 1000, units of Hz"},
    {1, "1=default, 1 to N, divides the output rate going to wireless transmission"},
    {2, "0 or 1. Enables the accelerometer."},
    {3, "0 or 1. Enables the gyroscope."},
    {4, "0 or 1. Enables the magnitometer."},
    {5, "0 or 1. Enables the barometric pressure sensor"},
    {6, "0=.wmtk files (default)"},
    {7,
     "0 or 1, 1=default compressed output, 2=compressed data with individual accelerometers. SI data will be included "
     "in .wmtk output files."},
    {8, "0 or 1, default 1. RAW ADC readings will be included in .wmtk output files."},
    {9,
     "Wireless Protocol Options: 0=off, 1=mesh only, 2=stream TX, 3=stream RX, 4=basic, 5=listen, 6=carrier, 7=spew, "
     "8=sweep, 9=stream TX rapid"},
    {10, "0 to 83, default is 50"},
    {11,
     "Transmission Output Power of Radio, default 0. 0=0dbm, 4=-4dbm, 8=-8dbm, 12=-12dbm, 16=-16dbm, 20=-20dbm, "
     "30=-30dbm"},
    {12, "Specified in milliseconds, 65535 implies infinity."},
    {13, "Group number, default 1"},
    {14,
     "Time slicing mask for RF transmission, max value of 0xFFFFFFFF (32 bits).\r\n;   3(0x0000FF, 0x00FF00, "
     "0xFF0000)\r\n;   4(0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)\r\n;   6(0x1F, 0x3E0, 0x7C00, 0xF8000, "
     "0x1F00000, 0x3E000000)"},
    {15, "Target AP ID to which data should be transmitted while in TX mode."},
    {16, "nRF Debug Control Register."},
    {17, "0=Default, 1=Raw Un-synchronized Sensor Data Only"},
    {18, "250=default, or 20 for rapid streaming. Reducing this value will reduce the quality of the output data."},
    {19, "0=auto, 1=always queue, 2=disable queueing"},
    {20, "Percent of charge at which point the vesk will go into standby mode. Default=10"},
    {21, "0 = off, 1 = default mode"},
    {22, "0 = default screen, 1 = button event logging screen, 2 = long wake from standby mode"},
    {23, "0=None (default), 1=UART, 2=CAN Bus, 3=External Button"},
    {24, "0 disables LCD, 1 enables LCD"},
    {25, "0 deg, 90 deg, 180 deg, 270 deg, otherwise automatic"},
    {26, "Number of APs present at the time of configuraiton."},
    {27, "Default to LCD debug mode on power up."},
    {28, "0 or 1, 1=USB virtual communication device enabled"},
    {29, "0(default) or 1=AP mode"},
    {30, "Unused Enumeration Element."},
    {31, "Unused Enumeration Element."},
    {32, "Unused Enumeration Element."},
    {33, "Disables the use of in-flash calibration data."},
    {34, "0=auto-select"},
    {35, "0=auto-select"},
    {36, "0=auto-select"},
    {37, "0=auto-select"},
    {38, "0=auto-select, 2, 4, 8, 16. Roundup to next higher range will occur if invalid value is specified."},
    {39, "0=auto-select, 250, 500, 1000, 2000. Roundup to next higher range will occur if invalid value is specified."},
    {40,
     "0=auto-select, units of milli-gauss, 880, 1300, 1900, 2500, 4000, 4700, 5600, 8100. Roundup to next higher range "
     "will occur if invalid value is specified."},
    {41, "0=default, disable logging while charging, 1=log while charging"},
    {42,
     "0=disabled, , 1=anchor, 2=tag. Make sure to set the SENSOR_INDEX and SENSOR_COUNT values if ranging is enabled."},
    {43, "The Nth sensor in the mesh, used for TDM calculations."},
    {44, "Total sensors in the mesh, used for TDM calculations."},
    {45, "Defines how it should mount the filesystem on the OS. 0=Read only, 1=Read/Write"},
    {46, "Wireless Mesh Channel Number, 2-81"},
    {47, "0=Disable wireless while docked (default), 1=enable wireless while docked"},
    {48, "0=default, 1=enter standby mode after undocking."},
    {49, "???"},
    {50, "???"},  // first value past the list
};

constexpr text_case k_config_value_t_to_str_short[] = {
    {0, "OUTPUT_RATE"},
    {1, "OR_WIRELESS_DIV"},
    {2, "ENABLE_ACCEL"},
    {3, "ENABLE_GYRO"},
    {4, "ENABLE_MAG"},
    {5, "ENABLE_PRESSURE"},
    {6, "CONFIG_V2_FILE_FORMAT"},
    {7, "SI_SD_LOGGING"},
    {8, "RAW_SD_LOGGING"},
    {9, "WIRELESS_PROTOCOL"},
    {10, "WIRELESS_CHANNEL"},
    {11, "WIRELESS_TX_POWER"},
    {12, "WIRELESS_LATENCY_MS"},
    {13, "WIRELESS_GROUP_CODE"},
    {14, "WIRELESS_TX_MASK"},
    {15, "WIRELESS_TARGET_AP_ID"},
    {16, "WIRELESS_DEBUG_CONTROL"},
    {17, "FILTER_MODE"},
    {18, "FILTER_MAX_LATENCY_MS"},
    {19, "SD_CARD_BUFFERING"},
    {20, "BATTERY_CUTOFF"},
    {21, "LED_MODE"},
    {22, "BUTTON_MODE"},
    {23, "EXT_COMM_MODE"},
    {24, "LCD_DISPLAY_ENABLE"},
    {25, "LCD_DISPLAY_ANGLE"},
    {26, "NUMBER_OF_APS"},
    {27, "DEBUG_LCD_ENABLE"},
    {28, "ENABLE_USB_CDC_ACM_VCOM"},
    {29, "ENABLE_AP_DATA_STREAMING"},
    {30, "UNUSED2"},
    {31, "UNUSED3"},
    {32, "UNUSED4"},
    {33, "DISABLE_CALIBRATOIN_DATA"},
    {34, "RAWR_H_ACCLM"},
    {35, "RAWR_H_ACCLH"},
    {36, "RAWR_GYRO"},
    {37, "RAWR__MAG"},
    {38, "RANGE_OVERRIDE_ACCEL_MID"},
    {39, "RANGE_OVERRIDE_GYRO"},
    {40, "RANGE_OVERRIDE_MAG"},
    {41, "LOGGING_BEHAVIOR"},
    {42, "ENABLE_RANGING"},
    {43, "SENSOR_INDEX"},
    {44, "SENSOR_COUNT"},
    {45, "MOUNT_MODE"},
    {46, "WIRELESS_MESH_CHANNEL"},
    {47, "WLESS_DOCK_BEH"},
    {48, "STANDBY_MODE"},
    {49, "???"},
    {50, "???"},  // first value past the list
};

constexpr text_case k_config_v2_string_t_to_str[] = {
    {0, "LABEL_0"},        {1, "LABEL_1"},         {2, "LABEL_2"},        {3, "LOCATION"},
    {4, "TIMEZONE"},       {5, "BUTTON_EVENT_0"},  {6, "BUTTON_EVENT_1"}, {7, "BUTTON_EVENT_2"},
    {8, "BUTTON_EVENT_3"}, {9, "TIMEZONE_OFFSET"}, {10, "???"},  // first value past the list
};

constexpr text_case k_config_v2_string_t_to_str_hint[] = {
    {0, "Label 0"},
    {1, "Label 1"},
    {2, "Label 2"},
    {3, "Location"},
    {4, "Timezone String"},
    {5, "Button Event 0. Enter 'Start' for start/stop logging control. Specify name to enable logging."},
    {6, "Button Event 1. Specify name to enable logging."},
    {7, "Button Event 2. Specify name to enable logging."},
    {8, "Button Event 3. Specify name to enable logging."},
    {9, "Numeric offset in hours. E.G. -8.0 for Pacific Time."},
    {10, "???"},  // first value past the list
};

// Device data texts are the full enumerator names for 0 to 33, including LAST_ELEMENT. 34 is the
// probe.
constexpr text_case k_wmtk_device_data_t_to_str[] = {
    {0, "DEVICE_DATA_CASE_ID"},
    {1, "DEVICE_DATA_SENSOR_ID"},
    {2, "DEVICE_DATA_BUTTON_1"},
    {3, "DEVICE_DATA_BUTTON_2"},
    {4, "DEVICE_DATA_DIGITAL_INPUT"},
    {5, "DEVICE_DATA_DIGITAL_OUTPUT"},
    {6, "DEVICE_DATA_ANALOG_INPUT"},
    {7, "DEVICE_DATA_SYNC_VALUE"},
    {8, "DEVICE_DATA_EPOCH_MS_OFFSET"},
    {9, "DEVICE_DATA_HARDWARE_ID"},
    {10, "DEVICE_DATA_MODULE_ID"},
    {11, "DEVICE_DATA_FIRMWARE_VERSION"},
    {12, "DEVICE_DATA_USB_MILLIVOLTS"},
    {13, "DEVICE_DATA_DISK_TOTAL_MEGS"},
    {14, "DEVICE_DATA_DISK_USED_MEGS"},
    {15, "DEVICE_DATA_STRUCTURE_SUM"},
    {16, "DEVICE_DATA_DELETE_OLD_FILES"},
    {17, "DEVICE_DATA_CONFIG_VALID"},
    {18, "DEVICE_DATA_CALIBRATION_VERSION"},
    {19, "DEVICE_DATA_BATTERY_MILLIVOLTS"},
    {20, "DEVICE_DATA_BATTERY_CHARGE_STATUS"},
    {21, "DEVICE_DATA_BOOTLOADER_VERSION"},
    {22, "DEVICE_DATA_COMPILE_DATETIME"},
    {23, "DEVICE_DATA_TEMPERATURE_C"},
    {24, "DEVICE_DATA_BATTERY_CURRENT_MA"},
    {25, "DEVICE_DATA_BATTERY_SOH"},
    {26, "DEVICE_DATA_BATTERY_NOMINAL_AVAILABLE_CAPACITY_MAH"},
    {27, "DEVICE_DATA_BATTERY_FULL_AVAILABLE_CAPACITY_MAH"},
    {28, "DEVICE_DATA_BATTERY_CYCLE_COUNT"},
    {29, "DEVICE_DATA_BATTERY_DESIGN_CAPACITY_MAH"},
    {30, "DEVICE_DATA_BATTERY_BQ_FW_VERSION"},
    {31, "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_DATE"},
    {32, "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_HASH"},
    {33, "DEVICE_DATA_LAST_ELEMENT"},
    {34, "???"},  // first value past the list
};

// Statistic names without the DEVICE_STATISTIC_ prefix. 16 is LAST_ELEMENT and has its own text,
// and 17 is the probe.
constexpr text_case k_wmtk_device_statistic_t_to_str[] = {
    {0, "NONE"},
    {1, "RSSI"},
    {2, "CPU_PERCENT"},
    {3, "BATTERY_PERCENT"},
    {4, "BATTERY_VOLTAGE_MV"},
    {5, "BATTERY_TIME_TO_EMPTY_MINUTES"},
    {6, "BATTERY_REMAINING_CAPACITY_MAH"},
    {7, "BATTERY_FULL_CHARGE_CAPACITY_MAH"},
    {8, "FILTER_QUEUE_SAMPLES_PER_SECOND"},
    {9, "WIRELESS_QUEUE_SAMPLES_PER_SECOND"},
    {10, "STRUCTURE_SUM"},
    {11, "HARDWARE_ID"},
    {12, "MINIMUM_SYNC_VALUE_HIGH"},
    {13, "MINIMUM_SYNC_VALUE_LOW"},
    {14, "FIRMWARE_DATE"},
    {15, "SCHEMATIC_REVISION"},
    {16, "LAST_ELEMENT"},
    {17, "???"},  // first value past the list
};

// Long form of the same statistics, each the full enumerator name, with the same numbers and the
// same probe at 17 as the short table above.
constexpr text_case k_wmtk_device_statistic_t_to_str_long[] = {
    {0, "DEVICE_STATISTIC_NONE"},
    {1, "DEVICE_STATISTIC_RSSI"},
    {2, "DEVICE_STATISTIC_CPU_PERCENT"},
    {3, "DEVICE_STATISTIC_BATTERY_PERCENT"},
    {4, "DEVICE_STATISTIC_BATTERY_VOLTAGE_MV"},
    {5, "DEVICE_STATISTIC_BATTERY_TIME_TO_EMPTY_MINUTES"},
    {6, "DEVICE_STATISTIC_BATTERY_REMAINING_CAPACITY_MAH"},
    {7, "DEVICE_STATISTIC_BATTERY_FULL_CHARGE_CAPACITY_MAH"},
    {8, "DEVICE_STATISTIC_FILTER_QUEUE_SAMPLES_PER_SECOND"},
    {9, "DEVICE_STATISTIC_WIRELESS_QUEUE_SAMPLES_PER_SECOND"},
    {10, "DEVICE_STATISTIC_STRUCTURE_SUM"},
    {11, "DEVICE_STATISTIC_HARDWARE_ID"},
    {12, "DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_HIGH"},
    {13, "DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_LOW"},
    {14, "DEVICE_STATISTIC_FIRMWARE_DATE"},
    {15, "DEVICE_STATISTIC_SCHEMATIC_REVISION"},
    {16, "DEVICE_STATISTIC_LAST_ELEMENT"},
    {17, "???"},  // first value past the list
};

// Expected properties of one configuration value. A row's position in k_config_rows is the value's
// enumerator number.
struct config_row {
    // Set only where k_config_value_t_to_str_short differs from the full name. Every nullptr row
    // has the same text in both tables, as with 0, OUTPUT_RATE.
    const char* short_name;  // nullptr: none
    // Expected result of config_include_in_ini_file. It is false only for the three UNUSED values,
    // 30 to 32.
    bool ini;
    // Expected result of config_include_in_hdf_file. It is false for 30 to 32 and also for 42 to
    // 44, which are included in the ini file but not the hdf file.
    bool hdf;
    // Expected result of config_value_hex_format. It is true only for 14, WIRELESS_TX_MASK.
    bool hex;
    // Bit width, 8, 16 or 32, that the value's packing slot must fall into. The test derives the
    // actual width from config_v2_packing_index and compares it against this field.
    int width;
};
// One row for each configuration value from 0 to 48, in enumerator order, with no row for
// LAST_ELEMENT. The first loop of the second test stops before 49 for that reason. Adding a
// configuration value means adding a row here in its numbered place.
constexpr config_row k_config_rows[] = {
    {nullptr, true, true, false, 16},            // 0 OUTPUT_RATE
    {"OR_WIRELESS_DIV", true, true, false, 16},  // 1 OUTPUT_RATE_WIRELESS_DIVIDER
    {nullptr, true, true, false, 8},             // 2 ENABLE_ACCEL
    {nullptr, true, true, false, 8},             // 3 ENABLE_GYRO
    {nullptr, true, true, false, 8},             // 4 ENABLE_MAG
    {nullptr, true, true, false, 8},             // 5 ENABLE_PRESSURE
    {nullptr, true, true, false, 8},             // 6 CONFIG_V2_FILE_FORMAT
    {"SI_SD_LOGGING", true, true, false, 8},     // 7 ENABLE_SI_SD_DATA_LOGGING
    {"RAW_SD_LOGGING", true, true, false, 8},    // 8 ENABLE_RAW_SD_DATA_LOGGING
    {nullptr, true, true, false, 8},             // 9 WIRELESS_PROTOCOL
    {nullptr, true, true, false, 8},             // 10 WIRELESS_CHANNEL
    {nullptr, true, true, false, 8},             // 11 WIRELESS_TX_POWER
    {nullptr, true, true, false, 32},            // 12 WIRELESS_LATENCY_MS
    {nullptr, true, true, false, 32},            // 13 WIRELESS_GROUP_CODE
    {nullptr, true, true, true, 32},             // 14 WIRELESS_TX_MASK
    {nullptr, true, true, false, 32},            // 15 WIRELESS_TARGET_AP_ID
    {nullptr, true, true, false, 32},            // 16 WIRELESS_DEBUG_CONTROL
    {nullptr, true, true, false, 8},             // 17 FILTER_MODE
    {nullptr, true, true, false, 32},            // 18 FILTER_MAX_LATENCY_MS
    {nullptr, true, true, false, 8},             // 19 SD_CARD_BUFFERING
    {nullptr, true, true, false, 8},             // 20 BATTERY_CUTOFF
    {nullptr, true, true, false, 8},             // 21 LED_MODE
    {nullptr, true, true, false, 8},             // 22 BUTTON_MODE
    {"EXT_COMM_MODE", true, true, false, 8},     // 23 EXTERNAL_COMMUNICATIONS_MODE
    {nullptr, true, true, false, 8},             // 24 LCD_DISPLAY_ENABLE
    {nullptr, true, true, false, 8},             // 25 LCD_DISPLAY_ANGLE
    {nullptr, true, true, false, 8},             // 26 NUMBER_OF_APS
    {nullptr, true, true, false, 8},             // 27 DEBUG_LCD_ENABLE
    {nullptr, true, true, false, 8},             // 28 ENABLE_USB_CDC_ACM_VCOM
    {nullptr, true, true, false, 8},             // 29 ENABLE_AP_DATA_STREAMING
    {nullptr, false, false, false, 8},           // 30 UNUSED2
    {nullptr, false, false, false, 8},           // 31 UNUSED3
    {nullptr, false, false, false, 8},           // 32 UNUSED4
    {nullptr, true, true, false, 8},             // 33 DISABLE_CALIBRATOIN_DATA
    {"RAWR_H_ACCLM", true, true, false, 16},     // 34 RAW_RATE_OVERRIDE_ACCEL_MID
    {"RAWR_H_ACCLH", true, true, false, 16},     // 35 RAW_RATE_OVERRIDE_ACCEL_HIGH
    {"RAWR_GYRO", true, true, false, 16},        // 36 RAW_RATE_OVERRIDE_GYRO
    {"RAWR__MAG", true, true, false, 16},        // 37 RAW_RATE_OVERRIDE_MAG
    {nullptr, true, true, false, 16},            // 38 RANGE_OVERRIDE_ACCEL_MID
    {nullptr, true, true, false, 16},            // 39 RANGE_OVERRIDE_GYRO
    {nullptr, true, true, false, 16},            // 40 RANGE_OVERRIDE_MAG
    {nullptr, true, true, false, 8},             // 41 LOGGING_BEHAVIOR
    {nullptr, true, false, false, 8},            // 42 ENABLE_RANGING
    {nullptr, true, false, false, 8},            // 43 SENSOR_INDEX
    {nullptr, true, false, false, 8},            // 44 SENSOR_COUNT
    {nullptr, true, true, false, 8},             // 45 MOUNT_MODE
    {nullptr, true, true, false, 8},             // 46 WIRELESS_MESH_CHANNEL
    {"WLESS_DOCK_BEH", true, true, false, 8},    // 47 WIRELESS_DOCKING_BEHAVIOR
    {nullptr, true, true, false, 8},             // 48 STANDBY_MODE
};

// Expected config_v2_packing_index result for each configuration number from 0 to 49, indexed by
// that number. Slots group by width: 8-bit values take 0 to 33, 16-bit values take 36 to 44, and
// 32-bit values take 46 to 51. LAST_ELEMENT (49) maps to 34. Example: 12, WIRELESS_LATENCY_MS, is
// 32 bits wide in k_config_rows and expects slot 46.
constexpr int k_packing_slot[] = {
    36,  // 0
    37,  // 1
    0,   // 2
    1,   // 3
    2,   // 4
    3,   // 5
    4,   // 6
    5,   // 7
    6,   // 8
    7,   // 9
    8,   // 10
    9,   // 11
    46,  // 12
    47,  // 13
    48,  // 14
    49,  // 15
    50,  // 16
    10,  // 17
    51,  // 18
    11,  // 19
    12,  // 20
    13,  // 21
    14,  // 22
    15,  // 23
    16,  // 24
    17,  // 25
    18,  // 26
    19,  // 27
    20,  // 28
    21,  // 29
    22,  // 30
    23,  // 31
    24,  // 32
    25,  // 33
    38,  // 34
    39,  // 35
    40,  // 36
    41,  // 37
    42,  // 38
    43,  // 39
    44,  // 40
    26,  // 41
    27,  // 42
    28,  // 43
    29,  // 44
    30,  // 45
    31,  // 46
    32,  // 47
    33,  // 48
    34,  // 49
};
// Expected slot for 50, the first number past LAST_ELEMENT. The value 52 appears nowhere in
// k_packing_slot.
constexpr int k_packing_slot_other = 52;

}  // namespace

// Compares each shared text function against its expected table. The second argument is the
// function's own name written as a string. Each table lists every declared value of its vocabulary
// plus the probe past the list.
TEST(VocabTables, EveryTextOfTheSharedEnumerationsAndConfiguration) {
    // Record types: sixteen rows with their own text, then 16 as the fallback case.
    expect_texts(wmtk_sd_structure_type_t_to_str, "wmtk_sd_structure_type_t_to_str", k_wmtk_sd_structure_type_t_to_str);
    expect_texts(calibration_type_t_to_str, "calibration_type_t_to_str", k_calibration_type_t_to_str);
    expect_texts(can_cmd_types_t_to_str, "can_cmd_types_t_to_str", k_can_cmd_types_t_to_str);
    expect_texts(can_edge_t_to_str, "can_edge_t_to_str", k_can_edge_t_to_str);
    expect_texts(can_sync_box_pin_t_to_str, "can_sync_box_pin_t_to_str", k_can_sync_box_pin_t_to_str);
    expect_texts(can_packet_status_t_to_str, "can_packet_status_t_to_str", k_can_packet_status_t_to_str);
    expect_texts(can_set_cmd_t_to_str, "can_set_cmd_t_to_str", k_can_set_cmd_t_to_str);
    expect_texts(can_query_cmd_t_to_str, "can_query_cmd_t_to_str", k_can_query_cmd_t_to_str);
    // External sensor kinds, including the shortened last-element text at 6.
    expect_texts(external_sensor_type_t_to_str, "external_sensor_type_t_to_str", k_external_sensor_type_t_to_str);
    expect_texts(wireless_mesh_data_type_t_to_str, "wireless_mesh_data_type_t_to_str",
                 k_wireless_mesh_data_type_t_to_str);
    // The only table probed below its first value as well as above its last, because hardware ids
    // start at 2048.
    expect_texts(hardware_id_t_to_str, "hardware_id_t_to_str", k_hardware_id_t_to_str);
    // The two monitor-product functions share numbers but not fallbacks, so each gets its own
    // table.
    expect_texts(monitor_product_t_to_user_str, "monitor_product_t_to_user_str", k_monitor_product_t_to_user_str);
    expect_texts(monitor_product_t_to_user_str_short, "monitor_product_t_to_user_str_short",
                 k_monitor_product_t_to_user_str_short);
    expect_texts(sd_card_metric_type_t_to_str, "sd_card_metric_type_t_to_str", k_sd_card_metric_type_t_to_str);
    expect_texts(wmtk_data_payload_type_t_to_str, "wmtk_data_payload_type_t_to_str", k_wmtk_data_payload_type_t_to_str);
    expect_texts(button_event_t_to_str, "button_event_t_to_str", k_button_event_t_to_str);
    // Three forms of the radio-mode text (full, short and user wording) are checked against
    // separate tables. They differ in how they treat 10 and 11.
    expect_texts(wireless_v2_radio_mode_t_to_str, "wireless_v2_radio_mode_t_to_str", k_wireless_v2_radio_mode_t_to_str);
    expect_texts(wireless_v2_radio_mode_t_to_str_short, "wireless_v2_radio_mode_t_to_str_short",
                 k_wireless_v2_radio_mode_t_to_str_short);
    expect_texts(wireless_v2_radio_mode_t_to_str_short_user, "wireless_v2_radio_mode_t_to_str_short_user",
                 k_wireless_v2_radio_mode_t_to_str_short_user);
    // Full, hint and short configuration texts all use the same numbering 0 to 50. A value added
    // to the enumeration needs a row in all three tables.
    expect_texts(config_value_t_to_str, "config_value_t_to_str", k_config_value_t_to_str);
    expect_texts(config_value_t_to_str_hint, "config_value_t_to_str_hint", k_config_value_t_to_str_hint);
    expect_texts(config_value_t_to_str_short, "config_value_t_to_str_short", k_config_value_t_to_str_short);
    expect_texts(config_v2_string_t_to_str, "config_v2_string_t_to_str", k_config_v2_string_t_to_str);
    expect_texts(config_v2_string_t_to_str_hint, "config_v2_string_t_to_str_hint", k_config_v2_string_t_to_str_hint);
    // Device data texts, then the short and long statistic texts, which share numbers 0 to 17.
    expect_texts(wmtk_device_data_t_to_str, "wmtk_device_data_t_to_str", k_wmtk_device_data_t_to_str);
    expect_texts(wmtk_device_statistic_t_to_str, "wmtk_device_statistic_t_to_str", k_wmtk_device_statistic_t_to_str);
    expect_texts(wmtk_device_statistic_t_to_str_long, "wmtk_device_statistic_t_to_str_long",
                 k_wmtk_device_statistic_t_to_str_long);
}

// Checks the three configuration predicates and the packing slot of every configuration value
// against k_config_rows and k_packing_slot.
TEST(VocabTables, ConfigurationRowsPredicatesAndPacking) {
    // v runs from 0 to 48, the values that have a row in k_config_rows. LAST_ELEMENT is left to
    // the second loop, which reads only k_packing_slot.
    for (int v = 0; v < CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        // Every v in this loop is a declared enumerator, so the cast gives a real configuration
        // value.
        const auto value = static_cast<config_value_t>(v);
        // Indexing by v relies on the rows being in the enumerator order pinned by the
        // static_asserts at the top.
        const config_row& row = k_config_rows[v];
        // The streamed v names the failing configuration number in the test output. EXPECT_EQ does
        // not stop the loop, so one run reports every mismatching value.
        EXPECT_EQ(config_include_in_ini_file(value), row.ini) << v;
        EXPECT_EQ(config_include_in_hdf_file(value), row.hdf) << v;
        EXPECT_EQ(config_value_hex_format(value), row.hex) << v;
        // Kept as int so it can be compared directly with the two packing boundary constants
        // below.
        const int slot = config_v2_packing_index(value);
        // the slot group must match the width of the value
        const int width = slot < CONFIG_PACKED_8BIT_V2_LAST_8BIT_VALUE     ? 8
                          : slot < CONFIG_PACKED_16BIT_V2_LAST_16BIT_VALUE ? 16
                                                                           : 32;
        // Example: for 0, OUTPUT_RATE, slot 36 is not below the 8-bit boundary but is below the
        // 16-bit one, giving 16 as row 0 expects. For every row to pass, the 8-bit boundary must
        // lie from 34 to 36 and the 16-bit boundary from 45 to 46.
        EXPECT_EQ(width, row.width) << v;
    }
    // Goes up to LAST_ELEMENT (49) as well, so its slot, 34, is pinned too. k_packing_slot has 50
    // entries, so v stays inside the array.
    for (int v = 0; v <= CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        // Both sides are compared as int, whatever type config_v2_packing_index returns.
        EXPECT_EQ(static_cast<int>(config_v2_packing_index(static_cast<config_value_t>(v))), k_packing_slot[v]) << v;
    }
    // 50 is one past LAST_ELEMENT and is not a declared enumerator. Its slot must equal
    // k_packing_slot_other, 52.
    EXPECT_EQ(static_cast<int>(config_v2_packing_index(static_cast<config_value_t>(50))), k_packing_slot_other);
}
