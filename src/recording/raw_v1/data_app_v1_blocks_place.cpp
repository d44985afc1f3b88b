#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the placing pass of the walk: each candidate by the first
// rule that places it, the kept blocks written over the candidates passed, and the plan settled;
// plan_blocks, which runs the walk.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

int64_t Planner::pos_of(int64_t block) const {
    const auto after = std::lower_bound(copy_runs_.begin(), copy_runs_.end(), block,
                                        [](const Run& r, int64_t b) { return r.block < b; });
    const int64_t copies = after == copy_runs_.begin() ? 0 : copies_upto_[std::size_t(after - copy_runs_.begin()) - 1];
    return block - from_ - copies;
}

// Candidate i as its head names it; only for candidates the placing pass has not passed.
Candidate Planner::cand(std::size_t i) const {
    const PlacedBlock& r = rec_[i];
    Candidate c;
    c.block = r.block;
    c.pos = pos_of(r.block);
    c.sync = r.sync;
    c.count = r.count;
    c.slots = size_ == 0 ? r.count : r.skip;
    c.buttons = r.buttons;
    c.locked = r.sync_locked();
    c.cut = size_ > 0 && c.block > end_.last_whole;
    return c;
}

// Block i's head links to the next candidate's: a plausible time and count, and the next block
// starts one step after its last sample. The link confirms the count, also over slots of padding
// (a sample may read all 0x00). Only for candidates the placing pass has not passed.
bool Planner::links(std::size_t i) const { return i + 1 < rec_.size() && follows(rec_[i], rec_[i + 1]); }

// Candidate j, after the one the pass stands at, links to a neighbour.
bool Planner::anchored_ahead(std::size_t j) const { return plausible_sync(rec_[j].sync) && (links(j) || links(j - 1)); }

// Candidates linked one to the next from i on (at least 1): found once for each run of them.
std::size_t Planner::chain(std::size_t i) {
    if (i >= chain_end_) {
        chain_end_ = i;
        while (links(chain_end_)) ++chain_end_;
        ++chain_end_;
    }
    return chain_end_ - i;
}

// The first anchored candidate after candidate i (the count of candidates: none), found once for
// each stretch of candidates that are not.
std::size_t Planner::next_anchor(std::size_t i) {
    if (anchor_ <= i) {
        anchor_ = i + 1;
        while (anchor_ < rec_.size() && !anchored_ahead(anchor_)) ++anchor_;
    }
    return anchor_;
}

// Keeps candidate i (cur_) at `sync` with `target` samples as far as its bytes hold them (a count
// of 0 is never a block's: the slots that hold samples stand for it). `confirmed`: the neighbours
// name the target, so samples they name that the block's padding does not hold are lost; padding
// only stops the count from being raised above the head's. The block is written over the
// candidates the walk has passed.
void Planner::keep(std::size_t i, uint64_t sync, uint32_t target, bool confirmed) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    if (target == 0) target = c.slots;
    if (c.cut) target = std::min(target, end_.cut_samples);
    const uint32_t held = std::min(target, c.slots);
    const uint32_t count = confirmed ? std::max(std::min(target, c.count), held) : held;
    // A block whose samples would run past the clock's end has no time to stand at.
    const bool past_end = sync > UINT64_MAX - uint64_t{count} * step;
    uint32_t skip = 0;
    if (count == 0 || past_end || !make_room(i, sync, count, &skip)) {
        drop(c, BlockNoteKind::unplaced, 0, false);
        return;
    }
    const uint64_t first = sync + uint64_t{skip} * step;
    if (kept_ == 0 || first != last_kept().end(step)) {
        chain_from_ = kept_;
        chains_.push_back(kept_);
    }
    // A cut last block keeps the layout of the count its head names.
    const bool layout = c.cut && c.count >= count && c.count <= plan_->capacity;
    // Until the walk settles, kFresh marks a block re-dated by more than one flipped bit.
    const bool moved = sync != c.sync && !one_bit_apart(sync, c.sync);
    PlacedBlock& p = rec_[kept_++];
    p.sync = first;
    p.block = static_cast<uint32_t>(c.block);
    p.count = static_cast<uint16_t>(count - skip);
    // A walk that knows its samples skips at most 239; one that believes heads converts none.
    p.skip = static_cast<uint8_t>(std::min<uint32_t>(skip, UINT8_MAX));
    p.flags = static_cast<uint8_t>((c.locked ? PlacedBlock::kLocked : 0) | (moved ? PlacedBlock::kFresh : 0));
    p.lay_out_buttons(c.buttons, layout ? c.count : count, layout ? c.count - count : 0);
    if (skip > UINT8_MAX) kept_with_.push_back(KeptWith{kept_ - 1, sync, count});
    note_kept(sync, count, confirmed && target > count ? target - count : 0);
}

// The note of the block just kept at `sync` with `count` samples when the walk mended its head;
// a cut block's missing samples were said with the cut.
void Planner::note_kept(uint64_t sync, uint32_t count, uint32_t lost) {
    const Candidate& c = cur_;
    const uint32_t named = c.cut ? std::min(c.count, end_.cut_samples) : c.count;
    if (sync == c.sync && count == named && lost == 0) return;
    BlockNote n;
    n.kind = BlockNoteKind::mended;
    n.block = c.block;
    n.sync_was = c.sync;
    n.sync_now = sync;
    n.count_was = named;
    n.count_now = count;
    n.lost = lost;
    mended_.push_back(n);
}

void Planner::drop(const Candidate& c, BlockNoteKind kind, uint64_t expected, bool first) {
    if (kind == BlockNoteKind::unplaced && place_back(c, plan_->notes.size(), false)) return;
    BlockNote n;
    n.kind = kind;
    n.block = c.block;
    n.sync_was = c.sync;
    n.sync_now = expected;
    n.count_was = c.count;
    n.first = first;
    const bool believed = c.count > 0 && c.count <= plan_->capacity && c.count <= c.slots;
    n.lost = believed ? c.count : (c.slots > 0 ? c.slots : plan_->capacity);
    n.lost_exact = believed;
    if (kind == BlockNoteKind::unplaced) held_.push_back(Held{c, plan_->notes.size()});
    plan_->notes.push_back(n);
}

// A block that links to a neighbour keeps its time. A count the next block does not confirm is
// what lies between this block's first sample and the next block's, when that block is its
// neighbour and the block could hold them; else the head's.
void Planner::place_anchored(std::size_t i) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    if (link_here_) {
        keep(i, c.sync, c.count, true);
        return;
    }
    const bool next_near = next_anchored(i) && adjacent(c.pos, pos_of(rec_[i + 1].block));
    const uint64_t next_sync = next_near ? rec_[i + 1].sync : 0;
    const uint64_t gap = next_sync - c.sync;
    if (next_near && next_sync > c.sync && gap % step == 0 && gap / step <= plan_->capacity) {
        keep(i, c.sync, static_cast<uint32_t>(gap / step), true);
    } else {
        keep(i, c.sync, named(c), false);
    }
}

// A block that links to no neighbour keeps its own time when it lies a whole number of steps into
// the gap between the last kept block and the next anchored one, with room for its samples, and
// no flipped bit of its sync would put it where whole blocks lost before or after it would (right
// against either of them, or a whole number of its own spans away). True when kept.
bool Planner::place_in_gap(std::size_t i) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    if (kept_ == 0 || !plausible_sync(c.sync)) return false;
    const std::size_t next = next_anchor(i);
    if (next >= rec_.size()) return false;
    const uint32_t count = std::min(named(c), c.slots);
    const uint64_t from = last_kept().end(step);
    const uint64_t to = rec_[next].sync;
    const uint64_t span = uint64_t{count} * step;
    if (count == 0 || c.sync < from || to < span || c.sync > to - span) return false;
    if ((c.sync - from) % step != 0 || (to - c.sync) % step != 0) return false;
    // Where whole blocks lost before it or after it would put it.
    const uint64_t after_whole = from + (c.sync - from) / span * span;
    const uint64_t before_whole = to - span - (to - span - c.sync) / span * span;
    for (const uint64_t at : {after_whole, after_whole + span, before_whole, before_whole - span}) {
        if (one_bit_apart(c.sync, at)) return false;
    }
    keep(i, c.sync, count, false);
    return true;
}

// Candidate i, the one the pass stands at (cur_), by the first rule that places it.
void Planner::place_one(std::size_t i) {
    const Candidate& c = cur_;
    const uint32_t step = plan_->step;
    const bool has_prev = kept_ > 0;
    const bool has_next = i + 1 < rec_.size();
    // Both neighbours in the file; only asked once the rules before it placed nothing.
    const auto both_near = [&] {
        return has_prev && next_anchored(i) && adjacent(pos_of(last_kept().block), c.pos) &&
               adjacent(c.pos, pos_of(rec_[i + 1].block));
    };
    if (anchored()) {
        place_anchored(i);
    } else if (place_in_gap(i)) {
    } else if (both_near()) {
        // Both neighbours in the file: they place the block and say how many samples it holds.
        const uint64_t prev_end = last_kept().end(step);
        const uint64_t gap = rec_[i + 1].sync - prev_end;
        if (rec_[i + 1].sync > prev_end && gap % step == 0 && gap / step <= plan_->capacity) {
            keep(i, prev_end, static_cast<uint32_t>(gap / step), true);
        } else {
            drop(c, BlockNoteKind::unplaced, 0, false);
        }
    } else if (!has_prev && next_anchor(i) < rec_.size()) {
        place_first(i);
    } else if (has_prev && !has_next) {
        place_last(i);
    } else if (!has_prev && !has_next && plausible_sync(c.sync)) {
        keep(i, c.sync, named(c), false);  // the only DATA block
    } else {
        drop(c, BlockNoteKind::unplaced, 0, false);
    }
}

// The candidates are read where they stand until the pass has gone by them: block i and those
// after it are as the scan found them, block i - 1 may already hold a kept block, so the links
// of the block before are carried along.
void Planner::place() {
    const std::size_t count = rec_.size();
    if (size_ == 0) {
        // Heads are believed; only a time going back is left out.
        for (std::size_t i = 0; i < count; ++i) {
            cur_ = cand(i);
            keep(i, cur_.sync, cur_.count, false);
        }
        return;
    }
    link_before_ = false;
    link_here_ = links(0);
    for (std::size_t i = 0; i < count; ++i) {
        retry_held(i);
        cur_ = cand(i);
        link_next_ = links(i + 1);
        place_one(i);
        link_before_ = link_here_;
        link_here_ = link_next_;
    }
    retry_held(count);
}

// The kept blocks alone in the plan, each marked fresh when its samples do not follow on from
// those before: samples are missing right before it, or it or the block before it was re-dated by
// more than one flipped bit (samples of another place, whose values are not this time's); and the
// notes of the blocks whose heads were mended.
void Planner::settle() {
    rec_.resize(kept_);
    if (rec_.capacity() > 2 * rec_.size() + 1024) rec_.shrink_to_fit();
    bool foreign = false;  // the block before was re-dated by more than one flipped bit
    for (std::size_t k = 0; k < rec_.size(); ++k) {
        PlacedBlock& p = rec_[k];
        const bool moved = p.fresh();
        const bool follows = k == 0 || p.sync == rec_[k - 1].end(plan_->step);
        if (foreign || !follows) p.flags |= PlacedBlock::kFresh;
        foreign = moved;
    }
    plan_->notes.insert(plan_->notes.end(), mended_.begin(), mended_.end());
    mended_.clear();
    mended_.shrink_to_fit();
    kept_with_.clear();
    kept_with_.shrink_to_fit();
}

// The runs of blocks that are not DATA blocks, with the samples they cost: from the time gap
// between the kept blocks around them when it fits the run, else at most a block's samples each.
void Planner::settle_runs() {
    const uint32_t step = plan_->step;
    const uint64_t per_block = plan_->samples_per_block > 0 ? plan_->samples_per_block : plan_->capacity;
    for (const Run& r : runs_) {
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
        const auto after = std::lower_bound(plan_->kept.begin(), plan_->kept.end(), r.block,
                                            [](const PlacedBlock& k, int64_t b) { return k.block < b; });
        if (after != plan_->kept.begin() && after != plan_->kept.end()) {
            const uint64_t from = (after - 1)->end(step);
            if (after->sync >= from && (after->sync - from) / step <= n.lost) {
                n.lost = (after->sync - from) / step;
                n.lost_exact = true;
            }
        }
        plan_->notes.push_back(n);
    }
}

}  // namespace wmtk::v1file::blockwalk

namespace wmtk::v1file {

namespace {

// A note for each gap between two kept blocks (samples missing) that no note between them (or of
// the block before it) names samples lost for. `notes` is sorted by block.
void note_gaps(BlockPlan* plan) {
    const uint32_t step = plan->step;
    std::vector<BlockNote> gaps;
    for (std::size_t k = 1; k < plan->kept.size(); ++k) {
        const PlacedBlock& a = plan->kept[k - 1];
        const PlacedBlock& b = plan->kept[k];
        if (b.sync < a.end(step) || (b.sync - a.end(step)) / step == 0) continue;
        const auto from = std::lower_bound(plan->notes.begin(), plan->notes.end(), a.block,
                                           [](const BlockNote& n, int64_t block) { return n.block < block; });
        bool said = false;
        for (auto n = from; n != plan->notes.end() && n->block < b.block && !said; ++n) {
            said = n->lost > 0 && n->kind != BlockNoteKind::overlap;
        }
        if (said) continue;
        BlockNote n;
        n.kind = BlockNoteKind::gap;
        n.block = b.block;
        n.other = a.block;
        n.sync_was = a.end(step);
        n.sync_now = b.sync;
        n.lost = (b.sync - a.end(step)) / step;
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
    const auto by_block = [](const BlockNote& a, const BlockNote& b) { return a.block < b.block; };
    std::stable_sort(plan->notes.begin(), plan->notes.end(), by_block);
    if (sample_size > 0) {
        note_gaps(plan);
        std::stable_sort(plan->notes.begin(), plan->notes.end(), by_block);
    }
    return true;
}

}  // namespace wmtk::v1file
