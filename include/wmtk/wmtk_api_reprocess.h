/* Reworking HDF5 recordings: orientation reprocessing, and the recalibration of a
 * sensor's magnetometer and gyroscope from a recording made for the purpose. */
#ifndef WMTK_API_REPROCESS_H
#define WMTK_API_REPROCESS_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recomputes every sensor's orientation of a recording of file format version 2 to 5 from its
 * stored calibrated samples and writes it over the orientation dataset; nothing else changes.
 * Version 5 files use the second-generation tracker at the sensor's "Sample Rate" (the
 * first-generation one with use_v1_algorithm), versions 2 to 4 the first-generation tracker at
 * 128 Hz. The sensors are rewritten in turn on a copy beside the file (a hidden temporary file,
 * which a killed run can leave behind), renamed over the file only when every sensor was
 * rewritten: a failure leaves the file as it was. The file is then a new one: hard links to the
 * old one keep the old content, and its owner and permissions are kept where the process may set
 * them. A file that cannot be opened for writing is refused; in a directory that refuses the copy
 * the file is rewritten in place, with a warning naming it, and a failure then leaves it partly
 * rewritten. The file is only read until the copy exists.
 * WMTK_OK; WMTK_INVALID_PARAM (1) when the file is not HDF5 or of file format version 1,
 * WMTK_FILE_ERROR (20) when a read, write or close failed,
 * WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24) for a calibration version above 7,
 * WMTK_NULL_PARAMETER_ERROR (33), WMTK_NOT_FOUND (34) for no sensor,
 * WMTK_UNSUPPORTED_DATA_FILE_VERSION (37) for a version above 5, WMTK_BAD_DATA (42) for an unusable
 * "Sample Rate" or the tracker's status. Shuts the HDF5 library down at the end. */
WMTK_API int wmtk_reprocess_orientation(char* file_in);
WMTK_API int wmtk_reprocess_orientation2(char* file_in, wmtk_orientation_model_t orientation_model);
WMTK_API int wmtk_reprocess_orientation3(char* file_in, wmtk_orientation_model_t orientation_model,
                                         bool use_v1_algorithm);

/* Re-fits the magnetometer calibration of the one sensor of a recording (file format version 1
 * to 5, at most five minutes) made still, tumbling through many orientations, and still again.
 * Versions up to 4 need the "Raw" datasets (written with store_raw). local_field_magnitude in
 * microtesla, 0 for 53.2. calibration_block receives the 2048-byte blob of the updated record;
 * uncalibrated_data and calibrated_data (either may be null) the tumble's field under the old and
 * the new calibration, axis by axis with a stride of *num_samples (the capacity on entry, the
 * samples written per axis on return). WMTK_OK; WMTK_INVALID_PARAM (1) for two or more sensors or
 * too long a recording, WMTK_MEMORY_ALLOCATION_ERROR (8), WMTK_FILE_ERROR (20) for an unreadable file,
 * WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24) for a calibration version not 5 to 7,
 * WMTK_NULL_PARAMETER_ERROR (33), WMTK_NOT_FOUND (34) for no sensor,
 * WMTK_RECALIBRATION_INSUFFICIENT_DATA (52) for no still second in a half,
 * WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT (54) for no half turn or the core's status. */
WMTK_API int wmtk_recalibrate_magnetometers_from_h5(char* file, double local_field_magnitude,
                                                    uint8_t* calibration_block, double* uncalibrated_data,
                                                    double* calibrated_data, int* num_samples);
/* Re-centres the gyroscope bias tables of the one sensor of a resting recording (its first 76,800
 * "Raw/Gyroscopes" rows). calibration_block receives the 2048-byte blob only when the core
 * succeeds. WMTK_OK; WMTK_INVALID_PARAM (1), WMTK_MEMORY_ALLOCATION_ERROR (8),
 * WMTK_FILE_ERROR (20), WMTK_NULL_PARAMETER_ERROR (33), WMTK_NOT_FOUND (34) or the core's status. */
WMTK_API int wmtk_recalibrate_gyroscopes_from_h5(char* file, uint8_t* calibration_block);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_REPROCESS_H */
