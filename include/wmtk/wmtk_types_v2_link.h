/* Second-generation link types. */
#ifndef WMTK_TYPES_V2_LINK_H
#define WMTK_TYPES_V2_LINK_H

#include <stdint.h>

#endif /* WMTK_TYPES_V2_LINK_H */
