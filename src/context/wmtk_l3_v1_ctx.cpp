// First-generation systems: opening the access points, the handle settings that fill the sensor
// slots, and the configuration blob held on the access points.
#include "context/wmtk_l3_v1_ctx.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_ap.h"
#include "calibration/wmtk_compensation.h"
#include "device/wmtk_usb.h"

namespace {

// Size of one sensor's record in the blob; the static_assert below ties it to the in-memory device
// information record, so records are copied byte for byte in both directions.
constexpr uint32_t kRecord = WMTK_DEVICE_INFO_BLOB_RECORD_SIZE;
constexpr uint32_t kBuffer = WMTK_DEVICE_INFO_BLOB_BUFFER_SIZE;
// An access point too old to store the step is taken to hold the 128 Hz step.
constexpr uint16_t kDefaultSyncStep = 20;
constexpr uint32_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
// Stored as single_ap_mode when an access point does not support the query, so that field always
// holds a defined value after an open.
constexpr uint32_t kNoSingleApModeAnswer = 0xFFFFFFFFu;

static_assert(sizeof(wmtk_device_info_t) == kRecord, "the blob holds device information records byte for byte");

// The working buffer comes from calloc, so it must be released with free rather than delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The working buffer, zero-filled so that a short blob leaves zeros, never unset memory.
Buffer working_buffer() { return Buffer(static_cast<uint8_t*>(std::calloc(kBuffer, 1))); }

// The count is only meaningful when *status comes back WMTK_OK; every caller checks the status
// before using it.
uint32_t count_sensors(wmtk_context_t* ctx, int* status) {
    uint32_t n = 0;
    *status = wmtk_ctx_get_expected_number_of_sensors2(ctx, &n);
    return n;
}

// Microseconds per output sample of a step in sync counts; 0 for a step that gives none (0, or
// above one second), which the verification then reports.
uint32_t step_microseconds(uint32_t step) {
    if (step == 0 || step > kSyncCountsPerSecond) return 0;
    // Integer divisions: the default step 20 gives 2560 / 20 = 128 samples a second and 1'000'000
    // / 128 = 7812 microseconds. A step that does not divide evenly is rounded twice, e.g. step 3
    // gives 853 samples and 1172 microseconds.
    return 1'000'000u / (kSyncCountsPerSecond / step);
}

// Declared ahead because wmtk_ctx_get_device_info_blob calls it before its definition further
// down.
[[nodiscard]] int verify_context(wmtk_context_t* the_context, uint32_t n);

}  // namespace

extern "C" {

// Records are packed in slot order with empty slots left out. The reader places record s into slot
// s, so a slot after a gap is restored one or more slots lower.
int wmtk_ctx_set_device_info_blob(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    int r = WMTK_OK;
    const uint32_t n = count_sensors(the_context, &r);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Setting num_sensors on AP to %d\n", static_cast<int>(n));
    Buffer blob = working_buffer();
    if (blob == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    uint32_t length = 0;
    // Every slot is scanned, not just the first N, because filled slots need not be contiguous.
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const wmtk_device_info_t& info = the_context->sensor_list[s].sensor_handle.device_info;
        if (info.device_id == 0) {
            wmtk_log_debug("Device ID at index %d is zero\n", s);
            continue;
        }
        // Refuses before the copy, so a record is never written past the end of the working
        // buffer.
        if (length + kRecord >= kBuffer) {
            wmtk_log_error("Insufficient buffer size during setting of AP device info blob\n");
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        wmtk_log_debug("Appending device info for idx %d with label '%.*s'\n", s,
                       static_cast<int>(sizeof info.device_label), info.device_label);
        std::memcpy(blob.get() + length, &info, kRecord);
        length += kRecord;
    }
    // Every configured access point gets the same blob and step, so any of them can later restore
    // the system; the reader uses access point 0.
    const uint32_t aps = wmtk_ctx_configured_aps(the_context);
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &the_context->ap_handle_list[i];
        wmtk_log_debug("Setting configuration blob on AP %d of size %d\n", static_cast<int>(i),
                       static_cast<int>(length));
        // The context's step is narrowed to 16 bits, which is the width the access point stores.
        r = wmtk_ap_set_expected_sync_delta(ap, static_cast<uint16_t>(the_context->expected_sync_delta));
        // WMTK_UNSUPPORTED_COMMAND is tolerated because an access point that cannot store the step
        // still gets the blob. The reader then falls back to kDefaultSyncStep for it.
        if (r != WMTK_OK && r != WMTK_UNSUPPORTED_COMMAND) return r;
        r = wmtk_ap_set_configuration_blob(ap, blob.get(), length);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// The blob is read before the step, and both come only from access point 0. The slots are rebuilt
// only after both reads succeed, so a failed read leaves the slots as they were.
int wmtk_ctx_get_device_info_blob(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    Buffer blob = working_buffer();
    if (blob == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    int r = WMTK_OK;
    const uint32_t n = count_sensors(the_context, &r);
    if (r != WMTK_OK) return r;
    // The queried capacity is kBuffer, the whole zero-filled working buffer.
    wmtk_access_point_handle* ap0 = &the_context->ap_handle_list[0];
    uint32_t received = 0;
    r = wmtk_ap_get_configuration_blob(ap0, blob.get(), kBuffer, &received);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to get configuration blob from access point 0, r = %d, '%s'\n", r, wmtk_status_text(r));
        return r;
    }
    uint16_t step = 0;
    r = wmtk_ap_get_expected_sync_delta(ap0, &step);
    // Mirrors the writer: an access point that cannot hold the step is taken to run the default
    // step.
    if (r == WMTK_UNSUPPORTED_COMMAND) {
        step = kDefaultSyncStep;
    } else if (r != WMTK_OK) {
        return r;
    }
    the_context->expected_sync_delta = step;
    // A step outside 1 to WMTK_SYNC_COUNTS_PER_SECOND stores 0 microseconds here, and
    // verify_context at the end rejects that step.
    the_context->expected_sync_delta_us = step_microseconds(step);

    const uint32_t expected = n * kRecord;
    wmtk_log_debug("Getting device info blob from access point, expected num_sensors = %u\n", n);
    wmtk_log_debug("Calculated size of blob data is %u bytes\n", expected);
    // The read decodes the closing line too, which adds two bytes.
    if (received > 2 && received == expected + 2) received = expected;
    // A size mismatch is only logged. The records are still copied, and zeros from the calloc fill
    // whatever the blob did not cover.
    if (received != expected) {
        wmtk_log_error("Retrieved context blob size from ap(%u) not the same as expected blob size (%u)\n", received,
                       expected);
    } else {
        wmtk_log_debug("Retrieved context blob size from ap(%u), expected blob size (%u)\n", received, expected);
    }

    // All slots are emptied first, so slots at or beyond N end up unattached with zeroed
    // information.
    for (per_device_info_t& slot : the_context->sensor_list) {
        std::memset(static_cast<void*>(&slot.sensor_handle.device_info), 0, sizeof slot.sensor_handle.device_info);
        slot.sensor_handle.is_vesk_attached = false;
    }
    for (uint32_t s = 0; s < n && s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        // Each record must lie wholly inside the working buffer, which holds at most 176 records
        // of 5664 bytes.
        if ((s + 1) * kRecord > kBuffer) {
            wmtk_log_error("Unable to retrieve and set device info blob from AP, insufficient resources");
            return WMTK_INSUFFICIENT_RESOURCES;
        }
        per_device_info_t& slot = the_context->sensor_list[s];
        wmtk_device_info_t& info = slot.sensor_handle.device_info;
        std::memcpy(static_cast<void*>(&info), blob.get() + s * kRecord, kRecord);
        // The discovered id is set from the restored record, so later compensation, which reads
        // both structures, sees the same device.
        slot.discovered_device_id_data.device_id = info.device_id;
        slot.sensor_handle.is_vesk_attached = true;
        wmtk_log_debug("Restored device info for idx %d with label '%.*s'\n", static_cast<int>(s),
                       static_cast<int>(sizeof info.device_label), info.device_label);
        // Each restored sensor's sample queue is initialised with its device id. A failure stops
        // the restore with slots 0 to s-1 already filled.
        r = wmtk_disk_ll_init(slot.sensor_sample_list_ptr, info.device_id);
        if (r != WMTK_OK) {
            wmtk_log_error("Unable to initialize sample fifo list while initializing sensor index %d, r=%d, %s\n",
                           static_cast<int>(s), r, wmtk_status_text(r));
            return r;
        }
    }
    // The slots are checked against the count the blob was read for: a short blob leaves zeroed
    // records there, which the verification reports.
    return verify_context(the_context, n);
}

}  // extern "C"

namespace {

// The checks of the verification over slots 0 to n-1.
[[nodiscard]] int verify_context(wmtk_context_t* the_context, uint32_t n) {
    for (uint32_t s = 0; s < n && s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const wmtk_device_info_t& info = the_context->sensor_list[s].sensor_handle.device_info;
        // Invariant kept by a valid context: every sensor's wireless address id is one more than
        // its timeslice. A zeroed slot fails it, with 0 against 1.
        if (info.wireless_addr_id != info.wireless_timeslice + 1) {
            wmtk_log_error("Corrupt Contex: wireless addr_id = %d, wireless_timeslice=%d, i=%d\n",
                           info.wireless_addr_id, info.wireless_timeslice, static_cast<int>(s));
            return WMTK_CORRUPT_CONTEXT;
        }
    }
    // Checked after the per-sensor loop, so a corrupt sensor record is reported first.
    if (the_context->num_configured_aps == 0) {
        wmtk_log_error("Corrupt Context: num_configured_aps = %u\n", the_context->num_configured_aps);
        return WMTK_CORRUPT_CONTEXT;
    }
    // A step above one second gives no microsecond step either.
    if (the_context->expected_sync_delta == 0 || the_context->expected_sync_delta > kSyncCountsPerSecond) {
        wmtk_log_error("Corrupt Context: expected_sync_delta = %u\n", the_context->expected_sync_delta);
        return WMTK_CORRUPT_CONTEXT;
    }
    const uint32_t aps = wmtk_ctx_configured_aps(the_context);
    for (uint32_t i = 0; i < aps; ++i) {
        // Only the configured access points are checked; block A is taken as the sign that a radio
        // plan was read or set.
        const uint32_t block = the_context->ap_handle_list[i].ap_configuration.address_blockA;
        if (block == 0) {
            wmtk_log_error("Corrupt Context: address_blockA for ap %d is 0x%X\n", static_cast<int>(i), block);
            return WMTK_CORRUPT_CONTEXT;
        }
    }
    wmtk_log_debug("Context Verification Successful...\n");
    return WMTK_OK;
}

}  // namespace

extern "C" {

// Verifies against the current expected sensor count; it reads nothing from the access points.
int wmtk_ctx_verify_valid_context(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    int r = WMTK_OK;
    const uint32_t n = count_sensors(the_context, &r);
    if (r != WMTK_OK) return r;
    return verify_context(the_context, n);
}

// ---- opening ------------------------------------------------------------------------------------

namespace {

// What the context keeps of one opened access point, read in a fixed order.
[[nodiscard]] int read_ap_configuration(wmtk_access_point_handle* ap) {
    // Fields are written as they are read, so a failure part-way leaves the earlier fields updated
    // and the later ones untouched.
    wmtk_access_point_configuration_t& c = ap->ap_configuration;
    uint32_t first = 0;
    uint32_t second = 0;
    int r = wmtk_ap_get_radio_channels(ap, &first, &second);
    if (r != WMTK_OK) return r;
    c.radio1_channel = static_cast<uint8_t>(first);
    c.radio2_channel = static_cast<uint8_t>(second);
    r = wmtk_ap_get_radio_blocks(ap, &c.address_blockA, &c.address_blockB);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_get_sync_value_subtractor(ap, &c.sync_value_subtractor);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_get_id_and_board_version(ap, &c.id, &c.board_version);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_get_case_id(ap, c.case_id, static_cast<int>(sizeof c.case_id));
    if (r != WMTK_OK) return r;
    // Unlike the other queries, single-AP mode may be unsupported without failing the open.
    r = wmtk_ap_get_single_ap_mode(ap, &c.single_ap_mode);
    if (r == WMTK_UNSUPPORTED_COMMAND) {
        c.single_ap_mode = kNoSingleApModeAnswer;
    } else if (r != WMTK_OK) {
        return r;
    }
    r = wmtk_ap_get_sensor_group(ap, &c.sensor_group);
    if (r != WMTK_OK) return r;
    uint32_t group = 0;
    r = wmtk_ap_get_ap_group(ap, &group);
    if (r != WMTK_OK) return r;
    // The group is queried as 32 bits and narrowed to 16.
    c.ap_group = static_cast<uint16_t>(group);
    return WMTK_OK;
}

}  // namespace

int wmtk_ctx_v1_open_all_access_points(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    uint32_t n = 0;
    int r = wmtk_ap_get_num_access_points_on_host1(&n);
    if (r != WMTK_OK) return r;
    // Extra attached access points are ignored rather than refused; only the first
    // WMTK_MAX_APS_PER_CONTEXT indices are opened.
    if (n > WMTK_MAX_APS_PER_CONTEXT) {
        wmtk_log_warning("%u access points attached, a context opens the first %d\n", n, WMTK_MAX_APS_PER_CONTEXT);
        n = WMTK_MAX_APS_PER_CONTEXT;
    }
    for (uint32_t i = 0; i < n; ++i) {
        wmtk_access_point_handle* ap = &the_context->ap_handle_list[i];
        // Start time of this access point's open, used only for the duration in the debug log
        // below.
        const uint64_t start = wmtk_get_time_ms_64(nullptr);
        r = wmtk_ap_connect(ap, static_cast<int>(i));
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to connect to access point\n");
            return r;
        }
        wmtk_log_info("Successfully opened access point %d\n", static_cast<int>(i));
        // The count grows as soon as the connection succeeds, so an access point whose
        // configuration read then fails stays counted.
        ++the_context->num_configured_aps;
        r = wtmk_ap_flush_command_buffer(ap);
        // A failed flush is only logged; the configuration read still runs.
        if (r != WMTK_OK) wmtk_log_error("unable to flush command buffer on ap, %d %s\n", r, wmtk_status_text(r));
        r = read_ap_configuration(ap);
        if (r != WMTK_OK) return r;
        wmtk_log_debug("It took %" PRIu64 "ms to open AP ID %u\n", wmtk_get_time_ms_64(nullptr) - start,
                       ap->ap_configuration.id);
    }
    return WMTK_OK;
}

int wmtk_ctx_get_and_set_access_point_id_mappings(wmtk_context_t* the_context, int ap_index_number) {
    WMTK_CHECK_NULL(the_context);
    // Guards the array index; whether the access point is actually configured is not checked.
    if (ap_index_number < 0 || ap_index_number >= WMTK_MAX_APS_PER_CONTEXT) return WMTK_INVALID_PARAM;
    wmtk_access_point_handle* ap = &the_context->ap_handle_list[ap_index_number];
    int r = wmtk_ap_populate_sensor_group(ap);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_get_pipe_mappings(ap, ap->ap_configuration.pipe_mappings);
    if (r != WMTK_OK) return r;
    // Example: group 2 maps pipe entries 0 to WMTK_MAX_SENSORS_PER_AP-1 onto slots from 12 up,
    // stopping at the context's last slot.
    const uint32_t first = 6u * ap->sensor_group;
    for (uint32_t j = 0; j < WMTK_MAX_SENSORS_PER_AP; ++j) {
        if (first + j >= WMTK_MAX_SENSORS_PER_CONTEXT) break;
        // Pipe entries are copied as they stand, zero included, which marks that slot as having no
        // discovered sensor.
        the_context->sensor_list[first + j].discovered_device_id_data.device_id = ap->ap_configuration.pipe_mappings[j];
    }
    return WMTK_OK;
}

// For each configured access point in turn: pipe mappings into discovered ids, sync subtractor,
// then calibration for the slots it serves. The blob read at the end replaces every slot's device
// information and runs the verification.
int wmtk_ap_v1_init_handle_settings(wmtk_context_t* the_context) {
    WMTK_CHECK_NULL(the_context);
    const uint32_t aps = wmtk_ctx_configured_aps(the_context);
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &the_context->ap_handle_list[i];
        int r = wmtk_ctx_get_and_set_access_point_id_mappings(the_context, static_cast<int>(i));
        if (r != WMTK_OK) return r;
        r = wmtk_ap_get_access_point_sync_value_subtractor(ap);
        if (r != WMTK_OK) return r;
        wmtk_log_debug("Sensor group for AP index %d is %u\n", static_cast<int>(i), ap->sensor_group);
        const uint32_t first = 6u * ap->sensor_group;
        for (uint32_t s = first; s < first + WMTK_MAX_SENSORS_PER_AP && s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
            per_device_info_t& slot = the_context->sensor_list[s];
            // Slots without a discovered id get no calibration request.
            if (slot.discovered_device_id_data.device_id == 0) continue;
            wmtk_log_debug("Getting cal data from ap %d for sensor idx %d\n", static_cast<int>(i), static_cast<int>(s));
            // The calibration is addressed by position within the access point's group, not by
            // context slot: slot 14 of group 2 is position 2.
            r = wmtk_ap_get_calibration(ap, &slot.compensation_data, static_cast<int32_t>(s - first));
            if (r != WMTK_OK) return r;
        }
        uint32_t pending = 0;
        // A leftover byte count is only reported; nothing is drained and the result does not
        // affect the return.
        if (wmtk_usb_get_data_available_in_host_buffer(&ap->ap_v1_handle.ep_in_binary_buffer, &pending) == WMTK_OK) {
            wmtk_log_debug("There is %u bytes in AP binary ring buffer immediately after opening, expected to be 0.\n",
                           pending);
        } else {
            wmtk_log_error("Failed to get binary in ring buffer size.\n");
        }
    }
    return wmtk_ctx_get_device_info_blob(the_context);
}

// ---- compensation -------------------------------------------------------------------------------

int wmtk_ctx_apply_compensation_internal(wmtk_context_t* the_context, wmtk_record_t* data, int device_idx) {
    WMTK_CHECK_NULL(the_context);
    WMTK_CHECK_NULL(data);
    if (device_idx < 0 || device_idx >= WMTK_MAX_SENSORS_PER_CONTEXT) {
        wmtk_log_error("Invalid device index %d\n", device_idx);
        return WMTK_INVALID_PARAM;
    }
    per_device_info_t& slot = the_context->sensor_list[device_idx];
    // Uses the slot's own calibration, discovered id and device information; the last argument is
    // the record count, one record.
    return wmtk_compensate_record_internal(&slot.compensation_data, &slot.discovered_device_id_data,
                                           &slot.sensor_handle.device_info, data, 1);
}

namespace {

// The checks the compensation get and set share; the slot index on success.
[[nodiscard]] int compensation_slot(wmtk_ctx_t context, const void* record, int sensor_index, const char* refusal) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(record);
    if (sensor_index < 0 || sensor_index >= WMTK_MAX_SENSORS_PER_CONTEXT) return WMTK_INVALID_PARAM;
    uint32_t n = 0;
    const int r = wmtk_ctx_get_expected_number_of_sensors2(context, &n);
    if (r != WMTK_OK) return r;
    // Sensor indices must fall below the expected sensor count as well as the slot array size.
    if (static_cast<uint32_t>(sensor_index) >= n) {
        // The refusal text is used as the format, so it must take exactly one %d for the index.
        wmtk_log_error(refusal, sensor_index);
        return WMTK_INVALID_PARAM;
    }
    return WMTK_OK;
}

}  // namespace

int wmtk_ctx_get_sensor_compensation_data(wmtk_ctx_t context, wmtk_sensor_compensation_t* dest_comp_data,
                                          int sensor_index) {
    const int r =
        compensation_slot(context, dest_comp_data, sensor_index,
                          "Cannot get sensor compensation data for sensor thats not configured in context, idx=%d\n");
    if (r != WMTK_OK) return r;
    // A plain byte copy of the slot's compensation data out to the caller.
    std::memcpy(static_cast<void*>(dest_comp_data),
                &static_cast<wmtk_context_t*>(context)->sensor_list[sensor_index].compensation_data,
                sizeof *dest_comp_data);
    return WMTK_OK;
}

int wmtk_ctx_set_sensor_compensation_data(wmtk_ctx_t context, const wmtk_sensor_compensation_t* src_comp_data,
                                          int sensor_index) {
    const int r =
        compensation_slot(context, src_comp_data, sensor_index,
                          "Cannot set sensor compensation data for sensor thats not configured in context, idx=%d\n");
    if (r != WMTK_OK) return r;
    // Overwrites the slot's compensation data; the next wmtk_ctx_apply_compensation_internal for
    // this slot uses it.
    std::memcpy(static_cast<void*>(&static_cast<wmtk_context_t*>(context)->sensor_list[sensor_index].compensation_data),
                src_comp_data, sizeof *src_comp_data);
    return WMTK_OK;
}

}  // extern "C"
