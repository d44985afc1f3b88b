// The time pass of the second-generation converter, which stores every sample's sync and
// microcontroller times, and the repair of the sync times before the decoding pass. Both are the
// recording's timeline (data_app_v2_timeline.h), the same walk and decisions the recording
// information reads the recording by.
#include "recording/convert/data_app_v2_convert_steps.h"

#include <cinttypes>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/raw_v2/data_app_v2_timeline.h"

namespace {

wmtk::v2timeline::Evidence evidence_of(wmtk_convert_raw_2001_data_t* cd) {
    return wmtk::v2timeline::Evidence{cd->sync_timestamps,  cd->stm_timestamps,  cd->dropped_samples,
                                      cd->structure_starts, cd->structure_bytes, cd->structure_ids,
                                      cd->told_gaps,        cd->repeats,         cd->joins,
                                      cd->joined_opened};
}

// The information read made the same decisions on the same recording: a first or last sample it
// did not give is a fault of the kit, not of the recording, and nothing is converted.
[[nodiscard]] int check_against_information(const wmtk_convert_raw_2001_data_t* cd,
                                            const wmtk::v2timeline::Decided& decided) {
    const wmtk_recording_info_t& info = cd->recording_info;
    if (decided.kept_count == 0 || info.num_samples <= 0 || info.device_info.sample_rate != cd->sample_rate) {
        return WMTK_OK;
    }
    const uint64_t first = cd->sync_timestamps[decided.first];
    const uint64_t last = cd->sync_timestamps[decided.last];
    // The information's count: the rows of the grid from the first kept sample to the last.
    const double rows = std::round(static_cast<double>(last - first) * cd->sample_rate / 1e6) + 1.0;
    if (first <= last && last == info.end_sync_count && rows == info.num_samples) return WMTK_OK;
    wmtk_log_error("Recording '%s': internal fault: the conversion keeps samples from sync time %" PRIu64
                   " us to %" PRIu64 " us, where its information counted %d from %" PRIu64 " us to %" PRIu64
                   " us; nothing is converted\n",
                   cd->file_name.c_str(), first, last, info.num_samples, info.start_sync_count, info.end_sync_count);
    return WMTK_STATUS_ERROR;
}

// Takes over the walk and the decisions the run's information read kept for this conversion: the
// evidence, the damage lines it counted, and the presses the walk met.
[[nodiscard]] int take_over(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                            wmtk::v2timeline::Held& held) {
    const auto take = [](auto& to, auto& from) {
        to.swap(from);
        std::remove_reference_t<decltype(from)>().swap(from);
    };
    take(cd->sync_timestamps, held.sync);
    take(cd->stm_timestamps, held.stm);
    take(cd->dropped_samples, held.dropped);
    take(cd->structure_starts, held.starts);
    take(cd->structure_bytes, held.structure_bytes);
    take(cd->structure_ids, held.ids);
    take(cd->told_gaps, held.told_gaps);
    take(cd->repeats, held.repeats);
    take(cd->joins, held.joins);
    take(cd->joined_opened, held.joined_opened);
    cd->lines.take_over(held.lines);
    for (const wmtk::v2timeline::Held::Press& p : held.presses) {
        const std::size_t noted = cd->presses.size();
        const int st = wmtk::v2convert::note_press(cd, static_cast<off_t>(p.byte), p.before);
        if (st != WMTK_OK) return st;
        if (cd->presses.size() > noted) cd->press_samples.back() = {p.sample, p.unrepaired};
    }
    cd->iSample = static_cast<int>(cd->sync_timestamps.size());
    cd->timeline_handed = true;
    wmtk::v2convert::set_progress(params->progress, 0.0, 25.0, static_cast<double>(cd->iSample),
                                  cd->recording_info.num_samples);
    return WMTK_OK;
}

}  // namespace

namespace wmtk::v2convert {

wmtk::v2timeline::Held* handed_timeline(const wmtk_conversion_parameter_t* params,
                                        const wmtk_convert_raw_2001_data_t* cd) {
    wmtk::recording::V2HandOver* handed = params->v2_hand_over;
    if (handed == nullptr || !handed->read || handed->timeline == nullptr || !handed->timeline->ready) return nullptr;
    // Unsynchronized output takes no decision (the sync times are not repaired).
    if (params->store_unsynchronized) return nullptr;
    // Read at the rate this conversion converts at.
    if (static_cast<double>(handed->info.device_info.sample_rate) != cd->sample_rate) return nullptr;
    return handed->timeline.get();
}

// The conversion's setting for the decisions on its times: its lines, and the file header's id
// and clocks.
wmtk::v2timeline::Setting setting_of(wmtk_convert_raw_2001_data_t* cd) {
    return {cd->file_name,
            cd->sample_rate,
            wmtk::v2walk::Report::kWarn,
            &cd->lines,
            cd->header.data.v2_0.monitor_id,
            wmtk::v2timeline::opened_at(cd->header),
            cd->in_file,
            &cd->header};
}

[[nodiscard]] int pass1(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    if (wmtk::v2timeline::Held* held = handed_timeline(params, cd); held != nullptr)
        return take_over(params, cd, *held);
    const wmtk::v2timeline::Setting setting = setting_of(cd);
    wmtk::v2timeline::Evidence e = evidence_of(cd);
    wmtk::v2timeline::Gathered gathered;
    const int st = wmtk::v2timeline::gather(
        cd->in_file, cd->header, data_start, setting, e, &gathered,
        [&](std::size_t samples) {
            set_progress(params->progress, 0.0, 25.0, static_cast<double>(samples), cd->recording_info.num_samples);
        },
        [cd](int64_t byte, std::size_t before) { return note_press(cd, static_cast<off_t>(byte), before); });
    cd->iSample = static_cast<int>(cd->sync_timestamps.size());
    if (st == WMTK_OK) find_press_samples(cd);
    return st;
}

void release_time_pass(wmtk_convert_raw_2001_data_t* cd) {
    const auto release = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
    release(cd->press_samples);
    release(cd->repeats);
    release(cd->stm_timestamps);
    release(cd->structure_starts);
    // The decoding pass finds a stretch of the plan that lies elsewhere by its structures' bytes.
    if (cd->plan.empty()) release(cd->structure_bytes);
    release(cd->told_gaps);
    release(cd->joins);
    release(cd->joined_opened);
}

[[nodiscard]] int write_status_row(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, uint32_t bits,
                                   uint64_t time) {
    if (params->fout_hdf <= 0) return WMTK_OK;
    PhaseScope hdf(cd, WMTK_V2_PHASE_HDF);
    if (wmtk_hdf_write_data_status(params->fout_hdf, params->info->case_id, bits, time) != WMTK_OK) {
        wmtk_log_error("Failed to write a data status row to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

[[nodiscard]] int repair_sync_times(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    const wmtk::v2timeline::Setting setting = setting_of(cd);
    wmtk::v2timeline::Evidence e = evidence_of(cd);
    wmtk::v2timeline::Decided decided;
    int st = WMTK_OK;
    if (cd->timeline_handed) {
        decided = std::move(params->v2_hand_over->timeline->decided);
    } else {
        st = wmtk::v2timeline::decide(setting, e, &decided);
    }
    if (st != WMTK_OK) return st;
    st = check_against_information(cd, decided);
    if (st != WMTK_OK) return st;
    try {
        cd->plan.reserve(decided.plan.size());
        for (const wmtk::v2plan::Stretch& s : decided.plan) cd->plan.push_back({s.first, s.last});
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (const wmtk::v2timeline::StatusRow& row : decided.rows) {
        st = write_status_row(params, cd, row.bits, row.sync + params->epoch_time_offset_us);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

}  // namespace wmtk::v2convert
