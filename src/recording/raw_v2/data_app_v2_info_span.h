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

// What a read of the recording information says of the damage it passes over or mends.
enum class InfoReport {
    kAll,  // a read on its own: everything
    // The first read of a conversion: what its converter does not say itself. The samples at the
    // ends that the converter leaves out or mends (a damaged block's too) are said by the
    // converter, in its words, once.
    kBeforeConversion,
    kNone,  // a read of a recording read before: nothing
};

}  // namespace wmtk::recording

namespace wmtk::v2timeline {
struct Held;
}

namespace wmtk::v2info {

// Whether the DATA or DATA_COMPRESSED structure at `pos` gives the first sample: WMTK_OK when it
// does; 1 when it cannot be read or is a damaged compressed block (the walk goes on, as the
// conversion leaves them out; a read on its own warns of the block); WMTK_FILE_ERROR when the file
// cannot be positioned.
[[nodiscard]] int check_first_sample(FILE* fh, const sd_card_file_structure_header_t& header, off_t pos, uint8_t type,
                                     wmtk::recording::InfoReport report);

// The first and the last sample the conversion keeps (their sync times after the repair, and the
// first one's microcontroller time, which places the recording), and the samples the span counts.
struct Span {
    uint64_t first_sync = 0;
    uint64_t last_sync = 0;
    uint64_t first_stm = 0;
    uint64_t last_stm = 0;
};

// Reads the span of the recording at `fh` of `rate` samples per second (above 0), whose file
// header is `header`. Warnings say what bounds the recording at its ends, as `report` asks: a cut
// end and a first sample placed by the structure after it unless kNone; the runs of damaged times
// and a damaged block at an end, which a conversion says itself, only with kAll. `held`, when not
// null, receives the walk and the decisions for the conversion of the same file, and their lines are
// said as the conversion's own. WMTK_OK; WMTK_FILE_ERROR (logged) when no sample is kept;
// WMTK_MEMORY_ALLOCATION_ERROR.
[[nodiscard]] int read_span(FILE* fh, const sd_card_file_structure_header_t& header, double rate,
                            wmtk::recording::InfoReport report, Span* span, wmtk::recording::InfoWork* work,
                            wmtk::v2timeline::Held* held = nullptr);

}  // namespace wmtk::v2info
