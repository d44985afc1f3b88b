// First-generation access point byte and text channel, against a scripted device.
#include <string>
#include <vector>

#include "emulator/device_kinds.h"
#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using wmtk::emu::bytes;

// Each test adds a first-generation access point to the emulated bus, opens it through the fixture
// and then drives the host's byte and text channel calls against that device, checking status
// codes, returned text and the bus transcript.
class ApChannel : public ApTest {
protected:
    // A plain access point whose text answers the test scripts, opened with this sub-version.
    wmtk::emu::Device& open_plain(uint64_t sub_version = 30) {
        // The device is added before open, and its reference is returned so tests can feed, script
        // or unplug it.
        auto& dev = bus().add(wmtk::emu::AccessPointV1::defaults());
        open(2, sub_version);
        return dev;
    }
    // The device answers every command with `answer`.
    static void answer_with(wmtk::emu::Device& dev, std::string answer) {
        // Every write to the out endpoint schedules the whole answer on the text in-endpoint,
        // 1'000 emulator time units later; the answer is captured by value so the sink keeps its
        // own copy.
        dev.set_out_sink(WMTK_AP_EP_OUT, [answer](wmtk::emu::Device& d, uint8_t, std::span<const uint8_t>) {
            d.schedule_in(WMTK_AP_EP_IN_TEXT, 1'000, bytes(answer));
        });
    }
};

TEST_F(ApChannel, LineReadsStopAtTheFirstCarriageReturn) {
    auto& dev = open_plain();
    const std::pair<std::string, std::string> cases[] = {
        {"ab\r\n", "ab"}, {"ab\rcd\r\n", "ab"}, {"\r\n", ""}, {"xyz\n", "xyz"}};
    for (const auto& [wire, text] : cases) {
        // After "ab\rcd\r\n" the next case still reads "" from "\r\n", so the text after the first
        // '\r' is consumed through its '\n'; otherwise that read would return "cd". "xyz\n" has no
        // '\r' and still comes back whole.
        dev.deliver_in(WMTK_AP_EP_IN_TEXT, bytes(wire));
        char line[64];
        ASSERT_EQ(wmtk_readline_ap(ap(), line, sizeof line, 100), 0) << wire;
        EXPECT_EQ(std::string(line), text);
    }
}

TEST_F(ApChannel, AFullBufferLeavesTheRestOfTheLineForTheNextRead) {
    auto& dev = open_plain();
    dev.deliver_in(WMTK_AP_EP_IN_TEXT, bytes("abcdef\r\n"));
    char line[4];
    // A 4-byte buffer holds three characters plus the terminator, so "abcdef" comes back as "abc",
    // then "def" on the next read.
    ASSERT_EQ(wmtk_readline_ap(ap(), line, sizeof line, 100), 0);
    EXPECT_EQ(std::string(line), "abc");
    ASSERT_EQ(wmtk_readline_ap(ap(), line, sizeof line, 100), 0);
    EXPECT_EQ(std::string(line), "def");
}

TEST_F(ApChannel, CommandAnswerIsCollectedLineByLine) {
    auto& dev = open_plain();
    answer_with(dev, "1234\r\nOK\r\n");
    char answer[8192];
    // The 2 is the number of answer lines to collect; each "\r\n" ending becomes "\n" in the
    // answer.
    ASSERT_EQ(wmtk_send_accesspoint_cmd(ap(), "id\n", answer, sizeof answer, 2, 5000), 0);
    EXPECT_EQ(std::string(answer), "1234\nOK\n");
    EXPECT_EQ(sent_text(), "id\n");
}

TEST_F(ApChannel, AnAnswerThatDoesNotFitGivesInsufficientResources) {
    auto& dev = open_plain();
    answer_with(dev, "abcd\r\n");
    char answer[4];
    // The answer is cut to what fits: "ab\n" plus the terminator fills the 4 bytes, and the status
    // still reports the overflow.
    EXPECT_EQ(wmtk_send_accesspoint_cmd(ap(), "x\n", answer, sizeof answer, 1, 5000), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(std::string(answer), "ab\n");
}

TEST_F(ApChannel, BuffersTooSmallAreRefusedBeforeAnythingIsSent) {
    open_plain();
    char one[1] = {'z'};
    // A zero-size line buffer, a one-byte answer buffer and a null answer buffer with lines
    // expected are all refused before the buffer or the bus is touched.
    EXPECT_EQ(wmtk_readline_ap(ap(), one, 0, 100), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_send_accesspoint_cmd(ap(), "id\n", one, sizeof one, 1, 5000), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_send_accesspoint_cmd(ap(), "id\n", nullptr, 0, 1, 5000), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(one[0], 'z');
    EXPECT_TRUE(bus().transcript().empty());
    // An exchange without answer lines only sends.
    EXPECT_EQ(wmtk_send_accesspoint_cmd(ap(), "resetintofirmware\n", nullptr, 0, 0, 5000), 0);
    EXPECT_EQ(sent_text(), "resetintofirmware\n");
}

TEST_F(ApChannel, TimedOutLineReadGives44) {
    open_plain();
    char line[16];
    const uint64_t start = now_ms();
    // The read fails only after the full 300 ms wait, and logs why.
    EXPECT_EQ(wmtk_readline_ap(ap(), line, sizeof line, 300), WMTK_AP_READ_TIMEOUT_ERROR);
    EXPECT_GE(now_ms() - start, 300u);
    EXPECT_NE(log_text().find("Unable to read next char from access point..."), std::string::npos);
    // A failed line inside an exchange: its status, and what came so far is kept.
    char answer[64];
    // The status of the failed line is passed through unchanged.
    EXPECT_EQ(wmtk_send_accesspoint_cmd(ap(), "mode\n", answer, sizeof answer, 2, 300), WMTK_AP_READ_TIMEOUT_ERROR);
}

TEST_F(ApChannel, AVanishedDeviceIs62WhenSendingAnd2004OnATextLine) {
    auto& dev = open_plain();
    dev.unplug();
    const uint8_t data[2] = {'\n', 0};
    // The same unplugged device yields the access-point-prefixed code for sends and single bytes,
    // but the plain code for text lines and packed integers.
    EXPECT_EQ(wmtk_ap_send_data(ap(), data, 2, 100), WMTK_AP_LIBUSB_ERROR_NO_DEVICE);
    char line[16];
    EXPECT_EQ(wmtk_readline_ap(ap(), line, sizeof line, 100), WMTK_LIBUSB_ERROR_NO_DEVICE);
    uint8_t byte = 0;
    EXPECT_EQ(wmtk_ap_readByteB(ap(), &byte, 100), WMTK_AP_LIBUSB_ERROR_NO_DEVICE);
    uint16_t word = 0;
    EXPECT_EQ(wmtk_ap_readUint16Packed(ap(), &word, 100), WMTK_LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(ApChannel, BinaryIntegersAreLittleEndian) {
    auto& dev = open_plain();
    dev.deliver_in(WMTK_AP_EP_IN_BINARY,
                   {0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0x7F});
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    uint64_t u64v = 0;
    uint8_t u8 = 0;
    ASSERT_EQ(wmtk_ap_readUint16Packed(ap(), &u16, 250), 0);
    EXPECT_EQ(u16, 0x1234);
    ASSERT_EQ(wmtk_ap_readInt16Packed(ap(), &i16, 250), 0);
    // The bytes 0xFE 0xFF read as a signed little-endian 16-bit value give 0xFFFE, which is -2.
    EXPECT_EQ(i16, -2);
    ASSERT_EQ(wmtk_ap_readUint32Packed(ap(), &u32, 250), 0);
    EXPECT_EQ(u32, 0x12345678u);
    ASSERT_EQ(wmtk_ap_readUint64Packed(ap(), &u64v, 250), 0);
    EXPECT_EQ(u64v, 0x8000000000000001ull);
    // A width of 9 consumes nothing: 2+2+4+8 = 16 bytes were read, and the next read still gets
    // the seventeenth byte, 0x7F.
    EXPECT_EQ(wmtk_ap_readUintXXPacked(ap(), &u64v, 9, 250), WMTK_INVALID_PARAM);
    ASSERT_EQ(wmtk_ap_readUint8Packed(ap(), &u8, 250), 0);
    EXPECT_EQ(u8, 0x7F);
    // Nothing left: a time-out, as 44 for single bytes and integers alike.
    EXPECT_EQ(wmtk_ap_readUint8Packed(ap(), &u8, 250), WMTK_AP_READ_TIMEOUT_ERROR);
    EXPECT_EQ(wmtk_ap_readUint32Packed(ap(), &u32, 250), WMTK_AP_READ_TIMEOUT_ERROR);
}

TEST_F(ApChannel, CommandBufferFlushByTextBelowSubVersion3AndByRequestFrom3) {
    open_plain(2);
    ASSERT_EQ(wtmk_ap_flush_command_buffer(ap()), 0);
    // Below sub-version 3 the flush writes five "\n\0" pairs as text and makes no control
    // transfer.
    EXPECT_EQ(sent_text(), std::string("\n\0\n\0\n\0\n\0\n\0", 10));
    EXPECT_TRUE(controls().empty());
    // Changing the field switches the flush path without reopening the handle.
    ap()->usb_protocol_subversion = 3;
    bus().clear_transcript();
    // From sub-version 3 the flush is a control request instead of text; the plain device stalls
    // it, giving a pipe error.
    EXPECT_EQ(wtmk_ap_flush_command_buffer(ap()), WMTK_LIBUSB_ERROR_PIPE);  // the plain device stalls it
    EXPECT_EQ(controls().front(), "OUT 37 v0 i1 STALL");
    EXPECT_EQ(sent_text(), "");
}

TEST_F(ApChannel, ClearInputStreamDropsWaitingText) {
    auto& dev = open_plain();
    dev.deliver_in(WMTK_AP_EP_IN_TEXT, bytes("stale answer\r\nOK\r\n"));
    // Clearing drops both the bytes buffered on the host and those still queued on the device.
    ASSERT_EQ(wmtk_ap_clear_input_stream(ap()), 0);
    uint32_t waiting = 1;
    ASSERT_EQ(wmtk_ap_get_data_available_in_host_buffer(ap(), false, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(dev.queued_in(WMTK_AP_EP_IN_TEXT), 0u);
}

TEST_F(ApChannel, ByteOperationsNeedAnOpenFirstGenerationHandle) {
    uint8_t byte = 0;
    const uint8_t data[1] = {'x'};
    // Before opening, the first-generation device handle is missing, so the call fails and the log
    // names that field.
    EXPECT_EQ(wmtk_ap_send_data(ap(), data, 1, 100), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log_text().find("h->ap_v1_handle.devh"), std::string::npos);
    open_plain();
    ap()->ap_handle_version = WMTK_V2_HANDLE;
    // A handle marked second-generation is refused by the byte calls before any transfer.
    EXPECT_EQ(wmtk_ap_readByte(ap(), &byte, 100), WMTK_NOT_V1_AP_HANDLE);
    EXPECT_EQ(wmtk_ap_send_data(ap(), data, 1, 100), WMTK_NOT_V1_AP_HANDLE);
    EXPECT_TRUE(bus().transcript().empty());
    // Set back so the handle is first-generation again when the test ends.
    ap()->ap_handle_version = WMTK_V1_HANDLE;
}

}  // namespace
}  // namespace wmtk::aptest
