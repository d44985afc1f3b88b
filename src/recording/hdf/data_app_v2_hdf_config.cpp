// The attributes of a second-generation sensor's "Configuration" group: its labels and other
// strings, the firmware version, and one attribute per configuration value.
// Log lines name the file the attributes were first written in.
#define WMTK_LOG_FILE "data_app_v2_hdf.cpp"
#include "recording/hdf/data_app_v2_hdf.h"

#include "foundation/wmtk_internal.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

// Entry i names the attribute that receives info->v2_config.labels[i], so the order must follow
// the string slots.
constexpr const char* kLabelAttributes[WMTK_MONITOR_CONFIG_STRING_COUNT] = {
    "Label 0",        "Label 1",        "Label 2",        "Location",       "Timezone",
    "Button Event 0", "Button Event 1", "Button Event 2", "Button Event 3", "Timezone Offset"};

// Attribute per configuration value; null for the values that get none.
constexpr const char* kValueAttributes[WMTK_MONITOR_CONFIG_VALUE_COUNT] = {
    "Sample Rate",
    "Wireless Rate Divider",
    "Accelerometer Enabled",
    "Gyroscope Enabled",
    "Magnetometer Enabled",
    "Barometer Enabled",
    "Raw File Format",
    "SI Logging Enabled",
    "Raw Logging Enabled",
    "Wireless Protocol",
    "Wireless Channel",
    "Wireless TX Power",
    "Wireless Latency (ms)",
    "Wireless Group",
    "Wireless TX Mask",
    "Wireless Target AP ID",
    "Wireless Debug Control",
    "Filter Mode",
    "Filter Max Latency (ms)",
    "SD Card Buffering Enabled",
    "Battery Cutoff",
    "LED Mode",
    "Button Mode",
    "External Communications Mode",
    "LCD Display Enabled",
    "LCD Display Angle",
    "Number of APs",
    "Debug LCD Enable",
    "USB CDC ACM VCOM Enabled",
    "AP Data Streaming Enabled",
    nullptr,  // CONFIG_V2_UNUSED2
    "Unused 3",
    "Unused 4",
    "Calibration Disabled",
    "Raw Rate Override Accel Mid",
    "Raw Rate Override Accel High",
    "Raw Rate Override Gyro",
    "Raw Rate Override Mag",
    "Range Override Accel Mid",
    "Range Override Gyro",
    "Range Override Mag",
    "Logging Behavior",
    "Enable Ranging",
    "Sensor Index",
    "Sensor Count",
    "Mount Mode",
    "Wireless Mesh Channel",
    nullptr,  // CONFIG_V2_WIRELESS_DOCKING_BEHAVIOR
    nullptr,  // CONFIG_V2_STANDBY_MODE
};

}  // namespace

// String attributes are written first and stop at the first failure; the firmware version follows
// only if they all succeed. Any failure up to that point is logged and returned before any value
// attribute is written. After that, each failed value attribute is only logged and the call still
// returns WMTK_OK.
int wmtk_write_configuration_v2(const wmtk_device_info_t* info, hid_t gConfiguration) {
    WMTK_CHECK_NULL(info);
    int status = WMTK_OK;
    // The status test in the condition ends the loop at the first string that fails, so the labels
    // after it are not attempted.
    for (int i = 0; i < WMTK_MONITOR_CONFIG_STRING_COUNT && status == WMTK_OK; ++i) {
        wmtk_log_info("Read configuration setting %s\n", kLabelAttributes[i]);
        status = wmtk_hdf_write_string_attribute(gConfiguration, kLabelAttributes[i], info->v2_config.labels[i],
                                                 WMTK_MONITOR_CONFIG_STRING_LENGTH);
    }
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_string_attribute(gConfiguration, "Firmware Version", info->firmware_version_string1,
                                                 WMTK_MONITOR_CONFIG_STRING_LENGTH);
    }
    if (status != WMTK_OK) {
        wmtk_log_error("Error in wmtk_write_configuration_hdf_v2(), %d %s\n", status, wmtk_status_text(status));
        return status;
    }
    // Index i pairs kValueAttributes[i] with config_values[i], so the table keeps a slot for every
    // value, including the null slots skipped below.
    for (int i = 0; i < WMTK_MONITOR_CONFIG_VALUE_COUNT; ++i) {
        if (kValueAttributes[i] == nullptr) continue;
        // Each value is read as a native unsigned 32-bit integer and stored in the file as
        // little-endian unsigned 32-bit.
        if (wmtk_hdf_write_scalar_attribute(gConfiguration, kValueAttributes[i], H5T_STD_U32LE, H5T_NATIVE_UINT32,
                                            &info->v2_config.config_values[i]) != WMTK_OK) {
            wmtk_log_error("Unable to create configuration attribute\n");
        }
    }
    // This is reached whether or not each value attribute was written, because value failures are
    // not propagated.
    return WMTK_OK;
}
