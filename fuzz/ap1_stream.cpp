// The first-generation record dispatcher and decoding pass over arbitrary transfers of the binary
// endpoint. An emulated access point on a fresh bus holds the fuzz input on IN 0x8B, cut into
// device writes of a chosen size (so packets straddle bulk reads); the dispatcher is called until
// the input is used up. All waiting runs on the virtual clock.
//
// Input: 4 header bytes, then the bytes the device sends.
//   0: sensor group (0 to 7: groups above 5 reach past the context's slots)
//   1: size of the device's writes (0: one write)
//   2: bit 0 peek every other call, bit 1 a generic-packet destination, bit 2 no slot table,
//      bit 3 the first sample counts as already skipped
//   3: protocol version (bit 0) and decimation factor (the rest) of every slot
//
// Checked beyond memory safety: the batch indices and every ring index stay inside their arrays,
// records carry 16-bit sensor ids, and nothing of the USB link is left behind.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <wmtk/wmtk_api_access_point.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "emulator/device_kinds.h"
#include "support/fuzz_fixture.h"

namespace {

constexpr size_t kHeader = 4;
constexpr int kMaxCalls = 64;

void check(bool condition) { wmtk_test::fuzz_check(condition); }

bool inside(int32_t index, int32_t length) { return index >= 0 && index < length; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start(true);
    if (size < kHeader) return 0;
    const uint8_t group = data[0] & 7u;
    const size_t chunk = data[1];
    const bool peek_some = (data[2] & 1u) != 0;
    const bool with_generic = (data[2] & 2u) != 0;
    const bool with_slots = (data[2] & 4u) == 0;
    const bool skipped = (data[2] & 8u) != 0;

    wmtk_test::FuzzBus bus;
    wmtk::emu::Device& device = bus.bus().add<wmtk::emu::AccessPointV1>();
    const uint8_t* stream = data + kHeader;
    const size_t stream_size = size - kHeader;
    if (chunk == 0) {
        device.deliver_in(WMTK_AP_EP_IN_BINARY, wmtk::emu::Bytes(stream, stream + stream_size));
    } else {
        for (size_t at = 0; at < stream_size; at += chunk) {
            const size_t n = stream_size - at < chunk ? stream_size - at : chunk;
            device.deliver_in(WMTK_AP_EP_IN_BINARY, wmtk::emu::Bytes(stream + at, stream + at + n));
        }
    }

    // One handle and slot table for every run (they are large); reset per run.
    static const auto handle = std::make_unique<wmtk_access_point_handle>();
    static const auto slots = std::make_unique<per_device_info_t[]>(WMTK_MAX_SENSORS_PER_CONTEXT);
    wmtk_access_point_handle* ap = handle.get();
    check(wmtk_ap_init_handle(ap) == WMTK_OK);
    check(wmtk_usb_connect(&ap->ap_v1_handle.devh, 0, WMTK_USB_VENDOR_ID, WMTK_ACCESS_POINT_PID, false) == WMTK_OK);
    ap->ap_handle_version = WMTK_V1_HANDLE;
    ap->ap_v1_handle.usb_protocol_version = 2;
    ap->sensor_group = group;
    ap->has_skipped_first_sample = skipped;
    ap->ap_configuration.sync_value_subtractor = 0x1234'0000'0000ull;
    for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        per_device_info_t& s = slots[i];
        s.discovered_device_id_data.device_id = 0x10000u * i + 100u + i;
        s.sensor_handle.device_info.protocol_version = data[3] & 1u;
        s.sensor_handle.device_info.decimation_factor = data[3] >> 1;
        for (auto& stat : s.sensor_error_counts) stat = {};
    }

    host_sample_transfer_t generic{};
    wmtk_record_t record;
    for (int call = 0; call < kMaxCalls; ++call) {
        const bool peek = peek_some && (call & 1) != 0;
        const int r = wmtk_ap_get_next_access_point_record_internal_packed(
            ap, &record, with_generic ? &generic : nullptr, peek, with_slots ? slots.get() : nullptr, true, 1, 0);
        check(ap->data_array_start_idx >= -1 && ap->data_array_start_idx <= WMTK_AP_DATA_ARRAY_LENGTH);
        check(ap->data_array_end_idx >= -1 && ap->data_array_end_idx <= WMTK_AP_DATA_ARRAY_LENGTH);
        check(inside(ap->sync_data_array_head, WMTK_AP_SYNC_ARRAY_LENGTH));
        check(inside(ap->vesk_event_data_array_head, WMTK_AP_VESK_EVENT_ARRAY_LENGTH));
        if (r == WMTK_OK) check(record.device_info_serial_number <= 0xFFFFu && record.source_ap_index == 1);
        // Input used up: stop once nothing is left anywhere.
        uint32_t stored = 0;
        check(wmtk_ap_get_data_available_in_host_buffer(ap, true, &stored) == WMTK_OK);
        if (r != WMTK_OK && r != WMTK_NO_MORE_DATA && stored == 0 && device.queued_in(WMTK_AP_EP_IN_BINARY) == 0) {
            break;
        }
    }

    check(wmtk_ap_disconnect(ap) == WMTK_OK);
    bus.finish();
    return 0;
}
