/* The generation tag of an access point or sensor handle, on which every device operation
 * dispatches. Stored (4 bytes) inside the handles and so inside the context image. */
#ifndef WMTK_TYPES_HANDLE_H
#define WMTK_TYPES_HANDLE_H

#include "wmtk_export.h"
#include "wmtk_types_foundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum wmtk_handle_version_t WMTK_ENUM_BASE {
    WMTK_UNKNOWN_HANDLE_VERSION = 0, /* closed or never opened */
    WMTK_V1_HANDLE = 1,              /* first-generation device open */
    WMTK_V2_HANDLE = 2               /* second-generation device open */
} wmtk_handle_version_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_handle_version_t) == 4, "wmtk_handle_version_t is stored in 4 bytes");

#endif /* WMTK_TYPES_HANDLE_H */
