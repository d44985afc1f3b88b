// Internal interface of the magnetometer and gyroscope recalibration: the data block the two
// magnetometer objectives share, the objectives themselves and the gyroscope outlier pass.
#pragma once

#include <cstddef>

#include <nlopt.h>

#include <wmtk/wmtk_types_calibration.h>

extern "C" {

// Data handed to both magnetometer objectives. Sample arrays of 3n doubles are axis-major
// (x at 0 .. n-1, y at n .. 2n-1, z at 2n .. 3n-1) except cal_samples, which is interleaved.
typedef struct wmtk_mag_opt_data_t {
    double* samples;      // magnetometer samples prepared for the fit
    double* temperature;  // n temperatures in degrees C
    double* cal_samples;  // x, y, z of each sample as the latest first-fit evaluation calibrated them
    double* acc;          // low-passed acceleration in sensor coordinates
    double* work;         // 3n doubles of scratch space for the objectives, allocated before a fit
    double mean_angle;    // mean dip angle of the latest alignment evaluation
    int n;
    wmtk_sensor_compensation_t sensor_comp;  // private copy on which parameters are tried
    nlopt_opt opt;                           // the running optimiser, so an objective can stop it
} wmtk_mag_opt_data_t;

// First fit (nX = 9: bias, scale and xy, xz, yz sensitivities): root-mean-square deviation of the
// calibrated field magnitude from 1. Leaves the calibrated samples in cal_samples.
double wmtk_mag_opt_f(unsigned int nX, const double* x, double* grad, void* f_data);

// Alignment fit (nX = 3): sample standard deviation of the dip angle of the field below the plane
// normal to the low-passed acceleration. Leaves the mean dip angle in mean_angle.
double wmtk_maginc_opt_f(unsigned int nX, const double* x, double* grad, void* f_data);

// One outlier pass over nIn axis-major samples: keeps the samples within three standard
// deviations of the mean on every axis. *out receives a malloc'ed array (release with free) of
// the *nOut kept samples, axis-major; *nOut must hold nIn on entry. Returns WMTK_OK, WMTK_INVALID_PARAM (*nOut or nIn
// below 1), WMTK_MEMORY_ALLOCATION_ERROR (no memory for *out), WMTK_NULL_PARAMETER_ERROR or WMTK_BAD_DATA (nothing
// kept, *out null).
[[nodiscard]] int wmtk_remove_outliers(double** out, double* in, int* nOut, int nIn);

}  // extern "C"

namespace wmtk::recalibration {

// One-second moving average of n interleaved 3-vectors (x, y, z of sample 0, then of sample 1,
// ...): accf[i] = (1/fs) * the sum of acce[k(j)] over the integers j with
// trunc(i - fs/2) <= j < i + fs/2, where k(j) repeats the first sample for j < 0 and the last
// for j >= n. fs must be finite and positive.
void moving_average(const double* acce, std::size_t n, double fs, double* accf);

}  // namespace wmtk::recalibration
