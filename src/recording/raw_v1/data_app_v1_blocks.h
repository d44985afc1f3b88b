// First-generation raw recordings: where each DATA block's samples stand.
//
// A DATA block's head (its first sync value and its sample count) is not believed alone: the
// blocks around it confirm it, mend it or leave it out. The information reader, the converter,
// the common-span search and the button search all read the recording through one such plan, so
// that they agree on which samples exist and when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "recording/raw_v1/data_app_v1.h"

namespace wmtk::v1file {

// A DATA block whose samples are converted, with the head its neighbours confirm. Twenty bytes,
// so that the plan of a recording of 2 million blocks (1 GiB) takes 40 MB: a block index of 32
// bits (the walk refuses a recording of more blocks), a count of 16 (a believed head's), the
// slots skipped in one byte (at most 239), and its button bits kept in step with the samples it
// converts, so that a block that gave samples away needs no layout count of its own.
struct __attribute__((packed, aligned(4))) PlacedBlock {
    static constexpr uint8_t kLocked = 1;  // sync-lock flag set and sync offset 0
    // Its time is not its head's (re-dated), or samples are missing right before it: a filter that
    // carries its state from sample to sample starts again at it.
    static constexpr uint8_t kFresh = 2;
    // Bits 2-3: the samples one button bit stands for, 0 for none (laid out for more than 128
    // samples, the block carries no button information), else 1 << (value - 1).
    static constexpr unsigned kPerBitShift = 2;
    // Bits 4-5: slots after its last sample that share button bits with it (fewer than a bit's).
    static constexpr unsigned kAfterShift = 4;
    // The samples missing right before it span more than the end bound: a pause, or another
    // recording's data written beside this one.
    static constexpr uint8_t kPaused = 64;

    uint64_t sync = 0;     // sync value of its first sample
    uint32_t block = 0;    // index in the file
    uint32_t buttons = 0;  // its head's button bits, bit 0 the one its last sample's slot shares
    uint16_t count = 0;    // samples it holds (1 to what its sample bytes hold)
    uint8_t skip = 0;      // slots before its first converted sample (they lie in a longer run's time)
    uint8_t flags = 0;

    // One step past its last sample; never past the clock's end (the walk keeps no block that would
    // run past it).
    uint64_t end(uint32_t step) const { return sync + uint64_t{count} * step; }
    bool sync_locked() const { return (flags & kLocked) != 0; }
    bool fresh() const { return (flags & kFresh) != 0; }
    bool paused() const { return (flags & kPaused) != 0; }
    // Whether its button bits say anything of its samples.
    bool has_buttons() const { return per_bit() != 0; }
    // Whether its sample k has the button pressed.
    bool pressed(uint32_t k) const {
        const uint32_t per = per_bit();
        if (per == 0 || k >= count) return false;
        const uint32_t bit = (count - 1 - k + ((flags >> kAfterShift) & 3u)) / per;
        return bit < 32 && ((buttons >> bit) & 1u) != 0;
    }
    // Takes the head's button bits `bits`, laid out for `layout` slots of which `after` follow its
    // last sample (`count` and `skip` say the rest).
    void lay_out_buttons(uint32_t bits, uint32_t layout, uint32_t after) {
        const uint32_t per = layout == 0 || layout > 128 ? 0 : layout > 64 ? 4 : layout > 32 ? 2 : 1;
        flags = static_cast<uint8_t>(flags & ~(15u << kPerBitShift));
        buttons = bits;
        if (per == 0) return;
        flags = static_cast<uint8_t>(flags | (per == 4 ? 3u : per) << kPerBitShift);
        shift_buttons(after);
    }
    // Gives up its last `by` samples; the button bits stay with the samples left.
    void drop_last(uint32_t by) {
        count = static_cast<uint16_t>(count - by);
        if (per_bit() != 0) shift_buttons(((flags >> kAfterShift) & 3u) + by);
    }

private:
    uint32_t per_bit() const {
        const uint32_t code = (flags >> kPerBitShift) & 3u;
        return code == 0 ? 0 : 1u << (code - 1);
    }
    // `after` slots follow its last sample: whole bits of them leave the button bits.
    void shift_buttons(uint32_t after) {
        const uint32_t per = per_bit();
        buttons = after / per >= 32 ? 0 : buttons >> (after / per);
        flags = static_cast<uint8_t>((flags & ~(3u << kAfterShift)) | (after % per) << kAfterShift);
    }
};
static_assert(sizeof(PlacedBlock) == 20);

// What the walk did to a block or a run of blocks; each becomes one warning.
enum class BlockNoteKind : uint8_t {
    mended,         // sync re-dated and/or count mended
    unplaced,       // a DATA block that cannot be placed: skipped
    end_dropped,    // the first or the last DATA block disagrees with its only neighbour: dropped
    copies,         // a run of blocks identical to DATA blocks before them: not converted again
    not_data,       // a run of blocks that are not DATA blocks among the DATA blocks
    not_data_end,   // the blocks after the last DATA block that are not DATA blocks
    header,         // a recording header that disagrees with the first one: the recording ends there
    overlap,        // the last samples of a kept block lie in the time of a longer run: dropped
    gap,            // samples missing between two kept blocks that no other note says
    pause,          // a gap longer than the end bound: a pause, or another recording's data beside it
    out_of_order,   // a block or a run of blocks out of the file's order, placed at its time
    run_unplaced,   // a run of linked blocks whose time fits no gap of the kept ones: skipped
    joined,         // a recording header that agrees with the first one: another recording joined on
    two_grids,      // runs on two grids of steps share their time and the file cannot tell which is the recording
    same_times,     // samples of two runs at the very same times: the file cannot tell which is the recording's
    header_inside,  // a recording header inside a DATA block: the block is cut there, and the recording ends
                    // there or (the header agreeing) the joined recording is read on from there
    part_of_gap,    // a run out of the file's order filling part of a gap, where another sensor's steps land on ours
    other_sensor,   // a run at the very times of another whose readings part from the recording's where the
                    // other's join them: another sensor's, skipped
};

// What a recording header inside the file disagrees with the first one in (header notes).
enum class HeaderDiffers : uint8_t {
    agrees,
    magic,          // another format
    sensor,         // the sensor's or its hardware's id
    rate,           // sample rate or decimation
    calibration,    // calibration version or blocks
    configuration,  // the configuration block's values
};

struct BlockNote {
    BlockNoteKind kind = BlockNoteKind::mended;
    int64_t block = 0;   // the (first) block
    int64_t blocks = 1;  // blocks of the run
    int64_t other = -1;  // copies: the block the first one repeats; overlap, gap, pause, out_of_order: the
                         // block after
    // two_grids: sync_was and sync_end span the other grid's runs (the block the first of them),
    // sync_now is where the kept grid's samples start, count_was and count_now the samples of the
    // kept grid and of the other; `first`: both kept. same_times: the first run that gave samples up
    // (from block `block`, sync sync_was to sync_end), count_now the samples at the same times (none
    // said lost by it), `blocks` the runs.
    uint64_t sync_was = 0;   // mended: the head's sync; unplaced/end_dropped: the head's sync; gap: its start
    uint64_t sync_now = 0;   // mended: the sync used; end_dropped: the kept neighbour's end (first: its
                             // start); gap, pause: its end
    uint64_t sync_end = 0;   // run_unplaced: one step past the run's last sample
    uint32_t count_was = 0;  // the head's count; gap: samples the notes between its sides said lost
    uint32_t count_now = 0;  // mended: the count used
    uint64_t lost = 0;       // samples lost (run_unplaced: the run's samples)
    bool lost_exact = true;  // false: at most `lost`
    bool first = false;      // end_dropped: at the start (else the end); overlap: its first samples
    // unplaced: read as the recording's, the samples missing between it and the kept block `other`
    // (sync sync_now up to sync_end); two_grids, one side kept: read as the recording, the samples
    // of the other grid's time that none of its runs holds; same_times: read with the longer runs as
    // another sensor's, the samples of their time no run given up holds and of the kept runs that
    // bridge two of them; none when 0
    uint64_t between = 0;
    // header_inside: `other` the header's byte in the block, count_was the head's count, count_now
    // the whole samples before the header, `blocks` the blocks from the one after it to the end
    // (a header that agrees with the first one: the joined recording is read on from it). joined:
    // `other` the block cut at the header, right before it, whose line says the join (else -1).
    // part_of_gap: the run from block `block` (sync sync_was to sync_end, count_now samples); `first`:
    // kept runs lie on both sides of it in time (else it lies beyond an end of them). other_sensor:
    // the run from block `block` (sync sync_was to sync_end, `lost` samples), its rival from block
    // `other`, and sync_now the meeting where its readings part from the recording's.
    // two_grids, both kept by their clocks: the readings part where the grids meet, and the other
    // grid's runs are left out (`lost` their samples); sync_meet is the first of its samples whose
    // readings do not run on from the recording's
    bool parted = false;
    uint64_t sync_meet = 0;
    char magic[9] = {};                             // header, joined, header_inside: the magic found
    HeaderDiffers differs = HeaderDiffers::agrees;  // header: what it disagrees in
};

// Blocks or runs of blocks placed at their time out of the file's order, each said with a line of
// its own, kept as stretches that step alike: the k-th of a stretch (k from 0 to repeats - 1)
// starts at block `block` + k * `block_stride` and sync `sync` + k * `sync_stride` (modulo 2^64),
// holds `blocks` blocks and `samples` samples, and stands before the block `other_offset` blocks
// from its first (none without `has_other`). A writer that flushes two buffers in turn leaves one
// stretch for the whole recording, not a note every other block.
struct OutOfOrderStretch {
    uint64_t sync = 0;
    uint64_t sync_stride = 0;
    int64_t other_offset = 0;
    uint32_t block = 0;
    uint32_t block_stride = 0;
    uint32_t blocks = 0;
    uint32_t samples = 0;
    uint32_t repeats = 0;
    bool has_other = false;

    // A stretch of the one out-of-order note `n`.
    static OutOfOrderStretch of(const BlockNote& n);
    int64_t block_of(uint32_t k) const { return int64_t{block} + int64_t{k} * block_stride; }
    // The note of its k-th.
    BlockNote note(uint32_t k) const;
    // Takes `n` as its next when `n` steps on from its last as its others do.
    bool extend(const BlockNote& n);
};

// Stale copies: DATA blocks written over an earlier place in the file that repeat a later block of
// the recording, each said with a line of its own, kept as stretches that step alike: the k-th (k
// from 0 to repeats - 1) is block `block` + k * `block_stride` and repeats block `other` + k *
// `other_stride`. The blocks rise or fall along a stretch (the stride is negative when the copies
// are found last to first); its lines are said by block, so a falling stretch says its last first.
// A file in which every other block has a stale copy written earlier, in either order, leaves one
// stretch for all of them, not a note a copy. A stale copy is never the first DATA block (the
// recording's start is taken for no copy) and stands before the block it repeats, so no line of
// one says samples lost.
struct StaleCopyStretch {
    uint32_t block = 0;
    int32_t block_stride = 0;
    uint32_t other = 0;
    uint32_t repeats = 0;
    int64_t other_stride = 0;

    // A stretch of the one stale copy `block` of `other`.
    static StaleCopyStretch of(int64_t block, int64_t other);
    int64_t block_of(uint32_t k) const { return int64_t{block} + int64_t{k} * block_stride; }
    int64_t other_of(uint32_t k) const { return int64_t{other} + int64_t{k} * other_stride; }
    // The note of its k-th.
    BlockNote note(uint32_t k) const;
    // The k-th of its copies by block, from the lowest (k from 0 to repeats - 1).
    uint32_t by_block(uint32_t k) const { return block_stride < 0 ? repeats - 1 - k : k; }
    // Takes the stale copy `block` of `other` as its next when it steps on from its last as its
    // others do.
    bool extend(int64_t block, int64_t other);
};
static_assert(sizeof(StaleCopyStretch) == 24);

// Where each block of a recording stands in the file: block n at byte n * 512, until another
// recording is joined on inside a DATA block, not at a block's start (the block was cut short and
// the joined recording's header follows its last byte). That block is cut at the header, as a
// file that ends there, and the blocks after it are counted from the header's byte, as though the
// cut block were whole: the joined recording is read as it is where it is joined on at a block's
// start. Every reader of the recording takes a block's byte from here.
struct BlockMap {
    struct Cut {
        int64_t block = 0;     // the block cut at the header
        int64_t offset = 0;    // the blocks after it stand this many bytes off the grid (the cuts before it too)
        uint32_t bytes = 0;    // its bytes before the header
        uint32_t samples = 0;  // the samples they hold whole
    };
    std::vector<Cut> cuts;  // by block
    // Where the recording's samples end, counted in these blocks: the end the walk was given where
    // nothing is joined on inside a block.
    RecordingEnd end;

    int64_t byte_of(int64_t b) const {
        const int64_t at = b * static_cast<int64_t>(kBlockSize);
        return cuts.empty() || b <= cuts.front().block ? at : at + cut_before(b)->offset;
    }
    // The cut of block b, or null.
    const Cut* cut_of(int64_t b) const {
        if (cuts.empty() || b < cuts.front().block) return nullptr;
        const Cut* c = cut_before(b + 1);
        return c->block == b ? c : nullptr;
    }
    // The offset of the blocks after the last cut (0 without one).
    int64_t last_offset() const { return cuts.empty() ? 0 : cuts.back().offset; }
    // The first cut block at or after b, or INT64_MAX.
    int64_t next_cut(int64_t b) const;

private:
    // The last cut before block b; there is one.
    const Cut* cut_before(int64_t b) const;
};

struct BlockPlan {
    // In time order: each starts at or after the end of the one before. That is file order but for
    // runs of blocks out of the file's order, wherever they stand in it.
    std::vector<PlacedBlock> kept;
    // Indices into `kept` in file order, when `kept` is not in file order (else empty).
    std::vector<uint32_t> by_block;
    // Sorted by block; the runs out of the file's order are in `out_of_order`, not among them.
    std::vector<BlockNote> notes;
    // By their first block.
    std::vector<OutOfOrderStretch> out_of_order;
    // In the order the walk found them; not among `notes`.
    std::vector<StaleCopyStretch> stale_copies;
    RecordingEnd end;                // where the recording's samples end, as the walk was given it (map.end
                                     // counts it in the plan's blocks)
    uint32_t step = 0;               // sync counts between samples
    uint32_t samples_per_block = 0;  // the count most kept blocks hold (0 without kept blocks)
    uint32_t capacity = 0;           // samples a block's 480 sample bytes hold
    int64_t end_block = 0;           // blocks from here on are not part of the recording
    BlockMap map;                    // where its blocks stand in the file

    // The kept block at file index `block`, or null.
    const PlacedBlock* find(int64_t block) const;
    // The first kept block in time order that is `block` or lies after it in the file.
    std::size_t first_from(int64_t block) const;
    // Samples of all kept blocks.
    int64_t samples() const;
    // Every note, those of the stretches too, by block; at one block a run out of the file's order
    // comes first (the walk notes it as it places the run, before any other note of its block).
    void each_note(const std::function<void(const BlockNote&)>& take) const;
};

// Walks the blocks of a recording from block `from` (the first that may hold samples) to its end
// as `end` gives it, and places its DATA blocks. `sample_size` 0 believes every DATA head as it
// stands (formats whose samples the walk does not know); copies and a recording header are
// still found; any other size is at least 2 (a block holds at most 240 samples). False when the
// file cannot be read; the stream position is unspecified.
bool plan_blocks(FILE* f, const RecordingEnd& end, std::size_t sample_size, uint32_t step, int64_t from,
                 BlockPlan* plan);

// The plan of a "WMTK0007" recording as every reader of it takes it (the information reader, the
// converter, the common-span search and the button search), so that they agree on its samples:
// its samples of the size the enabled sensors of `device` give, `end` found with that size, and
// the walk from its first DATA block when the leading blocks end before block 12, else from block
// 12. False when the file cannot be read; the stream position is unspecified.
bool plan_recording_0007(FILE* f, const RecordingEnd& end, const wmtk_device_info_t& device, uint32_t step,
                         BlockPlan* plan);

// One warning per note, each naming the file.
void report_block_plan(FILE* f, const BlockPlan& plan);

}  // namespace wmtk::v1file
