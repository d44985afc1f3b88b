// The access point handle: layout, start-up, device counts, the single-generation rule.
#include <cstring>
#include <memory>

#include "device/wmtk_ap.h"
#include "support/usb_fixture.h"

namespace wmtk::usbtest {
namespace {

// Runs on the plain USB set-up without ApTest's access point handle; attach puts n devices of one
// product id on the bus.
class ApHandle : public UsbTest {
protected:
    void attach(uint16_t pid, int n) {
        for (int i = 0; i < n; ++i) add(pid);
    }
};

// Pins the size of the handle, the offset of ap_configuration and the sizes of the configuration,
// sample and event records, so any change to these structures fails here.
TEST(ApHandleLayout, StoredLayoutHolds) {
    EXPECT_EQ(sizeof(wmtk_access_point_handle), 537536u);
    EXPECT_EQ(offsetof(wmtk_access_point_handle, ap_configuration), 537392u);
    EXPECT_EQ(sizeof(wmtk_access_point_configuration_t), 144u);
    EXPECT_EQ(sizeof(wmtk_ranging_sample_t), 72u);
    EXPECT_EQ(sizeof(wmtk_external_sync_data_t), 32u);
    EXPECT_EQ(sizeof(button_event_data_t), 52u);
    EXPECT_EQ(sizeof(wmtk_button_data_t), 72u);
    EXPECT_EQ(sizeof(wmtk_handle_version_t), 4u);
}

// 13 first-generation access points are attached, but that count stops at 12. The
// all-access-points total is 12 plus the 2 second-generation ones, 14. n starts at 99 so each
// count must write it.
TEST_F(ApHandle, CountsEachKindByProductIdWithItsCap) {
    attach(WMTK_ACCESS_POINT_PID, 13);
    attach(WMTK_V2_ACCESS_POINT_PID, 2);
    attach(WMTK_V2_MONITOR_PID, 3);
    attach(WMTK_DOCKING_STATION_PID, 4);
    attach(WMTK_V2_DOCK_PID, 5);
    struct Case {
        const char* name;
        int (*count)(uint32_t*);
        uint32_t expected;
    };
    const Case cases[] = {
        {"v1 access points (cap 12)", wmtk_v1_ap_get_num_accesspoints_on_host, 12},
        {"v2 access points", wmtk_v2_ap_get_num_accesspoints_on_host, 2},
        {"v2 sensors", wmtk_v2_get_num_monitors_on_host, 3},
        {"v1 docking stations", wmtk_ds_sensor_get_num_attached_dockingstations2, 4},
        {"v2 docking stations", wmtk_v2_get_num_dockingstations_on_host, 5},
        {"all access points", wmtk_ap_get_num_access_points_on_host1, 14},
    };
    for (const Case& c : cases) {
        uint32_t n = 99;
        EXPECT_EQ(c.count(&n), 0) << c.name;
        EXPECT_EQ(n, c.expected) << c.name;
        EXPECT_EQ(c.count(nullptr), WMTK_NULL_PARAMETER_ERROR) << c.name;
    }
}

// Attaching one device more than the cap shows the count stops at 36.
TEST_F(ApHandle, CountCapsAtThirtySix) {
    attach(WMTK_V2_MONITOR_PID, 37);
    uint32_t n = 0;
    ASSERT_EQ(wmtk_v2_get_num_monitors_on_host(&n), 0);
    EXPECT_EQ(n, 36u);
}

// list_failures is set before each call that should fail. The failure is returned, and the total
// is left at 0 rather than at its starting 7.
TEST_F(ApHandle, ACountingFailureIsReturned) {
    add(WMTK_ACCESS_POINT_PID);
    bus().faults().list_failures = 1;
    wmtk_device_type_counts_t counts{};
    EXPECT_NE(wmtk_check_single_version_of_hardware(&counts), 0);
    bus().faults().list_failures = 1;
    uint32_t n = 7;
    EXPECT_NE(wmtk_ap_get_num_access_points_on_host1(&n), 0);
    EXPECT_EQ(n, 0u);
}

// A first-generation device beside a second-generation one is refused, as both mixed cases show.
// Second-generation docks are not part of the check, so two of them beside a first-generation
// access point still give 0.
TEST_F(ApHandle, HardwareCheckRefusesMixedGenerations) {
    struct Case {
        const char* name;
        int v1_ap, v2_ap, v1_dock, v2_monitor, v2_dock;
        int expected;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, 0, 0},
        {"first generation", 2, 0, 3, 0, 0, 0},
        {"second generation", 0, 2, 0, 3, 0, 0},
        {"v1 dock and v2 access point", 0, 1, 1, 0, 0, WMTK_CANT_MIX_HARDWARE_VERSIONS},
        {"v1 access point and v2 sensor", 1, 0, 0, 1, 0, WMTK_CANT_MIX_HARDWARE_VERSIONS},
        {"v2 docks are not counted", 1, 0, 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        wmtk::emu::Bus local;  // the newest bus is the one the kit sees
        auto put = [&](uint16_t pid, int n) {
            for (int i = 0; i < n; ++i) local.add(wmtk::emu::DeviceConfig{.product_id = pid});
        };
        put(WMTK_ACCESS_POINT_PID, c.v1_ap);
        put(WMTK_V2_ACCESS_POINT_PID, c.v2_ap);
        put(WMTK_DOCKING_STATION_PID, c.v1_dock);
        put(WMTK_V2_MONITOR_PID, c.v2_monitor);
        put(WMTK_V2_DOCK_PID, c.v2_dock);
        wmtk_device_type_counts_t counts;
        // 0xAB in every byte makes each count prove it was written, zeros and refused checks
        // included.
        std::memset(&counts, 0xAB, sizeof counts);
        EXPECT_EQ(wmtk_check_single_version_of_hardware(&counts), c.expected) << c.name;
        EXPECT_EQ(counts.v1_ap, static_cast<uint32_t>(c.v1_ap)) << c.name;
        EXPECT_EQ(counts.v2_ap, static_cast<uint32_t>(c.v2_ap)) << c.name;
        EXPECT_EQ(counts.v1_dock, static_cast<uint32_t>(c.v1_dock)) << c.name;
        EXPECT_EQ(counts.v2_monitor, static_cast<uint32_t>(c.v2_monitor)) << c.name;
        EXPECT_EQ(local.leaks(), "") << c.name;
        // Counting opens no device.
        EXPECT_EQ(local.calls("libusb_open"), 0) << c.name;
    }
}

TEST_F(ApHandle, HardwareCheckNeedsItsDestination) {
    EXPECT_EQ(wmtk_check_single_version_of_hardware(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// The handle is first filled with 0x5A, so every field checked after init proves it was written.
// Equal sync head and tail and zero available bytes mean the buffers are empty.
TEST_F(ApHandle, InitZeroesTheHandleAndEmptiesItsBuffers) {
    auto h = std::make_unique<wmtk_access_point_handle>();
    std::memset(h.get(), 0x5A, sizeof *h);
    ASSERT_EQ(wmtk_ap_init_handle(h.get()), 0);
    EXPECT_EQ(h->ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(h->ap_v1_handle.devh, nullptr);
    EXPECT_EQ(h->monitor_v2_handle.devh, nullptr);
    EXPECT_EQ(h->data_array_start_idx, 0);
    EXPECT_EQ(h->data_array_end_idx, 0);
    EXPECT_EQ(h->sync_data_array_head, h->sync_data_array_tail);
    EXPECT_EQ(h->ap_configuration.id, 0u);
    for (wmtk_bulk_in_buffer_t* b :
         {&h->ap_v1_handle.ep_in_buffer, &h->ap_v1_handle.ep_in_binary_buffer, &h->monitor_v2_handle.ep_in_buffer}) {
        uint32_t n = 1;
        ASSERT_EQ(wmtk_usb_get_data_available_in_host_buffer(b, &n), 0);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(wmtk_ap_init_handle(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// Bytes buffered in both first-generation input buffers and in the second-generation one are all
// gone after a clear.
TEST_F(ApHandle, ClearDropsBufferedBytes) {
    auto h = std::make_unique<wmtk_access_point_handle>();
    ASSERT_EQ(wmtk_ap_init_handle(h.get()), 0);
    fill(&h->ap_v1_handle.ep_in_buffer, "stale\r\n");
    fill(&h->ap_v1_handle.ep_in_binary_buffer, "\x01\x02");
    fill(&h->monitor_v2_handle.ep_in_buffer, "OK\r\n");
    ASSERT_EQ(wmtk_ap_clear_usb_buffer(h.get()), 0);
    EXPECT_EQ(drain(&h->ap_v1_handle.ep_in_buffer), "");
    EXPECT_EQ(drain(&h->ap_v1_handle.ep_in_binary_buffer), "");
    EXPECT_EQ(drain(&h->monitor_v2_handle.ep_in_buffer), "");
    EXPECT_EQ(wmtk_ap_clear_usb_buffer(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// Disconnect of a handle that was never connected succeeds and leaves the unknown tag.
TEST_F(ApHandle, DisconnectOfANeverConnectedHandleIsFine) {
    auto h = std::make_unique<wmtk_access_point_handle>();
    ASSERT_EQ(wmtk_ap_init_handle(h.get()), 0);
    EXPECT_EQ(wmtk_ap_disconnect(h.get()), 0);
    EXPECT_EQ(h->ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(wmtk_ap_disconnect(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk::usbtest
