// First-generation HDF5 recordings (file format versions 1 to 4) to first-generation CSV text:
// one line per sample index with every monitor side by side.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "data_app_v1_csv.cpp"
#include <hdf5.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_csv.h"
#include "recording/finished/data_app_h5_to_csv.h"
#include "recording/common/data_app_staged.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

// Width of each case id and label slot; case ids and labels are copied into the device info with
// at most kSlot - 1 = 15 characters.
constexpr size_t kSlot = 16;
// The firmware version strings are read with at most kAttributeBytes - 1 = 2047 bytes each.
constexpr size_t kAttributeBytes = 2048;
// At most this many bytes of each firmware version string are copied into the device info.
constexpr size_t kVersionStringLength = 255;

// The datasets of one monitor.
enum v1_dataset {
    // Each enumerator indexes both kDatasets and v1_monitor::data, so the enumerators and the
    // table rows must stay in the same order; kDatasetCount sizes both.
    kSyncValue,
    kButtonStatus,
    kDataFlags,
    kOptData,
    kRawTemperature,
    kRawAccelerometers,
    kRawGyroscopes,
    kRawMagnetometers,
    kTemperature,
    kAccelerometers,
    kGyroscopes,
    kMagnetometers,
    kOrientation,
    kDatasetCount
};

// The condition under which wanted() opens a dataset, from the raw and calibrated switches and the
// monitor's enabled sensors.
enum class needs { always, raw, si, raw_accel, raw_gyro, raw_mag, si_accel, si_gyro, si_mag, orientation };

// One dataset of a monitor: its path below the monitor's group, its expected shape (rank, and
// columns when rank is 2) and the type its values are read as.
struct v1_dataset_def {
    const char* name;  // below the monitor's group
    int rank;
    hsize_t columns;
    // A function rather than a type id, because the H5T_NATIVE_* names are not compile-time
    // constants and are looked up only when a dataset is opened.
    hid_t (*mem_type)();
    needs when;
};

hid_t native_u64() { return H5T_NATIVE_UINT64; }
hid_t native_u32() { return H5T_NATIVE_UINT32; }
hid_t native_u16() { return H5T_NATIVE_UINT16; }
hid_t native_u8() { return H5T_NATIVE_UINT8; }
hid_t native_double() { return H5T_NATIVE_DOUBLE; }

// Raw/Magnetometers has 4 columns, the fourth being the common axis that fill_record takes, and
// Calibrated/Orientation has 4 for the quaternion.
constexpr v1_dataset_def kDatasets[kDatasetCount] = {
    {"SyncValue", 1, 1, native_u64, needs::always},
    {"ButtonStatus", 1, 1, native_u8, needs::always},
    {"Raw/DataFlags", 1, 1, native_u16, needs::raw},
    {"Raw/OptData", 1, 1, native_u32, needs::raw},
    {"Raw/Temperature", 1, 1, native_double, needs::raw},
    {"Raw/Accelerometers", 2, 3, native_u16, needs::raw_accel},
    {"Raw/Gyroscopes", 2, 3, native_u16, needs::raw_gyro},
    {"Raw/Magnetometers", 2, 4, native_u16, needs::raw_mag},
    {"Calibrated/Temperature", 1, 1, native_double, needs::si},
    {"Calibrated/Accelerometers", 2, 3, native_double, needs::si_accel},
    {"Calibrated/Gyroscopes", 2, 3, native_double, needs::si_gyro},
    {"Calibrated/Magnetometers", 2, 3, native_double, needs::si_mag},
    {"Calibrated/Orientation", 2, 4, native_double, needs::orientation},
};

// Example: with raw on, calibrated off and the magnetometer disabled, only SyncValue,
// ButtonStatus, DataFlags, OptData, Raw/Temperature, Raw/Accelerometers and Raw/Gyroscopes are
// opened; orientation additionally needs both accelerometer and gyroscope enabled.
bool wanted(needs when, bool raw, bool si, const wmtk_device_info_t& info) {
    const bool a = info.accelerometer_enabled_flag, g = info.gyroscope_enabled_flag, m = info.magnetometer_enabled_flag;
    switch (when) {
        case needs::always: return true;
        case needs::raw: return raw;
        case needs::si: return si;
        case needs::raw_accel: return raw && a;
        case needs::raw_gyro: return raw && g;
        case needs::raw_mag: return raw && m;
        case needs::si_accel: return si && a;
        case needs::si_gyro: return si && g;
        case needs::si_mag: return si && m;
        case needs::orientation: return si && a && g;
    }
    // Reached only for a value outside the enumerators, which opens nothing.
    return false;
}

// One block reader per dataset, indexed by v1_dataset; a reader left closed is skipped by
// fill_record.
struct v1_monitor {
    wmtk_h5_block_reader data[kDatasetCount];
};

// Everything one conversion holds; released by the destructors.
struct v1_conversion {
    // Number of monitors: first the file's device count, then the count kept by
    // leave_out_empty_monitors.
    int n = 0;
    std::vector<char> case_id_slots, label_slots;
    std::vector<char*> case_ids, labels;
    std::vector<uint32_t> module_ids;
    std::vector<int> rows;  // of each monitor's SyncValue
    std::vector<wmtk_device_info_t> info;
    std::vector<wmtk_record_t> records;
    std::vector<v1_monitor> monitors;
    wmtk_hdf_id file;
    wmtk_hdf_listed_groups listed;  // of `file`
    // The CSV is written at the staged path and committed over the requested path only when the
    // conversion succeeds.
    wmtk_staged_output staged;
    wmtk_csv_t csv = nullptr;
    bool store_raw = false;
    bool store_si = false;
    // Number of CSV data lines: the smallest SyncValue row count among the kept monitors.
    int lines = 0;
};

// Example: n = 2 gives 32 zero bytes with pointers at offsets 0 and 16; the pointers refer into
// `slots`, so `slots` must not be reallocated while they are in use.
void make_list(std::vector<char>& slots, std::vector<char*>& pointers, int n) {
    slots.assign(static_cast<size_t>(n) * kSlot, '\0');
    pointers.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < pointers.size(); ++i) pointers[i] = &slots[i * kSlot];
}

// Case ids, the number of lines, labels and module ids. 0 or the failing reader's status.
[[nodiscard]] int read_lists(const char* h5file, v1_conversion& c) {
    wmtk_log_debug("Getting case IDs\n");
    // `listed` carries the capacity in and the count the reader filled out; with no monitors the
    // reader is not called.
    int listed = c.n;
    int status = c.n > 0 ? wmtk_get_hdf_device_list(h5file, c.case_ids.data(), &listed) : WMTK_OK;
    if (status != WMTK_OK) {
        wmtk_log_error("Error getting hdf device list 2 of %s\n", h5file);
        return status;
    }
    wmtk_log_debug("Checking recording times\n");
    // Each monitor's row count is the length of its SyncValue; a SyncValue of any other rank than
    // 1 ends the conversion.
    for (int i = 0; i < c.n; ++i) {
        int shape[H5S_MAX_RANK] = {};
        int ndims = 0;
        status = wmtk_get_hdf_dataset_shape(h5file, c.case_ids[static_cast<size_t>(i)], "SyncValue", shape, &ndims);
        if (status != WMTK_OK) {
            wmtk_log_error("Unable to read the shape of SyncValue of %s in %s\n", c.case_ids[static_cast<size_t>(i)],
                           h5file);
            return status;
        }
        if (ndims != 1) {
            wmtk_log_error("SyncValue of %s in %s is not a list of values\n", c.case_ids[static_cast<size_t>(i)],
                           h5file);
            return WMTK_FILE_ERROR;
        }
        c.rows[static_cast<size_t>(i)] = shape[0];
    }
    wmtk_log_debug("Getting monitor labels\n");
    listed = c.n;
    status = c.n > 0 ? wmtk_get_hdf_label_list(h5file, c.labels.data(), &listed) : WMTK_OK;
    if (status != WMTK_OK) {
        wmtk_log_error("Error getting hdf label list of %s\n", h5file);
        return status;
    }
    listed = c.n;
    status = wmtk_get_hdf_module_list(h5file, c.module_ids.data(), &listed);
    if (status != WMTK_OK) {
        wmtk_log_error("Error reading hdf file module IDs of %s\n", h5file);
        return status;
    }
    return WMTK_OK;
}

// A monitor without a row beside monitors with rows is left out of the text
// (wmtk_h5_csv_kept_sensors). The lines are as many as the shortest monitor kept holds.
void leave_out_empty_monitors(const char* h5file, v1_conversion& c) {
    // Marks each monitor whose SyncValue has no rows; wmtk_h5_csv_kept_sensors returns the
    // original indices of the monitors to keep.
    std::vector<bool> empty(c.rows.size());
    std::transform(c.rows.begin(), c.rows.end(), empty.begin(), [](int rows) { return rows == 0; });
    const std::vector<size_t> kept = wmtk_h5_csv_kept_sensors(h5file, empty, {c.case_ids.begin(), c.case_ids.end()});
    c.lines = 0;
    // Moves each kept monitor's entries to position k; example: rows 100, 0 and 80 with kept = {0,
    // 2} gives case ids of monitors 0 and 2 and lines = min(100, 80) = 80. `rows` keeps its
    // original indexing.
    for (size_t k = 0; k < kept.size(); ++k) {
        const size_t m = kept[k];
        c.case_ids[k] = c.case_ids[m];
        c.labels[k] = c.labels[m];
        c.module_ids[k] = c.module_ids[m];
        c.lines = k == 0 ? c.rows[m] : std::min(c.lines, c.rows[m]);
    }
    c.n = static_cast<int>(kept.size());
    c.case_ids.resize(kept.size());
    c.labels.resize(kept.size());
    c.module_ids.resize(kept.size());
    // Records and readers shrink to the kept count; `info` is sized later, after this compaction.
    c.records.resize(kept.size());
    c.monitors.resize(kept.size());
}

// The first monitor's firmware strings and settings into info[WMTK_OK]. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int read_first_monitor(v1_conversion& c) {
    // The group stays unopened when the file could not be opened or no monitor was kept, and then
    // the version strings below read as absent and end the conversion.
    wmtk_hdf_id group;
    if (c.file && c.n > 0) {
        const std::string path = std::string("/") + c.case_ids[0];
        // Without its group the metadata is missing (below); a group that cannot be read is refused.
        if (wmtk_hdf_open_input_group(c.file.get(), path.c_str(), &group, &c.listed) == wmtk_hdf_input_found::refused)
            return WMTK_FILE_ERROR;  // logged
    }
    // `info` always has at least one entry (convert sizes it so), so index 0 is valid even with no
    // monitors.
    wmtk_device_info_t& first = c.info[0];
    char* const strings[] = {first.firmware_version_string1, first.firmware_version_string2,
                             first.firmware_version_string3};
    const char* const names[] = {"VersionString1", "VersionString2", "VersionString3"};
    // All three version strings are required: an absent or unreadable one is WMTK_FILE_ERROR.
    for (size_t k = 0; k < 3; ++k) {
        std::string text;
        const wmtk_hdf_attribute_found found =
            group ? wmtk_hdf_read_text_attribute(group.get(), names[k], kAttributeBytes - 1, &text)
                  : wmtk_hdf_attribute_found::absent;
        if (found != wmtk_hdf_attribute_found::read) {
            wmtk_log_error("Error reading hdf file metadata of %s\n", wmtk_hdf_file_name(c.file.get()).c_str());
            return WMTK_FILE_ERROR;
        }
        // `info` was zero-initialized, and no terminator is written here.
        std::memcpy(strings[k], text.data(), std::min(text.size(), kVersionStringLength));
    }
    // Settings without an existence check: a missing one reads as 0. Each takes a whole number in
    // the range of its field (the hardware id as the kit writes it: signed or unsigned 32 bits).
    struct setting {
        const char* name;
        int64_t minimum, maximum;
        void (*take)(wmtk_device_info_t&, int64_t);
    };
    // Example for HardwareID: a stored -1 passes the range and is cast to 4294967295.
    static constexpr setting kSettings[] = {
        {"CalibrationVersion", 0, UINT32_MAX,
         [](wmtk_device_info_t& i, int64_t v) { i.calibration_version_number = static_cast<uint32_t>(v); }},
        {"SampleRate", 0, UINT16_MAX,
         [](wmtk_device_info_t& i, int64_t v) { i.sample_rate = static_cast<uint16_t>(v); }},
        {"DecimationFactor", 0, UINT32_MAX,
         [](wmtk_device_info_t& i, int64_t v) { i.decimation_factor = static_cast<uint32_t>(v); }},
        {"TimeGood", 0, UINT8_MAX, [](wmtk_device_info_t& i, int64_t v) { i.time_good_flag = v != 0; }},
        {"HardwareID", INT32_MIN, UINT32_MAX,
         [](wmtk_device_info_t& i, int64_t v) { i.hardware_id = static_cast<uint32_t>(v); }},
    };
    for (const setting& s : kSettings) {
        int64_t value = 0;
        const wmtk_hdf_attribute_found found =
            wmtk_hdf_read_whole_attribute(group.get(), s.name, s.minimum, s.maximum, &value);
        if (found == wmtk_hdf_attribute_found::refused) {
            wmtk_log_error("Error reading hdf file metadata of %s\n", wmtk_hdf_file_name(c.file.get()).c_str());
            return WMTK_FILE_ERROR;
        }
        if (found == wmtk_hdf_attribute_found::read) s.take(first, value);
    }
    // Raw and calibrated columns are written only when the monitor's "Raw" or "Calibrated" is
    // reached through a hard link; a path that cannot be read ends the conversion.
    const wmtk_hdf_reach si = wmtk_hdf_reach_path(group.get(), "Calibrated", &c.listed);
    const wmtk_hdf_reach raw = wmtk_hdf_reach_path(group.get(), "Raw", &c.listed);
    if (si == wmtk_hdf_reach::refused || raw == wmtk_hdf_reach::refused) return WMTK_FILE_ERROR;
    c.store_si = si == wmtk_hdf_reach::hard;
    c.store_raw = raw == wmtk_hdf_reach::hard;
    return WMTK_OK;
}

// Every monitor's enabled sensors and datasets. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int open_monitors(v1_conversion& c) {
    wmtk_log_debug("Writing column headers to csv file\n");
    for (int i = 0; i < c.n; ++i) {
        const size_t m = static_cast<size_t>(i);
        const std::string group_path = std::string("/") + c.case_ids[m];
        wmtk_hdf_id group;
        // Without the group every enabled flag stays false, so only SyncValue, ButtonStatus and
        // the switch-driven datasets are tried.
        if (wmtk_hdf_open_input_group(c.file.get(), group_path.c_str(), &group, &c.listed) ==
            wmtk_hdf_input_found::refused)
            return WMTK_FILE_ERROR;  // logged
        bool* const flags[] = {&c.info[m].accelerometer_enabled_flag, &c.info[m].gyroscope_enabled_flag,
                               &c.info[m].magnetometer_enabled_flag};
        const char* const names[] = {"AccelerometersEnabled", "GyroscopesEnabled", "MagnetometersEnabled"};
        for (size_t k = 0; k < 3; ++k) {
            int64_t value = 0;
            const wmtk_hdf_attribute_found found =
                group ? wmtk_hdf_read_whole_attribute(group.get(), names[k], 0, UINT8_MAX, &value)
                      : wmtk_hdf_attribute_found::absent;
            if (found == wmtk_hdf_attribute_found::refused) {
                wmtk_log_error("Error reading hdf file metadata of %s\n", wmtk_hdf_file_name(c.file.get()).c_str());
                return WMTK_FILE_ERROR;
            }
            *flags[k] = value != 0;
        }
        wmtk_record_t& r = c.records[m];
        r.accl_isPopulated = c.info[m].accelerometer_enabled_flag;
        r.gyro_isPopulated = c.info[m].gyroscope_enabled_flag;
        r.mag_isPopulated = c.info[m].magnetometer_enabled_flag;
        // Stays 0 unless Raw/Magnetometers is open and fill_record sets it.
        r.mag_common_axis = 0;
    }
    wmtk_log_debug("Opening datasets\n");
    for (int i = 0; i < c.n; ++i) {
        const size_t m = static_cast<size_t>(i);
        for (int k = 0; k < kDatasetCount; ++k) {
            const v1_dataset_def& def = kDatasets[k];
            if (!wanted(def.when, c.store_raw, c.store_si, c.info[m])) continue;
            const std::string path = std::string("/") + c.case_ids[m] + "/" + def.name;
            // A dataset that is only absent is left closed and its record fields keep their
            // earlier values; a refused one ends the conversion.
            if (!c.monitors[m].data[k].open(c.file.get(), path, def.rank, def.columns, def.mem_type(), &c.listed)) {
                if (c.monitors[m].data[k].refused()) return WMTK_FILE_ERROR;  // logged by the reader
                wmtk_log_debug("Dataset %s not read\n", path.c_str());
            }
        }
    }
    wmtk_log_debug("Dataspace extent = %d\n", 4);
    return WMTK_OK;
}

// Row k of the loaded block of one monitor into its record. Datasets not open leave their values.
void fill_record(const v1_monitor& monitor, hsize_t k, wmtk_record_t& r) {
    const wmtk_h5_block_reader* d = monitor.data;
    if (d[kSyncValue].is_open()) r.sync_val64 = d[kSyncValue].value<uint64_t>(k);
    if (d[kButtonStatus].is_open()) r.button_status = d[kButtonStatus].value<uint8_t>(k);
    // Only the low 8 bits of DataFlags are kept: 0x1234 becomes 0x34.
    if (d[kDataFlags].is_open()) r.flags = static_cast<uint16_t>(d[kDataFlags].value<uint16_t>(k) & 0xFF);
    if (d[kOptData].is_open()) r.optional_data = d[kOptData].value<uint32_t>(k);
    if (d[kRawTemperature].is_open()) r.temperature_average = d[kRawTemperature].value<double>(k);
    // Columns are taken in list order: 0 is x, 1 is y, 2 is z and, for the magnetometers, 3 is the
    // common axis.
    const auto counts = [&](v1_dataset which, std::initializer_list<uint16_t*> out) {
        if (!d[which].is_open()) return;
        hsize_t column = 0;
        for (uint16_t* v : out) *v = d[which].value<uint16_t>(k, column++);
    };
    counts(kRawAccelerometers, {&r.accl_x_axis, &r.accl_y_axis, &r.accl_z_axis});
    counts(kRawGyroscopes, {&r.gyro_x_axis, &r.gyro_y_axis, &r.gyro_z_axis});
    counts(kRawMagnetometers, {&r.mag_x_axis, &r.mag_y_axis, &r.mag_z_axis, &r.mag_common_axis});
    const auto values = [&](v1_dataset which, std::initializer_list<double*> out) {
        if (!d[which].is_open()) return;
        hsize_t column = 0;
        for (double* v : out) *v = d[which].value<double>(k, column++);
    };
    values(kTemperature, {&r.temperature_si});
    values(kAccelerometers, {&r.accl_x_axis_si, &r.accl_y_axis_si, &r.accl_z_axis_si});
    values(kGyroscopes, {&r.gyro_x_axis_si, &r.gyro_y_axis_si, &r.gyro_z_axis_si});
    values(kMagnetometers, {&r.mag_x_axis_si, &r.mag_y_axis_si, &r.mag_z_axis_si});
    values(kOrientation, {&r.orientation_quaternion0, &r.orientation_quaternion1, &r.orientation_quaternion2,
                          &r.orientation_quaternion3});
}

// Every line, a block of rows of every monitor at a time. 0, 20 or the writer's status.
[[nodiscard]] int write_lines(v1_conversion& c, char delimiter) {
    const hsize_t block = wmtk_h5_csv_sensor_block_rows(c.monitors);
    // A negative line count is treated as no lines.
    const hsize_t lines = static_cast<hsize_t>(std::max(c.lines, 0));
    for (hsize_t first = 0; first < lines; first += block) {
        // The last block is shorter: with 10000 lines and a block of 4096, blocks start at 0, 4096
        // and 8192 with 4096, 4096 and 1808 rows.
        const hsize_t count = std::min(block, lines - first);
        if (!wmtk_h5_csv_load_block(c.monitors, first, count)) return WMTK_FILE_ERROR;
        for (hsize_t k = 0; k < count; ++k) {
            for (size_t m = 0; m < c.monitors.size(); ++m) fill_record(c.monitors[m], k, c.records[m]);
            // Each line carries every kept monitor's record, numbered by its sample index first +
            // k.
            const int status =
                wmtk_write_record_csv(c.csv, c.info.data(), c.records.data(), static_cast<int>(first + k), c.n,
                                      c.store_raw, c.store_si, delimiter);
            if (status != WMTK_OK) return status;
        }
    }
    return WMTK_OK;
}

// Everything after the monitors are counted.
[[nodiscard]] int convert(const char* h5file, const char* csvfile, char delimiter, v1_conversion& c) {
    const size_t n = static_cast<size_t>(c.n);
    try {
        // Lists are sized for every monitor in the file before any is left out.
        make_list(c.case_id_slots, c.case_ids, c.n);
        make_list(c.label_slots, c.labels, c.n);
        c.module_ids.assign(n, 0);
        c.rows.assign(n, 0);
        c.records.assign(n, wmtk_record_t{});
        c.monitors.resize(n);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    int status = read_lists(h5file, c);
    if (status != WMTK_OK) return status;
    leave_out_empty_monitors(h5file, c);

    // The lists are read: from here on the file stays open (each reader shuts the library down).
    if (wmtk_hdf_library_usable()) {
        // If the library is unusable or the open fails, `file` stays unopened and
        // read_first_monitor later refuses with WMTK_FILE_ERROR.
        H5E_BEGIN_TRY { c.file = wmtk_hdf_id(H5Fopen(h5file, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose); }
        H5E_END_TRY;
    }
    wmtk_log_debug("Reading metadata\n");
    try {
        // At least one entry, so info[0] exists for read_first_monitor even when no monitor is
        // kept.
        c.info.assign(std::max<size_t>(static_cast<size_t>(c.n), 1), wmtk_device_info_t{});
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (size_t i = 0; i < static_cast<size_t>(c.n); ++i) {
        const char* label = c.labels[i] != nullptr ? c.labels[i] : "";
        // At most 15 characters are copied into zeroed fields, so both strings end with a
        // terminator.
        std::strncpy(c.info[i].case_id, c.case_ids[i], kSlot - 1);
        std::strncpy(c.info[i].device_label, label, kSlot - 1);
        c.info[i].device_id = c.module_ids[i];
        wmtk_log_debug("Device_label[i] = %s:%s\n", c.info[i].case_id, c.info[i].device_label);
    }
    // `csv` stays null when the staged output cannot be opened, which is reported the same as a
    // failed create.
    if (c.staged.open(csvfile, "CSV") == WMTK_OK) c.csv = wmtk_create_file_csv(c.staged.path());
    if (c.csv == nullptr) {
        wmtk_log_error("Error creating csv file\n");
        return WMTK_FILE_ERROR;
    }
    // The first monitor's metadata decides store_raw and store_si, which open_monitors uses to
    // choose the datasets, so this order is required.
    status = read_first_monitor(c);
    if (status == WMTK_OK) status = open_monitors(c);
    if (status == WMTK_OK) status = write_lines(c, delimiter);
    return status;
}

}  // namespace

extern "C" int wmtk_convert_h5_to_csv_v1(const char* h5file, const char* csvfile, char delimiter) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(h5file);
    WMTK_CHECK_NULL(csvfile);
    // A CSV path that would overwrite the input file is refused before anything is read.
    if (wmtk_refuse_output_over_input(csvfile, &h5file, 1, "CSV") != WMTK_OK) return WMTK_FILE_ERROR;
    v1_conversion c;
    // Only the count is taken here; the lists themselves are read in convert.
    int status = wmtk_get_hdf_device_list(h5file, nullptr, &c.n);
    if (status != WMTK_OK) {
        wmtk_log_error("Error getting device list from hdf file %s\n", h5file);
        return status;
    }
    status = convert(h5file, csvfile, delimiter, c);
    // The CSV is closed on every path; a failed close turns success into WMTK_FILE_ERROR but never
    // replaces an earlier error.
    if (c.csv != nullptr && wmtk_close_file_csv(c.csv) != WMTK_OK) {
        wmtk_log_error("Error closing csv file with wmtk_close_file_csv()\n");
        if (status == WMTK_OK) status = WMTK_FILE_ERROR;
    }
    // The readers' datasets are released before the file handle they were opened from.
    c.monitors.clear();
    c.file.close();
    // The staged CSV replaces the requested path only on success; discard runs on every path.
    if (status == WMTK_OK) status = c.staged.commit();
    c.staged.discard();
    if (status != WMTK_OK) {
        wmtk_log_error("Error in wmtk_convert_h5_to_csv_v1(), %d %s\n", status, wmtk_status_text(status));
    }
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_convert_h5_to_csv_v1");
}
