// The first samples of a second-generation recording judged by its file header.
#include "recording/raw_v2/data_app_v2_file_start.h"

#include <algorithm>

namespace wmtk::v2times {

StartApart start_apart_from_header(const Clocks& c, const std::vector<bool>& starts, uint64_t file_mcu_us) {
    StartApart out;
    if (file_mcu_us == 0 || c.interval == 0 || c.size() < 3) return out;
    const uint64_t bound = end_gap_bound(c.interval);
    const uint64_t first = c.stm[c.kept[0]];
    if (first <= file_mcu_us + bound && first + bound >= file_mcu_us) return out;
    std::size_t last = 0;
    bool structures = false;
    while (last + 1 < c.size() && c.agree(last, last + 1)) {
        ++last;
        structures = structures || starts[c.kept[last]];
    }
    const std::size_t n = last + 1;
    if (!structures || n > kLongestEndRun || c.size() - n <= n ||
        !opened_by_header(c.stm[c.kept[n]], file_mcu_us, c.interval))
        return out;
    // The recording's own samples written first: they continue it elsewhere in the file.
    if (continues_elsewhere(c, 0, last)) return out;
    out.found = true;
    out.last = last;
    return out;
}

std::vector<BeforeOpening> before_opening(const Clocks& c, uint64_t file_mcu_us) {
    std::vector<BeforeOpening> out;
    if (file_mcu_us == 0 || c.interval == 0) return out;
    const uint64_t bound = end_gap_bound(c.interval);
    // The offsets of the samples timed from the header's time on (another sensor's among them may
    // add its own: a few at most are kept).
    constexpr std::size_t kMostOffsets = 8;
    std::vector<int64_t> opening;
    const auto opening_offset = [&](int64_t offset) {
        return std::any_of(opening.begin(), opening.end(),
                           [&](int64_t o) { return distance(o, offset) <= c.tolerance; });
    };
    for (std::size_t k = 0; k < c.size() && opening.size() < kMostOffsets; ++k) {
        if (c.stm[c.kept[k]] < file_mcu_us) continue;
        const int64_t offset = c.offset(k);
        if (!opening_offset(offset)) opening.push_back(offset);
    }
    if (opening.empty()) return out;
    const auto before = [&](std::size_t k) {
        return c.stm[c.kept[k]] + bound < file_mcu_us && opening_offset(c.offset(k));
    };
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (!before(k)) continue;
        if (!out.empty() && out.back().last + 1 == k) {
            out.back().last = k;
        } else {
            out.push_back({k, k});
        }
    }
    return out;
}

}  // namespace wmtk::v2times
