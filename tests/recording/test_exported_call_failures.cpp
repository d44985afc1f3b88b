// Exported calls of the recording layer at the C boundary: memory that runs out gives a status,
// never an exception into the C caller (no log capture inside the failing scopes: its own text
// would need memory), and HDF5 prints nothing on the program's standard error by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"
#include "recording/v2_recording_builder.h"
#include "support/failing_allocations.h"
#include "support/log_capture.h"
#include "support/device_info_builders.h"

namespace {

using wmtk_test::FailingAllocations;

// A first-generation recording of ten locked blocks at 128 Hz.
std::vector<uint8_t> exported_failure_recording() {
    // The builder's argument is the format version; 7 matches the wmtk_read_file_info_0007 and
    // wmtk_find_button_transition_0007 cases, which read this file.
    wmtk_test::V1RecordingBuilder b(7);
    b.header().sample_rate = 128;
    b.conf().wireless = true;
    // 24 * 10 = 240 samples, so 24 samples fill each of the ten blocks named above; default data
    // options are passed explicitly.
    b.add_samples(24 * 10, 1700000000ull * 2560, wmtk_test::V1DataOptions{});
    return b.build();
}

// Runs `call` with every allocation refused: its result, how many allocations were refused, and
// whether an exception left it (a call without its guard).
struct Refused {
    long long result;
    std::size_t refused;
    bool escaped;
};
// `call` is built by the caller before the failing scope opens, so passing it here needs no
// memory.
Refused with_no_memory(const std::function<long long()>& call) {
    // Value-initialised: `escaped` starts false and `result` stays 0 when an exception leaves the
    // call, so a leaked exception also fails the result check.
    Refused r{};
    // The refusal lasts from here to the end of the function, so only `call` and the catch run
    // without memory.
    FailingAllocations fail(FailingAllocations::kEverySize);
    try {
        r.result = call();
    } catch (...) {
        r.escaped = true;
    }
    // Read while `fail` is still alive; after its destructor the count would be gone.
    r.refused = fail.refused();
    return r;
}

// A first-generation recording of an older format ("WMTK0004" to "WMTK0006"); the oldest one
// made by hand (see v1_recording_0004).
std::vector<uint8_t> exported_failure_old_recording(int version) {
    // Version 4 comes from a hand-made byte image; versions 5 and 6 come from the builder.
    if (version == 4) return wmtk_test::v1_recording_0004();
    wmtk_test::V1RecordingBuilder b(version);
    // The header's calibration version and the blob both use 5, so the two agree for the older
    // readers.
    b.header().calibration_version = 5;
    b.calibration(wmtk_test::v1_calibration_blob(5));
    // 48 samples, two of the 24-sample blocks of the newer recording.
    b.add_samples(48, 1700000000ull * 2560);
    return b.build();
}

// A second-generation recording: samples, one press of button 1 in the second block and the link
// that names it.
std::vector<uint8_t> exported_failure_v2_recording() {
    v2rec::V2RecordingBuilder b;
    // A padding block comes first, so the samples start in the next block.
    b.pad_block();
    // Five samples 10,000 apart, both of the builder's times stepping together: 0, 10,000, ...,
    // 40,000.
    for (int i = 0; i < 5; ++i) b.data(b.sample(10'000u * i, 10'000u * i));
    // The press of button 1 at 1,000,000, between the first five samples and the next five.
    b.button_press(BUTTON_1_SINGLE_PRESS, 1, 1'000'000, 0);
    // Five more samples from 1,100,000 to 1,140,000, after the press.
    for (int i = 0; i < 5; ++i) b.data(b.sample(1'100'000u + 10'000u * i, 1'100'000u + 10'000u * i));
    // Adds the link to the press just written, which the transition searches follow.
    b.last_press_link();
    return b.bytes();
}

// The first sensor's case id in an HDF5 recording.
std::string exported_failure_first_sensor(const std::string& file) {
    wmtk_case_id_t ids[4] = {};
    int n = 4;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return void and cannot be used in a
    // function returning a string. On failure `ids` stays zeroed and an empty id is returned.
    EXPECT_EQ(wmtk_get_hdf_device_list_swig(file.c_str(), ids, &n), 0) << file;
    return ids[0].id;
}

// One exported call with every allocation refused: what it gives, and whether it must meet a refused
// allocation on the fixture's input. `prepare` runs first, with memory.
struct ExportedFailureCase {
    // Printed with every failed expectation to name the case.
    const char* name;
    // Runs with memory, before the refusal; `none` when the call needs nothing made for it.
    std::function<void()> prepare;
    std::function<long long()> call;
    // The status the call must return with no memory, compared as long long so handle-returning
    // calls fit too.
    long long expected;
    // When true, the call must meet at least one refused allocation; when false, the refusal count
    // is not checked.
    bool allocates;
};

// Small valid inputs for every exported call of the recording layer, the outputs and copies the
// calls write to, and the calls themselves, one group per public header.
class ExportedFailureFixture {
public:
    // Not copyable: the cases' lambdas capture `this`, and `paths` points into `recording`, so a
    // copy would read the original's members.
    ExportedFailureFixture() = default;
    ExportedFailureFixture(const ExportedFailureFixture&) = delete;
    ExportedFailureFixture& operator=(const ExportedFailureFixture&) = delete;

    // Must run, and end without a fatal failure, before any of the case lists below is used.
    void set_up();
    std::vector<ExportedFailureCase> recording_calls();
    std::vector<ExportedFailureCase> csv_calls();
    std::vector<ExportedFailureCase> hdf_calls();
    std::vector<ExportedFailureCase> reprocess_calls();
    std::vector<ExportedFailureCase> tekhex_calls();
    std::vector<ExportedFailureCase> button_calls();

    hdf_test::scratch_dir dir;
    // Declared before `paths`, which members initialise in declaration order, so
    // `recording.path()` is ready when `paths` is set.
    wmtk_test::TempFile recording{exported_failure_recording()};
    wmtk_test::TempFile recording4{exported_failure_old_recording(4)};
    wmtk_test::TempFile recording5{exported_failure_old_recording(5)};
    wmtk_test::TempFile recording6{exported_failure_old_recording(6)};
    const v2rec::ScopedFile recording2001{exported_failure_v2_recording()};
    std::vector<wmtk_device_info_t> gen1 = {wmtk_test::first_generation_info("SI-000101", 101)};
    std::vector<wmtk_device_info_t> gen2 = {hdf_test::v2_info("SI-000201")};
    // Four records, enough for the four rows set_up writes and the four-record list case.
    std::vector<wmtk_record_t> records = hdf_test::v2_records(0, 4);
    std::string csv_path;
    // Made once in set_up, shared by both wmtk_write_record_csv cases and closed at the end of the
    // test.
    wmtk_csv_t csv = nullptr;
    char* paths[1] = {const_cast<char*>(recording.path())};

    // A version 5 recording of four rows, a version 4 one converted from the first-generation
    // recording, and a calibration hex file.
    std::string v5, v4, hex, v5_sensor, v4_sensor;

    // Outputs and copies, one per call; `open` holds a file a call takes open, made just before it
    // (the readers shut the HDF5 library down, which closes every file).
    // The paths a call writes to, named before it runs: a path made inside the failing scope would
    // need memory.
    int output = 0;
    std::string out_csv, out_h5, out_hex, dataset_path, sensor_group;
    // -1 until a case's `prepare` opens or creates a file.
    hid_t open = -1;
    std::string target;  // the file a call changes, a copy made before it
    wmtk_recording_info_t info{};
    wmtk_recording_info_t info2001{};
    tekhex_t image{};
    wmtk_sensor_compensation_t compensation{};
    // 64 doubles: room for the 2 x 3 = 6 values the dataset reads take and the 16 the magnetometer
    // case allows.
    std::vector<double> samples = std::vector<double>(64);
    // Reads start at row 0, column 0, take 2 x 3 values and step by 1 in both dimensions.
    int start[2] = {0, 0}, shape[2] = {2, 3}, stride[2] = {1, 1};
    uint64_t first = 0, last = 0, times[2] = {};
    int64_t position = 0;
    off_t found = 0;
    char text[64] = {};
    // Four hex digits plus the terminator; splicing all four from offset 0 gives 0x1A2B.
    char hex_text[5] = "1A2B";
    uint8_t block[2048] = {};
    int n = 0, dims = 0, count = 0;
    // `value` takes the sample count or rate, `modules` the module list.
    uint32_t value = 0, modules[4] = {};
    wmtk_case_id_t ids[4] = {};
    wmtk_monitor_label_t labels[4] = {};
    char id_text[4][16] = {};
    // Each list pointer names one 16-character row of `id_text`, so the list calls write into
    // storage that already exists.
    char* id_list[4] = {id_text[0], id_text[1], id_text[2], id_text[3]};
    wmtk_file_version_t version{};
    wmtk_file_conversion_parameter_t params{};
    wmtk_progress_t progress{};

private:
    // The `prepare` of calls that need nothing made first.
    static void none() {}
    // Runs in `prepare`, with memory; the case number in the name gives each case its own copy,
    // and copy_file with default options throws if the target already exists.
    std::string copy_of(const std::string& from) {
        const std::string to = dir.file("copy" + std::to_string(output) + ".h5");
        std::filesystem::copy_file(from, to);
        return to;
    }
    void create_v5() {
        // A new file per case, named by the case number and left open in `open` for the call to
        // write to; the returned handle is not checked here.
        open = wmtk_create_file_hdf3(dir.file("open" + std::to_string(output) + ".h5").c_str(), gen2.data(), 1, false,
                                     false);
    }
    // Opens the set_up file read-only, so reading calls leave it unchanged for later cases.
    void open_v5() { open = H5Fopen(v5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT); }
    FILE* raw(const char* path) {
        // Called inside the failing scope. A null stream is reported by EXPECT_NE, but the call
        // still goes on with it.
        FILE* f = std::fopen(path, "rb");
        EXPECT_NE(f, nullptr) << path;
        return f;
    }
    // The older converters, each into a CSV stream it cannot grow.
    long long old_converter(int v, const char* path) {
        FILE* in = raw(path);
        // The CSV output is opened fresh for each converter.
        FILE* csv_out = std::fopen(out_csv.c_str(), "wb");
        wmtk_device_info_t caller{};
        // Version 4 passes calibration version 0; versions 5 and 6 pass 4.
        caller.calibration_version_number = v == 4 ? 0 : 4;
        long long r = 0;
        // Only the branch for `v` runs; any other value leaves `r` at 0.
        if (v == 4) r = wmtk_convert_raw_0004(in, &caller, csv_out, 0, true, true, true, false, ',', 1);
        if (v == 5) r = wmtk_convert_raw_0005(in, &caller, csv_out, 0, true, true, true, false, ',', &progress, 1);
        if (v == 6) r = wmtk_convert_raw_0006(in, &caller, csv_out, 0, true, true, true, false, ',', &progress, 1);
        // Both streams are closed whatever the converter returned, so no handle stays open for the
        // next case.
        std::fclose(in);
        std::fclose(csv_out);
        return r;
    }
    using RetiredConverter = int (*)(FILE*, wmtk_device_info_t*, FILE*, hid_t, bool, bool, bool);
    long long retired(RetiredConverter convert) {
        FILE* in = raw(recording.path());
        // Each retired converter gets the newest recording, the first-generation device info, no
        // output stream and HDF5 handle 0.
        const long long r = convert(in, gen1.data(), nullptr, 0, true, true, false);
        std::fclose(in);
        return r;
    }
};

// The inputs, made with memory; a fatal failure here ends the test.
void ExportedFailureFixture::set_up() {
    // The CSV file the shared handle writes to.
    csv_path = dir.file("out.csv");
    csv = wmtk_create_file_csv(csv_path.c_str());
    ASSERT_NE(csv, nullptr);

    v5 = dir.file("v5.h5");
    {
        // A new HDF5 file for the single second-generation device, filled with four rows and
        // closed before any case runs.
        const hid_t file = wmtk_create_file_hdf3(v5.c_str(), gen2.data(), 1, false, false);
        ASSERT_GE(file, 0);
        for (int row = 0; row < 4; ++row)
            ASSERT_EQ(wmtk_write_record_hdf2(file, gen2.data(), &records[row], row, 1, true, true, true, false), 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    }
    v4 = dir.file("v4.h5");
    {
        wmtk_file_conversion_parameter_t p{};
        // The defaults first, then only the input list, count and output are set.
        ASSERT_EQ(wmtk_initialize_file_conversion_parameters(&p), 0);
        p.files_to_convert = paths;
        p.nFiles = 1;
        p.file_out = const_cast<char*>(v4.c_str());
        // Converts the newest recording into `v4` through the same call the process_raw3 case uses
        // later.
        ASSERT_EQ(wmtk_process_raw3(&p), 0);
    }
    hex = dir.file("calibration.hex");
    // The calibration hex file that tekhex_load reads back later.
    ASSERT_EQ(wmtk_write_calibration_file(gen1.data(), const_cast<char*>(hex.c_str())), 0);
    // Sensor ids are read with memory, so no case needs to list the devices inside its failing
    // scope.
    v5_sensor = exported_failure_first_sensor(v5);
    v4_sensor = exported_failure_first_sensor(v4);
    // `dataset_path` is relative to the file for the internal reader; `sensor_group` is absolute
    // for wmtk_close_datasets.
    dataset_path = "Sensors/" + v5_sensor + "/Accelerometer";
    sensor_group = "/Sensors/" + v5_sensor;

    // Fills `info` with memory; the _0007 transition searches read it inside their failing scopes.
    ASSERT_EQ(wmtk_read_raw_file_info(recording.path(), &info), 0);
    // Names button event 0 "Start" in the second-generation info passed to both v2 transition
    // searches.
    std::strcpy(info2001.device_info.v2_config.labels[CONFIG_V2_STRING_BUTTON_EVENT_0], "Start");
    // A 1 << 20 byte image filled with 0xFF, used by the tekhex cases; ASSERT ends set_up if it
    // fails.
    ASSERT_EQ(tekhex_init(&image, 1u << 20, 0xFF), 0);
}

// The calls of wmtk_api_recording.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::recording_calls() {
    // Cases run in list order, and this list comes first, so its calls see the files exactly as
    // set_up left them.
    return {
        {"wmtk_initialize_file_conversion_parameters", none,
         [this] { return wmtk_initialize_file_conversion_parameters(&params); }, 0, false},
        {"wmtk_release_conversion_parameters",
         [this] {
             // Made in `prepare`, with memory, through malloc and strdup, so the release call has
             // a list of one name to free.
             params.files_to_convert = static_cast<char**>(std::malloc(sizeof(char*)));
             params.files_to_convert[0] = strdup("recording.wmtk");
             params.nFiles = 1;
         },
         [this] { return wmtk_release_conversion_parameters(&params); }, 0, false},
        {"wmtk_get_wmtk_file_version", none, [this] { return wmtk_get_wmtk_file_version(recording.path(), &version); },
         0, false},
        {"wmtk_get_wmtk_file_version_fh", none,
         [this] {
             FILE* f = raw(recording.path());
             // Reads the version from a stream already open; the stream is closed whatever the
             // call returned.
             const int r = wmtk_get_wmtk_file_version_fh(f, &version);
             std::fclose(f);
             return r;
         },
         0, false},
        {"wmtk_read_raw_file_info", none, [this] { return wmtk_read_raw_file_info(recording.path(), &info); },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_read_file_info", none,
         [this] {
             FILE* f = raw(recording.path());
             const int r = wmtk_read_file_info(f, &info);
             std::fclose(f);
             return r;
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_read_raw_file_info_num_samples", none,
         [this] { return wmtk_read_raw_file_info_num_samples(recording.path(), &value); }, WMTK_MEMORY_ALLOCATION_ERROR,
         true},
        {"wmtk_read_raw_file_info_sample_rate", none,
         [this] { return wmtk_read_raw_file_info_sample_rate(recording.path(), &value); }, WMTK_MEMORY_ALLOCATION_ERROR,
         true},
        {"wmtk_find_button_transition", none,
         [this] {
             // The buffer's size is passed, so the label text cannot run past its 64 bytes.
             return wmtk_find_button_transition(recording2001.path().c_str(), &info2001, &first, &position, 1, text,
                                                sizeof text);
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_read_file_info_0005", none,
         [this] {
             FILE* f = raw(recording5.path());
             const int r = wmtk_read_file_info_0005(f, &info);
             std::fclose(f);
             return r;
         },
         0, false},
        {"wmtk_read_file_info_0006", none,
         [this] {
             FILE* f = raw(recording6.path());
             const int r = wmtk_read_file_info_0006(f, &info);
             std::fclose(f);
             return r;
         },
         0, false},
        {"wmtk_read_file_info_0007", none,
         [this] {
             FILE* f = raw(recording.path());
             const int r = wmtk_read_file_info_0007(f, &info);
             std::fclose(f);
             return r;
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_find_button_transition_0007", none,
         [this] {
             // Each search starts from offset 0, whatever an earlier case left in `position`.
             position = 0;
             return wmtk_find_button_transition_0007(recording.path(), &info, &first, &position, 1, text);
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_find_button_transitions_0007", none,
         [this] {
             // A local count, separate from the fixture's `found`.
             int64_t found = 0;
             return wmtk_find_button_transitions_0007(recording.path(), &info, 1, &first, &position, 1, &found);
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
        {"wmtk_convert_raw_old", none, [this] { return retired(wmtk_convert_raw_old); }, 20, false},
        {"wmtk_convert_raw_0000a", none, [this] { return retired(wmtk_convert_raw_0000a); }, 20, false},
        {"wmtk_convert_raw_0000", none, [this] { return retired(wmtk_convert_raw_0000); }, 20, false},
        {"wmtk_convert_raw_0001", none, [this] { return retired(wmtk_convert_raw_0001); }, 20, false},
        {"wmtk_convert_raw_0002", none, [this] { return retired(wmtk_convert_raw_0002); }, 20, false},
        {"wmtk_convert_raw_0003", none, [this] { return retired(wmtk_convert_raw_0003); }, 20, false},
        {"wmtk_convert_raw_0004", none, [this] { return old_converter(4, recording4.path()); }, 8, true},
        {"wmtk_convert_raw_0005", none, [this] { return old_converter(5, recording5.path()); }, 8, true},
        {"wmtk_convert_raw_0006", none, [this] { return old_converter(6, recording6.path()); }, 8, true},
        {"wmtk_process_raw3", none,
         [this] {
             wmtk_file_conversion_parameter_t p{};
             // Its status is not checked; the first case of this list already requires it to
             // return 0 without allocating.
             wmtk_initialize_file_conversion_parameters(&p);
             p.files_to_convert = paths;
             p.nFiles = 1;
             // `data()` gives the non-const pointer the parameter block holds, naming this case's
             // own output.
             p.file_out = out_h5.data();
             return wmtk_process_raw3(&p);
         },
         8, true},
        {"wmtk_process_raw2", none,
         [this] {
             // Writes CSV with a progress record; the process_raw case below passes a null
             // progress record.
             return wmtk_process_raw2(paths, nullptr, 1, out_csv.c_str(), false, true, true, false, false, ',',
                                      &progress);
         },
         8, true},
        {"wmtk_process_raw", none,
         [this] {
             return wmtk_process_raw(paths, nullptr, 1, out_csv.c_str(), false, true, false, false, ',', nullptr);
         },
         8, true},
        {"wmtk_find_first_and_last", none,
         [this] {
             FILE* f = raw(recording.path());
             // The call takes an array of streams, here one, so it gets the address of `f`.
             const int r = wmtk_find_first_and_last(&f, 1, &first, &last, 1);
             std::fclose(f);
             return r;
         },
         8, true},
        {"wmtk_find_first_and_last_common_samples", none,
         [this] { return wmtk_find_first_and_last_common_samples(paths, 1, &first, &last, 1); }, 8, true},
    };
}

// The calls of wmtk_api_csv.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::csv_calls() {
    return {
        {"wmtk_create_file_csv", none,
         [this] {
             // Succeeds without memory: 1 means a handle was made and then closed, 0 that none
             // was.
             const wmtk_csv_t made = wmtk_create_file_csv(out_csv.c_str());
             return static_cast<long long>(made == nullptr ? 0 : (wmtk_close_file_csv(made), 1));
         },
         1, false},
        {"wmtk_write_record_csv, first generation", none,
         [this] { return wmtk_write_record_csv(csv, gen1.data(), records.data(), 0, 1, true, true, ','); }, 8, true},
        {"wmtk_write_record_csv, second generation", none,
         [this] { return wmtk_write_record_csv(csv, gen2.data(), records.data(), 0, 1, true, true, ','); }, 8, true},
        {"wmtk_convert_h5_to_csv", none, [this] { return wmtk_convert_h5_to_csv(v5.c_str(), out_csv.c_str(), ','); }, 8,
         true},
        {"wmtk_convert_h5_to_csv_v1", none,
         [this] { return wmtk_convert_h5_to_csv_v1(v4.c_str(), out_csv.c_str(), ','); }, 8, true},
        {"wmtk_convert_h5_to_csv_v2", none,
         [this] { return wmtk_convert_h5_to_csv_v2(v5.c_str(), out_csv.c_str(), ','); }, 8, true},
    };
}

// The calls of wmtk_api_hdf.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::hdf_calls() {
    return {
        {"wmtk_create_file_hdf", none,
         [this] { return static_cast<long long>(wmtk_create_file_hdf(out_h5.c_str(), gen2.data(), 1)); }, -1, true},
        {"wmtk_create_file_hdf2", none,
         [this] { return static_cast<long long>(wmtk_create_file_hdf2(out_h5.c_str(), gen2.data(), 1, true)); }, -1,
         true},
        {"wmtk_create_file_hdf3", none,
         [this] { return static_cast<long long>(wmtk_create_file_hdf3(out_h5.c_str(), gen2.data(), 1, true, false)); },
         -1, true},
        {"wmtk_write_record_hdf", [this] { create_v5(); },
         [this] { return wmtk_write_record_hdf(open, gen2.data(), records.data(), 0, 1, true, true, false); }, 8, true},
        {"wmtk_write_record_hdf2", [this] { create_v5(); },
         [this] { return wmtk_write_record_hdf2(open, gen2.data(), records.data(), 0, 1, true, true, true, false); }, 8,
         true},
        {"wmtk_write_record_list_hdf", [this] { create_v5(); },
         [this] { return wmtk_write_record_list_hdf(open, gen2.data(), records.data(), 0, 1, 4, true, true, false); },
         8, true},
        {"wmtk_write_annotation", [this] { create_v5(); },
         [this] {
             wmtk_annotation_t note{};
             // The annotation's time and text are set inside the failing scope; strcpy needs no
             // heap memory.
             note.time = 1700000000000000ull;
             std::strcpy(note.text, "start");
             return wmtk_write_annotation(open, note);
         },
         8, true},
        {"wmtk_hdf_write_data_status", [this] { create_v5(); },
         [this] { return wmtk_hdf_write_data_status(open, "SI-000201", 1, 1700000000000000ull); }, 8, true},
        // By path: the path is longer than a string holds without memory of its own.
        {"wmtk_close_datasets", [this] { open_v5(); },
         [this] { return wmtk_close_datasets(open, sensor_group.c_str(), nullptr, nullptr); }, -1, true},
        // As a link visitor (no path to follow): the walk itself runs out of memory.
        {"wmtk_close_datasets, visiting a link", [this] { open_v5(); },
         [this] {
             H5L_info_t link{};
             // Only the link type is set; the call starts from the group "Sensors" under the open
             // file.
             link.type = H5L_TYPE_HARD;
             return wmtk_close_datasets(open, "Sensors", &link, nullptr);
         },
         -1, true},
        {"wmtk_close_file_hdf", [this] { create_v5(); }, [this] { return wmtk_close_file_hdf(open); }, 0, false},
        {"wmtk_read_hdf_file_format", [this] { open_v5(); }, [this] { return wmtk_read_hdf_file_format(open); }, 5,
         false},
        {"wmtk_get_hdf_device_list", none,
         [this] {
             // `n` carries the array's capacity in and is set back to 4 before each list call,
             // whatever an earlier case wrote to it.
             n = 4;
             return wmtk_get_hdf_device_list(v5.c_str(), id_list, &n);
         },
         8, true},
        {"wmtk_get_hdf_device_list_swig", none,
         [this] {
             n = 4;
             return wmtk_get_hdf_device_list_swig(v5.c_str(), ids, &n);
         },
         8, true},
        {"wmtk_get_hdf_label_list", none,
         [this] {
             n = 4;
             return wmtk_get_hdf_label_list(v5.c_str(), id_list, &n);
         },
         8, true},
        {"wmtk_get_hdf_label_list_swig", none,
         [this] {
             n = 4;
             return wmtk_get_hdf_label_list_swig(v5.c_str(), labels, &n);
         },
         8, true},
        {"wmtk_get_hdf_module_list", none,
         [this] {
             n = 4;
             return wmtk_get_hdf_module_list(v5.c_str(), modules, &n);
         },
         8, true},
        {"wmtk_get_hdf_dataset_shape", none,
         [this] { return wmtk_get_hdf_dataset_shape(v5.c_str(), v5_sensor.c_str(), "Accelerometers", shape, &dims); },
         8, true},
        {"wmtk_read_hdf_dataset", none,
         [this] {
             // Two dimensions from `start`, `shape` and `stride`: 6 doubles into the 64-slot
             // buffer.
             return wmtk_read_hdf_dataset(v5.c_str(), v5_sensor.c_str(), "Accelerometers", samples.data(), 2, start,
                                          shape, stride);
         },
         8, true},
        {"wmtk_read_hdf_timestamps", none,
         [this] { return wmtk_read_hdf_timestamps(v4.c_str(), v4_sensor.c_str(), "Time", times, 0, 2, 1); }, 8, true},
        {"wmtk_read_hdf_calibration_data", none,
         [this] { return wmtk_read_hdf_calibration_data(v5.c_str(), v5_sensor.c_str(), &compensation); }, 8, true},
        {"wmtk_read_hdf_dataset_internal", [this] { open_v5(); },
         [this] {
             // Reads by the relative path through the handle opened in `prepare`, as doubles.
             return wmtk_read_hdf_dataset_internal(open, dataset_path.c_str(), samples.data(), 2, start, shape, stride,
                                                   H5T_NATIVE_DOUBLE);
         },
         8, true},
    };
}

// The calls of wmtk_api_reprocess.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::reprocess_calls() {
    return {
        {"wmtk_reprocess_orientation", [this] { target = copy_of(v5); },
         [this] { return wmtk_reprocess_orientation(target.data()); }, 8, true},
        {"wmtk_reprocess_orientation2", [this] { target = copy_of(v5); },
         [this] { return wmtk_reprocess_orientation2(target.data(), WMTK_ORIENTATION_MODEL_NO_MAG); }, 8, true},
        {"wmtk_reprocess_orientation3", [this] { target = copy_of(v4); },
         [this] { return wmtk_reprocess_orientation3(target.data(), WMTK_ORIENTATION_MODEL_ALL, true); }, 8, true},
        {"wmtk_recalibrate_magnetometers_from_h5", [this] { target = copy_of(v5); },
         [this] {
             // 16 is the capacity passed in through `count`; `samples` serves both output buffers.
             count = 16;
             return wmtk_recalibrate_magnetometers_from_h5(target.data(), 49.0, block, samples.data(), samples.data(),
                                                           &count);
         },
         8, true},
        {"wmtk_recalibrate_gyroscopes_from_h5", [this] { target = copy_of(v5); },
         [this] { return wmtk_recalibrate_gyroscopes_from_h5(target.data(), block); }, 8, true},
    };
}

// The calls of wmtk_api_tekhex.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::tekhex_calls() {
    return {
        {"tekhex_clear", none, [this] { return tekhex_clear(&image, 0xFF); }, 0, false},
        {"tekhex_write", none, [this] { return tekhex_write(&image, 3, 0x5A); }, 0, false},
        {"tekhex_read", none, [this] { return tekhex_read(&image, 3, block); }, 0, false},
        {"tekhex_is_default", none, [this] { return tekhex_is_default(&image, 3, block); }, 0, false},
        {"tekhex_splice_hex", none, [this] { return tekhex_splice_hex(0, 4, hex_text); }, 0x1A2B, false},
        {"tekhex_load", none, [this] { return tekhex_load(&image, hex.c_str()); }, 0, false},
        {"tekhex_save", none, [this] { return tekhex_save(&image, out_hex.c_str(), 101); }, 0, false},
        {"tekhex_free", none, [this] { return tekhex_free(&image); }, 0, false},
        {"tekhex_init", none, [this] { return tekhex_init(&image, 1u << 20, 0xFF); }, 0, false},
        {"wmtk_write_calibration_file", none,
         [this] { return wmtk_write_calibration_file(gen1.data(), out_hex.data()); }, 0, false},
    };
}

// The calls of wmtk_api_v2_buttons.h.
std::vector<ExportedFailureCase> ExportedFailureFixture::button_calls() {
    return {
        {"wmtk_find_last_struct_type_in_block", none,
         [this] {
             // Searches the 512-byte block of the second-generation recording in memory for the
             // last button-press structure.
             return wmtk_find_last_struct_type_in_block(recording2001.get(), 512, SD_STRUCTURE_TYPE_BUTTON_PRESS,
                                                        &found);
         },
         0, false},
        {"wmtk_find_next_struct_type_in_range", none,
         [this] {
             // Searches from 512 for a button press within a range of 1024.
             return wmtk_find_next_struct_type_in_range(recording2001.get(), 512, SD_STRUCTURE_TYPE_BUTTON_PRESS, 1024,
                                                        &found);
         },
         0, false},
        {"wmtk_fast_button_search", none,
         [this] {
             uint64_t pos = 0;
             // A local position; the fast search needs no state from earlier cases.
             return wmtk_fast_button_search(recording2001.get(), &pos);
         },
         0, false},
        {"wmtk_find_button_transition_2001", none,
         [this] {
             // Reset so the search starts at offset 0 after the earlier cases moved `position`.
             position = 0;
             return wmtk_find_button_transition_2001(recording2001.path().c_str(), &info2001, &first, &position, 1,
                                                     text, sizeof text);
         },
         WMTK_MEMORY_ALLOCATION_ERROR, true},
    };
}

// Every exported call of the recording layer (the calls of wmtk_api_recording.h, wmtk_api_csv.h,
// wmtk_api_hdf.h, wmtk_api_reprocess.h, wmtk_api_tekhex.h and wmtk_api_v2_buttons.h) on a small
// valid input with every allocation refused: no exception leaves any of them, and each gives its
// status. A call marked `allocates` must meet a refused allocation on that input; the others
// allocate nothing through operator new (they are plain C underneath, or refuse at once). The
// first-generation readers allocate: they place the recording's DATA blocks before reading it; so
// does the second generation's transition search, which gathers the presses its walk meets.
TEST(ExportedCallFailures, RunningOutOfMemoryGivesTheStatusOfEachCall) {
    // The fixture is made with memory, before any refusal.
    ExportedFailureFixture f;
    // A fatal failure in set_up ends the test here, before any case runs on missing inputs.
    ASSERT_NO_FATAL_FAILURE(f.set_up());
    std::vector<ExportedFailureCase> cases;
    // Each group is a member function pointer, called on `f` so its lambdas capture this fixture.
    for (auto group : {&ExportedFailureFixture::recording_calls, &ExportedFailureFixture::csv_calls,
                       &ExportedFailureFixture::hdf_calls, &ExportedFailureFixture::reprocess_calls,
                       &ExportedFailureFixture::tekhex_calls, &ExportedFailureFixture::button_calls}) {
        std::vector<ExportedFailureCase> rows = (f.*group)();
        cases.insert(cases.end(), rows.begin(), rows.end());
    }
    // Cases are copied out with memory before any of them runs.
    for (const ExportedFailureCase& c : cases) {
        // Incremented first, so case numbers start at 1 and no two cases share an output name.
        ++f.output;
        // All three output paths are built here, with memory, because a path built inside the
        // failing scope would need memory itself.
        f.out_csv = f.dir.file("out" + std::to_string(f.output) + ".csv");
        f.out_h5 = f.dir.file("out" + std::to_string(f.output) + ".h5");
        f.out_hex = f.dir.file("out" + std::to_string(f.output) + ".hex");
        // Runs with memory, before the refusal.
        c.prepare();
        const Refused r = with_no_memory(c.call);
        EXPECT_FALSE(r.escaped) << c.name << " let an exception out";
        EXPECT_EQ(r.result, c.expected) << c.name;
        // Only cases marked `allocates` must meet a refusal; the others are checked by their
        // status alone.
        if (c.allocates) {
            EXPECT_GE(r.refused, 1u) << c.name;
        }
    }
    // The image is allocated again by the tekhex_init case, so it is freed here.
    EXPECT_EQ(tekhex_free(&f.image), 0);
    // The CSV handle from set_up is closed last, after every case that wrote to it.
    EXPECT_EQ(wmtk_close_file_csv(f.csv), 0);
}

TEST(ExportedCallFailures, EveryExceptionHasAStatus) {
    // Each case throws one kind of exception and names the status it must map to.
    struct Case {
        std::function<void()> raise;
        int expected;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, WMTK_MEMORY_ALLOCATION_ERROR},
        {[] { throw std::length_error("vector::reserve"); }, WMTK_MEMORY_ALLOCATION_ERROR},
        {[] { throw std::system_error(std::make_error_code(std::errc::io_error), "random_device"); }, WMTK_FILE_ERROR},
        {[] { throw 42; }, WMTK_FILE_ERROR},
    };
    for (const Case& c : cases) {
        int status = 0;
        try {
            c.raise();
        } catch (...) {
            // Called inside the catch, while the thrown exception is still current.
            status = wmtk_status_of_current_exception("call");
        }
        EXPECT_EQ(status, c.expected);
    }
}

// What `call` writes on file descriptor 2 while it runs.
std::string standard_error_of(const std::string& scratch, const std::function<void()>& call) {
    // Flushed first, so text buffered earlier does not land in the scratch file.
    std::fflush(stderr);
    // A second descriptor for standard error, so it can be put back after the call.
    const int saved = dup(STDERR_FILENO);
    FILE* sink = std::fopen(scratch.c_str(), "wb");
    EXPECT_NE(sink, nullptr);
    // The placeholder is not empty, so a check for no output fails when capture was not possible.
    if (sink == nullptr) return "(not captured)";
    // Descriptor 2 now writes into the scratch file, which catches writes that bypass the stdio
    // stream too.
    dup2(fileno(sink), STDERR_FILENO);
    call();
    // Flushed again, so text the call buffered reaches the scratch file before descriptor 2 is
    // restored.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(sink);
    // The scratch file is closed before it is read back.
    return hdf_test::read_text(scratch);
}

TEST(ExportedCallFailures, HdfFailuresPrintNothingOnStandardError) {
    hdf_test::scratch_dir dir;
    const std::string folder = dir.file("output.h5");
    // A directory takes the output's name, so creating or converting into it fails.
    std::filesystem::create_directory(folder);
    std::vector<wmtk_device_info_t> gen2 = {hdf_test::v2_info("SI-000201")};
    wmtk_test::TempFile recording(exported_failure_recording());
    char* names[] = {const_cast<char*>(recording.path())};
    // A mutable copy, because `file_out` takes a non-const pointer.
    std::string out = folder;

    // Log capture is used here, where no memory is refused.
    wmtk_test::LogCapture log;
    hid_t file = 0;
    const std::string created = standard_error_of(
        dir.file("stderr1.txt"), [&] { file = wmtk_create_file_hdf3(folder.c_str(), gen2.data(), 1, true, false); });
    EXPECT_EQ(file, -1);
    EXPECT_EQ(created, "");
    // The error reaches the log through the library's own entry instead of standard error.
    EXPECT_TRUE(log.contains(":ERR: H5 Error: wmtk_create_file_hdf_v2():")) << log.text();
    // The library's own reason, from the innermost entry of its stack, is in the log.
    EXPECT_TRUE(log.contains(":DBG: HDF5: H5FD__sec2_open(): unable to open file")) << log.text();
    EXPECT_TRUE(log.contains("Is a directory")) << log.text();

    int status = 0;
    const std::string converted = standard_error_of(dir.file("stderr2.txt"), [&] {
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 1;
        p.file_out = out.data();
        // HDF5 output is asked for, so the conversion fails on opening the directory and gives the
        // file status.
        p.format_hdf = true;
        status = wmtk_process_raw3(&p);
    });
    EXPECT_EQ(status, WMTK_FILE_ERROR);
    EXPECT_EQ(converted, "");

    // The caller's own setting is back after each call.
    H5E_auto2_t print = nullptr;
    void* data = nullptr;
    // ASSERT, so `print` is read only if the query succeeded; a non-null handler shows printing is
    // back on for the caller.
    ASSERT_GE(H5Eget_auto2(H5E_DEFAULT, &print, &data), 0);
    EXPECT_NE(print, nullptr);
}

}  // namespace
