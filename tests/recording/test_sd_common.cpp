// The structure reader of storage-card recordings, on files from the test-side builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "sd_common.h"
#include "v2_recording_builder.h"

using wmtk_test::LogCapture;

using v2rec::V2RecordingBuilder;

namespace {

// Holds an open stream and the buffers sdcard_next_read_sample fills, and reads the file header on
// construction so the stream sits just past it. The same reader call serves both reads: the tests
// below show next_sample stepping over compressed blocks and next_block stepping over data
// samples.
struct Reader {
    FILE* fh;
    sd_card_file_structure_header_t header{};
    host_stream_data_sample_t host{};
    sd_card_large_data_union_t scratch{};
    sd_card_compressed_data_samples_t block{};

    // EXPECT rather than ASSERT because a constructor cannot return early; a failed header read
    // still leaves a Reader, and later checks then fail on their own.
    explicit Reader(FILE* f) : fh(f) { EXPECT_TRUE(sdcard_read_file_header(fh, &header)); }
    // Passing host and no block asks for data and range samples only. next_block passes the block
    // and no host instead. Both share header and scratch.
    bool next_sample() { return sdcard_next_read_sample(fh, &host, nullptr, &header, &scratch, nullptr); }
    bool next_block() { return sdcard_next_read_sample(fh, nullptr, &block, &header, &scratch, nullptr); }
    // The stream offset after a read; tests use it to check where the reader left off, on success
    // and on refusal.
    off_t pos() const { return ftello(fh); }
};

// Members of the packed forms, taken by value (the assertion macros bind references).
template <typename T>
T v(T value) {
    return value;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Copies raw bytes so structs compare whole, padding and cleared slots included, and a mismatch
// prints the differing bytes.
std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

}  // namespace

// The file is the header plus one config value, 90 bytes in all. After seeking to 80, ten bytes
// remain.
TEST(SdPrimitives, ReadSeekAndSizeOnAStream) {
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    const v2rec::ScopedFile f = b.open();
    ASSERT_EQ(0, f_lseek(f.get(), 80));
    EXPECT_EQ(static_cast<off_t>(90), f_size(f.get()));
    EXPECT_EQ(static_cast<off_t>(80), ftello(f.get())) << "the size is taken without moving";

    LogCapture log;
    std::uint8_t buf[16];
    // Preset to a value no read here returns, so the check below proves f_read wrote the short
    // count.
    unsigned int got = 99;
    // Asking for 16 bytes when 10 remain: f_read returns 1, still reports the 10 it got, and logs
    // both sizes.
    EXPECT_EQ(1, f_read(f.get(), buf, 16, &got));
    EXPECT_EQ(10u, got);
    EXPECT_TRUE(contains(log.text(), "fread error, s=10, size=16\n"));
    ASSERT_EQ(0, f_lseek(f.get(), 0));
    EXPECT_EQ(0, f_read(f.get(), buf, 8, &got));
    EXPECT_EQ(8u, got);
    EXPECT_EQ(0, std::memcmp(buf, "WMTK2001", 8));
}

TEST(SdReader, FileHeaderFieldsAndShortHeader) {
    v2rec::FileHeader h;
    h.num_raw_sensors = 5;
    h.num_si_sensors = 6;
    h.hardware_id = 2053;
    h.monitor_id = 0x01020304;
    h.microcontroller_time_us = 0x1122334455667788ull;
    h.milliseconds = 999;
    V2RecordingBuilder b(h);
    const v2rec::ScopedFile f = b.open();
    sd_card_file_structure_header_t header;
    ASSERT_TRUE(sdcard_read_file_header(f.get(), &header));
    EXPECT_EQ(5, v(header.data.v2_0.num_raw_sensors));
    EXPECT_EQ(6, v(header.data.v2_0.num_si_sensors));
    EXPECT_EQ(2053u, v(header.data.v2_0.hardware_id));
    EXPECT_EQ(0x01020304u, v(header.data.v2_0.monitor_id));
    // Year and second are not set on h, so these values come from the builder's FileHeader
    // defaults.
    EXPECT_EQ(124, v(header.data.v2_0.file_create_year));
    EXPECT_EQ(45, v(header.data.v2_0.file_create_second));
    EXPECT_EQ(0x1122334455667788ull, v(header.data.v2_0.microcontroller_time_us));
    EXPECT_EQ(999, v(header.data.v2_0.file_create_milliseconds));

    // The shortened file can no longer hold a whole header, so the header read fails and logs its
    // error.
    b.truncate(77);
    const v2rec::ScopedFile short_file = b.open();
    LogCapture log;
    EXPECT_FALSE(sdcard_read_file_header(short_file.get(), &header));
    EXPECT_TRUE(contains(log.text(), "File header read error, r=1\n")) << log.text();
}

// A header with nothing after it ends both kinds of read at once, and reaching the end logs no
// error event.
TEST(SdReader, HeaderWithoutStructuresEndsAtOnce) {
    V2RecordingBuilder b;
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    LogCapture log;
    EXPECT_FALSE(r.next_sample());
    EXPECT_FALSE(r.next_block());
    EXPECT_FALSE(contains(log.text(), "Error Event"));
}

TEST(SdReader, StructureCrossingABlockIsRefusedAndTheStreamMovesToTheBoundary) {
    V2RecordingBuilder b;
    // Padding that ends where the data structure starts at offset 450. That 100-byte structure
    // would end at 550, past the first 512-byte block.
    b.raw(V2RecordingBuilder::structure(v2rec::kPadding, 450 - 78));
    b.raw(V2RecordingBuilder::structure(v2rec::kData, 100));
    b.zero_fill_block();
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    LogCapture log;
    EXPECT_FALSE(r.next_sample());
    // On refusal the reader skips to the next block boundary rather than stopping or reading into
    // the next block.
    EXPECT_EQ(512, r.pos());
    EXPECT_TRUE(contains(log.text(),
                         "ERROR: Data crossed a block boundry. data_offset=450, end_data_offset=550, "
                         "start_block=0, end_block=1, data_type=DATA\n"))
        << log.text();
    EXPECT_TRUE(contains(log.text(), "Error Event: ERROR_EMMC_DATA_BOUNDRY\n"));
}

// Each bad header makes the reader give up on the rest of its block: a payload too large for a
// block, an unknown type 15, a magic byte other than 'M', or a size of 0. Reading then resumes
// with the good sample after the boundary.
TEST(SdReader, BadStructureHeadersMoveToTheNextBlock) {
    struct Case {
        std::vector<std::uint8_t> structure;
        const char* message;
    };
    const Case cases[] = {
        {V2RecordingBuilder::structure(v2rec::kData, 513), "Error Event: ERROR_EMMC_PAYLOAD_TOO_BIG\n"},
        {V2RecordingBuilder::structure(15, 12), "Error Event: ERROR_EMMC_BAD_STRUCT_TYPE\n"},
        {V2RecordingBuilder::structure(v2rec::kData, 12, {}, 'N'), "Error Event: ERROR_EMMC_BAD_MAGIC1\n"},
        {V2RecordingBuilder::structure(v2rec::kData, 0), "size 0"},
    };
    for (const Case& c : cases) {
        V2RecordingBuilder b;
        b.raw(c.structure);
        // Zeroes the rest of the block, so the good sample placed next starts in the following
        // block.
        b.zero_fill_block();
        const std::size_t good = b.data(b.sample(5000, 6000));
        const v2rec::ScopedFile f = b.open();
        Reader r(f.get());
        LogCapture log;
        EXPECT_FALSE(r.next_sample()) << c.message;
        EXPECT_EQ(512, r.pos()) << c.message;
        EXPECT_TRUE(contains(log.text(), c.message)) << log.text();
        ASSERT_TRUE(r.next_sample()) << c.message;
        // data returns where the structure starts, and a default sample structure is 80 bytes
        // long. So reading it leaves the stream at good + 80.
        EXPECT_EQ(static_cast<off_t>(good + 80), r.pos());
        EXPECT_EQ(5000u, v(r.host.data_sample.wireless_sync_time_us));
    }
}

// The zeroes after the first sample read as a structure with a bad magic byte. The reader reports
// it, moves to 512 and finds the second sample there.
TEST(SdReader, ZeroFilledBlockTailIsStruckAndReadingResumesAtTheNextBlock) {
    V2RecordingBuilder b;
    b.data(b.sample(1000, 2000));
    b.zero_fill_block();
    b.data(b.sample(3000, 4000));
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    LogCapture log;
    ASSERT_TRUE(r.next_sample());
    EXPECT_EQ(1000u, v(r.host.data_sample.wireless_sync_time_us));
    EXPECT_FALSE(r.next_sample());
    EXPECT_TRUE(contains(log.text(), "Error Event: ERROR_EMMC_BAD_MAGIC1\n"));
    EXPECT_EQ(512, r.pos());
    ASSERT_TRUE(r.next_sample());
    EXPECT_EQ(3000u, v(r.host.data_sample.wireless_sync_time_us));
    EXPECT_FALSE(r.next_sample());
}

// Sensor counts over the limits of 6 raw and 7 SI readings. The log prices raw readings at 10
// bytes and SI at 8, so 7 raw give 70 > 60, and 8 SI give 64 > 56.
TEST(SdReader, TooManySensorsAreRefusedAndSteppedOver) {
    struct Case {
        std::uint8_t raw, si;
        const char* size_line;
    };
    const Case cases[] = {
        {7, 3,
         "raw_samples_size = 70, si_samples_size = 24, MAX_SD_CARD_RAW_SENSORS=6, MAX_SD_CARD_SI_SENSORS = 7, "
         "raw_size = 60, si_size = 56\n"},
        {2, 8,
         "raw_samples_size = 20, si_samples_size = 64, MAX_SD_CARD_RAW_SENSORS=6, MAX_SD_CARD_SI_SENSORS = 7, "
         "raw_size = 60, si_size = 56\n"},
    };
    for (const Case& c : cases) {
        v2rec::FileHeader h;
        h.num_raw_sensors = c.raw;
        h.num_si_sensors = c.si;
        V2RecordingBuilder b(h);
        const std::size_t at = b.data(b.sample(1, 2));
        const v2rec::ScopedFile f = b.open();
        Reader r(f.get());
        LogCapture log;
        EXPECT_FALSE(r.next_sample());
        EXPECT_TRUE(contains(log.text(), "Error Event: ERROR_EMMC_SAMPLE_SIZE\n"));
        EXPECT_TRUE(contains(log.text(), c.size_line)) << log.text();
        // The refused sample is still stepped over whole. For 7 raw and 3 SI that is at + 36 + 70
        // + 24 = at + 130.
        EXPECT_EQ(static_cast<off_t>(at + 36 + 10 * c.raw + 8 * c.si), r.pos());
    }
}

TEST(SdReader, DataSampleBecomesAHostSample) {
    v2rec::FileHeader h;
    h.num_raw_sensors = 3;
    h.num_si_sensors = 7;
    V2RecordingBuilder b(h);
    v2rec::Sample s = b.sample(0x0102030405060708ull, 0x1112131415161718ull);
    s.sync_epoch_ms_offset = 1'700'000'000'000ull;
    s.flags = FILTERED_DATA_SAMPLE_FLAGS_RAW_DATA_ONLY;
    s.raw = {v2rec::RawReading{1, 3, -4, {10, 20, 30}}, v2rec::RawReading{4, 0, 7, {-1, -2, -3}},
             v2rec::RawReading{9, 0, 0, {5, 5, 5}}};
    s.si.clear();
    for (std::uint8_t j = 0; j < 7; ++j) {
        // Reading 3 gets 0 in its first field and the rest get 4; the others carry 20 + j and
        // distinct values.
        s.si.push_back(v2rec::SiReading{
            static_cast<std::uint8_t>(j == 3 ? 0 : 4), static_cast<std::int8_t>(20 + j), {0.25f * j, -0.5f, 1.0f}});
    }
    b.data(s);
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    // Fills the target with a pattern so the zeroed raw queues and SI slot below prove the reader
    // clears what the sample does not carry.
    std::memset(&r.host, 0xA5, sizeof r.host);
    ASSERT_TRUE(r.next_sample());

    const filtered_data_sample_t& out = r.host.data_sample;
    // 42 is not set in this test; it comes from the builder.
    EXPECT_EQ(42u, v(r.host.device_id));
    EXPECT_EQ(s.sync_epoch_ms_offset, v(out.sync_epoch_ms_offset));
    EXPECT_EQ(s.sync_time_us, v(out.wireless_sync_time_us));
    EXPECT_EQ(s.microcontroller_time_us, v(out.microcontroller_time_us));
    EXPECT_EQ(FILTERED_DATA_SAMPLE_FLAGS_RAW_DATA_ONLY, v(out.flags));

    const raw_generic_sample_t* raw = out.data.samples.raw_data_array;
    EXPECT_EQ(1, v(raw[QUEUE_TYPE_ACCEL_MID_G].sensor_reading_type));
    EXPECT_EQ(3, v(raw[QUEUE_TYPE_ACCEL_MID_G].raw_sensor_temperature_aux));
    EXPECT_EQ(-4, v(raw[QUEUE_TYPE_ACCEL_MID_G].raw_sensor_temperature));
    EXPECT_EQ(30, v(raw[QUEUE_TYPE_ACCEL_MID_G].raw.r3.raw_z));
    EXPECT_EQ(4, v(raw[QUEUE_TYPE_GYRO].sensor_reading_type));
    EXPECT_EQ(-2, v(raw[QUEUE_TYPE_GYRO].raw.r3.raw_y));
    const raw_generic_sample_t empty_raw{};
    // The two raw readings checked land in QUEUE_TYPE_ACCEL_MID_G and QUEUE_TYPE_GYRO; these
    // queues must stay all zero.
    for (unsigned q : {1u, 3u, 4u, 5u}) {
        EXPECT_EQ(bytes_of(&empty_raw, sizeof empty_raw), bytes_of(&raw[q], sizeof raw[q])) << "queue " << q;
    }

    const si_generic_fixed_point_sample_t empty_si{};
    // The seven SI readings fill slots 0 to 6 in their fixed-point form; slot 7 must be empty.
    // Eight bytes per slot are compared.
    for (unsigned j = 0; j < 8; ++j) {
        const si_generic_fixed_point_sample_t expected = j < 7 ? v2rec::si_fixed(s.si[j]) : empty_si;
        EXPECT_EQ(bytes_of(&expected, sizeof expected), bytes_of(&out.data.samples.si_data_fixed_array[j], 8))
            << "SI slot " << j;
    }
}

TEST(SdReader, RangeStructureSetsTheRangeFieldsAndKeepsTheRest) {
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);  // not wanted: stepped over
    b.range(v2rec::Range{77, 1234, 5'000'000, 6'000'000, 987654321});
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    // Preset values the range structure does not carry; they must survive the read, with the range
    // flag ORed onto the existing flags.
    r.host.data_sample.sync_epoch_ms_offset = 555;
    r.host.data_sample.flags = FILTERED_DATA_SAMPLE_FLAGS_RAW_DATA_ONLY;
    LogCapture log;
    ASSERT_TRUE(r.next_sample());
    const filtered_data_sample_t& s = r.host.data_sample;
    EXPECT_EQ(77u, v(r.host.device_id));
    EXPECT_EQ(FILTERED_DATA_SAMPLE_FLAGS_RAW_DATA_ONLY | FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA, v(s.flags));
    EXPECT_EQ(555u, v(s.sync_epoch_ms_offset));
    EXPECT_EQ(5'000'000u, v(s.wireless_sync_time_us));
    EXPECT_EQ(6'000'000u, v(s.microcontroller_time_us));
    EXPECT_EQ(1234u, v(s.data.range_data_value.remote_device_id));
    EXPECT_EQ(5'000'000u, v(s.data.range_data_value.wireless_sync_time_us));
    EXPECT_EQ(6'000'000u, v(s.data.range_data_value.stm32_time_us));
    EXPECT_EQ(987654321u, v(s.data.range_data_value.anchor_timestamp));
    EXPECT_TRUE(contains(log.text(), "Ranging data: 987654321m, ID=1234\n"));
}

// 43 bytes is the smallest structure read and 251 the largest. The log's remaining count is size -
// 43 against a 208-byte buffer, so 252 leaves 209 > 208. For 42 the unsigned difference wraps,
// giving 4294967295.
TEST(SdReader, CompressedStructureSizeLimits) {
    struct Case {
        std::size_t size;
        bool read;
    };
    for (const Case c : {Case{43, true}, Case{42, false}, Case{251, true}, Case{252, false}}) {
        V2RecordingBuilder b;
        const std::size_t at = b.place(V2RecordingBuilder::compressed_bytes(c.size, 1, 700, 800));
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        const v2rec::ScopedFile f = b.open();
        Reader r(f.get());
        // Fills the block with a pattern so the all-zero check below sees the reader clear the
        // whole data buffer.
        std::memset(&r.block, 0xEE, sizeof r.block);
        LogCapture log;
        EXPECT_EQ(c.read, r.next_block()) << c.size;
        // Accepted or refused, the reader steps over the whole structure, to at + size.
        EXPECT_EQ(static_cast<off_t>(at + c.size), r.pos()) << c.size;
        if (c.read) {
            EXPECT_EQ(700u, v(r.block.compressed_data.header.wireless_sync_value_start_us));
            EXPECT_EQ(1, v(r.block.compressed_data.header.number_of_samples));
            // The data part is what the structure holds, the rest of the buffer is cleared.
            for (std::size_t i = 0; i < COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE; ++i) {
                ASSERT_EQ(0, v(r.block.compressed_data.data_buffer[i])) << c.size << " byte " << i;
            }
        } else {
            const unsigned remaining = static_cast<unsigned>(c.size) - 43u;
            EXPECT_TRUE(contains(log.text(),
                                 "bytes_remaining_in_structure=" + std::to_string(remaining) + ", buffer_size=208\n"))
                << log.text();
            EXPECT_TRUE(contains(log.text(), "Error Event: ERROR_EMMC_FF_READ\n"));
        }
    }
}

TEST(SdReader, CompressedBlockDecodesToTheEncodedSamples) {
    std::vector<filtered_data_sample_t> samples;
    // Thirteen samples about 7812 µs apart, with sync-time jitter of 0 to 2 µs, each with
    // accelerometer, gyroscope and magnetometer readings.
    for (int i = 0; i < 13; ++i) {
        samples.push_back(
            v2rec::filtered_sample(1'000'000 + 7812u * i + (i % 3), 2'000'000 + 7812u * i,
                                   {{OUTPUT_CLASS_ACCEL, v2rec::SiReading{8, 25, {0.1f * i, -9.81f, 0.5f}}},
                                    {OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 26, {0.01f * i, 0.02f, -0.03f * i}}},
                                    {OUTPUT_CLASS_MAG, v2rec::SiReading{5, 0, {20.0f, -3.0f * i, 40.0f}}}}));
    }
    V2RecordingBuilder b;
    b.data(b.sample(1, 1));  // not wanted when reading blocks
    const v2rec::CompressedBlock placed = b.compressed(samples, 7812, 42, 1'700'000'000'000ull);
    // The builder reports which samples it encoded into the block; only at least two are required,
    // not all thirteen.
    ASSERT_GE(placed.encoded_samples.size(), 2u);
    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    ASSERT_TRUE(r.next_block());
    EXPECT_EQ(static_cast<off_t>(placed.offset + placed.size), r.pos());
    EXPECT_EQ(42u, v(r.block.device_id));
    EXPECT_EQ(1'700'000'000'000ull, v(r.block.sync_epoch_ms_offset));

    v2_compressed_record_decode_tracking tracking;
    // Fresh decode state for this block. Decoding then runs until the decoder stops answering
    // success.
    v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    std::size_t n = 0;
    filtered_data_sample_t out;
    while (v2_compressed_records_t_decode_sample_reading2(&tracking, &r.block.compressed_data, &out) ==
           V2_DECOMPRESSION_RESPONSE_SUCCESS) {
        ASSERT_LT(n, placed.encoded_samples.size());
        // Each decoded sample must match, byte for byte, the record the builder kept for it.
        EXPECT_EQ(bytes_of(&placed.encoded_samples[n], sizeof out), bytes_of(&out, sizeof out)) << "sample " << n;
        ++n;
    }
    EXPECT_EQ(placed.encoded_samples.size(), n);
}

// Places one of each structure kind, plus builder-inserted padding and a last-button-press link,
// so that the file runs into a third block.
TEST(SdReader, WalkOverAThreeBlockFileVisitsEveryStructure) {
    V2RecordingBuilder b;
    std::vector<std::size_t> offsets;
    std::vector<std::size_t> samples;
    offsets.push_back(b.config_value(CONFIG_V2_OUTPUT_RATE, 128));
    offsets.push_back(b.string(SD_STRING_VALUE_SENSOR_ID, 0, "KNEE-L"));
    offsets.push_back(b.metrics(SD_METRIC_BATTERY, 5, {3700, 80, 120, 50, 500, 0, 0, 0}));
    offsets.push_back(b.error_state({0, 1, 2, 3, 4}));
    offsets.push_back(b.error_event({0, 1, 2, 3, 4}));
    for (int i = 0; i < 9; ++i) {
        samples.push_back(b.data(b.sample(1000 + i, 2000 + i)));
        offsets.push_back(samples.back());
    }
    samples.push_back(b.range(v2rec::Range{42, 7, 3000, 4000, 12}));
    offsets.push_back(samples.back());
    offsets.push_back(b.button_press(1, 10, 20, 0));
    b.last_press_link();
    offsets.push_back(
        b.compressed({v2rec::filtered_sample(5000, 6000, {{0, v2rec::SiReading{8, 0, {1, 2, 3}}}})}, 7812).offset);
    samples.push_back(b.data(b.sample(9000, 9500)));
    offsets.push_back(samples.back());
    ASSERT_GT(b.position(), 2 * v2rec::kBlock);
    ASSERT_LE(b.position(), 3 * v2rec::kBlock);

    // Every structure header lies where the builder put it; nothing crosses a block and no block
    // ends in a tail too short for a header.
    const std::vector<std::uint8_t>& bytes = b.bytes();
    std::vector<std::size_t> seen;
    for (std::size_t p = v2rec::kFileHeaderSize; p < bytes.size();) {
        // Each structure header holds a 16-bit little-endian size in bytes 0 and 1, its type in
        // byte 2 and the magic 'M' in byte 3.
        const std::size_t size = bytes[p] | (bytes[p + 1] << 8);
        ASSERT_EQ('M', bytes[p + 3]) << p;
        ASSERT_GE(size, 4u);
        // The structure's first and last byte must lie in the same 512-byte block.
        ASSERT_EQ(p / 512, (p + size - 1) / 512) << p;
        // Padding and the last-press link are placed by the builder itself, so they appear in no
        // list of offsets it returned.
        if (bytes[p + 2] != v2rec::kPadding && bytes[p + 2] != v2rec::kLastButtonPressOffset) seen.push_back(p);
        p += size;
    }
    EXPECT_EQ(offsets, seen);

    const v2rec::ScopedFile f = b.open();
    Reader r(f.get());
    LogCapture log;
    std::vector<std::size_t> read;
    while (r.next_sample()) {
        const bool range = (r.host.data_sample.flags & FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA) != 0;
        // A range structure is 36 bytes and a default data sample 80, so subtracting the one just
        // read gives its start offset.
        read.push_back(static_cast<std::size_t>(r.pos()) - (range ? 36 : 80));
    }
    EXPECT_EQ(samples, read);
    // The walk ends at the file's end with no error events, so every structure, including the
    // padding before each block boundary, was stepped over cleanly.
    EXPECT_EQ(static_cast<off_t>(bytes.size()), r.pos());
    EXPECT_FALSE(contains(log.text(), "Error Event")) << log.text();
}
