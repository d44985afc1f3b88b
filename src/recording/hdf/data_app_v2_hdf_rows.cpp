// Rows appended one at a time to second-generation HDF5 recordings: data-status rows and ranging
// samples (annotations: wmtk_hdf_annotation.cpp).
// Log lines name the file the rows were first written in.
#define WMTK_LOG_FILE "data_app_v2_hdf.cpp"
#include "recording/hdf/data_app_v2_hdf.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

// ---------------------------------------------------------------------------------------------
// Data-status rows and ranging samples

namespace {

// Indexed by condition bit: entry n is the text written for bit n. Empty entries, such as those at
// 20 to 23, still produce a row when their bit is set, and its message is all zero bytes.
constexpr const char* kDataStatusMessages[WMTK_DATA_INTEGRITY_LAST_ELEMENT] = {
    "",
    "Accelerometer stuck or clipped at limit",
    "Accelerometer NaN value",
    "Accelerometer Inf value",
    "Accelerometer empty",
    "Gyroscope stuck or clipped at limit",
    "Gyroscope NaN value",
    "Gyroscope Inf value",
    "Gyroscope empty",
    "Magnetometer stuck or clipped at limit",
    "Magnetometer NaN value",
    "Magnetometer Inf value",
    "Magnetometer empty",
    "Pressure stuck or clipped at limit",
    "Pressure NaN",
    "Pressure Inf",
    "Pressure empty",
    "Orientation NaN",
    "Out of order sample",
    "Skipped sample",
    "",
    "",
    "",
    "",
    "Orientation held (tracker refused the sample)"};
// This is the fixed width of a Message row. A message of exactly 50 bytes fills the row with no
// terminating zero; a shorter one is zero-padded.
constexpr size_t kDataStatusMessageSize = 50;
// Each message is copied whole into a row of kDataStatusMessageSize bytes.
constexpr bool messages_fit_their_rows() {
    for (const char* message : kDataStatusMessages)
        if (std::char_traits<char>::length(message) > kDataStatusMessageSize) return false;
    return true;
}
// This is checked at compile time, so a longer message stops the build instead of overrunning the
// row buffer during the copy below.
static_assert(messages_fit_their_rows(), "a data-status message is longer than its row");
// Bits 1 to the last condition carry conditions (one message each); bit 0 and the bits above
// are ignored.
constexpr uint32_t kDataStatusBits = ((1u << WMTK_DATA_INTEGRITY_LAST_ELEMENT) - 1u) & ~1u;
// This guards the shift in kDataStatusBits, which would be undefined for a count of 32 or more.
// For example, a count of 25 gives (1u<<25)-1 = 0x1FFFFFF, which masks to 0x1FFFFFE.
static_assert(WMTK_DATA_INTEGRITY_LAST_ELEMENT < 32, "the conditions fit a 32-bit status");

// Two one-dimensional datasets of a group made on first use (data-status and ranging rows).
[[nodiscard]] int make_row_datasets(hid_t file, const char* group_path, const char* first, hid_t first_type,
                                    const char* second, hid_t second_type) {
    // H5Gcreate2 fails if the group already exists, so callers test the link first. If the first
    // dataset fails, the second is not attempted.
    wmtk_hdf_id group(H5Gcreate2(file, group_path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return WMTK_H5_FAILED();
    const wmtk_hdf_dataset_shape shape{1, 1, 10};
    int status = wmtk_hdf_make_dataset(group.get(), first, first_type, shape, {}, false);
    if (status == WMTK_OK) status = wmtk_hdf_make_dataset(group.get(), second, second_type, shape, {}, false);
    // The group is closed explicitly, and only after both datasets succeed, so that a close
    // failure is returned instead of being lost in the handle's destructor.
    if (status == WMTK_OK && group.close() < 0) return WMTK_H5_FAILED();
    return status;
}

}  // namespace

// After validating the sensor group, any deferred status is returned first. Nothing is written
// unless a condition bit is set. The Time and Message writers are opened once and cached per
// sensor in the file's slots. Then, for each set bit in ascending order, one sync_time row and one
// message row are appended.
int wmtk_hdf_write_data_status(hid_t file_handle, const char* case_id, uint32_t status, uint64_t sync_time) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(case_id);
    wmtk_log_error("Writing data status errors to hdf file\n");
    // Only the first 15 characters of case_id are used, for both the group path and the slot key.
    // A 20-character id therefore addresses the same group as its 15-character prefix.
    const std::string name(case_id, strnlen(case_id, 15));
    char path[256];
    std::snprintf(path, sizeof(path), "/Sensors/%s", name.c_str());
    if (!wmtk_hdf_valid_group_name(name) || !wmtk_hdf_link_exists(file_handle, path)) {
        wmtk_log_error("Sensor group %s does not exist\n", name.c_str());
        return WMTK_INVALID_PARAM;
    }
    // A status held back from an earlier write on this file is reported here before anything new
    // is written.
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;
    // A status with only bit 0 or bits above the last condition writes nothing. For example,
    // status 1 returns WMTK_OK.
    if ((status & kDataStatusBits) == 0) return WMTK_OK;

    wmtk_hdf_writer_file* file = wmtk_hdf_writer(file_handle);
    // The two cached writers, [0] for Time and [1] for Message, are keyed "errors/<name>" per
    // file.
    wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(file, "errors/" + name);
    // If either writer is missing, both are looked up again. Existing datasets under an existing
    // Errors group are reused rather than recreated.
    if (slots[0] == nullptr || slots[1] == nullptr) {
        char group[256];
        std::snprintf(group, sizeof(group), "/Sensors/%s/Errors", name.c_str());
        if (!wmtk_hdf_link_exists(file_handle, group)) {
            wmtk_hdf_id message_type(wmtk_hdf_string_type(kDataStatusMessageSize), H5Tclose);
            if (!message_type || make_row_datasets(file_handle, group, "Time", H5T_STD_U64LE, "Message",
                                                   message_type.get()) != WMTK_OK) {
                return WMTK_FILE_ERROR;
            }
        }
        std::snprintf(path, sizeof(path), "/Sensors/%s/Errors/Time", name.c_str());
        slots[0] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
        std::snprintf(path, sizeof(path), "/Sensors/%s/Errors/Message", name.c_str());
        slots[1] = wmtk_hdf_dataset(file, path, -1);
    }
    wmtk_hdf_dataset_writer* time = slots[0];
    wmtk_hdf_dataset_writer* message = slots[1];
    // Checking the width matters because each append copies exactly kDataStatusMessageSize bytes.
    // A pre-existing Message dataset of any other width is therefore refused.
    if (time == nullptr || time->rank() != 1) {
        wmtk_log_error("Time dataset for sensor %s has an unexpected number of dimensions\n", name.c_str());
        return WMTK_FILE_ERROR;
    }
    if (message == nullptr || message->rank() != 1 || message->row_bytes() != kDataStatusMessageSize) {
        wmtk_log_error("Message dataset for sensor %s has an unexpected number of dimensions\n", name.c_str());
        return WMTK_FILE_ERROR;
    }
    // Bit 0 is skipped. For example, status 0x6 appends two Time rows with the same sync_time,
    // then "Accelerometer stuck or clipped at limit" and "Accelerometer NaN value" as the matching
    // messages.
    for (int bit = 1; bit < WMTK_DATA_INTEGRITY_LAST_ELEMENT; ++bit) {
        if ((status & (1u << bit)) == 0) continue;
        if (wmtk_hdf_append_row(time, &sync_time) != WMTK_OK) {
            wmtk_log_error("Error writing data to time dataset for sensor %s\n", name.c_str());
            return WMTK_FILE_ERROR;
        }
        // Zero-filling the buffer pads shorter messages. The copy omits the terminator, and the
        // static_assert above keeps it within the buffer.
        char text[kDataStatusMessageSize] = {};
        std::memcpy(text, kDataStatusMessages[bit], std::strlen(kDataStatusMessages[bit]));
        if (wmtk_hdf_append_row(message, text) != WMTK_OK) {
            wmtk_log_error("Error writing data to message dataset for sensor %s\n", name.c_str());
            return WMTK_FILE_ERROR;
        }
    }
    return WMTK_OK;
} catch (...) {
    // Any exception is turned into a status code, so none leaves this call.
    return wmtk_status_of_current_exception("wmtk_hdf_write_data_status");
}

// Each call appends one Time row and one Range row under /Sensors/<anchor>/<sensor>. Missing
// groups and datasets are created on first use, and the writers are cached under the key
// "ranging/<anchor>/<sensor>".
int wmtk_write_ranging_sample_hdf(hid_t file_handle, const char* sensor, const char* anchor, uint64_t epoch_time,
                                  uint64_t range) {
    WMTK_CHECK_NULL(sensor);
    WMTK_CHECK_NULL(anchor);
    // Both names are checked before they are put into paths and keys. An invalid name is refused
    // with WMTK_FILE_ERROR.
    if (!wmtk_hdf_check_group_name(anchor) || !wmtk_hdf_check_group_name(sensor)) return WMTK_FILE_ERROR;
    // A status deferred from an earlier write on this file is returned before this sample is
    // written.
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;

    wmtk_hdf_writer_file* file = wmtk_hdf_writer(file_handle);
    char key[256];
    std::snprintf(key, sizeof(key), "ranging/%s/%s", anchor, sensor);
    wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(file, key);
    if (slots[0] == nullptr || slots[1] == nullptr) {
        char anchor_path[256];
        char sensor_path[256];
        char path[256];
        std::snprintf(anchor_path, sizeof(anchor_path), "/Sensors/%s", anchor);
        std::snprintf(sensor_path, sizeof(sensor_path), "/Sensors/%s/%s", anchor, sensor);
        // The anchor group is created before the sensor group because H5Gcreate2 with default link
        // properties does not create missing parent groups.
        if (!wmtk_hdf_link_exists(file_handle, anchor_path)) {
            wmtk_hdf_id group(H5Gcreate2(file_handle, anchor_path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            if (!group || group.close() < 0) return WMTK_H5_FAILED();
        }
        if (!wmtk_hdf_link_exists(file_handle, sensor_path) &&
            make_row_datasets(file_handle, sensor_path, "Time", H5T_STD_U64LE, "Range", H5T_STD_U64LE) != WMTK_OK) {
            return WMTK_FILE_ERROR;
        }
        std::snprintf(path, sizeof(path), "/Sensors/%s/%s/Time", anchor, sensor);
        slots[0] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
        std::snprintf(path, sizeof(path), "/Sensors/%s/%s/Range", anchor, sensor);
        slots[1] = wmtk_hdf_dataset(file, path, H5T_NATIVE_UINT64);
    }
    // A writer that is missing or not one-dimensional is refused before anything is appended.
    if (slots[0] == nullptr || slots[0]->rank() != 1) {
        wmtk_log_error("Time dataset for anchor %s and sensor %s has an unexpected number of dimensions\n", anchor,
                       sensor);
        return WMTK_FILE_ERROR;
    }
    if (slots[1] == nullptr || slots[1]->rank() != 1) {
        wmtk_log_error("Range dataset for anchor %s and sensor %s has an unexpected number of dimensions\n", anchor,
                       sensor);
        return WMTK_FILE_ERROR;
    }
    // Time is appended before Range, so each sample's rows are added in that order.
    if (wmtk_hdf_append_row(slots[0], &epoch_time) != WMTK_OK) {
        wmtk_log_error("Error writing data to time dataset for anchor %s and sensor %s\n", anchor, sensor);
        return WMTK_FILE_ERROR;
    }
    if (wmtk_hdf_append_row(slots[1], &range) != WMTK_OK) {
        wmtk_log_error("Error writing data to range dataset for anchor %s and sensor %s\n", anchor, sensor);
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}
