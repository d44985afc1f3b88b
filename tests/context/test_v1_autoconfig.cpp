// The first-generation auto-configuration procedure against emulated access points on one sync
// cable and docked sensors: fresh runs, restore mode, the common epochs, the channel plan, the
// access points' streaming settings and the refusals.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "device/wmtk_ds.h"
#include "v1_plan_fixture.h"

namespace wmtk_test {
namespace {

// Runs the first-generation auto-configuration end to end on emulated access points sharing one
// sync cable and on docked sensors, then checks what it leaves in the context and in each access
// point's emulated state. The V1Autoconfig fixture adds cabled access points and runs the
// procedure either fresh, with the fixture's configuration, or in restore mode with none. It
// counts dock requests and control lines from the bus transcript. Tests cover the channel plan,
// pipe counts per stored group, the two sync epochs against PWM start, sensor timing, refusals,
// and reopening a context on the same devices. kCountsPerSecond is the count rate used to compare
// sync values with emulator times in microseconds.
constexpr uint64_t kCountsPerSecond = 2560;

// Multiplies before dividing so that fractions of a count are not lost early; 1,000,000 us gives
// 2560 counts and 500 us gives 1 (1.28 floored).
uint64_t us_to_counts(uint64_t us) { return us * kCountsPerSecond / 1'000'000u; }

class V1Autoconfig : public V1PlanTest {
protected:
    // Access points on one sync cable, connected into the context, with the stored groups given.
    void add_cabled_aps(const std::vector<uint32_t>& groups) {
        // One shared cable vector joins every access point added in this call, so each is on the
        // same sync line.
        auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
        for (uint32_t group : groups) {
            aps_.push_back(&add_ap1());
            aps_.back()->connect_sync_cable(cable);
            aps_.back()->state().sensor_group = group;
            // The id is taken after the push, so the first access point gets 502 and the second
            // 503.
            aps_.back()->state().id = 501 + static_cast<uint32_t>(aps_.size());
        }
        // Connected into the context only after all of them are on the cable.
        connect_ap1s(static_cast<uint32_t>(groups.size()));
    }
    int run() {
        // Fresh mode: the fixture's streaming configuration, with the restore flag false.
        return wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(handle(), config_.get(), false);
    }
    int restore() {
        // Restore mode passes no configuration and works from what the context already holds.
        return wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(handle(), nullptr, true);
    }

    // Requests sent to docking stations since the last clear of the transcript.
    size_t dock_traffic() const {
        size_t n = 0;
        // The const_cast lets this const helper reach bus(); each transcript entry addressed to
        // any added dock counts once.
        for (const auto& e : const_cast<V1Autoconfig*>(this)->bus().transcript()) {
            for (DockingStationV1Firmware* d : docks_) n += e.device == d;
        }
        return n;
    }
    std::array<uint32_t, 2> channels(int ap) const {
        const auto& c = ctx()->ap_handle_list[ap].ap_configuration;
        return {c.radio1_channel, c.radio2_channel};
    }
    int count_control(const std::string& line) const {
        const std::vector<std::string> all = controls();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
};

// ---- a fresh run and what it leaves -------------------------------------------------------------

TEST_F(V1Autoconfig, FreshRunLeavesASystemThatAnOpenRebuilds) {
    add_cabled_aps({0, 0});
    add_docked_sensors(5);
    ASSERT_EQ(run(), 0);

    // Radio plan: channels in steps of 7, blocks from radio 1's channel, both serve group 0.
    EXPECT_EQ(channels(0), (std::array<uint32_t, 2>{80, 87}));
    // With start channel 80, access point 0 takes 80 and 87, and access point 1 continues at 94
    // and (94 + 7) mod 95 = 6.
    EXPECT_EQ(channels(1), (std::array<uint32_t, 2>{94, 6}));
    for (int i = 0; i < 2; ++i) {
        const auto& s = aps_[i]->state();
        const auto& c = ctx()->ap_handle_list[i].ap_configuration;
        EXPECT_EQ(s.channels, (std::array<uint32_t, 2>{c.radio1_channel, c.radio2_channel}));
        EXPECT_EQ(s.blocks, (std::array<uint32_t, 2>{wmtk_get_block_for_channel_number(c.radio1_channel, true),
                                                     wmtk_get_block_for_channel_number(c.radio1_channel, false)}));
        // Five sensors over two radios give 3 and 2 pipes; the mappings list ids 2001 to 2005 in
        // pipe order, and the sixth pipe is unused.
        EXPECT_EQ(s.pipe_counts, (std::array<uint32_t, 2>{3, 2}));
        EXPECT_EQ(s.pipe_mappings, (std::array<uint32_t, 6>{2001, 2002, 2003, 2004, 2005, 0}));
        EXPECT_EQ(s.sensor_group, 0u);
        // Streaming settings of the second epoch, then the timing of current sensor firmware: every
        // sensor has a backup on the other access point.
        EXPECT_EQ(s.blink_enables, 1);
        EXPECT_EQ(s.verbose[1], 1u);
        EXPECT_EQ(s.warning_threshold, 7680u);
        EXPECT_EQ(s.error_threshold, 7680u);
        EXPECT_EQ(s.timing_mode, 1u);
        EXPECT_EQ(s.single_ap_mode, 0u);
        EXPECT_EQ(s.max_latency_seconds, 65535u);
        EXPECT_EQ(s.expected_sync_delta, 20u);
        EXPECT_FALSE(s.configuration_blob.empty());
    }
    EXPECT_EQ(ctx()->max_data_delay_seconds, 65535);
    uint32_t n = 0;
    ASSERT_EQ(wmtk_ctx_get_expected_number_of_sensors2(handle(), &n), 0);
    EXPECT_EQ(n, 5u);

    // A new context opened on the same devices holds the same slots and records.
    std::vector<wmtk_device_info_t> infos;
    std::vector<wmtk_sensor_compensation_t> comps;
    for (int s = 0; s < 5; ++s) {
        infos.push_back(ctx()->sensor_list[s].sensor_handle.device_info);
        comps.push_back(ctx()->sensor_list[s].compensation_data);
    }
    const wmtk_access_point_configuration_t ap0 = ctx()->ap_handle_list[0].ap_configuration;
    // The first context is freed before a second is allocated, so the second one has only the
    // devices to read its slots and records from.
    free_context();
    wmtk_ctx_t again = wmtk_ctx_allocate_new_context();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(again), 0);
    auto* c2 = static_cast<wmtk_context_t*>(again);
    for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        // memcmp compares the whole records byte for byte, padding included.
        EXPECT_EQ(std::memcmp(&c2->sensor_list[s].sensor_handle.device_info, &infos[s], sizeof infos[s]), 0);
        EXPECT_EQ(std::memcmp(&c2->sensor_list[s].compensation_data, &comps[s], sizeof comps[s]), 0);
        EXPECT_EQ(c2->sensor_list[s].discovered_device_id_data.device_id, 2001u + s);
    }
    // Only five sensors were found, so slot 5 keeps a zero id.
    EXPECT_EQ(c2->sensor_list[5].discovered_device_id_data.device_id, 0u);
    EXPECT_EQ(c2->expected_sync_delta, 20u);
    const auto& re = c2->ap_handle_list[0].ap_configuration;
    EXPECT_EQ(re.radio1_channel, ap0.radio1_channel);
    EXPECT_EQ(re.address_blockB, ap0.address_blockB);
    EXPECT_EQ(re.sync_value_subtractor, aps_[0]->state().subtractor);
    // This context is not the fixture's, so it is disconnected and freed here.
    EXPECT_EQ(wmtk_ctx_disconnect(again), 0);
    EXPECT_EQ(wmtk_ctx_free_context(again), 0);
}

TEST_F(V1Autoconfig, BothEpochsReachEveryAccessPointBeforePwmStartsAtOrAfterThem) {
    // Three access points, the third with stored group 1, and one sensor.
    add_cabled_aps({0, 0, 1});
    add_docked_sensors(1);
    ASSERT_EQ(run(), 0);
    const auto& starts = aps_[0]->state().pwm_starts;
    ASSERT_EQ(starts.size(), 2u);
    // Only access point 0 records PWM starts; every other access point must have none.
    for (AccessPointV1Firmware* ap : aps_) EXPECT_TRUE(ap->state().pwm_starts.empty() || ap == aps_[0]);
    for (size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        // Access point 0's load for epoch e is the reference value that every access point must
        // match.
        const uint64_t value = aps_[0]->state().sync_loads.at(e).value;
        for (AccessPointV1Firmware* ap : aps_) {
            const auto& s = ap->state();
            ASSERT_EQ(s.sync_loads.size(), 2u);
            ASSERT_EQ(s.subtractor_loads.size(), 2u);
            // One value, a whole multiple of 20, as clock and subtractor, loaded before PWM starts.
            EXPECT_EQ(s.sync_loads[e].value, value);
            EXPECT_EQ(s.subtractor_loads[e].value, value);
            EXPECT_EQ(value % 20, 0u);
            // Each load precedes that epoch's PWM start, and the second epoch's loads follow the
            // first start, so the two epochs do not overlap.
            EXPECT_LT(s.sync_loads[e].time_us, starts[e]);
            if (e == 1) {
                EXPECT_GT(s.sync_loads[e].time_us, starts[0]);
            }
        }
        // The epoch lies at most a second ahead of the loads and after all of them; PWM starts once
        // the host clock reached it.
        EXPECT_LE(value, us_to_counts(aps_[0]->state().sync_loads[e].time_us) + kCountsPerSecond);
        // The upper bound uses the first access point's load and the lower bound uses the last
        // one's, so every load lies within the window.
        EXPECT_GT(value, us_to_counts(aps_.back()->state().sync_loads[e].time_us));
        EXPECT_GE(us_to_counts(starts[e]), value);
    }
}

TEST_F(V1Autoconfig, RestoreModeReprogramsTheAccessPointsWithoutDockTraffic) {
    add_cabled_aps({0, 1});
    add_docked_sensors(8);
    ASSERT_EQ(run(), 0);
    for (AccessPointV1Firmware* ap : aps_) {
        // Wiping the applied radio settings, pipe maps and blob makes restore's reprogramming
        // visible.
        ap->state().applies = 0;
        ap->state().channels = {0, 0};
        ap->state().pipe_mappings = {};
        ap->state().configuration_blob.clear();
    }
    const auto before = ctx()->ap_handle_list[1].ap_configuration;
    // Clearing the transcript lets dock_traffic count only the requests made by restore.
    bus().clear_transcript();
    ASSERT_EQ(restore(), 0);
    EXPECT_EQ(dock_traffic(), 0u);
    for (int i = 0; i < 2; ++i) {
        const auto& s = aps_[i]->state();
        EXPECT_EQ(s.applies, 1);
        EXPECT_EQ(s.channels, channels(i));
        EXPECT_FALSE(s.configuration_blob.empty());
    }
    // Eight sensors with groups 0 and 1: access point 0 fills both radios with 3 + 3 pipes, and
    // access point 1 takes the remaining 2 on radio 1, mapped to 2007 and 2008.
    EXPECT_EQ(aps_[0]->state().pipe_counts, (std::array<uint32_t, 2>{3, 3}));
    EXPECT_EQ(aps_[1]->state().pipe_counts, (std::array<uint32_t, 2>{2, 0}));
    EXPECT_EQ(aps_[1]->state().pipe_mappings, (std::array<uint32_t, 6>{2007, 2008, 0, 0, 0, 0}));
    // Restore keeps the stored plan rather than computing a new one.
    EXPECT_EQ(ctx()->ap_handle_list[1].ap_configuration.radio1_channel, before.radio1_channel);
}

// ---- the channel plan ---------------------------------------------------------------------------

TEST_F(V1Autoconfig, ChannelPlanStepsBySevenModulo95) {
    add_cabled_aps({0, 0});
    add_docked_sensors(1);
    struct Case {
        uint8_t start;
        std::array<uint32_t, 2> ap0, ap1;
    };
    // Start 90 gives 90, (90 + 7) mod 95 = 2, then 9 and 16. Start 95 stays 95 on radio 1, then
    // 102 mod 95 = 7, 14 and 21.
    const Case cases[] = {{80, {80, 87}, {94, 6}}, {90, {90, 2}, {9, 16}}, {95, {95, 7}, {14, 21}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.start));
        config_->wireless_channel_number = k.start;
        // Each case runs fresh on the same fixture and overwrites the previous plan.
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(channels(0), k.ap0);
        EXPECT_EQ(channels(1), k.ap1);
        EXPECT_EQ(aps_[1]->state().channels, k.ap1);
    }
    // A start channel no radio takes, or a stored plan holding one, is refused before any device
    // is touched, with the radio set-up's line once.
    for (uint8_t start : {96, 255}) {
        SCOPED_TRACE(static_cast<int>(start));
        config_->wireless_channel_number = start;
        bus().clear_transcript();
        // Only the log written by this run is searched, starting from the length the log had
        // before.
        const size_t log_before = log_text().size();
        EXPECT_EQ(run(), WMTK_INVALID_PARAM);
        EXPECT_TRUE(bus().transcript().empty());
        const std::string log = log_text().substr(log_before);
        const size_t line = log.find("Wireless channels cannot be > 95\n");
        EXPECT_NE(line, std::string::npos);
        // A second search from just past the first match proves that the line appears once.
        EXPECT_EQ(log.find("Wireless channels", line + 1), std::string::npos);
    }
    // A stored plan with 96 on the second access point's radio 2 makes restore fail the same way.
    ctx()->ap_handle_list[1].ap_configuration.radio2_channel = 96;
    bus().clear_transcript();
    EXPECT_EQ(restore(), WMTK_INVALID_PARAM);
    EXPECT_TRUE(bus().transcript().empty());
}

TEST_F(V1Autoconfig, PipeCountsFollowTheStoredGroups) {
    struct Case {
        int sensors;
        std::vector<uint32_t> groups;
        std::array<uint32_t, 2> ap0, ap1;
    };
    // A group beyond the sensors found gets both radios' pipes.
    const Case cases[] = {{8, {0, 1}, {3, 3}, {2, 0}}, {5, {0, 1}, {3, 2}, {3, 3}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sensors);
        // The fixture is torn down and set up again, with its member lists cleared, so each case
        // starts from an empty bus and context.
        V1Autoconfig::TearDown();
        aps_.clear();
        docks_.clear();
        sensors_.clear();
        V1Autoconfig::SetUp();
        add_cabled_aps(k.groups);
        add_docked_sensors(k.sensors);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(aps_[0]->state().pipe_counts, k.ap0);
        EXPECT_EQ(aps_[1]->state().pipe_counts, k.ap1);
    }
}

// ---- single access point and sensor timing ------------------------------------------------------

TEST_F(V1Autoconfig, OneAccessPointStreamsAloneAndOldSensorsKeepTimingMode0) {
    add_cabled_aps({0});
    SensorV1Firmware& s = add_docked_sensor(2001);
    ASSERT_EQ(run(), 0);
    // Single-access-point mode at the second epoch and again with the sensors' timing.
    EXPECT_EQ(count_control("ap0 OUT 1 v1 i0"), 2);
    EXPECT_EQ(aps_[0]->state().timing_mode, 1u);
    EXPECT_EQ(ctx()->ap_handle_list[0].ap_configuration.single_ap_mode, 1u);

    wmtk_sensor_override_minimum_supported_version("2011-01-01");
    s.state().version_string_2 = "2011-05-10-old";
    // Clearing the transcript means the count of 1 below comes from the second run alone.
    bus().clear_transcript();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count_control("ap0 OUT 1 v1 i0"), 1);
    EXPECT_EQ(aps_[0]->state().timing_mode, 0u);
}

TEST_F(V1Autoconfig, TimingFollowsTheFirstAttachedSensorNotSlot0) {
    add_cabled_aps({0});
    add_docked_sensors(2);
    // With the first dock not forwarding, the first attached sensor sits in slot 1, and the timing
    // must still come from it.
    docks_[0]->state().data_forwarding = 0;  // slot 0 stays empty
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(logged("Data is NOT forwarding for dock idx 0\n"));
    EXPECT_EQ(aps_[0]->state().timing_mode, 1u);
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(V1Autoconfig, MaximumDelayFromTheLatencyIn32Bits) {
    add_cabled_aps({0});
    add_docked_sensors(1);
    struct Case {
        uint32_t latency_ms;
        int status;
        uint16_t seconds;
    };
    const Case cases[] = {
        {1500, 0, 1}, {65535, 0, 65535}, {901000, WMTK_INVALID_PARAM, 0}, {65'536'000, WMTK_INVALID_PARAM, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.latency_ms);
        // Resetting the delay before each case shows that a refused latency leaves it at 0.
        ctx()->max_data_delay_seconds = 0;
        config_->wireless_max_latency_ms = k.latency_ms;
        EXPECT_EQ(run(), k.status);
        EXPECT_EQ(ctx()->max_data_delay_seconds, k.seconds);
        if (k.status != 0) {
            EXPECT_TRUE(logged("Unable to set max latency on context\n"));
        }
    }
}

TEST_F(V1Autoconfig, CableFaultStopsEverythingAfterTheTest) {
    add_cabled_aps({0, 0});
    add_docked_sensors(1);
    // The second access point's counter ends one pulse short.
    aps_[1]->state().pulses_missed = 1;
    EXPECT_EQ(run(), WMTK_SYNC_LINE_ERROR);
    const std::vector<std::string> sent = controls();
    ASSERT_FALSE(sent.empty());
    // The last request sent is access point 1's fifth counter read, and no docking station is
    // contacted.
    EXPECT_EQ(sent.back(), "ap1 IN 11 v0 i0");
    EXPECT_EQ(count_control("ap1 IN 11 v0 i0"), 5);
    EXPECT_EQ(dock_traffic(), 0u);
    EXPECT_TRUE(logged("AP index number 1 returned 99 sync counts, expected to get 100\n"));
}

TEST_F(V1Autoconfig, OutputRateIsRefusedBeforeAnyDeviceIsTouchedOnlyWithNewModes) {
    add_cabled_aps({0});
    add_docked_sensors(1);
    // Only the rates of the sensors' output-select codes: 100 Hz would be sent as 128 Hz.
    for (uint32_t rate : {0u, 1u, 100u, 200u, 1281u, 2560u, 2561u}) {
        config_->output_rate_hz = rate;
        bus().clear_transcript();
        EXPECT_EQ(run(), WMTK_INVALID_PARAM) << rate;
        EXPECT_TRUE(bus().transcript().empty());
        EXPECT_TRUE(logged("Invalid output data rate " + std::to_string(rate) + " Hz\n"));
    }
    // Keeping the sensors' own modes, the configuration's rate is never used.
    config_->output_rate_hz = 0;
    config_->apply_new_sensor_modes = false;
    EXPECT_EQ(run(), 0);
}

TEST_F(V1Autoconfig, ForwardingStationWithASilentSensorEndsTheRunWith58FromThePlan) {
    add_cabled_aps({0});
    // A docking station under serial 999 whose sensor is the silent DockedSensorV1 base, added
    // before a normal docked sensor.
    auto config = DockingStationV1Firmware::defaults();
    config.serial = "999";
    docks_.push_back(&bus().add<DockingStationV1Firmware>(config, std::make_unique<wmtk::emu::DockedSensorV1>()));
    add_docked_sensor(2001);
    // The station forwards but its sensor never answers, so the poll counts only one device and
    // the run returns 58 from the sensor configuration step.
    EXPECT_EQ(run(), WMTK_UNABLE_TO_PING_MONITOR_ERROR);
    EXPECT_TRUE(logged("got num_devices = 1\n"));
    EXPECT_TRUE(logged("return value from wmtk_configure_all_attached_sensors() is 58"));
}

TEST_F(V1Autoconfig, ArgumentsAndFirmwareChecks) {
    EXPECT_EQ(wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(nullptr, config_.get(), false),
              WMTK_NULL_PARAMETER_ERROR);
    // The address of a plain int is not a context, so the handle check refuses it.
    int not_a_context = 0;
    EXPECT_EQ(
        wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(&not_a_context, config_.get(), false),
        WMTK_INVALID_CONTEXT_HANDLE);
    // Fresh mode without a configuration is a null parameter.
    EXPECT_EQ(wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(handle(), nullptr, false),
              WMTK_NULL_PARAMETER_ERROR);
    add_cabled_aps({0});
    // This firmware version on access point 0 is refused as unsupported.
    aps_[0]->state().firmware_version = 20100101000000;
    EXPECT_EQ(run(), WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION);
    EXPECT_TRUE(logged("Unsupported AP firmware version on AP# 0, "));
}

// ---- re-configuration ---------------------------------------------------------------------------

TEST_F(V1Autoconfig, FreshRunOnAContextThatStreamedStartsEverySlotAfresh) {
    add_cabled_aps({0});
    add_docked_sensors(2);
    ASSERT_EQ(run(), 0);
    // A slot that streamed holds its orientation tracker and a state that is not fresh.
    for (int s = 0; s < 2; ++s) {
        wmtk_device_state_data_t& state = ctx()->sensor_list[s].discovered_device_id_data;
        // Initialising the orientation tracker and changing first_sample and mag_buffer_index make
        // the slot look as if it has streamed.
        ASSERT_EQ(wmtk_initialize_orientation_info(&state.orientation_info, 128.0,
                                                   static_cast<wmtk_orientation_model_t>(0), 0.0),
                  0);
        state.first_sample = false;
        state.mag_buffer_index = 3;
    }
    ASSERT_EQ(run(), 0);
    // Every slot in the list, used or not, must come back fresh after the second run.
    for (const per_device_info_t& slot : ctx()->sensor_list) {
        EXPECT_TRUE(slot.discovered_device_id_data.first_sample);
        EXPECT_EQ(slot.discovered_device_id_data.mag_buffer_index, -1);
    }
}

}  // namespace
}  // namespace wmtk_test
