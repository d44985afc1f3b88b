// Common set-up of the USB layer tests: a virtual clock, an emulated bus, the log captured in memory,
// and a leak check of every handle, claim, list and transfer when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"
#include "support/log_capture.h"

namespace wmtk::usbtest {

inline constexpr uint16_t kVid = WMTK_USB_VENDOR_ID;

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        bus_ = std::make_unique<wmtk::emu::Bus>();
        // Every test starts at the kit's default threshold and leaves it there, whatever level a
        // test before it set and failed or forgot to restore.
        log_ = std::make_unique<wmtk_test::LogCapture>();
    }

    void TearDown() override {
        for (libusb_device_handle* h : handles_) {
            libusb_release_interface(h, claimed_[h]);
            libusb_close(h);
        }
        handles_.clear();
        wmtk_usb_exit();
        EXPECT_EQ(bus_->leaks(), "");
        std::string misuse;
        for (const std::string& m : bus_->misuse()) misuse += m + "\n";
        EXPECT_EQ(misuse, "");
        bus_.reset();
        if (HasFailure()) {
            const std::string log = log_text();
            std::printf("---- log tail ----\n%s\n", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        }
        log_.reset();
        wmtk::platform::remove_virtual_clock();
    }

    wmtk::emu::Bus& bus() { return *bus_; }

    wmtk::emu::Device& add(uint16_t pid, uint8_t bus_number = 1, uint8_t address = 0, uint16_t bcd = 0x0100,
                           std::string serial = "") {
        wmtk::emu::DeviceConfig c;
        c.product_id = pid;
        c.bus = bus_number;
        c.address = address;
        c.bcd_device = bcd;
        c.serial = std::move(serial);
        return bus_->add(c);
    }

    // Opens and claims the index-th device of a kind; closed again when the test ends.
    libusb_device_handle* connect(uint16_t pid, int index = 0, bool dock_interface = false) {
        libusb_device_handle* h = nullptr;
        const int r = wmtk_usb_connect(&h, index, kVid, pid, dock_interface);
        EXPECT_EQ(r, 0);
        if (h != nullptr) {
            handles_.push_back(h);
            claimed_[h] = 0;
        }
        return h;
    }
    void set_claimed_interface(libusb_device_handle* h, int interface_number) { claimed_[h] = interface_number; }

    std::string log_text() const { return log_->text(); }

    static uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

    std::vector<wmtk::emu::TranscriptEntry> entries(wmtk::emu::TransferKind kind) const {
        std::vector<wmtk::emu::TranscriptEntry> out;
        for (const auto& e : bus_->transcript()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }

private:
    std::unique_ptr<wmtk::emu::Bus> bus_;
    std::unique_ptr<wmtk_test::LogCapture> log_;
    std::vector<libusb_device_handle*> handles_;
    std::map<libusb_device_handle*, int> claimed_;
};

// The bytes of a text as a receive buffer would deliver them.
inline std::string drain(wmtk_bulk_in_buffer_t* buffer) {
    uint32_t n = 0;
    EXPECT_EQ(wmtk_usb_get_data_available_in_host_buffer(buffer, &n), WMTK_OK);
    std::string out(n, '\0');
    if (n > 0) {
        EXPECT_EQ(wmtk_usb_readBytes(reinterpret_cast<uint8_t*>(out.data()), n, 0, buffer), WMTK_OK);
    }
    return out;
}

inline void fill(wmtk_bulk_in_buffer_t* buffer, const std::string& text) {
    ASSERT_EQ(wmtk_usb_init_bulk_buffer(buffer), WMTK_OK);
    ASSERT_EQ(wmtk_ring_buffer_enqueue(&buffer->ring_buffer, text.data(), static_cast<uint32_t>(text.size())), 0);
}

}  // namespace wmtk::usbtest
