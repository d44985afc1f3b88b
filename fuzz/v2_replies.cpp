// Replies of a second-generation sensor or access point on arbitrary bytes: the mesh device list,
// the calibration read-back, the time and number queries, string and error-name queries, the
// error-state list and the "OK" check of the actions. An emulated device on a fresh bus answers
// the first command of each run with the fuzz input (later commands, such as a retry, get
// nothing); all waiting runs on the virtual clock.
//
// Input: a command selector byte, a parameter byte, then the reply bytes.
//
// Checked beyond memory safety: slot indices and string destinations stay within their bounds,
// and nothing of the USB link (handle, claim, transfer, list) is left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <wmtk/wmtk_types_context.h>
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "support/fuzz_fixture.h"
#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_foundation.h>

namespace {

constexpr uint8_t kEpOut = 0x01;
constexpr uint8_t kEpIn = 0x81;

void check(bool condition) { wmtk_test::fuzz_check(condition); }

enum Command : uint8_t {
    kMeshDevices,
    kReadCalibration,
    kGetTime,
    kGetEpochSecond,
    kGetNumber,
    kGetString,
    kStateStatus,
    kErrorName,
    kSetTime,
    kAction,
    kCommandCount
};

// A heap buffer of exactly `length` bytes, so a write past it is caught.
std::unique_ptr<char[]> text_buffer(uint32_t length) {
    auto p = std::make_unique<char[]>(length);
    std::memset(p.get(), 'X', length);
    return p;
}

bool terminated_within(const char* text, uint32_t length) { return std::memchr(text, '\0', length) != nullptr; }

// Every call reports a status of the kit (never a negative libusb code).
void run(wmtk_v2_sensor_device_handle_t* link, Command command, uint8_t parameter) {
    switch (command) {
        case kMeshDevices: {
            const int slots = 1 + (parameter & 3);
            int index = (parameter >> 2) & 3;
            const int start = index;
            auto list = std::make_unique<per_device_info_t[]>(static_cast<size_t>(slots));
            std::memset(static_cast<void*>(list.get()), 0, sizeof(per_device_info_t) * static_cast<size_t>(slots));
            check(wmtk_v2_mesh_devices_cmd(link, slots, &index, list.get()) >= 0);
            check(index >= start);
            check(start >= slots ? index == start : index <= slots);
            break;
        }
        case kReadCalibration: {
            auto record = std::make_unique<calibration_data_t>();
            if (wmtk_v2_read_calibration_data(link, record.get(), (parameter & 1) != 0) == WMTK_OK) {
                wmtk_print_calibration_data_v7(record.get());
            }
            break;
        }
        case kGetTime: {
            uint32_t t[7] = {};
            check(wmtk_v2_get_time(link, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5],
                                   (parameter & 1) != 0 ? &t[6] : nullptr) >= 0);
            break;
        }
        case kGetEpochSecond: {
            uint32_t seconds = 0;
            check(wmtk_v2_get_time_epoch_second(link, &seconds) >= 0);
            break;
        }
        case kGetNumber: {
            uint32_t u32 = 0;
            uint64_t u64 = 0;
            int32_t i32 = 0;
            int64_t i64 = 0;
            int r = WMTK_OK;
            switch (parameter & 3) {
                case 0: r = wmtk_v2_get_uint32_str(link, "OUTPUT_RATE", &u32); break;
                case 1: r = wmtk_v2_get_uint64_str(link, "FIRMWARE_VERSION", &u64); break;
                case 2: r = wmtk_v2_get_int32_str(link, "TEMPERATURE", &i32); break;
                default: r = wmtk_v2_get_int64_str(link, "SYNC_OFFSET", &i64); break;
            }
            check(r >= 0);
            break;
        }
        case kGetString: {
            // 1 to 766 bytes: below, at and above the size of a reply line.
            const uint32_t length = 1u + 3u * parameter;
            auto dest = text_buffer(length);
            if (wmtk_v2_get_string2(link, "LABEL_0", dest.get(), length) == WMTK_OK) {
                check(terminated_within(dest.get(), length));
            }
            break;
        }
        case kStateStatus: {
            uint32_t asserted = 0;
            check(wmtk_v2_state_status(link, static_cast<monitor_state_t>(parameter), &asserted) >= 0);
            check(asserted <= 1);
            break;
        }
        case kErrorName: {
            const uint32_t length = 1u + parameter;
            auto dest = text_buffer(length);
            if (wmtk_v2_error_name(link, parameter, dest.get(), length) == WMTK_OK) {
                check(terminated_within(dest.get(), length));
            }
            break;
        }
        case kSetTime: check(wmtk_v2_set_time(link, 2024, 2, 29, 23, 59, 59, 999) >= 0); break;
        default: check(wmtk_v2_halt(link) >= 0); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    if (size < 2) return 0;
    const auto command = static_cast<Command>(data[0] % kCommandCount);
    const uint8_t parameter = data[1];
    const wmtk::emu::Bytes reply(data + 2, data + size);

    wmtk_test::FuzzBus bus;
    wmtk::emu::DeviceConfig config;
    config.product_id = WMTK_V2_ACCESS_POINT_PID;
    config.serial = "AP2-FUZZ";
    config.endpoints = {kEpOut, kEpIn};
    wmtk::emu::Device& device = bus.add(config);
    bool answered = false;
    device.set_out_sink(kEpOut, [&](wmtk::emu::Device& d, uint8_t, std::span<const uint8_t>) {
        if (answered) return;
        answered = true;
        d.deliver_in(kEpIn, reply);
    });

    // One link record for every run (49 KB: a fresh one per run costs more than the run); cleared here.
    static const auto link = std::make_unique<wmtk_v2_sensor_device_handle_t>();
    check(wmtk_v2_monitor_handle_init(link.get()) == WMTK_OK);
    check(wmtk_usb_connect(&link->devh, 0, WMTK_USB_VENDOR_ID, WMTK_V2_ACCESS_POINT_PID, false) == WMTK_OK);
    run(link.get(), command, parameter);
    check(wmtk_v2_monitor_close(link.get()) == WMTK_OK);
    bus.finish();
    return 0;
}
