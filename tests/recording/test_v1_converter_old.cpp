// Converters of the older first-generation formats, called directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hdf5.h>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

struct OldRun {
    int status = -1;
    std::string path;  // of the recording, for the lines that name it
    std::string csv;
    wmtk_device_info_t info{};
    // The information read of the same recording ("WMTK0005" and "WMTK0006"): its status and rate.
    int info_status = -1;
    uint32_t info_rate = 0;
    int lines() const {
        int n = 0;
        for (char c : csv) n += c == '\n';
        return n;
    }
};

// Without `caller`, no caller calibration: older than any the recordings stored.
OldRun run_old(int version, const std::vector<uint8_t>& bytes, const V1Blob* caller = nullptr,
               uint32_t caller_version = 0) {
    OldRun r;
    TempFile file(bytes);
    r.path = file.path();
    FILE* in = std::fopen(file.path(), "rb");
    char* text = nullptr;
    std::size_t size = 0;
    FILE* csv = open_memstream(&text, &size);
    r.info.calibration_version_number = version == 4 ? 0 : 4;
    if (caller != nullptr) {
        std::memcpy(r.info.calibration_binary_blob, caller->data(), kV1BlobSize);
        r.info.calibration_version_number = caller_version;
    }
    wmtk_progress_t progress{};
    switch (version) {
        case 4: r.status = wmtk_convert_raw_0004(in, &r.info, csv, 0, true, true, true, false, ',', 1); break;
        case 5:
            r.status = wmtk_convert_raw_0005(in, &r.info, csv, 0, true, true, true, false, ',', &progress, 1);
            break;
        default: r.status = wmtk_convert_raw_0006(in, &r.info, csv, 0, true, true, true, false, ',', &progress, 1);
    }
    std::fclose(in);
    std::fclose(csv);
    if (version != 4) {
        wmtk_recording_info_t read{};
        r.info_status = wmtk_read_raw_file_info(file.path(), &read);
        r.info_rate = read.device_info.sample_rate;
    }
    r.csv.assign(text, size);
    std::free(text);
    return r;
}

std::vector<uint8_t> old_recording(int version, uint32_t samples) {
    V1RecordingBuilder b(version);
    b.header().calibration_version = 5;
    b.calibration(v1_calibration_blob(5));
    b.add_samples(samples, S);
    return b.build();
}

TEST(V1OldConverters, EveryRecordOnceWithTheRecordingsCalibration) {
    for (const int version : {5, 6}) {
        LogCapture log;
        const OldRun r = run_old(version, old_recording(version, 100));
        ASSERT_EQ(r.status, WMTK_OK) << version;
        EXPECT_EQ(r.lines(), 1 + 100) << version;  // header line and one row a record
        EXPECT_NE(r.csv.find("," + std::to_string(S + 20 * 99) + ","), std::string::npos);
        EXPECT_EQ(r.info.calibration_version_number, 5u);
        EXPECT_TRUE(log.contains("Successfully converted file\n"));
        // "WMTK0005" labels the sensor with its case id.
        EXPECT_STREQ(r.info.device_label, version == 5 ? "SI-000042" : "Conf label");
    }
}

TEST(V1OldConverters, BlocksBeyondTheRecordBufferAreRefused) {
    for (const int version : {5, 6}) {
        std::vector<uint8_t> bytes = old_recording(version, 48);
        v1_put_block_field(bytes, 7, 16, 81, 2);
        LogCapture log;
        const OldRun r = run_old(version, bytes);
        EXPECT_EQ(r.status, WMTK_BUFFER_VALIDATION) << version;
        EXPECT_EQ(r.lines(), 0) << version;  // nothing of the block was read
    }
}

// In these formats a sample's time does not depend on the header's rate (20 sync counts a
// sample). A rate no sensor records at (0, or above 2560 Hz, as a damaged header gives) converts
// every sample at the formats' own 128 Hz with one warning naming the file and the rate: the
// filters and the orientation tracker get the samples' true spacing, so the rows are those of the
// same recording whose header says 128 Hz. A rate in range is taken as the header gives it. The
// information read reports the rate the conversion uses. The
// header block is repeated after the samples (as a recording appended to this one would bring it):
// the warning is still said once.
TEST(V1OldConverters, AHeaderRateNoSensorHasConvertsAtTheFormatsRate) {
    struct Case {
        uint32_t rate;
        bool in_range;
    };
    const Case cases[] = {{0, false}, {1, true}, {2560, true}, {2561, false}, {33152, false}, {65535, false}};
    const auto recording = [](int version, uint32_t rate) {
        std::vector<uint8_t> bytes = old_recording(version, 48);
        v1_put_block_field(bytes, 0, 16, rate, 2);
        bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + kV1Block);
        return bytes;
    };
    for (const int version : {5, 6}) {
        const OldRun at_128 = run_old(version, recording(version, 128));
        ASSERT_EQ(at_128.status, WMTK_OK);
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << version << " at " << k.rate << " Hz");
            LogCapture log;
            const OldRun r = run_old(version, recording(version, k.rate));
            ASSERT_EQ(r.status, WMTK_OK) << log.text();
            EXPECT_EQ(r.lines(), 1 + 48);
            EXPECT_NE(r.csv.find("," + std::to_string(S + 20 * 47) + ","), std::string::npos);
            EXPECT_TRUE(log.contains("Successfully converted file\n"));
            EXPECT_EQ(r.info_status, WMTK_OK);
            EXPECT_EQ(r.info_rate, r.info.sample_rate);
            if (k.in_range) {
                EXPECT_EQ(r.info.sample_rate, k.rate);
                EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
                continue;
            }
            EXPECT_EQ(r.info.sample_rate, 128);
            EXPECT_EQ(r.csv, at_128.csv);
            EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
            EXPECT_TRUE(log.contains(":WRN: Recording '" + r.path + "': its header's sample rate " +
                                     std::to_string(k.rate) +
                                     " Hz is out of range (1 to 2560 Hz); its samples are 20 sync counts apart, so "
                                     "it is converted at 128 Hz\n"))
                << log.text();
        }
    }
}

// "WMTK0004" stores a rate code: one that names no rate converts at 128 Hz in the same way, with
// one warning naming the file and the code; a code in the table gives its rate.
TEST(V1OldConverters, Version0004RateCodeOfNoRateConvertsAt128Hz) {
    const OldRun at_128 = run_old(4, v1_recording_0004());
    ASSERT_EQ(at_128.status, WMTK_OK);
    for (const uint32_t code : {3u, 10u, 255u}) {
        SCOPED_TRACE(::testing::Message() << "rate code " << code);
        std::vector<uint8_t> bytes = v1_recording_0004();
        v1_put_block_field(bytes, 0, 12, code, 1);
        LogCapture log;
        const OldRun r = run_old(4, bytes);
        ASSERT_EQ(r.status, WMTK_OK) << log.text();
        EXPECT_EQ(r.lines(), 1 + 10);
        if (code == 3) {
            EXPECT_EQ(r.info.sample_rate, 64);
            EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
            continue;
        }
        EXPECT_EQ(r.info.sample_rate, 128);
        EXPECT_EQ(r.csv, at_128.csv);
        EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
        EXPECT_TRUE(log.contains(":WRN: Recording '" + r.path + "': its header's rate code " + std::to_string(code) +
                                 " names no sample rate; its samples are 20 sync counts apart, so it is converted at "
                                 "128 Hz\n"))
            << log.text();
    }
}

// The hand-made "WMTK0004" recording, its gyroscope off in its one DATA block.
TEST(V1OldConverters, Version0004TakesItsFlagsFromEachBlock) {
    const V1Blob blob = v1_calibration_blob_v4();
    const OldRun r = run_old(4, v1_recording_0004());
    ASSERT_EQ(r.status, WMTK_OK);
    EXPECT_EQ(r.lines(), 1 + 10);
    EXPECT_STREQ(r.info.case_id, "SI-000042");
    EXPECT_STREQ(r.info.device_label, "SI-000042");
    EXPECT_EQ(r.info.sample_rate, 128);
    EXPECT_TRUE(r.info.accelerometer_enabled_flag);
    EXPECT_FALSE(r.info.gyroscope_enabled_flag);
    EXPECT_TRUE(r.info.magnetometer_enabled_flag);
    EXPECT_EQ(std::memcmp(r.info.calibration_binary_blob, blob.data(), 2048), 0);
}

// The recording's calibration is taken only when each of its pieces was read. Where the caller's
// is older than the header's, a damaged CAL tag refuses the recording before anything is written;
// where the caller's is used, the hole does not matter.
TEST(V1OldConverters, TheRecordingsCalibrationIsUsedOnlyWhole) {
    struct Case {
        int version;
        std::vector<int> damaged;  // blocks whose tag is damaged
        bool caller_used;          // the caller's calibration is not older than the header's
        const char* missing;       // what the refusal names
    };
    const Case cases[] = {
        {5, {2}, false, "block CAL1"}, {5, {2, 4}, false, "blocks CAL1, CAL3"},
        {6, {1}, false, "block CAL0"}, {6, {5}, false, "block CAL4"},
        {4, {1}, false, "block CAL0"}, {4, {4}, false, "block CAL3"},  // the last piece, a block that starts with 0
        {5, {2}, true, nullptr},       {6, {5}, true, nullptr},
        {4, {2}, true, nullptr},
    };
    const V1Blob caller_v5 = v1_calibration_blob(5);
    const V1Blob caller_v4 = v1_calibration_blob_v4();
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << k.version << ", block " << k.damaged.front()
                                          << (k.caller_used ? ", the caller's calibration" : ""));
        std::vector<uint8_t> bytes = k.version == 4 ? v1_recording_0004() : old_recording(k.version, 48);
        for (int block : k.damaged) v1_put_block_field(bytes, block, 0, 0xFFFFFFFF, 4);
        // The headers say version 4 ("WMTK0004") or 5: a caller's of that version is not older.
        const V1Blob& caller = k.version == 4 ? caller_v4 : caller_v5;
        const uint32_t caller_version = k.version == 4 ? 4 : 5;
        LogCapture log;
        const OldRun r = k.caller_used ? run_old(k.version, bytes, &caller, caller_version) : run_old(k.version, bytes);
        if (k.caller_used) {
            ASSERT_EQ(r.status, WMTK_OK);
            EXPECT_EQ(r.lines(), 1 + (k.version == 4 ? 10 : 48));
            EXPECT_EQ(std::memcmp(r.info.calibration_binary_blob, caller.data(), kV1BlobSize), 0);
            EXPECT_EQ(log.count(":ERR: ") + log.count(":WRN: "), 0) << log.text();
            continue;
        }
        EXPECT_EQ(r.status, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
        EXPECT_TRUE(r.csv.empty());
        EXPECT_EQ(log.count(":ERR: "), 1) << log.text();
        const std::string whole = k.version == 4 ? "the header and CAL0 to CAL3" : "CAL0 to CAL4";
        EXPECT_TRUE(log.contains(":ERR: Recording '" + r.path + "' is refused: its factory calibration lacks " +
                                 k.missing + " (" + whole + " make it whole)\n"))
            << log.text();
        EXPECT_FALSE(log.contains("Successfully converted file"));
    }
}

// A write that fails part-way is the converter's result: a CSV stream that refuses every write,
// an HDF5 file opened read-only.
TEST(V1OldConverters, AFailedWriteIsTheResult) {
    for (const int version : {5, 6}) {
        for (const bool hdf : {false, true}) {
            TempFile file(old_recording(version, 100));
            TempFile scratch({});
            FILE* in = std::fopen(file.path(), "rb");
            FILE* csv = hdf ? nullptr : std::fopen(scratch.path(), "rb");  // writes fail
            hid_t h5 = 0;
            if (hdf) {
                const hid_t created = H5Fcreate(scratch.path(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
                H5Fclose(created);
                h5 = H5Fopen(scratch.path(), H5F_ACC_RDONLY, H5P_DEFAULT);
            }
            wmtk_device_info_t info{};
            info.calibration_version_number = 4;
            wmtk_progress_t progress{};
            LogCapture log;
            const int status =
                version == 5 ? wmtk_convert_raw_0005(in, &info, csv, h5, true, true, true, false, ',', &progress, 1)
                             : wmtk_convert_raw_0006(in, &info, csv, h5, true, true, true, false, ',', &progress, 1);
            EXPECT_NE(status, WMTK_OK) << version << (hdf ? " hdf" : " csv");
            EXPECT_FALSE(log.contains("Successfully converted file\n")) << version;
            std::fclose(in);
            if (csv != nullptr) std::fclose(csv);
            if (h5 > 0) H5Fclose(h5);
        }
    }
}

TEST(V1OldConverters, NullArgumentsAreRefused) {
    wmtk_device_info_t info{};
    EXPECT_EQ(wmtk_convert_raw_0006(nullptr, &info, nullptr, 0, true, true, true, false, ',', nullptr, 1),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_convert_raw_0004(stdin, nullptr, nullptr, 0, true, true, true, false, ',', 1),
              WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk_test
