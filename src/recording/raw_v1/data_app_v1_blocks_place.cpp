#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the placing of the walk: the runs of linked blocks, each kept
// where its time fits the runs kept before it (the longest first), and plan_blocks, which runs the
// walk.
#include "recording/common/max_tree.h"
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

std::size_t TakenSet::before(std::size_t i) const {
    if (i == 0) return kNone;
    --i;
    std::size_t w = i / 64;
    uint64_t bits = words_[w] & (i % 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (i % 64 + 1)) - 1);
    while (bits == 0) {
        if (w == 0) return kNone;
        --w;
        // Across words with nothing taken, a word of words at a time.
        const std::size_t s = w / 64;
        const uint64_t group = summary_[s] & (w % 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (w % 64 + 1)) - 1);
        if (group == 0) {
            if (s == 0) return kNone;
            w = s * 64;  // the loop steps below this group
            continue;
        }
        w = s * 64 + static_cast<std::size_t>(63 - __builtin_clzll(group));
        bits = words_[w];
    }
    return w * 64 + static_cast<std::size_t>(63 - __builtin_clzll(bits));
}

std::size_t TakenSet::after(std::size_t i) const {
    ++i;
    std::size_t w = i / 64;
    if (w >= words_.size()) return kNone;
    uint64_t bits = words_[w] & (~uint64_t{0} << (i % 64));
    while (bits == 0) {
        ++w;
        if (w >= words_.size()) return kNone;
        const std::size_t s = w / 64;
        const uint64_t group = summary_[s] & (~uint64_t{0} << (w % 64));
        if (group == 0) {
            w = s * 64 + 63;  // the loop steps past this group
            continue;
        }
        w = s * 64 + static_cast<std::size_t>(__builtin_ctzll(group));
        bits = words_[w];
    }
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

int64_t Planner::pos_of(int64_t block) const {
    const auto after = std::lower_bound(copy_runs_.begin(), copy_runs_.end(), block,
                                        [](const BlockSpan& r, int64_t b) { return r.block < b; });
    const int64_t copies = after == copy_runs_.begin() ? 0 : copies_upto_[std::size_t(after - copy_runs_.begin()) - 1];
    return block - from_ - copies;
}

// Candidate i's head as the scan found it.
Head Planner::head(std::size_t i) const {
    const PlacedBlock& r = placed_[i];
    Head h;
    h.sync = r.sync;
    h.count = r.count;
    h.slots = size_ == 0 ? r.count : r.skip;
    h.locked = r.sync_locked();
    h.cut = size_ > 0 && cut_short(r.block);
    return h;
}

// Whether block b's samples follow on from block a's (candidates as the scan found them).
bool Planner::follows(const PlacedBlock& a, const PlacedBlock& b) const {
    if (!plausible_sync(a.sync) || a.count == 0 || a.count > plan_->capacity) return false;
    const uint64_t span = uint64_t{a.count} * plan_->step;
    return a.sync <= UINT64_MAX - span && b.sync == a.sync + span;
}

// The count with which candidate i links to the next candidate (the next block starts one step
// after its last sample), 0 when it does not: the head's, or else the slots its bytes hold (a
// damaged count; a link confirms a count also over slots of padding).
uint32_t Planner::link_count(std::size_t i) const {
    if (i + 1 >= placed_.size()) return 0;
    if (!cuts_.empty() && std::binary_search(cuts_.begin(), cuts_.end(), static_cast<uint32_t>(i + 1))) return 0;
    if (follows(placed_[i], placed_[i + 1])) return placed_[i].count;
    if (size_ == 0) return 0;
    PlacedBlock by_slots = placed_[i];
    by_slots.count = by_slots.skip;
    return follows(by_slots, placed_[i + 1]) ? by_slots.count : 0;
}

// The count of candidate i when it links to no next block: its head's as far as its bytes hold
// samples, or the slots that hold samples when the head names none or more than a block holds.
uint32_t Planner::own_count(std::size_t i) const {
    const Head h = head(i);
    if (size_ == 0) return h.count;
    const bool named = h.count > 0 && h.count <= plan_->capacity;
    return named ? std::min(h.count, h.slots) : h.slots;
}

uint32_t Planner::count_in_run(std::size_t i, std::size_t last) const {
    return i < last ? link_count(i) : own_count(i);
}

uint64_t Planner::samples_of(std::size_t r) const {
    uint64_t n = 0;
    const std::size_t last = last_of(r);
    for (std::size_t i = first_of(r); i <= last; ++i) n += count_in_run(i, last);
    return n;
}

// A run has a time when its first sync is plausible and its samples end before the clock does.
bool Planner::timed(std::size_t r) const {
    const std::size_t last = last_of(r);
    const uint64_t span = uint64_t{own_count(last)} * plan_->step;
    return plausible_sync(placed_[first_of(r)].sync) && span > 0 && placed_[last].sync <= UINT64_MAX - span &&
           other_sensors(r) == nullptr;
}

const Trim* Planner::trim_of(std::size_t r) const {
    const auto it =
        std::lower_bound(trims_.begin(), trims_.end(), r, [](const Trim& t, std::size_t run) { return t.run < run; });
    return it != trims_.end() && it->run == r ? &*it : nullptr;
}

uint64_t Planner::start_of(std::size_t r) const {
    const Trim* t = trim_of(r);
    return placed_[first_of(r)].sync + (t != nullptr ? t->head * plan_->step : 0);
}

uint64_t Planner::end_of(std::size_t r) const {
    const std::size_t last = last_of(r);
    const Trim* t = trim_of(r);
    return placed_[last].sync + uint64_t{own_count(last)} * plan_->step - (t != nullptr ? t->tail * plan_->step : 0);
}

// The place of run r among the timed runs in time order (by first sync, then by file order).
std::size_t Planner::time_pos(std::size_t r) const {
    const uint64_t sync = placed_[first_of(r)].sync;
    const auto it = std::lower_bound(by_time_.begin(), by_time_.end(), r, [&](uint32_t x, std::size_t run) {
        const uint64_t s = placed_[first_of(x)].sync;
        return s < sync || (s == sync && x < run);
    });
    return static_cast<std::size_t>(it - by_time_.begin());
}

// The runs of linked candidates, and those with a time in time order. Each list is counted before
// it is made, so that it takes its size and no more: a recording of single blocks out of place
// holds as many runs as blocks.
void Planner::make_runs() {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < placed_.size(); ++i) runs += i == 0 || link_count(i - 1) == 0 ? 1 : 0;
    run_first_.reserve(runs);
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        if (i == 0 || link_count(i - 1) == 0) run_first_.push_back(static_cast<uint32_t>(i));
    }
    std::size_t with_time = 0;
    for (std::size_t r = 0; r < run_first_.size(); ++r) with_time += timed(r) ? 1 : 0;
    by_time_.reserve(with_time);
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (timed(r)) by_time_.push_back(static_cast<uint32_t>(r));
    }
    const auto earlier = [&](uint32_t a, uint32_t b) {
        const uint64_t sa = placed_[first_of(a)].sync;
        const uint64_t sb = placed_[first_of(b)].sync;
        return sa < sb || (sa == sb && a < b);
    };
    if (!std::is_sorted(by_time_.begin(), by_time_.end(), earlier)) {
        std::sort(by_time_.begin(), by_time_.end(), earlier);
    }
}

// The run whose first sample lies one step after run r's last, wherever it lies in the file (of
// several, the first in the file), or kNoRun: found in the runs by time.
uint32_t Planner::continuation(std::size_t r) const {
    const std::size_t last = last_of(r);
    const uint64_t end = placed_[last].sync + uint64_t{own_count(last)} * plan_->step;  // r is timed
    const auto it = std::lower_bound(by_time_.begin(), by_time_.end(), end,
                                     [&](uint32_t x, uint64_t sync) { return placed_[first_of(x)].sync < sync; });
    return it != by_time_.end() && placed_[first_of(*it)].sync == end ? *it : kNoRun;
}

// Each timed run's continuation, each run continuing at most one (the first in the file that
// ends where it starts): chains of runs in time order, wherever their runs lie in the file. A run
// that goes on in its continuation is marked; the continuation is found again where it is needed.
void Planner::make_chains() {
    run_flags_.assign(run_first_.size(), 0);
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (!timed(r)) continue;
        const uint32_t s = continuation(r);
        if (s == kNoRun || (run_flags_[s] & kContinues) != 0) continue;
        run_flags_[s] |= kContinues;
        run_flags_[r] |= kGoesOn;
    }
}

// Whether the chain from run `head` is another sensor's, sampling at once: one of its runs shares
// sample times with a kept run on another grid of steps that lies in the file between runs of the
// chain. A clock that stepped back once writes all it sampled before the step ahead of all after
// it; a chain that goes on exactly on its own grid on both sides of that run in the file is one
// sensor's, and the kept run another's.
bool Planner::straddles_kept(std::size_t head) const {
    const uint32_t step = plan_->step;
    std::size_t lo = SIZE_MAX;
    std::size_t hi = 0;
    for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) {
        lo = std::min<std::size_t>(lo, r);
        hi = std::max<std::size_t>(hi, r);
    }
    for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) {
        const uint64_t a = start_of(r);
        const uint64_t b = end_of(r);
        const std::size_t at = time_pos(r);
        std::size_t t = taken_.before(at);
        if (t == TakenSet::kNone) t = taken_.after(at);
        for (; t != TakenSet::kNone; t = taken_.after(t)) {
            const std::size_t k = by_time_[t];
            const uint64_t ka = start_of(k);
            if (ka + step > b) break;
            // Sample times of both within each other's: more than meeting at an end.
            if (a + step > end_of(k) || ka % step == a % step) continue;
            if (lo < k && k < hi) return true;
        }
    }
    return false;
}

// The chain from run `head`: its runs most blocks first (of two as many, the earlier in the file),
// each where its time fits the runs kept so far; a run that fits nowhere yet waits, unsaid. Then
// each waiting run once more, beside a kept run of the chain: forward from the first kept one, and
// back from it to the chain's first. `runs` is room for the chain's runs: its runs of more blocks,
// and its single blocks only where they lie thinly spread over the file; else these are marked and
// found in file order after the longer runs, so that a chain of single blocks (every adjacent pair
// swapped) needs no list.
void Planner::place_chain(std::size_t head, std::vector<uint32_t>* runs) {
    if (!has(head, kGoesOn)) {
        place_run(head);
        return;
    }
    if (straddles_kept(head)) {
        for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) leave_out(r);
        return;
    }
    // Counted first, so that the room takes its size and no more.
    std::size_t longer = 0;
    std::size_t singles = 0;
    std::size_t lo = SIZE_MAX;
    std::size_t hi = 0;
    for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) {
        if (blocks_of(r) > 1) {
            ++longer;
            continue;
        }
        ++singles;
        lo = std::min<std::size_t>(lo, r);
        hi = std::max<std::size_t>(hi, r);
    }
    constexpr std::size_t kSpread = 16;  // runs of the file passed at most for each single block
    const bool listed = singles > 0 && (hi - lo) / kSpread >= singles;
    runs->clear();
    runs->reserve(longer + (listed ? singles : 0));
    for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) {
        if (blocks_of(r) > 1 || listed) {
            runs->push_back(r);
        } else {
            run_flags_[r] |= kInChain;
        }
    }
    std::sort(runs->begin(), runs->end(), [&](uint32_t a, uint32_t b) {
        return blocks_of(a) > blocks_of(b) || (blocks_of(a) == blocks_of(b) && a < b);
    });
    waiting_ = true;
    for (const uint32_t r : *runs) place_run(r);
    for (std::size_t r = lo; !listed && singles > 0 && r <= hi; ++r) {
        if (!has(r, kInChain)) continue;
        run_flags_[r] &= static_cast<uint8_t>(~kInChain);
        place_run(r);
    }
    waiting_ = false;
    runs->clear();
    bool kept = false;
    for (uint32_t r = static_cast<uint32_t>(head); r != kNoRun; r = next_of(r)) {
        if (kept_run(r)) {
            kept = true;
        } else if (kept) {
            place_run(r);
        } else {
            runs->push_back(r);
        }
    }
    for (std::size_t k = runs->size(); k-- > 0;) place_run((*runs)[k]);
}

// The chains, those of the largest set whose order in the file agrees with their time first (within
// it, and of two sets as large, most samples first; of two as many, the one whose first run is
// earlier in the file), each kept where its time fits those kept before it; then the candidates
// become the kept blocks.
void Planner::place() {
    make_runs();
    if (cut_rivals()) {
        run_first_.clear();
        by_time_.clear();
        make_runs();
    }
    judge_rivals();
    kept_in_.assign(joins_.size() + 1, KeptSpan{});
    taken_ = TakenSet(by_time_.size());
    make_chains();
    {
        struct __attribute__((packed)) Chain {
            uint64_t weight;  // samples of the most whose order in the file agrees with their time, with it
            uint64_t samples;
            uint32_t head;
        };
        static_assert(sizeof(Chain) == 20);
        std::size_t heads_n = 0;
        for (const uint32_t r : by_time_) heads_n += (run_flags_[r] & kContinues) == 0 ? 1 : 0;
        std::vector<uint32_t> heads;
        heads.reserve(heads_n);
        for (std::size_t r = 0; r < run_first_.size(); ++r) {
            if (timed(r) && (run_flags_[r] & kContinues) == 0) heads.push_back(static_cast<uint32_t>(r));
        }
        const std::vector<uint64_t> weights = chain_weights(heads);
        std::vector<Chain> order;
        order.reserve(heads.size());
        for (std::size_t c = 0; c < heads.size(); ++c) {
            uint64_t n = 0;
            for (uint32_t k = heads[c]; k != kNoRun; k = next_of(k)) n += samples_of(k);
            order.push_back(Chain{weights[c], n, heads[c]});
        }
        // The samples of every chain on each grid of steps: another sensor at the same time
        // samples between ours, on a grid of its own, and where its run holds more samples than
        // ours in the file's order (ours reordered or cut among bursts) it is not the recording for
        // that: the grid that holds most samples goes first.
        const uint32_t step = plan_->step;
        std::vector<std::pair<uint64_t, uint64_t>> grids;  // grid, samples
        grids.reserve(order.size());
        for (const Chain& c : order) grids.emplace_back(placed_[first_of(c.head)].sync % step, uint64_t{c.samples});
        sum_by_grid(&grids);
        const auto grid_samples = [&](const Chain& c) {
            const uint64_t g = placed_[first_of(c.head)].sync % step;
            return std::lower_bound(grids.begin(), grids.end(), std::make_pair(g, uint64_t{0}))->second;
        };
        // Sorted in place (no room taken beside the list): heads are unique, and ties go to the
        // chain of more samples, then to the earlier one.
        const std::vector<uint32_t> inside = inside_first_grid(heads);
        const auto later = [&](const Chain& c) { return std::binary_search(inside.begin(), inside.end(), c.head); };
        // The chain that opens the recording goes first.
        const bool opening = opening_chain_first();
        const auto opens = [&](const Chain& c) { return opening && c.head == 0; };
        // The opening grid named as the recording's by a run back on it: its chains go first.
        grid_comes_back_ = opening_grid_comes_back();
        const uint64_t opening_grid = placed_.empty() ? 0 : placed_[0].sync % step;
        const auto named = [&](const Chain& c) {
            return grid_comes_back_ && placed_[first_of(c.head)].sync % step == opening_grid;
        };
        std::sort(order.begin(), order.end(), [&](const Chain& a, const Chain& b) {
            if (opens(a) != opens(b)) return opens(a);
            if (named(a) != named(b)) return named(a);
            if (later(a) != later(b)) return later(b);
            const uint64_t ga = grid_samples(a);
            const uint64_t gb = grid_samples(b);
            if (ga != gb) return ga > gb;
            if (a.weight != b.weight) return a.weight > b.weight;
            return a.samples > b.samples || (a.samples == b.samples && a.head < b.head);
        });
        std::vector<uint32_t> chain;
        for (const Chain& c : order) place_chain(c.head, &chain);
    }
    keep_far_beside();
    // Runs on two grids that the readings part are left out before any line names them.
    note_two_grids();
    note_out_of_order();
    note_part_of_gap();
    settle_order();
    note_same_times();
    keep_all();
}

// What keeping the runs needs of their order in time, a byte a run, before the candidates are
// written over; the runs in time order are let go.
void Planner::settle_order() {
    const std::size_t runs = run_first_.size();
    run_flags_.assign(runs, 0);
    for (const uint32_t r : by_time_) run_flags_[r] |= kTimed;
    for (const uint32_t r : paused_) run_flags_[r] |= kPaused;
    for (const uint32_t r : set_apart_) run_flags_[r] |= kSetApart;
    paused_.clear();
    paused_.shrink_to_fit();
    const std::size_t first = by_time_.empty() ? TakenSet::kNone : taken_.taken(0) ? 0 : taken_.after(0);
    for (std::size_t t = first; t != TakenSet::kNone; t = taken_.after(t)) run_flags_[by_time_[t]] |= kKept;
    if (first != TakenSet::kNone) run_flags_[by_time_[first]] |= kFirstInTime;
    for (std::size_t t = first; t != TakenSet::kNone;) {
        const std::size_t r = by_time_[t];
        const std::size_t next = taken_.after(t);
        if (next == TakenSet::kNone) {
            run_flags_[r] |= kLastInTime;
            break;
        }
        // The kept runs after r in the file up to the next kept one: each such stretch is passed once.
        std::size_t f = r + 1;
        while (f < runs && !kept_run(f)) ++f;
        if (f == by_time_[next]) run_flags_[r] |= kNextInFile;
        t = next;
    }
    by_time_.clear();
    by_time_.shrink_to_fit();
    taken_ = TakenSet(0);
}

// Run r, a timed one, where its time puts it among the runs kept so far.
void Planner::place_run(std::size_t r) {
    forget_far(r);
    const std::size_t at = time_pos(r);
    const std::size_t p = taken_.before(at);
    const std::size_t s = taken_.after(at);
    if (p == TakenSet::kNone && s == TakenSet::kNone) {
        accept(r, true);  // the first run placed
        return;
    }
    if (p == TakenSet::kNone) {
        place_at_end(r, by_time_[s], false);
    } else if (s == TakenSet::kNone) {
        place_at_end(r, by_time_[p], true);
    } else if (!fits_between(r, by_time_[p], by_time_[s])) {
        leave_out(r);
    }
}

// Whether the samples of a single block in a gap [from, to) lie where one flipped bit of its sync
// would put a block that stood right against either side, or whole blocks from it within the end
// bound (a few blocks lost). Further away every time lies within a block of a place whole blocks
// from a side, so one flipped bit would often explain a genuine block after a pause.
bool Planner::flipped_in_gap(std::size_t r, uint64_t from, uint64_t to) const {
    const std::size_t i = first_of(r);
    if (last_of(r) != i) return false;
    const uint64_t sync = placed_[i].sync;
    const uint64_t span = uint64_t{own_count(i)} * plan_->step;
    if (span == 0 || sync < from || to < span || sync > to - span) return false;
    const uint64_t bound = end_bound(0);
    // Whole full blocks from a side, within the bound, it stands where a few lost blocks leave it
    // with no flipped bit: one flipped bit moves it by a power of two, never by whole blocks where
    // a full block's span is not one (24 samples a block).
    const uint64_t full = uint64_t{plan_->capacity} * plan_->step;
    if ((full & (full - 1)) != 0) {
        for (const uint64_t lost : {sync - from, to - span - sync}) {
            if (lost > 0 && lost % full == 0 && lost <= bound) return false;
        }
    }
    const uint64_t after_whole = from + (sync - from) / span * span;
    const uint64_t before_whole = to - span - (to - span - sync) / span * span;
    const uint64_t near[] = {from, to - span};
    const uint64_t whole[] = {after_whole, after_whole + span, before_whole, before_whole - span};
    for (const uint64_t at : near) {
        if (one_bit_apart(sync, at)) return true;
    }
    const auto apart = [](uint64_t x, uint64_t y) { return x > y ? x - y : y - x; };
    for (const uint64_t at : whole) {
        const bool few = std::min(apart(at, from), apart(at, to - span)) <= bound;
        if (few && one_bit_apart(sync, at)) return true;
    }
    return false;
}

// Run r between the kept runs p and s (in time): kept when its samples share no time with theirs
// and it lies a whole number of steps from both, or right against one of them (out of the file's
// order too), or it is a run of more blocks that lies there in the file's order (a recorder whose
// clock stepped); such a run gives up the samples that lie in their time. True when kept.
bool Planner::fits_between(std::size_t r, std::size_t p, std::size_t s) {
    const uint32_t step = plan_->step;
    const bool in_order = first_of(p) < first_of(r) && first_of(s) > first_of(r);
    const uint64_t from = end_of(p);
    const uint64_t to = start_of(s);
    const uint64_t a = start_of(r);
    const uint64_t b = end_of(r);
    // Where s continues p there is no room: nothing of ours lies between two samples a step apart.
    if (to <= from) return false;
    // Where s lies on p's grid of steps, a run off it between them is no clock that stepped (it would
    // have stepped back onto the grid at s): another sensor's, sampling between ours.
    const bool off_grid = (to - from) % step == 0 && (a > from ? a - from : from - a) % step != 0;
    // Sample times: the run's first after p's last, its last before s's first.
    const bool clear_before = a + step > from;
    const bool clear_after = b - step < to;
    if (clear_before && clear_after) {
        // A run of more blocks in the file's order may stand off the grid: its clock stepped. Right
        // against one side it goes on exactly in that side's samples, and the other side's grid
        // tells nothing of it (that side may be another sensor's run, or lie beyond a step of the
        // clock).
        const bool whole =
            a >= from && b <= to && ((a - from) % step == 0 || b == to) && ((to - b) % step == 0 || a == from);
        // Right against a kept run it continues that run: no flipped bit is needed to explain it.
        const bool flipped = a != from && b != to && flipped_in_gap(r, from, to);
        if (flipped || !((in_order && blocks_of(r) > 1 && !off_grid) || whole)) return false;
        accept(r, in_order);
        // Right before a run kept after a pause it is where the recording resumed: the pause ends
        // here.
        if (b == to && std::find(paused_.begin(), paused_.end(), static_cast<uint32_t>(s)) != paused_.end()) {
            paused_.push_back(static_cast<uint32_t>(r));
        }
        return true;
    }
    // A clock that stepped back once puts a run in the time of the run before it, not of both:
    // one in the time of both is another's (another sensor's at the same time).
    if (!in_order || off_grid || blocks_of(r) < 2 || (!clear_before && !clear_after)) return false;
    const uint64_t head = clear_before ? 0 : (from - step - a) / step + 1;
    const uint64_t tail = clear_after ? 0 : (b - step - to) / step + 1;
    if (head + tail >= samples_of(r)) return false;
    trims_.insert(
        std::lower_bound(trims_.begin(), trims_.end(), r, [](const Trim& t, std::size_t run) { return t.run < run; }),
        Trim{static_cast<uint32_t>(r), placed_[first_of(p)].block, placed_[first_of(s)].block, head, tail});
    accept(r, true);
    return true;
}

// Run r kept at its time; a run out of the file's order is marked, to be said once every run is
// placed.
void Planner::accept(std::size_t r, bool in_order) {
    taken_.take(time_pos(r));
    run_flags_[r] |= static_cast<uint8_t>(kKept | (in_order ? 0 : kOutOfOrder));
    KeptSpan& span = kept_in_[recording_of(r)];
    span.lo = std::min(span.lo, r);
    span.hi = std::max(span.hi, r);
}

// The runs kept out of the file's order, each said in file order with the kept run after it in
// time.
void Planner::note_out_of_order() {
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if ((run_flags_[r] & kOutOfOrder) == 0) continue;
        const std::size_t t = taken_.after(time_pos(r));
        BlockNote n;
        n.kind = BlockNoteKind::out_of_order;
        n.block = placed_[first_of(r)].block;
        n.blocks = static_cast<int64_t>(blocks_of(r));
        n.other = t != TakenSet::kNone ? int64_t{placed_[first_of(by_time_[t])].block} : -1;
        n.sync_was = placed_[first_of(r)].sync;
        n.count_was = n.blocks == 1 ? placed_[first_of(r)].count : static_cast<uint32_t>(samples_of(r));
        std::vector<OutOfOrderStretch>& stretches = plan_->out_of_order;
        if (stretches.empty() || !stretches.back().extend(n)) stretches.push_back(OutOfOrderStretch::of(n));
    }
}

}  // namespace wmtk::v1file::blockwalk

namespace wmtk::v1file {

namespace {

// A note for each gap between two kept blocks (samples missing) that the notes between them in the
// file (or of the block before it) do not name samples lost for, and each pause. A note's samples
// stand in one gap only: a block lost between two in the file is credited to the gap whose sides
// lie nearest each other in the file first, and what it said beyond that gap to the next. `notes`
// is sorted by block.
void note_gaps(BlockPlan* plan) {
    const uint32_t step = plan->step;
    struct Gap {
        std::size_t k;  // kept[k - 1] and kept[k] are its sides
        int64_t span;   // blocks between its sides in the file
    };
    std::vector<Gap> order;
    for (std::size_t k = 1; k < plan->kept.size(); ++k) {
        const PlacedBlock& a = plan->kept[k - 1];
        const PlacedBlock& b = plan->kept[k];
        if (b.sync < a.end(step) || (b.sync - a.end(step)) / step == 0) continue;
        order.push_back(Gap{k, b.block > a.block ? int64_t{b.block} - a.block : INT64_MAX});
    }
    std::stable_sort(order.begin(), order.end(), [](const Gap& x, const Gap& y) { return x.span < y.span; });
    // The stretches of time the kept blocks hold without a gap, and whether one holds [from, to).
    std::vector<std::pair<uint64_t, uint64_t>> held;
    for (const PlacedBlock& k : plan->kept) {
        if (!held.empty() && held.back().second == k.sync) {
            held.back().second = k.end(step);
        } else {
            held.emplace_back(k.sync, k.end(step));
        }
    }
    const auto in_kept = [&](uint64_t from, uint64_t to) {
        auto it = std::upper_bound(held.begin(), held.end(), std::make_pair(from, UINT64_MAX));
        return it != held.begin() && (--it)->second >= to;
    };
    // The samples each note said lost that no gap took yet (another sensor's run left out on its
    // readings holds none of a gap's).
    std::vector<uint64_t> left(plan->notes.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Samples at the times of an overlap's longer run, or another sensor's, are no gap's.
        const BlockNoteKind k = plan->notes[i].kind;
        left[i] = k != BlockNoteKind::overlap && k != BlockNoteKind::two_grids && k != BlockNoteKind::other_sensor
                      ? plan->notes[i].lost
                      : 0;
    }
    std::vector<BlockNote> gaps;
    for (const Gap& g : order) {
        const PlacedBlock& a = plan->kept[g.k - 1];
        const PlacedBlock& b = plan->kept[g.k];
        const uint64_t lost = (b.sync - a.end(step)) / step;
        const auto from = std::lower_bound(plan->notes.begin(), plan->notes.end(), a.block,
                                           [](const BlockNote& n, int64_t block) { return n.block < block; });
        // The samples the notes between them say lost: a gap wider than they hold is said beyond them.
        uint64_t said = 0;
        for (auto n = from; n != plan->notes.end() && n->block < b.block && said < lost; ++n) {
            uint64_t& l = left[static_cast<std::size_t>(n - plan->notes.begin())];
            // A run whose links confirm a time that kept blocks hold throughout holds samples of
            // that time (given way to those blocks), none of this gap's. A run timed outside the
            // kept time may be the gap's own with a damaged time, and stands for it.
            const bool elsewhere = n->kind == BlockNoteKind::run_unplaced && in_kept(n->sync_was, n->sync_end);
            const uint64_t take = elsewhere ? 0 : std::min(l, lost - said);
            said += take;
            l -= take;
        }
        // The mark was set against the kept run beside it then; runs placed later may have filled
        // most of that gap, so the gap left to the block before it in time decides.
        const bool paused = b.paused() && b.sync - a.end(step) > blockwalk::kEndGapSeconds * kSyncCountsPerSecond;
        // A pause is said with its readings even where blocks in the gap said their samples.
        if (said >= lost && !paused) continue;
        BlockNote n;
        n.kind = paused ? BlockNoteKind::pause : BlockNoteKind::gap;
        n.block = b.block;
        n.other = a.block;
        n.sync_was = a.end(step);
        n.sync_now = b.sync;
        n.lost = paused ? lost : lost - said;
        n.count_was = paused ? 0 : static_cast<uint32_t>(std::min<uint64_t>(said, UINT32_MAX));
        n.lost_exact = (b.sync - a.end(step)) % step == 0;
        gaps.push_back(n);
    }
    plan->notes.insert(plan->notes.end(), gaps.begin(), gaps.end());
}

}  // namespace

bool plan_blocks(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, int64_t from,
                 BlockPlan* plan) {
    *plan = BlockPlan{};
    plan->end = end;
    if (step == 0) return false;
    blockwalk::Planner planner(f, end, sample_size, step, from, plan);
    if (!planner.scan()) return false;
    planner.place();
    planner.settle();
    // The count most blocks hold; ties go to the larger.
    std::vector<uint32_t> tally(plan->capacity + 1, 0);
    for (const PlacedBlock& k : plan->kept) {
        if (k.count <= plan->capacity) ++tally[k.count];
    }
    for (uint32_t n = plan->capacity; n > 0; --n) {
        if (tally[n] > tally[plan->samples_per_block]) plan->samples_per_block = n;
    }
    planner.settle_runs();
    planner.settle_copies_at_ends();
    const auto by_block = [](const BlockNote& a, const BlockNote& b) { return a.block < b.block; };
    std::stable_sort(plan->notes.begin(), plan->notes.end(), by_block);
    std::sort(plan->out_of_order.begin(), plan->out_of_order.end(),
              [](const OutOfOrderStretch& a, const OutOfOrderStretch& b) { return a.block < b.block; });
    if (sample_size > 0) {
        note_gaps(plan);
        std::stable_sort(plan->notes.begin(), plan->notes.end(), by_block);
    }
    return true;
}

}  // namespace wmtk::v1file
