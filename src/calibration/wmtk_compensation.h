// Record compensation: turns a first-generation raw record into SI units (temperature, battery
// level, set/reset-filtered magnetometer) and feeds the orientation tracker; a second-generation
// record, which arrives in SI units, only gets its orientation.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_api_orientation.h>
#include <wmtk/wmtk_status.h>
#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_compensation.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_foundation.h>
#include <wmtk/wmtk_types_orientation.h>
#include <wmtk/wmtk_types_record.h>

#include "calibration/wmtk_mag_dechop.h"

extern "C" {
// Compensates one record in place with the sensor's compensation record, processing state and
// device information. dechop_raw_magnetometer > 0 runs the magnetometer set/reset filter, 0 uses
// the raw magnetometer counts, < 0 removes the offsets only; nonzero also writes the filtered
// counts back into the raw magnetometer axes. Returns 0, 24, 32, 33, 42 or the orientation
// update's status.
[[nodiscard]] int wmtk_compensate_record_internal(wmtk_sensor_compensation_t* compensation_data,
                                                  wmtk_device_state_data_t* internal_info,
                                                  wmtk_device_info_t* public_info, wmtk_record_t* src,
                                                  int dechop_raw_magnetometer);

[[nodiscard]] int wmtk_compensate_record_internal_v6(calibration_v6_t* compensation_data,
                                                     wmtk_device_state_data_t* internal_info,
                                                     wmtk_device_info_t* public_info, wmtk_record_t* src,
                                                     int dechop_raw_magnetometer);
[[nodiscard]] int wmtk_compensate_record_internal_v7(calibration_data_t* compensation_data,
                                                     wmtk_device_state_data_t* internal_info,
                                                     wmtk_device_info_t* public_info, wmtk_record_t* src);
[[nodiscard]] int wmtk_compensate_record_internal_v5(calibration_v5_t* compensation_data,
                                                     wmtk_device_state_data_t* internal_info,
                                                     wmtk_device_info_t* public_info, wmtk_record_t* src,
                                                     int dechop_raw_magnetometer);
[[nodiscard]] int wmtk_compensate_record_internal_v4(calibration_v4_t* compensation_data,
                                                     wmtk_device_state_data_t* internal_info,
                                                     wmtk_device_info_t* public_info, wmtk_record_t* src);
}

namespace wmtk::compensation {

// ---- Constant filter tables ------------------------------------------------------------------

inline constexpr int kTemperatureTaps = WMTK_TEMPERATURE_FILTER_TAPS;  // 107
inline constexpr int kDifferentiatorTaps = WMTK_DIFFERENTIATOR_TAPS;   // 16
inline constexpr int kFracDelayTaps = 12;
inline constexpr int kShortMagRing = 7;  // versions 5 and 4

// Low-pass over the raw temperature ring, oldest sample first (symmetric).
extern const double kTemperatureDerivativeFilter[kTemperatureTaps];
// Differentiator over the low-passed temperature ring, oldest sample first (antisymmetric).
extern const double kDifferentiator[kDifferentiatorTaps];
// Half-sample delay interpolator over the magnetometer ring, newest sample first.
extern const double kFracDelay[kFracDelayTaps];

inline constexpr double kGravity = 9.806;
inline constexpr double kMagCentre = 32768.0;
inline constexpr double kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
inline constexpr double kBatteryVoltsPerCount = 0.00251098704375;

// ---- Steps shared by the first-generation paths -------------------------------------------------
//
// A first-generation path takes a record through these steps, in this order: the argument checks;
// the calibration check (once per slot); the first-record set-up (repeated until a temperature
// seeds the rings); the temperature rings; the record's temperature average and derivative; the
// temperature in degrees C; the accelerometer; the gyroscope; the magnetometer (the version's
// own); the battery level; the orientation update (version 4 has none).

// Non-negative position of `index` in a ring of `length` entries (a stored index out of range is
// folded back into the ring instead of reaching outside it).
inline int ring_position(int64_t index, int length) {
    const int64_t r = index % length;
    return static_cast<int>(r < 0 ? r + length : r);
}

// Raw reading of 20 degrees C: the temperature used until a reading arrives.
inline double default_raw_temperature(double scale, double bias) { return 20.0 / scale + bias; }

// The defaults of the first-record set-up of every first-generation path (all calibration
// versions name the temperature pair alike): the raw reading of 20 C, no derivative, battery
// level 0.
template <typename Cal>
void set_first_record_defaults(wmtk_device_state_data_t* state, const Cal& cal) {
    state->last_temperature = default_raw_temperature(cal.temperature_scale, cal.temperature_bias);
    state->last_temperature_diff = 0;
    state->battery_level = 0;
}

// The temperature rings of every first-generation path with their low-pass and differentiator,
// then the record's temperature average and derivative (temperature_average / temperature_diff).
void update_temperature(wmtk_device_state_data_t* state, wmtk_record_t* src);

// Temperature in degrees C from the selected sensor's (bias, scale) pair. Returns
// WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION for the microcontroller sensor without calibration, WMTK_BAD_DATA for a NaN
// result; on WMTK_OK writes temperature_si and temperature_derivative_si and gives delta_t (degrees from 20 C) and d_t
// (degrees C per second).
[[nodiscard]] int compute_temperature(const wmtk_device_info_t* info, double bias, double scale, double bias_msp,
                                      double scale_msp, wmtk_record_t* src, double* delta_t, double* d_t);

// The temperature steps of every first-generation path (the rings, the record's average and
// derivative, the temperature in degrees C) with the record's temperature pairs.
template <typename Cal>
[[nodiscard]] int temperature_steps(const Cal& cal, wmtk_device_state_data_t* state, const wmtk_device_info_t* info,
                                    wmtk_record_t* src, double* delta_t, double* d_t) {
    update_temperature(state, src);
    return compute_temperature(info, cal.temperature_bias, cal.temperature_scale, cal.temperature_bias_msp,
                               cal.temperature_scale_msp, src, delta_t, d_t);
}

// Bias of a 61-entry table at delta_t degrees from 20 C: entry 0 below -30, entry 60 above 30,
// linear between the whole degrees around it.
double table_bias(const uint16_t* table, double delta_t);
double table_bias(const double* table, double delta_t);

// y = m * x for a column-major 3 x 3 matrix.
void mat3_apply(const double* m, const double* x, double* y);

// A sensor calibrated by 61-entry bias tables (versions 5 and 6 accelerometer and gyroscope).
struct TableSensor {
    const uint16_t* bias[3];
    double scale[3];
    double scale_temp[3];
    const double* matrix;  // error matrix, column-major
};

// matrix * ((raw - bias(delta_t)) * (scale + scale_temp * delta_t)), per axis before the matrix.
void table_sensor(const TableSensor& s, const uint16_t raw[3], double delta_t, double out[3]);

// Accelerometer SI values: 9.806 * y, a third of that outside full scale.
void write_accelerometer(wmtk_record_t* src, const double y[3], bool full_scale);

// The accelerometer and gyroscope steps of versions 5 and 6 (whose records name their tables and
// scales alike): the SI values of the enabled sensors.
template <typename Cal>
void table_sensors(const Cal& cal, const wmtk_device_info_t* info, wmtk_record_t* src, double delta_t) {
    double y[3];
    if (info->accelerometer_enabled_flag) {
        const TableSensor accl = {{cal.accl_x_bias, cal.accl_y_bias, cal.accl_z_bias},
                                  {cal.accl_x_scale, cal.accl_y_scale, cal.accl_z_scale},
                                  {cal.accl_x_scale_temp, cal.accl_y_scale_temp, cal.accl_z_scale_temp},
                                  cal.accl_error_matrix};
        const uint16_t raw[3] = {src->accl_x_axis, src->accl_y_axis, src->accl_z_axis};
        table_sensor(accl, raw, delta_t, y);
        write_accelerometer(src, y, info->accelerometer_full_scale_flag);
    }
    if (info->gyroscope_enabled_flag) {
        const TableSensor gyro = {{cal.gyro_x_bias, cal.gyro_y_bias, cal.gyro_z_bias},
                                  {cal.gyro_x_scale, cal.gyro_y_scale, cal.gyro_z_scale},
                                  {cal.gyro_x_scale_temp, cal.gyro_y_scale_temp, cal.gyro_z_scale_temp},
                                  cal.gyro_error_matrix};
        const uint16_t raw[3] = {src->gyro_x_axis, src->gyro_y_axis, src->gyro_z_axis};
        table_sensor(gyro, raw, delta_t, y);
        src->gyro_x_axis_si = y[0];
        src->gyro_y_axis_si = y[1];
        src->gyro_z_axis_si = y[2];
    }
}

// Battery level in percent of a raw battery reading (10 ... 100 in steps of 10).
double battery_percent(uint32_t counts);

// The battery level: from the record into the state and back into the record.
void update_battery(wmtk_device_state_data_t* state, wmtk_record_t* src);

// The orientation update: the first-generation tracker update, or the quiet-NaN quaternion when
// the record lacks accelerometer or gyroscope data. Returns the update's status.
[[nodiscard]] int update_orientation_v1(wmtk_device_state_data_t* state, wmtk_record_t* src);

// Orientation model for the tracker set-up: the state's model with the magnetometer enabled,
// else the model without magnetometer.
wmtk_orientation_model_t tracker_model(const wmtk_device_state_data_t* state, const wmtk_device_info_t* info);

// The path versions 5 and 6 share: the calibration checked once per slot (advisory: its messages
// are the point), the first-record set-up (defaults, the tracker with `inclination`, and with
// `reset_mag_ring` the field ring's index), the temperature steps, the table sensors, the
// version's own magnetometer step (called with delta_t when the magnetometer is enabled), the
// battery and the orientation.
template <typename Cal, typename MagnetometerStep>
[[nodiscard]] int compensate_table_calibration(Cal& cal, int (*validate)(Cal*), double inclination, bool reset_mag_ring,
                                               wmtk_device_state_data_t* state, wmtk_device_info_t* info,
                                               wmtk_record_t* src, MagnetometerStep&& magnetometer) {
    if (state->calibration_data_validated == 0) {
        (void)validate(&cal);  // advisory: a calibration that fails its checks is still used
        state->calibration_data_validated = 1;
    }
    // Until a temperature seeds the rings, every record repeats this set-up.
    if (state->first_sample) {
        set_first_record_defaults(state, cal);
        // Ignored on purpose: a tracker the set-up refuses (a sample rate out of range) stays
        // unset, and its update then reports that for every record.
        (void)wmtk_initialize_orientation_info(&state->orientation_info, static_cast<double>(info->sample_rate),
                                               tracker_model(state, info), inclination);
        if (reset_mag_ring) state->mag_buffer_index = -1;
    }

    double delta_t = 0;
    double d_t = 0;
    const int status = temperature_steps(cal, state, info, src, &delta_t, &d_t);
    if (status != WMTK_OK) return status;

    table_sensors(cal, info, src, delta_t);
    if (info->magnetometer_enabled_flag) magnetometer(delta_t);

    update_battery(state, src);
    return update_orientation_v1(state, src);
}

// ---- Magnetometer set/reset filter as compensation drives it -------------------------------------

// Result of one filter update of one axis.
struct DechopStep {
    double value;       // the filter's output (offset removed, polarity taken out)
    bool estimate_ran;  // this update made a field/offset estimate with finite corrected samples
};

// One wmtk_dechop_mag update that also says whether the estimate of this flip ran, so that the
// corrected samples of the filter are only copied back when they were computed in this update.
DechopStep dechop_mag_step(wmtk_mag_dechop_state_t* state, double measurement, uint64_t sync_value, int sample_rate);

// Sets one axis's filter up for its channel, at a sensor's first magnetometer record and after a
// runaway. Versions 5 and 6 hand the filter the raw axis with the calibration's offset already
// removed, so its offset estimate starts at zero, what is left of the offset in its input; starting
// it at the calibration's offset would take that offset off a second time until the first
// field/offset estimate, half a second later at most.
void set_up_mag_filter(wmtk_mag_dechop_state_t* state, char channel, wmtk_device_info_t* info);

// The filter guard: a filter whose state ran away (magnitude above 100000, or not finite) is set up
// again for its own channel, with a WARNING. Returns true when it was reset.
bool guard_mag_filter(wmtk_mag_dechop_state_t* state, char channel, wmtk_device_info_t* info);

// Raw magnetometer write-back: truncated toward zero and saturated to 0 ... 65535 (NaN gives 0).
uint16_t mag_raw_from_ring(double value);

// One magnetometer axis of the version 5 and 6 rings.
struct MagAxis {
    wmtk_mag_dechop_state_t* filter;
    char channel;  // 'X', 'Y' or 'Z'
    double offset;
    double* ring;
    uint16_t* raw;  // the record's raw axis
};

// The axes X, Y and Z of a version 5 or 6 record (whose records name their fields alike).
template <typename Cal>
void mag_axes(Cal& cal, wmtk_device_state_data_t* state, wmtk_record_t* src, MagAxis axes[3]) {
    axes[0] = {&cal.mag_x_state, 'X', cal.mag_x_offset, state->mag_x_buffer, &src->mag_x_axis};
    axes[1] = {&cal.mag_y_state, 'Y', cal.mag_y_offset, state->mag_y_buffer, &src->mag_y_axis};
    axes[2] = {&cal.mag_z_state, 'Z', cal.mag_z_offset, state->mag_z_buffer, &src->mag_z_axis};
}

// The start of the version 5 and 6 magnetometer steps in a ring of `length` entries: the axes of
// the record and its ring position, which goes into the state. The first record after set-up
// (mag_buffer_index -1, told by *first) takes position 0 and sets the axes' filters up.
template <typename Cal>
[[nodiscard]] int start_mag_axes(Cal& cal, wmtk_device_state_data_t* state, wmtk_device_info_t* info,
                                 wmtk_record_t* src, int length, MagAxis axes[3], bool* first) {
    *first = state->mag_buffer_index == -1;
    const int idx = *first ? 0 : ring_position(int64_t{state->mag_buffer_index} + 1, length);
    state->mag_buffer_index = idx;
    mag_axes(cal, state, src, axes);
    if (*first) {
        for (int k = 0; k < 3; ++k) set_up_mag_filter(axes[k].filter, axes[k].channel, info);
    }
    return idx;
}

// The filter guard over the three axes after ring entry `idx` was written. An axis whose filter is
// set up again has no estimate of its own to copy back (estimate_ran is cleared), and a
// non-finite entry it gave while running away is replaced by the offset-free raw reading, so it
// cannot poison the following outputs.
void guard_mag_axes(const MagAxis axes[3], int idx, wmtk_device_info_t* info, bool estimate_ran[3]);

// The end of the version 5 and 6 magnetometer steps in a ring of `length` entries: with a nonzero
// option the newest entry goes back into the raw axes; then each axis whose flip estimate ran in
// this update copies the filter's corrected samples into the four newest entries.
void finish_mag_axes(const MagAxis axes[3], int length, int idx, bool write_back, const bool estimate_ran[3]);

}  // namespace wmtk::compensation
