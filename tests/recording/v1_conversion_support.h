// Running the first-generation converter on a built recording: the per-file record as a
// conversion fills it, CSV rows captured in memory, HDF5 output in a scratch file.
#pragma once

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/v1_recording_builder.h"
#include "sample_recordings.h"

namespace wmtk::v1file {
struct BlockPlan;
}

namespace wmtk_test {

struct V1ConvertOptions {
    uint64_t sync_start = 0;
    uint64_t sync_end = (1ULL << 63) - 1;
    bool csv = true;
    std::string hdf_path;  // empty: no HDF5 output
    bool store_raw = true;
    bool store_si = true;
    bool dechop = true;
    // A caller's calibration in the entry (as a calibration hex file gives it), with its version.
    const V1Blob* caller_blob = nullptr;
    uint32_t caller_version = 4;
    wmtk_progress_t* progress = nullptr;
    // A plan of the DATA blocks handed to the converter, as a conversion run hands it the one its
    // information read made.
    wmtk::v1file::BlockPlan* plan = nullptr;
};

struct V1Conversion {
    int status = -1;
    std::string path;  // where the recording was while it was converted (the log names it)
    std::unique_ptr<wmtk_device_info_t> info = std::make_unique<wmtk_device_info_t>();
    // What the information reader made of the recording before the conversion, and its status.
    int info_status = -1;
    std::unique_ptr<wmtk_recording_info_t> recording = std::make_unique<wmtk_recording_info_t>();
    std::string csv;
    // CSV data lines after the header line, split at ','.
    std::vector<std::vector<std::string>> rows;
    // Column of a data line by its header name (-1 when missing).
    int column(const std::string& name) const;
    std::vector<std::string> header;
};

V1Conversion run_v1_conversion(const std::vector<uint8_t>& recording, const V1ConvertOptions& options = {});

// The plan of the DATA blocks of `recording` (samples of `sample_size` bytes, `step` counts a
// sample) as the information read makes it, walked from block 12. False when the walk fails.
bool plan_v1_blocks(const std::vector<uint8_t>& recording, std::size_t sample_size, uint32_t step,
                    wmtk::v1file::BlockPlan* plan);

// The examples' first-generation recording (examples/data/sample_v1.raw as its maker writes it):
// 3,200 samples at 128 Hz, 20 sync counts apart, in DATA blocks 12 to 145 (bytes 6144 to 74751) of
// 24 samples, 20 bytes each; the last block holds 8. Made once per test program.
inline const std::vector<uint8_t>& v1_sample() {
    static const std::vector<uint8_t> bytes = wmtk::samples::sample_v1_recording();
    return bytes;
}

// The samples the warnings of `log` say lost (the sum of every "<n> samples lost").
inline uint64_t said_lost(const std::string& log) {
    uint64_t lost = 0;
    for (std::size_t at = log.find(" samples lost"); at != std::string::npos; at = log.find(" samples lost", at + 1)) {
        std::size_t from = at;
        while (from > 0 && std::isdigit(static_cast<unsigned char>(log[from - 1])) != 0) --from;
        lost += std::stoull(log.substr(from, at - from));
    }
    return lost;
}

}  // namespace wmtk_test
