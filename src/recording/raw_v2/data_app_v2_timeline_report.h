// The lines said about a second-generation recording's times where the decisions on them are
// made (data_app_v2_timeline_decide.cpp): pieces placed or left out, restarts of the
// microcontroller clock, gaps, joins, and a step back of the sync clock the file cannot decide.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_timeline.h"

namespace wmtk::v2timeline {

// The interval between samples at the setting's rate, in microseconds (0 with no rate).
inline uint64_t interval_of(const Setting& s) { return s.rate > 0 ? static_cast<uint64_t>(1000000.0 / s.rate) : 0; }

// Whether samples h and i belong to different recordings of a file joined from several.
inline bool crosses_join(const Evidence& e, std::size_t h, std::size_t i) {
    const auto recording = [&e](std::size_t k) { return std::upper_bound(e.joins.begin(), e.joins.end(), k); };
    return !e.joins.empty() && recording(h) != recording(i);
}

// Says where a piece out of place goes, or why it is left out.
void report_piece(const Setting& s, const Evidence& e, const wmtk::v2times::KeptSamples& kept,
                  const wmtk::v2times::Placed& placed);

// A restart of the microcontroller clock at sample i, after sample h in time, over a step of the
// sync clock of `sync_step` across `steps` sample intervals; `from_on` kept samples from i on in
// time (0 where not known).
struct RestartOverGap {
    std::size_t h, i;
    int64_t sync_step;
    double steps;
    std::size_t from_on = 0;
};

// Says that the microcontroller clock starts again over a gap.
void say_restart_over_gap(const Setting& s, const Evidence& e, const RestartOverGap& r);

// Says the restarts of the microcontroller clock between samples beside each other in the file;
// returns the samples after them, in rising order. A restart over a gap is added to `over_gap`,
// to be said once the plan gives the samples after it in time.
std::vector<std::size_t> report_restarts(const Setting& s, const Evidence& e, const wmtk::v2times::KeptSamples& kept,
                                         std::vector<RestartOverGap>* over_gap);

// Says the samples missing between samples h and i, next to each other in time.
void report_gap(const Setting& s, const Evidence& e, std::size_t h, std::size_t i, uint64_t gap, bool jumped);

// Says the step ahead from one recording to the next joined on, before sample i.
void report_join_gap(const Setting& s, const Evidence& e, std::size_t i, uint64_t gap, uint64_t jump);

// A step of the sync clock back from sample h to sample i, next to each other in time, whether a
// sample before i in time lies after it in the file, and whether, over samples lost (the sync clock
// stepping ahead less than the microcontroller clock), one after i in time, beyond a change of the
// offset between the clocks after i's samples, lies before it in the file: i's samples alone then
// stand between two offsets of the recording's, and hold the setting by their clocks alone. With
// the kept samples of i's recording (a file joined from several: of the one i belongs to).
struct SetBack {
    std::size_t h, i;
    bool written_after;
    bool gap_written_before = false;
    std::size_t recording_count = 0;
};

// Says, once, a step of the sync clock back that the file cannot tell from another sensor with
// this id recording at the same time.
// Says, once, a jump of the sync clock over samples lost from sample h to sample i, next in time,
// between kept runs of offsets that no restart or resynchronisation the plan finds links, the file
// header opening neither: the recording's own resynchronisation among the samples lost, or another
// sensor with this id recording at the same time, its microcontroller clock whole intervals from
// ours. The bytes hold nothing else that tells the two apart (the readings are not weighed across
// samples lost); the samples are kept as the recording's resynchronisation, which moves the
// `moved` samples before i in time.
struct UnlinkedJump {
    std::size_t h, i;
    int64_t jump;
    std::size_t moved;
};
void say_jump_undecided(const Setting& s, const Evidence& e, const UnlinkedJump& j, bool* said);
void say_set_back_undecided(const Setting& s, const Evidence& e, SetBack step, uint64_t back,
                            std::pair<uint64_t, uint64_t> before, std::pair<uint64_t, uint64_t> after, bool* said);

}  // namespace wmtk::v2timeline
