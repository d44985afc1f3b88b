// The button transition search of second-generation recordings over the presses the conversion
// writes: the time pass and the repair of the sync times run on the recording (no output), so that
// a press among samples the conversion leaves out is not reported, and a press kept is reported at
// the time the conversion gives it. The search itself still goes by file offset (the fast search
// along the press links, or the walk over the structures): a press placed elsewhere in time is
// reported when the search reaches its bytes.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <wmtk/wmtk_api_v2_buttons.h>

#include "recording/common/data_app_guard.h"
#include "recording/common/stream_name.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/raw_v2/data_app_v2_buttons.h"

namespace {

using wmtk::v2buttons::PlannedPress;

// The recording's presses in file order as its conversion judges them; a status other than WMTK_OK
// when the times cannot be read (the search then takes every press at its own time).
[[nodiscard]] int plan_presses(const char* file, std::vector<PlannedPress>* presses) {
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return WMTK_FILE_ERROR;
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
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
    if (st != WMTK_OK) return st;
    wmtk::v2convert::judge_presses(cd.get());
    *presses = std::move(cd->presses);
    return WMTK_OK;
}

}  // namespace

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
