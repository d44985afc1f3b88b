// Conversion runs (one or more raw recordings into one output), with an internal form that says
// where the time of the second-generation conversions went.
#pragma once

#include <wmtk/wmtk_types_recording.h>

#include "recording/convert/data_app_v2_convert.h"

// wmtk_process_raw3, adding the phase times of every second-generation recording's conversion and
// the time taken to close the output to *times (nothing measured when times is null).
[[nodiscard]] int wmtk_process_raw3_timed(wmtk_file_conversion_parameter_t* params,
                                          wmtk_convert_raw_2001_times_t* times);

namespace wmtk::recording {

// What one recording's conversion gave: the samples it could read and those it stored, and the
// span it was cut to.
struct conversion_yield {
    uint64_t read = 0;
    uint64_t stored = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};

// The status of a run whose `count` recordings (`paths`) each converted with WMTK_OK, from what
// they gave. A run keeps what it can: while one recording stored a sample, every one that stored
// none is named in a warning ("Recording '<path>' gives no sample: ...; its sensor is written
// without rows") and the run succeeds. When none stored a sample the run fails, so that an empty
// output never passes for a conversion and the earlier output at the destination stays: each is
// named in an error line, and the status is WMTK_NO_FILE_OVERLAP when samples were read but none
// lies in the span, WMTK_FILE_ERROR when none could be read.
[[nodiscard]] int settle_empty_conversions(const char* const* paths, const conversion_yield* yields, int count);

}  // namespace wmtk::recording
