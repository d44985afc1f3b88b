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

// A step of the sync clock back from sample h to sample i, next to each other in time, whether
// a sample before i in time lies after it in the file, and the kept samples of i's recording (a
// file joined from several: of the one i belongs to).
struct SetBack {
    std::size_t h, i;
    bool written_after;
    std::size_t recording_count;
};

// Says, once, a step of the sync clock back that the file cannot tell from another sensor with
// this id recording at the same time.
void say_set_back_undecided(const Setting& s, const Evidence& e, SetBack step, uint64_t back,
                            std::pair<uint64_t, uint64_t> before, std::pair<uint64_t, uint64_t> after, bool* said);

}  // namespace wmtk::v2timeline
