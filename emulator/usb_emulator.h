// USB device emulator: a stand-in for libusb-1.0 with scripted devices on virtual time.
//
// The emulator library defines the libusb-1.0 functions the kit calls (compiled against the real
// <libusb-1.0/libusb.h>, so `struct libusb_transfer` and every constant match). Test programs link
// it instead of libusb. This header is the C++ side that tests use to build a bus of devices,
// script their answers, inject faults and look at what travelled.
//
// Quick guide
// -----------
//   wmtk::platform::install_virtual_clock(1'000'000);      // in SetUp; remove_virtual_clock() in TearDown
//   wmtk::emu::Bus bus;                                     // the bus the libusb functions now see
//   auto& ap = bus.add(wmtk::emu::DeviceConfig{.product_id = 1, .bcd_device = 0x0200,
//                                                .serial = "AP0001"});
//   ap.set_control_handler([](wmtk::emu::Device&, const wmtk::emu::ControlRequest& rq) {
//       if (rq.request == 7) return wmtk::emu::ControlReply::ok({1, 2, 3, 4, 5, 6, 7, 8});
//       return wmtk::emu::ControlReply::stall();
//   });
//   ap.set_out_sink(0x05, [](wmtk::emu::Device& d, uint8_t, std::span<const uint8_t>) {
//       d.schedule_in(0x82, 2'000, wmtk::emu::bytes("OK\r\n"));   // answer 2 ms after a command
//   });
//   ap.deliver_in(0x8B, {0xAA, 0x55});                      // queued now, read by the next IN transfer
//   ap.faults().control_stalls = 2;                         // the next two control requests stall
//   ap.faults().ep(0x05).timeouts = 600;                    // the next 600 bulk OUT transfers time out
//   ... run the kit ...
//   EXPECT_EQ(ap.out_bytes(0x05), wmtk::emu::bytes("cmd\r"));
//   EXPECT_EQ(bus.leaks(), "");                             // no handle, claim, list or transfer left
//   EXPECT_TRUE(bus.misuse().empty());                      // no libusb API misuse seen
//
// Time
// ----
// The emulator runs on the kit's virtual clock (wmtk::platform). Whenever a libusb function is
// entered, device timers and scheduled deliveries that fell due while the kit slept are run first,
// each at its own time (Device::now_us()). A blocking transfer advances the clock to the earlier of
// its completion and its deadline; libusb_handle_events* advances it to the earliest due
// completion within its time-out and no further (to the end of the time-out when nothing
// completes). Bus::run_until() advances time from a test. Without an installed virtual clock the
// emulator waits in real time and notes that as misuse.
//
// Transfers (as libusb does them)
// -------------------------------
// - IN endpoints are driven by the device. Bytes the device writes wait in the endpoint's queue
//   until the host reads them. When the host starts an IN transfer, the device's on_in_wait()
//   (or the endpoint's InSource) runs at that virtual time and may deliver bytes now or schedule
//   them later. A transfer completes when one device write has been read to its end (a short
//   packet) or when the buffer is full (the rest of the write waits for the next transfer);
//   otherwise it ends at its deadline with the bytes delivered so far kept in actual_length
//   (status TIMED_OUT; libusb_bulk_transfer returns LIBUSB_ERROR_TIMEOUT and sets *transferred).
//   A write made with end_of_write = false behaves like full-size packets: it does not end a
//   transfer by itself.
// - A bulk OUT transfer hands its bytes to the device (on_bulk_out() / the endpoint's OutSink) and
//   completes at once, or after Device::out_busy_us(); a sink may schedule bytes on any IN endpoint.
// - Control transfers go to on_control() / the ControlHandler; an unhandled request stalls.
// - Asynchronous transfers (libusb_submit_transfer) complete, time out, get cancelled or end with
//   NO_DEVICE, but their callbacks run only inside libusb_handle_events* (and inside blocking
//   transfers, which handle events as libusb's do). libusb_cancel_transfer on a pending transfer
//   returns 0 and the callback later reports CANCELLED with the bytes delivered so far; on a
//   transfer that is not pending it returns LIBUSB_ERROR_NOT_FOUND.
// - Timeout 0 means "no time-out", as in libusb.
// - An endpoint halted by a stall stalls every transfer until libusb_clear_halt.
// - Several handles may be open on one device; interface claims are exclusive per interface (a
//   claim held by another handle gives LIBUSB_ERROR_BUSY, a repeated claim by the same handle
//   gives 0, a claim beyond the configuration's interfaces LIBUSB_ERROR_NOT_FOUND); releasing an
//   unclaimed interface returns LIBUSB_ERROR_NOT_FOUND and changes nothing; libusb_close drops the
//   handle's claims.
// - libusb_device objects report the device's current bus and address, so Device::relocate()
//   between listing and opening is visible. A device that left (unplug / reenumerate) answers
//   LIBUSB_ERROR_NO_DEVICE on every old handle and old list entry, also after it comes back.
//
// Points in the call sequence
// ---------------------------
// Bus::at_call("libusb_open", 2, action) runs `action` at the start of the 2nd libusb_open after
// arming: use it to make a device vanish or move "between listing and opening", or at any other
// point. Device::schedule() does the same at a virtual time.
//
// Single-threaded: every libusb function and every test call must come from one thread.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifndef WMTK_USB_VENDOR_ID
#error "WMTK_USB_VENDOR_ID must be defined by the build"
#endif

namespace wmtk::emu {

using Bytes = std::vector<uint8_t>;

// The bytes of a text, without a terminating zero.
Bytes bytes(std::string_view text);

inline constexpr uint16_t kMakerVendorId = WMTK_USB_VENDOR_ID;

// Product ids of the maker's device kinds.
inline constexpr uint16_t kPidAccessPointV1 = 1;
inline constexpr uint16_t kPidDockingStationV1 = 2;
inline constexpr uint16_t kPidSensorV2Cdc = 4;
inline constexpr uint16_t kPidSensorV2 = 5;
inline constexpr uint16_t kPidDockingStationV2 = 6;
inline constexpr uint16_t kPidAccessPointV2Cdc = 7;
inline constexpr uint16_t kPidAccessPointV2 = 8;

// A fault count of kAlways never runs out.
inline constexpr int kAlways = -1;

class Bus;
class Device;

struct DeviceConfig {
    uint16_t vendor_id = kMakerVendorId;
    uint16_t product_id = 0;
    uint16_t bcd_device = 0x0100;
    uint8_t bus = 1;
    uint8_t address = 0;  // 0: the bus gives the next free address on `bus`
    int speed = LIBUSB_SPEED_HIGH;
    uint8_t device_protocol = 0;       // bDeviceProtocol of the device descriptor
    std::string serial{};              // the serial-number string
    uint8_t serial_index = 3;          // iSerialNumber; 0: the device has no serial string
    uint8_t num_interfaces = 1;        // bNumInterfaces of configuration 1 (the only configuration)
    std::vector<uint8_t> endpoints{};  // bulk endpoint addresses; empty: every endpoint exists
};

struct ControlRequest {
    uint8_t request_type = 0;  // bmRequestType
    uint8_t request = 0;       // bRequest
    uint16_t value = 0;        // wValue
    uint16_t index = 0;        // wIndex
    uint16_t length = 0;       // wLength
    Bytes data{};              // host-to-device data stage (empty for device-to-host)

    bool device_to_host() const { return (request_type & 0x80) != 0; }
};

struct ControlReply {
    int error = 0;          // 0, or a libusb error code (LIBUSB_ERROR_PIPE: stall)
    Bytes data{};           // device-to-host data stage; cut to wLength
    uint64_t delay_us = 0;  // time the device takes to answer (past the time-out: time-out)

    static ControlReply ok(Bytes data = {}) { return ControlReply{0, std::move(data), 0}; }
    static ControlReply stall() { return ControlReply{LIBUSB_ERROR_PIPE, {}, 0}; }
};

enum class TransferKind { Control, BulkOut, BulkIn, ClearHalt, StringDescriptor };

// One transfer as it travelled, recorded when it ended.
struct TranscriptEntry {
    uint64_t time_us = 0;  // virtual time at its end
    const Device* device = nullptr;
    TransferKind kind = TransferKind::Control;
    uint8_t endpoint = 0;    // endpoint address (0 for control, the halted one for ClearHalt)
    ControlRequest setup{};  // Control: the request (data = host-to-device stage)
                             // StringDescriptor: index = the string index asked for
    Bytes data{};            // bytes that moved: accepted OUT bytes, IN bytes delivered,
                             // control device-to-host stage, string text
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;  // COMPLETED, TIMED_OUT, STALL,
                                                                // NO_DEVICE, CANCELLED or ERROR
    bool async = false;                                         // submitted with libusb_submit_transfer
};

// Faults of one endpoint (bulk IN or OUT). Counts apply to the next transfers on that endpoint and
// run down by one per transfer they hit; kAlways never runs out.
struct EndpointFaults {
    int stalls = 0;            // the next N transfers halt the endpoint: they end with a
                               // stall, as does every transfer until libusb_clear_halt
    int timeouts = 0;          // the next N transfers move nothing and time out
    int partial_timeouts = 0;  // the next N transfers move at most partial_bytes, then time out
    size_t partial_bytes = 0;
    int submit_failures = 0;  // the next N libusb_submit_transfer calls fail with submit_error
    int submit_error = LIBUSB_ERROR_IO;
    int never_complete = 0;  // the next N async transfers neither complete nor time out;
                             // only a cancellation ends them
};

// Faults of one device. Counts as in EndpointFaults.
struct Faults {
    int open_failures = 0;  // the next N libusb_open calls fail with open_error
    int open_error = LIBUSB_ERROR_ACCESS;
    int open_fail_listing = -1;       // opening through this listing (0: the first platform-list
                                      // entry of the device, 1: its first duplicate) always fails
                                      // with open_error
    int claim_busy = 0;               // the next N claims give LIBUSB_ERROR_BUSY
    int control_stalls = 0;           // the next N control transfers stall (LIBUSB_ERROR_PIPE)
    int control_timeouts = 0;         // the next N control transfers take their whole time-out
    int control_short_answers = 0;    // the next N device-to-host answers are cut to
    size_t control_short_length = 4;  //   control_short_length bytes
    int string_failures = 0;          // the next N string-descriptor reads fail with string_error
    int string_error = LIBUSB_ERROR_PIPE;
    int descriptor_failures = 0;  // the next N device-descriptor reads fail (LIBUSB_ERROR_IO)
    std::map<uint8_t, EndpointFaults> endpoints{};

    EndpointFaults& ep(uint8_t address) { return endpoints[address]; }
};

// Faults that belong to no device.
struct BusFaults {
    int init_failures = 0;            // the next N libusb_init calls fail (LIBUSB_ERROR_OTHER)
    int list_failures = 0;            // the next N libusb_get_device_list calls fail (LIBUSB_ERROR_NO_MEM)
    int alloc_transfer_failures = 0;  // the next N libusb_alloc_transfer calls return null
};

class Device {
public:
    using ControlHandler = std::function<ControlReply(Device&, const ControlRequest&)>;
    using OutSink = std::function<void(Device&, uint8_t endpoint, std::span<const uint8_t> data)>;
    using InSource = std::function<void(Device&, uint8_t endpoint)>;

    explicit Device(DeviceConfig config);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceConfig& config() const { return config_; }
    DeviceConfig& mutable_config() { return config_; }  // descriptor fields may change any time
    Faults& faults() { return faults_; }
    Bus* bus() const { return bus_; }
    uint64_t now_us() const;  // the virtual time at which the device acts

    // Scripting without a subclass.
    void set_control_handler(ControlHandler handler) { control_handler_ = std::move(handler); }
    void set_out_sink(uint8_t endpoint, OutSink sink) { out_sinks_[endpoint] = std::move(sink); }
    void set_in_source(uint8_t endpoint, InSource source) { in_sources_[endpoint] = std::move(source); }

    // Device side of IN endpoints.
    void deliver_in(uint8_t endpoint, Bytes data, bool end_of_write = true);
    void schedule_in(uint8_t endpoint, uint64_t delay_us, Bytes data, bool end_of_write = true);
    size_t queued_in(uint8_t endpoint) const;  // bytes written and not yet read
    void clear_in(uint8_t endpoint);
    // Device timer: runs `action` at now + delay_us (while attached; dropped when it leaves).
    void schedule(uint64_t delay_us, std::function<void()> action);
    void halt(uint8_t endpoint);
    bool halted(uint8_t endpoint) const;

    // Presence.
    bool attached() const { return attached_; }
    void unplug();  // leaves now: pending transfers end with NO_DEVICE
    void plug();    // comes back as a new connection (old handles stay dead)
    // Leaves now and comes back after delay_us (at new_address, or the next free one when 0).
    void reenumerate(uint64_t delay_us, uint8_t new_address = 0);
    void relocate(uint8_t bus, uint8_t address);  // the same connection at another bus/address

    // What the host did.
    Bytes out_bytes(uint8_t endpoint) const;  // every byte accepted on an OUT endpoint
    Bytes in_bytes(uint8_t endpoint) const;   // every byte the host read from an IN endpoint
    std::vector<ControlRequest> control_requests() const;
    std::vector<TranscriptEntry> transcript() const;  // this device's part of the bus transcript
    int open_handles() const;                         // handles not yet closed (dead ones too)
    std::vector<int> claimed_interfaces() const;      // interfaces claimed now
    int opens() const { return opens_; }              // successful libusb_open calls so far
    int clear_halts(uint8_t endpoint) const;          // libusb_clear_halt calls on that endpoint

protected:
    // Firmware behaviour; the defaults use the handler, sinks and sources above.
    virtual ControlReply on_control(const ControlRequest& request);  // default: handler, else stall
    bool has_control_handler() const { return static_cast<bool>(control_handler_); }
    virtual void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data);  // default: sink
    virtual void on_in_wait(uint8_t endpoint);                                  // default: source
    virtual uint64_t out_busy_us(uint8_t endpoint, size_t length);              // default: 0
    virtual void on_plug() {}                                                   // after coming (back) onto the bus
    virtual void on_unplug() {}                                                 // after leaving the bus

private:
    friend class Bus;
    friend struct Engine;
    struct InChunk {
        Bytes data;
        size_t offset = 0;
        bool end_of_write = true;
    };
    struct EndpointState {
        std::deque<InChunk> queue;
        bool halted = false;
        int clear_halts = 0;
    };

    DeviceConfig config_;
    Faults faults_;
    Bus* bus_ = nullptr;
    bool attached_ = true;
    uint32_t generation_ = 1;  // connection number; bumped when the device comes back
    int opens_ = 0;
    ControlHandler control_handler_;
    std::map<uint8_t, OutSink> out_sinks_;
    std::map<uint8_t, InSource> in_sources_;
    std::map<uint8_t, EndpointState> endpoints_;
    std::map<int, const void*> claims_;  // interface -> handle
};

class Bus {
public:
    // The newest live bus is the one the libusb functions see; when it ends, the newest of those
    // still alive takes over, whatever order they end in. Devices on a bus stay valid as long as
    // the bus lives.
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Device& add(DeviceConfig config);  // a plain scriptable device
    Device& attach(std::unique_ptr<Device> device);
    template <class D, class... Args>
    D& add(Args&&... args) {
        auto device = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *device;
        attach(std::move(device));
        return ref;
    }
    // The platform list shows `device` once more (same bus and address), after the entries so far.
    void list_again(Device& device);
    std::vector<Device*> devices() const;

    BusFaults& faults() { return faults_; }

    // Runs `action` at the start of the `occurrence`-th call (1 = the next) of the libusb function
    // named `function` (for example "libusb_open"), counting from now.
    void at_call(std::string function, int occurrence, std::function<void()> action);
    int calls(std::string_view function) const;  // calls of a libusb function so far

    // Virtual time.
    uint64_t now_us() const;
    void run_until(uint64_t time_us);  // advance the clock, running due device events
    void run_for(uint64_t duration_us) { run_until(now_us() + duration_us); }

    // Everything that travelled, in order of completion.
    const std::vector<TranscriptEntry>& transcript() const { return transcript_; }
    void clear_transcript() { transcript_.clear(); }

    // Leak checks.
    int open_handles() const;
    int claimed_interfaces() const;
    int pending_transfers() const;    // submitted, callback not yet run
    int allocated_transfers() const;  // allocated, not yet freed
    int device_lists() const;         // libusb_get_device_list not yet freed
    int device_refs() const;          // libusb_device references not dropped
    int config_descriptors() const;   // configuration descriptors not freed
    std::string leaks() const;        // "" when nothing above is left
    // API misuse seen (freeing a pending transfer, closing with transfers pending, ...).
    const std::vector<std::string>& misuse() const { return misuse_; }

private:
    friend class Device;
    friend struct Engine;
    struct Listing {
        Device* device;
        int ordinal;  // 0: the device's first listing, 1: its first duplicate
    };
    struct Hook {
        std::string function;
        int remaining;
        std::function<void()> action;
    };
    struct Event {
        Device* device;  // null for bus-level events
        uint32_t generation;
        std::function<void()> action;
    };

    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<Listing> listings_;
    BusFaults faults_;
    std::vector<Hook> hooks_;
    std::map<std::string, int, std::less<>> call_counts_;
    std::map<std::pair<uint64_t, uint64_t>, Event> events_;  // (time, sequence) -> event
    uint64_t next_sequence_ = 0;
    uint64_t sim_now_ = 0;  // time of the event being run
    bool in_event_ = false;
    std::vector<TranscriptEntry> transcript_;
    std::vector<std::string> misuse_;
    mutable std::map<uint8_t, uint8_t> last_address_;  // per bus number

    uint8_t next_free_address(uint8_t bus_number) const;
};

}  // namespace wmtk::emu
