#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the sample readings the walk hands the judge of readings where
// the clocks leave two readings of the file open (rivals at the same times, runs on two grids of
// steps). It reads a few consecutive samples of a run at a meeting, never a whole run: each a
// temperature word and up to three triples of counts (accelerometer, gyroscope, field), as stored.
// The field is weighed only within one settled half second: the magnetometer is driven with
// set/reset pulses, so its counts flip polarity every half second of the sync clock and settle
// over the first samples after the flip, a jump of the recording's own that tells no sensor apart.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

namespace wmtk::v1file::blockwalk {

using recording::Readings;
using recording::ReadingsMeet;

namespace {

// The triples of counts a sample of `size` bytes holds after its temperature word; none where
// the layout is not known.
std::size_t triples_in(std::size_t size) { return size >= 8 ? std::min<std::size_t>((size - 2) / 6, 3) : 0; }

// The field's counts change polarity every half second of the sync clock (2560 counts a second)
// and settle over the first five samples after a flip: they run on from sample to sample only
// inside one half second, past the settling. The field is weighed only where the two samples that
// meet (sync `end_before`, the last of `before`, and `start_after`, the first of `after`, samples
// `step` apart on each side) lie in one settled half second, and there each side's samples beyond
// it take the field of the nearest within it; elsewhere the judge reads the accelerometer and
// gyroscope alone.
void field_within_one_polarity(std::vector<Readings>& before, uint64_t end_before, std::vector<Readings>& after,
                               uint64_t start_after, uint32_t step) {
    constexpr uint64_t kPerSecond = 2560;
    constexpr uint64_t kSettling = 5;
    const uint64_t per = std::max<uint32_t>(step, 1);
    // The half second a sync value lies in, counted from sync 0, or none while the field settles.
    constexpr uint64_t kSettles = UINT64_MAX;
    const auto half_of = [per](uint64_t sync) {
        const uint64_t n = (sync % kPerSecond) / per;
        const uint64_t half = kPerSecond / per / 2;
        const bool second = half > 0 && n > half - 1;
        if ((second ? n - half : n) < kSettling) return kSettles;
        return sync / kPerSecond * 2 + (second ? 1 : 0);
    };
    const uint64_t meeting = half_of(end_before);
    if (meeting == kSettles || half_of(start_after) != meeting) {
        for (std::vector<Readings>* side : {&before, &after})
            for (Readings& r : *side) r.group[2] = {};
        return;
    }
    for (std::size_t k = before.size(); k-- > 1;) {
        const uint64_t back = static_cast<uint64_t>(before.size() - k) * per;  // from sample k - 1 to the last
        if (back > end_before || half_of(end_before - back) != meeting) before[k - 1].group[2] = before[k].group[2];
    }
    for (std::size_t k = 1; k < after.size(); ++k)
        if (half_of(start_after + k * per) != meeting) after[k].group[2] = after[k - 1].group[2];
}

}  // namespace

// Up to the judge's side of consecutive samples of run r, from its sample at time t on (`forward`)
// or up to it, in time order (the one at t nearest the meeting); within t's block alone where
// `one_block`. None where the walk does not know the samples' layout or t lies outside the run.
// Each block is read whole once; a sample its count, the block's room or its bytes do not hold
// (a count or a block cut short) ends the stretch.
std::vector<Readings> Planner::readings_at(std::size_t r, uint64_t t, bool forward, bool one_block) const {
    std::vector<Readings> got;
    const std::size_t triples = triples_in(size_);
    const uint64_t step = plan_->step;
    if (triples == 0 || step == 0 || t < raw_start(r) || t >= raw_end(r)) return got;
    const std::size_t first = first_of(r), last = last_of(r);
    // The block of the run that holds time t: the last that starts at or before it.
    const auto in = std::upper_bound(placed_.begin() + static_cast<std::ptrdiff_t>(first),
                                     placed_.begin() + static_cast<std::ptrdiff_t>(last) + 1, t,
                                     [](uint64_t x, const PlacedBlock& p) { return x < p.sync; });
    std::size_t k = static_cast<std::size_t>(in - placed_.begin()) - 1;
    uint64_t slot = (t - placed_[k].sync) / step;
    uint8_t block[kBlockSize];
    std::size_t bytes = 0;
    std::size_t read = SIZE_MAX;  // the candidate whose block `block` holds
    while (got.size() < recording::readings_fit::kSide) {
        const uint32_t count = count_in_run(k, last);
        if (slot >= count || slot >= plan_->capacity) break;
        if (read != k) {
            if (!reader_.copy_of(placed_[k].block, block, &bytes)) break;
            read = k;
        }
        const std::size_t at = data::kSamples + static_cast<std::size_t>(slot) * size_;
        if (at + size_ > bytes) break;
        Readings one;
        for (std::size_t g = 0; g < triples; ++g)
            for (std::size_t a = 0; a < 3; ++a) one.group[g][a] = get_u16(block + at + 2 + 6 * g + 2 * a);
        got.push_back(one);
        if (forward) {
            if (++slot < count) continue;
            if (one_block || k == last) break;
            ++k;
            slot = 0;
        } else if (slot > 0) {
            --slot;
        } else {
            if (one_block || k == first) break;
            const uint32_t previous = count_in_run(--k, last);
            if (previous == 0) break;
            slot = previous - 1;
        }
    }
    if (!forward) std::reverse(got.begin(), got.end());
    return got;
}

// How run a's samples up to time t meet run b's from time u on: `steps` sample steps apart (0: as
// far as their times lie apart), each side read within its block alone where `one_block`.
ReadingsMeet Planner::meet_at(std::size_t a, uint64_t t, std::size_t b, uint64_t u, double steps,
                              bool one_block) const {
    if (steps == 0) steps = static_cast<double>(t > u ? t - u : u - t) / plan_->step;
    std::vector<Readings> before = readings_at(a, t, false, one_block);
    std::vector<Readings> after = readings_at(b, u, true, one_block);
    field_within_one_polarity(before, t, after, u, plan_->step);
    return recording::readings_meet(before, after, steps, recording::ReadingsScale{});  // as stored: a count a step
}

}  // namespace wmtk::v1file::blockwalk
