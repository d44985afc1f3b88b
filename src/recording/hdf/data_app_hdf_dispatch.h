// The HDF5 output interface behind the exported create and append calls (wmtk_api_hdf.h): the
// layout follows the first entry's generation.
#pragma once

#include <hdf5.h>

#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>

// The block dispatch behind the public append calls (not exported). WMTK_OK, WMTK_INVALID_PARAM,
// WMTK_MEMORY_ALLOCATION_ERROR, WMTK_FILE_ERROR or WMTK_NULL_PARAMETER_ERROR.
[[nodiscard]] int wmtk_write_record_list_hdf2(hid_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records,
                                              int sampleNumber, int nDevices, int nSamples, bool store_raw,
                                              bool store_si, bool store_filtered, bool compress,
                                              bool store_all_sensors);
