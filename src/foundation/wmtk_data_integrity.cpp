/*
 * Compares two consecutive records of one sensor against its device settings and sets one
 * data_status bit per problem found, logging each one. It checks timing (out of order, skipped
 * samples), missing data, NaN, infinity, out-of-range values, unchanging "stuck" readings and NaN
 * orientation. The three axis sensors share one table of member pointers, so a single routine
 * checks them all, while pressure has its own routine. Stuck detection keeps the last values and a
 * repeat counter in the status between calls, so successive pairs of one sensor must reuse the
 * same status.
 */
#include "foundation/wmtk_data_integrity.h"

#include <algorithm>
#include <iterator>
#include <cinttypes>
#include <cmath>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"

namespace {

constexpr double kAccelerationLimit = 200.0;  // m/s^2
constexpr double kAngularRateLimit = 35.0;    // rad/s
constexpr double kFieldLimit = 8000.0;        // uT
constexpr double kPressureLimit = 1100.0;
// Floor of the stuck threshold. At higher rates the threshold becomes half the sample rate, so 400
// Hz gives 200 repeats.
constexpr uint32_t kMinimumStuckThreshold = 64;

constexpr uint32_t bit(wmtk_data_integrity_bitfield_t b) { return 1u << b; }

// Sync value in microseconds, as the checker has always computed it.
uint64_t sync_value_to_us(uint64_t sync) { return wmtk_sync_counts_to_us_through_double(sync); }

// One three-axis sensor: where its values sit in a record and in the checker state.
struct AxisSensor {
    // Member pointers let one routine read the enabled flag, the populated flag, the values and
    // the stored last values of whichever sensor the entry describes.
    bool wmtk_device_info_t::*enabled;
    bool wmtk_record_t::*populated;
    double wmtk_record_t::*value[3];
    const char* name[3];
    double wmtk_data_status_t::*last[3];
    uint32_t wmtk_data_status_t::*counter;
    double limit;
    wmtk_data_integrity_bitfield_t no_data, nan, inf, range, stuck;
    const char* tag;            // sensor part of the bit names: "ACC", "GYRO", "MAG"
    const char* enabled_name;   // device_info->%s_enabled_flag in the NO_DATA line; none: short line
    const char* record_prefix;  // s0->%s_isPopulated in the NO_DATA line
};

// Entry order fixes the order in which the checks run and log: accelerometer, gyroscope,
// magnetometer. The accelerometer entry has no names for the NO_DATA line, so it logs the short
// form.
const AxisSensor kAxisSensors[] = {
    {&wmtk_device_info_t::accelerometer_enabled_flag,
     &wmtk_record_t::accl_isPopulated,
     {&wmtk_record_t::accl_x_axis_si, &wmtk_record_t::accl_y_axis_si, &wmtk_record_t::accl_z_axis_si},
     {"accl_x_axis_si", "accl_y_axis_si", "accl_z_axis_si"},
     {&wmtk_data_status_t::accl_x_axis_si, &wmtk_data_status_t::accl_y_axis_si, &wmtk_data_status_t::accl_z_axis_si},
     &wmtk_data_status_t::accl_x_axis_si_count,
     kAccelerationLimit,
     WMTK_DATA_INTEGRITY_ACC_NO_DATA,
     WMTK_DATA_INTEGRITY_ACC_NAN,
     WMTK_DATA_INTEGRITY_ACC_INF,
     WMTK_DATA_INTEGRITY_ACC_RANGE,
     WMTK_DATA_INTEGRITY_ACC_STUCK,
     "ACC",
     nullptr,
     nullptr},
    {&wmtk_device_info_t::gyroscope_enabled_flag,
     &wmtk_record_t::gyro_isPopulated,
     {&wmtk_record_t::gyro_x_axis_si, &wmtk_record_t::gyro_y_axis_si, &wmtk_record_t::gyro_z_axis_si},
     {"gyro_x_axis_si", "gyro_y_axis_si", "gyro_z_axis_si"},
     {&wmtk_data_status_t::gyro_x_axis_si, &wmtk_data_status_t::gyro_y_axis_si, &wmtk_data_status_t::gyro_z_axis_si},
     &wmtk_data_status_t::gyro_x_axis_si_count,
     kAngularRateLimit,
     WMTK_DATA_INTEGRITY_GYRO_NO_DATA,
     WMTK_DATA_INTEGRITY_GYRO_NAN,
     WMTK_DATA_INTEGRITY_GYRO_INF,
     WMTK_DATA_INTEGRITY_GYRO_RANGE,
     WMTK_DATA_INTEGRITY_GYRO_STUCK,
     "GYRO",
     "gyroscope",
     "gyro"},
    {&wmtk_device_info_t::magnetometer_enabled_flag,
     &wmtk_record_t::mag_isPopulated,
     {&wmtk_record_t::mag_x_axis_si, &wmtk_record_t::mag_y_axis_si, &wmtk_record_t::mag_z_axis_si},
     {"mag_x_axis_si", "mag_y_axis_si", "mag_z_axis_si"},
     {&wmtk_data_status_t::mag_x_axis_si, &wmtk_data_status_t::mag_y_axis_si, &wmtk_data_status_t::mag_z_axis_si},
     &wmtk_data_status_t::mag_z_axis_si_count,
     kFieldLimit,
     WMTK_DATA_INTEGRITY_MAG_NO_DATA,
     WMTK_DATA_INTEGRITY_MAG_NAN,
     WMTK_DATA_INTEGRITY_MAG_INF,
     WMTK_DATA_INTEGRITY_MAG_RANGE,
     WMTK_DATA_INTEGRITY_MAG_STUCK,
     "MAG",
     "magnetometer",
     "mag"},
};

// Only called for an enabled sensor, so the long form always prints enabled_flag=1 and shows which
// record lacked the data.
void log_no_data(const AxisSensor& sensor, const wmtk_device_info_t* info, const wmtk_record_t* s0,
                 const wmtk_record_t* s1) {
    if (sensor.enabled_name == nullptr) {
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_%s_NO_DATA\r\n", sensor.tag);
        return;
    }
    wmtk_log_error(
        "Integrity: WMTK_DATA_INTEGRITY_%s_NO_DATA, device_info->%s_enabled_flag=%u, s0->%s_isPopulated=%u, "
        "s1->%s_isPopulated=%u\r\n",
        sensor.tag, sensor.enabled_name, static_cast<unsigned>(info->*sensor.enabled), sensor.record_prefix,
        static_cast<unsigned>(s0->*sensor.populated), sensor.record_prefix,
        static_cast<unsigned>(s1->*sensor.populated));
}

// NaN and infinity are tested on every axis of both records, but range only on s0; stuck detection
// compares s1 with the stored values.
void check_axis_sensor(const AxisSensor& sensor, const wmtk_record_t* s0, const wmtk_record_t* s1,
                       const wmtk_device_info_t* info, uint32_t stuck_threshold, wmtk_data_status_t* status) {
    if (!(info->*sensor.enabled)) return;
    bool any_nan = false;
    bool any_inf = false;
    for (const auto field : sensor.value) {
        for (const wmtk_record_t* r : {s0, s1}) {
            any_nan = any_nan || std::isnan(r->*field);
            any_inf = any_inf || std::isinf(r->*field);
        }
    }
    if (any_nan) {
        status->data_status |= bit(sensor.nan);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_%s_NAN\r\n", sensor.tag);
    }
    if (any_inf) {
        status->data_status |= bit(sensor.inf);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_%s_INF\r\n", sensor.tag);
    }
    for (int axis = 0; axis < 3; ++axis) {
        wmtk_data_integrity_check_range(s0->*sensor.value[axis], sensor.limit, sensor.name[axis], sensor.range, status);
    }
    // All three axes must equal the stored values exactly to count as a repeat. A NaN never
    // compares equal, so it restarts the count.
    bool same = true;
    for (int axis = 0; axis < 3; ++axis) same = same && (s1->*sensor.value[axis] == status->*sensor.last[axis]);
    if (same) {
        status->*sensor.counter += 1;
    } else {
        for (int axis = 0; axis < 3; ++axis) status->*sensor.last[axis] = s1->*sensor.value[axis];
        status->*sensor.counter = 0;
    }
    // Because the test is equality, a stuck sensor is flagged once, on the call where the count
    // reaches the threshold (the 64th repeat at the floor), and not again on later repeats.
    if (status->*sensor.counter == stuck_threshold) {
        status->data_status |= bit(sensor.stuck);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_%s_STUCK\r\n", sensor.tag);
    }
}

// Same pattern with one value, but the limit stays in double and is tested with >. At 200 Hz the
// limit is max(64, 100) = 100, so flags start from the 101st repeat.
void check_pressure(const wmtk_record_t* s0, const wmtk_record_t* s1, const wmtk_device_info_t* info,
                    wmtk_data_status_t* status) {
    if (!info->pressure_enabled_flag) return;
    if (std::isnan(s0->pressure_si) || std::isnan(s1->pressure_si)) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_PRESSURE_NAN);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_PRESSURE_NAN\r\n");
    }
    if (std::isinf(s0->pressure_si) || std::isinf(s1->pressure_si)) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_PRESSURE_INF);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_PRESSURE_INF\r\n");
    }
    wmtk_data_integrity_check_range(s0->pressure_si, kPressureLimit, "pressure_si", WMTK_DATA_INTEGRITY_PRESSURE_RANGE,
                                    status);
    if (s1->pressure_si == status->pressure_si) {
        status->pressure_si_count += 1;
    } else {
        status->pressure_si = s1->pressure_si;
        status->pressure_si_count = 0;
    }
    // Unlike the other sensors, pressure is flagged on every call past the threshold.
    if (static_cast<double>(status->pressure_si_count) >
        std::max(static_cast<double>(kMinimumStuckThreshold), info->sample_rate * 0.5)) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_PRESSURE_STUCK);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_PRESSURE_STUCK\r\n");
    }
}

// Whether s0 carries a microsecond time decides the source for both records; otherwise both sync
// counts are converted.
void check_timing(const wmtk_record_t* s0, const wmtk_record_t* s1, const wmtk_device_info_t* info,
                  wmtk_data_status_t* status) {
    uint64_t ts0;
    uint64_t ts1;
    if (s0->v2_sync_val64_us != 0) {
        ts0 = s0->v2_sync_val64_us;
        ts1 = s1->v2_sync_val64_us;
    } else {
        ts0 = sync_value_to_us(s0->sync_val64);
        ts1 = sync_value_to_us(s1->sync_val64);
    }
    // Equal times also count as out of order, and the interval test is then skipped.
    if (ts1 <= ts0) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_OUT_OF_ORDER);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_OUT_OF_ORDER\r\n");
        return;
    }
    // Without an output rate there is no expected interval to compare with.
    if (info->sample_rate == 0) return;
    // ts1 lies after ts0, so the interval is positive; it is compared unsigned because corrupted
    // times can lie 2^63 microseconds or more apart (such a gap counts as skipped samples too).
    const uint64_t interval = ts1 - ts0;
    // Truncated to whole microseconds: 128 Hz gives 1000000 / 128 = 7812.5, stored as 7812.
    const int64_t expected = static_cast<int64_t>(1000000.0 / info->sample_rate);  // 15 or more
    const uint64_t expected_u = static_cast<uint64_t>(expected);
    // A gap is skipped when it exceeds the expected interval by more than half of it. At 100 Hz
    // (10000 us), 15001 us is flagged and 15000 is not. The logged sample_count is the number of
    // whole extra intervals, so 25000 us gives 15000 / 10000 = 1.
    if (interval > expected_u && interval - expected_u > expected_u / 2) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE. ts0=%" PRIu64 ", ts1=%" PRIu64
                       ", sample_interval=%" PRId64 ", expected_interval=%" PRId64 ", sample_count=%" PRIu64
                       ", device_id=%u\r\n",
                       ts0, ts1, static_cast<int64_t>(interval), expected, (interval - expected_u) / expected_u,
                       s1->device_info_serial_number);
    }
}

}  // namespace

// Non-finite values are left to the NaN and infinity tests. The function returns true whatever it
// finds.
bool wmtk_data_integrity_check_range(double value, double min_max, const char* var_name,
                                     wmtk_data_integrity_bitfield_t err_msk, wmtk_data_status_t* status) {
    if (std::isfinite(value) && (value > min_max || value < -min_max)) {
        wmtk_log_error("Integrity: %s is out of range. Value = %f, min_max=%f\n", var_name, value, min_max);
        status->data_status |= bit(err_msk);
    }
    return true;
}

// Returns WMTK_OK whenever all pointers are present. Problems show only in the bits, which restart
// from 0 on each call and are copied into the interpolated record at the end.
int wmtk_data_integrity_check(const wmtk_record_t* s0, const wmtk_record_t* s1, wmtk_record_t* interpolated,
                              const wmtk_device_info_t* device_info, wmtk_data_status_t* status) {
    WMTK_CHECK_NULL(s0);
    WMTK_CHECK_NULL(s1);
    WMTK_CHECK_NULL(interpolated);
    WMTK_CHECK_NULL(device_info);
    WMTK_CHECK_NULL(status);

    status->data_status = 0;
    // Uses the converted sync count of the interpolated record, falling back to its microsecond
    // field when the count is 0.
    status->time_us =
        interpolated->sync_val64 != 0 ? sync_value_to_us(interpolated->sync_val64) : interpolated->v2_sync_val64_us;
    check_timing(s0, s1, device_info, status);

    // The cast truncates, so 150 Hz gives 75 and 127 Hz gives 63, which is raised to the floor of
    // 64.
    const uint32_t stuck_threshold =
        std::max(kMinimumStuckThreshold, static_cast<uint32_t>(device_info->sample_rate * 0.5));
    // Missing data of every sensor is reported before any value test.
    for (const AxisSensor& sensor : kAxisSensors) {
        if ((device_info->*sensor.enabled) && (!(s0->*sensor.populated) || !(s1->*sensor.populated))) {
            status->data_status |= bit(sensor.no_data);
            log_no_data(sensor, device_info, s0, s1);
        }
    }
    if (device_info->pressure_enabled_flag && (!s0->pressure_isPopulated || !s1->pressure_isPopulated)) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_PRESSURE_NO_DATA);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_PRESSURE_NO_DATA\r\n");
    }
    for (const AxisSensor& sensor : kAxisSensors)
        check_axis_sensor(sensor, s0, s1, device_info, stuck_threshold, status);
    check_pressure(s0, s1, device_info, status);

    // Orientation is tested only for NaN, across all four components of both records.
    const double quaternion[] = {s0->orientation_quaternion0, s0->orientation_quaternion1, s0->orientation_quaternion2,
                                 s0->orientation_quaternion3, s1->orientation_quaternion0, s1->orientation_quaternion1,
                                 s1->orientation_quaternion2, s1->orientation_quaternion3};
    if (std::any_of(std::begin(quaternion), std::end(quaternion), [](double v) { return std::isnan(v); })) {
        status->data_status |= bit(WMTK_DATA_INTEGRITY_ORIENTATION_NAN);
        wmtk_log_error("Integrity: WMTK_DATA_INTEGRITY_ORIENTATION_NAN\r\n");
    }
    interpolated->data_status = status->data_status;
    return WMTK_OK;
}

// A failed conversion and a negative tm_isdst (unknown) both give false.
bool is_dst(time_t t) {
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return false;
    return local.tm_isdst > 0;
}

// Local minus UTC time of day, corrected by a day when the dates differ, and 0 if either
// conversion fails. For example, local 01:00 on the 1st against UTC 23:00 on the 31st gives -79200
// s with a day difference of -30, so 86400 is added, making 7200.
long tz_offset_second(time_t t) {
    tm local{};
    tm utc{};
    if (localtime_r(&t, &local) == nullptr || gmtime_r(&t, &utc) == nullptr) return 0;
    long offset =
        ((local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min)) * 60L + (local.tm_sec - utc.tm_sec);
    const int day_difference = local.tm_mday - utc.tm_mday;
    // Month boundaries show as a large day difference of the opposite sign.
    if (day_difference == 1 || day_difference < -1) offset += 86400;
    if (day_difference == -1 || day_difference > 1) offset -= 86400;
    return offset;
}

// Even offsets read the high nibble and odd offsets the low one, so offset 3 reads the low half of
// byte 1.
uint8_t wmtk_get_nibble(const uint8_t* data, int nibble_offset) {
    const uint8_t byte = data[nibble_offset / 2];
    return (nibble_offset % 2 == 0) ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
}
