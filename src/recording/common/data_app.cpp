// Conversion options and identification of raw recordings by their magic.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_recording.h>

#include "recording/common/data_app.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"

namespace {

using wmtk::recording::kMagicLength;

struct MagicEntry {
    const char* magic;
    wmtk_file_version_t version;
};

// Only these nine magics are recognised. Each text is exactly kMagicLength characters, and only
// that many bytes are compared, so the terminating zero of the literal plays no part.
constexpr MagicEntry kMagics[] = {
    {"WMTK0000", WMTK_FILE_VERSION_0000}, {"WMTK0001", WMTK_FILE_VERSION_0001}, {"WMTK0002", WMTK_FILE_VERSION_0002},
    {"WMTK0003", WMTK_FILE_VERSION_0003}, {"WMTK0004", WMTK_FILE_VERSION_0004}, {"WMTK0005", WMTK_FILE_VERSION_0005},
    {"WMTK0006", WMTK_FILE_VERSION_0006}, {"WMTK0007", WMTK_FILE_VERSION_0007}, {"WMTK2001", WMTK_FILE_VERSION_2001},
};

}  // namespace

// Linear search. `magic` must point at kMagicLength readable bytes and need not be
// zero-terminated.
wmtk_file_version_t wmtk::recording::version_of_magic(const char* magic) {
    for (const MagicEntry& entry : kMagics) {
        if (std::memcmp(magic, entry.magic, kMagicLength) == 0) return entry.version;
    }
    return WMTK_FILE_VERSION_UNKNOWN;
}

extern "C" {

// Zeroing first makes every field not set below false, zero or null. The defaults then store SI
// and filtered values, write compressed HDF5 and comma-delimited CSV, and dechop the raw
// magnetometer. Any exception becomes a returned status.
int wmtk_initialize_file_conversion_parameters(wmtk_file_conversion_parameter_t* params) try {
    WMTK_CHECK_NULL(params);
    std::memset(params, 0, sizeof *params);
    params->store_si = true;
    params->store_filtered = true;
    params->format_hdf = true;
    params->compress = true;
    params->csv_delimiter = ',';
    std::strcpy(params->timezone_string, "Unknown");
    params->dechop_raw_magnetometer = true;
    params->orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_initialize_file_conversion_parameters");
}

int wmtk_release_conversion_parameters(wmtk_file_conversion_parameter_t* params) try {
    if (params == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "conversion parameters file");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    if (params->files_to_convert == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "file array");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    // Frees each of the nFiles names and then the array; when nFiles is zero or below, only the
    // array is freed.
    for (int32_t i = 0; i < params->nFiles; ++i) std::free(params->files_to_convert[i]);
    std::free(params->files_to_convert);
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_release_conversion_parameters");
}

int wmtk_get_wmtk_file_version_fh(FILE* file_handle, wmtk_file_version_t* version) try {
    WMTK_CHECK_NULL(file_handle);
    WMTK_CHECK_NULL(version);
    // The position is saved so that the check leaves the stream where the caller had it. Failing
    // to read it or to rewind is a file error before anything is read.
    const off_t position = ftello(file_handle);
    if (position < 0 || fseeko(file_handle, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // Zeroed, so that a short read never matches a magic.
    char magic[kMagicLength + 1] = {};
    const std::size_t got = std::fread(magic, 1, kMagicLength, file_handle);
    // The stream is put back even after a short read, before the read is judged.
    if (fseeko(file_handle, position, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // A file shorter than the magic and an unknown magic both return WMTK_FILE_ERROR, leaving
    // *version untouched.
    if (got < kMagicLength) return WMTK_FILE_ERROR;
    const wmtk_file_version_t found = wmtk::recording::version_of_magic(magic);
    if (found == WMTK_FILE_VERSION_UNKNOWN) return WMTK_FILE_ERROR;
    *version = found;
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_wmtk_file_version_fh");
}

int wmtk_get_wmtk_file_version(const char* filepath, wmtk_file_version_t* version) try {
    WMTK_CHECK_NULL(filepath);
    WMTK_CHECK_NULL(version);
    *version = WMTK_FILE_VERSION_UNKNOWN;
    FILE* f = std::fopen(filepath, "rb");
    if (f == nullptr) return WMTK_FILE_ERROR;
    int status = WMTK_FILE_ERROR;
    // Once the file is open, it is closed on every path, and the status of the handle-based check
    // is passed on.
    if (!std::ferror(f)) status = wmtk_get_wmtk_file_version_fh(f, version);
    std::fclose(f);
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_wmtk_file_version");
}

}  // extern "C"
