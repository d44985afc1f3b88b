// Record intake from emulated first-generation access points into the correlation queues, and the
// main streaming call over them.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_intake.h"
#include "device/wmtk_ap_stream.h"
#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"

namespace wmtk_test {
namespace {

using wmtk::emu::build_v1_scene;
using wmtk::emu::V1Scene;
using wmtk::emu::V1SceneOptions;

class ContextStream : public ContextEmuTest {
protected:
    V1Scene open_scene(std::vector<int> sensors_per_ap, std::vector<int> groups = {}) {
        V1SceneOptions o;
        o.sensors_per_ap = std::move(sensors_per_ap);
        o.groups = std::move(groups);
        V1Scene scene = build_v1_scene(bus(), o);
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        bus().clear_transcript();
        return scene;
    }
    void start(const V1Scene& scene) {
        for (auto* ap : scene.aps) ap->stream().start();
    }
    // Refills every 100 ms of virtual time for `ms`.
    void stream_for(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 100) {
            bus().run_for(100'000);
            const int r = wmtk_ctx_populate_buffers(handle());
            ASSERT_TRUE(r == 0 || r == WMTK_NO_MORE_DATA) << r;
        }
    }
};

TEST_F(ContextStream, RefillsQueueEverySampleInOrderOnce) {
    V1Scene scene = open_scene({3});
    start(scene);
    stream_for(2000);
    // What is still in the byte ring is decoded by the next refills.
    scene.aps[0]->stream().stop();
    for (int i = 0; i < 3; ++i) (void)wmtk_ctx_populate_buffers(handle());
    const uint64_t epoch = scene.aps[0]->state().subtractor;
    const auto& all = scene.aps[0]->stream().sent();
    ASSERT_FALSE(all.empty());
    for (uint32_t s = 0; s < 3; ++s) {
        const std::vector<uint64_t> got = drain(s);
        // The decoder drops the first good sample after the flush; the rest arrive once, in order.
        std::vector<uint64_t> sent;
        for (size_t i = 1; i < all.size(); ++i)
            if (all[i].slot == static_cast<int>(s)) sent.push_back(all[i].sync_value);
        EXPECT_EQ(got, sent) << s << " sizes " << got.size() << " " << sent.size() << " first difference at "
                             << (std::mismatch(got.begin(), got.end(), sent.begin(), sent.end()).first - got.begin());
        EXPECT_GT(got.size(), 200u);
        EXPECT_GE(got.front(), epoch);
        EXPECT_EQ(ctx()->sensor_list[s].total_samples_received, got.size());
    }
    // The packet queue was flushed before the first read, once.
    int flushes = 0;
    for (const std::string& c : controls())
        if (c.find(" 27 ") != std::string::npos && c.find("OUT") != std::string::npos) ++flushes;
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(ctx()->ap_handle_list[0].has_flushed_data);
}

TEST_F(ContextStream, MainCallReturnsFullSetsOneStepApart) {
    V1Scene scene = open_scene({6, 2});
    // Each access point's decoder drops its first sample after the flush: the sets of those two
    // samples miss a sensor and wait for the age rule.
    ASSERT_EQ(wmtk_ctx_set_max_sample_delay_seconds(handle(), 1), 0);
    // The radio loses sample 30 of the second access point's first sensor: that one set is partial.
    scene.aps[1]->stream().lose(0, 30);
    start(scene);
    stream_for(2000);
    std::vector<uint64_t> lines;
    for (int k = 0; k < 50; ++k) {
        const int r = wmtk_ctx_get_next_access_point_record_list(handle());
        if (r == WMTK_NO_MORE_DATA) {
            bus().run_for(100'000);
            continue;
        }
        ASSERT_EQ(r, 0);
        ASSERT_TRUE(ctx()->most_recent_list.is_full_flag);
        lines.push_back(ctx()->most_recent_list.sync_val_for_this_line);
        wmtk_record_t rec;
        ASSERT_EQ(wmtk_ctx_extract_data_by_device_id(handle(), scene.sensor_ids[7], &rec), 0);
        EXPECT_EQ(rec.sync_val64, lines.back());
    }
    ASSERT_GT(lines.size(), 40u);
    uint64_t lost = 0;
    for (const auto& x : scene.aps[1]->stream().sent())
        if (x.slot == 1 && x.index == 30) lost = x.sync_value;
    ASSERT_GT(lost, lines.front());
    ASSERT_LT(lost, lines.back());
    // Sets follow one another a step apart; only the set of the lost sample, partial, is omitted
    // in this mode, and the counters show it. Every access point's stream is whole from its flush
    // on: none loses a sample time to another's flush.
    std::vector<uint64_t> expected;
    for (uint64_t v = lines.front(); v <= lines.back(); v += 20)
        if (v != lost) expected.push_back(v);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ctx()->total_sample_lists_collected, lines.size());
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 1u);
    int flushes = 0;
    for (auto* ap : scene.aps) flushes += ap->state().fifo_flushes;
    EXPECT_EQ(flushes, 2);
}

TEST_F(ContextStream, RecordOfAnUnknownSensorStopsTheRefill) {
    V1Scene scene = open_scene({2});
    // Records carry the low 16 bits of their slot's id: a slot id beyond them names no slot.
    ctx()->sensor_list[1].discovered_device_id_data.device_id |= 0x10000;
    start(scene);
    bus().run_for(200'000);
    log_text();
    bool checked = false;
    EXPECT_EQ(wmtk_ctx_populate_correlation_fifos(ctx(), &checked), WMTK_DATA_FROM_UNEXPECTED_MONITOR_ERROR);
    char line[128];
    std::snprintf(line, sizeof line, "Failed to get device index by id (id=%u), returning 56 ", scene.sensor_ids[1]);
    const std::string log = log_text();
    EXPECT_NE(log.find(line), std::string::npos);
}

TEST_F(ContextStream, FailedInsertEndsTheRefillAndIsNotCounted) {
    V1Scene scene = open_scene({1});
    start(scene);
    bus().run_for(200'000);
    ASSERT_EQ(wmtk_disk_ll_close(ctx()->sensor_list[0].sensor_sample_list_ptr), 0);
    bool checked = false;
    const int r = wmtk_ctx_populate_correlation_fifos(ctx(), &checked);
    EXPECT_NE(r, 0);
    EXPECT_NE(r, WMTK_NO_MORE_DATA);
    EXPECT_EQ(ctx()->sensor_list[0].total_samples_received, 0u);
}

TEST_F(ContextStream, TemperatureFromTheSumOfReadings) {
    struct Case {
        const char* name;
        uint32_t sample_count;  // from an earlier sample-count record (0: none)
        uint32_t decimation;
        bool populated;
        double temperature;
    };
    const Case cases[] = {
        {"reported count", 10, 1, true, 300.0},
        {"no count: 240 / 10 channels", 0, 1, false, 125.0},
        {"decimation 0", 10, 0, false, 0.0},
        {"no count, decimation 0", 0, 0, false, 0.0},
    };
    V1Scene scene = open_scene({1});
    scene.aps[0]->stream().sensor(0).opt_select = 5;
    scene.aps[0]->stream().sensor(0).opt_data = 3000;
    start(scene);
    per_device_info_t& slot = ctx()->sensor_list[0];
    for (const Case& c : cases) {
        slot.discovered_device_id_data.last_received_sample_count = c.sample_count;
        slot.sensor_handle.device_info.decimation_factor = c.decimation;
        slot.sensor_handle.device_info.accelerometer_enabled_flag = true;
        slot.sensor_handle.device_info.gyroscope_enabled_flag = true;
        slot.sensor_handle.device_info.magnetometer_enabled_flag = true;
        slot.sensor_handle.device_info.protocol_version = 0;
        wmtk_record_t rec;
        int r = WMTK_NO_MORE_DATA;
        for (int tries = 0; tries < 20 && r != 0; ++tries) {
            bus().run_for(20'000);
            r = wmtk_ctx_get_next_access_point_record(handle(), &rec, 0, true);
        }
        ASSERT_EQ(r, 0) << c.name;
        EXPECT_EQ(rec.temperature_isPopulated, c.populated) << c.name;
        EXPECT_DOUBLE_EQ(rec.temperature, c.temperature) << c.name;
    }
}

TEST_F(ContextStream, RecordCallsCheckTheirHandleAndIndex) {
    open_scene({1});
    wmtk_record_t rec;
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record(handle(), &rec, 1, true), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record(handle(), &rec, -1, true), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record(handle(), nullptr, 0, true), WMTK_NULL_PARAMETER_ERROR);
    wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record(stale, &rec, 0, true), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_flush_ap_fifos(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_populate_buffers(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record_list(stale), WMTK_INVALID_CONTEXT_HANDLE);
}

}  // namespace
}  // namespace wmtk_test

namespace wmtk_test {
namespace {

class PreloadPass : public ContextStream {
protected:
    // IN transfers started on the sample endpoint since the last clear, by device place.
    std::vector<int> reads() {
        std::vector<int> out;
        const auto all = bus().devices();
        for (const auto& e : bus().transcript()) {
            if (e.kind != TransferKind::BulkIn || e.endpoint != 0x8B) continue;
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i] == e.device) out.push_back(static_cast<int>(i));
        }
        return out;
    }
    void ring_bytes(int ap, uint32_t n) {
        wmtk_bulk_in_buffer_t* b = &ctx()->ap_handle_list[ap].ap_v1_handle.ep_in_binary_buffer;
        ASSERT_EQ(wmtk_usb_init_bulk_buffer(b), 0);
        const std::vector<char> fill(n, 0);
        if (n > 0) {
            ASSERT_EQ(wmtk_ring_buffer_enqueue(&b->ring_buffer, fill.data(), n), 0);
        }
    }
};

TEST_F(PreloadPass, LeaderAndLevelAccessPointsAreLeftOutEverySecondPass) {
    struct Case {
        const char* name;
        uint64_t ap0;
        uint64_t ap1;
        std::vector<int> skipped;  // access point left out in passes 1 to 4 (-1: none)
    };
    const Case cases[] = {
        {"ahead by 5000", 100'000, 105'000, {1, -1, 1, -1}},
        {"ahead by 4999", 100'000, 104'999, {-1, -1, -1, -1}},
        {"level above 0", 100'000, 100'000, {0, -1, 0, -1}},
        {"both 0", 0, 0, {-1, -1, -1, -1}},
    };
    open_scene({1, 1});
    for (const Case& c : cases) {
        ctx()->last_skipped_ap_idx = 0xFFFFFFFFu;
        ctx()->ap_handle_list[0].last_sync64_value_rxed = c.ap0;
        ctx()->ap_handle_list[1].last_sync64_value_rxed = c.ap1;
        for (size_t pass = 0; pass < c.skipped.size(); ++pass) {
            ring_bytes(0, 0);
            ring_bytes(1, 0);
            bus().clear_transcript();
            ASSERT_EQ(wmtk_ctx_preload_ap_fifos(ctx()), 0) << c.name;
            std::vector<int> expected;
            for (int ap : {0, 1})
                if (ap != c.skipped[pass]) expected.push_back(ap);
            EXPECT_EQ(reads(), expected) << c.name << " pass " << pass;
            EXPECT_EQ(static_cast<int>(ctx()->last_skipped_ap_idx), c.skipped[pass]) << c.name << " pass " << pass;
        }
    }
}

TEST_F(PreloadPass, RingsDecideWhetherAndWhereToRead) {
    open_scene({1, 1});
    ring_bytes(0, 10);
    ring_bytes(1, 10);
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_preload_ap_fifos(ctx()), 0);
    EXPECT_TRUE(reads().empty());  // no ring is empty: nothing is read
    ring_bytes(0, 0);
    ring_bytes(1, 16384);
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_preload_ap_fifos(ctx()), 0);
    EXPECT_EQ(reads(), std::vector<int>{0});  // a ring that cannot take a whole transfer is not listed
}

TEST_F(ContextStream, RefreshRuleRefillsOnlyAfterItsThreshold) {
    V1Scene scene = open_scene({1});
    start(scene);
    bus().run_for(100'000);
    bool checked = false;
    ctx()->last_correlation_fifo_population_time_ms = now_ms() - 400;
    ASSERT_EQ(wmtk_ctx_check_correlation_fifos(ctx(), 500, &checked), 0);
    EXPECT_EQ(ctx()->sensor_list[0].total_samples_received, 0u);
    ctx()->last_correlation_fifo_population_time_ms = now_ms() - 501;
    ASSERT_EQ(wmtk_ctx_check_correlation_fifos(ctx(), 500, &checked), 0);
    EXPECT_GT(ctx()->sensor_list[0].total_samples_received, 0u);
    EXPECT_TRUE(checked);
}

TEST_F(ContextStream, RetryHistoryWrapsAfter384Records) {
    V1Scene scene = open_scene({1});
    scene.aps[0]->stream().sensor(0).retrys = 3;
    start(scene);
    wmtk_device_state_data_t& state = ctx()->sensor_list[0].discovered_device_id_data;
    state.retry_count_history_head_index = 383;
    wmtk_record_t rec;
    int r = WMTK_NO_MORE_DATA;
    for (int tries = 0; tries < 20 && r != 0; ++tries) {
        bus().run_for(20'000);
        r = wmtk_ctx_get_next_access_point_record(handle(), &rec, 0, true);
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(state.retry_count_history_head_index, 0u);
    EXPECT_EQ(state.retry_count_history[0], 3);
    EXPECT_EQ(state.last_received_data_sync_value, rec.sync_val64);
}

}  // namespace
}  // namespace wmtk_test

namespace wmtk_test {
namespace {

using wmtk::emu::AccessPointV1Stream;

TEST_F(ContextStream, EachSensorKeepsItsLastSynchronisationEvent) {
    V1Scene scene = open_scene({2});
    start(scene);
    // Pipe 1 (slot 1): an error event, then a synchronisation event with pre 7000 and post 9000.
    scene.aps[0]->stream().inject(AccessPointV1Stream::event_packet(1, 0, WMTK_EVENT_TYPE_ERROR, {5, 1, 0, 0, 0, 0}));
    scene.aps[0]->stream().inject(
        AccessPointV1Stream::event_packet(1, 0, WMTK_EVENT_TYPE_SYNC, {7000, 0, 9000, 0, 0, 0}));
    stream_for(300);
    const wmtk_vesk_event_packet_t& e = ctx()->sensor_list[1].discovered_device_id_data.last_sync_event_received;
    // Packed members are read by value.
    const uint16_t event_id = e.event_id;
    const uint32_t device_id = e.device_id;
    EXPECT_EQ(event_id, WMTK_EVENT_TYPE_SYNC);
    EXPECT_EQ(device_id, scene.sensor_ids[1]);
    uint64_t pre = 0;
    uint64_t post = 0;
    std::memcpy(&pre, reinterpret_cast<const uint8_t*>(&e) + offsetof(wmtk_vesk_event_packet_t, packet), 8);
    std::memcpy(&post, reinterpret_cast<const uint8_t*>(&e) + offsetof(wmtk_vesk_event_packet_t, packet) + 8, 8);
    EXPECT_EQ(pre, 7000u);
    EXPECT_EQ(post, 9000u);
    const uint16_t other = ctx()->sensor_list[0].discovered_device_id_data.last_sync_event_received.event_id;
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ctx()->ap_handle_list[0].vesk_event_data_array_tail, ctx()->ap_handle_list[0].vesk_event_data_array_head);
}

TEST_F(ContextStream, SensorOnTwoAccessPointsIsQueuedOnce) {
    // Both access points carry the sensors of group 0 (the second as a backup): every sample
    // arrives twice with one sync value; the queue keeps one record per value.
    V1Scene scene = open_scene({2, 2}, {0, 0});
    start(scene);
    stream_for(1000);
    for (auto* ap : scene.aps) ap->stream().stop();
    for (int i = 0; i < 3; ++i) (void)wmtk_ctx_populate_buffers(handle());
    std::set<uint64_t> delivered;
    size_t copies = 0;
    for (auto* ap : scene.aps) {
        const auto& sent = ap->stream().sent();
        for (size_t i = 1; i < sent.size(); ++i) {  // each decoder drops its first sample
            if (sent[i].slot != 0) continue;
            delivered.insert(sent[i].sync_value);
            ++copies;
        }
    }
    EXPECT_EQ(ctx()->sensor_list[0].total_samples_received, copies);
    EXPECT_EQ(drain(0), std::vector<uint64_t>(delivered.begin(), delivered.end()));
}

TEST_F(ContextStream, EqualNextValuesTakeTheHigherIndexFirst) {
    V1Scene scene = open_scene({1, 1}, {0, 0});
    start(scene);
    ASSERT_EQ(wmtk_ctx_flush_ap_fifos(handle()), 0);
    bus().run_for(300'000);
    // Decode one transfer of each access point, so that both hold records of equal sync values.
    wmtk_record_t rec;
    ASSERT_EQ(wmtk_ctx_get_next_access_point_record(handle(), &rec, 0, true), 0);
    ASSERT_EQ(wmtk_ctx_get_next_access_point_record(handle(), &rec, 1, true), 0);
    uint64_t next0 = 0;
    uint64_t next1 = 0;
    // Line the two batches up: take from the one behind until their next values agree.
    for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(wmtk_ap_peek_next_sync_value(&ctx()->ap_handle_list[0], &next0), 0);
        ASSERT_EQ(wmtk_ap_peek_next_sync_value(&ctx()->ap_handle_list[1], &next1), 0);
        if (next0 == next1) break;
        ASSERT_EQ(wmtk_ctx_get_next_access_point_record(handle(), &rec, next0 < next1 ? 0 : 1, false), 0);
    }
    ASSERT_EQ(next0, next1);
    bool checked = false;
    ASSERT_EQ(wmtk_ctx_populate_correlation_fifos(ctx(), &checked), 0);
    // Access point 1's copy went in first and access point 0's replaced it.
    wmtk_record_t head;
    ASSERT_EQ(wmtk_disk_ll_peak_head(ctx()->sensor_list[0].sensor_sample_list_ptr, &head), 0);
    EXPECT_EQ(head.sync_val64, next0);
    EXPECT_EQ(head.source_ap_index, 0);
    EXPECT_EQ(ctx()->ap_handle_list[0].last_sync64_value_rxed >= next0, true);
}

}  // namespace
}  // namespace wmtk_test
