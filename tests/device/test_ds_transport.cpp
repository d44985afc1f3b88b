// Sensor handles and the docking station transport against the emulated station: lifecycle and
// counts, opening and closing, purges, the echoed serial link and the station's text channel.
#include <cstring>

#include "foundation/wmtk_ring_buffer.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;

TEST_F(DockTest, AllocateAndOpenWithNothingAttachedGivesNull) {
    // With nothing attached, allocate-and-open gives null. Freeing null is allowed. Closing null
    // is refused, and the log names the parameter.
    EXPECT_EQ(wmtk_sensor_allocate_and_open(0), nullptr);
    wmtk_sensor_free_handle(nullptr);
    EXPECT_EQ(wmtk_sensor_close(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log_text().find("the_handle"), std::string::npos);
}

TEST_F(DockTest, CountsOfOpenableSensors) {
    struct Case {
        int docks;
        int v2_sensors;
        uint32_t expected;
    };
    // Both first-generation stations and second-generation sensors are counted, and the two count
    // functions agree. Starting from 99 shows that the output is written even when the count is 0.
    for (const Case& c : {Case{2, 0, 2}, Case{0, 3, 3}, Case{0, 0, 0}}) {
        wmtk::emu::Bus local;
        for (int i = 0; i < c.docks; ++i) local.add<DockingStationV1Firmware>();
        for (int i = 0; i < c.v2_sensors; ++i) local.add<SensorV2Firmware>();
        uint32_t n = 99;
        EXPECT_EQ(wmtk_sensor_get_num_attached_dockingstations1(&n), 0);
        EXPECT_EQ(n, c.expected);
        EXPECT_EQ(wmtk_sensor_get_num_attached_dockingstations(), c.expected);
    }
    EXPECT_EQ(wmtk_sensor_get_num_attached_dockingstations1(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(DockTest, MixedGenerationsOpenNothing) {
    auto& dock = add_dock();
    auto& sensor = add_v2_sensor();
    wmtk_device_handle_t h = wmtk_sensor_allocate_handle();
    handles_.push_back(h);
    // The kit refuses before opening either device, so neither records an open and the handle
    // stays unknown.
    EXPECT_EQ(wmtk_sensor_open(h, 0), WMTK_CANT_MIX_HARDWARE_VERSIONS);
    EXPECT_EQ(dock.opens(), 0);
    EXPECT_EQ(sensor.opens(), 0);
    EXPECT_EQ(wmtk_get_ds_handle(h)->handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
}

TEST_F(DockTest, OpenOfAnOldStationDrainsWithReadsOnly) {
    auto& dock = add_dock(1, 7);
    // The start time is taken before the open, so the first bulk read can be checked to finish at
    // least 50 ms after it.
    const uint64_t start = bus().now_us();
    wmtk_sensor_device_handle_t* h = open();
    ASSERT_EQ(h->handle_version, WMTK_V1_HANDLE);
    EXPECT_EQ(h->usb_protocol_version, 1);
    EXPECT_EQ(h->usb_protocol_subversion, 0u);
    EXPECT_EQ(h->dock_id, 1001u);
    EXPECT_TRUE(dock.control_requests().empty());
    // At protocol 1 the open sends no control requests. The only bytes written are the two on the
    // text endpoint, and only interface 2 is claimed.
    EXPECT_EQ(dock.out_bytes(WMTK_DS_EP_TEXT_OUT), (Bytes{0x0A, 0x00}));

    // The flush bytes, 50 ms, then the sensor path drained until three reads in a row failed, then
    // the text path.
    std::vector<uint8_t> order;
    uint64_t first_read_end = 0;
    for (const auto& e : dock.transcript()) {
        if (e.kind != TransferKind::BulkIn && e.kind != TransferKind::BulkOut) continue;
        if (e.kind == TransferKind::BulkIn && first_read_end == 0) first_read_end = e.time_us;
        order.push_back(e.endpoint);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{0x08, 0x8F, 0x8F, 0x8F, 0x8B, 0x8B, 0x8B}));
    EXPECT_GE(first_read_end, start + 50'000);
    EXPECT_EQ(dock.claimed_interfaces(), (std::vector<int>{2}));
}

TEST_F(DockTest, OpenOfANewerStationReadsTheSubversionAndFlushesByRequest) {
    auto& dock = add_dock(2, 3, 1);
    wmtk_sensor_device_handle_t* h = open();
    EXPECT_EQ(h->usb_protocol_subversion, 3u);
    // The open reads the sub-version with device-to-host request 1. It then purges with request 17
    // at index 1 (the sensor path, as link_purges counts it) and at index 2. At this protocol only
    // interface 0 is claimed.
    const auto rq = dock.control_requests();
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_TRUE(rq[0].device_to_host());
    EXPECT_EQ(rq[0].request, 1);
    EXPECT_FALSE(rq[1].device_to_host());
    EXPECT_EQ(rq[1].request, 17);
    EXPECT_EQ(rq[1].index, 1);
    EXPECT_EQ(rq[2].request, 17);
    EXPECT_EQ(rq[2].index, 2);
    EXPECT_EQ(dock.out_bytes(WMTK_DS_EP_TEXT_OUT), (Bytes{0x0A, 0x00}));
    EXPECT_EQ(dock.claimed_interfaces(), (std::vector<int>{0}));

    // Closing clears devh and the version and releases the claim.
    EXPECT_EQ(wmtk_sensor_close(h), 0);
    EXPECT_EQ(h->handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(h->devh, nullptr);
    EXPECT_EQ(dock.open_handles(), 0);
    EXPECT_TRUE(dock.claimed_interfaces().empty());
}

TEST_F(DockTest, OpeningAnOpenHandleAgainClosesTheOldLinkFirst) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    // Opening an open handle again closes the old link first, so the station still has one open
    // handle and one claim.
    EXPECT_EQ(wmtk_sensor_open(h, 0), 0);
    EXPECT_EQ(dock.open_handles(), 1);
    EXPECT_EQ(dock.claimed_interfaces(), (std::vector<int>{2}));
}

TEST_F(DockTest, SecondGenerationSensorOpensOnItsOwnLink) {
    auto& sensor = add_v2_sensor("2002");
    wmtk_sensor_device_handle_t* h = open();
    EXPECT_EQ(h->handle_version, WMTK_V2_HANDLE);
    // The dock id of a second-generation handle comes from the sensor's serial.
    EXPECT_EQ(h->dock_id, 2002u);
    EXPECT_NE(h->monitor_v2_handle.devh, nullptr);
    EXPECT_EQ(wmtk_sensor_close(h), 0);
    EXPECT_EQ(sensor.open_handles(), 0);
}

// A streaming second-generation link cannot be closed in order when its flush fails (its device
// stopped answering): the close keeps it. Opening the handle again (onto the other sensor) still
// gives that link's USB handle and claim back.
TEST_F(DockTest, ReopenReleasesAStreamingLinkThatCannotBeClosed) {
    auto& gone = add_v2_sensor("2002");
    auto& other = add_v2_sensor("2003");
    wmtk_sensor_device_handle_t* h = open(0);
    ASSERT_EQ(h->dock_id, 2002u);
    h->monitor_v2_handle.is_streaming_flag = 1;
    gone.unplug();
    // Once unplugged, the streaming link's flush fails, so the close fails and the USB handle
    // stays open.
    ASSERT_NE(wmtk_sensor_close(h), 0);
    ASSERT_EQ(gone.open_handles(), 1);

    // With index 0 the reopen lands on sensor 2003. It clears the streaming flag and releases
    // everything held on the unplugged sensor.
    EXPECT_EQ(wmtk_sensor_open(h, 0), 0);
    EXPECT_EQ(h->dock_id, 2003u);
    EXPECT_EQ(h->monitor_v2_handle.is_streaming_flag, 0);
    EXPECT_EQ(gone.open_handles(), 0);
    EXPECT_TRUE(gone.claimed_interfaces().empty());
    EXPECT_EQ(other.open_handles(), 1);
    EXPECT_EQ(other.claimed_interfaces(), (std::vector<int>{0}));
}

TEST_F(DockTest, FailedOpenLeavesTheHandleClosedAndNothingClaimed) {
    auto& dock = add_dock();
    // Three stalls make the sub-version read fail with the pipe error. The handle is left unknown,
    // and index 1 does not exist.
    dock.faults().control_stalls = 3;  // the sub-version read fails
    wmtk_device_handle_t h = wmtk_sensor_allocate_handle();
    handles_.push_back(h);
    EXPECT_EQ(wmtk_sensor_open(h, 0), WMTK_LIBUSB_ERROR_PIPE);
    EXPECT_EQ(wmtk_get_ds_handle(h)->handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(dock.open_handles(), 0);
    EXPECT_EQ(wmtk_sensor_open(h, 1), WMTK_DEVICE_NOT_FOUND);
}

TEST_F(DockTest, EchoedSendWaitsForTheBytesToBeClockedOut) {
    auto& dock = add_dock();
    dock.state().link_rate = 57600;  // echoes are back long before the kit looks for them
    wmtk_sensor_device_handle_t* h = open();
    const Bytes frame{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint64_t start = bus().now_us();
    EXPECT_EQ(wmtk_sensor_send_binary(h, frame.data(), 10, true), 0);
    // 10 bytes at 9600 baud take 10416 us; the kit's sleep has millisecond granularity.
    EXPECT_GE(bus().now_us() - start, 10000u);
    EXPECT_LT(bus().now_us() - start, 11000u);
    EXPECT_EQ(dock.docked_sensor()->received(), frame);
    // The sensor received the frame, and its echo came back on the sensor-in endpoint.
    EXPECT_EQ(dock.in_bytes(WMTK_DS_EP_SENSOR_IN), frame);
}

TEST_F(DockTest, SendWithoutHalfDuplexReadsNoEcho) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    const size_t reads = transfers(dock, TransferKind::BulkIn, 0x8F).size();
    const uint8_t b[3] = {7, 8, 9};
    EXPECT_EQ(wmtk_sensor_send_binary(h, b, 3, false), 0);
    EXPECT_EQ(wmtk_sensor_transmit_byte(h, 7, false), 0);
    // Without half duplex, no bulk reads are made on 0x8F.
    EXPECT_EQ(transfers(dock, TransferKind::BulkIn, 0x8F).size(), reads);
}

TEST_F(DockTest, EchoFaults) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    const uint8_t frame[6] = {1, 2, 3, 4, 5, 6};

    // The echo of byte 4 (0x5) comes back wrong, which gives a collision error and a log line with
    // both bytes and the index.
    dock.link_faults().wrong_echo_at = 4;
    EXPECT_EQ(wmtk_sensor_send_binary(h, frame, 6, true), WMTK_DEVICE_TX_RX_COLLISION_ERROR);
    EXPECT_NE(log_text().find("Tried to transmit byte 0x5, but read back non-equal byte 0xFA, i=4"), std::string::npos);

    // The purge clears leftover echoes so the next fault starts from an empty buffer.
    ASSERT_EQ(wmtk_sensor_purge_receive_buffer(h, false, true, false), 0);
    dock.link_faults().dropped_echoes = 1;
    EXPECT_EQ(wmtk_sensor_send_binary(h, frame, 6, true), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    dock.link_faults().dropped_echoes = 1;
    EXPECT_EQ(wmtk_sensor_transmit_byte(h, 0x55, true), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    // Each injected fault applies to a single send, so the transmit after the collision succeeds.
    dock.link_faults().wrong_echo_at = 0;
    EXPECT_EQ(wmtk_sensor_transmit_byte(h, 0x55, true), WMTK_DEVICE_TX_RX_COLLISION_ERROR);
    EXPECT_EQ(wmtk_sensor_transmit_byte(h, 0x55, true), 0);

    uint8_t byte = 0;
    // Nothing is queued, so the byte read times out and the 50 ms line read gives the dock
    // timeout. After the unplug the read reports that the device is gone.
    EXPECT_EQ(wmtk_sensor_read_byte(h, &byte), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    char line[32];
    EXPECT_EQ(wmtk_readline_dockingstation(h, line, sizeof line, 50), WMTK_DOCK_READ_TIMEOUT_ERROR);
    dock.unplug();
    EXPECT_EQ(wmtk_sensor_read_byte(h, &byte), WMTK_DOCK_LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(DockTest, LinkOffForwardsNothing) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    dock.state().link_rate = 0;
    const uint8_t b[2] = {1, 2};
    // A link rate of 0 forwards nothing to the sensor, so the echo read times out.
    EXPECT_EQ(wmtk_sensor_send_binary(h, b, 2, true), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    EXPECT_TRUE(dock.docked_sensor()->received().empty());
}

TEST_F(DockTest, SensorPathPurgeDropsWhatTheKitAlreadyFetched) {
    // The purge must work at both sub-versions. It drops the bytes already fetched into the host
    // ring buffer as well as the byte still queued in the station.
    for (uint64_t subversion : {2u, 3u}) {
        wmtk::emu::Bus local;
        auto config = DockingStationV1Firmware::defaults();
        auto& dock = local.add<DockingStationV1Firmware>(config);
        dock.state().protocol_subversion = subversion;
        wmtk_sensor_device_handle_t* h = open();
        const char stale[] = {'\x11', '\x22', '\x33'};
        ASSERT_EQ(wmtk_ring_buffer_enqueue(&h->ep_ds_vesk_in_buffer.ring_buffer, stale, 3), 0);
        dock.deliver_in(WMTK_DS_EP_SENSOR_IN, Bytes{0x44});
        EXPECT_EQ(wmtk_sensor_purge_receive_buffer(h, false, true, false), 0);
        uint32_t left = 1;
        EXPECT_EQ(wmtk_usb_get_data_available_in_host_buffer(&h->ep_ds_vesk_in_buffer, &left), WMTK_OK);
        EXPECT_EQ(left, 0u) << "sub-version " << subversion;
        EXPECT_EQ(dock.queued_in(WMTK_DS_EP_SENSOR_IN), 0u) << "sub-version " << subversion;
        uint8_t byte = 0;
        EXPECT_EQ(wmtk_sensor_read_byte(h, &byte), WMTK_MONITOR_READ_TIMEOUT_ERROR);
        wmtk_sensor_close_and_free(h);
        handles_.clear();
        wmtk_usb_exit();
    }
}

TEST_F(DockTest, TextCommandReadsItsLinesIntoTheBuffer) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    char out[64];
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "mode\n", out, sizeof out, 2, 2000), 0);
    // Two reply lines are read, each stripped of its carriage return.
    EXPECT_STREQ(out, "firmware\nOK\n");

    // Only the command is sent for 0 lines.
    const size_t reads = transfers(dock, TransferKind::BulkIn, 0x8B).size();
    // With 0 lines, no reads are made on 0x8B. The station records the command without its
    // newline.
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "resetintonothing\n", out, sizeof out, 0, 2000), 0);
    EXPECT_EQ(transfers(dock, TransferKind::BulkIn, 0x8B).size(), reads);
    EXPECT_EQ(dock.text_commands().back(), "resetintonothing");
}

TEST_F(DockTest, TextCommandThatDoesNotFitGives9) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    dock.override_text_reply("version", "12345678901234\r\nOK\r\n");
    char out[16];
    // "12345678901234\n" takes 15 characters and the terminator the 16th, so "OK\n" does not fit.
    // The call fails but keeps the line that fit.
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "version\n", out, sizeof out, 2, 2000), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_STREQ(out, "12345678901234\n");

    // No room for even one character: refused before anything is sent or read.
    const Bytes sent = dock.out_bytes(WMTK_DS_EP_TEXT_OUT);
    // A size of 1 leaves room only for the terminator, so both calls are refused before any I/O. A
    // size of 0 is an invalid parameter.
    char tiny[1];
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "mode\n", tiny, 1, 1, 2000), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(wmtk_readline_dockingstation(h, tiny, 1, 2000), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(wmtk_readline_dockingstation(h, tiny, 0, 2000), WMTK_INVALID_PARAM);
    EXPECT_EQ(dock.out_bytes(WMTK_DS_EP_TEXT_OUT), sent);
}

TEST_F(DockTest, TextCommandNeedsAnOpenFirstGenerationHandle) {
    add_v2_sensor();
    wmtk_sensor_device_handle_t* h = open();
    char out[64];
    // The text channel exists only on first-generation handles. After the close the version is
    // unknown, and the raw send fails its null check on h->devh, which is logged.
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "mode\n", out, sizeof out, 2, 2000), WMTK_UNSUPPORTED_COMMAND);
    wmtk_sensor_close(h);
    EXPECT_EQ(wmtk_send_dockingstation_cmd(h, "mode\n", out, sizeof out, 2, 2000), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_dockingstation_send_data(h, reinterpret_cast<const uint8_t*>("x"), 1, 100),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log_text().find("h->devh"), std::string::npos);
}

}  // namespace
}  // namespace wmtk::dstest
