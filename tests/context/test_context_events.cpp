// Single records out of the correlation queues, the purge, the "complete set waiting" query, and the
// access points' event rings. Queues and rings are filled directly.
#include <cstring>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "support/context_emu_fixture.h"
#include "device/wmtk_ap_stream.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_record.h"

namespace wmtk_test {
namespace {

// Sensor slots, their queues and the access point's tag are written straight into the context.
// Records are then pushed into the queues with no discovery and no device traffic.
class SingleRecords : public ContextEmuTest {
protected:
    // n first-generation sensors (ids 101...) with empty queues and the scene's calibration.
    void sensors(uint32_t n) {
        // The scene's calibration bytes are copied into cal_. Their version is registered before
        // any slot copies cal_ into its compensation data.
        const auto block = wmtk::emu::v1_scene_calibration_block();
        std::memcpy(&cal_, block.data(), sizeof cal_);
        ASSERT_EQ(wmtk_sensor_set_calibration_version(&cal_), 0);
        // Slot i gets id 101 + i. push() and record() rely on this mapping to stamp each record
        // with its slot's id.
        for (uint32_t i = 0; i < n; ++i) configure_slot(i, 101 + i);
        // Access point 0 is tagged first generation. The expected sync delta of 20 matches the
        // step between the sync values these tests push (100, 120, ...).
        ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
        ctx()->expected_sync_delta = 20;
    }
    // The id goes into both the discovery data and the device information. Calibration is
    // initialised before the copy. Initialising the queue with the id is what ties the slot to its
    // own queue file.
    void configure_slot(uint32_t i, uint32_t id) {
        per_device_info_t& slot = ctx()->sensor_list[i];
        slot.discovered_device_id_data.device_id = id;
        slot.sensor_handle.device_info.device_id = id;
        slot.sensor_handle.device_info.sample_rate = 128;
        wmtk_initialize_calibration_data(&slot.compensation_data);
        ASSERT_EQ(wmtk_copy_calibration_response(&slot.compensation_data, &cal_), 0);
        ASSERT_EQ(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, id), 0);
    }
    // wmtk_record_init_empty sets every field first, so records can be compared byte for byte with
    // memcmp. The accelerometer x value and the temperature depend on the sync value, so records
    // with different syncs differ in more than the key. For example, sync 100 gives x = 2048 + 36
    // and temperature 1502.
    static wmtk_record_t record(uint32_t id, uint64_t sync) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = sync;
        r.sync_val32_low = static_cast<uint32_t>(sync);
        r.device_info_serial_number = id;
        r.flags = 0x47;
        r.accl_x_axis = 2048 + static_cast<uint16_t>(sync % 64);
        r.accl_z_axis = 2048 + 4096;
        r.accl_isPopulated = true;
        r.temperature = 1500.0 + static_cast<double>(sync % 7);
        r.temperature_isPopulated = true;
        return r;
    }
    // The record is inserted in sync order, so a queue's head is its lowest sync whatever order
    // the pushes came in.
    void push(uint32_t slot, uint64_t sync) {
        const wmtk_record_t r = record(101 + slot, sync);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r), 0);
    }
    // The EXPECT inside reports a failed length query but still returns the count read so far.
    uint32_t length(uint32_t slot) {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_disk_ll_get_current_length2(ctx()->sensor_list[slot].sensor_sample_list_ptr, &n), 0);
        return n;
    }
    const wmtk_device_state_data_t& state(uint32_t slot) { return ctx()->sensor_list[slot].discovered_device_id_data; }

    wmtk_calibration_data_t cal_{};
};

// The heads are slot 0: 100, slot 1: 100 and slot 2: 90. Slot 2 (id 103) goes first with 90. The
// tie at 100 goes to slot 0 (id 101) before slot 1 (id 102), although slot 1 was pushed first. The
// remaining 120 of slot 2 comes last.
TEST_F(SingleRecords, SyncOrderTakesTheLowestHeadAndTheLowerSlotOnATie) {
    sensors(3);
    push(1, 100);
    push(0, 100);
    push(2, 90);
    push(2, 120);
    std::vector<std::pair<uint32_t, uint64_t>> got;
    wmtk_record_t r;
    while (wmtk_ctx_get_next_record(handle(), &r) == 0) got.emplace_back(r.device_info_serial_number, r.sync_val64);
    const std::vector<std::pair<uint32_t, uint64_t>> want = {{103, 90}, {101, 100}, {102, 100}, {103, 120}};
    EXPECT_EQ(got, want);
    // Handed out compensated: each sensor's processing state saw its records.
    EXPECT_EQ(state(0).last_processed_data_sync_value, 100u);
    EXPECT_EQ(state(1).last_processed_data_sync_value, 100u);
    EXPECT_EQ(state(2).last_processed_data_sync_value, 120u);
}

// The population time is set to 1 after the clock has moved. A call that refills therefore shows
// up as the time jumping to now_ms(), and one that does not leaves it at 1.
TEST_F(SingleRecords, RefreshRuleAndTheRefillOfEmptyQueues) {
    sensors(2);
    push(0, 100);
    push(1, 120);
    // Advancing the emulated clock makes now_ms() differ from the 1 stored below, so a refill is
    // visible.
    bus().run_for(1'000'000);
    ctx()->last_correlation_fifo_population_time_ms = 1;
    wmtk_record_t r;
    // Without access point transfers the 40 ms rule never refills.
    ASSERT_EQ(wmtk_ctx_get_next_record2(handle(), &r, false), 0);
    EXPECT_EQ(ctx()->last_correlation_fifo_population_time_ms, 1u);
    // With the flag true the refill runs and stamps the time, and the next record is slot 1's 120.
    ASSERT_EQ(wmtk_ctx_get_next_record2(handle(), &r, true), 0);
    EXPECT_EQ(ctx()->last_correlation_fifo_population_time_ms, now_ms());
    EXPECT_EQ(r.sync_val64, 120u);
    // All queues empty: one refill runs whatever the flag; with nothing to read it reports 4.
    bus().run_for(1'000'000);
    // The log length before the call lets find() look only at text written by this call.
    const size_t mark = log_text().size();
    EXPECT_EQ(wmtk_ctx_get_next_record2(handle(), &r, false), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ctx()->last_correlation_fifo_population_time_ms, now_ms());
    EXPECT_NE(log_text().find("error on population of correlation fifos...\n", mark), std::string::npos);
}

// Raw extraction takes slot 0's head (sync 500) before slot 3's 100. The order is by slot, not by
// sync, and slots 1 and 2 are empty.
TEST_F(SingleRecords, RawRecordsComeInSlotOrderUncompensated) {
    sensors(4);
    push(0, 500);
    push(3, 100);
    wmtk_record_t r;
    ASSERT_EQ(wmtk_ctx_extract_next_sample(handle(), &r), 0);
    EXPECT_EQ(r.sync_val64, 500u);
    EXPECT_EQ(r.device_info_serial_number, 101u);
    const wmtk_record_t raw = record(101, 500);
    // The byte-for-byte match with a freshly built record shows that no compensation touched it.
    // The processing state staying at 0 on the next line confirms this.
    EXPECT_EQ(std::memcmp(&r, &raw, sizeof r), 0);
    EXPECT_EQ(state(0).last_processed_data_sync_value, 0u);
    ASSERT_EQ(wmtk_ctx_extract_next_sample(handle(), &r), 0);
    EXPECT_EQ(r.sync_val64, 100u);
    // Nothing queued and nothing to read: the refill's 4 is returned with its message.
    const size_t mark = log_text().size();
    EXPECT_EQ(wmtk_ctx_extract_next_sample(handle(), &r), WMTK_NO_MORE_DATA);
    EXPECT_NE(log_text().find("Failed to populate correlation fifos\n", mark), std::string::npos);
}

// With no sensor configured the call returns WMTK_NOT_FOUND instead of trying a refill.
TEST_F(SingleRecords, RawRecordWithoutSensors) {
    wmtk_record_t r;
    EXPECT_EQ(wmtk_ctx_extract_next_sample(handle(), &r), WMTK_NOT_FOUND);
    EXPECT_NE(log_text().find("ERROR: expectedNumberOfDevices = 0 in wmtk_ctx_extract_next_sample\n"),
              std::string::npos);
}

// Slot 0 holds 100 to 180 in steps of 20. The purge leaves only 180, raw, and passes 100, 120, 140
// and 160 through compensation in that order. Slot 1's single record is its newest, so it stays
// and is not compensated. Slot 2 has nothing.
TEST_F(SingleRecords, PurgeKeepsTheNewestRawAndCompensatesTheRestInOrder) {
    sensors(3);
    for (uint64_t s : {100, 120, 140, 160, 180}) push(0, s);
    push(1, 300);
    // The snapshot shows the buffer index started at 0, so the 4 below counts exactly the four
    // purged records.
    const wmtk_device_state_data_t before = state(0);
    ASSERT_EQ(wmtk_ctx_purge_older_samples(handle()), 0);
    EXPECT_EQ(length(0), 1u);
    EXPECT_EQ(length(1), 1u);
    EXPECT_EQ(length(2), 0u);
    // The sensor's processing state saw the four older records, in order.
    EXPECT_EQ(before.temperature_derivative_buffer_index, 0);
    EXPECT_EQ(state(0).temperature_derivative_buffer_index, 4);
    // The fifth entry stays 0 because only four records were compensated.
    EXPECT_EQ(std::vector<uint64_t>(state(0).sync_buffer, state(0).sync_buffer + 5),
              (std::vector<uint64_t>{100, 120, 140, 160, 0}));
    EXPECT_EQ(state(0).last_processed_data_sync_value, 160u);
    EXPECT_EQ(state(1).last_processed_data_sync_value, 0u);
    wmtk_record_t newest;
    // The remaining head compares equal to record(101, 180), so the kept record was left
    // untouched.
    ASSERT_EQ(wmtk_disk_ll_peak_head(ctx()->sensor_list[0].sensor_sample_list_ptr, &newest), 0);
    const wmtk_record_t raw = record(101, 180);
    EXPECT_EQ(std::memcmp(&newest, &raw, sizeof raw), 0);
}

// The result is 1 when every configured queue's lowest sync is the same, as in the second case,
// where each head is 200. It is 0 when those heads differ (200, 200, 220) or when a queue is
// empty. With no sensors there is nothing to disagree, and the result is 1.
TEST_F(SingleRecords, CompleteSetWaitingAtTheHeads) {
    struct Case {
        std::vector<std::vector<uint64_t>> queues;
        int32_t expected;
    };
    const Case cases[] = {
        {{{200}, {200}, {220}}, 0},
        {{{200, 220}, {200}, {200}}, 1},
        {{{200}, {}, {200}}, 0},
        {{}, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from a reinitialised context, so slots and queues of the previous case
        // do not carry over.
        wmtk_ctx_initialize_context(handle());
        sensors(static_cast<uint32_t>(c.queues.size()));
        for (uint32_t i = 0; i < c.queues.size(); ++i)
            for (uint64_t s : c.queues[i]) push(i, s);
        // The queue count printed on failure tells the cases apart.
        EXPECT_EQ(wmtk_ctx_is_more_data_immediately_available(handle()), c.expected) << c.queues.size();
    }
}

// Button 7 goes to access point 1 first, then 5 and 6 go to access point 0. Reading gives 5, 6, 7:
// access point 0 is drained in arrival order before access point 1 is looked at.
TEST_F(SingleRecords, EventsAreTakenFromTheLowestAccessPointFirstInArrivalOrder) {
    ctx()->num_configured_aps = 2;
    auto button = [](uint32_t device, uint64_t sync) {
        wmtk_button_data_t b{};
        b.device_button_data.device_id = device;
        b.sync_val64 = sync;
        return b;
    };
    const wmtk_button_data_t events[] = {button(7, 1), button(5, 2), button(6, 3)};
    ASSERT_EQ(wmtk_ap_enqueue_button_event(&ctx()->ap_handle_list[1], &events[0]), 0);
    ASSERT_EQ(wmtk_ap_enqueue_button_event(&ctx()->ap_handle_list[0], &events[1]), 0);
    ASSERT_EQ(wmtk_ap_enqueue_button_event(&ctx()->ap_handle_list[0], &events[2]), 0);
    std::vector<uint32_t> devices;
    wmtk_button_data_t b;
    while (wmtk_ctx_get_next_button_event(handle(), &b) == 0) devices.push_back(b.device_button_data.device_id);
    EXPECT_EQ(devices, (std::vector<uint32_t>{5, 6, 7}));

    wmtk_external_sync_data_t e{};
    e.ap_id = 11;
    ASSERT_EQ(wmtk_ap_enqueue_sync_event(&ctx()->ap_handle_list[1], &e), 0);
    e.ap_id = 10;
    ASSERT_EQ(wmtk_ap_enqueue_sync_event(&ctx()->ap_handle_list[0], &e), 0);
    std::vector<uint32_t> aps;
    while (wmtk_ctx_get_next_synchronization_event(handle(), &e) == 0) aps.push_back(e.ap_id);
    EXPECT_EQ(aps, (std::vector<uint32_t>{10, 11}));

    wmtk_ranging_sample_t s{};
    s.remote_device_id = 9;
    ASSERT_EQ(wmtk_ap_enqueue_ranging_sample(&ctx()->ap_handle_list[1], &s), 0);
    wmtk_ranging_sample_t got{};
    ASSERT_EQ(wmtk_ctx_get_next_ranging_record(handle(), &got), 0);
    EXPECT_EQ(got.remote_device_id, 9u);
    // One queued ranging sample is returned once, and the ring is then empty.
    EXPECT_EQ(wmtk_ctx_get_next_ranging_record(handle(), &got), WMTK_NO_MORE_DATA);
}

// The button tail of 100 and the sync head of -2 lie outside the rings. The calls report no data
// and set the stray index back to 0, and no element is read.
TEST_F(SingleRecords, RingIndicesOutsideTheRingEmptyItInsteadOfReadingBeyond) {
    ctx()->num_configured_aps = 1;
    ctx()->ap_handle_list[0].button_data_array_head = 3;
    ctx()->ap_handle_list[0].button_data_array_tail = 100;
    ctx()->ap_handle_list[0].sync_data_array_head = -2;
    wmtk_button_data_t b;
    wmtk_external_sync_data_t e;
    EXPECT_EQ(wmtk_ctx_get_next_button_event(handle(), &b), WMTK_NO_MORE_DATA);
    EXPECT_EQ(wmtk_ctx_get_next_synchronization_event(handle(), &e), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ctx()->ap_handle_list[0].button_data_array_tail, 0);
    EXPECT_EQ(ctx()->ap_handle_list[0].sync_data_array_head, 0);
}

// The lookup goes by device id. Id 102 is slot 1, id 101 has never received data and id 555 is no
// configured sensor, and both of the latter give 0.
TEST_F(SingleRecords, LastReceivedTimestamp) {
    sensors(2);
    ctx()->sensor_list[1].discovered_device_id_data.last_received_data_timestamp = 1'700'000'123;
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(handle(), 102), 1'700'000'123);
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(handle(), 101), 0);
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(handle(), 555), 0);
    // Id 0 names no sensor, not the first empty slot.
    ctx()->sensor_list[2].discovered_device_id_data.last_received_data_timestamp = 42;
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(handle(), 0), 0);
    // The return value carries the timestamp, so errors come back as the negated status.
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(nullptr, 102), -WMTK_NULL_PARAMETER_ERROR);
}

// A handle from free_context() names a context that no longer exists. Every call refuses it with
// WMTK_INVALID_CONTEXT_HANDLE, and the timestamp query refuses it with the negated value.
TEST_F(SingleRecords, EveryCallChecksTheHandle) {
    wmtk_record_t r;
    wmtk_button_data_t b;
    wmtk_external_sync_data_t e;
    wmtk_ranging_sample_t s;
    EXPECT_EQ(wmtk_ctx_extract_next_sample(nullptr, &r), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_extract_next_sample(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_get_next_record2(handle(), nullptr, true), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_get_next_button_event(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_get_next_synchronization_event(nullptr, &e), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_get_next_ranging_record(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    const wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_get_next_record(stale, &r), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_extract_next_sample(stale, &r), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_purge_older_samples(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_is_more_data_immediately_available(stale), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_get_next_button_event(stale, &b), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_get_next_synchronization_event(stale, &e), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_get_next_ranging_record(stale, &s), WMTK_INVALID_CONTEXT_HANDLE);
    EXPECT_EQ(wmtk_ctx_get_last_received_timestamp_for_device(stale, 0), -WMTK_INVALID_CONTEXT_HANDLE);
}

}  // namespace
}  // namespace wmtk_test
