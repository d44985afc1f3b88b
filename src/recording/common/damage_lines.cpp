/*
 * Counts the lines a reader says about one recording and sums the repeats. take() finds or appends
 * the tally for a kind by the address of its LineKind, lets the first kSaidInFull lines through,
 * and folds later ones into a count, a loss and a byte range. flush() writes one summary for each
 * folded kind, as information for gap kinds and as a warning otherwise, then empties the tallies.
 */
#include "recording/common/damage_lines.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>

#include "foundation/wmtk_internal.h"

namespace wmtk::recording {

bool DamageLines::take(const LineKind& kind, int64_t byte, uint64_t lost, bool exact) {
    auto t = std::find_if(tallies_.begin(), tallies_.end(), [&](const Tally& x) { return x.kind == &kind; });
    if (t == tallies_.end()) {
        tallies_.push_back(Tally{});
        t = std::prev(tallies_.end());
        t->kind = &kind;
    }
    // Every line is counted, said or not, so `lines` is the total; the eleventh line of a kind is
    // the first to return false.
    if (++t->lines <= kSaidInFull) return true;
    ++t->summed;
    t->lost += lost;
    t->exact = t->exact && exact;
    t->first = std::min(t->first, byte);
    t->last = std::max(t->last, byte);
    return false;
}

void DamageLines::flush() {
    for (const Tally& t : tallies_) {
        if (t.summed == 0) continue;
        if (t.kind->gap) {
            wmtk_log_info("Recording '%s': %s%" PRIu64 " samples are missing in %" PRIu64 " more %s, from byte %" PRId64
                          " to byte %" PRId64 ", not said one by one (%" PRIu64 " in all, the first %" PRIu64
                          " said above)\n",
                          name_.c_str(), t.exact ? "" : "about ", t.lost, t.summed, t.kind->what, t.first, t.last,
                          t.lines, kSaidInFull);
        } else {
            wmtk_log_warning("Recording '%s': %" PRIu64 " more %s, from byte %" PRId64 " to byte %" PRId64
                             ", not said one by one (%" PRIu64 " in all, the first %" PRIu64 " said above): %s%" PRIu64
                             " samples lost\n",
                             name_.c_str(), t.summed, t.kind->what, t.first, t.last, t.lines, kSaidInFull,
                             t.exact ? "" : "up to ", t.lost);
        }
    }
    tallies_.clear();
}

}  // namespace wmtk::recording
