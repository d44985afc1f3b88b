// First-generation raw recordings: placing DATA blocks by their neighbours.
//
// In a sound recording each DATA block starts one sample step after the last sample of the block
// before it: next.sync = this.sync + this.count * step. A damaged head breaks that link on one or
// both of its sides, so the walk trusts
//   - a block's sync when it links to the block before it or to the block after it, and
//   - a block's count when it links to the block after it; bytes of padding (slots all 0x00 or
//     all 0xFF) never lower a count so confirmed.
// A block that links to neither keeps its own time when that time lies a whole number of steps
// into the gap between the blocks placed around it, with room for its samples, and no single
// flipped bit of its sync explains the offset: a recorder may lose samples, and a block may be
// missing from the file. Else it is re-dated from its neighbours when both are its neighbours in
// the file and they leave room for a whole block between them; otherwise it is skipped. A count
// not trusted is taken from the distance to the next block when that block is its neighbour in the
// file, else believed; either way it is held to the samples the block's bytes hold: never past a
// slot of padding. The first and the last DATA block have one neighbour only: such a block is kept
// when its time lies on the right side of its neighbour's, a whole number of steps away and no
// further than the end bound; re-dated when one flipped bit of its sync puts it right against its
// neighbour; else dropped.
// Two runs of linked blocks whose samples share time: the samples of the shorter run in the time
// of the longer one are dropped (a run placed later in the file that goes back before the kept
// ones cannot be converted in file order and gives way when it is the shorter).
// Samples missing between two kept blocks that no other note names get a note of their own.
// A block identical to an earlier DATA block is a copy (a genuine recording never holds the same
// block twice), and a recording header after the first DATA block starts another recording.
#include "recording/data_app_v1_blocks.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/wmtk_internal.h"

namespace wmtk::v1file {

namespace {

// First sync values outside [20,000, 2^64 - 20,001] are taken for a damaged clock.
constexpr uint64_t kEarliestSync = 20000;
constexpr uint64_t kLatestSync = UINT64_MAX - 20000;

struct Candidate {
    int64_t block = 0;
    int64_t pos = 0;  // position among the blocks walked, copies left out
    uint64_t sync = 0;
    uint32_t count = 0;
    uint32_t slots = 0;  // slots up to the last one that is not padding
    uint32_t buttons = 0;
    bool locked = false;
    bool cut = false;  // a cut last block: only its whole samples are there
};

// A block at an end of the recording is kept across a gap up to the larger of this and the samples
// four blocks (and the blocks between them in the file) could hold: far more than a few lost
// blocks hold (a block of 24 samples holds 0.19 s at 128 Hz, 1.2 s at 20 Hz), and short against the
// moves of a damaged clock (a flipped bit above bit 21 moves a block by more than 13 minutes).
constexpr uint64_t kEndGapSeconds = 5;
constexpr uint64_t kEndGapBlocks = 4;

bool plausible_sync(uint64_t sync) { return sync >= kEarliestSync && sync <= kLatestSync; }

// Whether one flipped bit turns one sync value into the other.
bool one_bit_apart(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    return x != 0 && (x & (x - 1)) == 0;
}

// A hash of a block's bytes, eight at a time: the walk hashes every DATA block of the recording,
// and a byte at a time was most of its time. Equal hashes are compared byte for byte.
uint64_t block_hash(const uint8_t* bytes, std::size_t n) {
    uint64_t h = 1469598103934665603ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

bool all_bytes(const uint8_t* p, std::size_t n, uint8_t value) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

// Slots of a block up to its last one that holds anything but padding.
uint32_t used_slots(const uint8_t* block, std::size_t sample_size, uint32_t capacity) {
    for (uint32_t k = capacity; k > 0; --k) {
        const uint8_t* s = block + data::kSamples + (k - 1) * sample_size;
        if (!all_bytes(s, sample_size, 0x00) && !all_bytes(s, sample_size, 0xFF)) return k;
    }
    return 0;
}

bool is_header(const uint8_t* block) {
    if (std::memcmp(block, "WMTK", 4) != 0) return false;
    for (int i = 4; i < 8; ++i) {
        if (block[i] < '0' || block[i] > '9') return false;
    }
    return true;
}

// A run of blocks that are not DATA blocks.
struct Run {
    int64_t block = 0;
    int64_t blocks = 0;
};

class Planner {
public:
    Planner(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, BlockPlan* plan)
        : f_(f), end_(end), size_(sample_size), plan_(plan) {
        plan_->step = step;
        plan_->capacity = sample_size > 0 ? static_cast<uint32_t>(kMaxSampleBytes / sample_size) : kMaxSamplesPerBlock;
    }
    bool scan(int64_t from);
    void place();
    void settle_runs();

private:
    bool read_block(int64_t b, uint8_t* block, std::size_t* got);
    bool same_as(int64_t earlier, const uint8_t* block, std::size_t got);
    Candidate candidate(int64_t b, const uint8_t* block, int64_t pos) const;
    bool follows(const Candidate& a, const Candidate& b) const;
    bool stale_earlier(int64_t earlier, const Candidate& c);
    void note_copy(int64_t b, int64_t earlier);
    void keep(std::size_t i, uint64_t sync, uint32_t target, bool confirmed);
    bool make_room(std::size_t i, uint64_t sync, uint32_t count, uint32_t* skip);
    void trim_last(uint64_t sync, std::size_t by);
    void give_up_last();
    void drop(const Candidate& c, BlockNoteKind kind, uint64_t expected, bool first);
    void note_mended();
    bool links(std::size_t i) const;
    bool anchored(std::size_t i) const {
        return plausible_sync(cand_[i].sync) && (link_[i] || (i > 0 && link_[i - 1]));
    }
    uint32_t named(const Candidate& c) const { return std::min<uint32_t>(c.count, plan_->capacity); }
    uint64_t end_bound(int64_t between) const;
    void place_anchored(std::size_t i);
    bool place_in_gap(std::size_t i);
    void place_first(std::size_t i);
    void place_last(std::size_t i);
    bool adjacent(std::size_t i, std::size_t j) const { return cand_[j].pos == cand_[i].pos + 1; }

    FILE* f_;
    RecordingEnd end_;
    std::size_t size_;
    BlockPlan* plan_;
    std::vector<Candidate> cand_;
    std::vector<bool> link_;                // link_[i]: candidate i links to candidate i + 1
    std::vector<std::size_t> chain_;        // chain_[i]: candidates linked one to the next from i on
    std::vector<std::size_t> kept_from_;    // the candidate of each kept block
    std::vector<uint32_t> kept_lost_;       // the samples each kept block's padding lost
    std::vector<std::size_t> kept_chain_;   // the kept block each kept block's run of linked ones starts at
    std::vector<uint32_t> kept_trim_;       // the samples each kept block gave to a longer run
    std::vector<std::size_t> next_anchor_;  // next_anchor_[i]: the first anchored candidate after i
    std::size_t chain_from_ = 0;            // the kept block the run of linked kept blocks starts at
    std::vector<Run> runs_;
    int64_t last_copy_ = -2;
    int64_t at_ = -1;  // the block the stream stands at, when known (-1: not known)
};

// Blocks read one after the other are read without a seek before each.
bool Planner::read_block(int64_t b, uint8_t* block, std::size_t* got) {
    std::size_t n = kBlockSize;
    if (b > end_.last_whole) n = static_cast<std::size_t>(end_.trailing);  // a cut last block
    if (n < kBlockSize) std::memset(block + n, 0, kBlockSize - n);
    *got = n;
    const bool read =
        b == at_ ? std::fread(block, 1, n, f_) == n : read_at(f_, b * static_cast<int64_t>(kBlockSize), block, n);
    at_ = read && n == kBlockSize ? b + 1 : -1;
    return read;
}

bool Planner::same_as(int64_t earlier, const uint8_t* block, std::size_t got) {
    uint8_t other[kBlockSize];
    std::size_t n = 0;
    return read_block(earlier, other, &n) && n == got && std::memcmp(other, block, got) == 0;
}

void Planner::note_copy(int64_t b, int64_t earlier) {
    if (b == last_copy_ + 1 && !plan_->notes.empty() && plan_->notes.back().kind == BlockNoteKind::copies) {
        ++plan_->notes.back().blocks;
    } else {
        BlockNote n;
        n.kind = BlockNoteKind::copies;
        n.block = b;
        n.other = earlier;
        plan_->notes.push_back(n);
    }
    last_copy_ = b;
}

bool Planner::scan(int64_t from) {
    std::unordered_map<uint64_t, int64_t> seen;
    if (end_.last_block >= from) seen.reserve(static_cast<std::size_t>(end_.last_block - from + 1));
    uint8_t block[kBlockSize];
    int64_t pos = 0;
    bool data_seen = false;
    plan_->end_block = end_.last_block + 1;
    for (int64_t b = from; b <= end_.last_block; ++b) {
        std::size_t got = 0;
        if (!read_block(b, block, &got)) return false;
        if (data_seen && is_header(block)) {
            BlockNote n;
            n.kind = BlockNoteKind::header;
            n.block = b;
            n.blocks = end_.last_block + 1 - b;
            std::memcpy(n.magic, block, 8);
            plan_->notes.push_back(n);
            plan_->end_block = b;
            break;
        }
        if (!has_tag(block, "DATA")) {
            if (!runs_.empty() && runs_.back().block + runs_.back().blocks == b) {
                ++runs_.back().blocks;
            } else {
                runs_.push_back(Run{b, 1});
            }
            ++pos;
            continue;
        }
        data_seen = true;
        const Candidate c = candidate(b, block, pos);
        const auto [it, fresh] = seen.emplace(block_hash(block, got), b);
        if (!fresh && same_as(it->second, block, got)) {
            if (!stale_earlier(it->second, c)) {
                note_copy(b, it->second);
                continue;
            }
            it->second = b;
        }
        ++pos;
        cand_.push_back(c);
    }
    return true;
}

Candidate Planner::candidate(int64_t b, const uint8_t* block, int64_t pos) const {
    Candidate c;
    c.block = b;
    c.pos = pos;
    c.sync = get_u64(block + data::kSync);
    c.count = get_u16(block + data::kCount);
    c.buttons = get_u32(block + data::kButtonBits);
    c.locked = (get_u16(block + data::kFlags) & data::kSyncLockFlag) != 0 && block[data::kSyncOffset] == 0;
    if (size_ == 0) {
        c.slots = c.count;
    } else {
        c.slots = used_slots(block, size_, plan_->capacity);
        c.cut = b > end_.last_whole;
        if (c.cut) c.slots = std::min(c.slots, end_.cut_samples);
    }
    return c;
}

// Whether block b's samples follow on from block a's.
bool Planner::follows(const Candidate& a, const Candidate& b) const {
    if (!plausible_sync(a.sync) || a.count == 0 || a.count > plan_->capacity) return false;
    const uint64_t span = uint64_t{a.count} * plan_->step;
    return a.sync <= UINT64_MAX - span && b.sync == a.sync + span;
}

// `c` repeats the earlier DATA block `earlier`. Mostly `c` is the copy; but a block written over
// an earlier place (a stale block of a later time) is the copy when it links to neither of its
// neighbours there while `c` follows on from the block before it. Then the earlier one is left
// out as the copy, and true is returned.
bool Planner::stale_earlier(int64_t earlier, const Candidate& c) {
    const auto at = std::lower_bound(cand_.begin(), cand_.end(), earlier,
                                     [](const Candidate& k, int64_t b) { return k.block < b; });
    if (at == cand_.end() || at->block != earlier || cand_.empty() || !follows(cand_.back(), c)) return false;
    const bool after_prev = at != cand_.begin() && follows(*(at - 1), *at);
    const bool before_next = at + 1 != cand_.end() && follows(*at, *(at + 1));
    if (after_prev || before_next) return false;
    BlockNote n;
    n.kind = BlockNoteKind::copies;
    n.block = earlier;
    n.other = c.block;
    plan_->notes.push_back(n);
    cand_.erase(at);
    return true;
}

// Block i's head links to the next candidate's: a plausible time and count, and the next block
// starts one step after its last sample. The link confirms the count, also over slots of padding
// (a sample may read all 0x00).
bool Planner::links(std::size_t i) const { return i + 1 < cand_.size() && follows(cand_[i], cand_[i + 1]); }

// The last kept block gives all its samples to a longer run: skipped with the samples it was kept
// with (the count its neighbours confirmed).
void Planner::give_up_last() {
    std::vector<PlacedBlock>& kept = plan_->kept;
    drop(cand_[kept_from_.back()], BlockNoteKind::unplaced, 0, false);
    plan_->notes.back().lost = kept.back().count;
    plan_->notes.back().lost_exact = true;
    kept.pop_back();
    kept_from_.pop_back();
    kept_lost_.pop_back();
    kept_chain_.pop_back();
    kept_trim_.pop_back();
    if (kept.size() <= chain_from_) chain_from_ = kept_chain_.empty() ? 0 : kept_chain_.back();
}

// The last kept block keeps its samples before `sync` only; the rest lie in the time of
// candidate `by`'s run.
void Planner::trim_last(uint64_t sync, std::size_t by) {
    PlacedBlock& last = plan_->kept.back();
    const uint32_t step = plan_->step;
    const auto keep = static_cast<uint32_t>((sync - last.sync + step - 1) / step);
    BlockNote n;
    n.kind = BlockNoteKind::overlap;
    n.block = last.block;
    n.other = cand_[by].block;
    n.sync_was = last.sync + uint64_t{keep} * step;
    n.count_was = last.count;
    n.lost = last.count - keep;
    plan_->notes.push_back(n);
    kept_trim_.back() += last.count - keep;
    last.count = keep;
}

// A block at `sync` whose first sample is not after the last kept one: either it or the run of
// linked blocks kept last is out of place. The shorter run gives way: the kept run's samples from
// `sync` on are dropped (a block straddling `sync` keeps those before it), or this block's first
// *skip of its `count` samples are, those up to the last kept one. False when none of its samples
// is left. Each kept block is given up at most once, so the walk stays linear in the blocks however
// many of them go back.
bool Planner::make_room(std::size_t i, uint64_t sync, uint32_t count, uint32_t* skip) {
    std::vector<PlacedBlock>& kept = plan_->kept;
    const uint32_t step = plan_->step;
    *skip = 0;
    while (!kept.empty() && sync <= kept.back().end(step) - step) {
        if (chain_[i] <= kept.size() - chain_from_) {
            const uint64_t behind = (kept.back().end(step) - step - sync) / step + 1;
            if (behind >= count) return false;
            *skip = static_cast<uint32_t>(behind);
            BlockNote n;
            n.kind = BlockNoteKind::overlap;
            n.block = cand_[i].block;
            n.other = cand_[kept_from_[chain_from_]].block;
            n.sync_was = sync + (behind - 1) * step;
            n.count_was = count;
            n.lost = behind;
            n.first = true;
            plan_->notes.push_back(n);
            return true;
        }
        if (kept.back().sync < sync) {
            trim_last(sync, i);
        } else {
            give_up_last();
        }
    }
    return true;
}

// Keeps candidate i at `sync` with `target` samples as far as its bytes hold them (a count of 0
// is never a block's: the slots that hold samples stand for it). `confirmed`: the neighbours
// name the target, so samples they name that the block's padding does not hold are lost; padding
// only stops the count from being raised above the head's.
void Planner::keep(std::size_t i, uint64_t sync, uint32_t target, bool confirmed) {
    const Candidate& c = cand_[i];
    if (target == 0) target = c.slots;
    if (c.cut) target = std::min(target, end_.cut_samples);
    const uint32_t held = std::min(target, c.slots);
    const uint32_t count = confirmed ? std::max(std::min(target, c.count), held) : held;
    // A block whose samples would run past the clock's end has no time to stand at.
    const bool past_end = sync > UINT64_MAX - uint64_t{count} * plan_->step;
    uint32_t skip = 0;
    if (count == 0 || past_end || !make_room(i, sync, count, &skip)) {
        drop(c, BlockNoteKind::unplaced, 0, false);
        return;
    }
    std::vector<PlacedBlock>& kept = plan_->kept;
    const uint64_t first = sync + uint64_t{skip} * plan_->step;
    if (kept.empty() || first != kept.back().end(plan_->step)) chain_from_ = kept.size();
    // A cut last block keeps the layout of the count its head names.
    const bool layout = c.cut && c.count >= count && c.count <= plan_->capacity;
    kept.push_back(PlacedBlock{c.block, first, count - skip, layout ? c.count : count, c.buttons, c.locked});
    kept.back().skip = static_cast<uint8_t>(skip);
    kept_from_.push_back(i);
    kept_lost_.push_back(confirmed && target > count ? target - count : 0);
    kept_chain_.push_back(chain_from_);
    kept_trim_.push_back(0);
}

// The note of each kept block whose head the walk mended, once the walk no longer gives any up.
// Blocks whose samples do not follow on from those before are marked fresh: samples are missing
// right before them, or they or the block before them were re-dated by more than one flipped bit
// (samples of another place, whose values are not this time's).
void Planner::note_mended() {
    std::vector<PlacedBlock>& kept = plan_->kept;
    bool foreign = false;  // the block before was re-dated by more than one flipped bit
    for (std::size_t k = 0; k < kept.size(); ++k) {
        PlacedBlock& p = kept[k];
        const Candidate& c = cand_[kept_from_[k]];
        const bool follows = k == 0 || p.sync == kept[k - 1].end(plan_->step);
        const uint64_t at = p.sync - uint64_t{p.skip} * plan_->step;  // where its first slot stands
        const bool moved = at != c.sync && !one_bit_apart(at, c.sync);
        p.fresh = foreign || moved || !follows;
        foreign = moved;
        // A cut block's missing samples were said with the cut; samples given to a longer run
        // were said with the overlap.
        const uint32_t named = c.cut ? std::min(c.count, end_.cut_samples) : c.count;
        const uint32_t count = p.count + p.skip + kept_trim_[k];
        if (at == c.sync && count == named && kept_lost_[k] == 0) continue;
        BlockNote n;
        n.kind = BlockNoteKind::mended;
        n.block = c.block;
        n.sync_was = c.sync;
        n.sync_now = at;
        n.count_was = named;
        n.count_now = count;
        n.lost = kept_lost_[k];
        plan_->notes.push_back(n);
    }
}

void Planner::drop(const Candidate& c, BlockNoteKind kind, uint64_t expected, bool first) {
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
    plan_->notes.push_back(n);
}

// The widest gap (sync counts) across which a block at an end of the recording is kept, with
// `between` blocks between it and its neighbour in the file.
uint64_t Planner::end_bound(int64_t between) const {
    const uint64_t blocks = kEndGapBlocks + static_cast<uint64_t>(std::max<int64_t>(between, 0));
    return std::max(kEndGapSeconds * kSyncCountsPerSecond, blocks * plan_->capacity * plan_->step);
}

// A block that links to a neighbour keeps its time. A count the next block does not confirm is
// what lies between this block's first sample and the next block's, when that block is its
// neighbour and the block could hold them; else the head's.
void Planner::place_anchored(std::size_t i) {
    const Candidate& c = cand_[i];
    const uint32_t step = plan_->step;
    if (link_[i]) {
        keep(i, c.sync, c.count, true);
        return;
    }
    const bool next_near = i + 1 < cand_.size() && anchored(i + 1) && adjacent(i, i + 1);
    const uint64_t next_sync = next_near ? cand_[i + 1].sync : 0;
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
    const Candidate& c = cand_[i];
    const uint32_t step = plan_->step;
    const std::size_t next = next_anchor_[i];
    if (plan_->kept.empty() || next >= cand_.size() || !plausible_sync(c.sync)) return false;
    const uint32_t count = std::min(named(c), c.slots);
    const uint64_t from = plan_->kept.back().end(step);
    const uint64_t to = cand_[next].sync;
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

// The first DATA block: it ends where the next anchored one starts, or earlier by no more than
// the end bound. One flipped bit of its sync that puts its end right at that block re-dates it,
// when its bytes hold the count its head names (else the count is what is damaged).
void Planner::place_first(std::size_t i) {
    const Candidate& c = cand_[i];
    const uint32_t step = plan_->step;
    const std::size_t next = next_anchor_[i];
    const uint64_t next_sync = cand_[next].sync;
    const uint32_t count = named(c);
    const uint64_t span = uint64_t{count} * step;
    const uint64_t gap = next_sync - c.sync;
    const bool on_grid = plausible_sync(c.sync) && next_sync > c.sync && gap % step == 0;
    if (count > 0 && count == c.slots && next_sync >= span && one_bit_apart(c.sync, next_sync - span)) {
        keep(i, next_sync - span, count, false);
    } else if (on_grid && adjacent(i, next) && gap / step <= plan_->capacity) {
        keep(i, c.sync, static_cast<uint32_t>(gap / step), true);
    } else if (on_grid && gap >= span && gap - span <= end_bound(cand_[next].pos - c.pos - 1)) {
        keep(i, c.sync, count, false);
    } else {
        drop(c, BlockNoteKind::end_dropped, next_sync, true);
    }
}

// The last DATA block: it starts where the one before ends, or later by no more than the end
// bound; one flipped bit of its sync that puts it right after the block before re-dates it.
void Planner::place_last(std::size_t i) {
    const Candidate& c = cand_[i];
    const uint32_t step = plan_->step;
    const std::size_t prev = kept_from_.back();
    const uint64_t prev_end = plan_->kept.back().end(step);
    const uint64_t gap = c.sync - prev_end;
    if (plausible_sync(c.sync) && c.sync >= prev_end && gap % step == 0 &&
        gap <= end_bound(c.pos - cand_[prev].pos - 1) && !one_bit_apart(c.sync, prev_end)) {
        keep(i, c.sync, named(c), false);
    } else if (one_bit_apart(c.sync, prev_end)) {
        keep(i, prev_end, named(c), false);
    } else {
        drop(c, BlockNoteKind::end_dropped, prev_end, false);
    }
}

void Planner::place() {
    const uint32_t step = plan_->step;
    const uint32_t cap = plan_->capacity;
    const std::size_t count = cand_.size();
    link_.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) link_[i] = links(i);
    chain_.assign(count, 1);
    for (std::size_t i = count; i-- > 1;) {
        if (link_[i - 1]) chain_[i - 1] = chain_[i] + 1;
    }
    if (size_ == 0) {
        // Heads are believed; only a time going back is left out.
        for (std::size_t i = 0; i < count; ++i) keep(i, cand_[i].sync, cand_[i].count, false);
        note_mended();
        return;
    }
    next_anchor_.assign(count, count);
    for (std::size_t i = count; i-- > 1;) next_anchor_[i - 1] = anchored(i) ? i : next_anchor_[i];
    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& c = cand_[i];
        const bool has_prev = !kept_from_.empty();
        const bool has_next = i + 1 < count;
        const bool next_near = has_next && anchored(i + 1) && adjacent(i, i + 1);
        const bool prev_near = has_prev && adjacent(kept_from_.back(), i);
        if (anchored(i)) {
            place_anchored(i);
        } else if (place_in_gap(i)) {
        } else if (has_prev && has_next && prev_near && next_near) {
            // Both neighbours in the file: they place the block and say how many samples it holds.
            const uint64_t prev_end = plan_->kept.back().end(step);
            const uint64_t gap = cand_[i + 1].sync - prev_end;
            if (cand_[i + 1].sync > prev_end && gap % step == 0 && gap / step <= cap) {
                keep(i, prev_end, static_cast<uint32_t>(gap / step), true);
            } else {
                drop(c, BlockNoteKind::unplaced, 0, false);
            }
        } else if (!has_prev && next_anchor_[i] < count) {
            place_first(i);
        } else if (has_prev && !has_next) {
            place_last(i);
        } else if (!has_prev && !has_next && plausible_sync(c.sync)) {
            keep(i, c.sync, named(c), false);  // the only DATA block
        } else {
            drop(c, BlockNoteKind::unplaced, 0, false);
        }
    }
    note_mended();
}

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

// The runs of blocks that are not DATA blocks, with the samples they cost: from the time gap
// between the kept blocks around them when it fits the run, else at most a block's samples each.
void Planner::settle_runs() {
    const uint32_t step = plan_->step;
    const uint64_t per_block = plan_->samples_per_block > 0 ? plan_->samples_per_block : plan_->capacity;
    const int64_t last_data = cand_.empty() ? -1 : cand_.back().block;
    for (const Run& r : runs_) {
        BlockNote n;
        n.block = r.block;
        n.blocks = r.blocks;
        n.lost = per_block * static_cast<uint64_t>(r.blocks);
        n.lost_exact = false;
        if (r.block > last_data) {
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

}  // namespace

const PlacedBlock* BlockPlan::find(int64_t block) const {
    const auto it =
        std::lower_bound(kept.begin(), kept.end(), block, [](const PlacedBlock& k, int64_t b) { return k.block < b; });
    return it != kept.end() && it->block == block ? &*it : nullptr;
}

int64_t BlockPlan::samples() const {
    int64_t n = 0;
    for (const PlacedBlock& k : kept) n += k.count;
    return n;
}

bool plan_blocks(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, int64_t from,
                 BlockPlan* plan) {
    *plan = BlockPlan{};
    plan->end = end;
    if (step == 0) return false;
    Planner planner(f, end, sample_size, step, plan);
    if (!planner.scan(from)) return false;
    planner.place();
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

bool plan_recording_0007(FILE* f, const RecordingEnd& end, const wmtk_device_info_t& device, uint32_t step,
                         BlockPlan* plan) {
    // The leading blocks end at the first DATA block; a recording whose configuration block is
    // missing may start its DATA blocks early.
    int64_t from = kFirstDataBlock;
    uint8_t tag[4];
    for (int64_t b = 0; b < kFirstDataBlock && read_at(f, b * static_cast<int64_t>(kBlockSize), tag, sizeof tag); ++b) {
        if (has_tag(tag, "DATA")) {
            from = b;
            break;
        }
    }
    return plan_blocks(f, end, sample_size_0007(device), step, from, plan);
}

namespace {

// The notes of samples lost in time: those of a shorter run in a longer one's, and a gap.
void report_lost_time(const char* name, const BlockNote& n) {
    const int64_t at = n.block * static_cast<int64_t>(kBlockSize);
    const int64_t other = n.other * static_cast<int64_t>(kBlockSize);
    if (n.kind == BlockNoteKind::gap) {
        wmtk_log_warning("Recording '%s': %s%" PRIu64 " samples (sync %" PRIu64 " to %" PRIu64
                         ") are missing between the DATA block at byte %" PRId64 " and the one at byte %" PRId64
                         ": the file holds no block with them\n",
                         name, n.lost_exact ? "" : "about ", n.lost, n.sync_was, n.sync_now, other, at);
        return;
    }
    wmtk_log_warning("Recording '%s': the %s %" PRIu64 " samples of the DATA block at byte %" PRId64
                     " (%s sync %" PRIu64 ") lie in the time of the longer run of DATA blocks from byte %" PRId64
                     " and are dropped: %" PRIu64 " samples lost\n",
                     name, n.first ? "first" : "last", n.lost, at, n.first ? "to" : "from", n.sync_was, other, n.lost);
}

void report_note(const char* name, const BlockNote& n, uint32_t per_block) {
    const int64_t at = n.block * static_cast<int64_t>(kBlockSize);
    const char* up_to = n.lost_exact ? "" : "up to ";
    switch (n.kind) {
        case BlockNoteKind::mended: {
            std::string what;
            if (n.sync_now != n.sync_was) {
                what += "sync " + std::to_string(n.sync_was) + " re-dated to " + std::to_string(n.sync_now);
            }
            if (n.count_now != n.count_was) {
                if (!what.empty()) what += ", ";
                what += "sample count " + std::to_string(n.count_was) + " mended to " + std::to_string(n.count_now);
            }
            if (n.lost > 0) {
                if (!what.empty()) what += "; ";
                what += std::to_string(n.lost) + " samples lost (the slots after its sample " +
                        std::to_string(n.count_now) + " are padding)";
            }
            wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64
                             " is checked against its neighbours: %s\n",
                             name, at, what.c_str());
            break;
        }
        case BlockNoteKind::unplaced:
            wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " (sync %" PRIu64
                             ", sample count %u) cannot be placed among its neighbours and is skipped: %s%" PRIu64
                             " samples lost\n",
                             name, at, n.sync_was, n.count_was, up_to, n.lost);
            break;
        case BlockNoteKind::end_dropped:
            wmtk_log_warning("Recording '%s': the %s DATA block at byte %" PRId64 " (sync %" PRIu64
                             ", sample count %u) does not fit %s its neighbour (%s sync %" PRIu64
                             ") and is dropped: %s%" PRIu64 " samples lost\n",
                             name, n.first ? "first" : "last", at, n.sync_was, n.count_was,
                             n.first ? "before" : "after", n.first ? "whose first sample is at" : "which ends at",
                             n.sync_now, up_to, n.lost);
            break;
        case BlockNoteKind::copies:
            if (n.blocks == 1) {
                wmtk_log_warning("Recording '%s': the block at byte %" PRId64 " repeats the DATA block at byte %" PRId64
                                 " and is not converted again\n",
                                 name, at, n.other * static_cast<int64_t>(kBlockSize));
            } else {
                wmtk_log_warning("Recording '%s': the %" PRId64 " blocks from byte %" PRId64
                                 " repeat DATA blocks before them (the first the one at byte %" PRId64
                                 ") and are not converted again\n",
                                 name, n.blocks, at, n.other * static_cast<int64_t>(kBlockSize));
            }
            break;
        case BlockNoteKind::not_data:
            if (n.blocks == 1) {
                wmtk_log_warning("Recording '%s': the block at byte %" PRId64
                                 " is not a DATA block (its tag is damaged) and is skipped: %s%" PRIu64
                                 " samples lost\n",
                                 name, at, up_to, n.lost);
            } else {
                wmtk_log_warning("Recording '%s': the %" PRId64 " blocks from byte %" PRId64
                                 " are not DATA blocks (their tags are damaged) and are skipped: %s%" PRIu64
                                 " samples lost\n",
                                 name, n.blocks, at, up_to, n.lost);
            }
            break;
        case BlockNoteKind::not_data_end:
            if (n.blocks == 1) {
                wmtk_log_warning("Recording '%s': 1 block after the last DATA block (at byte %" PRId64
                                 ") is not a DATA block and is ignored; it may have held up to %u samples\n",
                                 name, at, per_block);
            } else {
                wmtk_log_warning("Recording '%s': %" PRId64 " blocks after the last DATA block (from byte %" PRId64
                                 ") are not DATA blocks and are ignored; each may have held up to %u samples\n",
                                 name, n.blocks, at, per_block);
            }
            break;
        case BlockNoteKind::overlap:
        case BlockNoteKind::gap: report_lost_time(name, n); break;
        case BlockNoteKind::header:
            wmtk_log_warning("Recording '%s': the block at byte %" PRId64
                             " holds a recording header (%s); the recording ends there and the %" PRId64
                             " blocks from it are ignored\n",
                             name, at, n.magic, n.blocks);
            break;
    }
}

}  // namespace

void report_block_plan(FILE* f, const BlockPlan& plan) {
    if (plan.notes.empty()) return;
    char name[kNameRoom];
    stream_name(f, name, sizeof name);
    const uint32_t per_block = plan.samples_per_block > 0 ? plan.samples_per_block : plan.capacity;
    for (const BlockNote& n : plan.notes) report_note(name, n, per_block);
}

}  // namespace wmtk::v1file
