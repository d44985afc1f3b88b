// Output rates and decimation settings: numbers, texts and the expected spacing of samples.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_foundation.h>

extern "C" {
// The smallest output rate at least `output_rate_hz` (above 640 Hz: 1280 Hz).
wmtk_monitor_output_select_rate_t wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(uint32_t output_rate_hz);
// 1000000 / output_rate_hz, remainder dropped; 0 for 0 Hz.
uint32_t wmtk_monitor_get_expected_sync_delta_microseconds(uint32_t output_rate_hz);
}
