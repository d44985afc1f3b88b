// Frame-decode throughput of the second-generation access point stream: 16 KiB of sample frames
// already in the receive buffer, decoded one record per call (header, CRC-16 of the payload,
// record conversion included). Reported in bytes per second.
//
// Reference, measured in the same run: the same bytes taken out of the receive buffer in one run
// and their CRC-16 computed (the least a decoder that checks every payload does).
// BM_DecodeFrames reports ratio_to_reference = its time per 16 KiB / the reference's.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_v2_stream.h"
#include "emulator/device_kinds.h"
#include "emulator/firmware/ap2_stream.h"
#include "foundation/crc16.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"

namespace {

// Per-block thread CPU nanoseconds of BM_ReferenceTakeAndCrc. It stays 0 if that benchmark did not
// complete, and then no ratio is reported.
double g_reference_ns = 0.0;

double thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// One emulated second-generation access point and a connected handle. The block of frames is built
// once, and each iteration enqueues it again.
struct Rig {
    int setup_status = WMTK_OK;  // a failed connect skips the benchmark
    Rig() {
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        wmtk_set_log_level(WMTK_LL_NONE);
        bus = std::make_unique<wmtk::emu::Bus>();
        bus->add<wmtk::emu::AccessPointV2>();
        ap = std::make_unique<wmtk_access_point_handle>();
        wmtk_ap_init_handle(ap.get());
        setup_status =
            wmtk_usb_connect(&ap->monitor_v2_handle.devh, 0, WMTK_USB_VENDOR_ID, WMTK_V2_ACCESS_POINT_PID, false);
        ap->ap_handle_version = WMTK_V2_HANDLE;
        // The streaming flag is cleared again in the destructor before disconnecting.
        ap->monitor_v2_handle.is_streaming_flag = 1;
        // Frames are appended while bytes.size() + 168 stays within WMTK_USB_BULK_TRANSFER_SIZE.
        // frames counts them for the lost-records check.
        for (uint64_t i = 0; bytes.size() + 168 <= WMTK_USB_BULK_TRANSFER_SIZE; ++i) {
            // Sample ids rotate over 500 to 505. Timestamps start at the virtual clock's start
            // value and advance 7812 per frame. Every frame carries the same nine readings.
            const host_stream_data_sample_t s = wmtk::emu::AccessPointV2Stream::make_sample(
                500 + static_cast<uint32_t>(i % 6), 1'700'000'000'000'000ull + 7812 * i,
                {0.1, 0.2, 9.8, 0.01, 0.02, 0.03, 20, 0, -40});
            const wmtk::emu::Bytes f = wmtk::emu::AccessPointV2Stream::sample_frame(s);
            bytes.insert(bytes.end(), f.begin(), f.end());
            ++frames;
        }
    }
    ~Rig() {
        ap->monitor_v2_handle.is_streaming_flag = 0;
        wmtk_ap_disconnect(ap.get());
        wmtk_usb_exit();
        bus.reset();
        wmtk_set_log_level(WMTK_LL_DEBUG);
        wmtk::platform::remove_virtual_clock();
    }
    // Enqueues the whole block into the receive ring buffer. The enqueue result is not checked.
    void fill() {
        benchmark::DoNotOptimize(wmtk_ring_buffer_enqueue(&ap->monitor_v2_handle.ep_in_buffer.ring_buffer,
                                                          reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<uint32_t>(bytes.size())));
    }

    std::unique_ptr<wmtk::emu::Bus> bus;
    std::unique_ptr<wmtk_access_point_handle> ap;
    std::vector<uint8_t> bytes;
    int frames = 0;
};

void BM_ReferenceTakeAndCrc(benchmark::State& state) {
    Rig rig;
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access point did not connect");
        return;
    }
    std::vector<uint8_t> out(rig.bytes.size());
    const double start = thread_ns();
    for (auto _ : state) {
        rig.fill();
        // Takes the whole block out of the buffer in one read, emptying it for the next fill.
        benchmark::DoNotOptimize(wmtk_usb_readBytes(out.data(), static_cast<uint32_t>(out.size()), 0x81,
                                                    &rig.ap->monitor_v2_handle.ep_in_buffer));
        // One CRC-16 is computed over the whole block rather than one per frame.
        benchmark::DoNotOptimize(crc16(out.data(), static_cast<uint32_t>(out.size())));
    }
    if (state.iterations() > 0) g_reference_ns = (thread_ns() - start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rig.bytes.size()));
}
BENCHMARK(BM_ReferenceTakeAndCrc);

void BM_DecodeFrames(benchmark::State& state) {
    Rig rig;
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access point did not connect");
        return;
    }
    wmtk_record_t record;
    int64_t decoded = 0;
    const double start = thread_ns();
    for (auto _ : state) {
        rig.fill();
        while (wmtk_v2_stream_data_sample(rig.ap.get(), &record, nullptr, false, nullptr) == WMTK_OK) ++decoded;
        benchmark::DoNotOptimize(record);
    }
    const double per_block =
        state.iterations() > 0 ? (thread_ns() - start) / static_cast<double>(state.iterations()) : 0.0;
    // The total must equal iterations × frames. For example, 100 iterations of a block of 97
    // frames must give 9700 records.
    if (decoded != static_cast<int64_t>(state.iterations()) * rig.frames) state.SkipWithError("records lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rig.bytes.size()));
    // The ratio is this benchmark's time per block divided by the reference's.
    if (g_reference_ns > 0) state.counters["ratio_to_reference"] = per_block / g_reference_ns;
}
BENCHMARK(BM_DecodeFrames);

}  // namespace
