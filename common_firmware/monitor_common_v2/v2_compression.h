/* Compressed sample block shared with the sensor firmware. */
#ifndef V2_COMPRESSION_H
#define V2_COMPRESSION_H

#include <stdint.h>

#endif /* V2_COMPRESSION_H */
