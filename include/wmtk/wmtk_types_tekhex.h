/* Public types of calibration hex files: an in-memory image of fixed size with one flag per byte
 * that tells whether the byte still holds its fill value, and the results of the image calls. */
#ifndef WMTK_TYPES_TEKHEX_H
#define WMTK_TYPES_TEKHEX_H

#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by whoever declares it; tekhex_init allocates both buffers and tekhex_free releases them. */
typedef struct tekhex_t {
    unsigned char* data;         /* data_size image bytes */
    unsigned char* data_default; /* per byte: 1 while it holds the fill value, 0 once written */
    uint32_t data_size;          /* valid addresses are 0 to data_size - 1 */
} tekhex_t;

typedef enum tekhex_error_t WMTK_ENUM_BASE {
    TEKHEX_ERROR_OK = 0,
    TEKHEX_ERROR_NULL = 1,    /* null image, buffer or output pointer */
    TEKHEX_ERROR_SIZE = 2,    /* image size 0 */
    TEKHEX_ERROR_MEMORY = 3,  /* a buffer cannot be allocated */
    TEKHEX_ERROR_FILE_IO = 4, /* the file cannot be opened, read or written */
    TEKHEX_ERROR_SYNTAX = 5,  /* a line of the file is malformed */
    TEKHEX_ERROR_ADDRESS = 6  /* address at or beyond data_size */
} tekhex_error_t;

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_TEKHEX_H */
