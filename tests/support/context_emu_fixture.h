// Context tests on the emulated bus: a live context, a private queue directory, the USB test
// set-up (virtual clock, log capture, leak check) and readable views of what travelled.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx.h"
#include "support/context_fixture.h"
#include "support/usb_fixture.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "emulator/firmware/ap1_firmware.h"
#include "emulator/firmware/v2_firmware.h"

namespace wmtk_test {

// The text of a device set kept under tests/emulator/.
inline std::string scene_text(const std::string& name) {
    std::ifstream in(std::string(WMTK_SOURCE_DIR) + "/tests/emulator/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using wmtk::emu::AccessPointV1Firmware;
using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::TransferKind;

class ContextEmuTest : public wmtk::usbtest::UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (HasFatalFailure()) return;
        queues_ = std::make_unique<QueueDir>();
        handle_ = wmtk_ctx_allocate_new_context();
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(wmtk_ctx_initialize_context(handle_), 0);
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(wmtk_ctx_disconnect(handle_), 0);
            EXPECT_EQ(wmtk_ctx_free_context(handle_), 0);
        }
        queues_.reset();
        UsbTest::TearDown();
    }

    wmtk_ctx_t handle() const { return handle_; }
    const QueueDir& queues() const { return *queues_; }
    wmtk_context_t* ctx() const { return static_cast<wmtk_context_t*>(handle_); }
    // Frees the context now (a later call sees a stale handle); nothing is left for the tear-down.
    wmtk_ctx_t free_context() {
        wmtk_ctx_t old = handle_;
        EXPECT_EQ(wmtk_ctx_disconnect(handle_), 0);
        EXPECT_EQ(wmtk_ctx_free_context(handle_), 0);
        handle_ = nullptr;
        return old;
    }

    AccessPointV1Firmware& add_ap1(uint64_t sub_version = 30) {
        auto& fw = bus().add<AccessPointV1Firmware>();
        fw.state().sub_version = sub_version;
        return fw;
    }

    // Connects every attached first-generation access point into the context's slots in order, as
    // an open would, and forgets the traffic.
    void connect_ap1s(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(wmtk_ap_connect(&ctx()->ap_handle_list[i], static_cast<int>(i)), 0);
            ctx()->num_configured_aps = i + 1;
        }
        bus().clear_transcript();
    }
    void connect_ap2s(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(wmtk_v2_accesspoint_open(&ctx()->ap_handle_list[i].monitor_v2_handle, static_cast<int>(i)), 0);
            ctx()->ap_handle_list[i].ap_handle_version = WMTK_V2_HANDLE;
            ctx()->num_configured_aps = i + 1;
        }
        bus().clear_transcript();
    }

    // Empties a sensor's correlation queue and gives the sync values it held, oldest first.
    std::vector<uint64_t> drain(uint32_t slot) {
        std::vector<uint64_t> out;
        wmtk_record_t r;
        while (wmtk_disk_ll_dequeue_head(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r) == 0)
            out.push_back(r.sync_val64);
        return out;
    }

    // Runs the main streaming call until the bus clock reaches `end_us`, handing each set to
    // `on_set`, which returns false to stop there. `idle_us` of bus time pass after a call that
    // found no set (0 where the call's own waits move the bus on). A failing call ends the run.
    template <typename OnSet>
    void for_each_set(uint64_t end_us, uint64_t idle_us, OnSet&& on_set) {
        while (bus().now_us() < end_us) {
            const int r = wmtk_ctx_get_next_access_point_record_list(handle());
            if (r == WMTK_NO_MORE_DATA) {
                if (idle_us > 0) bus().run_for(idle_us);
                continue;
            }
            EXPECT_EQ(r, 0);
            if (r != 0 || !on_set(ctx()->most_recent_list)) return;
        }
    }

    // Streams for `duration_us` of bus time. Every set must be full and one `period_us` after the
    // one before, and each of its first `records` records must carry the set's time. Returns the
    // number of sets (fewer than expected on a failed check).
    size_t stream_full_sets_on_grid(uint64_t duration_us, uint64_t period_us, int records = 0) {
        size_t sets = 0;
        uint64_t last_t = 0;
        for_each_set(bus().now_us() + duration_us, 0, [&](const wmtk_device_sample_buffer_row_t& set) {
            const uint64_t t = ctx()->last_found_sync_value_us;
            const bool on_grid = last_t == 0 || t - last_t == period_us;
            int misplaced = -1;
            for (int k = 0; k < records && misplaced < 0; ++k)
                if (set.data_records[k].v2_sync_val64_us != t) misplaced = k;
            EXPECT_TRUE(set.is_full_flag) << "after " << sets << " sets";
            EXPECT_TRUE(on_grid) << t << " follows " << last_t;
            EXPECT_EQ(misplaced, -1) << "record time off the set's time " << t;
            if (!set.is_full_flag || !on_grid || misplaced >= 0) return false;
            last_t = t;
            ++sets;
            return true;
        });
        return sets;
    }

    // Control requests since the last clear, as "ap0 OUT 31 v1 i0" (the device's place on the bus).
    std::vector<std::string> controls() const {
        std::vector<std::string> out;
        for (const auto& e : bus_const().transcript()) {
            if (e.kind != TransferKind::Control) continue;
            char line[96];
            std::snprintf(line, sizeof line, "ap%d %s %u v%u i%u", device_number(e.device),
                          e.setup.device_to_host() ? "IN" : "OUT", e.setup.request, e.setup.value, e.setup.index);
            out.emplace_back(line);
        }
        return out;
    }
    // Text sent to the devices since the last clear, one entry per OUT transfer, as "apN text".
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : bus_const().transcript()) {
            if (e.kind != TransferKind::BulkOut) continue;
            out.push_back("ap" + std::to_string(device_number(e.device)) + " " +
                          std::string(e.data.begin(), e.data.end()));
        }
        return out;
    }

private:
    wmtk::emu::Bus& bus_const() const { return const_cast<ContextEmuTest*>(this)->bus(); }
    int device_number(const wmtk::emu::Device* d) const {
        const std::vector<wmtk::emu::Device*> all = bus_const().devices();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == d) return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<QueueDir> queues_;
    wmtk_ctx_t handle_ = nullptr;
};

}  // namespace wmtk_test
