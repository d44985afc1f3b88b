// The rule that tells damaged times at the ends of a second-generation recording from jumps.
#include "recording/raw_v2/data_app_v2_damaged_times.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>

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

// The step of the run of two agreeing blocks beside the middle block of `near` (before it first),
// or 0 when neither side has one.
double neighbours_step(const NearBlocks& near) {
    const auto agree = [&](std::size_t x, std::size_t y) {
        return near[x].there && near[y].there && near[x].step > 0 && near[y].step > 0 &&
               std::fabs(near[x].step - near[y].step) <= step_slack(near[x].step);
    };
    if (agree(1, 0)) return near[1].step;
    if (agree(3, 4)) return near[3].step;
    return 0.0;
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
        const double step = neighbours_step(near);
        const std::size_t first = near[2].first;
        const std::size_t end = near[2].last + 1;
        if (step <= 0 || !shifted_steps(c, first, end - 1, step)) continue;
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

bool apart(const Clocks& c, std::size_t j, std::size_t k) {
    if (!c.agree(j, k)) return false;
    const int64_t step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    return step <= 0 || static_cast<uint64_t>(step) > end_gap_bound(c.interval);
}

namespace {

// Whether position k follows position j (j < k) as the same recording: the offset agrees, and
// both clocks step ahead, within the bound.
bool follows(const Clocks& c, std::size_t j, std::size_t k) {
    return c.agree(j, k) && signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]) > 0 && !apart(c, j, k);
}

}  // namespace

namespace {

// Whether the step from position j to position k (j < k) puts the samples after it no later in
// time than those before it, with the same offset: a piece cut off an end by it lies in the file
// where its time contradicts. A step ahead is a pause of the recording, kept however long; a time
// that lies ahead only across the clock's wrap (a time before 0 us) is no time a clock can hold.
bool steps_back(const Clocks& c, std::size_t j, std::size_t k) {
    const uint64_t before = c.sync[c.kept[j]];
    const uint64_t after = c.sync[c.kept[k]];
    return c.agree(j, k) && !(signed_difference(after, before) > 0 && after > before);
}

// Whether the piece from position a to position b (a <= b) lasts less than the step from j to k
// that cuts it off, on the sync clock.
bool shorter_than_step(const Clocks& c, std::size_t a, std::size_t b, std::size_t j, std::size_t k) {
    const uint64_t lasts = magnitude(signed_difference(c.sync[c.kept[b]], c.sync[c.kept[a]]));
    return lasts < magnitude(signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]));
}

}  // namespace

EndPieces end_pieces(const Clocks& c, std::size_t join) {
    const std::size_t m = c.size();
    EndPieces e{0, m};
    if (c.interval == 0) return e;
    const bool gap = join < m;
    // The rest of the recording must hold more samples than the piece it is cut from. When the
    // recording comes back to the piece, anywhere in the file, the piece is the recording's and the
    // samples between are out of place (the plan puts each at its time), and the end stays.
    for (std::size_t k = 0; k + 1 < m && k < kLongestEndRun; ++k) {
        if (k + 1 == join) break;
        if (!apart(c, k, k + 1)) continue;
        if (!steps_back(c, k, k + 1)) break;  // a pause: the recording resumed
        bool back = false;
        // Within the samples read: not past `join`.
        for (std::size_t q = k + 2; q < std::min(m, join) && !back; ++q) back = follows(c, k, q);
        if (!back && (gap || m - (k + 1) > k + 1) && shorter_than_step(c, 0, k, k, k + 1)) e.lead = k + 1;
        break;
    }
    for (std::size_t t = m - 1; t > e.lead && m - t <= kLongestEndRun; --t) {
        if (t == join) break;
        if (!apart(c, t - 1, t)) continue;
        if (!steps_back(c, t - 1, t)) break;  // a pause: the recording resumed
        bool back = false;
        const std::size_t from = gap ? std::max(e.lead, join) : e.lead;
        for (std::size_t q = t - 1; q-- > from && !back;) back = follows(c, q, t);
        if (!back && (gap || t - e.lead > m - t) && shorter_than_step(c, t, m - 1, t - 1, t)) e.trail = t;
        break;
    }
    return e;
}

namespace {

// Whether position k continues position j: the offset agrees, and both clocks step ahead by at
// most `steps` sample intervals, to the offsets' tolerance.
bool continues(const Clocks& c, std::size_t j, std::size_t k, std::size_t steps) {
    if (!c.agree(j, k)) return false;
    const int64_t step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    return step > 0 && static_cast<uint64_t>(step) <= steps * c.interval + c.tolerance;
}

// The last position of the run that begins at k, when it holds fewer samples than the piece from
// position `piece` to `last` (which the run follows in the file) and the position after it
// continues the piece: the run is then the one out of place, whether or not it fits before the
// piece in time (the plan places it, or leaves it out). SIZE_MAX otherwise. Looks at no more
// positions than the piece holds.
std::size_t shorter_run_back(const Clocks& c, std::size_t k, std::size_t piece, std::size_t last) {
    const std::size_t longest = last - piece + 1;
    for (std::size_t e = k; e + 1 < c.size() && e - k + 1 < longest; ++e) {
        if (continues(c, e, e + 1, c.kept[e + 1] - c.kept[e])) continue;
        return continues(c, last, e + 1, 1) ? e : SIZE_MAX;
    }
    return SIZE_MAX;
}

}  // namespace

std::vector<Piece> pieces_out_of_place(const Clocks& c) {
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<Piece> out;
    const auto ahead = [&](std::size_t j, std::size_t k) {
        return signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]) > 0;
    };
    // Whether the step from j to k, ahead, leaves out samples (a gap).
    const auto gap = [&](std::size_t j, std::size_t k) {
        const auto step = static_cast<uint64_t>(signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]));
        return step > (c.kept[k] - c.kept[j]) * c.interval + c.tolerance;
    };
    // The last position kept, the first of the piece it belongs to (a piece begins after a gap or a
    // jump), and the last position kept before that piece (kNone: none, or one across a jump).
    std::size_t last = 0;
    std::size_t piece = 0;
    std::size_t before = kNone;
    for (std::size_t k = 1; k < c.size(); ++k) {
        if (!c.agree(last, k)) {
            // A jump of the sync clock: the samples before it are placed by the repair.
            last = piece = k;
            before = kNone;
        } else if (ahead(last, k)) {
            if (gap(last, k)) {
                before = last;
                piece = k;
            }
            last = k;
        } else if (before != kNone && c.agree(before, k) && ahead(before, k)) {
            // The recording comes back before the piece: of the piece and the run from k on, the
            // shorter is out of place. The run from k is, when it fits the gap before the piece
            // and the sample after it continues the piece; the piece is, otherwise.
            const std::size_t end = shorter_run_back(c, k, piece, last);
            if (end != kNone) {
                out.push_back({k, end, false});
                k = end;
                continue;
            }
            while (!out.empty() && out.back().first >= piece) out.pop_back();
            out.push_back({piece, last, false});
            last = piece = k;
        } else if (!out.empty() && out.back().behind && out.back().last + 1 == k && c.agree(out.back().last, k) &&
                   ahead(out.back().last, k) && !gap(out.back().last, k)) {
            // Samples behind that continue each other are one piece, and each such run is placed
            // on its own: sectors whose time lies before the file's first ones, in any order.
            out.back().last = k;
        } else {
            out.push_back({k, k, true});
        }
    }
    out.shrink_to_fit();  // the placer holds it beside its own lists
    return out;
}

namespace {

// The positions in no piece, in order (32 bits: positions index the kept samples).
KeptSamples rest_of(std::size_t positions, const std::vector<Piece>& pieces) {
    std::vector<bool> in_piece(positions, false);
    for (const Piece& p : pieces) {
        for (std::size_t k = p.first; k <= p.last && k < positions; ++k) in_piece[k] = true;
    }
    KeptSamples rest;
    rest.reserve(positions);
    for (std::size_t k = 0; k < positions; ++k) {
        if (!in_piece[k]) rest.push_back(static_cast<uint32_t>(k));
    }
    return rest;
}

// The same positions, held as the spans the pieces cover (merged, in order) rather than one by one:
// a piece costs its span, a position of the rest nothing.
class Rest {
public:
    Rest(std::size_t positions, const std::vector<Piece>& pieces) : positions_(positions) {
        for (const Piece& p : pieces) {
            if (p.first <= p.last && p.first < positions) spans_.push_back({p.first, std::min(p.last, positions - 1)});
        }
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
        std::size_t n = 0;
        for (const Span& x : spans_) {
            if (n > 0 && x.first <= spans_[n - 1].last + 1) {
                spans_[n - 1].last = std::max(spans_[n - 1].last, x.last);
            } else {
                spans_[n++] = x;
            }
        }
        spans_.resize(n);
        for (Span& x : spans_) {
            x.covered_before = covered_;
            covered_ += x.last - x.first + 1;
        }
    }

    std::size_t size() const { return positions_ - covered_; }
    bool empty() const { return size() == 0; }
    // How many positions of the rest lie below `pos`.
    std::size_t rank(std::size_t pos) const {
        const auto after =
            std::partition_point(spans_.begin(), spans_.end(), [pos](const Span& x) { return x.first < pos; });
        if (after == spans_.begin()) return pos;
        const Span& x = *std::prev(after);
        return pos - (x.covered_before + std::min(x.last + 1, pos) - x.first);
    }
    // Calls `f` with each position of the rest, in order.
    template <typename F>
    void each(F f) const {
        auto next = spans_.begin();
        for (std::size_t k = 0; k < positions_; ++k) {
            if (next != spans_.end() && k == next->first) {
                k = next->last;
                ++next;
                continue;
            }
            f(k);
        }
    }

private:
    struct Span {
        std::size_t first, last;
        std::size_t covered_before = 0;  // positions the spans before cover
    };
    std::size_t positions_;
    std::vector<Span> spans_;
    std::size_t covered_ = 0;
};

// The whole number of steps of `step` us from position j to position k (j before k in time) on
// `clock`, or 0 when it is no whole number of at least one step, to the clocks' rounding and drift
// and to the step's own rounding (`step_error` per step). Across a long gap the slack stays below
// the jump tolerance, so that "whole steps" keeps its meaning at any distance.
long whole_steps(const Clocks& c, ClockView clock, std::size_t j, std::size_t k, double step, double step_error) {
    const auto d = static_cast<double>(signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
    const double n = std::round(d / step);
    if (!(n >= 1.0) || n > 9.0e15) return 0;
    const double slack = std::min(counted_slack(n, step) + n * step_error, static_cast<double>(c.tolerance));
    return std::fabs(d - n * step) <= slack ? static_cast<long>(n) : 0;
}

// Whether position k lies a whole number of steps (exactly `steps` when not 0) after position j,
// on both clocks alike, with the same offset.
bool lies_after(const Clocks& c, std::size_t j, std::size_t k, double step, double step_error, long steps) {
    if (!c.agree(j, k)) return false;
    const long s = whole_steps(c, c.sync, j, k, step, step_error);
    return s > 0 && s == whole_steps(c, c.stm, j, k, step, step_error) && (steps == 0 || s == steps);
}

// A hole of the rest: slot u, between rest[u - 1] (`j`) and rest[u] (`n`), where both clocks step
// ahead alike by more than one interval; slot 0 and slot rest.size() are the holes before and after
// the rest, with one side open. The pieces placed in it split it.
struct Hole {
    std::size_t slot;
    bool has_j, has_n;
    std::size_t j, n;
};

// The holes of the rest, the two open ones first.
std::vector<Hole> holes_of(const Clocks& c, const Rest& rest) {
    std::vector<Hole> holes;
    holes.push_back({0, false, true, 0, 0});
    holes.push_back({rest.size(), true, false, 0, 0});
    std::size_t u = 0, j = 0;
    rest.each([&](std::size_t n) {
        if (u == 0) {
            holes[0].n = n;
        } else {
            const int64_t step = signed_difference(c.sync[c.kept[n]], c.sync[c.kept[j]]);
            if (c.agree(j, n) && step > 0 && static_cast<uint64_t>(step) > c.interval + c.tolerance) {
                holes.push_back({u, true, true, j, n});
            }
        }
        holes[1].j = n;
        j = n;
        ++u;
    });
    return holes;
}

// The positions of a piece by the samples they hold, longest first (file order among equals):
// where two pieces claim the same samples' times, the longer takes them.
std::vector<std::size_t> longest_first(const Clocks& c, const std::vector<Piece>& pieces) {
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto held = [&](const Piece& p) { return c.kept[p.last] - c.kept[p.first]; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return held(pieces[a]) > held(pieces[b]); });
    return order;
}

// Fits a piece into the holes, longest piece first.
class Placer {
public:
    Placer(const Clocks& c, const std::vector<Piece>& pieces, std::vector<Placed>& out)
        : c_(c), pieces_(pieces), out_(out), rest_(c.size(), pieces) {
        if (rest_.empty()) return;
        holes_ = holes_of(c, rest_);
        holes_.shrink_to_fit();
        by_time_.reserve(holes_.size() - 2);
        for (std::size_t h = 2; h < holes_.size(); ++h) by_time_.emplace_back(c.sync[c.kept[holes_[h].j]], h);
        std::sort(by_time_.begin(), by_time_.end());
    }

    void place(std::size_t i) {
        if (rest_.empty()) return;
        const Piece& p = pieces_[i];
        // The piece's own step per sample (a single sample: the configured interval).
        const std::size_t own = c_.kept[p.last] - c_.kept[p.first];
        step_ = own > 0 ? static_cast<double>(signed_difference(c_.sync[c_.kept[p.last]], c_.sync[c_.kept[p.first]])) /
                              static_cast<double>(own)
                        : c_.exact;
        step_error_ = own > 0 ? kStepQuantisationUs / static_cast<double>(own) : 0.0;
        if (!(step_ > 0)) return;
        // Where the piece lies: it came back from there.
        mid_ = rest_.rank(p.first);
        // Of the holes that open before the piece's first time and whose offset agrees with its
        // own, the nearest is the only one that can hold it; then the two ends.
        const uint64_t at = c_.sync[c_.kept[p.first]];
        const std::pair<uint64_t, std::size_t> key{at, 0};
        for (auto h = std::lower_bound(by_time_.begin(), by_time_.end(), key); h != by_time_.begin();) {
            --h;
            if (!c_.agree(holes_[h->second].j, p.first)) continue;
            if (try_hole(i, h->second)) return;
            break;
        }
        if (!try_hole(i, 0)) (void)try_hole(i, 1);
    }

    // Each placed piece's rank among those of its hole, by time.
    void rank() {
        std::size_t hole = SIZE_MAX, r = 0;
        for (const auto& [at, i] : placed_) {
            r = at.first == hole ? r + 1 : 0;
            hole = at.first;
            out_[i].rank = r;
        }
    }

private:
    // Whether position k lies a whole number of steps after position j (exactly one when `one`).
    bool after(std::size_t j, std::size_t k, bool one) const {
        return lies_after(c_, j, k, step_, step_error_, one ? 1 : 0);
    }
    // Whether piece p fits between the positions given (SIZE_MAX: an open end, which the piece
    // must continue by exactly one interval).
    bool fits_between(const Piece& p, std::size_t left, std::size_t right) const {
        if (left != SIZE_MAX && !after(left, p.first, right == SIZE_MAX)) return false;
        return right == SIZE_MAX || after(p.last, right, left == SIZE_MAX);
    }
    // Places piece i in hole `index` when it fits what the hole leaves free; true when it fits the
    // hole.
    bool try_hole(std::size_t i, std::size_t index) {
        const Hole& h = holes_[index];
        const Piece& p = pieces_[i];
        if (h.slot == mid_) return false;
        const std::size_t j = h.has_j ? h.j : SIZE_MAX, n = h.has_n ? h.n : SIZE_MAX;
        const auto begin = placed_.lower_bound({index, 0});
        const auto end = placed_.lower_bound({index + 1, 0});
        // The pieces placed at an open end continue the recording there: a piece that continues
        // them (by exactly one interval) fits the hole as well as one that continues the rest.
        std::size_t outer_j = j, outer_n = n;
        if (begin != end && !h.has_j) outer_n = pieces_[begin->second].first;
        if (begin != end && !h.has_n) outer_j = pieces_[std::prev(end)->second].last;
        if (!fits_between(p, j, n) && !fits_between(p, outer_j, outer_n)) return false;
        // The pieces placed on either side of its time in the hole.
        const uint64_t at = c_.sync[c_.kept[p.first]];
        const auto next = placed_.upper_bound({index, at});
        const std::size_t right = next != end ? pieces_[next->second].first : n;
        const std::size_t left = next != begin ? pieces_[std::prev(next)->second].last : j;
        if (!fits_between(p, left, right)) {
            // The placed piece on the side that does not fit.
            const bool left_fits = left == SIZE_MAX || after(left, p.first, right == SIZE_MAX);
            out_[i].rival = (!left_fits || next == end) ? std::prev(next)->second : next->second;
            return true;
        }
        placed_.emplace(std::pair{index, at}, i);
        Placed& placed = out_[i];
        placed.placed = true;
        placed.at_start = h.slot == 0;
        placed.after = h.has_j ? h.j : 0;
        placed.later = h.slot > mid_;
        placed.next = h.has_n ? h.n : 0;
        return true;
    }

    const Clocks& c_;
    const std::vector<Piece>& pieces_;
    std::vector<Placed>& out_;
    Rest rest_;
    std::vector<Hole> holes_;
    std::vector<std::pair<uint64_t, std::size_t>> by_time_;  // the inner holes by the sync time of their j
    // The pieces placed, by their hole and their first sync time.
    std::map<std::pair<std::size_t, uint64_t>, std::size_t> placed_;
    double step_ = 0, step_error_ = 0;
    std::size_t mid_ = 0;
};

}  // namespace

std::vector<Placed> place_pieces(const Clocks& c, const std::vector<Piece>& pieces) {
    std::vector<Placed> out;
    out.reserve(pieces.size());
    for (const Piece& p : pieces) out.push_back(Placed{p});
    if (pieces.empty() || c.interval == 0) return out;
    Placer placer(c, pieces, out);
    for (const std::size_t i : longest_first(c, pieces)) placer.place(i);
    placer.rank();
    return out;
}

std::vector<std::size_t> time_order(std::size_t positions, const std::vector<Placed>& placed) {
    std::vector<Piece> pieces;
    for (const Placed& p : placed) pieces.push_back(p.piece);
    const KeptSamples rest = rest_of(positions, pieces);
    // The placed pieces by their place, in their own order within one place: one walk of the rest
    // puts each, not a search of all pieces at every position.
    std::vector<const Placed*> by_place;
    for (const Placed& p : placed) {
        if (p.placed) by_place.push_back(&p);
    }
    std::stable_sort(by_place.begin(), by_place.end(), [](const Placed* a, const Placed* b) {
        if (a->at_start != b->at_start) return a->at_start;
        return a->at_start || a->after == b->after ? a->rank < b->rank : a->after < b->after;
    });
    std::vector<std::size_t> order;
    order.reserve(positions);
    auto next = by_place.begin();
    const auto put = [&](bool at_start, std::size_t after) {
        for (; next != by_place.end() && (*next)->at_start == at_start && (at_start || (*next)->after == after);
             ++next) {
            for (std::size_t k = (*next)->piece.first; k <= (*next)->piece.last; ++k) order.push_back(k);
        }
    };
    put(true, 0);
    for (const std::size_t r : rest) {
        order.push_back(r);
        put(false, r);
    }
    return order;
}

}  // namespace wmtk::v2times
