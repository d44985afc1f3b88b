// Record intake into the correlation queues.
#include "context/wmtk_l3_ctx_intake.h"

#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_usb.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_ring_buffer.h"
#include "foundation/wmtk_time.h"

namespace {

// Upper bound on iterations of one refill loop, so a single refill takes at most this many
// records; it equals the queue capacity.
constexpr uint32_t kIterationCap = WMTK_DISK_LL_MAX_ELEMENTS;
// Spread, in sync counts, between the highest and lowest last-received values at or above which
// the preload pass skips the leading access point.
constexpr uint64_t kPreloadSkipSpread = 5000;
// Ring length used both to wrap the event tail and to cap one drain at a single lap of the ring.
constexpr int32_t kEventRingSize = WMTK_AP_VESK_EVENT_ARRAY_LENGTH;
constexpr uint32_t kRetryHistory = WMTK_RETRY_COUNT_HISTORY_LENGTH;
// opt_select value meaning optional_data carries the sensor's sample count.
constexpr uint8_t kOptSelectSamples = 4;
// opt_select value meaning optional_data carries a sum of temperature readings, handled by
// temperature_from_sum.
constexpr uint8_t kOptSelectTempSum = 5;
// Sentinel for "no access point skipped"; it is also what last_skipped_ap_idx holds after a pass
// that skipped none.
constexpr uint32_t kNoSkippedAp = 0xFFFFFFFFu;

// The first slot holding `id` (non-zero), or -1.
int slot_of(const wmtk_context_t* ctx, uint32_t id) {
    // Zero is rejected up front, so it can never match a slot whose device id is zero.
    if (id == 0) return -1;
    // Scans every slot, not only the expected ones; with duplicate ids the lowest slot wins.
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i)
        if (ctx->sensor_list[i].discovered_device_id_data.device_id == id) return i;
    return -1;
}

// Keeps each sensor's last synchronisation event from the access point's event ring.
void drain_events(wmtk_context_t* ctx, wmtk_access_point_handle* ap) {
    // The tail is worked on locally and stored once at the end, so the handle only ever sees the
    // final position.
    int32_t tail = ap->vesk_event_data_array_tail;
    const int32_t head = ap->vesk_event_data_array_head;
    // The guard bounds the loop to one lap even when head is out of range and tail can never equal
    // it.
    for (int guard = 0; tail != head && guard < kEventRingSize; ++guard) {
        if (tail < 0 || tail >= kEventRingSize) tail = 0;  // a corrupt index restarts the ring
        const wmtk_vesk_event_packet_t event = ap->vesk_event_packet_data_array[tail];
        // Wraps the index, e.g. with a ring of 8 a tail of 7 becomes 0.
        tail = (tail + 1) % kEventRingSize;
        // Non-sync events are consumed and discarded: the tail has already moved past them.
        if (event.event_id != WMTK_EVENT_TYPE_SYNC) continue;
        const int s = slot_of(ctx, event.device_id);
        // Events for devices without a slot are dropped, and a later sync event for the same
        // device overwrites an earlier one, so only the newest survives the drain.
        if (s >= 0) ctx->sensor_list[s].discovered_device_id_data.last_sync_event_received = event;
    }
    // Storing the tail marks every event read in this pass as consumed, including skipped ones.
    ap->vesk_event_data_array_tail = tail;
}

// Temperature from a sum of readings in the optional data.
void temperature_from_sum(per_device_info_t& slot, wmtk_record_t* record) {
    const wmtk_device_info_t& info = slot.sensor_handle.device_info;
    const uint32_t count = slot.discovered_device_id_data.last_received_sample_count;
    const uint32_t sum = record->optional_data;
    // A count of zero means no sample count has arrived yet (see the opt_select branch in the
    // record reader), so the samples per block are derived from the enabled channels instead.
    if (count == 0) {
        uint32_t channels = 0;
        if (info.accelerometer_enabled_flag) channels += 3;
        if (info.gyroscope_enabled_flag) channels += 3;
        if (info.magnetometer_enabled_flag) channels += 4;
        uint32_t per_block = 24;
        if (channels != 0) {
            // Example: accelerometer, gyroscope and magnetometer enabled give 3+3+4 = 10 channels,
            // so per_block = 240 / 10 = 24.
            per_block = 240 / channels;
        } else {
            wmtk_log_warning("Warning: samples per block could not be calculated because channelCount == 0\n");
        }
        // Continuing the example, a decimation factor of 2 gives divisor 48, and a sum of 1200
        // gives a temperature of 25.0.
        const uint32_t divisor = per_block * info.decimation_factor;
        // A zero decimation factor makes the divisor zero; the record is left unchanged rather
        // than divided by zero.
        if (divisor == 0) {
            wmtk_log_warning("Temperature sum of sensor %u left out: its decimation factor is 0\n", info.device_id);
            return;
        }
        record->temperature = static_cast<double>(sum) / static_cast<double>(divisor);
        wmtk_log_debug("Did not recieve sample count over wireless, assuming default for enabled sensors\n");
        return;
    }
    // With a reported count the divisor is decimation times count, e.g. 4 x 10 = 40, so a sum of
    // 1000 gives 25.0.
    const uint32_t divisor = info.decimation_factor * count;
    if (divisor == 0) {
        wmtk_log_warning("Temperature sum of sensor %u left out: its decimation factor is 0\n", info.device_id);
        return;
    }
    const double q = static_cast<double>(sum) / static_cast<double>(divisor);
    // The temperature and its populated flag are set only for a non-zero quotient on protocol
    // version 0; otherwise the record keeps whatever it had.
    if (q != 0.0 && info.protocol_version == 0) {
        record->temperature = q;
        record->temperature_isPopulated = true;
    }
}

// Logs, without changing any state, when the step between this record's sync value and the
// sensor's previous one is not the expected step; it must run before the previous value is
// overwritten.
void check_sync_step(const wmtk_context_t* ctx, const per_device_info_t& slot, const wmtk_record_t& record,
                     uint32_t ap_index) {
    const wmtk_device_state_data_t& state = slot.discovered_device_id_data;
    const uint64_t last = state.last_received_data_sync_value;
    // A zero previous value means this is the sensor's first record, so there is nothing to
    // compare.
    if (last == 0) return;
    uint32_t step = ctx->expected_sync_delta;
    // Falls back to a step derived from the sensor's output rate when the context has none; if
    // both are zero the step stays 0.
    if (step == 0 && state.v2_output_rate != 0) step = WMTK_SYNC_COUNTS_PER_SECOND / state.v2_output_rate;
    // The unsigned difference is reinterpreted as signed, so a record that goes backwards shows a
    // negative delta instead of a huge one.
    const int64_t d = static_cast<int64_t>(record.sync_val64 - last);
    // A step or one more is accepted, e.g. with step 100 a delta of 100 or 101 is silent while 99
    // or 200 is logged.
    if (d == static_cast<int64_t>(step) || d == static_cast<int64_t>(step) + 1) return;
    wmtk_log_warning(
        "ERROR: SYNC DELTA: id=%u, Last received sync value: %" PRId64 " (low32=%u)   current sync value: %" PRId64
        "(low32=%u)   AP number %u, delta=%" PRId64 ", expected_delta=%u\n",
        state.device_id, static_cast<int64_t>(last), static_cast<uint32_t>(last),
        static_cast<int64_t>(record.sync_val64), static_cast<uint32_t>(record.sync_val64), ap_index, d, step);
}

// The access point to read next: the one whose next record is lowest (the higher index on ties),
// else the first one that has not had its transfer yet; -1 when neither exists.
int next_access_point(wmtk_context_t* ctx, uint32_t aps, const bool* permission) {
    int candidate = -1;
    uint64_t lowest = UINT64_MAX;
    for (uint32_t i = 0; i < aps; ++i) {
        uint64_t next = 0;
        // Access points without a peekable record are ignored, and `<=` lets the later index win
        // ties, e.g. next values 500, 300, 300 pick index 2.
        if (wmtk_ap_peek_next_sync_value(&ctx->ap_handle_list[i], &next) == WMTK_OK && next <= lowest) {
            lowest = next;
            candidate = static_cast<int>(i);
        }
    }
    // Only when no record is peekable does the first access point that still has its transfer
    // permission get picked, so it can fetch new data.
    for (uint32_t i = 0; i < aps && candidate < 0; ++i)
        if (permission[i]) candidate = static_cast<int>(i);
    return candidate;
}

// A refill stops as soon as one expected queue is full.
bool every_queue_has_room(wmtk_context_t* ctx, uint32_t n) {
    // Only the first n (expected) slots are checked; an available count below 1 means that queue
    // is full.
    for (uint32_t i = 0; i < n; ++i)
        if (wmtk_disk_ll_get_available(ctx->sensor_list[i].sensor_sample_list_ptr) < 1) return false;
    return true;
}

// Files a record in its sensor's queue, in sync order. A record the queue cannot take is lost:
// the refill stops and reports it.
[[nodiscard]] int queue_record(wmtk_context_t* ctx, const wmtk_record_t* record) {
    const uint32_t id = record->device_info_serial_number;
    if (id == 0)
        wmtk_log_error("Got device serial number with zero value, ret = %d, %s\n", WMTK_OK, wmtk_status_text(WMTK_OK));
    // A zero or unknown serial number finds no slot and ends in WMTK_NO_CORRELATION_FIFO.
    const int s = slot_of(ctx, id);
    if (s < 0) {
        wmtk_log_error("failed to find correlation fifo for sensor value, id=%u, pipe=%u\n", id,
                       static_cast<unsigned>(record->nRF_pipe));
        return WMTK_NO_CORRELATION_FIFO;
    }
    // Logs a non-finite value; nothing is decided on it here.
    (void)wmtk_check_finite_record_log(record, "data");
    per_device_info_t& slot = ctx->sensor_list[s];
    // The insert keeps each queue sorted by sync value; its failing status is passed back
    // unchanged.
    const int r = wmtk_disk_ll_insert_in_order(slot.sensor_sample_list_ptr, record);
    if (r != WMTK_OK) {
        wmtk_log_error("ERROR: Unable to enqueue sample into correlation fifo, %d, '%s'\n", r, wmtk_status_text(r));
        return r;
    }
    // The per-sensor received count moves only for records that were actually queued.
    ++slot.total_samples_received;
    return WMTK_OK;
}

// Flushes, in index order, the packet queue of every configured access point that has not been
// flushed since streaming (re)started, before a refill reads from any of them. The read pass takes
// every access point's stream at once: one read first and flushed later, at its first record,
// would lose the samples it received in between, a hole in its stream after the samples already
// read.
[[nodiscard]] int flush_unflushed_access_points(wmtk_context_t* ctx, uint32_t aps) {
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        // Access points already flushed are left alone, so repeated calls cost nothing once all
        // are flushed.
        if (ap.has_flushed_data) continue;
        const int r = wtmk_ap_flush_packet_fifo(&ap);
        if (r != WMTK_OK) return r;
        // The flag is set only after a successful flush, so a failed access point is tried again
        // on the next call while earlier ones stay flushed.
        ap.has_flushed_data = true;
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

// Reads one record from the given access point, resolves its sensor slot and updates that sensor's
// bookkeeping; the refill loop calls it once per record.
int wmtk_ctx_get_next_access_point_record(wmtk_ctx_t context, wmtk_record_t* data, int apIndexNumber,
                                          bool allow_ap_transfer_flag) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(data);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    // The index is checked against the configured count before it is used to index the handle
    // list.
    if (apIndexNumber < 0 || static_cast<uint32_t>(apIndexNumber) >= wmtk_ctx_configured_aps(ctx)) {
        wmtk_log_error("AP index %d is invalid, num configured APs is %d\n", apIndexNumber,
                       static_cast<int>(ctx->num_configured_aps));
        return WMTK_INVALID_PARAM;
    }
    wmtk_access_point_handle* ap = &ctx->ap_handle_list[apIndexNumber];
    // The same flush-once rule as flush_unflushed_access_points, for callers that read a single
    // access point directly.
    if (!ap->has_flushed_data) {
        const int r = wtmk_ap_flush_packet_fifo(ap);
        if (r != WMTK_OK) return r;
        ap->has_flushed_data = true;
    }
    // The context's current sync time delta is passed in, and the transfer is allowed only when
    // the caller says so.
    int r = wmtk_ap_get_next_access_point_record_internal_packed(
        ap, data, nullptr, false, ctx->sensor_list, allow_ap_transfer_flag, static_cast<uint32_t>(apIndexNumber),
        ctx->sync_time_delta_ms);
    if (r != WMTK_OK) return r;
    // Only access point 0's delta becomes the context's reference for later reads.
    if (apIndexNumber == 0) ctx->sync_time_delta_ms = ap->sync_time_delta_ms;
    data->source_ap_index = apIndexNumber;
    const uint32_t id = data->device_info_serial_number;
    if (id == 0)
        wmtk_log_error("Retrieved a sample from the AP with serial number zero. r was %u %s\n", 0u,
                       wmtk_status_text(0));
    uint32_t s = 0;
    // A sensor that is not in the context is reported as data from an unexpected monitor rather
    // than as not found.
    r = wmtk_ctx_get_device_index_by_id3(ctx, id, &s);
    if (r == WMTK_DEVICE_NOT_FOUND) r = WMTK_DATA_FROM_UNEXPECTED_MONITOR_ERROR;
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get device index by id (id=%u), returning %d %s\n", id, r, wmtk_status_text(r));
        return r;
    }
    // Events are drained only after a good record whose sensor is known; any failure above leaves
    // the event ring untouched.
    drain_events(ctx, ap);
    per_device_info_t& slot = ctx->sensor_list[s];
    // Stored in whole seconds: the millisecond clock divided by 1000.
    slot.discovered_device_id_data.last_received_data_timestamp =
        static_cast<int64_t>(wmtk_get_time_ms_64(nullptr) / 1000u);
    if (data->opt_select == kOptSelectSamples) {
        slot.discovered_device_id_data.last_received_sample_count = data->optional_data;
    } else if (data->opt_select == kOptSelectTempSum) {
        temperature_from_sum(slot, data);
    }
    // Must run before last_received_data_sync_value is replaced below, since it compares against
    // the previous record.
    check_sync_step(ctx, slot, *data, static_cast<uint32_t>(apIndexNumber));
    wmtk_device_state_data_t& state = slot.discovered_device_id_data;
    // The retry history is a ring: the head advances first and is then written, e.g. with length 8
    // a head of 7 moves to 0.
    const uint32_t head = (state.retry_count_history_head_index + 1) % kRetryHistory;
    state.retry_count_history[head] = data->num_retrys;
    state.retry_count_history_head_index = head;
    state.last_received_data_sync_value = data->sync_val64;
    return WMTK_OK;
}

// Starts at most one asynchronous USB read pass over the access points whose byte rings have room.
// At times it leaves out the access point that is furthest ahead, so that the others can catch up.
int wmtk_ctx_preload_ap_fifos(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    wmtk_context_t* ctx = the_context;
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    uint32_t skip = kNoSkippedAp;
    // Skipping is only considered with more than one access point.
    if (aps > 1) {
        uint64_t highest = 0;
        uint64_t lowest = UINT64_MAX;
        uint32_t leader = kNoSkippedAp;
        for (uint32_t i = 0; i < aps; ++i) {
            // This value is set by the refill loop for each record it takes.
            const uint64_t v = ctx->ap_handle_list[i].last_sync64_value_rxed;
            // Strict `>` keeps the lowest index as leader on ties; if every value is 0 there is no
            // leader and highest stays 0.
            if (v > highest) {
                highest = v;
                leader = i;
            }
            if (v < lowest) lowest = v;
        }
        // A zero highest value means nothing has been received yet, so nothing is skipped.
        if (highest > 0) {
            const uint64_t spread = highest - lowest;
            // Example: values 10000 and 12000 (spread 2000) skip nothing, while 10000 and 16000
            // (spread 6000) skip the leader; equal values (spread 0) also skip it.
            if (spread == 0 || spread >= kPreloadSkipSpread) skip = leader;
        }
        // The same access point is never skipped twice in a row, so a persistent leader is read on
        // every other pass.
        if (skip == ctx->last_skipped_ap_idx) skip = kNoSkippedAp;
    }
    // Stored even when nothing is skipped, which lets the next pass skip again.
    ctx->last_skipped_ap_idx = skip;

    libusb_device_handle* handles[WMTK_MAX_APS_PER_CONTEXT];
    uint8_t endpoints[WMTK_MAX_APS_PER_CONTEXT];
    wmtk_bulk_in_buffer_t* buffers[WMTK_MAX_APS_PER_CONTEXT];
    uint8_t listed = 0;
    bool some_empty = false;
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        libusb_device_handle* devh = nullptr;
        wmtk_bulk_in_buffer_t* buffer = nullptr;
        uint8_t endpoint = 0;
        // Picks the device handle, input buffer and endpoint for the handle's generation; a non-OK
        // result aborts the pass before any read starts.
        const int endpoint_found = wmtk_ap_dispatch(
            &ap,
            [&] {
                devh = ap.ap_v1_handle.devh;
                buffer = &ap.ap_v1_handle.ep_in_binary_buffer;
                endpoint = 0x8B;
                return static_cast<int>(WMTK_OK);
            },
            [&](wmtk_v2_sensor_device_handle_t* link) {
                devh = link->devh;
                buffer = &link->ep_in_buffer;
                endpoint = 0x81;
                return static_cast<int>(WMTK_OK);
            },
            {WMTK_HANDLE_VERSION_UNKNOWN});
        if (endpoint_found != WMTK_OK) return endpoint_found;
        uint32_t held = 0;
        const int r = wmtk_ring_buffer_get_size(&buffer->ring_buffer, &held);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to get ring buffer size\n");
            return r;
        }
        // Counts every access point, including skipped ones and those whose ring is too full.
        if (held == 0) some_empty = true;
        // Only rings holding no more than the asynchronous limit, and not the skipped access
        // point, join the read.
        if (held <= WMTK_USB_ASYNC_MAX_HELD_BYTES && i != skip) {
            handles[listed] = devh;
            endpoints[listed] = endpoint;
            buffers[listed] = buffer;
            ++listed;
        }
    }
    // A read pass happens only when at least one ring is empty and at least one access point is
    // listed; otherwise the buffered bytes are left to be consumed.
    if (listed == 0 || !some_empty) return WMTK_OK;
    return wmtk_usb_async_read(handles, listed, endpoints, buffers);
}

}  // extern "C"

namespace {

// ---- The steps of a refill of the correlation queues ------------------------------------------

// Readies the access points before a record is taken: those not flushed since streaming (re)started
// are flushed, and the input of every access point is preloaded. The first failure's status, after
// its line.
[[nodiscard]] int ready_access_points(wmtk_context_t* ctx, uint32_t aps) {
    // Called on every refill iteration: the flush is a no-op once all are flushed, but a preload
    // pass is tried each time.
    int r = flush_unflushed_access_points(ctx, aps);
    if (r != WMTK_OK) {
        // What the first record read of that access point would have returned.
        wmtk_log_error("Error while retrieving access point record, %u, %s\n", static_cast<unsigned>(r),
                       wmtk_status_text(r));
        return r;
    }
    r = wmtk_ctx_preload_ap_fifos(ctx);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to pre-load ap fifos\n");
        return r;
    }
    return WMTK_OK;
}

// Takes the next record of access point `candidate` into *record. The first read from each access
// point (the one its `permission` allows) counts it as checked. The read's status: WMTK_NO_MORE_DATA
// with a DEBUG line, any other failure with an ERROR line.
[[nodiscard]] int take_access_point_record(wmtk_context_t* ctx, int candidate, bool* permission, uint32_t* checked,
                                           wmtk_record_t* record) {
    // The record is reset first so fields the read does not fill are not left over from an earlier
    // record.
    wmtk_record_init_empty(record);
    const bool allowed = permission[candidate];
    const int r = wmtk_ctx_get_next_access_point_record(ctx, record, candidate, allowed);
    // Permission is spent whether or not the read succeeds, so `checked` counts access points that
    // used their one opportunity.
    if (allowed) {
        permission[candidate] = false;
        ++*checked;
    }
    if (r == WMTK_NO_MORE_DATA) {
        wmtk_log_debug("Populating correlation fifos, ret=%u %s\n", static_cast<unsigned>(r), wmtk_status_text(r));
    } else if (r != WMTK_OK) {
        wmtk_log_error("Error while retrieving access point record, %u, %s\n", static_cast<unsigned>(r),
                       wmtk_status_text(r));
    }
    return r;
}

// The end of a refill that found no record to take: WMTK_OK when it queued some, else
// WMTK_NO_MORE_DATA, after their DEBUG lines.
int end_of_refill(uint32_t taken, uint64_t start) {
    // The elapsed time is truncated to 32 bits for logging.
    const auto elapsed = static_cast<uint32_t>(wmtk_get_time_ms_64(nullptr) - start);
    wmtk_log_debug("Didnt get data, returning. Populating num_records_retrieved=%u, it took %u ms\n", taken, elapsed);
    if (taken > 0) return WMTK_OK;
    wmtk_log_debug("num_records_retrieved == 0, Returning WMTK_NO_MORE_DATA\n");
    return WMTK_NO_MORE_DATA;
}

}  // namespace

extern "C" {

// Refills the correlation queues. It repeatedly picks the access point with the lowest next
// record, reads that record and queues it, until no access point has a record, a queue fills or
// the iteration cap is hit.
int wmtk_ctx_populate_correlation_fifos(wmtk_context_t* the_context, bool* checkedAllAPsFlag) {
    WMTK_CHECK_NULL(the_context);
    WMTK_CHECK_NULL(checkedAllAPsFlag);
    wmtk_context_t* ctx = the_context;
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    *checkedAllAPsFlag = false;
    uint32_t n = 0;
    int r = wmtk_ctx_get_expected_number_of_sensors2(ctx, &n);
    if (r != WMTK_OK) return r;
    // Clamped so the queue checks never index beyond the sensor list.
    if (n > WMTK_MAX_SENSORS_PER_CONTEXT) n = WMTK_MAX_SENSORS_PER_CONTEXT;
    // Start time of this refill, which wmtk_ctx_check_correlation_fifos compares against its
    // threshold.
    ctx->last_correlation_fifo_population_time_ms = start;
    bool permission[WMTK_MAX_APS_PER_CONTEXT];
    // Each access point gets exactly one transfer opportunity per refill.
    for (bool& p : permission) p = true;
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    uint32_t checked = 0;
    uint32_t taken = 0;
    for (uint32_t iteration = 0; iteration < kIterationCap; ++iteration) {
        const int candidate = next_access_point(ctx, aps, permission);
        bool got = false;
        if (candidate >= 0) {
            // A full queue stops the refill before reading, and this counts as a normal end
            // (WMTK_OK).
            if (!every_queue_has_room(ctx, n)) return WMTK_OK;
            if ((r = ready_access_points(ctx, aps)) != WMTK_OK) return r;
            wmtk_record_t record;
            r = take_access_point_record(ctx, candidate, permission, &checked, &record);
            // An access point with no data does not end the refill; its permission is already
            // spent, so only a peekable record can select it again, and the iteration still counts
            // toward the cap.
            if (r == WMTK_NO_MORE_DATA) continue;
            if (r != WMTK_OK) return r;
            ++taken;
            got = true;
            // Recorded before queueing, because the preload pass uses it to decide which access
            // point to skip.
            ctx->ap_handle_list[candidate].last_sync64_value_rxed = record.sync_val64;
            if ((r = queue_record(ctx, &record)) != WMTK_OK) return r;
        }
        // Once every access point has used its permission, the flag stays true for the rest of
        // this refill.
        if (checked == aps) *checkedAllAPsFlag = true;
        // No candidate means nothing is peekable and no permission is left, so the refill ends
        // here.
        if (!got) return end_of_refill(taken, start);
    }
    wmtk_log_debug("Populating num_records_retrieved=%u, it took %u ms\n", taken,
                   static_cast<uint32_t>(wmtk_get_time_ms_64(nullptr) - start));
    return WMTK_OK;
}

int wmtk_ctx_check_correlation_fifos(wmtk_context_t* the_context, uint64_t time_threshold_ms, bool* checkedAllAps) {
    WMTK_CHECK_NULL(the_context);
    WMTK_CHECK_NULL(checkedAllAps);
    const uint64_t elapsed = wmtk_get_time_ms_64(nullptr) - the_context->last_correlation_fifo_population_time_ms;
    // Example with a threshold of 500: an elapsed time of 500 ms does nothing, while 501 ms
    // triggers a refill.
    if (elapsed <= time_threshold_ms) return WMTK_OK;
    wmtk_log_debug("Pre-populating correlation fifos (delta=%d...\n", static_cast<int>(static_cast<uint32_t>(elapsed)));
    const int r = wmtk_ctx_populate_correlation_fifos(the_context, checkedAllAps);
    // Finding no data during a timed refill is not an error for the caller.
    if (r == WMTK_OK || r == WMTK_NO_MORE_DATA) return WMTK_OK;
    wmtk_log_debug("error on population of correlation fifos... %d %s\n", r, wmtk_status_text(r));
    return r;
}

int wmtk_ctx_populate_buffers(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    bool checked = false;
    // The checked-all flag is discarded, and WMTK_NO_MORE_DATA is passed through as a non-OK
    // status.
    const int r = wmtk_ctx_populate_correlation_fifos(static_cast<wmtk_context_t*>(context), &checked);
    if (r != WMTK_OK) wmtk_log_debug("error on population of correlation fifos...\n");
    return r;
}

int wmtk_ctx_flush_ap_fifos(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    // Flushes every configured access point unconditionally, marking each as flushed, and stops at
    // the first failure.
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = wtmk_ap_flush_packet_fifo(&ctx->ap_handle_list[i]);
        if (r != WMTK_OK) return r;
        ctx->ap_handle_list[i].has_flushed_data = true;
    }
    return WMTK_OK;
}

}  // extern "C"
