// Good data from the emulator reads as good: the shipped second-generation system, streamed as a
// user's program streams it, hands out samples whose data-integrity status is clear. A real sensor
// never repeats a reading exactly for long, and neither does an emulated one: each reads its own
// noise floor, at rest too, so the host's stuck test (64 equal readings in a row) stays quiet.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/context_emu_fixture.h"
#include "emulator/device_kinds.h"
#include "wmtk/wmtk_api_autoconfig.h"
#include "wmtk/wmtk_api_streaming_config.h"

namespace wmtk_test {
namespace {

constexpr int kSensors = 4;
// The initial rest (3.5 to 4.5 s) and a whole movement sequence with all its pauses (about 18 s).
constexpr uint64_t kRunUs = 25'000'000;

class EmulatorDataStatus : public ContextEmuTest {};

TEST_F(EmulatorDataStatus, SecondGenerationSceneStreamsGoodData) {
    std::string error;
    ASSERT_TRUE(wmtk::emu::add_device_set(bus(), scene_text("v2_configured_2ap_4sensors.devices"), &error)) << error;
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    // Configured as the example program configures it: 128 Hz, every sensor on.
    wmtk_streaming_config_t config;
    ASSERT_EQ(wmtk_init_streaming_config(&config), 0);
    config.enable_accel = true;
    config.enable_gyro = true;
    config.enable_mag = true;
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), &config), 0);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    // The integrity check logs at error level.
    wmtk_set_log_level(WMTK_LL_ERROR);
    size_t sets = 0;
    std::array<size_t, kSensors> flagged{};
    std::array<uint32_t, kSensors> bits{};
    for_each_set(bus().now_us() + kRunUs, 0, [&](const wmtk_device_sample_buffer_row_t& row) {
        for (int i = 0; i < kSensors; ++i) {
            const uint32_t status = row.data_records[i].data_status;
            flagged[static_cast<size_t>(i)] += status != 0 ? 1 : 0;
            bits[static_cast<size_t>(i)] |= status;
        }
        ++sets;
        return true;
    });
    std::printf("[ data status ] %zu sets\n", sets);
    EXPECT_GT(sets, static_cast<size_t>(0.95 * 128 * kRunUs / 1e6));
    for (int i = 0; i < kSensors; ++i) {
        EXPECT_EQ(flagged[static_cast<size_t>(i)], 0u)
            << "sensor " << ctx()->sensor_list[i].discovered_device_id_data.device_id << ": bits 0x" << std::hex
            << bits[static_cast<size_t>(i)];
    }
    const std::string log = log_text();
    const size_t line = log.find("Integrity:");
    EXPECT_EQ(line, std::string::npos) << log.substr(line == std::string::npos ? 0 : line, 200);
}

}  // namespace
}  // namespace wmtk_test
