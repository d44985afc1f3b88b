// Runs of a second-generation recording that another sensor recorded, and structures whose device
// id is damaged (data_app_v2_damaged_times.h: other_sensor_runs). The runs are found in one walk
// over the samples that holds nothing for each sample or each structure.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

namespace {

// The id more than half of the structures with a set id carry, or 0.
uint32_t majority_id(const std::vector<uint32_t>& ids) {
    std::map<uint32_t, std::size_t> counts;
    std::size_t set = 0;
    for (const uint32_t id : ids) {
        if (id == 0) continue;
        ++counts[id];
        ++set;
    }
    for (const auto& [id, n] : counts) {
        if (2 * n > set) return id;
    }
    return 0;
}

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

// The structures whose id is set and differs from the majority: another sensor's when their offset
// differs from the nearest structures on either side that carry the majority's id (or none), a
// damaged id when it agrees with them.
void judge_ids(const Clocks& c, const Structures& st, std::vector<ForeignRun>& out) {
    const uint32_t majority = majority_id(st.ids);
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

// Whether `clock` steps from position j to position k (j < k) by one sample interval per sample,
// to the offsets' tolerance.
bool regular_step(const Clocks& c, ClockView clock, std::size_t j, std::size_t k) {
    const int64_t step = signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
    return distance(step, static_cast<int64_t>((c.kept[k] - c.kept[j]) * c.interval)) <= c.tolerance;
}

// The runs found, in order.
std::vector<ForeignRun> sorted(std::vector<ForeignRun>& out) {
    std::sort(out.begin(), out.end(), [](const ForeignRun& a, const ForeignRun& b) { return a.first < b.first; });
    return std::move(out);
}

// Whether neither clock continues from position j to position k: the sync clock steps less than
// the samples between take, and the microcontroller clock steps less as well, or more than that by
// beyond the end bound.
bool neither_continues(const Clocks& c, std::size_t j, std::size_t k) {
    const auto between = static_cast<int64_t>((c.kept[k] - c.kept[j]) * c.interval);
    const auto short_of = between - static_cast<int64_t>(c.tolerance);
    const int64_t sync_step = signed_difference(c.sync[c.kept[k]], c.sync[c.kept[j]]);
    const int64_t stm_step = signed_difference(c.stm[c.kept[k]], c.stm[c.kept[j]]);
    return sync_step < short_of &&
           (stm_step < short_of || stm_step - between > static_cast<int64_t>(end_gap_bound(c.interval)));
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
    // agree with each other is a run apart from the recording. The segments are judged as they
    // end, each with the one before and the one after it; of the rest only the first two, the last
    // two and the longest are kept.
    struct Segment {
        std::size_t first, last;
        bool structures;  // it holds the start of more than one structure
    };
    const auto length = [](const Segment& x) { return x.last - x.first + 1; };
    std::size_t count = 0;
    Segment front{}, second{}, body{}, before{}, middle{};
    const auto ended = [&](const Segment& x) {
        // `middle` lies between `before` and x.
        if (count >= 2 && middle.structures && c.agree(before.last, x.first) &&
            // The microcontroller clock runs on through it: the sync clock stepped away and back.
            !(regular_step(c, c.stm, before.last, middle.first) && regular_step(c, c.stm, middle.last, x.first))) {
            out.push_back({middle.first, middle.last, ForeignRun::Why::kClocks});
        }
        if (count == 0) front = x;
        if (count == 1) second = x;
        if (count == 0 || length(x) > length(body)) body = x;
        before = middle;
        middle = x;
        ++count;
    };
    Segment current{};
    bool open = false;
    std::size_t last = SIZE_MAX;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (taken[k]) continue;
        if (last == SIZE_MAX || !c.agree(last, k)) {
            if (open) ended(current);
            current = {k, k, false};
            open = true;
        } else {
            current.last = k;
            current.structures = current.structures || starts[c.kept[k]];
        }
        last = k;
    }
    if (open) ended(current);
    // A run at an end that neither clock continues (the header says why), beside samples that
    // agree with the longest segment: the recording's body.
    if (count < 2) return sorted(out);
    const auto at_end = [&](const Segment& x, const Segment& beside, std::size_t j, std::size_t k) {
        const std::size_t n = length(x);
        if (x.structures && n <= kLongestEndRun && c.agree(beside.first, body.first) && neither_continues(c, j, k))
            out.push_back({x.first, x.last, ForeignRun::Why::kAtEnd});
    };
    // The last segment is `middle`, the one before it `before`.
    if (ends.first) at_end(front, second, front.last, second.first);
    if (ends.last) at_end(middle, before, before.last, middle.first);
    return sorted(out);
}

}  // namespace wmtk::v2times
