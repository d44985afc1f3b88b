// Declarations shared by the kit's own sources; never installed.
#pragma once

#include <wmtk/wmtk_status.h>

#include "foundation/wmtk_logging.h"

// Reports a null required pointer with the source file's base name and line, then returns
// WMTK_NULL_PARAMETER_ERROR.
#define WMTK_CHECK_NULL(p)                                                                        \
    do {                                                                                          \
        if ((p) == nullptr) {                                                                     \
            wmtk_log_null_pointer_error(WMTK_LOG_FILE, __LINE__, "parameter '%s' is null\n", #p); \
            return WMTK_NULL_PARAMETER_ERROR;                                                     \
        }                                                                                         \
    } while (0)

// The text of a status as the kit's calls return it (an int), for log lines.
inline const char* wmtk_status_text(int status) { return wmtk_strerror(static_cast<WMTK_Status>(status)); }

// Runs a call that returns a status and returns that status from the calling function unless it
// is WMTK_OK.
#define WMTK_RETURN_IF_FAILED(call)                                                         \
    do {                                                                                    \
        const int wmtk_return_if_failed_status_ = (call);                                   \
        if (wmtk_return_if_failed_status_ != WMTK_OK) return wmtk_return_if_failed_status_; \
    } while (0)
