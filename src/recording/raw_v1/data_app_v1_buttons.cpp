#define WMTK_LOG_FILE "data_app_v1.cpp"
// First-generation raw recordings: the button search of a "WMTK0007" recording, over the samples
// its block plan places.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_recording.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/common/file_handle.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace {

using namespace wmtk::v1file;

// A "WMTK0007" recording as the button search reads it: only the DATA blocks the walk places are
// searched, at the times, counts and button bits it gives them.
struct SearchPlan {
    BlockPlan plan;
    uint32_t step = 0;
    uint64_t latest = 0;  // transitions at or after it, in the last two seconds, are not reported
};

[[nodiscard]] int plan_search(const char* file, const wmtk_recording_info_t& info, SearchPlan* search) {
    const wmtk::recording::FileHandle handle = wmtk::recording::open_file(file, "rb");
    if (!handle || std::ferror(handle.get())) return WMTK_FILE_ERROR;
    FILE* f = handle.get();
    search->step = sync_step_for_rate(info.device_info.sample_rate, f);
    if (search->step == 0) return WMTK_FILE_ERROR;
    // A cut last block is searched over the samples it holds whole.
    RecordingEnd file_end;
    if (!find_recording_end(f, sample_size_0007(info.device_info), &file_end) ||
        file_end.last_block <= kFirstDataBlock) {
        return WMTK_FILE_ERROR;
    }
    if (!plan_recording_0007(f, file_end, info.device_info, search->step, &search->plan)) return WMTK_FILE_ERROR;
    const uint64_t end = info.end_sync_count;
    const uint64_t guard = 2 * uint64_t{kSyncCountsPerSecond};
    search->latest = end > guard ? end - guard : 0;
    return WMTK_OK;
}

// Where a search from block `start` begins among the kept blocks in time order: at the block itself
// when the plan keeps it (a search goes on from the block that held the transition it found), else
// at the earliest in time of the kept blocks that lie at or after it in the file. Where runs stand
// out of the file's order, the first block in the file need not be the first in time.
std::size_t search_from(const BlockPlan& plan, int64_t start) {
    if (plan.by_block.empty()) return plan.first_from(start);
    if (const PlacedBlock* p = plan.find(start)) return static_cast<std::size_t>(p - plan.kept.data());
    const auto from = std::lower_bound(plan.by_block.begin(), plan.by_block.end(), start,
                                       [&](uint32_t k, int64_t b) { return plan.kept[k].block < b; });
    return from == plan.by_block.end() ? plan.kept.size() : *std::min_element(from, plan.by_block.end());
}

// The samples of the kept blocks from block `start` on, in time order: `found(sync, block)` is told
// of each sample in state `mode` (1 pressed, 0 released; any other mode is no sample's state) after
// one in the other state, later than `after` and before the last two seconds; it says whether to
// go on. `last_state` is the state before the first sample.
template <typename Found>
void scan_transitions(const SearchPlan& search, int mode, int last_state, uint64_t after, int64_t start, Found found) {
    const std::vector<PlacedBlock>& kept = search.plan.kept;
    const int before = mode == 0 ? 1 : 0;
    const auto from = kept.begin() + static_cast<std::ptrdiff_t>(search_from(search.plan, start));
    for (auto placed = from; placed != kept.end(); ++placed) {
        for (uint32_t k = 0; k < placed->count; ++k) {
            const int state = placed->pressed(k) ? 1 : 0;
            const uint64_t sync = placed->sync + uint64_t{k} * search.step;
            if (last_state == before && state == mode && sync > after && sync < search.latest &&
                !found(sync, int64_t{placed->block})) {
                return;
            }
            last_state = state;
        }
    }
}

}  // namespace

extern "C" {

int wmtk_find_button_transition_0007(const char* file, wmtk_recording_info_t* recording_info,
                                     uint64_t* time_of_button_transition, int64_t* start_block, uint8_t mode,
                                     char* description) try {
    (void)description;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    WMTK_CHECK_NULL(time_of_button_transition);
    WMTK_CHECK_NULL(start_block);
    SearchPlan search;
    const int status = plan_search(file, *recording_info, &search);
    if (status != WMTK_OK) return status;
    const BlockPlan& plan = search.plan;
    const int64_t last = plan.end_block - 1;
    // A continued search starts in the state it found last, so that transition is not found again.
    const int last_state = *time_of_button_transition >= 2 ? mode : 0;
    uint64_t found = 0;
    const int64_t start = *start_block;
    if (start >= 0 && start <= last) {
        // The next call starts again at the block that held the transition (or the last block).
        int64_t at = last;
        scan_transitions(search, mode, last_state, *time_of_button_transition, start,
                         [&](uint64_t sync, int64_t block) {
                             found = sync;
                             at = block;
                             return false;
                         });
        *start_block = at;
    }
    *time_of_button_transition = found;
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_button_transition_0007");
}

int wmtk_find_button_transitions_0007(const char* file, const wmtk_recording_info_t* recording_info, uint8_t mode,
                                      uint64_t* times, int64_t* blocks, int64_t capacity, int64_t* found) try {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    WMTK_CHECK_NULL(found);
    *found = 0;
    if (capacity < 0 || (capacity > 0 && times == nullptr)) return WMTK_INVALID_PARAM;
    SearchPlan search;
    const int status = plan_search(file, *recording_info, &search);
    if (status != WMTK_OK) return status;
    // One scan over the placed samples finds what calls from time 0 and block 0 find one by one:
    // each call starts in the state the last transition left and the samples' times only grow.
    int64_t n = 0;
    scan_transitions(search, mode, 0, 0, 0, [&](uint64_t sync, int64_t block) {
        if (n < capacity) {
            times[n] = sync;
            if (blocks != nullptr) blocks[n] = block;
        }
        ++n;
        return true;
    });
    *found = n;
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_button_transitions_0007");
}

}  // extern "C"
