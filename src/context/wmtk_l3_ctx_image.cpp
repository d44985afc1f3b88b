// The context image: the context written to a file byte for byte, and read back into a
// disconnected context that then re-programs the attached access points from it.
//
// An image is outside input. It is checked as it is read, through a small buffer (or into a
// scratch copy when the file cannot be read twice): nothing reaches the live context (or the log)
// before the image has passed. Then it is read into the context and cleaned there. Of what the image
// holds, only data are kept; whatever code could follow or index (heap and USB pointers, queue
// headers, ring and event indices, processing state) is made fresh.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <array>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_context_image.h>
#include <wmtk/wmtk_api_orientation.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_ctx_autoconfig.h"
#include "device/wmtk_ap.h"

namespace {

constexpr size_t kImageBytes = sizeof(wmtk_context_t);
constexpr uint8_t kMaxSensorGroup = 5;
constexpr const char* kStillOpen =
    " != NULL. When restoring a context from disk you must disconnect the context prior to restoring the context.";

wmtk_context_t* as_context(wmtk_ctx_t context) { return static_cast<wmtk_context_t*>(context); }

// The heap buffers of a tracker, as the image holds them.
constexpr double* wmtk_orientation_info_t::*kOrientationBuffers[] = {
    &wmtk_orientation_info_t::gyro_bias_buffer,
    &wmtk_orientation_info_t::mag_delay_buffer,
    &wmtk_orientation_info_t::q_buff,
    &wmtk_orientation_info_t::gyro_noise_window,
    &wmtk_orientation_info_t::mag_noise_window,
    &wmtk_orientation_info_t::fir_lowpass_coefficients,
    &wmtk_orientation_info_t::intermediate_acc_buffer,
    &wmtk_orientation_info_t::intermediate_mag_buffer,
    &wmtk_orientation_info_t::acc_weights,
    &wmtk_orientation_info_t::mag_weights,
};

// Flags kept from the image. A byte other than 0 or 1 is no valid flag; it is read as set.
constexpr size_t kDeviceInfoFlags[] = {
    offsetof(wmtk_device_info_t, decimation_bypass_flag),
    offsetof(wmtk_device_info_t, time_good_flag),
    offsetof(wmtk_device_info_t, accelerometer_full_scale_flag),
    offsetof(wmtk_device_info_t, accelerometer_enabled_flag),
    offsetof(wmtk_device_info_t, gyroscope_enabled_flag),
    offsetof(wmtk_device_info_t, magnetometer_enabled_flag),
    offsetof(wmtk_device_info_t, pressure_enabled_flag),
    offsetof(wmtk_device_info_t, ranging_enabled_flag),
    offsetof(wmtk_device_info_t, sd_card_enabled_flag),
    offsetof(wmtk_device_info_t, always_off_flag),
    offsetof(wmtk_device_info_t, erase_sd_card_after_undocking),
    offsetof(wmtk_device_info_t, enable_button),
    offsetof(wmtk_device_info_t, battery_led),
    offsetof(wmtk_device_info_t, debug_led),
    offsetof(wmtk_device_info_t, enable_wireless),
    offsetof(wmtk_device_info_t, have_sk_data),
};
constexpr size_t kRecordFlags[] = {
    offsetof(wmtk_record_t, accl_full_scale_mode),
    offsetof(wmtk_record_t, accl_isPopulated),
    offsetof(wmtk_record_t, gyro_isPopulated),
    offsetof(wmtk_record_t, mag_isPopulated),
    offsetof(wmtk_record_t, gyro_temperature_sensor_selected),
    offsetof(wmtk_record_t, temperature_isPopulated),
    offsetof(wmtk_record_t, batt_voltage_isPopulated),
    offsetof(wmtk_record_t, device_info_isPopulated),
    offsetof(wmtk_record_t, tag_data_isPopulated),
    offsetof(wmtk_record_t, pressure_isPopulated),
};
constexpr size_t kContextFlags[] = {
    offsetof(wmtk_context_t, has_returned_full_sample_set_flag),
    offsetof(wmtk_context_t, more_data_available_flag),
    offsetof(wmtk_context_t, most_recent_list) + offsetof(wmtk_device_sample_buffer_row_t, is_full_flag),
    offsetof(wmtk_context_t, most_recent_list) + offsetof(wmtk_device_sample_buffer_row_t, is_partially_populated_flag),
};

// Flags are rewritten as bytes: reading a flag that holds another value is undefined.
void normalise_flags(void* base, const size_t* offsets, size_t count) {
    auto* bytes = static_cast<unsigned char*>(base);
    for (size_t i = 0; i < count; ++i) bytes[offsets[i]] = bytes[offsets[i]] != 0 ? 1 : 0;
}

template <size_t N>
void normalise_flags(void* base, const size_t (&offsets)[N]) {
    normalise_flags(base, offsets, N);
}

// The enumerations of a sensor's device information whose underlying type is not fixed: loading
// one that holds no value of its enumeration is undefined, so an image must hold a value from 0
// to `last` (each enumeration counts up from 0). The others the image holds (handle versions, radio
// modes, decimation, set/reset, streaming status, error handling) have a fixed underlying type:
// devices report values beyond their enumerators, and every reader takes those as unknown.
struct EnumField {
    const char* name;
    size_t offset;  // in wmtk_device_info_t
    int32_t last;
};
constexpr EnumField kDeviceInfoEnums[] = {
    {"spin_mode", offsetof(wmtk_device_info_t, spin_mode), SPIN_MODE_HOLD},
    {"orientation_model", offsetof(wmtk_device_info_t, orientation_model), WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG},
    {"recording_mode", offsetof(wmtk_device_info_t, recording_mode), RECORDING_MODE_LOGGING},
    {"data_mode", offsetof(wmtk_device_info_t, data_mode), DATA_MODE_LOGGED},
};
constexpr size_t kEnumCount = sizeof kDeviceInfoEnums / sizeof kDeviceInfoEnums[0];
static_assert(sizeof(Spin_Mode) == sizeof(int32_t) && sizeof(wmtk_orientation_model_t) == sizeof(int32_t) &&
                  sizeof(wmtk_monitor_recording_mode_t) == sizeof(int32_t) &&
                  sizeof(wmtk_monitor_data_mode_t) == sizeof(int32_t),
              "the enumerations are read as 32-bit values");

bool known_generation(wmtk_handle_version_t tag) {
    return tag == WMTK_UNKNOWN_HANDLE_VERSION || tag == WMTK_V1_HANDLE || tag == WMTK_V2_HANDLE;
}

// Zeroes every field of a context that holds an address of the process that owns it.
void zero_pointers(wmtk_context_t* ctx) {
    for (wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        ap.ap_v1_handle.devh = nullptr;
        ap.monitor_v2_handle.devh = nullptr;
    }
    for (per_device_info_t& slot : ctx->sensor_list) {
        slot.sensor_handle.devh = nullptr;
        slot.sensor_handle.monitor_v2_handle.devh = nullptr;
        slot.sensor_sample_list_ptr = nullptr;
        for (double* wmtk_orientation_info_t::*buffer : kOrientationBuffers)
            slot.discovered_device_id_data.orientation_info.*buffer = nullptr;
    }
}

// What the checks read of an image, picked out of it while it is read.
struct ImageFields {
    uint64_t version;
    uint32_t num_configured_aps;
    wmtk_handle_version_t ap_tags[WMTK_MAX_APS_PER_CONTEXT];
    wmtk_handle_version_t sensor_tags[WMTK_MAX_SENSORS_PER_CONTEXT];
    uint8_t groups[WMTK_MAX_APS_PER_CONTEXT];
    // The enumerations of each sensor's device information, as raw numbers.
    int32_t sensor_enums[WMTK_MAX_SENSORS_PER_CONTEXT][kEnumCount];
};

// Where each of the fields lies in an image.
struct FieldPlace {
    size_t offset;
    size_t size;
    size_t dest;
};

constexpr size_t kApStride = sizeof(wmtk_access_point_handle);
constexpr size_t kSensorStride = sizeof(per_device_info_t);
constexpr size_t kApTag =
    offsetof(wmtk_context_t, ap_handle_list) + offsetof(wmtk_access_point_handle, ap_handle_version);
constexpr size_t kApGroup = offsetof(wmtk_context_t, ap_handle_list) + offsetof(wmtk_access_point_handle, sensor_group);
constexpr size_t kSensorTag = offsetof(wmtk_context_t, sensor_list) + offsetof(per_device_info_t, sensor_handle) +
                              offsetof(wmtk_sensor_device_handle_t, handle_version);

constexpr size_t kSensorInfo = offsetof(wmtk_context_t, sensor_list) + offsetof(per_device_info_t, sensor_handle) +
                               offsetof(wmtk_sensor_device_handle_t, device_info);

constexpr size_t kFieldCount = 2 + 2 * WMTK_MAX_APS_PER_CONTEXT + WMTK_MAX_SENSORS_PER_CONTEXT * (1 + kEnumCount);

constexpr auto kFieldPlaces = [] {
    std::array<FieldPlace, kFieldCount> places{};
    size_t n = 0;
    places[n++] = {offsetof(wmtk_context_t, context_library_version_number), sizeof(uint64_t),
                   offsetof(ImageFields, version)};
    places[n++] = {offsetof(wmtk_context_t, num_configured_aps), sizeof(uint32_t),
                   offsetof(ImageFields, num_configured_aps)};
    for (size_t j = 0; j < WMTK_MAX_APS_PER_CONTEXT; ++j) {
        places[n++] = {kApTag + j * kApStride, sizeof(wmtk_handle_version_t),
                       offsetof(ImageFields, ap_tags) + j * sizeof(wmtk_handle_version_t)};
        places[n++] = {kApGroup + j * kApStride, sizeof(uint8_t), offsetof(ImageFields, groups) + j};
    }
    for (size_t s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        places[n++] = {kSensorTag + s * kSensorStride, sizeof(wmtk_handle_version_t),
                       offsetof(ImageFields, sensor_tags) + s * sizeof(wmtk_handle_version_t)};
        for (size_t e = 0; e < kEnumCount; ++e)
            places[n++] = {kSensorInfo + s * kSensorStride + kDeviceInfoEnums[e].offset, sizeof(int32_t),
                           offsetof(ImageFields, sensor_enums) + (s * kEnumCount + e) * sizeof(int32_t)};
    }
    return places;
}();

// Copies what `bytes`, the image's bytes from `at` on, hold of the fields; a field may come in
// pieces over several calls.
void pick_fields(const unsigned char* bytes, size_t at, size_t n, ImageFields* fields) {
    auto* dest = reinterpret_cast<unsigned char*>(fields);
    for (const FieldPlace& place : kFieldPlaces) {
        const size_t begin = place.offset > at ? place.offset : at;
        const size_t end = place.offset + place.size < at + n ? place.offset + place.size : at + n;
        if (begin < end) std::memcpy(dest + place.dest + (begin - place.offset), bytes + (begin - at), end - begin);
    }
}

// The checks an image must pass before it may replace a context: WMTK_OK, or the refusal's status.
[[nodiscard]] int check_image(const ImageFields& image) {
    if (image.version != WMTK_CONTEXT_LIBRARY_VERSION_NUMBER) {
        wmtk_log_error("Version of libraries used to write context to disk (%" PRIu64
                       ") is not compatible with this version of the libraries (%" PRIu64
                       "). Re-configure the system and re-persist the context to disk.\n",
                       image.version, static_cast<uint64_t>(WMTK_CONTEXT_LIBRARY_VERSION_NUMBER));
        return WMTK_UNEXPECTED_STRUCTURE_VALUE;
    }
    if (image.num_configured_aps > WMTK_MAX_APS_PER_CONTEXT) {
        wmtk_log_error("Context image holds %u configured APs, a context holds at most %d.\n", image.num_configured_aps,
                       WMTK_MAX_APS_PER_CONTEXT);
        return WMTK_CORRUPT_CONTEXT;
    }
    for (int j = 0; j < WMTK_MAX_APS_PER_CONTEXT; ++j) {
        const wmtk_handle_version_t tag = image.ap_tags[j];
        if (!known_generation(tag)) {
            wmtk_log_error("Context image holds an unknown handle version %d for AP %d.\n", static_cast<int>(tag), j);
            return WMTK_UNEXPECTED_STRUCTURE_VALUE;
        }
    }
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const wmtk_handle_version_t tag = image.sensor_tags[s];
        if (!known_generation(tag)) {
            wmtk_log_error("Context image holds an unknown handle version %d for sensor %d.\n", static_cast<int>(tag),
                           s);
            return WMTK_UNEXPECTED_STRUCTURE_VALUE;
        }
    }
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        for (size_t e = 0; e < kEnumCount; ++e) {
            const int32_t value = image.sensor_enums[s][e];
            if (value < 0 || value > kDeviceInfoEnums[e].last) {
                wmtk_log_error("Context image holds %s %d for sensor %d, which is none of its values.\n",
                               kDeviceInfoEnums[e].name, static_cast<int>(value), s);
                return WMTK_CORRUPT_CONTEXT;
            }
        }
    }
    for (uint32_t j = 0; j < image.num_configured_aps; ++j) {
        const uint8_t group = image.groups[j];
        if (group > kMaxSensorGroup) {
            wmtk_log_error("Context image holds sensor group %u for AP %u, groups go up to %u.\n", group, j,
                           kMaxSensorGroup);
            return WMTK_CORRUPT_CONTEXT;
        }
    }
    return WMTK_OK;
}

// Keeps the data of a checked image and makes the rest fresh: access point records as an
// initialised handle leaves them with their configuration and sensor group, sensor handles closed
// with their device information and attached flag, slots with fresh processing state keeping
// their device id and output rate, no queue headers, valid flags.
void clean_image(wmtk_context_t* image) {
    zero_pointers(image);
    for (wmtk_access_point_handle& ap : image->ap_handle_list) {
        const wmtk_access_point_configuration_t configuration = ap.ap_configuration;
        const uint8_t group = ap.sensor_group;
        // Refuses a null handle only.
        (void)wmtk_ap_init_handle(&ap);
        ap.ap_configuration = configuration;
        ap.sensor_group = group;
    }
    for (per_device_info_t& slot : image->sensor_list) {
        wmtk_sensor_device_handle_t& handle = slot.sensor_handle;
        const bool attached = reinterpret_cast<const unsigned char&>(handle.is_vesk_attached) != 0;
        normalise_flags(&handle.device_info, kDeviceInfoFlags);
        // The handle is closed around its device information, which stays where it is.
        std::memset(static_cast<void*>(&handle), 0, offsetof(wmtk_sensor_device_handle_t, device_info));
        std::memset(reinterpret_cast<unsigned char*>(&handle.offset_test_results), 0,
                    sizeof handle.offset_test_results);
        handle.is_vesk_attached = attached;

        wmtk_device_state_data_t& state = slot.discovered_device_id_data;
        const uint32_t device_id = state.device_id;
        const uint32_t output_rate = state.v2_output_rate;
        std::memset(static_cast<void*>(&state), 0, sizeof state);
        wmtk_ctx_reset_slot_state(&slot);
        state.device_id = device_id;
        state.v2_output_rate = output_rate;
    }
    normalise_flags(image, kContextFlags);
    for (wmtk_record_t& record : image->most_recent_list.data_records) normalise_flags(&record, kRecordFlags);
}

// Empties the live context's own heap for the restored context: the queue headers are kept,
// closed and emptied (their files stay), the orientation buffers released.
void reset_live_heap(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) {
        wmtk_disk_ll_reset(slot.sensor_sample_list_ptr);
        wmtk_cleanup_orientation_info(&slot.discovered_device_id_data.orientation_info);
    }
}

// An empty queue header for each of the 36 slots (the context's own, or a new one where it has
// none), and a queue file for each slot with a sensor.
[[nodiscard]] int open_queues(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) {
        if (slot.sensor_sample_list_ptr != nullptr) continue;
        slot.sensor_sample_list_ptr = wmtk_disk_ll_allocate();
        if (slot.sensor_sample_list_ptr == nullptr) {
            wmtk_log_error("Failed to allocate memory for sensor sample list");
            return WMTK_MEMORY_ALLOCATION_ERROR;
        }
    }
    for (per_device_info_t& slot : ctx->sensor_list) {
        const uint32_t id = slot.discovered_device_id_data.device_id;
        if (id == 0) continue;
        const int r = wmtk_disk_ll_open(slot.sensor_sample_list_ptr, id);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

bool link_open(const wmtk_access_point_handle& ap) {
    return ap.ap_v1_handle.devh != nullptr || ap.monitor_v2_handle.devh != nullptr;
}

// Connects the attached access points by host index and moves each link into the slot whose
// saved id it has; WMTK_OK, the failing connect or identity status, WMTK_MEMORY_ALLOCATION_ERROR, or
// WMTK_UNABLE_TO_MATCH_EXPECTED_AP_IDS when not every saved access point was found.
[[nodiscard]] int match_access_points(wmtk_context_t* ctx) {
    const uint32_t count = ctx->num_configured_aps;
    if (count == 0) return WMTK_OK;
    // One handle to connect each access point in turn; a matched link moves out of it.
    auto* found = static_cast<wmtk_access_point_handle*>(std::calloc(1, sizeof(wmtk_access_point_handle)));
    if (found == nullptr) {
        wmtk_log_error("Unable to allocate temp ap handle.\r");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    uint32_t matched = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Refuses a null handle only.
        (void)wmtk_ap_init_handle(found);
        int r = wmtk_ap_connect(found, static_cast<int>(i));
        uint32_t id = 0;
        if (r == WMTK_OK) r = wmtk_ap_get_id(found, &id);
        if (r != WMTK_OK) {
            // A connect may fail after the link was opened: it is closed, never left behind.
            (void)wmtk_ap_disconnect(found);
            std::free(found);
            return r;
        }
        wmtk_access_point_handle* slot = nullptr;
        for (uint32_t j = 0; j < count && slot == nullptr; ++j) {
            wmtk_access_point_handle& candidate = ctx->ap_handle_list[j];
            // A slot takes one link: a second access point with the same id does not replace it.
            if (candidate.ap_configuration.id == id && !link_open(candidate)) {
                slot = &candidate;
                wmtk_log_info("Matched AP index %d with AP in context id %u\n", static_cast<int>(i), id);
            }
        }
        if (slot != nullptr) {
            found->ap_configuration = slot->ap_configuration;
            found->sensor_group = slot->sensor_group;
            std::memcpy(static_cast<void*>(slot), found, sizeof *slot);
            ++matched;
        } else {
            wmtk_log_info("Failed to match AP %u on host to AP in context...\n", id);
            // Reports WMTK_OK for a handle; a link whose close fails stays open and the next disconnect retries it.
            (void)wmtk_ap_disconnect(found);
        }
    }
    std::free(found);
    if (matched < count) {
        wmtk_log_error("Could not match all APs in persisted context to the APs that are connected to the host.\n");
        return WMTK_UNABLE_TO_MATCH_EXPECTED_AP_IDS;
    }
    return WMTK_OK;
}

// Re-applies the restored configuration to the matched access points and disconnects.
[[nodiscard]] int reapply_configuration(wmtk_ctx_t context) {
    wmtk_context_t* ctx = as_context(context);
    const int r = wmtk_ctx_dispatch(
        ctx,
        // The access points are re-programmed from the restored plan; the sensors are left alone.
        [&] { return wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(context, nullptr, true); },
        [] {
            wmtk_log_error("Restoring context on V2 handles is not supported.\n");
            return static_cast<int>(WMTK_UNSUPPORTED_AP_HANDLE_VERSION);
        },
        {WMTK_HANDLE_VERSION_UNKNOWN, "Uknown handle version after context restore.\n"});
    // Disconnected whatever happened; the disconnect's status counts only after a re-application
    // that succeeded.
    const int d = wmtk_ctx_disconnect(context);
    return r != WMTK_OK ? r : d;
}

// Reads up to an image's bytes from `file` into `dest`, or with `dest` null through a small
// buffer, picking out the checked fields either way: the bytes read.
size_t read_image(FILE* file, unsigned char* dest, ImageFields* fields) {
    unsigned char chunk[32768];
    size_t total = 0;
    while (total < kImageBytes) {
        unsigned char* into = dest != nullptr ? dest + total : chunk;
        const size_t left = kImageBytes - total;
        const size_t n = std::fread(into, 1, dest != nullptr || left < sizeof chunk ? left : sizeof chunk, file);
        if (n == 0) break;
        pick_fields(into, total, n, fields);
        total += n;
    }
    return total;
}

// Replaces the context with the checked and cleaned image that `file` holds, keeping the
// context's queue headers (emptied): WMTK_OK, or the refusal's status after its message with the
// context untouched. A file that can be read twice is checked on a first pass through a small
// buffer and read into the context on the second; any other is staged in a copy first. Should the
// file change between the passes, the context is left empty (as allocated) with WMTK_FILE_ERROR.
[[nodiscard]] int load_image(wmtk_context_t* ctx, FILE* file, const char* filepath) {
    const bool rereadable = std::fseek(file, 0, SEEK_SET) == 0;
    unsigned char* staged = nullptr;
    if (!rereadable) {
        staged = static_cast<unsigned char*>(std::calloc(1, kImageBytes));
        if (staged == nullptr) {
            wmtk_log_error("Failed to allocate temp context while restoring context from disk.\n");
            return WMTK_MEMORY_ALLOCATION_ERROR;
        }
    }
    ImageFields fields{};
    const size_t total = read_image(file, staged, &fields);
    if (total < kImageBytes) {
        wmtk_log_error(
            "Error while reading context from disk, return value = %d. Expected to read a total of %u "
            "bytes but only read %u bytes.\n",
            0, static_cast<unsigned>(kImageBytes), static_cast<unsigned>(total));
        std::free(staged);
        return WMTK_FILE_ERROR;
    }
    wmtk_log_error("Read in %d bytes while restoring context structure\n", static_cast<int>(total));
    const int r = check_image(fields);
    if (r != WMTK_OK) {
        std::free(staged);
        return r;
    }

    reset_live_heap(ctx);
    wmtk_disk_ll_t* queues[WMTK_MAX_SENSORS_PER_CONTEXT];
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) queues[s] = ctx->sensor_list[s].sensor_sample_list_ptr;
    bool same = true;
    if (staged != nullptr) {
        std::memcpy(static_cast<void*>(ctx), staged, kImageBytes);
        std::free(staged);
    } else {
        ImageFields again{};
        same = std::fseek(file, 0, SEEK_SET) == 0 &&
               read_image(file, reinterpret_cast<unsigned char*>(ctx), &again) == kImageBytes &&
               std::memcmp(&again, &fields, sizeof fields) == 0;
    }
    if (same) {
        clean_image(ctx);
    } else {
        std::memset(static_cast<void*>(ctx), 0, kImageBytes);
        ctx->context_library_version_number = WMTK_CONTEXT_LIBRARY_VERSION_NUMBER;
        wmtk_log_error("Context image '%s' changed while it was read; the context is left empty.\n", filepath);
    }
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) ctx->sensor_list[s].sensor_sample_list_ptr = queues[s];
    return same ? WMTK_OK : WMTK_FILE_ERROR;
}

// Refuses a context that still holds an open USB link: WMTK_INVALID_PARAM after the message, else WMTK_OK.
[[nodiscard]] int require_disconnected(const wmtk_context_t* ctx) {
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot.sensor_handle.devh != nullptr || slot.sensor_handle.monitor_v2_handle.devh != nullptr) {
            wmtk_log_error("Context internal sensor handle%s", kStillOpen);
            return WMTK_INVALID_PARAM;
        }
    }
    for (const wmtk_access_point_handle& ap : ctx->ap_handle_list) {
        if (ap.ap_v1_handle.devh != nullptr) {
            wmtk_log_error("Context internal AP handle%s", kStillOpen);
            return WMTK_INVALID_PARAM;
        }
        if (ap.monitor_v2_handle.devh != nullptr) {
            wmtk_log_error("Context internal AP/Monitor handle%s", kStillOpen);
            return WMTK_INVALID_PARAM;
        }
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_ctx_persist_context_to_disk(wmtk_ctx_t context, const char* filepath) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(filepath);
    const wmtk_context_t* ctx = as_context(context);
    wmtk_log_debug("Persisting context to disk with max_data_delay_seconds=%u\n", ctx->max_data_delay_seconds);
    // The image is written from a copy whose addresses are zeroed: they mean nothing in a file.
    auto* image = static_cast<wmtk_context_t*>(std::malloc(kImageBytes));
    if (image == nullptr) {
        wmtk_log_error("Failed to allocate temp context while persisting context to disk.\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::memcpy(static_cast<void*>(image), ctx, kImageBytes);
    zero_pointers(image);
    // The queue files stay beside the image: each gets what its queue holds in memory first. A
    // refused write is logged by the queue; the image holds no queue data, so it goes on.
    for (const per_device_info_t& slot : ctx->sensor_list)
        if (slot.sensor_sample_list_ptr != nullptr) (void)wmtk_disk_ll_sync(slot.sensor_sample_list_ptr);
    FILE* file = std::fopen(filepath, "w+b");
    if (file == nullptr) {
        std::free(image);
        wmtk_log_error("Unable to open file '%s' for writing\n", filepath);
        return WMTK_FILE_ERROR;
    }
    const size_t written = std::fwrite(image, 1, kImageBytes, file);
    std::free(image);
    // A close that cannot write the buffered end out is a short write as well.
    const bool closed = std::fclose(file) == 0;
    if (written != kImageBytes || !closed) {
        wmtk_log_error("Unable to write all content for context to disk, bytes_written = %d, expected %d\n",
                       static_cast<int>(written), static_cast<int>(kImageBytes));
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Successfully wrote %u bytes to disk for context\n", static_cast<unsigned>(kImageBytes));
    return WMTK_OK;
}

int wmtk_ctx_restore_context_from_disk(wmtk_ctx_t context, const char* filepath) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(filepath);
    wmtk_context_t* ctx = as_context(context);
    int r = require_disconnected(ctx);
    if (r != WMTK_OK) return r;

    FILE* file = std::fopen(filepath, "rb");
    if (file == nullptr) {
        wmtk_log_error("Unable to open file '%s' for reading\n", filepath);
        return WMTK_FILE_ERROR;
    }
    r = load_image(ctx, file, filepath);
    std::fclose(file);
    if (r != WMTK_OK) return r;

    wmtk_log_info("context just after disk read\n");
    // Logging only.
    (void)wmtk_log_context(context, WMTK_LL_INFO);
    wmtk_log_debug("After context restore max_data_delay_seconds = %u", ctx->max_data_delay_seconds);
    r = open_queues(ctx);
    wmtk_log_info("context just before AP mapping\n");
    // Logging only.
    (void)wmtk_log_context(context, WMTK_LL_INFO);
    if (r == WMTK_OK) r = match_access_points(ctx);
    if (r != WMTK_OK) {
        // Reports WMTK_OK for a checked context; it is the cleanup here.
        (void)wmtk_ctx_disconnect(context);
        return r;
    }
    return reapply_configuration(context);
}

}  // extern "C"
