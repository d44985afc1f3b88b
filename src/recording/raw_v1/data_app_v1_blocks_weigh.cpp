#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the weighing of the walk's chains (which set of chains, whose
// order in the file agrees with their time, holds most samples) and the note on runs on two grids
// of steps.
#include "recording/common/max_tree.h"
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

namespace {

using wmtk::recording::MaxTree;

// A chain as the weighing of the chains' order sees it.
struct ChainSpan {
    uint64_t start, end, samples;
    uint32_t lo, hi;  // its first and last run in the file
};

// The best set ending with each chain of `group` (indices into `units`) in `before`, and the best
// starting with it in `after`, over the chains of the group alone.
void weigh(const std::vector<ChainSpan>& units, const std::vector<uint32_t>& group, std::vector<uint64_t>* before,
           std::vector<uint64_t>* after) {
    const std::size_t n = group.size();
    std::vector<uint64_t> times;
    times.reserve(2 * n);
    for (const uint32_t c : group) {
        times.push_back(units[c].start);
        times.push_back(units[c].end);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const auto at = [&](uint64_t t) {
        return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    };
    std::vector<uint32_t> by_lo(group), by_hi(group);
    std::sort(by_lo.begin(), by_lo.end(), [&](uint32_t a, uint32_t b) { return units[a].lo < units[b].lo; });
    std::sort(by_hi.begin(), by_hi.end(), [&](uint32_t a, uint32_t b) { return units[a].hi < units[b].hi; });
    MaxTree ends(times.size());
    for (std::size_t k = 0, p = 0; k < n; ++k) {
        const ChainSpan& v = units[by_lo[k]];
        for (; p < n && units[by_hi[p]].hi < v.lo; ++p) ends.raise(at(units[by_hi[p]].end), (*before)[by_hi[p]]);
        (*before)[by_lo[k]] = v.samples + ends.upto(at(v.start + 1) - 1);
    }
    MaxTree starts(times.size());  // by time from the latest
    const std::size_t last = times.size() - 1;
    for (std::size_t k = n, p = n; k-- > 0;) {
        const ChainSpan& v = units[by_hi[k]];
        for (; p > 0 && units[by_lo[p - 1]].lo > v.hi; --p)
            starts.raise(last - at(units[by_lo[p - 1]].start), (*after)[by_lo[p - 1]]);
        (*after)[by_hi[k]] = v.samples + starts.upto(last - at(v.end));
    }
}

}  // namespace

// The (grid, samples) pairs summed by grid, sorted by grid.
void sum_by_grid(std::vector<std::pair<uint64_t, uint64_t>>* grids) {
    std::sort(grids->begin(), grids->end());
    std::size_t n = 0;
    for (const auto& g : *grids) {
        if (n > 0 && (*grids)[n - 1].first == g.first) {
            (*grids)[n - 1].second += g.second;
        } else {
            (*grids)[n++] = g;
        }
    }
    grids->resize(n);
}

// For each chain (by its head), the samples of the most samples a set of chains holds whose order
// in the file agrees with their time, the chain among them: each chain of the set lies in the file
// wholly before the next, ends in time before the next starts and samples on the same grid of
// steps (another sensor at the same time samples between ours). A recording that paused holds a
// chain a burst; a longer run of another recording or sensor written among them does not outweigh
// them together. Found by the chains in file order against a tree of the best sets by time: n log n.
std::vector<uint64_t> Planner::chain_weights(const std::vector<uint32_t>& heads) const {
    const std::size_t n = heads.size();
    std::vector<ChainSpan> units(n);
    for (std::size_t c = 0; c < n; ++c) {
        ChainSpan& u = units[c];
        u.start = placed_[first_of(heads[c])].sync;
        u.lo = u.hi = heads[c];
        u.samples = 0;
        for (uint32_t k = heads[c]; k != kNoRun; k = next_of(k)) {
            u.samples += samples_of(k);
            u.end = end_of(k);
            u.lo = std::min(u.lo, k);
            u.hi = std::max(u.hi, k);
        }
    }
    // The chains by their place on the grid of steps, each grid weighed alone.
    const uint32_t step = plan_->step;
    std::vector<uint32_t> by_grid(n);
    for (std::size_t c = 0; c < n; ++c) by_grid[c] = static_cast<uint32_t>(c);
    std::sort(by_grid.begin(), by_grid.end(), [&](uint32_t a, uint32_t b) {
        return units[a].start % step < units[b].start % step ||
               (units[a].start % step == units[b].start % step && a < b);
    });
    std::vector<uint64_t> before(n), after(n);
    std::vector<uint32_t> group;
    for (std::size_t k = 0; k < n;) {
        group.clear();
        const uint64_t grid = units[by_grid[k]].start % step;
        for (; k < n && units[by_grid[k]].start % step == grid; ++k) group.push_back(by_grid[k]);
        weigh(units, group, &before, &after);
    }
    std::vector<uint64_t> weights(n);
    for (std::size_t c = 0; c < n; ++c) weights[c] = before[c] + after[c] - units[c].samples;
    return weights;
}

// The heads of the chains on another grid of steps than the recording's first block that lie
// wholly within the time of the chains on its grid, in order. The DATA block right after the
// leading blocks is the recording's first, written with its header (a damaged time of its own
// spans no other chain): another sensor at the same time samples between its samples, within their time, while a
// clock that stepped leaves the time of the grid it left behind. A grid with any chain outside
// that time is left to the weighing: the file's head may have been cut, and the first block be
// another sensor's run written before ours, whose time then lies within the time of ours.
std::vector<uint32_t> Planner::inside_first_grid(const std::vector<uint32_t>& heads) const {
    std::vector<uint32_t> inside;
    if (run_first_.empty() || placed_[0].block != from_ || !timed(0)) {
        return inside;
    }
    const uint32_t step = plan_->step;
    const uint64_t grid = placed_[0].sync % step;
    const auto chain_end = [&](uint32_t head) {
        uint64_t end = end_of(head);
        for (uint32_t k = head; k != kNoRun; k = next_of(k)) end = end_of(k);
        return end;
    };
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    for (const uint32_t h : heads) {
        const uint64_t start = placed_[first_of(h)].sync;  // copied: the block's fields are packed
        if (start % step != grid) continue;
        lo = std::min(lo, start);
        hi = std::max(hi, chain_end(h));
    }
    // Within a step of either end: its samples lie between ours, a part of a step off.
    const auto within = [&](uint32_t h) {
        const uint64_t start = placed_[first_of(h)].sync;
        return start + step > lo && chain_end(h) < hi + step;
    };
    // The grids with a chain outside that time: such a grid may be the recording's.
    std::vector<uint64_t> reaching;
    for (const uint32_t h : heads) {
        const uint64_t g = placed_[first_of(h)].sync % step;
        if (g != grid && !within(h)) reaching.push_back(g);
    }
    std::sort(reaching.begin(), reaching.end());
    for (const uint32_t h : heads) {
        const uint64_t g = placed_[first_of(h)].sync % step;
        if (g != grid && within(h) && !std::binary_search(reaching.begin(), reaching.end(), g)) inside.push_back(h);
    }
    std::sort(inside.begin(), inside.end());
    return inside;
}

// Whether the chain of the first run in the file opens the recording and is to be placed before
// every other, where another sensor's runs share its time. It opens the recording where its first
// block is the DATA block written with the header right after the leading blocks, its links
// confirm its time (a run of more blocks: one damaged time is no run) and its runs continue each
// other, and no timed run starts before it. A run a part of a step off its grid whose time it
// shares is then another sensor's sampling at once, however many samples that run holds (a
// recording cut short or damaged holds fewer than another's run written into it). Where a run
// starts before the first block, that block may be another's written before ours, or ours with
// the blocks before it cut off: the bytes name no opening, and the chains are weighed as they
// are. Where no run off its grid shares its time (another sensor on the very grid of ours, at a
// high rate) the grid tells nothing, and the chains are weighed as they are too.
bool Planner::opening_chain_first() const {
    if (run_first_.empty() || by_time_.empty() || placed_[0].block != from_ || !timed(0) || blocks_of(0) < 2 ||
        !has(0, kGoesOn)) {
        return false;
    }
    const uint64_t first = placed_[0].sync;  // copied: the block's fields are packed
    if (placed_[first_of(by_time_[0])].sync < first) return false;
    uint64_t end = end_of(0);
    for (uint32_t k = 0; k != kNoRun; k = next_of(k)) end = end_of(k);
    const uint32_t step = plan_->step;
    for (const uint32_t r : by_time_) {
        const uint64_t a = placed_[first_of(r)].sync;
        if (a >= end) break;
        if (a % step != first % step && end_of(r) > first) return true;
    }
    return false;
}

// Whether the grid of the run that opens the recording is the recording's because the recording
// comes back to it: the opening run (the DATA block written with the header, linked to the next,
// no timed run before it) shares its time with a run of more blocks on another grid, and after
// that run in the file a run of more blocks on the opening grid lies in its time too, every run on
// the opening grid later in time than those before it in the file (the same recording; runs of a
// recording joined after it count for nothing here). A clock that stepped back puts a run in the
// time of the run before it, not of both, and stays on its new grid: a run in the time of both
// is another sensor's sampling at once, between our samples.
bool Planner::opening_grid_comes_back() const {
    if (run_first_.empty() || by_time_.empty() || placed_[0].block != from_ || !timed(0) || blocks_of(0) < 2) {
        return false;
    }
    const uint64_t first = placed_[0].sync;  // copied: the block's fields are packed
    if (placed_[first_of(by_time_[0])].sync < first) return false;
    const uint32_t step = plan_->step;
    const uint64_t opening_end = end_of(0);
    uint64_t rival_end = 0;  // the latest end of a run off the grid in the opening run's time
    bool back = false;
    uint64_t grid_end = opening_end;  // the end of the last run on the opening grid so far in the file
    for (std::size_t r = 1; r < run_first_.size() && recording_of(r) == 0; ++r) {
        if (!timed(r)) continue;
        const uint64_t a = placed_[first_of(r)].sync;
        if (a % step != first % step) {
            if (blocks_of(r) > 1 && a < opening_end && end_of(r) > first) rival_end = std::max(rival_end, end_of(r));
            continue;
        }
        // The opening grid's runs lie in the file in their order in time: where they do not, the
        // file was reordered, and a run of it after the rival may have been written there out of
        // its place.
        if (a < grid_end) return false;
        grid_end = end_of(r);
        back = back || (blocks_of(r) > 1 && a < rival_end);
    }
    return back;
}

// Where runs on two grids of steps share their time or meet and the file's evidence does not agree
// on which is the recording, one note gives both readings. Blocks carry no id: another sensor
// sampling at the same time lies a part of a step off our grid, and the recording's grid is named
// by the DATA block written with its header, by the samples each grid holds and by which grid's
// time holds the other's. Where the kept grid is the first block's, holds more samples than the
// other and spans its runs, which are left out, the file decides. Where any of these disagrees
// (the head cut with the first block, the other run written right after the header, or reaching
// past the recording's end) it cannot, and the grid of more samples is kept. Where both are kept,
// one beside the other's end, the recording's clock may have stepped there, or another sensor's
// run lies beside it: said too, as information (the recording's own step is no damage), unless
// the samples' readings show another sensor where the two meet: then the other grid's runs are
// left out, said with their count.
void Planner::note_two_grids() {
    const uint32_t step = plan_->step;
    const std::size_t runs = run_first_.size();
    std::vector<std::pair<uint64_t, uint64_t>> grids;  // grid, kept samples
    for (std::size_t r = 0; r < runs; ++r) {
        if (kept_run(r)) grids.emplace_back(start_of(r) % step, samples_of(r));
    }
    if (grids.empty()) return;
    sum_by_grid(&grids);
    const auto most =
        std::max_element(grids.begin(), grids.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const uint64_t grid = most->first;
    uint64_t lo = UINT64_MAX, hi = 0;
    for (std::size_t r = 0; r < runs; ++r) {
        if (kept_run(r) && start_of(r) % step == grid) lo = std::min(lo, start_of(r)), hi = std::max(hi, end_of(r));
    }
    // The runs on another grid in that time (before any gave samples up to a longer run), the
    // grid that holds most samples in them (a single block may be one damaged time, re-dated
    // later, on no grid of another's).
    // Kept beside an end of that time, within the end bound, it may be the recording whose clock
    // stepped, or another sensor's run before or after it.
    const uint64_t bound = end_bound(0);
    const auto rival = [&](std::size_t r) {
        const uint64_t a = placed_[first_of(r)].sync;
        const uint64_t b = raw_end(r);
        const bool beside = kept_run(r) && ((b <= lo && lo - b <= bound) || (a >= hi && a - hi <= bound));
        return timed(r) && a % step != grid && ((a < hi && b > lo) || beside);
    };
    std::vector<std::pair<uint64_t, uint64_t>> others;  // grid, samples
    std::vector<std::pair<uint64_t, uint64_t>> blocks;  // grid, blocks
    for (std::size_t r = 0; r < runs; ++r) {
        if (!rival(r)) continue;
        others.emplace_back(placed_[first_of(r)].sync % step, samples_of(r));
        blocks.emplace_back(placed_[first_of(r)].sync % step, blocks_of(r));
    }
    if (others.empty()) return;
    sum_by_grid(&others);
    sum_by_grid(&blocks);
    const std::size_t o =
        static_cast<std::size_t>(std::max_element(others.begin(), others.end(),
                                                  [](const auto& x, const auto& y) { return x.second < y.second; }) -
                                 others.begin());
    if (blocks[o].second < 2) return;
    BlockNote n;
    n.kind = BlockNoteKind::two_grids;
    n.sync_was = UINT64_MAX;
    bool inside = true;
    uint64_t left_out = 0;
    std::vector<uint32_t> off;  // its kept runs
    for (std::size_t r = 0; r < runs; ++r) {
        if (!rival(r) || placed_[first_of(r)].sync % step != others[o].first) continue;
        const uint64_t a = placed_[first_of(r)].sync, b = raw_end(r);
        if (n.sync_was == UINT64_MAX) n.block = placed_[first_of(r)].block;
        left_out += kept_run(r) ? 0 : samples_of(r);
        if (kept_run(r)) off.push_back(static_cast<uint32_t>(r));
        n.sync_was = std::min(n.sync_was, a);
        n.sync_end = std::max(n.sync_end, b);
        inside = inside && !kept_run(r) && a + step > lo && b < hi + step;
    }
    // Nothing of it left out: both are kept, as one recording whose clock stepped, unless the
    // readings part where the two grids meet or interleave.
    n.first = left_out == 0;
    if (n.first) part_by_readings(off, grid, &n);
    n.count_was = static_cast<uint32_t>(std::min<uint64_t>(most->second, UINT32_MAX));
    n.count_now = static_cast<uint32_t>(std::min<uint64_t>(others[o].second, UINT32_MAX));
    // The file decides where its first block, the samples each grid holds and the time the other
    // grid's runs lie in all name the kept grid.
    const bool first_names_it = placed_[0].block == from_ && kept_run(0) && start_of(0) % step == grid;
    // Or where the recording comes back to the first block's grid after the other's runs.
    const bool decided = (inside && most->second > others[o].second) || grid_comes_back_;
    if (left_out > 0 && first_names_it && decided) return;
    n.sync_now = lo;
    // Its samples are said lost by the notes of the runs left out, or by this one where the
    // readings set them apart. Read as the recording, the other grid lacks the samples of its time that no run of it holds:
    // its blocks cut, damaged or never written. Said with that reading, not as lost, since the
    // kept reading lacks none of them.
    const uint64_t span = (n.sync_end - n.sync_was) / step;
    n.between = !n.first && span > others[o].second ? span - others[o].second : 0;
    plan_->notes.push_back(n);
}

// Whether the runs `off` on another grid of steps are the recording's own clock stepped or
// another sensor's: `part` where their readings show another sensor, else `cannot_tell` (readings
// that run on may be two still sensors side by side). They are compared where the two grids meet
// or interleave in time: each run's first sample against the recording's (its kept runs on
// `grid`) before it in time, its last against the one after it, where the two lie within two
// steps (further apart a sensor may have moved while it did not log). And a clock that stepped
// leaves the samples written one after the other in the file consecutive samples of one sensor:
// where an `off` run lies in the file right against a run of the recording's grid, their samples
// there are compared one step apart. After a step back by many steps the neighbours in time are
// samples taken far apart while those in the file run on; so `part` only where some meeting
// parts and none runs on. `parts_at`: the time of the first parting sample (in the file first).
// Each run is compared at most four times: n log n in the runs.
recording::ReadingsMeet Planner::grid_readings(const std::vector<uint32_t>& off, std::vector<uint32_t> on,
                                               uint64_t grid, uint64_t* parts_at) const {
    using recording::ReadingsMeet;
    const uint64_t step = plan_->step;
    std::sort(on.begin(), on.end(), [&](uint32_t x, uint32_t y) { return start_of(x) < start_of(y); });
    bool parts = false, joins = false, file_parts = false, file_joins = false;
    uint64_t at_in_file = UINT64_MAX, at_in_time = UINT64_MAX;
    const auto judge = [&](ReadingsMeet m, uint64_t at, bool in_file) {
        uint64_t& first_part = in_file ? at_in_file : at_in_time;
        if (m == ReadingsMeet::part) first_part = std::min(first_part, at);
        (in_file ? file_parts : parts) |= m == ReadingsMeet::part;
        (in_file ? file_joins : joins) |= m == ReadingsMeet::join;
    };
    const auto on_grid = [&](std::size_t q) { return kept_run(q) && start_of(q) % step == grid; };
    for (const uint32_t r : off) {
        const uint64_t a = raw_start(r), b = raw_end(r) - step;  // its first and last sample
        // Its neighbours in the file.
        if (r > 0 && on_grid(r - 1) && adjacent(last_of(r - 1), first_of(r)))
            judge(meet_at(r - 1, raw_end(r - 1) - step, r, a, 1, false), a, true);
        if (r + 1 < run_first_.size() && on_grid(r + 1) && adjacent(last_of(r), first_of(r + 1)))
            judge(meet_at(r, b, r + 1, raw_start(r + 1), 1, false), b, true);
        // Its neighbours in time: the recording's run that starts last before a, and the first
        // sample after b.
        auto it = std::upper_bound(on.begin(), on.end(), a, [&](uint64_t t, uint32_t x) { return t < start_of(x); });
        if (it != on.begin()) {
            const uint32_t q = *(it - 1);
            const uint64_t u = std::min(a - (a - start_of(q)) % step, end_of(q) - step);
            if (a - u < 2 * step) judge(meet_at(q, u, r, a, 0, false), a, false);
        }
        it = std::upper_bound(on.begin(), on.end(), b, [&](uint64_t t, uint32_t x) { return t < start_of(x); });
        uint64_t u = UINT64_MAX;
        uint32_t q = 0;
        const uint64_t within = it == on.begin() ? 0 : b + step - (b + step - start_of(*(it - 1))) % step;
        if (it != on.begin() && within < end_of(*(it - 1))) {
            q = *(it - 1);  // b lies within its time: its sample after b
            u = within;
        } else if (it != on.end()) {
            q = *it;
            u = start_of(q);
        }
        if (u != UINT64_MAX && u - b < 2 * step) judge(meet_at(r, b, q, u, 0, false), b, false);
    }
    *parts_at = file_parts ? at_in_file : at_in_time;
    return (file_parts || parts) && !file_joins && !joins ? ReadingsMeet::part : ReadingsMeet::cannot_tell;
}

// Where the readings of the kept runs `off` on another grid part from the recording's (its kept
// runs on `grid`), those runs are left out, counted in `n`. The first DATA block among them names
// that grid the recording's against the samples each holds (or the file's head was cut): the
// readings show two sensors, not which is the recording's, and the grid of more samples is kept,
// as where the clocks leave one out; the note gives both readings.
void Planner::part_by_readings(const std::vector<uint32_t>& off, uint64_t grid, BlockNote* n) {
    std::vector<uint32_t> on;
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (kept_run(r) && start_of(r) % plan_->step == grid) on.push_back(static_cast<uint32_t>(r));
    }
    n->parted = grid_readings(off, std::move(on), grid, &n->sync_meet) == recording::ReadingsMeet::part;
    if (!n->parted) return;
    if (placed_[0].block == from_ && !off.empty() && off.front() == 0) n->other = from_;
    for (const uint32_t r : off) {
        n->lost += samples_of(r);
        set_apart(r);
    }
}

// Kept run r left out after all, as another sensor's by its readings: no line names it but the
// two grids' one, which counts its samples.
void Planner::set_apart(std::size_t r) {
    taken_.give_back(time_pos(r));
    run_flags_[r] = static_cast<uint8_t>(run_flags_[r] & ~(kKept | kOutOfOrder));
    set_apart_.push_back(static_cast<uint32_t>(r));
}

// A run kept out of the file's order whose samples leave some of the gap in time it stands in
// missing, or that lies beyond an end of the kept time with samples missing between: the
// recording's own blocks moved, with blocks around them lost, or another sensor's run at the same
// time. Where a step spans few sync counts another sensor's samples land on the recording's grid
// often, and the grid tells nothing; the file cannot tell which, and one note gives both readings.
// A run that fills its gap exactly goes on in the samples on both sides and is the recording's.
void Planner::note_part_of_gap() {
    const uint32_t step = plan_->step;
    if (step >= kGridTellsSensors) return;
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if ((run_flags_[r] & kOutOfOrder) == 0) continue;
        const std::size_t at = time_pos(r);
        const std::size_t p = taken_.before(at);
        const std::size_t s = taken_.after(at);
        const uint64_t a = start_of(r);
        const uint64_t b = end_of(r);
        const bool before = p != TakenSet::kNone && a > end_of(by_time_[p]);
        const bool after = s != TakenSet::kNone && b < start_of(by_time_[s]);
        if (!before && !after) continue;
        // Beyond an end a gap longer than a few lost blocks is said as a pause, with its readings.
        const uint64_t gap = s == TakenSet::kNone   ? a - end_of(by_time_[p])
                             : p == TakenSet::kNone ? start_of(by_time_[s]) - b
                                                    : 0;
        if (gap > kEndGapSeconds * kSyncCountsPerSecond) continue;
        BlockNote n;
        n.kind = BlockNoteKind::part_of_gap;
        n.block = placed_[first_of(r)].block;
        n.blocks = static_cast<int64_t>(blocks_of(r));
        n.sync_was = a;
        n.sync_end = b;
        n.count_now = static_cast<uint32_t>(std::min<uint64_t>((b - a) / step, UINT32_MAX));
        n.first = p != TakenSet::kNone && s != TakenSet::kNone;
        n.lost = 0;  // the recording's reading keeps them; the gap's own line says what is missing
        plan_->notes.push_back(n);
    }
}

}  // namespace wmtk::v1file::blockwalk
