// Docking station operations against the emulated station: sub-version gates, the sensor-link rate
// change, the version policy, the case id, station information, resets and modes, and the answers
// the same operations give on a second-generation sensor handle.
#include <cstring>
#include <functional>
#include <string>

#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;
using Op = std::function<int(wmtk_sensor_device_handle_t*)>;

// Each row gives one gated operation and a station built with this protocol. The operation must be
// refused at the row's sub-version, and for protocol 2 it must be accepted one sub-version above.
struct GateCase {
    const char* name;
    uint8_t protocol;
    uint64_t subversion;  // the highest sub-version that is still refused
    Op op;
    const char* message;  // null: refused without a message
};

TEST_F(DockTest, FeaturesBelowTheirSubversionAreRefusedWithoutTraffic) {
    // These are statics so the lambdas in the table can write to them without captures.
    static uint32_t u32 = 0;
    static uint8_t case_id[16] = {};
    const GateCase cases[] = {
        {"usb_milli_volts", 2, 4, [](auto* h) { return wmtk_ds_get_usb_milli_volts(h, &u32); },
         "Getting usb/external power voltages from dock is not supported on usb sub protocol versions prior to 5\n"},
        {"external_milli_volts", 2, 4, [](auto* h) { return wmtk_ds_get_external_power_milli_volts(h, &u32); },
         "Getting usb/external power voltages from dock is not supported on usb sub protocol versions prior to 5\n"},
        {"power_source", 2, 4, [](auto* h) { return wmtk_ds_get_power_source(h, &u32); },
         "Getting power source from dock is not supported on usb sub protocol versions prior to 5\n"},
        {"monitor_present", 0, 0, [](auto* h) { return wmtk_ds_is_monitor_present(h, &u32); },
         "The request for getting is monitor present is not supported on dock protocol versions prior to 1\n"},
        {"forwarding", 2, 2, [](auto* h) { return wmtk_ds_is_monitor_data_forwarding_enabled(h, &u32); },
         "The request for getting data forwarding enabled flag from a dock is not supported on dock firmware usb "
         "protocol subversion prior to 3\n"},
        {"get_baud", 2, 9, [](auto* h) { return wmtk_ds_get_monitor_baud_rate(h, &u32); },
         "Getting monitor baud rate from dock is not supported on usb sub protocol versions prior to 10\n"},
        {"baud_done", 2, 9, [](auto* h) { return wmtk_ds_get_done_changing_monitor_baud_rate_flag(h, &u32); },
         "Getting done changing monitor baud rate flag from dock is not supported on usb sub protocol versions "
         "prior to 10\n"},
        {"set_baud", 2, 9, [](auto* h) { return wmtk_ds_set_monitor_baud_rate(h, 57600); },
         "Setting monitor baud rate from dock is not supported on usb sub protocol versions prior to 10\n"},
        {"monitor_tx_fifo", 2, 7, [](auto* h) { return wmtk_ds_get_monitor_tx_fifo_size(h, &u32); },
         "Retrieving the monitor tx_fifo size from a dock with usb subversion prior to 8 is not supported\n"},
        {"monitor_rx_fifo", 2, 7, [](auto* h) { return wmtk_ds_get_monitor_rx_fifo_size(h, &u32); },
         "Retrieving the monitor rx_fifo size from a dock with usb subversion prior to 8 is not supported\n"},
        {"command_tx_fifo", 2, 7, [](auto* h) { return wmtk_ds_get_command_tx_fifo_size(h, &u32); },
         "Retrieving the command tx_fifo size from a dock with usb subversion prior to 8 is not supported\n"},
        {"command_rx_fifo", 2, 7, [](auto* h) { return wmtk_ds_get_command_rx_fifo_size(h, &u32); },
         "Retrieving the command rx_fifo size from a dock with usb subversion prior to 8 is not supported\n"},
        {"set_ds_info", 2, 3, [](auto* h) { return wmtk_ds_set_ds_info(h, 1, 2, case_id, 3, 4, 5); },
         "Setting of DOCK info via USB sub protocol version prior to 4 is not supported\n"},
        {"poke", 2, 6, [](auto* h) { return wmtk_ds_poke(h, 0x100, 7); }, nullptr},
        {"reset_into_acm", 1, 0, [](auto* h) { return wmtk_ds_reset_into_acm(h); },
         "Resetting into a mode other then bootloader or firmware on this version of dock firmware is not "
         "supported\n"},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A bus local to this pass holds only the row's station. The pass closes and frees its
        // handle and calls wmtk_usb_exit, so the next row starts with nothing attached.
        wmtk::emu::Bus local;
        auto config = DockingStationV1Firmware::defaults();
        config.device_protocol = c.protocol;
        auto& dock = local.add<DockingStationV1Firmware>(config);
        dock.state().protocol_subversion = c.subversion;
        wmtk_sensor_device_handle_t* h = open();
        // The transcript and log sizes are taken before the call, so only what the refused call
        // produced is checked. An unchanged transcript means no transfer at all.
        const size_t before = dock.transcript().size();
        const size_t log_before = log_text().size();
        EXPECT_EQ(c.op(h), WMTK_UNSUPPORTED_COMMAND);
        EXPECT_EQ(dock.transcript().size(), before);
        // The messages end in "\n", so a match also shows that the whole line was written.
        const std::string log = log_text().substr(log_before);
        if (c.message != nullptr) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        // A refused operation leaves the handle open as a first-generation handle.
        EXPECT_EQ(h->handle_version, WMTK_V1_HANDLE);

        // One level up the feature is there.
        dock.state().protocol_subversion = c.subversion + 1;
        // The handle keeps the sub-version it read at open, so raising it in the emulated station
        // alone would not lift the gate; the handle's copy is raised too. Rows with protocol 0 or
        // 1 are gated on the protocol version, which this step does not change, so they are not
        // rechecked.
        if (c.protocol == 2) {
            h->usb_protocol_subversion = c.subversion + 1;
            // This checks only that the gate now passes. Any result other than the refusal code is
            // accepted.
            EXPECT_NE(c.op(h), WMTK_UNSUPPORTED_COMMAND);
        }
        wmtk_sensor_close_and_free(h);
        // The handle was freed on the line above. Clearing handles_ keeps TearDown from freeing it
        // a second time.
        handles_.clear();
        wmtk_usb_exit();
    }
}

TEST_F(DockTest, LinkRateChange) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    size_t from = dock.control_requests().size();
    // An unaccepted rate is rejected before any request reaches the station.
    EXPECT_EQ(wmtk_ds_set_monitor_baud_rate(h, 19200), WMTK_INVALID_PARAM);
    EXPECT_EQ(dock.control_requests().size(), from);

    // The station reports done on the third poll. The exchange is then one set request, three done
    // polls and one read-back, which makes five requests.
    dock.state().rate_done_after_polls = 3;
    EXPECT_EQ(wmtk_ds_set_monitor_baud_rate(h, 57600), 0);
    auto rq = requests_since(dock, from);
    ASSERT_EQ(rq.size(), 5u);
    EXPECT_FALSE(rq[0].device_to_host());
    EXPECT_EQ(rq[0].request, 3);
    // The rate travels as the request value divided by 100, so 57600 becomes 576. Index 101
    // carries the set, 102 the done poll and 100 the read-back, as the indices checked below show.
    EXPECT_EQ(rq[0].value, 576);
    EXPECT_EQ(rq[0].index, 101);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(rq[static_cast<size_t>(i)].index, 102);
    EXPECT_EQ(rq[4].index, 100);
    EXPECT_EQ(dock.state().link_rate, 57600u);
    EXPECT_NE(log_text().find("New baud rate is 57600, tried to set baud rate to 57600"), std::string::npos);

    // A done flag that never comes: 20 polls 100 ms apart, then the read-back and its status.
    dock.state().rate_done_after_polls = wmtk::emu::kNever;
    from = dock.control_requests().size();
    const uint64_t start = bus().now_us();
    // No control transfers are stalled, so every request the kit makes shows up in the count.
    dock.faults().control_stalls = 0;
    EXPECT_EQ(wmtk_ds_set_monitor_baud_rate(h, 9600), 0);
    rq = requests_since(dock, from);
    // 1 set, 20 polls and 1 read-back make 22 requests. Twenty polls 100 ms apart take at least 2
    // s of virtual time. The read-back still shows 57600, which is only logged, and the call
    // returns 0.
    ASSERT_EQ(rq.size(), 22u);
    EXPECT_EQ(rq[21].index, 100);
    EXPECT_GE(bus().now_us() - start, 2'000'000u);
    EXPECT_NE(log_text().find("New baud rate is 57600, tried to set baud rate to 9600"), std::string::npos);
}

TEST_F(DockTest, VersionPolicy) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    struct Case {
        uint64_t firmware;
        uint64_t minimum_host;
        uint64_t override_version;
        int expected;
    };
    // The rows show the defaults: firmware 20140421000000 is the lowest accepted. An override
    // raises that minimum to its own value. A station asking for a host library newer than
    // 20120510153441 gets the host-library error.
    const Case cases[] = {
        {20140421000000ull, 0, 0, 0},
        {20140420999999ull, 0, 0, WMTK_UNSUPPORTED_DOCKING_STATION_FIRMWARE_VERSION},
        {20140421000000ull, 0, 20150101000000ull, WMTK_UNSUPPORTED_DOCKING_STATION_FIRMWARE_VERSION},
        {20150101000000ull, 0, 20150101000000ull, 0},
        {20140421000000ull, 20120510153441ull, 0, 0},
        {20140421000000ull, 20120510153442ull, 0, WMTK_DOCK_UNSUPPORTED_HOST_LIBRARY_VERSION},
    };
    for (const Case& c : cases) {
        dock.state().firmware_version = c.firmware;
        dock.state().minimum_host_library_version = c.minimum_host;
        // All rows share one handle. The override set here is put back to 0 in TearDown.
        wmtk_ds_override_minimum_supported_version(c.override_version);
        EXPECT_EQ(wmtk_sensor_comm_channel_verify_supported_version(h), c.expected) << c.firmware;
    }
    EXPECT_NE(log_text().find("requires host library version 20120510153442 and this library version is only "
                              "20120510153441%\n"),
              std::string::npos);
}

TEST_F(DockTest, VersionFromTheTextOfAnOldStation) {
    // At protocol 0 and sub-version 0 the version comes from the station's text reply. A reply
    // that cannot be parsed gives a communications error, and the log shows the reply with its
    // carriage returns removed.
    auto& dock = add_dock(0, 0);
    wmtk_sensor_device_handle_t* h = open();
    dock.state().firmware_version = 20140501120000ull;
    uint64_t version = 0;
    EXPECT_EQ(wmtk_ds_get_firmware_version(h, &version), 0);
    EXPECT_EQ(version, 20140501120000ull);
    EXPECT_EQ(wmtk_sensor_comm_channel_verify_supported_version(h), 0);
    dock.override_text_reply("version", "unknown\r\nOK\r\n");
    EXPECT_EQ(wmtk_ds_get_firmware_version(h, &version), WMTK_COMMUNICATIONS_ERROR);
    EXPECT_NE(log_text().find("Unable to parse version string from dock: 'unknown\nOK\n'"), std::string::npos);
}

TEST_F(DockTest, CaseId) {
    // Sub-version 4 is the lowest at which the case id is read by request. At 3, set below on the
    // handle, the call returns an empty string and sends nothing.
    auto& dock = add_dock(2, 4);
    std::memcpy(dock.state().case_id.data(), "ABCDEFGHIJKLMNOP", 16);
    wmtk_sensor_device_handle_t* h = open();
    char id[32];
    // The buffer is filled with 'x' so that a missing terminator would show up in the string
    // comparisons.
    std::memset(id, 'x', sizeof id);
    // The buffer must hold all 16 characters plus a terminator, so 16 is refused and 17 is
    // accepted.
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, 16), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, 17), 0);
    EXPECT_STREQ(id, "ABCDEFGHIJKLMNOP");
    // With one half cut short, only the first 8 characters come back.
    dock.state().short_case_id_half = 1;
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, 17), 0);
    EXPECT_STREQ(id, "ABCDEFGH");
    h->usb_protocol_subversion = 3;
    const size_t before = dock.control_requests().size();
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, 17), 0);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(dock.control_requests().size(), before);
}

TEST_F(DockTest, StationInformationIsWrittenThenCommitted) {
    auto& dock = add_dock(2, 5);
    wmtk_sensor_device_handle_t* h = open();
    const uint8_t case_id[16] = {'C', 'A', 'S', 'E', '-', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X', 'Y'};
    const size_t from = dock.control_requests().size();
    const uint64_t start = bus().now_us();
    EXPECT_EQ(wmtk_ds_set_ds_info(h, 77, 5, case_id, 1, 2, 3), 0);
    auto rq = requests_since(dock, from);
    // Dock id, the two case id halves, the hardware version, then the commit and its result; no
    // LED calibration below sub-version 6.
    ASSERT_EQ(rq.size(), 6u);
    // The indices are: 0 for the dock id, 1 twice for the two case id halves, 2 for the hardware
    // version, then 0xFFFF for the commit and 0xFFFF again for reading its result.
    const uint16_t indices[] = {0, 1, 1, 2, 0xFFFF, 0xFFFF};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rq[i].index, indices[i]) << i;
    // The second half-write carries value 1 and case id bytes 8 to 15.
    EXPECT_EQ(rq[2].value, 1);
    EXPECT_EQ(rq[2].data, Bytes(case_id + 8, case_id + 16));
    EXPECT_TRUE(rq[5].device_to_host());
    // At least 1 s of virtual time passes before the commit result is read.
    EXPECT_GE(bus().now_us() - start, 1'000'000u);
    EXPECT_EQ(dock.state().dock_id, 77u);
    EXPECT_EQ(dock.state().hardware_version, 5u);

    // At sub-version 6 the LED calibration is written as well, so this attempt makes 9 requests. A
    // commit result of 4 turns into a communications error, and the emulated station keeps dock id
    // 77.
    h->usb_protocol_subversion = 6;
    dock.state().commit_result = 4;
    EXPECT_EQ(wmtk_ds_set_ds_info(h, 78, 5, case_id, 1, 2, 3), WMTK_COMMUNICATIONS_ERROR);
    EXPECT_EQ(dock.state().dock_id, 77u);
    EXPECT_EQ(requests_since(dock, from + 6).size(), 9u);
    EXPECT_NE(log_text().find("Failed to set Dock device information, code = 4"), std::string::npos);
}

TEST_F(DockTest, ResetIntoFirmwareClosesTheHandleAndWaits) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    const uint64_t start = bus().now_us();
    const size_t from = dock.control_requests().size();
    EXPECT_EQ(wmtk_ds_reset_into_firmware(h), 0);
    // Exactly one request, 15 with value 1, starts the reset into firmware.
    const auto rq = requests_since(dock, from);
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(rq[0].request, 15);
    EXPECT_EQ(rq[0].value, 1);
    // The call closes the handle itself, so its version becomes unknown and the station has no
    // open handles left.
    EXPECT_EQ(h->handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(dock.open_handles(), 0);
    // The call waits at least 12 s of virtual time for the station to come back.
    EXPECT_GE(bus().now_us() - start, 12'000'000u);
    EXPECT_EQ(dock.resets(), (std::vector<uint32_t>{1}));
    // run_for(0) lets the bus handle the re-attach, after which the same handle can be opened
    // again.
    bus().run_for(0);
    EXPECT_TRUE(dock.attached());
    EXPECT_EQ(wmtk_sensor_open(h, 0), 0);
}

TEST_F(DockTest, OldStationsResetThroughTheirTextChannel) {
    // At protocol 1 the reset goes out as a text command, and the recorded command is free of its
    // line ending. The handle is closed, as with the request form.
    auto& dock = add_dock(1, 0);
    wmtk_sensor_device_handle_t* h = open();
    EXPECT_EQ(wmtk_ds_reset_into_bootloader(h), 0);
    EXPECT_EQ(dock.text_commands().back(), "resetintobootloader");
    EXPECT_EQ(dock.resets(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(h->handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
}

TEST_F(DockTest, ModeAnswers) {
    auto& dock = add_dock();
    wmtk_sensor_device_handle_t* h = open();
    const std::pair<uint32_t, int> answers[] = {
        {1, WMTK_BOOTLOADER}, {2, WMTK_FIRMWARE}, {7, WMTK_INITIALIZATION_ERROR}};
    // Answers 1 and 2 map to bootloader and firmware. Any other answer gives
    // WMTK_INITIALIZATION_ERROR and a log line naming the answer.
    for (const auto& [answer, mode] : answers) {
        dock.state().mode = answer;
        EXPECT_EQ(wmtk_ds_get_mode(h), mode) << answer;
    }
    EXPECT_NE(log_text().find("Unknown dockingstation mode, 7"), std::string::npos);

    // At sub-version 1 the mode is read through the text channel, and both mode calls give the
    // same answer. A reply that cannot be understood gives WMTK_INITIALIZATION_ERROR, with the
    // reply logged without its carriage returns.
    h->usb_protocol_subversion = 1;  // the text query
    dock.state().mode = 1;
    EXPECT_EQ(wmtk_ds_get_mode(h), WMTK_BOOTLOADER);
    EXPECT_EQ(wmtk_get_ds_mode(h), WMTK_BOOTLOADER);
    dock.override_text_reply("mode", "busy\r\nOK\r\n");
    EXPECT_EQ(wmtk_ds_get_mode(h), WMTK_INITIALIZATION_ERROR);
    EXPECT_NE(log_text().find("Unable to determine mode of docking station, response is 'busy\nOK\n'"),
              std::string::npos);
}

TEST_F(DockTest, QueriesOfAStation) {
    auto& dock = add_dock(2, 10, 3, "31337");
    dock.state().fifo_sizes = {1, 2, 3, 4};
    wmtk_sensor_device_handle_t* h = open();
    uint32_t v = 0;
    uint64_t v64 = 0;
    EXPECT_EQ(wmtk_ds_get_serial(h, &v), 0);
    // The serial is the station's serial string "31337" turned into a number.
    EXPECT_EQ(v, 31337u);
    int index = -1;
    EXPECT_EQ(wmtk_ds_get_index_by_serial_number(31337, &index), 0);
    EXPECT_EQ(index, 0);
    // Looking up an unknown serial gives WMTK_DEVICE_NOT_FOUND, and a negative index is rejected
    // as an invalid parameter.
    EXPECT_EQ(wmtk_ds_get_index_by_serial_number(1, &index), WMTK_DEVICE_NOT_FOUND);
    EXPECT_EQ(wmtk_ds_get_serial_number_by_index(-1, &v), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ds_get_protocol_subversion(h, &v64), 0);
    EXPECT_EQ(v64, 10u);
    EXPECT_EQ(wmtk_ds_get_hardware_version(h, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(wmtk_ds_get_firmware_version(h, &v64), 0);
    EXPECT_EQ(v64, 20140421000000ull);
    EXPECT_EQ(wmtk_ds_get_docked_module_id(h, &v), 0);
    EXPECT_EQ(v, 4321u);
    EXPECT_EQ(wmtk_ds_get_power_source(h, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(wmtk_ds_get_external_power_milli_volts(h, &v), 0);
    EXPECT_EQ(v, 12000u);
    EXPECT_EQ(wmtk_ds_get_command_rx_fifo_size(h, &v), 0);
    // fifo_sizes was set to {1, 2, 3, 4}, and the command receive size is the fourth entry.
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(wmtk_ds_poke(h, 0x2000, 9), 0);
    EXPECT_EQ(dock.state().pokes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 9}}));
    char text[64];
    EXPECT_EQ(wmtk_ds_get_version_string(h, text, sizeof text), 0);
    // The version string is the text reply with each "\r\n" cut to "\n". A buffer size of 0 is
    // rejected.
    EXPECT_STREQ(text, "20140421000000-dock\nOK\n");
    EXPECT_EQ(wmtk_ds_get_version_string(h, text, 0), WMTK_INVALID_PARAM);
    wmtk_sensor_close(h);
    // Once closed, the handle's version is unknown, so station queries give
    // WMTK_HANDLE_VERSION_UNKNOWN.
    EXPECT_EQ(wmtk_ds_get_power_source(h, &v), WMTK_HANDLE_VERSION_UNKNOWN);
}

TEST_F(DockTest, SecondGenerationHandleAnswers) {
    auto& sensor = add_v2_sensor("2002");
    ASSERT_TRUE(sensor.firmware().set("DEVICE_DATA_CASE_ID", "4200042"));
    wmtk_sensor_device_handle_t* h = open();
    // The calls below are answered on the host. The check after them shows that not one byte went
    // out on endpoint 0x01.
    const size_t sent_before = sensor.out_bytes(0x01).size();
    uint32_t v = 0;
    EXPECT_EQ(wmtk_ds_get_power_source(h, &v), 0);
    EXPECT_EQ(v, 3u);
    v = 0;
    EXPECT_EQ(wmtk_ds_is_monitor_present(h, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(wmtk_ds_get_mode(h), WMTK_FIRMWARE);
    // Of the two mode calls, only wmtk_ds_get_mode answers on a second-generation handle. Setting
    // the baud rate is accepted, but reading it back is not.
    EXPECT_EQ(wmtk_get_ds_mode(h), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_EQ(wmtk_ds_set_monitor_baud_rate(h, 57600), 0);
    EXPECT_EQ(wmtk_ds_sensor_verify_supported_version(h), 0);
    EXPECT_EQ(wmtk_ds_get_monitor_baud_rate(h, &v), WMTK_UNSUPPORTED_COMMAND);
    uint64_t v64 = 0;
    EXPECT_EQ(wmtk_ds_get_minimum_host_library_version(h, &v64), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(sensor.out_bytes(0x01).size(), sent_before);

    EXPECT_EQ(wmtk_ds_get_serial(h, &v), 0);
    EXPECT_EQ(v, 2002u);
    char id[32];
    // A size of 7 leaves no room for the terminator after "4200042".
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, 7), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ds_get_case_id(h, id, sizeof id), 0);
    EXPECT_STREQ(id, "4200042");

    struct Form {
        std::function<int(wmtk_device_handle_t)> call;
        const char* text;
    };
    // Each command goes to the sensor as text ending in "\r". The bytes added to endpoint 0x01
    // must match that text exactly.
    const Form forms[] = {
        {[](wmtk_device_handle_t d) { return wmtk_sensor_reset_config(d); }, "reset config\r"},
        {[](wmtk_device_handle_t d) { return wmtk_v2_data_error_mode(d, true); }, "error data enable\r"},
        {[](wmtk_device_handle_t d) { return wmtk_v2_data_error_mode(d, false); }, "error data disable\r"},
        {[](wmtk_device_handle_t d) { return wmtk_v2_clear_all_errors(d); }, "clear errors\r"},
    };
    for (const Form& f : forms) {
        const size_t before = sensor.out_bytes(0x01).size();
        EXPECT_EQ(f.call(h), 0) << f.text;
        const Bytes out = sensor.out_bytes(0x01);
        EXPECT_EQ(std::string(out.begin() + static_cast<long>(before), out.end()), f.text);
    }
    wmtk_sensor_close(h);
    // A closed handle gives WMTK_HANDLE_VERSION_UNKNOWN, and a handle marked first-generation
    // gives WMTK_NOT_V2_MONITOR_HANDLE. The version is put back so that TearDown sees a closed
    // handle.
    for (const Form& f : forms) EXPECT_EQ(f.call(h), WMTK_HANDLE_VERSION_UNKNOWN) << f.text;
    h->handle_version = WMTK_V1_HANDLE;
    for (const Form& f : forms) EXPECT_EQ(f.call(h), WMTK_NOT_V2_MONITOR_HANDLE) << f.text;
    h->handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_sensor_reset_config(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk::dstest
