// Lookups from texts back to values, numbers far outside the lists, and the packed form of the
// configuration values. The text of every listed value is checked in test_vocab_tables_*.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "v2_common_misc.h"
#include <wmtk/wmtk.h>

namespace {

// Lowercases ASCII A to Z only and leaves every other byte as it is, so the result does not depend
// on the C locale.
std::string lower(const char* s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

// Sync box commands match exactly: each listed text gives its own value back. Its lowercase form,
// like any text without an exact match, gives CAN_QUERY_CMD_GET_LAST_ELEMENT.
TEST(VocabLookups, SyncBoxCommandsCompareExactly) {
    for (int v = 0; v < CAN_QUERY_CMD_GET_LAST_ELEMENT; ++v) {
        const char* text = can_query_cmd_t_to_str(static_cast<can_query_cmd_t>(v));
        EXPECT_EQ(str_to_can_query_cmd_t(text), v) << text;
        EXPECT_EQ(str_to_can_query_cmd_t(lower(text).c_str()), CAN_QUERY_CMD_GET_LAST_ELEMENT) << text;
    }
    // A trailing space, a text naming no query command, the empty string and a null pointer all
    // end in that same value.
    const struct {
        const char* text;
        can_query_cmd_t expected;
    } query_cases[] = {
        {"get_mode", CAN_QUERY_CMD_GET_LAST_ELEMENT},  {"CMD_GET_LAST_ELEMENT", CAN_QUERY_CMD_GET_LAST_ELEMENT},
        {"GET_MODE ", CAN_QUERY_CMD_GET_LAST_ELEMENT}, {"GET_UID", CAN_QUERY_CMD_GET_LAST_ELEMENT},
        {"", CAN_QUERY_CMD_GET_LAST_ELEMENT},          {nullptr, CAN_QUERY_CMD_GET_LAST_ELEMENT},
    };
    for (const auto& c : query_cases) {
        EXPECT_EQ(str_to_can_query_cmd_t(c.text), c.expected) << (c.text ? c.text : "(null)");
    }

    // Set commands keep the same exact-match rule, with CAN_SET_CMD_LAST_ELEMENT as the miss, and
    // the text LAST_ELEMENT gives it too.
    EXPECT_EQ(str_to_can_set_cmd_t("SET_OUTPUT_PIN"), CAN_SET_CMD_SET_OUTPUT_PIN);
    EXPECT_EQ(str_to_can_set_cmd_t("SET_LED_COLOR"), CAN_SET_CMD_SET_LED_COLOR);
    EXPECT_EQ(str_to_can_set_cmd_t("set_led_color"), CAN_SET_CMD_LAST_ELEMENT);
    EXPECT_EQ(str_to_can_set_cmd_t("LAST_ELEMENT"), CAN_SET_CMD_LAST_ELEMENT);
    EXPECT_EQ(str_to_can_set_cmd_t(nullptr), CAN_SET_CMD_LAST_ELEMENT);
}

// Configuration values match in any letter case but only as whole texts, so a trailing underscore,
// a cut name or a short name gives 49, the miss. Some values have a second key: both calibration
// spellings give 33, and UNUSED4 gives the same 32 as PRODUCT_TYPE.
TEST(VocabLookups, ConfigurationValueKeysAndAliases) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"DISABLE_CALIBRATOIN_DATA", 33},
        {"DISABLE_CALIBRATION_DATA", 33},
        {"disable_calibration_data", 33},
        {"PRODUCT_TYPE", 32},
        {"product_type", 32},
        {"UNUSED4", 32},
        {"FILE_FORMAT", 49},  // the key of value 6 carries its prefix
        {"CONFIG_V2_FILE_FORMAT", 6},
        {"config_v2_file_format", 6},
        {"VALUE_LAST_ELEMENT", 49},  // the end row is never searched
        {"Output_Rate", 0},
        {"OUTPUT_RATE_", 49},
        {"OUTPUT_RAT", 49},
        {"OR_WIRELESS_DIV", 49},  // short names are no keys
        {"", 49},
        {nullptr, 49},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_to_config_value_t(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
    // Going back out, value 33 yields just one of its two keys, the spelling listed first above.
    EXPECT_STREQ(config_value_t_to_str(CONFIG_V2_DISABLE_CALIBRATION_DATA), "DISABLE_CALIBRATOIN_DATA");
}

// Four tables are walked in full, and each name gives its own value back both in its own case and
// in lowercase. So no two names of one table collide when case is ignored. Device statistics are
// keyed by their long names.
TEST(VocabLookups, EveryNameRoundTripsInAnyLetterCase) {
    for (int v = 0; v < CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        const char* name = config_value_t_to_str(static_cast<config_value_t>(v));
        EXPECT_EQ(str_to_config_value_t(name), v) << name;
        EXPECT_EQ(str_to_config_value_t(lower(name).c_str()), v) << name;
        EXPECT_STREQ(config_value_t_to_str(str_to_config_value_t(name)), name);
    }
    for (int v = 0; v < CONFIG_V2_STRING_LAST_VALUE; ++v) {
        const char* name = config_v2_string_t_to_str(static_cast<config_v2_string_t>(v));
        EXPECT_EQ(str_to_config_v2_string_t(name), v) << name;
        EXPECT_EQ(str_to_config_v2_string_t(lower(name).c_str()), v) << name;
    }
    for (int v = 0; v < DEVICE_DATA_LAST_ELEMENT; ++v) {
        const char* name = wmtk_device_data_t_to_str(static_cast<wmtk_device_data_t>(v));
        EXPECT_EQ(str_to_device_data_t(name), v) << name;
        EXPECT_EQ(str_to_device_data_t(lower(name).c_str()), v) << name;
    }
    for (int v = 0; v < DEVICE_STATISTIC_LAST_ELEMENT; ++v) {
        const char* name = wmtk_device_statistic_t_to_str_long(static_cast<wmtk_device_statistic_t>(v));
        EXPECT_EQ(str_to_wmtk_device_statistic_t(name), v) << name;
        EXPECT_EQ(str_to_wmtk_device_statistic_t(lower(name).c_str()), v) << name;
    }
}

// Texts outside a table and null give that table's end value. The end value's own name gives it
// too, so the result cannot tell such a name from a miss.
TEST(VocabLookups, NoMatchGivesTheLastValue) {
    EXPECT_EQ(str_to_config_v2_string_t("LABEL_3"), CONFIG_V2_STRING_LAST_VALUE);
    EXPECT_EQ(str_to_config_v2_string_t(""), CONFIG_V2_STRING_LAST_VALUE);  // the empty end row is not searched
    EXPECT_EQ(str_to_config_v2_string_t(nullptr), CONFIG_V2_STRING_LAST_VALUE);
    EXPECT_EQ(str_to_device_data_t("device_data_last_element"), DEVICE_DATA_LAST_ELEMENT);
    EXPECT_EQ(str_to_device_data_t("CASE_ID"), DEVICE_DATA_LAST_ELEMENT);
    EXPECT_EQ(str_to_device_data_t(nullptr), DEVICE_DATA_LAST_ELEMENT);
    EXPECT_EQ(str_to_wmtk_device_statistic_t("RSSI"), DEVICE_STATISTIC_LAST_ELEMENT);  // short names are no keys
    EXPECT_EQ(str_to_wmtk_device_statistic_t("DEVICE_STATISTIC_LAST_ELEMENT"), DEVICE_STATISTIC_LAST_ELEMENT);
    EXPECT_EQ(str_to_wmtk_device_statistic_t(nullptr), DEVICE_STATISTIC_LAST_ELEMENT);
}

// The end rows checked below are the rows the lookups skip. The configuration table's end row has
// a name and an empty hint, while the string table's end row is empty in both fields.
TEST(VocabLookups, NameTablesAreConsistent) {
    EXPECT_TRUE(config_validate_data());
    EXPECT_STREQ(config_value_t_names[CONFIG_V2_VALUE_LAST_ELEMENT].field_name, "VALUE_LAST_ELEMENT");
    EXPECT_STREQ(config_value_t_names[CONFIG_V2_VALUE_LAST_ELEMENT].config_file_hint, "");
    EXPECT_STREQ(config_v2_string_t_names[CONFIG_V2_STRING_LAST_VALUE].field_name, "");
    EXPECT_STREQ(config_v2_string_t_names[CONFIG_V2_STRING_LAST_VALUE].config_file_hint, "");
}

// Devices send these numbers as unsigned 32-bit values; the largest become negative as int.
TEST(VocabLookups, NumbersFarOutsideTheListsGiveTheDefaults) {
    // -2147483647 - 1 spells INT_MIN without a literal too large for int. Each number goes through
    // the state, event, error id, hardware id, radio mode and configuration converters, which must
    // answer with fixed defaults.
    for (const int v : {-1, -2147483647 - 1, 200, 65535, 2147483647}) {
        const auto state = static_cast<monitor_state_t>(v);
        EXPECT_STREQ(monitor_state_t_to_user_str(state), "UNKNOWN") << v;
        EXPECT_STREQ(monitor_state_t_error_description(state), "") << v;
        EXPECT_STREQ(monitor_state_t_error_description_sort(state), "Unknown Error") << v;
        EXPECT_EQ(monitor_state_t_to_monitor_error_classification_t(state), MONITOR_ERROR_CLASSIFICATION_NONE) << v;
        EXPECT_EQ(error_log_get_error_level_from_state(state), ERROR_LEVEL_MINIMUM) << v;

        const auto event = static_cast<monitor_events_t>(v == 200 ? 300 : v);
        EXPECT_STREQ(monitor_events_t_to_user_str(event), "Unknown_Error") << v;
        EXPECT_EQ(monitor_events_t_to_monitor_error_classification_t(event), MONITOR_ERROR_CLASSIFICATION_NONE) << v;

        EXPECT_STREQ(wmtk_monitor_error_id_str(static_cast<wmtk_monitor_error_id_t>(v)), "E_UNKNOWN") << v;
        EXPECT_STREQ(hardware_id_t_to_str(static_cast<hardware_id_t>(v)), "???") << v;
        EXPECT_STREQ(wireless_v2_radio_mode_t_to_str_short(static_cast<wireless_v2_radio_mode_t>(v)), "UNKNOWN") << v;
        EXPECT_STREQ(config_value_t_to_str(static_cast<config_value_t>(v)), "???") << v;
        EXPECT_STREQ(config_value_t_to_str_short(static_cast<config_value_t>(v)), "???") << v;
        // Out-of-range configuration values get the 32-bit end index as their packing slot.
        EXPECT_EQ(config_v2_packing_index(static_cast<config_value_t>(v)), CONFIG_PACKED_32BIT_V2_LAST_32BIT_VALUE)
            << v;
    }
    EXPECT_TRUE(config_include_in_ini_file(CONFIG_V2_VALUE_LAST_ELEMENT));
    EXPECT_TRUE(config_include_in_hdf_file(CONFIG_V2_VALUE_LAST_ELEMENT));
    EXPECT_FALSE(config_value_hex_format(CONFIG_V2_VALUE_LAST_ELEMENT));
}

// The record holds 7 32-bit slots in bytes 0 to 27, 10 16-bit slots in 28 to 47 and 35 8-bit slots
// in 48 to 82. That makes 28 + 20 + 35 = 83 bytes with no padding, each value stored
// little-endian.
TEST(VocabPacked, LayoutIs83LittleEndianBytes) {
    static_assert(sizeof(config_v2_packed_t) == 83);
    static_assert(offsetof(config_v2_packed_t, values_16bit) == 28);
    static_assert(offsetof(config_v2_packed_t, values_8bit) == 48);
    static_assert(CONFIG_V2_ENUM_PACKING_8BIT_NUM_ELEMENTS == 35);
    static_assert(CONFIG_V2_ENUM_PACKING_16BIT_NUM_ELEMENTS == 10);
    static_assert(CONFIG_V2_ENUM_PACKING_32BIT_NUM_ELEMENTS == 7);

    config_v2_packed_t d;
    std::memset(&d, 0, sizeof d);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d);

    // 70000 is 0x11170, so the first 16-bit slot keeps 0x1170 = 4464, stored as 0x70 then 0x11.
    config_v2_packed_set(&d, CONFIG_V2_OUTPUT_RATE, 70000);  // only the low 16 bits fit
    EXPECT_EQ(config_v2_packed_get(&d, CONFIG_V2_OUTPUT_RATE), 4464u);
    EXPECT_EQ(bytes[28], 0x70);
    EXPECT_EQ(bytes[29], 0x11);

    config_v2_packed_set(&d, CONFIG_V2_WIRELESS_LATENCY_MS, 0xDEADBEEFu);
    EXPECT_EQ(config_v2_packed_get(&d, CONFIG_V2_WIRELESS_LATENCY_MS), 0xDEADBEEFu);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[3], 0xDE);

    // 0x1FF is cut to 0xFF in the first 8-bit slot, and nothing spills into the next byte.
    config_v2_packed_set(&d, CONFIG_V2_ENABLE_ACCEL, 0x1FF);
    EXPECT_EQ(config_v2_packed_get(&d, CONFIG_V2_ENABLE_ACCEL), 0xFFu);
    EXPECT_EQ(bytes[48], 0xFF);
    EXPECT_EQ(bytes[49], 0x00);

    config_v2_packed_set(&d, CONFIG_V2_NUMBER_OF_APS, 3);  // the 8-bit slot named UNUSED
    EXPECT_EQ(bytes[48 + CONFIG_PACKED_8BIT_V2_UNUSED], 3);
    // The end value has a slot as well, the last of the 35 8-bit ones.
    config_v2_packed_set(&d, CONFIG_V2_VALUE_LAST_ELEMENT, 9);  // the last byte of the record
    EXPECT_EQ(bytes[82], 9);
}

// Each value gets v + 1, small enough for any slot width, and nothing is read back until all
// writes are done. Two values sharing a slot would therefore show as a wrong read.
TEST(VocabPacked, EverySlotHoldsItsOwnValueAndUnslottedValuesChangeNothing) {
    config_v2_packed_t d;
    std::memset(&d, 0, sizeof d);
    // Distinct values that fit every width: overlapping slots would overwrite each other.
    for (int v = 0; v <= CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        config_v2_packed_set(&d, static_cast<config_value_t>(v), static_cast<uint32_t>(v + 1));
    }
    for (int v = 0; v <= CONFIG_V2_VALUE_LAST_ELEMENT; ++v) {
        EXPECT_EQ(config_v2_packed_get(&d, static_cast<config_value_t>(v)), static_cast<uint32_t>(v + 1)) << v;
    }
    // The last 32-bit slot and the last 16-bit slot belong to no value and must still be zero
    // after every value has been written.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d);
    for (std::size_t i = 24; i < 28; ++i) EXPECT_EQ(bytes[i], 0) << "values_32bit[6] is never used";
    for (std::size_t i = 46; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << "values_16bit[9] is never used";

    // Values beyond the list read as 0, and writes to them leave every byte unchanged, as the
    // compare with this copy shows.
    config_v2_packed_t before;
    std::memcpy(&before, &d, sizeof d);
    for (const int v : {50, 51, -1, 1000}) {
        EXPECT_EQ(config_v2_packed_get(&d, static_cast<config_value_t>(v)), 0u) << v;
        config_v2_packed_set(&d, static_cast<config_value_t>(v), 0xFFFFFFFFu);
    }
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);

    EXPECT_EQ(config_v2_packed_get(nullptr, CONFIG_V2_OUTPUT_RATE), 0u);
    config_v2_packed_set(nullptr, CONFIG_V2_OUTPUT_RATE, 1);  // no effect, no crash
}
