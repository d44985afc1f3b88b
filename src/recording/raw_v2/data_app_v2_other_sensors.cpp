// Runs of a second-generation recording that another sensor recorded, and structures whose device
// id is damaged (data_app_v2_damaged_times.h: other_sensor_runs). The runs are found in one walk
// over the samples that holds nothing for each sample or each structure; a run found apart is
// then looked up among the samples by time (a word a sample, only when there is such a run), and
// kept where it continues the recording elsewhere in the file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

namespace {

// A structure's positions, first to last, and its id.
struct Span {
    std::size_t first, last;
    uint32_t id;
};

// The structures among the positions one after the other, in order (a structure's positions are
// consecutive: they are in file order). Nothing is held per structure.
class SpanWalk {
public:
    SpanWalk(const Clocks& c, const Structures& st) : c_(c), st_(st), n_(std::min(st.first.size(), st.ids.size())) {}
    // The next structure's span; false after the last.
    bool next(Span* span) {
        if (k_ >= c_.size()) return false;
        while (s_ + 1 < n_ && st_.first[s_ + 1].first <= c_.kept[k_]) ++s_;
        const std::size_t next = s_ + 1 < n_ ? st_.first[s_ + 1].first : SIZE_MAX;
        std::size_t end = k_ + 1;
        while (end < c_.size() && c_.kept[end] < next) ++end;
        *span = {k_, end - 1, s_ < n_ && st_.first[s_].first <= c_.kept[k_] ? st_.ids[s_] : 0};
        k_ = end;
        return true;
    }

private:
    const Clocks& c_;
    const Structures& st_;
    std::size_t n_;
    std::size_t k_ = 0, s_ = 0;
};

// The id more than half of the structures with a set id carry, or 0. Only structures with samples
// among the positions count: a sector written again (its samples repeat those read before) is one
// sector, not two.
uint32_t majority_id(const Clocks& c, const Structures& st) {
    std::map<uint32_t, std::size_t> counts;
    std::size_t set = 0;
    SpanWalk walk(c, st);
    for (Span x{}; walk.next(&x);) {
        if (x.id == 0) continue;
        ++counts[x.id];
        ++set;
    }
    for (const auto& [id, n] : counts) {
        if (2 * n > set) return id;
    }
    return 0;
}

// The structures whose id is set and differs from the majority: another sensor's when their offset
// differs from the nearest structures on either side that carry the majority's id (or none), a
// damaged id when it agrees with them.
void judge_ids(const Clocks& c, const Structures& st, std::vector<ForeignRun>& out) {
    const uint32_t majority = majority_id(c, st);
    if (majority == 0) return;
    const auto own = [&](const Span& s) { return s.id == 0 || s.id == majority; };
    // A second walk ahead of the first finds the nearest own structure after a structure.
    SpanWalk walk(c, st), ahead(c, st);
    Span next_own{0, 0, 0};
    bool have_next_own = false, ahead_done = false;
    std::size_t before = SIZE_MAX;  // the last position of the nearest own structure before
    for (Span x{}; walk.next(&x);) {
        if (own(x)) {
            before = x.last;
            continue;
        }
        if (!have_next_own || next_own.first <= x.last) {
            have_next_own = false;
            for (Span y{}; !ahead_done && !have_next_own;) {
                ahead_done = !ahead.next(&y);
                if (!ahead_done && y.first > x.last && own(y)) {
                    next_own = y;
                    have_next_own = true;
                }
            }
        }
        const std::size_t after = have_next_own ? next_own.first : SIZE_MAX;
        const bool agrees_before = before == SIZE_MAX || c.agree(before, x.first);
        const bool agrees_after = after == SIZE_MAX || c.agree(x.last, after);
        const bool alone = before == SIZE_MAX && after == SIZE_MAX;
        const auto why =
            agrees_before && agrees_after && !alone ? ForeignRun::Why::kDamagedId : ForeignRun::Why::kDeviceId;
        out.push_back({x.first, x.last, why, x.id, majority});
    }
}

// The sample intervals from position j to position k (j < k): the samples between count, but for
// `skipped` of them, left out already as another sensor's (by their id).
uint64_t intervals(const Clocks& c, std::size_t j, std::size_t k, std::size_t skipped) {
    return c.kept[k] - c.kept[j] - skipped;
}

// Whether `clock` steps from position j to position k (j < k) by one sample interval per sample,
// to the offsets' tolerance.
bool regular_step(const Clocks& c, ClockView clock, std::size_t j, std::size_t k, std::size_t skipped = 0) {
    const int64_t step = signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
    return distance(step, static_cast<int64_t>(intervals(c, j, k, skipped) * c.interval)) <= c.tolerance;
}

// The runs found, in order.
std::vector<ForeignRun> sorted(std::vector<ForeignRun>& out) {
    std::sort(out.begin(), out.end(), [](const ForeignRun& a, const ForeignRun& b) { return a.first < b.first; });
    return std::move(out);
}

// Whether the microcontroller clock runs on from position j to position k: it steps by the samples
// between, or ahead by a whole number of intervals up to the end bound beyond them (samples lost
// there), to the clock's rounding and drift.
bool runs_on(const Clocks& c, std::size_t j, std::size_t k, std::size_t skipped) {
    if (regular_step(c, c.stm, j, k, skipped)) return true;
    const uint64_t between = intervals(c, j, k, skipped) * c.interval;
    const int64_t step = signed_difference(c.stm[c.kept[k]], c.stm[c.kept[j]]);
    if (step <= 0 || static_cast<uint64_t>(step) > between + end_gap_bound(c.interval)) return false;
    const double n = std::round(static_cast<double>(step) / c.exact);
    return std::fabs(static_cast<double>(step) - n * c.exact) <= counted_slack(n, c.exact);
}

// Whether neither clock continues from position j to position k: the sync clock steps less than
// the samples between take, and the microcontroller clock does not run on (a resynchronisation
// sets the sync clock alone).
bool neither_continues(const Clocks& c, std::size_t j, std::size_t k, std::size_t skipped) {
    const auto between = static_cast<int64_t>(intervals(c, j, k, skipped) * c.interval);
    const auto short_of = between - static_cast<int64_t>(c.tolerance);
    const int64_t sync_step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    return sync_step < short_of && !runs_on(c, j, k, skipped);
}

// Whether position k (the first of a segment) follows position j (the last of the segment before
// it) by the recording's own event: a resynchronisation (the sync clock steps alone while the
// microcontroller clock runs on by the samples between) or a restart (the microcontroller clock
// starts again from near its power-on value while the sync clock runs on or steps ahead over a gap).
bool own_event(const Clocks& c, std::size_t j, std::size_t k, std::size_t skipped) {
    if (regular_step(c, c.stm, j, k, skipped)) return true;
    const auto between = static_cast<int64_t>(intervals(c, j, k, skipped) * c.interval);
    const int64_t sync_step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    return sync_step + static_cast<int64_t>(c.tolerance) >= between &&
           restarted_in_gap(c.stm[c.kept[j]], c.stm[c.kept[k]], static_cast<uint64_t>(sync_step));
}
// Whether the segment from position k is the same sensor's as the one that ends at position j,
// with another segment between them: their offsets agree, or k lies one interval after j on one
// clock while the other makes an event of the recording (the microcontroller clock runs on over a
// resynchronisation; the sync clock runs on over a restart). No gap: a sample of another sensor
// may lie anywhere ahead.
bool same_sensor_across(const Clocks& c, std::size_t j, std::size_t k) {
    if (c.agree(j, k)) return true;
    const auto one = static_cast<int64_t>(c.interval);
    const uint64_t stm_j = c.stm[c.kept[j]], stm_k = c.stm[c.kept[k]];
    if (distance(signed_difference(stm_k, stm_j), one) <= c.tolerance) return true;
    return distance(signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]), one) <= c.tolerance &&
           microcontroller_restarted(stm_j, stm_k);
}

// The sensors of the segments, told as the segments end: segments two apart whose offsets agree
// are one sensor's (a run of another sensor lies between two segments of the recording, and two
// sensors' sectors interleaved alternate; or the later follows the earlier by the recording's own
// event), chained along the file, and so is a segment that follows the one before it by such an
// event (own_event), unless the segment after it is that one's: then it lies inside the chain, an
// interruption, not its continuation. A chain is
// named by the ordinal of its first segment. Only the last two segments' chains are held, the
// totals of the chains a judgement asked for, and the heaviest chain so far (the recording's body:
// a run of another sensor inside the recording may be longer than each of the recording's
// stretches around it, or than those on either side of a resynchronisation, but not than all of
// them together).
class Chains {
public:
    // The chain of the segment that just ended (its first and last positions, the positions left
    // out by their id just before it, and its samples), after the chains of the two before it.
    void add(const Clocks& c, std::size_t first, std::size_t last, std::size_t skipped, std::size_t samples) {
        const bool joins = count_ >= 2 && same_sensor_across(c, last_of_[0], first);
        if (pending_ && !joins) link_last();
        const Link next = joins ? Link{window_[0].chain, window_[0].samples + samples, window_[0].first, samples}
                                : Link{count_, samples, first, samples};
        pending_ = !joins && count_ >= 1 && own_event(c, last_of_[1], first, skipped);
        note(next);
        if (count_ == 1) second_ = next.chain;
        window_[0] = window_[1];
        window_[1] = next;
        last_of_[0] = last_of_[1];
        last_of_[1] = last;
        ++count_;
    }
    // After the last segment: a segment that follows the one before it by an event continues it.
    void finish() {
        if (pending_) link_last();
        pending_ = false;
    }
    // The chain of the last segment that ended (`back` 0) or of the one before it (1), its total
    // from now on kept up to date.
    std::size_t want(std::size_t back) {
        const Link& x = window_[back == 0 ? 1 : 0];
        wanted_.emplace(x.chain, x.samples);
        return x.chain;
    }
    // Whether the chain `x` holds fewer samples than `beside` (as many: the one that began first in
    // the file is the recording's).
    bool outweighed(std::size_t x, std::size_t beside) const {
        const std::size_t a = wanted_.at(x), b = wanted_.at(beside);
        return a < b || (a == b && beside < x);
    }
    // The first position of the heaviest chain.
    std::size_t body() const { return body_.first; }
    // Whether the second segment, or the last but one (`back` 1) or the last (0), lies in the
    // heaviest chain (after finish(): a chain that runs over an event holds more than one offset).
    bool second_in_body() const { return second_ == body_.chain; }
    bool in_body(std::size_t back) const { return window_[back == 0 ? 1 : 0].chain == body_.chain; }

private:
    struct Link {
        std::size_t chain = 0;    // the ordinal of its first segment
        std::size_t samples = 0;  // the samples of its segments so far
        std::size_t first = 0;    // the first position of its first segment
        std::size_t own = 0;      // the samples of the segment itself
    };
    void note(const Link& x) {
        if (const auto w = wanted_.find(x.chain); w != wanted_.end()) w->second = x.samples;
        // As many: the chain that began first in the file stays the body.
        if (count_ == 0 || x.samples > body_.samples) body_ = x;
    }
    // The last segment joins the chain of the one before it (its own chain was never asked for:
    // only a segment between two that agree is).
    void link_last() {
        window_[1] = Link{window_[0].chain, window_[0].samples + window_[1].own, window_[0].first, window_[1].own};
        if (count_ == 2) second_ = window_[1].chain;
        note(window_[1]);
    }
    Link body_;
    Link window_[2];                   // the chains of the two segments before, the earlier first
    std::size_t last_of_[2] = {0, 0};  // and their last positions
    std::size_t count_ = 0;
    bool pending_ = false;           // the last segment follows the one before it by an event
    std::size_t second_ = SIZE_MAX;  // the chain of the second segment
    std::map<std::size_t, std::size_t> wanted_;
};

// Runs of the recording out of the file's order look like another sensor's beside the samples
// around them in the file (after a resynchronisation or a restart their offset differs from their
// neighbours'), but they continue the recording elsewhere: a run whose first sample lies one
// interval after a sample kept elsewhere in the file, or whose last lies one interval before one,
// on both clocks with the same offset (as the plan chains runs), is the recording's, and so is a
// run that continues such a run. Positions sorted by sync time find the sample a position
// continues, or the one that continues it, in log n.
class Continuing {
public:
    // `out[k]`: position k is left out already.
    Continuing(const Clocks& c, const std::vector<bool>& out) : c_(c) {
        for (std::size_t k = 0; k < c.size(); ++k)
            if (!out[k]) by_time_.push_back(static_cast<uint32_t>(k));
        std::sort(by_time_.begin(), by_time_.end(), [&](uint32_t a, uint32_t b) { return sync(a) < sync(b); });
    }
    // Of the runs `apart` (in file order, none overlapping), those that are the recording's.
    template <class Run>
    std::vector<bool> recording(const std::vector<Run>& apart) const {
        std::vector<bool> ours(apart.size(), false);
        std::vector<std::pair<std::size_t, std::size_t>> links;  // (a, b): b is the recording's if a is
        std::vector<std::size_t> found;
        const auto holder = [&](std::size_t k) {
            const auto it = std::upper_bound(apart.begin(), apart.end(), k,
                                             [](std::size_t x, const Run& r) { return x < r.first; });
            return it != apart.begin() && std::prev(it)->last >= k ? static_cast<std::size_t>(it - apart.begin() - 1)
                                                                   : apart.size();
        };
        const auto link = [&](std::size_t i, std::size_t j) {
            const std::size_t h = holder(j);
            if (h == apart.size() && !ours[i]) {
                ours[i] = true;
                found.push_back(i);
            } else if (h != apart.size() && h != i) {
                links.emplace_back(h, i);
            }
        };
        // Each run's ends: a run apart may hold several runs of the recording out of order.
        for (std::size_t i = 0; i < apart.size(); ++i) {
            for (std::size_t k = apart[i].first; k <= apart[i].last; ++k) {
                if (k == apart[i].first || !continues(k - 1, k))
                    each_continuing(k, false, [&](std::size_t j) { link(i, j); });
                if (k == apart[i].last || !continues(k, k + 1))
                    each_continuing(k, true, [&](std::size_t j) { link(i, j); });
            }
        }
        std::sort(links.begin(), links.end());
        while (!found.empty()) {
            const std::size_t a = found.back();
            found.pop_back();
            const auto from = std::lower_bound(links.begin(), links.end(), std::pair{a, std::size_t{0}});
            for (auto it = from; it != links.end() && it->first == a; ++it) {
                if (ours[it->second]) continue;
                ours[it->second] = true;
                found.push_back(it->second);
            }
        }
        return ours;
    }

private:
    uint64_t sync(std::size_t k) const { return c_.sync[c_.kept[k]]; }
    uint64_t stm(std::size_t k) const { return c_.stm[c_.kept[k]]; }
    uint64_t exact() const { return static_cast<uint64_t>(std::llround(c_.exact)); }
    // Whether position k lies one interval after position j on both clocks, with the same offset:
    // the microcontroller clock only counts, and is held to half the tolerance.
    bool continues(std::size_t j, std::size_t k) const {
        const auto step = static_cast<int64_t>(exact());
        return c_.agree(j, k) && distance(signed_difference(sync(k), sync(j)), step) <= c_.tolerance &&
               distance(signed_difference(stm(k), stm(j)), step) <= c_.tolerance / 2;
    }
    // Calls `f` with each position that position k continues (`ahead`: that continues k).
    template <class F>
    void each_continuing(std::size_t k, bool ahead, F f) const {
        const uint64_t exact = this->exact();
        if (!ahead && sync(k) < exact) return;
        const uint64_t target = ahead ? sync(k) + exact : sync(k) - exact;
        const uint64_t from = target > c_.tolerance ? target - c_.tolerance : 0;
        auto it = std::lower_bound(by_time_.begin(), by_time_.end(), from,
                                   [&](uint32_t x, uint64_t t) { return sync(x) < t; });
        for (; it != by_time_.end() && sync(*it) <= target + c_.tolerance; ++it) {
            const std::size_t j = *it;
            if (j != k && (ahead ? continues(k, j) : continues(j, k))) f(j);
        }
    }

    const Clocks& c_;
    std::vector<uint32_t> by_time_;
};

}  // namespace

std::vector<ForeignRun> other_sensor_runs(const Clocks& c, const std::vector<bool>& starts,
                                          const Structures& structures, EndsOf ends) {
    std::vector<ForeignRun> out;
    if (c.size() < 3 || c.interval == 0) return out;
    judge_ids(c, structures, out);
    std::vector<bool> taken(c.size(), false);
    for (const ForeignRun& r : out) {
        if (r.why == ForeignRun::Why::kDamagedId) continue;
        for (std::size_t k = r.first; k <= r.last; ++k) taken[k] = true;
    }
    // The rest in segments whose offsets agree from sample to sample; a segment whose neighbours
    // agree with each other is a run apart from the recording, unless its sensor holds more. The
    // segments are judged as they end, each with the one before and the one after it; of the rest
    // only the first two and the last two are kept, and the segments that may be
    // apart wait, with their sensor's chain and that of the segment before, for the chains' totals.
    struct Segment {
        std::size_t first, last;
        bool structures;      // it holds the start of more than one structure
        std::size_t skipped;  // positions left out by their id just before it
        std::size_t samples;  // its positions not left out by their id
    };
    struct Waiting {
        Segment x;
        std::size_t chain, beside;
    };
    std::size_t count = 0;
    Segment front{}, second{}, before{}, middle{};
    Chains chains;
    std::vector<Waiting> waiting;
    const auto ended = [&](const Segment& x) {
        // `middle` lies between `before` and x.
        if (count >= 2 && middle.structures && same_sensor_across(c, before.last, x.first) &&
            // The microcontroller clock runs on through it: the sync clock stepped away and back.
            !(regular_step(c, c.stm, before.last, middle.first, middle.skipped) &&
              regular_step(c, c.stm, middle.last, x.first, x.skipped))) {
            waiting.push_back({middle, chains.want(0), chains.want(1)});
        }
        chains.add(c, x.first, x.last, x.skipped, x.samples);
        if (count == 0) front = x;
        if (count == 1) second = x;
        before = middle;
        middle = x;
        ++count;
    };
    Segment current{};
    bool open = false;
    std::size_t last = SIZE_MAX, by_id = 0;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (taken[k]) {
            ++by_id;
            continue;
        }
        if (last == SIZE_MAX || !c.agree(last, k)) {
            if (open) ended(current);
            current = {k, k, false, by_id, 1};
            open = true;
        } else {
            current.last = k;
            ++current.samples;
            current.structures = current.structures || starts[c.kept[k]];
        }
        last = k;
        by_id = 0;
    }
    if (open) ended(current);
    chains.finish();
    // Runs apart from the recording, in file order: those in the middle that their sensor's chain
    // does not outweigh, and a run at an end that neither clock continues (the header says why),
    // beside samples of the heaviest chain (the recording's body), or that agree with its first.
    std::vector<ForeignRun> apart;
    // j: the last position before the gap, k the first after it, `skipped` positions between left
    // out by their id.
    const auto at_end = [&](const Segment& x, const Segment& beside, bool beside_in_body, std::size_t j, std::size_t k,
                            std::size_t skipped) {
        const std::size_t n = x.samples;
        const bool by_body = beside_in_body || c.agree(beside.first, chains.body());
        if (x.structures && n <= kLongestEndRun && by_body && neither_continues(c, j, k, skipped))
            apart.push_back({x.first, x.last, ForeignRun::Why::kAtEnd});
    };
    // The last segment is `middle`, the one before it `before`.
    if (count >= 2 && ends.first)
        at_end(front, second, chains.second_in_body(), front.last, second.first, second.skipped);
    for (const Waiting& w : waiting) {
        if (chains.outweighed(w.chain, w.beside)) apart.push_back({w.x.first, w.x.last, ForeignRun::Why::kClocks});
    }
    if (count >= 2 && ends.last) at_end(middle, before, chains.in_body(1), before.last, middle.first, middle.skipped);
    if (apart.empty()) return sorted(out);
    const std::vector<bool> ours = Continuing(c, taken).recording(apart);
    for (std::size_t i = 0; i < apart.size(); ++i) {
        if (!ours[i]) out.push_back(apart[i]);
    }
    return sorted(out);
}

}  // namespace wmtk::v2times
