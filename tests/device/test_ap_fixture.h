// Common set-up of the first-generation access point tests: the USB test set-up (virtual clock,
// emulated bus, log file, leak check) with one access point handle, the emulated access point
// firmware, and readable views of the control requests that travelled.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_ap.h"
#include "emulator/firmware/ap1_firmware.h"
#include "emulator/usb_emulator.h"
#include "support/usb_fixture.h"

namespace wmtk::aptest {

using wmtk::emu::AccessPointV1Firmware;
using wmtk::emu::TransferKind;

class ApTest : public wmtk::usbtest::UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (HasFatalFailure()) return;
        handle_ = std::make_unique<wmtk_access_point_handle>();
        ASSERT_EQ(wmtk_ap_init_handle(handle_.get()), 0);
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(wmtk_ap_disconnect(handle_.get()), 0);
        }
        for (AccessPointV1Firmware* ap : firmware_) {
            std::string violations;
            for (const std::string& v : ap->gate_violations()) violations += v + "\n";
            EXPECT_EQ(violations, "") << "requests sent below their gate";
        }
        UsbTest::TearDown();
    }

    wmtk_access_point_handle* ap() { return handle_.get(); }

    // An emulated access point with this bDeviceProtocol and protocol sub-version.
    AccessPointV1Firmware& add_ap(uint8_t protocol = 2, uint64_t sub_version = 30) {
        auto config = AccessPointV1Firmware::defaults();
        config.device_protocol = protocol;
        auto& fw = bus().add<AccessPointV1Firmware>(config);
        fw.state().sub_version = sub_version;
        firmware_.push_back(&fw);
        return fw;
    }

    // Opens the first access point into the handle as a connect would, without its traffic:
    // claimed, tagged first generation, with the given protocol version and sub-version.
    void open(uint8_t protocol, uint64_t sub_version) {
        ASSERT_EQ(wmtk_usb_connect(&ap()->ap_v1_handle.devh, 0, wmtk::usbtest::kVid, WMTK_ACCESS_POINT_PID, false), 0);
        ap()->ap_handle_version = WMTK_V1_HANDLE;
        ap()->ap_v1_handle.usb_protocol_version = protocol;
        ap()->usb_protocol_subversion = sub_version;
        bus().clear_transcript();
    }
    // An emulated access point, opened.
    AccessPointV1Firmware& open_ap(uint8_t protocol = 2, uint64_t sub_version = 30) {
        AccessPointV1Firmware& fw = add_ap(protocol, sub_version);
        open(protocol, sub_version);
        return fw;
    }

    // One control request as "OUT 25 v0 i0 d=D430000000000000" (data as hex bytes; "IN" requests
    // without data).
    template <typename Entry>
    static std::string control_line(const Entry& e) {
        char head[64];
        std::snprintf(head, sizeof head, "%s %u v%u i%u", e.setup.device_to_host() ? "IN" : "OUT", e.setup.request,
                      e.setup.value, e.setup.index);
        std::string line = head;
        if (!e.setup.device_to_host() && !e.setup.data.empty()) {
            line += " d=";
            for (uint8_t b : e.setup.data) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", b);
                line += hex;
            }
        }
        return line;
    }

    // The control requests since the last clear, as "OUT 25 v0 i0 d=D430000000000000" (data as hex
    // bytes; "IN" requests without data), a STALL marked with " STALL".
    std::vector<std::string> controls() {
        std::vector<std::string> out;
        for (const auto& e : bus().transcript()) {
            if (e.kind != TransferKind::Control) continue;
            std::string line = control_line(e);
            if (e.status == LIBUSB_TRANSFER_STALL) line += " STALL";
            out.push_back(line);
        }
        return out;
    }

    // Every byte sent on OUT 0x05 since the last clear.
    std::string sent_text() {
        std::string out;
        for (const auto& e : bus().transcript()) {
            if (e.kind == TransferKind::BulkOut) out.append(e.data.begin(), e.data.end());
        }
        return out;
    }

private:
    std::unique_ptr<wmtk_access_point_handle> handle_;
    std::vector<AccessPointV1Firmware*> firmware_;
};

// The 8 data bytes of a 64-bit payload as the transcript shows them.
inline std::string le_hex(uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
        out += hex;
    }
    return out;
}
inline std::string le_hex(uint32_t first, uint32_t second) {
    return le_hex(static_cast<uint64_t>(first) | static_cast<uint64_t>(second) << 32);
}

}  // namespace wmtk::aptest
