// Recording information of second-generation raw recordings ("WMTK2001").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <wmtk/wmtk_types_recording.h>

#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_info_span.h"
#include "recording/raw_v2/data_app_v2_timeline.h"
#include "sd_common.h"

extern "C" {

// Reads what a "WMTK2001" recording says about itself into *info: identity, configuration values
// and strings and calibration records written before the first sample, the first and last sample
// times on the wireless sync clock, the sample count and the epoch offset. Fields it does not set
// keep the caller's values. The first and last sample, their times and the count are those of the
// samples the conversion writes: the information walks every structure of the recording and makes
// the conversion's decisions on their clocks (data_app_v2_timeline.h), without converting a
// sample. A warning names the file and the byte where damage bounds the recording at an end. A
// recording cut inside a structure ends at its last whole sample, with a warning naming the file
// and the bytes ignored. WMTK_OK, WMTK_NULL_PARAMETER_ERROR for a null
// argument, WMTK_MEMORY_ALLOCATION_ERROR without memory, WMTK_FILE_ERROR for a file or format
// failure. The stream stays open; its position afterwards is not defined.
[[nodiscard]] int wmtk_read_file_info_2001(FILE* in_file, wmtk_recording_info_t* info);

// Takes the first sample: its wireless sync time as start_sync_count, its microcontroller time as
// *first_stm_timestamp, and the microseconds from file creation to the sample as
// *epochStartTimeCorrection (2.7 s when the header holds no microcontroller time).
void wmtk_read_file_info_2001_check_host_out_data(const sd_card_file_structure_header_t* header,
                                                  const host_stream_data_sample_t* host_data_out,
                                                  wmtk_recording_info_t* info, uint64_t* first_stm_timestamp,
                                                  uint64_t* epochStartTimeCorrection);

// Whether the first sample carries data of the sock accessory; no recording is recognised as such.
bool wmtk_read_file_info_2001_has_smart_kux_data(const sd_card_file_structure_header_t* header,
                                                 const host_stream_data_sample_t* host_data_out);

}  // extern "C"

namespace wmtk::recording {

// wmtk_read_file_info_2001, giving the warnings `report` names: all of them on its own; before a
// conversion, not those the converter gives in its own words (the samples it leaves out, mends or
// re-times at the ends, a microcontroller clock started again); none for a reader that has already
// given them. *calibration_lost (when given) tells a recording whose calibration was
// lost to a damaged sector before its first sample: it is read without calibration.
// `work`, when not null, receives what the read cost (InfoWork, data_app_v2_info_span.h).
// `held`, when not null, keeps the walk and the decisions the span was read by for the conversion
// of the same file (data_app_v2_timeline.h), which takes them over; their lines are said now, as
// the conversion's own.
[[nodiscard]] int read_file_info_2001(FILE* in_file, wmtk_recording_info_t* info, InfoReport report,
                                      bool* calibration_lost = nullptr, InfoWork* work = nullptr,
                                      wmtk::v2timeline::Held* held = nullptr);

// What the information read before a conversion hands to the converter of the same file, so that
// the conversion neither reads the information nor walks and decides again: the information as
// read, whether the calibration was lost before the first sample, and (where `timeline` is given
// before the read) the walk and the decisions the span was read by.
struct V2HandOver {
    bool read = false;  // the information was read (the fields below hold it)
    wmtk_recording_info_t info{};
    bool calibration_lost = false;
    std::unique_ptr<wmtk::v2timeline::Held> timeline;
};

// Logs a structure before the first sample that cannot be stepped over, at byte `pos` of the
// recording `file_name`, whose sector held configuration or calibration the recording cannot be
// read without: the structure's fields, and a line naming the file.
void report_unreadable_structure(const char* file_name, int64_t pos, unsigned size, unsigned type);

// Hours as text ("-7.5") to whole minutes, truncated; independent of the process locale. False
// when the text holds no number or the minutes do not fit.
bool timezone_text_to_minutes(const char* text, std::size_t max_length, int32_t* minutes);

}  // namespace wmtk::recording
