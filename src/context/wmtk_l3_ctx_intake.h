// Record intake: records move from the access points into the per-sensor correlation queues in
// sync-value order, with the per-sensor bookkeeping every record brings.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// One refill: WMTK_OK when it ended normally (also when a full queue stopped it before reading), WMTK_NO_MORE_DATA when
// no record at all was taken, WMTK_NO_CORRELATION_FIFO for a record of a sensor without a slot, else the first error.
// *checkedAllAPsFlag: every configured access point had its one transfer opportunity.
[[nodiscard]] int wmtk_ctx_populate_correlation_fifos(wmtk_context_t* the_context, bool* checkedAllAPsFlag);
// One asynchronous read pass over the access points whose byte rings can take a whole transfer.
[[nodiscard]] int wmtk_ctx_preload_ap_fifos(wmtk_context_t* the_context);
// Runs a refill when more than `time_threshold_ms` passed since the last one began.
[[nodiscard]] int wmtk_ctx_check_correlation_fifos(wmtk_context_t* the_context, uint64_t time_threshold_ms,
                                                   bool* checkedAllAps);
}
