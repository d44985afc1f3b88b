// The lowest sync times before the steps the repair may move earlier samples at
// (data_app_v2_timeline_floors.h).
#include "recording/raw_v2/data_app_v2_timeline_floors.h"

#include <algorithm>
#include <cinttypes>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2timeline {

Floors floors_of(const Evidence& e, const Decided& d, uint64_t interval) {
    Floors out;
    const uint64_t tolerance = wmtk::v2times::jump_tolerance(interval);
    const auto regular = [&](uint64_t from, uint64_t to) {
        return to > from &&
               wmtk::v2times::distance(static_cast<int64_t>(to - from), static_cast<int64_t>(interval)) <= tolerance;
    };
    bool any = false;
    std::size_t h = 0;
    uint64_t lowest = UINT64_MAX;
    const auto visit = [&](std::size_t i) {
        if (any) {
            const int64_t step = wmtk::v2times::signed_difference(e.sync[i], e.sync[h]);
            if (may_move_earlier(step, 2 * interval)) out.lowest.push_back(lowest);
            out.runs = out.runs || (regular(e.sync[h], e.sync[i]) && regular(e.stm[h], e.stm[i]));
        }
        lowest = std::min<uint64_t>(lowest, e.sync[i]);
        h = i;
        any = true;
    };
    if (d.plan.empty()) {
        for (const std::size_t i : d.kept) visit(i);
        return out;
    }
    for (const wmtk::v2plan::Stretch& st : d.plan) {
        for (std::size_t i = st.first; i <= st.last; ++i) {
            if (!e.dropped[i]) visit(i);
        }
    }
    return out;
}

// Says that samples h and i, next to each other in time, run on no one microcontroller clock: it
// steps further between them than the sync clock counted before (data_app_v2_timeline_floors.h).
void report_no_one_clock(const Setting& s, const Evidence& e, std::size_t h, std::size_t i) {
    say(s, WMTK_LL_WARNING,
        "Recording '%s': the microcontroller clock steps from %" PRIu64 " us to %" PRIu64
        " us at the sample at byte %" PRId64
        ", further than the sync clock counted before it: the samples on either side run on no one "
        "microcontroller clock (another sensor's or another start's beside the recording's), and the repair "
        "goes by the sync clock there\n",
        s.file_name.c_str(), e.stm[h], e.stm[i], byte_of(e.structure_bytes, i));
}

}  // namespace wmtk::v2timeline
