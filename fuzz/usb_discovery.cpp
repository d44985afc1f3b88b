// Device discovery over arbitrary descriptors and serial strings: up to six devices of the maker's
// kinds (or others) on the emulated bus, some listed twice, some failing their descriptor or
// string reads; the kit counts them, reads their serials and opens them by index.
//
// Input: per device 4 bytes (product id selector, bus, address, flags) and a serial string of
// the length given by the flags' upper bits.
//
// Checked beyond memory safety: counts never exceed their limit, serials stay terminated inside
// their buffers, and nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/wmtk_usb.h"
#include "support/fuzz_fixture.h"

namespace {

constexpr uint16_t kPids[] = {
    WMTK_ACCESS_POINT_PID, WMTK_DOCKING_STATION_PID,     WMTK_V2_MONITOR_CDC_PID,  WMTK_V2_MONITOR_PID,
    WMTK_V2_DOCK_PID,      WMTK_V2_ACCESS_POINT_CDC_PID, WMTK_V2_ACCESS_POINT_PID, 0x1234};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    wmtk_test::FuzzBus run;
    size_t at = 0;
    for (int n = 0; n < 6 && at + 4 <= size; ++n) {
        wmtk::emu::DeviceConfig config;
        config.product_id = kPids[data[at] % 8];
        if ((data[at] & 0x80) != 0) config.vendor_id = 0x1D6B;  // someone else's device
        config.bus = static_cast<uint8_t>(1 + data[at + 1] % 3);
        config.address = static_cast<uint8_t>(data[at + 2] % 8);  // 0: the next free address
        const uint8_t flags = data[at + 3];
        config.serial_index = (flags & 1) != 0 ? 0 : 3;
        at += 4;
        const size_t serial_length = flags >> 3;
        config.serial.assign(reinterpret_cast<const char*>(data + at), std::min(serial_length, size - at));
        at += config.serial.size();
        wmtk::emu::Device& device = run.add(config);
        if ((flags & 2) != 0) run.bus().list_again(device);
        if ((flags & 4) != 0) device.faults().descriptor_failures = 1;
        if ((flags & 8) != 0) device.faults().string_failures = 1;
    }

    for (uint16_t pid :
         {uint16_t{WMTK_ACCESS_POINT_PID}, uint16_t{WMTK_V2_MONITOR_PID}, uint16_t{WMTK_V2_ACCESS_POINT_PID}}) {
        uint32_t count = 0;
        if (wmtk_usb_get_num_devices_on_host2(WMTK_USB_VENDOR_ID, pid, 4, &count) == WMTK_OK) {
            wmtk_test::fuzz_check(count <= 4);
        }
        for (int index = 0; index < 3; ++index) {
            char serial[9];
            std::memset(serial, 'X', sizeof serial);
            if (wmtk_usb_get_serial_number(WMTK_USB_VENDOR_ID, pid, index, serial, sizeof serial) == WMTK_OK) {
                wmtk_test::fuzz_check(std::memchr(serial, '\0', sizeof serial) != nullptr);
            }
        }
        libusb_device_handle* h = nullptr;
        if (wmtk_usb_connect(&h, 0, WMTK_USB_VENDOR_ID, pid, false) == WMTK_OK && h != nullptr) {
            libusb_release_interface(h, 0);
            libusb_close(h);
        } else if (h != nullptr) {
            libusb_close(h);
        }
    }
    run.finish();
    return 0;
}
