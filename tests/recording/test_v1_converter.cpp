// The first-generation converter on recordings made by the builder: the window in both outputs,
// buttons, the record buffer and block bounds, temperature, calibration choice, configuration,
// timestamps and the refused recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/convert/data_app_v1_convert.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_conversion_support.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

uint64_t cell_u64(const std::vector<std::string>& row, int column) { return std::stoull(row.at(column)); }
double cell_double(const std::vector<std::string>& row, int column) { return std::stod(row.at(column)); }

// A recording of `samples` samples at 128 Hz, all sensors, 24 a block.
V1RecordingBuilder recording(uint32_t samples) {
    V1RecordingBuilder b(7);
    b.add_samples(samples, S);
    return b;
}

TEST(V1Converter, WholeRecordingGivesEverySampleOnceInBothOutputs) {
    hdf_test::scratch_dir dir;
    V1RecordingBuilder b = recording(250);  // ten full blocks and one of 10
    V1ConvertOptions o;
    o.hdf_path = dir.file("whole.h5");
    wmtk_progress_t progress{};
    o.progress = &progress;
    const V1Conversion c = run_v1_conversion(b.build(), o);
    ASSERT_EQ(c.status, WMTK_OK);
    ASSERT_EQ(c.rows.size(), 250u);
    const int sync = c.column("Sync Count");
    const int number = c.column("Sample Count");
    ASSERT_GE(sync, 0);
    ASSERT_GE(number, 0);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        ASSERT_EQ(cell_u64(c.rows[i], sync), S + 20 * i) << i;
        ASSERT_EQ(cell_u64(c.rows[i], number), i) << i;
    }
    EXPECT_DOUBLE_EQ(progress.percent_complete, 100.0);
    EXPECT_STREQ(c.info->sd_file_version, "WMTK0007");
    EXPECT_EQ(c.info->data_mode, DATA_MODE_LOGGED);
    hdf_test::expect_h5py(o.hdf_path,
                          "g = h5py.File(path, 'r')['SI-000042']\n"
                          "s = g['SyncValue'][:]\n"
                          "assert len(s) == 250, len(s)\n"
                          "assert (s == " +
                              std::to_string(S) +
                              " + 20 * np.arange(250, dtype=np.uint64)).all()\n"
                              "assert g['Calibrated/Accelerometers'].shape == (250, 3)\n");
}

// Windows cut in a block: HDF5 rows from the sample at or before the start, CSV rows from the
// first sample inside the window; both end at the last sample at or before the end.
TEST(V1Converter, WindowsCutBothOutputsAtTheirSamples) {
    struct Case {
        uint64_t start, end;
        uint64_t hdf_first, csv_first, last;  // sample indices
    } cases[] = {
        {S + 20 * 30 + 7, S + 20 * 100 + 3, 30, 31, 100},  // start between two samples, several blocks
        {S + 20 * 51 + 5, S + 20 * 58 + 5, 51, 52, 58},    // start and end inside block 2
        {S + 20 * 48, S + 20 * 71, 48, 48, 71},            // exactly one whole block
    };
    for (const Case& k : cases) {
        hdf_test::scratch_dir dir;
        V1ConvertOptions o;
        o.hdf_path = dir.file("window.h5");
        o.sync_start = k.start;
        o.sync_end = k.end;
        const V1Conversion c = run_v1_conversion(recording(250).build(), o);
        ASSERT_EQ(c.status, WMTK_OK);
        const int sync = c.column("Sync Count");
        ASSERT_EQ(c.rows.size(), k.last - k.csv_first + 1) << k.start - S;
        EXPECT_EQ(cell_u64(c.rows.front(), sync), S + 20 * k.csv_first);
        EXPECT_EQ(cell_u64(c.rows.back(), sync), S + 20 * k.last);
        EXPECT_EQ(cell_u64(c.rows.front(), c.column("Sample Count")), 0u);
        hdf_test::expect_h5py(o.hdf_path,
                              "s = h5py.File(path, 'r')['SI-000042/SyncValue'][:]\n"
                              "first, last = " +
                                  std::to_string(S + 20 * k.hdf_first) + ", " + std::to_string(S + 20 * k.last) +
                                  "\n"
                                  "assert s[0] == first and s[-1] == last, (s[0], s[-1])\n"
                                  "assert (np.diff(s) == 20).all() and len(s) == (last - first) // 20 + 1\n");
    }
}

TEST(V1Converter, LastBlocksOfTheRecordingReadAsReleased) {
    V1RecordingBuilder b(7);
    b.motion([](uint64_t) {
        V1RawSample s;
        s.button = true;
        return s;
    });
    b.add_samples(24 * 10, S);  // 10 blocks of 24 at 128 Hz: q = 128 / 24 = 5
    const V1Conversion c = run_v1_conversion(b.build());
    ASSERT_EQ(c.status, WMTK_OK);
    const int button = c.column("Button Status");
    ASSERT_EQ(c.rows.size(), 240u);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const bool released_block = i / 24 >= 4;  // the last q + 1 = 6 blocks
        ASSERT_EQ(cell_u64(c.rows[i], button), released_block ? 0u : 1u) << i;
    }
}

// 81 samples with every sensor off fit the block, but the record buffer stops at 80.
TEST(V1Converter, BlocksBeyondTheRecordBufferAreRefused) {
    V1RecordingBuilder b(7);
    b.conf().accel = b.conf().gyro = b.conf().mag = false;
    V1DataOptions small;
    small.block_samples = 24;
    b.add_samples(24, S, small);
    V1DataOptions big;
    big.block_samples = 81;
    b.add_samples(81, S + 20 * 24, big);
    LogCapture log;
    V1ConvertOptions o;
    o.store_si = false;  // raw rows only: no calibration involved
    const V1Conversion c = run_v1_conversion(b.build(), o);
    EXPECT_EQ(c.status, WMTK_BUFFER_VALIDATION);
    EXPECT_TRUE(
        log.contains("Recording '" + c.path +
                     "' is refused: ERROR: buffer bounds check, block_sample_count >= WMTK_0007_MAX_RECORDS\n"));
    EXPECT_TRUE(log.contains("Error in wmtk_convert_raw_0007(), 81 "));
    EXPECT_EQ(c.rows.size(), 24u + 80u);
}

TEST(V1Converter, TemperatureWordIsDividedByTheDecimation) {
    struct Case {
        uint16_t decimation;
        bool bypass;
        double temperature;
    } cases[] = {{40, false, 190.0}, {10, false, 190.0}, {64, false, 118.0}, {40, true, 1900.0}};
    for (const Case& k : cases) {
        V1RecordingBuilder b(7);
        b.header().decimation = k.decimation;
        b.conf().decimation_bypass = k.bypass;
        b.add_samples(48, S);
        const V1Conversion c = run_v1_conversion(b.build());
        ASSERT_EQ(c.status, WMTK_OK);
        // The filtered raw temperature of a constant word is that word over the divisor.
        EXPECT_NEAR(cell_double(c.rows.back(), c.column("Raw Temperature")), k.temperature, 1e-6) << k.decimation;
    }
}

TEST(V1Converter, CalibrationChoice) {
    const V1Blob factory5 = v1_calibration_blob(5);
    const V1Blob user5 = v1_calibration_blob(5);
    V1Blob caller = v1_calibration_blob(5);
    caller[100] ^= 0x01;  // tell it apart from the recording's
    {
        // The recording's factory record of version 5: converted to version 6, its blob kept.
        V1RecordingBuilder b(7);
        b.calibration(factory5);
        b.add_samples(48, S);
        const V1Conversion c = run_v1_conversion(b.build());
        ASSERT_EQ(c.status, WMTK_OK);
        EXPECT_EQ(c.info->calibration_version_number, 6u);
        EXPECT_EQ(std::memcmp(c.info->calibration_binary_blob, factory5.data(), 2048), 0);
        EXPECT_EQ(c.info->user_calibration_version_number, 0u);
    }
    {
        // A caller's record of version 5 replaces both of the recording's.
        V1RecordingBuilder b(7);
        b.user_calibration(user5);
        b.add_samples(48, S);
        LogCapture log;
        V1ConvertOptions o;
        o.caller_blob = &caller;
        o.caller_version = 5;
        const V1Conversion c = run_v1_conversion(b.build(), o);
        ASSERT_EQ(c.status, WMTK_OK);
        EXPECT_TRUE(log.contains("Caller provided calibration so using that"));
        EXPECT_TRUE(log.contains("Using factory calibration\n"));
        EXPECT_FALSE(log.contains("Using user calibration data\n"));
        EXPECT_EQ(c.info->user_calibration_version_number, 0u);
        EXPECT_EQ(std::memcmp(c.info->calibration_binary_blob, caller.data(), 2048), 0);
        EXPECT_EQ(c.info->calibration_version_number, 6u);
    }
    {
        // The recording's user record of version 5 is used; the version stays the factory one's.
        V1RecordingBuilder b(7);
        b.user_calibration(user5);
        b.add_samples(48, S);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(b.build());
        ASSERT_EQ(c.status, WMTK_OK);
        EXPECT_TRUE(log.contains("Using user calibration data\n"));
        EXPECT_EQ(c.info->user_calibration_version_number, 5u);
        EXPECT_EQ(std::memcmp(c.info->user_calibration_binary_blob, user5.data(), 2048), 0);
        EXPECT_EQ(c.info->calibration_version_number, 6u);
    }
    {
        // An erased factory record: the header's version 4 passes the check, the compensation
        // refuses the record.
        V1RecordingBuilder b(7);
        b.calibration(v1_erased_blob());
        b.header().calibration_version = 4;
        b.add_samples(48, S);
        const V1Conversion c = run_v1_conversion(b.build());
        EXPECT_EQ(c.status, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
        EXPECT_EQ(c.info->calibration_version_number, 4u);
        EXPECT_TRUE(c.rows.empty());
    }
    {
        // A detected version outside 4 to 6 with SI output ends at the first sample, without the
        // converter's error line.
        V1RecordingBuilder b(7);
        b.calibration(v1_erased_blob());
        b.header().calibration_version = 9;
        b.add_samples(48, S);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(b.build());
        EXPECT_EQ(c.status, WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
        EXPECT_FALSE(log.contains("Error in wmtk_convert_raw_0007()"));
    }
}

TEST(V1Converter, OutputRateComesFromTheConfigurationAndTheStepFromTheHeader) {
    V1RecordingBuilder b(7);
    b.conf().output_rate_code = 3;  // 64 Hz
    b.conf().decimation_code = 2;
    b.conf().timezone = -420;
    b.add_samples(48, S);
    const V1Conversion c = run_v1_conversion(b.build());
    ASSERT_EQ(c.status, WMTK_OK);
    EXPECT_EQ(c.info->sample_rate, 64);
    EXPECT_EQ(static_cast<int>(c.info->decimation_rate), 2);
    EXPECT_EQ(c.info->timezone, -420);
    const int sync = c.column("Sync Count");
    EXPECT_EQ(cell_u64(c.rows[1], sync) - cell_u64(c.rows[0], sync), 20u);
}

// Sync values below 20,000 are taken for a damaged clock: no block rests on them. From 20,000 both
// blocks are kept; from 19,999 the first block is skipped with a line, the second (at 20,479) is
// kept; with both below, nothing is placed and the information reader refuses the recording.
TEST(V1Converter, UnlikelyTimestampsPlaceNoBlock) {
    for (const uint64_t start : {uint64_t{20000}, uint64_t{19999}, uint64_t{10000}}) {
        SCOPED_TRACE(start);
        hdf_test::scratch_dir dir;
        V1RecordingBuilder b(7);
        b.add_samples(48, start);
        LogCapture log;
        V1ConvertOptions o;
        o.hdf_path = dir.file("t.h5");
        const V1Conversion c = run_v1_conversion(b.build(), o);
        const int skipped = start == 20000 ? 0 : start == 19999 ? 1 : 2;
        EXPECT_EQ(c.info_status, skipped < 2 ? WMTK_OK : WMTK_FILE_ERROR);
        EXPECT_EQ(log.contains("holds no DATA block that can be placed"), skipped == 2) << log.text();
        EXPECT_EQ(c.status, WMTK_OK);
        ASSERT_EQ(c.rows.size(), 24u * static_cast<std::size_t>(2 - skipped));
        if (skipped < 2) {
            EXPECT_EQ(c.rows[0][static_cast<std::size_t>(c.column("Sync Count"))], skipped == 0 ? "20000" : "20479");
        }
        EXPECT_EQ(log.count("cannot be placed among its neighbours and is skipped: 24 samples lost"), skipped)
            << log.text();
    }
}

// Recordings whose header would leave the arithmetic undefined are refused before any sample,
// each with an error line naming the field.
TEST(V1Converter, RecordingsWithUnusableFieldsAreRefused) {
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
        int status;
        const char* message;
    } cases[] = {
        {"rate 0", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 16, 0, 2); }, WMTK_FILE_ERROR,
         "Header sample rate 0 Hz is out of range"},
        {"rate 2561", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 16, 2561, 2); }, WMTK_FILE_ERROR,
         "Header sample rate 2561 Hz is out of range"},
        {"decimation 0", [](std::vector<uint8_t>& r) { v1_put_block_field(r, 0, 18, 0, 2); }, WMTK_FILE_ERROR,
         "decimation factor is 0"},
        {"13 blocks", [](std::vector<uint8_t>& r) { r.resize(13 * 512); }, WMTK_FILE_ERROR, "nBlocks < 13"},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = recording(72).build();
        k.edit(bytes);
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        EXPECT_EQ(c.status, k.status) << k.what;
        EXPECT_TRUE(log.contains(k.message)) << k.what << "\n" << log.text();
        EXPECT_TRUE(log.contains("Error in wmtk_convert_raw_0007()")) << k.what;
    }
    // A decimation factor of 0 is harmless with decimation bypass.
    V1RecordingBuilder b = recording(48);
    b.header().decimation = 0;
    b.conf().decimation_bypass = true;
    EXPECT_EQ(run_v1_conversion(b.build()).status, WMTK_OK);
}

TEST(V1Converter, TextFieldsAreTerminatedAndAPartBlockAtTheEndIsIgnored) {
    V1RecordingBuilder b = recording(48);
    b.header().case_id = "ABCDEFGHIJKLMNOP";
    b.conf().label = "0123456789abcdefXYZ";
    std::vector<uint8_t> bytes = b.build();
    bytes.resize(bytes.size() + 100, 0x5A);
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes);
    ASSERT_EQ(c.status, WMTK_OK);
    EXPECT_EQ(c.rows.size(), 48u);
    EXPECT_TRUE(log.contains("past its last whole sample; they are ignored"));
    EXPECT_STREQ(c.info->case_id, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(c.info->device_label, "0123456789abcde");
    // Without the caller's record the null parameter is the only argument refusal.
    EXPECT_EQ(wmtk_convert_raw_0007(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// A still, level sensor of the known calibration: gravity on z, no rotation, level orientation.
TEST(V1Converter, StillSensorConvertsToItsSiValues) {
    V1RecordingBuilder b(7);
    b.conf().accel_full_scale = true;
    b.motion([](uint64_t) {
        V1RawSample s;
        s.temperature = 19000;                        // 1900 counts after the decimation of 10: about 20 C
        s.mag = {32768 + 2000, 32768, 32768 - 3000};  // a field north and down
        return s;
    });
    b.add_samples(128 * 20, S);  // 20 s
    LogCapture log;
    const V1Conversion c = run_v1_conversion(b.build());
    // The tracker is set up once, at the first sample.
    EXPECT_EQ(log.count("Sample rate for orientation tracker"), 1);
    ASSERT_EQ(c.status, WMTK_OK);
    ASSERT_EQ(c.rows.size(), 2560u);
    const std::vector<std::string>& last = c.rows.back();
    EXPECT_NEAR(cell_double(last, c.column("Acceleration X (m/s^2)")), 0.0, 1e-6);
    EXPECT_NEAR(cell_double(last, c.column("Acceleration Z (m/s^2)")), 9.806, 1e-6);
    EXPECT_NEAR(cell_double(last, c.column("Angular Velocity Z (rad/s)")), 0.0, 1e-6);
    // Tilt error: the angle between the body's z axis turned by the orientation and the vertical.
    double worst = 0;
    for (std::size_t i = 128; i < c.rows.size(); ++i) {
        const double w = cell_double(c.rows[i], c.column("Orientation Quaternion Scalar"));
        const double x = cell_double(c.rows[i], c.column("Orientation Quaternion X"));
        const double y = cell_double(c.rows[i], c.column("Orientation Quaternion Y"));
        const double z = cell_double(c.rows[i], c.column("Orientation Quaternion Z"));
        ASSERT_NEAR(w * w + x * x + y * y + z * z, 1.0, 1e-5) << i;
        const double zz = 1 - 2 * (x * x + y * y);
        worst = std::max(worst, std::acos(std::min(1.0, std::max(-1.0, zz))));
    }
    // Measured: 0 (the level, still input is the tracker's reference attitude); a margin for the
    // six decimals of the CSV text.
    EXPECT_LT(worst, 1e-5);
}

}  // namespace
}  // namespace wmtk_test
