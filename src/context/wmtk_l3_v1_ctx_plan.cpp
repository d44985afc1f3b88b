// The first-generation streaming plan: every docked sensor gets its access points, radio, channel,
// address block, address id and time slice, its sensor settings and its calibration record; then
// every access point gets its sensor group, pipe mappings and calibration blocks.
#include "context/wmtk_l3_v1_ctx_plan.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>
#include <wmtk/wmtk_api_streaming_config.h>

#include "calibration/wmtk_calibration.h"
#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_ds.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_output_rates.h"
#include "foundation/wmtk_internal.h"

namespace {

// Slots of the context's sensor list; slot i is opened as docking station index i, and the scan
// arrays and the current-settings array are indexed the same way.
constexpr int kSlots = WMTK_MAX_SENSORS_PER_CONTEXT;
constexpr int kAccessPoints = WMTK_MAX_APS_PER_CONTEXT;
// Sensors one access point serves; a sensor's group is its configuration order n divided by this,
// its position within the group n modulo this.
constexpr int kSensorsPerGroup = WMTK_MAX_SENSORS_PER_AP;
// Positions 0 to 2 of a group use radio 1 of their access points, 3 to 5 radio 2.
constexpr int kPositionsPerRadio = 3;
// Firmware built after this date speaks the newer radio timing; the two kinds cannot be mixed.
constexpr int64_t kLastOldFirmwareDate = 20110510;
// The ping result starts at this value, so a ping that reports success but leaves the mode
// untouched still counts as no monitor answering.
constexpr uint8_t kPingModeUnset = 255;

// Bytes of a calibration record an access point stores for one pipe.
constexpr size_t kCalibrationRecordBytes = 1452;
// The record size must fit inside the device information's factory calibration blob field.
static_assert(kCalibrationRecordBytes <= sizeof(((wmtk_device_info_t*)nullptr)->calibration_binary_blob));

// What the opening of the docking stations found.
struct DockScan {
    bool old_firmware = false;  // a sensor built up to 2011-05-10
    bool new_firmware = false;  // a sensor built after it
    // Holds the last error from the communication-channel version check; it does not stop the scan
    // and is returned only after every sensor was configured and the stations closed.
    int version_status = WMTK_OK;
    // The station's serial number and hardware version, per slot.
    uint32_t serial[kSlots] = {};
    // Slots past the first station that fails to open keep the zeros of zeroed().
    uint32_t hardware_version[kSlots] = {};
};

// A zero-filled object on the heap, or null when memory runs out (nothing here may throw: the
// plan runs inside calls of the C interface).
template <typename T>
std::unique_ptr<T> zeroed() {
    // Value-initialisation gives plain structures all zeros and DockScan its member initialisers;
    // the nothrow form turns an allocation failure into null instead of an exception.
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// Logs which allocation failed and hands back the status the caller must return.
[[nodiscard]] int allocation_failed(const char* what) {
    wmtk_log_error("Unable to allocate memory for %s\n", what);
    return WMTK_MEMORY_ALLOCATION_ERROR;
}

// Reads and logs the docked module id; the status is not used.
uint32_t docked_module_id(wmtk_sensor_device_handle_t* h) {
    // Stays 0 when the station does not answer, which gather_current_settings treats as having no
    // cache key.
    uint32_t module_id = 0;
    (void)wmtk_ds_get_docked_module_id(h, &module_id);
    wmtk_log_debug("Got Module ID on dock as %u\n", module_id);
    return module_id;
}

// One opened station: forwarding, ping and firmware checks. 0 also for a slot passed over.
[[nodiscard]] int scan_dock(int i, wmtk_sensor_device_handle_t* h, DockScan& scan) {
    (void)docked_module_id(h);
    (void)wmtk_ds_get_serial(h, &scan.serial[i]);
    (void)wmtk_ds_get_hardware_version(h, &scan.hardware_version[i]);
    wmtk_log_debug("Dock hardware version number: %u\n", scan.hardware_version[i]);
    // Written into the handle's device information now; gather_current_settings writes them again
    // after the cache or the sensor has replaced that information.
    h->device_info.dock_id_during_configuration = scan.serial[i];
    h->device_info.dock_hardware_version_during_configuration = scan.hardware_version[i];

    uint32_t forwarding = 0;
    // Three outcomes go on: forwarding known off, known on, or not asked because the station does
    // not support the command; any other failure aborts the whole scan.
    int r = wmtk_ds_is_monitor_data_forwarding_enabled(h, &forwarding);
    if (r != WMTK_OK && r != WMTK_UNSUPPORTED_COMMAND) return r;
    // Only a station that answered and reported forwarding on makes a failed ping an error; an
    // unsupported command leaves this false so the ping alone decides.
    const bool forwarding_on = r == WMTK_OK && forwarding != 0;
    if (r == WMTK_OK && forwarding == 0) {
        wmtk_log_debug("Data is NOT forwarding for dock idx %d\n", i);
        // No sensor can answer through it: a flag left from an earlier run must not survive.
        h->is_vesk_attached = false;
        return WMTK_OK;
    }
    uint8_t mode = kPingModeUnset;
    r = wmtk_sensor_cmd_ping(h, &mode);
    if (r != WMTK_OK || mode == kPingModeUnset) {
        if (forwarding_on) {
            wmtk_log_error("Unable to ping monitor on dock %u even though forwarding is enabled.\n", h->dock_id);
            return WMTK_UNABLE_TO_PING_MONITOR_ERROR;
        }
        wmtk_log_debug("Monitor is not attached at dock idx %d\n", i);
        h->is_vesk_attached = false;
        return WMTK_OK;
    }
    wmtk_log_debug("Setting is_vesk_attached = true for idx %d\n", i);
    h->is_vesk_attached = true;
    // Reached only for an attached sensor; an unsupported firmware version aborts the scan with
    // that status.
    r = wmtk_sensor_verify_supported_version(h);
    if (r != WMTK_OK) {
        wmtk_log_error("error verifying monitor firmware version, r=%d, %s, dock_id=%u\n", r, wmtk_status_text(r),
                       scan.serial[i]);
        return r;
    }
    int64_t date = 0;
    r = wmtk_sensor_cmd_version_string_2_as_number(h, &date);
    if (r != WMTK_OK) {
        wmtk_log_error("Unable to get version number from monitor\n");
        return r;
    }
    (date > kLastOldFirmwareDate ? scan.new_firmware : scan.old_firmware) = true;
    // Unlike the check above, a failure here is only remembered in version_status; the slot stays
    // attached and is configured.
    r = wmtk_sensor_comm_channel_verify_supported_version(h);
    if (r != WMTK_OK) {
        wmtk_log_error("r = %d after call to wmtk_ds_sensor_verify_supported_version()\n", r);
        scan.version_status = r;
    }
    return WMTK_OK;
}

[[nodiscard]] int open_docking_stations(wmtk_context_t* ctx, DockScan& scan) {
    // Stations are opened in slot order and the first one that fails to open ends the scan; later
    // slots are neither opened nor scanned here.
    for (int i = 0; i < kSlots; ++i) {
        wmtk_sensor_device_handle_t* h = &ctx->sensor_list[i].sensor_handle;
        const int opened = wmtk_sensor_open(h, static_cast<uint32_t>(i));
        if (opened != WMTK_OK) {
            wmtk_log_info("Encountered last dock at index %d, r=%d %s\n", i, opened, wmtk_status_text(opened));
            break;
        }
        const int r = scan_dock(i, h, scan);
        // Any error from a station's scan stops the loop at that slot and is returned as is.
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// The device information every attached sensor starts from: its cache entry or what it reports.
[[nodiscard]] int gather_current_settings(wmtk_context_t* ctx, const wmtk_streaming_config_t* config,
                                          const DockScan& scan, wmtk_device_info_t* current) {
    // Only attached slots are filled; the others keep the zeros of the calloc'd array.
    for (int i = 0; i < kSlots; ++i) {
        wmtk_sensor_device_handle_t* h = &ctx->sensor_list[i].sensor_handle;
        if (!h->is_vesk_attached) continue;
        const uint32_t module_id = docked_module_id(h);
        // Only a slot with devh is refreshed; an attached slot without one copies whatever device
        // information its handle already holds.
        if (h->devh != nullptr) {
            const wmtk_device_info_t* cached = nullptr;
            // A module id of 0 skips the cache, so it never matches a cache entry whose device id
            // is 0.
            if (module_id != 0) {
                // The first entry with the module's id wins.
                for (const wmtk_device_info_t& entry : config->device_info_cache) {
                    if (entry.device_id == module_id) {
                        cached = &entry;
                        break;
                    }
                }
            }
            if (cached != nullptr) {
                wmtk_log_debug("Found cached device_info_t for %u and using for autoconfiguration...\n", module_id);
                // The copy replaces the whole device information, dock fields included, which is
                // why they are written again below.
                h->device_info = *cached;
            } else {
                wmtk_log_debug("Did not find cached device information for module id %u, retrieving now...\n",
                               module_id);
                // A failure to read the sensor stops the gathering and is returned as is.
                const int r = wmtk_populate_sensor_info(h);
                if (r != WMTK_OK) return r;
            }
            // The station the sensor sits in now, whatever the cache or the sensor remembered.
            h->device_info.dock_id_during_configuration = scan.serial[i];
            h->device_info.dock_hardware_version_during_configuration = scan.hardware_version[i];
        }
        // Taken before configure_sensor changes the handle's information, so it later tells which
        // items differ from what the sensor holds.
        current[i] = h->device_info;
    }
    return WMTK_OK;
}

// State shared by the sensor steps during one configuration run.
struct Plan {
    wmtk_context_t* ctx;
    const wmtk_streaming_config_t* config;
    // Handle indexes in planning order: entry g is group g's primary access point, entry groups +
    // g its secondary.
    int ap_list[kAccessPoints];
    int groups;      // G: groups of six sensors
    int configured;  // n: sensors configured so far
};

// Overwrites the planned sensor modes from the streaming configuration; spin mode and the
// decimation bypass are always forced off.
void set_sensor_modes(Plan& plan, wmtk_device_info_t& info) {
    const wmtk_streaming_config_t& c = *plan.config;
    info.accelerometer_enabled_flag = c.enable_accel;
    info.gyroscope_enabled_flag = c.enable_gyro;
    info.magnetometer_enabled_flag = c.enable_mag;
    info.accelerometer_full_scale_flag = c.accel_full_scale_mode;
    info.sd_card_enabled_flag = c.enable_sd_card;
    info.spin_mode = SPIN_MODE_NONE;
    info.sample_rate = static_cast<uint16_t>(c.output_rate_hz);
    info.decimation_rate = c.decimation_rate;
    info.decimation_bypass_flag = false;
}

// Channel and address block of the sensor's radio on access point `ap`.
void radio_of(const wmtk_access_point_handle& ap, int position, uint8_t& channel, uint32_t& block) {
    const wmtk_access_point_configuration_t& c = ap.ap_configuration;
    const bool radio1 = position < kPositionsPerRadio;
    channel = radio1 ? c.radio1_channel : c.radio2_channel;
    block = radio1 ? c.address_blockA : c.address_blockB;
}

// Assigns the n-th configured sensor to its group's primary access point, and to a secondary when
// enough access points exist. Example with 7 sensors and 4 access points: groups = 2; the 8th
// sensor has n = 7, position 1, group 1, primary ap_list[1], secondary ap_list[3] since 2 + 1 < 4,
// radio 1 on both, time slice 1, address id 2.
[[nodiscard]] int plan_radio(Plan& plan, int slot_index, wmtk_device_info_t& info) {
    const int n = plan.configured;
    const int position = n % kSensorsPerGroup;
    const int group = n / kSensorsPerGroup;
    const int aps = static_cast<int>(wmtk_ctx_configured_aps(plan.ctx));
    // The primary is list entry group, so group must be below the configured access point count.
    if (group >= aps) return WMTK_NOT_ENOUGH_ACCESS_POINTS;
    wmtk_access_point_handle& primary = plan.ctx->ap_handle_list[plan.ap_list[group]];
    // Each access point serving the group remembers it;
    // wmtk_ctx_set_access_point_id_mappings_and_calibration_data later uploads it and maps pipes
    // from it.
    primary.sensor_group = static_cast<uint8_t>(group);
    radio_of(primary, position, info.wireless_channel0, info.wireless_block0);
    const int backup = plan.groups + group;
    // Without a secondary the sensor streams on one radio, and its channel1 and block1 keep the
    // zeros configure_sensor put there.
    if (backup < aps) {
        wmtk_access_point_handle& secondary = plan.ctx->ap_handle_list[plan.ap_list[backup]];
        secondary.sensor_group = static_cast<uint8_t>(group);
        radio_of(secondary, position, info.wireless_channel1, info.wireless_block1);
        info.wireless_protocol = WIRELESS_PROTO_STREAM_MUX;
    } else {
        info.wireless_protocol = WIRELESS_PROTO_STREAM;
    }
    // Each sensor overwrites the context's mode, so the context ends with the last configured
    // sensor's protocol.
    plan.ctx->wireless_configuration_mode = info.wireless_protocol;
    // With six positions per group, n % 3 equals position % 3, so the slice runs 0 to 2 on each
    // radio and the address id is one more.
    info.wireless_timeslice = static_cast<uint8_t>(n % kPositionsPerRadio);
    info.wireless_addr_id = static_cast<uint8_t>(n % kPositionsPerRadio + 1);
    wmtk_log_debug("choosenAddressID=%d, num_devices_configured=%d, sensorHandleIdx=%d\n", info.wireless_addr_id, n,
                   slot_index);
    info.enable_wireless = true;
    return WMTK_OK;
}

// The user record when it converts and is at least as new as the factory record; the factory
// record otherwise. A user record of unknown structure falls back silently; any other failure of it
// is returned.
[[nodiscard]] int choose_calibration(const wmtk_device_info_t& info, wmtk_sensor_compensation_t& compensation) {
    // Both records are heap allocated, zeroed, and freed by their unique_ptrs on every return.
    const auto factory = zeroed<wmtk_calibration_data_t>();
    const auto user = zeroed<wmtk_calibration_data_t>();
    if (factory == nullptr || user == nullptr) return allocation_failed("calibration records");
    // A factory record that does not convert fails this sensor's configuration.
    int r = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(info.calibration_binary_blob, factory.get());
    if (r != WMTK_OK) return r;
    const int user_status =
        wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(info.user_calibration_binary_blob, user.get());
    wmtk_log_debug("Cal Data Selection: r=%u, d_user.cal_version = %u, d.cal_version=%u\n",
                   static_cast<unsigned>(user_status), user->cal_version, factory->cal_version);
    wmtk_calibration_data_t* chosen = factory.get();
    // Ties go to the user record: equal cal_version values choose it.
    if (user_status == WMTK_OK && user->cal_version >= factory->cal_version) {
        wmtk_log_debug("Using user calibration data\n");
        chosen = user.get();
    } else if (user_status != WMTK_OK && user_status != WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE) {
        wmtk_log_error("Failed converting user calibration data structure, %d %s\n", user_status,
                       wmtk_status_text(user_status));
        return user_status;
    } else {
        wmtk_log_debug("Using default factory calibration data\n");
    }
    // The chosen record is copied into the slot's compensation data, and that copy's status is the
    // step's result.
    return wmtk_copy_calibration_response(&compensation, chosen);
}

// Steps of one attached, open sensor slot; WMTK_OK when it was configured.
[[nodiscard]] int configure_sensor(Plan& plan, int i, wmtk_device_info_t& current) {
    per_device_info_t& slot = plan.ctx->sensor_list[i];
    wmtk_sensor_device_handle_t* h = &slot.sensor_handle;
    wmtk_device_info_t& info = h->device_info;
    const wmtk_streaming_config_t& c = *plan.config;

    wmtk_log_info("**********Configuring device number %d\n", i);
    uint32_t device_id = 0;
    (void)wmtk_sensor_cmd_device_id(h, &device_id);
    wmtk_log_debug("Device ID %u\n", device_id);
    wmtk_log_debug("Dock ID %u\n", h->dock_id);
    int r = WMTK_OK;
    // Erasing sets flash block 0 and commits it before the error flags are cleared.
    if (c.erase_sd_card) {
        r = wmtk_sensor_cmd_flash_block_set(h, 0);
        if (r != WMTK_OK) {
            wmtk_log_error("Error while trying to reset flash on device...\n");
            return r;
        }
        r = wmtk_sensor_cmd_config_commit(h);
        if (r != WMTK_OK) return r;
    }
    r = wmtk_sensor_cmd_error_clear(h);
    if (r != WMTK_OK) return r;

    wmtk_log_info("Configuring device number %d\n", plan.configured);
    // Access point pipe mappings are built from this id, and it is recorded before the later steps
    // that can fail.
    slot.discovered_device_id_data.device_id = info.device_id;
    r = wmtk_sensor_verify_supported_calibration_version_internal(info.calibration_version_number);
    if (r != WMTK_OK) return r;

    // Without new modes the sensor keeps its current rate, which must be checked here because only
    // the configured rate was checked on entry.
    const uint32_t rate_hz = c.apply_new_sensor_modes ? c.output_rate_hz : current.sample_rate;
    if (c.apply_new_sensor_modes) {
        set_sensor_modes(plan, info);
    } else if (wmtk_v1_output_rate_refused(rate_hz)) {
        return WMTK_INVALID_PARAM;
    }
    // The context's expected sync spacing follows each configured sensor's rate, so the last one
    // sets it.
    plan.ctx->expected_sync_delta = wmtk_monitor_get_expected_sync_delta_raw(rate_hz);
    plan.ctx->expected_sync_delta_us = wmtk_monitor_get_expected_sync_delta_microseconds(rate_hz);
    // Derived after set_sensor_modes may have replaced decimation_rate.
    info.decimation_factor = wmtk_monitor_decimation_rate_t_to_int(info.decimation_rate);
    info.always_off_flag = false;
    // Channels and blocks 2 and 3 stay zero; plan_radio fills 0 and 1.
    info.wireless_channel0 = info.wireless_channel1 = info.wireless_channel2 = info.wireless_channel3 = 0;
    info.wireless_block0 = info.wireless_block1 = info.wireless_block2 = info.wireless_block3 = 0;

    r = plan_radio(plan, i, info);
    if (r != WMTK_OK) return r;
    // Items equal to current are not sent, so a sensor already holding the plan gets only the
    // clock, commit and check.
    if (c.set_configuration_on_device) {
        r = wmtk_sensor_apply_config(h, nullptr, &current);
        if (r != WMTK_OK) return r;
    }
    // Reads the blobs the cache or the sensor supplied in gather_current_settings.
    r = choose_calibration(info, slot.compensation_data);
    if (r != WMTK_OK) return r;
    ++plan.configured;
    return WMTK_OK;
}

// Slots are taken in index order, which fixes each sensor's n and so its group, access points and
// time slice.
[[nodiscard]] int configure_sensors(Plan& plan, wmtk_device_info_t* current) {
    for (int i = 0; i < kSlots; ++i) {
        wmtk_sensor_device_handle_t* h = &plan.ctx->sensor_list[i].sensor_handle;
        if (!h->is_vesk_attached) {
            wmtk_log_debug("Sensor handle for idx %d is not attached\n", i);
            continue;
        }
        // A slot with a second-generation link has its old data files deleted when erasing is
        // asked; only a slot with devh goes on to configure_sensor.
        if (h->monitor_v2_handle.devh != nullptr && plan.config->erase_sd_card) {
            const int r = wmtk_v2_delete_old_data_files(&h->monitor_v2_handle);
            if (r != WMTK_OK) return r;
        }
        if (h->devh == nullptr) continue;
        const int r = configure_sensor(plan, i, current[i]);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Zero marks a slot with no discovered sensor, which the mapping upload skips.
void clear_discovered_ids(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) slot.discovered_device_id_data.device_id = 0;
}

// The calibration blob an access point stores for one served sensor; the conversion's status when
// its factory record does not convert.
[[nodiscard]] int calibration_blob_for_pipe(const wmtk_device_info_t& info, const uint8_t** blob) {
    const auto factory = zeroed<wmtk_calibration_data_t>();
    const auto user = zeroed<wmtk_calibration_data_t>();
    if (factory == nullptr || user == nullptr) return allocation_failed("calibration records");
    const int r = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(info.calibration_binary_blob, factory.get());
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to convert calibration blob, r=%d %s\n", r, wmtk_status_text(r));
        return r;
    }
    const int user_status =
        wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(info.user_calibration_binary_blob, user.get());
    const bool use_user = user_status == WMTK_OK && user->cal_version >= factory->cal_version;
    *blob = use_user ? info.user_calibration_binary_blob : info.calibration_binary_blob;
    return WMTK_OK;
}

}  // namespace

extern "C" {

// Maps the rate to an output-select code and back; a rate is accepted only when the code runs
// exactly that rate, and 0 is always refused.
bool wmtk_v1_output_rate_refused(uint32_t hz) {
    // The rate code a sensor is sent must run the very rate the context divides one second by.
    const wmtk_monitor_output_select_rate_t code = wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(hz);
    if (hz != 0 && wmtk_monitor_output_select_rate_t_to_int(code) == hz) return false;
    wmtk_log_error("Invalid output data rate %u Hz\n", hz);
    return true;
}

// Access point handle indexes: stored group 0 first, then group 1, then the unused handles (id 0),
// each in index order; whatever is left (a stored group of 2 or more) follows, so that the list
// always names every handle once.
void wmtk_ctx_v1_order_access_points(const wmtk_context_t* ctx, int list[WMTK_MAX_APS_PER_CONTEXT]) {
    // listed keeps a handle from appearing twice, so the catch-all last pass adds only what the
    // first three missed and used ends at the access point count.
    bool listed[kAccessPoints] = {};
    int used = 0;
    auto pass = [&](auto wanted) {
        for (int i = 0; i < kAccessPoints; ++i) {
            const wmtk_access_point_configuration_t& c = ctx->ap_handle_list[i].ap_configuration;
            if (listed[i] || !wanted(c)) continue;
            listed[i] = true;
            list[used++] = i;
        }
    };
    pass([](const wmtk_access_point_configuration_t& c) { return c.id != 0 && c.ap_group == 0; });
    pass([](const wmtk_access_point_configuration_t& c) { return c.id != 0 && c.ap_group == 1; });
    pass([](const wmtk_access_point_configuration_t& c) { return c.id == 0; });
    pass([](const wmtk_access_point_configuration_t&) { return true; });
}

// The mappings come from the discovered ids configure_sensor records; with every id cleared, the
// upload sends all-zero mappings and no calibration blocks.
int wmtk_ctx_set_access_point_id_mappings_and_calibration_data(wmtk_ctx_t h, int apIndexNumber) {
    WMTK_CHECK_NULL(h);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(h);
    if (apIndexNumber < 0 || apIndexNumber >= kAccessPoints) return WMTK_INVALID_PARAM;
    wmtk_log_debug("Setting access point ID mappings for access point index %d\n", apIndexNumber);
    wmtk_access_point_handle* ap = &ctx->ap_handle_list[apIndexNumber];
    // The access point's stored group, set by plan_radio for access points the plan used, decides
    // which sensors it serves.
    int r = wmtk_ap_set_sensor_group(ap, ap->sensor_group);
    if (r != WMTK_OK) return r;

    // Example: group 1 gives first = 6, so the 7th to 12th slots with a discovered id, counted in
    // slot order, fill pipes 0 to 5.
    const int first = kSensorsPerGroup * ap->sensor_group;
    wmtk_log_debug("startIdx = %d while setting ap mappings\n", first);
    uint32_t mappings[kSensorsPerGroup] = {};
    const per_device_info_t* served[kSensorsPerGroup] = {};
    int position = 0;
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot.discovered_device_id_data.device_id == 0) continue;
        const int k = position++ - first;
        if (k < 0 || k >= kSensorsPerGroup) continue;
        mappings[k] = slot.discovered_device_id_data.device_id;
        served[k] = &slot;
    }
    r = wmtk_ap_set_pipe_mappings(ap, mappings);
    if (r != WMTK_OK) return r;

    // Blocks go out for pipes in order up to the first empty one; pipe k gets the calibration of
    // the sensor mapped to it.
    for (int k = 0; k < kSensorsPerGroup && served[k] != nullptr; ++k) {
        const uint8_t* blob = nullptr;
        // A sensor whose calibration cannot be read must not stream with what the pipe held before.
        r = calibration_blob_for_pipe(served[k]->sensor_handle.device_info, &blob);
        if (r != WMTK_OK) return r;
        r = wmtk_ap_set_calibration_data(ap, blob, k);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Steps run in a fixed order: rate check, open and scan every station, refuse mixed firmware, plan
// and configure sensors, close the stations, report a deferred version error, then upload the
// access points, which are written only after all stations are closed.
int wmtk_configure_all_attached_sensors_internal(wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(streaming_config);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(context);
    // A rate the kit cannot divide 2560 by is refused before any device is touched.
    if (streaming_config->apply_new_sensor_modes && wmtk_v1_output_rate_refused(streaming_config->output_rate_hz)) {
        return WMTK_INVALID_PARAM;
    }
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);

    // Heap allocated and released on every return by its unique_ptr.
    const auto scan = zeroed<DockScan>();
    if (scan == nullptr) return allocation_failed("docking station scan");
    int r = open_docking_stations(ctx, *scan);
    if (r != WMTK_OK) return r;
    if (scan->old_firmware && scan->new_firmware) {
        wmtk_log_error("Monitors with pre 2011-05-11 and post 2011-05-11 firmware cannot be mixed\n");
        return WMTK_FIRMWARE_COMBINATION_ERROR;
    }

    // Cleared before planning so only sensors configured in this run appear in the access point
    // mappings.
    clear_discovered_ids(ctx);
    int sensors = 0;
    for (const per_device_info_t& slot : ctx->sensor_list) {
        // Counts attached slots with devh, the same slots configure_sensors hands to
        // configure_sensor.
        sensors += slot.sensor_handle.is_vesk_attached && slot.sensor_handle.devh != nullptr;
    }
    ctx->wireless_configuration_mode = WIRELESS_PROTO_STREAM;
    // groups rounds sensors / 6 up, and is 1 with none: 7 sensors give 6 / 6 + 1 = 2, 6 give 5 / 6
    // + 1 = 1, 0 give -1 / 6 + 1 = 1 since integer division truncates toward zero.
    Plan plan{ctx, streaming_config, {}, (sensors - 1) / kSensorsPerGroup + 1, 0};
    wmtk_ctx_v1_order_access_points(ctx, plan.ap_list);

    // calloc zeroes every slot, so a slot gather_current_settings skips holds an all-zero current
    // setting.
    auto* current = static_cast<wmtk_device_info_t*>(std::calloc(kSlots, sizeof(wmtk_device_info_t)));
    if (current == nullptr) {
        wmtk_log_error("Unable to allocate memory for wmtk_device_info_t array\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    r = gather_current_settings(ctx, streaming_config, *scan, current);
    if (r != WMTK_OK) {
        std::free(current);
        return r;
    }
    r = configure_sensors(plan, current);
    std::free(current);
    wmtk_log_debug("Closing all sensors...\n");
    // Every station is closed whatever another one reports; the configuration's outcome is returned.
    for (per_device_info_t& slot : ctx->sensor_list) (void)wmtk_sensor_close(&slot.sensor_handle);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed configuration of internal sensors, returning r of %d %s\n", r, wmtk_status_text(r));
        return r;
    }
    // A communication-channel version failure is reported only after configuration succeeded and
    // the stations were closed, and it skips the access point upload.
    if (scan->version_status != WMTK_OK) {
        wmtk_log_error("Returning version_status of %u\n", static_cast<unsigned>(scan->version_status));
        return scan->version_status;
    }
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    // Handle indexes 0 up to the configured count are uploaded in index order.
    for (uint32_t i = 0; i < aps; ++i) {
        r = wmtk_ctx_set_access_point_id_mappings_and_calibration_data(context, static_cast<int>(i));
        if (r != WMTK_OK) return r;
    }
    // Leaves every slot without a discovered id once the run succeeded.
    clear_discovered_ids(ctx);
    wmtk_log_debug("It took %" PRIu64 "ms to wmtk_configure_all_attached_sensors_internal()\n",
                   wmtk_get_time_ms_64(nullptr) - start_ms);
    wmtk_log_info("Configured %u devices...\n", static_cast<unsigned>(plan.configured));
    return WMTK_OK;
}

// Builds a default streaming configuration, overrides only the six flags passed in, and runs the
// internal configuration with it; the configuration is freed on return.
WMTK_API int wmtk_configure_all_attached_sensors(wmtk_ctx_t context, bool enable_sd_card, bool erase_sd_card,
                                                 bool accel_full_scale_mode, bool enable_accel, bool enable_gyro,
                                                 bool enable_mag) {
    std::unique_ptr<wmtk_streaming_config_t> config(new (std::nothrow) wmtk_streaming_config_t);
    if (config == nullptr) {
        wmtk_log_error("Unable to allocate streaming config structure\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // Refuses a null configuration only.
    (void)wmtk_init_streaming_config(config.get());
    config->enable_sd_card = enable_sd_card;
    config->erase_sd_card = erase_sd_card;
    config->accel_full_scale_mode = accel_full_scale_mode;
    config->enable_accel = enable_accel;
    config->enable_gyro = enable_gyro;
    config->enable_mag = enable_mag;
    return wmtk_configure_all_attached_sensors_internal(context, config.get());
}

}  // extern "C"
