// Stream start: head-list synchronisation of the correlation queues, the readiness wait of
// second-generation access points and the queue dump a failed synchronisation logs.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// Polls the access points' mesh readiness up to 30 times, 500 ms apart: 0, 75, or the first
// other status.
[[nodiscard]] int wmtk_ctx_wait_till_aps_are_ready_to_stream(wmtk_context_t* the_context);
// Debug dump of the expected sensors' ids and the first heads of their queues.
void wmtk_ctx_print_devices_and_correlation_fifo_status(wmtk_context_t* the_context);
// The alignment passes over the first n queues (at most 512, 50 ms apart, refilling): with
// exact_match the heads must be equal for 65 passes in a row (the first 64 equal sets are thrown
// away), else they must lie within `window` sync counts, heads further below the highest being
// dropped. *synced tells which ended them. WMTK_OK, WMTK_STATUS_ERROR when a head cannot be removed, or a refill or
// queue status.
[[nodiscard]] int wmtk_ctx_align_head_list(wmtk_context_t* the_context, uint32_t n, uint64_t window, bool exact_match,
                                           bool* synced);
}
