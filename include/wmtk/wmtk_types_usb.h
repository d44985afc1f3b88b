/* USB layer types. */
#ifndef WMTK_TYPES_USB_H
#define WMTK_TYPES_USB_H

#include <stdint.h>

#endif /* WMTK_TYPES_USB_H */
