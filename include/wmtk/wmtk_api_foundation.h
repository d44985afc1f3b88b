/* Status texts, logging, time and small utilities. */
#ifndef WMTK_API_FOUNDATION_H
#define WMTK_API_FOUNDATION_H

#include <stdint.h>
#include <sys/time.h>

#include "wmtk_export.h"
#include "wmtk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes */
WMTK_API const char* wmtk_strerror(WMTK_Status status);
WMTK_API WMTK_Status_Severity wmtk_error_severity(int status);

/* Logging */
WMTK_API int wmtk_set_log_level(int level);
WMTK_API int set_wmtk_log_level(int level);
WMTK_API int wmtk_set_log_file(const char* path);
WMTK_API int wmtk_close_log_file(void);
WMTK_API const char* wmtk_logging_level_t_str(int level);
WMTK_API int wmtk_log(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_logl(int level, const char* fmt, ...) WMTK_PRINTF(2, 3);
WMTK_API int wmtk_log_debug(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_info(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_warning(const char* fmt, ...) WMTK_PRINTF(1, 2);
WMTK_API int wmtk_log_error(const char* fmt, ...) WMTK_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_FOUNDATION_H */
