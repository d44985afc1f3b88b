// The streaming context: data model, registry of live contexts and lifecycle.
#include "context/wmtk_l3_ctx.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <new>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_orientation.h>
#include <wmtk/wmtk_api_sensor.h>

#include "context/wmtk_l3_v1_ctx.h"
#include "context/wmtk_l3_v2_ctx.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "foundation/wmtk_record.h"

extern "C" {

// Every context that is live is held here, in the first free entry at allocation and until it is
// freed. A handle counts as valid only while its address is in this table.
wmtk_context_t* g_valid_allocated_handles_list[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES];
bool g_has_initialized_handle_list_flag = false;

// Idempotent: the table is cleared only on the first call, so registrations survive later calls.
void wmtk_initialize_allocated_handle_list(void) {
    if (g_has_initialized_handle_list_flag) return;
    for (auto& slot : g_valid_allocated_handles_list) slot = nullptr;
    g_has_initialized_handle_list_flag = true;
}

// Compares addresses only; empty entries never match, so a null context is always refused.
int wmtk_ctx_check_registered(const void* context) {
    for (const wmtk_context_t* live : g_valid_allocated_handles_list)
        if (live != nullptr && live == context) return WMTK_OK;
    wmtk_log_error("Unable to locate valid context handle allocation reference for context at address %016" PRIXPTR
                   ", is this a dangling pointer?\n",
                   reinterpret_cast<uintptr_t>(context));
    return WMTK_INVALID_CONTEXT_HANDLE;
}

// The null check comes first so that a missing argument reports a null error with the caller's
// file, line and parameter name, not a registry miss.
int wmtk_ctx_check_entry(const void* context, const char* file, int line, const char* name) {
    if (context == nullptr) {
        wmtk_log_null_pointer_error(file, line, "parameter '%s' is null\n", name);
        return WMTK_NULL_PARAMETER_ERROR;
    }
    return wmtk_ctx_check_registered(context);
}

int wmtk_ctx_check_handle(wmtk_ctx_t h) {
    WMTK_CTX_CHECK(h);
    return WMTK_OK;
}

// The orientation state is released before the memset; if the order were reversed, whatever it
// holds would be lost without being released. The memset also clears the orientation model, so a
// model has to be set after any reset.
void wmtk_ctx_reset_slot_state(per_device_info_t* slot) {
    // Cleaning up a state that was never set up (all zero) releases nothing.
    wmtk_cleanup_orientation_info(&slot->discovered_device_id_data.orientation_info);
    std::memset(static_cast<void*>(&slot->discovered_device_id_data), 0, sizeof(slot->discovered_device_id_data));
    // A cleared slot starts as awaiting its first sample, with mag_buffer_index at -1 rather than
    // the 0 the memset left.
    slot->discovered_device_id_data.first_sample = true;
    slot->discovered_device_id_data.mag_buffer_index = -1;
}

namespace {

// Only releases memory and does not touch the registry, so callers that registered the context
// must also clear its entry.
void release_context(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) {
        wmtk_disk_ll_release(slot.sensor_sample_list_ptr);
        slot.sensor_sample_list_ptr = nullptr;
    }
    std::free(ctx);
}

}  // namespace

// The context enters the registry only after every sample list has been allocated, so a half-built
// context is never seen as valid. If the registry is full, the finished context is released again
// and null is returned.
wmtk_ctx_t wmtk_ctx_allocate_new_context(void) {
    wmtk_initialize_allocated_handle_list();
    // Zero-filled allocation: the pages of so large a block stay unbacked until they are written.
    auto* ctx = static_cast<wmtk_context_t*>(std::calloc(1, sizeof(wmtk_context_t)));
    if (ctx == nullptr) {
        wmtk_log_error("Unable to allocate communications handle\n");
        return nullptr;
    }
    // Stored so that a dump can show the version a context was created under.
    ctx->context_library_version_number = WMTK_CONTEXT_LIBRARY_VERSION_NUMBER;
    for (per_device_info_t& slot : ctx->sensor_list) {
        slot.sensor_sample_list_ptr = wmtk_disk_ll_allocate();
        if (slot.sensor_sample_list_ptr == nullptr) {
            wmtk_log_error("Failed to allocate memory for correlation fifo, size = %d\n",
                           static_cast<int>(sizeof(wmtk_disk_ll_t)));
            release_context(ctx);
            wmtk_log_error("Unable to allocate communications handle2\n");
            return nullptr;
        }
    }
    wmtk_log_info("Allocated new WMTK context\n");
    for (auto& entry : g_valid_allocated_handles_list) {
        if (entry == nullptr) {
            entry = ctx;
            return ctx;
        }
    }
    release_context(ctx);
    wmtk_log_error("Unable to allocate communications handle2\n");
    return nullptr;
}

// Resets the counters, the access point buffers and the per-sensor state, but not the device ids
// or handles, and it leaves open links open. It also clears every slot's orientation model (see
// wmtk_ctx_reset_slot_state).
int wmtk_ctx_initialize_context(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    ctx->num_configured_aps = 0;
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        // Refuses a null handle only.
        (void)wmtk_ap_init_handle(&ap);
        ap.total_samples_collected = 0;
        ap.sample_number = 0;
        ap.data_array_end_idx = -1;
        ap.data_array_start_idx = -1;
        ap.last_read_time.tv_sec = 0;
        ap.last_read_time.tv_usec = 0;
        for (wmtk_record_t& rec : ap.data_array) wmtk_record_init_empty(&rec);
    }
    // The same value as kNoDelayLimit below: no delay limit until one is set.
    ctx->max_data_delay_seconds = 0xFFFF;
    ctx->has_returned_full_sample_set_flag = false;
    ctx->initial_sample_retrevial_count = 0;
    ctx->total_sample_lists_collected = 0;
    ctx->num_omitted_sample_sets = 0;
    ctx->total_omitted_sample_sets = 0;
    ctx->error_handling_behavior = WMTKE_EHB_OMIT_RECORD;
    ctx->more_data_available_flag = false;
    ctx->last_found_sync_value = 0;
    ctx->last_found_sync_value_us = 0;
    ctx->sync_time_delta_ms = 0;
    ctx->num_compenstation_entries = 0;
    for (per_device_info_t& slot : ctx->sensor_list) {
        // User metadata and per-device sync bookkeeping are cleared here rather than in
        // wmtk_ctx_reset_slot_state, so that other callers of that reset keep them.
        slot.user_meta_data_uint32_list = 0;
        slot.user_meta_data_strings[0] = '\0';
        slot.device_last_sync_val_received = 0;
        slot.device_epoch_offset_us = 0;
        wmtk_ctx_reset_slot_state(&slot);
    }
    return WMTK_OK;
}

// Closes links only; the context stays allocated and registered and can still be freed or used
// again.
int wmtk_ctx_disconnect(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    wmtk_log_debug("Disconnecting wmtk context %016" PRIXPTR "\r\n", reinterpret_cast<uintptr_t>(ctx));
    // Reports WMTK_OK for a handle; a link whose close fails stays open and the next disconnect retries it.
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) (void)wmtk_ap_disconnect(&ap);
    // Every station is closed whatever another one reports.
    for (per_device_info_t& slot : ctx->sensor_list) (void)wmtk_sensor_close(&slot.sensor_handle);
    return WMTK_OK;
}

// Orientation state is released before the memory holding it. The registry entry is cleared last,
// after which any call with this pointer fails the handle check.
int wmtk_ctx_free_context(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    for (per_device_info_t& slot : ctx->sensor_list)
        wmtk_cleanup_orientation_info(&slot.discovered_device_id_data.orientation_info);
    release_context(ctx);
    for (auto& entry : g_valid_allocated_handles_list)
        if (entry == ctx) entry = nullptr;
    wmtk_log_error("Freeing WMTK context\n");
    return WMTK_OK;
}

// Only ends USB use; live contexts are neither disconnected nor freed.
int wmtk_exit(void) { return wmtk_usb_exit(); }

}  // extern "C"

namespace wmtk::context {
// Puts value into registry entry index and returns what it held, so the entry can be restored
// afterwards. The index is not checked.
wmtk_context_t* registry_slot_for_tests(int index, wmtk_context_t* value) {
    wmtk_initialize_allocated_handle_list();
    wmtk_context_t* old = g_valid_allocated_handles_list[index];
    g_valid_allocated_handles_list[index] = value;
    return old;
}
}  // namespace wmtk::context

// ---- settings, metadata and lookups ---------------------------------------------------------------

namespace {

constexpr uint16_t kNoDelayLimit = 0xFFFF;
// The largest limit that is accepted, 900 seconds.
constexpr uint16_t kMaxDelaySeconds = 900;
// The limit that is applied when a sensor has no SD card.
constexpr uint16_t kMaxDelayWithoutSdCard = 3;
// Pause between a halt request and the run request that follows it (three seconds).
constexpr uint64_t kHaltMicroseconds = 3'000'000;

wmtk_context_t* as_context(wmtk_ctx_t context) { return static_cast<wmtk_context_t*>(context); }

uint32_t slot_id(const per_device_info_t& slot) { return slot.discovered_device_id_data.device_id; }

// The first slot holding `device_id` (0 names the first empty slot), or null.
per_device_info_t* slot_by_id(wmtk_context_t* ctx, uint32_t device_id) {
    for (per_device_info_t& slot : ctx->sensor_list)
        if (slot_id(slot) == device_id) return &slot;
    return nullptr;
}

// The first configured access point with this id, or null after `message` (with the id) is logged.
wmtk_access_point_handle* ap_by_id(wmtk_context_t* ctx, uint32_t ap_id, const char* message) {
    // Only the first wmtk_ctx_configured_aps entries are searched; message is a printf format that
    // receives the id.
    const uint32_t n = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < n; ++i)
        if (ctx->ap_handle_list[i].ap_configuration.id == ap_id) return &ctx->ap_handle_list[i];
    wmtk_log_error(message, ap_id);
    return nullptr;
}

// Counts a link as open when either generation's device handle is set.
bool link_open(const wmtk_access_point_handle& ap) {
    return ap.ap_v1_handle.devh != nullptr || ap.monitor_v2_handle.devh != nullptr;
}

[[nodiscard]] int send_requested_state(wmtk_access_point_handle* ap, RequestedDeviceState state) {
    return wmtk_ap_control_transfer(ap, WMTK_AP_VENDOR_REQUEST_REQUESTED_DEVICE_STATE, static_cast<uint16_t>(state), 0);
}

}  // namespace

extern "C" {

// Loops over access points use this clamp so they can never index past ap_handle_list, even if
// num_configured_aps exceeds it.
uint32_t wmtk_ctx_configured_aps(const wmtk_context_t* ctx) {
    return ctx->num_configured_aps < WMTK_MAX_APS_PER_CONTEXT ? ctx->num_configured_aps : WMTK_MAX_APS_PER_CONTEXT;
}

// The generation of the first access point handle stands for the whole context.
wmtk_handle_version_t wmtk_ctx_generation(const wmtk_context_t* ctx) {
    return ctx->ap_handle_list[0].ap_handle_version;
}

// Counts every occupied slot, including slots that lie after an empty one.
int wmtk_ctx_get_expected_number_of_sensors2(wmtk_ctx_t context, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    uint32_t n = 0;
    for (const per_device_info_t& slot : as_context(context)->sensor_list)
        if (slot_id(slot) != 0) ++n;
    *dest = n;
    return WMTK_OK;
}

int wmtk_ctx_get_device_id_list(wmtk_ctx_t context, uint32_t* dest, uint32_t destSize) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    // dest is cleared first, so entries with no id left to copy read 0.
    for (uint32_t i = 0; i < destSize; ++i) dest[i] = 0;
    const wmtk_context_t* ctx = as_context(context);
    for (uint32_t i = 0; i < destSize && i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        const uint32_t id = slot_id(ctx->sensor_list[i]);
        // Stops at the first empty slot: slots [5, 0, 7] with destSize 3 give [5, 0, 0].
        if (id == 0) break;
        dest[i] = id;
    }
    return WMTK_OK;
}

int wmtk_ctx_get_device_id_by_index(wmtk_ctx_t context, uint32_t sensor_index) {
    WMTK_CTX_CHECK_FIGURE(context, -WMTK_NULL_PARAMETER_ERROR);
    // Errors come back negated, so they can be told apart from an id. An empty slot gives 0.
    if (sensor_index >= WMTK_MAX_SENSORS_PER_CONTEXT) return -WMTK_NULL_PARAMETER_ERROR;
    return static_cast<int>(slot_id(as_context(context)->sensor_list[sensor_index]));
}

int wmtk_ctx_get_device_index_by_id3(wmtk_ctx_t context, uint32_t id, uint32_t* dest_index) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest_index);
    const wmtk_context_t* ctx = as_context(context);
    for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        const uint32_t slot = slot_id(ctx->sensor_list[i]);
        // Id 0 is never matched, so asking for 0 fails instead of giving the first empty slot.
        if (slot != 0 && slot == id) {
            *dest_index = i;
            return WMTK_OK;
        }
    }
    // Every slot's id is logged on failure, so the log shows what was there to be found.
    wmtk_log_error("failed to get device index by id, %u\n", id);
    for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i)
        wmtk_log_error("Known ID %u: %u\n", i, slot_id(ctx->sensor_list[i]));
    return WMTK_DEVICE_NOT_FOUND;
}

int wmtk_ctx_get_device_info(wmtk_ctx_t context, uint32_t device_id, wmtk_device_info_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    // Cleared before the lookup, so on failure dest is all zeros rather than left as it was.
    std::memset(static_cast<void*>(dest), 0, sizeof *dest);
    uint32_t index = 0;
    const int r = wmtk_ctx_get_device_index_by_id3(context, device_id, &index);
    if (r != WMTK_OK) return r;
    std::memcpy(static_cast<void*>(dest), &as_context(context)->sensor_list[index].sensor_handle.device_info,
                sizeof *dest);
    return WMTK_OK;
}

int wmtk_ctx_extract_data_by_device_id(wmtk_ctx_t context, uint32_t device_id, wmtk_record_t* dest) {
    // A null context returns the code without logging. A handle that is not registered is logged
    // by wmtk_ctx_check_registered.
    if (context == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    const int registered = wmtk_ctx_check_registered(context);
    if (registered != WMTK_OK) return registered;
    WMTK_CHECK_NULL(dest);
    // On WMTK_NO_MORE_DATA, dest is left as the empty record.
    wmtk_record_init_empty(dest);
    for (const wmtk_record_t& record : as_context(context)->most_recent_list.data_records) {
        // Searches only the latest sample set and returns the first record with this serial
        // number.
        if (record.device_info_serial_number == device_id) {
            *dest = record;
            return WMTK_OK;
        }
    }
    return WMTK_NO_MORE_DATA;
}

int wmtk_ctx_get_num_access_points_found(wmtk_ctx_t context) {
    WMTK_CTX_CHECK_FIGURE(context, 0);
    // Returns the raw count, not clamped as wmtk_ctx_configured_aps is; a handle that fails the
    // check gives 0.
    return static_cast<int>(as_context(context)->num_configured_aps);
}

int wmtk_ctx_get_ap_id_for_ap_index(wmtk_ctx_t context, int ap_index, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    const wmtk_context_t* ctx = as_context(context);
    // Checked separately so that the unsigned comparison below never sees a negative index.
    if (ap_index < 0) {
        wmtk_log_error("ap_index param must be >= 0\n");
        return WMTK_INVALID_PARAM;
    }
    if (static_cast<uint32_t>(ap_index) >= wmtk_ctx_configured_aps(ctx)) {
        wmtk_log_error("ap_index must be < num configured APs\n");
        return WMTK_INVALID_PARAM;
    }
    *dest = ctx->ap_handle_list[ap_index].ap_configuration.id;
    return WMTK_OK;
}

// The stored value is narrowed to its low 16 bits.
int wmtk_ctx_get_expected_sync_delta(wmtk_ctx_t context, uint16_t* dest_expected_sync_delta) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest_expected_sync_delta);
    *dest_expected_sync_delta = static_cast<uint16_t>(as_context(context)->expected_sync_delta);
    return WMTK_OK;
}

int wmtk_ctx_get_wireless_configuration_mode(wmtk_ctx_t context, int32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    *dest = static_cast<int32_t>(as_context(context)->wireless_configuration_mode);
    return WMTK_OK;
}

// Device id 0 selects the first empty slot; see slot_by_id.
int wmtk_ctx_set_metadeta_uint32(wmtk_ctx_t context, uint32_t device_id, uint32_t value) {
    WMTK_CTX_CHECK(context);
    per_device_info_t* slot = slot_by_id(as_context(context), device_id);
    if (slot == nullptr) return WMTK_INVALID_PARAM;
    slot->user_meta_data_uint32_list = value;
    return WMTK_OK;
}

uint32_t wmtk_ctx_get_metadata_uint32(wmtk_ctx_t context, uint32_t device_id) {
    WMTK_CTX_CHECK(context);
    const per_device_info_t* slot = slot_by_id(as_context(context), device_id);
    // Returns 0 both for an unknown device and for a stored 0, so the two cannot be told apart.
    return slot == nullptr ? 0 : slot->user_meta_data_uint32_list;
}

int wmtk_ctx_set_metadata_string(wmtk_ctx_t context, uint32_t device_id, const char* str) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(str);
    per_device_info_t* slot = slot_by_id(as_context(context), device_id);
    if (slot == nullptr) return WMTK_INVALID_PARAM;
    // The text keeps at most 63 characters, so that it is always terminated.
    const size_t room = sizeof slot->user_meta_data_strings;
    // A longer text is cut to room - 1 characters, and the rest of the field is filled with zeros.
    const size_t n = strnlen(str, room - 1);
    std::memcpy(slot->user_meta_data_strings, str, n);
    std::memset(slot->user_meta_data_strings + n, 0, room - n);
    return WMTK_OK;
}

// Checks the handle with a call rather than a macro because the failure value here is a null
// pointer.
const char* wmtk_ctx_get_metadata_string(wmtk_ctx_t context, uint32_t device_id) {
    if (wmtk_ctx_check_entry(context, __FILE_NAME__, __LINE__, "context") != WMTK_OK) return nullptr;
    per_device_info_t* slot = slot_by_id(as_context(context), device_id);
    if (slot == nullptr) return nullptr;
    // A text stored before (an older context image) may fill the field without a terminator.
    slot->user_meta_data_strings[sizeof slot->user_meta_data_strings - 1] = '\0';
    return slot->user_meta_data_strings;
}

int wmtk_ctx_get_max_sample_delay_seconds(wmtk_ctx_t context, uint16_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    *dest = as_context(context)->max_data_delay_seconds;
    return WMTK_OK;
}

// A limit above 900 is refused unless it is exactly 0xFFFF. The value is then clamped and pushed
// to every open link.
int wmtk_ctx_set_max_sample_delay_seconds(wmtk_ctx_t context, uint16_t max_data_delay_seconds) {
    WMTK_CTX_CHECK(context);
    // For example, 900 is accepted, 901 is refused, and 0xFFFF means no limit.
    if (max_data_delay_seconds > kMaxDelaySeconds && max_data_delay_seconds != kNoDelayLimit) {
        wmtk_log_error("Max delay seconds must not be greater then 15 minutes\n");
        return WMTK_INVALID_PARAM;
    }
    wmtk_context_t* ctx = as_context(context);
    uint32_t n = 0;
    const int counted = wmtk_ctx_get_expected_number_of_sensors2(context, &n);
    if (counted != WMTK_OK) return counted;
    uint16_t value = max_data_delay_seconds;
    // Only slots 0 to n-1 are checked, where n is the number of occupied slots. If any checked
    // sensor has no SD card, the limit becomes 3: a request of 60 or of 0xFFFF is stored as 3.
    for (uint32_t s = 0; s < n && s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        if (!ctx->sensor_list[s].sensor_handle.device_info.sd_card_enabled_flag && value > kMaxDelayWithoutSdCard)
            value = kMaxDelayWithoutSdCard;
    }
    // Stored before any access point is told, so the context holds the new limit even if a link
    // fails.
    ctx->max_data_delay_seconds = value;
    int result = WMTK_OK;
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) {
        if (!link_open(ctx->ap_handle_list[i])) continue;
        const int r = wtmk_ap_set_max_latency_value_seconds(&ctx->ap_handle_list[i], value);
        // A failing access point does not stop the loop. The last failure seen is what is
        // returned.
        if (r != WMTK_OK) result = r;
    }
    return result;
}

namespace {
// The 32-bit forms: a value beyond 16 bits would wrap to an unrelated delay, so it is refused.
[[nodiscard]] int set_max_delay_wide(wmtk_ctx_t context, uint32_t seconds) {
    // The handle is checked first, so a bad handle reports its own error before the range does.
    // Values from 901 to 0xFFFE pass here and are refused by the 16-bit setter.
    if (seconds > 0xFFFFu) {
        WMTK_CTX_CHECK(context);
        wmtk_log_error("Max delay seconds must not be greater then 15 minutes\n");
        return WMTK_INVALID_PARAM;
    }
    return wmtk_ctx_set_max_sample_delay_seconds(context, static_cast<uint16_t>(seconds));
}
}  // namespace

int wmtk_set_max_sample_delay_seconds(wmtk_ctx_t context, uint32_t seconds) {
    return set_max_delay_wide(context, seconds);
}

// Milliseconds are truncated to whole seconds: 2500 ms becomes 2 s, and anything under 1000 ms
// becomes 0.
int wmtk_set_max_sample_delay_ms(wmtk_ctx_t context, uint32_t max_data_delay_ms) {
    return set_max_delay_wide(context, max_data_delay_ms / 1000u);
}

// 0xFFFF seconds gives 65,535,000 ms, which still fits in 32 bits.
int wmtk_get_max_sample_delay_ms(wmtk_ctx_t context, uint32_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    *dest = static_cast<uint32_t>(as_context(context)->max_data_delay_seconds) * 1000u;
    return WMTK_OK;
}

int wmtk_ctx_set_error_handling_mode(wmtk_ctx_t context, uint32_t new_mode) {
    WMTK_CTX_CHECK(context);
    // Any value up to WMTKE_EHB_RETURN_PARTIAL_RECORD is stored as the mode.
    if (new_mode > WMTKE_EHB_RETURN_PARTIAL_RECORD) return WMTK_INVALID_PARAM;
    as_context(context)->error_handling_behavior = static_cast<WMTKErrorHandlingBehavior>(new_mode);
    return WMTK_OK;
}

int wmtk_ctx_set_orientation_model(wmtk_ctx_t context, wmtk_orientation_model_t orientation_model) {
    WMTK_CTX_CHECK(context);
    // Written to every slot, empty ones included. A later initialisation or slot reset sets it
    // back to zero.
    for (per_device_info_t& slot : as_context(context)->sensor_list)
        slot.discovered_device_id_data.orientation_info.model = static_cast<uint32_t>(orientation_model);
    return WMTK_OK;
}

// ---- access point pass-throughs ---------------------------------------------------------------------

int wmtk_ctx_ap_sync_box_attached(wmtk_ctx_t context, uint32_t ap_id, uint32_t* output_value) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(output_value);
    wmtk_access_point_handle* ap =
        ap_by_id(as_context(context), ap_id, "Unable to locate AP %u while getting querying sync box attached\n");
    if (ap == nullptr) return WMTK_INVALID_PARAM;
    // A first-generation access point has no sync box query, so it reports 0 with WMTK_OK. An
    // access point of no known generation gives WMTK_HANDLE_VERSION_UNKNOWN.
    return wmtk_ap_dispatch(
        ap,
        [&] {
            *output_value = 0;
            return static_cast<int>(WMTK_OK);
        },
        [&](auto* link) { return wmtk_v2_sync_box_attached(link, output_value); }, {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ctx_ap_sync_box_query(wmtk_ctx_t context, uint32_t ap_id, uint32_t cmd, uint32_t* output_value) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(output_value);
    wmtk_access_point_handle* ap =
        ap_by_id(as_context(context), ap_id, "Unable to locate AP %u while getting querying sync box attached\n");
    if (ap == nullptr) return WMTK_INVALID_PARAM;
    // Only the v2 path can query. A first-generation access point gives WMTK_UNSUPPORTED_COMMAND,
    // and one of no known generation gives WMTK_HANDLE_VERSION_UNKNOWN.
    return wmtk_ap_dispatch(
        ap, [] { return static_cast<int>(WMTK_UNSUPPORTED_COMMAND); },
        [&](auto* link) { return wmtk_v2_sync_box_query(link, static_cast<can_query_cmd_t>(cmd), output_value); },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ctx_ap_get_io_value(wmtk_ctx_t context, uint32_t ap_id, wmtk_ap_gpio_pin_t gpio_pin, uint32_t* output_value) {
    WMTK_CTX_CHECK(context);
    wmtk_access_point_handle* ap =
        ap_by_id(as_context(context), ap_id, "Unable to locate AP %u while getting GPIO value\n");
    if (ap == nullptr) return WMTK_INVALID_PARAM;
    return wmtk_ap_get_io_value(ap, gpio_pin, output_value);
}

int wmtk_ctx_ap_set_io_value(wmtk_ctx_t context, uint32_t ap_id, int gpio_pin, uint32_t output_value) {
    WMTK_CTX_CHECK(context);
    wmtk_access_point_handle* ap =
        ap_by_id(as_context(context), ap_id, "Unable to locate AP %u while setting GPIO value\n");
    if (ap == nullptr) return WMTK_INVALID_PARAM;
    return wmtk_ap_set_io_value(ap, gpio_pin, output_value);
}

// The first configured access point whose pipe mappings include monitor_id answers the query.
int wmtk_ctx_get_monitor_latency(wmtk_ctx_t context, uint32_t monitor_id, uint64_t* dest) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(dest);
    wmtk_context_t* ctx = as_context(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle& ap = ctx->ap_handle_list[i];
        for (uint32_t mapped : ap.ap_configuration.pipe_mappings) {
            if (mapped != monitor_id) continue;
            int64_t latency = 0;
            const int r = wmtk_ap_get_monitor_latency(&ap, monitor_id, &latency);
            // dest is written only on success; on failure it keeps its old value.
            if (r == WMTK_OK) *dest = static_cast<uint64_t>(latency);
            return r;
        }
    }
    wmtk_log_error("Unable to find pipe mapping for monitor id %u in context\n", monitor_id);
    return WMTK_INVALID_PARAM;
}

// Runs `step` on each configured access point in order and stops at the first failure.
[[nodiscard]] static int on_each_configured_ap(wmtk_context_t* ctx, int (*step)(wmtk_access_point_handle*)) {
    // Access points after the first failure are never reached, so a failure can leave earlier ones
    // changed and later ones not. The lambdas passed here capture nothing, so they convert to this
    // plain function pointer.
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = step(&ctx->ap_handle_list[i]);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

int wmtk_ctx_disable_accesspoint_wireless(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    return on_each_configured_ap(as_context(context),
                                 [](wmtk_access_point_handle* ap) { return wmtk_ap_disable_wireless_config(ap); });
}

int wmtk_ctx_re_enable_accesspoint_wireless(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    return on_each_configured_ap(as_context(context), [](wmtk_access_point_handle* ap) {
        return wmtk_ap_start_wireless_config_update(ap, false);
    });
}

int wmtk_ctx_get_all_ap_debug_info(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = as_context(context);
    constexpr int32_t kDebugTextSize = 8192;
    // Allocated without exceptions so that a failed allocation becomes an error code; unique_ptr
    // frees the buffer on every return.
    const std::unique_ptr<char[]> text(new (std::nothrow) char[kDebugTextSize]);
    if (text == nullptr) {
        wmtk_log_error("Unable to allocate memory for access point debug information\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    // Only first-generation access points keep debug information; the others are passed over.
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        // The buffer is zeroed before each access point's call, so no text from the previous
        // access point remains in it. The first failure ends the call.
        const int r = wmtk_ap_dispatch(
            ap,
            [&] {
                std::memset(text.get(), 0, kDebugTextSize);
                return wmtk_v1_ap_get_debug_info(ap, text.get(), kDebugTextSize);
            },
            [](auto*) { return static_cast<int>(WMTK_OK); }, {WMTK_OK});
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// ---- requested device state -------------------------------------------------------------------------

int wmtk_ctx_set_requested_device_states(wmtk_ctx_t context, RequestedDeviceState state) {
    // First-generation access points receive the state directly. For v2, only WMTK_DS_HALT does
    // anything: it powers off the wireless. Failures of known generations are collected and the
    // last one is returned.
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = as_context(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    int result = WMTK_OK;
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        // Neither a request nor a power-off gives WMTK_HANDLE_VERSION_UNKNOWN, so WMTK_HANDLE_VERSION_UNKNOWN is an
        // access point of no known generation, which ends the call.
        const int r = wmtk_ap_dispatch(
            ap, [&] { return send_requested_state(ap, state); },
            [&](auto* link) { return state == WMTK_DS_HALT ? wmtk_v2_wireless_power_off(link) : WMTK_OK; },
            {WMTK_HANDLE_VERSION_UNKNOWN});
        if (r == WMTK_HANDLE_VERSION_UNKNOWN) return r;
        if (r != WMTK_OK) result = r;
    }
    // After a halt, the three-second pause comes before the run request; an access point of no
    // known generation returns earlier, without the pause.
    if (state == WMTK_DS_HALT) {
        wmtk_usleep(kHaltMicroseconds);
        // Only first-generation access points are told to run again.
        for (uint32_t i = 0; i < aps; ++i) {
            wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
            const int r = wmtk_ap_dispatch(
                ap, [&] { return send_requested_state(ap, WMTK_DS_RUN); },
                [](auto*) { return static_cast<int>(WMTK_OK); }, {WMTK_OK});
            if (r != WMTK_OK) result = r;
        }
    }
    return result;
}

int wmtk_ctx_set_requested_device_state(wmtk_ctx_t context, RequestedDeviceState state, int ap_index_number) {
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = as_context(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    // A negative index becomes a large unsigned value here and is refused along with indices that
    // are too high.
    if (static_cast<uint32_t>(ap_index_number) >= aps) {
        wmtk_log_error("AP index %d is invalid, num configured APs is %d\n", ap_index_number,
                       static_cast<int>(ctx->num_configured_aps));
        return WMTK_INVALID_PARAM;
    }
    // Sent as a plain request whatever the access point's generation.
    int result = send_requested_state(&ctx->ap_handle_list[ap_index_number], state);
    if (state == WMTK_DS_HALT) {
        wmtk_usleep(kHaltMicroseconds);
        // After a halt, every configured access point is told to run, not only the one that was
        // halted.
        for (uint32_t i = 0; i < aps; ++i) {
            const int r = send_requested_state(&ctx->ap_handle_list[i], WMTK_DS_RUN);
            if (r != WMTK_OK) result = r;
        }
    }
    return result;
}

// ---- opening all access points ------------------------------------------------------------------

int wmtk_ctx_open_all_access_points(wmtk_ctx_t context) {
    // Only null is checked here; the registry check happens inside wmtk_ctx_initialize_context,
    // and any failure there is reported as WMTK_INITIALIZATION_ERROR.
    WMTK_CHECK_NULL(context);
    wmtk_context_t* ctx = as_context(context);
    int r = wmtk_ctx_initialize_context(context);
    if (r != WMTK_OK) {
        wmtk_log_error("Unable to init comm handle, %d, '%s'\n", r, wmtk_status_text(r));
        return WMTK_INITIALIZATION_ERROR;
    }
    wmtk_device_type_counts_t counts{};
    // Fills in counts of the attached hardware by generation, and its own failure is returned as
    // it is.
    r = wmtk_check_single_version_of_hardware(&counts);
    if (r != WMTK_OK) return r;
    if (counts.v1_ap == 0 && counts.v2_ap == 0) {
        wmtk_log_error("Did not find any attached access points\n");
        return WMTK_NOT_ENOUGH_ACCESS_POINTS;
    }
    // If any first-generation access point is attached, the first-generation path is taken, even
    // when v2 access points are attached as well.
    r = counts.v1_ap > 0 ? wmtk_ctx_v1_open_all_access_points(ctx) : wmtk_ctx_v2_open_all_access_points(ctx);
    if (r != WMTK_OK) {
        // Reports WMTK_OK for a handle; a link whose close fails stays open and the next disconnect retries it.
        for (wmtk_access_point_handle& ap : ctx->ap_handle_list) (void)wmtk_ap_disconnect(&ap);
        // A failed open leaves no access point counted as configured, so later loops skip them
        // all.
        ctx->num_configured_aps = 0;
        return r;
    }
    // Settings are applied for the generation of the first access point handle. An access point of
    // no known generation gives WMTK_HANDLE_VERSION_UNKNOWN.
    r = wmtk_ctx_dispatch(
        ctx, [&] { return wmtk_ap_v1_init_handle_settings(ctx); },
        [&] {
            const int settings = wmtk_ap_v2_init_handle_settings(ctx);
            // The clock difference is taken whatever the settings gave, and its failure wins.
            const int delta = wmtk_update_sync_time_delta_ms(ctx);
            return delta != WMTK_OK ? delta : settings;
        },
        {WMTK_HANDLE_VERSION_UNKNOWN});
    // Logging only.
    (void)wmtk_log_context(context, WMTK_LL_INFO);
    // The context is logged even when the settings step failed, and the settings result is still
    // what is returned.
    return r;
}

}  // extern "C"
