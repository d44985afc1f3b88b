// The time pass of the second-generation converter, which stores every sample's sync and
// microcontroller times, and the repair of the sync times before the decoding pass.
#include "recording/convert/data_app_v2_convert_steps.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/damage_lines.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_plan.h"
#include "recording/raw_v2/data_app_v2_walk.h"

// --------------------------------------------------------------------------------------------
// Pass 1

// The kinds of the conversion's lines on damaged times, for the lines summed where a kind repeats.
namespace {
namespace v2lines {
using wmtk::recording::LineKind;
constexpr LineKind kDamagedBlock{"damaged compressed blocks, their decoded samples left out", false};
constexpr LineKind kPlaced{"runs of samples out of the file's order, placed at their time", false};
constexpr LineKind kRival{"runs of samples that fit the same gap as a longer run, left out", false};
constexpr LineKind kBehind{"runs of samples behind the samples before them, left out", false};
constexpr LineKind kElsewhere{"runs of samples that lie elsewhere in time, left out", false};
constexpr LineKind kDamagedId{"structures whose device id is damaged, their samples kept", false};
constexpr LineKind kOtherSensor{"runs of samples of another sensor, left out", false};
constexpr LineKind kRestart{"places where the microcontroller clock starts again", false};
constexpr LineKind kGap{"gaps where both clocks step ahead alike", true};
constexpr LineKind kJitter{"runs of samples whose sync times stray, re-timed", false};
constexpr LineKind kSyncDamaged{"runs of samples whose sync times are damaged, re-timed", false};
constexpr LineKind kMcuDamaged{"runs of samples whose microcontroller times are damaged", false};
constexpr LineKind kBothDamaged{"runs of samples whose times are both damaged, left out", false};
constexpr LineKind kStepDamaged{"compressed blocks whose nominal step is damaged, re-timed", false};
}  // namespace v2lines
}  // namespace

namespace {

[[nodiscard]] int store_times(wmtk_convert_raw_2001_data_t* cd, const filtered_data_sample_t& s, bool starts, off_t pos,
                              uint32_t device_id) {
    try {
        if (starts) {
            cd->structure_bytes.emplace_back(static_cast<std::size_t>(cd->iSample), pos);
            cd->structure_ids.push_back(device_id);
        }
        cd->sync_timestamps.push_back(s.wireless_sync_time_us);
        cd->stm_timestamps.push_back(s.microcontroller_time_us);
        cd->dropped_samples.push_back(false);
        cd->structure_starts.push_back(starts);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Error allocating cd_ptr->sync_timestamps. Num samples: %d\n", cd->iSample + 1);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    ++cd->iSample;
    return WMTK_OK;
}

// The samples a damaged compressed block gave, from sample `first` on: their times and values
// are read from bytes that were not laid out as the block says, so they are left out of the
// repair of the times and of the output.
void drop_damaged_block(wmtk_convert_raw_2001_data_t* cd, off_t pos, int first) {
    if (first == cd->iSample) return;  // nothing decoded (the decoder said why)
    for (int i = first; i < cd->iSample; ++i) cd->dropped_samples[static_cast<std::size_t>(i)] = true;
    if (!cd->lines.take(v2lines::kDamagedBlock, static_cast<int64_t>(pos),
                        static_cast<uint64_t>(cd->iSample - first))) {
        return;
    }
    wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                     " is damaged: its %d decoded samples (%d to %d) are left out\n",
                     cd->file_name.c_str(), static_cast<int64_t>(pos), cd->iSample - first, first, cd->iSample - 1);
}

}  // namespace

namespace wmtk::v2convert {

[[nodiscard]] int pass1(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    FILE* fh = cd->in_file;
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    // The walk refers to the clocks stored here rather than keeping a copy.
    wmtk::v2walk::Walk walk(cd->file_name, cd->sample_interval_us, wmtk::v2walk::Report::kWarn, cd->sync_timestamps,
                            cd->stm_timestamps);
    // A sample repeating one read before is stored as left out, so that the decoding pass, which
    // goes by the order of the samples, leaves it out too.
    const auto take = [&](off_t at, const filtered_data_sample_t& s, bool starts, uint32_t id) {
        const bool told = walk.passing_over();
        const int st = store_times(cd, s, starts, at, id);
        if (st != WMTK_OK) return st;
        try {
            if (!walk.take(at, cd->sync_timestamps.size() - 1)) {
                cd->dropped_samples.back() = true;
                cd->repeats.push_back(cd->dropped_samples.size() - 1);
            } else if (told) {
                cd->told_gaps.push_back(cd->dropped_samples.size() - 1);
            }
        } catch (const std::bad_alloc&) {
            return static_cast<int>(WMTK_MEMORY_ALLOCATION_ERROR);
        }
        return st;
    };
    off_t p = data_start;
    for (;;) {
        unsigned int got = 0;
        if (f_read(fh, &cd->sd_data_header, sizeof cd->sd_data_header, &got) != 0) {
            wmtk_log_error("Failed to read 2001 sd structure header. cd_ptr->iSample = %d, %u != %u\n", cd->iSample,
                           got, static_cast<unsigned>(sizeof cd->sd_data_header));
            break;
        }
        const sd_card_data_header_t h = cd->sd_data_header;
        const bool whole = wmtk::v2walk::steppable(h, p);
        if (whole && h.structure_type == SD_STRUCTURE_TYPE_DATA) {
            if (f_lseek(fh, p) != 0)
                wmtk_log_error("Failed to seek to target position %u in data file.\n", static_cast<unsigned>(p));
            if (sdcard_next_read_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch, nullptr)) {
                const int st = take(p, cd->host_data_out.data_sample, true, cd->host_data_out.device_id);
                if (st != WMTK_OK) return st;
            } else {
                wmtk_log_error("Failed to read sample\n");
            }
        } else if (whole && h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            if (f_lseek(fh, p) != 0)
                wmtk_log_error("Failed to seek to target position %u in data file.\n", static_cast<unsigned>(p));
            if (sdcard_next_read_sample(fh, nullptr, block.get(), &cd->header, &scratch, nullptr)) {
                BlockDecoder decoder(block.get());
                filtered_data_sample_t decoded[COMPRESSED_RECORD_MAX_SAMPLES];
                int n = 0;
                while (n < COMPRESSED_RECORD_MAX_SAMPLES && decoder.next(&decoded[n])) ++n;
                const bool damaged = decoder.damaged();
                const int first = cd->iSample;
                for (int k = 0; k < n; ++k) {
                    // A damaged block's samples are left out below; their times are not taken.
                    const int st = damaged ? store_times(cd, decoded[k], k == 0, p, block->device_id)
                                           : take(p, decoded[k], k == 0, block->device_id);
                    if (st != WMTK_OK) return st;
                }
                if (damaged) drop_damaged_block(cd, p, first);
            } else {
                wmtk_log_error("Failed to read compressed record\n");
            }
        } else if (whole && h.structure_type == SD_STRUCTURE_TYPE_BUTTON_PRESS) {
            const int st = note_press(cd, p);
            if (st != WMTK_OK) return st;
        }
        p = walk.step(p, h);
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            break;
        }
        set_progress(params->progress, 0.0, 25.0, cd->iSample, cd->recording_info.num_samples);
    }
    walk.finish();
    find_press_samples(cd);
    if (f_lseek(fh, data_start) != 0) {
        wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(data_start));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

void report_uncounted_samples(const wmtk_convert_raw_2001_data_t* cd) {
    // The count is an estimate from the microcontroller clock's span; every sample is kept. Samples
    // left out as damaged are not counted here: their own lines said so. A sensor whose clock runs
    // slow (by up to kUncountedShare) holds more samples than the span at the configured rate: no
    // damage.
    const auto kept = std::count(cd->dropped_samples.begin(), cd->dropped_samples.end(), false);
    constexpr double kUncountedShare = 0.01;
    const double counted = cd->recording_info.num_samples;
    if (static_cast<double>(kept) > counted * (1.0 + kUncountedShare) + 1.0) {
        wmtk_log_warning(
            "Recording '%s' holds more samples (%d) than its information counted (%d); converting all of them\n",
            cd->file_name.c_str(), static_cast<int>(kept), cd->recording_info.num_samples);
    }
}

void release_time_pass(wmtk_convert_raw_2001_data_t* cd) {
    const auto release = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
    judge_presses(cd);
    release(cd->press_samples);
    release(cd->stm_timestamps);
    release(cd->structure_starts);
    // The decoding pass finds a stretch of the plan that lies elsewhere by its structures' bytes.
    if (cd->plan.empty()) release(cd->structure_bytes);
    release(cd->told_gaps);
    release(cd->repeats);
}

}  // namespace wmtk::v2convert

// --------------------------------------------------------------------------------------------
// Repair of the sync times.
//
// Before jumps are repaired, damaged times are told apart from them by the rule of
// data_app_v2_damaged_times.h: a run of at most one block's samples whose offset between the two
// clocks differs from that of the samples on either side. Of such a run, sync times that disagree
// while the microcontroller clock steps regularly are replaced by the times that clock implies;
// microcontroller times that disagree are left (the sync times are right); samples whose two
// clocks both stray are dropped. A run at the first or the last samples takes the offset of the
// samples after or before it, as the recording information does when it takes the first and the
// last sample, so that the span and the epoch offset fit the mended times. Pieces that both
// clocks put elsewhere in time (data_app_v2_damaged_times.h) are left out at the ends before
// anything else, as the recording information does; inside, after the runs are mended, the plan
// (data_app_v2_plan.h) places each at its time where it fits, or leaves it out. Jumps are
// then repaired on the samples kept, walking backwards: a jump is a step of the sync clock that the
// microcontroller clock does not make by the same amount (a step both make alike, ahead, is a gap:
// said, and bridged by the grid); every jump moves all earlier samples so that the sync clock steps
// there as the microcontroller clock did (a step back: by the whole step back and the
// microcontroller's step), and the moves are carried as one running adjustment so that the walk
// stays linear in the number of samples.

namespace {

using wmtk::v2times::Clocks;
using wmtk::v2times::DamagedRun;
using wmtk::v2times::KeptSamples;
using wmtk::v2times::kLongestDamagedRun;
using wmtk::v2times::Trusted;
using wmtk::v2times::trusted_clock;

// A data-status row a mended run asks for, written once the times are final.
struct RunNote {
    std::size_t sample;  // the sample whose final time the row takes
    uint32_t bits;
};

// The byte of the structure that holds sample i.
int64_t byte_of(const wmtk_convert_raw_2001_data_t* cd, std::size_t i) {
    const auto& s = cd->structure_bytes;
    auto it = std::upper_bound(s.begin(), s.end(), i, [](std::size_t v, const auto& e) { return v < e.first; });
    return it == s.begin() ? -1 : std::prev(it)->second;
}

// Leaves out the pieces at the ends that a step of both clocks cuts off (data_app_v2_damaged_times.h),
// before anything else looks at the times: the recording information leaves out the same ones.
void leave_out_end_pieces(wmtk_convert_raw_2001_data_t* cd, KeptSamples& kept) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    const wmtk::v2times::EndPieces e = wmtk::v2times::end_pieces(c);
    const auto leave_out = [&](std::size_t first, std::size_t last, std::size_t rest, const char* end) {
        // Later than the rest: positive.
        const int64_t step =
            wmtk::v2times::signed_difference(cd->sync_timestamps[kept[first]], cd->sync_timestamps[kept[rest]]);
        wmtk_log_warning(
            "Recording '%s': samples %zu to %zu (from byte %" PRId64 ") at its %s lie %" PRId64
            " us from the rest of the recording on both clocks alike (sync time %" PRIu64 " us against %" PRIu64
            " us beside them): a piece of another recording or out of its place, "
            "left out\n",
            cd->file_name.c_str(), std::size_t{kept[first]}, std::size_t{kept[last]}, byte_of(cd, kept[first]), end,
            step, cd->sync_timestamps[kept[first]], cd->sync_timestamps[kept[rest]]);
        for (std::size_t k = first; k <= last; ++k) cd->dropped_samples[kept[k]] = true;
    };
    if (e.lead > 0) leave_out(0, e.lead - 1, e.lead, "start");
    if (e.trail < kept.size()) leave_out(e.trail, kept.size() - 1, e.trail - 1, "end");
    std::erase_if(kept, [cd](std::size_t i) { return cd->dropped_samples[i]; });
}

// Of samples whose two clocks repeat those of samples read before, the walk left out the later ones
// in the file; the plan decides which of the two the recording keeps (data_app_v2_plan.h).
[[nodiscard]] int choose_repeats(wmtk_convert_raw_2001_data_t* cd) {
    if (cd->repeats.empty()) return WMTK_OK;
    std::vector<wmtk::v2plan::RepeatChoice> chosen;
    try {
        chosen = wmtk::v2plan::choose_repeats(cd->sync_timestamps, cd->stm_timestamps, cd->dropped_samples, cd->repeats,
                                              cd->sample_interval_us);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (const wmtk::v2plan::RepeatChoice& r : chosen) {
        const std::size_t o_last = r.original + (r.last - r.first);
        for (std::size_t k = 0; k <= r.last - r.first; ++k) {
            cd->dropped_samples[r.first + k] = false;
            cd->dropped_samples[r.original + k] = true;
        }
        wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                         ") repeat the clocks of samples %zu to %zu (from byte %" PRId64
                         "), and continue the samples beside them where those do not: these are kept, and "
                         "those left out instead\n",
                         cd->file_name.c_str(), r.first, r.last, byte_of(cd, r.first), r.original, o_last,
                         byte_of(cd, r.original));
    }
    return WMTK_OK;
}

// Says where a piece out of place goes, or why it is left out.
void report_piece(wmtk_convert_raw_2001_data_t* cd, const KeptSamples& kept,
                  const std::vector<wmtk::v2times::Placed>& pieces, const wmtk::v2times::Placed& placed) {
    const wmtk::v2times::Piece& p = placed.piece;
    const std::size_t first = kept[p.first];
    const std::size_t last = kept[p.last];
    const char* name = cd->file_name.c_str();
    const int64_t byte = byte_of(cd, first);
    const uint64_t n = last - first + 1;
    if (placed.placed) {
        if (!cd->lines.take(v2lines::kPlaced, byte)) return;
        wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                         ") are out of the file's order: both clocks put them, with the offset of the samples "
                         "around, into the gap %s the sample at byte %" PRId64
                         ", where they are placed and converted\n",
                         name, first, last, byte_of(cd, first), placed.at_start ? "before" : "after",
                         byte_of(cd, placed.at_start ? kept[placed.next] : kept[placed.after]));
    } else if (placed.rival < pieces.size()) {
        const wmtk::v2times::Piece& r = pieces[placed.rival].piece;
        if (!cd->lines.take(v2lines::kRival, byte, n)) return;
        wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                         ") lie elsewhere in time on both clocks alike and fit the same gap as samples %zu to %zu "
                         "(from byte %" PRId64 "), which are placed there: left out\n",
                         name, first, last, byte_of(cd, first), std::size_t{kept[r.first]}, std::size_t{kept[r.last]},
                         byte_of(cd, kept[r.first]));
    } else if (p.behind) {
        if (!cd->lines.take(v2lines::kBehind, byte, n)) return;
        wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                         ") lie behind the samples before them on both clocks alike: out of their place, "
                         "left out\n",
                         name, first, last, byte_of(cd, first));
    } else {
        if (!cd->lines.take(v2lines::kElsewhere, byte, n)) return;
        wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                         ") lie elsewhere in time on both clocks alike, and the recording comes back after "
                         "them: a piece of another recording or out of its place, left out\n",
                         name, first, last, byte_of(cd, first));
    }
}

// Follows the plan of the recording's samples (data_app_v2_plan.h): pieces inside the recording
// that both clocks put elsewhere are placed at their time where they fit, or left out. `kept`
// takes the time order, and the decoding pass the plan's stretches of samples, which it reads in
// that order.
[[nodiscard]] int plan_samples(wmtk_convert_raw_2001_data_t* cd, KeptSamples& kept) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    if (c.interval == 0) return WMTK_OK;
    const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(c);
    for (const wmtk::v2times::Placed& placed : plan.pieces) {
        report_piece(cd, kept, plan.pieces, placed);
        if (placed.placed) continue;
        for (std::size_t k = placed.piece.first; k <= placed.piece.last; ++k) cd->dropped_samples[kept[k]] = true;
    }
    try {
        if (!plan.in_file_order()) {
            cd->plan.reserve(plan.order.size());
            for (const wmtk::v2plan::Stretch& s : plan.order) cd->plan.push_back({kept[s.first], kept[s.last]});
            // The plan's stretches give the time order (TimeOrder), without a copy of every sample.
            KeptSamples().swap(kept);
            return WMTK_OK;
        }
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::erase_if(kept, [cd](std::size_t i) { return cd->dropped_samples[i]; });
    return WMTK_OK;
}

// The samples kept in time order, from the last back: `kept` when the recording is in the file's
// order, else those of the plan's stretches (each runs over samples in file order; the samples
// between that are left out are passed over).
class TimeOrder {
public:
    TimeOrder(const wmtk_convert_raw_2001_data_t* cd, const KeptSamples& kept)
        : cd_(cd), kept_(kept), stretch_(cd->plan.size()), k_(kept.size()) {}
    // The next sample back; false before the first.
    bool next(std::size_t* sample) {
        if (cd_->plan.empty()) {
            if (k_ == 0) return false;
            *sample = kept_[--k_];
            return true;
        }
        for (;;) {
            if (!in_stretch_) {
                if (stretch_ == 0) return false;
                const auto& s = cd_->plan[--stretch_];
                at_ = s.last + 1;
                first_ = s.first;
                in_stretch_ = true;
            }
            while (at_ > first_) {
                if (!cd_->dropped_samples[--at_]) {
                    *sample = at_;
                    return true;
                }
            }
            in_stretch_ = false;
        }
    }

private:
    const wmtk_convert_raw_2001_data_t* cd_;
    const KeptSamples& kept_;
    std::size_t stretch_, k_;
    std::size_t at_ = 0, first_ = 0;
    bool in_stretch_ = false;
};

// Leaves out the runs another sensor recorded (data_app_v2_damaged_times.h) and says which
// structures carry a damaged device id.
void leave_out_other_sensors(wmtk_convert_raw_2001_data_t* cd, KeptSamples& kept) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    const uint64_t file_mcu = cd->header.data.v2_0.microcontroller_time_us;
    const wmtk::v2times::StartApart apart = wmtk::v2times::start_apart_from_header(c, cd->structure_starts, file_mcu);
    if (apart.found) {
        const std::size_t last = kept[apart.last];
        const std::size_t next = kept[apart.last + 1];
        wmtk_log_warning("Recording '%s': samples 0 to %zu (from byte %" PRId64
                         ") at its start are timed by a microcontroller clock at %" PRIu64
                         " us, far from the file header's %" PRIu64
                         " us, where the samples after them begin at %" PRIu64
                         " us: not this recording's start; another sensor's, left out\n",
                         cd->file_name.c_str(), last, byte_of(cd, kept[0]), cd->stm_timestamps[kept[0]], file_mcu,
                         cd->stm_timestamps[next]);
        for (std::size_t k = 0; k <= apart.last; ++k) cd->dropped_samples[kept[k]] = true;
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(apart.last + 1));
    }
    using Why = wmtk::v2times::ForeignRun::Why;
    for (const wmtk::v2times::ForeignRun& r :
         wmtk::v2times::other_sensor_runs(c, cd->structure_starts, {cd->structure_bytes, cd->structure_ids})) {
        const std::size_t first = kept[r.first];
        const std::size_t last = kept[r.last];
        const int64_t byte = byte_of(cd, first);
        if (r.why == Why::kDamagedId) {
            if (!cd->lines.take(v2lines::kDamagedId, byte)) continue;
            wmtk_log_warning("Recording '%s': the structure at byte %" PRId64
                             " (samples %zu to %zu) carries device id "
                             "%u where the recording's structures carry %u, while both its clocks continue the "
                             "recording: the id is damaged, and its samples are kept\n",
                             cd->file_name.c_str(), byte, first, last, r.id, r.majority);
            continue;
        }
        const bool said = cd->lines.take(v2lines::kOtherSensor, byte, uint64_t{last - first + 1});
        if (said && r.why == Why::kAtEnd) {
            const bool start = r.first == 0;
            const std::size_t beside = kept[start ? r.last + 1 : r.first - 1];
            wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                             ") at its %s continue neither clock of the samples beside them (sync time %" PRIu64
                             " us against %" PRIu64 " us, microcontroller time %" PRIu64 " us against %" PRIu64
                             " us): not a microcontroller that started again, as the sync times overlap; another "
                             "sensor's, left out\n",
                             cd->file_name.c_str(), first, last, byte, start ? "start" : "end",
                             cd->sync_timestamps[start ? last : first], cd->sync_timestamps[beside],
                             cd->stm_timestamps[start ? last : first], cd->stm_timestamps[beside]);
        } else if (said && r.why == Why::kDeviceId) {
            wmtk_log_warning("Recording '%s': samples %zu to %zu (the structure at byte %" PRId64
                             ") carry device id %u "
                             "where the recording's structures carry %u, and their microcontroller clock does not "
                             "continue the recording's: another sensor's, left out\n",
                             cd->file_name.c_str(), first, last, byte, r.id, r.majority);
        } else if (said) {
            wmtk_log_warning("Recording '%s': samples %zu to %zu (from byte %" PRId64
                             ") differ in the offset between "
                             "their clocks from the samples on either side, which agree with each other, and their "
                             "microcontroller clock does not continue the recording's: another sensor's, left out\n",
                             cd->file_name.c_str(), first, last, byte);
        }
        for (std::size_t k = r.first; k <= r.last; ++k) cd->dropped_samples[kept[k]] = true;
    }
    std::erase_if(kept, [cd](std::size_t i) { return cd->dropped_samples[i]; });
}

// Says where the microcontroller clock started again while the sync clock ran on: the offset
// between the clocks changes there for good (for longer than a damaged run), the sync clock steps
// by one interval per sample and the microcontroller clock does not. The sync times stand; the
// samples are kept.
void report_restarts(wmtk_convert_raw_2001_data_t* cd, const KeptSamples& kept) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    if (c.interval == 0) return;
    const auto regular = [&](wmtk::ClockView clock, std::size_t j, std::size_t k) {
        const int64_t step = wmtk::v2times::signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
        return wmtk::v2times::distance(step, static_cast<int64_t>((c.kept[k] - c.kept[j]) * c.interval)) <= c.tolerance;
    };
    for (std::size_t k = 1; k < c.size(); ++k) {
        if (c.agree(k - 1, k) || regular(c.stm, k - 1, k)) continue;
        const uint64_t stm_before = cd->stm_timestamps[c.kept[k - 1]];
        const uint64_t stm_after = cd->stm_timestamps[c.kept[k]];
        // A reboot: the sync clock steps ahead over the time the microcontroller was down.
        const int64_t sync_step = wmtk::v2times::signed_difference(c.sync[c.kept[k]], c.sync[c.kept[k - 1]]);
        const bool rebooted = sync_step > 0 && wmtk::v2times::microcontroller_restarted(stm_before, stm_after);
        if (!regular(c.sync, k - 1, k) && !rebooted) continue;
        const std::size_t later = std::min(c.size() - 1, k + kLongestDamagedRun);
        if (!c.agree(k, later) || c.agree(k - 1, later)) continue;
        if (!cd->lines.take(v2lines::kRestart, byte_of(cd, c.kept[k]))) continue;
        if (regular(c.sync, k - 1, k)) {
            wmtk_log_warning(
                "Recording '%s': the microcontroller clock starts again at sample %zu (byte %" PRId64 ", from %" PRIu64
                " us to %" PRIu64 " us) while the sync clock runs on: the samples keep their sync times\n",
                cd->file_name.c_str(), std::size_t{c.kept[k]}, byte_of(cd, c.kept[k]), stm_before, stm_after);
        } else {
            wmtk_log_warning("Recording '%s': the microcontroller clock starts again at sample %zu (byte %" PRId64
                             ", from %" PRIu64 " us to %" PRIu64
                             " us) after the sync clock stepped %.3f s ahead: "
                             "the sensor started again; the samples keep their sync times and the gap is bridged\n",
                             cd->file_name.c_str(), std::size_t{c.kept[k]}, byte_of(cd, c.kept[k]), stm_before,
                             stm_after, static_cast<double>(sync_step) / 1e6);
        }
    }
}

// Says the samples missing where both clocks step ahead alike by more than the samples between
// (unless the walk said so for the bytes it passed over, or the samples between were left out
// with their own line). Said at information level, not as damage: a sensor that lost samples on
// its way to the card and a sector lost from the file leave the same gap on both clocks.
void report_gap(wmtk_convert_raw_2001_data_t* cd, std::size_t h, std::size_t i) {
    if (std::binary_search(cd->told_gaps.begin(), cd->told_gaps.end(), i)) return;
    const double steps =
        std::round(static_cast<double>(cd->stm_timestamps[i] - cd->stm_timestamps[h]) * cd->sample_rate / 1e6);
    // A piece placed at its time follows a sample after it in the file: one step between.
    const double missing = steps - static_cast<double>(i > h ? i - h : 1);
    if (!(missing >= 1.0)) return;
    if (!cd->lines.take(v2lines::kGap, byte_of(cd, i), static_cast<uint64_t>(missing))) return;
    // Beyond what lost sectors at an end are taken to explain, the gap is a pause of the recording
    // (logging stopped and started), or data of a later recording written after this one's: both
    // look the same on both clocks, and the samples are kept at their times either way.
    const uint64_t gap = cd->sync_timestamps[i] - cd->sync_timestamps[h];
    char pause[160] = "";
    if (gap > wmtk::v2times::end_gap_bound(cd->sample_interval_us)) {
        std::snprintf(pause, sizeof pause,
                      " (%.3f s: a pause of the recording, or another recording's data written after it)",
                      static_cast<double>(gap) / 1e6);
    }
    wmtk_log_info("Recording '%s': %.0f sample%s missing before the sample at byte %" PRId64
                  " (both clocks step ahead alike); the output bridges them with interpolated rows%s\n",
                  cd->file_name.c_str(), missing, missing == 1.0 ? " is" : "s are", byte_of(cd, i), pause);
}

// Mends the run's samples by the trusted clock (data_app_v2_damaged_times.h); a run without a
// trusted clock is dropped.
void mend_run(wmtk_convert_raw_2001_data_t* cd, const Clocks& c, const DamagedRun& run, std::vector<RunNote>& notes,
              bool ambiguous = false) {
    const std::size_t first = c.kept[run.first];
    const std::size_t last = c.kept[run.last];
    const int64_t byte = byte_of(cd, first);
    switch (run.trusted) {
        case Trusted::kMcu:
            if (wmtk::v2times::within_jitter(c, run)) {
                if (cd->lines.take(v2lines::kJitter, byte)) {
                    wmtk_log_warning(
                        "Recording '%s': sync times of samples %zu to %zu stray from the samples around them by less "
                        "than a sample interval while the microcontroller clock steps regularly: they are re-timed by "
                        "the times that clock implies\n",
                        cd->file_name.c_str(), first, last);
                }
            } else if (cd->lines.take(v2lines::kSyncDamaged, byte)) {
                wmtk_log_warning(
                    "Recording '%s': sync times of samples %zu to %zu disagree with the samples around them while "
                    "the microcontroller clock steps regularly: they are damaged and replaced by the times that "
                    "clock implies%s\n",
                    cd->file_name.c_str(), first, last, ambiguous ? wmtk::v2times::kAmbiguousEnd : "");
            }
            notes.push_back({first, 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER});
            break;
        case Trusted::kSync:
            if (cd->lines.take(v2lines::kMcuDamaged, byte)) {
                wmtk_log_warning(
                    "Recording '%s': microcontroller times of samples %zu to %zu disagree with the samples around "
                    "them while the sync clock steps regularly: they are damaged; the sync times are kept\n",
                    cd->file_name.c_str(), first, last);
            }
            break;
        case Trusted::kNeither:
            if (cd->lines.take(v2lines::kBothDamaged, byte, uint64_t{last - first + 1})) {
                wmtk_log_warning(
                    "Recording '%s': sync and microcontroller times of samples %zu to %zu both disagree with the "
                    "samples around them: they are damaged, and the samples are left out\n",
                    cd->file_name.c_str(), first, last);
            }
            for (std::size_t k = run.first; k <= run.last; ++k) cd->dropped_samples[c.kept[k]] = true;
            notes.push_back({c.kept[run.neighbour], 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE});
            return;
    }
    // The clocks `c` reads are the ones written here: a sample's mended times depend on its own
    // times and on the samples outside the run only.
    for (std::size_t k = run.first; k <= run.last; ++k) {
        const wmtk::v2times::Times t = wmtk::v2times::mended_times(c, run, k);
        cd->sync_timestamps.set(c.kept[k], t.sync);
        cd->stm_timestamps.set(c.kept[k], t.stm);
    }
}

// Re-times the compressed blocks whose nominal step is damaged (data_app_v2_damaged_times.h).
void mend_damaged_steps(wmtk_convert_raw_2001_data_t* cd, const KeptSamples& kept, std::vector<RunNote>& notes) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    for (const wmtk::v2times::SteppedBlock& b : wmtk::v2times::damaged_steps(c, cd->structure_starts)) {
        if (cd->lines.take(v2lines::kStepDamaged, byte_of(cd, c.kept[b.first]))) {
            wmtk_log_warning("Recording '%s': samples %zu to %zu (a compressed block) step by %" PRId64
                             " us on both clocks while the samples around them step by one sample interval: the "
                             "block's nominal step is damaged, and its samples are re-timed by that interval\n",
                             cd->file_name.c_str(), std::size_t{c.kept[b.first]}, std::size_t{c.kept[b.last]}, b.step);
        }
        // Each sample's new times depend on the block's first sample and the next structure's only.
        for (std::size_t k = b.first + 1; k <= b.last; ++k) {
            const wmtk::v2times::Times t = wmtk::v2times::restepped(c, b, k);
            cd->sync_timestamps.set(c.kept[k], t.sync);
            cd->stm_timestamps.set(c.kept[k], t.stm);
        }
        notes.push_back({c.kept[b.first + 1], 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER});
    }
}

// Finds the runs of damaged times among the kept samples and mends them; `kept` loses the
// samples dropped.
void mend_damaged_runs(wmtk_convert_raw_2001_data_t* cd, KeptSamples& kept, std::vector<RunNote>& notes) {
    const Clocks c = wmtk::v2times::clocks_at_rate(cd->sync_timestamps, cd->stm_timestamps, kept, cd->sample_rate);
    if (kept.size() < 3) return;
    wmtk::v2times::EndEvidence evidence;
    const wmtk::v2times::EndRuns ends = wmtk::v2times::end_runs(c, cd->structure_starts, &evidence);
    if (ends.lead > 0) mend_run(cd, c, wmtk::v2times::lead_run(ends), notes, evidence.lead_ambiguous);
    for (std::size_t p = std::max<std::size_t>(ends.lead + 1, 1); p < ends.trail;) {
        std::size_t back = 0;  // the position where the offset is back, 0 when it does not come back
        if (!c.agree(p, p - 1)) {
            for (std::size_t q = p + 1; q < ends.trail && q <= p + kLongestDamagedRun; ++q) {
                if (c.agree(q, p - 1)) {
                    back = q;
                    break;
                }
            }
        }
        if (back == 0) {
            ++p;
            continue;
        }
        mend_run(cd, c, DamagedRun{p, back - 1, p - 1, back, back, trusted_clock(c, p - 1, back)}, notes);
        p = back + 1;
    }
    if (ends.trail < kept.size()) {
        mend_run(cd, c, wmtk::v2times::trail_run(ends, kept.size()), notes, evidence.trail_ambiguous);
    }
    std::erase_if(kept, [cd](std::size_t i) { return cd->dropped_samples[i]; });
}

}  // namespace

namespace wmtk::v2convert {

[[nodiscard]] int write_status_row(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, uint32_t bits,
                                   uint64_t time) {
    if (params->fout_hdf <= 0) return WMTK_OK;
    PhaseScope hdf(cd, WMTK_V2_PHASE_HDF);
    if (wmtk_hdf_write_data_status(params->fout_hdf, params->info->case_id, bits, time) != WMTK_OK) {
        wmtk_log_error("Failed to write a data status row to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

namespace {

// The data-status rows the mended runs ask for, at the samples' final times.
[[nodiscard]] int write_notes(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                              const std::vector<RunNote>& notes) {
    for (const RunNote& note : notes) {
        const int st =
            write_status_row(params, cd, note.bits, cd->sync_timestamps[note.sample] + params->epoch_time_offset_us);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

[[nodiscard]] int repair(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    wmtk::PackedTimes& sync = cd->sync_timestamps;
    const wmtk::PackedTimes& stm = cd->stm_timestamps;
    const uint64_t E = params->epoch_time_offset_us;
    const uint64_t two_intervals = 2 * cd->sample_interval_us;
    const int chosen = choose_repeats(cd);
    if (chosen != WMTK_OK) return chosen;
    KeptSamples kept;
    kept.reserve(sync.size());
    for (std::size_t i = 0; i < sync.size(); ++i) {
        if (!cd->dropped_samples[i]) kept.push_back(static_cast<uint32_t>(i));
    }
    std::vector<RunNote> notes;
    leave_out_end_pieces(cd, kept);
    mend_damaged_steps(cd, kept, notes);
    leave_out_other_sensors(cd, kept);
    mend_damaged_runs(cd, kept, notes);
    report_restarts(cd, kept);
    const int planned = plan_samples(cd, kept);
    if (planned != WMTK_OK) return planned;

    uint64_t adjust = 0;  // added to every sample before the current one (unsigned, wraps)
    TimeOrder order(cd, kept);
    std::size_t i = 0;  // the current sample, and h the one before it in time
    if (!order.next(&i)) return write_notes(params, cd, notes);
    for (std::size_t h = 0; order.next(&h); i = h) {
        const uint64_t cur = sync[i] + adjust;  // final: all later jumps are already in it
        uint64_t prev = sync[h] + adjust;
        if (cur > prev && cur - prev > two_intervals) {
            uint64_t jump = 0;
            uint32_t bit = 0;
            const bool restarted = wmtk::v2times::microcontroller_restarted(stm[h], stm[i]);
            if (restarted) {
                // The sensor started again over the gap (said with the restart): the gap's row.
                bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
            } else if (stm[h] > stm[i]) {
                // The microcontroller clock went back while the sync clock stepped ahead, and no
                // restart explains it: said with the file and the place.
                wmtk_log_error("Recording '%s': Out of order stm timestamps at the sample at byte %" PRId64
                               " (the microcontroller clock goes back from %" PRIu64 " us to %" PRIu64 " us)\n",
                               cd->file_name.c_str(), byte_of(cd, i), stm[h], stm[i]);
                bit = 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER;
            } else {
                jump = (cur - prev) - (stm[i] - stm[h]);
                bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
            }
            const int st = write_status_row(params, cd, bit, cur + E);
            if (st != WMTK_OK) return st;
            // Both clocks stepping ahead alike is no jump: samples are missing there.
            if (restarted) {
                jump = 0;
            } else if (bit == 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE &&
                       wmtk::v2times::magnitude(static_cast<int64_t>(jump)) <=
                           wmtk::v2times::jump_tolerance(cd->sample_interval_us)) {
                report_gap(cd, h, i);
                jump = 0;
            } else {
                wmtk_log_error("Recording '%s': Adding jump %" PRIu64 " to samples before %d\n", cd->file_name.c_str(),
                               jump, static_cast<int>(i));
            }
            adjust += jump;
            prev += jump;
        }
        if (cur < prev) {
            // The step back, and the step the sample took on the microcontroller clock (one interval
            // where that clock did not step ahead): the sync clock then steps with it here too.
            const uint64_t mcu_step = stm[i] > stm[h] ? stm[i] - stm[h] : cd->sample_interval_us;
            const uint64_t jump = (prev - cur) + mcu_step;
            wmtk_log_error("Recording '%s': Subtracting jump %" PRIu64
                           " from samples before %d, cd_ptr->sync_timestamps[i]=%" PRIu64
                           ", cd_ptr->sync_timestamps[i-1]=%" PRIu64 "\n",
                           cd->file_name.c_str(), jump, static_cast<int>(i), cur, prev);
            adjust -= jump;
            const int st = write_status_row(params, cd, 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER, cur + E);
            if (st != WMTK_OK) return st;
        }
        sync.set(i, cur);
    }
    sync.set(i, sync[i] + adjust);  // the first sample
    return write_notes(params, cd, notes);
}

}  // namespace

// A mended or repaired time that does not fit the packed clocks widens them
// (foundation/wmtk_packed_times.h), which takes memory.
[[nodiscard]] int repair_sync_times(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    try {
        return repair(params, cd);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Error allocating memory for the repair of the sync times\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
}

}  // namespace wmtk::v2convert
