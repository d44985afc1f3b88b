/* Enumerations shared with the sensor firmware. */
#ifndef V2_COMMON_ENUMS_H
#define V2_COMMON_ENUMS_H

#include <stdint.h>

#endif /* V2_COMMON_ENUMS_H */
