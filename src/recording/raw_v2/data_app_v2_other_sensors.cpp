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
#include "recording/raw_v2/data_app_v2_file_start.h"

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

// The file header's id where a structure carries it, else the id more than half of the structures
// with a set id carry, or 0. Only structures with samples among the positions count: a sector
// written again (its samples repeat those read before) is one sector, not two.
uint32_t majority_id(const Clocks& c, const Structures& st) {
    std::map<uint32_t, std::size_t> counts;
    std::size_t set = 0;
    SpanWalk walk(c, st);
    for (Span x{}; walk.next(&x);) {
        if (x.id == 0) continue;
        ++counts[x.id];
        ++set;
    }
    if (st.header_id != 0 && counts.contains(st.header_id)) return st.header_id;
    for (const auto& [id, n] : counts) {
        if (2 * n > set) return id;
    }
    return 0;
}

// The sample intervals from position j to position k (j < k): the samples between count (repeats
// take no time), but for `skipped` of them, left out already as another sensor's (by their id).
uint64_t intervals(const Clocks& c, std::size_t j, std::size_t k, std::size_t skipped) {
    const std::size_t steps = c.steps(j, k);
    return steps - std::min(steps, skipped);
}

// Whether `clock` steps from position j to position k (j < k) by one sample interval per sample,
// to the offsets' tolerance.
bool regular_step(const Clocks& c, ClockView clock, std::size_t j, std::size_t k, std::size_t skipped = 0) {
    const int64_t step = signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
    return distance(step, static_cast<int64_t>(intervals(c, j, k, skipped) * c.interval)) <= c.tolerance;
}

// The structures whose id is set and differs from the majority: a damaged id when their offset
// agrees with the nearest structures on either side that carry the majority's id (or none) and
// the sync clock steps by one interval per sample from the one before or to the one after (both
// clocks continue the recording there); another sensor's otherwise. A recording of another sensor
// made at another time keeps the offset of ours where both were set by the mesh, but lies elsewhere
// in time.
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
        const bool continues = (before != SIZE_MAX && regular_step(c, c.sync, before, x.first)) ||
                               (after != SIZE_MAX && regular_step(c, c.sync, x.last, after));
        const auto why = agrees_before && agrees_after && !alone && continues ? ForeignRun::Why::kDamagedId
                                                                              : ForeignRun::Why::kDeviceId;
        out.push_back({x.first, x.last, why, x.id, majority});
    }
}

// Whether the segment from position k to `last` goes on from position j (j < k) by one of the
// recording's own clock events: a resynchronisation (the sync clock steps alone, the
// microcontroller clock runs on by the samples between) or a restart (the microcontroller clock
// starts again from near its power-on value while the sync clock runs on by the samples between).
// The samples of j's offset after the segment, from position `after`, lie outside its time on both
// clocks: those of another sensor recording at the same time lie among ours.
bool resumes_by_own_event(const Clocks& c, std::size_t j, std::size_t k, std::size_t last, std::size_t after) {
    const auto within = [&](ClockView clock) {
        return signed_difference(clock[c.kept[after]], clock[c.kept[k]]) >= 0 &&
               signed_difference(clock[c.kept[after]], clock[c.kept[last]]) <= 0;
    };
    if (within(c.sync) || within(c.stm)) return false;
    return regular_step(c, c.stm, j, k) ||
           (regular_step(c, c.sync, j, k) && microcontroller_restarted(c.stm[c.kept[j]], c.stm[c.kept[k]]));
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

// Whether the sync clock steps back from position j to position k (across a run at an end) by no
// more than twice the time the file's samples take, and the end bound: a sensor that recorded at
// the same time as ours lies within our recording's time (its samples, and as long again in
// pauses), while the run of a recording made an hour before or after, written beside ours, lies
// far beyond it, whatever its offset (the mesh sets the sync clock of both).
bool within_recording_time(const Clocks& c, std::size_t j, std::size_t k) {
    const int64_t step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    const uint64_t span = 2 * c.size() * c.interval + end_gap_bound(c.interval);
    return step >= 0 || magnitude(step) <= span;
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
           restarted_in_gap(c.stm[c.kept[j]], c.stm[c.kept[k]], static_cast<uint64_t>(sync_step), c.tolerance, c.exact);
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

// The sensors of the segments, told as the segments end: segments two apart whose offsets agree are
// one sensor's (a run of another sensor lies between two segments of the recording, and two
// sensors' sectors interleaved alternate; or the later follows the earlier by the recording's own
// event), chained along the file, and so is a segment that follows the one before it by such an
// event (own_event), unless the segment after it is that one's: then it lies inside the chain, an
// interruption, not its continuation. A chain is named by the ordinal of its first segment. Only
// the last two segments' chains are held, the totals of the chains a judgement asked for, and the
// heaviest chain so far (the recording's body: a run of another sensor inside the recording may be
// longer than each of the recording's stretches around it, or than those on either side of a
// resynchronisation, but not than all of them together). A chain holding the segment the file
// header opens (a sample of it, wherever in the segment, within the bound after the header's
// microcontroller time: the recording's runs reordered keep one offset) is the
// recording's before any chain that holds none: another sensor's microcontroller clock is its own,
// and its run may outlast what is left of ours where ours were cut, zeroed or written over.
class Chains {
public:
    static constexpr std::size_t kNoChain = SIZE_MAX;
    // The chain of the segment that just ended (its first and last positions, the positions left
    // out by their id just before it, and its samples), after the chains of the two before it.
    // `opened`: the file header opens the segment.
    void add(const Clocks& c, std::size_t first, std::size_t last, std::size_t skipped, std::size_t samples,
             bool opened) {
        const bool joins = count_ >= 2 && same_sensor_across(c, last_of_[0], first);
        if (pending_ && !joins) link_last();
        const Link next =
            joins ? joined(window_[0], samples, opened) : Link{count_, samples, first, samples, opened, opened};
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
        wanted_.emplace(x.chain, Weight{x.samples, x.opened, x.first});
        return x.chain;
    }
    // The choice of `kept` over `out` (chains asked for; kNoChain: the heaviest chain), undecided
    // where the file header opens neither: the first positions and samples of both.
    Undecided choice(std::size_t kept, std::size_t out) const {
        const Weight k = kept == kNoChain ? Weight{body_.samples, body_.opened, body_.first} : wanted_.at(kept);
        const Weight& o = wanted_.at(out);
        if (k.opened || o.opened || (kept == kNoChain && out == body_.chain)) return {};
        return {true, k.first, o.first, k.samples, o.samples};
    }
    // Whether the chain `x` yields to `beside`: only `beside` holds the segment the file header
    // opens, or neither or both do and x holds fewer samples (as many: the one that began first in
    // the file is the recording's).
    bool outweighed(std::size_t x, std::size_t beside) const {
        const Weight& a = wanted_.at(x);
        const Weight& b = wanted_.at(beside);
        if (a.opened != b.opened) return b.opened;
        return a.samples < b.samples || (a.samples == b.samples && beside < x);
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
        bool opened = false;      // the file header opens one of its segments
        bool own_opened = false;  // it opens the segment itself
    };
    // A segment of `own` samples (`own_opened`: the file header opens it) in the chain of `x`.
    static Link joined(const Link& x, std::size_t own, bool own_opened) {
        return {x.chain, x.samples + own, x.first, own, x.opened || own_opened, own_opened};
    }
    struct Weight {
        std::size_t samples = 0;
        bool opened = false;
        std::size_t first = 0;  // the first position of its first segment
    };
    void note(const Link& x) {
        if (const auto w = wanted_.find(x.chain); w != wanted_.end()) w->second = {x.samples, x.opened, x.first};
        // As many: the chain that began first in the file is the body, also where it reaches the
        // body's samples only after a later chain did.
        const bool heavier = x.opened != body_.opened
                                 ? x.opened
                                 : x.samples > body_.samples || (x.samples == body_.samples && x.first < body_.first);
        if (count_ == 0 || x.chain == body_.chain || heavier) body_ = x;
    }
    // The last segment joins the chain of the one before it (its own chain was never asked for:
    // only a segment between two that agree is).
    void link_last() {
        window_[1] = joined(window_[0], window_[1].own, window_[1].own_opened);
        if (count_ == 2) second_ = window_[1].chain;
        note(window_[1]);
    }
    Link body_;
    Link window_[2];                   // the chains of the two segments before, the earlier first
    std::size_t last_of_[2] = {0, 0};  // and their last positions
    std::size_t count_ = 0;
    bool pending_ = false;           // the last segment follows the one before it by an event
    std::size_t second_ = SIZE_MAX;  // the chain of the second segment
    std::map<std::size_t, Weight> wanted_;
};

// Runs of the recording out of the file's order look like another sensor's beside the samples
// around them in the file (after a resynchronisation or a restart their offset differs from their
// neighbours'), but they continue the recording elsewhere: a run whose first sample lies one
// interval after a sample kept elsewhere in the file, or whose last lies one interval before one,
// on both clocks with the same offset (as the plan chains runs), or across the recording's own
// events (the sync clock set alone while the microcontroller clock steps one interval; the
// microcontroller clock started again while the sync clock steps one interval), is the
// recording's, and so is a run that continues such a run. Positions sorted by each clock find the
// sample a position continues, or the one that continues it, in log n.
class Continuing {
public:
    // `out[k]`: position k is left out already.
    Continuing(const Clocks& c, const std::vector<bool>& out) : c_(c) {
        for (std::size_t k = 0; k < c.size(); ++k)
            if (!out[k]) by_time_.push_back(static_cast<uint32_t>(k));
        by_stm_ = by_time_;
        std::sort(by_time_.begin(), by_time_.end(), [&](uint32_t a, uint32_t b) { return sync(a) < sync(b); });
        std::sort(by_stm_.begin(), by_stm_.end(), [&](uint32_t a, uint32_t b) { return stm(a) < stm(b); });
        // The offsets in classes (those within the tolerance of the next, in a row), and each
        // class's latest times on both clocks.
        std::vector<uint32_t> by_offset = by_time_;
        std::sort(by_offset.begin(), by_offset.end(),
                  [&](uint32_t a, uint32_t b) { return c.offset(a) < c.offset(b); });
        class_of_.assign(c.size(), 0);
        for (std::size_t i = 0; i < by_offset.size(); ++i) {
            if (i > 0 && distance(c.offset(by_offset[i]), c.offset(by_offset[i - 1])) > c.tolerance)
                latest_.push_back({0, 0});
            if (latest_.empty()) latest_.push_back({0, 0});
            const uint32_t k = by_offset[i];
            class_of_[k] = static_cast<uint32_t>(latest_.size() - 1);
            latest_.back() = {std::max(latest_.back().first, sync(k)), std::max(latest_.back().second, stm(k))};
        }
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
            const Beside beside{apart[i].first > 0 ? apart[i].first - 1 : SIZE_MAX,
                                apart[i].last + 1 < c_.size() ? apart[i].last + 1 : SIZE_MAX};
            for (std::size_t k = apart[i].first; k <= apart[i].last; ++k) {
                if (k == apart[i].first || !continues(k - 1, k))
                    each_continuing(k, false, beside, [&](std::size_t j) { link(i, j); });
                if (k == apart[i].last || !continues(k, k + 1))
                    each_continuing(k, true, beside, [&](std::size_t j) { link(i, j); });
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
    // Whether position k lies one interval after position j on both clocks, with the same offset
    // (the microcontroller clock only counts, and is held to half the tolerance), or one interval
    // after it on the sync clock where the microcontroller clock started again at k (`restart`: k
    // is of the run judged, j of the recording) and no sample of j's offset follows j (the
    // recording's own restart; another sensor recording at the same time lies among samples of
    // ours, and a run whose clock reads more lies before ours).
    bool continues(std::size_t j, std::size_t k, bool restart = false) const {
        const auto step = static_cast<int64_t>(exact());
        if (distance(signed_difference(sync(k), sync(j)), step) > c_.tolerance) return false;
        if (c_.agree(j, k)) return distance(signed_difference(stm(k), stm(j)), step) <= c_.tolerance / 2;
        return restart && microcontroller_restarted(stm(j), stm(k)) && !followed(j);
    }
    // Whether a sample of position j's offset lies within two intervals after it on the sync clock.
    bool followed(std::size_t j) const {
        const uint64_t until = sync(j) + 2 * exact() + c_.tolerance;
        auto it = std::upper_bound(by_time_.begin(), by_time_.end(), sync(j),
                                   [&](uint64_t t, uint32_t x) { return t < sync(x); });
        for (; it != by_time_.end() && sync(*it) <= until; ++it) {
            if (*it != j && c_.agree(j, *it)) return true;
        }
        return false;
    }
    // Whether position k lies one interval after position j across an event of the recording's
    // clocks: on the microcontroller clock, the sync clock set (a resynchronisation), or on the
    // sync clock, the microcontroller clock counting from its power-on value (a restart).
    // The positions on either side of a run apart in the file (SIZE_MAX: none).
    using Beside = std::pair<std::size_t, std::size_t>;
    // Not where the recording goes on with its own offset at the sample elsewhere (`outside`, j or
    // k): a run beside it at the same times (another sensor's, its microcontroller clock near
    // power-on or on the same grid) is no event; nor where the offset after it is that of a sample
    // beside the run in the file, before it in time: the offset came back, a run of another
    // sensor's written among the recording's samples.
    bool continues_over_event(std::size_t j, std::size_t k, std::size_t outside, const Beside& beside) const {
        const auto step = static_cast<int64_t>(exact());
        const bool event = (!c_.agree(j, k) && distance(signed_difference(stm(k), stm(j)), step) <= c_.tolerance / 2) ||
                           (distance(signed_difference(sync(k), sync(j)), step) <= c_.tolerance &&
                            microcontroller_restarted(stm(j), stm(k)));
        const auto came_back = [&](std::size_t n) { return n != SIZE_MAX && c_.agree(n, k) && sync(n) < sync(j); };
        // The offset before the event resumes after it: no event of the recording's, which leaves
        // that offset for good (on the microcontroller clock across a resynchronisation, on the
        // sync clock across a restart).
        const std::pair<uint64_t, uint64_t>& latest = latest_[class_of_[j]];
        const bool resumes = latest.first > sync(j) + c_.tolerance && latest.second > stm(j) + c_.tolerance;
        return event && !resumes && !came_back(beside.first) && !came_back(beside.second) &&
               !continued_alike(outside, outside == j);
    }
    // Whether a position continues position j alike (`ahead`), or j continues one.
    bool continued_alike(std::size_t j, bool ahead) const {
        const uint64_t exact = this->exact();
        if (!ahead && sync(j) < exact) return false;
        const uint64_t target = ahead ? sync(j) + exact : sync(j) - exact;
        auto it = std::lower_bound(by_time_.begin(), by_time_.end(), target - std::min(target, c_.tolerance),
                                   [&](uint32_t x, uint64_t t) { return sync(x) < t; });
        for (; it != by_time_.end() && sync(*it) <= target + c_.tolerance; ++it) {
            if (*it != j && (ahead ? continues(j, *it) : continues(*it, j))) return true;
        }
        return false;
    }
    // Calls `f` with each position that position k continues (`ahead`: that continues k).
    template <class F>
    void each_continuing(std::size_t k, bool ahead, const Beside& beside, F f) const {
        const uint64_t exact = this->exact();
        for (const bool by_sync : {true, false}) {
            const std::vector<uint32_t>& order = by_sync ? by_time_ : by_stm_;
            const auto time = [&](std::size_t x) { return by_sync ? sync(x) : stm(x); };
            if (!ahead && time(k) < exact) continue;
            const uint64_t target = ahead ? time(k) + exact : time(k) - exact;
            const uint64_t from = target > c_.tolerance ? target - c_.tolerance : 0;
            auto it =
                std::lower_bound(order.begin(), order.end(), from, [&](uint32_t x, uint64_t t) { return time(x) < t; });
            for (; it != order.end() && time(*it) <= target + c_.tolerance; ++it) {
                const std::size_t j = *it;
                const std::size_t a = ahead ? k : j, b = ahead ? j : k;
                if (j != k && ((by_sync && continues(a, b, !ahead)) || continues_over_event(a, b, j, beside))) f(j);
            }
        }
    }

    const Clocks& c_;
    std::vector<uint32_t> by_time_, by_stm_;
    std::vector<uint32_t> class_of_;                     // each position's class of offsets
    std::vector<std::pair<uint64_t, uint64_t>> latest_;  // each class's latest sync and microcontroller times
};

// The spans in time of the samples of each offset (those within the tolerance of the next, in a
// row, share one), of the positions not left out: a position's offset found among them in log n.
class OffsetSpans {
public:
    struct Span {
        uint64_t sync_lo = UINT64_MAX, sync_hi = 0, stm_lo = UINT64_MAX, stm_hi = 0;
        void add(uint64_t sync, uint64_t stm) {
            sync_lo = std::min(sync_lo, sync);
            sync_hi = std::max(sync_hi, sync);
            stm_lo = std::min(stm_lo, stm);
            stm_hi = std::max(stm_hi, stm);
        }
    };
    OffsetSpans(const Clocks& c, const std::vector<bool>& out) : c_(c) {
        for (std::size_t k = 0; k < c.size(); ++k)
            if (!out[k]) by_offset_.push_back(static_cast<uint32_t>(k));
        std::sort(by_offset_.begin(), by_offset_.end(),
                  [&](uint32_t a, uint32_t b) { return c.offset(a) < c.offset(b); });
        for (std::size_t i = 0; i < by_offset_.size(); ++i) {
            const uint32_t k = by_offset_[i];
            if (i == 0 || distance(c.offset(k), c.offset(by_offset_[i - 1])) > c.tolerance) spans_.emplace_back();
            class_of_.push_back(static_cast<uint32_t>(spans_.size() - 1));
            spans_.back().add(c.sync[c.kept[k]], c.stm[c.kept[k]]);
        }
    }
    // The span of the samples that agree with position k (none: nullptr).
    const Span* of(std::size_t k) const {
        const int64_t from = c_.offset(k) - static_cast<int64_t>(c_.tolerance);
        const auto it = std::lower_bound(by_offset_.begin(), by_offset_.end(), from,
                                         [&](uint32_t x, int64_t t) { return c_.offset(x) < t; });
        if (it == by_offset_.end() || !c_.agree(*it, k)) return nullptr;
        return &spans_[class_of_[static_cast<std::size_t>(it - by_offset_.begin())]];
    }

private:
    const Clocks& c_;
    std::vector<uint32_t> by_offset_, class_of_;
    std::vector<Span> spans_;
};

// Whether the run of positions first to last lies in a hole of every position not `out` on the
// sync clock (none of them within its sync times), after at least one of them, and its own
// microcontroller clock started again after the last of them before it: it reads below its
// power-on value and the gap the sync clock steps (restarted_in_gap). Where some of them lie after
// it, the first of those must have started again after the run in turn: one boot's clock does not
// come back after another's. The sync clock runs on over a restart, so such a run may be the
// recording's own across it, out of its place in the file; a sensor recording at the same time as
// ours lies among our samples on the sync clock, and another sensor's clock reads a start that
// recent only by chance. This holds wherever the run lies in the file: at an end, or between
// samples of ours that continue each other (its sectors moved there, or written there after a
// reboot). Not a run before the rest: that the rest started again says nothing of the run's own
// clock (before_restart judges that one).
bool across_restart(const Clocks& c, const std::vector<bool>& out, std::size_t first, std::size_t last) {
    const auto sync = [&](std::size_t k) { return c.sync[c.kept[k]]; };
    const auto stm = [&](std::size_t k) { return c.stm[c.kept[k]]; };
    std::size_t run_lo = first, run_hi = first, before = SIZE_MAX, after = SIZE_MAX;
    for (std::size_t k = first; k <= last; ++k) {
        if (sync(k) < sync(run_lo)) run_lo = k;
        if (sync(k) > sync(run_hi)) run_hi = k;
    }
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (out[k] || (k >= first && k <= last)) continue;
        if (sync(k) >= sync(run_lo) && sync(k) <= sync(run_hi)) return false;
        if (sync(k) < sync(run_lo) && (before == SIZE_MAX || sync(k) > sync(before))) before = k;
        if (sync(k) > sync(run_hi) && (after == SIZE_MAX || sync(k) < sync(after))) after = k;
    }
    if (before == SIZE_MAX) return false;
    const auto restarted = [&](std::size_t earlier, std::size_t later) {
        return sync(later) > sync(earlier) &&
               restarted_in_gap(stm(earlier), stm(later), sync(later) - sync(earlier), c.tolerance, c.exact);
    };
    return restarted(before, run_lo) && (after == SIZE_MAX || restarted(run_hi, after));
}

// Whether the run of positions first to last lies wholly after, on the sync clock, every position
// not `out`, across a resynchronisation of the recording's own from the latest of them: its
// microcontroller clock ran on from that position by a whole number of intervals, ahead of every
// position not `out`, while the sync clock stepped further ahead (samples lost across the
// resynchronisation). Such a run may be the recording's own across it, out of its place in the
// file; a sensor recording at the same time as ours lies among our samples on the sync clock, and
// another sensor's clock counts on from ours only by chance. A run whose own microcontroller clock
// started again is across_restart's to judge.
bool across_resync(const Clocks& c, const std::vector<bool>& out, std::size_t first, std::size_t last) {
    const auto sync = [&](std::size_t k) { return c.sync[c.kept[k]]; };
    const auto stm = [&](std::size_t k) { return c.stm[c.kept[k]]; };
    std::size_t run_lo = first, rest_hi = SIZE_MAX, rest_stm_hi = SIZE_MAX;
    for (std::size_t k = first; k <= last; ++k)
        if (sync(k) < sync(run_lo)) run_lo = k;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (out[k] || (k >= first && k <= last)) continue;
        if (rest_hi == SIZE_MAX || sync(k) > sync(rest_hi)) rest_hi = k;
        if (rest_stm_hi == SIZE_MAX || stm(k) > stm(rest_stm_hi)) rest_stm_hi = k;
    }
    if (rest_hi == SIZE_MAX || sync(run_lo) <= sync(rest_hi)) return false;
    const uint64_t sync_step = sync(run_lo) - sync(rest_hi);
    if (restarted_in_gap(stm(rest_hi), stm(run_lo), sync_step, c.tolerance, c.exact)) return false;
    // The microcontroller clock ran on from the rest's latest sample on both clocks, the sync clock
    // stepped alone besides.
    if (rest_stm_hi != rest_hi && stm(rest_stm_hi) != stm(rest_hi)) return false;
    if (stm(run_lo) <= stm(rest_hi)) return false;
    const uint64_t stm_step = stm(run_lo) - stm(rest_hi);
    const double n = std::round(static_cast<double>(stm_step) / c.exact);
    const double slack = std::min(counted_slack(n, c.exact), static_cast<double>(c.tolerance) / 2);
    return n >= 1.0 && std::fabs(static_cast<double>(stm_step) - n * c.exact) <= slack &&
           sync_step > stm_step + c.tolerance;
}

// A run apart whose offset is that of samples elsewhere in the file, none of them apart, runs on
// the recording's clocks: its own samples after a gap (the sectors between lost, or another boot's
// written there) or out of their place. At an end of the file that is enough; in the middle the
// offset of the samples beside it must also lie apart in time from its own, on the sync clock or
// on the microcontroller clock, as the recording's own events leave an offset for good (a
// resynchronisation or a restart between them, the samples across it lost or out of their place):
// another sensor recording at the same time samples among ours, its offsets and ours interleaved
// on both clocks. Such a run is no other sensor's; the plan judges it with the samples of its offset.
// So is a run with no other sample of its offset, at an end or in the middle, that lies beyond the
// rest across a restart of the microcontroller clock (across_restart), or after it across a
// resynchronisation (across_resync).
void keep_runs_of_own_clocks(const Clocks& c, const std::vector<bool>& taken, uint64_t header_mcu_us, bool head_cut,
                             std::vector<ForeignRun>& apart) {
    using Why = ForeignRun::Why;
    if (std::none_of(apart.begin(), apart.end(),
                     [](const ForeignRun& r) { return r.why == Why::kAtEnd || r.why == Why::kClocks; }))
        return;
    std::vector<bool> out = taken;
    for (const ForeignRun& r : apart)
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(r.first),
                  out.begin() + static_cast<std::ptrdiff_t>(r.last) + 1, true);
    const OffsetSpans spans(c, out);
    const auto beside = [&](const ForeignRun& r) -> const OffsetSpans::Span* {
        for (std::size_t k = r.first; k-- > 0;)
            if (!out[k]) return spans.of(k);
        for (std::size_t k = r.last + 1; k < c.size(); ++k)
            if (!out[k]) return spans.of(k);
        return nullptr;
    };
    // The run timed on the clock that opened the file, after the opening, and wholly before the
    // samples beside it in sync time, which that clock cannot have timed (it read more at the
    // opening, and only counts on): the samples beside are the sensor's after a restart, and the
    // run its samples before it, those the header opens the recording with. Not where samples of
    // another offset timed after the opening lie within its time on the sync clock: two sensors
    // recorded then, and which is the header's that clock alone does not tell. Nor where the header
    // opens no sample (the head cut): the run may then be another sensor's recording at the time
    // of our samples before the restart, cut with the head, and the choice stays undecided.
    const auto before_restart = [&](const ForeignRun& r) {
        const OffsetSpans::Span* other = beside(r);
        if (head_cut || header_mcu_us == 0 || other == nullptr || other->stm_hi >= header_mcu_us) return false;
        OffsetSpans::Span run;
        for (std::size_t k = r.first; k <= r.last; ++k) run.add(c.sync[c.kept[k]], c.stm[c.kept[k]]);
        if (run.stm_lo < header_mcu_us || run.sync_hi >= other->sync_lo) return false;
        for (std::size_t k = 0; k < c.size(); ++k) {
            const uint64_t sync = c.sync[c.kept[k]];
            if (!out[k] && !c.agree(k, r.first) && c.stm[c.kept[k]] >= header_mcu_us && sync >= run.sync_lo &&
                sync <= run.sync_hi)
                return false;
        }
        return true;
    };
    std::erase_if(apart, [&](const ForeignRun& r) {
        if (r.why != Why::kAtEnd && r.why != Why::kClocks) return false;
        const OffsetSpans::Span* own = spans.of(r.first);
        if (before_restart(r)) return true;
        if (own == nullptr && (across_restart(c, out, r.first, r.last) || across_resync(c, out, r.first, r.last)))
            return true;
        if (r.why == Why::kAtEnd) return own != nullptr;
        const bool opens = opened_by_header(c.stm[c.kept[r.first]], header_mcu_us, c.interval);
        if (own == nullptr && !opens) return false;
        const OffsetSpans::Span* other = beside(r);
        if (other == nullptr || other == own) return false;
        OffsetSpans::Span with = own != nullptr ? *own : OffsetSpans::Span{};
        for (std::size_t k = r.first; k <= r.last; ++k) with.add(c.sync[c.kept[k]], c.stm[c.kept[k]]);
        return with.sync_hi < other->sync_lo || other->sync_hi < with.sync_lo;
    });
}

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
        // The file header opens one of its samples: wherever in the segment, as a segment of one
        // offset may hold the recording's runs out of their order.
        bool opened;
    };
    struct Waiting {
        Segment x;
        std::size_t chain, beside;
    };
    std::size_t count = 0;
    Segment front{}, second{}, before{}, middle{};
    Chains chains;
    std::size_t front_chain = 0;
    std::vector<Waiting> waiting;
    const auto ended = [&](const Segment& x) {
        // `middle` lies between `before` and x.
        if (count >= 2 && middle.structures && same_sensor_across(c, before.last, x.first) &&
            // The microcontroller clock runs on through it: the sync clock stepped away and back.
            !(regular_step(c, c.stm, before.last, middle.first, middle.skipped) &&
              regular_step(c, c.stm, middle.last, x.first, x.skipped)) &&
            // It goes on from the samples before it by the recording's own event, whatever lies
            // after it (another recording's run written there).
            !resumes_by_own_event(c, before.last, middle.first, middle.last, x.first)) {
            waiting.push_back({middle, chains.want(0), chains.want(1)});
        }
        chains.add(c, x.first, x.last, x.skipped, x.samples, x.opened);
        if (count == 0) front = x, front_chain = chains.want(0);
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
            current = {k, k, false, by_id, 1, false};
            open = true;
        } else {
            current.last = k;
            ++current.samples;
            current.structures = current.structures || starts[c.kept[k]];
        }
        current.opened = current.opened || opened_by_header(c.stm[c.kept[k]], structures.header_mcu_us, c.interval);
        last = k;
        by_id = 0;
    }
    if (open) ended(current);
    chains.finish();
    // Runs apart from the recording, in file order: those in the middle that their sensor's chain
    // does not outweigh, and a run at an end that neither clock continues (the header says why),
    // beside samples of the heaviest chain (the recording's body), or that agree with its first.
    std::vector<ForeignRun> apart;
    // A choice by the chains' samples is undecided where the file header opens no sample at all (the
    // recording's head cut off): a segment that begins out of its place may hold the head.
    bool head_cut = true;
    for (std::size_t k = 0; k < c.size() && head_cut; ++k)
        head_cut = !opened_by_header(c.stm[c.kept[k]], structures.header_mcu_us, c.interval);
    const auto choice = [&](std::size_t kept, std::size_t out) {
        return head_cut ? chains.choice(kept, out) : Undecided{};
    };
    // j: the last position before the gap, k the first after it, `skipped` positions between left
    // out by their id.
    const auto at_end = [&](const Segment& x, std::size_t chain, const Segment& beside, bool beside_in_body,
                            std::size_t j, std::size_t k, std::size_t skipped) {
        const std::size_t n = x.samples;
        const bool by_body = beside_in_body || c.agree(beside.first, chains.body());
        if (x.structures && n <= kLongestEndRun && by_body && neither_continues(c, j, k, skipped) &&
            within_recording_time(c, j, k))
            apart.push_back({x.first, x.last, ForeignRun::Why::kAtEnd, 0, 0, choice(Chains::kNoChain, chain)});
    };
    // The last segment is `middle`, the one before it `before`.
    if (count >= 2 && ends.first)
        at_end(front, front_chain, second, chains.second_in_body(), front.last, second.first, second.skipped);
    for (const Waiting& w : waiting) {
        if (chains.outweighed(w.chain, w.beside))
            apart.push_back({w.x.first, w.x.last, ForeignRun::Why::kClocks, 0, 0, choice(w.beside, w.chain)});
    }
    if (count >= 2 && ends.last)
        at_end(middle, chains.want(0), before, chains.in_body(1), before.last, middle.first, middle.skipped);
    keep_runs_of_own_clocks(c, taken, structures.header_mcu_us, head_cut, apart);
    if (apart.empty()) return sorted(out);
    const std::vector<bool> ours = Continuing(c, taken).recording(apart);
    for (std::size_t i = 0; i < apart.size(); ++i) {
        if (!ours[i]) out.push_back(apart[i]);
    }
    return sorted(out);
}

bool continues_elsewhere(const Clocks& c, std::size_t first, std::size_t last) {
    if (c.interval == 0 || first > last || last >= c.size()) return false;
    struct Run {
        std::size_t first, last;
    };
    return Continuing(c, std::vector<bool>(c.size(), false)).recording(std::vector<Run>{{first, last}})[0];
}

}  // namespace wmtk::v2times
