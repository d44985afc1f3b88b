// Sample-set rows and compensation records of the streaming context.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_context.h>

extern "C" {

// Clears a row: both flags false, sync value all ones, every record empty. A null row is logged
// and ignored.
void wmtk_init_sample_buffer_row(wmtk_device_sample_buffer_row_t* r);
// Copies the compensation record of the first slot holding `device_id`; WMTK_INVALID_PARAM when none does.
[[nodiscard]] int wmtk_ctx_populate_compensation_record(wmtk_ctx_t context,
                                                        wmtk_sensor_compensation_t* compensation_data,
                                                        uint32_t device_id);
}
