// The HDF5 output interface: each call picks the layout by the first entry's generation and hands
// the work to the first- or second-generation writer.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "data_app_hdf.cpp"
#include "recording/hdf/data_app_hdf_dispatch.h"

#include <cinttypes>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_device_info.h"
#include "foundation/wmtk_internal.h"
#include "recording/hdf/data_app_v1_hdf.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

hid_t wmtk_create_file_hdf3(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress_data,
                            bool store_all_sensors) try {
    wmtk_hdf_quiet quiet;
    if (filename == nullptr || info == nullptr) return -1;
    if (nMonitors < 1) {
        wmtk_log_error("Attempted to create a file containing no sensor data.");
        return -1;
    }
    if (wmtk_is_second_generation(info[0])) {
        return wmtk_create_file_hdf_v2(filename, info, nMonitors, compress_data, store_all_sensors);
    }
    return wmtk_create_file_hdf_v1(filename, info, nMonitors);
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_create_file_hdf3");
    return -1;
}

hid_t wmtk_create_file_hdf2(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress_data) try {
    wmtk_hdf_quiet quiet;
    return wmtk_create_file_hdf3(filename, info, nMonitors, compress_data, false);
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_create_file_hdf2");
    return -1;
}

hid_t wmtk_create_file_hdf(const char* filename, wmtk_device_info_t* info, int nMonitors) try {
    wmtk_hdf_quiet quiet;
    return wmtk_create_file_hdf3(filename, info, nMonitors, false, false);
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_create_file_hdf");
    return -1;
}

int wmtk_write_record_list_hdf2(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records, int sampleNumber,
                                int nDevices, int nSamples, bool store_raw, bool store_si, bool store_filtered,
                                bool compress, bool store_all_sensors) {
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    if (wmtk_is_second_generation(info[0])) {
        wmtk_log_debug("Writing v2 record list\n");
        return wmtk_write_record_list_hdf_v2(file_handle, info, records, sampleNumber, nDevices, nSamples, compress,
                                             store_all_sensors);
    }
    return wmtk_write_record_list_hdf_v1(file_handle, info, records, sampleNumber, nDevices, nSamples, store_raw,
                                         store_si, store_filtered, compress);
}

int wmtk_write_record_list_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records, int sampleNumber,
                               int nDevices, int nSamples, bool store_raw, bool store_si, bool compress) try {
    wmtk_hdf_quiet quiet;
    return wmtk_write_record_list_hdf2(file_handle, info, records, sampleNumber, nDevices, nSamples, store_raw,
                                       store_si, false, compress, false);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_record_list_hdf");
}

int wmtk_write_record_hdf2(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records, int sampleNumber,
                           int nDevices, bool store_raw, bool store_si, bool store_filtered, bool compress) try {
    wmtk_hdf_quiet quiet;
    return wmtk_write_record_list_hdf2(file_handle, info, records, sampleNumber, nDevices, 1, store_raw, store_si,
                                       store_filtered, compress, false);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_record_hdf2");
}

int wmtk_write_record_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records, int sampleNumber,
                          int nDevices, bool store_raw, bool store_si, bool compress) try {
    wmtk_hdf_quiet quiet;
    return wmtk_write_record_hdf2(file_handle, info, records, sampleNumber, nDevices, store_raw, store_si, false,
                                  compress);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_record_hdf");
}

namespace {

// Opens and closes every dataset below the object the hard link `name` of `loc` names, each once.
// False when memory ran out and the walk stopped early.
bool close_datasets_below(hid_t loc, const char* name) {
    return wmtk_hdf_walk(loc, name, [](hid_t parent, const char* object, H5O_type_t type) {
        if (type == H5O_TYPE_DATASET) wmtk_hdf_id dataset(H5Dopen2(parent, object, H5P_DEFAULT), H5Dclose);
        return false;
    });
}

}  // namespace

herr_t wmtk_close_datasets(hid_t loc_id, const char* name, const H5L_info_t* info, void* opdata) try {
    wmtk_hdf_quiet quiet;
    (void)opdata;
    if (name == nullptr) return 0;
    // Called by hand with a path (no link information): every link on it must be a hard link.
    const bool hard = info != nullptr ? info->type == H5L_TYPE_HARD : wmtk_hdf_link_exists(loc_id, name);
    // A walk that stopped part way is the call failing: a positive value would end a link
    // iteration as if it had succeeded.
    if (hard && !close_datasets_below(loc_id, name)) {
        wmtk_log_error("wmtk_close_datasets: out of memory\n");
        return -1;
    }
    return 0;
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_close_datasets");
    return -1;
}

int wmtk_close_file_hdf(hid_t file) try {
    wmtk_hdf_quiet quiet;
    // Pending rows first, then every object visited and closed, the file, and the library.
    int status = wmtk_hdf_close_writer_file(file);
    (void)close_datasets_below(file, "/");  // a walk cut short leaves objects for the shutdown to close
    if (wmtk_hdf_close_file_id(file) < 0) {
        wmtk_log_error("HDF error, H5Fclose(), %" PRId64 "\n", static_cast<int64_t>(file));
        status = WMTK_FILE_ERROR;
    }
    wmtk_hdf_shutdown_library();
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_close_file_hdf");
}
