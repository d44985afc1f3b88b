// The rule that tells damaged times of a second-generation recording from jumps of its sync clock,
// shared by the recording information (which bounds the recording by its first and last samples)
// and the converter (which repairs the times of every sample).
//
// Each sample carries two clocks: the wireless sync clock, which the mesh may set (it can jump),
// and the sensor's microcontroller clock, which only counts. Their difference, the offset, stays
// put from sample to sample and changes where the sync clock jumps. A jump changes the offset for
// good, while a damaged stored time (and with it the times a compressed block derives from it)
// changes the offset of at most one block's samples, and the samples on either side agree on the
// offset. Of such a run, the clock that still steps by one sample interval per sample is trusted.
// A run at the first samples has no neighbour before it and takes the offset of the samples after
// it; a run at the last samples takes the offset of the samples before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "v2_compression.h"

namespace wmtk::v2times {

// A damaged time displaces at most the samples of one compressed block.
constexpr std::size_t kLongestDamagedRun = COMPRESSED_RECORD_MAX_SAMPLES;
// The samples at either end of a recording that decide whether its first or last samples form a
// run: the longest run and the samples that must agree beside it.
constexpr std::size_t kEndSamples = 2 * kLongestDamagedRun + 1;

inline int64_t signed_difference(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }
inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// The two clocks of the kept samples; positions index `kept`, the kept samples in order, and each
// kept sample indexes the two clocks (samples left out between kept ones count as steps).
struct Clocks {
    std::vector<uint64_t>& sync;
    std::vector<uint64_t>& stm;
    const std::vector<std::size_t>& kept;
    uint64_t interval;
    uint64_t tolerance;  // offsets this close agree; steps this close to their interval are regular

    std::size_t size() const { return kept.size(); }
    int64_t offset(std::size_t k) const { return signed_difference(sync[kept[k]], stm[kept[k]]); }
    bool agree(std::size_t j, std::size_t k) const { return magnitude(offset(j) - offset(k)) <= tolerance; }
    // How far the steps of `clock` from position a to position b stray from one sample interval per
    // sample; UINT64_MAX when the clock does not advance.
    uint64_t stray(const std::vector<uint64_t>& clock, std::size_t a, std::size_t b) const;
};

// The clock that steps regularly over the positions a to b, or none.
enum class Trusted { kMcu, kSync, kNeither };
Trusted trusted_clock(const Clocks& c, std::size_t a, std::size_t b);

// The runs at the two ends: the first samples up to (not including) position `lead`, mended by
// the offset of position `lead`, and the last samples from position `trail` on, mended by the
// offset of position `trail` - 1. No run at the start: `lead` 0; none at the end: `trail` is the
// number of positions.
struct EndRuns {
    std::size_t lead = 0;
    Trusted lead_trusted = Trusted::kMcu;
    std::size_t trail = 0;
    Trusted trail_trusted = Trusted::kMcu;
};
// The positions looked at are the first and the last kEndSamples: the first and last kEndSamples
// kept samples of a recording, one after the other, give the same runs as all its samples.
EndRuns end_runs(const Clocks& c);

}  // namespace wmtk::v2times
