// The second-generation frame decoder and the dispatcher's refill over arbitrary frame streams. An
// emulated access point on a fresh bus holds the fuzz input on IN 0x81, cut into device writes of
// a chosen size; the link counts as streaming. All waiting runs on the virtual clock.
//
// Input: 3 header bytes, then the bytes the device sends.
//   0: size of the device's writes (0: one write)
//   1: bit 0 through the dispatcher (else the decoder alone), bit 1 a ranging destination, bit 2
//      no slot table
//   2: sync_time_delta_ms of the calls (signed, in seconds)
//
// Checked beyond memory safety: the batch and ring indices stay inside their arrays, a record
// handed out carries the second-generation tag, and nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_v2_stream.h"
#include "emulator/device_kinds.h"
#include "support/fuzz_fixture.h"

namespace {

constexpr size_t kHeader = 3;
constexpr int kMaxCalls = 64;
constexpr uint8_t kIn = 0x81;

void check(bool condition) { wmtk_test::fuzz_check(condition); }

bool inside(int32_t index, int32_t length) { return index >= 0 && index < length; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start(true);
    if (size < kHeader) return 0;
    const size_t chunk = data[0];
    const bool dispatcher = (data[1] & 1u) != 0;
    const bool with_range = (data[1] & 2u) != 0;
    const bool with_slots = (data[1] & 4u) == 0;
    const int64_t delta_ms = static_cast<int8_t>(data[2]) * 1000;

    wmtk_test::FuzzBus bus;
    wmtk::emu::Device& device = bus.bus().add<wmtk::emu::AccessPointV2>();
    const uint8_t* stream = data + kHeader;
    const size_t stream_size = size - kHeader;
    if (chunk == 0) {
        device.deliver_in(kIn, wmtk::emu::Bytes(stream, stream + stream_size));
    } else {
        for (size_t at = 0; at < stream_size; at += chunk) {
            const size_t n = stream_size - at < chunk ? stream_size - at : chunk;
            device.deliver_in(kIn, wmtk::emu::Bytes(stream + at, stream + at + n));
        }
    }

    static const auto handle = std::make_unique<wmtk_access_point_handle>();
    static const auto slots = std::make_unique<per_device_info_t[]>(WMTK_MAX_SENSORS_PER_CONTEXT);
    wmtk_access_point_handle* ap = handle.get();
    check(wmtk_ap_init_handle(ap) == WMTK_OK);
    check(wmtk_usb_connect(&ap->monitor_v2_handle.devh, 0, WMTK_USB_VENDOR_ID, WMTK_V2_ACCESS_POINT_PID, false) ==
          WMTK_OK);
    ap->ap_handle_version = WMTK_V2_HANDLE;
    ap->monitor_v2_handle.is_streaming_flag = 1;
    for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        std::memset(&slots[i], 0, sizeof(per_device_info_t));
        slots[i].sensor_handle.device_info.device_id = i < 8 ? 0x01020304u + i : 0;
        slots[i].device_epoch_offset_us = static_cast<int64_t>(i) * 1'000'000 - 3'000'000;
    }

    wmtk_record_t record;
    wmtk_ranging_sample_t range{};
    for (int call = 0; call < kMaxCalls; ++call) {
        int r = WMTK_OK;
        if (dispatcher) {
            r = wmtk_ap_get_next_access_point_record_internal_packed(
                ap, &record, nullptr, false, with_slots ? slots.get() : nullptr, true, 2, delta_ms);
            if (r == WMTK_OK) check(record.source_ap_index == 2);
        } else {
            r = wmtk_v2_stream_data_sample(ap, &record, with_range ? &range : nullptr, true,
                                           with_slots ? slots.get() : nullptr);
        }
        if (r == WMTK_OK && range.source_device_id == 0) check(record.sensor_version == 2);
        range.source_device_id = 0;
        check(ap->data_array_start_idx >= -1 && ap->data_array_start_idx <= WMTK_AP_DATA_ARRAY_LENGTH);
        check(ap->data_array_end_idx >= -1 && ap->data_array_end_idx <= WMTK_AP_DATA_ARRAY_LENGTH);
        check(inside(ap->sync_data_array_head, WMTK_AP_SYNC_ARRAY_LENGTH));
        check(inside(ap->button_data_array_head, WMTK_AP_BUTTON_ARRAY_LENGTH));
        check(inside(ap->ranging_data_array_end_idx, WMTK_AP_RANGING_ARRAY_LENGTH));
        uint32_t stored = 0;
        check(wmtk_usb_get_data_available_in_host_buffer(&ap->monitor_v2_handle.ep_in_buffer, &stored) == WMTK_OK);
        if (stored == 0 && device.queued_in(kIn) == 0 && !ap->pending_decode_tracking && r != WMTK_OK) break;
    }

    // The link is closed without a stop (the device is a plain one).
    ap->monitor_v2_handle.is_streaming_flag = 0;
    check(wmtk_ap_disconnect(ap) == WMTK_OK);
    bus.finish();
    return 0;
}
