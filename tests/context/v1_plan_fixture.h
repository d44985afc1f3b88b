// First-generation systems for the streaming plan tests: connected access points whose radio plan
// is set as the auto-configuration leaves it, and docking stations with emulated sensors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "context/wmtk_l3_v1_ctx_plan.h"
#include "support/context_emu_fixture.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"

namespace wmtk_test {

using wmtk::emu::DockingStationV1Firmware;
using wmtk::emu::SensorV1Firmware;

class V1PlanTest : public ContextEmuTest {
protected:
    void SetUp() override {
        ContextEmuTest::SetUp();
        if (HasFatalFailure()) return;
        config_ = std::make_unique<wmtk_streaming_config_t>();
        ASSERT_EQ(wmtk_init_streaming_config(config_.get()), 0);
    }
    void TearDown() override {
        wmtk_sensor_override_minimum_supported_version("");
        ContextEmuTest::TearDown();
    }

    // A docking station (serial 1000 + n) holding a sensor with id `id`, current firmware and the
    // factory record of a sensor at rest.
    SensorV1Firmware& add_docked_sensor(uint32_t id) {
        auto config = DockingStationV1Firmware::defaults();
        config.serial = std::to_string(1000 + docks_.size());
        auto& dock = bus().add<DockingStationV1Firmware>(config, std::make_unique<SensorV1Firmware>());
        docks_.push_back(&dock);
        auto& sensor = static_cast<SensorV1Firmware&>(*dock.docked_sensor());
        sensor.state().device_id = id;
        sensor.state().version_string_2 = "2016-11-02-build";
        sensor.state().calibration = SensorV1Firmware::still_calibration();
        sensors_.push_back(&sensor);
        return sensor;
    }
    void add_docked_sensors(int n) {
        for (int i = 0; i < n; ++i) add_docked_sensor(static_cast<uint32_t>(2001 + i));
    }

    // `groups.size()` connected access points; access point i has id 501 + i, the stored group
    // groups[i], radio channels 10i + 3 and 10i + 4 and address blocks 0xA00 + i and 0xB00 + i.
    void add_access_points(const std::vector<uint16_t>& groups) {
        for (size_t i = 0; i < groups.size(); ++i) aps_.push_back(&add_ap1());
        connect_ap1s(static_cast<uint32_t>(groups.size()));
        for (size_t i = 0; i < groups.size(); ++i) {
            wmtk_access_point_configuration_t& c = ctx()->ap_handle_list[i].ap_configuration;
            c.id = static_cast<uint32_t>(501 + i);
            c.ap_group = groups[i];
            c.radio1_channel = static_cast<uint8_t>(10 * i + 3);
            c.radio2_channel = static_cast<uint8_t>(10 * i + 4);
            c.address_blockA = static_cast<uint32_t>(0xA00 + i);
            c.address_blockB = static_cast<uint32_t>(0xB00 + i);
        }
    }

    bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }
    int run_plan() { return wmtk_configure_all_attached_sensors_internal(handle(), config_.get()); }

    const wmtk_device_info_t& slot_info(int i) const { return ctx()->sensor_list[i].sensor_handle.device_info; }
    // Configuration items a sensor received, in order.
    static std::vector<uint32_t> items_set(const SensorV1Firmware& s) {
        std::vector<uint32_t> out;
        for (const auto& [item, value] : s.state().config_writes) out.push_back(item);
        return out;
    }

    std::unique_ptr<wmtk_streaming_config_t> config_;
    std::vector<DockingStationV1Firmware*> docks_;
    std::vector<SensorV1Firmware*> sensors_;
    std::vector<AccessPointV1Firmware*> aps_;
};

}  // namespace wmtk_test
