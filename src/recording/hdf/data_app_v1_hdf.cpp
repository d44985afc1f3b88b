// HDF5 recordings of first-generation sensors, file format version 4.
#include "recording/hdf/data_app_v1_hdf.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_types_hdf.h>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

using field = wmtk_hdf_table_field;
using kind = wmtk_hdf_field_kind;

// Each annotation row holds the time as a 64-bit value at byte 0, the device id at byte 8 and a
// 2048-byte string at byte 12; the string ends at byte 2060, inside the 2064-byte row size
// declared below.
constexpr field kAnnotationFields[] = {
    {"Time", 0, kind::u64, 0}, {"Device ID", 8, kind::u32, 0}, {"Annotation", 12, kind::string, 2048}};
// The annotation table definition: its name, its title, the 2064-byte row size and the three
// fields above.
constexpr wmtk_hdf_table_def kAnnotations = {"Annotations", "Annotations", 2064, kAnnotationFields, 3};

// Bytes per entry of the root label and case id lists; copies into an entry take at most 15 bytes,
// so the last byte keeps the zero the buffer starts with.
constexpr size_t kListEntry = 16;

// Which group of a sensor a dataset belongs to; BASE datasets sit directly in the sensor group,
// because group_name gives no subgroup for it.
enum family { SI, FILTERED, BASE, RAW };

// One dataset of a sensor group: where it sits, how it is stored and what fills a row.
struct v1_dataset {
    // Family of the dataset, deciding its subgroup and whether a call's store flags keep it.
    family group;
    const char* name;
    // File type and memory type are separate: rows are built in native layout and HDF5 converts
    // them to the stored little-endian type when writing.
    hid_t (*file_type)();
    hid_t (*mem_type)();
    hsize_t columns;  // 1: one-dimensional
    wmtk_hdf_filter filter;
    // Scale factor handed to the filter along with the filter kind; only used when compression is
    // asked for.
    int scale;
    // Must match the element type the fill function writes, since a row is taken to be value_size
    // times columns bytes.
    size_t value_size;  // bytes of one value in memory
    int populated;      // 0: always; 'a', 'g', 'm': the first record's populated flag
    // Writes one row for one record at the given address; the row must be value_size times columns
    // bytes wide.
    void (*fill)(const wmtk_record_t&, void*);
};

// Functions rather than constants: HDF5's predefined type ids are read from the library at run
// time, so they are fetched when a dataset is made or written rather than when this table is
// built.
hid_t f64() { return H5T_IEEE_F64LE; }
hid_t u64() { return H5T_STD_U64LE; }
hid_t u16() { return H5T_STD_U16LE; }
hid_t u8() { return H5T_STD_U8LE; }
hid_t native_double() { return H5T_NATIVE_DOUBLE; }
hid_t native_u64() { return H5T_NATIVE_UINT64; }
hid_t native_u32() { return H5T_NATIVE_UINT32; }
hid_t native_u16() { return H5T_NATIVE_UINT16; }
hid_t native_u8() { return H5T_NATIVE_UINT8; }

// Copies a braced list into a row, so every element must share one type; put(row, {x, y, z}) with
// doubles writes 24 bytes.
template <typename T, size_t N>
void put(void* row, const T (&values)[N]) {
    std::memcpy(row, values, sizeof(values));
}

// DS and INT both name scale-offset followed by deflate; the per-dataset scale is what differs
// between them.
constexpr wmtk_hdf_filter DS = wmtk_hdf_filter::scale_offset_deflate;
constexpr wmtk_hdf_filter INT = wmtk_hdf_filter::scale_offset_deflate;

// In order of creation; the index is the dataset's slot in the writer file.
const v1_dataset kDatasets[] = {
    {SI, "Accelerometers", f64, native_double, 3, DS, 3, 8, 'a',
     [](const wmtk_record_t& r, void* row) {
         // Calibrated accelerometer row of three doubles, skipped when the block's first record
         // has its accelerometer flag clear.
         put(row, {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si});
     }},
    {SI, "Gyroscopes", f64, native_double, 3, DS, 4, 8, 'g',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si});
     }},
    {SI, "Magnetometers", f64, native_double, 3, DS, 2, 8, 'm',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si});
     }},
    {SI, "Orientation", f64, native_double, 4, DS, 8, 8, 0,
     [](const wmtk_record_t& r, void* row) {
         // Four quaternion components per row, which makes this one of the two widest datasets.
         put(row, {r.orientation_quaternion0, r.orientation_quaternion1, r.orientation_quaternion2,
                   r.orientation_quaternion3});
     }},
    {SI, "Temperature", f64, native_double, 1, DS, 4, 8, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {r.temperature_si}); }},
    {FILTERED, "Accelerometers", f64, native_double, 3, DS, 3, 8, 'a',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si});
     }},
    {FILTERED, "Gyroscopes", f64, native_double, 3, DS, 4, 8, 'g',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.gyro_x_axis_filtered, r.gyro_y_axis_filtered, r.gyro_z_axis_filtered});
     }},
    {FILTERED, "Magnetometers", f64, native_double, 3, DS, 2, 8, 'm',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si});
     }},
    {BASE, "Time", u64, native_u64, 1, wmtk_hdf_filter::shuffle_deflate, 0, 8, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {wmtk_sync_counts_to_us(r.sync_val64)}); }},
    {BASE, "SyncValue", u64, native_u64, 1, wmtk_hdf_filter::shuffle_deflate, 0, 8, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {r.sync_val64}); }},
    {BASE, "ButtonStatus", u8, native_u8, 1, wmtk_hdf_filter::deflate, 0, 1, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {r.button_status}); }},
    {RAW, "Temperature", f64, native_double, 1, wmtk_hdf_filter::scale_offset, 4, 8, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {r.temperature_average}); }},
    {RAW, "DataFlags", u16, native_u16, 1, INT, 0, 2, 0,
     [](const wmtk_record_t& r, void* row) {
         // flags fills the low byte and opt_select the high byte; flags 5 and opt_select 2 give 5
         // | 512 = 517.
         put(row, {static_cast<uint16_t>(r.flags | (static_cast<unsigned>(r.opt_select) << 8))});
     }},
    // 32-bit values into a 16-bit dataset: HDF5's conversion stores anything above 65535 as 65535.
    {RAW, "OptData", u16, native_u32, 1, INT, 0, 4, 0,
     [](const wmtk_record_t& r, void* row) { put(row, {r.optional_data}); }},
    {RAW, "Accelerometers", u16, native_u16, 3, INT, 0, 2, 'a',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.accl_x_axis, r.accl_y_axis, r.accl_z_axis});
     }},
    {RAW, "Gyroscopes", u16, native_u16, 3, INT, 0, 2, 'g',
     [](const wmtk_record_t& r, void* row) {
         put(row, {r.gyro_x_axis, r.gyro_y_axis, r.gyro_z_axis});
     }},
    {RAW, "Magnetometers", u16, native_u16, 4, INT, 0, 2, 'm',
     [](const wmtk_record_t& r, void* row) {
         // Raw magnetometer rows have four columns, the common axis after the three axes.
         put(row, {r.mag_x_axis, r.mag_y_axis, r.mag_z_axis, r.mag_common_axis});
     }},
};
// With the entries above this is 17; the static_assert keeps every index inside the writer file's
// slot array.
constexpr int kDatasetCount = sizeof(kDatasets) / sizeof(kDatasets[0]);
static_assert(kDatasetCount <= WMTK_HDF_SLOTS);

// Index of a dataset in kDatasets.
constexpr int kTime = 8;
// Indices of the base datasets, used by the write order in wmtk_write_record_list_hdf_v1 so it
// does not depend on their position being retyped.
constexpr int kSyncValue = 9;
constexpr int kButtonStatus = 10;

// BASE has no subgroup: its datasets get paths of the form /case/Time, the others
// /case/Calibrated/Accelerometers and the like.
const char* group_name(family f) {
    switch (f) {
        case SI: return "Calibrated";
        case FILTERED: return "Filtered";
        case RAW: return "Raw";
        case BASE: break;
    }
    return nullptr;
}

// Time, SyncValue and ButtonStatus are written whatever the store flags say.
bool family_wanted(family f, bool store_raw, bool store_si, bool store_filtered) {
    switch (f) {
        case SI: return store_si;
        case FILTERED: return store_filtered;
        case RAW: return store_raw;
        case BASE: return true;
    }
    return false;
}

// The absolute path used to open a dataset for appending; snprintf cuts anything past 255
// characters.
std::string dataset_path(const std::string& case_id, const v1_dataset& d) {
    const char* group = group_name(d.group);
    char path[256];
    if (group == nullptr) {
        std::snprintf(path, sizeof(path), "/%s/%s", case_id.c_str(), d.name);
    } else {
        std::snprintf(path, sizeof(path), "/%s/%s/%s", case_id.c_str(), group, d.name);
    }
    return path;
}

const char* recording_mode_text(int mode) {
    constexpr const char* kTexts[] = {"Wireless streaming", "Synchronized logging", "Unsynchronized logging"};
    // Any stored mode outside 0 to 2 is written as "Unknown" instead of indexing past the table.
    return mode >= 0 && mode < 3 ? kTexts[mode] : "Unknown";
}

const char* data_mode_text(int mode) {
    constexpr const char* kTexts[] = {"Streamed wirelessly", "Logged to monitor"};
    return mode >= 0 && mode < 2 ? kTexts[mode] : "Unknown";
}

// A stored enumeration field read as its integer: a recording may hold values outside the enumeration.
template <typename E>
int stored_value(const E& field) {
    // Copying the bytes reads whatever integer the recording holds, without relying on it matching
    // an enumerator.
    static_assert(sizeof(E) == sizeof(int));
    int value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

// Scalar attribute helpers: each passes the stored type and the native memory type to the shared
// attribute writer.
[[nodiscard]] int write_i32(hid_t loc, const char* name, int32_t value) {
    return wmtk_hdf_write_scalar_attribute(loc, name, H5T_STD_I32LE, H5T_NATIVE_INT32, &value);
}

[[nodiscard]] int write_u32(hid_t loc, const char* name, uint32_t value) {
    return wmtk_hdf_write_scalar_attribute(loc, name, H5T_STD_U32LE, H5T_NATIVE_UINT32, &value);
}

[[nodiscard]] int write_double(hid_t loc, const char* name, double value) {
    return wmtk_hdf_write_scalar_attribute(loc, name, H5T_NATIVE_DOUBLE, H5T_NATIVE_DOUBLE, &value);
}

// Attributes of one dataset, opened by its path below the sensor group.
[[nodiscard]] int dataset_attributes(hid_t sensor, const char* path, const char* units, const char* range,
                                     double gravity, double field) {
    // The dataset must already exist, so the sensor's datasets are made before any of these
    // attributes are written.
    wmtk_hdf_id dataset(H5Dopen2(sensor, path, H5P_DEFAULT), H5Dclose);
    if (!dataset) return WMTK_H5_FAILED();
    int status = WMTK_OK;
    if (units != nullptr)
        status = wmtk_hdf_write_string_attribute(dataset.get(), "Units", units, std::strlen(units) + 1);
    if (status == WMTK_OK && range != nullptr)
        status = wmtk_hdf_write_string_attribute(dataset.get(), "Range", range, 3);
    // A zero gravity or field magnitude means the attribute is left out entirely.
    if (status == WMTK_OK && gravity != 0) status = write_double(dataset.get(), "Gravity", gravity);
    if (status == WMTK_OK && field != 0) status = write_double(dataset.get(), "EarthFieldMagnitude", field);
    // Closed by hand so a failing close becomes an error; after an earlier error the guard closes
    // it and that error is kept.
    if (status == WMTK_OK && dataset.close() < 0) return WMTK_H5_FAILED();
    return status;
}

// Makes one family's datasets with rows as their starting size; only the datasets whose group
// matches f are made, in table order.
[[nodiscard]] int make_family(hid_t sensor, family f, hsize_t rows, bool compress) {
    wmtk_hdf_id group;
    hid_t loc = sensor;
    if (group_name(f) != nullptr) {
        // The Raw group is created without its debug line; the other groups log theirs.
        if (f != RAW) wmtk_log_debug("Creating group %s\n", group_name(f));
        group = wmtk_hdf_id(H5Gcreate2(sensor, group_name(f), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        if (!group) return WMTK_H5_FAILED();
        loc = group.get();
    }
    for (const v1_dataset& d : kDatasets) {
        if (d.group != f) continue;
        // Single-column datasets are one-dimensional, wider ones two-dimensional; chunks are
        // WMTK_HDF_V1_CHUNK_ROWS rows.
        const wmtk_hdf_dataset_shape shape{d.columns > 1 ? 2 : 1, d.columns, WMTK_HDF_V1_CHUNK_ROWS, rows};
        // Without compression the dataset gets an empty filter set and the table's filter and
        // scale are ignored.
        const wmtk_hdf_filters filters = compress ? wmtk_hdf_filters{d.filter, d.scale} : wmtk_hdf_filters{};
        const int status = wmtk_hdf_make_dataset(loc, d.name, d.file_type(), shape, filters, true);
        if (status != WMTK_OK) return status;
    }
    if (group && group.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// Whether the sensor's user calibration, rather than its factory calibration, is the one stored.
bool user_calibration(const wmtk_device_info_t& info) {
    // Equal versions choose the user calibration: factory version 3 and user version 3 store the
    // user one.
    return info.user_calibration_version_number >= info.calibration_version_number;
}

// A sensor group's recording settings: rate, decimation, ids, time flag, modes, sensors enabled.
[[nodiscard]] int write_settings(hid_t g, const wmtk_device_info_t& info) {
    wmtk_log_debug("Writing sample rate: %u\n", static_cast<unsigned>(info.sample_rate));
    // Each write runs only while all earlier ones succeeded, so the first failing status is the
    // one returned; the debug lines are logged either way.
    int status = write_u32(g, "SampleRate", info.sample_rate);
    wmtk_log_debug("Writing decimation factor: %u\n", info.decimation_factor);
    if (status == WMTK_OK) status = write_u32(g, "DecimationFactor", info.decimation_factor);
    wmtk_log_debug("Writing ModuleID: %u\n", info.device_id);
    if (status == WMTK_OK) status = write_u32(g, "ModuleID", info.device_id);
    wmtk_log_debug("Writing TimeGood: %u\n", static_cast<unsigned>(info.time_good_flag));
    if (status == WMTK_OK) status = write_i32(g, "TimeGood", info.time_good_flag ? 1 : 0);
    wmtk_log_debug("Writing HardwareID: %u\n", info.hardware_id);
    if (status == WMTK_OK) status = write_i32(g, "HardwareID", static_cast<int32_t>(info.hardware_id));
    // Read through stored_value so that a mode outside its enumeration reaches the text lookup and
    // comes out as "Unknown".
    const int recording_mode = stored_value(info.recording_mode);
    const int data_mode = stored_value(info.data_mode);
    wmtk_log_debug("Writing RecordingMode: %u\n", static_cast<unsigned>(recording_mode));
    if (status == WMTK_OK) {
        // 23 bytes fit the longest mode text, "Unsynchronized logging", with its terminator.
        status = wmtk_hdf_write_string_attribute(g, "RecordingMode", recording_mode_text(recording_mode), 23);
    }
    wmtk_log_debug("Writing DataMode: %u\n", static_cast<unsigned>(data_mode));
    // 20 bytes fit "Streamed wirelessly" with its terminator.
    if (status == WMTK_OK) status = wmtk_hdf_write_string_attribute(g, "DataMode", data_mode_text(data_mode), 20);
    if (status == WMTK_OK) status = write_i32(g, "AccelerometersEnabled", info.accelerometer_enabled_flag ? 1 : 0);
    if (status == WMTK_OK) status = write_i32(g, "GyroscopesEnabled", info.gyroscope_enabled_flag ? 1 : 0);
    if (status == WMTK_OK) status = write_i32(g, "MagnetometersEnabled", info.magnetometer_enabled_flag ? 1 : 0);
    if (status == WMTK_OK) status = write_i32(g, "DecimationBypass", info.decimation_bypass_flag ? 1 : 0);
    return status;
}

// A sensor group's calibration version and firmware versions, the units of its calibrated samples
// (when stored) and of its times, and its time zone.
[[nodiscard]] int write_calibrated_and_times(hid_t g, const wmtk_device_info_t& info, bool store_si) {
    // The calibration version written matches the blob chosen in write_raw_and_calibration, since
    // both follow user_calibration.
    const bool user = user_calibration(info);
    int status = write_u32(g, "CalibrationVersion",
                           user ? info.user_calibration_version_number : info.calibration_version_number);
    if (status == WMTK_OK)
        status = wmtk_hdf_write_string_attribute(g, "VersionString1", info.firmware_version_string1, 256);
    if (status == WMTK_OK)
        status = wmtk_hdf_write_string_attribute(g, "VersionString2", info.firmware_version_string2, 256);
    if (status == WMTK_OK)
        status = wmtk_hdf_write_string_attribute(g, "VersionString3", info.firmware_version_string3, 256);
    if (status == WMTK_OK) status = write_i32(g, "CalibratedDataPopulated", store_si ? 1 : 0);
    // Calibrated attributes are written only when the Calibrated group was made, which
    // create_sensor does only under the same store_si.
    if (status == WMTK_OK && store_si) {
        const char* range = info.accelerometer_full_scale_flag ? "6g" : "2g";
        status = dataset_attributes(g, "Calibrated/Accelerometers", "m/s^2", range, 9.806, 0);
        if (status == WMTK_OK) status = dataset_attributes(g, "Calibrated/Gyroscopes", "rad/s", nullptr, 0, 0);
        if (status == WMTK_OK)
            status = dataset_attributes(g, "Calibrated/Magnetometers", "microtesla", nullptr, 0, 53.2);
        if (status == WMTK_OK) status = dataset_attributes(g, "Calibrated/Temperature", "deg C", nullptr, 0, 0);
    }
    // Time and SyncValue always exist, being BASE datasets, so their units are written
    // unconditionally.
    if (status == WMTK_OK) {
        status = dataset_attributes(g, "Time", "Microseconds since 0:00 Jan 1, 1970 UTC", nullptr, 0, 0);
    }
    if (status == WMTK_OK) {
        status = dataset_attributes(g, "SyncValue", "1/2560th of a second since 0:00 Jan 1, 1970 UTC", nullptr, 0, 0);
    }
    // The stored offset is the timezone value times 60,000,000; a value of -300 becomes
    // -18,000,000,000.
    const int64_t offset_us = static_cast<int64_t>(info.timezone) * 60000000;
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_scalar_attribute(g, "LocalTimeOffset", H5T_STD_I64LE, H5T_NATIVE_INT64, &offset_us);
    }
    if (status == WMTK_OK) {
        status = wmtk_hdf_write_string_attribute(g, "LocalTimeOffsetUnits", "GMT offset in microseconds", 26);
    }
    if (status == WMTK_OK) status = wmtk_hdf_write_string_attribute(g, "Timezone", info.timezone_string, 40);
    return status;
}

// A sensor group's calibration record and, when stored, the attributes of its raw samples.
[[nodiscard]] int write_raw_and_calibration(hid_t g, const wmtk_device_info_t& info, bool store_raw) {
    const bool user = user_calibration(info);
    // The populated flag is written whether or not raw samples are stored, so a reader can tell
    // the two cases apart.
    int status = write_i32(g, "RawDataPopulated", store_raw ? 1 : 0);
    const uint8_t* blob = user ? info.user_calibration_binary_blob : info.calibration_binary_blob;
    if (status == WMTK_OK) {
        // The whole 2048-byte blob of the chosen calibration goes into one array attribute.
        status = wmtk_hdf_write_array_attribute(g, "CalibrationData", H5T_STD_U8LE, H5T_NATIVE_UINT8, 2048, blob);
        wmtk_log_debug("First 8 bytes of info[iDevice].%s = %x %x %x %x %x %x %x %x\n",
                       user ? "user_calibration_binary_blob" : "calibration_binary_blob", blob[0], blob[1], blob[2],
                       blob[3], blob[4], blob[5], blob[6], blob[7]);
    }
    if (status == WMTK_OK && store_raw) {
        const char* range = info.accelerometer_full_scale_flag ? "6g" : "2g";
        status = dataset_attributes(g, "Raw/Accelerometers", nullptr, range, 9.806, 0);
        if (status == WMTK_OK) status = dataset_attributes(g, "Raw/Magnetometers", nullptr, nullptr, 0, 53.2);
        if (status == WMTK_OK) {
            // RawFileVersion sits on the Raw group itself, which exists only when store_raw made
            // it.
            wmtk_hdf_id raw(H5Gopen2(g, "Raw", H5P_DEFAULT), H5Gclose);
            if (!raw) return WMTK_H5_FAILED();
            status = wmtk_hdf_write_string_attribute(raw.get(), "RawFileVersion", info.sd_file_version, 9);
        }
    }
    return status;
}

// The groups, datasets and attributes of one sensor, made by its first block.
[[nodiscard]] int create_sensor(hid_t file, const wmtk_device_info_t& info, const std::string& case_id, hsize_t rows,
                                bool store_raw, bool store_si, bool store_filtered, bool compress) {
    wmtk_log_debug("Creating group %s\n", case_id.c_str());
    // The sensor group is named by its case id directly under the file root.
    wmtk_hdf_id sensor(H5Gcreate2(file, case_id.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!sensor) return WMTK_H5_FAILED();
    const hid_t g = sensor.get();
    // Families are made before any attribute is written, because dataset_attributes opens the
    // datasets by path.
    int status = store_si ? make_family(g, SI, rows, compress) : WMTK_OK;
    // FilteredDataPopulated is written before the Filtered group exists, whatever store_filtered
    // says.
    if (status == WMTK_OK) status = write_i32(g, "FilteredDataPopulated", store_filtered ? 1 : 0);
    if (status == WMTK_OK && store_filtered) status = make_family(g, FILTERED, rows, compress);
    if (status == WMTK_OK) status = make_family(g, BASE, rows, compress);
    if (status == WMTK_OK && store_raw) status = make_family(g, RAW, rows, compress);
    if (status != WMTK_OK) return status;

    status = write_settings(g, info);
    if (status == WMTK_OK) status = write_calibrated_and_times(g, info, store_si);
    if (status == WMTK_OK) status = write_raw_and_calibration(g, info, store_raw);
    // Closed explicitly so a failing close is reported; on an earlier error the guard closes it
    // and keeps that status.
    if (status == WMTK_OK && sensor.close() < 0) return WMTK_H5_FAILED();
    return status;
}

// The 16-byte entries of a root list attribute.
[[nodiscard]] int write_list(hid_t file, const char* name, const std::vector<char>& entries, hsize_t count) {
    // Every entry is a fixed 16-byte string, so the attribute holds count entries read straight
    // from the zero-padded buffer.
    wmtk_hdf_id type(wmtk_hdf_string_type(kListEntry), H5Tclose);
    if (!type) return WMTK_H5_FAILED();
    return wmtk_hdf_write_array_attribute(file, name, type.get(), type.get(), count, entries.data());
}

[[nodiscard]] int append_tag_annotations(hid_t file, const wmtk_device_info_t& info, const wmtk_record_t* records,
                                         int count) {
    // One annotation row per sample whose tag flag is set; samples without a tag add nothing.
    for (int s = 0; s < count; ++s) {
        if (!records[s].tag_data_isPopulated) continue;
        wmtk_annotation_t note{};
        note.time = wmtk_sync_counts_to_us(records[s].sync_val64);
        note.device_id = info.device_id;
        // The text is cut to 256 bytes including its terminator.
        std::snprintf(note.text, 256, "Tag Data: %u", records[s].tag_data);
        // Any failure of the annotation write is reported as WMTK_FILE_ERROR, whatever status it
        // gave.
        if (wmtk_write_annotation(file, note) != WMTK_OK) return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

}  // namespace

std::string wmtk_hdf_v1_case_id(const wmtk_device_info_t& info) {
    // A case id given in the entry is passed through wmtk_hdf_case_id_name; only an empty one gets
    // a generated name.
    if (info.case_id[0] != '\0') return wmtk_hdf_case_id_name(info.case_id);
    char name[16];
    // Device id 42 gives "SI-000042"; the id is padded to at least six digits and even ten digits
    // fit the 16 bytes.
    std::snprintf(name, sizeof(name), "SI-%06u", info.device_id);
    return name;
}

hid_t wmtk_create_file_hdf_v1(const char* filename, wmtk_device_info_t* info, int nMonitors) {
    // A count below one is refused before the pointers are looked at, so nothing is created.
    if (nMonitors < 1) {
        wmtk_log_error("ERROR: nMonitors <= 0\n");
        return -1;
    }
    if (filename == nullptr || info == nullptr) {
        wmtk_log_error("wmtk_create_file_hdf_v1(): null %s\n", filename == nullptr ? "filename" : "info");
        return -1;
    }
    // Refuses to go on when the HDF5 library cannot be used, before any file is made.
    if (!wmtk_hdf_library_usable()) return -1;
    const size_t n = static_cast<size_t>(nMonitors);
    // Zero-filled so every list entry is padded with zeros past its text.
    std::vector<char> case_ids(n * kListEntry, '\0');
    std::vector<char> labels(n * kListEntry, '\0');
    for (size_t i = 0; i < n; ++i) {
        const std::string case_id = wmtk_hdf_v1_case_id(info[i]);
        // One unacceptable group name stops the call before the file is created.
        if (!wmtk_hdf_check_group_name(case_id)) return -1;
        // Empty case id and label are filled in the caller's entries with the generated name, so
        // later calls find the same name there.
        if (info[i].case_id[0] == '\0') std::memcpy(info[i].case_id, case_id.c_str(), case_id.size() + 1);
        if (info[i].device_label[0] == '\0') std::memcpy(info[i].device_label, case_id.c_str(), case_id.size() + 1);
        std::memcpy(&case_ids[i * kListEntry], case_id.data(), case_id.size());
        std::memcpy(&labels[i * kListEntry], info[i].device_label, strnlen(info[i].device_label, kListEntry - 1));
    }

    wmtk_hdf_id file(H5Fcreate(filename, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), wmtk_hdf_close_file_id);
    if (!file) {
        // The library's reason stays on its error stack for the caller's line (the conversion names
        // the file with it); an exported call logs it when it returns.
        wmtk_log_error("H5 Error: %s():%d\n", __func__, __LINE__);
        return -1;
    }
    // The fill row is all zeros except byte 12, the start of the Annotation field, which gets a
    // space.
    unsigned char fill[2064] = {};
    fill[12] = ' ';
    int status = wmtk_hdf_make_table(file.get(), kAnnotations, fill);
    if (status == WMTK_OK) status = write_list(file.get(), "MonitorLabelList", labels, n);
    if (status == WMTK_OK) status = write_list(file.get(), "CaseIdList", case_ids, n);
    const int version = 4;
    if (status == WMTK_OK) {
        // The version is stored as an unsigned 32-bit value converted from a native int.
        status =
            wmtk_hdf_write_scalar_attribute(file.get(), "FileFormatVersion", H5T_STD_U32LE, H5T_NATIVE_INT, &version);
    }
    if (status != WMTK_OK) {
        wmtk_log_error("Error in wmtk_create_file_hdf_v1(), %d %s\n", status, wmtk_status_text(status));
        return -1;  // the guard closes the file
    }
    // Registered with the writer state before release, so later appends and the close find the
    // file; the caller owns the returned handle.
    wmtk_hdf_register_file(file.get());
    return file.release();
}

int wmtk_write_empty_sensor_hdf_v1(hid_t file_handle, const wmtk_device_info_t& info, bool store_raw, bool store_si,
                                   bool store_filtered, bool compress) {
    // An error left by an earlier deferred chunk write is returned here before anything new is
    // written.
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;
    const std::string case_id = wmtk_hdf_v1_case_id(info);
    if (!wmtk_hdf_check_group_name(case_id)) return WMTK_FILE_ERROR;
    // A sensor group that already exists is left as it is, so repeated calls for one sensor return
    // WMTK_OK.
    if (wmtk_hdf_link_exists(file_handle, case_id.c_str())) return WMTK_OK;
    // The datasets start with zero rows and grow as blocks are appended.
    return create_sensor(file_handle, info, case_id, 0, store_raw, store_si, store_filtered, compress);
}

int wmtk_write_record_list_hdf_v1(hid_t file_handle, const wmtk_device_info_t* info, const wmtk_record_t* records,
                                  int sampleNumber, int nDevices, int nSamples, bool store_raw, bool store_si,
                                  bool store_filtered, bool compress) {
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    // nDevices of zero is accepted and writes nothing; sampleNumber is the first row of this block
    // in every dataset.
    if (nSamples < 1 || sampleNumber < 0 || nDevices < 0) {
        wmtk_log_error("Error, nSamples = %d, sampleNumber = %d, nDevices = %d\n", nSamples, sampleNumber, nDevices);
        return WMTK_INVALID_PARAM;
    }
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;
    wmtk_hdf_writer_file* file = wmtk_hdf_writer(file_handle);
    unsigned char* rows = nullptr;
    try {
        // A scratch buffer kept by the writer file, sized for four values per sample, the most
        // columns any dataset has.
        rows = reinterpret_cast<unsigned char*>(wmtk_hdf_scratch_values(file, static_cast<size_t>(nSamples) * 4));
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Failed to allocate memory for the block buffers.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    const hsize_t start = static_cast<hsize_t>(sampleNumber);

    for (int d = 0; d < nDevices; ++d) {
        const wmtk_device_info_t& entry = info[d];
        // Records are laid out sensor by sensor: with 128 samples per block, sensor 2 starts at
        // record 256.
        const wmtk_record_t* block = records + static_cast<size_t>(d) * static_cast<size_t>(nSamples);
        const std::string case_id = wmtk_hdf_v1_case_id(entry);
        if (!wmtk_hdf_check_group_name(case_id)) return WMTK_FILE_ERROR;
        // Sensor groups are created only for a block starting at sample 0; at a later sample
        // number a missing group is not made here, and opening its datasets must then succeed or
        // the call fails.
        if (sampleNumber == 0 && !wmtk_hdf_link_exists(file_handle, case_id.c_str())) {
            const int status = create_sensor(file_handle, entry, case_id, static_cast<hsize_t>(nSamples), store_raw,
                                             store_si, store_filtered, compress);
            if (status != WMTK_OK) return status;
        }
        // The slot array is kept in the writer file under "v4/" plus the case id, so datasets
        // opened by one call are reused by later ones.
        wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(file, "v4/" + case_id);
        // The populated flags come from the block's first record only and apply to the whole
        // block.
        const bool populated[3] = {block[0].accl_isPopulated, block[0].gyro_isPopulated, block[0].mag_isPopulated};
        // SyncValue and Time, the tag annotations, ButtonStatus, then Filtered, Calibrated and Raw.
        static constexpr int kOrder[] = {kSyncValue, kTime, -1, kButtonStatus, 5, 6, 7, 0, 1, 2, 3, 4, 12, 13, 11,
                                         14,         15,    16};
        // The -1 entry marks where the tag annotations are appended among the datasets.
        for (const int index : kOrder) {
            if (index < 0) {
                if (append_tag_annotations(file_handle, entry, block, nSamples) != WMTK_OK) return WMTK_FILE_ERROR;
                continue;
            }
            const v1_dataset& d_set = kDatasets[index];
            // Families not asked for by this call's store flags are skipped, their slots left
            // untouched.
            if (!family_wanted(d_set.group, store_raw, store_si, store_filtered)) continue;
            if (d_set.populated != 0) {
                // 'a' picks the accelerometer flag, 'g' the gyroscope flag and any other code the
                // magnetometer flag.
                const int which = d_set.populated == 'a' ? 0 : d_set.populated == 'g' ? 1 : 2;
                if (!populated[which]) continue;
            }
            if (slots[index] == nullptr) {
                // Opened once per file with the table's memory type; a failed open leaves the slot
                // null and is caught just below.
                slots[index] = wmtk_hdf_dataset(file, dataset_path(case_id, d_set), d_set.mem_type());
            }
            wmtk_hdf_dataset_writer* target = slots[index];
            // A column count that differs from the table means the stored dataset does not have
            // the layout rows are built for.
            if (target == nullptr || target->columns() != d_set.columns) {
                wmtk_log_error("HDF error, H5Dopen(), %s\n", dataset_path(case_id, d_set).c_str());
                return WMTK_FILE_ERROR;
            }
            // Accelerometer SI rows are 8 times 3, 24 bytes; OptData rows are 4 bytes, being
            // 32-bit in memory.
            const size_t row_bytes = d_set.value_size * d_set.columns;
            for (int s = 0; s < nSamples; ++s) d_set.fill(block[s], rows + static_cast<size_t>(s) * row_bytes);
            // All nSamples rows of one dataset go in a single append starting at row sampleNumber.
            if (target->append(start, static_cast<hsize_t>(nSamples), rows) != WMTK_OK) {
                wmtk_log_error("HDF error, H5Dwrite(), %s\n", target->path().c_str());
                return WMTK_FILE_ERROR;
            }
        }
    }
    // Every sensor and dataset of the block was written; a failure at any point returns at once,
    // leaving earlier sensors' rows in place.
    return WMTK_OK;
}
