// Wall clock, sleeps and the conversions between milliseconds, microseconds and sync values.
//
// Every conversion multiplies first and divides second, truncating; callers and stored files rely
// on exactly these results. Seconds are carried in 64 bits, so nothing changes at 2038.
#include "foundation/wmtk_time.h"

#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_internal.h"

namespace {
constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
}

extern "C" {

uint64_t wmtk_get_time_ms_64(struct timeval* dest) {
    const uint64_t ms = wmtk::platform::now_us() / 1000u;
    if (dest != nullptr) {
        dest->tv_sec = static_cast<time_t>(ms / 1000u);
        dest->tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
    }
    return ms;
}

uint64_t wmtk_calculate_sync_value_age(uint64_t sync_newer, uint64_t sync_older) {
    return (sync_newer - sync_older) * 1000u / kSyncCountsPerSecond;
}

uint64_t wmtk_get_now_sync_value_host(void) {
    timeval tv{};
    wmtk_get_time_ms_64(&tv);
    return static_cast<uint64_t>(tv.tv_sec) * kSyncCountsPerSecond +
           static_cast<uint64_t>(tv.tv_usec) * kSyncCountsPerSecond / 1000000u;
}

uint64_t wmtk_epoch_access_point_to_epoch_second(uint64_t sync_value) { return sync_value / kSyncCountsPerSecond; }

uint64_t wmtk_epoch_access_point_to_epoch_millisecond(uint64_t sync_value) {
    return sync_value * 1000u / kSyncCountsPerSecond;
}

int64_t wmtk_epoch_access_point_to_epoch_millisecond_signed(int64_t sync_value) {
    // The product is formed in 128 bits: a difference of corrupted sync values must not overflow,
    // and the quotient always fits 64 bits.
    return static_cast<int64_t>(static_cast<__int128>(sync_value) * 1000 / static_cast<__int128>(kSyncCountsPerSecond));
}

int wmtk_epoch_access_point_to_epoch_microsecond(uint64_t sync_value, struct timeval* dest) {
    WMTK_CHECK_NULL(dest);
    dest->tv_sec = static_cast<time_t>(sync_value / kSyncCountsPerSecond);
    dest->tv_usec = static_cast<suseconds_t>((sync_value % kSyncCountsPerSecond) * 1000000u / kSyncCountsPerSecond);
    return WMTK_OK;
}

uint64_t wmtk_epoch_access_point_to_epoch_microsecond2(uint64_t sync_value) {
    // The whole seconds stay 64-bit (a 32-bit field would wrap in 2038).
    const uint64_t seconds = sync_value / kSyncCountsPerSecond;
    const uint64_t micros = (sync_value % kSyncCountsPerSecond) * 1000000u / kSyncCountsPerSecond;
    return seconds * 1000000u + micros;
}

uint64_t wmtk_epoch_second_to_epoch_access_point(uint64_t epoch_second) { return epoch_second * kSyncCountsPerSecond; }

uint64_t wmtk_epoch_millisecond_to_epoch_access_point(uint64_t epoch_millisecond) {
    return epoch_millisecond * kSyncCountsPerSecond / 1000u;
}

uint64_t wmtk_epoch_microsecond_to_epoch_access_point(uint64_t epoch_micro_second) {
    return epoch_micro_second * 256u / 100000u;
}

void wmtk_usleep(uint64_t microseconds) {
    // Millisecond granularity: below 1000 µs this only yields the processor.
    wmtk::platform::sleep_us(microseconds / 1000u * 1000u);
}

void wmtk_msleep(uint64_t milliseconds) {
    wmtk::platform::sleep_us(static_cast<uint64_t>(static_cast<uint32_t>(milliseconds)) * 1000u);
}

int64_t wmtk_time_diff(struct timeval lhs, struct timeval rhs) {
    // 64-bit arithmetic that wraps instead of overflowing: timevals made from corrupted sync values
    // can lie further apart than 2^63 microseconds.
    const uint64_t lsec = static_cast<uint64_t>(lhs.tv_sec);
    const uint64_t rsec = static_cast<uint64_t>(rhs.tv_sec);
    const uint64_t lusec = static_cast<uint64_t>(lhs.tv_usec);
    const uint64_t rusec = static_cast<uint64_t>(rhs.tv_usec);
    if (lsec == rsec) return static_cast<int64_t>(lusec - rusec);
    return static_cast<int64_t>(lusec + (1000000u - rusec) + (lsec - rsec - 1u) * 1000000u);
}

void log_time(void) {
    timeval tv{};
    wmtk_get_time_ms_64(&tv);
    wmtk_log_debug("%u.%u", static_cast<unsigned>(tv.tv_sec), static_cast<unsigned>(tv.tv_usec));
}

}  // extern "C"
