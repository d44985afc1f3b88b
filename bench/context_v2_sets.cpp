// One resampled second-generation sample set of 36 sensors at 128 Hz, sensors at different sample
// phases:
//   - the set's work: per sensor interpolation (with slerp), orientation update and integrity
//     check, from the two bracketing records held in memory;
//   - the whole extraction: the same plus reading the pairs from the correlation queues on local
//     disk and purging the records the grid has passed;
//   - the orientation update alone (the compensation of 36 records), to show its share;
//   - reference measured in the same run: that queue I/O alone (two heads peeked and one dequeued
//     per sensor and set).
// Counters: microseconds per set of each, each one's time over the reference, and the queue
// files' writes per set in the reference (a dequeue's changes wait in memory until written back).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "bench_check.h"
#include "bench_queue_context.h"

#include "calibration/wmtk_record_interpolation.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_v2_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_record.h"

namespace {

constexpr uint32_t kSensors = 36;
constexpr int kSets = 2000;
constexpr uint32_t kPeriod = 7812;
constexpr uint64_t kStart = 1'000'000'000;
constexpr int64_t kDeltaMs = 1'690'000'000'000;

using Clock = thread_cpu_clock;

wmtk_record_t sample(uint32_t sensor, int k) {
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    r.sensor_version = 2;
    r.device_info_serial_number = 301 + sensor;
    r.v2_sync_val64_us = kStart + sensor * 211u + static_cast<uint64_t>(k) * 15625u / 2u;
    r.v2_mcu_time_val64_us = r.v2_sync_val64_us - 500'000'000u;
    r.sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(r.v2_sync_val64_us);
    r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
    const double phase = 0.01 * k + sensor;
    r.accl_x_axis_si = 0.1 * std::sin(phase);
    r.accl_z_axis_si = 9.81;
    r.gyro_z_axis_si = 0.5;
    r.gyro_x_axis_si = 0.01 * std::cos(phase);
    r.mag_x_axis_si = 20;
    r.mag_y_axis_si = 2 * std::sin(phase);
    r.mag_z_axis_si = -40;
    r.pressure_si = 101325 + k % 7;
    return r;
}

// The queues of 36 sensors (ids 301 on) and a context whose sync clock runs kDeltaMs from the
// host's epoch; fill() queues kSets + 8 samples per sensor.
struct Fixture : BenchQueueContext {
    Fixture() : BenchQueueContext(kSensors, 301) {
        ctx->expected_sync_delta = 20;
        ctx->expected_sync_delta_us = kPeriod;
        ctx->sync_time_delta_ms = kDeltaMs;
        ctx->ap_handle_list[0].sync_value_clock_modifier = -kDeltaMs * 2560 / 1000;
    }
    void fill() {
        for (int k = 0; k < kSets + 8; ++k)
            for (uint32_t i = 0; i < kSensors; ++i) insert(i, sample(i, k));
        ctx->last_found_sync_value_us = 0;
    }
};

// The whole extraction from the queues.
double extraction_us(benchmark::State& state) {
    Fixture f;
    f.fill();
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        const uint64_t next = f.ctx->last_found_sync_value_us != 0 ? f.ctx->last_found_sync_value_us + kPeriod : 0;
        const int r = wmtk_ctx_extract_next_sample_set_resample_linear_microseconds(f.ctx, kSensors, next);
        if (r != 0 || !f.ctx->most_recent_list.is_full_flag) {
            state.SkipWithError("set not full");
            break;
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
}

// The set's work from pairs in memory: interpolation, slerp, orientation update, integrity check.
double set_work_us() {
    Fixture f;
    std::vector<wmtk_record_t> records[kSensors];
    for (uint32_t i = 0; i < kSensors; ++i)
        for (int k = 0; k < kSets + 2; ++k) records[i].push_back(sample(i, k));
    const uint64_t t0 = kStart + 36 * 211;
    size_t oldest[kSensors] = {};
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        const uint64_t t = t0 + static_cast<uint64_t>(k) * kPeriod;
        for (uint32_t i = 0; i < kSensors; ++i) {
            const std::vector<wmtk_record_t>& rs = records[i];
            // Each sensor's pair is found from its own oldest record: every set interpolates.
            size_t& j = oldest[i];
            while (rs[j + 1].v2_sync_val64_us < t) ++j;
            wmtk_record_t out;
            bench_require_ok(wmtk_interpolate_samples(&rs[j], &rs[j + 1], &out, t), "interpolation");
            bench_require_ok(wmtk_ctx_apply_compensation_internal(f.ctx, &out, static_cast<int>(i)), "compensation");
            per_device_info_t& slot = f.ctx->sensor_list[i];
            wmtk_data_integrity_check(&rs[j], &rs[j + 1], &out, &slot.sensor_handle.device_info, &slot.data_status);
            f.ctx->most_recent_list.data_records[i] = out;
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
}

// The orientation update alone: the same records compensated without interpolation or check.
double orientation_us() {
    Fixture f;
    std::vector<wmtk_record_t> records[kSensors];
    for (uint32_t i = 0; i < kSensors; ++i)
        for (int k = 0; k < kSets; ++k) records[i].push_back(sample(i, k));
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        for (uint32_t i = 0; i < kSensors; ++i) {
            wmtk_record_t out = records[i][static_cast<size_t>(k)];
            bench_require_ok(wmtk_ctx_apply_compensation_internal(f.ctx, &out, static_cast<int>(i)), "compensation");
            f.ctx->most_recent_list.data_records[i] = out;
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
}

// `writes` gets the queue files' writes per set (the dequeues' changes written back).
double reference_us(double* writes) {
    Fixture f;
    f.fill();
    uint64_t before = 0;
    for (uint32_t i = 0; i < kSensors; ++i) before += f.queue(i)->file_writes;
    const auto start = Clock::now();
    for (int k = 0; k < kSets; ++k) {
        for (uint32_t i = 0; i < kSensors; ++i) {
            wmtk_record_t r0, r1;
            wmtk_disk_ll_t* q = f.queue(i);
            bench_require_ok(wmtk_disk_ll_peak_head_n(q, &r0, 0), "head peek");
            bench_require_ok(wmtk_disk_ll_peak_head_n(q, &r1, 1), "second peek");
            bench_require_ok(wmtk_disk_ll_dequeue_head(q, &r0), "dequeue");
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSets;
    uint64_t after = 0;
    for (uint32_t i = 0; i < kSensors; ++i) after += f.queue(i)->file_writes;
    *writes += static_cast<double>(after - before) / kSets;
    return us;
}

void BM_ResampledSet36(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    double work = 0, whole = 0, ref = 0, orientation = 0, writes = 0;
    int runs = 0;
    for (auto _ : state) {
        ref += reference_us(&writes);
        work += set_work_us();
        orientation += orientation_us();
        whole += extraction_us(state);
        ++runs;
    }
    state.counters["set_us_work"] = work / runs;
    state.counters["set_us_with_queues"] = whole / runs;
    state.counters["set_us_reference_queue_io"] = ref / runs;
    state.counters["set_us_orientation_update_alone"] = orientation / runs;
    state.counters["queue_file_writes_per_set"] = writes / runs;
    state.counters["ratio_work_to_reference"] = work / ref;
    state.counters["ratio_with_queues_to_reference"] = whole / ref;
}
BENCHMARK(BM_ResampledSet36)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
