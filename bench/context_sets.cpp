// One first-generation sample set of 36 sensors taken from correlation queues on local disk:
//   - extraction with compensation (the main streaming call's work once the queues are filled);
//   - extraction alone: the same with a calibration record the compensation refuses at once;
//   - reference measured in the same run: the queue I/O any extraction needs, 36 heads peeked
//     and dequeued directly.
// Counters: microseconds per set of each, and each extraction's time over the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "bench_check.h"
#include "bench_queue_context.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_sets.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"

namespace {

constexpr uint32_t kSensors = 36;
constexpr int kSets = 2000;
constexpr uint64_t kBase = 1'000'000;

using Clock = thread_cpu_clock;

// The queues of 36 sensors (ids 101 on) holding kSets sets, a step of 20 counts apart; with
// `calibrated` each sensor carries the scene's calibration record, which compensation accepts.
struct Fixture : BenchQueueContext {
    explicit Fixture(bool calibrated) : BenchQueueContext(kSensors, 101) {
        const auto block = wmtk::emu::v1_scene_calibration_block();
        wmtk_calibration_data_t cal;
        std::memcpy(&cal, block.data(), sizeof cal);
        wmtk_sensor_set_calibration_version(&cal);
        for (uint32_t i = 0; i < kSensors; ++i) {
            per_device_info_t& slot = ctx->sensor_list[i];
            slot.sensor_handle.device_info.sd_card_enabled_flag = true;
            if (calibrated) wmtk_copy_calibration_response(&slot.compensation_data, &cal);
        }
        ctx->expected_sync_delta = 20;
        ctx->max_data_delay_seconds = 10;
    }
    void fill() {
        for (int k = 0; k < kSets; ++k) {
            for (uint32_t i = 0; i < kSensors; ++i) {
                wmtk_record_t r;
                wmtk_record_init_empty(&r);
                r.sync_val64 = kBase + 20u * static_cast<uint64_t>(k);
                r.sync_val32_low = static_cast<uint32_t>(r.sync_val64);
                r.device_info_serial_number = 101 + i;
                r.flags = 0x40;
                r.accl_x_axis = r.accl_y_axis = 32768;
                r.accl_z_axis = 32768 + 4096;
                insert(i, r);
            }
        }
        ctx->last_found_sync_value = 0;
    }
};

double extraction_us(bool calibrated, benchmark::State& state) {
    Fixture f(calibrated);
    f.fill();
    const uint64_t now = kBase + 20u * kSets;
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        (void)wmtk_ctx_extract_next_sample_set_standard(f.ctx, false, kSensors, f.ctx->last_found_sync_value + 20, now);
        if (!f.ctx->most_recent_list.is_full_flag) state.SkipWithError("set not full");
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
}

double reference_us() {
    Fixture f(false);
    f.fill();
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        for (uint32_t i = 0; i < kSensors; ++i) {
            wmtk_record_t r;
            benchmark::DoNotOptimize(wmtk_disk_ll_peak_head(f.queue(i), &r));
            benchmark::DoNotOptimize(wmtk_disk_ll_dequeue_head(f.queue(i), &r));
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
}

void BM_FirstGenerationSet36(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    double with = 0, alone = 0, ref = 0;
    int runs = 0;
    for (auto _ : state) {
        ref += reference_us();
        alone += extraction_us(false, state);
        with += extraction_us(true, state);
        ++runs;
    }
    state.counters["set_us_with_compensation"] = with / runs;
    state.counters["set_us_extraction_alone"] = alone / runs;
    state.counters["set_us_reference_queue_io"] = ref / runs;
    state.counters["ratio_alone_to_reference"] = alone / ref;
    state.counters["ratio_with_to_reference"] = with / ref;
}
BENCHMARK(BM_FirstGenerationSet36)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
