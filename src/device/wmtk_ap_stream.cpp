// The record dispatcher and the first-generation decoding pass.
//
// A pass reads one USB transfer of the binary endpoint field by field from the host receive
// buffer: packets opened by a flags byte until a flags byte of 0, then the 16-byte trailer with the
// access point's clock. Samples go into the handle's batch of decoded records; external-sync
// inputs and sensor events into their rings; error events into the sensor slot's statistics.
//
// While a whole packet is already buffered it is taken from the buffer in one piece (no wall-clock
// read per byte); otherwise the ordinary 250 ms readers fetch it field by field, starting a USB
// transfer when the buffer runs dry. Both roads decode the same bytes the same way.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <wmtk/wmtk_api_vocabulary.h>
#include <wmtk/wmtk_types_vocabulary.h>

#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_v2_stream.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"

namespace {

// Timeout for each ordinary read: the flags byte when the buffer is empty, every field reader, and
// each byte that completes a generic packet.
constexpr uint32_t kReadTimeoutMs = 250;
// A pass longer than this logs a warning at its end. The time counted starts before the LED status
// query and ends after the trailer.
constexpr uint64_t kSlowPassMs = 20;
// A trailer count of buffered samples above this logs a warning. A failed read yields 0, so a
// failure never triggers it.
constexpr uint32_t kRemainingWarnAbove = 768;
// One past the last valid slot index, so it can never name a real slot; SlotRef uses it to mean
// the pipe maps to no sensor.
constexpr uint32_t kNoSlot = WMTK_MAX_SENSORS_PER_CONTEXT;
// Each sensor group owns six consecutive slots, and the handle's sensor_group selects which six
// the pipes reach.
constexpr uint64_t kSlotsPerGroup = 6;
// Payload bytes after the flags byte.
constexpr uint32_t kBody32 = WMTK_AP_PACKET_SIZE_32 - 1;
// With kBody32, the static_asserts below fix kBody32 at 31, so a 32-byte packet is one flags byte
// plus 31 payload bytes.
constexpr uint32_t kBody64 = WMTK_AP_PACKET_SIZE_64 - 1;
// Bytes after the fields that are read: an external-sync packet's analogue, serial and spare
// bytes, and a sensor event's last word.
constexpr uint32_t kExternalSyncUnused = 20;
// Sensor-event bytes after the six words, consumed only on the field-by-field road.
constexpr uint32_t kEventUnused = 4;
constexpr uint32_t kEventWords = 6;
// Checks that the bytes read plus the bytes skipped on the slow road equal the 31 the fast road
// takes in one piece, so both roads leave the buffer at the same place.
static_assert(3 + 8 + kExternalSyncUnused == kBody32, "gpio, type, mask and sync value, then the unused bytes");
// 1 + 2 + 24 + 4 = 31: the same equality for sensor events.
static_assert(1 + 2 + 4 * kEventWords + kEventUnused == kBody32, "retries, event id and six words, then one unused");
// A generic packet's sample starts at byte 2.
constexpr size_t kGenericSampleAt = 2;
// The decimation factor is halved until it is at most this, and the result divides the summed
// temperature; for example 40 becomes 20 and then 10.
constexpr uint32_t kDecimationHalvedAbove = 16;

// Either no-device code means the access point is gone; every decoding step checks this first and
// ends the pass through unplugged().
bool lost(int r) { return r == WMTK_LIBUSB_ERROR_NO_DEVICE || r == WMTK_AP_LIBUSB_ERROR_NO_DEVICE; }

// Logs the loss and returns the same code, so callers can write `return unplugged(r)` and the code
// reaches run()'s caller unchanged.
[[nodiscard]] int unplugged(int r) {
    wmtk_log_error("Error %s, access point appears to have been unplugged or disappeared from the USB bus.\n",
                   wmtk_status_text(r));
    return r;
}

// Little-endian: b[0] is the low byte. The shift happens after promotion to int, so no bits are
// lost before the cast.
uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t le32(const uint8_t* b) { return wmtk::usb::get_le32(b); }
uint64_t le64(const uint8_t* b) { return wmtk::usb::get_le64(b); }

// The 31 bytes of a sample as the radio carries them.
vesk_data_t parse_sample(const uint8_t* b) {
    vesk_data_t s{};
    s.retrys = b[0];
    s.flags = le16(b + 1);
    s.ax = le16(b + 3);
    s.ay = le16(b + 5);
    s.az = le16(b + 7);
    s.gx = le16(b + 9);
    s.gy = le16(b + 11);
    s.gz = le16(b + 13);
    s.mx = le16(b + 15);
    s.my = le16(b + 17);
    s.mz = le16(b + 19);
    s.mc_temp = le16(b + 21);
    s.opt_data = le32(b + 23);
    s.sync_val_32 = le32(b + 27);
    return s;
}

// The sensor a radio pipe stands for.
struct SlotRef {
    // kNoSlot when the pipe is outside 0–2 and 6–8, or when the group puts the slot past the
    // context.
    uint32_t slot = kNoSlot;
    // Low 16 bits of the discovered device id. It stays 0 when there is no slot or slot table.
    uint32_t device_id = 0;
    uint32_t protocol_version = 0;
    const per_device_info_t* info = nullptr;  // null without a slot or a slot table
};

// One decoding pass over one transfer.
class Pass {
public:
    // Borrows the handle, the generic copy target and the slot table. Both generic_dest and slots
    // may be null, and every use checks them.
    Pass(wmtk_access_point_handle* h, host_sample_transfer_t* generic_dest, per_device_info_t* slots,
         uint32_t ap_number)
        : h_(h), generic_dest_(generic_dest), slots_(slots), ap_number_(ap_number) {}

    // Decodes packets until the 0 flags byte or a full batch, then reads the trailer. Returns the
    // first fatal read error or decoding result.
    int run();

private:
    // Readers: each failure replaces the packet's read status; the value is then 0.
    uint8_t u8();
    // Each wider reader goes through uxx, so it shares uxx's rule of returning 0 on failure.
    uint16_t u16() { return static_cast<uint16_t>(uxx(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uxx(4)); }
    uint64_t u64() { return uxx(8); }
    uint64_t uxx(int8_t width);
    // `n` bytes into `dest`, from the buffer in one piece when they are all there.
    void bytes(uint8_t* dest, uint32_t n);
    // `n` bytes that are known to be buffered into `dest`.
    void take(uint8_t* dest, uint32_t n);
    // Reads into a 64-byte scratch array, so `n` must not exceed WMTK_AP_PACKET_SIZE_64; the
    // callers pass 30, 20 and 4.
    void skip(uint32_t n);
    uint32_t buffered();

    SlotRef map_pipe(uint8_t pipe) const;
    int packet(uint8_t flags);
    int sample_type1(uint8_t flags, const SlotRef& slot);
    int generic64(uint8_t flags, const SlotRef& slot);
    void store_sample(const vesk_data_t& s, uint8_t pipe, bool generic, const SlotRef& slot);
    int external_sync();
    int sensor_event(const SlotRef& slot);
    int generic32();
    void ap_event(const uint8_t* packet);
    void promiscuous(const uint8_t* packet);
    int trailer(uint64_t start_ms);

    wmtk_access_point_handle* h_;
    host_sample_transfer_t* generic_dest_;
    per_device_info_t* slots_;
    uint32_t ap_number_;
    // run() resets it before each flags byte, and trailer() resets it before each of its three
    // fields. Readers only ever set it to a failure, so once set it holds the most recent one.
    int status_ = WMTK_OK;  // read status of the packet being decoded
};

uint32_t Pass::buffered() { return wmtk::usb::held_bytes(&h_->ap_v1_handle.ep_in_binary_buffer); }

// Used only after buffered() has confirmed at least `n` bytes, so it never has to start a USB
// transfer.
void Pass::take(uint8_t* dest, uint32_t n) {
    const int r = wmtk_usb_readBytes(dest, n, WMTK_AP_EP_IN_BINARY, &h_->ap_v1_handle.ep_in_binary_buffer);
    if (r != WMTK_OK) {
        // As with the byte readers: the failure becomes the packet's read status, the bytes 0.
        std::memset(dest, 0, n);
        status_ = r;
    }
}

// A failure leaves the returned byte as it was and records the code in status_.
uint8_t Pass::u8() {
    uint8_t v = 0;
    const int r = wmtk_ap_readUint8Packed(h_, &v, kReadTimeoutMs);
    if (r != WMTK_OK) status_ = r;
    return v;
}

// Width is in bytes. A failure returns 0 whatever the helper wrote into v.
uint64_t Pass::uxx(int8_t width) {
    uint64_t v = 0;
    const int r = wmtk_ap_readUintXXPacked(h_, &v, width, kReadTimeoutMs);
    if (r != WMTK_OK) {
        status_ = r;
        return 0;
    }
    return v;
}

// Takes the bytes in one piece only when every one of the `n` is buffered. Otherwise it reads all
// `n` through u8, so a packet that straddles a transfer boundary is still read in full.
void Pass::bytes(uint8_t* dest, uint32_t n) {
    if (buffered() >= n) {
        take(dest, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) dest[i] = u8();
}

void Pass::skip(uint32_t n) {
    uint8_t dropped[WMTK_AP_PACKET_SIZE_64];
    bytes(dropped, n);
}

// Pipes 0–2 map to base+0..2 and pipes 6–8 to base+3..5. For example, group 1 with pipe 7 gives 6
// + 7 − 3 = 10. The base is truncated to 8 bits before it is added.
SlotRef Pass::map_pipe(uint8_t pipe) const {
    SlotRef ref;
    const uint8_t base = static_cast<uint8_t>(h_->sensor_group * kSlotsPerGroup);
    if (pipe <= 2) {
        ref.slot = base + pipe;
    } else if (pipe >= 6 && pipe <= 8) {
        ref.slot = base + pipe - 3u;
    } else {
        wmtk_log_error("ERROR: unable to map deviceIdLow for pipe %u\n", pipe);
    }
    // A sensor group above 5 reaches past the context's slots: those pipes map to no sensor.
    if (ref.slot >= WMTK_MAX_SENSORS_PER_CONTEXT) ref.slot = kNoSlot;
    // With no slot table the slot index is still returned, but info stays null and device_id and
    // protocol_version stay 0.
    if (ref.slot != kNoSlot && slots_ != nullptr) {
        ref.info = &slots_[ref.slot];
        ref.device_id = ref.info->discovered_device_id_data.device_id & 0xFFFFu;
        ref.protocol_version = ref.info->sensor_handle.device_info.protocol_version;
    }
    // Logs for every packet whose pipe resolves to device id 0, whether that comes from no
    // mapping, no slot table, or a sensor whose stored id has low bits of 0.
    if (ref.device_id == 0) {
        wmtk_log_error("Determined device_id_full to be %u from pipe %u on AP %u\n", ref.device_id, pipe,
                       h_->ap_configuration.id);
    }
    return ref;
}

// Writes the record into the batch slot at data_array_end_idx, and the record becomes visible only
// when that index advances. run() checks for room before each packet, and each packet stores at
// most one sample, so the slot is always inside the batch.
void Pass::store_sample(const vesk_data_t& s, uint8_t pipe, bool generic, const SlotRef& slot) {
    const uint64_t full_sync = h_->ap_configuration.sync_value_subtractor + s.sync_val_32;
    // The check nibble sits in the flags bits from WMTK_SAMPLE_FLAG_CHECK_SHIFT upward.
    const uint8_t carried = static_cast<uint8_t>(s.flags >> WMTK_SAMPLE_FLAG_CHECK_SHIFT);
    const uint8_t expected = wmtk_ap_sample_check_nibble(&s, full_sync);
    // A carried nibble of 0 skips the check. A mismatch returns before the batch slot is touched,
    // so neither end index nor sample_number changes.
    if (carried != 0 && carried != expected) {
        wmtk_log_error("Data Packet didn't pass cksum check! expected_cksum = 0x%X, cksum = 0x%X\n", expected, carried);
        wmtk_log_error("sync=%" PRIu64 ", ax=%u, ay=%u, az=%u, gx=%u, gy=%u, gz=%u, mx=%u, my=%u, mz=%u, opt=%u\n",
                       full_sync, s.ax, s.ay, s.az, s.gx, s.gy, s.gz, s.mx, s.my, s.mz, s.opt_data);
        wmtk_log_error("cksum was incorrect for sample, omitting from output data stream\n");
        return;
    }
    wmtk_record_t& r = h_->data_array[h_->data_array_end_idx];
    wmtk_record_init_empty(&r);
    r.source_ap_index = static_cast<int32_t>(ap_number_);
    r.nRF_pipe = pipe;
    r.device_info_serial_number = slot.device_id;
    r.accl_x_axis = s.ax;
    r.accl_y_axis = s.ay;
    r.accl_z_axis = s.az;
    r.gyro_x_axis = s.gx;
    r.gyro_y_axis = s.gy;
    r.gyro_z_axis = s.gz;
    r.mag_x_axis = s.mx;
    r.mag_y_axis = s.my;
    r.mag_z_axis = s.mz;
    r.optional_data = s.opt_data;
    // Four bits of flags select what opt_data holds. Only the battery-voltage selection is copied
    // into its own field.
    r.opt_select = static_cast<uint8_t>((s.flags >> WMTK_SAMPLE_FLAG_OPT_SELECT_SHIFT) & 0x0F);
    if (r.opt_select == MONITOR_OPT_SELECT_VBAT) {
        r.batt_voltage = s.opt_data;
        r.batt_voltage_isPopulated = true;
    }
    // Example of the split: a full sync of 0x1_0000_0002 gives a high half of 1 and a low half of
    // 2.
    r.sync_val64 = full_sync;
    r.sync_val32_low = static_cast<uint32_t>(full_sync);
    r.sync_val32_high = static_cast<uint32_t>(full_sync >> 32);
    r.v2_sync_val64_us = wmtk_epoch_access_point_to_epoch_microsecond2(full_sync);
    r.flags = s.flags;
    // Turns a flag bit into 0 or 1, so each *_isPopulated and flag_* field pair stays consistent.
    const auto bit = [&s](uint16_t mask) -> uint8_t { return (s.flags & mask) != 0 ? 1 : 0; };
    r.accl_isPopulated = bit(WMTK_SAMPLE_FLAG_ACCEL) != 0;
    r.flag_accel_enabled = bit(WMTK_SAMPLE_FLAG_ACCEL);
    r.gyro_isPopulated = bit(WMTK_SAMPLE_FLAG_GYRO) != 0;
    r.flag_gyro_enabled = bit(WMTK_SAMPLE_FLAG_GYRO);
    r.mag_isPopulated = bit(WMTK_SAMPLE_FLAG_MAG) != 0;
    r.flag_mag_enabled = bit(WMTK_SAMPLE_FLAG_MAG);
    r.accl_full_scale_mode = bit(WMTK_SAMPLE_FLAG_FULL_SCALE) != 0;
    r.flag_full_scale_enabled = bit(WMTK_SAMPLE_FLAG_FULL_SCALE);
    r.flag_temp_select = bit(WMTK_SAMPLE_FLAG_TEMP_SELECT);
    r.button_status = bit(WMTK_SAMPLE_FLAG_BUTTON);
    r.flag_sync_lock = bit(WMTK_SAMPLE_FLAG_SYNC_LOCK);
    r.flag_sync_reset = bit(WMTK_SAMPLE_FLAG_SYNC_RESET);
    r.num_retrys = s.retrys;

    // Type-1 samples always take this branch. Generic samples take it only when the sensor reports
    // protocol version 0, which includes the case of no slot.
    if (!generic || slot.protocol_version == 0) {
        // Older sensors carry the magnetometer's common axis in this word.
        r.mag_common_axis = s.mc_temp;
        if (generic) r.temperature = 0;
    } else if (slot.info != nullptr) {
        // Newer ones carry a temperature summed over the sample-averaging factor.
        uint32_t divisor = slot.info->sensor_handle.device_info.decimation_factor;
        while (divisor > kDecimationHalvedAbove) divisor /= 2;
        // A decimation factor of 0 leaves the temperature unpopulated instead of dividing by zero.
        if (divisor != 0) {
            r.temperature = static_cast<double>(s.mc_temp) / static_cast<double>(divisor);
            r.temperature_isPopulated = true;
        }
    }

    // The first good sample after start-up or a packet-FIFO flush is dropped (overwritten).
    if (h_->has_skipped_first_sample) {
        // Advancing the end index publishes the record. The dropped first sample stays in its slot
        // and is overwritten by the next sample stored.
        ++h_->data_array_end_idx;
        ++h_->sample_number;
    } else {
        h_->has_skipped_first_sample = true;
    }
}

// Pipe and slot come from the flags byte already consumed by run(). On the slow road a lost device
// is checked only after all fourteen fields have been attempted.
int Pass::sample_type1(uint8_t flags, const SlotRef& slot) {
    uint8_t body[kBody32];
    vesk_data_t s{};
    if (buffered() >= kBody32) {
        bytes(body, kBody32);
        s = parse_sample(body);
    } else {
        s.retrys = u8();
        s.flags = u16();
        s.ax = u16();
        s.ay = u16();
        s.az = u16();
        s.gx = u16();
        s.gy = u16();
        s.gz = u16();
        s.mx = u16();
        s.my = u16();
        s.mz = u16();
        s.mc_temp = u16();
        s.opt_data = u32();
        s.sync_val_32 = u32();
        if (lost(status_)) return unplugged(status_);
    }
    // Covers a failed take on the fast road as well. Returning an error here ends run() and the
    // whole pass, so the sample is not stored.
    if (status_ != WMTK_OK) {
        wmtk_log_error("MISSED DATA!!!!!!!!\n");
        return WMTK_MISSED_DATA;
    }
    store_sample(s, static_cast<uint8_t>(flags >> 4), false, slot);
    return WMTK_OK;
}

int Pass::generic64(uint8_t flags, const SlotRef& slot) {
    // Byte 0 is the flags byte and the remaining 63 start at 0, so bytes that are never read stay
    // 0.
    uint8_t packet[WMTK_AP_PACKET_SIZE_64] = {flags};
    // What the buffer holds is taken at once; a packet cut by the end of a bulk read is completed
    // with ordinary byte reads, so that the rest of the stream stays aligned.
    const uint32_t held = buffered();
    // first = min(held, 63). For example, with 20 bytes held, 20 are taken at once and the loop
    // reads bytes 21 through 63 one at a time.
    const uint32_t first = held < kBody64 ? held : kBody64;
    if (first > 0) take(packet + 1, first);
    // The first failure ends the reads; the missing bytes stay 0.
    for (uint32_t i = 1 + first; i < WMTK_AP_PACKET_SIZE_64 && status_ == WMTK_OK; ++i) packet[i] = u8();
    // Only a lost device is fatal. Any other failure is logged, and the packet is still decoded
    // with its unread bytes as 0, and the pass goes on.
    if (status_ != WMTK_OK) {
        if (lost(status_)) return unplugged(status_);
        wmtk_log_error("Error while reading packet bytes, r=%d, %s\n", status_, wmtk_status_text(status_));
    }
    // The target must hold WMTK_AP_PACKET_SIZE_64 bytes. It receives every generic packet, flags
    // byte included, before the type is examined.
    if (generic_dest_ != nullptr) std::memcpy(generic_dest_, packet, sizeof packet);

    // Byte 1 holds the generic type, so a generic sample occupies bytes 2 through 32.
    switch (packet[1]) {
        case GENERIC_PACKET_TYPE_VESK_DATA:
            store_sample(parse_sample(packet + kGenericSampleAt), static_cast<uint8_t>(flags >> 4), true, slot);
            break;
        case GENERIC_PACKET_TYPE_AP_EVENT: ap_event(packet); break;
        case GENERIC_PACKET_TYPE_PROMISC: promiscuous(packet); break;
        default: wmtk_log_error("Unknown generic packet type %u\n", packet[1]); break;
    }
    return WMTK_OK;
}

// Bytes from p[3] on are read at fixed offsets and only logged. The furthest read, d[53], is
// packet byte 56, inside the 64-byte packet.
void Pass::ap_event(const uint8_t* p) {
    const uint8_t type = p[2];
    const uint8_t* d = p + 3;
    char line[512];
    int n = std::snprintf(line, sizeof line, "AP Event: %s, ap#=%u, ", wmtk_ap_event_type_t_str(type), ap_number_);
    if (type == AP_EVENT_SYNC_DELTA_ERROR || type == AP_EVENT_NORMAL_VALID_PACKET) {
        // The delta is computed in unsigned arithmetic and then shown as signed, so sync_b below
        // sync_a prints as a negative number.
        const uint64_t sync_a = le64(d + 1);
        const uint64_t sync_b = le64(d + 9);
        const uint16_t count = le16(d + 31);
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                      "sync_a=%" PRIu64 " sync_b=%" PRIu64 " delta=%" PRId64 " ap_sync=%" PRIu64
                      " device_id=%u, radio_status=0x%X, radio_fifo_status=0x%X, fifo_status2=0x%X, sample_count=%u, "
                      "mod24=%u\n",
                      sync_a, sync_b, static_cast<int64_t>(sync_b - sync_a), le64(d + 17), le32(d + 25), d[0], d[29],
                      d[30], count, count % 24u);
    } else if (type == AP_EVENT_PACKET_CKSUM_ERROR) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                           "ap_sync_value=%" PRIu64 " device_id=%u, packet_sync64=%" PRIu64
                           ", radio_status=0x%X, radio_fifo_status=0x%X\n",
                           le64(d + 1), le32(d + 17), le64(d + 9), d[0], d[53]);
        // Dumps the 32 bytes d[21..52] as hex. It stops early once fewer than 8 characters of the
        // 512-byte line remain, so each entry of at most five characters plus the terminator fits.
        for (int i = 0; i < 32 && n < static_cast<int>(sizeof line) - 8; ++i) {
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "0x%X,", d[21 + i]);
        }
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
    } else {
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
    }
    wmtk_log_error("%s", line);
}

// Only logs. A data-type radio packet carries a 31-byte sample at packet bytes 3–33 and an arrival
// time at bytes 36–43.
void Pass::promiscuous(const uint8_t* p) {
    const uint8_t* radio = p + kGenericSampleAt;
    if (radio[0] == WP_TYPE_DATA) {
        const vesk_data_t s = parse_sample(radio + 1);
        wmtk_log_debug(
            "Promiscuous data packet: ax=%u, ay=%u, az=%u, gx=%u, gy=%u, gz=%u, mx=%u, my=%u, mz=%u, "
            "sync=%u, arrival=%" PRIu64 "\n",
            s.ax, s.ay, s.az, s.gx, s.gy, s.gz, s.mx, s.my, s.mz, s.sync_val_32, le64(radio + 34));
    } else if (generic_dest_ != nullptr) {
        wmtk_log_debug("Read a promiscusious mode packet..., packet type = %u\n", radio[0]);
    } else {
        wmtk_log_debug("Read a promiscusious mode packet...,\n");
    }
}

// Fast road offsets: body[0] is the input state, body[1] the type, body[2] the change mask
// (ignored), and body[3..10] the 64-bit sync; the last 20 bytes are ignored.
int Pass::external_sync() {
    wmtk_external_sync_data_t e{};
    if (buffered() >= kBody32) {
        uint8_t body[kBody32];
        take(body, kBody32);
        e.data = body[0];
        e.data_type = body[1];
        e.sync_value = le64(body + 3);
    } else {
        e.data = u8();
        e.data_type = u8();
        (void)u8();  // the mask of the inputs that changed
        e.sync_value = u64();
        // Only a lost device stops here. Any other failure leaves status_ set, and the event is
        // still queued with whatever the failed readers returned.
        if (lost(status_)) return unplugged(status_);
        skip(kExternalSyncUnused);
    }
    e.ap_id = h_->ap_configuration.id;
    // A full ring refuses the event with an error line of its own; the stream goes on.
    (void)wmtk_ap_enqueue_sync_event(h_, &e);
    wmtk_log_debug("Got new sync data from AP: data = 0x%X, data_type = 0x%X, sync_value=%" PRIu64 " from AP %u\n",
                   e.data, e.data_type, e.sync_value, e.ap_id);
    return WMTK_OK;
}

// The device id comes from the pipe mapping, so it is 0 for an unmapped pipe. The six raw words
// are copied into the event in order.
int Pass::sensor_event(const SlotRef& slot) {
    wmtk_vesk_event_packet_t e{};
    e.device_id = slot.device_id;
    uint32_t w[kEventWords];
    if (buffered() >= kBody32) {
        uint8_t body[kBody32];
        take(body, kBody32);
        e.retrys = body[0];
        e.event_id = le16(body + 1);
        for (uint32_t i = 0; i < kEventWords; ++i) w[i] = le32(body + 3 + 4 * i);
    } else {
        e.retrys = u8();
        e.event_id = u16();
        for (uint32_t& word : w) word = u32();
        if (lost(status_)) return unplugged(status_);
        skip(kEventUnused);
    }
    std::memcpy(&e.packet, w, sizeof w);
    wmtk_log_warning(
        "Received event packet, RAW FIELDS: device_id = %u, retrys = %u, event_id = %u, data_a = %u, "
        "data_b = %u, data_c = %u, data_d = %u, data_e = %u, data_f = %u\n",
        e.device_id, e.retrys, static_cast<unsigned>(e.event_id), w[0], w[1], w[2], w[3], w[4], w[5]);
    // Words 2 and 3 as one 64-bit value, low word first. For example, w[2] = 5 and w[3] = 1 give
    // 0x1_0000_0005.
    const uint64_t low_high_cd = w[2] + (static_cast<uint64_t>(w[3]) << 32);
    switch (e.event_id) {
        case WMTK_EVENT_TYPE_LATENCY:
            wmtk_log_warning(
                "Received LATENCY event packet: device_id = %u, retrys = %u, event_id = %u, "
                "pre_block_addr = %u, post_block_addr = %u, samples_per_block = %u, max_latency = %u\n",
                e.device_id, e.retrys, static_cast<unsigned>(e.event_id), w[0], w[1], w[2], w[3]);
            break;
        case WMTK_EVENT_TYPE_SYNC: {
            const uint64_t pre = w[0] + (static_cast<uint64_t>(w[1]) << 32);
            wmtk_log_warning(
                "Received SYNC event packet: device_id = %u, retrys = %u, event_id = %u, pre_sync = %" PRId64
                ", post_sync = %" PRId64 ", post-pre=%" PRId64 "\n",
                e.device_id, e.retrys, static_cast<unsigned>(e.event_id), static_cast<int64_t>(pre),
                static_cast<int64_t>(low_high_cd), static_cast<int64_t>(low_high_cd - pre));
            break;
        }
        case WMTK_EVENT_TYPE_ERROR:
            wmtk_log_warning(
                "Received ERROR event packet: device_id = %u, retrys = %u, event_id = %u, Error ID = "
                "%u(%s), Error Count = %u, sync = %" PRId64 "\n",
                e.device_id, e.retrys, static_cast<unsigned>(e.event_id), w[0],
                wmtk_monitor_error_id_str(static_cast<wmtk_monitor_error_id_t>(w[0])), w[1],
                static_cast<int64_t>(low_high_cd));
            // The statistics are kept only with a slot table and an error id inside the statistics
            // array. Each event replaces that id's count and sync, so the slot keeps the latest
            // report, not a running sum.
            if (slot.info != nullptr && w[0] < WMTK_NUM_MONITOR_ERROR_STATS) {
                wmtk_monitor_error_stat_t& stat = slots_[slot.slot].sensor_error_counts[w[0]];
                stat.error_id = w[0];
                stat.error_count = w[1];
                stat.sync_value = low_high_cd;
            }
            break;
        default: break;
    }
    // A full ring refuses the event with an error line of its own; the stream goes on.
    (void)wmtk_ap_enqueue_vesk_event(h_, &e);
    return WMTK_OK;
}

// The type byte always goes through u8. The 30 bytes after it make up kBody32 and can still be
// skipped in one piece.
int Pass::generic32() {
    const uint8_t type = u8();
    if (lost(status_)) return unplugged(status_);
    skip(30);
    if (type == GENERIC_PACKET_TYPE_32_NO_OP) {
        wmtk_log_debug("Got a NO_OP packet from AP...\n");
    } else {
        wmtk_log_error("Got generic packet 32 of an unknown type ID, %u\n", type);
    }
    return WMTK_OK;
}

// The low nibble selects the packet kind and the high nibble is the radio pipe. For example, flags
// 0x73 mean pipe 7 and kind 3.
int Pass::packet(uint8_t flags) {
    const uint8_t type = flags & 0x0F;
    const SlotRef slot = map_pipe(static_cast<uint8_t>(flags >> 4));
    switch (type) {
        case AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_DATA: return sample_type1(flags, slot);
        case AP_FLAGS_SAMPLE_PACKET_TYPE_EXTERNAL_SYNC: return external_sync();
        case AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_EVENT_DATA: return sensor_event(slot);
        case AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA_32: return generic32();
        case AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA: return generic64(flags, slot);
        default:
            // Types not in use consume their flags byte only.
            return WMTK_OK;
    }
}

// Reads the 16-byte trailer as a u32, a u64 and a u32. Each field gets a fresh status, so one
// failed field does not hide the next. On failure the handle keeps its previous value, and only a
// lost device is fatal.
int Pass::trailer(uint64_t start_ms) {
    status_ = WMTK_OK;
    const uint32_t remaining = u32();
    if (status_ != WMTK_OK) {
        wmtk_log_warning("Failed to read uint32 value from AP, %d %s\n", status_, wmtk_status_text(status_));
        if (lost(status_)) return unplugged(status_);
    } else {
        h_->num_remaining_samples = remaining;
    }
    if (remaining > kRemainingWarnAbove) {
        wmtk_log_warning("Num samples remaining in AP (%u) buffer is %u, num samples in last retrieval is %d\n",
                         h_->ap_configuration.id, remaining, h_->data_array_end_idx);
    }
    wmtk_log_debug("Num samples remaining in AP buffer is %u, num samples in last retrieval is %d\n", remaining,
                   h_->data_array_end_idx);

    status_ = WMTK_OK;
    const uint64_t ap_sync = u64();
    if (status_ != WMTK_OK) {
        // Without the access point's clock the model keeps its last estimate.
        wmtk_log_warning("Failed to read uint64 value from AP, %d %s\n", status_, wmtk_status_text(status_));
        if (lost(status_)) return unplugged(status_);
    } else {
        // Refuses a null handle only.
        (void)wmtk_ap_update_sync_clock_modifier(h_, ap_sync, wmtk_get_time_ms_64(nullptr) - start_ms);
    }

    status_ = WMTK_OK;
    const uint32_t counter = u32();
    if (status_ != WMTK_OK) {
        wmtk_log_warning("Failed to read uint32 value from AP, %d %s\n", status_, wmtk_status_text(status_));
        if (lost(status_)) return unplugged(status_);
    } else {
        h_->current_ap_sample_counter = counter;
    }
    return WMTK_OK;
}

// Queries the LED streaming status first, but only for USB protocol subversions above 7. A failed
// query only logs a warning.
int Pass::run() {
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    if (h_->usb_protocol_subversion > 7) {
        uint32_t led = 0;
        const int r = wmtk_v1_ap_get_wireless_streaming_led_status3(h_, &led, nullptr);
        if (r != WMTK_OK) {
            wmtk_log_warning("unable to get wireless streaming led status from AP, %d %s\n", r, wmtk_status_text(r));
        } else {
            if (led != static_cast<uint32_t>(h_->current_led_streaming_status)) {
                wmtk_log_debug(
                    "Current wireless streaming status changed to %u, %s\n", led,
                    wmtk_ap_wireless_streaming_status_t_str(static_cast<wmtk_ap_wireless_streaming_status_t>(led)));
            }
            h_->current_led_streaming_status = static_cast<wmtk_ap_wireless_streaming_status_t>(led);
        }
    }

    bool full = false;
    for (;;) {
        // The batch holds 750 records: the rest of the transfer stays buffered for the next pass.
        if (h_->data_array_end_idx >= WMTK_AP_DATA_ARRAY_LENGTH) {
            full = true;
            break;
        }
        status_ = WMTK_OK;
        uint8_t flags = 0;
        // A buffered flags byte is taken directly; otherwise readByteB can wait up to 250 ms and
        // start a transfer.
        if (buffered() > 0) {
            take(&flags, 1);
            if (status_ != WMTK_OK) {
                wmtk_log_error("Error %s, access point has has some kind of I/O error.\n", wmtk_status_text(status_));
                return status_;
            }
        } else {
            const int r = wmtk_ap_readByteB(h_, &flags, kReadTimeoutMs);
            if (lost(r)) return unplugged(r);
            if (r != WMTK_OK) {
                wmtk_log_error("Error %s, access point has has some kind of I/O error.\n", wmtk_status_text(r));
                return r;
            }
        }
        // The 0 flags byte ends the packet list and is followed directly by the trailer.
        if (flags == 0) break;
        const int r = packet(flags);
        // Any error from a packet ends the pass at once. The records already stored stay in the
        // batch, but this call reports the error.
        if (r != WMTK_OK) return r;
    }
    if (!full) {
        const int r = trailer(start_ms);
        if (r != WMTK_OK) return r;
    }
    const uint64_t took_ms = wmtk_get_time_ms_64(nullptr) - start_ms;
    if (took_ms > kSlowPassMs) {
        wmtk_log_warning("Processing time to retrieve data from AP was %" PRIu64 "ms, expected to be below 20ms\n",
                         took_ms);
    }
    return WMTK_OK;
}

// Hands out the record at the batch start into `data` (when given); both indices go to -1 once the
// batch is used up.
[[nodiscard]] int hand_out(wmtk_access_point_handle* h, wmtk_record_t* data, bool peek, const char* label, bool count) {
    if (data == nullptr || h->data_array_start_idx < 0 || h->data_array_start_idx >= h->data_array_end_idx) {
        return WMTK_NO_MORE_DATA;
    }
    wmtk_record_copy(data, &h->data_array[h->data_array_start_idx]);
    wmtk_check_finite_record_log(data, label);
    // Both indices at −1 is the empty-batch marker that the dispatcher below tests for.
    if (!peek && ++h->data_array_start_idx >= h->data_array_end_idx) {
        h->data_array_start_idx = -1;
        h->data_array_end_idx = -1;
    }
    if (count) ++h->total_samples_collected;
    return WMTK_OK;
}

// Batch indices outside the batch (a damaged or foreign context image) make it empty.
void check_batch(wmtk_access_point_handle* h) {
    const int32_t s = h->data_array_start_idx;
    const int32_t e = h->data_array_end_idx;
    if (s >= -1 && s <= WMTK_AP_DATA_ARRAY_LENGTH && e >= -1 && e <= WMTK_AP_DATA_ARRAY_LENGTH) return;
    wmtk_log_error("Record batch indices (%d, %d) lie outside the batch; emptying it\n", s, e);
    h->data_array_start_idx = -1;
    h->data_array_end_idx = -1;
}

// Resets every record in the batch, not only the used ones, before a refill.
void clear_batch(wmtk_access_point_handle* h) {
    for (wmtk_record_t& r : h->data_array) wmtk_record_init_empty(&r);
}

constexpr int kV2DecoderCallsPerRefill = 250;

// (delta_ms * 1000 - offset_us) microseconds in sync counts, truncating toward zero, in signed
// arithmetic (an offset beyond the host difference moves the sample back), without overflow.
int64_t ranging_adjustment(int64_t sync_time_delta_ms, int64_t epoch_offset_us) {
    return wmtk_us_to_sync_counts_signed(sync_time_delta_ms * 1000 - epoch_offset_us);
}

// Refills the batch from second-generation frames: up to 250 decoder calls while the batch has
// room, only the first of which may start a USB read. Ranging samples go to the ranging ring.
[[nodiscard]] int refill_v2(wmtk_access_point_handle* h, per_device_info_t* slots, uint32_t ap_number,
                            int64_t sync_time_delta_ms) {
    int records = 0;
    for (int call = 0; call < kV2DecoderCallsPerRefill && h->data_array_end_idx < WMTK_AP_DATA_ARRAY_LENGTH; ++call) {
        wmtk_ranging_sample_t range{};
        wmtk_record_t& rec = h->data_array[h->data_array_end_idx];
        const int r = wmtk_v2_stream_data_sample(h, &rec, &range, call == 0, slots);
        if (r != WMTK_OK) {
            if (r == WMTK_NO_MORE_DATA && records > 0) break;
            return r;
        }
        if (range.source_device_id != 0) {
            for (int i = 0; slots != nullptr && i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
                // Only the first slot with a matching device id adjusts the sample. Without a
                // match or a slot table the sample is queued unadjusted.
                if (slots[i].sensor_handle.device_info.device_id != range.source_device_id) continue;
                // The addition is done in signed arithmetic, so a negative adjustment moves the
                // sample earlier; the result wraps modulo 2^64.
                range.sync_val64 =
                    static_cast<uint64_t>(static_cast<int64_t>(range.sync_val64) +
                                          ranging_adjustment(sync_time_delta_ms, slots[i].device_epoch_offset_us));
                break;
            }
            range.source_ap_index = ap_number;
            wmtk_ap_enqueue_ranging_sample(h, &range);
            continue;
        }
        rec.source_ap_index = static_cast<int32_t>(ap_number);
        wmtk_check_finite_record_log(&rec, "data-next_access_point_record_internal-V2-2");
        ++h->data_array_end_idx;
        ++h->sample_number;
        ++records;
    }
    // A batch still empty after a successful refill is only logged; OK is returned.
    if (h->data_array_end_idx < 1) {
        wmtk_log_warning("New ap_handle->data_array_start_idx=%d, ap_handle->data_array_end_idx=%d\n",
                         h->data_array_start_idx, h->data_array_end_idx);
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

// Sums both bytes of ten 16-bit words, the four bytes of opt_data and the low four bytes of the
// full sync, then keeps the low four bits; retries and flags are not summed. For example, with
// everything 0 except ax = 0x0102, the sum is 1 + 2 = 3 and the nibble is 3.
uint8_t wmtk_ap_sample_check_nibble(const vesk_data_t* s, uint64_t full_sync_value) {
    uint32_t sum = 0;
    const uint16_t words[] = {s->mx, s->my, s->mz, s->mc_temp, s->gx, s->gy, s->gz, s->ax, s->ay, s->az};
    for (uint16_t w : words) sum += (w & 0xFFu) + (w >> 8);
    for (int i = 0; i < 4; ++i) {
        sum += (s->opt_data >> (8 * i)) & 0xFFu;
        sum += static_cast<uint32_t>(full_sync_value >> (8 * i)) & 0xFFu;
    }
    return static_cast<uint8_t>(sum & 0x0F);
}

int wmtk_v1_ap_get_next_access_point_record_internal_packed(wmtk_access_point_handle* ap, wmtk_record_t* data,
                                                            host_sample_transfer_t* generic_dest, bool peek,
                                                            per_device_info_t* slots, bool /*allow_ap_transfer*/,
                                                            uint32_t ap_number) {
    WMTK_CHECK_NULL(ap);
    WMTK_AP_REQUIRE_V1(ap);
    WMTK_CHECK_NULL(ap->ap_v1_handle.devh);
    // Negative indices mean an empty batch, so both go to 0 and the pass appends from the start of
    // the batch.
    if (ap->data_array_start_idx < 0 || ap->data_array_end_idx < 0) {
        ap->data_array_start_idx = 0;
        ap->data_array_end_idx = 0;
    }
    Pass pass(ap, generic_dest, slots, ap_number);
    const int r = pass.run();
    if (r != WMTK_OK) return r;
    // A pass that stored nothing (or only skipped its first sample) leaves the batch marked empty.
    if (ap->data_array_end_idx <= ap->data_array_start_idx) {
        ap->data_array_start_idx = -1;
        ap->data_array_end_idx = -1;
        return WMTK_NO_MORE_DATA;
    }
    // Records from the first-generation path count as collected when they are handed out. A null
    // `data` leaves them all in the batch for later calls.
    return hand_out(ap, data, peek, "data-next_access_point_record_internal", true);
}

// Serves records from the current batch without any USB I/O while some remain. Only when the batch
// is empty, and a transfer is allowed, does it clear the batch and refill it through the first- or
// second-generation decoder.
int wmtk_ap_get_next_access_point_record_internal_packed(wmtk_access_point_handle* ap, wmtk_record_t* data,
                                                         host_sample_transfer_t* generic_dest, bool peek,
                                                         per_device_info_t* slots, bool allow_ap_transfer,
                                                         uint32_t ap_number, int64_t sync_time_delta_ms) {
    WMTK_CHECK_NULL(ap);
    // `data` is emptied first, so every NO_MORE_DATA return leaves it holding an empty record.
    if (data != nullptr) wmtk_record_init_empty(data);
    check_batch(ap);
    // A batch whose start has reached its end is used up and takes the −1 marker.
    if (ap->data_array_start_idx >= ap->data_array_end_idx) {
        ap->data_array_start_idx = -1;
        ap->data_array_end_idx = -1;
    }
    if (ap->data_array_start_idx >= 0) {
        // Records remain, but with nowhere to copy them the call returns NO_MORE_DATA and consumes
        // nothing.
        if (data == nullptr) return WMTK_NO_MORE_DATA;
        return hand_out(ap, data, peek, "data-next_access_point_record_internal", true);
    }
    if (!allow_ap_transfer) return WMTK_NO_MORE_DATA;
    // Every record is reset and both indices go to 0 before either decoder runs, so the refill
    // appends from the start of the batch.
    clear_batch(ap);
    ap->data_array_start_idx = 0;
    ap->data_array_end_idx = 0;
    return wmtk_ap_dispatch(
        ap,
        [&] {
            return wmtk_v1_ap_get_next_access_point_record_internal_packed(ap, data, generic_dest, peek, slots,
                                                                           allow_ap_transfer, ap_number);
        },
        [&](auto*) {
            // With a null `data` the refill still happens, and the decoded records stay in the
            // batch for later calls.
            const int r = refill_v2(ap, slots, ap_number, sync_time_delta_ms);
            if (r != WMTK_OK) return r;
            // Records handed out right after decoding are not counted as collected.
            return hand_out(ap, data, peek, "data-next_access_point_record_internal-3", false);
        },
        {WMTK_UNSUPPORTED_AP_HANDLE_VERSION});
}

}  // extern "C"
