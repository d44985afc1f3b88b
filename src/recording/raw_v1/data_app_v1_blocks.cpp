// First-generation raw recordings: the block plan's entry point for "WMTK0007" recordings and
// its queries. The walk that makes the plan is told in data_app_v1_blocks_walk.h.
#include "recording/raw_v1/data_app_v1_blocks.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace wmtk::v1file {

// The kept blocks in file order: `kept` itself, or `by_block` when runs stand out of the file's
// order. The first of them that is `block` or lies after it in the file.
static std::size_t file_rank(const BlockPlan& plan, int64_t block) {
    // When `by_block` is empty, `kept` is in file order as well as in time order, so the search
    // runs on `kept` itself by block.
    if (plan.by_block.empty()) {
        return static_cast<std::size_t>(std::lower_bound(plan.kept.begin(), plan.kept.end(), block,
                                                         [](const PlacedBlock& k, int64_t b) { return k.block < b; }) -
                                        plan.kept.begin());
    }
    // Otherwise the search runs on `by_block`, whose entries index `kept` and rise by block. The
    // result is a position in `by_block`, not an index into `kept`.
    return static_cast<std::size_t>(std::lower_bound(plan.by_block.begin(), plan.by_block.end(), block,
                                                     [&](uint32_t k, int64_t b) { return plan.kept[k].block < b; }) -
                                    plan.by_block.begin());
}

const PlacedBlock* BlockPlan::find(int64_t block) const {
    const std::size_t rank = file_rank(*this, block);
    // A rank of `kept.size()` means every kept block lies before `block` in the file.
    if (rank >= kept.size()) return nullptr;
    // Maps the file rank back to its index in `kept`.
    const PlacedBlock& k = kept[by_block.empty() ? rank : by_block[rank]];
    return k.block == block ? &k : nullptr;
}

std::size_t BlockPlan::first_from(int64_t block) const {
    const std::size_t rank = file_rank(*this, block);
    // The result indexes `kept` in time order. `kept.size()` passes through unchanged as the
    // "none" answer.
    if (rank >= kept.size() || by_block.empty()) return rank;
    return by_block[rank];
}

const BlockMap::Cut* BlockMap::cut_before(int64_t b) const {
    const auto after =
        std::lower_bound(cuts.begin(), cuts.end(), b, [](const Cut& c, int64_t x) { return c.block < x; });
    // `after - 1` is valid only while some cut lies below `b`. `byte_of` gives this by asking only
    // for `b` past the first cut, and `cut_of` by passing `b + 1` with `b` at or past it.
    return &*(after - 1);
}

int64_t BlockMap::next_cut(int64_t b) const {
    const auto at = std::lower_bound(cuts.begin(), cuts.end(), b, [](const Cut& c, int64_t x) { return c.block < x; });
    // `INT64_MAX` means no cut lies at or after `b`.
    return at == cuts.end() ? std::numeric_limits<int64_t>::max() : at->block;
}

OutOfOrderStretch OutOfOrderStretch::of(const BlockNote& n) {
    OutOfOrderStretch s;
    s.sync = n.sync_was;
    s.block = static_cast<uint32_t>(n.block);
    s.blocks = static_cast<uint32_t>(n.blocks);
    s.samples = n.count_was;
    // A stretch of one has zero strides. The second note that `extend` takes sets them.
    s.repeats = 1;
    s.has_other = n.other >= 0;
    // `other` is kept relative to the block, so it steps along with it.
    s.other_offset = s.has_other ? n.other - n.block : 0;
    return s;
}

BlockNote OutOfOrderStretch::note(uint32_t k) const {
    BlockNote n;
    n.kind = BlockNoteKind::out_of_order;
    n.block = block_of(k);
    n.blocks = blocks;
    n.other = has_other ? n.block + other_offset : -1;
    // The sum wraps modulo 2^64, so a falling sync still works. Example: sync 1000, then 600,
    // gives a stride of 2^64 - 400, and k = 1 gives back 600.
    n.sync_was = sync + uint64_t{k} * sync_stride;
    n.count_was = samples;
    return n;
}

bool OutOfOrderStretch::extend(const BlockNote& n) {
    const int64_t last = block_of(repeats - 1);
    // Every member must match in blocks, samples and whether it names `other`, at the same offset.
    // A block at or before the last one is refused because `block_stride` is unsigned.
    if (n.block <= last || n.blocks != int64_t{blocks} || n.count_was != samples || (n.other >= 0) != has_other ||
        (has_other && n.other - n.block != other_offset)) {
        return false;
    }
    // The second member fixes both strides. Example: block 10 at sync 3000, then block 14 at sync
    // 5000, gives strides 4 and 2000. The third must then be block 18 at sync 7000.
    if (repeats == 1) {
        block_stride = static_cast<uint32_t>(n.block - last);
        sync_stride = n.sync_was - sync;
    } else if (n.block != block_of(repeats) || n.sync_was != sync + uint64_t{repeats} * sync_stride) {
        return false;
    }
    ++repeats;
    return true;
}

StaleCopyStretch StaleCopyStretch::of(int64_t block, int64_t other) {
    StaleCopyStretch s;
    s.block = static_cast<uint32_t>(block);
    s.other = static_cast<uint32_t>(other);
    s.repeats = 1;
    return s;
}

BlockNote StaleCopyStretch::note(uint32_t k) const {
    BlockNote n;
    n.kind = BlockNoteKind::copies;
    n.block = block_of(k);
    n.other = other_of(k);
    return n;
}

bool StaleCopyStretch::extend(int64_t next, int64_t next_other) {
    const int64_t last = block_of(repeats - 1);
    if (repeats == 1) {
        const int64_t stride = next - last;
        // A zero stride would repeat one block. The stride must also fit the `int32_t`
        // `block_stride`.
        if (stride == 0 || stride < std::numeric_limits<int32_t>::min() || stride > std::numeric_limits<int32_t>::max())
            return false;
        block_stride = static_cast<int32_t>(stride);
        other_stride = next_other - other;
    } else if (next != block_of(repeats) || next_other != other_of(repeats)) {
        return false;
    }
    ++repeats;
    return true;
}

void BlockPlan::each_note(const std::function<void(const BlockNote&)>& take) const {
    // The stretches by the block of the next one each says: they may interleave. Those out of the
    // file's order are numbered first, then those of stale copies.
    using Next = std::pair<int64_t, uint32_t>;
    // A min-heap of (block of the next unsaid member, stretch index). At equal blocks the lower
    // index comes first, so out-of-order stretches come before stale copies.
    std::priority_queue<Next, std::vector<Next>, std::greater<Next>> next;
    const std::size_t moved = out_of_order.size();
    // `said[s]` counts the members already given from stretch `s`. Stale copies are numbered after
    // the out-of-order stretches, offset by `moved`.
    std::vector<uint32_t> said(moved + stale_copies.size(), 0);
    for (std::size_t s = 0; s < moved; ++s) next.emplace(out_of_order[s].block, static_cast<uint32_t>(s));
    for (std::size_t s = 0; s < stale_copies.size(); ++s) {
        const StaleCopyStretch& stale = stale_copies[s];
        // A falling stretch starts from its last member, the lowest block, through `by_block(0)`.
        next.emplace(stale.block_of(stale.by_block(0)), static_cast<uint32_t>(moved + s));
    }
    std::size_t i = 0;
    while (!next.empty() || i < notes.size()) {
        // A plain note goes first only at a strictly lower block. On a tie the stretch member is
        // said first.
        if (next.empty() || (i < notes.size() && notes[i].block < next.top().first)) {
            take(notes[i++]);
            continue;
        }
        const uint32_t s = next.top().second;
        next.pop();
        if (s < moved) {
            take(out_of_order[s].note(said[s]));
            // The stretch is queued again only while it has members left.
            if (++said[s] < out_of_order[s].repeats) next.emplace(out_of_order[s].block_of(said[s]), s);
            continue;
        }
        const StaleCopyStretch& stale = stale_copies[s - moved];
        take(stale.note(stale.by_block(said[s])));
        if (++said[s] < stale.repeats) next.emplace(stale.block_of(stale.by_block(said[s])), s);
    }
}

int64_t BlockPlan::samples() const {
    int64_t n = 0;
    // The sum is made in `int64_t`, so many 16-bit counts cannot overflow it.
    for (const PlacedBlock& k : kept) n += k.count;
    return n;
}

bool plan_recording_0007(FILE* f, const RecordingEnd& end, const wmtk_device_info_t& device, uint32_t step,
                         BlockPlan* plan) {
    // The leading blocks end at the first DATA block; a recording whose configuration block is
    // missing may start its DATA blocks early.
    int64_t from = kFirstDataBlock;
    uint8_t tag[4];
    // The search also stops at the first block that cannot be read. In that case `from` stays
    // `kFirstDataBlock` when no DATA tag was seen.
    for (int64_t b = 0; b < kFirstDataBlock && read_at(f, b * static_cast<int64_t>(kBlockSize), tag, sizeof tag); ++b) {
        if (has_tag(tag, "DATA")) {
            from = b;
            break;
        }
    }
    // The sample size comes from the device's enabled sensors, so every reader walks with the same
    // size.
    return plan_blocks(f, end, sample_size_0007(device), step, from, plan);
}

}  // namespace wmtk::v1file
