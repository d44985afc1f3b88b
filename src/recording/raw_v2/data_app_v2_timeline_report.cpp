// The lines said about a second-generation recording's times: where a piece out of place goes or
// why it is left out, where the microcontroller clock starts again, the samples a gap misses, the
// step to a recording joined on, and a step back of the sync clock the file cannot decide.
#include "recording/raw_v2/data_app_v2_timeline_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/raw_v2/data_app_v2_timeline_lines.h"

namespace wmtk::v2timeline {

using wmtk::v2times::Clocks;
using wmtk::v2times::KeptSamples;
using wmtk::v2times::kLongestDamagedRun;

namespace {

// Says that a run is left out as another sensor's where its clocks would follow its rival's as a
// resynchronisation does, and the readings part at the meeting.
void say_readings_part(const Setting& s, const Evidence& e, const KeptSamples& kept,
                       const wmtk::v2times::Placed& placed) {
    const std::size_t first = kept[placed.piece.first], last = kept[placed.piece.last];
    const std::size_t r = kept[placed.rival.first];
    const std::size_t at = kept[placed.parted_at];
    say(s, WMTK_LL_WARNING,
        "Recording '%s': samples %zu to %zu (from byte %" PRId64
        ") share their sync times with samples %zu to %zu (from byte %" PRId64
        ") at another offset between the clocks, which a resynchronisation would join to them, one interval "
        "on by the microcontroller clock, but their readings do not run on from the recording's at sample %zu "
        "(byte %" PRId64
        "): another sensor with this id recording at the same time; the recording's samples at that offset "
        "and those its own clock events link to them outnumber these: left out, %zu samples lost\n",
        s.file_name.c_str(), first, last, byte_of(e.structure_bytes, first), r, std::size_t{kept[placed.rival.last]},
        byte_of(e.structure_bytes, r), at, byte_of(e.structure_bytes, at), last - first + 1);
}

}  // namespace

// Says where a piece out of place goes, or why it is left out.
void report_piece(const Setting& s, const Evidence& e, const KeptSamples& kept, const wmtk::v2times::Placed& placed) {
    const wmtk::v2times::Piece& p = placed.piece;
    const std::size_t first = kept[p.first];
    const std::size_t last = kept[p.last];
    const char* name = s.file_name.c_str();
    const int64_t byte = byte_of(e.structure_bytes, first);
    const uint64_t n = last - first + 1;
    if (placed.undecided) {
        if (tell(s, v2lines::kUndecided, byte))
            say_undecided(s, e, first, last, kept[placed.at_start ? placed.next : placed.after]);
    } else if (placed.placed) {
        if (!tell(s, v2lines::kPlaced, byte)) return;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") are out of the file's order: both clocks put them, with the offset of the samples "
            "around, into the gap %s the sample at byte %" PRId64 ", where they are placed and converted\n",
            name, first, last, byte_of(e.structure_bytes, first), placed.at_start ? "before" : "after",
            byte_of(e.structure_bytes, placed.at_start ? kept[placed.next] : kept[placed.after]));
    } else if ((p.first == 0 || p.last + 1 == kept.size()) && p.last - p.first + 1 < kept.size()) {
        // At an end of the file: said against the sample beside it, with both readings.
        if (!tell(s, v2lines::kElsewhere, byte, n)) return;
        const bool start = p.first == 0;
        const std::size_t rest = kept[start ? p.last + 1 : p.first - 1];
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64 ") at its %s lie %" PRId64
            " us from the rest of the recording on both clocks alike (sync time %" PRIu64 " us against %" PRIu64
            " us beside them): a piece of another recording or out of its place, left out, %" PRIu64 " samples lost\n",
            name, first, last, byte, start ? "start" : "end",
            wmtk::v2times::signed_difference(e.sync[first], e.sync[rest]), e.sync[first], e.sync[rest], n);
    } else if (placed.has_rival && placed.readings_part) {
        if (tell(s, v2lines::kRival, byte, n)) say_readings_part(s, e, kept, placed);
    } else if (placed.has_rival && (placed.rival_elsewhere || placed.counted_twice)) {
        const std::size_t r = kept[placed.rival.first];
        if (!tell(s, v2lines::kRival, byte, n)) return;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") %s with samples %zu to %zu "
            "(from byte %" PRId64
            ") at another offset between the clocks: another sensor with this id recording "
            "at the same time; the recording's samples at that offset and those its own clock events link to them "
            "outnumber these: left out, %" PRIu64 " samples lost\n",
            name, first, last, byte,
            placed.counted_twice ? "count the same microcontroller time, no restart of that clock between them,"
                                 : "share their sync times",
            r, std::size_t{kept[placed.rival.last]}, byte_of(e.structure_bytes, r), n);
    } else if (placed.has_rival) {
        const wmtk::v2times::Piece& r = placed.rival;
        if (!tell(s, v2lines::kRival, byte, n)) return;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") lie elsewhere in time on both clocks alike and fit the same gap as samples %zu to %zu "
            "(from byte %" PRId64 "), which are placed there: left out, %" PRIu64 " samples lost\n",
            name, first, last, byte_of(e.structure_bytes, first), std::size_t{kept[r.first]}, std::size_t{kept[r.last]},
            byte_of(e.structure_bytes, kept[r.first]), n);
    } else if (p.behind) {
        if (!tell(s, v2lines::kBehind, byte, n)) return;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") lie behind the samples before them on both clocks alike: out of their place, "
            "left out, %" PRIu64 " samples lost\n",
            name, first, last, byte_of(e.structure_bytes, first), n);
    } else {
        if (!tell(s, v2lines::kElsewhere, byte, n)) return;
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples %zu to %zu (from byte %" PRId64
            ") lie elsewhere in time on both clocks alike, and the recording comes back after "
            "them: a piece of another recording or out of its place, left out, %" PRIu64 " samples lost\n",
            name, first, last, byte_of(e.structure_bytes, first), n);
    }
}

// Says that the microcontroller clock starts again at sample i, after sample h in time, where the
// sync clock stepped `sync_step` ahead over `steps` sample intervals of the samples between: the
// sensor down, or samples lost with the restart among them (both look the same), said with the
// samples the sync clock steps over. Samples lost there may also have held a resynchronisation:
// the sync clock set alone, which moves every sample before it by the step it was set. Nothing
// after the gap can show it: the microcontroller clock that would have run on over it started
// again, and the samples of the offset the setting gave, which would place it, are the ones lost
// (where some are in the file the repair places the setting by them, and the gap is after them).
// So the line gives both readings; the samples keep their sync times. The times the conversion
// writes count from the file's start: read the other way, every sample from i on is off its time
// by the step, and the line counts them too.
void say_restart_over_gap(const Setting& s, const Evidence& e, const RestartOverGap& r) {
    const double missing = std::round(static_cast<double>(r.sync_step) * s.rate / 1e6) - r.steps;
    char moved[160] = "";
    if (r.from_on > 0) {
        std::snprintf(moved, sizeof moved,
                      "; read so, the times of the %zu samples from this one on are off by that step, and at their "
                      "own %zu samples are missing",
                      r.from_on, r.from_on);
    }
    char lost[480] = "";
    if (missing >= 1.0) {
        std::snprintf(lost, sizeof lost,
                      " (the sensor was down, or %.0f sample%s missing there; the sync clock may also have been "
                      "set alone among the samples lost, as a resynchronisation sets it, which would move every "
                      "sample before the setting by a step the file does not hold: the file cannot tell which%s)",
                      missing, missing == 1.0 ? " is" : "s are", moved);
    }
    say(s, WMTK_LL_WARNING,
        "Recording '%s': the microcontroller clock starts again at sample %zu (byte %" PRId64 ", from %" PRIu64
        " us to %" PRIu64
        " us) after the sync clock stepped %.3f s ahead: "
        "the sensor started again; the samples keep their sync times and the gap is bridged%s\n",
        s.file_name.c_str(), r.i, byte_of(e.structure_bytes, r.i), std::uint64_t{e.stm[r.h]}, std::uint64_t{e.stm[r.i]},
        static_cast<double>(r.sync_step) / 1e6, lost);
}

// Says where the microcontroller clock started again while the sync clock ran on: the offset
// between the clocks changes there for good (it does not come back within a damaged run's length),
// the sync clock steps by one interval per sample (or ahead, over a reboot) and the microcontroller
// clock does not. The sync times stand; the samples are kept. These are the places beside each
// other in the file; the samples after them, in rising order, are returned (the repair says a
// restart between samples next to each other in time alone).
std::vector<std::size_t> report_restarts(const Setting& s, const Evidence& e, const KeptSamples& kept,
                                         std::vector<RestartOverGap>* over_gap) {
    std::vector<std::size_t> found;
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate, &e.repeats);
    if (c.interval == 0) return found;
    const auto regular = [&](wmtk::ClockView clock, std::size_t j, std::size_t k) {
        const int64_t step = wmtk::v2times::signed_difference(clock[c.kept[k]], clock[c.kept[j]]);
        return wmtk::v2times::distance(step, static_cast<int64_t>(c.steps(j, k) * c.interval)) <= c.tolerance;
    };
    for (std::size_t k = 1; k < c.size(); ++k) {
        if (c.agree(k - 1, k) || regular(c.stm, k - 1, k) || crosses_join(e, c.kept[k - 1], c.kept[k])) continue;
        const uint64_t stm_before = e.stm[c.kept[k - 1]];
        const uint64_t stm_after = e.stm[c.kept[k]];
        // A reboot: the sync clock steps ahead over the time the microcontroller was down.
        const int64_t sync_step = wmtk::v2times::signed_difference(c.sync[c.kept[k]], c.sync[c.kept[k - 1]]);
        const bool rebooted =
            sync_step > 0 && wmtk::v2times::restarted_in_gap(stm_before, stm_after, static_cast<uint64_t>(sync_step),
                                                             c.tolerance, c.exact);
        if (!regular(c.sync, k - 1, k) && !rebooted) continue;
        // For good: the offset does not come back within a damaged run's length. It may change
        // again there (the sync clock set alone soon after the restart is a step of its own).
        const std::size_t later = std::min(c.size() - 1, k + kLongestDamagedRun);
        bool back = false;
        for (std::size_t q = k + 1; q <= later && !back; ++q) back = c.agree(k - 1, q);
        if (back) continue;
        found.push_back(c.kept[k]);
        const int64_t byte = byte_of(e.structure_bytes, c.kept[k]);
        if (!tell(s, v2lines::kRestart, byte)) continue;
        if (regular(c.sync, k - 1, k)) {
            say(s, WMTK_LL_WARNING,
                "Recording '%s': the microcontroller clock starts again at sample %zu (byte %" PRId64 ", from %" PRIu64
                " us to %" PRIu64 " us) while the sync clock runs on: the samples keep their sync times\n",
                s.file_name.c_str(), std::size_t{c.kept[k]}, byte, stm_before, stm_after);
        } else {
            over_gap->push_back({c.kept[k - 1], c.kept[k], sync_step, static_cast<double>(c.steps(k - 1, k))});
        }
    }
    return found;
}

// Says the samples missing where the microcontroller clock steps ahead by more than one sample from
// sample h to sample i, next in time, beyond those the walk said lost in bytes it passed over just
// before i (it counts them by the samples beside those bytes in the file, which may be another
// sensor's, left out later: then it says fewer than the gap takes).
// Samples between them in the file that were left out with their own line explain as many where
// the microcontroller clock times them within the gap; the repeats of samples kept, the samples
// kept elsewhere in time and those timed outside the gap (another sensor's clock, or the file's
// samples between two runs placed beside each other from apart) explain nothing. `jumped` where
// the sync clock also jumped there (said with the jump), else both clocks step ahead alike; `gap`
// is the step of the sync clock once any jump is repaired. Said at information level, not as
// damage: a sensor that lost samples on its way to the card and a sector lost from the file leave
// the same gap on both clocks.
void report_gap(const Setting& s, const Evidence& e, std::size_t h, std::size_t i, uint64_t gap, bool jumped) {
    const auto told = std::lower_bound(e.told_gaps.begin(), e.told_gaps.end(), std::pair<std::size_t, uint64_t>{i, 0});
    const bool walked_over = told != e.told_gaps.end() && told->first == i;
    const uint64_t said = walked_over ? told->second : 0;
    if (walked_over && said == 0) return;
    const double steps = std::round(static_cast<double>(e.stm[i] - e.stm[h]) * s.rate / 1e6);
    double missing = steps - 1.0 - static_cast<double>(said);
    for (std::size_t k = h + 1; k < i && missing >= 1.0; ++k) {
        const bool within = e.stm[h] < e.stm[k] && e.stm[k] < e.stm[i];
        missing -= within && e.dropped[k] && !std::binary_search(e.repeats.begin(), e.repeats.end(), k) ? 1.0 : 0.0;
    }
    if (!(missing >= 1.0)) return;
    const int64_t byte = byte_of(e.structure_bytes, i);
    if (!tell(s, v2lines::kGap, byte, static_cast<uint64_t>(missing))) return;
    // Beyond what lost sectors at an end are taken to explain, the gap is a pause of the recording
    // (logging stopped and started), or data of a later recording written after this one's: both
    // look the same on both clocks, and the samples are kept at their times either way.
    char pause[160] = "";
    if (gap > wmtk::v2times::end_gap_bound(interval_of(s))) {
        std::snprintf(pause, sizeof pause,
                      " (%.3f s: a pause of the recording, or another recording's data written after it)",
                      static_cast<double>(gap) / 1e6);
    }
    char besides[96] = "";
    if (said > 0)
        std::snprintf(besides, sizeof besides, " besides the %" PRIu64 " said for the bytes passed over before it",
                      said);
    say(s, WMTK_LL_INFO,
        "Recording '%s': %.0f sample%s missing before the sample at byte %" PRId64
        "%s (%s); the output bridges them with interpolated rows%s\n",
        s.file_name.c_str(), missing, missing == 1.0 ? " is" : "s are", byte, besides,
        jumped ? "the microcontroller clock steps ahead by them, and the sync clock jumps besides"
               : "both clocks step ahead alike",
        pause);
}

// Says the step ahead from one recording to the next joined on, before sample i: no sample is
// missing there; the grid bridges it as a pause. `jump`: the sync clock set between them.
void report_join_gap(const Setting& s, const Evidence& e, std::size_t i, uint64_t gap, uint64_t jump) {
    char set[128] = "";
    if (jump != 0)
        std::snprintf(set, sizeof set,
                      " (the sync clock was set by %.3f s between them while the microcontroller "
                      "clock ran on: the samples before move with it)",
                      static_cast<double>(static_cast<int64_t>(jump)) / 1e6);
    say(s, WMTK_LL_INFO,
        "Recording '%s': the sample at byte %" PRId64
        " begins a recording joined on %.3f s after the samples before it end%s; the output bridges the "
        "time between them with interpolated rows\n",
        s.file_name.c_str(), byte_of(e.structure_bytes, i), static_cast<double>(gap) / 1e6, set);
}

void say_jump_undecided(const Setting& s, const Evidence& e, const UnlinkedJump& j, bool* said) {
    if (*said) return;
    *said = true;
    const double lost = std::round(static_cast<double>(e.stm[j.i] - e.stm[j.h]) * s.rate / 1e6) - 1.0;
    const int64_t step = j.jump < 0 ? -j.jump : j.jump;
    say(s, WMTK_LL_WARNING,
        "Recording '%s': the sync clock steps %.3f s %s the microcontroller clock at sample %zu (byte %" PRId64
        ") over %.0f samples lost, between runs whose offsets no restart or resynchronisation of the recording "
        "links, and the file header's microcontroller time opens neither: read as the recording's own "
        "resynchronisation among the samples lost, the samples on both sides are its own; read as another sensor "
        "with this id recording at the same time, those on one side are that sensor's: the file cannot tell which "
        "is the recording's, and the samples are kept as the recording's own resynchronisation, which moves the "
        "%zu samples before it in time by the step\n",
        s.file_name.c_str(), static_cast<double>(step) / 1e6, j.jump < 0 ? "behind" : "ahead of", j.i,
        byte_of(e.structure_bytes, j.i), lost, j.moved);
}

// A step of the sync clock back against the microcontroller clock between two samples next to
// each other in time (set back into time already covered, or across samples lost), where the
// samples on one side lie within the sync times of those on the other: the recording's own
// resynchronisation, or another sensor with this id recording at the same time whose
// microcontroller clock runs whole intervals apart from ours. A step inside one structure is the
// recording's own (a structure holds one sensor's samples). So is one where the microcontroller
// clock runs on from `h` by an interval, with the file in time order across it: a recording
// resynchronised writes its samples on. Where samples before the step in time lie after it in the
// file, the file's order says nothing of the step: the other sensor's clock, whole intervals from
// ours, lands on ours to the microsecond where its run was written beside ours, and the sides need
// only share sync times. Elsewhere the bytes hold nothing else that tells the two apart: the
// first reading is kept, and both are said once, with what the other costs: the samples on one
// side of the step are off their own times by it (the repair moves those before it, and the
// output's times count from the recording's first sample), and the output's rows on its grid with
// them: up to every sample of the recording (`step.recording_count`). `before` is the span of the
// samples before `i` in time, `after` of `i` and those after it.
void say_set_back_undecided(const Setting& s, const Evidence& e, SetBack step, uint64_t back,
                            std::pair<uint64_t, uint64_t> before, std::pair<uint64_t, uint64_t> after, bool* said) {
    const std::size_t h = step.h, i = step.i;
    const bool within = (after.first >= before.first && after.second <= before.second) ||
                        (before.first >= after.first && before.second <= after.second);
    const bool runs_on = e.stm[i] <= e.stm[h] + 2 * interval_of(s);
    const bool meet = after.first <= before.second && before.first <= after.second;
    const bool reordered = step.written_after && meet;
    // Over samples lost the two sides meet in no time; a run after the gap between two other offsets
    // of the recording, held in the file after samples later than it, lies there by its clocks alone.
    const bool placed = step.gap_written_before;
    if (*said || !e.starts[i] || !((within && !runs_on) || reordered || placed)) return;
    *said = true;
    say(s, WMTK_LL_WARNING,
        "Recording '%s': the sync clock steps back by %.3f s against the microcontroller clock at sample %zu "
        "(byte %" PRId64
        "), %s: read as the "
        "recording's own resynchronisation, the samples on both sides are its own; read as another sensor with "
        "this id recording at the same time, those on one side are that sensor's: the file cannot tell which is "
        "the recording's, and the samples are kept as the recording's own resynchronisation; read as another "
        "sensor's, the samples on one side of the step are off their own times by it, and the output's rows with "
        "them: of the recording's %zu samples, up to %zu samples are missing at their own times\n",
        s.file_name.c_str(), static_cast<double>(back) / 1e6, i, byte_of(e.structure_bytes, i),
        within && !runs_on ? "the samples on one side within the sync times of those on the other"
        : reordered        ? "the samples on its two sides sharing sync times, and some before it in time written "
                             "after it in the file"
                           : "over samples lost, its samples alone between two other offsets between the clocks "
                             "and written after samples later than them in the file",
        step.recording_count, step.recording_count);
}

}  // namespace wmtk::v2timeline
