// Mesh configuration of the sensors attached to the host: every access point's radio
// configuration is switched off through a temporary handle, then every docked first-generation
// sensor and every second-generation sensor on USB gets the mesh channel, the mesh radio mode, a
// time slot (first generation), the present sync value and, when asked, new sensor settings.
//
// The steps, in order: the radio switch-off (every access point stops taking radio
// configuration), the opening (devices into the context's slots), the device information (read
// from every attached slot), the slot configuration (each open slot in turn), then every handle
// is closed.
#include "context/wmtk_l3_v1_ctx_mesh.h"

#include <cinttypes>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_autoconfig.h>
#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>

#include "calibration/wmtk_calibration.h"
#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "context/wmtk_l3_v1_ctx_plan.h"
#include "device/wmtk_ap.h"
#include "device/wmtk_l1_v2_commands.h"
#include "foundation/wmtk_time.h"

namespace {

constexpr int kSlots = WMTK_MAX_SENSORS_PER_CONTEXT;
constexpr uint8_t kNoPingAnswer = 255;

struct MeshSettings {
    uint32_t channel;
    bool erase;
    bool full_scale, accel, gyro, mag, pressure;
    bool apply_new;
    uint32_t output_rate_hz;
};

// The radio switch-off: every access point on the host, through one temporary handle, stops taking radio
// configuration. The context's own access points must be closed (their interfaces are claimed).
[[nodiscard]] int disable_access_point_radio_configuration() {
    uint32_t n = 0;
    int r = wmtk_ap_get_num_access_points_on_host1(&n);
    if (r != WMTK_OK) return r;
    wmtk_ap_handle_t ap = wmtk_ap_allocate_handle();
    if (ap == nullptr) {
        wmtk_log_error("Unable to allocate temp ap handle.\r");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    for (uint32_t i = 0; i < n && r == WMTK_OK; ++i) {
        r = wmtk_ap_init_handle(ap);
        if (r == WMTK_OK) r = wmtk_ap_connect(ap, static_cast<int>(i));
        if (r != WMTK_OK) break;
        r = wmtk_ap_disable_wireless_config(ap);
        const int closed = wmtk_ap_disconnect(ap);
        if (r == WMTK_OK) r = closed;
    }
    // Frees the temporary handle; the step's own outcome is returned.
    (void)wmtk_ap_free_handle(ap);
    return r;
}

// Forwarding and ping of an opened first-generation docking station. Sets *skip for a slot that
// is passed over; WMTK_UNABLE_TO_PING_MONITOR_ERROR when forwarding is on and the sensor does not answer.
[[nodiscard]] int check_docked_sensor(wmtk_sensor_device_handle_t* h, int index, bool* skip) {
    *skip = false;
    uint32_t forwarding = 0;
    const int fr = wmtk_ds_is_monitor_data_forwarding_enabled(h, &forwarding);
    if (fr != WMTK_OK && fr != WMTK_UNSUPPORTED_COMMAND) return fr;
    if (fr == WMTK_OK && forwarding == 0) {
        // A flag left by an earlier run must not get an empty dock configured.
        h->is_vesk_attached = false;
        *skip = true;
        return WMTK_OK;
    }
    uint8_t mode = kNoPingAnswer;
    const int pr = wmtk_sensor_cmd_ping(h, &mode);
    if (pr == WMTK_OK && mode != kNoPingAnswer) return WMTK_OK;
    if (fr == WMTK_OK) {
        wmtk_log_error("Unable to ping monitor on dock %u even though forwarding is enabled.\n", h->dock_id);
        return WMTK_UNABLE_TO_PING_MONITOR_ERROR;
    }
    wmtk_log_debug("Monitor is not attached at dock idx %d\n", index);
    h->is_vesk_attached = false;
    *skip = true;
    return WMTK_OK;
}

// The opening: opens the devices into the slots. *version_status keeps a firmware refusal.
[[nodiscard]] int open_devices(wmtk_context_t* ctx, int* version_status) {
    for (int i = 0; i < kSlots; ++i) {
        wmtk_sensor_device_handle_t* h = &ctx->sensor_list[i].sensor_handle;
        const int r = wmtk_sensor_open(h, static_cast<uint32_t>(i));
        if (r != WMTK_OK) {
            wmtk_log_info("Encountered last dock/monitor at index %d, r=%d %s\n", i, r, wmtk_status_text(r));
            return WMTK_OK;
        }
        wmtk_log_info("Successfully opened device index number %d\n", i);
        if (h->handle_version == WMTK_V1_HANDLE) {
            bool skip = false;
            const int cr = check_docked_sensor(h, i, &skip);
            if (cr != WMTK_OK) return cr;
            if (skip) continue;
        }
        h->is_vesk_attached = true;
        wmtk_device_info_t& d = h->device_info;
        d.dock_id_during_configuration = h->dock_id;
        // Either generation: a station's hardware version, or a second-generation sensor's hardware
        // id; the status is not used.
        uint32_t hardware = 0;
        (void)wmtk_ds_get_hardware_version(h, &hardware);
        d.dock_hardware_version_during_configuration = hardware;
        wmtk_log_debug("Dock hardware version number: %u\n", d.dock_hardware_version_during_configuration);
        int vr = wmtk_sensor_verify_supported_version(h);
        if (vr != WMTK_OK) *version_status = vr;
        vr = wmtk_sensor_comm_channel_verify_supported_version(h);
        if (vr != WMTK_OK) {
            wmtk_log_error("r = %d after call to wmtk_ds_sensor_verify_supported_version()\n", vr);
            *version_status = vr;
        }
    }
    return WMTK_OK;
}

bool link_open(const wmtk_sensor_device_handle_t& h) {
    return h.devh != nullptr || h.monitor_v2_handle.devh != nullptr;
}

void apply_new_settings(wmtk_device_info_t* d, const MeshSettings& s) {
    d->spin_mode = SPIN_MODE_NONE;
    d->accelerometer_enabled_flag = s.accel;
    d->accelerometer_full_scale_flag = s.full_scale;
    d->gyroscope_enabled_flag = s.gyro;
    d->magnetometer_enabled_flag = s.mag;
    d->pressure_enabled_flag = s.pressure;
    d->selected_temperature_sensor = s.gyro ? WMTK_TEMP_SENSOR_GYRO : WMTK_TEMP_SENSOR_MSP;
    d->sd_card_enabled_flag = true;  // mesh operation records to the SD card
    d->always_off_flag = false;
    d->decimation_rate = WMTK_DECIMATE_5x2;
    d->sample_rate = static_cast<uint16_t>(s.output_rate_hz);
}

// Radio fields; WMTK_HANDLE_VERSION_UNKNOWN for a handle of unknown generation (whose generation fields stay cleared).
[[nodiscard]] int set_radio(wmtk_sensor_device_handle_t* h, const MeshSettings& s, uint32_t block,
                            uint32_t slot_counter) {
    wmtk_device_info_t& d = h->device_info;
    d.wireless_protocol = WIRELESS_PROTO_SYNC;
    d.wireless_protocol_v2 = WIRELESS_V2_RADIO_MODE_MESH_ONLY;
    d.enable_wireless = true;
    d.wireless_channel0 = d.wireless_channel1 = d.wireless_channel2 = d.wireless_channel3 = 0;
    d.wireless_block0 = d.wireless_block1 = d.wireless_block2 = d.wireless_block3 = 0;
    d.wireless_timeslice = 0;
    d.wireless_addr_id = 0;
    return wmtk_sensor_dispatch(
        h,
        [&] {
            d.wireless_channel2 = static_cast<uint8_t>(s.channel);
            d.wireless_block2 = block;
            d.wireless_timeslice = static_cast<uint8_t>(slot_counter);
            d.wireless_addr_id = static_cast<uint8_t>(slot_counter);
            return static_cast<int>(WMTK_OK);
        },
        [&](auto*) {
            d.wireless_channel0 = static_cast<uint8_t>(s.channel);
            d.wireless_channel1 = static_cast<uint8_t>(s.channel);
            return static_cast<int>(WMTK_OK);
        },
        {WMTK_HANDLE_VERSION_UNKNOWN, "Unknown handle version"});
}

// The calibration record a first-generation slot is compensated with: the user record when it
// converts and is at least as new as the factory record.
[[nodiscard]] int choose_calibration(per_device_info_t* slot) {
    const wmtk_device_info_t& d = slot->sensor_handle.device_info;
    wmtk_calibration_data_t factory{};
    wmtk_calibration_data_t user{};
    int r = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(d.calibration_binary_blob, &factory);
    if (r != WMTK_OK) return r;
    const int ur = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(d.user_calibration_binary_blob, &user);
    wmtk_log_debug("Cal Data Selection: r=%u, d_user.cal_version = %u, d.cal_version=%u\n", static_cast<unsigned>(ur),
                   user.cal_version, factory.cal_version);
    if (ur != WMTK_OK && ur != WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE) return ur;
    wmtk_calibration_data_t* chosen = &factory;
    if (ur == WMTK_OK && user.cal_version >= factory.cal_version) {
        wmtk_log_debug("Using user calibration data\n");
        chosen = &user;
    } else {
        wmtk_log_debug("Using default factory calibration data\n");
    }
    return wmtk_copy_calibration_response(&slot->compensation_data, chosen);
}

// The present sync value the sensors start from: the context's estimate, or the host's own when
// the context cannot estimate it (no access point of the context open).
uint64_t present_sync_value(wmtk_context_t* ctx) {
    const uint64_t estimate = wmtk_ctx_estimate_now_sync_value(ctx);
    return estimate != 0 ? estimate : wmtk_get_now_sync_value_host();
}

// The slot configuration of one attached slot with an open link.
[[nodiscard]] int configure_slot(wmtk_context_t* ctx, int index, uint32_t configured, uint32_t slot_counter,
                                 uint32_t block, const MeshSettings& s) {
    per_device_info_t* slot = &ctx->sensor_list[index];
    wmtk_sensor_device_handle_t* h = &slot->sensor_handle;
    wmtk_device_info_t& d = h->device_info;
    int r = WMTK_OK;
    wmtk_log_info("**********Configuring device number %d\n", index);
    // The recorded data is erased when asked (first generation: the flash, committed; second: the
    // old data files) and a first-generation sensor's error counters are cleared.
    r = wmtk_sensor_dispatch(
        h,
        [&] {
            if (s.erase) {
                const int e = wmtk_sensor_cmd_flash_block_set(h, 0);
                if (e != WMTK_OK) {
                    wmtk_log_error("Error while trying to reset flash on device...\n");
                    return e;
                }
                if (const int c = wmtk_sensor_cmd_config_commit(h); c != WMTK_OK) return c;
            }
            return wmtk_sensor_cmd_error_clear(h);
        },
        [&](auto* link) { return s.erase ? wmtk_v2_delete_old_data_files(link) : WMTK_OK; }, {WMTK_OK});
    if (r != WMTK_OK) return r;

    wmtk_log_info("Configuring device number %d\n", static_cast<int>(configured));
    slot->discovered_device_id_data.device_id = d.device_id;
    if (h->handle_version == WMTK_V1_HANDLE) {
        r = wmtk_sensor_verify_supported_calibration_version_internal(d.calibration_version_number);
        if (r != WMTK_OK) {
            wmtk_log_error("Calibration version for device id %u, is not supported", d.device_id);
            return r;
        }
    }
    if (s.apply_new) apply_new_settings(&d, s);
    (void)set_radio(h, s, block, slot_counter);
    d.dock_id_during_configuration = h->dock_id;

    if ((r = wmtk_sensor_cmd_sync_set(h, present_sync_value(ctx))) != WMTK_OK) {
        wmtk_log_error("Failed to set sync value...\n");
        return r;
    }
    if ((r = wmtk_sensor_cmd_sync_commit(h)) != WMTK_OK) {
        wmtk_log_error("Failed to sync commit...\n");
        return r;
    }
    if ((r = wmtk_sensor_apply_config(h, nullptr, nullptr)) != WMTK_OK) {
        wmtk_log_error("Failed to apply config...\n");
        return r;
    }
    if (h->handle_version == WMTK_V1_HANDLE) return choose_calibration(slot);
    return WMTK_OK;
}

// The slot configuration over all slots; the first failure stops it.
[[nodiscard]] int configure_slots(wmtk_context_t* ctx, const MeshSettings& s, uint32_t* configured) {
    const uint32_t block = wmtk_get_block_for_channel_number(s.channel, true);
    uint32_t slot_counter = 0;
    for (int i = 0; i < kSlots; ++i) {
        const wmtk_sensor_device_handle_t& h = ctx->sensor_list[i].sensor_handle;
        if (!h.is_vesk_attached) {
            wmtk_log_debug("Sensors at index %d is not attached, continueing...\n", i);
            continue;
        }
        wmtk_log_debug("Sensors at index %d IS attached...\n", i);
        ++slot_counter;
        if (!link_open(h)) {
            wmtk_log_debug("devh is null\n");
            continue;
        }
        const int r = configure_slot(ctx, i, *configured, slot_counter, block, s);
        if (r != WMTK_OK) return r;
        ++*configured;
    }
    return WMTK_OK;
}

// The device information: reads it from every attached slot with an open link. A slot whose
// read fails holds part of an earlier occupant's information: it is closed and marked not attached,
// so it is neither configured nor counted, and the failure is kept in *remembered.
void populate_slots(wmtk_context_t* ctx, int* remembered) {
    for (per_device_info_t& slot : ctx->sensor_list) slot.discovered_device_id_data.device_id = 0;
    for (int i = 0; i < kSlots; ++i) {
        wmtk_sensor_device_handle_t* h = &ctx->sensor_list[i].sensor_handle;
        if (!h->is_vesk_attached || !link_open(*h)) continue;
        const int r = wmtk_populate_sensor_info(h);
        if (r == WMTK_OK) continue;
        wmtk_log_error("Unable to read the device information of device index %d (dock %u), r=%d %s; passing it over\n",
                       i, h->dock_id, r, wmtk_status_text(r));
        (void)wmtk_sensor_close(h);
        h->is_vesk_attached = false;
        *remembered = r;
    }
}

// Common start of the two mesh synchronisation calls.
[[nodiscard]] int prepare_mesh_sync(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(context);
    ctx->last_found_sync_value = 0;
    ctx->last_returned_sample_list_sync_value = 0;
    int32_t devices = 0;
    // The poll only logs what is docked; the mesh does not depend on it.
    (void)wmtk_ctx_poll_for_attached_sensors(context, &devices);
    wmtk_log_info("got num_devices = %d\n", devices);
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_configure_all_attached_sensors_mesh_internal(wmtk_ctx_t context, uint32_t wireless_channel,
                                                      bool enable_sd_card, bool erase_sd_card,
                                                      bool accel_full_scale_mode, bool enable_accel, bool enable_gyro,
                                                      bool enable_mag, bool enable_pressure,
                                                      bool apply_new_sensor_settings, uint32_t output_rate_hz) {
    (void)enable_sd_card;
    WMTK_CTX_CHECK(context);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(context);
    const MeshSettings s{wireless_channel, erase_sd_card,   accel_full_scale_mode,     enable_accel,  enable_gyro,
                         enable_mag,       enable_pressure, apply_new_sensor_settings, output_rate_hz};

    int r = disable_access_point_radio_configuration();
    if (r != WMTK_OK) return r;
    // A firmware refusal or a failed read of a device, returned after the whole plan.
    int remembered = WMTK_OK;
    r = open_devices(ctx, &remembered);
    if (r != WMTK_OK) return r;

    populate_slots(ctx, &remembered);

    uint32_t configured = 0;
    r = configure_slots(ctx, s, &configured);
    wmtk_log_debug("Closing all device handles...\n");
    // Every station is closed whatever another one reports.
    for (per_device_info_t& slot : ctx->sensor_list) (void)wmtk_sensor_close(&slot.sensor_handle);
    if (r != WMTK_OK) return r;
    if (remembered != WMTK_OK) return remembered;
    wmtk_log_info("Configured %u devices...\n", configured);
    return WMTK_OK;
}

int wmtk_configure_all_attached_sensors_mesh(wmtk_ctx_t context, uint32_t wireless_channel, bool enable_sd_card,
                                             bool erase_sd_card, bool accel_full_scale_mode, bool enable_accel,
                                             bool enable_gyro, bool enable_mag) {
    return wmtk_configure_all_attached_sensors_mesh_internal(context, wireless_channel, enable_sd_card, erase_sd_card,
                                                             accel_full_scale_mode, enable_accel, enable_gyro,
                                                             enable_mag, true, true, 128);
}

int wmtk_autoconfigure_mesh_sync2(wmtk_ctx_t context, uint8_t wireless_channel_number) {
    const int r = prepare_mesh_sync(context);
    if (r != WMTK_OK) return r;
    return wmtk_configure_all_attached_sensors_mesh_internal(context, wireless_channel_number, true, false, true, true,
                                                             true, true, true, false, 128);
}

int wmtk_autoconfigure_mesh_sync(wmtk_ctx_t context, uint8_t wireless_channel_number, bool enable_sd_card,
                                 bool erase_sd_card, bool accel_full_scale_mode, bool enable_accel, bool enable_gyro,
                                 bool enable_mag) {
    const int r = prepare_mesh_sync(context);
    if (r != WMTK_OK) return r;
    return wmtk_configure_all_attached_sensors_mesh(context, wireless_channel_number, enable_sd_card, erase_sd_card,
                                                    accel_full_scale_mode, enable_accel, enable_gyro, enable_mag);
}

}  // extern "C"
