// The windows at the two ends of a second-generation recording ("WMTK2001") that its recording
// information bounds it by. The first samples are read from the first sample's structure on, the
// last ones back from the end of the file; the samples there are walked, left out and mended as
// the conversion does (data_app_v2_walk.h, data_app_v2_damaged_times.h), so that the first and the
// last sample are those the conversion keeps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <wmtk/wmtk_types_recording.h>

#include "sd_common.h"
#include "v2_common_misc.h"

namespace wmtk::recording {

// What a read of the recording information cost: the samples decoded, the most samples held at
// once (the end windows and the samples between their trusted samples), and the samples looked
// through again for repeats while the window of last samples was gathered.
struct InfoWork {
    std::size_t decoded = 0;
    std::size_t held = 0;
    std::size_t recounted = 0;
};

// What a read of the recording information says of the damage it passes over or mends.
enum class InfoReport {
    kAll,  // a read on its own: everything
    // The first read of a conversion: what its converter does not say itself. The samples at the
    // ends that the converter leaves out, mends or re-times, and a microcontroller clock started
    // again, are said by the converter, in its words, once.
    kBeforeConversion,
    kNone,  // a read of a recording read before: nothing
};

}  // namespace wmtk::recording

namespace wmtk::v2end {

// What the end windows are read with: the recording, what was read before its first sample (the
// device information, with its sample rate and device id, and the file header), the structure of
// the first sample (-1: none), which warnings are given for what is passed over, and the cost.
struct EndReader {
    FILE* fh;
    const wmtk_recording_info_t* info;
    sd_card_file_structure_header_t& header;
    int64_t first_pos;
    recording::InfoReport report;
    recording::InfoWork& work;

    // Warnings of what only the information read sees: the bytes a cut end leaves, a first sample
    // placed by the structure after it.
    bool says_damage() const { return report != recording::InfoReport::kNone; }
    // Warnings of the samples at the ends left out (a damaged block's too), mended or re-timed,
    // which a conversion says.
    bool says_end_runs() const { return report == recording::InfoReport::kAll; }
};

// Whether the DATA or DATA_COMPRESSED structure at `pos` gives the first sample: WMTK_OK when it
// does; 1 when it cannot be read or is a damaged compressed block (the walk goes on, as the
// conversion leaves them out; a warning names the block); WMTK_FILE_ERROR when the file cannot be
// positioned.
[[nodiscard]] int check_first_sample(const EndReader& reader, off_t pos, uint8_t type);

// The first and the last sample of the recording the conversion keeps, from the windows at its
// two ends; `have_first`: a first sample was found (else `first` is left zero).
struct Ends {
    bool have_first = false;
    host_stream_data_sample_t first{};
    host_stream_data_sample_t last{};
};
// Reads the end windows of a file of `file_size` bytes into *ends. A recording cut inside a
// structure ends at its last whole sample (with a warning when damage is reported). WMTK_OK, or
// WMTK_FILE_ERROR (logged) when no sample can be read.
[[nodiscard]] int take_ends(const EndReader& reader, int64_t file_size, Ends* ends);

// Whether the offset between the clocks of the first and the last sample changed because the
// microcontroller clock started again while the sync clock ran on (count by the sync clock then),
// rather than by a jump of the sync clock.
bool microcontroller_started_again(const EndReader& reader, const filtered_data_sample_t& first,
                                   const filtered_data_sample_t& last, int64_t file_size);

}  // namespace wmtk::v2end
