#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: runs that claim the very times of another run, told apart by
// their readings before the runs are placed.
//
// Blocks carry no id, and where another sensor's steps land on the recording's grid its run at the
// same time looks like the recording's own by both clocks. Its readings do not: a body-worn
// sensor's readings change smoothly from one sample to the next, so at the samples where a run meets
// the recording's neighbours in time (a run that ends right where it starts, or starts right where
// it ends, claimed by no rival) the recording's own run goes on, and another sensor's jumps. Of two
// rivals, one that parts at such a meeting and joins at none, while the other joins at one and parts
// at none, is another sensor's: it takes no part in the placing and is said with its samples.
// Readings that cannot tell (two sensors at rest, a rival that meets no neighbour) leave both runs
// to the placing, as before. The walk reads the first or the last samples of a block a meeting (at
// most two blocks a rival), and sorts the timed runs by their end once: n log n in the runs.
#include "recording/common/readings_fit.h"
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

namespace {

using recording::Readings;
using recording::ReadingsMeet;
using recording::ReadingsScale;

// What a run's readings say at its meetings with the recording's neighbours in time.
struct Verdict {
    bool joins = false;
    bool parts = false;
    uint64_t parted_at = 0;  // the sync of the first meeting where it parts
};

}  // namespace

// The readings of the samples at the start (else the end) of candidate i, which holds `count`:
// at most the judge's side of them. False when the block cannot be read or its samples are not
// known.
bool Planner::block_readings(std::size_t i, uint32_t count, bool at_end, std::vector<Readings>* out) const {
    out->clear();
    count = std::min(count, plan_->capacity);
    if (size_ < 8 || count == 0) return false;
    uint8_t block[kBlockSize];
    std::size_t got = 0;
    if (!reader_.copy_of(placed_[i].block, block, &got)) return false;
    const std::size_t groups = std::min<std::size_t>((size_ - 2) / 6, 3);
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(recording::readings_fit::kSide));
    for (uint32_t k = at_end ? count - n : 0; k < (at_end ? count : n); ++k) {
        const std::size_t at = data::kSamples + std::size_t{k} * size_;
        if (at + size_ > got) break;
        Readings s;
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t axis = 0; axis < 3; ++axis) s.group[g][axis] = get_u16(block + at + 2 + 6 * g + 2 * axis);
        }
        out->push_back(s);
    }
    return !out->empty();
}

bool Planner::run_readings(std::size_t r, bool at_end, std::vector<Readings>* out) const {
    const std::size_t i = at_end ? last_of(r) : first_of(r);
    return block_readings(i, count_in_run(i, last_of(r)), at_end, out);
}

// For each timed run, its rival (kNoRun for none): a sweep of the runs by time, each run whose
// first sample lies on the grid and in the time of the run that reaches furthest before it paired
// with that run.
std::vector<uint32_t> Planner::find_rivals() const {
    const uint32_t step = plan_->step;
    std::vector<uint32_t> rival;
    uint64_t reach = 0;
    uint32_t holder = kNoRun;
    for (const uint32_t r : by_time_) {
        const uint64_t a = start_of(r);
        if (holder != kNoRun && a < reach && (a - start_of(holder)) % step == 0) {
            if (rival.empty()) rival.assign(run_first_.size(), kNoRun);
            if (rival[r] == kNoRun) rival[r] = holder;
            if (rival[holder] == kNoRun) rival[holder] = r;
        }
        if (end_of(r) > reach) {
            reach = end_of(r);
            holder = r;
        }
    }
    return rival;
}

// Where the time two rivals share starts or ends inside one of them, at a block of it, the link
// into that block is a clock's only: another sensor's run written right before the recording's
// block that its clock continues links to it. Where the readings part across that link, the run
// is cut there, and its two parts are placed and judged as runs of their own. True when a run was
// cut.
bool Planner::cut_rivals() {
    if (size_ < 8 || by_time_.size() < 2) return false;
    const std::vector<uint32_t> rival = find_rivals();
    if (rival.empty()) return false;
    const ReadingsScale scale;  // stored counts: one count is the smallest step
    std::vector<Readings> before, after;
    for (std::size_t r = 0; r < rival.size(); ++r) {
        const uint32_t q = rival[r];
        if (q == kNoRun) continue;
        const uint64_t from = std::max(start_of(r), start_of(q));
        const uint64_t to = std::min(end_of(r), end_of(q));
        for (const std::size_t z : {r, std::size_t{q}}) {
            for (const uint64_t edge : {from, to}) {
                if (edge <= start_of(z) || edge >= end_of(z)) continue;
                const auto first = placed_.begin() + static_cast<std::ptrdiff_t>(first_of(z)) + 1;
                const auto last = placed_.begin() + static_cast<std::ptrdiff_t>(last_of(z)) + 1;
                const auto it = std::lower_bound(first, last, edge,
                                                 [](const PlacedBlock& c, uint64_t sync) { return c.sync < sync; });
                if (it == last || it->sync != edge) continue;
                const std::size_t i = static_cast<std::size_t>(it - placed_.begin());
                if (!block_readings(i - 1, link_count(i - 1), true, &before) ||
                    !block_readings(i, count_in_run(i, last_of(z)), false, &after)) {
                    continue;
                }
                if (recording::readings_meet(before, after, 1, scale) == ReadingsMeet::part) {
                    cuts_.push_back(static_cast<uint32_t>(i));
                }
            }
        }
    }
    if (cuts_.empty()) return false;
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    return true;
}

// Of each pair of rivals, the one whose readings part at its meetings with runs no rival claims
// (and join at none), while the other's join at one (and part at none), is another sensor's: it
// is left out of the placing.
void Planner::judge_rivals() {
    if (size_ < 8 || by_time_.size() < 3) return;
    const std::vector<uint32_t> rival = find_rivals();
    if (rival.empty()) return;
    std::vector<uint32_t> by_end(by_time_);
    std::sort(by_end.begin(), by_end.end(),
              [&](uint32_t x, uint32_t y) { return end_of(x) < end_of(y) || (end_of(x) == end_of(y) && x < y); });
    const ReadingsScale scale;
    std::vector<Readings> mine, theirs;
    // Run r's readings against the first run no rival claims that ends where it starts, and the
    // first that starts where it ends.
    const auto judge = [&](std::size_t r) {
        Verdict v;
        const uint64_t a = start_of(r);
        const uint64_t b = end_of(r);
        const auto before = std::lower_bound(by_end.begin(), by_end.end(), a,
                                             [&](uint32_t x, uint64_t sync) { return end_of(x) < sync; });
        const auto after = std::lower_bound(by_time_.begin(), by_time_.end(), b,
                                            [&](uint32_t x, uint64_t sync) { return start_of(x) < sync; });
        uint32_t p = kNoRun;
        for (auto it = before; it != by_end.end() && end_of(*it) == a && p == kNoRun; ++it) {
            if (rival[*it] == kNoRun) p = *it;
        }
        uint32_t s = kNoRun;
        for (auto it = after; it != by_time_.end() && start_of(*it) == b && s == kNoRun; ++it) {
            if (rival[*it] == kNoRun) s = *it;
        }
        for (const bool at_start : {true, false}) {
            const uint32_t n = at_start ? p : s;
            if (n == kNoRun || !run_readings(r, !at_start, &mine) || !run_readings(n, at_start, &theirs)) continue;
            const ReadingsMeet m = at_start ? recording::readings_meet(theirs, mine, 1, scale)
                                            : recording::readings_meet(mine, theirs, 1, scale);
            if (m == ReadingsMeet::join) v.joins = true;
            if (m == ReadingsMeet::part && !v.parts) {
                v.parts = true;
                v.parted_at = at_start ? a : b;
            }
        }
        return v;
    };
    // Each run a rival claims is judged once.
    std::vector<std::pair<uint32_t, Verdict>> verdicts;
    for (std::size_t r = 0; r < rival.size(); ++r) {
        if (rival[r] != kNoRun) verdicts.emplace_back(static_cast<uint32_t>(r), judge(r));
    }
    const auto verdict = [&](uint32_t r) {
        return std::lower_bound(verdicts.begin(), verdicts.end(), r,
                                [](const std::pair<uint32_t, Verdict>& x, uint32_t run) { return x.first < run; })
            ->second;
    };
    for (const auto& [r, v] : verdicts) {
        const Verdict w = verdict(rival[r]);
        if (v.parts && !v.joins && w.joins && !w.parts) others_.push_back(OtherSensors{r, rival[r], v.parted_at});
    }
    if (others_.empty()) return;
    by_time_.erase(
        std::remove_if(by_time_.begin(), by_time_.end(), [&](uint32_t r) { return other_sensors(r) != nullptr; }),
        by_time_.end());
}

const Planner::OtherSensors* Planner::other_sensors(std::size_t r) const {
    const auto it = std::lower_bound(others_.begin(), others_.end(), r,
                                     [](const OtherSensors& x, std::size_t run) { return x.run < run; });
    return it != others_.end() && it->run == r ? &*it : nullptr;
}

// Run r, another sensor's by its readings: said with its samples, none kept.
void Planner::note_other_sensors(std::size_t r, const OtherSensors& o) {
    BlockNote n;
    n.kind = BlockNoteKind::other_sensor;
    n.block = placed_[first_of(r)].block;
    n.blocks = static_cast<int64_t>(blocks_of(r));
    n.other = placed_[first_of(o.rival)].block;
    n.sync_was = start_of(r);
    n.sync_end = end_of(r);
    n.sync_now = o.parted_at;
    n.lost = samples_of(r);
    plan_->notes.push_back(n);
}

}  // namespace wmtk::v1file::blockwalk
