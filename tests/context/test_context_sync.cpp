// Stream start: head-list synchronisation over emulated systems of both generations, its alignment
// passes over queues filled directly, the readiness wait, and the minimum sync value.
#include <cstring>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_sync.h"
#include "support/context_emu_fixture.h"
#include "device/wmtk_v2_stream.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"

namespace wmtk_test {
namespace {

using wmtk::emu::kAlways;

class HeadListSync : public ContextEmuTest {
protected:
    // A first-generation system of one access point with three sensors whose samples count from
    // sync value 5000 in steps of 20 (`samples` each, then they fall silent); the stream starts
    // just after the synchronisation's flush.
    wmtk::emu::V1Scene open_v1(uint64_t samples, bool extra_sample) {
        wmtk::emu::V1SceneOptions o;
        o.sensors_per_ap = {3};
        wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), o);
        auto* ap = scene.aps[0];
        ap->state().subtractor = 0;
        for (int i = 0; i < 3; ++i) ap->stream().sensor(i).samples = samples;
        ap->stream().extra_sample_after_flush = extra_sample;
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        ap->set_sync_value(4900);
        ap->stream().start_at(5000);
        bus().clear_transcript();
        return scene;
    }
    wmtk::emu::V2Scene open_v2(wmtk::emu::V2SceneOptions o) {
        wmtk::emu::V2Scene scene = wmtk::emu::build_v2_scene(bus(), o);
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        bus().clear_transcript();
        return scene;
    }
    uint64_t head(uint32_t slot) {
        wmtk_record_t r;
        EXPECT_EQ(wmtk_disk_ll_peak_head(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r), 0);
        return r.sync_val64;
    }
    uint32_t length(uint32_t slot) {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_disk_ll_get_current_length2(ctx()->sensor_list[slot].sensor_sample_list_ptr, &n), 0);
        return n;
    }
    uint64_t last_received(uint32_t slot) {
        return ctx()->sensor_list[slot].discovered_device_id_data.last_received_data_sync_value;
    }
    void push(uint32_t slot, uint64_t sync) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = sync;
        r.device_info_serial_number = ctx()->sensor_list[slot].discovered_device_id_data.device_id;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r), 0);
    }
};

TEST_F(HeadListSync, FirstGenerationDiscardsSixtyFourEqualSetsAndKeepsTheNext) {
    struct Case {
        const char* name;
        bool extra_sample;           // the access point resends its first sample after the flush
        std::vector<uint64_t> lost;  // samples of sensor 1 lost on the radio
        uint64_t heads;              // every head afterwards
    };
    const Case cases[] = {
        {"every sample arrives", true, {}, 6280},
        // The decoder drops the first good sample after a flush: sensor 0 then starts at 5020.
        {"first sample dropped", false, {}, 6300},
        // 5000 and 5020 are removed from the other two first; equal passes start at 5040.
        {"one sensor starts later", true, {0, 1}, 6320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        wmtk::emu::V1Scene scene = open_v1(100, c.extra_sample);
        for (uint64_t i : c.lost) scene.aps[0]->stream().lose(1, i);
        const size_t mark = log_text().size();
        ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(head(i), c.heads) << i;
            // The last record taken (sample 99), not the last head removed: the queue still holds
            // everything from the head on, and the next record would follow sample 99.
            EXPECT_EQ(last_received(i), 6980u) << i;
            EXPECT_TRUE(ctx()->sensor_list[i].discovered_device_id_data.first_sample);
        }
        const std::string log = log_text().substr(mark);
        EXPECT_NE(log.find("Exact match mode = 1, interpolation_min_max_delta = 0\n"), std::string::npos);
        EXPECT_NE(log.find("Successfully synced record head list, took "), std::string::npos);
        if (!c.lost.empty()) {
            EXPECT_NE(log.find("Removed lowest element on queue during head list sync: ID " +
                               std::to_string(scene.sensor_ids[0]) + "   5000\n"),
                      std::string::npos);
            EXPECT_EQ(log.find("Removed lowest element on queue during head list sync: ID " +
                               std::to_string(scene.sensor_ids[1]) + "   5000\n"),
                      std::string::npos);
        }
        // The packet queue was flushed once, by the synchronisation.
        EXPECT_EQ(scene.aps[0]->state().fifo_flushes, 1);
    }
}

TEST_F(HeadListSync, QueueThatStaysEmptyGivesUpAfter512PassesWithTheLatencyAdvice) {
    wmtk::emu::V1Scene scene = open_v1(UINT64_MAX, true);
    scene.aps[0]->stream().sensor(2).samples = 0;
    ctx()->max_data_delay_seconds = 0xFFFF;
    const uint64_t start = now_ms();
    const size_t mark = log_text().size();
    EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), WMTK_UNABLE_TO_SYNC_RECORD_HEAD_LIST_ERROR);
    EXPECT_GE(now_ms() - start, 1000u + 512u * 50u);
    const std::string log = log_text().substr(mark);
    EXPECT_NE(log.find("Failed to synced record head list, took "), std::string::npos);
    EXPECT_NE(log.find("Max latency is set to 65535 seconds, consider setting this lower to facilitate head list "
                       "synchronization.\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("FIFO 2 avail = "), std::string::npos);
    // The queues keep what the passes left; the context stays usable.
    EXPECT_GT(length(0), 0u);
    EXPECT_EQ(length(2), 0u);
}

TEST_F(HeadListSync, InterpolationWindowDropsHeadsTooFarBelowTheHighest) {
    for (uint32_t i = 0; i < 3; ++i) {
        ctx()->sensor_list[i].discovered_device_id_data.device_id = 201 + i;
        ASSERT_EQ(wmtk_disk_ll_init(ctx()->sensor_list[i].sensor_sample_list_ptr, 201 + i), 0);
    }
    push(0, 1000);
    push(0, 1020);
    push(1, 1015);
    push(2, 1030);
    const uint64_t window = wmtk_epoch_microsecond_to_epoch_access_point(1000000u / 128u);
    EXPECT_EQ(window, 19u);
    bool synced = false;
    const size_t mark = log_text().size();
    ASSERT_EQ(wmtk_ctx_align_head_list(ctx(), 3, window, false, &synced), 0);
    EXPECT_TRUE(synced);
    EXPECT_EQ(head(0), 1020u);
    EXPECT_EQ(head(1), 1015u);
    EXPECT_EQ(head(2), 1030u);
    const std::string log = log_text().substr(mark);
    EXPECT_NE(log.find("Sync List Synced: 201   1020\n"), std::string::npos);
    EXPECT_NE(log.find("Sync List Synced: 202   1015\n"), std::string::npos);
    // Heads within the window but not equal never align in exact-match mode.
    EXPECT_EQ(wmtk_ctx_align_head_list(ctx(), 3, 0, true, &synced), 0);
    EXPECT_FALSE(synced);
}

TEST_F(HeadListSync, SecondGenerationClockDifferenceReachesEveryAccessPointAndStays) {
    // The access points' clocks run this far from the host's; their calendar time is left where it
    // is, so that the clock difference survives the time setting of the synchronisation.
    for (int64_t offset_ms : {-3000, 5000}) {
        SCOPED_TRACE(offset_ms);
        TearDown();
        SetUp();
        wmtk::emu::V2SceneOptions o;
        o.mesh_sizes = {2, 2};
        o.clock_from_1970 = true;
        wmtk::emu::V2Scene scene = open_v2(o);
        scene.clock->offset_us = offset_ms * 1000;
        for (auto* ap : scene.aps) {
            ap->firmware().set_clock_us(bus().now_us() + static_cast<uint64_t>(offset_ms * 1000));
            ap->firmware().override_reply("time_set", "OK\r\n");
        }
        const size_t mark = log_text().size();
        ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
        EXPECT_NE(log_text().find("Exact match mode = 0, interpolation_min_max_delta = 19\n", mark), std::string::npos);
        const int64_t modifier = ctx()->ap_handle_list[0].sync_value_clock_modifier;
        const int64_t expected = -(modifier * 1000 / 2560);
        EXPECT_EQ(ctx()->sync_time_delta_ms, expected);
        // Host minus access point.
        EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(-offset_ms), 200.0) << modifier;
        for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(ctx()->ap_handle_list[i].sync_time_delta_ms, expected) << i;
        // Access point 0's next record copies its value into the context: it is the same.
        wmtk_record_t r;
        int got = WMTK_NO_MORE_DATA;
        for (int k = 0; k < 20 && got != 0; ++k) {
            bus().run_for(10'000);
            got = wmtk_ctx_get_next_access_point_record(handle(), &r, 0, true);
        }
        ASSERT_EQ(got, 0);
        EXPECT_EQ(ctx()->sync_time_delta_ms, expected);
    }
}

TEST_F(HeadListSync, RepeatedSynchronisationStopsTheStreamsFirst) {
    wmtk::emu::V2SceneOptions o;
    o.mesh_sizes = {2, 1};
    wmtk::emu::V2Scene scene = open_v2(o);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    ASSERT_TRUE(scene.aps[0]->firmware().streaming());
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    const std::vector<std::string> sent = texts();
    for (const char* ap : {"ap0 ", "ap1 "}) {
        std::vector<std::string> mine;
        for (const std::string& t : sent)
            if (t.rfind(ap, 0) == 0) mine.push_back(t.substr(4));
        ASSERT_GE(mine.size(), 2u) << ap;
        EXPECT_EQ(mine[0], "s\r") << ap;
        EXPECT_EQ(mine[1].rfind("time_set", 0), 0u) << ap << mine[1];
    }
    // An access point that goes on streaming after the stop: the stop's failure is returned.
    scene.aps[1]->firmware().set_ignore_stop(true);
    EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), WMTK_COMMUNICATIONS_ERROR);
}

TEST_F(HeadListSync, SecondGenerationRefusals) {
    struct Case {
        const char* name;
        int number_of_aps;     // what access point 1 expects
        int never_ready;       // access point 1's mesh never settles
        uint32_t output_rate;  // every sensor's rate in the mesh tables
        int status;
    };
    const Case cases[] = {
        {"an access point expects three", 3, 0, 128, WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED},
        {"mesh never ready", 2, kAlways, 128, WMTK_AP_NOT_READY_TO_STREAM},
        {"output rate 0", 2, 0, 0, WMTK_INITIALIZATION_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        wmtk::emu::V2SceneOptions o;
        o.mesh_sizes = {2, 2};
        o.output_rate_hz = c.output_rate;
        wmtk::emu::V2Scene scene = open_v2(o);
        scene.aps[1]->firmware().set("NUMBER_OF_APS", std::to_string(c.number_of_aps));
        scene.aps[1]->firmware().mesh_not_ready_polls = c.never_ready;
        ctx()->total_omitted_samples = 777;
        const uint64_t start = now_ms();
        const size_t mark = log_text().size();
        EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), c.status);
        const std::string log = log_text().substr(mark);
        if (c.status == WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED) {
            EXPECT_NE(log.find("Insufficient APs connected: aps_expected=3, num_configured_aps=2\n"),
                      std::string::npos);
            // Nothing was reset or asked beyond the count.
            EXPECT_EQ(ctx()->total_omitted_samples, 777u);
            EXPECT_EQ(scene.aps[0]->firmware().mesh_ready_polls, 0);
        }
        if (c.status == WMTK_AP_NOT_READY_TO_STREAM) {
            EXPECT_EQ(scene.aps[1]->firmware().mesh_ready_polls, 30);
            EXPECT_GE(now_ms() - start, 15000u);
            EXPECT_EQ(ctx()->total_omitted_samples, 777u);
        }
        if (c.status == WMTK_INITIALIZATION_ERROR) {
            EXPECT_NE(log.find("ERROR Output rate is 0 in non-exact match mode\n"), std::string::npos);
        }
    }
}

TEST_F(HeadListSync, MeshReadinessOfAFirstGenerationSystemAsksNoDevice) {
    open_v1(1, false);
    EXPECT_EQ(wmtk_ctx_v2_mesh_data_ready(handle()), 0);
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(controls().empty());
    EXPECT_EQ(wmtk_ctx_wait_till_aps_are_ready_to_stream(ctx()), 0);
}

TEST_F(HeadListSync, RegistryCheck) {
    const wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_sync_record_list_head(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_sync_record_list_head(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_v2_mesh_data_ready(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_set_minimum_sync_value(stale, 1), WMTK_INVALID_CONTEXT_HANDLE);
}

class MinimumSyncValue : public HeadListSync {};

TEST_F(MinimumSyncValue, SecondGenerationMinimumInEachAccessPointsClock) {
    wmtk::emu::V2SceneOptions o;
    o.mesh_sizes = {1, 1};
    o.clock_from_1970 = true;
    wmtk::emu::V2Scene scene = open_v2(o);
    struct Case {
        const char* name;
        int64_t counts_from_now;  // the minimum relative to the host's now
        int64_t expected_from_ap_now_us;
    };
    const Case cases[] = {
        {"one second back", -2560, -1'000'000},
        {"two seconds ahead", 5120, 2'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t host = wmtk_get_now_sync_value_host();
        const uint64_t minimum = static_cast<uint64_t>(static_cast<int64_t>(host) + c.counts_from_now);
        const uint64_t ap_now = wmtk_ap_estimate_now_sync_value_v2(&ctx()->ap_handle_list[0]);
        ASSERT_EQ(wmtk_ctx_set_minimum_sync_value(handle(), minimum), 0);
        const uint64_t want = static_cast<uint64_t>(static_cast<int64_t>(ap_now) + c.expected_from_ap_now_us);
        for (auto* ap : scene.aps) EXPECT_EQ(ap->firmware().min_sync_value, want);
        EXPECT_EQ(ctx()->minimum_sync_value, minimum);
    }
    // An access point that refuses: its status, and the context keeps the former minimum.
    const uint64_t kept = ctx()->minimum_sync_value;
    scene.aps[1]->firmware().refuse("min sync set", "ERROR busy");
    EXPECT_NE(wmtk_ctx_set_minimum_sync_value(handle(), 99), 0);
    EXPECT_EQ(ctx()->minimum_sync_value, kept);
}

TEST_F(MinimumSyncValue, MinimumBeforeTheAccessPointClocksStartBecomesZero) {
    wmtk::emu::V2SceneOptions o;
    o.mesh_sizes = {1};
    wmtk::emu::V2Scene scene = open_v2(o);  // the sync clock counts from the scene's start
    bus().run_for(2'000'000);
    ASSERT_EQ(wmtk_ctx_set_minimum_sync_value(handle(), wmtk_get_now_sync_value_host() - 10 * 2560), 0);
    EXPECT_EQ(scene.aps[0]->firmware().min_sync_value, 0u);
}

TEST_F(MinimumSyncValue, FirstGenerationMinimumGoesToEveryAccessPointAsIs) {
    wmtk::emu::V1SceneOptions o;
    o.sensors_per_ap = {1, 1};
    wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), o);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(wmtk_ctx_set_minimum_sync_value(handle(), 123456), 0);
    EXPECT_EQ(ctx()->minimum_sync_value, 123456u);
    for (auto* ap : scene.aps) EXPECT_EQ(ap->state().minimum_sync_value, 123456u);
}

}  // namespace
}  // namespace wmtk_test
