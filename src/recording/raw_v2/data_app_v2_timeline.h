// The timeline of a second-generation recording: what a walk over all of its structures reads of
// every sample (both clocks, the structure's byte and device id, whether it begins its structure),
// and the one set of decisions made on that evidence before any sample is converted: pieces cut
// off at the ends, damaged steps and times mended, other sensors' runs left out, the plan of the
// samples in time order (data_app_v2_plan.h), and the jumps of the sync clock repaired. The
// recording information and the converter both take their samples from it, so that the count, the
// first and the last time the information gives are those of the samples the conversion writes.
//
// No sample's readings are converted here; a compressed block is decoded for the times of its
// samples (each sample's times are stored as deviations among its readings) and to tell a damaged
// block, whose samples are left out.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/wmtk_packed_times.h"
#include "recording/common/damage_lines.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_plan.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "sd_common.h"
#include <wmtk/wmtk_api_foundation.h>

namespace wmtk::v2timeline {

// A file header's clocks when its file was opened: its microcontroller time (0: none) and its
// date and time, to the millisecond, in microseconds since 1970.
struct OpenedAt {
    uint64_t mcu_us = 0;
    int64_t date_us = 0;
};
OpenedAt opened_at(const sd_card_file_structure_header_t& header);

// The evidence of every sample in file order, in arrays its owner keeps (the converter keeps them
// in its state; the information in its own).
struct Evidence {
    // The wireless sync time of each sample (repaired by decide()) and its microcontroller time
    // (mended by decide()); packed, 4 bytes a time where the clocks run on.
    wmtk::PackedTimes& sync;
    wmtk::PackedTimes& stm;
    std::vector<bool>& dropped;  // samples left out
    std::vector<bool>& starts;   // samples that begin their structure
    // The first sample of each structure with samples and the structure's byte, in order, and the
    // same structures' device ids.
    std::vector<std::pair<std::size_t, int64_t>>& structure_bytes;
    std::vector<uint32_t>& ids;
    // Samples after bytes the walk passed over and counted, in rising order, each with the samples
    // the walk said those bytes cost.
    std::vector<std::pair<std::size_t, uint64_t>>& told_gaps;
    // Samples left out whose clocks repeat a sample kept (read before, or after where decide()
    // keeps the later), in rising order.
    std::vector<std::size_t>& repeats;
    // The first sample after each file header that agrees with the file's own (another recording
    // of the sensor joined on), in rising order: the recordings' samples are judged together, each
    // at its own times, and the step from one recording to the next is no jump of either clock.
    std::vector<std::size_t>& joins;
    // The clocks of each of those recordings' file headers, by join.
    std::vector<OpenedAt>& joined_opened;
};

// What the timeline is read and decided with: the recording's name, its sample rate, how its lines
// are said (kWarn: the conversion's warnings; kQuiet: nothing, for a reader that does not convert,
// so that a conversion run says each thing once), and the conversion's damage lines, which say the
// first lines of a kind in full and sum the rest (null: every line in full).
struct Setting {
    const std::string& file_name;
    double rate;
    wmtk::v2walk::Report report;
    wmtk::recording::DamageLines* lines = nullptr;
    // The file header's device id (0: none), the id of the sensor whose recording it opens.
    uint32_t file_id = 0;
    // The file header's clocks, which open the recording (the first of a file joined from several):
    // a run before its first samples is judged by them (data_app_v2_file_start.h).
    OpenedAt file_opened{};
    // The file and its header, to read a few samples' readings again where the clocks leave two
    // readings open (null: none are read, and the clocks' rules alone decide).
    FILE* file = nullptr;
    const sd_card_file_structure_header_t* header = nullptr;
};

// The clocks of the file header of the recording sample i belongs to (the file's own, or that of a
// recording joined on).
OpenedAt opened_of(const Setting& s, const Evidence& e, std::size_t i);
// The step of the sync clock beyond the microcontroller clock's from sample h, the last of one
// recording, to sample i, the first of the next in time, `sync_step` after it: the sync clock set
// between them, where both lie on one run of the microcontroller clock (one boot). That holds
// where the first file was opened, its sample h taken, the second file opened and its sample i
// taken in that order on that clock, and the two files' dates step as that clock does rather
// than as the sync clock does. Else 0: a restart or a reboot between them, or a header without
// the clock; the sync clock then gives each recording its own times. Unsigned: a step back wraps.
uint64_t join_jump(const Setting& s, const Evidence& e, std::size_t h, std::size_t i, uint64_t sync_step);

// What the walk met: the byte where a structure cut by the end of the file begins (-1: none), the
// last damaged compressed block when no intact sample follows it (-1: none), and the samples read
// (a damaged block's included).
struct Gathered {
    int64_t cut_at = -1;
    int64_t damaged_tail = -1;
    std::size_t decoded = 0;
};

// Walks every structure from `data_start` and appends each sample's evidence. A file header inside
// the file that agrees with `header` marks a recording joined on; one that differs ends the walk
// there (data_app_v2_walk.h). `progress`, when
// given, is called after each structure with the samples read so far. WMTK_OK, or
// WMTK_MEMORY_ALLOCATION_ERROR.
// `press`, when given, is called for each whole button-press structure with its byte and the
// samples read before it (its status is passed on); the walk seeks on after it.
[[nodiscard]] int gather(FILE* fh, const sd_card_file_structure_header_t& header, off_t data_start, const Setting& s,
                         Evidence& e, Gathered* gathered, const std::function<void(std::size_t)>& progress = {},
                         const std::function<int(int64_t, std::size_t)>& press = {});

// A data-status row the decisions ask for, at a repaired sync time (the epoch offset is the
// writer's to add), in the order they are to be written.
struct StatusRow {
    uint32_t bits;
    uint64_t sync;
};

// A run of damaged times at an end of the recording, by the indices of its samples in file order:
// the first and last, the neighbour whose offset mends it, the clock trusted, and whether a
// resynchronised sync clock would look the same.
struct EndRun {
    bool present = false;
    std::size_t first = 0, last = 0, neighbour = 0;
    std::size_t count = 0;  // the samples of the run
    wmtk::v2times::Trusted trusted = wmtk::v2times::Trusted::kMcu;
    bool ambiguous = false;
};

// The samples decided on: the kept ones in file order when that is their time order (empty where
// the plan's stretches give the time order, which saves a copy of every sample), their count, the
// first and the last in time order, the plan's stretches when that order is not the file's (empty
// otherwise), the status rows, and the runs of damaged times at the two ends.
struct Decided {
    wmtk::v2times::KeptSamples kept;
    std::size_t kept_count = 0;
    std::size_t first = 0, last = 0;          // valid when kept_count > 0
    std::vector<wmtk::v2plan::Stretch> plan;  // by sample index in file order
    std::vector<StatusRow> rows;
    // The kept runs by sample index, in file order, with the groups of offsets the recording's own
    // clock events link (data_app_v2_plan.h; empty where every kept sample has one offset).
    std::vector<wmtk::v2plan::Linked> linked;
    EndRun lead, trail;
    bool undecided_said = false;  // the conversion said that it cannot tell two sensors' samples apart
};

// Makes every decision on the evidence (it mends and repairs the clocks in place, and marks the
// samples left out). WMTK_OK, or WMTK_MEMORY_ALLOCATION_ERROR.
[[nodiscard]] int decide(const Setting& s, Evidence& e, Decided* d);

// Of samples whose two clocks repeat those of samples read before, the walk left out the later ones
// in the file; decide() first lets the plan choose which of the two the recording keeps, and says
// each choice (data_app_v2_plan_repeats.cpp).
void choose_repeats(const Setting& s, Evidence& e);

// The sample a button press goes with, by the samples read before it (`before`) and its byte: a
// sample of the press's own sector (the unit a card's file system moves, copies or loses), the one
// before it in the file first; in a sector of no samples, the sample before it in the file, or
// after it. SIZE_MAX: none (`samples` is how many the walk read).
std::size_t press_sample(const std::vector<std::pair<std::size_t, int64_t>>& structure_bytes, std::size_t samples,
                         int64_t byte, std::size_t before);

// Evidence arrays owned together (Evidence refers to them).
struct OwnedEvidence {
    wmtk::PackedTimes sync, stm;
    std::vector<bool> dropped, starts;
    std::vector<std::pair<std::size_t, int64_t>> structure_bytes;
    std::vector<uint32_t> ids;
    std::vector<std::pair<std::size_t, uint64_t>> told_gaps;
    std::vector<std::size_t> repeats, joins;
    std::vector<OpenedAt> joined_opened;

    Evidence evidence() {
        return {sync, stm, dropped, starts, structure_bytes, ids, told_gaps, repeats, joins, joined_opened};
    }
};

// One walk over a recording and its decisions, kept by the information read before a conversion
// for the converter of the same file, which takes them over instead of walking and deciding again.
// The walk and the decisions say their lines as the conversion's own, into `lines`, which the
// conversion goes on with.
struct Held : OwnedEvidence {
    // Each whole button press the walk met, in file order: its byte, the samples read before it,
    // the sample it goes with (press_sample) and that sample's sync time before the decisions.
    struct Press {
        int64_t byte;
        std::size_t before, sample;
        uint64_t unrepaired;
    };
    std::vector<Press> presses;
    Decided decided;
    wmtk::recording::DamageLines lines;
    bool ready = false;  // the walk and the decisions were made
};

// Says a line at `level` for the conversion; a quiet reader says nothing (the conversion says it).
void say(const Setting& s, int level, const char* fmt, ...) WMTK_PRINTF(3, 4);
// Whether a line of `kind` naming `byte`, which costs `lost` samples, is to be said in full: never
// for a quiet reader; else as the conversion's damage lines decide (they count it).
bool tell(const Setting& s, const wmtk::recording::LineKind& kind, int64_t byte, uint64_t lost = 0);

// Says that samples first to last, kept at their time, lie on the wrong side in the file of sample
// `beside`, which is beside them in time, with both readings.
void say_undecided(const Setting& s, const Evidence& e, std::size_t first, std::size_t last, std::size_t beside);
// Whether two runs apart in time, from samples a and b, may be one sensor's boot and its next: the
// later one's microcontroller clock reads at most its power-on value and the time since the earlier
// one began, so it may have started again between them.
bool may_be_boots(const Evidence& e, std::size_t a, std::size_t b);

// Says, unless `*said`, that two sensors with this id recorded at the same time and the file header
// opens neither's samples, which the plan of `kept` (positions of the samples), or the judgement of
// other sensors' runs before it, chose between by their counts (u): which is the recording's the
// bytes cannot tell. Sets `*said` when u holds one (once a conversion, whichever stage chose).
// `apart_in_time` where the run left out lies wholly before or after the samples kept: then the
// two are this sensor's boot and its next, or two sensors', not two recording at the same time.
void report_undecided(const Setting& s, const Evidence& e, const wmtk::v2times::KeptSamples& kept,
                      const wmtk::v2plan::Undecided& u, bool* said, bool apart_in_time = false);

// The byte of the structure that holds sample i (-1: none).
int64_t byte_of(const std::vector<std::pair<std::size_t, int64_t>>& structure_bytes, std::size_t i);

}  // namespace wmtk::v2timeline
