// The libusb-1.0 functions, answered by the emulated bus.
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emulator_internal.h"

using wmtk::emu::Bus;
using wmtk::emu::ControlReply;
using wmtk::emu::ControlRequest;
using wmtk::emu::Device;
using wmtk::emu::Engine;
using wmtk::emu::Phase;
using wmtk::emu::registry;
using wmtk::emu::TranscriptEntry;
using wmtk::emu::TransferKind;
using wmtk::emu::TransferState;

namespace {

constexpr int kMaxStringChars = 126;  // a string descriptor holds at most 126 UTF-16 units
constexpr uint64_t kHandleEventsDefaultUs = 60ull * 1000000ull;

libusb_transfer_status status_of_error(int error) {
    switch (error) {
        case 0: return LIBUSB_TRANSFER_COMPLETED;
        case LIBUSB_ERROR_TIMEOUT: return LIBUSB_TRANSFER_TIMED_OUT;
        case LIBUSB_ERROR_PIPE: return LIBUSB_TRANSFER_STALL;
        case LIBUSB_ERROR_NO_DEVICE: return LIBUSB_TRANSFER_NO_DEVICE;
        case LIBUSB_ERROR_OVERFLOW: return LIBUSB_TRANSFER_OVERFLOW;
        default: return LIBUSB_TRANSFER_ERROR;
    }
}

int error_of_status(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return 0;
        case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
        default: return LIBUSB_ERROR_IO;
    }
}

struct ErrorText {
    int code;
    const char* name;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED", "System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "Operation not supported or unimplemented on this platform"},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
    {LIBUSB_TRANSFER_ERROR, "LIBUSB_TRANSFER_ERROR", "Other error"},
    {LIBUSB_TRANSFER_TIMED_OUT, "LIBUSB_TRANSFER_TIMED_OUT", "Operation timed out"},
    {LIBUSB_TRANSFER_CANCELLED, "LIBUSB_TRANSFER_CANCELLED", "Other error"},
    {LIBUSB_TRANSFER_STALL, "LIBUSB_TRANSFER_STALL", "Pipe error"},
    {LIBUSB_TRANSFER_NO_DEVICE, "LIBUSB_TRANSFER_NO_DEVICE", "No such device (it may have been disconnected)"},
    {LIBUSB_TRANSFER_OVERFLOW, "LIBUSB_TRANSFER_OVERFLOW", "Overflow"},
};

const ErrorText* find_error(int code) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

// The libusb_device is alive and belongs to the device's current connection.
Device* live_device(libusb_device* dev) {
    if (dev == nullptr || dev->device == nullptr) return nullptr;
    Device* device = dev->device;
    if (!device->attached() || dev->generation != Engine::device_generation(*device)) return nullptr;
    return device;
}

const wmtk::emu::DeviceConfig& descriptor_of(libusb_device* dev) {
    if (Device* device = live_device(dev)) dev->snapshot = device->config();
    return dev->snapshot;
}

std::string string_of(const Device& device, uint8_t index) {
    const auto& cfg = device.config();
    if (index == cfg.serial_index && cfg.serial_index != 0) return cfg.serial;
    if (index == 1) return "wmtk emulated device maker";
    if (index == 2) return "wmtk emulated device " + std::to_string(cfg.product_id);
    return {};
}

bool has_string(const Device& device, uint8_t index) {
    const auto& cfg = device.config();
    return (index == cfg.serial_index && cfg.serial_index != 0) || index == 1 || index == 2;
}

int run_bulk(const char* function, libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
             int length, int* transferred, unsigned int timeout) {
    Bus& bus = Engine::enter(function);
    // A zero length with a null buffer is accepted, since there is nothing to copy; only a
    // positive length needs a buffer.
    if (handle == nullptr || length < 0 || (length > 0 && data == nullptr)) {
        Engine::note_misuse(bus, std::string(function) + " with invalid arguments");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // A handle that is not in the registry was closed or never opened. This is checked before any
    // field of the handle is read, then reported as misuse and answered as a missing device.
    if (registry().handles.count(handle) == 0) {
        Engine::note_misuse(bus, std::string(function) + " on a closed handle");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Device* device = Engine::live_device(handle);
    // A handle opened while a different bus was current also answers NO_DEVICE, so a transfer
    // never runs on a bus other than the one entered above.
    if (device == nullptr || handle->dev->bus != &bus) return LIBUSB_ERROR_NO_DEVICE;
    // An endpoint address the device does not have fails as an I/O error, not NOT_FOUND, before
    // any transfer state is built.
    if (!Engine::endpoint_exists(*device, endpoint)) return LIBUSB_ERROR_IO;

    // Value-initialised, so flags, callback, user data and actual_length all start at zero. The
    // engine fills actual_length and status while the transfer runs.
    libusb_transfer transfer{};
    transfer.dev_handle = handle;
    transfer.endpoint = endpoint;
    transfer.type = LIBUSB_TRANSFER_TYPE_BULK;
    transfer.timeout = timeout;
    transfer.buffer = data;
    transfer.length = length;
    TransferState state;
    state.transfer = &transfer;
    state.bus = &bus;
    state.device = device;
    // The generation comes from the handle, fixed at libusb_open. It ties this transfer to the
    // connection the handle was opened on.
    state.generation = handle->generation;
    state.sync = true;
    // Bit 7 of the endpoint address gives the direction: 0x82 is IN (device to host) and 0x02 is
    // OUT.
    state.in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    state.endpoint = endpoint;
    // The steps must run in this order: start queues the transfer, wait_sync runs the bus until it
    // finishes, and forget drops the engine's pointer to it. Both the transfer and its state live
    // on this stack frame and die at return, so forget must come before the return.
    Engine::start(state);
    Engine::wait_sync(bus, state);
    Engine::forget(state);
    // transferred is optional and is written on failure too, for example with the bytes moved
    // before a time-out.
    if (transferred != nullptr) *transferred = transfer.actual_length;
    return error_of_status(transfer.status);
}

// This is the shared body of the four libusb_handle_events variants. It turns the timeval into
// microseconds of bus time, for example {2, 500000} becomes 2500000, and lets
// Engine::handle_events run the bus for that span.
int handle_events(const char* function, const timeval* tv, int* completed) {
    Bus& bus = Engine::enter(function);
    // A null or negative time-out is refused, but no misuse is noted. The two variants that take
    // no time-out always pass the 60-second default instead.
    if (tv == nullptr || tv->tv_sec < 0 || tv->tv_usec < 0) return LIBUSB_ERROR_INVALID_PARAM;
    uint64_t span = static_cast<uint64_t>(tv->tv_sec) * 1000000ull + static_cast<uint64_t>(tv->tv_usec);
    return Engine::handle_events(bus, span, completed);
}

}  // namespace

extern "C" {

// The bus's init fault is checked before anything is allocated, so a failed init leaves nothing
// behind for libusb_exit to release.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    Bus& bus = Engine::enter("libusb_init");
    if (Engine::take_fault(bus.faults().init_failures)) return LIBUSB_ERROR_OTHER;
    // A null ctx selects the shared default context. It is not allocated, only counted, and each
    // libusb_exit(NULL) takes one user away again.
    if (ctx == nullptr) {
        registry().default_context.users += 1;
        return 0;
    }
    *ctx = new (std::nothrow) libusb_context();
    // Allocation uses nothrow, so running out of memory becomes LIBUSB_ERROR_NO_MEM with *ctx set
    // to nullptr, not an exception crossing the C interface.
    return *ctx == nullptr ? LIBUSB_ERROR_NO_MEM : 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    Engine::enter("libusb_exit");
    // Passing null and passing the default context's address mean the same thing. The user count
    // stops at zero, so extra exits are ignored.
    if (ctx == nullptr || ctx == &registry().default_context) {
        if (registry().default_context.users > 0) registry().default_context.users -= 1;
        return;
    }
    delete ctx;
}

// Every option is accepted and ignored. The variadic arguments are never read, and success is
// always returned.
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // The fields are major, minor, micro and nano, then the release-candidate suffix and the
    // describe text that callers print.
    static const libusb_version version{1, 0, 26, 0, "", "wmtk USB emulator"};
    return &version;
}

// Unknown codes give "**UNKNOWN**". Positive transfer statuses do get their names here, unlike in
// libusb_strerror.
const char* LIBUSB_CALL libusb_error_name(int errcode) {
    const ErrorText* e = find_error(errcode);
    return e != nullptr ? e->name : "**UNKNOWN**";
}

const char* LIBUSB_CALL libusb_strerror(int errcode) {
    // Positive values are transfer statuses, which have rows in the table but are refused here.
    // Zero still finds the "Success" row.
    if (errcode > 0) return "**UNKNOWN**";  // only error codes have a text
    const ErrorText* e = find_error(errcode);
    return e != nullptr ? e->text : "**UNKNOWN**";
}

// Each call makes a fresh libusb_device for every attached device the engine lists, and ignores
// the context. The array carries a null terminator that is not counted in the return value: two
// attached devices give an array of three pointers and a return of 2. The array is registered
// against the bus so that libusb_free_device_list can reject arrays it did not hand out.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    Bus& bus = Engine::enter("libusb_get_device_list");
    if (list == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (Engine::take_fault(bus.faults().list_failures)) return LIBUSB_ERROR_NO_MEM;
    std::vector<libusb_device*> entries;
    for (const auto& listing : Engine::listings(bus)) {
        // A listing whose device is currently detached is left out of the array entirely.
        if (!listing.device->attached()) continue;
        auto* dev = new libusb_device();
        dev->bus = &bus;
        dev->device = listing.device;
        // The device's generation is recorded at listing time. live_device later compares it, so
        // this libusb_device stops resolving once that connection ends.
        dev->generation = Engine::device_generation(*listing.device);
        // The listing ordinal lets an open fault target one chosen entry; see libusb_open.
        dev->listing = listing.ordinal;
        // The configuration is snapshotted now, so descriptor queries still answer after the
        // device detaches.
        dev->snapshot = listing.device->config();
        registry().devices.insert(dev);
        entries.push_back(dev);
    }
    auto** out = new libusb_device*[entries.size() + 1];
    std::copy(entries.begin(), entries.end(), out);
    out[entries.size()] = nullptr;
    registry().lists[out] = &bus;
    *list = out;
    return static_cast<ssize_t>(entries.size());
}

// This adds one reference; libusb_unref_device removes one and deletes the device when the count
// reaches zero or below.
libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    if (dev != nullptr) dev->refs += 1;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev == nullptr) return;
    // A device missing from the registry has already been deleted. The pointer is only compared
    // here, never dereferenced, and the call is reported as misuse.
    if (registry().devices.count(dev) == 0) {
        Engine::note_misuse(wmtk::emu::current_bus(), "libusb_unref_device on a released device");
        return;
    }
    if (--dev->refs <= 0) {
        // The device is erased from the registry before it is deleted, so any later call with this
        // stale pointer is caught by the check above.
        registry().devices.erase(dev);
        delete dev;
    }
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    Bus& bus = Engine::enter("libusb_free_device_list");
    if (list == nullptr) return;
    auto it = registry().lists.find(list);
    if (it == registry().lists.end()) {
        Engine::note_misuse(bus, "libusb_free_device_list on a list not from libusb_get_device_list");
        return;
    }
    // The list is removed from the registry first, so freeing the same list twice is reported as
    // misuse rather than deleting it twice.
    registry().lists.erase(it);
    // With unref_devices non-zero, each device in the list loses one reference, walking up to the
    // null terminator. With zero, the devices stay alive for the caller, who must unref them
    // later.
    if (unref_devices != 0) {
        for (libusb_device** p = list; *p != nullptr; ++p) libusb_unref_device(*p);
    }
    delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    Engine::enter("libusb_get_device_descriptor");
    if (dev == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // An injected descriptor failure can fire only while the device is live. A detached device
    // still answers, from its snapshot.
    if (Device* device = live_device(dev)) {
        if (Engine::take_fault(device->faults().descriptor_failures)) return LIBUSB_ERROR_IO;
    }
    const auto& cfg = descriptor_of(dev);
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
    desc->bDeviceSubClass = 0;
    desc->bDeviceProtocol = cfg.device_protocol;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = cfg.vendor_id;
    desc->idProduct = cfg.product_id;
    desc->bcdDevice = cfg.bcd_device;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = cfg.serial_index;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    Engine::enter("libusb_get_bus_number");
    // A null device reads as bus 0. Otherwise the value comes from descriptor_of, so a detached
    // device reports the bus it was last on.
    return dev == nullptr ? 0 : descriptor_of(dev).bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    Engine::enter("libusb_get_device_address");
    return dev == nullptr ? 0 : descriptor_of(dev).address;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    Engine::enter("libusb_get_device_speed");
    return dev == nullptr ? LIBUSB_SPEED_UNKNOWN : descriptor_of(dev).speed;
}

// Only configuration value 1 exists. It holds one interface per configured interface, numbered
// from 0, each with a single vendor-class alternate setting and no endpoints. wTotalLength counts
// the config header plus the interface descriptors: with two interfaces it is 9 + 2 × 9 = 27.
int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t bConfigurationValue,
                                                      struct libusb_config_descriptor** config) {
    Bus& bus = Engine::enter("libusb_get_config_descriptor_by_value");
    if (dev == nullptr || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (bConfigurationValue != 1) return LIBUSB_ERROR_NOT_FOUND;
    const auto& cfg = descriptor_of(dev);
    uint8_t count = cfg.num_interfaces;
    auto* c = new libusb_config_descriptor{};
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->wTotalLength = static_cast<uint16_t>(LIBUSB_DT_CONFIG_SIZE + count * LIBUSB_DT_INTERFACE_SIZE);
    c->bNumInterfaces = count;
    c->bConfigurationValue = 1;
    c->bmAttributes = 0x80;
    c->MaxPower = 50;
    // With zero interfaces, interface stays nullptr, and libusb_free_config_descriptor checks for
    // that before walking it.
    if (count > 0) {
        auto* interfaces = new libusb_interface[count]{};
        for (uint8_t i = 0; i < count; ++i) {
            auto* alt = new libusb_interface_descriptor{};
            alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
            alt->bDescriptorType = LIBUSB_DT_INTERFACE;
            alt->bInterfaceNumber = i;
            alt->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
            interfaces[i].altsetting = alt;
            interfaces[i].num_altsetting = 1;
        }
        c->interface = interfaces;
    }
    // The descriptor is registered with the device's bus, or with the current bus if the device
    // has none, so that only descriptors made here can be freed.
    registry().configs[c] = dev->bus != nullptr ? dev->bus : &bus;
    *config = c;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    // Index 0 is the only configuration, and it maps to value 1.
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_config_descriptor_by_value(dev, 1, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    Bus& bus = Engine::enter("libusb_free_config_descriptor");
    if (config == nullptr) return;
    auto it = registry().configs.find(config);
    if (it == registry().configs.end()) {
        Engine::note_misuse(bus, "libusb_free_config_descriptor on an unknown descriptor");
        return;
    }
    registry().configs.erase(it);
    // Freeing mirrors the allocation: one altsetting per interface, counted by bNumInterfaces,
    // then the array, then the descriptor. The caller must leave bNumInterfaces unchanged.
    if (config->interface != nullptr) {
        for (uint8_t i = 0; i < config->bNumInterfaces; ++i) delete config->interface[i].altsetting;
        delete[] config->interface;
    }
    delete config;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    Engine::enter("libusb_open");
    if (dev == nullptr || dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // A libusb_device listed before the device reconnected no longer resolves here and gets
    // NO_DEVICE.
    Device* device = live_device(dev);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    auto& faults = device->faults();
    // A negative open_fail_listing turns this check off. Otherwise the chosen listing fails on
    // every open, while open_failures goes through take_fault. Both paths return the configured
    // open_error.
    if (faults.open_fail_listing >= 0 && faults.open_fail_listing == dev->listing) return faults.open_error;
    if (Engine::take_fault(faults.open_failures)) return faults.open_error;
    auto* handle = new libusb_device_handle();
    // The handle takes its own reference on the device, so freeing the device list with unref does
    // not delete a device that is still open. The generation copied here ties later calls on the
    // handle to this connection.
    handle->dev = libusb_ref_device(dev);
    handle->generation = dev->generation;
    registry().handles.insert(handle);
    Engine::count_open(*device);
    *dev_handle = handle;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    Bus& bus = Engine::enter("libusb_close");
    if (dev_handle == nullptr) return;
    if (registry().handles.count(dev_handle) == 0) {
        Engine::note_misuse(bus, "libusb_close on a handle that is not open");
        return;
    }
    // Transfers still pending on the handle are reported once, and the close goes on regardless.
    for (const TransferState* s : registry().pending) {
        if (s->transfer != nullptr && s->transfer->dev_handle == dev_handle) {
            Engine::note_misuse(bus, "libusb_close with transfers pending on the handle");
            break;
        }
    }
    // This reads dev->device directly rather than going through live_device, so claims are dropped
    // even when the device has since detached or reconnected.
    if (Device* device = dev_handle->dev->device) Engine::drop_claims(*device, dev_handle);
    // The handle leaves the registry before its device reference is dropped and before the handle
    // itself is deleted. The handle's dev field is read before the delete.
    registry().handles.erase(dev_handle);
    libusb_unref_device(dev_handle->dev);
    delete dev_handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    Engine::enter("libusb_get_device");
    // The device is returned without adding a reference. A closed handle yields nullptr.
    if (dev_handle == nullptr || registry().handles.count(dev_handle) == 0) return nullptr;
    return dev_handle->dev;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length) {
    Bus& bus = Engine::enter("libusb_get_string_descriptor_ascii");
    if (dev_handle == nullptr || data == nullptr || length < 1) {
        Engine::note_misuse(bus, "libusb_get_string_descriptor_ascii with invalid arguments");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Index 0 is the language-ID table, which has no ASCII text. It is refused before the device
    // is touched, so no transcript entry is written.
    if (desc_index == 0) return LIBUSB_ERROR_INVALID_PARAM;
    Device* device = Engine::live_device(dev_handle);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    // Every request that reaches the device is written to the transcript, whether it fails or
    // succeeds. The setup fields mirror a standard GET_DESCRIPTOR for a string: wValue is (3 << 8)
    // | index, so index 2 gives 0x0302.
    TranscriptEntry entry;
    entry.time_us = bus.now_us();
    entry.device = device;
    entry.kind = TransferKind::StringDescriptor;
    entry.setup.request_type = LIBUSB_ENDPOINT_IN;
    entry.setup.request = LIBUSB_REQUEST_GET_DESCRIPTOR;
    entry.setup.value = static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | desc_index);
    entry.setup.index = desc_index;
    auto& faults = device->faults();
    int error = 0;
    // An injected string failure takes priority over a missing string. An index the device has no
    // string for stalls, which gives LIBUSB_ERROR_PIPE.
    if (Engine::take_fault(faults.string_failures)) {
        error = faults.string_error;
    } else if (!has_string(*device, desc_index)) {
        error = LIBUSB_ERROR_PIPE;
    }
    if (error != 0) {
        entry.status = status_of_error(error);
        Engine::record(bus, std::move(entry));
        return error;
    }
    std::string text = string_of(*device, desc_index);
    if (text.size() > kMaxStringChars) text.resize(kMaxStringChars);
    int n = 0;
    // At most length − 1 bytes are copied, leaving room for the terminator, and each non-ASCII
    // byte becomes '?'. Example: with length 5 and the maker text, "wmtk" is copied, data[4] is 0,
    // and 4 is returned.
    for (char ch : text) {
        if (n >= length - 1) break;
        unsigned char c = static_cast<unsigned char>(ch);
        data[n++] = c < 0x80 ? c : '?';
    }
    data[n] = 0;
    // The transcript keeps exactly the bytes the caller got, without the terminator.
    entry.data.assign(data, data + n);
    Engine::record(bus, std::move(entry));
    return n;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    Bus& bus = Engine::enter("libusb_claim_interface");
    if (dev_handle == nullptr || registry().handles.count(dev_handle) == 0) {
        Engine::note_misuse(bus, "libusb_claim_interface on a handle that is not open");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Device* device = Engine::live_device(dev_handle);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    // The interface number must lie within the configuration's num_interfaces, otherwise
    // NOT_FOUND. The busy fault is checked only after this range test.
    if (interface_number < 0 || interface_number >= device->config().num_interfaces) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (Engine::take_fault(device->faults().claim_busy)) return LIBUSB_ERROR_BUSY;
    return Engine::claim(*device, dev_handle, interface_number);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    Bus& bus = Engine::enter("libusb_release_interface");
    if (dev_handle == nullptr || registry().handles.count(dev_handle) == 0) {
        Engine::note_misuse(bus, "libusb_release_interface on a handle that is not open");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Device* device = Engine::live_device(dev_handle);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    // No range check is made here; Engine::release alone decides the result for an interface
    // number.
    return Engine::release(*device, dev_handle, interface_number);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    Bus& bus = Engine::enter("libusb_clear_halt");
    if (dev_handle == nullptr || registry().handles.count(dev_handle) == 0) {
        Engine::note_misuse(bus, "libusb_clear_halt on a handle that is not open");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Device* device = Engine::live_device(dev_handle);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    // Endpoint 0 always passes without consulting endpoint_exists. Any other unknown address gets
    // NOT_FOUND.
    if (endpoint != 0 && !Engine::endpoint_exists(*device, endpoint)) return LIBUSB_ERROR_NOT_FOUND;
    // The halt is cleared and counted whether or not the endpoint was halted, and the clear is
    // recorded as a CLEAR_FEATURE addressed to the endpoint.
    auto& ep = Engine::endpoint_state(*device, endpoint);
    ep.halted = false;
    ep.clear_halts += 1;
    TranscriptEntry entry;
    entry.time_us = bus.now_us();
    entry.device = device;
    entry.kind = TransferKind::ClearHalt;
    entry.endpoint = endpoint;
    entry.setup.request_type = LIBUSB_RECIPIENT_ENDPOINT;
    entry.setup.request = LIBUSB_REQUEST_CLEAR_FEATURE;
    entry.setup.index = endpoint;
    Engine::record(bus, std::move(entry));
    return 0;
}

// Arguments are checked first, then the request is built. After that come the injected time-out,
// the injected stall, and finally the device's own reply with its optional delay. Every path past
// the live-device check ends in finish, which stamps the completion time and records the entry.
int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                                        uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    Bus& bus = Engine::enter("libusb_control_transfer");
    if (dev_handle == nullptr || registry().handles.count(dev_handle) == 0) {
        Engine::note_misuse(bus, "libusb_control_transfer on a handle that is not open");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (wLength > 0 && data == nullptr) {
        Engine::note_misuse(bus, "libusb_control_transfer with a data stage but no buffer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Device* device = Engine::live_device(dev_handle);
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;

    ControlRequest request;
    request.request_type = request_type;
    request.request = bRequest;
    request.value = wValue;
    request.index = wIndex;
    request.length = wLength;
    bool in = request.device_to_host();
    // For an OUT request the data stage is copied into the request. An IN request carries only its
    // length.
    if (!in && wLength > 0) request.data.assign(data, data + wLength);

    TranscriptEntry entry;
    entry.device = device;
    entry.kind = TransferKind::Control;
    entry.setup = request;
    // finish moves entry into the transcript, so it must run exactly once on each path.
    auto finish = [&](int result, libusb_transfer_status status) {
        entry.time_us = bus.now_us();
        entry.status = status;
        Engine::record(bus, std::move(entry));
        return result;
    };

    auto& faults = device->faults();
    uint64_t start = bus.now_us();
    if (Engine::take_fault(faults.control_timeouts)) {
        if (timeout == 0) Engine::note_misuse(bus, "control transfer without time-out waits forever");
        // In libusb a time-out of 0 means wait forever. Here that becomes an hour of bus time,
        // noted as misuse. A 500 ms time-out waits until start + 500000 µs.
        Engine::wait_until(bus, start + (timeout == 0 ? 3600000000ull : timeout * 1000ull));
        return finish(LIBUSB_ERROR_TIMEOUT, LIBUSB_TRANSFER_TIMED_OUT);
    }
    if (Engine::take_fault(faults.control_stalls)) return finish(LIBUSB_ERROR_PIPE, LIBUSB_TRANSFER_STALL);

    ControlReply reply = Engine::control(*device, request);
    if (reply.delay_us > 0) {
        // If the reply's delay reaches the time-out, the transfer times out exactly at start +
        // timeout. Example: a 100 ms time-out and a 150000 µs delay give a time-out at start +
        // 100000. With a time-out of 0, the full delay is always waited.
        if (timeout != 0 && reply.delay_us >= timeout * 1000ull) {
            Engine::wait_until(bus, start + timeout * 1000ull);
            return finish(LIBUSB_ERROR_TIMEOUT, LIBUSB_TRANSFER_TIMED_OUT);
        }
        Engine::wait_until(bus, start + reply.delay_us);
    }
    // The error is returned only after the delay has passed, so a failed request still takes its
    // time on the bus.
    if (reply.error != 0) return finish(reply.error, status_of_error(reply.error));
    // An OUT transfer reports the whole wLength as sent.
    if (!in) return finish(wLength, LIBUSB_TRANSFER_COMPLETED);
    // An IN transfer copies the smaller of wLength and the reply's size, so a 64-byte request
    // answered with 8 bytes returns 8. The short-answer fault can cut this further.
    size_t n = std::min<size_t>(wLength, reply.data.size());
    if (Engine::take_fault(faults.control_short_answers)) n = std::min(n, faults.control_short_length);
    if (n > 0) std::memcpy(data, reply.data.data(), n);
    entry.data.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(n));
    return finish(static_cast<int>(n), LIBUSB_TRANSFER_COMPLETED);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* actual_length, unsigned int timeout) {
    // Bulk and interrupt transfers share run_bulk, which labels the transfer as bulk in both
    // cases.
    return run_bulk("libusb_bulk_transfer", dev_handle, endpoint, data, length, actual_length, timeout);
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                          int length, int* actual_length, unsigned int timeout) {
    return run_bulk("libusb_interrupt_transfer", dev_handle, endpoint, data, length, actual_length, timeout);
}

// calloc zeroes the transfer, with room for the iso packet descriptors after it, so it must later
// be released with free. Each transfer is paired with a TransferState kept in the registry and
// owned by the current bus. A negative packet count or an injected failure returns nullptr.
struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    Bus& bus = Engine::enter("libusb_alloc_transfer");
    if (iso_packets < 0) return nullptr;
    if (Engine::take_fault(bus.faults().alloc_transfer_failures)) return nullptr;
    size_t size = sizeof(libusb_transfer) + static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t == nullptr) return nullptr;
    t->num_iso_packets = iso_packets;
    auto* state = new TransferState();
    state->transfer = t;
    state->owner = &bus;
    registry().transfers[t] = state;
    return t;
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    Bus& bus = Engine::enter("libusb_submit_transfer");
    auto it = transfer == nullptr ? registry().transfers.end() : registry().transfers.find(transfer);
    if (it == registry().transfers.end()) {
        Engine::note_misuse(bus, "libusb_submit_transfer on a transfer not from libusb_alloc_transfer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    TransferState& state = *it->second;
    // Only an Idle transfer can be submitted. One that is Pending or Done, with its callback not
    // yet run, answers LIBUSB_ERROR_BUSY.
    if (state.phase != Phase::Idle) return LIBUSB_ERROR_BUSY;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        Engine::note_misuse(bus, "libusb_submit_transfer: only bulk and interrupt transfers are emulated");
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    libusb_device_handle* handle = transfer->dev_handle;
    if (handle == nullptr || registry().handles.count(handle) == 0) {
        Engine::note_misuse(bus, "libusb_submit_transfer on a handle that is not open");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (transfer->length < 0 || (transfer->length > 0 && transfer->buffer == nullptr)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Device* device = Engine::live_device(handle);
    if (device == nullptr || handle->dev->bus != &bus) return LIBUSB_ERROR_NO_DEVICE;
    auto& faults = device->faults();
    // Per-endpoint faults are keyed by endpoint address. They are checked before the
    // endpoint-exists test, so a submit fault fires even for an address the device lacks.
    if (auto f = faults.endpoints.find(transfer->endpoint); f != faults.endpoints.end()) {
        if (Engine::take_fault(f->second.submit_failures)) return f->second.submit_error;
    }
    if (!Engine::endpoint_exists(*device, transfer->endpoint)) return LIBUSB_ERROR_IO;
    // The state is filled only once every check has passed, so a refused submit leaves the
    // transfer exactly as it was. sync is false, which tells the engine to complete this transfer
    // through its callback.
    state.bus = &bus;
    state.device = device;
    state.generation = handle->generation;
    state.sync = false;
    state.in = (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    state.endpoint = transfer->endpoint;
    return Engine::start(state);
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    Bus& bus = Engine::enter("libusb_cancel_transfer");
    auto it = transfer == nullptr ? registry().transfers.end() : registry().transfers.find(transfer);
    if (it == registry().transfers.end()) {
        Engine::note_misuse(bus, "libusb_cancel_transfer on a transfer not from libusb_alloc_transfer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    TransferState& state = *it->second;
    // Only a Pending transfer can be cancelled, and it completes immediately with CANCELLED
    // status. Idle and Done transfers get NOT_FOUND.
    if (state.phase != Phase::Pending) return LIBUSB_ERROR_NOT_FOUND;
    Engine::complete(state, LIBUSB_TRANSFER_CANCELLED);
    return 0;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    Bus& bus = Engine::enter("libusb_free_transfer");
    if (transfer == nullptr) return;
    auto it = registry().transfers.find(transfer);
    if (it == registry().transfers.end()) {
        Engine::note_misuse(bus, "libusb_free_transfer on a transfer not from libusb_alloc_transfer");
        return;
    }
    TransferState* state = it->second;
    // Freeing a Pending transfer, or a Done one whose callback has not yet run, is reported as
    // misuse, but the transfer is freed anyway.
    if (state->phase == Phase::Pending) {
        Engine::note_misuse(bus, "libusb_free_transfer on a pending transfer");
    } else if (state->phase == Phase::Done) {
        Engine::note_misuse(bus, "libusb_free_transfer before the transfer's callback ran");
    }
    // forget comes before the delete so the engine holds no pointer to the state. The buffer is
    // released with free only when LIBUSB_TRANSFER_FREE_BUFFER is set, so such a buffer must come
    // from malloc.
    Engine::forget(*state);
    registry().transfers.erase(it);
    delete state;
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) std::free(transfer->buffer);
    std::free(transfer);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int* completed) {
    return handle_events("libusb_handle_events_timeout_completed", tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context*, struct timeval* tv) {
    return handle_events("libusb_handle_events_timeout", tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context*, int* completed) {
    // When no time-out is given, the 60-second default is used as whole seconds.
    timeval tv{static_cast<time_t>(kHandleEventsDefaultUs / 1000000ull), 0};
    return handle_events("libusb_handle_events_completed", &tv, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context*) {
    timeval tv{static_cast<time_t>(kHandleEventsDefaultUs / 1000000ull), 0};
    return handle_events("libusb_handle_events", &tv, nullptr);
}

}  // extern "C"
