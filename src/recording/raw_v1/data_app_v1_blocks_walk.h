// First-generation raw recordings: placing DATA blocks by their clocks, as the walk's parts
// share it.
//
// In a sound recording each DATA block starts one sample step after the last sample of the block
// before it: next.sync = this.sync + this.count * step. Blocks so linked, one after the other in
// the file, make a run; the walk places runs, not blocks:
//   - Chains: a run whose first sample lies one step after another run's last continues it,
//     wherever the two lie in the file (a search of the runs by time finds it: n log n in the
//     runs). Chains are placed by the largest set of chains whose order in the file agrees with
//     their time that holds them (each wholly before the next in the file, ending before it starts
//     and on its grid of steps: the bursts of a recording that paused), then most samples first
//     (of two as many, the one that starts earlier in the file), so that the kept set is the one
//     with most samples and a longer run written among the bursts does not outweigh them; the
//     chain that opens the recording (its first block right after the header and earliest in
//     time, its runs continuing each other) goes first of all where a run off its grid shares its
//     time; the chains on the grid that holds most samples in all go before the others (another sensor at
//     the same time samples between ours: ours reordered do not give way to it), and last of all
//     the chains of another grid that lie wholly within the time of the grid of the recording's
//     first block (right after its header); within a
//     chain its runs go most blocks first, and a run that fits nowhere yet is placed once more
//     beside the kept runs of its chain.
//   - A run is kept where its time lies in a gap of the runs kept so far, sharing no time with
//     them, when it lies there in the file's order too (a recorder that paused or whose clock
//     stepped), or when it lies a whole number of steps from the kept runs on both sides of the
//     gap, or right against one of them (a run out of the file's order: said, and read where it
//     stands in the file); off their grid where both lie on one, it is another sensor's, not a
//     clock that stepped. A run of more blocks in the file's order whose first or last samples
//     lie in the time of a kept run gives those up (a clock that stepped back); one whose samples
//     lie in the time of the kept runs on both sides, or between two that continue each other, is
//     another's and left out.
//   - Beyond either end of the kept time a run whose place in the file agrees with its time
//     against every kept run is the recording resumed: kept whatever its length or gap, and a gap
//     longer than the end bound is said once with both readings (a pause, or another recording's
//     data written beside it); so is one right beside its neighbour in time in the file, on the
//     side its time puts it and on its grid (the runs elsewhere may be clusters moved). One whose
//     place contradicts its time is kept right against its
//     neighbour in time, or on its grid of steps where its links confirm its time (a run of
//     blocks, or one of a chain) or it lies whole full blocks from it within the end bound (a few
//     blocks lost), or at any distance whole full blocks from it where the DATA block beside it in
//     the file is near, on the side its time puts it, or the block beside it repeats near's (blocks
//     lost between two neighbours in the file): one clock and no id cannot tell a burst written out of the
//     file's order from another recording's data, so it keeps its time and is said.
//   - A single block whose own time places it nowhere is re-dated when one damaged time explains
//     it (a flipped bit of its sync, sync bytes written over) and it fills exactly the room its
//     neighbours in the file leave; at an end only one flipped bit re-dates it (a pause of any
//     other length is the recording's own); else it is skipped. A single block in a gap, or beyond
//     an end, is not kept at its own time when one flipped bit would put it where a few whole
//     blocks lost (within the end bound) would, or right against a block beside it in the file.
//   - A count is confirmed by the link to the next block (also over slots of padding, as a sample
//     may read all 0x00); the last block of a run holds what its head names as far as its bytes
//     hold samples, or what lies between it and the next block in the file when that one follows
//     it in time a whole number of steps later and the head is damaged (a head naming exactly the
//     slots that hold samples is a block cut short before a pause: nothing is lost).
// Samples missing between two kept blocks that no other note names get a note of their own. Where
// a step spans so few sync counts that another sensor's samples land on the recording's grid, a
// run kept out of the file's order with samples missing beside it is said with both readings.
// A block identical to an earlier DATA block is a copy (a genuine recording never holds the same
// block twice). Of a block and its copy, the one whose run links to its neighbours in the file is
// the original; but a block cut short is the copy of its whole twin, which holds all it names.
// A recording header after the first DATA block marks another recording joined on:
// where it agrees with the first header (and its leading blocks with ours) in what the conversion
// depends on, the joined recording's runs are placed with ours, each run's place in the file
// weighed against the kept runs of its own recording alone, so that neither recording is dropped
// for the other; where it disagrees, the recording ends there. A header inside a DATA block (a
// recording joined on right after a block cut short) cuts the block there; where it agrees, the
// blocks after it are counted from its byte (the plan's block map) and read as those of a
// recording joined on at a block's start.
// The walk keeps one 20-byte record a DATA block, and per run of linked blocks two indices of 4
// bytes (its first block, its place by time) and a byte of flags while it places them (a run that
// goes on in another is marked, and the other found again by time), 20 bytes a chain (about 160
// more for a moment while the chains' order is weighed), and the chain in hand's runs of more
// blocks in a list (its single blocks too where they lie thinly over the file: fewer than one in
// 16 of the runs they span), and the runs of a chain that fit nowhere until its first kept run
// (each list made at its size); it reads the file a chunk of blocks at a time, and the copy table
// (under 7 bytes a block) and a bit a block for the stale copies are made only once a block's time
// goes back and let go when the scan ends. The lines of stale copies are kept as stretches that
// step alike. About 29 bytes a block at most where every block is a run of
// its own in one chain (every adjacent pair swapped); about 180 for a moment where every block is
// a chain of its own.
//
// Where two runs claim the same sample times the clocks cannot tell which is the recording's, and
// the readings may: of two rivals that meet a run no rival claims at the same sample, the one whose
// readings part from that run's where the other's join them is another sensor's and takes no part
// in the placing, and a link inside a run where the time they share ends is cut by the same
// weighing (a rival and a run by end, 8 bytes a timed run, while they are judged).
// The walk's parts: the scan of the blocks (data_app_v1_blocks_scan.cpp), the placing of the runs
// (data_app_v1_blocks_place.cpp), the rivals told apart by their readings
// (data_app_v1_blocks_rivals.cpp), the samples' readings the judge weighs
// (data_app_v1_blocks_readings.cpp) and the rules for blocks and runs that do not place as they
// stand (data_app_v1_blocks_damage.cpp). Only they (and the tests of the walk) include this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>
#include <utility>

#include "recording/common/readings_fit.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace wmtk::v1file::blockwalk {

// First sync values outside [20,000, 2^64 - 20,001] are taken for a damaged clock.
inline constexpr uint64_t kEarliestSync = 20000;
inline constexpr uint64_t kLatestSync = UINT64_MAX - 20000;
// Blocks read at once while the walk goes through the file.
inline constexpr int64_t kChunkBlocks = 128;

// A gap at an end of the recording up to the larger of this and the samples four blocks (and the
// blocks between them in the file) could hold is said as samples missing; a longer one as a pause
// or another recording's data: far more than a few lost blocks hold (a block of 24 samples holds 0.19 s at 128 Hz, 1.2 s at 20 Hz), and short against the
// moves of a damaged clock (a flipped bit above bit 21 moves a block by more than 13 minutes).
inline constexpr uint64_t kEndGapSeconds = 5;
inline constexpr uint64_t kEndGapBlocks = 4;
// Steps of fewer sync counts than this tell no sensor apart by its grid: another sensor's samples
// land on the recording's grid one time in a step (at 1280 Hz, one in 2).
inline constexpr uint32_t kGridTellsSensors = 8;
inline bool plausible_sync(uint64_t sync) { return sync >= kEarliestSync && sync <= kLatestSync; }

// Whether one flipped bit turns one sync value into the other.
inline bool one_bit_apart(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    return x != 0 && (x & (x - 1)) == 0;
}

// Blocks of the file in a row: blocks that are not DATA blocks, or copies.
struct BlockSpan {
    int64_t block = 0;
    int64_t blocks = 0;
};

// The blocks of the recording, read a chunk at a time: the walk goes through them in order. Each
// block is read where the map puts it, and a chunk ends at a block the map cuts.
class BlockReader {
public:
    BlockReader(FILE* f, const BlockMap& map) : f_(f), map_(map), chunk_(kChunkBlocks * kBlockSize) {}
    // Block b (a cut block zero-filled past its `got` bytes), or null when it cannot be read.
    const uint8_t* block(int64_t b, std::size_t* got);
    // Block b into `dest`, away from the chunk.
    bool copy_of(int64_t b, uint8_t* dest, std::size_t* got) const;
    // The `n` bytes from byte `pos` of the file into `dest`; false when the file holds fewer.
    bool bytes_at(int64_t pos, uint8_t* dest, std::size_t n) const { return read_at(f_, pos, dest, n); }
    // The map changed: the blocks read are read again.
    void forget() { blocks_ = 0; }
    FILE* file() const { return f_; }

private:
    std::size_t bytes_of(int64_t b) const {
        if (b > map_.end.last_whole) return static_cast<std::size_t>(map_.end.trailing);
        const BlockMap::Cut* cut = map_.cut_of(b);
        return cut != nullptr ? cut->bytes : kBlockSize;
    }

    FILE* f_;
    const BlockMap& map_;
    std::vector<uint8_t> chunk_;
    int64_t first_ = 0;  // the chunk holds blocks [first_, first_ + blocks_)
    int64_t blocks_ = 0;
};

class SeenBlocks;

// Candidates the scan found to be stale copies of later blocks: they stay among the candidates,
// in file order (the earlier ones are found by their index), until the scan ends, and the nearest
// candidate left on either side is found across them. Erased at once, each would move every
// candidate after it: quadratic in a file of many stale copies. Made at the first stale copy.
// A bit a candidate up to the last one left out, with two levels above it (a bit a word below
// whose every bit is set), so that a long stretch of candidates left out is crossed a word of
// 4,096 or 262,144 at a time.
class LeftOut {
public:
    static constexpr std::size_t kNone = SIZE_MAX;
    bool any() const { return !levels_[0].empty(); }
    bool out(std::size_t i) const { return i / 64 < levels_[0].size() && ((levels_[0][i / 64] >> (i % 64)) & 1u) != 0; }
    void mark(std::size_t i);
    // The nearest candidate at or before i that is not left out, or kNone.
    std::size_t at_or_before(std::size_t i) const { return in_at_or_before(0, i); }
    // The nearest candidate at or after i that is not left out (candidates past the last marked
    // one are all in).
    std::size_t at_or_after(std::size_t i) const { return in_at_or_after(0, i); }

private:
    static constexpr std::size_t kLevels = 3;
    // The nearest position of `level` at or before (after) i whose bit is clear; positions past its
    // words are clear.
    std::size_t in_at_or_before(std::size_t level, std::size_t i) const;
    std::size_t in_at_or_after(std::size_t level, std::size_t i) const;
    std::vector<uint64_t> levels_[kLevels];
};

// Which of a set of positions (0 to n - 1) are taken, with the nearest taken one on either side
// found a word of 64 positions at a time, and a word of words at a time across long stretches.
class TakenSet {
public:
    static constexpr std::size_t kNone = SIZE_MAX;
    explicit TakenSet(std::size_t n) : words_((n + 63) / 64, 0), summary_((words_.size() + 63) / 64, 0) {}
    void take(std::size_t i) {
        words_[i / 64] |= uint64_t{1} << (i % 64);
        summary_[i / 4096] |= uint64_t{1} << (i / 64 % 64);
    }
    bool taken(std::size_t i) const { return ((words_[i / 64] >> (i % 64)) & 1u) != 0; }
    void give_back(std::size_t i) {
        words_[i / 64] &= ~(uint64_t{1} << (i % 64));
        if (words_[i / 64] == 0) summary_[i / 4096] &= ~(uint64_t{1} << (i / 64 % 64));
    }
    // The nearest taken position below i, or kNone.
    std::size_t before(std::size_t i) const;
    // The nearest taken position above i, or kNone.
    std::size_t after(std::size_t i) const;

private:
    std::vector<uint64_t> words_;
    std::vector<uint64_t> summary_;  // bit w: word w has a position taken
};

// A DATA block's head as the scan found it. The scan stores it as a PlacedBlock whose count is the
// head's and whose `skip` byte holds the slots up to the last one that is not padding.
struct Head {
    uint64_t sync = 0;
    uint32_t count = 0;
    uint32_t slots = 0;
    bool locked = false;
    bool cut = false;  // a cut block (the file's last, or one a recording is joined on inside): only its
                       // whole samples are there
};

// Samples given up by a kept run of more blocks that shares time with longer runs: its first
// `head` samples (in the time of the run from block `head_by`) and its last `tail` (in that of the
// run from block `tail_by`).
struct Trim {
    uint32_t run = 0;
    uint32_t head_by = 0;
    uint32_t tail_by = 0;
    uint64_t head = 0;
    uint64_t tail = 0;
};

// The walk keeps one 20-byte record a DATA block: plan_->kept holds the candidates after the scan
// and is turned into the kept blocks in place. Runs are numbered in file order; a run's place in
// time order is found by its first sync.
// The (grid, samples) pairs summed by grid, sorted by grid.
void sum_by_grid(std::vector<std::pair<uint64_t, uint64_t>>* grids);

class Planner {
public:
    Planner(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, int64_t from, BlockPlan* plan)
        : end_(end), size_(sample_size), from_(from), plan_(plan), placed_(plan->kept), reader_(f, plan->map) {
        plan_->map.end = end;
        plan_->step = step;
        plan_->capacity = sample_size > 0 ? static_cast<uint32_t>(kMaxSampleBytes / sample_size) : kMaxSamplesPerBlock;
    }
    bool scan();
    bool header_among_data(int64_t b, const uint8_t* block);
    void not_data(int64_t b);
    void place();
    void settle();
    void settle_runs();
    void settle_copies_at_ends();

private:
    // The scan.
    bool same_as(int64_t earlier, const uint8_t* block, std::size_t got) const;
    int64_t cut_copy_of(const uint8_t* block, std::size_t got, const PlacedBlock& c) const;
    void note_copy(int64_t b, int64_t earlier);
    PlacedBlock candidate(int64_t b, const uint8_t* block) const;
    bool meet_earlier(SeenBlocks* seen) const;
    bool stale_earlier(int64_t earlier, const PlacedBlock& c);
    bool isolated_run(std::size_t at);
    void drop_stale();
    bool follows(const PlacedBlock& a, const PlacedBlock& b) const;
    HeaderDiffers header_differs(int64_t b, const uint8_t* block) const;
    std::size_t header_inside(int64_t b, const uint8_t* block, std::size_t got, HeaderDiffers* differs) const;
    uint32_t whole_before(int64_t b, const uint8_t* block, std::size_t at, uint32_t* named) const;
    void end_inside(int64_t b, const uint8_t* block, std::size_t at, HeaderDiffers differs);
    bool join_inside(int64_t b, const uint8_t* block, std::size_t at);
    // Whether block b is cut short (the file's cut last block, or one another recording is joined
    // on inside), and the samples it holds whole.
    bool cut_short(int64_t b) const { return b > end_.last_whole || plan_->map.cut_of(b) != nullptr; }
    uint32_t whole_in(int64_t b) const {
        const BlockMap::Cut* cut = plan_->map.cut_of(b);
        return cut != nullptr ? cut->samples : end_.cut_samples;
    }

    // Blocks and runs as the scan found them.
    Head head(std::size_t i) const;
    int64_t pos_of(int64_t block) const;
    bool adjacent(std::size_t i, std::size_t j) const {
        return pos_of(placed_[j].block) == pos_of(placed_[i].block) + 1;
    }
    uint32_t link_count(std::size_t i) const;
    uint32_t own_count(std::size_t i) const;
    uint32_t count_in_run(std::size_t i, std::size_t last) const;
    std::size_t first_of(std::size_t r) const { return run_first_[r]; }
    std::size_t last_of(std::size_t r) const {
        return (r + 1 < run_first_.size() ? std::size_t{run_first_[r + 1]} : placed_.size()) - 1;
    }
    std::size_t blocks_of(std::size_t r) const { return last_of(r) - first_of(r) + 1; }
    uint64_t samples_of(std::size_t r) const;
    bool timed(std::size_t r) const;
    uint64_t start_of(std::size_t r) const;  // its first kept sample (trims taken)
    uint64_t end_of(std::size_t r) const;    // one step past its last kept sample (trims taken)
    // Its first sample and one step past its last, as its blocks hold them.
    uint64_t raw_start(std::size_t r) const { return placed_[first_of(r)].sync; }
    uint64_t raw_end(std::size_t r) const {
        return placed_[last_of(r)].sync + uint64_t{own_count(last_of(r))} * plan_->step;
    }
    const Trim* trim_of(std::size_t r) const;
    std::size_t time_pos(std::size_t r) const;

    // Placing runs.
    static constexpr uint32_t kNoRun = UINT32_MAX;
    void make_runs();
    uint32_t continuation(std::size_t r) const;
    // The run whose samples run r's go on in (its chain's next), or kNoRun.
    uint32_t next_of(std::size_t r) const { return has(r, kGoesOn) ? continuation(r) : kNoRun; }
    void make_chains();
    std::vector<uint64_t> chain_weights(const std::vector<uint32_t>& heads) const;
    std::vector<uint32_t> inside_first_grid(const std::vector<uint32_t>& heads) const;
    bool opening_chain_first() const;
    bool opening_grid_comes_back() const;
    bool straddles_kept(std::size_t head) const;
    void place_chain(std::size_t head, std::vector<uint32_t>* chain);
    void place_run(std::size_t r);
    void settle_order();
    bool fits_between(std::size_t r, std::size_t p, std::size_t s);
    bool place_at_end(std::size_t r, std::size_t near, bool after);
    void keep_far_beside();
    bool beside_in_file(std::size_t r, std::size_t near, bool after) const;
    int64_t blocks_between(std::size_t r, std::size_t near, bool after) const;
    bool clock_stepped(std::size_t r, uint64_t against) const;
    bool flipped_in_gap(std::size_t r, uint64_t from, uint64_t to) const;
    bool flipped_beside(std::size_t i) const;
    void accept(std::size_t r, bool in_order);
    void note_out_of_order();
    void note_two_grids();
    recording::ReadingsMeet grid_readings(const std::vector<uint32_t>& off, std::vector<uint32_t> on, uint64_t grid,
                                          uint64_t* parts_at) const;
    void part_by_readings(const std::vector<uint32_t>& off, uint64_t grid, BlockNote* n);
    void set_apart(std::size_t r);
    void note_part_of_gap();
    void note_same_times();
    void leave_out(std::size_t r);
    uint64_t end_bound(int64_t between) const;
    bool one_damaged_time(uint64_t sync, uint64_t at) const;

    // The samples' readings at a meeting, as the judge of readings weighs them
    // (data_app_v1_blocks_readings.cpp).
    std::vector<recording::Readings> readings_at(std::size_t r, uint64_t t, bool forward, bool one_block) const;
    recording::ReadingsMeet meet_at(std::size_t a, uint64_t t, std::size_t b, uint64_t u, double steps,
                                    bool one_block) const;

    // Rivals at the same times told apart by their readings (data_app_v1_blocks_rivals.cpp).
    struct OtherSensors {
        uint32_t run = 0;
        uint32_t rival = 0;      // the run whose readings join the recording's where its part
        uint64_t parted_at = 0;  // the sync of the meeting where its readings part
    };
    recording::ReadingsMeet meet(std::size_t ri, std::size_t i, std::size_t rj, std::size_t j) const;
    std::vector<uint32_t> find_rivals() const;
    bool cut_rivals();
    void judge_rivals();
    const OtherSensors* other_sensors(std::size_t r) const;
    void note_other_sensors(std::size_t r, const OtherSensors& o);

    // Turning the candidates into kept blocks.
    void keep_all();
    void keep_run(std::size_t r);
    void keep_single(std::size_t i, std::size_t r);
    bool redate(std::size_t i, std::size_t r, uint64_t* sync, uint32_t* count, uint32_t* lost) const;
    uint32_t mended_count(std::size_t i, std::size_t r, uint32_t own, uint32_t* lost) const;
    void keep(std::size_t i, uint64_t sync, uint32_t count, uint32_t skip, uint32_t lost, uint32_t drop_tail);

    RecordingEnd end_;
    std::size_t size_;
    int64_t from_;
    BlockPlan* plan_;
    // The plan's blocks, filtered in place: entries before kept_ are the blocks kept so far, in the
    // order they were settled; the entries from the one in hand on are the candidates still to
    // settle, in file order. Once every candidate is settled the vector is cut to the kept blocks.
    std::vector<PlacedBlock>& placed_;
    BlockReader reader_;
    std::size_t kept_ = 0;
    std::size_t last_kept_ = 0;  // the candidate whose block was kept last

    // What the keeping of the runs knows of their order in time (run_flags_).
    static constexpr uint8_t kTimed = 1;       // its first sync is plausible
    static constexpr uint8_t kKept = 2;        // placed at its time
    static constexpr uint8_t kNextInFile = 4;  // kept, and the next kept run in time is the next in the file
    // While placing (the bits of kTimed and kNextInFile, set only once every run is placed): its
    // samples go on in its continuation; a single block of the chain in hand, still to place.
    static constexpr uint8_t kGoesOn = 1;
    static constexpr uint8_t kInChain = 4;
    static constexpr uint8_t kFirstInTime = 8;   // the first kept run in time
    static constexpr uint8_t kLastInTime = 16;   // the last kept run in time
    static constexpr uint8_t kPaused = 32;       // kept after a gap longer than the end bound
    static constexpr uint8_t kContinues = 64;    // while placing: another run's samples go on in it
    static constexpr uint8_t kOutOfOrder = 128;  // while placing: kept out of the file's order
    // Once the runs are placed: left out as another sensor's run by its readings (its line said).
    static constexpr uint8_t kSetApart = 64;
    bool has(std::size_t r, uint8_t flag) const { return r < run_flags_.size() && (run_flags_[r] & flag) != 0; }
    bool kept_run(std::size_t r) const { return has(r, kKept); }

    std::vector<uint32_t> run_first_;  // the first candidate of each run
    std::vector<uint32_t> by_time_;    // runs with a plausible time, by their first sync, while they are placed
    TakenSet taken_{0};                // the places in by_time_ of the runs kept
    std::vector<uint8_t> run_flags_;   // once the runs are placed: a byte a run
    std::vector<uint32_t> paused_;     // runs kept after a gap longer than the end bound
    std::vector<uint32_t> set_apart_;  // runs placed, then left out as another sensor's by their readings
    // Recordings joined in the file: the first candidate of each after the first. A run's place in
    // the file is weighed against the kept runs of its own recording alone.
    std::vector<uint32_t> joins_;
    static constexpr std::size_t kNotJoining = SIZE_MAX;
    std::size_t joining_ = kNotJoining;  // the note of the join whose leading blocks are read
    std::vector<int64_t> join_data_;     // the first DATA block of each recording joined on
    struct KeptSpan {
        std::size_t lo = SIZE_MAX;  // the first and the last kept run in the file
        std::size_t hi = 0;
    };
    std::vector<KeptSpan> kept_in_;  // by recording
    std::size_t recording_of(std::size_t r) const {
        return static_cast<std::size_t>(std::upper_bound(joins_.begin(), joins_.end(), first_of(r)) - joins_.begin());
    }
    bool waiting_ = false;              // runs that fit nowhere yet wait for their chain: unsaid
    std::vector<Trim> trims_;           // kept runs that gave samples up, by run
    std::vector<OtherSensors> others_;  // runs another sensor's by their readings, by run: not placed
    std::vector<uint32_t> cuts_;        // candidates whose link from the one before their readings cut, in order
    // Single blocks left out at an end of the kept time, whole full blocks from it: read as the
    // recording's, the samples of [from, to) between them are missing too. By run.
    struct FarReading {
        uint32_t run = 0;
        int64_t near = 0;  // the kept block beside that time
        uint64_t from = 0;
        uint64_t to = 0;
    };
    std::vector<FarReading> far_;
    bool grid_comes_back_ = false;  // the opening grid holds a run after another grid's rival in the file
    void forget_far(std::size_t r);
    std::vector<BlockNote> mended_;  // notes of the kept blocks whose heads the walk mended
    std::vector<BlockSpan> runs_;    // blocks that are not DATA blocks
    LeftOut stale_;                  // candidates left out as stale copies during the scan
    struct Walked {
        std::size_t first = 0;
        std::size_t last = 0;
        bool valid = false;
    };
    Walked walked_;  // the run of linked candidates isolated_run() walked last
    std::vector<BlockSpan> copy_runs_;
    std::vector<int64_t> copies_upto_;  // copies up to the end of each copy run
    std::size_t tail_run_ = 0;          // candidates linked one to the next up to the last one
    int64_t first_data_ = -1;           // the first DATA block
    int64_t last_data_ = -1;            // the last DATA block that is no copy
    int64_t last_copy_ = -2;
};

}  // namespace wmtk::v1file::blockwalk
