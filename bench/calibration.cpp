// Per-sample cost of the magnetometer set/reset filter and cost of converting and writing back a
// calibration record (done once per sensor, but on every context start).
#include <benchmark/benchmark.h>

#include <cstring>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_mag_dechop.h"

namespace {

void BM_DechopSample128Hz(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    wmtk_mag_dechop_state_t s;
    std::memset(&s, 0, sizeof(s));
    wmtk::calibration::initialize_mag_dechop_state_for_rate(&s, 'X', 0, 128, WMTK_DECIMATE_5x2);
    uint64_t sync = 0;
    for (auto _ : state) {
        const int half = static_cast<int>((sync % 2560) / 1280);
        const double m = 1200 + (half == 0 ? 500 : -500);
        benchmark::DoNotOptimize(wmtk_dechop_mag(&s, m, sync, 128));
        sync += 20;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DechopSample128Hz);

void BM_ConvertAndWriteVersion6(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    wmtk_calibration_data_t cal;
    std::memset(&cal, 0, sizeof(cal));
    const int64_t word = 0x4000000000000006LL;
    std::memcpy(&cal.data, &word, sizeof(word));
    cal.cal_version = 6;
    wmtk_sensor_compensation_t comp;
    uint8_t blob[2048];
    for (auto _ : state) {
        wmtk_copy_calibration_response(&comp, &cal);
        benchmark::DoNotOptimize(wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob, &comp));
    }
}
BENCHMARK(BM_ConvertAndWriteVersion6);

}  // namespace
