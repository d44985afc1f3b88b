// The mends of damaged times (data_app_v2_timeline_mend.h). Of a run whose offset between the
// clocks differs from the samples on either side, sync times that disagree while the
// microcontroller clock steps regularly are replaced by the times that clock implies;
// microcontroller times that disagree are left (the sync times are right); samples whose two clocks
// both stray are dropped.
#include <algorithm>
#include <cinttypes>
#include <vector>

#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "recording/raw_v2/data_app_v2_timeline_lines.h"
#include "recording/raw_v2/data_app_v2_timeline_mend.h"

namespace wmtk::v2timeline {

using wmtk::v2times::Clocks;
using wmtk::v2times::DamagedRun;
using wmtk::v2times::KeptSamples;
using wmtk::v2times::kLongestDamagedRun;
using wmtk::v2times::Trusted;
using wmtk::v2times::trusted_clock;

namespace {

// Mends the run's samples by the trusted clock (data_app_v2_damaged_times.h); a run without a
// trusted clock is dropped.
void mend_run(const Setting& s, Evidence& e, const Clocks& c, const DamagedRun& run, std::vector<RunNote>& notes,
              bool ambiguous = false) {
    const std::size_t first = c.kept[run.first];
    const std::size_t last = c.kept[run.last];
    const int64_t byte = byte_of(e.structure_bytes, first);
    switch (run.trusted) {
        case Trusted::kMcu:
            if (!wmtk::v2times::within_jitter(c, run)) {
                if (tell(s, v2lines::kSyncDamaged, byte)) {
                    say(s, WMTK_LL_WARNING,
                        "Recording '%s': sync times of samples %zu to %zu disagree with the samples around them "
                        "while the microcontroller clock steps regularly: they are damaged and replaced by the "
                        "times that clock implies%s\n",
                        s.file_name.c_str(), first, last, ambiguous ? wmtk::v2times::kAmbiguousEnd : "");
                }
            } else if (tell(s, v2lines::kJitter, byte)) {
                say(s, WMTK_LL_WARNING,
                    "Recording '%s': sync times of samples %zu to %zu stray from the samples around them by less "
                    "than a sample interval while the microcontroller clock steps regularly: they are re-timed by "
                    "the times that clock implies\n",
                    s.file_name.c_str(), first, last);
            }
            notes.push_back({first, 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER});
            break;
        case Trusted::kSync:
            if (!tell(s, v2lines::kMcuDamaged, byte)) break;
            say(s, WMTK_LL_WARNING,
                "Recording '%s': microcontroller times of samples %zu to %zu disagree with the samples around "
                "them while the sync clock steps regularly: they are damaged; the sync times are kept\n",
                s.file_name.c_str(), first, last);
            break;
        case Trusted::kNeither:
            if (const std::size_t n = run.last - run.first + 1; tell(s, v2lines::kBothDamaged, byte, n)) {
                say(s, WMTK_LL_WARNING,
                    "Recording '%s': sync and microcontroller times of samples %zu to %zu both disagree with the "
                    "samples around them: they are damaged, and the samples are left out, %zu samples lost\n",
                    s.file_name.c_str(), first, last, n);
            }
            for (std::size_t k = run.first; k <= run.last; ++k) e.dropped[c.kept[k]] = true;
            notes.push_back({c.kept[run.neighbour], 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE});
            return;
    }
    // The clocks `c` reads are the ones written here: a sample's mended times depend on its own
    // times and on the samples outside the run only.
    for (std::size_t k = run.first; k <= run.last; ++k) {
        const wmtk::v2times::Times t = wmtk::v2times::mended_times(c, run, k);
        e.sync.set(c.kept[k], t.sync);
        e.stm.set(c.kept[k], t.stm);
    }
}

}  // namespace

// Re-times the compressed blocks whose nominal step is damaged (data_app_v2_damaged_times.h).
void mend_damaged_steps(const Setting& s, Evidence& e, const KeptSamples& kept, std::vector<RunNote>& notes) {
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate);
    for (const wmtk::v2times::SteppedBlock& b : wmtk::v2times::damaged_steps(c, e.starts)) {
        if (tell(s, v2lines::kStepDamaged, byte_of(e.structure_bytes, c.kept[b.first]))) {
            say(s, WMTK_LL_WARNING,
                "Recording '%s': samples %zu to %zu (a compressed block) step by %" PRId64
                " us on both clocks while the samples around them step by one sample interval: the "
                "block's nominal step is damaged, and its samples are re-timed by that interval\n",
                s.file_name.c_str(), std::size_t{c.kept[b.first]}, std::size_t{c.kept[b.last]}, b.step);
        }
        // Each sample's new times depend on the block's first sample and the next structure's only.
        for (std::size_t k = b.first + 1; k <= b.last; ++k) {
            const wmtk::v2times::Times t = wmtk::v2times::restepped(c, b, k);
            e.sync.set(c.kept[k], t.sync);
            e.stm.set(c.kept[k], t.stm);
        }
        notes.push_back({c.kept[b.first + 1], 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER});
    }
}

// Finds the runs of damaged times among the kept samples and mends them; `kept` loses the
// samples dropped.
void mend_damaged_runs(const Setting& s, Evidence& e, KeptSamples& kept, std::vector<RunNote>& notes, Decided* d) {
    const Clocks c = wmtk::v2times::clocks_at_rate(e.sync, e.stm, kept, s.rate);
    if (kept.size() < 3) return;
    wmtk::v2times::EndEvidence evidence;
    const wmtk::v2times::EndRuns ends = wmtk::v2times::end_runs(c, e.starts, &evidence);
    const auto record = [&](const DamagedRun& r, bool ambiguous) {
        return EndRun{true,      c.kept[r.first], c.kept[r.last], c.kept[r.neighbour], r.last - r.first + 1,
                      r.trusted, ambiguous};
    };
    if (ends.lead > 0) {
        d->lead = record(wmtk::v2times::lead_run(ends), evidence.lead_ambiguous);
        mend_run(s, e, c, wmtk::v2times::lead_run(ends), notes, evidence.lead_ambiguous);
    }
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
        mend_run(s, e, c, DamagedRun{p, back - 1, p - 1, back, back, trusted_clock(c, p - 1, back)}, notes);
        p = back + 1;
    }
    if (ends.trail < kept.size()) {
        d->trail = record(wmtk::v2times::trail_run(ends, kept.size()), evidence.trail_ambiguous);
        mend_run(s, e, c, wmtk::v2times::trail_run(ends, kept.size()), notes, evidence.trail_ambiguous);
    }
    std::erase_if(kept, [&e](std::size_t i) { return e.dropped[i]; });
}

}  // namespace wmtk::v2timeline
