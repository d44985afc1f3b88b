/* Public types shared with the sensor firmware. */
#ifndef V2_PUBLIC_TYPES_H
#define V2_PUBLIC_TYPES_H

#include <stdint.h>

#endif /* V2_PUBLIC_TYPES_H */
