// The device sets of tests/emulator/ (the systems the command-line tool runs on when the emulator
// is preloaded) open as the systems they stand for.
#include <gtest/gtest.h>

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

TEST_F(EmulatorScenes, NothingAttachedIsNotEnoughAccessPoints) {
    attach("none.devices");
    EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 11);
}

}  // namespace
}  // namespace wmtk_test
