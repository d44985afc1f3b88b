// The configuration vocabulary shared with the sensor firmware: the names, short names and
// hints of the configuration values and strings, the device data items and statistics, their
// lookups, and the packed 83-byte form of the configuration values.
#include <cctype>
#include <cstddef>
#include <iterator>

#include "v2_common_misc.h"
#include "v2_common_table.h"
#include "v2_report.h"

namespace {

// Fallback text of the lookups below for a number outside their tables; the device data lookup
// passes it to v2_table::text_at as its fallback too.
constexpr const char* k_unknown = "???";
// Shared hint of the four RAW_RATE_OVERRIDE rows.
constexpr const char* k_auto_select = "0=auto-select";
// Shared hint of the three unused rows, 30 to 32.
constexpr const char* k_unused_hint = "Unused Enumeration Element.";

}  // namespace

extern "C" {

// The names are the keys of the text protocol, of converted recordings and of the device's
// ini file; row 33 keeps the spelling the firmware uses.
constexpr config_value_t_info config_value_t_names[CONFIG_V2_VALUE_LAST_ELEMENT + 1] = {
    {"OUTPUT_RATE", CONFIG_V2_OUTPUT_RATE, "20 to 1000, units of Hz"},
    {"OUTPUT_RATE_WIRELESS_DIVIDER", CONFIG_V2_OUTPUT_RATE_WIRELESS_DIVIDER,
     "1=default, 1 to N, divides the output rate going to wireless transmission"},
    {"ENABLE_ACCEL", CONFIG_V2_ENABLE_ACCEL, "0 or 1. Enables the accelerometer."},
    {"ENABLE_GYRO", CONFIG_V2_ENABLE_GYRO, "0 or 1. Enables the gyroscope."},
    {"ENABLE_MAG", CONFIG_V2_ENABLE_MAG, "0 or 1. Enables the magnitometer."},
    {"ENABLE_PRESSURE", CONFIG_V2_ENABLE_PRESSURE, "0 or 1. Enables the barometric pressure sensor"},
    {"CONFIG_V2_FILE_FORMAT", CONFIG_V2_FILE_FORMAT, "0=.wmtk files (default)"},
    {"ENABLE_SI_SD_DATA_LOGGING", CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING,
     "0 or 1, 1=default compressed output, 2=compressed data with individual accelerometers. SI data will "
     "be included in .wmtk output files."},
    {"ENABLE_RAW_SD_DATA_LOGGING", CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING,
     "0 or 1, default 1. RAW ADC readings will be included in .wmtk output files."},
    {"WIRELESS_PROTOCOL", CONFIG_V2_WIRELESS_PROTOCOL,
     "Wireless Protocol Options: 0=off, 1=mesh only, 2=stream TX, 3=stream RX, 4=basic, 5=listen, "
     "6=carrier, 7=spew, 8=sweep, 9=stream TX rapid"},
    {"WIRELESS_CHANNEL", CONFIG_V2_WIRELESS_CHANNEL, "0 to 83, default is 50"},
    {"WIRELESS_TX_POWER", CONFIG_V2_WIRELESS_TX_POWER,
     "Transmission Output Power of Radio, default 0. 0=0dbm, 4=-4dbm, 8=-8dbm, 12=-12dbm, 16=-16dbm, "
     "20=-20dbm, 30=-30dbm"},
    {"WIRELESS_LATENCY_MS", CONFIG_V2_WIRELESS_LATENCY_MS, "Specified in milliseconds, 65535 implies infinity."},
    {"WIRELESS_GROUP_CODE", CONFIG_V2_WIRELESS_GROUP_CODE, "Group number, default 1"},
    {"WIRELESS_TX_MASK", CONFIG_V2_WIRELESS_TX_MASK,
     "Time slicing mask for RF transmission, max value of 0xFFFFFFFF (32 bits).\r\n"
     ";   3(0x0000FF, 0x00FF00, 0xFF0000)\r\n"
     ";   4(0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)\r\n"
     ";   6(0x1F, 0x3E0, 0x7C00, 0xF8000, 0x1F00000, 0x3E000000)"},
    {"WIRELESS_TARGET_AP_ID", CONFIG_V2_WIRELESS_TARGET_AP_ID,
     "Target AP ID to which data should be transmitted while in TX mode."},
    {"WIRELESS_DEBUG_CONTROL", CONFIG_V2_WIRELESS_DEBUG_CONTROL, "nRF Debug Control Register."},
    {"FILTER_MODE", CONFIG_V2_FILTER_MODE, "0=Default, 1=Raw Un-synchronized Sensor Data Only"},
    {"FILTER_MAX_LATENCY_MS", CONFIG_V2_FILTER_MAX_LATENCY_MS,
     "250=default, or 20 for rapid streaming. Reducing this value will reduce the quality of the output "
     "data."},
    {"SD_CARD_BUFFERING", CONFIG_V2_SD_CARD_BUFFERING, "0=auto, 1=always queue, 2=disable queueing"},
    {"BATTERY_CUTOFF", CONFIG_V2_BATTERY_CUTOFF,
     "Percent of charge at which point the vesk will go into standby mode. Default=10"},
    {"LED_MODE", CONFIG_V2_LED_MODE, "0 = off, 1 = default mode"},
    {"BUTTON_MODE", CONFIG_V2_BUTTON_MODE,
     "0 = default screen, 1 = button event logging screen, 2 = long wake from standby mode"},
    {"EXTERNAL_COMMUNICATIONS_MODE", CONFIG_V2_EXTERNAL_COMMUNICATIONS_MODE,
     "0=None (default), 1=UART, 2=CAN Bus, 3=External Button"},
    {"LCD_DISPLAY_ENABLE", CONFIG_V2_LCD_DISPLAY_ENABLE, "0 disables LCD, 1 enables LCD"},
    {"LCD_DISPLAY_ANGLE", CONFIG_V2_LCD_DISPLAY_ANGLE, "0 deg, 90 deg, 180 deg, 270 deg, otherwise automatic"},
    {"NUMBER_OF_APS", CONFIG_V2_NUMBER_OF_APS, "Number of APs present at the time of configuraiton."},
    {"DEBUG_LCD_ENABLE", CONFIG_V2_DEBUG_LCD_ENABLE, "Default to LCD debug mode on power up."},
    {"ENABLE_USB_CDC_ACM_VCOM", CONFIG_V2_ENABLE_USB_CDC_ACM_VCOM,
     "0 or 1, 1=USB virtual communication device enabled"},
    {"ENABLE_AP_DATA_STREAMING", CONFIG_V2_ENABLE_AP_DATA_STREAMING, "0(default) or 1=AP mode"},
    {"UNUSED2", CONFIG_V2_UNUSED2, k_unused_hint},
    {"UNUSED3", CONFIG_V2_UNUSED3, k_unused_hint},
    {"UNUSED4", CONFIG_V2_UNUSED4, k_unused_hint},
    {"DISABLE_CALIBRATOIN_DATA", CONFIG_V2_DISABLE_CALIBRATION_DATA, "Disables the use of in-flash calibration data."},
    {"RAW_RATE_OVERRIDE_ACCEL_MID", CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_MID, k_auto_select},
    {"RAW_RATE_OVERRIDE_ACCEL_HIGH", CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_HIGH, k_auto_select},
    {"RAW_RATE_OVERRIDE_GYRO", CONFIG_V2_RAW_RATE_OVERRIDE_GYRO, k_auto_select},
    {"RAW_RATE_OVERRIDE_MAG", CONFIG_V2_RAW_RATE_OVERRIDE_MAG, k_auto_select},
    {"RANGE_OVERRIDE_ACCEL_MID", CONFIG_V2_RANGE_OVERRIDE_ACCEL_MID,
     "0=auto-select, 2, 4, 8, 16. Roundup to next higher range will occur if invalid value is specified."},
    {"RANGE_OVERRIDE_GYRO", CONFIG_V2_RANGE_OVERRIDE_GYRO,
     "0=auto-select, 250, 500, 1000, 2000. Roundup to next higher range will occur if invalid value is "
     "specified."},
    {"RANGE_OVERRIDE_MAG", CONFIG_V2_RANGE_OVERRIDE_MAG,
     "0=auto-select, units of milli-gauss, 880, 1300, 1900, 2500, 4000, 4700, 5600, 8100. Roundup to next "
     "higher range will occur if invalid value is specified."},
    {"LOGGING_BEHAVIOR", CONFIG_V2_LOGGING_BEHAVIOR, "0=default, disable logging while charging, 1=log while charging"},
    {"ENABLE_RANGING", CONFIG_V2_ENABLE_RANGING,
     "0=disabled, , 1=anchor, 2=tag. Make sure to set the SENSOR_INDEX and SENSOR_COUNT values if ranging "
     "is enabled."},
    {"SENSOR_INDEX", CONFIG_V2_SENSOR_INDEX, "The Nth sensor in the mesh, used for TDM calculations."},
    {"SENSOR_COUNT", CONFIG_V2_SENSOR_COUNT, "Total sensors in the mesh, used for TDM calculations."},
    {"MOUNT_MODE", CONFIG_V2_MOUNT_MODE,
     "Defines how it should mount the filesystem on the OS. 0=Read only, 1=Read/Write"},
    {"WIRELESS_MESH_CHANNEL", CONFIG_V2_WIRELESS_MESH_CHANNEL, "Wireless Mesh Channel Number, 2-81"},
    {"WIRELESS_DOCKING_BEHAVIOR", CONFIG_V2_WIRELESS_DOCKING_BEHAVIOR,
     "0=Disable wireless while docked (default), 1=enable wireless while docked"},
    {"STANDBY_MODE", CONFIG_V2_STANDBY_MODE, "0=default, 1=enter standby mode after undocking."},
    {"VALUE_LAST_ELEMENT", CONFIG_V2_VALUE_LAST_ELEMENT, ""},
};

// Has one row more than there are strings. The end row has an empty name and carries
// CONFIG_V2_STRING_LABEL_0 rather than its own number, so the check below and every lookup stop
// before it.
constexpr config_string_t_info config_v2_string_t_names[CONFIG_V2_STRING_LAST_VALUE + 1] = {
    {"LABEL_0", CONFIG_V2_STRING_LABEL_0, "Label 0"},
    {"LABEL_1", CONFIG_V2_STRING_LABEL_1, "Label 1"},
    {"LABEL_2", CONFIG_V2_STRING_LABEL_2, "Label 2"},
    {"LOCATION", CONFIG_V2_STRING_LOCATION, "Location"},
    {"TIMEZONE", CONFIG_V2_STRING_TIMEZONE, "Timezone String"},
    {"BUTTON_EVENT_0", CONFIG_V2_STRING_BUTTON_EVENT_0,
     "Button Event 0. Enter 'Start' for start/stop logging control. Specify name to enable logging."},
    {"BUTTON_EVENT_1", CONFIG_V2_STRING_BUTTON_EVENT_1, "Button Event 1. Specify name to enable logging."},
    {"BUTTON_EVENT_2", CONFIG_V2_STRING_BUTTON_EVENT_2, "Button Event 2. Specify name to enable logging."},
    {"BUTTON_EVENT_3", CONFIG_V2_STRING_BUTTON_EVENT_3, "Button Event 3. Specify name to enable logging."},
    {"TIMEZONE_OFFSET", CONFIG_V2_STRING_TIMEZONE_OFFSET, "Numeric offset in hours. E.G. -8.0 for Pacific Time."},
    {"", CONFIG_V2_STRING_LABEL_0, ""},  // the end of the list holds no string
};

}  // extern "C"

namespace {

// Compile-time check that each of the first `count` rows carries its own position as field_index,
// so a table can be indexed directly by the enumerator. Because it is constexpr, a count larger
// than the array, or a mismatched row, fails the build rather than the program.
template <typename Row, std::size_t N>
constexpr bool rows_carry_own_number(const Row (&rows)[N], int count) {
    for (int i = 0; i < count; ++i) {
        // The first row out of place decides the result; the rows after it are not examined.
        if (static_cast<int>(rows[i].field_index) != i) return false;
    }
    return true;
}
// The whole value table is checked, end row included, because the VALUE_LAST_ELEMENT row carries
// its own number.
static_assert(rows_carry_own_number(config_value_t_names, CONFIG_V2_VALUE_LAST_ELEMENT + 1));
// Only the real strings are checked; the end row carries LABEL_0, not its position, and would fail
// the check.
static_assert(rows_carry_own_number(config_v2_string_t_names, CONFIG_V2_STRING_LAST_VALUE));

// Values with a short name of their own (the ini file and the device's screen use them).
struct short_name_row {
    config_value_t value;
    const char* short_name;
};
// Values missing from this list fall back to their full name in config_value_t_to_str_short. The
// scan is linear, so if a value were listed twice, its first entry would win.
constexpr short_name_row k_short_names[] = {
    {CONFIG_V2_OUTPUT_RATE_WIRELESS_DIVIDER, "OR_WIRELESS_DIV"},
    {CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING, "SI_SD_LOGGING"},
    {CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING, "RAW_SD_LOGGING"},
    {CONFIG_V2_EXTERNAL_COMMUNICATIONS_MODE, "EXT_COMM_MODE"},
    {CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_MID, "RAWR_H_ACCLM"},
    {CONFIG_V2_RAW_RATE_OVERRIDE_ACCEL_HIGH, "RAWR_H_ACCLH"},
    {CONFIG_V2_RAW_RATE_OVERRIDE_GYRO, "RAWR_GYRO"},
    {CONFIG_V2_RAW_RATE_OVERRIDE_MAG, "RAWR__MAG"},
    {CONFIG_V2_WIRELESS_DOCKING_BEHAVIOR, "WLESS_DOCK_BEH"},
};

// Texts accepted besides the names: both spellings of row 33, and "PRODUCT_TYPE", kept for
// compatibility, which gives the unused row 32.
struct alias_row {
    const char* text;
    config_value_t value;
};
// These are searched before the names in str_to_config_value_t, also without regard to letter
// case. The first entry repeats the table's own spelling of row 33, so both spellings resolve to
// CONFIG_V2_DISABLE_CALIBRATION_DATA.
constexpr alias_row k_config_aliases[] = {
    {"DISABLE_CALIBRATOIN_DATA", CONFIG_V2_DISABLE_CALIBRATION_DATA},
    {"DISABLE_CALIBRATION_DATA", CONFIG_V2_DISABLE_CALIBRATION_DATA},
    {"PRODUCT_TYPE", CONFIG_V2_UNUSED4},
};

// Texts of the device data items: the enumerator names, the keys of "get" and "set".
constexpr const char* k_device_data[] = {
    "DEVICE_DATA_CASE_ID",                                 // 0
    "DEVICE_DATA_SENSOR_ID",                               // 1
    "DEVICE_DATA_BUTTON_1",                                // 2
    "DEVICE_DATA_BUTTON_2",                                // 3
    "DEVICE_DATA_DIGITAL_INPUT",                           // 4
    "DEVICE_DATA_DIGITAL_OUTPUT",                          // 5
    "DEVICE_DATA_ANALOG_INPUT",                            // 6
    "DEVICE_DATA_SYNC_VALUE",                              // 7
    "DEVICE_DATA_EPOCH_MS_OFFSET",                         // 8
    "DEVICE_DATA_HARDWARE_ID",                             // 9
    "DEVICE_DATA_MODULE_ID",                               // 10
    "DEVICE_DATA_FIRMWARE_VERSION",                        // 11
    "DEVICE_DATA_USB_MILLIVOLTS",                          // 12
    "DEVICE_DATA_DISK_TOTAL_MEGS",                         // 13
    "DEVICE_DATA_DISK_USED_MEGS",                          // 14
    "DEVICE_DATA_STRUCTURE_SUM",                           // 15
    "DEVICE_DATA_DELETE_OLD_FILES",                        // 16
    "DEVICE_DATA_CONFIG_VALID",                            // 17
    "DEVICE_DATA_CALIBRATION_VERSION",                     // 18
    "DEVICE_DATA_BATTERY_MILLIVOLTS",                      // 19
    "DEVICE_DATA_BATTERY_CHARGE_STATUS",                   // 20
    "DEVICE_DATA_BOOTLOADER_VERSION",                      // 21
    "DEVICE_DATA_COMPILE_DATETIME",                        // 22
    "DEVICE_DATA_TEMPERATURE_C",                           // 23
    "DEVICE_DATA_BATTERY_CURRENT_MA",                      // 24
    "DEVICE_DATA_BATTERY_SOH",                             // 25
    "DEVICE_DATA_BATTERY_NOMINAL_AVAILABLE_CAPACITY_MAH",  // 26
    "DEVICE_DATA_BATTERY_FULL_AVAILABLE_CAPACITY_MAH",     // 27
    "DEVICE_DATA_BATTERY_CYCLE_COUNT",                     // 28
    "DEVICE_DATA_BATTERY_DESIGN_CAPACITY_MAH",             // 29
    "DEVICE_DATA_BATTERY_BQ_FW_VERSION",                   // 30
    "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_DATE",             // 31
    "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_HASH",             // 32
    "DEVICE_DATA_LAST_ELEMENT",                            // 33
};
// There must be exactly one text per enumerator, DEVICE_DATA_LAST_ELEMENT included, so every index
// up to and including the last element has a text.
static_assert(std::size(k_device_data) == DEVICE_DATA_LAST_ELEMENT + 1);

struct statistic_row {
    const char* long_name;  // the enumerator name, the key an access point receives
    // The name without the DEVICE_STATISTIC_ prefix, which is what wmtk_device_statistic_t_to_str
    // returns.
    const char* short_name;
};
// Indexed directly by wmtk_device_statistic_t, so row order must follow the enumeration; the
// assertion below checks only the count.
constexpr statistic_row k_device_statistic[] = {
    {"DEVICE_STATISTIC_NONE", "NONE"},
    {"DEVICE_STATISTIC_RSSI", "RSSI"},
    {"DEVICE_STATISTIC_CPU_PERCENT", "CPU_PERCENT"},
    {"DEVICE_STATISTIC_BATTERY_PERCENT", "BATTERY_PERCENT"},
    {"DEVICE_STATISTIC_BATTERY_VOLTAGE_MV", "BATTERY_VOLTAGE_MV"},
    {"DEVICE_STATISTIC_BATTERY_TIME_TO_EMPTY_MINUTES", "BATTERY_TIME_TO_EMPTY_MINUTES"},
    {"DEVICE_STATISTIC_BATTERY_REMAINING_CAPACITY_MAH", "BATTERY_REMAINING_CAPACITY_MAH"},
    {"DEVICE_STATISTIC_BATTERY_FULL_CHARGE_CAPACITY_MAH", "BATTERY_FULL_CHARGE_CAPACITY_MAH"},
    {"DEVICE_STATISTIC_FILTER_QUEUE_SAMPLES_PER_SECOND", "FILTER_QUEUE_SAMPLES_PER_SECOND"},
    {"DEVICE_STATISTIC_WIRELESS_QUEUE_SAMPLES_PER_SECOND", "WIRELESS_QUEUE_SAMPLES_PER_SECOND"},
    {"DEVICE_STATISTIC_STRUCTURE_SUM", "STRUCTURE_SUM"},
    {"DEVICE_STATISTIC_HARDWARE_ID", "HARDWARE_ID"},
    {"DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_HIGH", "MINIMUM_SYNC_VALUE_HIGH"},
    {"DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_LOW", "MINIMUM_SYNC_VALUE_LOW"},
    {"DEVICE_STATISTIC_FIRMWARE_DATE", "FIRMWARE_DATE"},
    {"DEVICE_STATISTIC_SCHEMATIC_REVISION", "SCHEMATIC_REVISION"},
    {"DEVICE_STATISTIC_LAST_ELEMENT", "LAST_ELEMENT"},
};
static_assert(std::size(k_device_statistic) == DEVICE_STATISTIC_LAST_ELEMENT + 1);

// Slot of each configuration value in the packed form, indexed by config_value_t 0 to 49.
constexpr config_v2_enum_packing_t k_packing_index[] = {
    CONFIG_PACKED_16BIT_V2_OUTPUT_RATE,                   // 0
    CONFIG_PACKED_16BIT_V2_OUTPUT_RATE_WIRELESS_DIVIDER,  // 1
    CONFIG_PACKED_8BIT_V2_ENABLE_ACCEL,                   // 2
    CONFIG_PACKED_8BIT_V2_ENABLE_GYRO,                    // 3
    CONFIG_PACKED_8BIT_V2_ENABLE_MAG,                     // 4
    CONFIG_PACKED_8BIT_V2_ENABLE_PRESSURE,                // 5
    CONFIG_PACKED_8BIT_V2_FILE_FORMAT,                    // 6
    CONFIG_PACKED_8BIT_V2_ENABLE_SI_SD_DATA_LOGGING,      // 7
    CONFIG_PACKED_8BIT_V2_ENABLE_RAW_SD_DATA_LOGGING,     // 8
    CONFIG_PACKED_8BIT_V2_WIRELESS_PROTOCOL,              // 9
    CONFIG_PACKED_8BIT_V2_WIRELESS_CHANNEL,               // 10
    CONFIG_PACKED_8BIT_V2_WIRELESS_TX_POWER,              // 11
    CONFIG_PACKED_32BIT_V2_WIRELESS_LATENCY_MS,           // 12
    CONFIG_PACKED_32BIT_V2_WIRELESS_GROUP_CODE,           // 13
    CONFIG_PACKED_32BIT_V2_WIRELESS_TX_MASK,              // 14
    CONFIG_PACKED_32BIT_V2_WIRELESS_TARGET_AP_ID,         // 15
    CONFIG_PACKED_32BIT_V2_WIRELESS_DEBUG_CONTROL,        // 16
    CONFIG_PACKED_8BIT_V2_FILTER_MODE,                    // 17
    CONFIG_PACKED_32BIT_V2_FILTER_MAX_LATENCY_MS,         // 18
    CONFIG_PACKED_8BIT_V2_SD_CARD_BUFFERING,              // 19
    CONFIG_PACKED_8BIT_V2_BATTERY_CUTOFF,                 // 20
    CONFIG_PACKED_8BIT_V2_LED_MODE,                       // 21
    CONFIG_PACKED_8BIT_V2_BUTTON_MODE,                    // 22
    CONFIG_PACKED_8BIT_V2_EXTERNAL_COMMUNICATIONS_MODE,   // 23
    CONFIG_PACKED_8BIT_V2_LCD_DISPLAY_ENABLE,             // 24
    CONFIG_PACKED_8BIT_V2_LCD_DISPLAY_ANGLE,              // 25
    CONFIG_PACKED_8BIT_V2_UNUSED,                         // 26 NUMBER_OF_APS
    CONFIG_PACKED_8BIT_V2_DEBUG_LCD_ENABLE,               // 27
    CONFIG_PACKED_8BIT_V2_ENABLE_USB_CDC_ACM_VCOM,        // 28
    CONFIG_PACKED_8BIT_V2_ENABLE_AP_DATA_STREAMING,       // 29
    CONFIG_PACKED_8BIT_V2_UNUSED2,                        // 30
    CONFIG_PACKED_8BIT_V2_UNUSED3,                        // 31
    CONFIG_PACKED_8BIT_V2_UNUSED4,                        // 32
    CONFIG_PACKED_8BIT_V2_DISABLE_CALIBRATION_DATA,       // 33
    CONFIG_PACKED_16BIT_V2_RAW_RATE_OVERRIDE_ACCEL_MID,   // 34
    CONFIG_PACKED_16BIT_V2_RAW_RATE_OVERRIDE_ACCEL_HIGH,  // 35
    CONFIG_PACKED_16BIT_V2_RAW_RATE_OVERRIDE_GYRO,        // 36
    CONFIG_PACKED_16BIT_V2_RAW_RATE_OVERRIDE_MAG,         // 37
    CONFIG_PACKED_16BIT_V2_RANGE_OVERRIDE_ACCEL_MID,      // 38
    CONFIG_PACKED_16BIT_V2_RANGE_OVERRIDE_GYRO,           // 39
    CONFIG_PACKED_16BIT_V2_RANGE_OVERRIDE_MAG,            // 40
    CONFIG_PACKED_8BIT_V2_LOGGING_BEHAVIOR,               // 41
    CONFIG_PACKED_8BIT_V2_ENABLE_RANGING,                 // 42
    CONFIG_PACKED_8BIT_V2_SENSOR_INDEX,                   // 43
    CONFIG_PACKED_8BIT_V2_SENSOR_COUNT,                   // 44
    CONFIG_PACKED_8BIT_V2_MOUNT_MODE,                     // 45
    CONFIG_PACKED_8BIT_V2_WIRELESS_MESH_CHANNEL,          // 46
    CONFIG_PACKED_8BIT_V2_WIRELESS_DOCKING_BEHAVIOR,      // 47
    CONFIG_PACKED_8BIT_V2_STANDBY_MODE,                   // 48
    CONFIG_PACKED_8BIT_V2_VALUE_LAST_ELEMENT,             // 49
};
// One slot per config_value_t, the end element included, so config_v2_packing_index can index the
// table for every value from 0 through CONFIG_V2_VALUE_LAST_ELEMENT.
static_assert(std::size(k_packing_index) == CONFIG_V2_VALUE_LAST_ELEMENT + 1);

// The packed record is 83 bytes: 28 bytes of 32-bit values at its start, then 20 bytes of 16-bit
// values at 28, then 35 bytes of 8-bit values from 48 to the end. place_of relies on these
// offsets.
static_assert(sizeof(config_v2_packed_t) == 83);
static_assert(offsetof(config_v2_packed_t, values_32bit) == 0);
static_assert(offsetof(config_v2_packed_t, values_16bit) == 28);
static_assert(offsetof(config_v2_packed_t, values_8bit) == 48);

// Where a slot lives in the packed record: byte offset and width in bytes (0: no slot).
struct slot_place {
    // Byte offset from the start of config_v2_packed_t.
    std::size_t offset;
    // 1, 2 or 4 bytes; 0 marks a slot number that belongs to none of the three groups.
    unsigned width;
};

// The slot numbers of the three widths form separate ranges of one enumeration. Each range is
// rebased to its first member and scaled by its width, then added to its group's offset. For
// example, the 16-bit slot two past CONFIG_PACKED_16BIT_V2_OUTPUT_RATE lands at 28 + 2*2 = 32 with
// width 2. The end markers of the ranges fall outside them all.
constexpr slot_place place_of(config_v2_enum_packing_t slot) {
    const int s = slot;
    if (s >= 0 && s < CONFIG_PACKED_8BIT_V2_LAST_8BIT_VALUE) {
        return {offsetof(config_v2_packed_t, values_8bit) + static_cast<std::size_t>(s), 1};
    }
    if (s >= CONFIG_PACKED_16BIT_V2_OUTPUT_RATE && s < CONFIG_PACKED_16BIT_V2_LAST_16BIT_VALUE) {
        return {offsetof(config_v2_packed_t, values_16bit) +
                    2u * static_cast<std::size_t>(s - CONFIG_PACKED_16BIT_V2_OUTPUT_RATE),
                2};
    }
    if (s >= CONFIG_PACKED_32BIT_V2_WIRELESS_LATENCY_MS && s < CONFIG_PACKED_32BIT_V2_LAST_32BIT_VALUE) {
        return {offsetof(config_v2_packed_t, values_32bit) +
                    4u * static_cast<std::size_t>(s - CONFIG_PACKED_32BIT_V2_WIRELESS_LATENCY_MS),
                4};
    }
    // Any number outside the three ranges maps to no slot, so the get and set functions do nothing
    // with it.
    return {0, 0};
}

// The range is half-open, [0, count). Callers pass either the last element, leaving the end row
// out, or the last element plus one, taking it in.
constexpr bool in_range(int v, int count) { return v >= 0 && v < count; }

// Whether two texts are equal regardless of ASCII letter case.
bool same_text_any_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The cast to unsigned char keeps bytes above 127 valid arguments for tolower, which is
        // undefined for negative values other than EOF.
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        // A text that is a prefix of the other fails here, since the terminator 0 differs from the
        // longer text's next character; "LED" against "LED_MODE" fails when 0 meets '_'.
        if (ca != cb) return false;
        // ca equals cb at this point, so a 0 means both texts ended at the same place.
        if (ca == 0) return true;
    }
}

// First of rows 0..count-1 whose name matches `str` regardless of letter case; `count` when none
// does (a null text included).
template <typename NameOf>
int caseless_index(const char* str, int count, NameOf name_of) {
    // A null text gives the same result as a text that matches nothing, so callers see their "not
    // found" enumerator rather than a crash.
    if (str == nullptr) return count;
    // The scan is linear and the lowest matching row wins.
    for (int i = 0; i < count; ++i) {
        if (same_text_any_case(str, name_of(i))) return i;
    }
    return count;
}

}  // namespace

extern "C" {

const char* config_value_t_to_str(config_value_t v) {
    return in_range(v, CONFIG_V2_VALUE_LAST_ELEMENT) ? config_value_t_names[v].field_name : k_unknown;
}

const char* config_value_t_to_str_short(config_value_t v) {
    for (const auto& row : k_short_names) {
        if (row.value == v) return row.short_name;
    }
    return config_value_t_to_str(v);
}

// Same bounds as config_value_t_to_str; the end row's empty hint is never returned.
const char* config_value_t_to_str_hint(config_value_t v) {
    return in_range(v, CONFIG_V2_VALUE_LAST_ELEMENT) ? config_value_t_names[v].config_file_hint : k_unknown;
}

const char* config_v2_string_t_to_str(config_v2_string_t v) {
    return in_range(v, CONFIG_V2_STRING_LAST_VALUE) ? config_v2_string_t_names[v].field_name : k_unknown;
}

const char* config_v2_string_t_to_str_hint(config_v2_string_t v) {
    return in_range(v, CONFIG_V2_STRING_LAST_VALUE) ? config_v2_string_t_names[v].config_file_hint : k_unknown;
}

// The lookup is delegated with k_unknown as the fallback text; k_device_data has a text for every
// index through DEVICE_DATA_LAST_ELEMENT.
const char* wmtk_device_data_t_to_str(wmtk_device_data_t v) { return v2_table::text_at(k_device_data, v, k_unknown); }

const char* wmtk_device_statistic_t_to_str(wmtk_device_statistic_t v) {
    return in_range(v, DEVICE_STATISTIC_LAST_ELEMENT + 1) ? k_device_statistic[v].short_name : k_unknown;
}

// Same bounds as the short form; DEVICE_STATISTIC_LAST_ELEMENT gives
// "DEVICE_STATISTIC_LAST_ELEMENT".
const char* wmtk_device_statistic_t_to_str_long(wmtk_device_statistic_t v) {
    return in_range(v, DEVICE_STATISTIC_LAST_ELEMENT + 1) ? k_device_statistic[v].long_name : k_unknown;
}

// Aliases come first, then the names; neither search minds letter case. "product_type" finds alias
// 2 and gives CONFIG_V2_UNUSED4. "led_mode" misses all three aliases, so caseless_index returns 3,
// and the name search then gives row 21. An unknown or null text gives
// CONFIG_V2_VALUE_LAST_ELEMENT.
config_value_t str_to_config_value_t(const char* str) {
    const int alias = caseless_index(str, static_cast<int>(std::size(k_config_aliases)),
                                     [](int i) { return k_config_aliases[i].text; });
    // caseless_index reports "no alias" as the alias count itself, so only a smaller result is a
    // hit.
    if (alias < static_cast<int>(std::size(k_config_aliases))) return k_config_aliases[alias].value;
    return static_cast<config_value_t>(
        caseless_index(str, CONFIG_V2_VALUE_LAST_ELEMENT, [](int i) { return config_value_t_names[i].field_name; }));
}

// No match, a null text, or the empty text all give CONFIG_V2_STRING_LAST_VALUE, because the empty
// end row is never searched.
config_v2_string_t str_to_config_v2_string_t(const char* str) {
    return static_cast<config_v2_string_t>(
        caseless_index(str, CONFIG_V2_STRING_LAST_VALUE, [](int i) { return config_v2_string_t_names[i].field_name; }));
}

// Only the full enumerator names match. "SENSOR_ID" without the DEVICE_DATA_ prefix fails and
// gives DEVICE_DATA_LAST_ELEMENT.
wmtk_device_data_t str_to_device_data_t(const char* str) {
    return static_cast<wmtk_device_data_t>(
        caseless_index(str, DEVICE_DATA_LAST_ELEMENT, [](int i) { return k_device_data[i]; }));
}

// Only long names are accepted. A short name such as "RSSI" gives DEVICE_STATISTIC_LAST_ELEMENT,
// even though wmtk_device_statistic_t_to_str returns short names.
wmtk_device_statistic_t str_to_wmtk_device_statistic_t(const char* str) {
    return static_cast<wmtk_device_statistic_t>(
        caseless_index(str, DEVICE_STATISTIC_LAST_ELEMENT, [](int i) { return k_device_statistic[i].long_name; }));
}

// The test is a numeric range, so it drops exactly the enumerators from CONFIG_V2_UNUSED2 through
// CONFIG_V2_UNUSED4. Any other number, including an out-of-range one, counts as included.
bool config_include_in_ini_file(config_value_t v) { return !(v >= CONFIG_V2_UNUSED2 && v <= CONFIG_V2_UNUSED4); }

bool config_include_in_hdf_file(config_value_t v) {
    // This also leaves out the ranging values, from CONFIG_V2_ENABLE_RANGING through
    // CONFIG_V2_SENSOR_COUNT, besides the unused rows.
    return config_include_in_ini_file(v) && !(v >= CONFIG_V2_ENABLE_RANGING && v <= CONFIG_V2_SENSOR_COUNT);
}

// Only the transmit mask is written in hex, matching the hex masks in its hint.
bool config_value_hex_format(config_value_t v) { return v == CONFIG_V2_WIRELESS_TX_MASK; }

// This repeats the table checks at run time and reports every row out of place through v2_report,
// rather than stopping at the first. The value loop stops before the end row; the string loop
// covers the same rows as the static check.
bool config_validate_data(void) {
    bool valid = true;
    for (int i = 0; i < CONFIG_V2_VALUE_LAST_ELEMENT; ++i) {
        if (static_cast<int>(config_value_t_names[i].field_index) != i) {
            v2_report(V2_REPORT_ERROR, "config_value_t_names[%d] (%s) has field_index %d\n", i,
                      config_value_t_names[i].field_name, static_cast<int>(config_value_t_names[i].field_index));
            valid = false;
        }
    }
    for (int i = 0; i < CONFIG_V2_STRING_LAST_VALUE; ++i) {
        if (static_cast<int>(config_v2_string_t_names[i].field_index) != i) {
            v2_report(V2_REPORT_ERROR, "config_v2_string_t_names[%d] (%s) has field_index %d\n", i,
                      config_v2_string_t_names[i].field_name,
                      static_cast<int>(config_v2_string_t_names[i].field_index));
            valid = false;
        }
    }
    return valid;
}

config_v2_enum_packing_t config_v2_packing_index(config_value_t v) {
    // Any value outside the table maps to CONFIG_PACKED_32BIT_V2_LAST_32BIT_VALUE, which place_of
    // places nowhere, so the get and set functions ignore it.
    return in_range(v, CONFIG_V2_VALUE_LAST_ELEMENT + 1) ? k_packing_index[v] : CONFIG_PACKED_32BIT_V2_LAST_32BIT_VALUE;
}

// Returns 0 for a null record or a value without a slot, which cannot be told apart from a stored
// zero.
uint32_t config_v2_packed_get(const config_v2_packed_t* d, config_value_t v) {
    const slot_place place = place_of(config_v2_packing_index(v));
    if (d == nullptr || place.width == 0) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(d) + place.offset;
    uint32_t value = 0;
    // The value is assembled little-endian, one byte at a time, so it reads the same on any host
    // and needs no aligned access into the packed record. For example, the 16-bit bytes 0xE8 0x03
    // give 1000, zero-extended to 32 bits.
    for (unsigned i = 0; i < place.width; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8u * i);
    return value;
}

// Does nothing for a null record or a value without a slot.
void config_v2_packed_set(config_v2_packed_t* d, config_value_t v, uint32_t new_value) {
    const slot_place place = place_of(config_v2_packing_index(v));
    if (d == nullptr || place.width == 0) return;
    auto* bytes = reinterpret_cast<uint8_t*>(d) + place.offset;
    // Only the low `width` bytes are stored, little-endian, and higher bits are dropped without
    // notice. Setting 300 into an 8-bit slot stores 44.
    for (unsigned i = 0; i < place.width; ++i) bytes[i] = static_cast<uint8_t>(new_value >> (8u * i));
}

}  // extern "C"
