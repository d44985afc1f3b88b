// The second-generation access point stream: start and stop, the frame decoder, the record
// conversion, the decoding of compressed blocks sample by sample, and the clock estimate.
//
// After "streamb\r" the access point's IN endpoint carries frames: a 12-byte header (magic
// 0xFEDC1234, payload type, payload length, CRC-16/XMODEM of the payload, reserved; little-endian)
// and the payload. One decoder call consumes frames until it holds one record or one ranging
// sample, queueing events on the way, and never searches for a magic: after a failure the next
// call reads from the next unread byte.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "device/wmtk_ap_stream.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_stream.h"
#include "device/wmtk_v2_text.h"
#include "foundation/crc16.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"
#include "v2_common_misc.h"

using namespace wmtk::v2;

namespace {

// Every frame must open with this value, read as a 4-byte little-endian number; run() reports any
// other value as a magic number error and never scans forward for it.
constexpr uint32_t kMagic = 0xFEDC1234u;
constexpr uint32_t kMagicError = 0x4F525245u;  // "ERRO"
constexpr uint32_t kMagicOk = 0x0A0D4B4Fu;     // "OK\r\n"
// Timeout for each byte, or packed field, of a frame, so a device that falls silent mid-frame
// turns into a read error rather than a hang.
constexpr uint32_t kByteTimeoutMs = 100;
// Quiet period that ends a flush in flush_bounded, also used as both timeouts of its final
// single-byte read.
constexpr uint32_t kStartFlushReadMs = 50;
// A flush with no limit of its own still gives up here (the device never fell quiet).
constexpr uint64_t kFlushCapMs = 5000;
// Idle rule in statistics(): once more than 250 ms have passed since run() began and the access
// point reports an empty queue, the call gives up with WMTK_NO_MORE_DATA.
constexpr uint64_t kIdleRuleMs = 250;
// Largest length in kRules, that of type 7, so every payload that passes the exact-length check in
// read_payload fits the stack buffer in run().
constexpr size_t kMaxPayload = 239;
// A generic wireless packet is decoded into at most this many button events, whatever count its
// second byte claims.
constexpr int kButtonElementsMax = 2;
// First payload byte that marks a generic wireless packet as button events; buttons() ignores
// packets with any other value.
constexpr uint8_t kWirelessButtonEvent = 11;

// One row per payload type: the exact payload length the type must have, plus the tail of the
// length error and the format of the read error that read_payload logs for it.
struct PayloadRule {
    uint16_t length;
    const char* length_message;  // after "Invalid payload_length %u. Length does not match size of "
    const char* read_message;
};

// By payload type 1 to 8; type 1 and 7 print their own length report.
constexpr PayloadRule kRules[] = {
    {0, nullptr, nullptr},
    {156, nullptr, "Failed to read payload, %d %s\r\n"},
    {12, "ap_data structure.\r\n", "Failed to read ap_data payload, %d %s\r\n"},
    {232, "payload structure.\r\n", "Failed to read ap -data payload, %d %s\r\n"},
    {8, "ap_event_count structure.\r\n", "Failed to read ap_event_count payload, %d %s\r\n"},
    {8, "ap_error_state structure.\r\n", "Failed to read ap_error_state payload, %d %s\r\n"},
    {40, "sync_box_data structure.\r\n", "Failed to read sync_box_data payload, %d %s\r\n"},
    {239, nullptr, "Failed to read payload, %d %s\r\n"},
    {24, "ap_sensor_status_data_t structure.\r\n", "Failed to read ap_event_count payload, %d %s\r\n"},
};

// Little-endian 16-bit read; for example, bytes 0x34 then 0x12 give 0x1234.
uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t le32(const uint8_t* b) { return wmtk::usb::get_le32(b); }
uint64_t le64(const uint8_t* b) { return wmtk::usb::get_le64(b); }

// Host millisecond clock, used for the decoder's start and frame times and for flush timing.
uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

// The slot whose sensor has this id; null without a table or a match.
per_device_info_t* find_slot(per_device_info_t* slots, uint32_t device_id) {
    // Without a table, events still get logged and queued, but slot-dependent work such as button
    // sync values and status updates is skipped.
    if (slots == nullptr) return nullptr;
    // Scans every slot of the context table and returns the first slot whose device_id matches.
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        if (slots[i].sensor_handle.device_info.device_id == device_id) return &slots[i];
    }
    return nullptr;
}

// Sync counts of an access point time in microseconds plus the handle's host difference.
uint64_t event_sync_value(const wmtk_access_point_handle* h, uint64_t time_us) {
    // The millisecond host difference and the microsecond access point time are each converted to
    // access point sync counts, then added.
    return wmtk_epoch_millisecond_to_epoch_access_point(static_cast<uint64_t>(h->sync_time_delta_ms)) +
           wmtk_epoch_microsecond_to_epoch_access_point(time_us);
}

// Discards input until the device falls quiet (50 ms) or the cap is reached; 10 when input was
// still arriving at the cap.
[[nodiscard]] int flush_bounded(wmtk_v2_sensor_device_handle_t* link) {
    // Start time taken before the flush, so the check below can tell whether the flush ran into
    // its 5000 ms cap.
    const uint64_t start = now_ms();
    int r = wmtk_flush_usb_in(link->devh, &link->ep_in_buffer, kEpIn, kStartFlushReadMs,
                              static_cast<uint32_t>(kFlushCapMs));
    // A flush error, or a flush that ended inside the cap, is passed straight back; only a flush
    // that used up the whole cap is examined further.
    if (r != WMTK_OK || now_ms() - start <= kFlushCapMs) return r;
    // If nothing is buffered, one more byte is read with the 50 ms quiet period; a timeout shows
    // the device has fallen quiet after all, so the flush counts as successful.
    if (wmtk::usb::held_bytes(&link->ep_in_buffer) == 0) {
        uint8_t discarded = 0;
        r = wmtk_usb_readByte6(link->devh, &discarded, kEpIn, &link->ep_in_buffer, kStartFlushReadMs,
                               kStartFlushReadMs);
        if (r == WMTK_READ_TIMEOUT_ERROR) return WMTK_OK;
        if (r != WMTK_OK) return r;
    }
    // Reached when bytes are still buffered or a byte arrived in that last read, so input was
    // still flowing.
    wmtk_log_error("Input from the V2 device kept arriving for %u ms, unable to clear it\r\n",
                   static_cast<unsigned>(kFlushCapMs));
    return WMTK_COMMUNICATIONS_ERROR;
}

// Decodes one call's worth of frames for an access point. It reads from the link's IN buffer,
// writes a record into rec_ or a ranging sample into range_, and updates slots and event queues as
// side effects. A decoder is built for one wmtk_v2_stream_data_sample call and used for one run().
class Decoder {
public:
    // range_ and slots_ may be null. When allow_ is false, run() returns as soon as the IN buffer
    // holds no bytes at a frame boundary, instead of waiting on the device.
    Decoder(wmtk_access_point_handle* h, wmtk_record_t* rec, wmtk_ranging_sample_t* range, bool allow,
            per_device_info_t* slots)
        : h_(h), link_(&h->monitor_v2_handle), rec_(rec), range_(range), allow_(allow), slots_(slots) {}

    int run();

private:
    // Continue makes run() read the next frame; Return makes run() hand back the result the
    // handler set.
    enum class Next { Continue, Return };
    int read_payload(uint16_t type, uint16_t length, uint8_t* payload);
    Next sample(const uint8_t* p, int& result);
    Next compressed(const uint8_t* p, int& result);
    void sensor_status(const uint8_t* p);
    void sync_box(const uint8_t* p);
    void buttons(const uint8_t* p);
    Next statistics(const uint8_t* p, uint64_t t1, int& result);

    wmtk_access_point_handle* h_;
    wmtk_v2_sensor_device_handle_t* link_;
    wmtk_record_t* rec_;
    wmtk_ranging_sample_t* range_;
    bool allow_;
    per_device_info_t* slots_;
    // Host time at which run() began, the reference for the idle rule in statistics().
    uint64_t t0_ = 0;
};

// kRules is indexed by type directly; run() has already rejected the unused type and types at or
// beyond the last element before calling here.
int Decoder::read_payload(uint16_t type, uint16_t length, uint8_t* payload) {
    const PayloadRule& rule = kRules[type];
    // The length must match exactly. A mismatch logs the expected structure sizes and fails before
    // any payload byte is read, so the next call starts reading inside the payload.
    if (length != rule.length) {
        if (type == USB_PAYLOAD_TYPE_SENSOR_SAMPLE) {
            wmtk_log_error("sizeof(host_stream_data_sample_t)=%u\r\n", 156u);
            wmtk_log_error("sizeof(filtered_data_sample_t)=%u\r\n", 152u);
            wmtk_log_error("sizeof(raw_generic_sample_t)=%u\r\n", 10u);
            wmtk_log_error("sizeof(si_generic_sample_t)=%u\r\n", 16u);
        } else if (type == USB_PAYLOAD_TYPE_COMPRESSED_SENSOR_SAMPLE) {
            wmtk_log_error("sizeof(v2_compressed_records_t)=%u\r\n", 235u);
        }
        if (rule.length_message == nullptr) {
            wmtk_log_error("Invalid payload_length %u. Length does not match size of record data structure(%u).\r\n",
                           length, rule.length);
        } else {
            wmtk_log_error("Invalid payload_length %u. Length does not match size of %s", length, rule.length_message);
        }
        return WMTK_COMMUNICATIONS_ERROR;
    }
    // When the whole payload is already buffered it is copied in one step; otherwise it is read
    // byte by byte, each byte with its own 100 ms timeout.
    if (wmtk::usb::held_bytes(&link_->ep_in_buffer) >= length) {
        // Already received: taken in one piece.
        const int r = wmtk_usb_readBytes(payload, length, kEpIn, &link_->ep_in_buffer);
        if (r != WMTK_OK) {
            wmtk_log_error(rule.read_message, r, wmtk_status_text(r));
            return WMTK_COMMUNICATIONS_ERROR;
        }
    } else {
        for (uint16_t i = 0; i < length; ++i) {
            const int r = wmtk_usb_readByte5(link_->devh, &payload[i], kEpIn, &link_->ep_in_buffer, kByteTimeoutMs);
            if (r != WMTK_OK) {
                wmtk_log_error(rule.read_message, r, wmtk_status_text(r));
                return WMTK_COMMUNICATIONS_ERROR;
            }
        }
    }
    return WMTK_OK;
}

// Sensor sample payloads become either a record or a ranging sample; both paths end the call
// except a ranging sample with no destination.
Decoder::Next Decoder::sample(const uint8_t* p, int& result) {
    host_stream_data_sample_t s;
    std::memcpy(&s, p, sizeof s);
    const uint32_t device_id = le32(p);
    // A device id of 0 in the first four bytes is treated as a sample with no data and ends the
    // call with WMTK_NO_MORE_DATA.
    if (device_id == 0) {
        result = WMTK_NO_MORE_DATA;
        return Next::Return;
    }
    const uint32_t flags = le32(p + 28);
    // The flags word at offset 28 marks ranging data. The ranging fields are read from their raw
    // byte offsets, not from the copied structure.
    if ((flags & FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA) != 0) {
        const uint64_t wireless = le64(p + 12);
        const uint64_t range_sync = le64(p + 32);
        const uint64_t stm32 = le64(p + 40);
        const uint32_t remote = le32(p + 48);
        const uint64_t anchor = le64(p + 52);
        wmtk_log_error("Got ranging data: %" PRIu64 ", src_device_id=%u, remote_device_id=%u, stm32_time=%" PRIu64
                       ", sync time=%" PRIu64 ", flags are 0x%X\r\n",
                       anchor, device_id, remote, stm32, range_sync, flags);
        // Without a ranging destination, the sample is dropped after logging and decoding goes on
        // with the next frame.
        if (range_ == nullptr) return Next::Continue;
        *range_ = wmtk_ranging_sample_t{};
        range_->sync_epoch_ms_offset = le64(p + 4);
        range_->wireless_sync_time_us = wireless;
        range_->microcontroller_time_us = le64(p + 20);
        range_->flags = flags;
        range_->stm32_time_us = stm32;
        range_->remote_device_id = remote;
        range_->anchor_timestamp = anchor;
        range_->source_device_id = device_id;
        range_->sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(wireless);
        result = WMTK_OK;
        return Next::Return;
    }
    // Ordinary samples are converted from the copied structure, and the conversion's status
    // becomes the call's result.
    result = wmtk_v2_host_stream_data_sample_t_to_wmtk_record_t(h_, &s, rec_);
    return Next::Return;
}

// Compressed payloads are stored in the access point handle, not in the decoder, so their samples
// can be drained over several calls.
Decoder::Next Decoder::compressed(const uint8_t* p, int& result) {
    v2_compressed_host_records_t& block = h_->temp_compressed_data_struct;
    std::memset(&block, 0, sizeof block);
    std::memcpy(&block, p, sizeof block);
    const v2_compressed_records_header_t& hd = block.compressed_data.header;
    const int nominal = hd.nominal_delta_us;
    const uint64_t wireless_start = hd.wireless_sync_value_start_us;
    const uint64_t stm32_start = hd.stm32_sync_time_start_us;
    const unsigned count = hd.number_of_samples;
    const uint32_t device_id = block.device_id;
    // An invalid block is rejected before tracking is reset or pending is set, so a half-drained
    // earlier block is not resumed either way.
    if (!v2_compressed_records_t_validate(&block.compressed_data, 0)) {
        wmtk_log_error(
            "ERROR: Compressed data structure is invalid!, nominal_delta_us=%d, wireless_sync_value_start_us=%" PRIu64
            ", stm32_sync_time_start_us=%" PRIu64 ", number_of_samples=%u\n",
            nominal, wireless_start, stm32_start, count);
        result = WMTK_DECOMPRESSION_ERROR;
        return Next::Return;
    }
    // Resets decode tracking to the block's first sample and marks it pending; the next run()
    // drains pending samples before it reads any frame.
    v2_compressed_records_t_init(nullptr, &h_->decode_tracking, nullptr, 0, 0);
    h_->pending_decode_tracking = true;
    if (per_device_info_t* slot = find_slot(slots_, device_id)) {
        uint64_t& last = slot->sensor_handle.device_info.last_received_compressed_stm32_time_us;
        // A block whose start time equals the last one from this device is only logged; it is
        // still decoded, and the stored start time is updated either way.
        if (last == stm32_start) {
            wmtk_log_error("Got a duplicate compressed record block: last_received_compressed_stm32_time_us=%" PRIu64
                           ", stm32_sync_time_start_us=%" PRIu64 ", device_id=%u\n",
                           last, stm32_start, device_id);
        }
        last = stm32_start;
    }
    wmtk_log_debug(
        "Got compressed data, num_records = %u, payload_length = %u, nominal_delta_us = "
        "%d,wireless_sync_value_start_us =%" PRIu64 ", stm32_sync_time_start_us = %" PRIu64 ", device_id=%u\r\n",
        count, static_cast<unsigned>(sizeof block), nominal, wireless_start, stm32_start, device_id);
    // Only the first sample is decoded here. If it fails, pending has already been cleared by
    // wmtk_v2_decode_handle_sample, and reading goes on with the next frame.
    if (wmtk_v2_decode_handle_sample(h_, rec_) == WMTK_OK) {
        result = WMTK_OK;
        return Next::Return;
    }
    return Next::Continue;
}

// Status frames are logged always, but stored only into the matching slot, where the battery
// fields also overwrite the slot's device statistics.
void Decoder::sensor_status(const uint8_t* p) {
    ap_sensor_status_data_t st;
    std::memcpy(&st, p, sizeof st);
    wmtk_log_info(
        "AP Sensor Status Data: sensor_id=%u, rx_rssi_value=%u, wireless_percent=%u, battery_percent=%u, "
        "battery_millivolts=%u, battery_time_to_empty_minutes=%u\n",
        st.device_id, static_cast<unsigned>(st.rx_rssi_value), st.wireless_percent, st.battery_percent,
        st.battery_millivolts, st.battery_time_to_empty_minutes);
    per_device_info_t* slot = find_slot(slots_, st.device_id);
    if (slot == nullptr) return;
    wmtk_device_info_t& info = slot->sensor_handle.device_info;
    info.ap_sensor_status_data = st;
    info.v2_device_statistics[DEVICE_STATISTIC_BATTERY_PERCENT] = st.battery_percent;
    info.v2_device_statistics[DEVICE_STATISTIC_BATTERY_VOLTAGE_MV] = st.battery_millivolts;
    info.v2_device_statistics[DEVICE_STATISTIC_BATTERY_TIME_TO_EMPTY_MINUTES] = st.battery_time_to_empty_minutes;
    info.ap_rx_rssi = static_cast<uint32_t>(st.rx_rssi_value);
}

// Layout used: data type at byte 0, wireless sync time at 8, access point time at 16, and the CAN
// payload from byte 24.
void Decoder::sync_box(const uint8_t* p) {
    const uint8_t data_type = p[0];
    const uint64_t wireless = le64(p + 8);
    const uint8_t* can = p + 24;
    wmtk_log_info("Received Sync Box Data: data_type=%u(%s), wireless sync=%" PRIu64 ", ap_stm32_time_us=%" PRIu64
                  "\r\n",
                  data_type, can_cmd_types_t_to_str(static_cast<can_cmd_types_t>(data_type)), wireless, le64(p + 16));
    wmtk_external_sync_data_t e{};
    e.data_type = data_type;
    e.sync_value = event_sync_value(h_, wireless);
    e.sync_value_v2 = wireless;
    e.ap_id = h_->ap_configuration.id;
    // Only pin query results and edge detections become queued sync events; pings, errors and
    // other types are only logged.
    switch (data_type) {
        case CAN_CMD_QUERY: {
            const uint16_t field = le16(can);
            const uint32_t value = le32(can + 4);
            wmtk_log_info("Received Sync Box Payload: field=%s, result = %u\r\n",
                          can_query_cmd_t_to_str(static_cast<can_query_cmd_t>(field)), value);
            // Queries for fields other than the output or input pin are logged and dropped.
            if (field != CAN_QUERY_CMD_GET_OUTPUT_PIN && field != CAN_QUERY_CMD_GET_INPUT_PIN) return;
            e.data = static_cast<uint8_t>(value);
            e.v2_pin = field == CAN_QUERY_CMD_GET_OUTPUT_PIN ? CAN_SYNC_BOX_PIN_OUTPUT : CAN_SYNC_BOX_PIN_INPUT;
            (void)wmtk_ap_enqueue_sync_event(h_, &e);  // a full ring logs and refuses it
            return;
        }
        case CAN_CMD_PING:
            wmtk_log_info("Received Sync Box Payload: magic_number_to_echo=%" PRIu64 "\r\n", le64(can));
            return;
        case CAN_CMD_EDGE_DETECT: {
            const uint16_t pin = le16(can);
            const uint16_t edge = le16(can + 6);
            wmtk_log_info("Received Sync Box Payload: edge_direction=%s, which_pin = %s\r\n",
                          can_edge_t_to_str(static_cast<can_edge_t>(edge)),
                          can_sync_box_pin_t_to_str(static_cast<can_sync_box_pin_t>(pin)));
            e.data = static_cast<uint8_t>(edge);
            e.v2_pin = pin;
            (void)wmtk_ap_enqueue_sync_event(h_, &e);  // a full ring logs and refuses it
            return;
        }
        case CAN_CMD_ERROR:
            wmtk_log_info("Received Sync Box Payload: error_type=%s, 0x%X 0x%X 0x%X\r\n",
                          can_packet_status_t_to_str(static_cast<can_packet_status_t>(le16(can))), le16(can + 2),
                          le16(can + 4), le16(can + 6));
            return;
        default: return;
    }
}

void Decoder::buttons(const uint8_t* p) {
    if (p[0] != kWirelessButtonEvent) return;
    // Example: a count byte of 5 still yields only 2 events; a count of 0 yields none.
    const int n = p[1] < kButtonElementsMax ? p[1] : kButtonElementsMax;
    for (int i = 0; i < n; ++i) {
        wmtk_button_data_t b{};
        // Elements start at byte 4, one button_event_data_t apart; each holds its event time at
        // offset 0, its access point time at 8 and its device id at 24.
        std::memcpy(&b.device_button_data, p + 4 + i * sizeof(button_event_data_t), sizeof(button_event_data_t));
        const uint32_t device_id = le32(p + 4 + i * sizeof(button_event_data_t) + 24);
        const uint64_t event_time = le64(p + 4 + i * sizeof(button_event_data_t));
        // For a device with no slot, sync_val64 and unix_epoch_second stay 0, but the event is
        // still queued.
        if (find_slot(slots_, device_id) != nullptr) {
            b.sync_val64 = event_sync_value(h_, event_time);
            b.unix_epoch_second = wmtk_epoch_access_point_to_epoch_second(b.sync_val64);
        }
        // The label is a fixed field of 24 characters, not always terminated.
        char label[sizeof b.device_button_data.event_string + 1] = {};
        std::memcpy(label, b.device_button_data.event_string, sizeof b.device_button_data.event_string);
        const uint32_t event = b.device_button_data.button_event;
        wmtk_log_debug("Got button event: device_id=%u, button_event=%u (%s), event_sync_time=%" PRIu64
                       ", stm32_time_us=%" PRIu64 ", label='%s', sync_val64=%" PRIu64 ", epoch_second=%" PRIu64 "\n",
                       device_id, event, button_event_t_to_str(static_cast<button_event_t>(event)), event_time,
                       le64(p + 4 + i * sizeof(button_event_data_t) + 8), label, b.sync_val64, b.unix_epoch_second);
        // A full ring refuses the event with an error line of its own; the stream goes on.
        (void)wmtk_ap_enqueue_button_event(h_, &b);
    }
}

// Statistics carry the access point clock at byte 0 and its queue count at byte 8; they drive both
// the clock estimate and the idle rule.
Decoder::Next Decoder::statistics(const uint8_t* p, uint64_t t1, int& result) {
    const uint64_t clock_us = le64(p);
    const uint32_t queue = le32(p + 8);
    wmtk_log_debug("Number of samples in the AP queue is %u, current AP sync value is %" PRIu64 "\n", queue, clock_us);
    // Refuses a null handle only.
    (void)wmtk_ap_update_sync_clock_modifier(h_, wmtk_epoch_microsecond_to_epoch_access_point(clock_us), now_ms() - t1);
    // Example: a run() that began at 1000 ms and reads this frame at 1300 ms with an empty queue
    // returns WMTK_NO_MORE_DATA, because 300 exceeds 250.
    if (queue == 0 && t1 - t0_ > kIdleRuleMs) {
        wmtk_log_debug("Function call timeout elapsed, returning WMTK_NO_MORE_DATA\r\n");
        result = WMTK_NO_MORE_DATA;
        return Next::Return;
    }
    return Next::Continue;
}

// Each call first drains a pending compressed block, then reads frames until a handler returns.
// Every error returns at once, leaving the stream at the next unread byte.
int Decoder::run() {
    t0_ = now_ms();
    if (h_->pending_decode_tracking && wmtk_v2_decode_handle_sample(h_, rec_) == WMTK_OK) return WMTK_OK;
    for (;;) {
        if (!allow_) {
            // With transfers not allowed, this check runs before every frame, so only frames
            // already buffered are decoded.
            if (wmtk::usb::held_bytes(&link_->ep_in_buffer) == 0) return WMTK_NO_MORE_DATA;
        }
        // Frame start time: statistics() measures the frame's read time from it and applies the
        // idle rule to it.
        const uint64_t t1 = now_ms();
        uint64_t magic = 0;
        int r = wmtk_usb_readUintXXPacked(link_->devh, &magic, 4, kEpIn, &link_->ep_in_buffer, kByteTimeoutMs);
        if (r != WMTK_OK) return r;
        if (magic == kMagicError) {
            wmtk_log_error("Failed to initiate streaming, device returned 'ERROR'\r\n");
            char line[kLineLength];
            // The reply's remaining text is read as a line and logged; its read result does not
            // change the returned error.
            if (read_line(link_, line, sizeof line) == WMTK_OK) {
                wmtk_log_error("Device Error Message was '%s'\r\n", line);
            }
            return WMTK_COMMUNICATIONS_ERROR;
        }
        if (magic != kMagic) {
            wmtk_log_error("Invalid magic number during data receive 0x%X, expected 0x%X\r\n",
                           static_cast<unsigned>(magic), kMagic);
            if (magic == kMagicOk) wmtk_log_error(" -Magic was '<cr><lf>OK'\r\n");
            return WMTK_COMMUNICATION_MAGIC_NUMBER_ERROR;
        }
        // Type, length, CRC and the reserved field, each read as a 2-byte little-endian value; the
        // reserved value is not used.
        uint64_t fields[4] = {};
        for (uint64_t& f : fields) {
            r = wmtk_usb_readUintXXPacked(link_->devh, &f, 2, kEpIn, &link_->ep_in_buffer, kByteTimeoutMs);
            if (r != WMTK_OK) return r;
        }
        const auto type = static_cast<uint16_t>(fields[0]);
        const auto length = static_cast<uint16_t>(fields[1]);
        const auto crc = static_cast<uint16_t>(fields[2]);
        if (type == USB_PAYLOAD_TYPE_UNUSED || type >= USB_PAYLOAD_TYPE_LAST_ELEMENT) {
            wmtk_log_error("Unknown payload type 0x%X\r\n", type);
            return WMTK_COMMUNICATIONS_ERROR;
        }
        uint8_t payload[kMaxPayload];
        r = read_payload(type, length, payload);
        if (r != WMTK_OK) return r;
        // The CRC is checked only after the payload is read, so a mismatch still consumes the
        // whole frame.
        const uint16_t computed = crc16(payload, length);
        if (computed != crc) {
            wmtk_log_error("ERROR: CRC16 Payload Mismatch!: payload_crc=%u != calculated_crc=%u, %s\n", crc, computed,
                           wmtk_data_payload_type_t_to_str(static_cast<wmtk_data_payload_type_t>(type)));
            return WMTK_DATA_COMM_CRC_ERROR;
        }
        int result = WMTK_OK;
        Next next = Next::Continue;
        switch (type) {
            case USB_PAYLOAD_TYPE_SENSOR_SAMPLE: next = sample(payload, result); break;
            case USB_PAYLOAD_TYPE_COMPRESSED_SENSOR_SAMPLE: next = compressed(payload, result); break;
            case USB_PAYLOAD_TYPE_AP_SENSOR_STATUS_DATA: sensor_status(payload); break;
            case USB_PAYLOAD_TYPE_AP_EVENT_COUNT: {
                const uint32_t event = le32(payload);
                wmtk_log_info("AP Event Count: %s(%u) = %u\n",
                              monitor_events_t_to_user_str(static_cast<monitor_events_t>(event)), event,
                              le32(payload + 4));
                break;
            }
            case USB_PAYLOAD_TYPE_AP_ERROR_STATE: {
                const uint32_t state = le32(payload);
                wmtk_log_info("AP Error State: %s(%u) = %u\n",
                              monitor_state_t_to_user_str(static_cast<monitor_state_t>(state)), state,
                              le32(payload + 4));
                break;
            }
            case USB_PAYLOAD_TYPE_SYNC_BOX_DATA: sync_box(payload); break;
            case USB_PAYLOAD_TYPE_AP_STATS: next = statistics(payload, t1, result); break;
            case USB_PAYLOAD_TYPE_GENERIC_WIRELESS_PACKET: buttons(payload); break;
            default: break;
        }
        if (next == Next::Return) return result;
    }
}

}  // namespace

extern "C" {

// Protocol sync, a bounded flush and the stream command must happen in this order; the flag is set
// only when all three succeed.
int wmtk_v2_start_streaming(wmtk_v2_sensor_device_handle_t* link) {
    WMTK_CHECK_NULL(link);
    int r = wmtk_v2_sync_protocol(link);
    if (r != WMTK_OK) return r;
    r = flush_bounded(link);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to flush usb_in, %d %s\r\n", r, wmtk_status_text(r));
        return r;
    }
    const char* command = "streamb\r";
    r = send_command(link, command);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Sent command, '%s', %d %s\r\n", command, r, wmtk_status_text(r));
    link->is_streaming_flag = 1;
    return WMTK_OK;
}

// The stop command is always sent; the input is flushed only when the flag says streaming was on,
// and the flag is cleared only after that.
int wmtk_v2_stop_streaming(wmtk_v2_sensor_device_handle_t* link) {
    WMTK_CHECK_NULL(link);
    wmtk_log_debug("Stopping streaming on V2 device...\r\n");
    int r = send_command(link, "s\r");
    if (r != WMTK_OK) return r;
    if (link->is_streaming_flag) {
        // A device that ignored the stop keeps sending: the flush then fails and the flag stays set.
        r = wmtk_v2_flush(link);
        if (r != WMTK_OK) return r;
    }
    link->is_streaming_flag = 0;
    return WMTK_OK;
}

// Raw axes are copied truncated to 16 bits; SI values are filled only for classes whose
// fixed-point slot is populated.
int wmtk_v2_host_stream_data_sample_t_to_wmtk_record_t(wmtk_access_point_handle* ap,
                                                       const host_stream_data_sample_t* src, wmtk_record_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(src);
    WMTK_CHECK_NULL(dest);
    const filtered_data_sample_t& d = src->data_sample;
    const filtered_data_sample_slots_t& slots = d.data.samples;
    dest->sensor_version = 2;
    const raw_generic_sample_t& accel = slots.raw_data_array[QUEUE_TYPE_ACCEL_MID_G];
    const raw_generic_sample_t& gyro = slots.raw_data_array[QUEUE_TYPE_GYRO];
    const raw_generic_sample_t& mag = slots.raw_data_array[QUEUE_TYPE_MAG];
    dest->accl_x_axis = static_cast<uint16_t>(accel.raw.r3.raw_x);
    dest->accl_y_axis = static_cast<uint16_t>(accel.raw.r3.raw_y);
    dest->accl_z_axis = static_cast<uint16_t>(accel.raw.r3.raw_z);
    dest->gyro_x_axis = static_cast<uint16_t>(gyro.raw.r3.raw_x);
    dest->gyro_y_axis = static_cast<uint16_t>(gyro.raw.r3.raw_y);
    dest->gyro_z_axis = static_cast<uint16_t>(gyro.raw.r3.raw_z);
    dest->mag_x_axis = static_cast<uint16_t>(mag.raw.r3.raw_x);
    dest->mag_y_axis = static_cast<uint16_t>(mag.raw.r3.raw_y);
    dest->mag_z_axis = static_cast<uint16_t>(mag.raw.r3.raw_z);

    // Empty slots (reading type 0) are normal in a stream: they are left as they are, unconverted.
    si_generic_sample_t si{};
    const auto convert = [&](si_output_sensor_class_t cls) {
        // si is reset before each class, so a skipped class never leaves the previous class's
        // values for the next one.
        si = si_generic_sample_t{};
        const si_generic_fixed_point_sample_t fixed = slots.si_data_fixed_array[cls];
        if (fixed.sensor_reading_type == 0) return false;
        wmtk_si_fixed_to_float(&fixed, &si);
        return true;
    };
    if (convert(OUTPUT_CLASS_ACCEL)) {
        dest->accl_x_axis_si = si.si.v3.si_x;
        dest->accl_y_axis_si = si.si.v3.si_y;
        dest->accl_z_axis_si = si.si.v3.si_z;
        dest->accl_isPopulated = true;
    }
    if (convert(OUTPUT_CLASS_GYRO)) {
        dest->gyro_x_axis_si = si.si.v3.si_x;
        dest->gyro_y_axis_si = si.si.v3.si_y;
        dest->gyro_z_axis_si = si.si.v3.si_z;
        dest->gyro_isPopulated = true;
    }
    if (convert(OUTPUT_CLASS_MAG)) {
        dest->mag_x_axis_si = si.si.v3.si_x;
        dest->mag_y_axis_si = si.si.v3.si_y;
        dest->mag_z_axis_si = si.si.v3.si_z;
        dest->mag_isPopulated = true;
    }
    if (convert(OUTPUT_CLASS_TEMPERATURE)) {
        dest->temperature_si = si.si.v1.si_v;
        dest->temperature_isPopulated = true;
    }
    if (convert(OUTPUT_CLASS_PRESSURE)) {
        dest->pressure_si = si.si.v1.si_v;
        dest->pressure_isPopulated = true;
        // Only the pressure value is checked for being finite, and a non-finite one is only
        // logged.
        if (!wmtk_check_finite_data(&si)) wmtk_log_inf_nan_record(nullptr, nullptr, 0, dest);
    }
    const uint64_t wireless = d.wireless_sync_time_us;
    dest->sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(wireless);
    // The 64-bit sync value is split; for example, 0x123456789 gives a high word of 0x1 and a low
    // word of 0x23456789.
    dest->sync_val32_low = static_cast<uint32_t>(dest->sync_val64);
    dest->sync_val32_high = static_cast<uint32_t>(dest->sync_val64 >> 32);
    dest->v2_sync_val64_us = wireless;
    dest->v2_mcu_time_val64_us = d.microcontroller_time_us;
    dest->v2_sync_time_delta_ms = ap->sync_time_delta_ms;
    dest->device_info_serial_number = src->device_id;
    return WMTK_OK;
}

// Decodes the next sample of the block in temp_compressed_data_struct. The end of the block or a
// decode failure clears pending, so run() stops draining it.
int wmtk_v2_decode_handle_sample(wmtk_access_point_handle* ap, wmtk_record_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    host_stream_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    const v2_decompression_resposne_t r = v2_compressed_records_t_decode_sample_reading2(
        &ap->decode_tracking, &ap->temp_compressed_data_struct.compressed_data, &s.data_sample);
    if (r != V2_DECOMPRESSION_RESPONSE_SUCCESS) {
        ap->pending_decode_tracking = false;
        return r == V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA ? WMTK_NO_MORE_DATA : WMTK_DECOMPRESSION_ERROR;
    }
    // Decoded samples carry no device id of their own; the block's id is filled in before
    // conversion.
    s.device_id = ap->temp_compressed_data_struct.device_id;
    return wmtk_v2_host_stream_data_sample_t_to_wmtk_record_t(ap, &s, dest);
}

// dest_rec is zeroed on every call, even one that ends without data; streaming starts on the first
// call if the flag is not yet set.
int wmtk_v2_stream_data_sample(wmtk_access_point_handle* ap, wmtk_record_t* dest_rec,
                               wmtk_ranging_sample_t* dest_range_sample, bool allow_ap_transfer,
                               per_device_info_t* slots) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest_rec);
    std::memset(dest_rec, 0, sizeof *dest_rec);
    if (!ap->monitor_v2_handle.is_streaming_flag) {
        const int r = wmtk_v2_start_streaming(&ap->monitor_v2_handle);
        if (r != WMTK_OK) return r;
    }
    Decoder decoder(ap, dest_rec, dest_range_sample, allow_ap_transfer, slots);
    return decoder.run();
}

// Host milliseconds plus the clock modifier as signed milliseconds, scaled by 1000; for example,
// 1000 ms with a modifier worth -200 ms gives 800000.
uint64_t wmtk_ap_estimate_now_sync_value_v2(wmtk_access_point_handle* ap) {
    if (ap == nullptr) return 0;
    const int64_t ms = static_cast<int64_t>(wmtk_get_time_ms_64(nullptr)) +
                       wmtk_epoch_access_point_to_epoch_millisecond_signed(ap->sync_value_clock_modifier);
    return static_cast<uint64_t>(ms) * 1000u;
}

int wmtk_print_sample(const host_stream_data_sample_t* sample) {
    WMTK_CHECK_NULL(sample);
    const filtered_data_sample_t& d = sample->data_sample;
    wmtk_log_debug("sync_epoch_ms_offset=%" PRIu64 "\n", static_cast<uint64_t>(d.sync_epoch_ms_offset));
    wmtk_log_debug("sync_time_us=%" PRIu64 "\n", static_cast<uint64_t>(d.wireless_sync_time_us));
    wmtk_log_debug("device_id=%u    0x%X\n", static_cast<uint32_t>(sample->device_id),
                   static_cast<uint32_t>(sample->device_id));
    // Prints every class below OUTPUT_CLASS_RANGE as three components, whether or not the slot is
    // populated.
    for (int i = 0; i < OUTPUT_CLASS_RANGE; ++i) {
        si_generic_sample_t si{};
        const si_generic_fixed_point_sample_t fixed = d.data.samples.si_data_fixed_array[i];
        wmtk_si_fixed_to_float(&fixed, &si);
        wmtk_log_debug("     i=%s, si_x=%8f  si_y=%8f  si_z=%8f\n",
                       wmtk_si_output_sensor_class_t_to_user_str(static_cast<si_output_sensor_class_t>(i)),
                       static_cast<double>(si.si.v3.si_x), static_cast<double>(si.si.v3.si_y),
                       static_cast<double>(si.si.v3.si_z));
    }
    return WMTK_OK;
}

}  // extern "C"
