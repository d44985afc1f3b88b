// Stream start: a clean start of the whole system before the first sample set. Second-generation
// access points get the host time and must report their mesh ready; the correlation queues, the
// access points' decoded records, packet queues and USB buffers are emptied; the queues fill for
// a second; then the queue heads are aligned: equal sync values on the first generation, within
// one output period on the second.
#include "context/wmtk_l3_ctx_sync.h"

#include <cinttypes>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_intake.h"
#include "context/wmtk_l3_v2_ctx.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_stream.h"
#include "foundation/wmtk_time.h"

namespace {

// The initial fill keeps refilling until more than this many milliseconds have passed since its
// first refill.
constexpr uint64_t kInitialFillMs = 1000;
// Pause between alignment passes, in microseconds, which is 50 ms.
constexpr uint64_t kPassPauseUs = 50'000;
// Pause between refills during the initial fill, which gives it about twenty refills.
constexpr uint64_t kFillPauseMs = 50;
// During alignment a timed refill happens at most once per this many milliseconds, on top of the
// refills that follow empty queues or drops.
constexpr uint64_t kPassRefillMs = 100;
// Upper bound on alignment passes. Running out returns WMTK_OK with synced still false, and the
// caller turns that into the sync error.
constexpr int kAlignmentPasses = 512;
// In exact mode the all-equal state must be seen on more than this many passes. Each earlier
// all-equal set is removed whole by the lowest-value step.
constexpr uint32_t kDiscardedEqualSets = 64;
// Readiness is polled this many times with kReadinessPauseMs between polls, so the pauses add up
// to about fifteen seconds.
constexpr int kReadinessPolls = 30;
constexpr uint64_t kReadinessPauseMs = 500;
// A failed synchronisation suggests lowering the maximum latency only when the configured latency
// is above this many seconds.
constexpr uint16_t kLatencyAdviceSeconds = 5;
// Number of queue heads the status dump prints for each sensor.
constexpr int kDumpedHeads = 10;
constexpr int64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
// Start value of the lowest-head scan, so that any peeked head lowers it. If it is still this
// value after the scan, no head was peeked.
constexpr uint64_t kNoHead = UINT64_MAX;

// Correlation queue of a sensor slot; the slot must be below WMTK_MAX_SENSORS_PER_CONTEXT.
wmtk_disk_ll_t* queue(wmtk_context_t* ctx, uint32_t slot) { return ctx->sensor_list[slot].sensor_sample_list_ptr; }
uint32_t device_id(const wmtk_context_t* ctx, uint32_t slot) {
    return ctx->sensor_list[slot].discovered_device_id_data.device_id;
}

bool is_v2(const wmtk_access_point_handle& ap) { return ap.ap_handle_version == WMTK_V2_HANDLE; }

// The clamp applies whatever the status, so callers' loops stay inside sensor_list. The status is
// still returned for the caller to check.
[[nodiscard]] int expected_sensors(wmtk_context_t* ctx, uint32_t* n) {
    const int r = wmtk_ctx_get_expected_number_of_sensors2(ctx, n);
    if (*n > WMTK_MAX_SENSORS_PER_CONTEXT) *n = WMTK_MAX_SENSORS_PER_CONTEXT;
    return r;
}

// One refill; "nothing taken" (WMTK_NO_MORE_DATA) is no failure here.
[[nodiscard]] int refill(wmtk_context_t* ctx) {
    bool checked_all = false;
    // The intake fills checked_all, but this step does not use it.
    const int r = wmtk_ctx_populate_correlation_fifos(ctx, &checked_all);
    return r == WMTK_NO_MORE_DATA ? WMTK_OK : r;
}

// A repeated synchronisation finds second-generation links still streaming: their frames would be
// read as replies to the text commands that follow, so streaming stops first.
[[nodiscard]] int stop_streaming_links(wmtk_context_t* ctx, uint32_t aps) {
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        // First-generation links and second-generation links that are not streaming are left as
        // they are.
        if (!is_v2(ap) || ap.monitor_v2_handle.is_streaming_flag == 0) continue;
        const int r = wmtk_v2_stop_streaming(&ap.monitor_v2_handle);
        if (r != WMTK_OK) {
            wmtk_log_error("Unable to stop streaming on AP %u before synchronising, %d %s\n", i, r,
                           wmtk_status_text(r));
            return r;
        }
    }
    return WMTK_OK;
}

// Steps before the reset: time, access point count, readiness, mesh tables.
[[nodiscard]] int prepare_access_points(wmtk_context_t* ctx, uint32_t aps) {
    // Order matters. Every second-generation access point first gets the host time, then each must
    // report the configured access point count, then all must report their mesh ready, and only
    // then are the mesh tables sent.
    for (uint32_t i = 0; i < aps; ++i) {
        if (!is_v2(ctx->ap_handle_list[i])) continue;
        const int r = wmtk_v2_set_time_now(&ctx->ap_handle_list[i].monitor_v2_handle);
        if (r != WMTK_OK) return r;
    }
    for (uint32_t i = 0; i < aps; ++i) {
        if (!is_v2(ctx->ap_handle_list[i])) continue;
        uint32_t expected = 0;
        const int r = wmtk_v2_get_uint32(&ctx->ap_handle_list[i].monitor_v2_handle, CONFIG_V2_NUMBER_OF_APS, &expected);
        if (r != WMTK_OK) return r;
        // Every second-generation access point must agree with this context on the number of
        // access points; one that disagrees stops the start.
        if (expected != ctx->num_configured_aps) {
            wmtk_log_error("Insufficient APs connected: aps_expected=%u, num_configured_aps=%u\n", expected,
                           ctx->num_configured_aps);
            return WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED;
        }
    }
    int r = wmtk_ctx_wait_till_aps_are_ready_to_stream(ctx);
    if (r != WMTK_OK) return r;
    return wmtk_ctx_v2_mesh_devices_cmd(ctx);
}

// Empties the queues and the access points' decoded records and resets the set bookkeeping.
[[nodiscard]] int reset_streaming_state(wmtk_context_t* ctx, uint32_t n) {
    // Cleared on every entry of the array, configured or not, before anything is emptied.
    // flush_access_points sets it again after each packet queue flush.
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) ap.has_flushed_data = false;
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_log_debug("Initing disk_ll for %u\n", device_id(ctx, i));
        // Reinitialising each expected sensor's queue with its device id discards whatever records
        // it held.
        const int r = wmtk_disk_ll_init(queue(ctx, i), device_id(ctx, i));
        if (r != WMTK_OK) {
            wmtk_log_error("Unable to initialize sample pointer list, %d\n", r);
            return r;
        }
        // Set to zero so that the first record after the reset is not measured against a value
        // from before it.
        ctx->sensor_list[i].discovered_device_id_data.last_received_data_sync_value = 0;
    }
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        // -1 at both ends marks the decoded record array as empty. The clock offset restarts from
        // zero until new records set it again.
        ap.data_array_end_idx = -1;
        ap.data_array_start_idx = -1;
        ap.sync_value_clock_modifier = 0;
    }
    // The set bookkeeping and the clock difference restart, and the omitted-sample and omitted-set
    // totals count from this start.
    ctx->last_returned_sample_list_sync_value = 0;
    ctx->last_found_sync_value = 0;
    ctx->last_found_sync_value_us = 0;
    ctx->total_omitted_samples = 0;
    ctx->total_omitted_sample_sets = 0;
    ctx->sync_time_delta_ms = 0;
    ctx->has_returned_full_sample_set_flag = false;
    return WMTK_OK;
}

// Per access point: structure sum and clock difference (second generation), packet queue flush and
// USB buffers.
[[nodiscard]] int flush_access_points(wmtk_context_t* ctx, uint32_t aps) {
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        int r = WMTK_OK;
        if (is_v2(ap)) {
            r = wmtk_v2_check_structure_sum(&ap.monitor_v2_handle);
            if (r != WMTK_OK) return r;
            // The context's clock difference is computed once, on access point 0, and only when it
            // is second generation. For the first generation it stays at the zero set by the
            // reset.
            if (i == 0) {
                r = wmtk_update_sync_time_delta_ms(ctx);
                if (r != WMTK_OK) return r;
            }
        }
        // Every access point copies the context's difference, so all configured access points
        // carry the same value.
        ap.sync_time_delta_ms = ctx->sync_time_delta_ms;
        wmtk_log_debug("Flushing packet FIFO for AP %d\n", static_cast<int>(i));
        r = wtmk_ap_flush_packet_fifo(&ap);
        if (r != WMTK_OK) return r;
        // Set only after this access point's packet queue has been flushed. A failing flush
        // returns with the flag still false.
        ap.has_flushed_data = true;
        wmtk_log_debug("Clearing USB buffer on AP %d\n", static_cast<int>(i));
        r = wmtk_ap_clear_usb_buffer(&ap);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Refills once at once, then every kFillPauseMs until more than kInitialFillMs have passed. The
// first failing refill ends the fill with its status.
[[nodiscard]] int initial_fill(wmtk_context_t* ctx) {
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    int r = refill(ctx);
    if (r != WMTK_OK) return r;
    while (wmtk_get_time_ms_64(nullptr) - start <= kInitialFillMs) {
        wmtk_msleep(kFillPauseMs);
        r = refill(ctx);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Head of a queue: 1 with the value, 0 when the queue is empty, else the length query's status
// negated. A failed peek counts as no head (`peeked` false).
struct Head {
    bool empty = true;
    bool peeked = false;
    uint64_t value = 0;
};
// The head is reset first, so on an error or an empty queue the caller sees it as empty and not
// peeked.
[[nodiscard]] int read_head(wmtk_context_t* ctx, uint32_t slot, Head* head) {
    *head = Head{};
    uint32_t length = 0;
    const int r = wmtk_disk_ll_get_current_length2(queue(ctx, slot), &length);
    if (r != WMTK_OK) return r;
    if (length == 0) return WMTK_OK;
    head->empty = false;
    wmtk_record_t record;
    // A failed peek on a non-empty queue leaves peeked false, so the scan ignores this queue for
    // lowest and highest.
    if (wmtk_disk_ll_peak_head(queue(ctx, slot), &record) == WMTK_OK) {
        head->peeked = true;
        head->value = record.sync_val64;
    }
    return WMTK_OK;
}

// Every dequeue failure is reported as WMTK_STATUS_ERROR, whatever status the queue returned.
[[nodiscard]] int dequeue_head(wmtk_context_t* ctx, uint32_t slot, wmtk_record_t* record) {
    if (wmtk_disk_ll_dequeue_head(queue(ctx, slot), record) != WMTK_OK) {
        wmtk_log_debug("ERROR: Unable to dequeue sensor sample, this should never happen\n");
        return WMTK_STATUS_ERROR;
    }
    return WMTK_OK;
}

// Interpolation mode: drops every head more than `window` below the highest head.
[[nodiscard]] int drop_far_heads(wmtk_context_t* ctx, uint32_t n, uint64_t highest, uint64_t window, bool* met_empty,
                                 bool* dropped) {
    // Each queue is trimmed from its head until the head is within the window of highest, is above
    // highest, cannot be peeked, or the queue runs empty. With highest 1000 and a window of 8, a
    // head of 990 is dropped but 993 is kept, since 1000 - 993 = 7.
    for (uint32_t i = 0; i < n; ++i) {
        for (;;) {
            Head head;
            const int r = read_head(ctx, i, &head);
            if (r != WMTK_OK) return r;
            if (head.empty) {
                *met_empty = true;
                break;
            }
            // If the scan stopped early with highest still 0, every head lies above it and nothing
            // is dropped.
            if (!head.peeked || highest < head.value || highest - head.value <= window) break;
            wmtk_record_t record;
            if (dequeue_head(ctx, i, &record) != WMTK_OK) return WMTK_STATUS_ERROR;
            *dropped = true;
        }
    }
    return WMTK_OK;
}

// Removes every head equal to the lowest. A sensor's last received value stays that of the last
// record the intake took: its queue still holds the records behind the removed head, so the next
// record follows that one, and the sync-step check and the link-quality age must measure from it.
[[nodiscard]] int remove_lowest(wmtk_context_t* ctx, uint32_t n, uint64_t lowest) {
    for (uint32_t i = 0; i < n; ++i) {
        Head head;
        const int r = read_head(ctx, i, &head);
        if (r != WMTK_OK) return r;
        // A queue whose head was not peeked, or whose head is above the lowest, keeps its head.
        // When no head was peeked, lowest is kNoHead and normally no head matches.
        if (!head.peeked || head.value != lowest) continue;
        wmtk_record_t record;
        if (dequeue_head(ctx, i, &record) != WMTK_OK) return WMTK_STATUS_ERROR;
        wmtk_log_debug("Removed lowest element on queue during head list sync: ID %u   %" PRIu64 "\n",
                       device_id(ctx, i), record.sync_val64);
    }
    return WMTK_OK;
}

// Closing step: structure sums, the host-minus-access-point clock difference from access point 0's
// clock model (in every configured access point too, since access point 0's next record copies its
// own value back into the context), and a fresh processing state for every sensor.
[[nodiscard]] int close_synchronisation(wmtk_context_t* ctx, uint32_t aps, uint32_t n) {
    for (uint32_t i = 0; i < aps; ++i) {
        if (!is_v2(ctx->ap_handle_list[i])) continue;
        const int r = wmtk_v2_check_structure_sum(&ctx->ap_handle_list[i].monitor_v2_handle);
        if (r != WMTK_OK) return r;
    }
    if (wmtk_ctx_generation(ctx) == WMTK_V2_HANDLE) {
        const int64_t modifier = ctx->ap_handle_list[0].sync_value_clock_modifier;
        // Converted from sync counts to milliseconds and negated, so a modifier worth one second
        // of counts gives -1000 ms.
        ctx->sync_time_delta_ms = -(modifier * 1000 / kSyncCountsPerSecond);
        for (uint32_t i = 0; i < aps; ++i) ctx->ap_handle_list[i].sync_time_delta_ms = ctx->sync_time_delta_ms;
    }
    // Each expected sensor treats its next record as a first sample.
    for (uint32_t i = 0; i < n; ++i) ctx->sensor_list[i].discovered_device_id_data.first_sample = true;
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_ctx_align_head_list(wmtk_context_t* the_context, uint32_t n, uint64_t window, bool exact_match, bool* synced) {
    WMTK_CHECK_NULL(the_context);
    WMTK_CHECK_NULL(synced);
    wmtk_context_t* ctx = the_context;
    // Clamped so that the heads array and the queue loops stay within capacity.
    if (n > WMTK_MAX_SENSORS_PER_CONTEXT) n = WMTK_MAX_SENSORS_PER_CONTEXT;
    *synced = false;
    uint32_t equal_passes = 0;
    uint64_t last_refill = wmtk_get_time_ms_64(nullptr);
    Head heads[WMTK_MAX_SENSORS_PER_CONTEXT];
    for (int pass = 0; pass < kAlignmentPasses; ++pass) {
        // Scan.
        uint64_t lowest = kNoHead;
        uint64_t highest = 0;
        bool met_empty = false;
        bool dropped = false;
        // Cleared on each pass so that, after an early break, the later entries read as empty
        // instead of keeping the previous pass's values.
        for (uint32_t i = 0; i < n; ++i) heads[i] = Head{};
        for (uint32_t i = 0; i < n; ++i) {
            int r = read_head(ctx, i, &heads[i]);
            if (r != WMTK_OK) return r;
            // One empty queue stops the scan, because alignment cannot decide anything until every
            // queue has a head.
            if (heads[i].empty) {
                met_empty = true;
                break;
            }
            // A head that was not peeked takes no part in lowest or highest.
            if (!heads[i].peeked) continue;
            if (heads[i].value < lowest) lowest = heads[i].value;
            if (heads[i].value > highest) highest = heads[i].value;
        }
        if (!exact_match) {
            const int r = drop_far_heads(ctx, n, highest, window, &met_empty, &dropped);
            if (r != WMTK_OK) return r;
        }
        // An empty queue or any dropped head means the heads are incomplete or have changed, so
        // the pass pauses, refills and starts over. Such passes still count toward the limit.
        if (met_empty || dropped) {
            wmtk_usleep(kPassPauseUs);
            const int r = refill(ctx);
            if (r != WMTK_OK) return r;
            continue;
        }
        // All heads count as equal only when every one was peeked at the lowest value.
        // equal_passes is never reset, so the equal passes need not be consecutive. Until the
        // limit is passed, an equal set falls through and remove_lowest discards all of its heads.
        if (exact_match) {
            uint32_t at_lowest = 0;
            for (uint32_t i = 0; i < n; ++i)
                if (heads[i].peeked && heads[i].value == lowest) ++at_lowest;
            if (at_lowest == n && ++equal_passes > kDiscardedEqualSets) {
                *synced = true;
                return WMTK_OK;
            }
        } else if (lowest != kNoHead && highest != 0 && highest >= lowest && highest - lowest <= window) {
            for (uint32_t i = 0; i < n; ++i)
                wmtk_log_debug("Sync List Synced: %u   %" PRIu64 "\n", device_id(ctx, i), heads[i].value);
            *synced = true;
            return WMTK_OK;
        } else if (lowest != kNoHead && highest >= lowest) {
            wmtk_log_debug("Sync head list min_max_delta = %" PRIu64 ", interpolation_min_max_delta=%" PRIu64 "\n",
                           highest - lowest, window);
        }
        // Removing the lowest heads lets the lagging queues move on to their next record on each
        // pass.
        int r = remove_lowest(ctx, n, lowest);
        if (r != WMTK_OK) return r;
        wmtk_usleep(kPassPauseUs);
        // Refills are spaced by elapsed time, not by pass, so with the 50 ms pause per pass a
        // refill comes only every few passes.
        if (wmtk_get_time_ms_64(nullptr) - last_refill > kPassRefillMs) {
            r = refill(ctx);
            if (r != WMTK_OK) return r;
            last_refill = wmtk_get_time_ms_64(nullptr);
        }
    }
    return WMTK_OK;
}

// The steps run in a fixed order, and the first one that fails returns its status: stop streaming,
// prepare the access points, read the sensor count, reset state, flush the access points, fill the
// queues, align the heads, close. Closing runs even when the heads did not align.
int wmtk_ctx_sync_record_list_head(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    wmtk_log_debug("running wmtk_sync_record_list_head()\n");
    // Logging only.
    (void)wmtk_log_context(context, WMTK_LL_INFO);
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    wmtk_log_debug("max_data_delay_seconds = %u\n", static_cast<unsigned>(ctx->max_data_delay_seconds));

    int r = stop_streaming_links(ctx, aps);
    if (r != WMTK_OK) return r;
    r = prepare_access_points(ctx, aps);
    if (r != WMTK_OK) return r;
    uint32_t n = 0;
    r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) return r;
    r = reset_streaming_state(ctx, n);
    if (r != WMTK_OK) return r;
    r = flush_access_points(ctx, aps);
    if (r != WMTK_OK) return r;
    r = initial_fill(ctx);
    if (r != WMTK_OK) return r;

    // First-generation (and lower) contexts use exact matching. The others align within one output
    // period of slot 0's sensor.
    const bool exact_match = wmtk_ctx_generation(ctx) <= WMTK_V1_HANDLE;
    uint64_t window = 0;
    if (!exact_match) {
        const uint32_t rate = ctx->sensor_list[0].discovered_device_id_data.v2_output_rate;
        if (rate == 0) {
            wmtk_log_error("ERROR Output rate is 0 in non-exact match mode\n");
            return WMTK_INITIALIZATION_ERROR;
        }
        // One output period in microseconds, converted to access point units. A rate of 250 gives
        // 1000000 / 250 = 4000 µs before the conversion.
        window = wmtk_epoch_microsecond_to_epoch_access_point(1000000u / rate);
    }
    wmtk_log_debug("Exact match mode = %u, interpolation_min_max_delta = %" PRIu64 "\n", exact_match ? 1u : 0u, window);
    bool synced = false;
    r = wmtk_ctx_align_head_list(ctx, n, window, exact_match, &synced);
    if (r != WMTK_OK) return r;

    // Runs whether or not alignment succeeded, so either way the sensors restart at their first
    // sample and the clock differences are set.
    r = close_synchronisation(ctx, aps, n);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("done with wmtk_sync_record_list_head()\n");
    // Logging only.
    (void)wmtk_log_context(context, WMTK_LL_DEBUG);
    const uint64_t took = wmtk_get_time_ms_64(nullptr) - start;
    if (synced) {
        wmtk_log_debug("Successfully synced record head list, took %" PRIu64 "ms\r\n", took);
        return WMTK_OK;
    }
    // On failure the device ids and the first queue heads are dumped before the error is returned.
    wmtk_ctx_print_devices_and_correlation_fifo_status(ctx);
    wmtk_log_error("Failed to synced record head list, took %" PRIu64 "ms\r\n", took);
    wmtk_log_error("Exact match mode = %u, interpolation_min_max_delta = %" PRIu64 "\n", exact_match ? 1u : 0u, window);
    if (ctx->max_data_delay_seconds > kLatencyAdviceSeconds) {
        wmtk_log_error(
            "Max latency is set to %u seconds, consider setting this lower to facilitate head list "
            "synchronization.\r\n",
            static_cast<unsigned>(ctx->max_data_delay_seconds));
    }
    return WMTK_UNABLE_TO_SYNC_RECORD_HEAD_LIST_ERROR;
}

// Only WMTK_AP_NOT_READY_TO_STREAM is retried; any other error returns at once. After the last
// poll the not-ready status is returned.
int wmtk_ctx_wait_till_aps_are_ready_to_stream(wmtk_context_t* the_context) {
    for (int poll = 0; poll < kReadinessPolls; ++poll) {
        wmtk_log_debug("Checking all APs to make sure they are ready to stream before initiating...\r\n");
        const int r = wmtk_ctx_v2_mesh_data_ready(the_context);
        if (r == WMTK_OK) return WMTK_OK;
        if (r != WMTK_AP_NOT_READY_TO_STREAM) return r;
        wmtk_msleep(kReadinessPauseMs);
    }
    return WMTK_AP_NOT_READY_TO_STREAM;
}

// Checks every entry of the access point array, not only the configured ones, and skips
// first-generation entries. The first access point that is not ready ends the check.
int wmtk_ctx_v2_mesh_data_ready(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        if (!is_v2(ap)) continue;
        uint32_t ready = 0;
        const int r = wmtk_v2_mesh_data_ready(&ap.monitor_v2_handle, &ready);
        if (r != WMTK_OK) return r;
        if (ready == 0) return WMTK_AP_NOT_READY_TO_STREAM;
    }
    return WMTK_OK;
}

// A null context prints nothing. A failing sensor count is logged, and the dump continues with the
// clamped count.
void wmtk_ctx_print_devices_and_correlation_fifo_status(wmtk_context_t* the_context) {
    if (the_context == nullptr) return;
    wmtk_context_t* ctx = the_context;
    uint32_t n = 0;
    const int r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) wmtk_log_error("Unable to get expected number of sensors, r = %d %s\n", r, wmtk_status_text(r));
    wmtk_log_debug("Device IDs: ");
    for (uint32_t i = 0; i < n; ++i) wmtk_log_debug2("%u, ", device_id(ctx, i));
    wmtk_log_debug2("\n");
    const uint64_t now = wmtk_ctx_estimate_now_sync_value(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_disk_ll_t* ll = queue(ctx, i);
        const int available = wmtk_disk_ll_get_available(ll);
        wmtk_log_debug("FIFO %d avail = %d, device ID=%u\n", static_cast<int>(i), available, device_id(ctx, i));
        if (available <= 0 || ll == nullptr) continue;
        // At most kDumpedHeads heads per queue are printed, each with its age against the
        // estimated current sync value. A failed peek is logged and the next index is tried.
        for (int j = 0; j < kDumpedHeads && j < ll->current_length; ++j) {
            wmtk_record_t record;
            const int p = wmtk_disk_ll_peak_head_n(ll, &record, j);
            if (p != WMTK_OK) {
                wmtk_log_error("Unable to peak head on FIFO %d, error = %d %s...\n", static_cast<int>(i), p,
                               wmtk_status_text(p));
                continue;
            }
            wmtk_log_debug("Sync value %d for device is %" PRIu64 ", now_age=%" PRIu64 "\n", j, record.sync_val64,
                           now - record.sync_val64);
        }
    }
}

// The first generation passes the host-domain minimum straight to every configured access point.
// The second generation first moves it onto access point 0's microsecond timeline. In both cases
// the context stores the host-domain value.
int wmtk_ctx_set_minimum_sync_value(wmtk_ctx_t context, uint64_t minimum_sync_value) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    wmtk_log_debug("Setting context minimum_sync_value to %" PRIu64 "\n", minimum_sync_value);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    if (wmtk_ctx_generation(ctx) == WMTK_V2_HANDLE) {
        const uint64_t a = wmtk_ap_estimate_now_sync_value_v2(&ctx->ap_handle_list[0]);
        const uint64_t h = wmtk_get_now_sync_value_host();
        wmtk_log_debug("now_sync_value_v2_us=%" PRIu64 ", v1_now_sync_value=%" PRIu64 "\n", a, h);
        // How far the minimum lies behind the host's current sync value, in sync counts; the value
        // is negative when the minimum lies in the future.
        const auto d_counts = static_cast<int64_t>(h - minimum_sync_value);
        uint64_t m = 0;
        if (d_counts >= 0) {
            const uint64_t d = wmtk_epoch_access_point_to_epoch_microsecond2(static_cast<uint64_t>(d_counts));
            wmtk_log_debug("ap_microsecond_sync_value_delta_us=%" PRIu64 "\n", d);
            // The same distance is subtracted from access point 0's estimated now and floored at
            // zero. With a = 10000 µs and d = 3000 µs the result is 7000; with d = 12000 µs it is
            // 0.
            m = d > a ? 0 : a - d;
        } else {
            // A minimum in the future is placed that far beyond access point 0's now.
            const uint64_t d = wmtk_epoch_access_point_to_epoch_microsecond2(0u - static_cast<uint64_t>(d_counts));
            wmtk_log_debug("neg_ap_microsecond_sync_value_delta_us=%" PRIu64 "\n", d);
            m = a + d;
        }
        wmtk_log_debug("v1_sync_value_delta=%" PRId64 "\n", d_counts);
        wmtk_log_debug("v2_new_min_sync_val=%" PRIu64 "\n", m);
        for (uint32_t i = 0; i < aps; ++i) {
            // Each configured access point gets the same translated minimum, with 0 as the second
            // argument. The first failure returns without storing the context's minimum.
            const int r = wtmk_ap_set_minimum_sync_value3(&ctx->ap_handle_list[i], 0, m);
            if (r != WMTK_OK) return r;
        }
    } else {
        for (uint32_t i = 0; i < aps; ++i) {
            const int r = wtmk_ap_set_minimum_sync_value(&ctx->ap_handle_list[i], minimum_sync_value);
            if (r != WMTK_OK) return r;
        }
    }
    ctx->minimum_sync_value = minimum_sync_value;
    return WMTK_OK;
}

}  // extern "C"
