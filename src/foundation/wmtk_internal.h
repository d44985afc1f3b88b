// Declarations shared by the kit's own sources; never installed.
#pragma once

#include <wmtk/wmtk_status.h>

#include "foundation/wmtk_logging.h"

// Reports a null required pointer with the source file's base name and line, then returns 33.
#define WMTK_CHECK_NULL(p)                                                                        \
    do {                                                                                          \
        if ((p) == nullptr) {                                                                     \
            wmtk_log_null_pointer_error(WMTK_LOG_FILE, __LINE__, "parameter '%s' is null\n", #p); \
            return WMTK_NULL_PARAMETER_ERROR;                                                     \
        }                                                                                         \
    } while (0)
