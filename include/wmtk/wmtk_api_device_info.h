/* Exported functions: device information record and offset-test results. */
#ifndef WMTK_API_DEVICE_INFO_H
#define WMTK_API_DEVICE_INFO_H

#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes the whole record, then sets the defaults (radio on, accelerometer, gyroscope,
 * magnetometer and SD card on, full scale, 128 Hz with 5x2 decimation, orientation model ALL). */
WMTK_API int wmtk_initialize_device_info(wmtk_device_info_t* device_info);
/* Sensor model from the case id prefix ("SI-", "BE-", "AL-"); WMTK_UNKNOWN_DEVICE_TYPE (35) for any other. */
WMTK_API int wmtk_sensor_get_monitor_type(const char* case_id_string, wmtk_monitor_type_t* dest);
/* Zeroes all 2064 bytes of the self-test result. */
WMTK_API int wmtk_initialize_offset_test_results(wmtk_device_status_t* results);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_DEVICE_INFO_H */
