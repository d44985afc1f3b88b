/* Orientation tracker state. */
#ifndef WMTK_TYPES_ORIENTATION_H
#define WMTK_TYPES_ORIENTATION_H

#include <stdint.h>

#endif /* WMTK_TYPES_ORIENTATION_H */
