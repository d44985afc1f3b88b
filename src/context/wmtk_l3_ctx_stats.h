// Counters and link-quality figures of a streaming context (the exported ones are in
// <wmtk/wmtk_api_context_stats.h>).
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

extern "C" {

// The longest correlation queue of the expected sensors; a queue whose length cannot be read is
// logged and skipped.
uint32_t wmtk_ctx_get_max_correlation_fifo_size(wmtk_ctx_t context);
}
