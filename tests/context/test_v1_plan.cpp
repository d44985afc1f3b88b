// The first-generation streaming plan against emulated access points and docked sensors: the slot
// plan, the access points' groups, mappings and calibration blocks, and the plan's refusals.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "v1_plan_fixture.h"

namespace wmtk_test {
namespace {

// What a planned sensor carries on the radio.
struct Planned {
    uint8_t channel0, channel1;
    uint32_t block0, block1;
    wmtk_wireless_mode_t protocol;
    uint8_t timeslice, addr_id;
};

// Checks one slot against a planned radio setting twice: once in the host's device info for the
// slot, and once in the emulated sensor's own configuration items. SCOPED_TRACE tags every failure
// with the sensor index i.
void expect_planned(const wmtk_device_info_t& d, const SensorV1Firmware& s, const Planned& p, int i) {
    SCOPED_TRACE("sensor " + std::to_string(i));
    EXPECT_EQ(d.wireless_channel0, p.channel0);
    EXPECT_EQ(d.wireless_channel1, p.channel1);
    EXPECT_EQ(d.wireless_block0, p.block0);
    EXPECT_EQ(d.wireless_block1, p.block1);
    EXPECT_EQ(d.wireless_protocol, p.protocol);
    EXPECT_EQ(d.wireless_timeslice, p.timeslice);
    EXPECT_EQ(d.wireless_addr_id, p.addr_id);
    EXPECT_TRUE(d.enable_wireless);
    EXPECT_TRUE(d.time_good_flag);
    // ... and the sensor holds the same.
    const auto& c = s.state().config;
    // The sensor side must hold the same values as the host side, so a plan that only updates host
    // memory fails here.
    EXPECT_EQ(c[CONFIG_WIRELESS_CHANNEL_0], p.channel0);
    EXPECT_EQ(c[CONFIG_WIRELESS_CHANNEL_1], p.channel1);
    EXPECT_EQ(c[CONFIG_WIRELESS_ADDR_BLOCK_0], p.block0);
    EXPECT_EQ(c[CONFIG_WIRELESS_ADDR_BLOCK_1], p.block1);
    // Configuration items are stored as uint32_t, so the protocol enum is cast before comparing.
    EXPECT_EQ(c[CONFIG_WIRELESS_PROTOCOL], static_cast<uint32_t>(p.protocol));
    EXPECT_EQ(c[CONFIG_WIRELESS_TIME_SLICE], p.timeslice);
    EXPECT_EQ(c[CONFIG_WIRELESS_ADDR_ID], p.addr_id);
    EXPECT_EQ(c[CONFIG_ENABLE_WIRELESS], 1u);
    // Exactly one commit per sensor: several commits, or none, both fail.
    EXPECT_EQ(s.state().config_commits, 1);
}

// Two access points with stored groups 0 and 1 each take one group of six sensors, three per
// radio.
TEST_F(V1PlanTest, EightSensorsFillGroupsOnTwoAccessPoints) {
    add_access_points({0, 1});
    add_docked_sensors(8);
    ASSERT_EQ(run_plan(), 0);

    for (int i = 0; i < 8; ++i) {
        // Worked example: sensor 7 gives ap = 1 and 7 % 6 = 1 < 3, so radio 1, channel 13, block
        // 0xA01, time slice 1, address id 2. Sensor 4 gives ap = 0 and 4 % 6 = 4, so radio 2,
        // channel 4, block 0xB00, time slice 1, address id 2.
        const int ap = i / 6;
        const bool radio1 = i % 6 < 3;
        const Planned p{static_cast<uint8_t>(10 * ap + (radio1 ? 3 : 4)),
                        0,
                        static_cast<uint32_t>((radio1 ? 0xA00 : 0xB00) + ap),
                        0,
                        WIRELESS_PROTO_STREAM,
                        static_cast<uint8_t>(i % 3),
                        static_cast<uint8_t>(i % 3 + 1)};
        expect_planned(slot_info(i), *sensors_[i], p, i);
        // Station ids start at 1000 and sensor ids at 2001, both in the order the fixture docked
        // them.
        EXPECT_EQ(slot_info(i).dock_id_during_configuration, 1000u + i);
        EXPECT_EQ(slot_info(i).device_id, 2001u + i);
        EXPECT_TRUE(ctx()->sensor_list[i].sensor_handle.is_vesk_attached);
        // After the plan each slot stays marked attached, its station handle is closed and its
        // discovered id is reset to 0.
        EXPECT_EQ(ctx()->sensor_list[i].sensor_handle.devh, nullptr) << "every station is closed again";
        EXPECT_EQ(ctx()->sensor_list[i].discovered_device_id_data.device_id, 0u);
    }
    EXPECT_EQ(ctx()->wireless_configuration_mode, WIRELESS_PROTO_STREAM);
    EXPECT_EQ(ctx()->expected_sync_delta, 20u);  // 2560 / 128
    // 1000000 / 128 is 7812.5 and is truncated to 7812.
    EXPECT_EQ(ctx()->expected_sync_delta_us, 7812u);
    EXPECT_EQ(ctx()->ap_handle_list[0].sensor_group, 0);
    EXPECT_EQ(ctx()->ap_handle_list[1].sensor_group, 1);
    EXPECT_EQ(aps_[0]->state().sensor_group, 0u);
    EXPECT_EQ(aps_[1]->state().sensor_group, 1u);
    // Pipes follow slot order: the first access point holds the first six sensor ids and the
    // second holds the remaining two, with 0 on its unused pipes.
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{2001, 2002, 2003, 2004, 2005, 2006}));
    EXPECT_EQ(aps_[1]->state().pipe_mappings, (std::array<uint32_t, 6>{2007, 2008, 0, 0, 0, 0}));
}

TEST_F(V1PlanTest, FiveSensorsStreamToAPrimaryAndASecondary) {
    // Both access points store group 0, so they serve one group together and the plan switches to
    // the multiplexed protocol. Each sensor gets a second channel and block (13/14, 0xA01/0xB01),
    // which match the first test's values for the access point at index 1.
    add_access_points({0, 0});
    add_docked_sensors(5);
    ASSERT_EQ(run_plan(), 0);
    for (int i = 0; i < 5; ++i) {
        const bool radio1 = i < 3;
        const Planned p{static_cast<uint8_t>(radio1 ? 3 : 4),
                        static_cast<uint8_t>(radio1 ? 13 : 14),
                        radio1 ? 0xA00u : 0xB00u,
                        radio1 ? 0xA01u : 0xB01u,
                        WIRELESS_PROTO_STREAM_MUX,
                        static_cast<uint8_t>(i % 3),
                        static_cast<uint8_t>(i % 3 + 1)};
        expect_planned(slot_info(i), *sensors_[i], p, i);
    }
    EXPECT_EQ(ctx()->wireless_configuration_mode, WIRELESS_PROTO_STREAM_MUX);
    // Both access points serve the group and know its sensors on the same pipes.
    for (AccessPointV1Firmware* ap : aps_) {
        EXPECT_EQ(ap->state().sensor_group, 0u);
        // Five sensors fill five of the six pipes, and the sixth stays 0 on both access points.
        EXPECT_EQ(ap->state().pipe_mappings, (std::array<uint32_t, 6>{2001, 2002, 2003, 2004, 2005, 0}));
    }
}

// Thirteen sensors are more than the two access points can take. The first twelve sensors are
// still committed, the thirteenth is not, and the plan returns WMTK_NOT_ENOUGH_ACCESS_POINTS.
TEST_F(V1PlanTest, MoreGroupsThanAccessPointsStopAfterTheLastThatFits) {
    add_access_points({0, 0});
    add_docked_sensors(13);
    EXPECT_EQ(run_plan(), WMTK_NOT_ENOUGH_ACCESS_POINTS);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(sensors_[i]->state().config_commits, i < 12 ? 1 : 0) << i;
        // The failure path still closes every station handle, including the slot that was never
        // configured.
        EXPECT_EQ(ctx()->sensor_list[i].sensor_handle.devh, nullptr) << "slot " << i << " closed";
    }
    EXPECT_TRUE(logged("Failed configuration of internal sensors, returning r of 11 "));
    // Nothing reached the access points.
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{}));
}

TEST_F(V1PlanTest, AccessPointListIsAlwaysAFullPermutation) {
    // Open access points at 0 to 5; 1 and 4 in stored group 1, 3 in group 2, 5 in group 7.
    const uint16_t groups[] = {0, 1, 0, 2, 1, 7};
    for (int i = 0; i < 6; ++i) {
        ctx()->ap_handle_list[i].ap_configuration.id = static_cast<uint32_t>(100 + i);
        ctx()->ap_handle_list[i].ap_configuration.ap_group = groups[i];
    }
    int list[WMTK_MAX_APS_PER_CONTEXT];
    // Pre-filling with -1 makes any entry the function leaves unwritten show up in the comparison.
    std::fill(std::begin(list), std::end(list), -1);
    wmtk_ctx_v1_order_access_points(ctx(), list);
    // The expected order holds every index 0 to 11 exactly once: 0 and 2 (group 0), then 1 and 4
    // (group 1), then the unconfigured slots 6 to 11, then 3 (group 2) and 5 (group 7).
    EXPECT_EQ(std::vector<int>(std::begin(list), std::end(list)),
              (std::vector<int>{0, 2, 1, 4, 6, 7, 8, 9, 10, 11, 3, 5}));
}

// Each listed rate, including 2560 itself, must be refused with no traffic on the emulated bus. A
// later run at 1280 Hz succeeds, giving 2560 / 1280 = 2.
TEST_F(V1PlanTest, OutputRateIsRefusedBeforeAnyDeviceIsTouched) {
    add_access_points({0});
    add_docked_sensors(1);
    for (uint32_t rate : {0u, 100u, 200u, 2560u, 2561u}) {
        config_->output_rate_hz = rate;
        // The transcript is cleared on every pass, so the emptiness check covers only that pass's
        // run.
        bus().clear_transcript();
        EXPECT_EQ(run_plan(), WMTK_INVALID_PARAM) << rate;
        EXPECT_TRUE(bus().transcript().empty()) << rate;
        // 64 bytes holds the longest message here, which a ten-digit rate produces.
        char line[64];
        std::snprintf(line, sizeof line, "Invalid output data rate %u Hz\n", rate);
        EXPECT_TRUE(logged(line)) << log_text();
    }
    config_->output_rate_hz = 1280;
    EXPECT_EQ(run_plan(), 0);
    EXPECT_EQ(ctx()->expected_sync_delta, 2u);
}

// With apply_new_sensor_modes off, the rate comes from the sensor's cached device info and not
// from output_rate_hz. A cached 0 Hz is therefore refused before anything is written, and 64 Hz
// gives 2560 / 64 = 40.
TEST_F(V1PlanTest, WithoutNewModesTheSensorsOwnRateCounts) {
    add_access_points({0});
    SensorV1Firmware& s = add_docked_sensor(2001);
    config_->apply_new_sensor_modes = false;
    config_->output_rate_hz = 0;  // not looked at
    // The sensor's settings come from a cache entry reporting 0 Hz.
    wmtk_device_info_t* cached = wmtk_streaming_config_get_device_info(config_.get(), 4);
    wmtk_initialize_device_info(cached);
    cached->device_id = 2001;
    cached->calibration_version_number = 6;
    cached->sample_rate = 0;
    EXPECT_EQ(run_plan(), WMTK_INVALID_PARAM);
    EXPECT_TRUE(logged("Invalid output data rate 0 Hz\n"));
    EXPECT_TRUE(s.state().config_writes.empty());

    cached->sample_rate = 64;
    // The factory block is copied from the sensor so the cached calibration converts, and the user
    // block is filled with 0xFF, the same fill the mapping test uses as an erased record.
    std::copy(s.state().calibration.begin(), s.state().calibration.end(), cached->calibration_binary_blob);
    std::fill(std::begin(cached->user_calibration_binary_blob), std::end(cached->user_calibration_binary_blob), 0xFF);
    ASSERT_EQ(run_plan(), 0);
    EXPECT_EQ(ctx()->expected_sync_delta, 40u);
    EXPECT_EQ(slot_info(0).sample_rate, 64);
}

TEST_F(V1PlanTest, CacheEqualToTheSensorSendsOnlyChangedRadioItems) {
    add_access_points({0});
    SensorV1Firmware& s = add_docked_sensor(2001);
    // What the sensor reports, read once through a station handle, becomes the cache entry.
    {
        wmtk_device_handle_t h = wmtk_sensor_allocate_and_open(0);
        ASSERT_NE(h, nullptr);
        // Filling cache entry 7 from the sensor itself makes the cache equal the sensor's
        // settings. The handle is closed again before the plan runs.
        ASSERT_EQ(wmtk_sensor_populate_device_info(h, &config_->device_info_cache[7]), 0);
        wmtk_sensor_close_and_free(h);
    }
    config_->apply_new_sensor_modes = false;
    // The count is taken after the populate call so that its own version reads are excluded. An
    // unchanged count afterwards shows the plan did not read the sensor again.
    const size_t reads_before = std::count(s.commands().begin(), s.commands().end(), CMD_VERSION_STRING_1);
    ASSERT_EQ(run_plan(), 0);
    EXPECT_EQ(std::count(s.commands().begin(), s.commands().end(), CMD_VERSION_STRING_1), reads_before)
        << "a cached sensor is not read again";
    // The emulated sensor starts with every item 0: channel 0, block 0, protocol, address id, time
    // slice 0 stays 0 for the first sensor, and the radio goes on.
    EXPECT_EQ(items_set(s),
              (std::vector<uint32_t>{CONFIG_WIRELESS_CHANNEL_0, CONFIG_WIRELESS_ADDR_BLOCK_0, CONFIG_WIRELESS_PROTOCOL,
                                     CONFIG_WIRELESS_ADDR_ID, CONFIG_ENABLE_WIRELESS}));
}

TEST_F(V1PlanTest, MixedFirmwareGenerationsAreRefusedBeforeAnythingIsWritten) {
    // Lowering the minimum supported version lets both 2011 firmwares pass the version check. What
    // remains is that they fall on either side of the 2011-05-11 boundary.
    wmtk_sensor_override_minimum_supported_version("2011-01-01");
    add_access_points({0});
    add_docked_sensor(2001).state().version_string_2 = "2011-05-10-a";
    add_docked_sensor(2002).state().version_string_2 = "2011-05-11-b";
    EXPECT_EQ(run_plan(), WMTK_FIRMWARE_COMBINATION_ERROR);
    EXPECT_TRUE(logged("Monitors with pre 2011-05-11 and post 2011-05-11 firmware cannot be mixed\n"));
    // The combination check runs before any write, so neither sensor receives a configuration
    // item.
    for (SensorV1Firmware* s : sensors_) EXPECT_TRUE(s->state().config_writes.empty());
}

TEST_F(V1PlanTest, ForwardingStationWithoutAnAnsweringSensorFails) {
    add_access_points({0});
    add_docked_sensor(2001);
    add_docked_sensor(2002);
    // Station 1 (id 1001) still reports forwarding but has no sensor to answer, which aborts the
    // plan.
    docks_[1]->undock();
    EXPECT_EQ(run_plan(), WMTK_UNABLE_TO_PING_MONITOR_ERROR);
    EXPECT_TRUE(logged("Unable to ping monitor on dock 1001 even though forwarding is enabled.\n"));
}

// A station that reports no data forwarding is skipped: its sensor gets no writes, and the
// attached flag an earlier run left set is cleared. Only sensor 2002 is planned, and it takes pipe
// 0.
TEST_F(V1PlanTest, StationsNotForwardingArePassedOverAndTheirOldFlagCleared) {
    add_access_points({0});
    add_docked_sensors(2);
    docks_[0]->state().data_forwarding = 0;
    // An earlier run left slot 0 marked attached.
    ctx()->sensor_list[0].sensor_handle.is_vesk_attached = true;
    ASSERT_EQ(wmtk_configure_all_attached_sensors(handle(), true, false, true, true, true, true), 0);
    EXPECT_FALSE(ctx()->sensor_list[0].sensor_handle.is_vesk_attached);
    EXPECT_TRUE(logged("Data is NOT forwarding for dock idx 0\n"));
    EXPECT_TRUE(sensors_[0]->state().config_writes.empty());
    EXPECT_EQ(sensors_[1]->state().config_commits, 1);
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{2002, 0, 0, 0, 0, 0}));
}

TEST_F(V1PlanTest, StationWithoutTheForwardingQueryAndNoSensorIsNotAttached) {
    add_access_points({0});
    add_docked_sensors(2);
    // Below subversion 3 the forwarding query is not used. Attachment then depends on whether a
    // sensor answers, and the empty station is simply not attached while the plan still succeeds.
    docks_[0]->state().protocol_subversion = 2;  // the forwarding query needs 3
    docks_[0]->undock();
    ASSERT_EQ(run_plan(), 0);
    EXPECT_FALSE(ctx()->sensor_list[0].sensor_handle.is_vesk_attached);
    EXPECT_TRUE(logged("Monitor is not attached at dock idx 0\n"));
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{2002, 0, 0, 0, 0, 0}));
}

// With erase on and writing off, each sensor only gets the flash reset, a commit and an error
// clear. The host still plans the slots (channel 3, address ids 1 and 2) and still uploads the
// mappings.
TEST_F(V1PlanTest, ErasingAndPlanningWithoutWriting) {
    add_access_points({0});
    add_docked_sensors(2);
    config_->erase_sd_card = true;
    config_->set_configuration_on_device = false;
    ASSERT_EQ(run_plan(), 0);
    for (int i = 0; i < 2; ++i) {
        SensorV1Firmware& s = *sensors_[i];
        // The flash is reset and committed, errors cleared; no configuration item is written.
        std::vector<uint8_t> tail(s.commands().end() - 3, s.commands().end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{CMD_FLASH_BLOCK_SET, CMD_CONFIG_COMMIT, CMD_ERROR_CLEAR})) << i;
        EXPECT_TRUE(s.state().config_writes.empty());
        EXPECT_EQ(slot_info(i).wireless_channel0, 3);
        EXPECT_EQ(slot_info(i).wireless_addr_id, i + 1);
        // The plan's time_good_flag stays false when no configuration is written.
        EXPECT_FALSE(slot_info(i).time_good_flag);
    }
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{2001, 2002, 0, 0, 0, 0}));
}

// A station that demands a newer host library does not stop the sensor writes. Its status is
// returned only after both sensors were committed, and the mapping upload is skipped.
TEST_F(V1PlanTest, StationVersionFailureIsReturnedAfterEverySensorWasWritten) {
    add_access_points({0});
    add_docked_sensors(2);
    docks_[0]->state().minimum_host_library_version = 99990101000000ull;
    EXPECT_EQ(run_plan(), WMTK_DOCK_UNSUPPORTED_HOST_LIBRARY_VERSION);
    EXPECT_TRUE(logged("Returning version_status of 39\n"));
    for (SensorV1Firmware* s : sensors_) EXPECT_EQ(s->state().config_commits, 1);
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{})) << "no upload after the failure";
}

// ---- calibration ----------------------------------------------------------------------------------

std::string hex(const uint8_t* bytes, size_t n) {
    // Each byte becomes two upper-case hex digits, the text form the calibration command is
    // expected to carry.
    std::string out;
    // Two digits plus snprintf's terminating NUL.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// The user record is chosen when its version is at least the factory one and its structure is
// known. A user record of unknown structure falls back to the factory record without logging a
// conversion failure.
TEST_F(V1PlanTest, CalibrationChoiceBetweenUserAndFactoryRecords) {
    struct Case {
        uint64_t factory, user;
        bool user_chosen;
    };
    const Case cases[] = {
        {0x4000000000000005ull, 0x4000000000000006ull, true},   // newer user record
        {0x4000000000000006ull, 0x4000000000000006ull, true},   // as new
        {0x4000000000000006ull, 0x4000000000000005ull, false},  // older
        {0x4000000000000006ull, 0x4000000000000009ull, false},  // unknown structure: silently the factory one
    };
    add_access_points({0});
    add_docked_sensors(static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        sensors_[i]->state().calibration = SensorV1Firmware::calibration_of_version(cases[i].factory);
        sensors_[i]->state().user_calibration = SensorV1Firmware::calibration_of_version(cases[i].user);
        // Tell the records apart beyond their version word.
        sensors_[i]->state().user_calibration[100] ^= 0x5A;
    }
    ASSERT_EQ(run_plan(), 0);
    EXPECT_FALSE(logged("Failed converting user calibration data structure"));
    const std::vector<std::string> sent = texts();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& chosen =
            cases[i].user_chosen ? sensors_[i]->state().user_calibration : sensors_[i]->state().calibration;
        // 1452 bytes per sensor are compared against the access point's stored block for pipe i.
        // The command text must appear exactly once per pipe.
        EXPECT_TRUE(std::equal(chosen.begin(), chosen.begin() + 1452, aps_[0]->state().calibration[i].begin())) << i;
        const std::string command =
            "ap0 set calibration data\n" + std::to_string(i) + "\n" + hex(chosen.data(), 1452) + "\n";
        EXPECT_EQ(std::count(sent.begin(), sent.end(), command), 1) << i;
        // The converted version is the low byte of the chosen record's version word: for example,
        // 0x4000000000000006 gives 6.
        EXPECT_EQ(ctx()->sensor_list[i].compensation_data.converted_calibration_version,
                  static_cast<uint32_t>((cases[i].user_chosen ? cases[i].user : cases[i].factory) & 0xFF))
            << i;
    }
}

TEST_F(V1PlanTest, FactoryRecordThatDoesNotConvertStopsThePlan) {
    add_access_points({0});
    add_docked_sensor(2001).state().calibration[0] = 0x07;  // version word of no known structure
    // This assignment replaces the whole factory record, giving it a version word of unknown
    // structure. A factory record that does not convert ends the plan with
    // WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE.
    sensors_[0]->state().calibration = SensorV1Firmware::calibration_of_version(0x4000000000000009ull);
    EXPECT_EQ(run_plan(), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
}

TEST_F(V1PlanTest, MappingUploadReturnsTheStatusOfAFactoryRecordThatDoesNotConvert) {
    add_access_points({0});
    // The upload is called directly on slots filled by hand, so the transcript holds only its own
    // traffic.
    bus().clear_transcript();
    // Slots 0 and 2 take part; slot 2's factory record is erased.
    for (int i : {0, 2}) {
        per_device_info_t& slot = ctx()->sensor_list[i];
        // Setting a nonzero discovered id is what makes slots 0 and 2 take part; ids 3000 and 3002
        // tell them apart.
        slot.discovered_device_id_data.device_id = static_cast<uint32_t>(3000 + i);
        const auto record = SensorV1Firmware::still_calibration();
        std::copy(record.begin(), record.end(), slot.sensor_handle.device_info.calibration_binary_blob);
        std::fill(std::begin(slot.sensor_handle.device_info.user_calibration_binary_blob),
                  std::end(slot.sensor_handle.device_info.user_calibration_binary_blob), 0xFF);
    }
    std::fill(std::begin(ctx()->sensor_list[2].sensor_handle.device_info.calibration_binary_blob),
              std::end(ctx()->sensor_list[2].sensor_handle.device_info.calibration_binary_blob), 0xFF);
    EXPECT_EQ(wmtk_ctx_set_access_point_id_mappings_and_calibration_data(handle(), 0),
              WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_TRUE(logged("Failed to convert calibration blob, r=32 "));
    // The failed conversion does not hold back the mappings: both ids are uploaded, packed onto
    // pipes 0 and 1 in slot order.
    EXPECT_EQ(aps_[0]->state().pipe_mappings, (std::array<uint32_t, 6>{3000, 3002, 0, 0, 0, 0}));
    // Pipe 0 got its block, pipe 1 none.
    const std::vector<std::string> sent = texts();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& t) { return t.rfind("ap0 set calibration data\n", 0) == 0; }),
              1);
    // Index 12 is one past the twelve-entry access point list and is refused, and a null context
    // gives the null-parameter error.
    EXPECT_EQ(wmtk_ctx_set_access_point_id_mappings_and_calibration_data(handle(), 12), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_set_access_point_id_mappings_and_calibration_data(nullptr, 0), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(V1PlanTest, NullAndStaleArguments) {
    EXPECT_EQ(wmtk_configure_all_attached_sensors_internal(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_configure_all_attached_sensors_internal(nullptr, config_.get()), WMTK_NULL_PARAMETER_ERROR);
    // A handle whose context was freed is told apart from a null one.
    wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_configure_all_attached_sensors_internal(stale, config_.get()), WMTK_INVALID_CONTEXT_HANDLE);
}

}  // namespace
}  // namespace wmtk_test
