/* Unscented Kalman filter state and the orientation filter built on it. The filter's arrays are
 * allocated by wmtk_initialize_orientation_info_ukf; these structures are never stored. */
#ifndef WMTK_TYPES_UKF_H
#define WMTK_TYPES_UKF_H

#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Unscented Kalman filter: generic state (n states, m measurements, column-major matrices). */
typedef int (*wmtk_ukf_state_model_t)(double* xin, double* xout, void* fdata);
typedef int (*wmtk_ukf_measurement_model_t)(double* xin, double* zout, void* hdata);

typedef struct wmtk_ukf_state_t {
    int nStates;       /* n */
    int nMeasurements; /* m */
    double* x;         /* n: state estimate */
    double* z;         /* m: measurement of the current step, set by the caller */
    double* zf;        /* m: measurement predicted for the updated state */
    double* Q;         /* n x n process noise covariance */
    double* R;         /* m x m measurement noise covariance */
    double* P;         /* n x n state covariance */
    wmtk_ukf_state_model_t f;
    wmtk_ukf_measurement_model_t h;
} wmtk_ukf_state_t;

/* Data of the orientation state model. */
typedef struct wmtk_orientation_ukf_fdata_t {
    double fs;      /* sample rate, Hz */
    double gyro[3]; /* angular rate of the current sample, rad/s */
} wmtk_orientation_ukf_fdata_t;

/* Data of the orientation measurement model; the model writes q_current. */
typedef struct wmtk_orientation_ukf_hdata_t {
    int iDelayBuffer;
    int iSample;
    double old_gyro[15];
    double old_acc[15];
    double old_mag[15];
    wmtk_orientation_model_t model;
    double gyro_bias[3];
    double gyro_scale[3];
    double acc_bias[3];
    double mag_mag;
    double acc_mag;
    double acc_var;
    double gyro_var;
    double mag_var;
    double mag_inclination;
    double inclination_var;
    double fs;
    double acc[3];
    double gyro[3];
    double mag[3];
    double q_current[4];
    double q_old[4];
} wmtk_orientation_ukf_hdata_t;

typedef struct wmtk_orientation_info_ukf_t {
    wmtk_orientation_ukf_fdata_t fdata;
    wmtk_orientation_ukf_hdata_t hdata;
    wmtk_ukf_state_t ukf_state;
} wmtk_orientation_info_ukf_t;

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_UKF_H */
