// Synchronised sample sets of first-generation systems: the queue heads that share the lowest
// sync value, released when one of the rules below allows it.
#include "context/wmtk_l3_ctx_sets.h"

#include <cinttypes>
#include <cstddef>
#include <cstring>

#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_ctx_sample_rows.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_intake.h"
#include "context/wmtk_l3_ctx_v2_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "foundation/wmtk_time.h"

namespace {

// A sync event excuses a head only if its post-sync value plus this padding is above the expected
// value.
constexpr uint64_t kSyncEventPadding = 1600;  // counts a synchronisation event may excuse
// A largest queue longer than this releases a set when any expected sensor has no SD card.
constexpr uint32_t kSdCardBacklog = 29;       // queued records that release a set without SD card
constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
// Example: slot 0 sampling at 100 gives a backlog bound of 500 records.
constexpr uint32_t kBacklogRates = 5;  // all queues beyond 5 x slot 0's sample rate
// Bit in record.flags that tells whether the sensor reports sync lock.
constexpr uint16_t kSyncLockFlag = 0x40;
// Threshold passed to wmtk_ctx_check_correlation_fifos at the start of each main call.
constexpr uint64_t kRefreshMs = 500;  // refill before a main call after this long
// Extraction attempts per main call, with one refill between them.
constexpr int kAttempts = 2;

uint32_t expected_sensors(wmtk_context_t* ctx, int* status) {
    uint32_t n = 0;
    *status = wmtk_ctx_get_expected_number_of_sensors2(ctx, &n);
    // Clamped so callers never index past the sensor list, even when the status reports a failure.
    return n < WMTK_MAX_SENSORS_PER_CONTEXT ? n : WMTK_MAX_SENSORS_PER_CONTEXT;
}

wmtk_disk_ll_t* queue(wmtk_context_t* ctx, uint32_t slot) { return ctx->sensor_list[slot].sensor_sample_list_ptr; }

uint32_t queue_length(wmtk_context_t* ctx, uint32_t slot, int* status) {
    uint32_t length = 0;
    *status = wmtk_disk_ll_get_current_length2(queue(ctx, slot), &length);
    return length;
}

// Shared message for peek failures on queues already known to be non-empty.
const char kPeekFailed[] = "ERROR: Unable to peak head of fifo, this should never happen.\n";

// Drops the heads below the minimum sync value from every expected queue.
[[nodiscard]] int drop_below_minimum(wmtk_context_t* ctx, uint32_t n) {
    // Each expected queue loses heads until its head reaches the minimum or it empties; a length
    // failure just ends that queue's loop.
    for (uint32_t i = 0; i < n; ++i) {
        for (;;) {
            int r = WMTK_OK;
            if (queue_length(ctx, i, &r) == 0 || r != WMTK_OK) break;
            wmtk_record_t head;
            if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) != WMTK_OK) {
                wmtk_log_error(kPeekFailed);
                return WMTK_STATUS_ERROR;
            }
            if (head.sync_val64 >= ctx->minimum_sync_value) break;
            // last_found_sync_value is raised only when it is already non-zero, so the start state
            // (zero) is kept.
            if (ctx->last_found_sync_value != 0 && ctx->last_found_sync_value < head.sync_val64)
                ctx->last_found_sync_value = head.sync_val64;
            wmtk_log_info("Dequeueing and discarding sample from FIFO %d because it's sync value (%" PRIu64 ",%" PRIu64
                          ") is less then the the_context->minimum_sync_value (%" PRIu64
                          "). sync_time_delta_ms (%" PRIu64 "), device_epoch_offset_us(%" PRId64 ") \n",
                          static_cast<int>(i), head.sync_val64, head.sync_val64, ctx->minimum_sync_value,
                          static_cast<uint64_t>(ctx->sync_time_delta_ms), ctx->sensor_list[i].device_epoch_offset_us);
            if (wmtk_disk_ll_dequeue_head(queue(ctx, i), &head) != WMTK_OK) {
                wmtk_log_error("ERROR: got non-zero return code from ll_dequeue for sensor idx %d\n",
                               static_cast<int>(i));
                return WMTK_STATUS_ERROR;
            }
        }
    }
    return WMTK_OK;
}

bool is_sync_event(const wmtk_vesk_event_packet_t& e) { return e.event_id == WMTK_EVENT_TYPE_SYNC; }

uint64_t post_sync_of(const wmtk_vesk_event_packet_t& e) {
    uint64_t v = 0;
    // The post-sync value is the 8 bytes following the pre-sync value in the event packet; memcpy
    // reads them without any alignment requirement.
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&e) + offsetof(wmtk_vesk_event_packet_t, packet) + 8, sizeof v);
    return v;
}
uint64_t pre_sync_of(const wmtk_vesk_event_packet_t& e) {
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&e) + offsetof(wmtk_vesk_event_packet_t, packet), sizeof v);
    return v;
}

// Rule 2: every head is at the expected value or excused by a recent synchronisation event.
bool excused_by_sync_events(wmtk_context_t* ctx, uint32_t n, uint64_t expected) {
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_record_t head;
        // An empty queue cannot be peeked, which makes the whole rule fail.
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) != WMTK_OK) return false;
        if (head.sync_val64 == expected) continue;
        const wmtk_device_state_data_t& state = ctx->sensor_list[i].discovered_device_id_data;
        const wmtk_vesk_event_packet_t& event = state.last_sync_event_received;
        // Example: post-sync 10000 plus 1600 gives 11600, which excuses an expected value of 11000
        // but not 11600.
        if (!is_sync_event(event) || post_sync_of(event) + kSyncEventPadding <= expected) return false;
        wmtk_log_debug("Allowing record set out due to sync event from device_id = %u, sync_val64 of sample = %" PRId64
                       ", post_sync = %" PRId64 ", expected_next_sync_value = %" PRId64 "\n",
                       state.device_id, static_cast<int64_t>(head.sync_val64),
                       static_cast<int64_t>(post_sync_of(event)), static_cast<int64_t>(expected));
    }
    return true;
}

// The debug dump of the queue heads while a set waits.
[[nodiscard]] int dump_heads(wmtk_context_t* ctx, uint32_t n, uint64_t expected, uint64_t threshold, uint64_t now) {
    wmtk_log_debug("expected_next_sync_value = %" PRId64 ", low32=%u, last_returned_sample_list_sync_value = %" PRIu64
                   ", lowestSyncValueThreshold=%" PRIu64 ", nowSyncValue=%" PRIu64
                   ", context->minimum_sync_value=%" PRIu64 "\n",
                   static_cast<int64_t>(expected), static_cast<uint32_t>(expected),
                   ctx->last_returned_sample_list_sync_value, threshold, now, ctx->minimum_sync_value);
    wmtk_log_debug("[device_id, fifo_size, last_value, sync_low32]\n");
    for (uint32_t i = 0; i < n; ++i) {
        int r = WMTK_OK;
        const uint32_t length = queue_length(ctx, i, &r);
        if (r != WMTK_OK) return r;
        uint64_t head_value = 0;
        // An empty queue is shown with head value 0.
        if (length > 0) {
            wmtk_record_t head;
            const int p = wmtk_disk_ll_peak_head(queue(ctx, i), &head);
            if (p == WMTK_OK) {
                head_value = head.sync_val64;
            } else {
                wmtk_log_warning("unable to peak disk ll head, r=%d %s\n", p, wmtk_status_text(p));
            }
        }
        const wmtk_device_state_data_t& state = ctx->sensor_list[i].discovered_device_id_data;
        wmtk_log_debug("   [%u, %d, %" PRId64 ", %u], \n", state.device_id, static_cast<int>(length),
                       static_cast<int64_t>(head_value), static_cast<uint32_t>(head_value));
        if (is_sync_event(state.last_sync_event_received)) {
            wmtk_log_debug("   device_id = %u, last_sync_event.pre_sync = %" PRId64
                           ", last_sync_event.post_sync = %" PRId64 "\n",
                           state.device_id, static_cast<int64_t>(pre_sync_of(state.last_sync_event_received)),
                           static_cast<int64_t>(post_sync_of(state.last_sync_event_received)));
        }
    }
    return WMTK_OK;
}

// The lengths of the expected queues, taken before a set is considered.
struct QueueSurvey {
    bool all_have_data = true;
    uint32_t largest = 0;
    // Stays UINT32_MAX when no queue is surveyed.
    uint32_t smallest = UINT32_MAX;
};

[[nodiscard]] int survey_queues(wmtk_context_t* ctx, uint32_t n, QueueSurvey* survey) {
    for (uint32_t i = 0; i < n; ++i) {
        int r = WMTK_OK;
        const uint32_t length = queue_length(ctx, i, &r);
        if (r != WMTK_OK) return r;
        if (length == 0) survey->all_have_data = false;
        if (length > survey->largest) survey->largest = length;
        if (length < survey->smallest) survey->smallest = length;
    }
    return WMTK_OK;
}

// Throws out the first head at or below the last released sync value (a late copy) and reports
// WMTK_NO_MORE_DATA for it; otherwise gives the lowest head value over the non-empty queues.
[[nodiscard]] int drop_late_head_and_find_lowest(wmtk_context_t* ctx, uint32_t n, uint64_t now, uint64_t* lowest) {
    for (uint32_t i = 0; i < n; ++i) {
        int r = WMTK_OK;
        if (queue_length(ctx, i, &r) == 0) continue;
        wmtk_record_t head;
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) != WMTK_OK) {
            wmtk_log_error(kPeekFailed);
            return WMTK_STATUS_ERROR;
        }
        // The value is rebuilt from its 32-bit halves for the late check and the lowest value.
        const uint64_t value = static_cast<uint64_t>(head.sync_val32_high) << 32 | head.sync_val32_low;
        // While last_found_sync_value is 0, only a head of value 0 counts as late.
        if (value <= ctx->last_found_sync_value) {
            const uint64_t age = wmtk_calculate_sync_value_age(now, value);
            if (wmtk_disk_ll_dequeue_head(queue(ctx, i), &head) != WMTK_OK) {
                wmtk_log_error("ERROR: got non-zero return code from ll_dequeue for sensor idx %d\n",
                               static_cast<int>(i));
                return WMTK_STATUS_ERROR;
            }
            wmtk_log_warning("Notice, got a late packet, throwing it out, the_context->last_found_sync_value=%" PRIu64
                             ", sync=%" PRIu64 ", deviceId=%u, apnum=%u, ageMs=%" PRIu64
                             ", accx=%u... (expected when wireless problems occur)\n",
                             ctx->last_found_sync_value, value, head.device_info_serial_number,
                             static_cast<uint32_t>(head.source_ap_index), age, head.accl_x_axis);
            // At most one late head is dropped per call; the caller turns this status into a
            // refill and retry.
            return WMTK_NO_MORE_DATA;
        }
        // lowest stays UINT64_MAX when every queue is empty.
        if (value < *lowest) *lowest = value;
    }
    return WMTK_OK;
}

uint32_t heads_at(wmtk_context_t* ctx, uint32_t n, uint64_t value) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_record_t head;
        // Empty queues fail the peek and are not counted.
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) == WMTK_OK && head.sync_val64 == value) ++count;
    }
    return count;
}

// What the release rules look at: the survey, the lowest head and how many queues hold it, the
// sync value the next set should carry, the estimated present and the oldest value still awaited.
struct SetCandidate {
    QueueSurvey survey;
    uint64_t lowest = 0;
    uint32_t at_lowest = 0;
    uint64_t expected = 0;
    uint64_t now = 0;
    uint64_t threshold = 0;
};

// Why a set at the lowest head may go out, in the order the rules are tried.
enum class ReleaseReason {
    kWait,             // no rule allows it yet
    kAllAtExpected,    // every queue holds the expected (or, at the start, the same) value
    kSyncEvent,        // the heads that differ are excused by a recent synchronisation event
    kNoSdCardBacklog,  // a sensor without SD card has a backlog it cannot hold
    kQueueFull,        // a queue is at its capacity
    kTooOld,           // the lowest head is older than the longest delay allowed
    kMissingSamples,   // every queue has a backlog: a sample is lost for good
};

bool sensor_without_sd_card(wmtk_context_t* ctx, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!ctx->sensor_list[i].sensor_handle.device_info.sd_card_enabled_flag) return true;
    return false;
}

// Tries the release rules in order; the heads are dumped for debugging when the first rule fails
// after every access point was read and the set would be newer than the last one returned.
[[nodiscard]] int release_reason(wmtk_context_t* ctx, uint32_t n, const SetCandidate& c, bool checked_all_aps,
                                 ReleaseReason* reason) {
    // Rule 1: at the start (nothing found yet) every queue's head must share the lowest value;
    // later, that value must also be the expected one.
    if ((ctx->last_found_sync_value == 0 || c.expected == c.lowest) && c.at_lowest == n) {
        *reason = ReleaseReason::kAllAtExpected;
        return WMTK_OK;
    }
    // The dump is for debugging only and changes no state; only its length failure is passed back.
    if (checked_all_aps && ctx->last_returned_sample_list_sync_value < c.lowest) {
        const int r = dump_heads(ctx, n, c.expected, c.threshold, c.now);
        if (r != WMTK_OK) return r;
    }
    const uint32_t backlog =
        kBacklogRates * static_cast<uint32_t>(ctx->sensor_list[0].sensor_handle.device_info.sample_rate);
    // Rules are tried in this order and the first match wins, so for example a full queue is
    // reported only when no sync event excuses the heads and no SD-card backlog applies.
    if (excused_by_sync_events(ctx, n, c.expected)) {
        *reason = ReleaseReason::kSyncEvent;
    } else if (c.survey.largest > kSdCardBacklog && sensor_without_sd_card(ctx, n)) {
        *reason = ReleaseReason::kNoSdCardBacklog;
    } else if (c.survey.largest > WMTK_DISK_LL_MAX_ELEMENTS - 1) {
        *reason = ReleaseReason::kQueueFull;
    } else if (c.lowest < c.threshold) {
        *reason = ReleaseReason::kTooOld;
    } else if (c.survey.all_have_data && c.survey.smallest > backlog) {
        wmtk_log_error(
            "All fifos have data, however we seem to be missing one or more samples from one or more devices, "
            "emiting data on the assumption that this is non-recoverable, lowestSyncValueOnLists = %" PRIu64 "\n",
            c.lowest);
        *reason = ReleaseReason::kMissingSamples;
    } else {
        *reason = ReleaseReason::kWait;
    }
    return WMTK_OK;
}

// A sensor's sync lock as its records report it; a change is logged once.
void track_sync_lock(per_device_info_t& slot, const wmtk_record_t& record) {
    // The lock state is taken from each released record; only a change is logged and stored.
    const bool locked = (record.flags & kSyncLockFlag) != 0;
    if (locked && !slot.sensor_has_sync_lock) {
        wmtk_log_warning("WARNING: vesk %u re-aquired sync lock, sync_val=%" PRId64 "\n",
                         slot.discovered_device_id_data.device_id, static_cast<int64_t>(record.sync_val64));
        slot.sensor_has_sync_lock = 1;
    } else if (!locked && slot.sensor_has_sync_lock) {
        wmtk_log_warning("WARNING: vesk %u lost sync lock, sync_val=%" PRId64 "\n",
                         slot.discovered_device_id_data.device_id, static_cast<int64_t>(record.sync_val64));
        slot.sensor_has_sync_lock = 0;
    }
}

// Moves every head at `lowest` into the context's set, compensated; the first compensation
// failure is returned after the whole set is taken.
[[nodiscard]] int take_set_at(wmtk_context_t* ctx, uint32_t n, uint64_t lowest) {
    wmtk_device_sample_buffer_row_t& row = ctx->most_recent_list;
    // The row's sync value is set even if no queue ends up contributing.
    row.sync_val_for_this_line = lowest;
    int result = WMTK_OK;
    uint32_t taken = 0;
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_record_t record;
        // Queues whose head is elsewhere leave their slot in the row as the caller initialised it.
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &record) != WMTK_OK || record.sync_val64 != lowest) continue;
        // A dequeue failure returns at once, although records moved earlier are already in the
        // row.
        if (wmtk_disk_ll_dequeue_head(queue(ctx, i), &record) != WMTK_OK) {
            wmtk_log_error("ERROR: got a non-zero status from ll_dequeue(), i=%d\n", static_cast<int>(i));
            return WMTK_STATUS_ERROR;
        }
        track_sync_lock(ctx->sensor_list[i], record);
        const int c = wmtk_ctx_apply_compensation_internal(ctx, &record, static_cast<int>(i));
        // result keeps the most recent failing compensation status, and the loop goes on.
        if (c != WMTK_OK) result = c;
        row.data_records[i] = record;
        ++taken;
    }
    if (taken > 0) row.is_partially_populated_flag = true;
    if (taken == n) row.is_full_flag = true;
    // The released value becomes the base of the next expected value (this plus
    // expected_sync_delta).
    ctx->last_found_sync_value = lowest;
    return result;
}

}  // namespace

extern "C" {

// A no-op hook.
void dump_correlation_linked_lists(wmtk_context_t*) {}

// Returns UINT64_MAX for a null context, when the expected count cannot be read, or when every
// queue is empty.
uint64_t wmtk_ctx_get_lowest_sync_value_on_lists(wmtk_context_t* the_context) {
    uint64_t lowest = UINT64_MAX;
    if (the_context == nullptr) return lowest;
    int r = WMTK_OK;
    uint32_t n = expected_sensors(the_context, &r);
    if (r != WMTK_OK) {
        wmtk_log_error("Unable to get expected number of sensors, r = %d %s\n", r, wmtk_status_text(r));
        n = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        int s = WMTK_OK;
        if (queue_length(the_context, i, &s) == 0 || s != WMTK_OK) continue;
        wmtk_record_t head;
        if (wmtk_disk_ll_peak_head(queue(the_context, i), &head) == WMTK_OK && head.sync_val64 < lowest)
            lowest = head.sync_val64;
    }
    return lowest;
}

int wmtk_ctx_extract_next_sample_set(wmtk_ctx_t context, bool checked_all_aps) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    // The row is reset on every call so a set that is not released never carries stale records.
    wmtk_init_sample_buffer_row(&ctx->most_recent_list);
    dump_correlation_linked_lists(ctx);
    int r = WMTK_OK;
    const uint32_t n = expected_sensors(ctx, &r);
    if (r != WMTK_OK) return r;
    if (n == 0) {
        wmtk_log_error("ERROR: expectedNumberOfDevices = %d in %s\n", 0, "wmtk_ctx_extract_next_sample_set");
        return WMTK_NOT_FOUND;
    }
    const bool v2 = wmtk_ctx_generation(ctx) == WMTK_V2_HANDLE;
    // A zero minimum turns off both the first-generation drop and the second-generation
    // realignment.
    if (ctx->minimum_sync_value != 0) {
        if (!v2) {
            r = drop_below_minimum(ctx, n);
            if (r != WMTK_OK) return r;
        } else if (ctx->last_found_sync_value != 0 && ctx->expected_sync_delta != 0 &&
                   ctx->last_found_sync_value < ctx->minimum_sync_value) {
            // Keeps the phase of the last value modulo the step. Example with step 100, last 1230
            // and minimum 2010: e=30 and m=10, so last becomes 2030. When e <= m, last becomes the
            // minimum itself.
            const uint64_t e = ctx->last_found_sync_value % ctx->expected_sync_delta;
            const uint64_t m = ctx->minimum_sync_value % ctx->expected_sync_delta;
            ctx->last_found_sync_value = ctx->minimum_sync_value;
            if (e > m) ctx->last_found_sync_value += e - m;
            wmtk_log_info("expected_moduluous_value=%" PRIu64 ", min_modulous_value=%" PRIu64 "\n", e, m);
            wmtk_log_info("Calculated new last_found_sync_value as %" PRIu64
                          " due to min_sync_value having changed to %" PRIu64 "\n",
                          ctx->last_found_sync_value, ctx->minimum_sync_value);
        }
    }
    // 0 while nothing has been found yet, which release_reason treats as the start state.
    const uint64_t expected_next =
        ctx->last_found_sync_value != 0 ? ctx->last_found_sync_value + ctx->expected_sync_delta : 0;
    const uint64_t expected_next_us =
        ctx->last_found_sync_value_us != 0 ? ctx->last_found_sync_value_us + ctx->expected_sync_delta_us : 0;
    wmtk_log_debug("expected_next_sync_value=%" PRIu64 ", expected_next_sync_value_us=%" PRIu64
                   ", the_context->last_found_sync_value=%" PRIu64 "\n",
                   expected_next, expected_next_us, ctx->last_found_sync_value);
    // Estimated even on the second-generation path, which does not use it.
    const uint64_t now = wmtk_ctx_estimate_now_sync_value(ctx);
    if (v2) return wmtk_ctx_extract_next_sample_set_resample_linear_microseconds(ctx, n, expected_next_us);
    return wmtk_ctx_extract_next_sample_set_standard(ctx, checked_all_aps, n, expected_next, now);
}

int wmtk_ctx_extract_next_sample_set_standard(wmtk_context_t* the_context, bool checked_all_aps,
                                              uint32_t expectedNumberOfDevices, uint64_t expected_next_sync_value,
                                              uint64_t nowSyncValue) {
    WMTK_CHECK_NULL(the_context);
    wmtk_context_t* ctx = the_context;
    const uint32_t n =
        expectedNumberOfDevices < WMTK_MAX_SENSORS_PER_CONTEXT ? expectedNumberOfDevices : WMTK_MAX_SENSORS_PER_CONTEXT;
    QueueSurvey survey;
    // Lengths are taken before any late head is dropped, so the survey may count that head.
    int r = survey_queues(ctx, n, &survey);
    if (r != WMTK_OK) return r;
    uint64_t lowest = UINT64_MAX;
    r = drop_late_head_and_find_lowest(ctx, n, nowSyncValue, &lowest);
    if (r != WMTK_OK) return r;
    const SetCandidate candidate{
        survey,
        lowest,
        heads_at(ctx, n, lowest),
        expected_next_sync_value,
        nowSyncValue,
        nowSyncValue - static_cast<uint64_t>(ctx->max_data_delay_seconds) * kSyncCountsPerSecond};
    ReleaseReason reason = ReleaseReason::kWait;
    r = release_reason(ctx, n, candidate, checked_all_aps, &reason);
    if (r != WMTK_OK) return r;
    // Waiting returns WMTK_NO_MORE_DATA, which makes the main call refill and try again.
    if (reason == ReleaseReason::kWait) return WMTK_NO_MORE_DATA;
    // Logged whenever a queue is at capacity, even if an earlier rule already chose the release.
    if (survey.largest > WMTK_DISK_LL_MAX_ELEMENTS - 1) {
        wmtk_log_warning("Note: emiting data due to max_fifo_size(%u) >= MAX_SAMPLES_THAT_A_DEVICE_CAN_BUFFER(%u)\n",
                         survey.largest, WMTK_DISK_LL_MAX_ELEMENTS);
    }
    return take_set_at(ctx, n, lowest);
}

// Counts the sets and samples missing between the previous returned set and the current one, plus
// the sensors absent from the current row.
void wmtk_ctx_set_num_omitted_samples(wmtk_context_t* context) {
    if (context == nullptr) return;
    context->num_omitted_sample_sets = 0;
    const uint64_t last = context->last_returned_sample_list_sync_value;
    if (last == 0) return;
    int r = WMTK_OK;
    const uint32_t n = expected_sensors(context, &r);
    if (r != WMTK_OK) wmtk_log_error("Unable to get expected number of sensors, r = %d %s\n", r, wmtk_status_text(r));
    const uint64_t line = context->most_recent_list.sync_val_for_this_line;
    // The signed difference makes a set at or before the last one fall into the warning branch.
    const int64_t d = static_cast<int64_t>(line - last);
    const int64_t delta = context->expected_sync_delta;
    // Counting happens only once the last returned set is at or past the minimum sync value.
    const bool counting = context->minimum_sync_value <= last;
    if (delta != 0 && d >= delta) {
        const auto skipped = static_cast<uint32_t>(d / delta - 1);
        if (counting) {
            context->num_omitted_sample_sets = skipped;
            context->total_omitted_sample_sets += skipped;
            // Each skipped set counts every expected sensor as a missing sample.
            context->num_omitted_samples += skipped * n;
        }
    } else {
        wmtk_log_warning("Warning1: d < %u, this_line_sync=%" PRIu64 ", last_returned_sync=%" PRIu64 "\r\n",
                         context->expected_sync_delta, line, last);
        if (delta == 0) wmtk_log_error("ERROR: expected_sync_delta is zero\n");
    }
    uint32_t present = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (context->most_recent_list.data_records[i].sync_val64 != 0) ++present;
    if (counting) {
        context->num_omitted_samples += n - present;
        // Adds this call's total, skipped sets included, to the running total.
        context->total_omitted_samples += context->num_omitted_samples;
    }
}

// Produces the next correlated sample set. It may refill the queues first, tries extraction twice
// with a refill between the tries, and then updates the omitted-sample counters and the
// last-returned values.
int wmtk_ctx_get_next_access_point_record_list(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    dump_correlation_linked_lists(ctx);
    // The per-call outputs are reset so a failed call leaves no figures from the previous one.
    ctx->num_omitted_sample_sets = 0;
    ctx->num_omitted_samples = 0;
    ctx->more_data_available_flag = false;
    wmtk_init_sample_buffer_row(&ctx->most_recent_list);
    bool checked_all = false;
    // The refill happens only if more than kRefreshMs passed since the last refill began.
    int r = wmtk_ctx_check_correlation_fifos(ctx, kRefreshMs, &checked_all);
    if (r != WMTK_OK) return r;
    bool ready = false;
    for (int attempt = 0; attempt < kAttempts && !ready; ++attempt) {
        r = wmtk_ctx_extract_next_sample_set(context, checked_all);
        if (r == WMTK_OK) {
            // Once a full set has been returned, any released set is accepted here.
            if (ctx->has_returned_full_sample_set_flag) {
                ready = true;
            } else if (ctx->most_recent_list.is_full_flag) {
                // The very first set must be full; it counts no omitted set before it.
                ctx->has_returned_full_sample_set_flag = true;
                ctx->last_returned_sample_list_sync_value =
                    ctx->most_recent_list.sync_val_for_this_line - ctx->expected_sync_delta;
                ready = true;
            }
            continue;
        }
        if (r == WMTK_NO_MORE_DATA) {
            // The second attempt does not refill; it reports no data.
            if (attempt == kAttempts - 1) return WMTK_NO_MORE_DATA;
            const int p = wmtk_ctx_populate_correlation_fifos(ctx, &checked_all);
            // A refill that found nothing is tolerated and the loop retries anyway.
            if (p == WMTK_NO_MORE_DATA) {
                wmtk_log_warning(
                    "Got error status code from wmtk_ctx_populate_correlation_fifos(), re-looping %d, %s\n", p,
                    wmtk_status_text(p));
            } else if (p != WMTK_OK) {
                wmtk_log_error("Got error status code from wmtk_ctx_populate_correlation_fifos() as %d, %s\n", p,
                               wmtk_status_text(p));
                return p;
            }
            continue;
        }
        wmtk_log_error("Unknown error code from wmtk_extract_next_sample_set(), %d, %s\n", r, wmtk_status_text(r));
        return r;
    }
    ctx->has_returned_full_sample_set_flag = true;
    if (!ready) return WMTK_NO_MORE_DATA;
    const wmtk_device_sample_buffer_row_t& row = ctx->most_recent_list;
    // With WMTK_OMIT_RECORD only full rows are returned; otherwise a partial row is enough.
    const bool accepted =
        ctx->error_handling_behavior == WMTKE_EHB_OMIT_RECORD ? row.is_full_flag : row.is_partially_populated_flag;
    if (!accepted) return WMTK_NO_MORE_DATA;
    // Must run before last_returned_sample_list_sync_value is replaced, since it measures the gap
    // from the previous set.
    wmtk_ctx_set_num_omitted_samples(ctx);
    ctx->last_returned_sample_list_sync_value = row.sync_val_for_this_line;
    ctx->v2_last_returned_sample_list_sync_value = row.v2_sync_val_for_this_line;
    ++ctx->total_sample_lists_collected;
    return WMTK_OK;
}

}  // extern "C"
