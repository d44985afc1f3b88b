// One first-generation sample set of 36 sensors taken from correlation queues on local disk:
//   - extraction with compensation (the main streaming call's work once the queues are filled);
//   - extraction alone: the same with a calibration record the compensation refuses at once;
//   - reference measured in the same run: the queue I/O any extraction needs, 36 heads peeked
//     and dequeued directly.
// Counters: microseconds per set of each, and each extraction's time over the reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wmtk/wmtk.h>

#include "bench_check.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_sets.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"

namespace {

constexpr uint32_t kSensors = 36;
constexpr int kSets = 2000;
constexpr uint64_t kBase = 1'000'000;

using Clock = std::chrono::steady_clock;

struct Fixture {
    std::string dir;
    wmtk_ctx_t handle = nullptr;
    wmtk_context_t* ctx = nullptr;

    explicit Fixture(bool calibrated) {
        char tmpl[] = "/tmp/wmtk_bench_sets_XXXXXX";
        dir = mkdtemp(tmpl);
        wmtk_ctx_set_correlation_fifo_temp_directory((dir + "/").c_str());
        handle = wmtk_ctx_allocate_new_context();
        ctx = static_cast<wmtk_context_t*>(handle);
        wmtk_ctx_initialize_context(handle);
        const auto block = wmtk::emu::v1_scene_calibration_block();
        wmtk_calibration_data_t cal;
        std::memcpy(&cal, block.data(), sizeof cal);
        wmtk_sensor_set_calibration_version(&cal);
        for (uint32_t i = 0; i < kSensors; ++i) {
            per_device_info_t& slot = ctx->sensor_list[i];
            slot.discovered_device_id_data.device_id = 101 + i;
            slot.sensor_handle.device_info.device_id = 101 + i;
            slot.sensor_handle.device_info.sample_rate = 128;
            slot.sensor_handle.device_info.sd_card_enabled_flag = true;
            wmtk_initialize_calibration_data(&slot.compensation_data);
            if (calibrated) wmtk_copy_calibration_response(&slot.compensation_data, &cal);
            bench_require_ok(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, 101 + i), "queue open");
        }
        ctx->expected_sync_delta = 20;
        ctx->max_data_delay_seconds = 10;
    }
    ~Fixture() {
        wmtk_ctx_free_context(handle);
        wmtk_ctx_set_correlation_fifo_temp_directory("");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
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
                bench_require_ok(wmtk_disk_ll_insert_in_order(ctx->sensor_list[i].sensor_sample_list_ptr, &r), "queue insert");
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
            benchmark::DoNotOptimize(wmtk_disk_ll_peak_head(f.ctx->sensor_list[i].sensor_sample_list_ptr, &r));
            benchmark::DoNotOptimize(wmtk_disk_ll_dequeue_head(f.ctx->sensor_list[i].sensor_sample_list_ptr, &r));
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
