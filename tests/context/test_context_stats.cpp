// Counters and link-quality figures of a context: reliability and average retries, the record
// sums, error statistics, access point reports, RSSI and the aggregate wireless status.
#include <cstring>
#include <string>

#include "context/wmtk_l3_ctx_stats.h"
#include "support/context_emu_fixture.h"
#include "foundation/wmtk_time.h"

namespace wmtk_test {
namespace {

// Sync counts per second: an age of n seconds is n × 2560 counts, e.g. 16 s is 40,960.
constexpr uint64_t kSyncPerSecond = 2560;

// put_ids fills slots from 0 with the id in both places; slot() indexes the context's sensor list.
class ContextStats : public ContextEmuTest {
protected:
    per_device_info_t& slot(int s) { return ctx()->sensor_list[s]; }
    void put_ids(std::initializer_list<uint32_t> ids) {
        int s = 0;
        for (uint32_t id : ids) {
            slot(s).discovered_device_id_data.device_id = id;
            slot(s).sensor_handle.device_info.device_id = id;
            ++s;
        }
    }
    // A history whose average over 384 records is `average` retries per 128 records.
    void set_average_retries(int s, int average) {
        int32_t* history = slot(s).discovered_device_id_data.retry_count_history;
        std::memset(history, 0, sizeof(int32_t) * WMTK_RETRY_COUNT_HISTORY_LENGTH);
        // A sum of 3 × average spread over 384 entries, which is 384 / 128 = 3 blocks, averages
        // back to `average`; e.g. an average of 30 is stored as 90.
        history[0] = 3 * average;
    }
};

// With a fresh history, ages of 3, 5, 7, 10, 12 and 14 s give 100, 90, 80, 60, 40 and 20, and 16 s
// gives 0 with 0 or 300 retries. At 5 s the retry average scales the 90: 20 keeps it, while 30,
// 51, 120, 200 and 201 scale it by 0.9, 0.8, 0.7, 0.6 and 0.5.
TEST_F(ContextStats, ReliabilityFromAgeAndRetries) {
    put_ids({7});
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
    ctx()->ap_handle_list[0].sync_value_clock_modifier = 12345;
    struct Case {
        uint64_t age_s;
        int retries;  // -1: the fresh history of 384 zeros
        int expected;
    };
    const Case cases[] = {
        {5, 30, 81}, {5, 201, 45}, {5, 200, 54}, {5, 120, 62},  // 90 x 0.7 is 62.99... and truncated
        {5, 51, 72}, {5, 20, 90},  {16, 0, 0},   {16, 300, 0}, {3, -1, 100},
        {5, -1, 90}, {7, -1, 80},  {10, -1, 60}, {12, -1, 40}, {14, -1, 20},
    };
    for (const Case& c : cases) {
        // Host time plus the same 12345 that the clock modifier holds, so the test's now matches
        // the context's.
        const uint64_t now = wmtk_get_now_sync_value_host() + 12345;
        slot(0).discovered_device_id_data.last_received_data_sync_value = now - c.age_s * kSyncPerSecond;
        if (c.retries < 0)
            std::memset(slot(0).discovered_device_id_data.retry_count_history, 0,
                        sizeof slot(0).discovered_device_id_data.retry_count_history);
        else
            set_average_retries(0, c.retries);
        EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(handle(), 7), c.expected)
            << c.age_s << " s, " << c.retries << " retries";
    }
    // Id 0 and an unknown id both score 0.
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(handle(), 0), 0);
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(handle(), 99), 0);

    // Second generation: the receive level the access point reported, found by either id.
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V2_HANDLE;
    // Only slot 1's handle id is set, so the match goes through that id.
    slot(1).sensor_handle.device_info.device_id = 8;
    slot(1).sensor_handle.device_info.ap_rx_rssi = 57;
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(handle(), 8), 57);
    // No generation: no slot counts.
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(handle(), 7), 0);
}

// The result is the sum of counted entries divided by the whole number of 128-entry blocks they
// fill. Entries of -1 add nothing to either the sum or the count.
TEST_F(ContextStats, AverageRetries) {
    put_ids({7, 8});
    int32_t* history = slot(0).discovered_device_id_data.retry_count_history;
    for (int i = 0; i < WMTK_RETRY_COUNT_HISTORY_LENGTH; ++i) history[i] = 3;
    // 384 × 3 = 1152 over 384 / 128 = 3 blocks gives 384.
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 7), 384);
    // 200 entries counted: 200 / 128 = 1, so the sum itself.
    for (int i = 0; i < WMTK_RETRY_COUNT_HISTORY_LENGTH; ++i) history[i] = i < 200 ? 2 : -1;
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 7), 400);
    for (int i = 0; i < WMTK_RETRY_COUNT_HISTORY_LENGTH; ++i) history[i] = i < 127 ? 9 : -1;
    // 127 counted entries make 127 / 128 = 0 blocks, and the result is 0.
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 7), 0);
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 8), 0);  // fresh history
    // Unknown ids, including 0, return -1, unlike the 0 for a fresh history.
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 0), -1);
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(handle(), 99), -1);
}

// The sums count only configured access points and slots that hold an id. The access points give
// 100 + 23 = 123, leaving out index 2's 1000, and the sensors give 10 + 20 + 30 = 60, leaving out
// slot 3's 500.
TEST_F(ContextStats, RecordSumsOmissionsAndTheirReset) {
    put_ids({7, 8, 9});
    ctx()->num_configured_aps = 2;
    ctx()->ap_handle_list[0].total_samples_collected = 100;
    ctx()->ap_handle_list[1].total_samples_collected = 23;
    ctx()->ap_handle_list[2].total_samples_collected = 1000;  // not configured
    slot(0).total_samples_received = 10;
    slot(1).total_samples_received = 20;
    slot(2).total_samples_received = 30;
    slot(3).total_samples_received = 500;  // no sensor
    ctx()->total_sample_lists_collected = 41;
    ctx()->num_omitted_sample_sets = 1;
    ctx()->total_omitted_sample_sets = 2;
    ctx()->num_omitted_samples = 3;
    ctx()->total_omitted_samples = 4;

    EXPECT_EQ(wmtk_ctx_get_num_samples_from_ap(handle()), 123u);
    EXPECT_EQ(wmtk_ctx_get_num_samples_collected(handle()), 60u);
    EXPECT_EQ(wmtk_ctx_get_num_samples_collected_from_device(handle(), 8), 20u);
    EXPECT_EQ(wmtk_ctx_get_num_samples_collected_from_device(handle(), 99), 0u);
    EXPECT_EQ(wmtk_ctx_get_num_sample_lists_collected(handle()), 41u);
    EXPECT_EQ(wmtk_ctx_get_num_omitted_sample_sets(handle()), 1u);
    EXPECT_EQ(wmtk_ctx_get_total_omitted_sample_sets(handle()), 2u);
    EXPECT_EQ(wmtk_ctx_get_num_omitted_samples(handle()), 3u);
    EXPECT_EQ(wmtk_ctx_get_total_omitted_samples(handle()), 4u);

    EXPECT_EQ(wmtk_ctx_reset_num_samples_from_ap(handle()), 0);
    EXPECT_EQ(wmtk_ctx_get_num_samples_from_ap(handle()), 0u);
    // The reset clears only configured access points, so index 2 keeps 1000.
    EXPECT_EQ(ctx()->ap_handle_list[2].total_samples_collected, 1000u);
}

// Slot 0 gets records 1000 and 1001 and slot 1 gets the other three, so the longest queue holds 3.
TEST_F(ContextStats, LongestCorrelationQueue) {
    put_ids({7, 8});
    ASSERT_EQ(wmtk_disk_ll_open(slot(0).sensor_sample_list_ptr, 7), 0);
    ASSERT_EQ(wmtk_disk_ll_open(slot(1).sensor_sample_list_ptr, 8), 0);
    wmtk_record_t record{};
    for (int i = 0; i < 5; ++i) {
        record.sync_val64 = 1000 + i;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(slot(i < 2 ? 0 : 1).sensor_sample_list_ptr, &record), 0);
    }
    EXPECT_EQ(wmtk_ctx_get_max_correlation_fifo_size(handle()), 3u);
}

// A freed handle gives 16 in each return form: negated for signed returns and as the unsigned
// image of -16 for unsigned ones. A null handle gives 33 in the same way.
TEST_F(ContextStats, ChecksOnFreedAndNullContexts) {
    const wmtk_ctx_t stale = free_context();
    const uint32_t not_live = static_cast<uint32_t>(-16);
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(stale, 7), -16);
    EXPECT_EQ(wmtk_ctx_avg_retry_count_for_device(stale, 7), -16);
    EXPECT_EQ(wmtk_ctx_get_num_samples_from_ap(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_num_samples_collected(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_num_samples_collected_from_device(stale, 7), not_live);
    EXPECT_EQ(wmtk_ctx_get_num_sample_lists_collected(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_num_omitted_sample_sets(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_total_omitted_sample_sets(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_num_omitted_samples(stale), not_live);
    EXPECT_EQ(wmtk_ctx_get_total_omitted_samples(stale), not_live);
    EXPECT_EQ(wmtk_ctx_reset_num_samples_from_ap(stale), 16);
    uint32_t value = 0;
    wmtk_monitor_error_stat_t stat{};
    wmtk_streaming_status_t status{};
    EXPECT_EQ(wmtk_ctx_get_sampling_frequency(stale, &value), 16);
    EXPECT_EQ(wmtk_ctx_get_error_stats(stale, 0, 0, &stat), 16);
    EXPECT_EQ(wmtk_ctx_get_streaming_status(stale, 0, &status), 16);
    EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(stale, &value), 16);
    EXPECT_EQ(wmtk_ctx_get_rssi_value(stale, 7, &value), 16);

    EXPECT_EQ(wmtk_ctx_get_num_sample_lists_collected(nullptr), static_cast<uint32_t>(-33));
    EXPECT_EQ(wmtk_ctx_get_wireless_reliability_value(nullptr, 7), -33);
    EXPECT_EQ(wmtk_ctx_get_sampling_frequency(nullptr, &value), 33);
    EXPECT_EQ(wmtk_ctx_get_streaming_status(nullptr, 0, &status), 33);
}

TEST_F(ContextStats, ErrorStatisticsBounds) {
    // Slot 35 and error index 255 are accepted, while 36 and 256 are not. The stat comes back with
    // count 4 and sync 99.
    slot(35).sensor_error_counts[255] = {255, 4, 99};
    wmtk_monitor_error_stat_t stat{};
    EXPECT_EQ(wmtk_ctx_get_error_stats(handle(), 35, 255, &stat), 0);
    EXPECT_EQ(stat.error_count, 4u);
    EXPECT_EQ(stat.sync_value, 99u);
    // Error index 256 or -1 returns 1.
    EXPECT_EQ(wmtk_ctx_get_error_stats(handle(), 0, 256, &stat), 1);
    EXPECT_EQ(wmtk_ctx_get_error_stats(handle(), 0, -1, &stat), 1);
    EXPECT_EQ(wmtk_ctx_get_error_stats(handle(), 36, 0, nullptr), 1);  // the index before the destination
    // An index in range with no destination gives 33 from the null check.
    EXPECT_EQ(wmtk_ctx_get_error_stats(handle(), 0, 0, nullptr), 33);
}

TEST_F(ContextStats, SensorReportsRssiAndSamplingFrequency) {
    uint32_t value = 0;
    // With no sensor configured, the frequency reads 128.
    EXPECT_EQ(wmtk_ctx_get_sampling_frequency(handle(), &value), 0);
    EXPECT_EQ(value, 128u);

    put_ids({7, 8});
    slot(0).sensor_handle.device_info.sample_rate = 256;
    slot(1).sensor_handle.device_info.ap_sensor_status_data = {8, -60, 93, 3900, 77, 300};
    slot(1).sensor_handle.device_info.ap_rx_rssi = 61;
    EXPECT_EQ(wmtk_ctx_get_sampling_frequency(handle(), &value), 0);
    // Slot 0's 256 is reported.
    EXPECT_EQ(value, 256u);
    EXPECT_EQ(wmtk_ctx_get_sampling_frequency(handle(), nullptr), 33);

    wmtk_streaming_status_t status;
    // The status is copied from the slot with id 8; the initializer above gives it RSSI -60 and
    // 300 minutes to empty.
    EXPECT_EQ(wmtk_ctx_get_streaming_status(handle(), 8, &status), 0);
    EXPECT_EQ(status.ap_sensor_status_data.rx_rssi_value, -60);
    EXPECT_EQ(status.ap_sensor_status_data.battery_time_to_empty_minutes, 300u);
    std::memset(&status, 0xAB, sizeof status);
    EXPECT_EQ(wmtk_ctx_get_streaming_status(handle(), 0, &status), 0);  // the first empty slot
    // Slot 2 is empty, so the fields come back zeroed over the 0xAB fill.
    EXPECT_EQ(status.ap_sensor_status_data.device_id, 0u);
    EXPECT_EQ(status.ap_sensor_status_data.battery_percent, 0u);
    // An unknown id returns 27.
    EXPECT_EQ(wmtk_ctx_get_streaming_status(handle(), 99, &status), 27);

    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
    // On a first-generation handle the call returns 66 for a known sensor, 1 for id 0, and 27 with
    // a log line for an unknown id.
    EXPECT_EQ(wmtk_ctx_get_rssi_value(handle(), 8, &value), 66);
    EXPECT_EQ(wmtk_ctx_get_rssi_value(handle(), 0, &value), 1);
    EXPECT_EQ(wmtk_ctx_get_rssi_value(handle(), 99, &value), 27);
    EXPECT_NE(log_text().find("Unable to locate device 99 rssi value.\n"), std::string::npos);
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V2_HANDLE;
    value = 0;
    // On a second-generation handle the call returns the receive level stored for id 8, which is
    // 61.
    EXPECT_EQ(wmtk_ctx_get_rssi_value(handle(), 8, &value), 0);
    EXPECT_EQ(value, 61u);
    EXPECT_EQ(wmtk_ctx_get_rssi_value(handle(), 8, nullptr), 33);
}

// Sensors 7 and 8 sit on ap0's pipes 0 and 1, and sensor 9 on ap1's pipe 3; bit n of the pipe
// flags marks pipe n as heard. If every sensor is heard, the result is the highest access point
// status; it is 4 if some sensor is heard by none, and 5 if none is heard.
TEST_F(ContextStats, AggregateWirelessStatus) {
    auto& ap0 = add_ap1();
    auto& ap1 = add_ap1();
    connect_ap1s(2);
    put_ids({7, 8, 9});
    const uint32_t map0[6] = {7, 8, 0, 0, 0, 0};
    const uint32_t map1[6] = {0, 0, 0, 9, 0, 0};
    std::memcpy(ctx()->ap_handle_list[0].ap_configuration.pipe_mappings, map0, sizeof map0);
    std::memcpy(ctx()->ap_handle_list[1].ap_configuration.pipe_mappings, map1, sizeof map1);
    struct Case {
        uint32_t status0, flags0, status1, flags1, expected;
    };
    const Case cases[] = {
        {1, 0x3, 3, 0x8, 3},                       // every sensor heard: the worst access point status
        {2, 0x3, 1, 0x8, 2}, {2, 0x7, 1, 0x8, 2},  // a bit on an unmapped pipe counts nothing
        {1, 0x1, 1, 0x8, 4},                       // sensor 8 heard by no access point
        {1, 0x3, 1, 0x0, 4}, {3, 0x0, 3, 0x0, 5},  // none heard
    };
    for (const Case& c : cases) {
        ap0.state().streaming_status = c.status0;
        ap0.state().pipe_flags = c.flags0;
        ap1.state().streaming_status = c.status1;
        ap1.state().pipe_flags = c.flags1;
        uint32_t status = 99;
        EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(handle(), &status), 0);
        EXPECT_EQ(status, c.expected) << c.status0 << "/" << c.flags0 << " " << c.status1 << "/" << c.flags1;
    }
    // A mapped sensor the context does not hold.
    ctx()->ap_handle_list[1].ap_configuration.pipe_mappings[3] = 55;
    // Pipe 3 now maps id 55, which no slot holds, and its bit is set, so the call returns 27.
    ap1.state().pipe_flags = 0x8;
    uint32_t status = 0;
    EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(handle(), &status), 27);
    EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(handle(), nullptr), 33);
}

// With only a second-generation access point, mapped sensor 7 is not counted as heard, which gives
// 5. An unknown generation returns 69.
TEST_F(ContextStats, AggregateWirelessStatusWithoutFirstGenerationReports) {
    put_ids({7});
    ctx()->num_configured_aps = 1;
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V2_HANDLE;
    ctx()->ap_handle_list[0].ap_configuration.pipe_mappings[0] = 7;
    uint32_t status = 0;
    EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(handle(), &status), 0);
    EXPECT_EQ(status, 5u);
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_ctx_get_wireless_streaming_status(handle(), &status), 69);
}

}  // namespace
}  // namespace wmtk_test
