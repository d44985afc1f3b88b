// A benchmark of a kit call that fails measures nothing: such a failure stops the run loudly.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void bench_require_ok(int status, const char* what) {
    if (status == 0) return;
    std::fprintf(stderr, "benchmark set-up or run failed: %s gave status %d\n", what, status);
    std::abort();
}
