// The USB byte, run, packed-number and line readers over arbitrary bulk-in bytes. An emulated
// access point on a fresh bus holds the fuzz input on its text endpoint, cut into device writes of
// a chosen size; a small program of reads drawn from the input consumes it. All waiting runs on
// the virtual clock.
//
// Input: 5 header bytes, then the bytes the device sends.
//   0: the read program, two bits per read (line, packed number, run of bytes, single byte)
//   1: line buffer length (1 to 256)
//   2: packed number length (-2 to 10: the invalid lengths are refused)
//   3: size of the device's writes (0: one write)
//   4: bit 0: the line reads of every second pass through the program take only bytes already
//      received (0 retries, 1 ms)
//
// Checked beyond memory safety: a line read ends inside its buffer and holds no CR or LF, a packed
// number has no bits beyond its length, and nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "support/fuzz_fixture.h"
#include <wmtk/wmtk_api_foundation.h>

namespace {

constexpr uint8_t kTextIn = 0x82;
constexpr int kReads = 32;
constexpr size_t kHeader = 5;
constexpr uint32_t kTimeoutMs = 50;
// A line read with 0 retries polls the clock until its time-out: kept short.
constexpr uint32_t kBufferedOnlyTimeoutMs = 1;

void check(bool condition) { wmtk_test::fuzz_check(condition); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    if (size < kHeader) return 0;
    const uint8_t program = data[0];
    const uint32_t line_length = 1u + data[1];
    const int8_t packed_length = static_cast<int8_t>(data[2] % 13) - 2;
    const size_t chunk = data[3];
    const bool buffered_only_lines = (data[4] & 1u) != 0;

    wmtk_test::FuzzBus bus;
    wmtk::emu::DeviceConfig config;
    config.product_id = WMTK_ACCESS_POINT_PID;
    config.serial = "AP1-FUZZ";
    wmtk::emu::Device& device = bus.add(config);
    const uint8_t* stream = data + kHeader;
    const size_t stream_size = size - kHeader;
    if (chunk == 0) {
        device.deliver_in(kTextIn, wmtk::emu::Bytes(stream, stream + stream_size));
    } else {
        for (size_t at = 0; at < stream_size; at += chunk) {
            const size_t n = stream_size - at < chunk ? stream_size - at : chunk;
            device.deliver_in(kTextIn, wmtk::emu::Bytes(stream + at, stream + at + n));
        }
    }

    libusb_device_handle* h = nullptr;
    check(wmtk_usb_connect(&h, 0, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false) == WMTK_OK);
    // One receive buffer for every run (49 KB: a fresh one per run costs more than the run).
    static const auto buffer = std::make_unique<wmtk_bulk_in_buffer_t>();
    check(wmtk_usb_init_bulk_buffer(buffer.get()) == WMTK_OK);
    auto line = std::make_unique<char[]>(line_length);

    for (int i = 0; i < kReads; ++i) {
        int r = WMTK_OK;
        switch ((program >> (2 * (i % 4))) & 3u) {
            case 0: {
                std::memset(line.get(), 'X', line_length);
                const bool buffered_only = buffered_only_lines && (i & 4) != 0;
                r = wmtk_readline_usb(h, buffer.get(), kTextIn, buffered_only ? 0 : 1, line.get(), line_length,
                                      buffered_only ? kBufferedOnlyTimeoutMs : kTimeoutMs);
                const void* end = std::memchr(line.get(), '\0', line_length);
                check(end != nullptr);
                const size_t n = static_cast<size_t>(static_cast<const char*>(end) - line.get());
                check(std::memchr(line.get(), '\n', n) == nullptr && std::memchr(line.get(), '\r', n) == nullptr);
                break;
            }
            case 1: {
                uint64_t value = 0;
                r = wmtk_usb_readUintXXPacked(h, &value, packed_length, kTextIn, buffer.get(), kTimeoutMs);
                if (r == WMTK_OK && packed_length < 8) check(value >> (8 * packed_length) == 0);
                if (r == WMTK_INVALID_PARAM) r = WMTK_OK;
                break;
            }
            case 2: {
                uint8_t run[7];
                const int n = wmtk_usb_readBytes(run, static_cast<uint32_t>(1 + i % 7), kTextIn, buffer.get());
                check(n == WMTK_OK || n == WMTK_NO_MORE_DATA);
                break;
            }
            default: {
                uint8_t byte = 0;
                r = wmtk_usb_readByte5(h, &byte, kTextIn, buffer.get(), kTimeoutMs);
                break;
            }
        }
        // Input exhausted: stop once nothing is left anywhere.
        uint32_t stored = 0;
        check(wmtk_usb_get_data_available_in_host_buffer(buffer.get(), &stored) == WMTK_OK);
        if (r != WMTK_OK && stored == 0 && device.queued_in(kTextIn) == 0) break;
    }

    libusb_release_interface(h, 0);
    libusb_close(h);
    bus.finish();
    return 0;
}
