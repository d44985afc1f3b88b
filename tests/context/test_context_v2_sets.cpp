// Second-generation sample sets: records resampled onto the output-time grid, the epoch-offset
// correction, the divergence check and the clock estimates. Queues and context fields are filled
// directly; access point 0 is an open second-generation link that is never streamed from.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_sets.h"
#include "context/wmtk_l3_ctx_v2_sets.h"
#include "support/context_emu_fixture.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"

namespace wmtk_test {
namespace {

constexpr uint32_t kPeriod = 7812;               // 128 Hz
constexpr uint64_t kStart = 1'000'000'000;       // raw sync times of the fixtures (µs)
constexpr int64_t kDeltaMs = 1'690'000'000'000;  // host minus access point clock

class ResampledSets : public ContextEmuTest {
protected:
    void SetUp() override {
        ContextEmuTest::SetUp();
        if (HasFatalFailure()) return;
        bus().add<AccessPointV2Firmware>();
        connect_ap2s(1);
        // No access point is read from: refills find nothing and end with 4.
        ctx()->num_configured_aps = 0;
    }

    void sensors(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            per_device_info_t& slot = ctx()->sensor_list[i];
            wmtk_ctx_reset_slot_state(&slot);
            slot.discovered_device_id_data.device_id = 201 + i;
            slot.sensor_handle.device_info.device_id = 201 + i;
            slot.sensor_handle.device_info.sample_rate = 128;
            slot.device_epoch_offset_us = 0;
            slot.device_epoch_offset_us_last_raw_sync_value_application = 0;
            slot.data_status = wmtk_data_status_t{};
            ASSERT_EQ(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, 201 + i), 0);
        }
        ctx()->expected_sync_delta = 20;
        ctx()->expected_sync_delta_us = kPeriod;
        ctx()->sync_time_delta_ms = kDeltaMs;
        ctx()->last_found_sync_value = 0;
        ctx()->last_found_sync_value_us = 0;
        // Access point clock model: the access point runs kDeltaMs behind the host.
        ctx()->ap_handle_list[0].sync_value_clock_modifier = -kDeltaMs * 2560 / 1000;
    }

    // A still sensor turning slowly about z: SI values a linear function of the sample's time, so
    // an interpolated value tells the time it was taken at.
    static wmtk_record_t sample(uint32_t slot, uint64_t raw_us, uint64_t mcu_us) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sensor_version = 2;
        r.device_info_serial_number = 201 + slot;
        r.v2_sync_val64_us = raw_us;
        r.v2_mcu_time_val64_us = mcu_us;
        r.sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(raw_us);
        r.sync_val32_low = static_cast<uint32_t>(r.sync_val64);
        r.sync_val32_high = static_cast<uint32_t>(r.sync_val64 >> 32);
        r.accl_isPopulated = r.gyro_isPopulated = r.mag_isPopulated = true;
        r.accl_z_axis_si = 9.81;
        r.accl_x_axis_si = static_cast<double>(raw_us - kStart) * 1e-6;
        r.gyro_z_axis_si = 0.2;
        r.mag_x_axis_si = 20;
        r.mag_z_axis_si = -40;
        r.pressure_si = 101325;
        return r;
    }
    void push(uint32_t slot, uint64_t raw_us, uint64_t mcu_us = 0) {
        const wmtk_record_t r = sample(slot, raw_us, mcu_us != 0 ? mcu_us : raw_us - 900'000'000);
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(ctx()->sensor_list[slot].sensor_sample_list_ptr, &r), 0);
    }
    // Samples of a sensor every 7812.5 µs from its own phase, k = from to to - 1.
    void stream(uint32_t slot, uint64_t phase_us, int from, int to) {
        for (int k = from; k < to; ++k) push(slot, kStart + phase_us + static_cast<uint64_t>(k) * 15625 / 2);
    }
    uint32_t length(uint32_t slot) {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_disk_ll_get_current_length2(ctx()->sensor_list[slot].sensor_sample_list_ptr, &n), 0);
        return n;
    }
    int extract() { return wmtk_ctx_extract_next_sample_set(handle(), false); }
    const wmtk_device_sample_buffer_row_t& row() { return ctx()->most_recent_list; }
    static uint64_t host(uint64_t raw_us) { return raw_us + static_cast<uint64_t>(kDeltaMs) * 1000u; }
};

TEST_F(ResampledSets, EstimatesFollowTheGenerationOfAccessPointZero) {
    wmtk_access_point_handle& ap0 = ctx()->ap_handle_list[0];
    ap0.sync_value_clock_modifier = -25'600;  // 10 s behind the host
    ctx()->sync_time_delta_ms = 10'000;
    const uint64_t host_ms = now_ms();
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value_v2(handle()), (host_ms - 10'000) * 1000);
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value(handle()), host_ms * 2560 / 1000);
    ap0.ap_handle_version = WMTK_V1_HANDLE;
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value(handle()), wmtk_get_now_sync_value_host() - 25'600);
    ap0.ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value(handle()), 0u);
    EXPECT_NE(log_text().find("Unknown AP handle version while estimating now sync value."), std::string::npos);
    ap0.ap_handle_version = WMTK_V2_HANDLE;
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value(nullptr), 0u);
    wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value(stale), static_cast<uint64_t>(-16));
    EXPECT_EQ(wmtk_ctx_estimate_now_sync_value_v2(stale), static_cast<uint64_t>(-16));
}

TEST_F(ResampledSets, OutputsLieExactlyOnePeriodApartWhateverTheSampleTimes) {
    sensors(3);
    // Sample phases 0, 3001 and 9000 µs; sensor 2's first sample is the latest head.
    const uint64_t phases[3] = {0, 3001, 9000};
    for (uint32_t i = 0; i < 3; ++i) stream(i, phases[i], 0, 200);
    ASSERT_EQ(extract(), 0);
    const uint64_t t0 = host(kStart + 9000);
    EXPECT_EQ(ctx()->last_found_sync_value_us, t0);
    EXPECT_TRUE(row().is_full_flag);
    // Sensors whose heads are older were purged up to it; sensor 2 was not purged.
    EXPECT_EQ(length(0), 199u);
    EXPECT_EQ(length(1), 200u);
    EXPECT_EQ(length(2), 200u);
    for (int k = 1; k < 150; ++k) {
        ASSERT_EQ(extract(), 0) << k;
        const uint64_t t = t0 + static_cast<uint64_t>(k) * kPeriod;
        ASSERT_EQ(ctx()->last_found_sync_value_us, t);
        ASSERT_TRUE(row().is_full_flag);
        for (uint32_t i = 0; i < 3; ++i) {
            const wmtk_record_t& r = row().data_records[i];
            ASSERT_EQ(r.v2_sync_val64_us, t);
            ASSERT_EQ(r.sync_val64, wmtk_epoch_microsecond_to_epoch_access_point(t));
            // The interpolated ramp tells the output time (on the raw scale) to rounding.
            ASSERT_NEAR(r.accl_x_axis_si, static_cast<double>(t - host(kStart)) * 1e-6, 1e-9);
            ASSERT_NE(r.orientation_quaternion0, 0.0);
        }
        ASSERT_EQ(row().sync_val_for_this_line, wmtk_epoch_microsecond_to_epoch_access_point(t));
    }
}

// The context's generation is access point 0's tag, whether or not its link is open: a tagged
// slot whose link was closed under it still gives resampled sets, and an untagged slot does not.
TEST_F(ResampledSets, ClosedLinkOfAccessPointZeroKeepsTheGenerationOfItsTag) {
    struct Case {
        wmtk_handle_version_t tag;
        bool resampled;
    };
    const Case cases[] = {{WMTK_V2_HANDLE, true}, {WMTK_UNKNOWN_HANDLE_VERSION, false}};
    ASSERT_EQ(wmtk_v2_monitor_close(&ctx()->ap_handle_list[0].monitor_v2_handle), 0);
    ASSERT_EQ(ctx()->ap_handle_list[0].monitor_v2_handle.devh, nullptr);
    for (const Case& c : cases) {
        ctx()->ap_handle_list[0].ap_handle_version = c.tag;
        sensors(3);
        for (uint32_t i = 0; i < 3; ++i) stream(i, 3000 * i, 0, 20);
        (void)extract();
        const uint64_t t0 = host(kStart + 6000);
        EXPECT_EQ(ctx()->last_found_sync_value_us, c.resampled ? t0 : 0u) << c.tag;
        if (c.resampled) {
            for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(row().data_records[i].v2_sync_val64_us, t0) << i;
        }
        for (uint32_t i = 0; i < 3; ++i) (void)drain(i);
    }
}

TEST_F(ResampledSets, ShortQueueGivesFourWithNothingPurgedOrCompensated) {
    sensors(3);
    stream(0, 0, 0, 10);
    stream(1, 0, 0, 10);
    stream(2, 0, 0, 2);
    const wmtk_device_state_data_t before = ctx()->sensor_list[0].discovered_device_id_data;
    ctx()->last_found_sync_value_us = host(kStart + 40'000);
    EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
    EXPECT_EQ(length(0), 10u);
    EXPECT_EQ(length(2), 2u);
    EXPECT_EQ(std::memcmp(&before, &ctx()->sensor_list[0].discovered_device_id_data, sizeof before), 0);
    EXPECT_NE(log_text().find("Unable to extract next sample set because ( min_fifo_size(2) < 3"), std::string::npos);
    EXPECT_EQ(ctx()->last_found_sync_value_us, host(kStart + 40'000));
}

TEST_F(ResampledSets, ZeroPeriodOrNoOutputTimeIsAnInterpolationError) {
    sensors(1);
    ctx()->expected_sync_delta_us = 0;
    EXPECT_EQ(extract(), WMTK_INTERPOLATION_ERROR);
    EXPECT_NE(log_text().find("ERROR: the_context->expected_sync_delta_us == 0\n"), std::string::npos);
    ctx()->expected_sync_delta_us = kPeriod;
    ctx()->sync_time_delta_ms = 0;
    EXPECT_EQ(extract(), WMTK_INTERPOLATION_ERROR);
    EXPECT_NE(log_text().find("ERROR: output_sync_value_us == 0\n"), std::string::npos);
}

// The two oldest records 20,000 µs apart on the sync clock; the microcontroller gap decides.
TEST_F(ResampledSets, UnexplainedSyncJumpMovesTheEpochOffsetOncePerOldestRecord) {
    struct Case {
        uint64_t mcu_gap;
        int64_t offset_after;
    };
    const Case cases[] = {{15'000, 5000}, {16'000, 0}, {20'000, 0}};
    for (const Case& c : cases) {
        sensors(1);
        const uint64_t mcu0 = 500'000;
        push(0, kStart, mcu0);
        push(0, kStart + 20'000, mcu0 + c.mcu_gap);
        push(0, kStart + 27'812, mcu0 + c.mcu_gap + 7812);
        // Output time between the two oldest records after the correction.
        ctx()->last_found_sync_value_us = host(kStart + 5000);
        ASSERT_EQ(extract(), 0) << c.mcu_gap;
        EXPECT_EQ(ctx()->sensor_list[0].device_epoch_offset_us, c.offset_after) << c.mcu_gap;
        ctx()->last_found_sync_value_us = host(kStart + 5000);
        ASSERT_EQ(extract(), 0);
        EXPECT_EQ(ctx()->sensor_list[0].device_epoch_offset_us, c.offset_after) << "applied twice";
    }
    EXPECT_NE(log_text().find("Modifying epoch time offset for sensor 0 by 5000 to account for unexplained sync jump. "
                              "sync_diff_us = 20000, stm_diff_us = 15000\n"),
              std::string::npos);
}

TEST_F(ResampledSets, MicrocontrollerClockGoingBackwardsIsOnlyLogged) {
    sensors(1);
    // The sensor restarted between its two oldest records.
    push(0, kStart, 500'000);
    push(0, kStart + kPeriod, 100);
    push(0, kStart + 2 * kPeriod, 100 + kPeriod);
    ctx()->last_found_sync_value_us = host(kStart + 1000) - kPeriod;
    ASSERT_EQ(extract(), 0);
    EXPECT_NE(log_text().find("Possible Sensor 201 reset during streaming. 0.v2_mcu_time_val64_us=500000, "
                              "1.v2_mcu_time_val64_u=100"),
              std::string::npos);
    EXPECT_EQ(row().data_records[0].v2_sync_val64_us, host(kStart + 1000));
}

// a = -modifier / 1000 and v = sync_time_delta_ms - offset / 1000, compared in signed arithmetic.
TEST_F(ResampledSets, DivergenceCheckIsSigned) {
    struct Case {
        const char* name;
        int64_t modifier;
        int64_t delta_ms;
        int64_t offset_us;
        int status;
    };
    const Case cases[] = {
        // Scene clock from its start: the access point is 56 years behind the host.
        {"clock from the scene's start", -kDeltaMs * 2560 / 1000, kDeltaMs, 0, 0},
        // A clock from 1970, 10 ms behind the host (the modifier is negative, a rounds to 0).
        {"clock from 1970, 10 ms behind", -25, 10, 0, 0},
        {"clock from 1970, 10 ms ahead", 25, -10, 0, 0},
        // No statistics frame yet: the modifier is still 0.
        {"before the first statistics frame", 0, 0, 0, 0},
        {"offset just within the margin", 0, 0, 50'999, 0},
        {"offset beyond the margin", 0, 0, 51'000, WMTK_STATUS_ERROR},
        {"access point far behind", -1'000'000, 0, 0, WMTK_STATUS_ERROR},
    };
    for (const Case& c : cases) {
        sensors(1);
        ctx()->ap_handle_list[0].sync_value_clock_modifier = c.modifier;
        ctx()->sync_time_delta_ms = c.delta_ms;
        ctx()->sensor_list[0].device_epoch_offset_us = c.offset_us;
        stream(0, 0, 0, 10);
        EXPECT_EQ(extract(), c.status) << c.name;
    }
    EXPECT_NE(log_text().find("Sensor 201 epoch time offset (0) has diverged from access point (1000)\n"),
              std::string::npos);
}

// A sensor whose queue runs short while it is purged, after the others were resolved, must not
// step their orientation filters twice: the run continues exactly as one that never waited.
TEST_F(ResampledSets, ShortQueueAtSomeOutputTimeLeavesTheResultBitIdentical) {
    const auto run = [&](bool interrupted) {
        sensors(3);
        // The first output time is sensor 0's head (30,000 µs); sensor 2 starts long before it and,
        // interrupted, holds only four records, of which purging leaves one.
        const uint64_t phases[3] = {30'000, 28'000, 0};
        stream(0, phases[0], 0, 120);
        stream(1, phases[1], 0, 120);
        stream(2, phases[2], 0, interrupted ? 4 : 125);
        std::vector<wmtk_record_t> out;
        int waits = 0;
        while (out.size() < 100) {
            const int r = extract();
            if (r == WMTK_NO_MORE_DATA && interrupted && waits == 0) {
                ++waits;
                EXPECT_EQ(length(2), 1u);
                stream(2, phases[2], 4, 125);
                continue;
            }
            EXPECT_EQ(r, 0);
            if (r != 0) break;
            for (uint32_t i = 0; i < 3; ++i) out.push_back(row().data_records[i]);
        }
        EXPECT_EQ(waits, interrupted ? 1 : 0);
        return out;
    };
    const std::vector<wmtk_record_t> plain = run(false);
    const std::vector<wmtk_record_t> waited = run(true);
    ASSERT_EQ(plain.size(), waited.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        ASSERT_EQ(
            std::memcmp(&plain[k].orientation_quaternion0, &waited[k].orientation_quaternion0, 4 * sizeof(double)), 0)
            << k;
        ASSERT_EQ(plain[k].data_status, waited[k].data_status) << k;
    }
}

// Sensor 2's records all lie after the output time t: it is missing for t, and the grid moves on.
class MissingSensor : public ResampledSets {
protected:
    // Output time t = host(kStart + 3 x 7812.5 + 1000); its neighbours on the grid lie 40 counts apart.
    uint64_t t = 0;
    void prepare(WMTKErrorHandlingBehavior mode) {
        sensors(3);
        stream(0, 0, 0, 20);
        stream(1, 0, 0, 20);
        stream(2, 0, 4, 20);
        t = host(kStart + 23'437 + 1000);
        ASSERT_EQ(wmtk_epoch_microsecond_to_epoch_access_point(t + kPeriod) -
                      wmtk_epoch_microsecond_to_epoch_access_point(t - kPeriod),
                  40u);
        ctx()->error_handling_behavior = mode;
        ctx()->last_found_sync_value_us = t - kPeriod;
        ctx()->has_returned_full_sample_set_flag = true;
        ctx()->last_returned_sample_list_sync_value = wmtk_epoch_microsecond_to_epoch_access_point(t - kPeriod);
        ctx()->last_correlation_fifo_population_time_ms = now_ms();
    }
};

TEST_F(MissingSensor, PartialModeReturnsTheSetWithoutItAndMovesOn) {
    prepare(WMTKE_EHB_RETURN_PARTIAL_RECORD);
    ASSERT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), 0);
    EXPECT_FALSE(row().is_full_flag);
    EXPECT_EQ(row().data_records[0].v2_sync_val64_us, t);
    EXPECT_EQ(row().data_records[2].sync_val64, 0u);
    EXPECT_EQ(ctx()->num_omitted_samples, 1u);
    EXPECT_NE(log_text().find("Oldest sample is newer than expected output value."), std::string::npos);
    ASSERT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), 0);
    EXPECT_TRUE(row().is_full_flag);
    EXPECT_EQ(ctx()->last_found_sync_value_us, t + kPeriod);
    EXPECT_EQ(ctx()->total_omitted_samples, 1u);
    EXPECT_EQ(log_text().find("Failed to interpolate"), std::string::npos);
}

TEST_F(MissingSensor, OmitModeRejectsTheSetAndTheNextOneCountsIt) {
    prepare(WMTKE_EHB_OMIT_RECORD);
    EXPECT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ctx()->last_found_sync_value_us, t);
    ASSERT_EQ(wmtk_ctx_get_next_access_point_record_list(handle()), 0);
    EXPECT_TRUE(row().is_full_flag);
    EXPECT_EQ(ctx()->last_found_sync_value_us, t + kPeriod);
    EXPECT_EQ(ctx()->num_omitted_sample_sets, 1u);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 1u);
    EXPECT_EQ(ctx()->total_omitted_samples, 3u);
    EXPECT_EQ(log_text().find("Failed to interpolate"), std::string::npos);
}

TEST_F(MissingSensor, NoSensorPlacedIsNoSetInEitherModeAndTheGridMovesOn) {
    for (WMTKErrorHandlingBehavior mode : {WMTKE_EHB_RETURN_PARTIAL_RECORD, WMTKE_EHB_OMIT_RECORD}) {
        prepare(mode);
        ctx()->last_found_sync_value_us = host(kStart) - 3 * kPeriod;
        EXPECT_EQ(extract(), WMTK_NO_MORE_DATA);
        EXPECT_FALSE(row().is_partially_populated_flag);
        EXPECT_EQ(ctx()->last_found_sync_value_us, host(kStart) - 2 * kPeriod);
    }
}

}  // namespace
}  // namespace wmtk_test
