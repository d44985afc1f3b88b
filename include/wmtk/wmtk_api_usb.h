/* Exported functions: usb. */
#ifndef WMTK_API_USB_H
#define WMTK_API_USB_H

#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "libusb vMAJOR.MINOR.MICRO.NANO" of the libusb in use into dest, truncated to
 * dest_buffer_length bytes (terminated when the length is at least 1);
 * WMTK_NULL_PARAMETER_ERROR (33) on a null dest. */
WMTK_API int wmtk_usb_get_libusb_version_string(char* dest, uint32_t dest_buffer_length);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_USB_H */
