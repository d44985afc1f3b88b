// The first-generation docking-station link on arbitrary answers: commands to the docked sensor
// (the echoed frame, the reply frame, its CRC and response code, the typed copies out of the
// reply) and the station's text commands. An emulated station on a fresh bus answers the first
// write on the path of the call with the fuzz input, cut into device writes of a chosen size;
// later writes (a retry) get nothing. All waiting runs on the virtual clock.
//
// Input: a call selector byte, a parameter byte (destination length, id, ...), the size of the
// device's writes (0: one write), then the bytes the station sends.
//
// Checked beyond memory safety: texts end inside their destinations (see v1_dock_commands.h), no
// call reports a negative libusb code, and nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/wmtk_ds.h"
#include "device/wmtk_usb.h"
#include "emulator/device_kinds.h"
#include "support/fuzz_fixture.h"
#include "support/v1_dock_commands.h"

namespace {

constexpr size_t kHeader = 3;

void check(bool condition) { wmtk_test::fuzz_check(condition); }

// Sends `reply` on `in`, cut into writes of `chunk` bytes (0: one write).
void send(wmtk::emu::Device& d, uint8_t in, std::span<const uint8_t> reply, size_t chunk) {
    if (chunk == 0) chunk = reply.size();
    for (size_t at = 0; at < reply.size(); at += chunk) {
        const size_t n = reply.size() - at < chunk ? reply.size() - at : chunk;
        d.deliver_in(
            in, wmtk::emu::Bytes(reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + n)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start(true);
    if (size < kHeader) return 0;
    const auto calls = wmtk_test::v1dock::calls();
    const wmtk_test::v1dock::Call& call = calls[data[0] % calls.size()];
    const uint8_t parameter = data[1];
    const size_t chunk = data[2];
    const std::span<const uint8_t> reply(data + kHeader, size - kHeader);

    wmtk_test::FuzzBus bus;
    auto& dock = bus.bus().add<wmtk::emu::DockingStationV1>(wmtk::emu::DockingStationV1::defaults());
    const bool sensor_path = call.path == wmtk_test::v1dock::Path::Sensor;
    const uint8_t out = sensor_path ? WMTK_DS_EP_SENSOR_OUT : WMTK_DS_EP_TEXT_OUT;
    const uint8_t in = sensor_path ? WMTK_DS_EP_SENSOR_IN : WMTK_DS_EP_TEXT_IN;
    bool answered = false;
    dock.set_out_sink(out, [&](wmtk::emu::Device& d, uint8_t, std::span<const uint8_t>) {
        if (answered) return;
        answered = true;
        send(d, in, reply, chunk);
    });

    // The handle of an opened station of sub-version 0 (purges by reading, no FIFO checks), set up
    // without the open's requests and purge, which this station does not answer.
    wmtk_device_handle_t handle = wmtk_sensor_allocate_handle();
    check(handle != nullptr);
    wmtk_sensor_device_handle_t* h = wmtk_get_ds_handle(handle);
    check(wmtk_usb_connect(&h->devh, 0, WMTK_USB_VENDOR_ID, WMTK_DOCKING_STATION_PID, true) == WMTK_OK);
    h->handle_version = WMTK_V1_HANDLE;
    h->usb_protocol_version = 2;
    h->usb_protocol_subversion = 0;
    h->dock_id = 1001;

    const int r = call.run(handle, parameter);
    check(r >= 0);
    check(wmtk_sensor_close_and_free(handle) == WMTK_OK);
    bus.finish();
    return 0;
}
