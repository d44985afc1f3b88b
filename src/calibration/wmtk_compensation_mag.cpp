// The magnetometer set/reset filter as record compensation drives it: one update per axis that
// also reports whether the flip's estimate ran, the runaway guard, and the raw write-back.
#include <cmath>

#include "calibration/wmtk_calibration.h"
#include "calibration/wmtk_compensation.h"
#include "calibration/wmtk_mag_dechop.h"
#include "foundation/wmtk_internal.h"

namespace wmtk::compensation {

namespace {

constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
constexpr int kEstimateSample = 4;  // the estimate of a flip runs at the fifth sample after it

// Index of the sample since the last polarity flip, or -1 for a rate the filter does not run at.
int samples_since_flip(uint64_t sync_value, int sample_rate) {
    if (sample_rate < 1 || sample_rate > static_cast<int>(kSyncCountsPerSecond)) return -1;
    const uint64_t step = kSyncCountsPerSecond / static_cast<uint64_t>(sample_rate);
    const int n = static_cast<int>((sync_value % kSyncCountsPerSecond) / step);
    const int half = sample_rate / 2;
    return n > half - 1 ? n - half : n;
}

}  // namespace

DechopStep dechop_mag_step(wmtk_mag_dechop_state_t* state, double measurement, uint64_t sync_value, int sample_rate) {
    DechopStep out{wmtk_dechop_mag(state, measurement, sync_value, sample_rate), false};
    // At the estimate sample the filter either ran its estimate, leaving the six corrected samples
    // in `measurement`, or skipped it because one of them was missing (NaN).
    if (samples_since_flip(sync_value, sample_rate) == kEstimateSample) {
        bool finite = true;
        for (double v : state->measurement) finite = finite && std::isfinite(v);
        out.estimate_ran = finite;
    }
    return out;
}

void set_up_mag_filter(wmtk_mag_dechop_state_t* state, char channel, wmtk_device_info_t* info) {
    constexpr double kOffsetLeftInInput = 0.0;
    wmtk_initialize_mag_dechop_state2(state, channel, kOffsetLeftInInput, info);
}

bool guard_mag_filter(wmtk_mag_dechop_state_t* state, char channel, wmtk_device_info_t* info) {
    if (!wmtk::calibration::mag_dechop_state_needs_reset(state)) return false;
    set_up_mag_filter(state, channel, info);
    wmtk_log_warning("Unexpectedly large magnetometer value, resetting filter\n");
    return true;
}

uint16_t mag_raw_from_ring(double value) { return wmtk::calibration::saturate_trunc_u16(value); }

void guard_mag_axes(const MagAxis axes[3], int idx, wmtk_device_info_t* info, bool estimate_ran[3]) {
    for (int k = 0; k < 3; ++k) {
        const MagAxis& a = axes[k];
        if (!guard_mag_filter(a.filter, a.channel, info)) continue;
        estimate_ran[k] = false;
        if (!std::isfinite(a.ring[idx])) a.ring[idx] = *a.raw - a.offset + kMagCentre;
    }
}

void finish_mag_axes(const MagAxis axes[3], int length, int idx, bool write_back, const bool estimate_ran[3]) {
    if (write_back) {
        for (int k = 0; k < 3; ++k) *axes[k].raw = mag_raw_from_ring(axes[k].ring[idx]);
    }
    for (int k = 0; k < 3; ++k) {
        if (!estimate_ran[k]) continue;
        const MagAxis& a = axes[k];
        for (int c = 1; c <= 4; ++c)
            a.ring[ring_position(idx + c - 4, length)] = kMagCentre + a.filter->measurement[c + 1];
    }
}

}  // namespace wmtk::compensation
