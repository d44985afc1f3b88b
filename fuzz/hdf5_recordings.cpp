// Arbitrary bytes as an HDF5 recording (the seeds are the kit's own small recordings of file
// format versions 4 and 5), read through every entry point that takes HDF5 input.
//
// The bytes are opened as an HDF5 file image for the calls that take an open file (the version
// rule, the hyperslab reader, the walk that closes every object below the root), and written to a regular file in a scratch directory of the input
// (in TMPDIR, removed when the input is done) for the calls that take a file name (lists, shapes,
// samples, timestamps, calibration, HDF5 to CSV into /dev/null, both recalibrations, and last
// reprocessing, which rewrites the file).
//
// Checked beyond memory safety: no call lets an exception out; the lists never report more
// sensors than they were given room for; a shape is handed out only within the int range. Calls
// that walk every declared row are skipped, to keep a run short, for a file whose shape query gives
// more than 65,536 rows for a dataset of a sensor, or that lists more sensors than the target reads
// (the readers' own limits are checked by the recording tests). The target looks at the file only
// through the kit's calls (no walk of its own, no size asked of HDF5), so a fault it finds is one
// an entry point of the kit reaches.
//
// With WMTK_FUZZ_SEEDS_INTACT set in the environment (the replay of the seeds), every call that
// takes a file name must also return 0 on every input (the timestamps only for versions 1 to 4,
// which have them; the calibration reader and the gyroscope recalibration, which starts from the
// stored record, are exempt, the seeds' records being placeholders; the magnetometer
// recalibration needs a still and tumbling sensor, so any status but 20, which says the file could
// not be read, will do): the seeds are whole recordings, so a refusal there means the target no
// longer reaches the readers.
#include <hdf5.h>
#include <hdf5_hl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "scratch.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Whether the name-taking calls must succeed (the seed replay).
bool seeds_intact() {
    static const bool intact = std::getenv("WMTK_FUZZ_SEEDS_INTACT") != nullptr;
    return intact;
}

// In the seed replay, a refusal names the call and its status before the run stops.
void check_ok(int status, const char* call, bool read_is_enough = false) {
    if (!seeds_intact() || status == WMTK_OK || (read_is_enough && status != WMTK_FILE_ERROR)) return;
    std::fprintf(stderr, "%s returned %d\n", call, status);
    __builtin_trap();
}

constexpr int kMaxWalkedRows = 1 << 16;
constexpr int kMaxSensors = 8;

// The image through the calls that take an open file; the file format version in `version`.
void read_image(const uint8_t* data, size_t size, int& version) {
    hid_t file = -1;
    H5E_BEGIN_TRY { file = H5LTopen_file_image(const_cast<uint8_t*>(data), size, 0); }
    H5E_END_TRY;
    if (file < 0) return;
    version = wmtk_read_hdf_file_format(file);
    const char* const paths[] = {"/SI-000042/SyncValue", "/SI-000042/Calibrated/Gyroscopes", "/Sensors/AB-000001/Time",
                                 "/Sensors/AB-000001/Accelerometer"};
    std::array<double, 64> values{};
    for (const char* path : paths) {
        const bool rows = std::strstr(path, "SyncValue") != nullptr || std::strstr(path, "Time") != nullptr;
        int start[2] = {1, 0}, shape[2] = {rows ? 8 : 4, rows ? 1 : 3}, stride[2] = {2, 1};
        H5E_BEGIN_TRY {
            (void)wmtk_read_hdf_dataset_internal(file, path, values.data(), rows ? 1 : 2, start, shape, stride,
                                                 version == 5 ? H5T_NATIVE_DOUBLE : H5T_NATIVE_UINT64);
        }
        H5E_END_TRY;
    }
    // The walk before a recording is closed lists every group's links.
    check(wmtk_close_datasets(file, "/", nullptr, nullptr) == 0);
    H5Fclose(file);
}

// The sensors' case ids in `ids` (the first kMaxSensors); returns how many sensors the file lists
// (0 when it cannot be listed).
int read_lists(const char* path, std::vector<std::array<char, 16>>& ids) {
    ids.clear();
    int count = 0;
    const int counted = wmtk_get_hdf_device_list(path, nullptr, &count);
    check_ok(counted, "wmtk_get_hdf_device_list (count)");
    check_ok(count > 0 ? WMTK_OK : WMTK_NOT_FOUND, "wmtk_get_hdf_device_list (count)");
    if (counted != WMTK_OK || count <= 0) return 0;
    const int room = count < kMaxSensors ? count : kMaxSensors;
    ids.assign(static_cast<size_t>(room), {});
    std::vector<char*> pointers;
    for (auto& id : ids) pointers.push_back(id.data());
    int listed = room;
    const int status = wmtk_get_hdf_device_list(path, pointers.data(), &listed);
    check_ok(status, "wmtk_get_hdf_device_list");
    if (status != WMTK_OK) {
        ids.clear();
        return 0;
    }
    for (const auto& id : ids) check(std::memchr(id.data(), '\0', id.size()) != nullptr);
    std::vector<std::array<char, 16>> labels(static_cast<size_t>(room));
    std::vector<char*> label_pointers;
    for (auto& label : labels) label_pointers.push_back(label.data());
    listed = room;
    check_ok(wmtk_get_hdf_label_list(path, label_pointers.data(), &listed), "wmtk_get_hdf_label_list");
    std::vector<uint32_t> modules(static_cast<size_t>(room));
    listed = room;
    check_ok(wmtk_get_hdf_module_list(path, modules.data(), &listed), "wmtk_get_hdf_module_list");
    return count;
}

// One sensor through the readers; returns the most rows the shape query gave for any of its
// datasets (the sample datasets, the version 4 orientation and the times are every dataset the
// conversion, recalibration and reprocessing walk).
int read_sensor(const char* path, const char* id, int version) {
    const char* const names[] = {"Accelerometers", "Gyroscopes", "Magnetometers",          "Temperature",   "Barometer",
                                 "Time",           "SyncValue",  "Calibrated/Orientation", "Raw/Gyroscopes"};
    int largest = 0;
    // Whether the shape, sample and timestamp readers each returned 0 for some dataset.
    bool shaped = false, read = false, timed = false;
    for (const char* name : names) {
        int shape[H5S_MAX_RANK] = {};
        int ndims = 0;
        if (wmtk_get_hdf_dataset_shape(path, id, name, shape, &ndims) != WMTK_OK) continue;
        shaped = true;
        if (ndims >= 1 && shape[0] > largest) largest = shape[0];
        if (ndims < 1 || ndims > 2 || shape[0] < 1) continue;
        const int columns = ndims == 2 ? shape[1] : 1;
        if (columns < 1 || columns > 8) continue;
        const int rows = shape[0] < 16 ? shape[0] : 16;
        std::vector<double> values(static_cast<size_t>(rows) * static_cast<size_t>(columns));
        int start[2] = {0, 0}, count[2] = {rows, columns}, stride[2] = {1, 1};
        if (wmtk_read_hdf_dataset(path, id, name, values.data(), ndims, start, count, stride) == WMTK_OK) read = true;
        std::vector<uint64_t> times(static_cast<size_t>(rows));
        if (wmtk_read_hdf_timestamps(path, id, name, times.data(), 0, rows, 1) == WMTK_OK) timed = true;
    }
    check_ok(shaped ? WMTK_OK : WMTK_FILE_ERROR, "wmtk_get_hdf_dataset_shape");
    check_ok(read ? WMTK_OK : WMTK_FILE_ERROR, "wmtk_read_hdf_dataset");
    // Only versions 1 to 4 have timestamps of their own ("Time" or "SyncValue").
    if (version < 5) check_ok(timed ? WMTK_OK : WMTK_FILE_ERROR, "wmtk_read_hdf_timestamps");
    auto comp = std::make_unique<wmtk_sensor_compensation_t>();
    // The seeds carry placeholder calibration records, which the reader refuses after reading them.
    (void)wmtk_read_hdf_calibration_data(path, id, comp.get());
    return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (wmtk_set_log_level(WMTK_LL_NONE), H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
    (void)quiet;
    if (size == 0) return 0;
    int version = 0;
    read_image(data, size, version);
    const ScratchDir dir("wmtk_fuzz_hdf5");
    std::string path = dir.file("recording.h5");
    check(write_scratch_file(path, data, size));
    std::vector<std::array<char, 16>> ids;
    const int sensors = read_lists(path.c_str(), ids);
    int largest = 0;
    for (const auto& id : ids) {
        const int rows = read_sensor(path.c_str(), id.data(), version);
        if (rows > largest) largest = rows;
    }
    // Sensors beyond those read were not measured.
    if (sensors > kMaxSensors || largest > kMaxWalkedRows) return 0;
    check_ok(wmtk_convert_h5_to_csv(path.c_str(), "/dev/null", ','), "wmtk_convert_h5_to_csv");
    uint8_t block[2048] = {};
    int samples = 64;
    std::vector<double> before(3 * 64), after(3 * 64);
    check_ok(wmtk_recalibrate_magnetometers_from_h5(path.data(), 0, block, before.data(), after.data(), &samples),
             "wmtk_recalibrate_magnetometers_from_h5", true);
    check(samples >= 0 && samples <= 64);
    (void)wmtk_recalibrate_gyroscopes_from_h5(path.data(), block);  // needs the calibration record
    // Last, as it rewrites the file.
    check_ok(wmtk_reprocess_orientation(path.data()), "wmtk_reprocess_orientation");
    return 0;
}
