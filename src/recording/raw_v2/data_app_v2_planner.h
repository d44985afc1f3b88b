// The planner of a second-generation recording's samples (data_app_v2_plan.h): its runs, chains
// and the decisions on them, shared by the files that make the plan (data_app_v2_planner.cpp) and
// judge and say the places of its chains (data_app_v2_plan_place.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_plan.h"

namespace wmtk::v2plan::planner {

using v2times::Clocks;
using v2times::signed_difference;

constexpr uint32_t kNone = UINT32_MAX;

// The whole number of steps of `step` us from position j to position k (j before k in time) on
// `clock`, or 0 when it is no whole number of at least one step, to the clocks' rounding and drift
// and to the step's own rounding (`step_error` per step). Across a long gap the slack stays below
// the jump tolerance, so that "whole steps" keeps its meaning at any distance.
inline long whole_steps(const Clocks& c, ClockView clock, std::size_t j, std::size_t k, double step,
                        double step_error) {
    const auto d = static_cast<double>(signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
    const double n = std::round(d / step);
    if (!(n >= 1.0) || n > 9.0e15) return 0;
    const double slack = std::min(v2times::counted_slack(n, step) + n * step_error, static_cast<double>(c.tolerance));
    return std::fabs(d - n * step) <= slack ? static_cast<long>(n) : 0;
}

// The whole number of steps position k lies after position j on both clocks alike, with the same
// offset (0: none).
inline long steps_after(const Clocks& c, std::size_t j, std::size_t k, double step, double step_error) {
    if (!c.agree(j, k)) return 0;
    const long s = whole_steps(c, c.sync, j, k, step, step_error);
    return s > 0 && s == whole_steps(c, c.stm, j, k, step, step_error) ? s : 0;
}

// Whether position k lies a whole number of steps (exactly `steps` when not 0) after position j,
// on both clocks alike, with the same offset.
inline bool lies_after(const Clocks& c, std::size_t j, std::size_t k, double step, double step_error, long steps) {
    const long s = steps_after(c, j, k, step, step_error);
    return s > 0 && (steps == 0 || s == steps);
}

// A run: positions first to last, consecutive in the file, whose clocks continue.
struct Run {
    uint32_t first, last;
    uint32_t next = kNone;   // the run that continues it in time
    uint32_t chain = kNone;  // the chain it belongs to
    bool continues = false;  // it continues another run
    // The gaps it holds (stretches beside each other in the file whose clocks step over samples
    // lost or left out between them), and the sync time they take.
    uint32_t gaps = 0;
    uint64_t gap_us = 0;
};

// A chain of runs in time order, from run `head` to run `tail`; `lo` and `hi` the first and the
// last of its runs in the file.
struct Chain {
    uint32_t head, tail;
    uint32_t lo, hi;
    uint64_t samples = 0;
    uint32_t gaps = 0;  // the gaps its runs hold, and their sync time
    uint64_t gap_us = 0;
    uint32_t offset_class = 0;
    enum class Verdict : uint8_t { open, kept, rival, out } verdict = Verdict::open;
    uint32_t rival = kNone;  // the kept chain whose times it meets
    // Kept at an end of the recording's time where its place in the file contradicts that of the
    // kept chain beside it in time, and nothing but the two places tells which is out of its place.
    bool undecided = false;
    // Left out for counting the same microcontroller time as its rival, not for sharing sync times.
    bool counted_twice = false;
    // Left out where the clocks read it and its rival as one sensor resynchronised, and the readings
    // part at the meeting: at position `parted_at` of the rival.
    bool readings_part = false;
    std::size_t parted_at = 0;
};

// Whether a chain's place agrees with its time: no, yes, or the file cannot tell (kept, said).
enum class Fit : uint8_t { no, yes, undecided };

class Planner {
public:
    Planner(const Clocks& c, uint64_t file_mcu_us, const ReadingsJudge& judge)
        : c_(c), file_mcu_us_(file_mcu_us), judge_(judge) {}

    Plan plan() {
        Plan out;
        make_runs();
        make_chains();
        make_classes();
        judge();
        order(out);
        say(out);
        link(out);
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

    // Whether a run of `runs` ends one interval before position k on both clocks, with its offset.
    bool filled_before(const std::vector<Run>& runs, const std::vector<uint32_t>& by_end, std::size_t k) const {
        const uint64_t target = sync(k) - static_cast<uint64_t>(std::llround(c_.exact));
        auto it = std::lower_bound(by_end.begin(), by_end.end(), target - c_.tolerance,
                                   [&](uint32_t x, uint64_t t) { return sync(runs[x].last) < t; });
        for (; it != by_end.end() && sync(runs[*it].last) <= target + c_.tolerance; ++it) {
            if (continued_by(runs[*it], Run{static_cast<uint32_t>(k), static_cast<uint32_t>(k)})) return true;
        }
        return false;
    }

    // Whether a run of `runs` lies wholly inside the gap from position j to position k, whole steps
    // after j and before k on both clocks, with their offset: the file holds samples of the gap
    // elsewhere, though neither end of them meets j or k.
    bool held_within(const std::vector<Run>& runs, const std::vector<uint32_t>& by_start, std::size_t j,
                     std::size_t k) const {
        const uint64_t from = sync(j) + c_.interval / 2, to = sync(k) - c_.interval / 2;
        auto it = std::lower_bound(by_start.begin(), by_start.end(), from,
                                   [&](uint32_t x, uint64_t t) { return sync(runs[x].first) < t; });
        for (; it != by_start.end() && sync(runs[*it].first) < to; ++it) {
            const Run& s = runs[*it];
            if (sync(s.last) < to && lies_after(c_, j, s.first, c_.exact, 0.0, 0) &&
                lies_after(c_, s.last, k, c_.exact, 0.0, 0))
                return true;
        }
        return false;
    }

    // Runs of samples that continue each other one interval a step; two beside each other in the
    // file whose clocks step over no more than the samples lost or left out between them are one
    // (a gap the file holds nothing for), unless a run elsewhere begins one interval after the
    // first or ends one interval before the second: it fills the gap, at one end or the other
    // (the samples at the gap's other end lost), and continues that run or is continued by it; or
    // a run elsewhere lies wholly inside the gap, with the samples at both its ends lost.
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
        std::vector<uint32_t> by_end = by_start;
        std::sort(by_end.begin(), by_end.end(),
                  [&](uint32_t a, uint32_t b) { return sync(steps[a].last) < sync(steps[b].last); });
        runs_.reserve(steps.size());
        for (const Run& r : steps) {
            if (!runs_.empty() && continues_in_file(r.first, true) && !filled_after(steps, by_start, r.first - 1) &&
                !filled_before(steps, by_end, r.first) && !held_within(steps, by_start, r.first - 1, r.first)) {
                ++runs_.back().gaps;
                runs_.back().gap_us += static_cast<uint64_t>(signed_difference(sync(r.first), sync(r.first - 1)));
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
                h.gaps += runs_[x].gaps;
                h.gap_us += runs_[x].gap_us;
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
    struct Rivals {
        std::vector<uint32_t> kept;
        Groups groups;
        std::vector<uint64_t> weight;  // by group
        std::vector<bool> opened;      // by group: it holds the chain the file header opens
    };
    Rivals rivals() const;
    void link_to_opening(const std::vector<uint32_t>& kept, Groups& g) const;
    void take_back_beside_other_offsets();
    void leave_out_at_our_times();
    void leave_out_counted_twice();
    bool sync_goes_on(uint32_t a, uint32_t b) const;
    bool readings_part(uint32_t a, uint32_t b) const;
    bool settle_rivals(uint32_t x, uint32_t y, std::pair<uint32_t, uint32_t> groups,
                       const std::vector<uint64_t>& weight, const std::vector<bool>& opened, bool counted_twice);
    bool counted_beside(uint32_t cls, int64_t offset, uint64_t stm_lo, uint64_t stm_hi) const;
    void leave_out_beyond_restart();
    Fit fits(const Chain& h, const Chain* before, const Chain* after) const;
    bool goes_on_across_event(const Chain& h, bool at_start) const;
    bool ends_recording_on_both_clocks(const Chain& beside, const Chain& h, bool at_start) const;
    void note_kept(uint32_t h);
    bool in_place_among_runs(const Chain& h) const;
    bool undecided_place(const Chain& h) const;
    bool before_opening(const Chain& h) const;
    void index_ends();
    bool linked_by_event(const Chain& h) const;
    bool restarted_before(const Chain& h) const;
    bool after_opening(const Chain& h, const Chain& after) const;
    void order(Plan& out);
    std::vector<uint32_t> classes_in_time() const;
    std::vector<uint32_t> chains_in_time() const;
    void say(Plan& out) const;
    void link(Plan& out) const;
    v2times::Placed undecided_run(const Run& r) const;
    v2times::Piece rival_run(const Chain& h) const;

    // Whether chain h begins where the file header opens the recording: its first sample's
    // microcontroller time within the bound after the header's (data_app_v2_file_start.h).
    bool opens_recording(const Chain& h) const {
        return v2times::opened_by_header(stm(runs_[h.head].first), file_mcu_us_, c_.interval);
    }

    const Clocks& c_;
    const uint64_t file_mcu_us_;  // the file header's microcontroller time (0: none)
    const ReadingsJudge& judge_;  // the readings' judgement (none: never asked)
    std::vector<Run> runs_;
    std::vector<uint32_t> by_time_;  // the runs by the sync time of their first sample
    std::vector<Chain> chains_;
    // The runs of chain h in file order: in_chain_[chain_from_[h]] on; samples_to_ the samples of
    // the chain's runs up to each.
    std::vector<uint32_t> chain_from_, in_chain_;
    std::vector<uint64_t> samples_to_;
    uint32_t classes_ = 0;
    // The chains by the time of their first sample (`heads_`) and of their last (`tails_`), on
    // each clock: the sync clock's first.
    std::vector<uint32_t> heads_[2], tails_[2];
    uint32_t first_kept_ = kNone;  // the kept chain first on the sync clock, of any offset
    // The kept chains of each class by their first sync time.
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> kept_;
    std::vector<std::pair<uint32_t, uint32_t>> span_;  // each class's kept runs: first and last in the file
    std::vector<uint32_t> run_order_;                  // the kept runs in the plan's order
    // The chains kept while judging, by the clocks of their first and last samples.
    std::multimap<uint64_t, uint32_t> heads_by_sync_, heads_by_stm_, tails_by_sync_, tails_by_stm_;
    Undecided undecided_;
};

}  // namespace wmtk::v2plan::planner
