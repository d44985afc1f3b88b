/* Writing HDF5 recordings (annotations, data-status rows, closing) and reading them back. */
#ifndef WMTK_API_HDF_H
#define WMTK_API_HDF_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_context.h"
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
WMTK_API hid_t wmtk_create_file_hdf2(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress_data);
WMTK_API hid_t wmtk_create_file_hdf3(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress_data,
                                     bool store_all_sensors);

/* Appending. records are device-major (device d, sample s at d * nSamples + s); sampleNumber is the
 * row the block starts at (the sum of the earlier blocks' nSamples). Rows are buffered and written
 * a chunk at a time; a failed write is returned by the call that writes the chunk or by
 * wmtk_close_file_hdf. WMTK_OK, WMTK_INVALID_PARAM (1), WMTK_MEMORY_ALLOCATION_ERROR (8),
 * WMTK_FILE_ERROR (20) or WMTK_NULL_PARAMETER_ERROR (33). */
WMTK_API int wmtk_write_record_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                   int sampleNumber, int nDevices, bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_write_record_hdf2(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                    int sampleNumber, int nDevices, bool store_raw, bool store_si, bool store_filtered,
                                    bool compress);
WMTK_API int wmtk_write_record_list_hdf(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                        int sampleNumber, int nDevices, int nSamples, bool store_raw, bool store_si,
                                        bool compress);

/* Live recording from a streaming context. wmtk_ctx_create_file_hdf makes the file for every
 * expected sensor of the context (version 5 files are compressed); -1 when the context is null or
 * unusable, has more than 36 or no expected sensors, or the file cannot be made.
 * wmtk_ctx_write_record_hdf writes the context's most recent sample set as row sampleNumber, one
 * row per expected sensor (none for a context without sensors). Chunks a set completes are written
 * out one per later call, and what is left by wmtk_close_file_hdf. WMTK_OK;
 * WMTK_NULL_PARAMETER_ERROR (33) for a null context, WMTK_INVALID_CONTEXT_HANDLE (16) for one that
 * is not registered, WMTK_FILE_ERROR (20) when a row or an earlier completed chunk could not be
 * written, else the status of the context lookup that failed. */
WMTK_API hid_t wmtk_ctx_create_file_hdf(const char* filename, wmtk_ctx_t context);
WMTK_API int wmtk_ctx_write_record_hdf(hid_t file_handle, wmtk_ctx_t context, int sampleNumber, bool store_raw,
                                       bool store_si, bool store_filtered, bool compress);

/* Link visitor used before a recording is closed: opens and closes every group and dataset below
 * the link, following hard links only (a soft or external link is skipped) and each object once,
 * so a group linked from below itself ends the walk. 0; -1 only when the call itself fails (memory
 * ran out, also part way through the walk). */
WMTK_API herr_t wmtk_close_datasets(hid_t loc_id, const char* name, const H5L_info_t* info, void* opdata);

/* Appends one row to the recording's "Annotations" table. WMTK_OK, or WMTK_FILE_ERROR (20) when the
 * row cannot be written. */
WMTK_API int wmtk_write_annotation(hid_t file, wmtk_annotation_t annotation);

/* Adds one row per set data-integrity bit (bits 1 to 23) to /Sensors/<case_id>/Errors of a
 * second-generation recording, at sync_time (microseconds). The group is made with its first row.
 * WMTK_OK; WMTK_INVALID_PARAM (1) when the sensor has no group; WMTK_FILE_ERROR (20) on a failed
 * write; WMTK_NULL_PARAMETER_ERROR (33) for a null case id. */
WMTK_API int wmtk_hdf_write_data_status(hid_t file_handle, const char* case_id, uint32_t status, uint64_t sync_time);

/* Writes out every buffered row, closes the recording and shuts the HDF5 library down (which
 * closes every HDF5 object of the process). WMTK_OK, or WMTK_FILE_ERROR (20) when a buffered row could not be written
 * (now or in an earlier shutdown) or the file does not close. */
WMTK_API int wmtk_close_file_hdf(hid_t file);

/* Reading recordings back (file format versions 1 to 5). Every call below that takes a file name
 * opens the file read-only for that call only and ends by shutting the HDF5 library down, which
 * closes every HDF5 object of the process: hold no HDF5 id across these calls. A file that is not
 * HDF5 gives WMTK_INVALID_PARAM (1), one that cannot be opened WMTK_FILE_ERROR (20).
 *
 * monitor_id / case_id name a sensor as the list calls return it ("Vesk_<device id>" for version 1,
 * the case id otherwise). Dataset names are generic ("Accelerometers", "Gyroscopes",
 * "Magnetometers", "Orientation", "Temperature", "Barometer", "Time", "SyncValue"), mapped per file
 * format version; any other name is a path below the sensor's group. */

/* The file format version of an open file: 1 when the root has "File_Format_Version", else the
 * value of "FileFormatVersion", else 1. 0 when "FileFormatVersion" is not one readable integer. */
WMTK_API int wmtk_read_hdf_file_format(hid_t fileHandle);

/* Sensor lists, in the same order for one file. With a null list pointer only *nMonitors is set
 * (the number of sensors). When the list is given and *nMonitors is positive on entry, at most that
 * many entries are written (pass the count of the first call); *nMonitors always returns the number
 * of sensors of the file, so a stale positive count gives a short list. Entries are 16-byte,
 * null-terminated texts (case ids / labels), each pointer naming a buffer of at least 16 bytes.
 * Version 1 files carry no labels: the label list sets its entries to null pointers. */
WMTK_API int wmtk_get_hdf_device_list(const char* file, char** device_list, int* nMonitors);
WMTK_API int wmtk_get_hdf_device_list_swig(const char* file, wmtk_case_id_t* monitor_ids, int* nMonitors);
WMTK_API int wmtk_get_hdf_label_list(const char* file, char** device_labels, int* nMonitors);
WMTK_API int wmtk_get_hdf_label_list_swig(const char* file, wmtk_monitor_label_t* monitor_labels, int* nMonitors);
/* Module (device) ids. *nMonitors must be positive on entry (the room in module_list) and returns
 * the number of sensors; WMTK_UNSUPPORTED_DATA_FILE_VERSION (37) for version 1 files. */
WMTK_API int wmtk_get_hdf_module_list(const char* file, uint32_t* module_list, int* nMonitors);

/* Rank of a sensor's dataset in *ndims and, when shape is not null, its dimensions (shape needs
 * room for the rank). WMTK_FILE_ERROR (20) when the group or dataset is missing ("SyncValue" of a version 5 file),
 * leaving *ndims and shape as they were. */
WMTK_API int wmtk_get_hdf_dataset_shape(const char* file, const char* monitor_id, const char* datasetName, int* shape,
                                        int* ndims);
/* The hyperslab start_index / shape / stride_length (ndims entries each) of a sensor's dataset, as
 * doubles in row-major order. WMTK_FILE_ERROR (20) when the dataset is missing or cannot be read as asked (data then
 * untouched); WMTK_INVALID_PARAM (1) for a null data pointer, a negative count or a stride below 1. */
WMTK_API int wmtk_read_hdf_dataset(const char* file, const char* monitor_id, const char* datasetName, double* data,
                                   int ndims, int* start_index, int* shape, int* stride_length);
/* nSamples values of "Time" or "SyncValue" (versions 1 to 4) from start_index, strideLength apart.
 * WMTK_INVALID_PARAM (1) for another name or version, WMTK_FILE_ERROR (20) as for wmtk_read_hdf_dataset. */
WMTK_API int wmtk_read_hdf_timestamps(const char* file, const char* monitor_id, const char* datasetName, uint64_t* data,
                                      int start_index, int nSamples, int strideLength);
/* A sensor's stored calibration (versions 2 to 5). Version 5 takes the user calibration when
 * "User Calibration Version" is 1 and its device id matches the case id, else the factory one.
 * WMTK_OK, WMTK_FILE_ERROR (20) for a missing or mismatching record, WMTK_BAD_DATA (42) for a
 * record larger than 2048 bytes or the conversion's status. */
WMTK_API int wmtk_read_hdf_calibration_data(const char* file, const char* case_id,
                                            wmtk_sensor_compensation_t* sensor_comp);
/* The read step of the sample readers on an open file: the hyperslab of the dataset at path into
 * data in memory type datatype (H5T_STD_REF_OBJ: the dataset's own type). WMTK_OK,
 * WMTK_INVALID_PARAM (1) or WMTK_FILE_ERROR (20). */
WMTK_API int wmtk_read_hdf_dataset_internal(hid_t fileHandle, const char* path, void* data, int ndims, int* start_index,
                                            int* shape, int* stride_length, hid_t datatype);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_HDF_H */
