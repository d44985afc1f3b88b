// Sensor handles: allocation, opening and closing, the forms that forward to the docking station
// transport, the station's vendor-request forms, the count of openable sensors and the
// second-generation actions on a sensor handle.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_v2_commands.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_generation.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_misc.h"
#include "foundation/wmtk_internal.h"

namespace {

using wmtk::usb::ptr_value;

// Runs `v2` on the second-generation link of an open second-generation handle; WMTK_NOT_V2_MONITOR_HANDLE on a
// first-generation handle, WMTK_HANDLE_VERSION_UNKNOWN on a closed one.
template <class V2>
[[nodiscard]] int on_v2_link(wmtk_device_handle_t handle, V2 v2) {
    // The null check runs before the tag is read by the dispatch.
    wmtk_sensor_device_handle_t* h = wmtk_get_device_handle(handle);
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h,
        [] {
            wmtk_log_error("Non V2 monitor handle\n");
            return static_cast<int>(WMTK_NOT_V2_MONITOR_HANDLE);
        },
        v2, WMTK_UNKNOWN_HANDLE_LOGGED);
}

}  // namespace

extern "C" {

// calloc zeroes every field, so both link pointers start null and the first open skips its close
// step.
wmtk_device_handle_t wmtk_sensor_allocate_handle(void) {
    auto* h = static_cast<wmtk_sensor_device_handle_t*>(std::calloc(1, sizeof(wmtk_sensor_device_handle_t)));
    if (h == nullptr) {
        wmtk_log_error("Unable to allocate %u bytes for a sensor handle\n",
                       static_cast<unsigned>(sizeof(wmtk_sensor_device_handle_t)));
        return nullptr;
    }
    wmtk_log_debug("Allocated sensor handle at address 0x%016" PRIXPTR "\n", ptr_value(h));
    // Both receive rings must be set up; either failure frees the handle and gives null.
    if (wmtk_usb_init_bulk_buffer(&h->ep_ds_vesk_in_buffer) != WMTK_OK) {
        wmtk_log_error("Unable to initialize USB bulk buffer for monitor\n");
        std::free(h);
        return nullptr;
    }
    if (wmtk_usb_init_bulk_buffer(&h->ep_ds_in_buffer) != WMTK_OK) {
        wmtk_log_error("Unable to initialize USB bulk buffer for dock\n");
        std::free(h);
        return nullptr;
    }
    return h;
}

// Frees memory only; open links must be closed first, as wmtk_sensor_close_and_free does.
void wmtk_sensor_free_handle(wmtk_device_handle_t handle) {
    wmtk_log_debug("Freed sensor handle at address 0x%016" PRIXPTR "\n", ptr_value(handle));
    std::free(handle);
}

// Initialises the library on every call before opening; the transport's own open does not.
int wmtk_sensor_open(wmtk_device_handle_t handle, uint32_t device_index) {
    wmtk_log_debug("file %s: function %s(): line %d\n", __FILE_NAME__, "wmtk_sensor_open", __LINE__);
    wmtk_lib_init();
    return wmtk_ds_sensor_open(handle, device_index);
}

// Unlike wmtk_ds_sensor_allocate_and_open, this goes through wmtk_sensor_open, so the library
// initialisation runs.
wmtk_device_handle_t wmtk_sensor_allocate_and_open(uint32_t sensor_index) {
    wmtk_device_handle_t handle = wmtk_sensor_allocate_handle();
    if (handle == nullptr) return nullptr;
    if (wmtk_sensor_open(handle, sensor_index) != WMTK_OK) {
        wmtk_sensor_free_handle(handle);
        return nullptr;
    }
    return handle;
}

int wmtk_sensor_close(wmtk_device_handle_t handle) {
    wmtk_device_handle_t the_handle = handle;
    // A null handle is refused before the transport close is reached.
    WMTK_CHECK_NULL(the_handle);
    return wmtk_ds_sensor_close(the_handle);
}

// The handle is freed whatever the close returns.
int wmtk_sensor_close_and_free(wmtk_device_handle_t handle) {
    const int r = wmtk_sensor_close(handle);
    wmtk_sensor_free_handle(handle);
    return r;
}

int wmtk_sensor_comm_channel_verify_supported_version(wmtk_device_handle_t handle) {
    return wmtk_ds_sensor_verify_supported_version(handle);
}

// ---- serial link --------------------------------------------------------------------------------

int wmtk_sensor_read_byte(wmtk_device_handle_t handle, uint8_t* dest) { return wmtk_ds_sensor_read_byte(handle, dest); }

int wmtk_sensor_send_binary(wmtk_device_handle_t handle, const uint8_t* dataToSend, uint32_t length, bool halfDuplex) {
    return wmtk_ds_sensor_send_binary(handle, dataToSend, length, halfDuplex);
}

int wmtk_sensor_transmit_byte(wmtk_device_handle_t handle, char byteToSend, bool halfDuplex) {
    return wmtk_ds_sensor_transmit_byte(handle, byteToSend, halfDuplex);
}

int wmtk_sensor_purge_receive_buffer(wmtk_device_handle_t handle, bool flush_ds_command, bool flush_vesk_comm,
                                     bool quick_mode) {
    return wmtk_ds_sensor_purge_receive_buffer(handle, flush_ds_command, flush_vesk_comm, quick_mode);
}

// ---- station vendor requests --------------------------------------------------------------------

int wmtk_sensor_control_transfer(wmtk_device_handle_t ds_handle, uint8_t request, uint16_t value) {
    WMTK_CHECK_NULL(ds_handle);
    // Vendor request on the station link with index 0.
    return wmtk_usb_control_transfer(wmtk_get_ds_handle(ds_handle)->devh, request, value, 0);
}

int wmtk_sensor_control_transfer_io(wmtk_device_handle_t ds_handle, uint8_t request, uint16_t value, uint8_t* dest_buff,
                                    uint16_t buff_length, bool input_transfer) {
    WMTK_CHECK_NULL(ds_handle);
    WMTK_CHECK_NULL(dest_buff);
    return wmtk_usb_control_transfer_io(wmtk_get_ds_handle(ds_handle)->devh, request, value, 0, dest_buff, buff_length,
                                        nullptr, input_transfer);
}

// The open uses this form to read the feature bitmask.
int wmtk_sensor_control_transfer_in_uint64(wmtk_device_handle_t ds_handle, uint8_t request, uint64_t* dest) {
    WMTK_CHECK_NULL(ds_handle);
    WMTK_CHECK_NULL(dest);
    return wmtk_usb_control_transfer_i_u64(wmtk_get_ds_handle(ds_handle)->devh, request, dest);
}

int wmtk_sensor_control_transfer_in_uint32_5(wmtk_device_handle_t ds_handle, uint8_t request, uint16_t value,
                                             uint16_t index_ctrl, uint32_t* dest) {
    WMTK_CHECK_NULL(ds_handle);
    WMTK_CHECK_NULL(dest);
    return wmtk_usb_control_transfer_i_u32_u32_5(wmtk_get_ds_handle(ds_handle)->devh, request, value, index_ctrl, dest,
                                                 nullptr);
}

int wmtk_sensor_control_transfer_in_uint32(wmtk_device_handle_t ds_handle, uint8_t request, uint32_t* dest) {
    // The uint32 form with value and index both 0.
    return wmtk_sensor_control_transfer_in_uint32_5(ds_handle, request, 0, 0, dest);
}

// ---- counts -------------------------------------------------------------------------------------

int wmtk_sensor_get_num_attached_dockingstations1(uint32_t* dest_num_docks) {
    // Zeroed first, so a failed monitor count leaves 0.
    WMTK_CHECK_NULL(dest_num_docks);
    *dest_num_docks = 0;
    uint32_t monitors = 0;
    int r = wmtk_v2_get_num_monitors_on_host(&monitors);
    if (r != WMTK_OK) return r;
    *dest_num_docks = monitors;
    uint32_t docks = 0;
    r = wmtk_ds_sensor_get_num_attached_dockingstations2(&docks);
    if (r != WMTK_OK) return r;
    *dest_num_docks = monitors + docks;
    return WMTK_OK;
}

uint32_t wmtk_sensor_get_num_attached_dockingstations(void) {
    uint32_t n = 0;
    // Any failure reads as 0, the same as having no devices.
    return wmtk_sensor_get_num_attached_dockingstations1(&n) == WMTK_OK ? n : 0;
}

// ---- second-generation actions on a sensor handle -----------------------------------------------

int wmtk_sensor_reset_config(wmtk_device_handle_t handle) {
    // Like the two actions below, this reaches the second-generation link only through
    // on_v2_link's generation checks.
    return on_v2_link(handle, [](wmtk_v2_sensor_device_handle_t* link) { return wmtk_v2_reset_config(link); });
}

int wmtk_v2_data_error_mode(wmtk_device_handle_t handle, bool enable_flag) {
    // The flag is captured by value and passed on unchanged.
    return on_v2_link(handle, [enable_flag](wmtk_v2_sensor_device_handle_t* link) {
        return wmtk_v2_error_data_mode(link, enable_flag);
    });
}

// Clears errors through the second-generation link; first-generation and closed handles get
// on_v2_link's error codes.
int wmtk_v2_clear_all_errors(wmtk_device_handle_t handle) {
    return on_v2_link(handle, [](wmtk_v2_sensor_device_handle_t* link) { return wmtk_v2_clear_errors(link); });
}

}  // extern "C"
