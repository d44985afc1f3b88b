// Internal time helpers (the exported clock and conversions are declared in wmtk_api_foundation.h).
#pragma once

#include <cstdint>
#include <sys/time.h>

#include <wmtk/wmtk_api_foundation.h>

// Sync counts (WMTK_SYNC_COUNTS_PER_SECOND a second) and microseconds. Each conversion splits off
// the whole seconds first, so that only the part below one second is multiplied; the results are
// what stored files and callers hold.

// Sync counts in microseconds, the fraction truncated (390.625 us per count).
constexpr uint64_t wmtk_sync_counts_to_us(uint64_t sync) {
    constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
    return sync / kSyncCountsPerSecond * 1000000u + sync % kSyncCountsPerSecond * 390625u / 1000u;
}
// The same sum formed in double, as the data-integrity checker has always formed it: from about
// 2^50 us (the 2000s) the double's rounding can give 1 us more than wmtk_sync_counts_to_us. A sum
// that reaches 2^64 wraps, like the kit's other unsigned time formulas.
inline uint64_t wmtk_sync_counts_to_us_through_double(uint64_t sync) {
    constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
    const double us = static_cast<double>(sync / kSyncCountsPerSecond * 1000000u) +
                      static_cast<double>(sync % kSyncCountsPerSecond) * 390.625;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    return static_cast<uint64_t>(us < kTwoTo64 ? us : us - kTwoTo64);
}
// Microseconds in sync counts, the fraction truncated.
constexpr uint64_t wmtk_us_to_sync_counts(uint64_t us) {
    constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
    return us / 1000000u * kSyncCountsPerSecond + us % 1000000u * kSyncCountsPerSecond / 1000000u;
}
// The same for a signed span, truncated toward zero (a negative span gives a negative count).
constexpr int64_t wmtk_us_to_sync_counts_signed(int64_t us) {
    constexpr int64_t kPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
    return us / 1'000'000 * kPerSecond + us % 1'000'000 * kPerSecond / 1'000'000;
}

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
