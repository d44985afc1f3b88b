/* Per-sensor processing state kept by record compensation. */
#ifndef WMTK_TYPES_COMPENSATION_H
#define WMTK_TYPES_COMPENSATION_H

#include <stdint.h>

#endif /* WMTK_TYPES_COMPENSATION_H */
