/* Exported functions: record.
 *
 * The sample record (wmtk_record_t, wmtk_types_record.h) is filled and read by the kit's own
 * decoders, compensation and writers; applications receive it from the streaming context. Its
 * helpers (empty record, finite checks) are internal to the kit. */
#ifndef WMTK_API_RECORD_H
#define WMTK_API_RECORD_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_RECORD_H */
