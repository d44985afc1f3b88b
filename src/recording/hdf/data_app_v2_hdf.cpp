// HDF5 recordings of second-generation sensors, file format version 5: the file, the groups of
// its sensors, their tables and sample datasets, and the datasets' attributes.
#include "recording/hdf/data_app_v2_hdf.h"

#include <hdf5_hl.h>

#include <cstring>
#include <string>

#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "foundation/wmtk_internal.h"

namespace {

using field = wmtk_hdf_table_field;
using kind = wmtk_hdf_field_kind;

// Each field gives a name, a byte offset in the row, a kind and, for strings, a byte size. Time
// fills bytes 0–7, Sensor ID 8–11 and Annotation 12–2059, so the 2064-byte row of kAnnotations
// ends with four bytes that no field covers.
constexpr field kAnnotationFields[] = {
    {"Time", 0, kind::u64, 0}, {"Sensor ID", 8, kind::u32, 0}, {"Annotation", 12, kind::string, 2048}};
// The row size and field count must agree with kAnnotationFields; create_file_contents passes a
// fill row of the same 2064 bytes when it makes this table at the file's root.
constexpr wmtk_hdf_table_def kAnnotations = {"Annotations", "Annotations", 2064, kAnnotationFields, 3};

// The Wireless, Mesh and Battery fields begin at byte 8, so bytes 0–7 of their 48-byte rows belong
// to no column; here the last field, Mesh Size, ends at byte 36.
constexpr field kWirelessFields[] = {{"Time", 8, kind::u64, 0},
                                     {"Mesh Clock Offset", 16, kind::i32, 0},
                                     {"Clock Adjustment", 20, kind::i32, 0},
                                     {"Mesh Node Active1", 24, kind::u32, 0},
                                     {"Mesh Node Active2", 28, kind::u32, 0},
                                     {"Mesh Size", 32, kind::u32, 0}};
// Same layout rule as Wireless: five fields from byte 8 up to byte 32 of a 48-byte row.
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
// These offsets match wmtk_error_table_t in the header (time at 0, id at 8, a 32-byte name at 12,
// value at 44, 48 bytes in all), the struct the header names as the row of States and Events.
constexpr field kStateFields[] = {{"Time", 0, kind::u64, 0},
                                  {"State ID", 8, kind::u32, 0},
                                  {"State Name", 12, kind::string, 32},
                                  {"State Value", 44, kind::u32, 0}};
// Events shares the States row layout field for field; only the names differ.
constexpr field kEventFields[] = {{"Time", 0, kind::u64, 0},
                                  {"Event ID", 8, kind::u32, 0},
                                  {"Event Name", 12, kind::string, 32},
                                  {"Event Count", 44, kind::u32, 0}};
// Made empty in every sensor's Metrics group; each entry's count must equal the length of its
// field array (6, 5, 6, 4, 4).
constexpr wmtk_hdf_table_def kMetricTables[] = {{"Wireless", "Wireless", 48, kWirelessFields, 6},
                                                {"Mesh", "Mesh", 48, kMeshFields, 5},
                                                {"Battery", "Battery", 48, kBatteryFields, 6},
                                                {"States", "States", 48, kStateFields, 4},
                                                {"Events", "Events", 48, kEventFields, 4}};

// Matches wmtk_v2_config_misc_table_t: two 128-byte strings, 256 bytes per row.
constexpr field kMiscFields[] = {{"Name", 0, kind::string, 128}, {"Value", 128, kind::string, 128}};
// Matches wmtk_v2_config_string_table_t: id at 0, name at bytes 4–131, value at 132–259, a
// 260-byte row.
constexpr field kConfigStringFields[] = {
    {"Config ID", 0, kind::u32, 0}, {"Config Name", 4, kind::string, 128}, {"Config Value", 132, kind::string, 128}};
// Matches wmtk_v2_config_table_t, whose static_assert pins config_value at byte 132 and the row at
// 136 bytes.
constexpr field kConfigFields[] = {
    {"Config ID", 0, kind::u32, 0}, {"Config Name", 4, kind::string, 128}, {"Config Value", 132, kind::u32, 0}};
// Made in every sensor's Configuration group after wmtk_write_configuration_v2 has written that
// group's attributes.
constexpr wmtk_hdf_table_def kConfigurationTables[] = {{"Misc", "Misc", 256, kMiscFields, 2},
                                                       {"Config Strings", "Config String", 260, kConfigStringFields, 3},
                                                       {"Config", "Config", 136, kConfigFields, 3}};

// Decides per sensor whether a sample dataset is made: always for every sensor, all_sensors only
// when store_all_sensors is set, raw_logging only when in addition the sensor's raw SD logging and
// accelerometer config values both equal 1.
enum class when { always, all_sensors, raw_logging };

struct sample_dataset {
    const char* name;
    hsize_t columns;  // 1: one-dimensional
    int scale;        // decimal digits; 0: integer mode (Time)
    when created;
};
// Time is the only entry with scale 0, which is how creation picks an unsigned 64-bit type for it;
// every other dataset is 64-bit float. Only the four AccelerometerLow/High entries depend on the
// flags.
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

struct dataset_attributes {
    const char* dataset;
    const char* type;  // null: only "Units"
    const char* units;
    double lower;
    double upper;
    const char* name;
};
// Every entry must name a dataset that kSampleDatasets makes with when::always, because
// write_dataset_attributes opens it by name and fails when it is missing. The Time entry has no
// type, so only its Units attribute is written.
constexpr dataset_attributes kDatasetAttributes[] = {
    {"Accelerometer", "Accelerometer", "m/s^2", -1980.0, 1980.0, "BMA280+ADXL375"},
    {"Gyroscope", "Gyroscope", "rad/s", -34.9, 34.9, "MAX21000"},
    {"Magnetometer", "Magnetometer", "uT", -800.0, 800.0, "HMC5883L"},
    {"Barometer", "Barometer", "kPa", 30.0, 110.0, "BMP280"},
    {"Temperature", "Temperature", "deg C", -40.0, 85.0, "BMP280"},
    {"Time", nullptr, "microseconds", 0.0, 0.0, nullptr}};

// Decimal digits kept by the scale-offset filter for the Orientation dataset when compression is
// on.
constexpr int kOrientationScale = 6;

// With compress false the dataset gets a default-constructed filter setting; with compress true
// the scale-offset-then-deflate kind with `scale` digits, e.g. 5 for Gyroscope.
wmtk_hdf_filters sample_filters(bool compress, int scale) {
    return compress ? wmtk_hdf_filters{wmtk_hdf_filter::scale_offset_deflate, scale} : wmtk_hdf_filters{};
}

[[nodiscard]] int make_sample_dataset(hid_t loc, const char* name, hid_t type, hsize_t columns, bool compress,
                                      int scale) {
    // Rank 2 of N×columns when there is more than one column, else rank 1: Accelerometer (3)
    // becomes N×3, Barometer (1) a plain vector; both are chunked by WMTK_HDF_V2_CHUNK_ROWS (8000)
    // rows.
    const wmtk_hdf_dataset_shape shape{columns > 1 ? 2 : 1, columns, WMTK_HDF_V2_CHUNK_ROWS};
    return wmtk_hdf_make_dataset(loc, name, type, shape, sample_filters(compress, scale), true);
}

// The raw entries also need store_all_sensors, so a raw dataset is never made without its low and
// high counterparts.
bool sample_dataset_wanted(const sample_dataset& dataset, const wmtk_device_info_t& info, bool store_all_sensors) {
    switch (dataset.created) {
        case when::always: return true;
        case when::all_sensors: return store_all_sensors;
        case when::raw_logging:
            return store_all_sensors && info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] == 1 &&
                   info.v2_config.config_values[CONFIG_V2_ENABLE_ACCEL] == 1;
    }
    // Reached only for a value outside the enum.
    return false;
}

// Opens a dataset of the sensor group by name and writes its Type, Units, Lower Limit, Upper Limit
// and Name attributes, or only Units when type is null. Each write runs only if all before it
// succeeded, so the first failure's status is the one returned.
[[nodiscard]] int write_dataset_attributes(hid_t sensor_group, const dataset_attributes& attributes) {
    wmtk_hdf_id dataset(H5Dopen2(sensor_group, attributes.dataset, H5P_DEFAULT), H5Dclose);
    if (!dataset) return WMTK_H5_FAILED();
    const hid_t loc = dataset.get();
    int status = WMTK_OK;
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
    // The dataset is closed explicitly so that a failed close is reported; when an earlier write
    // failed, its status wins and the close result is not checked.
    if (status == WMTK_OK && dataset.close() < 0) return WMTK_H5_FAILED();
    return status;
}

// Makes the sensor's group under Processed holding a four-column 64-bit float Orientation dataset.
// H5Gcreate2 fails on a name that already exists there, so each case id can get this group once.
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
    // The copy keeps every other field, labels included; only the first two case id bytes change,
    // e.g. "AB123" gives "SK123".
    wmtk_device_info_t twin = entry;
    twin.case_id[0] = 'S';
    twin.case_id[1] = 'K';
    return twin;
}

// Zero-fills the whole label before copying at most its length of text, so no byte of the previous
// label survives.
void set_label(char (&label)[WMTK_MONITOR_CONFIG_STRING_LENGTH], const char* text) {
    std::memset(label, 0, sizeof(label));
    std::memcpy(label, text, strnlen(text, sizeof(label)));
}

// Matches only a prefix of label 0: "Left" or "Right" followed by anything, e.g. "Left Foot",
// gives "Left Ankle" and "LEFT_ANKLE" in labels 0 and 1. Any other label 0 is logged and both
// labels stay as they were.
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
    wmtk_hdf_id sensors(H5Gcreate2(file, "Sensors", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!sensors) return WMTK_H5_FAILED();
    // nMonitors counts each sock twin as well, so each flagged entry lowers the loop bound by one.
    // With nMonitors 3 and only info[0] flagged: at i 0 flagged becomes 1 and the bound 2, so
    // info[0], its twin and info[1] make the three groups.
    int flagged = 0;
    for (int i = 0; i < nMonitors - flagged; ++i) {
        if (info[i].have_sk_data) {
            ++flagged;
            // The twin is copied before rewrite_ankle_labels, so the twin's group keeps the
            // entry's original labels, while the entry's own group, made below, is built from the
            // rewritten ones.
            const wmtk_device_info_t twin = sock_twin(info[i]);
            const int status = wmtk_create_hdf_v2_sensor_datasets(sensors.get(), &twin, compress, store_all_sensors);
            if (status != WMTK_OK) return status;
            rewrite_ankle_labels(info[i]);
        }
        const int status = wmtk_create_hdf_v2_sensor_datasets(sensors.get(), &info[i], compress, store_all_sensors);
        if (status != WMTK_OK) return status;
    }
    if (sensors.close() < 0) return WMTK_H5_FAILED();

    // flagged now holds its final count, so with nMonitors counting each twin this loop visits the
    // same entries as the one above; each gets an Orientation group, with its twin's right after
    // it.
    wmtk_hdf_id processed(H5Gcreate2(file, "Processed", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!processed) return WMTK_H5_FAILED();
    for (int i = 0; i < nMonitors - flagged; ++i) {
        int status = make_orientation(processed.get(), wmtk_hdf_case_id_name(info[i].case_id), compress);
        // The twin's group is tried only when the entry's own one succeeded; the first failure is
        // returned.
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
    // Walks the entries with the same shrinking bound as create_sensor_groups, so it checks
    // exactly the names creation will use, twins included, before any file exists.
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
    // Stored as an unsigned 32-bit little-endian attribute converted from the native int.
    const int version = 5;
    int status = wmtk_hdf_write_scalar_attribute(file, "FileFormatVersion", H5T_STD_U32LE, H5T_NATIVE_INT, &version);
    if (status != WMTK_OK) return status;
    // The annotation table's fill row: Time and Sensor ID are 0, and the Annotation text at byte
    // 12 starts with a space followed by zeros.
    unsigned char fill[2064] = {};
    fill[12] = ' ';
    status = wmtk_hdf_make_table(file, kAnnotations, fill);
    if (status != WMTK_OK) return status;
    return create_sensor_groups(file, info, nMonitors, compress, store_all_sensors);
}

}  // namespace

hid_t wmtk_create_file_hdf_v2(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress,
                              bool store_all_sensors) {
    // Every argument and name check runs before H5Fcreate, so a rejected call leaves no file on
    // disk; nMonitors is checked first, so a zero count is the error reported even with null
    // pointers.
    if (nMonitors <= 0) {
        wmtk_log_error("ERROR: nMonitors <= 0\n");
        return -1;
    }
    if (filename == nullptr || info == nullptr) {
        wmtk_log_error("wmtk_create_file_hdf_v2(): null %s\n", filename == nullptr ? "filename" : "info");
        return -1;
    }
    if (!wmtk_hdf_library_usable()) return -1;
    if (!case_ids_usable(info, nMonitors)) return -1;

    // H5F_ACC_TRUNC empties any file already at that path. Until release below, the handle closes
    // the file through wmtk_hdf_close_file_id on each early return, and the partly written file
    // stays on disk.
    wmtk_hdf_id file(H5Fcreate(filename, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), wmtk_hdf_close_file_id);
    if (!file) {
        // The library's reason stays on its error stack for the caller's line (the conversion names
        // the file with it); an exported call logs it when it returns.
        wmtk_log_error("H5 Error: %s():%d\n", __func__, __LINE__);
        return -1;
    }
    const int status = create_file_contents(file.get(), info, nMonitors, compress, store_all_sensors);
    if (status != WMTK_OK) {
        wmtk_log_error("Error in wmtk_create_file_hdf_v2(), %d %s\n", status, wmtk_status_text(status));
        return -1;
    }
    // The file is registered before its id is released; from then on the caller holds the open
    // file.
    wmtk_hdf_register_file(file.get());
    return file.release();
}

int wmtk_create_hdf_v2_sensor_datasets(hid_t gSensors, const wmtk_device_info_t* info, bool compress,
                                       bool store_all_sensors) {
    // The group is named by wmtk_hdf_case_id_name of the case id, and H5Gcreate2 fails when that
    // name already exists.
    WMTK_CHECK_NULL(info);
    const std::string case_id = wmtk_hdf_case_id_name(info->case_id);
    wmtk_hdf_id group(H5Gcreate2(gSensors, case_id.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return WMTK_H5_FAILED();
    const hid_t g = group.get();

    wmtk_log_debug("Writing Type: IMU\n");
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

    // Both calibration blobs are written with the byte count of calibration_binary_blob, so
    // user_calibration_binary_blob must be at least that large.
    constexpr hsize_t kBlob = sizeof(info->calibration_binary_blob);
    status = wmtk_hdf_write_array_attribute(g, "Calibration", H5T_NATIVE_INT8, H5T_NATIVE_INT8, kBlob,
                                            info->calibration_binary_blob);
    // Each calibration attribute is written only if all before it succeeded; the first failure
    // ends the call.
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

    // Sample datasets are made in kSampleDatasets order once the group's attributes and tables
    // exist.
    for (const sample_dataset& dataset : kSampleDatasets) {
        if (!sample_dataset_wanted(dataset, *info, store_all_sensors)) continue;
        const bool is_time = dataset.scale == 0;
        status = make_sample_dataset(g, dataset.name, is_time ? H5T_STD_U64LE : H5T_IEEE_F64LE, dataset.columns,
                                     compress, dataset.scale);
        if (status != WMTK_OK) return status;
    }
    // Runs after every dataset exists, since each entry opens its dataset by name.
    for (const dataset_attributes& attributes : kDatasetAttributes) {
        status = write_dataset_attributes(g, attributes);
        if (status != WMTK_OK) return status;
    }
    if (group.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}
