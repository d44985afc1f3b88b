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
// A block out of the file's order (one of two swapped blocks) goes back in time behind blocks kept
// already. When its own sync, a whole number of steps from the kept blocks on both sides, puts it
// into a gap among the last few kept blocks with room for its samples, and no flipped bit explains
// it, it is placed there: the kept blocks are in time order, not file order. A block skipped as
// unplaced is held back while the pass is within kBackReach blocks of it and placed so once the
// blocks after it are kept (the first of two swapped blocks whose other neighbour is missing or
// damaged). Only blocks within kBackReach blocks of their time neighbours in the file are placed
// back, so the readers that go through the file in order read ahead a few blocks at most.
// Samples missing between two kept blocks that no other note names get a note of their own.
// A block identical to an earlier DATA block is a copy (a genuine recording never holds the same
// block twice), and a recording header after the first DATA block starts another recording.
// The walk keeps one 20-byte record a DATA block and reads the file a chunk of blocks at a time;
// the copy table is made only once a block's time goes back.
#include "recording/raw_v1/data_app_v1_blocks.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/wmtk_internal.h"

namespace wmtk::v1file {

namespace {

// First sync values outside [20,000, 2^64 - 20,001] are taken for a damaged clock.
constexpr uint64_t kEarliestSync = 20000;
constexpr uint64_t kLatestSync = UINT64_MAX - 20000;
// Blocks read at once while the walk goes through the file.
constexpr int64_t kChunkBlocks = 128;

// A DATA block the walk considers, as its head names it. The walk stores it as a PlacedBlock
// whose count is the head's and whose `skip` byte holds the slots; this is that record unpacked.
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

// A run of blocks: not DATA blocks, or copies.
struct Run {
    int64_t block = 0;
    int64_t blocks = 0;
};

// The blocks of the recording, read a chunk at a time: the walk goes through them in order.
class BlockReader {
public:
    BlockReader(FILE* f, const RecordingEnd& end) : f_(f), end_(end), chunk_(kChunkBlocks * kBlockSize) {}
    // Block b (a cut last block zero-filled past its `got` bytes), or null when it cannot be read.
    const uint8_t* block(int64_t b, std::size_t* got);
    // Block b into `dest`, away from the chunk.
    bool copy_of(int64_t b, uint8_t* dest, std::size_t* got) const;

private:
    std::size_t bytes_of(int64_t b) const {
        return b > end_.last_whole ? static_cast<std::size_t>(end_.trailing) : kBlockSize;
    }

    FILE* f_;
    RecordingEnd end_;
    std::vector<uint8_t> chunk_;
    int64_t first_ = 0;  // the chunk holds blocks [first_, first_ + blocks_)
    int64_t blocks_ = 0;
};

const uint8_t* BlockReader::block(int64_t b, std::size_t* got) {
    if (b < first_ || b >= first_ + blocks_) {
        const int64_t last = std::min(end_.last_block, b + kChunkBlocks - 1);
        blocks_ = 0;
        if (last < b) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(last - b) * kBlockSize + bytes_of(last);
        if (!read_at(f_, b * static_cast<int64_t>(kBlockSize), chunk_.data(), bytes)) return nullptr;
        std::memset(chunk_.data() + bytes, 0, static_cast<std::size_t>(last - b + 1) * kBlockSize - bytes);
        first_ = b;
        blocks_ = last - b + 1;
    }
    *got = bytes_of(b);
    return chunk_.data() + static_cast<std::size_t>(b - first_) * kBlockSize;
}

bool BlockReader::copy_of(int64_t b, uint8_t* dest, std::size_t* got) const {
    *got = bytes_of(b);
    if (b >= first_ && b < first_ + blocks_) {
        std::memcpy(dest, chunk_.data() + static_cast<std::size_t>(b - first_) * kBlockSize, kBlockSize);
        return true;
    }
    std::memset(dest + *got, 0, kBlockSize - *got);
    return read_at(f_, b * static_cast<int64_t>(kBlockSize), dest, *got);
}

// The DATA blocks met so far, by the hash of their bytes: open addressing over 64-bit entries of
// the block index (plus one; 0 is empty) and the hash's high half. Sized once for every block of
// the recording, about ten bytes a block.
class SeenBlocks {
public:
    explicit SeenBlocks(int64_t blocks)
        : slots_(static_cast<std::size_t>(std::max<int64_t>(blocks, 0) + blocks / 4 + 8), 0) {}
    // Calls `same(block)` on each earlier block whose hash may be `hash`, in the order they were
    // added, until it says true; that block, or -1.
    template <typename Same>
    int64_t find(uint64_t hash, Same same) const {
        for (std::size_t s = home(hash);; s = s + 1 == slots_.size() ? 0 : s + 1) {
            const uint64_t e = slots_[s];
            if (e == 0) return -1;
            if ((e >> 32) == (hash >> 32) && same(static_cast<int64_t>(e & 0xFFFFFFFFu) - 1)) {
                return static_cast<int64_t>(e & 0xFFFFFFFFu) - 1;
            }
        }
    }
    void add(uint64_t hash, int64_t block) {
        std::size_t s = home(hash);
        while (slots_[s] != 0) s = s + 1 == slots_.size() ? 0 : s + 1;
        slots_[s] = (hash & 0xFFFFFFFF00000000ULL) | static_cast<uint64_t>(block + 1);
    }
    // The entry of `earlier`, added with `hash`, stands for `later` from now on.
    void replace(uint64_t hash, int64_t earlier, int64_t later) {
        const uint64_t high = hash & 0xFFFFFFFF00000000ULL;
        for (std::size_t s = home(hash); slots_[s] != 0; s = s + 1 == slots_.size() ? 0 : s + 1) {
            if (slots_[s] == (high | static_cast<uint64_t>(earlier + 1))) {
                slots_[s] = high | static_cast<uint64_t>(later + 1);
                return;
            }
        }
    }

private:
    std::size_t home(uint64_t hash) const {
        return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * slots_.size()) >> 32);
    }
    std::vector<uint64_t> slots_;
};

// The walk keeps one 20-byte record a DATA block: plan_->kept holds the candidates after the scan,
// and the placing pass keeps blocks by moving them down over the ones it has passed, so that no
// second list is made. The links of the candidate the pass stands at roll along with it; runs of
// linked candidates and the next anchored one are found when first asked for.
class Planner {
public:
    Planner(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, int64_t from, BlockPlan* plan)
        : end_(end), size_(sample_size), from_(from), plan_(plan), rec_(plan->kept), reader_(f, end) {
        plan_->step = step;
        plan_->capacity = sample_size > 0 ? static_cast<uint32_t>(kMaxSampleBytes / sample_size) : kMaxSamplesPerBlock;
    }
    bool scan();
    void place();
    void settle();
    void settle_runs();

private:
    // What a kept block's record no longer says once samples were taken from it: where it was
    // kept and with how many samples (the head, when no mended note names another).
    struct KeptWith {
        std::size_t kept = 0;
        uint64_t sync = 0;
        uint32_t count = 0;
    };

    bool same_as(int64_t earlier, const uint8_t* block, std::size_t got) const;
    void note_copy(int64_t b, int64_t earlier);
    PlacedBlock candidate(int64_t b, const uint8_t* block) const;
    bool meet_earlier(SeenBlocks* seen) const;
    bool stale_earlier(int64_t earlier, const PlacedBlock& c);
    Candidate cand(std::size_t i) const;
    int64_t pos_of(int64_t block) const;
    bool follows(const PlacedBlock& a, const PlacedBlock& b) const;
    bool links(std::size_t i) const;
    bool anchored_ahead(std::size_t j) const;
    std::size_t chain(std::size_t i);
    std::size_t next_anchor(std::size_t i);
    void place_one(std::size_t i);
    void keep(std::size_t i, uint64_t sync, uint32_t target, bool confirmed);
    void note_kept(uint64_t sync, uint32_t count, uint32_t lost);
    bool make_room(std::size_t i, uint64_t sync, uint32_t count, uint32_t* skip);
    void trim_last(uint64_t sync);
    void give_up_last();
    void drop(const Candidate& c, BlockNoteKind kind, uint64_t expected, bool first);
    uint32_t named(const Candidate& c) const { return std::min<uint32_t>(c.count, plan_->capacity); }
    uint64_t end_bound(int64_t between) const;
    void place_anchored(std::size_t i);
    bool place_in_gap(std::size_t i);
    void place_first(std::size_t i);
    void place_last(std::size_t i);
    bool fits_back(const Candidate& c, std::size_t k, uint32_t count, bool held) const;
    bool place_back(const Candidate& c, std::size_t note, bool held);
    void put_back(const Candidate& c, std::size_t k, uint32_t count);
    void retry_held(std::size_t i);
    bool adjacent(int64_t pos_i, int64_t pos_j) const { return pos_j == pos_i + 1; }
    // Candidate i (the one the pass stands at) and i + 1 link to a neighbour.
    bool anchored() const { return plausible_sync(cur_.sync) && (link_here_ || link_before_); }
    bool next_anchored(std::size_t i) const {
        return i + 1 < rec_.size() && plausible_sync(rec_[i + 1].sync) && (link_next_ || link_here_);
    }
    const PlacedBlock& last_kept() const { return rec_[kept_ - 1]; }

    RecordingEnd end_;
    std::size_t size_;
    int64_t from_;
    BlockPlan* plan_;
    std::vector<PlacedBlock>& rec_;  // the candidates; rec_[0, kept_) the kept blocks once placed
    BlockReader reader_;
    std::size_t kept_ = 0;
    Candidate cur_;                    // the candidate the placing pass stands at
    bool link_before_ = false;         // the candidate before cur_ links to it
    bool link_here_ = false;           // cur_ links to the next candidate
    bool link_next_ = false;           // the next candidate links to the one after it
    std::vector<std::size_t> chains_;  // where each run of linked kept blocks starts, the last one first
    std::size_t chain_from_ = 0;       // the kept block the run of linked kept blocks starts at
    std::size_t chain_end_ = 0;        // candidates [i, chain_end_) link one to the next (i < chain_end_)
    std::size_t anchor_ = 0;           // the first anchored candidate after the one last asked about
    std::vector<BlockNote> mended_;    // notes of the kept blocks whose heads the walk mended
    std::vector<KeptWith> kept_with_;  // kept blocks that gave samples away, the last one last
    std::vector<Run> runs_;            // blocks that are not DATA blocks
    // Blocks skipped as unplaced within kBackReach blocks of the pass, with their notes: a block out
    // of the file's order may find its place once the blocks after it are kept.
    struct Held {
        Candidate c;
        std::size_t note = 0;
    };
    std::vector<Held> held_;
    std::vector<Run> copy_runs_;
    std::vector<int64_t> copies_upto_;  // copies up to the end of each copy run
    int64_t last_data_ = -1;            // the last DATA block that is no copy
    int64_t last_copy_ = -2;
};

bool Planner::same_as(int64_t earlier, const uint8_t* block, std::size_t got) const {
    uint8_t other[kBlockSize];
    std::size_t n = 0;
    return reader_.copy_of(earlier, other, &n) && n == got && std::memcmp(other, block, got) == 0;
}

void Planner::note_copy(int64_t b, int64_t earlier) {
    if (b == last_copy_ + 1 && !plan_->notes.empty() && plan_->notes.back().kind == BlockNoteKind::copies) {
        ++plan_->notes.back().blocks;
        ++copy_runs_.back().blocks;
        ++copies_upto_.back();
    } else {
        BlockNote n;
        n.kind = BlockNoteKind::copies;
        n.block = b;
        n.other = earlier;
        plan_->notes.push_back(n);
        copy_runs_.push_back(Run{b, 1});
        copies_upto_.push_back((copies_upto_.empty() ? 0 : copies_upto_.back()) + 1);
    }
    last_copy_ = b;
}

PlacedBlock Planner::candidate(int64_t b, const uint8_t* block) const {
    PlacedBlock c;
    c.block = static_cast<uint32_t>(b);
    c.sync = get_u64(block + data::kSync);
    c.count = get_u16(block + data::kCount);
    c.buttons = get_u32(block + data::kButtonBits);
    const bool locked = (get_u16(block + data::kFlags) & data::kSyncLockFlag) != 0 && block[data::kSyncOffset] == 0;
    c.flags = locked ? PlacedBlock::kLocked : 0;
    if (size_ > 0) {
        uint32_t slots = used_slots(block, size_, plan_->capacity);
        if (b > end_.last_whole) slots = std::min(slots, end_.cut_samples);
        c.skip = static_cast<uint8_t>(slots);  // at most 240
    }
    return c;
}

// The DATA blocks kept so far go into the table of blocks met only once a block's time goes back:
// until then no block can repeat one (equal bytes have equal syncs), and a sound recording is
// never hashed.
bool Planner::meet_earlier(SeenBlocks* seen) const {
    BlockReader again(reader_);
    for (const PlacedBlock& c : rec_) {
        std::size_t got = 0;
        const uint8_t* block = again.block(c.block, &got);
        if (block == nullptr) return false;
        seen->add(block_hash(block, got), c.block);
    }
    return true;
}

bool Planner::scan() {
    plan_->end_block = end_.last_block + 1;
    // Block indices are stored in 32 bits.
    if (end_.last_block >= int64_t{UINT32_MAX} - 1) return false;
    const int64_t blocks = std::max<int64_t>(end_.last_block - from_ + 1, 0);
    std::unique_ptr<SeenBlocks> seen;
    rec_.reserve(static_cast<std::size_t>(blocks));
    bool data_seen = false;
    uint64_t latest = 0;  // the latest sync of a DATA block so far: a block after it repeats none
    for (int64_t b = from_; b <= end_.last_block; ++b) {
        std::size_t got = 0;
        const uint8_t* block = reader_.block(b, &got);
        if (block == nullptr) return false;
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
            continue;
        }
        const PlacedBlock c = candidate(b, block);
        if (seen == nullptr && data_seen && c.sync <= latest) {
            seen = std::make_unique<SeenBlocks>(blocks);
            if (!meet_earlier(seen.get())) return false;
        }
        const uint64_t hash = seen != nullptr ? block_hash(block, got) : 0;
        // Only a block whose time goes back can repeat one.
        const int64_t earlier = seen != nullptr && c.sync <= latest
                                    ? seen->find(hash, [&](int64_t e) { return same_as(e, block, got); })
                                    : -1;
        if (earlier >= 0 && !stale_earlier(earlier, c)) {
            note_copy(b, earlier);
            continue;
        }
        latest = data_seen ? std::max(latest, c.sync) : c.sync;
        data_seen = true;
        if (earlier >= 0) {
            seen->replace(hash, earlier, b);
        } else if (seen != nullptr) {
            seen->add(hash, b);
        }
        rec_.push_back(c);
        last_data_ = b;
    }
    return true;
}

// Whether block b's samples follow on from block a's (candidates as the scan found them).
bool Planner::follows(const PlacedBlock& a, const PlacedBlock& b) const {
    if (!plausible_sync(a.sync) || a.count == 0 || a.count > plan_->capacity) return false;
    const uint64_t span = uint64_t{a.count} * plan_->step;
    return a.sync <= UINT64_MAX - span && b.sync == a.sync + span;
}

// `c` repeats the earlier DATA block `earlier`. Mostly `c` is the copy; but a block written over
// an earlier place (a stale block of a later time) is the copy when it links to neither of its
// neighbours there while `c` follows on from the block before it. Then the earlier one is left
// out as the copy, and true is returned.
bool Planner::stale_earlier(int64_t earlier, const PlacedBlock& c) {
    const auto at = std::lower_bound(rec_.begin(), rec_.end(), earlier,
                                     [](const PlacedBlock& k, int64_t b) { return k.block < b; });
    if (at == rec_.end() || at->block != earlier || !follows(rec_.back(), c)) return false;
    const bool after_prev = at != rec_.begin() && follows(*(at - 1), *at);
    const bool before_next = at + 1 != rec_.end() && follows(*at, *(at + 1));
    if (after_prev || before_next) return false;
    BlockNote n;
    n.kind = BlockNoteKind::copies;
    n.block = earlier;
    n.other = c.block;
    plan_->notes.push_back(n);
    rec_.erase(at);
    return true;
}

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

}  // namespace

// The kept blocks are in file order but for blocks placed back, each a few records from where file
// order would put it: the search in file order lands within a few records of any block.
const PlacedBlock* BlockPlan::find(int64_t block) const {
    const auto it =
        std::lower_bound(kept.begin(), kept.end(), block, [](const PlacedBlock& k, int64_t b) { return k.block < b; });
    const std::ptrdiff_t at = it - kept.begin();
    const std::ptrdiff_t reach = 2 * (kBackReach + 2);
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(at - reach, 0);
    const std::ptrdiff_t to = std::min<std::ptrdiff_t>(at + reach, static_cast<std::ptrdiff_t>(kept.size()));
    for (std::ptrdiff_t k = from; k < to; ++k) {
        if (kept[static_cast<std::size_t>(k)].block == block) return &kept[static_cast<std::size_t>(k)];
    }
    return nullptr;
}

std::size_t BlockPlan::first_from(int64_t block) const {
    const PlacedBlock* at = find(block);
    if (at != nullptr) return static_cast<std::size_t>(at - kept.data());
    const auto it =
        std::lower_bound(kept.begin(), kept.end(), block, [](const PlacedBlock& k, int64_t b) { return k.block < b; });
    return static_cast<std::size_t>(it - kept.begin());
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
    Planner planner(f, end, sample_size, step, from, plan);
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

// The notes of samples lost in time: those of a shorter run in a longer one's, and a gap. A gap is
// said at information level, not as damage: a recorder that paused and a block lost from the file
// leave the same gap in time, and the file cannot tell which it was.
void report_lost_time(const char* name, const BlockNote& n) {
    const int64_t at = n.block * static_cast<int64_t>(kBlockSize);
    const int64_t other = n.other * static_cast<int64_t>(kBlockSize);
    if (n.kind == BlockNoteKind::gap) {
        wmtk_log_info("Recording '%s': %s%" PRIu64 " samples (sync %" PRIu64 " to %" PRIu64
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
        case BlockNoteKind::out_of_order: {
            const std::string before =
                n.other >= 0 ? ", before the DATA block at byte " + std::to_string(n.other * int64_t{kBlockSize}) : "";
            wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " (sync %" PRIu64
                             ", sample count %u) is out of the file's order and is placed at its time%s\n",
                             name, at, n.sync_was, n.count_was, before.c_str());
            break;
        }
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
