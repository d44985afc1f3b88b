// The clock of the benchmarks that compare two paths: thread CPU time. On a shared machine the
// wall clock also counts the time other processes held the core, and a ratio of two wall-clock
// times compares the machine's load at two moments rather than the two paths.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

struct thread_cpu_clock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<thread_cpu_clock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<rep>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};
