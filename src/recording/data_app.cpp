// Conversion options, identification of raw recordings by their magic and dispatch to the
// reader of each format.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_api_v2_buttons.h>

#include "recording/data_app.h"
#include "recording/data_app_v1.h"
#include "recording/data_app_v2_info.h"
#include "foundation/wmtk_internal.h"
#include "recording/data_app_guard.h"

namespace {

// Each magic is compared as exactly this many bytes, with no terminator. The read buffers below
// hold one byte more and start zeroed.
constexpr std::size_t kMagicLength = 8;

struct MagicEntry {
    const char* magic;
    wmtk_file_version_t version;
};

// version_of_magic searches this table in order. Versions 0000 to 0004 are recognised here, so the
// version queries succeed for them. They still have no information reader.
constexpr MagicEntry kMagics[] = {
    {"WMTK0000", WMTK_FILE_VERSION_0000}, {"WMTK0001", WMTK_FILE_VERSION_0001}, {"WMTK0002", WMTK_FILE_VERSION_0002},
    {"WMTK0003", WMTK_FILE_VERSION_0003}, {"WMTK0004", WMTK_FILE_VERSION_0004}, {"WMTK0005", WMTK_FILE_VERSION_0005},
    {"WMTK0006", WMTK_FILE_VERSION_0006}, {"WMTK0007", WMTK_FILE_VERSION_0007}, {"WMTK2001", WMTK_FILE_VERSION_2001},
};

using InfoReader = int (*)(FILE*, wmtk_recording_info_t*);

// The information reader of a version, or null for versions without one.
InfoReader info_reader(wmtk_file_version_t version) {
    // Only these four versions get a reader. Everything else, including the recognised versions
    // 0000 to 0004 and WMTK_FILE_VERSION_UNKNOWN, falls to the null default.
    switch (version) {
        case WMTK_FILE_VERSION_0005: return wmtk_read_file_info_0005;
        case WMTK_FILE_VERSION_0006: return wmtk_read_file_info_0006;
        case WMTK_FILE_VERSION_0007: return wmtk_read_file_info_0007;
        case WMTK_FILE_VERSION_2001: return wmtk_read_file_info_2001;
        default: return nullptr;
    }
}

// The caller must supply at least kMagicLength readable bytes. For example, "WMTK0006" yields
// WMTK_FILE_VERSION_0006, while "WMTK0008" or a zero-padded short read matches no entry and yields
// WMTK_FILE_VERSION_UNKNOWN.
wmtk_file_version_t version_of_magic(const char* magic) {
    for (const MagicEntry& entry : kMagics) {
        if (std::memcmp(magic, entry.magic, kMagicLength) == 0) return entry.version;
    }
    return WMTK_FILE_VERSION_UNKNOWN;
}

}  // namespace

extern "C" {

int wmtk_initialize_file_conversion_parameters(wmtk_file_conversion_parameter_t* params) try {
    WMTK_CHECK_NULL(params);
    // Zeroing first leaves every field not set below at zero, false or null. That includes
    // files_to_convert and nFiles.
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
    // Any exception becomes a status code, so nothing propagates across the C interface.
    return wmtk_status_of_current_exception("wmtk_initialize_file_conversion_parameters");
}

// Releasing parameters straight from wmtk_initialize_file_conversion_parameters reports
// WMTK_NULL_PARAMETER_ERROR, because the file array is still null. The entries and the array go to
// std::free, so they must come from the C allocator.
int wmtk_release_conversion_parameters(wmtk_file_conversion_parameter_t* params) try {
    if (params == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "conversion parameters file");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    if (params->files_to_convert == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "file array");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    // When nFiles is zero or negative, no entry is freed, but the array itself still is.
    for (int32_t i = 0; i < params->nFiles; ++i) std::free(params->files_to_convert[i]);
    std::free(params->files_to_convert);
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_release_conversion_parameters");
}

// The caller's stream position is saved, the magic is read from offset 0, and the position is
// restored. On success the caller sees the stream where it left it.
int wmtk_get_wmtk_file_version_fh(FILE* file_handle, wmtk_file_version_t* version) try {
    WMTK_CHECK_NULL(file_handle);
    WMTK_CHECK_NULL(version);
    const off_t position = ftello(file_handle);
    // A negative ftello result means the position could not be taken, so it could not be restored.
    // The stream is not touched in that case.
    if (position < 0 || fseeko(file_handle, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // Zeroed, so that a short read never matches a magic.
    char magic[kMagicLength + 1] = {};
    const std::size_t got = std::fread(magic, 1, kMagicLength, file_handle);
    // The position is restored before the read is judged, so a short read also returns the stream
    // to where it was.
    if (fseeko(file_handle, position, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // On every failure path here, *version keeps whatever the caller stored in it.
    if (got < kMagicLength) return WMTK_FILE_ERROR;
    const wmtk_file_version_t found = version_of_magic(magic);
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
    if (!std::ferror(f)) status = wmtk_get_wmtk_file_version_fh(f, version);
    std::fclose(f);
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_wmtk_file_version");
}

int wmtk_read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info) try {
    // A null plan means the version's own reader always runs.
    return wmtk::recording::read_raw_file_info(file, recording_info, nullptr);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_raw_file_info");
}

int wmtk_read_file_info(FILE* fin, wmtk_recording_info_t* recording_info) try {
    return wmtk::recording::read_file_info(fin, recording_info, true);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_file_info");
}

}  // extern "C"

// This accepts a read of 1 to 8 bytes. The unread bytes stay zero, so a file shorter than a magic
// gives WMTK_FILE_VERSION_UNKNOWN and then WMTK_UNSUPPORTED_DATA_FILE_VERSION, not
// WMTK_FILE_ERROR.
int wmtk::recording::read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info,
                                        wmtk::v1file::BlockPlan* plan) {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return WMTK_FILE_ERROR;
    char magic[kMagicLength + 1] = {};
    if (std::ferror(f) || fseeko(f, 0, SEEK_SET) != 0 || std::fread(magic, 1, kMagicLength, f) == 0) {
        std::fclose(f);
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("File version: %.8s\n", magic);
    int status = WMTK_UNSUPPORTED_DATA_FILE_VERSION;
    const wmtk_file_version_t version = version_of_magic(magic);
    // Versions below 0005 get no reader, so status stays WMTK_UNSUPPORTED_DATA_FILE_VERSION.
    InfoReader reader = version >= WMTK_FILE_VERSION_0005 ? info_reader(version) : nullptr;
    if (reader == nullptr) {
        wmtk_log_error("Error reading file info from %s\n", file);
    } else if (fseeko(f, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        status = WMTK_FILE_ERROR;
    } else {
        // A "WMTK0007" recording's plan of its DATA blocks goes to the caller that asks for it.
        status = plan != nullptr && version == WMTK_FILE_VERSION_0007
                     ? wmtk::v1file::read_file_info_v1(f, recording_info, version, true, plan)
                     : reader(f, recording_info);
    }
    // Once the file has been opened, every path after it closes it here.
    std::fclose(f);
    return status;
}

int wmtk::recording::read_file_info(FILE* fin, wmtk_recording_info_t* recording_info, bool report_damage) {
    WMTK_CHECK_NULL(fin);
    WMTK_CHECK_NULL(recording_info);
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    // This checks the magic and keeps the caller's position. The seek to 0 that follows is what
    // places the stream for the reader.
    const int status = wmtk_get_wmtk_file_version_fh(fin, &version);
    if (status != WMTK_OK) return status;
    if (fseeko(fin, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // Here the reader only decides whether a version is supported; the work goes to the format's
    // reader with report_damage. Versions 0000 to 0004 get WMTK_INVALID_PARAM here, where
    // read_raw_file_info reports WMTK_UNSUPPORTED_DATA_FILE_VERSION.
    InfoReader reader = info_reader(version);
    if (reader == nullptr) {
        wmtk_log_error("Unsupported file format for wmtk_read_file_info. Requires version 5 or later\n");
        return WMTK_INVALID_PARAM;
    }
    if (version == WMTK_FILE_VERSION_2001) return read_file_info_2001(fin, recording_info, report_damage);
    return wmtk::v1file::read_file_info_v1(fin, recording_info, version, report_damage);
}

extern "C" {

int wmtk_read_raw_file_info_num_samples(const char* file, uint32_t* dest) try {
    WMTK_CHECK_NULL(dest);
    wmtk_recording_info_t info;
    // Zeroing leaves every field the format's reader does not fill at zero.
    std::memset(&info, 0, sizeof info);
    const int status = wmtk_read_raw_file_info(file, &info);
    // *dest is written only on WMTK_OK. The cast keeps the low 32 bits of num_samples.
    if (status == WMTK_OK) *dest = static_cast<uint32_t>(info.num_samples);
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_raw_file_info_num_samples");
}

int wmtk_read_raw_file_info_sample_rate(const char* file, uint32_t* dest) try {
    WMTK_CHECK_NULL(dest);
    wmtk_recording_info_t info;
    std::memset(&info, 0, sizeof info);
    const int status = wmtk_read_raw_file_info(file, &info);
    if (status == WMTK_OK) *dest = info.device_info.sample_rate;
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_raw_file_info_sample_rate");
}

int wmtk_find_button_transition(const char* file, wmtk_recording_info_t* recording_info,
                                uint64_t* time_of_button_transition, int64_t* start_position, uint8_t mode,
                                char* BYTE_ARRAY, int description_size) try {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    WMTK_CHECK_NULL(time_of_button_transition);
    WMTK_CHECK_NULL(start_position);
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    // The version comes from the path, which opens and closes the file once before the format's
    // own search opens it again.
    const int status = wmtk_get_wmtk_file_version(file, &version);
    if (status != WMTK_OK) return status;
    if (version == WMTK_FILE_VERSION_0007) {
        return wmtk_find_button_transition_0007(file, recording_info, time_of_button_transition, start_position, mode,
                                                BYTE_ARRAY);
    }
    // Only the 2001 search receives description_size.
    if (version == WMTK_FILE_VERSION_2001) {
        return wmtk_find_button_transition_2001(file, recording_info, time_of_button_transition, start_position, mode,
                                                BYTE_ARRAY, description_size);
    }
    // Every version other than 0007 and 2001 gets WMTK_FILE_ERROR here, including those with
    // information readers.
    wmtk_log_error("unable to find button transitions in this version of the file format\n");
    return WMTK_FILE_ERROR;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_button_transition");
}

}  // extern "C"
