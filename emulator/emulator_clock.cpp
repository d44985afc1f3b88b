// The emulator's clock.
//
// In test programs the emulator runs on the kit's virtual clock (wmtk::platform). Preloaded into a
// program (WMTK_EMULATOR_PRELOAD), it cannot reach the kit's clock, which the shipped library does
// not export; it interposes the C library's clock_gettime and nanosleep instead, the two calls
// through which the kit reads the time and sleeps, so the whole process runs on virtual time.
// The virtual clock starts at a fixed time (kVirtualEpochUs), so that a run is repeated exactly: the
// sync values the host loads into the access points, and with them the sample grid and the
// magnetometers' set/reset phase, are the same every run. WMTK_EMULATOR_CLOCK=wall starts it at
// the real time instead; WMTK_EMULATOR_CLOCK=real keeps the real clock (the interposed calls then
// pass through).
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "emulator_internal.h"

#ifndef WMTK_EMULATOR_PRELOAD
#include "foundation/wmtk_platform.h"
#else
#include <atomic>
#include <cstdlib>
#include <cstring>
#endif

namespace wmtk::emu::clock {

namespace {

uint64_t to_us(const timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

timespec to_timespec(uint64_t us) {
    return timespec{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
}

int real_clock_gettime(clockid_t id, timespec* ts) { return static_cast<int>(syscall(SYS_clock_gettime, id, ts)); }

void real_sleep_us(uint64_t us) {
    timespec req = to_timespec(us);
    timespec rem{};
    while (syscall(SYS_nanosleep, &req, &rem) != 0 && errno == EINTR) req = rem;
}

uint64_t real_now_us() {
    timespec ts{};
    real_clock_gettime(CLOCK_REALTIME, &ts);
    return to_us(ts);
}

}  // namespace

#ifndef WMTK_EMULATOR_PRELOAD

uint64_t now_us() {
    if (platform::virtual_clock_installed()) return platform::peek_virtual_clock_us();
    return real_now_us();
}

bool is_virtual() { return platform::virtual_clock_installed(); }

void advance_to(uint64_t time_us) {
    if (platform::virtual_clock_installed()) {
        uint64_t now = platform::peek_virtual_clock_us();
        if (time_us > now) platform::advance_virtual_clock(time_us - now);
        return;
    }
    uint64_t now = real_now_us();
    if (time_us > now) real_sleep_us(time_us - now);
}

bool real_wait_is_misuse() { return true; }

#else  // WMTK_EMULATOR_PRELOAD

namespace {

// Each read of a virtual clock through clock_gettime moves it on by this much, so that a loop
// polling the clock without sleeping still ends.
constexpr uint64_t kReadStepUs = 1;
// Where the virtual clock starts: 2023-11-14 22:13:20 UTC on the real-time clocks, 1000 s on the
// monotonic ones (a machine up for a while).
constexpr uint64_t kVirtualEpochUs = 1'700'000'000'000'000u;
constexpr uint64_t kVirtualMonotonicUs = 1'000'000'000u;

struct PreloadClock {
    bool is_virtual = true;
    uint64_t realtime_base_us = 0;   // CLOCK_REALTIME when the clock started
    uint64_t monotonic_base_us = 0;  // CLOCK_MONOTONIC when the clock started
    std::atomic<uint64_t> now_us{0};
};

PreloadClock& preload_clock() {
    static PreloadClock* instance = [] {
        auto* c = new PreloadClock();
        const char* mode = std::getenv("WMTK_EMULATOR_CLOCK");
        c->is_virtual = !(mode != nullptr && std::strcmp(mode, "real") == 0);
        c->realtime_base_us = kVirtualEpochUs;
        c->monotonic_base_us = kVirtualMonotonicUs;
        if (mode != nullptr && std::strcmp(mode, "wall") == 0) {
            timespec ts{};
            real_clock_gettime(CLOCK_REALTIME, &ts);
            c->realtime_base_us = to_us(ts);
            real_clock_gettime(CLOCK_MONOTONIC, &ts);
            c->monotonic_base_us = to_us(ts);
        }
        c->now_us.store(c->realtime_base_us);
        return c;
    }();
    return *instance;
}

bool is_virtualized(clockid_t id) {
    switch (id) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME: return true;
        default: return false;
    }
}

bool is_realtime(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

}  // namespace

uint64_t now_us() {
    PreloadClock& c = preload_clock();
    return c.is_virtual ? c.now_us.load() : real_now_us();
}

bool is_virtual() { return preload_clock().is_virtual; }

void advance_to(uint64_t time_us) {
    PreloadClock& c = preload_clock();
    if (!c.is_virtual) {
        uint64_t now = real_now_us();
        if (time_us > now) real_sleep_us(time_us - now);
        return;
    }
    uint64_t now = c.now_us.load();
    while (time_us > now && !c.now_us.compare_exchange_weak(now, time_us)) {
    }
}

bool real_wait_is_misuse() { return false; }

#endif  // WMTK_EMULATOR_PRELOAD

}  // namespace wmtk::emu::clock

#ifdef WMTK_EMULATOR_PRELOAD

extern "C" int clock_gettime(clockid_t id, struct timespec* tp) noexcept {
    using namespace wmtk::emu::clock;
    PreloadClock& c = preload_clock();
    if (!c.is_virtual || !is_virtualized(id)) return real_clock_gettime(id, tp);
    // glibc declares `tp` non-null, so no null check here.
    uint64_t now = c.now_us.fetch_add(kReadStepUs) + kReadStepUs;
    uint64_t value = is_realtime(id) ? now : c.monotonic_base_us + (now - c.realtime_base_us);
    *tp = to_timespec(value);
    return 0;
}

extern "C" int nanosleep(const struct timespec* requested, struct timespec* remaining) {
    using namespace wmtk::emu::clock;
    PreloadClock& c = preload_clock();
    if (!c.is_virtual) return static_cast<int>(syscall(SYS_nanosleep, requested, remaining));
    if (requested == nullptr || requested->tv_sec < 0 || requested->tv_nsec < 0 || requested->tv_nsec >= 1000000000L) {
        errno = EINVAL;
        return -1;
    }
    c.now_us.fetch_add(to_us(*requested));
    if (remaining != nullptr) *remaining = timespec{0, 0};
    return 0;
}

#endif  // WMTK_EMULATOR_PRELOAD
