// Single records out of the correlation queues (in sync order, compensated; or raw in slot
// order), the purge that drains the queues while keeping the sensors' filters current, and the
// side streams of the access points: button events, external synchronisation events and ranging
// samples, popped access point by access point.
#include <cstdint>
#include <ctime>

#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_intake.h"
#include "context/wmtk_l3_ctx_sets.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "device/wmtk_ap_stream.h"
#include "foundation/wmtk_record.h"

namespace {

// The refresh interval given to the correlation check when transfers from the access points are
// allowed.
constexpr uint64_t kSyncOrderRefreshMs = 40;  // refill before a sync-ordered record after this long
// The largest possible interval, given in place of the 40 ms when the caller forbids transfers
// from the access points.
constexpr uint64_t kNeverRefresh = UINT64_MAX;
// Raw extraction scans the queues at most twice: once as they stand, then once after a single
// population of the correlation queues.
constexpr int kRawPasses = 2;

// No bounds check here. Every caller passes an index below the count clamped by expected_sensors.
wmtk_disk_ll_t* queue(wmtk_context_t* ctx, uint32_t slot) { return ctx->sensor_list[slot].sensor_sample_list_ptr; }

// The number of expected sensors, never more than the context's slots.
[[nodiscard]] int expected_sensors(wmtk_context_t* ctx, uint32_t* n) {
    // The clamp runs even when the call fails, so *n is read whatever r holds. Every caller
    // therefore starts n at 0.
    const int r = wmtk_ctx_get_expected_number_of_sensors2(ctx, n);
    if (*n > WMTK_MAX_SENSORS_PER_CONTEXT) *n = WMTK_MAX_SENSORS_PER_CONTEXT;
    return r;
}

[[nodiscard]] int queue_length(wmtk_context_t* ctx, uint32_t slot, uint32_t* length) {
    *length = 0;
    // The length is zeroed first so that a failing call leaves 0, not a stale value.
    return wmtk_disk_ll_get_current_length2(queue(ctx, slot), length);
}

// Takes the entry at the read index of a ring (write index `head`, read index `tail`) into `dest`.
// False when the ring is empty. Indices outside the ring (a damaged context image) empty it.
template <typename T, int32_t N>
bool pop_ring(T (&ring)[N], int32_t& head, int32_t& tail, T* dest, const char* name) {
    // Checked before any access. Example: with N 8, a head of 9 or a tail of -1 resets both
    // indices to 0 and reports the ring empty.
    if (head < 0 || head >= N || tail < 0 || tail >= N) {
        wmtk_log_error("The %s ring's indices (%d, %d) lie outside its %d entries; emptying it\n", name, head, tail,
                       static_cast<int>(N));
        head = 0;
        tail = 0;
        return false;
    }
    if (head == tail) return false;
    *dest = ring[tail];
    // Wraps at N: a tail of 7 in an 8-entry ring moves to 0.
    tail = (tail + 1) % N;
    return true;
}

// The oldest event of the first configured access point whose ring (one of the handle's event
// rings, named by its members) holds one.
template <typename T, int32_t N>
[[nodiscard]] int pop_first_event(wmtk_context_t* ctx, T (wmtk_access_point_handle::*ring)[N],
                                  int32_t wmtk_access_point_handle::*head, int32_t wmtk_access_point_handle::*tail,
                                  T* dest, const char* name) {
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    // Access points are tried in index order, so a later access point's events wait until every
    // earlier ring is empty. Events are not merged by time across access points.
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        if (pop_ring(ap.*ring, ap.*head, ap.*tail, dest, name)) return WMTK_OK;
    }
    return WMTK_NO_MORE_DATA;
}

}  // namespace

extern "C" {

int wmtk_ctx_get_next_record(wmtk_ctx_t context, wmtk_record_t* dest) {
    // The default form allows transfers, so the 40 ms refresh applies.
    return wmtk_ctx_get_next_record2(context, dest, true);
}

int wmtk_ctx_get_next_record2(wmtk_ctx_t context, wmtk_record_t* dest, bool allow_ap_transfer_flag) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    uint32_t n = 0;
    int r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) return r;
    bool checked_all = false;
    // Lets the correlation queues be refreshed before one is chosen.
    r = wmtk_ctx_check_correlation_fifos(ctx, allow_ap_transfer_flag ? kSyncOrderRefreshMs : kNeverRefresh,
                                         &checked_all);
    if (r != WMTK_OK) return r;
    uint64_t lowest = wmtk_ctx_get_lowest_sync_value_on_lists(ctx);
    // UINT64_MAX is taken as no record on any queue. One population is tried, and if the lowest
    // value is still UINT64_MAX there is nothing to return.
    if (lowest == UINT64_MAX) {
        r = wmtk_ctx_populate_correlation_fifos(ctx, &checked_all);
        if (r != WMTK_OK) {
            wmtk_log_debug("error on population of correlation fifos...\n");
            return r;
        }
        lowest = wmtk_ctx_get_lowest_sync_value_on_lists(ctx);
        if (lowest == UINT64_MAX) return WMTK_NO_MORE_DATA;
    }
    // Only heads are compared. The first slot whose head carries the lowest sync value wins, so
    // equal values on several sensors are given out in slot order over following calls.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        r = queue_length(ctx, i, &length);
        if (r != WMTK_OK) return r;
        if (length == 0) continue;
        wmtk_record_t head;
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) != WMTK_OK) {
            wmtk_log_error("ERROR: Unable to peak fifo head, this should never happen.\n");
            return WMTK_STATUS_ERROR;
        }
        if (head.sync_val64 != lowest) continue;
        r = wmtk_disk_ll_dequeue_head(queue(ctx, i), dest);
        if (r != WMTK_OK) return r;
        // The record has already left the queue, so if compensation fails the record is lost to
        // later calls.
        return wmtk_ctx_apply_compensation_internal(ctx, dest, static_cast<int>(i));
    }
    return WMTK_NO_MORE_DATA;
}

// Gives raw records: no sync ordering and no compensation, the first non-empty queue in slot
// order.
int wmtk_ctx_extract_next_sample(wmtk_ctx_t context, wmtk_record_t* dest_record) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest_record);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    uint32_t n = 0;
    int r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) return r;
    if (n == 0) {
        wmtk_log_error("ERROR: expectedNumberOfDevices = %d in %s\n", 0, "wmtk_ctx_extract_next_sample");
        return WMTK_NOT_FOUND;
    }
    for (int pass = 0; pass < kRawPasses; ++pass) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t length = 0;
            r = queue_length(ctx, i, &length);
            if (r != WMTK_OK) return r;
            if (length == 0) continue;
            // Any failure of the dequeue is reported as WMTK_STATUS_ERROR, whatever code it gave.
            if (wmtk_disk_ll_dequeue_head(queue(ctx, i), dest_record) != WMTK_OK) {
                wmtk_log_error("ERROR: got non-zero return code from ll_dequeue for sensor idx %d\n",
                               static_cast<int>(i));
                return WMTK_STATUS_ERROR;
            }
            return WMTK_OK;
        }
        // Population happens only after a first pass finds every queue empty. Example: all queues
        // empty, population fills slot 2, and the second pass returns slot 2's head.
        if (pass == 0) {
            bool checked_all = false;
            r = wmtk_ctx_populate_correlation_fifos(ctx, &checked_all);
            if (r != WMTK_OK) {
                wmtk_log_error("Failed to populate correlation fifos\n");
                return r;
            }
        }
    }
    return WMTK_NO_MORE_DATA;
}

// Each queue is drained to its newest record. The older records still pass through compensation,
// which keeps each sensor's processing state advancing past them.
int wmtk_ctx_purge_older_samples(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    uint32_t n = 0;
    int r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) return r;
    for (uint32_t i = 0; i < n; ++i) {
        bool kept = false;
        wmtk_record_t newest;
        for (;;) {
            uint32_t length = 0;
            r = queue_length(ctx, i, &length);
            if (r != WMTK_OK) return r;
            if (length == 0) break;
            wmtk_record_t record;
            r = wmtk_disk_ll_dequeue_head(queue(ctx, i), &record);
            if (r != WMTK_OK) return r;
            // The length was read before this dequeue, so a length of 1 marks the last record.
            // Example: 3 queued gives two compensated and the third kept.
            if (length == 1) {
                newest = record;
                kept = true;
                continue;
            }
            r = wmtk_ctx_apply_compensation_internal(ctx, &record, static_cast<int>(i));
            if (r != WMTK_OK) return r;
        }
        if (kept) {
            // The kept record is put back through the ordered insert rather than being appended.
            r = wmtk_disk_ll_insert_in_order(queue(ctx, i), &newest);
            if (r != WMTK_OK) return r;
        }
    }
    return WMTK_OK;
}

int32_t wmtk_ctx_is_more_data_immediately_available(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    uint32_t n = 0;
    int r = expected_sensors(ctx, &n);
    if (r != WMTK_OK) return r;
    // Answers 1 only when every expected queue has a head and all heads share one sync value.
    // Example: heads 500, 500, 500 give 1; 500, 501 give 0. With no expected sensors the loop
    // never runs and the answer is 1.
    bool have_reference = false;
    uint64_t reference = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        r = queue_length(ctx, i, &length);
        if (r != WMTK_OK) return r;
        if (length == 0) return 0;
        wmtk_record_t head;
        if (wmtk_disk_ll_peak_head(queue(ctx, i), &head) != WMTK_OK) {
            wmtk_log_error("ERROR: Unable to peak fifo head, this should never happen...\n");
            return WMTK_STATUS_ERROR;
        }
        if (!have_reference) {
            // A head of UINT64_MAX cannot become the reference, so a later slot sets it. Once a
            // reference is set, such a head counts as different.
            if (head.sync_val64 != UINT64_MAX) {
                reference = head.sync_val64;
                have_reference = true;
            }
        } else if (head.sync_val64 != reference) {
            return 0;
        }
    }
    return 1;
}

int wmtk_ctx_get_next_button_event(wmtk_ctx_t context, wmtk_button_data_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    // Names the button ring and its indices through member pointers, so the same pop serves every
    // event ring.
    return pop_first_event(static_cast<wmtk_context_t*>(context), &wmtk_access_point_handle::button_data_array,
                           &wmtk_access_point_handle::button_data_array_head,
                           &wmtk_access_point_handle::button_data_array_tail, dest, "button event");
}

int wmtk_ctx_get_next_synchronization_event(wmtk_ctx_t context, wmtk_external_sync_data_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    // The same pop over the external synchronisation ring.
    return pop_first_event(static_cast<wmtk_context_t*>(context), &wmtk_access_point_handle::sync_data_array,
                           &wmtk_access_point_handle::sync_data_array_head,
                           &wmtk_access_point_handle::sync_data_array_tail, dest, "external sync event");
}

int wmtk_ctx_get_next_ranging_record(wmtk_ctx_t context, wmtk_ranging_sample_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = wmtk_ap_get_next_ranging_record(&ctx->ap_handle_list[i], dest);
        // Any status other than WMTK_NO_MORE_DATA, errors included, ends the scan at this access
        // point.
        if (r != WMTK_NO_MORE_DATA) return r;
    }
    return WMTK_NO_MORE_DATA;
}

time_t wmtk_ctx_get_last_received_timestamp_for_device(wmtk_ctx_t context, uint32_t device_id) {
    // A null context is logged and answered with -WMTK_NULL_PARAMETER_ERROR. An unregistered
    // context is answered with -WMTK_INVALID_CONTEXT_HANDLE.
    WMTK_CTX_CHECK_FIGURE_LOGGED(context, -WMTK_NULL_PARAMETER_ERROR);
    // Id 0 answers 0 without a scan. 0 is also the answer for an id no slot holds.
    if (device_id == 0) return 0;
    const auto* ctx = static_cast<const wmtk_context_t*>(context);
    // Scans every slot of sensor_list, not just the expected count, and the first matching slot
    // answers.
    for (const per_device_info_t& slot : ctx->sensor_list)
        if (slot.discovered_device_id_data.device_id == device_id)
            return static_cast<time_t>(slot.discovered_device_id_data.last_received_data_timestamp);
    return 0;
}

}  // extern "C"
