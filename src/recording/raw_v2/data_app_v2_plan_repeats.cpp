// Which of a second-generation recording's repeated samples to keep: the copy that continues the
// samples beside it where the original does not (data_app_v2_plan.h).
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <utility>

#include "recording/raw_v2/data_app_v2_timeline.h"
#include "recording/raw_v2/data_app_v2_timeline_lines.h"

namespace wmtk::v2plan {

std::vector<RepeatChoice> choose_repeats(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                                         const std::vector<std::size_t>& repeats, uint64_t interval) {
    std::vector<RepeatChoice> out;
    if (repeats.empty() || interval == 0) return out;
    using Key = std::pair<uint64_t, uint64_t>;
    std::map<Key, std::size_t> original;  // each repeated key's first sample kept
    for (const std::size_t r : repeats) original.emplace(Key{stm[r], sync[r]}, SIZE_MAX);
    for (std::size_t i = 0; i < sync.size(); ++i) {
        if (dropped[i]) continue;
        const auto it = original.find(Key{stm[i], sync[i]});
        if (it != original.end() && it->second == SIZE_MAX) it->second = i;
    }
    const uint64_t tolerance = v2times::jump_tolerance(interval);
    // Whether sample k follows sample j by one interval on both clocks.
    const auto next = [&](std::size_t j, std::size_t k) {
        return v2times::magnitude(v2times::signed_difference(sync[k], sync[j] + interval)) <= tolerance &&
               v2times::magnitude(v2times::signed_difference(stm[k], stm[j] + interval)) <= tolerance;
    };
    // How many of its two sides, the samples kept before and after it in the file, the run of
    // samples first to last continues.
    const auto sides = [&](std::size_t first, std::size_t last) {
        std::size_t b = first;
        while (b-- > 0 && dropped[b]) {
        }
        std::size_t a = last + 1;
        while (a < dropped.size() && dropped[a]) ++a;
        return int{b < first && next(b, first)} + int{a < dropped.size() && next(last, a)};
    };
    const auto original_of = [&](std::size_t r) { return original.find(Key{stm[r], sync[r]})->second; };
    for (std::size_t g = 0; g < repeats.size();) {
        // A run of repeats whose originals are consecutive as well.
        const std::size_t o = original_of(repeats[g]);
        std::size_t e = g + 1;
        while (e < repeats.size() && repeats[e] == repeats[e - 1] + 1 && o != SIZE_MAX &&
               original_of(repeats[e]) == o + (e - g))
            ++e;
        const RepeatChoice choice{repeats[g], repeats[e - 1], o};
        g = e;
        if (o == SIZE_MAX || sides(o, o + (choice.last - choice.first)) > 0 || sides(choice.first, choice.last) == 0)
            continue;
        out.push_back(choice);
    }
    return out;
}

}  // namespace wmtk::v2plan

namespace wmtk::v2timeline {

// Of samples whose two clocks repeat those of samples read before, the walk left out the later ones
// in the file; the plan decides which of the two the recording keeps (data_app_v2_plan.h).
void choose_repeats(const Setting& s, Evidence& e) {
    if (e.repeats.empty()) return;
    const uint64_t interval = s.rate > 0 ? static_cast<uint64_t>(1000000.0 / s.rate) : 0;
    // The choices come in file order: the repeats from `repeat` on are still the walk's, in order.
    auto repeat = e.repeats.begin();
    for (const wmtk::v2plan::RepeatChoice& r :
         wmtk::v2plan::choose_repeats(e.sync, e.stm, e.dropped, e.repeats, interval)) {
        const std::size_t o_last = r.original + (r.last - r.first);
        repeat = std::lower_bound(repeat, e.repeats.end(), r.first);
        for (std::size_t k = 0; k <= r.last - r.first; ++k, ++repeat) {
            e.dropped[r.first + k] = false;
            e.dropped[r.original + k] = true;
            // The repeat left out now (the walk's repeats hold r.first to r.last in a row).
            if (repeat != e.repeats.end() && *repeat == r.first + k) *repeat = r.original + k;
        }
        const int64_t byte = byte_of(e.structure_bytes, r.first);
        if (!tell(s, v2lines::kRepeatChosen, byte)) continue;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") repeat the clocks of samples %zu to %zu (from byte %" PRId64
            "), and continue the samples beside them where those do not: these are kept, and those left out instead\n",
            s.file_name.c_str(), r.first, r.last, byte, r.original, o_last, byte_of(e.structure_bytes, r.original));
    }
    std::sort(e.repeats.begin(), e.repeats.end());
}

}  // namespace wmtk::v2timeline
