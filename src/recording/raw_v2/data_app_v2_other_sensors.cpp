// Runs of a second-generation recording that another sensor recorded, and structures whose device
// id is damaged (data_app_v2_damaged_times.h: other_sensor_runs). The runs are found in one walk
// over the samples that holds nothing for each sample or each structure; a run found apart is
// then kept where the recording's own clocks explain it (data_app_v2_other_sensors_own.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_other_sensors_own.h"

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
    // A run found the recording's by its clocks (recording_runs) is no longer apart: its offset is
    // then the recording's, and the runs apart are judged again with it (a run at an end, of the
    // offset of a run that continues the recording across its own resynchronisation), until no
    // more is found. Each round takes at least one run out of `apart`.
    for (;;) {
        keep_runs_of_own_clocks(c, taken, structures.header_mcu_us, head_cut, apart);
        if (apart.empty()) break;
        const std::vector<bool> ours = recording_runs(c, taken, apart);
        if (std::none_of(ours.begin(), ours.end(), [](bool b) { return b; })) break;
        std::size_t at = 0;
        std::erase_if(apart, [&](const ForeignRun&) { return ours[at++]; });
    }
    out.insert(out.end(), apart.begin(), apart.end());
    return sorted(out);
}

}  // namespace wmtk::v2times
