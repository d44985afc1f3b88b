/* Exported functions: access points and device counts.
 *
 * Every call returns a WMTK_Status as int unless said otherwise; a null handle or required
 * pointer gives 33 (WMTK_NULL_PARAMETER_ERROR). */
#ifndef WMTK_API_ACCESS_POINT_H
#define WMTK_API_ACCESS_POINT_H

#include <stdbool.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_access_point.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device counts (each builds a fresh device list) -------------------------------------- */

/* First-generation access points, at most 12. */
WMTK_API int wmtk_v1_ap_get_num_accesspoints_on_host(uint32_t* n);
/* Second-generation access points, at most 12. */
WMTK_API int wmtk_v2_ap_get_num_accesspoints_on_host(uint32_t* n);
/* Second-generation sensors attached by USB, at most 36. */
WMTK_API int wmtk_v2_get_num_monitors_on_host(uint32_t* n);
/* First-generation docking stations, at most 36. */
WMTK_API int wmtk_ds_sensor_get_num_attached_dockingstations2(uint32_t* n);
/* First- plus second-generation access points. */
WMTK_API int wmtk_ap_get_num_access_points_on_host1(uint32_t* n);
/* Fills the counts; 70 (WMTK_CANT_MIX_HARDWARE_VERSIONS) when both generations are attached. */
WMTK_API int wmtk_check_single_version_of_hardware(wmtk_device_type_counts_t* counts);

/* ---- Handle and connection ---------------------------------------------------------------- */

/* Library start-up, then zeroes the handle and empties its three receive buffers. */
WMTK_API int wmtk_ap_init_handle(wmtk_ap_handle_t ap);
/* Closes both links; the tag goes back to WMTK_UNKNOWN_HANDLE_VERSION. */
WMTK_API int wmtk_ap_disconnect(wmtk_ap_handle_t ap);
/* Drops every buffered byte of the text, binary and second-generation receive buffers. */
WMTK_API int wmtk_ap_clear_usb_buffer(wmtk_ap_handle_t ap);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_ACCESS_POINT_H */
