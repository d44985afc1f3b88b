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
    // The chain's own step, over the intervals its samples step one by one: a gap it holds (samples
    // lost, or a pause, between stretches beside each other in the file) is no step of its clock.
    const std::size_t own = h.samples - 1 - h.gaps;
    const double step =
        own > 0 ? static_cast<double>(signed_difference(last_sync(h), first_sync(h)) - static_cast<int64_t>(h.gap_us)) /
                      static_cast<double>(own)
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
    // -- these two only where every chain has one offset, or where the kept chain beside it ends
    // the recording's kept samples on both clocks (ends_recording_on_both_clocks): beside chains
    // of another offset, an end of this offset's time is otherwise no end of the recording's.
    // Where more samples contradict its place, it still lies on the recording's own clocks there
    // (its offset that of the kept chain that ends the recording's samples on both clocks), whole
    // intervals from them and meeting none of their times: the file's order tells only that it or
    // they are out of place -- the recording's own run moved away from a hole that was itself cut
    // or damaged, or another recording's run written among ours -- and nothing in the bytes tells
    // which. It is kept at its own time and both readings said, unless it lies before the sample
    // the file header opens the recording with (before_opening): the recording had not begun.
    // Beside chains of another offset that end the recording's time, the same holds only where
    // nothing else in the file tells it out of place (undecided_place).
    // A chain the recording's own clock event links to a kept chain of another offset, one interval
    // on, is its continuation wherever it lies, as a run that continues another on both clocks is.
    if (linked_by_event(h)) return Fit::yes;
    const auto fits_beside = [&](long steps, uint64_t wrong_side) {
        if (steps <= 0) return Fit::no;
        const Chain& beside = before != nullptr ? *before : *after;
        const bool alone = classes_ == 1 || ends_recording_on_both_clocks(beside, h, before == nullptr);
        if (alone && (wrong_side <= h.samples || in_place_among_runs(h))) return Fit::yes;
        if (alone) return before_opening(h) ? Fit::no : Fit::undecided;
        return undecided_place(h) ? Fit::undecided : Fit::no;
    };
    if (before != nullptr) {
        const long steps = steps_after(c_, runs_[before->tail].last, first, step, step_error);
        if (span.second < h.hi || steps == 1 || goes_on_across_event(h, false)) return Fit::yes;
        return fits_beside(steps, samples_beside(runs_[before->tail].chain, h.lo, false));
    }
    // Before them all, it is the recording's start where the file header opens the recording there:
    // the header is the file's first structure, and the recording's first samples belong after it.
    const long steps = steps_after(c_, last, runs_[after->head].first, step, step_error);
    if (span.first > h.lo || steps == 1 || (steps > 0 && opens_recording(h)) || goes_on_across_event(h, true))
        return Fit::yes;
    // Before them all on both clocks, after the file header opened the recording: the sensor wrote
    // ours then (after_opening).
    if (steps > 0 && (restarted_before(h) || after_opening(h, *after))) return Fit::yes;
    return fits_beside(steps, samples_beside(runs_[after->head].chain, h.hi, true));
}

// Whether chain h, at an end of its offset's time, lies beside a kept chain of another offset
// across one of the recording's own clock events, a whole number of intervals away on the clock
// that runs on over it, with no kept sample between on that clock: a resynchronisation (the
// microcontroller clock runs on, the sync clock alone stepped, ahead) or a restart (the sync clock runs on
// or steps ahead over the time the sensor was down, the microcontroller clock starts again near its
// power-on value). `at_start`: that chain lies before h. An end of one offset's time is then no end
// of the recording's: h lies in the hole between the two offsets, as a chain between two kept
// chains of one offset does, wherever either lies in the file.
bool Planner::goes_on_across_event(const Chain& h, bool at_start) const {
    const std::size_t near_end = at_start ? runs_[h.head].first : runs_[h.tail].last;
    const std::size_t far_end = at_start ? runs_[h.tail].last : runs_[h.head].first;
    const auto beside = [&](bool on_sync) {
        const auto clock = [&](std::size_t k) { return on_sync ? sync(k) : stm(k); };
        const std::multimap<uint64_t, uint32_t>& heads = on_sync ? heads_by_sync_ : heads_by_stm_;
        const std::multimap<uint64_t, uint32_t>& tails = on_sync ? tails_by_sync_ : tails_by_stm_;
        // The kept chain nearest to h on that side, and the kept end nearest to it on h's side.
        uint32_t x = kNone;
        bool clear = false;
        if (at_start) {
            const auto it = tails.lower_bound(clock(near_end));
            if (it == tails.begin()) return false;
            x = std::prev(it)->second;
            const auto next = heads.upper_bound(clock(tail(x)));
            clear = next == heads.end() || next->first > clock(far_end);
        } else {
            const auto it = heads.upper_bound(clock(near_end));
            if (it == heads.end()) return false;
            x = it->second;
            const auto previous = tails.lower_bound(clock(head(x)));
            clear = previous == tails.begin() || std::prev(previous)->first < clock(far_end);
        }
        if (!clear || chains_[x].offset_class == h.offset_class) return false;
        const std::size_t earlier = at_start ? tail(x) : near_end, later = at_start ? near_end : head(x);
        if (whole_steps(c_, on_sync ? c_.sync : c_.stm, earlier, later, c_.exact, 0.0) <= 0) return false;
        // Both clocks step ahead over the event (a resynchronisation ahead of them); the sync
        // clock's step tells a restart.
        if (signed_difference(sync(later), sync(earlier)) <= 0) return false;
        return !on_sync ||
               v2times::restarted_in_gap(stm(earlier), stm(later), sync(later) - sync(earlier), c_.tolerance, c_.exact);
    };
    return beside(false) || beside(true);
}

// Whether kept chain `beside` holds the recording's first (at_start) or last kept sample on both
// clocks: no kept chain of any offset begins before it (ends after it) on the sync clock, nor on
// the microcontroller clock but across a restart. A chain beyond it then lies at an end of the
// recording's time, not in the hole between two offsets, as where every chain has one offset. The
// sync clock runs on over a restart, while the microcontroller clock starts again near its
// power-on value: a kept chain wholly after `beside` on the sync clock whose microcontroller clock
// started again in the gap between them (restarted_in_gap) begins below it on that clock, and a
// kept chain wholly before it, after which `beside`'s own clock started again, ends above it; both
// lie beyond the other end of `beside`, not beyond this one. Each chain so passed over reads on
// one clock that count alone; the first that does not decides. So is, on the sync clock, a kept
// chain beyond chain h itself (the one judged at that end) across a restart: the clock of the one
// later in time started again in the gap between them, so it is the sensor's next boot (or the
// boot before), and the end of `beside`'s time is the end of its boot's: h lies in the gap the
// restart left, not among the samples of another sensor recording at the same time as ours.
bool Planner::ends_recording_on_both_clocks(const Chain& beside, const Chain& h, bool at_start) const {
    const std::size_t first = runs_[beside.head].first, last = runs_[beside.tail].last;
    const auto restarted = [&](std::size_t before, std::size_t after) {
        return signed_difference(sync(after), sync(before)) > 0 &&
               v2times::restarted_in_gap(stm(before), stm(after), sync(after) - sync(before), c_.tolerance, c_.exact);
    };
    if (at_start) {
        for (auto it = heads_by_sync_.begin(); it != heads_by_sync_.end() && it->first < sync(first); ++it)
            if (!restarted(tail(it->second), runs_[h.head].first)) return false;
        for (auto it = heads_by_stm_.begin(); it != heads_by_stm_.end() && it->first < stm(first); ++it)
            if (!restarted(last, head(it->second))) return false;
        return true;
    }
    for (auto it = tails_by_sync_.rbegin(); it != tails_by_sync_.rend() && it->first > sync(last); ++it)
        if (!restarted(runs_[h.tail].last, head(it->second))) return false;
    for (auto it = tails_by_stm_.rbegin(); it != tails_by_stm_.rend() && it->first > stm(last); ++it)
        if (!restarted(tail(it->second), first)) return false;
    return true;
}

void Planner::note_kept(uint32_t h) {
    heads_by_sync_.emplace(sync(head(h)), h);
    heads_by_stm_.emplace(stm(head(h)), h);
    tails_by_sync_.emplace(sync(tail(h)), h);
    tails_by_stm_.emplace(stm(tail(h)), h);
}

// The chains by the times of their ends on each clock (linked_by_event): n log n.
void Planner::index_ends() {
    for (const int on_sync : {0, 1}) {
        const ClockView clock = on_sync ? c_.sync : c_.stm;
        const auto at = [&](std::size_t k) { return clock[c_.kept[k]]; };
        std::vector<uint32_t>& heads = heads_[on_sync];
        std::vector<uint32_t>& tails = tails_[on_sync];
        heads.resize(chains_.size());
        tails.resize(chains_.size());
        for (std::size_t h = 0; h < chains_.size(); ++h) heads[h] = tails[h] = static_cast<uint32_t>(h);
        std::sort(heads.begin(), heads.end(), [&](uint32_t a, uint32_t b) { return at(head(a)) < at(head(b)); });
        std::sort(tails.begin(), tails.end(), [&](uint32_t a, uint32_t b) { return at(tail(a)) < at(tail(b)); });
    }
}

// Whether one of the recording's own clock events links chain h to a kept chain of another offset,
// either way: a resynchronisation (the microcontroller clock steps one interval from the one's last
// sample to the other's first, the sync clock steps alone) or a restart (the sync clock steps one
// interval, the microcontroller clock starts again near its power-on value). One clock continues
// exactly, and the other makes an event only the sensor's own clocks make: another sensor counts on
// its own microcontroller clock, another recording of ours later on both. The link holds a quarter
// of the tolerance, as link_offsets does.
bool Planner::linked_by_event(const Chain& h) const {
    const uint64_t slack = c_.tolerance / 4;
    const auto exact = static_cast<uint64_t>(std::llround(c_.exact));
    const auto kept_other = [&](uint32_t x) {
        return chains_[x].verdict == Chain::Verdict::kept && chains_[x].offset_class != h.offset_class;
    };
    const std::size_t first = runs_[h.head].first, last = runs_[h.tail].last;
    for (const int on_sync : {0, 1}) {
        const ClockView clock = on_sync ? c_.sync : c_.stm;
        const auto at = [&](std::size_t k) { return clock[c_.kept[k]]; };
        // x's first sample one interval after h's last: h goes on into x.
        const std::vector<uint32_t>& heads = heads_[on_sync];
        auto it = std::lower_bound(heads.begin(), heads.end(), at(last) + exact - slack,
                                   [&](uint32_t x, uint64_t t) { return at(head(x)) < t; });
        for (; it != heads.end() && at(head(*it)) <= at(last) + exact + slack; ++it) {
            if (kept_other(*it) && (!on_sync || v2times::microcontroller_restarted(stm(last), stm(head(*it)))))
                return true;
        }
        // x's last sample one interval before h's first: x goes on into h.
        const std::vector<uint32_t>& tails = tails_[on_sync];
        it = std::lower_bound(tails.begin(), tails.end(), at(first) - exact - slack,
                              [&](uint32_t x, uint64_t t) { return at(tail(x)) < t; });
        for (; it != tails.end() && at(tail(*it)) <= at(first) - exact + slack; ++it) {
            if (kept_other(*it) && (!on_sync || v2times::microcontroller_restarted(stm(tail(*it)), stm(first))))
                return true;
        }
    }
    return false;
}

// Whether chain h, before every kept chain in time (`after` the first of them), lies in the
// recording's own time: its microcontroller clock reads no less than the file header's, which
// opened the recording. The sensor writes one recording at a time, so from the header's time on it
// wrote ours: no other recording of the sensor's lies there, and a chain of our offset there, whole
// intervals before the kept ones on both clocks, is the recording's, its samples between lost,
// whatever its place in the file. A run of another recording of ours lies outside that time, one
// of another boot starts its microcontroller clock again below the header's.
bool Planner::after_opening(const Chain& h, const Chain& after) const {
    return file_mcu_us_ != 0 && first_kept_ != kNone && &chains_[first_kept_] == &after &&
           stm(runs_[h.head].first) >= file_mcu_us_ && stm(runs_[h.tail].last) < stm(runs_[after.head].first);
}

// Whether chain h, the first of its offset in time, begins where the microcontroller clock started
// again after the recording's kept samples before it on the sync clock (of another offset): the
// recording's own restart, over a gap. Its offset is then set by that restart, and a run of it
// that lies whole intervals before that offset's kept chains on both clocks is the same boot's,
// inside the recording's time: no other recording of the sensor's lies there.
bool Planner::restarted_before(const Chain& h) const {
    const std::vector<uint32_t>& tails = tails_[1];
    const uint64_t at = first_sync(h);
    auto it =
        std::lower_bound(tails.begin(), tails.end(), at, [&](uint32_t x, uint64_t t) { return sync(tail(x)) < t; });
    while (it != tails.begin()) {
        const Chain& x = chains_[*--it];
        if (x.verdict != Chain::Verdict::kept || x.offset_class == h.offset_class) continue;
        const std::size_t last = runs_[x.tail].last, first = runs_[h.head].first;
        return v2times::restarted_in_gap(stm(last), stm(first), sync(first) - sync(last), c_.tolerance, c_.exact);
    }
    return false;
}

// Whether chain h lies before the kept chain the file header opens the recording with: the
// recording had not begun, and no sample of it lies there.
bool Planner::before_opening(const Chain& h) const {
    const auto from = kept_.lower_bound({h.offset_class, 0});
    if (from == kept_.end() || from->first.first != h.offset_class || file_mcu_us_ == 0) return false;
    const Chain& start = chains_[from->second];
    return first_sync(h) < first_sync(start) && opens_recording(start);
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
        if (before_opening(h)) return false;
        // The room is the recording's from its first samples in time, of whichever offset: after
        // a resynchronisation or a restart the chain first in h's offset is no start.
        const Chain& earliest = first_kept_ != kNone ? chains_[first_kept_] : start;
        const std::size_t first = runs_[earliest.head].first;
        if (h.hi < earliest.head && stm(first) >= file_mcu_us_) {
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
// its class, those of its class not judged yet and its own, holds a run of h. The runs of a kept
// chain may lie out of their place themselves (clusters reordered): a run that only they
// contradict is in its place. The chains not judged yet count too: the parts of a recording after
// a pause, samples lost between them, are chains of their own, each lighter than the runs that
// contradict it, though together in the file's order they outweigh those. Found by the runs in
// file order against a tree of the best sets by time, each way: r log r in the runs.
bool Planner::in_place_among_runs(const Chain& h) const {
    std::vector<uint32_t> runs;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const Chain& x = chains_[runs_[r].chain];
        if (&x == &h || ((x.verdict == Chain::Verdict::kept || x.verdict == Chain::Verdict::open) &&
                         x.offset_class == h.offset_class))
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
            p.readings_part = h.readings_part;
            p.parted_at = h.parted_at;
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
