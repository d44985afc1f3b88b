// End to end, second generation: 12 emulated access points with 3 sensors each at 128 Hz stream
// 24 s of virtual time through open, head-list synchronisation and the main streaming call. The
// sensors sample at random phases on their own microcontroller clocks; single samples are lost
// and one sensor drops out for 300 ms.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/scene/system_scene.h"

namespace wmtk_test {
namespace {

using wmtk::emu::AccessPointV2Stream;

constexpr int kAps = 12;
constexpr int kPerAp = 3;
constexpr int kSceneSensors = kAps * kPerAp;
constexpr uint64_t kRunUs = 24'000'000;
constexpr uint32_t kPeriodUs = 7812;
constexpr uint32_t kDropoutSlot = 7;
// Worst orientation error of the still sensors after the first 10 s: measured 0 rad on this run
// (the tracker holds the identity exactly on these readings); held to it with a small margin.
constexpr double kStillErrorBound = 1e-6;

struct RunResult {
    size_t sets = 0;
    size_t full = 0;
    size_t misplaced_times = 0;  // consecutive output times not exactly one period apart
    double si_error = 0;         // worst |SI - encoded| of a still sensor, in fixed-point steps
    double orientation_error = 0;
    int other_status = 0;
};

class V2EndToEnd : public ContextEmuTest, public ::testing::WithParamInterface<WMTKErrorHandlingBehavior> {
protected:
    void build() {
        wmtk::emu::V2SceneOptions o;
        o.mesh_sizes.assign(kAps, kPerAp);
        scene_ = wmtk::emu::build_v2_scene(bus(), o);
        std::mt19937 random(37);
        std::uniform_int_distribution<uint64_t> phase(0, 7811);
        std::uniform_int_distribution<int64_t> mcu(1'000'000, 900'000'000'000);
        std::uniform_int_distribution<uint64_t> when(200, 2800);  // sample numbers, 1.6 s to 22 s
        for (int k = 0; k < kAps; ++k) {
            wmtk::emu::V2TextFirmware& fw = scene_.aps[static_cast<size_t>(k)]->firmware();
            for (int m = 0; m < kPerAp; ++m) {
                AccessPointV2Stream::Member& member = fw.stream().member(wmtk::emu::v2_scene_sensor_id(k, m));
                member.phase_us = phase(random);
                member.mcu_offset_us = mcu(random);
                // Every second sensor loses three single samples.
                if ((k * kPerAp + m) % 2 == 1)
                    for (int l = 0; l < 3; ++l) member.lost.insert(when(random));
            }
        }
        AccessPointV2Stream::Member& gone =
            scene_.aps[kDropoutSlot / kPerAp]->firmware().stream().member(scene_.sensor_ids[kDropoutSlot]);
        gone.dropout_from_us = 12'000'000;
        gone.dropout_us = 300'000;
        // The scene's sensors lie still and level in the room.
        encoded_ = AccessPointV2Stream::reading_sample(0, 0, wmtk::emu::physics::read(wmtk::emu::physics::still(), 0));
    }

    // The value the host decodes from a still sensor's fixed-point reading, and one step of it.
    static void decoded(const si_generic_fixed_point_sample_t& fixed, int axis, int step_counts, double* value,
                        double* step) {
        si_generic_sample_t a{};
        si_generic_sample_t b{};
        wmtk_si_fixed_to_float(&fixed, &a);
        si_generic_fixed_point_sample_t next = fixed;
        int16_t* counts[3] = {&next.si.v3.si_x, &next.si.v3.si_y, &next.si.v3.si_z};
        *counts[axis] = static_cast<int16_t>(*counts[axis] + step_counts);
        wmtk_si_fixed_to_float(&next, &b);
        const float va[3] = {a.si.v3.si_x, a.si.v3.si_y, a.si.v3.si_z};
        const float vb[3] = {b.si.v3.si_x, b.si.v3.si_y, b.si.v3.si_z};
        *value = va[axis];
        *step = std::fabs(static_cast<double>(vb[axis]) - static_cast<double>(va[axis]));
    }

    // Worst distance of a record's SI values from the encoded still readings, in steps.
    double si_steps(const wmtk_record_t& r) const {
        const auto& slots = encoded_.data_sample.data.samples.si_data_fixed_array;
        const double accel[3] = {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
        const double gyro[3] = {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
        const double mag[3] = {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
        double worst = 0;
        for (int axis = 0; axis < 3; ++axis) {
            double value = 0;
            double step = 0;
            decoded(slots[OUTPUT_CLASS_ACCEL], axis, 2, &value, &step);
            worst = std::max(worst, std::fabs(accel[axis] - value) / step);
            decoded(slots[OUTPUT_CLASS_GYRO], axis, 1, &value, &step);
            worst = std::max(worst, std::fabs(gyro[axis] - value) / step);
            decoded(slots[OUTPUT_CLASS_MAG], axis, 1, &value, &step);
            worst = std::max(worst, std::fabs(mag[axis] - value) / step);
        }
        return worst;
    }

    RunResult run(WMTKErrorHandlingBehavior mode) {
        RunResult out;
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        EXPECT_EQ(ctx()->num_configured_aps, static_cast<uint32_t>(kAps));
        EXPECT_EQ(wmtk_ctx_set_error_handling_mode(handle(), mode), 0);
        const int synced = wmtk_ctx_sync_record_list_head(handle());
        EXPECT_EQ(synced, 0);
        if (synced != 0) return out;
        const uint64_t end = bus().now_us() + kRunUs;
        uint64_t last_t = 0;
        uint64_t first_t = 0;
        while (bus().now_us() < end) {
            const int r = wmtk_ctx_get_next_access_point_record_list(handle());
            if (r == WMTK_NO_MORE_DATA) continue;
            if (r != 0) {
                out.other_status = r;
                break;
            }
            const wmtk_device_sample_buffer_row_t& row = ctx()->most_recent_list;
            ++out.sets;
            out.full += row.is_full_flag ? 1 : 0;
            const uint64_t t = ctx()->last_found_sync_value_us;
            if (last_t != 0 && t - last_t != kPeriodUs) ++out.misplaced_times;
            if (first_t == 0) first_t = t;
            last_t = t;
            for (int i = 0; i < kSceneSensors; ++i) {
                const wmtk_record_t& rec = row.data_records[i];
                if (rec.v2_sync_val64_us != t) ++out.misplaced_times;
                out.si_error = std::max(out.si_error, si_steps(rec));
                if (t - first_t < 10'000'000) continue;
                // A still sensor: level, magnetic north along x; its true orientation is the identity.
                const double w = std::fabs(rec.orientation_quaternion0);
                out.orientation_error = std::max(out.orientation_error, 2 * std::acos(std::min(1.0, w)));
            }
        }
        return out;
    }

    wmtk::emu::V2Scene scene_;
    host_stream_data_sample_t encoded_{};
};

TEST_P(V2EndToEnd, EverySetIsFullAndOnTheGrid) {
    build();
    const RunResult r = run(GetParam());
    std::printf("[ e2e v2 ] mode %d: %zu sets, %zu full, worst SI %.3f steps, worst still orientation error %.3g rad\n",
                static_cast<int>(GetParam()), r.sets, r.full, r.si_error, r.orientation_error);
    EXPECT_EQ(r.other_status, 0);
    // 24 s at 128 Hz, less the synchronisation's own fill and the last queue depth.
    EXPECT_GT(r.sets, 2690u);
    EXPECT_EQ(r.full, r.sets);
    EXPECT_EQ(r.misplaced_times, 0u);
    EXPECT_LE(r.si_error, 0.5);
    EXPECT_LE(r.orientation_error, kStillErrorBound);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 0u);
    EXPECT_EQ(ctx()->total_omitted_samples, 0u);
}

// A sync clock counting from 1970 and running 10 ms behind the host: no divergence. One sensor's
// sync time jumps 20 ms ahead of its microcontroller clock: its epoch offset takes the jump once
// and its samples stay on the grid.
class V2Clock1970 : public ContextEmuTest {};

TEST_F(V2Clock1970, TenMillisecondsBehindTheHostAndAnUnexplainedSyncJump) {
    wmtk::emu::V2SceneOptions o;
    o.mesh_sizes = {3, 3};
    o.clock_from_1970 = true;
    wmtk::emu::V2Scene scene = wmtk::emu::build_v2_scene(bus(), o);
    scene.clock->offset_us = -10'000;
    AccessPointV2Stream::Member& jumpy = scene.aps[1]->firmware().stream().member(scene.sensor_ids[4]);
    jumpy.phase_us = 3000;
    jumpy.sync_jump_at = 640;  // 5 s after the start
    jumpy.sync_jump_us = 20'000;
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(wmtk_ctx_set_error_handling_mode(handle(), WMTKE_EHB_OMIT_RECORD), 0);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    const size_t sets = stream_full_sets_on_grid(10'000'000, kPeriodUs);
    EXPECT_GT(sets, 1000u);
    EXPECT_EQ(ctx()->sensor_list[4].device_epoch_offset_us, 20'000);
    for (int i = 0; i < 6; ++i) {
        if (i != 4) {
            EXPECT_EQ(ctx()->sensor_list[i].device_epoch_offset_us, 0) << i;
        }
    }
    EXPECT_EQ(log_text().find("has diverged"), std::string::npos);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 0u);
}

// Button presses, sync-box edges, a pin query and ranging measurements travel through the main
// streaming call into the event calls, each exactly as the access points sent it.
class V2Events : public ContextEmuTest {};

TEST_F(V2Events, MainCallQueuesWhatTheStreamsSent) {
    using Press = AccessPointV2Stream::ButtonPress;
    wmtk::emu::V2SceneOptions o;
    o.mesh_sizes = {2, 2};
    o.clock_from_1970 = true;
    wmtk::emu::V2Scene scene = wmtk::emu::build_v2_scene(bus(), o);
    AccessPointV2Stream& s0 = scene.aps[0]->firmware().stream();
    AccessPointV2Stream& s1 = scene.aps[1]->firmware().stream();
    const uint32_t presser = scene.sensor_ids[1];
    const uint32_t tag = scene.sensor_ids[3];
    // Out of time order on purpose: the stream sends them by time.
    s0.member(presser).button_presses = {{2'600'000, BUTTON_2_HOLD_DOWN_3S, 2, "Lap"},
                                         {1'500'000, BUTTON_1_SINGLE_PRESS, 0, "Start"}};
    s1.member(tag).ranging_period_us = 400'000;
    s1.member(tag).ranging_remote_id = scene.sensor_ids[2];
    s1.sync_box_edges = {{1'700'000, CAN_SYNC_BOX_PIN_INPUT, CAN_EDGE_RISING_EDGE},
                         {2'100'000, CAN_SYNC_BOX_PIN_INPUT, CAN_EDGE_FALLING_EDGE}};
    scene.aps[1]->firmware().sync_attached = 1;
    ASSERT_TRUE(scene.aps[1]->firmware().set("GET_INPUT_PIN", "1"));
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    const uint64_t start0 = s0.start_us();
    const uint64_t start1 = s1.start_us();
    ASSERT_NE(start1, 0u);
    // Streams until 3.6 s after the second access point started, asking for its input pin at 2.8 s;
    // the tag stops ranging at 3 s.
    uint64_t query_us = 0;
    while (bus().now_us() < start1 + 3'600'000) {
        const int r = wmtk_ctx_get_next_access_point_record_list(handle());
        ASSERT_TRUE(r == 0 || r == WMTK_NO_MORE_DATA) << r;
        if (bus().now_us() >= start1 + 3'000'000) s1.member(tag).ranging_period_us = 0;
        if (query_us == 0 && bus().now_us() >= start1 + 2'800'000) {
            uint32_t level = 0;
            ASSERT_EQ(wmtk_ctx_ap_get_io_value(handle(), wmtk::emu::v2_scene_ap_id(1), WMTK_AP_ANALOG_IN_0, &level),
                      WMTK_ASYNC_MODE_RESPONSE);
            query_us = scene.clock->at(bus().now_us());  // the request has reached the access point
        }
    }
    // Sync values: the access point's host difference in ms plus the sync time in counts.
    const auto counts = [](uint64_t us) { return us * 256 / 100000; };
    const auto ap_counts = [&](int ap, uint64_t us) {
        return static_cast<uint64_t>(ctx()->ap_handle_list[ap].sync_time_delta_ms) * 2560 / 1000 + counts(us);
    };
    const auto mcu = [](uint32_t id, uint64_t virtual_us) { return virtual_us + uint64_t{id} * 1'000'003; };

    const Press pressed[] = {{1'500'000, BUTTON_1_SINGLE_PRESS, 0, "Start"},
                             {2'600'000, BUTTON_2_HOLD_DOWN_3S, 2, "Lap"}};
    for (const Press& p : pressed) {
        wmtk_button_data_t b{};
        ASSERT_EQ(wmtk_ctx_get_next_button_event(handle(), &b), 0) << p.label;
        const uint64_t sync = scene.clock->at(start0 + p.at_us);
        EXPECT_EQ(b.device_button_data.event_sync_time, sync);
        EXPECT_EQ(b.device_button_data.stm32_time_us, mcu(presser, start0 + p.at_us));
        EXPECT_EQ(b.device_button_data.selected_button_option, p.option);
        EXPECT_EQ(b.device_button_data.button_event, p.button_event);
        EXPECT_EQ(b.device_button_data.device_id, presser);
        EXPECT_EQ(std::string(b.device_button_data.event_string), p.label);
        EXPECT_EQ(b.sync_val64, ap_counts(0, sync));
        EXPECT_EQ(b.unix_epoch_second, b.sync_val64 / 2560);
    }
    wmtk_button_data_t none{};
    EXPECT_EQ(wmtk_ctx_get_next_button_event(handle(), &none), WMTK_NO_MORE_DATA);

    struct Sync {
        uint8_t data, data_type;
        uint64_t sync_us;
        uint32_t pin;
    };
    const Sync syncs[] = {{CAN_EDGE_RISING_EDGE, 3, scene.clock->at(start1 + 1'700'000), CAN_SYNC_BOX_PIN_INPUT},
                          {CAN_EDGE_FALLING_EDGE, 3, scene.clock->at(start1 + 2'100'000), CAN_SYNC_BOX_PIN_INPUT},
                          {1, 1, query_us, CAN_SYNC_BOX_PIN_INPUT}};
    for (const Sync& want : syncs) {
        wmtk_external_sync_data_t e{};
        ASSERT_EQ(wmtk_ctx_get_next_synchronization_event(handle(), &e), 0) << want.sync_us;
        EXPECT_EQ(e.data, want.data);
        EXPECT_EQ(e.data_type, want.data_type);
        EXPECT_EQ(e.sync_value, ap_counts(1, want.sync_us));
        EXPECT_EQ(e.sync_value_v2, want.sync_us);
        EXPECT_EQ(e.ap_id, wmtk::emu::v2_scene_ap_id(1));
        EXPECT_EQ(e.v2_pin, want.pin);
    }
    wmtk_external_sync_data_t no_sync{};
    EXPECT_EQ(wmtk_ctx_get_next_synchronization_event(handle(), &no_sync), WMTK_NO_MORE_DATA);

    // One measurement every 400 ms from the start, none before the synchronisation ended is lost.
    const per_device_info_t& slot = ctx()->sensor_list[3];
    ASSERT_EQ(slot.sensor_handle.device_info.device_id, tag);
    const int64_t shift_us = ctx()->sync_time_delta_ms * 1000 - slot.device_epoch_offset_us;
    for (uint64_t n = 1; n <= 7; ++n) {
        wmtk_ranging_sample_t g{};
        ASSERT_EQ(wmtk_ctx_get_next_ranging_record(handle(), &g), 0) << n;
        const uint64_t t = start1 + n * 400'000;
        const uint64_t sync = scene.clock->at(t);
        EXPECT_EQ(g.sync_val64, counts(sync) + static_cast<uint64_t>(shift_us * 2560 / 1'000'000)) << n;
        EXPECT_EQ(g.source_ap_index, 1u);
        EXPECT_EQ(g.wireless_sync_time_us, sync);
        EXPECT_EQ(g.microcontroller_time_us, mcu(tag, t));
        EXPECT_EQ(g.flags, static_cast<uint32_t>(FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA));
        EXPECT_EQ(g.stm32_time_us, mcu(tag, t));
        EXPECT_EQ(g.source_device_id, tag);
        EXPECT_EQ(g.remote_device_id, scene.sensor_ids[2]);
        EXPECT_EQ(g.anchor_timestamp, (sync % (uint64_t{1} << 40)) * 638'976 / 10 % (uint64_t{1} << 40));
    }
    wmtk_ranging_sample_t no_range{};
    EXPECT_EQ(wmtk_ctx_get_next_ranging_record(handle(), &no_range), WMTK_NO_MORE_DATA);
}

INSTANTIATE_TEST_SUITE_P(Modes, V2EndToEnd, ::testing::Values(WMTKE_EHB_RETURN_PARTIAL_RECORD, WMTKE_EHB_OMIT_RECORD),
                         [](const auto& info) {
                             return std::string(info.param == WMTKE_EHB_OMIT_RECORD ? "Omit" : "ReturnPartial");
                         });

}  // namespace
}  // namespace wmtk_test
