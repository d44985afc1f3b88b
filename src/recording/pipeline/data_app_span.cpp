// The time span common to several recordings: the plain intersection of their first and last
// sample times, or, for first-generation recordings synchronised over the radio, the span in
// which every recording is sync-locked, found by walking the DATA block heads.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_recording.h>

#include "recording/common/data_app.h"
#include "recording/pipeline/data_app_file_info.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_info.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"

namespace {

using namespace wmtk::v1file;

// Walks of one recording over the DATA blocks its neighbours place (a cut last block with its
// whole samples), at the times and counts they give them.
struct Walker {
    BlockPlan own;                 // the plan walked here
    const BlockPlan* plan = &own;  // the plan walked: its own, or the one the caller made

    // Sync counts a block covers: [sync, sync + span).
    uint64_t span(const PlacedBlock& h) const { return uint64_t{h.count} * plan->step; }
};

bool rewind_all(FILE** fin, int nFiles) {
    bool ok = true;
    for (int i = 0; i < nFiles; ++i) ok = fseeko(fin[i], 0, SEEK_SET) == 0 && ok;
    return ok;
}

[[nodiscard]] int no_common_start(FILE** fin, int nFiles) {
    rewind_all(fin, nFiles);
    wmtk_log_error("Couldn't find a common start time when all monitors were synchronized\n");
    return WMTK_NO_FILE_OVERLAP;
}

[[nodiscard]] int no_common_end(FILE** fin, int nFiles) {
    rewind_all(fin, nFiles);
    wmtk_log_error("Couldn't find a common end time when all montiors were synchronized\n");
    return WMTK_NO_FILE_OVERLAP;
}

// Forward walk of one recording from its first DATA block: either it agrees with *first (a
// sync-locked block holds it and runs on contiguously into the next block) or it moves *first to a
// later block start.
[[nodiscard]] int walk_forward(const Walker& w, uint64_t* first, bool* moved, FILE** fin, int nFiles) {
    const std::vector<PlacedBlock>& kept = w.plan->kept;
    uint64_t current = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        wmtk_log("Current sync = %llu, first_sync = %llu\n", static_cast<unsigned long long>(current),
                 static_cast<unsigned long long>(*first));
        const PlacedBlock& h = kept[i];
        current = h.sync;
        if (!h.sync_locked()) continue;
        if (h.sync > *first) {
            *first = h.sync;
            *moved = true;
            return WMTK_OK;
        }
        if (*first - h.sync >= w.span(h)) continue;  // ends at or before the start
        // The start lies inside this block: the recording agrees when the next block follows on.
        if (i + 1 >= kept.size()) break;
        const PlacedBlock& next = kept[i + 1];
        if (next.sync - h.sync == w.span(h) && next.sync >= h.sync) return WMTK_OK;
    }
    return no_common_start(fin, nFiles);
}

// Backward walk of one recording from its last DATA block: it agrees with *last or moves it to an
// earlier block start. A last block that is not sync-locked leaves the recording out of the pass.
[[nodiscard]] int walk_backward(const Walker& w, uint64_t* last, bool* moved, FILE** fin, int nFiles) {
    const std::vector<PlacedBlock>& kept = w.plan->kept;
    if (kept.empty()) return no_common_end(fin, nFiles);
    const PlacedBlock& h = kept.back();
    if (!h.sync_locked()) return WMTK_OK;
    auto ends_before = [&w, last](const PlacedBlock& block) {
        return block.sync<*last&& * last - block.sync> w.span(block);
    };
    if (ends_before(h)) {
        *last = h.sync;
        *moved = true;
        return WMTK_OK;
    }
    if (h.sync < *last) return WMTK_OK;
    uint64_t following = h.sync;
    for (std::size_t i = kept.size() - 1; i-- > 0;) {
        const PlacedBlock& prev = kept[i];
        const uint64_t left = following;
        following = prev.sync;
        if (!prev.sync_locked() || left - prev.sync != w.span(prev) || left < prev.sync) continue;
        if (ends_before(prev)) {
            *last = prev.sync;
            *moved = true;
            return WMTK_OK;
        }
        if (prev.sync < *last) return WMTK_OK;
    }
    return no_common_end(fin, nFiles);
}

// The DATA blocks of each recording, as its information reader placed them ("WMTK0007": a cut
// last block counts with its whole samples), or, for the older versions, whose information reader
// does not walk them, with their heads believed from block 12 to the last whole block.
[[nodiscard]] int sync_lock_search(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                   const wmtk_recording_info_t& first_info, wmtk_file_version_t version,
                                   const wmtk_recording_info_t* infos, const BlockPlan* plans) {
    const uint32_t rate = first_info.device_info.sample_rate;
    // Walkers are not moved once made: each may point at its own plan.
    std::vector<Walker> walkers(static_cast<std::size_t>(nFiles));
    auto info = std::make_unique<wmtk_recording_info_t>();
    for (int i = 0; i < nFiles; ++i) {
        Walker& w = walkers[static_cast<std::size_t>(i)];
        *info = infos != nullptr ? infos[i] : first_info;
        if (infos != nullptr) {
            if (version == WMTK_FILE_VERSION_0007) w.plan = &plans[i];
        } else if (read_file_info_v1(fin[i], info.get(), version, false, &w.own) != WMTK_OK) {
            return WMTK_FILE_ERROR;
        }
        if (info->device_info.sample_rate != rate) {
            wmtk_log_error("Sample rates for all recordings must be identical\n");
            return WMTK_INVALID_PARAM;
        }
        if (version == WMTK_FILE_VERSION_0007) continue;
        const uint32_t step = sync_step_for_rate(rate, fin[i]);
        if (step == 0) return WMTK_FILE_ERROR;
        RecordingEnd end;
        if (!find_recording_end(fin[i], 0, &end) || !plan_blocks(fin[i], end, 0, step, kFirstDataBlock, &w.own)) {
            report_refusal(fin[i], "Failed to read in file.\n");
            return WMTK_FILE_ERROR;
        }
    }
    uint64_t first = 1;
    for (bool moved = true; moved;) {
        moved = false;
        for (const Walker& w : walkers) {
            const int status = walk_forward(w, &first, &moved, fin, nFiles);
            if (status != WMTK_OK) return status;
        }
    }
    uint64_t last = UINT64_MAX;
    for (bool moved = true; moved;) {
        moved = false;
        for (const Walker& w : walkers) {
            const int status = walk_backward(w, &last, &moved, fin, nFiles);
            if (status != WMTK_OK) return status;
        }
    }
    if (last <= first) {
        rewind_all(fin, nFiles);
        wmtk_log_error("Common sync-locked span is empty: start %" PRIu64 ", end %" PRIu64 "\n", first, last);
        return WMTK_NO_FILE_OVERLAP;
    }
    if (!rewind_all(fin, nFiles)) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    *first_sample = first;
    *last_sample = last;
    return WMTK_OK;
}

[[nodiscard]] int plain_intersection(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                     const wmtk_recording_info_t& first_info, const wmtk_recording_info_t* infos) {
    const uint64_t epoch = first_info.epoch_time_offset_us;
    uint64_t start = first_info.start_sync_count;
    uint64_t end = first_info.end_sync_count;
    wmtk_log("first & last samples in recording %d: %" PRIu64 ", %" PRIu64 ".\n", 0, start, end);
    auto info = std::make_unique<wmtk_recording_info_t>();
    for (int i = 1; i < nFiles; ++i) {
        *info = infos != nullptr ? infos[i] : first_info;
        if (infos == nullptr && wmtk::recording::read_file_info(fin[i], info.get(), false) != WMTK_OK) {
            return WMTK_FILE_ERROR;
        }
        if (info->start_sync_count > start) start = info->start_sync_count;
        if (info->end_sync_count < end) end = info->end_sync_count;
        wmtk_log("first & last samples in recording %d: %" PRIu64 ", %" PRIu64 ".\n", i, start, end);
    }
    if (end <= start) return WMTK_NO_FILE_OVERLAP;
    wmtk_log("Setting first sample to %" PRIu64 " + %" PRIu64 " = %" PRIu64 ".\n", start, epoch, start + epoch);
    wmtk_log("Setting last sample to %" PRIu64 " + %" PRIu64 " = %" PRIu64 ".\n", end, epoch, end + epoch);
    *first_sample = start + epoch;
    *last_sample = end + epoch;
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_find_first_and_last(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                             int use_sync_lock) try {
    return wmtk::recording::find_first_and_last(fin, nFiles, first_sample, last_sample, use_sync_lock, nullptr,
                                                nullptr);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_first_and_last");
}

int wmtk_find_first_and_last_common_samples(char** files_in, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                            int use_sync_lock) try {
    WMTK_CHECK_NULL(files_in);
    if (nFiles < 1) {
        wmtk_log_error("Number of recordings %d is below 1\n", nFiles);
        return WMTK_INVALID_PARAM;
    }
    std::vector<FILE*> streams;
    streams.reserve(static_cast<std::size_t>(nFiles));
    auto close_all = [&streams] {
        for (FILE* f : streams) std::fclose(f);
    };
    for (int i = 0; i < nFiles; ++i) {
        if (files_in[i] == nullptr) {
            close_all();
            wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "files_in[i]");
            return WMTK_NULL_PARAMETER_ERROR;
        }
        wmtk_log_debug("Opening file %s\n", files_in[i]);
        FILE* f = std::fopen(files_in[i], "rb");
        if (f == nullptr) {
            wmtk_log_error("Error opening file %s\n", files_in[i]);
            close_all();
            return WMTK_FILE_ERROR;
        }
        streams.push_back(f);
        if (std::ferror(f)) {
            wmtk_log_error("Error reading from file %s\n", files_in[i]);
            close_all();
            return WMTK_FILE_ERROR;
        }
    }
    const int status = wmtk_find_first_and_last(streams.data(), nFiles, first_sample, last_sample, use_sync_lock);
    close_all();
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_first_and_last_common_samples");
}

}  // extern "C"

int wmtk::recording::find_first_and_last(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                         int use_sync_lock, const wmtk_recording_info_t* infos,
                                         const wmtk::v1file::BlockPlan* plans) {
    WMTK_CHECK_NULL(first_sample);
    WMTK_CHECK_NULL(last_sample);
    WMTK_CHECK_NULL(fin);
    if (nFiles < 1) {
        wmtk_log_error("Number of recordings %d is below 1\n", nFiles);
        return WMTK_INVALID_PARAM;
    }
    for (int i = 0; i < nFiles; ++i) {
        if (fin[i] == nullptr) {
            wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "fin[i]");
            return WMTK_NULL_PARAMETER_ERROR;
        }
    }
    *first_sample = 0;
    *last_sample = UINT64_MAX;

    wmtk_file_version_t first_version = WMTK_FILE_VERSION_UNKNOWN;
    for (int i = 0; i < nFiles; ++i) {
        wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
        if (wmtk_get_wmtk_file_version_fh(fin[i], &version) != WMTK_OK) return WMTK_FILE_ERROR;
        if (i == 0) first_version = version;
        if (version != first_version) return WMTK_FILE_ERROR;
    }
    auto first_info = std::make_unique<wmtk_recording_info_t>();
    std::memset(first_info.get(), 0, sizeof *first_info);
    if (infos != nullptr) {
        *first_info = infos[0];
    } else if (wmtk::recording::read_file_info(fin[0], first_info.get(), false) != WMTK_OK) {
        return WMTK_FILE_ERROR;
    }
    const uint64_t epoch = first_info->epoch_time_offset_us;

    if (nFiles == 1) {
        *first_sample = first_info->start_sync_count + epoch;
        *last_sample = first_info->end_sync_count + epoch;
        wmtk_log("first_sync = %" PRIu64 ", epoch_time_offset_us = %" PRIu64 ", first_sample = %" PRIu64 "\n",
                 first_info->start_sync_count, epoch, *first_sample);
        return WMTK_OK;
    }
    if (first_info->device_info.recording_mode == RECORDING_MODE_LOGGING || use_sync_lock == 0 ||
        first_version == WMTK_FILE_VERSION_2001) {
        return plain_intersection(fin, nFiles, first_sample, last_sample, *first_info, infos);
    }
    return sync_lock_search(fin, nFiles, first_sample, last_sample, *first_info, first_version, infos, plans);
}
