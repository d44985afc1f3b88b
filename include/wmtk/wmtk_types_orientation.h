/* Orientation tracker state.
 *
 * One tracker exists per sensor. Its record is embedded by value in the per-sensor processing
 * state and so in the context image: the layout below (natural alignment, little-endian,
 * 4088 bytes, padding and raw pointer words included) is a stored format. The heap pointers are
 * meaningful only in the process that set the tracker up.
 *
 * Units: accelerations in m/s^2, angular rates in rad/s, fields in uT, angles in radians,
 * quaternions as (w, x, y, z). Matrices are column-major. */
#ifndef WMTK_TYPES_ORIENTATION_H
#define WMTK_TYPES_ORIENTATION_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which readings the tracker trusts; selected per sensor by the context. */
typedef enum wmtk_orientation_model_t {
    WMTK_ORIENTATION_MODEL_ALL = 0,             /* magnetometer used, with disturbance gating (default) */
    WMTK_ORIENTATION_MODEL_NO_MAG = 1,          /* magnetometer ignored; heading from the gyroscopes */
    WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG = 2, /* magnetometer trusted without disturbance gating */
} wmtk_orientation_model_t;

typedef struct wmtk_orientation_info_t {
    double x[3];                                  /*    0 Kalman state: gyroscope bias estimate per axis */
    double y[6];                                  /*   24 Kalman measurement vector */
    uint32_t model;                               /*   72 wmtk_orientation_model_t */
    uint8_t reserved0[4];                         /*   76 padding */
    double state_transition_matrix[9];            /*   80 F (3 x 3) */
    double process_noise_matrix[9];               /*  152 Q (3 x 3) */
    double error_covariance_matrix[9];            /*  224 P (3 x 3) */
    double measurement_matrix[36];                /*  296 H (6 x 3 used: the first 18 elements) */
    double measurement_covariance_matrix[36];     /* 584 R (6 x 6) */
    double filtered_measurement[6];               /*  872 H.x after each Kalman step */
    int32_t state_dimension;                      /*  920 3 */
    int32_t measurement_dimension;                /*  924 6 */
    double acc_filt[3];                           /*  928 low-passed acceleration, integrated frame */
    double mag_filt[3];                           /*  952 low-passed field, integrated frame */
    double mt[3];                                 /*  976 filtered field carried along with gravity */
    double acc_filt_state[9];                     /* 1000 first generation: IIR state, 3 per axis */
    double mag_filt_state[9];                     /* 1072 first generation: IIR state, 3 per axis */
    double filt_state_template[3];                /* 1144 first generation: IIR state for a unit input */
    double sample_rate;                           /* 1168 samples per second */
    double mag_mag;                               /* 1176 expected field magnitude */
    double acc_mag;                               /* 1184 expected gravity magnitude */
    double acc_var;                               /* 1192 smoothed acceleration disturbance */
    double gyro_var;                              /* 1200 smoothed rate energy */
    double mag_var;                               /* 1208 smoothed field-magnitude disturbance */
    double mag_inclination;                       /* 1216 expected magnetic dip angle */
    double fs;                                    /* 1224 copy of the sample rate */
    double filter_a[4];                           /* 1232 first generation: IIR denominator a0..a3 */
    double filter_b[4];                           /* 1264 first generation: IIR numerator b0..b3 */
    double gyro_window[78];                       /* 1296 first generation: gyroscope noise window, 26 per axis */
    double mag_window[192];                       /* 1920 first generation: magnetometer noise window, 64 per axis */
    double gyro_delay_buffer[39];                 /* 3456 first generation: 13-sample gyroscope delay line per axis */
    double* gyro_bias_buffer;                     /* 3768 heap: raw gyroscope history, 3 per slot */
    uint32_t gyro_bias_buffer_num_array_elements; /* 3776 its length in doubles */
    uint8_t reserved1[4];                         /* 3780 padding */
    double* mag_delay_buffer;                     /* 3784 heap: raw magnetometer history, 3 per slot */
    uint32_t mag_delay_buffer_num_array_elements; /* 3792 its length in doubles */
    int32_t iSample;                              /* 3796 samples processed */
    double q_current[4];                          /* 3800 output orientation */
    double q_old[4];                              /* 3832 previous orientation for the rate estimate */
    double q_int[4];                              /* 3864 gyroscope-integrated orientation */
    double q_int_old[4];                          /* 3896 previous q_int */
    double q_err[4];                              /* 3928 correction from the static estimate */
    double old_qesta[4];                          /* 3960 identity */
    double* q_buff;                               /* 3992 heap: first generation: q_int history, 4 per slot */
    uint32_t q_buff_num_array_elements;           /* 4000 its length in doubles */
    int32_t q_buff_ind;                           /* 4004 first generation: write slot of the histories */
    int32_t n_samples_delay;                      /* 4008 first generation: bias-measurement delay (samples) */
    uint8_t reserved2[4];                         /* 4012 padding */
    double* gyro_noise_window;                    /* 4016 heap: second generation: gyroscope noise window */
    double* mag_noise_window;                     /* 4024 heap: second generation: magnetometer noise window */
    uint32_t num_samples_noise_window;            /* 4032 second generation: window length */
    uint8_t reserved3[4];                         /* 4036 padding */
    double* fir_lowpass_coefficients;             /* 4040 heap: second generation: FIR taps */
    double* intermediate_acc_buffer; /* 4048 heap: second generation: acceleration history, taps per axis */
    double* intermediate_mag_buffer; /* 4056 heap: second generation: field history, taps per axis */
    double* acc_weights;             /* 4064 heap: second generation: per-sample acceleration weights */
    double* mag_weights;             /* 4072 heap: second generation: per-sample field weights */
    uint32_t num_fir_filter_taps;    /* 4080 second generation: FIR length */
    uint8_t reserved4[4];            /* 4084 padding */
} wmtk_orientation_info_t;

WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || sizeof(wmtk_orientation_info_t) == 4088,
                  "wmtk_orientation_info_t is a stored format of 4088 bytes");
WMTK_LAYOUT_CHECK(sizeof(wmtk_orientation_model_t) == 4, "the model is a 32-bit value");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, model) == 72, "model");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, state_dimension) == 920, "state_dimension");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, acc_filt) == 928, "acc_filt");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, sample_rate) == 1168, "sample_rate");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, gyro_window) == 1296, "gyro_window");
WMTK_LAYOUT_CHECK(offsetof(wmtk_orientation_info_t, gyro_delay_buffer) == 3456, "gyro_delay_buffer");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, iSample) == 3796, "iSample");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, q_current) == 3800, "q_current");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, q_buff) == 3992, "q_buff");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, n_samples_delay) == 4008, "n_samples_delay");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, gyro_noise_window) == 4016,
                  "gyro_noise_window");
WMTK_LAYOUT_CHECK(sizeof(void*) != 8 || offsetof(wmtk_orientation_info_t, num_fir_filter_taps) == 4080,
                  "num_fir_filter_taps");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_ORIENTATION_H */
