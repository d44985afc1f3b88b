// Common set-up of the sensor-handle and docking-station tests: the USB test set-up (virtual clock,
// emulated bus, log file, leak check at the end) with emulated first-generation docking stations
// and second-generation sensors, and the handles a test opened, closed and freed when it ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_ds.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"
#include "emulator/firmware/v2_firmware.h"
#include "support/usb_fixture.h"

namespace wmtk::dstest {

using wmtk::emu::ControlRequest;
using wmtk::emu::DockingStationV1Firmware;
using wmtk::emu::SensorV1Firmware;
using wmtk::emu::SensorV2Firmware;
using wmtk::emu::TransferKind;

class DockTest : public wmtk::usbtest::UsbTest {
protected:
    void TearDown() override {
        for (wmtk_device_handle_t h : handles_) wmtk_sensor_close_and_free(h);
        handles_.clear();
        wmtk_ds_override_minimum_supported_version(0);
        UsbTest::TearDown();
    }

    DockingStationV1Firmware& add_dock(uint8_t protocol = 2, uint64_t subversion = 10, uint8_t interfaces = 3,
                                       std::string serial = "1001") {
        auto config = DockingStationV1Firmware::defaults();
        config.device_protocol = protocol;
        config.num_interfaces = interfaces;
        config.serial = std::move(serial);
        auto& dock = bus().add<DockingStationV1Firmware>(config);
        dock.state().protocol_subversion = subversion;
        return dock;
    }

    // A docking station with a first-generation sensor in it.
    DockingStationV1Firmware& add_dock_with_sensor(uint8_t protocol = 2, uint64_t subversion = 10,
                                                   std::string serial = "1001") {
        auto config = DockingStationV1Firmware::defaults();
        config.device_protocol = protocol;
        config.serial = std::move(serial);
        auto& dock = bus().add<DockingStationV1Firmware>(config, std::make_unique<SensorV1Firmware>());
        dock.state().protocol_subversion = subversion;
        return dock;
    }
    static SensorV1Firmware& sensor_of(DockingStationV1Firmware& dock) {
        return static_cast<SensorV1Firmware&>(*dock.docked_sensor());
    }

    // Station requests that purge the sensor path (request 17, index 1) from the `from`-th on.
    static size_t link_purges(const wmtk::emu::Device& d, size_t from = 0) {
        size_t n = 0;
        for (const auto& rq : requests_since(d, from)) n += !rq.device_to_host() && rq.request == 17 && rq.index == 1;
        return n;
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    SensorV2Firmware& add_v2_sensor(std::string serial = "2002") {
        auto config = SensorV2Firmware::defaults();
        config.serial = std::move(serial);
        return bus().add<SensorV2Firmware>(config);
    }

    // A handle opened at `index` (the test fails when the open does); closed and freed at the end.
    wmtk_sensor_device_handle_t* open(uint32_t index = 0) {
        wmtk_device_handle_t h = wmtk_sensor_allocate_handle();
        handles_.push_back(h);
        EXPECT_EQ(wmtk_sensor_open(h, index), 0);
        return wmtk_get_ds_handle(h);
    }

    // Control requests a device received from the `from`-th on.
    static std::vector<ControlRequest> requests_since(const wmtk::emu::Device& d, size_t from) {
        auto all = d.control_requests();
        return std::vector<ControlRequest>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }

    // The transcript of one device, reduced to one kind of transfer on one endpoint.
    std::vector<wmtk::emu::TranscriptEntry> transfers(const wmtk::emu::Device& d, TransferKind kind,
                                                      uint8_t endpoint) const {
        std::vector<wmtk::emu::TranscriptEntry> out;
        for (const auto& e : d.transcript()) {
            if (e.kind == kind && e.endpoint == endpoint) out.push_back(e);
        }
        return out;
    }

    std::vector<wmtk_device_handle_t> handles_;
};

}  // namespace wmtk::dstest
