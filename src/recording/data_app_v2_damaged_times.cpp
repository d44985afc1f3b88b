// The rule that tells damaged times at the ends of a second-generation recording from jumps.
#include "recording/data_app_v2_damaged_times.h"

#include <algorithm>

namespace wmtk::v2times {

uint64_t Clocks::stray(const std::vector<uint64_t>& clock, std::size_t a, std::size_t b) const {
    uint64_t worst = 0;
    for (std::size_t k = a; k < b; ++k) {
        const int64_t step = signed_difference(clock[kept[k + 1]], clock[kept[k]]);
        if (step <= 0) return UINT64_MAX;
        const auto expected = static_cast<int64_t>((kept[k + 1] - kept[k]) * interval);
        worst = std::max(worst, magnitude(step - expected));
    }
    return worst;
}

Trusted trusted_clock(const Clocks& c, std::size_t a, std::size_t b) {
    const uint64_t mcu = c.stray(c.stm, a, b);
    const uint64_t sync = c.stray(c.sync, a, b);
    if (mcu <= c.tolerance && mcu <= sync) return Trusted::kMcu;
    if (sync <= c.tolerance) return Trusted::kSync;
    return Trusted::kNeither;
}

namespace {

// Whether the offsets of positions `from` to `to` all agree with that of position `with`
// (`agreeing`), or all differ from it.
bool all_offsets(const Clocks& c, std::size_t from, std::size_t to, std::size_t with, bool agreeing) {
    for (std::size_t k = from; k <= to; ++k) {
        if (c.agree(k, with) != agreeing) return false;
    }
    return true;
}

// The first position after a run at the first samples (their offsets all differ from that of
// the samples after them, which agree for longer than a run), or 0 when there is none.
std::size_t leading_run_end(const Clocks& c) {
    const std::size_t m = c.size();
    for (std::size_t b = 1; b <= kLongestDamagedRun && b + 1 < m; ++b) {
        if (all_offsets(c, b, std::min(b + kLongestDamagedRun, m - 1), b, true) && all_offsets(c, 0, b - 1, b, false)) {
            return b;
        }
    }
    return 0;
}

// The first position of a run at the last samples (their offsets all differ from that of the
// samples before them, which agree for longer than a run), or the number of positions when there
// is none; the samples before the run lie at or after position `after`.
std::size_t trailing_run_start(const Clocks& c, std::size_t after) {
    const std::size_t m = c.size();
    for (std::size_t t = m - 1; t >= 2 && t > after + 1 && t + kLongestDamagedRun >= m; --t) {
        const std::size_t from = t - 1 > after + kLongestDamagedRun ? t - 1 - kLongestDamagedRun : after;
        if (all_offsets(c, from, t - 1, t - 1, true) && all_offsets(c, t, m - 1, t - 1, false)) return t;
    }
    return m;
}

}  // namespace

EndRuns end_runs(const Clocks& c) {
    EndRuns r;
    r.trail = c.size();
    if (c.size() < 3) return r;
    r.lead = leading_run_end(c);
    if (r.lead > 0) r.lead_trusted = trusted_clock(c, 0, r.lead);
    r.trail = trailing_run_start(c, r.lead);
    if (r.trail < c.size()) r.trail_trusted = trusted_clock(c, r.trail - 1, c.size() - 1);
    return r;
}

}  // namespace wmtk::v2times
