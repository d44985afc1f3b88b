// Orientation reprocessing of HDF5 recordings (file format versions 2 to 5): every sensor's
// orientation is recomputed from its stored calibrated samples with a fresh tracker and written
// over the orientation dataset, a block of rows at a time. The rewriting happens on a copy beside
// the file, which replaces it only when every sensor was rewritten: a failed run leaves the file
// as it was.
//
// Before the copy is made, every sensor's four datasets are checked on the file as given (reached
// through hard links, the rows they declare stored and agreeing with the sensor's time): a file
// cannot make the run read or write rows it does not hold, or another file; the rows of the sample
// datasets must lie in chunks the file stores, every row the run will read checked then (the cost
// of a look-up per chunk), so that a file rewritten in place is refused before it is touched.
// Every block read, write and close is checked: a block that cannot be read is never filtered or
// written, and a failed write or close ends the run with WMTK_FILE_ERROR. The reader calls used
// for the sensor list and the calibration shut the HDF5 library down, so they run before the file
// is opened.
#include <hdf5.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_api_orientation.h>
#include <wmtk/wmtk_api_reprocess.h>
#include <wmtk/wmtk_types_calibration.h>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_logging.h"
#include "calibration/wmtk_orientation_batch.h"
#include "recording/common/data_app_staged.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr hsize_t kBlockRows = 7680;
constexpr double kDefaultInclination = 9.42477796076938;  // 3 pi: no inclination known
constexpr double kFirstGenerationRate = 128.0;
constexpr uint32_t kMaxSampleRate = 9999;
constexpr std::size_t kIdSlot = 16;

using Ids = std::vector<std::array<char, kIdSlot>>;

// The sensor list of the file; WMTK_NOT_FOUND when it names no sensor.
[[nodiscard]] int read_sensor_list(const char* file, Ids& ids) {
    int count = 0;
    int status = wmtk_get_hdf_device_list(file, nullptr, &count);
    if (status != WMTK_OK) return status;
    if (count <= 0) {
        wmtk_log_error("No sensors found in %s\n", file);
        return WMTK_NOT_FOUND;
    }
    ids.assign(static_cast<std::size_t>(count), {});
    std::vector<char*> pointers;
    for (auto& id : ids) pointers.push_back(id.data());
    status = wmtk_get_hdf_device_list(file, pointers.data(), &count);
    if (status != WMTK_OK) return status;
    if (count < static_cast<int>(ids.size())) ids.resize(static_cast<std::size_t>(count));
    if (ids.empty()) {
        wmtk_log_error("No sensors found in %s\n", file);
        return WMTK_NOT_FOUND;
    }
    wmtk_log_debug("Got %d device IDs: %s", static_cast<int>(ids.size()), ids[0].data());
    for (std::size_t i = 1; i < ids.size(); ++i) wmtk_log_debug2(", %s", ids[i].data());
    wmtk_log_debug2("\n");
    return WMTK_OK;
}

// Opens `file` (read-write for `update`); logs and returns WMTK_FILE_ERROR when the library or the
// file cannot be used. A file opened read-write is written at its close even when nothing changed,
// so the user's own file is only ever opened read-only.
[[nodiscard]] int open_file(const char* file, bool update, hid_t* fid) {
    if (!wmtk_hdf_library_usable()) return WMTK_FILE_ERROR;
    H5E_BEGIN_TRY { *fid = H5Fopen(file, update ? H5F_ACC_RDWR : H5F_ACC_RDONLY, H5P_DEFAULT); }
    H5E_END_TRY;
    if (*fid < 0) {
        wmtk_log_error("Unable to open file %s\n", file);
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// File format version from the root attributes: 1 for "File_Format_Version" or without
// "FileFormatVersion" (refused), else its value.
[[nodiscard]] int read_format_version(const char* file, int* version) {
    hid_t fid = -1;
    if (open_file(file, false, &fid) != WMTK_OK) return WMTK_FILE_ERROR;
    *version = wmtk_read_hdf_file_format(fid);
    const herr_t closed = H5Fclose(fid);
    if (*version <= 1) {
        wmtk_log_error("Unsupported file format\n");
        return WMTK_INVALID_PARAM;
    }
    return closed < 0 ? WMTK_FILE_ERROR : WMTK_OK;
}

// Local magnetic inclination handed to the tracker, from the sensor's calibration.
[[nodiscard]] int inclination_of(const char* file, const char* id, double* inclination) {
    wmtk_log_debug("Reading calibration data for %s\n", id);
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof comp);
    uint32_t version = 0;
    if (wmtk_read_hdf_calibration_data(file, id, &comp) != WMTK_OK) {
        wmtk_log_warning("Unable to read calibration data\n");
    } else {
        version = comp.converted_calibration_version;
    }
    if (version > 7) return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    if (version == 7) {
        wmtk_log_debug("Reading sensor data\n");
        *inclination = static_cast<double>(comp.data.v7.data.cal_data_v1.magnetic_inclination);
    } else if (version == 6) {
        *inclination = comp.data.v6.mag_inclination;
    } else {
        *inclination = kDefaultInclination;
    }
    return WMTK_OK;
}

// The four datasets of one sensor, open on the file.
struct SensorDatasets {
    wmtk_hdf_id acc, gyro, mag, q;
};

// A sample dataset holds rows of 3 values, the orientation rows of 4; one that is there in
// another shape is refused, naming the file and why.
[[nodiscard]] int open_dataset(hid_t file, const std::string& path, hsize_t columns, wmtk_hdf_id& out,
                               wmtk_hdf_listed_groups* listed) {
    const wmtk_hdf_input_found found = wmtk_hdf_open_input_dataset(file, path.c_str(), 2, columns, &out, listed);
    if (found == wmtk_hdf_input_found::open) return WMTK_OK;
    wmtk_log_error("Unable to open dataset at %s\n", path.c_str());
    return WMTK_FILE_ERROR;
}

[[nodiscard]] int open_datasets(hid_t file, int version, const char* id, SensorDatasets& d,
                                wmtk_hdf_listed_groups* listed) {
    static constexpr std::array<const char*, 4> kV5 = {"/Sensors/%s/Accelerometer", "/Sensors/%s/Gyroscope",
                                                       "/Sensors/%s/Magnetometer", "/Processed/%s/Orientation"};
    static constexpr std::array<const char*, 4> kV4 = {"/%s/Calibrated/Accelerometers", "/%s/Calibrated/Gyroscopes",
                                                       "/%s/Calibrated/Magnetometers", "/%s/Calibrated/Orientation"};
    const auto& formats = version == 5 ? kV5 : kV4;
    wmtk_hdf_id* targets[] = {&d.acc, &d.gyro, &d.mag, &d.q};
    int status = WMTK_OK;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        char path[128];
        std::snprintf(path, sizeof path, formats[i], id);
        if (open_dataset(file, path, targets[i] == &d.q ? 4 : 3, *targets[i], listed) != WMTK_OK)
            status = WMTK_FILE_ERROR;
    }
    return status;
}

// The "Sample Rate" attribute of a version 5 sensor: one whole number, 1 to 9999.
[[nodiscard]] int read_sample_rate(hid_t file, const char* id, uint32_t* rate, wmtk_hdf_listed_groups* listed) {
    char path[128];
    std::snprintf(path, sizeof path, "/Sensors/%s/Configuration", id);
    wmtk_hdf_id group;
    if (wmtk_hdf_open_input_group(file, path, &group, listed) != wmtk_hdf_input_found::open) {
        wmtk_log_error("Unable to open group at %s\n", path);
        return WMTK_FILE_ERROR;
    }
    int64_t value = 0;
    const wmtk_hdf_attribute_found found =
        wmtk_hdf_read_whole_attribute(group.get(), "Sample Rate", 0, UINT32_MAX, &value);
    if (found == wmtk_hdf_attribute_found::absent) {
        wmtk_log_error("Unable to open sample rate attribute\n");
        return WMTK_FILE_ERROR;
    }
    // A rate of another type or out of range (the refusal is logged) is bad data, as is a rate
    // no sensor records at.
    if (found != wmtk_hdf_attribute_found::read || value == 0 || value > kMaxSampleRate) {
        wmtk_log_error("Error reprocessing file %d\n", WMTK_BAD_DATA);
        return WMTK_BAD_DATA;
    }
    *rate = static_cast<uint32_t>(value);
    wmtk_log_debug("Read sample rate from file as %f\n", static_cast<double>(value));
    return WMTK_OK;
}

// Whether every row of an input dataset lies in chunks the file stores; false logs the refusal
// with the file and the dataset.
bool all_rows_stored(hid_t dataset) {
    wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
    hsize_t dims[2] = {0, 0};
    if (!space || H5Sget_simple_extent_ndims(space.get()) != 2 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 2) {
        return true;  // refused with its shape where the rewriting opens it
    }
    return dims[0] == 0 || wmtk_hdf_rows_stored(dataset, dataset, wmtk_hdf_object_name(dataset).c_str(), 0, dims[0]);
}

// Every sensor's datasets and, for version 5, its sample rate, opened as the rewriting opens
// them but in the caller's file and read-only, before any copy is made: a dataset reached through
// a link that is not a hard link (one that would write into another file) is refused here, naming
// the caller's file, and so is any other dataset the rewriting could not open, a sample dataset
// whose rows lie in chunks the file does not store, and a group on the way (or a version 2 or 3
// sensor's "Raw") that is there but cannot be read.
[[nodiscard]] int check_sensors(const char* file, int version, const Ids& ids) {
    if (version < 2 || version > 5) return WMTK_OK;  // refused for the first sensor
    hid_t fid = -1;
    if (open_file(file, false, &fid) != WMTK_OK) return WMTK_FILE_ERROR;
    wmtk_hdf_id fh(fid, H5Fclose);
    wmtk_hdf_listed_groups listed;
    for (const auto& id : ids) {
        SensorDatasets d;
        int status = open_datasets(fid, version, id.data(), d, &listed);
        uint32_t rate = 0;
        if (status == WMTK_OK && version == 5) status = read_sample_rate(fid, id.data(), &rate, &listed);
        if (status != WMTK_OK) return status;
        for (const wmtk_hdf_id* input : {&d.acc, &d.gyro, &d.mag}) {
            if (!all_rows_stored(input->get())) return WMTK_FILE_ERROR;
        }
        // Versions 2 and 3 keep the calibration in the sensor's "Raw": without it the run goes on
        // without an inclination, but a "Raw" that is there and cannot be read is no absent one.
        if (version <= 3) {
            const std::string raw = std::string("/") + id.data() + "/Raw";
            wmtk_hdf_id group;
            if (wmtk_hdf_open_input_group(fid, raw.c_str(), &group, &listed) == wmtk_hdf_input_found::refused)
                return WMTK_FILE_ERROR;  // logged
        }
    }
    return WMTK_OK;
}

bool has_scale_offset(hid_t dataset) {
    wmtk_hdf_id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist) return false;
    unsigned flags = 0;
    size_t n = 0;
    unsigned config = 0;
    herr_t found = -1;
    H5E_BEGIN_TRY {
        found = H5Pget_filter_by_id2(plist.get(), H5Z_FILTER_SCALEOFFSET, &flags, &n, nullptr, 0, nullptr, &config);
    }
    H5E_END_TRY;
    return found >= 0;
}

// Rows [first, first + rows) of `columns` doubles each. A failure leaves HDF5's reason in `reason`.
herr_t transfer_rows(hid_t dataset, hsize_t first, hsize_t rows, hsize_t columns, double* data, bool write,
                     std::string* reason) {
    wmtk_hdf_id file_space(H5Dget_space(dataset), H5Sclose);
    if (!file_space) return -1;
    const hsize_t start[2] = {first, 0};
    const hsize_t count[2] = {rows, columns};
    wmtk_hdf_id mem_space(H5Screate_simple(2, count, nullptr), H5Sclose);
    if (!mem_space) return -1;
    herr_t result = -1;
    H5E_BEGIN_TRY {
        if (H5Sget_simple_extent_ndims(file_space.get()) == 2 &&
            H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0) {
            result = write ? H5Dwrite(dataset, H5T_NATIVE_DOUBLE, mem_space.get(), file_space.get(), H5P_DEFAULT, data)
                           : H5Dread(dataset, H5T_NATIVE_DOUBLE, mem_space.get(), file_space.get(), H5P_DEFAULT, data);
        }
    }
    H5E_END_TRY;
    if (result < 0) *reason = wmtk_hdf_take_library_error();  // before the spaces' closes clear it
    return result;
}

// "HDF5 file <file>: dataset <path> refused: rows <first> to <last> cannot be <read|written> ..."
// with HDF5's `reason` for the failed transfer.
void log_rows_failed(hid_t dataset, hsize_t first, hsize_t rows, bool write, const std::string& reason) {
    wmtk_hdf_id stored(H5Dget_type(dataset), H5Tclose);
    wmtk_hdf_log_refused_dataset(
        dataset, wmtk_hdf_object_name(dataset).c_str(),
        wmtk_hdf_rows_failed(first, first + rows - 1, reason, stored.get(), H5T_NATIVE_DOUBLE, write));
}

// One sensor's tracker and work blocks.
struct Run {
    SensorDatasets d;
    wmtk_orientation_info_t tracker{};
    bool second_generation = false;
    bool mend_nan = false;
    std::vector<double> acc, gyro, mag, q;
    std::vector<int> status;

    Run() : acc(kBlockRows * 3), gyro(kBlockRows * 3), mag(kBlockRows * 3), q(kBlockRows * 4), status(kBlockRows) {}
    ~Run() { wmtk_cleanup_orientation_info(&tracker); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
};

[[nodiscard]] int process_block(Run& r, hsize_t first, hsize_t rows, bool last) {
    struct Input {
        hid_t dataset;
        double* data;
        const char* done;
    };
    const Input inputs[] = {{r.d.acc.get(), r.acc.data(), "Finished reading accelerometers\n"},
                            {r.d.gyro.get(), r.gyro.data(), "Finished reading gyroscopes\n"},
                            {r.d.mag.get(), r.mag.data(), "Finished reading magnetometers\n"}};
    // Every row read here was found stored in chunks of the file before the run began (the copy
    // is the file's bytes): check_sensors.
    for (const Input& in : inputs) {
        std::string reason;
        if (transfer_rows(in.dataset, first, rows, 3, in.data, false, &reason) < 0) {
            log_rows_failed(in.dataset, first, rows, false, reason);
            wmtk_log_error("Unable to read rows %llu to %llu\n", static_cast<unsigned long long>(first),
                           static_cast<unsigned long long>(first + rows - 1));
            return WMTK_FILE_ERROR;
        }
        if (last) {
            wmtk_log_debug("%f, %f, %f\n", in.data[0], in.data[1], in.data[2]);
        } else {
            wmtk_log_debug("%s", in.done);
        }
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    if (wmtk::orientation::update_batch(&r.tracker, r.second_generation, n, r.acc.data(), r.gyro.data(), r.mag.data(),
                                        r.q.data(), r.status.data()) != 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (r.status[i] == WMTK_OK) continue;
            wmtk_log_error("Failed to do orientation update, %d %s\n", r.status[i], wmtk_status_text(r.status[i]));
            return r.status[i];
        }
    }
    if (r.mend_nan) {
        for (std::size_t i = 0; i < n * 4; ++i) {
            if (std::isnan(r.q[i])) r.q[i] = 0.0;
        }
    }
    if (last) wmtk_log_debug("Orientation [%f, %f, %f, %f]\n", r.q[0], r.q[1], r.q[2], r.q[3]);
    std::string reason;
    if (transfer_rows(r.d.q.get(), first, rows, 4, r.q.data(), true, &reason) < 0) {
        log_rows_failed(r.d.q.get(), first, rows, true, reason);
        wmtk_log_error("Unable to write orientation rows %llu to %llu\n", static_cast<unsigned long long>(first),
                       static_cast<unsigned long long>(first + rows - 1));
        return WMTK_FILE_ERROR;
    }
    if (!last) wmtk_log_debug("Finished writing new orientation data\n");
    return WMTK_OK;
}

[[nodiscard]] int sample_rows(hid_t dataset, hsize_t* rows) {
    wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
    hsize_t dims[2] = {0, 0};
    if (!space || H5Sget_simple_extent_ndims(space.get()) != 2 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 2) {
        wmtk_log_error("Unexpected shape of the accelerometer dataset\n");
        return WMTK_FILE_ERROR;
    }
    if (dims[0] > static_cast<hsize_t>(INT_MAX)) {
        wmtk_log_error("Accelerometer dataset of %llu by %llu values refused\n",
                       static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(dims[1]));
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Dataset dimensions are %d %d\n", static_cast<int>(dims[0]), static_cast<int>(dims[1]));
    *rows = dims[0];
    return WMTK_OK;
}

// Closes what the sensor's run opened; any failed close is WMTK_FILE_ERROR.
[[nodiscard]] int close_all(Run& r, wmtk_hdf_id& file) {
    wmtk_log_debug("Finished reprocessing. Closing datasets.\n");
    struct Closing {
        wmtk_hdf_id* id;
        const char* message;
    };
    const Closing closing[] = {{&r.d.acc, "H5Dclose(acc_dataset) failed)"},
                               {&r.d.gyro, "H5Dclose(gyro_dataset) failed)"},
                               {&r.d.mag, "H5Dclose(mag_dataset) failed)"},
                               {&r.d.q, "H5Dclose(q_dataset) failed)"},
                               {&file, "H5Fclose(fileHandle) failed)"}};
    int status = WMTK_OK;
    for (const Closing& c : closing) {
        herr_t result = 0;
        H5E_BEGIN_TRY { result = c.id->close(); }
        H5E_END_TRY;
        if (result < 0) {
            wmtk_log_error("%s\n", c.message);
            status = WMTK_FILE_ERROR;
        }
    }
    return status;
}

[[nodiscard]] int reprocess_sensor(const char* file, const char* id, int version, wmtk_orientation_model_t model,
                                   bool use_v1) {
    double inclination = kDefaultInclination;
    int status = inclination_of(file, id, &inclination);
    if (status != WMTK_OK) return status;
    hid_t fid = -1;
    if (open_file(file, true, &fid) != WMTK_OK) return WMTK_FILE_ERROR;
    wmtk_hdf_id fh(fid, wmtk_hdf_close_file_id);
    wmtk_hdf_listed_groups listed;
    Run r;
    if (version == 5) {
        status = open_datasets(fid, version, id, r.d, &listed);
        uint32_t rate = 0;
        const int rate_status = read_sample_rate(fid, id, &rate, &listed);
        if (status == WMTK_OK) status = rate_status;
        if (status != WMTK_OK) return status;
        r.second_generation = !use_v1;
        status = use_v1 ? wmtk_initialize_orientation_info(&r.tracker, rate, model, inclination)
                        : wmtk_initialize_orientation_info_v2(&r.tracker, rate, model, inclination);
    } else if (version >= 2 && version <= 4) {
        status = open_datasets(fid, version, id, r.d, &listed);
        if (status != WMTK_OK) return status;
        status = wmtk_initialize_orientation_info(&r.tracker, kFirstGenerationRate, model, inclination);
    } else {
        wmtk_log_error("Did not initialize datasets!\n");
        return WMTK_UNSUPPORTED_DATA_FILE_VERSION;
    }
    if (status != WMTK_OK) return status;
    r.mend_nan = has_scale_offset(r.d.q.get());

    hsize_t n = 0;
    status = sample_rows(r.d.acc.get(), &n);
    if (status != WMTK_OK) return status;
    hsize_t b = 0;
    for (; (b + 1) * kBlockRows <= n; ++b) {
        wmtk_log_debug("Processing samples %d to %d\n", static_cast<int>(b * kBlockRows),
                       static_cast<int>(b * kBlockRows + kBlockRows));
        status = process_block(r, b * kBlockRows, kBlockRows, false);
        if (status != WMTK_OK) return status;
    }
    const hsize_t rest = n % kBlockRows;
    wmtk_log_debug("ndims = %d, sample dims = %d %d\n", 2, static_cast<int>(rest), 3);
    if (rest != 0) {
        status = process_block(r, n - rest, rest, true);
        if (status != WMTK_OK) return status;
    }
    return close_all(r, fh);
}

}  // namespace

extern "C" {

int wmtk_reprocess_orientation(char* file_in) try {
    wmtk_hdf_quiet quiet;
    return wmtk_reprocess_orientation2(file_in, WMTK_ORIENTATION_MODEL_ALL);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_reprocess_orientation");
}

int wmtk_reprocess_orientation2(char* file_in, wmtk_orientation_model_t orientation_model) try {
    wmtk_hdf_quiet quiet;
    return wmtk_reprocess_orientation3(file_in, orientation_model, false);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_reprocess_orientation2");
}

int wmtk_reprocess_orientation3(char* file_in, wmtk_orientation_model_t orientation_model, bool use_v1_algorithm) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(file_in);
    if (wmtk_hdf_is_hdf5(file_in) == 0) {
        wmtk_log_error("Invalid file: %s\n", file_in);
        return WMTK_INVALID_PARAM;
    }
    wmtk_log_debug("Processing %s\n", file_in);
    int status = WMTK_OK;
    wmtk_staged_output copy;
    try {
        Ids ids;
        status = read_sensor_list(file_in, ids);
        int version = 0;
        if (status == WMTK_OK) status = read_format_version(file_in, &version);
        if (status == WMTK_OK) status = check_sensors(file_in, version, ids);
        if (status == WMTK_OK) status = copy.open_copy(file_in, "HDF5");
        for (std::size_t i = 0; status == WMTK_OK && i < ids.size(); ++i) {
            status = reprocess_sensor(copy.path(), ids[i].data(), version, orientation_model, use_v1_algorithm);
        }
    } catch (const std::bad_alloc&) {
        status = WMTK_MEMORY_ALLOCATION_ERROR;
    }
    wmtk_hdf_shutdown_library();
    return status == WMTK_OK ? copy.commit() : status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_reprocess_orientation3");
}

}  // extern "C"
