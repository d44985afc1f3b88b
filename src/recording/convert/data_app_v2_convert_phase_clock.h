// The phase clock of timed second-generation conversions: the phases a conversion's time goes
// to, the record of their times a caller passes in, and the running phase of one conversion.
#pragma once

#include <cstdint>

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

// A reading of the clock `times` asks for.
uint64_t wmtk_v2_phase_clock_now(const wmtk_convert_raw_2001_times_t& times);
