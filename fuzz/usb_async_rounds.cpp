// Rounds of the asynchronous stream read over one to four emulated access points whose transfers
// end every way a transfer can: completed, short, timed out with or without bytes, stalled,
// refused at submission, never completing (cancelled), or cut by the device leaving the bus. All
// waiting runs on the virtual clock.
//
// Input: 1 header byte, then for each round and each device a 4-byte script and its chunk.
//   header: bits 0-1 devices - 1; bits 2-4 rounds - 1
//   script a: bit 0 the device writes a chunk; bit 1 the chunk ends its write (short packet);
//             bit 2 the chunk comes b x 2 ms later instead of now; bit 3 stall; bit 4 time-out;
//             bit 5 time-out after at most (d & 15) bytes; bit 6 refused submission; bit 7 the
//             transfer never completes by itself
//          b: a delay in 2 ms steps
//          c: chunk length (the chunk's bytes follow the script)
//          d: bits 0-3 bytes of a partial time-out; bits 4-6 the submission error; bit 7 the
//             device leaves the bus after b x 2 ms
// A missing script is all zero; a short chunk takes what is left.
//
// Checked beyond memory safety: the round's status is that of the first refused submission (0
// when none); a round ends within its pumping and reaping bounds; every byte a device handed over
// reaches that device's ring exactly once, in order; no transfer is left pending or allocated, and
// nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "support/fuzz_fixture.h"
#include <wmtk/wmtk_api_foundation.h>

namespace {

constexpr uint8_t kStreamIn = 0x8B;
constexpr int kMaxDevices = 4;
// Pumping (300 ms), one pump sleep, reaping (2 s) and one event wait of the reaping.
constexpr uint64_t kRoundBoundMs = 300 + 5 + 2000 + 100;

constexpr int kSubmitErrors[8] = {LIBUSB_ERROR_IO,   LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_BUSY,   LIBUSB_ERROR_NO_MEM,
                                  LIBUSB_ERROR_PIPE, LIBUSB_ERROR_OVERFLOW,  LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_OTHER};

using wmtk_test::fuzz_check;

struct Script {
    uint8_t a = 0, b = 0, c = 0, d = 0;
};

uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    if (size < 1) return 0;
    const int devices = 1 + (data[0] & 3);
    const int rounds = 1 + ((data[0] >> 2) & 7);
    size_t at = 1;

    wmtk_test::FuzzBus bus;
    wmtk::emu::Device* ap[kMaxDevices] = {};
    for (int i = 0; i < devices; ++i) {
        wmtk::emu::DeviceConfig config;
        config.product_id = WMTK_ACCESS_POINT_PID;
        config.address = static_cast<uint8_t>(10 + i);
        config.serial = "AP1-FUZZ" + std::to_string(i);
        ap[i] = &bus.add(config);
    }
    // The kit lists access points by bus and address: index i is ap[i].
    libusb_device_handle* handles[kMaxDevices] = {};
    std::unique_ptr<wmtk_bulk_in_buffer_t> buffers[kMaxDevices];
    wmtk_bulk_in_buffer_t* buffer_ptrs[kMaxDevices] = {};
    uint8_t endpoints[kMaxDevices] = {};
    wmtk::emu::Bytes received[kMaxDevices];
    for (int i = 0; i < devices; ++i) {
        fuzz_check(wmtk_usb_connect(&handles[i], i, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false) == WMTK_OK);
        buffers[i] = std::make_unique<wmtk_bulk_in_buffer_t>();
        fuzz_check(wmtk_usb_init_bulk_buffer(buffers[i].get()) == WMTK_OK);
        buffer_ptrs[i] = buffers[i].get();
        endpoints[i] = kStreamIn;
    }

    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < devices; ++i) {
            Script s;
            if (at < size) s.a = data[at++];
            if (at < size) s.b = data[at++];
            if (at < size) s.c = data[at++];
            if (at < size) s.d = data[at++];
            const size_t n = s.c < size - at ? s.c : size - at;
            wmtk::emu::Bytes chunk(data + at, data + at + n);
            at += n;
            wmtk::emu::Device& d = *ap[i];
            const uint64_t delay_us = 2000ull * s.b;
            if ((s.a & 1u) != 0) {
                const bool end_of_write = (s.a & 2u) != 0;
                if ((s.a & 4u) != 0)
                    d.schedule_in(kStreamIn, delay_us, std::move(chunk), end_of_write);
                else
                    d.deliver_in(kStreamIn, std::move(chunk), end_of_write);
            }
            wmtk::emu::EndpointFaults& f = d.faults().ep(kStreamIn);
            if ((s.a & 8u) != 0) f.stalls = 1;
            if ((s.a & 16u) != 0) f.timeouts = 1;
            if ((s.a & 32u) != 0) {
                f.partial_timeouts = 1;
                f.partial_bytes = s.d & 15u;
            }
            if ((s.a & 64u) != 0) {
                f.submit_failures = 1;
                f.submit_error = kSubmitErrors[(s.d >> 4) & 7];
            }
            if ((s.a & 128u) != 0) f.never_complete = 1;
            if ((s.d & 128u) != 0) d.schedule(delay_us, [&d] { d.unplug(); });
        }

        // Device events due now (a departure without delay) happen before the round begins.
        bus.bus().run_until(bus.bus().now_us());
        // Submission runs in device order and stops at the first refusal.
        int expected = WMTK_OK;
        for (int i = 0; i < devices && expected == WMTK_OK; ++i) {
            const wmtk::emu::EndpointFaults& f = ap[i]->faults().ep(kStreamIn);
            if (!ap[i]->attached())
                expected = wmtk::usb::status_from_libusb(LIBUSB_ERROR_NO_DEVICE);
            else if (f.submit_failures > 0)
                expected = wmtk::usb::status_from_libusb(f.submit_error);
        }
        const uint64_t start = now_ms();
        const int r = wmtk_usb_async_read(handles, static_cast<uint8_t>(devices), endpoints, buffer_ptrs);
        fuzz_check(r == expected);
        fuzz_check(now_ms() - start <= kRoundBoundMs);
        fuzz_check(bus.bus().pending_transfers() == 0);
        fuzz_check(bus.bus().allocated_transfers() == 0);

        for (int i = 0; i < devices; ++i) {
            uint32_t stored = 0;
            fuzz_check(wmtk_usb_get_data_available_in_host_buffer(buffers[i].get(), &stored) == WMTK_OK);
            const size_t old = received[i].size();
            received[i].resize(old + stored);
            if (stored > 0)
                fuzz_check(wmtk_usb_readBytes(received[i].data() + old, stored, kStreamIn, buffers[i].get()) ==
                           WMTK_OK);
            fuzz_check(received[i] == ap[i]->in_bytes(kStreamIn));
        }
        if (at >= size) break;
    }

    for (int i = 0; i < devices; ++i) {
        libusb_release_interface(handles[i], 0);
        libusb_close(handles[i]);
    }
    bus.finish();
    return 0;
}
