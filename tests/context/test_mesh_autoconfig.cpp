// Mesh configuration on the emulated bus: the access points' radio configuration switched off
// through a temporary handle, docked first-generation sensors given time slots, the mesh channel
// and the present sync value, second-generation sensors on USB given the mesh channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "context/wmtk_l3_v1_ctx_mesh.h"
#include "support/context_emu_fixture.h"
#include "emulator/device_kinds.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"
#include "foundation/wmtk_time.h"

namespace {

using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::DockingStationV1Firmware;
using wmtk::emu::SensorV1Firmware;
using wmtk::emu::SensorV2Firmware;
using wmtk::emu::TransferKind;

class MeshAutoconfig : public wmtk_test::ContextEmuTest {
protected:
    void SetUp() override {
        ContextEmuTest::SetUp();
        if (HasFatalFailure()) return;
        cfg_ = std::make_unique<wmtk_streaming_config_t>();
        ASSERT_EQ(wmtk_init_streaming_config(cfg_.get()), 0);
    }

    // A docking station, with a sensor of supported firmware and calibration when `sensor` is set;
    // an empty one does not forward data.
    DockingStationV1Firmware& add_dock(bool sensor, uint32_t id) {
        auto c = DockingStationV1Firmware::defaults();
        c.serial = std::to_string(1000 + docks_.size());
        DockingStationV1Firmware* dock = nullptr;
        if (sensor) {
            dock = &bus().add<DockingStationV1Firmware>(c, std::make_unique<SensorV1Firmware>());
            SensorV1Firmware& s = sensor_of(*dock);
            s.state().device_id = id;
            s.state().version_string_2 = "2016-10-04-x";
            s.state().calibration = SensorV1Firmware::still_calibration();
            dock->state().docked_module_id = id;
        } else {
            dock = &bus().add<DockingStationV1Firmware>(c);
            dock->state().monitor_present = 0;
            dock->state().data_forwarding = 0;
        }
        docks_.push_back(dock);
        return *dock;
    }
    SensorV2Firmware& add_sensor2(std::string serial) {
        auto c = SensorV2Firmware::defaults();
        c.serial = std::move(serial);
        return bus().add<SensorV2Firmware>(c);
    }
    static SensorV1Firmware& sensor_of(DockingStationV1Firmware& dock) {
        return static_cast<SensorV1Firmware&>(*dock.docked_sensor());
    }

    std::unique_ptr<wmtk_streaming_config_t> cfg_;
    std::vector<DockingStationV1Firmware*> docks_;
};

TEST_F(MeshAutoconfig, DockedSensorsGetTimeSlotsMeshChannelAndThePresentSyncValue) {
    add_ap1();
    for (bool sensor : {true, false, true, false, false, true}) add_dock(sensor, 700 + docks_.size());
    // An earlier run left slot 3 marked attached; its dock forwards nothing now.
    ctx()->sensor_list[3].sensor_handle.is_vesk_attached = true;
    bus().clear_transcript();

    const uint64_t host_before = wmtk_get_now_sync_value_host();
    ASSERT_EQ(wmtk_configure_all_attached_sensors_mesh(handle(), 30, false, false, true, true, true, true), 0);
    const std::vector<std::string> c = controls();
    EXPECT_NE(std::find(c.begin(), c.end(), "ap0 OUT 28 v0 i1"), c.end());

    const uint64_t host_after = wmtk_get_now_sync_value_host();
    const uint32_t block = wmtk_get_block_for_channel_number(30, true);
    const int slots[] = {0, 2, 5};
    for (int n = 0; n < 3; ++n) {
        const auto& st = sensor_of(*docks_[slots[n]]).state();
        EXPECT_EQ(st.config[CONFIG_WIRELESS_TIME_SLICE], static_cast<uint32_t>(n + 1)) << n;
        EXPECT_EQ(st.config[CONFIG_WIRELESS_ADDR_ID], static_cast<uint32_t>(n + 1)) << n;
        EXPECT_EQ(st.config[CONFIG_WIRELESS_CHANNEL_2], 30u) << n;
        EXPECT_EQ(st.config[CONFIG_WIRELESS_ADDR_BLOCK_2], block) << n;
        EXPECT_EQ(st.config[CONFIG_WIRELESS_CHANNEL_0], 0u) << n;
        EXPECT_EQ(st.config[CONFIG_WIRELESS_PROTOCOL], 0u) << n;
        EXPECT_EQ(st.config[CONFIG_ENABLE_SD], 1u) << n;  // SD recording although the caller said no
        EXPECT_EQ(st.sync_commits, 1) << n;
        // No access point of the context is open: the host's own sync value when it was set.
        EXPECT_GE(st.sync_value, 20'000u) << n;
        EXPECT_GE(st.sync_value, host_before) << n;
        EXPECT_LE(st.sync_value, host_after) << n;
        EXPECT_EQ(ctx()->sensor_list[slots[n]].discovered_device_id_data.device_id, 700u + slots[n]) << n;
    }
    EXPECT_FALSE(ctx()->sensor_list[3].sensor_handle.is_vesk_attached);
    EXPECT_EQ(bus().open_handles(), 0);  // every dock closed again
}

TEST_F(MeshAutoconfig, SyncWithoutNewSettingsChangesOnlyRadioSyncAndTime) {
    SensorV1Firmware& s = sensor_of(add_dock(true, 900));
    auto& config = s.state().config;
    config[CONFIG_ENABLE_ACCEL] = 1;
    config[CONFIG_ENABLE_GYRO] = 0;
    config[CONFIG_ENABLE_MAG] = 1;
    config[CONFIG_ENABLE_SD] = 0;
    config[CONFIG_ENABLE_BUTTON] = 1;
    config[CONFIG_BUTTON_MODE] = 2;
    config[CONFIG_DECIMATION_SELECT] = 3;
    config[CONFIG_WIRELESS_CHANNEL_0] = 12;
    config[CONFIG_WIRELESS_PROTOCOL] = 1;
    const auto before = config;
    const auto time_before = s.state().time;
    ASSERT_EQ(wmtk_autoconfigure_mesh_sync2(handle(), 61), 0);
    EXPECT_NE(log_text().find("got num_devices = 1\n"), std::string::npos);
    constexpr uint8_t kRadio[] = {CONFIG_ENABLE_WIRELESS,  CONFIG_WIRELESS_CHANNEL_0,    CONFIG_WIRELESS_CHANNEL_2,
                                  CONFIG_WIRELESS_ADDR_ID, CONFIG_WIRELESS_ADDR_BLOCK_2, CONFIG_WIRELESS_TIME_SLICE,
                                  CONFIG_WIRELESS_PROTOCOL};
    for (size_t i = 0; i < config.size(); ++i) {
        if (std::find(std::begin(kRadio), std::end(kRadio), i) != std::end(kRadio)) continue;
        EXPECT_EQ(config[i], before[i]) << "item " << i;
    }
    EXPECT_EQ(config[CONFIG_WIRELESS_CHANNEL_0], 0u);
    EXPECT_EQ(config[CONFIG_WIRELESS_CHANNEL_2], 61u);
    EXPECT_EQ(config[CONFIG_WIRELESS_PROTOCOL], 0u);
    EXPECT_NE(s.state().time, time_before);
    EXPECT_EQ(s.state().sync_commits, 1);
}

TEST_F(MeshAutoconfig, SecondGenerationSensorsAndTheExclusiveClaim) {
    for (int i = 0; i < 2; ++i) bus().add<AccessPointV2Firmware>();
    SensorV2Firmware& s = bus().add<SensorV2Firmware>();
    ASSERT_TRUE(s.firmware().set("DEVICE_DATA_SENSOR_ID", "800"));

    // With the context's access points open the temporary handle cannot claim them.
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    const size_t before = s.firmware().commands().size();
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_mesh(handle(), cfg_.get()), WMTK_LIBUSB_ERROR_BUSY);
    EXPECT_EQ(s.firmware().commands().size(), before);
    ASSERT_EQ(wmtk_ctx_disconnect(handle()), 0);
    ASSERT_EQ(wmtk_ctx_initialize_context(handle()), 0);

    cfg_->wireless_channel_number = 44;
    cfg_->output_rate_hz = 0;  // stored only: the mesh plan does not divide by it
    cfg_->enable_sd_card = false;
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_mesh(handle(), cfg_.get()), 0);
    EXPECT_EQ(s.firmware().config(CONFIG_V2_WIRELESS_CHANNEL), 44u);
    EXPECT_EQ(s.firmware().config(CONFIG_V2_WIRELESS_MESH_CHANNEL), 44u);
    EXPECT_EQ(s.firmware().config(CONFIG_V2_WIRELESS_PROTOCOL), 1u);
    EXPECT_EQ(s.firmware().config(CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING), 1u);
    EXPECT_EQ(s.firmware().config(CONFIG_V2_OUTPUT_RATE), 0u);
    EXPECT_EQ(bus().open_handles(), 0);
}

// A sensor whose device information cannot be read is passed over: the information in its slot is
// partly an earlier occupant's and must not be written to it. The others are configured; the
// failure is returned after the whole plan.
TEST_F(MeshAutoconfig, SensorWhoseInformationCannotBeReadIsPassedOver) {
    // The first sensor's read fails part-way, after the configuration values: slot 0 keeps an
    // earlier occupant's id.
    std::string error;
    ASSERT_TRUE(
        wmtk::emu::add_device_set(bus(), "sensor2:id=801,refuse=get DEVICE_DATA_SENSOR_ID;sensor2:id=802", &error))
        << error;
    auto& unread = static_cast<SensorV2Firmware&>(*bus().devices()[0]);
    auto& good = static_cast<SensorV2Firmware&>(*bus().devices()[1]);
    ctx()->sensor_list[0].sensor_handle.device_info.device_id = 4711;

    const int r = wmtk_configure_all_attached_sensors_mesh(handle(), 30, true, false, true, true, true, true);
    EXPECT_NE(r, 0);
    for (const auto& command : unread.firmware().commands()) {
        EXPECT_NE(command.line.rfind("set ", 0), 0u) << command.line;
        EXPECT_NE(command.line, "apply config");
    }
    EXPECT_EQ(unread.firmware().config(CONFIG_V2_WIRELESS_CHANNEL), 0u);
    EXPECT_FALSE(ctx()->sensor_list[0].sensor_handle.is_vesk_attached);
    EXPECT_EQ(ctx()->sensor_list[0].discovered_device_id_data.device_id, 0u);
    EXPECT_EQ(good.firmware().config(CONFIG_V2_WIRELESS_CHANNEL), 30u);
    EXPECT_EQ(ctx()->sensor_list[1].discovered_device_id_data.device_id, 802u);
    EXPECT_NE(log_text().find("Unable to read the device information of device index 0 (dock 801)"), std::string::npos)
        << log_text();
    EXPECT_EQ(log_text().find("Configured "), std::string::npos);
    EXPECT_EQ(bus().open_handles(), 0);
}

// As for a first-generation station, the hardware version is stored for a second-generation
// sensor: its hardware id.
TEST_F(MeshAutoconfig, SecondGenerationSensorsHardwareIdIsStoredAsItsStationsHardwareVersion) {
    SensorV2Firmware& s = add_sensor2("803");
    ASSERT_TRUE(s.firmware().set("DEVICE_DATA_SENSOR_ID", "803"));
    ASSERT_TRUE(s.firmware().set("DEVICE_DATA_HARDWARE_ID", "2050"));
    ASSERT_EQ(wmtk_configure_all_attached_sensors_mesh(handle(), 30, true, false, true, true, true, true), 0);
    EXPECT_EQ(ctx()->sensor_list[0].sensor_handle.device_info.dock_hardware_version_during_configuration, 2050u);
    EXPECT_NE(log_text().find("Dock hardware version number: 2050\n"), std::string::npos);
}

TEST_F(MeshAutoconfig, EntryChecks) {
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_mesh(nullptr, cfg_.get()), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_mesh(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    int not_a_context = 0;
    EXPECT_EQ(wmtk_configure_all_attached_sensors_mesh(&not_a_context, 1, true, false, true, true, true, true),
              WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_autoconfigure_mesh_sync2(nullptr, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(entries(TransferKind::BulkOut).size(), 0u);
}

}  // namespace
