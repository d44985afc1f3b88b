// Refill throughput of a first-generation streaming context: 12 emulated access points in six
// pairs, each pair carrying one sensor group of six (36 sensors at 128 Hz, every sample heard by
// both access points of its pair, as a primary and its backup). Each round lets 100 ms of samples become due on the
// virtual clock, then one refill (`wmtk_ctx_populate_buffers`) reads every access point, decodes
// the transfers and files the records into the correlation queues on local disk.
//   - kit: records filed per second of refill time;
//   - reference measured in the same run: the bare queue inserts of as many records (36 queues on
//     the same disk), the part of the refill no decoder can avoid.
// Counters: records per second of both, and the refill's time per record over the reference's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <wmtk/wmtk.h>

#include "bench_clock.h"
#include "bench_check.h"
#include "bench_queue_context.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_record_ll_disk.h"
#include "device/wmtk_usb.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "emulator/usb_emulator.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_record.h"

namespace {

using Clock = thread_cpu_clock;

constexpr int kAccessPoints = 12;
constexpr int kSensorsPerAp = 6;
constexpr int kSensors = 36;
constexpr int kRounds = 100;  // 10 s of streaming, plus the virtual time the refills wait themselves

uint64_t records_filed(const wmtk_context_t* ctx) {
    uint64_t n = 0;
    for (uint32_t s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) n += ctx->sensor_list[s].total_samples_received;
    return n;
}

// Seconds spent in refills and records they filed over kRounds rounds.
void refill_run(double* seconds, uint64_t* records) {
    wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
    BenchQueueDir dir;
    auto bus = std::make_unique<wmtk::emu::Bus>();
    wmtk::emu::V1SceneOptions o;
    o.sensors_per_ap.assign(kAccessPoints, kSensorsPerAp);
    for (int k = 0; k < kAccessPoints; ++k) o.groups.push_back(k / 2);
    wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(*bus, o);
    wmtk_ctx_t handle = wmtk_ctx_allocate_new_context();
    if (handle == nullptr) bench_require_ok(WMTK_MEMORY_ALLOCATION_ERROR, "context allocation");
    bench_require_ok(wmtk_ctx_initialize_context(handle), "context initialisation");
    bench_require_ok(wmtk_ctx_open_all_access_points(handle), "open of the access points");
    for (auto* ap : scene.aps) ap->stream().start();
    double spent = 0;
    for (int round = 0; round < kRounds; ++round) {
        bus->run_for(100'000);
        const auto start = Clock::now();
        const int r = wmtk_ctx_populate_buffers(handle);
        spent += std::chrono::duration<double>(Clock::now() - start).count();
        if (r != WMTK_NO_MORE_DATA) bench_require_ok(r, "refill");
    }
    *seconds = spent;
    *records = records_filed(static_cast<wmtk_context_t*>(handle));
    bench_require_ok(wmtk_ctx_disconnect(handle), "disconnect");
    bench_require_ok(wmtk_ctx_free_context(handle), "context release");
    bus.reset();
    wmtk_usb_exit();  // always 0
}

// Seconds to insert `records` records in sync order into 36 queues on the same disk (every record
// the refill filed, copies included: each copy is an insert attempt there too).
double reference_run(uint64_t records) {
    BenchQueueDir dir;
    constexpr uint32_t kQueues = kSensors;
    wmtk_disk_ll_t* queues[kQueues];
    for (uint32_t q = 0; q < kQueues; ++q) {
        queues[q] = wmtk_disk_ll_allocate();
        if (queues[q] == nullptr) bench_require_ok(WMTK_MEMORY_ALLOCATION_ERROR, "queue allocation");
        bench_require_ok(wmtk_disk_ll_init(queues[q], 101 + q), "queue open");
    }
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    const auto start = Clock::now();
    for (uint64_t k = 0; k < records; ++k) {
        const uint32_t q = static_cast<uint32_t>(k % kQueues);
        r.sync_val64 = 1'000'000 + 20 * (k / kQueues);
        r.device_info_serial_number = 101 + q;
        bench_require_ok(wmtk_disk_ll_insert_in_order(queues[q], &r), "queue insert");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (wmtk_disk_ll_t* q : queues) wmtk_disk_ll_release(q);
    return seconds;
}

void BM_RefillTwelveAccessPoints(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    double kit_s = 0;
    double ref_s = 0;
    uint64_t kit_records = 0;
    for (auto _ : state) {
        double s = 0;
        uint64_t n = 0;
        refill_run(&s, &n);
        kit_s += s;
        kit_records += n;
        ref_s += reference_run(n);
    }
    state.counters["records_filed"] = static_cast<double>(kit_records);
    state.counters["refill_records_per_s"] = static_cast<double>(kit_records) / kit_s;
    state.counters["reference_records_per_s"] = static_cast<double>(kit_records) / ref_s;
    state.counters["ratio_refill_to_reference"] = kit_s / ref_s;
}
BENCHMARK(BM_RefillTwelveAccessPoints)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
