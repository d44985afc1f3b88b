// The compressed-block encoder round trip: samples drawn from the input are appended to blocks;
// whenever a block closes (it refuses a sample, is full, or the input ends) it is decoded and every
// sample it accepted must come back as it went in.
//
// Input: 4 header bytes, then samples.
//   0: kind of block (0 to 3: off, default, individual accelerometers, one past the last)
//   1, 2: nominal spacing in microseconds (little-endian; the block keeps 16 bits)
//   3: usable buffer length (the encoder takes at most 208)
// A sample: 7 reading-type bytes (slots 0 to 6; only the first sample of a block fixes the block's
// types), one mode byte (bit s: the values of slot s are one signed byte of step each from the
// previous sample's, else 16-bit absolutes), the 3 values of each slot, then the two times: 8 bytes
// each for the first sample of the input, later a signed 32-bit step from the previous sample's.
//
// Checked beyond memory safety: a refused sample leaves the block and the tracking as they were;
// a block decodes into exactly the samples it accepted, each with its two times and, for every
// reading type of the block, its values and type in the type's slot.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/fuzz_fixture.h"
#include "v2_compression.h"
#include "v2_packed_access.h"

namespace {

constexpr unsigned kSlots = 7;

using wmtk_test::fuzz_check;

// Where a reading type's values sit in a sample, and how many there are.
struct TypeSlot {
    unsigned slot;
    unsigned values;
};
constexpr TypeSlot kTypeSlots[SENSOR_READING_TYPE_LAST_ELEMENT] = {
    {0, 0},
    {OUTPUT_CLASS_ACCEL_MID, 3},
    {OUTPUT_CLASS_TEMPERATURE, 1},
    {OUTPUT_CLASS_ACCEL_HIGH, 3},
    {OUTPUT_CLASS_GYRO, 3},
    {OUTPUT_CLASS_MAG, 3},
    {OUTPUT_CLASS_PRESSURE, 1},
    {OUTPUT_CLASS_TEMPERATURE, 1},
    {OUTPUT_CLASS_ACCEL, 3},
    {0, 0},
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool take(void* out, size_t n) {
        if (size_ - at_ < n) return false;
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool take(T& value) {
        return take(&value, sizeof value);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The next sample of the input, built on `previous` (steps and relative times).
bool next_sample(Reader& in, const filtered_data_sample_t& previous, bool first, filtered_data_sample_t& s) {
    std::memset(&s, 0, sizeof s);
    uint8_t types[kSlots];
    uint8_t mode = 0;
    if (!in.take(types, sizeof types) || !in.take(mode)) return false;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        v2::set_slot_type(&s, slot, types[slot]);
        for (unsigned axis = 0; axis < 3; ++axis) {
            int16_t value = 0;
            if ((mode >> slot) & 1u) {
                int8_t step = 0;
                if (!in.take(step)) return false;
                value = static_cast<int16_t>(static_cast<uint16_t>(v2::slot_value(&previous, slot, axis) + step));
            } else if (!in.take(value)) {
                return false;
            }
            v2::set_slot_value(&s, slot, axis, value);
        }
    }
    if (first) {
        uint64_t wireless = 0, mcu = 0;
        if (!in.take(wireless) || !in.take(mcu)) return false;
        v2::set_wireless_time(&s, wireless);
        v2::set_mcu_time(&s, mcu);
    } else {
        int32_t wireless_step = 0, mcu_step = 0;
        if (!in.take(wireless_step) || !in.take(mcu_step)) return false;
        v2::set_wireless_time(
            &s, v2::wireless_time(&previous) + static_cast<uint64_t>(static_cast<int64_t>(wireless_step)));
        v2::set_mcu_time(&s, v2::mcu_time(&previous) + static_cast<uint64_t>(static_cast<int64_t>(mcu_step)));
    }
    return true;
}

TypeSlot slot_of(uint8_t t) { return t < SENSOR_READING_TYPE_LAST_ELEMENT ? kTypeSlots[t] : TypeSlot{0, 0}; }

uint8_t type_nibble(const v2_compressed_records_t& block, unsigned n) {
    const uint8_t byte = block.header.sensor_type_list[n / 2];
    return n % 2 == 0 ? static_cast<uint8_t>(byte & 0x0Fu) : static_cast<uint8_t>(byte >> 4);
}

// Decodes `block` and compares it with the samples it accepted.
void check_block(const v2_compressed_records_t& block, const std::vector<filtered_data_sample_t>& accepted) {
    fuzz_check(block.header.number_of_samples == accepted.size());
    if (accepted.empty()) return;
    v2_compressed_record_decode_tracking tracking;
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    filtered_data_sample_t out;
    for (const filtered_data_sample_t& in : accepted) {
        fuzz_check(v2_compressed_records_t_decode_sample_reading2(&tracking, &block, &out) ==
                   V2_DECOMPRESSION_RESPONSE_SUCCESS);
        fuzz_check(v2::wireless_time(&out) == v2::wireless_time(&in));
        fuzz_check(v2::mcu_time(&out) == v2::mcu_time(&in));
        for (unsigned n = 0; n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
            const uint8_t t = type_nibble(block, n);
            const TypeSlot where = slot_of(t);
            for (unsigned axis = 0; axis < where.values; ++axis)
                fuzz_check(v2::slot_value(&out, where.slot, axis) == v2::slot_value(&in, where.slot, axis));
        }
        // Two types of one slot (the two temperatures): the later in the list names the slot.
        for (unsigned n = 0; n < COMPRESSED_RECORD_TYPE_NIBBLES; ++n) {
            const uint8_t t = type_nibble(block, n);
            bool later_same_slot = false;
            for (unsigned m = n + 1; m < COMPRESSED_RECORD_TYPE_NIBBLES; ++m) {
                const uint8_t u = type_nibble(block, m);
                later_same_slot = later_same_slot || (slot_of(u).values > 0 && slot_of(u).slot == slot_of(t).slot);
            }
            if (slot_of(t).values > 0 && !later_same_slot) fuzz_check(v2::slot_type(&out, slot_of(t).slot) == t);
        }
    }
    fuzz_check(v2_compressed_records_t_decode_sample_reading2(&tracking, &block, &out) ==
               V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    Reader in(data, size);
    uint8_t kind_byte = 0, buffer_length = 0;
    uint16_t nominal = 0;
    if (!in.take(kind_byte) || !in.take(nominal) || !in.take(buffer_length)) return 0;
    const auto kind = static_cast<config_v2_si_sd_data_logging_type_t>(kind_byte % 4);

    v2_compressed_records_t block;
    v2_compressed_record_encode_tracking tracking;
    std::vector<filtered_data_sample_t> accepted;
    auto start_block = [&] {
        v2_compressed_records_t_init(&tracking, nullptr, &block, nominal, buffer_length);
        accepted.clear();
    };
    start_block();

    filtered_data_sample_t previous;
    std::memset(&previous, 0, sizeof previous);
    filtered_data_sample_t s;
    bool first = true;
    while (next_sample(in, previous, first, s)) {
        first = false;
        previous = s;
        v2_compressed_records_t block_before;
        v2_compressed_record_encode_tracking tracking_before;
        std::memcpy(&block_before, &block, sizeof block);
        std::memcpy(&tracking_before, &tracking, sizeof tracking);
        if (v2_compressed_records_t_append_sample_reading(&tracking, &block, &s, kind)) {
            accepted.push_back(s);
            continue;
        }
        fuzz_check(std::memcmp(&block, &block_before, sizeof block) == 0);
        fuzz_check(std::memcmp(&tracking, &tracking_before, sizeof tracking) == 0);
        check_block(block, accepted);
        // The refused sample opens the next block, as a device would; an empty block that refuses
        // it has no room for any sample.
        const bool was_empty = accepted.empty();
        start_block();
        if (v2_compressed_records_t_append_sample_reading(&tracking, &block, &s, kind)) {
            accepted.push_back(s);
        } else if (!was_empty) {
            check_block(block, accepted);
            start_block();
        }
    }
    check_block(block, accepted);
    return 0;
}
