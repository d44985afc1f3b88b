/* Public types of the configuration vocabulary and sensor error ids. */
#ifndef WMTK_TYPES_VOCABULARY_H
#define WMTK_TYPES_VOCABULARY_H

#include <stdint.h>

#endif /* WMTK_TYPES_VOCABULARY_H */
