// The button transition search of second-generation recordings over the presses the conversion
// writes: the time pass and the repair of the sync times run on the recording (no output), so that
// a press among samples the conversion leaves out is not reported, and a press kept is reported at
// the time the conversion gives it, in the order the conversion writes its rows (the order its
// samples are converted, wherever they lie in the file).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <wmtk/wmtk_api_v2_buttons.h>

#include "recording/common/data_app_guard.h"
#include "recording/common/file_handle.h"
#include "recording/common/stream_name.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/raw_v2/data_app_v2_buttons.h"
#include "recording/raw_v2/data_app_v2_timeline.h"

namespace {

using wmtk::v2buttons::PlannedPress;

// The recording's presses in file order as its conversion judges them; a status other than WMTK_OK
// when the times cannot be read (the search then takes every press at its own time).
[[nodiscard]] int plan_presses(const char* file, std::vector<PlannedPress>* presses) {
    const wmtk::recording::FileHandle handle = wmtk::recording::open_file(file, "rb");
    if (!handle) return WMTK_FILE_ERROR;
    FILE* f = handle.get();
    auto cd = std::unique_ptr<wmtk_convert_raw_2001_data_t>(new (std::nothrow) wmtk_convert_raw_2001_data_t{});
    if (cd == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    char name[wmtk::recording::kNameRoom];
    cd->file_name = wmtk::recording::stream_name(f, name, sizeof name);
    cd->lines.set_name(cd->file_name);
    cd->in_file = f;
    int st = wmtk::recording::read_file_info_2001(f, &cd->recording_info, wmtk::recording::InfoReport::kNone);
    if (st != WMTK_OK) return st;
    wmtk_conversion_parameter_t params{};
    params.fin = f;
    params.info = &cd->recording_info.device_info;
    if (params.info->sample_rate == 0) return WMTK_FILE_ERROR;
    if (f_lseek(f, 0) != 0 || !sdcard_read_file_header(f, &cd->header)) return WMTK_FILE_ERROR;
    cd->sample_rate = params.info->sample_rate;
    cd->sample_interval_us = static_cast<uint64_t>(1000000.0 / cd->sample_rate);
    const auto data_start = static_cast<off_t>(sizeof(sd_card_file_structure_header_t));
    if (f_lseek(f, data_start) != 0) return WMTK_FILE_ERROR;
    st = wmtk::v2convert::pass1(&params, cd.get(), data_start);
    if (st == WMTK_OK) st = wmtk::v2convert::repair_sync_times(&params, cd.get());
    if (st == WMTK_OK) st = wmtk::v2convert::judge_presses(cd.get());
    if (st != WMTK_OK) return st;
    *presses = std::move(cd->presses);
    return WMTK_OK;
}

}  // namespace

namespace wmtk::v2convert {

// Notes the button press at `p` with the number of samples read before it; a press that cannot be
// read is left to the decoding pass, which says so.
[[nodiscard]] int note_press(wmtk_convert_raw_2001_data_t* cd, off_t p, std::size_t before) {
    sd_card_button_press_data_t press{};
    unsigned int got = 0;
    if (f_lseek(cd->in_file, p) != 0 || f_read(cd->in_file, &press, sizeof press, &got) != 0 || got != sizeof press)
        return WMTK_OK;
    try {
        cd->presses.push_back({static_cast<int64_t>(p), press.sync_time_us, true});
        cd->press_samples.emplace_back(before, 0);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    return WMTK_OK;
}

// The sample each press goes with, and that sample's sync time before the repair.
void find_press_samples(wmtk_convert_raw_2001_data_t* cd) {
    const std::size_t samples = cd->sync_timestamps.size();
    for (std::size_t k = 0; k < cd->presses.size(); ++k) {
        const std::size_t n = wmtk::v2timeline::press_sample(cd->structure_bytes, samples, cd->presses[k].byte,
                                                             cd->press_samples[k].first);
        cd->press_samples[k] = {n, n < samples ? cd->sync_timestamps[n] : 0};
    }
}

int judge_presses(wmtk_convert_raw_2001_data_t* cd) {
    // Where the plan gives the time order: each stretch with the samples of the stretches before it
    // in that order, by the stretches' places in the file.
    const auto& plan = cd->plan;
    std::vector<std::pair<std::size_t, std::size_t>> by_file;  // stretch, samples before it in time
    try {
        by_file.reserve(plan.size());
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::size_t before = 0;
    for (std::size_t j = 0; j < plan.size(); ++j) {
        by_file.emplace_back(j, before);
        before += plan[j].last - plan[j].first + 1;
    }
    std::sort(by_file.begin(), by_file.end(),
              [&plan](const auto& a, const auto& b) { return plan[a.first].first < plan[b.first].first; });
    for (std::size_t k = 0; k < cd->presses.size() && k < cd->press_samples.size(); ++k) {
        const auto [n, unrepaired] = cd->press_samples[k];
        wmtk::v2buttons::PlannedPress& press = cd->presses[k];
        press.kept = n < cd->dropped_samples.size() && !cd->dropped_samples[n];
        press.order = n;
        if (press.kept && !plan.empty()) {
            // The stretch that holds the sample: the last one starting at or before it in the file.
            const auto it = std::upper_bound(by_file.begin(), by_file.end(), n,
                                             [&plan](std::size_t v, const auto& e) { return v < plan[e.first].first; });
            const bool held = it != by_file.begin() && n <= plan[std::prev(it)->first].last;
            press.kept = held;
            if (held) press.order = std::prev(it)->second + (n - plan[std::prev(it)->first].first);
        }
        if (press.kept) press.time += cd->sync_timestamps[n] - unrepaired;
    }
    return WMTK_OK;
}

}  // namespace wmtk::v2convert

extern "C" int wmtk_find_button_transition_2001(const char* file, wmtk_recording_info_t* recording_info,
                                                uint64_t* time_of_button_transition, int64_t* start_position,
                                                uint8_t mode, char* BYTE_ARRAY, int description_size) try {
    (void)mode;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(recording_info);
    WMTK_CHECK_NULL(time_of_button_transition);
    WMTK_CHECK_NULL(start_position);
    *time_of_button_transition = 0;
    // Information without a sample rate (none read, or a recording without one) plans nothing: the
    // conversion cannot place such a recording's samples either.
    std::vector<PlannedPress> presses;
    const bool planned = recording_info->device_info.sample_rate > 0 && plan_presses(file, &presses) == WMTK_OK;
    return wmtk::v2buttons::find_transition(file, recording_info, time_of_button_transition, start_position, BYTE_ARRAY,
                                            description_size, planned ? &presses : nullptr);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_button_transition_2001");
}
