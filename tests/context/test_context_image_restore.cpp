// Restore of a first-generation image on the emulated system: the access points are matched by
// id whatever their host order, re-programmed from the image in restore mode (groups, radio plan,
// mappings, calibration, blob) without touching the docks, and left disconnected.
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_autoconfig.h"
#include "context/wmtk_l3_v1_ctx_mesh.h"
#include "v1_plan_fixture.h"
#include "support/text_lines.h"

namespace wmtk_test {
namespace {

class ContextImageRestore : public V1PlanTest {
protected:
    void TearDown() override {
        if (restored_ != nullptr) {
            EXPECT_EQ(wmtk_ctx_disconnect(restored_), 0);
            EXPECT_EQ(wmtk_ctx_free_context(restored_), 0);
        }
        V1PlanTest::TearDown();
    }
    std::string path() const { return queues().path() + "/image.dat"; }

    // Access points on one sync cable with ids 501, 502, ... and the stored groups given, and
    // `sensors` docked sensors; the system is auto-configured, opened, persisted while open, and the
    // context freed (while it lives its queue files keep their names). A new context waits for
    // the restore.
    void configure_persist_and_start_over(const std::vector<uint32_t>& groups, int sensors, bool mesh = false) {
        auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
        for (uint32_t group : groups) {
            aps_.push_back(&add_ap1());
            aps_.back()->connect_sync_cable(cable);
            aps_.back()->state().sensor_group = group;
            aps_.back()->state().id = 501 + static_cast<uint32_t>(aps_.size() - 1);
        }
        connect_ap1s(static_cast<uint32_t>(groups.size()));
        add_docked_sensors(sensors);
        ASSERT_EQ(wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(handle(), config_.get(), false),
                  0);
        // Opened again as an application opens a configured system (this reads the ids).
        ASSERT_EQ(wmtk_ctx_disconnect(handle()), 0);
        ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        if (mesh) {
            ASSERT_EQ(wmtk_ctx_disconnect(handle()), 0);
            ASSERT_EQ(wmtk_configure_all_attached_sensors_mesh(handle(), 40, true, false, true, true, true, true), 0);
        }
        ASSERT_EQ(wmtk_ctx_persist_context_to_disk(handle(), path().c_str()), 0);
        free_context();
        restored_ = wmtk_ctx_allocate_new_context();
        ASSERT_NE(restored_, nullptr);
    }
    wmtk_context_t* restored() const { return static_cast<wmtk_context_t*>(restored_); }
    // Transfers to or from docking stations (reading a serial number while the bus is listed
    // is no traffic with the station).
    size_t dock_traffic() {
        size_t n = 0;
        for (const auto& e : bus().transcript()) {
            if (e.kind == wmtk::emu::TransferKind::StringDescriptor) continue;
            for (DockingStationV1Firmware* d : docks_) n += e.device == d;
        }
        return n;
    }

    wmtk_ctx_t restored_ = nullptr;
};

TEST_F(ContextImageRestore, AccessPointsAreReprogrammedFromTheImageInAnyHostOrder) {
    configure_persist_and_start_over({0, 1}, 8);
    if (HasFatalFailure()) return;

    // What the access points held is gone, and access point 0 now comes second on the host.
    std::vector<AccessPointV1Firmware::State> saved;
    for (AccessPointV1Firmware* ap : aps_) {
        saved.push_back(ap->state());
        ap->state().sensor_group = 0;
        ap->state().applies = 0;
        ap->state().pipe_mappings = {};
        ap->state().channels = {};
        ap->state().blocks = {};
        ap->state().configuration_blob.clear();
        for (auto& block : ap->state().calibration) block.fill(0);
    }
    aps_[0]->relocate(2, 1);
    bus().clear_transcript();
    log_text();

    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(restored_, path().c_str()), 0);
    EXPECT_TRUE(logged("Matched AP index 0 with AP in context id 502\n"));
    EXPECT_TRUE(logged("Matched AP index 1 with AP in context id 501\n"));
    EXPECT_EQ(dock_traffic(), 0u);
    for (size_t k = 0; k < aps_.size(); ++k) {
        const AccessPointV1Firmware::State& now = aps_[k]->state();
        EXPECT_EQ(now.applies, 1) << k;
        EXPECT_EQ(now.sensor_group, saved[k].sensor_group) << k;
        EXPECT_EQ(now.pipe_mappings, saved[k].pipe_mappings) << k;
        EXPECT_EQ(now.channels, saved[k].channels) << k;
        EXPECT_EQ(now.blocks, saved[k].blocks) << k;
        EXPECT_EQ(now.configuration_blob, saved[k].configuration_blob) << k;
        EXPECT_EQ(now.calibration, saved[k].calibration) << k;
        EXPECT_TRUE(aps_[k]->gate_violations().empty()) << k;
    }
    // Access point 1 is group 1 again, carrying sensors 6 and 7.
    EXPECT_EQ(aps_[1]->state().sensor_group, 1u);
    EXPECT_EQ(aps_[1]->state().pipe_mappings, (std::array<uint32_t, 6>{2007, 2008, 0, 0, 0, 0}));

    // Left disconnected with the image's sensors, fresh processing state and empty queue files.
    for (const wmtk_access_point_handle& ap : restored()->ap_handle_list) EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const per_device_info_t& slot = restored()->sensor_list[s];
        EXPECT_TRUE(slot.discovered_device_id_data.first_sample) << s;
        EXPECT_EQ(slot.sensor_handle.devh, nullptr) << s;
        if (s < 8) {
            EXPECT_EQ(slot.discovered_device_id_data.device_id, 2001u + s) << s;
            EXPECT_EQ(file_size(queues().prefix() + "fifo." + std::to_string(2001 + s) + ".dat"), 0) << s;
        }
    }
}

// The mesh plan gives each sensor the same number as time slice and address id, which the
// configuration read back from the access points does not accept.
TEST_F(ContextImageRestore, ImageOfAMeshConfiguredSystemFailsTheBlobCheck) {
    configure_persist_and_start_over({0}, 2, true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(restored_, path().c_str()), WMTK_CORRUPT_CONTEXT);
    for (const wmtk_access_point_handle& ap : restored()->ap_handle_list) EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
}

// The restored context keeps its own queue headers, emptied: a queue that held records before
// the restore is empty after it, on the file of the image's sensor.
TEST_F(ContextImageRestore, RestoreEmptiesTheContextsOwnQueueHeaders) {
    configure_persist_and_start_over({0}, 2);
    if (HasFatalFailure()) return;
    wmtk_disk_ll_t* before[WMTK_MAX_SENSORS_PER_CONTEXT];
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s)
        before[s] = restored()->sensor_list[s].sensor_sample_list_ptr;
    wmtk_disk_ll_t* used = before[0];
    ASSERT_EQ(wmtk_disk_ll_open(used, 77), 0);
    for (uint64_t key : {30, 10, 20}) {
        wmtk_record_t record{};
        record.sync_val64 = key;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(used, &record), 0);
    }

    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(restored_, path().c_str()), 0);
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s)
        EXPECT_EQ(restored()->sensor_list[s].sensor_sample_list_ptr, before[s]) << s;
    EXPECT_EQ(used->current_length, 0);
    EXPECT_EQ(used->head_smallest_idx, -1);
    EXPECT_EQ(wmtk_disk_ll_validate(used), 0);
    EXPECT_EQ(used->file_name, queues().prefix() + "fifo.2001.dat");
    EXPECT_EQ(file_size(queues().prefix() + "fifo.2001.dat"), 0);
    // The records went to the file the queue had before: it stays, with them.
    EXPECT_EQ(file_size(queues().prefix() + "fifo.77.dat"), 3 * 416);
}

}  // namespace
}  // namespace wmtk_test
