// The decisions on the evidence of a second-generation recording's samples, made once for the
// recording information and the converter alike.
//
// Before jumps are repaired, damaged times are told apart from them by the rule of
// data_app_v2_damaged_times.h: a run of at most one block's samples whose offset between the two
// clocks differs from that of the samples on either side. Of such a run, sync times that disagree
// while the microcontroller clock steps regularly are replaced by the times that clock implies;
// microcontroller times that disagree are left (the sync times are right); samples whose two clocks
// both stray are dropped. After the runs are mended, the plan (data_app_v2_plan.h) chains the runs
// by their clocks wherever they lie in the file and keeps each chain at its time, or leaves it out:
// runs at the ends of the file too, which nothing cuts off before it (one it leaves out there is
// said against the sample beside it, with both readings). Jumps are then repaired on the samples
// kept, walking backwards: a jump is a step of the sync clock that the microcontroller clock does
// not make by the same amount (a step both make alike, ahead, is a gap: said, and bridged by the
// grid; the samples a jump steps over on the microcontroller clock are said missing as well); every
// jump moves all earlier samples so that the sync clock steps there as the microcontroller clock
// did (a step back: by the whole step back and the microcontroller's step), unless that times a
// sample before the clock's start (data_app_v2_timeline_floors.h), and the moves are carried as one
// running adjustment so that the walk stays linear in the number of samples.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "recording/raw_v2/data_app_v2_file_start.h"
#include "recording/raw_v2/data_app_v2_readings.h"
#include "recording/raw_v2/data_app_v2_timeline.h"
#include "recording/raw_v2/data_app_v2_timeline_floors.h"
#include "recording/raw_v2/data_app_v2_timeline_lines.h"
#include "recording/raw_v2/data_app_v2_timeline_mend.h"
#include "recording/raw_v2/data_app_v2_timeline_report.h"

namespace wmtk::v2timeline {

namespace {

using wmtk::v2times::Clocks;
using wmtk::v2times::KeptSamples;
using wmtk::v2times::kLongestDamagedRun;

// The recordings of a file joined from several, as ranges of positions in `kept`, in file order
// (one range when none is joined on; a recording with no sample kept has none).
struct Range {
    std::size_t first, end;
};
std::vector<Range> recordings_of(const Evidence& e, const KeptSamples& kept) {
    std::vector<Range> out;
    std::size_t from = 0;
    for (const std::size_t j : e.joins) {
        const auto at = std::lower_bound(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end(), j);
        const auto to = static_cast<std::size_t>(at - kept.begin());
        if (to > from) out.push_back({from, to});
        from = to;
    }
    if (kept.size() > from) out.push_back({from, kept.size()});
    return out;
}

// The positions of `kept` in range r.
KeptSamples part_of(const KeptSamples& kept, const Range& r) {
    return KeptSamples(kept.begin() + static_cast<std::ptrdiff_t>(r.first),
                       kept.begin() + static_cast<std::ptrdiff_t>(r.end));
}

// The stretches of joined recordings whose spans overlap though no two of their samples do (one
// recorded in another's pause): each recording's stretches in time order, cut at every step ahead
// of more than two intervals, and the pieces of all of them in the order of their times. False
// where two pieces overlap in time. `left[r][k]`: position k of recording r is left out.
struct Interleaved {
    std::size_t first, last;  // sample indexes
    uint64_t from, to;        // their sync times
};
bool interleave(const Evidence& e, const std::vector<KeptSamples>& parts,
                const std::vector<std::vector<wmtk::v2plan::Stretch>>& orders,
                const std::vector<std::vector<bool>>& left, uint64_t interval,
                std::vector<wmtk::v2plan::Stretch>* out) {
    std::vector<Interleaved> pieces;
    for (std::size_t r = 0; r < parts.size(); ++r) {
        for (const wmtk::v2plan::Stretch& x : orders[r]) {
            bool open = false;
            for (std::size_t k = x.first; k <= x.last; ++k) {
                if (left[r][k]) continue;
                const std::size_t i = parts[r][k];
                if (open && e.sync[i] > pieces.back().to && e.sync[i] - pieces.back().to <= 2 * interval) {
                    pieces.back().last = i, pieces.back().to = e.sync[i];
                    continue;
                }
                pieces.push_back({i, i, e.sync[i], e.sync[i]});
                open = true;
            }
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Interleaved& a, const Interleaved& b) { return a.from < b.from; });
    for (std::size_t k = 1; k < pieces.size(); ++k)
        if (pieces[k].from <= pieces[k - 1].to) return false;
    out->clear();
    for (const Interleaved& x : pieces) out->push_back({x.first, x.last});
    return true;
}

// The readings' judgement for the plan: the samples asked are read again from the file by
// `reader` (a few at the ends of two runs). Without a reader none is asked.
wmtk::v2plan::ReadingsJudge readings_judge(SampleReadings* reader) {
    if (reader == nullptr) return {};
    return [reader](const std::vector<std::size_t>& before, const std::vector<std::size_t>& after, double steps) {
        std::vector<wmtk::recording::Readings> x(before.size()), y(after.size());
        for (std::size_t k = 0; k < before.size(); ++k)
            if (!reader->read(before[k], &x[k])) return wmtk::recording::ReadingsMeet::cannot_tell;
        for (std::size_t k = 0; k < after.size(); ++k)
            if (!reader->read(after[k], &y[k])) return wmtk::recording::ReadingsMeet::cannot_tell;
        // Stored fixed-point counts: one count is the resolution of every group.
        return wmtk::recording::readings_meet(x, y, steps, wmtk::recording::ReadingsScale{});
    };
}

// The reader of the file the setting names, where it names one (`room`: where it is made).
SampleReadings* reader_of(const Setting& s, const Evidence& e, std::optional<SampleReadings>* room) {
    if (s.file == nullptr || s.header == nullptr) return nullptr;
    return &room->emplace(s.file, *s.header, e.structure_bytes);
}

// The plan of a file joined from several recordings, each planned on its own samples and the
// recordings taken in the order of their times, whatever their order in the file; a recording
// that lies in another's pause goes between that one's samples. False, with nothing done, where
// two recordings' samples overlap in time (the plan of all samples decides) or a plan cannot be
// made; `st` is the status otherwise.
bool plan_joined(const Setting& s, Evidence& e, KeptSamples& kept, const std::vector<Range>& recordings, Decided* d,
                 int* st) {
    struct Planned {
        KeptSamples part;
        wmtk::v2plan::Plan plan;
        std::vector<wmtk::v2plan::Stretch> order;  // positions of `part`, in time order
        std::size_t first = 0, last = 0;           // the samples first and last in time
    };
    std::vector<Planned> planned(recordings.size());
    std::vector<std::vector<bool>> lefts(recordings.size());
    std::vector<std::size_t> by_time;
    std::optional<SampleReadings> reader;
    const wmtk::v2plan::ReadingsJudge judge = readings_judge(reader_of(s, e, &reader));
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        Planned& p = planned[r];
        p.part = part_of(kept, recordings[r]);
        const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, p.part, s.rate);
        if (c.interval == 0) return false;
        p.plan = wmtk::v2plan::make_plan(c, opened_of(s, e, p.part.front()).mcu_us, judge);  // its own header's start
        std::vector<bool>& left = lefts[r];
        left.assign(p.part.size(), false);
        for (const wmtk::v2times::Placed& placed : p.plan.pieces) {
            if (placed.placed) continue;
            for (std::size_t k = placed.piece.first; k <= placed.piece.last; ++k) left[k] = true;
        }
        p.order = p.plan.in_file_order() ? std::vector<wmtk::v2plan::Stretch>{{0, p.part.size() - 1}} : p.plan.order;
        std::size_t a = p.order.front().first;
        std::size_t b = p.order.back().last;
        while (a < p.order.front().last && left[a]) ++a;
        while (b > p.order.back().first && left[b]) --b;
        if (left[a] || left[b]) continue;  // nothing of it is kept
        p.first = p.part[a];
        p.last = p.part[b];
        by_time.push_back(r);
    }
    const auto later = [&e](std::size_t a, std::size_t b) {
        return wmtk::v2times::signed_difference(e.sync[a], e.sync[b]) > 0;
    };
    std::stable_sort(by_time.begin(), by_time.end(),
                     [&](std::size_t a, std::size_t b) { return later(planned[b].first, planned[a].first); });
    bool apart = true;
    for (std::size_t k = 1; k < by_time.size(); ++k)
        apart = apart && later(planned[by_time[k]].first, planned[by_time[k - 1]].last);
    std::vector<wmtk::v2plan::Stretch> woven;
    if (!apart) {
        std::vector<KeptSamples> parts;
        std::vector<std::vector<wmtk::v2plan::Stretch>> orders;
        for (const Planned& p : planned) parts.push_back(p.part), orders.push_back(p.order);
        if (!interleave(e, parts, orders, lefts, interval_of(s), &woven)) return false;
    }
    bool in_file_order = apart && std::is_sorted(by_time.begin(), by_time.end());
    for (Planned& p : planned) {
        in_file_order = in_file_order && p.plan.in_file_order();
        report_undecided(s, e, p.part, p.plan.undecided, &d->undecided_said);
        for (const wmtk::v2times::Placed& placed : p.plan.pieces) {
            report_piece(s, e, p.part, placed);
            if (placed.placed) continue;
            for (std::size_t k = placed.piece.first; k <= placed.piece.last; ++k) e.dropped[p.part[k]] = true;
        }
    }
    *st = WMTK_OK;
    if (in_file_order) {
        std::erase_if(kept, [&e](std::size_t i) { return e.dropped[i]; });
        return true;
    }
    // The stretches of each recording in turn, in time order (TimeOrder).
    try {
        d->plan = std::move(woven);
        for (const std::size_t r : apart ? by_time : std::vector<std::size_t>{}) {
            for (const wmtk::v2plan::Stretch& x : planned[r].order)
                d->plan.push_back({planned[r].part[x.first], planned[r].part[x.last]});
        }
    } catch (const std::bad_alloc&) {
        *st = WMTK_MEMORY_ALLOCATION_ERROR;
        return true;
    }
    KeptSamples().swap(kept);
    return true;
}

// Follows the plan of the recording's samples (data_app_v2_plan.h): runs chained by their clocks
// wherever they lie in the file, kept at their time or left out, each placed or left-out run said.
// `kept` takes the time order, and the decoding pass the plan's stretches of samples, which it
// reads in that order.
[[nodiscard]] int plan_samples(const Setting& s, Evidence& e, KeptSamples& kept, Decided* d) {
    if (const std::vector<Range> recordings = recordings_of(e, kept); recordings.size() > 1) {
        int st = WMTK_OK;
        if (plan_joined(s, e, kept, recordings, d, &st)) return st;
    }
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate);
    if (c.interval == 0) return WMTK_OK;
    std::optional<SampleReadings> reader;
    const wmtk::v2plan::Plan plan =
        wmtk::v2plan::make_plan(c, s.file_opened.mcu_us, readings_judge(reader_of(s, e, &reader)));
    for (const wmtk::v2plan::Linked& l : plan.linked)
        d->linked.push_back({kept[l.first], kept[l.last], l.group, l.opened});
    report_undecided(s, e, kept, plan.undecided, &d->undecided_said);
    for (const wmtk::v2times::Placed& placed : plan.pieces) {
        report_piece(s, e, kept, placed);
        if (placed.placed) continue;
        for (std::size_t k = placed.piece.first; k <= placed.piece.last; ++k) e.dropped[kept[k]] = true;
    }
    try {
        if (!plan.in_file_order()) {
            d->plan.reserve(plan.order.size());
            for (const wmtk::v2plan::Stretch& st : plan.order) d->plan.push_back({kept[st.first], kept[st.last]});
            // The plan's stretches give the time order (TimeOrder), without a copy of every sample.
            KeptSamples().swap(kept);
            return WMTK_OK;
        }
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::erase_if(kept, [&e](std::size_t i) { return e.dropped[i]; });
    return WMTK_OK;
}

// The samples kept in time order, from the last back: `kept` when the recording is in the file's
// order, else those of the plan's stretches (each runs over samples in file order; the samples
// between that are left out are passed over).
class TimeOrder {
public:
    TimeOrder(const Evidence& e, const Decided& d) : e_(e), d_(d), stretch_(d.plan.size()), k_(d.kept.size()) {}
    // The next sample back; false before the first.
    bool next(std::size_t* sample) {
        if (d_.plan.empty()) {
            if (k_ == 0) return false;
            *sample = d_.kept[--k_];
            return true;
        }
        for (;;) {
            if (!in_stretch_) {
                if (stretch_ == 0) return false;
                const wmtk::v2plan::Stretch& st = d_.plan[--stretch_];
                at_ = st.last + 1;
                first_ = st.first;
                in_stretch_ = true;
            }
            while (at_ > first_) {
                if (!e_.dropped[--at_]) {
                    *sample = at_;
                    return true;
                }
            }
            in_stretch_ = false;
        }
    }

private:
    const Evidence& e_;
    const Decided& d_;
    std::size_t stretch_, k_;
    std::size_t at_ = 0, first_ = 0;
    bool in_stretch_ = false;
};

// Leaves out the runs timed before the file was opened (data_app_v2_file_start.h), among the
// samples of the recording the file header opens.
void leave_out_before_opening(const Setting& s, Evidence& e, const KeptSamples& kept) {
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate);
    for (const wmtk::v2times::BeforeOpening& r : wmtk::v2times::before_opening(c, s.file_opened.mcu_us)) {
        const std::size_t first = kept[r.first], last = kept[r.last], n = r.last - r.first + 1;
        if (tell(s, v2lines::kBeforeOpening, byte_of(e.structure_bytes, first), n))
            say(s, WMTK_LL_WARNING,
                "Recording '%s': samples %zu to %zu (from byte %" PRId64
                ") are timed by the microcontroller "
                "clock of the recording's first samples at %" PRIu64 " us, before the file header's %" PRIu64
                " us: an earlier recording's, left out, %zu samples lost\n",
                s.file_name.c_str(), first, last, byte_of(e.structure_bytes, first), e.stm[first], s.file_opened.mcu_us,
                n);
        for (std::size_t k = r.first; k <= r.last; ++k) e.dropped[kept[k]] = true;
    }
}

// Leaves out the runs another sensor recorded (data_app_v2_damaged_times.h) and says which
// structures carry a damaged device id.
void leave_out_foreign_runs(const Setting& s, Evidence& e, const KeptSamples& kept, uint32_t header_id,
                            uint64_t header_mcu_us, bool* said);
void leave_out_other_sensors(const Setting& s, Evidence& e, KeptSamples& kept, bool* said) {
    // The file header is the first recording's: its start is judged within it.
    const std::vector<Range> recordings = recordings_of(e, kept);
    const KeptSamples first = recordings.size() > 1 ? part_of(kept, recordings.front()) : KeptSamples{};
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, recordings.size() > 1 ? first : kept, s.rate);
    const wmtk::v2times::StartApart apart = wmtk::v2times::start_apart_from_header(c, e.starts, s.file_opened.mcu_us);
    if (apart.found) {
        const std::size_t last = kept[apart.last];
        const std::size_t next = kept[apart.last + 1];
        say(s, WMTK_LL_WARNING,
            "Recording '%s': samples 0 to %zu (from byte %" PRId64
            ") at its start are timed by a microcontroller clock at %" PRIu64 " us, far from the file header's %" PRIu64
            " us, where the samples after them begin at %" PRIu64
            " us: not this recording's start; another sensor's, left out, %zu samples lost\n",
            s.file_name.c_str(), last, byte_of(e.structure_bytes, kept[0]), e.stm[kept[0]], s.file_opened.mcu_us,
            e.stm[next], apart.last + 1);
        for (std::size_t k = 0; k <= apart.last; ++k) e.dropped[kept[k]] = true;
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(apart.last + 1));
        if (kept.empty()) return;
    }
    leave_out_before_opening(s, e, recordings.size() > 1 ? part_of(kept, recordings_of(e, kept).front()) : kept);
    std::erase_if(kept, [&e](std::size_t i) { return e.dropped[i]; });
    // A recording joined on has clocks of its own: its runs are judged against its own samples, and
    // each header opens its own recording. A header is joined on only where it carries the file
    // header's device id, so that id is every recording's.
    for (const Range& r : recordings_of(e, kept))
        leave_out_foreign_runs(s, e, part_of(kept, r), s.file_id, opened_of(s, e, kept[r.first]).mcu_us, said);
    std::erase_if(kept, [&e](std::size_t i) { return e.dropped[i]; });
}

// Whether the sync times of the kept positions of run `r` lie wholly before or wholly after those of
// every kept sample outside the runs left out (`runs`): the two sides never sampled at once.
bool apart_in_time(const Evidence& e, const KeptSamples& kept, const std::vector<wmtk::v2times::ForeignRun>& runs,
                   const wmtk::v2times::ForeignRun& r) {
    std::vector<bool> left_out(kept.size(), false);
    for (const wmtk::v2times::ForeignRun& x : runs) {
        if (x.why == wmtk::v2times::ForeignRun::Why::kDamagedId) continue;
        for (std::size_t k = x.first; k <= x.last; ++k) left_out[k] = true;
    }
    uint64_t lo = UINT64_MAX, hi = 0, rest_lo = UINT64_MAX, rest_hi = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const uint64_t t = e.sync[kept[k]];
        if (k >= r.first && k <= r.last) {
            lo = std::min(lo, t), hi = std::max(hi, t);
        } else if (!left_out[k] && !e.dropped[kept[k]]) {
            rest_lo = std::min(rest_lo, t), rest_hi = std::max(rest_hi, t);
        }
    }
    return lo <= hi && rest_lo <= rest_hi && (hi < rest_lo || rest_hi < lo);
}

// The runs of `runs` a line each, with the structures each holds: structures of another id next
// to each other in the file (their positions adjacent, the same id) are one run of that sensor's.
std::vector<std::pair<wmtk::v2times::ForeignRun, std::size_t>> by_line(
    const std::vector<wmtk::v2times::ForeignRun>& runs) {
    using Why = wmtk::v2times::ForeignRun::Why;
    std::vector<std::pair<wmtk::v2times::ForeignRun, std::size_t>> out;
    for (const wmtk::v2times::ForeignRun& r : runs) {
        if (!out.empty() && r.why == Why::kDeviceId && out.back().first.why == Why::kDeviceId &&
            out.back().first.id == r.id && out.back().first.last + 1 == r.first) {
            out.back().first.last = r.last;
            ++out.back().second;
        } else {
            out.emplace_back(r, 1);
        }
    }
    return out;
}

void leave_out_foreign_runs(const Setting& s, Evidence& e, const KeptSamples& kept, uint32_t header_id,
                            uint64_t header_mcu_us, bool* said_undecided) {
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate, &e.repeats);
    using Why = wmtk::v2times::ForeignRun::Why;
    const std::vector<wmtk::v2times::ForeignRun> runs =
        wmtk::v2times::other_sensor_runs(c, e.starts, {e.structure_bytes, e.ids, header_id, header_mcu_us});
    for (const auto& [r, structures] : by_line(runs)) {
        const std::size_t first = kept[r.first];
        const std::size_t last = kept[r.last];
        const int64_t byte = byte_of(e.structure_bytes, first);
        if (r.why == Why::kDamagedId) {
            if (!tell(s, v2lines::kDamagedId, byte)) continue;
            say(s, WMTK_LL_WARNING,
                "Recording '%s': the structure at byte %" PRId64
                " (samples %zu to %zu) carries device id "
                "%u where the recording's structures carry %u, while both its clocks continue the "
                "recording: the id is damaged, and its samples are kept\n",
                s.file_name.c_str(), byte, first, last, r.id, r.majority);
            continue;
        }
        // Only where a line may say it (most runs left out are neither undecided nor at an end).
        const bool apart = (r.undecided.any || r.why == Why::kAtEnd) && apart_in_time(e, kept, runs, r);
        report_undecided(s, e, kept, r.undecided, said_undecided, apart);
        // Counted by position: samples dropped before, between these, are not left out again.
        const std::size_t n = r.last - r.first + 1;
        const bool said = tell(s, v2lines::kOtherSensor, byte, n);
        if (said && r.why == Why::kAtEnd) {
            const bool start = r.first == 0;
            const std::size_t beside = kept[start ? r.last + 1 : r.first - 1];
            say(s, WMTK_LL_WARNING,
                "Recording '%s': samples %zu to %zu (from byte %" PRId64
                ") at its %s continue neither clock of the samples beside them (sync time %" PRIu64
                " us against %" PRIu64 " us, microcontroller time %" PRIu64 " us against %" PRIu64
                " us): %s, left out, "
                "%zu samples lost\n",
                s.file_name.c_str(), first, last, byte, start ? "start" : "end", e.sync[start ? last : first],
                e.sync[beside], e.stm[start ? last : first], e.stm[beside],
                !apart                           ? "not a microcontroller that started again, as the sync times "
                                                   "overlap; another sensor's"
                : may_be_boots(e, first, beside) ? "they lie wholly apart in time from the samples kept; another "
                                                   "boot's of this sensor or another sensor's"
                                                 : "they lie wholly apart in time from the samples kept, and their "
                                                   "microcontroller clock did not start again between; another "
                                                   "sensor's",
                n);
        } else if (said && r.why == Why::kDeviceId) {
            say(s, WMTK_LL_WARNING,
                "Recording '%s': samples %zu to %zu (%s %" PRId64
                ") carry device id %u "
                "where the recording's structures carry %u, and their microcontroller clock does not "
                "continue the recording's: another sensor's, left out, %zu samples lost\n",
                s.file_name.c_str(), first, last,
                structures > 1 ? "the structures next to each other from byte" : "the structure at byte", byte, r.id,
                r.majority, n);
        } else if (said) {
            say(s, WMTK_LL_WARNING,
                "Recording '%s': samples %zu to %zu (from byte %" PRId64
                ") differ in the offset between "
                "their clocks from the samples on either side, which agree with each other, and their "
                "microcontroller clock does not continue the recording's: another sensor's, left out, %zu samples "
                "lost\n",
                s.file_name.c_str(), first, last, byte, n);
        }
        for (std::size_t k = r.first; k <= r.last; ++k) e.dropped[kept[k]] = true;
    }
}

// The sync times of the kept samples as read, in time order: the lowest and highest of those up
// to each, for the sides of a step of the sync clock back, and the last of them in the file; and
// the samples themselves in that order.
struct Spans {
    std::vector<uint64_t> low, high;
    std::vector<std::size_t> latest;
    std::vector<std::size_t> samples;
};
Spans spans_of(const Evidence& e, const Decided& d) {
    std::vector<std::size_t> samples;
    TimeOrder order(e, d);
    for (std::size_t i = 0; order.next(&i);) samples.push_back(i);
    std::reverse(samples.begin(), samples.end());
    Spans out;
    out.low.reserve(samples.size());
    out.high.reserve(samples.size());
    out.latest.reserve(samples.size());
    for (const std::size_t i : samples) {
        const uint64_t t = e.sync[i];
        out.low.push_back(out.low.empty() ? t : std::min(out.low.back(), t));
        out.high.push_back(out.high.empty() ? t : std::max(out.high.back(), t));
        out.latest.push_back(out.latest.empty() ? i : std::max(out.latest.back(), i));
    }
    out.samples = std::move(samples);
    return out;
}

// The walk of the repair over the kept samples in time order, backwards: the running adjustment
// of every sample before the current one, and what each step between two samples next to each
// other in time asks of it. A restart of the microcontroller clock over a gap between such samples
// is said here where it was not said between samples beside each other in the file
// (`said_restarts`, the samples after those): the plan put the two sides together from apart in
// the file.
class RepairWalk {
public:
    RepairWalk(const Setting& s, Evidence& e, Decided* d, const std::vector<std::size_t>& said_restarts)
        : s_(s),
          e_(e),
          d_(d),
          said_restarts_(said_restarts),
          interval_(interval_of(s)),
          floors_(floors_of(e, *d, interval_)),
          floor_at_(floors_.lowest.size()) {}

    void run() {
        TimeOrder order(e_, *d_);
        std::size_t i = 0;  // the current sample, and h the one before it in time
        if (!order.next(&i)) return;
        d_->last = i;
        ++d_->kept_count;
        for (std::size_t h = 0; order.next(&h); i = h) step(h, i);
        e_.sync.set(i, e_.sync[i] + adjust_);  // the first sample
        d_->first = i;
    }

private:
    void step(std::size_t h, std::size_t i) {
        ++d_->kept_count;
        ++taken_;
        after_ = {std::min(after_.first, e_.sync[i]), std::max(after_.second, e_.sync[i])};
        const uint64_t two_intervals = 2 * interval_;
        const uint64_t cur = e_.sync[i] + adjust_;  // final: all later jumps are already in it
        uint64_t prev = e_.sync[h] + adjust_;
        const int64_t step = wmtk::v2times::signed_difference(cur, prev);
        // The lowest time of the samples up to h as they stand: a move of more takes one before the
        // clock's start (data_app_v2_timeline_floors.h).
        floor_ = may_move_earlier(step, two_intervals) ? floors_.lowest[--floor_at_] + adjust_ : 0;
        if (step > static_cast<int64_t>(two_intervals)) {
            const uint64_t jump = crosses_join(e_, h, i) ? to_joined(h, i, cur, prev) : over_gap(h, i, cur, prev, step);
            adjust_ += jump;
            prev += jump;
        }
        if (wmtk::v2times::signed_difference(cur, prev) < 0) set_back(h, i, cur, prev);
        // Before i's time is set: the offset between the clocks as read on either side.
        const bool offset_changes =
            wmtk::v2times::magnitude(wmtk::v2times::signed_difference(e_.sync[i] - e_.stm[i], e_.sync[h] - e_.stm[h])) >
            wmtk::v2times::jump_tolerance(interval_);
        e_.sync.set(i, cur);
        run_earliest_ = std::min(run_earliest_, i);
        if (offset_changes) beyond_earliest_ = std::min(beyond_earliest_, std::exchange(run_earliest_, SIZE_MAX));
    }

    // Whether samples h and i lie in kept runs of two groups of offsets that no event of the
    // recording's clocks links, neither holding the samples the file header opens the recording
    // with: nothing in the clocks tells one sensor's resynchronisation from two sensors there.
    bool unopened_apart(std::size_t h, std::size_t i) const {
        const auto of = [&](std::size_t k) -> const wmtk::v2plan::Linked* {
            const std::vector<wmtk::v2plan::Linked>& l = d_->linked;
            auto it = std::upper_bound(l.begin(), l.end(), k,
                                       [](std::size_t v, const wmtk::v2plan::Linked& x) { return v < x.first; });
            return it == l.begin() || std::prev(it)->last < k ? nullptr : &*std::prev(it);
        };
        const wmtk::v2plan::Linked* a = of(h);
        const wmtk::v2plan::Linked* b = of(i);
        return a != nullptr && b != nullptr && a->group != b->group && !a->opened && !b->opened;
    }

    // The kept samples before the current one in time (one count of them all, where asked).
    std::size_t kept_before() const {
        std::size_t all = 0;
        TimeOrder order(e_, *d_);
        for (std::size_t k = 0; order.next(&k);) ++all;
        return all - taken_;
    }

    // Whether moving the samples up to h earlier by `back` keeps them on the clock.
    bool keeps_clock(uint64_t back) const { return !floors_.runs || back <= floor_; }

    // To the next recording joined on: its own sync times, but for a clock set (join_jump).
    uint64_t to_joined(std::size_t h, std::size_t i, uint64_t cur, uint64_t prev) {
        const uint64_t jump = join_jump(s_, e_, h, i, cur - prev);
        report_join_gap(s_, e_, i, cur - prev - jump, jump);
        d_->rows.push_back({1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE, cur});
        return jump;
    }

    // A step of the sync clock ahead by more than two intervals: a restart, a gap (both clocks
    // step ahead alike) or a jump, which the samples before take (returned).
    uint64_t over_gap(std::size_t h, std::size_t i, uint64_t cur, uint64_t prev, int64_t step) {
        const wmtk::PackedTimes& stm = e_.stm;
        uint64_t jump = 0;
        uint32_t bit = 0;
        const bool restarted = wmtk::v2times::restarted_in_gap(stm[h], stm[i], cur - prev,
                                                               wmtk::v2times::jump_tolerance(interval_), 1e6 / s_.rate);
        if (restarted) {
            // The sensor started again over the gap (said with the restart): the gap's row.
            bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
            if (!std::binary_search(said_restarts_.begin(), said_restarts_.end(), i) &&
                tell(s_, v2lines::kRestart, byte_of(e_.structure_bytes, i)))
                say_restart_over_gap(s_, e_, {h, i, step, 1.0, d_->kept_count - 1});
        } else if (stm[h] > stm[i]) {
            // The microcontroller clock went back while the sync clock stepped ahead, and no
            // restart explains it: said with the file and the place.
            say(s_, WMTK_LL_ERROR,
                "Recording '%s': Out of order stm timestamps at the sample at byte %" PRId64
                " (the microcontroller clock goes back from %" PRIu64 " us to %" PRIu64 " us)\n",
                s_.file_name.c_str(), byte_of(e_.structure_bytes, i), stm[h], stm[i]);
            bit = 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER;
        } else {
            jump = (cur - prev) - (stm[i] - stm[h]);
            bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
        }
        d_->rows.push_back({bit, cur});
        // Both clocks stepping ahead alike is no jump: samples are missing there.
        if (restarted) return 0;
        if (bit == 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE &&
            wmtk::v2times::magnitude(static_cast<int64_t>(jump)) <= wmtk::v2times::jump_tolerance(interval_)) {
            report_gap(s_, e_, h, i, cur - prev, false);
            return 0;
        }
        if (static_cast<int64_t>(jump) < 0 && !keeps_clock(0 - jump)) {
            report_no_one_clock(s_, e_, h, i);
            return 0;
        }
        if (static_cast<int64_t>(jump) < 0) say_set_back(h, i, 0 - jump, true);
        if (bit == 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE && !d_->undecided_said && unopened_apart(h, i))
            say_jump_undecided(s_, e_, {h, i, static_cast<int64_t>(jump), kept_before()}, &d_->undecided_said);
        // Negative where the microcontroller clock stepped further than the sync clock: said as the
        // signed figure it is (the sum wraps, the figure does not).
        say(s_, WMTK_LL_ERROR, "Recording '%s': Adding jump %" PRId64 " to samples before %d\n", s_.file_name.c_str(),
            static_cast<int64_t>(jump), static_cast<int>(i));
        if (bit == 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE) report_gap(s_, e_, h, i, cur - prev - jump, true);
        return jump;
    }

    // The step back, and the step the sample took on the microcontroller clock (one interval where
    // that clock did not step ahead, or stepped further than the sync clock counted before: no one
    // clock runs on there): the sync clock then steps with it here too, and the samples that step
    // passes over are missing (said as a gap).
    void set_back(std::size_t h, std::size_t i, uint64_t cur, uint64_t prev) {
        const wmtk::PackedTimes& stm = e_.stm;
        uint64_t jump = (prev - cur) + (stm[i] > stm[h] ? stm[i] - stm[h] : interval_);
        bool over_gap = stm[i] > stm[h];
        if (!keeps_clock(jump)) {
            report_no_one_clock(s_, e_, h, i);
            jump = keeps_clock((prev - cur) + interval_) ? (prev - cur) + interval_ : 0;
            over_gap = false;
        }
        say_set_back(h, i, jump);
        if (over_gap) report_gap(s_, e_, h, i, stm[i] - stm[h], true);
        say(s_, WMTK_LL_ERROR,
            "Recording '%s': Subtracting jump %" PRIu64 " from samples before %d, cd_ptr->sync_timestamps[i]=%" PRIu64
            ", cd_ptr->sync_timestamps[i-1]=%" PRIu64 "\n",
            s_.file_name.c_str(), jump, static_cast<int>(i), cur, prev);
        adjust_ -= jump;
        d_->rows.push_back({1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER, cur});
    }

    // Says a step of the sync clock back the file cannot decide, once; the spans of the samples
    // before each in time are made at the first such step (most files have none), with the count
    // of the samples of the step's recording that either reading may put off their own times.
    void say_set_back(std::size_t h, std::size_t i, uint64_t back, bool over_gap = false) {
        if (d_->undecided_said) return;
        if (spans_.low.empty()) spans_ = spans_of(e_, *d_);
        const std::size_t at = spans_.low.size() - taken_;  // the current sample's place in time order
        const auto recording = [this](std::size_t x) {
            return std::upper_bound(e_.joins.begin(), e_.joins.end(), x) - e_.joins.begin();
        };
        const auto in_recording = static_cast<std::size_t>(std::count_if(
            spans_.samples.begin(), spans_.samples.end(), [&](std::size_t x) { return recording(x) == recording(i); }));
        say_set_back_undecided(s_, e_,
                               {h, i, spans_.latest[at - 1] > i, over_gap && beyond_earliest_ < i, in_recording}, back,
                               {spans_.low[at - 1], spans_.high[at - 1]}, after_, &d_->undecided_said);
    }

    const Setting& s_;
    Evidence& e_;
    Decided* d_;
    const std::vector<std::size_t>& said_restarts_;
    const uint64_t interval_;
    const Floors floors_;
    std::size_t floor_at_;  // taken from the last step back
    uint64_t floor_ = 0;    // the current step's (0 where the samples before cannot move earlier)
    uint64_t adjust_ = 0;   // added to every sample before the current one (unsigned, wraps)
    Spans spans_;
    std::size_t taken_ = 0;  // the samples stepped past so far
    // The first in the file of the samples from the current one on at its offset between the clocks,
    // and of those later in time, beyond a change of that offset.
    std::size_t run_earliest_ = SIZE_MAX, beyond_earliest_ = SIZE_MAX;
    std::pair<uint64_t, uint64_t> after_{UINT64_MAX, 0};  // the sync times read of the current sample and after
};

// Says the restarts over a gap found between samples beside each other in the file, each with the
// kept samples from it on in time as the plan orders them (one walk back over them). Where the plan
// put another sample between the two in time, the restart is not there: the line is not said, and
// its sample is taken out of `said_restarts`, so that the repair, stepping through the samples in
// time, says the restart where it is.
void say_restarts_over_gap(const Setting& s, const Evidence& e, const Decided& d, std::vector<RestartOverGap>& over_gap,
                           std::vector<std::size_t>& said_restarts) {
    if (over_gap.empty()) return;
    std::vector<std::pair<std::size_t, std::size_t>> at;  // sample, its place in over_gap
    for (std::size_t k = 0; k < over_gap.size(); ++k) at.emplace_back(over_gap[k].i, k);
    std::sort(at.begin(), at.end());
    std::vector<std::size_t> before(over_gap.size(), SIZE_MAX);  // the sample before each in time
    const auto entries = [&at](std::size_t i) {
        return std::equal_range(at.begin(), at.end(), std::make_pair(i, std::size_t{0}),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    TimeOrder order(e, d);
    std::size_t from_on = 0, later = SIZE_MAX;
    for (std::size_t i = 0; order.next(&i); later = i) {
        ++from_on;
        for (auto [it, end] = entries(i); it != end; ++it) over_gap[it->second].from_on = from_on;
        if (later == SIZE_MAX) continue;
        for (auto [it, end] = entries(later); it != end; ++it) before[it->second] = i;
    }
    for (std::size_t k = 0; k < over_gap.size(); ++k) {
        const RestartOverGap& r = over_gap[k];
        if (r.from_on > 0 && before[k] != r.h) {
            std::erase(said_restarts, r.i);
            continue;
        }
        say_restart_over_gap(s, e, r);
    }
}

// The jumps of the sync clock repaired on the kept samples, and the status rows the repair and the
// mended runs ask for.
void repair(const Setting& s, Evidence& e, Decided* d, const std::vector<RunNote>& notes,
            const std::vector<std::size_t>& said_restarts) {
    RepairWalk(s, e, d, said_restarts).run();
    for (const RunNote& note : notes) d->rows.push_back({note.bits, e.sync[note.sample]});
}

}  // namespace

// A mended or repaired time that does not fit the packed clocks widens them
// (foundation/wmtk_packed_times.h), which takes memory.
int decide(const Setting& s, Evidence& e, Decided* d) {
    KeptSamples& kept = d->kept;
    std::vector<RunNote> notes;
    try {
        choose_repeats(s, e);
        kept.reserve(e.sync.size());
        for (std::size_t i = 0; i < e.sync.size(); ++i) {
            if (!e.dropped[i]) kept.push_back(static_cast<uint32_t>(i));
        }
        mend_damaged_steps(s, e, kept, notes);
        leave_out_other_sensors(s, e, kept, &d->undecided_said);
        mend_damaged_runs(s, e, kept, notes, d);
        std::vector<RestartOverGap> over_gap;
        std::vector<std::size_t> said_restarts = report_restarts(s, e, kept, &over_gap);
        const int planned = plan_samples(s, e, kept, d);
        if (planned != WMTK_OK) return planned;
        say_restarts_over_gap(s, e, *d, over_gap, said_restarts);
        repair(s, e, d, notes, said_restarts);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Out of memory while deciding on the samples of '%s'\n", s.file_name.c_str());
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    return WMTK_OK;
}

}  // namespace wmtk::v2timeline
