// The mends of a second-generation recording's damaged times, made before the plan: compressed
// blocks whose nominal step is damaged, and runs of at most one block's samples whose offset
// between the two clocks differs from that of the samples on either side
// (data_app_v2_damaged_times.h).
#pragma once

#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_timeline.h"

namespace wmtk::v2timeline {

// A data-status row a mended run asks for, written once the times are final.
struct RunNote {
    std::size_t sample;  // the sample whose final time the row takes
    uint32_t bits;
};

// Re-times the compressed blocks whose nominal step is damaged.
void mend_damaged_steps(const Setting& s, Evidence& e, const wmtk::v2times::KeptSamples& kept,
                        std::vector<RunNote>& notes);
// Finds the runs of damaged times among the kept samples and mends them; `kept` loses the
// samples dropped.
void mend_damaged_runs(const Setting& s, Evidence& e, wmtk::v2times::KeptSamples& kept, std::vector<RunNote>& notes,
                       Decided* d);

}  // namespace wmtk::v2timeline
