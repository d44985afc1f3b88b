/* Exported functions: calibration records, their print and validation, compensation
 * matrices and the conversion between stored and host records. */
#ifndef WMTK_API_CALIBRATION_H
#define WMTK_API_CALIBRATION_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_calibration.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records, defaults and version detection */
WMTK_API void wmtk_initialize_calibration_data(wmtk_sensor_compensation_t* dest);
/* The record is passed by non-const pointer, so this call may write into it. */
WMTK_API int wmtk_sensor_set_calibration_version(wmtk_calibration_data_t* cal);
/* The const on a by-value parameter is not part of the function's type, so callers pass a plain
   uint32_t and only the body is kept from changing its copy. */
WMTK_API int wmtk_calibration_override_minimum_supported_version(const uint32_t new_version);

/* Print (DEBUG level) and plausibility checks */
WMTK_API void wmtk_print_calibration_data(wmtk_sensor_compensation_t* calibration_data);
/* There is one printer per stored layout, v4 to v7. The v7 form takes calibration_data_t, which
   has no version suffix, while v4 to v6 take calibration_vN_t. */
WMTK_API void wmtk_print_calibration_data_v4(calibration_v4_t* calibration_data);
WMTK_API void wmtk_print_calibration_data_v5(calibration_v5_t* calibration_data);
WMTK_API void wmtk_print_calibration_data_v6(calibration_v6_t* calibration_data);
WMTK_API void wmtk_print_calibration_data_v7(calibration_data_t* calibration_data);
/* Unlike the printers, which return nothing, each check returns an int status. The checks cover
   the host record and the v4 to v6 layouts. */
WMTK_API int wmtk_validate_calibration_data(wmtk_sensor_compensation_t* calibration_data);
WMTK_API int wmtk_validate_calibration_data_v4(calibration_v4_t* calibration_data);
WMTK_API int wmtk_validate_calibration_data_v5(calibration_v5_t* calibration_data);
WMTK_API int wmtk_validate_calibration_data_v6(calibration_v6_t* calibration_data);

/* Compensation matrices */
WMTK_API int wmtk_calculate_compensation_matrices(wmtk_sensor_compensation_t* src);
/* Each form takes its record by non-const pointer, so the call may write into the record it is
   given rather than into a separate output. */
WMTK_API int wmtk_calculate_compensation_matrices_v4(calibration_v4_t* src);
WMTK_API int wmtk_calculate_compensation_matrices_v5(calibration_v5_t* src);
WMTK_API int wmtk_calculate_compensation_matrices_v6(calibration_v6_t* src);
WMTK_API int wmtk_calculate_compensation_matrices_v7(calibration_data_t* src);

/* Stored record <-> host record */
WMTK_API int wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(const uint8_t* blob,
                                                                      wmtk_calibration_data_t* calibration_data);
/* Each versioned form below pairs a calibration_vN_t with the wmtk_calibration_data_vN_t of the
   same N. Both pointers are non-const in every form. */
WMTK_API int wmtk_copy_calibration_response(wmtk_sensor_compensation_t* sensor_comp,
                                            wmtk_calibration_data_t* calibration_data);
WMTK_API int wmtk_copy_calibration_response_v4(calibration_v4_t* sensor_comp,
                                               wmtk_calibration_data_v4_t* calibration_data);
WMTK_API int wmtk_copy_calibration_response_v5(calibration_v5_t* sensor_comp,
                                               wmtk_calibration_data_v5_t* calibration_data);
WMTK_API int wmtk_copy_calibration_response_v6(calibration_v6_t* sensor_comp,
                                               wmtk_calibration_data_v6_t* calibration_data);
/* These two calls convert between adjacent versions only, v5 with v4 and v6 with v5. Going between
   a v6 and a v4 record therefore passes through a v5 record. */
WMTK_API int wmtk_convert_calibration_version_v5_v4(calibration_v5_t* sensor_comp_v5, calibration_v4_t* sensor_comp_v4);
WMTK_API int wmtk_convert_calibration_version_v6_v5(calibration_v6_t* sensor_comp_v6, calibration_v5_t* sensor_comp_v5);
/* blob receives 2048 bytes (all zeroed first) */
WMTK_API int wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(
    uint8_t* blob, const wmtk_sensor_compensation_t* calibration_data);
/* blob receives exactly 1448 bytes */
WMTK_API int wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(uint8_t* blob,
                                                                       const calibration_v5_t* sensor_comp);
/* blob receives exactly 1072 bytes */
WMTK_API int wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(uint8_t* blob,
                                                                       const calibration_v6_t* sensor_comp);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_CALIBRATION_H */
