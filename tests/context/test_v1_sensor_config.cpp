// Writing a device information to a docked first-generation sensor, the dispatch by generation and
// re-applying a planned configuration to one docking station.
#include <algorithm>
#include <string>
#include <vector>

#include "device/wmtk_ds.h"
#include "v1_plan_fixture.h"

namespace wmtk_test {
namespace {

// Docks sensor 2001, opens its station at index 0 and records how many commands the sensor had
// received, so commands() shows only what follows. It also builds an info_ that sets both radios
// for the multiplexed protocol, plus button and spin modes.
class SensorWriterTest : public V1PlanTest {
protected:
    void SetUp() override {
        V1PlanTest::SetUp();
        // Stops here if the base setup failed fatally, so no sensor is docked on a broken fixture.
        if (HasFatalFailure()) return;
        sensor_ = &add_docked_sensor(2001);
        handle_ = wmtk_sensor_allocate_and_open(0);
        ASSERT_NE(handle_, nullptr);
        from_ = sensor_->commands().size();
        wmtk_initialize_device_info(&info_);
        info_.device_id = 2001;
        info_.wireless_channel0 = 33;
        info_.wireless_block0 = 0xF050BA50;
        info_.wireless_channel1 = 40;
        info_.wireless_block1 = 0xF014A514;
        info_.wireless_protocol = WIRELESS_PROTO_STREAM_MUX;
        info_.wireless_addr_id = 2;
        info_.wireless_timeslice = 1;
        info_.button_mode = 0x1F;
        info_.spin_mode = SPIN_MODE_HOLD;
    }
    void TearDown() override {
        // The handle is closed before the base teardown, and only if SetUp got as far as opening
        // it.
        if (handle_ != nullptr) wmtk_sensor_close_and_free(handle_);
        V1PlanTest::TearDown();
    }
    wmtk_sensor_device_handle_t* h() const { return wmtk_get_device_handle(handle_); }
    // Sensor commands since the handle was opened.
    std::vector<uint8_t> commands() const {
        return std::vector<uint8_t>(sensor_->commands().begin() + static_cast<long>(from_), sensor_->commands().end());
    }

    SensorV1Firmware* sensor_ = nullptr;
    wmtk_device_handle_t handle_ = nullptr;
    size_t from_ = 0;
    wmtk_device_info_t info_;
};

// With no current settings, all 25 items are written in a fixed order that is not their numeric
// order. Items info_ leaves alone carry the defaults of wmtk_initialize_device_info.
TEST_F(SensorWriterTest, WithoutCurrentSettingsEveryItemGoesOutInOrder) {
    ASSERT_EQ(wmtk_sensor_apply_configuration(handle_, &info_), 0);
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {{0, 1},
                                                                {16, 1},
                                                                {1, 1},
                                                                {2, 1},
                                                                {29, 0},
                                                                {30, 0x1F},
                                                                {18, SPIN_MODE_HOLD},
                                                                {17, 0},
                                                                {21, WMTK_TEMP_SENSOR_GYRO},
                                                                {4, 1},
                                                                {24, 0},
                                                                {23, WMTK_DECIMATE_5x2},
                                                                {22, WMTK_OUTPUT_SELECT_RATE_128},
                                                                {5, 33},
                                                                {6, 40},
                                                                {7, 0},
                                                                {8, 0},
                                                                {10, 0xF050BA50},
                                                                {11, 0xF014A514},
                                                                {12, 0},
                                                                {13, 0},
                                                                {15, WIRELESS_PROTO_STREAM_MUX},
                                                                {9, 2},
                                                                {14, 1},
                                                                {3, 1}};
    EXPECT_EQ(sensor_->state().config_writes, expected);
    std::vector<uint8_t> tail = commands();
    // Each item write is one command, so dropping 25 leaves the closing sequence: time set, error
    // clear, commit, check.
    tail.erase(tail.begin(), tail.begin() + 25);
    EXPECT_EQ(tail, (std::vector<uint8_t>{CMD_TIME_SET, CMD_ERROR_CLEAR, CMD_CONFIG_COMMIT, CMD_CONFIG_CHECK}));
    // The clock is set from the host's (virtual) time, which started at 2023-11-14 22:13:20 UTC.
    const auto& t = sensor_->state().time;
    // Only year through minute are compared.
    EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 5), (std::vector<uint32_t>{2023, 11, 14, 22, 13}));
    EXPECT_TRUE(h()->device_info.time_good_flag);
    // The handle's device info takes on the applied settings; decimation 10 is the 5x2 code's 5 ×
    // 2.
    EXPECT_EQ(h()->device_info.decimation_factor, 10u);
    EXPECT_EQ(h()->device_info.wireless_block1, 0xF014A514u);
}

// Given current settings, only differing items go out, still in the full order: 22, then 5, then
// 14. A different rate with the same output-select code still sends item 22, and decimation_factor
// is never written.
TEST_F(SensorWriterTest, OnlyItemsThatDifferFromTheCurrentSettingsAreSent) {
    wmtk_device_info_t current = info_;
    current.wireless_channel0 = 34;  // radio items that changed
    current.wireless_timeslice = 2;
    current.sample_rate = 100;       // same output-select code (128 Hz), other rate: compared by rate
    current.decimation_factor = 99;  // not an item
    ASSERT_EQ(wmtk_sensor_apply_config(h(), &info_, &current), 0);
    EXPECT_EQ(sensor_->state().config_writes,
              (std::vector<std::pair<uint8_t, uint32_t>>{{22, WMTK_OUTPUT_SELECT_RATE_128}, {5, 33}, {14, 1}}));

    // The temperature source follows the gyroscope flag.
    sensor_->state().config_writes.clear();
    current = info_;
    // Turning the gyroscope off changes item 1 to 0 and switches item 21 from the gyroscope to the
    // other temperature source.
    info_.gyroscope_enabled_flag = false;
    ASSERT_EQ(wmtk_sensor_apply_config(h(), &info_, &current), 0);
    EXPECT_EQ(sensor_->state().config_writes,
              (std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {21, WMTK_TEMP_SENSOR_MSP}}));
}

TEST_F(SensorWriterTest, InvalidConfigurationIsReportedAfterTheItemsAreLogged) {
    // A sensor that reports its configuration invalid after the commit makes the writer read back
    // and log items 0 to 28 and 30 before returning the error.
    sensor_->state().config_valid = 0;
    EXPECT_EQ(wmtk_sensor_apply_config(h(), &info_, nullptr), WMTK_INVALID_MONITOR_CONFIGURATION);
    std::vector<uint32_t> logged_items;
    const auto& frames = sensor_->frames();
    // The first 29 commands since opening are the 25 writes and the closing four; the matching
    // tail of frames holds only the read-backs, whose item number is byte 3.
    for (size_t i = frames.size() - (commands().size() - 29); i < frames.size(); ++i) {
        if (frames[i][0] == CMD_CONFIG_GET) logged_items.push_back(frames[i][3]);
    }
    std::vector<uint32_t> expected;
    for (uint32_t item = 0; item <= 28; ++item) expected.push_back(item);
    expected.push_back(30);
    EXPECT_EQ(logged_items, expected);
    EXPECT_TRUE(
        logged("Monitor is indicating an invalid monitor configuration, returning "
               "WMTK_INVALID_MONITOR_CONFIGURATION...\n"));
}

TEST_F(SensorWriterTest, HandlesOfOtherGenerationsAreRefused) {
    const wmtk_handle_version_t real = h()->handle_version;
    // The generation-specific writer refuses a second-generation handle, and the dispatcher
    // refuses an unknown version. Neither writes anything.
    h()->handle_version = WMTK_V2_HANDLE;
    EXPECT_EQ(wmtk_v1_sensor_apply_config(h(), &info_, nullptr), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_TRUE(logged("Non V1 Dock handle\n"));
    h()->handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_sensor_apply_config(h(), &info_, nullptr), WMTK_HANDLE_VERSION_UNKNOWN);
    // The real version is restored so TearDown can close the handle normally.
    h()->handle_version = real;
    EXPECT_TRUE(sensor_->state().config_writes.empty());
    EXPECT_EQ(wmtk_sensor_apply_config(nullptr, &info_, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_v1_sensor_apply_config(nullptr, &info_, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_populate_sensor_info(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// The docked module's id is read from station 1000, and the slot whose planned device_id matches
// it supplies the settings. Here that is slot 3, and all 25 items are written.
TEST_F(SensorWriterTest, ReapplyFindsThePlannedSlotByTheDockedModule) {
    // Slot 3 holds the plan for the docked sensor.
    ctx()->sensor_list[3].sensor_handle.device_info = info_;
    ASSERT_EQ(wmtk_apply_autoconfigure_sensor_config(handle(), handle_), 0);
    EXPECT_EQ(sensor_->state().config_writes.size(), 25u);
    EXPECT_EQ(sensor_->state().config[CONFIG_WIRELESS_ADDR_BLOCK_0], 0xF050BA50u);
    EXPECT_TRUE(logged("Docked module ID on dock 1000 is 2001\n"));

    sensor_->state().device_id = 2002;  // a sensor no slot holds
    EXPECT_EQ(wmtk_apply_autoconfigure_sensor_config(handle(), handle_), WMTK_INITIALIZATION_ERROR);
    EXPECT_TRUE(logged("Unable to find configuration for monitor 2002 on dock 1000\n"));

    // With no sensor the station answers 0, and slots with device_id 0 must not be taken as a
    // match.
    docks_[0]->undock();  // an empty station answers 0, which an empty slot must not match
    EXPECT_EQ(wmtk_apply_autoconfigure_sensor_config(handle(), handle_), WMTK_INITIALIZATION_ERROR);

    // After the handle is closed the call is refused as an invalid parameter rather than a null
    // one.
    ASSERT_EQ(wmtk_sensor_close(handle_), 0);
    EXPECT_EQ(wmtk_apply_autoconfigure_sensor_config(handle(), handle_), WMTK_INVALID_PARAM);
    EXPECT_TRUE(logged("Docking station handle is not open\n"));
    EXPECT_EQ(wmtk_apply_autoconfigure_sensor_config(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk_test
