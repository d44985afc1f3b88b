// Helpers the tests of damaged second-generation recordings share: conversions matched by Time, the
// examples' recording, lines of a log, and little-endian fields of a recording's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recording/sample_v2_conversion.h"
#include "sample_recordings.h"
#include "support/log_capture.h"
#include "v2_recording_builder.h"

namespace v2_damaged_times {

using v2rec::kMcu0;
using v2rec::kSync0;

constexpr std::size_t kSector = 512;

// One conversion to HDF5: its rows (time; acceleration, rate and field), the times of its
// data-status rows and the log.
using Rows = hdf_test::V2Rows;

inline Rows convert_bytes(const std::vector<uint8_t>& bytes) { return hdf_test::convert_v2_rows(bytes); }

// Rows of either conversion without a row of the same time and values in the other.
inline int rows_apart(const Rows& clean, const Rows& damaged) {
    return std::max(hdf_test::rows_missing(clean, damaged), hdf_test::rows_missing(damaged, clean));
}

// Whether the repair of jumps moved samples (a gap in the samples is a jump of 0).
inline bool jump_moved_samples(const std::string& log) {
    if (log.find("Subtracting jump") != std::string::npos) return true;
    for (std::size_t at = log.find("Adding jump "); at != std::string::npos; at = log.find("Adding jump ", at + 1)) {
        if (log.compare(at, 14, "Adding jump 0 ") != 0) return true;
    }
    return false;
}

// The examples' sample recording, made quietly.
inline std::vector<uint8_t> sample_recording() {
    wmtk_test::LogCapture quiet;
    return wmtk::samples::sample_v2_recording();
}

// Sample i's time at 128 Hz from `origin`.
inline uint64_t step_at(uint64_t origin, int i) { return origin + static_cast<uint64_t>(i) * 15625u / 2u; }

// Recordings of DATA structures from the builder, 300 samples at 128 Hz.
constexpr int kSamples = 300;

// `after` adds to the recording after sample i.
inline std::vector<uint8_t> builder_recording(const std::function<uint64_t(int)>& sync,
                                              const std::function<uint64_t(int)>& mcu,
                                              const std::function<void(v2rec::V2RecordingBuilder&, int)>& after = {}) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    for (int i = 0; i < kSamples; ++i) {
        v2rec::Sample s = b.sample(sync(i), mcu(i));
        s.si = {v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}},
                v2rec::SiReading{4, 25, {0.125f, -0.25f + 0.001f * i, 1.0f}},
                v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f + 0.1f * i}}};
        b.data(s);
        if (after) after(b, i);
    }
    return b.bytes();
}

// The warning lines of a log, for a failure's message.
inline std::string warning_lines(const std::string& log) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; from = end + 1, end = log.find('\n', from)) {
        const std::string line = log.substr(from, end - from + 1);
        if (line.find("WRN:") != std::string::npos) out += line;
    }
    return out;
}

inline std::size_t count_of(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// The warnings of a conversion's log (the kit's own lines at warning level or above).
inline int warnings(const std::string& log) {
    int n = 0;
    for (std::size_t at = log.find(":WRN:"); at != std::string::npos; at = log.find(":WRN:", at + 1)) ++n;
    return n;
}

inline void put_le(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}
inline uint64_t get_le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
    return v;
}

}  // namespace v2_damaged_times
