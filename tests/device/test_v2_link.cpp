// The second-generation link: open, close, the engines, flush and echo synchronisation.
#include <string>
#include <vector>

#include "test_v2_fixture.h"

namespace wmtk::v2test {
namespace {

using Link = V2Test;

// Opening a sensor flushes, sends a bare CR, flushes twice, and then runs an echo of a number.
// After that it reads the structure sum and the firmware version.
TEST_F(Link, OpenSendsFlushNewlineEchoAndTheTwoQueries) {
    auto& sensor = add_sensor();
    sensor.firmware().set("DEVICE_DATA_FIRMWARE_VERSION", "20210304050607");
    ASSERT_EQ(wmtk_v2_monitor_open(link(), 0), 0);

    ASSERT_FALSE(sensor.firmware().commands().empty());
    const auto& echo = sensor.firmware().commands().front();
    ASSERT_EQ(echo.line, "echo");
    // The echoed number is taken from what the firmware received, since the library chooses it.
    const std::string n = echo.args.at(0);
    const std::vector<std::string> expected = {
        "IN",  // flush
        "OUT:\r",
        "IN",  // two flushes before the echo
        "IN",
        "OUT:echo\r" + n + "\r",
        "IN:" + n + "\r\nOK\r\n",
        "OUT:get DEVICE_DATA_STRUCTURE_SUM\r\n",
        "IN:1986477273\r\nOK\r\n",
        "OUT:get DEVICE_DATA_FIRMWARE_VERSION\r\n",
        "IN:20210304050607\r\nOK\r\n",
    };
    EXPECT_EQ(steps(), expected);
    EXPECT_NE(link()->devh, nullptr);
    EXPECT_EQ(link()->structure_sum, 1986477273u);
    EXPECT_EQ(link()->host_structure_sum, 1986477273u);
    // The version is read as 64-bit; 20210304050607 would not fit in 32 bits.
    EXPECT_EQ(link()->firmware_version, 20210304050607ull);
    EXPECT_EQ(wmtk_v2_check_structure_sum(link()), 0);
}

TEST_F(Link, ProtocolVersionIsReadAtOpenAndAFailureToReadItEndsTheOpen) {
    auto& sensor = add_sensor();
    sensor.mutable_config().device_protocol = 3;
    // Counts descriptor reads during one open, so a second open can fail exactly on its last read,
    // the protocol-version read.
    const int before = bus().calls("libusb_get_device_descriptor");
    ASSERT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
    EXPECT_EQ(link()->usb_protocol_version, 3);
    const int reads = bus().calls("libusb_get_device_descriptor") - before;
    ASSERT_EQ(wmtk_v2_monitor_close(link()), 0);

    // The open's last descriptor read is the protocol version's.
    bus().at_call("libusb_get_device_descriptor", reads, [&] { sensor.faults().descriptor_failures = 1; });
    const size_t commands = sensor.firmware().commands().size();
    // The failed read ends the open with the libusb I/O error, number 2001 in the log.
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), WMTK_LIBUSB_ERROR_IO);
    EXPECT_NE(log_text().find("Unable to get usb protocol version from V2 monitor, 2001 WMTK_LIBUSB_ERROR_IO"),
              std::string::npos);
    // The echo ran, the queries did not, and nothing is left claimed.
    ASSERT_EQ(sensor.firmware().commands().size(), commands + 1);
    EXPECT_EQ(sensor.firmware().commands().back().line, "echo");
    EXPECT_EQ(link()->devh, nullptr);
    EXPECT_EQ(bus().claimed_interfaces(), 0);
    EXPECT_EQ(bus().open_handles(), 0);
}

TEST_F(Link, EchoSendFailureEndsTheSynchronisationAtOnce) {
    auto& sensor = add_sensor();
    open_sensor();
    // Every send on OUT endpoint 0x01 times out. The setting is cleared again afterwards so the
    // close in TearDown can send.
    sensor.faults().ep(0x01).timeouts = wmtk::emu::kAlways;
    EXPECT_EQ(wmtk_v2_sync_protocol(link()), WMTK_LIBUSB_ERROR_TIMEOUT);
    sensor.faults().ep(0x01).timeouts = 0;
    int flush_reads = 0;
    for (const std::string& step : steps()) flush_reads += step == "IN" ? 1 : 0;
    // Exactly two flush reads means the echo was tried once and not repeated after the failed
    // send.
    EXPECT_EQ(flush_reads, 2);  // the one try's two flushes, no second try
    EXPECT_NE(log_text().find("Failed to run send command, 'echo\r"), std::string::npos);
}

TEST_F(Link, AccessPointOpensByItsProductId) {
    add_sensor();
    auto& ap = add_access_point();
    // With a sensor also present, the access-point open picks the access point and claims only its
    // interface 0.
    ASSERT_EQ(wmtk_v2_accesspoint_open(link(), 0), 0);
    EXPECT_EQ(ap.claimed_interfaces(), std::vector<int>{0});
}

TEST_F(Link, DifferentStructureSumOpensAndTheCheckGives59) {
    auto& sensor = add_sensor();
    sensor.firmware().set("DEVICE_DATA_STRUCTURE_SUM", "12345");
    // A mismatched sum does not stop the open; only the explicit check reports it, with 59 and a
    // log line.
    ASSERT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
    EXPECT_EQ(link()->structure_sum, 12345u);
    EXPECT_EQ(wmtk_v2_check_structure_sum(link()), 59);
    EXPECT_NE(log_text().find("Firmware and host library structure checksums mismatching, 12345 != 1986477273, "
                              "cannot guarantee correct protocol behavior."),
              std::string::npos);
}

TEST_F(Link, TenStaleEchoesGive74AndLeaveNothingClaimed) {
    auto& sensor = add_sensor();
    // Ten echo replies carry the wrong number. Ten echoes sent before giving up with 74 shows the
    // limit is ten attempts.
    sensor.firmware().override_reply("echo", "12345\r\nOK\r\n", 10);
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), 74);
    EXPECT_EQ(link()->devh, nullptr);
    EXPECT_EQ(bus().claimed_interfaces(), 0);
    EXPECT_EQ(bus().open_handles(), 0);
    int echoes = 0;
    for (const auto& c : sensor.firmware().commands()) echoes += c.line == "echo" ? 1 : 0;
    EXPECT_EQ(echoes, 10);
    // The interface was given back: the next open claims it again.
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
}

// One stale echo reply is absorbed by the next attempt.
TEST_F(Link, EchoSucceedsAfterAStaleReply) {
    auto& sensor = add_sensor();
    sensor.firmware().override_reply("echo", "999\r\nOK\r\n", 1);
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
}

TEST_F(Link, FlushErrorDuringOpenIsReturnedAndReleasesTheDevice) {
    auto& sensor = add_sensor();
    // Unplugging the sensor at the bulk transfer chosen by at_call makes the open's flush fail.
    // That error comes back and everything is released.
    bus().at_call("libusb_bulk_transfer", 1, [&] { sensor.unplug(); });
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), WMTK_LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(link()->devh, nullptr);
    EXPECT_EQ(bus().claimed_interfaces(), 0);
    EXPECT_EQ(bus().open_handles(), 0);
}

TEST_F(Link, FailedQueryAtOpenReleasesTheClaim) {
    auto& sensor = add_sensor();
    // A refused query at open fails the open with a response error and releases the interface and
    // handle.
    sensor.firmware().refuse("get DEVICE_DATA_FIRMWARE_VERSION", "ERROR");
    EXPECT_EQ(wmtk_v2_monitor_open(link(), 0), WMTK_DEVICE_RESPONSE_ERROR);
    EXPECT_EQ(bus().claimed_interfaces(), 0);
    EXPECT_EQ(bus().open_handles(), 0);
}

TEST_F(Link, QueryStoresIntoTheFirstDestinationGiven) {
    auto& sensor = add_sensor();
    open_sensor();
    sensor.firmware().set("TIMEZONE_OFFSET", "-8");
    sensor.firmware().set("LABEL_0", "abc");
    int32_t i32 = 1;
    int64_t i64 = 1;
    uint32_t u32 = 1;
    // The first non-null destination wins: i32 receives -8 and i64 keeps its 1. With i32 null, i64
    // receives the value instead.
    EXPECT_EQ(wmtk_v2_get_cmd_int(link(), "TIMEZONE_OFFSET", &i32, &i64, true), 0);
    EXPECT_EQ(i32, -8);
    EXPECT_EQ(i64, 1);
    EXPECT_EQ(wmtk_v2_get_cmd_int(link(), "TIMEZONE_OFFSET", nullptr, &i64, true), 0);
    EXPECT_EQ(i64, -8);
    // Letters as the value: 0 and success.
    EXPECT_EQ(wmtk_v2_get_cmd(link(), "LABEL_0", &u32, nullptr, nullptr, 0, true), 0);
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(sent(), "get TIMEZONE_OFFSET\r\nget TIMEZONE_OFFSET\r\nget LABEL_0\r\n");
}

TEST_F(Link, RefusedQueryIsRetriedOnceAfterAFlushAndGives18) {
    auto& sensor = add_sensor();
    open_sensor();
    sensor.firmware().refuse("get OUTPUT_RATE", "ERROR busy");
    uint32_t value = 0;
    EXPECT_EQ(wmtk_v2_get_cmd(link(), "OUTPUT_RATE", &value, nullptr, nullptr, 0, true), 18);
    // The refusal is read, the input is flushed (the bare "IN"), and the query is resent once
    // before 18 is returned.
    const std::vector<std::string> expected = {"OUT:get OUTPUT_RATE\r\n", "IN:100\r\nERROR busy\r\n", "IN",
                                               "OUT:get OUTPUT_RATE\r\n", "IN:100\r\nERROR busy\r\n"};
    EXPECT_EQ(steps(), expected);
    EXPECT_NE(log_text().find("Failed to run get command, 'OUTPUT_RATE', 'ERROR busy'"), std::string::npos);

    // A refusal that happens once is cured by the retry.
    sensor.firmware().refuse("get ENABLE_GYRO", "ERROR busy", 1);
    EXPECT_EQ(wmtk_v2_get_cmd(link(), "ENABLE_GYRO", &value, nullptr, nullptr, 0, true), 0);
}

TEST_F(Link, MissingReplyLineCostsTheByteReadTimeOut) {
    auto& sensor = add_sensor();
    open_sensor();
    sensor.firmware().override_reply("get OUTPUT_RATE", "");
    uint32_t value = 0;
    // The emulated clock makes the wait exact. A missing reply line costs about 5000 ms, bounded
    // here between 5000 and 5300.
    const uint64_t start = now_ms();
    EXPECT_EQ(wmtk_v2_get_cmd3(link(), "OUTPUT_RATE", &value, nullptr, nullptr, nullptr, nullptr, 0, true, false),
              WMTK_READ_TIMEOUT_ERROR);
    const uint64_t took = now_ms() - start;
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5300u);
}

TEST_F(Link, SingleErrorLineTimesOutOnTheClosingLineAndIsRetried) {
    add_sensor();
    open_sensor();
    uint32_t value = 7;
    // The firmware answers an unknown name with a single error line. The reader's wait for a
    // second line times out, the query is sent again, and the value destination is set to 0.
    EXPECT_EQ(wmtk_v2_get_cmd(link(), "NO_SUCH_NAME", &value, nullptr, nullptr, 0, true), WMTK_READ_TIMEOUT_ERROR);
    EXPECT_EQ(sent(), "get NO_SUCH_NAME\r\nget NO_SUCH_NAME\r\n");
    EXPECT_EQ(value, 0u);
}

TEST_F(Link, StringDestinationsAreCutToTheirLength) {
    auto& sensor = add_sensor();
    open_sensor();
    struct Case {
        size_t value_length;
        int dest_length;
        size_t expected;
    };
    // Up to 512 bytes the line goes through the 512-byte line buffer; a longer destination
    // receives the line directly.
    for (const Case c : {Case{300, 8, 7}, Case{509, 512, 509}, Case{300, 512, 300}, Case{600, 1000, 600}}) {
        SCOPED_TRACE(c.dest_length);
        const std::string value(c.value_length, 'v');
        sensor.firmware().override_reply("get LOCATION", value + "\r\nOK\r\n", 1);
        std::vector<char> dest(static_cast<size_t>(c.dest_length), 'x');
        EXPECT_EQ(wmtk_v2_get_cmd(link(), "LOCATION", nullptr, nullptr, dest.data(), c.dest_length, true), 0);
        EXPECT_EQ(std::string(dest.data()), value.substr(0, c.expected));
    }
    char one[1] = {'x'};
    // A zero-length destination gives 1 and leaves the byte untouched.
    EXPECT_EQ(wmtk_v2_get_cmd3(link(), "LOCATION", nullptr, nullptr, nullptr, nullptr, one, 0, true, false), 1);
    EXPECT_EQ(one[0], 'x');
}

TEST_F(Link, ActionWithoutReplyDoesNotRead) {
    auto& sensor = add_sensor();
    open_sensor();
    EXPECT_EQ(wmtk_v2_cmd_no_response_data2(link(), "halt\r", false, false), 0);
    EXPECT_EQ(steps(), std::vector<std::string>{"OUT:halt\r"});
    // Because the action does not read, the device's OK stays queued on IN endpoint 0x81.
    EXPECT_GT(sensor.queued_in(0x81), 0u);  // the device's "OK" is left for the next flush
}

TEST_F(Link, ActionEngineExpectsOkAndRetriesARefusal) {
    auto& sensor = add_sensor();
    open_sensor();
    EXPECT_EQ(wmtk_v2_cmd_no_response_data(link(), "halt\r", true), 0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"OUT:halt\r", "IN:OK\r\n"}));

    bus().clear_transcript();
    // Any reply other than OK is a refusal. The command is resent once after a flush, and then 18
    // is returned.
    sensor.firmware().refuse("standby", "NOPE");
    EXPECT_EQ(wmtk_v2_cmd_no_response_data(link(), "standby\r", true), 18);
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"OUT:standby\r", "IN:NOPE\r\n", "IN", "OUT:standby\r", "IN:NOPE\r\n"}));
}

TEST_F(Link, CloseOfAClosedLinkAndOfAnOpenOne) {
    add_sensor();
    // Closing a link that was never opened still returns 0.
    EXPECT_EQ(wmtk_v2_monitor_close(link()), 0);
    open_sensor();
    EXPECT_EQ(wmtk_v2_monitor_close(link()), 0);
    EXPECT_EQ(link()->devh, nullptr);
    EXPECT_TRUE(steps().empty());  // nothing is sent when the link does not stream
    EXPECT_EQ(bus().claimed_interfaces(), 0);
}

TEST_F(Link, ClosingAStreamingLinkStopsTheStream) {
    auto& ap = add_access_point();
    open_access_point();
    ASSERT_EQ(wmtk_v2_cmd_no_response_data2(link(), "streamb\r", false, false), 0);
    // The raw command does not set the streaming flag, so the test sets it so close knows to stop
    // the stream.
    link()->is_streaming_flag = 1;
    bus().run_for(50'000);
    EXPECT_TRUE(ap.firmware().streaming());

    EXPECT_EQ(wmtk_v2_monitor_close(link()), 0);
    EXPECT_FALSE(ap.firmware().streaming());
    EXPECT_EQ(link()->is_streaming_flag, 0);
    // The close sent only the stop, "s\r", after the test's own start command.
    EXPECT_EQ(sent(), "streamb\rs\r");
    EXPECT_EQ(bus().claimed_interfaces(), 0);
}

TEST_F(Link, StopIgnoredByTheDeviceFailsAndKeepsTheFlag) {
    auto& ap = add_access_point();
    open_access_point();
    // The firmware ignores stop requests, so wmtk_v2_stop_streaming waits out its limit of 5 to 6
    // seconds of emulated time.
    ap.firmware().set_ignore_stop(true);
    ASSERT_EQ(wmtk_v2_cmd_no_response_data2(link(), "streamb\r", false, false), 0);
    link()->is_streaming_flag = 1;

    const uint64_t start = now_ms();
    EXPECT_EQ(wmtk_v2_stop_streaming(link()), WMTK_COMMUNICATIONS_ERROR);
    EXPECT_EQ(link()->is_streaming_flag, 1);
    EXPECT_GE(now_ms() - start, 5000u);
    EXPECT_LT(now_ms() - start, 6000u);

    // The explicit limits still end quietly while data flows.
    EXPECT_EQ(wmtk_v2_flush2(link(), 100), 0);

    // Closing logs the failed stop and closes anyway.
    EXPECT_EQ(wmtk_v2_monitor_close(link()), 0);
    EXPECT_NE(log_text().find("Unable to stop streaming when closing V2 handle...r=10"), std::string::npos);
    EXPECT_EQ(link()->devh, nullptr);
}

// The 8-byte payload is little-endian both ways. 0x0102030405060708 goes out as bytes 8 down to 1,
// and reply bytes 1 to 8 read back as 0x0807060504030201.
TEST_F(Link, ControlRequestsCarryAnEightBytePayload) {
    auto& ap = add_access_point();
    open_access_point();
    ap.set_control_handler([](wmtk::emu::Device&, const wmtk::emu::ControlRequest& rq) {
        if (rq.request == WMTK_V2_CONTROL_TRANSFER_GET_INPUT_PIN) {
            return wmtk::emu::ControlReply::ok({1, 2, 3, 4, 5, 6, 7, 8});
        }
        return wmtk::emu::ControlReply::ok();
    });
    EXPECT_EQ(wmtk_v2_control_out_transfer(link(), WMTK_V2_CONTROL_TRANSFER_SET_MINIMUM_SYNC_VALUE, 3,
                                           0x0102030405060708ull, 4),
              0);
    uint64_t value = 0;
    EXPECT_EQ(wmtk_v2_control_in_transfer(link(), WMTK_V2_CONTROL_TRANSFER_GET_INPUT_PIN, &value), 0);
    EXPECT_EQ(value, 0x0807060504030201ull);
    const auto requests = ap.control_requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& out = requests[requests.size() - 2];
    EXPECT_EQ(out.request, WMTK_V2_CONTROL_TRANSFER_SET_MINIMUM_SYNC_VALUE);
    EXPECT_EQ(out.value, 3);
    EXPECT_EQ(out.index, 4);
    EXPECT_EQ(out.data, (wmtk::emu::Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // A null destination gives 33.
    EXPECT_EQ(wmtk_v2_control_in_transfer(link(), 66, nullptr), 33);
}

// Each entry point rejects a null handle, name or command text with 33.
TEST_F(Link, NullArgumentsGive33) {
    EXPECT_EQ(wmtk_v2_monitor_handle_init(nullptr), 33);
    EXPECT_EQ(wmtk_v2_device_open(nullptr, 5, 0), 33);
    EXPECT_EQ(wmtk_v2_monitor_close(nullptr), 33);
    EXPECT_EQ(wmtk_v2_get_cmd3(link(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, true, false), 33);
    EXPECT_EQ(wmtk_v2_cmd_no_response_data2(link(), nullptr, true, false), 33);
    EXPECT_EQ(wmtk_v2_check_structure_sum(nullptr), 33);
}

}  // namespace
}  // namespace wmtk::v2test
