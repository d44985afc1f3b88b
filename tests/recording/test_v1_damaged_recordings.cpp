// First-generation recordings that are cut or damaged: a cut last block keeps its whole samples,
// a calibration is used only when all of its blocks were read, and a DATA block skipped for its
// damaged tag is said with the samples it cost.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "recording/damage_promise.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_conversion_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

uint64_t damaged_sync_cell(const V1Conversion& c, std::size_t row) {
    return std::stoull(c.rows.at(row).at(static_cast<std::size_t>(c.column("Sync Count"))));
}

TEST(V1DamagedRecordings, ACutLastBlockKeepsItsWholeSamples) {
    struct Case {
        std::size_t removed;  // bytes cut off the end
        std::size_t rows;
        const char* warning;  // after "Recording '<path>' ", or null for none
    };
    const Case cases[] = {
        {0, 3200, nullptr},
        {1, 3200,
         "ends in a cut block at byte 74240: 8 of the 8 samples it names are whole and kept; the 319 bytes past its "
         "last whole sample are ignored\n"},
        {400, 3196, "ends in a cut block at byte 74240: 4 of the 8 samples it names are whole and kept\n"},
        {405, 3195,
         "ends in a cut block at byte 74240: 3 of the 8 samples it names are whole and kept; the 15 bytes past its "
         "last whole sample are ignored\n"},
        {480, 3192,
         "ends in a cut block at byte 74240: 0 of the 8 samples it names are whole and kept; the 32 bytes past its "
         "last whole sample are ignored\n"},
        {500, 3192, "ends in 12 bytes past its last whole sample; they are ignored\n"},
    };
    const uint64_t start = wmtk::samples::kSampleStartSync;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "without " << k.removed << " bytes");
        std::vector<uint8_t> bytes = v1_sample();
        bytes.resize(bytes.size() - k.removed);
        hdf_test::scratch_dir dir;
        V1ConvertOptions o;
        o.hdf_path = dir.file("cut.h5");
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes, o);
        ASSERT_EQ(c.info_status, WMTK_OK);
        ASSERT_EQ(c.status, WMTK_OK);
        // The information read agrees with what is converted: its count and end, one step after
        // the last sample.
        EXPECT_EQ(c.recording->num_samples, static_cast<int32_t>(k.rows));
        EXPECT_EQ(c.recording->end_sync_count, start + 20 * k.rows);
        ASSERT_EQ(c.rows.size(), k.rows);
        EXPECT_EQ(damaged_sync_cell(c, k.rows - 1), start + 20 * (k.rows - 1));
        hdf_test::expect_h5py(o.hdf_path,
                              "s = h5py.File(path, 'r')['SI-001042/SyncValue'][:]\n"
                              "assert len(s) == " +
                                  std::to_string(k.rows) + " and (np.diff(s) == 20).all(), len(s)\n");
        if (k.warning == nullptr) {
            EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
        } else {
            // Said once, by the information reader, naming the file.
            EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
            EXPECT_TRUE(log.contains(":WRN: Recording '" + c.path + "' " + k.warning)) << log.text();
        }
    }
}

// The search for button presses reads a cut last block as far as its samples are whole.
TEST(V1DamagedRecordings, ButtonSearchReachesIntoACutLastBlock) {
    // 20 Hz, temperature only (2 bytes a sample): three DATA blocks of 100 samples (5 s each), the
    // button pressed at samples 208 to 219 of the last one, which keeps 60 whole samples.
    V1RecordingBuilder b(7);
    b.header().sample_rate = 20;
    b.conf().output_rate_code = 0;
    b.conf().accel = b.conf().gyro = b.conf().mag = false;
    b.motion(v1_turning(0, [](uint64_t k) { return k >= 208 && k < 220; }));
    V1DataOptions blocks;
    blocks.block_samples = 100;
    b.add_samples(300, kV1StartSync, blocks);
    std::vector<uint8_t> bytes = b.build();
    bytes.resize(14 * kV1Block + 32 + 60 * 2);
    TempFile file(bytes);
    wmtk_recording_info_t info{};
    FILE* f = std::fopen(file.path(), "rb");
    ASSERT_EQ(wmtk_read_file_info_0007(f, &info), WMTK_OK);
    std::fclose(f);
    EXPECT_EQ(info.num_samples, 260);
    uint64_t time = 0;
    int64_t block = 0;
    ASSERT_EQ(wmtk_find_button_transition(file.path(), &info, &time, &block, 1, nullptr, 0), WMTK_OK);
    EXPECT_EQ(time, kV1StartSync + 128 * 208);
    EXPECT_EQ(block, 14);
}

// A leading block whose tag is damaged. A calibration whose blocks were not all read is never
// used: a factory calibration refuses the recording (unless the caller's replaces it), a user
// calibration leaves the factory one in use. Without its configuration block the recording is
// refused by the information reader and the converter alike, whatever calibration is given: the
// sensors it recorded, and so its samples' layout, are unknown.
TEST(V1DamagedRecordings, ALeadingBlockWithADamagedTag) {
    const V1Blob caller = v1_calibration_blob(5);
    const std::string conf_line =
        " is refused: its configuration block CONF at byte 5632 cannot be read (its tag is damaged); without it the "
        "sensors it recorded are unknown\n";
    struct Case {
        const char* what;
        std::vector<int> damaged;  // blocks whose tag is damaged
        bool with_caller;          // a calibration given for the recording
        int info_status;           // of the information reader
        int status;
        uint32_t info_version;  // the calibration version the information reader gives (0 when it refuses)
        std::string line;       // after "Recording '<path>'"; said by each call that refuses, else once
    };
    const Case cases[] = {
        {"CAL0",
         {1},
         false,
         WMTK_OK,
         WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE,
         0,
         " is refused: its factory calibration lacks block CAL0 (CAL0 to CAL4 make it whole)\n"},
        {"CAL1",
         {2},
         false,
         WMTK_OK,
         WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE,
         0,
         " is refused: its factory calibration lacks "
         "block CAL1 (CAL0 to CAL4 make it whole)\n"},
        {"CAL4",
         {5},
         false,
         WMTK_OK,
         WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE,
         0,
         " is refused: its factory calibration lacks "
         "block CAL4 (CAL0 to CAL4 make it whole)\n"},
        {"CAL1 and CAL3",
         {2, 4},
         false,
         WMTK_OK,
         WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE,
         0,
         " is refused: its factory calibration lacks blocks CAL1, CAL3 (CAL0 to CAL4 make it whole)\n"},
        {"CAL1, a calibration given",
         {2},
         true,
         WMTK_OK,
         WMTK_OK,
         0,
         ": its factory calibration lacks block CAL1; the calibration given for it is used\n"},
        {"UCD2",
         {8},
         false,
         WMTK_OK,
         WMTK_OK,
         6,
         ": its user calibration lacks block UCD2 and is not used; the factory calibration is\n"},
        {"CONF", {11}, false, WMTK_FILE_ERROR, WMTK_FILE_ERROR, 0, conf_line},
        {"CONF and CAL1, a calibration given", {2, 11}, true, WMTK_FILE_ERROR, WMTK_FILE_ERROR, 0, conf_line},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        b.user_calibration(v1_calibration_blob(5));  // whole, it would replace the factory one
        b.add_samples(48, S);
        std::vector<uint8_t> bytes = b.build();
        for (int block : k.damaged) v1_put_block_field(bytes, block, 0, 0xFFFFFFFF, 4);
        V1ConvertOptions o;
        if (k.with_caller) {
            o.caller_blob = &caller;
            o.caller_version = 5;
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes, o);
        ASSERT_EQ(c.info_status, k.info_status);
        EXPECT_EQ(c.recording->device_info.calibration_version_number, k.info_version);
        EXPECT_EQ(c.status, k.status);
        const int refusals = (k.info_status != WMTK_OK ? 1 : 0) + (k.status != WMTK_OK ? 1 : 0);
        EXPECT_EQ(log.count("Recording '" + c.path + "'" + k.line), refusals > 0 ? refusals : 1) << log.text();
        if (k.status != WMTK_OK) {
            // One line from each call says it all, before any sample.
            EXPECT_EQ(log.count(":ERR: "), refusals) << log.text();
            EXPECT_TRUE(c.rows.empty());
        } else {
            EXPECT_EQ(c.rows.size(), 48u);
            EXPECT_EQ(c.info->user_calibration_version_number, 0u);
        }
    }
}

// The information readers of the older versions report no calibration blob that is not whole.
TEST(V1DamagedRecordings, OlderReadersReportOnlyAWholeCalibration) {
    for (const int version : {5, 6}) {
        SCOPED_TRACE(version);
        V1RecordingBuilder b(version);
        b.add_samples(48, S);
        std::vector<uint8_t> bytes = b.build();
        v1_put_block_field(bytes, 2, 0, 0xFFFFFFFF, 4);  // CAL1
        TempFile file(bytes);
        auto info = std::make_unique<wmtk_recording_info_t>();
        std::memset(info.get(), 0x5A, sizeof *info);
        ASSERT_EQ(wmtk_read_raw_file_info(file.path(), info.get()), WMTK_OK);
        const std::vector<uint8_t> blob(info->device_info.calibration_binary_blob,
                                        info->device_info.calibration_binary_blob + kV1BlobSize);
        EXPECT_EQ(blob, std::vector<uint8_t>(kV1BlobSize, 0));
    }
}

// A "WMTK0005" or "WMTK0006" recording without its configuration block (block 6) is refused by
// its information reader and its converter alike.
TEST(V1DamagedRecordings, OlderVersionsWithoutTheirConfigurationAreRefused) {
    for (const int version : {5, 6}) {
        SCOPED_TRACE(version);
        V1RecordingBuilder b(version);
        b.add_samples(48, S);
        std::vector<uint8_t> bytes = b.build();
        v1_put_block_field(bytes, 6, 0, 0xFFFFFFFF, 4);
        TempFile file(bytes);
        LogCapture log;
        auto info = std::make_unique<wmtk_recording_info_t>();
        EXPECT_EQ(wmtk_read_raw_file_info(file.path(), info.get()), WMTK_FILE_ERROR);
        auto device = std::make_unique<wmtk_device_info_t>();
        device->calibration_version_number = 4;
        FILE* in = std::fopen(file.path(), "rb");
        ASSERT_NE(in, nullptr);
        const auto convert = version == 5 ? wmtk_convert_raw_0005 : wmtk_convert_raw_0006;
        EXPECT_EQ(convert(in, device.get(), nullptr, 0, true, true, true, false, ',', nullptr, 1), WMTK_FILE_ERROR);
        std::fclose(in);
        EXPECT_EQ(log.count(":ERR: Recording '" + std::string(file.path()) +
                            "' is refused: its configuration block CONF at byte 3072 cannot be read (its tag is "
                            "damaged)"),
                  2)
            << log.text();
    }
}

// A conversion run refuses the examples' recording with a damaged calibration or configuration
// block, and the status and the line reach its caller.
TEST(V1DamagedRecordings, AConversionRunRefusesADamagedLeadingBlock) {
    struct Case {
        std::size_t tag;  // byte offset of the damaged tag
        int status;
        const char* line;  // after "Recording '<path>' is refused: "
    };
    const Case cases[] = {
        {1024, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, "its factory calibration lacks block CAL1"},
        {5632, WMTK_FILE_ERROR, "its configuration block CONF at byte 5632 cannot be read (its tag is damaged)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        std::vector<uint8_t> bytes = v1_sample();
        v1_put(bytes, k.tag, 0xFFFFFFFF, 4);
        TempFile file(bytes);
        hdf_test::scratch_dir dir;
        const std::string out = dir.file("out.h5");
        char* names[] = {const_cast<char*>(file.path())};
        wmtk_file_conversion_parameter_t p;
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 1;
        p.file_out = const_cast<char*>(out.c_str());
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), k.status);
        EXPECT_TRUE(log.contains(":ERR: Recording '" + std::string(file.path()) + "' is refused: " + k.line))
            << log.text();
    }
}

// A block after the leading ones that is not a DATA block is skipped with a warning naming the
// file, its byte offset and the samples lost: from the sync gap to the next DATA block, or at
// most a block's samples where no later block shows it.
TEST(V1DamagedRecordings, ASkippedDataBlockIsSaidWithTheSamplesLost) {
    struct Case {
        const char* what;
        std::vector<int> damaged;
        bool erased;  // the whole block erased, not only its tag
        std::size_t rows;
        const char* line;  // after "Recording '<path>': "
    };
    // 240 samples in DATA blocks 12 to 21 of 24.
    const Case cases[] = {
        {"tag of block 15",
         {15},
         false,
         216,
         "the block at byte 7680 is not a DATA block (its tag is damaged) and is skipped: 24 samples lost\n"},
        {"block 15 erased",
         {15},
         true,
         216,
         "the block at byte 7680 is not a DATA block (its tag is damaged) and is skipped: 24 samples lost\n"},
        {"blocks 15 and 16",
         {15, 16},
         false,
         192,
         "the 2 blocks from byte 7680 are not DATA blocks (their tags are damaged) and are skipped: 48 samples "
         "lost\n"},
        {"first DATA block",
         {12},
         false,
         216,
         "the block at byte 6144 is not a DATA block (its tag is damaged) and is skipped: up to 24 samples lost\n"},
        {"last block",
         {21},
         false,
         216,
         "1 block after the last DATA block (at byte 10752) is not a DATA block and is ignored; it may have held up "
         "to 24 samples\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1RecordingBuilder b(7);
        b.add_samples(240, S);
        std::vector<uint8_t> bytes = b.build();
        for (int block : k.damaged) {
            if (k.erased) {
                v1_erase_block(bytes, block);
            } else {
                v1_put_block_field(bytes, block, 0, 0xFFFFFFFF, 4);
            }
        }
        LogCapture log;
        const V1Conversion c = run_v1_conversion(bytes);
        ASSERT_EQ(c.status, WMTK_OK);
        EXPECT_EQ(c.rows.size(), k.rows);
        EXPECT_EQ(log.count(":WRN: "), 1) << log.text();
        EXPECT_TRUE(log.contains(":WRN: Recording '" + c.path + "': " + k.line)) << log.text();
    }
    // The examples' recording with the tag of its block 60 damaged: 24 samples, 0.19 s of Time.
    std::vector<uint8_t> bytes = v1_sample();
    v1_put(bytes, 30720, 0xFFFFFFFF, 4);
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes);
    ASSERT_EQ(c.status, WMTK_OK);
    ASSERT_EQ(c.rows.size(), 3176u);
    EXPECT_EQ(damaged_sync_cell(c, 48 * 24) - damaged_sync_cell(c, 48 * 24 - 1), 20u * 25);
    EXPECT_TRUE(log.contains(":WRN: Recording '" + c.path +
                             "': the block at byte 30720 is not a DATA block (its tag is damaged) and is skipped: 24 "
                             "samples lost\n"))
        << log.text();
}

// The promise over damage of each kind at a few places of the examples' recording (DATA blocks 12
// to 145, the last of 8 samples): none hits the blocks before the first sample, so none is
// refused; each costs only the blocks hit, says each of them, and converts at least one sample.
TEST(V1DamagedRecordings, EachDamageCostsOnlyTheBlocksItHits) {
    const std::string v1 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v1.raw";
    const std::string v2 = std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw";
    const std::size_t size = v1_sample().size();
    std::vector<RecordingDamage> damages;
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        damages.push_back(v1_sector(12, fill));
        damages.push_back(v1_sector(60, fill));
        damages.push_back(v1_sector(145, fill));
    }
    damages.push_back(v1_block_twice(60));
    damages.push_back(v1_stale_over(40, 60));
    damages.push_back(v1_stale_over(100, 60));
    damages.push_back(v1_stale_over(145, 12));
    damages.push_back(v1_stale_over(12, 145));
    damages.push_back(v1_followed_by(v1, "itself", size));
    damages.push_back(v1_followed_by(v2, "a second-generation recording", size));
    for (const int bit : {3, 17, 39, 60}) damages.push_back(v1_sync_bit(100, bit));
    damages.push_back(v1_sync_bit(12, 17));
    damages.push_back(v1_sync_bit(145, 39));
    for (const uint16_t count : {0, 1, 8, 23, 25, 65535}) damages.push_back(v1_count(100, count));
    damages.push_back(v1_count(12, 8));
    damages.push_back(v1_count(12, 0));
    for (const uint16_t count : {0, 23, 65535}) damages.push_back(v1_count(145, count));
    // Blocks out of their place: removed (the first and the last leave nothing to see), swapped,
    // and from another place of the recording or an hour earlier or later.
    for (const int64_t block : {13, 40, 100, 144}) damages.push_back(v1_removed(block));
    damages.push_back(v1_removed(12, false));
    damages.push_back(v1_removed(145, false));
    for (const int64_t block : {12, 13, 60, 143, 144}) damages.push_back(v1_swapped(block));
    constexpr int64_t kHour = 3600 * 2560;
    for (const int64_t shift : {-kHour, int64_t{20 * 480 + 7 * 20}, kHour}) {
        damages.push_back(v1_from_elsewhere(40, 60, shift));
        // An hour before the first block or after the last one, in the file's order, a block is
        // the recording resumed after a pause (kept, the pause said): only the others are foreign.
        if (shift != -kHour) damages.push_back(v1_from_elsewhere(100, 12, shift));
        if (shift != kHour) damages.push_back(v1_from_elsewhere(100, 145, shift));
    }
    // Two blocks zeroed: the field's filter starts again after them, so the field of the rows
    // after them stays that of the clean conversion.
    RecordingDamage zeroed = v1_sector(50, 0x00);
    zeroed.name = "blocks 50 and 51 set to 0x00";
    zeroed.apply = [](std::vector<uint8_t>& b) { std::fill_n(b.begin() + 50 * 512, 2 * 512, uint8_t{0}); };
    zeroed.hit_rows.push_back({39 * 24, 40 * 24});
    damages.push_back(zeroed);
    expect_damage_promise(v1, damages);
}

// The examples' recording at 20 Hz (128 sync counts a step): a flipped bit 8 or 9 of a sync value
// moves its block by 2 or 4 whole steps, which an end block would fit. It is taken for damage: the
// block is re-dated or dropped, never placed across a gap.
TEST(V1DamagedRecordings, AFlippedSyncBitAt20HzIsDamageNotAGap) {
    std::vector<uint8_t> bytes = v1_sample();
    v1_put(bytes, 16, 20, 2);                 // header: the sample rate
    v1_put(bytes, 11 * kV1Block + 40, 0, 4);  // configuration: the output rate code of 20 Hz
    const uint64_t start = wmtk::samples::kSampleStartSync;
    for (int block = 12; block <= 145; ++block) {
        v1_put_block_field(bytes, block, 8, start + uint64_t(block - 12) * 24 * 128, 8);
    }
    TempFile file(bytes);
    std::vector<RecordingDamage> damages;
    for (const int64_t block : {12, 145}) {
        // Bit 19 moves the first block past the others, within the end bound of the blocks between.
        for (const int bit : {7, 8, 9, 19}) damages.push_back(v1_sync_bit(block, bit));
    }
    damages.push_back(v1_sync_bit(100, 8));
    expect_damage_promise(file.path(), damages);
}

}  // namespace
}  // namespace wmtk_test
