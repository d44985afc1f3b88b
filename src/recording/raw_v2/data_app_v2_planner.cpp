// The plan of a second-generation recording's samples: runs, chains, the kept set and the order
// (data_app_v2_plan.h, made by the planner of data_app_v2_planner.h).
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "recording/common/max_tree.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_planner.h"

namespace wmtk::v2plan {

namespace planner {

using wmtk::recording::MaxTree;

// For each chain, the samples of the most samples a set of chains holds whose order in the file
// agrees with their time, the chain among them: each chain of the set lies in the file wholly
// before the next and ends on the sync clock before the next starts. The sync clock orders chains
// of every offset: it runs on over a restart of the microcontroller clock and steps ahead at a
// resynchronisation, so that a recording split by its own clock events weighs as one set, and a
// longer run of another recording written inside it does not outweigh it. Found by the chains in
// file order against a tree of the best sets by time: n log n.
std::vector<uint64_t> Planner::weights() const {
    const std::size_t n = chains_.size();
    std::vector<uint64_t> times;
    times.reserve(2 * n);
    for (const Chain& h : chains_) {
        times.push_back(first_sync(h));
        times.push_back(last_sync(h));
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const auto at = [&](uint64_t t) {
        return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    };
    std::vector<uint32_t> by_lo(n), by_hi(n);
    for (std::size_t h = 0; h < n; ++h) by_lo[h] = by_hi[h] = static_cast<uint32_t>(h);
    std::sort(by_lo.begin(), by_lo.end(), [&](uint32_t a, uint32_t b) { return chains_[a].lo < chains_[b].lo; });
    std::sort(by_hi.begin(), by_hi.end(), [&](uint32_t a, uint32_t b) { return chains_[a].hi < chains_[b].hi; });
    // The best set ending with each chain, then the best starting with it.
    std::vector<uint64_t> before(n), after(n);
    MaxTree ends(times.size());
    for (std::size_t k = 0, p = 0; k < n; ++k) {
        const Chain& v = chains_[by_lo[k]];
        for (; p < n && chains_[by_hi[p]].hi < v.lo; ++p)
            ends.raise(at(last_sync(chains_[by_hi[p]])), before[by_hi[p]]);
        const std::size_t start = at(first_sync(v));
        before[by_lo[k]] = v.samples + (start > 0 ? ends.upto(start - 1) : 0);
    }
    MaxTree starts(times.size());  // by time from the latest
    const std::size_t last = times.size() - 1;
    for (std::size_t k = n, p = n; k-- > 0;) {
        const Chain& v = chains_[by_hi[k]];
        for (; p > 0 && chains_[by_lo[p - 1]].lo > v.hi; --p)
            starts.raise(last - at(first_sync(chains_[by_lo[p - 1]])), after[by_lo[p - 1]]);
        const std::size_t end = last - at(last_sync(v));
        after[by_hi[k]] = v.samples + (end > 0 ? starts.upto(end - 1) : 0);
    }
    std::vector<uint64_t> out(n);
    for (std::size_t h = 0; h < n; ++h) out[h] = before[h] + after[h] - chains_[h].samples;
    return out;
}

// The chains, those of the largest set whose order in the file agrees with their time first (of
// two as heavy, most samples first; of two as many, the one whose first run comes first in the
// file), each kept or left out against the chains of its class kept before it.
void Planner::judge() {
    span_.assign(classes_, {kNone, 0});
    index_ends();
    const std::vector<uint64_t> weight = weights();
    std::vector<uint32_t> by_size(chains_.size());
    for (std::size_t h = 0; h < chains_.size(); ++h) by_size[h] = static_cast<uint32_t>(h);
    std::sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
        if (weight[a] != weight[b]) return weight[a] > weight[b];
        return chains_[a].samples > chains_[b].samples || (chains_[a].samples == chains_[b].samples && a < b);
    });
    // A sample apart at least: less is the same time.
    const auto apart = [&](uint64_t later, uint64_t earlier) {
        return signed_difference(later, earlier) > static_cast<int64_t>(c_.interval - c_.tolerance);
    };
    // `events`: a chain left out is taken again where, at an end of its offset's time, it lies
    // across the recording's own clock event from a kept chain of another offset (goes_on_across_event;
    // that chain may be kept after it was judged). `holes`: a chain left out at an end of its
    // offset's time, when judged, is taken again where kept chains now lie on both sides of it and
    // it fits the hole between them (a lighter chain kept after it closed the hole): the kept set
    // does not depend on the order the chains were judged in.
    const auto judge_one = [&](uint32_t i, bool events, bool holes = false) {
        Chain& h = chains_[i];
        if ((events || holes) && h.verdict != Chain::Verdict::out) return;
        const uint32_t cls = h.offset_class;
        const auto next = kept_.lower_bound({cls, first_sync(h)});
        const Chain* after = next != kept_.end() && next->first.first == cls ? &chains_[next->second] : nullptr;
        const Chain* before = nullptr;
        if (next != kept_.begin() && std::prev(next)->first.first == cls) before = &chains_[std::prev(next)->second];
        if (before != nullptr && !apart(first_sync(h), last_sync(*before))) {
            if (events || holes) return;
            h.verdict = Chain::Verdict::rival;
            h.rival = std::prev(next)->second;
            return;
        }
        if (after != nullptr && !apart(first_sync(*after), last_sync(h))) {
            if (events || holes) return;
            h.verdict = Chain::Verdict::rival;
            h.rival = next->second;
            return;
        }
        if (events && (before == nullptr) == (after == nullptr)) return;
        if (holes && (before == nullptr || after == nullptr)) return;
        const Fit fit = !events && (before != nullptr || after != nullptr) ? fits(h, before, after) : Fit::yes;
        if (holes && fit != Fit::yes) return;
        if (events && !goes_on_across_event(h, before == nullptr)) return;
        if (fit == Fit::no) {
            h.verdict = Chain::Verdict::out;
            return;
        }
        h.undecided = fit == Fit::undecided;
        h.verdict = Chain::Verdict::kept;
        kept_.emplace(std::pair{cls, first_sync(h)}, i);
        note_kept(i);
        if (first_kept_ == kNone || first_sync(h) < first_sync(chains_[first_kept_])) first_kept_ = i;
        std::pair<uint32_t, uint32_t>& span = span_[cls];
        span.first = std::min(span.first, h.lo);
        span.second = std::max(span.second, h.hi);
    };
    for (const uint32_t i : by_size) judge_one(i, false);
    // In time order and back: a chain so kept may hold the side of the next event.
    std::vector<uint32_t> by_time(by_size);
    std::sort(by_time.begin(), by_time.end(),
              [&](uint32_t a, uint32_t b) { return first_sync(chains_[a]) < first_sync(chains_[b]); });
    for (const uint32_t i : by_time) judge_one(i, true);
    for (auto it = by_time.rbegin(); it != by_time.rend(); ++it) judge_one(*it, true);
    for (const uint32_t i : by_time) judge_one(i, false, true);
    take_back_beside_other_offsets();
    leave_out_at_our_times();
    leave_out_counted_twice();
    leave_out_beyond_restart();
}

// A chain left out for its place in the file, at the offset of the chain the file header opens the
// recording with, after or before the kept chains of that offset beside it in time with both clocks
// stepping alike from them (one microcontroller clock and its sync clock counting on over a gap),
// whose sync times a kept chain of another offset shares: the two hold other values at the same
// times, and only one of them is the sensor's that wrote the file. Its place in the file does not
// decide that (a moved cluster of ours is out of its place too); it is kept again, and the two are
// settled as rivals (leave_out_at_our_times), which weighs the header's clock. Found by the kept
// chains of the other offsets in the order of their first sync times, against the furthest last
// one up to each: n log n.
void Planner::take_back_beside_other_offsets() {
    if (classes_ <= 1) return;
    std::vector<bool> opened(classes_, false);
    for (const auto& [key, h] : kept_)
        if (opens_recording(chains_[h])) opened[key.first] = true;
    std::vector<uint32_t> others;
    for (const auto& [key, h] : kept_)
        if (!opened[key.first]) others.push_back(h);
    if (others.empty()) return;
    std::sort(others.begin(), others.end(),
              [&](uint32_t a, uint32_t b) { return first_sync(chains_[a]) < first_sync(chains_[b]); });
    std::vector<uint64_t> reach(others.size());  // the furthest last sync time up to each
    for (std::size_t k = 0; k < others.size(); ++k)
        reach[k] = std::max(k > 0 ? reach[k - 1] : 0, last_sync(chains_[others[k]]));
    const auto interval = static_cast<int64_t>(c_.interval);
    for (uint32_t i = 0; i < chains_.size(); ++i) {
        Chain& h = chains_[i];
        if (h.verdict != Chain::Verdict::out || !opened[h.offset_class]) continue;
        // The other offsets' chains that begin an interval or more before h ends, and whether one
        // of them ends an interval or more after h begins.
        const auto to = std::lower_bound(others.begin(), others.end(), last_sync(h) - c_.interval + 1,
                                         [&](uint32_t x, uint64_t t) { return first_sync(chains_[x]) < t; });
        if (to == others.begin() ||
            signed_difference(reach[static_cast<std::size_t>(to - others.begin()) - 1], first_sync(h)) < interval)
            continue;
        const auto next = kept_.lower_bound({h.offset_class, first_sync(h)});
        const uint32_t after = next != kept_.end() && next->first.first == h.offset_class ? next->second : kNone;
        const uint32_t before =
            next != kept_.begin() && std::prev(next)->first.first == h.offset_class ? std::prev(next)->second : kNone;
        const bool on_before = before != kNone && c_.agree(tail(before), head(i)) &&
                               signed_difference(first_sync(h), last_sync(chains_[before])) >= interval;
        const bool on_after = after != kNone && c_.agree(tail(i), head(after)) &&
                              signed_difference(first_sync(chains_[after]), last_sync(h)) >= interval;
        if (!(on_before || on_after) || (before != kNone && !on_before) || (after != kNone && !on_after)) continue;
        h.verdict = Chain::Verdict::kept;
        kept_.emplace(std::pair{h.offset_class, first_sync(h)}, i);
        note_kept(i);
        if (first_kept_ == kNone || first_sync(h) < first_sync(chains_[first_kept_])) first_kept_ = i;
        std::pair<uint32_t, uint32_t>& span = span_[h.offset_class];
        span.first = std::min(span.first, h.lo);
        span.second = std::max(span.second, h.hi);
    }
}

// The offsets of the kept chains the recording's own events link, as groups: a restart (a chain
// begins one interval after another ends on the sync clock, the microcontroller clock started
// again) or a resynchronisation (one interval on, on the microcontroller clock, the sync clock
// stepped). A link holds a quarter of the tolerance: another sensor's clocks lie off our grid, most
// by more.
Planner::Groups Planner::link_offsets(const std::vector<uint32_t>& kept) const {
    Groups g;
    g.root.resize(classes_);
    for (uint32_t k = 0; k < classes_; ++k) g.root[k] = k;
    g.linked_on.assign(chains_.size(), false);
    g.linked_from.assign(chains_.size(), false);
    const auto unite = [&](uint32_t a, uint32_t b) {
        g.root[g.find(chains_[a].offset_class)] = g.find(chains_[b].offset_class);
        g.linked_on[a] = g.linked_from[b] = true;
    };
    std::vector<uint32_t> by_sync = kept, by_stm = kept;
    std::sort(by_sync.begin(), by_sync.end(), [&](uint32_t a, uint32_t b) { return sync(head(a)) < sync(head(b)); });
    std::sort(by_stm.begin(), by_stm.end(), [&](uint32_t a, uint32_t b) { return stm(head(a)) < stm(head(b)); });
    const uint64_t slack = c_.tolerance / 4;
    const auto exact = static_cast<uint64_t>(std::llround(c_.exact));
    for (const uint32_t a : kept) {
        auto it = std::lower_bound(by_sync.begin(), by_sync.end(), sync(tail(a)) + exact - slack,
                                   [&](uint32_t x, uint64_t t) { return sync(head(x)) < t; });
        for (; it != by_sync.end() && sync(head(*it)) <= sync(tail(a)) + exact + slack; ++it) {
            if (chains_[*it].offset_class != chains_[a].offset_class &&
                v2times::microcontroller_restarted(stm(tail(a)), stm(head(*it))))
                unite(a, *it);
        }
        const uint64_t target = stm(tail(a)) + exact;
        it = std::lower_bound(by_stm.begin(), by_stm.end(), target - slack,
                              [&](uint32_t x, uint64_t t) { return stm(head(x)) < t; });
        for (; it != by_stm.end() && stm(head(*it)) <= target + slack; ++it) {
            // Readings that part at the meeting are two sensors', whose clocks happen to meet.
            if (chains_[*it].offset_class != chains_[a].offset_class && !readings_part(a, *it)) unite(a, *it);
        }
    }
    return g;
}

// The kept chains, their offsets linked into groups (link_offsets, link_to_opening), and each
// group's kept samples and whether it holds the chain the file header opens: what a choice between
// rivals weighs.
Planner::Rivals Planner::rivals() const {
    Rivals rv;
    rv.kept.reserve(kept_.size());
    for (const auto& [key, h] : kept_) rv.kept.push_back(h);
    rv.groups = link_offsets(rv.kept);
    link_to_opening(rv.kept, rv.groups);
    rv.weight.assign(classes_, 0);
    rv.opened.assign(classes_, false);
    for (const uint32_t h : rv.kept) {
        const uint32_t group = rv.groups.find(chains_[h].offset_class);
        rv.weight[group] += chains_[h].samples;
        if (opens_recording(chains_[h])) rv.opened[group] = true;
    }
    return rv;
}

// The header opens the recording with its first chain, and the groups linked to it are the
// recording's. A kept chain of another group that begins after all of them on the sync clock goes
// on from them across the recording's own event over lost samples, and joins them, where from their
// latest sample the microcontroller clock started again in the gap (restarted_in_gap), or ran on by
// a whole number of intervals, that sample the latest on both clocks, while the sync clock stepped
// further ahead (a resynchronisation). Another sensor recording at the same time lies among our
// samples on the sync clock; its own microcontroller clock counts on from ours by whole intervals
// only by chance, and behind the sync clock's step by chance again. Chains in time order, each
// against the latest sample so joined.
void Planner::link_to_opening(const std::vector<uint32_t>& kept, Groups& g) const {
    std::vector<bool> opened(classes_, false);
    for (const uint32_t h : kept)
        if (opens_recording(chains_[h])) opened[g.find(chains_[h].offset_class)] = true;
    std::size_t latest = SIZE_MAX;
    uint64_t stm_hi = 0;  // the latest on the microcontroller clock (a chain's clocks only count on)
    uint32_t opening = kNone;
    std::vector<uint32_t> later;
    for (const uint32_t h : kept) {
        if (!opened[g.find(chains_[h].offset_class)]) {
            later.push_back(h);
            continue;
        }
        opening = g.find(chains_[h].offset_class);
        if (latest == SIZE_MAX || sync(tail(h)) > sync(latest)) latest = tail(h);
        stm_hi = std::max(stm_hi, stm(tail(h)));
    }
    if (latest == SIZE_MAX) return;
    std::sort(later.begin(), later.end(), [&](uint32_t a, uint32_t b) { return sync(head(a)) < sync(head(b)); });
    for (const uint32_t h : later) {
        const uint32_t group = g.find(chains_[h].offset_class);
        if (opened[group] || sync(head(h)) <= sync(latest)) continue;
        const uint64_t sync_step = sync(head(h)) - sync(latest);
        const bool restarted = v2times::restarted_in_gap(stm(latest), stm(head(h)), sync_step, c_.tolerance, c_.exact);
        const bool resynchronised = !restarted && stm(latest) == stm_hi && stm(head(h)) > stm_hi &&
                                    whole_steps(c_, c_.stm, latest, head(h), c_.exact, 0.0) > 0 &&
                                    sync_step > stm(head(h)) - stm_hi + c_.tolerance;
        if (!restarted && !resynchronised) continue;
        g.root[group] = g.find(opening);
        opened[group] = true;
        latest = tail(h);
        stm_hi = restarted ? stm(tail(h)) : std::max(stm_hi, stm(tail(h)));
    }
}

// Kept chains of two offsets share sync times only across a resynchronisation that set the sync
// clock back, where the microcontroller clock runs on: the later of the two begins a whole number
// of intervals after the earlier ends on that clock (samples may be lost there), and neither goes
// on otherwise by the recording's own events. Any other two at the same sync times hold other
// values at them: one is another sensor's (our id, recording at the same time, its own
// microcontroller clock); so are two whose microcontroller clocks count the same time, one of them
// beside the other's offset. Of the two, the one whose linked offsets (link_offsets) do not hold
// the chain the file header opens the recording with is left out, naming the other: the header's
// microcontroller time is that of the sensor that wrote the file. Where both or neither hold it,
// the one whose linked offsets hold fewer kept samples is left out, and the plan says the choice is
// undecided (Undecided); offsets so linked are the recording's own, whatever their times. Where
// both hold as many, the one whose runs begin first in the file, after the header, stays.
void Planner::leave_out_at_our_times() {
    if (classes_ <= 1) return;
    Rivals rv = rivals();
    std::vector<uint32_t>& kept = rv.kept;
    Groups& g = rv.groups;
    const auto find = [&](uint32_t k) { return g.find(k); };
    const std::vector<uint64_t>& weight = rv.weight;
    const std::vector<bool>& opened = rv.opened;
    // Whether the sync clock was set back between chains a and b. The microcontroller clock only
    // counts: past that point no sample of a's offset is timed within b's span on it, and from a to
    // b it runs on no longer than the recording's time (its samples, and as long again in pauses).
    const auto within_time = static_cast<int64_t>(2 * c_.size() * c_.interval + v2times::end_gap_bound(c_.interval));
    const auto resynchronised = [&](uint32_t a, uint32_t b) {
        return !g.linked_on[a] && !g.linked_from[b] && c_.offset(head(b)) < c_.offset(tail(a)) &&
               signed_difference(stm(head(b)), stm(tail(a))) <= within_time &&
               whole_steps(c_, c_.stm, tail(a), head(b), c_.exact, 0.0) > 0 &&
               !counted_beside(chains_[a].offset_class, c_.offset(tail(a)), stm(head(b)), stm(tail(b)));
    };
    // Sharing sync time: the later begins an interval or more before the earlier ends (a step back
    // of less is a damaged or stray time, which the repair marks).
    const auto share = [&](uint32_t earlier, uint32_t later) {
        return signed_difference(last_sync(chains_[earlier]), first_sync(chains_[later])) >=
               static_cast<int64_t>(c_.interval);
    };
    std::sort(kept.begin(), kept.end(),
              [&](uint32_t a, uint32_t b) { return first_sync(chains_[a]) < first_sync(chains_[b]); });
    uint32_t reach = kNone;  // of the chains so far, the one that ends last in sync time
    for (const uint32_t x : kept) {
        const uint32_t gx = find(chains_[x].offset_class);
        const uint32_t gr = reach != kNone ? find(chains_[reach].offset_class) : gx;
        if (gx == gr || !share(reach, x)) {
            if (reach == kNone || signed_difference(last_sync(chains_[x]), last_sync(chains_[reach])) > 0) reach = x;
            continue;
        }
        // Read as a resynchronisation, the later chain runs on from the earlier one interval on on
        // the microcontroller clock; readings that part there are two sensors' (the meeting asked
        // only there: the clocks leave both readings open).
        const bool forward = resynchronised(reach, x);
        const bool by_clocks = forward || resynchronised(x, reach);
        const bool parted = by_clocks && (forward ? readings_part(reach, x) : readings_part(x, reach));
        if (!by_clocks || parted) {
            const bool stays = settle_rivals(x, reach, {gx, gr}, weight, opened, false);
            if (parted) {
                Chain& out = chains_[stays ? reach : x];
                const bool out_later = forward ? !stays : stays;
                out.readings_part = true;
                out.parted_at = out_later ? tail(out.rival) : head(out.rival);
            }
            if (stays) reach = x;
            continue;
        }
        if (reach == kNone || signed_difference(last_sync(chains_[x]), last_sync(chains_[reach])) > 0) reach = x;
    }
}

// One microcontroller clock counts each time once: it runs on over a resynchronisation, and where it
// starts again it counts from near its power-on value, so that the offset between the clocks steps
// by about the time it had counted. Two kept chains, one of whose runs counts wholly within the
// microcontroller time of a run of the other, at offsets nearer than that time (no restart lies
// between them), are two sensors' (another with our id recording at the same time, its own clock),
// wherever their sync times lie: a run of theirs kept in a gap of ours would otherwise be repaired as
// a jump of our clock. A clock that stepped back once, damaged, counts on past the run before, while
// the sync clock goes on from that run by whole intervals: two runs whose microcontroller times
// overlap only in part are two sensors' where the sync clock does not go on so from either to the
// other (neither clock then makes an event of the recording's between them). Of the two, the one whose
// linked offsets (link_offsets) do not hold the chain the file header opens is left out; where both
// or neither hold it, the one whose linked offsets hold fewer kept samples, and the plan says the
// choice is undecided. Found by the kept runs in the order of that clock against the one that
// reaches furthest on it.
void Planner::leave_out_counted_twice() {
    if (classes_ <= 1) return;
    Rivals rv = rivals();
    Groups& g = rv.groups;
    const std::vector<uint64_t>& weight = rv.weight;
    const std::vector<bool>& opened = rv.opened;
    std::vector<uint32_t> runs;
    for (uint32_t r = 0; r < runs_.size(); ++r)
        if (chains_[runs_[r].chain].verdict == Chain::Verdict::kept) runs.push_back(r);
    std::sort(runs.begin(), runs.end(),
              [&](uint32_t a, uint32_t b) { return stm(runs_[a].first) < stm(runs_[b].first); });
    uint32_t reach = kNone;  // of the runs so far, the one that ends last on the microcontroller clock
    for (const uint32_t r : runs) {
        const uint32_t x = runs_[r].chain;
        if (chains_[x].verdict != Chain::Verdict::kept) continue;
        if (reach != kNone && chains_[runs_[reach].chain].verdict != Chain::Verdict::kept) reach = kNone;
        const uint32_t y = reach != kNone ? runs_[reach].chain : x;
        const uint64_t shared_from = stm(runs_[r].first);
        const bool twice =
            reach != kNone &&
            signed_difference(stm(runs_[reach].last), shared_from) >= static_cast<int64_t>(c_.interval) &&
            (signed_difference(stm(runs_[reach].last), stm(runs_[r].last)) >= 0 || !sync_goes_on(reach, r)) &&
            g.find(chains_[x].offset_class) != g.find(chains_[y].offset_class) &&
            v2times::distance(c_.offset(runs_[r].first), c_.offset(runs_[reach].first)) + v2times::kPowerOnUs <
                shared_from;
        if (twice) {
            const std::pair groups{g.find(chains_[x].offset_class), g.find(chains_[y].offset_class)};
            if (!settle_rivals(x, y, groups, weight, opened, true)) continue;
            reach = kNone;
        }
        if (reach == kNone || signed_difference(stm(runs_[r].last), stm(runs_[reach].last)) > 0) reach = r;
    }
}

// Whether one of runs a and b begins a whole number of intervals after the other ends on the sync
// clock, or within an interval of it either way (a damaged or stray time, which the repair marks):
// the sync clock goes on from one to the other, as it does where the microcontroller clock stepped
// back (damaged) between them.
bool Planner::sync_goes_on(uint32_t a, uint32_t b) const {
    const auto goes_on = [&](std::size_t last, std::size_t first) {
        return whole_steps(c_, c_.sync, last, first, c_.exact, 0.0) > 0 ||
               v2times::magnitude(signed_difference(sync(first), sync(last))) <= c_.interval;
    };
    return goes_on(runs_[a].last, runs_[b].first) || goes_on(runs_[b].last, runs_[a].first);
}

// Whether the readings part where chain b would run on from chain a one interval on on the
// microcontroller clock (a's last sample to b's first, with no sample between): the few samples at
// the two ends, within their runs, are asked. No judge, another distance, or readings that cannot
// tell: false.
bool Planner::readings_part(uint32_t a, uint32_t b) const {
    if (!judge_) return false;
    const std::size_t last = tail(a), first = head(b);
    if (whole_steps(c_, c_.stm, last, first, c_.exact, 0.0) != 1) return false;
    const Run& before = runs_[chains_[a].tail];
    const Run& after = runs_[chains_[b].head];
    std::vector<std::size_t> x, y;
    const std::size_t side = wmtk::recording::readings_fit::kSide;
    for (std::size_t k = last + 1 - std::min<std::size_t>(side, last - before.first + 1); k <= last; ++k)
        x.push_back(c_.kept[k]);
    for (std::size_t k = first; k <= std::min<std::size_t>(after.last, first + side - 1); ++k) y.push_back(c_.kept[k]);
    return judge_(x, y, 1.0) == wmtk::recording::ReadingsMeet::part;
}

// Of two rival chains x and y (their linked groups `groups`), the one whose group holds the chain
// the file header opens the recording with stays, else the one whose group holds more samples,
// else the one that begins first in the file; where the header opens neither, the plan says the
// choice is undecided (the first such choice). The other is left out, naming the one that stays
// (`counted_twice`: the two count the same microcontroller time). Whether x stays.
bool Planner::settle_rivals(uint32_t x, uint32_t y, std::pair<uint32_t, uint32_t> groups,
                            const std::vector<uint64_t>& weight, const std::vector<bool>& opened, bool counted_twice) {
    const auto [gx, gy] = groups;
    const bool keep_x = opened[gx] != opened[gy]   ? static_cast<bool>(opened[gx])
                        : weight[gx] != weight[gy] ? weight[gx] > weight[gy]
                                                   : chains_[x].lo < chains_[y].lo;
    if (!opened[gx] && !opened[gy] && !undecided_.any) {
        const uint32_t k = keep_x ? x : y, o = keep_x ? y : x;
        undecided_ = {true, runs_[chains_[k].head].first, runs_[chains_[o].head].first, weight[keep_x ? gx : gy],
                      weight[keep_x ? gy : gx]};
    }
    Chain& out = chains_[keep_x ? y : x];
    out.verdict = Chain::Verdict::rival;
    out.rival = keep_x ? x : y;
    if (counted_twice) out.counted_twice = true;
    kept_.erase({out.offset_class, first_sync(out)});
    return keep_x;
}

// Whether a kept chain of class `cls` (its offset `offset`) holds a sample whose microcontroller
// time lies from `stm_lo` to `stm_hi`: found by the sync times that offset gives them.
bool Planner::counted_beside(uint32_t cls, int64_t offset, uint64_t stm_lo, uint64_t stm_hi) const {
    const uint64_t lo = stm_lo + static_cast<uint64_t>(offset), hi = stm_hi + static_cast<uint64_t>(offset);
    auto it = kept_.upper_bound({cls, hi});
    if (it == kept_.begin()) return false;
    --it;
    return it->first.first == cls && signed_difference(last_sync(chains_[it->second]), lo) >= 0;
}

// After a restart of the microcontroller clock (in sync time, from one kept chain to the next) the
// clock reads at most its power-on value and the sync time since: a kept chain of another offset
// that reads more is no part of the recording after the restart (another recording's run, kept
// beside the part of ours before the restart), and is left out.
void Planner::leave_out_beyond_restart() {
    if (classes_ <= 1) return;
    std::vector<uint32_t> kept;
    kept.reserve(kept_.size());
    for (const auto& [key, h] : kept_) kept.push_back(h);
    std::sort(kept.begin(), kept.end(),
              [&](uint32_t a, uint32_t b) { return first_sync(chains_[a]) < first_sync(chains_[b]); });
    uint32_t previous = kNone, restart = kNone;
    for (const uint32_t i : kept) {
        Chain& h = chains_[i];
        const uint64_t stm_first = stm(runs_[h.head].first);
        if (previous != kNone &&
            v2times::microcontroller_restarted(stm(runs_[chains_[previous].tail].last), stm_first)) {
            restart = i;
        } else if (restart != kNone && chains_[restart].offset_class != h.offset_class &&
                   signed_difference(first_sync(h), first_sync(chains_[restart])) >= 0 &&
                   stm_first > v2times::kPowerOnUs + (first_sync(h) - first_sync(chains_[restart]))) {
            h.verdict = Chain::Verdict::out;
            kept_.erase({h.offset_class, first_sync(h)});
            continue;
        }
        previous = i;
    }
}

// The kept runs with the groups their offsets are linked into (rivals), in file order.
void Planner::link(Plan& out) const {
    if (classes_ <= 1) return;
    Rivals rv = rivals();
    for (const Run& r : runs_) {
        const Chain& h = chains_[r.chain];
        if (h.verdict != Chain::Verdict::kept) continue;
        const uint32_t group = rv.groups.find(h.offset_class);
        out.linked.push_back({r.first, r.last, group, static_cast<bool>(rv.opened[group])});
    }
}

// The kept runs in the plan's order, as stretches of positions: a stretch runs on over runs left
// out to the next kept run in the file.
void Planner::order(Plan& out) {
    // Each class's kept runs in time order, the classes one after the other.
    std::vector<uint32_t> by_class;
    std::vector<std::size_t> start(classes_ + 1, 0);
    for (uint32_t k = 0; k < classes_; ++k) {
        start[k] = by_class.size();
        for (auto it = kept_.lower_bound({k, 0}); it != kept_.end() && it->first.first == k; ++it) {
            for (uint32_t x = chains_[it->second].head; x != kNone; x = runs_[x].next) by_class.push_back(x);
        }
    }
    std::vector<uint32_t>& runs = run_order_;
    const std::vector<uint32_t> chains = classes_ > 1 ? chains_in_time() : std::vector<uint32_t>{};
    const std::vector<uint32_t> blocks = chains.empty() ? classes_in_time() : std::vector<uint32_t>{};
    if (!chains.empty()) {
        // The chains of every class apart in time: in time order.
        runs.reserve(by_class.size());
        for (const uint32_t h : chains) {
            for (uint32_t x = chains_[h].head; x != kNone; x = runs_[x].next) runs.push_back(x);
        }
    } else if (classes_ <= 1 || !blocks.empty()) {
        // The classes one after the other in time: each class's runs, the classes in that order.
        runs.reserve(by_class.size());
        for (const uint32_t k : blocks.empty() ? std::vector<uint32_t>{0} : blocks) {
            runs.insert(
                runs.end(), by_class.begin() + static_cast<std::ptrdiff_t>(start[k]),
                by_class.begin() + static_cast<std::ptrdiff_t>(k + 1 < classes_ ? start[k + 1] : by_class.size()));
        }
    } else {
        // Their times overlap on both clocks: the places of each class's kept runs in the file take
        // its runs in time order, and between the classes the file's order stands.
        runs.reserve(by_class.size());
        for (const Run& r : runs_) {
            const Chain& h = chains_[r.chain];
            if (h.verdict == Chain::Verdict::kept) runs.push_back(by_class[start[h.offset_class]++]);
        }
    }
    // The next kept run in the file after each run.
    std::vector<uint32_t> next_kept(runs_.size(), kNone);
    for (std::size_t r = runs_.size(); r-- > 1;) {
        next_kept[r - 1] =
            chains_[runs_[r].chain].verdict == Chain::Verdict::kept ? static_cast<uint32_t>(r) : next_kept[r];
    }
    uint32_t previous = kNone;
    for (const uint32_t r : runs) {
        if (previous != kNone && next_kept[previous] == r) {
            out.order.back().last = runs_[r].last;
        } else {
            out.order.push_back({runs_[r].first, runs_[r].last});
        }
        previous = r;
    }
}

// Whether the microcontroller clock restarted between classes ordered by it: a class that begins
// near the clock's power-on value lies, on the sync clock, wholly after one the microcontroller
// clock puts later (among `by_stm` from `from` to before `to`). That clock then orders nothing
// across the restart.
template <typename Span>
bool restarted_between(const std::vector<Span>& by_stm, std::size_t from, std::size_t to) {
    uint64_t lowest_sync_after = UINT64_MAX;  // the lowest sync time of the classes later by that clock
    for (std::size_t i = to; i-- > from;) {
        const Span& x = by_stm[i];
        if (x.stm_lo < v2times::kPowerOnUs && lowest_sync_after < x.sync_lo) return true;
        lowest_sync_after = std::min(lowest_sync_after, x.sync_hi);
    }
    return false;
}

// The boots of the sensor among classes apart on the microcontroller clock (`by_stm`, in that
// clock's order). The classes before position k are later boots than those from k on where, on the
// sync clock, they all lie wholly after those, and the lowest of the boot just before k reads less
// than the clock's power-on value and the sync time since the last of those (restarted_in_gap): the
// clock started again between. Returned: where each boot begins in `by_stm`, in rising order (none:
// one boot).
template <typename Span>
std::vector<std::size_t> boots_of(const std::vector<Span>& by_stm, uint64_t tolerance, double exact) {
    const std::size_t n = by_stm.size();
    std::vector<uint64_t> latest_after(n + 1, 0);  // the highest sync time of the classes from k on
    for (std::size_t k = n; k-- > 0;) latest_after[k] = std::max(latest_after[k + 1], by_stm[k].sync_hi);
    std::vector<std::size_t> out;
    std::size_t boot = 0;            // where the current boot begins
    uint64_t earliest = UINT64_MAX;  // the lowest sync time of the classes before k
    for (std::size_t k = 1; k < n; ++k) {
        earliest = std::min(earliest, by_stm[k - 1].sync_lo);
        const Span& first = by_stm[boot];
        if (earliest <= latest_after[k] || first.sync_lo <= latest_after[k]) continue;
        if (!v2times::restarted_in_gap(by_stm[k].stm_lo, first.stm_lo, first.sync_lo - latest_after[k], tolerance,
                                       exact))
            continue;
        out.push_back(boot);
        boot = k;
    }
    if (!out.empty()) out.push_back(boot);
    return out;
}

// The classes with kept chains in time order, when their spans of one clock lie apart: the sync
// clock's (it runs on over a restart of the microcontroller clock), else the microcontroller
// clock's (it runs on over a jump of the sync clock) within each boot of the sensor, the boots in
// the order of the sync clock (boots_of). Empty when both overlap.
std::vector<uint32_t> Planner::classes_in_time() const {
    struct Span {
        uint64_t sync_lo, sync_hi, stm_lo, stm_hi;
        uint32_t cls;
    };
    std::vector<Span> spans;
    for (uint32_t k = 0; k < classes_; ++k) {
        const auto first = kept_.lower_bound({k, 0});
        if (first == kept_.end() || first->first.first != k) continue;
        const auto last = std::prev(kept_.lower_bound({k + 1, 0}));
        const Chain& a = chains_[first->second];
        const Chain& b = chains_[last->second];
        spans.push_back({first_sync(a), last_sync(b), stm(runs_[a.head].first), stm(runs_[b.tail].last), k});
    }
    std::vector<uint32_t> out;
    for (const bool by_sync : {true, false}) {
        const auto lo = [&](const Span& x) { return by_sync ? x.sync_lo : x.stm_lo; };
        const auto hi = [&](const Span& x) { return by_sync ? x.sync_hi : x.stm_hi; };
        std::sort(spans.begin(), spans.end(), [&](const Span& x, const Span& y) { return lo(x) < lo(y); });
        bool apart = true;
        for (std::size_t i = 1; i < spans.size() && apart; ++i) apart = hi(spans[i - 1]) < lo(spans[i]);
        // By the sync clock, the microcontroller clock runs on from each class to the next, or
        // started again in the gap between: a step back of that clock, which only counts, is the
        // sync clock set back between them instead, and that clock orders them.
        for (std::size_t i = 1; i < spans.size() && apart && by_sync; ++i) {
            const Span& a = spans[i - 1];
            const Span& b = spans[i];
            apart = b.stm_lo > a.stm_hi ||
                    v2times::restarted_in_gap(a.stm_hi, b.stm_lo, b.sync_lo - a.sync_hi, c_.tolerance, c_.exact);
        }
        if (!apart) continue;
        if (by_sync) {
            for (const Span& x : spans) out.push_back(x.cls);
            return out;
        }
        // The boots from the last one back by the microcontroller clock: the first by the sync clock.
        std::vector<std::size_t> boots = boots_of(spans, c_.tolerance, c_.exact);
        if (boots.empty()) boots = {0};
        boots.push_back(spans.size());
        for (std::size_t b = boots.size() - 1; b-- > 0;) {
            if (restarted_between(spans, boots[b], boots[b + 1])) return {};
        }
        for (std::size_t b = boots.size() - 1; b-- > 0;) {
            for (std::size_t k = boots[b]; k < boots[b + 1]; ++k) out.push_back(spans[k].cls);
        }
        return out;
    }
    return out;
}

// The kept chains of every class in time order, when they lie apart on the sync clock and the
// microcontroller clock agrees with that order wherever it runs on (a chain whose clock reads below
// its power-on value and the gap the sync clock steps before it started it again there, and may
// have counted on since: restarted_in_gap): a run of another recording kept at its own time beyond
// the parts of ours that a resynchronisation or a restart splits. Empty otherwise.
std::vector<uint32_t> Planner::chains_in_time() const {
    std::vector<uint32_t> out;
    out.reserve(kept_.size());
    for (const auto& [key, h] : kept_) out.push_back(h);
    std::sort(out.begin(), out.end(),
              [&](uint32_t a, uint32_t b) { return first_sync(chains_[a]) < first_sync(chains_[b]); });
    for (std::size_t i = 1; i < out.size(); ++i) {
        const Chain& a = chains_[out[i - 1]];
        const Chain& b = chains_[out[i]];
        const uint64_t stm_a = stm(runs_[a.tail].last), stm_b = stm(runs_[b.head].first);
        if (signed_difference(first_sync(b), last_sync(a)) <= 0) return {};
        if (signed_difference(stm_b, stm_a) <= 0 &&
            !v2times::restarted_in_gap(stm_a, stm_b, first_sync(b) - last_sync(a), c_.tolerance, c_.exact))
            return {};
    }
    return out;
}

}  // namespace planner

Plan make_plan(const v2times::Clocks& c, uint64_t file_mcu_us, const ReadingsJudge& judge) {
    Plan plan;
    if (c.interval == 0) {
        if (c.size() > 0) plan.order.push_back({0, c.size() - 1});
        return plan;
    }
    return planner::Planner(c, file_mcu_us, judge).plan();
}

}  // namespace wmtk::v2plan
