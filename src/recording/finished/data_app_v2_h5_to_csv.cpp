// Second-generation HDF5 recordings (file format version 5 and above) to "Format=7" CSV text.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "data_app_v2_csv.cpp"
#include <hdf5.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_csv.h"
#include "recording/finished/data_app_h5_to_csv.h"
#include "recording/common/data_app_staged.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr size_t kSlot = 16;

// The datasets of one sensor, in the order a row takes them.
enum v2_dataset { kTime, kAccelerometer, kGyroscope, kMagnetometer, kBarometer, kOrientation, kDatasetCount };

struct v2_dataset_def {
    const char* format;  // with the case id
    int rank;
    hsize_t columns;
    hid_t (*mem_type)();
};

hid_t native_double() { return H5T_NATIVE_DOUBLE; }
hid_t native_u64() { return H5T_NATIVE_UINT64; }

constexpr v2_dataset_def kDatasets[kDatasetCount] = {
    {"/Sensors/%s/Time", 1, 1, native_u64},         {"/Sensors/%s/Accelerometer", 2, 3, native_double},
    {"/Sensors/%s/Gyroscope", 2, 3, native_double}, {"/Sensors/%s/Magnetometer", 2, 3, native_double},
    {"/Sensors/%s/Barometer", 1, 1, native_double}, {"/Processed/%s/Orientation", 2, 4, native_double},
};

std::string sensor_path(v2_dataset which, const char* case_id) {
    char path[254];  // 253 characters at most
    std::snprintf(path, sizeof(path), kDatasets[which].format, case_id);
    return path;
}

// A list of 16-byte texts with a pointer per entry, as the list readers fill them.
struct text_list {
    std::vector<char> slots;
    std::vector<char*> pointers;
    void make(int n) {
        slots.assign(static_cast<size_t>(n) * kSlot, '\0');
        pointers.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < pointers.size(); ++i) pointers[i] = &slots[i * kSlot];
    }
    // Entry i, empty when the reader set it to null.
    const char* at(int i) const {
        const char* entry = pointers[static_cast<size_t>(i)];
        return entry != nullptr ? entry : "";
    }
};

// "Got %d <what>: first, second, ..." for a list that is not empty.
void log_list(const char* what, const text_list& list, int n) {
    if (n < 1) return;
    wmtk_log_debug("Got %d %s: %s", n, what, list.at(0));
    for (int i = 1; i < n; ++i) wmtk_log_debug2(", %s", list.at(i));
    wmtk_log_debug2("\n");
}

// "Dataspace = <id>" of a dataset (-1 when it cannot be opened), logged before its rows count.
void log_dataspace(hid_t file, const std::string& path, wmtk_hdf_listed_groups* listed) {
    hid_t id = -1;
    wmtk_hdf_id dataset, space;
    if (wmtk_hdf_reach_path(file, path.c_str(), listed) == wmtk_hdf_reach::hard) {
        H5E_BEGIN_TRY {
            dataset = wmtk_hdf_id(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
            if (dataset) space = wmtk_hdf_id(H5Dget_space(dataset.get()), H5Sclose);
        }
        H5E_END_TRY;
        if (space) id = space.get();
    }
    wmtk_log_debug("Dataspace = %d\n", static_cast<int>(id));
}

struct v2_sensor {
    wmtk_h5_block_reader data[kDatasetCount];
};

// A sensor without its orientation writes zeros. When "/Processed" holds a member that names no
// sensor of the file, that member may be the sensor's own under a damaged name: a warning names
// the sensor and each such member rather than let the zeros pass unremarked.
void warn_unmatched_orientation(hid_t file, const char* case_id, const std::vector<wmtk_device_info_t>& info,
                                wmtk_hdf_listed_groups* listed) {
    wmtk_hdf_id processed;
    if (wmtk_hdf_open_input_group(file, "/Processed", &processed, listed) != wmtk_hdf_input_found::open) return;
    std::vector<std::string> members;
    if (!wmtk_hdf_list_links(processed.get(), &members)) return;  // logged
    for (const std::string& member : members) {
        const bool names_sensor = std::any_of(info.begin(), info.end(), [&](const wmtk_device_info_t& i) {
            return member.size() < kSlot && member == i.case_id;
        });
        if (!names_sensor) {
            wmtk_log_warning(
                "HDF5 file %s: sensor %s has no /Processed/%s/Orientation, and /Processed holds \"%s\", which names "
                "no sensor; the sensor's orientation is written as 0\n",
                wmtk_hdf_file_name(file).c_str(), case_id, case_id, member.c_str());
        }
    }
}

// A sensor whose Time holds no row beside sensors whose Time holds rows (a recording that gave no
// sample in its conversion) is left out of the text, with a warning, so that the others' lines are
// written. A Time that cannot be opened is left for open_sensors() to refuse.
void leave_out_empty_sensors(hid_t file, std::vector<v2_sensor>& sensors, std::vector<wmtk_device_info_t>& info) {
    std::vector<bool> empty(sensors.size(), false);
    wmtk_hdf_listed_groups listed;
    for (size_t s = 0; s < sensors.size(); ++s) {
        wmtk_h5_block_reader time;
        empty[s] = time.open(file, sensor_path(kTime, info[s].case_id), 1, 1, kDatasets[kTime].mem_type(), &listed) &&
                   time.rows() == 0;
    }
    std::vector<const char*> case_ids(info.size());
    for (size_t s = 0; s < info.size(); ++s) case_ids[s] = info[s].case_id;
    const std::vector<size_t> kept = wmtk_h5_csv_kept_sensors(wmtk_hdf_file_name(file).c_str(), empty, case_ids);
    for (size_t k = 0; k < kept.size(); ++k) {
        if (kept[k] != k) info[k] = info[kept[k]];
    }
    info.resize(kept.size());
    sensors.resize(kept.size());
}

// Opens every sensor's datasets, sets the enable flags of `info` and the sample count. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int open_sensors(hid_t file, std::vector<v2_sensor>& sensors, std::vector<wmtk_device_info_t>& info,
                               hsize_t& samples) {
    samples = 0;
    wmtk_hdf_listed_groups listed;
    for (size_t s = 0; s < sensors.size(); ++s) {
        const char* case_id = info[s].case_id;
        wmtk_h5_block_reader* d = sensors[s].data;
        wmtk_log_debug("Opening datasets for sensor %s\n", case_id);
        if (!d[kTime].open(file, sensor_path(kTime, case_id), 1, 1, kDatasets[kTime].mem_type(), &listed)) {
            wmtk_log_error("Unable to open dataset /Sensors/%s/Time of %s\n", case_id,
                           wmtk_hdf_file_name(file).c_str());
            return WMTK_FILE_ERROR;
        }
        if (s == 0) {
            samples = d[kTime].rows();
            wmtk_log_debug("%" PRIu64 " samples in recording\n", static_cast<uint64_t>(samples));
            // Lines are numbered with an int.
            if (samples > static_cast<hsize_t>(INT_MAX)) {
                wmtk_log_error("Dataset /Sensors/%s/Time of %s declares %" PRIu64 " samples, more than %d\n", case_id,
                               wmtk_hdf_file_name(file).c_str(), static_cast<uint64_t>(samples), INT_MAX);
                return WMTK_FILE_ERROR;
            }
        } else if (d[kTime].rows() != samples) {
            wmtk_log_error("All sensors do not have the same number of samples in %s!\n",
                           wmtk_hdf_file_name(file).c_str());
            return WMTK_FILE_ERROR;
        }
        // A sensor dataset holds a row for every time (else it is refused) or none: the sensor was off.
        const auto enabled = [&](v2_dataset which) {
            const v2_dataset_def& def = kDatasets[which];
            if (!d[which].open(file, sensor_path(which, case_id), def.rank, def.columns, def.mem_type(), &listed))
                return false;
            if (d[which].rows() == samples) return true;
            d[which].close();
            return false;
        };
        info[s].accelerometer_enabled_flag = enabled(kAccelerometer);
        info[s].gyroscope_enabled_flag = enabled(kGyroscope);
        info[s].magnetometer_enabled_flag = enabled(kMagnetometer);
        log_dataspace(file, sensor_path(kBarometer, case_id), &listed);
        info[s].pressure_enabled_flag = enabled(kBarometer);
        wmtk_log_debug(info[s].pressure_enabled_flag ? "Pressure enabled\n" : "Pressure disabled\n");
        // Orientation is optional: a sensor without it writes zeros.
        if (!d[kOrientation].open(file, sensor_path(kOrientation, case_id), 2, 4, native_double(), &listed) &&
            !d[kOrientation].refused())
            warn_unmatched_orientation(file, case_id, info, &listed);
        // A dataset that is there but refused is not written as absent.
        for (int k = 0; k < kDatasetCount; ++k)
            if (d[k].refused()) return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Row k of the loaded block of one sensor into its record; what the sensor lacks is zero.
void fill_record(const v2_sensor& sensor, hsize_t k, wmtk_record_t& r) {
    const wmtk_h5_block_reader* d = sensor.data;
    r.v2_sync_val64_us = d[kTime].value<uint64_t>(k);
    const auto axes = [&](v2_dataset which, double& x, double& y, double& z) {
        const bool open = d[which].is_open();
        x = open ? d[which].value<double>(k, 0) : 0.0;
        y = open ? d[which].value<double>(k, 1) : 0.0;
        z = open ? d[which].value<double>(k, 2) : 0.0;
    };
    axes(kAccelerometer, r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si);
    axes(kGyroscope, r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si);
    axes(kMagnetometer, r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si);
    r.pressure_si = d[kBarometer].is_open() ? d[kBarometer].value<double>(k) : 0.0;
    const bool orientation = d[kOrientation].is_open();
    r.orientation_quaternion0 = orientation ? d[kOrientation].value<double>(k, 0) : 0.0;
    r.orientation_quaternion1 = orientation ? d[kOrientation].value<double>(k, 1) : 0.0;
    r.orientation_quaternion2 = orientation ? d[kOrientation].value<double>(k, 2) : 0.0;
    r.orientation_quaternion3 = orientation ? d[kOrientation].value<double>(k, 3) : 0.0;
}

// Every line, a block of rows of every sensor at a time. 0, 20 or the writer's status.
[[nodiscard]] int write_lines(wmtk_csv_t csv, std::vector<v2_sensor>& sensors,
                              const std::vector<wmtk_device_info_t>& info, hsize_t samples, char delimiter) {
    const int n = static_cast<int>(sensors.size());
    const hsize_t block = wmtk_h5_csv_sensor_block_rows(sensors);
    std::vector<wmtk_record_t> records(sensors.size(), wmtk_record_t{});
    for (hsize_t first = 0; first < samples; first += block) {
        const hsize_t count = std::min(block, samples - first);
        if (!wmtk_h5_csv_load_block(sensors, first, count)) return WMTK_FILE_ERROR;
        for (hsize_t k = 0; k < count; ++k) {
            for (size_t s = 0; s < sensors.size(); ++s) fill_record(sensors[s], k, records[s]);
            const int status =
                wmtk_write_record_csv_v2(csv, info.data(), records.data(), static_cast<int>(first + k), n, delimiter);
            if (status != WMTK_OK) return status;
        }
    }
    return WMTK_OK;
}

// Steps after the lists are read: open, check, create and write. Everything opened is closed
// by the guards on the way out.
[[nodiscard]] int convert(const char* h5file, const char* csvfile, char delimiter, const text_list& ids,
                          const text_list& labels, int n) {
    wmtk_hdf_id file;
    if (wmtk_hdf_library_usable()) {
        H5E_BEGIN_TRY { file = wmtk_hdf_id(H5Fopen(h5file, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose); }
        H5E_END_TRY;
    }
    if (!file) {
        wmtk_log_error("Unable to open hdf file %s\n", h5file);
        return WMTK_FILE_ERROR;
    }
    const int version = wmtk_read_hdf_file_format(file.get());
    if (version <= 4) {
        wmtk_log_error("Unsupported file format version %d of %s\n", version, h5file);
        return WMTK_FILE_ERROR;
    }
    std::vector<wmtk_device_info_t> info;
    std::vector<v2_sensor> sensors;
    try {
        info.assign(static_cast<size_t>(n), wmtk_device_info_t{});
        sensors.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (int i = 0; i < n; ++i) {
        std::strncpy(info[static_cast<size_t>(i)].case_id, ids.at(i), kSlot - 1);
        std::strncpy(info[static_cast<size_t>(i)].device_label, labels.at(i), kSlot - 1);
    }
    leave_out_empty_sensors(file.get(), sensors, info);
    hsize_t samples = 0;
    int status = open_sensors(file.get(), sensors, info, samples);
    if (status != WMTK_OK) return status;
    wmtk_log_debug("Done opening datasets\n");
    wmtk_staged_output staged;
    wmtk_csv_t csv = staged.open(csvfile, "CSV") == WMTK_OK ? wmtk_create_file_csv(staged.path()) : nullptr;
    if (csv == nullptr) {
        wmtk_log_error("Error creating csv file\n");
        return WMTK_FILE_ERROR;
    }
    status = write_lines(csv, sensors, info, samples, delimiter);
    const int closed = wmtk_close_file_csv(csv);
    if (status == WMTK_OK) status = closed;
    return status == WMTK_OK ? staged.commit() : status;
}

}  // namespace

extern "C" int wmtk_convert_h5_to_csv_v2(const char* h5file, const char* csvfile, char delimiter) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(h5file);
    WMTK_CHECK_NULL(csvfile);
    if (wmtk_refuse_output_over_input(csvfile, &h5file, 1, "CSV") != WMTK_OK) return WMTK_FILE_ERROR;
    if (wmtk_hdf_is_hdf5(h5file) == 0) {
        wmtk_log_error("Invalid file: %s\n", h5file);
        return WMTK_INVALID_PARAM;
    }
    wmtk_log_debug("Processing %s\n", h5file);
    int n = 0;
    // The reader's status goes back as it is: memory that ran out is no file error.
    const int counted = wmtk_get_hdf_device_list(h5file, nullptr, &n);
    if (counted != WMTK_OK) {
        wmtk_log_error("Error reading device list from hdf file %s\n", h5file);
        return counted;
    }
    // The kit never writes a recording without sensors: such a file holds nothing to convert, and
    // an earlier CSV file stays as it was.
    if (n == 0) {
        wmtk_log_error("HDF5 file %s: /Sensors holds no sensor, nothing to convert\n", h5file);
        return WMTK_INVALID_PARAM;
    }
    // Both lists are read before the file is opened here: each reader shuts the library down.
    text_list ids, labels;
    try {
        ids.make(n);
        labels.make(n);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // A positive count bounds the fill: a file that gained sensors since cannot overflow the lists.
    int listed = n;
    int status = wmtk_get_hdf_device_list(h5file, ids.pointers.data(), &listed);
    if (status != WMTK_OK) {
        wmtk_log_error("Error reading device list from hdf file %s, %d %s\n", h5file, status, wmtk_status_text(status));
        return status;
    }
    log_list("device IDs", ids, n);
    listed = n;
    status = wmtk_get_hdf_label_list(h5file, labels.pointers.data(), &listed);
    if (status != WMTK_OK) {
        wmtk_log_error("Error reading device list from hdf file %s\n", h5file);
        return status;
    }
    log_list("device Labelss", labels, n);
    return convert(h5file, csvfile, delimiter, ids, labels, n);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_convert_h5_to_csv_v2");
}
