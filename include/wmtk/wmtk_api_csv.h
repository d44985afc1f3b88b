/* CSV output of recordings, in the first- and second-generation layouts.
 *
 * Floating-point fields are written as "%f" would write them (six decimals; "nan", "-nan", "inf",
 * "-inf") with the decimal separator of the user's default locale, taken from the environment
 * (LC_ALL, LC_NUMERIC, LANG) when an output starts at row 0. The kit never changes the process's
 * locale, and every other text of a line is independent of any locale. */
#ifndef WMTK_API_CSV_H
#define WMTK_API_CSV_H

#include <stdbool.h>

#include "wmtk_export.h"
#include "wmtk_types_csv.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates or truncates `filename` for CSV text. Null (logged) when it cannot. */
WMTK_API wmtk_csv_t wmtk_create_file_csv(const char* filename);
/* Writes out what is buffered and closes the stream (the standard output is only flushed).
 * WMTK_OK; WMTK_FILE_ERROR (20) when the final write or the close fails;
 * WMTK_NULL_PARAMETER_ERROR (33) for a null handle. */
WMTK_API int wmtk_close_file_csv(wmtk_csv_t file_handle);
/* Writes one line for nDevices sensors (info[i] and records[i] describe sensor i), after the header
 * lines when sampleNumber is 0. The layout follows info[0]: second-generation hardware
 * (hardware_id >> 8 == 8) gets the "Format=7" layout, any other the first-generation layout.
 * WMTK_OK; WMTK_INVALID_PARAM (1) when neither store_raw nor store_si is set (first-generation
 * layout); WMTK_FILE_ERROR (20) when the stream reports an error; WMTK_NULL_PARAMETER_ERROR (33)
 * for a null handle, info or records. */
WMTK_API int wmtk_write_record_csv(wmtk_csv_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                   int sampleNumber, int nDevices, bool store_raw, bool store_si, char delimiter);

/* Whole HDF5 recordings to CSV text. The text is written under a temporary name in csvfile's
 * directory and renamed over csvfile only when every line was written: a failed conversion leaves
 * no new file and any earlier csvfile as it was. A csvfile that is h5file itself (the same file by
 * device and inode: a symbolic link, another spelling, a hard link) is refused with
 * WMTK_FILE_ERROR (20) and a line naming both, before anything is written. The recording is only read (opened read-only). Its datasets are
 * read a block of rows at a time; the text is that of the row writers above.
 * wmtk_convert_h5_to_csv picks the layout by the file format version: up to 4 the first-generation
 * layout (wmtk_convert_h5_to_csv_v1), 5 and above "Format=7" (wmtk_convert_h5_to_csv_v2).
 * WMTK_OK; WMTK_INVALID_PARAM (1) when h5file is not an HDF5 file; WMTK_FILE_ERROR (20) when it
 * cannot be opened or read, or the CSV file cannot be created or closed;
 * WMTK_NULL_PARAMETER_ERROR (33) for a null path; or the status of the reader or writer that failed.
 * Attributes are read in their documented types (docs/formats.md): a number from any integer, an
 * integer enumeration or a float holding a whole number in the range of its field, a text from a
 * string; anything else, or an attribute HDF5 cannot open or read, is refused with
 * WMTK_FILE_ERROR (20) and a line naming the file, the object, the attribute and its stored type.
 * First generation: one line per sample index up to the shortest "SyncValue" of all sensors,
 * raw and/or SI columns by the groups present in the first sensor; WMTK_FILE_ERROR (20) when a sensor has no
 * "SyncValue" or the first one lacks "VersionString1" to "VersionString3".
 * Second generation: one line per row of "Time", which every sensor must hold with the same length
 * (else WMTK_FILE_ERROR (20) and no CSV file); a sensor's accelerometer, gyroscope, magnetometer or barometer cells
 * stay empty when that dataset is missing or shorter, its orientation is 0.000000 without one;
 * WMTK_FILE_ERROR (20) for file format version 4 or below. */
WMTK_API int wmtk_convert_h5_to_csv(const char* h5file, const char* csvfile, char delimiter);
WMTK_API int wmtk_convert_h5_to_csv_v1(const char* h5file, const char* csvfile, char delimiter);
WMTK_API int wmtk_convert_h5_to_csv_v2(const char* h5file, const char* csvfile, char delimiter);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CSV_H */
