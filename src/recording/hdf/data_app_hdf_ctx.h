// Live recording from a streaming context: the file of every expected sensor, and one row per
// sensor for each streamed sample set.
#pragma once

#include <hdf5.h>

#include <cstdint>

#include <wmtk/wmtk_types_context.h>

// How the calls count a context's expected sensors (wmtk_ctx_get_expected_number_of_sensors2 in
// the exported calls; a test passes its own to reach the limits).
using wmtk_hdf_sensor_counter = int (*)(wmtk_ctx_t context, uint32_t* dest);

hid_t wmtk_ctx_create_file_hdf_counted(const char* filename, wmtk_ctx_t context, wmtk_hdf_sensor_counter count);
[[nodiscard]] int wmtk_ctx_write_record_hdf_counted(hid_t file_handle, wmtk_ctx_t context, int sampleNumber,
                                                    bool store_raw, bool store_si, bool store_filtered, bool compress,
                                                    wmtk_hdf_sensor_counter count);
