#define WMTK_LOG_FILE "data_app_v1.cpp"
// First-generation raw recordings: the information readers of versions 0005 to 0007. A "WMTK0007"
// recording's start, end and sample count are those of the DATA blocks its block plan places.
#include "recording/raw_v1/data_app_v1_info.h"

#include <sys/types.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_recording.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace {

using namespace wmtk::v1file;

[[nodiscard]] int read_info_0005_0006(FILE* in_file, wmtk_recording_info_t* info, int version, bool report_cut) {
    const bool chatty = version == 5;
    if (chatty) wmtk_log_debug("Reading file_info from format 0005 file\n");
    WMTK_CHECK_NULL(in_file);
    WMTK_CHECK_NULL(info);
    const char* const magic = version == 5 ? "WMTK0005" : "WMTK0006";
    wmtk_device_info_t* d = &info->device_info;
    std::memcpy(d->sd_file_version, magic, 9);
    d->data_mode = DATA_MODE_LOGGED;
    if (fseeko(in_file, 0, SEEK_SET) != 0) {
        report_refusal(in_file, "Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }

    BlobPieces blob;
    uint8_t block[kBlockSize];
    bool have_start = false;
    bool have_conf = false;
    for (int handled = 0; handled < 8; ++handled) {
        if (std::fread(block, 1, kBlockSize, in_file) != kBlockSize) break;
        if (chatty) wmtk_log_debug("Block type: %.8s\n", reinterpret_cast<const char*>(block));
        int piece = -1;
        if (std::memcmp(block, magic, 8) == 0) {
            read_header_identity(block, d);
            // The rate the conversion uses (a damaged header's rate is replaced there too).
            d->sample_rate = old_format_rate(d->sample_rate);
            if (chatty) wmtk_log_debug("Case id: %s\n", d->case_id);
        } else if ((piece = blob_piece(block, "CAL", 3)) >= 0) {
            blob.take(block, piece);
        } else if (has_tag(block, "CONF")) {
            read_conf(block, d, false);
            have_conf = true;
        } else if (has_tag(block, "DATA") && !have_start) {
            have_start = true;
            info->start_sync_count = get_u64(block + data::kSync);
            wmtk_log_debug("Read first sync count as %" PRIu64 "\n", info->start_sync_count);
        }
    }

    // Only a whole blob is the recording's calibration.
    if (blob.whole()) {
        std::memcpy(d->calibration_binary_blob, blob.bytes, kBlobSize);
    } else {
        std::memset(d->calibration_binary_blob, 0, kBlobSize);
    }

    int64_t last = -1;
    if (!last_whole_block(in_file, &last, report_cut) || last < 0 ||
        !read_at(in_file, last * static_cast<int64_t>(kBlockSize), block, kBlockSize)) {
        report_refusal(in_file, "Error reading last block from file\n");
        return WMTK_FILE_ERROR;
    }
    if (!have_conf) {
        report_unread_conf(in_file, kConfBlock0005);
        return WMTK_FILE_ERROR;
    }
    // Versions 0005 and 0006 record at 128 Hz: 20 sync counts per sample.
    const uint64_t count = get_u16(block + data::kCount);
    info->end_sync_count = get_u64(block + data::kSync) + 20 * count - 20;
    info->epoch_time_offset_us = 0;
    wmtk_log_debug("Read final sync count as %" PRIu64 "\n", info->end_sync_count);
    if (chatty) wmtk_log_debug("Successfully read file info\n");
    return WMTK_OK;
}

// The calibration blobs of the leading part of a "WMTK0007" recording, and whether its
// configuration block was read.
struct Leading0007 {
    BlobPieces factory;
    BlobPieces user;
    bool conf = false;
};

void handle_leading_0007(const uint8_t* block, wmtk_device_info_t* d, Leading0007& state) {
    int piece = -1;
    if (std::memcmp(block, "WMTK0007", 8) == 0) {
        read_header_identity(block, d);
        wmtk_log_debug("hardware_id = %d\n", static_cast<int>(d->hardware_id));
        wmtk_log_debug("sample rate = %d, decimation factor = %d\n", d->sample_rate,
                       static_cast<int>(d->decimation_factor));
        store_text(d->device_label, block + header::kLabel, sizeof d->device_label);
    } else if ((piece = blob_piece(block, "CAL", 3)) >= 0) {
        state.factory.take(block, piece);
    } else if ((piece = blob_piece(block, "UCD", 3)) >= 0) {
        state.user.take(block, piece);
    } else if (has_tag(block, "CONF")) {
        read_conf(block, d, true);
        state.conf = true;
    }
}

// The calibration the recording carries: the factory blob when it is whole, replaced by a whole
// user blob of version 5 or above. A blob that is not whole is never reported: without a whole
// factory blob the recording has no usable calibration (version 0, an empty blob), as the
// converter, which refuses it, sees it.
void settle_calibration_0007(const Leading0007& state, wmtk_device_info_t* d) {
    if (!state.factory.whole()) {
        std::memset(d->calibration_binary_blob, 0, kBlobSize);
        d->calibration_version_number = 0;
        return;
    }
    std::memcpy(d->calibration_binary_blob, state.factory.bytes, kBlobSize);
    d->calibration_version_number = detect_calibration_version(state.factory.bytes);
    if (!state.user.whole()) return;
    const uint32_t user_version = detect_calibration_version(state.user.bytes);
    if (user_version >= 5) {
        std::memcpy(d->calibration_binary_blob, state.user.bytes, kBlobSize);
        d->calibration_version_number = user_version;
    }
}

[[nodiscard]] int read_info_0007(FILE* in_file, wmtk_recording_info_t* info, bool report_cut, BlockPlan* plan) {
    WMTK_CHECK_NULL(in_file);
    WMTK_CHECK_NULL(info);
    wmtk_device_info_t* d = &info->device_info;
    std::memcpy(d->sd_file_version, "WMTK0007", 9);
    int64_t last = -1;
    if (!last_whole_block(in_file, &last, false) || fseeko(in_file, 0, SEEK_SET) != 0) {
        report_refusal(in_file, "Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    d->data_mode = DATA_MODE_LOGGED;

    uint8_t block[kBlockSize];
    if (std::fread(block, 1, kBlockSize, in_file) != kBlockSize) {
        report_refusal(in_file, "its header block cannot be read whole\n");
        return WMTK_FILE_ERROR;
    }
    Leading0007 leading;
    while (!has_tag(block, "DATA")) {
        handle_leading_0007(block, d, leading);
        if (std::fread(block, 1, kBlockSize, in_file) != kBlockSize) {
            report_refusal(in_file, "Unable to read from data file\n");
            return WMTK_FILE_ERROR;
        }
    }
    if (!leading.conf) {
        report_unread_conf(in_file, kConfBlock0007);
        return WMTK_FILE_ERROR;
    }
    settle_calibration_0007(leading, d);

    // The last block with samples: a cut last block counts with the samples it holds whole.
    RecordingEnd end;
    if (!find_recording_end(in_file, sample_size_0007(*d), &end)) {
        report_refusal(in_file, "Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    // The bytes a cut end leaves are said as the plan counts the blocks (a recording joined on
    // inside a block moves those after it), or as the file's size gives them where it is not made.
    if (end.last_block <= kFirstDataBlock) {
        if (report_cut) report_recording_end(in_file, end);
        report_nblocks(in_file, end.last_block);
        return WMTK_FILE_ERROR;
    }

    // A rate the step cannot be made of (0, or above the clock's) is refused.
    if (report_cut && (d->sample_rate == 0 || d->sample_rate > kSyncCountsPerSecond)) {
        report_recording_end(in_file, end);
    }
    const uint32_t step = sync_step_for_rate(d->sample_rate, in_file);
    if (step == 0) return WMTK_FILE_ERROR;
    // The recording's samples are those of the DATA blocks its neighbours place: its start, end
    // and count are theirs.
    if (!plan_recording_0007(in_file, end, *d, step, plan)) {
        if (report_cut) report_recording_end(in_file, end);
        report_refusal(in_file, "Unable to read from data file\n");
        return WMTK_FILE_ERROR;
    }
    if (report_cut) report_recording_end(in_file, plan->map.end);
    if (plan->kept.empty()) {
        char name[kNameRoom];
        wmtk_log_error("Recording '%s' holds no DATA block that can be placed: no sample can be read\n",
                       stream_name(in_file, name, sizeof name));
        return WMTK_FILE_ERROR;
    }
    const int64_t num_samples = plan->samples();
    if (num_samples > INT32_MAX) {
        report_refusal(in_file, "it holds %" PRId64 " samples, more than a count can hold\n", num_samples);
        return WMTK_FILE_ERROR;
    }
    info->start_sync_count = plan->kept.front().sync;
    wmtk_log_debug("Read first sync count as %" PRIu64 "\n", info->start_sync_count);
    info->num_samples = static_cast<int32_t>(num_samples);
    info->end_sync_count = plan->kept.back().end(step);
    info->epoch_time_offset_us = 0;
    wmtk_log_debug("Read final sync count as %" PRIu64 "\n", info->end_sync_count);
    wmtk_log_debug("Sync duration: %f s, Sample duration: %f s\n",
                   static_cast<double>(info->end_sync_count - info->start_sync_count) / kSyncCountsPerSecond,
                   static_cast<double>(info->num_samples) / d->sample_rate);
    return WMTK_OK;
}

}  // namespace

int wmtk::v1file::read_file_info_v1(FILE* in_file, wmtk_recording_info_t* info, wmtk_file_version_t version,
                                    bool report_cut) {
    BlockPlan plan;
    return read_file_info_v1(in_file, info, version, report_cut, &plan);
}

int wmtk::v1file::read_file_info_v1(FILE* in_file, wmtk_recording_info_t* info, wmtk_file_version_t version,
                                    bool report_cut, BlockPlan* plan) {
    *plan = BlockPlan{};
    if (version == WMTK_FILE_VERSION_0007) return read_info_0007(in_file, info, report_cut, plan);
    return read_info_0005_0006(in_file, info, version == WMTK_FILE_VERSION_0005 ? 5 : 6, report_cut);
}

extern "C" {

int wmtk_read_file_info_0005(FILE* in_file, wmtk_recording_info_t* info) try {
    return read_info_0005_0006(in_file, info, 5, true);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_file_info_0005");
}

int wmtk_read_file_info_0006(FILE* in_file, wmtk_recording_info_t* info) try {
    return read_info_0005_0006(in_file, info, 6, true);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_file_info_0006");
}

int wmtk_read_file_info_0007(FILE* in_file, wmtk_recording_info_t* info) try {
    BlockPlan plan;
    return read_info_0007(in_file, info, true, &plan);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_read_file_info_0007");
}

}  // extern "C"
