// Reading recordings back: file format version, dataset shapes, sample hyperslabs, timestamps and
// calibration records, for file format versions 1 to 5 (the sensor lists: data_app_hdf_read_lists.cpp).
//
// Every reader that takes a file name opens it read-only, reads, and ends with the HDF5 library
// shutdown (wmtk_hdf_shutdown_library), so no HDF5 object outlives the call. Everything read from a
// file (counts, string sizes, attribute sizes, ranks) is checked before it sizes a copy.
#include <hdf5.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/finished/data_app_hdf_read.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

using hdf_read::attribute_exists;
using hdf_read::case_id_number;
using hdf_read::with_recording;

// Size in bytes of one calibration record: the buffer read_calibration_blob fills and, by the
// static_assert in take_v7_record, the size of a version 7 record.
constexpr size_t kCalibrationBytes = 2048;

// One row per generic dataset name a caller passes, holding that dataset's name or path format in
// version 1 files, in versions 2 to 4 and in version 5; for_version picks the column.
struct dataset_names {
    const char* generic;
    const char* v1;
    const char* v2_4;
    // Null marks a dataset that version 5 files lack; the shape query refuses it.
    const char* v5;
};

// Full paths for wmtk_read_hdf_dataset: formats with the monitor id, then the generic name.
constexpr dataset_names kSamplePaths[] = {
    {"Accelerometers", "/%s/Acceleration", "/%s/Calibrated/Accelerometers", "/Sensors/%s/Accelerometer"},
    {"Gyroscopes", "/%s/Angular_Velocity", "/%s/Calibrated/Gyroscopes", "/Sensors/%s/Gyroscope"},
    {"Magnetometers", "/%s/Magnetic_Field", "/%s/Calibrated/Magnetometers", "/Sensors/%s/Magnetometer"},
    {"Orientation", "/%s/%s", "/%s/Calibrated/Orientation", "/Processed/%s/Orientation"},
    {"Temperature", "/%s/Temperature", "/%s/Calibrated/Temperature", "/Sensors/%s/Temperature"},
    {"Barometer", "/%s/%s", "/%s/%s", "/Sensors/%s/Barometer"},
};

// Names below the sensor group for the shape query (null: refused).
constexpr dataset_names kShapeNames[] = {
    {"Accelerometers", "Acceleration", "Calibrated/Accelerometers", "Accelerometer"},
    {"Gyroscopes", "Angular_Velocity", "Calibrated/Gyroscopes", "Gyroscope"},
    {"Magnetometers", "Magnetic_Field", "Calibrated/Magnetometers", "Magnetometer"},
    {"Temperature", "Temperature", "Calibrated/Temperature", "Temperature"},
    {"Time", "Time", "Time", "Time"},
    {"SyncValue", "Sync_Value", "SyncValue", nullptr},
    {"Barometer", "Barometer", "Barometer", "Barometer"},
};

// Linear search by exact, case-sensitive match on the generic name. It returns null when the name
// is not listed, and each caller then uses the caller's name unchanged.
const dataset_names* find_name(const dataset_names* table, size_t size, const char* generic) {
    for (size_t i = 0; i < size; ++i)
        if (std::strcmp(table[i].generic, generic) == 0) return &table[i];
    return nullptr;
}

// Any version other than 1 or 5 takes the versions 2 to 4 column, so callers check the version
// range before calling this. A null v5 entry is passed back as null.
const char* for_version(const dataset_names& names, int version) {
    return version == 1 ? names.v1 : version == 5 ? names.v5 : names.v2_4;
}

// Formats with the monitor id for the first %s and the dataset name for a second one.
std::string format_path(const char* format, const char* monitor_id, const char* name) {
    // Example: "/%s/Calibrated/Gyroscopes" with monitor "M1" gives "/M1/Calibrated/Gyroscopes",
    // and "/%s/%s" with "M1" and "Barometer" gives "/M1/Barometer". Every %s after the first takes
    // name, and any other % sequence is copied as it stands.
    std::string out;
    int used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += used++ == 0 ? monitor_id : name;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The selection a read asks for, at debug level (for one or two dimensions).
void log_read_request(const char* path, int ndims, const int* start_index, const int* shape, const int* stride_length) {
    // Ranks other than 1 and 2 log nothing. Only the first ndims entries of each array are read.
    if (ndims == 2) {
        wmtk_log_debug("Reading dataset %s. start_index = [%d, %d] stride_length = [%d, %d] shape = [%d, %d]\n", path,
                       start_index[0], start_index[1], stride_length[0], stride_length[1], shape[0], shape[1]);
    } else if (ndims == 1) {
        wmtk_log_debug("Reading dataset %s. start_index = %d shape = %d stride_length = %d\n", path, start_index[0],
                       shape[0], stride_length[0]);
    }
}

}  // namespace

extern "C" {

// Returns 1 for a version 1 file or an unmarked file, the whole number stored in
// "FileFormatVersion" otherwise, and 0 when that value cannot be taken.
int wmtk_read_hdf_file_format(hid_t fileHandle) try {
    wmtk_hdf_quiet quiet;
    // The version 1 spelling wins even when the later spelling is also present.
    if (attribute_exists(fileHandle, "File_Format_Version")) return 1;
    // A file with neither attribute is treated as version 1.
    if (!attribute_exists(fileHandle, "FileFormatVersion")) return 1;
    // Opened as every attribute is: one that cannot be opened, or whose stored type HDF5 cannot
    // convert soundly, is refused with a line naming it (0).
    wmtk_hdf_opened_attribute a;
    // Only a single stored value is taken, so an array or an empty attribute gives 0.
    if (wmtk_hdf_open_attribute(fileHandle, "FileFormatVersion", &a) != wmtk_hdf_attribute_found::read || a.points != 1)
        return 0;
    // A whole number from an integer, an integer enumeration or a float (the conversions refuse
    // any other type with a line naming it); 0 otherwise.
    const H5T_class_t type_class = H5Tget_class(a.type.get());
    if (type_class != H5T_INTEGER && type_class != H5T_ENUM && type_class != H5T_FLOAT) return 0;
    double version = 0;
    // Every accepted class is read through a native double, so integers and floats pass the same
    // whole-number test below.
    if (H5Aread(a.attr.get(), H5T_NATIVE_DOUBLE, &version) < 0) return 0;
    // Examples: 5.0 gives 5, while 4.5, -1.0, 1e12 or NaN gives 0. NaN fails because trunc(NaN)
    // never equals NaN.
    const bool whole = std::trunc(version) == version && version >= 0 && version <= INT_MAX;
    return whole ? static_cast<int>(version) : 0;
} catch (...) {
    // Any exception escaping the body is turned into a status code here, so none leaves through
    // the C interface.
    return wmtk_status_of_current_exception("wmtk_read_hdf_file_format");
}

// Writes the dataset's rank to *ndims. When shape is not null, it also writes one entry per
// dimension to shape, so shape needs room for that rank.
int wmtk_get_hdf_dataset_shape(const char* file, const char* monitor_id, const char* datasetName, int* shape,
                               int* ndims) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(monitor_id);
    WMTK_CHECK_NULL(datasetName);
    WMTK_CHECK_NULL(ndims);
    // The lambda's return value becomes this function's status. The open-failure message receives
    // the file name.
    return with_recording(file, "Unable to open h5 file: '%s'\n", [&](hid_t fid) {
        const int version = wmtk_read_hdf_file_format(fid);
        std::string group_path;
        // Versions 1 to 4 keep each sensor's datasets in a top-level group named by the monitor
        // id; version 5 keeps them below "/Sensors".
        if (version >= 1 && version <= 4) {
            group_path = std::string("/") + monitor_id;
        } else if (version == 5) {
            // Version 5 paths use at most the first 22 characters of the monitor id, so a longer
            // id is cut there.
            group_path = std::string("/Sensors/") + std::string(monitor_id, strnlen(monitor_id, 22));
            wmtk_log_debug("Attempting to open group: %s\n", group_path.c_str());
        } else {
            // This branch also covers the 0 that wmtk_read_hdf_file_format returns for an
            // unreadable version.
            wmtk_log_error("Unknown file_format_version, %d, of %s\n", version, file);
            return static_cast<int>(WMTK_FILE_ERROR);
        }
        // A name not found in kShapeNames is used as given, so callers may also ask for datasets
        // the table does not list.
        const char* name = datasetName;
        if (const dataset_names* names = find_name(kShapeNames, std::size(kShapeNames), datasetName)) {
            name = for_version(*names, version);
            // Only the SyncValue row has a null entry, in its version 5 column.
            if (name == nullptr) {
                wmtk_log_error("Version 5 files don't have a sync value dataset (%s).\n", file);
                return static_cast<int>(WMTK_FILE_ERROR);
            }
        }
        // Example: "Accelerometers" for monitor "M1" gives "/M1/Calibrated/Accelerometers" in a
        // version 3 file and "/Sensors/M1/Accelerometer" in a version 5 file.
        const std::string path = group_path + "/" + name;
        wmtk_hdf_id dataset;
        const wmtk_hdf_input_found found = wmtk_hdf_open_input_dataset(fid, path.c_str(), 0, 0, &dataset);
        if (found == wmtk_hdf_input_found::absent) wmtk_log_debug("No dataset %s in %s\n", path.c_str(), file);
        if (found != wmtk_hdf_input_found::open) return static_cast<int>(WMTK_FILE_ERROR);
        wmtk_hdf_id space(H5Dget_space(dataset.get()), H5Sclose);
        hsize_t dims[H5S_MAX_RANK] = {};
        const int rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
        if (rank < 0 || rank > H5S_MAX_RANK || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
            wmtk_hdf_log_refused_dataset(fid, path.c_str(), "its extent cannot be read");
            return static_cast<int>(WMTK_FILE_ERROR);
        }
        // Shapes are handed out as int: a larger dimension is refused, never cut.
        for (int k = 0; k < rank; ++k) {
            // Example: a dimension of 3000000000 exceeds INT_MAX (2147483647), so the whole
            // dataset is refused.
            if (dims[k] > static_cast<hsize_t>(INT_MAX)) {
                wmtk_hdf_log_refused_dataset(fid, path.c_str(),
                                             "dimension " + std::to_string(k) + " is " + std::to_string(dims[k]) +
                                                 ", more than " + std::to_string(INT_MAX));
                return static_cast<int>(WMTK_FILE_ERROR);
            }
        }
        *ndims = rank;
        if (shape != nullptr)
            for (int k = 0; k < rank; ++k) shape[k] = static_cast<int>(dims[k]);
        return static_cast<int>(WMTK_OK);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_dataset_shape");
}

// Reads a strided selection of the dataset at the full path into data, which must hold the product
// of shape's entries times the memory type's size. Passing H5T_STD_REF_OBJ as datatype reads in
// the dataset's own stored type.
int wmtk_read_hdf_dataset_internal(hid_t fileHandle, const char* path, void* data, int ndims, int* start_index,
                                   int* shape, int* stride_length, hid_t datatype) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(path);
    WMTK_CHECK_NULL(data);
    WMTK_CHECK_NULL(start_index);
    WMTK_CHECK_NULL(shape);
    WMTK_CHECK_NULL(stride_length);
    // The coordinate arrays below are sized to HDF5's largest rank, so this bound keeps every loop
    // over them in range.
    if (ndims < 1 || ndims > H5S_MAX_RANK) return WMTK_INVALID_PARAM;
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
    for (int k = 0; k < ndims; ++k) {
        // Negative values, and strides of 0, are refused before they are cast to the unsigned
        // hsize_t.
        if (start_index[k] < 0 || shape[k] < 0 || stride_length[k] < 1) return WMTK_INVALID_PARAM;
        start[k] = static_cast<hsize_t>(start_index[k]);
        stride[k] = static_cast<hsize_t>(stride_length[k]);
        count[k] = static_cast<hsize_t>(shape[k]);
        // Block 1 with count = shape selects shape[k] single elements spaced stride_length[k]
        // apart. For example, start 10, shape 3 and stride 2 pick rows 10, 12 and 14.
        block[k] = 1;
    }
    log_read_request(path, ndims, start_index, shape, stride_length);
    wmtk_hdf_id dataset;
    const wmtk_hdf_input_found found = wmtk_hdf_open_input_dataset(fileHandle, path, ndims, 0, &dataset);
    if (found == wmtk_hdf_input_found::absent) wmtk_log_debug("No dataset %s\n", path);
    if (found != wmtk_hdf_input_found::open) return WMTK_FILE_ERROR;
    wmtk_hdf_id own_type;
    hid_t mem_type = datatype;
    if (H5Tequal(datatype, H5T_STD_REF_OBJ) > 0) {
        own_type = wmtk_hdf_id(H5Dget_type(dataset.get()), H5Tclose);
        mem_type = own_type.get();
    }
    wmtk_hdf_id space(H5Dget_space(dataset.get()), H5Sclose);
    // The selection must lie inside the dataset's extent.
    if (!space || H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, stride, count, block) < 0 ||
        H5Sselect_valid(space.get()) <= 0) {
        wmtk_hdf_log_refused_dataset(fileHandle, path, "the selection asked for lies outside its extent");
        return WMTK_FILE_ERROR;
    }
    // A zero in any shape entry makes the selection empty. The call then succeeds without reading,
    // and data is left untouched.
    hsize_t elements = 1;
    for (int k = 0; k < ndims; ++k) elements *= count[k];
    if (elements == 0) return WMTK_OK;
    if (!wmtk_hdf_selection_stored(fileHandle, dataset.get(), path, ndims, start, stride, count))
        return WMTK_FILE_ERROR;  // logged
    // The memory space is dense with the selection's counts, so the selected elements land packed
    // in row-major order.
    wmtk_hdf_id memory(H5Screate_simple(ndims, count, count), H5Sclose);
    // A failed H5Dget_type leaves a negative id, which gives size 0 and a refusal.
    const size_t element_size = mem_type >= 0 ? H5Tget_size(mem_type) : 0;
    if (!memory || element_size == 0) {
        wmtk_hdf_log_refused_dataset(fileHandle, path, "no memory space for the selection");
        return WMTK_FILE_ERROR;
    }
    // Read into a scratch buffer first, so that a failed read leaves the caller's buffer as it was.
    std::vector<unsigned char> scratch;
    try {
        scratch.resize(static_cast<size_t>(elements) * element_size);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Out of memory reading %s\n", path);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    herr_t read = -1;
    // HDF5's automatic error printing is switched off around the read. The library's reason is
    // collected afterwards for the log line.
    H5E_BEGIN_TRY { read = H5Dread(dataset.get(), mem_type, memory.get(), space.get(), H5P_DEFAULT, scratch.data()); }
    H5E_END_TRY;
    if (read < 0) {
        const std::string reason = wmtk_hdf_take_library_error();
        wmtk_hdf_id stored(H5Dget_type(dataset.get()), H5Tclose);
        // This is the last row the selection reaches in the first dimension. For the example above
        // it is 10 + (3 - 1) * 2 = 14.
        const hsize_t last = start[0] + (count[0] - 1) * stride[0];
        wmtk_hdf_log_refused_dataset(fileHandle, path,
                                     wmtk_hdf_rows_failed(start[0], last, reason, stored.get(), mem_type));
        return WMTK_FILE_ERROR;
    }
    // The scratch buffer holds exactly elements times element_size bytes, the amount the caller's
    // buffer must hold.
    std::memcpy(data, scratch.data(), scratch.size());
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_hdf_dataset_internal");
}

// Reads samples as doubles for a generic dataset name, building the path that name has in the
// file's format version.
int wmtk_read_hdf_dataset(const char* file, const char* monitor_id, const char* datasetName, double* data, int ndims,
                          int* start_index, int* shape, int* stride_length) try {
    wmtk_hdf_quiet quiet;
    if (data == nullptr) return WMTK_INVALID_PARAM;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(monitor_id);
    WMTK_CHECK_NULL(datasetName);
    WMTK_CHECK_NULL(start_index);
    WMTK_CHECK_NULL(shape);
    WMTK_CHECK_NULL(stride_length);
    // Only the lower bound is checked here; wmtk_read_hdf_dataset_internal refuses a rank above
    // H5S_MAX_RANK.
    if (ndims < 1) return WMTK_INVALID_PARAM;
    return with_recording(file, "Unable to open h5 file: '%s'\n", [&](hid_t fid) {
        wmtk_log_debug("Reading dataset start[0] = %d\tshape[0] = %d\tstride[0] = %d\n", start_index[0], shape[0],
                       stride_length[0]);
        const int version = wmtk_read_hdf_file_format(fid);
        // An unreadable version (0), or one above 5, ends the call as WMTK_INVALID_PARAM.
        if (version < 1 || version > 5) return static_cast<int>(WMTK_INVALID_PARAM);
        // For names outside kSamplePaths, the generic name itself becomes the last path element.
        // For example, "Foo" for monitor "M1" gives "/M1/Foo" or "/Sensors/M1/Foo".
        const char* format = version == 5 ? "/Sensors/%s/%s" : "/%s/%s";
        if (const dataset_names* names = find_name(kSamplePaths, std::size(kSamplePaths), datasetName))
            format = for_version(*names, version);
        // The Orientation version 1 format and the Barometer versions 1 to 4 formats take
        // datasetName as their second %s, so those paths end in the generic name.
        const std::string path = format_path(format, monitor_id, datasetName);
        return wmtk_read_hdf_dataset_internal(fid, path.c_str(), data, ndims, start_index, shape, stride_length,
                                              H5T_NATIVE_DOUBLE);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_hdf_dataset");
}

// Reads nSamples timestamps or sync values, strideLength apart starting at start_index, from a
// one-dimensional dataset of a version 1 to 4 file.
int wmtk_read_hdf_timestamps(const char* file, const char* monitor_id, const char* datasetName, uint64_t* data,
                             int start_index, int nSamples, int strideLength) try {
    wmtk_hdf_quiet quiet;
    if (data == nullptr) return WMTK_INVALID_PARAM;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(monitor_id);
    WMTK_CHECK_NULL(datasetName);
    return with_recording(file, "Unable to open h5 file: '%s'\n", [&](hid_t fid) {
        const int version = wmtk_read_hdf_file_format(fid);
        // Version 5 files are refused here, because only versions 1 to 4 have these paths.
        if (version < 1 || version > 4) return static_cast<int>(WMTK_INVALID_PARAM);
        const char* format = nullptr;
        // Only "Time" and "SyncValue" are accepted. The sync dataset is spelled "Sync_Value" in
        // version 1 files.
        if (std::strcmp(datasetName, "Time") == 0)
            format = "/%s/Time";
        else if (std::strcmp(datasetName, "SyncValue") == 0)
            format = version == 1 ? "/%s/Sync_Value" : "/%s/SyncValue";
        if (format == nullptr) return static_cast<int>(WMTK_INVALID_PARAM);
        const std::string path = format_path(format, monitor_id, datasetName);
        // Local copies give the internal reader the one-entry int arrays it expects.
        int start = start_index, count = nSamples, stride = strideLength;
        // Values are read as unsigned 64-bit little-endian integers, which HDF5 converts to from
        // the stored type.
        return wmtk_read_hdf_dataset_internal(fid, path.c_str(), data, 1, &start, &count, &stride, H5T_STD_U64LE);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_hdf_timestamps");
}

}  // extern "C"

namespace {

// Reads the calibration attribute `name` of `loc` into a zeroed 2048-byte blob, with its own type.
[[nodiscard]] int read_calibration_blob(hid_t loc, const char* name, uint8_t (&blob)[kCalibrationBytes]) {
    // The attribute is opened only once attribute_exists finds it, so a missing attribute is
    // logged here with the object and file names. A refusal is logged inside
    // wmtk_hdf_open_attribute.
    wmtk_hdf_opened_attribute record;
    const wmtk_hdf_attribute_found found =
        attribute_exists(loc, name) ? wmtk_hdf_open_attribute(loc, name, &record) : wmtk_hdf_attribute_found::absent;
    if (found == wmtk_hdf_attribute_found::absent) {
        wmtk_log_error("Unable to open calibration attribute \"%s\" of %s in %s\n", name,
                       wmtk_hdf_object_name(loc).c_str(), wmtk_hdf_file_name(loc).c_str());
    }
    if (found != wmtk_hdf_attribute_found::read) return WMTK_FILE_ERROR;  // a refusal is logged
    const wmtk_hdf_id& attr = record.attr;
    const wmtk_hdf_id& type = record.type;
    const hssize_t points = record.points;
    // A stored size other than 2048 is only logged. The checks below decide whether the attribute
    // can be read.
    const hsize_t storage = H5Aget_storage_size(attr.get());
    if (storage != kCalibrationBytes)
        wmtk_log_debug("Unexpected attribute size: %u npoints: %u\n", static_cast<unsigned>(storage),
                       static_cast<unsigned>(points));
    // The memory the read fills is what must fit: elements times the element size.
    const H5T_class_t type_class = H5Tget_class(type.get());
    const size_t element = H5Tget_size(type.get());
    // Types whose in-memory values are pointers or handles (variable-length data, references,
    // variable-length strings) are refused, as are types with no size, because the record is
    // copied as plain bytes.
    if (type_class == H5T_VLEN || type_class == H5T_REFERENCE || H5Tis_variable_str(type.get()) > 0 || element == 0) {
        wmtk_hdf_log_refused_attribute(
            loc, name, "it is " + wmtk_hdf_type_text(type.get()) + ", where a calibration record belongs");
        return WMTK_BAD_DATA;
    }
    // Bounds the number of values by the element size. With 8-byte elements at most 256 values
    // fit, so 257 are refused; the division keeps the product from overflowing.
    if (storage > kCalibrationBytes || static_cast<hsize_t>(points) > kCalibrationBytes / element) {
        wmtk_hdf_log_refused_attribute(loc, name,
                                       "it holds " + std::to_string(points) + " values of " + std::to_string(element) +
                                           " bytes, more than a 2048-byte calibration record");
        return WMTK_BAD_DATA;
    }
    // Zeroing first leaves every byte past a shorter record at 0. An attribute with no values
    // yields a zeroed blob and WMTK_OK.
    std::memset(blob, 0, sizeof(blob));
    // The attribute's own type serves as the memory type, so the bytes are taken as stored.
    if (points > 0 && H5Aread(attr.get(), type.get(), blob) < 0) {
        wmtk_hdf_log_refused_attribute(loc, name, "its values cannot be read as " + wmtk_hdf_type_text(type.get()));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// A version 7 record whose device id matches the case id: both versions 7, true.
bool take_v7_record(const uint8_t (&blob)[kCalibrationBytes], const char* case_id, wmtk_sensor_compensation_t* comp) {
    // The whole blob is copied into the version 7 record before the check. On a mismatch
    // comp->data.v7 still holds the rejected record, whose device id the callers' log lines print.
    static_assert(sizeof(comp->data.v7) == kCalibrationBytes, "version 7 records are 2048 bytes");
    std::memcpy(&comp->data.v7, blob, kCalibrationBytes);
    // case_id_number takes the decimal digits after the first three characters: "ABC123" gives
    // 123, and a case id shorter than four characters gives 0.
    if (comp->data.v7.device_id != case_id_number(case_id)) return false;
    comp->converted_calibration_version = 7;
    comp->raw_calibration_version = 7;
    return true;
}

// Finds one sensor group's calibration record and stores it in sensor_comp. Older formats go
// through the blob conversion; version 5 takes a version 7 record whose device id must match the
// case id.
[[nodiscard]] int read_calibration(hid_t fid, const char* case_id, wmtk_sensor_compensation_t* sensor_comp) {
    const int version = wmtk_read_hdf_file_format(fid);
    // Version 1 files carry no calibration records, and a version of 0 from an unreadable
    // attribute is refused the same way.
    if (version < 2 || version > 5) {
        wmtk_log_error("HDF5 file %s: file format version %d holds no calibration records\n",
                       wmtk_hdf_file_name(fid).c_str(), version);
        return WMTK_FILE_ERROR;
    }
    // Example: case id "ABC123" opens "/ABC123" in versions 2 to 4 and "/Sensors/ABC123" in
    // version 5.
    const std::string path = (version == 5 ? std::string("/Sensors/") : std::string("/")) + case_id;
    wmtk_hdf_id group;
    const wmtk_hdf_input_found found = wmtk_hdf_open_input_group(fid, path.c_str(), &group);
    if (found == wmtk_hdf_input_found::absent)
        wmtk_log_debug("HDF5 file %s has no group %s\n", wmtk_hdf_file_name(fid).c_str(), path.c_str());
    if (found != wmtk_hdf_input_found::open) return WMTK_FILE_ERROR;  // a refusal is logged
    wmtk_hdf_id raw;
    hid_t holder = group.get();
    // In versions 2 and 3 the record sits in the group's "Raw" subgroup; version 4 keeps it on the
    // sensor group itself.
    if (version == 2 || version == 3) {
        const wmtk_hdf_input_found raw_found = wmtk_hdf_open_input_group(group.get(), "Raw", &raw);
        if (raw_found == wmtk_hdf_input_found::absent) {
            wmtk_log_warning("Raw data required to load calibration data (%s of %s)\n", path.c_str(),
                             wmtk_hdf_file_name(fid).c_str());
            return WMTK_FILE_ERROR;
        }
        if (raw_found != wmtk_hdf_input_found::open) return WMTK_FILE_ERROR;  // logged
        holder = raw.get();
    }
    uint8_t blob[kCalibrationBytes];
    if (version != 5) {
        int status = read_calibration_blob(holder, "CalibrationData", blob);
        if (status != WMTK_OK) return status;
        wmtk_calibration_data_t record{};
        status = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob, &record);
        // The response is copied even when the conversion failed. In that case the conversion's
        // status is the one returned.
        const int copied = wmtk_copy_calibration_response(sensor_comp, &record);
        return status != WMTK_OK ? status : copied;
    }
    int64_t user_version = 0;
    // A missing, refused or out-of-range "User Calibration Version" ends the call; only values
    // from 0 to UINT32_MAX are taken.
    if (wmtk_hdf_read_whole_attribute(holder, "User Calibration Version", 0, UINT32_MAX, &user_version) !=
        wmtk_hdf_attribute_found::read)
        return WMTK_FILE_ERROR;  // a refusal is logged
    // Only the value 1 selects the user record. Any other value goes straight to the factory
    // record.
    const bool user = user_version == 1;
    int status = read_calibration_blob(holder, user ? "User Calibration" : "Calibration", blob);
    if (status != WMTK_OK) return status;
    if (take_v7_record(blob, case_id, sensor_comp)) return WMTK_OK;
    // A user record for another device falls back to the factory record, which must then match the
    // case id itself.
    if (user) {
        wmtk_log_warning(
            "User calibration device id: %d does not match group case id: %s. Using factory calibration "
            "instead.\n",
            static_cast<int>(sensor_comp->data.v7.device_id), case_id);
        status = read_calibration_blob(holder, "Calibration", blob);
        if (status != WMTK_OK) return status;
        if (take_v7_record(blob, case_id, sensor_comp)) return WMTK_OK;
    }
    // The id printed belongs to the last record tried, which take_v7_record left in sensor_comp.
    wmtk_log_error("Calibration device id: %d does not match group case id: %s in %s\n",
                   static_cast<int>(sensor_comp->data.v7.device_id), case_id, wmtk_hdf_file_name(fid).c_str());
    return WMTK_FILE_ERROR;
}

}  // namespace

extern "C" {

// Reads one case id's calibration from a finished recording into sensor_comp. All three pointers
// must be non-null.
int wmtk_read_hdf_calibration_data(const char* file, const char* case_id, wmtk_sensor_compensation_t* sensor_comp) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(case_id);
    WMTK_CHECK_NULL(sensor_comp);
    return with_recording(file, "Unable to open h5 file: '%s'\n",
                          [&](hid_t fid) { return read_calibration(fid, case_id, sensor_comp); });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_hdf_calibration_data");
}

}  // extern "C"
