// Decoding throughput of the first-generation sample stream: one transfer of 500 sample packets and
// its trailer, already in the binary receive buffer, decoded by the record dispatcher and handed
// out record by record (the batch refill, the check nibble and the record copy included).
//
// Reference, measured in the same run: the same bytes taken out of the receive buffer in one run
// and summed byte by byte (the least any decoder of the stream does). BM_DecodeTransfer reports
// ratio_to_reference = its time per transfer / the reference's.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "emulator/device_kinds.h"
#include "emulator/firmware/ap1_stream.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"

namespace {

// Packets per transfer, and also the number of records each iteration must yield for the
// lost-records check.
constexpr int kPackets = 500;
// Per-transfer thread CPU nanoseconds of the reference, written by BM_ReferenceTakeAndSum. It
// stays 0 if the reference was skipped or never ran, and then BM_DecodeTransfer reports no ratio.
// The reference is registered first so that, in the default order, it runs first.
double g_reference_ns = 0.0;

// Reads this thread's CPU time in nanoseconds, so time other processes held the core is left out;
// both benchmarks read this same clock, which keeps their ratio comparable.
double thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Setup is done once per benchmark: one emulated first-generation access point on the bus, a
// handle connected to it, and one slot per context sensor. The transfer's byte image is also built
// here, and each iteration enqueues it again.
struct Rig {
    int setup_status = WMTK_OK;  // a failed connect skips the benchmark
    Rig() {
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        wmtk_set_log_level(WMTK_LL_NONE);
        bus = std::make_unique<wmtk::emu::Bus>();
        bus->add<wmtk::emu::AccessPointV1>();
        ap = std::make_unique<wmtk_access_point_handle>();
        wmtk_ap_init_handle(ap.get());
        // The handle's version and flags are set even when the connect fails, because each
        // benchmark checks setup_status before it uses the rig.
        setup_status = wmtk_usb_connect(&ap->ap_v1_handle.devh, 0, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false);
        ap->ap_handle_version = WMTK_V1_HANDLE;
        ap->has_skipped_first_sample = true;
        slots = std::make_unique<per_device_info_t[]>(WMTK_MAX_SENSORS_PER_CONTEXT);
        // Slot ids are 100, 101, and so on. The whole array is handed to the record dispatcher.
        for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i)
            slots[i].discovered_device_id_data.device_id = 100 + i;
        // Packet i carries ax = 30000 + i, gz = 7i and sync 20i. For example, i = 3 gives 30003,
        // 21 and 60. Packets rotate over kPipes[i % 6], so packet 6 uses the same pipe as packet
        // 0.
        for (int i = 0; i < kPackets; ++i) {
            vesk_data_t s{};
            s.flags = 0x0147;
            s.ax = static_cast<uint16_t>(30000 + i);
            s.gz = static_cast<uint16_t>(i * 7);
            s.sync_val_32 = static_cast<uint32_t>(20 * i);
            // The check nibble is computed over the sample while its flags still hold only 0x0147,
            // then ORed into bits 12 to 15. That value is below 0x1000, so the nibble lands on
            // zero bits.
            s.flags =
                static_cast<uint16_t>(s.flags | wmtk::emu::AccessPointV1Stream::check_nibble(s, s.sync_val_32) << 12);
            const wmtk::emu::Bytes p = wmtk::emu::AccessPointV1Stream::sample_packet(
                wmtk::emu::AccessPointV1Stream::kPipes[static_cast<size_t>(i % 6)], s, false);
            transfer.insert(transfer.end(), p.begin(), p.end());
        }
        // The trailer is appended after all 500 packets, so it comes last in the transfer.
        const wmtk::emu::Bytes t = wmtk::emu::AccessPointV1Stream::trailer(0, 10'000, 500);
        transfer.insert(transfer.end(), t.begin(), t.end());
    }
    // Teardown runs in reverse order. The handle is disconnected before USB is shut down and the
    // bus is destroyed, and only then are logging and the real clock restored.
    ~Rig() {
        wmtk_ap_disconnect(ap.get());
        wmtk_usb_exit();
        bus.reset();
        wmtk_set_log_level(WMTK_LL_DEBUG);
        wmtk::platform::remove_virtual_clock();
    }
    // Enqueues the whole transfer into the binary receive ring buffer. The return value is kept
    // only from the optimizer and is not checked.
    void fill() {
        benchmark::DoNotOptimize(wmtk_ring_buffer_enqueue(&ap->ap_v1_handle.ep_in_binary_buffer.ring_buffer,
                                                          reinterpret_cast<const char*>(transfer.data()),
                                                          static_cast<uint32_t>(transfer.size())));
    }

    std::unique_ptr<wmtk::emu::Bus> bus;
    std::unique_ptr<wmtk_access_point_handle> ap;
    std::unique_ptr<per_device_info_t[]> slots;
    std::vector<uint8_t> transfer;
};

void BM_ReferenceTakeAndSum(benchmark::State& state) {
    Rig rig;
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access point did not connect");
        return;
    }
    // The buffer is sized to the whole transfer so one read takes every enqueued byte.
    std::vector<uint8_t> out(rig.transfer.size());
    const double start = thread_ns();
    for (auto _ : state) {
        rig.fill();
        benchmark::DoNotOptimize(wmtk_usb_readBytes(out.data(), static_cast<uint32_t>(out.size()), WMTK_AP_EP_IN_BINARY,
                                                    &rig.ap->ap_v1_handle.ep_in_binary_buffer));
        uint32_t sum = 0;
        for (uint8_t b : out) sum += b;
        benchmark::DoNotOptimize(sum);
    }
    // The time covers the fill as well as the read and the sum, just as the decode side's time
    // covers its fill.
    if (state.iterations() > 0) g_reference_ns = (thread_ns() - start) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPackets);
}
BENCHMARK(BM_ReferenceTakeAndSum);

void BM_DecodeTransfer(benchmark::State& state) {
    Rig rig;
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access point did not connect");
        return;
    }
    wmtk_record_t record;
    int decoded = 0;
    const double start = thread_ns();
    for (auto _ : state) {
        rig.fill();
        // The flag passed to the dispatcher is true only on the first call for each transfer and
        // false for every later call.
        bool allow = true;
        // Records are pulled one per call until the call returns anything other than WMTK_OK.
        while (wmtk_ap_get_next_access_point_record_internal_packed(rig.ap.get(), &record, nullptr, false,
                                                                    rig.slots.get(), allow, 0, 0) == WMTK_OK) {
            allow = false;
            ++decoded;
        }
        benchmark::DoNotOptimize(record);
    }
    const double per_transfer =
        state.iterations() > 0 ? (thread_ns() - start) / static_cast<double>(state.iterations()) : 0.0;
    // For example, 1000 iterations must decode exactly 500000 records. Any other count marks the
    // run with an error.
    if (decoded != static_cast<int>(state.iterations()) * kPackets) state.SkipWithError("records lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPackets);
    // For example, a reference of 2000 ns and a decode of 6000 ns per transfer give 3.0.
    if (g_reference_ns > 0) state.counters["ratio_to_reference"] = per_transfer / g_reference_ns;
}
BENCHMARK(BM_DecodeTransfer);

}  // namespace
