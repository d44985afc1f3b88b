// Data-integrity checker run over every interpolated second-generation sample, plus small
// local-time helpers used by the recording converter.
#pragma once

#include <cstdint>
#include <ctime>

#include <wmtk/wmtk.h>

// Bit numbers of the data-integrity bit field (a condition sets 1u << number).
enum wmtk_data_integrity_bitfield_t : int {
    WMTK_DATA_INTEGRITY_GOOD = 0,
    WMTK_DATA_INTEGRITY_ACC_STUCK = 1,
    WMTK_DATA_INTEGRITY_ACC_NAN = 2,
    WMTK_DATA_INTEGRITY_ACC_INF = 3,
    WMTK_DATA_INTEGRITY_ACC_NO_DATA = 4,
    WMTK_DATA_INTEGRITY_GYRO_STUCK = 5,
    WMTK_DATA_INTEGRITY_GYRO_NAN = 6,
    WMTK_DATA_INTEGRITY_GYRO_INF = 7,
    WMTK_DATA_INTEGRITY_GYRO_NO_DATA = 8,
    WMTK_DATA_INTEGRITY_MAG_STUCK = 9,
    WMTK_DATA_INTEGRITY_MAG_NAN = 10,
    WMTK_DATA_INTEGRITY_MAG_INF = 11,
    WMTK_DATA_INTEGRITY_MAG_NO_DATA = 12,
    WMTK_DATA_INTEGRITY_PRESSURE_STUCK = 13,
    WMTK_DATA_INTEGRITY_PRESSURE_NAN = 14,
    WMTK_DATA_INTEGRITY_PRESSURE_INF = 15,
    WMTK_DATA_INTEGRITY_PRESSURE_NO_DATA = 16,
    WMTK_DATA_INTEGRITY_ORIENTATION_NAN = 17,
    WMTK_DATA_INTEGRITY_OUT_OF_ORDER = 18,
    WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE = 19,
    WMTK_DATA_INTEGRITY_ACC_RANGE = 20,
    WMTK_DATA_INTEGRITY_GYRO_RANGE = 21,
    WMTK_DATA_INTEGRITY_MAG_RANGE = 22,
    WMTK_DATA_INTEGRITY_PRESSURE_RANGE = 23,
    WMTK_DATA_INTEGRITY_LAST_ELEMENT = 24,
};

// Per-sensor checker state; embedded in the context's sensor slots and saved with the context
// image, so its layout is fixed. The caller zeroes it at the start of a stream or a conversion.
struct wmtk_data_status_t {
    double accl_x_axis_si, accl_y_axis_si, accl_z_axis_si;
    uint32_t accl_x_axis_si_count, accl_y_axis_si_count, accl_z_axis_si_count;  // first: repeat counter
    double gyro_x_axis_si, gyro_y_axis_si, gyro_z_axis_si;
    uint32_t gyro_x_axis_si_count, gyro_y_axis_si_count, gyro_z_axis_si_count;  // first: repeat counter
    double mag_x_axis_si, mag_y_axis_si, mag_z_axis_si;
    uint32_t mag_x_axis_si_count, mag_y_axis_si_count, mag_z_axis_si_count;  // third: repeat counter
    double pressure_si;
    uint32_t pressure_si_count;
    uint64_t time_us;      // time of the produced record
    uint32_t data_status;  // bit field of the last check
};
static_assert(sizeof(wmtk_data_status_t) == 152);
static_assert(offsetof(wmtk_data_status_t, accl_x_axis_si_count) == 24);
static_assert(offsetof(wmtk_data_status_t, gyro_x_axis_si) == 40);
static_assert(offsetof(wmtk_data_status_t, gyro_x_axis_si_count) == 64);
static_assert(offsetof(wmtk_data_status_t, mag_x_axis_si) == 80);
static_assert(offsetof(wmtk_data_status_t, mag_x_axis_si_count) == 104);
static_assert(offsetof(wmtk_data_status_t, pressure_si) == 120);
static_assert(offsetof(wmtk_data_status_t, pressure_si_count) == 128);
static_assert(offsetof(wmtk_data_status_t, time_us) == 136);
static_assert(offsetof(wmtk_data_status_t, data_status) == 144);

// Checks the stretch between the received records s0 and s1 and the record interpolated between
// them; fills `status` and `interpolated->data_status`. Always returns 0.
int wmtk_data_integrity_check(const wmtk_record_t* s0, const wmtk_record_t* s1, wmtk_record_t* interpolated,
                              const wmtk_device_info_t* device_info, wmtk_data_status_t* status);

// Sets bit `err_msk` when `value` is finite and beyond +-min_max (logged). Always returns true.
bool wmtk_data_integrity_check_range(double value, double min_max, const char* var_name,
                                     wmtk_data_integrity_bitfield_t err_msk, wmtk_data_status_t* status);

// Whether local time at `t` is daylight-saving time (false when `t` cannot be converted).
bool is_dst(time_t t);
// Local time minus UTC at `t`, in seconds (0 when either conversion fails).
long tz_offset_second(time_t t);
// Nibble `nibble_offset` of `data`: high nibble of byte offset/2 for even offsets, low for odd.
uint8_t wmtk_get_nibble(const uint8_t* data, int nibble_offset);
