/* Writing HDF5 recordings: annotations, data-status rows and closing a recording. */
#ifndef WMTK_API_HDF_H
#define WMTK_API_HDF_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_hdf.h"
#include "wmtk_types_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creating a recording. The layout follows entry 0: second-generation hardware (hardware_id >> 8 == 8)
 * gets file format version 5, any other file format version 4. nMonitors counts the sensor groups
 * (a version 5 entry with sock data counts twice). Empty case ids and labels of a version 4 file get
 * their defaults, written back into `info`. The open file, or -1 (nothing left open).
 * wmtk_create_file_hdf never compresses; for version 4 the block writes choose the filters. */
WMTK_API hid_t wmtk_create_file_hdf(const char* filename, wmtk_device_info_t* info, int nMonitors);
WMTK_API hid_t wmtk_create_file_hdf2(const char* filename, wmtk_device_info_t* info, int nMonitors,
                                     bool compress_data);
WMTK_API hid_t wmtk_create_file_hdf3(const char* filename, wmtk_device_info_t* info, int nMonitors,
                                     bool compress_data, bool store_all_sensors);

/* Appending. records are device-major (device d, sample s at d * nSamples + s); sampleNumber is the
 * row the block starts at (the sum of the earlier blocks' nSamples). Rows are buffered and written
 * a chunk at a time; a failed write is returned by the call that writes the chunk or by
 * wmtk_close_file_hdf. 0, 1, 8, 20 or 33. */
WMTK_API int wmtk_write_record_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                   int sampleNumber, int nDevices, bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_write_record_hdf2(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                    int sampleNumber, int nDevices, bool store_raw, bool store_si,
                                    bool store_filtered, bool compress);
WMTK_API int wmtk_write_record_list_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                        int sampleNumber, int nDevices, int nSamples, bool store_raw,
                                        bool store_si, bool compress);

/* Link visitor used before a recording is closed: opens and closes every group and dataset. 0. */
WMTK_API herr_t wmtk_close_datasets(hid_t loc_id, const char* name, const H5L_info_t* info, void* opdata);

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
