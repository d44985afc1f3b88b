/* Exported functions: orientation trackers of both sensor generations. */
#ifndef WMTK_API_ORIENTATION_H
#define WMTK_API_ORIENTATION_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up a first-generation tracker (IIR low-pass chosen by rate, delayed bias measurement).
 * The record must be all zero or set up before: the heap buffers of an earlier set-up are
 * released first. Returns WMTK_OK, WMTK_MEMORY_ALLOCATION_ERROR (8), WMTK_NULL_PARAMETER_ERROR (33)
 * for a null record, or WMTK_INVALID_PARAM (1) for a rate that is not finite or lies outside
 * 1 ... 100000 Hz (the record is then left released). */
WMTK_API int wmtk_initialize_orientation_info(wmtk_orientation_info_t* src, double sample_rate,
                                              wmtk_orientation_model_t model, double local_inclination_angle);

/* Sets up a second-generation tracker (FIR low-pass over 10 s, windowed bias measurement).
 * Same contract and results as the first-generation set-up; the record is cleared. */
WMTK_API int wmtk_initialize_orientation_info_v2(wmtk_orientation_info_t* src, double sample_rate,
                                                 wmtk_orientation_model_t model, double local_inclination_angle);

/* Releases every heap buffer of the tracker, nulls the pointers and zeroes the counts. Safe to
 * call twice and with null. Returns its argument. */
WMTK_API wmtk_orientation_info_t* wmtk_cleanup_orientation_info(wmtk_orientation_info_t* info);

/* One first-generation tracker step. acc (m/s^2), gyro (rad/s) and mag (uT) are three doubles in
 * the sensor frame; gyro comes back bias-corrected, and with WMTK_ORIENTATION_MODEL_NO_MAG mag
 * comes back as (1, 0, 0). The orientation of the sample is left in q_current. A sample with a
 * non-finite or zero acceleration, a non-finite rate or (models reading the field) a NaN or huge
 * field is skipped without a trace and gives WMTK_OK.
 * Returns WMTK_OK, WMTK_INVALID_PARAM (1), WMTK_NULL_PARAMETER_ERROR (33) for a null argument or
 * WMTK_BUFFER_VALIDATION (81). */
WMTK_API int wmtk_orientation_update(wmtk_orientation_info_t* orientation_info, double* acc, double* gyro, double* mag);

/* One second-generation tracker step; same arrays. Returns WMTK_OK, WMTK_INVALID_PARAM (1),
 * WMTK_NULL_PARAMETER_ERROR (33), WMTK_BAD_DATA (42) when the sample was skipped and left no trace,
 * or WMTK_BUFFER_VALIDATION (81) when the tracker is not set up. */
WMTK_API int wmtk_orientation_update_v2(wmtk_orientation_info_t* orientation_info, double* acc, double* gyro,
                                        double* mag);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_ORIENTATION_H */
