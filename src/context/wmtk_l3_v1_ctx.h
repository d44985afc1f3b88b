// First-generation systems in the streaming context: opening the access points, their handle
// settings (pipe mappings, calibration) and the configuration blob they hold for the system.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_record.h>

extern "C" {

// Size of one sensor's device-information record in the blob, and of the working buffer the blob
// is built and parsed in.
#define WMTK_DEVICE_INFO_BLOB_RECORD_SIZE 5664u
#define WMTK_DEVICE_INFO_BLOB_BUFFER_SIZE 1000000u

// Writes the expected sync step and the device information of every filled slot to every
// configured access point.
[[nodiscard]] int wmtk_ctx_set_device_info_blob(wmtk_context_t* the_context);
// Reads both back from access point 0 into slots 0 to N-1, opens each sensor's correlation queue
// and verifies the context.
[[nodiscard]] int wmtk_ctx_get_device_info_blob(wmtk_context_t* the_context);
// WMTK_OK, or WMTK_CORRUPT_CONTEXT after the first inconsistency is logged.
[[nodiscard]] int wmtk_ctx_verify_valid_context(wmtk_context_t* the_context);

[[nodiscard]] int wmtk_ctx_v1_open_all_access_points(wmtk_context_t* the_context);
[[nodiscard]] int wmtk_ap_v1_init_handle_settings(wmtk_context_t* the_context);
[[nodiscard]] int wmtk_ctx_get_and_set_access_point_id_mappings(wmtk_context_t* the_context, int ap_index_number);

// Compensates one record of sensor slot `device_idx` in place (magnetometer dechopping on): the one
// entry point of every path that hands records out compensated. WMTK_INVALID_PARAM for an index outside 0 to 35.
[[nodiscard]] int wmtk_ctx_apply_compensation_internal(wmtk_context_t* the_context, wmtk_record_t* data,
                                                       int device_idx);
}
