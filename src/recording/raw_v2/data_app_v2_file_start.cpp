// The first samples of a second-generation recording judged by its file header.
#include "recording/raw_v2/data_app_v2_file_start.h"

namespace wmtk::v2times {

StartApart start_apart_from_header(const Clocks& c, const std::vector<bool>& starts, uint64_t file_mcu_us) {
    StartApart out;
    if (file_mcu_us == 0 || c.interval == 0 || c.size() < 3) return out;
    const uint64_t bound = end_gap_bound(c.interval);
    // Whether the microcontroller time of position k lies within the bound after the header's.
    const auto opens = [&](std::size_t k) {
        const uint64_t mcu = c.stm[c.kept[k]];
        return mcu >= file_mcu_us && mcu - file_mcu_us <= bound;
    };
    const uint64_t first = c.stm[c.kept[0]];
    if (first <= file_mcu_us + bound && first + bound >= file_mcu_us) return out;
    std::size_t last = 0;
    bool structures = false;
    while (last + 1 < c.size() && c.agree(last, last + 1)) {
        ++last;
        structures = structures || starts[c.kept[last]];
    }
    const std::size_t n = last + 1;
    if (!structures || n > kLongestEndRun || c.size() - n <= n || !opens(n)) return out;
    // The recording's own samples written first: they continue it elsewhere in the file.
    if (continues_elsewhere(c, 0, last)) return out;
    out.found = true;
    out.last = last;
    return out;
}

}  // namespace wmtk::v2times
