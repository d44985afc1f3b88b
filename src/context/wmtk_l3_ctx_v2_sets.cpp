// Second-generation streaming: the present time on the access points' clock, and the sample sets
// resampled onto a regular output-time grid.
//
// A queued record's corrected time is v2_sync_val64_us + sync_time_delta_ms x 1000 -
// device_epoch_offset_us: the sample's instant on the host clock, less the sensor's own offset.
// Only local copies are corrected; the queues keep raw records.
#include "context/wmtk_l3_ctx_v2_sets.h"

#include <cinttypes>
#include <cstdint>

#include <wmtk/wmtk_api_context.h>

#include "calibration/wmtk_record_interpolation.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "device/wmtk_v2_stream.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"

namespace {

// The shortest expected queue is checked against this before any sensor is resolved, although
// resolving one sensor needs only two records.
constexpr uint32_t kMinimumFill = 3;           // records every expected queue must hold
// Example: a microcontroller gap of 10000 with a sync gap of 14000 leaves the offset alone, while
// a sync gap of 14001 moves it by 4001.
constexpr uint64_t kUnexplainedJumpUs = 4000;  // sync gap beyond the microcontroller gap by more
// Compared with values that are roughly milliseconds: the clock modifier divided by 1000, and the
// host difference less the offset divided by 1000.
constexpr int64_t kDivergenceMargin = 50;
// If resolve runs this many passes without bracketing the output time, it returns WMTK_OK and the
// sensor stays Found::Missing.
constexpr uint32_t kPurgeBound = 10'000'000;  // records purged for one sensor in one extraction

// No bounds check: slot must be below the expected device count, which the caller clamps to
// WMTK_MAX_SENSORS_PER_CONTEXT.
wmtk_disk_ll_t* queue(wmtk_context_t* ctx, uint32_t slot) { return ctx->sensor_list[slot].sensor_sample_list_ptr; }

// The arithmetic is modular, so a negative offset cast to uint64_t adds its magnitude. Example:
// raw 1,000,000 µs, delta 2 ms and offset 500 µs give 1,000,500 + 1,500 = 1,001,500.
uint64_t corrected(const wmtk_context_t* ctx, uint32_t slot, uint64_t raw_us) {
    return raw_us + static_cast<uint64_t>(ctx->sync_time_delta_ms) * 1000u -
           static_cast<uint64_t>(ctx->sensor_list[slot].device_epoch_offset_us);
}

// What resolving one sensor for an output time found.
enum class Found { Pair, Missing, QueueShort };

struct Pair {
    wmtk_record_t r0;
    wmtk_record_t r1;
};

// The output time of the first set of a run: the latest head, on the host clock.
uint64_t first_output_time(wmtk_context_t* ctx, uint32_t n) {
    // Stays 0 if no head can be peeked; the caller rejects that result.
    uint64_t latest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_record_t head;
        if (wmtk_disk_ll_peak_head_n(queue(ctx, i), &head, 0) != WMTK_OK) continue;
        // Unlike corrected(), the sensor's epoch offset is not subtracted here.
        const uint64_t t = head.v2_sync_val64_us + static_cast<uint64_t>(ctx->sync_time_delta_ms) * 1000u;
        if (t > latest) latest = t;
    }
    return latest;
}

// An unexplained forward jump of the sensor's sync time (beyond its microcontroller clock) moves
// its epoch offset, once per oldest record.
void correct_epoch_offset(wmtk_context_t* ctx, uint32_t i, const wmtk_record_t& r0, const wmtk_record_t& r1,
                          uint64_t expected_next_us) {
    per_device_info_t& slot = ctx->sensor_list[i];
    // The guard is keyed on the raw sync of the oldest record. Later resolves of the same head,
    // including retries of the same output time, therefore cannot add the jump twice.
    if (slot.device_epoch_offset_us_last_raw_sync_value_application == r0.v2_sync_val64_us) return;
    const uint64_t sync_gap = r1.v2_sync_val64_us - r0.v2_sync_val64_us;
    const uint64_t mcu_gap = r1.v2_mcu_time_val64_us - r0.v2_mcu_time_val64_us;
    // This only logs. The unsigned gaps above are still used as computed.
    if (r0.v2_mcu_time_val64_us > r1.v2_mcu_time_val64_us) {
        wmtk_log_error("Possible Sensor %u reset during streaming. 0.v2_mcu_time_val64_us=%" PRIu64
                       ", 1.v2_mcu_time_val64_u=%" PRIu64 ", 0.v2_sync_val64_us=%" PRIu64
                       ", 1.v2_sync_val64_us=%" PRIu64 "\n",
                       slot.discovered_device_id_data.device_id, r0.v2_mcu_time_val64_us, r1.v2_mcu_time_val64_us,
                       r0.v2_sync_val64_us, r1.v2_sync_val64_us);
    }
    // Covers equal gaps and any jump of up to 4000 µs beyond the microcontroller gap.
    if (mcu_gap + kUnexplainedJumpUs >= sync_gap) return;
    const uint64_t c = sync_gap - mcu_gap;
    // When the caller passed an expected time of 0 (the first set of a run), s0 is small and the
    // offset is never moved.
    const uint64_t s0 = expected_next_us + ctx->expected_sync_delta_us + c;
    const uint64_t s1 =
        r1.v2_sync_val64_us + ctx->expected_sync_delta_us - static_cast<uint64_t>(slot.device_epoch_offset_us);
    // The offset moves only if the jump would push the expected next time past r1's
    // offset-corrected time plus one period.
    if (s0 <= s1) return;
    wmtk_log_error("Modifying epoch time offset for sensor %d by %" PRIu64
                   " to account for unexplained sync jump. sync_diff_us = %" PRIu64 ", stm_diff_us = %" PRIu64 "\n",
                   static_cast<int>(i), c, sync_gap, mcu_gap);
    // A larger offset makes corrected() place every later record of this sensor c µs earlier.
    slot.device_epoch_offset_us += static_cast<int64_t>(c);
    // Remembers the head that triggered the change, so the next call on the same r0 returns at
    // once.
    slot.device_epoch_offset_us_last_raw_sync_value_application = r0.v2_sync_val64_us;
}

// The sensor's offset against the access point clock model, in signed arithmetic: a is the clock
// modifier (counts) / 1000, v the host difference (ms) less the offset (µs) / 1000.
bool diverged(const wmtk_context_t* ctx, uint32_t i) {
    // Integer division truncates toward zero. Only the first access point's modifier is used, for
    // every sensor.
    const int64_t a = -ctx->ap_handle_list[0].sync_value_clock_modifier / 1000;
    const int64_t v = ctx->sync_time_delta_ms - ctx->sensor_list[i].device_epoch_offset_us / 1000;
    // Example: with a = 200, v = 150 passes and v = 149 is reported as diverged.
    if (v >= a - kDivergenceMargin) return false;
    wmtk_log_error("Sensor %u epoch time offset (%" PRId64 ") has diverged from access point (%" PRId64 ")\n",
                   ctx->sensor_list[i].discovered_device_id_data.device_id, v, a);
    return true;
}

// Resolves sensor i for output time t: purges the records that no longer bracket it and leaves
// the corrected pair in `pair`. The status is 0 unless the resolution failed.
[[nodiscard]] int resolve(wmtk_context_t* ctx, uint32_t i, uint64_t t, uint64_t expected_next_us, Pair& pair,
                          Found& found) {
    per_device_info_t& slot = ctx->sensor_list[i];
    const uint32_t id = slot.discovered_device_id_data.device_id;
    // Remains Missing when the oldest record is already past t or when the purge bound runs out.
    found = Found::Missing;
    for (uint32_t pass = 0; pass < kPurgeBound; ++pass) {
        uint32_t length = 0;
        int r = wmtk_disk_ll_get_current_length2(queue(ctx, i), &length);
        if (r != WMTK_OK) return r;
        // A short queue is not an error status. The caller sees QueueShort and gives up the whole
        // set after every sensor has been resolved.
        if (length < 2) {
            found = Found::QueueShort;
            return WMTK_OK;
        }
        // These are references into the caller's pair, so the last peeked and corrected records
        // are what place() later interpolates.
        wmtk_record_t& r0 = pair.r0;
        wmtk_record_t& r1 = pair.r1;
        r = wmtk_disk_ll_peak_head_n(queue(ctx, i), &r0, 0);
        if (r == WMTK_OK) {
            r = wmtk_disk_ll_peak_head_n(queue(ctx, i), &r1, 1);
            if (r != WMTK_OK) {
                dump_correlation_linked_lists(ctx);
                wmtk_log_error("Unable to peak head1 on sensor sample list, r=%u %s. Returning WMTK_NO_MORE_DATA\n",
                               static_cast<unsigned>(r), wmtk_status_text(r));
                return WMTK_NO_MORE_DATA;
            }
        } else {
            dump_correlation_linked_lists(ctx);
            wmtk_log_error("Unable to peak head0 on sensor sample list, r=%u %s. Returning WMTK_NO_MORE_DATA\n",
                           static_cast<unsigned>(r), wmtk_status_text(r));
            return WMTK_NO_MORE_DATA;
        }
        wmtk_check_finite_record_log(&r0, "dest_record0");
        wmtk_check_finite_record_log(&r1, "dest_record1");
        // The epoch correction runs before the times are corrected, so a changed offset already
        // applies to this pair.
        correct_epoch_offset(ctx, i, r0, r1, expected_next_us);
        // Divergence of one sensor aborts the whole extraction with an error, leaving earlier
        // sensors' purges in place.
        if (diverged(ctx, i)) return WMTK_STATUS_ERROR;

        // Kept only for the log below; r0.sync_val64 is overwritten after the check.
        const uint64_t original_sync = r0.sync_val64;
        r0.v2_sync_val64_us = corrected(ctx, i, r0.v2_sync_val64_us);
        r1.v2_sync_val64_us = corrected(ctx, i, r1.v2_sync_val64_us);
        if (r0.v2_sync_val64_us > t) {
            // The queue is in sync order: nothing at or before t can still come for this sensor.
            wmtk_log_error("Oldest sample is newer than expected output value. %" PRIu64 ", %" PRId64
                           ". origional_dest_record0_sync_val64=%" PRIu64 ", output_sync_value_us=%" PRIu64 "\n",
                           static_cast<uint64_t>(ctx->sync_time_delta_ms), slot.device_epoch_offset_us, original_sync,
                           t);
            // Nothing is dequeued, so the same records are examined again for the next output
            // time.
            return WMTK_OK;
        }
        // Rewrites the access-point sync counts from the corrected time. place() logs these values
        // and interpolation receives them with the records.
        r0.sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(r0.v2_sync_val64_us);
        r1.sync_val64 = wmtk_epoch_microsecond_to_epoch_access_point(r1.v2_sync_val64_us);
        wmtk_log_debug("device_epoch_offset_us=%" PRIu64 ", the_context->sync_time_delta_ms=%" PRIu64
                       ", dest_record0.v2_sync_val64_us=%" PRIu64 ", r0_epoch_second=%" PRIu64
                       ", sync_time_delta_ms=%" PRIu64 "\n",
                       static_cast<uint64_t>(slot.device_epoch_offset_us),
                       static_cast<uint64_t>(ctx->sync_time_delta_ms), r0.v2_sync_val64_us,
                       r0.v2_sync_val64_us / 1000000u, static_cast<uint64_t>(ctx->sync_time_delta_ms));
        // Here r0 is at or before t, so r1 at or after t brackets it. Example: r0 = 1000, r1 =
        // 1800 and t = 1500 gives a pair; t = 2000 drops r0 and tries r1 with the record after it.
        if (r1.v2_sync_val64_us >= t) {
            found = Found::Pair;
            return WMTK_OK;
        }
        wmtk_log_debug("Purging sync R0(%" PRIu64 ",%" PRIu64 ") R1(%" PRIu64 ",%" PRIu64 ") time_delta_ms (%" PRIu64
                       ") device_epoch_offset_us=%" PRId64 ", output_sync_value_us=%" PRIu64 ", device=%u\n",
                       r0.sync_val64, r0.v2_sync_val64_us, r1.sync_val64, r1.v2_sync_val64_us,
                       static_cast<uint64_t>(ctx->sync_time_delta_ms), slot.device_epoch_offset_us, t, id);
        wmtk_record_t dropped;
        // Removes the raw oldest record from the queue; the local copies were the only ones
        // corrected.
        if (wmtk_disk_ll_dequeue_head(queue(ctx, i), &dropped) != WMTK_OK) {
            wmtk_log_debug("ERROR: Unable to dequeue sensor sample, this should never happen\n");
            return WMTK_STATUS_ERROR;
        }
    }
    return WMTK_OK;
}

// Interpolates, compensates and checks one resolved sensor into row slot i.
[[nodiscard]] int place(wmtk_context_t* ctx, uint32_t i, uint64_t t, const Pair& pair) {
    per_device_info_t& slot = ctx->sensor_list[i];
    const wmtk_record_t& r0 = pair.r0;
    const wmtk_record_t& r1 = pair.r1;
    // These counts feed only the debug line below.
    const auto r0_counts = wmtk_epoch_microsecond_to_epoch_access_point(r0.v2_sync_val64_us);
    const auto r1_counts = wmtk_epoch_microsecond_to_epoch_access_point(r1.v2_sync_val64_us);
    const uint64_t gap_us = r1.v2_sync_val64_us - r0.v2_sync_val64_us;
    wmtk_log_debug("Interpolating between sync %" PRIu64 "(%" PRIu64 "us) and %" PRIu64 "(%" PRIu64
                   "us) to get %" PRIu64 "us for device %u, deltaSync=%" PRId64 ", deltaUS=%" PRId64
                   "(%d,%d), STMdeltaUS=%" PRId64 "\n",
                   r0.sync_val64, r0.v2_sync_val64_us, r1.sync_val64, r1.v2_sync_val64_us, t,
                   slot.discovered_device_id_data.device_id, static_cast<int64_t>(r1.sync_val64 - r0.sync_val64),
                   static_cast<int64_t>(gap_us), static_cast<int>(static_cast<int32_t>(r1_counts - r0_counts)),
                   static_cast<int>(static_cast<int32_t>(wmtk_epoch_microsecond_to_epoch_access_point(gap_us))),
                   static_cast<int64_t>(r1.v2_mcu_time_val64_us - r0.v2_mcu_time_val64_us));
    wmtk_record_t out;
    // Produces the record for exactly the output time t between the two corrected samples.
    int r = wmtk_interpolate_samples(&r0, &r1, &out, t);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to interpolate samples, r=%u %s\n", static_cast<unsigned>(r), wmtk_status_text(r));
        return r;
    }
    // Compensation takes the slot index and runs only for sensors that resolved to a pair.
    r = wmtk_ctx_apply_compensation_internal(ctx, &out, static_cast<int>(i));
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to apply internal compenstaion, r=%u %s\n", static_cast<unsigned>(r),
                       wmtk_status_text(r));
        return r;
    }
    // Its return value is not read; the outcome is kept only in the sensor's data_status.
    wmtk_data_integrity_check(&r0, &r1, &out, &slot.sensor_handle.device_info, &slot.data_status);
    // Row slots of sensors not placed in this set keep whatever record they held before.
    ctx->most_recent_list.data_records[i] = out;
    return WMTK_OK;
}

}  // namespace

extern "C" {

uint64_t wmtk_ctx_estimate_now_sync_value_v2(wmtk_ctx_t context) {
    WMTK_CTX_CHECK_FIGURE(context, 0);
    // Only the first access point is asked. The caller below treats the result as microseconds.
    return wmtk_ap_estimate_now_sync_value_v2(&static_cast<wmtk_context_t*>(context)->ap_handle_list[0]);
}

uint64_t wmtk_ctx_estimate_now_sync_value(wmtk_ctx_t context) {
    WMTK_CTX_CHECK_FIGURE(context, 0);
    const wmtk_context_t* ctx = static_cast<const wmtk_context_t*>(context);
    const wmtk_access_point_handle& ap0 = ctx->ap_handle_list[0];
    switch (wmtk_ctx_generation(ctx)) {
        case WMTK_V1_HANDLE:
            // First generation: the host's present sync value plus the access point's clock
            // modifier, all in sync counts.
            return wmtk_get_now_sync_value_host() + static_cast<uint64_t>(ap0.sync_value_clock_modifier);
        case WMTK_V2_HANDLE: {
            const uint64_t ap_us = wmtk_ctx_estimate_now_sync_value_v2(context);
            // Example: an estimate of 5,000,700 µs truncates to 5000 ms. With a delta of 3 ms,
            // 5003 ms is converted to access-point counts.
            return wmtk_epoch_millisecond_to_epoch_access_point(ap_us / 1000u +
                                                                static_cast<uint64_t>(ctx->sync_time_delta_ms));
        }
        // Logs and returns 0, the same value a failed context check yields here.
        default: wmtk_log_debug("Unknown AP handle version while estimating now sync value."); return 0;
    }
}

int wmtk_ctx_extract_next_sample_set_resample_linear_microseconds(wmtk_context_t* the_context,
                                                                  uint32_t expected_number_of_devices,
                                                                  uint64_t expected_next_sync_value_us) {
    WMTK_CHECK_NULL(the_context);
    wmtk_context_t* ctx = the_context;
    // Clamped so the per-sensor arrays below cannot be overrun.
    const uint32_t n = expected_number_of_devices < WMTK_MAX_SENSORS_PER_CONTEXT ? expected_number_of_devices
                                                                                 : WMTK_MAX_SENSORS_PER_CONTEXT;
    // The period is needed by the epoch-offset correction; a zero period is refused before any
    // queue is touched.
    if (ctx->expected_sync_delta_us == 0) {
        wmtk_log_error("ERROR: the_context->expected_sync_delta_us == 0\n");
        return WMTK_INTERPOLATION_ERROR;
    }
    // A zero argument starts a run at the latest head. resolve still receives the raw argument, so
    // no epoch correction happens on that first set.
    uint64_t t = expected_next_sync_value_us;
    if (t == 0) {
        t = first_output_time(ctx, n);
        wmtk_log_debug("Setting output_sync_value_us to %" PRIu64 "\n", t);
    }
    // Every head failed to peek, or every one sat at time 0.
    if (t == 0) {
        wmtk_log_error("ERROR: output_sync_value_us == 0\n");
        return WMTK_INTERPOLATION_ERROR;
    }
    uint32_t smallest = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        const int r = wmtk_disk_ll_get_current_length2(queue(ctx, i), &length);
        if (r != WMTK_OK) return r;
        if (length < smallest) smallest = length;
    }
    // The value UINT32_MAX remains only when no sensor is expected (n == 0).
    if (smallest < kMinimumFill || smallest == UINT32_MAX) {
        dump_correlation_linked_lists(ctx);
        wmtk_log_debug(
            "Unable to extract next sample set because ( min_fifo_size(%u) < 3 || min_fifo_size == UINT32_MAX "
            "), returning WMTK_NO_MORE_DATA\n",
            smallest);
        return WMTK_NO_MORE_DATA;
    }

    // Every sensor is resolved before any is compensated: an attempt that ends in 4 steps no
    // sensor's orientation filter or integrity state, so a retried output time gives the same set.
    Pair pairs[WMTK_MAX_SENSORS_PER_CONTEXT];
    bool placed[WMTK_MAX_SENSORS_PER_CONTEXT] = {};
    bool queue_short = false;
    // Resolution does not stop at a short queue, so the other sensors are still purged up to t.
    for (uint32_t i = 0; i < n; ++i) {
        Found found = Found::Missing;
        const int r = resolve(ctx, i, t, expected_next_sync_value_us, pairs[i], found);
        // Any error returns at once, leaving the queues purged only as far as the sensors resolved
        // so far.
        if (r != WMTK_OK) return r;
        if (found == Found::QueueShort) queue_short = true;
        placed[i] = found == Found::Pair;
    }
    if (queue_short) {
        dump_correlation_linked_lists(ctx);
        wmtk_log_debug(
            "Unable to extract next sample set because a FIFO size is too small, returning WMTK_NO_MORE_DATA\n");
        return WMTK_NO_MORE_DATA;
    }

    // Counts only the sensors that were placed. The set's sync value is taken from the
    // highest-index one.
    uint32_t count = 0;
    uint64_t set_sync = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!placed[i]) continue;
        const int r = place(ctx, i, t, pairs[i]);
        if (r != WMTK_OK) return r;
        ++count;
        set_sync = ctx->most_recent_list.data_records[i].sync_val64;
    }
    // The grid moves on by one period whatever was placed: no record at or before t can still come
    // for a sensor that was missing.
    ctx->last_found_sync_value_us = t;
    // The grid has already advanced, so the next call asks for the next period even though nothing
    // was placed.
    if (count == 0) return WMTK_NO_MORE_DATA;
    wmtk_device_sample_buffer_row_t& row = ctx->most_recent_list;
    row.is_partially_populated_flag = true;
    // The row is marked full only when every one of the n expected sensors was placed in this set.
    row.is_full_flag = count == n;
    row.sync_val_for_this_line = set_sync;
    // Mirrors the row's sync value in access-point counts, alongside the microsecond output time
    // stored above.
    ctx->last_found_sync_value = set_sync;
    return WMTK_OK;
}

}  // extern "C"
