/* Calibration and compensation records. */
#ifndef WMTK_TYPES_CALIBRATION_H
#define WMTK_TYPES_CALIBRATION_H

#include <stdint.h>

#endif /* WMTK_TYPES_CALIBRATION_H */
