// The rule that tells damaged times at the ends of a second-generation recording from jumps.
#include "recording/data_app_v2_damaged_times.h"

#include <algorithm>
#include <cmath>

namespace wmtk::v2times {

uint64_t Clocks::stray(const std::vector<uint64_t>& clock, std::size_t a, std::size_t b) const {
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

Run lead_run(const EndRuns& e) { return Run{0, e.lead - 1, e.lead, e.lead, e.lead, e.lead_trusted}; }

Run trail_run(const EndRuns& e, std::size_t positions) {
    return Run{e.trail, positions - 1, e.trail - 1, e.trail - 1, e.trail - 1, e.trail_trusted};
}

namespace {

// The sync time of microcontroller time `mcu` at `offset`.
uint64_t at_offset(uint64_t mcu, int64_t offset) { return mcu + static_cast<uint64_t>(offset); }

}  // namespace

Times mended_times(const Clocks& c, const Run& run, std::size_t k) {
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
    const double slack = 1.0 + static_cast<double>(steps) * (1.0 + c.exact * kClockDrift);
    if (static_cast<double>(magnitude(signed_difference(t.stm, mcu))) > slack) {
        t.stm = mcu;
        t.sync = at_offset(mcu, left);
    }
    return t;
}

bool within_jitter(const Clocks& c, const Run& run) {
    for (std::size_t k = run.first; k <= run.last; ++k) {
        if (c.offset_gap(k, run.from) >= c.interval || c.offset_gap(k, run.to) >= c.interval) return false;
    }
    return true;
}

namespace {

// How far `clock` strays from one interval per sample over positions j to k (j < k, in one step).
uint64_t span_stray(const Clocks& c, const std::vector<uint64_t>& clock, std::size_t j, std::size_t k) {
    const int64_t step = signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
    const auto expected = static_cast<int64_t>(static_cast<double>(c.kept[k] - c.kept[j]) * c.exact);
    return step <= 0 ? UINT64_MAX : distance(step, expected);
}

bool regular_span(const Clocks& c, std::size_t j, std::size_t k) {
    return span_stray(c, c.stm, j, k) <= c.tolerance && span_stray(c, c.sync, j, k) <= c.tolerance;
}

// How far a step of `clock` from position k to k + 1 lies from one interval per sample.
double step_off(const Clocks& c, const std::vector<uint64_t>& clock, std::size_t k) {
    const auto step = static_cast<double>(signed_difference(clock[c.kept[k + 1]], clock[c.kept[k]]));
    return step - static_cast<double>(c.kept[k + 1] - c.kept[k]) * c.exact;
}

// Whether every step over positions first to last is off one interval by the same amount on both
// clocks, beyond what the clocks' rounding and drift explain: the signature of a damaged nominal
// step, which a stored deviation of one clock (a sync clock that jitters) does not have.
bool shifted_steps(const Clocks& c, std::size_t first, std::size_t last) {
    if (last <= first) return false;
    const double shift = step_off(c, c.stm, first);
    if (std::fabs(shift) <= 2.0 + c.exact * kClockDrift) return false;
    for (std::size_t k = first; k < last; ++k) {
        if (std::fabs(step_off(c, c.stm, k) - shift) > 1.5 || std::fabs(step_off(c, c.sync, k) - shift) > 1.5) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<SteppedBlock> damaged_steps(const Clocks& c, const std::vector<bool>& starts) {
    std::vector<SteppedBlock> out;
    const std::size_t m = c.size();
    for (std::size_t first = 0; first < m;) {
        std::size_t end = first + 1;
        while (end < m && !starts[c.kept[end]]) ++end;
        // Within the block both clocks step off alike; around it they agree; a block with no
        // neighbour on either side cannot be told.
        const bool inner = shifted_steps(c, first, end - 1);
        const bool before = first > 0 && regular_span(c, first - 1, first);
        const bool after = end < m && regular_span(c, first, end);
        if (inner && (after || (end == m && before))) {
            out.push_back({first, end - 1, signed_difference(c.sync[c.kept[first + 1]], c.sync[c.kept[first]])});
        }
        first = end;
    }
    return out;
}

Times restepped(const Clocks& c, const SteppedBlock& b, std::size_t k) {
    const std::size_t first = c.kept[b.first];
    const auto steps = static_cast<double>(c.kept[k] - first);
    const std::size_t next = b.last + 1;
    if (next >= c.size()) {
        // Whole microseconds, truncated, as the times of a regular clock are stored.
        const auto span = static_cast<uint64_t>(steps * c.exact);
        return Times{c.sync[first] + span, c.stm[first] + span};
    }
    const auto n = static_cast<double>(c.kept[next] - first);
    const auto along = [&](const std::vector<uint64_t>& clock) {
        const auto whole = static_cast<double>(signed_difference(clock[c.kept[next]], clock[first]));
        return clock[first] + static_cast<uint64_t>(std::llround(whole * steps / n));
    };
    return Times{along(c.sync), along(c.stm)};
}

}  // namespace wmtk::v2times
