// Record arithmetic: one sensor's record at a time between two of its records.
// Log lines name the file these functions came from, as they always did.
#define WMTK_LOG_FILE "wmtk_l3_ctx.cpp"
#include "calibration/wmtk_record_interpolation.h"

#include <cinttypes>
#include <cmath>

#include "calibration/wmtk_quaternion.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"

namespace {

// The interpolated fields: SI values weighted in double, raw 16-bit counts weighted through float
// and rounded half away from zero.
constexpr double wmtk_record_t::*kInterpolatedSi[] = {
    &wmtk_record_t::accl_x_axis_si,      &wmtk_record_t::accl_y_axis_si,      &wmtk_record_t::accl_z_axis_si,
    &wmtk_record_t::accl_low_x_axis_si,  &wmtk_record_t::accl_low_y_axis_si,  &wmtk_record_t::accl_low_z_axis_si,
    &wmtk_record_t::accl_high_x_axis_si, &wmtk_record_t::accl_high_y_axis_si, &wmtk_record_t::accl_high_z_axis_si,
    &wmtk_record_t::gyro_x_axis_si,      &wmtk_record_t::gyro_y_axis_si,      &wmtk_record_t::gyro_z_axis_si,
    &wmtk_record_t::mag_x_axis_si,       &wmtk_record_t::mag_y_axis_si,       &wmtk_record_t::mag_z_axis_si,
    &wmtk_record_t::pressure_si,         &wmtk_record_t::temperature_si,      &wmtk_record_t::temperature_derivative_si,
};
constexpr uint16_t wmtk_record_t::*kInterpolatedRaw[] = {
    &wmtk_record_t::accl_x_axis, &wmtk_record_t::accl_y_axis, &wmtk_record_t::accl_z_axis, &wmtk_record_t::gyro_x_axis,
    &wmtk_record_t::gyro_y_axis, &wmtk_record_t::gyro_z_axis, &wmtk_record_t::mag_x_axis,  &wmtk_record_t::mag_y_axis,
    &wmtk_record_t::mag_z_axis,  &wmtk_record_t::pressure,
};

}  // namespace

extern "C" {

int wmtk_interpolate_samples(const wmtk_record_t* record0, const wmtk_record_t* record1, wmtk_record_t* output_record,
                             uint64_t out_v2_sync_value_us) {
    WMTK_CHECK_NULL(output_record);
    WMTK_CHECK_NULL(record0);
    WMTK_CHECK_NULL(record1);
    // The inputs may alias each other but not the output: work from copies.
    wmtk_record_t r0;
    wmtk_record_t r1;
    wmtk_record_copy(&r0, record0);
    wmtk_record_copy(&r1, record1);
    wmtk_record_copy(output_record, &r0);
    // Logs a non-finite value; nothing is decided on it here.
    (void)wmtk_check_finite_record_log(&r0, "record0");
    // Logs a non-finite value; nothing is decided on it here.
    (void)wmtk_check_finite_record_log(&r1, "record1");

    const uint64_t t = out_v2_sync_value_us;
    const uint64_t t0 = r0.v2_sync_val64_us;
    const uint64_t t1 = r1.v2_sync_val64_us;
    if (t == t0) return WMTK_OK;
    if (t == t1) {
        wmtk_record_copy(output_record, &r1);
        return WMTK_OK;
    }
    if (!(t0 < t && t < t1)) {
        wmtk_log_error("ERROR Unhandled interpolation case, record0->v2_sync_val64_us=%" PRIu64
                       ", out_v2_sync_value_us=%" PRIu64 ", record1->v2_sync_val64_us=%" PRIu64
                       ". out_sync_value is not between the range of the top 2 samples.\n",
                       t0, t, t1);
        return WMTK_INTERPOLATION_ERROR;
    }

    const double w = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    for (double wmtk_record_t::*f : kInterpolatedSi) output_record->*f = r1.*f * w + r0.*f * (1.0 - w);
    for (uint16_t wmtk_record_t::*f : kInterpolatedRaw) {
        const double v = static_cast<double>(static_cast<float>(r1.*f)) * w +
                         static_cast<double>(static_cast<float>(r0.*f)) * (1.0 - w);
        output_record->*f = static_cast<uint16_t>(std::lround(v));
    }
    const double q0[4] = {r0.orientation_quaternion0, r0.orientation_quaternion1, r0.orientation_quaternion2,
                          r0.orientation_quaternion3};
    const double q1[4] = {r1.orientation_quaternion0, r1.orientation_quaternion1, r1.orientation_quaternion2,
                          r1.orientation_quaternion3};
    double q[4] = {0.0, 0.0, 0.0, 0.0};
    // Refuses a weight outside [0, 1] only; here it lies strictly between.
    (void)wmtk_slerp(q0, q1, w, q);
    output_record->orientation_quaternion0 = q[0];
    output_record->orientation_quaternion1 = q[1];
    output_record->orientation_quaternion2 = q[2];
    output_record->orientation_quaternion3 = q[3];

    output_record->sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(t);
    output_record->v2_sync_val64_us = t;
    output_record->sync_val32_high = static_cast<uint32_t>(output_record->sync_val64 >> 32);
    output_record->sync_val32_low = static_cast<uint32_t>(output_record->sync_val64 & 0xFFFFFFFFu);
    output_record->sensor_version = r0.sensor_version;
    // Logs a non-finite value; nothing is decided on it here.
    (void)wmtk_check_finite_record_log(output_record, "output_record");
    return WMTK_OK;
}

}  // extern "C"
