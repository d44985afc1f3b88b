/*
 * Exercises the v2 compressed record codec end to end. Encoder pairs the encode tracking state
 * with one block and appends samples until the block refuses one, either for lack of room or at
 * the sample limit. decode_all then reads the block back with fresh decode tracking until the
 * first non-success response. Tests compare whole samples with memcmp, so every sample is
 * zero-filled before its fields are set. They cover exact bytes, header validation, the encoder's
 * byte and time limits, the failure paths of the decoder, the low-level append/decode primitives,
 * and randomized round trips in both the recorded and the radio form.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"
#include "v2_compression.h"
#include "v2_packed_access.h"

using wmtk_test::LogCapture;

namespace {

// One reading to place in a sample: the slot index, a raw sensor_reading_type_t value, and up to
// three axis values; only values[0] is used when the type is not 3D.
struct Reading {
    unsigned slot;
    std::uint8_t type;
    std::array<std::int16_t, 3> values;
};

// Builds a sample from times and readings, writing one value for a one-value type and three for a
// 3D type.
filtered_data_sample_t make_sample(std::uint64_t wireless_us, std::uint64_t mcu_us,
                                   const std::vector<Reading>& readings) {
    // The memset zeroes padding and unused slots too, so memcmp against a decoded sample compares
    // only meaningful bytes.
    filtered_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    v2::set_wireless_time(&s, wireless_us);
    v2::set_mcu_time(&s, mcu_us);
    for (const Reading& r : readings) {
        v2::set_slot_type(&s, r.slot, r.type);
        const unsigned n = wmtk_is_sensor_reading_type_t_3d(static_cast<sensor_reading_type_t>(r.type)) ? 3 : 1;
        for (unsigned axis = 0; axis < n; ++axis) v2::set_slot_value(&s, r.slot, axis, r.values[axis]);
    }
    return s;
}

// Holds the encode tracking and its block together, so one object carries all encoder state across
// append calls.
struct Encoder {
    v2_compressed_record_encode_tracking tracking;
    v2_compressed_records_t block;
    // The default maximum is the full recorded buffer; RandomStreamsRoundTrip passes the wireless
    // size for radio rounds.
    explicit Encoder(std::int32_t nominal, std::uint32_t max_buffer = COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE) {
        v2_compressed_records_t_init(&tracking, nullptr, &block, nominal, max_buffer);
    }
    bool append(const filtered_data_sample_t& s,
                config_v2_si_sd_data_logging_type_t kind = CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT) {
        // Returns false when the sample is refused; the tests below expect a refusal to leave the
        // block and tracking unchanged.
        return v2_compressed_records_t_append_sample_reading(&tracking, &block, &s, kind);
    }
};

// Decodes every sample of a block; stops at the first result other than success.
std::vector<filtered_data_sample_t> decode_all(const v2_compressed_records_t& block,
                                               v2_decompression_resposne_t* last = nullptr) {
    v2_compressed_record_decode_tracking tracking;
    // Passing null encode tracking and null block initializes only the decode tracking, so
    // decoding starts at the first sample and offset.
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    std::vector<filtered_data_sample_t> out;
    for (;;) {
        filtered_data_sample_t s;
        const v2_decompression_resposne_t r = v2_compressed_records_t_decode_sample_reading2(&tracking, &block, &s);
        if (r != V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            // The caller learns why decoding stopped: NO_MORE_DATA after a complete block, or
            // FAILED.
            if (last != nullptr) *last = r;
            return out;
        }
        out.push_back(s);
    }
}

// Writes the header fields at their offsets through v2::store instead of assigning members, then
// zeroes the type list and copies type_bytes into it from index 0.
void set_header(v2_compressed_records_t& b, std::uint64_t wireless, std::uint64_t mcu, std::int16_t nominal,
                std::uint8_t samples, std::initializer_list<std::uint8_t> type_bytes) {
    v2::store(&b.header, offsetof(v2_compressed_records_header_t, wireless_sync_value_start_us), wireless);
    v2::store(&b.header, offsetof(v2_compressed_records_header_t, stm32_sync_time_start_us), mcu);
    v2::store(&b.header, offsetof(v2_compressed_records_header_t, nominal_delta_us), nominal);
    b.header.number_of_samples = samples;
    std::memset(b.header.sensor_type_list, 0, sizeof b.header.sensor_type_list);
    std::size_t i = 0;
    for (std::uint8_t t : type_bytes) b.header.sensor_type_list[i++] = t;
}

// Copies n raw bytes so gtest can compare and print them as vectors.
std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

}  // namespace

// With nominal spacing 7812, the second sample's wireless step of 7815 deviates by +3 and its mcu
// step of 7810 by -2. The value changes are 10, 0 and -100 in slot 0 and 0, 205 and 0 in slot 3,
// so one difference does not fit a single signed byte.
TEST(Compression, WorkedBlockEncodesToTheKnownBytesAndDecodesBack) {
    const filtered_data_sample_t first = make_sample(1000000, 500000, {{0, 8, {1000, -2, 3001}}, {3, 4, {5, -5, 300}}});
    const filtered_data_sample_t second =
        make_sample(1007815, 507810, {{0, 8, {1010, -2, 2901}}, {3, 4, {5, 200, 300}}});
    Encoder enc(7812);
    ASSERT_TRUE(enc.append(first));
    ASSERT_TRUE(enc.append(second));

    const std::vector<std::uint8_t> header = {0x40, 0x42, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
                                              0xa1, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x84, 0x1e,
                                              0x02, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> data = {0x00, 0x00, 0x00, 0x00, 0xe8, 0x03, 0xfe, 0xff, 0xb9, 0x0b, 0x05,
                                            0x00, 0xfb, 0xff, 0x2c, 0x01, 0x2f, 0x00, 0x00, 0x00, 0x0a, 0x00,
                                            0x9c, 0x00, 0xc8, 0x00, 0x00, 0x03, 0x00, 0x00, 0xfe, 0xff, 0xff};
    EXPECT_EQ(header, bytes_of(&enc.block.header, sizeof enc.block.header));
    EXPECT_EQ(data, bytes_of(enc.block.data_buffer, data.size()));
    EXPECT_EQ(data.size(), enc.tracking.buffer_offset);
    // Bytes beyond the written length must stay zero.
    for (std::size_t i = data.size(); i < sizeof enc.block.data_buffer; ++i) ASSERT_EQ(0, enc.block.data_buffer[i]);

    // An expected count of 0 puts no minimum on the number of types, so only the header's own
    // fields are checked.
    ASSERT_TRUE(v2_compressed_records_t_validate(&enc.block, 0));
    v2_decompression_resposne_t last{};
    const auto decoded = decode_all(enc.block, &last);
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA, last);
    ASSERT_EQ(2u, decoded.size());
    EXPECT_EQ(0, std::memcmp(&first, &decoded[0], sizeof first));
    EXPECT_EQ(0, std::memcmp(&second, &decoded[1], sizeof second));
}

TEST(Compression, Validation) {
    struct Case {
        const char* what;
        std::function<void(v2_compressed_records_t&)> change;
        std::uint32_t expected_count;
        bool valid;
    };
    // The base header holds samples=2 and the list byte 0x48, two nonzero nibbles. So an expected
    // count of 2 passes and 3 fails. The sample count is valid from 1 through 13, and a nibble
    // above 9 fails while 9 itself passes.
    const std::vector<Case> cases = {
        {"good block", [](v2_compressed_records_t&) {}, 0, true},
        {"13 samples", [](v2_compressed_records_t& b) { b.header.number_of_samples = 13; }, 0, true},
        {"14 samples", [](v2_compressed_records_t& b) { b.header.number_of_samples = 14; }, 0, false},
        {"0 samples", [](v2_compressed_records_t& b) { b.header.number_of_samples = 0; }, 0, false},
        {"nibble 10", [](v2_compressed_records_t& b) { b.header.sensor_type_list[7] = 0xA0; }, 0, false},
        {"nibble 9 only", [](v2_compressed_records_t& b) { set_header(b, 1, 1, 1, 1, {0x90}); }, 0, true},
        {"empty type list", [](v2_compressed_records_t& b) { std::memset(b.header.sensor_type_list, 0, 8); }, 0, false},
        {"zero wireless start",
         [](v2_compressed_records_t& b) {
             v2::store<std::uint64_t>(&b.header, offsetof(v2_compressed_records_header_t, wireless_sync_value_start_us),
                                      0);
         },
         0, false},
        {"zero mcu start",
         [](v2_compressed_records_t& b) {
             v2::store<std::uint64_t>(&b.header, offsetof(v2_compressed_records_header_t, stm32_sync_time_start_us), 0);
         },
         0, false},
        {"zero spacing",
         [](v2_compressed_records_t& b) {
             v2::store<std::int16_t>(&b.header, offsetof(v2_compressed_records_header_t, nominal_delta_us), 0);
         },
         0, false},
        {"expected count met", [](v2_compressed_records_t&) {}, 2, true},
        {"fewer types than expected", [](v2_compressed_records_t&) {}, 3, false},
    };
    for (const Case& c : cases) {
        v2_compressed_records_t b;
        std::memset(&b, 0, sizeof b);
        // Each case starts from a fresh, valid header and changes one thing, so a failure points
        // at that change alone.
        set_header(b, 1000000, 500000, 7812, 2, {0x48});
        c.change(b);
        EXPECT_EQ(c.valid, v2_compressed_records_t_validate(&b, c.expected_count)) << c.what;
    }
    // A null block is rejected, not dereferenced.
    EXPECT_FALSE(v2_compressed_records_t_validate(nullptr, 0));
}

TEST(Compression, RangingOnlyBlockDecodesTimesOnly) {
    Encoder enc(1000);
    // Type 9 carries no values, so make_sample writes no value for it and only the times reach the
    // block.
    const filtered_data_sample_t a = make_sample(5000, 7000, {{0, 9, {}}});
    const filtered_data_sample_t b = make_sample(6010, 7990, {{0, 9, {}}});
    ASSERT_TRUE(enc.append(a));
    ASSERT_TRUE(enc.append(b));
    EXPECT_EQ(0x09, enc.block.header.sensor_type_list[0]);
    // Two samples of a valueless type take 14 bytes, and the type list gets the single nibble 9.
    EXPECT_EQ(4u + 4u + 6u, enc.tracking.buffer_offset);
    ASSERT_TRUE(v2_compressed_records_t_validate(&enc.block, 0));

    const auto decoded = decode_all(enc.block);
    ASSERT_EQ(2u, decoded.size());
    // The decoded second sample equals one with the same times and no readings, because type 9
    // brings back no slot content.
    const filtered_data_sample_t times_only = make_sample(6010, 7990, {});
    EXPECT_EQ(0, std::memcmp(&times_only, &decoded[1], sizeof times_only));
}

TEST(Compression, DecodingPastTheEndChangesNothing) {
    Encoder enc(100);
    ASSERT_TRUE(enc.append(make_sample(1, 1, {{4, 5, {1, 2, 3}}})));
    v2_compressed_record_decode_tracking tracking;
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    filtered_data_sample_t s;
    // more_to_decode is true before the only sample is read and false after it.
    EXPECT_TRUE(v2_compressed_records_t_more_to_decode(&tracking, &enc.block));
    ASSERT_TRUE(v2_compressed_records_t_decode_sample_reading(&tracking, &enc.block, &s));
    EXPECT_FALSE(v2_compressed_records_t_more_to_decode(&tracking, &enc.block));
    for (int i = 0; i < 3; ++i) {
        // Filling the output with 0x77 before each call shows that NO_MORE_DATA writes nothing
        // into it.
        std::memset(&s, 0x77, sizeof s);
        EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA,
                  v2_compressed_records_t_decode_sample_reading2(&tracking, &enc.block, &s));
        EXPECT_EQ(0x77, reinterpret_cast<const std::uint8_t*>(&s)[0]);
        EXPECT_EQ(0x77, reinterpret_cast<const std::uint8_t*>(&s)[151]);
    }
    // Null tracking gives FAILED rather than a crash.
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_FAILED,
              v2_compressed_records_t_decode_sample_reading2(nullptr, &enc.block, &s));
    // Tracking is re-initialized so that sample_decode_number can show the null-output call
    // changed nothing.
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_FAILED,
              v2_compressed_records_t_decode_sample_reading2(&tracking, &enc.block, nullptr));
    EXPECT_EQ(0u, tracking.sample_decode_number);  // a missing output changes nothing
}

TEST(Compression, DifferenceBoundaries) {
    struct Case {
        std::int16_t from, to;
        bool one_byte;
    };
    // A difference fits one byte when it lies in [-128, 127] after 16-bit wrap-around. 32767 to
    // -32768 wraps to +1, and -32768 to 32767 wraps to -1. -30000 to 30000 is 60000, which wraps
    // to -5536 and needs two bytes.
    const std::vector<Case> cases = {
        {0, 127, true},
        {0, -128, true},
        {0, 128, false},
        {0, -129, false},
        {32767, -32768, true} /* 16-bit difference of 1 */,
        {-32768, 32767, true},
        {-30000, 30000, false},
    };
    for (const Case& c : cases) {
        Encoder enc(10);
        ASSERT_TRUE(enc.append(make_sample(100, 100, {{6, 6, {c.from}}})));
        const std::uint32_t after_first = enc.tracking.buffer_offset;
        ASSERT_TRUE(enc.append(make_sample(110, 110, {{6, 6, {c.to}}})));
        // The second sample costs a fixed 4 + 6 bytes plus one or two bytes for the single value
        // difference.
        EXPECT_EQ(4u + (c.one_byte ? 1u : 2u) + 6u, enc.tracking.buffer_offset - after_first) << c.from << "->" << c.to;
        const auto decoded = decode_all(enc.block);
        ASSERT_EQ(2u, decoded.size());
        // Slot 6 holds type 6, and decoding must give back the exact target value even when the
        // stored difference wrapped.
        EXPECT_EQ(c.to, v2::slot_value(&decoded[1], OUTPUT_CLASS_PRESSURE, 0)) << c.from << "->" << c.to;
    }
}

TEST(Compression, TimeDeviationLimits) {
    struct Case {
        std::int64_t deviation;
        bool accepted;
    };
    // The accepted deviations from the nominal step are exactly the signed 24-bit range, -8388608
    // to 8388607, checked one past each end. Each bound is tried on the wireless time and on the
    // mcu time separately.
    for (const Case& c : std::vector<Case>{{8388607, true}, {8388608, false}, {-8388608, true}, {-8388609, false}}) {
        for (bool on_wireless : {true, false}) {
            Encoder enc(1000);
            ASSERT_TRUE(enc.append(make_sample(50000000, 50000000, {{3, 4, {1, 2, 3}}})));
            // The block is copied whole so a refusal can be checked to leave every byte as it was.
            const v2_compressed_records_t before = enc.block;
            // The next time is the previous time plus nominal 1000 plus the deviation under test;
            // the other clock steps by exactly nominal.
            const std::uint64_t later = static_cast<std::uint64_t>(50000000 + 1000 + c.deviation);
            const filtered_data_sample_t next =
                make_sample(on_wireless ? later : 50001000, on_wireless ? 50001000 : later, {{3, 4, {1, 2, 3}}});
            EXPECT_EQ(c.accepted, enc.append(next)) << c.deviation;
            if (c.accepted) {
                const auto decoded = decode_all(enc.block);
                ASSERT_EQ(2u, decoded.size());
                EXPECT_EQ(0, std::memcmp(&next, &decoded[1], sizeof next));
            } else {
                EXPECT_EQ(0, std::memcmp(&before, &enc.block, sizeof before));
            }
        }
    }
}

TEST(Compression, DecoderFailureEndsTheBlock) {
    // Thirteen samples of ten gyroscope readings each (70 bytes a sample): the fourth sample runs
    // past the 208 bytes.
    v2_compressed_records_t b;
    // An all-zero data buffer still decodes, because only the type list and the byte limit decide
    // how far decoding gets.
    std::memset(&b, 0, sizeof b);
    set_header(b, 1, 1, 1, 13, {0x44, 0x44, 0x44, 0x44, 0x44});
    LogCapture log;
    v2_decompression_resposne_t last{};
    // decode_all stops at the fourth sample with FAILED, keeping the three samples before it.
    const auto decoded = decode_all(b, &last);
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_FAILED, last);
    EXPECT_EQ(3u, decoded.size());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Buffer overrun would have occured from call to decode_int16_t. "
                                           "max_size=209, buffer_size=208\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("ERROR: Failed to decompresss a record when we expected to. "
                                           "tracking->sample_decode_number=3, data->header.number_of_samples=13\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("ERROR: Failed to decompress record, terminating decompression process...\n"));

    // A list of ten three-value types and two one-value types declares exactly 32 values: decodable.
    set_header(b, 1, 1, 1, 1, {0x44, 0x44, 0x44, 0x44, 0x44, 0x66});
    // The data buffer is still zero, so this one sample needs no encoder output to decode.
    EXPECT_EQ(1u, decode_all(b).size());
    // Eleven three-value types declare 33 values, one more than the bitmask codes: refused.
    set_header(b, 1, 1, 1, 3, {0x44, 0x44, 0x44, 0x44, 0x44, 0x04});
    v2_compressed_record_decode_tracking tracking;
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    filtered_data_sample_t s;
    // The first call fails on the type count itself; the loop then shows that a failure ends the
    // block, since later calls answer NO_MORE_DATA.
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_FAILED, v2_compressed_records_t_decode_sample_reading2(&tracking, &b, &s));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA,
                  v2_compressed_records_t_decode_sample_reading2(&tracking, &b, &s));
    }
    // A nibble above 9 fails the sample even when validation was skipped.
    set_header(b, 1, 1, 1, 1, {0xB4});
    // Validation is skipped here on purpose; the decoder refuses the nibble 11 on its own.
    decode_all(b, &last);
    EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_FAILED, last);
}

TEST(Compression, BoundsCheckAndPrimitives) {
    LogCapture log;
    // bounds_check accepts a read of 4 bytes at offset 204 in a 208-byte buffer, since it ends
    // exactly at 208, and refuses one at 205.
    EXPECT_TRUE(bounds_check(204, 208, 4, "decode_uint32_t"));
    EXPECT_FALSE(bounds_check(205, 208, 4, "decode_uint32_t"));
    // The offset 0xFFFFFFFF plus 4 would wrap to 3 in 32-bit arithmetic; the check still refuses
    // it.
    EXPECT_FALSE(bounds_check(0xFFFFFFFFu, 208, 4, "decode_uint32_t"));  // no wrap-around
    // At least one refusal is logged with the name of the calling primitive and the two sizes.
    EXPECT_NE(std::string::npos, log.text().find("Buffer overrun would have occured from call to decode_uint32_t. "
                                                 "max_size=208, buffer_size=208\n"))
        << log.text();

    v2_compressed_record_encode_tracking enc;
    v2_compressed_records_t block;
    // The requested maximum of 500 is capped at 208, and the nominal spacing is kept only in its
    // low 16 bits, so 0x12345 becomes 0x2345. Before any type is added, the per-sample size
    // estimate starts at 6.
    v2_compressed_records_t_init(&enc, nullptr, &block, 0x12345, 500);
    EXPECT_EQ(208u, enc.max_buffer_size);
    EXPECT_EQ(6u, enc.max_sample_size_bytes);
    EXPECT_EQ(0x2345,
              v2::load<std::int16_t>(&block.header, offsetof(v2_compressed_records_header_t, nominal_delta_us)));

    // 0x7FFFFF is the largest signed 24-bit value, and -2 checks that the sign survives three
    // bytes.
    ASSERT_TRUE(append_int24_t(&enc, &block, -2));
    ASSERT_TRUE(append_int24_t(&enc, &block, 0x7FFFFF));
    ASSERT_TRUE(append_int32_t(&enc, &block, -5));
    ASSERT_TRUE(append_uint16_t(&enc, &block, 0xBEEF));
    ASSERT_TRUE(append_int8_t(&enc, &block, -1));
    // The decoder reads the primitives back in the order they were written, each advancing its own
    // offset.
    v2_compressed_record_decode_tracking dec;
    v2_compressed_records_t_init(nullptr, &dec, nullptr, 0, 0);
    std::int32_t i32 = 0;
    ASSERT_TRUE(decode_int24_t(&dec, &block, &i32));
    EXPECT_EQ(-2, i32);
    ASSERT_TRUE(decode_int24_t(&dec, &block, &i32));
    EXPECT_EQ(0x7FFFFF, i32);
    ASSERT_TRUE(decode_int32_t(&dec, &block, &i32));
    EXPECT_EQ(-5, i32);
    std::uint16_t u16 = 0;
    ASSERT_TRUE(decode_uint16_t(&dec, &block, &u16));
    EXPECT_EQ(0xBEEF, u16);
    std::int8_t i8 = 0;
    ASSERT_TRUE(decode_int8_t(&dec, &block, &i8));
    EXPECT_EQ(-1, i8);

    // At the end of the buffer a refused read leaves the offset alone.
    dec.decode_buffer_offset = 207;
    std::uint32_t u32 = 0xAAAA;
    // Reading 4 bytes at offset 207 would end at 211, past 208, so the call fails and leaves both
    // the offset and the output unchanged.
    EXPECT_FALSE(decode_uint32_t(&dec, &block, &u32));
    EXPECT_EQ(207u, dec.decode_buffer_offset);
    EXPECT_EQ(0xAAAAu, u32);
    // One byte at 207 still fits and brings the offset to exactly 208.
    EXPECT_TRUE(decode_int8_t(&dec, &block, &i8));
    EXPECT_EQ(208u, dec.decode_buffer_offset);

    // The encoder stops at its own limit.
    v2_compressed_records_t_init(&enc, nullptr, &block, 1, 10);
    enc.buffer_offset = 8;
    // With a limit of 10 and offset 8, four bytes would end at 12 and are refused, while two bytes
    // end at exactly 10 and are taken.
    EXPECT_FALSE(append_uint32_t(&enc, &block, 1));
    EXPECT_TRUE(append_int16_t(&enc, &block, 1));
    EXPECT_EQ(0u, v2_compressed_records_t_get_bytes_remaining_in_buffer(&enc));
}

TEST(Compression, TypeListFillsNibblesInOrder) {
    v2_compressed_record_encode_tracking enc;
    v2_compressed_records_t block;
    v2_compressed_records_t_init(&enc, nullptr, &block, 1, 208);
    // SENSOR_READING_TYPE_NONE adds nothing to the list and takes no nibble.
    v2_compressed_records_t_append_sensor_reading_type(&enc, &block, SENSOR_READING_TYPE_NONE);
    EXPECT_EQ(0, block.header.sensor_type_list[0]);
    for (int i = 0; i < 16; ++i) {
        // Types 1..9 repeat, giving 1,2,...,9,1,...,7 over sixteen calls. Each byte takes the
        // first of its pair in the low nibble, so byte 0 is 0x21, and the last pair, 6 then 7, is
        // 0x76.
        v2_compressed_records_t_append_sensor_reading_type(&enc, &block, static_cast<sensor_reading_type_t>(1 + i % 9));
    }
    EXPECT_EQ(0x21, block.header.sensor_type_list[0]);
    EXPECT_EQ(0x76, block.header.sensor_type_list[7]);
    const std::uint32_t estimate = enc.max_sample_size_bytes;
    // A seventeenth type finds no free nibble and is dropped, leaving the list and the size
    // estimate untouched.
    v2_compressed_records_t_append_sensor_reading_type(&enc, &block, SENSOR_READING_TYPE_FUSED_ACCEL);  // list full
    EXPECT_EQ(estimate, enc.max_sample_size_bytes);
    EXPECT_EQ(0x76, block.header.sensor_type_list[7]);

    EXPECT_EQ(6u, v2_compressed_get_data_size_bytes(SENSOR_READING_TYPE_FUSED_ACCEL));
    EXPECT_EQ(2u, v2_compressed_get_data_size_bytes(SENSOR_READING_TYPE_BMP280_PRESSURE));
    EXPECT_EQ(0u, v2_compressed_get_data_size_bytes(SENSOR_READING_TYPE_DW1000_RANGE));
    // An out-of-range type reports zero bytes rather than failing.
    EXPECT_EQ(0u, v2_compressed_get_data_size_bytes(static_cast<sensor_reading_type_t>(12)));
    EXPECT_STREQ("V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA",
                 v2_decompression_resposne_t_to_str(V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA));
    EXPECT_STREQ("UNKNOWN_v2_decompression_resposne_t",
                 v2_decompression_resposne_t_to_str(static_cast<v2_decompression_resposne_t>(3)));
}

TEST(Compression, IndividualSensorsAddTheAccelerometerSlots) {
    const filtered_data_sample_t s =
        make_sample(10, 10, {{0, 8, {1, 2, 3}}, {1, 1, {4, 5, 6}}, {2, 3, {7, 8, 9}}, {3, 4, {1, 1, 1}}, {5, 2, {20}}});
    Encoder plain(10);
    ASSERT_TRUE(plain.append(s, CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT));
    // The default kind codes only slots 0, 3 and 5, so the list is 8, 4, 2 and types 1 and 3 in
    // slots 1 and 2 are left out.
    EXPECT_EQ(0x48, plain.block.header.sensor_type_list[0]);
    EXPECT_EQ(0x02, plain.block.header.sensor_type_list[1]);
    Encoder individual(10);
    ASSERT_TRUE(individual.append(s, CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS));
    // The individual-sensors kind codes all five slots in slot order, 8, 1, 3, 4 and 2, with two
    // per byte, low nibble first.
    EXPECT_EQ(0x18, individual.block.header.sensor_type_list[0]);
    EXPECT_EQ(0x43, individual.block.header.sensor_type_list[1]);
    EXPECT_EQ(0x02, individual.block.header.sensor_type_list[2]);
    const auto decoded = decode_all(individual.block);
    ASSERT_EQ(1u, decoded.size());
    // Slots 1 and 2 come back exactly, which needs the individual-sensors kind.
    EXPECT_EQ(0, std::memcmp(&s, &decoded[0], sizeof s));
}

TEST(Compression, RefusedSampleLeavesNoBytesBehind) {
    // Room for the first sample (16 bytes) and 19 more: the estimate (18) lets a second sample
    // start, but one with no small differences needs 22 bytes and runs out part-way.
    Encoder enc(100, 16 + 19);
    // All-zero values make the first sample cheap, so the second sample's differences of 1000
    // cannot use the one-byte form.
    const filtered_data_sample_t first = make_sample(1000, 1000, {{0, 8, {0, 0, 0}}, {3, 4, {0, 0, 0}}});
    ASSERT_TRUE(enc.append(first));
    const v2_compressed_records_t block_before = enc.block;
    const std::uint32_t offset_before = enc.tracking.buffer_offset;
    LogCapture log;
    EXPECT_FALSE(enc.append(make_sample(1100, 1100, {{0, 8, {1000, 1000, 1000}}, {3, 4, {1000, 1000, 1000}}})));
    EXPECT_NE(std::string::npos, log.text().find("Buffer overrun would have occured from call to"));
    // The partial write of the refused sample is rolled back: offset and block bytes match the
    // state before the call.
    EXPECT_EQ(offset_before, enc.tracking.buffer_offset);
    EXPECT_EQ(0, std::memcmp(&block_before, &enc.block, sizeof block_before));
    // The block still takes a sample that fits, and decodes cleanly.
    const filtered_data_sample_t small = make_sample(1100, 1100, {{0, 8, {1, 2, 3}}, {3, 4, {-1, -2, -3}}});
    ASSERT_TRUE(enc.append(small));
    const auto decoded = decode_all(enc.block);
    ASSERT_EQ(2u, decoded.size());
    EXPECT_EQ(0, std::memcmp(&small, &decoded[1], sizeof small));
}

// A first sample with a reading type the type list cannot hold is refused: accepted, it would
// make every sample of the block undecodable (nibble above 9) or come back as another type.
TEST(Compression, FirstSampleWithAnUncodableTypeIsRefused) {
    struct Case {
        unsigned slot;
        std::uint8_t type;
        config_v2_si_sd_data_logging_type_t kind;
    };
    // Types 10, 15 and 0xFF need more than the list's nibble can hold. Type 17 would keep only its
    // low bits. The last case uses a slot that only the individual-sensors kind codes.
    const Case cases[] = {{0, 10, CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT},
                          {6, 15, CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT},
                          {3, 17, CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT},
                          {1, 0xFF, CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " type " << unsigned{c.type});
        Encoder enc(7812);
        const v2_compressed_records_t block_before = enc.block;
        LogCapture log;
        EXPECT_FALSE(enc.append(make_sample(1000, 1000, {{0, 8, {1, 2, 3}}, {c.slot, c.type, {4, 5, 6}}}), c.kind));
        EXPECT_NE(std::string::npos, log.text().find("cannot be coded in a compressed block"));
        // A refused first sample leaves no trace: the header is untouched, the types-set flag is
        // still false, and no data bytes are written.
        EXPECT_EQ(0, std::memcmp(&block_before, &enc.block, sizeof block_before));
        EXPECT_FALSE(enc.tracking.set_sensor_types_flag);
        EXPECT_EQ(0u, enc.tracking.buffer_offset);
    }
    // A slot the block kind leaves out may hold anything.
    Encoder enc(7812);
    // Slot 1 is outside the default kind, so its 0xFF type never reaches the type list and the
    // sample is taken.
    ASSERT_TRUE(enc.append(make_sample(1000, 1000, {{0, 8, {1, 2, 3}}, {1, 0xFF, {4, 5, 6}}})));
    EXPECT_EQ(1u, decode_all(enc.block).size());
}

TEST(Compression, BlockTakesAtMostThirteenSamples) {
    Encoder enc(10);
    int taken = 0;
    while (taken < 20 && enc.append(make_sample(10 + 10 * taken, 10 + 10 * taken, {{6, 6, {7}}}))) ++taken;
    EXPECT_EQ(13, taken);
    EXPECT_TRUE(v2_compressed_records_t_validate(&enc.block, 0));
    EXPECT_EQ(13u, decode_all(enc.block).size());
}

// Random sample streams of random type lists: what is encoded decodes to the same bytes, in the
// recording form and in the radio form.
TEST(Compression, RandomStreamsRoundTrip) {
    // A fixed seed makes every run draw the same streams, so a failing round can be reproduced
    // from its number.
    std::mt19937 rng(20190318);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Row i lists the types slot i may take; 0 means the slot is empty.
    const std::uint8_t choices[7][3] = {{0, 8, 8}, {0, 1, 1}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 2, 7}, {0, 6, 6}};
    int blocks_full = 0;
    for (int round = 0; round < 400; ++round) {
        const bool radio = round % 2 == 1;
        const auto kind =
            pick(0, 1) ? CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS : CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT;
        std::uint8_t types[7];
        bool any = false;
        for (int slot = 0; slot < 7; ++slot) {
            types[slot] = choices[slot][pick(0, 2)];
            // Slots 1 and 2 are cleared unless the kind is individual sensors, because the default
            // kind would not bring them back and memcmp would fail.
            if ((slot == 1 || slot == 2) && kind != CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS) types[slot] = 0;
            any = any || types[slot] != 0;
        }
        // At least one slot must hold a type, since validation refuses an empty type list.
        if (!any) types[3] = 4;
        std::int16_t nominal = static_cast<std::int16_t>(pick(-32768, 32767));
        // Zero spacing fails validation, so it is replaced by 1.
        if (nominal == 0) nominal = 1;
        Encoder enc(nominal, radio ? COMPRESSED_RECORD_WIRELESS_BUFFER_SIZE : COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE);

        std::vector<filtered_data_sample_t> sent;
        // Setting the low bit keeps the wireless start nonzero, and mcu starts at 1 or more;
        // validation refuses a zero start for either.
        std::uint64_t wireless = (static_cast<std::uint64_t>(pick(1, 1 << 30)) << 20) | 1;
        std::uint64_t mcu = static_cast<std::uint64_t>(pick(1, 1 << 30));
        std::array<std::array<int, 3>, 7> values{};
        for (auto& v : values) v = {pick(-32768, 32767), pick(-32768, 32767), pick(-32768, 32767)};
        for (;;) {
            std::vector<Reading> readings;
            for (unsigned slot = 0; slot < 7; ++slot) {
                if (types[slot] == 0) continue;
                Reading r{slot, types[slot], {}};
                for (int axis = 0; axis < 3; ++axis) {
                    int& v = values[slot][axis];
                    // One step in five jumps to a random value; the rest drift by up to 140, so
                    // differences fall on both sides of the one-byte limit.
                    v = pick(0, 4) == 0 ? pick(-32768, 32767) : v + pick(-140, 140);
                    v = std::max(-32768, std::min(32767, v));
                    r.values[axis] = static_cast<std::int16_t>(v);
                }
                readings.push_back(r);
            }
            const filtered_data_sample_t s = make_sample(wireless, mcu, readings);
            // The stream for a round ends at the first refusal, whether the bytes, the sample
            // limit or a time deviation caused it.
            if (!enc.append(s, kind)) break;
            sent.push_back(s);
            // One step in ten draws its deviation from the full signed 24-bit range, the same form
            // as in TimeDeviationLimits; the rest stay within about 50.
            const int spread = pick(0, 9) == 0 ? 8388608 : 50;
            wireless += static_cast<std::uint64_t>(nominal + pick(-spread, spread - 1));
            mcu += static_cast<std::uint64_t>(nominal + pick(-spread, spread - 1));
        }
        ASSERT_FALSE(sent.empty());
        if (sent.size() == 13) ++blocks_full;
        // Recorded blocks may use all 208 bytes; radio rounds must stay within the 201-byte
        // wireless buffer.
        ASSERT_LE(enc.tracking.buffer_offset, radio ? 201u : 208u);

        v2_compressed_records_t received = enc.block;
        if (radio) {
            v2_delta_encoded_records_wireless_t air;
            v2_compressed_records_t_to_v2_delta_encoded_records_wireless_t(&air, &enc.block);
            // The block is overwritten with 0xCD before the conversion back, so the memcmp proves
            // the conversion wrote every byte the wireless form carries.
            std::memset(&received, 0xCD, sizeof received);
            v2_delta_encoded_records_wireless_t_to_v2_compressed_records_t(&received, &air);
            EXPECT_EQ(0, std::memcmp(&received, &enc.block, sizeof air));
        }
        ASSERT_TRUE(v2_compressed_records_t_validate(&received, 0)) << round;
        v2_decompression_resposne_t last{};
        const auto got = decode_all(received, &last);
        EXPECT_EQ(V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA, last) << round;
        ASSERT_EQ(sent.size(), got.size()) << round;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(0, std::memcmp(&sent[i], &got[i], sizeof sent[i])) << "round " << round << " sample " << i;
        }
    }
    // At least one round must hit the 13-sample limit before running out of bytes.
    EXPECT_GT(blocks_full, 0);  // the stream also reaches the sample limit, not only the byte limit
}
