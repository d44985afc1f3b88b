// Counters and link-quality figures of a streaming context: record and set counts, omissions,
// queue fill, error statistics, access point reports, average retries and the reliability figure.
#include "context/wmtk_l3_ctx_stats.h"

#include <cstring>

#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_context_stats.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_ap.h"
#include "foundation/wmtk_time.h"

namespace {

// Reported by wmtk_ctx_get_sampling_frequency when no sensor is expected; otherwise the first
// slot's configured sample rate is reported.
constexpr uint32_t kDefaultSamplingFrequency = 128;
// Block size for the retry figure. Fewer valid history entries than this give 0, and the sum is
// divided by the number of whole blocks of this size.
constexpr uint32_t kRetryRecordsPerFigure = 128;

// The opaque handle is the context structure itself; each caller runs the entry check before using
// the result.
wmtk_context_t* as_context(wmtk_ctx_t context) { return static_cast<wmtk_context_t*>(context); }

// The device id that the per-device lookups in this file match slots on.
uint32_t slot_id(const per_device_info_t& slot) { return slot.discovered_device_id_data.device_id; }

// The expected sensors are the first n slots, n being the number of slots that hold a sensor.
// A failing count is logged and counts no sensor.
uint32_t expected_sensors(wmtk_ctx_t context) {
    uint32_t n = 0;
    const int r = wmtk_ctx_get_expected_number_of_sensors2(context, &n);
    if (r != WMTK_OK) {
        wmtk_log_error("Unable to get expected number of sensors, r = %d %s\n", r, wmtk_status_text(r));
        return 0;
    }
    // Capped at the capacity of sensor_list so that every loop bounded by this count indexes
    // inside the array.
    return n < WMTK_MAX_SENSORS_PER_CONTEXT ? n : WMTK_MAX_SENSORS_PER_CONTEXT;
}

// Age of the last record (ms, upper bound of the row) → basis of the reliability figure.
struct AgeBasis {
    // Inclusive upper bound in milliseconds. The rows rise in order, so the first row that fits is
    // the tightest.
    uint64_t up_to_ms;
    int basis;
};
// Scanned from the top. An age of 7000 ms passes the 4000 and 6000 rows and stops at 8000, giving
// a basis of 80.
constexpr AgeBasis kAgeBasis[] = {
    {4000, 100}, {6000, 90}, {8000, 80}, {11000, 60}, {13000, 40}, {15000, 20},
};
// Basis for a last record older than 15000 ms, the largest bound in the table.
constexpr int kBasisWhenOlder = 0;

// Average retries (strictly above) → factor on the basis; none of them: the basis as it is.
struct RetryFactor {
    // Exclusive lower threshold. The rows run from the largest down, so the first row exceeded is
    // the largest one exceeded.
    int above;
    double factor;
};
// An average of 120 retries is not above 200 or 150 but is above 100, so the basis is scaled by
// 0.7.
constexpr RetryFactor kRetryFactor[] = {
    {200, 0.5}, {150, 0.6}, {100, 0.7}, {50, 0.8}, {20, 0.9},
};

int age_basis(uint64_t age_ms) {
    for (const AgeBasis& row : kAgeBasis)
        if (age_ms <= row.up_to_ms) return row.basis;
    return kBasisWhenOlder;
}

int reliability_from(int basis, int avg_retries) {
    for (const RetryFactor& row : kRetryFactor)
        if (avg_retries > row.above) return static_cast<int>(static_cast<double>(basis) * row.factor);
    return basis;
}

// The current time as a first-generation access point sync value: the host clock in sync counts
// moved by access point 0's clock offset.
uint64_t now_sync_value_v1(const wmtk_context_t* ctx) {
    // The offset is converted to unsigned before the add, so the sum follows unsigned wrap-around
    // arithmetic.
    return wmtk_get_now_sync_value_host() + static_cast<uint64_t>(ctx->ap_handle_list[0].sync_value_clock_modifier);
}

int average_retries(const per_device_info_t& slot) {
    // Entries come from one byte each, so the sum fits; it is formed wide all the same and
    // narrowed as the figure is defined, in 32-bit signed arithmetic.
    int64_t sum = 0;
    int32_t counted = 0;
    for (int32_t retries : slot.discovered_device_id_data.retry_count_history) {
        // Negative history entries count as unrecorded and are left out of both the sum and the
        // count.
        if (retries < 0) continue;
        sum += retries;
        ++counted;
    }
    // Fewer than one full block of valid entries gives 0 rather than a figure, which also keeps
    // the divisor below from being zero.
    if (counted < static_cast<int32_t>(kRetryRecordsPerFigure)) return 0;
    // The divisor is the number of whole blocks: 300 valid entries summing to 1500 give 300 / 128
    // = 2 blocks and a figure of 750.
    return static_cast<int32_t>(sum) / (counted / static_cast<int32_t>(kRetryRecordsPerFigure));
}

}  // namespace

// Runs the figure form of the entry check (null -WMTK_NULL_PARAMETER_ERROR with the message, not live
// -WMTK_INVALID_CONTEXT_HANDLE) and returns it, as an unsigned count where the call returns one.
#define WMTK_STATS_CHECK_COUNT(context) \
    WMTK_CTX_CHECK_FIGURE_LOGGED(context, static_cast<uint32_t>(-WMTK_NULL_PARAMETER_ERROR))

extern "C" {

// Sums the per-access-point sample counters over the configured access points only. An invalid
// handle yields the checked figure instead of a sum.
uint32_t wmtk_ctx_get_num_samples_from_ap(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    const wmtk_context_t* ctx = as_context(context);
    uint32_t sum = 0;
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) sum += ctx->ap_handle_list[i].total_samples_collected;
    return sum;
}

// Uses the status form of the entry check, so an invalid handle comes back as a status rather than
// as a count.
int wmtk_ctx_reset_num_samples_from_ap(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = as_context(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) ctx->ap_handle_list[i].total_samples_collected = 0;
    return WMTK_OK;
}

// Sums over the expected sensors only. If their count cannot be read, no sensor is counted and the
// result is 0.
uint32_t wmtk_ctx_get_num_samples_collected(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    const wmtk_context_t* ctx = as_context(context);
    const uint32_t n = expected_sensors(context);
    uint32_t sum = 0;
    for (uint32_t s = 0; s < n; ++s) sum += ctx->sensor_list[s].total_samples_received;
    return sum;
}

// Only expected sensors are searched, so an unknown device and a device with no samples both give
// 0.
uint32_t wmtk_ctx_get_num_samples_collected_from_device(wmtk_ctx_t context, uint32_t device_id) {
    WMTK_STATS_CHECK_COUNT(context);
    const wmtk_context_t* ctx = as_context(context);
    const uint32_t n = expected_sensors(context);
    for (uint32_t s = 0; s < n; ++s)
        if (slot_id(ctx->sensor_list[s]) == device_id) return ctx->sensor_list[s].total_samples_received;
    return 0;
}

uint32_t wmtk_ctx_get_num_sample_lists_collected(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    return as_context(context)->total_sample_lists_collected;
}

// The num_ counters describe the set about to be returned. The total_ counters accumulate and are
// cleared by the stream-start reset in the synchronisation code.
uint32_t wmtk_ctx_get_num_omitted_sample_sets(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    return as_context(context)->num_omitted_sample_sets;
}

uint32_t wmtk_ctx_get_total_omitted_sample_sets(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    return as_context(context)->total_omitted_sample_sets;
}

uint32_t wmtk_ctx_get_num_omitted_samples(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    return as_context(context)->num_omitted_samples;
}

uint32_t wmtk_ctx_get_total_omitted_samples(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    return as_context(context)->total_omitted_samples;
}

// Only slot 0's rate is reported. Unlike the count getters, a failing sensor count is returned
// here as the status instead of counting as zero sensors.
int wmtk_ctx_get_sampling_frequency(wmtk_ctx_t context, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    uint32_t n = 0;
    const int r = wmtk_ctx_get_expected_number_of_sensors2(context, &n);
    if (r != WMTK_OK) return r;
    *dest =
        n == 0 ? kDefaultSamplingFrequency : as_context(context)->sensor_list[0].sensor_handle.device_info.sample_rate;
    return WMTK_OK;
}

uint32_t wmtk_ctx_get_max_correlation_fifo_size(wmtk_ctx_t context) {
    WMTK_STATS_CHECK_COUNT(context);
    wmtk_context_t* ctx = as_context(context);
    const uint32_t n = expected_sensors(context);
    uint32_t largest = 0;
    for (uint32_t s = 0; s < n; ++s) {
        uint32_t length = 0;
        // If every read fails, or no sensor is expected, the result is 0.
        const int r = wmtk_disk_ll_get_current_length2(ctx->sensor_list[s].sensor_sample_list_ptr, &length);
        if (r != WMTK_OK) {
            wmtk_log_error("Unable to get current length on fifo, %d, %s\n", r, wmtk_status_text(r));
            continue;
        }
        if (length > largest) largest = length;
    }
    return largest;
}

// sensor_index is bounded by the array's capacity rather than by the expected sensor count, so any
// slot can be read. error_id must lie in [0, WMTK_NUM_MONITOR_ERROR_STATS).
int wmtk_ctx_get_error_stats(wmtk_ctx_t context, uint32_t sensor_index, int error_id, wmtk_monitor_error_stat_t* dest) {
    WMTK_CTX_CHECK(context);
    if (sensor_index >= WMTK_MAX_SENSORS_PER_CONTEXT) return WMTK_INVALID_PARAM;
    WMTK_CHECK_NULL(dest);
    if (error_id < 0 || error_id >= WMTK_NUM_MONITOR_ERROR_STATS) return WMTK_INVALID_PARAM;
    *dest = as_context(context)->sensor_list[sensor_index].sensor_error_counts[error_id];
    return WMTK_OK;
}

int wmtk_ctx_get_streaming_status(wmtk_ctx_t context, uint32_t device_id, wmtk_streaming_status_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    // Zeroed first so that a caller who gets WMTK_DEVICE_NOT_FOUND still sees a defined, all-zero
    // status.
    std::memset(static_cast<void*>(dest), 0, sizeof *dest);
    // Searches every slot, not just the expected ones, and stops at the first whose discovered id
    // matches.
    for (const per_device_info_t& slot : as_context(context)->sensor_list) {
        if (slot_id(slot) != device_id) continue;
        dest->ap_sensor_status_data = slot.sensor_handle.device_info.ap_sensor_status_data;
        return WMTK_OK;
    }
    return WMTK_DEVICE_NOT_FOUND;
}

int wmtk_ctx_get_wireless_streaming_status(wmtk_ctx_t context, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    wmtk_context_t* ctx = as_context(context);
    // Starts at the unknown code and is raised to the largest code any access point reports, so
    // the result follows the numeric order of those codes.
    uint32_t status = WMTK_AP_RECEIVING_UNKNOWN;
    uint32_t receiving = 0;
    bool heard[WMTK_MAX_SENSORS_PER_CONTEXT] = {};
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        uint32_t ap_status = 0;
        uint32_t mask = 0;
        // A failing query on any access point aborts the whole call with its status and leaves
        // dest untouched.
        int r = wmtk_ap_get_wireless_streaming_led_status3(&ap, &ap_status, &mask);
        if (r != WMTK_OK) return r;
        if (ap_status > status) status = ap_status;
        for (uint32_t pipe = 0; pipe < WMTK_MAX_SENSORS_PER_AP; ++pipe) {
            const uint32_t id = ap.ap_configuration.pipe_mappings[pipe];
            // A zero id marks an unmapped pipe. A mapped pipe counts only when its bit is set in
            // the returned mask.
            if (id == 0 || (mask & (1u << pipe)) == 0) continue;
            uint32_t index = 0;
            r = wmtk_ctx_get_device_index_by_id3(context, id, &index);
            if (r != WMTK_OK) return r;
            // heard keeps a sensor seen through several access points from being counted more than
            // once, so receiving counts distinct sensors.
            if (!heard[index]) {
                heard[index] = true;
                ++receiving;
            }
        }
    }
    uint32_t n = 0;
    const int r = wmtk_ctx_get_expected_number_of_sensors2(context, &n);
    if (r != WMTK_OK) return r;
    // These overrides replace the combined access point code. No sensor heard gives the not-any
    // code, and a count that differs from the expected number gives the some code. Only an exact
    // match keeps the combined code.
    if (receiving == 0)
        status = WMTK_AP_NOT_RECEIVING_DATA_FROM_ANY_MONITORS;
    else if (receiving != n)
        status = WMTK_AP_NOT_RECEIVING_DATA_FROM_SOME_MONITORS;
    *dest = status;
    return WMTK_OK;
}

// Returns -1 for device id 0 or when no slot's discovered id matches. Otherwise it returns the
// block-based figure, which is 0 when there is too little history.
int wmtk_ctx_avg_retry_count_for_device(wmtk_ctx_t context, uint32_t device_id) {
    WMTK_CTX_CHECK_FIGURE_LOGGED(context, -WMTK_NULL_PARAMETER_ERROR);
    if (device_id == 0) return -1;
    for (const per_device_info_t& slot : as_context(context)->sensor_list)
        if (slot_id(slot) == device_id) return average_retries(slot);
    return -1;
}

// A slot matches on either its discovered id or its handle's device id. A match in a context that
// is not second generation yields WMTK_NOT_V2_AP_HANDLE instead of a value.
int wmtk_ctx_get_rssi_value(wmtk_ctx_t context, uint32_t device_id, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    if (device_id == 0) return WMTK_INVALID_PARAM;
    const wmtk_context_t* ctx = as_context(context);
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot_id(slot) != device_id && slot.sensor_handle.device_info.device_id != device_id) continue;
        if (wmtk_ctx_generation(ctx) != WMTK_V2_HANDLE) return WMTK_NOT_V2_AP_HANDLE;
        *dest = slot.sensor_handle.device_info.ap_rx_rssi;
        return WMTK_OK;
    }
    wmtk_log_error("Unable to locate device %u rssi value.\n", device_id);
    return WMTK_DEVICE_NOT_FOUND;
}

// The second generation reports the raw received signal strength as the figure. The first
// generation combines the last record's age with the average retries, and any other generation
// yields 0.
int wmtk_ctx_get_wireless_reliability_value(wmtk_ctx_t context, uint32_t device_id) {
    WMTK_CTX_CHECK_FIGURE_LOGGED(context, -WMTK_NULL_PARAMETER_ERROR);
    if (device_id == 0) return 0;
    const wmtk_context_t* ctx = as_context(context);
    const wmtk_handle_version_t generation = wmtk_ctx_generation(ctx);
    // The current time is needed only for the first generation and is read only then.
    const uint64_t now = generation == WMTK_V1_HANDLE ? now_sync_value_v1(ctx) : 0;
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot_id(slot) != device_id && slot.sensor_handle.device_info.device_id != device_id) continue;
        if (generation == WMTK_V2_HANDLE) return static_cast<int>(slot.sensor_handle.device_info.ap_rx_rssi);
        // Generations other than the two known ones never return from the loop, so the call ends
        // with 0.
        if (generation != WMTK_V1_HANDLE) continue;
        const uint64_t age_ms =
            wmtk_calculate_sync_value_age(now, slot.discovered_device_id_data.last_received_data_sync_value);
        // For example, an age of 5000 ms gives basis 90, and 30 average retries scale it by 0.9 to
        // 81. The retry lookup matches on the discovered id only, so a slot matched here through
        // its handle id alone gets -1 and keeps its basis.
        return reliability_from(age_basis(age_ms), wmtk_ctx_avg_retry_count_for_device(context, device_id));
    }
    return 0;
}

}  // extern "C"
