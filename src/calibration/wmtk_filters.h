// Filter helpers of the orientation trackers: one IIR step (wmtk_filter) and the windowed-sinc
// FIR design (wmtk_design_lowpass_fir); both are exported and declared in wmtk_api_numerics.h.
#pragma once

#include <wmtk/wmtk_api_numerics.h>
