// The steps of the second-generation converter that its files share. The conversion runs setup
// and the passes in order (data_app_v2_convert.cpp, above these steps; they see only the working
// state): the time pass and the repair of the sync times (data_app_v2_convert_times.cpp), then
// the decoding pass (data_app_v2_convert_decode.cpp),
// which hands each sample to its two halves around the orientation update
// (data_app_v2_convert_samples.cpp) and the outputs on the grid (data_app_v2_convert_output.cpp).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app.h"
#include "recording/convert/data_app_v2_convert_state.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "v2_common_misc.h"

// Handles the sample in cd_ptr->host_data_out (second pass); start_pos is the offset of the
// structure it came from. WMTK_OK or a failure status.
[[nodiscard]] int wmtk_convert_raw_2001_handle_record(wmtk_conversion_parameter_t* params,
                                                      wmtk_convert_raw_2001_data_t* cd_ptr, off_t start_pos);

// The recording's other structures met in the second pass (button presses and their links,
// ranging, metrics, error states and events, strings, configuration values), read from `pos`.
// Returns WMTK_OK or the status that ends the conversion; structure types it does not handle give WMTK_OK.
[[nodiscard]] int wmtk_convert_raw_2001_handle_contents(wmtk_conversion_parameter_t* params,
                                                        wmtk_convert_raw_2001_data_t* cd_ptr, off_t pos,
                                                        uint8_t structure_type);

namespace wmtk::v2convert {

// Runs `phase` for the scope's lifetime, then the phase that ran before (timed conversions only).
class PhaseScope {
public:
    PhaseScope(wmtk_convert_raw_2001_data_t* cd, wmtk_v2_convert_phase phase)
        : clock_(cd->phase_clock), previous_(clock_.enter(phase)) {}
    ~PhaseScope() { (void)clock_.enter(previous_); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    wmtk_v2_phase_clock& clock_;
    wmtk_v2_convert_phase previous_;
};

using wmtk::v2walk::type_text;

inline void set_progress(wmtk_progress_t* progress, double base, double share, double done, double total) {
    if (progress == nullptr) return;
    double percent = base + (total > 0.0 ? done * share / total : share);
    progress->percent_complete = std::min(percent, 100.0);
}

using wmtk::v2times::BlockDecoder;

// The walk and the decisions the run's information read kept for this conversion, read at its
// rate, or null (the time pass and the repair make their own).
wmtk::v2timeline::Held* handed_timeline(const wmtk_conversion_parameter_t* params,
                                        const wmtk_convert_raw_2001_data_t* cd);
// The time pass and the repair of the sync times.
[[nodiscard]] int pass1(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start);
// A data-status row at `time` (HDF5 output only).
[[nodiscard]] int write_status_row(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, uint32_t bits,
                                   uint64_t time);
[[nodiscard]] int repair_sync_times(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd);
// Frees what only the time pass, the repair and the judging of the presses need (the decoding
// pass reads the repaired sync times and which samples are left out).
void release_time_pass(wmtk_convert_raw_2001_data_t* cd);
// Judges each button press by the sample it goes with (pass 1 found it), once the times are
// repaired: left out with it (or where the plan converts it in no stretch), or moved as the repair
// moved it, and placed in the order the samples are converted. WMTK_OK or
// WMTK_MEMORY_ALLOCATION_ERROR.
[[nodiscard]] int judge_presses(wmtk_convert_raw_2001_data_t* cd);
// Notes the button press at `p` with the `before` samples read before it (pass 1); a press that
// cannot be read is left to the decoding pass, which says so.
[[nodiscard]] int note_press(wmtk_convert_raw_2001_data_t* cd, off_t p, std::size_t before);
// The sample each press goes with, and its sync time before the repair (after pass 1's walk).
void find_press_samples(wmtk_convert_raw_2001_data_t* cd);

// The decoding pass.
[[nodiscard]] int pass2(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start);

// One sample: its readings, then (for a block of kept samples at once) orientation and outputs.
[[nodiscard]] int prepare_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* sample, bool* kept);
[[nodiscard]] int finish_samples(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* samples, std::size_t count);
// Whether sample `index` (in file order) is converted now: the recording is in the file's order,
// or the sample lies in the stretch of the plan in turn.
bool in_turn(const wmtk_convert_raw_2001_data_t* cd, std::size_t index);
// After prepare_sample: the sample joins `batch` (*n kept samples of its block not finished yet)
// when kept; at the last sample of the stretch in turn, the batch is finished and the plan is
// followed on (follow_plan).
[[nodiscard]] int place_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                               wmtk_record_t* batch, std::size_t* n, bool kept);
// Converts the stretches in turn that the walk over the file does not come to next, each read
// where it lies, until the stretch in turn is the walk's next (or none is left).
[[nodiscard]] int follow_plan(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd);
// At the end of the walk: the stretches not converted yet, each read where it lies.
[[nodiscard]] int finish_plan(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd);

// The annotation rows of the presses kept back for the plan's time order (pass 2), in that order.
[[nodiscard]] int write_press_rows(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd);

// The outputs up to one kept sample, and those at the end of the file.
[[nodiscard]] int finish_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                const wmtk_record_t& sample);
[[nodiscard]] int finish_file(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd);

}  // namespace wmtk::v2convert
