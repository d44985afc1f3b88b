// Record compensation: the dispatcher, the steps shared by the first-generation paths, the
// version 6 path and the second-generation (version 7) path.
#include "calibration/wmtk_compensation.h"

#include <bit>
#include <cmath>
#include <type_traits>

#include <wmtk/wmtk_api_calibration.h>

#include "calibration/wmtk_blas.h"
#include "calibration/wmtk_mag_dechop.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::compensation {

// ---- Constant filter tables ------------------------------------------------------------------

const double kTemperatureDerivativeFilter[kTemperatureTaps] = {
    1.01e-05,  1.4e-05,   2.36e-05,  3.7e-05,   5.56e-05,  8.05e-05,  0.0001131, 0.0001552, 0.0002084,
    0.0002749, 0.0003568, 0.0004564, 0.0005763, 0.0007191, 0.0008874, 0.001084,  0.0013117, 0.0015732,
    0.0018711, 0.002208,  0.0025861, 0.0030075, 0.0034739, 0.0039866, 0.0045465, 0.0051541, 0.005809,
    0.0065106, 0.0072575, 0.0080476, 0.0088783, 0.009746,  0.0106467, 0.0115755, 0.0125272, 0.0134955,
    0.0144741, 0.0154558, 0.0164331, 0.0173983, 0.0183433, 0.0192601, 0.0201405, 0.0209764, 0.02176,
    0.0224838, 0.0231407, 0.0237243, 0.0242286, 0.0246485, 0.0249797, 0.0252188, 0.0253633,
    0.0254116,  // centre, entry 53
    0.0253633, 0.0252188, 0.0249797, 0.0246485, 0.0242286, 0.0237243, 0.0231407, 0.0224838, 0.02176,
    0.0209764, 0.0201405, 0.0192601, 0.0183433, 0.0173983, 0.0164331, 0.0154558, 0.0144741, 0.0134955,
    0.0125272, 0.0115755, 0.0106467, 0.009746,  0.0088783, 0.0080476, 0.0072575, 0.0065106, 0.005809,
    0.0051541, 0.0045465, 0.0039866, 0.0034739, 0.0030075, 0.0025861, 0.002208,  0.0018711, 0.0015732,
    0.0013117, 0.001084,  0.0008874, 0.0007191, 0.0005763, 0.0004564, 0.0003568, 0.0002749, 0.0002084,
    0.0001552, 0.0001131, 8.05e-05,  5.56e-05,  3.7e-05,   2.36e-05,  1.4e-05,   1.01e-05,
};

// Its weights are antisymmetric and sum to zero, so a constant low-passed temperature gives a
// derivative of 0 and a linear ramp gives a constant one.
const double kDifferentiator[kDifferentiatorTaps] = {
    -6.1e-05,  -0.0007935, -0.0046997, -0.0166626, -0.0388794, -0.0610962, -0.0610962, -0.0261841,
    0.0261841, 0.0610962,  0.0610962,  0.0388794,  0.0166626,  0.0046997,  0.0007935,  6.1e-05,
};

// Taps 0 to 3 are zero, and taps 4 to 11 are mirrored around 7.5 and sum to 1. The output is the
// field seven and a half samples back, and a constant ring passes unchanged.
const double kFracDelay[kFracDelayTaps] = {
    0,
    0,
    0,
    0,
    -0.00244140625021042,
    0.0239257812498528,
    -0.119628906249573,
    0.59814453124931,
    0.598144531250178,
    -0.119628906250485,
    0.023925781250164,
    -0.00244140624999365,
};

namespace {

constexpr double kQuietNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000ULL});
// Equal to kFracDelayTaps, so each delay tap reads its own ring entry.
constexpr int kV6MagRing = 12;
// Inclination for a second-generation tracker when no version 7 record is at hand.
constexpr double kDefaultInclinationV2 = 1.17;

// Battery thresholds (volts, strict) and the level above each.
struct BatteryStep {
    double volts;
    double percent;
};
constexpr BatteryStep kBatterySteps[] = {
    {4.029, 100}, {3.927, 90}, {3.875, 80}, {3.809, 70}, {3.77, 60}, {3.743, 50}, {3.724, 40}, {3.698, 30}, {3.65, 20},
};
// The level of a voltage at or below 3.65 V, the lowest threshold.
constexpr double kBatteryFloorPercent = 10;

// Entry 0 below -30, entry 60 above 30, else linear between the whole degrees around delta_t; a
// table of counts takes the difference of its entries between signed integers.
template <typename T>
double interpolate_table(const T* table, double delta_t) {
    using Difference = std::conditional_t<std::is_integral_v<T>, int, double>;
    // A NaN delta_t comes back unchanged instead of indexing the table.
    if (std::isnan(delta_t)) return delta_t;
    if (delta_t < -30) return table[0];
    if (delta_t > 30) return table[WMTK_CAL_TEMP_TABLE_SIZE - 1];
    // Example: delta_t 2.4 gives lo 32 and hi 33. A whole degree such as 2.0 gives lo equal to hi,
    // a zero difference and exactly entry 32; at -30 and 30 the indices are 0 and 60.
    const int lo = static_cast<int>(std::floor(delta_t) + 30);
    const int hi = static_cast<int>(std::ceil(delta_t) + 30);
    // With entries 100 and 90 around delta_t 2.4, the result is 100 + 0.4 * -10 = 96.
    const Difference diff = static_cast<Difference>(table[hi]) - static_cast<Difference>(table[lo]);
    return table[lo] + (delta_t - (lo - 30)) * diff;
}

}  // namespace

// ---- Shared steps ---------------------------------------------------------------------------------

void update_temperature(wmtk_device_state_data_t* state, wmtk_record_t* src) {
    // A record without a temperature leaves the rings and the filtered values alone, but it still
    // receives the last average and derivative below.
    if (src->temperature_isPopulated) {
        const double r = src->temperature;
        double* ring = state->temperature_derivative_buffer;
        // Filling both rings with the reading starts the low-pass at that reading and the
        // derivative at 0. The zeroed sync ring keeps the derivative at 0 until two sync values
        // are stored. A reading outside 1000 ... 2200 (exclusive) is stored without seeding and
        // leaves first_sample set.
        if ((state->first_sample || ring[0] == 0.0) && r > 1000.0 && r < 2200.0) {
            for (double& v : state->temperature_derivative_buffer) v = r;
            for (double& v : state->differentiator_buffer) v = r;
            for (uint64_t& s : state->sync_buffer) s = 0;
            state->first_sample = false;
            state->temperature_derivative_buffer_index = 0;
            state->differentiator_buffer_index = 0;
        }

        // Slot k holds the oldest reading, which the new one replaces.
        int k = ring_position(state->temperature_derivative_buffer_index, kTemperatureTaps);
        state->sync_buffer[k] = src->sync_val64;
        ring[k] = r;
        k = (k + 1) % kTemperatureTaps;  // now the oldest entry
        state->temperature_derivative_buffer_index = k;

        // Low-pass, oldest sample first.
        double s = 0;
        const double* f = kTemperatureDerivativeFilter;
        // Tap j reads ring[(k + j) mod 107]. With k = 100, the first loop covers entries 100 ...
        // 106 and the second covers entries 0 ... 99, so tap 0 always meets the oldest reading.
        for (int j = 0; j < kTemperatureTaps - k; ++j) s += f[j] * ring[j + k];
        for (int j = kTemperatureTaps - k; j < kTemperatureTaps; ++j) s += f[j] * ring[j + k - kTemperatureTaps];

        state->last_temperature = r;
        // These are the sync values of the newest and the previous reading; with k = 5 they are
        // entries 4 and 3.
        const uint64_t t1 = state->sync_buffer[(k + kTemperatureTaps - 1) % kTemperatureTaps];
        const uint64_t t0 = state->sync_buffer[(k + kTemperatureTaps - 2) % kTemperatureTaps];

        double* dring = state->differentiator_buffer;
        int m = ring_position(state->differentiator_buffer_index, kDifferentiatorTaps);
        // The low-passed value enters the differentiator ring the same way, and its slot then
        // advances to the oldest entry.
        dring[m] = s;
        m = (m + 1) % kDifferentiatorTaps;
        state->differentiator_buffer_index = m;
        // d is a change per sample. Scaling it by kSyncCountsPerSecond over the sync step makes it
        // a change per second: at 100 samples per second the step is kSyncCountsPerSecond / 100,
        // so d is multiplied by 100.
        double d = 0;
        for (int i = 0; i < kDifferentiatorTaps - m; ++i) d += kDifferentiator[i] * dring[i + m];
        for (int i = kDifferentiatorTaps - m; i < kDifferentiatorTaps; ++i)
            d += kDifferentiator[i] * dring[i + m - kDifferentiatorTaps];

        // No derivative without a previous sync value, nor when time stands still or runs back.
        state->last_temperature_diff =
            (t0 == 0 || t1 <= t0) ? 0.0 : d * kSyncCountsPerSecond / static_cast<double>(t1 - t0);
    }
    // Updated for every record, with or without a temperature.
    state->last_processed_data_sync_value = src->sync_val64;
    // Both are still in raw temperature units here; compute_temperature scales them into degrees
    // C.
    src->temperature_average = state->last_temperature;
    src->temperature_diff = state->last_temperature_diff;
}

int compute_temperature(const wmtk_device_info_t* info, double bias, double scale, double bias_msp, double scale_msp,
                        wmtk_record_t* src, double* delta_t, double* d_t) {
    // Any sensor other than the gyroscope's uses the microcontroller pair, and a zero bias or
    // scale in that pair counts as no calibration.
    if (info->selected_temperature_sensor != WMTK_TEMP_SENSOR_GYRO) {
        if (bias_msp == 0.0 || scale_msp == 0.0) return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
        bias = bias_msp;
        scale = scale_msp;
    }
    // Example: average 1500, bias 1000 and scale 0.05 give delta_t = 500 * 0.05 - 20 = 5 and
    // temperature_si 25.
    const double dt = (src->temperature_average - bias) * scale - 20.0;
    const double rate = scale * src->temperature_diff;
    // The check comes before any write, so a NaN result leaves the record's SI temperature fields,
    // *delta_t and *d_t untouched.
    if (std::isnan(dt)) return WMTK_BAD_DATA;
    src->temperature_derivative_si = rate;
    src->temperature_si = dt + 20.0;
    *delta_t = dt;
    *d_t = rate;
    return WMTK_OK;
}

// Integer tables take their differences as int and floating tables as double; both clamp and
// interpolate the same way.
double table_bias(const uint16_t* table, double delta_t) { return interpolate_table(table, delta_t); }

double table_bias(const double* table, double delta_t) { return interpolate_table(table, delta_t); }

// Column-major with leading dimension 3 and beta 0, so the previous contents of y do not enter the
// result.
void mat3_apply(const double* m, const double* x, double* y) { wmtk::blas::dgemv('N', 3, 3, 1.0, m, 3, x, 0.0, y); }

void table_sensor(const TableSensor& s, const uint16_t raw[3], double delta_t, double out[3]) {
    double v[3];
    for (int a = 0; a < 3; ++a) {
        // Example: raw 33000, a table bias of 32768, scale 0.001, scale_temp 0.0001 and delta_t 5
        // give 232 * 0.0015 = 0.348 before the matrix.
        v[a] = static_cast<double>(raw[a]) - table_bias(s.bias[a], delta_t);
        v[a] *= s.scale[a] + s.scale_temp[a] * delta_t;
    }
    mat3_apply(s.matrix, v, out);
}

void write_accelerometer(wmtk_record_t* src, const double y[3], bool full_scale) {
    // A y of 1.0 gives 9.806 with the full-scale flag and about 3.269 without it.
    const double k = full_scale ? kGravity : kGravity / 3.0;
    src->accl_x_axis_si = y[0] * k;
    src->accl_y_axis_si = y[1] * k;
    src->accl_z_axis_si = y[2] * k;
}

double battery_percent(uint32_t counts) {
    const double volts = counts * kBatteryVoltsPerCount;
    for (const BatteryStep& step : kBatterySteps) {
        if (volts > step.volts) return step.percent;
    }
    return kBatteryFloorPercent;
}

void update_battery(wmtk_device_state_data_t* state, wmtk_record_t* src) {
    // Without a reading the state's level stands. Set-up puts it at 0, so records before the first
    // battery reading report 0.
    if (src->batt_voltage_isPopulated) state->battery_level = battery_percent(src->batt_voltage);
    src->battery_level = state->battery_level;
}

void set_quaternion(wmtk_record_t* src, const double q[4]) {
    src->orientation_quaternion0 = q[0];
    src->orientation_quaternion1 = q[1];
    src->orientation_quaternion2 = q[2];
    src->orientation_quaternion3 = q[3];
}

int update_orientation_v1(wmtk_device_state_data_t* state, wmtk_record_t* src) {
    // If either sensor is missing, the quaternion is NaN, the tracker is not advanced, the
    // filtered gyroscope fields keep their old values and the status is WMTK_OK.
    if (!(src->accl_isPopulated && src->gyro_isPopulated)) {
        const double nan4[4] = {kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN};
        set_quaternion(src, nan4);
        return WMTK_OK;
    }
    double acc[3] = {src->accl_x_axis_si, src->accl_y_axis_si, src->accl_z_axis_si};
    double gyro[3] = {src->gyro_x_axis_si, src->gyro_y_axis_si, src->gyro_z_axis_si};
    double mag[3] = {src->mag_x_axis_si, src->mag_y_axis_si, src->mag_z_axis_si};
    // The update works on local copies of the SI vectors; whatever it leaves in the gyroscope copy
    // becomes the record's filtered rate.
    const int status = wmtk_orientation_update(&state->orientation_info, acc, gyro, mag);
    // The record is completed whatever the update returned.
    src->gyro_x_axis_filtered = gyro[0];
    src->gyro_y_axis_filtered = gyro[1];
    src->gyro_z_axis_filtered = gyro[2];
    set_quaternion(src, state->orientation_info.q_current);
    return status;
}

wmtk_orientation_model_t tracker_model(const wmtk_device_state_data_t* state, const wmtk_device_info_t* info) {
    // Without the magnetometer, the state's model is not consulted at all.
    if (!info->magnetometer_enabled_flag) return WMTK_ORIENTATION_MODEL_NO_MAG;
    const uint32_t model = state->orientation_info.model;
    // A model number this kit does not know (a damaged image) falls back to the default model.
    if (model > WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG) return WMTK_ORIENTATION_MODEL_ALL;
    return static_cast<wmtk_orientation_model_t>(model);
}

namespace {

// Version 6 magnetometer: set/reset filter, 12-entry rings, half-sample delay, error matrix.
void magnetometer_v6(calibration_v6_t& cal, wmtk_device_state_data_t* state, wmtk_device_info_t* info,
                     wmtk_record_t* src, int dechop_raw_magnetometer) {
    MagAxis axes[3];
    bool first = false;
    // idx is this record's ring slot. first is true for the first record after set-up, whose
    // filters start_mag_axes has just set up.
    const int idx = start_mag_axes(cal, state, info, src, kV6MagRing, axes, &first);

    bool estimate_ran[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
        const MagAxis& a = axes[k];
        const double raw = *a.raw;
        double v;
        // With option 0, estimate_ran stays false, so no corrected samples are copied back later.
        if (dechop_raw_magnetometer > 0) {
            const DechopStep step = dechop_mag_step(a.filter, raw - a.offset, src->sync_val64, info->sample_rate);
            v = step.value + kMagCentre;
            estimate_ran[k] = step.estimate_ran;
        } else if (dechop_raw_magnetometer < 0) {
            v = raw - a.offset + kMagCentre;
        } else {
            v = raw;
        }
        a.ring[idx] = v;
    }
    // The guard runs before the first-record fill, so any replaced, finite entry is what fills the
    // ring.
    guard_mag_axes(axes, idx, info, estimate_ran);
    // A sensor's first reading fills its whole ring, so the delayed field is a measurement from the
    // first record on: a ring started at the centre value would read no field in the first twelve.
    if (first) {
        for (const MagAxis& a : axes) {
            for (int i = 0; i < kV6MagRing; ++i) a.ring[i] = a.ring[idx];
        }
    }

    // Half-sample delay over the ring, newest entry first, then the single bias of each axis.
    const uint16_t bias[3] = {cal.mag_x_bias, cal.mag_y_bias, cal.mag_z_bias};
    double m[3];
    for (int k = 0; k < 3; ++k) {
        const double* ring = axes[k].ring;
        double s = 0;
        // Tap i reads the entry i records back: with idx 3, taps 0 ... 3 read entries 3 ... 0 and
        // tap 4 wraps to entry 11.
        for (int i = 0; i <= idx; ++i) s += kFracDelay[i] * ring[idx - i];
        for (int i = idx + 1; i < kFracDelayTaps; ++i) s += kFracDelay[i] * ring[idx - i + kV6MagRing];
        // The delay weights sum to 1 (to rounding), so taking the bias off after the delay gives
        // the same value as taking it off each entry.
        m[k] = s - bias[k];
    }
    double y[3];
    mat3_apply(cal.mag_error_matrix, m, y);
    src->mag_x_axis_si = cal.mag_conversion_gain * y[0];
    src->mag_y_axis_si = cal.mag_conversion_gain * y[1];
    src->mag_z_axis_si = cal.mag_conversion_gain * y[2];

    // The filter's corrected samples of the newest flip replace the four newest ring entries
    // (their delay weights are 0, so they reach later outputs only).
    finish_mag_axes(axes, kV6MagRing, idx, dechop_raw_magnetometer != 0, estimate_ran);
}

// On the second-generation path the record already holds SI values, so only the tracker runs;
// there is no temperature seeding, and first_sample is cleared on the first call.
[[nodiscard]] int compensate_v7(wmtk_device_state_data_t* internal_info, wmtk_device_info_t* public_info,
                                wmtk_record_t* src, double inclination) {
    WMTK_CHECK_NULL(internal_info);
    WMTK_CHECK_NULL(public_info);
    WMTK_CHECK_NULL(src);
    wmtk_device_state_data_t* state = internal_info;
    const wmtk_device_info_t* info = public_info;
    if (state->first_sample) {
        wmtk_log_debug("First sample for orientation tracker\n");
        // The tracker is set up once per state, with the device's sample rate and the given
        // inclination.
        wmtk_initialize_orientation_info_v2(&state->orientation_info, static_cast<double>(info->sample_rate),
                                            tracker_model(state, info), inclination);
        state->first_sample = false;
    }
    double acc[3] = {src->accl_x_axis_si, src->accl_y_axis_si, src->accl_z_axis_si};
    double gyro[3] = {src->gyro_x_axis_si, src->gyro_y_axis_si, src->gyro_z_axis_si};
    double mag[3] = {src->mag_x_axis_si, src->mag_y_axis_si, src->mag_z_axis_si};
    const int status = wmtk_orientation_update_v2(&state->orientation_info, acc, gyro, mag);
    // The quaternion is written whatever status the update returned.
    set_quaternion(src, state->orientation_info.q_current);
    return status;
}

}  // namespace
}  // namespace wmtk::compensation

using namespace wmtk::compensation;

extern "C" {

int wmtk_compensate_record_internal(wmtk_sensor_compensation_t* compensation_data,
                                    wmtk_device_state_data_t* internal_info, wmtk_device_info_t* public_info,
                                    wmtk_record_t* src, int dechop_raw_magnetometer) {
    WMTK_CHECK_NULL(compensation_data);
    WMTK_CHECK_NULL(src);
    // The sensor version is tested before the calibration version, so a version 2 record never
    // reaches the first-generation paths, even with a version 4, 5 or 6 slot.
    if (src->sensor_version == 2) {
        // A second-generation record is oriented whatever calibration the slot holds; the
        // inclination comes from a version 7 record only.
        if (compensation_data->converted_calibration_version == CALIBRATION_V7) {
            return wmtk_compensate_record_internal_v7(&compensation_data->data.v7, internal_info, public_info, src);
        }
        return compensate_v7(internal_info, public_info, src, kDefaultInclinationV2);
    }
    // Each case hands its own member of the slot's union to the matching path; only versions 5 and
    // 6 take the magnetometer option.
    switch (compensation_data->converted_calibration_version) {
        case CALIBRATION_V4:
            return wmtk_compensate_record_internal_v4(&compensation_data->data.v4, internal_info, public_info, src);
        case CALIBRATION_V5:
            return wmtk_compensate_record_internal_v5(&compensation_data->data.v5, internal_info, public_info, src,
                                                      dechop_raw_magnetometer);
        case CALIBRATION_V6:
            return wmtk_compensate_record_internal_v6(&compensation_data->data.v6, internal_info, public_info, src,
                                                      dechop_raw_magnetometer);
        case CALIBRATION_V7:
            return wmtk_compensate_record_internal_v7(&compensation_data->data.v7, internal_info, public_info, src);
        // For any other version an error is logged and the record is returned as it came.
        default:
            wmtk_log_error(
                "Unhandled calibration version %d, returning WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, "
                "src->sensor_version=%u\n",
                static_cast<int>(compensation_data->converted_calibration_version), src->sensor_version);
            return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
    }
}

// Version 6 runs the shared table path with its own inclination, a field ring index reset at
// set-up and the version 6 magnetometer; the magnetometer step ignores delta_t.
int wmtk_compensate_record_internal_v6(calibration_v6_t* compensation_data, wmtk_device_state_data_t* internal_info,
                                       wmtk_device_info_t* public_info, wmtk_record_t* src,
                                       int dechop_raw_magnetometer) {
    WMTK_CHECK_NULL(compensation_data);
    WMTK_CHECK_NULL(internal_info);
    WMTK_CHECK_NULL(public_info);
    WMTK_CHECK_NULL(src);
    calibration_v6_t& cal = *compensation_data;
    return compensate_table_calibration(
        cal, &wmtk_validate_calibration_data_v6, cal.mag_inclination, true, internal_info, public_info, src,
        [&](double) { magnetometer_v6(cal, internal_info, public_info, src, dechop_raw_magnetometer); });
}

int wmtk_compensate_record_internal_v7(calibration_data_t* compensation_data, wmtk_device_state_data_t* internal_info,
                                       wmtk_device_info_t* public_info, wmtk_record_t* src) {
    WMTK_CHECK_NULL(compensation_data);
    // Read after the null check; compensate_v7 checks the state, device and record pointers.
    const double inclination = static_cast<double>(compensation_data->data.cal_data_v1.magnetic_inclination);
    return compensate_v7(internal_info, public_info, src, inclination);
}

}  // extern "C"
