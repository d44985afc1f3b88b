// The span of a second-generation recording ("WMTK2001") that its recording information gives:
// the first and the last sample the conversion keeps, and the count of its rows, read from the
// recording's timeline (data_app_v2_timeline.h), the walk and decisions the converter takes its
// samples from.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sd_common.h"

namespace wmtk::recording {

// What a read of the recording information cost: the samples decoded and the samples whose times
// were held at once.
struct InfoWork {
    std::size_t decoded = 0;
    std::size_t held = 0;
};

}  // namespace wmtk::recording

namespace wmtk::v2info {

// Whether the DATA or DATA_COMPRESSED structure at `pos` gives the first sample: WMTK_OK when it
// does; 1 when it cannot be read or is a damaged compressed block (the walk goes on, as the
// conversion leaves them out; with `report_damage` a warning names the block); WMTK_FILE_ERROR
// when the file cannot be positioned.
[[nodiscard]] int check_first_sample(FILE* fh, const sd_card_file_structure_header_t& header, off_t pos, uint8_t type,
                                     bool report_damage);

// The first and the last sample the conversion keeps (their sync times after the repair, and the
// first one's microcontroller time, which places the recording), and the samples the span counts.
struct Span {
    uint64_t first_sync = 0;
    uint64_t last_sync = 0;
    uint64_t first_stm = 0;
    uint64_t last_stm = 0;
};

// Reads the span of the recording at `fh` of `rate` samples per second (above 0), whose file
// header is `header`. With `report_damage`, warnings say what bounds the recording at its ends (a
// damaged block, damaged times, a cut end). WMTK_OK; WMTK_FILE_ERROR (logged) when no sample is
// kept; WMTK_MEMORY_ALLOCATION_ERROR.
[[nodiscard]] int read_span(FILE* fh, const sd_card_file_structure_header_t& header, double rate, bool report_damage,
                            Span* span, wmtk::recording::InfoWork* work);

}  // namespace wmtk::v2info
