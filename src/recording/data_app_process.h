// Conversion runs (one or more raw recordings into one output), with an internal form that says
// where the time of the second-generation conversions went.
#pragma once

#include <wmtk/wmtk_types_recording.h>

#include "recording/data_app_v2_convert.h"

// wmtk_process_raw3, adding the phase times of every second-generation recording's conversion and
// the time taken to close the output to *times (nothing measured when times is null).
[[nodiscard]] int wmtk_process_raw3_timed(wmtk_file_conversion_parameter_t* params,
                                          wmtk_convert_raw_2001_times_t* times);
