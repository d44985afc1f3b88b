// The rule that tells damaged times of a second-generation recording from jumps of its sync clock,
// shared by the recording information (which bounds the recording by its first and last samples)
// and the converter (which repairs the times of every sample): which compressed blocks did not
// decode, which runs of samples disagree and how they are mended, which blocks' nominal steps are
// damaged, and which changes at the ends are resynchronisations.
//
// Each sample carries two clocks: the wireless sync clock, which the mesh may set (it can jump),
// and the sensor's microcontroller clock, which only counts. Their difference, the offset, stays
// put from sample to sample and changes where the sync clock jumps. A jump changes the offset for
// good, while a damaged stored time (and with it the times a compressed block derives from it)
// changes the offset of at most one block's samples, and the samples on either side agree on the
// offset. Of such a run, the clock that still steps by one sample interval per sample is trusted.
// A run at the first samples has no neighbour before it and takes the offset of the samples after
// it; a run at the last samples takes the offset of the samples before it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_packed_times.h"
#include "sd_common.h"
#include "v2_compression.h"

namespace wmtk::v2times {

// The bytes of a compressed block's data part that its structure holds: an intact block's samples
// take exactly these (the rest of the buffer is zero).
inline uint32_t stored_data_bytes(const sd_card_compressed_data_samples_t& block) {
    constexpr std::size_t kHead =
        offsetof(sd_card_compressed_data_samples_t, compressed_data) + offsetof(v2_compressed_records_t, data_buffer);
    return block.header.payload_size > kHead ? static_cast<uint32_t>(block.header.payload_size - kHead) : 0;
}

// The decoder of one compressed block; next() gives true for a sample, false at the end of the
// block. A block whose samples stop decoding before the count it claims, or took other than the
// bytes its structure holds (more: its count was raised; fewer: lowered, and samples it holds are
// not decoded), is damaged: what it gave cannot be trusted. The information reader and the
// converter both take a block's samples through it, so that they leave out the same samples.
struct BlockDecoder {
    v2_compressed_record_decode_tracking tracking;
    const sd_card_compressed_data_samples_t* block;
    int decoded = 0;
    bool failed = false;
    bool quiet = false;  // a failure is logged at debug level, not as an error

    explicit BlockDecoder(const sd_card_compressed_data_samples_t* b, bool quiet_failure = false)
        : tracking{}, block(b), quiet(quiet_failure) {
        v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    }
    bool next(filtered_data_sample_t* out) {
        if (decoded >= COMPRESSED_RECORD_MAX_SAMPLES) return false;
        const v2_decompression_resposne_t r =
            v2_compressed_records_t_decode_sample_reading2(&tracking, &block->compressed_data, out);
        if (r == V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            ++decoded;
            return true;
        }
        if (r != V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA) {
            failed = true;
            if (quiet) {
                wmtk_log_debug("Compressed block stops decoding at record %d\n", decoded);
            } else {
                wmtk_log_error(
                    "ERROR, failed to decompress a record when we expected to. !did_decompression_flag-C, "
                    "record_num=%d\n",
                    decoded);
            }
        }
        return false;
    }
    bool damaged() const { return failed || tracking.decode_buffer_offset != stored_data_bytes(*block); }
};

// A damaged time displaces at most the samples of one compressed block.
constexpr std::size_t kLongestDamagedRun = COMPRESSED_RECORD_MAX_SAMPLES;
// The samples at either end of a recording that decide whether its first or last samples form a
// run: the longest run and the samples that must agree beside it.
constexpr std::size_t kEndSamples = 2 * kLongestDamagedRun + 1;

// How far a sensor's clocks may drift from their nominal rate (a crystal's 100 ppm).
constexpr double kClockDrift = 1e-4;
// A time is stored in whole microseconds: a step of either clock may lie 1 us off either way from the
// true one, so two steps of the same clock compared with each other may differ by 2 us.
constexpr double kStepQuantisationUs = 2.0;
// How far a step of `exact_us` may stray from another of the same length: both truncations, and
// the clock's drift over the step. It bounds a comparison of one step with another.
constexpr double step_slack(double exact_us) { return kStepQuantisationUs + exact_us * kClockDrift; }
// How far the time of a sample `steps` intervals of `exact_us` from a stored one may lie from it when
// it is counted from that one: each step truncated on its own (1 us each) and its drift, and 1 us
// for the stored time's own truncation. It grows with every step, where step_slack() compares two
// single steps.
constexpr double counted_slack(double steps, double exact_us) { return 1.0 + steps * (1.0 + exact_us * kClockDrift); }

// The jump tolerance, the one figure by which the offset between the two clocks is judged: two
// offsets this close agree, and a step of the sync clock that differs from the microcontroller
// clock's by no more is no jump. Half a sample interval (3,906 us at 128 Hz, 25 ms at 20 Hz): a
// sample moved by less stays nearest its own slot of the output grid, a sync clock's jitter (a
// few milliseconds at 128 Hz) stays within it, and the clocks' drift (100 ppm each, 2 us of
// rounding) reaches it only across a gap of 19.5 s at 128 Hz.
constexpr uint64_t jump_tolerance(uint64_t interval_us) { return interval_us / 2; }

inline int64_t signed_difference(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }
inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
// |a - b| of any two values, which itself may not fit a signed 64-bit integer.
inline uint64_t distance(int64_t a, int64_t b) {
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// The kept samples of a recording in order, each by its index in the two clocks: 32 bits, as a
// recording holds fewer samples than the converter counts in an int.
using KeptSamples = std::vector<uint32_t>;

// The two clocks of the kept samples; positions index `kept`, the kept samples in order, and each
// kept sample indexes the two clocks (samples left out between kept ones count as steps).
struct Clocks {
    ClockView sync;
    ClockView stm;
    const KeptSamples& kept;
    uint64_t interval;   // the sample interval in whole microseconds
    double exact;        // and exactly (1e6 / rate)
    uint64_t tolerance;  // offsets this close agree; steps this close to their interval are regular
    // The samples left out as repeats of samples kept, in rising order (none: null): they take no
    // time between the samples around them.
    const std::vector<std::size_t>* repeats = nullptr;

    std::size_t size() const { return kept.size(); }
    // The sample intervals from position j to position k (j < k) by their places in the file.
    std::size_t steps(std::size_t j, std::size_t k) const {
        const std::size_t a = kept[j], b = kept[k];
        if (repeats == nullptr) return b - a;
        const auto from = std::upper_bound(repeats->begin(), repeats->end(), a);
        return b - a - static_cast<std::size_t>(std::lower_bound(from, repeats->end(), b) - from);
    }
    int64_t offset(std::size_t k) const { return signed_difference(sync[kept[k]], stm[kept[k]]); }
    // How far apart the offsets of positions j and k lie.
    uint64_t offset_gap(std::size_t j, std::size_t k) const { return distance(offset(j), offset(k)); }
    bool agree(std::size_t j, std::size_t k) const { return offset_gap(j, k) <= tolerance; }
    // How far the steps of `clock` from position a to position b stray from one sample interval per
    // sample; UINT64_MAX when the clock does not advance.
    uint64_t stray(ClockView clock, std::size_t a, std::size_t b) const;
};
// The clocks of the kept samples of a recording of `rate` samples per second (0: no rate, no
// interval): the interval in whole microseconds and exactly, and the jump tolerance; `repeats` as
// Clocks::repeats.
inline Clocks clocks_at_rate(ClockView sync, ClockView stm, const KeptSamples& kept, double rate,
                             const std::vector<std::size_t>* repeats = nullptr) {
    const uint64_t interval = rate > 0 ? static_cast<uint64_t>(1000000.0 / rate) : 0;
    return Clocks{sync, stm, kept, interval, rate > 0 ? 1e6 / rate : 0.0, jump_tolerance(interval), repeats};
}

// The clock that steps regularly over the positions a to b, or none.
enum class Trusted { kMcu, kSync, kNeither };
Trusted trusted_clock(const Clocks& c, std::size_t a, std::size_t b);

// The runs at the two ends: the first samples up to (not including) position `lead`, mended by
// the offset of position `lead`, and the last samples from position `trail` on, mended by the
// offset of position `trail` - 1. No run at the start: `lead` 0; none at the end: `trail` is the
// number of positions.
struct EndRuns {
    std::size_t lead = 0;
    Trusted lead_trusted = Trusted::kMcu;
    std::size_t trail = 0;
    Trusted trail_trusted = Trusted::kMcu;
};
// The positions looked at are the first and the last kEndSamples: the first and last kEndSamples
// kept samples of a recording, one after the other, give the same runs as all its samples.
//
// A run at an end whose sync times changed while the microcontroller clock steps regularly may
// also be a genuine resynchronisation of the sync clock (a sensor that recorded apart and is set
// as it comes back), which the jump repair must see. A stored time displaces the samples of one
// structure, all of them: a run that begins inside a structure or spans more than one is a
// resynchronisation and no run (`starts[i]`: sample i begins a structure). A run of exactly one
// structure can be either; it is taken as damaged (it costs at most that structure) and
// `*_ambiguous` says so. A run of two samples or more whose clocks both step as the sensor's own
// events make them (a restart with a resync beside it, a reboot) is no run either.
struct EndEvidence {
    bool lead_ambiguous = false;
    bool trail_ambiguous = false;
};
EndRuns end_runs(const Clocks& c, const std::vector<bool>& starts, EndEvidence* evidence);

// A run of damaged times: positions first to last, the clock to mend them by, the positions whose
// offsets the mended times take (`from` before the run, `to` after it; both the neighbour for a run
// at an end), and the position whose sample takes the data-status row when they are dropped.
struct DamagedRun {
    std::size_t first, last;
    std::size_t from, to;
    std::size_t neighbour;
    Trusted trusted;
};
DamagedRun lead_run(const EndRuns& e);
DamagedRun trail_run(const EndRuns& e, std::size_t positions);

// The times of the sample at position k of `run`, whose trusted clock is not kNeither. Sync times
// timed by the microcontroller clock take the offset of `from`, changing evenly along that clock
// to the offset of `to`; microcontroller times timed by the sync clock take the offset of `from`.
// The whole recording is placed by its first and last samples: at an end, a time so mended that
// strays from the neighbour's by more than the clocks' rounding and drift over the samples between
// gives way to the neighbour's times moved by whole intervals.
struct Times {
    uint64_t sync;
    uint64_t stm;
};
Times mended_times(const Clocks& c, const DamagedRun& run, std::size_t k);

// Whether the run's offsets lie within one sample interval of its neighbours': a sync clock that
// jitters (a healthy recording's stamps may stray by a few milliseconds) rather than a damaged time.
bool within_jitter(const Clocks& c, const DamagedRun& run);
// What the lines of a run at an end add when a resynchronised sync clock would look the same.
constexpr const char* kAmbiguousEnd =
    " (a resynchronised sync clock would look the same within one structure; taken as damaged, which costs "
    "at most that structure)";

// A compressed block times its samples from its first by a nominal step (and small deviations),
// the same step for both clocks. A damaged step moves the block's later samples on both clocks at
// once (their offset stays), so the runs above do not see it, and the repair would take the next
// block's first sample, now behind them, for a jump back. The step is judged by the blocks beside
// it, not by the configured rate (a sensor whose clocks run a little fast or slow steps off that
// rate in every block, and is no damage): a block beside a run of two blocks that agree on their
// step (to step_slack(); the run before it only where it steps into the block's first sample by
// that step, not a run of another recording written there), whose samples step off that step
// alike on both clocks while the samples around it keep it (the sample before steps to its first
// by it, and its first sample lies the right number of such steps before the next structure's
// first), has a damaged step: its later samples are re-timed evenly between its first sample and
// the next structure's, or, for the last block, by the neighbours' step.
struct SteppedBlock {
    std::size_t first, last;  // positions
    int64_t step;             // the step the block's second sample took on the sync clock
    double reference;         // the step per sample of the blocks beside it
};
// The blocks among the positions (`starts[i]`: sample i begins a structure) whose step is
// damaged, in order.
std::vector<SteppedBlock> damaged_steps(const Clocks& c, const std::vector<bool>& starts);
// The times of position k of such a block.
Times restepped(const Clocks& c, const SteppedBlock& b, std::size_t k);

// Pieces of a recording that both clocks put elsewhere in time. A sample whose two clocks step from
// the sample before by the same time (their offset agrees) is the same recording. Stepping back on
// both clocks, or far ahead, it is no jump of the sync clock (that moves the sync clock alone): it
// is a piece of another recording, or a sector of this one out of its place.
//
// At an end, a piece cut off from the rest by such a step is the plan's (data_app_v2_plan.h), as
// any other run: kept at its time where it continues the recording or its place in the file agrees
// with its time (the recording resumed after a pause: a sensor that logs in bursts leaves exactly
// this, and so does a later recording's data written after this one's, which the clocks cannot
// tell apart; the gap is bridged, and said with both readings), left out and said where its place
// contradicts its time and it fits nowhere. The bounds below size the runs at an end that the
// other-sensor and file-start rules judge.
constexpr std::size_t kLongestEndPiece = 2 * kLongestDamagedRun;  // a sector's samples
constexpr std::size_t kEndRunSectors = 64;                        // a cluster of the card's file system
constexpr std::size_t kLongestEndRun = kEndRunSectors * kLongestEndPiece;
// The bound a step ahead on both clocks must pass to cut a piece off an end: 5 s, or 128 sample
// intervals at slow rates. A lost or damaged sector holds at most two compressed blocks (26
// samples): a few such sectors lost at an end lie far within it, and a piece of a recording
// written later (minutes, hours) far beyond it.
constexpr uint64_t kEndGapUs = 5'000'000;
constexpr uint64_t kEndGapIntervals = 128;
inline uint64_t end_gap_bound(uint64_t interval_us) {
    return interval_us > kEndGapUs / kEndGapIntervals ? interval_us * kEndGapIntervals : kEndGapUs;
}
// A microcontroller that starts again (a reboot, or power lost and back) counts from near its
// power-on value, below this, while the sync clock runs on or steps ahead over the time it was
// down: the recording's own event, whose samples keep their sync times.
constexpr uint64_t kPowerOnUs = 5'000'000;
inline bool microcontroller_restarted(uint64_t stm_before, uint64_t stm_after) {
    return stm_after < stm_before && stm_after < kPowerOnUs;
}
// The same across a gap the sync clock steps ahead by `sync_step` (samples lost, or the sensor
// down): the microcontroller may have started again anywhere in it and counted on since, so it
// reads at most its power-on value and the gap. A clock that started again shortly before may read
// more after the gap than before it; it then still lags the sync clock's step beyond `tolerance`,
// and has lost its phase: a clock that ran on over lost samples (the sync clock set alone there)
// steps a whole number of `exact_us` intervals, to its rounding and drift.
inline bool restarted_in_gap(uint64_t stm_before, uint64_t stm_after, uint64_t sync_step, uint64_t tolerance,
                             double exact_us) {
    if (stm_after >= kPowerOnUs + sync_step) return false;
    if (stm_after < stm_before) return true;
    const uint64_t step = stm_after - stm_before;
    if (step + tolerance >= sync_step || !(exact_us > 0)) return false;
    const double n = std::round(static_cast<double>(step) / exact_us);
    return std::fabs(static_cast<double>(step) - n * exact_us) > counted_slack(n, exact_us);
}

// Runs another sensor recorded at the same time (a sensor beside this one writes to a card the
// host reads with it). Its sync clock is the mesh's, and continues this recording's; its
// microcontroller clock is its own, so the offset between the two clocks differs from this
// recording's, while the samples on either side of the run agree with each other. Such a run of
// more than one structure whose microcontroller times do not continue those on either side is
// another sensor's, whatever its sync clock does. (A run inside one structure is a damaged time,
// mended by its trusted clock; a run whose microcontroller clock continues while the sync clock
// steps away and back is two jumps of the sync clock.)
//
// Each structure also carries the id of the sensor that wrote it. The recording's id is the file
// header's where structures carry it (another recording of another sensor written among ours may
// hold more structures than ours), else the id more than half of the structures with a set id
// carry. A structure whose id is set and differs from it, and whose offset differs from the samples
// beside it, is another sensor's as well. One whose offset agrees with them and whose sync clock
// steps on from them by its samples (both clocks continue the recording) holds this recording's
// samples under a damaged id. With no such id no structure is judged by its id.
// The structures with samples, in file order: each one's first sample (among all samples in file
// order) with its byte, and each one's device id (4 bytes a structure); the id the file header
// names (0: none).
struct Structures {
    const std::vector<std::pair<std::size_t, int64_t>>& first;
    const std::vector<uint32_t>& ids;
    uint32_t header_id = 0;      // the id of the file header that opens these samples (0: none)
    uint64_t header_mcu_us = 0;  // and its microcontroller time (0: none)
};
// Two sensors with this id recorded at the same time, and the file header opens the samples of
// neither (the file's start cut off): the bytes cannot tell which is the recording's, and the side
// holding more samples is kept (by the plan, or by other_sensor_runs()). The first such choice:
// the first position (in time for the plan, in the file for other_sensor_runs()) of each side's
// run, and the samples each side holds.
struct Undecided {
    bool any = false;
    std::size_t kept = 0, out = 0;
    uint64_t kept_samples = 0, out_samples = 0;
};

struct ForeignRun {
    std::size_t first, last;  // positions
    enum class Why { kClocks, kAtEnd, kDeviceId, kDamagedId } why;
    uint32_t id = 0;        // kDeviceId, kDamagedId: the structure's id
    uint32_t majority = 0;  // and the recording's id (the file's, else the one most structures carry)
    // kClocks, kAtEnd: left out as the lighter of two chains, the file header opening no sample.
    Undecided undecided{};
};
// At an end of the recording there is no sample beyond a run to judge it by. A run there of more
// than one structure and at most kLongestEndRun samples, beside samples that agree with the body
// (the chain of the recording's stretches holding the most samples: the stretches on either side of
// a run of another sensor continue each other), that neither clock continues is another sensor's as well
// (kAtEnd): its sync times lie less than a sample interval beyond the samples beside it (the two
// sensors recorded at the same time), and its microcontroller clock does not run on: it steps
// back, or ahead by other than the samples between or a whole number of intervals more, up to
// end_gap_bound() beyond them (samples lost there). Its sync clock steps back from the samples
// beside it by no more than twice the time the file's samples take and the bound: a run an hour
// away is another recording's, not a sensor's that recorded with ours, and is the plan's. Kept at their sync times its samples would
// overlap those beside it, and taken for a jump back they would move all of those. A run whose
// sync clock steps on by an interval while the microcontroller clock jumps is a microcontroller
// that started again (kept at its sync times); one whose microcontroller clock runs on while the
// sync clock steps back is a resynchronisation (a jump): a foreign clock that lies a whole number
// of intervals (to the clocks' rounding and drift) within the bound ahead of ours looks the same,
// and is taken so. A run whose offset is that of samples elsewhere in the file, none of them apart,
// runs on the recording's own clocks (its samples after a loss, or out of their place): no other
// sensor's, the plan judges it. So does such a run in the middle (or one the file header opens the
// recording with) whose samples and those of its offset lie apart on the sync clock from every
// sample of its neighbours' offset: the recording's own events leave an offset for good, while
// another sensor's samples lie among ours. So does a run at an end, alone in its offset, that
// lies wholly after every other sample on the sync clock, its microcontroller clock started again
// between them: the recording's own across a restart, out of its place.
struct EndsOf {
    bool first = true;  // the first positions are the recording's first samples
    bool last = true;   // and the last positions its last
};
// The runs among the positions (`starts[i]`: sample i begins a structure) that another sensor
// recorded (kClocks, kAtEnd, kDeviceId: to be left out) and the structures whose id alone is
// damaged (kDamagedId: kept), in order.
std::vector<ForeignRun> other_sensor_runs(const Clocks& c, const std::vector<bool>& starts,
                                          const Structures& structures, EndsOf ends = {});
// Whether the run of positions first to last continues the recording elsewhere in the file, as a
// run apart of other_sensor_runs() does: one interval from a sample outside it on both clocks with
// the same offset, or across the recording's own events.
bool continues_elsewhere(const Clocks& c, std::size_t first, std::size_t last);

}  // namespace wmtk::v2times
