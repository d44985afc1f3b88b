// The span of a second-generation recording from its timeline. Log lines name the file the
// information began in.
#define WMTK_LOG_FILE "data_app_v2_info.cpp"
#include "recording/raw_v2/data_app_v2_info_span.h"

#include <cinttypes>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/common/stream_name.h"
#include "recording/common/wmtk_memory_input.h"
#include "recording/raw_v2/data_app_v2_timeline.h"

namespace wmtk::v2info {

namespace {

constexpr int kOk = WMTK_OK;
constexpr int kFail = WMTK_FILE_ERROR;
// Recordings up to this size are walked from a copy in memory (an hour of one sensor is ~12 MB).
constexpr std::size_t kMaxInMemoryInput = std::size_t{1} << 30;

using wmtk::v2times::Clocks;
using wmtk::v2times::Trusted;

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

// Says how a run of damaged times at the first (`first`) or last samples bounds the recording.
void report_end_run(const std::string& name, const std::vector<std::pair<std::size_t, int64_t>>& bytes,
                    const wmtk::v2timeline::EndRun& r, bool first) {
    const PassedOver& said = kPassedOver[static_cast<int>(r.trusted)];
    const bool one = r.count == 1;
    const char* end_text = first ? "first" : "last";
    const int64_t from = wmtk::v2timeline::byte_of(bytes, r.first);
    char samples_text[64];
    if (one) {
        std::snprintf(samples_text, sizeof samples_text, "%s sample (byte %" PRId64 ")", end_text, from);
    } else {
        std::snprintf(samples_text, sizeof samples_text, "%s %zu samples (from byte %" PRId64 ")", end_text, r.count,
                      from);
    }
    wmtk_log_warning(
        "Recording '%s': the %s%s of its %s disagree%s with the samples %s %s%s; %s damaged, and "
        "the recording %s with %sthe sample at byte %" PRId64 "%s\n",
        name.c_str(), said.time, one ? "" : "s", samples_text, one ? "s" : "", first ? "after" : "before",
        one ? "it" : "them", said.clock, one ? "it is" : "they are", first ? "starts" : "ends", said.taken,
        wmtk::v2timeline::byte_of(bytes, r.neighbour), r.ambiguous ? wmtk::v2times::kAmbiguousEnd : "");
}

// The first sample's microcontroller time places the whole recording (the epoch offset). A
// damaged microcontroller start time of the first structure that lies within the offsets'
// tolerance makes no run, yet would move every output time. When the sync clock steps from the
// first sample to the next structure's exactly (to the clocks' rounding and drift) while the
// microcontroller clock does not, though it does over the next structure, the first sample takes
// the microcontroller time the next structure's first sample implies, with a warning.
uint64_t placed_first_stm(const Clocks& c, const std::vector<bool>& starts, const std::string& name,
                          const std::vector<std::pair<std::size_t, int64_t>>& bytes, bool report) {
    const uint64_t own = c.stm[c.kept[0]];
    const auto next_start = [&](std::size_t from) {
        std::size_t k = from + 1;
        while (k < c.size() && !starts[c.kept[k]]) ++k;
        return k;
    };
    const std::size_t e = next_start(0);
    const std::size_t e2 = e < c.size() ? next_start(e) : c.size();
    if (e2 >= c.size() || c.kept[e] < c.kept[0] || c.kept[e2] < c.kept[e]) return own;
    const auto off = [&](wmtk::ClockView clock, std::size_t j, std::size_t k) {
        const auto n = static_cast<double>(c.kept[k] - c.kept[j]);
        const auto step = static_cast<double>(wmtk::v2times::signed_difference(clock[c.kept[k]], clock[c.kept[j]]));
        return std::make_pair(std::fabs(step - n * c.exact), wmtk::v2times::step_slack(n * c.exact));
    };
    const auto [sync_off, sync_slack] = off(c.sync, 0, e);
    const auto [mcu_off, mcu_slack] = off(c.stm, 0, e);
    const auto [after_off, after_slack] = off(c.stm, e, e2);
    if (sync_off > sync_slack || mcu_off <= mcu_slack || after_off > after_slack) return own;
    const auto span = static_cast<uint64_t>(static_cast<double>(c.kept[e] - c.kept[0]) * c.exact);
    const uint64_t placed = c.stm[c.kept[e]] - span;
    if (report) {
        wmtk_log_warning("Recording '%s': the microcontroller time of its first sample (byte %" PRId64 ") lies %" PRId64
                         " us from the time the structure after it implies while the sync clock steps regularly; "
                         "it is damaged, and the recording is placed by that time\n",
                         name.c_str(), wmtk::v2timeline::byte_of(bytes, c.kept[0]),
                         wmtk::v2times::signed_difference(own, placed));
    }
    return placed;
}

}  // namespace

int check_first_sample(FILE* fh, const sd_card_file_structure_header_t& header, off_t pos, uint8_t type,
                       wmtk::recording::InfoReport report) {
    if (f_lseek(fh, pos) != 0) {
        wmtk_log_error("Failed to seek to target position in data file.\n");
        return kFail;
    }
    const bool data = type == SD_STRUCTURE_TYPE_DATA;
    auto host = std::make_unique<host_stream_data_sample_t>();
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    sd_card_file_structure_header_t file_header = header;
    if (!sdcard_next_read_sample(fh, data ? host.get() : nullptr, data ? nullptr : block.get(), &file_header, &scratch,
                                 nullptr)) {
        wmtk_log_error(data ? "Failed to read sample\n" : "Failed to read compressed record\n");
        return 1;
    }
    if (data) return kOk;
    wmtk::v2times::BlockDecoder decoder(block.get(), true);
    filtered_data_sample_t sample;
    int n = 0;
    while (decoder.next(&sample)) {
        if (n++ > 0) continue;
        wmtk_log_debug("HDO: wireless_sync_time_us   = %" PRIu64 "\n", sample.wireless_sync_time_us);
        wmtk_log_debug("HDO: microcontroller_time_us = %" PRIu64 "\n", sample.microcontroller_time_us);
    }
    if (n > 0 && !decoder.damaged()) return kOk;
    // A damaged block is left out by the conversion too, which says so.
    if (report == wmtk::recording::InfoReport::kAll) {
        char name[wmtk::recording::kNameRoom];
        wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                         " is damaged; the first sample is taken after it\n",
                         wmtk::recording::stream_name(fh, name, sizeof name), static_cast<int64_t>(pos));
    }
    return 1;
}

namespace {

// Each press the walk met (its byte and the samples read before it) given the sample it goes with
// and that sample's sync time, before the decisions repair it.
void place_presses(wmtk::v2timeline::Held& held) {
    const std::size_t samples = held.sync.size();
    for (wmtk::v2timeline::Held::Press& p : held.presses) {
        p.sample = wmtk::v2timeline::press_sample(held.structure_bytes, samples, p.byte, p.before);
        p.unrepaired = p.sample < samples ? held.sync[p.sample] : 0;
    }
}

// Walks the recording at `fh` into `e` and decides on it into *d; a walk kept for the conversion
// (`held`) notes the presses it meets too. WMTK_OK, WMTK_FILE_ERROR or
// WMTK_MEMORY_ALLOCATION_ERROR.
[[nodiscard]] int walk_and_decide(FILE* fh, const sd_card_file_structure_header_t& header,
                                  const wmtk::v2timeline::Setting& setting, wmtk::v2timeline::Evidence& e,
                                  wmtk::v2timeline::Held* held, wmtk::v2timeline::Gathered* gathered,
                                  wmtk::v2timeline::Decided* d) {
    const auto note_press = [held](int64_t byte, std::size_t before) {
        try {
            held->presses.push_back({byte, before, SIZE_MAX, 0});
        } catch (const std::bad_alloc&) {
            return static_cast<int>(WMTK_MEMORY_ALLOCATION_ERROR);
        }
        return static_cast<int>(WMTK_OK);
    };
    // The walk seeks for every structure: a copy in memory serves those seeks without system calls
    // (a file too large for that is walked on the disk as it is). A stream without a file
    // descriptor is in memory already (the converter reads its information from its own copy),
    // and a second copy would double the conversion's peak memory.
    FILE* walked = fh;
    const auto walk = [&] {
        const auto data_start = static_cast<off_t>(sizeof header);
        if (held == nullptr) return wmtk::v2timeline::gather(walked, header, data_start, setting, e, gathered);
        return wmtk::v2timeline::gather(walked, header, data_start, setting, e, gathered, {}, note_press);
    };
    int st = fileno(fh) < 0 ? walk() : wmtk::recording::with_file_in_memory(&walked, kMaxInMemoryInput, walk);
    if (st != kOk) return st;
    if (held != nullptr) place_presses(*held);
    st = wmtk::v2timeline::decide(setting, e, d);
    if (st == kOk && held != nullptr) held->ready = true;
    return st;
}

}  // namespace

int read_span(FILE* fh, const sd_card_file_structure_header_t& header, double rate, wmtk::recording::InfoReport report,
              Span* span, wmtk::recording::InfoWork* work, wmtk::v2timeline::Held* held) {
    char name_room[wmtk::recording::kNameRoom];
    const std::string name = wmtk::recording::stream_name(fh, name_room, sizeof name_room);
    wmtk::v2timeline::OwnedEvidence own;  // when the read keeps nothing for a conversion
    wmtk::v2timeline::Evidence e = held != nullptr ? held->evidence() : own.evidence();
    const std::vector<bool>& starts = e.starts;
    const std::vector<std::pair<std::size_t, int64_t>>& bytes = e.structure_bytes;
    if (held != nullptr) held->lines.set_name(name);
    // Quiet: the conversion says what it decides, once; a read that keeps its walk and decisions
    // for the conversion says it as the conversion's own.
    const wmtk::v2timeline::Setting setting{
        name,
        rate,
        held != nullptr ? wmtk::v2walk::Report::kWarn : wmtk::v2walk::Report::kQuiet,
        held != nullptr ? &held->lines : nullptr,
        header.data.v2_0.monitor_id,
        wmtk::v2timeline::opened_at(header),
        fh,
        &header};
    wmtk::v2timeline::Gathered gathered;
    wmtk::v2timeline::Decided own_decided;
    wmtk::v2timeline::Decided& d = held != nullptr ? held->decided : own_decided;
    const int st = walk_and_decide(fh, header, setting, e, held, &gathered, &d);
    work->decoded = gathered.decoded;
    work->held = e.sync.size();
    if (st != kOk) return st;
    if (d.kept_count == 0) {
        wmtk_log_error("No data samples found in file\n");
        return kFail;
    }
    // The runs of damaged times and a damaged block at an end are said by a conversion itself.
    if (report == wmtk::recording::InfoReport::kAll) {
        if (d.lead.present) report_end_run(name, bytes, d.lead, true);
        if (d.trail.present) report_end_run(name, bytes, d.trail, false);
        if (gathered.damaged_tail >= 0) {
            wmtk_log_warning("Recording '%s': compressed block at byte %" PRId64
                             " is damaged; the last sample is taken before it\n",
                             name.c_str(), gathered.damaged_tail);
        }
    }
    if (report != wmtk::recording::InfoReport::kNone) {
        const off_t file_size = f_size(fh);
        if (gathered.cut_at >= 0 && file_size > gathered.cut_at) {
            wmtk_log_warning("Recording '%s' ends in %" PRId64
                             " bytes past its last whole structure; they are ignored\n",
                             name.c_str(), static_cast<int64_t>(file_size) - gathered.cut_at);
        }
    }
    // The first sample is placed by the first structures in time order: those of the plan's
    // stretches where it places samples elsewhere, up to the third structure's first sample (no
    // copy of every sample).
    wmtk::v2times::KeptSamples head;
    try {
        int started = 0;  // structures begun after the first sample
        const auto take = [&](std::size_t i) {
            if (!head.empty() && starts[i]) ++started;
            head.push_back(static_cast<uint32_t>(i));
            return started < 2;
        };
        bool more = true;
        for (std::size_t k = 0; more && d.plan.empty() && k < d.kept.size(); ++k) more = take(d.kept[k]);
        for (const wmtk::v2plan::Stretch& s : d.plan) {
            for (std::size_t i = s.first; more && i <= s.last; ++i) {
                if (!e.dropped[i]) more = take(i);
            }
        }
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, head, rate);
    span->first_sync = e.sync[d.first];
    span->last_sync = e.sync[d.last];
    span->first_stm = placed_first_stm(c, starts, name, bytes, report != wmtk::recording::InfoReport::kNone);
    span->last_stm = e.stm[d.last];
    return kOk;
}

}  // namespace wmtk::v2info
