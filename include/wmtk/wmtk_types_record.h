/* The sample record. */
#ifndef WMTK_TYPES_RECORD_H
#define WMTK_TYPES_RECORD_H

#include <stdint.h>

#endif /* WMTK_TYPES_RECORD_H */
