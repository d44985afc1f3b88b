// Tests of the emulator's firmware bases: the frame protocol (CRC, framing, frame-level faults as
// a reader on the host sees them) and the line protocol (line ends, argument lines, kinds).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "emulator/device_kinds.h"
#include "emulator/firmware/frame_firmware.h"
#include "emulator/firmware/line_firmware.h"
#include "emulator/usb_emulator.h"
#include "foundation/crc16.h"
#include "foundation/wmtk_platform.h"

namespace {

using wmtk::emu::Bytes;
using wmtk::emu::Device;
using wmtk::emu::DeviceConfig;
using wmtk::emu::Frame;
using wmtk::emu::FrameCrc;
using wmtk::emu::FrameFirmware;
using wmtk::emu::FrameLayout;
using wmtk::emu::FrameView;
using wmtk::emu::kAlways;

// The clock start is arbitrary; read_frames measures times relative to the moment it begins.
constexpr uint64_t kStart = 1'000'000'000;
constexpr uint8_t kOut = 0x01;
// 0x81 has the USB direction bit set, making it the IN endpoint; 0x01 is the OUT endpoint.
constexpr uint8_t kIn = 0x81;

// Command-frame shape: code, 16-bit length, data, CRC over all before it.
const FrameLayout kTrailerLayout{.header_bytes = 3, .length_at = 1, .length_width = 2, .crc = FrameCrc::Trailer};
// Stream shape: magic, type, length, CRC of the payload, reserved.
const FrameLayout kMagicLayout{.magic = {0x34, 0x12, 0xDC, 0xFE},
                               .header_bytes = 12,
                               .length_at = 6,
                               .length_width = 2,
                               .max_payload = 256,
                               .crc = FrameCrc::HeaderPayload,
                               .crc_at = 8};

// A device whose OUT 0x01 feeds a frame firmware and which answers every good frame with a frame
// carrying the next sequence number.
class FrameDevice : public Device {
public:
    // The Device base is built before link_, so the link can bind to *this.
    FrameDevice(const FrameLayout& layout) : Device(config()), link_(*this, layout) {}
    class Link : public FrameFirmware {
    public:
        // Frames the link sends go out on IN 0x81, where read_frames picks them up.
        Link(Device& d, const FrameLayout& layout) : FrameFirmware(d, layout, kIn) {}
        // The payload is the next sequence number as 32-bit little-endian, which read_frames
        // decodes from bytes 3 to 6 of a trailer-layout frame.
        void send_numbered() {
            Bytes payload;
            wmtk::emu::put_le32(payload, static_cast<uint32_t>(next_sequence()));
            send(make_frame(Bytes{0x01}, payload));
        }
        // Holds the payload of each frame passed to on_frame, as text; the garbage test expects
        // only the good-CRC frames here.
        std::vector<std::string> heard;

    protected:
        void on_frame(const FrameView& frame) override {
            heard.emplace_back(frame.payload.begin(), frame.payload.end());
        }
    };
    Link& link() { return link_; }

protected:
    // Only data written to OUT 0x01 reaches the link; other endpoints are ignored.
    void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override {
        if (endpoint == kOut) link_.receive(data);
    }

private:
    static DeviceConfig config() {
        DeviceConfig c;
        c.product_id = 0x77;
        c.endpoints = {kOut, kIn};
        return c;
    }
    Link link_;
};

class FirmwareBaseTest : public ::testing::Test {
protected:
    // The virtual clock is installed before the bus exists and removed only after it is gone, so
    // scheduled events and read windows run on virtual time.
    void SetUp() override {
        wmtk::platform::install_virtual_clock(kStart, 0);
        bus_ = std::make_unique<wmtk::emu::Bus>();
    }
    void TearDown() override {
        // The test's handle is closed before the leak check, and the bus is expected to report an
        // empty string.
        if (handle_ != nullptr) libusb_close(handle_);
        EXPECT_EQ(bus_->leaks(), "");
        bus_.reset();
        wmtk::platform::remove_virtual_clock();
    }

    // Opens the first listed device. The tests keep a single device on the bus at a time, so
    // list[0] is that device. If none is listed, handle_ stays null and the caller's ASSERT_NE
    // fails.
    libusb_device_handle* open() {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        if (n >= 1) {
            EXPECT_EQ(libusb_open(list[0], &handle_), 0);
        }
        libusb_free_device_list(list, 1);
        return handle_;
    }

    // The host's frame reader: reads transfers from IN 0x81 for `window_us` of virtual time and
    // describes each transfer: "#<n>" for a frame with a good CRC carrying sequence number n,
    // "crc" for a bad CRC, "short:<bytes>" for a cut frame; "@<ms>" is added to a transfer that
    // arrived later than 1 ms after the reading began.
    std::vector<std::string> read_frames(uint64_t window_us = 500'000) {
        std::vector<std::string> seen;
        const uint64_t begin = wmtk::platform::peek_virtual_clock_us();
        // The loop ends only as the virtual clock moves past window_us. A read that times out with
        // no bytes simply reads again.
        while (wmtk::platform::peek_virtual_clock_us() - begin < window_us) {
            unsigned char buf[64];
            int got = 0;
            const int r = libusb_bulk_transfer(handle_, kIn, buf, sizeof buf, &got, 50);
            if (r == LIBUSB_ERROR_TIMEOUT && got == 0) continue;
            EXPECT_EQ(r, 0);
            std::string text;
            // Length is little-endian in bytes 1 and 2. A whole frame is 3 header bytes, the data,
            // and 2 CRC bytes, so the 4-byte sequence payload makes 9 bytes; anything else counts
            // as short.
            const size_t length = got >= 3 ? size_t{buf[1]} | size_t{buf[2]} << 8 : 0;
            if (got < 3 || static_cast<size_t>(got) != 3 + length + 2) {
                text = "short:" + std::to_string(got);
            } else if (crc16(buf, static_cast<uint32_t>(3 + length)) != (buf[3 + length] | buf[4 + length] << 8)) {
                text = "crc";
            } else {
                // The top byte is widened to uint32_t before shifting by 24, so a byte of 0x80 or
                // more does not overflow an int.
                text = "#" + std::to_string(buf[3] | buf[4] << 8 | buf[5] << 16 | uint32_t{buf[6]} << 24);
            }
            const uint64_t at_ms = (wmtk::platform::peek_virtual_clock_us() - begin) / 1000;
            // Only transfers later than 1 ms get a time, so the first frame reads "#0" and the one
            // sent at 10 ms reads "#1@10".
            if (at_ms > 1) text += "@" + std::to_string(at_ms);
            seen.push_back(text);
        }
        return seen;
    }

    std::unique_ptr<wmtk::emu::Bus> bus_;
    libusb_device_handle* handle_ = nullptr;
};

TEST(FrameCrc, MatchesTheCheckValueAndTheKitsTable) {
    const std::string check = "123456789";
    // Empty input giving 0 and the single byte 0x01 giving 0x1021 show a zero start value with
    // polynomial 0x1021.
    EXPECT_EQ(wmtk::emu::frame_crc16(wmtk::emu::bytes(check)), 0x31C3);
    EXPECT_EQ(wmtk::emu::frame_crc16(Bytes{}), 0);
    EXPECT_EQ(wmtk::emu::frame_crc16(Bytes{0x01}), 0x1021);
    Bytes data;
    // Every prefix of up to 300 varied bytes must match the kit's crc16, so the emulator and the
    // host agree on every frame.
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<uint8_t>(i * 37 + 11));
        ASSERT_EQ(wmtk::emu::frame_crc16(data), crc16(data.data(), static_cast<uint32_t>(data.size()))) << i;
    }
}

TEST(FrameLayout, MakesFramesThatTheScannerTakesBack) {
    // A bare Device with no bus is enough to host a firmware that only builds frames.
    Device device(DeviceConfig{});
    FrameFirmware trailer(device, kTrailerLayout, kIn);
    const Bytes ping = trailer.make_frame(Bytes{0x00}, Bytes{}).bytes;
    EXPECT_EQ(ping, (Bytes{0, 0, 0, 0, 0}));  // three zero bytes have the CRC 0
    const Bytes payload{1, 2, 3};
    const Frame framed = trailer.make_frame(Bytes{0x09}, payload);
    // 3 header bytes + 3 data bytes + 2 CRC bytes = 8, with the CRC at offset 6.
    EXPECT_EQ(framed.bytes.size(), 8u);
    EXPECT_EQ(framed.crc_at, 6u);
    EXPECT_EQ(wmtk::emu::scan_frame(kTrailerLayout, framed.bytes).result, wmtk::emu::FrameScan::Good);

    FrameFirmware magic(device, kMagicLayout, kIn);
    // The 12 zero header bytes are filled in by make_frame: magic at 0, length 3 at 6, and the
    // payload CRC at 8.
    const Frame stream = magic.make_frame(Bytes(12, 0), payload);
    EXPECT_EQ(Bytes(stream.bytes.begin(), stream.bytes.begin() + 4), kMagicLayout.magic);
    EXPECT_EQ(wmtk::emu::get_le(stream.bytes, 6, 2), 3u);
    EXPECT_EQ(wmtk::emu::get_le(stream.bytes, 8, 2), wmtk::emu::frame_crc16(payload));
    // 13 bytes are the header plus one of three payload bytes, which the scanner reports as
    // Incomplete rather than bad.
    EXPECT_EQ(wmtk::emu::scan_frame(kMagicLayout, std::span(stream.bytes).first(13)).result,
              wmtk::emu::FrameScan::Incomplete);
}

// Each frame-level fault, as the host's reader sees four frames sent 10 ms apart.
TEST_F(FirmwareBaseTest, EachFrameFaultReachesTheReaderAsDescribed) {
    struct Case {
        const char* name;
        std::function<void(wmtk::emu::FrameFaults&)> arm;  // before the second frame
        std::vector<std::string> expected;
    };
    // "late" holds frame 1 until 35 ms, and frames 2 and 3 wait behind it, so all arrive at 35 in
    // order. "sync jump" adds 1000 to the sequence from that frame on. kAlways keeps the fault
    // active for every later frame.
    const Case cases[] = {
        {"none", [](auto&) {}, {"#0", "#1@10", "#2@20", "#3@30"}},
        {"bad crc", [](auto& f) { f.bad_crc = 1; }, {"#0", "crc@10", "#2@20", "#3@30"}},
        {"dropped", [](auto& f) { f.dropped = 1; }, {"#0", "#2@20", "#3@30"}},
        {"duplicated", [](auto& f) { f.duplicated = 1; }, {"#0", "#1@10", "#1@10", "#2@20", "#3@30"}},
        {"short", [](auto& f) { f.short_frames = 1, f.short_bytes = 4; }, {"#0", "short:4@10", "#2@20", "#3@30"}},
        {"late, order kept", [](auto& f) { f.late = 1, f.late_us = 25'000; }, {"#0", "#1@35", "#2@35", "#3@35"}},
        {"sync jump",
         [](auto& f) { f.sync_jumps = 1, f.sync_jump = 1000; },
         {"#0", "#1001@10", "#1002@20", "#1003@30"}},
        {"every frame", [](auto& f) { f.bad_crc = kAlways; }, {"#0", "crc@10", "crc@20", "crc@30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh device, unplugged at the end, so the bus never holds more than
        // one and open() takes the right one.
        auto& device = bus_->add<FrameDevice>(kTrailerLayout);
        ASSERT_NE(open(), nullptr);
        auto& link = device.link();
        link.send_numbered();
        // The lambdas capture link and c by reference; they fire during read_frames in this same
        // iteration, while both are still alive.
        device.schedule(10'000, [&] {
            c.arm(link.frame_faults());
            link.send_numbered();
        });
        device.schedule(20'000, [&] { link.send_numbered(); });
        device.schedule(30'000, [&] { link.send_numbered(); });
        EXPECT_EQ(read_frames(), c.expected);
        // The handle is closed and cleared before unplugging, so TearDown does not close it a
        // second time.
        libusb_close(handle_);
        handle_ = nullptr;
        device.unplug();
    }
}

TEST_F(FirmwareBaseTest, ReceivedBytesAreAssembledIntoFramesAcrossWritesAndGarbageIsSkipped) {
    auto& device = bus_->add<FrameDevice>(kMagicLayout);
    ASSERT_NE(open(), nullptr);
    auto& link = device.link();
    // 0x34 0x12 are the first two magic bytes, so the scanner must abandon a partial magic match.
    Bytes wire{0xAA, 0x34, 0x12};  // noise, then the start of a magic that does not go on
    Bytes header(12, 0);
    const Bytes good = link.make_frame(header, wmtk::emu::bytes("hello")).bytes;
    Bytes bad = link.make_frame(header, wmtk::emu::bytes("world")).bytes;
    // Byte 8 is part of the stored payload CRC, so "world" fails its check.
    bad[8] ^= 1;
    Bytes huge = link.make_frame(header, Bytes{}).bytes;
    huge[6] = 0xFF;  // announces 511 bytes, above the layout's limit
    huge[7] = 0x01;
    for (const Bytes* part : std::initializer_list<const Bytes*>{&huge, &good, &bad, &good})
        wire.insert(wire.end(), part->begin(), part->end());
    // Sent in pieces of 7 bytes, so frames cross the writes.
    for (size_t at = 0; at < wire.size(); at += 7) {
        unsigned char piece[7];
        const int n = static_cast<int>(std::min<size_t>(7, wire.size() - at));
        std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(at), n, piece);
        int sent = 0;
        ASSERT_EQ(libusb_bulk_transfer(handle_, kOut, piece, n, &sent, 100), 0);
    }
    EXPECT_EQ(link.heard, (std::vector<std::string>{"hello", "hello"}));
    EXPECT_EQ(link.frames_refused().size(), 1u);
    EXPECT_EQ(link.skipped_bytes(), 3u + 12u);  // the noise and the refused header
    // The first received frame is byte-identical to the good "hello" frame, so neither the noise
    // nor the refused header was taken as a frame.
    EXPECT_EQ(link.frames_received().front(), good);
}

// ---- line protocol --------------------------------------------------------------------------------

// A firmware whose lines end only at "\r", with one command for each of two kinds and one that
// takes two argument lines.
class TinyLineFirmware : public wmtk::emu::LineCommandFirmware<TinyLineFirmware> {
public:
    // Lines end only at "\r", each reply line ends with "\n", and a closed command ends with
    // "DONE".
    TinyLineFirmware(Device& device, wmtk::emu::KindSet kind)
        : LineCommandFirmware(device, {.in_endpoint = kIn, .line_ends = "\r", .reply_end = "\n", .closing = "DONE"},
                              kind, kRows) {}

private:
    // Sums the two argument lines. Answer::Close makes the base append the closing line, so "add"
    // with 2 and 3 replies "5\nDONE\n".
    static Answer add(TinyLineFirmware&, const Command& c, Lines& out) {
        out.push_back(std::to_string(std::stoi(c.args.at(0)) + std::stoi(c.args.at(1))));
        return Answer::Close;
    }
    static Answer ap_only(TinyLineFirmware&, const Command&, Lines&) { return Answer::Close; }
    // Each row gives the command name, how many argument lines follow it, the handler, and the
    // kinds that accept it.
    static constexpr Row kRows[] = {
        {"add", 2, &add, wmtk::emu::kKindSensorV2 | wmtk::emu::kKindAccessPointV2},
        {"mesh", 0, &ap_only, wmtk::emu::kKindAccessPointV2},
    };
};

// A plain device whose OUT 0x01 feeds a TinyLineFirmware.
class LineDevice : public Device {
public:
    explicit LineDevice(wmtk::emu::KindSet kind) : Device(DeviceConfig{.product_id = 0x78}), firmware_(*this, kind) {}
    TinyLineFirmware& firmware() { return firmware_; }

protected:
    void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override {
        if (endpoint == kOut) firmware_.receive(data);
    }

private:
    TinyLineFirmware firmware_;
};

TEST_F(FirmwareBaseTest, LineBaseUsesTheProtocolsLineEndsArgumentLinesAndKinds) {
    struct Case {
        wmtk::emu::KindSet kind;
        std::string input;
        std::string reply;
    };
    // "\n" is not a line end here, so "add\n2" is one unknown command and "3" another. "mesh" is
    // unknown to the sensor kind, and empty lines before it on the access point produce no reply.
    const Case cases[] = {
        {wmtk::emu::kKindSensorV2, "add\r2\r3\r", "5\nDONE\n"},
        {wmtk::emu::kKindSensorV2, "add\n2\r3\r", "ERROR unknown command\nERROR unknown command\n"},
        {wmtk::emu::kKindSensorV2, "mesh\r", "ERROR unknown command\n"},
        {wmtk::emu::kKindAccessPointV2, "\r\rmesh\r", "DONE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto& device = bus_->add<LineDevice>(c.kind);
        ASSERT_NE(open(), nullptr);
        std::string input = c.input;
        int n = 0;
        ASSERT_EQ(libusb_bulk_transfer(handle_, kOut, reinterpret_cast<unsigned char*>(input.data()),
                                       static_cast<int>(input.size()), &n, 100),
                  0);
        std::string reply;
        unsigned char buf[256];
        while (libusb_bulk_transfer(handle_, kIn, buf, sizeof buf, &n, 10) == 0) reply.append(buf, buf + n);
        EXPECT_EQ(reply, c.reply);
        // After the reply the firmware must hold no half-read command or pending argument lines.
        EXPECT_TRUE(device.firmware().idle());
        libusb_close(handle_);
        handle_ = nullptr;
        device.unplug();
    }
}

}  // namespace
