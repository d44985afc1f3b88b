// Dispatch of raw recordings to the information reader and the button search of their format.
// Split off from data_app.cpp; its lines keep that name.
#define WMTK_LOG_FILE "data_app.cpp"
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_api_v2_buttons.h>

#include "recording/common/data_app.h"
#include "recording/pipeline/data_app_file_info.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_info.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"

namespace {

using wmtk::recording::kMagicLength;
using wmtk::recording::version_of_magic;

using InfoReader = int (*)(FILE*, wmtk_recording_info_t*);

// The information reader of a version, or null for versions without one.
InfoReader info_reader(wmtk_file_version_t version) {
    // Only these four versions have an information reader; any other version maps to null, which
    // both callers below treat as unsupported.
    switch (version) {
        case WMTK_FILE_VERSION_0005: return wmtk_read_file_info_0005;
        case WMTK_FILE_VERSION_0006: return wmtk_read_file_info_0006;
        case WMTK_FILE_VERSION_0007: return wmtk_read_file_info_0007;
        case WMTK_FILE_VERSION_2001: return wmtk_read_file_info_2001;
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

// The function-try-block turns any exception into a status through
// wmtk_status_of_current_exception, so none crosses the C boundary; no block plan is asked for.
int wmtk_read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info) try {
    return wmtk::recording::read_raw_file_info(file, recording_info, nullptr);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_raw_file_info");
}

// Reads from the caller's open stream with damage reporting on.
int wmtk_read_file_info(FILE* fin, wmtk_recording_info_t* recording_info) try {
    return wmtk::recording::read_file_info(fin, recording_info, true);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_file_info");
}

}  // extern "C"

// Opens `file` by path, reads its magic to pick the version, rewinds and hands the stream to that
// version's reader; the stream is closed on every path after a successful open.
int wmtk::recording::read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info,
                                        wmtk::v1file::BlockPlan* plan, bool before_conversion, V2HandOver* v2) {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return WMTK_FILE_ERROR;
    // One byte beyond the magic stays zero, so the buffer is always terminated; a short read
    // leaves the missing bytes zero, and only a read of zero bytes fails.
    char magic[kMagicLength + 1] = {};
    if (std::ferror(f) || fseeko(f, 0, SEEK_SET) != 0 || std::fread(magic, 1, kMagicLength, f) == 0) {
        std::fclose(f);
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("File version: %.8s\n", magic);
    // Kept when no reader exists, so an unknown magic returns WMTK_UNSUPPORTED_DATA_FILE_VERSION
    // rather than a file error.
    int status = WMTK_UNSUPPORTED_DATA_FILE_VERSION;
    const wmtk_file_version_t version = version_of_magic(magic);
    InfoReader reader = info_reader(version);
    if (reader == nullptr) {
        wmtk_log_error("Error reading file info from %s\n", file);
    } else if (fseeko(f, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        status = WMTK_FILE_ERROR;
    } else {
        // A "WMTK0007" recording's plan of its DATA blocks goes to the caller that asks for it.
        if (plan != nullptr && version == WMTK_FILE_VERSION_0007) {
            status = wmtk::v1file::read_file_info_v1(f, recording_info, version, true, plan);
        } else if (version == WMTK_FILE_VERSION_2001 && before_conversion && v2 != nullptr) {
            status = read_file_info_2001(f, recording_info, InfoReport::kBeforeConversion, &v2->calibration_lost,
                                         nullptr, v2->timeline.get());
            v2->read = status == WMTK_OK;
            if (v2->read) v2->info = *recording_info;
        } else if (version == WMTK_FILE_VERSION_2001) {
            // kBeforeConversion or kAll, depending on `before_conversion`.
            status = read_file_info_2001(f, recording_info,
                                         before_conversion ? InfoReport::kBeforeConversion : InfoReport::kAll);
        } else {
            // Versions 0005 and 0006, and 0007 when no plan is asked for, go through the table's
            // reader.
            status = reader(f, recording_info);
        }
    }
    std::fclose(f);
    return status;
}

// Unlike the path variant, the version comes from wmtk_get_wmtk_file_version_fh, and the table's
// reader only checks that the version is supported; the read itself goes to the "2001" reader or
// to read_file_info_v1.
int wmtk::recording::read_file_info(FILE* fin, wmtk_recording_info_t* recording_info, bool report_damage) {
    WMTK_CHECK_NULL(fin);
    WMTK_CHECK_NULL(recording_info);
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    const int status = wmtk_get_wmtk_file_version_fh(fin, &version);
    if (status != WMTK_OK) return status;
    // The version check may have moved the stream, so it is rewound before any reader runs.
    if (fseeko(fin, 0, SEEK_SET) != 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    InfoReader reader = info_reader(version);
    if (reader == nullptr) {
        // An unsupported version gives WMTK_INVALID_PARAM here, where the path variant returns
        // WMTK_UNSUPPORTED_DATA_FILE_VERSION.
        wmtk_log_error("Unsupported file format for wmtk_read_file_info. Requires version 5 or later\n");
        return WMTK_INVALID_PARAM;
    }
    if (version == WMTK_FILE_VERSION_2001) {
        // With `report_damage` false, kNone replaces kAll.
        return read_file_info_2001(fin, recording_info, report_damage ? InfoReport::kAll : InfoReport::kNone);
    }
    return wmtk::v1file::read_file_info_v1(fin, recording_info, version, report_damage);
}

extern "C" {

int wmtk_read_raw_file_info_num_samples(const char* file, uint32_t* dest) try {
    WMTK_CHECK_NULL(dest);
    wmtk_recording_info_t info;
    // The information is zeroed before the read, and `dest` is written only when the read
    // succeeds.
    std::memset(&info, 0, sizeof info);
    const int status = wmtk_read_raw_file_info(file, &info);
    // The sample count is cast to 32 bits.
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

// Only versions 0007 and 2001 have a button search; the version is read from the path, and
// `description_size` reaches only the "2001" search.
int wmtk_find_button_transition(const char* file, wmtk_recording_info_t* recording_info,
                                uint64_t* time_of_button_transition, int64_t* start_position, uint8_t mode,
                                char* BYTE_ARRAY, int description_size) try {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    WMTK_CHECK_NULL(time_of_button_transition);
    WMTK_CHECK_NULL(start_position);
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    const int status = wmtk_get_wmtk_file_version(file, &version);
    if (status != WMTK_OK) return status;
    if (version == WMTK_FILE_VERSION_0007) {
        return wmtk_find_button_transition_0007(file, recording_info, time_of_button_transition, start_position, mode,
                                                BYTE_ARRAY);
    }
    if (version == WMTK_FILE_VERSION_2001) {
        return wmtk_find_button_transition_2001(file, recording_info, time_of_button_transition, start_position, mode,
                                                BYTE_ARRAY, description_size);
    }
    // Any other version, including one that was detected successfully, ends here with
    // WMTK_FILE_ERROR.
    wmtk_log_error("unable to find button transitions in this version of the file format\n");
    return WMTK_FILE_ERROR;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_button_transition");
}

}  // extern "C"
