// The kit's USB layer over libusb: device discovery and opening, bulk transfers with their receive
// buffers, vendor control transfers and the mapping of libusb errors to status codes.
#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

#include <wmtk/wmtk_api_foundation.h>
#include <wmtk/wmtk_status.h>
#include <wmtk/wmtk_types_foundation.h>
#include <wmtk/wmtk_types_usb.h>

#ifndef WMTK_USB_VENDOR_ID
#error "WMTK_USB_VENDOR_ID must be set by the build"
#endif

// How many devices of each kind the counting operations look for.
constexpr uint32_t WMTK_USB_MAX_ACCESS_POINTS = 12;
constexpr uint32_t WMTK_USB_MAX_DOCKING_STATIONS = 36;
constexpr uint32_t WMTK_USB_MAX_V2_MONITORS = 36;
constexpr uint32_t WMTK_USB_MAX_V2_DOCKS = 32;
constexpr uint32_t WMTK_USB_MAX_V2_ACCESS_POINTS = 12;

// Platform-list indices kept per physical device (the device itself first).
constexpr int WMTK_USB_NUM_ALTERNATES = 5;

// At most this many endpoints take part in one asynchronous read round.
constexpr int WMTK_USB_MAX_ASYNC_TRANSFERS = 12;
// Time-out of one asynchronous transfer and bound of the event pumping of one round.
constexpr unsigned int WMTK_USB_ASYNC_TRANSFER_TIMEOUT_MS = 150;
constexpr uint64_t WMTK_USB_ASYNC_PUMP_LIMIT_MS = 300;
// A ring takes part in an asynchronous read round only while it holds at most this many bytes: it
// then has room for a whole transfer, so no received byte can be refused. The read refuses a ring
// that holds more.
constexpr uint32_t WMTK_USB_ASYNC_MAX_HELD_BYTES = WMTK_RING_BUFFER_SIZE - 1 - WMTK_USB_BULK_TRANSFER_SIZE;
static_assert(WMTK_RING_BUFFER_SIZE - 1 > WMTK_USB_BULK_TRANSFER_SIZE, "a ring must hold a whole transfer and more");

// Data stage of a vendor control request is at most this long.
constexpr uint16_t WMTK_USB_CONTROL_MAX_LENGTH = 8;

extern "C" {

// One physical device of the maker.
typedef struct wmtk_usb_sorted_device_element_t {
    uint16_t vid;
    uint16_t pid;
    uint32_t bus_number;
    uint32_t device_address;
    uint16_t bcd_device;
    int iSerialNumber;
    int libusb_index_number;
    int libusb_index_number_alternates[WMTK_USB_NUM_ALTERNATES];
    int device_speed;
} wmtk_usb_sorted_device_element_t;

// The maker's devices in sorted order, with the platform list they came from.
typedef struct wmtk_usb_device_list_t {
    libusb_device** deviceListPtr;
    int num_elements;
    wmtk_usb_sorted_device_element_t* sorted_element_list;
} wmtk_usb_device_list_t;

// The process-wide libusb context; null until the first use.
extern libusb_context* g_libusb_context;

// ---- discovery and opening ----
[[nodiscard]] int wmtk_usb_init(void);
// Releases the libusb context when there is one; always WMTK_OK.
int wmtk_usb_exit(void);
[[nodiscard]] int wmtk_usb_allocate_device_list(wmtk_usb_device_list_t** dest);
// Releases a list; WMTK_OK, or WMTK_NULL_PARAMETER_ERROR for a null list only.
int wmtk_usb_free_device_list(wmtk_usb_device_list_t* list, int unref_devices);
int wmtk_usb_sorted_compare(const wmtk_usb_sorted_device_element_t* lhs, const wmtk_usb_sorted_device_element_t* rhs);
[[nodiscard]] int wmtk_usb_open_device(wmtk_usb_device_list_t* list, int device_index, libusb_device_handle** devh);
[[nodiscard]] int wmtk_get_config_descriptor_by_value(wmtk_usb_device_list_t* list, int device_index,
                                                      int configuration_value,
                                                      struct libusb_config_descriptor** config);
[[nodiscard]] int wmtk_usb_connect(libusb_device_handle** devh, int indexNumber, uint16_t vid, uint16_t pid,
                                   bool claim_dockingstation_interface_flag);
[[nodiscard]] int wmtk_usb_get_serial_number(uint16_t vid, uint16_t pid, int index_number, char* dest, int dest_length);
[[nodiscard]] int wmtk_usb_get_serial_number_for_handle(libusb_device_handle* devh, char* dest, int dest_length);
[[nodiscard]] int wmtk_usb_get_protocol_version(libusb_device_handle* devh, uint8_t* dest);
[[nodiscard]] int wmtk_usb_get_num_devices_on_host2(uint16_t vid, uint16_t pid, uint32_t max_num_devices,
                                                    uint32_t* num_devices);
const char* wmtk_libusb_speed_to_str(int speed);
const char* wmtk_libusb_class_code_to_str(int code);
const char* wmtk_get_usb_pid_string(uint16_t pid);

// ---- bulk transfers and receive buffers ----
[[nodiscard]] int wmtk_usb_init_bulk_buffer(wmtk_bulk_in_buffer_t* ep_in_buffer);
[[nodiscard]] int wmtk_usb_readByte6(libusb_device_handle* devh, uint8_t* data, uint8_t choosenEndpoint,
                                     wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t timeout_ms,
                                     uint32_t force_timeout_ms);
[[nodiscard]] int wmtk_usb_readByte5(libusb_device_handle* devh, uint8_t* data, uint8_t choosenEndpoint,
                                     wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t timeout_ms);
[[nodiscard]] int wmtk_usb_readBytes(uint8_t* data_buff, uint32_t num_bytes, uint8_t choosenEndpoint,
                                     wmtk_bulk_in_buffer_t* choosenBuffer);
[[nodiscard]] int wmtk_usb_get_data_available_in_host_buffer(wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t* dest);
[[nodiscard]] int wmtk_usb_readUintXXPacked(libusb_device_handle* devh, uint64_t* dest, int8_t byte_length,
                                            uint8_t choosenEndpoint, wmtk_bulk_in_buffer_t* choosenBuffer,
                                            uint32_t timeout_ms);
[[nodiscard]] int wmtk_usb_send_data(libusb_device_handle* devh, const uint8_t* data, int32_t length,
                                     uint8_t endpointNumber, uint32_t timeout_ms);
[[nodiscard]] int wmtk_flush_usb_in(libusb_device_handle* devh, wmtk_bulk_in_buffer_t* choosenBuffer,
                                    uint8_t choosenEndpoint, uint32_t timeout_ms, uint32_t hard_limit_ms);
[[nodiscard]] int wmtk_readline_usb(libusb_device_handle* devh, wmtk_bulk_in_buffer_t* choosenBuffer,
                                    uint8_t choosenEndpoint, int maxRetrys, char* outputStringBuffer,
                                    uint32_t outputBufferLength, uint32_t timeout_ms);
int wmtk_usb_print_current_buffer_contents(wmtk_bulk_in_buffer_t* choosenBuffer, uint32_t num_bytes);
[[nodiscard]] int wmtk_usb_async_read(libusb_device_handle** devhh, uint8_t num_device_handles,
                                      const uint8_t* choosen_endpoints, wmtk_bulk_in_buffer_t** choosen_buffers);
void LIBUSB_CALL wmtk_usb_completion_handler(struct libusb_transfer* transfer);
const char* wmtk_libusb_transfer_status_str(int status);

// ---- vendor control transfers and error mapping ----
[[nodiscard]] int wmtk_usb_control_transfer_io(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                               uint16_t index_ctrl, uint8_t* dest_buff, uint16_t buff_length,
                                               uint32_t* transfer_size, bool input_transfer);
[[nodiscard]] int wmtk_usb_control_transfer(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                            uint16_t index_ctrl);
[[nodiscard]] int wmtk_usb_control_transfer_i_u32_u32_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                        uint16_t index_ctrl, uint32_t* dest, uint32_t* dest2);
[[nodiscard]] int wmtk_usb_control_transfer_i_u32_u32(libusb_device_handle* devh, uint8_t request, uint32_t* dest,
                                                      uint32_t* dest2);
[[nodiscard]] int wmtk_usb_control_transfer_o_u32_u32_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                        uint16_t index_ctrl, uint32_t value1, uint32_t value2);
[[nodiscard]] int wmtk_usb_control_transfer_o_u32_u32(libusb_device_handle* devh, uint8_t request, uint32_t value1,
                                                      uint32_t value2);
[[nodiscard]] int wmtk_usb_control_transfer_i_u64_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                    uint16_t index_ctrl, uint64_t* dest);
[[nodiscard]] int wmtk_usb_control_transfer_i_u64(libusb_device_handle* devh, uint8_t request, uint64_t* dest);
[[nodiscard]] int wmtk_usb_control_transfer_o_u64_5(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                    uint16_t index_ctrl, uint64_t u64_value);
[[nodiscard]] int wmtk_usb_control_transfer_o_u64(libusb_device_handle* devh, uint8_t request, uint64_t value);
[[nodiscard]] int wmtk_usb_control_transfer_i_u8arr(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                    uint16_t index_ctrl, uint8_t* dest);
[[nodiscard]] int wmtk_usb_control_transfer_o_u8arr(libusb_device_handle* devh, uint8_t request, uint16_t value,
                                                    uint16_t index_ctrl, const uint8_t* src);
[[nodiscard]] int wmtk_libusb_error_code(int err_code);

}  // extern "C"

// Helpers shared by the USB layer's sources.
namespace wmtk::usb {

// The status for a libusb result code: 2000 plus its magnitude (the same values as
// wmtk_libusb_error_code for every code libusb defines).
[[nodiscard]] inline int status_from_libusb(int libusb_code) {
    return WMTK_LIB_USB_ERROR + (libusb_code < 0 ? -libusb_code : libusb_code);
}

// Bytes a receive buffer holds; a ring refused as damaged holds nothing that can be read.
inline uint32_t held_bytes(wmtk_bulk_in_buffer_t* buffer) {
    uint32_t n = 0;
    if (wmtk_usb_get_data_available_in_host_buffer(buffer, &n) != WMTK_OK) return 0;
    return n;
}

// Pointers in log texts print as 16 upper-case hex digits.
inline uintptr_t ptr_value(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Clears the halt of an endpoint, logging the outcome; returns the libusb code. Callers retry the
// transfer right after, which shows whether the endpoint works again.
int clear_stall(libusb_device_handle* devh, uint8_t endpoint);

inline uint32_t get_le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
inline uint64_t get_le64(const uint8_t* b) {
    return static_cast<uint64_t>(get_le32(b)) | static_cast<uint64_t>(get_le32(b + 4)) << 32;
}
inline void put_le32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(uint8_t* b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace wmtk::usb
