// The binary firmware models' request rows: the lookup, and how each model answers a request it
// has no row for, one of the wrong length and one its firmware is too old for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emulator/firmware/ap1_firmware.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/frame_firmware.h"
#include "emulator/firmware/request_rows.h"
#include "emulator/firmware/sensor_v1_firmware.h"
#include "emulator/usb_emulator.h"
#include "foundation/wmtk_platform.h"

namespace {

using wmtk::emu::Bus;
using wmtk::emu::Bytes;
using wmtk::emu::ControlReply;
using wmtk::emu::ControlRequest;
using wmtk::emu::Direction;
using wmtk::emu::Match;
using wmtk::emu::RequestKey;

TEST(RequestRows, FirstRowOfNumberDirectionAndIndexDecidesTheLength) {
    using Row = wmtk::emu::RequestRow<int (*)()>;
    constexpr Row kRows[] = {
        Row::in(4, 2).indices(2, 5).at_least(8).by([] { return 1; }),
        Row::in(4, 3).by([] { return 2; }),  // never reached: the row above covers index 3
        Row::out(4, 0).any_index().by([] { return 3; }),
        Row::command(9, 6, [] { return 4; }),
    };
    struct Case {
        RequestKey key;
        Match result;
        int answer;  // of the row found (0: none)
    };
    const Case cases[] = {
        {{4, Direction::In, 2, 8}, Match::Found, 1},        {{4, Direction::In, 5, 100}, Match::Found, 1},
        {{4, Direction::In, 3, 7}, Match::WrongLength, 1},  {{4, Direction::In, 1, 8}, Match::Unknown, 0},
        {{4, Direction::In, 6, 8}, Match::Unknown, 0},      {{4, Direction::Out, 0xFFFF, 0}, Match::Found, 3},
        {{5, Direction::Out, 0, 0}, Match::Unknown, 0},     {{9, Direction::Any, 0, 6}, Match::Found, 4},
        {{9, Direction::Any, 0, 5}, Match::WrongLength, 4}, {{9, Direction::Any, 0, 7}, Match::WrongLength, 4},
    };
    for (const Case& c : cases) {
        const auto match = wmtk::emu::find_request(kRows, c.key);
        SCOPED_TRACE(testing::Message() << "request " << int{c.key.number} << " index " << c.key.index << " length "
                                        << c.key.length);
        EXPECT_EQ(match.result, c.result);
        EXPECT_EQ(match.row == nullptr ? 0 : match.row->handler(), c.answer);
    }
}

// The sensor answers a frame [cmd][N u16][payload][CRC]: unknown commands (reserved 13, retired
// 58, anything above 78) with code 2, a payload of the wrong length with code 3 whatever the
// command; RESET is not answered.
TEST(RequestRows, SensorRefusesUnknownCommandsAndWrongLengths) {
    struct Case {
        uint8_t command;
        size_t length;  // payload bytes 0, 1, 2, ...
        Bytes reply;    // empty: no reply
    };
    const Case cases[] = {
        {0, 0, {0x00, 0x01, 0x00, 0x02, 0x72, 0x17}},  // PING: mode 2
        {0, 1, {0x03, 0x00, 0x00, 0x50, 0x59}},
        {16, 0, {0x00, 0x04, 0x00, 0xD2, 0x04, 0x00, 0x00, 0x0A, 0x9F}},  // DEVICE_ID 1234
        {13, 0, {0x02, 0x00, 0x00, 0x60, 0x6E}},
        {13, 1, {0x03, 0x00, 0x00, 0x50, 0x59}},
        {58, 0, {0x02, 0x00, 0x00, 0x60, 0x6E}},
        {79, 0, {0x02, 0x00, 0x00, 0x60, 0x6E}},
        {255, 3, {0x02, 0x00, 0x00, 0x60, 0x6E}},
        {8, 3, {0x03, 0x00, 0x00, 0x50, 0x59}},  // below an address
        {8, 4, {0x05, 0x00, 0x00, 0xF0, 0xEB}},  // flash still locked
        {30, 32, {0x03, 0x00, 0x00, 0x50, 0x59}},
        {30, 33, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {52, 2, {0x04, 0x00, 0x00, 0xC0, 0xDC}},  // no counter 0x0100
        {6, 0, {}},
        {6, 1, {0x03, 0x00, 0x00, 0x50, 0x59}},
    };
    for (const Case& c : cases) {
        wmtk::emu::SensorV1Firmware sensor;
        Bytes frame{c.command, static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)};
        for (size_t i = 0; i < c.length; ++i) frame.push_back(static_cast<uint8_t>(i));
        const uint16_t crc = wmtk::emu::frame_crc16(frame);
        frame.push_back(static_cast<uint8_t>(crc));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        std::vector<wmtk::emu::DockedSensorV1::Output> out;
        sensor.receive(frame, out);
        SCOPED_TRACE(testing::Message() << "command " << int{c.command} << " length " << c.length);
        if (c.reply.empty()) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].bytes, c.reply);
        }
        EXPECT_EQ(sensor.commands(), std::vector<uint8_t>{c.command});
    }
}

// Control requests straight into a model's firmware.
template <class Firmware>
class Probe : public Firmware {
public:
    using Firmware::Firmware;
    ControlReply control(bool in, uint8_t request, uint16_t value, uint16_t index, size_t data = 0) {
        ControlRequest r;
        r.request_type = in ? 0xC0 : 0x40;
        r.request = request;
        r.value = value;
        r.index = index;
        r.length = in ? 8 : static_cast<uint16_t>(data);
        if (!in) r.data.assign(data, 0x11);
        return this->on_control(r);
    }
};

class FirmwareRequests : public ::testing::Test {
protected:
    void SetUp() override { wmtk::platform::install_virtual_clock(1'000'000'000, 0); }
    void TearDown() override { wmtk::platform::remove_virtual_clock(); }
    Bus bus_;
};

// The first-generation access point stalls a request it has no row for, and one its sub-version or
// bDeviceProtocol is too low for, noting each as a gate violation.
TEST_F(FirmwareRequests, AccessPointStallsUnknownAndTooNewRequestsAsGateViolations) {
    struct Case {
        uint8_t protocol;
        uint64_t sub_version;
        bool in;
        uint8_t request;
        uint16_t index;
        std::optional<Bytes> answer;  // nullopt: stalled and noted
        const char* noted;
    };
    const Bytes zero(8, 0);
    const Case cases[] = {
        {2, 30, true, 36, 0, Bytes{0x1E, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {2, 30, true, 9, 0, std::nullopt, "IN 9 value 0 index 0"},
        {2, 22, true, 1, 0, zero, nullptr},
        {2, 21, true, 1, 0, std::nullopt, "IN 1 value 0 index 0"},
        {1, 30, true, 4, 0, std::nullopt, "IN 4 value 0 index 0"},  // needs bDeviceProtocol 2
        {1, 30, true, 1, 0, std::nullopt, "IN 1 value 0 index 0"},  // below 2: sub-version 0
        {2, 30, false, 6, 6, std::nullopt, "OUT 6 value 0 index 6"},
        {2, 30, true, 37, 10, zero, nullptr},
    };
    for (const Case& c : cases) {
        wmtk::emu::DeviceConfig config = wmtk::emu::AccessPointV1Firmware::defaults();
        config.device_protocol = c.protocol;
        auto& ap = bus_.add<Probe<wmtk::emu::AccessPointV1Firmware>>(config);
        ap.state().sub_version = c.sub_version;
        const ControlReply reply = ap.control(c.in, c.request, 0, c.index, c.in ? 0 : 8);
        SCOPED_TRACE(testing::Message() << "request " << int{c.request} << " index " << c.index);
        if (c.answer) {
            EXPECT_EQ(reply.error, 0);
            EXPECT_EQ(reply.data, *c.answer);
            EXPECT_TRUE(ap.gate_violations().empty());
        } else {
            EXPECT_EQ(reply.error, LIBUSB_ERROR_PIPE);
            EXPECT_EQ(ap.gate_violations(), std::vector<std::string>{c.noted});
        }
    }
}

// The first-generation docking station stalls a request it has no row for and a write shorter
// than its 8 bytes.
TEST_F(FirmwareRequests, DockingStationStallsUnknownRequestsAndShortWrites) {
    struct Case {
        bool in;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        size_t data;
        std::optional<Bytes> answer;  // nullopt: stalled
    };
    const Case cases[] = {
        {true, 1, 0, 7, 0, Bytes{0x0A, 0, 0, 0, 0, 0, 0, 0}},  // any index
        {false, 4, 0, 0, 4, std::nullopt},
        {false, 4, 0, 0, 8, Bytes{}},
        {false, 4, 0, 6, 8, std::nullopt},
        {false, 4, 0, 0xFFFF, 0, Bytes{}},  // the commit carries nothing
        {false, 17, 0, 3, 7, std::nullopt},
        {true, 3, 0, 101, 0, std::nullopt},  // the rate change is OUT only
        {true, 10, 0, 0, 0, std::nullopt},
        {true, 4, 2, 1, 0, std::nullopt},  // case id halves are 0 and 1
    };
    for (const Case& c : cases) {
        auto& dock = bus_.add<Probe<wmtk::emu::DockingStationV1Firmware>>();
        const ControlReply reply = dock.control(c.in, c.request, c.value, c.index, c.data);
        SCOPED_TRACE(testing::Message() << "request " << int{c.request} << " index " << c.index << " data " << c.data);
        if (c.answer) {
            EXPECT_EQ(reply.error, 0);
            EXPECT_EQ(reply.data, *c.answer);
        } else {
            EXPECT_EQ(reply.error, LIBUSB_ERROR_PIPE);
        }
    }
}

}  // namespace
