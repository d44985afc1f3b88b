// Receive path of the USB layer: byte and line reads out of a receive buffer, and one asynchronous
// round over three emulated access points (emulator cost included), all on the virtual clock.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_usb.h"
#include "usb_emulator.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"

namespace {

// Bit 7 set marks an IN endpoint in USB addressing; every read in this file uses this one
// endpoint.
constexpr uint8_t kStreamIn = 0x8B;

// A bus with `count` first-generation access points, each opened and claimed.
struct Rig {
    int setup_status = WMTK_OK;  // the first failed set-up step skips the benchmark
    explicit Rig(int count) {
        // The clock is installed before anything else and removed last in the destructor, so it
        // covers the rig's whole life.
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        wmtk_set_log_level(WMTK_LL_NONE);
        bus = std::make_unique<wmtk::emu::Bus>();
        // Devices get distinct bus addresses from 10 upward. The pointers kept here point into the
        // bus and are valid only while bus lives.
        for (int i = 0; i < count; ++i) {
            wmtk::emu::DeviceConfig c;
            c.product_id = WMTK_ACCESS_POINT_PID;
            c.address = static_cast<uint8_t>(10 + i);
            devices.push_back(&bus->add(c));
        }
        for (int i = 0; i < count; ++i) {
            libusb_device_handle* h = nullptr;
            // After a failed connect its handle is still pushed, possibly null, so handles and
            // buffers stay one per index; the destructor skips null handles.
            const int r = wmtk_usb_connect(&h, i, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false);
            if (r != WMTK_OK && setup_status == WMTK_OK) setup_status = r;
            handles.push_back(h);
            // Each buffer sits behind a unique_ptr, so its address stays fixed when the vector
            // grows; the raw pointers taken in the benchmarks rely on this.
            buffers.push_back(std::make_unique<wmtk_bulk_in_buffer_t>());
            const int rb = wmtk_usb_init_bulk_buffer(buffers.back().get());
            if (rb != WMTK_OK && setup_status == WMTK_OK) setup_status = rb;
        }
    }
    // Teardown runs in reverse order: interfaces are released before their handles close, the USB
    // layer exits, and only then is the emulated bus destroyed.
    ~Rig() {
        for (libusb_device_handle* h : handles) {
            if (h == nullptr) continue;
            libusb_release_interface(h, 0);
            libusb_close(h);
        }
        wmtk_usb_exit();
        bus.reset();
        // This sets the level to DEBUG, not to whatever level was in force before the rig was
        // built.
        wmtk_set_log_level(WMTK_LL_DEBUG);
        wmtk::platform::remove_virtual_clock();
    }

    std::unique_ptr<wmtk::emu::Bus> bus;
    std::vector<wmtk::emu::Device*> devices;
    std::vector<libusb_device_handle*> handles;
    std::vector<std::unique_ptr<wmtk_bulk_in_buffer_t>> buffers;
};

void BM_ReadByteBuffered(benchmark::State& state) {
    Rig rig(1);
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access points did not connect");
        return;
    }
    const std::string block(WMTK_USB_BULK_TRANSFER_SIZE, 'x');
    wmtk_bulk_in_buffer_t* buffer = rig.buffers[0].get();
    for (auto _ : state) {
        // Each iteration enqueues one transfer-sized block, then reads back as many single bytes
        // as it enqueued, so the ring is drained whenever every read succeeds.
        benchmark::DoNotOptimize(
            wmtk_ring_buffer_enqueue(&buffer->ring_buffer, block.data(), static_cast<uint32_t>(block.size())));
        uint8_t b = 0;
        for (size_t i = 0; i < block.size(); ++i) {
            benchmark::DoNotOptimize(wmtk_usb_readByte5(rig.handles[0], &b, kStreamIn, buffer, 0));
        }
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_ReadByteBuffered);

void BM_ReadLineBuffered(benchmark::State& state) {
    Rig rig(1);
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access points did not connect");
        return;
    }
    std::string block;
    while (block.size() + 32 < WMTK_USB_BULK_TRANSFER_SIZE) block += "value=1234567 status=OK\r\n";
    // The block is a whole number of lines, so this division is exact.
    const size_t lines = block.size() / 25;
    wmtk_bulk_in_buffer_t* buffer = rig.buffers[0].get();
    // 128 bytes holds any 25-byte line with room to spare.
    char line[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            wmtk_ring_buffer_enqueue(&buffer->ring_buffer, block.data(), static_cast<uint32_t>(block.size())));
        for (size_t i = 0; i < lines; ++i) {
            benchmark::DoNotOptimize(wmtk_readline_usb(rig.handles[0], buffer, kStreamIn, 1, line, sizeof line, 0));
        }
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_ReadLineBuffered);

void BM_AsyncRoundThreeAccessPoints(benchmark::State& state) {
    Rig rig(3);
    if (rig.setup_status != WMTK_OK) {
        state.SkipWithError("the emulated access points did not connect");
        return;
    }
    const wmtk::emu::Bytes block(WMTK_USB_BULK_TRANSFER_SIZE, 0x5A);
    uint8_t endpoints[3] = {kStreamIn, kStreamIn, kStreamIn};
    wmtk_bulk_in_buffer_t* buffers[3] = {rig.buffers[0].get(), rig.buffers[1].get(), rig.buffers[2].get()};
    std::vector<uint8_t> sink(WMTK_USB_BULK_TRANSFER_SIZE);
    for (auto _ : state) {
        // One block is queued on every emulated device, then a single asynchronous round covers
        // all three handles, and each buffer is drained into sink.
        for (wmtk::emu::Device* d : rig.devices) d->deliver_in(kStreamIn, block);
        benchmark::DoNotOptimize(wmtk_usb_async_read(rig.handles.data(), 3, endpoints, buffers));
        for (wmtk_bulk_in_buffer_t* b : buffers) {
            benchmark::DoNotOptimize(wmtk_usb_readBytes(sink.data(), static_cast<uint32_t>(sink.size()), kStreamIn, b));
        }
    }
    // Three devices each deliver one block per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_AsyncRoundThreeAccessPoints);

}  // namespace
