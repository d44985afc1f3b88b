/* The streaming context image: the whole context written to a file and read back into a
 * disconnected context, which then re-programs the attached access points from it. */
#ifndef WMTK_API_CONTEXT_IMAGE_H
#define WMTK_API_CONTEXT_IMAGE_H

#include "wmtk_export.h"
#include "wmtk_types_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the context (12,702,720 bytes, its in-memory layout; pointer fields written as zero) to
 * `filepath`, created or truncated: WMTK_OK, WMTK_FILE_ERROR (20) when the file cannot be written.
 * Any state; the context is not changed. */
WMTK_API int wmtk_ctx_persist_context_to_disk(wmtk_ctx_t context, const char* filepath);
/* Reads an image into a disconnected context and re-applies it to the attached access points,
 * matched to the image's by id; the context is left disconnected. WMTK_INVALID_PARAM (1) while the context has an open
 * link; WMTK_FILE_ERROR (20) for a file that cannot be read or is too short (the context is then left as it was), and
 * WMTK_FILE_ERROR (20) for a file that changes while it is read (the context is then left empty, as
 * allocated); WMTK_UNEXPECTED_STRUCTURE_VALUE (41) or WMTK_CORRUPT_CONTEXT (43) for an image that
 * cannot be a context, such as one holding a value outside an enumeration (the context is then left
 * as it was); WMTK_UNABLE_TO_MATCH_EXPECTED_AP_IDS (61) when an access point of the image is not
 * attached; WMTK_UNSUPPORTED_AP_HANDLE_VERSION (64) for a second-generation image,
 * WMTK_HANDLE_VERSION_UNKNOWN (69) for an image without access points; else the status of the re-programming. */
WMTK_API int wmtk_ctx_restore_context_from_disk(wmtk_ctx_t context, const char* filepath);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CONTEXT_IMAGE_H */
