// Block appends to second-generation HDF5 recordings: a block of rows into every sample dataset
// of each sensor at once, through the datasets kept open per sensor.
// Log lines name the file the appends were first written in.
#define WMTK_LOG_FILE "data_app_v2_hdf.cpp"
#include "recording/hdf/data_app_v2_hdf.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

// ---------------------------------------------------------------------------------------------
// Block appends

uint64_t wmtk_hdf_v2_record_time_us(const wmtk_record_t& record) {
    // A nonzero v2_sync_val64_us is used as it is; only a zero falls back to converting the
    // sync_val64 counts through wmtk_sync_counts_to_us.
    if (record.v2_sync_val64_us != 0) return record.v2_sync_val64_us;
    const uint64_t sync = record.sync_val64;
    return wmtk_sync_counts_to_us(sync);
}

namespace {

// Kept-open datasets of one sensor, by slot.
enum v2_slot : int {
    // Slots index both kSlotPaths and each sensor's cached dataset array, so this order must match
    // kSlotPaths entry for entry; only SLOT_ORIENTATION lives under Processed.
    SLOT_ORIENTATION = 0,
    SLOT_TIME,
    SLOT_ACCEL_LOW,
    SLOT_ACCEL_LOW_RAW,
    SLOT_ACCEL_HIGH,
    SLOT_ACCEL_HIGH_RAW,
    SLOT_ACCEL,
    SLOT_GYRO,
    SLOT_MAG,
    SLOT_BARO,
    SLOT_TEMPERATURE,
};

struct slot_path {
    const char* group;  // "Processed" or "Sensors"
    const char* name;
};
// Paths are built as /group/case id/name, e.g. SLOT_GYRO for case id "AB1" opens
// /Sensors/AB1/Gyroscope.
constexpr slot_path kSlotPaths[] = {{"Processed", "Orientation"},     {"Sensors", "Time"},
                                    {"Sensors", "AccelerometerLow"},  {"Sensors", "AccelerometerLowRaw"},
                                    {"Sensors", "AccelerometerHigh"}, {"Sensors", "AccelerometerHighRaw"},
                                    {"Sensors", "Accelerometer"},     {"Sensors", "Gyroscope"},
                                    {"Sensors", "Magnetometer"},      {"Sensors", "Barometer"},
                                    {"Sensors", "Temperature"}};

// One append call's block: rows start to start+count-1 of each dataset, written from two scratch
// buffers taken from the writer file and reused for every device and dataset.
struct block_writer {
    wmtk_hdf_writer_file* file;
    hsize_t start;
    size_t count;
    double* values;  // count x up to 4 columns
    uint64_t* times;

    wmtk_hdf_dataset_writer* dataset(wmtk_hdf_dataset_writer** slots, const std::string& case_id, v2_slot slot,
                                     hid_t mem_type) {
        // Opens the dataset only on first use and caches it in the sensor's slot array, so later
        // blocks reuse the open writer; a failed open stores null, and the next call tries again.
        if (slots[slot] == nullptr) {
            char path[256];
            std::snprintf(path, sizeof(path), "/%s/%s/%s", kSlotPaths[slot].group, case_id.c_str(),
                          kSlotPaths[slot].name);
            slots[slot] = wmtk_hdf_dataset(file, path, mem_type);
        }
        return slots[slot];
    }

    // Writes `columns` values per record taken by `get`.
    template <typename Get>
    int write(wmtk_hdf_dataset_writer* target, const wmtk_record_t* records, hsize_t columns, Get get) {
        // Rejects a dataset whose width differs from columns, then packs values row-major: with
        // columns 3 and count 2, record 0 fills values[0..2] and record 1 values[3..5]. The buffer
        // holds count×4 doubles, so columns may not exceed 4.
        if (target == nullptr || target->columns() != columns) return WMTK_FILE_ERROR;
        for (size_t s = 0; s < count; ++s) get(records[s], &values[s * columns]);
        return target->append(start, count, values);
    }
};

// One sample dataset of a block: whether this block writes it, its slot, its columns, and how a
// record's values are taken.
struct step {
    bool wanted;
    v2_slot slot;
    hsize_t columns;
    void (*get)(const wmtk_record_t&, double*);
};

// The sample datasets of a sensor's block in the order they are written, each wanted when the
// sensor has it enabled and the block's first record holds it (the accelerometer's low, high and
// raw ones only when every sensor is stored, the raw ones only when the sensor logs them).
std::array<step, 9> block_steps(const wmtk_device_info_t& info, const wmtk_record_t& first, bool store_all_sensors) {
    // Flags come from the sensor's enabled flags and the first record's populated flags only, so
    // every record of the block is written or skipped alike. Temperature is always written, and
    // array order is write order.
    const bool accel = info.accelerometer_enabled_flag && first.accl_isPopulated;
    const bool all = accel && store_all_sensors;
    const bool raw = all && info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] == 1;
    return {{
        {all, SLOT_ACCEL_LOW, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_low_x_axis_si;
             v[1] = r.accl_low_y_axis_si;
             v[2] = r.accl_low_z_axis_si;
         }},
        {raw, SLOT_ACCEL_LOW_RAW, 3,
         [](const wmtk_record_t& r, double* v) {
             // The raw low values are read as signed 16-bit, so a stored 65535 is written as -1.0;
             // the high raw values below are converted without that cast.
             v[0] = static_cast<int16_t>(r.accl_x_axis);
             v[1] = static_cast<int16_t>(r.accl_y_axis);
             v[2] = static_cast<int16_t>(r.accl_z_axis);
         }},
        {all, SLOT_ACCEL_HIGH, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_high_x_axis_si;
             v[1] = r.accl_high_y_axis_si;
             v[2] = r.accl_high_z_axis_si;
         }},
        {raw, SLOT_ACCEL_HIGH_RAW, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_high_x_axis;
             v[1] = r.accl_high_y_axis;
             v[2] = r.accl_high_z_axis;
         }},
        {accel, SLOT_ACCEL, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.accl_x_axis_si;
             v[1] = r.accl_y_axis_si;
             v[2] = r.accl_z_axis_si;
         }},
        {info.gyroscope_enabled_flag && first.gyro_isPopulated, SLOT_GYRO, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.gyro_x_axis_si;
             v[1] = r.gyro_y_axis_si;
             v[2] = r.gyro_z_axis_si;
         }},
        {info.magnetometer_enabled_flag && first.mag_isPopulated, SLOT_MAG, 3,
         [](const wmtk_record_t& r, double* v) {
             v[0] = r.mag_x_axis_si;
             v[1] = r.mag_y_axis_si;
             v[2] = r.mag_z_axis_si;
         }},
        {info.pressure_enabled_flag && first.pressure_isPopulated, SLOT_BARO, 1,
         [](const wmtk_record_t& r, double* v) { v[0] = r.pressure_si; }},
        {true, SLOT_TEMPERATURE, 1, [](const wmtk_record_t& r, double* v) { v[0] = r.temperature_si; }},
    }};
}

[[nodiscard]] int write_sensor_block(block_writer& block, const wmtk_device_info_t& info, const wmtk_record_t* records,
                                     const std::string& case_id, wmtk_hdf_dataset_writer** slots,
                                     bool store_all_sensors) {
    // Time is written first, then each wanted step, all at the same rows. Time must be
    // one-dimensional; any open or write failure is logged and ends the call with WMTK_FILE_ERROR.
    wmtk_hdf_dataset_writer* time = block.dataset(slots, case_id, SLOT_TIME, H5T_NATIVE_UINT64);
    if (time == nullptr) {
        wmtk_log_error("Error opening gCurrentSensor.\n");
        return WMTK_FILE_ERROR;
    }
    // Times are computed for every record of the block into the scratch times buffer, then
    // appended at once.
    for (size_t s = 0; s < block.count; ++s) block.times[s] = wmtk_hdf_v2_record_time_us(records[s]);
    if (time->rank() != 1 || time->append(block.start, block.count, block.times) != WMTK_OK) {
        wmtk_log_error("Error writing to hdf file.\n");
        return WMTK_FILE_ERROR;
    }

    for (const step& s : block_steps(info, records[0], store_all_sensors)) {
        if (!s.wanted) continue;
        wmtk_hdf_dataset_writer* target = block.dataset(slots, case_id, s.slot, H5T_NATIVE_DOUBLE);
        if (target == nullptr) {
            wmtk_log_error("HDF error, H5Dopen(), /Sensors/%s/%s\n", case_id.c_str(), kSlotPaths[s.slot].name);
            return WMTK_FILE_ERROR;
        }
        if (block.write(target, records, s.columns, s.get) != WMTK_OK) {
            wmtk_log_error("HDF error, H5Dwrite(), %d, line=%d\n", -1, __LINE__);
            return WMTK_FILE_ERROR;
        }
    }
    return WMTK_OK;
}

}  // namespace

// Writes in two passes: the Orientation rows of every device, then each device's Time and sensor
// datasets. A failure in the second pass therefore leaves the orientation rows of all devices
// already appended.
int wmtk_write_record_list_hdf_v2(hid_t file_handle, const wmtk_device_info_t* info, const wmtk_record_t* records,
                                  int sampleNumber, int nDevices, int nSamples, bool compress, bool store_all_sensors) {
    (void)compress;  // filters are fixed when the file is created
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    if (nSamples < 1) {
        wmtk_log_error("Error, nSamples = %d\n", nSamples);
        return WMTK_INVALID_PARAM;
    }
    if (sampleNumber < 0 || nDevices < 0) {
        wmtk_log_error("Error, sampleNumber = %d, nDevices = %d\n", sampleNumber, nDevices);
        return WMTK_INVALID_PARAM;
    }
    // A status left on the file by an earlier call is returned here before this block writes
    // anything.
    const int deferred = wmtk_hdf_take_deferred_status(file_handle);
    if (deferred != WMTK_OK) return deferred;

    block_writer block{wmtk_hdf_writer(file_handle), static_cast<hsize_t>(sampleNumber), static_cast<size_t>(nSamples),
                       nullptr, nullptr};
    try {
        // Four doubles per sample cover Orientation, the widest dataset; an allocation failure
        // becomes WMTK_MEMORY_ALLOCATION_ERROR instead of an exception.
        block.values = wmtk_hdf_scratch_values(block.file, static_cast<size_t>(nSamples) * 4);
        block.times = wmtk_hdf_scratch_times(block.file, static_cast<size_t>(nSamples));
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Failed to allocate memory for double buffers.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }

    for (int d = 0; d < nDevices; ++d) {
        // Records are device-major: with nSamples 100, device 2's rows are records[200..299]; the
        // product is taken in size_t so it cannot overflow int.
        const wmtk_record_t* device_records = records + static_cast<size_t>(d) * static_cast<size_t>(nSamples);
        const std::string case_id = wmtk_hdf_case_id_name(info[d].case_id);
        wmtk_hdf_dataset_writer* orientation = nullptr;
        wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(block.file, case_id);
        // An invalid group name skips the open and leaves orientation null, which is reported as a
        // file error just like a failed open.
        if (wmtk_hdf_valid_group_name(case_id)) {
            orientation = block.dataset(slots, case_id, SLOT_ORIENTATION, H5T_NATIVE_DOUBLE);
        }
        if (orientation == nullptr) {
            wmtk_log_error("ERROR: H5Gopen() returned gCurrentSensor %d\n", -1);
            return WMTK_FILE_ERROR;
        }
        // Four quaternion components per record, each logged at debug level before it is packed.
        const int status = block.write(orientation, device_records, 4, [](const wmtk_record_t& r, double* v) {
            wmtk_log_debug("Orientation HDF Write: %f %f %f %f\n", r.orientation_quaternion0, r.orientation_quaternion1,
                           r.orientation_quaternion2, r.orientation_quaternion3);
            v[0] = r.orientation_quaternion0;
            v[1] = r.orientation_quaternion1;
            v[2] = r.orientation_quaternion2;
            v[3] = r.orientation_quaternion3;
        });
        if (status != WMTK_OK) {
            wmtk_log_error("HDF error, H5Dwrite(), %d\n", status);
            return WMTK_FILE_ERROR;
        }
    }
    for (int d = 0; d < nDevices; ++d) {
        const wmtk_record_t* device_records = records + static_cast<size_t>(d) * static_cast<size_t>(nSamples);
        const std::string case_id = wmtk_hdf_case_id_name(info[d].case_id);
        // The same slot array as the first pass, so datasets opened there or by earlier blocks are
        // reused.
        wmtk_hdf_dataset_writer** slots = wmtk_hdf_dataset_slots(block.file, case_id);
        const int status = write_sensor_block(block, info[d], device_records, case_id, slots, store_all_sensors);
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}
