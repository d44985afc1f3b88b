// Bulk transfers: byte, run and line reads through the receive buffers, sends with their time-out
// budget, flush, and the asynchronous read over several access points.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/usb_fixture.h"

namespace wmtk::usbtest {
namespace {

using wmtk::emu::bytes;
using wmtk::emu::Device;
using wmtk::emu::TransferKind;

// Endpoint addresses on the emulated access point: as in USB, a set high bit marks an IN endpoint,
// so kTextIn and kStreamIn are read from and kCommandOut is written to.
constexpr uint8_t kTextIn = 0x82;
constexpr uint8_t kStreamIn = 0x8B;
constexpr uint8_t kCommandOut = 0x05;

// Each test gets one access point, an open handle to it and its own receive buffer, and the
// transcript is cleared last so transfer and call counts cover only the test body.
class UsbBulkTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        ap_ = &add(WMTK_ACCESS_POINT_PID, 1, 7);
        h_ = connect(WMTK_ACCESS_POINT_PID);
        ASSERT_NE(h_, nullptr);
        // One heap buffer per test, freed with the fixture; reads in a test share it, so bytes one
        // read leaves in the ring are seen by the next.
        buffer_ = std::make_unique<wmtk_bulk_in_buffer_t>();
        ASSERT_EQ(wmtk_usb_init_bulk_buffer(buffer_.get()), 0);
        // Without this, traffic made while connecting would show up in bulk_in_transfers() and
        // bus().calls().
        bus().clear_transcript();
    }

    // The byte read every test uses: the fixture's handle and buffer, the text endpoint unless
    // another is given.
    int read_byte(uint8_t* b, uint32_t timeout_ms, uint8_t ep = kTextIn) {
        return wmtk_usb_readByte5(h_, b, ep, buffer_.get(), timeout_ms);
    }
    int bulk_in_transfers() { return static_cast<int>(entries(TransferKind::BulkIn).size()); }
    // Bytes held in the host buffer; a failing query fails the test through the EXPECT and then
    // reads as zero.
    uint32_t stored() {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_usb_get_data_available_in_host_buffer(buffer_.get(), &n), WMTK_OK);
        return n;
    }

    Device* ap_ = nullptr;
    libusb_device_handle* h_ = nullptr;
    std::unique_ptr<wmtk_bulk_in_buffer_t> buffer_;
};

// Pins the buffer's total size and the offset of its ring, so any change to the struct's layout is
// caught here.
TEST(UsbBulkBuffer, HasTheFixedLayout) {
    EXPECT_EQ(sizeof(wmtk_bulk_in_buffer_t), 49160u);
    EXPECT_EQ(offsetof(wmtk_bulk_in_buffer_t, ring_buffer), 16384u);
}

// readBytes takes no handle and works on the buffer alone: asking for 5 with three buffered
// returns 4, copies the three and leaves out[3] untouched, while asking for 2 with two buffered,
// or for 0, returns 0. No transfer is ever made.
TEST_F(UsbBulkTest, ReadBytesTakesOnlyWhatIsBuffered) {
    fill(buffer_.get(), "xyz");
    uint8_t out[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(wmtk_usb_readBytes(out, 5, kTextIn, buffer_.get()), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "xyz");
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(wmtk_usb_readBytes(out, 5, kTextIn, buffer_.get()), 4);
    fill(buffer_.get(), "ab");
    EXPECT_EQ(wmtk_usb_readBytes(out, 2, kTextIn, buffer_.get()), 0);
    EXPECT_EQ(wmtk_usb_readBytes(out, 0, kTextIn, buffer_.get()), 0);
    EXPECT_EQ(bulk_in_transfers(), 0);
}

// With nothing buffered and a zero timeout the read returns 30 at once and never calls libusb.
TEST_F(UsbBulkTest, BufferedByteComesWithoutTransferAndZeroTimeoutNeverTransfers) {
    uint8_t b = 0;
    const uint64_t t0 = now_ms();
    EXPECT_EQ(read_byte(&b, 0), 30);
    EXPECT_EQ(bulk_in_transfers(), 0);
    EXPECT_EQ(bus().calls("libusb_bulk_transfer"), 0);

    // A buffered byte is returned before anything queued on the device is touched: 'Q' comes back,
    // libusb is still not called, and the whole test runs in under 5 ms.
    fill(buffer_.get(), "Q");
    ap_->deliver_in(kTextIn, bytes("device"));
    EXPECT_EQ(read_byte(&b, 0), 0);
    EXPECT_EQ(b, 'Q');
    EXPECT_EQ(bus().calls("libusb_bulk_transfer"), 0);
    EXPECT_LT(now_ms() - t0, 5u);
}

// A single transfer moves all five queued bytes into the ring; the read hands out 'h' and the
// other four stay buffered.
TEST_F(UsbBulkTest, ReadFillsTheRingWithOneTransfer) {
    ap_->deliver_in(kTextIn, bytes("hello"));
    uint8_t b = 0;
    EXPECT_EQ(read_byte(&b, 1000), 0);
    EXPECT_EQ(b, 'h');
    EXPECT_EQ(drain(buffer_.get()), "ello");
    EXPECT_EQ(bulk_in_transfers(), 1);
    EXPECT_EQ(entries(TransferKind::BulkIn)[0].endpoint, kTextIn);
}

// A 20000 ms request is cut to 10000 ms, which the log line confirms.
TEST_F(UsbBulkTest, ReadTimeoutAboveTenSecondsIsSaturated) {
    uint8_t b = 0;
    const uint64_t t0 = now_ms();
    EXPECT_EQ(read_byte(&b, 20000), 30);
    const uint64_t waited = now_ms() - t0;
    // Two 5 s transfers fit a 10 s budget; 20 s would have taken four.
    EXPECT_GE(waited, 10000u);
    // The upper bound shows the shortened budget is not overrun by a third transfer.
    EXPECT_LT(waited, 10100u);
    EXPECT_EQ(bulk_in_transfers(), 2);
    EXPECT_NE(log_text().find("timeout_ms specified is greater then 10000, saturating to 10000\n"), std::string::npos);
}

// With a 1 ms timeout and 20 as the last argument, exactly one transfer is made and it lasts from
// 100 to 200 ms, longer than either argument asks.
TEST_F(UsbBulkTest, ForcedTransferTimeoutIsRaisedToOneHundredMs) {
    uint8_t b = 0;
    const uint64_t t0 = now_ms();
    EXPECT_EQ(wmtk_usb_readByte6(h_, &b, kTextIn, buffer_.get(), 1, 20), 30);
    EXPECT_EQ(bulk_in_transfers(), 1);
    EXPECT_GE(now_ms() - t0, 100u);
    EXPECT_LT(now_ms() - t0, 200u);
}

// The first transfer times out after passing 3 bytes; they are kept rather than dropped, so 'a' is
// returned, "bc" stays in the ring and later transfers bring "def".
TEST_F(UsbBulkTest, BytesOfATimedOutTransferAreKept) {
    ap_->deliver_in(kTextIn, bytes("abcdef"));
    ap_->faults().ep(kTextIn).partial_timeouts = 1;
    ap_->faults().ep(kTextIn).partial_bytes = 3;
    uint8_t b = 0;
    EXPECT_EQ(read_byte(&b, 1000), 0);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(drain(buffer_.get()), "bc");
    // The rest follows in order.
    std::string rest;
    while (read_byte(&b, 1000) == 0) rest.push_back(static_cast<char>(b));
    EXPECT_EQ(rest, "def");
}

// One injected stall: the read clears the halt once and retries, and the retry gets 'Z'.
TEST_F(UsbBulkTest, StalledInEndpointIsClearedAndRead) {
    ap_->deliver_in(kTextIn, bytes("Z"));
    ap_->faults().ep(kTextIn).stalls = 1;
    uint8_t b = 0;
    EXPECT_EQ(read_byte(&b, 1000), 0);
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(ap_->clear_halts(kTextIn), 1);
}

// After an unplug, both the read and the send return 2004.
TEST_F(UsbBulkTest, VanishedDeviceGivesNoDevice) {
    ap_->unplug();
    uint8_t b = 0;
    EXPECT_EQ(read_byte(&b, 1000), 2004);
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(wmtk_usb_send_data(h_, data, 2, kCommandOut, 100), 2004);
}

// Values are assembled least significant byte first: 34 12 gives 0x1234, and the next eight bytes
// give 0x90ABCDEF12345678.
TEST_F(UsbBulkTest, PackedReadsAreLittleEndian) {
    ap_->deliver_in(kStreamIn, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x90, 0x01});
    uint64_t v = 0;
    EXPECT_EQ(wmtk_usb_readUintXXPacked(h_, &v, 2, kStreamIn, buffer_.get(), 100), 0);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(wmtk_usb_readUintXXPacked(h_, &v, 8, kStreamIn, buffer_.get(), 100), 0);
    EXPECT_EQ(v, 0x90ABCDEF12345678ull);
    v = 77;
    // Lengths above 8, and -1, return 1 and leave v at 77.
    EXPECT_EQ(wmtk_usb_readUintXXPacked(h_, &v, 9, kStreamIn, buffer_.get(), 100), 1);
    EXPECT_EQ(wmtk_usb_readUintXXPacked(h_, &v, -1, kStreamIn, buffer_.get(), 100), 1);
    EXPECT_EQ(v, 77u);
    EXPECT_NE(log_text().find("byte_length > 8\n"), std::string::npos);
    // One byte left: a 2-byte read fails and leaves the destination alone.
    EXPECT_EQ(wmtk_usb_readUintXXPacked(h_, &v, 2, kStreamIn, buffer_.get(), 100), 30);
    EXPECT_EQ(v, 77u);
}

// Line reads end at a CR or an LF and stop early when the line buffer fills.
TEST_F(UsbBulkTest, LineReads) {
    struct Case {
        const char* device_sends;
        uint32_t buffer_length;
        const char* line;
        const char* left;
    };
    // A buffer of n holds n-1 characters and the terminator: "abcdef\n" with 4 gives "abc" and
    // leaves "def\n", "z\n" with 1 reads nothing, and "xy" with 3 fits without a newline. After a
    // CR the bytes up to the LF are consumed too, so "ab\rcd\n" leaves nothing behind.
    const Case cases[] = {
        {"OK\r\n", 64, "OK", ""},       {"ab\rcd\n", 64, "ab", ""}, {"abcdef\n", 4, "abc", "def\n"},
        {"\nnext\n", 64, "", "next\n"}, {"xy", 3, "xy", ""},        {"z\n", 1, "", "z\n"},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty ring and nothing queued on the device.
        ASSERT_EQ(wmtk_usb_init_bulk_buffer(buffer_.get()), WMTK_OK);
        ap_->clear_in(kTextIn);
        ap_->deliver_in(kTextIn, bytes(c.device_sends));
        char line[64];
        // Filling with '#' makes EXPECT_STREQ fail if the terminator is not written.
        std::memset(line, '#', sizeof line);
        EXPECT_EQ(wmtk_readline_usb(h_, buffer_.get(), kTextIn, 1, line, c.buffer_length, 500), 0) << c.device_sends;
        EXPECT_STREQ(line, c.line) << c.device_sends;
        // What is left: in the ring, then still in the device.
        std::string left = drain(buffer_.get());
        uint8_t b = 0;
        // One read fetches the first byte still on the device; its transfer also brings the rest
        // into the ring, which the drain then collects.
        if (ap_->queued_in(kTextIn) > 0 && read_byte(&b, 100) == 0) {
            left.push_back(static_cast<char>(b));
            left += drain(buffer_.get());
        }
        EXPECT_EQ(left, c.left) << c.device_sends;
    }
}

TEST_F(UsbBulkTest, LineReadRefusesEmptyBufferAndTimesOut) {
    char line[8] = "keep";
    // A zero-length line buffer returns 1, leaves the line untouched and makes no transfer.
    EXPECT_EQ(wmtk_readline_usb(h_, buffer_.get(), kTextIn, 1, line, 0, 500), 1);
    EXPECT_STREQ(line, "keep");
    EXPECT_EQ(bus().calls("libusb_bulk_transfer"), 0);

    // A silent device: the read gives up after the deadline with the byte read's status.
    const uint64_t t0 = now_ms();
    EXPECT_EQ(wmtk_readline_usb(h_, buffer_.get(), kTextIn, 1, line, sizeof line, 300), 30);
    EXPECT_GE(now_ms() - t0, 300u);
    EXPECT_LT(now_ms() - t0, 6000u);
    EXPECT_NE(log_text().find("Unable to read next char from libusb handle...\n"), std::string::npos);

    // A vanished device is reported at once.
    ap_->unplug();
    const uint64_t t1 = now_ms();
    // The 3000 ms budget is not waited out: 2004 comes back within 100 ms.
    EXPECT_EQ(wmtk_readline_usb(h_, buffer_.get(), kTextIn, 1, line, sizeof line, 3000), 2004);
    EXPECT_LT(now_ms() - t1, 100u);
}

// With a 10 ms timeout per try, 600 timeouts in a row are tolerated and the send then succeeds;
// the 601st ends it with 2007 and nothing delivered.
TEST_F(UsbBulkTest, SendGivesUpAfter601Timeouts) {
    const std::vector<uint8_t> data = bytes("cmd\n");
    ap_->faults().ep(kCommandOut).timeouts = 601;
    EXPECT_EQ(wmtk_usb_send_data(h_, data.data(), static_cast<int32_t>(data.size()), kCommandOut, 10), 2007);
    EXPECT_TRUE(ap_->out_bytes(kCommandOut).empty());
    EXPECT_NE(
        log_text().find(" Reached maximum timeout count while attempting to bulk out transfer. timeout_count=601\n"),
        std::string::npos);

    ap_->faults().ep(kCommandOut).timeouts = 600;
    EXPECT_EQ(wmtk_usb_send_data(h_, data.data(), static_cast<int32_t>(data.size()), kCommandOut, 10), 0);
    EXPECT_EQ(ap_->out_bytes(kCommandOut), data);
}

// After a timeout that passed 4 bytes, the send resumes from the fifth, so the device sees each
// byte once.
TEST_F(UsbBulkTest, SendContinuesAfterPartialTimeoutAndStall) {
    const std::vector<uint8_t> data = bytes("0123456789");
    ap_->faults().ep(kCommandOut).partial_timeouts = 1;
    ap_->faults().ep(kCommandOut).partial_bytes = 4;
    EXPECT_EQ(wmtk_usb_send_data(h_, data.data(), 10, kCommandOut, 50), 0);
    EXPECT_EQ(ap_->out_bytes(kCommandOut), data);  // nothing sent twice

    // A stall is cleared once and the whole message then arrives once more, giving the data twice
    // in all.
    ap_->faults().ep(kCommandOut).stalls = 1;
    EXPECT_EQ(wmtk_usb_send_data(h_, data.data(), 10, kCommandOut, 50), 0);
    EXPECT_EQ(ap_->clear_halts(kCommandOut), 1);
    std::vector<uint8_t> twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(ap_->out_bytes(kCommandOut), twice);
}

TEST_F(UsbBulkTest, SendLengthEdges) {
    const uint8_t data[1] = {0x42};
    // A zero length returns 0 and a negative one returns 1, both without a transfer; a null data
    // pointer or handle gives 33.
    EXPECT_EQ(wmtk_usb_send_data(h_, data, 0, kCommandOut, 50), 0);
    EXPECT_EQ(wmtk_usb_send_data(h_, data, -1, kCommandOut, 50), 1);
    EXPECT_EQ(bus().calls("libusb_bulk_transfer"), 0);
    EXPECT_EQ(wmtk_usb_send_data(h_, nullptr, 1, kCommandOut, 50), 33);
    EXPECT_EQ(wmtk_usb_send_data(nullptr, data, 1, kCommandOut, 50), 33);

    // A device that never stops stalling is given up on instead of hanging the caller.
    ap_->faults().ep(kCommandOut).stalls = wmtk::emu::kAlways;
    // A stall that never ends returns 2009 rather than retrying forever.
    EXPECT_EQ(wmtk_usb_send_data(h_, data, 1, kCommandOut, 50), 2009);
}

// Flush empties the ring of "old" and keeps reading until the endpoint goes quiet, so "late",
// scheduled after the call starts, is taken too.
TEST_F(UsbBulkTest, FlushDiscardsUntilQuiet) {
    fill(buffer_.get(), "old");
    ap_->deliver_in(kTextIn, bytes("pending"));
    ap_->schedule_in(kTextIn, 50'000, bytes("late"));
    EXPECT_EQ(wmtk_flush_usb_in(h_, buffer_.get(), kTextIn, 200, 0), 0);
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(ap_->queued_in(kTextIn), 0u);
    // in_bytes records what the host read from the endpoint: both writes were read and then thrown
    // away.
    EXPECT_EQ(ap_->in_bytes(kTextIn), bytes("pendinglate"));
}

// A device that answers every read with another line is never quiet, so the flush stops at the 500
// ms limit, between 500 and 700 ms, and still returns 0.
TEST_F(UsbBulkTest, FlushEndsAtTheHardLimitWhileBytesKeepComing) {
    // The device answers every read with another line.
    ap_->set_in_source(kTextIn, [](Device& d, uint8_t ep) { d.schedule_in(ep, 20'000, bytes("noise\n")); });
    const uint64_t t0 = now_ms();
    EXPECT_EQ(wmtk_flush_usb_in(h_, buffer_.get(), kTextIn, 200, 500), 0);
    EXPECT_GT(now_ms() - t0, 500u);
    EXPECT_LT(now_ms() - t0, 700u);
}

// Three access points, each with its own handle and buffer, all read on the stream endpoint; the
// arrays run in parallel by index and go to wmtk_usb_async_read as they are.
class UsbAsyncTest : public UsbTest {
protected:
    static constexpr int kAps = 3;

    void SetUp() override {
        UsbTest::SetUp();
        for (int i = 0; i < kAps; ++i) {
            aps_[i] = &add(WMTK_ACCESS_POINT_PID, 1, static_cast<uint8_t>(10 + i));
        }
        for (int i = 0; i < kAps; ++i) {
            handles_[i] = connect(WMTK_ACCESS_POINT_PID, i);
            ASSERT_NE(handles_[i], nullptr);
            buffers_[i] = std::make_unique<wmtk_bulk_in_buffer_t>();
            ASSERT_EQ(wmtk_usb_init_bulk_buffer(buffers_[i].get()), WMTK_OK);
            // A separate array of raw pointers, since the async read takes wmtk_bulk_in_buffer_t*
            // entries rather than the owning unique_ptrs.
            buffer_ptrs_[i] = buffers_[i].get();
            endpoints_[i] = kStreamIn;
        }
    }

    // One async read over the first count access points.
    int round(int count = kAps) {
        return wmtk_usb_async_read(handles_, static_cast<uint8_t>(count), endpoints_, buffer_ptrs_);
    }
    // After any round, whether it succeeds or not, every transfer it allocated must have completed
    // or been cancelled, and been freed.
    void expect_nothing_pending() {
        EXPECT_EQ(bus().pending_transfers(), 0);
        EXPECT_EQ(bus().allocated_transfers(), 0);
    }

    Device* aps_[kAps] = {};
    libusb_device_handle* handles_[kAps] = {};
    uint8_t endpoints_[kAps] = {};
    std::unique_ptr<wmtk_bulk_in_buffer_t> buffers_[kAps];
    wmtk_bulk_in_buffer_t* buffer_ptrs_[kAps] = {};
};

// Access point 1 sends nothing and 2 answers late, yet the round ends within 310 ms; bytes are
// appended after what a ring already holds, as "kept:third" shows.
TEST_F(UsbAsyncTest, SilentAccessPointDoesNotHoldUpTheOthers) {
    aps_[0]->deliver_in(kStreamIn, bytes("first"));
    aps_[2]->schedule_in(kStreamIn, 30'000, bytes("third"));
    fill(buffers_[2].get(), "kept:");
    const uint64_t t0 = now_ms();
    EXPECT_EQ(round(), 0);
    EXPECT_LE(now_ms() - t0, 310u);
    EXPECT_EQ(drain(buffers_[0].get()), "first");
    EXPECT_EQ(drain(buffers_[1].get()), "");
    EXPECT_EQ(drain(buffers_[2].get()), "kept:third");
    expect_nothing_pending();
}

// Access point 1's transfer never completes: the round cancels it after at least 300 ms and waits
// for the cancellation, so nothing is left pending and the "did not report back" line is absent.
TEST_F(UsbAsyncTest, TransferThatNeverCompletesIsCancelledAndReaped) {
    aps_[0]->deliver_in(kStreamIn, bytes("a"));
    aps_[1]->faults().ep(kStreamIn).never_complete = 1;
    aps_[1]->deliver_in(kStreamIn, bytes("partial"), /*end_of_write=*/false);
    const uint64_t t0 = now_ms();
    EXPECT_EQ(round(), 0);
    EXPECT_GE(now_ms() - t0, 300u);
    EXPECT_LT(now_ms() - t0, 2500u);
    expect_nothing_pending();
    EXPECT_NE(log_text().find("Canceling USB transfer 1\n"), std::string::npos);
    EXPECT_EQ(log_text().find("did not report back"), std::string::npos);
    EXPECT_EQ(drain(buffers_[0].get()), "a");
    EXPECT_EQ(drain(buffers_[1].get()), "");

    // The next round reads the unfinished write; its transfer times out and the bytes are kept.
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(drain(buffers_[1].get()), "partial");
    expect_nothing_pending();
}

// The first round keeps the 4 bytes of the timed-out transfer and the second brings the other six.
TEST_F(UsbAsyncTest, PartialBytesOfATimedOutTransferAreKept) {
    aps_[1]->deliver_in(kStreamIn, bytes("0123456789"));
    aps_[1]->faults().ep(kStreamIn).partial_timeouts = 1;
    aps_[1]->faults().ep(kStreamIn).partial_bytes = 4;
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(drain(buffers_[1].get()), "0123");
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(drain(buffers_[1].get()), "456789");
    expect_nothing_pending();
}

// When access point 1's submission fails the round returns 2001: access point 0's transfer,
// already submitted, still delivers "early", while access point 2 is never asked and keeps all 11
// bytes queued.
TEST_F(UsbAsyncTest, FailedSubmissionStillDeliversWhatArrived) {
    aps_[0]->deliver_in(kStreamIn, bytes("early"));
    aps_[1]->faults().ep(kStreamIn).submit_failures = 1;
    aps_[1]->faults().ep(kStreamIn).submit_error = LIBUSB_ERROR_IO;
    aps_[2]->deliver_in(kStreamIn, bytes("never asked"));
    EXPECT_EQ(round(), 2001);
    EXPECT_NE(log_text().find("Could not submit all usb transfers\n"), std::string::npos);
    expect_nothing_pending();
    EXPECT_EQ(drain(buffers_[0].get()), "early");
    EXPECT_EQ(drain(buffers_[2].get()), "");
    EXPECT_EQ(aps_[2]->queued_in(kStreamIn), 11u);
}

// Only access point 0's transfer was made; the round cancels it, and its bytes still reach the
// ring.
TEST_F(UsbAsyncTest, TransferCancelledAfterAFailedSubmissionKeepsItsBytes) {
    // A write without its short packet yet: the first transfer holds the bytes and stays pending.
    aps_[0]->deliver_in(kStreamIn, bytes("stream"), /*end_of_write=*/false);
    aps_[1]->faults().ep(kStreamIn).submit_failures = 1;
    EXPECT_EQ(round(), 2001);
    const auto in = entries(TransferKind::BulkIn);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(drain(buffers_[0].get()), "stream");
    expect_nothing_pending();
}

// An unplug during the round does not fail it: access point 0's bytes arrive and nothing is left
// pending.
TEST_F(UsbAsyncTest, DeviceVanishingDuringTheRound) {
    aps_[0]->deliver_in(kStreamIn, bytes("ok"));
    aps_[2]->schedule(10'000, [this] { aps_[2]->unplug(); });
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(drain(buffers_[0].get()), "ok");
    EXPECT_EQ(drain(buffers_[2].get()), "");
    expect_nothing_pending();
}

// A ring takes part only while it has room for a whole transfer: one that holds more is refused
// before anything is submitted, and a ring that refuses the bytes of a round makes the round fail.
TEST_F(UsbAsyncTest, RingsWithoutRoomForATransfer) {
    aps_[0]->deliver_in(kStreamIn, bytes("fits"));
    // A ring holding exactly WMTK_USB_ASYNC_MAX_HELD_BYTES still takes part and receives "fits".
    fill(buffers_[0].get(), std::string(WMTK_USB_ASYNC_MAX_HELD_BYTES, 'h'));
    EXPECT_EQ(round(1), 0);
    EXPECT_EQ(drain(buffers_[0].get()), std::string(WMTK_USB_ASYNC_MAX_HELD_BYTES, 'h') + "fits");

    aps_[1]->deliver_in(kStreamIn, bytes("waits"));
    // One byte more and the round is refused before any transfer is allocated: only the first
    // round's allocation is counted, and access point 1 keeps its 5 bytes.
    fill(buffers_[0].get(), std::string(WMTK_USB_ASYNC_MAX_HELD_BYTES + 1, 'h'));
    EXPECT_EQ(round(), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(bus().calls("libusb_alloc_transfer"), 1);  // the first round's only
    EXPECT_EQ(aps_[1]->queued_in(kStreamIn), 5u);
    EXPECT_EQ(drain(buffers_[0].get()).size(), WMTK_USB_ASYNC_MAX_HELD_BYTES + 1);

    // Something else fills a ring while the round runs: its bytes are refused, the others kept.
    aps_[0]->schedule_in(kStreamIn, 20'000, bytes("late"));
    // Filling ring 0 partway through the round leaves too little room for the four bytes of
    // "late", which are dropped and logged, while ring 1 keeps "waits".
    aps_[1]->schedule(10'000, [this] { fill(buffers_[0].get(), std::string(WMTK_RING_BUFFER_SIZE - 2, 'x')); });
    EXPECT_EQ(round(2), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_NE(log_text().find("Dropped 4 bytes received from handle index 0\n"), std::string::npos);
    EXPECT_EQ(drain(buffers_[1].get()), "waits");
    expect_nothing_pending();
}

TEST_F(UsbAsyncTest, ArgumentLimits) {
    libusb_device_handle* many[13];
    uint8_t eps[13];
    wmtk_bulk_in_buffer_t* bufs[13];
    for (int i = 0; i < 13; ++i) {
        many[i] = handles_[0];
        eps[i] = kStreamIn;
        bufs[i] = buffer_ptrs_[0];
    }
    // Thirteen handles are refused with 1, a null handle array gives 33, and a count of zero
    // returns 0 without allocating.
    EXPECT_EQ(wmtk_usb_async_read(many, 13, eps, bufs), 1);
    EXPECT_EQ(wmtk_usb_async_read(nullptr, 1, eps, bufs), 33);
    EXPECT_EQ(round(0), 0);
    EXPECT_EQ(bus().calls("libusb_alloc_transfer"), 0);

    // One failing allocation ends the round with 8 and nothing left pending.
    bus().faults().alloc_transfer_failures = 1;
    EXPECT_EQ(round(), 8);
    expect_nothing_pending();
}

TEST(UsbTexts, TransferStatusTexts) {
    const char* expected[] = {"LIBUSB_TRANSFER_COMPLETED", "LIBUSB_TRANSFER_ERROR", "LIBUSB_TRANSFER_TIMED_OUT",
                              "LIBUSB_TRANSFER_CANCELLED", "LIBUSB_TRANSFER_STALL", "LIBUSB_TRANSFER_NO_DEVICE",
                              "LIBUSB_TRANSFER_OVERFLOW"};
    // Statuses 0 to 6 map to the names in that order; 7 and -1 both give the unknown-status text.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(wmtk_libusb_transfer_status_str(i), expected[i]);
    EXPECT_STREQ(wmtk_libusb_transfer_status_str(7), "LIBUSB_TRANSFER_UNKNOWN_STATUS");
    EXPECT_STREQ(wmtk_libusb_transfer_status_str(-1), "LIBUSB_TRANSFER_UNKNOWN_STATUS");
}

}  // namespace
}  // namespace wmtk::usbtest
