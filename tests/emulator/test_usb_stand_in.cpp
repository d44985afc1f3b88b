// Tests of the USB device emulator itself, through the libusb functions it stands in for.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <string>
#include <vector>

#include "emulator/device_kinds.h"
#include "emulator/firmware/ap1_firmware.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"
#include "emulator/firmware/v2_firmware.h"
#include "emulator/usb_emulator.h"
#include "foundation/wmtk_platform.h"

namespace {

using wmtk::emu::Bus;
using wmtk::emu::bytes;
using wmtk::emu::Bytes;
using wmtk::emu::ControlReply;
using wmtk::emu::ControlRequest;
using wmtk::emu::Device;
using wmtk::emu::DeviceConfig;
using wmtk::emu::kAlways;
using wmtk::platform::peek_virtual_clock_us;

// Start of the virtual clock in microseconds; elapsed() subtracts it, so every timing expectation
// below counts from 0 at the start of a test.
constexpr uint64_t kStandInStart = 1'000'000'000;

// Each test gets a fresh virtual clock and a fresh Bus. Handles opened through open() are tracked
// so TearDown can close them before the leak check.
class EmulatorTest : public ::testing::Test {
protected:
    // The clock is installed before the Bus exists, so device timers and scheduled data are timed
    // from kStandInStart.
    void SetUp() override {
        wmtk::platform::install_virtual_clock(kStandInStart, 0);
        bus_ = std::make_unique<Bus>();
    }
    // Handles are closed first because open handles and their claims count as leaks (see the "2
    // open handle(s)" text checked below). An empty leaks() string means the test freed every
    // list, reference, descriptor and handle. The clock is removed only after the bus has ended.
    void TearDown() override {
        for (libusb_device_handle* h : handles_) libusb_close(h);
        EXPECT_EQ(bus_->leaks(), "");
        bus_.reset();
        wmtk::platform::remove_virtual_clock();
    }

    // Sets only product id, bus, address and serial on the config. The default address 0 leaves
    // the choice to the bus: the first test checks that a device added this way gets a nonzero
    // address.
    Device& add(uint16_t pid, uint8_t bus_number = 1, uint8_t address = 0, std::string serial = "S1") {
        DeviceConfig c;
        c.product_id = pid;
        c.bus = bus_number;
        c.address = address;
        c.serial = std::move(serial);
        return bus_->add(c);
    }

    // Opens the platform-list entry `index`.
    libusb_device_handle* open(int index = 0, int* result = nullptr) {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(nullptr, &list);
        libusb_device_handle* h = nullptr;
        int r = index < n ? libusb_open(list[index], &h) : LIBUSB_ERROR_NOT_FOUND;
        libusb_free_device_list(list, 1);
        if (result != nullptr) *result = r;
        // Only handles that actually opened are recorded. A failed open leaves nothing for
        // TearDown to close.
        if (h != nullptr) handles_.push_back(h);
        return h;
    }
    // Removes the handle from handles_ before closing it, so TearDown does not close it a second
    // time.
    void close(libusb_device_handle* h) {
        std::erase(handles_, h);
        libusb_close(h);
    }
    static uint64_t elapsed() { return peek_virtual_clock_us() - kStandInStart; }

    std::unique_ptr<Bus> bus_;
    // Handles from open() that are still open; TearDown closes each one.
    std::vector<libusb_device_handle*> handles_;
};

// ---------------------------------------------------------------------------------------------
// Listing, descriptors, opening and claiming

TEST_F(EmulatorTest, ListShowsDescriptorsDuplicatesAndOnlyAttachedDevices) {
    DeviceConfig c;
    c.product_id = 8;
    c.bcd_device = 0x0203;
    c.bus = 2;
    c.address = 17;
    c.speed = LIBUSB_SPEED_FULL;
    c.device_protocol = 3;
    c.serial = "AP-42";
    c.num_interfaces = 3;
    Device& ap = bus_->add(c);
    Device& other = add(1);
    Device& gone = add(5);
    // list_again makes ap appear twice in the device list. Its second entry comes after the other
    // attached devices, at index 2 below.
    bus_->list_again(ap);
    // An unplugged device is no longer listed, so the list holds 3 entries (ap, other, ap again)
    // rather than 4.
    gone.unplug();

    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 3);
    // The array is null-terminated one past the returned count.
    EXPECT_EQ(list[3], nullptr);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &d), 0);
    EXPECT_EQ(d.idVendor, WMTK_USB_VENDOR_ID);
    EXPECT_EQ(d.idProduct, 8);
    EXPECT_EQ(d.bcdDevice, 0x0203);
    EXPECT_EQ(d.bDeviceProtocol, 3);
    // The serial string sits at string-descriptor index 3; the serial test below reads it through
    // that index.
    EXPECT_EQ(d.iSerialNumber, 3);
    EXPECT_EQ(libusb_get_bus_number(list[0]), 2);
    EXPECT_EQ(libusb_get_device_address(list[0]), 17);
    EXPECT_EQ(libusb_get_device_speed(list[0]), LIBUSB_SPEED_FULL);
    // The duplicate entry shows the same bus and address.
    EXPECT_EQ(libusb_get_bus_number(list[2]), 2);
    EXPECT_EQ(libusb_get_device_address(list[2]), 17);
    EXPECT_NE(libusb_get_device_address(list[1]), 0);
    EXPECT_EQ(other.config().address, libusb_get_device_address(list[1]));

    libusb_config_descriptor* config = nullptr;
    // Only configuration value 1 exists; asking for 2 is NOT_FOUND.
    EXPECT_EQ(libusb_get_config_descriptor_by_value(list[0], 2, &config), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_get_config_descriptor_by_value(list[0], 1, &config), 0);
    EXPECT_EQ(config->bNumInterfaces, 3);
    // Interface descriptors are numbered by their position, 0 to num_interfaces - 1.
    EXPECT_EQ(config->interface[2].altsetting[0].bInterfaceNumber, 2);
    // Checked before freeing: one list, one reference per listed entry (3), and the configuration
    // descriptor. Freeing both afterwards leaves nothing for TearDown to report.
    EXPECT_EQ(bus_->leaks(), "1 device list(s), 3 device reference(s), 1 configuration descriptor(s)");
    libusb_free_config_descriptor(config);
    libusb_free_device_list(list, 1);
}

TEST_F(EmulatorTest, SerialStringIsCutToTheBufferAndTerminated) {
    add(1, 1, 0, "ABCDEFGH");
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    unsigned char text[16];
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 3, text, sizeof text), 8);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCDEFGH");
    // With a 5-byte buffer, 4 characters fit plus the terminating zero, so the call returns 4.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 3, text, 5), 4);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCD");
    // A string index the device does not have stalls (PIPE), while index 0 is refused as an
    // invalid parameter.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 9, text, sizeof text), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 0, text, sizeof text), LIBUSB_ERROR_INVALID_PARAM);
}

TEST_F(EmulatorTest, ClaimsAreExclusivePerInterfaceAndCloseDropsThem) {
    DeviceConfig c;
    c.product_id = 2;
    c.num_interfaces = 3;
    Device& dock = bus_->add(c);
    libusb_device_handle* a = open();
    libusb_device_handle* b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // open_handles counts handles still open; opens counts every successful open so far. Both are
    // 2 here.
    EXPECT_EQ(dock.open_handles(), 2);
    EXPECT_EQ(dock.opens(), 2);

    EXPECT_EQ(libusb_claim_interface(a, 2), 0);
    // Claiming an interface the same handle already holds succeeds again. The conflict only exists
    // between different handles.
    EXPECT_EQ(libusb_claim_interface(a, 2), 0);  // again by the same handle
    EXPECT_EQ(libusb_claim_interface(b, 2), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(b, 0), 0);
    // Interfaces run 0..2 for num_interfaces = 3, so 3 is NOT_FOUND. Releasing an interface
    // claimed by another handle is also NOT_FOUND.
    EXPECT_EQ(libusb_claim_interface(b, 3), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_release_interface(b, 2), LIBUSB_ERROR_NOT_FOUND);  // held by the other handle
    EXPECT_EQ(dock.claimed_interfaces(), (std::vector<int>{0, 2}));
    // Open handles, their claims and their device references all appear in leaks() until closed.
    EXPECT_EQ(bus_->leaks(), "2 open handle(s), 2 claimed interface(s), 2 device reference(s)");

    // Closing a drops its claim on interface 2; b's claim on 0 stays.
    close(a);
    EXPECT_EQ(dock.claimed_interfaces(), std::vector<int>{0});
    EXPECT_EQ(libusb_release_interface(b, 0), 0);
    EXPECT_EQ(libusb_release_interface(b, 0), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(EmulatorTest, OpenAndClaimFaults) {
    Device& d = add(1);
    // Gives d a second list entry, so it appears at indexes 0 and 1.
    bus_->list_again(d);
    int r = 0;
    // open_fail_listing = 0 makes opening through listing entry 0 fail with ACCESS, while the
    // duplicate at index 1 still opens.
    d.faults().open_fail_listing = 0;
    EXPECT_EQ(open(0, &r), nullptr);
    EXPECT_EQ(r, LIBUSB_ERROR_ACCESS);
    libusb_device_handle* h = open(1, &r);  // the duplicate entry opens
    ASSERT_NE(h, nullptr);
    // -1 turns the per-listing failure off. open_failures then fails the next single open with
    // open_error, and the following open succeeds.
    d.faults().open_fail_listing = -1;
    d.faults().open_failures = 1;
    d.faults().open_error = LIBUSB_ERROR_IO;
    EXPECT_EQ(open(0, &r), nullptr);
    EXPECT_EQ(r, LIBUSB_ERROR_IO);
    ASSERT_NE(open(0, &r), nullptr);

    // claim_busy = 1 makes exactly one claim report BUSY; the retry succeeds.
    d.faults().claim_busy = 1;
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    EXPECT_EQ(libusb_release_interface(h, 0), 0);
}

TEST_F(EmulatorTest, RelocationAtACallIsSeenByListedEntriesAndReenumerationMakesOldHandlesDead) {
    Device& d = add(1, 1, 5);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 1);
    // The action runs during the second call to libusb_get_device_address, before that call
    // answers. The first call still sees address 5, the second already sees 40, and the listed
    // entry follows the relocation (bus 3).
    bus_->at_call("libusb_get_device_address", 2, [&d] { d.relocate(3, 40); });
    EXPECT_EQ(libusb_get_device_address(list[0]), 5);
    EXPECT_EQ(libusb_get_device_address(list[0]), 40);
    EXPECT_EQ(libusb_get_bus_number(list[0]), 3);
    EXPECT_EQ(bus_->calls("libusb_get_device_address"), 2);

    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(list[0], &h), 0);
    // Reenumeration takes d off the bus for 2'000'000 µs and brings it back at address 41. From
    // now on the old handle and the old listed entry answer NO_DEVICE.
    d.reenumerate(2'000'000, 41);
    unsigned char buf[4];
    int n = -1;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 4, &n, 100), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* h2 = nullptr;
    EXPECT_EQ(libusb_open(list[0], &h2), LIBUSB_ERROR_NO_DEVICE);
    libusb_free_device_list(list, 1);
    // A dead handle still has to be closed, or it would count as a leak.
    libusb_close(h);

    // Nothing is listed while the device is away. Once run_for has let the 2 s pass, it is listed
    // again at its new address and opens.
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 0);
    libusb_free_device_list(list, 1);
    bus_->run_for(2'000'000);
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 1);
    EXPECT_EQ(libusb_get_device_address(list[0]), 41);
    ASSERT_EQ(libusb_open(list[0], &h2), 0);
    libusb_close(h2);
    libusb_free_device_list(list, 1);
}

// ---------------------------------------------------------------------------------------------
// Control transfers

TEST_F(EmulatorTest, ControlRequestsReachTheHandlerWithTheirDataAndFaults) {
    Device& d = add(1);
    d.set_control_handler([](Device&, const ControlRequest& rq) {
        // Returns 10 bytes, more than the host asks for in the first transfer.
        if (rq.request == 7) return ControlReply::ok({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        if (rq.request == 8) return ControlReply::ok();
        // A reply of one byte, 0xAB, delivered 5'000 µs after the request.
        if (rq.request == 9) return ControlReply{0, {0xAB}, 5'000};
        return ControlReply::stall();
    });
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    unsigned char buf[16] = {};
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0x1234, 0x0005, buf, 8, 1000), 8);  // cut to wLength
    EXPECT_EQ(buf[7], 8);
    // Bytes past wLength are not written, so buf[8] keeps its 0.
    EXPECT_EQ(buf[8], 0);
    unsigned char out[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(libusb_control_transfer(h, 0x40, 8, 1, 2, out, 8, 1000), 8);
    // Requests the handler does not know get stall(), which the host sees as LIBUSB_ERROR_PIPE.
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 99, 0, 0, buf, 8, 1000), LIBUSB_ERROR_PIPE);

    // Injected stalls override the handler for the next two transfers only; the third gets the
    // normal 8 bytes.
    d.faults().control_stalls = 2;
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0, 0, buf, 8, 1000), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0, 0, buf, 8, 1000), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0, 0, buf, 8, 1000), 8);
    d.faults().control_short_answers = 1;
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0, 0, buf, 8, 1000), 4);
    // Stalls, answers and short answers take no virtual time; only waiting does.
    EXPECT_EQ(elapsed(), 0u);
    d.faults().control_timeouts = 1;
    // A timeout fault uses the transfer's whole 1000 ms timeout on the virtual clock (1'000'000
    // µs).
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 7, 0, 0, buf, 8, 1000), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(elapsed(), 1'000'000u);
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 9, 0, 0, buf, 8, 1000), 1);  // answers after 5 ms
    EXPECT_EQ(elapsed(), 1'005'000u);
    // Here the 2 ms timeout is shorter than the 5 ms reply delay, so the call times out after just
    // 2 ms: 1'005'000 + 2'000 = 1'007'000 µs.
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 9, 0, 0, buf, 8, 2), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(elapsed(), 1'007'000u);

    auto requests = d.control_requests();
    // Every transfer is recorded, faulted ones included: the 10 calls above.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[0].value, 0x1234);
    EXPECT_EQ(requests[0].index, 5);
    EXPECT_EQ(requests[0].length, 8);
    EXPECT_EQ(requests[1].request_type, 0x40);
    EXPECT_EQ(requests[1].data, Bytes(out, out + 8));
    // The transcript holds what the host received, cut to wLength, and records the stall of the
    // third transfer (request 99).
    EXPECT_EQ(d.transcript()[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.transcript()[2].status, LIBUSB_TRANSFER_STALL);
}

// ---------------------------------------------------------------------------------------------
// Blocking bulk transfers

TEST_F(EmulatorTest, BulkInCompletesOnEndOfWriteOrFullBufferElseTimesOutKeepingBytes) {
    Device& d = add(1);
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    unsigned char buf[16];
    int n = -1;

    d.deliver_in(0x82, bytes("abcdef"));
    d.deliver_in(0x82, bytes("gh"));
    // A 4-byte buffer fills from the 6-byte write and completes at once.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 4, &n, 100), 0);  // full buffer
    EXPECT_EQ(Bytes(buf, buf + n), bytes("abcd"));
    // The next read gets only "ef", the rest of the first write, even with room for 16. Reads do
    // not run across write boundaries, so "gh" stays queued (queued_in = 2).
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 16, &n, 100), 0);  // the rest of that write only
    EXPECT_EQ(Bytes(buf, buf + n), bytes("ef"));
    EXPECT_EQ(d.queued_in(0x82), 2u);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 16, &n, 100), 0);
    // All three reads found data ready, so no virtual time passed.
    EXPECT_EQ(elapsed(), 0u);

    // With false the write is not complete, so a read keeps waiting for more. It runs out its full
    // 250 ms, yet reports the 3 bytes it got through n.
    d.deliver_in(0x82, bytes("xyz"), false);  // not a complete write: waits for more
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 16, &n, 250), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(Bytes(buf, buf + n), bytes("xyz"));
    EXPECT_EQ(elapsed(), 250'000u);

    // Scheduled 30 ms from now (250 ms). The read returns at its arrival, at 280'000 µs, not at
    // its own 100 ms timeout.
    d.schedule_in(0x82, 30'000, bytes("late"));  // the blocking read ends when it arrives
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 16, &n, 100), 0);
    EXPECT_EQ(Bytes(buf, buf + n), bytes("late"));
    EXPECT_EQ(elapsed(), 280'000u);
    // Nothing is queued, so the read waits out its timeout and reports n = 0.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, buf, 16, &n, 100), LIBUSB_ERROR_TIMEOUT);  // nothing sent
    EXPECT_EQ(n, 0);
    // in_bytes records everything delivered to the endpoint, whether complete or not, in order.
    EXPECT_EQ(d.in_bytes(0x82), bytes("abcdefghxyzlate"));
}

TEST_F(EmulatorTest, InSourceRunsWhenTheHostWaitsAndEmptyWriteIsAZeroLengthPacket) {
    Device& d = add(1);
    int asked = 0;
    // The source is called each time the host waits on 0x8B with nothing queued. The first call
    // schedules an empty write and the second a single byte, each 1 ms later.
    d.set_in_source(0x8B, [&asked](Device& dev, uint8_t ep) {
        ++asked;
        dev.schedule_in(ep, 1'000, asked == 1 ? Bytes{} : Bytes{0x42});
    });
    libusb_device_handle* h = open();
    unsigned char buf[8];
    int n = -1;
    // The empty write completes the read with n = 0 instead of leaving it to time out.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x8B, buf, 8, &n, 100), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x8B, buf, 8, &n, 100), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(asked, 2);
    // Two waits of 1'000 µs each.
    EXPECT_EQ(elapsed(), 2'000u);
}

TEST_F(EmulatorTest, BulkOutReachesTheSinkWhichSchedulesAReplyOnAnotherEndpoint) {
    Device& d = add(2);
    // Every OUT write on 0x0E is echoed on 0x8F 10 ms later. The write itself takes no virtual
    // time, so all 10 ms pass in the read.
    d.set_out_sink(0x0E, [](Device& dev, uint8_t, std::span<const uint8_t> data) {
        dev.schedule_in(0x8F, 10'000, Bytes(data.begin(), data.end()));  // echo after 10 ms
    });
    libusb_device_handle* h = open();
    unsigned char cmd[] = {'p', 'i', 'n', 'g'};
    unsigned char buf[16];
    int n = -1;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x0E, cmd, 4, &n, 1000), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x8F, buf, 16, &n, 1000), 0);
    EXPECT_EQ(Bytes(buf, buf + n), bytes("ping"));
    EXPECT_EQ(elapsed(), 10'000u);
    EXPECT_EQ(d.out_bytes(0x0E), bytes("ping"));
}

// A device that takes 1 ms per byte sent to it.
class SlowDevice : public Device {
public:
    // A plain Device with product id 2 whose only change is how long OUT writes take.
    SlowDevice() : Device(DeviceConfig{.product_id = 2}) {}

protected:
    // 1'000 µs per byte, whatever the endpoint: a 4-byte write takes 4 ms.
    uint64_t out_busy_us(uint8_t, size_t length) override { return length * 1'000; }
};

TEST_F(EmulatorTest, SlowDeviceTakesItsTimeAndAtTheDeadlineOnlyWhatItCouldTake) {
    Device& d = bus_->add<SlowDevice>();
    libusb_device_handle* h = open();
    unsigned char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int n = -1;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x0E, data, 4, &n, 1000), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(elapsed(), 4'000u);
    // With a 5 ms timeout only 5 of the 10 bytes get through. n is 5 and the clock reaches 4 + 5 =
    // 9 ms. out_bytes keeps both writes: "0123" then "01234".
    EXPECT_EQ(libusb_bulk_transfer(h, 0x0E, data, 10, &n, 5), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(elapsed(), 9'000u);
    EXPECT_EQ(d.out_bytes(0x0E), bytes("012301234"));
}

// Endpoint faults on blocking transfers, both directions.
TEST_F(EmulatorTest, EndpointFaultsOnBlockingTransfers) {
    // One fault per case: arm sets it on the endpoint, then the case's result, bytes moved and
    // time taken are expected.
    struct Case {
        const char* name;
        uint8_t endpoint;
        void (*arm)(wmtk::emu::EndpointFaults&);
        int result;
        Bytes moved;
        uint64_t elapsed_us;
    };
    const Case cases[] = {
        {"OUT time-out", 0x05, [](auto& f) { f.timeouts = 1; }, LIBUSB_ERROR_TIMEOUT, {}, 500'000},
        {"OUT partial then time-out", 0x05, [](auto& f) { f.partial_timeouts = 1, f.partial_bytes = 3; },
         LIBUSB_ERROR_TIMEOUT, bytes("abc"), 500'000},
        {"OUT stall", 0x05, [](auto& f) { f.stalls = 1; }, LIBUSB_ERROR_PIPE, {}, 0},
        {"IN time-out", 0x82, [](auto& f) { f.timeouts = 1; }, LIBUSB_ERROR_TIMEOUT, {}, 500'000},
        {"IN partial then time-out", 0x82, [](auto& f) { f.partial_timeouts = 1, f.partial_bytes = 2; },
         LIBUSB_ERROR_TIMEOUT, bytes("ab"), 500'000},
        {"IN stall", 0x82, [](auto& f) { f.stalls = 1; }, LIBUSB_ERROR_PIPE, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reinstalling the clock resets it for each case, so elapsed() starts at 0 every time.
        wmtk::platform::install_virtual_clock(kStandInStart, 0);
        // A Bus made after the fixture's bus_ is the one libusb sees while it lives, so open()
        // below opens this bus's device (see BusesMayEndInAnyOrder).
        Bus bus;
        Device& d = bus.add<wmtk::emu::AccessPointV1>();
        c.arm(d.faults().ep(c.endpoint));
        libusb_device_handle* h = open();
        ASSERT_NE(h, nullptr);
        // Queues 6 bytes for the IN cases to read; the OUT cases send the same "abcdef" from data.
        d.deliver_in(0x82, bytes("abcdef"));
        unsigned char data[16] = {'a', 'b', 'c', 'd', 'e', 'f'};
        int n = -1;
        EXPECT_EQ(libusb_bulk_transfer(h, c.endpoint, data, 6, &n, 500), c.result);
        EXPECT_EQ(Bytes(data, data + n), c.moved);
        EXPECT_EQ(elapsed(), c.elapsed_us);
        // Bit 0x80 marks an IN endpoint. Its record is what was delivered to the host; for OUT it
        // is what the device received.
        Bytes seen = (c.endpoint & 0x80) != 0 ? d.in_bytes(c.endpoint) : d.out_bytes(c.endpoint);
        EXPECT_EQ(seen, c.moved);
        // The fault is used up (a stall holds until the halt is cleared); the next transfer works.
        if (c.result == LIBUSB_ERROR_PIPE) {
            EXPECT_EQ(libusb_bulk_transfer(h, c.endpoint, data, 6, &n, 500), LIBUSB_ERROR_PIPE);
            EXPECT_EQ(libusb_clear_halt(h, c.endpoint), 0);
            EXPECT_EQ(d.clear_halts(c.endpoint), 1);
        }
        EXPECT_EQ(libusb_bulk_transfer(h, c.endpoint, data, 6, &n, 500), 0);
        // Closed through close() so TearDown does not close it again after this case's Bus has
        // ended, and this Bus's own leak check sees nothing open.
        close(h);
        EXPECT_EQ(bus.leaks(), "");
    }
}

TEST_F(EmulatorTest, OutTimeoutsCountDownAndUnknownEndpointsFail) {
    Device& d = bus_->add<wmtk::emu::AccessPointV1>();
    // Three timeouts count down one per write, each taking the whole 10 ms. The fourth write
    // succeeds at 30'000 µs.
    d.faults().ep(0x05).timeouts = 3;
    libusb_device_handle* h = open();
    unsigned char data[2] = {1, 2};
    int n = -1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(libusb_bulk_transfer(h, 0x05, data, 2, &n, 10), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x05, data, 2, &n, 10), 0);
    EXPECT_EQ(elapsed(), 30'000u);
    // 0x06 is not one of this device's endpoints, so the transfer fails with IO.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x06, data, 2, &n, 10), LIBUSB_ERROR_IO);
    // kAlways never counts down: every write times out.
    d.faults().ep(0x05).timeouts = kAlways;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(libusb_bulk_transfer(h, 0x05, data, 2, &n, 10), LIBUSB_ERROR_TIMEOUT);
}

// ---------------------------------------------------------------------------------------------
// Asynchronous transfers and event handling

struct AsyncRead {
    unsigned char buffer[64] = {};
    libusb_transfer* transfer = nullptr;
    int done = 0;

    // The transfer's user_data points back to the AsyncRead; each completion adds one to done.
    static void LIBUSB_CALL on_done(libusb_transfer* t) { static_cast<AsyncRead*>(t->user_data)->done += 1; }

    int submit(libusb_device_handle* h, uint8_t endpoint, unsigned int timeout_ms) {
        // Allocates once and reuses the same transfer for every later submit, always over the
        // whole 64-byte buffer.
        if (transfer == nullptr) transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfer, h, endpoint, buffer, sizeof buffer, &AsyncRead::on_done, this, timeout_ms);
        return libusb_submit_transfer(transfer);
    }
    ~AsyncRead() { libusb_free_transfer(transfer); }
};

int handle_events_ms(unsigned ms) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes {1, 500000}.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    return libusb_handle_events_timeout_completed(nullptr, &tv, nullptr);
}

TEST_F(EmulatorTest, CallbacksRunOnlyInEventHandlingWhichStopsAtTheEarliestCompletion) {
    Device& a = add(1);
    Device& b = add(1);
    libusb_device_handle* ha = open(0);
    libusb_device_handle* hb = open(1);
    a.deliver_in(0x8B, bytes("now"));
    // b's data arrives 40 ms from now, a's is already there.
    b.schedule_in(0x8B, 40'000, bytes("later"));
    AsyncRead ra, rb;
    ASSERT_EQ(ra.submit(ha, 0x8B, 150), 0);
    ASSERT_EQ(rb.submit(hb, 0x8B, 150), 0);
    // ra's data is ready, but callbacks run only inside event handling.
    EXPECT_EQ(ra.done, 0);  // complete already, but reported only by event handling
    // Submitting a transfer that is still pending is BUSY.
    EXPECT_EQ(rb.submit(hb, 0x8B, 150), LIBUSB_ERROR_BUSY);

    // Event handling returns at the earliest completion. ra is ready at once, so the clock stays
    // at 0 and rb is untouched.
    EXPECT_EQ(handle_events_ms(1000), 0);
    EXPECT_EQ(ra.done, 1);
    EXPECT_EQ(rb.done, 0);
    EXPECT_EQ(elapsed(), 0u);
    EXPECT_EQ(ra.transfer->status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(ra.transfer->actual_length, 3);

    // No completion falls within 10 ms, so all 10 ms pass. The next call, allowed 1000 ms, stops
    // at 40 ms when rb's data arrives.
    EXPECT_EQ(handle_events_ms(10), 0);  // nothing within 10 ms: the whole time-out passes
    EXPECT_EQ(rb.done, 0);
    EXPECT_EQ(elapsed(), 10'000u);
    EXPECT_EQ(handle_events_ms(1000), 0);
    EXPECT_EQ(rb.done, 1);
    EXPECT_EQ(elapsed(), 40'000u);
    EXPECT_EQ(Bytes(rb.buffer, rb.buffer + rb.transfer->actual_length), bytes("later"));
    // Asynchronous transfers are marked as such in the bus transcript.
    EXPECT_EQ(bus_->transcript().back().async, true);
}

TEST_F(EmulatorTest, AsyncTimeOutKeepsPartialBytesAndCancellationIsReportedInEventHandling) {
    Device& d = add(1);
    libusb_device_handle* h = open();
    // An incomplete write, so the read on 0x8B can only time out, keeping "part".
    d.deliver_in(0x8B, bytes("part"), false);
    AsyncRead timed, never;
    // The transfer on 0x82 never completes or times out by itself; only cancellation ends it.
    d.faults().ep(0x82).never_complete = 1;
    ASSERT_EQ(timed.submit(h, 0x8B, 150), 0);
    ASSERT_EQ(never.submit(h, 0x82, 150), 0);
    // The clock moves past the 150 ms deadline without any libusb call. A zero-timeout event
    // handling then reports the timeout.
    wmtk::platform::advance_virtual_clock(200'000);  // the caller slept past the deadline
    EXPECT_EQ(handle_events_ms(0), 0);
    EXPECT_EQ(timed.done, 1);
    EXPECT_EQ(timed.transfer->status, LIBUSB_TRANSFER_TIMED_OUT);
    EXPECT_EQ(Bytes(timed.buffer, timed.buffer + timed.transfer->actual_length), bytes("part"));
    EXPECT_EQ(never.done, 0);

    // A transfer already reported cannot be cancelled, and a second cancel of the pending one is
    // NOT_FOUND.
    EXPECT_EQ(libusb_cancel_transfer(timed.transfer), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_cancel_transfer(never.transfer), 0);
    EXPECT_EQ(libusb_cancel_transfer(never.transfer), LIBUSB_ERROR_NOT_FOUND);
    // Cancelling does not call back at once: the transfer stays pending (1) until the next event
    // handling reports it CANCELLED.
    EXPECT_EQ(never.done, 0);
    EXPECT_EQ(bus_->pending_transfers(), 1);
    EXPECT_EQ(handle_events_ms(0), 0);
    EXPECT_EQ(never.done, 1);
    EXPECT_EQ(never.transfer->status, LIBUSB_TRANSFER_CANCELLED);
    // Neither zero-timeout call moved the clock past the 200 ms advanced by hand.
    EXPECT_EQ(elapsed(), 200'000u);
}

TEST_F(EmulatorTest, VanishingDeviceEndsPendingTransfersWithNoDeviceAndSubmitFaults) {
    Device& d = add(1);
    libusb_device_handle* h = open();
    // The next submit on 0x8B fails with submit_error; the one after it goes through.
    d.faults().ep(0x8B).submit_failures = 1;
    d.faults().ep(0x8B).submit_error = LIBUSB_ERROR_NO_MEM;
    AsyncRead r;
    EXPECT_EQ(r.submit(h, 0x8B, 150), LIBUSB_ERROR_NO_MEM);
    ASSERT_EQ(r.submit(h, 0x8B, 150), 0);
    // Unplugs d during the first event handling. The pending read ends with NO_DEVICE status, and
    // later submits on the handle fail with NO_DEVICE.
    bus_->at_call("libusb_handle_events_timeout_completed", 1, [&d] { d.unplug(); });
    EXPECT_EQ(handle_events_ms(0), 0);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.transfer->status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(r.submit(h, 0x8B, 150), LIBUSB_ERROR_NO_DEVICE);

    // Makes the next libusb_alloc_transfer return null.
    bus_->faults().alloc_transfer_failures = 1;
    EXPECT_EQ(libusb_alloc_transfer(0), nullptr);
}

TEST_F(EmulatorTest, FreeingAPendingTransferIsReportedAsMisuse) {
    add(1);
    libusb_device_handle* h = open();
    AsyncRead r;
    ASSERT_EQ(r.submit(h, 0x8B, 150), 0);
    // Freeing a transfer while it is pending is recorded as misuse. Nulling the pointer keeps
    // ~AsyncRead from freeing it a second time.
    libusb_free_transfer(r.transfer);
    r.transfer = nullptr;
    ASSERT_EQ(bus_->misuse().size(), 1u);
    EXPECT_EQ(bus_->misuse()[0], "libusb_free_transfer on a pending transfer");
}

TEST_F(EmulatorTest, DeviceTimersRunAtTheirTimeAndStopWhenTheDeviceLeaves) {
    Device& d = add(8);
    std::vector<uint64_t> ticks;
    // Each tick records its time and schedules the next one 100 ms later.
    std::function<void()> tick = [&] {
        ticks.push_back(d.now_us() - kStandInStart);
        d.schedule(100'000, tick);
    };
    d.schedule(100'000, tick);
    // No timer runs while the clock only moves. The next libusb call runs the ones now due, each
    // seeing its own scheduled time: 100 ms and 200 ms, not 250 ms.
    wmtk::platform::advance_virtual_clock(250'000);  // a sleeping caller; the next call catches up
    libusb_device** list = nullptr;
    libusb_get_device_list(nullptr, &list);
    libusb_free_device_list(list, 1);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{100'000, 200'000}));
    // Timers of an unplugged device are dropped: a further second of running adds no tick.
    d.unplug();
    bus_->run_for(1'000'000);
    EXPECT_EQ(ticks.size(), 2u);
}

TEST(EmulatorBus, BusesMayEndInAnyOrder) {
    wmtk::platform::install_virtual_clock(kStandInStart, 0);
    auto count_listed = [] {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        libusb_free_device_list(list, 1);
        return n;
    };
    // Buses stack: the newest one is the one libusb sees.
    auto first = std::make_unique<Bus>();
    first->add(DeviceConfig{.product_id = 1});
    auto second = std::make_unique<Bus>();
    second->add(DeviceConfig{.product_id = 1});
    second->add(DeviceConfig{.product_id = 5});
    // Ending the older bus first does not change which bus is seen: second's two devices are still
    // listed.
    first.reset();  // the newest bus stays the one libusb sees
    EXPECT_EQ(count_listed(), 2);
    // With second gone, the bus from before both is seen. In this test there is none, so nothing
    // is listed.
    second.reset();  // and after it the one from before both, not the ended first one
    EXPECT_EQ(count_listed(), 0);
    wmtk::platform::remove_virtual_clock();
}

// ---------------------------------------------------------------------------------------------
// Device sets given as text

TEST(EmulatorDeviceSet, BuildsDevicesOrRejectsMalformedTexts) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint16_t> pids;
    };
    // Devices are separated by ';', '*n' makes n copies, and ':key=value,...' sets options. The
    // kinds seen here map to product ids ap1 1, ap2 8, sensor2 5, dock1 2, dock2 6, and device
    // takes pid=. Unknown kinds, unknown or valueless options, zero copies, an out-of-range
    // address, and id= or mesh= where not accepted or not numeric are all rejected.
    const Case cases[] = {
        {"", true, {}},
        {"ap1", true, {1}},
        {" ap2 ; sensor2*2 ; ", true, {8, 5, 5}},
        {"dock1:serial=DS7,bus=2,addr=9,bcd=0x0200,speed=full,protocol=1", true, {2}},
        {"device:pid=0x0042,vid=0x1234,interfaces=2", true, {0x42}},
        {"dock2*40", true, std::vector<uint16_t>(40, 6)},
        {"ap3", false, {}},
        {"ap1:addr=200", false, {}},
        {"ap1:colour=red", false, {}},
        {"ap1:bus", false, {}},
        {"device", false, {}},
        {"ap1*0", false, {}},
        {"ap2:mesh=2101+2102;sensor2*2:id=2101", true, {8, 5, 5}},
        {"dock2:id=3", false, {}},
        {"ap1:mesh=2101", false, {}},
        {"ap2:mesh=2101+x", false, {}},
        {"ap2:mesh=0", false, {}},
        {"sensor2:id=-1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bus bus;
        std::string error;
        EXPECT_EQ(wmtk::emu::add_device_set(bus, c.text, &error), c.ok);
        // An error text is written exactly when the set is rejected.
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) continue;
        std::vector<uint16_t> pids;
        for (Device* d : bus.devices()) pids.push_back(d->config().product_id);
        EXPECT_EQ(pids, c.pids);
    }

    Bus bus;
    ASSERT_TRUE(wmtk::emu::add_device_set(bus, "dock1:serial=DS7,bus=2,addr=9,bcd=0x0200,speed=full,protocol=1;ap1"));
    const DeviceConfig& dock = bus.devices()[0]->config();
    EXPECT_EQ(dock.serial, "DS7");
    EXPECT_EQ(dock.bus, 2);
    EXPECT_EQ(dock.address, 9);
    EXPECT_EQ(dock.bcd_device, 0x0200);
    EXPECT_EQ(dock.speed, LIBUSB_SPEED_FULL);
    EXPECT_EQ(dock.device_protocol, 1);
    // dock1 has 3 interfaces unless told otherwise.
    EXPECT_EQ(dock.num_interfaces, 3);
    // A device without serial= gets one from its kind and 1-based position: the ap1 second in the
    // set is AP1-0002.
    EXPECT_EQ(bus.devices()[1]->config().serial, "AP1-0002");
    EXPECT_NE(dynamic_cast<wmtk::emu::DockingStationV1*>(bus.devices()[0]), nullptr);
    // A dock1 comes with a sensor already docked.
    EXPECT_NE(static_cast<wmtk::emu::DockingStationV1*>(bus.devices()[0])->docked_sensor(), nullptr);
    // The built-in default set must itself parse.
    ASSERT_TRUE(wmtk::emu::add_device_set(bus, wmtk::emu::kDefaultDeviceSet));
}

// A plain ap1 is the access point as found in the field (the vendor-request protocol, the 128 Hz
// sync step, address blocks set); older or fresh firmware takes explicit knobs.
TEST(EmulatorDeviceSet, PlainAccessPointIsTheOneInTheFieldAndKnobsGiveOlderOnes) {
    struct Case {
        const char* text;
        uint8_t protocol;
        uint32_t delta;
        std::array<uint32_t, 2> blocks;
    };
    const Case cases[] = {
        {"ap1", 2, 20, {0xA5C30000u, 0xA5C30107u}},
        {"ap1:protocol=0,delta=0,blocks=0+0", 0, 0, {0, 0}},
        {"ap1:delta=10,blocks=1+2", 2, 10, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bus bus;
        ASSERT_TRUE(wmtk::emu::add_device_set(bus, c.text));
        auto& ap = static_cast<wmtk::emu::AccessPointV1Firmware&>(*bus.devices()[0]);
        EXPECT_EQ(ap.config().device_protocol, c.protocol);
        EXPECT_EQ(ap.state().expected_sync_delta, c.delta);
        EXPECT_EQ(ap.state().blocks, c.blocks);
    }
    Bus bus;
    // The blocks option is rejected for 0+5 although 0+0 and 1+2 are accepted.
    EXPECT_FALSE(wmtk::emu::add_device_set(bus, "ap1:blocks=0+5"));
}

// Ids count on from id= over the copies (or default to a kind digit and the device's position),
// a second-generation sensor's serial is its id, mesh= fills the access point's table, and the
// first-generation access points of one set share a sync cable.
TEST(EmulatorDeviceSet, GivesIdsMeshTablesAndOneSyncCable) {
    Bus bus;
    ASSERT_TRUE(wmtk::emu::add_device_set(
        bus, "ap1*2;dock1*2:id=1101;ap2:mesh=2101+2102,id=77;sensor2*2:id=2101;sensor2;dock1"));
    const auto& devices = bus.devices();
    ASSERT_EQ(devices.size(), 9u);
    auto& ap0 = static_cast<wmtk::emu::AccessPointV1Firmware&>(*devices[0]);
    auto& ap1 = static_cast<wmtk::emu::AccessPointV1Firmware&>(*devices[1]);
    // Without id=, ids are the kind digit followed by the 1-based position: 50001 and 50002 here,
    // 20008 for the sensor at index 7, 30009 for the dock at index 8.
    EXPECT_EQ(ap0.state().id, 50001u);
    EXPECT_EQ(ap1.state().id, 50002u);
    // The first access point drives 100 pulses on the shared cable.
    ap0.emit_pulses(100);
    // Every access point on the cable counts the pulses, the one driving them included.
    EXPECT_EQ(ap1.state().pulse_counter, 100u);
    EXPECT_EQ(ap0.state().pulse_counter, 100u);

    struct Docked {
        size_t index;
        uint32_t id;
    };
    // id=1101 on dock1*2 counts on over the copies (1101, 1102), and the docked sensor carries the
    // dock's module id.
    for (const Docked& d : {Docked{2, 1101}, Docked{3, 1102}, Docked{8, 30009}}) {
        auto& dock = static_cast<wmtk::emu::DockingStationV1Firmware&>(*devices[d.index]);
        EXPECT_EQ(dock.state().docked_module_id, d.id);
        EXPECT_EQ(static_cast<wmtk::emu::SensorV1Firmware*>(dock.docked_sensor())->state().device_id, d.id);
    }

    auto& ap2 = static_cast<wmtk::emu::AccessPointV2Firmware&>(*devices[4]);
    // ap2 takes id=77 as its sensor id, and mesh= adds one table entry per listed id, in order.
    EXPECT_EQ(ap2.firmware().get("DEVICE_DATA_SENSOR_ID"), "77");
    EXPECT_EQ(ap2.firmware().get("DEVICE_DATA_CONFIG_VALID"), "1");
    ASSERT_EQ(ap2.firmware().mesh().size(), 2u);
    EXPECT_EQ(ap2.firmware().mesh()[1].device_id, 2102u);
    EXPECT_EQ(ap2.firmware().mesh()[1].config[0], 128u);
    struct Sensor {
        size_t index;
        const char* id;
    };
    // sensor2*2:id=2101 gives 2101 and 2102; the sensor at index 7 gets the default 20008. Each
    // one's serial is that id.
    for (const Sensor& s : {Sensor{5, "2101"}, Sensor{6, "2102"}, Sensor{7, "20008"}}) {
        auto& sensor = static_cast<wmtk::emu::SensorV2Firmware&>(*devices[s.index]);
        EXPECT_EQ(sensor.firmware().get("DEVICE_DATA_SENSOR_ID"), s.id);
        EXPECT_EQ(sensor.config().serial, s.id);
        EXPECT_EQ(sensor.firmware().get("DEVICE_DATA_CONFIG_VALID"), "1");
    }
}

}  // namespace
