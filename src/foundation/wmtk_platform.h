// The one place the kit reads the wall clock and sleeps.
//
// Production reads CLOCK_REALTIME and sleeps with nanosleep. Tests (and the device emulator) can
// install a virtual clock: sleeps then advance virtual time at once, and every read advances it by
// a small step so that loops polling the clock without sleeping still terminate.
#pragma once

#include <cstdint>

namespace wmtk::platform {

// Microseconds since 1970-01-01 UTC.
uint64_t now_us();
void sleep_us(uint64_t us);
// Nanoseconds of a monotonic clock, for measuring how long work takes. It never follows the
// virtual clock (which stands for device time and waits, not for the host's own work).
uint64_t steady_ns();
// Nanoseconds of CPU time the calling thread has used (its own work and its system calls, not
// the time it waited): a measure of work that other load on the machine hardly disturbs.
uint64_t thread_cpu_ns();

// Installs a virtual clock starting at `start_us`; each read of now_us() advances it by `read_step_us`.
void install_virtual_clock(uint64_t start_us, uint64_t read_step_us = 10);
void remove_virtual_clock();
bool virtual_clock_installed();
// Moves virtual time forward (no effect on the real clock).
void advance_virtual_clock(uint64_t us);
// Virtual time without the per-read step (for emulators that must not perturb the clock).
uint64_t peek_virtual_clock_us();

}  // namespace wmtk::platform
