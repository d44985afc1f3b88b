// Common set-up of the second-generation link tests: the USB test set-up (virtual clock, emulated
// bus, log file, leak check at the end) with second-generation firmware and one link record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "emulator/firmware/v2_firmware.h"
#include "support/usb_fixture.h"

namespace wmtk::v2test {

using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::SensorV2Firmware;
using wmtk::emu::TransferKind;

class V2Test : public wmtk::usbtest::UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (HasFatalFailure()) return;
        link_ = std::make_unique<wmtk_v2_sensor_device_handle_t>();
        ASSERT_EQ(wmtk_v2_monitor_handle_init(link_.get()), 0);
    }

    void TearDown() override {
        if (link_ != nullptr) {
            EXPECT_EQ(wmtk_v2_monitor_close(link_.get()), 0);
        }
        UsbTest::TearDown();
    }

    wmtk_v2_sensor_device_handle_t* link() { return link_.get(); }

    SensorV2Firmware& add_sensor() { return bus().add<SensorV2Firmware>(); }
    AccessPointV2Firmware& add_access_point() { return bus().add<AccessPointV2Firmware>(); }

    // Opens the link and forgets what the open sent, so that a test sees only its own exchange.
    void open_sensor() {
        ASSERT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
        bus().clear_transcript();
    }
    void open_access_point() {
        ASSERT_EQ(wmtk_v2_accesspoint_open(link(), 0), 0);
        bus().clear_transcript();
    }

    // The bulk transfers since the last clear, one text per transfer: "OUT:<bytes>", "IN:<bytes>",
    // or "IN" for an IN transfer that brought nothing (a flush read).
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        for (const auto& e : bus().transcript()) {
            const std::string data(e.data.begin(), e.data.end());
            if (e.kind == TransferKind::BulkOut) out.push_back("OUT:" + data);
            if (e.kind == TransferKind::BulkIn) out.push_back(data.empty() ? std::string("IN") : "IN:" + data);
        }
        return out;
    }

    // Every byte sent to the device since the last clear.
    std::string sent() {
        std::string out;
        for (const auto& e : bus().transcript()) {
            if (e.kind == TransferKind::BulkOut) out.append(e.data.begin(), e.data.end());
        }
        return out;
    }

    int bulk_outs() {
        int n = 0;
        for (const auto& e : bus().transcript()) n += e.kind == TransferKind::BulkOut ? 1 : 0;
        return n;
    }

private:
    std::unique_ptr<wmtk_v2_sensor_device_handle_t> link_;
};

}  // namespace wmtk::v2test
