// Vendor control transfers (setup, data stage, pause, stall retries, typed forms) and the mapping
// of libusb error codes to status codes.
#include <string>
#include <vector>

#include "support/usb_fixture.h"

namespace wmtk::usbtest {
namespace {

using wmtk::emu::Bytes;
using wmtk::emu::ControlReply;
using wmtk::emu::ControlRequest;
using wmtk::emu::Device;

// Fixture with one emulated access point on bus 1, address 7, already connected. Each test sees
// only its own transfers and can read back every control request the device received, in arrival
// order.
class UsbControlTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        ap_ = &add(WMTK_ACCESS_POINT_PID, 1, 7);
        // Request 9 answers with `answer_`; everything else is accepted without data.
        ap_->set_control_handler([this](Device&, const ControlRequest& rq) {
            // Only request 9 has a data stage to return. Every other request number is
            // acknowledged with no data, so write-direction requests succeed whatever their
            // number.
            if (rq.request == 9) return ControlReply::ok(answer_);
            return ControlReply::ok();
        });
        h_ = connect(WMTK_ACCESS_POINT_PID);
        ASSERT_NE(h_, nullptr);
        // The transcript is cleared after connecting, so entries() in a test holds only the
        // transfers that test made.
        bus().clear_transcript();
    }

    std::vector<ControlRequest> requests() { return ap_->control_requests(); }

    Device* ap_ = nullptr;
    libusb_device_handle* h_ = nullptr;
    // The answer is deliberately longer than 8 bytes, so a test can tell whether the reading side
    // capped the data stage.
    Bytes answer_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

// Reading uses bmRequestType 0xC0, which means device-to-host, vendor, device recipient. The
// request asks for 8 bytes even though the buffer holds 16. The answer_ has 16 bytes, but only
// bytes 1 to 8 land in buf and size reports 8. The ninth byte is compared too, to show nothing was
// written past the eighth.
TEST_F(UsbControlTest, ReadingRequestAsksForEightBytesAtMost) {
    uint8_t buf[16] = {};
    uint32_t size = 0;
    // The arguments after the handle are request, value, index, buffer, buffer length, received
    // size and the in-direction flag.
    EXPECT_EQ(wmtk_usb_control_transfer_io(h_, 9, 0x1234, 0xABCD, buf, sizeof buf, &size, true), 0);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(requests().size(), 1u);
    const ControlRequest rq = requests()[0];
    EXPECT_EQ(rq.request_type, 0xC0);
    EXPECT_EQ(rq.request, 9);
    EXPECT_EQ(rq.value, 0x1234);
    EXPECT_EQ(rq.index, 0xABCD);
    EXPECT_EQ(rq.length, 8);
    EXPECT_EQ(Bytes(buf, buf + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

// Every write uses bmRequestType 0x40 (host-to-device, vendor, device). Each integer payload is
// laid out low byte first, so 0x11223344 is sent as 44 33 22 11. The u64 form carries value 0 and
// index 0. The plain form has no data stage, so its length is 0.
TEST_F(UsbControlTest, WritingFormsSendLittleEndianPayloads) {
    EXPECT_EQ(wmtk_usb_control_transfer_o_u32_u32_5(h_, 31, 1, 2, 0x11223344u, 0xA0B0C0D0u), 0);
    EXPECT_EQ(wmtk_usb_control_transfer_o_u64(h_, 32, 0x0102030405060708ull), 0);
    const uint8_t raw[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(wmtk_usb_control_transfer_o_u8arr(h_, 33, 5, 6, raw), 0);
    EXPECT_EQ(wmtk_usb_control_transfer(h_, 34, 0xFFFF, 7), 0);

    const std::vector<ControlRequest> rq = requests();
    ASSERT_EQ(rq.size(), 4u);
    for (const ControlRequest& r : rq) EXPECT_EQ(r.request_type, 0x40);
    EXPECT_EQ(rq[0].data, (Bytes{0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(rq[0].value, 1);
    EXPECT_EQ(rq[0].index, 2);
    EXPECT_EQ(rq[1].data, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(rq[1].value, 0);
    EXPECT_EQ(rq[1].index, 0);
    EXPECT_EQ(rq[2].data, Bytes(raw, raw + 8));
    EXPECT_EQ(rq[3].length, 0);
    EXPECT_EQ(rq[3].value, 0xFFFF);

    // Consecutive requests are at least 1 ms apart.
    const auto control = entries(wmtk::emu::TransferKind::Control);
    ASSERT_EQ(control.size(), 4u);
    // Timestamps are in microseconds, so each gap must be at least 1000.
    for (size_t i = 1; i < control.size(); ++i) EXPECT_GE(control[i].time_us - control[i - 1].time_us, 1000u);
}

// The first case has two stalls and then a good answer. That takes three requests, with the halt
// on endpoint 0 cleared after each stall, and the 8 answer bytes are read low byte first. The
// second case stalls every attempt. It stops after three more requests and reports the pipe error
// mapped to 2009. The elapsed time of at least 600 ms shows the attempts are spaced apart, not
// sent back to back.
TEST_F(UsbControlTest, StallsAreClearedAndRetriedThreeAttemptsInAll) {
    uint64_t v = 0;
    ap_->faults().control_stalls = 2;
    EXPECT_EQ(wmtk_usb_control_transfer_i_u64(h_, 9, &v), 0);
    EXPECT_EQ(v, 0x0807060504030201ull);
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_EQ(ap_->clear_halts(0), 2);

    ap_->faults().control_stalls = wmtk::emu::kAlways;
    const uint64_t t0 = now_ms();
    EXPECT_EQ(wmtk_usb_control_transfer_i_u64(h_, 9, &v), 2009);
    EXPECT_EQ(requests().size(), 6u);
    EXPECT_GE(now_ms() - t0, 600u);
    EXPECT_NE(log_text().find("attempting to clear stall\n"), std::string::npos);
}

// A timeout (2007) and a vanished device (2004) each return after a single request. The logged
// message names the typed form and its arguments.
TEST_F(UsbControlTest, OtherErrorsAreNotRetried) {
    ap_->faults().control_timeouts = 1;
    uint32_t a = 0;
    EXPECT_EQ(wmtk_usb_control_transfer_i_u32_u32(h_, 9, &a, nullptr), 2007);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_NE(log_text().find("Error during usb control transfer of input32: request=9"), std::string::npos);

    ap_->unplug();
    EXPECT_EQ(wmtk_usb_control_transfer_o_u64_5(h_, 9, 1, 2, 7), 2004);
    EXPECT_NE(log_text().find("Error during usb control transfer of output 64: request=9, value=1, index=2, payload=7"),
              std::string::npos);
}

// Every answer is cut to 4 bytes for the next three requests. A u64 read needs 8 bytes and keeps
// its old value. The u32 pair fills only the first destination from bytes 1 to 4.
TEST_F(UsbControlTest, ShortAnswersLeaveDestinationsAsTheyWere) {
    ap_->faults().control_short_answers = 3;
    ap_->faults().control_short_length = 4;

    uint64_t v64 = 0xDEAD;
    EXPECT_EQ(wmtk_usb_control_transfer_i_u64(h_, 9, &v64), 0);
    EXPECT_EQ(v64, 0xDEADu);

    uint32_t a = 0xAAAA, b = 0xBBBB;
    EXPECT_EQ(wmtk_usb_control_transfer_i_u32_u32(h_, 9, &a, &b), 0);
    EXPECT_EQ(a, 0x04030201u);
    EXPECT_EQ(b, 0xBBBBu);

    uint8_t arr[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(wmtk_usb_control_transfer_i_u8arr(h_, 9, 0, 0, arr), 0);
    EXPECT_EQ(Bytes(arr, arr + 8), (Bytes{0, 7, 7, 7, 7, 7, 7, 7}));

    // Full answers.
    EXPECT_EQ(wmtk_usb_control_transfer_i_u32_u32_5(h_, 9, 3, 4, &a, &b), 0);
    EXPECT_EQ(a, 0x04030201u);
    EXPECT_EQ(b, 0x08070605u);
    EXPECT_EQ(wmtk_usb_control_transfer_i_u8arr(h_, 9, 0, 0, arr), 0);
    EXPECT_EQ(Bytes(arr, arr + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Any null handle or data pointer gives status 33 before anything is sent, which is why the device
// records no request.
TEST_F(UsbControlTest, NullArgumentsAreReported) {
    uint64_t v = 0;
    uint32_t a = 0;
    uint8_t arr[8] = {};
    EXPECT_EQ(wmtk_usb_control_transfer_i_u64(h_, 9, nullptr), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_i_u64(nullptr, 9, &v), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_i_u32_u32(h_, 9, nullptr, &a), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_i_u8arr(h_, 9, 0, 0, nullptr), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_o_u8arr(h_, 9, 0, 0, nullptr), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_o_u8arr(nullptr, 9, 0, 0, arr), 33);
    EXPECT_EQ(wmtk_usb_control_transfer(nullptr, 9, 0, 0), 33);
    EXPECT_EQ(wmtk_usb_control_transfer_io(h_, 9, 0, 0, nullptr, 8, nullptr, true), 33);
    EXPECT_TRUE(requests().empty());

    // With both missing, the data pointer is reported, not the handle.
    struct OrderCase {
        const char* what;
        int (*call)();
        const char* reported;
    };
    const OrderCase order[] = {
        {"i_u64", [] { return wmtk_usb_control_transfer_i_u64(nullptr, 9, nullptr); }, "'dest'"},
        {"i_u32_u32", [] { return wmtk_usb_control_transfer_i_u32_u32(nullptr, 9, nullptr, nullptr); }, "'dest'"},
        {"i_u8arr", [] { return wmtk_usb_control_transfer_i_u8arr(nullptr, 9, 0, 0, nullptr); }, "'dest'"},
        {"o_u8arr", [] { return wmtk_usb_control_transfer_o_u8arr(nullptr, 9, 0, 0, nullptr); }, "'src'"},
    };
    for (const OrderCase& c : order) {
        // The log length is taken before each call, so only the text that call added is searched.
        const size_t before = log_text().size();
        EXPECT_EQ(c.call(), 33) << c.what;
        const std::string added = log_text().substr(before);
        EXPECT_NE(added.find(c.reported), std::string::npos) << c.what << ": " << added;
        EXPECT_EQ(added.find("'devh'"), std::string::npos) << c.what << ": " << added;
    }
}

// Codes in the known set map to 2000 minus the code, for example -9 becomes 2009. Zero stays 0.
// Unknown negative codes and positive codes all become 2098.
TEST(UsbErrorMap, LibusbCodesMapToStatuses) {
    struct Case {
        int libusb_code;
        int status;
    };
    const Case cases[] = {
        {0, 0},      {-1, 2001},  {-4, 2004},  {-6, 2006},  {-9, 2009}, {-12, 2012},
        {-99, 2099}, {-13, 2098}, {-20, 2098}, {-98, 2098}, {1, 2098},
    };
    for (const Case& c : cases) EXPECT_EQ(wmtk_libusb_error_code(c.libusb_code), c.status) << c.libusb_code;
}

TEST_F(UsbControlTest, UnmappedErrorCodeIsLogged) {
    // -20 is outside the known set, so besides 2098 a line naming the raw code is logged.
    EXPECT_EQ(wmtk_libusb_error_code(-20), 2098);
    EXPECT_NE(log_text().find("Unable to map libusb error code -20\n"), std::string::npos);
}

}  // namespace
}  // namespace wmtk::usbtest
