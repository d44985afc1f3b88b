// Docking station operations: queries and settings of a first-generation station through its
// vendor requests (with the text commands of old station firmware), the station's version policy,
// and the answers the same operations give on a second-generation sensor handle.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_sensor.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_generation.h"
#include "device/wmtk_l1_v2_commands.h"
#include "v2_common_misc.h"
#include "foundation/wmtk_internal.h"

// With 0 the version check uses WMTK_DS_MINIMUM_FIRMWARE_VERSION. Any other value replaces that
// minimum, whether lower or higher.
uint64_t g_dock_override_version = 0;

namespace {

// Size of the zero-filled buffers that serial texts are read into.
constexpr int kSerialTextLength = 128;
constexpr uint32_t kTextReplyLength = 8192;
constexpr uint32_t kVersionTextLength = 512;
// Timeout of the text mode query from wmtk_ds_get_mode; wmtk_get_ds_mode uses kTextTimeoutMs
// instead.
constexpr uint32_t kModeTimeoutMs = 2000;
constexpr uint32_t kTextTimeoutMs = 5000;
// Up to 20 polls 100 ms apart, about 2 s, for the station to report a rate change done.
constexpr int kRatePolls = 20;
constexpr uint64_t kRatePollMs = 100;
// The log shows this value when the rate read-back fails and leaves it unwritten.
constexpr uint32_t kRateUnknown = 9999;
// The wait between starting a station info commit and reading its status code.
constexpr uint64_t kCommitWaitMs = 1000;
// Slept after a reset command and handle close, as 12000 ms.
constexpr int kResetWaitSeconds = 12;
constexpr int kCaseIdLength = 16;

using Handle = wmtk_sensor_device_handle_t;
using Link = wmtk_v2_sensor_device_handle_t;

// Below `min_subversion` the station lacks a feature: the message (when given) is logged and the
// result is WMTK_UNSUPPORTED_COMMAND; nothing is sent.
bool below_subversion(const Handle* h, uint64_t min_subversion, const char* message) {
    // A sub-version equal to the minimum passes, so a station at sub-version 8 runs features gated
    // at 8.
    if (h->usb_protocol_subversion >= min_subversion) return false;
    if (message != nullptr) wmtk_log_error("%s", message);
    return true;
}

// First-generation path, second-generation path, or 69 for a closed handle or an unknown tag
// (after a log line with the tag).
template <class V1, class V2>
[[nodiscard]] int dispatch(Handle* h, V1 v1, V2 v2) {
    return wmtk_sensor_dispatch(h, v1, v2, WMTK_UNKNOWN_HANDLE_LOGGED);
}

// Reads a 32-bit value, with value 0 and the given index. Request and index together select the
// quantity.
[[nodiscard]] int in_u32(Handle* h, uint8_t request, uint16_t index, uint32_t* dest) {
    return wmtk_usb_control_transfer_i_u32_u32_5(h->devh, request, 0, index, dest, nullptr);
}

// Writes a 32-bit value under the given request and index, with value 0.
[[nodiscard]] int out_u32(Handle* h, uint8_t request, uint16_t index, uint32_t value) {
    return wmtk_usb_control_transfer_o_u32_u32_5(h->devh, request, 0, index, value, 0);
}

// Second-generation items are fetched by the text name of the data item.
[[nodiscard]] int v2_data_u32(Link* link, wmtk_device_data_t item, uint32_t* dest) {
    return wmtk_v2_get_uint32_str(link, wmtk_device_data_t_to_str(item), dest);
}

// A serial-number text read as a decimal number (text that is no number gives 0).
uint32_t serial_number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The mode text query: 14 firmware, 15 bootloader, 3 otherwise; a failed command gives its status.
[[nodiscard]] int mode_from_text(wmtk_dockingstation_handle_t handle, uint32_t timeout_ms, bool name_reply) {
    // Zero-filled, so a reply shorter than the buffer stays terminated for strncmp and the log. It
    // is freed on every path after allocation.
    char* reply = static_cast<char*>(std::calloc(kTextReplyLength, 1));
    if (reply == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    int r = wmtk_send_dockingstation_cmd(handle, "mode\n", reply, kTextReplyLength, 2, timeout_ms);
    if (r == WMTK_OK) {
        // These are prefix matches, so text after the word, such as a newline, still matches.
        if (std::strncmp(reply, "firmware", 8) == 0) {
            r = WMTK_FIRMWARE;
        } else if (std::strncmp(reply, "bootloader", 10) == 0) {
            r = WMTK_BOOTLOADER;
        } else {
            if (name_reply) {
                wmtk_log_error("Unable to determine mode of docking station, response is '%s'\n", reply);
            } else {
                wmtk_log_error("Unable to determine docking station mode\n");
            }
            r = WMTK_INITIALIZATION_ERROR;
        }
    }
    std::free(reply);
    return r;
}

// One FIFO size query (request 17, index 5 to 8) behind the sub-version 8 gate.
[[nodiscard]] int fifo_size(wmtk_dockingstation_handle_t handle, uint16_t index, const char* message, uint32_t* dest) {
    // FIFO queries have no second-generation path. The gate reads the first-generation sub-version
    // field of any handle.
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    if (below_subversion(h, 8, message)) return WMTK_UNSUPPORTED_COMMAND;
    return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_MISC, index, dest);
}

// A 32-bit query of the station behind a sub-version gate, with a second-generation answer.
template <class V2>
[[nodiscard]] int gated_query(wmtk_dockingstation_handle_t handle, uint32_t* dest, uint64_t min_subversion,
                              const char* message, uint8_t request, uint16_t index, V2 v2) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return dispatch(
        h,
        [&] {
            // Only the first-generation path is gated; a second-generation handle is answered by
            // v2 whatever its stored sub-version.
            if (below_subversion(h, min_subversion, message)) return static_cast<int>(WMTK_UNSUPPORTED_COMMAND);
            return in_u32(h, request, index, dest);
        },
        [&](Link* link) { return v2(link, dest); });
}

}  // namespace

extern "C" {

// ---- identity -----------------------------------------------------------------------------------

int wmtk_ds_get_serial(wmtk_dockingstation_handle_t handle, uint32_t* serial_number_out) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    uint32_t* serial_number = serial_number_out;
    WMTK_CHECK_NULL(serial_number);
    // Both paths share this and differ only in the device handle. A null handle gives
    // WMTK_UNSUPPORTED_COMMAND and leaves the output unwritten.
    auto read_serial = [serial_number](libusb_device_handle* devh) {
        if (devh == nullptr) {
            wmtk_log_warning("Retrieving dock serial numbers from closed dock handles is not supported\n");
            return static_cast<int>(WMTK_UNSUPPORTED_COMMAND);
        }
        char text[kSerialTextLength] = {};
        const int r = wmtk_usb_get_serial_number_for_handle(devh, text, sizeof text);
        // The output is written only on success, as the decimal value of the text.
        if (r == WMTK_OK) *serial_number = ::serial_number(text);
        return r;
    };
    return dispatch(
        h, [&] { return read_serial(h->devh); }, [&](Link* link) { return read_serial(link->devh); });
}

int wmtk_ds_get_serial_number_by_index(int docking_station_index, uint32_t* serial_number_out) {
    uint32_t* serial_number = serial_number_out;
    WMTK_CHECK_NULL(serial_number);
    if (docking_station_index < 0) {
        wmtk_log_error("docking_station_index %d is negative\n", docking_station_index);
        return WMTK_INVALID_PARAM;
    }
    wmtk_device_type_counts_t counts{};
    // Its failure is returned unchanged, before any USB lookup.
    int r = wmtk_check_single_version_of_hardware(&counts);
    if (r != WMTK_OK) return r;
    // Any first-generation station in the counts selects the station product ID. Otherwise the
    // index counts second-generation monitors.
    const uint16_t pid = counts.v1_dock > 0 ? WMTK_DOCKING_STATION_PID : WMTK_V2_MONITOR_PID;
    char text[kSerialTextLength] = {};
    r = wmtk_usb_get_serial_number(WMTK_USB_VENDOR_ID, pid, docking_station_index, text, sizeof text);
    if (r == WMTK_OK) *serial_number = ::serial_number(text);
    return r;
}

int wmtk_ds_get_index_by_serial_number(uint32_t serial_number, int* docking_station_index) {
    WMTK_CHECK_NULL(docking_station_index);
    // A linear scan over the current indices. The first match wins, a failed read ends the scan
    // with its status, and zero attached stations give WMTK_DEVICE_NOT_FOUND.
    const uint32_t count = wmtk_sensor_get_num_attached_dockingstations();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t serial = 0;
        const int r = wmtk_ds_get_serial_number_by_index(static_cast<int>(i), &serial);
        if (r != WMTK_OK) return r;
        if (serial == serial_number) {
            *docking_station_index = static_cast<int>(i);
            return WMTK_OK;
        }
    }
    wmtk_log_error("Failed to get index by serial number for docking station\n");
    return WMTK_DEVICE_NOT_FOUND;
}

int wmtk_ds_get_protocol_subversion(wmtk_dockingstation_handle_t handle, uint64_t* dest_protocol_subversion) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest_protocol_subversion);
    // Both generations report the sub-version stored in the handle, and nothing is sent.
    auto stored = [&] {
        *dest_protocol_subversion = h->usb_protocol_subversion;
        return static_cast<int>(WMTK_OK);
    };
    return dispatch(h, stored, [&](Link*) { return stored(); });
}

int wmtk_ds_get_hardware_version(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return dispatch(
        h,
        [&] {
            // Sub-version 4 and above answer from the station info block; older stations use the
            // dedicated request.
            if (h->usb_protocol_subversion >= 4) {
                return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, WMTK_DOCK_INFO_INDEX_HARDWARE_VERSION, dest);
            }
            return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_GET_HARDWARE_VERSION, 0, dest);
        },
        [&](Link* link) { return v2_data_u32(link, DEVICE_DATA_HARDWARE_ID, dest); });
}

int wmtk_ds_get_firmware_version(wmtk_dockingstation_handle_t handle, uint64_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return dispatch(
        h,
        [&] {
            // Protocol version 1 and above answer a binary 64-bit request; version 0 goes through
            // the text query.
            if (h->usb_protocol_version >= 1) {
                return wmtk_usb_control_transfer_i_u64(h->devh, WMTK_DOCK_VENDOR_REQUEST_GET_FIRMWARE_VERSION, dest);
            }
            return wmtk_ds_get_firmware_version_from_text(handle, dest);
        },
        [&](Link* link) {
            return wmtk_v2_get_uint64_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), dest);
        });
}

int wmtk_ds_get_firmware_version_from_text(wmtk_dockingstation_handle_t handle, uint64_t* dest) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    char text[kVersionTextLength] = {};
    const int r = wmtk_send_dockingstation_cmd(handle, "version\n", text, sizeof text, 2, kTextTimeoutMs);
    if (r != WMTK_OK) return r;
    size_t digits = 0;
    while (digits < sizeof text && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) {
        wmtk_log_error("Unable to parse version string from dock: '%s'\n", text);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    // Ends the text after the digits. When all 512 bytes are digits, the last one is overwritten,
    // so 511 are parsed.
    text[digits < sizeof text ? digits : sizeof text - 1] = '\0';
    *dest = std::strtoull(text, nullptr, 10);
    return WMTK_OK;
}

int wmtk_ds_get_version_string(wmtk_dockingstation_handle_t handle, char* dest, int destLength) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // Zero and negative lengths are rejected before the length is cast to unsigned for the
    // transfers.
    if (destLength < 1) {
        wmtk_log_error("destLength %d must be at least 1\n", destLength);
        return WMTK_INVALID_PARAM;
    }
    wmtk_log_debug("Getting docking station version string from dock\n");
    return dispatch(
        h,
        [&] {
            const int r = wmtk_send_dockingstation_cmd(handle, "version\n", dest, static_cast<uint32_t>(destLength), 2,
                                                       kTextTimeoutMs);
            if (r == WMTK_OK) wmtk_log_debug("Dock version string is '%s'\n", dest);
            return r;
        },
        [&](Link* link) {
            return wmtk_v2_get_string2(link, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), dest,
                                       static_cast<uint32_t>(destLength));
        });
}

int wmtk_ds_get_minimum_host_library_version(wmtk_dockingstation_handle_t handle, uint64_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // Sent directly on h->devh, with no generation dispatch or sub-version gate.
    return wmtk_usb_control_transfer_i_u64(h->devh, WMTK_DOCK_VENDOR_REQUEST_GET_MINIMUM_HOST_LIBRARY_VERSION, dest);
}

// ---- power --------------------------------------------------------------------------------------

int wmtk_ds_get_usb_milli_volts(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    // Index 1 of the power source request gives the USB voltage from sub-version 5 on.
    return gated_query(handle, dest, 5,
                       "Getting usb/external power voltages from dock is not supported on usb sub protocol versions "
                       "prior to 5\n",
                       WMTK_DOCK_VENDOR_REQUEST_GET_CURRENT_POWER_SOURCE, 1,
                       [](Link* link, uint32_t* d) { return v2_data_u32(link, DEVICE_DATA_USB_MILLIVOLTS, d); });
}

int wmtk_ds_get_external_power_milli_volts(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    // Index 2 of the same request gives the external supply voltage on first-generation stations.
    return gated_query(handle, dest, 5,
                       "Getting usb/external power voltages from dock is not supported on usb sub protocol versions "
                       "prior to 5\n",
                       WMTK_DOCK_VENDOR_REQUEST_GET_CURRENT_POWER_SOURCE, 2,
                       [](Link* link, uint32_t* d) { return v2_data_u32(link, DEVICE_DATA_USB_MILLIVOLTS, d); });
}

int wmtk_ds_get_power_source(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    // Index 0 is the source itself. Second-generation handles always report
    // PS_USB_And_External_Power.
    return gated_query(handle, dest, 5,
                       "Getting power source from dock is not supported on usb sub protocol versions prior to 5\n",
                       WMTK_DOCK_VENDOR_REQUEST_GET_CURRENT_POWER_SOURCE, 0, [](Link*, uint32_t* d) {
                           *d = PS_USB_And_External_Power;
                           return static_cast<int>(WMTK_OK);
                       });
}

// ---- case id and docked sensor ------------------------------------------------------------------

int wmtk_ds_get_case_id(wmtk_dockingstation_handle_t handle, char* dest_buffer, int dest_buffer_length) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest_buffer);
    // This check applies to both generations; the first-generation path below also demands
    // kCaseIdLength + 1 bytes.
    if (dest_buffer_length <= 7) {
        wmtk_log_error("Dest buffer length is too small(%d), must be 17 bytes or longer\n", dest_buffer_length);
        return WMTK_INVALID_PARAM;
    }
    return dispatch(
        h,
        [&] {
            if (dest_buffer_length < kCaseIdLength + 1) {
                wmtk_log_error("Dest buffer length is too small(%d), must be 17 bytes or longer\n", dest_buffer_length);
                return static_cast<int>(WMTK_INVALID_PARAM);
            }
            // Cleared first, so old stations get an empty string.
            dest_buffer[0] = '\0';
            // Sub-version 3 and below report success with the empty string.
            if (h->usb_protocol_subversion <= 3) {
                wmtk_log_error("Get Case ID on this version of dock firmware is not supported\n");
                return static_cast<int>(WMTK_OK);
            }
            auto* bytes = reinterpret_cast<uint8_t*>(dest_buffer);
            // A half answered short ends the text at that half.
            int r = wmtk_usb_control_transfer_i_u8arr(h->devh, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, 0,
                                                      WMTK_DOCK_INFO_INDEX_CASE_ID, bytes);
            // Half 1 goes into bytes 8 onward and is requested only when half 0 succeeded.
            if (r == WMTK_OK) {
                r = wmtk_usb_control_transfer_i_u8arr(h->devh, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, 1,
                                                      WMTK_DOCK_INFO_INDEX_CASE_ID, bytes + 8);
            }
            // Written on every path past the old-station check, so the buffer must hold 17 bytes.
            dest_buffer[kCaseIdLength] = '\0';
            return r;
        },
        [&](Link* link) {
            return wmtk_v2_get_string2(link, wmtk_device_data_t_to_str(DEVICE_DATA_CASE_ID), dest_buffer,
                                       static_cast<uint32_t>(dest_buffer_length));
        });
}

int wmtk_ds_get_docked_module_id(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // First-generation stations answer with their own request; second-generation handles read the
    // sensor ID data item.
    return dispatch(
        h, [&] { return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_GET_DOCKED_MODULE_ID, 0, dest); },
        [&](Link* link) { return v2_data_u32(link, DEVICE_DATA_SENSOR_ID, dest); });
}

int wmtk_ds_is_monitor_present(wmtk_dockingstation_handle_t handle, uint32_t* output_flag) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(output_flag);
    return dispatch(
        h,
        [&] {
            // Protocol version 0 has no presence request.
            if (h->usb_protocol_version < 1) {
                wmtk_log_error(
                    "The request for getting is monitor present is not supported on dock protocol versions prior to "
                    "1\n");
                return static_cast<int>(WMTK_UNSUPPORTED_COMMAND);
            }
            return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_GET_IS_MONITOR_PRESENT, 0, output_flag);
        },
        [&](Link*) {
            *output_flag = 1;
            return static_cast<int>(WMTK_OK);
        });
}

int wmtk_ds_is_monitor_data_forwarding_enabled(wmtk_dockingstation_handle_t handle, uint32_t* output_flag) {
    // Same request as the presence query but index 1, gated at sub-version 3. Second-generation
    // handles always report 1.
    return gated_query(handle, output_flag, 3,
                       "The request for getting data forwarding enabled flag from a dock is not supported on dock "
                       "firmware usb protocol subversion prior to 3\n",
                       WMTK_DOCK_VENDOR_REQUEST_GET_IS_MONITOR_PRESENT, 1, [](Link*, uint32_t* d) {
                           *d = 1;
                           return static_cast<int>(WMTK_OK);
                       });
}

// ---- sensor link rate and FIFOs -----------------------------------------------------------------

int wmtk_ds_get_monitor_baud_rate(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // No generation dispatch here; the gate reads the first-generation sub-version of any handle.
    if (below_subversion(h, 10,
                         "Getting monitor baud rate from dock is not supported on usb sub protocol versions prior to "
                         "10\n")) {
        return WMTK_UNSUPPORTED_COMMAND;
    }
    return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE, WMTK_DOCK_UART_INDEX_RATE, dest);
}

int wmtk_ds_get_done_changing_monitor_baud_rate_flag(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    if (below_subversion(h, 10,
                         "Getting done changing monitor baud rate flag from dock is not supported on usb sub protocol "
                         "versions prior to 10\n")) {
        return WMTK_UNSUPPORTED_COMMAND;
    }
    return in_u32(h, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE, WMTK_DOCK_UART_INDEX_RATE_DONE, dest);
}

int wmtk_ds_set_monitor_baud_rate(wmtk_dockingstation_handle_t handle, uint32_t baud_rate) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    return dispatch(
        h,
        [&] {
            if (below_subversion(h, 10,
                                 "Setting monitor baud rate from dock is not supported on usb sub protocol versions "
                                 "prior to 10\n")) {
                return static_cast<int>(WMTK_UNSUPPORTED_COMMAND);
            }
            // Only 0, 9600 and 57600 are accepted, and 0 disables the link. The rate is sent in
            // hundreds, so 57600 goes out as 576 and 9600 as 96.
            if (baud_rate != 0 && baud_rate != 9600 && baud_rate != 57600) {
                wmtk_log_error("Supported monitor baud rates are 9600, 57600 and 0 (disabled)");
                return static_cast<int>(WMTK_INVALID_PARAM);
            }
            int r = wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE,
                                              static_cast<uint16_t>(baud_rate / 100), WMTK_DOCK_UART_INDEX_SET_RATE);
            if (r != WMTK_OK) return r;
            // Polls the done flag until it is nonzero or 20 tries pass. Running out of tries is no
            // error, and the rate is read back either way.
            for (int poll = 0; poll < kRatePolls; ++poll) {
                wmtk_msleep(kRatePollMs);
                uint32_t done = 0;
                r = in_u32(h, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE, WMTK_DOCK_UART_INDEX_RATE_DONE, &done);
                if (r != WMTK_OK) return r;
                if (done != 0) break;
            }
            // The log shows 9999 if the read-back fails, and that read's status is the result.
            uint32_t rate = kRateUnknown;
            r = in_u32(h, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE, WMTK_DOCK_UART_INDEX_RATE, &rate);
            wmtk_log_debug("New baud rate is %u, tried to set baud rate to %u\n", rate, baud_rate);
            return r;
        },
        [](Link*) { return static_cast<int>(WMTK_OK); });
}

int wmtk_ds_get_monitor_tx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    return fifo_size(
        handle, WMTK_DOCK_MISC_INDEX_MONITOR_TX_FIFO,
        "Retrieving the monitor tx_fifo size from a dock with usb subversion prior to 8 is not supported\n", dest);
}

int wmtk_ds_get_monitor_rx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    return fifo_size(
        handle, WMTK_DOCK_MISC_INDEX_MONITOR_RX_FIFO,
        "Retrieving the monitor rx_fifo size from a dock with usb subversion prior to 8 is not supported\n", dest);
}

int wmtk_ds_get_command_tx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    return fifo_size(
        handle, WMTK_DOCK_MISC_INDEX_COMMAND_TX_FIFO,
        "Retrieving the command tx_fifo size from a dock with usb subversion prior to 8 is not supported\n", dest);
}

int wmtk_ds_get_command_rx_fifo_size(wmtk_dockingstation_handle_t handle, uint32_t* dest) {
    return fifo_size(
        handle, WMTK_DOCK_MISC_INDEX_COMMAND_RX_FIFO,
        "Retrieving the command rx_fifo size from a dock with usb subversion prior to 8 is not supported\n", dest);
}

int wmtk_ds_get_debug_value(wmtk_dockingstation_handle_t handle, uint16_t value, uint32_t* dest) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // The caller's value goes out as the request value and selects which debug word is returned.
    return wmtk_usb_control_transfer_i_u32_u32_5(h->devh, WMTK_DOCK_VENDOR_REQUEST_MISC, value,
                                                 WMTK_DOCK_MISC_INDEX_DEBUG_VALUE, dest, nullptr);
}

// ---- mode ---------------------------------------------------------------------------------------

int wmtk_ds_get_mode(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    return dispatch(
        h,
        [&] {
            // Sub-version below 2 has only the text query. Its status is returned as is, including
            // WMTK_INITIALIZATION_ERROR for an unknown reply.
            if (h->usb_protocol_subversion < 2) return mode_from_text(handle, kModeTimeoutMs, true);
            uint32_t mode = 0;
            // A failed transfer is reported as WMTK_INITIALIZATION_ERROR rather than its own
            // status.
            if (in_u32(h, WMTK_DOCK_VENDOR_REQUEST_GET_MODE, 0, &mode) != WMTK_OK) {
                return static_cast<int>(WMTK_INITIALIZATION_ERROR);
            }
            if (mode == 1) return static_cast<int>(WMTK_BOOTLOADER);
            if (mode == 2) return static_cast<int>(WMTK_FIRMWARE);
            wmtk_log_error("Unknown dockingstation mode, %u\n", mode);
            return static_cast<int>(WMTK_INITIALIZATION_ERROR);
        },
        [](Link*) { return static_cast<int>(WMTK_FIRMWARE); });
}

// Always uses the text query with the longer timeout. There is no generation dispatch, and the
// handle goes straight to the command.
int wmtk_get_ds_mode(wmtk_dockingstation_handle_t handle) {
    WMTK_CHECK_NULL(handle);
    return mode_from_text(handle, kTextTimeoutMs, false);
}

// ---- settings -----------------------------------------------------------------------------------

int wmtk_ds_uart_mode(wmtk_dockingstation_handle_t handle, Monitor_Uart_Event_Handling_Mode mode) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    return dispatch(
        h,
        [&] {
            // The mode enum goes out as the request value. Second-generation handles accept it and
            // do nothing.
            return wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_SET_MONITOR_UART_MODE,
                                             static_cast<uint16_t>(mode), 0);
        },
        [](Link*) { return static_cast<int>(WMTK_OK); });
}

int wmtk_ds_sd_mode(wmtk_dockingstation_handle_t handle, Monitor_Docking_Event_Handling_Mode mode) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    return dispatch(
        h,
        [&] {
            // The mode enum goes out as the request value. Second-generation handles accept it and
            // do nothing.
            return wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_SET_SD_MOUNTING_MODE,
                                             static_cast<uint16_t>(mode), 0);
        },
        [](Link*) { return static_cast<int>(WMTK_OK); });
}

int wmtk_ds_poke(wmtk_dockingstation_handle_t handle, uint32_t address, uint32_t new_value) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // Gated at sub-version 7 with no log line. The address is written first, and the value only
    // when that succeeds.
    if (below_subversion(h, 7, nullptr)) return WMTK_UNSUPPORTED_COMMAND;
    const int r = out_u32(h, WMTK_DOCK_VENDOR_REQUEST_MISC, WMTK_DOCK_MISC_INDEX_POKE_ADDRESS, address);
    if (r != WMTK_OK) return r;
    return out_u32(h, WMTK_DOCK_VENDOR_REQUEST_MISC, WMTK_DOCK_MISC_INDEX_POKE_VALUE, new_value);
}

int wmtk_ds_set_hardware_version_number(wmtk_dockingstation_handle_t handle, uint32_t hardware_version_number) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // No sub-version gate. wmtk_ds_set_ds_info calls this and then commits.
    const int r =
        out_u32(h, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, WMTK_DOCK_INFO_INDEX_HARDWARE_VERSION, hardware_version_number);
    if (r != WMTK_OK) wmtk_log_error("Failed to set dock hardware version number\n");
    return r;
}

int wmtk_ds_commit_info_changes(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // Starts the commit, waits a second, then reads a status code back from the same index.
    int r = wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, 0, WMTK_DOCK_INFO_INDEX_COMMIT);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to commit dock info\n");
        return r;
    }
    wmtk_msleep(kCommitWaitMs);
    uint32_t code = 0;
    r = in_u32(h, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, WMTK_DOCK_INFO_INDEX_COMMIT, &code);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get return code\n");
        return r;
    }
    // A nonzero station code becomes WMTK_COMMUNICATIONS_ERROR, and the code itself appears only
    // in the log.
    if (code != 0) {
        wmtk_log_error("Failed to set Dock device information, code = %u\n", code);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    return WMTK_OK;
}

int wmtk_ds_set_ds_info(wmtk_dockingstation_handle_t handle, uint32_t dock_id, uint32_t hardware_version_number,
                        const uint8_t* case_id, uint32_t cal_red, uint32_t cal_green, uint32_t cal_blue) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(case_id);
    // Writes run in a fixed order: dock id, case ID halves, hardware version, LED calibration,
    // then commit. Any failure returns at once, so earlier writes stay sent but uncommitted.
    if (below_subversion(h, 4, "Setting of DOCK info via USB sub protocol version prior to 4 is not supported\n")) {
        return WMTK_UNSUPPORTED_COMMAND;
    }
    int r = out_u32(h, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, WMTK_DOCK_INFO_INDEX_DOCK_ID, dock_id);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to set dock id\n");
        return r;
    }
    // case_id must supply 16 bytes: half 0 from bytes 0..7 and half 1 from bytes 8..15.
    r = wmtk_usb_control_transfer_o_u8arr(h->devh, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, 0, WMTK_DOCK_INFO_INDEX_CASE_ID,
                                          case_id);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to set case ID[0]\n");
        return r;
    }
    r = wmtk_usb_control_transfer_o_u8arr(h->devh, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, 1, WMTK_DOCK_INFO_INDEX_CASE_ID,
                                          case_id + 8);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to set case ID[1]\n");
        return r;
    }
    r = wmtk_ds_set_hardware_version_number(handle, hardware_version_number);
    if (r != WMTK_OK) return r;
    // LED calibration is written only from sub-version 6; older stations ignore cal_red, cal_green
    // and cal_blue.
    if (h->usb_protocol_subversion >= 6) {
        struct LedCalibration {
            uint16_t index;
            uint32_t value;
            const char* failure;
        };
        const LedCalibration leds[] = {
            {WMTK_DOCK_INFO_INDEX_CAL_RED, cal_red, "Failed to set dock CAL red\n"},
            {WMTK_DOCK_INFO_INDEX_CAL_GREEN, cal_green, "Failed to set dock CAL green\n"},
            {WMTK_DOCK_INFO_INDEX_CAL_BLUE, cal_blue, "Failed to set dock CAL blue\n"},
        };
        for (const LedCalibration& led : leds) {
            r = out_u32(h, WMTK_DOCK_VENDOR_REQUEST_DOCK_INFO, led.index, led.value);
            if (r != WMTK_OK) {
                wmtk_log_error("%s", led.failure);
                return r;
            }
        }
    }
    return wmtk_ds_commit_info_changes(handle);
}

// ---- resets -------------------------------------------------------------------------------------

int wmtk_ds_reset_into_somthing(wmtk_dockingstation_handle_t handle, wmtk_ds_reset_into_options option) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    int r = WMTK_OK;
    // Protocol version 2 and above take any option as the request value. Older stations have text
    // commands for firmware and bootloader only.
    if (h->usb_protocol_version >= 2) {
        r = wmtk_usb_control_transfer(h->devh, WMTK_DOCK_VENDOR_REQUEST_RESET_INTO, static_cast<uint16_t>(option), 0);
    } else if (option == WMTK_DS_RESET_INTO_FIRMWARE || option == WMTK_DS_RESET_INTO_BOOTLOADER) {
        // A one-byte reply buffer, and the text command's reply is not inspected.
        char reply[1] = {};
        r = wmtk_send_dockingstation_cmd(
            handle, option == WMTK_DS_RESET_INTO_FIRMWARE ? "resetintofirmware\n" : "resetintobootloader\n", reply,
            sizeof reply, 0, kTextTimeoutMs);
    } else {
        wmtk_log_error(
            "Resetting into a mode other then bootloader or firmware on this version of dock firmware is not "
            "supported\n");
        return WMTK_UNSUPPORTED_COMMAND;
    }
    if (r != WMTK_OK) return r;
    // The handle is closed after a successful reset command and must not be used afterwards. A
    // failed close returns without the wait.
    r = wmtk_sensor_close(handle);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Waiting %d seconds for Docking station to reset...\n", kResetWaitSeconds);
    wmtk_msleep(static_cast<uint64_t>(kResetWaitSeconds) * 1000u);
    return WMTK_OK;
}

int wmtk_ds_reset_into_bootloader(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // First-generation stations reset through the option request or text command;
    // second-generation handles enter the bootloader through the v2 link.
    return dispatch(
        h, [&] { return wmtk_ds_reset_into_somthing(handle, WMTK_DS_RESET_INTO_BOOTLOADER); },
        [](Link* link) { return wmtk_v2_enter_bootloader(link); });
}

int wmtk_ds_reset_into_firmware(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    return dispatch(
        h, [&] { return wmtk_ds_reset_into_somthing(handle, WMTK_DS_RESET_INTO_FIRMWARE); },
        [](Link* link) { return wmtk_v2_reset(link); });
}

// No generation dispatch, unlike the bootloader and firmware resets. On protocol version below 2
// this gives WMTK_UNSUPPORTED_COMMAND.
int wmtk_ds_reset_into_acm(wmtk_dockingstation_handle_t handle) {
    return wmtk_ds_reset_into_somthing(handle, WMTK_DS_RESET_INTO_ACM_MODE);
}

int wmtk_ds_reset_into_acm_vesk(wmtk_dockingstation_handle_t handle) {
    return wmtk_ds_reset_into_somthing(handle, WMTK_DS_RESET_INTO_ACM_VESK);
}

// ---- version policy -----------------------------------------------------------------------------

int wmtk_ds_override_minimum_supported_version(uint64_t new_version) {
    // Only stores the value, which each later first-generation version check reads. Setting 0
    // restores the built-in minimum.
    g_dock_override_version = new_version;
    return WMTK_OK;
}

int wmtk_ds_sensor_verify_supported_version(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    // Second-generation handles always pass the version check.
    return dispatch(
        h, [&] { return wmtk_v1_ds_sensor_verify_supported_version(handle); },
        [](Link*) { return static_cast<int>(WMTK_OK); });
}

int wmtk_v1_ds_sensor_verify_supported_version(wmtk_dockingstation_handle_t handle) {
    Handle* h = wmtk_get_ds_handle(handle);
    WMTK_CHECK_NULL(h);
    uint64_t firmware = 0;
    uint64_t minimum_host = 0;
    int r = WMTK_OK;
    // Protocol version 1 and above also report a minimum host version. Older stations leave it 0,
    // which skips the host check.
    if (h->usb_protocol_version >= 1) {
        r = wmtk_usb_control_transfer_i_u64(h->devh, WMTK_DOCK_VENDOR_REQUEST_GET_FIRMWARE_VERSION, &firmware);
        if (r == WMTK_OK) r = wmtk_ds_get_minimum_host_library_version(handle, &minimum_host);
    } else {
        r = wmtk_ds_get_firmware_version_from_text(handle, &firmware);
    }
    if (r != WMTK_OK) return r;
    if (minimum_host != 0 && minimum_host > WMTK_HOST_LIBRARY_VERSION) {
        wmtk_log_error("Dock indicates it requires host library version %" PRIu64
                       " and this library version is only %" PRIu64 "%%\n",
                       minimum_host, WMTK_HOST_LIBRARY_VERSION);
        return WMTK_DOCK_UNSUPPORTED_HOST_LIBRARY_VERSION;
    }
    // With the override at 0 the built-in minimum applies. With the override at 5, any firmware
    // from 5 up passes.
    const uint64_t minimum = g_dock_override_version != 0 ? g_dock_override_version : WMTK_DS_MINIMUM_FIRMWARE_VERSION;
    if (firmware < minimum) {
        wmtk_log_error("version string (%" PRIu64 ") for docking station is too old, minimum version is %" PRIu64 "\n",
                       firmware, minimum);
        return WMTK_UNSUPPORTED_DOCKING_STATION_FIRMWARE_VERSION;
    }
    return WMTK_OK;
}

}  // extern "C"
