// The first samples of a second-generation recording judged by its file header. The header holds
// the microcontroller time at which the sensor opened the file, and the sensor writes its first
// samples right after it: the recording's first samples lie within end_gap_bound() of that time on
// the microcontroller clock. A run at the start whose microcontroller clock lies further from it
// (ahead or behind), followed by samples that begin within the bound after it, is not this
// recording's start: another sensor's sector written before the first one, unless it continues the
// recording elsewhere in the file (its own samples written first), or lies a whole number of
// intervals after the recording's samples across a restart or a resynchronisation of its own
// (its part after that event written first). Taken for a
// microcontroller that started again it would move the recording's start time by the difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

// The run at the start the header puts apart: positions 0 to `last`, when `found`.
struct StartApart {
    bool found = false;
    std::size_t last = 0;
};
// The run at the first positions (samples whose offsets agree one after the other), of more than
// one structure (`starts[i]`: sample i begins a structure) and at most kLongestEndRun samples,
// followed by more samples than it holds, when the header's microcontroller time `file_mcu_us`
// (0: none) puts it apart as above.
StartApart start_apart_from_header(const Clocks& c, const std::vector<bool>& starts, uint64_t file_mcu_us);

// Whether a microcontroller time `mcu_us` lies within end_gap_bound() after the file header's
// (`file_mcu_us`, 0: none): a sample the file header opens the recording with.
inline bool opened_by_header(uint64_t mcu_us, uint64_t file_mcu_us, uint64_t interval) {
    return file_mcu_us != 0 && mcu_us >= file_mcu_us && mcu_us - file_mcu_us <= end_gap_bound(interval);
}

// The runs of samples (positions first to last, in file order) timed before the file was opened:
// their offset between the clocks is that of samples timed from the header's microcontroller time
// on, so they count on the same microcontroller clock, and that clock read more than
// end_gap_bound() less than the header's time. A clock that only counts cannot have timed the
// file's samples before the file was opened: such a run is an earlier recording's of the same
// sensor, written among ours (a card used again), however many samples it holds. A microcontroller
// that started again in the recording counts from near its power-on value, and its samples take
// another offset. None where no sample is timed from the header's time on, or the header has no
// time.
struct BeforeOpening {
    std::size_t first, last;
};
std::vector<BeforeOpening> before_opening(const Clocks& c, uint64_t file_mcu_us);

}  // namespace wmtk::v2times

namespace wmtk::recording {

// Seconds since 1970 of a civil date and time read as UTC; month from 0. Fields beyond their range
// carry into the next larger field.
int64_t utc_seconds(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second);
// The header's creation date and time read as UTC, in seconds since 1970; and to the millisecond,
// in microseconds.
int64_t file_start_seconds(const sd_card_file_structure_header_v2_0_t& v);
int64_t file_opened_us(const sd_card_file_structure_header_v2_0_t& v);

}  // namespace wmtk::recording
