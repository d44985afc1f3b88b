// Reading recordings back: the sensor lists (case ids, labels, module ids) of file format
// versions 1 to 5, as wmtk_get_hdf_device_list and its kin hand them out. Everything read from a
// file (counts, string sizes) is checked before it sizes a copy.
// Log lines name the file the readers were first written in.
#define WMTK_LOG_FILE "data_app_hdf_read.cpp"
#include <hdf5.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_types_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/finished/data_app_hdf_read.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

using hdf_read::attribute_exists;
using hdf_read::case_id_number;
using hdf_read::with_recording;

constexpr size_t kSlot = 16;  // case ids and labels
// Entries a sensor list of a file may declare: far more sensors than any recording holds, few
// enough that a list never costs more than a few megabytes.
constexpr hssize_t kMaxListEntries = 1 << 16;
// The longest sensor type or label text taken.
constexpr size_t kLongestText = 4096;

// Copies text into a 16-byte slot, terminated.
void copy_slot(char* dest, const char* src) {
    std::memset(dest, 0, kSlot);
    std::memcpy(dest, src, strnlen(src, kSlot - 1));
}

// How many entries a fill may write: the sensors found, bounded by a positive count on entry.
int fill_bound(int found, int entry_count) { return entry_count > 0 ? std::min(found, entry_count) : found; }

// "Device_List" of a version 1 file: 32-bit device ids.
[[nodiscard]] int read_device_ids(hid_t file, std::vector<uint32_t>& ids) {
    std::vector<int64_t> values;
    const wmtk_hdf_attribute_found found =
        wmtk_hdf_read_whole_list_attribute(file, "Device_List", 0, UINT32_MAX, kMaxListEntries, &values);
    if (found == wmtk_hdf_attribute_found::absent)
        wmtk_log_error("HDF5 file %s of version 1 has no attribute \"Device_List\"\n",
                       wmtk_hdf_file_name(file).c_str());
    if (found != wmtk_hdf_attribute_found::read) return WMTK_FILE_ERROR;  // a refusal is logged
    ids.assign(values.begin(), values.end());
    return WMTK_OK;
}

// A one-dimensional list of 16-byte strings ("CaseIdList", "MonitorLabelList"), read through a
// 16-byte string type so that wider strings in the file are cut, each slot terminated.
[[nodiscard]] int read_slot_list(hid_t file, const char* name, const char* size_message, std::vector<char>& slots,
                                 int& count) {
    slots.clear();
    count = 0;
    if (!attribute_exists(file, name)) return WMTK_OK;  // an absent list reads as no sensors
    wmtk_hdf_opened_attribute list;
    if (wmtk_hdf_open_attribute(file, name, &list) != wmtk_hdf_attribute_found::read) return WMTK_FILE_ERROR;  // logged
    const wmtk_hdf_id& attr = list.attr;
    const wmtk_hdf_id& file_type = list.type;
    const hssize_t n = list.points;
    if (H5Tget_class(file_type.get()) != H5T_STRING) {
        wmtk_hdf_log_refused_attribute(
            file, name, "it is " + wmtk_hdf_type_text(file_type.get()) + ", where a list of texts belongs");
        return WMTK_FILE_ERROR;
    }
    if (n == 0) return WMTK_OK;
    if (n > kMaxListEntries) {
        wmtk_hdf_log_refused_attribute(file, name, "it holds " + std::to_string(n) + " entries");
        return WMTK_FILE_ERROR;
    }
    if (static_cast<hsize_t>(n) * kSlot != H5Aget_storage_size(attr.get())) wmtk_log_debug("%s", size_message);
    wmtk_hdf_id mem(H5Tcopy(H5T_C_S1), H5Tclose);
    // The character set follows the file's (HDF5 converts no text between ASCII and UTF-8).
    const H5T_cset_t cset = H5Tget_cset(file_type.get());
    if (!mem || H5Tset_size(mem.get(), kSlot) < 0 || H5Tset_strpad(mem.get(), H5T_STR_NULLPAD) < 0 ||
        H5Tset_cset(mem.get(), cset) < 0)
        return WMTK_FILE_ERROR;
    slots.assign(static_cast<size_t>(n) * kSlot, '\0');
    if (H5Tis_variable_str(file_type.get()) > 0) {
        std::vector<char*> texts(static_cast<size_t>(n), nullptr);
        wmtk_hdf_id vmem(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!vmem || H5Tset_size(vmem.get(), H5T_VARIABLE) < 0 || H5Tset_cset(vmem.get(), cset) < 0)
            return WMTK_FILE_ERROR;
        if (H5Aread(attr.get(), vmem.get(), texts.data()) < 0) return WMTK_FILE_ERROR;
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] != nullptr) copy_slot(&slots[i * kSlot], texts[i]);
        wmtk_hdf_id space(H5Aget_space(attr.get()), H5Sclose);
        H5Dvlen_reclaim(vmem.get(), space.get(), H5P_DEFAULT, texts.data());
    } else if (H5Aread(attr.get(), mem.get(), slots.data()) < 0) {
        return WMTK_FILE_ERROR;
    }
    for (hssize_t i = 0; i < n; ++i) slots[static_cast<size_t>(i) * kSlot + kSlot - 1] = '\0';
    count = static_cast<int>(n);
    return WMTK_OK;
}

// The IMU sensors of a version 5 file, in name order: their group names, or (labels) the first
// 16 bytes of "Configuration"'s "Label 0". A member of "/Sensors" that is not a group, or a group
// without an "IMU" sensor type, is no sensor; one that is there but cannot be read (its links, its
// object header, a sensor group or its "Configuration" that does not open) refuses the file:
// it is never left out as if the recording did not hold it.
[[nodiscard]] int scan_v5_sensors(hid_t file, bool labels, std::vector<char>& slots, int& count) {
    slots.clear();
    count = 0;
    wmtk_log_debug("Opening sensors group\n");
    wmtk_hdf_listed_groups listed;
    wmtk_hdf_id sensors;
    const wmtk_hdf_input_found found = wmtk_hdf_open_input_group(file, "/Sensors", &sensors, &listed);
    if (found == wmtk_hdf_input_found::absent)
        wmtk_log_error("HDF5 file %s has no group /Sensors\n", wmtk_hdf_file_name(file).c_str());
    if (found != wmtk_hdf_input_found::open) return WMTK_FILE_ERROR;  // a refusal is logged
    std::vector<std::string> names;
    if (!wmtk_hdf_list_links(sensors.get(), &names)) return WMTK_FILE_ERROR;  // logged
    wmtk_log_debug("Found %u objects in sensors group.\n", static_cast<unsigned>(names.size()));
    for (size_t j = 0; j < names.size(); ++j) {
        wmtk_log_debug("Getting info about device %d\n", static_cast<int>(j));
        const char* name = names[j].c_str();
        wmtk_log_debug("Name = %.15s\n", name);
        if (names[j].size() >= kSlot) {
            wmtk_log_error("Group name too long. Failed to get case ID list of %s.\n",
                           wmtk_hdf_file_name(file).c_str());
            return WMTK_FILE_ERROR;
        }
        H5O_type_t type = H5O_TYPE_UNKNOWN;
        const wmtk_hdf_input_found member = wmtk_hdf_find_input(sensors.get(), name, "sensor", &type, &listed);
        // Listed a moment ago: a member that is not found now cannot be read either.
        if (member != wmtk_hdf_input_found::open) return WMTK_FILE_ERROR;
        if (type != H5O_TYPE_GROUP) {
            wmtk_log_debug("Object type %d is not a group\n", static_cast<int>(type));
            continue;
        }
        wmtk_log_debug("Object is a group\n");
        wmtk_hdf_id group;
        if (wmtk_hdf_open_input_group(sensors.get(), name, &group, &listed) != wmtk_hdf_input_found::open)
            return WMTK_FILE_ERROR;  // logged
        // A group without a readable text "Sensor Type" is no sensor; one whose type is there but
        // cannot be read is refused (logged).
        std::string sensor_type;
        const wmtk_hdf_attribute_found typed =
            wmtk_hdf_read_text_attribute(group.get(), "Sensor Type", kLongestText, &sensor_type, true);
        if (typed == wmtk_hdf_attribute_found::refused) return WMTK_FILE_ERROR;
        if (typed != wmtk_hdf_attribute_found::read) continue;
        wmtk_log_debug("Sensor type is: %s\n", sensor_type.c_str());
        if (sensor_type.compare(0, 3, "IMU") != 0) continue;
        wmtk_log_debug("Adding sensor to list\n");
        char slot[kSlot] = {};
        if (labels) {
            std::string label;
            wmtk_hdf_id configuration;
            const wmtk_hdf_input_found settings =
                wmtk_hdf_open_input_group(group.get(), "Configuration", &configuration, &listed);
            if (settings == wmtk_hdf_input_found::refused) return WMTK_FILE_ERROR;  // logged
            const wmtk_hdf_attribute_found labelled =
                configuration ? wmtk_hdf_read_text_attribute(configuration.get(), "Label 0", kLongestText, &label)
                              : wmtk_hdf_attribute_found::absent;
            if (labelled == wmtk_hdf_attribute_found::refused) return WMTK_FILE_ERROR;  // logged
            if (labelled == wmtk_hdf_attribute_found::read) copy_slot(slot, label.c_str());
        } else {
            copy_slot(slot, name);
        }
        slots.insert(slots.end(), slot, slot + kSlot);
        ++count;
    }
    sensors.close();
    wmtk_log_debug("Done reading object information.\n");
    return WMTK_OK;
}

// Copies `count` 16-byte slots into the caller's list (bounded by a positive entry count).
void fill_list(char** list, const std::vector<char>& slots, int count, int entry_count) {
    const int n = fill_bound(count, entry_count);
    for (int i = 0; i < n; ++i) {
        if (list[i] == nullptr) continue;
        std::memcpy(list[i], &slots[static_cast<size_t>(i) * kSlot], kSlot);
    }
}

}  // namespace

extern "C" {

int wmtk_get_hdf_device_list(const char* file, char** device_list, int* nMonitors) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(nMonitors);
    const int entry_count = *nMonitors;
    return with_recording(file, "Failed to open %s for reading\n", [&](hid_t fid) {
        wmtk_log_debug("Checking file format version\n");
        const int version = wmtk_read_hdf_file_format(fid);
        wmtk_log_debug("Read file format version as %d\n", version);
        std::vector<char> slots;
        int count = 0;
        int status = WMTK_OK;
        if (version == 1) {
            std::vector<uint32_t> ids;
            status = read_device_ids(fid, ids);
            if (status != WMTK_OK) return status;
            count = static_cast<int>(ids.size());
            slots.assign(ids.size() * kSlot, '\0');
            for (size_t i = 0; i < ids.size(); ++i)
                std::snprintf(&slots[i * kSlot], kSlot, "Vesk_%d", static_cast<int>(ids[i]));
        } else if (version >= 2 && version <= 4) {
            status = read_slot_list(fid, "CaseIdList", "Unexpected attribute size: CaseIdList\n", slots, count);
        } else if (version == 5) {
            status = scan_v5_sensors(fid, false, slots, count);
        } else {
            wmtk_log_error("Unable to determine case ID list of %s, unsupported file format version %d.\n", file,
                           version);
            return static_cast<int>(WMTK_FILE_ERROR);
        }
        if (status != WMTK_OK) return status;
        *nMonitors = count;
        if (device_list != nullptr) fill_list(device_list, slots, count, entry_count);
        return static_cast<int>(WMTK_OK);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_device_list");
}

int wmtk_get_hdf_device_list_swig(const char* file, wmtk_case_id_t* monitor_ids, int* nMonitors) try {
    wmtk_hdf_quiet quiet;
    int count = 0;
    int status = wmtk_get_hdf_device_list(file, nullptr, &count);
    if (status != WMTK_OK) return status;
    WMTK_CHECK_NULL(monitor_ids);
    WMTK_CHECK_NULL(nMonitors);
    // A positive entry count bounds the fill; otherwise the caller has room for every sensor.
    const int room = fill_bound(count, *nMonitors);
    std::vector<char*> pointers(static_cast<size_t>(room));
    for (int i = 0; i < room; ++i) pointers[static_cast<size_t>(i)] = monitor_ids[i].id;
    *nMonitors = room;
    status = wmtk_get_hdf_device_list(file, pointers.data(), nMonitors);
    return status;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_device_list_swig");
}

int wmtk_get_hdf_label_list(const char* file, char** device_labels, int* nMonitors) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(nMonitors);
    WMTK_CHECK_NULL(file);
    const int entry_count = *nMonitors;
    return with_recording(file, "Unable to open h5 file: '%s'\n", [&](hid_t fid) {
        const int version = wmtk_read_hdf_file_format(fid);
        std::vector<char> slots;
        int count = 0;
        int status = WMTK_OK;
        if (version == 1) {
            std::vector<uint32_t> ids;
            status = read_device_ids(fid, ids);
            if (status != WMTK_OK) return status;
            count = static_cast<int>(ids.size());
            *nMonitors = count;
            if (device_labels != nullptr) {
                const int n = fill_bound(count, entry_count);
                for (int i = 0; i < n; ++i) device_labels[i] = nullptr;
            }
            return static_cast<int>(WMTK_OK);
        }
        if (version >= 2 && version <= 4) {
            status =
                read_slot_list(fid, "MonitorLabelList", "Unexpected attribute size: DeviceLabelList\n", slots, count);
        } else if (version == 5) {
            status = scan_v5_sensors(fid, true, slots, count);
        } else {
            return static_cast<int>(WMTK_UNSUPPORTED_DATA_FILE_VERSION);
        }
        if (status != WMTK_OK) return status;
        *nMonitors = count;
        if (device_labels != nullptr) fill_list(device_labels, slots, count, entry_count);
        return static_cast<int>(WMTK_OK);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_label_list");
}

int wmtk_get_hdf_label_list_swig(const char* file, wmtk_monitor_label_t* monitor_labels, int* nMonitors) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(nMonitors);
    WMTK_CHECK_NULL(monitor_labels);
    WMTK_CHECK_NULL(file);
    const int entry_count = *nMonitors;
    int count = 0;
    int status = wmtk_get_hdf_label_list(file, nullptr, &count);
    if (status != WMTK_OK) return status;
    if (count < 1) {
        wmtk_log_error("ERROR: *nMonitors <= 0, %d, in %s\n", count, file);
        return WMTK_INVALID_PARAM;
    }
    const int room = fill_bound(count, entry_count);
    // Version 1 files set entries to null: those land in this array, never in the caller's records.
    std::vector<char*> pointers(static_cast<size_t>(room));
    for (int i = 0; i < room; ++i) pointers[static_cast<size_t>(i)] = monitor_labels[i].label;
    *nMonitors = room;
    return wmtk_get_hdf_label_list(file, pointers.data(), nMonitors);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_label_list_swig");
}

int wmtk_get_hdf_module_list(const char* file, uint32_t* module_list, int* nMonitors) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(nMonitors);
    if (*nMonitors <= 0) {
        wmtk_log_error("ERROR: *nMonitors = %d, for %s\n", *nMonitors, file);
        return WMTK_INVALID_PARAM;
    }
    const int room = *nMonitors;
    if (wmtk_hdf_is_hdf5(file) == 0) return WMTK_INVALID_PARAM;
    int status = wmtk_get_hdf_device_list(file, nullptr, nMonitors);
    if (status != WMTK_OK || module_list == nullptr) return status;
    const int n = std::min(room, *nMonitors);
    std::vector<char> names;
    std::vector<char*> pointers;
    try {
        names.assign(static_cast<size_t>(n) * kSlot, '\0');
        pointers.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (int i = 0; i < n; ++i) pointers[static_cast<size_t>(i)] = &names[static_cast<size_t>(i) * kSlot];
    int listed = n;
    status = wmtk_get_hdf_device_list(file, pointers.data(), &listed);
    if (status != WMTK_OK) return status;
    const int filled = std::min(n, listed);
    return with_recording(file, "Unable to open h5 file: '%s'\n", [&](hid_t fid) {
        const int version = wmtk_read_hdf_file_format(fid);
        if (version >= 2 && version <= 4) {
            wmtk_hdf_listed_groups listed;
            for (int i = 0; i < filled; ++i) {
                const std::string object = std::string("/") + pointers[static_cast<size_t>(i)];
                uint32_t id = 0;
                // A sensor without its object has no module id; one whose object cannot be read is refused.
                H5O_type_t type = H5O_TYPE_UNKNOWN;
                const wmtk_hdf_input_found found = wmtk_hdf_find_input(fid, object.c_str(), "sensor", &type, &listed);
                if (found == wmtk_hdf_input_found::refused) return static_cast<int>(WMTK_FILE_ERROR);  // logged
                if (found == wmtk_hdf_input_found::open) {
                    wmtk_hdf_id sensor;
                    H5E_BEGIN_TRY { sensor = wmtk_hdf_id(H5Oopen(fid, object.c_str(), H5P_DEFAULT), H5Oclose); }
                    H5E_END_TRY;
                    if (!sensor) {
                        wmtk_hdf_log_refused(fid, "sensor", object, "it does not open");
                        return static_cast<int>(WMTK_FILE_ERROR);
                    }
                    int64_t value = 0;  // an absent id stays 0
                    if (wmtk_hdf_read_whole_attribute(sensor.get(), "ModuleID", 0, UINT32_MAX, &value) ==
                        wmtk_hdf_attribute_found::refused)
                        return static_cast<int>(WMTK_FILE_ERROR);  // logged
                    id = static_cast<uint32_t>(value);
                }
                module_list[i] = id;
            }
            return static_cast<int>(WMTK_OK);
        }
        if (version == 5) {
            for (int i = 0; i < filled; ++i) module_list[i] = case_id_number(pointers[static_cast<size_t>(i)]);
            return static_cast<int>(WMTK_OK);
        }
        return static_cast<int>(WMTK_UNSUPPORTED_DATA_FILE_VERSION);
    });
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_get_hdf_module_list");
}

}  // extern "C"
