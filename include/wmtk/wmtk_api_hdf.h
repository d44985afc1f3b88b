/* Writing HDF5 recordings: annotations, data-status rows and closing a recording. */
#ifndef WMTK_API_HDF_H
#define WMTK_API_HDF_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_hdf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one row to the recording's "Annotations" table. 0, or 20 when the row cannot be written. */
WMTK_API int wmtk_write_annotation(hid_t file, wmtk_annotation_t annotation);

/* Adds one row per set data-integrity bit (bits 1 to 23) to /Sensors/<case_id>/Errors of a
 * second-generation recording, at sync_time (microseconds). The group is made with its first row.
 * 0; 1 when the sensor has no group; 20 on a failed write; 33 for a null case id. */
WMTK_API int wmtk_hdf_write_data_status(hid_t file_handle, const char* case_id, uint32_t status,
                                        uint64_t sync_time);

/* Writes out every buffered row, closes the recording and shuts the HDF5 library down (which
 * closes every HDF5 object of the process). 0, or 20 when a buffered row could not be written
 * (now or in an earlier shutdown) or the file does not close. */
WMTK_API int wmtk_close_file_hdf(hid_t file);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_HDF_H */
