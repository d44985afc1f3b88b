// USB device discovery and opening.
//
// The kit keeps its own ordered list of the maker's devices, so that "the N-th device of a kind"
// names the same physical device in every operation while the set of attached devices stays the
// same. A list lives only inside one operation; the libusb context lives until wmtk_usb_exit.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_usb.h>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_internal.h"

// The process-wide libusb context. It is null until wmtk_usb_init succeeds and null again after
// wmtk_usb_exit. wmtk_usb_allocate_device_list passes it to libusb_get_device_list, so every list
// is made from this one context.
libusb_context* g_libusb_context = nullptr;

namespace {

using wmtk::usb::ptr_value;
using wmtk::usb::status_from_libusb;

// Only devices whose descriptor idVendor equals this value are counted, enter the sorted list and
// have their serial numbers read while a list is walked.
constexpr uint16_t kMakerVendorId = WMTK_USB_VENDOR_ID;
// Serial-number texts read while walking the list.
constexpr int kSerialBufferLength = 128;

struct PidText {
    uint16_t pid;
    const char* text;
};
// wmtk_get_usb_pid_string searches these entries in order; a pid that is not listed gets
// "Unknown".
constexpr PidText kPidTexts[] = {
    {WMTK_ACCESS_POINT_PID, "WMTK_ACCESS_POINT_PID"},
    {WMTK_DOCKING_STATION_PID, "WMTK_DOCKING_STATION_PID"},
    {WMTK_V2_MONITOR_CDC_PID, "WMTK_V2_MONITOR_CDC_PID"},
    {WMTK_V2_MONITOR_PID, "WMTK_V2_MONITOR_PID"},
    {WMTK_V2_DOCK_PID, "WMTK_V2_DOCK_PID"},
    {WMTK_V2_ACCESS_POINT_CDC_PID, "WMTK_V2_ACCESS_POINT_CDC_PID"},
    {WMTK_V2_ACCESS_POINT_PID, "WMTK_V2_ACCESS_POINT_PID"},
};

// Indexed directly by the libusb speed value, so the order must follow libusb's numbering of
// libusb_speed from 0. wmtk_libusb_speed_to_str rejects any value outside this array.
constexpr const char* kSpeedTexts[] = {
    "LIBUSB_SPEED_UNKNOWN", "LIBUSB_SPEED_LOW", "LIBUSB_SPEED_FULL", "LIBUSB_SPEED_HIGH", "LIBUSB_SPEED_SUPER",
};

struct ClassText {
    int code;
    const char* text;
};
// wmtk_libusb_class_code_to_str looks these up by exact code; a code that is not listed yields an
// empty string, not null.
constexpr ClassText kClassTexts[] = {
    {0, "PER_INTERFACE"},
    {1, "AUDIO"},
    {2, "COMM"},
    {3, "HID"},
    {5, "PHYSICAL"},
    {6, "IMAGE"},
    {7, "PRINTER"},
    {8, "MASS_STORAGE"},
    {9, "HUB"},
    {10, "DATA"},
    {11, "SMART_CARD"},
    {13, "CONTENT_SECURITY"},
    {14, "VIDEO"},
    {15, "PERSONAL_HEALTHCARE"},
    {220, "DIAGNOSTIC_DEVICE"},
    {224, "WIRELESS"},
    {254, "APPLICATION"},
    {255, "VENDOR_SPEC"},
};

// The platform index is both the primary index and alternate slot 0. Every later slot is set to
// -1, the marker that add_alternate looks for when appending and that wmtk_usb_open_device stops
// at.
wmtk_usb_sorted_device_element_t make_element(uint16_t vid, uint16_t pid, uint32_t bus, uint32_t address,
                                              uint16_t bcd_device, int serial_index, int platform_index, int speed) {
    wmtk_usb_sorted_device_element_t e{};
    e.vid = vid;
    e.pid = pid;
    e.bus_number = bus;
    e.device_address = address;
    e.bcd_device = bcd_device;
    e.iSerialNumber = serial_index;
    e.libusb_index_number = platform_index;
    e.libusb_index_number_alternates[0] = platform_index;
    for (int q = 1; q < WMTK_USB_NUM_ALTERNATES; ++q) e.libusb_index_number_alternates[q] = -1;
    e.device_speed = speed;
    return e;
}

// Reads the serial-number string of an opened listed device into `dest` (terminated); returns the
// libusb result (byte count or error).
[[nodiscard]] int read_serial(libusb_device_handle* h, const wmtk_usb_sorted_device_element_t& e, char* dest,
                              int dest_length) {
    // Terminated first, so the buffer holds a string even when libusb writes nothing.
    dest[0] = '\0';
    const int n = libusb_get_string_descriptor_ascii(h, static_cast<uint8_t>(e.iSerialNumber),
                                                     reinterpret_cast<unsigned char*>(dest), dest_length);
    // On a libusb error the text is reset to empty, so callers can still log the buffer.
    if (n < 0) dest[0] = '\0';
    // Forces a terminator into the last byte even when the descriptor filled the buffer; with the
    // 128-byte buffer at most 127 characters survive.
    dest[dest_length - 1] = '\0';
    return n;
}

// First pass over the platform's list: the number of the maker's devices (each listed once or
// more), logging every device's bus and address.
int count_maker_devices(libusb_device** devices, int platform_count) {
    // Each platform entry of the maker's vendor counts once, even when it repeats a bus and
    // address. The result is therefore at least the number of distinct devices, which gives
    // fill_sorted_elements enough room.
    int maker_count = 0;
    for (int i = 0; i < platform_count; ++i) {
        libusb_device_descriptor desc{};
        // fill_sorted_elements skips the same unreadable entries, so both passes count from the
        // same set while the platform list is unchanged.
        if (libusb_get_device_descriptor(devices[i], &desc) < 0) {
            wmtk_log_debug("Failed to get device descriptor...\n");
            continue;
        }
        wmtk_log_debug("Found bus number and address number: bus_number=%u, address_number=%u, id=%u\n",
                       libusb_get_bus_number(devices[i]), libusb_get_device_address(devices[i]),
                       static_cast<unsigned>(i));
        if (desc.idVendor == kMakerVendorId) ++maker_count;
    }
    return maker_count;
}

// Records platform index i as an alternate of the listed element with the same bus and address;
// false when no element of elements[0 .. n) has them.
bool add_alternate(wmtk_usb_sorted_device_element_t* elements, int n, uint32_t bus, uint32_t address, int i) {
    // Every element with a matching bus and address gets index i in its first free slot. When all
    // slots are full the index is not stored, but true is still returned, so the caller adds no
    // second element for that device.
    bool duplicate = false;
    for (int k = 0; k < n; ++k) {
        wmtk_usb_sorted_device_element_t& e = elements[k];
        if (e.bus_number != bus || e.device_address != address) continue;
        duplicate = true;
        wmtk_log_error(
            "Found duplicate bus/address for device, appending to alternate address list... bus_number=%u "
            "address_number=%u\n",
            bus, address);
        // Slot 0 always holds the primary index from make_element, so an alternate lands in slot 1
        // or later.
        for (int q = 0; q < WMTK_USB_NUM_ALTERNATES; ++q) {
            if (e.libusb_index_number_alternates[q] != -1) continue;
            e.libusb_index_number_alternates[q] = i;
            wmtk_log("Appending alternate internate address %u for index=%d, q=%d\n", address, i, q);
            break;
        }
    }
    return duplicate;
}

// Second pass: one element per physical device into `elements` (room for maker_count), kept
// sorted; repeated bus/address pairs become alternates of the element already listed. Returns the
// number of elements.
int fill_sorted_elements(libusb_device** devices, int platform_count, int maker_count,
                         wmtk_usb_sorted_device_element_t* elements) {
    // n is the number of elements filled so far; elements[0 .. n) stays sorted by
    // wmtk_usb_sorted_compare after every insertion.
    int n = 0;
    for (int i = 0; i < platform_count; ++i) {
        libusb_device_descriptor desc{};
        // The same filter as count_maker_devices, so the maker_count slots cover every entry that
        // reaches this point.
        if (libusb_get_device_descriptor(devices[i], &desc) < 0 || desc.idVendor != kMakerVendorId) continue;
        const uint32_t bus = libusb_get_bus_number(devices[i]);
        const uint32_t address = libusb_get_device_address(devices[i]);
        // Duplicates are checked before capacity, so a repeated bus/address pair still becomes an
        // alternate after all slots are used.
        if (add_alternate(elements, n, bus, address, i)) continue;
        // Skipping keeps every write inside the maker_count slots that were allocated.
        if (n >= maker_count) continue;  // the platform list changed between the passes

        const wmtk_usb_sorted_device_element_t added =
            make_element(desc.idVendor, desc.idProduct, bus, address, desc.bcdDevice, desc.iSerialNumber, i,
                         libusb_get_device_speed(devices[i]));
        // Insertion sort: pos stops at the first element that is not less than the new one, so
        // equal keys keep their arrival order. Example: with buses 1 and 3 listed, a device on bus
        // 2 gets pos 1.
        int pos = 0;
        while (pos < n && wmtk_usb_sorted_compare(&elements[pos], &added) < 0) ++pos;
        // memmove because source and destination overlap; n - pos elements move up one slot, and
        // nothing moves when pos equals n.
        std::memmove(&elements[pos + 1], &elements[pos], static_cast<size_t>(n - pos) * sizeof elements[0]);
        elements[pos] = added;
        ++n;
    }
    return n;
}

// Logs one debug line per listed element after the header, with the pid and speed names from the
// lookup tables.
void log_device_list(const wmtk_usb_device_list_t& list) {
    wmtk_log("WMTK USB Device List is:\n");
    for (int k = 0; k < list.num_elements; ++k) {
        const wmtk_usb_sorted_device_element_t& e = list.sorted_element_list[k];
        wmtk_log_debug(
            "bus = %d, bcd_device = 0x%X, pid = 0x%X, %s, address = %d, speed=%d (%s), vid = 0x%X, idx#=%d, "
            "iSerialNumber=%d\n",
            static_cast<int>(e.bus_number), e.bcd_device, e.pid, wmtk_get_usb_pid_string(e.pid),
            static_cast<int>(e.device_address), e.device_speed, wmtk_libusb_speed_to_str(e.device_speed), e.vid,
            e.libusb_index_number, e.iSerialNumber);
    }
}

// Logs the serial number of listed maker device i (opened and closed again for it).
void log_serial_number(wmtk_usb_device_list_t* list, int i) {
    const wmtk_usb_sorted_device_element_t& e = list->sorted_element_list[i];
    libusb_device_handle* h = nullptr;
    // A device that cannot be opened is skipped without a log line here; there is nothing to
    // close.
    if (wmtk_usb_open_device(list, i, &h) != WMTK_OK) return;
    char serial[kSerialBufferLength];
    // A failed read leaves `serial` empty and is only logged; the handle is closed in both cases.
    const int n = read_serial(h, e, serial, sizeof serial);
    if (n < 0) {
        const int status = status_from_libusb(n);
        wmtk_log_error("Error retrieving device serial number (2)... r=%d %s\n", status, wmtk_status_text(status));
    }
    libusb_close(h);
    wmtk_log_debug("num_bytes = %d, idx = %d,vid = 0x%X, pid=0x%X, %s serial='%s', iSerialNumber=%u\n", n, i, e.vid,
                   e.pid, wmtk_get_usb_pid_string(e.pid), serial, static_cast<unsigned>(e.iSerialNumber));
}

// The list index of the device of the kind vid/pid numbered `index_number` among its kind, or -1.
// The walk logs every maker device's serial number up to the chosen device.
int find_device(wmtk_usb_device_list_t* list, uint16_t vid, uint16_t pid, int index_number) {
    // of_kind counts only devices of the requested vid/pid, so index_number 0 is the first such
    // device in sorted order. Example: pids A, B, A with A requested at index 1 returns list index
    // 2.
    int of_kind = 0;
    for (int i = 0; i < list->num_elements; ++i) {
        const wmtk_usb_sorted_device_element_t& e = list->sorted_element_list[i];
        // The serial number is logged before the kind is checked, so each maker device up to and
        // including the chosen one is opened and closed once during the walk.
        if (e.vid == kMakerVendorId) log_serial_number(list, i);
        if (e.vid == vid && e.pid == pid) {
            if (of_kind == index_number) return i;
            ++of_kind;
        }
    }
    return -1;
}

// The interface to claim on a docking station: 2 when its first configuration has two or more
// interfaces, else 0.
int docking_station_interface(wmtk_usb_device_list_t* list, int chosen, int* interface_number) {
    libusb_config_descriptor* config = nullptr;
    // Configuration value 1 is requested. The descriptor is freed below only on the success path,
    // because the failure path returns before any descriptor exists.
    const int r = wmtk_get_config_descriptor_by_value(list, chosen, 1, &config);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get configuration descriptor from docking station...\n");
        return r;
    }
    // Otherwise *interface_number keeps the caller's value, which is 0 in wmtk_usb_connect.
    if (config->bNumInterfaces >= 2) {
        wmtk_log("Found more then one interface on docking stations, claiming interface 2...\n");
        *interface_number = 2;
    } else {
        wmtk_log("Found one interface on docking station\n");
    }
    libusb_free_config_descriptor(config);
    return WMTK_OK;
}

// Opens the chosen device into *devh and claims its interface; on failure *devh is null and
// nothing stays open.
int open_and_claim(wmtk_usb_device_list_t* list, int chosen, int index_number, int interface_number,
                   libusb_device_handle** devh) {
    wmtk_log("Trying to open usb device idx = %d\n", index_number);
    // wmtk_usb_open_device tries each alternate platform index of the element until one opens.
    const int r = wmtk_usb_open_device(list, chosen, devh);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to open usb device idx=%d, %d, '%s'\n", index_number, r, wmtk_status_text(r));
        *devh = nullptr;
        return r;
    }
    wmtk_log("Claiming interface %d on device idx %d, %016" PRIXPTR "\n", interface_number, index_number,
             ptr_value(*devh));
    const int claim = libusb_claim_interface(*devh, interface_number);
    if (claim < 0) {
        wmtk_log_error("usb_claim_interface %d error %d %s\n", interface_number, claim, libusb_error_name(claim));
        // A busy interface gets an extra log hint; the status returned is still converted from the
        // libusb code.
        if (claim == LIBUSB_ERROR_BUSY) {
            wmtk_log_error(
                "This is likely because the device is open by another program or because the application is trying "
                "to open the device for a second time\n");
        }
        // Closing here means that a failed claim leaves no open handle for the caller to release.
        libusb_close(*devh);
        *devh = nullptr;
        return status_from_libusb(claim);
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_usb_init(void) {
    // A second call keeps the existing context and returns at once. The context is stored only
    // after libusb_init succeeds, so a failed call leaves it null and a later call tries again.
    if (g_libusb_context != nullptr) return WMTK_OK;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) < 0) {
        wmtk_log_error("failed to initialize libusb\n");
        return WMTK_INITIALIZATION_ERROR;
    }
    g_libusb_context = ctx;
    const libusb_version* v = libusb_get_version();
    wmtk_log_info("Using libusb v%d.%d.%d.%d\n\n", v->major, v->minor, v->micro, v->nano);
    return WMTK_OK;
}

// Does nothing when no context exists. After this call, wmtk_usb_init creates a new context.
int wmtk_usb_exit(void) {
    if (g_libusb_context != nullptr) {
        libusb_exit(g_libusb_context);
        g_libusb_context = nullptr;
    }
    return WMTK_OK;
}

int wmtk_usb_get_libusb_version_string(char* dest, uint32_t dest_buffer_length) {
    WMTK_CHECK_NULL(dest);
    const libusb_version* v = libusb_get_version();
    // snprintf truncates to dest_buffer_length and always terminates when the length is at least
    // 1.
    std::snprintf(dest, dest_buffer_length, "libusb v%d.%d.%d.%d", v->major, v->minor, v->micro, v->nano);
    return WMTK_OK;
}

const char* wmtk_get_usb_pid_string(uint16_t pid) {
    for (const PidText& p : kPidTexts) {
        if (p.pid == pid) return p.text;
    }
    return "Unknown";
}

const char* wmtk_libusb_speed_to_str(int speed) {
    // The number of speed names, which is 5.
    constexpr int count = static_cast<int>(sizeof kSpeedTexts / sizeof kSpeedTexts[0]);
    if (speed < 0 || speed >= count) return "???";
    return kSpeedTexts[speed];
}

const char* wmtk_libusb_class_code_to_str(int code) {
    for (const ClassText& c : kClassTexts) {
        if (c.code == code) return c.text;
    }
    return "";
}

// Orders by bus, then bcd_device, pid, device address and vid, and returns -1, 0 or 1. Example:
// two devices on bus 1 with bcd_device 0x0100 and 0x0200 put the 0x0100 one first, whatever their
// addresses.
int wmtk_usb_sorted_compare(const wmtk_usb_sorted_device_element_t* lhs, const wmtk_usb_sorted_device_element_t* rhs) {
    WMTK_CHECK_NULL(lhs);
    WMTK_CHECK_NULL(rhs);
    // Compares with relational operators, because subtracting the unsigned fields would wrap
    // instead of going negative.
    auto cmp = [](uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
    int c = cmp(lhs->bus_number, rhs->bus_number);
    if (c == 0) c = cmp(lhs->bcd_device, rhs->bcd_device);
    if (c == 0) c = cmp(lhs->pid, rhs->pid);
    if (c == 0) c = cmp(lhs->device_address, rhs->device_address);
    if (c == 0) c = cmp(lhs->vid, rhs->vid);
    return c;
}

// Builds a list in two passes over the platform list: count_maker_devices sizes the array and
// fill_sorted_elements fills it. The caller owns the result and releases it with
// wmtk_usb_free_device_list.
int wmtk_usb_allocate_device_list(wmtk_usb_device_list_t** dest) {
    WMTK_CHECK_NULL(dest);
    *dest = nullptr;

    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    libusb_device** devices = nullptr;
    const ssize_t listed = libusb_get_device_list(g_libusb_context, &devices);
    wmtk_log_debug("Num devices from libusb is %d, (%" PRIu64 "ms)\n", static_cast<int>(listed),
                   wmtk_get_time_ms_64(nullptr) - start_ms);
    // A negative count from libusb is an error code; it is converted to a status and nothing is
    // allocated.
    if (listed < 0) {
        const int status = status_from_libusb(static_cast<int>(listed));
        wmtk_log_error("Failed to get the usb device list, r=%d %s\n", status, wmtk_status_text(status));
        return status;
    }
    const int platform_count = static_cast<int>(listed);

    const int maker_count = count_maker_devices(devices, platform_count);

    // calloc zeroes the list, so sorted_element_list and deviceListPtr start null and num_elements
    // starts at 0.
    auto* list = static_cast<wmtk_usb_device_list_t*>(std::calloc(1, sizeof(wmtk_usb_device_list_t)));
    if (list == nullptr) {
        wmtk_log_error("Unable to allocate %u bytes of memory for dest_device_list.\n",
                       static_cast<unsigned>(sizeof(wmtk_usb_device_list_t)));
        libusb_free_device_list(devices, 1);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // With no maker devices the platform list is freed at once and an empty list is returned. Its
    // null deviceListPtr makes wmtk_usb_free_device_list skip libusb.
    if (maker_count == 0) {
        libusb_free_device_list(devices, 1);
        *dest = list;
        return WMTK_OK;
    }
    // Capacity is maker_count, which can exceed the number of distinct devices when bus/address
    // pairs repeat.
    list->sorted_element_list = static_cast<wmtk_usb_sorted_device_element_t*>(
        std::calloc(static_cast<size_t>(maker_count), sizeof(wmtk_usb_sorted_device_element_t)));
    // Both earlier allocations are released, so a failure returns with *dest null and nothing
    // held.
    if (list->sorted_element_list == nullptr) {
        std::free(list);
        libusb_free_device_list(devices, 1);
        wmtk_log_error("Failed to allocate memory for wmtk usb device list\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // num_elements can be smaller than maker_count, because repeated pairs become alternates
    // instead of elements.
    list->num_elements = fill_sorted_elements(devices, platform_count, maker_count, list->sorted_element_list);
    // The list keeps the platform array, so the indices stored in the elements stay valid until
    // the list is freed.
    list->deviceListPtr = devices;
    log_device_list(*list);
    *dest = list;
    return WMTK_OK;
}

// unref_devices is passed on to libusb_free_device_list. An empty list has a null element array,
// and freeing null does nothing.
int wmtk_usb_free_device_list(wmtk_usb_device_list_t* list, int unref_devices) {
    WMTK_CHECK_NULL(list);
    std::free(list->sorted_element_list);
    if (list->deviceListPtr != nullptr) libusb_free_device_list(list->deviceListPtr, unref_devices);
    std::free(list);
    return WMTK_OK;
}

int wmtk_usb_open_device(wmtk_usb_device_list_t* list, int device_index, libusb_device_handle** devh) {
    WMTK_CHECK_NULL(list);
    WMTK_CHECK_NULL(devh);
    if (device_index < 0 || device_index >= list->num_elements) {
        wmtk_log_error("device_index %d is outside the device list (%d elements)\n", device_index, list->num_elements);
        return WMTK_INVALID_PARAM;
    }
    const wmtk_usb_sorted_device_element_t& e = list->sorted_element_list[device_index];
    for (int q = 0; q < WMTK_USB_NUM_ALTERNATES; ++q) {
        wmtk_log_debug("Alt usb device index: %d\n", e.libusb_index_number_alternates[q]);
    }
    // If every alternate fails to open, the last libusb error is converted and returned.
    int last = LIBUSB_ERROR_NOT_FOUND;
    for (int q = 0; q < WMTK_USB_NUM_ALTERNATES; ++q) {
        const int index = e.libusb_index_number_alternates[q];
        // -1 marks the end of the alternates that make_element and add_alternate fill in.
        if (index == -1) break;
        wmtk_log("Opening alternate element %d, libusb device index = %u\n", q, static_cast<unsigned>(index));
        libusb_device* dev = list->deviceListPtr[index];
        const uint32_t bus = libusb_get_bus_number(dev);
        const uint32_t address = libusb_get_device_address(dev);
        // Each alternate must still report the element's bus and address. A mismatch ends the
        // whole open instead of moving on to the next alternate.
        if (bus != e.bus_number || address != e.device_address) {
            wmtk_log_error(
                "Failed to match bus number and device address during libusb device open, %d != %d or %d != %d\n",
                static_cast<int>(bus), static_cast<int>(e.bus_number), static_cast<int>(address),
                static_cast<int>(e.device_address));
            return WMTK_DEVICE_NOT_FOUND;
        }
        *devh = nullptr;
        last = libusb_open(dev, devh);
        wmtk_log_debug("While opening device at index %u, got return code %d %s\n", static_cast<unsigned>(index), last,
                       libusb_error_name(last));
        // The first alternate that opens wins; later alternates are not tried.
        if (last == LIBUSB_SUCCESS) return WMTK_OK;
        *devh = nullptr;
    }
    return status_from_libusb(last);
}

// Only the primary platform index is used here, never the alternates. The caller frees the
// descriptor with libusb_free_config_descriptor.
int wmtk_get_config_descriptor_by_value(wmtk_usb_device_list_t* list, int device_index, int configuration_value,
                                        struct libusb_config_descriptor** config) {
    WMTK_CHECK_NULL(list);
    WMTK_CHECK_NULL(config);
    if (device_index < 0) {
        wmtk_log_error("device_index < 0\n");
        return WMTK_INVALID_PARAM;
    }
    if (device_index >= list->num_elements) {
        wmtk_log_error("device_index %d is outside the device list (%d elements)\n", device_index, list->num_elements);
        return WMTK_INVALID_PARAM;
    }
    libusb_device* dev = list->deviceListPtr[list->sorted_element_list[device_index].libusb_index_number];
    const int r = libusb_get_config_descriptor_by_value(dev, static_cast<uint8_t>(configuration_value), config);
    if (r < 0) return status_from_libusb(r);
    return WMTK_OK;
}

// Path: init, build a list, pick the device, optionally choose the dock interface, open and claim,
// then free the list. libusb_open keeps its own reference to the device, so freeing the list with
// unref leaves the returned handle usable.
int wmtk_usb_connect(libusb_device_handle** devh, int indexNumber, uint16_t vid, uint16_t pid,
                     bool claim_dockingstation_interface_flag) {
    WMTK_CHECK_NULL(devh);
    *devh = nullptr;
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    int r = wmtk_usb_init();
    if (r != WMTK_OK) return r;
    wmtk_usb_device_list_t* list = nullptr;
    r = wmtk_usb_allocate_device_list(&list);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to allocate device list. r=%d %s, %s (%d)\n", r, wmtk_status_text(r),
                       wmtk_get_usb_pid_string(pid), pid);
        // Any failure to build the list is returned as WMTK_DEVICE_NOT_FOUND; the original status
        // is only logged.
        return WMTK_DEVICE_NOT_FOUND;
    }

    const int chosen = find_device(list, vid, pid, indexNumber);
    if (chosen < 0) {
        wmtk_log_error("Unable to locate usb device vid=0x%X pid=0x%X %s idx=%d for opening...\n", vid, pid,
                       wmtk_get_usb_pid_string(pid), indexNumber);
        wmtk_usb_free_device_list(list, 1);
        return WMTK_DEVICE_NOT_FOUND;
    }
    int interface_number = 0;
    // When the flag is false, r still holds WMTK_OK from the list allocation, so opening goes
    // ahead on interface 0.
    if (claim_dockingstation_interface_flag) r = docking_station_interface(list, chosen, &interface_number);
    if (r == WMTK_OK) r = open_and_claim(list, chosen, indexNumber, interface_number, devh);
    // The list is freed on success and failure alike; only *devh outlives this call.
    wmtk_usb_free_device_list(list, 1);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("It took %" PRIu64 "ms to run wmtk_usb_connect()\n", wmtk_get_time_ms_64(nullptr) - start_ms);
    return WMTK_OK;
}

// Walks the whole list, logging the serial number of every maker device it passes, and copies the
// serial number of the index_number-th device of the kind vid/pid into dest.
int wmtk_usb_get_serial_number(uint16_t vid, uint16_t pid, int index_number, char* dest, int dest_length) {
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("dest_length must be at least 1\n");
        return WMTK_INVALID_PARAM;
    }
    dest[0] = '\0';
    int r = wmtk_usb_init();
    if (r != WMTK_OK) return r;
    wmtk_usb_device_list_t* list = nullptr;
    r = wmtk_usb_allocate_device_list(&list);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to allocate device list, r=%d %s...\n", r, wmtk_status_text(r));
        return WMTK_DEVICE_NOT_FOUND;
    }
    wmtk_log("device_list = 0x%016" PRIXPTR ", numDevices = %d\n", ptr_value(list), list->num_elements);

    // Counts matches of vid/pid only; the post-increment below compares before counting. Example:
    // for index 1 the first match compares 0 and skips, and the second compares 1 and is read.
    int of_kind = 0;
    for (int i = 0; i < list->num_elements; ++i) {
        const wmtk_usb_sorted_device_element_t& e = list->sorted_element_list[i];
        if (e.vid == kMakerVendorId) {
            libusb_device_handle* h = nullptr;
            r = wmtk_usb_open_device(list, i, &h);
            if (r != WMTK_OK) {
                wmtk_log_debug("Failed to open usb device while fetching serial number, r=%d %s\n", r,
                               wmtk_status_text(r));
            } else {
                char serial[kSerialBufferLength];
                const int n = read_serial(h, e, serial, sizeof serial);
                if (n < 0) {
                    const int status = status_from_libusb(n);
                    wmtk_log_error("Error retrieving device serial number... r=%d %s\n", status,
                                   wmtk_status_text(status));
                }
                libusb_close(h);
                wmtk_log_debug(
                    "num_bytes = %d, idx = %d,vid = 0x%X, pid=0x%X, %s, serial='%s', iSerialNumber=%u, bcd_device = "
                    "0x%X\n",
                    n, i, e.vid, e.pid, wmtk_get_usb_pid_string(e.pid), serial, static_cast<unsigned>(e.iSerialNumber),
                    e.bcd_device);
            }
        }
        // Non-maker entries still reach this check, so the match test is independent of the
        // logging above.
        if (e.vid != vid || e.pid != pid) continue;
        if (of_kind++ != index_number) continue;

        libusb_device_handle* h = nullptr;
        r = wmtk_usb_open_device(list, i, &h);
        if (r != WMTK_OK) {
            wmtk_log_debug("Failed to open usb device while fetching serial number(2), r=%d %s\n", r,
                           wmtk_status_text(r));
            wmtk_usb_free_device_list(list, 1);
            return r;
        }
        // Reads straight into the caller's buffer; at most dest_length - 1 characters are kept.
        const int n = read_serial(h, e, dest, dest_length);
        libusb_close(h);
        wmtk_usb_free_device_list(list, 1);
        // The handle and the list are released before the read result is checked, so neither
        // outcome leaves anything open.
        if (n < 0) {
            const int status = status_from_libusb(n);
            wmtk_log_error("Error retrieving device serial number... r=%d %s\n", status, wmtk_status_text(status));
            return status;
        }
        return WMTK_OK;
    }
    // Reached when fewer than index_number + 1 devices of the kind are listed.
    wmtk_usb_free_device_list(list, 1);
    wmtk_log_error("Failed to get serial number for VID 0x%X   PID 0x%X %s index_number %u (proably last element)\n",
                   vid, pid, wmtk_get_usb_pid_string(pid), static_cast<unsigned>(index_number));
    return WMTK_DEVICE_NOT_FOUND;
}

int wmtk_usb_get_serial_number_for_handle(libusb_device_handle* devh, char* dest, int dest_length) {
    WMTK_CHECK_NULL(devh);
    WMTK_CHECK_NULL(dest);
    if (dest_length < 1) {
        wmtk_log_error("dest_length must be at least 1\n");
        return WMTK_INVALID_PARAM;
    }
    dest[0] = '\0';
    // libusb_get_device gives the device behind an open handle, whose descriptor supplies the
    // serial string index.
    libusb_device* dev = libusb_get_device(devh);
    if (dev == nullptr) {
        wmtk_log_error("Unable to get libusb_device* from devh %016" PRIXPTR "\n", ptr_value(devh));
        return WMTK_LIBUSB_ERROR_UNKOWN;
    }
    libusb_device_descriptor desc{};
    int r = libusb_get_device_descriptor(dev, &desc);
    if (r < 0) return wmtk_libusb_error_code(r);
    r = libusb_get_string_descriptor_ascii(devh, desc.iSerialNumber, reinterpret_cast<unsigned char*>(dest),
                                           dest_length);
    // On error dest is left empty and the libusb code is converted to a status.
    if (r < 0) {
        dest[0] = '\0';
        return wmtk_libusb_error_code(r);
    }
    // Forces termination even when the descriptor filled the whole buffer.
    dest[dest_length - 1] = '\0';
    return WMTK_OK;
}

int wmtk_usb_get_protocol_version(libusb_device_handle* devh, uint8_t* dest) {
    WMTK_CHECK_NULL(devh);
    WMTK_CHECK_NULL(dest);
    libusb_device* dev = libusb_get_device(devh);
    if (dev == nullptr) {
        wmtk_log_error("Unable to get libusb_device* from devh %016" PRIXPTR "\n", ptr_value(devh));
        return WMTK_LIBUSB_ERROR_UNKOWN;
    }
    libusb_device_descriptor desc{};
    const int r = libusb_get_device_descriptor(dev, &desc);
    if (r < 0) return wmtk_libusb_error_code(r);
    *dest = desc.bDeviceProtocol;
    return WMTK_OK;
}

// Unlike the calls above, a failure to build the list is returned with its own status. Each
// element is a distinct bus/address pair, so a device listed twice by the platform is counted
// once.
int wmtk_usb_get_num_devices_on_host2(uint16_t vid, uint16_t pid, uint32_t max_num_devices, uint32_t* num_devices) {
    WMTK_CHECK_NULL(num_devices);
    int r = wmtk_usb_init();
    if (r != WMTK_OK) return r;
    wmtk_usb_device_list_t* list = nullptr;
    r = wmtk_usb_allocate_device_list(&list);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to allocate device list, r=%d %s, %s(%d)\n", r, wmtk_status_text(r),
                       wmtk_get_usb_pid_string(pid), pid);
        return r;
    }
    wmtk_log("device_list = 0x%016" PRIXPTR ", numDevices = %d\n", ptr_value(list), list->num_elements);
    uint32_t count = 0;
    for (int i = 0; i < list->num_elements; ++i) {
        const wmtk_usb_sorted_device_element_t& e = list->sorted_element_list[i];
        if (e.vid == kMakerVendorId) {
            wmtk_log_debug("vid = 0x%X, pid=0x%X %s\n", e.vid, e.pid, wmtk_get_usb_pid_string(e.pid));
        }
        if (e.vid == vid && e.pid == pid) ++count;
    }
    wmtk_usb_free_device_list(list, 1);
    // Clamped to the caller's limit. Example: 3 matches with max_num_devices 2 report 2.
    if (count > max_num_devices) count = max_num_devices;
    wmtk_log("Number of devices with VID=0x%X and PID=0x%X %s is %d\n", vid, pid, wmtk_get_usb_pid_string(pid),
             static_cast<int>(count));
    *num_devices = count;
    return WMTK_OK;
}

}  // extern "C"
