// Second-generation converter: the entry points, setup, and the passes in their order.
#include "recording/convert/data_app_v2_convert.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include <wmtk/wmtk_api_orientation.h>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"
#include "recording/common/stream_name.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/common/wmtk_memory_input.h"

using namespace wmtk::v2convert;

namespace {

constexpr int kRecordBufferSize = 1000;
constexpr double kLocalInclinationAngle = 1.17;
// The fewest bytes of the file a sample takes (a compressed block's sample holds at least its
// reading mask and the deviations of its two times): it bounds the room the time arrays are given.
constexpr std::size_t kLeastSampleBytes = 8;
// The room given when the file's size cannot be had; the arrays grow past it.
constexpr std::size_t kRoomOfUnknownSize = std::size_t{1} << 22;
// Recordings up to this size are converted from a copy in memory (an hour of one sensor is ~12 MB).
constexpr std::size_t kMaxInMemoryInput = std::size_t{1} << 30;

// The recording's information, read first; a calibration lost before the first sample leaves only
// the raw values.
[[nodiscard]] int read_information(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    std::memset(&cd->recording_info, 0, sizeof cd->recording_info);
    // The caller read the information first and was told of a cut end; a run hands over what it read.
    bool calibration_lost = false;
    int info_status = WMTK_OK;
    if (const wmtk::recording::V2HandOver* handed = params->v2_hand_over; handed != nullptr && handed->read) {
        cd->recording_info = handed->info;
        calibration_lost = handed->calibration_lost;
    } else {
        info_status = wmtk::recording::read_file_info_2001(params->fin, &cd->recording_info,
                                                           wmtk::recording::InfoReport::kNone, &calibration_lost);
    }
    if (info_status != WMTK_OK) {
        wmtk_log_error("Failed to read the recording information, %d %s\n", info_status, wmtk_status_text(info_status));
        return info_status;
    }
    // Raw values alone need no calibration.
    if (calibration_lost && (!params->store_raw || params->store_si || params->store_filtered)) {
        wmtk_log_error(
            "Recording '%s' lost its calibration to a damaged sector before its first sample; only its "
            "raw values (store_raw alone) can be converted\n",
            cd->file_name.c_str());
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("converting from sync %" PRIu64 " to %" PRIu64 ".\n", params->sync_start_us, params->sync_end_us);
    wmtk_log_debug("epoch time offset = %" PRIu64 " us.\n", params->epoch_time_offset_us);
    wmtk_log_debug("num_samples: %d\n", cd->recording_info.num_samples);
    return WMTK_OK;
}

// The output record buffer, every slot empty.
[[nodiscard]] int allocate_records(wmtk_convert_raw_2001_data_t* cd) {
    cd->rec.reset(new (std::nothrow) wmtk_record_t[kRecordBufferSize]);
    if (!cd->rec) {
        wmtk_log_error("ERROR allocating memory for rec\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (int i = 0; i < kRecordBufferSize; ++i) wmtk_record_init_empty(&cd->rec[static_cast<std::size_t>(i)]);
    return WMTK_OK;
}

// The file header at the start of the recording.
[[nodiscard]] int read_header(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    if (f_lseek(params->fin, 0) != 0 || !sdcard_read_file_header(params->fin, &cd->header)) {
        wmtk_log_error("Failed to read 2001 file cd_ptr->header\n");
        return WMTK_FILE_ERROR;
    }
    const sd_card_file_structure_header_v2_0_t& v = cd->header.data.v2_0;
    wmtk_log_debug("file time = %u-%u-%u %u-%u-%u\n", v.file_create_year + 1900u, v.file_create_month + 1u,
                   v.file_create_day, v.file_create_hour, v.file_create_minute, v.file_create_second);
    wmtk_log_debug(
        "cd_ptr->header.data_header.structure_type=%u (%s), cd_ptr->header.data_header.payload_size=%u, "
        "#raw=%u, #si=%u\n",
        cd->header.data_header.structure_type, type_text(cd->header.data_header.structure_type),
        static_cast<unsigned>(cd->header.data_header.payload_size), v.num_raw_sensors, v.num_si_sensors);
    wmtk_log_debug("hardware_id = %u\n", static_cast<unsigned>(v.hardware_id));
    wmtk_log_debug("Converting file containing data from sensor ID: %.15s\n", params->info->case_id);
    return WMTK_OK;
}

// The orientation tracker at the recording's sample rate, and the output grid from the span's start.
[[nodiscard]] int start_tracker_and_grid(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    const wmtk_device_info_t* info = params->info;
    if (info->sample_rate == 0) {
        wmtk_log_error("ERROR: The recording has no sample rate; it cannot be converted.\n");
        return WMTK_FILE_ERROR;
    }
    cd->internal_info.first_sample = true;
    cd->internal_info.mag_buffer_index = -1;
    cd->internal_info.orientation_info.model = static_cast<uint32_t>(params->orientation_model);
    const int tracker = wmtk_initialize_orientation_info_v2(&cd->internal_info.orientation_info, info->sample_rate,
                                                            params->orientation_model, kLocalInclinationAngle);
    if (tracker != WMTK_OK) return tracker;

    cd->next_output_time_us = params->sync_start_us;
    cd->sample_rate = info->sample_rate;
    cd->sample_interval_us = static_cast<uint64_t>(1000000.0 / cd->sample_rate);
    if (params->sync_start_us == 0) {
        params->sync_start_us = cd->sample_interval_us;
        if (!params->store_unsynchronized) {
            wmtk_log_warning("Recording '%s': No output samples: conversion start is 0\n", cd->file_name.c_str());
        }
    }
    return WMTK_OK;
}

// Room in the time arrays for the samples the information counts and a little more (a clock that
// runs slow holds more), so that they are not copied as they grow; no more than the file can hold.
// Room no sample fills takes no memory.
[[nodiscard]] int reserve_time_arrays(wmtk_convert_raw_2001_data_t* cd) {
    try {
        const auto estimate = static_cast<std::size_t>(std::max(cd->recording_info.num_samples, 0));
        const off_t file_bytes = f_size(cd->in_file);
        const std::size_t most =
            file_bytes > 0 ? static_cast<std::size_t>(file_bytes) / kLeastSampleBytes : kRoomOfUnknownSize;
        const std::size_t room = std::min(estimate + estimate / 32 + 1024, most);
        cd->sync_timestamps.reserve(room);
        cd->stm_timestamps.reserve(room);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Error allocating cd_ptr->stm_timestamps. Num samples: %d\n", cd->recording_info.num_samples);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    return WMTK_OK;
}

// Setup up to the first pass: information, buffers, file header, tracker, grid.
[[nodiscard]] int setup(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t* data_start) {
    cd->in_file = params->fin;
    cd->record_buffer_size = kRecordBufferSize;
    int st = read_information(params, cd);
    if (st != WMTK_OK) return st;
    if (params->progress != nullptr) {
        std::snprintf(params->progress->task, sizeof params->progress->task, "%s", "Converting recording");
        params->progress->percent_complete = 0;
    }
    if (params->info->have_sk_data && params->fout_csv != nullptr) {
        wmtk_log_error("Unable to convert instrumented sock data to CSV file. HDF output format must be used.\n");
        return WMTK_FILE_ERROR;
    }
    if ((st = allocate_records(cd)) != WMTK_OK || (st = read_header(params, cd)) != WMTK_OK ||
        (st = start_tracker_and_grid(params, cd)) != WMTK_OK)
        return st;
    // Arrays taken over from the run's information read need no room of their own.
    if (handed_timeline(params, cd) == nullptr && (st = reserve_time_arrays(cd)) != WMTK_OK) return st;
    *data_start = static_cast<off_t>(sizeof(sd_card_file_structure_header_t));
    return f_lseek(params->fin, *data_start) == 0 ? WMTK_OK : WMTK_FILE_ERROR;
}

[[nodiscard]] int convert(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    off_t data_start = 0;
    int st = setup(params, cd, &data_start);
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_PASS1);
        st = pass1(params, cd, data_start);
    }
    if (st == WMTK_OK && !params->store_unsynchronized) {
        PhaseScope phase(cd, WMTK_V2_PHASE_REPAIR);
        st = repair_sync_times(params, cd);
    }
    if (st == WMTK_OK) st = judge_presses(cd);
    release_time_pass(cd);
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_DECODE);
        st = pass2(params, cd, data_start);
    }
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_DECODE);
        st = finish_plan(params, cd);
    }
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_OTHER);
        st = write_press_rows(params, cd);
    }
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_RESAMPLE);
        st = finish_file(params, cd);
    }
    return st;
}

}  // namespace

int wmtk_convert_raw_2001(wmtk_conversion_parameter_t* params) { return wmtk_convert_raw_2001_timed(params, nullptr); }

int wmtk_convert_raw_2001_timed(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_times_t* times) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(params->fin);
    WMTK_CHECK_NULL(params->info);
    if (times != nullptr) ++times->clock_reads;
    const uint64_t entered = times != nullptr ? wmtk_v2_phase_clock_now(*times) : 0;
    auto cd = std::unique_ptr<wmtk_convert_raw_2001_data_t>(new (std::nothrow) wmtk_convert_raw_2001_data_t{});
    int st = WMTK_MEMORY_ALLOCATION_ERROR;
    if (cd == nullptr) {
        wmtk_log_error("ERROR allocating memory for rec\n");
    } else {
        cd->phase_clock.times = times;
        cd->phase_clock.since_ns = entered;
        char name[wmtk::recording::kNameRoom];
        cd->file_name = wmtk::recording::stream_name(params->fin, name, sizeof name);
        cd->lines.set_name(cd->file_name);
        wmtk_record_init_empty(&cd->old_sample);
        wmtk_record_init_empty(&cd->new_sample);
        wmtk_record_init_empty(&cd->prior_sample);
        // The reader steps through the file by seeking; a copy in memory serves those steps without
        // system calls (a file too large for that is converted from the disk as it is).
        st = wmtk::recording::with_file_in_memory(&params->fin, kMaxInMemoryInput,
                                                  [&] { return convert(params, cd.get()); });
        cd->lines.flush();
        wmtk_cleanup_orientation_info(&cd->internal_info.orientation_info);
        params->samples_read =
            static_cast<uint64_t>(std::count(cd->dropped_samples.begin(), cd->dropped_samples.end(), false));
        params->samples_stored = static_cast<uint64_t>(std::max(cd->sample_count, 0));
        if (times != nullptr) times->outputs += static_cast<uint64_t>(std::max(cd->sample_count, 0));
    }
    if (st == WMTK_OK) {
        wmtk_log_info("Successfully converted file, version = WMTK2001\n");
    } else {
        wmtk_log_info("Error while converting file, version = WMTK2001, %d %s\n", st, wmtk_status_text(st));
    }
    if (times != nullptr) {
        // The last phase is charged with the same reading that ends the whole, so the phases add up.
        ++times->clock_reads;
        const uint64_t now = wmtk_v2_phase_clock_now(*times);
        if (cd != nullptr)
            times->ns[cd->phase_clock.current] += now - cd->phase_clock.since_ns;
        else
            times->ns[WMTK_V2_PHASE_OTHER] += now - entered;
        times->total_ns += now - entered;
    }
    return st;
}
