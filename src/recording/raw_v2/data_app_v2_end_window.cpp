// The windows at the two ends of a second-generation recording that the recording information
// bounds it by: the samples there decoded, left out and mended as the conversion does, and the
// first and the last sample taken from them. Log lines name the file the information began in.
#define WMTK_LOG_FILE "data_app_v2_info.cpp"
#include "recording/raw_v2/data_app_v2_end_window.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/common/stream_name.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "recording/raw_v2/data_app_v2_plan.h"
#include "recording/raw_v2/data_app_v2_walk.h"
#include "v2_common_misc.h"

namespace wmtk::v2end {

namespace {

using wmtk::v2walk::type_text;

constexpr int kOk = WMTK_OK;
constexpr int kFail = WMTK_FILE_ERROR;
constexpr int64_t kLastBlockSearchFloor = 1023;

// A sample at either end of the recording: the structure it came from, its place there, and
// whether the conversion leaves it out (a sample of a damaged compressed block, or one whose
// clocks repeat a sample before it), and the device id its structure carries.
struct EndSample {
    int64_t pos;
    int index;
    bool dropped;
    host_stream_data_sample_t host;
    bool repeat = false;
    uint32_t id = 0;
    bool left_out() const { return dropped || repeat; }
};

// Decodes the samples of the compressed block at `pos` (at most a block's worth) and appends them
// to `out`. *damaged tells whether the block is damaged (BlockDecoder); its samples are then marked
// dropped.
void decode_block(const sd_card_compressed_data_samples_t& block, int64_t pos, uint32_t device_id,
                  std::vector<EndSample>& out, bool* damaged) {
    wmtk::v2times::BlockDecoder decoder(&block, true);
    const std::size_t first = out.size();
    filtered_data_sample_t sample;
    while (decoder.next(&sample)) {
        wmtk_log_debug("Decompressed a record: %d\n", decoder.decoded);
        wmtk_log_debug("HDO: wireless_sync_time_us   = %" PRIu64 "\n", sample.wireless_sync_time_us);
        wmtk_log_debug("HDO: microcontroller_time_us = %" PRIu64 "\n", sample.microcontroller_time_us);
        host_stream_data_sample_t host{};
        host.device_id = device_id;
        host.data_sample = sample;
        out.push_back(EndSample{pos, decoder.decoded - 1, false, host});
        out.back().id = block.device_id;
    }
    *damaged = decoder.damaged();
    if (*damaged) {
        for (std::size_t k = first; k < out.size(); ++k) out[k].dropped = true;
    }
}

// Reads the samples of the DATA or DATA_COMPRESSED structure at `pos` and appends them to `out`;
// *damaged as for decode_block. False when the structure cannot be read.
bool read_samples(const EndReader& w, int64_t pos, std::vector<EndSample>& out, bool* damaged) {
    *damaged = false;
    if (f_lseek(w.fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return false;
    }
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    host_stream_data_sample_t host{};
    if (!sdcard_next_read_sample(w.fh, &host, block.get(), &w.header, &scratch, nullptr)) return false;
    const sd_card_data_header_t h = block->header;
    const std::size_t before = out.size();
    if (h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED && h.magic_number != 0) {
        decode_block(*block, pos, w.info->device_info.device_id, out, damaged);
    } else {
        out.push_back(EndSample{pos, 0, false, host});
        out.back().id = host.device_id;
    }
    w.work.decoded += out.size() - before;
    return true;
}

// The DATA and DATA_COMPRESSED structures of the block at `block` that lie wholly in the file, in
// file order. A structure the end of the file cuts (its header or its body) is no candidate: its
// start goes to *cut_at. -2 on a failed seek, else 0.
int scan_block(FILE* fh, int64_t block, int64_t file_size, std::vector<int64_t>& candidates, int64_t* cut_at) {
    candidates.clear();
    for (int64_t o = 0; block >= 0 && o < SAMPLE_DATA_BLOCK_SIZE && block + o < file_size;) {
        if (f_lseek(fh, block + o) != 0) {
            wmtk_log_error("Failed to seek to target position in data file.\n");
            return -2;
        }
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_read(fh, &h, sizeof h, &got) != 0) {
            wmtk_log_error(
                "Failed to read 2001 sd block header, wrong size. Expected %d but only read back %d "
                "bytes\n",
                static_cast<int>(sizeof h), static_cast<int>(got));
            if (block + o + static_cast<int64_t>(sizeof h) > file_size) *cut_at = block + o;
            break;
        }
        wmtk_log_debug("Reading data file at position %" PRId64 "\n", block + o);
        wmtk_log_debug("  Header data type=%u (%s), size=%u\n", h.structure_type, type_text(h.structure_type),
                       static_cast<unsigned>(h.payload_size));
        if (h.payload_size <= sizeof h) {
            wmtk_log_error(
                "Failed to read 2001 sd block header, wrong size. Expected size > %u, but size reported "
                "in file is %u\n",
                static_cast<unsigned>(sizeof h), static_cast<unsigned>(h.payload_size));
            break;
        }
        const bool sample =
            h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED;
        if (block + o + h.payload_size > file_size) {
            if (h.magic_number == SD_STRUCTURE_MAGIC_NUMBER && o + h.payload_size <= SAMPLE_DATA_BLOCK_SIZE) {
                *cut_at = block + o;
            }
            break;
        }
        if (sample) candidates.push_back(block + o);
        o += h.payload_size;
    }
    return 0;
}

double sample_rate_of(const EndReader& w) { return w.info->device_info.sample_rate; }

// The sample interval the conversion steps by, in whole microseconds (0 without a rate).
uint64_t sample_interval(const EndReader& w) {
    const unsigned rate = w.info->device_info.sample_rate;
    return rate > 0 ? static_cast<uint64_t>(1000000.0 / rate) : 0;
}

// The two clocks of every sample in `samples`, copied out of the packed samples before they are
// handed on by reference.
struct EndClocks {
    std::vector<uint64_t> sync, stm;
};
EndClocks end_clocks(const std::vector<EndSample>& samples) {
    EndClocks t;
    t.sync.reserve(samples.size());
    t.stm.reserve(samples.size());
    for (const EndSample& e : samples) {
        const uint64_t sync_time = e.host.data_sample.wireless_sync_time_us;
        const uint64_t mcu_time = e.host.data_sample.microcontroller_time_us;
        t.sync.push_back(sync_time);
        t.stm.push_back(mcu_time);
    }
    return t;
}

// The times a sample structure's header gives: its first sample's two clocks, its samples and, by
// its nominal step, its last sample's sync time. DATA and DATA_COMPRESSED structures keep the first
// sample's sync and microcontroller times at the same bytes.
struct HeadTimes {
    uint64_t sync, stm, last_sync;
    std::size_t samples;
};
// The sample structures of one sector held in `b` (`n` bytes of it read), in order: structures
// lie whole inside a sector; the walk stops at the first header that cannot start one.
void head_times(const uint8_t* b, std::size_t n, std::vector<HeadTimes>& out) {
    const auto le = [&](std::size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<std::size_t>(k)];
        return v;
    };
    for (std::size_t o = 0; o + 4 <= n;) {
        const std::size_t size = le(o, 2);
        if (size <= 4 || o + size > n) break;
        const uint8_t type = b[o + 2];
        if ((type == SD_STRUCTURE_TYPE_DATA || type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) && size >= 35) {
            HeadTimes t{le(o + 16, 8), le(o + 24, 8), le(o + 16, 8), 1};
            if (type == SD_STRUCTURE_TYPE_DATA_COMPRESSED && b[o + 34] > 1) {
                t.last_sync += static_cast<uint64_t>(static_cast<int16_t>(le(o + 32, 2))) * (b[o + 34] - 1u);
                t.samples = b[o + 34];
            }
            out.push_back(t);
        }
        o += size;
    }
}

// The samples the window at one end of the recording must hold (0: no more than it holds anyway),
// from the structure headers there (from sector `from` on, or back from it: `forward`), over the samples
// of an end window (data_app_v2_damaged_times.h). A step of both clocks alike that may cut a run
// off that end: kEndWindow, the samples of such a run and those beside it. Else a change of the
// offset between the clocks (a run another sensor recorded, which is judged by the samples on
// either side of it; a damaged time; a jump): twice the samples up to the farthest such change
// and those the rules at the end weigh beyond it, at most kEndWindow. Else 0. Reads headers only,
// no samples, and no more sectors than the window has samples.
std::size_t end_window_samples(const EndReader& w, int64_t from, bool forward, int64_t file_size) {
    const uint64_t interval = sample_interval(w);
    if (interval == 0) return 0;
    std::vector<HeadTimes> heads;
    std::vector<HeadTimes> sector;
    std::size_t samples = 0;
    uint8_t buffer[SAMPLE_DATA_BLOCK_SIZE];
    for (std::size_t n = 0;
         n < wmtk::v2times::kEndWindow && samples < wmtk::v2times::kEndWindow && from >= 0 && from < file_size; ++n) {
        unsigned int got = 0;
        const int64_t room = std::min<int64_t>(SAMPLE_DATA_BLOCK_SIZE, file_size - from);
        if (f_lseek(w.fh, from) != 0 || f_read(w.fh, buffer, static_cast<int>(room), &got) != 0) return 0;
        sector.clear();
        head_times(buffer, got, sector);
        for (const HeadTimes& t : sector) samples += t.samples;
        heads.insert(forward ? heads.end() : heads.begin(), sector.begin(), sector.end());
        from += forward ? SAMPLE_DATA_BLOCK_SIZE : -SAMPLE_DATA_BLOCK_SIZE;
    }
    const uint64_t bound = wmtk::v2times::end_gap_bound(interval);
    std::size_t before = heads.empty() ? 0 : heads.front().samples;  // the samples of heads[0] to heads[k - 1]
    std::size_t reach = 0;  // the samples from the end to the farthest change of the offset
    for (std::size_t k = 1; k < heads.size(); before += heads[k].samples, ++k) {
        const HeadTimes& a = heads[k - 1];
        const HeadTimes& b = heads[k];
        const int64_t offsets = wmtk::v2times::signed_difference(a.sync - a.stm, b.sync - b.stm);
        const int64_t step = wmtk::v2times::signed_difference(b.sync, a.last_sync);
        if (wmtk::v2times::magnitude(offsets) > wmtk::v2times::jump_tolerance(interval)) {
            reach = std::max(reach, forward ? before : samples - before);
        } else if (step <= 0 || static_cast<uint64_t>(step) > bound) {
            return wmtk::v2times::kEndWindow;
        }
    }
    if (reach == 0) return 0;
    // As many samples again beyond the farthest change: a run of another sensor's structures at the
    // end stays fewer than the recording's own in the windows, which take the id most carry.
    return std::min(wmtk::v2times::kEndWindow,
                    2 * reach + wmtk::v2times::kEndSamples + wmtk::v2times::kLongestEndPiece);
}

// Whether a piece at the start of the samples kept among `samples` may be cut off by a step of
// both clocks (data_app_v2_damaged_times.h): then more samples are needed to weigh it.
bool lead_piece_possible(const EndReader& w, const std::vector<EndSample>& samples) {
    const EndClocks clocks = end_clocks(samples);
    wmtk::v2times::KeptSamples kept;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].left_out()) kept.push_back(i);
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(clocks.sync, clocks.stm, kept, sample_rate_of(w));
    for (std::size_t k = 0; k + 1 < c.size() && k < wmtk::v2times::kLongestEndPiece; ++k) {
        if (wmtk::v2times::apart(c, k, k + 1)) return c.interval > 0;
    }
    return false;
}

// The samples the conversion's time pass meets first: from the first sample's structure on, until
// kEndSamples of them are kept (kEndWindow when a run at the start may be cut off: a step of both
// clocks among them, or among the structure headers of the window's samples; more when those
// headers show a change of the clocks' offset: end_window_samples) or the walk ends.
void collect_first_samples(const EndReader& w, int64_t file_size, std::vector<EndSample>& out) {
    if (w.first_pos < 0) return;
    // Steps and leaves samples out as the conversion does; its first pass says what it passed over.
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet);
    std::size_t kept = 0;
    int64_t pos = w.first_pos;
    const auto collect = [&](std::size_t target) {
        while (kept < target) {
            sd_card_data_header_t h{};
            unsigned int got = 0;
            if (f_lseek(w.fh, pos) != 0 || f_read(w.fh, &h, sizeof h, &got) != 0) return;
            const bool sample =
                h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED;
            if (sample && wmtk::v2walk::steppable(h, pos)) {
                const std::size_t before = out.size();
                bool damaged = false;
                if (read_samples(w, pos, out, &damaged) && !damaged) {
                    for (std::size_t k = before; k < out.size(); ++k) {
                        const filtered_data_sample_t& s = out[k].host.data_sample;
                        out[k].repeat = !walk.take(pos, s.wireless_sync_time_us, s.microcontroller_time_us);
                        if (!out[k].repeat) ++kept;
                    }
                }
            }
            pos = walk.step(pos, h);
        }
    };
    collect(wmtk::v2times::kEndSamples);
    if (kept < wmtk::v2times::kEndSamples) return;
    if (lead_piece_possible(w, out)) {
        collect(wmtk::v2times::kEndWindow);
    } else {
        collect(end_window_samples(w, w.first_pos / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE, true, file_size));
    }
}

// Marks the samples whose clocks repeat a sample before them, as the conversion leaves them out;
// the number of samples kept.
template <typename It>
std::size_t mark_repeats(const EndReader& w, It begin, It end) {
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet, wmtk::v2walk::Walk::Behind::kRepeat);
    std::size_t kept = 0;
    for (It i = begin; i != end; ++i) {
        EndSample& e = *i;
        e.repeat = false;
        if (e.dropped) continue;
        const filtered_data_sample_t& s = e.host.data_sample;
        e.repeat = !walk.take(e.pos, s.wireless_sync_time_us, s.microcontroller_time_us);
        if (!e.repeat) ++kept;
    }
    return kept;
}

// The block the search for the last samples starts at: the one holding the end of the file, or the
// one before it when the end leaves no whole structure header in it.
int64_t last_search_block(int64_t file_size) {
    int64_t block = file_size % SAMPLE_DATA_BLOCK_SIZE == 0
                        ? file_size - SAMPLE_DATA_BLOCK_SIZE
                        : file_size / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE;
    if (block + static_cast<int64_t>(sizeof(sd_card_data_header_t)) >= file_size) block -= SAMPLE_DATA_BLOCK_SIZE;
    wmtk_log_debug("last_data_offset=%" PRId64 "\n", block);
    return block;
}

// The clocks of the last samples gathered: no more samples are kept than there are distinct ones.
using Distinct = std::set<std::pair<uint64_t, uint64_t>>;

// Holds the samples of an intact structure (in file order in `samples`) in `out`, which gathers
// the last samples last first; *kept counts the samples kept.
void hold_intact_samples(const EndReader& w, const std::vector<EndSample>& samples, std::vector<EndSample>& out,
                         Distinct& distinct, std::size_t target, std::size_t* kept) {
    // A sample whose clocks one gathered already holds is not held again: a sector
    // written again and again costs one pass and the memory of one copy. The copy held
    // is the last one (the values are the copy's; the times, all the end needs, are
    // the same).
    for (auto e = samples.rbegin(); e != samples.rend(); ++e) {
        // Copied out: the sample's fields are packed, and emplace takes references.
        const uint64_t mcu = e->host.data_sample.microcontroller_time_us;
        const uint64_t sync = e->host.data_sample.wireless_sync_time_us;
        if (distinct.emplace(mcu, sync).second) {
            out.push_back(*e);
            ++*kept;
        }
    }
    // A sample repeating one before it does not count; repeats are told in file order, so
    // the window is looked through again only once it may be full: once it holds enough
    // distinct samples (a sector written again and again adds none).
    if (*kept >= target && distinct.size() < target) {
        *kept = distinct.size();
    } else if (*kept >= target) {
        w.work.recounted += out.size();
        *kept = mark_repeats(w, out.rbegin(), out.rend());
    }
}

// The last samples that can be read, in file order: those of the DATA and DATA_COMPRESSED
// structures of the last blocks beyond the first 1024 bytes, back through the blocks until
// enough of them are kept (a piece at the end and the samples beside it, or more when the
// structure headers there show a run of more sectors that may be cut off or a change of the
// clocks' offset: end_window_samples) or the block `first_block` (where the first samples end) is
// reached. A recording cut inside a structure keeps every whole sample before the cut; the bytes
// from the cut on are ignored, with one warning when the walk reports a cut. 0, or kFail (logged)
// when no sample can be read.
[[nodiscard]] int collect_last_samples(const EndReader& w, int64_t file_size, int64_t first_block,
                                       std::vector<EndSample>& out) {
    int64_t block = last_search_block(file_size);
    int64_t cut_at = -1;
    // The end cuts a structure of the last block, or the 1 to 4 bytes the search starts before.
    if (file_size % SAMPLE_DATA_BLOCK_SIZE != 0 && file_size - block > SAMPLE_DATA_BLOCK_SIZE) {
        std::vector<int64_t> tail;
        if (scan_block(w.fh, block + SAMPLE_DATA_BLOCK_SIZE, file_size, tail, &cut_at) != 0) return kFail;
    }
    // Gathered last first, and turned round at the end: each structure's samples are read once and
    // placed once. Damaged samples after the last one kept stand between no two trusted samples,
    // so they are not held: a damaged tail of any length costs one pass and no memory.
    std::vector<int64_t> candidates;
    std::vector<EndSample> samples;
    std::size_t kept = 0;
    Distinct distinct;
    // A piece of a sector at the end and the samples beside it; a run of up to kEndRunSectors
    // sectors when the structure headers there show a step that may cut one off, and more samples
    // when they show a change of the clocks' offset.
    const std::size_t target = std::max(wmtk::v2times::kEndSamples + wmtk::v2times::kLongestEndPiece,
                                        end_window_samples(w, block, false, file_size));
    bool said = false;
    for (; block > kLastBlockSearchFloor; block -= SAMPLE_DATA_BLOCK_SIZE) {
        if (scan_block(w.fh, block, file_size, candidates, &cut_at) != 0) return kFail;
        // Last structure first, so that what is said of the last sample is said before it is found.
        for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
            wmtk_log_debug("Reading last data at offset %" PRId64 "\n", *c);
            samples.clear();
            bool damaged = false;
            if (!read_samples(w, *c, samples, &damaged)) {
                if (kept == 0) wmtk_log_error("Failed to read sample\n");
                continue;
            }
            if (damaged && kept == 0) {
                if (w.says_end_runs() && !said) {
                    // Its samples cannot be trusted, and the conversion leaves them out: the recording ends
                    // before it.
                    char name[wmtk::recording::kNameRoom];
                    wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                                     " is damaged; the last sample is taken before it\n",
                                     wmtk::recording::stream_name(w.fh, name, sizeof name), *c);
                }
                said = true;
                continue;
            }
            if (damaged) {
                out.insert(out.end(), samples.rbegin(), samples.rend());
            } else {
                hold_intact_samples(w, samples, out, distinct, target, &kept);
            }
        }
        if (kept >= target || (kept > 0 && block <= first_block)) break;
    }
    std::reverse(out.begin(), out.end());
    if (kept == 0) {
        wmtk_log_error("No data samples found in file\n");
        return kFail;
    }
    if (w.says_damage() && cut_at >= 0) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning("Recording '%s' ends in %" PRId64 " bytes past its last whole structure; they are ignored\n",
                         wmtk::recording::stream_name(w.fh, name, sizeof name), file_size - cut_at);
    }
    return kOk;
}

// What is said of first or last samples whose times are damaged, by the clock that still steps
// regularly.
struct PassedOver {
    const char* time;   // that disagrees (one sample; "s" is added for more)
    const char* clock;  // that steps regularly
    const char* taken;  // what the recording's end takes from the neighbouring sample
};
constexpr PassedOver kPassedOver[] = {
    {"sync time", " while the microcontroller clock steps regularly", "the times implied by "},
    {"microcontroller time", " while the sync clock steps regularly", "the times implied by "},
    {"sync and microcontroller time", "", ""},
};

// The first (`first`) or last sample of the recording among the end samples, by the rule of
// data_app_v2_damaged_times.h. A run of damaged times at that end takes its times from the
// neighbouring sample, whose times agree with the samples beside it. When one of the run's clocks
// steps regularly, the run's end sample keeps its values and gets the times the conversion mends
// it to (wmtk::v2times::mended_times). When neither clock can be trusted (the conversion
// leaves the run out), the run is passed over and the neighbouring sample ends the recording.
// Says so in a line naming the file and the bytes.
host_stream_data_sample_t end_sample(const EndReader& w, const wmtk::v2times::Clocks& c,
                                     const std::vector<EndSample>& samples, bool first,
                                     const wmtk::v2times::EndRuns& ends, bool ambiguous) {
    using wmtk::v2times::Trusted;
    const std::size_t m = c.size();
    const bool run = first ? ends.lead > 0 : ends.trail < m;
    const std::size_t end = first ? 0 : m - 1;
    if (!run) return samples[c.kept[end]].host;
    const wmtk::v2times::DamagedRun r = first ? wmtk::v2times::lead_run(ends) : wmtk::v2times::trail_run(ends, m);
    const std::size_t run_first = r.first;
    const std::size_t run_last = r.last;
    const std::size_t neighbour = r.neighbour;
    const Trusted trusted = r.trusted;
    const PassedOver& said = kPassedOver[static_cast<int>(trusted)];
    host_stream_data_sample_t host = samples[c.kept[trusted == Trusted::kNeither ? neighbour : end]].host;
    if (trusted != Trusted::kNeither) {
        const wmtk::v2times::Times t = wmtk::v2times::mended_times(c, r, end);
        host.data_sample.wireless_sync_time_us = t.sync;
        host.data_sample.microcontroller_time_us = t.stm;
    }
    if (w.says_end_runs()) {
        char name[wmtk::recording::kNameRoom];
        char samples_text[64];
        const std::size_t count = run_last - run_first + 1;
        const bool one = count == 1;
        const char* end_text = first ? "first" : "last";
        if (one) {
            std::snprintf(samples_text, sizeof samples_text, "%s sample (byte %" PRId64 ")", end_text,
                          samples[c.kept[run_first]].pos);
        } else {
            std::snprintf(samples_text, sizeof samples_text, "%s %zu samples (from byte %" PRId64 ")", end_text, count,
                          samples[c.kept[run_first]].pos);
        }
        wmtk_log_warning(
            "Recording '%s': the %s%s of its %s disagree%s with the samples %s %s%s; %s damaged, and "
            "the recording %s with %sthe sample at byte %" PRId64 "%s\n",
            wmtk::recording::stream_name(w.fh, name, sizeof name), said.time, one ? "" : "s", samples_text,
            one ? "s" : "", first ? "after" : "before", one ? "it" : "them", said.clock, one ? "it is" : "they are",
            first ? "starts" : "ends", said.taken, samples[c.kept[neighbour]].pos,
            ambiguous ? wmtk::v2times::kAmbiguousEnd : "");
    }
    return host;
}

// The first sample's microcontroller time places the whole recording (the epoch offset). A
// damaged microcontroller start time of the first structure that lies within the offsets'
// tolerance makes no run, yet would move every output time. When the sync clock steps from the
// first sample to the next structure's exactly (to the clocks' rounding and drift) while the
// microcontroller clock does not, though it does over the next structure, the first sample takes
// the microcontroller time the next structure's first sample implies, with a warning.
void place_first_sample(const EndReader& w, const wmtk::v2times::Clocks& c, const std::vector<bool>& starts,
                        const std::vector<EndSample>& samples, host_stream_data_sample_t* first) {
    const auto next_start = [&](std::size_t from) {
        std::size_t k = from + 1;
        while (k < c.size() && !starts[c.kept[k]]) ++k;
        return k;
    };
    const std::size_t e = next_start(0);
    const std::size_t e2 = e < c.size() ? next_start(e) : c.size();
    if (e2 >= c.size()) return;
    const auto off = [&](wmtk::ClockView clock, std::size_t j, std::size_t k) {
        const auto n = static_cast<double>(c.kept[k] - c.kept[j]);
        const auto step = static_cast<double>(wmtk::v2times::signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
        return std::make_pair(std::fabs(step - n * c.exact), wmtk::v2times::step_slack(n * c.exact));
    };
    const auto [sync_off, sync_slack] = off(c.sync, 0, e);
    const auto [mcu_off, mcu_slack] = off(c.stm, 0, e);
    const auto [after_off, after_slack] = off(c.stm, e, e2);
    if (sync_off > sync_slack || mcu_off <= mcu_slack || after_off > after_slack) return;
    const auto span = static_cast<uint64_t>(static_cast<double>(c.kept[e] - c.kept[0]) * c.exact);
    const uint64_t placed = c.stm[c.kept[e]] - span;
    const uint64_t own = first->data_sample.microcontroller_time_us;
    first->data_sample.microcontroller_time_us = placed;
    if (w.says_damage()) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning("Recording '%s': the microcontroller time of its first sample (byte %" PRId64 ") lies %" PRId64
                         " us from the time the structure after it implies while the sync clock steps regularly; "
                         "it is damaged, and the recording is placed by that time\n",
                         wmtk::recording::stream_name(w.fh, name, sizeof name), samples[c.kept[0]].pos,
                         wmtk::v2times::signed_difference(own, placed));
    }
}

// Leaves out of `kept` (positions of `samples`, whose clocks `clocks` holds) the runs another
// sensor recorded, as the conversion does (data_app_v2_damaged_times.h; the conversion says so).
// A run is judged by the samples on either side of it, so each window is judged on its own
// (`join`: the first sample of the window of last samples, or SIZE_MAX when the two windows meet):
// the samples beside the unread middle of the recording do not stand for those in it. The id
// most structures carry is taken over both windows. Without the first samples (`have_first`
// false) the window begins at no end of the recording.
void leave_out_other_sensors(const EndReader& w, std::vector<EndSample>& samples, const EndClocks& clocks,
                             wmtk::v2times::KeptSamples& kept, std::size_t join, bool have_first) {
    if (sample_interval(w) == 0) return;
    std::vector<std::pair<std::size_t, int64_t>> first;
    std::vector<uint32_t> ids;
    std::vector<bool> starts(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        starts[i] = samples[i].index == 0;
        if (i == 0 || samples[i].pos != samples[i - 1].pos) {
            first.emplace_back(i, samples[i].pos);
            ids.push_back(samples[i].id);
        }
    }
    const wmtk::v2times::Structures structures{first, ids};
    const auto judge = [&](std::size_t from, std::size_t to, wmtk::v2times::EndsOf ends) {
        const wmtk::v2times::KeptSamples part(kept.begin() + static_cast<std::ptrdiff_t>(from),
                                              kept.begin() + static_cast<std::ptrdiff_t>(to));
        const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(clocks.sync, clocks.stm, part, sample_rate_of(w));
        for (const wmtk::v2times::ForeignRun& r : wmtk::v2times::other_sensor_runs(c, starts, structures, ends)) {
            if (r.why == wmtk::v2times::ForeignRun::Why::kDamagedId) continue;
            for (std::size_t k = r.first; k <= r.last; ++k) samples[part[k]].dropped = true;
            wmtk_log_debug("Samples from byte %" PRId64 " are another sensor's; left out\n",
                           samples[part[r.first]].pos);
        }
    };
    const auto split = static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), join) - kept.begin());
    // Only the recording's own ends judge a run by one side: not the edges of the unread middle.
    judge(0, split, {have_first, split == kept.size()});
    judge(split, kept.size(), {split == 0 && have_first, true});
    std::erase_if(kept, [&](std::size_t i) { return samples[i].dropped; });
}

// Leaves out the pieces at the ends of `samples` that a step of both clocks cuts off, as the
// conversion does (data_app_v2_damaged_times.h), before a sample behind the latest one is taken
// for a stale one: a piece of a later recording at the start would make every sample after it
// look stale. The samples kept are those the conversion's walk keeps (exact repeats left out). A
// line says so. Without the first samples there is no start to cut. The pieces out of place
// inside the windows are left out as well, quietly (the conversion says so).
void leave_out_end_pieces(const EndReader& w, std::vector<EndSample>& samples, bool have_first, std::size_t join) {
    const EndClocks clocks = end_clocks(samples);
    const std::vector<uint64_t>& sync = clocks.sync;
    const std::vector<uint64_t>& stm = clocks.stm;
    wmtk::v2times::KeptSamples kept;
    wmtk::v2walk::Walk walk("", sample_interval(w), wmtk::v2walk::Report::kQuiet);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].dropped && walk.take(samples[i].pos, sync[i], stm[i])) kept.push_back(i);
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, sample_rate_of(w));
    const std::size_t join_at =
        static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), join) - kept.begin());
    wmtk::v2times::EndPieces e = wmtk::v2times::end_pieces(c, join < samples.size() ? join_at : SIZE_MAX);
    if (!have_first) e.lead = 0;
    const auto leave_out = [&](std::size_t first, std::size_t last, std::size_t rest, const char* end) {
        for (std::size_t k = first; k <= last; ++k) samples[kept[k]].dropped = true;
        if (!w.says_end_runs()) return;
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning(
            "Recording '%s': its %s %zu samples (from byte %" PRId64
            ") lie apart from the rest of the recording on both clocks alike: a piece of another "
            "recording or out of its place, left out; the recording %s with the sample at byte %" PRId64 "\n",
            wmtk::recording::stream_name(w.fh, name, sizeof name), end, last - first + 1, samples[kept[first]].pos,
            std::strcmp(end, "first") == 0 ? "starts" : "ends", samples[kept[rest]].pos);
    };
    if (e.lead > 0) leave_out(0, e.lead - 1, e.lead, "first");
    if (e.trail < kept.size()) leave_out(e.trail, kept.size() - 1, e.trail - 1, "last");
    std::erase_if(kept, [&](std::size_t i) { return samples[i].dropped; });
    leave_out_other_sensors(w, samples, clocks, kept, join, have_first);
    // Pieces inside the windows: the conversion's own plan, run on the window's clocks, places or
    // leaves out (the conversion says so) the same ones.
    const wmtk::v2times::Clocks inner = wmtk::v2times::clocks_at_rate(sync, stm, kept, sample_rate_of(w));
    if (inner.interval == 0) return;
    const wmtk::v2plan::Plan plan = wmtk::v2plan::make_plan(inner);
    for (const wmtk::v2times::Placed& placed : plan.pieces) {
        const wmtk::v2times::Piece& p = placed.piece;
        if (placed.placed) continue;
        for (std::size_t k = p.first; k <= p.last; ++k) samples[kept[k]].dropped = true;
        wmtk_log_debug("Samples from byte %" PRId64 " lie %s on both clocks alike; left out\n",
                       samples[kept[p.first]].pos, p.behind ? "behind the samples before them" : "elsewhere in time");
    }
    if (plan.in_file_order()) return;
    // The kept samples take the plan's time order in the places they held, so that the ends are the
    // first and the last in time.
    std::vector<EndSample> ordered;
    for (const wmtk::v2plan::Stretch& s : plan.order) {
        for (std::size_t k = s.first; k <= s.last; ++k) {
            if (!samples[kept[k]].dropped) ordered.push_back(samples[kept[k]]);
        }
    }
    std::size_t next = 0;
    for (const std::size_t k : kept) {
        if (!samples[k].dropped) samples[k] = ordered[next++];
    }
}

// The first and last sample of the recording from the samples at its ends (`have_first`: the
// walk found a first sample, and `samples` begins with the first samples); *last and *first.
void take_end_samples(const EndReader& w, std::vector<EndSample>& samples, bool have_first,
                      host_stream_data_sample_t* first, host_stream_data_sample_t* last) {
    EndClocks clocks = end_clocks(samples);
    std::vector<uint64_t>& sync = clocks.sync;
    std::vector<uint64_t>& stm = clocks.stm;
    wmtk::v2times::KeptSamples kept;
    std::vector<bool> starts;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        starts.push_back(samples[i].index == 0);
        if (!samples[i].left_out()) kept.push_back(i);
    }
    const unsigned rate = w.info->device_info.sample_rate;
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, rate);
    wmtk::v2times::EndRuns ends;
    wmtk::v2times::EndEvidence evidence;
    ends.trail = kept.size();
    // Without a rate there is no interval to step by; the count refuses such a recording.
    if (rate > 0) {
        // A block whose nominal step is damaged is re-timed as the conversion re-times it; only the
        // last block bounds the recording by a stepped time.
        for (const wmtk::v2times::SteppedBlock& b : wmtk::v2times::damaged_steps(c, starts)) {
            for (std::size_t k = b.first + 1; k <= b.last; ++k) {
                const wmtk::v2times::Times t = wmtk::v2times::restepped(c, b, k);
                sync[kept[k]] = t.sync;
                stm[kept[k]] = t.stm;
                samples[kept[k]].host.data_sample.wireless_sync_time_us = t.sync;
                samples[kept[k]].host.data_sample.microcontroller_time_us = t.stm;
            }
            if (b.last + 1 == kept.size() && w.says_end_runs()) {
                char name[wmtk::recording::kNameRoom];
                wmtk_log_warning("Recording '%s': the samples of its last block (byte %" PRId64 ") step by %" PRId64
                                 " us on both clocks while the samples before them step by one sample interval: "
                                 "the block's nominal step is damaged, and the recording ends with the times that "
                                 "interval implies\n",
                                 wmtk::recording::stream_name(w.fh, name, sizeof name), samples[kept[b.first]].pos,
                                 b.step);
            }
        }
        ends = wmtk::v2times::end_runs(c, starts, &evidence);
    }
    if (!have_first) ends.lead = 0;
    if (have_first) {
        *first = end_sample(w, c, samples, true, ends, evidence.lead_ambiguous);
        if (ends.lead == 0 && rate > 0) place_first_sample(w, c, starts, samples, first);
    }
    *last = end_sample(w, c, samples, false, ends, evidence.trail_ambiguous);
}

// The samples of the first sector from `sector` on (up to, not including, sector `end`) that holds
// samples that decode, in order; none when there is none.
std::vector<EndSample> sector_samples(const EndReader& w, int64_t sector, int64_t end, int64_t file_size) {
    std::vector<EndSample> out;
    std::vector<int64_t> candidates;
    for (; sector < end && out.empty(); ++sector) {
        int64_t cut_at = -1;
        if (scan_block(w.fh, sector * SAMPLE_DATA_BLOCK_SIZE, file_size, candidates, &cut_at) != 0) break;
        for (const int64_t c : candidates) {
            std::vector<EndSample> got;
            bool damaged = false;
            if (read_samples(w, c, got, &damaged) && !damaged) out.insert(out.end(), got.begin(), got.end());
        }
    }
    return out;
}

}  // namespace

int check_first_sample(const EndReader& w, off_t pos, uint8_t type) {
    if (f_lseek(w.fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return kFail;
    }
    std::vector<EndSample> samples;
    bool damaged = false;
    if (!read_samples(w, pos, samples, &damaged)) {
        wmtk_log_error(type == SD_STRUCTURE_TYPE_DATA ? "Failed to read sample\n"
                                                      : "Failed to read compressed record\n");
        return 1;
    }
    if (damaged || samples.empty()) {
        char name[wmtk::recording::kNameRoom];
        if (damaged ? w.says_end_runs() : w.says_damage()) {
            wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                             " is damaged; the first sample is taken after it\n",
                             wmtk::recording::stream_name(w.fh, name, sizeof name), static_cast<int64_t>(pos));
        }
        return 1;
    }
    return kOk;
}

int take_ends(const EndReader& w, int64_t file_size, Ends* ends) {
    std::vector<EndSample> samples;
    collect_first_samples(w, file_size, samples);
    const bool have_first = !samples.empty();
    const int64_t first_block =
        have_first ? samples.back().pos / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE : kLastBlockSearchFloor;
    std::vector<EndSample> last_samples;
    if (collect_last_samples(w, file_size, first_block, last_samples) != kOk) return kFail;
    // The two ends overlap in a short recording: the last samples continue after the first ones.
    const auto after_first = [&](const EndSample& s) {
        return !have_first || s.pos > samples.back().pos ||
               (s.pos == samples.back().pos && s.index > samples.back().index);
    };
    // Whole sectors between the two windows were not read: the step between them cuts nothing.
    std::size_t join = SIZE_MAX;
    if (have_first && !last_samples.empty() &&
        last_samples.front().pos / SAMPLE_DATA_BLOCK_SIZE > first_block / SAMPLE_DATA_BLOCK_SIZE + 1) {
        join = samples.size();
    }
    for (const EndSample& s : last_samples) {
        if (after_first(s)) samples.push_back(s);
    }
    w.work.held = samples.size();
    leave_out_end_pieces(w, samples, have_first, join);
    if (mark_repeats(w, samples.begin(), samples.end()) == 0) {
        wmtk_log_error("No data samples found in file\n");
        return kFail;
    }
    ends->have_first = have_first;
    take_end_samples(w, samples, have_first, &ends->first, &ends->last);
    return kOk;
}

bool microcontroller_started_again(const EndReader& w, const filtered_data_sample_t& first,
                                   const filtered_data_sample_t& last, int64_t file_size) {
    const uint64_t interval = sample_interval(w);
    const uint64_t tolerance = wmtk::v2times::jump_tolerance(interval);
    const auto offset = [](const filtered_data_sample_t& x) {
        return wmtk::v2times::signed_difference(x.wireless_sync_time_us, x.microcontroller_time_us);
    };
    const int64_t origin = offset(first);
    const auto agrees = [&](const EndSample& e) {
        return wmtk::v2times::distance(offset(e.host.data_sample), origin) <= tolerance;
    };
    if (interval == 0 || w.first_pos < 0 || wmtk::v2times::distance(offset(last), origin) <= tolerance) return false;
    int64_t lo = w.first_pos / SAMPLE_DATA_BLOCK_SIZE;  // its first samples agree
    int64_t hi = (file_size - 1) / SAMPLE_DATA_BLOCK_SIZE + 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const std::vector<EndSample> got = sector_samples(w, mid, hi, file_size);
        if (!got.empty() && agrees(got.front())) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    std::vector<EndSample> around = sector_samples(w, lo, lo + 1, file_size);
    const std::vector<EndSample> after = sector_samples(w, lo + 1, lo + 2, file_size);
    around.insert(around.end(), after.begin(), after.end());
    for (std::size_t k = 1; k < around.size(); ++k) {
        if (!agrees(around[k - 1]) || agrees(around[k])) continue;
        const filtered_data_sample_t& a = around[k - 1].host.data_sample;
        const filtered_data_sample_t& b = around[k].host.data_sample;
        const auto regular = [&](uint64_t from, uint64_t to) {
            return wmtk::v2times::distance(wmtk::v2times::signed_difference(to, from),
                                           static_cast<int64_t>(interval)) <= tolerance;
        };
        return regular(a.wireless_sync_time_us, b.wireless_sync_time_us) &&
               !regular(a.microcontroller_time_us, b.microcontroller_time_us);
    }
    return false;
}

}  // namespace wmtk::v2end
