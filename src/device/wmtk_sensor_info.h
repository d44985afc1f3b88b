// Calibration transfer, labels, firmware check, device information and the offset self-test of
// one sensor: the forms internal to the kit. The exported calls are in <wmtk/wmtk_api_sensor_info.h>.
//
// Every function returns a status (WMTK_Status).
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_sensor_cmd.h>
#include <wmtk/wmtk_types_sensor_handle.h>
#include <wmtk/wmtk_types_v2_link.h>

// Bytes of a first-generation calibration record the device information keeps (the record and
// its detected version).
inline constexpr uint32_t WMTK_DEVICE_INFO_CALIBRATION_BYTES = 1452;
// The built-in minimum build date of first-generation sensor firmware.
inline constexpr const char* WMTK_SENSOR_MINIMUM_FIRMWARE_DATE = "2016-10-04";
// Second-generation sensor firmware up to this version is refused.
inline constexpr uint64_t WMTK_V2_SENSOR_NEWEST_REFUSED_FIRMWARE = 20160104999999ull;

extern "C" {

// First generation, with command 59 (factory record) or 73 (user record).
[[nodiscard]] int wmtk_sensor_cmd_calibration_data_internal(wmtk_device_handle_t dev_handle,
                                                            wmtk_sensor_compensation_t* sensor_comp,
                                                            WMTK_Device_Cmd_Number cmd_number);
[[nodiscard]] int wmtk_sensor_cmd_calibration_data_blob_internal(wmtk_device_handle_t dev_handle, uint8_t* dest,
                                                                 uint32_t dest_length,
                                                                 WMTK_Device_Cmd_Number cmd_number);

// The second-generation fill over an open link.
[[nodiscard]] int wmtk_v2_sensor_populate_device_info(wmtk_v2_sensor_device_handle_t* v2_handle,
                                                      wmtk_device_info_t* dest);

// The first-generation offset self-test.
[[nodiscard]] int wmtk_v1_sensor_test_offsets(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info,
                                              wmtk_device_status_t* results);

// The offset limits applied to compensated samples: si holds 10 channels (accelerometer x y z,
// gyroscope x y z, magnetometer x y z, temperature) of `samples` values each, channel after
// channel. Returns the result bits; a statistic that is not a number fails its tests.
int wmtk_sensor_offset_test_judge(const double* si, int samples);

}  // extern "C"
