/* Exported functions: calibration. */
#ifndef WMTK_API_CALIBRATION_H
#define WMTK_API_CALIBRATION_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CALIBRATION_H */
