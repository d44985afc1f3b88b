// Unscented Kalman filter core; the orientation models and set-up are exported
// (wmtk_api_numerics.h).
#pragma once

#include <wmtk/wmtk.h>

extern "C" {
// One predict-and-update step with the models of `state`, handing fdata to f and hdata to h.
// Returns 0, or 57 when P cannot be factorised (x and P unchanged).
int ukf(wmtk_ukf_state_t* state, void* fdata, void* hdata);
}
