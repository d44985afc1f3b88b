// The time span common to several recordings: the plain intersection of their first and last
// sample times, or, for first-generation recordings synchronised over the radio, the span in
// which every recording is sync-locked, found by walking the DATA block heads.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_recording.h>

#include "recording/data_app.h"
#include "recording/data_app_v1.h"
#include "foundation/wmtk_internal.h"
#include "recording/data_app_guard.h"

namespace {

using namespace wmtk::v1file;

// The fields of a DATA block head that the search reads.
struct BlockHead {
    uint64_t sync = 0;
    uint32_t count = 0;
    bool usable = false;  // sync-locked with a sync offset of 0
};

enum class Read { ok, past_end, failed };

// Walks of one recording over its blocks with samples: the whole ones and a cut last block that
// holds whole samples, which counts with those.
struct Walker {
    FILE* f;
    RecordingEnd end;
    uint32_t step;

    int64_t last_block() const { return end.last_block; }
    Read head(int64_t block, BlockHead* out) const {
        if (block < 0 || block > end.last_block) return Read::past_end;
        uint8_t raw[data::kSamples];
        if (!read_at(f, block * static_cast<int64_t>(kBlockSize), raw, sizeof raw)) return Read::failed;
        out->sync = get_u64(raw + data::kSync);
        out->count = block > end.last_whole ? end.cut_samples : get_u16(raw + data::kCount);
        // A block whose tag is damaged is skipped by the converter: no span rests on it.
        out->usable = has_tag(raw, "DATA") && (get_u16(raw + data::kFlags) & data::kSyncLockFlag) != 0 &&
                      raw[data::kSyncOffset] == 0;
        return Read::ok;
    }
    // Sync counts a block covers: [sync, sync + span).
    uint64_t span(const BlockHead& h) const { return uint64_t{h.count} * step; }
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

[[nodiscard]] int read_failed() {
    wmtk_log_error("Failed to read in file.\n");
    return WMTK_FILE_ERROR;
}

// Forward walk of one recording from block 12: either it agrees with *first (a usable block holds
// it and runs on contiguously into the next block) or it moves *first to a later block start.
[[nodiscard]] int walk_forward(const Walker& w, uint64_t* first, bool* moved, FILE** fin, int nFiles) {
    uint64_t current = 0;
    for (int64_t b = kFirstDataBlock;; ++b) {
        wmtk_log("Current sync = %llu, first_sync = %llu\n", static_cast<unsigned long long>(current),
                 static_cast<unsigned long long>(*first));
        BlockHead h;
        if (w.head(b, &h) != Read::ok) return no_common_start(fin, nFiles);
        current = h.sync;
        if (!h.usable) continue;
        if (h.sync > *first) {
            *first = h.sync;
            *moved = true;
            return WMTK_OK;
        }
        if (*first - h.sync >= w.span(h)) continue;  // ends at or before the start
        // The start lies inside this block: the recording agrees when the next block follows on.
        BlockHead next;
        const Read r = w.head(b + 1, &next);
        if (r == Read::past_end) return no_common_start(fin, nFiles);
        if (r == Read::failed) return read_failed();
        if (next.sync - h.sync == w.span(h) && next.sync >= h.sync) return WMTK_OK;
    }
}

// Backward walk of one recording from its last block: it agrees with *last or moves it to an
// earlier block start. A last block that is not sync-locked leaves the recording out of the pass.
[[nodiscard]] int walk_backward(const Walker& w, uint64_t* last, bool* moved, FILE** fin, int nFiles) {
    BlockHead h;
    const Read r = w.head(w.last_block(), &h);
    if (r == Read::past_end) return no_common_end(fin, nFiles);
    if (r == Read::failed) return read_failed();
    if (!h.usable) return WMTK_OK;
    auto ends_before = [&w, last](const BlockHead& block) {
        return block.sync<*last&& * last - block.sync> w.span(block);
    };
    if (ends_before(h)) {
        *last = h.sync;
        *moved = true;
        return WMTK_OK;
    }
    if (h.sync < *last) return WMTK_OK;
    uint64_t following = h.sync;
    // Blocks before 12 hold the header, calibration and configuration, never samples.
    for (int64_t b = w.last_block() - 1; b >= kFirstDataBlock; --b) {
        BlockHead prev;
        if (w.head(b, &prev) != Read::ok) return read_failed();
        const uint64_t left = following;
        following = prev.sync;
        if (!prev.usable || left - prev.sync != w.span(prev) || left < prev.sync) continue;
        if (ends_before(prev)) {
            *last = prev.sync;
            *moved = true;
            return WMTK_OK;
        }
        if (prev.sync < *last) return WMTK_OK;
    }
    return no_common_end(fin, nFiles);
}

// `cut_blocks`: a cut last block counts with its whole samples ("WMTK0007"; the older versions
// are taken to their last whole block).
[[nodiscard]] int sync_lock_search(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                   const wmtk_recording_info_t& first_info, bool cut_blocks) {
    const uint32_t rate = first_info.device_info.sample_rate;
    std::vector<Walker> walkers;
    walkers.reserve(static_cast<std::size_t>(nFiles));
    auto info = std::make_unique<wmtk_recording_info_t>();
    for (int i = 0; i < nFiles; ++i) {
        *info = first_info;
        if (i > 0 && wmtk::recording::read_file_info(fin[i], info.get(), false) != WMTK_OK) return WMTK_FILE_ERROR;
        if (info->device_info.sample_rate != rate) {
            wmtk_log_error("Sample rates for all recordings must be identical\n");
            return WMTK_INVALID_PARAM;
        }
        RecordingEnd end;
        if (!find_recording_end(fin[i], cut_blocks ? sample_size_0007(info->device_info) : 0, &end)) {
            wmtk_log_error("Failed to seek in file.\n");
            return WMTK_FILE_ERROR;
        }
        walkers.push_back(Walker{fin[i], end, 0});
    }
    const uint32_t step = sync_step_for_rate(rate);
    if (step == 0) return WMTK_FILE_ERROR;
    for (Walker& w : walkers) w.step = step;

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
                                     const wmtk_recording_info_t& first_info) {
    const uint64_t epoch = first_info.epoch_time_offset_us;
    uint64_t start = first_info.start_sync_count;
    uint64_t end = first_info.end_sync_count;
    wmtk_log("first & last samples in recording %d: %" PRIu64 ", %" PRIu64 ".\n", 0, start, end);
    auto info = std::make_unique<wmtk_recording_info_t>();
    for (int i = 1; i < nFiles; ++i) {
        *info = first_info;
        if (wmtk::recording::read_file_info(fin[i], info.get(), false) != WMTK_OK) return WMTK_FILE_ERROR;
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
    if (wmtk::recording::read_file_info(fin[0], first_info.get(), false) != WMTK_OK) return WMTK_FILE_ERROR;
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
        return plain_intersection(fin, nFiles, first_sample, last_sample, *first_info);
    }
    return sync_lock_search(fin, nFiles, first_sample, last_sample, *first_info,
                            first_version == WMTK_FILE_VERSION_0007);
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
