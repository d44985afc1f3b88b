// The walk that gathers the evidence of every sample of a second-generation recording.
#include "recording/raw_v2/data_app_v2_timeline.h"

#include <algorithm>
#include <cstdarg>
#include <cinttypes>
#include <iterator>
#include <memory>
#include <new>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_logging.h"
#include "recording/raw_v2/data_app_v2_file_start.h"

namespace wmtk::v2timeline {

OpenedAt opened_at(const sd_card_file_structure_header_t& header) {
    const sd_card_file_structure_header_v2_0_t& v = header.data.v2_0;
    return {v.microcontroller_time_us, wmtk::recording::file_opened_us(v)};
}

OpenedAt opened_of(const Setting& s, const Evidence& e, std::size_t i) {
    // Counts the joins at or before i: with joins {100, 250}, i = 99 gives k = 0 (the file's own
    // header), i = 100 gives k = 1 (joined_opened[0]). A k past joined_opened gives a zeroed
    // OpenedAt, which join_jump treats as a header without the clock.
    const auto k = static_cast<std::size_t>(std::upper_bound(e.joins.begin(), e.joins.end(), i) - e.joins.begin());
    return k == 0 ? s.file_opened : k <= e.joined_opened.size() ? e.joined_opened[k - 1] : OpenedAt{};
}

uint64_t join_jump(const Setting& s, const Evidence& e, std::size_t h, std::size_t i, uint64_t sync_step) {
    // The sample interval in microseconds: a rate of 100 gives 10000; a rate of 0 or below gives
    // 0.
    const uint64_t interval = s.rate > 0 ? static_cast<uint64_t>(1000000.0 / s.rate) : 0;
    const OpenedAt a = opened_of(s, e, h);
    const OpenedAt b = opened_of(s, e, i);
    // No jump unless both headers carry a microcontroller time, the first opening, sample h, the
    // second opening and sample i come in that order on that clock, and restarted_in_gap finds no
    // restart between h and i.
    if (a.mcu_us == 0 || b.mcu_us == 0 || !(a.mcu_us <= e.stm[h] && e.stm[h] <= b.mcu_us && b.mcu_us <= e.stm[i]) ||
        wmtk::v2times::restarted_in_gap(e.stm[h], e.stm[i], sync_step, wmtk::v2times::jump_tolerance(interval),
                                        1e6 / s.rate))
        return 0;
    // For example, a sync step of 5,000,000 us against a microcontroller step of 1,000,000 us
    // gives a jump of 4,000,000 us.
    const uint64_t jump = sync_step - (e.stm[i] - e.stm[h]);  // unsigned: a step back wraps
    const uint64_t set_by = wmtk::v2times::magnitude(static_cast<int64_t>(jump));
    if (set_by <= wmtk::v2times::jump_tolerance(interval)) return 0;
    // The dates: the files' clock of the day against the microcontroller clock between the two
    // openings. Nearer it than half the jump, they side with the microcontroller clock.
    const int64_t dated = b.date_us - a.date_us;
    const auto counted = static_cast<int64_t>(b.mcu_us - a.mcu_us);
    // With a jump of 4,000,000 us the dates must differ from the microcontroller step by less than
    // 2,000,000 us for the jump to be returned; a gap of 500,000 us passes.
    return wmtk::v2times::magnitude(dated - counted) < set_by / 2 ? jump : 0;
}

namespace {

// Stores one sample's evidence. A structure's first sample records the structure.
[[nodiscard]] int store(Evidence& e, const filtered_data_sample_t& sample, bool starts, int64_t pos, uint32_t id) {
    try {
        if (starts) {
            // Records the index the sample is about to get, since e.sync has not yet grown.
            e.structure_bytes.emplace_back(e.sync.size(), pos);
            e.ids.push_back(id);
        }
        // Copied out first: the sample's fields are packed, and may not be aligned.
        const uint64_t sync = sample.wireless_sync_time_us;
        const uint64_t stm = sample.microcontroller_time_us;
        e.sync.push_back(sync);
        e.stm.push_back(stm);
        e.dropped.push_back(false);
        e.starts.push_back(starts);
    } catch (const std::bad_alloc&) {
        // The count includes the sample whose storing failed.
        wmtk_log_error("Error allocating the sample times. Num samples: %zu\n", e.sync.size() + 1);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    return WMTK_OK;
}

// The samples a damaged compressed block gave, from sample `first` on: their times and values are
// read from bytes that were not laid out as the block says, so they are left out.
void drop_damaged_block(const Setting& s, Evidence& e, int64_t pos, std::size_t first) {
    if (first == e.sync.size()) return;  // nothing decoded (the decoder said why)
    // The samples stay stored, so the indices of later samples and structures do not shift; only
    // their dropped flags change.
    for (std::size_t i = first; i < e.sync.size(); ++i) e.dropped[i] = true;
    constexpr wmtk::recording::LineKind kDamagedBlock{"damaged compressed blocks, their decoded samples left out",
                                                      false};
    // When the damage lines only sum this line, or the reader is quiet, the samples are still
    // marked dropped above.
    if (!tell(s, kDamagedBlock, pos, e.sync.size() - first)) return;
    say(s, WMTK_LL_WARNING,
        "Recording '%s': compressed block at byte %" PRId64
        " is damaged: its %zu decoded samples (%zu to %zu) are left out\n",
        s.file_name.c_str(), pos, e.sync.size() - first, first, e.sync.size() - 1);
}

// The samples of the structures from byte `from` on, which ran on into the file header of a file
// joined on inside a sector: their bytes from the header on are the header's, so the samples they
// give are not the recording's as written, and are left out.
void drop_cut_by_join(const Setting& s, Evidence& e, int64_t from) {
    std::size_t first = e.sync.size();
    // Walks back over the structures whose byte is at or past `from`; first ends at the earliest
    // one's first sample. With structures at bytes 1000 (sample 40) and 1500 (sample 52) and from
    // = 1200, first is 52.
    for (auto it = e.structure_bytes.rbegin(); it != e.structure_bytes.rend() && it->second >= from; ++it)
        first = it->first;
    std::size_t lost = 0;
    for (std::size_t i = first; i < e.sync.size(); ++i) {
        // Only samples not already left out count as lost, so a damaged block's samples are not
        // counted twice.
        lost += e.dropped[i] ? 0 : 1;
        e.dropped[i] = true;
    }
    if (lost == 0) return;
    say(s, WMTK_LL_WARNING,
        "Recording '%s': the structures from byte %" PRId64
        " run on into the file header joined on after them: cut short, their samples %zu to %zu are left out, "
        "%zu samples lost\n",
        s.file_name.c_str(), from, first, e.sync.size() - 1, lost);
}

}  // namespace

void say(const Setting& s, int level, const char* fmt, ...) {
    // Only a kWarn reader says anything; a quiet reader leaves the lines to the conversion.
    if (s.report != wmtk::v2walk::Report::kWarn) return;
    va_list args;
    va_start(args, fmt);
    (void)wmtk_log_level3(level, true, nullptr, 0, fmt, args);
    va_end(args);
}

bool tell(const Setting& s, const wmtk::recording::LineKind& kind, int64_t byte, uint64_t lost) {
    if (s.report != wmtk::v2walk::Report::kWarn) return false;
    // With no damage lines, every line is said in full.
    return s.lines == nullptr || s.lines->take(kind, byte, lost);
}

void say_undecided(const Setting& s, const Evidence& e, std::size_t first, std::size_t last, std::size_t beside) {
    say(s, WMTK_LL_WARNING,
        "Recording '%s': samples %zu to %zu (from byte %" PRId64 ") lie %" PRId64
        " us from the samples beside them in time on both clocks alike (sync time %" PRIu64 " us against %" PRIu64
        " us, the sample at byte %" PRId64
        "), on the wrong side of those in the file: the recording's own samples out of their place after a "
        "pause, or another recording's written among ours; the file cannot tell which, and both are kept at "
        "their time\n",
        s.file_name.c_str(), first, last, byte_of(e.structure_bytes, first),
        wmtk::v2times::signed_difference(e.sync[first], e.sync[beside]), e.sync[first], e.sync[beside],
        byte_of(e.structure_bytes, beside));
}

int64_t byte_of(const std::vector<std::pair<std::size_t, int64_t>>& structure_bytes, std::size_t i) {
    const auto& b = structure_bytes;
    auto it = std::upper_bound(b.begin(), b.end(), i, [](std::size_t v, const auto& x) { return v < x.first; });
    // -1 where i comes before the first structure that has samples, or there are none.
    return it == b.begin() ? -1 : std::prev(it)->second;
}

bool may_be_boots(const Evidence& e, std::size_t a, std::size_t b) {
    const bool a_later = e.sync[a] > e.sync[b];
    // The earlier and later of the two runs are chosen by sync time, whichever comes first in the
    // file.
    const std::size_t earlier = a_later ? b : a, later = a_later ? a : b;
    // True when the later run's microcontroller time is below what that clock could have counted
    // from power-on across the sync gap between the two runs, so a restart between them cannot be
    // ruled out.
    return e.stm[later] < wmtk::v2times::kPowerOnUs + (e.sync[later] - e.sync[earlier]);
}

void report_undecided(const Setting& s, const Evidence& e, const wmtk::v2times::KeptSamples& kept,
                      const wmtk::v2plan::Undecided& u, bool* said, bool apart_in_time) {
    // Said at most once per conversion, whichever stage asks first.
    if (!u.any || *said) return;
    *said = true;
    // u.kept and u.out are positions in `kept`, turned here into sample indices in file order.
    const std::size_t k = kept[u.kept], o = kept[u.out];
    // The wording follows whether the runs overlap in time and, when apart, whether a reboot
    // between them is possible.
    const char* who = !apart_in_time ? "two sensors with this id recorded at the same time"
                      : may_be_boots(e, k, o)
                          ? "two runs with this id whose clocks do not link lie one wholly before the "
                            "other in time (this sensor's boot and its next, or two sensors with this id)"
                          : "two sensors with this id recorded, their runs one wholly before the other in "
                            "time,";
    say(s, WMTK_LL_WARNING,
        "Recording '%s': %s and the file header's "
        "microcontroller time opens the samples of neither: the file cannot tell which is the recording's. The run from "
        "sample %zu (byte %" PRId64 ", sync time %" PRIu64 " us, microcontroller time %" PRIu64
        " us) and those linked to it hold %" PRIu64 " samples, the run from sample %zu (byte %" PRId64
        ", sync time %" PRIu64 " us, microcontroller time %" PRIu64 " us) and those linked to it %" PRIu64
        ": the first are kept\n",
        s.file_name.c_str(), who, k, byte_of(e.structure_bytes, k), e.sync[k], e.stm[k], u.kept_samples, o,
        byte_of(e.structure_bytes, o), e.sync[o], e.stm[o], u.out_samples);
}

std::size_t press_sample(const std::vector<std::pair<std::size_t, int64_t>>& structure_bytes, std::size_t samples,
                         int64_t byte, std::size_t before) {
    const auto& s = structure_bytes;
    // The sector holding the press, by integer division of its byte.
    const int64_t sector = byte / SAMPLE_DATA_BLOCK_SIZE;
    // The first structure after the press: its first sample is the one after the press.
    const auto next =
        std::lower_bound(s.begin(), s.end(), before, [](const auto& e, std::size_t v) { return e.first < v; });
    const bool own_before =
        before > 0 && next != s.begin() && std::prev(next)->second / SAMPLE_DATA_BLOCK_SIZE == sector;
    const bool own_after = before < samples && next != s.end() && next->second / SAMPLE_DATA_BLOCK_SIZE == sector;
    // The sample before the press wins when it lies in the press's sector, or when neither
    // neighbour does. Only a sample after the press in the same sector, with none before it there,
    // moves the choice to `before`.
    if (own_before || (!own_after && before > 0)) return before - 1;
    // Reached only when before is 0 (or own_after held), so SIZE_MAX comes out only when the walk
    // read no samples at all.
    return before < samples ? before : SIZE_MAX;
}

int gather(FILE* fh, const sd_card_file_structure_header_t& header, off_t data_start, const Setting& s, Evidence& e,
           Gathered* gathered, const std::function<void(std::size_t)>& progress,
           const std::function<int(int64_t, std::size_t)>& press) {
    // The block, the host sample and the scratch union are reused for every structure the walk
    // reads.
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    auto host = std::make_unique<host_stream_data_sample_t>();
    sd_card_large_data_union_t scratch{};
    sd_card_file_structure_header_t file_header = header;
    const uint64_t interval = s.rate > 0 ? static_cast<uint64_t>(1000000.0 / s.rate) : 0;
    // The walk refers to the clocks stored here rather than keeping a copy.
    wmtk::v2walk::Walk walk(s.file_name, interval, s.report, e.sync, e.stm);
    walk.reads_joins(fh, header);
    // A sample repeating one read before is stored as left out, so that the decoding pass, which
    // goes by the order of the samples, leaves it out too.
    const auto take = [&](int64_t at, const filtered_data_sample_t& sample, bool starts, uint32_t id) {
        // Asked before take, because take moves the walk past the bytes it passed over.
        const bool told = walk.passing_over();
        const int st = store(e, sample, starts, at, id);
        if (st != WMTK_OK) return st;
        try {
            // take refusing the sample marks a repeat: it stays stored but left out, and its index
            // goes into e.repeats.
            if (!walk.take(at, e.sync.size() - 1)) {
                e.dropped.back() = true;
                e.repeats.push_back(e.dropped.size() - 1);
            } else if (told && walk.counted_skip()) {
                e.told_gaps.emplace_back(e.dropped.size() - 1, walk.skip_lost());
            }
        } catch (const std::bad_alloc&) {
            return static_cast<int>(WMTK_MEMORY_ALLOCATION_ERROR);
        }
        return st;
    };
    const int64_t file_size = f_size(fh);
    int64_t p = data_start;
    if (f_lseek(fh, p) != 0) {
        wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
        return WMTK_FILE_ERROR;
    }
    int64_t last_pos = -1;  // the last structure read
    for (;;) {
        unsigned int got = 0;
        sd_card_data_header_t h{};
        if (f_read(fh, &h, sizeof h, &got) != 0) {
            say(s, WMTK_LL_ERROR, "Failed to read 2001 sd structure header. iSample = %zu, %u != %u\n", e.sync.size(),
                got, static_cast<unsigned>(sizeof h));
            // Only a partial header marks a cut; a read that got nothing ends the walk without
            // one.
            if (got > 0) gathered->cut_at = p;
            break;
        }
        last_pos = p;
        // walk.whole decides whether the structure at p can be read as it stands; a structure that
        // is not whole is only stepped over.
        const bool whole = walk.whole(h, p);
        const bool data = h.structure_type == SD_STRUCTURE_TYPE_DATA;
        if (whole && (data || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED)) {
            // The header read moved the position past p; the whole structure is read again from
            // its start.
            if (f_lseek(fh, p) != 0)
                wmtk_log_error("Failed to seek to target position %u in data file.\n", static_cast<unsigned>(p));
            if (!sdcard_read_whole_sample(fh, data ? host.get() : nullptr, data ? nullptr : block.get(), &file_header,
                                          &scratch)) {
                // A failed read stores no samples; the walk still steps on to the next structure.
                say(s, WMTK_LL_ERROR, data ? "Failed to read sample\n" : "Failed to read compressed record\n");
            } else if (data) {
                ++gathered->decoded;
                // An intact plain sample after a damaged block means the damage is no longer at
                // the tail.
                gathered->damaged_tail = -1;
                const int st = take(p, host->data_sample, true, host->device_id);
                if (st != WMTK_OK) return st;
            } else {
                wmtk::v2times::BlockDecoder decoder(block.get(), s.report == wmtk::v2walk::Report::kQuiet);
                filtered_data_sample_t decoded[COMPRESSED_RECORD_MAX_SAMPLES];
                int n = 0;
                while (n < COMPRESSED_RECORD_MAX_SAMPLES && decoder.next(&decoded[n])) ++n;
                gathered->decoded += static_cast<std::size_t>(n);
                const bool damaged = decoder.damaged();
                const std::size_t first = e.sync.size();
                for (int k = 0; k < n; ++k) {
                    // A damaged block's samples are left out below; their times are not taken.
                    const int st = damaged ? store(e, decoded[k], k == 0, p, block->device_id)
                                           : take(p, decoded[k], k == 0, block->device_id);
                    if (st != WMTK_OK) return st;
                }
                if (damaged) drop_damaged_block(s, e, p, first);
                // A damaged block becomes the tail; an intact block with samples clears it; an
                // intact empty block leaves it as it was.
                gathered->damaged_tail = damaged ? p : n > 0 ? -1 : gathered->damaged_tail;
            }
        } else if (whole && press && h.structure_type == SD_STRUCTURE_TYPE_BUTTON_PRESS) {
            const int st = press(p, e.sync.size());
            if (st != WMTK_OK) return st;
        }
        p = walk.step(p, h);
        if (walk.ended()) break;
        // Samples already stored from structures that ran into a joined header are marked left out
        // before the walk goes on.
        if (walk.cut_by_join() >= 0) drop_cut_by_join(s, e, walk.cut_by_join());
        try {
            // Each new join is recorded once, with the index the next sample will take and the
            // clocks of the joined header.
            if (walk.joins() > e.joins.size()) {
                e.joins.push_back(e.sync.size());
                e.joined_opened.push_back(opened_at(walk.joined_header()));
            }
        } catch (const std::bad_alloc&) {
            return WMTK_MEMORY_ALLOCATION_ERROR;
        }
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            break;
        }
        if (progress) progress(e.sync.size());
    }
    // The last structure runs past the end of the file.
    if (gathered->cut_at < 0 && file_size >= 0 && p > file_size && last_pos >= 0) gathered->cut_at = last_pos;
    walk.finish();
    // The file is left at the start of the data, where the caller expects it after the walk.
    if (f_lseek(fh, data_start) != 0) {
        wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(data_start));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

}  // namespace wmtk::v2timeline
