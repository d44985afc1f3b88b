// Output rates and decimation settings: the rate tables, their texts and the expected spacing of
// samples at a rate.
#include "foundation/wmtk_output_rates.h"

#include <cstddef>

#include <wmtk/wmtk_api_foundation.h>

namespace {

// In kRates hz holds the rate in hertz; in kDecimations the same field holds the decimation
// factor, the product of the two numbers in the name, so WMTK_DECIMATE_5x4 gives 20.
struct RateRow {
    uint32_t hz;
    const char* name;
};

// Indexed by wmtk_monitor_output_select_rate_t; rising rates.
constexpr RateRow kRates[] = {
    {20, "WMTK_OUTPUT_SELECT_RATE_20"},     {32, "WMTK_OUTPUT_SELECT_RATE_32"},   {40, "WMTK_OUTPUT_SELECT_RATE_40"},
    {64, "WMTK_OUTPUT_SELECT_RATE_64"},     {80, "WMTK_OUTPUT_SELECT_RATE_80"},   {128, "WMTK_OUTPUT_SELECT_RATE_128"},
    {256, "WMTK_OUTPUT_SELECT_RATE_256"},   {512, "WMTK_OUTPUT_SELECT_RATE_512"}, {640, "WMTK_OUTPUT_SELECT_RATE_640"},
    {1280, "WMTK_OUTPUT_SELECT_RATE_1280"},
};
constexpr size_t kRateCount = sizeof(kRates) / sizeof(kRates[0]);

// Indexed by wmtk_monitor_decimation_rate_t.
constexpr RateRow kDecimations[] = {
    {1, "WMTK_DECIMATE_1x1"},  {2, "WMTK_DECIMATE_2x1"},  {4, "WMTK_DECIMATE_2x2"},  {5, "WMTK_DECIMATE_5x1"},
    {8, "WMTK_DECIMATE_4x2"},  {10, "WMTK_DECIMATE_5x2"}, {16, "WMTK_DECIMATE_4x4"}, {20, "WMTK_DECIMATE_5x4"},
    {32, "WMTK_DECIMATE_8x4"}, {40, "WMTK_DECIMATE_8x5"}, {64, "WMTK_DECIMATE_8x8"},
};
constexpr size_t kDecimationCount = sizeof(kDecimations) / sizeof(kDecimations[0]);

// Bounds-checks an enum value cast to int and returns nullptr for a negative value or one past the
// table, so each caller picks its own fallback: 0 for a number, an UNKNOWN text for a name.
const RateRow* row(const RateRow* table, size_t count, int value) {
    return value >= 0 && static_cast<size_t>(value) < count ? &table[value] : nullptr;
}

}  // namespace

extern "C" {

uint32_t wmtk_monitor_output_select_rate_t_to_int(wmtk_monitor_output_select_rate_t rate) {
    const RateRow* r = row(kRates, kRateCount, static_cast<int>(rate));
    return r != nullptr ? r->hz : 0;
}

const char* wmtk_output_select_rate_t_str(wmtk_monitor_output_select_rate_t rate) {
    const RateRow* r = row(kRates, kRateCount, static_cast<int>(rate));
    return r != nullptr ? r->name : "UNKNOWN_OUTPUT_SELECT_RATE";
}

wmtk_monitor_output_select_rate_t wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(uint32_t output_rate_hz) {
    // The last row is never tested, so every rate above 640 Hz, 2000 Hz included, falls through to
    // 1280; 0 Hz matches the first row (20 Hz), and 50 Hz passes 20, 32 and 40 and returns index
    // 3, RATE_64.
    for (size_t i = 0; i + 1 < kRateCount; ++i) {
        if (kRates[i].hz >= output_rate_hz) return static_cast<wmtk_monitor_output_select_rate_t>(i);
    }
    return WMTK_OUTPUT_SELECT_RATE_1280;
}

// For a decimation setting this returns the factor, so WMTK_DECIMATE_2x2 gives 4, or 0 when the
// value has no row.
uint32_t wmtk_monitor_decimation_rate_t_to_int(wmtk_monitor_decimation_rate_t rate) {
    const RateRow* r = row(kDecimations, kDecimationCount, static_cast<int>(rate));
    return r != nullptr ? r->hz : 0;
}

const char* wmtk_monitor_decimation_rate_t_str(wmtk_monitor_decimation_rate_t rate) {
    const RateRow* r = row(kDecimations, kDecimationCount, static_cast<int>(rate));
    return r != nullptr ? r->name : "UNKNOWN_DECIMATION_RATE";
}

// A rate of 0 Hz has no spacing: 0 instead of a division by zero.
uint32_t wmtk_monitor_get_expected_sync_delta_raw(uint32_t output_rate_hz) {
    return output_rate_hz == 0 ? 0 : WMTK_SYNC_COUNTS_PER_SECOND / output_rate_hz;
}

uint32_t wmtk_monitor_get_expected_sync_delta_microseconds(uint32_t output_rate_hz) {
    return output_rate_hz == 0 ? 0 : 1000000u / output_rate_hz;
}

// An unknown rate converts to 0 Hz and so yields 0 through the zero check in the raw function
// rather than a division by zero.
uint32_t wmtk_monitor_get_expected_sync_delta(wmtk_monitor_output_select_rate_t rate) {
    return wmtk_monitor_get_expected_sync_delta_raw(wmtk_monitor_output_select_rate_t_to_int(rate));
}

}  // extern "C"
