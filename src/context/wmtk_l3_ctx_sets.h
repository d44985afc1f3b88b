// Synchronised sample sets of first-generation systems: one extraction attempt over the
// correlation queues, the release rules, and the omission counters.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// Diagnostic hook run at the start of each main call and each extraction attempt; does nothing.
void dump_correlation_linked_lists(wmtk_context_t* context);
// Lowest head sync value over the queues of the expected sensors; all ones when all are empty.
uint64_t wmtk_ctx_get_lowest_sync_value_on_lists(wmtk_context_t* the_context);
// One extraction attempt into most_recent_list: WMTK_OK when a set was formed (full or partial), WMTK_NO_MORE_DATA when
// the queues do not allow one yet, WMTK_NOT_FOUND without expected sensors, WMTK_STATUS_ERROR when a queue cannot be
// read.
[[nodiscard]] int wmtk_ctx_extract_next_sample_set(wmtk_ctx_t context, bool checked_all_aps);
[[nodiscard]] int wmtk_ctx_extract_next_sample_set_standard(wmtk_context_t* the_context, bool checked_all_aps,
                                                            uint32_t expectedNumberOfDevices,
                                                            uint64_t expected_next_sync_value, uint64_t nowSyncValue);
// Omission counters for the set about to be returned.
void wmtk_ctx_set_num_omitted_samples(wmtk_context_t* context);
}
