// Record compensation of the older calibration versions 5 and 4. Both follow the version 6 path
// except for the magnetometer (seven-record delay ring, no half-sample delay) and, for version 4,
// the polynomial accelerometer and gyroscope models and the missing orientation step.
#include <cmath>

#include <wmtk/wmtk_api_calibration.h>

#include "calibration/wmtk_compensation.h"
#include "calibration/wmtk_mag_dechop.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::compensation {
namespace {

using wmtk::math::kPi;
// Inclination of the version 5 tracker, which has no calibrated one.
constexpr double kInclinationV5 = 0.7853981633974483;

// Version 5 magnetometer: the SI value of a record comes from the ring entry written seven
// records earlier (the first record uses its own).
void magnetometer_v5(calibration_v5_t& cal, wmtk_device_state_data_t* state, wmtk_device_info_t* info,
                     wmtk_record_t* src, int dechop_raw_magnetometer, double delta_t) {
    MagAxis axes[3];
    bool first = false;
    // idx is the ring slot this record reads and then overwrites; first is set when the rings must
    // be refilled from this record.
    const int idx = start_mag_axes(cal, state, info, src, kShortMagRing, axes, &first);

    double m[3];
    bool estimate_ran[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
        const MagAxis& a = axes[k];
        // The slot is read before it is written back below, which is what delays the output;
        // writing first would return the record's own value.
        m[k] = a.ring[idx];  // written seven records ago
        const double raw = *a.raw;
        double v;
        // With dechopping the filter removes the polarity flips. Without it the value only loses
        // the offset. In both cases kMagCentre is added, so ring entries sit around the centre
        // used by the raw write-back.
        if (dechop_raw_magnetometer != 0) {
            const DechopStep step = dechop_mag_step(a.filter, raw - a.offset, src->sync_val64, info->sample_rate);
            v = step.value + kMagCentre;
            estimate_ran[k] = step.estimate_ran;
        } else {
            v = raw - a.offset + kMagCentre;
        }
        a.ring[idx] = v;
    }
    // A runaway filter is set up afresh and its estimate flag is cleared. A non-finite slot is
    // replaced by the plain offset-corrected raw value, so NaN never reaches the ring.
    guard_mag_axes(axes, idx, info, estimate_ran);
    // On a first record the whole ring takes this record's value and the output uses it too. The
    // delay then yields this value for the next records instead of whatever the ring held before.
    if (first) {
        for (int k = 0; k < 3; ++k) {
            const MagAxis& a = axes[k];
            for (int i = 0; i < kShortMagRing; ++i) a.ring[i] = a.ring[idx];
            m[k] = a.ring[idx];
        }
    }

    const uint16_t* bias[3] = {cal.mag_x_bias, cal.mag_y_bias, cal.mag_z_bias};
    const double scale[3] = {cal.mag_x_scale, cal.mag_y_scale, cal.mag_z_scale};
    const double scale_temp[3] = {cal.mag_x_scale_temp, cal.mag_y_scale_temp, cal.mag_z_scale_temp};
    // The bias comes from the calibration table at the temperature difference delta_t. The scale
    // is linear in delta_t and is applied after the bias is removed.
    for (int k = 0; k < 3; ++k) {
        m[k] -= table_bias(bias[k], delta_t);
        m[k] *= scale[k] + scale_temp[k] * delta_t;
    }
    double y[3];
    mat3_apply(cal.mag_error_matrix, m, y);
    src->mag_x_axis_si = cal.mag_conversion_gain * y[0];
    src->mag_y_axis_si = cal.mag_conversion_gain * y[1];
    src->mag_z_axis_si = cal.mag_conversion_gain * y[2];

    // This runs after the SI values are set. It writes the raw fields back only when dechopping.
    // When an axis's estimate ran, it overwrites slots idx-3 through idx with the corrected window
    // samples measurement[2..5], so only records read later see those corrections.
    finish_mag_axes(axes, kShortMagRing, idx, dechop_raw_magnetometer != 0, estimate_ran);
}

// Version 4 magnetometer: always filtered by the filters its matrices set up; the axes are
// swapped (x <- y, y <- x, z <- -z) and delayed by seven records; no gain, offset or write-back.
void magnetometer_v4(calibration_v4_t& cal, wmtk_device_state_data_t* state, wmtk_device_info_t* info,
                     wmtk_record_t* src) {
    // These filters live in the calibration record, not the device state, so their history goes
    // with the calibration data.
    wmtk_mag_dechop_state_t* filters[3] = {&cal.mag_x_state, &cal.mag_y_state, &cal.mag_z_state};
    const uint16_t raw[3] = {src->mag_x_axis, src->mag_y_axis, src->mag_z_axis};
    const double scale[3] = {cal.mag_x_scale, cal.mag_y_scale, cal.mag_z_scale};
    double m[3];
    for (int k = 0; k < 3; ++k) {
        // For example, a raw value of 33968 centres to 1200 and enters the filter as 1.0.
        const int centred = static_cast<int>(raw[k]) - 32768;
        m[k] = wmtk_dechop_mag(filters[k], centred / 1200.0, src->sync_val64, info->sample_rate);
        m[k] *= 1 + scale[k];
    }
    double y[3];
    mat3_apply(cal.mag_error_matrix, m, y);
    const double swapped[3] = {y[1], y[0], -y[2]};
    double* rings[3] = {state->mag_x_buffer, state->mag_y_buffer, state->mag_z_buffer};

    // On the first record every ring entry takes this record's swapped value, so the first outputs
    // repeat it until real history exists.
    if (state->mag_buffer_index == -1) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < kShortMagRing; ++i) rings[k][i] = swapped[k];
        }
        state->mag_buffer_index = 0;
    }
    // The index moves one slot on. The slot is read before being overwritten, so the output is the
    // value stored one full ring earlier.
    const int idx = ring_position(int64_t{state->mag_buffer_index} + 1, kShortMagRing);
    state->mag_buffer_index = idx;
    src->mag_x_axis_si = rings[0][idx];
    src->mag_y_axis_si = rings[1][idx];
    src->mag_z_axis_si = rings[2][idx];
    for (int k = 0; k < 3; ++k) rings[k][idx] = swapped[k];
}

}  // namespace
}  // namespace wmtk::compensation

using namespace wmtk::compensation;

extern "C" {

int wmtk_compensate_record_internal_v5(calibration_v5_t* compensation_data, wmtk_device_state_data_t* internal_info,
                                       wmtk_device_info_t* public_info, wmtk_record_t* src,
                                       int dechop_raw_magnetometer) {
    WMTK_CHECK_NULL(compensation_data);
    WMTK_CHECK_NULL(internal_info);
    WMTK_CHECK_NULL(public_info);
    WMTK_CHECK_NULL(src);
    calibration_v5_t& cal = *compensation_data;
    // The lambda captures cal, the state and the record by reference and receives the delta_t that
    // the shared path computes before it runs the magnetometer step.
    return compensate_table_calibration(cal, &wmtk_validate_calibration_data_v5, kInclinationV5, false, internal_info,
                                        public_info, src, [&](double delta_t) {
                                            magnetometer_v5(cal, internal_info, public_info, src,
                                                            dechop_raw_magnetometer, delta_t);
                                        });
}

int wmtk_compensate_record_internal_v4(calibration_v4_t* compensation_data, wmtk_device_state_data_t* internal_info,
                                       wmtk_device_info_t* public_info, wmtk_record_t* src) {
    WMTK_CHECK_NULL(compensation_data);
    WMTK_CHECK_NULL(internal_info);
    WMTK_CHECK_NULL(public_info);
    WMTK_CHECK_NULL(src);
    calibration_v4_t& cal = *compensation_data;
    wmtk_device_state_data_t* state = internal_info;

    wmtk_validate_calibration_data_v4(&cal);  // on every record
    // Defaults are set only while the state marks a first sample, before the temperature step uses
    // them.
    if (state->first_sample) set_first_record_defaults(state, cal);
    // The record says which sensors it carries.
    public_info->accelerometer_enabled_flag = src->accl_isPopulated;
    public_info->accelerometer_full_scale_flag = src->accl_full_scale_mode;
    public_info->gyroscope_enabled_flag = src->gyro_isPopulated;
    public_info->magnetometer_enabled_flag = src->mag_isPopulated;

    double delta_t = 0;
    double d_t = 0;
    // Only WMTK_BAD_DATA logs, but any status other than WMTK_OK returns before a sensor field or
    // the battery is touched.
    const int status = temperature_steps(cal, state, public_info, src, &delta_t, &d_t);
    if (status == WMTK_BAD_DATA) wmtk_log_error("Bad temperature data! Unable to calibrate.\n");
    if (status != WMTK_OK) return status;

    if (public_info->accelerometer_enabled_flag) {
        const uint16_t raw[3] = {src->accl_x_axis, src->accl_y_axis, src->accl_z_axis};
        const double bias_temp[3] = {cal.accl_x_bias_temp, cal.accl_y_bias_temp, cal.accl_z_bias_temp};
        const double bias[3] = {cal.accl_x_bias, cal.accl_y_bias, cal.accl_z_bias};
        const double scale[3] = {cal.accl_x_scale, cal.accl_y_scale, cal.accl_z_scale};
        const double scale_temp[3] = {cal.accl_x_scale_temp, cal.accl_y_scale_temp, cal.accl_z_scale_temp};
        double a[3];
        for (int k = 0; k < 3; ++k) {
            // For example, a raw 36864 gives 4096 * 15 / 65536 = 0.9375 before any correction.
            a[k] = (static_cast<double>(raw[k]) - 32768) * 15 / 65536;
            a[k] -= bias_temp[k] * delta_t;
            // Only the z axis has a second temperature term, using d_t rather than delta_t.
            if (k == 2) a[k] -= cal.accl_z_bias_dtemp * d_t;
        }
        // Bias and scale come after all the temperature bias terms; the scale uses 1 plus its
        // coefficients.
        for (int k = 0; k < 3; ++k) {
            a[k] -= bias[k];
            a[k] *= 1 + scale[k] + scale_temp[k] * delta_t;
        }
        double y[3];
        mat3_apply(cal.accl_error_matrix, a, y);
        write_accelerometer(src, y, public_info->accelerometer_full_scale_flag);
    }
    if (public_info->gyroscope_enabled_flag) {
        const double dt2 = delta_t * delta_t;
        double g[3];
        // The x and y axes share one conversion factor and z has its own. For example, a raw x of
        // 32769 gives 6000π / 11796480, about 0.0016.
        g[0] = (static_cast<double>(src->gyro_x_axis) - 32768) * 3 * kPi * 2000 / 11796480;
        g[1] = (static_cast<double>(src->gyro_y_axis) - 32768) * 3 * kPi * 2000 / 11796480;
        g[2] = (static_cast<double>(src->gyro_z_axis) - 32768) * 3 * kPi / 1604.32128;
        // The x and y temperature bias is quadratic in delta_t; z takes its bias from a table
        // instead.
        g[0] = (g[0] - cal.gyro_x_bias_temp * delta_t) - dt2 * cal.gyro_x_bias_temp2;
        g[1] = (g[1] - cal.gyro_y_bias_temp * delta_t) - dt2 * cal.gyro_y_bias_temp2;
        g[2] -= table_bias(cal.gyro_z_bias_temp, delta_t);
        const double bias[3] = {cal.gyro_x_bias, cal.gyro_y_bias, cal.gyro_z_bias};
        const double scale[3] = {cal.gyro_x_scale, cal.gyro_y_scale, cal.gyro_z_scale};
        const double scale_temp[3] = {cal.gyro_x_scale_temp, cal.gyro_y_scale_temp, cal.gyro_z_scale_temp};
        for (int k = 0; k < 3; ++k) g[k] = (g[k] - bias[k]) * (1 + scale[k] + scale_temp[k] * delta_t);
        double y[3];
        mat3_apply(cal.gyro_error_matrix, g, y);
        src->gyro_x_axis_si = y[0];
        src->gyro_y_axis_si = y[1];
        src->gyro_z_axis_si = y[2];
    }
    // The magnetometer step runs only after both other sensors, as its own rings do not depend on
    // them.
    if (public_info->magnetometer_enabled_flag) magnetometer_v4(cal, state, public_info, src);

    update_battery(state, src);
    // The result is WMTK_OK once temperature passed, whatever sensors the record carried.
    return WMTK_OK;
}

}  // extern "C"
