/* Exported functions: numerics (quaternions, static orientation estimate, filters). */
#ifndef WMTK_API_NUMERICS_H
#define WMTK_API_NUMERICS_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_ukf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Quaternions are (w, x, y, z), scalar first; vectors (x, y, z). */

/* vres = q (0, v) q*, with q used as given. Returns WMTK_INVALID_PARAM (1) when any pointer is null
   (vres untouched), else WMTK_OK. */
WMTK_API int wmtk_rotate_vector(double* v, double* q, double* vres);

/* Element-wise: vres[i] = v1[i] * v2[i] / |v2|. Returns WMTK_OK. */
WMTK_API int wmtk_project_vector(double* v1, double* v2, double* vres);

/* One step of a direct-form II transposed IIR filter; a[0] is taken as 1 and never read.
   z holds max(na, nb) - 1 delay entries. Returns the output. */
WMTK_API double wmtk_filter(const double* b, const double* a, double x, double* z, int na, int nb);

/* Spherical linear interpolation from q0 (t = 0) to q1 (t = 1). Returns WMTK_INVALID_PARAM (1) when t lies outside
   [0, 1] (q_res untouched), else WMTK_OK. */
WMTK_API int wmtk_slerp(const double* q0, const double* q1, const double t, double* q_res);

/* Static orientation from an acceleration and (optionally) a magnetic field; qold (optional)
   keeps the sign continuous with a previous estimate. Returns WMTK_OK. */
WMTK_API int wmtk_qest(const double* acc_in, const double* mag_in, double* qest, double* qold);

/* Blackman-windowed sinc low-pass of num_taps (odd) taps with unit gain at 0 Hz.
   Returns WMTK_OK, WMTK_INVALID_PARAM (1) when num_taps is not odd or
   WMTK_NULL_PARAMETER_ERROR (33) when coefficients is null. */
WMTK_API int wmtk_design_lowpass_fir(double cutoff_frequency, double sample_rate, int num_taps, double* coefficients);

/* Sets up an orientation filter (six states, six measurements) at sample_rate.
   Returns WMTK_OK, or WMTK_MEMORY_ALLOCATION_ERROR (8) when an array cannot be allocated (those
   allocated stay for the clean-up). */
WMTK_API int wmtk_initialize_orientation_info_ukf(wmtk_orientation_info_ukf_t* src, double sample_rate);
/* Releases the filter's arrays and nulls them; a null src does nothing. */
WMTK_API void wmtk_cleanup_orientation_info_ukf(wmtk_orientation_info_ukf_t* src);
/* Orientation state model: turns the rotation vector xin[0..2] by one sample of fdata's rate. Returns WMTK_OK. */
WMTK_API int wmtk_orientation_state_transition(double* xin, double* xout, void* fdata);
/* Orientation measurement model: the reference z and x axes in sensor coordinates. Returns WMTK_OK. */
WMTK_API int wmtk_orientation_measurement(double* xin, double* zout, void* hdata);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_NUMERICS_H */
