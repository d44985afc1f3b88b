// Runs found apart from the recording by other_sensor_runs() that are the recording's own after
// all: runs on its clocks after a loss or out of their place, across its own restart or
// resynchronisation, or continuing it elsewhere in the file. A run is looked up among the samples
// by time (a word a sample, only when there is such a run).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_other_sensors_own.h"

namespace wmtk::v2times {

namespace {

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
    // ours, and a run whose clock reads more lies before ours). The sync clock runs on over a
    // restart: that step holds the plan's link slack (restart_slack).
    bool continues(std::size_t j, std::size_t k, bool restart = false) const {
        const auto step = static_cast<int64_t>(exact());
        const uint64_t off = distance(signed_difference(sync(k), sync(j)), step);
        if (off > c_.tolerance) return false;
        if (c_.agree(j, k)) return distance(signed_difference(stm(k), stm(j)), step) <= c_.tolerance / 2;
        return restart && off <= restart_slack() && microcontroller_restarted(stm(j), stm(k)) && !followed(j);
    }
    // How far the sync clock's step over a restart of the microcontroller clock may lie from one
    // interval: a quarter of the tolerance, as the plan links the recording's own events. The sync
    // clock runs on over a restart, so the recording's own step lies on its grid; another sensor
    // samples off that grid (a third of an interval, say), which the whole tolerance would take.
    uint64_t restart_slack() const { return c_.tolerance / 4; }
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
                           (distance(signed_difference(sync(k), sync(j)), step) <= restart_slack() &&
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
        std::size_t begin = 0, end = 0;  // the class's positions in by_sync_
    };
    OffsetSpans(const Clocks& c, const std::vector<bool>& out) : c_(c) {
        for (std::size_t k = 0; k < c.size(); ++k)
            if (!out[k]) by_offset_.push_back(static_cast<uint32_t>(k));
        std::sort(by_offset_.begin(), by_offset_.end(),
                  [&](uint32_t a, uint32_t b) { return c.offset(a) < c.offset(b); });
        for (std::size_t i = 0; i < by_offset_.size(); ++i) {
            const uint32_t k = by_offset_[i];
            if (i == 0 || distance(c.offset(k), c.offset(by_offset_[i - 1])) > c.tolerance) {
                spans_.emplace_back();
                spans_.back().begin = i;
            }
            class_of_.push_back(static_cast<uint32_t>(spans_.size() - 1));
            spans_.back().add(c.sync[c.kept[k]], c.stm[c.kept[k]]);
            spans_.back().end = i + 1;
        }
        // Each class's positions by sync time, where the class is looked through for a hole.
        by_sync_ = by_offset_;
        for (const Span& span : spans_)
            std::sort(by_sync_.begin() + static_cast<std::ptrdiff_t>(span.begin),
                      by_sync_.begin() + static_cast<std::ptrdiff_t>(span.end),
                      [&](uint32_t a, uint32_t b) { return c.sync[c.kept[a]] < c.sync[c.kept[b]]; });
    }
    // The span of the samples that agree with position k (none: nullptr).
    const Span* of(std::size_t k) const {
        const int64_t from = c_.offset(k) - static_cast<int64_t>(c_.tolerance);
        const auto it = std::lower_bound(by_offset_.begin(), by_offset_.end(), from,
                                         [&](uint32_t x, int64_t t) { return c_.offset(x) < t; });
        if (it == by_offset_.end() || !c_.agree(*it, k)) return nullptr;
        return &spans_[class_of_[static_cast<std::size_t>(it - by_offset_.begin())]];
    }
    // Of the positions of `span`'s class, the last before sync time `lo` and the first after `hi`
    // (SIZE_MAX: none); false where one lies within lo to hi.
    bool hole(const Span& span, uint64_t lo, uint64_t hi, std::size_t* before, std::size_t* after) const {
        const auto first = by_sync_.begin() + static_cast<std::ptrdiff_t>(span.begin);
        const auto last = by_sync_.begin() + static_cast<std::ptrdiff_t>(span.end);
        const auto sync = [&](uint32_t k) { return c_.sync[c_.kept[k]]; };
        const auto from = std::lower_bound(first, last, lo, [&](uint32_t x, uint64_t t) { return sync(x) < t; });
        if (from != last && sync(*from) <= hi) return false;
        *before = from == first ? SIZE_MAX : *std::prev(from);
        *after = from == last ? SIZE_MAX : *from;
        return true;
    }

private:
    const Clocks& c_;
    std::vector<uint32_t> by_offset_, class_of_, by_sync_;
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

// Whether the run of positions first to last is the part of the recording before its own restart,
// also where the head of the file is cut: the run is timed by the clock that opened the file (its
// microcontroller clock reads the file header's time or later), every position not `out` lies
// after it on the sync clock, and the earliest of those started its microcontroller clock again in
// the gap after the run's latest sample (restarted_in_gap), the sync clock stepping whole intervals
// there (it runs on over a restart, on the recording's grid). One sensor then explains both: the
// boot that opened the file, and the next boot after it. Another sensor's run would have to read
// a clock counted from the file header's boot, sample on our grid and end before ours powered on,
// by chance.
bool before_own_restart(const Clocks& c, const std::vector<bool>& out, std::size_t first, std::size_t last,
                        uint64_t header_mcu_us) {
    if (header_mcu_us == 0) return false;
    const auto sync = [&](std::size_t k) { return c.sync[c.kept[k]]; };
    const auto stm = [&](std::size_t k) { return c.stm[c.kept[k]]; };
    std::size_t run_hi = first, after = SIZE_MAX;
    for (std::size_t k = first; k <= last; ++k) {
        if (stm(k) < header_mcu_us) return false;
        if (sync(k) > sync(run_hi)) run_hi = k;
    }
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (out[k] || (k >= first && k <= last)) continue;
        if (sync(k) <= sync(run_hi)) return false;
        if (after == SIZE_MAX || sync(k) < sync(after)) after = k;
    }
    if (after == SIZE_MAX || !(c.exact > 0)) return false;
    const uint64_t step = sync(after) - sync(run_hi);
    const double n = std::round(static_cast<double>(step) / c.exact);
    const double slack = static_cast<double>(c.tolerance) / 4 + counted_slack(n, c.exact);
    return n >= 1.0 && std::fabs(static_cast<double>(step) - n * c.exact) <= slack &&
           restarted_in_gap(stm(run_hi), stm(after), step, c.tolerance, c.exact);
}

// Whether the microcontroller clock ran on from `stm_before` to `stm_after` by a whole number of
// intervals while the sync clock stepped `sync_step`, further ahead: a resynchronisation of the
// recording's own over lost samples.
bool ran_on_over_resync(const Clocks& c, uint64_t stm_before, uint64_t stm_after, uint64_t sync_step) {
    if (stm_after <= stm_before) return false;
    const uint64_t stm_step = stm_after - stm_before;
    const double n = std::round(static_cast<double>(stm_step) / c.exact);
    const double slack = std::min(counted_slack(n, c.exact), static_cast<double>(c.tolerance) / 2);
    return n >= 1.0 && std::fabs(static_cast<double>(stm_step) - n * c.exact) <= slack &&
           sync_step > stm_step + c.tolerance;
}

// Whether the run of positions first to last (its own samples: those `taken`, left out by their id
// before, are another sensor's structures written within it, at any time) lies wholly after, on the
// sync clock, every position not `out` of its boot, across a resynchronisation of the recording's
// own from the latest of them: its microcontroller clock ran on from that position by a whole
// number of intervals, ahead of every position before it, while the sync clock stepped further
// ahead (samples lost across the resynchronisation). Or the mirror (`before`): it lies wholly
// before them all on the sync clock, and the earliest of them on both clocks lies so after the
// run's latest sample (the recording's part before its resynchronisation, the part after it written
// elsewhere or its first samples lost; the rest's samples of a later boot, whose clock started
// again, count on a clock of their own). Such a run may be the recording's own across it, out of
// its place in the file; a sensor recording at the same time as ours lies among our samples on the
// sync clock, and another sensor's clock counts on from ours only by chance. Past the run,
// positions after it on the sync clock are the sensor's next boot where the first of them started
// its microcontroller clock again in the gap after the run (restarted_in_gap): the run then ends
// its boot, as across_restart's runs begin theirs. A run whose own microcontroller clock started
// again is across_restart's to judge.
bool across_resync(const Clocks& c, const std::vector<bool>& out, const std::vector<bool>& taken, std::size_t first,
                   std::size_t last, bool before) {
    const auto sync = [&](std::size_t k) { return c.sync[c.kept[k]]; };
    const auto stm = [&](std::size_t k) { return c.stm[c.kept[k]]; };
    // `a` lies after `b` on the clock, toward the side of the run's rest.
    const auto beyond = [&](uint64_t a, uint64_t b) { return before ? a < b : a > b; };
    std::size_t run_near = first, run_far = first, rest_far = SIZE_MAX, rest_stm_far = SIZE_MAX, next_boot = SIZE_MAX;
    for (std::size_t k = first; k <= last; ++k) {
        if (taken[k]) continue;  // another sensor's structure within the run, left out by its id
        if (beyond(sync(run_near), sync(k))) run_near = k;
        if (beyond(sync(k), sync(run_far))) run_far = k;
    }
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (out[k] || (k >= first && k <= last)) continue;
        if (!before && sync(k) >= sync(run_near)) {
            if (sync(k) <= sync(run_far)) return false;
            if (next_boot == SIZE_MAX || sync(k) < sync(next_boot)) next_boot = k;
            continue;
        }
        if (rest_far == SIZE_MAX || beyond(sync(k), sync(rest_far))) rest_far = k;
    }
    if (rest_far == SIZE_MAX || !beyond(sync(run_near), sync(rest_far))) return false;
    // The rest's earliest (latest) on the microcontroller clock. Before the run, the rest's samples
    // of a later boot, whose clock started again after the rest's first sample, count on a clock of
    // their own: the recording's restart after its resynchronisation.
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (out[k] || (k >= first && k <= last) || (!before && sync(k) >= sync(run_near))) continue;
        if (before && sync(k) > sync(rest_far) &&
            restarted_in_gap(stm(rest_far), stm(k), sync(k) - sync(rest_far), c.tolerance, c.exact))
            continue;
        if (rest_stm_far == SIZE_MAX || beyond(stm(k), stm(rest_stm_far))) rest_stm_far = k;
    }
    if (next_boot != SIZE_MAX &&
        !restarted_in_gap(stm(run_far), stm(next_boot), sync(next_boot) - sync(run_far), c.tolerance, c.exact))
        return false;
    const std::size_t earlier = before ? run_near : rest_far, later = before ? rest_far : run_near;
    const uint64_t sync_step = sync(later) - sync(earlier);
    if (restarted_in_gap(stm(earlier), stm(later), sync_step, c.tolerance, c.exact)) return false;
    // The microcontroller clock ran on from the earlier sample on both clocks to the later, the
    // sync clock stepped alone besides.
    if (rest_stm_far != rest_far && stm(rest_stm_far) != stm(rest_far)) return false;
    return ran_on_over_resync(c, stm(earlier), stm(later), sync_step);
}

// Whether the samples of an offset (`with`, their spans) lie apart in time from those of the
// offset `other`, as the recording's own events leave an offset: wholly before or after them on
// the sync clock, or in a hole of them there that the recording's own event opens, with the
// samples of `other` after the hole later on the microcontroller clock too. The event: from the
// last sample of `other` before the hole to the first of `with`, the microcontroller clock started
// again (a restart), or ran on by whole intervals while the sync clock stepped further ahead (a
// resynchronisation). So a later recording of the sensor on the earlier offset, beyond the
// recording's end, does not make the recording's own offset after its event another sensor's;
// another sensor recording at the same time samples among ours on the sync clock.
bool apart_in_time(const Clocks& c, const OffsetSpans& spans, const OffsetSpans::Span& other,
                   const OffsetSpans::Span& with) {
    if (with.sync_hi < other.sync_lo || other.sync_hi < with.sync_lo) return true;
    std::size_t before = SIZE_MAX, after = SIZE_MAX;
    if (!spans.hole(other, with.sync_lo, with.sync_hi, &before, &after) || before == SIZE_MAX || after == SIZE_MAX)
        return false;
    const auto stm = [&](std::size_t k) { return c.stm[c.kept[k]]; };
    if (stm(after) <= with.stm_hi) return false;
    const uint64_t sync_step = with.sync_lo - c.sync[c.kept[before]];
    return restarted_in_gap(stm(before), with.stm_lo, sync_step, c.tolerance, c.exact) ||
           ran_on_over_resync(c, stm(before), with.stm_lo, sync_step);
}

// A run apart whose offset is that of samples elsewhere in the file, none of them apart, runs on
// the recording's clocks: its own samples after a gap (the sectors between lost, or another boot's
// written there) or out of their place. At an end of the file that is enough; in the middle the
// offset of the samples beside it must also lie apart in time from its own (apart_in_time), as the
// recording's own events leave an offset for good (a resynchronisation or a restart between them,
// the samples across it lost or out of their place):
// another sensor recording at the same time samples among ours, its offsets and ours interleaved
// on both clocks. Such a run is no other sensor's; the plan judges it with the samples of its offset.
// So is a run with no other sample of its offset, at an end or in the middle, that lies beyond the
// rest across a restart of the microcontroller clock (across_restart), or after or before it across
// a resynchronisation (across_resync).
}  // namespace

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
    // The offset of the samples the file header opens the recording with, and whether the samples
    // of another offset follow them by the recording's own event: wholly after them on the sync
    // clock, the microcontroller clock started again in the gap or run on by whole intervals while
    // the sync clock stepped further ahead. Where a run's offset follows them so and the offset
    // beside it, sharing its time, does not, the two sensors' runs lie among each other and the
    // run's is the one the recording's own clocks explain: the plan weighs the two, each with the
    // samples its events link to the opening (another sensor's run beside it may outnumber the
    // run and the rest of its offset, but not those with the opening's).
    const OffsetSpans::Span* opening = nullptr;
    for (std::size_t k = 0; k < c.size() && !head_cut && header_mcu_us != 0 && opening == nullptr; ++k)
        if (!out[k] && opened_by_header(c.stm[c.kept[k]], header_mcu_us, c.interval)) opening = spans.of(k);
    const auto follows_opening = [&](const OffsetSpans::Span& x) {
        if (x.sync_lo <= opening->sync_hi) return false;
        const uint64_t sync_step = x.sync_lo - opening->sync_hi;
        return restarted_in_gap(opening->stm_hi, x.stm_lo, sync_step, c.tolerance, c.exact) ||
               ran_on_over_resync(c, opening->stm_hi, x.stm_lo, sync_step);
    };
    std::erase_if(apart, [&](const ForeignRun& r) {
        if (r.why != Why::kAtEnd && r.why != Why::kClocks) return false;
        const OffsetSpans::Span* own = spans.of(r.first);
        if (before_restart(r)) return true;
        if (own == nullptr &&
            (across_restart(c, out, r.first, r.last) || across_resync(c, out, taken, r.first, r.last, false) ||
             across_resync(c, out, taken, r.first, r.last, true) ||
             before_own_restart(c, out, r.first, r.last, header_mcu_us)))
            return true;
        if (r.why == Why::kAtEnd) return own != nullptr;
        const bool opens = opened_by_header(c.stm[c.kept[r.first]], header_mcu_us, c.interval);
        if (own == nullptr && !opens) return false;
        const OffsetSpans::Span* other = beside(r);
        if (other == nullptr || other == own) return false;
        OffsetSpans::Span with = own != nullptr ? *own : OffsetSpans::Span{};
        for (std::size_t k = r.first; k <= r.last; ++k) with.add(c.sync[c.kept[k]], c.stm[c.kept[k]]);
        if (opening != nullptr && other != opening && own != nullptr && follows_opening(with) &&
            !follows_opening(*other))
            return true;
        return apart_in_time(c, spans, *other, with);
    });
}

std::vector<bool> recording_runs(const Clocks& c, const std::vector<bool>& out, const std::vector<ForeignRun>& apart) {
    return Continuing(c, out).recording(apart);
}

bool continues_elsewhere(const Clocks& c, std::size_t first, std::size_t last) {
    if (c.interval == 0 || first > last || last >= c.size()) return false;
    struct Run {
        std::size_t first, last;
    };
    return Continuing(c, std::vector<bool>(c.size(), false)).recording(std::vector<Run>{{first, last}})[0];
}

}  // namespace wmtk::v2times
