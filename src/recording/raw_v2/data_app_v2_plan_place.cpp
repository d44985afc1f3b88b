// The places of a second-generation recording's chains judged against their time, and the runs
// the plan says something of (data_app_v2_planner.h).
#include <algorithm>
#include <cmath>
#include <vector>

#include "recording/common/max_tree.h"
#include "recording/raw_v2/data_app_v2_planner.h"

namespace wmtk::v2plan::planner {

using wmtk::recording::MaxTree;

// Whether chain h, whose times meet no kept chain's, is kept between the kept chains before and
// after it in time (either may be none).
Fit Planner::fits(const Chain& h, const Chain* before, const Chain* after) const {
    const std::pair<uint32_t, uint32_t>& span = span_[h.offset_class];
    const std::size_t own = h.samples - 1;
    const double step =
        own > 0 ? static_cast<double>(signed_difference(last_sync(h), first_sync(h))) / static_cast<double>(own)
                : c_.exact;
    const double step_error = own > 0 ? v2times::kStepQuantisationUs / static_cast<double>(own) : 0.0;
    if (!(step > 0)) return Fit::no;
    const uint32_t first = runs_[h.head].first, last = runs_[h.tail].last;
    if (before != nullptr && after != nullptr) {
        const bool in_order = before->hi < h.lo && h.hi < after->lo;
        return in_order || (lies_after(c_, runs_[before->tail].last, first, step, step_error, 0) &&
                            lies_after(c_, last, runs_[after->head].first, step, step_error, 0))
                   ? Fit::yes
                   : Fit::no;
    }
    // At an end of the recording in time, the chain's place agrees with its time when it holds the
    // run at that end of the file among those kept: its runs may lie among the kept ones (clusters
    // shuffled over a pause), but the file ends (begins) with it. Otherwise it fits that end when
    // it continues the kept chain beside it in time by one interval, or lies a whole number of
    // intervals from it on both clocks where that chain's runs on the wrong side of it in the file
    // hold no more samples than it does: which of the two is out of its place the file cannot
    // tell (the bursts of a recording that paused, their clusters reordered), and both are kept;
    // so it does where only runs out of their own place contradict its place (in_place_among_runs)
    // -- these two only where every chain has one offset: beside chains of another, an end of this
    // offset's time is no end of the recording's. Where more samples contradict it, but nothing
    // else in the file does (undecided_place), the file's order tells only that it or they are out
    // of place: the recording's own samples after a pause, or another recording's run written
    // among ours. It is kept at its own time, whatever other offsets lie beside it, and both
    // readings said.
    const bool alone = classes_ == 1;
    const auto fits_beside = [&](long steps, uint64_t wrong_side) {
        if (steps <= 0) return Fit::no;
        if (alone && (wrong_side <= h.samples || in_place_among_runs(h))) return Fit::yes;
        return undecided_place(h) ? Fit::undecided : Fit::no;
    };
    if (before != nullptr) {
        const long steps = steps_after(c_, runs_[before->tail].last, first, step, step_error);
        if (span.second < h.hi || steps == 1) return Fit::yes;
        return fits_beside(steps, samples_beside(runs_[before->tail].chain, h.lo, false));
    }
    // Before them all, it is the recording's start where the file header opens the recording there:
    // the header is the file's first structure, and the recording's first samples belong after it.
    const long steps = steps_after(c_, last, runs_[after->head].first, step, step_error);
    if (span.first > h.lo || steps == 1 || (steps > 0 && opens_recording(h))) return Fit::yes;
    return fits_beside(steps, samples_beside(runs_[after->head].chain, h.hi, true));
}

// Whether nothing but the order of chain h and the kept chains it contradicts tells which is out
// of its place. It is told where h lies before the recording's start or in the room of its first
// samples after the file header (below); where a kept chain of its class has runs on both sides
// of h's in the file, or among them (that chain goes on across h); and where h lies between two
// kept runs one after the other in time whose clocks step over exactly the samples the file
// holds between them (h written over the recording's own).
bool Planner::undecided_place(const Chain& h) const {
    const auto from = kept_.lower_bound({h.offset_class, 0});
    // The file header opens the recording: nothing before the chain it opens the recording with is
    // the recording's, and a chain that lies in the file before the kept chain first in time, where
    // the recording's samples since the header's time would take its room, is written over them.
    if (from != kept_.end() && from->first.first == h.offset_class && file_mcu_us_ != 0) {
        const Chain& start = chains_[from->second];
        if (first_sync(h) < first_sync(start) && opens_recording(start)) return false;
        const std::size_t first = runs_[start.head].first;
        if (h.hi < start.head && stm(first) >= file_mcu_us_) {
            const double room = c_.exact * static_cast<double>(c_.kept[first]);
            if (static_cast<double>(stm(first) - file_mcu_us_ + c_.tolerance) >= room) return false;
        }
    }
    for (auto it = from; it != kept_.end() && it->first.first == h.offset_class; ++it) {
        const Chain& x = chains_[it->second];
        if (x.lo < h.hi && x.hi > h.lo) return false;
    }
    const auto kept_run = [&](std::size_t r) {
        const Chain& x = chains_[runs_[r].chain];
        return x.verdict == Chain::Verdict::kept && x.offset_class == h.offset_class;
    };
    std::size_t before = h.lo, after = h.hi + 1;
    while (before > 0 && !kept_run(before - 1)) --before;
    while (after < runs_.size() && !kept_run(after)) ++after;
    if (before == 0 || after == runs_.size()) return true;
    const Run& p = runs_[before - 1];
    const Run& n = runs_[after];
    if (p.next != kNone || chains_[n.chain].head != static_cast<uint32_t>(after)) return true;
    const auto next = kept_.upper_bound({h.offset_class, first_sync(chains_[p.chain])});
    if (next == kept_.end() || next->second != n.chain) return true;
    const uint64_t room = c_.kept[n.first] - c_.kept[p.last];
    const int64_t step = signed_difference(sync(n.first), sync(p.last));
    const int64_t held = std::llround(c_.exact * static_cast<double>(room));
    return v2times::distance(step, held) > c_.tolerance;
}

// Whether chain h's place in the file agrees with its time against the runs in place: a heaviest
// set of runs (by samples) whose order in the file agrees with their time, of the kept chains of
// its class and its own, holds a run of h. The runs of a kept chain may lie out of their place
// themselves (clusters reordered): a run that only they contradict is in its place. Found by the
// runs in file order against a tree of the best sets by time, each way: r log r in the runs.
bool Planner::in_place_among_runs(const Chain& h) const {
    std::vector<uint32_t> runs;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const Chain& x = chains_[runs_[r].chain];
        if (&x == &h || (x.verdict == Chain::Verdict::kept && x.offset_class == h.offset_class))
            runs.push_back(static_cast<uint32_t>(r));
    }
    std::vector<uint64_t> times(runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) times[k] = sync(runs_[runs[k]].first);
    std::vector<uint64_t> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](uint64_t t) {
        return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
    };
    const std::size_t n = runs.size();
    std::vector<uint64_t> ending(n), starting(n);
    MaxTree before(n), after(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = rank(times[k]);
        ending[k] = samples_of(runs_[runs[k]]) + (at > 0 ? before.upto(at - 1) : 0);
        before.raise(at, ending[k]);
    }
    for (std::size_t k = n; k-- > 0;) {
        const std::size_t at = n - 1 - rank(times[k]);
        starting[k] = samples_of(runs_[runs[k]]) + (at > 0 ? after.upto(at - 1) : 0);
        after.raise(at, starting[k]);
    }
    uint64_t best = 0, through = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const uint64_t w = ending[k] + starting[k] - samples_of(runs_[runs[k]]);
        best = std::max(best, w);
        if (&chains_[runs_[runs[k]].chain] == &h) through = std::max(through, w);
    }
    return through > 0 && through == best;
}

// The run of the kept chain `h` left out for whose times it meets: the one that holds the later of
// their first times, found in the runs by time (the head of that chain if it lies far).
v2times::Piece Planner::rival_run(const Chain& h) const {
    const Chain& r = chains_[h.rival];
    const uint64_t at = std::max(first_sync(h), first_sync(r));
    auto it = std::upper_bound(by_time_.begin(), by_time_.end(), at,
                               [&](uint64_t t, uint32_t x) { return t < sync(runs_[x].first); });
    for (int looked = 0; it != by_time_.begin() && looked < 64; ++looked) {
        --it;
        if (runs_[*it].chain == h.rival) return {runs_[*it].first, runs_[*it].last};
    }
    return {runs_[r.head].first, runs_[r.head].last};
}

// A run of a chain kept with its place undecided, said against the kept samples beside its chain
// in time.
v2times::Placed Planner::undecided_run(const Run& r) const {
    const Chain& h = chains_[r.chain];
    v2times::Placed p;
    p.piece = {r.first, r.last};
    p.placed = true;  // kept at its time
    p.undecided = true;
    const auto kept = [&](auto it) { return chains_[it->second].verdict == Chain::Verdict::kept; };
    const auto at = kept_.find({h.offset_class, first_sync(h)});
    if (at == kept_.end()) return p;
    for (auto it = std::next(at); it != kept_.end() && it->first.first == h.offset_class; ++it) {
        if (!kept(it)) continue;
        p.at_start = true;
        p.next = head(it->second);
        break;
    }
    for (auto it = at; !p.at_start && it != kept_.begin();) {
        if ((--it)->first.first != h.offset_class) break;
        if (!kept(it)) continue;
        p.after = tail(it->second);
        break;
    }
    return p;
}

// The runs the plan says something of: those kept away from their place in the file (outside the
// heaviest sequence of kept runs, by samples, whose file order agrees with their time order) and
// those left out, in file order.
void Planner::say(Plan& out) const {
    out.undecided = undecided_;
    const std::size_t m = run_order_.size();
    std::vector<bool> in_place(m, true);
    if (!std::is_sorted(run_order_.begin(), run_order_.end())) {
        // Each kept run's heaviest such sequence ending in it, over a tree of prefix maxima by run.
        struct Best {
            uint64_t samples = 0;
            uint32_t at = kNone;  // its last run's place in the order
        };
        std::vector<Best> tree(runs_.size() + 1);
        std::vector<uint32_t> before(m, kNone);
        Best top;
        for (std::size_t t = 0; t < m; ++t) {
            const uint32_t r = run_order_[t];
            Best q;
            for (std::size_t i = r; i > 0; i &= i - 1) {
                if (tree[i].samples > q.samples) q = tree[i];
            }
            const Best b{q.samples + samples_of(runs_[r]), static_cast<uint32_t>(t)};
            before[t] = q.at;
            for (std::size_t i = r + 1; i < tree.size(); i += i & (0 - i)) {
                if (b.samples > tree[i].samples) tree[i] = b;
            }
            if (b.samples > top.samples) top = b;
        }
        in_place.assign(m, false);
        for (uint32_t t = top.at; t != kNone; t = before[t]) in_place[t] = true;
    }
    for (std::size_t t = 0; t < m; ++t) {
        if (in_place[t] || chains_[runs_[run_order_[t]].chain].undecided) continue;
        v2times::Placed p;
        p.piece = {runs_[run_order_[t]].first, runs_[run_order_[t]].last};
        p.placed = true;
        p.at_start = t == 0;
        if (t > 0) p.after = runs_[run_order_[t - 1]].last;
        if (t + 1 < m) p.next = runs_[run_order_[t + 1]].first;
        out.pieces.push_back(p);
    }
    for (const Run& r : runs_) {
        const Chain& h = chains_[r.chain];
        if (h.verdict == Chain::Verdict::kept) {
            if (h.undecided) out.pieces.push_back(undecided_run(r));
            continue;
        }
        v2times::Placed p;
        p.piece = {r.first, r.last};
        if (h.verdict == Chain::Verdict::rival) {
            p.has_rival = true;
            p.rival = rival_run(h);
            p.rival_elsewhere = chains_[h.rival].offset_class != h.offset_class;
            p.counted_twice = h.counted_twice;
        } else {
            const auto next = kept_.lower_bound({h.offset_class, first_sync(h)});
            p.piece.behind = next == kept_.begin() || std::prev(next)->first.first != h.offset_class;
        }
        out.pieces.push_back(p);
    }
    std::sort(out.pieces.begin(), out.pieces.end(),
              [](const v2times::Placed& a, const v2times::Placed& b) { return a.piece.first < b.piece.first; });
}

}  // namespace wmtk::v2plan::planner
