// A first-generation device set measures in the accelerometer range the host configures: whichever
// range auto-configuration writes to the docked sensors (or the sensors keep their own), the
// streamed samples of a still set read the room's gravity.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "support/context_emu_fixture.h"
#include "emulator/device_kinds.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/physics/room_model.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"
#include "wmtk/wmtk_api_autoconfig.h"
#include "wmtk/wmtk_api_streaming_config.h"

namespace wmtk_test {
namespace {

constexpr int kRangeSetSensors = 3;

// The range the host asks for, whether its settings replace the sensors' own, and the
// configuration item the sensors hold afterwards.
struct RangeCase {
    const char* name;
    bool full_scale;
    bool apply_new_sensor_modes;
    uint32_t sensor_item;
};

class V1SetAccelRange : public ContextEmuTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(V1SetAccelRange, StillSetReadsGravity) {
    const RangeCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(wmtk::emu::add_device_set(bus(), "ap1:motion=still;dock1*3:id=1101", &error)) << error;
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    auto config = std::make_unique<wmtk_streaming_config_t>();
    ASSERT_EQ(wmtk_init_streaming_config(config.get()), 0);
    config->accel_full_scale_mode = c.full_scale;
    config->apply_new_sensor_modes = c.apply_new_sensor_modes;
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), config.get()), 0);
    int docks = 0;
    for (wmtk::emu::Device* d : bus().devices()) {
        if (d->config().product_id != wmtk::emu::DockingStationV1Firmware::defaults().product_id) continue;
        auto* dock = static_cast<wmtk::emu::DockingStationV1Firmware*>(d);
        ++docks;
        const auto* sensor = static_cast<const wmtk::emu::SensorV1Firmware*>(dock->docked_sensor());
        EXPECT_EQ(sensor->state().config[wmtk::emu::kV1ConfigAccelFullScale], c.sensor_item);
    }
    EXPECT_EQ(docks, kRangeSetSensors);

    EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    int sets = 0;
    uint64_t first = 0;
    double worst = 0.0;
    double worst_temperature = 0.0;
    for_each_set(bus().now_us() + 3'000'000, 20'000, [&](const wmtk_device_sample_buffer_row_t& row) {
        if (!row.is_full_flag) return true;
        // The first second: the sensors' temperature rings fill.
        if (first == 0) first = row.sync_val_for_this_line;
        if (row.sync_val_for_this_line < first + 2560) return true;
        for (int k = 0; k < kRangeSetSensors; ++k) {
            const wmtk_record_t& r = row.data_records[k];
            EXPECT_TRUE(r.accl_isPopulated);
            const double norm = std::sqrt(r.accl_x_axis_si * r.accl_x_axis_si + r.accl_y_axis_si * r.accl_y_axis_si +
                                          r.accl_z_axis_si * r.accl_z_axis_si);
            worst = std::fmax(worst, std::fabs(norm - 9.80665));
            EXPECT_TRUE(r.temperature_isPopulated);
            worst_temperature = std::fmax(worst_temperature, std::fabs(r.temperature_si - 22.0));
        }
        ++sets;
        return true;
    });
    std::printf("[ range ] %s: %d sets, |a| within %.4g m/s^2 of g, temperature within %.3g C of the room\n", c.name,
                sets, worst, worst_temperature);
    EXPECT_GT(sets, 128);
    // A count of the wrong range is off by a factor of 3 (6.5 or 19.6 m/s^2 from g). The sensors are
    // configured to decimate 5x2: their temperature word sums ten readings, which the host divides
    // by the factor it configured; a word of one reading would be compensated at about -120 C.
    // Beyond the counts' rounding, each axis carries the accelerometer's noise floor.
    EXPECT_LT(worst, 0.02 + 4 * wmtk::emu::physics::kAccelerationFloor);
    EXPECT_LT(worst_temperature, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Ranges, V1SetAccelRange,
                         ::testing::Values(RangeCase{"full scale", true, true, 1},
                                           RangeCase{"normal range", false, true, 0}));

}  // namespace
}  // namespace wmtk_test
