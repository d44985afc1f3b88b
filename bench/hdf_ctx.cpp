// Live recording from a context: one 36-sensor second-generation set written per call into a
// compressed version 5 recording, over 24,100 sets (three chunk boundaries).
//   - kit: wmtk_ctx_write_record_hdf, whose completed chunks go out one per later call;
//   - reference, measured in the same run: the same sets through wmtk_write_record_hdf2 with the
//     device information and records prepared beforehand, where the set that completes the chunks
//     writes all of them at once.
// Counters: mean and largest call of each in microseconds, and the kit's mean and largest call
// over the reference's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_queue_context.h"
#include "context/wmtk_l3_ctx.h"

namespace {

constexpr uint32_t kSensors = 36;
constexpr int kSets = 24100;

using Clock = std::chrono::steady_clock;

wmtk_device_info_t sensor(uint32_t s) {
    wmtk_device_info_t info{};
    info.hardware_id = 2048;
    info.device_id = 101 + s;
    std::snprintf(info.case_id, sizeof info.case_id, "B%02u", s);
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    info.pressure_enabled_flag = true;
    info.v2_config.config_values[CONFIG_V2_ENABLE_ACCEL] = 1;
    return info;
}

wmtk_record_t record(uint32_t s, int i) {
    wmtk_record_t r{};
    r.device_info_serial_number = 101 + s;
    r.v2_sync_val64_us = 1700000000000000ull + static_cast<uint64_t>(i) * 7812;
    r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = r.pressure_isPopulated = true;
    r.accl_x_axis_si = 0.001 * i + s;
    r.accl_y_axis_si = -9.80665 + 0.0001 * (i % 97);
    r.accl_z_axis_si = 0.3 * ((i + s) % 13);
    r.gyro_x_axis_si = 0.00001 * i;
    r.gyro_y_axis_si = -0.2 + 0.01 * (i % 31);
    r.gyro_z_axis_si = 3.14159;
    r.mag_x_axis_si = 20.0 + 0.01 * (i % 211);
    r.mag_y_axis_si = -5.5;
    r.mag_z_axis_si = 40.25 + s;
    r.pressure_si = 101.325 + 0.0001 * (i % 50);
    r.temperature_si = 25.0 + 0.001 * (i % 400);
    r.orientation_quaternion0 = 1.0;
    r.orientation_quaternion1 = 0.000001 * i;
    r.orientation_quaternion2 = -0.5;
    r.orientation_quaternion3 = 0.25;
    return r;
}

struct Figures {
    double mean_us = 0;
    double max_us = 0;
};

struct Scene {
    wmtk_ctx_t handle = wmtk_ctx_allocate_new_context();
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(handle);
    std::vector<wmtk_device_info_t> info;

    Scene() {
        wmtk_ctx_initialize_context(handle);
        for (uint32_t s = 0; s < kSensors; ++s) {
            info.push_back(sensor(s));
            ctx->sensor_list[s].discovered_device_id_data.device_id = 101 + s;
            ctx->sensor_list[s].sensor_handle.device_info = info.back();
        }
    }
    ~Scene() { wmtk_ctx_free_context(handle); }
    void make_recent(int i) {
        for (uint32_t s = 0; s < kSensors; ++s) ctx->most_recent_list.data_records[s] = record(s, i);
    }
};

Figures run_kit(Scene& scene, const std::string& path) {
    const hid_t file = wmtk_ctx_create_file_hdf(path.c_str(), scene.handle);
    double total = 0, most = 0;
    for (int i = 0; i < kSets; ++i) {
        scene.make_recent(i);  // the streaming's part, not timed
        const auto start = Clock::now();
        wmtk_ctx_write_record_hdf(file, scene.handle, i, false, false, false, true);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        total += took;
        most = std::max(most, took);
    }
    wmtk_close_file_hdf(file);
    return {total / kSets, most};
}

Figures run_reference(Scene& scene, const std::string& path) {
    const hid_t file = wmtk_create_file_hdf2(path.c_str(), scene.info.data(), kSensors, true);
    std::vector<wmtk_record_t> set(kSensors);
    double total = 0, most = 0;
    for (int i = 0; i < kSets; ++i) {
        for (uint32_t s = 0; s < kSensors; ++s) set[s] = record(s, i);
        const auto start = Clock::now();
        wmtk_write_record_hdf2(file, scene.info.data(), set.data(), i, kSensors, false, false, false, true);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        total += took;
        most = std::max(most, took);
    }
    wmtk_close_file_hdf(file);
    return {total / kSets, most};
}

void BM_ContextLiveWrite(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    const BenchQueueDir dir;  // the context's queues and both files
    const std::string kit_path = dir.path + "/kit.h5", ref_path = dir.path + "/ref.h5";
    Scene scene;
    Figures kit, ref;
    for (auto _ : state) {
        const auto start = Clock::now();
        ref = run_reference(scene, ref_path);
        kit = run_kit(scene, kit_path);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["kit_mean_us"] = kit.mean_us;
    state.counters["kit_max_us"] = kit.max_us;
    state.counters["ref_mean_us"] = ref.mean_us;
    state.counters["ref_max_us"] = ref.max_us;
    state.counters["mean_over_ref"] = kit.mean_us / ref.mean_us;
    state.counters["max_over_ref"] = kit.max_us / ref.max_us;
}
BENCHMARK(BM_ContextLiveWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
