// HDF5 recordings of first-generation sensors (file format version 4): creation and block appends.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>

// Creates the file with its root attributes and annotation table. Empty case ids and labels get
// their defaults, written back into `info`. The open file, or -1 (nothing left open).
hid_t wmtk_create_file_hdf_v1(const char* filename, wmtk_device_info_t* info, int nMonitors);
// Appends nSamples rows per device at sampleNumber (records device-major); the block at row 0 makes
// each sensor's groups, datasets and attributes. WMTK_OK, WMTK_FILE_ERROR on any failed HDF5 call, WMTK_INVALID_PARAM
// or WMTK_NULL_PARAMETER_ERROR for bad arguments.
[[nodiscard]] int wmtk_write_record_list_hdf_v1(hid_t file_handle, const wmtk_device_info_t* info,
                                                const wmtk_record_t* records, int sampleNumber, int nDevices,
                                                int nSamples, bool store_raw, bool store_si, bool store_filtered,
                                                bool compress);
// Makes the groups, datasets (of no row) and attributes of a sensor that gave no sample, as its
// first block would have, so that every sensor the file lists has its group; a sensor whose group
// is there already is left as it is. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_write_empty_sensor_hdf_v1(hid_t file_handle, const wmtk_device_info_t& info, bool store_raw,
                                                 bool store_si, bool store_filtered, bool compress);
// A sensor's group name: its case id, or "SI-%06u" of its device id when the case id is empty.
std::string wmtk_hdf_v1_case_id(const wmtk_device_info_t& info);
