/* Reworking HDF5 recordings: orientation reprocessing in place. */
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
 * 128 Hz. The sensors are rewritten in turn; a failure leaves the later ones untouched.
 * 0; 1 (not HDF5, or file format version 1), 20 (a read, write or close failed), 24 (calibration
 * version above 7), 33, 34 (no sensor), 37 (version above 5), 42 (unusable "Sample Rate") or the
 * tracker's status. Shuts the HDF5 library down at the end. */
WMTK_API int wmtk_reprocess_orientation(char* file_in);
WMTK_API int wmtk_reprocess_orientation2(char* file_in, wmtk_orientation_model_t orientation_model);
WMTK_API int wmtk_reprocess_orientation3(char* file_in, wmtk_orientation_model_t orientation_model,
                                         bool use_v1_algorithm);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_REPROCESS_H */
