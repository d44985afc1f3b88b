#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the walk's rules for runs and blocks that do not place as they
// stand: a run at an end of the kept time, a run left out, a single block re-dated by its
// neighbours, a count mended from the next block; and the kept blocks written over the
// candidates, in time order.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

namespace {

// Whether the sync bytes that differ from `at` all hold one value written over them: 0x00 or
// 0xFF, or the same value in two bytes or more.
bool filled_bytes(uint64_t sync, uint64_t at) {
    int differ = 0;
    int value = -1;
    for (int k = 0; k < 8; ++k) {
        const int mine = static_cast<int>((sync >> (8 * k)) & 0xFF);
        if (mine == static_cast<int>((at >> (8 * k)) & 0xFF)) continue;
        if (value >= 0 && mine != value) return false;
        value = mine;
        ++differ;
    }
    return differ >= 2 || value == 0x00 || value == 0xFF;
}

}  // namespace

// Whether one damaged time turns `at` into the head's `sync`: a flipped bit, bytes written over,
// or a value no clock of a recording holds.
bool Planner::one_damaged_time(uint64_t sync, uint64_t at) const {
    return one_bit_apart(sync, at) || !plausible_sync(sync) || filled_bytes(sync, at);
}

// The widest gap (sync counts) across which a run at an end of the kept time is kept, with
// `between` blocks between it and its neighbour in the file.
uint64_t Planner::end_bound(int64_t between) const {
    const uint64_t blocks = kEndGapBlocks + static_cast<uint64_t>(std::max<int64_t>(between, 0));
    return std::max(kEndGapSeconds * kSyncCountsPerSecond, blocks * plan_->capacity * plan_->step);
}

// The blocks in the file between run r and the kept run `near` beside it (`after` it, else before).
int64_t Planner::blocks_between(std::size_t r, std::size_t near, bool after) const {
    const int64_t mine = pos_of(placed_[after ? first_of(r) : last_of(r)].block);
    const int64_t theirs = pos_of(placed_[after ? last_of(near) : first_of(near)].block);
    return (mine > theirs ? mine - theirs : theirs - mine) - 1;
}

// Whether single block r starts off its kept neighbour's grid (`against`: where it would start on
// it) by less than its samples last, by a step no damaged time explains: the sensor's clock stepped
// there (a resync), so the block stands at its own time.
bool Planner::clock_stepped(std::size_t r, uint64_t against) const {
    if (blocks_of(r) != 1) return false;
    const uint64_t sync = placed_[first_of(r)].sync;
    const uint64_t off = sync > against ? sync - against : against - sync;
    return off < end_of(r) - start_of(r) && !one_damaged_time(sync, against);
}

// Run r beyond the kept time: after the kept run `near` (`after`), else before it. A run of more
// blocks in the file's order, or a single block whose clock stepped, gives up the samples in near's
// time; a single block one flipped bit from right against near is left to be re-dated. A run whose
// place in the file agrees with its time against every kept run is the recording resumed: kept
// whatever its gap, which is said as a pause when it is longer than the end bound. A run whose
// place contradicts its time is kept right against near, or on near's grid where its links confirm
// its time or it lies whole full blocks from near within the end bound.
bool Planner::place_at_end(std::size_t r, std::size_t near, bool after) {
    const uint32_t step = plan_->step;
    const bool in_order = after ? first_of(near) < first_of(r) : first_of(near) > first_of(r);
    const uint64_t a = start_of(r);
    const uint64_t b = end_of(r);
    const uint64_t edge = after ? end_of(near) : start_of(near);
    const bool shares = after ? a + step <= edge : b - step >= edge;
    const uint64_t against = after ? edge : edge - (b - a);
    if (shares) {
        if (!in_order || (blocks_of(r) < 2 && !clock_stepped(r, against))) {
            leave_out(r);
            return false;
        }
        const uint64_t give = after ? (edge - step - a) / step + 1 : (b - step - edge) / step + 1;
        if (give >= samples_of(r)) {
            leave_out(r);
            return false;
        }
        const uint32_t by = placed_[first_of(near)].block;
        trims_.insert(std::lower_bound(trims_.begin(), trims_.end(), r,
                                       [](const Trim& t, std::size_t run) { return t.run < run; }),
                      Trim{static_cast<uint32_t>(r), by, by, after ? give : 0, after ? 0 : give});
        accept(r, true);
        return true;
    }
    const uint64_t gap = after ? (a >= edge ? a - edge : 0) : (b <= edge ? edge - b : 0);
    const bool whole = after ? a >= edge && (a - edge) % step == 0 : b <= edge && (edge - b) % step == 0;
    // Right against near a block needs no damage to explain it.
    const bool exact = whole && gap == 0;
    const bool single = blocks_of(r) == 1;
    if (single && !exact && (one_bit_apart(placed_[first_of(r)].sync, against) || flipped_beside(first_of(r)))) {
        leave_out(r);
        return false;
    }
    // Its place in the file against every kept run of its recording: all of them before it (after
    // it) in the file. Another recording joined on is weighed by its own runs alone.
    const KeptSpan& mine = kept_in_[recording_of(r)];
    const bool agrees = mine.lo == SIZE_MAX || (after ? mine.hi < r : mine.lo > r);
    // Away from its place in the file a run is kept right against near, or on near's grid of steps
    // where its links confirm its time (a run of blocks, or one of a chain): sharing no time with
    // the kept runs, its place cannot tell a burst of the recording written out of the file's order
    // from another recording's data on the same clock, so it keeps its time and is said.
    const bool linked = blocks_of(r) > 1 || has(r, kGoesOn) || has(r, kContinues);
    // A block whole full blocks from near, within the end bound, stands where a few lost blocks
    // leave it: no flipped bit moves it there where a full block's span is no power of two. After
    // the file's cut last block the lost blocks start where the samples it names end.
    const uint64_t full = uint64_t{plan_->capacity} * step;
    const PlacedBlock& end_block = placed_[last_of(near)];
    const bool cut_before = after && head(last_of(near)).cut && end_block.count <= plan_->capacity;
    const uint64_t named_end = cut_before ? end_block.sync + uint64_t{end_block.count} * step : edge;
    const uint64_t lost_gap = a >= named_end ? a - named_end : gap;
    const bool lost_blocks =
        whole && (full & (full - 1)) != 0 && lost_gap % full == 0 && gap <= end_bound(blocks_between(r, near, after));
    // Right beside near in the file, on the side its time puts it, and on its grid of steps: its
    // place agrees with its time against the run it goes on from (the runs elsewhere may be
    // clusters moved), as a run in the file's order does against every kept run.
    const bool goes_on = whole && (after ? near + 1 == r : r + 1 == near) && recording_of(near) == recording_of(r);
    if (!agrees && !exact && !(whole && linked) && !lost_blocks && !goes_on) {
        // Whole full blocks from near beyond the bound, away from its place in the file: the file
        // cannot tell the recording's block with the blocks between lost from another recording's
        // on the same clock. Left out, with both readings said (unless its neighbour in the file
        // turns out to be the kept run across that gap: keep_far_beside).
        if (single && whole && (full & (full - 1)) != 0 && lost_gap % full == 0 && gap > 0) {
            const int64_t by = placed_[after ? last_of(near) : first_of(near)].block;
            const FarReading f{static_cast<uint32_t>(r), by, after ? edge : b, after ? a : edge};
            far_.insert(std::lower_bound(far_.begin(), far_.end(), r,
                                         [](const FarReading& x, std::size_t run) { return x.run < run; }),
                        f);
        }
        leave_out(r);
        return false;
    }
    if (gap > end_bound(blocks_between(r, near, after))) paused_.push_back(static_cast<uint32_t>(after ? r : near));
    accept(r, agrees);
    return true;
}

// Whether single block r stands in the file right beside the kept run `near` on the side its time
// puts it (before it when `after` is false): near's edge block is the nearest DATA block there
// (copies passed over), or the block right beside r repeats that block byte for byte (of a block
// and its copy, the file cannot always tell which stood there first).
bool Planner::beside_in_file(std::size_t r, std::size_t near, bool after) const {
    if (recording_of(near) != recording_of(r)) return false;
    if (after ? near + 1 == r : r + 1 == near) return true;
    const int64_t beside = int64_t{placed_[first_of(r)].block} + (after ? -1 : 1);
    if (beside < from_ || beside > end_.last_whole) return false;
    uint8_t mine[kBlockSize];
    uint8_t theirs[kBlockSize];
    std::size_t got_mine = 0;
    std::size_t got_theirs = 0;
    return reader_.copy_of(beside, mine, &got_mine) &&
           reader_.copy_of(placed_[after ? last_of(near) : first_of(near)].block, theirs, &got_theirs) &&
           got_mine == got_theirs && std::memcmp(mine, theirs, got_mine) == 0;
}

// The single blocks left out beyond an end of the kept time, whole full blocks from it and away
// from their place in the file against the kept runs elsewhere, once every chain is placed: one
// that stands in the file right beside the kept run that borders that end, on the side its time
// puts it, goes on with it, as blocks lost between two neighbours in the file leave them, and is
// kept at its time; the samples between are said as a gap. Read as another recording's, its block
// would have been written right beside the run that opens (or closes) the recording's kept time,
// on its grid, whole blocks of samples from it.
void Planner::keep_far_beside() {
    const uint64_t full = uint64_t{plan_->capacity} * plan_->step;
    for (std::size_t k = 0; k < far_.size();) {
        const std::size_t r = far_[k].run;
        const std::size_t at = time_pos(r);
        const std::size_t p = taken_.before(at);
        const std::size_t s = taken_.after(at);
        const bool after = s == TakenSet::kNone;
        const std::size_t near = after ? (p == TakenSet::kNone ? SIZE_MAX : by_time_[p]) : by_time_[s];
        const bool beyond = near != SIZE_MAX && (after || p == TakenSet::kNone);
        const bool beside = beyond && beside_in_file(r, near, after);
        const uint64_t a = start_of(r);
        const uint64_t b = end_of(r);
        const uint64_t gap = !beside ? 0
                             : after ? (a > end_of(near) ? a - end_of(near) : 0)
                                     : (start_of(near) > b ? start_of(near) - b : 0);
        const uint64_t against = !beside ? 0 : after ? end_of(near) : start_of(near) - (b - a);
        if (gap == 0 || gap % full != 0 || one_bit_apart(placed_[first_of(r)].sync, against) ||
            flipped_beside(first_of(r))) {
            ++k;
            continue;
        }
        far_.erase(far_.begin() + static_cast<std::ptrdiff_t>(k));
        if (gap > end_bound(blocks_between(r, near, after))) paused_.push_back(static_cast<uint32_t>(after ? r : near));
        accept(r, false);
    }
}

// The reading of run r as the recording's lost blocks, made when it was placed before.
void Planner::forget_far(std::size_t r) {
    const auto it =
        std::lower_bound(far_.begin(), far_.end(), r, [](const FarReading& x, std::size_t run) { return x.run < run; });
    if (it != far_.end() && it->run == r) far_.erase(it);
}

// Whether one flipped bit of single candidate i's sync puts it right against a neighbour in the
// file: its time is damaged, not a pause.
bool Planner::flipped_beside(std::size_t i) const {
    const uint64_t step = plan_->step;
    const uint64_t sync = placed_[i].sync;
    if (i > 0 && adjacent(i - 1, i)) {
        const uint64_t from = placed_[i - 1].sync;
        const uint64_t span = uint64_t{own_count(i - 1)} * step;
        if (plausible_sync(from) && from <= UINT64_MAX - span && one_bit_apart(sync, from + span)) return true;
    }
    if (i + 1 < placed_.size() && adjacent(i, i + 1)) {
        const uint64_t to = placed_[i + 1].sync;
        const uint64_t span = uint64_t{own_count(i)} * step;
        if (to >= span && one_bit_apart(sync, to - span)) return true;
    }
    return false;
}

// Run r left out: a run of more blocks is said at once (unless it waits for its chain); a single
// block's line waits until it is clear that its neighbours do not re-date it.
void Planner::leave_out(std::size_t r) {
    if (waiting_ || blocks_of(r) == 1) return;
    BlockNote n;
    n.kind = BlockNoteKind::run_unplaced;
    n.block = placed_[first_of(r)].block;
    n.blocks = static_cast<int64_t>(blocks_of(r));
    n.sync_was = start_of(r);
    n.sync_end = end_of(r);
    n.lost = samples_of(r);
    plan_->notes.push_back(n);
}

// Where single block i (run r, left out) stands when one damaged time explains its sync: between
// its neighbours in the file, both kept and next to each other in time, when it fills exactly
// their room (whole steps, no more than a block holds, and every slot that holds a sample inside
// it); at an end, right against its only neighbour when one flipped bit explains it (any other
// time there is a pause of the recording's own, or no time a clock holds).
bool Planner::redate(std::size_t i, std::size_t r, uint64_t* sync, uint32_t* count, uint32_t* lost) const {
    const uint32_t step = plan_->step;
    const Head h = head(i);
    const bool prev = i > 0 && kept_ > 0 && last_kept_ == i - 1 && kept_run(r - 1) && adjacent(i - 1, i);
    const bool next = i + 1 < placed_.size() && kept_run(r + 1) && adjacent(i, i + 1);
    *lost = 0;
    // Run r is not kept: the next kept run in the file after r - 1 is r + 1.
    if (prev && next && has(r - 1, kNextInFile)) {
        const uint64_t from = placed_[kept_ - 1].end(step);
        const uint64_t to = start_of(r + 1);
        if (to <= from || (to - from) % step != 0 || (to - from) / step > plan_->capacity) return false;
        if (!one_damaged_time(h.sync, from)) return false;
        const auto room = static_cast<uint32_t>((to - from) / step);
        // It fills the room: every slot that holds a sample lies in it.
        if (h.slots > room) return false;
        *count = std::max(std::min(room, h.count), std::min(room, h.slots));
        *lost = room - *count;
        *sync = from;
        return *count > 0;
    }
    const uint32_t own = own_count(i);
    if (own == 0) return false;
    if (prev && !next && has(r - 1, kLastInTime)) {
        const uint64_t from = placed_[kept_ - 1].end(step);
        if (!one_bit_apart(h.sync, from) || from > UINT64_MAX - uint64_t{own} * step) return false;
        *sync = from;
        *count = own;
        return true;
    }
    if (next && kept_ == 0 && has(r + 1, kFirstInTime) && own == h.count) {
        const uint64_t to = start_of(r + 1);
        if (to < uint64_t{own} * step || !plausible_sync(to - uint64_t{own} * step) ||
            !one_bit_apart(h.sync, to - uint64_t{own} * step)) {
            return false;
        }
        *sync = to - uint64_t{own} * step;
        *count = own;
        return true;
    }
    return false;
}

// The count of block i, the last of kept run r, which holds `own` by its head: what lies between
// it and the next block in the file when that one is the next kept in time, a whole number of
// steps later, within a block's samples, the room holds every slot that holds a sample, and the
// head is damaged. A head naming exactly the slots that hold samples is a block cut short before a
// pause: it keeps its count. `lost`: samples the room holds that its bytes do not.
uint32_t Planner::mended_count(std::size_t i, std::size_t r, uint32_t own, uint32_t* lost) const {
    *lost = 0;
    if (i + 1 >= placed_.size() || !adjacent(i, i + 1) || !kept_run(r + 1) || !has(r, kNextInFile)) return own;
    const uint32_t step = plan_->step;
    const uint64_t sync = placed_[i].sync;
    const uint64_t to = start_of(r + 1);
    if (to <= sync || (to - sync) % step != 0 || (to - sync) / step > plan_->capacity) return own;
    const auto room = static_cast<uint32_t>((to - sync) / step);
    const Head h = head(i);
    // The room holds every slot that holds a sample, and more than the head names.
    if (room <= own || h.slots > room || (h.count > 0 && h.count == h.slots)) return own;
    const uint32_t count = std::max(std::min(room, h.count), std::min(room, h.slots));
    *lost = room - count;
    return count;
}

// Candidate i kept from `sync` with `count` samples, its first `skip` and last `drop_tail` given
// to longer runs, written over the candidates passed. `lost`: samples its room holds that its
// bytes do not.
void Planner::keep(std::size_t i, uint64_t sync, uint32_t count, uint32_t skip, uint32_t lost, uint32_t drop_tail) {
    const uint32_t step = plan_->step;
    const Head h = head(i);
    const PlacedBlock src = placed_[i];
    // A cut last block keeps the layout of the count its head names.
    const bool layout = h.cut && h.count >= count && h.count <= plan_->capacity;
    // Until the walk settles, kFresh marks a block re-dated by more than one flipped bit.
    const bool moved = sync != h.sync && !one_bit_apart(sync, h.sync);
    PlacedBlock& p = placed_[kept_++];
    last_kept_ = i;
    p.sync = sync + uint64_t{skip} * step;
    p.block = src.block;
    p.count = static_cast<uint16_t>(count - skip);
    // A walk that knows its samples skips at most 239; one that believes heads converts none.
    p.skip = static_cast<uint8_t>(std::min<uint32_t>(skip, UINT8_MAX));
    p.flags = static_cast<uint8_t>((h.locked ? PlacedBlock::kLocked : 0) | (moved ? PlacedBlock::kFresh : 0));
    p.lay_out_buttons(src.buttons, layout ? h.count : count, layout ? h.count - count : 0);
    if (drop_tail > 0) p.drop_last(drop_tail);
    // The note of a mended head; a cut block's missing samples were said with the cut.
    const uint32_t named = h.cut ? std::min(h.count, whole_in(src.block)) : h.count;
    if (skip > 0 || drop_tail > 0 || (sync == h.sync && count == named && lost == 0)) return;
    BlockNote n;
    n.kind = BlockNoteKind::mended;
    n.block = src.block;
    n.sync_was = h.sync;
    n.sync_now = sync;
    n.count_was = named;
    n.count_now = count;
    n.lost = lost;
    mended_.push_back(n);
}

// The blocks of kept run r, but for the samples it gives up to longer runs.
void Planner::keep_run(std::size_t r) {
    const uint32_t step = plan_->step;
    const Trim* t = trim_of(r);
    const uint64_t head_give = t != nullptr ? t->head : 0;
    // Samples from the run's first on that it keeps (a mended last count adds to none given up).
    const uint64_t upto = t != nullptr ? samples_of(r) - t->tail : UINT64_MAX;
    const std::size_t last = last_of(r);
    bool paused = has(r, kPaused);  // its first kept block comes after a pause
    uint64_t k0 = 0;
    for (std::size_t i = first_of(r); i <= last; ++i) {
        const uint64_t sync = placed_[i].sync;
        uint32_t lost = 0;
        uint32_t count = count_in_run(i, last);
        if (i == last && t == nullptr) count = mended_count(i, r, count, &lost);
        const uint64_t lo = std::max(k0, head_give) - k0;
        const uint64_t hi = std::min(k0 + count, upto) > k0 ? std::min(k0 + count, upto) - k0 : 0;
        k0 += count;
        if (hi <= lo) {
            BlockNote n;
            n.kind = BlockNoteKind::unplaced;
            n.block = placed_[i].block;
            n.sync_was = sync;
            n.count_was = placed_[i].count;
            n.lost = count;
            plan_->notes.push_back(n);
            continue;
        }
        for (const bool first : {true, false}) {
            const uint64_t given = first ? lo : count - hi;
            if (given == 0) continue;
            BlockNote n;
            n.kind = BlockNoteKind::overlap;
            n.block = placed_[i].block;
            n.other = first ? t->head_by : t->tail_by;
            n.sync_was = first ? sync + (lo - 1) * step : sync + hi * step;
            n.count_was = count;
            n.lost = given;
            n.first = first;
            plan_->notes.push_back(n);
        }
        keep(i, sync, count, static_cast<uint32_t>(lo), lost, static_cast<uint32_t>(count - hi));
        if (paused) placed_[kept_ - 1].flags |= PlacedBlock::kPaused;
        paused = false;
    }
}

// Single block i (run r) that its time placed nowhere: re-dated, or left out with its line.
void Planner::keep_single(std::size_t i, std::size_t r) {
    uint64_t sync = 0;
    uint32_t count = 0;
    uint32_t lost = 0;
    if (redate(i, r, &sync, &count, &lost)) {
        keep(i, sync, count, 0, lost, 0);
        return;
    }
    const Head h = head(i);
    BlockNote n;
    n.kind = BlockNoteKind::unplaced;
    n.block = placed_[i].block;
    n.sync_was = h.sync;
    n.count_was = h.count;
    const bool believed = h.count > 0 && h.count <= plan_->capacity && h.count <= h.slots;
    n.lost = believed ? h.count : (h.slots > 0 ? h.slots : plan_->capacity);
    n.lost_exact = believed;
    // The first or the last block with a time, beside a kept one: it does not fit that neighbour.
    const bool first = i == 0 && kept_run(r + 1);
    const bool last = i > 0 && i + 1 == placed_.size() && last_kept_ == i - 1 && kept_ > 0;
    const auto far =
        std::lower_bound(far_.begin(), far_.end(), r, [](const FarReading& x, std::size_t run) { return x.run < run; });
    if (far != far_.end() && far->run == r && believed) {
        n.other = far->near;
        n.sync_now = far->from;
        n.sync_end = far->to;
        n.between = (far->to - far->from) / plan_->step;
    }
    if (has(r, kTimed) && (first || last)) {
        n.kind = BlockNoteKind::end_dropped;
        n.first = first;
        n.sync_now = first ? start_of(r + 1) : placed_[kept_ - 1].end(plan_->step);
    }
    plan_->notes.push_back(n);
}

// The candidates become the kept blocks in file order, written over those passed.
void Planner::keep_all() {
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (const OtherSensors* o = other_sensors(r)) {
            note_other_sensors(r, *o);
        } else if (kept_run(r)) {
            keep_run(r);
        } else if (blocks_of(r) == 1 && !has(r, kSetApart)) {
            keep_single(first_of(r), r);
        }
    }
}

// The kept blocks alone in the plan, in time order, each marked fresh when its samples do not
// follow on from those before: samples are missing right before it, or it or the block before it
// was re-dated by more than one flipped bit (samples of another place, whose values are not this
// time's); and the notes of the blocks whose heads were mended.
void Planner::settle() {
    placed_.resize(kept_);
    if (placed_.capacity() > 2 * placed_.size() + 1024) placed_.shrink_to_fit();
    run_first_.clear();
    run_first_.shrink_to_fit();
    run_flags_.clear();
    run_flags_.shrink_to_fit();
    const auto by_sync = [](const PlacedBlock& a, const PlacedBlock& b) { return a.sync < b.sync; };
    if (!std::is_sorted(placed_.begin(), placed_.end(), by_sync)) {
        std::sort(placed_.begin(), placed_.end(), by_sync);
        std::vector<uint32_t>& order = plan_->by_block;
        order.resize(placed_.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return placed_[a].block < placed_[b].block; });
    }
    bool foreign = false;  // the block before was re-dated by more than one flipped bit
    for (std::size_t k = 0; k < placed_.size(); ++k) {
        PlacedBlock& p = placed_[k];
        const bool moved = p.fresh();
        const bool follows = k == 0 || p.sync == placed_[k - 1].end(plan_->step);
        if (foreign || !follows) p.flags |= PlacedBlock::kFresh;
        foreign = moved;
    }
    plan_->notes.insert(plan_->notes.end(), mended_.begin(), mended_.end());
    mended_.clear();
    mended_.shrink_to_fit();
}

// The runs of blocks that are not DATA blocks, with the samples they cost: from the time gap
// between the kept blocks around them (next to each other in time too) when it fits the run, else
// at most a block's samples each.
void Planner::settle_runs() {
    const uint32_t step = plan_->step;
    const uint64_t per_block = plan_->samples_per_block > 0 ? plan_->samples_per_block : plan_->capacity;
    for (const BlockSpan& r : runs_) {
        BlockNote n;
        n.block = r.block;
        n.blocks = r.blocks;
        n.lost = per_block * static_cast<uint64_t>(r.blocks);
        n.lost_exact = false;
        if (r.block > last_data_) {
            n.kind = BlockNoteKind::not_data_end;
            n.lost = per_block;
            plan_->notes.push_back(n);
            continue;
        }
        n.kind = BlockNoteKind::not_data;
        const std::size_t after = plan_->first_from(r.block);
        const PlacedBlock* before = after > 0 ? &plan_->kept[after - 1] : nullptr;
        if (before != nullptr && after < plan_->kept.size() && before->block < r.block) {
            const uint64_t from = before->end(step);
            const PlacedBlock& next = plan_->kept[after];
            if (next.sync >= from && (next.sync - from) / step <= n.lost) {
                n.lost = (next.sync - from) / step;
                n.lost_exact = true;
            }
        }
        plan_->notes.push_back(n);
    }
}

// A copy that is not right after its twin in the file, where one of the two stands at an end of
// the DATA blocks (the first of them, or the copies run to the last): a block of another place may
// have been written over the recording's first or last block, whose samples no other line can name
// (no block lies beyond them to show a gap). Its note says them lost, up to a block's samples, only
// where a loss can be:
//   - at the start, when the block at the first DATA place (or the twin kept for it) lies in time
//     inside the recording: a copy of the recording's first block there is its own start written
//     again, and one of its last block is its end written again;
//   - at the end, when the recording's last block in time is whole: a writer flushes a short block
//     only as the recording stops, so copies after one stand after the recording's end.
void Planner::settle_copies_at_ends() {
    const std::vector<PlacedBlock>& kept = plan_->kept;
    if (kept.empty()) return;
    const uint32_t per_block = plan_->samples_per_block > 0 ? plan_->samples_per_block : plan_->capacity;
    const bool ends_whole = kept.back().count >= per_block;
    const auto inside = [&](int64_t block) {
        const PlacedBlock* p = plan_->find(block);
        return p == nullptr || (p != &kept.front() && p != &kept.back());
    };
    for (BlockNote& n : plan_->notes) {
        if (n.kind != BlockNoteKind::copies || n.block == n.other + 1) continue;
        const bool at_first = n.other == first_data_ || n.block == first_data_;
        const bool first = at_first && inside(plan_->find(first_data_) != nullptr ? first_data_ : n.other);
        // Copies that start a recording joined on are that recording's blocks again, not a block
        // written over ours.
        const bool joined = std::binary_search(join_data_.begin(), join_data_.end(), n.block);
        const bool last = ends_whole && !joined && n.block + n.blocks - 1 > last_data_ && n.block > n.other;
        if (!first && !last) continue;
        n.lost = per_block;
        n.lost_exact = false;
        n.first = first;
    }
}

// Where a run gave samples up to a kept run, or was left out, and its samples lie at the very times
// of the kept run's (on its grid of steps, in its time), two blocks hold samples of one time. A copy
// repeats its block's bytes and is no such pair, and one damaged time explains a single block, not
// a run whose links confirm its time. Blocks carry no id: the recording's clock stepped back,
// another sensor whose steps land on ours (a part of a step off that rounds to none) and the
// recording's own run beside it look alike, and which of the two holds the recording's samples at
// those times the file cannot tell. The runs kept keep their times, as before; one note gives the
// readings, with the first such run and the samples at those times.
void Planner::note_same_times() {
    const uint32_t step = plan_->step;
    BlockNote n;
    n.kind = BlockNoteKind::same_times;
    n.blocks = 0;
    uint64_t at_same = 0;  // not `lost`: the lines of the runs given up say their samples lost
    // The samples at the same times by the kept run they lie in (its first block, samples).
    std::vector<std::pair<int64_t, uint64_t>> shared_by;
    const auto take = [&](std::size_t r, int64_t other, uint64_t samples) {
        if (n.blocks++ == 0) {
            n.block = placed_[first_of(r)].block;
            n.other = other;
            n.sync_was = placed_[first_of(r)].sync;
            n.sync_end = placed_[last_of(r)].sync + uint64_t{own_count(last_of(r))} * step;
        }
        at_same += samples;
    };
    const auto by_block = [](const PlacedBlock& c, uint32_t block) { return c.block < block; };
    for (const Trim& t : trims_) {
        if (!kept_run(t.run)) continue;
        const uint64_t start = placed_[first_of(t.run)].sync;  // copied: the block's fields are packed
        for (const auto& [by, given] : {std::pair{t.head_by, t.head}, std::pair{t.tail_by, t.tail}}) {
            if (given == 0) continue;
            const auto it = std::lower_bound(placed_.begin(), placed_.end(), by, by_block);
            if (it == placed_.end() || it->block != by) continue;
            const uint64_t theirs = it->sync;
            if ((theirs > start ? theirs - start : start - theirs) % step != 0) continue;
            take(t.run, by, given);
            shared_by.emplace_back(by, given);
        }
    }
    // The kept runs by time (they share none), and each run of linked blocks left out against them.
    struct Span {
        uint64_t start;
        uint64_t end;
        uint32_t run;
    };
    std::vector<Span> kept;
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (kept_run(r)) kept.push_back(Span{start_of(r), end_of(r), static_cast<uint32_t>(r)});
    }
    std::sort(kept.begin(), kept.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    for (std::size_t r = 0; r < run_first_.size(); ++r) {
        if (kept_run(r) || !has(r, kTimed) || blocks_of(r) < 2) continue;
        const uint64_t a = placed_[first_of(r)].sync;
        const uint64_t b = placed_[last_of(r)].sync + uint64_t{own_count(last_of(r))} * step;
        auto it = std::upper_bound(kept.begin(), kept.end(), a, [](uint64_t x, const Span& k) { return x < k.end; });
        uint64_t shared = 0;
        int64_t other = -1;
        for (; it != kept.end() && it->start < b; ++it) {
            if ((it->start > a ? it->start - a : a - it->start) % step != 0) continue;
            const uint64_t in_it = (std::min(b, it->end) - std::max(a, it->start)) / step;
            shared += in_it;
            if (other < 0) other = placed_[first_of(it->run)].block;
            if (in_it > 0) shared_by.emplace_back(int64_t{placed_[first_of(it->run)].block}, in_it);
        }
        if (shared > 0) take(r, other, shared);
    }
    n.count_now = static_cast<uint32_t>(std::min<uint64_t>(at_same, UINT32_MAX));
    // Read as another sensor's run landing on our steps, a kept run that others gave way to holds
    // none of the recording's samples: those of its time that no run given up holds are missing
    // from the file in that reading.
    std::sort(shared_by.begin(), shared_by.end());
    // Read so, the kept runs that go on exactly from such a run into another one (a clock that
    // bridges two of that sensor's runs, where the recording's own blocks were lost) are its too:
    // their samples are missing in that reading as well. A stretch that bridges nothing (it runs on
    // to a gap or the end) is read as the recording's in both.
    const auto claimed = [&](const Span& k) {
        const int64_t block = placed_[first_of(k.run)].block;
        const auto it = std::lower_bound(shared_by.begin(), shared_by.end(), std::make_pair(block, uint64_t{0}));
        return it != shared_by.end() && it->first == block;
    };
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (!claimed(kept[k])) continue;
        uint64_t bridge = 0;
        std::size_t j = k + 1;
        for (; j < kept.size() && kept[j].start == kept[j - 1].end && !claimed(kept[j]); ++j) {
            bridge += (kept[j].end - kept[j].start) / step;
        }
        if (j < kept.size() && kept[j].start == kept[j - 1].end) n.between += bridge;
        k = j - 1;
    }
    std::sort(kept.begin(), kept.end(), [&](const Span& x, const Span& y) {
        return placed_[first_of(x.run)].block < placed_[first_of(y.run)].block;
    });
    for (std::size_t k = 0; k < shared_by.size();) {
        const int64_t block = shared_by[k].first;
        uint64_t shared = 0;
        for (; k < shared_by.size() && shared_by[k].first == block; ++k) shared += shared_by[k].second;
        const auto span = std::lower_bound(kept.begin(), kept.end(), block, [&](const Span& x, int64_t b) {
            return int64_t{placed_[first_of(x.run)].block} < b;
        });
        if (span == kept.end() || placed_[first_of(span->run)].block != block) continue;
        const uint64_t held = (span->end - span->start) / step;
        n.between += held > shared ? held - shared : 0;
    }
    if (n.blocks > 0) plan_->notes.push_back(n);
}
}  // namespace wmtk::v1file::blockwalk
