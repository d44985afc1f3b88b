// HDF5 recordings of second-generation sensors, file format version 5.
#include "recording/data_app_v2_hdf.h"

#include <hdf5_hl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "recording/wmtk_hdf_toolkit.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"
#include "recording/data_app_guard.h"

namespace {

using field = wmtk_hdf_table_field;
using kind = wmtk_hdf_field_kind;

// Annotation rows hold an 8-byte time at byte 0, a sensor id at byte 8 and a 2048-byte text at
// byte 12; create_file_contents builds its fill row to this same layout.
constexpr field kAnnotationFields[] = {
    {"Time", 0, kind::u64, 0}, {"Sensor ID", 8, kind::u32, 0}, {"Annotation", 12, kind::string, 2048}};
// The row size of 2064 must equal the size of the fill buffer in create_file_contents; the fields
// end at 12 + 2048 = 2060, so the last four bytes of a row belong to no listed field.
constexpr wmtk_hdf_table_def kAnnotations = {"Annotations", "Annotations", 2064, kAnnotationFields, 3};

// The named fields of every metric table begin at byte 8 of a 48-byte row; no field listed here
// covers the first eight bytes.
constexpr field kWirelessFields[] = {{"Time", 8, kind::u64, 0},
                                     {"Mesh Clock Offset", 16, kind::i32, 0},
                                     {"Clock Adjustment", 20, kind::i32, 0},
                                     {"Mesh Node Active1", 24, kind::u32, 0},
                                     {"Mesh Node Active2", 28, kind::u32, 0},
                                     {"Mesh Size", 32, kind::u32, 0}};
constexpr field kMeshFields[] = {{"Time", 8, kind::u64, 0},
                                 {"Sensor ID", 16, kind::u32, 0},
                                 {"Clock Adjustment", 20, kind::i32, 0},
                                 {"Time Difference", 24, kind::i32, 0},
                                 {"Logical Clock", 28, kind::u32, 0}};
constexpr field kBatteryFields[] = {{"Time", 8, kind::u64, 0},
                                    {"Voltage (mV)", 16, kind::i32, 0},
                                    {"Percent Charge", 20, kind::i32, 0},
                                    {"Remaining Time (min)", 24, kind::i32, 0},
                                    {"Average Current (mA)", 28, kind::i32, 0},
                                    {"Full Capacity (mAh)", 32, kind::i32, 0}};
constexpr field kStateFields[] = {{"Time", 0, kind::u64, 0},
                                  {"State ID", 8, kind::u32, 0},
                                  {"State Name", 12, kind::string, 32},
                                  {"State Value", 44, kind::u32, 0}};
constexpr field kEventFields[] = {{"Time", 0, kind::u64, 0},
                                  {"Event ID", 8, kind::u32, 0},
                                  {"Event Name", 12, kind::string, 32},
                                  {"Event Count", 44, kind::u32, 0}};
// These are the five tables made empty (no fill row) under "Metrics" in each sensor group. The
// last member of each entry matches the length of its field array, for example 6 for
// kWirelessFields.
constexpr wmtk_hdf_table_def kMetricTables[] = {{"Wireless", "Wireless", 48, kWirelessFields, 6},
                                                {"Mesh", "Mesh", 48, kMeshFields, 5},
                                                {"Battery", "Battery", 48, kBatteryFields, 6},
                                                {"States", "States", 48, kStateFields, 4},
                                                {"Events", "Events", 48, kEventFields, 4}};

// The Misc row is two 128-byte strings back to back, 256 bytes in all.
constexpr field kMiscFields[] = {{"Name", 0, kind::string, 128}, {"Value", 128, kind::string, 128}};
constexpr field kConfigStringFields[] = {
    {"Config ID", 0, kind::u32, 0}, {"Config Name", 4, kind::string, 128}, {"Config Value", 132, kind::string, 128}};
// The layout is the same as Config Strings except that the value is a u32 at byte 132, which gives
// 132 + 4 = 136 bytes per row.
constexpr field kConfigFields[] = {
    {"Config ID", 0, kind::u32, 0}, {"Config Name", 4, kind::string, 128}, {"Config Value", 132, kind::u32, 0}};
// These tables go under "Configuration" after its attributes are written, all without a fill row.
constexpr wmtk_hdf_table_def kConfigurationTables[] = {{"Misc", "Misc", 256, kMiscFields, 2},
                                                       {"Config Strings", "Config String", 260, kConfigStringFields, 3},
                                                       {"Config", "Config", 136, kConfigFields, 3}};

// Entry i names the attribute for v2_config.labels[i] in wmtk_write_configuration_v2, so the order
// has to follow the configuration string indices.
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

// This decides, through sample_dataset_wanted, whether a sample dataset is created for a sensor
// group.
enum class when { always, all_sensors, raw_logging };

// One sample dataset to create: its name, its width, the digits kept when compressed, and the
// condition for creating it.
struct sample_dataset {
    const char* name;
    hsize_t columns;  // 1: one-dimensional
    int scale;        // decimal digits; 0: integer mode (Time)
    when created;
};
// Datasets are created in this order. Time is the only entry with scale 0, which is how
// wmtk_create_hdf_v2_sensor_datasets picks an unsigned 64-bit type for it and doubles for the
// rest.
constexpr sample_dataset kSampleDatasets[] = {{"AccelerometerLow", 3, 4, when::all_sensors},
                                              {"AccelerometerLowRaw", 3, 4, when::raw_logging},
                                              {"AccelerometerHigh", 3, 4, when::all_sensors},
                                              {"AccelerometerHighRaw", 3, 4, when::raw_logging},
                                              {"Accelerometer", 3, 4, when::always},
                                              {"Gyroscope", 3, 5, when::always},
                                              {"Magnetometer", 3, 4, when::always},
                                              {"Barometer", 1, 4, when::always},
                                              {"Temperature", 1, 4, when::always},
                                              {"Time", 1, 0, when::always}};

// The attributes written onto one already created sample dataset by write_dataset_attributes.
struct dataset_attributes {
    const char* dataset;
    const char* type;  // null: only "Units"
    const char* units;
    // The lower and upper limits are written as double attributes, and only when type is non-null.
    double lower;
    double upper;
    const char* name;
};
// Every dataset named here is created under when::always, so the H5Dopen2 in
// write_dataset_attributes finds it whatever store_all_sensors is.
constexpr dataset_attributes kDatasetAttributes[] = {
    {"Accelerometer", "Accelerometer", "m/s^2", -1980.0, 1980.0, "BMA280+ADXL375"},
    {"Gyroscope", "Gyroscope", "rad/s", -34.9, 34.9, "MAX21000"},
    {"Magnetometer", "Magnetometer", "uT", -800.0, 800.0, "HMC5883L"},
    {"Barometer", "Barometer", "kPa", 30.0, 110.0, "BMP280"},
    {"Temperature", "Temperature", "deg C", -40.0, 85.0, "BMP280"},
    {"Time", nullptr, "microseconds", 0.0, 0.0, nullptr}};

// The decimal digits the scale-offset filter keeps for the four quaternion columns when
// compression is on.
constexpr int kOrientationScale = 6;

// Each entry is indexed by its bit number. Entry 0 and entries 20 to 23 are empty, so a set bit 20
// to 23 still appends a time row whose message is all zero bytes.
constexpr const char* kDataStatusMessages[24] = {"",
                                                 "Accelerometer stuck or clipped at limit",
                                                 "Accelerometer NaN value",
                                                 "Accelerometer Inf value",
                                                 "Accelerometer empty",
                                                 "Gyroscope stuck or clipped at limit",
                                                 "Gyroscope NaN value",
                                                 "Gyroscope Inf value",
                                                 "Gyroscope empty",
                                                 "Magnetometer stuck or clipped at limit",
                                                 "Magnetometer NaN value",
                                                 "Magnetometer Inf value",
                                                 "Magnetometer empty",
                                                 "Pressure stuck or clipped at limit",
                                                 "Pressure NaN",
                                                 "Pressure Inf",
                                                 "Pressure empty",
                                                 "Orientation NaN",
                                                 "Out of order sample",
                                                 "Skipped sample",
                                                 "",
                                                 "",
                                                 "",
                                                 ""};
// This is the fixed width of both the message string type and each message row. The longest text
// has 39 characters, so the zeroed 50-byte buffer always ends in zeros.
constexpr size_t kDataStatusMessageSize = 50;
// Bits 1 to 23 carry conditions; bit 0 and bits 24 to 31 are ignored.
constexpr uint32_t kDataStatusBits = 0x00FFFFFEu;

// Without compression the default filters are returned and scale has no effect.
wmtk_hdf_filters sample_filters(bool compress, int scale) {
    return compress ? wmtk_hdf_filters{wmtk_hdf_filter::scale_offset_deflate, scale} : wmtk_hdf_filters{};
}

// Makes a chunked sample dataset with `columns` values per row, compressed with scale-offset plus
// deflate when asked.
[[nodiscard]] int make_sample_dataset(hid_t loc, const char* name, hid_t type, hsize_t columns, bool compress,
                                      int scale) {
    // With three or four columns the dataset is two-dimensional; with one column, such as
    // Barometer, it is one-dimensional. The chunk row count is the same for every sample dataset.
    const wmtk_hdf_dataset_shape shape{columns > 1 ? 2 : 1, columns, WMTK_HDF_V2_CHUNK_ROWS};
    return wmtk_hdf_make_dataset(loc, name, type, shape, sample_filters(compress, scale), true);
}

// A dataset marked always is made for every sensor; the other two conditions need
// store_all_sensors.
bool sample_dataset_wanted(const sample_dataset& dataset, const wmtk_device_info_t& info, bool store_all_sensors) {
    switch (dataset.created) {
        case when::always: return true;
        case when::all_sensors: return store_all_sensors;
        case when::raw_logging:
            // Both configuration values must be exactly 1. For example, raw logging at 1 with the
            // accelerometer value at 0 creates no raw datasets.
            return store_all_sensors && info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] == 1 &&
                   info.v2_config.config_values[CONFIG_V2_ENABLE_ACCEL] == 1;
    }
    // This is reached only for a value outside the three enumerators.
    return false;
}

// Each step runs only while every earlier step succeeded, so the first failing status is the one
// returned.
[[nodiscard]] int write_dataset_attributes(hid_t sensor_group, const dataset_attributes& attributes) {
    wmtk_hdf_id dataset(H5Dopen2(sensor_group, attributes.dataset, H5P_DEFAULT), H5Dclose);
    if (!dataset) return WMTK_H5_FAILED();
    const hid_t loc = dataset.get();
    int status = WMTK_OK;
    // The Time entry has a null type and gets only "Units"; the type, limits and name are written
    // for the other entries.
    if (attributes.type != nullptr) status = wmtk_hdf_write_text_attribute(loc, "Type", attributes.type);
    if (status == WMTK_OK) status = wmtk_hdf_write_text_attribute(loc, "Units", attributes.units);
    if (attributes.type != nullptr) {
        if (status == WMTK_OK) {
            status = wmtk_hdf_write_scalar_attribute(loc, "Lower Limit", H5T_NATIVE_DOUBLE, H5T_NATIVE_DOUBLE,
                                                     &attributes.lower);
        }
        if (status == WMTK_OK) {
            status = wmtk_hdf_write_scalar_attribute(loc, "Upper Limit", H5T_NATIVE_DOUBLE, H5T_NATIVE_DOUBLE,
                                                     &attributes.upper);
        }
        if (status == WMTK_OK) status = wmtk_hdf_write_text_attribute(loc, "Name", attributes.name);
    }
    // The dataset is closed explicitly only after every write succeeded, so that a failed close is
    // reported; after a failed write the write's status is returned instead.
    if (status == WMTK_OK && dataset.close() < 0) return WMTK_H5_FAILED();
    return status;
}

// Creates the case-id group under "Processed" with its single four-column Orientation dataset.
[[nodiscard]] int make_orientation(hid_t processed, const std::string& case_id, bool compress) {
    wmtk_hdf_id group(H5Gcreate2(processed, case_id.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return WMTK_H5_FAILED();
    const int status = make_sample_dataset(group.get(), "Orientation", H5T_IEEE_F64LE, 4, compress, kOrientationScale);
    if (status != WMTK_OK) return status;
    if (group.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// The sock twin of an entry: its case id with the first two characters replaced by "SK".
wmtk_device_info_t sock_twin(const wmtk_device_info_t& entry) {
    // The twin is a full copy, so it carries the entry's hardware id, calibration and labels; only
    // the first two characters of the case id differ.
    wmtk_device_info_t twin = entry;
    twin.case_id[0] = 'S';
    twin.case_id[1] = 'K';
    return twin;
}

// The label is zeroed before the copy, so no bytes of a longer old label remain after the new
// text.
void set_label(char (&label)[WMTK_MONITOR_CONFIG_STRING_LENGTH], const char* text) {
    std::memset(label, 0, sizeof(label));
    std::memcpy(label, text, strnlen(text, sizeof(label)));
}

// Only the prefix of label 0 is compared, so any label beginning "Left" or "Right" is rewritten.
// Any other label is left as it is and an error is logged.
void rewrite_ankle_labels(wmtk_device_info_t& entry) {
    char(&label0)[WMTK_MONITOR_CONFIG_STRING_LENGTH] = entry.v2_config.labels[CONFIG_V2_STRING_LABEL_0];
    char(&label1)[WMTK_MONITOR_CONFIG_STRING_LENGTH] = entry.v2_config.labels[CONFIG_V2_STRING_LABEL_1];
    if (std::strncmp(label0, "Left", 4) == 0) {
        set_label(label0, "Left Ankle");
        set_label(label1, "LEFT_ANKLE");
    } else if (std::strncmp(label0, "Right", 5) == 0) {
        set_label(label0, "Right Ankle");
        set_label(label1, "RIGHT_ANKLE");
    } else {
        wmtk_log_error("Unexpected label format for instrumented sock");
    }
}

// The groups below "Sensors" and "Processed" of every entry, sock twins included.
[[nodiscard]] int create_sensor_groups(hid_t file, wmtk_device_info_t* info, int nMonitors, bool compress,
                                       bool store_all_sensors) {
    // Each entry flagged with sock data adds one group, its twin, and the loop bound shrinks by
    // one for it. For example, with nMonitors 3 and only info[0] flagged, the loop covers info[0]
    // with its twin and info[1]: three groups in all.
    wmtk_hdf_id sensors(H5Gcreate2(file, "Sensors", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!sensors) return WMTK_H5_FAILED();
    int flagged = 0;
    for (int i = 0; i < nMonitors - flagged; ++i) {
        if (info[i].have_sk_data) {
            ++flagged;
            // The twin's group is written first, from the labels as read. Only then are the
            // entry's labels rewritten in the caller's array, so the entry's own group gets the
            // ankle labels.
            const wmtk_device_info_t twin = sock_twin(info[i]);
            const int status = wmtk_create_hdf_v2_sensor_datasets(sensors.get(), &twin, compress, store_all_sensors);
            if (status != WMTK_OK) return status;
            rewrite_ankle_labels(info[i]);
        }
        const int status = wmtk_create_hdf_v2_sensor_datasets(sensors.get(), &info[i], compress, store_all_sensors);
        if (status != WMTK_OK) return status;
    }
    if (sensors.close() < 0) return WMTK_H5_FAILED();

    wmtk_hdf_id processed(H5Gcreate2(file, "Processed", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!processed) return WMTK_H5_FAILED();
    // This bound uses the final count of flagged entries from the loop above; each entry gets an
    // orientation group, and a flagged entry also gets one for its twin.
    for (int i = 0; i < nMonitors - flagged; ++i) {
        int status = make_orientation(processed.get(), wmtk_hdf_case_id_name(info[i].case_id), compress);
        if (status == WMTK_OK && info[i].have_sk_data) {
            status = make_orientation(processed.get(), wmtk_hdf_case_id_name(sock_twin(info[i]).case_id), compress);
        }
        if (status != WMTK_OK) return status;
    }
    if (processed.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// Every group name the creation will make, checked before the file is touched.
bool case_ids_usable(const wmtk_device_info_t* info, int nMonitors) {
    int flagged = 0;
    for (int i = 0; i < nMonitors - flagged; ++i) {
        if (!wmtk_hdf_check_group_name(wmtk_hdf_case_id_name(info[i].case_id))) return false;
        if (info[i].have_sk_data) {
            ++flagged;
            if (!wmtk_hdf_check_group_name(wmtk_hdf_case_id_name(sock_twin(info[i]).case_id))) return false;
        }
    }
    return true;
}

[[nodiscard]] int create_file_contents(hid_t file, wmtk_device_info_t* info, int nMonitors, bool compress,
                                       bool store_all_sensors) {
    const int version = 5;
    // The version is passed as a native int and stored as a little-endian u32 attribute.
    int status = wmtk_hdf_write_scalar_attribute(file, "FileFormatVersion", H5T_STD_U32LE, H5T_NATIVE_INT, &version);
    if (status != WMTK_OK) return status;
    // The fill row has the size of an annotation row. Byte 12 is where the Annotation field
    // starts, so the default row has a zero time, a zero sensor id and the text " ".
    unsigned char fill[2064] = {};
    fill[12] = ' ';
    status = wmtk_hdf_make_table(file, kAnnotations, fill);
    if (status != WMTK_OK) return status;
    // The sensor groups come last, after the version attribute and the Annotations table.
    return create_sensor_groups(file, info, nMonitors, compress, store_all_sensors);
}

}  // namespace

// Picks the microsecond time written to each sample's Time row.
uint64_t wmtk_hdf_v2_record_time_us(const wmtk_record_t& record) {
    // Zero means "not set": a record whose microsecond value is 0 falls back to converting
    // sync_val64 from counts.
    if (record.v2_sync_val64_us != 0) return record.v2_sync_val64_us;
    const uint64_t sync = record.sync_val64;
    return wmtk_sync_counts_to_us(sync);
}

hid_t wmtk_create_file_hdf_v2(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress,
                              bool store_all_sensors) {
    if (nMonitors <= 0) {
        wmtk_log_error("ERROR: nMonitors <= 0\n");
        return -1;
    }
    if (filename == nullptr || info == nullptr) {
        wmtk_log_error("wmtk_create_file_hdf_v2(): null %s\n", filename == nullptr ? "filename" : "info");
        return -1;
    }
    // Both checks run before H5Fcreate. H5F_ACC_TRUNC would empty an existing file, so an unusable
    // case id leaves any such file as it was.
    if (!wmtk_hdf_library_usable()) return -1;
    if (!case_ids_usable(info, nMonitors)) return -1;

    // If the file cannot be created, the failure is still passed to WMTK_H5_FAILED, and only -1
    // reaches the caller.
    wmtk_hdf_id file(H5Fcreate(filename, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), wmtk_hdf_close_file_id);
    if (!file) {
        WMTK_H5_FAILED();
        return -1;
    }
    const int status = create_file_contents(file.get(), info, nMonitors, compress, store_all_sensors);
    if (status != WMTK_OK) {
        wmtk_log_error("Error in wmtk_create_file_hdf_v2(), %d %s\n", status, wmtk_status_text(status));
        return -1;
    }
    // The file is registered before release() hands the handle to the caller; on every earlier -1
    // return, release() is never reached and the handle stays in the wmtk_hdf_id.
    wmtk_hdf_register_file(file.get());
    return file.release();
}

// Builds one sensor's group: its attributes, the Metrics and Configuration groups, the calibration
// attributes, the sample datasets and their attributes, in that order.
int wmtk_create_hdf_v2_sensor_datasets(hid_t gSensors, const wmtk_device_info_t* info, bool compress,
                                       bool store_all_sensors) {
    WMTK_CHECK_NULL(info);
    const std::string case_id = wmtk_hdf_case_id_name(info->case_id);
    wmtk_hdf_id group(H5Gcreate2(gSensors, case_id.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return WMTK_H5_FAILED();
    const hid_t g = group.get();

    wmtk_log_debug("Writing Type: IMU\n");
    // The length 4 covers the three letters and a terminating zero.
    int status = wmtk_hdf_write_string_attribute(g, "Sensor Type", "IMU", 4);
    if (status != WMTK_OK) return status;
    wmtk_log_debug("Writing Hardware ID: %u\n", info->hardware_id);
    status = wmtk_hdf_write_scalar_attribute(g, "Hardware ID", H5T_STD_U32LE, H5T_NATIVE_UINT32, &info->hardware_id);
    if (status != WMTK_OK) return status;

    wmtk_hdf_id metrics(H5Gcreate2(g, "Metrics", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!metrics) return WMTK_H5_FAILED();
    for (const wmtk_hdf_table_def& table : kMetricTables) {
        status = wmtk_hdf_make_table(metrics.get(), table, nullptr);
        if (status != WMTK_OK) return status;
    }
    if (metrics.close() < 0) return WMTK_H5_FAILED();

    wmtk_hdf_id configuration(H5Gcreate2(g, "Configuration", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!configuration) return WMTK_H5_FAILED();
    // The configuration attributes are descriptive: a failure here leaves the group usable.
    (void)wmtk_write_configuration_v2(info, configuration.get());
    for (const wmtk_hdf_table_def& table : kConfigurationTables) {
        status = wmtk_hdf_make_table(configuration.get(), table, nullptr);
        if (status != WMTK_OK) return status;
    }
    if (configuration.close() < 0) return WMTK_H5_FAILED();

    // The size of calibration_binary_blob is used for both the factory and the user calibration
    // arrays.
    constexpr hsize_t kBlob = sizeof(info->calibration_binary_blob);
    status = wmtk_hdf_write_array_attribute(g, "Calibration", H5T_NATIVE_INT8, H5T_NATIVE_INT8, kBlob,
                                            info->calibration_binary_blob);
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_scalar_attribute(g, "Calibration Version", H5T_STD_U32LE, H5T_NATIVE_UINT32,
                                                 &info->calibration_version_number);
    }
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_array_attribute(g, "User Calibration", H5T_NATIVE_INT8, H5T_NATIVE_INT8, kBlob,
                                                info->user_calibration_binary_blob);
    }
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_scalar_attribute(g, "User Calibration Version", H5T_STD_U32LE, H5T_NATIVE_UINT32,
                                                 &info->user_calibration_version_number);
    }
    if (status != WMTK_OK) return status;

    // Datasets whose condition fails are skipped entirely; wmtk_write_record_list_hdf_v2 later
    // opens only those its own flags select.
    for (const sample_dataset& dataset : kSampleDatasets) {
        if (!sample_dataset_wanted(dataset, *info, store_all_sensors)) continue;
        const bool is_time = dataset.scale == 0;
        status = make_sample_dataset(g, dataset.name, is_time ? H5T_STD_U64LE : H5T_IEEE_F64LE, dataset.columns,
                                     compress, dataset.scale);
        if (status != WMTK_OK) return status;
    }
    // The attributes are written only after all sample datasets exist, because
    // write_dataset_attributes opens each one by name.
    for (const dataset_attributes& attributes : kDatasetAttributes) {
        status = write_dataset_attributes(g, attributes);
        if (status != WMTK_OK) return status;
    }
    // The group is closed explicitly so that a failed close returns an error rather than going
    // unseen.
    if (group.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

int wmtk_write_configuration_v2(const wmtk_device_info_t* info, hid_t gConfiguration) {
    WMTK_CHECK_NULL(info);
    int status = WMTK_OK;
    // The loop stops at the first label that fails to write, and that status is returned once the
    // error has been logged.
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
    // A failed value attribute is only logged and the loop goes on, so this part never changes the
    // WMTK_OK result.
    for (int i = 0; i < WMTK_MONITOR_CONFIG_VALUE_COUNT; ++i) {
        if (kValueAttributes[i] == nullptr) continue;
        if (wmtk_hdf_write_scalar_attribute(gConfiguration, kValueAttributes[i], H5T_STD_U32LE, H5T_NATIVE_UINT32,
                                            &info->v2_config.config_values[i]) != WMTK_OK) {
            wmtk_log_error("Unable to create configuration attribute\n");
        }
    }
    return WMTK_OK;
}

// ---------------------------------------------------------------------------------------------
// Block appends

namespace {

// Kept-open datasets of one sensor, by slot.
enum v2_slot : int {
    // The slot numbers index kSlotPaths and the per-case-id slot array, so the two must stay in
    // the same order.
    SLOT_ORIENTATION = 0,
    SLOT_TIME,
    SLOT_ACCEL_LOW,
    SLOT_ACCEL_LOW_RAW,
    SLOT_ACCEL_HIGH,
    SLOT_ACCEL_HIGH_RAW,
    SLOT_ACCEL,
    SLOT_GYRO,
    SLOT_MAG,
    SLOT_BARO,
    SLOT_TEMPERATURE,
};

// Where a slot's dataset lives: the path is built as "/group/case id/name".
struct slot_path {
    const char* group;  // "Processed" or "Sensors"
    const char* name;
};
// Each entry's position matches its v2_slot value, from SLOT_ORIENTATION at 0 to SLOT_TEMPERATURE
// at 10.
constexpr slot_path kSlotPaths[] = {{"Processed", "Orientation"},     {"Sensors", "Time"},
                                    {"Sensors", "AccelerometerLow"},  {"Sensors", "AccelerometerLowRaw"},
                                    {"Sensors", "AccelerometerHigh"}, {"Sensors", "AccelerometerHighRaw"},
                                    {"Sensors", "Accelerometer"},     {"Sensors", "Gyroscope"},
                                    {"Sensors", "Magnetometer"},      {"Sensors", "Barometer"},
                                    {"Sensors", "Temperature"}};

// Holds the state of one block write shared by every device: the file, the first row to write, the
// rows per device and the scratch buffers.
struct block_writer {
    wmtk_hdf_writer_file* file;
    hsize_t start;
    size_t count;
    double* values;  // count x up to 4 columns
    uint64_t* times;

    // Opens the slot's dataset on first use and caches it in the slot array. If the open fails,
    // the slot stays null and the next call tries again.
    wmtk_hdf_dataset_writer* dataset(wmtk_hdf_dataset_writer** slots, const std::string& case_id, v2_slot slot,
                                     hid_t mem_type) {
        if (slots[slot] == nullptr) {
            // For example, the Time slot gives "/Sensors/<case id>/Time", and orientation gives
            // "/Processed/<case id>/Orientation".
            char path[256];
            std::snprintf(path, sizeof(path), "/%s/%s/%s", kSlotPaths[slot].group, case_id.c_str(),
                          kSlotPaths[slot].name);
            slots[slot] = wmtk_hdf_dataset(file, path, mem_type);
        }
        return slots[slot];
    }

    // Writes `columns` values per record taken by `get`.
    template <typename Get>
    int write(wmtk_hdf_dataset_writer* target, const wmtk_record_t* records, hsize_t columns, Get get) {
        // A dataset whose column count differs from the one asked for is rejected before anything
        // is appended.
        if (target == nullptr || target->columns() != columns) return WMTK_FILE_ERROR;
        // Values are packed row by row: the values of sample s go to values[s * columns] onward,
        // which is why the buffer needs four doubles per sample.
        for (size_t s = 0; s < count; ++s) get(records[s], &values[s * columns]);
        return target->append(start, count, values);
    }
};

// Appends one device's block: first its times, then each sensor dataset its flags select, all
// starting at block.start.
[[nodiscard]] int write_sensor_block(block_writer& block, const wmtk_device_info_t& info, const wmtk_record_t* records,
                                     const std::string& case_id, wmtk_hdf_dataset_writer** slots,
                                     bool store_all_sensors) {
    wmtk_hdf_dataset_writer* time = block.dataset(slots, case_id, SLOT_TIME, H5T_NATIVE_UINT64);
    if (time == nullptr) {
        wmtk_log_error("Error opening gCurrentSensor.\n");
        return WMTK_FILE_ERROR;
    }
    // Each time comes from wmtk_hdf_v2_record_time_us and goes into the separate u64 buffer,
    // because the Time dataset is integer while the other datasets are double.
    for (size_t s = 0; s < block.count; ++s) block.times[s] = wmtk_hdf_v2_record_time_us(records[s]);
    if (time->rank() != 1 || time->append(block.start, block.count, block.times) != WMTK_OK) {
        wmtk_log_error("Error writing to hdf file.\n");
        return WMTK_FILE_ERROR;
    }

    const wmtk_record_t& first = records[0];
    // The populated flags of the first record decide for the whole block; the later records are
    // not checked.
    const bool accel = info.accelerometer_enabled_flag && first.accl_isPopulated;
    const bool all = accel && store_all_sensors;
    // Raw datasets need every condition of `all` plus raw SD logging set to exactly 1.
    const bool raw = all && info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] == 1;
    struct step {
        bool wanted;
        v2_slot slot;
        hsize_t columns;
        void (*get)(const wmtk_record_t&, double*);
    };
    const step steps[] = {
        {all, SLOT_ACCEL_LOW, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_low_x_axis_si;
             v[1] = r.accl_low_y_axis_si;
             v[2] = r.accl_low_z_axis_si;
         }},
        {raw, SLOT_ACCEL_LOW_RAW, 3,
         [](const wmtk_record_t& r, double* v) {
             // Low raw axes are read as signed 16-bit values before being widened to double; high
             // raw axes are widened as they are.
             v[0] = static_cast<int16_t>(r.accl_x_axis);
             v[1] = static_cast<int16_t>(r.accl_y_axis);
             v[2] = static_cast<int16_t>(r.accl_z_axis);
         }},
        {all, SLOT_ACCEL_HIGH, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_high_x_axis_si;
             v[1] = r.accl_high_y_axis_si;
             v[2] = r.accl_high_z_axis_si;
         }},
        {raw, SLOT_ACCEL_HIGH_RAW, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_high_x_axis;
             v[1] = r.accl_high_y_axis;
             v[2] = r.accl_high_z_axis;
         }},
        {accel, SLOT_ACCEL, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_x_axis_si;
             v[1] = r.accl_y_axis_si;
             v[2] = r.accl_z_axis_si;
         }},
        {info.gyroscope_enabled_flag && first.gyro_isPopulated, SLOT_GYRO, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.gyro_x_axis_si;
             v[1] = r.gyro_y_axis_si;
             v[2] = r.gyro_z_axis_si;
         }},
        {info.magnetometer_enabled_flag && first.mag_isPopulated, SLOT_MAG, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.mag_x_axis_si;
             v[1] = r.mag_y_axis_si;
             v[2] = r.mag_z_axis_si;
         }},
        {info.pressure_enabled_flag && first.pressure_isPopulated, SLOT_BARO, 1,
         [](const wmtk_record_t& r, double* v) { v[0] = r.pressure_si; }},
        {true, SLOT_TEMPERATURE, 1, [](const wmtk_record_t& r, double* v) { v[0] = r.temperature_si; }},
    };
    // A dataset is opened only when its step is wanted, so an unwanted dataset never has to exist.
    for (const step& s : steps) {
        if (!s.wanted) continue;
        wmtk_hdf_dataset_writer* target = block.dataset(slots, case_id, s.slot, H5T_NATIVE_DOUBLE);
        if (target == nullptr) {
            wmtk_log_error("HDF error, H5Dopen(), /Sensors/%s/%s\n", case_id.c_str(), kSlotPaths[s.slot].name);
            return WMTK_FILE_ERROR;
        }
        if (block.write(target, records, s.columns, s.get) != WMTK_OK) {
            wmtk_log_error("HDF error, H5Dwrite(), %d, line=%d\n", -1, __LINE__);
            return WMTK_FILE_ERROR;
        }
    }
    return WMTK_OK;
}

}  // namespace

// Records are device-major: with nSamples 8, device 2 uses records[16] to records[23]. Each
// device's rows are appended starting at row sampleNumber.
int wmtk_write_record_list_hdf_v2(hid_t file_handle, const wmtk_device_info_t* info, const wmtk_record_t* records,
                                  int sampleNumber, int nDevices, int nSamples, bool compress, bool store_all_sensors) {
    (void)compress;  // filters are fixed when the file is created
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    if (nSamples < 1) {
        wmtk_log_error("Error, nSamples = %d\n", nSamples);
        return WMTK_INVALID_PARAM;
    }
    if (sampleNumber < 0 || nDevices < 0) {
        wmtk_log_error("Error, sampleNumber = %d, nDevices = %d\n", sampleNumber, nDevices);
        return WMTK_INVALID_PARAM;
    }
    // A failure recorded earlier on this file is returned here before anything is written.
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;

    block_writer block{wmtk_hdf_writer(file_handle), static_cast<hsize_t>(sampleNumber), static_cast<size_t>(nSamples),
                       nullptr, nullptr};
    try {
        // Scratch memory is taken from the file object; an allocation failure is turned into a
        // status rather than thrown on.
        block.values = wmtk_hdf_scratch_values(block.file, static_cast<size_t>(nSamples) * 4);
        block.times = wmtk_hdf_scratch_times(block.file, static_cast<size_t>(nSamples));
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Failed to allocate memory for double buffers.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }

    // In the first pass every device's orientation is written, and in the second pass the sensor
    // datasets. A failure in the second pass leaves the orientation rows already appended.
    for (int d = 0; d < nDevices; ++d) {
        const wmtk_record_t* device_records = records + static_cast<size_t>(d) * static_cast<size_t>(nSamples);
        const std::string case_id = wmtk_hdf_case_id_name(info[d].case_id);
        wmtk_hdf_dataset_writer* orientation = nullptr;
        wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(block.file, case_id);
        // A case id that is not a valid group name leaves orientation null, so the call fails
        // before anything is written for that device.
        if (wmtk_hdf_valid_group_name(case_id)) {
            orientation = block.dataset(slots, case_id, SLOT_ORIENTATION, H5T_NATIVE_DOUBLE);
        }
        if (orientation == nullptr) {
            wmtk_log_error("ERROR: H5Gopen() returned gCurrentSensor %d\n", -1);
            return WMTK_FILE_ERROR;
        }
        const int status = block.write(orientation, device_records, 4, [](const wmtk_record_t& r, double* v) {
            wmtk_log_debug("Orientation HDF Write: %f %f %f %f\n", r.orientation_quaternion0, r.orientation_quaternion1,
                           r.orientation_quaternion2, r.orientation_quaternion3);
            v[0] = r.orientation_quaternion0;
            v[1] = r.orientation_quaternion1;
            v[2] = r.orientation_quaternion2;
            v[3] = r.orientation_quaternion3;
        });
        if (status != WMTK_OK) {
            wmtk_log_error("HDF error, H5Dwrite(), %d\n", status);
            return WMTK_FILE_ERROR;
        }
    }
    for (int d = 0; d < nDevices; ++d) {
        const wmtk_record_t* device_records = records + static_cast<size_t>(d) * static_cast<size_t>(nSamples);
        const std::string case_id = wmtk_hdf_case_id_name(info[d].case_id);
        wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(block.file, case_id);
        const int status = write_sensor_block(block, info[d], device_records, case_id, slots, store_all_sensors);
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}

// ---------------------------------------------------------------------------------------------
// Data-status rows, annotations and ranging samples

namespace {

// Two one-dimensional datasets of a group made on first use (data-status and ranging rows).
[[nodiscard]] int make_row_datasets(hid_t file, const char* group_path, const char* first, hid_t first_type,
                                    const char* second, hid_t second_type) {
    // Creates a group holding two one-dimensional datasets of one column, chunked at ten rows,
    // with no filters.
    wmtk_hdf_id group(H5Gcreate2(file, group_path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return WMTK_H5_FAILED();
    const wmtk_hdf_dataset_shape shape{1, 1, 10};
    int status = wmtk_hdf_make_dataset(group.get(), first, first_type, shape, {}, false);
    if (status == WMTK_OK) status = wmtk_hdf_make_dataset(group.get(), second, second_type, shape, {}, false);
    if (status == WMTK_OK && group.close() < 0) return WMTK_H5_FAILED();
    return status;
}

}  // namespace

// For each condition bit set in `status`, one time row and one message row are appended to the
// sensor's Errors group; any exception becomes a status.
int wmtk_hdf_write_data_status(hid_t file_handle, const char* case_id, uint32_t status, uint64_t sync_time) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(case_id);
    wmtk_log_error("Writing data status errors to hdf file\n");
    // At most 15 characters of case_id are read, so the id does not need a terminator within that
    // length.
    const std::string name(case_id, strnlen(case_id, 15));
    char path[256];
    std::snprintf(path, sizeof(path), "/Sensors/%s", name.c_str());
    // The sensor group has to exist already; an Errors group is never made for an unknown sensor.
    if (!wmtk_hdf_valid_group_name(name) || !wmtk_hdf_link_exists(file_handle, path)) {
        wmtk_log_error("Sensor group %s does not exist\n", name.c_str());
        return WMTK_INVALID_PARAM;
    }
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;
    // A status with no bit from 1 to 23 set, such as 1 or 0x01000000, returns WMTK_OK and creates
    // nothing.
    if ((status & kDataStatusBits) == 0) return WMTK_OK;

    wmtk_hdf_writer_file* file = wmtk_hdf_writer(file_handle);
    // The key "errors/" plus the name keeps these slots apart from the sample slots, which are
    // keyed by the bare case id.
    wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(file, "errors/" + name);
    if (slots[0] == nullptr || slots[1] == nullptr) {
        char group[256];
        std::snprintf(group, sizeof(group), "/Sensors/%s/Errors", name.c_str());
        // The Errors group is created only once; later calls, or calls on an Errors group that
        // already exists, just reopen its two datasets.
        if (!wmtk_hdf_link_exists(file_handle, group)) {
            wmtk_hdf_id message_type(wmtk_hdf_string_type(kDataStatusMessageSize), H5Tclose);
            if (!message_type || make_row_datasets(file_handle, group, "Time", H5T_STD_U64LE, "Message",
                                                   message_type.get()) != WMTK_OK) {
                return WMTK_FILE_ERROR;
            }
        }
        std::snprintf(path, sizeof(path), "/Sensors/%s/Errors/Time", name.c_str());
        slots[0] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
        std::snprintf(path, sizeof(path), "/Sensors/%s/Errors/Message", name.c_str());
        slots[1] = wmtk_hdf_dataset(file, path, -1);
    }
    wmtk_hdf_dataset_writer* time = slots[0];
    wmtk_hdf_dataset_writer* message = slots[1];
    if (time == nullptr || time->rank() != 1) {
        wmtk_log_error("Time dataset for sensor %s has an unexpected number of dimensions\n", name.c_str());
        return WMTK_FILE_ERROR;
    }
    // The message rows must be exactly kDataStatusMessageSize bytes wide, matching the fixed-width
    // text buffer written below.
    if (message == nullptr || message->rank() != 1 || message->row_bytes() != kDataStatusMessageSize) {
        wmtk_log_error("Message dataset for sensor %s has an unexpected number of dimensions\n", name.c_str());
        return WMTK_FILE_ERROR;
    }
    // Each set bit gives its own pair of rows with the same time. For example, status 0x6 sets
    // bits 1 and 2 and appends "Accelerometer stuck or clipped at limit" and "Accelerometer NaN
    // value".
    for (int bit = 1; bit < 24; ++bit) {
        if ((status & (1u << bit)) == 0) continue;
        if (wmtk_hdf_append_row(time, &sync_time) != WMTK_OK) {
            wmtk_log_error("Error writing data to time dataset for sensor %s\n", name.c_str());
            return WMTK_FILE_ERROR;
        }
        char text[kDataStatusMessageSize] = {};
        // strlen is at most 39, so the copy never fills the 50-byte buffer and the rest stays
        // zero.
        std::memcpy(text, kDataStatusMessages[bit], std::strlen(kDataStatusMessages[bit]));
        if (wmtk_hdf_append_row(message, text) != WMTK_OK) {
            wmtk_log_error("Error writing data to message dataset for sensor %s\n", name.c_str());
            return WMTK_FILE_ERROR;
        }
    }
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_hdf_write_data_status");
}

// Appends one annotation of sizeof(wmtk_annotation_t) bytes to the Annotations table made by
// create_file_contents; any exception becomes a status.
int wmtk_write_annotation(hid_t file, wmtk_annotation_t annotation) try {
    wmtk_hdf_quiet quiet;
    if (wmtk_hdf_append_table_records(file, "/Annotations", &annotation, 1, sizeof(annotation)) != WMTK_OK) {
        wmtk_log_error("Unable to append the annotation to the HDF5 file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_annotation");
}

// Appends one time row and one range row under /Sensors/anchor/sensor, creating the groups and
// datasets on first use.
int wmtk_write_ranging_sample_hdf(hid_t file_handle, const char* sensor, const char* anchor, uint64_t epoch_time,
                                  uint64_t range) {
    WMTK_CHECK_NULL(sensor);
    WMTK_CHECK_NULL(anchor);
    // Both names are checked before any path or key is built from them.
    if (!wmtk_hdf_check_group_name(anchor) || !wmtk_hdf_check_group_name(sensor)) return WMTK_FILE_ERROR;
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;

    wmtk_hdf_writer_file* file = wmtk_hdf_writer(file_handle);
    char key[256];
    // The slot key pairs anchor and sensor, so each pair keeps its own two cached datasets.
    std::snprintf(key, sizeof(key), "ranging/%s/%s", anchor, sensor);
    wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(file, key);
    if (slots[0] == nullptr || slots[1] == nullptr) {
        char anchor_path[256];
        char sensor_path[256];
        char path[256];
        std::snprintf(anchor_path, sizeof(anchor_path), "/Sensors/%s", anchor);
        std::snprintf(sensor_path, sizeof(sensor_path), "/Sensors/%s/%s", anchor, sensor);
        // The anchor group is created only if missing, so an existing group, such as a sensor
        // group made at file creation, is reused.
        if (!wmtk_hdf_link_exists(file_handle, anchor_path)) {
            wmtk_hdf_id group(H5Gcreate2(file_handle, anchor_path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            if (!group || group.close() < 0) return WMTK_H5_FAILED();
        }
        // The Time and Range datasets are both unsigned 64-bit and are created together with the
        // pair's group.
        if (!wmtk_hdf_link_exists(file_handle, sensor_path) &&
            make_row_datasets(file_handle, sensor_path, "Time", H5T_STD_U64LE, "Range", H5T_STD_U64LE) != WMTK_OK) {
            return WMTK_FILE_ERROR;
        }
        std::snprintf(path, sizeof(path), "/Sensors/%s/%s/Time", anchor, sensor);
        slots[0] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
        std::snprintf(path, sizeof(path), "/Sensors/%s/%s/Range", anchor, sensor);
        slots[1] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
    }
    if (slots[0] == nullptr || slots[0]->rank() != 1) {
        wmtk_log_error("Time dataset for anchor %s and sensor %s has an unexpected number of dimensions\n", anchor,
                       sensor);
        return WMTK_FILE_ERROR;
    }
    if (slots[1] == nullptr || slots[1]->rank() != 1) {
        wmtk_log_error("Range dataset for anchor %s and sensor %s has an unexpected number of dimensions\n", anchor,
                       sensor);
        return WMTK_FILE_ERROR;
    }
    // The time row is appended before the range row, and each append is checked on its own.
    if (wmtk_hdf_append_row(slots[0], &epoch_time) != WMTK_OK) {
        wmtk_log_error("Error writing data to time dataset for anchor %s and sensor %s\n", anchor, sensor);
        return WMTK_FILE_ERROR;
    }
    if (wmtk_hdf_append_row(slots[1], &range) != WMTK_OK) {
        wmtk_log_error("Error writing data to range dataset for anchor %s and sensor %s\n", anchor, sensor);
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}
