// Which of a second-generation recording's repeated samples to keep: the copy on the heavier chain
// of samples continuing in time, over a copy in a run moved in time (data_app_v2_plan.h).
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <utility>

#include "recording/raw_v2/data_app_v2_timeline.h"
#include "recording/raw_v2/data_app_v2_timeline_lines.h"

namespace wmtk::v2plan {

namespace {

constexpr std::size_t kNoRun = SIZE_MAX;
using Key = std::pair<uint64_t, uint64_t>;  // (microcontroller, sync time)

// The runs of the samples the walk read whole (those kept and the repeats: both copies of each
// repeated time), in file order, and the chains they make in time.
class RepeatChains {
public:
    RepeatChains(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                 const std::vector<std::size_t>& repeats, uint64_t interval)
        : sync_(sync), stm_(stm), interval_(interval), tolerance_(v2times::jump_tolerance(interval)) {
        make_runs(dropped, repeats);
        make_chains();
        make_bounds();
    }

    // The samples of the chain that holds sample i (a sample the walk read whole).
    uint64_t weight(std::size_t i) const { return chain_samples_[runs_[run_of(i)].chain]; }
    // The run that holds sample i (a sample the walk read whole), and its first and last samples.
    std::size_t run_of(std::size_t i) const {
        const auto it =
            std::upper_bound(runs_.begin(), runs_.end(), i, [](std::size_t v, const Run& r) { return v < r.first; });
        return static_cast<std::size_t>(std::prev(it) - runs_.begin());
    }
    std::size_t first(std::size_t run) const { return runs_[run].first; }
    std::size_t last(std::size_t run) const { return runs_[run].last; }
    // Whether sample i of run `run` lies outside the sync times of every other run: before the first
    // of them all, or after the last.
    bool beyond_others(std::size_t run, std::size_t i) const {
        if (runs_.size() < 2) return true;
        const uint64_t lo = sync_[runs_[lowest_[0] == run ? lowest_[1] : lowest_[0]].first];
        const uint64_t hi = sync_[runs_[highest_[0] == run ? highest_[1] : highest_[0]].last];
        return sync_[i] < lo || sync_[i] > hi;
    }

    // Whether run `run` continues, on both clocks, the nearest run before it in the file whose
    // offset between the clocks agrees with its own, or the nearest such run after it continues it:
    // its place in the file agrees with its time (runs of other offsets between, another sensor's or
    // another boot's, take none of its time).
    bool in_place(std::size_t run) const {
        const auto agree = [&](std::size_t a, std::size_t b) {
            const auto offset = [&](std::size_t k) { return v2times::signed_difference(sync_[k], stm_[k]); };
            return v2times::magnitude(offset(a) - offset(b)) <= tolerance_;
        };
        const Run& it = runs_[run];
        for (std::size_t r = run; r-- > 0;) {
            if (!agree(runs_[r].last, it.first)) continue;
            if (follows(runs_[r].last, it.first)) return true;
            break;
        }
        for (std::size_t r = run + 1; r < runs_.size(); ++r) {
            if (agree(it.last, runs_[r].first)) return follows(it.last, runs_[r].first);
        }
        return false;
    }

private:
    struct Run {
        std::size_t first, last;
        uint64_t samples;
        std::size_t next = kNoRun;  // the run that continues it in time
        std::size_t chain = 0;
        bool continued = false;  // it continues another run
    };

    // Whether sample k follows sample j by one interval on both clocks (the microcontroller clock,
    // which only counts, to half the tolerance).
    bool follows(std::size_t j, std::size_t k) const {
        const auto off = [&](wmtk::ClockView clock) {
            return v2times::magnitude(v2times::signed_difference(clock[k], clock[j] + interval_));
        };
        return off(sync_) <= tolerance_ && off(stm_) <= tolerance_ / 2;
    }

    void make_runs(const std::vector<bool>& dropped, const std::vector<std::size_t>& repeats) {
        auto repeat = repeats.begin();
        std::size_t last = kNoRun;  // the last sample read whole before
        for (std::size_t i = 0; i < sync_.size(); ++i) {
            while (repeat != repeats.end() && *repeat < i) ++repeat;
            if (dropped[i] && (repeat == repeats.end() || *repeat != i)) continue;
            if (last != kNoRun && follows(last, i)) {
                runs_.back().last = i;
                ++runs_.back().samples;
            } else {
                runs_.push_back(Run{i, i, 1});
            }
            last = i;
        }
    }

    // Each run is continued by at most one run that begins one interval after its last sample on
    // both clocks, wherever it lies in the file: of several (a copy beginning at the same times),
    // the one holding most samples, then the first in the file.
    void make_chains() {
        std::vector<std::size_t> by_time(runs_.size());
        for (std::size_t r = 0; r < runs_.size(); ++r) by_time[r] = r;
        const auto first_sync = [&](std::size_t r) { return sync_[runs_[r].first]; };
        std::sort(by_time.begin(), by_time.end(), [&](std::size_t a, std::size_t b) {
            return first_sync(a) < first_sync(b) || (first_sync(a) == first_sync(b) && a < b);
        });
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const uint64_t target = sync_[runs_[r].last] + interval_;
            auto it = std::lower_bound(by_time.begin(), by_time.end(), target - tolerance_,
                                       [&](std::size_t x, uint64_t t) { return first_sync(x) < t; });
            std::size_t best = kNoRun;
            for (; it != by_time.end() && first_sync(*it) <= target + tolerance_; ++it) {
                const Run& s = runs_[*it];
                if (*it == r || s.continued || !follows(runs_[r].last, s.first)) continue;
                if (best == kNoRun || s.samples > runs_[best].samples) best = *it;
            }
            if (best == kNoRun) continue;
            runs_[r].next = best;
            runs_[best].continued = true;
        }
        // Time rises along the links, so each chain is a path from a run that continues none.
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            if (runs_[r].continued) continue;
            uint64_t samples = 0;
            for (std::size_t x = r; x != kNoRun; x = runs_[x].next) {
                runs_[x].chain = chain_samples_.size();
                samples += runs_[x].samples;
            }
            chain_samples_.push_back(samples);
        }
    }

    // The two runs that begin earliest on the sync clock, and the two that end latest.
    void make_bounds() {
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const auto place = [&](std::size_t(&two)[2], bool before) {
                if (two[0] == kNoRun || before) {
                    two[1] = two[0];
                    two[0] = r;
                } else if (two[1] == kNoRun) {
                    two[1] = r;
                }
            };
            const auto earlier = [&](std::size_t x) {
                return x == kNoRun || sync_[runs_[r].first] < sync_[runs_[x].first];
            };
            const auto later = [&](std::size_t x) {
                return x == kNoRun || sync_[runs_[r].last] > sync_[runs_[x].last];
            };
            if (earlier(lowest_[0])) {
                place(lowest_, true);
            } else if (earlier(lowest_[1])) {
                lowest_[1] = r;
            }
            if (later(highest_[0])) {
                place(highest_, true);
            } else if (later(highest_[1])) {
                highest_[1] = r;
            }
        }
    }

    wmtk::ClockView sync_, stm_;
    uint64_t interval_, tolerance_;
    std::vector<Run> runs_;
    std::vector<uint64_t> chain_samples_;
    std::size_t lowest_[2] = {kNoRun, kNoRun}, highest_[2] = {kNoRun, kNoRun};
};

// The repeated times, each with the copy the walk kept (the first read whole) and the one to keep.
struct Copies {
    std::size_t original = SIZE_MAX, best = SIZE_MAX;
    uint64_t weight = 0;
};

// The choices among the copies of the repeated times, on the chains of the runs that hold them.
class RepeatChooser {
public:
    RepeatChooser(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                  const std::vector<std::size_t>& repeats, uint64_t interval, const SameId& same_id)
        : sync_(sync), stm_(stm), dropped_(dropped), same_id_(same_id), chains_(sync, stm, dropped, repeats, interval) {
        for (const std::size_t r : repeats) copies_.emplace(key(r), Copies{});
        for (std::size_t i = 0; i < sync.size(); ++i) {
            if (dropped[i]) continue;
            const auto it = copies_.find(key(i));
            if (it != copies_.end() && it->second.original == SIZE_MAX) it->second.original = it->second.best = i;
        }
        for (auto& entry : copies_) {
            Copies& c = entry.second;
            if (c.original != SIZE_MAX) c.weight = chains_.weight(c.original);
        }
    }

    // A repeat on a heavier chain than every other copy of its time, of the device id of the copy
    // the walk kept, is the one to keep where that copy lies in a run moved in time
    // (moved_in_time). Returns (repeat to keep, original to leave out) in the repeats' order.
    std::vector<std::pair<std::size_t, std::size_t>> choose(const std::vector<std::size_t>& repeats) {
        for (const std::size_t r : repeats) {
            Copies& c = copies_.find(key(r))->second;
            if (c.original == SIZE_MAX) continue;
            const uint64_t w = chains_.weight(r);
            if (w > c.weight && out_of_place(chains_.run_of(c.original)) && (!same_id_ || same_id_(r, c.original))) {
                c.best = r;
                c.weight = w;
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> swaps;  // (repeat to keep, original to leave out)
        for (const std::size_t r : repeats) {
            const Copies& c = copies_.find(key(r))->second;
            if (c.original == SIZE_MAX) continue;
            if (c.best == r) {
                swaps.emplace_back(r, c.original);
                given_up_.push_back(c.original);
            } else {
                given_up_.push_back(r);
            }
        }
        std::sort(given_up_.begin(), given_up_.end());
        given_up_.erase(std::unique(given_up_.begin(), given_up_.end()), given_up_.end());
        return swaps;
    }

    // The samples of the runs moved in time that gave copies up, beyond the recording's times and
    // on the wrong side of the kept copies in the file (data_app_v2_plan.h).
    void moved_copies(std::vector<MovedCopy>& out) {
        for (std::size_t g = 0; g < given_up_.size();) {
            const std::size_t run = chains_.run_of(given_up_[g]);
            std::size_t e = g + 1;
            while (e < given_up_.size() && given_up_[e] <= chains_.last(run)) ++e;
            const std::size_t lo = given_up_[g], hi = given_up_[e - 1];
            g = e;
            if (!moved_in_time(run)) continue;
            // After the copies given up in time, and before the copy kept at the last one's time in
            // the file; or the mirror of it.
            if (hi < chains_.last(run) && hi < copy_kept(hi)) leave_out(hi + 1, chains_.last(run), lo, hi, out);
            if (lo > chains_.first(run) && lo > copy_kept(lo)) leave_out(chains_.first(run), lo - 1, lo, hi, out);
        }
    }

private:
    Key key(std::size_t i) const { return {stm_[i], sync_[i]}; }
    bool repeated(std::size_t i) const { return copies_.find(key(i)) != copies_.end(); }
    std::size_t copy_kept(std::size_t i) const { return copies_.find(key(i))->second.best; }

    // Whether every sample of run `run` read whole is a copy of a repeated time or lies beyond the
    // times of every other run: the run holds nothing of its own within the recording, as a part
    // of it written again with its clocks moved does.
    bool moved_in_time(std::size_t run) {
        const auto known = moved_.find(run);
        if (known != moved_.end()) return known->second;
        bool moved = true;
        for (std::size_t k = chains_.first(run); k <= chains_.last(run) && moved; ++k)
            moved = dropped_[k] || repeated(k) || chains_.beyond_others(run, k);
        moved_.emplace(run, moved);
        return moved;
    }

    // Whether run `run`, moved in time, lies out of its place in the file too (RepeatChains::in_place):
    // a copy in its place stays, whatever the chains through later copies hold.
    bool out_of_place(std::size_t run) {
        if (!moved_in_time(run)) return false;
        const auto known = out_of_place_.find(run);
        if (known != out_of_place_.end()) return known->second;
        return out_of_place_.emplace(run, !chains_.in_place(run)).first->second;
    }

    // The samples `from` to `to` that are no copies of a repeated time and kept, as stretches.
    void leave_out(std::size_t from, std::size_t to, std::size_t lo, std::size_t hi,
                   std::vector<MovedCopy>& out) const {
        for (std::size_t k = from; k <= to;) {
            if (dropped_[k] || repeated(k)) {
                ++k;
                continue;
            }
            std::size_t e = k;
            while (e + 1 <= to && !dropped_[e + 1] && !repeated(e + 1)) ++e;
            out.push_back(MovedCopy{k, e, lo, hi});
            k = e + 1;
        }
    }

    wmtk::ClockView sync_, stm_;
    const std::vector<bool>& dropped_;
    const SameId& same_id_;
    RepeatChains chains_;
    std::map<Key, Copies> copies_;
    std::map<std::size_t, bool> moved_;         // by run: moved_in_time
    std::map<std::size_t, bool> out_of_place_;  // by run: out_of_place
    std::vector<std::size_t> given_up_;         // the copies left out, rising
};

}  // namespace

std::vector<RepeatChoice> choose_repeats(wmtk::ClockView sync, wmtk::ClockView stm, const std::vector<bool>& dropped,
                                         const std::vector<std::size_t>& repeats, uint64_t interval,
                                         std::vector<MovedCopy>* moved, const SameId& same_id) {
    std::vector<RepeatChoice> out;
    if (repeats.empty() || interval == 0) return out;
    RepeatChooser chooser(sync, stm, dropped, repeats, interval, same_id);
    const std::vector<std::pair<std::size_t, std::size_t>> swaps = chooser.choose(repeats);
    if (moved != nullptr) chooser.moved_copies(*moved);
    // Consecutive repeats whose originals are consecutive as well are one choice.
    for (std::size_t g = 0; g < swaps.size();) {
        std::size_t e = g + 1;
        while (e < swaps.size() && swaps[e].first == swaps[e - 1].first + 1 &&
               swaps[e].second == swaps[e - 1].second + 1)
            ++e;
        out.push_back(RepeatChoice{swaps[g].first, swaps[e - 1].first, swaps[g].second});
        g = e;
    }
    return out;
}

}  // namespace wmtk::v2plan

namespace wmtk::v2timeline {

// Of samples whose two clocks repeat those of samples read before, the walk left out the later ones
// in the file; the plan decides which of the two the recording keeps (data_app_v2_plan.h).
void choose_repeats(const Setting& s, Evidence& e) {
    if (e.repeats.empty()) return;
    const uint64_t interval = s.rate > 0 ? static_cast<uint64_t>(1000000.0 / s.rate) : 0;
    // The choices come in file order: the repeats from `repeat` on are still the walk's, in order.
    auto repeat = e.repeats.begin();
    std::vector<wmtk::v2plan::MovedCopy> moved;
    // The device id of the structure that holds sample i.
    const auto id_of = [&e](std::size_t i) {
        const auto& b = e.structure_bytes;
        const auto it =
            std::upper_bound(b.begin(), b.end(), i, [](std::size_t v, const auto& x) { return v < x.first; });
        return it == b.begin() ? 0u : e.ids[static_cast<std::size_t>(it - b.begin()) - 1];
    };
    const wmtk::v2plan::SameId same_id = [&id_of](std::size_t a, std::size_t b) { return id_of(a) == id_of(b); };
    for (const wmtk::v2plan::RepeatChoice& r :
         wmtk::v2plan::choose_repeats(e.sync, e.stm, e.dropped, e.repeats, interval, &moved, same_id)) {
        const std::size_t o_last = r.original + (r.last - r.first);
        repeat = std::lower_bound(repeat, e.repeats.end(), r.first);
        for (std::size_t k = 0; k <= r.last - r.first; ++k, ++repeat) {
            e.dropped[r.first + k] = false;
            e.dropped[r.original + k] = true;
            // The repeat left out now (the walk's repeats hold r.first to r.last in a row).
            if (repeat != e.repeats.end() && *repeat == r.first + k) *repeat = r.original + k;
        }
        const int64_t byte = byte_of(e.structure_bytes, r.first);
        if (!tell(s, v2lines::kRepeatChosen, byte)) continue;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") repeat the clocks of samples %zu to %zu (from byte %" PRId64
            "), and lie on the longer chain of samples continuing in time on both clocks: these are kept, and those "
            "left out instead\n",
            s.file_name.c_str(), r.first, r.last, byte, r.original, o_last, byte_of(e.structure_bytes, r.original));
    }
    std::sort(e.repeats.begin(), e.repeats.end());
    // What a run moved in time holds beyond the samples it gave up, the clocks cannot tell from the
    // recording going on (a copy of identical samples written there): not left out for it, and said.
    for (const wmtk::v2plan::MovedCopy& m : moved) {
        const int64_t byte = byte_of(e.structure_bytes, m.first);
        if (!tell(s, v2lines::kMovedCopy, byte)) continue;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") continue samples %zu to %zu, whose clocks repeat samples kept, on the wrong side of those in the "
            "file for their time: a copy of the recording's samples with its clocks moved, or the recording going on "
            "after a copy of it; the file's clocks cannot tell which, and they are not left out for it\n",
            s.file_name.c_str(), m.first, m.last, byte, m.copy_first, m.copy_last);
    }
}

}  // namespace wmtk::v2timeline
