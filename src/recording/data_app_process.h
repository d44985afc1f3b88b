// Conversion runs (one or more raw recordings into one output), with an internal form that says
// where the time of the second-generation conversions went.
#pragma once

#include <wmtk/wmtk_types_recording.h>

#include "recording/data_app_v2_convert.h"

// wmtk_process_raw3, adding the phase times of every second-generation recording's conversion and
// the time taken to close the output to *times (nothing measured when times is null).
[[nodiscard]] int wmtk_process_raw3_timed(wmtk_file_conversion_parameter_t* params,
                                          wmtk_convert_raw_2001_times_t* times);

namespace wmtk::recording {

// The status of a recording's conversion that returned WMTK_OK, from the samples it read and
// stored (`cp` as the converter left it): a conversion that stored no sample fails the run, so
// that an empty output never passes for a conversion and the earlier output at the destination
// stays. WMTK_NO_FILE_OVERLAP when samples were read but none lies in the span, WMTK_FILE_ERROR
// when none could be read, each with an error line naming `path`; else WMTK_OK.
[[nodiscard]] int refuse_empty_conversion(const char* path, const wmtk_conversion_parameter_t& cp);

}  // namespace wmtk::recording
