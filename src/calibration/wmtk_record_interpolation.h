// Record arithmetic shared by the streaming context and the recording converter.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_record.h>

extern "C" {
// One sensor's record at time `out_v2_sync_value_us` from two of its records (record0's time
// below record1's): SI values linear, raw counts linear and rounded, the quaternion by slerp, the
// times set from `out_v2_sync_value_us`; all else is record0's. A time equal to either record's
// gives an exact copy of it. WMTK_INTERPOLATION_ERROR for a time outside them (the output then holds record0);
// WMTK_NULL_PARAMETER_ERROR for a null pointer (output, record0, record1 in that order). Reads and writes only its
// arguments.
[[nodiscard]] int wmtk_interpolate_samples(const wmtk_record_t* record0, const wmtk_record_t* record1,
                                           wmtk_record_t* output_record, uint64_t out_v2_sync_value_us);
}
