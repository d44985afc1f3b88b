// Opening all access points of a configured system, and the configuration blob that
// first-generation access points hold for it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "context/wmtk_l3_v1_ctx.h"
#include "context/wmtk_l3_v2_ctx.h"
#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_text.h"
#include "emulator/scene/system_scene.h"

namespace wmtk_test {
namespace {

using wmtk::emu::build_v1_scene;
using wmtk::emu::build_v2_scene;
using wmtk::emu::V1Scene;
using wmtk::emu::V1SceneOptions;
using wmtk::emu::V2Scene;
using wmtk::emu::V2SceneOptions;

constexpr size_t kRecord = WMTK_DEVICE_INFO_BLOB_RECORD_SIZE;

bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

int count_commands(AccessPointV1Firmware& ap, const std::string& line) {
    int n = 0;
    for (const auto& c : ap.text().commands())
        if (c.line == line) ++n;
    return n;
}

class ContextOpen : public ContextEmuTest {
protected:
    V1Scene v1_scene(std::vector<int> sensors_per_ap, uint64_t sub_version = 30) {
        V1SceneOptions o;
        o.sensors_per_ap = std::move(sensors_per_ap);
        o.sub_version = sub_version;
        return build_v1_scene(bus(), o);
    }
    // Slots 0 to n-1 hold the scene's records as auto-configuration leaves them.
    void fill_slots(const V1Scene& scene) {
        for (size_t s = 0; s < scene.records.size(); ++s) {
            ctx()->sensor_list[s].sensor_handle.device_info = scene.records[s];
            ctx()->sensor_list[s].discovered_device_id_data.device_id = scene.records[s].device_id;
        }
    }
    void read_blocks() {
        for (uint32_t i = 0; i < ctx()->num_configured_aps; ++i) {
            auto& c = ctx()->ap_handle_list[i].ap_configuration;
            ASSERT_EQ(wmtk_ap_get_radio_blocks(&ctx()->ap_handle_list[i], &c.address_blockA, &c.address_blockB), 0);
        }
        bus().clear_transcript();
    }
    static wmtk_sensor_compensation_t converted(const V1Scene& scene, size_t sensor) {
        wmtk_calibration_data_t block;
        std::memcpy(&block, scene.calibrations[sensor].data(), sizeof block);
        wmtk_sensor_compensation_t comp;
        wmtk_initialize_calibration_data(&comp);
        EXPECT_EQ(wmtk_sensor_set_calibration_version(&block), 0);
        EXPECT_EQ(wmtk_copy_calibration_response(&comp, &block), 0);
        return comp;
    }
};

// ---- the configuration blob ---------------------------------------------------------------------

TEST_F(ContextOpen, BlobWriteSendsTheStepThenTheRecordsToEveryAccessPointAndReadsBack) {
    V1Scene scene = v1_scene({3, 0});
    // Empty each stored blob so the checks after the write see only what this write stored.
    for (auto* ap : scene.aps) ap->state().configuration_blob.clear();
    connect_ap1s(2);
    fill_slots(scene);
    // The step goes out as the value of an OUT 16 control to each access point, which is where
    // "v20" in the expected controls comes from.
    ctx()->expected_sync_delta = 20;
    ASSERT_EQ(wmtk_ctx_set_device_info_blob(ctx()), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"ap0 OUT 16 v20 i1", "ap1 OUT 16 v20 i1"}));
    for (auto* ap : scene.aps) {
        EXPECT_EQ(ap->state().configuration_blob, wmtk::emu::v1_scene_blob(scene.records));
        // The blob built from three records comes to 16992 bytes, the same size the read side logs
        // as expected.
        EXPECT_EQ(ap->state().configuration_blob.size(), 16'992u);
    }
    // Find the text command that carries ap0's blob and count its hex digits from just after the
    // first newline. 33984 digits is 2 × 16992, so each byte travels as two digits.
    size_t digits = 0;
    for (const std::string& t : texts()) {
        if (t.rfind("ap0 set configuration blob", 0) != 0) continue;
        const size_t start = t.find('\n') + 1;
        digits = t.find_first_not_of("0123456789ABCDEF", start) - start;
    }
    EXPECT_EQ(digits, 33'984u);

    // Read back into a context whose slots hold something else.
    read_blocks();
    // Dirty every slot so the read has to overwrite slots 0 to 2 and zero all the others,
    // including slots the blob has no record for.
    for (per_device_info_t& slot : ctx()->sensor_list) slot.sensor_handle.device_info.timezone = 7;
    // Clear the step, so the 20 seen after the read can only have come from the access point.
    ctx()->expected_sync_delta = 0;
    // Debug level makes the read log the size line; the first log_text() call drains earlier text
    // so the later search sees only this read.
    wmtk_set_log_level(WMTK_LL_DEBUG);
    log_text();
    ASSERT_EQ(wmtk_ctx_get_device_info_blob(ctx()), 0);
    EXPECT_NE(log_text().find("Retrieved context blob size from ap(16992), expected blob size (16992)\n"),
              std::string::npos);
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(std::memcmp(&ctx()->sensor_list[s].sensor_handle.device_info, &scene.records[s], kRecord), 0) << s;
        // Every slot the blob fills is also marked attached.
        EXPECT_TRUE(ctx()->sensor_list[s].sensor_handle.is_vesk_attached);
    }
    for (size_t s = 3; s < 36; ++s)
        EXPECT_TRUE(all_zero(&ctx()->sensor_list[s].sensor_handle.device_info, kRecord)) << s;
    // The step comes back as 20, and its microsecond form is 7812 (1/128 s, 7812.5 µs, cut to
    // whole microseconds).
    EXPECT_EQ(ctx()->expected_sync_delta, 20u);
    EXPECT_EQ(ctx()->expected_sync_delta_us, 7812u);
    EXPECT_EQ(count_commands(*scene.aps[1], "get configuration blob"), 0);  // only the first is asked
}

// Sub-version 9 takes the older path: no OUT control is sent, the stored blob is only the records
// (two records, 2 × kRecord bytes), and the read yields step 20 whatever was written.
TEST_F(ContextOpen, OldAccessPointStillTakesTheBlobAndIsReadAsStep20) {
    V1Scene scene = v1_scene({2}, 9);
    scene.aps[0]->state().configuration_blob.clear();
    connect_ap1s(1);
    fill_slots(scene);
    // 40 is written here, yet 20 is read back below, so the step on this path does not come from
    // the value written.
    ctx()->expected_sync_delta = 40;
    ASSERT_EQ(wmtk_ctx_set_device_info_blob(ctx()), 0);
    EXPECT_TRUE(controls().empty());
    EXPECT_EQ(scene.aps[0]->state().configuration_blob.size(), 2 * kRecord);
    read_blocks();
    ASSERT_EQ(wmtk_ctx_get_device_info_blob(ctx()), 0);
    // Step 20 with 7812 µs, the same pair the current-version read returns.
    EXPECT_EQ(ctx()->expected_sync_delta, 20u);
    EXPECT_EQ(ctx()->expected_sync_delta_us, 7812u);
}

// No access point is connected, so the write succeeds with nothing to do and the bus transcript
// stays empty.
TEST_F(ContextOpen, NoConfiguredAccessPointWritesNothing) {
    V1Scene scene = v1_scene({2});
    fill_slots(scene);
    EXPECT_EQ(wmtk_ctx_set_device_info_blob(ctx()), 0);
    EXPECT_TRUE(bus().transcript().empty());
}

// Each case rewrites the access point's stored blob and step, then expects the read to fail as
// corrupt with its own log line.
TEST_F(ContextOpen, InconsistentBlobsAreReportedAsCorruptAfterTheQueuesAreOpened) {
    struct Case {
        const char* name;
        int edit;  // 0: sensor 1's address id off by one, 1: one record short, 2: step 0, 3: step 3000
        const char* message;
    };
    const Case cases[] = {
        {"address id", 0, "Corrupt Contex: wireless addr_id = 3, wireless_timeslice=1, i=1\n"},
        {"short blob", 1, "Corrupt Contex: wireless addr_id = 0, wireless_timeslice=0, i=2\n"},
        {"step 0", 2, "Corrupt Context: expected_sync_delta = 0\n"},
        {"step 3000", 3, "Corrupt Context: expected_sync_delta = 3000\n"},
    };
    // One access point carrying three sensors; its address blocks are read once and reused by
    // every case.
    V1Scene scene = v1_scene({3});
    connect_ap1s(1);
    read_blocks();
    for (const Case& c : cases) {
        std::vector<wmtk_device_info_t> records = scene.records;
        if (c.edit == 0) records[1].wireless_addr_id = 3;
        if (c.edit == 1) records.pop_back();
        scene.aps[0]->state().configuration_blob = wmtk::emu::v1_scene_blob(records);
        // Edits 0 and 1 keep a valid step of 20, so only the record fault can trigger the failure.
        scene.aps[0]->state().expected_sync_delta = c.edit == 2 ? 0 : c.edit == 3 ? 3000 : 20;
        // Put the scene's sensor ids back in slots 0 to 2 before every read, so each case starts
        // from the same slots.
        for (size_t s = 0; s < 3; ++s) ctx()->sensor_list[s].discovered_device_id_data.device_id = scene.sensor_ids[s];
        log_text();
        EXPECT_EQ(wmtk_ctx_get_device_info_blob(ctx()), WMTK_CORRUPT_CONTEXT) << c.name;
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.name;
        if (c.edit >= 2) {
            // A rejected step leaves the microsecond step at 0.
            EXPECT_EQ(ctx()->expected_sync_delta_us, 0u) << c.name;
        }
        if (c.edit == 1) {
            // With one record short, slot 2 is left all zero; its missing record shows as addr_id
            // 0 in the message.
            EXPECT_TRUE(all_zero(&ctx()->sensor_list[2].sensor_handle.device_info, kRecord));
        }
        // Every slot's queue was created before the verification.
        std::vector<std::string> files;
        for (const std::string& f : queues().files()) files.push_back(f);
        // Three queue files, one per sensor, exist in every case.
        EXPECT_EQ(files.size(), c.edit == 1 ? 3u : 3u) << c.name;
    }
}

// ---- first-generation open ----------------------------------------------------------------------

TEST_F(ContextOpen, FirstGenerationOpenReadsEachAccessPointInOrder) {
    // Two access points: two sensors in group 0, one in group 1.
    V1Scene scene = v1_scene({2, 1});
    // A zero mapping means no sensor on pipe 3, which would otherwise land on slot 9 (6 × 1 + 3).
    scene.aps[1]->state().pipe_mappings[3] = 0;  // no sensor on that pipe
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->num_configured_aps, 2u);
    std::vector<std::string> ap1;
    for (const std::string& c : controls())
        if (c.rfind("ap1 ", 0) == 0) ap1.push_back(c.substr(4));
    // After the connect: command-buffer flush, channels, blocks, subtractor, identity, case id,
    // single-access-point mode, sensor group, access point group.
    const std::vector<std::string> reads = {"OUT 37 v0 i1", "IN 18 v0 i0", "IN 16 v0 i0", "IN 21 v0 i0", "IN 6 v0 i0",
                                            "IN 6 v0 i1",   "IN 6 v1 i1",  "IN 1 v0 i0",  "IN 13 v0 i0", "IN 30 v0 i0"};
    // std::search needs the ten reads as one contiguous run in ap1's controls; other controls may
    // come before or after it.
    const auto at = std::search(ap1.begin(), ap1.end(), reads.begin(), reads.end());
    EXPECT_NE(at, ap1.end()) << ::testing::PrintToString(ap1);
    for (int k = 0; k < 2; ++k) {
        const wmtk_access_point_configuration_t& c = ctx()->ap_handle_list[k].ap_configuration;
        const auto& s = scene.aps[static_cast<size_t>(k)]->state();
        EXPECT_EQ(c.id, s.id);
        EXPECT_EQ(c.radio1_channel, s.channels[0]);
        EXPECT_EQ(c.radio2_channel, s.channels[1]);
        EXPECT_EQ(c.address_blockA, s.blocks[0]);
        EXPECT_EQ(c.sync_value_subtractor, s.subtractor);
        // In this scene the sensor group equals the access point's index.
        EXPECT_EQ(c.sensor_group, static_cast<uint32_t>(k));
        EXPECT_EQ(std::string(c.case_id), "CASE-0" + std::to_string(k));
        EXPECT_EQ(c.single_ap_mode, 0u);
    }
    // Group 1's pipe 0 lands on slot 6; its empty pipe reads no calibration.
    EXPECT_EQ(ctx()->sensor_list[6].discovered_device_id_data.device_id, wmtk::emu::v1_scene_sensor_id(1, 0));
    EXPECT_EQ(count_commands(*scene.aps[0], "get calibration data"), 2);
    EXPECT_EQ(count_commands(*scene.aps[1], "get calibration data"), 1);
    // Only the first access point is asked for the blob.
    EXPECT_EQ(count_commands(*scene.aps[0], "get configuration blob"), 1);
    EXPECT_EQ(count_commands(*scene.aps[1], "get configuration blob"), 0);
    // The blob puts the records into slots 0 to 2 in its order.
    for (size_t s = 0; s < 3; ++s)
        EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, scene.sensor_ids[s]) << s;
    // One queue file for each of the three sensors.
    EXPECT_EQ(queues().files().size(), 3u);
    EXPECT_NE(log_text().find("Successfully opened access point 1\n"), std::string::npos);
}

// Group 1 has six pipes, but pipe 2 is mapped to 0; only group 1's mappings are read.
TEST_F(ContextOpen, PipeMappingsOfGroupOneFillSlotsSixToEleven) {
    V1Scene scene = v1_scene({0, 6});
    scene.aps[1]->state().pipe_mappings[2] = 0;
    connect_ap1s(2);
    ASSERT_EQ(wmtk_ctx_get_and_set_access_point_id_mappings(ctx(), 1), 0);
    for (int j = 0; j < 6; ++j) {
        // Pipe j of group 1 goes to slot 6 + j, so the zeroed pipe 2 leaves slot 8 at 0.
        const uint32_t expected = j == 2 ? 0 : wmtk::emu::v1_scene_sensor_id(1, j);
        EXPECT_EQ(ctx()->sensor_list[6 + j].discovered_device_id_data.device_id, expected) << j;
    }
    EXPECT_EQ(ctx()->ap_handle_list[1].sensor_group, 1);
    // Group 0's slots 0 to 5 are untouched by the group 1 read.
    for (int s = 0; s < 6; ++s) EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, 0u);
}

TEST_F(ContextOpen, FailedReadOfTheSecondAccessPointClosesBoth) {
    V1Scene scene = v1_scene({1, 1});
    // Stall the second access point's IN 18 read, the channel read in the open sequence.
    scene.aps[1]->stall(18, 0);
    EXPECT_NE(wmtk_ctx_open_all_access_points(handle()), 0);
    // After the failure, no access point counts as configured and every handle is reset, including
    // the first one, which had opened.
    EXPECT_EQ(ctx()->num_configured_aps, 0u);
    for (const wmtk_access_point_handle& ap : ctx()->ap_handle_list) {
        EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
        EXPECT_EQ(ap.ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    }
}

// Sub-version 21 predates the single-access-point request. Open still succeeds, and single_ap_mode
// keeps 0xFFFFFFFF instead of the 0 read from newer firmware.
TEST_F(ContextOpen, AccessPointTooOldForTheSingleApRequestOpensNormally) {
    v1_scene({2}, 21);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->ap_handle_list[0].ap_configuration.single_ap_mode, 0xFFFFFFFFu);
}

TEST_F(ContextOpen, FullSystemOfThirtySixSensorsOnTwelveAccessPoints) {
    // Six groups of six sensors, each group on two access points (the second as a backup).
    V1SceneOptions o;
    // Twelve access points with six sensors each, paired into groups 0 to 5, give 36 slots.
    o.sensors_per_ap = std::vector<int>(12, 6);
    o.groups = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
    V1Scene scene = build_v1_scene(bus(), o);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->num_configured_aps, 12u);
    uint32_t n = 0;
    // All 36 sensors are expected.
    ASSERT_EQ(wmtk_ctx_get_expected_number_of_sensors2(handle(), &n), 0);
    EXPECT_EQ(n, 36u);
    int same = 0;
    for (size_t s = 0; s < 36; ++s) {
        // Each slot's compensation must equal the scene's raw calibration passed through the same
        // conversion the library uses.
        const wmtk_sensor_compensation_t comp = converted(scene, s);
        same += std::memcmp(&ctx()->sensor_list[s].compensation_data, &comp, sizeof comp) == 0;
    }
    EXPECT_EQ(same, 36);
    for (size_t s = 0; s < 36; ++s) {
        EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, scene.sensor_ids[s]);
        // Set to 99 first, so a call that fails to write the length cannot pass as 0.
        uint32_t length = 99;
        ASSERT_EQ(wmtk_disk_ll_get_current_length2(ctx()->sensor_list[s].sensor_sample_list_ptr, &length), 0);
        EXPECT_EQ(length, 0u);
    }
    // One queue file per sensor.
    EXPECT_EQ(queues().files().size(), 36u);
}

// ---- second-generation open ---------------------------------------------------------------------

TEST_F(ContextOpen, SecondGenerationOpenFillsSlotsFromTheMeshesAndSetsTheClocks) {
    V2SceneOptions o;
    // Meshes of three and two sensors fill slots 0 to 4 in order, leaving slot 5 empty.
    o.mesh_sizes = {3, 2};
    V2Scene scene = build_v2_scene(bus(), o);
    // Advance virtual time so the sync clock is well away from zero when the open reads it.
    bus().run_for(12'345'678);  // the sync clock counts from the scene's start
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->num_configured_aps, 2u);
    for (size_t s = 0; s < 5; ++s)
        EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, scene.sensor_ids[s]) << s;
    EXPECT_EQ(ctx()->sensor_list[5].discovered_device_id_data.device_id, 0u);
    EXPECT_EQ(ctx()->expected_sync_delta, 20u);
    EXPECT_EQ(ctx()->expected_sync_delta_us, 7812u);
    for (int k = 0; k < 2; ++k) {
        const wmtk_access_point_handle& ap = ctx()->ap_handle_list[k];
        EXPECT_EQ(ap.ap_handle_version, WMTK_V2_HANDLE);
        EXPECT_EQ(ap.ap_configuration.id, wmtk::emu::v2_scene_ap_id(k));
        // The scene gives access point k board version 0x0901 + k.
        EXPECT_EQ(ap.ap_configuration.board_version, 0x0901u + static_cast<uint32_t>(k));
        EXPECT_EQ(std::string(ap.ap_configuration.case_id), "AP2CASE-" + std::to_string(k));
    }
    // No virtual time passes inside a command here, so the host and the sync clock differ by the
    // scene's offset alone.
    const int64_t host_ms = static_cast<int64_t>(now_ms());
    const int64_t sync_ms = static_cast<int64_t>(scene.clock->at(bus().now_us()) / 1000);
    // The 2 ms tolerance absorbs the rounding of the microsecond clock to milliseconds and the
    // time between the two readings.
    EXPECT_NEAR(static_cast<double>(ctx()->sync_time_delta_ms), static_cast<double>(host_ms - sync_ms), 2.0);
    const std::string offset = *scene.aps[0]->firmware().get("DEVICE_DATA_EPOCH_MS_OFFSET");
    // The open writes the same host-minus-sync difference to the access point as
    // DEVICE_DATA_EPOCH_MS_OFFSET.
    EXPECT_NEAR(static_cast<double>(std::stoll(offset)), static_cast<double>(host_ms - sync_ms), 2.0);
    // The offset is on the scale of host wall-clock milliseconds, not of the scene's own clock.
    EXPECT_GT(std::stoll(offset), 1'600'000'000'000);
}

TEST_F(ContextOpen, SecondGenerationRateZeroKeepsTheStep) {
    V2SceneOptions o;
    o.mesh_sizes = {1};
    // An output rate of 0 gives no step to derive, so the values set before open must survive
    // unchanged.
    o.output_rate_hz = 0;
    build_v2_scene(bus(), o);
    ctx()->expected_sync_delta = 33;
    ctx()->expected_sync_delta_us = 444;
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    EXPECT_EQ(ctx()->expected_sync_delta, 33u);
    EXPECT_EQ(ctx()->expected_sync_delta_us, 444u);
}

TEST_F(ContextOpen, ClockDifferenceFailureOutranksTheSettingsFailure) {
    V2SceneOptions o;
    o.mesh_sizes = {2};
    V2Scene scene = build_v2_scene(bus(), o);
    // Both the mesh-device query and the sync value read are refused.
    scene.aps[0]->firmware().refuse("mesh devices", "ERROR mesh busy");
    scene.aps[0]->firmware().refuse("sync value", "ERROR clock busy");
    // Open reports the same code a direct sync value read gives, so the clock failure wins over
    // the settings failure.
    const int r = wmtk_ctx_open_all_access_points(handle());
    uint64_t clock = 0;
    const int direct = wmtk_v2_sync_value(&ctx()->ap_handle_list[0].monitor_v2_handle, &clock);
    EXPECT_NE(r, 0);
    EXPECT_EQ(r, direct);
    // The access point stays configured with its handle open after the failed open.
    EXPECT_EQ(ctx()->num_configured_aps, 1u);
    EXPECT_NE(ctx()->ap_handle_list[0].monitor_v2_handle.devh, nullptr);
}

TEST_F(ContextOpen, SceneAccessPointsShareOneSyncClockThatCalendarTimeNeverMoves) {
    V2SceneOptions o;
    o.mesh_sizes = {1, 1};
    V2Scene scene = build_v2_scene(bus(), o);
    // Advance virtual time by 2 s before connecting.
    bus().run_for(2'000'000);
    connect_ap2s(2);
    uint64_t a = 0;
    uint64_t b = 0;
    ASSERT_EQ(wmtk_v2_sync_value(&ctx()->ap_handle_list[0].monitor_v2_handle, &a), 0);
    ASSERT_EQ(wmtk_v2_sync_value(&ctx()->ap_handle_list[1].monitor_v2_handle, &b), 0);
    // Commands take virtual time, so the two readings lie a transfer or two apart.
    EXPECT_NEAR(static_cast<double>(b), static_cast<double>(a), 2000.0);
    EXPECT_NEAR(static_cast<double>(b), static_cast<double>(scene.clock->at(bus().now_us())), 2000.0);
    // The sync clock counts from the scene's start, so after about 2 s it is below 3,000,000.
    EXPECT_LT(a, 3'000'000u);  // counting from the scene's start
    // Setting calendar time on the access point leaves the sync value on the scene's shared clock.
    ASSERT_EQ(wmtk_v2_set_time(&ctx()->ap_handle_list[0].monitor_v2_handle, 2030, 1, 2, 3, 4, 5, 0), 0);
    uint64_t after = 0;
    ASSERT_EQ(wmtk_v2_get_uint64_str(&ctx()->ap_handle_list[0].monitor_v2_handle, "DEVICE_DATA_SYNC_VALUE", &after), 0);
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(scene.clock->at(bus().now_us())), 2000.0);
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ASSERT_EQ(wmtk_v2_get_time(&ctx()->ap_handle_list[0].monitor_v2_handle, &year, &month, &day, &hour, &minute,
                               &second, nullptr),
              0);
    // The calendar time that was set reads back.
    EXPECT_EQ(year, 2030u);
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(ContextOpen, RefusalsBeforeAnythingIsOpened) {
    // Drain the log so the next search sees only this call's text.
    log_text();
    // With nothing on the bus, open fails before opening anything.
    EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), WMTK_NOT_ENOUGH_ACCESS_POINTS);
    EXPECT_NE(log_text().find("Did not find any attached access points\n"), std::string::npos);
    v1_scene({1});
    // Add a second-generation access point next to the first-generation one.
    bus().add<AccessPointV2Firmware>();
    EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), WMTK_CANT_MIX_HARDWARE_VERSIONS);
    // A null handle is refused before any other check.
    EXPECT_EQ(wmtk_ctx_open_all_access_points(nullptr), WMTK_NULL_PARAMETER_ERROR);
    // A handle to a freed context fails at the comm handle setup, which logs its code.
    wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_open_all_access_points(stale), WMTK_INITIALIZATION_ERROR);
    EXPECT_NE(log_text().find("Unable to init comm handle, 16, '"), std::string::npos);
}

}  // namespace
}  // namespace wmtk_test
