// Runs apart from a second-generation recording that its own clocks explain
// (data_app_v2_other_sensors_own.cpp); used by other_sensor_runs().
#pragma once

#include <cstdint>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2times {

// Takes out of `apart` (kClocks and kAtEnd runs; `taken`: positions left out by their id) the runs
// that run on the recording's own clocks, or lie beyond the rest across its own restart or
// resynchronisation; the plan judges those with the rest. `head_cut`: the file header opens no
// sample.
void keep_runs_of_own_clocks(const Clocks& c, const std::vector<bool>& taken, uint64_t header_mcu_us, bool head_cut,
                             std::vector<ForeignRun>& apart);
// Of the runs `apart` (in file order, none overlapping; `out`: positions left out already), those
// that continue the recording elsewhere in the file, directly or through each other.
std::vector<bool> recording_runs(const Clocks& c, const std::vector<bool>& out, const std::vector<ForeignRun>& apart);

}  // namespace wmtk::v2times
