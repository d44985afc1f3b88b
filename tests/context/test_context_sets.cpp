// First-generation sample sets: the release rules over the correlation queues, the omission
// counters and the compensation entry point. Queues and context fields are filled directly.
#include <cstring>
#include <string>
#include <vector>

#include "context/wmtk_ctx_sample_rows.h"
#include "context/wmtk_l3_ctx_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "support/context_emu_fixture.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"

namespace wmtk_test {
namespace {

// Sync values of the tests lie above the age window of 10 s (25,600 counts), so that "now minus
// the maximum delay" does not wrap.
constexpr uint64_t kBase = 1'000'000;

class SampleSets : public ContextEmuTest {
protected:
    // n sensors (ids 101...) with queues, the scene's calibration, 128 Hz, SD card on; step 20.
    void sensors(uint32_t n) {
        // The raw block is copied straight into the struct, so it must hold at least sizeof cal
        // bytes; the version is registered before any slot copies the data.
        const auto block = wmtk::emu::v1_scene_calibration_block();
        wmtk_calibration_data_t cal;
        std::memcpy(&cal, block.data(), sizeof cal);
        // ASSERT in a void helper only leaves the helper, so the test goes on after a failure
        // here.
        ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal), 0);
        for (uint32_t i = 0; i < n; ++i) {
            per_device_info_t& slot = ctx()->sensor_list[i];
            // Slot i gets id 101 + i in both its discovered data and its handle, which matches the
            // serial that push(i, ...) writes.
            slot.discovered_device_id_data.device_id = 101 + i;
            slot.sensor_handle.device_info.device_id = 101 + i;
            slot.sensor_handle.device_info.sample_rate = 128;
            slot.sensor_handle.device_info.sd_card_enabled_flag = true;
            wmtk_initialize_calibration_data(&slot.compensation_data);
            ASSERT_EQ(wmtk_copy_calibration_response(&slot.compensation_data, &cal), 0);
            ASSERT_EQ(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, 101 + i), 0);
        }
        ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
        ctx()->expected_sync_delta = 20;
        ctx()->max_data_delay_seconds = 10;
        set_now(kBase);
    }
    // The access point clock model puts "now" at this sync value.
    void set_now(uint64_t sync_value) {
        // Host time plus this signed modifier lands on the wanted value. For example, host 400,000
        // and target 1,000,000 give +600,000, and a host already past the target gives a negative
        // modifier.
        ctx()->ap_handle_list[0].sync_value_clock_modifier =
            static_cast<int64_t>(sync_value) - static_cast<int64_t>(wmtk_get_now_sync_value_host());
    }
    void push(uint32_t slot, uint64_t sync, uint16_t flags = 0x40) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = sync;
        // kBase + 1000 = 1,001,000 fits in the low half, so the high half is 0.
        r.sync_val32_low = static_cast<uint32_t>(sync);
        r.sync_val32_high = static_cast<uint32_t>(sync >> 32);
        r.device_info_serial_number = 101 + slot;
        r.flags = flags;
        r.accl_x_axis = 2048;
        r.accl_y_axis = 2048;
        r.accl_z_axis = 2048 + 4096;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r), 0);
    }
    // EXPECT is used, not ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    uint32_t length(uint32_t slot) {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_disk_ll_get_current_length2(ctx()->sensor_list[slot].sensor_sample_list_ptr, &n), 0);
        return n;
    }
    int extract() { return wmtk_ctx_extract_next_sample_set(handle(), false); }
    const wmtk_device_sample_buffer_row_t& row() { return ctx()->most_recent_list; }
};

// Three sensors hold 1000 and 1020 above kBase. The first call releases the full set at 1000, the
// second releases the one at 1020, and the emptied queues then give no more data.
TEST_F(SampleSets, ExactSetIsReleasedAndTheNextValueExpected) {
    sensors(3);
    for (uint32_t i = 0; i < 3; ++i) {
        push(i, kBase + 1000);
        push(i, kBase + 1020);
    }
    const wmtk_device_state_data_t before = ctx()->sensor_list[2].discovered_device_id_data;
    ASSERT_EQ(extract(), 0);
    EXPECT_TRUE(row().is_full_flag);
    EXPECT_EQ(row().sync_val_for_this_line, kBase + 1000);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(row().data_records[i].sync_val64, kBase + 1000);
    // Record 3 belongs to no sensor and keeps the empty-record values.
    EXPECT_EQ(row().data_records[3].sync_val64, 0u);
    EXPECT_TRUE(row().data_records[3].gyro_temperature_sensor_selected);
    // Each taken record went through compensation, which advances the sensor's processing state.
    EXPECT_NE(std::memcmp(&before, &ctx()->sensor_list[2].discovered_device_id_data, sizeof before), 0);
    // The released line becomes last_found_sync_value, and the next line, 1020, follows from it.
    EXPECT_EQ(ctx()->last_found_sync_value, kBase + 1000);
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(row().sync_val_for_this_line, kBase + 1020);
    EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
}

// last_found at 1000 makes 1020 the expected line, which sensor 2 skipped. Now is only 10 counts
// past the lowest head, far inside the 10 s window, so age cannot release the set; it is released
// here once every queue holds 641 records.
TEST_F(SampleSets, MissingSensorWaitsUntilEveryQueueHoldsMoreThanFiveSecondsOfSamples) {
    sensors(3);
    ctx()->last_found_sync_value = kBase + 1000;
    push(0, kBase + 1020);
    push(1, kBase + 1020);
    push(2, kBase + 1040);
    set_now(kBase + 1030);
    EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
    EXPECT_EQ(length(0) + length(1) + length(2), 3u);
    // 640 = 5 x 128 records in every queue is not yet beyond the backlog.
    for (uint32_t k = 1; k < 640; ++k)
        for (uint32_t i = 0; i < 3; ++i) push(i, kBase + 1040 + 20 * k);
    // Sensors 0 and 1 hold 1020 plus 639 more, and sensor 2 holds 1040 plus 639, so each queue has
    // 640.
    EXPECT_EQ(length(0), 640u);
    EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
    for (uint32_t i = 0; i < 3; ++i) push(i, kBase + 20000);
    // The return value is dropped; only the text of the next log_text() call is searched.
    log_text();
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(row().sync_val_for_this_line, kBase + 1020);
    EXPECT_TRUE(row().is_partially_populated_flag);
    EXPECT_FALSE(row().is_full_flag);
    EXPECT_EQ(row().data_records[2].sync_val64, 0u);
    EXPECT_NE(log_text().find("All fifos have data, however we seem to be missing"), std::string::npos);
}

// Sensor 1's head, 1000, equals the last found line and is late. This call drops it and returns no
// data, although both queues also hold 1020; the next call releases that as a full set.
TEST_F(SampleSets, LateHeadIsThrownOutEvenWhenASetCouldForm) {
    sensors(2);
    ctx()->last_found_sync_value = kBase + 1000;
    push(0, kBase + 1020);
    push(1, kBase + 1000);
    push(1, kBase + 1020);
    log_text();
    EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
    // 1001000 is kBase + 1000, and device 102 is slot 1.
    EXPECT_NE(log_text().find("Notice, got a late packet, throwing it out, the_context->last_found_sync_value=1001000, "
                              "sync=1001000, deviceId=102"),
              std::string::npos);
    EXPECT_EQ(length(1), 1u);
    ASSERT_EQ(extract(), 0);
    EXPECT_TRUE(row().is_full_flag);
}

// In each case sensor 1 misses the expected sample, and the test checks whether one call releases
// the set anyway. With no SD card on sensor 1, the set goes once sensor 0 holds 30 records. A sync
// event excuses values up to 1599 counts past the one it carries, but not 1600. A head older than
// the maximum delay (1 s = 2560 counts) goes, while one exactly that old does not.
TEST_F(SampleSets, ReleaseRulesForAnIncompleteSet) {
    struct Case {
        const char* name;
        bool sd_off;
        uint32_t queued;          // records in sensor 0's queue (heads from 1020 on)
        uint64_t post_sync;       // 0: no synchronisation event
        uint64_t expected;        // last_found + 20
        uint16_t max_delay;       // seconds
        uint64_t now_after_head;  // now = lowest head + this
        bool released;
    };
    const Case cases[] = {
        {"SD card off, 30 queued", true, 30, 0, kBase + 1020, 10, 0, true},
        {"SD card off, 29 queued", true, 29, 0, kBase + 1020, 10, 0, false},
        {"SD card on, 30 queued", false, 30, 0, kBase + 1020, 10, 0, false},
        {"sync event excuses post + 1599", false, 1, kBase + 10000, kBase + 11599, 10, 0, true},
        {"sync event does not excuse post + 1600", false, 1, kBase + 10000, kBase + 11600, 10, 0, false},
        {"older than 1 s", false, 1, 0, kBase + 1020, 1, 2561, true},
        {"exactly 1 s old", false, 1, 0, kBase + 1020, 1, 2560, false},
    };
    for (const Case& c : cases) {
        sensors(2);
        ctx()->last_found_sync_value = c.expected - 20;
        ctx()->max_data_delay_seconds = c.max_delay;
        ctx()->sensor_list[1].sensor_handle.device_info.sd_card_enabled_flag = !c.sd_off;
        wmtk_vesk_event_packet_t& e = ctx()->sensor_list[1].discovered_device_id_data.last_sync_event_received;
        // Zeroed first so that a case without post_sync keeps no event from the previous case.
        std::memset(&e, 0, sizeof e);
        if (c.post_sync != 0) {
            e.event_id = WMTK_EVENT_TYPE_SYNC;
            // The event's sync value is written 8 bytes into its packet field.
            std::memcpy(reinterpret_cast<uint8_t*>(&e) + offsetof(wmtk_vesk_event_packet_t, packet) + 8, &c.post_sync,
                        8);
        }
        for (uint32_t k = 0; k < c.queued; ++k) push(0, c.expected + 20 * k);
        // This record is one step past sensor 0's last record, e.g. expected + 620 for 30 queued,
        // so it never joins the released set.
        push(1, c.expected + 20 * c.queued + 20);  // sensor 1 missed the expected sample
        set_now(c.expected + c.now_after_head);
        const int r = extract();
        EXPECT_EQ(r, c.released ? 0 : WMTK_NO_MORE_DATA) << c.name;
        // A release consumes only sensor 0's head.
        EXPECT_EQ(length(0), c.queued - (c.released ? 1u : 0u)) << c.name;
        EXPECT_EQ(length(1), 1u) << c.name;
        if (c.released) {
            EXPECT_EQ(row().sync_val_for_this_line, c.expected) << c.name;
            EXPECT_FALSE(row().is_full_flag) << c.name;
        }
    }
}

// The records carry flags 0x40 and then 0x00. The first extraction must log the lock re-acquired
// at 1001000, and the second must log the lock lost at 1001020.
TEST_F(SampleSets, SyncLockChangesAreReported) {
    sensors(1);
    push(0, kBase + 1000, 0x40);
    push(0, kBase + 1020, 0x00);
    log_text();
    ASSERT_EQ(extract(), 0);
    ASSERT_EQ(extract(), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("WARNING: vesk 101 re-aquired sync lock, sync_val=1001000\n"), std::string::npos);
    EXPECT_NE(log.find("WARNING: vesk 101 lost sync lock, sync_val=1001020\n"), std::string::npos);
}

// With step 20 and three sensors, 2000 to 2060 skips 2020 and 2040, which is 2 sets and 6 samples.
// 2060 to 2080 with two records present skips no set but one sample.
TEST_F(SampleSets, OmissionCounters) {
    sensors(3);
    auto returned_set = [&](uint64_t last, uint64_t line, int present) {
        ctx()->last_returned_sample_list_sync_value = last;
        wmtk_init_sample_buffer_row(&ctx()->most_recent_list);
        ctx()->most_recent_list.sync_val_for_this_line = line;
        for (int i = 0; i < present; ++i) ctx()->most_recent_list.data_records[i].sync_val64 = line;
        // Only the per-call sample count is zeroed; the totals accumulate across calls.
        ctx()->num_omitted_samples = 0;
        wmtk_ctx_set_num_omitted_samples(ctx());
    };
    returned_set(2000, 2060, 3);
    EXPECT_EQ(ctx()->num_omitted_sample_sets, 2u);
    EXPECT_EQ(ctx()->num_omitted_samples, 6u);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 2u);
    EXPECT_EQ(ctx()->total_omitted_samples, 6u);
    returned_set(2060, 2080, 2);  // one sensor missing from the set
    EXPECT_EQ(ctx()->num_omitted_sample_sets, 0u);
    EXPECT_EQ(ctx()->num_omitted_samples, 1u);
    EXPECT_EQ(ctx()->total_omitted_samples, 7u);
    log_text();
    // A gap of 19 is under one step, so it gives only a warning and no set is counted.
    returned_set(2080, 2099, 3);
    EXPECT_EQ(ctx()->num_omitted_sample_sets, 0u);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 2u);
    EXPECT_NE(log_text().find("Warning1: d < 20, this_line_sync=2099, last_returned_sync=2080\r\n"), std::string::npos);
    // A line below minimum_sync_value adds nothing to the totals, despite a gap of 100 and a
    // single record present.
    ctx()->minimum_sync_value = 5000;
    returned_set(2000, 2100, 1);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 2u);
    EXPECT_EQ(ctx()->total_omitted_samples, 7u);
}

TEST_F(SampleSets, CompensationEntryPointAndRecordCopies) {
    sensors(2);
    wmtk_record_t r;
    wmtk_record_init_empty(&r);
    log_text();
    // 36 is past the last slot, 35.
    EXPECT_EQ(wmtk_ctx_apply_compensation_internal(ctx(), &r, 36), WMTK_INVALID_PARAM);
    EXPECT_NE(log_text().find("Invalid device index 36\n"), std::string::npos);
    EXPECT_EQ(wmtk_ctx_apply_compensation_internal(ctx(), nullptr, 0), WMTK_NULL_PARAMETER_ERROR);

    wmtk_sensor_compensation_t comp;
    EXPECT_EQ(wmtk_ctx_get_sensor_compensation_data(handle(), &comp, 36), WMTK_INVALID_PARAM);
    // Slot 2 exists but holds no sensor, so the getter and the setter both refuse it and log why.
    EXPECT_EQ(wmtk_ctx_get_sensor_compensation_data(handle(), &comp, 2), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_set_sensor_compensation_data(handle(), &comp, 2), WMTK_INVALID_PARAM);
    std::string log = log_text();
    EXPECT_NE(log.find("Cannot get sensor compensation data for sensor thats not configured in context, idx=2\n"),
              std::string::npos);
    EXPECT_NE(log.find("Cannot set sensor compensation data for sensor thats not configured in context, idx=2\n"),
              std::string::npos);
    EXPECT_EQ(wmtk_ctx_get_sensor_compensation_data(handle(), nullptr, 0), WMTK_NULL_PARAMETER_ERROR);

    // A record set for slot 1 is the one its next record is compensated with.
    ASSERT_EQ(wmtk_ctx_get_sensor_compensation_data(handle(), &comp, 0), 0);
    wmtk_sensor_compensation_t other = comp;
    ASSERT_EQ(wmtk_ctx_set_sensor_compensation_data(handle(), &other, 1), 0);
    EXPECT_EQ(std::memcmp(&ctx()->sensor_list[1].compensation_data, &other, sizeof other), 0);
    wmtk_sensor_compensation_t copy;
    // The record is found by device id: 102 is slot 1, and 999 matches no slot.
    ASSERT_EQ(wmtk_ctx_populate_compensation_record(handle(), &copy, 102), 0);
    EXPECT_EQ(std::memcmp(&copy, &other, sizeof copy), 0);
    EXPECT_EQ(wmtk_ctx_populate_compensation_record(handle(), &copy, 999), WMTK_INVALID_PARAM);

    wmtk_init_sample_buffer_row(nullptr);  // logged, ignored
    wmtk_init_sample_buffer_row(&ctx()->most_recent_list);
    // Initialisation puts UINT64_MAX in the line value and sets the gyro temperature flag, checked
    // here on the last record.
    EXPECT_EQ(ctx()->most_recent_list.sync_val_for_this_line, UINT64_MAX);
    EXPECT_TRUE(ctx()->most_recent_list.data_records[35].gyro_temperature_sensor_selected);
}

TEST_F(SampleSets, MainCallAcceptsSetsByErrorHandlingMode) {
    // Sensor 1 records to no SD card and has nothing queued: once sensor 0 holds 30 records each
    // attempt releases a set without it.
    sensors(2);
    ctx()->sensor_list[1].sensor_handle.device_info.sd_card_enabled_flag = false;
    for (uint32_t k = 0; k < 40; ++k) push(0, kBase + 1000 + 20 * k);
    // 980 is one step before sensor 0's first record, so the first expected line is 1000.
    ctx()->last_found_sync_value = kBase + 980;

    // The first sets must be full: two partial sets are formed and dropped, and the call still
    // ends the first-set phase.
    ctx()->error_handling_behavior = WMTKE_EHB_RETURN_PARTIAL_RECORD;
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), WMTK_NO_MORE_DATA);
    EXPECT_TRUE(ctx()->has_returned_full_sample_set_flag);
    // Dropping the sets at 1000 and 1020 took two records: 40 − 2 = 38.
    EXPECT_EQ(length(0), 38u);

    ASSERT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), 0);
    EXPECT_FALSE(row().is_full_flag);
    // This is the line after the two dropped sets, returned with sensor 1's place empty.
    EXPECT_EQ(row().sync_val_for_this_line, kBase + 1040);
    EXPECT_EQ(row().data_records[0].sync_val64, kBase + 1040);
    EXPECT_EQ(row().data_records[1].sync_val64, 0u);
    EXPECT_TRUE(row().data_records[1].gyro_temperature_sensor_selected);
    EXPECT_EQ(ctx()->last_returned_sample_list_sync_value, kBase + 1040);
    EXPECT_EQ(ctx()->total_sample_lists_collected, 1u);

    ctx()->error_handling_behavior = WMTKE_EHB_OMIT_RECORD;
    // Omit mode drops the incomplete set at 1060, one step after 1040, instead of returning it.
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ctx()->last_found_sync_value, kBase + 1060);  // the partial set is lost
    EXPECT_EQ(ctx()->total_sample_lists_collected, 1u);
}

TEST_F(SampleSets, NoExpectedSensorAndMinimumSyncValue) {
    // Set by hand because sensors() has not run yet.
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
    log_text();
    EXPECT_EQ(extract(), WMTK_NOT_FOUND);
    EXPECT_NE(log_text().find("ERROR: expectedNumberOfDevices = 0 in wmtk_ctx_extract_next_sample_set\n"),
              std::string::npos);
    sensors(2);
    for (uint32_t i = 0; i < 2; ++i) {
        push(i, kBase + 1000);
        push(i, kBase + 1020);
        push(i, kBase + 1040);
    }
    ctx()->minimum_sync_value = kBase + 1030;
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(row().sync_val_for_this_line, kBase + 1040);
    EXPECT_TRUE(row().is_full_flag);
}

}  // namespace
}  // namespace wmtk_test
