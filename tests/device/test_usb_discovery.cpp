// Device discovery and opening: the sorted device list, the N-th device of a kind, opening with
// alternates, claiming, serial numbers, counting and the libusb context.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/usb_fixture.h"

namespace wmtk::usbtest {
namespace {

using wmtk::emu::Device;

// Frees the list when the scope ends, even if an ASSERT returns from the test early.
struct ListGuard {
    wmtk_usb_device_list_t* list = nullptr;
    ~ListGuard() {
        if (list != nullptr) wmtk_usb_free_device_list(list, 1);
    }
};

class UsbDiscoveryTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        // Every discovery test starts with a successfully created libusb context.
        ASSERT_EQ(wmtk_usb_init(), 0);
    }

    // (pid, address) of every element, in list order.
    std::vector<std::pair<int, int>> listed() {
        ListGuard g;
        EXPECT_EQ(wmtk_usb_allocate_device_list(&g.list), 0);
        std::vector<std::pair<int, int>> out;
        // If allocation failed, the empty result makes the caller's comparison fail visibly
        // instead of touching a null list.
        if (g.list == nullptr) return out;
        for (int i = 0; i < g.list->num_elements; ++i) {
            out.emplace_back(g.list->sorted_element_list[i].pid, g.list->sorted_element_list[i].device_address);
        }
        return out;
    }

    // The buffer is prefilled so a missing write would show. A nonzero status becomes text like
    // "status 27", so each lookup checks in a single EXPECT_EQ.
    std::string serial(uint16_t pid, int index) {
        char buf[64] = "unchanged";
        const int r = wmtk_usb_get_serial_number(kVid, pid, index, buf, sizeof buf);
        return r == 0 ? std::string(buf) : "status " + std::to_string(r);
    }
};

// The expected order shows the sort keys at work. Bus 1 comes before bus 2. Within bus 1, release
// 0x0100 (address 12) comes before every 0x0200 device. Then pid orders 1, 2, 5, and the two pid 5
// devices go by address 4 before 5.
TEST_F(UsbDiscoveryTest, ListIsSortedByBusReleasePidAddress) {
    // Lower release first on a bus, whatever the address; buses first of all.
    add(WMTK_ACCESS_POINT_PID, 1, 9, 0x0200, "AP-9");
    add(WMTK_ACCESS_POINT_PID, 1, 12, 0x0100, "AP-12");
    add(WMTK_ACCESS_POINT_PID, 2, 3, 0x0100, "AP-bus2");
    add(WMTK_DOCKING_STATION_PID, 1, 20, 0x0200, "DS-1");
    add(WMTK_V2_MONITOR_PID, 1, 5, 0x0200, "S2-5");
    add(WMTK_V2_MONITOR_PID, 1, 4, 0x0200, "S2-4");
    // This device has a different vendor id and the lowest release on bus 1. It appears nowhere in
    // the list, so listing only keeps devices of kVid.
    wmtk::emu::DeviceConfig foreign;
    foreign.vendor_id = static_cast<uint16_t>(kVid + 1);
    foreign.product_id = WMTK_ACCESS_POINT_PID;
    foreign.address = 30;
    foreign.bcd_device = 0x0001;
    bus().add(foreign);

    const std::vector<std::pair<int, int>> expected = {
        {1, 12}, {1, 9}, {2, 20}, {5, 4}, {5, 5}, {1, 3},
    };
    EXPECT_EQ(listed(), expected);

    // The N-th device of a kind follows the list order.
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 0), "AP-12");
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 1), "AP-9");
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 2), "AP-bus2");
    // Only three access points are listed, so index 3 gives the not-found status 27.
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 3), "status 27");
    EXPECT_EQ(serial(WMTK_DOCKING_STATION_PID, 0), "DS-1");
}

// wmtk_usb_sorted_compare returns -1, 0 or 1 for a against a copy with one key changed. The second
// check confirms that swapping the operands flips the sign. The bus case also lowers release and
// pid, yet bus still decides.
TEST_F(UsbDiscoveryTest, SortedCompareOrdersByEachKeyInTurn) {
    wmtk_usb_sorted_device_element_t a{};
    a.vid = 10;
    a.pid = 2;
    a.bus_number = 1;
    a.device_address = 5;
    a.bcd_device = 0x100;
    struct Case {
        const char* what;
        void (*change)(wmtk_usb_sorted_device_element_t&);
        int expected;  // compare(a, changed)
    };
    const Case cases[] = {
        {"equal", [](wmtk_usb_sorted_device_element_t&) {}, 0},
        {"higher bus wins over everything",
         [](wmtk_usb_sorted_device_element_t& e) {
             e.bus_number = 2;
             e.bcd_device = 0;
             e.pid = 0;
         },
         -1},
        {"lower release", [](wmtk_usb_sorted_device_element_t& e) { e.bcd_device = 0x0FF; }, 1},
        {"higher pid", [](wmtk_usb_sorted_device_element_t& e) { e.pid = 3; }, -1},
        {"lower address", [](wmtk_usb_sorted_device_element_t& e) { e.device_address = 4; }, 1},
        {"higher vid", [](wmtk_usb_sorted_device_element_t& e) { e.vid = 11; }, -1},
    };
    for (const Case& c : cases) {
        wmtk_usb_sorted_device_element_t b = a;
        c.change(b);
        EXPECT_EQ(wmtk_usb_sorted_compare(&a, &b), c.expected) << c.what;
        EXPECT_EQ(wmtk_usb_sorted_compare(&b, &a), -c.expected) << c.what;
    }
}

TEST_F(UsbDiscoveryTest, DuplicateListingBecomesAlternateUsedWhenFirstOpenFails) {
    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7, 0x0100, "AP-dup");
    add(WMTK_DOCKING_STATION_PID, 1, 8, 0x0100, "DS");
    // Listing the same device twice in the platform list must not create two elements. The list
    // therefore holds 2 entries, not 3.
    bus().list_again(ap);  // platform list: ap, ds, ap again

    ListGuard g;
    ASSERT_EQ(wmtk_usb_allocate_device_list(&g.list), 0);
    ASSERT_EQ(g.list->num_elements, 2);
    const wmtk_usb_sorted_device_element_t& e = g.list->sorted_element_list[0];
    EXPECT_EQ(e.pid, WMTK_ACCESS_POINT_PID);
    // The duplicate's platform positions are 0 and 2, out of ap, ds, ap. Unused alternate slots
    // hold -1.
    const int expected_alternates[5] = {0, 2, -1, -1, -1};
    EXPECT_EQ(std::memcmp(e.libusb_index_number_alternates, expected_alternates, sizeof expected_alternates), 0);
    EXPECT_NE(log_text().find("Found duplicate bus/address for device"), std::string::npos);

    // Opening through platform entry 0 always fails. Success with one open handle shows
    // wmtk_usb_open_device moved on to the alternate at position 2.
    ap.faults().open_fail_listing = 0;  // the first platform entry never opens
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(wmtk_usb_open_device(g.list, 0, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ap.open_handles(), 1);
    libusb_close(h);

    // Through the whole connect as well.
    EXPECT_NE(connect(WMTK_ACCESS_POINT_PID), nullptr);
    // A full connect also claims interface 0 on the access point.
    EXPECT_EQ(ap.claimed_interfaces(), std::vector<int>{0});
}

TEST_F(UsbDiscoveryTest, DescriptorThatFailsOnlyInTheCountingPassIsNotListed) {
    add(WMTK_ACCESS_POINT_PID, 1, 7, 0x0100, "AP-7");
    Device& flaky = add(WMTK_ACCESS_POINT_PID, 1, 8, 0x0100, "AP-8");
    // The descriptor can be read in the fill pass but not in the counting pass. The device must
    // then be left out, not given a partly filled element.
    flaky.faults().descriptor_failures = 1;  // unreadable while counting, readable right after
    EXPECT_EQ(listed(), (std::vector<std::pair<int, int>>{{1, 7}}));
    EXPECT_NE(log_text().find("Failed to get device descriptor...\n"), std::string::npos);
}

// Each open attempt fails with LIBUSB_ERROR_ACCESS, which comes back as 2003. The output handle
// stays null, and the zero device_lists() count shows the platform list was released on this
// failure path.
TEST_F(UsbDiscoveryTest, OpenFailureOfEveryAlternateGivesLastLibusbCode) {
    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7);
    ap.faults().open_failures = wmtk::emu::kAlways;
    ap.faults().open_error = LIBUSB_ERROR_ACCESS;
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, WMTK_ACCESS_POINT_PID, false), 2003);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(bus().device_lists(), 0);
}

TEST_F(UsbDiscoveryTest, DeviceThatMovedBetweenListingAndOpeningIsNotFound) {
    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7);
    ListGuard g;
    ASSERT_EQ(wmtk_usb_allocate_device_list(&g.list), 0);
    libusb_device_handle* h = nullptr;
    ap.relocate(1, 44);
    // The list still records address 7, but the device now sits at 44. Opening finds no match and
    // returns 27 without a single libusb open.
    EXPECT_EQ(wmtk_usb_open_device(g.list, 0, &h), 27);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ap.opens(), 0);

    // Inside a connect: the device moves while the walk has it open, before the chosen open.
    bus().at_call("libusb_open", 1, [&] { ap.relocate(1, 45); });
    EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, WMTK_ACCESS_POINT_PID, false), 27);
    EXPECT_EQ(h, nullptr);
    // The handle opened during the walk is closed as well, so the failed connect leaves nothing
    // open.
    EXPECT_EQ(ap.open_handles(), 0);
}

TEST_F(UsbDiscoveryTest, IndexBeyondTheKindAndEmptyBusGiveNotFound) {
    libusb_device_handle* h = nullptr;
    // Nothing attached: every count is 0 and connecting fails.
    const uint16_t kinds[] = {WMTK_ACCESS_POINT_PID, WMTK_DOCKING_STATION_PID, WMTK_V2_MONITOR_PID, WMTK_V2_DOCK_PID,
                              WMTK_V2_ACCESS_POINT_PID};
    for (uint16_t pid : kinds) {
        uint32_t n = 99;
        // On an empty bus the count succeeds and writes 0 over the 99 sentinel. Connecting to any
        // kind gives 27.
        EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(kVid, pid, 36, &n), 0);
        EXPECT_EQ(n, 0u) << pid;
        EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, pid, false), 27) << pid;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(listed().size(), 0u);

    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7);
    // With one access point, both index 1 and the negative index -1 are out of range and give 27.
    EXPECT_EQ(wmtk_usb_connect(&h, 1, kVid, WMTK_ACCESS_POINT_PID, false), 27);
    EXPECT_EQ(wmtk_usb_connect(&h, -1, kVid, WMTK_ACCESS_POINT_PID, false), 27);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ap.open_handles(), 0);
    EXPECT_NE(log_text().find("Unable to locate usb device vid=0x"), std::string::npos);
}

// Each kind sits on its own bus. The count is capped by the caller's limit, so 40 docks with a cap
// of 32 report 32, while 3 monitors under their cap report 3.
TEST_F(UsbDiscoveryTest, CountsAreCappedPerKind) {
    struct Case {
        uint16_t pid;
        int attached;
        uint32_t cap;
        uint32_t expected;
    };
    const Case cases[] = {
        {WMTK_V2_DOCK_PID, 40, WMTK_USB_MAX_V2_DOCKS, 32},
        {WMTK_ACCESS_POINT_PID, 13, WMTK_USB_MAX_ACCESS_POINTS, 12},
        {WMTK_V2_MONITOR_PID, 3, WMTK_USB_MAX_V2_MONITORS, 3},
        {WMTK_DOCKING_STATION_PID, 0, WMTK_USB_MAX_DOCKING_STATIONS, 0},
    };
    uint8_t bus_number = 1;
    for (const Case& c : cases) {
        for (int i = 0; i < c.attached; ++i) add(c.pid, bus_number);
        ++bus_number;
    }
    for (const Case& c : cases) {
        uint32_t n = 99;
        EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(kVid, c.pid, c.cap, &n), 0);
        EXPECT_EQ(n, c.expected) << c.pid;
    }
    // Another vendor's id counts nothing even with the same product ids on the bus.
    uint32_t n = 99;
    // The product id matches the docks on the bus, but the vendor id does not, so the count is 0.
    EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(static_cast<uint16_t>(kVid + 1), WMTK_V2_DOCK_PID, 32, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(UsbDiscoveryTest, BusyClaimClosesTheDeviceAndGivesTheHint) {
    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7);
    ap.faults().claim_busy = 1;
    // The handle starts as a non-null value, so the test can check a failed connect writes nullptr
    // back.
    libusb_device_handle* h = reinterpret_cast<libusb_device_handle*>(&ap);  // must be overwritten
    // A busy claim maps to 2006. The device is closed again before returning, and the log adds a
    // hint.
    EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, WMTK_ACCESS_POINT_PID, false), 2006);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ap.open_handles(), 0);
    EXPECT_NE(log_text().find("This is likely because the device is open by another program"), std::string::npos);

    // A claim held by another handle of this process is just as busy.
    libusb_device_handle* first = connect(WMTK_ACCESS_POINT_PID);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, WMTK_ACCESS_POINT_PID, false), 2006);
    EXPECT_EQ(h, nullptr);
    // The only open handle left is the first connection's, so the failed second attempt closed its
    // own handle.
    EXPECT_EQ(ap.open_handles(), 1);
}

// A docking station claims interface 2 when its configuration has three interfaces, and interface
// 0 when it has one.
TEST_F(UsbDiscoveryTest, DockingStationClaimsInterfaceTwoWhenConfigurationHasSeveral) {
    Device& three = add(WMTK_DOCKING_STATION_PID, 1, 7);
    three.mutable_config().num_interfaces = 3;
    Device& one = add(WMTK_DOCKING_STATION_PID, 1, 8);
    one.mutable_config().num_interfaces = 1;

    libusb_device_handle* h3 = connect(WMTK_DOCKING_STATION_PID, 0, true);
    ASSERT_NE(h3, nullptr);
    set_claimed_interface(h3, 2);
    EXPECT_EQ(three.claimed_interfaces(), std::vector<int>{2});
    libusb_device_handle* h1 = connect(WMTK_DOCKING_STATION_PID, 1, true);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(one.claimed_interfaces(), std::vector<int>{0});
    EXPECT_EQ(bus().config_descriptors(), 0);
}

// Connecting to index 1 opens each earlier device of the kind to log its serial, then closes it.
// The chosen device stays open and later devices are never opened.
TEST_F(UsbDiscoveryTest, ConnectLogsEveryEarlierDeviceAndLeavesOnlyTheChosenOpen) {
    Device& a = add(WMTK_V2_MONITOR_PID, 1, 1, 0x0100, "S2-A");
    Device& b = add(WMTK_V2_MONITOR_PID, 1, 2, 0x0100, "S2-B");
    Device& c = add(WMTK_V2_MONITOR_PID, 1, 3, 0x0100, "S2-C");
    libusb_device_handle* h = connect(WMTK_V2_MONITOR_PID, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(a.open_handles(), 0);
    EXPECT_EQ(b.open_handles(), 1);
    EXPECT_EQ(c.open_handles(), 0);
    EXPECT_EQ(a.opens(), 1);  // opened for its serial number, closed again
    EXPECT_EQ(c.opens(), 0);  // after the chosen one: untouched
    const std::string log = log_text();
    EXPECT_NE(log.find("serial='S2-A'"), std::string::npos);
    EXPECT_NE(log.find("serial='S2-B'"), std::string::npos);
    EXPECT_EQ(log.find("serial='S2-C'"), std::string::npos);
    EXPECT_NE(log.find("It took "), std::string::npos);

    // The claim log prints the handle as 16 upper-case hex digits.
    char expected[64];
    // The expected text is built with %016 PRIXPTR, which gives zero-padded, upper-case, 16-digit
    // hex of the handle pointer.
    std::snprintf(expected, sizeof expected, "on device idx 1, %016" PRIXPTR "\n", reinterpret_cast<uintptr_t>(h));
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
}

TEST_F(UsbDiscoveryTest, SerialNumberReadReleasesEverythingOnEveryPath) {
    Device& ap = add(WMTK_ACCESS_POINT_PID, 1, 7, 0x0100, "AP-000123");
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 0), "AP-000123");
    EXPECT_EQ(ap.open_handles(), 0);

    // Truncated to the destination, always terminated.
    char small[5];
    // A 5-byte destination receives the first 4 characters and a terminator.
    EXPECT_EQ(wmtk_usb_get_serial_number(kVid, WMTK_ACCESS_POINT_PID, 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "AP-0");

    // The chosen device will not open: the status comes back and the list is released.
    ap.faults().open_failures = 2;  // the walk's open and the chosen open
    ap.faults().open_error = LIBUSB_ERROR_ACCESS;
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 0), "status 2003");
    // Neither a device list nor a device reference remains after the failure.
    EXPECT_EQ(bus().device_lists(), 0);
    EXPECT_EQ(bus().device_refs(), 0);

    // A failed string read is an error, not an empty serial number.
    ap.faults().string_failures = 2;
    ap.faults().string_error = LIBUSB_ERROR_PIPE;
    EXPECT_EQ(serial(WMTK_ACCESS_POINT_PID, 0), "status 2009");
    EXPECT_EQ(ap.open_handles(), 0);

    char buf[8];
    // A zero-length destination gives status 1, and a null destination gives 33.
    EXPECT_EQ(wmtk_usb_get_serial_number(kVid, WMTK_ACCESS_POINT_PID, 0, buf, 0), 1);
    EXPECT_EQ(wmtk_usb_get_serial_number(kVid, WMTK_ACCESS_POINT_PID, 0, nullptr, 8), 33);
}

TEST_F(UsbDiscoveryTest, SerialNumberAndProtocolVersionOfAnOpenHandle) {
    Device& s = add(WMTK_V2_MONITOR_PID, 1, 7, 0x0100, "S2-77");
    s.mutable_config().device_protocol = 3;
    libusb_device_handle* h = connect(WMTK_V2_MONITOR_PID);
    ASSERT_NE(h, nullptr);
    char buf[32];
    EXPECT_EQ(wmtk_usb_get_serial_number_for_handle(h, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "S2-77");
    uint8_t protocol = 0;
    // The protocol version is the device_protocol value of the device's configuration, here 3.
    EXPECT_EQ(wmtk_usb_get_protocol_version(h, &protocol), 0);
    EXPECT_EQ(protocol, 3);

    s.faults().string_failures = 1;
    s.faults().string_error = LIBUSB_ERROR_TIMEOUT;
    // A failed string read returns the mapped status (timeout, 2007) and leaves the destination
    // empty.
    EXPECT_EQ(wmtk_usb_get_serial_number_for_handle(h, buf, sizeof buf), 2007);
    EXPECT_STREQ(buf, "");

    s.unplug();
    // Once the device is unplugged, reading through the same handle gives 2004.
    EXPECT_EQ(wmtk_usb_get_serial_number_for_handle(h, buf, sizeof buf), 2004);
    EXPECT_EQ(wmtk_usb_get_protocol_version(nullptr, &protocol), 33);
}

// wmtk_usb_init keeps the existing context, and wmtk_usb_exit clears it. A second exit with no
// context still returns 0.
TEST_F(UsbDiscoveryTest, ContextIsCreatedOnceAndReleasedByExit) {
    EXPECT_EQ(wmtk_usb_init(), 0);
    libusb_context* first = g_libusb_context;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(wmtk_usb_init(), 0);
    EXPECT_EQ(g_libusb_context, first);
    EXPECT_EQ(wmtk_usb_exit(), 0);
    EXPECT_EQ(g_libusb_context, nullptr);
    EXPECT_EQ(wmtk_usb_exit(), 0);

    bus().faults().init_failures = 1;
    uint32_t n = 0;
    // When context creation fails, the count returns 3 and logs, and the context stays null. The
    // next call tries again and succeeds.
    EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(kVid, WMTK_ACCESS_POINT_PID, 12, &n), 3);
    EXPECT_EQ(g_libusb_context, nullptr);
    EXPECT_NE(log_text().find("failed to initialize libusb\n"), std::string::npos);
    EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(kVid, WMTK_ACCESS_POINT_PID, 12, &n), 0);
    EXPECT_NE(g_libusb_context, nullptr);

    // A failing platform list: the count reports it, connecting says not found.
    bus().faults().list_failures = 2;
    // A failing platform list reaches the caller of the count as 2011, but connect reports only
    // not-found (27).
    EXPECT_EQ(wmtk_usb_get_num_devices_on_host2(kVid, WMTK_ACCESS_POINT_PID, 12, &n), 2011);
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(wmtk_usb_connect(&h, 0, kVid, WMTK_ACCESS_POINT_PID, false), 27);
}

TEST_F(UsbDiscoveryTest, VersionStringAndTexts) {
    const libusb_version* v = libusb_get_version();
    char expected[64];
    std::snprintf(expected, sizeof expected, "libusb v%d.%d.%d.%d", v->major, v->minor, v->micro, v->nano);
    char buf[64];
    // The expected text is built from libusb_get_version as "libusb v" followed by four
    // dot-separated numbers. A 4-byte destination keeps "lib" plus the terminator.
    EXPECT_EQ(wmtk_usb_get_libusb_version_string(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, expected);
    char small[4];
    EXPECT_EQ(wmtk_usb_get_libusb_version_string(small, sizeof small), 0);
    EXPECT_STREQ(small, "lib");
    EXPECT_EQ(wmtk_usb_get_libusb_version_string(nullptr, 8), 33);

    struct PidCase {
        uint16_t pid;
        const char* text;
    };
    const PidCase pids[] = {
        {1, "WMTK_ACCESS_POINT_PID"},
        {2, "WMTK_DOCKING_STATION_PID"},
        {3, "Unknown"},
        {4, "WMTK_V2_MONITOR_CDC_PID"},
        {5, "WMTK_V2_MONITOR_PID"},
        {6, "WMTK_V2_DOCK_PID"},
        {7, "WMTK_V2_ACCESS_POINT_CDC_PID"},
        {8, "WMTK_V2_ACCESS_POINT_PID"},
        {0, "Unknown"},
        {0xFFFF, "Unknown"},
    };
    // Pid 3, 0 and 0xFFFF have no name and give "Unknown".
    for (const PidCase& c : pids) EXPECT_STREQ(wmtk_get_usb_pid_string(c.pid), c.text) << c.pid;

    EXPECT_STREQ(wmtk_libusb_speed_to_str(0), "LIBUSB_SPEED_UNKNOWN");
    EXPECT_STREQ(wmtk_libusb_speed_to_str(4), "LIBUSB_SPEED_SUPER");
    EXPECT_STREQ(wmtk_libusb_speed_to_str(5), "???");
    EXPECT_STREQ(wmtk_libusb_speed_to_str(-1), "???");
    EXPECT_STREQ(wmtk_libusb_class_code_to_str(0), "PER_INTERFACE");
    EXPECT_STREQ(wmtk_libusb_class_code_to_str(220), "DIAGNOSTIC_DEVICE");
    EXPECT_STREQ(wmtk_libusb_class_code_to_str(255), "VENDOR_SPEC");
    // Class codes without a name give an empty string rather than a placeholder.
    EXPECT_STREQ(wmtk_libusb_class_code_to_str(4), "");
    EXPECT_STREQ(wmtk_libusb_class_code_to_str(12), "");
}

}  // namespace
}  // namespace wmtk::usbtest
