/* Exported functions: recalibration of a sensor's magnetometer and gyroscope from sample data. */
#ifndef WMTK_API_RECALIBRATION_H
#define WMTK_API_RECALIBRATION_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_calibration.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Re-fits the magnetometer bias, scales, cross-axis sensitivities and alignment of a version 6
 * or version 7 record from a recording in which the sensor was turned through many orientations.
 * All sample arrays are axis-major (all x, then all y, then all z) with nSamples (at least 640)
 * samples: mag_data the magnetometer readings the record's bias and scale apply to, acc the
 * accelerometer, gyro the angular rate in rad/s with its offset removed, temperature in degrees C.
 * original_calibration and recalibrated (3 * nSamples doubles each) receive the field under the
 * entry record and under the fitted one. local_field_magnitude <= 0 keeps the record's field
 * magnitude. Returns WMTK_OK, WMTK_MEMORY_ALLOCATION_ERROR (8),
 * WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24), WMTK_NULL_PARAMETER_ERROR (33),
 * WMTK_BAD_DATA (42), WMTK_RECALIBRATION_INSUFFICIENT_DATA (52) or WMTK_RECALIBRATION_BAD_FIT (53);
 * the record is changed in place. */
WMTK_API int wmtk_recalibrate_magnetometers(double* mag_data, double* acc, double* gyro, double* temperature,
                                            const int nSamples, double* original_calibration, double* recalibrated,
                                            wmtk_sensor_compensation_t* sensor_comp, double local_field_magnitude,
                                            double sample_rate);

/* Re-centres the gyroscope bias tables of a version 6 record from a recording in which the sensor
 * lay still: gyro_data holds raw counts axis-major (3 * nSamples values), temperature one value
 * in degrees C per sample. At least 640 samples from a recording; a docked sensor (isDockRecal)
 * needs at least 50 quiet samples. Returns WMTK_OK, WMTK_MEMORY_ALLOCATION_ERROR (8),
 * WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24), WMTK_NULL_PARAMETER_ERROR (33),
 * WMTK_BAD_DATA (42) or WMTK_RECALIBRATION_INSUFFICIENT_DATA (52); the record is changed only when
 * WMTK_OK is returned. */
WMTK_API int wmtk_recalibrate_gyroscopes(uint16_t* gyro_data, double* temperature, int nSamples,
                                         wmtk_sensor_compensation_t* sensor_comp, bool isDockRecal);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_RECALIBRATION_H */
