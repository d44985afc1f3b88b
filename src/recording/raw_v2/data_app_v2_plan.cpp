// The plan of a second-generation recording's samples.
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

namespace wmtk::v2times {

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

// The positions in no piece, in order, held as the spans the pieces cover (merged, in order) rather than one by one:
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

}  // namespace wmtk::v2times

namespace wmtk::v2plan {

namespace {

// Appends positions first to last to the stretches in time order: the last stretch runs on when
// only positions left out (`out`) lie between.
void append(std::vector<Stretch>& order, const std::vector<bool>& out, std::size_t first, std::size_t last) {
    if (!order.empty() && order.back().last < first) {
        std::size_t k = order.back().last + 1;
        while (k < first && out[k]) ++k;
        if (k == first) {
            order.back().last = last;
            return;
        }
    }
    order.push_back({first, last});
}

}  // namespace

std::vector<Stretch> plan_order(std::size_t positions, const std::vector<v2times::Placed>& placed) {
    // Positions in a piece (placed or not), and in one left out.
    std::vector<bool> in_piece(positions, false);
    std::vector<bool> out(positions, false);
    std::vector<const v2times::Placed*> by_place;
    for (const v2times::Placed& p : placed) {
        for (std::size_t k = p.piece.first; k <= p.piece.last && k < positions; ++k) {
            in_piece[k] = true;
            out[k] = !p.placed;
        }
        if (p.placed) by_place.push_back(&p);
    }
    std::stable_sort(by_place.begin(), by_place.end(), [](const v2times::Placed* a, const v2times::Placed* b) {
        if (a->at_start != b->at_start) return a->at_start;
        return a->at_start || a->after == b->after ? a->rank < b->rank : a->after < b->after;
    });
    std::vector<Stretch> order;
    auto next = by_place.begin();
    const auto put = [&](bool at_start, std::size_t after) {
        for (; next != by_place.end() && (*next)->at_start == at_start && (at_start || (*next)->after == after);
             ++next) {
            append(order, out, (*next)->piece.first, (*next)->piece.last);
        }
    };
    put(true, 0);
    for (std::size_t k = 0; k < positions; ++k) {
        if (in_piece[k]) continue;
        append(order, out, k, k);
        put(false, k);
    }
    return order;
}

Plan make_plan(const v2times::Clocks& c) {
    Plan plan;
    if (c.interval == 0) {
        if (c.size() > 0) plan.order.push_back({0, c.size() - 1});
        return plan;
    }
    plan.pieces = v2times::place_pieces(c, v2times::pieces_out_of_place(c));
    plan.order = plan_order(c.size(), plan.pieces);
    return plan;
}

std::vector<RepeatChoice> choose_repeats(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                                         const std::vector<std::size_t>& repeats, uint64_t interval) {
    std::vector<RepeatChoice> out;
    if (repeats.empty() || interval == 0) return out;
    using Key = std::pair<uint64_t, uint64_t>;
    std::map<Key, std::size_t> original;  // each repeated key's first sample kept
    for (const std::size_t r : repeats) original.emplace(Key{stm[r], sync[r]}, SIZE_MAX);
    for (std::size_t i = 0; i < sync.size(); ++i) {
        if (dropped[i]) continue;
        const auto it = original.find(Key{stm[i], sync[i]});
        if (it != original.end() && it->second == SIZE_MAX) it->second = i;
    }
    const uint64_t tolerance = v2times::jump_tolerance(interval);
    // Whether sample k follows sample j by one interval on both clocks.
    const auto next = [&](std::size_t j, std::size_t k) {
        return v2times::magnitude(v2times::signed_difference(sync[k], sync[j] + interval)) <= tolerance &&
               v2times::magnitude(v2times::signed_difference(stm[k], stm[j] + interval)) <= tolerance;
    };
    // How many of its two sides, the samples kept before and after it in the file, the run of
    // samples first to last continues.
    const auto sides = [&](std::size_t first, std::size_t last) {
        std::size_t b = first;
        while (b-- > 0 && dropped[b]) {
        }
        std::size_t a = last + 1;
        while (a < dropped.size() && dropped[a]) ++a;
        return int{b < first && next(b, first)} + int{a < dropped.size() && next(last, a)};
    };
    const auto original_of = [&](std::size_t r) { return original.find(Key{stm[r], sync[r]})->second; };
    for (std::size_t g = 0; g < repeats.size();) {
        // A run of repeats whose originals are consecutive as well.
        const std::size_t o = original_of(repeats[g]);
        std::size_t e = g + 1;
        while (e < repeats.size() && repeats[e] == repeats[e - 1] + 1 && o != SIZE_MAX &&
               original_of(repeats[e]) == o + (e - g))
            ++e;
        const RepeatChoice choice{repeats[g], repeats[e - 1], o};
        g = e;
        if (o == SIZE_MAX || sides(o, o + (choice.last - choice.first)) > 0 || sides(choice.first, choice.last) == 0)
            continue;
        out.push_back(choice);
    }
    return out;
}

}  // namespace wmtk::v2plan
