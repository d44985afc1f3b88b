#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: runs that claim the very times of another run, told apart by
// their readings before the runs are placed.
//
// Blocks carry no id, and where another sensor's steps land on the recording's grid its run at the
// same time looks like the recording's own by both clocks. Its readings need not: a body-worn
// sensor's readings change smoothly from one sample to the next, so where two rivals start (or
// end) at the same sample and a run no rival claims ends right before (starts right after) them,
// the recording's own rival runs on from that run's readings and another sensor's jumps. The one
// whose readings part there while the other's join the same samples is another sensor's: it takes
// no part in the placing and is said with its samples. Both are weighed at one meeting, so that a
// reading that steps on its own (a group the sensor updates more slowly than it samples, whose
// held value steps between blocks) steps for both and decides nothing. Where the time the rivals
// share ends inside a run, at a link of two of its blocks, the same weighing cuts the link
// (another sensor's run written right before the recording's block that its clock continues).
// Readings that cannot tell (two sensors at rest, rivals that meet no neighbour together) leave
// both runs to the placing, as before. The walk reads the first or the last samples of a few
// blocks a rival, and sorts the timed runs by their end once: n log n in the runs.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

using recording::ReadingsMeet;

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

// Whether candidate i's samples (of run ri) up to the end of its block and candidate j's (of run
// rj) from the start of its block are one sensor's readings running on, one step apart.
ReadingsMeet Planner::meet(std::size_t ri, std::size_t i, std::size_t rj, std::size_t j) const {
    const uint32_t held = std::min(count_in_run(i, last_of(ri)), plan_->capacity);
    if (held == 0) return ReadingsMeet::cannot_tell;
    return meet_at(ri, placed_[i].sync + uint64_t{held - 1} * plan_->step, rj, placed_[j].sync, 1, true);
}

// Where the time two rivals share starts or ends inside one of them, at a block of it, and the
// other rival starts (ends) right there, the run's link into that block is a clock's only: another
// sensor's run written right before the recording's block that its clock continues links to it.
// Where the readings part across that link while the rival's join the same samples, the run is cut
// there, and its two parts are placed and judged as runs of their own. Both at one meeting: a
// reading that steps on its own (a group the sensor updates more slowly than it samples) steps
// for both. True when a run was cut.
bool Planner::cut_rivals() {
    if (size_ < 8 || by_time_.size() < 2) return false;
    const std::vector<uint32_t> rival = find_rivals();
    if (rival.empty()) return false;
    for (std::size_t r = 0; r < rival.size(); ++r) {
        const uint32_t q = rival[r];
        if (q == kNoRun) continue;
        const uint64_t from = std::max(start_of(r), start_of(q));
        const uint64_t to = std::min(end_of(r), end_of(q));
        for (const std::size_t z : {r, std::size_t{q}}) {
            const std::size_t x = z == r ? q : r;
            for (const bool at_start : {true, false}) {
                const uint64_t edge = at_start ? from : to;
                if (edge <= start_of(z) || edge >= end_of(z) || (at_start ? start_of(x) : end_of(x)) != edge) continue;
                const auto first = placed_.begin() + static_cast<std::ptrdiff_t>(first_of(z)) + 1;
                const auto last = placed_.begin() + static_cast<std::ptrdiff_t>(last_of(z)) + 1;
                const auto it = std::lower_bound(first, last, edge,
                                                 [](const PlacedBlock& c, uint64_t sync) { return c.sync < sync; });
                if (it == last || it->sync != edge) continue;
                const std::size_t i = static_cast<std::size_t>(it - placed_.begin());
                if (meet(z, i - 1, z, i) != ReadingsMeet::part) continue;
                const std::size_t xi = at_start ? first_of(x) : last_of(x);
                const ReadingsMeet theirs = at_start ? meet(z, i - 1, x, xi) : meet(x, xi, z, i);
                if (theirs == ReadingsMeet::join) cuts_.push_back(static_cast<uint32_t>(i));
            }
        }
    }
    if (cuts_.empty()) return false;
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    return true;
}

// Of two rivals that start (end) at the same sample, where a run no rival claims ends right before
// (starts right after) them, the one whose readings part from that run's while the other's join
// them is another sensor's, unless at the other end the reverse holds: it is left out of the
// placing. Both at one meeting, as for a cut.
void Planner::judge_rivals() {
    if (size_ < 8 || by_time_.size() < 3) return;
    const std::vector<uint32_t> rival = find_rivals();
    if (rival.empty()) return;
    std::vector<uint32_t> by_end(by_time_);
    std::sort(by_end.begin(), by_end.end(),
              [&](uint32_t x, uint32_t y) { return end_of(x) < end_of(y) || (end_of(x) == end_of(y) && x < y); });
    // The first run no rival claims that ends at `sync` (`at_start`), else starts there.
    const auto neighbour = [&](uint64_t sync, bool at_start) {
        const std::vector<uint32_t>& runs = at_start ? by_end : by_time_;
        const auto edge = [&](uint32_t x) { return at_start ? end_of(x) : start_of(x); };
        auto it = std::lower_bound(runs.begin(), runs.end(), sync, [&](uint32_t x, uint64_t t) { return edge(x) < t; });
        for (; it != runs.end() && edge(*it) == sync; ++it) {
            if (rival[*it] == kNoRun) return *it;
        }
        return kNoRun;
    };
    // Run r's readings at its start (end) against neighbour n's.
    const auto meets = [&](std::size_t r, uint32_t n, bool at_start) {
        const std::size_t i = at_start ? first_of(r) : last_of(r);
        const std::size_t j = at_start ? last_of(n) : first_of(n);
        return at_start ? meet(n, j, r, i) : meet(r, i, n, j);
    };
    for (std::size_t r = 0; r < rival.size(); ++r) {
        const uint32_t q = rival[r];
        if (q == kNoRun) continue;
        bool parts = false, joins = false;
        uint64_t parted_at = 0;
        for (const bool at_start : {true, false}) {
            const uint64_t sync = at_start ? start_of(r) : end_of(r);
            if ((at_start ? start_of(q) : end_of(q)) != sync) continue;
            const uint32_t n = neighbour(sync, at_start);
            if (n == kNoRun) continue;
            const ReadingsMeet mine = meets(r, n, at_start);
            const ReadingsMeet theirs = meets(q, n, at_start);
            if (mine == ReadingsMeet::part && theirs == ReadingsMeet::join && !parts) {
                parts = true;
                parted_at = sync;
            }
            joins = joins || (mine == ReadingsMeet::join && theirs == ReadingsMeet::part);
        }
        if (parts && !joins) others_.push_back(OtherSensors{static_cast<uint32_t>(r), q, parted_at});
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
