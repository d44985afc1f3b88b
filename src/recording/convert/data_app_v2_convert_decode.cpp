// The decoding pass of the second-generation converter: the recording's structures in blocks,
// their samples handed on one by one or a compressed block at a time, the other contents to
// their handler.
// Log lines name the file the pass was first written in.
#define WMTK_LOG_FILE "data_app_v2_convert.cpp"
#include "recording/convert/data_app_v2_convert_steps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/wmtk_internal.h"
#include "recording/raw_v2/data_app_v2_walk.h"

using namespace wmtk::v2convert;

namespace {

// Blocks of the second pass, the clock of a timed conversion read once for each: a block gathers
// consecutive record and padding structures until it holds kBlockRecords records or
// kBlockStructures structures, and ends before any other structure and when the pass ends.
constexpr int kBlockRecords = 128;
constexpr int kBlockStructures = 64;

class StructureBlocks {
public:
    explicit StructureBlocks(wmtk_convert_raw_2001_data_t* cd) : clock_(cd->phase_clock) {}
    ~StructureBlocks() { clock_.end_block(); }
    StructureBlocks(const StructureBlocks&) = delete;
    StructureBlocks& operator=(const StructureBlocks&) = delete;

    // Before a structure.
    void ahead() { clock_.begin_block(); }
    // After a structure that held up to `records` records.
    void done(int records) {
        records_ += records;
        ++structures_;
        if (records_ >= kBlockRecords || structures_ >= kBlockStructures) end();
    }
    void end() {
        clock_.end_block();
        records_ = 0;
        structures_ = 0;
    }

private:
    wmtk_v2_phase_clock& clock_;
    int records_ = 0;
    int structures_ = 0;
};

void update_progress(wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd) {
    set_progress(params->progress, 25.0, 75.0, cd->sample_count, cd->recording_info.num_samples);
}

[[nodiscard]] int convert_compressed(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                     const sd_card_compressed_data_samples_t* block) {
    BlockDecoder decoder(block);
    wmtk_record_t kept[COMPRESSED_RECORD_MAX_SAMPLES];
    std::size_t n = 0;
    while (decoder.next(&cd->host_data_out.data_sample)) {
        cd->host_data_out.device_id = params->info->device_id;
        wmtk_log_debug("Converting compressed sample # %u\n", static_cast<unsigned>(decoder.decoded - 1));
        bool is_kept = false;
        const int st = prepare_sample(params, cd, &kept[n], &is_kept);
        if (st != WMTK_OK) {
            // Samples decoded before this one are finished first, as they were handled before it.
            const int done = finish_samples(params, cd, kept, n);
            return done != WMTK_OK ? done : st;
        }
        const int placed = place_sample(params, cd, kept, &n, is_kept);
        if (placed != WMTK_OK) return placed;
    }
    const int st = finish_samples(params, cd, kept, n);
    update_progress(params, cd);
    return st;
}

// The samples of one stretch of the plan, read where they lie: the structures from the one that
// holds its first sample on, at the bytes the time pass listed. What the walk over the file was
// at (the sample read last, its structure, its times for the other contents) is kept.
[[nodiscard]] int convert_stretch(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                  const wmtk_convert_raw_2001_data_t::Stretch& stretch) {
    const auto& bytes = cd->structure_bytes;
    auto at = std::upper_bound(bytes.begin(), bytes.end(), stretch.first,
                               [](std::size_t v, const auto& e) { return v < e.first; });
    if (at == bytes.begin()) {
        wmtk_log_error("No structure holds sample %zu\n", stretch.first);
        return WMTK_FILE_ERROR;
    }
    --at;
    FILE* fh = cd->in_file;
    const auto sample = std::make_unique<host_stream_data_sample_t>(cd->host_data_out);
    const uint64_t recent_time = cd->most_recent_time_epoch_us;
    const uint64_t recent_stm = cd->most_recent_time_stm;
    const uint64_t last_mcu = params->last_mcu_time_us;
    const int64_t structure = cd->structure_pos;
    const int handled = cd->input_sample_count;
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    cd->off_the_walk = true;
    int st = WMTK_OK;
    for (; st == WMTK_OK && at != bytes.end() && at->first <= stretch.last; ++at) {
        const auto p = static_cast<off_t>(at->second);
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_lseek(fh, p) != 0 || f_read(fh, &h, sizeof h, &got) != 0 || f_lseek(fh, p) != 0) {
            wmtk_log_error("Failed to read the structure at byte %" PRId64 " again\n", static_cast<int64_t>(p));
            st = WMTK_FILE_ERROR;
            break;
        }
        cd->structure_pos = static_cast<int64_t>(p);
        cd->input_sample_count = static_cast<int>(at->first);
        if (h.structure_type == SD_STRUCTURE_TYPE_DATA) {
            if (sdcard_read_whole_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch))
                st = wmtk_convert_raw_2001_handle_record(params, cd, p);
        } else if (h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            if (sdcard_read_whole_sample(fh, nullptr, block.get(), &cd->header, &scratch))
                st = convert_compressed(params, cd, block.get());
        }
    }
    cd->off_the_walk = false;
    cd->host_data_out = *sample;
    cd->most_recent_time_epoch_us = recent_time;
    cd->most_recent_time_stm = recent_stm;
    params->last_mcu_time_us = last_mcu;
    cd->structure_pos = structure;
    cd->input_sample_count = handled;
    return st;
}

// Reads the stretch in turn where it lies and marks it converted.
[[nodiscard]] int convert_next_stretch(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    const int st = convert_stretch(params, cd, cd->plan[cd->plan_next]);
    cd->plan_done[cd->plan_next] = true;
    ++cd->plan_next;
    return st;
}

}  // namespace

namespace wmtk::v2convert {

[[nodiscard]] int follow_plan(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    const std::size_t n = cd->plan.size();
    while (cd->plan_next < n) {
        while (cd->plan_file_next < n && cd->plan_done[cd->plan_by_file[cd->plan_file_next]]) ++cd->plan_file_next;
        // Every stretch before it in the file is converted: the walk comes to it next.
        if (cd->plan_file_next < n && cd->plan_by_file[cd->plan_file_next] == cd->plan_next) return WMTK_OK;
        const int st = convert_next_stretch(params, cd);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

[[nodiscard]] int finish_plan(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    while (cd->plan_next < cd->plan.size()) {
        const int st = convert_next_stretch(params, cd);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

// Orders the plan's stretches by their place in the file and converts those that come before the
// first one the walk reaches; back at the data's start.
[[nodiscard]] static int start_plan(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                    off_t data_start) {
    if (cd->plan.empty()) return WMTK_OK;
    try {
        cd->plan_by_file.resize(cd->plan.size());
        for (std::size_t k = 0; k < cd->plan.size(); ++k) cd->plan_by_file[k] = k;
        std::sort(cd->plan_by_file.begin(), cd->plan_by_file.end(),
                  [cd](std::size_t a, std::size_t b) { return cd->plan[a].first < cd->plan[b].first; });
        cd->plan_done.assign(cd->plan.size(), false);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    const int st = follow_plan(params, cd);
    if (st != WMTK_OK) return st;
    return f_lseek(cd->in_file, data_start) != 0 ? WMTK_FILE_ERROR : WMTK_OK;
}

[[nodiscard]] int pass2(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    FILE* fh = cd->in_file;
    const int started = start_plan(params, cd, data_start);
    if (started != WMTK_OK) return started;
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    StructureBlocks blocks(cd);
    // Steps as the time pass did, which said what it passed over and left out.
    wmtk::v2walk::Walk walk(cd->file_name, cd->sample_interval_us, wmtk::v2walk::Report::kQuiet);
    walk.reads_joins(fh, cd->header);
    off_t p = data_start;
    for (;;) {
        wmtk_log_debug("Reading data file at position %u, block offset = %u\n", static_cast<unsigned>(p),
                       static_cast<unsigned>(p % SAMPLE_DATA_BLOCK_SIZE));
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_read(fh, &h, sizeof h, &got) != 0) {
            wmtk_log_error("Failed to read new structure header. Reached end of file.\n");
            return WMTK_OK;
        }
        wmtk_log_debug("  Header data type=%u (%s), size=%u\n", h.structure_type, type_text(h.structure_type),
                       static_cast<unsigned>(h.payload_size));
        if (!walk.whole(h, p)) {
            blocks.end();
            p = walk.step(p, h);
            // A file header that differs ended the recording in the time pass too.
            if (walk.ended()) return WMTK_OK;
            if (f_lseek(fh, p) != 0) {
                wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
                return WMTK_FILE_ERROR;
            }
            continue;
        }
        // Padding joins a block; the other contents are rare and their costs differ widely, so they
        // are timed on their own, between blocks.
        const bool in_block = h.structure_type == SD_STRUCTURE_TYPE_DATA ||
                              h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED ||
                              h.structure_type == SD_STRUCTURE_TYPE_PADDING;
        if (in_block)
            blocks.ahead();
        else
            blocks.end();
        int st = WMTK_OK;
        int records = 0;
        if (h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            if (f_lseek(fh, p) != 0) {
                wmtk_log_error("Failed to seek to target position in data file.\n");
                return WMTK_FILE_ERROR;
            }
            cd->structure_pos = static_cast<int64_t>(p);
            if (h.structure_type == SD_STRUCTURE_TYPE_DATA) {
                if (sdcard_read_whole_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch)) {
                    st = wmtk_convert_raw_2001_handle_record(params, cd, p);
                } else {
                    wmtk_log_error("Failed to read sample\n");
                }
                update_progress(params, cd);
            } else if (sdcard_read_whole_sample(fh, nullptr, block.get(), &cd->header, &scratch)) {
                st = convert_compressed(params, cd, block.get());
            } else {
                wmtk_log_error("Failed to read compressed record, %s\n", "wmtk_convert_raw_2001");
            }
            records = h.structure_type == SD_STRUCTURE_TYPE_DATA ? 1 : COMPRESSED_RECORD_MAX_SAMPLES;
        } else {
            PhaseScope other(cd, WMTK_V2_PHASE_OTHER);
            st = wmtk_convert_raw_2001_handle_contents(params, cd, p, h.structure_type);
        }
        if (in_block) blocks.done(records);
        if (st != WMTK_OK) return st;
        p = walk.step(p, h);
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            return WMTK_FILE_ERROR;
        }
    }
}

}  // namespace wmtk::v2convert

int wmtk_convert_raw_2001_handle_record(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd_ptr,
                                        off_t start_pos) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(cd_ptr);
    (void)start_pos;
    wmtk_record_t sample;
    bool kept = false;
    const int st = prepare_sample(params, cd_ptr, &sample, &kept);
    if (st != WMTK_OK) return st;
    std::size_t n = 0;
    const int placed = place_sample(params, cd_ptr, &sample, &n, kept);
    if (placed != WMTK_OK) return placed;
    return finish_samples(params, cd_ptr, &sample, n);
}
