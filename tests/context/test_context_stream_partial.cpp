// Partial sets through the main streaming call: one sensor group carried by two access points (the
// second hears every sample too), samples lost at the sensor and at one access point, and copies the
// second access point delivers after their set went out.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

constexpr int kPartialSensors = 6;
constexpr int kPartialLosses = 20;
constexpr uint64_t kPartialStep = 20;  // sync counts per sample at 128 Hz

const char kLateWarning[] = "Notice, got a late packet, throwing it out";

using Sample = std::pair<int, uint64_t>;  // slot, sample number since start

struct Row {
    uint64_t line;
    bool full;
    std::vector<uint64_t> values;  // each slot's record sync value, 0 where missing
};

class PartialStream : public ContextEmuTest {};

TEST_F(PartialStream, EveryDeliveredSampleIsReturnedOnceAndLateCopiesAreThrownOut) {
    wmtk::emu::V1SceneOptions o;
    o.sensors_per_ap = {kPartialSensors, kPartialSensors};
    o.groups = {0, 0};
    wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), o);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(wmtk_ctx_set_error_handling_mode(handle(), WMTKE_EHB_RETURN_PARTIAL_RECORD), 0);
    // Only the backlog rule releases a set that misses a sensor: every queue beyond 5 x 128 records.
    ASSERT_EQ(wmtk_ctx_set_max_sample_delay_seconds(handle(), 0xFFFF), 0);
    const uint64_t start = scene.aps[0]->sync_value() + 100;

    // From 1 s to 4 s in: 20 samples lost at the sensor (neither access point hears them) and 20 lost
    // at access point 1 only; none shares an instant with another sensor-level loss.
    std::set<Sample> at_sensor;
    std::set<Sample> at_ap1;
    for (int j = 0; j < kPartialLosses; ++j) {
        at_sensor.insert({j % kPartialSensors, 130 + 19 * static_cast<uint64_t>(j)});
        at_ap1.insert({(j + 2) % kPartialSensors, 140 + 19 * static_cast<uint64_t>(j)});
    }
    // Head-list synchronisation queues the first 4.3 s; the first loss then holds the sets back
    // until every queue is 5 s deep, and the sets catch up with the stream once the last loss is
    // out, about 9 s in. From then on each set goes out as soon as access point 0's copies are in;
    // access point 1 hands these copies over 0.4 s late, after their sets.
    std::set<Sample> late;
    for (int j = 0; j < 6; ++j) late.insert({j, 1250 + 3 * static_cast<uint64_t>(j)});
    for (const Sample& s : at_sensor) {
        for (auto* ap : scene.aps) ap->stream().lose(s.first, s.second);
    }
    for (const Sample& s : at_ap1) scene.aps[1]->stream().lose(s.first, s.second);
    for (const Sample& s : late) scene.aps[1]->stream().deliver_late(s.first, s.second, 1024);

    LogCapture log(true);
    wmtk_set_log_level(WMTK_LL_WARNING);
    for (auto* ap : scene.aps) {
        ap->stream().extra_sample_after_flush = true;
        ap->stream().start_at(start);
    }
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    // 7 s of streaming, then the sensors fall silent and what is on its way is taken until the
    // calls have had nothing to give or throw out for a while.
    std::vector<Row> rows;
    const uint64_t end = bus().now_us() + 7'000'000;
    int idle = 0;
    while (idle < 10) {
        // A late copy that came back to its queue would be thrown out forever.
        ASSERT_LT(bus().now_us(), end + 3'000'000) << "the calls never settled";
        if (bus().now_us() >= end) {
            for (auto* ap : scene.aps) ap->stream().stop();
        }
        const int thrown_out = log.count(kLateWarning);
        const int r = wmtk_ctx_get_next_access_point_record_list(handle());
        if (r == WMTK_NO_MORE_DATA) {
            // A call that throws late copies out (one per attempt) is not idle.
            idle = bus().now_us() >= end && log.count(kLateWarning) == thrown_out ? idle + 1 : 0;
            bus().run_for(20'000);
            continue;
        }
        ASSERT_EQ(r, 0);
        idle = 0;
        const wmtk_device_sample_buffer_row_t& row = ctx()->most_recent_list;
        Row got{row.sync_val_for_this_line, row.is_full_flag, {}};
        for (int i = 0; i < kPartialSensors; ++i) got.values.push_back(row.data_records[i].sync_val64);
        rows.push_back(std::move(got));
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
    ASSERT_FALSE(rows.empty());
    std::printf("[ partial ] %zu sets, first at sample %" PRIu64 ", last at %" PRIu64 "\n", rows.size(),
                (rows.front().line - start) / kPartialStep, (rows.back().line - start) / kPartialStep);

    // What the access points delivered (each decoder drops the extra copy that starts its stream,
    // which the emulator does not list as sent).
    std::set<Sample> delivered;
    std::map<int, size_t> copies;
    for (auto* ap : scene.aps) {
        for (const auto& x : ap->stream().sent()) {
            delivered.insert({x.slot, x.index});
            ++copies[x.slot];
        }
    }
    for (const Sample& s : at_ap1) EXPECT_EQ(delivered.count(s), 1u) << s.first << " " << s.second;
    for (const Sample& s : at_sensor) EXPECT_EQ(delivered.count(s), 0u) << s.first << " " << s.second;

    // One set per instant, a step apart, in order: no instant comes back. Each set holds exactly the
    // samples of its instant that an access point delivered.
    const uint64_t first = (rows.front().line - start) / kPartialStep;
    const uint64_t last = (rows.back().line - start) / kPartialStep;
    ASSERT_LT(first, late.begin()->second);
    ASSERT_GT(last, at_sensor.rbegin()->second);
    std::set<uint64_t> partial;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        ASSERT_EQ(row.line, start + kPartialStep * (first + k)) << k;
        const uint64_t index = first + k;
        for (int i = 0; i < kPartialSensors; ++i) {
            const bool expected = delivered.count({i, index}) != 0;
            EXPECT_EQ(row.values[static_cast<size_t>(i)], expected ? row.line : 0) << index << " slot " << i;
            if (!expected) partial.insert(index);
        }
        EXPECT_EQ(row.full, partial.count(index) == 0) << index;
    }
    std::set<uint64_t> lost_instants;
    for (const Sample& s : at_sensor) lost_instants.insert(s.second);
    EXPECT_EQ(partial, lost_instants);

    // Each late copy was thrown out with the warning, once.
    for (const Sample& s : late) {
        char text[160];
        std::snprintf(text, sizeof text, ", sync=%" PRIu64 ", deviceId=%u, apnum=1, ", start + kPartialStep * s.second,
                      scene.sensor_ids[static_cast<size_t>(s.first)]);
        EXPECT_EQ(log.count(text), 1) << s.first << " " << s.second;
    }
    EXPECT_GE(log.count(kLateWarning), static_cast<int>(late.size()));
    // Nothing at or before the last set is left behind (only the stream's ragged end, which no set
    // completes), and every copy is counted, late ones included.
    for (int i = 0; i < kPartialSensors; ++i) {
        wmtk_record_t r;
        while (wmtk_disk_ll_dequeue_head(ctx()->sensor_list[i].sensor_sample_list_ptr, &r) == 0) {
            EXPECT_GT(r.sync_val64, rows.back().line) << i;
        }
        EXPECT_EQ(ctx()->sensor_list[i].total_samples_received, copies[i]) << i;
    }
}

}  // namespace
}  // namespace wmtk_test
