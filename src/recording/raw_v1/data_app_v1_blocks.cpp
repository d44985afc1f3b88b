// First-generation raw recordings: the block plan's entry point for "WMTK0007" recordings and
// its queries. The walk that makes the plan is told in data_app_v1_blocks_walk.h.
#include "recording/raw_v1/data_app_v1_blocks.h"

#include <algorithm>

namespace wmtk::v1file {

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
