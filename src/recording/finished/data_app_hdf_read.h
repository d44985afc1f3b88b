// What the readers of finished recordings share (data_app_hdf_read.cpp: format version, dataset
// shapes, samples, timestamps and calibration records; data_app_hdf_read_lists.cpp: the sensor
// lists): opening a file read-only for one call, and the small look-ups both make.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/wmtk_internal.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace hdf_read {

// Runs `body` on the file opened read-only, then closes it and shuts the library down. A file
// that is not HDF5 is logged as such; `open_failure` (with the file name) when the open fails.
template <typename Body>
[[nodiscard]] int with_recording(const char* file, const char* open_failure, Body&& body) {
    if (wmtk_hdf_is_hdf5(file) == 0) {
        wmtk_log_error("File %s is not in hdf format\n", file);
        return WMTK_INVALID_PARAM;
    }
    int status = WMTK_FILE_ERROR;
    if (wmtk_hdf_library_usable()) {
        hid_t fid = -1;
        H5E_BEGIN_TRY { fid = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT); }
        H5E_END_TRY;
        if (fid < 0) {
            wmtk_log_error(open_failure, file);
        } else {
            try {
                status = body(fid);
            } catch (const std::bad_alloc&) {
                wmtk_log_error("Out of memory reading %s\n", file);
                status = WMTK_MEMORY_ALLOCATION_ERROR;
            }
            H5Fclose(fid);
        }
    }
    wmtk_hdf_shutdown_library();
    return status;
}

// Whether `loc` has the attribute `name` (false as well when HDF5 cannot tell).
inline bool attribute_exists(hid_t loc, const char* name) {
    htri_t exists = -1;
    H5E_BEGIN_TRY { exists = H5Aexists_by_name(loc, ".", name, H5P_DEFAULT); }
    H5E_END_TRY;
    return exists > 0;
}

// The device id a case id carries: the decimal number after its first three characters.
inline uint32_t case_id_number(const char* case_id) {
    if (strnlen(case_id, 4) < 4) return 0;
    return static_cast<uint32_t>(std::strtoul(case_id + 3, nullptr, 10));
}

}  // namespace hdf_read
