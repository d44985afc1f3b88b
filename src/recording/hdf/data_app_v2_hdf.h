// HDF5 recordings of second-generation sensors (file format version 5): creation, block appends,
// data-status rows and ranging samples, and the table rows the converter appends.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_api_hdf.h>

// Rows of the "States" and "Events" tables.
struct wmtk_error_table_t {
    uint64_t time;
    uint32_t error_id;
    char name[32];
    uint32_t value;
};
static_assert(sizeof(wmtk_error_table_t) == 48 && offsetof(wmtk_error_table_t, value) == 44);

// Rows of the "Misc", "Config Strings" and "Config" tables of a sensor's "Configuration" group.
struct wmtk_v2_config_misc_table_t {
    char name[128];
    char value[128];
};
struct wmtk_v2_config_string_table_t {
    uint32_t config_id;
    char config_name[128];
    char config_value[128];
};
struct wmtk_v2_config_table_t {
    uint32_t config_id;
    char config_name[128];
    uint32_t config_value;
};
static_assert(sizeof(wmtk_v2_config_misc_table_t) == 256);
static_assert(sizeof(wmtk_v2_config_string_table_t) == 260);
static_assert(sizeof(wmtk_v2_config_table_t) == 136 && offsetof(wmtk_v2_config_table_t, config_value) == 132);

// Rows of a sample dataset's chunks in file format version 5.
constexpr hsize_t WMTK_HDF_V2_CHUNK_ROWS = 8000;

// Creates the file with one sensor group per entry (and a sock twin for entries with have_sk_data,
// counted in nMonitors). Rewrites the labels of flagged entries. The open file, or -1.
hid_t wmtk_create_file_hdf_v2(const char* filename, wmtk_device_info_t* info, int nMonitors, bool compress,
                              bool store_all_sensors);
// One sensor's group below "Sensors". WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_create_hdf_v2_sensor_datasets(hid_t gSensors, const wmtk_device_info_t* info, bool compress,
                                                     bool store_all_sensors);
// The attributes of a sensor's "Configuration" group. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_write_configuration_v2(const wmtk_device_info_t* info, hid_t gConfiguration);
// Appends nSamples rows per device at sampleNumber (records device-major). WMTK_OK, WMTK_INVALID_PARAM,
// WMTK_MEMORY_ALLOCATION_ERROR, WMTK_FILE_ERROR or WMTK_NULL_PARAMETER_ERROR.
[[nodiscard]] int wmtk_write_record_list_hdf_v2(hid_t file_handle, const wmtk_device_info_t* info,
                                                const wmtk_record_t* records, int sampleNumber, int nDevices,
                                                int nSamples, bool compress, bool store_all_sensors);
// Appends one ranging sample below /Sensors/<anchor>/<sensor>. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_write_ranging_sample_hdf(hid_t file_handle, const char* sensor, const char* anchor,
                                                uint64_t epoch_time, uint64_t range);
// Microseconds since 1970 of a record: v2_sync_val64_us, or the sync value converted when it is 0.
uint64_t wmtk_hdf_v2_record_time_us(const wmtk_record_t& record);
