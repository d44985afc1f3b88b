// The working state of one second-generation conversion, shared by its setup and its passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk_types_compensation.h>
#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_types_recording.h>

#include "foundation/wmtk_packed_times.h"
#include "recording/common/damage_lines.h"
#include "recording/convert/data_app_v2_convert_phase_clock.h"
#include "recording/raw_v2/data_app_v2_buttons.h"
#include "recording/raw_v2/data_app_v2_timeline.h"
#include "sd_common.h"

// Working state of one conversion.
struct wmtk_convert_raw_2001_data_t {
    std::unique_ptr<wmtk_record_t[]> rec;  // output record buffer, record_buffer_size slots
    wmtk_data_status_t data_status;        // integrity state of the output samples
    // Pass 1: the wireless sync time of every sample, repaired before pass 2, and its microcontroller
    // time (to the repair); packed, 4 bytes a time where the clocks run on.
    wmtk::PackedTimes sync_timestamps;
    wmtk::PackedTimes stm_timestamps;
    std::vector<bool> dropped_samples;   // samples without a time to trust (not converted)
    std::vector<bool> structure_starts;  // samples that begin their structure (pass 1)
    // Pass 1: the first sample of each structure with samples and the structure's byte, in order.
    // This, the microcontroller times, the structure starts and the told gaps serve the repair;
    // they are freed before pass 2 (release_time_pass).
    std::vector<std::pair<std::size_t, int64_t>> structure_bytes;
    std::vector<uint32_t> structure_ids;  // pass 1: the same structures' device ids
    // Pass 1: samples after bytes the walk passed over (it said so), with the samples it said lost.
    std::vector<std::pair<std::size_t, uint64_t>> told_gaps;
    std::vector<std::size_t> repeats;                       // pass 1: samples whose clocks repeat a sample read before
    std::vector<std::size_t> joins;                         // pass 1: the first sample of each recording joined on
    std::vector<wmtk::v2timeline::OpenedAt> joined_opened;  // pass 1: each one's file header clocks
    // The button presses in file order, judged by the samples beside them once the times are
    // repaired (pass 1 keeps each one's sample and that sample's unrepaired sync time).
    std::vector<wmtk::v2buttons::PlannedPress> presses;
    std::vector<std::pair<std::size_t, uint64_t>> press_samples;
    // Pass 2, where the plan gives the time order: the presses kept, by their place in that order
    // and their byte, written once the walk has met them all.
    std::vector<std::pair<std::size_t, int64_t>> press_rows;
    // The time pass took over the walk and the decisions the run's information read made
    // (wmtk_conversion_parameter_t::v2_hand_over): the repair makes none of its own.
    bool timeline_handed = false;
    // The plan in time order (the repair of the sync times makes it when the recording is out of
    // the file's order; empty otherwise): stretches of samples consecutive in file order, by their
    // first and last sample. The decoding pass converts a sample only in its stretch's turn: it
    // walks the file and reads a stretch that lies elsewhere where it lies (a seek).
    struct Stretch {
        std::size_t first, last;
    };
    std::vector<Stretch> plan;
    std::vector<std::size_t> plan_by_file;  // pass 2: the stretches by their first sample
    std::vector<bool> plan_done;            // pass 2: the stretches converted
    std::size_t plan_next = 0;              // pass 2: the stretch in turn
    std::size_t plan_file_next = 0;         // pass 2: the first stretch in file order not converted
    bool off_the_walk = false;              // pass 2: a stretch is being read where it lies
    uint64_t most_recent_time_epoch_us;     // unrepaired sync time + epoch offset of the last sample handled
    uint64_t most_recent_time_stm;          // its microcontroller time
    wmtk_record_t old_sample;               // the two kept input samples around the next output time
    wmtk_record_t new_sample;
    wmtk_record_t prior_sample;  // old_sample before the last kept sample replaced it
    bool have_old_sample;        // a sample was kept (old_sample holds it)
    int record_buffer_size;
    uint64_t next_output_time_us;
    int record_buffer_ind;
    wmtk_device_state_data_t internal_info;  // holds the orientation tracker
    sd_card_file_structure_header_t header;
    double sample_rate;
    uint64_t sample_interval_us;
    int sample_count;        // output samples produced so far
    int input_sample_count;  // input samples handled in pass 2, dropped ones included
    wmtk_recording_info_t recording_info;
    int iSample;  // samples collected in pass 1
    host_stream_data_sample_t host_data_out;
    FILE* in_file;
    sd_card_data_header_t sd_data_header;
    wmtk_v2_phase_clock phase_clock;           // runs only in a timed conversion
    std::string file_name;                     // of the recording, for messages
    wmtk::recording::DamageLines lines;        // the damage lines, a kind that repeats summed at the end
    int64_t structure_pos = 0;                 // pass 2: the structure whose samples are being handled
    bool tracker_refusing = false;             // the orientation tracker refused the last kept sample
    uint64_t status_said_before = UINT64_MAX;  // the newer sample of the last pair checked
};
