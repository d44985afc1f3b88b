// The walk over the structures of a second-generation recording.
#include "recording/raw_v2/data_app_v2_walk.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_logging.h"
#include "recording/raw_v2/data_app_v2_damaged_times.h"
#include "v2_compression.h"

namespace wmtk::v2walk {

using wmtk::v2times::magnitude;

bool starts_file_header(const sd_card_data_header_t& h, int64_t pos) {
    static_assert(sizeof h == 4);
    unsigned char head[sizeof h];
    std::memcpy(head, &h, sizeof h);
    return pos % SAMPLE_DATA_BLOCK_SIZE == 0 && std::memcmp(head, FILE_HEADER_VERSION_STRING, sizeof head) == 0;
}

bool steppable(const sd_card_data_header_t& h, int64_t pos) {
    const int64_t size = h.payload_size;
    return size >= static_cast<int64_t>(sizeof h) && size <= SD_STRUCTURE_MAX_SIZE &&
           pos / SAMPLE_DATA_BLOCK_SIZE == (pos + size - 1) / SAMPLE_DATA_BLOCK_SIZE;
}

namespace {

// The fields of the file header two joined recordings agree in, by their bytes in the header, and
// the words for a header that differs there.
struct JoinField {
    std::size_t offset, length;
    const char* differs;
};
using FileHeader = sd_card_file_structure_header_t;
using HeaderV2 = sd_card_file_structure_header_v2_0_t;
constexpr std::size_t kV2 = offsetof(FileHeader, data);
constexpr JoinField kJoinFields[] = {
    {offsetof(FileHeader, file_version_string), FILE_HEADER_VERSION_STRING_LENGTH, "version"},
    {offsetof(FileHeader, structure_version), sizeof(uint16_t), "header version"},
    // The format and the raw and SI readings each DATA structure holds.
    {kV2 + offsetof(HeaderV2, file_format), 3, "sample layout"},
    {kV2 + offsetof(HeaderV2, hardware_id), sizeof(uint32_t), "hardware id"},
    {kV2 + offsetof(HeaderV2, monitor_id), sizeof(uint32_t), "device id"},
    {kV2 + offsetof(HeaderV2, monitor_type), sizeof(uint32_t), "sensor type"},
};

}  // namespace

const char* joined_header_differs(const sd_card_file_structure_header_t& first,
                                  const sd_card_file_structure_header_t& later) {
    const auto* a = reinterpret_cast<const unsigned char*>(&first);
    const auto* b = reinterpret_cast<const unsigned char*>(&later);
    for (const JoinField& f : kJoinFields) {
        if (std::memcmp(a + f.offset, b + f.offset, f.length) != 0) return f.differs;
    }
    return nullptr;
}

void Walk::say(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    (void)wmtk_log_level3(report_ == Report::kWarn ? WMTK_LL_WARNING : WMTK_LL_DEBUG, true, nullptr, 0, fmt, args);
    va_end(args);
}

int64_t Walk::step_header(int64_t pos) {
    // Bytes passed over before it end there.
    if (skipped_bytes_ > 0) report_skip(false, 0, 0);
    const char* name = file_name_.c_str();
    sd_card_file_structure_header_t later{};
    if (file_ == nullptr || f_lseek(file_, pos) != 0 || !sdcard_read_file_header(file_, &later)) {
        say("Recording '%s': the sector at byte %" PRId64
            " starts with a file header (\"%.4s\"): another recording's file is joined on there; the header is "
            "passed over, and the samples after it are read on\n",
            name, pos, FILE_HEADER_VERSION_STRING);
        return next_boundary(pos);
    }
    if (const char* differs = joined_header_differs(own_, later)) {
        const int64_t size = f_size(file_);
        say("Recording '%s': the sector at byte %" PRId64
            " holds the file header (\"%.8s\") of a recording that differs from this file's in its %s: the "
            "recording ends there, and the %" PRId64 " bytes from it are not read\n",
            name, pos, later.file_version_string, differs, size > pos ? size - pos : 0);
        ended_ = true;
        return pos;
    }
    ++joins_;
    joined_ = later;
    say("Recording '%s': the sector at byte %" PRId64
        " holds the file header (\"%.8s\") of another recording of this sensor with the same settings, joined on; "
        "the samples of both are converted at their times\n",
        name, pos, later.file_version_string);
    return pos + static_cast<int64_t>(sizeof later);
}

bool Walk::whole(const sd_card_data_header_t& h, int64_t pos) const { return steppable(h, pos - grid_); }

int64_t Walk::find_joined_header(int64_t from, int64_t to, sd_card_file_structure_header_t* found) {
    constexpr std::size_t kMark = FILE_HEADER_VERSION_STRING_LENGTH;
    const int64_t size = f_size(file_);
    const int64_t end = std::min(to + static_cast<int64_t>(kMark) - 1, size);
    if (from < 0 || end - from < static_cast<int64_t>(kMark) || end - from > 4 * SAMPLE_DATA_BLOCK_SIZE) return -1;
    unsigned char bytes[4 * SAMPLE_DATA_BLOCK_SIZE];
    unsigned int got = 0;
    if (f_lseek(file_, from) != 0 || f_read(file_, bytes, static_cast<int>(end - from), &got) != 0 ||
        got != static_cast<unsigned int>(end - from))
        return -1;
    const unsigned char* mark = reinterpret_cast<const unsigned char*>(FILE_HEADER_VERSION_STRING);
    for (std::size_t i = 0; i + kMark <= got; ++i) {
        const int64_t at = from + static_cast<int64_t>(i);
        // A header on the grid is met by the walk itself.
        if ((at - grid_) % SAMPLE_DATA_BLOCK_SIZE == 0 || std::memcmp(bytes + i, mark, kMark) != 0) continue;
        // Eight bytes can lie among samples; a whole header that agrees with the file's own in the
        // version, the layout, the hardware and the device cannot.
        if (f_lseek(file_, at) == 0 && sdcard_read_file_header(file_, found) &&
            joined_header_differs(own_, *found) == nullptr)
            return at;
    }
    return -1;
}

int64_t Walk::step_off_grid(int64_t pos) {
    // A file cut short ends inside its last sector, and the structure that ran on into the header
    // may end in the next: the header lies in the sector of `pos` or the one before it.
    const int64_t to = boundary(pos);
    const int64_t from = std::max(to - 2 * SAMPLE_DATA_BLOCK_SIZE, searched_to_);
    searched_to_ = std::max(searched_to_, to);
    sd_card_file_structure_header_t later{};
    const int64_t at = find_joined_header(from, to, &later);
    if (at < 0) return -1;
    // Bytes passed over before it end there.
    if (skipped_bytes_ > 0) report_skip(false, 0, 0);
    for (auto it = stepped_.rbegin(); it != stepped_.rend() && it->second > at; ++it) cut_by_join_ = it->first;
    stepped_.clear();
    ++joins_;
    joined_ = later;
    grid_ = at;
    searched_to_ = at + static_cast<int64_t>(sizeof later);
    say("Recording '%s': the file header (\"%.8s\") at byte %" PRId64
        ", inside a sector, is that of another recording of this sensor with the same settings, joined on after "
        "the file before it was cut short; its sectors are counted from it, and the samples of both are converted "
        "at their times\n",
        file_name_.c_str(), later.file_version_string, at);
    return searched_to_;
}

int64_t Walk::step(int64_t pos, const sd_card_data_header_t& h) {
    cut_by_join_ = -1;
    if (whole(h, pos)) {
        // A few sectors of structures are enough to find those a header found after them cuts.
        if (stepped_.size() >= 256) stepped_.erase(stepped_.begin(), stepped_.begin() + 128);
        stepped_.emplace_back(pos, pos + h.payload_size);
        return pos + h.payload_size;
    }
    if (starts_file_header(h, pos - grid_)) {
        stepped_.clear();
        searched_to_ = std::max(searched_to_, pos + static_cast<int64_t>(sizeof(sd_card_file_structure_header_t)));
        return step_header(pos);
    }
    if (file_ != nullptr) {
        if (const int64_t joined = step_off_grid(pos); joined >= 0) return joined;
    }
    const int64_t next = boundary(pos);
    wmtk_log_debug("Structure at byte %" PRId64 " (type %u, size %u) cannot be stepped over; going on at byte %" PRId64
                   "\n",
                   pos, static_cast<unsigned>(h.structure_type), static_cast<unsigned>(h.payload_size), next);
    const bool zero = h.payload_size == 0 && h.structure_type == 0 && h.magic_number == 0;
    if (skipped_bytes_ == 0) {
        skip_from_ = pos;
        zero_filled_ = true;
    }
    zero_filled_ = zero_filled_ && zero;
    skipped_bytes_ += next - pos;
    return next;
}

namespace {

// The kinds of the walk's warnings, for the lines summed where a kind repeats.
constexpr wmtk::recording::LineKind kSkipped{"runs of bytes that hold no structure that can be read, passed over",
                                             false};
constexpr wmtk::recording::LineKind kRepeated{"runs of samples that repeat samples read before, left out", false};

// Whole sample intervals from `a` to `b` less one: the samples missing between two samples.
int64_t missing_between(uint64_t a, uint64_t b, uint64_t interval) {
    if (b <= a || interval == 0) return -1;
    const double steps = std::round(static_cast<double>(b - a) / static_cast<double>(interval));
    return steps >= 1.0 && steps < 9.2e18 ? static_cast<int64_t>(steps) - 1 : -1;
}

}  // namespace

void Walk::report_skip(bool have_after, uint64_t sync_us, uint64_t mcu_us) {
    // Counted by the microcontroller clock, which only counts; by the sync clock when it went back.
    int64_t lost = -1;
    if (have_last_ && have_after) {
        lost = missing_between(last_mcu_, mcu_us, interval_);
        if (lost < 0) lost = missing_between(last_sync_, sync_us, interval_);
    }
    // No structure holds more samples a byte than a full compressed one: a count beyond what the
    // bytes could hold was taken from samples on either side that are not the same recording's
    // (another sensor's, or another recording's), and counts nothing. The samples there are said
    // lost uncounted; the gap between the recording's own samples is said where time joins them.
    const int64_t could_hold = (skipped_bytes_ / SD_CARD_COMPRESSED_HEAD_SIZE + 1) * COMPRESSED_RECORD_MAX_SAMPLES;
    if (lost > could_hold) lost = -1;
    skip_counted_ = lost >= 0;
    skip_lost_ = lost > 0 ? static_cast<uint64_t>(lost) : 0;
    const char* file = file_name_.c_str();
    // Zeros after the last structure of the recording are no damage.
    const bool zero_end = !have_after && zero_filled_;
    if (report_ == Report::kQuiet || lost == 0 || zero_end) {
        wmtk_log_debug("Recording '%s': %" PRId64 " bytes from byte %" PRId64
                       " hold no structure that can be read; passed over, %" PRId64 " samples lost\n",
                       file, skipped_bytes_, skip_from_, lost);
    } else if (lost > 0) {
        if (lines_.take(kSkipped, skip_from_, static_cast<uint64_t>(lost))) {
            wmtk_log_warning("Recording '%s': %" PRId64 " bytes from byte %" PRId64
                             " hold no structure that can be read; they are passed over, and %" PRId64
                             " sample%s lost\n",
                             file, skipped_bytes_, skip_from_, lost, lost == 1 ? " is" : "s are");
        }
    } else {
        // Before the first sample they may have held the last leading structures or samples.
        wmtk_log_warning("Recording '%s': %" PRId64 " bytes from byte %" PRId64
                         " hold no structure that can be read; they are passed over, and %s %s lost\n",
                         file, skipped_bytes_, skip_from_, have_last_ ? "the samples there" : "what they held",
                         have_last_ ? "are" : "is");
    }
    skipped_bytes_ = 0;
    skip_from_ = -1;
}

void Walk::report_repeats() {
    if (repeats_ == 0) return;
    const char* level_text = "Recording '%s': %zu sample%s from byte %" PRId64
                             " repeat%s samples read before (a sector or part of the file written again, or a stale "
                             "one); left out\n";
    if (report_ == Report::kWarn) {
        if (lines_.take(kRepeated, repeat_from_)) {
            wmtk_log_warning(level_text, file_name_.c_str(), repeats_, repeats_ == 1 ? "" : "s", repeat_from_,
                             repeats_ == 1 ? "s" : "");
        }
    } else {
        wmtk_log_debug(level_text, file_name_.c_str(), repeats_, repeats_ == 1 ? "" : "s", repeat_from_,
                       repeats_ == 1 ? "s" : "");
    }
    repeats_ = 0;
    repeat_from_ = -1;
}

std::size_t Walk::ordered_at_or_before(std::size_t index) const {
    const auto gap =
        std::upper_bound(gaps_.begin(), gaps_.end(), index, [](std::size_t v, const Gap& g) { return v < g.first; });
    if (gap == gaps_.begin() || index >= std::prev(gap)->end) return index;
    // Gaps are merged where they meet: the index before one is an ordered sample.
    const std::size_t first = std::prev(gap)->first;
    return first == 0 ? kNone : first - 1;
}

bool Walk::ordered_holds(const Key& key) const {
    // The clocks of the ordered sample at or before an index rise with the index: the first index
    // where they reach `key` is the ordered sample that holds it, if any does.
    std::size_t lo = 0;
    std::size_t hi = decided_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t k = ordered_at_or_before(mid);
        if (k != kNone && key_of(k) < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == decided_) return false;
    const std::size_t k = ordered_at_or_before(lo);
    return k != kNone && key_of(k) == key;
}

Walk::Verdict Walk::judge(int64_t pos, const Key& key) {
    const uint64_t mcu_us = key.first;
    const uint64_t sync_us = key.second;
    const bool have_ordered = latest_ordered_ != kNone;
    // The ordered samples end with the latest one; the earliest leads either record.
    const bool in_order = !have_ordered || key_of(latest_ordered_) < key;
    const bool repeat = !in_order && (ordered_holds(key) || out_of_order_holds(key));
    // Both clocks behind the latest sample by the same time, but not before the earliest: a sample
    // from among those read, read again where the sample it repeats was not read (a stale sector at
    // the end, for a reader of the recording's ends).
    const auto behind = [&] {
        if (behind_ != Behind::kRepeat || !have_ordered) return false;
        const Key latest = key_of(latest_ordered_);
        const uint64_t first = key_of(first_ordered_).first;
        const uint64_t earliest = out_of_order_.empty() ? first : std::min(first, out_of_order_.begin()->first.first);
        return mcu_us >= earliest && mcu_us < latest.first && sync_us < latest.second &&
               magnitude(static_cast<int64_t>((latest.second - sync_us) - (latest.first - mcu_us))) <=
                   wmtk::v2times::jump_tolerance(interval_);
    };
    if (repeat || behind()) {
        if (repeats_ == 0) repeat_from_ = pos;
        ++repeats_;
        return Verdict::kRepeat;
    }
    report_repeats();
    if (skipped_bytes_ > 0) report_skip(true, sync_us, mcu_us);
    have_last_ = true;
    last_sync_ = sync_us;
    last_mcu_ = mcu_us;
    return in_order ? Verdict::kInOrder : Verdict::kOutOfOrder;
}

bool Walk::out_of_order_holds(const Key& key) const {
    const auto after = out_of_order_.upper_bound(key);
    if (after == out_of_order_.begin()) return false;
    const Run& r = std::prev(after)->second;
    // The first sample of the run whose clocks reach `key`.
    std::size_t lo = r.first;
    std::size_t hi = r.last + 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ooo_key(mid) < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo <= r.last && ooo_key(lo) == key;
}

void Walk::add_out_of_order(std::size_t index, const Key& key) {
    auto after = out_of_order_.upper_bound(key);
    if (after != out_of_order_.begin()) {
        Run& r = std::prev(after)->second;
        if (key < ooo_key(r.last)) {
            // Inside the run: it splits after the last sample whose clocks lie below `key`.
            std::size_t lo = r.first;
            std::size_t hi = r.last;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo + 1) / 2;
                if (ooo_key(mid) < key) {
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            const Run upper{lo + 1, r.last};
            r.last = lo;
            after = out_of_order_.emplace_hint(after, ooo_key(upper.first), upper);
        } else if (r.last + 1 == index) {
            r.last = index;
            return;
        }
    }
    out_of_order_.emplace_hint(after, key, Run{index, index});
}

bool Walk::take(int64_t pos, uint64_t sync_us, uint64_t mcu_us) {
    const Key key{mcu_us, sync_us};
    const Verdict v = judge(pos, key);
    if (v == Verdict::kInOrder) {
        own_sync_.push_back(sync_us);
        own_mcu_.push_back(mcu_us);
        latest_ordered_ = decided_++;
        if (first_ordered_ == kNone) first_ordered_ = latest_ordered_;
    } else if (v == Verdict::kOutOfOrder) {
        own_ooo_sync_.push_back(sync_us);
        own_ooo_mcu_.push_back(mcu_us);
        add_out_of_order(own_ooo_sync_.size() - 1, key);
    }
    return v != Verdict::kRepeat;
}

bool Walk::take(int64_t pos, std::size_t index) {
    const auto gap = [this](std::size_t first, std::size_t end) {
        if (first >= end) return;
        if (!gaps_.empty() && gaps_.back().end == first) {
            gaps_.back().end = end;
        } else {
            gaps_.push_back({first, end});
        }
    };
    gap(decided_, index);  // samples the walk was not given
    const Key key = key_of(index);
    const Verdict v = judge(pos, key);
    if (v == Verdict::kInOrder) {
        latest_ordered_ = index;
        if (first_ordered_ == kNone) first_ordered_ = index;
    } else {
        if (v == Verdict::kOutOfOrder) add_out_of_order(index, key);
        gap(index, index + 1);
    }
    decided_ = index + 1;
    return v != Verdict::kRepeat;
}

void Walk::finish() {
    report_repeats();
    if (skipped_bytes_ > 0) report_skip(false, 0, 0);
    lines_.flush();
}

}  // namespace wmtk::v2walk
