// The sample record: the empty record every producer starts from, whole-record copies, and the
// finite-value checks with their report.
#pragma once

#include <cstdint>

#include <wmtk/v2_common.h>
#include <wmtk/wmtk_types_record.h>

extern "C" {
// The empty record: all bytes zero, padding included, except gyro_temperature_sensor_selected,
// which is true.
void wmtk_record_init_empty(wmtk_record_t* record);
// Copies all 400 bytes, padding included (the padding reaches files and the context image).
void wmtk_record_copy(wmtk_record_t* dest, const wmtk_record_t* src);

// True when every populated group holds finite values; a null record passes.
bool wmtk_check_finite_record(const wmtk_record_t* record);
// The same test; on failure logs "ERROR: Found non-finite <variable_name>!" and the Inf/NaN
// report of the record.
bool wmtk_check_finite_record_log(const wmtk_record_t* record, const char* variable_name);
// The Inf/NaN report at ERROR level; each pointer may be null (its group of lines is left out),
// and the sample group is left out for an `idx` above 7. Returns 0.
int wmtk_log_inf_nan_record(const si_generic_sample_t* dest_float_struct, const host_stream_data_sample_t* hsds,
                            uint32_t idx, const wmtk_record_t* rec);
}
