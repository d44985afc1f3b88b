// The rule that tells damaged times at the ends of a second-generation recording from jumps.
#include "recording/raw_v2/data_app_v2_damaged_times.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace wmtk::v2times {

uint64_t Clocks::stray(ClockView clock, std::size_t a, std::size_t b) const {
    uint64_t worst = 0;
    for (std::size_t k = a; k < b; ++k) {
        const int64_t step = signed_difference(clock[kept[k + 1]], clock[kept[k]]);
        if (step <= 0) return UINT64_MAX;
        const auto expected = static_cast<int64_t>((kept[k + 1] - kept[k]) * interval);
        worst = std::max(worst, distance(step, expected));
    }
    return worst;
}

Trusted trusted_clock(const Clocks& c, std::size_t a, std::size_t b) {
    const uint64_t mcu = c.stray(c.stm, a, b);
    const uint64_t sync = c.stray(c.sync, a, b);
    if (mcu <= c.tolerance && mcu <= sync) return Trusted::kMcu;
    if (sync <= c.tolerance) return Trusted::kSync;
    return Trusted::kNeither;
}

namespace {

// Whether the offsets of positions `from` to `to` all agree with that of position `with`
// (`agreeing`), or all differ from it.
bool all_offsets(const Clocks& c, std::size_t from, std::size_t to, std::size_t with, bool agreeing) {
    for (std::size_t k = from; k <= to; ++k) {
        if (c.agree(k, with) != agreeing) return false;
    }
    return true;
}

// The first position after a run at the first samples (their offsets all differ from that of
// the samples after them, which agree for longer than a run), or 0 when there is none.
std::size_t leading_run_end(const Clocks& c) {
    const std::size_t m = c.size();
    for (std::size_t b = 1; b <= kLongestDamagedRun && b + 1 < m; ++b) {
        if (all_offsets(c, b, std::min(b + kLongestDamagedRun, m - 1), b, true) && all_offsets(c, 0, b - 1, b, false)) {
            return b;
        }
    }
    return 0;
}

// The first position of a run at the last samples (their offsets all differ from that of the
// samples before them, which agree for longer than a run), or the number of positions when there
// is none; the samples before the run lie at or after position `after`.
std::size_t trailing_run_start(const Clocks& c, std::size_t after) {
    const std::size_t m = c.size();
    for (std::size_t t = m - 1; t >= 2 && t > after + 1 && t + kLongestDamagedRun >= m; --t) {
        const std::size_t from = t - 1 > after + kLongestDamagedRun ? t - 1 - kLongestDamagedRun : after;
        if (all_offsets(c, from, t - 1, t - 1, true) && all_offsets(c, t, m - 1, t - 1, false)) return t;
    }
    return m;
}

}  // namespace

namespace {

// Whether every step from position a to position b is the sensor's own clock event, with the
// microcontroller started again at one at least: its clock runs on (the sync clock may be set alone
// there), or it starts again from near its power-on value while the sync clock runs on or steps
// ahead. Times that both clocks lost to damage do not step so.
bool own_clock_events(const Clocks& c, std::size_t a, std::size_t b) {
    bool restarted = false;
    for (std::size_t k = a; k < b; ++k) {
        if (c.stray(c.stm, k, k + 1) <= c.tolerance) continue;
        const int64_t sync_step = signed_difference(c.sync[c.kept[k + 1]], c.sync[c.kept[k]]);
        if (!microcontroller_restarted(c.stm[c.kept[k]], c.stm[c.kept[k + 1]]) ||
            (sync_step <= 0 && c.stray(c.sync, k, k + 1) > c.tolerance)) {
            return false;
        }
        restarted = true;
    }
    return restarted;
}

// Whether positions first to last are all the samples of one structure (`end`: the position after
// the structure, or the number of positions).
bool one_structure(const Clocks& c, const std::vector<bool>& starts, std::size_t first, std::size_t last,
                   std::size_t end) {
    if (!starts[c.kept[first]]) return false;
    for (std::size_t k = first + 1; k <= last; ++k) {
        if (starts[c.kept[k]]) return false;
    }
    return end >= c.size() || starts[c.kept[end]];
}

}  // namespace

EndRuns end_runs(const Clocks& c, const std::vector<bool>& starts, EndEvidence* evidence) {
    EndRuns r;
    *evidence = EndEvidence{};
    r.trail = c.size();
    if (c.size() < 3) return r;
    r.lead = leading_run_end(c);
    if (r.lead > 0) {
        r.lead_trusted = trusted_clock(c, 0, r.lead);
        // A restart with a resync beside it, or a reboot: the recording's own, no damage.
        if (r.lead_trusted == Trusted::kNeither && r.lead > 1 && own_clock_events(c, 0, r.lead)) r.lead = 0;
        // The first samples: the structure may have begun before them only if it is cut there.
        if (r.lead_trusted == Trusted::kMcu) {
            if (!one_structure(c, starts, 0, r.lead - 1, r.lead)) {
                r.lead = 0;
            } else {
                evidence->lead_ambiguous = true;
            }
        }
    }
    r.trail = trailing_run_start(c, r.lead);
    if (r.trail < c.size()) {
        r.trail_trusted = trusted_clock(c, r.trail - 1, c.size() - 1);
        if (r.trail_trusted == Trusted::kNeither && c.size() - r.trail > 1 &&
            own_clock_events(c, r.trail - 1, c.size() - 1)) {
            r.trail = c.size();
            return r;
        }
        if (r.trail_trusted == Trusted::kMcu) {
            if (!one_structure(c, starts, r.trail, c.size() - 1, c.size())) {
                r.trail = c.size();
            } else {
                evidence->trail_ambiguous = true;
            }
        }
    }
    return r;
}

DamagedRun lead_run(const EndRuns& e) { return DamagedRun{0, e.lead - 1, e.lead, e.lead, e.lead, e.lead_trusted}; }

DamagedRun trail_run(const EndRuns& e, std::size_t positions) {
    return DamagedRun{e.trail, positions - 1, e.trail - 1, e.trail - 1, e.trail - 1, e.trail_trusted};
}

namespace {

// The sync time of microcontroller time `mcu` at `offset`.
uint64_t at_offset(uint64_t mcu, int64_t offset) { return mcu + static_cast<uint64_t>(offset); }

}  // namespace

Times mended_times(const Clocks& c, const DamagedRun& run, std::size_t k) {
    const std::size_t i = c.kept[k];
    Times t{c.sync[i], c.stm[i]};
    const int64_t left = c.offset(run.from);
    if (run.trusted == Trusted::kMcu) {
        // The change of offset along the run, in double: two damaged-free offsets lie close, but
        // nothing here assumes it.
        const double change = static_cast<double>(c.offset(run.to)) - static_cast<double>(left);
        const uint64_t origin = c.stm[c.kept[run.from]];
        const double span = static_cast<double>(signed_difference(c.stm[c.kept[run.to]], origin));
        const double part = span != 0 ? static_cast<double>(signed_difference(t.stm, origin)) / span : 0.0;
        const double moved = std::clamp(change * part, -9.0e18, 9.0e18);
        t.sync = at_offset(t.stm, left) + static_cast<uint64_t>(std::llround(moved));
    } else if (run.trusted == Trusted::kSync) {
        t.stm = t.sync - static_cast<uint64_t>(left);
    }
    if (run.from != run.to || run.trusted == Trusted::kNeither) return t;
    // At an end: the neighbour's times moved by whole intervals, truncated to whole microseconds
    // as the times of a regular clock are stored.
    const std::size_t n = c.kept[run.neighbour];
    const std::size_t steps = i < n ? n - i : i - n;
    const auto span = static_cast<uint64_t>(static_cast<double>(steps) * c.exact);
    const uint64_t mcu = i < n ? c.stm[n] - span : c.stm[n] + span;
    const double slack = counted_slack(static_cast<double>(steps), c.exact);
    if (static_cast<double>(magnitude(signed_difference(t.stm, mcu))) > slack) {
        t.stm = mcu;
        t.sync = at_offset(mcu, left);
    }
    return t;
}

bool within_jitter(const Clocks& c, const DamagedRun& run) {
    for (std::size_t k = run.first; k <= run.last; ++k) {
        if (c.offset_gap(k, run.from) >= c.interval || c.offset_gap(k, run.to) >= c.interval) return false;
    }
    return true;
}

namespace {

// The step of `clock` over positions j to k (j < k), per sample.
double mean_step(const Clocks& c, ClockView clock, std::size_t j, std::size_t k) {
    return static_cast<double>(signed_difference(clock[c.kept[k]], clock[c.kept[j]])) /
           static_cast<double>(c.kept[k] - c.kept[j]);
}

// Whether both clocks step from position j to k (j < k, in one step) by `step` per sample, to the
// offsets' tolerance.
bool regular_span(const Clocks& c, std::size_t j, std::size_t k, double step) {
    const auto expected = static_cast<double>(c.kept[k] - c.kept[j]) * step;
    const auto off = [&](ClockView clock) {
        return std::fabs(static_cast<double>(signed_difference(clock[c.kept[k]], clock[c.kept[j]])) - expected);
    };
    return off(c.stm) <= static_cast<double>(c.tolerance) && off(c.sync) <= static_cast<double>(c.tolerance);
}

// How far a step of `clock` from position k to k + 1 lies from `step` per sample.
double step_off(const Clocks& c, ClockView clock, std::size_t k, double step) {
    const auto taken = static_cast<double>(signed_difference(clock[c.kept[k + 1]], clock[c.kept[k]]));
    return taken - static_cast<double>(c.kept[k + 1] - c.kept[k]) * step;
}

// Whether every step over positions first to last is off `step` by the same amount on both clocks,
// beyond what the clocks' rounding and drift explain: the signature of a damaged nominal step,
// which a stored deviation of one clock (a sync clock that jitters) does not have.
bool shifted_steps(const Clocks& c, std::size_t first, std::size_t last, double step) {
    if (last <= first) return false;
    const double shift = step_off(c, c.stm, first, step);
    if (std::fabs(shift) <= step_slack(step)) return false;
    for (std::size_t k = first; k < last; ++k) {
        if (std::fabs(step_off(c, c.stm, k, step) - shift) > 1.5 ||
            std::fabs(step_off(c, c.sync, k, step) - shift) > 1.5) {
            return false;
        }
    }
    return true;
}

struct Block {
    bool there = false;               // false: no such block (before the first, after the last)
    std::size_t first = 0, last = 0;  // positions
    double step = 0;                  // per sample on the microcontroller clock; 0 for a block of one sample
};

// The blocks b - 2 to b + 2 around block b, those there are (the window slides along the blocks,
// so that no list of every block is held).
using NearBlocks = std::array<Block, 5>;

// The step of the run of two agreeing blocks beside the middle block of `near` (before it first,
// when the block before steps to its first sample by that step: a run of another recording written
// before it steps by its own clock's rate), or 0 when neither side has one. Only blocks whose
// offset agrees with the middle block's are its recording's (a damaged step leaves the offset of
// the block's first sample): another sensor's blocks beside it step by that sensor's rate.
double neighbours_step(const Clocks& c, const NearBlocks& near) {
    const auto agree = [&](std::size_t x, std::size_t y) {
        return near[x].there && near[y].there && near[x].step > 0 && near[y].step > 0 &&
               std::fabs(near[x].step - near[y].step) <= step_slack(near[x].step) &&
               c.agree(near[x].first, near[2].first) && c.agree(near[y].first, near[2].first);
    };
    if (agree(1, 0) && regular_span(c, near[1].last, near[2].first, near[1].step)) return near[1].step;
    if (agree(3, 4)) return near[3].step;
    return 0.0;
}

// Whether a block beside the middle block of `near` steps as the middle block does: a damaged
// nominal step is one block's, so a step two blocks share is the clocks' own (the run of another
// recording, or of another boot, at another rate than the samples beside it).
bool step_shared(const NearBlocks& near) {
    const double own = near[2].step;
    const auto alike = [&](const Block& b) {
        return b.there && b.step > 0 && std::fabs(b.step - own) <= step_slack(own);
    };
    return own > 0 && (alike(near[1]) || alike(near[3]));
}

}  // namespace

std::vector<SteppedBlock> damaged_steps(const Clocks& c, const std::vector<bool>& starts) {
    std::vector<SteppedBlock> out;
    const std::size_t m = c.size();
    std::size_t next = 0;  // the first position of the next block to make
    const auto make = [&]() -> Block {
        if (next >= m) return Block{};
        const std::size_t first = next;
        std::size_t end = first + 1;
        while (end < m && !starts[c.kept[end]]) ++end;
        next = end;
        return Block{true, first, end - 1, end - 1 > first ? mean_step(c, c.stm, first, end - 1) : 0.0};
    };
    NearBlocks near{};
    for (std::size_t k = 2; k < near.size(); ++k) near[k] = make();
    for (; near[2].there; std::rotate(near.begin(), near.begin() + 1, near.end()), near.back() = make()) {
        // The block is judged by the blocks beside it, not by the configured rate: a recording
        // whose clocks run off that rate steps alike in every block. Within the block both clocks
        // step off its neighbours' step alike; around it they step by it; a block with no run of
        // agreeing blocks beside it cannot be told.
        const double step = neighbours_step(c, near);
        const std::size_t first = near[2].first;
        const std::size_t end = near[2].last + 1;
        if (step <= 0 || step_shared(near) || !shifted_steps(c, first, end - 1, step)) continue;
        const bool before = first > 0 && regular_span(c, first - 1, first, step);
        const bool after = end < m && regular_span(c, first, end, step);
        if (after || (end == m && before)) {
            out.push_back({first, end - 1, signed_difference(c.sync[c.kept[first + 1]], c.sync[c.kept[first]]), step});
        }
    }
    return out;
}

Times restepped(const Clocks& c, const SteppedBlock& b, std::size_t k) {
    const std::size_t first = c.kept[b.first];
    const auto steps = static_cast<double>(c.kept[k] - first);
    const std::size_t next = b.last + 1;
    if (next >= c.size()) {
        // Whole microseconds, truncated, as the times of a regular clock are stored.
        const auto span = static_cast<uint64_t>(steps * b.reference);
        return Times{c.sync[first] + span, c.stm[first] + span};
    }
    const auto n = static_cast<double>(c.kept[next] - first);
    const auto along = [&](ClockView clock) {
        const auto whole = static_cast<double>(signed_difference(clock[c.kept[next]], clock[first]));
        return clock[first] + static_cast<uint64_t>(std::llround(whole * steps / n));
    };
    return Times{along(c.sync), along(c.stm)};
}

}  // namespace wmtk::v2times
