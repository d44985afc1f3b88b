/* The streaming context: lifecycle, correlation queue location and log dumps. */
#ifndef WMTK_API_CONTEXT_H
#define WMTK_API_CONTEXT_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_context.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_foundation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new registered context, zero-filled but for its version stamp and 36 queue headers; null
 * when it cannot be allocated or all 256 registry slots are taken. */
WMTK_API wmtk_ctx_t wmtk_ctx_allocate_new_context(void);
/* 0 for a live context, 33 for null, 16 for one that was never allocated or was freed. */
WMTK_API int wmtk_ctx_check_handle(wmtk_ctx_t h);
/* Resets the access point slots, the streaming counters and the sensor slots. */
WMTK_API int wmtk_ctx_initialize_context(wmtk_ctx_t context);
/* Closes every access point and sensor handle of the context; data are kept. */
WMTK_API int wmtk_ctx_disconnect(wmtk_ctx_t context);
/* Releases the context and unregisters it; the queue files stay on disk. */
WMTK_API int wmtk_ctx_free_context(wmtk_ctx_t context);
/* Releases the process's USB library context; call it last. */
WMTK_API int wmtk_exit(void);
/* Prefix of the correlation queue files created from now on (a directory ends with its
 * separator); fewer than 4096 characters. */
WMTK_API int wmtk_ctx_set_correlation_fifo_temp_directory(const char* directory);

/* Readable dumps to the kit's log at `level` (nothing is written below the log threshold). */
WMTK_API int wmtk_log_device_info(uint32_t device_id, wmtk_device_info_t* info_ptr, WMTK_Logging_Level level);
WMTK_API int wmtk_log_context(wmtk_ctx_t context, WMTK_Logging_Level level);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CONTEXT_H */
