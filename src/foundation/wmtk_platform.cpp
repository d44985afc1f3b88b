/*
 * Reads the real clocks and sleeps, unless a virtual clock is installed in the single global
 * g_virtual, which then stands in for now_us and sleep_us until remove_virtual_clock resets it.
 * Reads, sleeps and advance_virtual_clock all add to its one microsecond counter, while steady_ns
 * and thread_cpu_ns never consult it.
 */
#include "foundation/wmtk_platform.h"

#include <cerrno>
#include <ctime>

namespace wmtk::platform {
namespace {

struct VirtualClock {
    bool installed = false;
    uint64_t now_us = 0;
    uint64_t read_step_us = 0;
};

VirtualClock g_virtual;

}  // namespace

uint64_t now_us() {
    if (g_virtual.installed) {
        // The step is added before the value is returned: after install_virtual_clock(1000, 10),
        // reads give 1010, 1020, 1030.
        g_virtual.now_us += g_virtual.read_step_us;
        return g_virtual.now_us;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t steady_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_us(uint64_t us) {
    if (g_virtual.installed) {
        g_virtual.now_us += us;
        return;
    }
    timespec req{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    timespec rem{};
    // On EINTR the loop sleeps again for the remaining time; any other error ends the sleep.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

void install_virtual_clock(uint64_t start_us, uint64_t read_step_us) {
    g_virtual = VirtualClock{true, start_us, read_step_us};
}

void remove_virtual_clock() { g_virtual = VirtualClock{}; }

bool virtual_clock_installed() { return g_virtual.installed; }

void advance_virtual_clock(uint64_t us) {
    if (g_virtual.installed) g_virtual.now_us += us;
}

uint64_t peek_virtual_clock_us() { return g_virtual.now_us; }

}  // namespace wmtk::platform
