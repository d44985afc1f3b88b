// First-generation raw recordings: placing DATA blocks by their neighbours, as the
// walk's parts share it.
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
//
// The walk's parts: the scan of the blocks (data_app_v1_blocks_scan.cpp), the placing pass and the
// plan it settles (data_app_v1_blocks_place.cpp) and the rules for damaged places
// (data_app_v1_blocks_damage.cpp). Only they include this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace wmtk::v1file::blockwalk {

// First sync values outside [20,000, 2^64 - 20,001] are taken for a damaged clock.
inline constexpr uint64_t kEarliestSync = 20000;
inline constexpr uint64_t kLatestSync = UINT64_MAX - 20000;
// Blocks read at once while the walk goes through the file.
inline constexpr int64_t kChunkBlocks = 128;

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
inline constexpr uint64_t kEndGapSeconds = 5;
inline constexpr uint64_t kEndGapBlocks = 4;

inline bool plausible_sync(uint64_t sync) { return sync >= kEarliestSync && sync <= kLatestSync; }

// Whether one flipped bit turns one sync value into the other.
inline bool one_bit_apart(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    return x != 0 && (x & (x - 1)) == 0;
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

class SeenBlocks;

// Candidates the scan found to be stale copies of later blocks: they stay among the candidates,
// in file order (the earlier ones are found by their index), until the scan ends, and the nearest
// candidate left on either side is found across them. Erased at once, each would move every
// candidate after it: quadratic in a file of many stale copies. Made at the first stale copy.
class LeftOut {
public:
    static constexpr std::size_t kNone = SIZE_MAX;
    bool any() const { return !left_.empty(); }
    bool out(std::size_t i) const { return i < left_.size() && left_[i] != i; }
    void mark(std::size_t i);
    // The nearest candidate at or before i that is not left out, or kNone.
    std::size_t at_or_before(std::size_t i);
    // The nearest candidate at or after i that is not left out (candidates past the last marked
    // one are all in).
    std::size_t at_or_after(std::size_t i);

private:
    // For a candidate left out: one nearer the candidate left in on that side (kGone: none before
    // it); for one that is not: itself. Candidate indices fit 32 bits as block indices do.
    static constexpr uint32_t kGone = UINT32_MAX;
    void grow(std::size_t size);
    std::vector<uint32_t> left_;
    std::vector<uint32_t> right_;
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
    void drop_stale();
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
    LeftOut stale_;  // candidates left out as stale copies during the scan
    std::vector<Run> copy_runs_;
    std::vector<int64_t> copies_upto_;  // copies up to the end of each copy run
    int64_t last_data_ = -1;            // the last DATA block that is no copy
    int64_t last_copy_ = -2;
};

}  // namespace wmtk::v1file::blockwalk
