// First-generation converter: one "WMTK0007" recording into records of the HDF5 output or rows
// of the CSV output, compensated with the recording's (or the caller's) calibration.
#pragma once

#include "recording/common/data_app.h"

extern "C" {
// Converts the recording open in params->fin within [sync_start_v1, sync_end_v1] and fills
// params->info from it (identity, configuration, the calibration used and its version).
// WMTK_OK; WMTK_MEMORY_ALLOCATION_ERROR (no memory), WMTK_FILE_ERROR (file, header or timestamp),
// WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE (a factory calibration whose blocks were not all read, and no
// calibration given in its place), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION, WMTK_NULL_PARAMETER_ERROR,
// WMTK_BUFFER_VALIDATION (a block that would overrun its sample area or the record buffer), the
// compensation's or a writer's status. A cut last DATA block gives the samples it holds whole.
[[nodiscard]] int wmtk_convert_raw_0007(wmtk_conversion_parameter_t* params);
}
