/* Sample forms and fixed-point scaling shared with the sensor firmware. */
#ifndef V2_COMMON_H
#define V2_COMMON_H

#include <stdint.h>

#endif /* V2_COMMON_H */
