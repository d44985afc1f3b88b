// Sensor handles and first-generation docking stations: the handle forms, the station transport
// (opening, purging, the echoed serial link to the docked sensor, the station's text channel) and
// the station operations (vendor requests, text fallbacks, version policy).
//
// Every function returns a status (WMTK_Status) unless said otherwise; a null handle or required
// pointer gives WMTK_NULL_PARAMETER_ERROR. Operations that dispatch on the handle's generation give
// WMTK_HANDLE_VERSION_UNKNOWN for a closed handle or an unknown tag.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_sensor_handle.h>
#include <wmtk/wmtk_types_usb.h>

#include "device/wmtk_usb.h"
#include "dock_common.h"

// Endpoints of a first-generation docking station.
inline constexpr uint8_t WMTK_DS_EP_TEXT_OUT = 0x08;
inline constexpr uint8_t WMTK_DS_EP_TEXT_IN = 0x8B;
inline constexpr uint8_t WMTK_DS_EP_SENSOR_OUT = 0x0E;
inline constexpr uint8_t WMTK_DS_EP_SENSOR_IN = 0x8F;

// The serial link to the docked sensor runs at 9600 baud: 960 bytes per second.
inline constexpr uint64_t WMTK_DS_SENSOR_LINK_BYTES_PER_SECOND = 960;

// The lowest accepted station firmware unless overridden.
inline constexpr uint64_t WMTK_DS_MINIMUM_FIRMWARE_VERSION = 20140421000000ull;
// This library's own version, as the stations compare it.
inline constexpr uint64_t WMTK_HOST_LIBRARY_VERSION = 20120510153441ull;

// The opaque handle as the record it points to; unchecked.
inline wmtk_sensor_device_handle_t* wmtk_get_ds_handle(wmtk_dockingstation_handle_t handle) {
    return static_cast<wmtk_sensor_device_handle_t*>(handle);
}
inline wmtk_sensor_device_handle_t* wmtk_get_device_handle(wmtk_dockingstation_handle_t handle) {
    return static_cast<wmtk_sensor_device_handle_t*>(handle);
}

extern "C" {

// The minimum station firmware set by wmtk_ds_override_minimum_supported_version; 0: built-in.
extern uint64_t g_dock_override_version;

// ---- sensor handle: serial link and station requests --------------------------------------------

[[nodiscard]] int wmtk_sensor_read_byte(wmtk_device_handle_t handle, uint8_t* dest);
[[nodiscard]] int wmtk_sensor_send_binary(wmtk_device_handle_t handle, const uint8_t* dataToSend, uint32_t length,
                                          bool halfDuplex);
[[nodiscard]] int wmtk_sensor_transmit_byte(wmtk_device_handle_t handle, char byteToSend, bool halfDuplex);
[[nodiscard]] int wmtk_sensor_purge_receive_buffer(wmtk_device_handle_t handle, bool flush_ds_command,
                                                   bool flush_vesk_comm, bool quick_mode);

[[nodiscard]] int wmtk_sensor_control_transfer(wmtk_device_handle_t ds_handle, uint8_t request, uint16_t value);
// Up to 8 bytes in or out, value and index 0 for the index; the byte count is not reported.
[[nodiscard]] int wmtk_sensor_control_transfer_io(wmtk_device_handle_t ds_handle, uint8_t request, uint16_t value,
                                                  uint8_t* dest_buff, uint16_t buff_length, bool input_transfer);
[[nodiscard]] int wmtk_sensor_control_transfer_in_uint64(wmtk_device_handle_t ds_handle, uint8_t request,
                                                         uint64_t* dest);
[[nodiscard]] int wmtk_sensor_control_transfer_in_uint32_5(wmtk_device_handle_t ds_handle, uint8_t request,
                                                           uint16_t value, uint16_t index_ctrl, uint32_t* dest);
[[nodiscard]] int wmtk_sensor_control_transfer_in_uint32(wmtk_device_handle_t ds_handle, uint8_t request,
                                                         uint32_t* dest);

// Openable sensors (second-generation sensors plus first-generation stations); 0 when counting fails.
uint32_t wmtk_sensor_get_num_attached_dockingstations(void);

// ---- station transport --------------------------------------------------------------------------

[[nodiscard]] int wmtk_ds_sensor_open(wmtk_device_handle_t handle, uint32_t device_index);
[[nodiscard]] int wmtk_ds_sensor_close(wmtk_device_handle_t handle);
wmtk_device_handle_t wmtk_ds_sensor_allocate_and_open(uint32_t device_index);
[[nodiscard]] int wmtk_ds_sensor_close_and_free(wmtk_device_handle_t handle);
[[nodiscard]] int wmtk_ds_sensor_purge_receive_buffer(wmtk_device_handle_t handle, bool flush_ds_command,
                                                      bool flush_vesk_comm, bool quick_mode);
[[nodiscard]] int wmtk_ds_sensor_transmit_byte(wmtk_device_handle_t handle, char byteToSend, bool halfDuplex);
[[nodiscard]] int wmtk_ds_sensor_send_binary(wmtk_device_handle_t handle, const uint8_t* dataToSend, uint32_t length,
                                             bool halfDuplex);
[[nodiscard]] int wmtk_ds_sensor_read_byte(wmtk_device_handle_t handle, uint8_t* dest);
// A buffered byte read whose time-out becomes 45 on the sensor endpoint and 46 on any other, and
// whose vanished device becomes 63.
[[nodiscard]] int wmtk_ds_readByte4(libusb_device_handle* devh, uint8_t* data, uint8_t endpoint,
                                    wmtk_bulk_in_buffer_t* buffer, uint32_t timeout_ms);
[[nodiscard]] int wmtk_dockingstation_send_data(wmtk_device_handle_t handle, const uint8_t* data, uint32_t length,
                                                uint32_t timeout_ms);
[[nodiscard]] int wmtk_readline_dockingstation(wmtk_device_handle_t handle, char* buffer, uint32_t buffer_length,
                                               uint32_t timeout_ms);
[[nodiscard]] int wmtk_send_dockingstation_cmd(wmtk_device_handle_t handle, const char* command, char* output,
                                               uint32_t output_length, uint32_t num_lines, uint32_t timeout_ms);

// ---- station operations (internal ones; the exported ones are in wmtk_api_sensor.h) ------------

[[nodiscard]] int wmtk_ds_get_version_string(wmtk_dockingstation_handle_t handle, char* dest, int destLength);
[[nodiscard]] int wmtk_ds_get_minimum_host_library_version(wmtk_dockingstation_handle_t handle, uint64_t* dest);
[[nodiscard]] int wmtk_ds_get_usb_milli_volts(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_external_power_milli_volts(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_power_source(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_monitor_baud_rate(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_done_changing_monitor_baud_rate_flag(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_monitor_tx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_monitor_rx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_command_tx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_command_rx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest);
[[nodiscard]] int wmtk_ds_get_debug_value(wmtk_dockingstation_handle_t handle, uint16_t value, uint32_t* dest);
// The station's mode as the result: 14 firmware, 15 bootloader, 3 unknown or failed.
int wmtk_ds_get_mode(wmtk_dockingstation_handle_t handle);
// The mode through the text query only.
int wmtk_get_ds_mode(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_uart_mode(wmtk_dockingstation_handle_t handle, Monitor_Uart_Event_Handling_Mode mode);
[[nodiscard]] int wmtk_ds_sd_mode(wmtk_dockingstation_handle_t handle, Monitor_Docking_Event_Handling_Mode mode);
[[nodiscard]] int wmtk_ds_poke(wmtk_dockingstation_handle_t handle, uint32_t address, uint32_t new_value);
[[nodiscard]] int wmtk_ds_set_ds_info(wmtk_dockingstation_handle_t handle, uint32_t dock_id,
                                      uint32_t hardware_version_number, const uint8_t* case_id, uint32_t cal_red,
                                      uint32_t cal_green, uint32_t cal_blue);
[[nodiscard]] int wmtk_ds_set_hardware_version_number(wmtk_dockingstation_handle_t handle,
                                                      uint32_t hardware_version_number);
[[nodiscard]] int wmtk_ds_commit_info_changes(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_reset_into_bootloader(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_reset_into_firmware(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_reset_into_acm(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_reset_into_acm_vesk(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_ds_reset_into_somthing(wmtk_dockingstation_handle_t handle, wmtk_ds_reset_into_options option);
[[nodiscard]] int wmtk_ds_sensor_verify_supported_version(wmtk_dockingstation_handle_t handle);
[[nodiscard]] int wmtk_v1_ds_sensor_verify_supported_version(wmtk_dockingstation_handle_t handle);
// The firmware version from the "version\n" text (digits up to the first dash or other character).
[[nodiscard]] int wmtk_ds_get_firmware_version_from_text(wmtk_dockingstation_handle_t handle, uint64_t* dest);

}  // extern "C"
