// Second-generation sample sets: every sensor's two oldest queued records that bracket the output
// time are interpolated onto a regular grid of output times.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// Forms the set for output time `expected_next_sync_value_us` (0: the first set of a run, at the
// latest head) into most_recent_list. Every expected sensor is resolved first (epoch-offset
// correction, divergence check, purge, then its bracketing pair or "missing"); only when no queue
// ran short are the placed sensors interpolated, compensated and checked. WMTK_OK with a set (full or
// partial); WMTK_NO_MORE_DATA when a queue is too short or cannot be peeked, or when no sensor could be placed
// (the grid then still moves on); WMTK_INTERPOLATION_ERROR for a zero period or output time, or a failed interpolation;
// WMTK_STATUS_ERROR when a sensor's epoch offset diverged or a head cannot be dequeued; a compensation's or queue
// query's status.
[[nodiscard]] int wmtk_ctx_extract_next_sample_set_resample_linear_microseconds(wmtk_context_t* the_context,
                                                                                uint32_t expected_number_of_devices,
                                                                                uint64_t expected_next_sync_value_us);
}
