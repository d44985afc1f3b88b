// Conversion of second-generation raw recordings ("WMTK2001") into HDF5 (file format version 5)
// or CSV: two passes over the file, the repair of sync-clock jumps, resampling onto the output
// grid, and the recording's other contents (annotations, ranging, metrics, states, events,
// configuration) carried into the HDF5 file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk_types_compensation.h>
#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_types_recording.h>

#include "recording/common/data_app.h"
#include "sd_common.h"

// Where a conversion's time goes. Every moment of a timed conversion belongs to exactly one phase.
enum wmtk_v2_convert_phase : int {
    WMTK_V2_PHASE_OTHER,        // setup, the recording's other contents (tables, annotations), clean-up
    WMTK_V2_PHASE_PASS1,        // first pass: structures read, compressed blocks decoded, times stored
    WMTK_V2_PHASE_REPAIR,       // repair of the sync times between the passes
    WMTK_V2_PHASE_DECODE,       // second pass: structures read, compressed blocks decoded, readings to double
    WMTK_V2_PHASE_ORIENTATION,  // tracker updates
    WMTK_V2_PHASE_RESAMPLE,     // outputs on the grid: interpolation, integrity check, record buffer
    WMTK_V2_PHASE_HDF,          // HDF5 writes of record blocks and data-status rows
    WMTK_V2_PHASE_CSV,          // CSV rows
    WMTK_V2_PHASE_COUNT
};

// Phase times in nanoseconds, added to by every timed conversion. The steady clock measures them,
// or the calling thread's CPU-time clock when thread_cpu_time is set (each reading is then a
// system call). Inside the second pass the clock is read once per block of records: a few blocks
// (one in sixteen, chosen by a fixed pseudo-random sequence, and any block that enters a phase
// not yet measured) read it at every phase switch, and the others' time is shared among the
// phases they entered by the cost per entry the measured blocks showed, less the cost of the
// reading each entry made there. The phases always add up to the whole.
struct wmtk_convert_raw_2001_times_t {
    bool thread_cpu_time;              // set by the caller
    uint64_t ns[WMTK_V2_PHASE_COUNT];  // per phase; they add up to total_ns
    uint64_t total_ns;                 // the conversion calls from entry to return
    uint64_t close_ns;                 // closing the output file (a timed run only: buffered rows, metadata)
    uint64_t outputs;                  // output records produced
    uint64_t clock_reads;              // readings of the clock made by the conversions
};

// The running phase of a timed conversion; does nothing without a times record.
struct wmtk_v2_phase_clock {
    wmtk_convert_raw_2001_times_t* times = nullptr;
    wmtk_v2_convert_phase current = WMTK_V2_PHASE_OTHER;
    uint64_t since_ns = 0;
    // Charges the time since the last switch to the running phase, then runs `phase`. Returns the
    // phase that was running. Inside a block that is not measured it only counts the entry.
    wmtk_v2_convert_phase enter(wmtk_v2_convert_phase phase);
    // A block of records begins or ends (blocks do not nest).
    void begin_block();
    void end_block();

    // Blocks of records.
    bool in_block = false;
    bool measured = false;  // the running block reads the clock at every switch
    uint32_t blocks = 0;
    uint32_t pick = 0x9E3779B9u;  // state of the choice of measured blocks
    wmtk_v2_convert_phase block_first = WMTK_V2_PHASE_OTHER;
    uint32_t block_entries[WMTK_V2_PHASE_COUNT] = {};   // entries of the running unmeasured block
    uint64_t block_start_ns[WMTK_V2_PHASE_COUNT] = {};  // phase times when the measured part began
    uint64_t measured_ns[WMTK_V2_PHASE_COUNT] = {};     // time and entries of the measured blocks
    uint64_t measured_entries[WMTK_V2_PHASE_COUNT] = {};
    uint64_t reading_ns = UINT64_MAX;  // what one reading of the clock costs (measured once)

    uint64_t read_clock();
    void start_measuring();
    void finish_measuring();
    void share_block_time(uint64_t now);
};

// Working state of one conversion.
struct wmtk_convert_raw_2001_data_t {
    std::unique_ptr<wmtk_record_t[]> rec;   // output record buffer, record_buffer_size slots
    wmtk_data_status_t data_status;         // integrity state of the output samples
    std::vector<uint64_t> sync_timestamps;  // pass 1: wireless sync time of every sample, repaired before pass 2
    std::vector<uint64_t> stm_timestamps;   // pass 1: microcontroller time of every sample
    std::vector<bool> dropped_samples;      // samples without a time to trust (not converted)
    std::vector<bool> structure_starts;     // samples that begin their structure (pass 1)
    // Pass 1: the first sample of each structure with samples and the structure's byte, in order.
    std::vector<std::pair<std::size_t, int64_t>> structure_bytes;
    std::vector<std::size_t> told_gaps;  // pass 1: samples after bytes the walk passed over (it said so)
    // Samples decoded before their turn in time (a piece out of file order placed at its time, or
    // the samples between its place and it): pass 2 holds samples hold_first to hold_last back
    // until sample `release` is handled. In file order, apart; at most kPlaceReach samples each.
    struct HeldSpan {
        std::size_t hold_first, hold_last, release;
    };
    std::vector<HeldSpan> held_spans;
    std::size_t next_held_span = 0;
    std::vector<wmtk_record_t> held;     // pass 2: the samples held back
    uint64_t most_recent_time_epoch_us;  // unrepaired sync time + epoch offset of the last sample handled
    uint64_t most_recent_time_stm;       // its microcontroller time
    wmtk_record_t old_sample;            // the two kept input samples around the next output time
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
    wmtk_v2_phase_clock phase_clock;  // runs only in a timed conversion
    std::string file_name;            // of the recording, for messages
    int64_t structure_pos = 0;        // pass 2: the structure whose samples are being handled
    bool tracker_refusing = false;    // the orientation tracker refused the last kept sample
};

// A reading of the clock `times` asks for.
uint64_t wmtk_v2_phase_clock_now(const wmtk_convert_raw_2001_times_t& times);

// Converts the recording params->fin into params->fout_hdf or params->fout_csv over the span
// [sync_start_us, sync_end_us]. WMTK_OK; WMTK_MEMORY_ALLOCATION_ERROR without memory; WMTK_FILE_ERROR for a file,
// format or output failure; WMTK_BUFFER_VALIDATION when the record buffer overflows; the recording information
// reader's status. A sample the orientation tracker refuses is written with the orientation before it held. params->fin stays open. A sync_start_us of 0 is replaced by
// one sample interval (no sample is produced then, with resampling).
[[nodiscard]] int wmtk_convert_raw_2001(wmtk_conversion_parameter_t* params);
// The same, adding where the time went to *times (nothing measured when times is null).
[[nodiscard]] int wmtk_convert_raw_2001_timed(wmtk_conversion_parameter_t* params,
                                              wmtk_convert_raw_2001_times_t* times);

// Handles the sample in cd_ptr->host_data_out (second pass); start_pos is the offset of the
// structure it came from. WMTK_OK or a failure status.
[[nodiscard]] int wmtk_convert_raw_2001_handle_record(wmtk_conversion_parameter_t* params,
                                                      wmtk_convert_raw_2001_data_t* cd_ptr, off_t start_pos);

// The recording's other structures met in the second pass (button presses and their links,
// ranging, metrics, error states and events, strings, configuration values), read from `pos`.
// Returns WMTK_OK or the status that ends the conversion; structure types it does not handle give WMTK_OK.
[[nodiscard]] int wmtk_convert_raw_2001_handle_contents(wmtk_conversion_parameter_t* params,
                                                        wmtk_convert_raw_2001_data_t* cd_ptr, off_t pos,
                                                        uint8_t structure_type);
