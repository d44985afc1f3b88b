// The vendor control reads on short, long and odd replies: the 32-bit pair, the 64-bit value, the
// byte array and the second-generation IN request, with stalls and time-outs mixed in.
//
// Input: a fault byte, then the reply bytes (cut by the emulator to the request's wLength).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "support/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    if (size < 1) return 0;
    const uint8_t faults = data[0];
    const wmtk::emu::Bytes reply(data + 1, data + size);

    wmtk_test::FuzzBus run;
    wmtk::emu::DeviceConfig config;
    config.product_id = WMTK_V2_ACCESS_POINT_PID;
    config.serial = "AP2-FUZZ";
    wmtk::emu::Device& device = run.add(config);
    device.set_control_handler([&](wmtk::emu::Device&, const wmtk::emu::ControlRequest& rq) {
        return rq.device_to_host() ? wmtk::emu::ControlReply::ok(reply) : wmtk::emu::ControlReply::ok();
    });
    device.faults().control_stalls = faults & 3;
    device.faults().control_short_answers = (faults >> 2) & 3;
    device.faults().control_short_length = (faults >> 4) & 7;

    static const auto link = std::make_unique<wmtk_v2_sensor_device_handle_t>();
    wmtk_test::fuzz_check(wmtk_v2_monitor_handle_init(link.get()) == WMTK_OK);
    wmtk_test::fuzz_check(wmtk_usb_connect(&link->devh, 0, WMTK_USB_VENDOR_ID, WMTK_V2_ACCESS_POINT_PID, false) ==
                          WMTK_OK);
    uint32_t a = 0;
    uint32_t b = 0;
    (void)wmtk_usb_control_transfer_i_u32_u32(link->devh, 7, &a, &b);
    uint64_t v = 0;
    (void)wmtk_usb_control_transfer_i_u64(link->devh, 8, &v);
    // The byte-array read fills exactly 8 bytes: a heap block of that size shows any overrun.
    auto bytes = std::make_unique<uint8_t[]>(8);
    (void)wmtk_usb_control_transfer_i_u8arr(link->devh, 9, 1, 2, bytes.get());
    (void)wmtk_v2_control_in_transfer(link.get(), 66, &v);
    wmtk_test::fuzz_check(wmtk_v2_monitor_close(link.get()) == WMTK_OK);
    run.finish();
    return 0;
}
