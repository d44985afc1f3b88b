/* Exported functions: v2_commands.
 *
 * The second-generation link and its commands are internal (src/device/wmtk_l1_v2_commands.h);
 * the sensor-handle forms that applications call will be declared here with the sensor handle. */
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
