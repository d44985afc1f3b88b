/* Exported functions: vocabulary. */
#ifndef WMTK_API_VOCABULARY_H
#define WMTK_API_VOCABULARY_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_vocabulary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name of a first-generation sensor error id ("E_OK", ...), "E_UNKNOWN" for a number outside
 * the list. The text is constant and owned by the library. */
WMTK_API const char* wmtk_monitor_error_id_str(wmtk_monitor_error_id_t id);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_VOCABULARY_H */
