#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the walk's rules for damaged places: two runs of blocks
// whose samples share time (the shorter gives way), a block out of the file's order placed back at
// its time, and the first and the last DATA block, which have one neighbour only.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

// The last kept block gives all its samples to a longer run: skipped with the samples it was kept
// with (the count its neighbours confirmed); its head is the one its mended note names, else the
// one it was kept with.
void Planner::give_up_last() {
    const PlacedBlock& k = last_kept();
    BlockNote n;
    n.kind = BlockNoteKind::unplaced;
    n.block = k.block;
    n.sync_was = k.sync - uint64_t{k.skip} * plan_->step;
    n.count_was = k.count + k.skip;
    n.lost = k.count;
    n.lost_exact = true;
    if (!kept_with_.empty() && kept_with_.back().kept == kept_ - 1) {
        n.sync_was = kept_with_.back().sync;
        n.count_was = kept_with_.back().count;
        kept_with_.pop_back();
    }
    if (!mended_.empty() && mended_.back().block == k.block) {
        n.sync_was = mended_.back().sync_was;
        n.count_was = mended_.back().count_was;
        mended_.pop_back();
    }
    plan_->notes.push_back(n);
    --kept_;
    if (kept_ <= chain_from_) {
        chains_.pop_back();
        chain_from_ = chains_.empty() ? 0 : chains_.back();
    }
}

// The last kept block keeps its samples before `sync` only; the rest lie in the time of the run
// of the candidate the pass stands at.
void Planner::trim_last(uint64_t sync) {
    PlacedBlock& last = rec_[kept_ - 1];
    const uint32_t step = plan_->step;
    const auto keep = static_cast<uint32_t>((sync - last.sync + step - 1) / step);
    BlockNote n;
    n.kind = BlockNoteKind::overlap;
    n.block = last.block;
    n.other = cur_.block;
    n.sync_was = last.sync + uint64_t{keep} * step;
    n.count_was = last.count;
    n.lost = last.count - keep;
    plan_->notes.push_back(n);
    if (kept_with_.empty() || kept_with_.back().kept != kept_ - 1) {
        kept_with_.push_back(
            KeptWith{kept_ - 1, last.sync - uint64_t{last.skip} * step, uint32_t{last.count} + last.skip});
    }
    last.drop_last(last.count - keep);
}

// A block at `sync` whose first sample is not after the last kept one: either it or the run of
// linked blocks kept last is out of place. The shorter run gives way: the kept run's samples from
// `sync` on are dropped (a block straddling `sync` keeps those before it), or this block's first
// *skip of its `count` samples are, those up to the last kept one. False when none of its samples
// is left. Each kept block is given up at most once, so the walk stays linear in the blocks however
// many of them go back.
bool Planner::make_room(std::size_t i, uint64_t sync, uint32_t count, uint32_t* skip) {
    const uint32_t step = plan_->step;
    *skip = 0;
    while (kept_ > 0 && sync <= last_kept().end(step) - step) {
        if (chain(i) <= kept_ - chain_from_) {
            const uint64_t behind = (last_kept().end(step) - step - sync) / step + 1;
            if (behind >= count) return false;
            *skip = static_cast<uint32_t>(behind);
            BlockNote n;
            n.kind = BlockNoteKind::overlap;
            n.block = cur_.block;
            n.other = rec_[chain_from_].block;
            n.sync_was = sync + (behind - 1) * step;
            n.count_was = count;
            n.lost = behind;
            n.first = true;
            plan_->notes.push_back(n);
            return true;
        }
        if (last_kept().sync < sync) {
            trim_last(sync);
        } else {
            give_up_last();
        }
    }
    return true;
}

// Whether candidate c (its `count` samples from its own sync) fits the gap right before kept block
// k (k == kept_: after the last kept block, for a held block only, and right against it): a whole
// number of steps from the kept blocks on both sides, with room for its samples, each of them
// within kBackReach blocks of it in the file, and no flipped bit of its sync putting it where the
// gap's ends or whole blocks lost would.
bool Planner::fits_back(const Candidate& c, std::size_t k, uint32_t count, bool held) const {
    const uint32_t step = plan_->step;
    const uint64_t span = uint64_t{count} * step;
    const bool has_from = k > 0;
    const bool has_to = k < kept_;
    if (!has_to && !(held && has_from)) return false;
    const auto near = [&](const PlacedBlock& p) {
        const int64_t d = pos_of(p.block) - c.pos;
        return d <= kBackReach && d >= -kBackReach;
    };
    if ((has_from && !near(rec_[k - 1])) || (has_to && !near(rec_[k]))) return false;
    const uint64_t from = has_from ? rec_[k - 1].end(step) : 0;
    if (has_from && (c.sync < from || (c.sync - from) % step != 0)) return false;
    if (!has_to) return c.sync == from;
    const uint64_t to = rec_[k].sync;
    if (to < span || c.sync > to - span || (to - c.sync) % step != 0) return false;
    if (!has_from) return to - span - c.sync <= end_bound(0) && !one_bit_apart(c.sync, to - span);
    const uint64_t after_whole = from + (c.sync - from) / span * span;
    const uint64_t before_whole = to - span - (to - span - c.sync) / span * span;
    for (const uint64_t at : {from, to - span, after_whole, after_whole + span, before_whole, before_whole - span}) {
        if (one_bit_apart(c.sync, at)) return false;
    }
    return true;
}

// Candidate c, whose own sync puts it into a gap among the last kept blocks, is placed there at its
// time: a block out of the file's order. Its note (index `note`: a new one, or for a held block
// its skipped note) says so. Only whole blocks whose head the bytes confirm are placed back.
bool Planner::place_back(const Candidate& c, std::size_t note, bool held) {
    if (size_ == 0 || c.cut || !plausible_sync(c.sync) || c.count == 0 || c.count > plan_->capacity ||
        c.count > c.slots) {
        return false;
    }
    const std::size_t lowest = kept_ > std::size_t{kBackReach} + 1 ? kept_ - std::size_t{kBackReach} - 1 : 0;
    std::size_t k = kept_;
    while (!fits_back(c, k, c.count, held)) {
        if (k == lowest) return false;
        --k;
    }
    put_back(c, k, c.count);
    // A held block that lands between blocks before and after it in the file was only waiting for
    // them: it is kept, and its skipped note goes (the notes since it was held, a few, move down).
    const bool out = (k > 0 && rec_[k - 1].block > c.block) || (k + 1 < kept_ && rec_[k + 1].block < c.block);
    if (held && !out) {
        plan_->notes.erase(plan_->notes.begin() + static_cast<std::ptrdiff_t>(note));
        for (Held& h : held_) h.note -= h.note > note ? 1 : 0;
        return true;
    }
    BlockNote n;
    n.kind = BlockNoteKind::out_of_order;
    n.block = c.block;
    n.other = k + 1 < kept_ ? int64_t{rec_[k + 1].block} : -1;
    n.sync_was = c.sync;
    n.count_was = c.count;
    if (held) {
        plan_->notes[note] = n;
    } else {
        plan_->notes.push_back(n);
    }
    return true;
}

// Candidate c with `count` samples from its sync, as kept block k: the kept blocks from k on move
// up one record (a slot the pass has gone by is free), and so do the indices that name them.
void Planner::put_back(const Candidate& c, std::size_t k, uint32_t count) {
    for (std::size_t j = kept_; j > k; --j) rec_[j] = rec_[j - 1];
    ++kept_;
    PlacedBlock& p = rec_[k];
    p = PlacedBlock{};
    p.sync = c.sync;
    p.block = static_cast<uint32_t>(c.block);
    p.count = static_cast<uint16_t>(count);
    p.flags = c.locked ? PlacedBlock::kLocked : 0;
    p.lay_out_buttons(c.buttons, count, 0);
    for (auto at = chains_.rbegin(); at != chains_.rend() && *at >= k; ++at) ++*at;
    for (auto at = kept_with_.rbegin(); at != kept_with_.rend() && at->kept >= k; ++at) ++at->kept;
    // It starts a run unless it follows on from the block before; the block after it starts none
    // when it follows on from it.
    const auto slot = std::lower_bound(chains_.begin(), chains_.end(), k);
    const bool after_run = slot != chains_.end() && *slot == k + 1 && rec_[k + 1].sync == p.end(plan_->step);
    if (after_run) chains_.erase(slot);
    if (k == 0 || rec_[k - 1].end(plan_->step) != p.sync) {
        chains_.insert(std::lower_bound(chains_.begin(), chains_.end(), k), k);
    }
    chain_from_ = chains_.empty() ? 0 : chains_.back();
}

// The held blocks are tried again where the pass stands at candidate i (the count of candidates:
// at its end); those more than kBackReach blocks behind it are given up.
void Planner::retry_held(std::size_t i) {
    if (held_.empty()) return;
    if (i < rec_.size()) {
        const int64_t pos = pos_of(rec_[i].block);
        held_.erase(
            std::remove_if(held_.begin(), held_.end(), [&](const Held& h) { return pos - h.c.pos > kBackReach; }),
            held_.end());
    }
    for (bool placed = true; placed;) {
        placed = false;
        for (std::size_t h = 0; h < held_.size() && !placed; ++h) {
            if (place_back(held_[h].c, held_[h].note, true)) {
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(h));
                placed = true;
            }
        }
    }
}

// The widest gap (sync counts) across which a block at an end of the recording is kept, with
// `between` blocks between it and its neighbour in the file.
uint64_t Planner::end_bound(int64_t between) const {
    const uint64_t blocks = kEndGapBlocks + static_cast<uint64_t>(std::max<int64_t>(between, 0));
    return std::max(kEndGapSeconds * kSyncCountsPerSecond, blocks * plan_->capacity * plan_->step);
}

// The first DATA block: it ends where the next anchored one starts, or earlier by no more than
// the end bound. One flipped bit of its sync that puts its end right at that block re-dates it,
// when its bytes hold the count its head names (else the count is what is damaged).
void Planner::place_first(std::size_t i) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    const std::size_t next = next_anchor(i);
    const uint64_t next_sync = rec_[next].sync;
    const int64_t next_pos = pos_of(rec_[next].block);
    const uint32_t count = named(c);
    const uint64_t span = uint64_t{count} * step;
    const uint64_t gap = next_sync - c.sync;
    const bool on_grid = plausible_sync(c.sync) && next_sync > c.sync && gap % step == 0;
    if (count > 0 && count == c.slots && next_sync >= span && one_bit_apart(c.sync, next_sync - span)) {
        keep(i, next_sync - span, count, false);
    } else if (on_grid && adjacent(c.pos, next_pos) && gap / step <= plan_->capacity) {
        keep(i, c.sync, static_cast<uint32_t>(gap / step), true);
    } else if (on_grid && gap >= span && gap - span <= end_bound(next_pos - c.pos - 1)) {
        keep(i, c.sync, count, false);
    } else {
        drop(c, BlockNoteKind::end_dropped, next_sync, true);
    }
}

// The last DATA block: it starts where the one before ends, or later by no more than the end
// bound; one flipped bit of its sync that puts it right after the block before re-dates it.
void Planner::place_last(std::size_t i) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    const int64_t prev_pos = pos_of(last_kept().block);
    const uint64_t prev_end = last_kept().end(step);
    const uint64_t gap = c.sync - prev_end;
    if (plausible_sync(c.sync) && c.sync >= prev_end && gap % step == 0 && gap <= end_bound(c.pos - prev_pos - 1) &&
        !one_bit_apart(c.sync, prev_end)) {
        keep(i, c.sync, named(c), false);
    } else if (one_bit_apart(c.sync, prev_end)) {
        keep(i, prev_end, named(c), false);
    } else {
        drop(c, BlockNoteKind::end_dropped, prev_end, false);
    }
}

}  // namespace wmtk::v1file::blockwalk
