// Conversion runs over built recordings: option checks, outputs, the span, calibration hex files,
// dispatch by format and the status of closing the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "recording/v2_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

// Recordings written into a scratch directory, and an option record naming them.
class ProcessRaw : public ::testing::Test {
protected:
    hdf_test::scratch_dir dir;
    std::vector<std::string> paths;
    std::vector<char*> names;
    std::vector<std::string> hex_paths;
    std::vector<char*> hex_names;
    wmtk_file_conversion_parameter_t p{};
    std::string out = dir.file("out.h5");
    int saved_ = 0;

    void SetUp() override { wmtk_initialize_file_conversion_parameters(&p); }

    // A first-generation recording of `samples` samples from `first_sync`, device `id`.
    std::string v1(uint32_t samples, uint64_t first_sync, uint32_t id = 42, int version = 7) {
        V1RecordingBuilder b(version);
        b.header().device_id = id;
        b.header().case_id = "SI-" + std::to_string(100000 + id);
        b.add_samples(samples, first_sync);
        return save(b.build());
    }
    std::string save(const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file("rec" + std::to_string(saved_++) + ".bin");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Names the recordings in the option record (and the hex files, when any are given).
    void use(std::vector<std::string> recordings, std::vector<std::string> hex = {}) {
        paths = std::move(recordings);
        names.clear();
        for (std::string& s : paths) names.push_back(s.data());
        p.files_to_convert = names.data();
        p.nFiles = static_cast<int32_t>(names.size());
        p.file_out = out.data();
        hex_paths = std::move(hex);
        hex_names.clear();
        for (std::string& s : hex_paths) hex_names.push_back(s.data());
        p.calibration_files = hex_names.empty() ? nullptr : hex_names.data();
    }
    // A calibration hex file holding `blob` at address 0.
    std::string hex_file(const V1Blob& blob) {
        tekhex_t hex{};
        EXPECT_EQ(tekhex_init(&hex, 1048576, 0xFF), 0);
        for (unsigned a = 0; a < blob.size(); ++a) tekhex_write(&hex, a, blob[a]);
        const std::string path = dir.file("cal" + std::to_string(saved_++) + ".hex");
        EXPECT_EQ(tekhex_save(&hex, path.c_str(), 42), 0);
        tekhex_free(&hex);
        return path;
    }
};

TEST_F(ProcessRaw, OptionsAreCheckedBeforeAnyFileIsOpened) {
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("parameter 'params' is null"));
    use({dir.file("missing-a"), dir.file("missing-b")});
    p.format_hdf = false;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_INVALID_PARAM);  // CSV takes one recording; nothing opened yet
    p.format_hdf = true;
    p.nFiles = 0;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_INVALID_PARAM);
    EXPECT_TRUE(log.contains("No input file(s) specified.\n"));
    p.files_to_convert = nullptr;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("No input file(s) specified\n"));
    use({v1(48, S)});
    p.file_out = nullptr;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("parameter 'file_out' is null"));
    char empty[] = "";
    p.file_out = empty;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_INVALID_PARAM);  // HDF5 needs a name
    EXPECT_EQ(wmtk_process_raw(names.data(), nullptr, 1, "", false, true, true, true, ',', nullptr),
              WMTK_INVALID_PARAM);
}

TEST_F(ProcessRaw, OlderFormatsHaveTheirInformationReadAndAreNotConverted) {
    for (const int version : {5, 6}) {
        use({v1(48, S, 42, version)});
        p.store_unsynchronized = true;
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_UNSUPPORTED_DATA_FILE_VERSION) << version;
        EXPECT_TRUE(log.contains("Done reading file info for " + paths[0]));
        EXPECT_TRUE(log.contains("Unable to determine a valid file format for " + paths[0] + "\n"));
    }
}

TEST_F(ProcessRaw, OneRecordingToCsvGivesEverySampleOnce) {
    use({v1(250, S)});
    const std::string csv = dir.file("out.csv");
    p.file_out = const_cast<char*>(csv.c_str());
    p.format_hdf = false;
    wmtk_progress_t progress{};
    p.progress = &progress;
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    std::ifstream in(csv);
    std::string line, last;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        last = line;
    }
    EXPECT_EQ(lines, 1 + 250);  // the header line and num_samples rows
    EXPECT_NE(last.find("," + std::to_string(S + 20 * 249) + ","), std::string::npos) << last;
    EXPECT_STREQ(progress.task, "Converting file 1 of 1");
    EXPECT_EQ(progress.num_tasks, 1);
}

TEST_F(ProcessRaw, CsvWithoutANameGoesToTheStandardOutputWhichStaysOpen) {
    use({v1(48, S)});
    char empty[] = "";
    p.file_out = empty;
    p.format_hdf = false;
    const std::string captured = dir.file("stdout.txt");
    LogCapture log;  // the log alone, not the rows
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* sink = std::fopen(captured.c_str(), "wb");
    ASSERT_NE(sink, nullptr);
    dup2(fileno(sink), STDOUT_FILENO);
    const int status = wmtk_process_raw3(&p);
    const int still = std::printf("after the run\n");
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(sink);
    EXPECT_EQ(status, WMTK_OK);
    EXPECT_GT(still, 0);
    const std::string text = hdf_test::read_text(captured);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1 + 48 + 1);
    EXPECT_NE(text.find(std::to_string(S + 20 * 47)), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 14), "after the run\n");
}

TEST_F(ProcessRaw, TwoSyncLockedRecordingsShareTheirCommonSpan) {
    use({v1(240, S, 42), v1(240, S + 20 * 48, 43)});
    uint64_t first = 0, last = 0;
    ASSERT_EQ(wmtk_find_first_and_last_common_samples(names.data(), 2, &first, &last, 1), WMTK_OK);
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    hdf_test::expect_h5py(out,
                          "f = h5py.File(path, 'r')\n"
                          "assert f.attrs['FileFormatVersion'] == 4\n"
                          "a, b = f['SI-100042/SyncValue'][:], f['SI-100043/SyncValue'][:]\n"
                          "assert len(a) == len(b) and (a == b).all(), (len(a), len(b))\n"
                          "assert a[0] == " +
                              std::to_string(first) + " and a[0] == " + std::to_string(S + 20 * 48) +
                              ", a[0]\n"
                              "assert a[-1] == " +
                              std::to_string(last) + ", a[-1]\n");
}

// Bytes past the last whole block are named once per recording and run, whichever readers of the
// run (information, common span, converter) look at the recording's end.
TEST_F(ProcessRaw, BytesPastTheLastWholeBlockAreNamedOncePerRecording) {
    const auto cut = [this](uint32_t id, uint64_t first_sync) {
        V1RecordingBuilder b(7);
        b.header().device_id = id;
        b.header().case_id = "SI-" + std::to_string(100000 + id);
        b.add_samples(240, first_sync);
        std::vector<uint8_t> bytes = b.build();
        bytes.resize(bytes.size() + 32, 0x5A);
        return save(bytes);
    };
    const std::string csv = dir.file("out.csv");
    struct Case {
        const char* what;
        int recordings;
        bool hdf;
    };
    for (const Case& c : {Case{"one recording to HDF5", 1, true}, Case{"one recording to CSV", 1, false},
                          Case{"two sync-locked recordings", 2, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> files = {cut(42, S)};
        if (c.recordings == 2) files.push_back(cut(43, S + 20 * 48));
        use(files);
        p.format_hdf = c.hdf;
        if (!c.hdf) p.file_out = const_cast<char*>(csv.c_str());
        LogCapture log;
        ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK) << log.text();
        EXPECT_EQ(log.count("past its last whole sample"), c.recordings) << log.text();
        for (const std::string& f : files) {
            EXPECT_EQ(
                log.count("Recording '" + f + "' ends in 32 bytes past its last whole sample; they are ignored\n"), 1)
                << log.text();
        }
    }
}

// The common span of sync-locked recordings rests on the samples the converter gives: a cut last
// block counts with its whole samples (the span ends at its first sample, not at the block's
// before), a block whose tag is damaged not at all (the span starts after it).
TEST_F(ProcessRaw, TheCommonSpanRestsOnTheSamplesConverted) {
    enum class Damage { cut_last_blocks, tag_of_first_data_block };
    const auto recording = [this](uint32_t id, uint32_t samples, uint64_t first_sync, Damage damage) {
        V1RecordingBuilder b(7);
        b.header().device_id = id;
        b.header().case_id = "SI-" + std::to_string(100000 + id);
        b.add_samples(samples, first_sync);
        std::vector<uint8_t> bytes = b.build();
        if (damage == Damage::cut_last_blocks) {
            bytes.resize(bytes.size() - kV1Block + 32 + 5 * 20);  // 5 whole samples in the last block
        } else if (id == 43) {
            v1_put_block_field(bytes, 12, 0, 0xFFFFFFFF, 4);
        }
        return save(bytes);
    };
    struct Case {
        Damage damage;
        uint32_t samples_a, samples_b;  // from sample 0 and from sample 48 of one clock
        uint64_t first, last;           // sample numbers
    };
    const Case cases[] = {
        {Damage::cut_last_blocks, 264, 216, 48, 240},
        {Damage::tag_of_first_data_block, 240, 192, 72, 216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.damage));
        use({recording(42, c.samples_a, S, c.damage), recording(43, c.samples_b, S + 20 * 48, c.damage)});
        uint64_t first = 0, last = 0;
        ASSERT_EQ(wmtk_find_first_and_last_common_samples(names.data(), 2, &first, &last, 1), WMTK_OK);
        EXPECT_EQ(first, S + 20 * c.first);
        EXPECT_EQ(last, S + 20 * c.last);
        ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
        hdf_test::expect_h5py(out,
                              "f = h5py.File(path, 'r')\n"
                              "a, b = f['SI-100042/SyncValue'][:], f['SI-100043/SyncValue'][:]\n"
                              "assert len(a) == len(b) == " +
                                  std::to_string(c.last - c.first + 1) +
                                  " and (a == b).all(), (len(a), len(b))\n"
                                  "assert a[0] == " +
                                  std::to_string(S + 20 * c.first) +
                                  " and a[-1] == " + std::to_string(S + 20 * c.last) + ", (a[0], a[-1])\n");
    }
}

TEST_F(ProcessRaw, SpanChoice) {
    // Recordings that never overlap: each converted whole from sync_start (0) to the open end.
    use({v1(96, S, 42), v1(96, S + 2560 * 100, 43)});
    EXPECT_NE(wmtk_process_raw3(&p), WMTK_OK);
    p.store_unsynchronized = true;
    LogCapture log;
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    EXPECT_TRUE(log.contains("from sync value 0 to 9223372036854775807\n"));
    hdf_test::expect_h5py(out,
                          "f = h5py.File(path, 'r')\n"
                          "assert len(f['SI-100042/SyncValue']) == 96 and len(f['SI-100043/SyncValue']) == 96\n");
    // A caller's start replaces the common one.
    p.store_unsynchronized = false;
    use({v1(240, S, 42), v1(240, S + 20 * 48, 43)});
    p.sync_start = S + 20 * 100 + 5;
    uint64_t first = 0, last = 0;
    ASSERT_EQ(wmtk_find_first_and_last_common_samples(names.data(), 2, &first, &last, 1), WMTK_OK);
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    hdf_test::expect_h5py(out,
                          "f = h5py.File(path, 'r')\n"
                          "for g in ('SI-100042', 'SI-100043'):\n"
                          "    s = f[g + '/SyncValue'][:]\n"
                          "    assert s[0] == " +
                              std::to_string(S + 20 * 100) + " and s[-1] == " + std::to_string(last) +
                              ", (s[0], s[-1])\n");
}

TEST_F(ProcessRaw, GenerationsMixOnlyUnsynchronizedAndTheFirstOffsetIsKept) {
    v2rec::V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    for (int i = 0; i < 23; ++i) b.data(b.sample(10'000'000 + 7812 * i, 5'000'000 + 7812 * i));
    const std::string v2 = dir.file("v2.bin");
    b.write(v2);
    wmtk_recording_info_t info{};
    ASSERT_EQ(wmtk_read_raw_file_info(v2.c_str(), &info), WMTK_OK);
    ASSERT_NE(info.epoch_time_offset_us, 0u);
    use({v2, v1(48, S)});
    p.epoch_time_offset_us = 1;
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
    EXPECT_TRUE(log.contains("Error searching for overlapping file segments\n"));
    EXPECT_EQ(p.epoch_time_offset_us, info.epoch_time_offset_us);
    // Unsynchronized, the second-generation recording reaches its converter, over the open span.
    p.store_unsynchronized = true;
    log.clear();
    (void)wmtk_process_raw3(&p);
    EXPECT_TRUE(log.contains("Converting file " + v2 + " from sync value 0 to 9223372036854775807\n"));
}

TEST_F(ProcessRaw, AnUnreadableRecordingIsRefusedWithTheSystemsReason) {
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string empty = save({});
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("missing.bin"), "No such file or directory"},
        {folder, "Is a directory"},
        {empty, "empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        use({c.path});
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains("Unable to read recording '" + c.path + "': " + c.reason + "\n")) << log.text();
    }
}

TEST_F(ProcessRaw, AnUnusableCalibrationIsOneLineNamingTheRecordingAndItsBlocks) {
    V1RecordingBuilder b(7);
    V1Blob blob = v1_calibration_blob(6);
    blob[0] ^= 1;  // a version the converter does not know
    b.calibration(blob);
    b.add_samples(24 * 25, S);  // 25 blocks
    const std::string rec = save(b.build());
    for (const bool hdf : {false, true}) {
        SCOPED_TRACE(hdf);
        use({rec});
        p.format_hdf = hdf;
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
        EXPECT_EQ(log.count(":ERR: "), 1) << log.text();
        EXPECT_TRUE(log.contains("Unusable calibration in recording '" + rec +
                                 "': blocks CAL0-CAL4 hold calibration version 7"))
            << log.text();
    }
}

TEST_F(ProcessRaw, CalibrationHexFiles) {
    const std::string rec = v1(48, S);
    const std::string with_version = hex_file(v1_calibration_blob(5));  // byte 7: top bits 01
    const std::string without = hex_file(v1_calibration_blob_v4());     // byte 7: top bits 00
    struct Case {
        std::vector<std::string> hex;
        int status;
        int caller_used;
        const char* message;
    } cases[] = {
        {{with_version, ""}, WMTK_OK, 1, "Calibration version info = 1 5\n"},
        {{"", with_version}, WMTK_OK, 1, "Calibration version 5\n"},
        {{without, with_version}, WMTK_OK, 1, "Calibration version info = 0 "},
        {{dir.file("no-such.hex"), ""}, WMTK_FILE_ERROR, 0, "Error reading hex file\n"},
    };
    for (const Case& k : cases) {
        use({rec, v1(48, S, 43)}, k.hex);
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), k.status) << k.message;
        EXPECT_EQ(log.count("Caller provided calibration so using that"), k.caller_used) << k.message;
        EXPECT_TRUE(log.contains(k.message)) << k.message;
    }
    // A null entry is no hex file for that recording.
    use({rec, v1(48, S, 43)}, {with_version, with_version});
    hex_names[0] = nullptr;
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    EXPECT_EQ(log.count("Caller provided calibration so using that"), 1);
}

// Rows that cannot be written (a full disk) make the run fail instead of passing for a whole file.
TEST_F(ProcessRaw, CsvRowsLostAtTheEndFailTheRun) {
    use({v1(48, S)});
    char full[] = "/dev/full";
    p.file_out = full;
    p.format_hdf = false;
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
}

// A run that fails part-way (a block at 65 % holds more samples than the converter holds at once)
// leaves an output an earlier run wrote as it was, and nothing of its own in the directory.
TEST_F(ProcessRaw, AFailedRunLeavesTheEarlierOutputAsItWas) {
    // Temperature only: 20 DATA blocks of 24 samples, or 13, one of 81 and 6.
    const auto build = [](uint32_t big) {
        V1RecordingBuilder b(7);
        b.header().case_id = "SI-100042";
        b.conf().accel = b.conf().gyro = b.conf().mag = false;
        V1DataOptions blocks;
        blocks.block_samples = 24;
        b.add_samples(24 * 13, S, blocks);
        blocks.block_samples = big;
        b.add_samples(big, S + 20 * 24 * 13, blocks);
        blocks.block_samples = 24;
        b.add_samples(24 * 6, S + 20 * (24 * 13 + big), blocks);
        return b.build();
    };
    const std::string good = save(build(24));
    const std::string bad = save(build(81));
    for (const bool hdf : {true, false}) {
        SCOPED_TRACE(hdf ? "HDF5" : "CSV");
        std::string target = dir.file(hdf ? "kept.h5" : "kept.csv");
        use({good});
        p.file_out = target.data();
        p.format_hdf = hdf;
        ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
        const std::string before = hdf_test::read_text(target);
        ASSERT_GT(before.size(), 1000u);
        use({bad});
        p.file_out = target.data();
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_BUFFER_VALIDATION);
        EXPECT_TRUE(log.contains("ERROR: buffer bounds check, block_sample_count >= WMTK_0007_MAX_RECORDS\n"));
        EXPECT_EQ(hdf_test::read_text(target), before);
        // A run that succeeds replaces the file, which keeps its mode.
        namespace fs = std::filesystem;
        const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(target, mode);
        use({good});
        p.file_out = target.data();
        ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
        EXPECT_EQ(fs::status(target).permissions(), mode);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.csv", "kept.h5", "rec0.bin", "rec1.bin"}));
}

// An output that is one of the conversion's inputs (any of its recordings or hex files, by the same
// path, a symbolic link, another spelling, a hard link) is refused with a line naming both before
// anything is written: the recording, raw or HDF5, stays byte for byte, and nothing is left beside it.
TEST_F(ProcessRaw, AnOutputThatIsItsInputIsRefusedBeforeAnythingIsWritten) {
    namespace fs = std::filesystem;
    const std::string raw = v1(48, S);
    const std::string h5 = dir.file("rec.h5");
    use({raw});
    p.file_out = const_cast<char*>(h5.c_str());
    ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    fs::create_directory(dir.file("sub"));
    for (const std::string& input : {raw, h5}) {
        const std::string name = fs::path(input).filename().string();
        const std::string link = dir.file("link-" + name), hard = dir.file("hard-" + name);
        fs::create_symlink(input, link);
        fs::create_hard_link(input, hard);
        const std::string before = hdf_test::read_text(input);
        for (const std::string& output : {input, link, dir.file("sub/../" + name), hard}) {
            for (const int conversion : {0, 1, 2}) {  // raw to HDF5, raw to CSV, HDF5 to CSV
                if ((conversion == 2) != (input == h5)) continue;
                SCOPED_TRACE(output + " " + std::to_string(conversion));
                LogCapture log;
                int status = 0;
                if (conversion == 2) {
                    status = wmtk_convert_h5_to_csv(input.c_str(), output.c_str(), ',');
                } else {
                    use({input});
                    p.file_out = const_cast<char*>(output.c_str());
                    p.format_hdf = conversion == 0;
                    status = wmtk_process_raw3(&p);
                }
                EXPECT_EQ(status, WMTK_FILE_ERROR);
                EXPECT_TRUE(log.contains(std::string("Refusing to write ") + (conversion == 0 ? "HDF5" : "CSV") +
                                         " file '" + output + "' over its input '" + input + "'\n"))
                    << log.text();
                EXPECT_EQ(hdf_test::read_text(input), before);
            }
        }
    }
    // A calibration hex file is an input too.
    const std::string hex = hex_file(V1Blob{});
    const std::string hex_before = hdf_test::read_text(hex);
    use({raw}, {hex});
    p.file_out = const_cast<char*>(hex.c_str());
    p.format_hdf = false;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
    EXPECT_EQ(hdf_test::read_text(hex), hex_before);
    // Every recording of a run is an input, and so is every hex file: an HDF5 output over the second
    // of two recordings, or over the second hex file, is refused like one over the first.
    const std::string second = v1(48, S, 43), second_hex = hex_file(V1Blob{});
    for (const bool over_hex : {false, true}) {
        const std::string& input = over_hex ? second_hex : second;
        SCOPED_TRACE(input);
        const std::string before = hdf_test::read_text(input);
        use({raw, second}, {over_hex ? hex : std::string(), second_hex});
        p.file_out = const_cast<char*>(input.c_str());
        p.format_hdf = true;
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
        EXPECT_TRUE(log.contains("Refusing to write HDF5 file '" + input + "' over its input '" + input + "'\n"))
            << log.text();
        EXPECT_EQ(hdf_test::read_text(input), before);
    }
    for (const auto& entry : fs::directory_iterator(dir.file(""))) EXPECT_NE(entry.path().extension(), ".tmp");
}

// Outputs whose paths are as long as the system takes (4,095 characters) are written: the
// temporary file beside them, whose whole path is longer, is made relative to their directory.
// One character more is refused by name.
TEST_F(ProcessRaw, OutputPathsAsLongAsTheSystemTakesAreWritten) {
    namespace fs = std::filesystem;
    constexpr std::size_t kLongest = 4095;
    std::string deep = dir.file("");
    while (kLongest - deep.size() > 200) {
        deep += std::string(std::min<std::size_t>(250, kLongest - deep.size() - 100), 'd') + "/";
        ASSERT_TRUE(fs::create_directory(deep));
    }
    const auto named = [&](char c) { return deep + std::string(kLongest - deep.size(), c); };
    const std::string h5 = named('h'), csv = named('c'), from_h5 = named('f');
    use({v1(48, S)});
    p.file_out = const_cast<char*>(h5.c_str());
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    p.file_out = const_cast<char*>(csv.c_str());
    p.format_hdf = false;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_OK);
    EXPECT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), from_h5.c_str(), ','), WMTK_OK);
    for (const std::string& out : {h5, csv, from_h5}) {
        ASSERT_EQ(out.size(), kLongest);
        EXPECT_GT(fs::file_size(out), 1000u);
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(deep)) entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 3u);  // no temporary file left
    const std::string longer = csv + "c";
    p.file_out = const_cast<char*>(longer.c_str());
    LogCapture log;
    EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
    EXPECT_TRUE(log.contains("Unable to create CSV file '" + longer + "': unusable name\n"));
}

// Outputs that cannot be created, and inputs that do not exist, are named in an error line with
// the system's or the HDF5 library's reason; nothing is left behind.
TEST_F(ProcessRaw, PathsThatCannotBeUsedAreNamed) {
    const std::string rec = v1(48, S);
    const std::string missing_dir = dir.file("no-such-dir/out");
    const std::string missing_rec = dir.file("no-such.bin");
    const std::string a_dir = dir.file("a-dir");  // an output that is a directory: only the create fails
    std::filesystem::create_directory(a_dir);
    struct Case {
        std::string input, output;
        bool hdf;
        std::string message, reason;
    } cases[] = {
        {rec, missing_dir + ".h5", true,
         "Unable to create HDF5 file '" + missing_dir + ".h5': ", "No such file or directory"},
        {rec, missing_dir + ".csv", false,
         "Unable to create CSV file '" + missing_dir + ".csv': ", "No such file or directory"},
        {rec, a_dir, true, "Unable to create HDF5 file '" + a_dir + "': ", "Is a directory"},
        {rec, a_dir, false, "Unable to create CSV file '" + a_dir + "': ", "Is a directory"},
        {missing_rec, dir.file("out2.h5"), true, missing_rec, ""},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.output);
        use({k.input});
        p.file_out = k.output.data();
        p.format_hdf = k.hdf;
        LogCapture log;
        EXPECT_EQ(wmtk_process_raw3(&p), WMTK_FILE_ERROR);
        const std::string text = log.text();
        const size_t at = text.find(k.message);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(k.reason), std::string::npos) << line;
        EXPECT_EQ(std::filesystem::exists(k.output), k.output == a_dir);
    }
    EXPECT_TRUE(std::filesystem::is_empty(a_dir));
}

}  // namespace
}  // namespace wmtk_test
