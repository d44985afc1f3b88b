/* Exported functions: v2_commands. */
#ifndef WMTK_API_V2_COMMANDS_H
#define WMTK_API_V2_COMMANDS_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_V2_COMMANDS_H */
