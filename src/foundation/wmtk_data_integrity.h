// Data-integrity checker run over every interpolated second-generation sample, plus small
// local-time helpers used by the recording converter.
#pragma once

#include <cstdint>
#include <ctime>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_types_context.h>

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
    WMTK_DATA_INTEGRITY_ORIENTATION_HELD = 24,  // the orientation tracker refused the sample
    WMTK_DATA_INTEGRITY_LAST_ELEMENT = 25,
};

// The checker state, wmtk_data_status_t, is a stored type: <wmtk/wmtk_types_context.h>.

// Checks the stretch between the received records s0 and s1 and the record interpolated between
// them; fills `status` and `interpolated->data_status`. Always returns WMTK_OK.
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
