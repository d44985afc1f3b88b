/* Text functions and lookups of the enumerations shared with the sensor firmware.
 *
 * Every text function returns a constant text owned by the library (never freed by the caller)
 * and gives a fixed default for a number outside the list. Lookups from a text back to a value
 * give the list's last value when nothing matches (a null text included). */
#ifndef V2_COMMON_MISC_H
#define V2_COMMON_MISC_H

#include <stdbool.h>
#include <stdint.h>

#include "v2_common_enums.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Record types, calibration kinds, sync box, hardware, products, radio --------------- */

const char* wmtk_sd_structure_type_t_to_str(sd_structure_type_t v);
const char* calibration_type_t_to_str(calibration_type_t v);

const char* can_cmd_types_t_to_str(can_cmd_types_t v);
const char* can_edge_t_to_str(can_edge_t v);
const char* can_sync_box_pin_t_to_str(can_sync_box_pin_t v);
const char* can_packet_status_t_to_str(can_packet_status_t v);
const char* can_set_cmd_t_to_str(can_set_cmd_t v);
const char* can_query_cmd_t_to_str(can_query_cmd_t v);
const char* external_sensor_type_t_to_str(external_sensor_type_t v);
/* Exact comparison (letter case counts) against values 0 to 13; no match gives 14. */
can_query_cmd_t str_to_can_query_cmd_t(const char* buff);
/* Exact comparison against values 0 and 1; no match gives 2. */
can_set_cmd_t str_to_can_set_cmd_t(const char* buff);

const char* hardware_id_t_to_str(hardware_id_t v);
const char* monitor_product_t_to_user_str(monitor_product_t v);
const char* monitor_product_t_to_user_str_short(monitor_product_t v);
const char* sd_card_metric_type_t_to_str(sd_card_metric_type_t v);
const char* wireless_mesh_data_type_t_to_str(wireless_mesh_data_type_t v);

const char* wireless_v2_radio_mode_t_to_str(wireless_v2_radio_mode_t v);
const char* wireless_v2_radio_mode_t_to_str_short(wireless_v2_radio_mode_t v);
const char* wireless_v2_radio_mode_t_to_str_short_user(wireless_v2_radio_mode_t v);

const char* wmtk_data_payload_type_t_to_str(wmtk_data_payload_type_t v);
const char* button_event_t_to_str(button_event_t v);

/* ---- Configuration vocabulary ------------------------------------------------------------ */

/* Rows 0 to 49 (row 49 is CONFIG_V2_VALUE_LAST_ELEMENT with an empty hint). */
extern const config_value_t_info config_value_t_names[CONFIG_V2_VALUE_LAST_ELEMENT + 1];
/* Rows 0 to 10 (row 10 is empty). */
extern const config_string_t_info config_v2_string_t_names[CONFIG_V2_STRING_LAST_VALUE + 1];

const char* config_value_t_to_str(config_value_t v);
const char* config_value_t_to_str_short(config_value_t v);
const char* config_value_t_to_str_hint(config_value_t v);
const char* config_v2_string_t_to_str(config_v2_string_t v);
const char* config_v2_string_t_to_str_hint(config_v2_string_t v);
const char* wmtk_device_data_t_to_str(wmtk_device_data_t v);
const char* wmtk_device_statistic_t_to_str(wmtk_device_statistic_t v);
const char* wmtk_device_statistic_t_to_str_long(wmtk_device_statistic_t v);

/* Case-insensitive lookups; no match gives the list's last value. */
config_value_t str_to_config_value_t(const char* str);
config_v2_string_t str_to_config_v2_string_t(const char* str);
wmtk_device_data_t str_to_device_data_t(const char* str);
wmtk_device_statistic_t str_to_wmtk_device_statistic_t(const char* str);

/* The value belongs in the device's ini file (false for the unused values 30 to 32). */
bool config_include_in_ini_file(config_value_t v);
/* The value is stored in converted recordings (ini values except 42 to 44). */
bool config_include_in_hdf_file(config_value_t v);
/* The value is shown as "0x%X" rather than "%u" (only CONFIG_V2_WIRELESS_TX_MASK). */
bool config_value_hex_format(config_value_t v);
/* True when every row of the value and string name tables carries its own number. */
bool config_validate_data(void);

config_v2_enum_packing_t config_v2_packing_index(config_value_t v);
/* The value from its slot, widened; 0 for a value without a slot or a null record. */
uint32_t config_v2_packed_get(const config_v2_packed_t* d, config_value_t v);
/* Stores the low 8, 16 or 32 bits of new_value in the value's slot; a value without a slot
 * (or a null record) changes nothing. */
void config_v2_packed_set(config_v2_packed_t* d, config_value_t v, uint32_t new_value);

/* ---- Error states and events ------------------------------------------------------------- */

const char* monitor_state_t_to_user_str(monitor_state_t v);
const char* monitor_state_t_error_description(monitor_state_t v);
const char* monitor_state_t_error_description_sort(monitor_state_t v);
monitor_error_classification_t monitor_state_t_to_monitor_error_classification_t(monitor_state_t v);
error_level_t error_log_get_error_level_from_state(monitor_state_t v);
const char* monitor_events_t_to_user_str(monitor_events_t v);
monitor_error_classification_t monitor_events_t_to_monitor_error_classification_t(monitor_events_t v);
const char* monitor_error_classification_t_to_str(monitor_error_classification_t v);
const char* error_level_t_to_str(error_level_t v);

#ifdef __cplusplus
}
#endif

#endif /* V2_COMMON_MISC_H */
