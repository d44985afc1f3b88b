// Helpers of the session benchmarks that time whole conversions (bench/v1_convert_run.cpp,
// bench/v2_convert_run.cpp): the clock they read, their settings from the environment and the
// scratch files they write.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/wmtk_platform.h"

namespace wmtk_bench {

// The thread's CPU clock unless the environment variable `variable` says "wall".
inline bool session_cpu_clock(const char* variable) {
    const char* text = std::getenv(variable);
    return text == nullptr || std::string(text) != "wall";
}

// Seconds on the thread's CPU clock (`cpu`) or the steady wall clock.
inline double session_now_s(bool cpu) {
    return static_cast<double>(cpu ? wmtk::platform::thread_cpu_ns() : wmtk::platform::steady_ns()) * 1e-9;
}

// A positive whole number from the environment, or `fallback`.
inline int session_env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// A file of this process in the system's temporary folder: <stem><pid>_<name>.
inline std::string session_scratch(const std::string& stem, const std::string& name) {
    return (std::filesystem::temp_directory_path() / (stem + std::to_string(getpid()) + "_" + name)).string();
}

// The median of the per-run figures (the upper one of an even count), or 0 without runs.
inline double session_median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Removes the session's scratch files: its recordings and the two outputs.
inline void session_remove(const std::vector<std::string>& recordings, const std::string& kit_output,
                           const std::string& bare_output) {
    for (const std::string& p : recordings) std::remove(p.c_str());
    std::remove(kit_output.c_str());
    std::remove(bare_output.c_str());
}

}  // namespace wmtk_bench
