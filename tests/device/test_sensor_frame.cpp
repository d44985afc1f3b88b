// The first-generation sensor command frame against the emulated station and sensor: frames on the
// wire, reply checks, retries with their purges, the reset path, and the name texts.
#include <cstring>

#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_unlock.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;

// Fixture that starts each test with one docking station carrying an emulated first-generation
// sensor and an open handle to it; run() sends one command through the transaction engine and
// leaves the parsed reply in response_.
class SensorFrameTest : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        dock_ = &add_dock_with_sensor();
        h_ = open();
    }
    SensorV1Firmware& sensor() { return sensor_of(*dock_); }
    int run(wmtk_sensor_cmd& cmd) { return wmtk_sensor_cmd_transaction(h_, &cmd, &response_); }
    // Zeroes the whole command, so payload bytes, payload_size and crc16 all start at 0, then sets
    // only the command number; each test fills in the payload fields it needs.
    static wmtk_sensor_cmd command(WMTK_Device_Cmd_Number number) {
        wmtk_sensor_cmd cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.cmd_number = static_cast<uint8_t>(number);
        return cmd;
    }

    DockingStationV1Firmware* dock_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
    wmtk_sensor_response response_{};
};

// Frames are checked byte for byte: three header bytes, the payload from byte 3 on, and a two-byte
// CRC at the end, so a command with no payload is 5 bytes and a one-byte payload makes 6.
TEST_F(SensorFrameTest, FramesOnTheWire) {
    auto ping = command(CMD_PING);
    ASSERT_EQ(run(ping), 0);
    EXPECT_EQ(sensor().frames().back(), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(+response_.response_data.in_uint8_t, 2);

    auto get = command(CMD_CONFIG_GET);
    // The configuration id becomes the single payload byte, seen as the fourth byte of the frame;
    // the 0x01 in the second byte matches that one-byte payload.
    get.payload.raw[0] = CONFIG_ENABLE_GYRO;
    ASSERT_EQ(run(get), 0);
    EXPECT_EQ(sensor().frames().back(), (Bytes{0x26, 0x01, 0x00, 0x01, 0xC6, 0x37}));

    auto id = command(CMD_DEVICE_ID);
    ASSERT_EQ(run(id), 0);
    EXPECT_EQ(sensor().frames().back(), (Bytes{0x10, 0x00, 0x00, 0x63, 0x43}));
    // The engine writes the CRC it computed back into the command: 0x4363 is the frame's last two
    // bytes 0x63, 0x43 read low byte first.
    EXPECT_EQ(+id.crc16, 0x4363);

    // The engine's own payload length wins over the caller's.
    const std::pair<WMTK_Device_Cmd_Number, uint16_t> forced[] = {
        {CMD_CONFIG_SET, 5}, {CMD_TIME_SET, 7}, {CMD_LED_PATTERN, 33}};
    // For these commands the caller's payload_size of 99 is replaced, so each frame is 5 plus the
    // forced length, for example 5 + 33 = 38 bytes for the LED pattern.
    for (const auto& [number, length] : forced) {
        auto cmd = command(number);
        cmd.payload_size = 99;
        cmd.payload.time_set.month = 1;
        cmd.payload.time_set.day = 1;
        EXPECT_EQ(run(cmd), 0) << number;
        EXPECT_EQ(+cmd.payload_size, length);
        EXPECT_EQ(sensor().frames().back().size(), 5u + length);
    }

    // Whatever the caller puts in the payload, the frame carries kWmtkSensorFlashUnlockCode in
    // bytes 3 to 10, and the emulated sensor marks its flash unlocked.
    auto unlock = command(CMD_UNLOCK_BOOTLOADER_FLASH);
    std::memcpy(unlock.payload.raw, "whatever", 8);
    EXPECT_EQ(run(unlock), 0);
    EXPECT_EQ(Bytes(sensor().frames().back().begin() + 3, sensor().frames().back().begin() + 11),
              wmtk::emu::bytes(kWmtkSensorFlashUnlockCode));
    EXPECT_TRUE(sensor().state().flash_unlocked);
}

// Reply codes 0 to 5 each map to their own status and any other code, here 9, to the generic
// WMTK_DEVICE_RESPONSE_ERROR; response_number keeps the raw code either way. The fault is set
// again on each pass, replacing the previous code.
TEST_F(SensorFrameTest, ResponseCodesBecomeStatuses) {
    const std::pair<int, int> cases[] = {{0, 0},
                                         {1, WMTK_DEVICE_RESPONSE_ERROR_CRC_ERROR},
                                         {2, WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND},
                                         {3, WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_SIZE},
                                         {4, WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_VALUE},
                                         {5, WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND},
                                         {9, WMTK_DEVICE_RESPONSE_ERROR}};
    for (const auto& [code, status] : cases) {
        sensor().fault(CMD_HALT).response_code = code;
        auto halt = command(CMD_HALT);
        EXPECT_EQ(run(halt), status) << code;
        EXPECT_EQ(+response_.response_number, code);
    }
    EXPECT_NE(log_text().find("response code = 9, 'UNKNOWN_RESPONSE_CODE' while running command 25 'CMD_HALT'"),
              std::string::npos);

    // Transport faults, set one at a time on the same command once the reply-code fault is
    // cleared: a reply with a bad CRC, no reply at all, and an oversized reply.
    sensor().clear_faults();
    sensor().fault(CMD_HALT).bad_crc = true;
    auto halt = command(CMD_HALT);
    EXPECT_EQ(run(halt), WMTK_CRC16_ERROR);
    sensor().fault(CMD_HALT).bad_crc = false;
    sensor().fault(CMD_HALT).no_reply = true;
    EXPECT_EQ(run(halt), WMTK_MONITOR_READ_TIMEOUT_ERROR);
    sensor().fault(CMD_HALT).no_reply = false;
    sensor().fault(CMD_HALT).oversized = true;
    // An oversized reply ends as a CRC error, yet its declared size of 5000 is still reported, and
    // the byte at index 4095 holds 0xFF, the low byte of 4095.
    EXPECT_EQ(run(halt), WMTK_CRC16_ERROR);
    EXPECT_EQ(+response_.payload_size, 5000);
    EXPECT_EQ(response_.response_data.raw[4095], static_cast<uint8_t>(4095));
}

// An idempotent command that keeps failing is sent three times with a link purge after each
// failure, and the attempts are spaced so that three failures take at least 2.2 s of bus time.
TEST_F(SensorFrameTest, IdempotentCommandsRetryWithAPurgeAfterEveryFailure) {
    sensor().fault(CMD_DEVICE_ID).response_code = 5;
    size_t from = dock_->control_requests().size();
    uint64_t start = bus().now_us();
    auto id = command(CMD_DEVICE_ID);
    EXPECT_EQ(run(id), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(sensor().commands().size(), 3u);
    EXPECT_EQ(link_purges(*dock_, from), 3u);
    EXPECT_GE(bus().now_us() - start, 2'200'000u);

    // CMD_HALT is not retried: the sensor's command count goes from 3 to 4, one purge follows, and
    // the call ends within 1.1 s.
    sensor().fault(CMD_HALT).response_code = 5;
    from = dock_->control_requests().size();
    start = bus().now_us();
    auto halt = command(CMD_HALT);
    EXPECT_EQ(run(halt), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(sensor().commands().size(), 4u);
    EXPECT_EQ(link_purges(*dock_, from), 1u);
    EXPECT_LT(bus().now_us() - start, 1'100'000u);

    // Nothing sent: no purge after the last attempt.
    from = dock_->control_requests().size();
    // WMTK_UNSUPPORTED_COMMAND comes back without a frame reaching the sensor, yet two purges
    // happen, which fits three attempts with purges only between them.
    auto calibration = command(CMD_CALIBRATION_VERSION);
    EXPECT_EQ(run(calibration), WMTK_UNSUPPORTED_COMMAND);
    EXPECT_EQ(sensor().commands().size(), 4u);
    EXPECT_EQ(link_purges(*dock_, from), 2u);
}

// A handle marked WMTK_V2_HANDLE fails every attempt of the first-generation engine, giving three
// refusal log lines with two flushes between them; only the log written from log_before on is
// counted.
TEST_F(SensorFrameTest, SecondGenerationHandleIsRefusedByEveryAttempt) {
    wmtk_sensor_device_handle_t v2{};
    v2.handle_version = WMTK_V2_HANDLE;
    const size_t log_before = log_text().size();
    auto resume = command(CMD_RESUME);
    EXPECT_EQ(wmtk_sensor_cmd_transaction(&v2, &resume, &response_), WMTK_NOT_V1_DOCK_HANDLE);
    const std::string log = log_text().substr(log_before);
    EXPECT_EQ(count(log, "Non V1 Dock handle"), 3u);
    EXPECT_EQ(count(log, "Flushing RX buffers on docking station"), 2u);
}

// Uses its own bus whose dock has protocol_subversion 2, with the oversized CMD_HALT reply limited
// to one occurrence by times = 1. After the failed halt the next transaction must still read the
// device id reply, 1234, and the sensor has seen exactly two commands, so the halt was not
// repeated.
TEST_F(SensorFrameTest, PurgeAfterAnOversizedReplyKeepsTheNextReplyApart) {
    wmtk::emu::Bus local;
    auto config = DockingStationV1Firmware::defaults();
    auto& dock = local.add<DockingStationV1Firmware>(config, std::make_unique<SensorV1Firmware>());
    dock.state().protocol_subversion = 2;
    wmtk_sensor_device_handle_t* h = open();
    auto& s = sensor_of(dock);
    s.fault(CMD_HALT).oversized = true;
    s.fault(CMD_HALT).times = 1;
    auto halt = command(CMD_HALT);
    EXPECT_EQ(wmtk_sensor_cmd_transaction(h, &halt, &response_), WMTK_CRC16_ERROR);
    auto id = command(CMD_DEVICE_ID);
    EXPECT_EQ(wmtk_sensor_cmd_transaction(h, &id, &response_), 0);
    EXPECT_EQ(+response_.response_data.in_uint32_t, 1234u);
    EXPECT_EQ(s.commands().size(), 2u);
    // Closed here while local is still in scope, and its entry is dropped from handles_ right
    // after.
    wmtk_sensor_close_and_free(h);
    handles_.pop_back();
}

// CMD_RESET is framed between two runs of the same three control requests, first with value 96 and
// after the frame with value 0, and the dock's link_rate ends at 0; every transfer from the start
// of the command is listed.
TEST_F(SensorFrameTest, ResetChangesTheLinkRateAroundItsFrame) {
    const size_t from = dock_->transcript().size();
    auto reset = command(CMD_RESET);
    EXPECT_EQ(run(reset), 0);
    EXPECT_EQ(sensor().state().resets, 1);
    EXPECT_EQ(dock_->state().link_rate, 0u);

    // What travelled, in order: requests as "OUT/IN request index [value]", link bytes as "frame".
    std::vector<std::string> seen;
    const auto all = dock_->transcript();
    for (size_t i = from; i < all.size(); ++i) {
        const auto& e = all[i];
        // Control requests become "OUT request index value" or "IN request index", bulk writes to
        // endpoint 0x0E become "frame" once their bytes are checked, and reads from 0x8F become
        // "echo"; other transfers are left out.
        if (e.kind == TransferKind::Control) {
            seen.push_back(std::string(e.setup.device_to_host() ? "IN " : "OUT ") + std::to_string(e.setup.request) +
                           " " + std::to_string(e.setup.index) +
                           (e.setup.device_to_host() ? "" : " " + std::to_string(e.setup.value)));
        } else if (e.kind == TransferKind::BulkOut && e.endpoint == 0x0E) {
            EXPECT_EQ(e.data, (Bytes{0x06, 0x00, 0x00, 0xA0, 0xB2}));
            seen.push_back("frame");
        } else if (e.kind == TransferKind::BulkIn && e.endpoint == 0x8F) {
            seen.push_back("echo");
        }
    }
    const std::vector<std::string> expected = {"OUT 3 101 96", "IN 3 102", "IN 3 100", "OUT 17 1 0",
                                               "IN 17 5",      "IN 17 6",  "frame",    "echo",
                                               "OUT 3 101 0",  "IN 3 102", "IN 3 100"};
    EXPECT_EQ(seen, expected);
}

TEST_F(SensorFrameTest, SensorRefusesBadFrames) {
    // Unknown command, wrong payload length (both through the engine, which keeps the caller's length
    // for them), then a frame with a broken CRC written directly.
    auto unknown = command(static_cast<WMTK_Device_Cmd_Number>(79));
    EXPECT_EQ(run(unknown), WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND);
    auto flash = command(CMD_WRITE_FLASH_BLOCK);
    flash.payload_size = 2;
    EXPECT_EQ(run(flash), WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_SIZE);
    // Command 80 with a 2053-byte payload is rejected with WMTK_INVALID_PARAM before anything is
    // written, so the sensor's frame count does not change.
    auto oversized = command(static_cast<WMTK_Device_Cmd_Number>(80));
    oversized.payload_size = 2053;
    const size_t frames = sensor().frames().size();
    EXPECT_EQ(run(oversized), WMTK_INVALID_PARAM);
    EXPECT_EQ(sensor().frames().size(), frames);

    // The device id frame from the first test with its last CRC byte changed from 0x43 to 0x44,
    // sent raw and read back byte by byte.
    const uint8_t broken[5] = {0x10, 0x00, 0x00, 0x63, 0x44};
    ASSERT_EQ(wmtk_sensor_send_binary(h_, broken, sizeof broken, true), 0);
    Bytes reply(5);
    for (uint8_t& b : reply) ASSERT_EQ(wmtk_sensor_read_byte(h_, &b), 0);
    // Reply code 1 is the code mapped to WMTK_DEVICE_RESPONSE_ERROR_CRC_ERROR above; the two zero
    // bytes after it fit a reply with no payload.
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(reply[2], 0);
}

// Name lookups give the known name up to the last defined value and a fallback text just past it:
// 78 then 79 for commands, 5 then 6 for reply codes, 37 then 38 for configuration ids, while 13 is
// a reserved slot with its own name. The idempotent check answers false for an unknown command
// number.
TEST(SensorFrameNames, Texts) {
    EXPECT_STREQ(wmtk_device_cmd_number_t_str(0), "CMD_PING");
    EXPECT_STREQ(wmtk_device_cmd_number_t_str(13), "RESERVED_13");
    EXPECT_STREQ(wmtk_device_cmd_number_t_str(78), "CMD_RESUME");
    EXPECT_STREQ(wmtk_device_cmd_number_t_str(79), "UNKNOWN_CMD_NUMBER");
    EXPECT_STREQ(wmtk_monitor_response_code_t_str(5), "RES_CMD_EXEC_ERROR");
    EXPECT_STREQ(wmtk_monitor_response_code_t_str(6), "UNKNOWN_RESPONSE_CODE");
    EXPECT_STREQ(wmtk_device_config_t_str(37), "CONFIG_BATTERY_CUTOFF");
    EXPECT_STREQ(wmtk_device_config_t_str(38), "CONFIG_UNKNOWN");
    EXPECT_TRUE(wmtk_is_sensor_command_idempotent(CMD_RESUME));
    EXPECT_FALSE(wmtk_is_sensor_command_idempotent(CMD_RESET));
    EXPECT_FALSE(wmtk_is_sensor_command_idempotent(static_cast<WMTK_Device_Cmd_Number>(79)));
}

}  // namespace
}  // namespace wmtk::dstest
