// First-generation raw recordings: the block plan's entry point for "WMTK0007" recordings and
// its queries. The walk that makes the plan is told in data_app_v1_blocks_walk.h.
#include "recording/raw_v1/data_app_v1_blocks.h"

#include <algorithm>

namespace wmtk::v1file {

// The kept blocks in file order: `kept` itself, or `by_block` when runs stand out of the file's
// order. The first of them that is `block` or lies after it in the file.
static std::size_t file_rank(const BlockPlan& plan, int64_t block) {
    if (plan.by_block.empty()) {
        return static_cast<std::size_t>(std::lower_bound(plan.kept.begin(), plan.kept.end(), block,
                                                         [](const PlacedBlock& k, int64_t b) { return k.block < b; }) -
                                        plan.kept.begin());
    }
    return static_cast<std::size_t>(std::lower_bound(plan.by_block.begin(), plan.by_block.end(), block,
                                                     [&](uint32_t k, int64_t b) { return plan.kept[k].block < b; }) -
                                    plan.by_block.begin());
}

const PlacedBlock* BlockPlan::find(int64_t block) const {
    const std::size_t rank = file_rank(*this, block);
    if (rank >= kept.size()) return nullptr;
    const PlacedBlock& k = kept[by_block.empty() ? rank : by_block[rank]];
    return k.block == block ? &k : nullptr;
}

std::size_t BlockPlan::first_from(int64_t block) const {
    const std::size_t rank = file_rank(*this, block);
    if (rank >= kept.size() || by_block.empty()) return rank;
    return by_block[rank];
}

int64_t BlockPlan::samples() const {
    int64_t n = 0;
    for (const PlacedBlock& k : kept) n += k.count;
    return n;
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

}  // namespace wmtk::v1file
