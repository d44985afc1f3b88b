// Information of first-generation raw recordings, from files made by the builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

using Reader = int (*)(FILE*, wmtk_recording_info_t*);

// Version 5 picks the 0005 reader and 6 the 0006 reader; any other number, not only 7, falls
// through to the 0007 reader.
Reader reader_for(int version) {
    return version == 5 ? wmtk_read_file_info_0005 : version == 6 ? wmtk_read_file_info_0006 : wmtk_read_file_info_0007;
}

// Reads a recording's information into a record pre-filled with `fill`, so that the fields the
// reader leaves alone are visible.
struct ReadResult {
    int status;
    // The record lives on the heap and outlives the temporary file, so a test can inspect it after
    // read_info returns.
    std::unique_ptr<wmtk_recording_info_t> info;
};

// Writes the bytes to a temporary file, reopens it for reading, runs the reader chosen by version
// on it, then closes the file; the status and the record travel back together.
ReadResult read_info(const std::vector<uint8_t>& bytes, int version, uint8_t fill = 0) {
    TempFile file(bytes);
    ReadResult r{0, std::make_unique<wmtk_recording_info_t>()};
    // Filling byte by byte means a 32-bit field the reader skips reads back as four copies of
    // fill, e.g. 0x5A gives 0x5A5A5A5A.
    std::memset(r.info.get(), fill, sizeof *r.info);
    FILE* f = std::fopen(file.path(), "rb");
    r.status = reader_for(version)(f, r.info.get());
    std::fclose(f);
    return r;
}

// The set/reset mode is kept as the configuration block holds it, in all three readers; a mode
// the sensors do not define is warned about.
TEST(V1RecordingInfo, MagnetometerSetResetModeAsRead) {
    // Each of the three readers is run against each of the three modes, nine recordings in all.
    for (const int version : {5, 6, 7}) {
        for (const uint32_t mode : {1u, 7u, 0x80000000u}) {
            SCOPED_TRACE(::testing::Message() << version << " mode " << mode);
            V1RecordingBuilder b(version);
            b.conf().mag_set_reset = mode;
            b.add_samples(48, kV1StartSync);
            LogCapture log;
            // The 0x5A pre-fill makes sure the mode checked below came from the CONF block and not
            // from whatever the record held.
            const ReadResult r = read_info(b.build(), version, 0x5A);
            ASSERT_EQ(r.status, WMTK_OK);
            // The cast lets 0x80000000 be compared bit for bit, whatever type the field is
            // declared with.
            EXPECT_EQ(static_cast<uint32_t>(r.info->device_info.magnetometer_set_reset), mode);
            // The warning is expected only above 2, so mode 1 passes silently while 7 and
            // 0x80000000 are both warned about.
            EXPECT_EQ(log.contains("Unknown magnetometer set/reset mode"), mode > 2);
        }
    }
}

// Every header and CONF field the builder sets is checked against the record, then the sample span
// derived from the DATA blocks.
TEST(V1RecordingInfo, Version0007IdentityConfigurationAndSpan) {
    V1RecordingBuilder b(7);
    b.header().device_id = 0x01020304;
    b.header().hardware_id = 0x0107;
    b.header().decimation = 5;
    b.header().device_flags = 0x0003;
    b.conf().timezone = -420;
    b.conf().gyro = false;
    b.conf().accel_full_scale = true;
    b.conf().mag_set_reset = 2;
    b.conf().temperature_sensor = 0x0101;  // the low byte counts
    b.conf().decimation_bypass = true;
    b.add_samples(250, kV1StartSync);  // 14 bytes a sample: seven blocks of 34 and one of 12
    LogCapture log;
    const ReadResult r = read_info(b.build(), 7, 0x5A);
    ASSERT_EQ(r.status, WMTK_OK);
    const wmtk_device_info_t& d = r.info->device_info;
    EXPECT_STREQ(d.sd_file_version, "WMTK0007");
    EXPECT_EQ(d.data_mode, DATA_MODE_LOGGED);
    EXPECT_EQ(d.device_id, 0x01020304u);
    EXPECT_EQ(d.hardware_id, 0x0107u);
    // The rate is never set here, so 128 Hz is the builder's default.
    EXPECT_EQ(d.sample_rate, 128);
    EXPECT_EQ(d.decimation_factor, 5u);
    EXPECT_TRUE(d.time_good_flag);
    EXPECT_STREQ(d.firmware_version_string1, "monitor 1.4.2");
    EXPECT_STREQ(d.firmware_version_string2, "2016-11-01-12:00:00");
    EXPECT_STREQ(d.firmware_version_string3, "radio 3.1");
    EXPECT_STREQ(d.case_id, "SI-000042");
    EXPECT_STREQ(d.device_label, "Conf label");  // the CONF block follows the header
    EXPECT_EQ(d.timezone, -420);
    EXPECT_TRUE(d.accelerometer_enabled_flag);
    EXPECT_FALSE(d.gyroscope_enabled_flag);
    EXPECT_TRUE(d.magnetometer_enabled_flag);
    EXPECT_TRUE(d.sd_card_enabled_flag);
    EXPECT_TRUE(d.enable_wireless);
    EXPECT_TRUE(d.accelerometer_full_scale_flag);
    EXPECT_EQ(d.magnetometer_set_reset, CONFIG_MAG_SET_RESET_SINGLE);
    EXPECT_EQ(d.selected_temperature_sensor, 1);
    EXPECT_TRUE(d.decimation_bypass_flag);
    EXPECT_EQ(d.wireless_protocol, WIRELESS_PROTO_STREAM);
    EXPECT_EQ(d.recording_mode, RECORDING_MODE_STREAMING);
    // Version 6 is the builder's default factory blob, since this recording carries no user
    // calibration that replaces it.
    EXPECT_EQ(d.calibration_version_number, 6u);
    const V1Blob factory = v1_calibration_blob(6);
    EXPECT_EQ(std::memcmp(d.calibration_binary_blob, factory.data(), factory.size()), 0);
    // Fields the reader does not name keep what the caller put there.
    EXPECT_EQ(d.user_calibration_version_number, 0x5A5A5A5Au);
    EXPECT_EQ(d.user_calibration_binary_blob[0], 0x5A);

    // 34 samples of 14 bytes fit one block of 512, and 250 = 7 × 34 + 12.
    EXPECT_EQ(b.full_block_samples(), 34u);
    EXPECT_EQ(r.info->num_samples, 250);
    EXPECT_EQ(r.info->start_sync_count, kV1StartSync);
    // At 128 Hz each sample is 20 sync counts, 2560 / 128, so 250 samples span 5000 counts.
    EXPECT_EQ(r.info->end_sync_count - r.info->start_sync_count, 20u * 250);
    EXPECT_EQ(r.info->epoch_time_offset_us, 0u);
    // Both durations agree: 5000 counts / 2560 = 1.953125 s and 250 samples / 128 Hz = 1.953125 s.
    EXPECT_NE(log.text().find("Sync duration: 1.953125 s, Sample duration: 1.953125 s\n"), std::string::npos);
}

TEST(V1RecordingInfo, Version0007SpanFollowsTheRateAndTheBlockArithmetic) {
    struct Case {
        uint16_t rate;
        uint32_t samples;
        int status;
        int num_samples;
        uint64_t span;
    };
    const Case cases[] = {
        {128, 24, WMTK_FILE_ERROR, 0, 0},      // 13 blocks: one DATA block is not enough
        {128, 24 + 10, WMTK_OK, 34, 20 * 34},  // 14 blocks: first block's count + last block's
        {128, 24 * 10 + 7, WMTK_OK, 247, 20 * 247},
        {64, 24 * 10 + 7, WMTK_OK, 247, 40 * 247},
        {2560, 48, WMTK_OK, 48, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.samples << " samples");
        V1RecordingBuilder b(7);
        b.header().sample_rate = c.rate;
        b.add_samples(c.samples, kV1StartSync);
        const ReadResult r = read_info(b.build(), 7);
        ASSERT_EQ(r.status, c.status);
        // Refused rows check only the status, since their num_samples and span columns are zero.
        if (c.status != WMTK_OK) continue;
        EXPECT_EQ(r.info->num_samples, c.num_samples);
        EXPECT_EQ(r.info->end_sync_count - r.info->start_sync_count, c.span);
    }
}

TEST(V1RecordingInfo, Versions0005And0006) {
    for (int version : {5, 6}) {
        SCOPED_TRACE(version);
        V1RecordingBuilder b(version);
        b.conf().timezone = -420;
        b.conf().wireless = false;
        // The header label is set only to show that the label comes from the CONF block instead.
        b.header().label = "not read here";
        b.add_samples(48, kV1StartSync);  // two blocks of 24; the last starts at S + 480
        LogCapture log;
        const ReadResult r = read_info(b.build(), version, 0x5A);
        ASSERT_EQ(r.status, WMTK_OK);
        const wmtk_device_info_t& d = r.info->device_info;
        EXPECT_STREQ(d.sd_file_version, version == 5 ? "WMTK0005" : "WMTK0006");
        EXPECT_EQ(d.timezone, -420);
        EXPECT_STREQ(d.device_label, "Conf label");
        EXPECT_STREQ(d.case_id, "SI-000042");
        EXPECT_EQ(d.recording_mode, RECORDING_MODE_LOGGING);
        EXPECT_EQ(std::memcmp(d.calibration_binary_blob, v1_calibration_blob(6).data(), kV1BlobSize), 0);
        EXPECT_EQ(d.calibration_version_number, 0x5A5A5A5Au);  // not written by these readers
        // These readers do not count samples, so num_samples keeps the 0x5A pre-fill.
        EXPECT_EQ(r.info->num_samples, 0x5A5A5A5A);
        EXPECT_EQ(r.info->start_sync_count, kV1StartSync);
        const uint64_t last_block_sync = kV1StartSync + 480;
        // The end is the last block's start plus 23 steps of 20, the time of its 24th sample.
        EXPECT_EQ(r.info->end_sync_count, last_block_sync + 460);
        // Only the 0005 reader is expected to print both lines; the 0006 reader stays quiet.
        const bool chatty = log.text().find("Block type: WMTK0005\n") != std::string::npos &&
                            log.text().find("Successfully read file info\n") != std::string::npos;
        EXPECT_EQ(chatty, version == 5);
    }
}

// With the radio off the mode is logging whatever the protocol; with it on, protocol 1 gives
// streaming and 5 gives mesh.
TEST(V1RecordingInfo, RecordingModeFollowsTheRadioSettings) {
    struct Case {
        bool wireless;
        uint32_t protocol;
        wmtk_monitor_recording_mode_t mode;
    };
    const Case cases[] = {
        {false, 1, RECORDING_MODE_LOGGING}, {true, 1, RECORDING_MODE_STREAMING}, {true, 5, RECORDING_MODE_MESH}};
    for (const Case& c : cases) {
        V1RecordingBuilder b(7);
        b.conf().wireless = c.wireless;
        b.conf().wireless_protocol = c.protocol;
        b.add_samples(48, kV1StartSync);
        const ReadResult r = read_info(b.build(), 7);
        ASSERT_EQ(r.status, WMTK_OK);
        EXPECT_EQ(r.info->device_info.recording_mode, c.mode);
    }
}

TEST(V1RecordingInfo, UserCalibrationReplacesTheFactoryOneFromVersion5) {
    struct Case {
        const char* name;
        V1Blob user;
        bool replaces;
        uint32_t version;
    };
    // Only a version 5 user blob replaces the factory one; a version 4 or erased user blob leaves
    // the factory blob and its version 6.
    const Case cases[] = {
        {"version 4", v1_calibration_blob_v4(), false, 6},
        {"version 5", v1_calibration_blob(5), true, 5},
        {"erased", v1_erased_blob(), false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1RecordingBuilder b(7);
        b.user_calibration(c.user);
        b.add_samples(48, kV1StartSync);
        const ReadResult r = read_info(b.build(), 7);
        ASSERT_EQ(r.status, WMTK_OK);
        // When the user blob is not taken, the builder's factory blob of version 6 must still be
        // in the record.
        const V1Blob& expected = c.replaces ? c.user : v1_calibration_blob(6);
        EXPECT_EQ(std::memcmp(r.info->device_info.calibration_binary_blob, expected.data(), kV1BlobSize), 0);
        EXPECT_EQ(r.info->device_info.calibration_version_number, c.version);
    }
}

TEST(V1RecordingInfo, ErasedFactoryCalibrationIsReadWithAnUnusableVersion) {
    V1RecordingBuilder b(7);
    b.calibration(v1_erased_blob());
    b.add_samples(48, kV1StartSync);
    const ReadResult r = read_info(b.build(), 7);
    ASSERT_EQ(r.status, WMTK_OK);
    const uint32_t version = r.info->device_info.calibration_version_number;
    // Only the range 4 to 6 is refused here, so the test holds for any version the reader gives an
    // erased blob outside it.
    EXPECT_TRUE(version < 4 || version > 6) << version;
}

TEST(V1RecordingInfo, FullTextFieldsKeepFifteenCharactersAndATerminator) {
    for (int version : {5, 7}) {
        SCOPED_TRACE(version);
        V1RecordingBuilder b(version);
        // Sixteen characters are given and fifteen come back, the sixteenth byte being the
        // terminator.
        b.header().case_id = "ABCDEFGHIJKLMNOP";
        b.header().label = "header-label-16!";
        b.conf().label = "conf--label--16!";
        b.header().firmware1 = std::string(128, 'f');
        b.add_samples(48, kV1StartSync);
        // The 'X' fill would show as trailing characters if a reader failed to write the
        // terminator.
        const ReadResult r = read_info(b.build(), version, 'X');
        ASSERT_EQ(r.status, WMTK_OK);
        EXPECT_STREQ(r.info->device_info.case_id, "ABCDEFGHIJKLMNO");
        EXPECT_STREQ(r.info->device_info.device_label, "conf--label--16");
        EXPECT_EQ(std::string(r.info->device_info.firmware_version_string1), std::string(128, 'f'));
    }
    // Without a CONF block the 0007 reader refuses the recording: the record's bytes ('X') are
    // never taken for the enable flags.
    V1RecordingBuilder b(7);
    b.add_samples(48, kV1StartSync);
    std::vector<uint8_t> bytes = b.build();
    // The four tag bytes at the start of block 11 are overwritten, so the reader no longer finds a
    // CONF block there.
    v1_put_block_field(bytes, 11, 0, 0x4B4E554A, 4);  // CONF renamed
    EXPECT_EQ(read_info(bytes, 7, 'X').status, WMTK_FILE_ERROR);
}

// Damaged and unusual recordings: each is refused or read as the block layout says, never crashes.
TEST(V1RecordingInfo, CorruptRecordings) {
    // 106 samples, four blocks of 24 plus a last one of 10; the version defaults to 7.
    const auto base = [](int version = 7) {
        V1RecordingBuilder b(version);
        b.add_samples(24 * 4 + 10, kV1StartSync);
        return b;
    };
    struct Case {
        const char* name;
        int version;
        std::function<std::vector<uint8_t>()> make;
        int status;
        const char* log;
    };
    // A first DATA block whose count is damaged holds the 24 samples its neighbour's time leaves it:
    // 106 samples over as many sample intervals (without the block, 82 from 480 sync counts later).
    const char* const kMendedSpan = "Sync duration: 0.828125 s, Sample duration: 0.828125 s\n";
    const Case cases[] = {
        {"rate 0", 7,
         [&] {
             auto b = base();
             b.header().sample_rate = 0;
             return b.build();
         },
         WMTK_FILE_ERROR, "Header sample rate 0 Hz is out of range"},
        {"rate 3000", 7,
         [&] {
             auto b = base();
             b.header().sample_rate = 3000;
             return b.build();
         },
         WMTK_FILE_ERROR, "Header sample rate 3000 Hz is out of range"},
        {"0005 with rate 0", 5,
         [&] {
             // The 0005 reader does not check the rate, so rate 0 is read without complaint.
             auto b = base(5);
             b.header().sample_rate = 0;
             return b.build();
         },
         WMTK_OK, "Successfully read file info\n"},
        {"first DATA count 0", 7,
         [&] {
             auto bytes = base().build();
             // The two-byte sample count at offset 16 of block 12 is zeroed.
             v1_put_block_field(bytes, 12, 16, 0, 2);
             return bytes;
         },
         WMTK_OK, kMendedSpan},
        {"first DATA count 241", 7,
         [&] {
             auto bytes = base().build();
             v1_put_block_field(bytes, 12, 16, 241, 2);
             return bytes;
         },
         WMTK_OK, kMendedSpan},
        {"erased last block", 7,
         [&] {
             auto bytes = base().build();
             // Block 16, the last DATA block holding the final 10 samples, is erased.
             v1_erase_block(bytes, 16);
             return bytes;
         },
         WMTK_OK, "Sync duration: 0.750000 s, Sample duration: 0.750000 s\n"},
        {"no DATA block", 7,
         [] {
             V1RecordingBuilder b(7);
             // The builder adds its leading blocks, then only two JUNK blocks follow, so no block
             // holds samples.
             b.add_block(v1_tagged_block("JUNK")).add_block(v1_tagged_block("JUNK"));
             return b.build();
         },
         WMTK_FILE_ERROR, "Unable to read from data file\n"},
        {"100-byte file", 7,
         [&] {
             auto bytes = base().build();
             // 100 bytes is less than one 512-byte block.
             bytes.resize(100);
             return bytes;
         },
         WMTK_FILE_ERROR, "is refused: its header block cannot be read whole\n"},
        {"100-byte 0005 file", 5,
         [&] {
             auto bytes = base(5).build();
             bytes.resize(100);
             return bytes;
         },
         WMTK_FILE_ERROR, "Error reading last block from file\n"},
        {"header only", 7,
         [&] {
             auto bytes = base().build();
             // Exactly one block of 512 bytes is kept, the header, so no further block can be
             // read.
             bytes.resize(512);
             return bytes;
         },
         WMTK_FILE_ERROR, "Unable to read from data file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // An empty expected text would match any log, because find of an empty string always
        // succeeds.
        ASSERT_STRNE(c.log, "") << "an empty line is found in any log";
        const ReadResult r = read_info(c.make(), c.version);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        const std::string name = c.name;
        if (name == "erased last block") {
            // An erased block is no DATA block: it counts no samples.
            EXPECT_EQ(r.info->num_samples, 4 * 24);
            // 96 samples at 20 counts each give an end 1920 counts after the start, 0.75 s at 2560
            // counts a second.
            EXPECT_EQ(r.info->end_sync_count, kV1StartSync + 20 * 4 * 24);
        } else if (name.starts_with("first DATA count")) {
            // The next block's time says how many samples the first one holds.
            EXPECT_EQ(r.info->num_samples, 4 * 24 + 10);
            // The start still comes from the first DATA block's own sync value; only its count is
            // derived.
            EXPECT_EQ(r.info->start_sync_count, kV1StartSync);
        }
    }
}

TEST(V1RecordingInfo, UnknownBlocksAmongTheLeadingBlocksAreSkipped) {
    V1RecordingBuilder b(7);
    b.conf().timezone = 60;
    b.add_samples(24 * 3, kV1StartSync);
    std::vector<uint8_t> bytes = b.build();
    // A block tagged JUNK and filled with 0x33 is one the 0007 reader does not know.
    const V1Block junk = v1_tagged_block("JUNK", 0x33);
    bytes.insert(bytes.begin() + 6 * kV1Block, junk.begin(), junk.end());  // between CAL4 and UCD0
    const ReadResult r = read_info(bytes, 7);
    ASSERT_EQ(r.status, WMTK_OK);
    // The timezone and calibration version are still found, so the reader went on past the extra
    // block.
    EXPECT_EQ(r.info->device_info.timezone, 60);
    EXPECT_EQ(r.info->device_info.calibration_version_number, 6u);
    EXPECT_EQ(r.info->start_sync_count, kV1StartSync);
}

TEST(V1RecordingInfo, TrailingBytesAreIgnoredWithAWarning) {
    for (int version : {5, 7}) {
        SCOPED_TRACE(version);
        V1RecordingBuilder b(version);
        b.add_samples(24 * 3 + 5, kV1StartSync);
        std::vector<uint8_t> bytes = b.build();
        // The unchanged file is read first as the reference record.
        const ReadResult whole = read_info(bytes, version);
        bytes.resize(bytes.size() + 100, 0x77);
        // The longer file is read by hand rather than through read_info, so that its path is at
        // hand for the expected warning.
        TempFile file(bytes);
        // make_unique value-initializes the record to zeros, the same start as read_info's default
        // fill of 0, so both records begin alike.
        ReadResult longer{0, std::make_unique<wmtk_recording_info_t>()};
        LogCapture log;
        FILE* f = std::fopen(file.path(), "rb");
        longer.status = reader_for(version)(f, longer.info.get());
        std::fclose(f);
        ASSERT_EQ(whole.status, WMTK_OK);
        ASSERT_EQ(longer.status, WMTK_OK);
        // The whole record must match byte for byte: the 100 extra bytes change nothing that was
        // read.
        EXPECT_EQ(std::memcmp(whole.info.get(), longer.info.get(), sizeof(wmtk_recording_info_t)), 0);
        // The warning names the file it is about ("WMTK0007" counts to its last whole sample).
        EXPECT_TRUE(log.contains(std::string(":WRN: Recording '") + file.path() +
                                 "' ends in 100 bytes past its last whole " + (version == 7 ? "sample" : "block") +
                                 "; they are ignored\n"))
            << log.text();
    }
}

TEST(V1RecordingInfo, RetiredConvertersRefuseWithoutTouchingAnything) {
    using Converter = int (*)(FILE*, wmtk_device_info_t*, FILE*, hid_t, bool, bool, bool);
    const Converter converters[] = {wmtk_convert_raw_old,  wmtk_convert_raw_0000a, wmtk_convert_raw_0000,
                                    wmtk_convert_raw_0001, wmtk_convert_raw_0002,  wmtk_convert_raw_0003};
    auto info = std::make_unique<wmtk_device_info_t>();
    std::memset(info.get(), 0x5A, sizeof *info);
    for (Converter convert : converters) {
        // Null files and a zero hid_t are passed, since these converters refuse before using any
        // argument.
        EXPECT_EQ(convert(nullptr, info.get(), nullptr, 0, true, true, true), WMTK_FILE_ERROR);
    }
    // The 0x5A pattern left in device_id shows that none of the six converters wrote to the
    // record.
    EXPECT_EQ(info->device_id, 0x5A5A5A5Au);
}

}  // namespace
}  // namespace wmtk_test
