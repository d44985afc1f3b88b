// Compressed sample block: validation, sample-by-sample decoding and encoding, and the bounded
// byte primitives both sides use.
#include "v2_compression.h"

#include <cstring>
#include <initializer_list>

#include "v2_packed_access.h"
#include "v2_report.h"

namespace {

// Hard ceiling for both directions: decoding checks offsets against it directly, and the encoder's
// own limit is clamped to it in init and in append_bounds_check.
constexpr uint32_t kBufferSize = COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE;
constexpr uint32_t kMaxValues = COMPRESSED_RECORD_MAX_VALUES;
constexpr uint8_t kLastNibbleType = SENSOR_READING_TYPE_DW1000_RANGE;  // nibbles above make a block undecodable

// Where the codec takes a reading type's values from: its fixed-point slot and how many values.
struct TypeSlot {
    // Index passed to v2::slot_value and v2::set_slot_value to pick where in
    // filtered_data_sample_t this type's values live.
    unsigned slot;
    // Count of 16-bit values per sample for the type; 0 means the type contributes no bytes to a
    // sample.
    unsigned values;
};
// Indexed by the numeric reading type, so row order must match the sensor_reading_type_t values.
// The values column also sizes the encoder's worst-case estimate, through
// v2_compressed_get_data_size_bytes.
constexpr TypeSlot kTypeSlots[] = {
    {0, 0},                         // 0 NONE
    {OUTPUT_CLASS_ACCEL_MID, 3},    // 1 BMA28X_ACCEL
    {OUTPUT_CLASS_TEMPERATURE, 1},  // 2 BMA28X_TEMPERATURE
    {OUTPUT_CLASS_ACCEL_HIGH, 3},   // 3 ADXL375_ACCEL
    {OUTPUT_CLASS_GYRO, 3},         // 4 MAX21000_GYRO
    {OUTPUT_CLASS_MAG, 3},          // 5 MAG5883_MAG
    {OUTPUT_CLASS_PRESSURE, 1},     // 6 BMP280_PRESSURE
    {OUTPUT_CLASS_TEMPERATURE, 1},  // 7 BMP280_TEMPERATURE
    {OUTPUT_CLASS_ACCEL, 3},        // 8 FUSED_ACCEL
    {0, 0},                         // 9 DW1000_RANGE: ranging samples carry no slot values
};

// Any type outside the table, negative or past the last row, is treated like NONE: no slot and no
// values. Such a type is then encoded and decoded as zero bytes rather than failing.
TypeSlot slot_of(sensor_reading_type_t t) {
    const int i = static_cast<int>(t);
    return (i >= 0 && i < static_cast<int>(sizeof kTypeSlots / sizeof kTypeSlots[0])) ? kTypeSlots[i] : TypeSlot{0, 0};
}

// Nibble n (0..15) of the type list: byte n/2, low nibble first.
uint8_t type_nibble(const v2_compressed_records_t* data, unsigned n) {
    // For example, n = 3 reads sensor_type_list[1] and returns its high nibble; n = 0 returns the
    // low nibble of byte 0.
    const uint8_t byte = data->header.sensor_type_list[n / 2];
    return (n % 2 == 0) ? (byte & 0x0Fu) : static_cast<uint8_t>(byte >> 4);
}

// Packed header members.
constexpr std::size_t kWirelessStart = offsetof(v2_compressed_records_header_t, wireless_sync_value_start_us);
// Offsets are used with v2::load and v2::store instead of member access, so the multi-byte header
// fields are never read through a possibly misaligned pointer.
constexpr std::size_t kMcuStart = offsetof(v2_compressed_records_header_t, stm32_sync_time_start_us);
constexpr std::size_t kNominalDelta = offsetof(v2_compressed_records_header_t, nominal_delta_us);

// The block's first sample takes its wireless timestamp straight from here; later samples are
// derived from it through the chained deviations.
uint64_t header_wireless_start(const v2_compressed_records_t* d) {
    return v2::load<uint64_t>(&d->header, kWirelessStart);
}
uint64_t header_mcu_start(const v2_compressed_records_t* d) { return v2::load<uint64_t>(&d->header, kMcuStart); }
int16_t header_nominal_delta(const v2_compressed_records_t* d) { return v2::load<int16_t>(&d->header, kNominalDelta); }

// Little-endian writes and reads of `width` bytes at the tracking's offset, after the check.
bool put_bytes(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, uint32_t value,
               uint32_t width, const char* function_name) {
    // The offset advances only after the bounds check passes, so a failed write leaves the
    // tracking and the buffer untouched.
    if (tracking == nullptr || data == nullptr) return false;
    if (!append_bounds_check(tracking, width, function_name)) return false;
    for (uint32_t i = 0; i < width; ++i) {
        // Least significant byte first: value 0x123456 with width 3 is stored as 56 34 12.
        data->data_buffer[tracking->buffer_offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    tracking->buffer_offset += width;
    return true;
}

bool get_bytes(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data, uint32_t* value,
               uint32_t width, const char* function_name) {
    if (tracking == nullptr || data == nullptr || value == nullptr) return false;
    if (!decode_bounds_check(tracking, width, function_name)) return false;
    // Bytes are assembled least significant first, mirroring put_bytes, so any width from 1 to 4
    // round-trips the low bytes of the value.
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        v |= static_cast<uint32_t>(data->data_buffer[tracking->decode_buffer_offset + i]) << (8 * i);
    }
    tracking->decode_buffer_offset += width;
    *value = v;
    return true;
}

// get_bytes into a narrower type: the low `width` bytes, reinterpreted (two's complement).
template <typename T>
bool get_as(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data, T* value,
            uint32_t width, const char* function_name) {
    // The cast keeps the low bits: bytes FF FF read with width 2 give v = 0xFFFF, which becomes
    // int16_t -1. For a 3-byte read into int32_t there is no sign extension here; decode_int24_t
    // adds it afterwards.
    uint32_t v = 0;
    if (value == nullptr || !get_bytes(tracking, data, &v, width, function_name)) return false;
    *value = static_cast<T>(v);
    return true;
}

// A sample's values are numbered 0..31: value `value_index` has its difference bit in the bitmask.
bool fits_bitmask(uint32_t value_index) {
    // Indexes from kMaxValues up are refused before any code computes 1u << value_index, which
    // would be out of range for the 32-bit mask.
    if (value_index < kMaxValues) return true;
    v2_report(V2_REPORT_DEBUG, "ERROR: Sample value %u does not fit the %u-bit bitmask\n",
              static_cast<unsigned>(value_index), static_cast<unsigned>(kMaxValues));
    return false;
}

// Signed 3-byte range. The encoder refuses a sample whose timestamp deviation falls outside it,
// because append_int24_t keeps only the low 24 bits.
constexpr int64_t kInt24Max = 8388607;
constexpr int64_t kInt24Min = -8388608;

}  // namespace

extern "C" {

// Only the three listed response values have texts; any other number returns the UNKNOWN string.
const char* v2_decompression_resposne_t_to_str(v2_decompression_resposne_t v) {
    static constexpr const char* kTexts[] = {"V2_DECOMPRESSION_RESPONSE_SUCCESS", "V2_DECOMPRESSION_RESPONSE_FAILED",
                                             "V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA"};
    const int i = static_cast<int>(v);
    return (i >= 0 && i < 3) ? kTexts[i] : "UNKNOWN_v2_decompression_resposne_t";
}

// Worst-case size, assuming every value takes its full 16-bit form: 3 values give 6 bytes. Types
// with no values, or unknown types, give 0.
uint32_t v2_compressed_get_data_size_bytes(sensor_reading_type_t t) {
    return slot_of(t).values * static_cast<uint32_t>(sizeof(int16_t));
}

void v2_delta_encoded_records_wireless_t_to_v2_compressed_records_t(v2_compressed_records_t* dest,
                                                                    const v2_delta_encoded_records_wireless_t* src) {
    if (dest == nullptr || src == nullptr) return;
    // Only sizeof(v2_delta_encoded_records_wireless_t) bytes are copied; anything in dest beyond
    // that length is left as it was.
    std::memcpy(dest, src, sizeof(v2_delta_encoded_records_wireless_t));
}

void v2_compressed_records_t_to_v2_delta_encoded_records_wireless_t(v2_delta_encoded_records_wireless_t* dest,
                                                                    const v2_compressed_records_t* src) {
    if (dest == nullptr || src == nullptr) return;
    std::memcpy(dest, src, sizeof(v2_delta_encoded_records_wireless_t));
}

// Either tracking or the block may be null, and only the non-null ones are reset. The encoder's
// worst-case sample size starts at 6 and then grows per type in
// v2_compressed_records_t_append_sensor_reading_type.
void v2_compressed_records_t_init(v2_compressed_record_encode_tracking* encode_tracking,
                                  v2_compressed_record_decode_tracking* decode_tracking, v2_compressed_records_t* data,
                                  const int32_t nominal_delta, const uint32_t max_buffer_length) {
    if (encode_tracking != nullptr) {
        std::memset(encode_tracking, 0, sizeof *encode_tracking);
        encode_tracking->max_sample_size_bytes = 6;
        // A caller may ask for less room than the block has but never more: asking for 100000 when
        // kBufferSize is smaller stores kBufferSize.
        encode_tracking->max_buffer_size = max_buffer_length < kBufferSize ? max_buffer_length : kBufferSize;
    }
    if (decode_tracking != nullptr) std::memset(decode_tracking, 0, sizeof *decode_tracking);
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        // Only the low 16 bits of nominal_delta are kept: 70000 is stored as 4464, while -1000
        // survives as -1000.
        v2::store<int16_t>(&data->header, kNominalDelta,
                           static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(nominal_delta))));
    }
}

// A block passes only if no type nibble is above kLastNibbleType, at least one type is present,
// and the sample count is 1..COMPRESSED_RECORD_MAX_SAMPLES. Both start timestamps and the nominal
// delta must also be nonzero. An expected_sensor_count of 0 sets no minimum; otherwise fewer
// present types than expected fails.
bool v2_compressed_records_t_validate(const v2_compressed_records_t* data, const uint32_t expected_sensor_count) {
    if (data == nullptr) return false;
    uint32_t present = 0;
    for (unsigned n = 0; n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
        const uint8_t t = type_nibble(data, n);
        if (t > kLastNibbleType) return false;
        if (t != 0) ++present;
    }
    if (present == 0) return false;
    if (expected_sensor_count != 0 && present < expected_sensor_count) return false;
    const uint8_t samples = data->header.number_of_samples;
    if (samples < 1 || samples > COMPRESSED_RECORD_MAX_SAMPLES) return false;
    return header_mcu_start(data) != 0 && header_wireless_start(data) != 0 && header_nominal_delta(data) != 0;
}

bool bounds_check(uint32_t index, uint32_t buffer_size, uint32_t payload_length, const char* function_name) {
    // Computed in 64 bits so index + length cannot wrap. For index 10 and length 4 the last byte
    // is 13, which needs buffer_size of at least 14. A zero length passes whenever index is not
    // past buffer_size.
    const int64_t last = static_cast<int64_t>(index) + static_cast<int64_t>(payload_length) - 1;
    if (last < static_cast<int64_t>(buffer_size)) return true;
    // The first number printed is the last byte index that would have been touched, not a size.
    v2_report(V2_REPORT_ERROR, "Buffer overrun would have occured from call to %s. max_size=%u, buffer_size=%u\n",
              function_name != nullptr ? function_name : "", static_cast<unsigned>(last),
              static_cast<unsigned>(buffer_size));
    return false;
}

bool decode_bounds_check(const v2_compressed_record_decode_tracking* tracking, uint32_t payload_length,
                         const char* function_name) {
    if (tracking == nullptr) return false;
    // Decoding is limited only by the block's full buffer size, not by any smaller limit the
    // encoder used.
    return bounds_check(tracking->decode_buffer_offset, kBufferSize, payload_length, function_name);
}

bool append_bounds_check(const v2_compressed_record_encode_tracking* tracking, uint32_t payload_length,
                         const char* function_name) {
    if (tracking == nullptr) return false;
    // A tracking filled by hand may claim more room than the block has.
    const uint32_t limit = tracking->max_buffer_size < kBufferSize ? tracking->max_buffer_size : kBufferSize;
    return bounds_check(tracking->buffer_offset, limit, payload_length, function_name);
}

// Each append writes a fixed width through put_bytes; signed values are first converted to their
// unsigned bit pattern.
bool append_uint32_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, uint32_t value) {
    return put_bytes(tracking, data, value, 4, __func__);
}
bool append_int32_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int32_t value) {
    return put_bytes(tracking, data, static_cast<uint32_t>(value), 4, __func__);
}
bool append_int24_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int32_t value) {
    // Only the low three bytes are written: -2 becomes 0xFFFFFFFE and is stored as FE FF FF.
    // Callers must keep the value within the int24 range.
    return put_bytes(tracking, data, static_cast<uint32_t>(value), 3, __func__);
}
bool append_uint16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, uint16_t value) {
    return put_bytes(tracking, data, value, 2, __func__);
}
bool append_int16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int16_t value) {
    return put_bytes(tracking, data, static_cast<uint16_t>(value), 2, __func__);
}
bool append_int8_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int8_t value) {
    return put_bytes(tracking, data, static_cast<uint8_t>(value), 1, __func__);
}

bool decode_uint32_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                     uint32_t* value) {
    return get_as(tracking, data, value, 4, __func__);
}
bool decode_int32_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int32_t* value) {
    return get_as(tracking, data, value, 4, __func__);
}
bool decode_int24_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int32_t* value) {
    if (!get_as(tracking, data, value, 3, __func__)) return false;
    // Restores the sign lost by the 3-byte read: bytes FE FF FF give 0x00FFFFFE (16777214), which
    // exceeds 0x7FFFFF, so the top byte is set and the result is -2.
    if (*value > 0x7FFFFF) *value = static_cast<int32_t>(static_cast<uint32_t>(*value) | 0xFF000000u);
    return true;
}
bool decode_uint16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                     uint16_t* value) {
    return get_as(tracking, data, value, 2, __func__);
}
bool decode_int16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int16_t* value) {
    return get_as(tracking, data, value, 2, __func__);
}
bool decode_int8_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data, int8_t* value) {
    return get_as(tracking, data, value, 1, __func__);
}

// Stores a value either as a one-byte difference from previous, with its bitmask bit set, or as
// the full two-byte value with the bit left clear. Value 1000 after 990 gives difference 10, so
// one byte 0A is written. Value 1000 after 500 gives difference 500, so 1000 is written in two
// bytes.
bool append_int8_16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int16_t value,
                      int16_t previous, bool allow_difference, uint32_t value_index, uint32_t* bitmask) {
    if (bitmask == nullptr) return false;
    if (!fits_bitmask(value_index)) return false;
    if (allow_difference) {
        // The subtraction is done modulo 2^16 and read back as int16_t, so differences across the
        // int16 limits wrap and the decoder's matching wrap restores the value.
        const auto difference = static_cast<int16_t>(static_cast<uint16_t>(value - previous));
        if (difference >= -128 && difference <= 127) {
            // If the one byte does not fit, the call fails here instead of trying the two-byte
            // form, which would need more room.
            if (!append_int8_t(tracking, data, static_cast<int8_t>(difference))) return false;
            *bitmask |= 1u << value_index;
            return true;
        }
    }
    return append_int16_t(tracking, data, value);
}

// Mirror of append_int8_16_t. The bitmask bit alone decides whether one difference byte or two
// value bytes follow, so encoder and decoder must use the same value_index sequence.
bool decode_int8_16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                      uint32_t bitmask, uint32_t value_index, int16_t previous, int16_t* value) {
    if (value == nullptr) return false;
    if (!fits_bitmask(value_index)) return false;
    if (bitmask & (1u << value_index)) {
        int8_t difference = 0;
        if (!decode_int8_t(tracking, data, &difference)) return false;
        *value = static_cast<int16_t>(static_cast<uint16_t>(previous + difference));
        return true;
    }
    return decode_int16_t(tracking, data, value);
}

// Appends every value of one reading type for one sample, comparing each against the same slot of
// the last encoded sample. value_index keeps counting across all the types in a sample, so each
// value keeps its own bit in the shared bitmask.
bool append_full_sample_data(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data,
                             const filtered_data_sample_t* sample, sensor_reading_type_t t, bool allow_difference,
                             uint32_t* value_index, uint32_t* bitmask) {
    if (tracking == nullptr || sample == nullptr || value_index == nullptr) return false;
    const TypeSlot where = slot_of(t);
    for (unsigned axis = 0; axis < where.values; ++axis) {
        // Types with no values skip this loop, so NONE nibbles and unknown types add nothing to
        // the sample.
        const int16_t value = v2::slot_value(sample, where.slot, axis);
        const int16_t previous = v2::slot_value(&tracking->last_encoded_filtered_sample, where.slot, axis);
        if (!append_int8_16_t(tracking, data, value, previous, allow_difference, *value_index, bitmask)) {
            v2_report(V2_REPORT_DEBUG, "Unable to append reading type %u %s\n", static_cast<unsigned>(t),
                      sensor_reading_type_t_to_str(t));
            return false;
        }
        ++*value_index;
    }
    return true;
}

// Reads one type's values for a sample, in the order the encoder wrote them. Types with no values
// return before the slot type is set, so their slot stays as zeroed by the caller.
bool decode_full_sample_data(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                             uint32_t bitmask, sensor_reading_type_t t, uint32_t* value_index,
                             filtered_data_sample_t* sample) {
    if (tracking == nullptr || sample == nullptr || value_index == nullptr) return false;
    const TypeSlot where = slot_of(t);
    if (where.values == 0) return true;
    for (unsigned axis = 0; axis < where.values; ++axis) {
        // Differences are taken against the last successfully decoded sample, which plays the role
        // the last encoded sample played for the encoder.
        const int16_t previous = v2::slot_value(&tracking->last_decoded_sample, where.slot, axis);
        int16_t value = 0;
        if (!decode_int8_16_t(tracking, data, bitmask, *value_index, previous, &value)) return false;
        v2::set_slot_value(sample, where.slot, axis, value);
        ++*value_index;
    }
    // The slot's type is set only after all of its values decoded, so a partly read type never
    // appears as present.
    v2::set_slot_type(sample, where.slot, static_cast<uint8_t>(t));
    return true;
}

// Decodes the next sample of the block. Each sample is laid out as a 4-byte bitmask, then the
// values of every listed type in nibble order. Every sample except the first then carries two
// int24 deviations, wireless first, then MCU.
v2_decompression_resposne_t v2_compressed_records_t_decode_sample_reading2(
    v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
    filtered_data_sample_t* filtered_sample) {
    if (tracking == nullptr || data == nullptr) return V2_DECOMPRESSION_RESPONSE_FAILED;
    const uint8_t samples = data->header.number_of_samples;
    // Checked before the output pointer, so an exhausted block reports NO_MORE_DATA even when
    // filtered_sample is null.
    if (tracking->sample_decode_number >= samples) return V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA;
    if (filtered_sample == nullptr) return V2_DECOMPRESSION_RESPONSE_FAILED;
    std::memset(filtered_sample, 0, sizeof *filtered_sample);

    bool values_ok = true;
    uint32_t bitmask = 0;
    if (!decode_uint32_t(tracking, data, &bitmask)) {
        v2_report(V2_REPORT_DEBUG, "ERROR: Failed to decode bitmask from compressed record!\n");
        values_ok = false;
    }
    // Diagnostic listing of the type nibbles, printed once on the first sample and only when the
    // first type byte is zero.
    if (values_ok && tracking->sample_decode_number == 0 && data->header.sensor_type_list[0] == 0) {
        for (unsigned n = 0; n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
            const auto t = static_cast<sensor_reading_type_t>(type_nibble(data, n));
            v2_report(V2_REPORT_DEBUG, "Sensor Decode Type %u %s\n", static_cast<unsigned>(t),
                      sensor_reading_type_t_to_str(t));
        }
    }
    uint32_t value_index = 0;
    for (unsigned n = 0; values_ok && n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
        const auto t = static_cast<sensor_reading_type_t>(type_nibble(data, n));
        // Same limit as v2_compressed_records_t_validate, so a block that skipped validation still
        // stops here instead of reading values for an unknown type.
        if (static_cast<uint8_t>(t) > kLastNibbleType) {
            v2_report(V2_REPORT_DEBUG, "ERROR: Decoding for invalid data type %u %s\n", static_cast<unsigned>(t),
                      sensor_reading_type_t_to_str(t));
            values_ok = false;
        } else if (!decode_full_sample_data(tracking, data, bitmask, t, &value_index, filtered_sample)) {
            values_ok = false;
        }
    }

    bool ok = values_ok;
    if (!values_ok) {
        v2_report(V2_REPORT_ERROR,
                  "ERROR: Failed to decompresss a record when we expected to. tracking->sample_decode_number=%u, "
                  "data->header.number_of_samples=%u\n",
                  static_cast<unsigned>(tracking->sample_decode_number), static_cast<unsigned>(samples));
    } else {
        // The first sample's times come straight from the header.
        uint64_t wireless_time = header_wireless_start(data);
        uint64_t mcu_time = header_mcu_start(data);
        if (tracking->sample_decode_number != 0) {
            int32_t wireless_deviation = 0;
            int32_t mcu_deviation = 0;
            // Time = previous decoded time + nominal + deviation. With nominal 1000 and deviation
            // -3, the next time is 997 after the last one. A failed read leaves ok false, and the
            // computed times are then discarded.
            ok = decode_int24_t(tracking, data, &wireless_deviation) && decode_int24_t(tracking, data, &mcu_deviation);
            const int32_t nominal = header_nominal_delta(data);
            wireless_time = v2::wireless_time(&tracking->last_decoded_sample) +
                            static_cast<uint64_t>(static_cast<int64_t>(nominal + wireless_deviation));
            mcu_time = v2::mcu_time(&tracking->last_decoded_sample) +
                       static_cast<uint64_t>(static_cast<int64_t>(nominal + mcu_deviation));
        }
        if (ok) {
            v2::set_wireless_time(filtered_sample, wireless_time);
            v2::set_mcu_time(filtered_sample, mcu_time);
            // Becomes the reference for the next sample's value differences and timestamps, so a
            // sample that failed must not reach this copy.
            std::memcpy(&tracking->last_decoded_sample, filtered_sample, sizeof *filtered_sample);
        }
    }

    if (ok) {
        ++tracking->sample_decode_number;
        return V2_DECOMPRESSION_RESPONSE_SUCCESS;
    }
    v2_report(V2_REPORT_ERROR, "ERROR: Failed to decompress record, terminating decompression process...\n");
    // After any failure the counter jumps to the sample count, so later calls return NO_MORE_DATA
    // instead of reading from a misaligned offset.
    tracking->sample_decode_number = samples;
    return V2_DECOMPRESSION_RESPONSE_FAILED;
}

bool v2_compressed_records_t_decode_sample_reading(v2_compressed_record_decode_tracking* tracking,
                                                   const v2_compressed_records_t* data,
                                                   filtered_data_sample_t* filtered_sample) {
    // Both FAILED and NO_MORE_DATA map to false; callers needing to tell them apart must use the
    // ...2 form.
    return v2_compressed_records_t_decode_sample_reading2(tracking, data, filtered_sample) ==
           V2_DECOMPRESSION_RESPONSE_SUCCESS;
}

bool v2_compressed_records_t_more_to_decode(const v2_compressed_record_decode_tracking* tracking,
                                            const v2_compressed_records_t* data) {
    if (tracking == nullptr || data == nullptr) return false;
    // True while the count of successfully decoded samples is below the header's sample count; a
    // failure also ends this.
    return tracking->sample_decode_number < data->header.number_of_samples;
}

uint32_t v2_compressed_records_t_get_bytes_remaining_in_buffer(const v2_compressed_record_encode_tracking* tracking) {
    // Uses max_buffer_size as stored, without the clamp that append_bounds_check applies, and
    // returns 0 rather than underflowing once the offset reaches it.
    if (tracking == nullptr || tracking->buffer_offset >= tracking->max_buffer_size) return 0;
    return tracking->max_buffer_size - tracking->buffer_offset;
}

// Writes the type into the first empty nibble, low nibble before high, and adds that type's
// worst-case bytes to max_sample_size_bytes. Only the low 4 bits of the type are kept. NONE adds a
// zero nibble and zero bytes, so it occupies no nibble. When all nibbles are taken nothing
// changes.
void v2_compressed_records_t_append_sensor_reading_type(v2_compressed_record_encode_tracking* tracking,
                                                        v2_compressed_records_t* data, const sensor_reading_type_t t) {
    if (tracking == nullptr || data == nullptr) return;
    const auto nibble = static_cast<uint8_t>(static_cast<uint32_t>(t) & 0x0Fu);
    for (uint8_t& byte : data->header.sensor_type_list) {
        if ((byte & 0x0Fu) == 0) {
            byte = static_cast<uint8_t>(byte | nibble);
        } else if ((byte >> 4) == 0) {
            byte = static_cast<uint8_t>(byte | (nibble << 4));
        } else {
            continue;
        }
        tracking->max_sample_size_bytes += v2_compressed_get_data_size_bytes(t);
        return;
    }
}

// Appends one sample and returns false when it cannot, leaving the block and tracking unchanged.
// The first sample fixes the type list and the header start times. Later samples are written as
// value differences against the last encoded sample plus int24 timestamp deviations from the
// nominal delta.
bool v2_compressed_records_t_append_sample_reading(v2_compressed_record_encode_tracking* tracking,
                                                   v2_compressed_records_t* data,
                                                   const filtered_data_sample_t* filtered_sample,
                                                   const config_v2_si_sd_data_logging_type_t log_data_type) {
    if (filtered_sample == nullptr) {
        v2_report(V2_REPORT_DEBUG, "ERROR: filtered_sample == NULL \n");
        return false;
    }
    if (tracking == nullptr || data == nullptr) return false;

    // A refused sample leaves the block and the tracking as they were before it.
    v2_compressed_records_t block_before;
    v2_compressed_record_encode_tracking tracking_before;
    std::memcpy(&block_before, data, sizeof block_before);
    std::memcpy(&tracking_before, tracking, sizeof tracking_before);
    // Restores both copies taken above, which also undoes type-list entries and the types flag set
    // by this call.
    auto refuse = [&]() {
        std::memcpy(data, &block_before, sizeof block_before);
        std::memcpy(tracking, &tracking_before, sizeof tracking_before);
        return false;
    };

    const uint8_t samples = data->header.number_of_samples;
    // Returns without restoring because nothing has been changed yet.
    if (samples >= COMPRESSED_RECORD_MAX_SAMPLES) {
        // A fourteenth sample would make the whole block invalid for every reader.
        v2_report(V2_REPORT_DEBUG, "Compressed block is full, number_of_samples=%u\n", static_cast<unsigned>(samples));
        return false;
    }
    // The type list is built only from the first sample, and only once: with the flag set, an
    // existing list is reused.
    if (samples == 0 && !tracking->set_sensor_types_flag) {
        const bool individual = log_data_type == CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS;
        // A type the list cannot hold would make the whole block undecodable (above 9) or be
        // read back as another type (above 15): the sample is refused before anything changes.
        for (unsigned slot : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
            // Slots 1 and 2 enter the type list only when logging individual sensors; otherwise
            // their readings are never encoded.
            if ((slot == 1 || slot == 2) && !individual) continue;
            const uint8_t t = v2::slot_type(filtered_sample, slot);
            if (t > kLastNibbleType) {
                v2_report(V2_REPORT_DEBUG, "Reading type %u of slot %u cannot be coded in a compressed block\n",
                          static_cast<unsigned>(t), slot);
                return false;
            }
        }
        for (unsigned slot : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
            if ((slot == 1 || slot == 2) && !individual) continue;
            v2_compressed_records_t_append_sensor_reading_type(
                tracking, data, static_cast<sensor_reading_type_t>(v2::slot_type(filtered_sample, slot)));
        }
        tracking->set_sensor_types_flag = true;
    }

    const uint32_t bytes_left = v2_compressed_records_t_get_bytes_remaining_in_buffer(tracking);
    // Refuses unless the remaining room is strictly larger than the worst case. With 20 bytes left
    // and a worst case of 20, the sample is refused.
    if (tracking->max_sample_size_bytes >= bytes_left) {
        v2_report(V2_REPORT_DEBUG,
                  "May not be able to pack more data, buffer_bytes_left=%u, max_sample_size_bytes=%u\n",
                  static_cast<unsigned>(bytes_left), static_cast<unsigned>(tracking->max_sample_size_bytes));
        return refuse();
    }

    int64_t wireless_deviation = 0;
    int64_t mcu_deviation = 0;
    if (samples != 0) {
        const int64_t nominal = header_nominal_delta(data);
        const filtered_data_sample_t* last = &tracking->last_encoded_filtered_sample;
        // The difference is taken in unsigned 64 bits and then read as signed, so a time earlier
        // than expected gives a negative deviation. For example, last 1000000, now 1000990 and
        // nominal 1000 give -10.
        wireless_deviation =
            static_cast<int64_t>(v2::wireless_time(filtered_sample) - v2::wireless_time(last)) - nominal;
        mcu_deviation = static_cast<int64_t>(v2::mcu_time(filtered_sample) - v2::mcu_time(last)) - nominal;
        if (wireless_deviation > kInt24Max || wireless_deviation < kInt24Min) {
            v2_report(V2_REPORT_DEBUG,
                      "wireless_delta_diff > INT24_MAX || wireless_delta_diff < INT24_MIN. wireless_delta_diff=%u\n",
                      static_cast<unsigned>(static_cast<uint32_t>(wireless_deviation)));
            return refuse();
        }
        if (mcu_deviation > kInt24Max || mcu_deviation < kInt24Min) {
            v2_report(V2_REPORT_DEBUG,
                      "stm32_delta_diff > INT24_MAX || stm32_delta_diff < INT24_MIN. stm32_delta_diff=%u\n",
                      static_cast<unsigned>(static_cast<uint32_t>(mcu_deviation)));
            return refuse();
        }
    }

    // Four zero bytes are reserved for the bitmask so the values can follow at once; their offset
    // is kept so the real mask can be filled in afterwards.
    const uint32_t bitmask_offset = tracking->buffer_offset;
    if (!append_uint32_t(tracking, data, 0)) return refuse();

    uint32_t bitmask = 0;
    uint32_t value_index = 0;
    // The first sample has no earlier sample in the block, so all its values are written in full
    // two-byte form.
    const bool allow_difference = samples != 0;
    for (unsigned n = 0; n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
        const auto t = static_cast<sensor_reading_type_t>(type_nibble(data, n));
        if (!append_full_sample_data(tracking, data, filtered_sample, t, allow_difference, &value_index, &bitmask)) {
            v2_report(V2_REPORT_DEBUG, "Failed to append some data values...\n");
            return refuse();
        }
    }
    // Writes the finished mask over the placeholder, least significant byte first, matching
    // decode_uint32_t. Those 4 bytes already passed a bounds check when the placeholder was
    // appended.
    for (uint32_t i = 0; i < 4; ++i) data->data_buffer[bitmask_offset + i] = static_cast<uint8_t>(bitmask >> (8 * i));

    if (samples == 0) {
        // The first sample writes no timestamp bytes; its times become the block's start values
        // that the decoder begins from.
        v2::store<uint64_t>(&data->header, kWirelessStart, v2::wireless_time(filtered_sample));
        v2::store<uint64_t>(&data->header, kMcuStart, v2::mcu_time(filtered_sample));
    } else if (!append_int24_t(tracking, data, static_cast<int32_t>(wireless_deviation)) ||
               !append_int24_t(tracking, data, static_cast<int32_t>(mcu_deviation))) {
        v2_report(V2_REPORT_DEBUG, "Failed to append timestamps...\n");
        return refuse();
    }

    // Kept as the reference for the next sample's differences and deviations; the decoder rebuilds
    // the same values into last_decoded_sample.
    std::memcpy(&tracking->last_encoded_filtered_sample, filtered_sample, sizeof *filtered_sample);
    // The count is raised last, so every earlier failure path leaves it unchanged.
    data->header.number_of_samples = static_cast<uint8_t>(samples + 1);
    return true;
}

}  // extern "C"
