// Internal declarations of the recording layer: the per-recording record a conversion hands to
// the converter of a recording's generation.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_orientation.h>
#include <wmtk/wmtk_types_recording.h>

namespace wmtk::v1file {
struct BlockPlan;
}
namespace wmtk::recording {
struct V2HandOver;
}

// One recording's conversion: built afresh and cleared before each converter call, valid only
// during that call. Streams and the output file belong to the conversion that built it.
struct wmtk_conversion_parameter_t {
    FILE* fin;                 // the recording, open for binary reading
    wmtk_device_info_t* info;  // this recording's device information entry
    FILE* fout_csv;            // CSV output, or null
    hid_t fout_hdf;            // HDF5 output file, or 0
    bool store_raw;
    bool store_si;
    bool store_filtered;
    bool compress;
    char csv_delimiter;
    wmtk_progress_t* progress;
    bool dechop_raw_magnetometer;
    uint64_t sync_start_v1;         // start of the span
    uint64_t sync_start_us;         // the same value
    uint64_t sync_end_v1;           // end of the span
    uint64_t sync_end_us;           // the same value
    uint64_t epoch_time_offset_us;  // the first recording's offset
    wmtk_orientation_model_t orientation_model;
    char timezone_string[WMTK_TIMEZONE_STRING_LENGTH];  // left empty; no converter reads it
    bool store_unsynchronized;
    bool store_all_sensors;
    uint64_t last_mcu_time_us;        // second-generation converter: last microcontroller time (trace)
    uint64_t last_raw_sync_times[6];  // second-generation converter: last time per raw reading kind (trace)
    // Set by the converter as it returns: the samples it could read from the recording (those it
    // had to leave out for damage not counted), and the samples it stored in the output.
    uint64_t samples_read;
    uint64_t samples_stored;
    // A "WMTK0007" recording's plan of its DATA blocks as the run's information read made it, or
    // null: the converter takes it over (it is left empty) instead of walking the blocks again.
    wmtk::v1file::BlockPlan* v1_plan;
    // A "WMTK2001" recording's information, and the walk and decisions it was read by where the
    // run kept them, as the run's information read left them, or null: the converter takes them
    // over instead of reading, walking and deciding again.
    wmtk::recording::V2HandOver* v2_hand_over;
};

namespace wmtk::recording {

// Length of the magic that opens every raw recording ("WMTK0007", "WMTK2001", ...).
constexpr std::size_t kMagicLength = 8;

// The format a raw recording's magic (kMagicLength bytes) names, or WMTK_FILE_VERSION_UNKNOWN.
[[nodiscard]] wmtk_file_version_t version_of_magic(const char* magic);

}  // namespace wmtk::recording
