// Magnetometer set/reset ("dechop") filter: per axis, a two-state Kalman filter estimates the
// field amplitude and offset from six samples around every polarity flip, a three-state filter
// learns the settling transient, and samples taken during the transient are corrected.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_device_info.h>

extern "C" {
// Set-up used by versions 5 and 6: the step response comes from the device's output rate
// (sample_rate, Hz), its decimation setting and the axis ('X', 'Y' or 'Z'). initialBias is where
// the offset estimate starts: the offset still held by the measurements the caller will pass (zero
// when the caller removes the calibration's offset itself).
wmtk_mag_dechop_state_t* wmtk_initialize_mag_dechop_state2(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                           double initialBias, wmtk_device_info_t* device_info);
// The older set-up, used by the version 4 matrices; initialBias as above.
wmtk_mag_dechop_state_t* wmtk_initialize_mag_dechop_state(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                          double initialBias);
// One update with one raw axis sample (offset already removed by the caller); returns the field
// sample with the polarity taken out and the offset estimate removed.
double wmtk_dechop_mag(wmtk_mag_dechop_state_t* state, double measurement, uint64_t sync_value, int sample_rate);
}

namespace wmtk::calibration {

// wmtk_initialize_mag_dechop_state2 with the rate (Hz) and decimation setting given directly.
wmtk_mag_dechop_state_t* initialize_mag_dechop_state_for_rate(wmtk_mag_dechop_state_t* dest, char channelXYZ,
                                                              double initialBias, uint32_t sample_rate_hz,
                                                              uint32_t decimation_rate);

// Fills stepResponse[0..5] for the configuration; false (state untouched) when none applies.
// Logs the "Unexpected sensor configuration" ERROR line for the combinations known to have none.
bool select_step_response(double step_response[6], char channelXYZ, uint32_t sample_rate_hz, uint32_t decimation_rate);

// True when a filter has run away and must be set up again: |x0| or |x1| above 100000, or a
// state that is not finite.
bool mag_dechop_state_needs_reset(const wmtk_mag_dechop_state_t* state);

}  // namespace wmtk::calibration
