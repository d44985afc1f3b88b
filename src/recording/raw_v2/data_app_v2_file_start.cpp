// The first samples of a second-generation recording judged by its file header.
#include "recording/raw_v2/data_app_v2_file_start.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wmtk::v2times {

namespace {

// Whether the run of positions 0 to `last` lies after a sample outside it across one of the
// recording's own clock events, a whole number of intervals on the clock that runs on over it: a
// restart (the sync clock runs on or steps ahead over the time the sensor was down, and the
// microcontroller clock reads one started again since) or a resynchronisation (the microcontroller
// clock runs on, the sync clock alone stepped, ahead), or over samples lost with no event between
// (the same offset, whole intervals on both clocks). The sample nearest before the run on that
// clock decides: the recording's part after the event or the loss, written first.
bool resumes_across_event(const Clocks& c, std::size_t last) {
    const auto whole = [&](uint64_t d) {
        const double n = std::round(static_cast<double>(d) / c.exact);
        const double slack = std::min(counted_slack(n, c.exact), static_cast<double>(c.tolerance));
        return n >= 1.0 && std::fabs(static_cast<double>(d) - n * c.exact) <= slack;
    };
    const uint64_t sync0 = c.sync[c.kept[0]], stm0 = c.stm[c.kept[0]];
    std::size_t by_sync = SIZE_MAX, by_stm = SIZE_MAX;
    for (std::size_t k = last + 1; k < c.size(); ++k) {
        const uint64_t sync = c.sync[c.kept[k]], stm = c.stm[c.kept[k]];
        if (sync < sync0 && (by_sync == SIZE_MAX || sync > c.sync[c.kept[by_sync]])) by_sync = k;
        if (stm < stm0 && (by_stm == SIZE_MAX || stm > c.stm[c.kept[by_stm]])) by_stm = k;
    }
    if (by_sync != SIZE_MAX) {
        const uint64_t before = c.stm[c.kept[by_sync]], step = sync0 - c.sync[c.kept[by_sync]];
        if (whole(step) && restarted_in_gap(before, stm0, step, c.tolerance, c.exact)) return true;
    }
    if (by_stm == SIZE_MAX || c.sync[c.kept[by_stm]] >= sync0 || !whole(stm0 - c.stm[c.kept[by_stm]])) return false;
    // Across a resynchronisation the offset differs; with the same offset the run lies on the
    // recording's own clocks after samples lost between (its part after them written first), the
    // sample nearest before it on the sync clock the same one.
    return !c.agree(by_stm, 0) || (by_sync == by_stm && whole(sync0 - c.sync[c.kept[by_sync]]));
}

}  // namespace

StartApart start_apart_from_header(const Clocks& c, const std::vector<bool>& starts, uint64_t file_mcu_us) {
    StartApart out;
    if (file_mcu_us == 0 || c.interval == 0 || c.size() < 3) return out;
    const uint64_t bound = end_gap_bound(c.interval);
    const uint64_t first = c.stm[c.kept[0]];
    if (first <= file_mcu_us + bound && first + bound >= file_mcu_us) return out;
    std::size_t last = 0;
    bool structures = false;
    while (last + 1 < c.size() && c.agree(last, last + 1)) {
        ++last;
        structures = structures || starts[c.kept[last]];
    }
    const std::size_t n = last + 1;
    if (!structures || n > kLongestEndRun || c.size() - n <= n ||
        !opened_by_header(c.stm[c.kept[n]], file_mcu_us, c.interval))
        return out;
    // The recording's own samples written first: they continue it elsewhere in the file.
    if (continues_elsewhere(c, 0, last) || resumes_across_event(c, last)) return out;
    out.found = true;
    out.last = last;
    return out;
}

std::vector<BeforeOpening> before_opening(const Clocks& c, uint64_t file_mcu_us) {
    std::vector<BeforeOpening> out;
    if (file_mcu_us == 0 || c.interval == 0) return out;
    const uint64_t bound = end_gap_bound(c.interval);
    // The offsets of the samples timed from the header's time on (another sensor's among them may
    // add its own: a few at most are kept).
    constexpr std::size_t kMostOffsets = 8;
    std::vector<int64_t> opening;
    const auto opening_offset = [&](int64_t offset) {
        return std::any_of(opening.begin(), opening.end(),
                           [&](int64_t o) { return distance(o, offset) <= c.tolerance; });
    };
    for (std::size_t k = 0; k < c.size() && opening.size() < kMostOffsets; ++k) {
        if (c.stm[c.kept[k]] < file_mcu_us) continue;
        const int64_t offset = c.offset(k);
        if (!opening_offset(offset)) opening.push_back(offset);
    }
    if (opening.empty()) return out;
    const auto before = [&](std::size_t k) {
        return c.stm[c.kept[k]] + bound < file_mcu_us && opening_offset(c.offset(k));
    };
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (!before(k)) continue;
        if (!out.empty() && out.back().last + 1 == k) {
            out.back().last = k;
        } else {
            out.push_back({k, k});
        }
    }
    return out;
}

}  // namespace wmtk::v2times

namespace wmtk::recording {

int64_t utc_seconds(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    year += month0 / 12;
    month0 %= 12;
    if (month0 < 0) {
        month0 += 12;
        --year;
    }
    // Days from 1970-01-01 to the first of the month, by the civil calendar.
    const int64_t m = month0 + 1;
    const int64_t y = m <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468 + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t file_start_seconds(const sd_card_file_structure_header_v2_0_t& v) {
    int64_t year = v.file_create_year;
    if (year <= 69) year = 70;
    return utc_seconds(1900 + year, v.file_create_month, v.file_create_day, v.file_create_hour, v.file_create_minute,
                       v.file_create_second);
}

int64_t file_opened_us(const sd_card_file_structure_header_v2_0_t& v) {
    return file_start_seconds(v) * 1'000'000 + static_cast<int64_t>(v.file_create_milliseconds) * 1000;
}

}  // namespace wmtk::recording
