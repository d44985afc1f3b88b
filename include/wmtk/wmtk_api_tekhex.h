/* Exported functions: calibration hex files.
 *
 * A file is text: '#' comment lines, ':' metadata lines ("name=value") and '%' records of up to
 * 16 bytes each (length, type '6' data or '8' termination, checksum, address size '8', eight
 * address digits, two digits per byte). The loader prints its comment, metadata and error lines
 * to the standard output, not to the log. Every call returns a tekhex_error_t value unless said
 * otherwise. */
#ifndef WMTK_API_TEKHEX_H
#define WMTK_API_TEKHEX_H

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_tekhex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates both buffers of `size` bytes, fills every byte with default_value and sets every flag.
 * On TEKHEX_ERROR_MEMORY the caller still calls tekhex_free. */
WMTK_API int tekhex_init(tekhex_t* hex, unsigned int size, unsigned char default_value);
/* Frees both buffers and nulls the pointers; data_size stays. */
WMTK_API int tekhex_free(tekhex_t* hex);
/* Refills every byte with default_value and sets every flag. */
WMTK_API int tekhex_clear(tekhex_t* hex, unsigned char default_value);
/* Stores one byte and clears its flag. */
WMTK_API int tekhex_write(tekhex_t* hex, unsigned int address, unsigned char value);
WMTK_API int tekhex_read(tekhex_t* hex, unsigned int address, unsigned char* value);
/* *value = 1 while the byte at address still holds the fill value, else 0. */
WMTK_API int tekhex_is_default(tekhex_t* hex, unsigned int address, unsigned char* value);
/* The hexadecimal number in the `count` characters (at most 15) of str from position `start`,
 * read no further than the string's terminator; 0 when it does not convert, is negative or str
 * is null. Returns the low 32 bits of the value. */
WMTK_API unsigned int tekhex_splice_hex(int start, int count, char* str);
/* Reads a file into an initialised image: bytes no record names keep their fill value and flag.
 * After an error the bytes stored before it stay. TEKHEX_ERROR_FILE_IO when the file cannot be
 * opened or a read fails, TEKHEX_ERROR_SYNTAX for a malformed line, TEKHEX_ERROR_ADDRESS for a
 * data byte beyond the image. */
WMTK_API int tekhex_load(tekhex_t* hex, const char* filename);
/* Writes the whole image: six header lines (module_id among them), then one record per 16 bytes,
 * addresses ascending, in lower-case hexadecimal. TEKHEX_ERROR_FILE_IO when the file cannot be
 * opened or written. */
WMTK_API int tekhex_save(tekhex_t* hex, const char* filename, int module_id);

/* Writes a sensor's calibration blob as a 1 MiB hex file of 0xFF with the blob at addresses 0 to
 * 2047: the factory blob when its version is greater than the user blob's, else the user blob.
 * Returns WMTK_OK or WMTK_FILE_ERROR; WMTK_NULL_PARAMETER_ERROR for a null device_info. */
WMTK_API int wmtk_write_calibration_file(wmtk_device_info_t* device_info, char* filename);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_TEKHEX_H */
