// Internal time helpers (the exported clock and conversions are declared in wmtk_api_foundation.h).
#pragma once

#include <cstdint>
#include <sys/time.h>

#include <wmtk/wmtk.h>

extern "C" {
// Now, as a sync value, from the millisecond-resolution timeval of wmtk_get_time_ms_64.
uint64_t wmtk_get_now_sync_value_host(void);
// Signed clock differences: sync_value * 1000 / 2560, rounding toward zero.
int64_t wmtk_epoch_access_point_to_epoch_millisecond_signed(int64_t sync_value);
uint64_t wmtk_epoch_millisecond_to_epoch_access_point(uint64_t epoch_millisecond);
// lhs - rhs in microseconds.
int64_t wmtk_time_diff(struct timeval lhs, struct timeval rhs);
// Writes the current "seconds.microseconds" at DEBUG (no newline).
void log_time(void);
}
