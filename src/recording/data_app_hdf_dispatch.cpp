// The HDF5 output interface: each call picks the layout by the first entry's generation and hands
// the work to the first- or second-generation writer.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "data_app_hdf.cpp"
#include "recording/data_app_hdf_dispatch.h"

#include <cinttypes>
#include <new>
#include <unordered_set>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_device_info.h"
#include "foundation/wmtk_internal.h"
#include "recording/data_app_v1_hdf.h"
#include "recording/data_app_v2_hdf.h"
#include "recording/data_app_guard.h"
#include "recording/wmtk_hdf_toolkit.h"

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

// The objects a walk has met, by address, and the groups it has still to look into.
struct object_walk {
    std::unordered_set<haddr_t> seen;
    std::vector<haddr_t> groups;
    // Takes the object a hard link names: false when it was met before.
    bool meet(hid_t loc, const char* name, haddr_t address) {
        if (!seen.insert(address).second) return false;
        H5O_info_t object{};
        if (H5Oget_info_by_name2(loc, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return false;
        if (object.type == H5O_TYPE_GROUP) {
            groups.push_back(address);
        } else if (object.type == H5O_TYPE_DATASET) {
            wmtk_hdf_id dataset(H5Dopen2(loc, name, H5P_DEFAULT), H5Dclose);
        }
        return true;
    }
};

herr_t walk_link(hid_t group, const char* name, const H5L_info_t* info, void* data) {
    if (info == nullptr || info->type != H5L_TYPE_HARD) return 0;
    try {
        static_cast<object_walk*>(data)->meet(group, name, info->u.address);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Opens and closes every dataset below the object a hard link `name` of `loc` names, through hard
// links only (a soft or external link is never followed: no other file is opened), each object
// once. Groups are remembered by address and looked into from a list, not by recursion, so a link
// back to a group above (a cycle) or deep nesting ends the walk normally. Best effort: running
// out of memory ends the walk early.
void close_datasets_below(hid_t loc, const char* name, haddr_t address) {
    object_walk walk;
    H5E_BEGIN_TRY {
        try {
            walk.meet(loc, name, address);
            while (!walk.groups.empty()) {
                const haddr_t next = walk.groups.back();
                walk.groups.pop_back();
                wmtk_hdf_id group(H5Oopen_by_addr(loc, next), H5Oclose);
                if (group) H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, walk_link, &walk);
            }
        } catch (const std::bad_alloc&) {
        }
    }
    H5E_END_TRY;
}

}  // namespace

herr_t wmtk_close_datasets(hid_t loc_id, const char* name, const H5L_info_t* info, void* opdata) try {
    wmtk_hdf_quiet quiet;
    (void)opdata;
    if (name == nullptr) return 0;
    H5L_info_t link{};
    if (info == nullptr) {
        // Called by hand with a path: every link on it must be a hard link too.
        if (wmtk_hdf_reach_path(loc_id, name) != wmtk_hdf_reach::hard) return 0;
        herr_t found = -1;
        H5E_BEGIN_TRY { found = H5Lget_info(loc_id, name, &link, H5P_DEFAULT); }
        H5E_END_TRY;
        if (found < 0) return 0;
        info = &link;
    }
    if (info->type == H5L_TYPE_HARD) close_datasets_below(loc_id, name, info->u.address);
    return 0;
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_close_datasets");
    return -1;
}

int wmtk_close_file_hdf(hid_t file) try {
    wmtk_hdf_quiet quiet;
    // Pending rows first, then every object visited and closed, the file, and the library.
    int status = wmtk_hdf_close_writer_file(file);
    H5O_info_t root{};
    herr_t found = -1;
    H5E_BEGIN_TRY { found = H5Oget_info_by_name2(file, "/", &root, H5O_INFO_BASIC, H5P_DEFAULT); }
    H5E_END_TRY;
    if (found >= 0) close_datasets_below(file, "/", root.addr);
    if (wmtk_hdf_close_file_id(file) < 0) {
        wmtk_log_error("HDF error, H5Fclose(), %" PRId64 "\n", static_cast<int64_t>(file));
        status = WMTK_FILE_ERROR;
    }
    wmtk_hdf_shutdown_library();
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_close_file_hdf");
}
