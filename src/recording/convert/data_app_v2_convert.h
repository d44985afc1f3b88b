// Conversion of second-generation raw recordings ("WMTK2001") into HDF5 (file format version 5)
// or CSV: two passes over the file, the repair of sync-clock jumps, resampling onto the output
// grid, and the recording's other contents (annotations, ranging, metrics, states, events,
// configuration) carried into the HDF5 file.
#pragma once

#include "recording/common/data_app.h"
#include "recording/convert/data_app_v2_convert_phase_clock.h"

// Converts the recording params->fin into params->fout_hdf or params->fout_csv over the span
// [sync_start_us, sync_end_us]. WMTK_OK; WMTK_MEMORY_ALLOCATION_ERROR without memory; WMTK_FILE_ERROR for a file,
// format or output failure; WMTK_BUFFER_VALIDATION when the record buffer overflows; the recording information
// reader's status. A sample the orientation tracker refuses is written with the orientation before it held. params->fin stays open. A sync_start_us of 0 is replaced by
// one sample interval (no sample is produced then, with resampling).
[[nodiscard]] int wmtk_convert_raw_2001(wmtk_conversion_parameter_t* params);
// The same, adding where the time went to *times (nothing measured when times is null).
[[nodiscard]] int wmtk_convert_raw_2001_timed(wmtk_conversion_parameter_t* params,
                                              wmtk_convert_raw_2001_times_t* times);
