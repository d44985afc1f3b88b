// The device sets of tests/emulator/ (the systems the command-line tool runs on when the emulator
// is preloaded) open as the systems they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/device_kinds.h"

namespace wmtk_test {
namespace {

class EmulatorScenes : public ContextEmuTest {
protected:
    void attach(const std::string& name) {
        std::string error;
        ASSERT_TRUE(wmtk::emu::add_device_set(bus(), scene_text(name), &error)) << error;
    }
    std::vector<uint32_t> slot_ids() const {
        std::vector<uint32_t> ids;
        for (const auto& slot : ctx()->sensor_list)
            if (slot.discovered_device_id_data.device_id != 0) ids.push_back(slot.discovered_device_id_data.device_id);
        return ids;
    }
};

TEST_F(EmulatorScenes, SecondGenerationScenesOpenWithTheirMeshTables) {
    struct Case {
        const char* scene;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"v2_configured_2ap_4sensors.devices", {2101, 2102, 2103, 2104}},
        {"v2_fresh_2ap_4sensors.devices", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        attach(c.scene);
        ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        EXPECT_EQ(ctx()->num_configured_aps, 2u);
        EXPECT_EQ(ctx()->ap_handle_list[0].ap_configuration.id, 701u);
        EXPECT_EQ(ctx()->ap_handle_list[1].ap_configuration.id, 702u);
        EXPECT_EQ(slot_ids(), c.ids);
        EXPECT_EQ(wmtk_ctx_disconnect(handle()), 0);
        for (wmtk::emu::Device* d : bus().devices()) d->unplug();
    }
}

TEST_F(EmulatorScenes, FirstGenerationSceneOpensAsAnEarlierRunLeftIt) {
    attach("v1_2ap_5sensors.devices");
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->num_configured_aps, 2u);
    EXPECT_EQ(ctx()->ap_handle_list[0].ap_configuration.id, 50001u);
    EXPECT_EQ(ctx()->ap_handle_list[1].ap_configuration.id, 50002u);
    EXPECT_EQ(ctx()->expected_sync_delta, 20u);
    EXPECT_TRUE(slot_ids().empty());
}

// Configured and streamed, every sensor of the first-generation scene reads the room's field in
// every set from its first sample on, within a quarter of its median, also in the half-second
// before the set/reset filter's first estimate.
TEST_F(EmulatorScenes, FirstGenerationSceneReadsTheFieldFromItsFirstSample) {
    attach("v1_2ap_5sensors.devices");
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    wmtk_streaming_config_t config;
    ASSERT_EQ(wmtk_init_streaming_config(&config), 0);
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), &config), 0);
    const std::vector<uint32_t> ids = slot_ids();
    ASSERT_EQ(ids.size(), 5u);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    wmtk_set_log_level(WMTK_LL_WARNING);
    std::vector<std::vector<double>> field(ids.size());
    for_each_set(bus().now_us() + 2'000'000, 20'000, [&](const wmtk_device_sample_buffer_row_t& row) {
        for (size_t i = 0; i < ids.size(); ++i) {
            const wmtk_record_t& r = row.data_records[i];
            if (r.sync_val64 != 0) field[i].push_back(std::hypot(r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si));
        }
        return true;
    });
    wmtk_set_log_level(WMTK_LL_DEBUG);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "sensor " << ids[i]);
        ASSERT_GT(field[i].size(), 128u);
        std::vector<double> sorted = field[i];
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        EXPECT_GT(median, 20.0);
        EXPECT_LT(median, 70.0);
        size_t outside = 0;
        size_t first_outside = 0;
        for (size_t k = 0; k < field[i].size(); ++k) {
            if (std::fabs(field[i][k] - median) <= 0.25 * median) continue;
            if (outside++ == 0) first_outside = k;
        }
        EXPECT_EQ(outside, 0u) << "first at sample " << first_outside << ": " << field[i][first_outside]
                               << " uT, median " << median << " uT";
    }
}

// With two access points each sensor streams to its primary and keeps the second as its backup;
// the backup hears a sample only when the primary missed it, which the emulated radio never does.
// So every record reaches the host once, through access point 0, and each sensor's records arrive
// one sync step apart from the first one the stream start takes: no sync-step warning, neither
// while the start aligns the queues nor afterwards, and no late packet.
TEST_F(EmulatorScenes, FirstGenerationSceneStreamsEachSampleOnceThroughItsPrimary) {
    attach("v1_2ap_5sensors.devices");
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    wmtk_streaming_config_t config;
    ASSERT_EQ(wmtk_init_streaming_config(&config), 0);
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), &config), 0);
    ASSERT_EQ(ctx()->wireless_configuration_mode, WIRELESS_PROTO_STREAM_MUX);
    const size_t from_start = log_text().size();
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    wmtk_set_log_level(WMTK_LL_WARNING);
    size_t sets = 0;
    size_t from_backup = 0;
    for_each_set(bus().now_us() + 3'000'000, 20'000, [&](const wmtk_device_sample_buffer_row_t& row) {
        ++sets;
        for (size_t i = 0; i < 5; ++i)
            if (row.data_records[i].sync_val64 != 0 && row.data_records[i].source_ap_index != 0) ++from_backup;
        return true;
    });
    wmtk_set_log_level(WMTK_LL_DEBUG);
    EXPECT_GT(sets, 300u);
    EXPECT_EQ(from_backup, 0u);
    std::istringstream log(log_text().substr(from_start));
    std::string first_step;
    int steps = 0, late = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("SYNC DELTA") != std::string::npos && steps++ == 0) first_step = line;
        if (line.find("got a late packet") != std::string::npos) ++late;
    }
    EXPECT_EQ(steps, 0) << first_step;
    EXPECT_EQ(late, 0);
}

TEST_F(EmulatorScenes, NothingAttachedIsNotEnoughAccessPoints) {
    attach("none.devices");
    EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 11);
}

}  // namespace
}  // namespace wmtk_test
