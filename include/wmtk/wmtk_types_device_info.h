/* Device information record and related public types. */
#ifndef WMTK_TYPES_DEVICE_INFO_H
#define WMTK_TYPES_DEVICE_INFO_H

#include <stdint.h>

#endif /* WMTK_TYPES_DEVICE_INFO_H */
