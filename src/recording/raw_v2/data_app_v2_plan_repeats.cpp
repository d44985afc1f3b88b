// Which of a second-generation recording's repeated samples to keep: the copy that continues the
// samples beside it where the original does not (data_app_v2_plan.h).
#include "recording/raw_v2/data_app_v2_plan.h"

#include <map>
#include <utility>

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
