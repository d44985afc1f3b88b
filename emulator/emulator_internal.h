// Internals shared by the emulator's sources: the libusb objects, the registries and the engine
// that moves transfers on virtual time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "usb_emulator.h"

// libusb's opaque types, as the emulator defines them.
struct libusb_context {
    int users = 1;
};

struct libusb_device {
    int refs = 1;
    wmtk::emu::Bus* bus = nullptr;        // null once the bus is gone
    wmtk::emu::Device* device = nullptr;  // null once the bus is gone
    uint32_t generation = 0;              // connection the entry was listed from
    int listing = 0;                      // 0: the device's first platform-list entry
    wmtk::emu::DeviceConfig snapshot;     // descriptor fields as last seen
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;  // holds a reference
    uint32_t generation = 0;
};

namespace wmtk::emu {

// Clock backend: the kit's virtual clock in test programs, the interposed or real clock when the
// emulator is preloaded.
namespace clock {
uint64_t now_us();
bool is_virtual();
// Moves the clock to `time_us` (virtual: at once; real: sleeps). No effect for a time in the past.
void advance_to(uint64_t time_us);
// True when a wait in real time is a mistake of the test (the test program forgot the clock).
bool real_wait_is_misuse();
}  // namespace clock

// The bus the libusb functions see when no test made one (empty, or the preloaded device set).
Bus* make_default_bus();

enum class Phase { Idle, Pending, Done };

struct TransferState {
    libusb_transfer* transfer = nullptr;
    Bus* owner = nullptr;  // bus current at allocation (for leak counts)
    Bus* bus = nullptr;    // bus of the running transfer
    Device* device = nullptr;
    uint32_t generation = 0;
    Phase phase = Phase::Idle;
    bool sync = false;
    bool in = false;
    uint8_t endpoint = 0;
    bool ignore_data = false;  // fault: moves nothing
    size_t limit = SIZE_MAX;   // fault: moves at most this many bytes
    bool has_deadline = false;
    std::pair<uint64_t, uint64_t> deadline_key{};
    uint64_t started_us = 0;
    uint64_t busy_us = 0;  // OUT: time the device takes to accept the bytes
    bool has_busy_event = false;
    std::pair<uint64_t, uint64_t> busy_key{};
    Bytes accepted;  // OUT: bytes the device took
};

struct Registry {
    Bus* current = nullptr;   // the newest live bus
    std::vector<Bus*> buses;  // live buses, oldest first
    std::set<libusb_device*> devices;
    std::set<libusb_device_handle*> handles;
    std::unordered_map<libusb_device**, Bus*> lists;
    std::unordered_map<libusb_config_descriptor*, Bus*> configs;
    std::unordered_map<libusb_transfer*, TransferState*> transfers;
    std::vector<TransferState*> pending;  // submitted, in order (Pending and Done)
    std::vector<TransferState*> done;     // completed, callback not yet run, in order
    libusb_context default_context{0};
};

Registry& registry();
Bus& current_bus();

struct Engine {
    // Entry of every libusb function: counts the call, runs armed call hooks, then runs the device
    // events that fell due while the caller was away.
    static Bus& enter(const char* function);
    static void catch_up(Bus& bus);
    // Runs events up to `time_us`, moving the clock along with them.
    static void wait_until(Bus& bus, uint64_t time_us);
    static bool next_event_time(const Bus& bus, uint64_t* time_us);
    static void run_due(Bus& bus, uint64_t time_us);
    static uint64_t device_time(const Bus& bus);
    static void note_misuse(Bus& bus, std::string text);

    static std::pair<uint64_t, uint64_t> add_event(Bus& bus, uint64_t time_us, Device* device,
                                                   std::function<void()> action);
    static void remove_event(Bus& bus, std::pair<uint64_t, uint64_t> key);

    // Handles and devices.
    static Device* live_device(const libusb_device_handle* handle);
    static bool endpoint_exists(const Device& device, uint8_t endpoint);
    static void record(Bus& bus, TranscriptEntry entry);

    // Transfers.
    static int start(TransferState& state);       // libusb error code; 0 when started
    static void start_out(TransferState& state);  // the OUT part of start(), data not ignored
    static void complete(TransferState& state, libusb_transfer_status status);
    static void pump(Device& device, uint8_t endpoint);
    static void on_deadline(TransferState& state);
    static int wait_sync(Bus& bus, TransferState& state);
    static void deliver_callbacks(Bus& bus);
    static void forget(TransferState& state);  // takes a transfer out of the pending lists
    static void device_left(Device& device);
    static void bus_destroyed(Bus& bus);
    static Device::EndpointState& endpoint_state(Device& device, uint8_t endpoint);
    static bool take_fault(int& count);

    // Access to the private parts of Bus and Device for the libusb functions.
    static const std::vector<Bus::Listing>& listings(const Bus& bus) { return bus.listings_; }
    static uint32_t device_generation(const Device& device) { return device.generation_; }
    static void count_open(Device& device) { ++device.opens_; }
    static int claim(Device& device, const libusb_device_handle* handle, int interface_number);
    static int release(Device& device, const libusb_device_handle* handle, int interface_number);
    static void drop_claims(Device& device, const libusb_device_handle* handle);
    static ControlReply control(Device& device, const ControlRequest& request);
    static int handle_events(Bus& bus, uint64_t span_us, int* completed);
};

}  // namespace wmtk::emu
