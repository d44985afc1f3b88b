// The plan of a second-generation recording's samples: runs, chains, the kept set and the order
// (data_app_v2_plan.h).
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "recording/common/max_tree.h"
#include "recording/raw_v2/data_app_v2_file_start.h"

namespace wmtk::v2plan {

namespace {

using v2times::Clocks;
using v2times::signed_difference;

constexpr uint32_t kNone = UINT32_MAX;

// The whole number of steps of `step` us from position j to position k (j before k in time) on
// `clock`, or 0 when it is no whole number of at least one step, to the clocks' rounding and drift
// and to the step's own rounding (`step_error` per step). Across a long gap the slack stays below
// the jump tolerance, so that "whole steps" keeps its meaning at any distance.
long whole_steps(const Clocks& c, ClockView clock, std::size_t j, std::size_t k, double step, double step_error) {
    const auto d = static_cast<double>(signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
    const double n = std::round(d / step);
    if (!(n >= 1.0) || n > 9.0e15) return 0;
    const double slack = std::min(v2times::counted_slack(n, step) + n * step_error, static_cast<double>(c.tolerance));
    return std::fabs(d - n * step) <= slack ? static_cast<long>(n) : 0;
}

// The whole number of steps position k lies after position j on both clocks alike, with the same
// offset (0: none).
long steps_after(const Clocks& c, std::size_t j, std::size_t k, double step, double step_error) {
    if (!c.agree(j, k)) return 0;
    const long s = whole_steps(c, c.sync, j, k, step, step_error);
    return s > 0 && s == whole_steps(c, c.stm, j, k, step, step_error) ? s : 0;
}

// Whether position k lies a whole number of steps (exactly `steps` when not 0) after position j,
// on both clocks alike, with the same offset.
bool lies_after(const Clocks& c, std::size_t j, std::size_t k, double step, double step_error, long steps) {
    const long s = steps_after(c, j, k, step, step_error);
    return s > 0 && (steps == 0 || s == steps);
}

// A run: positions first to last, consecutive in the file, whose clocks continue.
struct Run {
    uint32_t first, last;
    uint32_t next = kNone;   // the run that continues it in time
    uint32_t chain = kNone;  // the chain it belongs to
    bool continues = false;  // it continues another run
};

// A chain of runs in time order, from run `head` to run `tail`; `lo` and `hi` the first and the
// last of its runs in the file.
struct Chain {
    uint32_t head, tail;
    uint32_t lo, hi;
    uint64_t samples = 0;
    uint32_t offset_class = 0;
    enum class Verdict : uint8_t { open, kept, rival, out } verdict = Verdict::open;
    uint32_t rival = kNone;  // the kept chain whose times it meets
};

class Planner {
public:
    Planner(const Clocks& c, uint64_t file_mcu_us) : c_(c), file_mcu_us_(file_mcu_us) {}

    Plan plan() {
        Plan out;
        make_runs();
        make_chains();
        make_classes();
        judge();
        order(out);
        say(out);
        return out;
    }

private:
    uint64_t sync(std::size_t k) const { return c_.sync[c_.kept[k]]; }
    uint64_t stm(std::size_t k) const { return c_.stm[c_.kept[k]]; }
    uint64_t first_sync(const Chain& h) const { return sync(runs_[h.head].first); }
    uint64_t last_sync(const Chain& h) const { return sync(runs_[h.tail].last); }
    std::size_t head(uint32_t h) const { return runs_[chains_[h].head].first; }
    std::size_t tail(uint32_t h) const { return runs_[chains_[h].tail].last; }

    // Whether position k continues position k - 1 in the file: the offset agrees, and the sync
    // clock steps ahead by one interval (`over_gap`: by no more than the samples between, which the
    // file lost or left out there).
    bool continues_in_file(std::size_t k, bool over_gap = false) const {
        if (!c_.agree(k - 1, k)) return false;
        const int64_t step = signed_difference(sync(k), sync(k - 1));
        const uint64_t between = over_gap ? c_.kept[k] - c_.kept[k - 1] : 1;
        return step > 0 && static_cast<uint64_t>(step) <= between * c_.interval + c_.tolerance;
    }

    // Whether a run of `runs` begins one interval after position j on both clocks, with its offset.
    bool filled_after(const std::vector<Run>& runs, const std::vector<uint32_t>& by_start, std::size_t j) const {
        const uint64_t target = sync(j) + static_cast<uint64_t>(std::llround(c_.exact));
        auto it = std::lower_bound(by_start.begin(), by_start.end(), target - c_.tolerance,
                                   [&](uint32_t x, uint64_t t) { return sync(runs[x].first) < t; });
        for (; it != by_start.end() && sync(runs[*it].first) <= target + c_.tolerance; ++it) {
            if (continued_by(Run{static_cast<uint32_t>(j), static_cast<uint32_t>(j)}, runs[*it])) return true;
        }
        return false;
    }

    // Runs of samples that continue each other one interval a step; two beside each other in the
    // file whose clocks step over no more than the samples lost or left out between them are one
    // (a gap the file holds nothing for), unless a run elsewhere begins one interval after the
    // first: it fills the gap, and continues that run.
    void make_runs() {
        std::vector<Run> steps;
        for (std::size_t k = 0; k < c_.size(); ++k) {
            if (k == 0 || !continues_in_file(k)) {
                steps.push_back(Run{static_cast<uint32_t>(k), static_cast<uint32_t>(k)});
            } else {
                steps.back().last = static_cast<uint32_t>(k);
            }
        }
        std::vector<uint32_t> by_start(steps.size());
        for (std::size_t r = 0; r < steps.size(); ++r) by_start[r] = static_cast<uint32_t>(r);
        std::sort(by_start.begin(), by_start.end(),
                  [&](uint32_t a, uint32_t b) { return sync(steps[a].first) < sync(steps[b].first); });
        runs_.reserve(steps.size());
        for (const Run& r : steps) {
            if (!runs_.empty() && continues_in_file(r.first, true) && !filled_after(steps, by_start, r.first - 1)) {
                runs_.back().last = r.last;
            } else {
                runs_.push_back(r);
            }
        }
    }

    // Whether run s begins one interval after run r ends, on both clocks, with the same offset. The
    // microcontroller clock only counts: its step is held to half the tolerance, so that a copy
    // half an interval off continues nothing.
    bool continued_by(const Run& r, const Run& s) const {
        if (!c_.agree(r.last, s.first)) return false;
        const int64_t exact = std::llround(c_.exact);
        const uint64_t sync_off = v2times::magnitude(signed_difference(sync(s.first), sync(r.last)) - exact);
        const uint64_t stm_off = v2times::magnitude(signed_difference(stm(s.first), stm(r.last)) - exact);
        return sync_off <= c_.tolerance && stm_off <= c_.tolerance / 2;
    }

    // The run that continues run r, wherever it lies in the file (of several, the first in time,
    // then in the file, not continuing another yet), or kNone: found in the runs by time.
    uint32_t continuation(std::size_t r) const {
        const uint64_t target = sync(runs_[r].last) + static_cast<uint64_t>(std::llround(c_.exact));
        const uint64_t from = target - c_.tolerance;
        auto it = std::lower_bound(by_time_.begin(), by_time_.end(), from,
                                   [&](uint32_t x, uint64_t t) { return sync(runs_[x].first) < t; });
        for (; it != by_time_.end() && sync(runs_[*it].first) <= target + c_.tolerance; ++it) {
            const Run& s = runs_[*it];
            if (*it != r && !s.continues && continued_by(runs_[r], s)) return *it;
        }
        return kNone;
    }

    void make_chains() {
        by_time_.resize(runs_.size());
        for (std::size_t r = 0; r < runs_.size(); ++r) by_time_[r] = static_cast<uint32_t>(r);
        const auto earlier = [&](uint32_t a, uint32_t b) {
            const uint64_t sa = sync(runs_[a].first), sb = sync(runs_[b].first);
            return sa < sb || (sa == sb && a < b);
        };
        if (!std::is_sorted(by_time_.begin(), by_time_.end(), earlier))
            std::sort(by_time_.begin(), by_time_.end(), earlier);
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const uint32_t s = continuation(r);
            if (s == kNone) continue;
            runs_[r].next = s;
            runs_[s].continues = true;
        }
        std::size_t heads = 0;
        for (const Run& r : runs_) heads += r.continues ? 0 : 1;
        chains_.reserve(heads);
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            if (runs_[r].continues) continue;
            Chain h{static_cast<uint32_t>(r), static_cast<uint32_t>(r), static_cast<uint32_t>(r),
                    static_cast<uint32_t>(r)};
            for (uint32_t x = static_cast<uint32_t>(r); x != kNone; x = runs_[x].next) {
                runs_[x].chain = static_cast<uint32_t>(chains_.size());
                h.tail = x;
                h.lo = std::min(h.lo, x);
                h.hi = std::max(h.hi, x);
                h.samples += samples_of(runs_[x]);
            }
            chains_.push_back(h);
        }
        // Each chain's runs in file order, with the samples they hold up to each.
        chain_from_.assign(chains_.size() + 1, 0);
        for (const Run& r : runs_) ++chain_from_[r.chain + 1];
        for (std::size_t h = 0; h < chains_.size(); ++h) chain_from_[h + 1] += chain_from_[h];
        in_chain_.resize(runs_.size());
        samples_to_.resize(runs_.size());
        std::vector<uint32_t> at(chain_from_.begin(), chain_from_.end() - 1);
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const uint32_t i = at[runs_[r].chain]++;
            in_chain_[i] = static_cast<uint32_t>(r);
            samples_to_[i] = (i > chain_from_[runs_[r].chain] ? samples_to_[i - 1] : 0) + samples_of(runs_[r]);
        }
    }

    uint64_t samples_of(const Run& r) const { return r.last - r.first + 1; }

    // The samples of chain h's runs that lie before run r in the file (`before`), or after it.
    uint64_t samples_beside(uint32_t h, uint32_t r, bool before) const {
        const auto from = in_chain_.begin() + chain_from_[h], to = in_chain_.begin() + chain_from_[h + 1];
        const auto at = std::lower_bound(from, to, before ? r : r + 1);
        const uint64_t up_to = at == from ? 0 : samples_to_[static_cast<std::size_t>(at - in_chain_.begin()) - 1];
        return before ? up_to : chains_[h].samples - up_to;
    }

    // Chains whose offsets lie within the tolerance of each other, in a row (a clock that drifts
    // moves its offset slowly), share a class: times compare within a class only.
    void make_classes() {
        std::vector<uint32_t> by_offset(chains_.size());
        for (std::size_t h = 0; h < chains_.size(); ++h) by_offset[h] = static_cast<uint32_t>(h);
        const auto offset = [&](uint32_t h) { return c_.offset(runs_[chains_[h].head].first); };
        std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) { return offset(a) < offset(b); });
        uint32_t cls = 0;
        for (std::size_t i = 0; i < by_offset.size(); ++i) {
            if (i > 0 && v2times::distance(offset(by_offset[i]), offset(by_offset[i - 1])) > c_.tolerance) ++cls;
            chains_[by_offset[i]].offset_class = cls;
        }
        classes_ = chains_.empty() ? 0 : cls + 1;
    }

    std::vector<uint64_t> weights() const;
    void judge();
    struct Groups {
        std::vector<uint32_t> root;                // each offset's parent, up to its group's root
        std::vector<bool> linked_on, linked_from;  // chains a link goes on from, or to
        uint32_t find(uint32_t k) {
            while (root[k] != k) k = root[k] = root[root[k]];
            return k;
        }
    };
    Groups link_offsets(const std::vector<uint32_t>& kept) const;
    void leave_out_at_our_times();
    void leave_out_beyond_restart();
    bool fits(const Chain& h, const Chain* before, const Chain* after) const;
    bool in_place_among_runs(const Chain& h) const;
    void order(Plan& out);
    std::vector<uint32_t> classes_in_time() const;
    std::vector<uint32_t> chains_in_time() const;
    void say(Plan& out) const;
    v2times::Piece rival_run(const Chain& h) const;

    // Whether chain h begins where the file header opens the recording: its first sample's
    // microcontroller time within the bound after the header's (data_app_v2_file_start.h).
    bool opens_recording(const Chain& h) const {
        return v2times::opened_by_header(stm(runs_[h.head].first), file_mcu_us_, c_.interval);
    }

    const Clocks& c_;
    const uint64_t file_mcu_us_;  // the file header's microcontroller time (0: none)
    std::vector<Run> runs_;
    std::vector<uint32_t> by_time_;  // the runs by the sync time of their first sample
    std::vector<Chain> chains_;
    // The runs of chain h in file order: in_chain_[chain_from_[h]] on; samples_to_ the samples of
    // the chain's runs up to each.
    std::vector<uint32_t> chain_from_, in_chain_;
    std::vector<uint64_t> samples_to_;
    uint32_t classes_ = 0;
    // The kept chains of each class by their first sync time.
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> kept_;
    std::vector<std::pair<uint32_t, uint32_t>> span_;  // each class's kept runs: first and last in the file
    std::vector<uint32_t> run_order_;                  // the kept runs in the plan's order
    Undecided undecided_;
};

// Whether chain h, whose times meet no kept chain's, is kept between the kept chains before and
// after it in time (either may be none).
bool Planner::fits(const Chain& h, const Chain* before, const Chain* after) const {
    const std::pair<uint32_t, uint32_t>& span = span_[h.offset_class];
    const std::size_t own = h.samples - 1;
    const double step =
        own > 0 ? static_cast<double>(signed_difference(last_sync(h), first_sync(h))) / static_cast<double>(own)
                : c_.exact;
    const double step_error = own > 0 ? v2times::kStepQuantisationUs / static_cast<double>(own) : 0.0;
    if (!(step > 0)) return false;
    const uint32_t first = runs_[h.head].first, last = runs_[h.tail].last;
    if (before != nullptr && after != nullptr) {
        const bool in_order = before->hi < h.lo && h.hi < after->lo;
        return in_order || (lies_after(c_, runs_[before->tail].last, first, step, step_error, 0) &&
                            lies_after(c_, last, runs_[after->head].first, step, step_error, 0));
    }
    // At an end of the recording in time, the chain's place agrees with its time when it holds the
    // run at that end of the file among those kept: its runs may lie among the kept ones (clusters
    // shuffled over a pause), but the file ends (begins) with it. Otherwise it fits that end when
    // it continues the kept chain beside it in time by one interval, or lies a whole number of
    // intervals from it on both clocks where that chain's runs on the wrong side of it in the file
    // hold no more samples than it does: which of the two is out of its place the file cannot
    // tell (the bursts of a recording that paused, their clusters reordered), and both are kept;
    // so it does where only runs out of their own place contradict its place (in_place_among_runs).
    // Only where every chain has one offset: beside chains of another, an end of this offset's
    // time is no end of the recording's.
    const bool alone = classes_ == 1;
    const auto fits_beside = [&](long steps, uint64_t wrong_side) {
        return alone && steps > 0 && (wrong_side <= h.samples || in_place_among_runs(h));
    };
    if (before != nullptr) {
        const long steps = steps_after(c_, runs_[before->tail].last, first, step, step_error);
        return span.second < h.hi || steps == 1 ||
               fits_beside(steps, samples_beside(runs_[before->tail].chain, h.lo, false));
    }
    // Before them all, it is the recording's start where the file header opens the recording there:
    // the header is the file's first structure, and the recording's first samples belong after it.
    const long steps = steps_after(c_, last, runs_[after->head].first, step, step_error);
    return span.first > h.lo || steps == 1 || (steps > 0 && opens_recording(h)) ||
           fits_beside(steps, samples_beside(runs_[after->head].chain, h.hi, true));
}

using wmtk::recording::MaxTree;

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
    for (const uint32_t i : by_size) {
        Chain& h = chains_[i];
        const uint32_t cls = h.offset_class;
        const auto next = kept_.lower_bound({cls, first_sync(h)});
        const Chain* after = next != kept_.end() && next->first.first == cls ? &chains_[next->second] : nullptr;
        const Chain* before = nullptr;
        if (next != kept_.begin() && std::prev(next)->first.first == cls) before = &chains_[std::prev(next)->second];
        if (before != nullptr && !apart(first_sync(h), last_sync(*before))) {
            h.verdict = Chain::Verdict::rival;
            h.rival = std::prev(next)->second;
            continue;
        }
        if (after != nullptr && !apart(first_sync(*after), last_sync(h))) {
            h.verdict = Chain::Verdict::rival;
            h.rival = next->second;
            continue;
        }
        if ((before != nullptr || after != nullptr) && !fits(h, before, after)) {
            h.verdict = Chain::Verdict::out;
            continue;
        }
        h.verdict = Chain::Verdict::kept;
        kept_.emplace(std::pair{cls, first_sync(h)}, i);
        std::pair<uint32_t, uint32_t>& span = span_[cls];
        span.first = std::min(span.first, h.lo);
        span.second = std::max(span.second, h.hi);
    }
    leave_out_at_our_times();
    leave_out_beyond_restart();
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
            if (chains_[*it].offset_class != chains_[a].offset_class) unite(a, *it);
        }
    }
    return g;
}

// Kept chains of two offsets share sync times only across a resynchronisation that set the sync
// clock back, where the microcontroller clock runs on: the later of the two begins a whole number
// of intervals after the earlier ends on that clock (samples may be lost there), and neither goes
// on otherwise by the recording's own events. Any other two at the same sync times hold other
// values at them: one is another sensor's (our id, recording at the same time, its own
// microcontroller clock). Of the two, the one whose linked offsets (link_offsets) hold fewer kept
// samples is left out, naming the other; offsets so linked are the recording's own, whatever their
// times. The file header outranks the count: a group holding the chain the header opens (its first
// sample within the bound after the header's microcontroller time) is the recording's where the
// other holds none, for another sensor's microcontroller clock is its own and its run may outlast
// what is left of ours. Where the header opens neither, the count decides, and the plan says the
// choice is undecided (Undecided). Where both hold as many, the one whose runs begin first in the
// file, after the header that opened the recording, stays.
void Planner::leave_out_at_our_times() {
    if (classes_ <= 1) return;
    std::vector<uint32_t> kept;
    kept.reserve(kept_.size());
    for (const auto& [key, h] : kept_) kept.push_back(h);
    Groups g = link_offsets(kept);
    const auto find = [&](uint32_t k) { return g.find(k); };
    std::vector<uint64_t> weight(classes_, 0);
    std::vector<bool> opened(classes_, false);
    for (const uint32_t h : kept) {
        weight[find(chains_[h].offset_class)] += chains_[h].samples;
        if (opens_recording(chains_[h])) opened[find(chains_[h].offset_class)] = true;
    }
    // Whether the sync clock was set back between chains a and b.
    const auto resynchronised = [&](uint32_t a, uint32_t b) {
        return !g.linked_on[a] && !g.linked_from[b] && c_.offset(head(b)) < c_.offset(tail(a)) &&
               whole_steps(c_, c_.stm, tail(a), head(b), c_.exact, 0.0) > 0;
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
        if (gx != gr && share(reach, x) && !resynchronised(reach, x) && !resynchronised(x, reach)) {
            const bool keep_x = opened[gx] != opened[gr]   ? static_cast<bool>(opened[gx])
                                : weight[gx] != weight[gr] ? weight[gx] > weight[gr]
                                                           : chains_[x].lo < chains_[reach].lo;
            if (!opened[gx] && !opened[gr] && !undecided_.any) {
                const uint32_t k = keep_x ? x : reach, o = keep_x ? reach : x;
                undecided_ = {true, runs_[chains_[k].head].first, runs_[chains_[o].head].first,
                              weight[keep_x ? gx : gr], weight[keep_x ? gr : gx]};
            }
            Chain& out = chains_[keep_x ? reach : x];
            out.verdict = Chain::Verdict::rival;
            out.rival = keep_x ? x : reach;
            kept_.erase({out.offset_class, first_sync(out)});
            if (keep_x) reach = x;
            continue;
        }
        if (reach == kNone || signed_difference(last_sync(chains_[x]), last_sync(chains_[reach])) > 0) reach = x;
    }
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
// clock puts later. That clock then orders nothing across the restart.
template <typename Span>
bool restarted_between(const std::vector<Span>& by_stm) {
    uint64_t lowest_sync_after = UINT64_MAX;  // the lowest sync time of the classes later by that clock
    for (std::size_t i = by_stm.size(); i-- > 0;) {
        const Span& x = by_stm[i];
        if (x.stm_lo < v2times::kPowerOnUs && lowest_sync_after < x.sync_lo) return true;
        lowest_sync_after = std::min(lowest_sync_after, x.sync_hi);
    }
    return false;
}

// The classes with kept chains in time order, when their spans of one clock lie apart: the sync
// clock's (it runs on over a restart of the microcontroller clock), else the microcontroller
// clock's (it runs on over a jump of the sync clock). Empty when both overlap.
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
        if (!apart) continue;
        if (!by_sync && restarted_between(spans)) return out;
        for (const Span& x : spans) out.push_back(x.cls);
        return out;
    }
    return out;
}

// The kept chains of every class in time order, when they lie apart on the sync clock and the
// microcontroller clock agrees with that order wherever it runs on (a chain that begins near its
// power-on value started it again): a run of another recording kept at its own time beyond the
// parts of ours that a resynchronisation or a restart splits. Empty otherwise.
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
        if (!v2times::microcontroller_restarted(stm_a, stm_b) && signed_difference(stm_b, stm_a) <= 0) return {};
    }
    return out;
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
        if (in_place[t]) continue;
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
        if (h.verdict == Chain::Verdict::kept) continue;
        v2times::Placed p;
        p.piece = {r.first, r.last};
        if (h.verdict == Chain::Verdict::rival) {
            p.has_rival = true;
            p.rival = rival_run(h);
            p.rival_elsewhere = chains_[h.rival].offset_class != h.offset_class;
        } else {
            const auto next = kept_.lower_bound({h.offset_class, first_sync(h)});
            p.piece.behind = next == kept_.begin() || std::prev(next)->first.first != h.offset_class;
        }
        out.pieces.push_back(p);
    }
    std::sort(out.pieces.begin(), out.pieces.end(),
              [](const v2times::Placed& a, const v2times::Placed& b) { return a.piece.first < b.piece.first; });
}

}  // namespace

Plan make_plan(const v2times::Clocks& c, uint64_t file_mcu_us) {
    Plan plan;
    if (c.interval == 0) {
        if (c.size() > 0) plan.order.push_back({0, c.size() - 1});
        return plan;
    }
    return Planner(c, file_mcu_us).plan();
}

}  // namespace wmtk::v2plan
