// Texts of the small enumerations shared with the sensor firmware: record types, calibration
// kinds, sync box messages, hardware revisions, products, metrics, mesh data, radio modes,
// stream payloads and button events.
#include "v2_common_misc.h"

#include "v2_common_table.h"

using v2_table::text_at;

namespace {

// Default text that most lookups in this file hand to text_at. The can_edge, can_packet_status,
// can_set_cmd and can_query_cmd functions and the long product name pass their own texts instead.
constexpr const char* k_unknown = "???";

constexpr const char* k_sd_structure_type[] = {
    "PADDING",                   // 0
    "FILE_HEADER",               // 1
    "DATA",                      // 2
    "ERROR_STATE",               // 3
    "ERROR_EVENT",               // 4
    "CALIBRATION_DATA",          // 5
    "CONFIG_VALUE",              // 6
    "DATA_RAW",                  // 7
    "DATA_SI",                   // 8
    "STRING",                    // 9
    "METRICS",                   // 10
    "BUTTON_PRESS",              // 11
    "DATA_RANGE",                // 12
    "DATA_COMPRESSED",           // 13
    "LAST_BUTTON_PRESS_OFFSET",  // 14
    "LAST_ELEMENT",              // 15
};
// Ties the table length to the enumeration. The row for SD_STRUCTURE_TYPE_LAST_ELEMENT (15) is
// part of the table, so it needs 16 texts. Adding a record type to the enumeration without adding
// its text here stops the build.
static_assert(std::size(k_sd_structure_type) == SD_STRUCTURE_TYPE_LAST_ELEMENT + 1);

constexpr const char* k_calibration_type[] = {"DEFAULT", "USER", "KX"};
// This holds only when CALIBRATION_TYPE_KX is 2, which gives one text each for DEFAULT, USER and
// KX.
static_assert(std::size(k_calibration_type) == CALIBRATION_TYPE_KX + 1);

constexpr const char* k_can_cmd_types[] = {
    "CAN CMD SET",           // 0
    "CAN CMD QUERY",         // 1
    "CAN CMD PING",          // 2
    "CAN CMD EDGE DETECT",   // 3
    "CAN CMD ERROR",         // 4
    "CAN CMD HEARTBEAT",     // 5
    "CAN CMD EXT SNS_DATA",  // 6
    "CAN CMD EXT SNS_TIME",  // 7
    "CAN_CMD_LAST_ELEMENT",  // 8
};
// Like the record type table, this one keeps a text for its own marker, CAN_CMD_LAST_ELEMENT (8),
// so it has nine rows.
static_assert(std::size(k_can_cmd_types) == CAN_CMD_LAST_ELEMENT + 1);

constexpr const char* k_can_edge[] = {"FALLING_EDGE", "RISING_EDGE"};
// There are only two rows, so CAN_EDGE_RISING_EDGE is 1. Every other number goes to the "INVALID
// CAN_EDGE" default passed in can_edge_t_to_str.
static_assert(std::size(k_can_edge) == CAN_EDGE_RISING_EDGE + 1);

constexpr const char* k_can_sync_box_pin[] = {"CAN_SYNC_BOX_PIN_INPUT", "CAN_SYNC_BOX_PIN_OUTPUT"};
static_assert(std::size(k_can_sync_box_pin) == CAN_SYNC_BOX_PIN_OUTPUT + 1);

constexpr const char* k_can_packet_status[] = {
    "CMD_SET_SUCCESS",        // 0
    "CMD_SET_FAILURE",        // 1
    "CMD_QUERY_SUCCESS",      // 2
    "CMD_QUERY_FAILURE",      // 3
    "CMD_PING_SUCCESS",       // 4
    "CMD_PING_FAILURE",       // 5
    "CMD_RECORD_SUCCESS",     // 6
    "CMD_RECORD_FAILURE",     // 7
    "CMD_PACKET_DUPLICATE",   // 8
    "CMD_PACKET_INVALID",     // 9
    "CMD_UNHANDLED_CMD",      // 10
    "CMD_HEARTBEAT_SUCCESS",  // 11
    "CMD_HEARTBEAT_FAILURE",  // 12
};
// This list has no marker row. It ends at CAN_PACKET_STATUS_CMD_HEARTBEAT_FAILURE, which the
// assertion pins at 12, so it has 13 rows.
static_assert(std::size(k_can_packet_status) == CAN_PACKET_STATUS_CMD_HEARTBEAT_FAILURE + 1);

constexpr const char* k_can_set_cmd[] = {"SET_OUTPUT_PIN", "SET_LED_COLOR", "LAST_ELEMENT"};
// The marker CAN_SET_CMD_LAST_ELEMENT is 2. It has a text here and is also the count that
// str_to_can_set_cmd_t hands to exact_index.
static_assert(std::size(k_can_set_cmd) == CAN_SET_CMD_LAST_ELEMENT + 1);

constexpr const char* k_can_query_cmd[] = {
    "GET_OUTPUT_PIN",        // 0
    "GET_INPUT_PIN",         // 1
    "GET_MODE",              // 2
    "GET_LED_COLOR",         // 3
    "GET_ERROR_STATE",       // 4
    "GET_LAST_ERROR_STATE",  // 5
    "GET_PCB_VERSION",       // 6
    "GET_UID_LOW",           // 7
    "GET_UID_MID",           // 8
    "GET_UID_HIGH",          // 9
    "GET_CAN_ERRORS",        // 10
    "GET_OUTPUT_ERRORS",     // 11
    "GET_INPUT_ERRORS",      // 12
    "GET_FIRMWARE_VERSION",  // 13
    "CMD_GET_LAST_ELEMENT",  // 14
};
// Fifteen rows, so CAN_QUERY_CMD_GET_LAST_ELEMENT is 14. The same constant is the count in
// str_to_can_query_cmd_t.
static_assert(std::size(k_can_query_cmd) == CAN_QUERY_CMD_GET_LAST_ELEMENT + 1);

constexpr const char* k_external_sensor_type[] = {
    "EXT SNSR CONTROLLER",    // 0
    "EXT SNSR ACCEL MID G",   // 1
    "EXT SNSR ACCEL HIGH G",  // 2
    "EXT SNSR GYRO",          // 3
    "EXT SNSR MAG",           // 4
    "EXT SNSR TEMPERATURE",   // 5
    "EXT SNSR LAST",          // 6
};
// The enumeration's marker is CAN_EXTERNAL_SENSOR_LAST_ELEMENT, and its text here is "EXT SNSR
// LAST". It must be 6 for the seven rows to match.
static_assert(std::size(k_external_sensor_type) == CAN_EXTERNAL_SENSOR_LAST_ELEMENT + 1);

// Indexed from HARDWARE_ID_2_0; HARDWARE_ID_LAST_ELEMENT has no text.
constexpr const char* k_hardware_id[] = {
    "v2.0",   // 2048
    "v2.1",   // 2049
    "v2.5",   // 2050
    "v2.6",   // 2051
    "v2.9",   // 2052
    "v2.9",   // 2053, a second board of the same revision
    "v2.10",  // 2054
};
// Seven rows equal HARDWARE_ID_LAST_ELEMENT minus HARDWARE_ID_2_0, which pins the marker at 2055.
// Values 2052 and 2053 share "v2.9", so that text cannot be turned back into a single value.
static_assert(std::size(k_hardware_id) == HARDWARE_ID_LAST_ELEMENT - HARDWARE_ID_2_0);

constexpr const char* k_monitor_product_user[] = {"Vesk", "Access Point"};
constexpr const char* k_monitor_product_user_short[] = {"Vesk", "AP"};
// Both product tables have exactly MONITOR_PRODUCT_LAST_ELEMENT rows (2). Unlike most tables here,
// the marker value itself lies past their end.
static_assert(std::size(k_monitor_product_user) == MONITOR_PRODUCT_LAST_ELEMENT);
static_assert(std::size(k_monitor_product_user_short) == MONITOR_PRODUCT_LAST_ELEMENT);

constexpr const char* k_sd_card_metric_type[] = {"SD_METRIC_WIRELESS", "SD_METRIC_WIRELESS_MESH", "SD_METRIC_BATTERY"};
static_assert(std::size(k_sd_card_metric_type) == SD_METRIC_BATTERY + 1);

constexpr const char* k_wireless_mesh_data_type[] = {
    "TYPE_NONE",       // 0
    "MINIMUM_SYNC",    // 1
    "MAX_LATENCY_MS",  // 2
    "POWER_OFF_VESK",  // 3
    "EPOCH_SECOND",    // 4
};
static_assert(std::size(k_wireless_mesh_data_type) == WIRELESS_MESH_DATA_TYPE_EPOCH_SECOND + 1);

// Holds the three spellings of one radio mode in one row. Because of this, the three radio mode
// functions always answer from the same row for a given number.
struct radio_mode_texts {
    const char* name;
    const char* short_name;
    const char* user_name;
};

// Rows 0 to 10; any other value takes k_radio_mode_unknown.
constexpr radio_mode_texts k_radio_mode[] = {
    {"WIRELESS_V2_RADIO_MODE_OFF", "OFF", "Off"},
    {"WIRELESS_V2_RADIO_MODE_MESH_ONLY", "MESH_ONLY", "Mesh Only"},
    {"WIRELESS_V2_RADIO_MODE_STREAM_TX", "STREAM_TX", "Stream TX"},
    {"WIRELESS_V2_RADIO_MODE_STREAM_RX", "STREAM_RX", "Stream RX"},
    {"WIRELESS_V2_RADIO_MODE_BASIC", "BASIC", "Basic"},
    {"WIRELESS_V2_RADIO_MODE_LISTEN", "LISTEN", "Listen"},
    {"WIRELESS_V2_RADIO_MODE_CARRIER", "CARRIER", "Carrier"},
    {"WIRELESS_V2_RADIO_MODE_SPEW", "SPEW", "Spew"},
    {"WIRELESS_V2_RADIO_MODE_CARRIER_SWEEP", "SWEEP", "Sweep"},
    {"WIRELESS_V2_RADIO_MODE_STREAM_TX_RAPID", "STREAM_TX_RAPID", "Stream TX-R"},
    {"WIRELESS_V2_RADIO_MODE_ENUM_LAST_ELEMENT", "ENUM_LAST_ELEMENT", "Unknown"},
};
static_assert(std::size(k_radio_mode) == WIRELESS_V2_RADIO_MODE_ENUM_LAST_ELEMENT + 1);
// Answer for numbers outside rows 0 to 10. Its name and short_name differ from row 10, but both
// share the user text "Unknown". So in user text, the marker and a bad number print the same.
constexpr radio_mode_texts k_radio_mode_unknown = {"WIRELESS_V2_RADIO_MODE_UNKNOWN", "UNKNOWN", "Unknown"};

// Returns a reference to a constexpr namespace-scope object, so the text pointers read from it
// stay valid for the whole run of the program.
constexpr const radio_mode_texts& radio_mode_row(int v) {
    // The bounds check is done in int, so a negative number fails v >= 0 rather than wrapping
    // round. Example: 9 gives row 9, "STREAM_TX_RAPID"; 10 gives the marker row,
    // "ENUM_LAST_ELEMENT"; 11 or -1 give k_radio_mode_unknown, "UNKNOWN".
    return (v >= 0 && v < static_cast<int>(std::size(k_radio_mode))) ? k_radio_mode[v] : k_radio_mode_unknown;
}

constexpr const char* k_data_payload_type[] = {
    "USB_PAYLOAD_TYPE_UNUSED",                    // 0
    "USB_PAYLOAD_TYPE_SENSOR_SAMPLE",             // 1
    "USB_PAYLOAD_TYPE_AP_STATS",                  // 2
    "USB_PAYLOAD_TYPE_GENERIC_WIRELESS_PACKET",   // 3
    "USB_PAYLOAD_TYPE_AP_EVENT_COUNT",            // 4
    "USB_PAYLOAD_TYPE_AP_ERROR_STATE",            // 5
    "USB_PAYLOAD_TYPE_SYNC_BOX_DATA",             // 6
    "USB_PAYLOAD_TYPE_COMPRESSED_SENSOR_SAMPLE",  // 7
    "USB_PAYLOAD_TYPE_AP_SENSOR_STATUS_DATA",     // 8
    "USB_PAYLOAD_TYPE_LAST_ELEMENT",              // 9
};
static_assert(std::size(k_data_payload_type) == USB_PAYLOAD_TYPE_LAST_ELEMENT + 1);

constexpr const char* k_button_event[] = {
    "BUTTON_ANY_NO_EVENT",      // 0
    "BUTTON_1_SINGLE_PRESS",    // 1
    "BUTTON_1_HOLD_DOWN_3S",    // 2
    "BUTTON_1_HOLD_DOWN_7S",    // 3
    "BUTTON_2_SINGLE_PRESS",    // 4
    "BUTTON_2_HOLD_DOWN_3S",    // 5
    "BUTTON_2_HOLD_DOWN_7S",    // 6
    "BUTTON_1_2_SINGLE_PRESS",  // 7
    "BUTTON_1_2_HOLD_DOWN_3S",  // 8
    "BUTTON_1_2_HOLD_DOWN_7S",  // 9
};
static_assert(std::size(k_button_event) == BUTTON_1_2_HOLD_DOWN_7S + 1);

}  // namespace

extern "C" {

// C linkage lets C code call these functions by the names declared in the header. Each function
// only passes its table and a default to text_at.
const char* wmtk_sd_structure_type_t_to_str(sd_structure_type_t v) {
    return text_at(k_sd_structure_type, v, k_unknown);
}

const char* calibration_type_t_to_str(calibration_type_t v) { return text_at(k_calibration_type, v, k_unknown); }

const char* can_cmd_types_t_to_str(can_cmd_types_t v) { return text_at(k_can_cmd_types, v, k_unknown); }

// Uses its own default rather than k_unknown, so a bad edge prints as "INVALID CAN_EDGE".
const char* can_edge_t_to_str(can_edge_t v) { return text_at(k_can_edge, v, "INVALID CAN_EDGE"); }

const char* can_sync_box_pin_t_to_str(can_sync_box_pin_t v) { return text_at(k_can_sync_box_pin, v, k_unknown); }

const char* can_packet_status_t_to_str(can_packet_status_t v) {
    return text_at(k_can_packet_status, v, "INVALID CAN_PACKET_STATUS");
}

const char* can_set_cmd_t_to_str(can_set_cmd_t v) { return text_at(k_can_set_cmd, v, "INVALID_CAN_SET_CMD"); }

const char* can_query_cmd_t_to_str(can_query_cmd_t v) { return text_at(k_can_query_cmd, v, "INVALID CAN_QUERY_CMD"); }

const char* external_sensor_type_t_to_str(external_sensor_type_t v) {
    return text_at(k_external_sensor_type, v, k_unknown);
}

// CAN_QUERY_CMD_GET_LAST_ELEMENT (14) goes in as the count. The index exact_index reports is cast
// straight to the enumeration with no further check.
can_query_cmd_t str_to_can_query_cmd_t(const char* buff) {
    return static_cast<can_query_cmd_t>(v2_table::exact_index(k_can_query_cmd, CAN_QUERY_CMD_GET_LAST_ELEMENT, buff));
}

// Same pattern as the query lookup, with CAN_SET_CMD_LAST_ELEMENT (2) as the count.
can_set_cmd_t str_to_can_set_cmd_t(const char* buff) {
    return static_cast<can_set_cmd_t>(v2_table::exact_index(k_can_set_cmd, CAN_SET_CMD_LAST_ELEMENT, buff));
}

// The fourth argument is the base number, HARDWARE_ID_2_0 (2048), so row = value - 2048. Example:
// 2050 gives row 2, "v2.5", and 2053 gives row 5, "v2.9".
const char* hardware_id_t_to_str(hardware_id_t v) { return text_at(k_hardware_id, v, k_unknown, HARDWARE_ID_2_0); }

const char* monitor_product_t_to_user_str(monitor_product_t v) {
    return text_at(k_monitor_product_user, v, "(Unknown)");
}

const char* monitor_product_t_to_user_str_short(monitor_product_t v) {
    return text_at(k_monitor_product_user_short, v, k_unknown);
}

const char* sd_card_metric_type_t_to_str(sd_card_metric_type_t v) {
    return text_at(k_sd_card_metric_type, v, k_unknown);
}

const char* wireless_mesh_data_type_t_to_str(wireless_mesh_data_type_t v) {
    return text_at(k_wireless_mesh_data_type, v, k_unknown);
}

// All three radio mode functions go through radio_mode_row, so they share its bounds check and its
// unknown row.
const char* wireless_v2_radio_mode_t_to_str(wireless_v2_radio_mode_t v) { return radio_mode_row(v).name; }

const char* wireless_v2_radio_mode_t_to_str_short(wireless_v2_radio_mode_t v) { return radio_mode_row(v).short_name; }

const char* wireless_v2_radio_mode_t_to_str_short_user(wireless_v2_radio_mode_t v) {
    return radio_mode_row(v).user_name;
}

const char* wmtk_data_payload_type_t_to_str(wmtk_data_payload_type_t v) {
    return text_at(k_data_payload_type, v, k_unknown);
}

const char* button_event_t_to_str(button_event_t v) { return text_at(k_button_event, v, k_unknown); }

}  // extern "C"
